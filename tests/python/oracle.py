"""Brute-force reference miner and random databases for testing the engines.

A sequence is a list of signed ints: a negative value, or the first value, opens an itemset.
A pattern is contained in a sequence when its itemsets match strictly later itemsets of the
sequence in order, each pattern itemset appearing inside its data itemset in the same order.
"""
import random


def itemsets(seq):
    """Splits a signed sequence into a list of tuples of item numbers."""
    out = []
    for i, v in enumerate(seq):
        if v < 0 or i == 0:
            out.append([])
        out[-1].append(abs(v))
    return [tuple(s) for s in out]


def _in_order(small, big):
    it = iter(big)
    return all(x in it for x in small)


def contains(seq_sets, patt_sets):
    """True when the pattern (itemsets) occurs in the sequence (itemsets)."""
    k = 0
    for p in patt_sets:
        while k < len(seq_sets) and not _in_order(p, seq_sets[k]):
            k += 1
        if k == len(seq_sets):
            return False
        k += 1
    return True


def support(db_sets, pattern):
    patt_sets = itemsets(pattern)
    return sum(1 for s in db_sets if contains(s, patt_sets))


def mine(db, theta):
    """Every pattern of two or more items with support >= theta: {tuple(pattern): support}.

    Grows patterns one item at a time (itemset or sequence extension) by every item of the
    database; support only falls as a pattern grows, so an infrequent pattern ends its branch.
    """
    db_sets = [itemsets(s) for s in db]
    items = sorted({abs(v) for s in db for v in s})
    found = {}
    stack = [(-i,) for i in items if support(db_sets, (-i,)) >= theta]
    while stack:
        patt = stack.pop()
        for i in items:
            for child in (patt + (i,), patt + (-i,)):
                sup = support(db_sets, child)
                if sup >= theta:
                    found[child] = sup
                    stack.append(child)
    return found


def theta_of(minsup, n, real=False):
    """The absolute threshold: a fraction of n rounded up below 1.0, else minsup cut to an int.

    With real, minsup keeps its fraction, so a whole support must reach its ceiling (2.5 -> 3).
    """
    import math
    if minsup < 1.0:
        return math.ceil(n * minsup)
    return math.ceil(minsup) if real else int(minsup)


def random_db(rng, n_seqs=None, n_items=None, max_sets=4, max_set_size=3, empty_rate=0.1,
              repeats=False):
    """A small random database: itemsets of distinct items in random order, some empty lines.
    With `repeats` an itemset draws its items with replacement, so it may hold one several times."""
    n_seqs = n_seqs if n_seqs is not None else rng.randint(0, 12)
    n_items = n_items if n_items is not None else rng.randint(1, 6)
    db = []
    for _ in range(n_seqs):
        seq = []
        if rng.random() >= empty_rate:
            for _ in range(rng.randint(1, max_sets)):
                if repeats:
                    members = [rng.randint(1, n_items) for _ in range(rng.randint(1, max_set_size))]
                else:
                    members = rng.sample(range(1, n_items + 1),
                                         rng.randint(1, min(max_set_size, n_items)))
                seq.append(-members[0])
                seq.extend(members[1:])
        db.append(seq)
    return db


def random_chain_db(rng, repeats):
    """A small random database of one-item itemsets (click streams); without `repeats` no item
    occurs twice in a sequence."""
    n_items = rng.randint(2, 8)
    db = []
    for _ in range(rng.randint(1, 12)):
        length = rng.randint(0, n_items if not repeats else 6)
        items = ([rng.randint(1, n_items) for _ in range(length)] if repeats
                 else rng.sample(range(1, n_items + 1), length))
        db.append([-v for v in items])
    return db


def renumbering(db, theta):
    """The preprocessing map: frequent items (support >= theta) renumbered 1, 2, ... in order."""
    db_sets = [itemsets(s) for s in db]
    items = sorted({abs(v) for s in db for v in s})
    frequent = [i for i in items if sum(1 for s in db_sets if any(i in x for x in s)) >= theta]
    return {old: new for new, old in enumerate(frequent, start=1)}


def renumber(pattern, mapping):
    return tuple(mapping[abs(v)] * (1 if v > 0 else -1) for v in pattern)


def write_db(path, db):
    with open(path, "w") as f:
        for seq in db:
            f.write(" ".join(map(str, seq)) + "\n")


def seeded(seed):
    return random.Random(seed)
