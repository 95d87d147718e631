"""Patterns as features: a 0/1 matrix with one row per sequence and one column per pattern of a
result (column j: result[j]), 1 where the sequence holds the pattern, under the result's gaps
and span if it was mined with them. A scipy.sparse CSR matrix (zelkor[scipy]).

Without data, a result mined with_sequences gives the matrix of its own sequences as they are.
With data, each pattern is sought in every sequence at once: an itemset's earliest match after
the previous one, found by binary search in each item's list of itemsets (the earliest match is
the one that leaves the most room for what follows). With gaps or a span the earliest match is
not enough, so the sequences that hold a pattern so are checked again one by one, keeping for
every place an itemset may end at the latest start that reaches it within the gaps.
"""


def to_features(result, data=None, **reader_options):
    """The sequences-by-patterns matrix of `result` over `data` (its own sequences if None)."""
    from scipy import sparse
    import numpy as np
    if data is None:
        arrays = result._arrays
        if arrays.sequences is None:
            raise ValueError("to_features() needs the data, or a result mined with "
                             "with_sequences=True")
        ends = np.frombuffer(arrays.sequence_ends, dtype=np.uint64).astype(np.int64)
        columns = np.repeat(np.arange(len(ends)), np.diff(np.concatenate(([0], ends))))
        rows = np.frombuffer(arrays.sequences, dtype=np.uint32).astype(np.int64)
        return _matrix(rows, columns, (result.n_sequences, len(result)))
    from zelkor import readers
    origin = getattr(result, "_origin", None)
    if origin is not None and not reader_options and readers._is_frame(data):
        reader_options = origin.reader_options
    source = readers.read(data, **reader_options)
    database = Database(source, origin.constraints if origin is not None else {},
                        reader_options.get("format"))
    rows, columns = [], []
    for j, pattern in enumerate(result):
        holding = database.holding(pattern.itemsets)
        rows.append(holding)
        columns.append(np.full(len(holding), j))
    if not rows:
        return sparse.csr_matrix((source.n_sequences, 0), dtype=np.int8)
    return _matrix(np.concatenate(rows), np.concatenate(columns),
                   (source.n_sequences, len(result)))


def _matrix(rows, columns, shape):
    import numpy as np
    from scipy import sparse
    return sparse.csr_matrix((np.ones(len(rows), dtype=np.int8), (rows, columns)), shape=shape)


class Database:
    """An input read for searching: each itemset's sequence and place, each item's itemsets."""

    def __init__(self, source, constraints, format=None):
        import numpy as np
        from zelkor import readers
        from zelkor.options import Options
        # The gaps as the engine takes them: in itemset places, or in the times given.
        arguments = Options(1, **constraints).engine_arguments(source) if constraints else {}
        self.constraints = {n: arguments[n] for n in constraints}
        self.times = arguments.get("times")
        sequences = (source.source if isinstance(source.source, list)
                     else readers.file_sequences(source.source, format)[1])
        self.code = ({label: k for k, label in enumerate(source.labels) if k}
                     if source.labels is not None else None)
        lengths = np.array([len(s) for s in sequences], dtype=np.int64)
        values = np.fromiter((v for s in sequences for v in s), dtype=np.int64,
                             count=int(lengths.sum()))
        itemset = np.cumsum(values < 0) - 1                      # of each value
        opens = np.flatnonzero(values < 0)
        owner = np.repeat(np.arange(len(sequences)), lengths)[opens]    # of each itemset
        counts = np.bincount(owner, minlength=len(sequences))
        self.first = np.concatenate(([0], np.cumsum(counts)[:-1]))      # each sequence's
        self.end = self.first + counts
        order = np.lexsort((itemset, np.abs(values)))
        items, places = np.abs(values)[order], itemset[order]
        bounds = np.flatnonzero(np.r_[True, items[1:] != items[:-1], True]) if len(items) else []
        self.places = {int(items[a]): places[a:b] for a, b in zip(bounds[:-1], bounds[1:])}
        self.sequences, self.itemsets = sequences, [None] * len(sequences)

    def holding(self, pattern):
        """The numbers of the sequences holding the pattern (a tuple of itemsets of labels)."""
        import numpy as np
        codes = [[self._code(x) for x in itemset] for itemset in pattern]
        if any(c is None for itemset in codes for c in itemset):
            return np.zeros(0, dtype=np.int64)
        at = self.first - 1                  # the itemset matched last, before the first
        alive = np.arange(len(self.first))
        for itemset in codes:
            at = self._next(itemset, at)
            keep = at < self.end[alive]
            alive, at = alive[keep], at[keep]
        if self.constraints:
            alive = np.array([n for n in alive.tolist() if self._holds_within(n, codes)],
                             dtype=np.int64)
        return alive

    def _code(self, label):
        if self.code is None:
            return label if isinstance(label, int) and label in self.places else None
        return self.code.get(label)

    def _next(self, itemset, after):
        """The first itemset after each of `after` holding every item of `itemset` (or one past
        all itemsets where none does)."""
        import numpy as np
        beyond = len(self.first) and int(self.end[-1])
        lists = [self.places[c] for c in itemset]
        at = after + 1
        while True:
            found = at
            for places in lists:
                k = np.searchsorted(places, found)
                found = np.where(k < len(places), places[np.minimum(k, len(places) - 1)],
                                 beyond)
            if (found == at).all():
                return at
            at = found

    def _holds_within(self, n, codes):
        """Whether sequence n holds the pattern within min_gap, max_gap and max_span: for each
        itemset place the pattern's itemsets so far may end at, the latest start."""
        if self.itemsets[n] is None:
            self.itemsets[n] = [set(abs(v) for v in s) for s in _split(self.sequences[n])]
        sets = self.itemsets[n]
        first = int(self.first[n])
        times = (self.times[first:first + len(sets)].tolist() if self.times is not None
                 else range(len(sets)))
        min_gap, max_gap, max_span = (self.constraints.get(name)
                                      for name in ("min_gap", "max_gap", "max_span"))
        reach = {}
        for j, itemset in enumerate(codes):
            wanted = set(itemset)
            step = {}
            for q, s in enumerate(sets):
                if not wanted <= s:
                    continue
                if j == 0:
                    start = times[q]
                else:
                    starts = [b for p, b in reach.items() if p < q
                              and (min_gap is None or times[q] - times[p] >= min_gap)
                              and (max_gap is None or times[q] - times[p] <= max_gap)]
                    if not starts:
                        continue
                    start = max(starts)
                if max_span is None or times[q] - start <= max_span:
                    step[q] = start
            reach = step
            if not reach:
                return False
        return True


def _split(seq):
    out = []
    for v in seq:
        if v < 0 or not out:
            out.append([])
        out[-1].append(v)
    return out
