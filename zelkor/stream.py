"""Where a run's memory goes: the memory budget of a call (a number of bytes, or a size such as
"4GB"), the stop at it, and writing the patterns to a file while the search finds them, so that
an output of any size takes the memory of the search alone."""
import contextlib
import numbers
import os
import re
import warnings

from zelkor import writers

_SIZE = re.compile(r"\s*([0-9]+(?:\.[0-9]*)?|\.[0-9]+)\s*([kmgt]?i?b?)\s*", re.IGNORECASE)
_UNITS = {"": 1, "b": 1}
for _power, _letter in enumerate("kmgt", start=1):
    _UNITS.update({_letter: 1000 ** _power, _letter + "b": 1000 ** _power,
                   _letter + "i": 1024 ** _power, _letter + "ib": 1024 ** _power})


class MemoryBudgetWarning(RuntimeWarning):
    """A run stopped at its memory budget: its Result holds the patterns found until then."""


def budget_bytes(value):
    """memory_budget= as a number of bytes; None (the default: half the memory available when
    the call starts) stays None."""
    if value is None:
        return None
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        size = int(value)
    elif isinstance(value, str):
        match = _SIZE.fullmatch(value)
        unit = match and _UNITS.get(match.group(2).lower())
        if unit is None:
            raise ValueError(f"memory_budget {value!r} is not a size: give a number of bytes "
                             f"(4000000000) or a size such as '4GB', '512MB' or '2GiB'")
        size = int(float(match.group(1)) * unit)
    else:
        raise TypeError(f"memory_budget must be an int (bytes) or a str such as '4GB', "
                        f"not {type(value).__name__}")
    if size < 1:
        raise ValueError(f"memory_budget must be at least 1 byte, not {value!r}")
    return size


def size_text(n):
    """Bytes as a short size: 1.5 GB, 300 MB."""
    for scale, unit in ((1e12, "TB"), (1e9, "GB"), (1e6, "MB"), (1e3, "kB")):
        if n >= scale:
            return f"{n / scale:.3g} {unit}"
    return f"{n} bytes"


def budget_message(run, patterns):
    """What a user reads when a run stops at its budget: the real figures and what to change."""
    return (f"the run stopped at its memory budget of {size_text(run['memory_budget'])}: it held "
            f"{size_text(run['memory_held'])} after {patterns:,} patterns, which the result "
            f"keeps (complete=False). Give a larger memory_budget= (--memory-budget on the "
            f"command line), a higher minsup, or write the patterns to a file as they are found "
            f"with write_to= (-o FILE)")


def warn_if_stopped(run, patterns):
    if run["stopped"] == "memory_budget":
        warnings.warn(budget_message(run, patterns), MemoryBudgetWarning, stacklevel=4)


def streams(options, items):
    """Whether a run's patterns can be written as they are found: each is final when the engine
    reports it, so not for a condensed output, the top k (whose floor rises), the supporting
    sequences, longer minimal lengths or item constraints, which decide on the whole set."""
    return (options.output == "all" and options.top_k is None and not options.with_sequences
            and options.min_length <= 2 and not items)


class Stream:
    """The engine's write callable: writes each chunk of patterns it hands over to `path`, in
    the format format= or the path's extension names."""

    def __init__(self, path, format, source):
        self.path = path
        self.writer = writers.PatternWriter(path, writers.format_of(path, format),
                                            source.labels, source.n_sequences)
        self.written = 0

    def __call__(self, values, ends, supports):
        with self._naming_the_file():
            self.writer.write(values, ends, supports)
        self.written += len(ends)

    def close(self, run):
        self.writer.facts = {name: run[key] for name, key in (
            ("n_sequences", "N"), ("threshold", "threshold"), ("engine", "engine"),
            ("complete", "complete"), ("stopped", "stopped"), ("seconds", "seconds"))}
        with self._naming_the_file():
            self.writer.close()

    def abandon(self):
        """Closes the file as it is after a failure, which stays the one to report."""
        with contextlib.suppress(OSError):
            self.writer.abandon()

    @contextlib.contextmanager
    def _naming_the_file(self):
        """A failed write (a full disk) names the file; a reader that left (a closed pipe)
        stays a BrokenPipeError, which ends the search as quietly."""
        try:
            yield
        except BrokenPipeError:
            raise
        except OSError as error:
            if error.filename is not None or not isinstance(self.path, (str, os.PathLike)):
                raise
            raise OSError(error.errno, error.strerror, os.fspath(self.path)) from error


def write(result, path, format):
    """Saves a Result mined in memory where a stream could not serve, as a stream would."""
    result.save(path, writers.format_of(path, format))
    result.written = len(result)
    result.write_to = path
    return result
