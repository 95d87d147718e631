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
              repeats=False, ordered=False):
    """A small random database: itemsets of distinct items in random order, some empty lines.
    With `repeats` an itemset draws its items with replacement, so it may hold one several times;
    with `ordered` every itemset lists its items in increasing order, as most data files do."""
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
                    if ordered:
                        members.sort()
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


# ---- itemsets as sets, items any hashable labels (the zelkor package's view)

def contains_sets(seq_sets, patt_sets):
    """True when each pattern itemset is a subset of a strictly later itemset of the sequence."""
    k = 0
    for p in patt_sets:
        while k < len(seq_sets) and not p <= seq_sets[k]:
            k += 1
        if k == len(seq_sets):
            return False
        k += 1
    return True


def mine_sets(db, theta, min_length=2, max_length=None, holds=None):
    """Every pattern of min_length to max_length items with support >= theta, in a database of
    sequences of itemsets (iterables of labels) compared as sets: {tuple of frozensets: support}.
    holds(n, pattern): whether sequence n counts for the pattern (default: it contains it).

    An itemset grows only by items that come later in a fixed order of the items, so each set
    pattern is met once; an infrequent pattern ends its branch as in mine().
    """
    db_sets = [[frozenset(s) for s in seq] for seq in db]
    holds = holds or (lambda n, patt: contains_sets(db_sets[n], patt))
    items = list(dict.fromkeys(x for seq in db_sets for s in seq for x in s))
    rank = {x: k for k, x in enumerate(items)}
    found = {}
    stack = [(frozenset([x]),) for x in items]
    while stack:
        patt = stack.pop()
        support = sum(1 for n in range(len(db_sets)) if holds(n, patt))
        length = sum(map(len, patt))
        if support < theta:
            continue
        if length >= min_length:
            found[patt] = support
        if max_length is not None and length >= max_length:
            continue
        last = max(rank[x] for x in patt[-1])
        for x in items:
            stack.append(patt + (frozenset([x]),))
            if rank[x] > last:
                stack.append(patt[:-1] + (patt[-1] | {x},))
    return found


def labelled(db, rng, labels):
    """A signed database as the package takes lists: item k becomes labels[k], each itemset a
    list, tuple, set or frozenset in shuffled order (lists may repeat an item), a one-item itemset
    often a bare item."""
    out = []
    for seq in db:
        sequence = []
        for itemset in itemsets(seq):
            members = [labels[i] for i in itemset]
            rng.shuffle(members)
            kind = rng.choice([list, tuple, set, frozenset, "bare", "repeat"])
            if kind == "bare" and len(members) == 1:
                sequence.append(members[0])
            elif kind == "repeat":
                sequence.append(members + [rng.choice(members)])
            else:
                sequence.append((list if kind == "bare" else kind)(members))
        out.append(sequence)
    return out


def as_sets(db):
    """Labelled sequences (items or itemsets) as lists of frozensets, for mine_sets."""
    return [[frozenset(e) if isinstance(e, (list, tuple, set, frozenset)) else frozenset([e])
             for e in seq] for seq in db]


def members(element):
    """An element's items in the order the package numbers new ones: a list's or tuple's as
    given, a set's sorted (by kind and text when they do not compare), a bare item alone."""
    if isinstance(element, (set, frozenset)):
        try:
            return sorted(element)
        except TypeError:
            return sorted(element, key=lambda x: (type(x).__name__, repr(x)))
    return element if isinstance(element, (list, tuple)) else [element]


# ---- answers built on the patterns: rules, contrast, features, item constraints

def rules(found, support_of, n, min_confidence, min_lift=None):
    """{(X, Y): (support, confidence, lift)} of every rule X => Y of every pattern of `found`
    ({pattern: support}) with two or more itemsets: X its first k itemsets, Y the rest;
    support_of(pattern) counts the sequences holding a part, directly."""
    out = {}
    for pattern, support in found.items():
        for k in range(1, len(pattern)):
            x, y = pattern[:k], pattern[k:]
            confidence = support / support_of(x)
            lift = confidence / (support_of(y) / n)
            if confidence >= min_confidence and (min_lift is None or lift >= min_lift):
                out[(x, y)] = (support, confidence, lift)
    return out


def meets_items(pattern, starts_with=None, ends_with=None, contains=None, excludes=None):
    """Whether a pattern (tuple of frozensets) meets the item constraints (collections of
    labels, None for no constraint)."""
    held = set().union(*pattern)
    return ((starts_with is None or bool(pattern[0] & set(starts_with)))
            and (ends_with is None or bool(pattern[-1] & set(ends_with)))
            and (contains is None or set(contains) <= held)
            and (excludes is None or not held & set(excludes)))


def features(db_sets, patterns, holds=None):
    """The 0/1 rows of sequences against patterns: rows[n][j] = 1 when sequence n holds
    patterns[j] (holds(n, pattern), default plain containment)."""
    holds = holds or (lambda n, p: contains_sets(db_sets[n], p))
    return [[int(holds(n, p)) for p in patterns] for n in range(len(db_sets))]


def benjamini_hochberg(p_values):
    """q-values: q_i = min over j with p_j >= p_i of p_j * m / rank_j, capped at 1."""
    m = len(p_values)
    ranked = sorted(range(m), key=lambda i: p_values[i])
    q = [0.0] * m
    running = 1.0
    for rank in range(m, 0, -1):
        i = ranked[rank - 1]
        running = min(running, p_values[i] * m / rank)
        q[i] = running
    return q


def aggregate(name, values):
    import statistics
    return {"min": min, "max": max, "sum": sum, "average": statistics.fmean,
            "median": statistics.median, "span": lambda v: max(v) - min(v)}[name](values)


def within_bounds(rows, where):
    """Whether the matched rows (dicts of column values) keep every aggregate within its bounds
    (where: {column: {aggregate: (low, high)}})."""
    for column, aggregates in where.items():
        values = [row[column] for row in rows]
        for name, (low, high) in aggregates.items():
            value = aggregate(name, values)
            if low is not None and value < low or high is not None and value > high:
                return False
    return True


def holds_where(seq, pattern, where, embeddings):
    """Whether some occurrence of the pattern in seq (itemsets as dicts label -> list of rows)
    keeps the bounds: every embedding (from embeddings(sets, pattern)), every choice of a row
    for each item."""
    import itertools
    sets = [frozenset(s) for s in seq]
    for embedding in embeddings(sets, pattern):
        choices = [seq[q][x] for p, q in zip(pattern, embedding) for x in sorted(p, key=repr)]
        if any(within_bounds(rows, where) for rows in itertools.product(*choices)):
            return True
    return False
