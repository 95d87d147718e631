"""Benchmarks every engine, each run in its own process: seconds, peak memory, patterns.

Runs the generated configurations and, when the shared data folder is present, the real
databases. Prints a Markdown table and writes it to bench/results/results.md. Never fails on a
slow or failing engine: the row says what happened.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen  # noqa: E402

import _zelkor  # noqa: E402

ENGINES = [name for name in ("PrefixProjection", "RAZivuv", "ZIZodiz", "LargePrefixProjection",
                             "ZarizODAzazo", "VozevIVIvira") if hasattr(_zelkor, name)]
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(HERE, "..", "..", "shared", "data"))
REPEATS = int(os.environ.get("ZELKOR_BENCH_REPEATS", "3"))
TIMEOUT = int(os.environ.get("ZELKOR_BENCH_TIMEOUT", "120"))

# (label, file name, minsup, expected pattern count or None)
REAL = [
    ("bms1 minsup 60", "bms1.txt", 60, 3648),
    ("sign minsup 110", "sign.txt", 110, 27114),
    ("kosarak10k minsup 20", "kosarak10k.txt", 20, 18853),
    ("foodmart minsup 9", "foodmart.txt", 9, 24293),
    ("bms1 minsup 35", "bms1.txt", 35, 1177238),
]
GENERATED = [
    # label, sequences, items, mean length, mean itemset, minsup
    ("gen 100k seqs, 1k items", 100000, 1000, 8, 1.0, 0.002),
    ("gen 20k seqs, itemsets of 3", 20000, 500, 15, 3.0, 0.01),
]


def run(engine, path, minsup):
    """Median wall seconds, largest peak RSS (MB) and the pattern count over REPEATS runs."""
    walls, peaks, patterns = [], [], None
    for _ in range(REPEATS):
        started = time.perf_counter()
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "run_one.py"), engine, path,
                                 str(minsup)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        timer = threading.Timer(TIMEOUT, proc.kill)
        timer.start()
        out = proc.stdout.read()
        # wait4 reaps the child and gives its own resource usage, peak memory included.
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        timer.cancel()
        walls.append(time.perf_counter() - started)
        if proc.returncode != 0:
            return None, None, "timeout" if proc.returncode == -9 else f"exit {proc.returncode}"
        peaks.append(usage.ru_maxrss / 1024.0)
        patterns = json.loads(out)["patterns"]
    return statistics.median(walls), max(peaks), patterns


def main():
    rows = []
    work = tempfile.mkdtemp(prefix="zelkor-bench-")
    cases = []
    for label, n, items, length, itemset, minsup in GENERATED:
        path = os.path.join(work, label.replace(" ", "_").replace(",", "") + ".txt")
        gen.generate(path, n, items, length, itemset, seed=7)
        cases.append((label, path, minsup, None))
    if os.path.isdir(SHARED):
        cases += [(label, os.path.join(SHARED, f), m, exp) for label, f, m, exp in REAL]
    else:
        print(f"(no shared data at {SHARED}: real databases skipped)")
    for label, path, minsup, expected in cases:
        size_mb = os.path.getsize(path) / 1e6
        for engine in ENGINES:
            wall, peak, patterns = run(engine, path, minsup)
            check = "" if expected is None or patterns == expected else f" (expected {expected})"
            rows.append((label, engine, wall, peak, patterns, check, size_mb))
            print(f"{label:28} {engine:22} {fmt(wall, '.2f')} s {fmt(peak, '.0f')} MB "
                  f"{patterns}{check}", flush=True)
    table = ["| database | engine | seconds (median) | peak MB | patterns |",
             "|---|---|---:|---:|---:|"]
    for label, engine, wall, peak, patterns, check, _ in rows:
        table.append(f"| {label} | {engine} | {fmt(wall, '.2f')} | {fmt(peak, '.0f')} | "
                     f"{patterns}{check} |")
    text = "\n".join(table)
    os.makedirs(os.path.join(HERE, "results"), exist_ok=True)
    with open(os.path.join(HERE, "results", "results.md"), "w") as f:
        f.write(text + "\n")
    print()
    print(text)


def fmt(value, spec):
    return "-" if value is None else format(value, spec)


if __name__ == "__main__":
    main()
