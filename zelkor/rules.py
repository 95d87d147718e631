"""Sequential rules X => Y from a result's patterns: for a pattern P of n >= 2 itemsets and a split
1 <= k < n, X is P's first k itemsets and Y the rest; support sup(P), confidence sup(P) / sup(X),
lift confidence / (sup(Y) / N).

Every part is found in the result itself (a prefix or a suffix of a frequent pattern is frequent,
and a run with gaps keeps that: an embedding cut short at either end is an embedding), except the
single items a run of min_length=2 leaves out, which one short run of single items adds. The
engine module finds them over the flat arrays (each pattern's parent and rest looked up once by
the hash of their values), so no pattern becomes a Python object until it is shown."""
from typing import NamedTuple

import _zelkor

from zelkor.result import pattern_text

SAVE_FORMATS = ("csv", "tsv", "json")
_BLOCK = 1 << 16


class Rule(NamedTuple):
    """A rule: antecedent and consequent (tuples of itemsets), support (sequences holding both
    in order), confidence and lift."""
    antecedent: tuple
    consequent: tuple
    support: int
    confidence: float
    lift: float


class Rules:
    """The rules of a result, by confidence (highest first), then support, then pattern.

    len(r), iteration (Rule), r.to_pandas() (antecedent, consequent, support, relative_support,
    confidence, lift), r.save(path, format), r.plot()."""

    def __init__(self, result, values, x_start, split, y_end, support, confidence, lift):
        self.n_sequences = result.n_sequences
        self._values, self._labels = values, result._labels
        self._columns = [x_start, split, y_end, support, confidence, lift]
        self._ordered = False

    def _rules(self):
        """x_start, split, y_end, support, confidence, lift in order: highest confidence first,
        then support, then the patterns' order in the result, shorter antecedent first.
        Sorted when first asked for, as counting and selecting need no order."""
        import numpy as np
        if not self._ordered:
            # Found in order of pattern, then of split: a stable sort keeps that among ties.
            order = np.lexsort((-self._columns[3], -self._columns[4]))
            self._columns = [column[order] for column in self._columns]
            self._ordered = True
        return self._columns

    def __len__(self):
        return len(self._columns[0])

    def __iter__(self):
        for lo in range(0, len(self), _BLOCK):
            hi = min(lo + _BLOCK, len(self))
            xs, ys = self._parts(lo, hi)
            support, confidence, lift = self._rules()[3:]
            yield from map(Rule, xs, ys, support[lo:hi].tolist(), confidence[lo:hi].tolist(),
                           lift[lo:hi].tolist())

    def _parts(self, lo=0, hi=None):
        """The antecedents and the consequents of rules lo..hi as tuples of itemsets."""
        x_start, split, y_end = self._rules()[:3]
        return (_decode(self._values, x_start[lo:hi], split[lo:hi], self._labels),
                _decode(self._values, split[lo:hi], y_end[lo:hi], self._labels))

    def to_pandas(self):
        import numpy as np
        import pandas as pd
        xs, ys = self._parts()
        support, confidence, lift = self._rules()[3:]
        column = (lambda parts: np.fromiter(parts, dtype=object, count=len(parts)))
        return pd.DataFrame({"antecedent": column(xs), "consequent": column(ys),
                             "support": support, "confidence": confidence, "lift": lift,
                             "relative_support": support / max(self.n_sequences, 1)},
                            columns=["antecedent", "consequent", "support", "relative_support",
                                     "confidence", "lift"], copy=False)

    def save(self, path, format="csv"):
        """Writes the rules to a path or a writable text file: csv or tsv (antecedent,
        consequent as `a > (b c)`, support, confidence, lift) or json (a list of objects)."""
        if format not in SAVE_FORMATS:
            raise ValueError(f"format must be one of {', '.join(map(repr, SAVE_FORMATS))}, "
                             f"not {format!r}")
        if hasattr(path, "write"):
            return self._write(path, format)
        with open(path, "w", encoding="utf-8", newline="") as out:
            self._write(out, format)

    def _write(self, out, format):
        if format == "json":
            import json
            json.dump([{"antecedent": r.antecedent, "consequent": r.consequent,
                        "support": r.support, "confidence": r.confidence, "lift": r.lift}
                       for r in self], out, default=str)
            out.write("\n")
            return
        import csv
        writer = csv.writer(out, delimiter="," if format == "csv" else "\t", lineterminator="\n")
        writer.writerow(("antecedent", "consequent", "support", "confidence", "lift"))
        writer.writerows((pattern_text(r.antecedent), pattern_text(r.consequent), r.support,
                          repr(r.confidence), repr(r.lift)) for r in self)

    def plot(self, ax=None):
        """Support against confidence, coloured by lift (needs matplotlib)."""
        from zelkor import plot
        return plot.rules(self, ax)

    def __repr__(self):
        return f"<zelkor.Rules: {len(self):,} rules over {self.n_sequences:,} sequences>"


def _decode(values, starts, ends, labels):
    import numpy as np
    lengths = ends - starts
    at = np.repeat(starts - np.concatenate(([0], np.cumsum(lengths)[:-1])), lengths)
    picked = values[at + np.arange(int(lengths.sum()))]
    return _zelkor._decode(np.ascontiguousarray(picked, dtype=np.int32),
                           np.cumsum(lengths).astype(np.uint64), labels)


def rules(result, min_confidence, min_lift=None):
    """The rules of `result` reaching min_confidence (and min_lift when given)."""
    import numpy as np
    _check_fraction("min_confidence", min_confidence, upper=1)
    if min_lift is not None:
        _check_fraction("min_lift", min_lift, upper=None)
    why = refusal(result)
    if why:
        raise ValueError(f"rules need the support of every part of every pattern, {why}")
    values = np.frombuffer(result._values, dtype=np.int32)
    ends = np.frombuffer(result._ends, dtype=np.uint64)
    supports = np.frombuffer(result._supports, dtype=np.uint64)
    # Parts looked up: the result's patterns, and its single items where the run left them out.
    items, item_supports = single_items(result)
    found = _zelkor._rules(
        np.concatenate((values, items.astype(np.int32))),
        np.concatenate((ends, len(values) + np.arange(1, len(items) + 1, dtype=np.uint64))),
        np.concatenate((supports, item_supports.astype(np.uint64))), len(ends),
        result.n_sequences, float(min_confidence),
        float("-inf") if min_lift is None else float(min_lift))
    places = [np.frombuffer(column, dtype=np.int64) for column in found[:3]]
    if len(values) < 2**31:     # narrow places: ordering moves fewer bytes
        places = [column.astype(np.int32) for column in places]
    return Rules(result, values, *places, np.frombuffer(found[3], dtype=np.int64),
                 *(np.frombuffer(column, dtype=np.float64) for column in found[4:]))


def refusal(result):
    """Why the result cannot give exact rules, or None."""
    origin = getattr(result, "_origin", None)
    if not result.complete:
        return (f"and this result is incomplete (stopped: {result.stopped}): some of them may be "
                "missing; mine without the limit")
    if origin is None:
        return ("and only a result of zelkor.mine records how it was mined, which says where "
                "they are")
    if origin.output != "all":
        return (f"and a result of output={origin.output!r} leaves out the patterns that are not "
                f"{origin.output}; mine with output='all'")
    if origin.min_length > 2:
        return (f"and a result of min_length={origin.min_length} leaves out the shorter ones; "
                "mine with min_length=1 or 2")
    if origin.selects:
        return (f"and {origin.selects} left out patterns that the parts of others need; mine "
                "without it and select among the rules")
    return None


def single_items(result):
    """The frequent single items the result lacks (as opening values) and their supports."""
    import numpy as np
    values = np.frombuffer(result._values, dtype=np.int32)
    ends = np.frombuffer(result._ends, dtype=np.uint64).astype(np.int64)
    lengths = np.diff(np.concatenate(([0], ends)))
    if result._origin.min_length == 1 or not len(ends):
        return np.zeros(0, np.int64), np.zeros(0, np.int64)
    items = result._origin.mine_single_items()
    code_of = _codes(result._labels)
    present = set(values[ends[lengths == 1] - 1].tolist())
    found = [(-code_of(p.itemsets[0][0]), p.support) for p in items
             if p.support >= result.threshold]
    found = [(v, s) for v, s in found if v is not None and v not in present]
    return (np.array([v for v, _ in found], dtype=np.int64),
            np.array([s for _, s in found], dtype=np.int64))


def _codes(labels):
    if labels is None:
        return lambda item: item
    code = {label: k for k, label in enumerate(labels) if k}
    return lambda item: code.get(item)


def _check_fraction(name, value, upper):
    import numbers
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not value >= 0 or (upper is not None and value > upper):
        bound = f"between 0 and {upper}" if upper is not None else "0 or more"
        raise ValueError(f"{name} must be {bound}, not {value!r}")
