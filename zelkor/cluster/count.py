"""Counting items: each partition's item supports, the frequent items of the whole data numbered
as zelkor.mine numbers them, the threshold and the engine."""
from typing import NamedTuple

import numpy as np

import _zelkor
from zelkor import readers, signed
from zelkor.cluster.read import Part
from zelkor.options import Options


class Counts(NamedTuple):
    """What a partition tells about its items."""
    n_sequences: int
    n_values: int
    has_itemsets: bool
    items: object               # the partition's items, in the order of its codes
    supports: np.ndarray        # sequences of the partition holding each item
    source: object = None       # the part's Part.source: where a worker can read it again


def count(part):
    """The partition's item supports: each sequence counts an item once (the reader may have
    counted them already)."""
    supports = part.supports
    if supports is None:
        seq = sequence_of_values(part.ends)
        codes = np.abs(part.values).astype(np.int64)
        width = len(part.items) + 1
        pairs = np.unique(seq * width + codes)
        supports = np.bincount(pairs % width, minlength=width)[1:]
    return Counts(len(part.ends), len(part.values), bool((part.values > 0).any()), part.items,
                  supports, part.source)


def sequence_of_values(ends):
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
    remaps = [remap_to(frequent, c.items) for c in counts]
    return Vocabulary([None, *frequent.tolist()], np.r_[0, totals[totals >= threshold]], remaps)


def remap_to(frequent, items):
    """A part's code -> global code (0 for an infrequent item), from the frequent item numbers
    (ascending) and the part's items (those of its codes 1, 2, ...)."""
    at = np.searchsorted(frequent, items).clip(max=max(len(frequent) - 1, 0))
    found = (frequent[at] == items) if len(frequent) else np.zeros(len(items), bool)
    return np.concatenate(([0], np.where(found, at + 1, 0))).astype(np.int32)


def keep_frequent(part, remap):
    """The part in global codes, without infrequent items and the sequences left empty."""
    codes = remap[np.abs(part.values)]
    keep = codes != 0
    seq = sequence_of_values(part.ends)[keep]
    codes = codes[keep].astype(np.int64)
    # An itemset whose opening item went opens with its first remaining item.
    opens = signed.run_starts(np.cumsum(part.values < 0)[keep])
    lengths = np.bincount(seq, minlength=len(part.ends))
    values, ends = signed.canonical_arrays(codes, opens, lengths[lengths > 0])
    return Part(values, ends, None)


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
