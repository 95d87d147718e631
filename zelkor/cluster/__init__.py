"""Mining a database held in partitions, with exact supports: the steps zelkor.dask runs as
tasks on a cluster, each a plain function of numpy arrays, so that any executor can run them
(tests run them in one process with InProcess).

Every call first counts, partition by partition, the sequences holding each item (count): the
sums give the threshold over all sequences and the frequent items; the infrequent ones are in
no pattern and are dropped. Every pattern begins with a frequent item, its root. Then either

- the search is divided (search, local): the filtered database goes once to every worker, and a
  task mines the patterns beginning with a few prefixes, handing back the rest of its search as
  new tasks when it runs past its time slice; or
- the data is divided (project, plan, data), for data larger than a worker's share of memory:
  a task owns some prefixes and receives, of each sequence holding one, only the part those
  prefixes can use; a root with too much data is split by its next item, a few levels down.

A task's engine run and what it sends back are in task; the client's assembly into one Result
in gather; reading a partition in read.
"""
from zelkor.cluster import count, data, search

# ---- choosing how to divide the work

# Each worker holds the filtered database twice (the arrays it was sent, and the engine module's
# copy with the sequences holding each item: about 8 bytes a value and 12 a sequence), and beside
# them a task's selection and the engine's own form of it: about this many bytes a value in all;
# it goes whole to workers with FIT_SHARE times that.
LOCAL_BYTES_PER_VALUE = 40
FIT_SHARE = 2


def run(executor, parts, *, options, time_slice, constraints=None, divide="auto",
        task_bytes=None, order=None, report=None, searched=(), write=None):
    """A zelkor.Result of the data in `parts` (handles of Parts, handed over), the search
    divided when divide is "search", or "auto" and a worker's copy of the database takes at most
    1/FIT_SHARE of the smallest worker's memory; else each task sent the data its prefixes need
    ("data"), which serves plain frequent patterns only (`searched` names the options given that
    it does not serve). options: a zelkor.options.Options; constraints: its gaps and span in
    itemset places. write=(folder, items(labels)): the tasks write Parquet files there, and the
    result is a WrittenResult."""
    counts = executor.gather([executor.submit(count.count, p) for p in parts])
    size = sum(c.n_values for c in counts) * LOCAL_BYTES_PER_VALUE  # infrequent items included
    fits = executor.memory is None or size * FIT_SHARE <= executor.memory
    if divide == "search" or (divide == "auto" and fits):
        return search.search(executor, parts, options.minsup, engine=options.engine,
                      min_length=options.min_length, max_length=options.max_length,
                      max_patterns=options.max_patterns, time_limit=options.time_limit,
                      threads=options.threads, output=options.output, top_k=options.top_k,
                      constraints=constraints, with_sequences=options.with_sequences,
                      order=order, time_slice=time_slice, report=report, write=write,
                      counts=counts)
    if searched:
        raise MemoryError(f"{searched[0]} needs the database on every worker, but it takes "
                          f"about {size / 2**20:,.0f} MiB, more than 1/{FIT_SHARE} of a worker's "
                          f"{executor.memory / 2**20:,.0f} MiB: give the workers more memory")
    plain = {name: getattr(options, name)
             for name in ("engine", "max_length", "min_length", "threads")}
    if write is None:
        return data.mine(executor, parts, options.minsup, task_bytes=task_bytes, order=order,
                    report=report, counts=counts, **plain)
    return data.written_by_data(executor, parts, options.minsup, counts, task_bytes, order, report,
                            write, **plain)


class InProcess:
    """An executor that runs every step at once in this process."""
    workers = 1
    memory = None

    def wait_any(self, handles, timeout=None):
        return list(handles)

    def result(self, handle):
        return handle

    def cancel(self, handles):
        pass

    def broadcast(self, handle):
        return handle

    def submit(self, fn, *args, **options):
        return fn(*args)

    def gather(self, handles):
        return list(handles)

    def as_completed(self, handles):
        return iter(handles)

    def split(self, handle, n):
        return list(handle)

    def share(self, value):
        return value

    def everywhere(self, fn, *args):
        fn(*args)
