"""Sequential rules X => Y from a result's patterns: for a pattern P of n >= 2 itemsets and a split
1 <= k < n, X is P's first k itemsets and Y the rest; support sup(P), confidence sup(P) / sup(X),
lift confidence / (sup(Y) / N).

Every part is found in the result itself (a prefix or a suffix of a frequent pattern is frequent,
and a run with gaps keeps that: an embedding cut short at either end is an embedding), except the
single items a run of min_length=2 leaves out, which one short run of single items adds. The
parts are looked up by a hash of their values computed for the whole flat array at once, every
hit checked value by value, so no pattern becomes a Python object until it is shown."""
from typing import NamedTuple

from zelkor.result import pattern_text

SAVE_FORMATS = ("csv", "tsv", "json")
_BLOCK = 1 << 16
# An odd multiplier is invertible modulo 2**64: a segment's hash is a difference of prefix sums.
_BASE = 0x9E3779B97F4A7C15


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

    def __init__(self, result, values, owner, x_start, split, y_end, support, confidence,
                 lift):
        self.n_sequences = result.n_sequences
        self._values, self._labels = values, result._labels
        self._columns = [owner, x_start, split, y_end, support, confidence, lift]
        self._ordered = False

    def _rules(self):
        """x_start, split, y_end, support, confidence, lift in order: highest confidence first,
        then support, then the patterns' order in the result, shorter antecedent first.
        Sorted when first asked for, as counting and selecting need no order."""
        import numpy as np
        if not self._ordered:
            owner, x_start, split = self._columns[:3]
            order = np.lexsort((split - x_start, owner, -self._columns[4], -self._columns[5]))
            self._columns = [column[order] for column in self._columns]
            self._ordered = True
        return self._columns[1:]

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
    import _zelkor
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
    # Places in the values, as narrow as they fit: fewer bytes to write and read.
    place = np.int32 if len(values) < 2**31 - 2**20 else np.int64
    ends = np.frombuffer(result._ends, dtype=np.uint64).astype(place)
    supports = np.frombuffer(result._supports, dtype=np.uint64).astype(np.int64)
    starts = np.concatenate(([0], ends[:-1]))
    # Parts looked up: the result's patterns, and its single items where the run left them out.
    items, item_supports = single_items(result)
    table_ends = np.concatenate((ends, len(values) + np.arange(1, len(items) + 1, dtype=place)))
    table = _Table(np.concatenate((values, items)), np.concatenate(([0], table_ends[:-1])),
                   table_ends)
    part_support = np.concatenate((supports, item_supports))

    # A split before every itemset but a pattern's first (opening values are negative), in
    # order of pattern, then of split.
    opens = np.flatnonzero(values < 0).astype(place)
    owner = np.searchsorted(ends, opens, side="right").astype(place)
    n_sets = np.bincount(owner, minlength=len(ends))
    later = opens != starts[owner]
    split, owner = opens[later], owner[later]
    # Each pattern's splits from base on; its parent (without its last itemset) and its rest
    # (without its first), found once: the antecedent at split k is the parent's parent ...
    # (n - k times), the consequent the rest's rest ... (k times).
    base = np.cumsum(n_sets - 1) - (n_sets - 1)
    multi = np.flatnonzero(n_sets >= 2)
    parent = np.full(len(table_ends), -1)
    rest = np.full(len(table_ends), -1)
    parent[multi] = table.index_of(starts[multi], split[base[multi] + n_sets[multi] - 2])
    rest[multi] = table.index_of(split[base[multi]], ends[multi])
    x_support, y_support = np.empty(len(split)), np.empty(len(split))
    x_part, y_part, n, first = multi, multi, n_sets[multi], base[multi]
    for j in range(1, int(n.max(initial=1))):
        live = n > j
        x_part, y_part, n, first = parent[x_part[live]], rest[y_part[live]], n[live], first[live]
        x_support[first + n - j - 1] = part_support[x_part]
        y_support[first + j - 1] = part_support[y_part]
    confidence = supports[owner] / x_support
    lift = confidence * result.n_sequences / y_support
    chosen = confidence >= min_confidence
    if min_lift is not None:
        chosen &= lift >= min_lift
    owner, split = owner[chosen], split[chosen]
    return Rules(result, values, owner, starts[owner], split, ends[owner], supports[owner],
                 confidence[chosen], lift[chosen])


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


class _Table:
    """The patterns values[starts[i]:ends[i]], found by the hash of a segment.

    A segment's hash sums mix(v_j) * BASE**-j over its values, scaled by BASE**start so that its
    place does not matter, plus its length. Every segment asked for is a part of a pattern and so
    one of the table's own (see the module's text): when the table's hashes are distinct, the one
    that matches is its own, and no value needs comparing. Where two collide, a dict of the
    values answers instead."""

    def __init__(self, values, starts, ends):
        import numpy as np
        self._values, self._starts, self._ends = values, starts, ends
        with np.errstate(over="ignore"):
            powers = np.full(len(values) + 1, _BASE, dtype=np.uint64)
            powers[0] = 1
            self._powers = np.cumprod(powers, dtype=np.uint64)
            powers[1:] = pow(_BASE, -1, 1 << 64)
            mixed = (values.astype(np.uint64) * np.uint64(0xBF58476D1CE4E5B9)) ^ np.uint64(0x94D049BB)
            self._prefix = np.concatenate(
                ([np.uint64(0)], np.cumsum(mixed * np.cumprod(powers[:-1], dtype=np.uint64),
                                           dtype=np.uint64)))
        self._slots, self._index, self._distinct = _hash_table(self.hashes(starts, ends))

    def hashes(self, starts, ends):
        import numpy as np
        with np.errstate(over="ignore"):
            return ((self._prefix[ends] - self._prefix[starts]) * self._powers[starts]
                    + (ends - starts).astype(np.uint64))

    def index_of(self, starts, ends):
        """The table's index of each segment values[starts[k]:ends[k]]."""
        found = _find(self._slots, self._index, self.hashes(starts, ends))
        if self._distinct and (found >= 0).all():
            return found
        return self._exactly(starts, ends)

    def _exactly(self, q_starts, q_ends):
        import numpy as np
        values = self._values
        table = {values[a:b].tobytes(): k for k, (a, b) in enumerate(zip(self._starts, self._ends))}
        out = np.empty(len(q_starts), dtype=np.int64)
        for k, (a, b) in enumerate(zip(q_starts, q_ends)):
            key = values[a:b].tobytes()
            if key not in table:
                raise RuntimeError(f"a part of a pattern is missing from the result: values "
                                   f"{values[a:b].tolist()}")
            out[k] = table[key]
        return out


def _hash_table(keys):
    """An open-addressing table of the keys, slots taken from their top bits and probed
    linearly, built and searched for all keys at once: (slot keys, slot index or -1, whether
    the keys are distinct)."""
    import numpy as np
    bits = max(int(len(keys) * 4).bit_length(), 4)
    size, shift = 1 << bits, np.uint64(64 - bits)
    slots = np.zeros(size, dtype=np.uint64)
    index = np.full(size, -1, dtype=np.int64)
    pending = np.arange(len(keys))
    at = (keys >> shift).astype(np.int64)
    distinct = True
    while len(pending):
        taken = index[at]
        distinct = distinct and not (slots[at[taken >= 0]] == keys[pending[taken >= 0]]).any()
        free = taken < 0
        index[at[free]] = pending[free]           # one of those sharing a free slot wins it
        won = np.zeros(len(pending), dtype=bool)
        won[free] = index[at[free]] == pending[free]
        slots[at[won]] = keys[pending[won]]
        pending, at = pending[~won], (at[~won] + 1) & (size - 1)
    return slots, index, distinct


def _find(slots, index, wanted):
    """The index of each wanted key in the table, or -1."""
    import numpy as np
    shift = np.uint64(64 - (len(slots).bit_length() - 1))
    found = np.full(len(wanted), -1, dtype=np.int64)
    pending = np.arange(len(wanted))
    at = (wanted >> shift).astype(np.int64)
    while len(pending):
        taken = index[at]
        hit = (taken >= 0) & (slots[at] == wanted[pending])
        found[pending[hit]] = taken[hit]
        going = ~hit & (taken >= 0)
        pending, at = pending[going], (at[going] + 1) & (len(slots) - 1)
    return found


def _check_fraction(name, value, upper):
    import numbers
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not value >= 0 or (upper is not None and value > upper):
        bound = f"between 0 and {upper}" if upper is not None else "0 or more"
        raise ValueError(f"{name} must be {bound}, not {value!r}")
