"""Cluster mining figures (not run by the tests): per database, zelkor.mine with one thread
against zelkor.dask.mine on a local cluster of single-threaded workers, both whole calls (the
cluster already running), best of a few runs taken in turns; and how the work was split: the
replication factor (bytes of all tasks' projected sequences over the database's bytes), the
largest task's share of the work (engine processor seconds) and what the tasks sent back.

    PYTHONPATH=build:. python bench/bench_dask.py [--workers 2] [--repeat 3] [NAME:MINSUP ...]

NAME is a file of ../shared/data without .txt; MINSUP an int count or a float fraction.
"""
import argparse
import os
import time

import numpy as np

import zelkor
from zelkor import dask as zdask
from zelkor import partitioned

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")
ROWS = ["bms1:35", "kosarak70k:63", "msnbc:0.01"]


def best_of(repeat, *calls):
    """The least wall time of each call over `repeat` rounds, the calls taken in turns (a
    machine shared with others slows whichever runs at the time), and each call's last result."""
    times, results = [float("inf")] * len(calls), [None] * len(calls)
    for _ in range(repeat):
        for k, call in enumerate(calls):
            started = time.perf_counter()
            results[k] = call()
            times[k] = min(times[k], time.perf_counter() - started)
    return times, results


def processor_seconds(client, call):
    """(processor seconds of this process, of the busiest worker process) during call(): what
    the wall time would be on cores of one's own."""
    def used():
        return time.process_time(), client.run(time.process_time)
    here, workers = used()
    call()
    (here_after, workers_after) = used()
    return here_after - here, max(workers_after[w] - workers[w] for w in workers)


def row(client, name, minsup, repeat):
    path = os.path.join(DATA, f"{name}.txt")
    data_bytes = len(partitioned.read_file(path).values) * partitioned.BYTES_PER_VALUE
    (alone, cluster), (expected, result) = best_of(
        repeat, lambda: zelkor.mine(path, minsup), lambda: zdask.mine(path, minsup, client=client))
    started = time.process_time()
    zelkor.mine(path, minsup)
    alone_cpu = time.process_time() - started
    client_cpu, worker_cpu = processor_seconds(client, lambda: zdask.mine(path, minsup,
                                                                          client=client))
    assert len(result) == len(expected), (name, minsup)
    seconds = [t.seconds for t in result.tasks]
    shipped = sum(t.bytes for t in result.tasks)
    # The patterns as the tasks send them: in the narrowest types that hold them.
    sent_back = partitioned.Found.of(*(np.frombuffer(b, dtype) for b, dtype in (
        (result._values, np.int32), (result._ends, np.uint64), (result._supports, np.uint64))))
    returned = sum(a.nbytes for a in sent_back[:3])
    return (f"| {name} | {minsup} | {len(result):,} | {result.engine} | {len(result.tasks)} "
            f"| {shipped / data_bytes:.2f} | {max(seconds) / sum(seconds):.0%} "
            f"| {sum(seconds):.2f} | {data_bytes / 1e6:.1f} | {shipped / 1e6:.1f} "
            f"| {returned / 1e6:.1f} | {alone:.2f} | {cluster:.2f} | {cluster / alone:.2f} "
            f"| {alone_cpu:.2f} | {worker_cpu:.2f} | {client_cpu:.2f} "
            f"| {max(worker_cpu, client_cpu) / alone_cpu:.2f} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", nargs="*", default=ROWS, metavar="NAME:MINSUP")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    import distributed
    started = time.perf_counter()
    with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        print(f"local cluster of {args.workers} single-threaded workers started in "
              f"{time.perf_counter() - started:.1f} s; load average "
              f"{' '.join(f'{x:.1f}' for x in os.getloadavg())}\n")
        print("| database | minsup | patterns | engine | tasks | replication | largest task "
              "| task CPU s | data MB | sent to tasks MB | patterns sent back MB | zelkor.mine s "
              "| cluster s | ratio | zelkor.mine CPU s | busiest worker CPU s | client CPU s "
              "| CPU ratio |")
        print("|---|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
              "---:|---:|")
        for database_row in args.rows:
            name, minsup = database_row.split(":")
            minsup = float(minsup) if "." in minsup else int(minsup)
            print(row(client, name, minsup, args.repeat), flush=True)


if __name__ == "__main__":
    main()
