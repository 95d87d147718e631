"""The search divided over threads: whole-call seconds of the package's engine entry with 1, 2
and all usable threads on the large-output rows, alternating the thread counts run by run (this
machine's pace swings), each run in a fresh child process; and how evenly the work divides, from
the processor seconds of each task: with M cores a call takes at least its longest task and at
least the total over M. A thread left without tasks is handed part of a running one, so how the
work divides depends on the number of threads: for each M the tasks come from a run with M
threads (on this machine's cores, which changes how long they take, not how they divide).

The serial share of a row is the wall time of the steps no thread count shortens, taken from
the call's own step clock (phase_seconds) on all threads: reading the file's facts, loading,
the engine's indexes of the loaded database, planning the tasks (each thread's tables),
gathering after the search, the result's arrays and their handing to Python; over the
one-thread call's seconds. By Amdahl's law it bounds the speed-up of any number of threads. The
table order a Result's first read sorts (on every core) is given apart: a caller that writes the
patterns out or reads them in report order never waits for it. "2 / 1 on 2 cores" runs the one-
and two-thread calls on the same two cores, as a two-core machine would.

    PYTHONPATH=build:. python bench/bench_threads.py
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(ROOT, "..", "shared", "data"))
REPEATS = int(os.environ.get("ZELKOR_BENCH_REPEATS", "3"))
# (file, minsup): the large-output rows, msnbc at a threshold giving about a million patterns.
ROWS = [("bms1.txt", 35), ("sign.txt", 60), ("kosarak10k.txt", 15), ("foodmart.txt", 7),
        ("msnbc.txt", 0.0035), ("kosarak70k.txt", 60), ("bms2.txt", 15), ("fifa.txt", 2000)]
# Every engine whose search divides, or those named in ZELKOR_BENCH_ENGINES (comma-separated);
# ZELKOR_BENCH_ROWS likewise picks rows by file name.
ENGINES = os.environ.get("ZELKOR_BENCH_ENGINES", "PrefixProjection,LargePrefixProjection,RAZivuv,"
                         "ZIZodiz,ZarizODAzazo,VozevIVIvira").split(",")
if os.environ.get("ZELKOR_BENCH_ROWS"):
    ROWS = [row for row in ROWS if row[0] in os.environ["ZELKOR_BENCH_ROWS"].split(",")]
CORES = [2, 4, 8, 16, 64]


# The steps of a call outside its divided search, in the order they run.
SERIAL = ("facts", "load", "index", "plan", "gather", "result", "python")


def child(engine, path, minsup, threads):
    import _zelkor
    started, cpu = time.perf_counter(), time.process_time()
    r = _zelkor._run(engine, path, minsup, threads=threads)
    seconds = time.perf_counter() - started
    phases = dict(r["phase_seconds"], python=seconds - sum(r["phase_seconds"].values()))
    peak_mb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024  # the call's, not the order's
    ordered = time.perf_counter()
    _zelkor._sort_patterns(r["values"], r["ends"], r["supports"])  # a Result's first read
    phases["order"] = time.perf_counter() - ordered
    return {"seconds": seconds, "cpu": time.process_time() - cpu,
            "patterns": r["n_patterns"], "phases": phases,
            "threads": r["threads"], "tasks": r["task_seconds"],
            "peak_mb": peak_mb}


def run_child(*args, cores=None):
    pin = None if cores is None else (lambda: os.sched_setaffinity(0, cores))
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child",
                           json.dumps(args)], capture_output=True, text=True, check=True,
                          preexec_fn=pin)
    return json.loads(done.stdout.splitlines()[-1])


def rows():
    usable = sorted(os.sched_getaffinity(0))
    counts = sorted({1, 2, len(usable)})
    most = counts[-1]
    two_cores = set(usable[:2])
    out = [f"| database | engine | {' | '.join(f'{t} thread(s) s' for t in counts)} | "
           f"2 threads / 1 | 2 / 1 on 2 cores | peak MB {' -> '.join(map(str, counts))} | "
           f"serial ms at {most}: {', '.join(SERIAL)} | serial share | 16 threads at most | "
           f"first read's order ms | patterns |",
           "|---|---|" + "---:|" * (len(counts) + 8)]
    split = ["| database | engine | "
             + " | ".join(f"{m} threads: tasks, longest share, bound" for m in CORES) + " |",
             "|---|---|" + "---:|" * len(CORES)]
    for name, minsup in ROWS:
        path = os.path.join(SHARED, name)
        if not os.path.exists(path):
            continue
        for engine in ENGINES:
            runs = {t: [] for t in counts}
            pinned = {1: [], 2: []}
            for _ in range(REPEATS):
                for t in counts:  # alternating, so a slow spell hits every count alike
                    runs[t].append(run_child(engine, path, minsup, t))
                for t in pinned:
                    pinned[t].append(run_child(engine, path, minsup, t, cores=two_cores))
            secs = {t: statistics.median(r["seconds"] for r in runs[t]) for t in counts}
            on_two = (statistics.median(r["seconds"] for r in pinned[2])
                      / statistics.median(r["seconds"] for r in pinned[1]))
            peak = {t: max(r["peak_mb"] for r in runs[t]) for t in counts}
            # Each serial step's median over the all-threads runs (planning and gathering grow
            # with the threads), over the one-thread call's seconds.
            steps = {p: statistics.median(r["phases"].get(p, 0.0) for r in runs[most])
                     for p in SERIAL}
            one = statistics.median(r["seconds"] for r in runs[1])
            serial = min(1.0, sum(steps.values()) / one)
            order = statistics.median(r["phases"]["order"] for t in counts for r in runs[t])
            out.append(f"| {name} {minsup} | {engine} | "
                       + " | ".join(f"{secs[t]:.2f}" for t in counts)
                       + f" | {secs[2] / secs[1]:.2f} | {on_two:.2f} | "
                       + " -> ".join(f"{peak[t]:.0f}" for t in counts) + " | "
                       + ", ".join(f"{1000 * steps[p]:.0f}" for p in SERIAL)
                       + f" | {serial:.3f} | {1 / (serial + (1 - serial) / 16):.1f}x | "
                       f"{1000 * order:.0f} | "
                       f"{runs[1][0]['patterns']:,} |")
            cells = []
            for m in CORES:
                tasks = (runs[m][0] if m in runs else run_child(engine, path, minsup, m))["tasks"]
                total = sum(tasks) or 1
                longest = max(tasks, default=0)
                cells.append(f"{len(tasks)}: {longest / total:.2f}, "
                             f"{total / max(longest, total / m):.1f}")
            split.append(f"| {name} {minsup} | {engine} | " + " | ".join(cells) + " |")
            print(out[-1], split[-1], sep="\n", flush=True)
    return out + ["", "How the work divides with M threads (one run each: the tasks, the longest "
                  "task's share of their processor seconds, and the bound on the speed-up with "
                  "M cores that follows):", ""] + split


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        print(json.dumps(child(*json.loads(sys.argv[2]))))
    else:
        print("\n".join(rows()))
