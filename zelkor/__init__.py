"""Frequent sequential pattern mining: `zelkor.mine(data, minsup)` finds every pattern of items,
in order, that at least minsup sequences contain, with six native engines behind one call:

    result = zelkor.mine([["a", "b", "c"], ["a", "c"], ["b", "c"]], minsup=2)
    for pattern in result:
        print(pattern.itemsets, pattern.support)       # (('a',), ('c',)) 2 ...
"""
import functools
import math
import numbers

import _zelkor

from zelkor import constraints, engines, readers
from zelkor import options as search_options
from zelkor.progress import progress_line
from zelkor.result import Pattern, Result
from zelkor.writers import load

__version__ = "0.1.0"
__all__ = ["mine", "load", "contrast", "Pattern", "Result", "__version__"]
READER_OPTIONS = ("format", "sequence", "item", "order")


def mine(data, minsup=None, *, engine="auto", output="all", top_k=None, min_gap=None,
         max_gap=None, max_span=None, with_sequences=False, max_length=None, max_patterns=None,
         time_limit=None, min_length=2, progress=False, preproc=False, threads=None,
         starts_with=None, ends_with=None, contains=None, excludes=None, where=None,
         **reader_options):
    """Mines the frequent sequential patterns of `data`.

    data: a path to a sequence file (signed format or SPMF, detected; format="signed"|"spmf"
        forces one), an iterable of sequences (each a list of items or itemsets: list, tuple,
        set or frozenset; items any hashable non-collection values), or a pandas DataFrame of
        events with sequence=, item= and optionally order= naming its columns.
    minsup: an int from 1 up, a count of sequences; or a float in (0, 1), a fraction of them
        (rounded up). Needed unless top_k is given.
    engine: "auto" (chosen from the data) or one of the engines' names.
    output: "all" (default) every frequent pattern; "closed" only those that no longer pattern
        holding them matches in support; "maximal" only those that no longer frequent pattern
        holds. With max_length, patterns are judged among those of at most max_length items (a
        pattern of max_length items is closed and maximal); a run stopped by a limit judges
        those it found. Not with max_gap (a longer pattern may be more frequent under it).
    top_k: the K patterns of highest support, without a minsup (which, if given, is a floor):
        every pattern whose support reaches the K-th highest, ties included, so there may be
        more than K. result.threshold is that support. With output=, the closed or maximal
        patterns among those.
    min_gap, max_gap, max_span: a sequence supports a pattern when some embedding matches its
        consecutive itemsets at least min_gap and at most max_gap itemsets apart (1: adjacent),
        its first and last at most max_span apart. With a DataFrame and order=, in the order
        column's units: numbers, or durations (pandas.Timedelta) for timestamps.
    with_sequences: each pattern carries the sequences supporting it: result.sequences_of(i),
        to_pandas(explode=True). They take memory by the sum of the supports.
    max_length: no pattern of more items; max_patterns: stop after that many; time_limit:
        seconds of wall time. A run stopped by a limit returns what it found (complete=False).
    min_length: 2 (default) or 1 to report single items too.
    progress: True for a progress line on standard error, or a callable
        progress(patterns_found, seconds).
    preproc: let the engine drop infrequent items before mining. threads: passed to the engine.
    starts_with, ends_with, contains, excludes: an item or a collection of items the pattern's
        first itemset, last itemset, whole pattern must hold one of (all of, for contains) or
        none of (excludes); where: bounds on aggregates of a DataFrame's numeric columns over the
        events a pattern matches. See docs/answers.md.

    Returns a Result. Raises TypeError for an argument of the wrong type, ValueError for a bad
    value or file content (naming file, line and token), FileNotFoundError for a missing file.
    """
    return _mine(data, minsup, engine=engine, max_length=max_length, max_patterns=max_patterns,
                 time_limit=time_limit, min_length=min_length, progress=progress,
                 preproc=preproc, threads=threads, interrupt="raise", output=output,
                 top_k=top_k, min_gap=min_gap, max_gap=max_gap, max_span=max_span,
                 with_sequences=with_sequences, starts_with=starts_with, ends_with=ends_with,
                 contains=contains, excludes=excludes, where=where, **reader_options)


def _mine(data, minsup, *, engine, max_length, max_patterns, time_limit, min_length, progress,
          preproc, threads, interrupt, **options):
    """mine() with the engine's handling of Ctrl-C: "raise", or "return" what was found."""
    where = options.pop("where", None)
    if where is not None:
        again = functools.partial(_mine, engine=engine, max_length=max_length,
                                  max_patterns=max_patterns, time_limit=time_limit,
                                  min_length=min_length, progress=progress, preproc=preproc,
                                  threads=threads, interrupt=interrupt)
        return constraints.AttributeConstraints(where).mine(again, data, minsup, options)
    reader_options = {name: options.pop(name) for name in READER_OPTIONS if name in options}
    items = constraints.ItemConstraints.pop_from(options)
    for name in options:
        if name not in search_options.REQUEST_OPTIONS:
            raise TypeError(f"mine() got an unexpected keyword argument {name!r}")
    request = search_options.Request(**options)
    if minsup is None and request.top_k is None:
        raise TypeError("minsup must be an int count (1 or more) or a float fraction in (0, 1), "
                        "not NoneType; or give top_k=K for the K most frequent patterns")
    minsup = 1 if minsup is None else minsup
    _check_minsup(minsup)
    minsup = int(minsup) if isinstance(minsup, numbers.Integral) else float(minsup)
    _check_engine(engine)
    options = _engine_options(max_length, max_patterns, time_limit, min_length, preproc, threads)
    if not (isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"progress must be True, False or a callable, "
                        f"not {type(progress).__name__}")
    source = readers.read(data, **reader_options)
    origin = constraints.Origin(data, reader_options, source, request, items, min_length)
    source = items.prune(source, reader_options.get("format"))
    engine = request.engine(engine, source,
                            lambda: engines.choose(source, _threshold(minsup, source.n_sequences)))
    options.update(request.engine_arguments(source))
    try:
        if progress is True:
            with progress_line() as report:
                run = _zelkor._run(engine, source.source, minsup, progress=report,
                                   interrupt=interrupt, **options)
                report(run["n_patterns"], run["seconds"])   # the line ends on the final count
        else:
            run = _zelkor._run(engine, source.source, minsup, progress=progress or None,
                               interrupt=interrupt, **options)
    except IndexError as error:
        # A number beyond 32 bits in a file the engine read: bad content like any other.
        raise ValueError(str(error)) from None
    result = items.select(Result(run, source.labels, source.sequence_labels))
    result._origin = origin.of(engine)
    return result


def contrast(data, minsup, groups, **mine_options):
    """The patterns whose support reaches minsup in at least one group of sequences, with each
    group's support and the tests that tell the groups apart: see zelkor.contrasts.contrast."""
    from zelkor import contrasts
    return contrasts.contrast(data, minsup, groups, **mine_options)


def _threshold(minsup, n_sequences):
    return math.ceil(minsup * n_sequences) if isinstance(minsup, float) else minsup


def _check_minsup(minsup):
    if isinstance(minsup, bool) or not isinstance(minsup, numbers.Real):
        if isinstance(minsup, bool):
            raise ValueError(f"minsup must be an int count (1 or more) or a float fraction in "
                             f"(0, 1), not {minsup!r}")
        raise TypeError(f"minsup must be an int count (1 or more) or a float fraction in (0, 1), "
                        f"not {type(minsup).__name__}")
    if isinstance(minsup, numbers.Integral):
        if minsup < 1:
            raise ValueError(f"minsup {minsup} is not a count of sequences: give an int from 1 "
                             f"up, or a float fraction in (0, 1)")
    elif not 0 < minsup < 1:
        raise ValueError(f"minsup {minsup!r} is not a fraction in (0, 1): give a count of "
                         f"sequences as an int (minsup=35), or a fraction as a float (minsup=0.01)")


def _check_engine(engine):
    if not isinstance(engine, str):
        raise TypeError(f"engine must be a str, not {type(engine).__name__}")
    if engine != "auto" and engine not in engines.names():
        raise ValueError(f"engine {engine!r} is not one of: auto, {', '.join(engines.names())}")


def _engine_options(max_length, max_patterns, time_limit, min_length, preproc, threads):
    """The engine's keyword arguments, each checked; None means no limit and is not passed."""
    for name, value in (("max_length", max_length), ("max_patterns", max_patterns),
                        ("threads", threads)):
        _check_count(name, value, allow_none=True)
    _check_count("min_length", min_length, allow_none=False)
    if min_length not in (1, 2):
        raise ValueError(f"min_length must be 1 (single items too) or 2, not {min_length}")
    if time_limit is not None:
        if isinstance(time_limit, bool) or not isinstance(time_limit, numbers.Real):
            raise TypeError(f"time_limit must be a number of seconds, not "
                            f"{type(time_limit).__name__}")
        if not time_limit > 0 or math.isinf(time_limit):
            raise ValueError(f"time_limit must be a positive number of seconds, not {time_limit!r}")
    if not isinstance(preproc, bool):
        raise TypeError(f"preproc must be True or False, not {type(preproc).__name__}")
    options = {"max_length": max_length, "max_patterns": max_patterns, "threads": threads,
               "time_limit": None if time_limit is None else float(time_limit)}
    options = {name: value for name, value in options.items() if value is not None}
    return dict(options, min_length=min_length, preproc=preproc)


def _check_count(name, value, allow_none):
    if value is None and allow_none:
        return
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int{' or None' if allow_none else ''}, "
                        f"not {type(value).__name__}")
    if value < 1:
        raise ValueError(f"{name} must be 1 or more, not {value}")
