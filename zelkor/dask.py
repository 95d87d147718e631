"""Mining on a Dask cluster: `zelkor.dask.mine(source, minsup)` gives exactly what zelkor.mine
gives on the whole data, every search option included. Item supports are counted partition by
partition; then the filtered database goes once to every worker and tasks mine the patterns of
a few first items each, handing back the rest of their search as new tasks when it runs long
(see zelkor.cluster). Data too large for that is shuffled: each task receives only the
sequences its prefixes need. Needs dask and distributed: pip install zelkor[dask].

Each task runs the engine on one thread by default (threads=): start the workers with one thread
each, as many processes as cores.
"""
import concurrent.futures
import contextlib
import glob
import logging
import numbers
import operator
import os
import time

import numpy as np

import zelkor
from zelkor import constraints as item_constraints
from zelkor import cluster, readers
from zelkor.cluster import read
from zelkor.cluster.gather import WrittenResult  # noqa: F401  (what write_to= returns)
from zelkor.cluster.search import TIME_SLICE
from zelkor import options as search_options
from zelkor.progress import reporter as progress_reporter

FRAME_OPTIONS = ("sequence", "item", "order")
DIVISIONS = ("auto", "search", "data")
WORKER_CHECK_SECONDS = 30       # the most a check of the workers may take before it fails
_ROW = "__zelkor_row"           # the row order of events when no order column is given
_ROW_BITS = 40                  # rows per input partition the row numbers leave room for


def mine(source, minsup=None, *, client=None, engine="auto", output="all", top_k=None,
         min_gap=None, max_gap=None, max_span=None, with_sequences=False, max_length=None,
         max_patterns=None, time_limit=None, min_length=2, progress=False, threads=1,
         write_to=None, divide="auto", task_bytes=None, time_slice=TIME_SLICE,
         starts_with=None, ends_with=None, contains=None, excludes=None, **reader_options):
    """Mines the frequent sequential patterns of partitioned data on a Dask cluster.

    source: a path, a glob or a list of paths (each file a partition, a signed file of more
        than 8 MiB one per 8 MiB range of lines; signed or SPMF as in zelkor.mine, format=
        forces one); a dask.bag of sequences; or a dask.dataframe of events
        with sequence=, item= and optionally order= naming its columns (the events of one
        sequence may lie in several partitions).
    minsup: an int count of sequences, or a float fraction of all sequences (rounded up).
    client: a distributed.Client; default: the current one, else a local cluster of one
        single-threaded worker per core, started and closed for the call. Its workers are
        checked first: each must import the same version of zelkor as this process.
    engine, output, top_k, min_gap, max_gap, max_span, with_sequences, max_length,
        max_patterns, time_limit, min_length, starts_with, ends_with, contains, excludes: as
        in zelkor.mine (the item constraints select from the gathered patterns, so not with
        top_k, max_patterns or write_to). Gaps and spans count itemset places (a DataFrame with
        order= is refused with them); with_sequences numbers the sequences across the
        partitions in order (files and bags).
    threads: the engine's threads per task (1: one task per worker thread).
    write_to: a directory, new or empty: each task writes its patterns there as a Parquet file
        (columns pattern, support, length, and with_sequences sequences: the supporting
        sequences' numbers) and the result holds the counts and the files instead of the
        patterns. The files hold what zelkor.mine's result would: with max_patterns the first
        files' rows up to that many; closed or maximal output judged across files by a pass
        over them; top_k's patterns gathered and written once the K-th support is known.
    divide: "search" ships the filtered database once to every worker and divides the search;
        "data" sends each task only the sequences its prefixes need (for data larger than a
        worker's share of memory; plain frequent patterns only); "auto" (default) the first when
        a worker's copy of the data (about 40 bytes a value) takes at most half its memory.
    task_bytes: with divide="data", the most projected data one task should mine (default: a
        quarter of a worker's share, at least 256 KiB, split no further than shipping twice the
        first items' data); giving it chooses divide="data".
    time_slice: seconds a task mines before it hands the rest of its search back as new tasks.
    progress: as in zelkor.mine: True for a bar, or a callable progress(patterns_found,
        seconds) called as each task finishes (the patterns of the tasks finished so far) and
        once at the end with the final count.

    Returns a zelkor.Result (with write_to, a WrittenResult: one that reads the files back)
    whose `tasks` lists a
    TaskReport per task: the patterns are zelkor.mine's, in the order of their first items
    (to_pandas() is equal). Raises as zelkor.mine does; errors raised reading a partition name
    its file; a worker that runs out of memory gives a MemoryError saying what to change.
    """
    started = time.perf_counter()
    if isinstance(output, (str, os.PathLike)) and output not in search_options.OUTPUTS:
        raise ValueError(f"output={output!r}: output is one of "
                         f"{', '.join(map(repr, search_options.OUTPUTS))} as in zelkor.mine; to "
                         "write the patterns to a directory, give write_to=")
    options = search_options.Options(
        minsup, engine=engine, output=output, top_k=top_k, min_gap=min_gap, max_gap=max_gap,
        max_span=max_span, with_sequences=with_sequences, max_length=max_length,
        max_patterns=max_patterns, time_limit=time_limit, min_length=min_length,
        progress=progress, threads=threads)
    if options.threads is None:
        raise TypeError("threads must be an int, not NoneType")
    zelkor._check_count("task_bytes", task_bytes, allow_none=True)
    if not isinstance(divide, str) or divide not in DIVISIONS:
        raise ValueError(f"divide must be one of {', '.join(map(repr, DIVISIONS))}, "
                         f"not {divide!r}")
    if isinstance(time_slice, bool) or not isinstance(time_slice, numbers.Real):
        raise TypeError(f"time_slice must be a number of seconds, not {type(time_slice).__name__}")
    if not 0 < time_slice < float("inf"):
        raise ValueError(f"time_slice must be a positive number of seconds, not {time_slice!r}")
    # Gaps in itemset places: a source without an order column's times.
    places = options.engine_arguments(readers.Input(None, None, 0, 0, False))
    constraints = {name: places[name] for name in options.constraints}
    searched = _searched_options(options)
    if task_bytes is not None and divide == "auto":
        divide = "data"
    if divide == "data" and searched:
        raise ValueError(f"{searched[0]} needs the search divided (divide='search'): with "
                         "divide='data' each task sees only part of the data")
    items = item_constraints.ItemConstraints(starts_with, ends_with, contains, excludes)
    if items:
        for name, given in (("top_k", options.top_k is not None),
                            ("max_patterns", options.max_patterns is not None),
                            ("write_to", write_to is not None)):
            if given:
                raise ValueError(f"{name} does not combine with starts_with, ends_with, "
                                 "contains or excludes on a cluster: the patterns are selected "
                                 "from the gathered result")
    if write_to is not None:
        write_to = _output_directory(write_to)
    run_options = dict(options=options, constraints=constraints, time_slice=float(time_slice))
    with _connected(client) as client:
        _check_workers(client)
        executor = _Executor(client)
        parts, order = _partitions(executor, source, reader_options, options)
        with progress_reporter(options.progress) as report:
            written = None if write_to is None else (write_to, _arrow_items)
            result = cluster.run(executor, parts, divide=divide, task_bytes=task_bytes,
                                 order=order, report=report, searched=searched, write=written,
                                 **run_options)
            if items:   # supports stay those of the whole data: selecting is exact
                result = items.select(result, excluded=True)
            result.seconds = time.perf_counter() - started
            if report is not None:
                report(len(result), result.seconds)     # the final count
            return result


def _searched_options(options):
    """The options given that need the divided search, by name."""
    return [name for name, given in (("top_k", options.top_k is not None),
                                     (f"output={options.output!r}", options.output != "all"),
                                     ("min_gap, max_gap and max_span", bool(options.constraints)),
                                     ("with_sequences", options.with_sequences),
                                     ("max_patterns", options.max_patterns is not None),
                                     ("time_limit", options.time_limit is not None),
                                     (f"min_length={options.min_length}",
                                      options.min_length > 2)) if given]


# ---- the cluster

class _Executor:
    """The steps of zelkor.cluster as tasks of a distributed.Client."""

    def __init__(self, client):
        self.client = client
        self.workers = max(1, len(client.nthreads()))
        limits = [w.get("memory_limit") or 0
                  for w in client.scheduler_info()["workers"].values()]
        self.memory = min(limits) if limits and min(limits) > 0 else None

    def submit(self, fn, *args, **options):
        # Arguments are numpy arrays and plans: not worth hashing for a key. A task that fails
        # for a passing cause (a worker short of memory for a moment) runs once more.
        return self.client.submit(fn, *args, pure=False, retries=1, **options)

    def gather(self, futures):
        with _memory_named():
            return self.client.gather(futures)

    def result(self, future):
        with _memory_named():
            return future.result()

    def wait_any(self, futures, timeout=None):
        import distributed
        try:
            distributed.wait(futures, timeout=timeout, return_when="FIRST_COMPLETED")
        except TimeoutError:
            pass
        return [f for f in futures if f.done()]

    def cancel(self, futures):
        if futures:
            self.client.cancel(futures)

    def broadcast(self, future):
        """The future's value copied to every worker: the tasks then find it where they run."""
        import distributed
        distributed.wait([future])
        if future.status != "finished":
            with _memory_named():
                future.result()     # its error as the task raised it (the value stays there)
        self.client.replicate([future])
        return future

    def as_completed(self, futures):
        import distributed
        return distributed.as_completed(futures)

    def split(self, future, n):
        return [self.client.submit(operator.getitem, future, k) for k in range(n)]

    def share(self, value):
        # A task rather than scattered data: a worker lost with it does not lose it.
        return self.client.submit(_identity, value, pure=False)

    def everywhere(self, fn, *args):
        """Runs fn(*args) on every worker now, beside their tasks; a worker lost meanwhile is
        passed over. It only frees memory, which a worker also gives up to later calls: a
        failure here never hides why the call ends."""
        with contextlib.suppress(Exception):
            self.client.run(fn, *args, on_error="ignore")


def _identity(value):
    return value


@contextlib.contextmanager
def _memory_named():
    """Dask's KilledWorker as what it mostly means here: a worker ran out of memory."""
    import distributed
    try:
        yield
    except distributed.KilledWorker as error:
        raise MemoryError(
            f"a task was lost with every worker that ran it ({error}): mostly a worker short of "
            "memory. Give the workers more memory (memory_limit=, --memory-limit), fewer worker "
            "processes per machine, or the data in more partitions (one file read as several "
            "ranges: a list of smaller files)") from None


# Sent to each worker by value (a function of __main__ travels whole): it must run where zelkor
# itself may be missing.
_PROBE = """
def probe():
    try:
        import zelkor, _zelkor
    except Exception as error:
        return "cannot import zelkor (" + type(error).__name__ + ": " + str(error) + ")"
    return zelkor.__version__
"""


def _check_workers(client, timeout=WORKER_CHECK_SECONDS):
    """Raises RuntimeError naming each worker that cannot run the tasks: none there, zelkor
    missing, or another version of it. A worker missing zelkor would fail unpickling the first
    task and leave the call waiting."""
    namespace = {"__name__": "__main__"}
    exec(_PROBE, namespace)
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        answers = pool.submit(client.run, namespace["probe"], on_error="return").result(timeout)
    except concurrent.futures.TimeoutError:
        raise RuntimeError(f"the workers did not answer a check within {timeout} s: "
                           f"is the scheduler {client.scheduler.address} reachable?") from None
    finally:
        pool.shutdown(wait=False)
    if not answers:
        raise RuntimeError(f"the cluster of {client.scheduler.address} has no workers")
    faults = []
    for worker, answer in sorted(answers.items()):
        if isinstance(answer, BaseException):
            faults.append(f"worker {worker} failed a check: {type(answer).__name__}: {answer}")
        elif answer != zelkor.__version__:
            found = answer if answer.startswith("cannot") else f"runs zelkor {answer}"
            faults.append(f"worker {worker} {found}")
    if faults:
        raise RuntimeError("; ".join(faults) + f": install zelkor {zelkor.__version__}, as this "
                           "process has it, on every worker")


@contextlib.contextmanager
def _connected(client, workers=None):
    """The given client, the current one, or a local cluster for the call."""
    import distributed
    if client is not None:
        if not isinstance(client, distributed.Client):
            raise TypeError(f"client must be a distributed.Client, not {type(client).__name__}")
        yield client
        return
    current = None
    if workers is None:
        try:
            current = distributed.get_client()
        except ValueError:      # none: a cluster of our own
            pass
    if current is not None:
        yield current
        return
    # Its workers' log of a failed task says what the exception raised here says again.
    with distributed.LocalCluster(n_workers=workers or os.cpu_count(), threads_per_worker=1,
                                  processes=True, dashboard_address=":0",
                                  silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as local:
        yield local


# ---- sources

def _partitions(executor, source, reading, options=None):
    """(handles of Parts, every item in order of first appearance or None) for the source."""
    import dask
    import dask.bag
    for name in reading:
        if name not in zelkor.READER_OPTIONS:
            raise TypeError(f"mine() got an unexpected keyword argument {name!r}")
    if isinstance(source, (str, os.PathLike)) or (
            isinstance(source, (list, tuple)) and source
            and all(isinstance(p, (str, os.PathLike)) for p in source)):
        readers._refuse_options("files", **{k: reading.get(k) for k in FRAME_OPTIONS})
        paths, form = _paths(source), reading.get("format")
        # Each worker finds the ranges of its files: the client may not see them.
        ranges = read.ranges_of(executor, paths, form)
        return [executor.submit(read.read_file, path, form, byte_range)
                for path, cuts in zip(paths, ranges) for byte_range in cuts], None
    if isinstance(source, dask.bag.Bag):
        readers._refuse_options("a dask.bag", **reading)
        return [executor.submit(read.read_sequences, p)
                for p in executor.client.compute(source.to_delayed())], None
    if dask.is_dask_collection(source) and hasattr(source, "columns"):
        readers._refuse_options("a dask DataFrame", format=reading.get("format"))
        if options is not None and options.constraints and reading.get("order") is not None:
            raise ValueError("on a cluster min_gap, max_gap and max_span count itemset places: "
                             "with order= they would be in the order column's units in "
                             "zelkor.mine; give the events without order= or mine with "
                             "zelkor.mine")
        if options is not None and options.with_sequences:
            raise ValueError("with_sequences numbers the sequences of files and bags on a "
                             "cluster: the sequences of a dask DataFrame are spread by hash")
        return _frame_partitions(executor, source, **{k: reading.get(k) for k in FRAME_OPTIONS})
    raise TypeError("source must be a path, a glob, a list of paths, a dask.bag of sequences or "
                    f"a dask DataFrame of events, not {type(source).__name__}")


def _paths(source):
    """The files of a path, a glob or a list of them, globs expanded in sorted order."""
    paths = []
    for pattern in [source] if isinstance(source, (str, os.PathLike)) else source:
        pattern = os.fsdecode(os.fspath(pattern))
        if glob.has_magic(pattern):
            matches = sorted(glob.glob(pattern))
            if not matches:
                raise FileNotFoundError(f"no file matches {pattern}")
            paths += matches
        else:
            paths.append(pattern)
    return paths


def _frame_partitions(executor, frame, sequence, item, order):
    """The events of each sequence gathered into one bucket (hashed by sequence), each bucket a
    Part; the items in order of first appearance over the partitions, as zelkor.mine numbers
    them."""
    readers.read_frame(frame._meta, sequence, item, order)     # the columns' errors, at once
    inputs = executor.client.compute(frame.to_delayed())
    n = len(inputs)
    split = [executor.split(executor.submit(_buckets, part, k, sequence, item, order, n), n + 1)
             for k, part in enumerate(inputs)]
    seen = executor.gather([buckets[n] for buckets in split])
    order_seen = list(dict.fromkeys(x for items in seen for x in items))
    parts = [executor.submit(read.read_frame, [buckets[b] for buckets in split],
                             sequence, item, order or _ROW) for b in range(n)]
    return parts, order_seen


def _buckets(frame, k, sequence, item, order, n):
    """Partition k's events in n buckets by sequence, then its items in order of appearance."""
    import pandas as pd
    if order is None:
        frame = frame.assign(**{_ROW: (k << _ROW_BITS) + np.arange(len(frame), dtype=np.int64)})
    bucket = pd.util.hash_pandas_object(frame[sequence], index=False).to_numpy() % n
    return [frame[bucket == b] for b in range(n)] + [pd.unique(frame[item]).tolist()]


# ---- patterns written by the tasks

def _output_directory(write_to):
    """The directory for the tasks' files, made if need be. One holding anything already would
    mix two results, or hold links a task could be made to write through."""
    if not isinstance(write_to, (str, os.PathLike)):
        raise TypeError(f"write_to must be a directory path, not {type(write_to).__name__}")
    write_to = os.fsdecode(os.fspath(write_to))
    os.makedirs(write_to, exist_ok=True)
    entries = sorted(os.listdir(write_to))
    ours = [e for e in entries if e.startswith("part-") and e.endswith(".parquet")]
    if ours:
        raise FileExistsError(f"{write_to} already holds pattern files ({ours[0]} ...): remove "
                              "them or choose another directory")
    if entries:
        raise FileExistsError(f"{write_to} holds entries that are not this run's ({entries[0]} "
                              "...): give write_to a new or empty directory")
    return write_to


def _arrow_items(labels):
    """The items as one Arrow array: Parquet holds a column of one type."""
    import pyarrow as pa
    try:
        return pa.array(labels[1:])
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        raise TypeError(f"write_to writes the items to Parquet, which needs items of one type: "
                        f"{error}") from None
