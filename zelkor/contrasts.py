"""Patterns that tell groups of sequences apart: `zelkor.contrast(data, minsup, groups=...)`.

One run finds every pattern frequent in some group: at the lowest of the groups' thresholds, with
the sequences behind each pattern, the engine counting each group as it searches, so that a
pattern frequent in no group ends its branch; the sequences' groups then give the per-group
supports in one count over all patterns at once. A pattern is reported when its support in at
least one group reaches that group's threshold (minsup as a count, or as a fraction of the
group's sequences).

For two groups A and B (in sorted order of their labels): the difference of relative supports
A - B, the growth rate A / B (inf where B's is 0) and the two-sided p-value of Fisher's exact
test on the table (holding or not) x (A or B), which sums the probabilities of every table with
the same margins no more likely than the one seen. For more groups the chi-square test of
independence on the table (holding or not) x group (p = 1 where every sequence holds the pattern,
which leaves nothing to test). q-values by Benjamini-Hochberg over all reported patterns.
"""
import _zelkor

# scipy's tolerance for tables "no more likely": probabilities within a relative 1e-7 are equal.
_SAME_PROBABILITY = 1 + 1e-7
_BLOCK = 1 << 20


def contrast(data, minsup, groups, **mine_options):
    """The patterns frequent in at least one group, with their supports per group and the
    tests; a Contrast. groups: for a DataFrame the name of a column constant within each
    sequence (sequence= names the sequences), otherwise one label per sequence."""
    import numpy as np
    import zelkor
    if mine_options.get("with_sequences") is False:
        mine_options.pop("with_sequences")
    group_of, names = _groups(data, groups, mine_options)
    sizes = np.bincount(group_of, minlength=len(names))
    if len(names) < 2:
        raise ValueError(f"groups must hold two or more groups, not {len(names)}")
    zelkor._check_minsup(minsup)
    thresholds = np.array([max(_zelkor._threshold(minsup, int(n)), 1) for n in sizes])
    # The engine counts the groups as it searches, and leaves a pattern frequent in none, with
    # all its extensions (each group's count only falls as a pattern grows); where= mines rows
    # of its own, and top_k a threshold of its own, so those are selected afterwards only.
    pushed = "where" not in mine_options and mine_options.get("top_k") is None
    extras = zelkor._ENGINE_EXTRAS.set({"group_of": group_of.tolist(),
                                        "group_thresholds": thresholds.tolist()}
                                       if pushed else None)
    try:
        result = zelkor.mine(data, int(thresholds.min()), with_sequences=True, **mine_options)
    finally:
        zelkor._ENGINE_EXTRAS.reset(extras)
    if len(group_of) != result.n_sequences:
        raise ValueError(f"groups holds {len(group_of)} labels for {result.n_sequences} "
                         "sequences: give one label per sequence")
    # Counted in the engine's report order, before the Result's own order is made: only the
    # patterns kept are then sorted, and their sequences gathered.
    raw = result._raw if result._raw is not None else result._arrays
    kept = np.flatnonzero((_group_counts(raw, group_of, len(names)) >= thresholds).any(axis=1))
    result = _reported(result, raw.take(kept))
    return Contrast(result, names, sizes, _group_counts(result._arrays, group_of, len(names)),
                    thresholds)


def _group_counts(arrays, group_of, n_groups):
    """Each pattern's count of supporting sequences in each group (patterns x groups)."""
    import numpy as np
    ends = np.frombuffer(arrays.sequence_ends, dtype=np.uint64).astype(np.int64)
    starts = np.concatenate(([0], ends[:-1]))
    sequences = np.frombuffer(arrays.sequences, dtype=np.uint32)
    group_of = group_of.astype(np.uint8 if n_groups <= 256 else np.int32)
    # Each pattern's sequences are a run of one or more: a group's count, a sum over each run;
    # the last group's, what the others leave of the support. Summed in blocks of patterns with
    # about _BLOCK sequences: the temporaries stay small, in memory already in use.
    counts = np.zeros((len(ends), n_groups), dtype=np.int64)
    lo = 0
    while lo < len(ends):
        hi = max(int(np.searchsorted(ends, starts[lo] + _BLOCK, side="right")), lo + 1)
        group = group_of[sequences[starts[lo]:ends[hi - 1]]]
        at = starts[lo:hi] - starts[lo]
        for g in range(n_groups - 1):
            counts[lo:hi, g] = np.add.reduceat((group == g).view(np.int8), at, dtype=np.int64)
        lo = hi
    counts[:, -1] = ends - starts - counts[:, :-1].sum(axis=1)
    return counts


def _reported(result, arrays):
    """A Result of some of `result`'s patterns, given as arrays in its report order."""
    from zelkor.result import Result
    run = dict(result._facts(), values=arrays.values, ends=arrays.ends,
               supports=arrays.supports, sequences=arrays.sequences,
               sequence_ends=arrays.sequence_ends, N=result.n_sequences)
    out = Result(run, result._labels, result._sequence_labels)
    out._origin = getattr(result, "_origin", None)
    return out


def _groups(data, groups, mine_options):
    """(group number of each sequence, group labels in sorted order)."""
    import numpy as np
    import pandas as pd
    from zelkor import readers
    if readers._is_frame(data):
        sequence = mine_options.get("sequence")
        if not isinstance(groups, str) or groups not in data.columns:
            raise ValueError(f"groups must name a column of the DataFrame, not {groups!r}; its "
                             f"columns: {', '.join(map(repr, data.columns))}")
        if sequence is None:
            raise TypeError("DataFrame input needs the column names sequence= and item=")
        codes = pd.factorize(data[sequence])[0]
        per_sequence = pd.DataFrame({"s": codes, "g": data[groups].to_numpy()})
        varied = per_sequence.groupby("s")["g"].nunique(dropna=False)
        if (varied > 1).any():
            first = np.flatnonzero(codes == varied.index[varied > 1][0])[0]
            bad = data[sequence].iloc[first]
            raise ValueError(f"groups column {groups!r} changes within sequence {bad}: a "
                             "sequence belongs to one group")
        labels = per_sequence.groupby("s")["g"].first().to_numpy()
    else:
        if isinstance(groups, (str, bytes)) or not hasattr(groups, "__len__"):
            raise TypeError(f"groups must hold one label per sequence for this input, not "
                            f"{type(groups).__name__}")
        labels = list(groups)
    try:
        group_of, names = pd.factorize(pd.Series(labels, dtype=object), sort=True)
    except TypeError:
        group_of, names = pd.factorize(pd.Series(labels, dtype=object))
    if (group_of < 0).any():
        raise ValueError("groups holds a missing label")
    return group_of.astype(np.int64), list(names)


class Contrast:
    """Patterns frequent in at least one group, with per-group supports and tests.

    len(c); c.to_pandas() (pattern_text, pattern, support and relative support per group,
    difference and growth_rate for two groups, p_value, q_value; by q-value, then in the
    result's order); c.result (the patterns, a
    Result); c.plot()."""

    def __init__(self, result, groups, sizes, counts, thresholds):
        import numpy as np
        self.result, self.groups, self.sizes = result, groups, sizes
        self.thresholds = thresholds
        self.counts = counts
        self.relative = counts / sizes
        if len(groups) == 2:
            a, b = self.relative[:, 0], self.relative[:, 1]
            self.difference = a - b
            with np.errstate(divide="ignore", invalid="ignore"):
                self.growth_rate = np.where(b > 0, a / np.where(b > 0, b, 1), np.inf)
            self.p_value = fisher_two_sided(counts[:, 0], counts[:, 1], sizes[0], sizes[1])
        else:
            self.p_value = chi_square(counts, sizes)
        self.q_value = benjamini_hochberg(self.p_value)

    def __len__(self):
        return len(self.result)

    def to_pandas(self):
        import numpy as np
        frame = self.result.to_pandas()
        columns = {"pattern_text": frame.pattern_text.to_numpy(),
                   "pattern": frame.pattern.to_numpy()}
        for g, name in enumerate(self.groups):
            columns[f"support_{name}"] = self.counts[:, g]
        for g, name in enumerate(self.groups):
            columns[f"relative_support_{name}"] = self.relative[:, g]
        if len(self.groups) == 2:
            columns["difference"], columns["growth_rate"] = self.difference, self.growth_rate
        columns["p_value"], columns["q_value"] = self.p_value, self.q_value
        import pandas as pd
        out = pd.DataFrame(columns)
        return out.iloc[np.argsort(out.q_value.to_numpy(), kind="stable")].reset_index(drop=True)

    def plot(self, top=10, ax=None):
        """The top patterns' relative support in each group (needs matplotlib)."""
        from zelkor import plot
        return plot.contrast(self, top, ax)

    def __repr__(self):
        return (f"<zelkor.Contrast: {len(self):,} patterns over groups "
                f"{', '.join(map(str, self.groups))}>")


def fisher_two_sided(a, b, n_a, n_b):
    """Fisher's exact two-sided p-value of each table [[a, n_a - a], [b, n_b - b]]: the
    probability, over tables of the same margins (hypergeometric in a given a + b), of the
    tables no more likely than the one seen. One distribution per distinct a + b."""
    import numpy as np
    from scipy.special import gammaln
    a, b = np.asarray(a, dtype=np.int64), np.asarray(b, dtype=np.int64)
    out = np.empty(len(a))
    n = n_a + n_b
    log_choose = (lambda m, k: gammaln(m + 1) - gammaln(k + 1) - gammaln(m - k + 1))
    for total in np.unique(a + b):
        lo, hi = max(0, total - n_b), min(total, n_a)
        x = np.arange(lo, hi + 1)
        pmf = np.exp(log_choose(n_a, x) + log_choose(n_b, total - x) - log_choose(n, total))
        ranked = np.sort(pmf)
        tail = np.cumsum(ranked)
        these = np.flatnonzero(a + b == total)
        seen = pmf[a[these] - lo] * _SAME_PROBABILITY
        out[these] = tail[np.searchsorted(ranked, seen, side="right") - 1]
    return np.minimum(out, 1.0)


def chi_square(counts, sizes):
    """The chi-square test of independence of each table (holding or not) x group."""
    import numpy as np
    from scipy.stats import chi2
    table = np.stack((counts, sizes - counts), axis=1).astype(float)   # patterns x 2 x groups
    rows = table.sum(axis=2, keepdims=True)
    expected = rows * sizes / sizes.sum()
    with np.errstate(divide="ignore", invalid="ignore"):
        statistic = np.where(expected > 0, (table - expected) ** 2 / expected, 0).sum(axis=(1, 2))
    return chi2.sf(statistic, len(sizes) - 1)


def benjamini_hochberg(p):
    """q_i = min over p_j >= p_i of p_j m / rank_j, at most 1."""
    import numpy as np
    order = np.argsort(p, kind="stable")
    scaled = p[order] * len(p) / np.arange(1, len(p) + 1)
    q = np.empty(len(p))
    q[order] = np.minimum(np.minimum.accumulate(scaled[::-1])[::-1], 1.0)
    return q
