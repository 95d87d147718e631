"""Mining on a Dask cluster: `zelkor.dask.mine(source, minsup)` counts the items partition by
partition, sends each task the projected sequences of the prefixes it owns and runs an engine per
task, so the patterns and supports are exactly those of zelkor.mine on the whole data (the steps
are in zelkor.partitioned). Needs dask and distributed: pip install zelkor[dask].

Workers run one task at a time per process (an engine holds the interpreter lock): start them with
one thread each, as many processes as cores.
"""
import contextlib
import glob
import logging
import operator
import os
import sys
import time

import numpy as np

import zelkor
from zelkor import partitioned, readers
from zelkor.result import Pattern

FRAME_OPTIONS = ("sequence", "item", "order")
_ROW = "__zelkor_row"           # the row order of events when no order column is given
_ROW_BITS = 40                  # rows per input partition the row numbers leave room for


def mine(source, minsup, *, client=None, engine="auto", max_length=None, min_length=2,
         output=None, task_bytes=None, progress=False, **reader_options):
    """Mines the frequent sequential patterns of partitioned data on a Dask cluster.

    source: a path, a glob or a list of paths (each file one partition, signed or SPMF as in
        zelkor.mine; format= forces one); a dask.bag of sequences; or a dask.dataframe of events
        with sequence=, item= and optionally order= naming its columns (the events of one
        sequence may lie in several partitions).
    minsup: an int count of sequences, or a float fraction of all sequences (rounded up).
    client: a distributed.Client; default: the current one, else a local cluster of one
        single-threaded worker per core, started and closed for the call.
    engine, max_length, min_length: as in zelkor.mine.
    output: a directory: each task writes its patterns there as a Parquet file (columns pattern,
        support, length) and the result holds the counts and the files instead of the patterns.
    task_bytes: the most projected data one task should mine; a root whose projected data is
        larger is split by the pattern's next item. Default: a quarter of a worker's share of
        the data, at least 256 KiB. There are at least 8 tasks per worker, the largest first.
    progress: True for a line of tasks done on standard error, or a callable progress(done,
        total) called as tasks finish.

    Returns a zelkor.Result (or, with output, a WrittenResult) whose `tasks` lists a TaskReport
    per task. Raises as zelkor.mine does; errors raised reading a partition name its file.
    """
    started = time.perf_counter()
    zelkor._check_minsup(minsup)
    zelkor._check_engine(engine)
    zelkor._check_count("max_length", max_length, allow_none=True)
    zelkor._check_count("min_length", min_length, allow_none=False)
    if min_length not in (1, 2):
        raise ValueError(f"min_length must be 1 (single items too) or 2, not {min_length}")
    zelkor._check_count("task_bytes", task_bytes, allow_none=True)
    if not (isinstance(progress, bool) or callable(progress)):
        raise TypeError(f"progress must be True, False or a callable, not "
                        f"{type(progress).__name__}")
    if output is not None:
        output = _output_directory(output)
    with _connected(client) as client:
        executor = _Executor(client)
        parts, order = _partitions(executor, source, reader_options)
        with _progress(progress) as report:
            if output is None:
                result = partitioned.mine(executor, parts, minsup, engine=engine,
                                          max_length=max_length, min_length=min_length,
                                          task_bytes=task_bytes, order=order, report=report)
                result.seconds = time.perf_counter() - started
                return result
            prepared = partitioned.prepare(executor, parts, minsup, engine, max_length,
                                           task_bytes, order)
            return _written(executor, prepared, min_length, max_length, report, started, output)


# ---- the cluster

class _Executor:
    """The steps of zelkor.partitioned as tasks of a distributed.Client."""

    def __init__(self, client):
        self.client = client
        self.workers = max(1, len(client.nthreads()))

    def submit(self, fn, *args, **options):
        # Arguments are numpy arrays and plans: not worth hashing for a key.
        return self.client.submit(fn, *args, pure=False, **options)

    def gather(self, futures):
        return self.client.gather(futures)

    def as_completed(self, futures):
        import distributed
        return distributed.as_completed(futures)

    def split(self, future, n):
        return [self.client.submit(operator.getitem, future, k) for k in range(n)]

    def share(self, value):
        # A task rather than scattered data: a worker lost with it does not lose it.
        return self.client.submit(_identity, value, pure=False)


def _identity(value):
    return value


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

def _partitions(executor, source, options):
    """(handles of Parts, every item in order of first appearance or None) for the source."""
    import dask
    import dask.bag
    for name in options:
        if name not in zelkor.READER_OPTIONS:
            raise TypeError(f"mine() got an unexpected keyword argument {name!r}")
    if isinstance(source, (str, os.PathLike)) or (
            isinstance(source, (list, tuple)) and source
            and all(isinstance(p, (str, os.PathLike)) for p in source)):
        readers._refuse_options("files", **{k: options.get(k) for k in FRAME_OPTIONS})
        return [executor.submit(partitioned.read_file, path, options.get("format"))
                for path in _paths(source)], None
    if isinstance(source, dask.bag.Bag):
        readers._refuse_options("a dask.bag", **options)
        return [executor.submit(partitioned.read_sequences, p)
                for p in executor.client.compute(source.to_delayed())], None
    if dask.is_dask_collection(source) and hasattr(source, "columns"):
        readers._refuse_options("a dask DataFrame", format=options.get("format"))
        return _frame_partitions(executor, source, **{k: options.get(k) for k in FRAME_OPTIONS})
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
    parts = [executor.submit(partitioned.read_frame, [buckets[b] for buckets in split],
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

class WrittenResult:
    """What mine(output=DIR) found: the patterns are in `files` (Parquet: pattern as a list of
    itemsets, support, length), the rest as in zelkor.Result. len(r) is the number of patterns;
    iteration and to_pandas() read the files back."""

    def __init__(self, files, n_patterns, prepared, seconds, tasks):
        self.files = files
        self.n_patterns = n_patterns
        self._prepared = prepared
        self.n_sequences = prepared.n_sequences
        self.threshold = prepared.threshold
        self.engine = prepared.engine
        self.complete = True
        self.stopped = None
        self.seconds = seconds
        self.tasks = tasks

    def __len__(self):
        return self.n_patterns

    def __iter__(self):
        import pyarrow.parquet as pq
        for path in self.files:
            table = pq.read_table(path, columns=["pattern", "support"])
            for itemsets, support in zip(table.column("pattern").to_pylist(),
                                         table.column("support").to_pylist()):
                yield Pattern(tuple(map(tuple, itemsets)), support)

    def to_pandas(self):
        """All patterns read back into the DataFrame zelkor.Result.to_pandas() gives."""
        return self._read().to_pandas()

    def _read(self):
        """The files as a Result: items mapped back to their codes."""
        import pandas as pd
        import pyarrow as pa
        import pyarrow.parquet as pq
        table = pa.concat_tables([pq.read_table(p) for p in self.files]) if self.files else None
        if table is None or not table.num_rows:
            values, ends, supports = (np.empty(0, t) for t in (np.int32, np.uint64, np.uint64))
        else:
            patterns = table.column("pattern").combine_chunks()
            itemsets = patterns.values
            starts = np.asarray(itemsets.offsets)
            labels = self._prepared.vocabulary.labels
            codes = pd.Index(labels[1:]).get_indexer(itemsets.values.to_pandas()) + 1
            opens = np.zeros(len(codes), dtype=bool)
            opens[starts[:-1]] = True
            values = np.where(opens, -codes, codes).astype(np.int32)
            ends = starts[np.asarray(patterns.offsets)[1:]].astype(np.uint64)
            supports = table.column("support").to_numpy().astype(np.uint64)
        return partitioned.flat_result(values, ends, supports, self._prepared, self.seconds)

    def __repr__(self):
        return (f"<zelkor.dask.WrittenResult: {self.n_patterns:,} patterns in "
                f"{self.n_sequences:,} sequences at support >= {self.threshold:,}, {self.engine}, "
                f"{self.seconds:.2f} s, {len(self.files)} files>")


def _output_directory(output):
    """The directory for the tasks' files, made if need be: one holding such files already would
    mix two results."""
    if not isinstance(output, (str, os.PathLike)):
        raise TypeError(f"output must be a directory path, not {type(output).__name__}")
    output = os.fsdecode(os.fspath(output))
    os.makedirs(output, exist_ok=True)
    stale = glob.glob(os.path.join(glob.escape(output), "part-*.parquet"))
    if stale:
        raise FileExistsError(f"{output} already holds pattern files ({os.path.basename(stale[0])} "
                              "...): remove them or choose another directory")
    return output


def _written(executor, prepared, min_length, max_length, report, started, output):
    labels = prepared.vocabulary.labels
    items = _arrow_items(labels)
    shared = executor.share(items)
    files = [os.path.join(output, f"part-{k:05d}.parquet")
             for k in range(len(prepared.plan.tasks))]
    futures = partitioned.submit_tasks(executor, prepared, max_length, _mine_to_file,
                                       lambda k: (files[k], shared))
    figures = partitioned.wait(executor, futures, report)
    found = partitioned.found_patterns(prepared.vocabulary, prepared.plan.split, min_length,
                                       max_length)
    if len(found.lengths):
        files.append(os.path.join(output, f"part-{len(files):05d}.parquet"))
        _write_parquet(files[-1], found, items)
    n_patterns = len(found.lengths) + sum(patterns for _, _, patterns in figures)
    return WrittenResult(files, n_patterns, prepared, time.perf_counter() - started,
                         partitioned.reports(prepared, figures))


def _arrow_items(labels):
    """The items as one Arrow array: Parquet holds a column of one type."""
    import pyarrow as pa
    try:
        return pa.array(labels[1:])
    except (pa.ArrowInvalid, pa.ArrowTypeError) as error:
        raise TypeError(f"output= writes the items to Parquet, which needs items of one type: "
                        f"{error}") from None


def _mine_to_file(path, items, engine, threshold, units, max_length, pieces):
    """Mines a task and writes its patterns to path; (input values, seconds, patterns)."""
    found = partitioned.mine_task(engine, threshold, units, max_length, pieces)
    _write_parquet(path, found, items)
    return found.input_values, found.seconds, len(found.lengths)


def _write_parquet(path, found, items):
    """Patterns as rows (pattern: a list of itemsets of items, support, length), written whole
    under another name first, so a task run again never leaves half a file."""
    import pyarrow as pa
    import pyarrow.parquet as pq
    values, lengths = found.values.astype(np.int64), found.lengths.astype(np.int64)
    ends = np.cumsum(lengths)
    opens = values < 0
    itemsets = pa.LargeListArray.from_arrays(
        pa.array(np.append(np.flatnonzero(opens), len(values)), pa.int64()),
        items.take(pa.array(np.abs(values) - 1)))
    in_itemsets = np.cumsum(opens)[ends - 1] if len(ends) else np.empty(0, np.int64)
    patterns = pa.LargeListArray.from_arrays(pa.array(np.append(0, in_itemsets), pa.int64()),
                                             itemsets)
    table = pa.table({"pattern": patterns, "support": found.supports.astype(np.int64),
                      "length": lengths})
    pq.write_table(table, path + ".partial")
    os.replace(path + ".partial", path)


# ---- progress and the command line

@contextlib.contextmanager
def _progress(progress):
    """Yields report(done, total) for each finished task: a line on standard error for True,
    the caller's progress(done, total) for a callable, nothing for False."""
    if progress is True:
        with _progress_line() as report:
            yield report
    else:
        yield progress or None


@contextlib.contextmanager
def _progress_line():
    try:
        from tqdm import tqdm
    except ImportError:
        tqdm = None
    if tqdm is not None:
        bar = tqdm(desc="mining", unit=" tasks", file=sys.stderr)

        def update(done, total):
            bar.total = total
            bar.update(done - bar.n)
        try:
            yield update
        finally:
            bar.close()
        return
    started = time.perf_counter()
    shown = []

    def show(done, total):
        sys.stderr.write(f"\rmining: {done:,} of {total:,} tasks, "
                         f"{time.perf_counter() - started:.1f} s")
        sys.stderr.flush()
        shown.append(True)
    try:
        yield show
    finally:
        if shown:
            sys.stderr.write("\n")
            sys.stderr.flush()


def cli_mine(args):
    """For `zelkor mine DATA --scheduler ADDRESS` (or --workers N): a function taking the
    command line's arguments of zelkor._mine that mines on that cluster."""
    def mine_on_cluster(data, minsup, *, engine, max_length, max_patterns, time_limit,
                        min_length, progress, preproc, threads, interrupt, output="all",
                        top_k=None, min_gap=None, max_gap=None, max_span=None,
                        with_sequences=False, **reader_options):
        for flag, value in (("--max-patterns", max_patterns), ("--time-limit", time_limit),
                            ("--top-k", top_k), ("--min-gap", min_gap), ("--max-gap", max_gap),
                            ("--max-span", max_span)):
            if value is not None:
                raise ValueError(f"{flag} does not apply to mining on a cluster")
        if output != "all" or with_sequences:
            raise ValueError("--closed, --maximal and --with-sequences do not apply to mining on "
                             "a cluster")
        if args.scheduler is not None and args.workers is not None:
            raise ValueError("give --scheduler or --workers, not both")
        if args.workers is not None and args.workers < 1:
            raise ValueError(f"--workers must be 1 or more, not {args.workers}")
        import distributed
        with contextlib.ExitStack() as stack:
            if args.scheduler is not None:
                client = stack.enter_context(distributed.Client(args.scheduler))
            else:
                client = stack.enter_context(_connected(None, workers=args.workers))
            return mine(data, minsup, client=client, engine=engine, max_length=max_length,
                        min_length=min_length, progress=progress, **reader_options)
    return mine_on_cluster
