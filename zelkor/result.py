"""The patterns of one run as flat arrays: every pattern's values back to back, each pattern's end
offset, its support, and with sequences two more (the supporting sequences' numbers back to back,
each pattern's end offset). A Result has one order, most frequent first (see Result), used by
indexing, iteration, to_pandas() and save(); the engine's report order is in_report_order().
Pattern objects are made on indexing or iteration, a DataFrame or a file in whole-array steps.
The modules only some of its methods use are imported there, so that `import zelkor` stays
quick."""
import contextlib
import gc
import html
import operator
from array import array
from typing import NamedTuple

import _zelkor

from zelkor import writers
from zelkor.writers import pattern_text

SAVE_FORMATS = writers.FORMATS
_BLOCK = 1 << 16        # patterns decoded at a time while iterating
_CHUNK = 1 << 17        # patterns handed to a writer at a time
_SHOWN = 5              # patterns a repr shows
_SHOWN_HTML = 10        # and a notebook's table


class Pattern(NamedTuple):
    """A frequent pattern: its itemsets (a tuple of tuples of items) and its support, the number
    of sequences holding it."""
    itemsets: tuple
    support: int


class _Arrays:
    """The flat arrays of some patterns, as memoryviews (values 'i', ends, supports and
    sequence_ends 'Q', sequences 'I'); sequences None without them."""

    def __init__(self, values, ends, supports, sequences=None, sequence_ends=None):
        self.values, self.ends, self.supports = (_view(a, f) for a, f in
                                                 ((values, "i"), (ends, "Q"), (supports, "Q")))
        self.sequences = None if sequences is None else _view(sequences, "I")
        self.sequence_ends = None if sequences is None else _view(sequence_ends, "Q")

    def __len__(self):
        return len(self.ends)

    def state(self):
        return tuple(None if a is None else a.tobytes() for a in
                     (self.values, self.ends, self.supports, self.sequences, self.sequence_ends))

    def take(self, indices):
        """The arrays of the patterns at indices (a list of ints), in that order."""
        np = writers._numpy()
        if np is None:
            parts = [_take_plain(self.values, self.ends, indices, "i")]
            if self.sequences is not None:
                parts.append(_take_plain(self.sequences, self.sequence_ends, indices, "I"))
            values, ends = parts[0]
            supports = array("Q", [self.supports[i] for i in indices])
            return _Arrays(values, ends, supports, *(parts[1] if len(parts) > 1 else ()))
        indices = np.asarray(indices, dtype=np.int64)
        values, ends = _take_numpy(np, self.values, self.ends, indices, np.int32)
        supports = np.frombuffer(self.supports, dtype=np.uint64)[indices]
        if self.sequences is None:
            return _Arrays(values, ends, supports)
        return _Arrays(values, ends, supports,
                       *_take_numpy(np, self.sequences, self.sequence_ends, indices, np.uint32))


def _view(data, format):
    view = memoryview(data)
    return view if view.format == format else view.cast("B").cast(format)


def _take_numpy(np, flat, ends, indices, dtype):
    ends = np.frombuffer(ends, dtype=np.uint64).astype(np.int64)
    lengths = np.diff(ends, prepend=0)[indices]
    new_ends = np.cumsum(lengths)
    source = np.repeat((ends - np.diff(ends, prepend=0))[indices] - (new_ends - lengths), lengths)
    source += np.arange(len(source), dtype=np.int64)
    return np.frombuffer(flat, dtype=dtype)[source], new_ends.astype(np.uint64)


def _take_plain(flat, ends, indices, format):
    out, new_ends = array(format), array("Q")
    for i in indices:
        out.extend(flat[ends[i - 1] if i else 0:ends[i]])
        new_ends.append(len(out))
    return out, new_ends


class Result:
    """What `zelkor.mine` found: a sequence of Pattern(itemsets, support), most frequent first;
    patterns of equal support in the order of their items as the input numbers them (a sequence
    file's item numbers; for lists and DataFrames, items sorted, see readers.label_order),
    compared item by item, an itemset's first item before a continuing one, a pattern before its
    extensions. Indexing, iteration, to_pandas() (whose pattern_id is the index here) and save()
    all follow this order; in_report_order() is the same patterns in the order the engine
    reported them.

    len(r), r[i], r[a:b] (a Result), iteration, `pattern in r`, r.index(pattern);
    r.to_pandas(), r.to_arrow(), r.to_polars(); r.save(path); r.sequences_of(i or pattern) when
    mined with_sequences; pickling. zelkor.load(path) reads a saved file back.
    Attributes: n_sequences, threshold (the absolute support a pattern reached), engine,
    complete (False when a limit or Ctrl-C ended the run), stopped (None, "time_limit",
    "max_patterns", "memory_budget" or "interrupted"), seconds (wall time of the run). A Result read from a file
    that does not keep a fact has None for it.
    """

    def __init__(self, run, labels, sequence_labels=None):
        raw = _Arrays(run["values"], run["ends"], run["supports"], run.get("sequences"),
                      run.get("sequence_ends"))
        self._setup(raw, None, labels, sequence_labels, {
            "n_sequences": run["N"], "threshold": run["threshold"], "engine": run["engine"],
            "complete": run["complete"], "stopped": run["stopped"], "seconds": run["seconds"]})
        self._raw = raw             # in report order, sorted on first use

    @classmethod
    def _of(cls, arrays, rank, labels, sequence_labels, facts):
        """A Result of arrays already in its order; rank: each pattern's place in the report
        order (None: the arrays are in it)."""
        result = cls.__new__(cls)
        result._setup(arrays, rank, labels, sequence_labels, facts)
        return result

    def _setup(self, arrays, rank, labels, sequence_labels, facts):
        self._own = arrays
        self._rank = rank
        self._raw = None
        self._labels = labels
        self._sequence_labels = sequence_labels
        for name in writers.FACTS:
            setattr(self, name, facts.get(name))

    def _facts(self):
        return {name: getattr(self, name) for name in writers.FACTS}

    @property
    def _arrays(self):
        """The arrays in this Result's order (sorting the engine's report on first use)."""
        if self._raw is not None:
            raw = self._raw
            values, ends, supports, _, order = _zelkor._sort_patterns(raw.values, raw.ends,
                                                                      raw.supports)
            order = memoryview(order)
            sequences = ()
            if raw.sequences is not None:
                taken = raw.take(order.tolist() if writers._numpy() is None else order)
                sequences = (taken.sequences, taken.sequence_ends)
            self._own, self._rank, self._raw = _Arrays(values, ends, supports, *sequences), \
                order, None
        return self._own

    # The arrays under their old names, in this Result's order, for the tools that read them.
    _values = property(lambda self: self._arrays.values)
    _ends = property(lambda self: self._arrays.ends)
    _supports = property(lambda self: self._arrays.supports)
    _sequences = property(lambda self: self._arrays.sequences)
    _sequence_ends = property(lambda self: self._arrays.sequence_ends)

    def __len__(self):
        return len(self._raw if self._raw is not None else self._own)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return self._take(range(*index.indices(len(self))))
        return self._patterns(self._position(index), 1)[0]

    def _position(self, index):
        i = operator.index(index)
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError(f"pattern index {index} out of range ({len(self)} patterns)")
        return i

    def _take(self, indices):
        indices = list(indices)
        arrays = self._arrays
        rank = indices if self._rank is None else [self._rank[i] for i in indices]
        if all(a < b for a, b in zip(rank, rank[1:])):
            rank = None     # in the report's order among themselves
        return Result._of(arrays.take(indices), None if rank is None else array("Q", rank),
                          self._labels, self._sequence_labels, self._facts())

    def __eq__(self, other):
        """The same patterns with the same supports in the same order (the run's facts aside);
        a list or tuple of Patterns compares too."""
        if isinstance(other, (Result, list, tuple)):
            return len(self) == len(other) and list(self) == list(other)
        return NotImplemented

    __hash__ = None

    def in_report_order(self):
        """The same patterns in the order the engine reported them (a Result)."""
        arrays = self._arrays
        if self._rank is None:
            return self
        order = sorted(range(len(self)), key=self._rank.__getitem__)
        return Result._of(arrays.take(order), None, self._labels, self._sequence_labels,
                          self._facts())

    def __iter__(self):
        for lo in range(0, len(self), _BLOCK):
            yield from self._patterns(lo, min(_BLOCK, len(self) - lo))

    def _patterns(self, lo, count):
        a = self._arrays
        first = a.ends[lo - 1] if lo else 0
        ends = array("Q", [end - first for end in a.ends[lo:lo + count]])
        itemsets = _zelkor._decode(a.values[first:a.ends[lo + count - 1]], ends, self._labels)
        return [Pattern(p, s) for p, s in zip(itemsets, a.supports[lo:lo + count])]

    # ---- finding a pattern by value

    def index(self, pattern):
        """The index of a pattern (a Pattern, or its itemsets: a sequence of itemsets, each a
        sequence of items); ValueError when it is not here."""
        found = self._find(pattern)
        if found is None:
            raise ValueError(f"{_shown(pattern)} is not among these patterns")
        return found

    def __contains__(self, pattern):
        try:
            return self._find(pattern) is not None
        except TypeError:
            return False

    def _find(self, pattern):
        itemsets = pattern.itemsets if isinstance(pattern, Pattern) else pattern
        if isinstance(itemsets, (str, bytes)) or not hasattr(itemsets, "__iter__"):
            raise TypeError(f"a pattern is a Pattern or a sequence of itemsets, not "
                            f"{type(pattern).__name__}")
        wanted = []
        for itemset in itemsets:
            if isinstance(itemset, (str, bytes)) or not hasattr(itemset, "__iter__"):
                raise TypeError(f"an itemset is a sequence of items, not "
                                f"{type(itemset).__name__}: give (('a',), ('b', 'c'))")
            for k, item in enumerate(itemset):
                number = self._number(item)
                if number is None:
                    return None
                wanted.append(-number if k == 0 else number)
        if not wanted:
            return None
        a = self._arrays
        np = writers._numpy()
        if np is None:
            for i in range(len(a)):
                start = a.ends[i - 1] if i else 0
                if a.ends[i] - start == len(wanted) and a.values[start:a.ends[i]].tolist() == wanted:
                    return i
            return None
        ends = np.frombuffer(a.ends, dtype=np.uint64).astype(np.int64)
        starts = ends - np.diff(ends, prepend=0)
        candidates = np.flatnonzero(ends - starts == len(wanted))
        values = np.frombuffer(a.values, dtype=np.int32)
        for k, v in enumerate(wanted):
            candidates = candidates[values[starts[candidates] + k] == v]
        return int(candidates[0]) if len(candidates) else None

    def _number(self, item):
        """An item's number in the arrays, or None (1, 1.0 and True are different items)."""
        if self._labels is None:
            return item if type(item) is int and 0 < item < 1 << 31 else None
        if getattr(self, "_numbers_of", None) is None:
            self._numbers_of = {_key(label): k for k, label in enumerate(self._labels) if k}
        try:
            return self._numbers_of.get(_key(item))
        except TypeError:       # not hashable: not an item here
            return None

    def sequences_of(self, pattern):
        """The sequences supporting a pattern (its index here, a Pattern or its itemsets), in
        their order: numbers from 0 in the order of the input, or for a DataFrame its sequence
        column's values."""
        a = self._arrays
        if a.sequences is None:
            raise ValueError("the patterns carry no sequences: mine with with_sequences=True")
        if isinstance(pattern, int) or hasattr(pattern, "__index__"):
            i = self._position(pattern)
        else:
            i = self.index(pattern)
        numbers = a.sequences[a.sequence_ends[i - 1] if i else 0:a.sequence_ends[i]].tolist()
        if self._sequence_labels is None:
            return numbers
        labels = self._sequence_labels
        return labels.take(numbers).tolist() if hasattr(labels, "take") else [
            labels[k] for k in numbers]

    # ---- tables and files

    def _chunks(self, size=_CHUNK):
        """The arrays in chunks of size patterns, each chunk's ends counted from its start."""
        a = self._arrays
        np = writers._numpy()
        for lo in range(0, len(a), size):
            hi = min(lo + size, len(a))
            first = a.ends[lo - 1] if lo else 0
            if np is not None:
                ends = np.frombuffer(a.ends[lo:hi], dtype=np.uint64) - np.uint64(first)
            else:
                ends = array("Q", [e - first for e in a.ends[lo:hi]])
            chunk = [a.values[first:a.ends[hi - 1]], ends, a.supports[lo:hi]]
            if a.sequences is not None:
                s_first = a.sequence_ends[lo - 1] if lo else 0
                chunk.append(a.sequences[s_first:a.sequence_ends[hi - 1]])
                chunk.append(np.frombuffer(a.sequence_ends[lo:hi], dtype=np.uint64)
                             - np.uint64(s_first) if np is not None else
                             array("Q", [e - s_first for e in a.sequence_ends[lo:hi]]))
            yield chunk

    def _texts(self):
        """Every pattern's text form (a list of str), for display: labels that a file would
        refuse shown by their str()."""
        return writers.pattern_texts(self._chunks(), self._labels)

    def to_pandas(self, explode=False):
        """A DataFrame of the patterns in this Result's order, columns: pattern_id (the index
        in this Result, which sequences_of takes), pattern_text (`a > (b c) > d`, labels quoted
        where needed; pandas' string dtype), support, relative_support (support over
        n_sequences), length (items) and pattern (a tuple of itemsets). Needs pandas.

        explode=True (for a result mined with_sequences): one row per pattern and supporting
        sequence, with a column `sequence` (the sequence's number, or for a DataFrame its
        sequence column's value) to join the patterns back to the sequences' rows."""
        np, pd = _pandas()
        a = self._arrays
        if explode and a.sequences is None:
            raise ValueError("explode=True needs the patterns' sequences: mine with "
                             "with_sequences=True")
        n = len(a)
        ends = np.frombuffer(a.ends, dtype=np.uint64).astype(np.int64)
        supports = np.frombuffer(a.supports, dtype=np.uint64).astype(np.int64)
        # The texts before the tuples: the collector would walk the tuples at every pass.
        texts = self._text_array(pd)
        # An object array of tuples: numpy would make equal-length tuples a 2-d array. Made
        # with the collector paused: it would walk every tuple made so far at each of its passes.
        patterns = np.empty(n, dtype=object)
        with _collector_paused():
            patterns[:] = _zelkor._decode(a.values, a.ends, self._labels)
        columns = {"pattern_id": np.arange(n, dtype=np.int64), "pattern_text": texts,
                   "support": supports,
                   "relative_support": supports / self.n_sequences if self.n_sequences
                   else np.full(n, np.nan),
                   "length": np.diff(ends, prepend=0), "pattern": patterns}
        if not explode:
            return pd.DataFrame(columns, copy=False)
        counts = np.diff(np.frombuffer(a.sequence_ends, dtype=np.uint64).astype(np.int64),
                         prepend=0)
        rows = np.repeat(np.arange(n), counts)
        numbers = np.frombuffer(a.sequences, dtype=np.uint32)
        sequence = (numbers.astype(np.int64) if self._sequence_labels is None
                    else _sequence_values(self._sequence_labels, numbers))
        columns = {name: column[rows] for name, column in columns.items()}
        columns["sequence"] = sequence
        return pd.DataFrame(columns, copy=False)

    def _text_array(self, pd):
        """The pattern_text column: pandas' string dtype, held by pyarrow where it is installed
        (made without a str object per pattern)."""
        try:
            import pyarrow  # noqa: F401
        except ImportError:
            return pd.array(self._texts(), dtype=pd.StringDtype())
        return pd.arrays.ArrowStringArray(self._arrow_texts())

    def _arrow_texts(self):
        """Every pattern's text form as a pyarrow string array, written by the engine module
        from the flat arrays into one buffer (labels shown as in _texts)."""
        import pyarrow as pa
        np, _ = _pandas()
        a = self._arrays
        item_texts = None
        if self._labels is not None:
            # Only the labels the patterns hold are rendered: a table may have many more.
            item_texts = [""] * len(self._labels)
            held = np.bincount(np.abs(np.frombuffer(a.values, dtype=np.int32)),
                               minlength=len(self._labels))
            for k in np.flatnonzero(held[:len(self._labels)]).tolist():
                item_texts[k] = writers.item_text(self._labels[k], strict=False)
        data, ends = _zelkor._pattern_texts(a.values, a.ends, item_texts)
        ends = np.frombuffer(ends, dtype=np.int64)
        small = not len(ends) or ends[-1] < 1 << 31
        offsets = np.concatenate(([0], ends)).astype(np.int32 if small else np.int64)
        return pa.Array.from_buffers(pa.string() if small else pa.large_string(), len(ends),
                                     [None, pa.py_buffer(offsets), pa.py_buffer(data)])

    def to_arrow(self):
        """A pyarrow Table of the columns of to_pandas(), pattern as a list of itemsets, each a
        list of items (items of mixed types as their text form). Needs pyarrow."""
        pa = _arrow()
        np, _ = _pandas()
        a = self._arrays
        values = np.frombuffer(a.values, dtype=np.int32)
        ends = np.frombuffer(a.ends, dtype=np.uint64).astype(np.int64)
        opens = np.flatnonzero(values < 0)
        items = np.abs(values.astype(np.int64))
        if self._labels is None:
            leaves = pa.array(items)
        else:
            try:
                leaves = pa.array(self._labels[1:]).take(pa.array(items - 1))
            except (pa.ArrowInvalid, pa.ArrowTypeError):
                texts = [writers.item_text(x, strict=False) for x in self._labels[1:]]
                leaves = pa.array(texts, pa.string()).take(pa.array(items - 1))
        itemsets = pa.ListArray.from_arrays(pa.array(np.append(opens, len(values)).astype(
            np.int32)), leaves)
        set_ends = np.searchsorted(opens, ends)            # itemsets before each pattern's end
        pattern = pa.ListArray.from_arrays(pa.array(np.append(0, set_ends).astype(np.int32)),
                                           itemsets)
        supports = np.frombuffer(a.supports, dtype=np.uint64).astype(np.int64)
        return pa.table({"pattern_id": pa.array(np.arange(len(a), dtype=np.int64)),
                         "pattern_text": self._arrow_texts(),
                         "support": pa.array(supports),
                         "relative_support": pa.array(supports / self.n_sequences
                                                      if self.n_sequences else supports * np.nan),
                         "length": pa.array(np.diff(ends, prepend=0)), "pattern": pattern})

    def to_polars(self):
        """A polars DataFrame of the columns of to_arrow(). Needs polars and pyarrow."""
        try:
            import polars
        except ImportError as error:
            raise ImportError(f"to_polars() needs polars: pip install 'zelkor[polars]' "
                              f"({error})") from None
        return polars.from_arrow(self.to_arrow())

    def save(self, path, format=None):
        """Writes the patterns, in this Result's order, to a path or a writable file, in the
        format the file name's extension names (.csv, .tsv, .json, .jsonl, .spmf or .txt,
        .parquet) unless format= is given (a file object without a name: csv):
        csv or tsv: a header, then pattern_text, support, relative_support, length (and
            sequences, separated by spaces); fields quoted as the csv module does;
        json: {"patterns": [{"pattern": [[items], ...], "support": n, "relative_support": f},
            ...], and the run's facts}; jsonl: one such pattern a line;
        spmf: `1 -1 2 3 -1 #SUP: n` (and ` #SID: ...`), the items themselves where they are
            positive ints, else numbers with `@ITEM=number=label` lines;
        parquet: the csv columns, the run's facts in the file's metadata (needs pyarrow).
        zelkor.load(path) reads each back exactly; labels a format cannot hold (str, int, float
        and bool can be held; one-line text in SPMF) are refused with a ValueError before the
        file is touched."""
        format = writers.format_of(path, format)
        a = self._arrays
        writer = writers.PatternWriter(path, format, self._labels, self.n_sequences,
                                       with_sequences=a.sequences is not None,
                                       sequence_labels=_listed(self._sequence_labels),
                                       used=self._items_used())
        with writer:
            for chunk in self._chunks():
                writer.write(*chunk)
            writer.facts = self._facts()

    def _items_used(self):
        """The item numbers the patterns hold, in order."""
        np = writers._numpy()
        values = self._arrays.values
        if np is None:
            return sorted(set(map(abs, values)))
        return writers._distinct(np, np.abs(np.frombuffer(values, dtype=np.int32))).tolist()

    # ---- pickling and display

    def __reduce__(self):
        return _restore, (self._arrays.state(), None if self._rank is None else
                          bytes(memoryview(self._rank).cast("B")),
                          self._labels, self._sequence_labels, self._facts())

    def _head(self):
        state = "" if self.complete in (True, None) else f", incomplete: {self.stopped}"
        threshold = "" if self.threshold is None else f" at support >= {self.threshold:,}"
        sequences = "" if self.n_sequences is None else f" in {self.n_sequences:,} sequences"
        seconds = "" if self.seconds is None else f", {self.seconds:.2f} s"
        engine = "" if self.engine is None else f", {self.engine}"
        return (f"{len(self):,} patterns{sequences}{threshold}{engine}{seconds}{state}")

    def rules(self, min_confidence, min_lift=None):
        """The sequential rules X => Y of these patterns reaching min_confidence (and min_lift):
        see zelkor.rules."""
        from zelkor import rules
        return rules.rules(self, min_confidence, min_lift)

    def to_features(self, data=None, **reader_options):
        """A scipy.sparse CSR matrix, one row per sequence of `data` (this result's own when
        mined with_sequences and data is None) and one column per pattern: see zelkor.features."""
        from zelkor import features
        return features.to_features(self, data, **reader_options)

    def plot(self, top=20, ax=None):
        """The `top` most frequent patterns as a bar chart of support (needs matplotlib)."""
        from zelkor import plot
        return plot.patterns(self, top, ax)

    def __repr__(self):
        top = self[:_SHOWN]
        lines = [f"<zelkor.Result: {self._head()}>"]
        width = max((len(f"{p.support:,}") for p in top), default=0)
        lines += [f"  {p.support:>{width},}  {text}" for p, text in zip(top, top._texts())]
        if len(self) > len(top):
            lines.append(f"  ... {len(self) - len(top):,} more")
        return "\n".join(lines)

    def _repr_html_(self):
        top = self[:_SHOWN_HTML]
        share = (lambda s: f"{s / self.n_sequences:.1%}") if self.n_sequences else (lambda s: "")
        rows = "".join(f"<tr><td>{i}</td><td>{p.support:,}</td><td>{share(p.support)}</td>"
                       f"<td style='text-align:left'>{html.escape(text)}</td></tr>"
                       for i, (p, text) in enumerate(zip(top, top._texts())))
        more = (f"<tr><td colspan='4'>... {len(self) - len(top):,} more</td></tr>"
                if len(self) > len(top) else "")
        return (f"<div><b>zelkor.Result</b>: {html.escape(self._head())}"
                f"<table><thead><tr><th>pattern_id</th><th>support</th><th>relative</th>"
                f"<th style='text-align:left'>pattern</th></tr></thead>"
                f"<tbody>{rows}{more}</tbody></table></div>")


def _restore(state, rank, labels, sequence_labels, facts):
    values, ends, supports, sequences, sequence_ends = state
    arrays = _Arrays(values, ends, supports, *(() if sequences is None else
                                               (sequences, sequence_ends)))
    return Result._of(arrays, None if rank is None else _view(rank, "Q"), labels,
                      sequence_labels, facts)


def _sequence_values(labels, numbers):
    """The sequence labels of numbers (an array): a DataFrame's sequence column values (an
    Index, whose dtype they keep), or those a file held (a list)."""
    if hasattr(labels, "take"):
        return labels.take(numbers).to_numpy()
    np = writers._numpy()
    column = np.empty(len(labels), dtype=object)
    column[:] = labels
    return column[np.asarray(numbers, dtype=np.int64)]


def _key(item):
    """An item as a dictionary key that tells 1, 1.0 and True apart."""
    return type(item), item


def _shown(pattern):
    return repr(pattern)[:80]


def _listed(labels):
    return None if labels is None else (labels.tolist() if hasattr(labels, "tolist")
                                        else list(labels))


@contextlib.contextmanager
def _collector_paused():
    """The cyclic garbage collector held off for a block that makes many objects and no cycles,
    then given back as it was."""
    was_on = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if was_on:
            gc.enable()


def _pandas():
    try:
        import numpy
        import pandas
    except ImportError as error:
        raise ImportError(f"to_pandas() needs pandas and numpy: pip install 'zelkor[pandas]' "
                          f"({error})") from None
    return numpy, pandas


def _arrow():
    try:
        import pyarrow
    except ImportError as error:
        raise ImportError(f"to_arrow() needs pyarrow: pip install 'zelkor[arrow]' "
                          f"({error})") from None
    return pyarrow
