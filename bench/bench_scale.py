"""Data beyond one worker's share (not run by the tests): kosarak70k copied COPIES times into
one file in the temporary folder (never the project), mined on a local cluster of single-
threaded workers of bounded memory with the patterns written to Parquet (write_to=), the
threshold scaled with the copies. Gives the call's time, the patterns, and each worker's peak
resident memory (its process's maximum); then the same call on workers too small, which is to
raise a MemoryError saying what to change; and zelkor.mine(threads=M) on the same file.

    PYTHONPATH=build:. python bench/bench_scale.py [--copies 10] [--minsup 600] [--workers 4]
        [--memory-limit 1.5GB] [--small 250MB] [--divide auto]
"""
import argparse
import logging
import os
import resource
import shutil
import sys
import tempfile
import time

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")


def copies(path, n, folder):
    """The file written n times over into one file of the folder."""
    out = os.path.join(folder, f"{n}x-{os.path.basename(path)}")
    with open(path, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        data += b"\n"
    with open(out, "wb") as f:
        for _ in range(n):
            f.write(data)
    return out


def _peak_bytes():
    """This process's largest resident set so far (Linux gives kilobytes)."""
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024


def on_cluster(path, minsup, workers, memory_limit, divide, out):
    """(seconds, result or the error raised, each worker's peak resident bytes) of one call
    on a new local cluster."""
    import distributed

    from zelkor import dask as zdask
    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  memory_limit=memory_limit, dashboard_address=":0",
                                  silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(workers)
        started = time.perf_counter()
        try:
            result = zdask.mine(path, minsup, client=client, write_to=out, divide=divide)
        except MemoryError as error:
            result = error
        seconds = time.perf_counter() - started
        peaks = client.run(_peak_bytes, on_error="return")
    return seconds, result, sorted(p for p in peaks.values() if isinstance(p, int))


def rows(copies_n=10, minsup=600, workers=4, memory_limit="1.5GB", small="250MB",
         divide="auto"):
    import zelkor
    lines = []
    folder = tempfile.mkdtemp(prefix="zelkor-scale-")
    try:
        path = copies(os.path.join(DATA, "kosarak70k.txt"), copies_n, folder)
        size = os.path.getsize(path)
        out = os.path.join(folder, "patterns")
        seconds, result, peaks = on_cluster(path, minsup, workers, memory_limit, divide, out)
        if isinstance(result, BaseException):
            raise result
        written = sum(os.path.getsize(f) for f in result.files)
        started = time.perf_counter()
        alone = zelkor.mine(path, minsup, threads=workers)
        alone_s = time.perf_counter() - started
        # (A loaded machine may leave it short of its memory budget: then it says so.)
        assert not alone.complete or len(alone) == len(result), (len(alone), len(result))
        stopped = "" if alone.complete else f" (stopped: {alone.stopped})"
        mib = [f"{p / 2**20:,.0f}" for p in peaks]
        lines += [f"kosarak70k copied {copies_n} times ({size / 1e6:.1f} MB) at {minsup}, "
                  f"{workers} single-threaded workers of {memory_limit} ({os.cpu_count()} "
                  "cores, shared):", "",
                  "| run | seconds | patterns | workers' peak MiB | files |",
                  "|---|---:|---:|---:|---:|",
                  f"| `zelkor.dask.mine(write_to=...)` | {seconds:.1f} | {len(result):,} | "
                  f"{', '.join(mib)} | {len(result.files)} ({written / 1e6:.0f} MB) |",
                  f"| `zelkor.mine(threads={workers})` | {alone_s:.1f} | {len(alone):,}{stopped} "
                  "| | |"]
        if small:
            shutil.rmtree(out, ignore_errors=True)
            seconds, error, peaks = on_cluster(path, minsup, workers, small, divide, out)
            said = (f"{type(error).__name__}: {error}" if isinstance(error, BaseException)
                    else f"no error: {len(error):,} patterns")
            lines += ["", f"Workers of {small}: after {seconds:.1f} s, {said}"]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--copies", type=int, default=10)
    parser.add_argument("--minsup", type=int, default=600)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--memory-limit", default="1.5GB")
    parser.add_argument("--small", default="250MB", help="'' for no second run")
    parser.add_argument("--divide", default="auto", choices=("auto", "search", "data"))
    args = parser.parse_args()
    print("\n".join(rows(args.copies, args.minsup, args.workers, args.memory_limit, args.small,
                         args.divide)))


if __name__ == "__main__":
    sys.exit(main())
