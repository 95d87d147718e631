"""What mine() can ask beyond the frequent set: the closed or maximal patterns only, the K most
frequent, limits on where a pattern's itemsets may match, and the sequences behind each pattern.

Gaps and spans are measured between the itemsets a pattern's itemsets match: in itemset places
(1 = the next itemset), or, for a DataFrame with an order= column, in that column's units: a
number for a column of numbers, a duration (pandas.Timedelta, datetime.timedelta,
numpy.timedelta64) for a column of timestamps, where a plain number is refused: it would count
places, which is rarely what a gap beside timestamps means.
"""
import numbers

import _zelkor

OUTPUTS = ("all", "closed", "maximal")
CONSTRAINTS = ("min_gap", "max_gap", "max_span")
# The engines that search most frequent first (top_k) and keep every occurrence of a pattern, as
# gaps and sequences need.
OCCURRENCE_ENGINES = tuple(e.name for e in _zelkor._engines() if e.top_k and e.occurrences)
_LEAST = {"min_gap": 1, "max_gap": 1, "max_span": 0}
# mine()'s keyword arguments for these.
REQUEST_OPTIONS = ("output", "top_k", *CONSTRAINTS, "with_sequences")


class Request:
    """The options of one call, each checked by type and value when made."""

    def __init__(self, output="all", top_k=None, min_gap=None, max_gap=None, max_span=None,
                 with_sequences=False):
        if not isinstance(output, str):
            raise TypeError(f"output must be a str, not {type(output).__name__}")
        if output not in OUTPUTS:
            raise ValueError(f"output must be one of {', '.join(map(repr, OUTPUTS))}, "
                             f"not {output!r}")
        if not isinstance(with_sequences, bool):
            raise TypeError(f"with_sequences must be True or False, "
                            f"not {type(with_sequences).__name__}")
        if top_k is not None and (isinstance(top_k, bool)
                                  or not isinstance(top_k, numbers.Integral)):
            raise TypeError(f"top_k must be an int or None, not {type(top_k).__name__}")
        if top_k is not None and top_k < 1:
            raise ValueError(f"top_k must be 1 or more, not {top_k}")
        self.output = output
        self.top_k = None if top_k is None else int(top_k)
        self.with_sequences = with_sequences
        given = {"min_gap": min_gap, "max_gap": max_gap, "max_span": max_span}
        self.constraints = {name: _distance(name, value) for name, value in given.items()
                            if value is not None}
        if output != "all" and "max_gap" in self.constraints:
            raise ValueError(f"output={output!r} does not combine with max_gap: under it a longer "
                             "pattern may have a higher support (an itemset between two others "
                             "bridges their gap)")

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

    def engine(self, engine, source, choose):
        """The engine to run: `engine` when it serves the request (ValueError naming the option
        otherwise), or for "auto" the one `choose()` picks when any may."""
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
        """The engine's keyword arguments for `source` (a readers.Input): the constraints in
        itemset places, or in the order column's units with each itemset's time."""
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
                            f"column holds timestamps: give a duration, for instance "
                            f"{name}=pandas.Timedelta(minutes=30)")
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
    import pandas as pd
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


def add_arguments(parser):
    """The command line's options for these (zelkor mine)."""
    condensed = parser.add_mutually_exclusive_group()
    condensed.add_argument("--closed", dest="condensed", action="store_const", const="closed",
                           help="only closed patterns: no longer pattern holding one has its "
                                "support")
    condensed.add_argument("--maximal", dest="condensed", action="store_const", const="maximal",
                           help="only maximal patterns: no longer pattern holding one is frequent")
    parser.add_argument("--top-k", type=int, metavar="K",
                        help="the K most frequent patterns (ties included), without --minsup")
    parser.add_argument("--min-gap", type=int, metavar="G",
                        help="consecutive itemsets of a pattern match itemsets at least G apart "
                             "(1, the default: any later one)")
    parser.add_argument("--max-gap", type=int, metavar="G",
                        help="consecutive itemsets of a pattern match itemsets at most G apart "
                             "(1: adjacent ones)")
    parser.add_argument("--max-span", type=int, metavar="S",
                        help="a pattern's first and last itemsets match at most S itemsets apart")
    parser.add_argument("--with-sequences", action="store_true",
                        help="add the numbers of the sequences holding each pattern (from 0, in "
                             "file order)")


def from_arguments(args):
    """mine()'s keyword arguments from the parsed command line."""
    if args.minsup is None and args.top_k is None:
        raise ValueError("the following arguments are required: --minsup (or --top-k K)")
    return {"output": args.condensed or "all", "top_k": args.top_k,
            "min_gap": args.min_gap, "max_gap": args.max_gap,
            "max_span": args.max_span, "with_sequences": args.with_sequences}
