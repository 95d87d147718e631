"""Cluster mining figures (not run by the tests): per database, zelkor.dask.mine on local
clusters of M single-threaded workers beside zelkor.mine on M threads, mining calls only (the
cluster already up), the two taken in turns; how the work divided (from the tasks' own figures:
engine processor seconds, values received, patterns); the schedule those figures give on more
workers than the machine has cores; two workers and one thread on the same two cores; and
Spark's PrefixSpan at the same cores when it can run.

    PYTHONPATH=build:. python bench/bench_dask.py [--workers 1 2 4 8 16] [--repeat 2]
        [--spark-cores 4] [--two-cores 0,1] [--overhead] [NAME:MINSUP ...]

NAME is a file of ../shared/data without .txt; MINSUP an int count or a float fraction.
"""
import argparse
import heapq
import json
import logging
import os
import shutil
import statistics
import subprocess
import sys
import time

import zelkor
from zelkor import dask as zdask
from zelkor.cluster import local, read, search, task
from zelkor.cluster.count import choose_engine, count, threshold_of, vocabulary

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_spark  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")
ROWS = ["bms1:35", "kosarak70k:60", "msnbc:0.0035", "fifa:2200", "fifa:2000", "foodmart:9"]
WORKERS = (1, 2, 4, 8, 16)
SIMULATED = (4, 8, 16, 32, 64)
TWO_CORES = "0,1"


def timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


def makespan(seconds, workers):
    """The finishing time of tasks of these seconds on that many workers, each task as it
    comes to the first free worker, the longest first (the client submits by weight)."""
    free = [0.0] * workers
    for s in sorted(seconds, reverse=True):
        heapq.heapreplace(free, free[0] + s)
    return max(free)


def measure(rows, workers, repeat, threads=None):
    """{(row, M): figures} over local clusters of each size, started once per size, beside
    zelkor.mine on `threads` threads (default M)."""
    import distributed
    out = {}
    for m in workers:
        with distributed.LocalCluster(n_workers=m, threads_per_worker=1, processes=True,
                                      dashboard_address=":0",
                                      silence_logs=logging.CRITICAL) as cluster, \
                distributed.Client(cluster) as client:
            for row in rows:
                name, minsup = _parse(row)
                path = os.path.join(DATA, f"{name}.txt")
                alone, cluster_s = [], []
                for _ in range(repeat):         # A B A B: the machine is shared
                    t, expected = timed(lambda: zelkor.mine(path, minsup, threads=threads or m))
                    alone.append(t)
                    t, result = timed(lambda: zdask.mine(path, minsup, client=client))
                    cluster_s.append(t)
                    assert len(result) == len(expected), (row, m, len(result), len(expected))
                out[row, m] = dict(patterns=len(result), alone=statistics.median(alone),
                                   cluster=statistics.median(cluster_s),
                                   tasks=[(t.seconds, t.bytes, t.patterns) for t in result.tasks])
                print(f"  {row} on {m}: {out[row, m]['cluster']:.2f} s", file=sys.stderr)
    return out


def pinned_pair(rows, repeat):
    """{row: (zelkor.mine(threads=1) s, Dask on 2 single-threaded workers s)}, medians, run in
    a process whose cores are fixed (the workers inherit them)."""
    figures = measure(rows, [2], repeat, threads=1)
    return {row: (figures[row, 2]["alone"], figures[row, 2]["cluster"]) for row in rows}


def two_core_rows(rows, repeat, cores=TWO_CORES):
    """The table of two workers against one thread, both on the same two cores (taskset)."""
    if shutil.which("taskset") is None:
        return ["(two cores not measured: no taskset on this machine)"]
    command = ["taskset", "-c", cores, sys.executable, os.path.abspath(__file__), "--pinned",
               "--repeat", str(repeat), *rows]
    done = subprocess.run(command, capture_output=True, text=True, check=True)
    figures = json.loads(done.stdout.splitlines()[-1])
    lines = [f"On two cores ({cores}, taskset for the whole cluster and for zelkor.mine): two "
             "single-threaded workers against one thread, mining calls only (median of "
             f"{repeat}):", "",
             "| database, minsup | `zelkor.mine(threads=1)` s | Dask 2 workers s | Dask / one "
             "thread |", "|---|---:|---:|---:|"]
    for row in rows:
        alone, pair = figures[row]
        lines.append(f"| {row.replace(':', ', ')} | {alone:.2f} | {pair:.2f} | "
                     f"{pair / alone:.2f} |")
    return lines


def _parse(row):
    name, minsup = row.split(":")
    return name, float(minsup) if "." in minsup else int(minsup)


def one_thread_seconds(path, minsup):
    started = time.process_time()
    zelkor.mine(path, minsup, threads=1)
    return time.process_time() - started


def rows(rows=ROWS, workers=WORKERS, repeat=2, spark_cores=4, two_cores=TWO_CORES):
    """The markdown tables."""
    figures = measure(rows, workers, repeat)
    lines = ["Mining call in seconds (median of the runs), counts equal everywhere; "
             f"{os.cpu_count()} cores, shared with other work:", "",
             "| database, minsup | patterns | " + " | ".join(
                 f"mine {m} thr / Dask {m} wk" for m in workers) + " | Dask / mine at "
             f"{workers[-1]} |",
             "|---|---:|" + "---:|" * (len(workers) + 1)]
    for row in rows:
        cells = [f"{figures[row, m]['alone']:.2f} / {figures[row, m]['cluster']:.2f}"
                 for m in workers]
        last = figures[row, workers[-1]]
        lines.append(f"| {row.replace(':', ', ')} | {figures[row, workers[0]]['patterns']:,} | "
                     + " | ".join(cells) + f" | {last['cluster'] / last['alone']:.2f} |")
    most = workers[-1]
    lines += ["", f"How the work divided on {most} workers (the tasks' own figures: engine "
              "processor seconds over all a task's threads, values received, patterns found), "
              "and the speed-up those tasks give on M workers (each task to the first free "
              "worker, the longest first; the work itself, not the cluster's own cost; "
              "longest / work at most 1/(4M) lets M workers share it evenly):", "",
              "| database, minsup | tasks | work / one thread's | longest task / work "
              "| replication | " + " | ".join(f"speed-up on {m}" for m in SIMULATED) + " |",
              "|---|---:|---:|---:|---:|" + "---:|" * len(SIMULATED)]
    for row in rows:
        name, minsup = _parse(row)
        path = os.path.join(DATA, f"{name}.txt")
        tasks = figures[row, most]["tasks"]
        seconds = [s for s, _, _ in tasks]
        work = sum(seconds)
        data = len(read.read_file(path).values) * task.BYTES_PER_VALUE
        shipped = sum(b for _, b, _ in tasks)
        one = one_thread_seconds(path, minsup)
        speed = [work / makespan(seconds, m) if work else float("nan") for m in SIMULATED]
        lines.append(f"| {row.replace(':', ', ')} | {len(tasks)} | {work / one:.2f} "
                     f"| {max(seconds) / work:.3f} | {shipped / data:.1f} | "
                     + " | ".join(f"{s:.1f}" for s in speed) + " |")
    if two_cores:
        lines += [""] + two_core_rows(rows, repeat, two_cores)
    why = bench_spark.available() or (None if spark_cores else "asked not to")
    if why:
        return lines + ["", f"(Spark's PrefixSpan not run: {why})"]
    lines += ["", f"Spark's PrefixSpan at the same cores ({spark_cores}), maxPatternLength "
              "raised, the count checked against zelkor.mine (single items included):", "",
              "| database, minsup | patterns | Spark local[%d] s | zelkor.mine %d thr s "
              "| Dask %d wk s | Spark / Dask |" % (spark_cores, spark_cores, spark_cores),
              "|---|---:|---:|---:|---:|---:|"]
    with bench_spark.session(spark_cores) as spark:
        for row in rows:
            name, minsup = _parse(row)
            path = os.path.join(DATA, f"{name}.txt")
            data = bench_spark.sequences(path)
            expected = zelkor.mine(path, minsup, min_length=1)
            found, seconds = bench_spark.mine(spark, data,
                                              bench_spark.threshold_of(minsup, len(data)))
            assert found == len(expected), (row, found, len(expected))
            at = figures.get((row, spark_cores))
            alone = f"{at['alone']:.2f}" if at else "-"
            dask_s = f"{at['cluster']:.2f}" if at else "-"
            ratio = f"{seconds / at['cluster']:.0f}" if at else "-"
            lines.append(f"| {row.replace(':', ', ')} | {found:,} | {seconds:.1f} | {alone} "
                         f"| {dask_s} | {ratio} |")
    return lines


def task_overhead(row):
    """A worker's cost of a task beside its search, in this process: (ms of the first task, which
    takes the call's database in; median and largest ms of a task on each root item that reports
    only the item, so no search runs: selecting and handing the engine its sequences)."""
    name, minsup = _parse(row)
    part = read.read_file(os.path.join(DATA, f"{name}.txt"))
    counts = [count(part)]
    threshold = threshold_of(minsup, counts[0].n_sequences)
    vocab = vocabulary(counts, threshold)
    db = local.join([local.filtered(part, vocab.remaps[0], 0)])
    engine = choose_engine("auto", counts, threshold)
    settings = search.Settings(engine, 1, 1, 1, None, 1, {"with_sequences": False}, None,
                              None)
    token = f"overhead-{time.time_ns()}"
    roots = range(1, len(vocab.labels))
    first, _ = timed(lambda: search.mine_units(db, token, settings, threshold, [(-1,)]))
    tasks = [timed(lambda: search.mine_units(db, token, settings, threshold, [(-c,)]))[0]
             for c in roots]
    return 1e3 * first, 1e3 * statistics.median(tasks), 1e3 * max(tasks)


def overhead_rows(rows):
    lines = ["A task's cost beside its search (one process, ms): the first task of a call, "
             "which takes its database in; a task per root item reporting only that item:", "",
             "| database, minsup | first task | task, median | task, largest |",
             "|---|---:|---:|---:|"]
    for row in rows:
        first, median, most = task_overhead(row)
        lines.append(f"| {row.replace(':', ', ')} | {first:.1f} | {median:.2f} | {most:.2f} |")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", nargs="*", default=ROWS, metavar="NAME:MINSUP")
    parser.add_argument("--workers", type=int, nargs="+", default=list(WORKERS))
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--spark-cores", type=int, default=4, help="0: no Spark")
    parser.add_argument("--overhead", action="store_true",
                        help="only a task's cost beside its search, in this process")
    parser.add_argument("--two-cores", default=TWO_CORES, metavar="CORES",
                        help="the two cores (taskset -c) of two workers against one thread; "
                             "'' for none")
    parser.add_argument("--pinned", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.pinned:             # the child two_core_rows starts on the two cores
        print(json.dumps(pinned_pair(args.rows, args.repeat)))
        return
    if args.overhead:
        print("\n".join(overhead_rows(args.rows)))
        return
    print("\n".join(rows(args.rows, args.workers, args.repeat, args.spark_cores,
                          args.two_cores)))


if __name__ == "__main__":
    main()
