"""A worker's copy of the filtered database for the divided search: made on a process's first
task, kept for the run's other tasks there."""
import atexit
import contextlib
import os
from typing import NamedTuple

import numpy as np

from zelkor import signed
from zelkor.cluster.count import keep_frequent, sequence_of_values
from zelkor.cluster.project import ranges


class Database(NamedTuple):
    """The filtered sequences of the whole data in global codes, as every worker holds them."""
    values: np.ndarray          # int32, every sequence's values back to back
    ends: np.ndarray            # int64, each sequence's end offset in values
    origin: np.ndarray          # int64, each sequence's number among all sequences of the data
    places: object              # int64 per itemset, its place in its sequence as read; or None


def filtered(part, remap, offset, places=False):
    """The part as a piece of the Database: infrequent items and the sequences left empty gone,
    sequences numbered from `offset`; with places, where each kept itemset stood, so that gaps
    keep counting the itemsets as read."""
    kept = keep_frequent(part, remap)
    keep = remap[np.abs(part.values)] != 0
    seq = sequence_of_values(part.ends)
    origin = offset + np.flatnonzero(np.bincount(seq[keep], minlength=len(part.ends)) > 0)
    where = None
    if places:
        itemset = np.cumsum(part.values < 0) - 1
        # The itemsets before a sequence's first one: its place 0.
        before = np.r_[0, np.cumsum(part.values < 0)][np.r_[0, part.ends[:-1]].astype(np.int64)]
        place = itemset - before[seq]
        index = np.flatnonzero(keep)
        where = place[index][signed.run_starts(itemset[index])].astype(np.int64)
    return Database(kept.values, kept.ends, origin.astype(np.int64), where)


def join(pieces):
    """The pieces of every part as one Database."""
    shift = np.cumsum([0] + [len(p.values) for p in pieces[:-1]])
    return Database(np.concatenate([p.values for p in pieces]).astype(np.int32),
                    np.concatenate([p.ends + k for p, k in zip(pieces, shift)]).astype(np.int64),
                    np.concatenate([p.origin for p in pieces]).astype(np.int64),
                    None if pieces[0].places is None
                    else np.concatenate([p.places for p in pieces]).astype(np.int64))


_LOCAL = {}                     # run's token -> this process's _Local of its database
WHOLE_SHARE = 0.5               # a task holding more of the sequences reads the whole file


class _Local:
    """A worker process's copy of a run's database, as the engine takes it: the sequences as
    lists, and for each item the sequences holding it, so that a task hands the engine only the
    sequences holding one of its prefixes' first items (a pattern's every supporting sequence),
    and loading stays in proportion to the task's share of the data."""

    def __init__(self, db):
        flat = db.values.tolist()
        bounds = db.ends.tolist()
        self.sequences = [flat[a:b] for a, b in zip([0] + bounds[:-1], bounds)]
        seq = sequence_of_values(db.ends)
        pairs = np.unique(np.abs(db.values).astype(np.int64) << 32 | seq)
        self.items, self.first = np.unique(pairs >> 32, return_index=True)
        self.holding = (pairs & 0xFFFFFFFF).astype(np.int64)
        self.origin = db.origin
        self.places = db.places
        if db.places is not None:   # each sequence's itemsets: where its places begin
            opens = np.bincount(seq[db.values < 0], minlength=len(db.ends))
            self.place_start = np.r_[0, np.cumsum(opens)]
        self.path = None

    def file(self):
        """The path of the whole database in the signed format, written on first use."""
        if self.path is None:
            import tempfile
            fd, path = tempfile.mkstemp(prefix="zelkor-database-", suffix=".txt",
                                        dir=_scratch_folder())
            with os.fdopen(fd, "w") as f:
                f.writelines(" ".join(map(str, s)) + "\n" for s in self.sequences)
            self.path = path
        return self.path

    def close(self):
        if self.path is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.path)
            self.path = None

    def select(self, units):
        """(sequences, their itemsets' places or None, their numbers in the data) holding a
        first item of `units`. Most of the database goes as a file of its own, which the engine
        reads faster than it takes lists."""
        at = np.searchsorted(self.items, sorted({abs(u[0]) for u in units}))
        stops = np.r_[self.first[1:], len(self.holding)]
        chosen = np.unique(np.concatenate([self.holding[self.first[k]:stops[k]] for k in at]
                                          or [np.empty(0, np.int64)]))
        if self.places is None and len(chosen) > WHOLE_SHARE * len(self.sequences):
            return self.file(), None, self.origin
        sequences = [self.sequences[i] for i in chosen.tolist()]
        places = None
        if self.places is not None:
            places = self.places[ranges(self.place_start[chosen],
                                         self.place_start[chosen + 1] - self.place_start[chosen])]
        return sequences, places, self.origin[chosen]


def _scratch_folder():
    """A Dask worker's own folder, which goes with the worker even when its process is killed;
    elsewhere the temporary folder."""
    try:
        import distributed
        return distributed.get_worker().local_directory
    except (ImportError, ValueError):
        return None


def local_database(db, token):
    """This process's _Local of the run's database, made on its first task (True then)."""
    if token in _LOCAL:
        return _LOCAL[token], False
    _close_local()                  # one run's database at a time
    _LOCAL[token] = _Local(db)
    return _LOCAL[token], True


def _close_local():
    for local in _LOCAL.values():
        local.close()
    _LOCAL.clear()


atexit.register(_close_local)
