"""Mining a database held in partitions, with exact supports: the steps zelkor.dask runs as
tasks on a cluster, each a plain function of numpy arrays, so that any executor can run them
(tests run them in one process).

1. Each partition counts, for every item, the sequences holding it; the sums give the frequent
   items and the threshold over all sequences. Infrequent items are dropped from then on: they
   are in no pattern.
2. Every pattern begins with a frequent item, its root. A task owns some roots and receives, of
   each sequence holding one of them, the part from the first itemset holding one: every sequence
   supporting a pattern of the task is there, with everything the pattern can use.
3. Each task runs an engine on its sequences, scoped to the patterns beginning with its roots.

A root whose projected data is larger than a task should mine is split by the pattern's next item,
both kinds of extension, and so on a few levels down: a task then owns prefixes of one parent,
and a sequence sends it the parent's itemsets, the itemset where the parent ends and the part from
the first itemset that can extend the parent by one of the task's items (see `project`).
"""
import collections
import contextlib
import functools
import heapq
import math
import os
import threading
import time
from itertools import chain
from typing import NamedTuple

import numpy as np

import _zelkor
from zelkor import engines, readers
from zelkor.options import Options
from zelkor.result import Result

BYTES_PER_VALUE = 4             # an engine holds a value as 32 bits
# The work under a prefix is hard to foretell from its data, so there are many more tasks than
# workers, the largest first, and finishing times even out.
TASKS_PER_WORKER = 8
WORKER_SHARES = 4               # by default, a root over a quarter of a worker's share is split
MIN_TASK_VALUES = 1 << 16       # and only if larger than this: less is not worth another pass
MAX_SPLIT_DEPTH = 3             # a prefix longer than this is mined whole, however large
# An engine's search holds the interpreter lock throughout; a progress call at this interval
# lets the worker's other threads (heartbeats, transfers) run meanwhile.
YIELD_INTERVAL = 0.05
# An engine keeps one search's state per process: tasks of one process take turns.
_ENGINE_LOCK = threading.Lock()


class Part(NamedTuple):
    """Sequences of a partition: each itemset opens with a negative value, its items ascending
    and distinct (the engines' signed form)."""
    values: np.ndarray          # int32, every sequence's values back to back
    ends: np.ndarray            # int64, each sequence's end offset in values
    items: object               # items[code - 1] is the item of code; None once codes are global


# ---- reading a partition

RANGE_BYTES = 8 << 20           # a signed file larger than this is read in ranges of this size


def file_ranges(path, format=None):
    """The byte ranges (start, stop) of a file to read as partitions, or [None] for the whole:
    a signed file larger than RANGE_BYTES is cut, each range holding the lines that begin in it,
    so that no task holds the whole file's data."""
    size = os.path.getsize(path)
    if size <= RANGE_BYTES or format == "spmf" or (
            format is None and readers.detect(path, readers.scan(path)) == "spmf"):
        return [None]
    cuts = list(range(0, size, RANGE_BYTES)) + [size]
    return list(zip(cuts[:-1], cuts[1:]))


def read_file(path, format=None, byte_range=None):
    """A sequence file (signed or SPMF), or the lines beginning in its byte_range (a signed
    file), as a Part numbered by the file's item numbers. Raises as zelkor.mine does:
    FileNotFoundError, ValueError naming the file, line and token."""
    if byte_range is not None:
        values, lengths = _read_signed(path, _range_bytes(path, *byte_range))
    else:
        source = readers.read_file(path, format).source
        if isinstance(source, list):
            lengths = np.fromiter(map(len, source), np.int64, len(source))
            values = np.fromiter(chain.from_iterable(source), np.int64, int(lengths.sum()))
        else:
            values, lengths = _read_signed(path)
    items, codes = np.unique(np.abs(values), return_inverse=True)
    # A line's first value opens an itemset whatever its sign.
    opens = values < 0
    opens[np.cumsum(lengths)[lengths > 0] - lengths[lengths > 0]] = True
    values, ends = _canonical(codes.reshape(-1) + 1, opens, lengths)
    return Part(values, ends, items)


def _range_bytes(path, start, stop):
    """The lines of the file that begin at a byte in [start, stop)."""
    with open(path, "rb") as f:
        if start:
            f.seek(start - 1)
            f.readline()            # the end of the line begun before start
        begin = f.tell()
        data = f.read(max(0, stop - begin))
        if data and not data.endswith(b"\n"):
            data += f.readline()    # the line begun before stop, whole
    return data


def _read_signed(path, data=None):
    """(values, lengths) of a signed-format file (or of `data`, some of its lines), read in
    whole-file steps; a file with a token that is no item goes to the line reader, which names
    it."""
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
        lines = None
    else:
        lines = data
    try:
        values = np.array(list(map(int, data.split())), dtype=np.int64)
    except (ValueError, OverflowError):
        return _read_lines(path, lines)
    if not np.all((values != 0) & (np.abs(values) <= readers._INT32_MAX)):
        return _read_lines(path, lines)
    # Tokens per line: a token starts at a byte that is no separator after one that is.
    text = np.frombuffer(data, dtype=np.uint8)
    inside = (text != ord(" ")) & ((text < ord("\t")) | (text > ord("\r")))
    starts = inside.copy()
    starts[1:] &= ~inside[:-1]
    line = np.cumsum(text == ord("\n"))
    n_lines = int(line[-1]) + (not data.endswith(b"\n")) if len(data) else 0
    return values, np.bincount(line[starts], minlength=n_lines)


def _read_lines(path, lines=None):
    """By the line reader: the file, or some of its lines (the whole file read again for the
    error, which names the line)."""
    if lines is None:
        sequences = list(readers.parse_signed(path))
    else:
        import tempfile
        with tempfile.NamedTemporaryFile(prefix="zelkor-lines-") as f:
            f.write(lines)
            f.flush()
            try:
                sequences = list(readers.parse_signed(f.name))
            except ValueError:
                list(readers.parse_signed(path))
                raise
    lengths = np.fromiter(map(len, sequences), np.int64, len(sequences))
    return np.fromiter(chain.from_iterable(sequences), np.int64, int(lengths.sum())), lengths


def read_sequences(sequences):
    """A list of sequences (items or itemsets of any hashable labels) as a Part."""
    return _labelled(readers.read_sequences(sequences))


def read_frame(frames, sequence, item, order):
    """Events of whole sequences (pandas DataFrames of one bucket) as a Part."""
    import pandas as pd
    frame = pd.concat(frames, ignore_index=True) if len(frames) != 1 else frames[0]
    return _labelled(readers.read_frame(frame, sequence, item, order))


def _labelled(source):
    """A Part from the readers' numbering of labels (already in signed form)."""
    lengths = np.fromiter(map(len, source.source), np.int64, len(source.source))
    values = np.fromiter(chain.from_iterable(source.source), np.int32, int(lengths.sum()))
    return Part(values, np.cumsum(lengths), source.labels[1:])


def _canonical(codes, opens, lengths):
    """(values, ends) of sequences given as item codes, itemset openings and sequence lengths,
    each itemset's codes sorted and made distinct. Every sequence's first value opens."""
    if opens.all():
        return (-codes).astype(np.int32), np.cumsum(lengths)
    itemset = np.cumsum(opens)
    seq = np.repeat(np.arange(len(lengths)), lengths)
    order = np.lexsort((codes, itemset))
    codes, itemset, seq = codes[order], itemset[order], seq[order]
    first = _changes(itemset)
    keep = first | _changes(codes)
    values = np.where(first[keep], -codes[keep], codes[keep]).astype(np.int32)
    return values, np.cumsum(np.bincount(seq[keep], minlength=len(lengths)))


def _changes(column):
    """True where a value differs from the one before it (and at the first)."""
    out = np.ones(len(column), dtype=bool)
    out[1:] = column[1:] != column[:-1]
    return out


# ---- counting items and the vocabulary

class Counts(NamedTuple):
    """What a partition tells about its items."""
    n_sequences: int
    n_values: int
    has_itemsets: bool
    items: object               # the partition's items, in the order of its codes
    supports: np.ndarray        # sequences of the partition holding each item


def count(part):
    """The partition's item supports: each sequence counts an item once."""
    seq = _sequence_of_values(part.ends)
    codes = np.abs(part.values).astype(np.int64)
    width = len(part.items) + 1
    pairs = np.unique(seq * width + codes)
    supports = np.bincount(pairs % width, minlength=width)[1:]
    return Counts(len(part.ends), len(part.values), bool((part.values > 0).any()), part.items,
                  supports)


def _sequence_of_values(ends):
    return np.repeat(np.arange(len(ends), dtype=np.int64), np.diff(ends, prepend=0))


class Vocabulary(NamedTuple):
    """The frequent items of the whole data, numbered 1, 2, ... as the tasks see them."""
    labels: list                # [None, item of code 1, item of code 2, ...]
    supports: np.ndarray        # supports[code]: sequences holding the item
    remaps: list                # per partition: its code -> global code, 0 for an infrequent item


def vocabulary(counts, threshold, order=None):
    """The frequent items of all partitions' counts, in the order zelkor.mine numbers them:
    ascending item numbers for files, readers.label_order for labels (`order`, every item in
    order of first appearance, is no longer needed)."""
    if counts and all(isinstance(c.items, np.ndarray) for c in counts):
        return _numbered_vocabulary(counts, threshold)
    totals = {}
    for c in counts:
        for item, support in zip(c.items, c.supports.tolist()):
            totals[item] = totals.get(item, 0) + support
    frequent = [item for item, support in totals.items() if support >= threshold]
    frequent = list(map(frequent.__getitem__, readers.label_order(frequent)))
    code_of = {item: k for k, item in enumerate(frequent, 1)}
    supports = np.array([0] + [totals[item] for item in frequent], dtype=np.int64)
    remaps = [np.array([0] + [code_of.get(item, 0) for item in c.items], dtype=np.int32)
              for c in counts]
    return Vocabulary([None, *frequent], supports, remaps)


def _numbered_vocabulary(counts, threshold):
    items, where = np.unique(np.concatenate([c.items for c in counts]), return_inverse=True)
    totals = np.bincount(where.reshape(-1), np.concatenate([c.supports for c in counts]),
                         minlength=len(items)).astype(np.int64)
    frequent = items[totals >= threshold]
    remaps = []
    for c in counts:
        at = np.searchsorted(frequent, c.items).clip(max=max(len(frequent) - 1, 0))
        found = (frequent[at] == c.items) if len(frequent) else np.zeros(len(c.items), bool)
        remaps.append(np.concatenate(([0], np.where(found, at + 1, 0))).astype(np.int32))
    return Vocabulary([None, *frequent.tolist()], np.r_[0, totals[totals >= threshold]], remaps)


def keep_frequent(part, remap):
    """The part in global codes, without infrequent items and the sequences left empty."""
    codes = remap[np.abs(part.values)]
    keep = codes != 0
    seq = _sequence_of_values(part.ends)[keep]
    codes = codes[keep].astype(np.int64)
    # An itemset whose opening item went opens with its first remaining item.
    opens = _changes(np.cumsum(part.values < 0)[keep])
    lengths = np.bincount(seq, minlength=len(part.ends))
    values, ends = _canonical(codes, opens, lengths[lengths > 0])
    return Part(values, ends, None)


# ---- projection: what a task owning prefixes of one parent receives of each sequence

class _Layout:
    """Where the itemsets of a part's sequences lie: ids count itemsets across the part, so a
    later itemset of a sequence has a larger id."""

    def __init__(self, part):
        values = part.values
        opens = values < 0
        self.values = values
        self.items = np.abs(values)
        self.width = int(self.items.max(initial=0)) + 1
        self.seq_of_value = _sequence_of_values(part.ends)
        self.itemset_of = np.cumsum(opens) - 1
        self.itemset_start = np.flatnonzero(opens)
        self.itemset_end = np.append(self.itemset_start[1:], len(values))
        self.seq_of_itemset = self.seq_of_value[self.itemset_start]
        self.seq_end = part.ends
        self.n_sequences = len(part.ends)

    def holding(self, itemset):
        """Ids of the itemsets holding every item of `itemset`, ascending."""
        if len(itemset) == 1:
            return self.itemset_of[self.items == itemset[0]]
        hits = np.bincount(self.itemset_of[np.isin(self.items, itemset)],
                           minlength=len(self.itemset_start))
        return np.flatnonzero(hits == len(itemset))

    def embed(self, itemsets):
        """(at, holds): per sequence, the itemset where the earliest embedding of `itemsets`
        puts the last one (-1 for none), and whether the sequence holds them at all."""
        at = np.full(self.n_sequences, -1, dtype=np.int64)
        holds = np.ones(self.n_sequences, dtype=bool)
        for itemset in itemsets:
            candidates = self.holding(itemset)
            seq = self.seq_of_itemset[candidates]
            later = holds[seq] & (candidates > at[seq])
            found, first = np.unique(seq[later], return_index=True)
            at = np.full(self.n_sequences, -1, dtype=np.int64)
            at[found] = candidates[later][first]
            holds = np.zeros(self.n_sequences, dtype=bool)
            holds[found] = True
        return at, holds

    def first_pairs(self, mask):
        """(sequence, item, itemset id) of each item's first value in each sequence, among the
        values where mask holds."""
        index = np.flatnonzero(mask)
        key = self.seq_of_value[index] * self.width + self.items[index]
        _, first = np.unique(key, return_index=True)
        index = index[first]
        return self.seq_of_value[index], self.items[index], self.itemset_of[index]


class _Children(NamedTuple):
    """The one-item extensions of a parent prefix met in each sequence holding the parent."""
    at: np.ndarray              # the itemset where the parent's last itemset lies
    step: tuple                 # (sequence, item, first itemset after `at` holding it)
    grow: tuple                 # (sequence, item, first itemset from `at` holding last + item)


def _itemsets(prefix):
    """A signed prefix as a list of tuples of item codes."""
    out = []
    for v in prefix:
        if v < 0:
            out.append([])
        out[-1].append(abs(v))
    return [tuple(s) for s in out]


def _children(layout, parent):
    """Where each extension of `parent` by one item first occurs in each sequence: a new itemset
    (step) anywhere after the parent's earliest embedding, or the parent's last itemset grown by
    a larger item (grow) in an itemset from there on that holds that last itemset."""
    itemsets = _itemsets(parent)
    at, holds = layout.embed(itemsets)
    seq_at = at[layout.seq_of_value]
    in_scope = holds[layout.seq_of_value]
    after = in_scope & (layout.itemset_of > seq_at)
    step = layout.first_pairs(after)
    if not itemsets:
        return _Children(at, step, (np.empty(0, np.int64),) * 3)
    last = itemsets[-1]
    holders = np.zeros(len(layout.itemset_start), dtype=bool)
    holders[layout.holding(last)] = True
    grows = (in_scope & (layout.itemset_of >= seq_at) & holders[layout.itemset_of]
             & (layout.items > max(last)))
    return _Children(at, step, layout.first_pairs(grows))


class Extensions(NamedTuple):
    """Per item code: the sequences holding the parent extended by it, and the values the
    extension's own projected data would hold; in a new itemset (step) and in the parent's last
    itemset (grow)."""
    step_supports: np.ndarray
    step_values: np.ndarray
    grow_supports: np.ndarray
    grow_values: np.ndarray

    def __add__(self, other):
        return Extensions(*(a + b for a, b in zip(self, other)))


def extensions(part, parents, n_items):
    """Extensions of each parent prefix in one part (summed over parts by the caller)."""
    layout = _Layout(part)
    out = []
    for parent in parents:
        found = _children(layout, parent)
        itemsets = _itemsets(parent)
        head = len(parent) - (len(itemsets[-1]) if itemsets else 0)

        def tally(pairs, before):
            seq, item, itemset = pairs
            size = before + layout.seq_end[seq] - layout.itemset_start[itemset]
            return (np.bincount(item, minlength=n_items + 1),
                    np.bincount(item, weights=size, minlength=n_items + 1).astype(np.int64))
        out.append(Extensions(*tally(found.step, len(parent)), *tally(found.grow, head)))
    return out


class Group(NamedTuple):
    """Tasks owning extensions of one parent prefix: step_task[b] and grow_task[b] are the task
    (an index into the list of all tasks) owning the parent extended by b, or -1."""
    parent: tuple
    step_task: np.ndarray
    grow_task: np.ndarray


def project(part, groups, n_tasks):
    """Each task's sequences of one part: a list of n_tasks Parts.

    For the parent P = P1 .. Pk, a task's units are P extended by items b. A sequence holding
    one of them is sent once, as P1 .. Pk-1, the itemset where the earliest embedding of P puts
    Pk (only Pk and larger items: no unit puts smaller ones there), then the sequence from the
    first itemset after it that holds a step item or Pk with a grow item. Every embedding of a
    pattern beginning with a unit maps into it and back, so the task counts the same supports.
    A root is a step from the empty parent: the sequence from its first itemset holding one."""
    layout = _Layout(part)
    pieces = [None] * n_tasks
    for group in groups:
        for task, piece in _project_group(layout, group):
            pieces[task] = piece
    empty = Part(np.empty(0, np.int32), np.empty(0, np.int64), None)
    return [empty if piece is None else piece for piece in pieces]


def _project_group(layout, group):
    """(task, Part) for each task of the group holding sequences of this part."""
    found = _children(layout, group.parent)
    seq, task, tail = [], [], []
    # Where a unit's patterns may go on: after its step's itemset starts; after the itemset its
    # grown last itemset first takes, which may be the parent's own (a larger item may join it).
    for (s, item, itemset), owner in ((found.step, group.step_task), (found.grow, group.grow_task)):
        t = owner[item]
        mine = t >= 0
        s, itemset = s[mine], itemset[mine]
        seq.append(s)
        task.append(t[mine])
        if owner is group.step_task:
            tail.append(layout.itemset_start[itemset])
        else:
            tail.append(np.where(itemset > found.at[s], layout.itemset_start[itemset],
                                 layout.itemset_end[found.at[s]]))
    seq, task, tail = (np.concatenate(a) for a in (seq, task, tail))
    # One entry per task and sequence, from its earliest tail; entries by task.
    order = np.lexsort((tail, seq, task))
    seq, task, tail = seq[order], task[order], tail[order]
    first = _changes(task) | _changes(seq)
    seq, task, tail = seq[first], task[first], tail[first]
    values, ends = _projected(layout, _itemsets(group.parent), found.at[seq], seq, tail)
    bounds = np.flatnonzero(_changes(task)).tolist() + [len(seq)]
    for lo, hi in zip(bounds[:-1], bounds[1:]):
        offset = ends[lo - 1] if lo else 0
        yield int(task[lo]), Part(values[offset:ends[hi - 1]], ends[lo:hi] - offset, None)


def _projected(layout, itemsets, anchor, seq, tail):
    """(values, ends) of the projected sequences: for each entry, the parent's itemsets but the
    last, its anchor itemset (only the parent's last itemset and larger items) and the tail of
    sequence seq from value offset tail."""
    seq_end = layout.seq_end[seq]
    if not itemsets:            # roots: the tails alone
        return (layout.values[_ranges(tail, seq_end - tail)].astype(np.int32),
                np.cumsum(seq_end - tail))
    literal = np.array([v for s in itemsets[:-1] for v in (-s[0], *s[1:])], dtype=np.int32)
    source = np.concatenate((layout.values, literal))
    n = len(seq)
    anchor_start = layout.itemset_start[anchor]
    starts = np.stack((np.full(n, len(layout.values)), anchor_start, tail), axis=1)
    lengths = np.stack((np.full(n, len(literal)), layout.itemset_end[anchor] - anchor_start,
                        seq_end - tail), axis=1)
    values = source[_ranges(starts.ravel(), lengths.ravel())]
    kind = np.repeat(np.tile(np.arange(3), n), lengths.ravel())      # literal, anchor, tail
    entry = np.repeat(np.arange(n), lengths.sum(axis=1))
    items = np.abs(values)
    last = itemsets[-1]
    keep = (kind != 1) | np.isin(items, last) | (items > max(last))
    values, items, kind, entry = values[keep], items[keep], kind[keep], entry[keep]
    # The anchor's first kept item opens its itemset; the literal and the tail keep their signs.
    follows_anchor = np.r_[False, (kind[:-1] == 1) & (entry[:-1] == entry[1:])]
    opens = np.where(kind == 1, ~follows_anchor, values < 0)
    return (np.where(opens, -items, items).astype(np.int32),
            np.cumsum(np.bincount(entry, minlength=n)))


def _ranges(starts, lengths):
    """The indices of the ranges [start, start + length) one after another."""
    offsets = np.cumsum(lengths) - lengths
    return np.repeat(starts - offsets, lengths) + np.arange(int(lengths.sum()))


# ---- the plan: which task mines which prefixes

class Task(NamedTuple):
    parent: tuple               # the prefix its units extend (empty: they are roots)
    units: list                 # the prefixes whose patterns it mines, each a tuple of values
    values: int                 # an estimate of its projected data, in values


class Plan(NamedTuple):
    tasks: list
    groups: list                # Group per parent, tasks numbered across groups
    split: list                 # (prefix, support) of prefixes split further: reported as found


def plan(root_extensions, threshold, n_items, task_values, split_extensions, max_length=None,
         min_tasks=1):
    """Tasks for every frequent root, at least min_tasks of them, each of at most about
    `task_values` projected values; a root larger than that is split into its extensions, found
    by `split_extensions(parents) -> [Extensions]`, and so on for MAX_SPLIT_DEPTH levels."""
    units = {}                  # parent -> [(unit, values)]
    split = []
    level = [((), root_extensions)]
    for depth in range(MAX_SPLIT_DEPTH + 1):
        parents = []
        for parent, ext in level:
            for unit, support, values in _frequent_units(parent, ext, threshold):
                can_split = (depth < MAX_SPLIT_DEPTH and values > task_values
                             and (max_length is None or len(unit) < max_length))
                if can_split:
                    parents.append(unit)
                    if len(unit) >= 2:
                        split.append((unit, support))
                else:
                    units.setdefault(parent, []).append((unit, values))
        if not parents:
            break
        level = list(zip(parents, split_extensions(parents)))
    total = sum(v for members in units.values() for _, v in members)
    tasks, groups = [], []
    for parent, members in units.items():
        step = np.full(n_items + 1, -1, dtype=np.int64)
        grow = np.full(n_items + 1, -1, dtype=np.int64)
        values = sum(v for _, v in members)
        n_bins = max(math.ceil(values / task_values), round(min_tasks * values / max(total, 1)))
        for bin_units, bin_values in _bins(members, n_bins):
            for unit in bin_units:
                (step if unit[-1] < 0 else grow)[abs(unit[-1])] = len(tasks)
            tasks.append(Task(parent, bin_units, bin_values))
        groups.append(Group(parent, step, grow))
    return Plan(tasks, groups, split)


def _frequent_units(parent, ext, threshold):
    for supports, values, sign in ((ext.step_supports, ext.step_values, -1),
                                   (ext.grow_supports, ext.grow_values, 1)):
        for item in np.flatnonzero(supports >= threshold).tolist():
            yield parent + (sign * item,), int(supports[item]), int(values[item])


def _bins(members, n_bins):
    """Units packed into n_bins bins (fewer with fewer units), the largest unit first into the
    emptiest bin."""
    bins = [(0, k, []) for k in range(max(1, min(n_bins, len(members))))]
    for unit, values in sorted(members, key=lambda m: -m[1]):
        total, k, bin_units = heapq.heappop(bins)
        bin_units.append(unit)
        heapq.heappush(bins, (total + values, k, bin_units))
    return [(bin_units, total) for total, _, bin_units in sorted(bins, key=lambda b: -b[0])
            if bin_units]


def task_size(root_extensions, workers, task_bytes=None):
    """The most values a task should hold: task_bytes when given, else a WORKER_SHARES-th of a
    worker's share of the roots' projected data, at least MIN_TASK_VALUES."""
    if task_bytes is not None:
        return max(1, task_bytes // BYTES_PER_VALUE)
    total = int(root_extensions.step_values.sum())
    return max(MIN_TASK_VALUES, math.ceil(total / (WORKER_SHARES * max(workers, 1))))


# ---- mining a task

class Found(NamedTuple):
    """A task's patterns as flat arrays in the narrowest types that hold them, as they travel
    to the client: values back to back, each pattern's length, supports; with sequences, the
    numbers of each pattern's supporting sequences back to back (as many as its support)."""
    values: np.ndarray
    lengths: np.ndarray
    supports: np.ndarray
    input_values: int           # values of the task's projected data
    seconds: float              # the engine's processor time: its share of the work
    sequences: object = None    # uint32 or None

    @classmethod
    def of(cls, values, ends, supports, input_values=0, seconds=0.0, sequences=None):
        lengths = np.diff(ends, prepend=np.uint64(0))
        return cls(_narrow(values, -int(np.abs(values).max(initial=0))),
                   _narrow(lengths, int(lengths.max(initial=0))),
                   _narrow(supports, int(supports.max(initial=0))), input_values, seconds,
                   sequences)

    def take(self, keep):
        """Only the patterns where the boolean array `keep` holds."""
        values = self.values[np.repeat(keep, self.lengths.astype(np.int64))]
        sequences = (None if self.sequences is None
                     else self.sequences[np.repeat(keep, self.supports.astype(np.int64))])
        return Found(values, self.lengths[keep], self.supports[keep], self.input_values,
                     self.seconds, sequences)


def _narrow(array, extreme):
    return array.astype(np.min_scalar_type(extreme), copy=False)


def mine_task(engine, threshold, units, max_length, pieces, threads=1):
    """Runs the engine on the task's sequences (the pieces of every part), scoped to its units,
    on `threads` threads."""
    values = np.concatenate([p.values for p in pieces]) if pieces else np.empty(0, np.int32)
    lengths = np.concatenate([np.diff(p.ends, prepend=0) for p in pieces]) if pieces else []
    flat = values.tolist()
    bounds = np.cumsum(lengths).tolist()
    sequences = [flat[a:b] for a, b in zip([0] + bounds[:-1], bounds)]
    clock = _processor_clock(threads)
    with _ENGINE_LOCK:
        started = clock()
        run = _zelkor._run(engine, sequences, threshold, max_length=max_length,
                           prefixes=[list(u) for u in units], progress=_let_others_run,
                           progress_interval=YIELD_INTERVAL, threads=threads)
        seconds = clock() - started
    return Found.of(np.frombuffer(run["values"], np.int32), np.frombuffer(run["ends"], np.uint64),
                    np.frombuffer(run["supports"], np.uint64), len(values), seconds)


def _processor_clock(threads):
    """The clock of an engine run's processor time: the calling thread's when the engine runs on
    it alone, else the process's (its other threads are idle meanwhile)."""
    return time.thread_time if threads == 1 else time.process_time


def _let_others_run(found, seconds):
    """Called by the engine now and then: running Python code gives up the interpreter lock to a
    thread waiting for it."""


def threshold_of(minsup, n_sequences):
    """The absolute threshold zelkor.mine applies (the engine module's rule) to minsup in any
    form zelkor.mine takes."""
    return _zelkor._threshold(Options(minsup).minsup, n_sequences)


def choose_engine(engine, counts, threshold, **search):
    """The engine for the whole data, as zelkor.mine chooses it for the search options given
    (top_k, with_sequences, gaps and span)."""
    shape = readers.Input(None, None, sum(c.n_sequences for c in counts),
                          sum(c.n_values for c in counts), any(c.has_itemsets for c in counts))
    return Options(threshold, engine=engine, **search).engine_for(shape)


def found_patterns(vocabulary, split, min_length, max_length):
    """The patterns no task reports, as flat arrays: single items (with min_length 1) and the
    prefixes split further, whose supports the split counted."""
    patterns, supports = [], []
    if min_length == 1 and (max_length is None or max_length >= 1):
        codes = np.arange(1, len(vocabulary.labels))
        patterns += [(-c,) for c in codes.tolist()]
        supports += vocabulary.supports[1:].tolist()
    for prefix, support in split:
        patterns.append(prefix)
        supports.append(support)
    values = np.fromiter(chain.from_iterable(patterns), np.int32)
    ends = np.cumsum([len(p) for p in patterns], dtype=np.uint64)
    return Found.of(values, ends, np.array(supports, dtype=np.uint64))


def concatenate(founds):
    """(values, ends, supports) of several sets of patterns (at least one), one after another,
    in the engine module's types."""
    return (np.concatenate([f.values for f in founds]).astype(np.int32, copy=False),
            np.cumsum(np.concatenate([f.lengths for f in founds]), dtype=np.uint64),
            np.concatenate([f.supports for f in founds]).astype(np.uint64, copy=False))


def joined(founds):
    """Several sets of patterns as one Found in wide types, sequences kept when the first has
    them."""
    if not founds:
        return Found.of(np.empty(0, np.int32), np.empty(0, np.uint64), np.empty(0, np.uint64))
    sequences = (None if founds[0].sequences is None
                 else np.concatenate([f.sequences for f in founds]).astype(np.uint32))
    return Found(np.concatenate([f.values for f in founds]).astype(np.int32, copy=False),
                 np.concatenate([f.lengths for f in founds]).astype(np.uint64, copy=False),
                 np.concatenate([f.supports for f in founds]).astype(np.uint64, copy=False),
                 sum(f.input_values for f in founds), sum(f.seconds for f in founds), sequences)


class Prepared(NamedTuple):
    """Everything decided before the tasks mine."""
    vocabulary: Vocabulary
    threshold: int
    n_sequences: int
    n_values: int
    engine: str
    plan: Plan
    pieces: list                # per task, the handles of its pieces, one per part


def prepare(executor, parts, minsup, engine="auto", max_length=None, task_bytes=None, order=None,
            counts=None):
    """Counts (unless the parts' counts are given), plans and projects: `parts` are the
    executor's handles of Parts, handed over (the list is emptied, so that the parts as read are
    let go once filtered)."""
    if counts is None:
        counts = executor.gather([executor.submit(count, p) for p in parts])
    n_sequences = sum(c.n_sequences for c in counts)
    threshold = threshold_of(minsup, n_sequences)
    vocab = vocabulary(counts, threshold, order)
    engine = choose_engine(engine, counts, threshold)
    n_items = len(vocab.labels) - 1
    kept = [executor.submit(keep_frequent, p, r) for p, r in zip(parts, vocab.remaps)]
    parts.clear()

    def split_extensions(parents):
        per_part = executor.gather([executor.submit(extensions, k, parents, n_items)
                                    for k in kept])
        return [sum(found[1:], found[0]) for found in zip(*per_part)]

    the_plan = Plan([], [], [])
    if n_items and (max_length is None or max_length >= 2):
        roots = split_extensions([()])[0]
        the_plan = plan(roots, threshold, n_items, task_size(roots, executor.workers, task_bytes),
                        split_extensions, max_length, TASKS_PER_WORKER * executor.workers)
    n_tasks = len(the_plan.tasks)
    pieces = [[] for _ in range(n_tasks)]
    if n_tasks:
        groups = executor.share(the_plan.groups)
        for k in kept:
            for task, piece in enumerate(executor.split(executor.submit(project, k, groups,
                                                                        n_tasks), n_tasks)):
                pieces[task].append(piece)
    return Prepared(vocab, threshold, n_sequences, sum(c.n_values for c in counts), engine,
                    the_plan, pieces)


def submit_tasks(executor, prepared, max_length, mine=mine_task, leading=lambda k: ()):
    """Submits every task, the largest first: mine(*leading(k), engine, threshold, units,
    max_length, pieces) for task k. The pieces are handed over: each goes once its task is done."""
    handles = [executor.submit(mine, *leading(k), prepared.engine, prepared.threshold,
                               task.units, max_length, pieces, priority=task.values)
               for k, (task, pieces) in enumerate(zip(prepared.plan.tasks, prepared.pieces))]
    for pieces in prepared.pieces:
        pieces.clear()
    return handles


def wait(executor, handles, report=None, patterns_of=lambda found: len(found.lengths)):
    """The tasks' results, calling report(patterns_found, seconds) as each finishes: the
    patterns of the tasks finished so far, `patterns_of` counting a task's result."""
    if report is not None:
        started, found = time.perf_counter(), 0
        for handle in executor.as_completed(handles):
            found += patterns_of(executor.result(handle))
            report(found, time.perf_counter() - started)
    return executor.gather(handles)


class TaskReport(NamedTuple):
    """How one task went: the prefixes it owned (itemsets of the user's items), the bytes of its
    projected sequences, the engine's processor seconds and the patterns it found."""
    prefixes: list
    bytes: int
    seconds: float
    patterns: int


def reports(prepared, figures):
    """TaskReports from each task's (input values, seconds, patterns)."""
    labels = prepared.vocabulary.labels
    return [TaskReport(decode(task.units, labels), values * BYTES_PER_VALUE, seconds, patterns)
            for task, (values, seconds, patterns) in zip(prepared.plan.tasks, figures)]


def decode(patterns, labels):
    """Patterns (tuples of values) as itemsets of labels."""
    values = np.fromiter(chain.from_iterable(patterns), np.int32)
    ends = np.cumsum([len(p) for p in patterns], dtype=np.uint64)
    return _zelkor._decode(buffer(values, "i"), buffer(ends, "Q"), labels)


def buffer(array, format):
    """A numpy array as the buffer of the struct format the engine module takes."""
    return memoryview(np.ascontiguousarray(array)).cast("B").cast(format)


def result(prepared, founds, min_length, max_length, seconds):
    """The zelkor.Result of the tasks' patterns, with those found while splitting (and the
    single items for min_length 1) first; `tasks` holds a TaskReport per task."""
    extra = found_patterns(prepared.vocabulary, prepared.plan.split, min_length, max_length)
    out = flat_result(*concatenate([extra, *founds]), prepared, seconds)
    out.tasks = reports(prepared, [(f.input_values, f.seconds, len(f.lengths)) for f in founds])
    return out


def flat_result(values, ends, supports, prepared, seconds, sequences=None, threshold=None,
                stopped=None):
    """A zelkor.Result of flat arrays of patterns in the codes of prepared's vocabulary."""
    run = {"values": buffer(values, "i"), "ends": buffer(ends, "Q"),
           "supports": buffer(supports, "Q"), "N": prepared.n_sequences,
           "threshold": prepared.threshold if threshold is None else threshold,
           "engine": prepared.engine, "complete": stopped is None, "stopped": stopped,
           "seconds": seconds}
    if sequences is not None:
        run["sequences"] = buffer(sequences.astype(np.uint32), "I")
        run["sequence_ends"] = buffer(np.cumsum(supports, dtype=np.uint64), "Q")
    return Result(run, prepared.vocabulary.labels)


def mine(executor, parts, minsup, *, engine="auto", max_length=None, min_length=2,
         task_bytes=None, order=None, report=None, threads=1, counts=None):
    """Every frequent pattern of the data in `parts` (handles of Parts), each task receiving the
    sequences its prefixes need: a zelkor.Result."""
    started = time.perf_counter()
    prepared = prepare(executor, parts, minsup, engine, max_length, task_bytes, order, counts)
    mine_on = functools.partial(mine_task, threads=threads)
    founds = wait(executor, submit_tasks(executor, prepared, max_length, mine_on), report)
    return result(prepared, founds, min_length, max_length, time.perf_counter() - started)


# ---- choosing how to divide the work

# Each worker holds the filtered database as the engine takes it, Python lists: about this many
# bytes a value (a pointer and an int object); it goes whole to workers with FIT_SHARE times that.
LOCAL_BYTES_PER_VALUE = 40
FIT_SHARE = 2


class Written(NamedTuple):
    """What the tasks wrote with write=: the files, the patterns in them, and the figures."""
    files: list
    n_patterns: int
    prepared: object
    tasks: list
    stopped: object


def run(executor, parts, *, options, time_slice, constraints=None, divide="auto",
        task_bytes=None, order=None, report=None, searched=(), write=None):
    """Mines the data in `parts` (handles of Parts, handed over) by dividing the search when
    divide is "search", or "auto" and a worker's copy of the database takes at most 1/FIT_SHARE
    of the smallest worker's memory; else by sending each task the data its prefixes need ("data"), which serves
    plain frequent patterns only (`searched` names the options given that it does not serve).
    options: a zelkor.options.Options; constraints: its gaps and span in itemset places.
    write=(folder, items(labels)): the tasks write Parquet files there; returns a Written."""
    counts = executor.gather([executor.submit(count, p) for p in parts])
    size = sum(c.n_values for c in counts) * LOCAL_BYTES_PER_VALUE  # infrequent items included
    fits = executor.memory is None or size * FIT_SHARE <= executor.memory
    if divide == "search" or (divide == "auto" and fits):
        return search(executor, parts, options.minsup, engine=options.engine,
                      min_length=options.min_length, max_length=options.max_length,
                      max_patterns=options.max_patterns, time_limit=options.time_limit,
                      threads=options.threads, output=options.output, top_k=options.top_k,
                      constraints=constraints, with_sequences=options.with_sequences,
                      order=order, time_slice=time_slice, report=report, write=write,
                      counts=counts)
    if searched:
        raise MemoryError(f"{searched[0]} needs the database on every worker, but it takes "
                          f"about {size / 2**20:,.0f} MiB, more than 1/{FIT_SHARE} of a worker's "
                          f"{executor.memory / 2**20:,.0f} MiB: give the workers more memory")
    plain = {name: getattr(options, name)
             for name in ("engine", "max_length", "min_length", "threads")}
    if write is None:
        return mine(executor, parts, options.minsup, task_bytes=task_bytes, order=order,
                    report=report, counts=counts, **plain)
    return _written_by_data(executor, parts, options.minsup, counts, task_bytes, order, report,
                            write, **plain)


def _written_by_data(executor, parts, minsup, counts, task_bytes, order, report, write, *,
                     engine, max_length, min_length, threads):
    prepared = prepare(executor, parts, minsup, engine, max_length, task_bytes, order, counts)
    folder, make_items = write
    labelled = make_items(prepared.vocabulary.labels)
    items = executor.share(labelled)
    files = [os.path.join(folder, f"part-{k:05d}.parquet")
             for k in range(len(prepared.plan.tasks))]
    mine_on = functools.partial(_mine_to_file, threads=threads)
    futures = submit_tasks(executor, prepared, max_length, mine_on, lambda k: (files[k], items))
    figures = wait(executor, futures, report, lambda figures: figures[2])
    found = found_patterns(prepared.vocabulary, prepared.plan.split, min_length, max_length)
    if len(found.lengths):
        files.append(os.path.join(folder, f"part-{len(files):05d}.parquet"))
        write_parquet(files[-1], found, labelled)
    n_patterns = len(found.lengths) + sum(patterns for _, _, patterns in figures)
    return Written(files, n_patterns, prepared, reports(prepared, figures), None)


def _mine_to_file(path, items, engine, threshold, units, max_length, pieces, threads=1):
    """Mines a task and writes its patterns to path; (input values, seconds, patterns)."""
    found = mine_task(engine, threshold, units, max_length, pieces, threads)
    write_parquet(path, found, items)
    return found.input_values, found.seconds, len(found.lengths)


# ---- dividing the search: the filtered database on every worker, tasks of prefixes
#
# Once the frequent items are known, the filtered database is mostly far smaller than a worker's
# memory: it goes to each worker once, and a task is a few prefixes whose patterns it mines from
# it, so the bytes shipped grow with the workers, not with the tasks. The work under a prefix
# cannot be foretold from its data (bms1's heaviest root: a fifth of the patterns, under 1 % of
# the values), so it is balanced while it runs: a task past its time slice stops the prefix it
# mines and hands it back as that prefix's one-item extensions, new tasks for the client to
# submit; the slice's work on that prefix is lost, the rest of the search is not repeated.

TIME_SLICE = 1.0                # seconds of mining a task runs before it hands back the rest
                                # (0: at once, every prefix down to the last, as tests check)
SEARCH_TASKS = 4                # per worker, the first tasks of the roots: the rest is balanced
# Per worker: the tasks a task's handed-back extensions fill. Many, so that they rarely need
# handing back again: each time costs a slice of lost work.
HANDED_BACK_TASKS = 2
_LEAST_LIMIT = 1e-3             # the shortest time limit worth starting a search with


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
    seq = _sequence_of_values(part.ends)
    origin = offset + np.flatnonzero(np.bincount(seq[keep], minlength=len(part.ends)) > 0)
    where = None
    if places:
        itemset = np.cumsum(part.values < 0) - 1
        # The itemsets before a sequence's first one: its place 0.
        before = np.r_[0, np.cumsum(part.values < 0)][np.r_[0, part.ends[:-1]].astype(np.int64)]
        place = itemset - before[seq]
        index = np.flatnonzero(keep)
        where = place[index][_changes(itemset[index])].astype(np.int64)
    return Database(kept.values, kept.ends, origin.astype(np.int64), where)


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


def _local(db, token):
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


class Settings(NamedTuple):
    """What every task of one call is asked, beside its prefixes."""
    engine: str
    min_length: int             # the engine's: 1 or 2
    at_least: int               # the call's: patterns shorter are dropped
    max_length: object
    max_patterns: object
    threads: int
    arguments: dict             # the search's own: top_k, gaps and span, with_sequences
    time_slice: object          # seconds, or None for no slice
    deadline: object            # time.time() past which nothing more is mined, or None


class Outcome(NamedTuple):
    """What a task did: (prefix, Found) of each prefix whose patterns it found (its own pattern
    alone for one handed back), the (prefix, weight) it hands back, and its figures."""
    founds: list
    handed_back: list
    received: int               # values received: the database, for a process's first task
    seconds: float              # the engine's processor seconds over all its threads
    patterns: int
    stopped: object             # "time_limit" or "max_patterns" when a limit of the call hit
    file: object = None         # with write_to, the file the patterns went to (or None)


def mine_units(db, token, settings, threshold, units, out=None):
    """Mines the patterns beginning with the prefixes `units` from the database in one search
    of at most the time slice. One that runs past it is dropped: several prefixes are handed back
    as they are, for tasks of their own; one is handed back as its one-item extensions (those of
    one more item), itself reported as a pattern. With out=(path, items), writes the patterns to
    path instead of returning them."""
    local, fresh = _local(db, token)
    clock = _processor_clock(settings.threads)
    processor = clock()
    selected = local.select(units)
    founds, back, stopped = [], [], None
    until = None if settings.deadline is None else settings.deadline - time.time()
    with _ENGINE_LOCK:
        if until is not None and until <= 0:
            stopped = "time_limit"
        elif settings.time_slice == 0:      # every prefix handed back at once (for tests)
            stopped = _hand_back(selected, settings, threshold, units, until, founds, back)
        else:
            limit = min((t for t in (settings.time_slice, until) if t is not None), default=None)
            run = _search(selected, settings, threshold, units, limit)
            if run["stopped"] != "time_limit" or until is not None and until <= limit:
                founds.append((units[0], _found(run, selected)))
                stopped = run["stopped"]
            elif len(units) > 1:        # the prefixes go back as they are, to more tasks
                back += [(u, None) for u in units]
            else:
                stopped = _hand_back(selected, settings, threshold, units, until, founds, back)
    if settings.at_least > 2:
        founds = [(u, f.take(f.lengths >= settings.at_least)) for u, f in founds]
    seconds = clock() - processor
    patterns = sum(len(f.lengths) for _, f in founds)
    received = len(db.values) if fresh else 0       # the database comes once per process
    if out is None:
        return Outcome(founds, back, received, seconds, patterns, stopped)
    path, items = out
    if patterns:
        write_parquet(path, joined([f for _, f in founds]), items)
    return Outcome([], back, received, seconds, patterns, stopped, path if patterns else None)


def _hand_back(selected, settings, threshold, units, until, founds, back):
    """Finds each prefix's one-item extensions: the prefixes themselves go to `founds` (with the
    extensions too where they reach max_length), the extensions to `back` with their supports.
    Returns the limit that stopped it, or None."""
    for length in sorted({len(u) for u in units}):
        group = [u for u in units if len(u) == length]
        run = _search(selected, settings, threshold, group, until, length + 1, whole=False)
        found = _found(run, selected)
        if not run["complete"] or (settings.max_length is not None
                                   and length + 1 >= settings.max_length):
            founds.append((group[0], found))
            if not run["complete"]:
                return run["stopped"]
            continue
        lengths = found.lengths.astype(np.int64)
        founds.append((group[0], found.take(lengths == length)))
        ends = np.cumsum(lengths)
        values = found.values.astype(np.int32)
        back += [(tuple(values[e - n:e].tolist()), int(support))
                 for e, n, support in zip(ends, lengths, found.supports) if n > length]
    return None


def _search(selected, settings, threshold, units, time_limit, max_length=None, whole=True):
    """One engine run over the patterns beginning with the prefixes `units` in the sequences
    `selected` for them: the task's own search (whole), or the prefixes and their one-item
    extensions that hand them back."""
    sequences, places, _ = selected
    options = dict(settings.arguments)
    if not whole:
        options.pop("top_k", None)
    elif settings.max_patterns is not None:
        options["max_patterns"] = settings.max_patterns
    if places is not None:
        options["times"] = places
    if time_limit is not None:
        options["time_limit"] = max(time_limit, _LEAST_LIMIT)
    if max_length is None or (settings.max_length is not None and settings.max_length < max_length):
        max_length = settings.max_length
    if max_length is not None:
        options["max_length"] = max_length
    return _zelkor._run(settings.engine, sequences, threshold, prefixes=[list(u) for u in units],
                        min_length=settings.min_length, threads=settings.threads,
                        progress=_let_others_run, progress_interval=YIELD_INTERVAL, **options)


def _found(run, selected):
    """An engine run's patterns as a Found, sequences numbered among all of the data's."""
    sequences = None
    if "sequences" in run:
        sequences = selected[2][np.frombuffer(run["sequences"], np.uint32)].astype(np.uint32)
    return Found.of(np.frombuffer(run["values"], np.int32), np.frombuffer(run["ends"], np.uint64),
                    np.frombuffer(run["supports"], np.uint64), 0, 0.0, sequences)


def write_parquet(path, found, items):
    """Patterns as rows (pattern: a list of itemsets of items, support, length), written whole
    under a name no one else can foresee and then renamed: a task run again never leaves half a
    file, and a link planted in the folder is never followed."""
    import uuid

    import pyarrow as pa
    import pyarrow.parquet as pq
    values, lengths = found.values.astype(np.int64), found.lengths.astype(np.int64)
    ends = np.cumsum(lengths)
    opens = values < 0
    itemsets = pa.LargeListArray.from_arrays(
        pa.array(np.append(np.flatnonzero(opens), len(values)), pa.int64()),
        items.take(pa.array(np.abs(values) - 1)))
    in_itemsets = np.cumsum(opens)[ends - 1] if len(ends) else np.empty(0, np.int64)
    patterns = pa.LargeListArray.from_arrays(pa.array(np.append(0, in_itemsets), pa.int64()),
                                             itemsets)
    table = pa.table({"pattern": patterns, "support": found.supports.astype(np.int64),
                      "length": lengths})
    partial = f"{path}.{uuid.uuid4().hex}.partial"
    fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        with os.fdopen(fd, "wb") as f:
            pq.write_table(table, f)
        os.replace(partial, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(partial)
        raise


def _unit_key(unit):
    """Prefixes in the order of one search: by item numbers, an itemset's opening value before a
    continuing one of the same item, a prefix before its extensions."""
    return tuple(2 * abs(v) - (v < 0) for v in unit)


def search(executor, parts, minsup, *, engine="auto", min_length=2, max_length=None,
           max_patterns=None, time_limit=None, threads=1, output="all", top_k=None,
           constraints=None, with_sequences=False, order=None, time_slice=TIME_SLICE,
           report=None, write=None, counts=None):
    """Every frequent pattern of the data in `parts` (handles of Parts, handed over), mined by
    prefixes from the filtered database every worker holds: a zelkor.Result (found as
    zelkor.mine finds them; in the order of the prefixes, each prefix's patterns in its
    search's order). constraints: min_gap, max_gap and max_span in itemset places.
    write=(folder, items(labels)): each task writes its patterns to a Parquet file there;
    returns a Written instead."""
    started = time.perf_counter()
    deadline = None if time_limit is None else time.time() + time_limit
    constraints = constraints or {}
    if counts is None:
        counts = executor.gather([executor.submit(count, p) for p in parts])
    n_sequences = sum(c.n_sequences for c in counts)
    threshold = threshold_of(minsup, n_sequences)
    vocab = vocabulary(counts, threshold, order)
    engine = choose_engine(engine, counts, threshold, top_k=top_k,
                           with_sequences=with_sequences, **constraints)
    offsets = np.cumsum([0] + [c.n_sequences for c in counts[:-1]]).tolist()
    pieces = [executor.submit(filtered, p, r, k, bool(constraints))
              for p, r, k in zip(parts, vocab.remaps, offsets)]
    parts.clear()
    db = executor.broadcast(executor.submit(join, pieces))
    pieces.clear()
    token = f"{os.getpid()}-{time.time_ns()}-{id(db)}"
    arguments = {"with_sequences": with_sequences, **constraints}
    if top_k is not None:
        arguments["top_k"] = top_k
    if executor.workers == 1 and time_slice:
        time_slice = None           # one worker gains nothing from handing work back
    settings = Settings(engine, min(min_length, 2), min_length, max_length, max_patterns,
                        threads, arguments, time_slice, deadline)
    prepared = Prepared(vocab, threshold, n_sequences, sum(c.n_values for c in counts), engine,
                        Plan([], [], []), [])
    roots = [((-c,), int(vocab.supports[c])) for c in range(1, len(vocab.labels))]
    if write is not None:
        write = (write[0], executor.share(write[1](vocab.labels)))
    state = _Search(executor, db, token, settings, threshold, write, report)
    try:
        state.submit(roots, SEARCH_TASKS * executor.workers)
        state.run(deadline)
    finally:
        executor.everywhere(release, token)
    found = joined([f for _, f in sorted(state.founds, key=lambda uf: _unit_key(uf[0]))])
    floor = state.floor
    if top_k is not None and write is None:
        floor = max(threshold, _kth(found.supports, top_k))
        found = found.take(found.supports >= floor)
    stopped = state.stopped
    if max_patterns is not None and len(found.lengths) >= max_patterns:
        found = found.take(np.arange(len(found.lengths)) < max_patterns)
        stopped = "max_patterns"
    if output != "all" and len(found.lengths):
        values, ends, supports = concatenate([found])
        kept = np.frombuffer(_zelkor._condense(buffer(values, "i"), buffer(ends, "Q"),
                                               buffer(supports, "Q"), output), np.uint64)
        mask = np.zeros(len(found.lengths), dtype=bool)
        mask[kept.astype(np.int64)] = True
        found = found.take(mask)
    labels = vocab.labels
    task_reports = [TaskReport(decode(units, labels), o.received * BYTES_PER_VALUE, o.seconds,
                               o.patterns) for units, o in state.reports]
    if write is not None:
        return Written(state.files, state.patterns, prepared, task_reports, stopped)
    values, ends, supports = concatenate([found])
    out = flat_result(values, ends, supports, prepared, time.perf_counter() - started,
                      found.sequences, floor, stopped)
    out.tasks = task_reports
    return out


def _kth(supports, k):
    """The k-th highest support (0 with fewer patterns)."""
    if len(supports) < k:
        return 0
    return int(np.partition(supports.astype(np.int64), len(supports) - k)[len(supports) - k])


class _Search:
    """The client's side of a divided search: tasks submitted, their outcomes collected, what
    they hand back submitted again, and with top_k the floor raised as patterns come in."""

    def __init__(self, executor, db, token, settings, threshold, write, report):
        self.executor, self.db, self.token, self.settings = executor, db, token, settings
        self.floor, self.write, self.report = threshold, write, report
        self.running = {}           # id(handle) -> (handle, the task's prefixes)
        self.weights = {}           # prefix -> its support, as a task was given it
        self.founds, self.reports, self.files = [], [], []
        self.supports = []          # of every pattern found, for top_k's floor
        self.stopped = None
        self.patterns = 0
        self.started = time.perf_counter()

    def submit(self, weighted, n_tasks):
        """Tasks of (prefix, weight) pairs, a weight of None being the one it was given."""
        weighted = [(u, self.weights.get(u, 1) if w is None else w) for u, w in weighted]
        self.weights.update(weighted)
        for units, weight in _bins(weighted, n_tasks):
            out = None
            if self.write is not None:
                folder, items = self.write
                out = (os.path.join(folder, f"part-{len(self.reports) + len(self.running):05d}"
                                            ".parquet"), items)
            handle = self.executor.submit(mine_units, self.db, self.token, self.settings,
                                          self.floor, units, out, priority=weight)
            self.running[id(handle)] = (handle, units)

    def run(self, deadline):
        while self.running:
            timeout = None if deadline is None else max(0.0, deadline - time.time()) + 1.0
            done = self.executor.wait_any([h for h, _ in self.running.values()], timeout)
            if not done:            # the time limit passed while tasks were still running
                self.stop("time_limit")
                break
            for handle in done:
                self.collect(self.running.pop(id(handle))[1], self.executor.result(handle))
            if self.stopped is not None:
                self.stop(self.stopped)

    def collect(self, units, outcome):
        self.founds += outcome.founds
        if outcome.file is not None:
            self.files.append(outcome.file)
        self.patterns += outcome.patterns
        self.reports.append((units, outcome))
        if self.settings.arguments.get("top_k") is not None and outcome.founds:
            self.supports += [f.supports for _, f in outcome.founds]
            self.floor = max(self.floor, _kth(np.concatenate(self.supports),
                                              self.settings.arguments["top_k"]))
        if outcome.stopped is not None:
            self.stopped = outcome.stopped
        elif (self.settings.max_patterns is not None
              and self.patterns >= self.settings.max_patterns):
            self.stopped = "max_patterns"
        if outcome.handed_back and self.stopped is None:
            self.submit(outcome.handed_back,
                        min(len(outcome.handed_back), HANDED_BACK_TASKS * self.executor.workers))
        if self.report is not None:
            self.report(self.patterns, time.perf_counter() - self.started)

    def stop(self, reason):
        self.stopped = reason
        self.executor.cancel([h for h, _ in self.running.values()])
        self.running.clear()


class InProcess:
    """An executor that runs every step at once in this process."""
    workers = 1
    memory = None

    def wait_any(self, handles, timeout=None):
        return list(handles)

    def result(self, handle):
        return handle

    def cancel(self, handles):
        pass

    def broadcast(self, handle):
        return handle

    def submit(self, fn, *args, **options):
        return fn(*args)

    def gather(self, handles):
        return list(handles)

    def as_completed(self, handles):
        return iter(handles)

    def split(self, handle, n):
        return list(handle)

    def share(self, value):
        return value

    def everywhere(self, fn, *args):
        fn(*args)
