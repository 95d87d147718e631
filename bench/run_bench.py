"""Benchmarks every engine, each run in its own process: seconds, peak memory, patterns.

    make bench                      # everything below
    ZELKOR_BENCH_ONLY=real make bench   # one section: real, long, sparse, generated, scaling,
                                        # load, package, threads, answers, cluster, spark or
                                        # memory; ZELKOR_BENCH_ONLY=scale runs bench_scale.py

Sections: the real databases of the shared data folder (when present), its long-sequence
databases at low thresholds with the prefix-projection engines' work per extension, generated
databases, a
scaling series from 10,000 to 1,000,000 sequences at a fixed relative threshold, and the loading
speed of the plain file path, the zelkor package's own figures (bench_package.py) and the search
divided over threads (bench_threads.py), and the cluster path on local clusters of 1 to 8
workers (bench_dask.py), and Spark's PrefixSpan beside zelkor.mine and the cluster at the same
cores when pyspark can run (bench_spark.py). Seconds are whole-process wall time (interpreter start, import,
load, mining, result list), the median of several runs; peak memory is the child's maximum
resident set. Writes bench/results/results.md and bench/results/scaling.svg and prints the
table. A slow or failing engine never fails the run: its row says what happened.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import bench_answers  # noqa: E402
import bench_dask  # noqa: E402
import bench_memory  # noqa: E402
import bench_package  # noqa: E402
import bench_scale  # noqa: E402
import bench_spark  # noqa: E402
import bench_threads  # noqa: E402
import gen  # noqa: E402
import plot  # noqa: E402

import _zelkor  # noqa: E402

ENGINES = [engine.name for engine in _zelkor._engines()]
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(HERE, "..", "..", "shared", "data"))
REPEATS = int(os.environ.get("ZELKOR_BENCH_REPEATS", "3"))
TIMEOUT = int(os.environ.get("ZELKOR_BENCH_TIMEOUT", "120"))
ONLY = os.environ.get("ZELKOR_BENCH_ONLY", "")
RESULTS = os.path.join(HERE, "results")

# (database file, absolute minsup, pattern count that public tools agree on, or None)
REAL = [
    ("bms1.txt", 60, 3648),
    ("sign.txt", 110, 27114),
    ("kosarak10k.txt", 20, 18853),
    ("foodmart.txt", 9, 24293),
    ("bms1.txt", 35, 1177238),
    ("bms2.txt", 25, None),
    ("fifa.txt", 3500, None),
    ("leviathan.txt", 150, None),
    ("bible.txt", 500, None),
    ("msnbc.txt", 300, None),
    ("kosarak70k.txt", 120, None),
    ("bike.txt", 5, None),
    ("babysale.txt", 200, None),
]
# The fastest public tool (a C++ vertical id-list miner) on the same rows, measured the same way
# on this kind of machine: (whole-process seconds, peak MB).
PUBLIC_TOOL = {
    ("bms1.txt", 60): (0.17, 15),
    ("sign.txt", 110): (0.34, 5),
    ("kosarak10k.txt", 20): (0.25, 27),
    ("foodmart.txt", 9): (1.4, 147),
    ("bms1.txt", 35): (4.3, 41),
    ("kosarak70k.txt", 90): (1.98, None),
    ("kosarak70k.txt", 60): (6.9, None),
    ("bible.txt", 300): (2.23, None),
    ("babysale.txt", 150): (2.22, None),
    ("bms2.txt", 30): (1.44, None),
    ("fifa.txt", 2200): (4.26, None),
}
# Sparse data with many items, and the rows next to them the public tool was timed on:
# (database file, absolute minsup).
SPARSE = [
    ("kosarak70k.txt", 90),
    ("kosarak70k.txt", 60),
    ("bms2.txt", 30),
    ("bms2.txt", 15),
    ("babysale.txt", 150),
    ("bible.txt", 300),
    ("fifa.txt", 2200),
]
# Long sequences at low thresholds: (database file, absolute minsup).
LONG = [
    ("fifa.txt", 2200),
    ("fifa.txt", 2000),
    ("leviathan.txt", 20),
    ("bible.txt", 60),
    ("sign.txt", 60),
    ("msnbc.txt", 300),
]
GENERATED = [
    # label, sequences, items, mean length, mean itemset, minsup
    ("gen 100k seqs, 1k items", 100000, 1000, 8, 1.0, 0.002),
    ("gen 20k seqs, itemsets of 3", 20000, 500, 15, 3.0, 0.01),
]
SCALING = [10000, 30000, 100000, 300000, 1000000]
SCALING_MINSUP = 0.005


def run_once(engine, path, minsup):
    """(wall seconds, peak MB, output dict) of one run in a child process, or an error text."""
    started = time.perf_counter()
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "run_one.py"), engine, path,
                             str(minsup)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    timer = threading.Timer(TIMEOUT, proc.kill)
    timer.start()
    out = proc.stdout.read()
    proc.stdout.close()
    # wait4 reaps the child and gives its own resource usage, peak memory included.
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    timer.cancel()
    wall = time.perf_counter() - started
    if proc.returncode != 0:
        return "timeout" if proc.returncode == -9 else f"exit {proc.returncode}"
    return wall, usage.ru_maxrss / 1024.0, json.loads(out)


def measure(engine, path, minsup):
    """Median wall seconds, largest peak MB, pattern count and median engine seconds."""
    runs = []
    for _ in range(REPEATS):
        r = run_once(engine, path, minsup)
        if isinstance(r, str):
            return {"error": r}
        runs.append(r)
    return {"wall": statistics.median(r[0] for r in runs), "peak": max(r[1] for r in runs),
            "patterns": runs[0][2]["patterns"],
            "call": statistics.median(r[2]["wall"] for r in runs)}


def fmt(value, form):
    return "-" if value is None else format(value, form)


def table_rows(label, results, expected):
    rows = []
    counts = {r.get("patterns") for r in results.values() if "patterns" in r}
    for engine, r in results.items():
        if "error" in r:
            rows.append(f"| {label} | {engine} | {r['error']} | | |")
            continue
        note = ""
        if expected is not None and r["patterns"] != expected:
            note = f" (expected {expected})"
        elif expected is None and len(counts) > 1:
            note = " (engines disagree)"
        rows.append(f"| {label} | {engine} | {r['wall']:.2f} | {r['peak']:.0f} | "
                    f"{r['patterns']}{note} |")
        print(f"{label:28} {engine:22} {r['wall']:7.2f} s {r['peak']:6.0f} MB "
              f"{r['patterns']}{note}", flush=True)
    return rows


def bench_cases(cases):
    rows, measured = [], []
    for label, path, minsup, expected in cases:
        results = {engine: measure(engine, path, minsup) for engine in ENGINES}
        rows += table_rows(label, results, expected)
        measured.append(results)
    return rows, measured


def against_public_tool(cases, measured):
    """Our fastest and slowest engine and our largest peak next to the fastest public tool."""
    rows = ["## Next to the fastest public tool", "",
            "| database | public tool s | fastest engine | s | ratio | slowest engine | s | ratio "
            "| public tool MB | our largest MB |", "|---|---:|---|---:|---:|---|---:|---:|---:|---:|"]
    for (label, path, minsup, _), results in zip(cases, measured):
        tool = PUBLIC_TOOL.get((os.path.basename(path), minsup))
        ok = {e: r for e, r in results.items() if "error" not in r}
        if tool is None or not ok:
            continue
        fastest = min(ok, key=lambda e: ok[e]["wall"])
        slowest = max(ok, key=lambda e: ok[e]["wall"])
        peak = max(r["peak"] for r in ok.values())
        rows.append(f"| {label} | {tool[0]:.2f} | {fastest} | {ok[fastest]['wall']:.2f} | "
                    f"{ok[fastest]['wall'] / tool[0]:.2f} | {slowest} | {ok[slowest]['wall']:.2f} | "
                    f"{ok[slowest]['wall'] / tool[0]:.2f} | {fmt(tool[1], '')} | {peak:.0f} |")
    return rows + [""]


def extension_figures(cases):
    """The prefix-projection engines' work per extension on each case, from candidate_stats.cpp
    built against the build's core library (rows left out when it cannot be built)."""
    build = os.path.dirname(_zelkor.__file__)
    core = os.path.join(build, "libzelkor_core.a")
    tool = os.path.join(tempfile.mkdtemp(prefix="zelkor-stats-"), "candidate_stats")
    src = os.path.join(HERE, "..", "src")
    made = os.path.exists(core) and subprocess.run(
        ["g++", "-O2", "-std=c++17", "-I" + src, os.path.join(HERE, "candidate_stats.cpp"), core,
         "-o", tool]).returncode == 0
    if not made:
        return ["(candidate_stats could not be built: no work figures)", ""]
    rows = ["| database | engine | extensions | entries | suffix values read | set words | "
            "candidates | credits | id-list joins | dropped by the pair map |",
            "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for label, path, minsup, _ in cases:
        out = subprocess.run([tool, path, str(minsup)], capture_output=True, text=True).stdout
        for line in out.splitlines():
            figures = dict(re.findall(r"(\w+)\s+([\d.]+)", line))  # "name value" pairs
            rows.append(f"| {label} | {line.split()[0]} | {figures['extensions']} | {figures['entries']} "
                        f"| {figures['scanned']} | {figures['words']} | {figures['candidates']} "
                        f"| {figures['credits']} | {figures['joins']} | {figures['unfollowed']} |")
            print(f"{label:28} {line}", flush=True)
    return rows + [""]


def section(name):
    return not ONLY or ONLY == name


def main():
    os.makedirs(RESULTS, exist_ok=True)
    work = tempfile.mkdtemp(prefix="zelkor-bench-")
    header = ["| database | engine | seconds | peak MB | patterns |", "|---|---|---:|---:|---:|"]
    parts = []
    if section("real"):
        if os.path.isdir(SHARED):
            cases = [(f"{f[:-4]} minsup {m}", os.path.join(SHARED, f), m, exp) for f, m, exp in REAL]
            rows, measured = bench_cases(cases)
            parts += ["## Real databases", ""] + header + rows + [""]
            parts += against_public_tool(cases, measured)
        else:
            print(f"(no shared data at {SHARED}: real databases skipped)")
    if section("long") and os.path.isdir(SHARED):
        cases = [(f"{f[:-4]} minsup {m}", os.path.join(SHARED, f), m, None) for f, m in LONG]
        rows, _ = bench_cases(cases)
        parts += ["## Long sequences", ""] + header + rows + [""]
        parts += ["Work per extension of the prefix-projection engines (suffix values read by "
                  "scans and fills, words of suffix sets added):", ""] + extension_figures(cases)
    if section("sparse") and os.path.isdir(SHARED):
        cases = [(f"{f[:-4]} minsup {m}", os.path.join(SHARED, f), m, None) for f, m in SPARSE]
        rows, measured = bench_cases(cases)
        parts += ["## Sparse data with many items", ""] + header + rows + [""]
        parts += against_public_tool(cases, measured)
        parts += ["Work per extension of the prefix-projection engines (id-list joins: "
                  "(entry, candidate) pairs stepped through; dropped: listed candidates that "
                  "rarely follow the pattern's last item):", ""] + extension_figures(cases)
    if section("generated"):
        cases = []
        for label, n, items, length, itemset, minsup in GENERATED:
            path = os.path.join(work, f"gen{len(cases)}.txt")
            gen.generate(path, n, items, length, itemset, seed=7)
            cases.append((f"{label}, minsup {minsup}", path, minsup, None))
        parts += ["## Generated databases", ""] + header + bench_cases(cases)[0] + [""]
    if section("scaling"):
        parts += scaling(work)
    if section("load"):
        parts += loading(work)
    if section("package") and os.path.isdir(SHARED):
        parts += ["## The zelkor package (bms1, minsup 35)", ""] + bench_package.rows() + [""]
        parts += ["## The zelkor package next to the fastest public tool (default threads)", ""]
        parts += bench_package.against_public_tool(PUBLIC_TOOL, ENGINES) + [""]
    if section("threads") and os.path.isdir(SHARED):
        parts += ["## Threads (package engine entry, whole call)", ""] + bench_threads.rows() + [""]
    if section("memory") and os.path.isdir(SHARED):
        parts += ["## Memory: budgets and streamed output", ""] + bench_memory.rows() + [""]
    if section("answers") and os.path.isdir(SHARED):
        parts += ["## Rules and contrast (bench_answers.py)", ""] + bench_answers.rows() + [""]
    if section("cluster") and os.path.isdir(SHARED):
        parts += ["## Several machines (zelkor.dask.mine on local clusters)", ""] + \
            bench_dask.rows(spark_cores=0) + [""]
    if ONLY == "scale" and os.path.isdir(SHARED):       # long: only when asked for
        parts += ["## Ten times kosarak70k on workers of bounded memory (bench_scale.py)", ""] + \
            bench_scale.rows() + [""]
    if section("spark") and os.path.isdir(SHARED):
        parts += ["## Spark's PrefixSpan beside zelkor at the same cores (bench_spark.py)", ""] + \
            bench_spark.rows() + [""]
    text = "\n".join(parts)
    with open(os.path.join(RESULTS, "results.md"), "w") as f:
        f.write(text + "\n")
    print()
    print(text)


def scaling(work):
    """Time and memory against database size, generated alike, at one relative threshold."""
    series = {engine: [] for engine in ENGINES}
    rows = ["## Scaling (generated, 1,000 items, mean length 8, minsup "
            f"{SCALING_MINSUP})", "", "| sequences | engine | seconds | peak MB | patterns |",
            "|---:|---|---:|---:|---:|"]
    for n in SCALING:
        path = os.path.join(work, f"scale{n}.txt")
        gen.generate(path, n, 1000, 8, 1.0, seed=11)
        for engine in ENGINES:
            r = measure(engine, path, SCALING_MINSUP)
            if "error" in r:
                rows.append(f"| {n} | {engine} | {r['error']} | | |")
                continue
            series[engine].append((n, r["wall"], r["peak"]))
            rows.append(f"| {n} | {engine} | {r['wall']:.2f} | {r['peak']:.0f} | {r['patterns']} |")
            print(f"scaling {n:8d} {engine:22} {r['wall']:7.2f} s {r['peak']:6.0f} MB", flush=True)
        os.remove(path)
    plot.scaling_svg(os.path.join(RESULTS, "scaling.svg"), series)
    return rows + ["", "![scaling](scaling.svg)", ""]


def loading(work):
    """Loading speed of the plain file path: a threshold nothing reaches leaves only loading.

    Timed inside the child from before the import to the call's return (the engines' own "time"
    does not always cover loading)."""
    path = os.path.join(work, "load.txt")
    gen.generate(path, 1000000, 5000, 10, 1.0, seed=5)
    size_mb = os.path.getsize(path) / 1e6
    rows = [f"## Loading a {size_mb:.0f} MB file (plain path; import and call, wall time)", "",
            "| engine | seconds | MB/s |", "|---|---:|---:|"]
    for engine in ENGINES:
        r = measure(engine, path, 0.99)
        if "error" in r:
            rows.append(f"| {engine} | {r['error']} | |")
            continue
        rows.append(f"| {engine} | {r['call']:.2f} | {size_mb / r['call']:.0f} |")
        print(f"load {engine:22} {r['call']:.2f} s {size_mb / r['call']:.0f} MB/s", flush=True)
    os.remove(path)
    return rows + [""]


if __name__ == "__main__":
    main()
