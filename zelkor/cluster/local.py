"""A worker's copy of the filtered database for the divided search: made on a process's first
task, kept for the run's other tasks there."""
import collections
import threading
from typing import NamedTuple

import numpy as np

import _zelkor
from zelkor import signed
from zelkor.cluster.count import keep_frequent, remap_to, sequence_of_values
from zelkor.cluster.read import read_file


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


class Recipe(NamedTuple):
    """How a worker makes the Database itself, from the files the call reads: shipping this
    (every task carries it: it is small) instead of the database spares the client a round trip
    and the copy to every worker."""
    sources: list               # Part.source of each part, in order
    frequent: np.ndarray        # the frequent item numbers, ascending: global code k is the k-th
    offsets: list               # per part: the number among all sequences of its first one
    places: bool


def on_workers(executor, parts, counts, vocabulary, places=False):
    """A handle of the Database every task reads from the parts (handles, in order), their
    counts and the call's Vocabulary: a Recipe when each part can be read again where it is
    needed (a file or a range of one), else the filtered parts joined and copied to every
    worker."""
    offsets = np.cumsum([0] + [c.n_sequences for c in counts[:-1]]).tolist()
    if counts and all(c.source is not None for c in counts):
        return Recipe([c.source for c in counts], np.array(vocabulary.labels[1:], np.int64),
                      offsets, places)
    pieces = [executor.submit(filtered, p, r, k, places)
              for p, r, k in zip(parts, vocabulary.remaps, offsets)]
    return executor.broadcast(pieces[0] if len(pieces) == 1 else executor.submit(join, pieces))


def made(db):
    """The Database of a Recipe (each part read and filtered here), or db itself."""
    if not isinstance(db, Recipe):
        return db

    def piece(source, offset):      # each part let go once filtered
        part = read_file(*source)
        return filtered(part, remap_to(db.frequent, part.items), offset, db.places)
    return join([piece(source, offset) for source, offset in zip(db.sources, db.offsets)])


def join(pieces):
    """The pieces of every part as one Database."""
    shift = np.cumsum([0] + [len(p.values) for p in pieces[:-1]])
    return Database(np.concatenate([p.values for p in pieces]).astype(np.int32),
                    np.concatenate([p.ends + k for p, k in zip(pieces, shift)]).astype(np.int64),
                    np.concatenate([p.origin for p in pieces]).astype(np.int64),
                    None if pieces[0].places is None
                    else np.concatenate([p.places for p in pieces]).astype(np.int64))


_LOCAL = collections.OrderedDict()  # run's token -> this process's _Local of its database
_LOCAL_LOCK = threading.Lock()
# Calls whose databases a process keeps at once: one that ended without releasing its database
# (its client gone) gives way to newer ones; one dropped while its call goes on is made again.
KEPT_CALLS = 4


class _Local:
    """A worker process's copy of a run's database, kept by the engine module in the form its
    list input takes: each task hands the engine only the sequences holding one of its
    prefixes' first items (a pattern's every supporting sequence), selected there without any
    conversion from Python values, so a task costs in proportion to its share of the data."""

    def __init__(self, db):
        db = made(db)
        self.n_values = len(db.values)
        self.database = _zelkor._Database(np.ascontiguousarray(db.values, np.int32),
                                          np.ascontiguousarray(db.ends, np.int64),
                                          None if db.places is None
                                          else np.ascontiguousarray(db.places, np.int64))
        self.origin = db.origin

    def select(self, units):
        """(the database, None, the numbers in the data of its rows): the engine module selects
        the sequences for the task's prefixes itself, and numbers the supporting sequences it
        reports by the database's rows."""
        return self.database, None, self.origin


def local_database(db, token):
    """This process's _Local of the run's database, made on its first task (True then)."""
    with _LOCAL_LOCK:
        if token in _LOCAL:
            _LOCAL.move_to_end(token)
            return _LOCAL[token], False
        _LOCAL[token] = _Local(db)
        while len(_LOCAL) > KEPT_CALLS:
            _LOCAL.popitem(last=False)
        return _LOCAL[token], True


def release(token):
    """Forgets the run's database in this process: its call has ended."""
    with _LOCAL_LOCK:
        _LOCAL.pop(token, None)
