"""Brute-force reference answers for what mine() offers beyond the frequent set: closed and
maximal patterns, the K most frequent, constraints between itemsets, and the sequences behind
each pattern.

Databases are lists of sequences of itemsets (frozensets of any hashable labels), patterns tuples
of frozensets, as in oracle.mine_sets. Every answer here checks each case directly (every
super-pattern, every embedding); none shares a shortcut with the engines.
"""
from oracle import contains_sets, mine_sets


def embeddings(seq, pattern, times=None):
    """Every embedding of the pattern in the sequence: tuples of the itemset positions its
    itemsets match, each a subset of a strictly later itemset. `times`: the time of each itemset
    of the sequence (their positions without it)."""
    def grow(j, after):
        if j == len(pattern):
            yield ()
            return
        for i in range(after, len(seq)):
            if pattern[j] <= seq[i]:
                for rest in grow(j + 1, i + 1):
                    yield (i,) + rest
    return list(grow(0, 0))


def satisfies(embedding, times, min_gap=None, max_gap=None, max_span=None):
    """Whether matched itemsets at these positions keep the gaps and the span, measured in
    `times` (the itemsets' times)."""
    at = [times[i] for i in embedding]
    gaps = [b - a for a, b in zip(at, at[1:])]
    return ((min_gap is None or all(g >= min_gap for g in gaps))
            and (max_gap is None or all(g <= max_gap for g in gaps))
            and (max_span is None or at[-1] - at[0] <= max_span))


def supported(seq, pattern, times=None, **constraints):
    times = times if times is not None else range(len(seq))
    return any(satisfies(e, times, **constraints) for e in embeddings(seq, pattern))


def supporting(db, pattern, times=None, **constraints):
    """The indices of the sequences holding the pattern within the constraints."""
    return [n for n, seq in enumerate(db)
            if supported(seq, pattern, None if times is None else times[n], **constraints)]


def mine(db, theta, times=None, min_length=2, max_length=None, **constraints):
    """{pattern: support} of every pattern of min_length to max_length items held by at least
    theta sequences within the constraints (min_gap, max_gap, max_span; none by default).

    A sequence holding a pattern within the constraints holds each of its prefixes within them
    too (the same embedding, cut short), so oracle.mine_sets may end a branch at its first
    pattern below theta, as it does without constraints.
    """
    def holds(n, pattern):
        return supported(db[n], pattern, None if times is None else times[n], **constraints)
    return mine_sets(db, theta, min_length, max_length, holds)


def length(pattern):
    return sum(map(len, pattern))


def condensed(found, output, min_length=1):
    """The closed (no super-pattern of the same support) or maximal (no super-pattern at all)
    patterns of `found`, among those of at least min_length items. `found` must hold every
    pattern the judgement looks at: single items too where they are to be judged."""
    kept = {}
    for p, s in found.items():
        if length(p) < min_length:
            continue
        beaten = any(q != p and contains_sets(q, p) and (output == "maximal" or t == s)
                     for q, t in found.items() if length(q) > length(p))
        if not beaten:
            kept[p] = s
    return kept


def top(found, k):
    """The patterns whose support reaches the k-th highest, ties included."""
    if len(found) <= k:
        return dict(found)
    cut = sorted(found.values(), reverse=True)[k - 1]
    return {p: s for p, s in found.items() if s >= cut}
