"""Frequent sequential pattern mining: `zelkor.mine(data, minsup)` finds every pattern of items,
in order, that at least minsup sequences contain, with six native engines behind one call:

    result = zelkor.mine([["a", "b", "c"], ["a", "c"], ["b", "c"]], minsup=2)
    for pattern in result:
        print(pattern.itemsets, pattern.support)       # (('a',), ('c',)) 2 ...
"""
import contextvars
from typing import Callable, Optional, Union

import _zelkor

from zelkor import condensed, constraints, datasets, engines, progress as _progress, readers
from zelkor import stream
from zelkor.options import Options
from zelkor.result import Pattern, Result, _Arrays
from zelkor.estimates import Estimate, estimate
from zelkor.stream import MemoryBudgetWarning
from zelkor.writers import load

__version__ = "0.1.0"
__all__ = ["mine", "load", "contrast", "Pattern", "Result", "MemoryBudgetWarning", "datasets",
           "estimate", "Estimate", "__version__"]
READER_OPTIONS = ("format", "sequence", "item", "order")


def mine(data, minsup: Union[int, float, None] = None, *, sequence: Optional[str] = None,
         item: Optional[str] = None, order: Optional[str] = None, format: Optional[str] = None,
         engine: str = "auto", output: str = "all", top_k: Optional[int] = None,
         min_gap=None, max_gap=None, max_span=None, with_sequences: bool = False,
         max_length: Optional[int] = None, max_patterns: Optional[int] = None,
         time_limit: Optional[float] = None, min_length: int = 2, dropna: bool = False,
         progress: Union[bool, Callable[[int, float], object]] = False,
         on_interrupt: str = "raise", preproc: bool = False, threads: Optional[int] = None,
         starts_with=None, ends_with=None, contains=None, excludes=None,
         where=None, memory_budget: Union[int, str, None] = None, write_to=None,
         write_format: Optional[str] = None, write_sorted: bool = False) -> Result:
    """Mines the frequent sequential patterns of `data`.

    data: a path to a sequence file (signed format or SPMF, detected; format="signed"|"spmf"
        forces one), an iterable of sequences (each a list of items or itemsets: list, tuple,
        set or frozenset; items any hashable non-collection values), or a DataFrame of events
        (pandas, polars or pyarrow) with sequence=, item= and optionally order= naming its
        columns: one sequence per value of `sequence`, its events in `order` (row order without
        it), events of equal order forming one itemset.
    minsup: an int from 1 up (or a whole float such as 35.0), a count of sequences; or a float
        in (0, 1), a fraction of them (rounded up). Needed unless top_k is given.
    engine: "auto" (chosen from the data) or one of the engines' names.
    output: "all" (default) every frequent pattern; "closed" only those that no longer pattern
        holding them matches in support; "maximal" only those that no longer frequent pattern
        holds. With max_length, patterns are judged among those of at most max_length items (a
        pattern of max_length items is closed and maximal); a run stopped by a limit judges
        those it found. Not with max_gap (a longer pattern may be more frequent under it).
        Where every itemset holds one item and the engine is "auto" (without max_length, top_k,
        gaps or item constraints), they are searched for directly, without the frequent set in
        memory (engine "CondensedSearch", each frequent item's branch on a thread): a frequent
        set of any size condenses, and a run stopped by a limit keeps patterns closed
        (maximal) among the whole set.
    top_k: the K patterns of highest support, without a minsup (which, if given, is a floor):
        every pattern whose support reaches the K-th highest, ties included, so there may be
        more than K. result.threshold is that support. With output=, the closed or maximal
        patterns among those.
    min_gap, max_gap, max_span: a sequence supports a pattern when some embedding matches its
        consecutive itemsets at least min_gap and at most max_gap itemsets apart (1: adjacent),
        its first and last at most max_span apart. With a DataFrame and order=, in the order
        column's units: numbers, or durations (pandas.Timedelta, numpy.timedelta64) for
        timestamps.
    with_sequences: each pattern carries the sequences supporting it: result.sequences_of(i),
        to_pandas(explode=True). They take memory by the sum of the supports.
    max_length: no pattern of more items; max_patterns: stop after that many; time_limit:
        seconds of wall time. A run stopped by a limit returns what it found (complete=False).
    min_length: report patterns of at least this many items (default 2; 1 for single items).
    dropna: drop missing items (None, NaN, pandas.NA, NaT) and, for a DataFrame, events with a
        missing sequence or order, instead of refusing them.
    progress: True for a progress bar on standard error (or in a notebook), or a callable
        progress(patterns_found, seconds) called as the run goes.
    on_interrupt: "raise" (default) KeyboardInterrupt on Ctrl-C; "return" the patterns found
        so far (complete=False, stopped="interrupted").
    preproc: let the engine drop infrequent items before mining. threads: passed to the engine.
    starts_with, ends_with, contains, excludes: an item or a collection of items the pattern's
        first itemset, last itemset, whole pattern must hold one of (all of, for contains) or
        none of (excludes); where: bounds on aggregates of a DataFrame's numeric columns over the
        events a pattern matches. See docs/answers.md.
    memory_budget: the memory the call may add to the process's resident memory (search tables,
        threads' lists and result together), in bytes or as a size such as "4GB"; default half
        the memory available when the call starts. A run that reaches it stops like the other
        limits: the Result keeps the patterns found (complete=False, stopped="memory_budget")
        and a MemoryBudgetWarning gives the figures.
    write_to: a path: the patterns are written there as they are found, in the format
        write_format= or the file name's extension names (see Result.save), in the engine's
        report order, and the Result holds none of them (result.written counts them), so an
        output of any size takes the memory of the search alone. Where the patterns are known
        only at the end (output=, top_k, with_sequences, min_length above 2, item
        constraints), they are mined in memory and then written.
    write_sorted: with write_to, the file in the Result's order (support, highest first)
        instead, written once all are found: they are held in memory up to a quarter of the
        memory budget, beyond that sorted in runs on disk (in the temporary folder) and merged.

    Returns a Result. Raises TypeError for an argument of the wrong type, ValueError for a bad
    value or file content (naming file, line and token), FileNotFoundError for a missing file.
    """
    search = dict(engine=engine, output=output, top_k=top_k, min_gap=min_gap, max_gap=max_gap,
                  max_span=max_span, with_sequences=with_sequences, max_length=max_length,
                  max_patterns=max_patterns, time_limit=time_limit, min_length=min_length,
                  progress=progress, on_interrupt=on_interrupt, preproc=preproc,
                  threads=threads, dropna=dropna)
    if where is not None:
        # Mined again on the rows the bounds leave, through this same function.
        given = dict(search, sequence=sequence, item=item, order=order, format=format,
                     starts_with=starts_with, ends_with=ends_with, contains=contains,
                     excludes=excludes, memory_budget=memory_budget)
        given = {name: value for name, value in given.items() if value is not None}
        result = constraints.AttributeConstraints(where).mine(mine, data, minsup, given)
        return result if write_to is None else stream.write(result, write_to, write_format)
    options = Options(minsup, **search)
    items = constraints.ItemConstraints(starts_with, ends_with, contains, excludes)
    reading = {name: value for name, value in (("format", format), ("sequence", sequence),
                                               ("item", item), ("order", order))
               if value is not None}
    source = readers.read(data, dropna=dropna, **reading)
    origin = constraints.Origin(data, dict(reading, dropna=dropna), source, options, items,
                                options.min_length)
    roots = items.searched_roots(options, source)
    return _run(items.prune(source, format, roots is not None), options, items, origin,
                stream.budget_bytes(memory_budget), write_to, write_format, write_sorted, roots)


# Keywords of the engine entry that a caller inside the package adds to the one run a mine()
# call makes (the contrast's groups).
_ENGINE_EXTRAS = contextvars.ContextVar("zelkor engine extras", default=None)


def _run(source, options, items, origin, memory_budget=None, write_to=None, write_format=None,
         write_sorted=False, roots=None):
    """The Result of mining `source` (a readers.Input) with `options`, the item constraints
    `items` and how it was read, `origin`; written to `write_to` as mine() says."""
    engine = options.engine_for(source)
    if condensed.serves(options, items, source) and roots is None and not _ENGINE_EXTRAS.get():
        result = condensed.mine(source, options)
        result._origin = origin.of(engine)
        return result if write_to is None else stream.write(result, write_to, write_format)
    keywords = options.engine_keywords(source)
    if memory_budget is not None:
        keywords["memory_budget"] = memory_budget
    if roots is not None:
        keywords["root_items"] = roots
    keywords.update(_ENGINE_EXTRAS.get() or {})
    streamed = None
    if write_to is not None and stream.streams(options, items):
        streamed = keywords["write"] = stream.stream_to(write_to, write_format, source,
                                                        write_sorted, memory_budget)
    try:
        with _progress.reporter(options.progress) as report:
            try:
                run = _zelkor._run(engine, source.source, options.minsup, progress=report,
                                   **keywords)
            except BaseException:
                if streamed is not None:
                    streamed.abandon()
                raise
            if streamed is not None:
                streamed.close(run)
            if report is not None:
                report(run["written"] or run["n_patterns"], run["seconds"])   # the final count
    except IndexError as error:
        # A number beyond 32 bits in a file the engine read: bad content like any other.
        raise ValueError(str(error)) from None
    stream.warn_if_stopped(run, run["written"] or run["n_patterns"])
    if options.min_length > 2:
        run = _at_least(run, options.min_length)
    result = items.select(Result(run, source.labels, source.sequence_labels),
                          searched=("starts_with",) if roots is not None else ())
    result._origin = origin.of(engine)
    if streamed is not None:
        result.written, result.write_to = streamed.written, write_to
        return result
    return result if write_to is None else stream.write(result, write_to, write_format)


def contrast(data, minsup, groups, **mine_options):
    """The patterns whose support reaches minsup in at least one group of sequences, with each
    group's support and the tests that tell the groups apart: see zelkor.contrasts.contrast."""
    from zelkor import contrasts
    return contrasts.contrast(data, minsup, groups, **mine_options)


def _at_least(run, min_length):
    """The run with only its patterns of min_length items or more: the search found them all,
    the report keeps these."""
    arrays = _Arrays(run["values"], run["ends"], run["supports"], run.get("sequences"),
                     run.get("sequence_ends"))
    ends = arrays.ends
    keep = [i for i in range(len(ends)) if ends[i] - (ends[i - 1] if i else 0) >= min_length]
    taken = arrays.take(keep)
    kept = dict(run, n_patterns=len(keep), values=taken.values, ends=taken.ends,
                supports=taken.supports)
    if taken.sequences is not None:
        kept.update(sequences=taken.sequences, sequence_ends=taken.sequence_ends)
    return kept


# The checks of the paths that have not moved to Options yet (the cluster's, contrast's).
def _check_minsup(minsup):
    Options(minsup)


def _check_count(name, value, allow_none):
    from zelkor.options import _count
    _count(name, value, allow_none)


def __dir__():
    return sorted(__all__ + ["cli", "engines", "options", "progress", "readers", "result"])
