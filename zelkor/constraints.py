"""Constraints on the items of a pattern, and the record of how a result was mined that the
answers built on it (rules, features) read.

Item constraints select patterns; their supports stay the ordinary ones:
- excludes: the pattern holds none of these items. Pruned: the items leave the data before the
  search, which is exact (a pattern without them is in a sequence exactly when it is in the
  sequence without them), so no projection ever holds them.
- starts_with (one of these items is in the first itemset): pushed into the search where the
  engine's trait root_items says it takes it (a plain search, not top_k nor the occurrence
  search): the search takes no root, and closes no first itemset, without one of the items.
- starts_with elsewhere, and ends_with (one is in the last itemset): pruned, and then checked.
  Each sequence is cut to start at its first itemset holding one of the starts_with items and to
  end at its last holding one of the ends_with items, which is exact: every embedding of a
  pattern whose first itemset holds such an item starts there or later (and likewise at the
  end), so such a pattern keeps its support; the search never reads what lies outside, and what
  it finds there that does not meet the constraints is dropped.
- contains (every one of these items is in the pattern): checked on the found patterns, over the
  flat arrays at once.
Itemsets the pruning removes take their places with them: gaps are still measured as before.
"""
import numbers

import _zelkor

from zelkor import readers

ITEM_CONSTRAINTS = ("starts_with", "ends_with", "contains", "excludes")


class ItemConstraints:
    """The item constraints of one call, each a set of labels (one label alone is a set of one)."""

    def __init__(self, starts_with=None, ends_with=None, contains=None, excludes=None):
        given = {"starts_with": starts_with, "ends_with": ends_with, "contains": contains,
                 "excludes": excludes}
        self.labels = {name: _labels(name, value) for name, value in given.items()
                       if value is not None}

    def __bool__(self):
        return bool(self.labels)

    @property
    def selects(self):
        """The first constraint given that leaves out patterns whose own parts are frequent, or
        None: excludes alone leaves every part of a reported pattern in the result."""
        return next((f"{name}=" for name in self.labels if name != "excludes"), None)

    def searched_roots(self, options, source):
        """The engine numbers of the starts_with items when the search limits its roots to them
        (a sorted list), else None: the constraint is then pruned and checked."""
        if "starts_with" not in self.labels or options.top_k is not None or \
                options.needs_occurrences:
            return None
        engine = options.engine_for(source)
        if not next(e.root_items for e in _zelkor._engines() if e.name == engine):
            return None
        return sorted(_codes(source.labels, self.labels["starts_with"]))

    def prune(self, source, format=None, roots_searched=False):
        """The input without the excluded items, each sequence cut to the itemsets between its
        first holding a starts_with item and its last holding an ends_with item. An itemset
        left empty goes, and gaps are still measured as before: in the order column's units,
        or in the itemset places of the whole data, which the itemsets then carry as times."""
        cut = ("excludes", "ends_with") if roots_searched else ("excludes", "starts_with",
                                                                 "ends_with")
        codes = {name: _codes(source.labels, labels) for name, labels in self.labels.items()
                 if name in cut}
        if not codes or codes.keys() == {"excludes"} and not codes["excludes"]:
            return source
        import numpy as np  # here: a call without constraints does not wait for its import
        if isinstance(source.source, list):
            sequences = source.source
        else:
            sequences = readers.file_sequences(source.source, format)[1]
        pruned, kept = [], []
        for seq in sequences:
            pruned.append(_cut(seq, codes.get("excludes", ()), codes.get("starts_with"),
                               codes.get("ends_with"), kept))
        kind, times = source.times or ("number", np.arange(len(kept)))
        return source._replace(source=pruned, times=(kind, times[np.array(kept, dtype=bool)]))

    def select(self, result, excluded=False, searched=()):
        """The result's patterns that meet starts_with, ends_with and contains (and excludes too
        when `excluded`: for a result mined from data that still holds the excluded items), but
        for the constraints `searched`, which the search met already."""
        wanted = {n: v for n, v in self.labels.items()
                  if (excluded or n != "excludes") and n not in searched}
        if not wanted or not len(result):
            return result
        import numpy as np
        values = np.frombuffer(result._values, dtype=np.int32)
        ends = np.frombuffer(result._ends, dtype=np.uint64).astype(np.int64)
        starts = np.concatenate(([0], ends[:-1]))
        owner = np.repeat(np.arange(len(ends)), ends - starts)
        itemset = np.cumsum(values < 0) - 1
        items = np.abs(values)
        keep = np.ones(len(ends), dtype=bool)

        def holding(labels, where=True):
            """Patterns with a value among the labels' codes at the places `where`."""
            at = np.isin(items, list(_codes(result._labels, labels))) & where
            return np.bincount(owner[at], minlength=len(ends)) > 0

        if "starts_with" in wanted:
            keep &= holding(wanted["starts_with"], itemset == itemset[starts[owner]])
        if "ends_with" in wanted:
            keep &= holding(wanted["ends_with"], itemset == itemset[ends[owner] - 1])
        for label in wanted.get("contains", ()):
            keep &= holding([label])
        if "excludes" in wanted:
            keep &= ~holding(wanted["excludes"])
        return keep_only(result, keep)


def keep_only(result, keep):
    """A result of the patterns where `keep` is True, in their order, their sequences with
    them."""
    import numpy as np
    kept = result._take(np.flatnonzero(keep).tolist())
    kept._origin = getattr(result, "_origin", None)
    return kept


def _rebuilt(result, supports, sequences, n_sequences):
    """The result's patterns with other supports and sequences (lists of numbers, or None),
    over n_sequences, in the order those supports give."""
    import numpy as np
    from zelkor.result import Result
    a = result._arrays
    run = {"values": a.values, "ends": a.ends,
           "supports": _flat("Q", np.asarray(supports, dtype=np.uint64)),
           "N": n_sequences, "threshold": result.threshold, "engine": result.engine,
           "complete": result.complete, "stopped": result.stopped, "seconds": result.seconds}
    if sequences is not None:
        run["sequences"] = _flat("I", np.fromiter((n for s in sequences for n in s),
                                                  dtype=np.uint32, count=sum(map(len, sequences))))
        run["sequence_ends"] = _flat("Q", np.cumsum([len(s) for s in sequences],
                                                    dtype=np.uint64))
    rebuilt = Result(run, result._labels, result._sequence_labels)
    rebuilt._origin = getattr(result, "_origin", None)
    return rebuilt


def _flat(code, values):
    """A numpy array as the array.array the engines return."""
    from array import array
    out = array(code)
    out.frombytes(values.astype({"i": "<i4", "I": "<u4", "Q": "<u8"}[code]).tobytes())
    return out


def _labels(name, value):
    if isinstance(value, (list, tuple, set, frozenset)):
        labels = list(value)
    else:
        labels = [value]
    for label in labels:
        if isinstance(label, readers.ITEMSET_TYPES) or getattr(label, "__hash__", None) is None:
            raise TypeError(f"{name} holds a {type(label).__name__}: give an item, or a list, "
                            "tuple or set of items")
    if not labels:
        raise ValueError(f"{name} is empty: give at least one item")
    return labels


def _codes(labels, wanted):
    """The engine numbers of the wanted labels that occur (items themselves for a file)."""
    if labels is None:
        return {int(x) for x in wanted if isinstance(x, numbers.Integral) and x > 0}
    code = {label: k for k, label in enumerate(labels) if k}
    return {code[x] for x in wanted if x in code}


def _cut(seq, gone, first, last, kept):
    """A signed sequence without the items `gone`, from its first itemset holding an item of
    `first` to its last holding one of `last` (None: no bound on that side); an itemset's first
    kept item opens it. Appends to `kept` whether each itemset stays."""
    itemsets = []
    for v in seq:
        if v < 0:
            itemsets.append([])
        if abs(v) not in gone:
            itemsets[-1].append(abs(v))
    held = [bool(s) for s in itemsets]
    if first is not None:
        lo = next((k for k, s in enumerate(itemsets) if first.intersection(s)), len(itemsets))
        held[:lo] = [False] * lo
    if last is not None:
        hi = next((k for k in range(len(itemsets) - 1, -1, -1)
                   if last.intersection(itemsets[k])), -1)
        held[hi + 1:] = [False] * (len(itemsets) - hi - 1)
    kept.extend(held)
    return [-v if k == 0 else v for s, h in zip(itemsets, held) if h for k, v in enumerate(s)]


def add_arguments(parser):
    """The command line's item constraints (zelkor mine); each may be given several times."""
    for name, what in (("starts_with", "one of the items given is in the first itemset"),
                       ("ends_with", "one of the items given is in the last itemset"),
                       ("contains", "the pattern holds every item given"),
                       ("excludes", "the pattern holds no item given")):
        parser.add_argument("--" + name.replace("_", "-"), type=int, action="append",
                            metavar="ITEM", help=what)


def from_arguments(args):
    """mine()'s keyword arguments for the item constraints given on the command line."""
    return {name: getattr(args, name) for name in ITEM_CONSTRAINTS
            if getattr(args, name) is not None}


class Origin:
    """How a result was mined, for what is built on it."""

    def __init__(self, data, reader_options, source, request, items, min_length):
        self.output = request.output
        self.constraints = dict(request.constraints)
        self.selects = items.selects
        self.min_length = min_length
        self.engine = None
        self.reader_options = reader_options
        # The caller's data when it can be read again (a path, a list, a DataFrame), else what
        # was read from it.
        self._data = data if isinstance(data, (str, list, tuple)) or readers._is_frame(data) \
            or hasattr(data, "__fspath__") else None
        self._source = source if self._data is None else None

    def of(self, engine):
        self.engine = engine
        return self

    def mine_single_items(self):
        """The single items of the data and their supports (a Result)."""
        import _zelkor
        from zelkor.result import Result
        source = self._source or readers.read(self._data, **self.reader_options)
        run = _zelkor._run(self.engine, source.source, 1, max_length=1, min_length=1)
        return Result(run, source.labels, source.sequence_labels)


# ---- constraints on the events' numeric columns (DataFrame input)

AGGREGATES = ("min", "max", "sum", "average", "median", "span")


class AttributeConstraints:
    """where={column: {aggregate: (low, high)}}: an occurrence of a pattern matches each of its
    items to one event row, and a sequence supports the pattern when one occurrence keeps every
    aggregate of every column over its rows within the bounds (None: unbounded on that side).

    Pushed into the search, exactly: a lower bound on `min` and an upper bound on `max` hold of
    every row of an occurrence, so the rows outside them leave the data before mining. Pruned
    while occurrences are sought: an upper bound on `span`, and on `sum` for a column without
    negative values, fail as soon as the rows so far break them. Checked on whole occurrences:
    the rest (`average`, `median`, an upper bound on `min`, a lower one on `max`, `sum` and
    `span`). The candidates are the patterns of a run at the same threshold with sequences, as a
    sequence supporting a pattern under constraints supports it without them."""

    def __init__(self, where):
        if not isinstance(where, dict) or not where:
            raise TypeError("where must be a dict {column: {aggregate: (low, high)}}, not "
                            f"{type(where).__name__}")
        self.bounds = {}
        for column, aggregates in where.items():
            if not isinstance(aggregates, dict) or not aggregates:
                raise TypeError(f"where[{column!r}] must be a dict {{aggregate: (low, high)}}, "
                                f"not {type(aggregates).__name__}")
            for aggregate, bounds in aggregates.items():
                if aggregate not in AGGREGATES:
                    raise ValueError(f"where[{column!r}]: aggregate {aggregate!r} is not one of "
                                     f"{', '.join(AGGREGATES)}")
                if not isinstance(bounds, tuple) or len(bounds) != 2 or bounds == (None, None):
                    raise TypeError(f"where[{column!r}][{aggregate!r}] must be a pair (low, high)"
                                    f" with None for no bound, not {bounds!r}")
                self.bounds[(column, aggregate)] = bounds

    def mine(self, mine, data, minsup, options):
        """What mine(data, minsup, **options) finds with these constraints (a Result)."""
        import numpy as np
        import zelkor
        from zelkor import readers
        if not readers._is_frame(data):
            raise TypeError("where= applies to a DataFrame of events, whose columns it names")
        if minsup is None or options.get("top_k") is not None:
            raise TypeError("where= needs a minsup, and does not combine with top_k")
        zelkor._check_minsup(minsup)
        reader_options = {name: options.pop(name) for name in zelkor.READER_OPTIONS
                          if name in options}
        whole = readers.read(data, **reader_options)
        frame, bounds = self._numeric(data)
        n = whole.n_sequences
        theta = _zelkor._threshold(minsup, n)
        # Rows no occurrence may use: below a lower bound of min, above an upper one of max.
        usable = np.ones(len(frame), dtype=bool)
        for (column, aggregate), (low, high) in bounds.items():
            if aggregate == "min" and low is not None:
                usable &= frame[column].to_numpy() >= low
            if aggregate == "max" and high is not None:
                usable &= frame[column].to_numpy() <= high
        checked = {key: b for key, b in bounds.items()
                   if not (key[1] == "min" and b[1] is None or key[1] == "max" and b[0] is None)}
        wanted = options.pop("with_sequences", False)
        sequence = reader_options["sequence"]
        kept = frame[usable]
        # The sequences the kept rows form, by their number in the whole data.
        numbers = np.flatnonzero(np.isin(frame[sequence].drop_duplicates().to_numpy(),
                                         kept[sequence].drop_duplicates().to_numpy()))
        result = mine(kept, max(theta, 1), with_sequences=bool(checked) or wanted,
                      **reader_options, **options)
        if checked:
            occurrences = _Occurrences(kept, reader_options, options, checked)
            result, sequences = occurrences.select(result, max(theta, 1))
            supports = [len(s) for s in sequences]
        else:
            a = result._arrays
            supports = np.frombuffer(a.supports, dtype=np.uint64)
            sequences = _runs(a.sequences, a.sequence_ends) if wanted else None
        # Numbered as in the whole data, whose sequences the kept rows may not all reach.
        if wanted:
            sequences = [numbers[s].tolist() for s in sequences]
        result._sequence_labels = whole.sequence_labels
        result = _rebuilt(result, supports, sequences if wanted else None, n)
        if result._origin is not None:
            result._origin.selects = "where="
        return result

    def _numeric(self, frame):
        """The frame with each constrained column as numbers (timestamps and durations in
        nanoseconds), and the bounds in the same units."""
        import numpy as np
        import pandas as pd
        columns, bounds = {}, {}
        for (column, aggregate), pair in self.bounds.items():
            if column not in frame.columns:
                raise ValueError(f"where names {column!r}, not a column of the DataFrame; its "
                                 f"columns: {', '.join(map(repr, frame.columns))}")
            kind = frame[column].dtype
            if pd.api.types.is_datetime64_any_dtype(kind):
                columns[column] = frame[column].astype("datetime64[ns]").astype(np.int64)
                convert = (lambda b: pd.Timedelta(b).value) if aggregate == "span" else \
                    (lambda b: pd.Timestamp(b).value)
                if aggregate == "sum":
                    raise ValueError(f"where[{column!r}]: a sum of timestamps means nothing")
            elif pd.api.types.is_timedelta64_dtype(kind):
                columns[column] = frame[column].astype("timedelta64[ns]").astype(np.int64)
                convert = (lambda b: pd.Timedelta(b).value)
            elif pd.api.types.is_numeric_dtype(kind) and not pd.api.types.is_bool_dtype(kind):
                columns[column] = frame[column]
                convert = _number
            else:
                raise TypeError(f"where names column {column!r} of {kind}: it must hold numbers, "
                                "timestamps or durations")
            if columns[column].isna().any():
                raise ValueError(f"where names column {column!r}, which has a missing value")
            low, high = (None if b is None else convert(b) for b in pair)
            if low is not None and high is not None and low > high:
                raise ValueError(f"where[{column!r}][{aggregate!r}]: low {pair[0]!r} is above "
                                 f"high {pair[1]!r}")
            bounds[(column, aggregate)] = (low, high)
        return frame.assign(**columns), bounds


def _number(bound):
    if isinstance(bound, bool) or not isinstance(bound, numbers.Real):
        raise TypeError(f"a bound on a column of numbers must be a number, not "
                        f"{type(bound).__name__}")
    return bound


class _Occurrences:
    """Each sequence's itemsets as the reader forms them, each a dict item -> the rows' values of
    the constrained columns; and the search for one occurrence within the bounds."""

    def __init__(self, frame, reader_options, options, bounds):
        import numpy as np
        import pandas as pd
        from zelkor.options import Options
        sequence, item = reader_options["sequence"], reader_options["item"]
        order = reader_options.get("order")
        self.columns = sorted({column for column, _ in bounds})
        self.bounds = [(self.columns.index(c), a, low, high) for (c, a), (low, high)
                       in bounds.items()]
        # Pruned while growing: upper bounds of span, and of sum over values that only add.
        self.growing = [(k, a, high) for k, a, low, high in self.bounds if high is not None and (
            a == "span" or a == "sum" and (frame[self.columns[k]] >= 0).all())]
        seqs = pd.factorize(frame[sequence])[0]
        ranks = (pd.factorize(frame[order], sort=True)[0] if order is not None
                 else np.arange(len(frame)))
        rows = np.lexsort((ranks, seqs))
        values = frame[self.columns].to_numpy(dtype=float)
        items = frame[item].to_numpy()
        self.sequences = [[] for _ in range(seqs.max() + 1 if len(seqs) else 0)]
        last = (None, None)
        for r in rows.tolist():
            if (seqs[r], ranks[r]) != last:
                self.sequences[seqs[r]].append({})
                last = (seqs[r], ranks[r])
            self.sequences[seqs[r]][-1].setdefault(items[r], []).append(tuple(values[r]))
        gaps = {n: options[n] for n in ("min_gap", "max_gap", "max_span")
                if options.get(n) is not None}
        from zelkor import readers
        source = readers.read(frame, **reader_options)
        arguments = Options(1, **gaps).engine_arguments(source) if gaps else {}
        self.gaps = {n: arguments[n] for n in gaps}
        times = arguments.get("times")
        counts = np.array([len(s) for s in self.sequences])
        starts = np.concatenate(([0], np.cumsum(counts)[:-1]))
        self.times = [times[a:a + c].tolist() if times is not None else list(range(c))
                      for a, c in zip(starts.tolist(), counts.tolist())]

    def select(self, result, theta):
        """The result's patterns that `theta` sequences hold within the bounds, with those
        sequences."""
        import numpy as np
        a = result._arrays
        ends = np.frombuffer(a.sequence_ends, dtype=np.uint64).astype(np.int64)
        starts = np.concatenate(([0], ends[:-1]))
        numbers_ = np.frombuffer(a.sequences, dtype=np.uint32)
        keep, sequences = [], []
        for i, pattern in enumerate(result):
            holding = [n for n in numbers_[starts[i]:ends[i]].tolist()
                       if self.holds(n, pattern.itemsets)]
            keep.append(len(holding) >= theta)
            if keep[-1]:
                sequences.append(holding)
        return keep_only(result, np.array(keep, dtype=bool)), sequences

    def holds(self, n, pattern):
        """Whether sequence n has an occurrence of the pattern within the gaps and the bounds."""
        sets, times = self.sequences[n], self.times[n]
        min_gap, max_gap = self.gaps.get("min_gap"), self.gaps.get("max_gap")
        max_span = self.gaps.get("max_span")

        def place(j, after, first, chosen):
            """Matches pattern itemsets j.. to data itemsets after `after`."""
            if j == len(pattern):
                return self._within(chosen)
            for q in range(after + 1, len(sets)):
                if j and (min_gap is not None and times[q] - times[after] < min_gap
                          or max_gap is not None and times[q] - times[after] > max_gap):
                    continue
                if j and max_span is not None and times[q] - times[first] > max_span:
                    break
                if all(x in sets[q] for x in pattern[j]) and rows(j, 0, q, first if j else q,
                                                                  chosen):
                    return True
            return False

        def rows(j, k, q, first, chosen):
            """Picks a row for item k of pattern itemset j in data itemset q."""
            if k == len(pattern[j]):
                return place(j + 1, q, first, chosen)
            for row in sets[q][pattern[j][k]]:
                grown = chosen + [row]
                if self._growing_fails(grown):
                    continue
                if rows(j, k + 1, q, first, grown):
                    return True
            return False

        return place(0, -1, 0, [])

    def _growing_fails(self, chosen):
        for k, aggregate, high in self.growing:
            values = [row[k] for row in chosen]
            if (max(values) - min(values) if aggregate == "span" else sum(values)) > high:
                return True
        return False

    def _within(self, chosen):
        import statistics
        for k, aggregate, low, high in self.bounds:
            values = [row[k] for row in chosen]
            value = {"min": min, "max": max, "sum": sum, "average": statistics.fmean,
                     "median": statistics.median,
                     "span": lambda v: max(v) - min(v)}[aggregate](values)
            if low is not None and value < low or high is not None and value > high:
                return False
        return True


def _runs(flat, ends):
    """The runs of numbers (numpy arrays) of a flat array and its ends."""
    import numpy as np
    ends = np.frombuffer(ends, dtype=np.uint64).astype(np.int64)
    return np.split(np.frombuffer(flat, dtype=np.uint32).astype(np.int64), ends[:-1])
