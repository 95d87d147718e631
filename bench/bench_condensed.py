"""Figures of what zelkor.mine does beyond the frequent set, each job in a fresh child process,
best of ZELKOR_BENCH_REPEATS runs (processor seconds, the steadier on a shared machine, and wall):

- closed and maximal patterns of bms1 at a support of 35 against the full set: patterns and
  seconds of each run (the direct search, and the engine's full set condensed), and of the
  condensing alone (_zelkor._condense over the full arrays); at 20, where the full set (over
  2^148 patterns) cannot be listed, the direct search alone, once, with its peak memory;
- top_k for K = 100, 1,000 and 10,000 on bms1, sign and kosarak10k: the K-th support found, and
  the seconds of mining at that support once known: with the same engine on one thread (as
  top_k searches), and with the automatic choice of engine and threads;
- gaps and spans on sign and bible: patterns and seconds with max_gap, max_span and min_gap
  against none, and with_sequences alone (one thread: these searches run on one).

    PYTHONPATH=build:. python bench/bench_condensed.py     # prints markdown tables (minutes)
"""
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(ROOT, "..", "shared", "data"))
REPEATS = int(os.environ.get("ZELKOR_BENCH_REPEATS", "3"))

TOP_K_DATABASES = ("bms1", "sign", "kosarak10k")
TOP_KS = (100, 1000, 10000)
# (database, minsup, rows of constraints)
GAPS = [("sign", 60, [{}, {"max_gap": 1}, {"max_gap": 2}, {"max_span": 10},
                      {"min_gap": 2, "max_span": 10}, {"with_sequences": True}]),
        ("bible", 0.005, [{}, {"max_gap": 1}, {"max_gap": 2}, {"max_span": 10},
                          {"min_gap": 2, "max_span": 10}, {"with_sequences": True}])]


def path(name):
    return os.path.join(SHARED, f"{name}.txt")


def best(call):
    """(result, processor seconds, wall seconds) of the fastest of REPEATS calls."""
    runs = []
    for _ in range(REPEATS):
        processor, wall = time.process_time(), time.perf_counter()
        result = call()
        runs.append((time.process_time() - processor, time.perf_counter() - wall, result))
    cpu, wall, result = min(runs, key=lambda run: run[0])
    return result, cpu, wall


def child_condensed():
    import _zelkor
    import zelkor
    rows = {}
    for output in ("all", "closed", "maximal"):
        result, cpu, wall = best(lambda: zelkor.mine(path("bms1"), 35, output=output))
        rows[output] = {"patterns": len(result), "cpu": cpu, "wall": wall, "engine": result.engine}
    engine = rows["all"]["engine"]
    for output in ("closed", "maximal"):
        result, cpu, wall = best(lambda: zelkor.mine(path("bms1"), 35, output=output,
                                                     engine=engine))
        rows[f"{output}, {engine}"] = {"patterns": len(result), "cpu": cpu, "wall": wall}
    run = _zelkor._run(engine, path("bms1"), 35)
    for mode in ("closed", "maximal"):
        kept, cpu, wall = best(lambda: _zelkor._condense(run["values"], run["ends"],
                                                         run["supports"], mode))
        rows[f"_condense {mode}"] = {"patterns": len(kept), "cpu": cpu, "wall": wall}
    return rows


def child_condensed_at(minsup, output):
    import resource

    import zelkor
    processor, wall = time.process_time(), time.perf_counter()
    result = zelkor.mine(path("bms1"), minsup, output=output)
    return {"patterns": len(result), "cpu": time.process_time() - processor,
            "wall": time.perf_counter() - wall, "engine": result.engine,
            "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}


def child_top_k(name, k):
    import zelkor
    top, cpu, wall = best(lambda: zelkor.mine(path(name), top_k=k))
    row = {"threshold": top.threshold, "patterns": len(top), "engine": top.engine,
           "top_cpu": cpu, "top_wall": wall}
    same, cpu, wall = best(lambda: zelkor.mine(path(name), top.threshold, engine=top.engine,
                                               threads=1))
    assert len(same) == len(top)
    row.update(same_cpu=cpu, same_wall=wall)
    auto, cpu, wall = best(lambda: zelkor.mine(path(name), top.threshold))
    row.update(auto_engine=auto.engine, auto_cpu=cpu, auto_wall=wall)
    return row


def child_gaps(name, minsup, options):
    import zelkor
    result, cpu, wall = best(lambda: zelkor.mine(path(name), minsup, threads=1,
                                                 engine="LargePrefixProjection", **options))
    return {"patterns": len(result), "cpu": cpu, "wall": wall}


def run_child(*job):
    search_path = os.pathsep.join(filter(None, [ROOT, os.environ.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", json.dumps(job)],
                          env=dict(os.environ, PYTHONPATH=search_path), capture_output=True,
                          text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


JOBS = {"condensed": child_condensed, "condensed_at": child_condensed_at, "top_k": child_top_k,
        "gaps": child_gaps}


def main():
    if sys.argv[1:2] == ["--child"]:
        name, *args = json.loads(sys.argv[2])
        print(json.dumps(JOBS[name](*args)))
        return
    if not os.path.exists(path("bms1")):
        sys.exit(f"no {path('bms1')}: this benchmark needs the shared databases")
    print(f"Best of {REPEATS} runs; seconds of processor time (wall in parentheses).\n")

    rows = run_child("condensed")
    print("bms1 at a support of 35\n\n| output | patterns | seconds |\n|---|---:|---:|")
    for output, row in rows.items():
        print(f"| {output} | {row['patterns']:,} | {row['cpu']:.3f} ({row['wall']:.3f}) |")
    print("\nbms1 at a support of 20, one run each\n\n| output | patterns | seconds | peak MB |\n"
          "|---|---:|---:|---:|")
    for output in ("closed", "maximal"):
        row = run_child("condensed_at", 20, output)
        print(f"| {output} ({row['engine']}) | {row['patterns']:,} | {row['cpu']:.1f} "
              f"({row['wall']:.1f}) | {row['peak_mb']:.0f} |")

    print("\nThe K most frequent patterns, and mining at the support of the K-th once known\n")
    print("| database | K | K-th support | patterns | top_k | at that support, same engine, one "
          "thread | at that support, automatic |\n|---|---:|---:|---:|---:|---:|---:|")
    for name in TOP_K_DATABASES:
        for k in TOP_KS:
            r = run_child("top_k", name, k)
            print(f"| {name} | {k:,} | {r['threshold']:,} | {r['patterns']:,} | "
                  f"{r['top_cpu']:.4f} ({r['top_wall']:.4f}) {r['engine']} | "
                  f"{r['same_cpu']:.4f} ({r['same_wall']:.4f}) | "
                  f"{r['auto_cpu']:.4f} ({r['auto_wall']:.4f}) {r['auto_engine']} |")

    print("\nGaps and spans (LargePrefixProjection, one thread)\n\n"
          "| database | minsup | constraints | patterns | seconds |\n|---|---:|---|---:|---:|")
    for name, minsup, options in GAPS:
        for option in options:
            r = run_child("gaps", name, minsup, option)
            given = ", ".join(f"{k}={v}" for k, v in option.items()) or "none"
            print(f"| {name} | {minsup} | {given} | {r['patterns']:,} | "
                  f"{r['cpu']:.3f} ({r['wall']:.3f}) |")


if __name__ == "__main__":
    main()
