"""Where a run's memory goes: the memory budget of a call (a number of bytes, or a size such as
"4GB"), the stop at it, and writing the patterns to a file while the search finds them, so that
an output of any size takes the memory of the search alone."""
import contextlib
import numbers
import os
import re
import warnings

import _zelkor

from zelkor import writers

_SIZE = re.compile(r"\s*([0-9]+(?:\.[0-9]*)?|\.[0-9]+)\s*([kmgt]?i?b?)\s*", re.IGNORECASE)
_UNITS = {"": 1, "b": 1}
for _power, _letter in enumerate("kmgt", start=1):
    _UNITS.update({_letter: 1000 ** _power, _letter + "b": 1000 ** _power,
                   _letter + "i": 1024 ** _power, _letter + "ib": 1024 ** _power})


# The bytes of one sorted run when set, whatever the budget (a small one makes many runs).
SORT_RUN_BYTES = None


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


def available_bytes():
    """The memory the system can give now (MemAvailable), or None where it does not say."""
    try:
        with open("/proc/meminfo") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


class SortedStream(Stream):
    """The write callable of a run whose file is in the table's order (support, highest first,
    then the items; see Result): the patterns are held in memory up to `run_bytes`, then each
    such run is sorted and spilled to a temporary folder, and at the end the runs are merged
    into the file, so a sorted output of any size takes `run_bytes` and a block per run."""

    BLOCK = 1 << 15  # patterns read from a run at a time, and written at a time

    def __init__(self, path, format, source, run_bytes):
        super().__init__(path, format, source)
        self.np = writers._numpy()
        self.run_bytes = max(int(run_bytes), 1)
        self.chunks, self.held, self.runs, self.folder = [], 0, [], None

    def __call__(self, values, ends, supports):
        np = self.np
        values, ends, supports = (np.frombuffer(memoryview(b).cast("B"), dtype=t) for b, t in (
            (values, np.int32), (ends, np.uint64), (supports, np.uint64)))
        n = len(ends)
        # Slices of at most about a run each: a chunk larger than a run makes several.
        step = max(1, n * self.run_bytes // max(values.nbytes + ends.nbytes + supports.nbytes, 1))
        for begin in range(0, n, step):
            end = min(begin + step, n)
            start = int(ends[begin - 1]) if begin else 0
            chunk = (values[start:int(ends[end - 1])].copy(), ends[begin:end] - np.uint64(start),
                     supports[begin:end].copy())
            self.chunks.append(chunk)
            self.held += sum(a.nbytes for a in chunk)
            if self.held > self.run_bytes:
                self._spill()
        self.written += n

    def _sorted(self):
        """The patterns held, sorted (values, ends, supports as numpy arrays), and forgotten."""
        np = self.np
        offsets = np.cumsum([0] + [len(c[0]) for c in self.chunks[:-1]], dtype=np.uint64)
        values = np.concatenate([c[0] for c in self.chunks] or [np.zeros(0, np.int32)])
        ends = np.concatenate([c[1] + o for c, o in zip(self.chunks, offsets)] or
                              [np.zeros(0, np.uint64)])
        supports = np.concatenate([c[2] for c in self.chunks] or [np.zeros(0, np.uint64)])
        self.chunks, self.held = [], 0
        return tuple(np.frombuffer(a, dtype=t) for a, t in zip(
            _zelkor._sort_patterns(values, ends, supports)[:3], (np.int32, np.uint64, np.uint64)))

    def _spill(self):
        import tempfile
        if self.folder is None:
            self.folder = tempfile.TemporaryDirectory(prefix="zelkor-sort-")
        base = os.path.join(self.folder.name, str(len(self.runs)))
        for array, suffix in zip(self._sorted(), (".values", ".ends", ".supports")):
            with self._naming_the_file():
                array.tofile(base + suffix)
        self.runs.append(base)

    def close(self, run):
        try:
            if self.runs:
                if self.chunks:
                    self._spill()
                self._merge()
            else:
                values, ends, supports = self._sorted()
                for begin in range(0, len(ends), self.BLOCK):
                    self._write_slice(values, ends, supports, begin, begin + self.BLOCK)
            super().close(run)
        finally:
            self._forget()

    def abandon(self):
        self._forget()
        super().abandon()

    def _forget(self):
        self.chunks, self.held = [], 0
        if self.folder is not None:
            self.folder.cleanup()
            self.folder = None

    def _write_slice(self, values, ends, supports, begin, end):
        ends, supports = ends[begin:end], supports[begin:end]
        if len(ends):
            start = 0 if begin == 0 else int(self._last_end)
            self._last_end = ends[-1]
            with self._naming_the_file():
                self.writer.write(values[start:int(ends[-1])], ends - self.np.uint64(start), supports)

    def _merge(self):
        """Merges the sorted runs into the file, a block of each at a time."""
        import heapq
        out_values, out_ends, out_supports = [], [], []
        length = 0
        for _, pattern, support in heapq.merge(*map(self._patterns, self.runs)):
            out_values.extend(pattern)
            length += len(pattern)
            out_ends.append(length)
            out_supports.append(support)
            if len(out_ends) == self.BLOCK:
                self._write_block(out_values, out_ends, out_supports)
                out_values, out_ends, out_supports, length = [], [], [], 0
        self._write_block(out_values, out_ends, out_supports)

    def _write_block(self, values, ends, supports):
        np = self.np
        if ends:
            with self._naming_the_file():
                self.writer.write(np.array(values, np.int32), np.array(ends, np.uint64),
                                  np.array(supports, np.uint64))

    def _patterns(self, base):
        """The patterns of one run in its order, as (key, values, support): the key orders as
        the table does (support, highest first, then each item's code, an itemset's opening
        value before a continuing one, a pattern before its extensions)."""
        np = self.np
        with open(base + ".values", "rb") as v, open(base + ".ends", "rb") as e, \
                open(base + ".supports", "rb") as s:
            previous = 0
            while True:
                ends = np.fromfile(e, np.uint64, self.BLOCK).astype(np.int64)
                if not len(ends):
                    return
                supports = np.fromfile(s, np.uint64, len(ends)).tolist()
                values = np.fromfile(v, np.int32, int(ends[-1]) - previous)
                codes = (2 * np.abs(values.astype(np.int64)) - (values < 0)).tolist()
                values = values.tolist()
                starts = [0] + (ends[:-1] - previous).tolist()
                for start, end, support in zip(starts, (ends - previous).tolist(), supports):
                    yield (-support, codes[start:end]), values[start:end], support
                previous = int(ends[-1])


def stream_to(path, format, source, sort, budget):
    """The write callable for write_to=path: in the search's order, or with `sort` in the
    table's order through runs of a quarter of the budget (half the memory available when none
    is given) where numpy is there to sort them."""
    if not sort or writers._numpy() is None:
        return Stream(path, format, source)
    budget = budget or (available_bytes() or 1 << 31) // 2
    return SortedStream(path, format, source, SORT_RUN_BYTES or budget // 4)


def write(result, path, format):
    """Saves a Result mined in memory where a stream could not serve, as a stream would."""
    result.save(path, writers.format_of(path, format))
    result.written = len(result)
    result.write_to = path
    return result
