"""Constraints on the items of a pattern, and the record of how a result was mined that the
answers built on it (rules, features) read.

Item constraints select patterns; their supports stay the ordinary ones:
- excludes: the pattern holds none of these items. Pruned: the items leave the data before the
  search, which is exact (a pattern without them is in a sequence exactly when it is in the
  sequence without them), so no projection ever holds them.
- starts_with (one of these items is in the first itemset), ends_with (in the last itemset),
  contains (every one of these items is in the pattern): checked on the found patterns, over the
  flat arrays at once.
"""
import numbers

from zelkor import readers

ITEM_CONSTRAINTS = ("starts_with", "ends_with", "contains", "excludes")


class ItemConstraints:
    """The item constraints of one call, each a set of labels (one label alone is a set of one)."""

    def __init__(self, starts_with=None, ends_with=None, contains=None, excludes=None):
        given = {"starts_with": starts_with, "ends_with": ends_with, "contains": contains,
                 "excludes": excludes}
        self.labels = {name: _labels(name, value) for name, value in given.items()
                       if value is not None}

    @classmethod
    def pop_from(cls, options):
        return cls(**{name: options.pop(name) for name in ITEM_CONSTRAINTS if name in options})

    def __bool__(self):
        return bool(self.labels)

    @property
    def selects(self):
        """The first constraint given that leaves out patterns whose own parts are frequent, or
        None: excludes alone leaves every part of a reported pattern in the result."""
        return next((f"{name}=" for name in self.labels if name != "excludes"), None)

    def prune(self, source, format=None):
        """The input without the excluded items. An itemset left empty goes, and gaps are still
        measured as before: in the order column's units, or in the itemset places of the whole
        data, which the itemsets then carry as their times."""
        import numpy as np
        if "excludes" not in self.labels:
            return source
        gone = _codes(source.labels, self.labels["excludes"])
        if not gone:
            return source
        if isinstance(source.source, list):
            sequences = source.source
        else:
            sequences = readers.file_sequences(source.source, format)[1]
        pruned, kept, places = [], [], []
        for seq in sequences:
            pruned.append(_without(seq, gone, kept, places))
        kind, times = source.times or ("number", np.array(places))
        return source._replace(source=pruned, times=(kind, times[np.array(kept, dtype=bool)]))

    def select(self, result):
        """The result's patterns that meet starts_with, ends_with and contains."""
        import numpy as np
        wanted = {n: v for n, v in self.labels.items() if n != "excludes"}
        if not wanted or not len(result):
            return result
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
        return keep_only(result, keep)


def keep_only(result, keep):
    """A result of the patterns where `keep` is True, their sequences with them."""
    import numpy as np
    from zelkor.result import Result
    run = {"N": result.n_sequences, "threshold": result.threshold, "engine": result.engine,
           "complete": result.complete, "stopped": result.stopped, "seconds": result.seconds}
    values, ends = _pick(np.frombuffer(result._values, dtype=np.int32), result._ends, keep)
    run.update(values=_flat("i", values), ends=_flat("Q", ends),
               supports=_flat("Q", np.frombuffer(result._supports, dtype=np.uint64)[keep]))
    if result._sequences is not None:
        sequences, sequence_ends = _pick(np.frombuffer(result._sequences, dtype=np.uint32),
                                         result._sequence_ends, keep)
        run.update(sequences=_flat("I", sequences), sequence_ends=_flat("Q", sequence_ends))
    kept = Result(run, result._labels, result._sequence_labels)
    kept._origin = getattr(result, "_origin", None)
    return kept


def _flat(code, values):
    """A numpy array as the array.array the engines return."""
    from array import array
    out = array(code)
    out.frombytes(values.astype({"i": "<i4", "I": "<u4", "Q": "<u8"}[code]).tobytes())
    return out


def _pick(flat, ends, keep):
    """The runs of `flat` (ending at `ends`) where keep is True, and their new ends."""
    import numpy as np
    ends = np.frombuffer(ends, dtype=np.uint64).astype(np.int64)
    starts = np.concatenate(([0], ends[:-1]))
    lengths = (ends - starts)[keep]
    at = np.repeat(starts[keep] - np.concatenate(([0], np.cumsum(lengths)[:-1])), lengths)
    return flat[at + np.arange(int(lengths.sum()))], np.cumsum(lengths).astype(np.uint64)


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


def _without(seq, gone, kept, places):
    """A signed sequence without the items `gone`; an itemset's first kept item opens it.
    Appends to `kept` whether each itemset keeps an item, to `places` its place."""
    out = []
    opening = False
    for v in seq:
        if v < 0:
            opening = True
            kept.append(False)
            places.append(len(kept) - 1)
        if abs(v) in gone:
            continue
        out.append(-abs(v) if opening else v)
        opening = False
        kept[-1] = True
    return out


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
