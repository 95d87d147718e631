"""Projection: what a task owning prefixes of one parent receives of each sequence, and the
extensions of a parent counted with the values their projected data would hold."""
from typing import NamedTuple

import numpy as np

from zelkor import signed
from zelkor.cluster.count import sequence_of_values
from zelkor.cluster.read import Part


class _Layout:
    """Where the itemsets of a part's sequences lie: ids count itemsets across the part, so a
    later itemset of a sequence has a larger id."""

    def __init__(self, part):
        values = part.values
        opens = values < 0
        self.values = values
        self.items = np.abs(values)
        self.width = int(self.items.max(initial=0)) + 1
        self.seq_of_value = sequence_of_values(part.ends)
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


def _children(layout, parent):
    """Where each extension of `parent` by one item first occurs in each sequence: a new itemset
    (step) anywhere after the parent's earliest embedding, or the parent's last itemset grown by
    a larger item (grow) in an itemset from there on that holds that last itemset."""
    itemsets = signed.itemsets(parent)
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
        itemsets = signed.itemsets(parent)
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
    first = signed.run_starts(task) | signed.run_starts(seq)
    seq, task, tail = seq[first], task[first], tail[first]
    values, ends = _projected(layout, signed.itemsets(group.parent), found.at[seq], seq, tail)
    bounds = np.flatnonzero(signed.run_starts(task)).tolist() + [len(seq)]
    for lo, hi in zip(bounds[:-1], bounds[1:]):
        offset = ends[lo - 1] if lo else 0
        yield int(task[lo]), Part(values[offset:ends[hi - 1]], ends[lo:hi] - offset, None)


def _projected(layout, itemsets, anchor, seq, tail):
    """(values, ends) of the projected sequences: for each entry, the parent's itemsets but the
    last, its anchor itemset (only the parent's last itemset and larger items) and the tail of
    sequence seq from value offset tail."""
    seq_end = layout.seq_end[seq]
    if not itemsets:            # roots: the tails alone
        return (layout.values[ranges(tail, seq_end - tail)].astype(np.int32),
                np.cumsum(seq_end - tail))
    literal = np.array([v for s in itemsets[:-1] for v in (-s[0], *s[1:])], dtype=np.int32)
    source = np.concatenate((layout.values, literal))
    n = len(seq)
    anchor_start = layout.itemset_start[anchor]
    starts = np.stack((np.full(n, len(layout.values)), anchor_start, tail), axis=1)
    lengths = np.stack((np.full(n, len(literal)), layout.itemset_end[anchor] - anchor_start,
                        seq_end - tail), axis=1)
    values = source[ranges(starts.ravel(), lengths.ravel())]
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


def ranges(starts, lengths):
    """The indices of the ranges [start, start + length) one after another."""
    offsets = np.cumsum(lengths) - lengths
    return np.repeat(starts - offsets, lengths) + np.arange(int(lengths.sum()))
