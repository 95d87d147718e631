"""How large a run will be, before it runs: the number of frequent patterns and the memory a
whole run in memory takes for them, in a few seconds of work.

First a whole run, bounded by a third of the time and 2 M patterns: exact when it ends. When it
does not, and every itemset holds one item, random descents of the search tree (Knuth's
estimator) fill the rest of the time: each descent starts at a frequent item (every one in
turn) and at each level takes one frequent extension, drawn half evenly, half in proportion to
its support; the patterns of a level it reaches stand for the inverse of the product of the
chances drawn. The mean over descents is the number of patterns without bias, but its error is
lopsided: a rare large branch is missed far more often than overweighed, so the range reaches
further above the estimate than below it. The bounded run's count is a lower bound either way."""
import math
import time
from typing import NamedTuple, Optional

import _zelkor

from zelkor import engines, readers, stream

# What a whole run in memory holds per pattern and per item of a pattern (measured: the search's
# list, the result's arrays and their copy into the Result).
BYTES_PER_PATTERN = 24
BYTES_PER_ITEM = 4
# A run that lists no more than this (about 100 MB) is the estimate's first, exact try.
MOST_LISTED = 2_000_000
# The range around the estimate: the descents miss rare large branches far more often than
# they overweigh them, so the count lies more often above the estimate than under it (the
# factors measured on real databases are in docs/performance.md).
LOW_FACTOR = 2
HIGH_FACTOR = 5


class Estimate(NamedTuple):
    """What estimate() found. patterns: the estimated number of frequent patterns of two or
    more items; low, high: the range they are likely within (equal when exact; high None when
    the bounded run of itemset data did not end, low then a lower bound); memory: the bytes a
    whole run in memory holds for them (None with high); exact: whether the count is the true
    one; seconds: the time taken."""
    patterns: int
    low: int
    high: Optional[int]
    memory: Optional[int]
    exact: bool
    seconds: float

    def __str__(self):
        if self.exact:
            return (f"{self.patterns:,} pattern{'' if self.patterns == 1 else 's'} (exact: a "
                    f"whole run ended in the time)")
        if self.high is None:
            return (f"more than {self.low:,} patterns (a run bounded by the time found that many "
                    f"and had not ended)")
        return (f"about {_rounded(self.patterns)} patterns, likely between {_rounded(self.low)} "
                f"and {_rounded(self.high)}")


def _rounded(count):
    """A count to two significant figures: 1,200,000; 3.4e+12 beyond a trillion."""
    if count >= 10 ** 12:
        return f"{count:.2g}"
    return f"{float(f'{count:.2g}'):,.0f}" if count >= 100 else f"{count:,}"


def estimate(data, minsup, *, seconds: float = 3.0, seed: int = 0, **reading) -> Estimate:
    """Estimates the number of frequent patterns of `data` at `minsup` (as mine() takes both)
    and the memory a whole run in memory takes for them, in about `seconds`. reading: format=,
    sequence=, item=, order=, dropna= as mine() reads data. The error measured on real
    databases is in docs/performance.md."""
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or not seconds > 0:
        raise ValueError(f"seconds must be a number above 0, not {seconds!r}")
    start = time.perf_counter()
    source = readers.read(data, **reading)
    theta = _zelkor._threshold(minsup, source.n_sequences)
    # A whole run first, bounded: exact when it ends, and a lower bound when it does not.
    run = _zelkor._run(engines.choose(source, theta), source.source, theta,
                       time_limit=seconds if source.has_itemsets else seconds / 3,
                       max_patterns=MOST_LISTED, memory_budget=1 << 30)
    listed = run["n_patterns"]
    if run["complete"]:
        return Estimate(listed, listed, listed, run["memory_held"], True, run["seconds"])
    if source.has_itemsets:
        return Estimate(listed, listed, None, None, False, run["seconds"])
    left = max(seconds - (time.perf_counter() - start), 0.1)
    found = _zelkor._estimate_patterns(source.source, theta, seconds=left, seed=seed)
    patterns = max(found["patterns"], listed)
    memory = BYTES_PER_PATTERN * patterns + BYTES_PER_ITEM * found["values"] * patterns / max(
        found["patterns"], 1)
    return Estimate(round(patterns), max(math.floor(patterns / LOW_FACTOR), listed),
                    math.ceil(patterns * HIGH_FACTOR), round(memory), False,
                    time.perf_counter() - start)


def describe(found):
    """The lines `zelkor info --minsup` prints: (name, text)."""
    rows = [("patterns at minsup", str(found))]
    if found.memory is not None:
        rows.append(("memory of a whole run", f"about {stream.size_text(found.memory)} in memory "
                                              f"(-o FILE writes the patterns as they are found)"))
    return rows
