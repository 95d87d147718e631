"""The patterns of one run, kept as the engine returned them: three flat arrays (every pattern's
values back to back, each pattern's end offset, its support). Pattern objects are made on
indexing or iteration, a DataFrame or a file in one pass over the arrays."""
import csv
import heapq
import json
import operator
import os
from array import array
from typing import NamedTuple

import _zelkor

SAVE_FORMATS = ("csv", "tsv", "json", "spmf")
_BLOCK = 1 << 16        # patterns decoded at a time while iterating
_SHOWN = 5              # patterns a repr shows


class Pattern(NamedTuple):
    """A frequent pattern: its itemsets (a tuple of tuples of items) and its support, the number
    of sequences holding it."""
    itemsets: tuple
    support: int


def pattern_text(itemsets):
    """`a > (b c) > d`: itemsets in order, one of several items in parentheses."""
    return " > ".join(str(s[0]) if len(s) == 1 else "(" + " ".join(map(str, s)) + ")"
                    for s in itemsets)


class Result:
    """What `zelkor.mine` found, in the engine's report order.

    len(r), r[i], iteration: Pattern(itemsets, support); r.to_pandas(); r.save(path, format).
    Attributes: n_sequences, threshold (the absolute support a pattern reached), engine,
    complete (False when a limit or Ctrl-C ended the run), stopped (None, "time_limit",
    "max_patterns" or "interrupted"), seconds (wall time of the run).
    """

    def __init__(self, run, labels):
        self._values = memoryview(run["values"])
        self._ends = memoryview(run["ends"])
        self._supports = memoryview(run["supports"])
        self._labels = labels
        self.n_sequences = run["N"]
        self.threshold = run["threshold"]
        self.engine = run["engine"]
        self.complete = run["complete"]
        self.stopped = run["stopped"]
        self.seconds = run["seconds"]

    def __len__(self):
        return len(self._ends)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        i = operator.index(index)
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError(f"pattern index {index} out of range ({len(self)} patterns)")
        return self._patterns(i, i + 1)[0]

    def __iter__(self):
        for lo in range(0, len(self), _BLOCK):
            yield from self._patterns(lo, min(lo + _BLOCK, len(self)))

    def _start(self, i):
        return self._ends[i - 1] if i else 0

    def _patterns(self, lo, hi):
        first = self._start(lo)
        ends = array("Q", [end - first for end in self._ends[lo:hi]])
        itemsets = _zelkor._decode(self._values[first:self._ends[hi - 1]], ends, self._labels)
        return [Pattern(p, s) for p, s in zip(itemsets, self._supports[lo:hi])]

    def _sort_key(self, i):
        """Support, highest first, then the pattern's engine numbers (an itemset's opening value
        before a continuing one of the same item), a pattern before its extensions."""
        return (-self._supports[i],
                [2 * abs(v) - (v < 0) for v in self._values[self._start(i):self._ends[i]]])

    def _sorted(self, np=None):
        """(itemsets, supports, lengths) of every pattern by support, highest first, then
        pattern: numpy's whole-array steps when given or installed, else plain Python."""
        np = np or _numpy()
        values, ends, supports, lengths = (self._in_order_numpy(np) if np is not None
                                           else self._in_order_python())
        return _zelkor._decode(values, ends, self._labels), supports, lengths

    def _in_order_python(self):
        order = sorted(range(len(self)), key=self._sort_key)
        values, ends = array("i"), array("Q")
        for i in order:
            values.extend(self._values[self._start(i):self._ends[i]])
            ends.append(len(values))
        lengths = [self._ends[i] - self._start(i) for i in order]
        return values, ends, [self._supports[i] for i in order], lengths

    def _in_order_numpy(self, np):
        values = np.frombuffer(self._values, dtype=np.int32)
        ends = np.frombuffer(self._ends, dtype=np.uint64).astype(np.int64)
        supports = np.frombuffer(self._supports, dtype=np.uint64)
        lengths = np.diff(ends, prepend=0)
        # One row per pattern: its values, then 0, which is no value.
        rows = np.zeros((len(ends), int(lengths.max(initial=0))), dtype=np.int32)
        rows[np.arange(rows.shape[1]) < lengths[:, None]] = values
        order = np.lexsort(_pattern_keys(np, rows)[::-1] + [~supports])
        rows, lengths = rows[order], lengths[order]
        return (_buffer(rows[rows != 0], "i"), _buffer(np.cumsum(lengths, dtype=np.uint64), "Q"),
                supports[order].astype(np.int64), lengths)

    def _top(self, k):
        """The first k patterns in sorted order, found without sorting them all."""
        if not len(self):
            return []
        cut = heapq.nlargest(k, self._supports)[-1]
        candidates = [i for i, s in enumerate(self._supports) if s >= cut]
        return [self[i] for i in sorted(candidates, key=self._sort_key)[:k]]

    def to_pandas(self):
        """A DataFrame with columns pattern (tuple of itemsets), support and length (items),
        sorted by support, highest first, then pattern. Needs pandas."""
        np, pd = _pandas()
        itemsets, supports, lengths = self._sorted(np)
        # An object array of tuples: numpy would make equal-length tuples a 2-d array.
        column = np.fromiter(itemsets, dtype=object, count=len(itemsets))
        return pd.DataFrame({"pattern": column, "support": supports, "length": lengths},
                            copy=False)

    def save(self, path, format="csv"):
        """Writes the patterns, sorted as in to_pandas(), to a path or a writable text file:
        csv or tsv (pattern, support, length with a header; a pattern is written `a > (b c) > d`),
        json (a list of {"pattern": [[items], ...], "support": n}) or spmf (`1 -1 2 3 -1 #SUP: n`,
        for items that are positive ints)."""
        if format not in SAVE_FORMATS:
            raise ValueError(f"format must be one of {', '.join(map(repr, SAVE_FORMATS))}, "
                             f"not {format!r}")
        if not isinstance(path, (str, os.PathLike)) and not hasattr(path, "write"):
            raise TypeError(f"path must be a str, an os.PathLike or a writable text file, "
                            f"not {type(path).__name__}")
        if format == "spmf":
            self._check_spmf_items()
        rows = zip(*self._sorted())
        if hasattr(path, "write"):
            _WRITERS[format](path, rows)
            return
        with open(path, "w", encoding="utf-8", newline="") as out:
            _WRITERS[format](out, rows)

    def _check_spmf_items(self):
        for label in self._labels or ():
            if label is not None and (type(label) is not int or label < 1):
                raise ValueError(f"format='spmf' writes items as positive ints; these patterns "
                                 f"hold {label!r} ({type(label).__name__})")

    def __repr__(self):
        state = "" if self.complete else f", incomplete: {self.stopped}"
        lines = [f"<zelkor.Result: {len(self):,} patterns in {self.n_sequences:,} sequences at "
                 f"support >= {self.threshold:,}, {self.engine}, {self.seconds:.2f} s{state}>"]
        top = self._top(_SHOWN)
        width = max((len(f"{p.support:,}") for p in top), default=0)
        lines += [f"  {p.support:>{width},}  {pattern_text(p.itemsets)}" for p in top]
        if len(self) > len(top):
            lines.append(f"  ... {len(self) - len(top):,} more")
        return "\n".join(lines)


def _pattern_keys(np, rows):
    """Unsigned keys that order patterns (rows of values padded with 0) as lists of their
    values' sort codes, 2|v| and one less for an itemset's opening value, so that padding comes
    first and a pattern before its extensions: as many codes per 64-bit key as fit, most
    significant first."""
    if not rows.size:
        return []
    # Whole columns at a time, each contiguous. The code is the zigzag of v: 2v, or ~2v
    # (-2v - 1) for a negative v, in 32 unsigned bits.
    columns = rows.T.copy()
    codes = columns.view(np.uint32) << np.uint32(1)
    codes ^= (columns >> 31).view(np.uint32)
    bits = int(codes.max()).bit_length()
    per_key = 64 // bits
    keys = []
    for first in range(0, len(codes), per_key):
        key = np.zeros(rows.shape[0], dtype=np.uint64)
        for column in codes[first:first + per_key]:
            key <<= np.uint64(bits)
            key |= column
        keys.append(key)
    return keys


def _buffer(array_, format):
    """A contiguous numpy array as a buffer of the struct format the engine module expects."""
    return memoryview(array_).cast("B").cast(format)


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


def _pandas():
    try:
        import numpy
        import pandas
    except ImportError as error:
        raise ImportError(f"to_pandas() needs pandas and numpy: pip install zelkor[pandas] "
                          f"({error})") from None
    return numpy, pandas


def _write_table(delimiter):
    def write(out, rows):
        writer = csv.writer(out, delimiter=delimiter, lineterminator="\n")
        writer.writerow(("pattern", "support", "length"))
        writer.writerows((pattern_text(p), s, n) for p, s, n in rows)
    return write


def _write_json(out, rows):
    out.write("[")
    for k, (itemsets, support, _) in enumerate(rows):
        out.write(("," if k else "") + "\n" + json.dumps(
            {"pattern": itemsets, "support": int(support)}, default=str))
    out.write("\n]\n")


def _write_spmf(out, rows):
    for itemsets, support, _ in rows:
        out.write(" ".join(" ".join(map(str, s)) + " -1" for s in itemsets) + f" #SUP: {support}\n")


_WRITERS = {"csv": _write_table(","), "tsv": _write_table("\t"), "json": _write_json,
            "spmf": _write_spmf}
