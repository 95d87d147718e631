"""What mine() can ask beyond the frequent set: the closed or maximal patterns only, the K most
frequent, limits on where a pattern's itemsets may match, and the sequences behind each pattern.

Gaps and spans are measured between the itemsets a pattern's itemsets match: in itemset places
(1 = the next itemset), or, for a DataFrame with an order= column, in that column's units: a
number for a column of numbers, a duration (pandas.Timedelta, datetime.timedelta,
numpy.timedelta64) for a column of timestamps, where a plain number is refused: it would count
places, which is rarely what a gap beside timestamps means.
"""
import math
import numbers

import _zelkor

from zelkor import engines

OUTPUTS = ("all", "closed", "maximal")
CONSTRAINTS = ("min_gap", "max_gap", "max_span")
INTERRUPT_MODES = ("raise", "return")
# The engines that search most frequent first (top_k) and keep every occurrence of a pattern, as
# gaps and sequences need.
OCCURRENCE_ENGINES = ("PrefixProjection", "LargePrefixProjection")
_LEAST = {"min_gap": 1, "max_gap": 1, "max_span": 0}
_INT64_MAX = 2**63 - 1
MINSUP_RULE = "an int count (1 or more) or a float fraction in (0, 1)"


class Options:
    """The options of one call of zelkor.mine (or zelkor.dask.mine), each checked by type and
    value when made: the one place that knows what each option may be. The cluster path makes
    one with the options it serves and reads the checked values from it."""

    def __init__(self, minsup=None, *, engine="auto", output="all", top_k=None, min_gap=None,
                 max_gap=None, max_span=None, with_sequences=False, max_length=None,
                 max_patterns=None, time_limit=None, min_length=2, progress=False,
                 on_interrupt="raise", preproc=False, threads=None, dropna=False):
        self.top_k = _count("top_k", top_k)
        self.minsup = _minsup(minsup, self.top_k)
        self.engine = _engine(engine)
        self.output = _choice("output", output, OUTPUTS)
        self.with_sequences = _flag("with_sequences", with_sequences)
        self.max_length = _count("max_length", max_length)
        self.max_patterns = _count("max_patterns", max_patterns)
        self.threads = _count("threads", threads)
        self.min_length = _count("min_length", min_length, allow_none=False)
        if self.min_length > 2 and self.top_k is not None:
            raise ValueError(f"top_k counts patterns of every length from 2: it does not "
                             f"combine with min_length={self.min_length}")
        self.time_limit = _seconds(time_limit)
        self.preproc = _flag("preproc", preproc)
        self.dropna = _flag("dropna", dropna)
        self.on_interrupt = _choice("on_interrupt", on_interrupt, INTERRUPT_MODES)
        if not (isinstance(progress, bool) or callable(progress)):
            raise TypeError(f"progress must be True, False or a callable, "
                            f"not {type(progress).__name__}")
        self.progress = progress
        given = {"min_gap": min_gap, "max_gap": max_gap, "max_span": max_span}
        self.constraints = {name: _distance(name, value) for name, value in given.items()
                            if value is not None}
        if self.output != "all" and "max_gap" in self.constraints:
            raise ValueError(f"output={self.output!r} does not combine with max_gap: under it a "
                             "longer pattern may have a higher support (an itemset between two "
                             "others bridges their gap)")

    def threshold(self, n_sequences):
        """The absolute support a pattern must reach among n_sequences."""
        return _zelkor._threshold(self.minsup, n_sequences)

    def engine_keywords(self, source):
        """The engine entry's keyword arguments for `source` (a readers.Input); None means no
        limit and is not passed."""
        limits = {"max_length": self.max_length, "max_patterns": self.max_patterns,
                  "threads": self.threads, "time_limit": self.time_limit}
        keywords = {name: value for name, value in limits.items() if value is not None}
        keywords.update(min_length=min(self.min_length, 2), preproc=self.preproc,
                        interrupt=self.on_interrupt, **self.engine_arguments(source))
        return keywords

    @property
    def needs_occurrences(self):
        """Whether the search must keep every occurrence of a pattern, not only the first."""
        return self.with_sequences or bool(self.constraints)

    def _served_only_by_some(self):
        """The first option given that only OCCURRENCE_ENGINES serve, or None."""
        if self.top_k is not None:
            return "top_k"
        if self.with_sequences:
            return "with_sequences"
        return next(iter(self.constraints), None)

    def engine_for(self, source):
        """The engine to run on `source`: the one asked for when it serves the options
        (ValueError naming the option otherwise), or for "auto" the one the rules pick."""
        return self._engine_to_run(
            self.engine, source, lambda: engines.choose(source, self.threshold(source.n_sequences)))

    def _engine_to_run(self, engine, source, choose):
        option = self._served_only_by_some()
        if option is None:
            return choose() if engine == "auto" else engine
        if engine == "auto":
            return "PrefixProjection" if source.has_itemsets else "LargePrefixProjection"
        if engine not in OCCURRENCE_ENGINES:
            raise ValueError(f"{option} is served by the engines {' and '.join(OCCURRENCE_ENGINES)}"
                             f", not by {engine}")
        return engine

    def engine_arguments(self, source):
        """The search's keyword arguments for `source`: the constraints in itemset places, or in
        the order column's units with each itemset's time."""
        arguments = {"output": self.output, "with_sequences": self.with_sequences}
        if self.top_k is not None:
            arguments["top_k"] = self.top_k
        if not self.constraints:
            return arguments
        durations = {n for n, v in self.constraints.items() if _is_duration(v)}
        kind, times = source.times if source.times is not None else (None, None)
        if kind == "number":
            arguments.update(_in_units(self.constraints, times))
        elif durations and kind == "time":
            if len(durations) != len(self.constraints):
                raise TypeError("give all of min_gap, max_gap and max_span as durations, or all "
                                "as counts of itemsets: one unit per call")
            arguments.update({n: _nanoseconds(v) for n, v in self.constraints.items()},
                             times=_int64(times))
        elif durations:
            raise TypeError(f"{min(durations)} is a duration, but the itemsets have no times: "
                            "give a DataFrame with an order= column of timestamps")
        elif kind == "time":
            name = min(self.constraints)
            raise TypeError(f"{name}={self.constraints[name]!r} is a plain number, but the order "
                            f"column holds timestamps: give a duration, such as "
                            f"pandas.Timedelta(minutes=30)")
        else:
            for name, value in self.constraints.items():
                if not isinstance(value, numbers.Integral):
                    raise TypeError(f"{name} counts itemsets here: it must be an int, not "
                                    f"{type(value).__name__}")
            arguments.update({name: int(value) for name, value in self.constraints.items()})
        for name in self.constraints:
            if arguments[name] < _LEAST[name]:
                raise ValueError(f"{name} must be at least {_LEAST[name]}, not "
                                 f"{self.constraints[name]!r}")
        return arguments


class Request(Options):
    """The search options alone, checked as mine() checks them, for the paths that have not
    moved to Options yet (the cluster's, where='s gaps): engine(engine, source, choose) as
    engine_for, with the engine and the rule given."""

    def __init__(self, output="all", top_k=None, min_gap=None, max_gap=None, max_span=None,
                 with_sequences=False):
        super().__init__(1, output=output, top_k=top_k, min_gap=min_gap, max_gap=max_gap,
                         max_span=max_span, with_sequences=with_sequences)
        del self.engine

    def engine(self, engine, source, choose):
        return self._engine_to_run(engine, source, choose)


def _count(name, value, allow_none=True):
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an int{' or None' if allow_none else ''}, "
                        f"not {type(value).__name__}")
    if value < 1:
        raise ValueError(f"{name} must be 1 or more, not {value}")
    if value > _INT64_MAX:
        raise ValueError(f"{name} must be at most {_INT64_MAX:,}, not {value}")
    return int(value)


def _flag(name, value):
    if not isinstance(value, bool):
        raise TypeError(f"{name} must be True or False, not {type(value).__name__}")
    return value


def _choice(name, value, choices):
    if not isinstance(value, str):
        raise TypeError(f"{name} must be a str, not {type(value).__name__}")
    if value not in choices:
        raise ValueError(f"{name} must be one of {', '.join(map(repr, choices))}, not {value!r}")
    return value


def _engine(engine):
    if not isinstance(engine, str):
        raise TypeError(f"engine must be a str, not {type(engine).__name__}")
    if engine != "auto" and engine not in engines.names():
        raise ValueError(f"engine {engine!r} is not one of: auto, {', '.join(engines.names())}")
    return engine


def _minsup(minsup, top_k):
    """An int count, or a float fraction; a float of 1 or more that is a whole number counts
    (len(df) * 0.01 gives one)."""
    if minsup is None:
        if top_k is None:
            raise TypeError(f"minsup must be {MINSUP_RULE}, not NoneType; or give top_k=K for "
                            "the K most frequent patterns")
        return 1
    if isinstance(minsup, bool):
        raise ValueError(f"minsup must be {MINSUP_RULE}, not {minsup!r}")
    if not isinstance(minsup, numbers.Real):
        raise TypeError(f"minsup must be {MINSUP_RULE}, not {type(minsup).__name__}")
    if isinstance(minsup, numbers.Integral):
        if minsup < 1:
            raise ValueError(f"minsup {minsup} is not a count of sequences: give an int from 1 "
                             f"up, or a float fraction in (0, 1)")
        return int(minsup)
    minsup = float(minsup)
    if 0 < minsup < 1:
        return minsup
    if minsup >= 1 and math.isfinite(minsup) and minsup == int(minsup):
        return int(minsup)
    count = int(minsup) if minsup > 1 and math.isfinite(minsup) else 35     # the nearest below
    raise ValueError(f"minsup {minsup!r} is neither a fraction in (0, 1) nor a whole count: "
                     f"give a count of sequences (minsup={count}, or {count}.0) or a fraction "
                     f"(minsup=0.01)")


def _seconds(time_limit):
    if time_limit is None:
        return None
    if isinstance(time_limit, bool) or not isinstance(time_limit, numbers.Real):
        raise TypeError(f"time_limit must be a number of seconds, not "
                        f"{type(time_limit).__name__}")
    if not time_limit > 0 or math.isinf(time_limit):
        raise ValueError(f"time_limit must be a positive number of seconds, not {time_limit!r}")
    return float(time_limit)


def _is_duration(value):
    """datetime.timedelta (pandas.Timedelta too) or numpy.timedelta64, which numpy registers as an
    integer but which measures time."""
    import datetime
    return isinstance(value, datetime.timedelta) or type(value).__name__ == "timedelta64"


def _distance(name, value):
    if isinstance(value, bool) or not (isinstance(value, numbers.Real) or _is_duration(value)):
        raise TypeError(f"{name} must be an int, a number in the order column's units or a "
                        f"duration, not {type(value).__name__}")
    return value


def _nanoseconds(duration):
    try:
        import pandas as pd
    except ImportError:
        raise ImportError("durations need pandas: pip install 'zelkor[pandas]'") from None
    return int(pd.Timedelta(duration).value)


def _int64(values):
    import numpy as np
    return np.ascontiguousarray(values, dtype=np.int64)


def _in_units(constraints, times):
    """Constraints in the units of an order column of numbers, with the itemsets' times: whole
    numbers, as the engine measures in int64."""
    import numpy as np
    for name, value in constraints.items():
        if _is_duration(value):
            raise TypeError(f"{name} is a duration, but the order column holds numbers: give "
                            f"{name} in its units")
        if value != int(value):
            raise ValueError(f"{name}={value!r}: gaps in the order column's units are whole "
                             "numbers (scale the column and the constraints to ints)")
    if times.dtype.kind == "f" and not np.array_equal(times, np.floor(times)):
        raise ValueError("the order column holds fractions: gaps in its units need whole numbers "
                         "(scale the column and the constraints to ints)")
    return dict({name: int(value) for name, value in constraints.items()}, times=_int64(times))
