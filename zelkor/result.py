"""The patterns of one run, kept as the engine returned them: three flat arrays (every pattern's
values back to back, each pattern's end offset, its support), and with sequences two more (the
supporting sequences' numbers back to back, each pattern's end offset). Pattern objects are made
on indexing or iteration, a DataFrame or a file in one pass over the arrays. The modules only
some of its methods use are imported there, so that `import zelkor` stays quick."""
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

    len(r), r[i], iteration: Pattern(itemsets, support); r.to_pandas(); r.save(path, format);
    r.sequences_of(i) when mined with_sequences.
    Attributes: n_sequences, threshold (the absolute support a pattern reached), engine,
    complete (False when a limit or Ctrl-C ended the run), stopped (None, "time_limit",
    "max_patterns" or "interrupted"), seconds (wall time of the run).
    """

    def __init__(self, run, labels, sequence_labels=None):
        self._values = memoryview(run["values"])
        self._ends = memoryview(run["ends"])
        self._supports = memoryview(run["supports"])
        self._labels = labels
        self._sequences = memoryview(run["sequences"]) if "sequences" in run else None
        self._sequence_ends = memoryview(run["sequence_ends"]) if "sequences" in run else None
        self._sequence_labels = sequence_labels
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

    def sequences_of(self, index):
        """The sequences supporting pattern `index`, in their order: numbers from 0 in the order
        of the input, or for a DataFrame its sequence column's values."""
        if self._sequences is None:
            raise ValueError("the patterns carry no sequences: mine with with_sequences=True")
        i = operator.index(index)
        if i < 0:
            i += len(self)
        if not 0 <= i < len(self):
            raise IndexError(f"pattern index {index} out of range ({len(self)} patterns)")
        numbers = self._sequences[self._sequence_ends[i - 1] if i else 0:self._sequence_ends[i]]
        if self._sequence_labels is None:
            return numbers.tolist()
        return self._sequence_labels[numbers.tolist()].tolist()

    def _sort_key(self, i):
        """Support, highest first, then the pattern's engine numbers (an itemset's opening value
        before a continuing one of the same item), a pattern before its extensions."""
        return (-self._supports[i],
                [2 * abs(v) - (v < 0) for v in self._values[self._start(i):self._ends[i]]])

    def _sorted(self):
        """(itemsets, supports, lengths, order) of every pattern by support, highest first, then
        pattern (see _sort_key); order: the patterns' indices."""
        values, ends, supports, lengths, order = _zelkor._sort_patterns(
            self._values, self._ends, self._supports)
        return (_zelkor._decode(values, ends, self._labels), memoryview(supports),
                memoryview(lengths), memoryview(order))

    def _top(self, k):
        """The first k patterns in sorted order, found without sorting them all."""
        if not len(self):
            return []
        import heapq
        cut = heapq.nlargest(k, self._supports)[-1]
        candidates = [i for i, s in enumerate(self._supports) if s >= cut]
        return [self[i] for i in sorted(candidates, key=self._sort_key)[:k]]

    def to_pandas(self, explode=False):
        """A DataFrame with columns pattern (tuple of itemsets), support and length (items),
        sorted by support, highest first, then pattern. Needs pandas.

        explode=True (for a result mined with_sequences): one row per pattern and supporting
        sequence, with a column `sequence` (the sequence's number, or for a DataFrame its
        sequence column's value) to join the patterns back to the sequences' rows."""
        np, pd = _pandas()
        if explode and self._sequences is None:
            raise ValueError("explode=True needs the patterns' sequences: mine with "
                             "with_sequences=True")
        itemsets, supports, lengths, order = self._sorted()
        supports = np.asarray(supports).astype(np.int64)
        lengths = np.asarray(lengths).astype(np.int64)
        order = np.asarray(order).astype(np.int64)
        # An object array of tuples: numpy would make equal-length tuples a 2-d array.
        column = np.fromiter(itemsets, dtype=object, count=len(itemsets))
        if not explode:
            return pd.DataFrame({"pattern": column, "support": supports, "length": lengths},
                                copy=False)
        # Each pattern's run of sequence numbers, the runs in sorted order.
        ends = np.frombuffer(self._sequence_ends, dtype=np.uint64).astype(np.int64)
        starts = np.concatenate(([0], ends[:-1]))[order]
        counts = (ends[order] - starts).astype(np.int64)
        rows = np.repeat(np.arange(len(order)), counts)
        at = np.repeat(starts - np.concatenate(([0], np.cumsum(counts)[:-1])), counts)
        numbers = np.frombuffer(self._sequences, dtype=np.uint32)[at + np.arange(len(rows))]
        sequence = (numbers.astype(np.int64) if self._sequence_labels is None
                    else self._sequence_labels.take(numbers).to_numpy())
        return pd.DataFrame({"pattern": column[rows], "support": supports[rows],
                             "length": lengths[rows], "sequence": sequence}, copy=False)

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
        itemsets, supports, lengths, order = self._sorted()
        sequences = (map(self.sequences_of, order) if self._sequences is not None
                     else [None] * len(self))
        rows = zip(itemsets, supports, lengths, sequences)
        if hasattr(path, "write"):
            _WRITERS[format](path, rows, self._sequences is not None)
            return
        with open(path, "w", encoding="utf-8", newline="") as out:
            _WRITERS[format](out, rows, self._sequences is not None)

    def _check_spmf_items(self):
        for label in self._labels or ():
            if label is not None and (type(label) is not int or label < 1):
                raise ValueError(f"format='spmf' writes items as positive ints; these patterns "
                                 f"hold {label!r} ({type(label).__name__})")

    def rules(self, min_confidence, min_lift=None):
        """The sequential rules X => Y of these patterns reaching min_confidence (and min_lift):
        see zelkor.rules."""
        from zelkor import rules
        return rules.rules(self, min_confidence, min_lift)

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


def _pandas():
    try:
        import numpy
        import pandas
    except ImportError as error:
        raise ImportError(f"to_pandas() needs pandas and numpy: pip install zelkor[pandas] "
                          f"({error})") from None
    return numpy, pandas


# Writers take rows (itemsets, support, length, sequences or None) and whether the patterns carry
# sequences, which they add: a column of space-separated sequences, a key, or SPMF's #SID.

def _write_table(delimiter):
    def write(out, rows, with_sequences):
        import csv
        writer = csv.writer(out, delimiter=delimiter, lineterminator="\n")
        extra = ("sequences",) if with_sequences else ()
        writer.writerow(("pattern", "support", "length") + extra)
        writer.writerows((pattern_text(p), s, n) + ((" ".join(map(str, q)),) if extra else ())
                         for p, s, n, q in rows)
    return write


def _write_json(out, rows, with_sequences):
    import json
    out.write("[")
    for k, (itemsets, support, _, sequences) in enumerate(rows):
        entry = {"pattern": itemsets, "support": int(support)}
        if with_sequences:
            entry["sequences"] = sequences
        out.write(("," if k else "") + "\n" + json.dumps(entry, default=str))
    out.write("\n]\n")


def _write_spmf(out, rows, with_sequences):
    for itemsets, support, _, sequences in rows:
        sids = " #SID: " + " ".join(map(str, sequences)) if with_sequences else ""
        out.write(" ".join(" ".join(map(str, s)) + " -1" for s in itemsets)
                  + f" #SUP: {support}{sids}\n")


_WRITERS = {"csv": _write_table(","), "tsv": _write_table("\t"), "json": _write_json,
            "spmf": _write_spmf}
