"""Figures of the answers built on the patterns, each measured in a fresh child process on one
thread (median of runs), on bms1 at a support of 35 (1.18 million patterns):

- rules at confidence 0.5 from the result (once in its own order, timed apart): seconds to find
  them (counted, not yet in order), and to put them in order the first time they are read;
- zelkor.contrast with two groups (sequences by parity) against one plain zelkor.mine at the
  same threshold, and one with the sequences the contrast reads: whole-call seconds;
- zelkor.mine with starts_with the three most frequent items (their roots alone searched):
  whole-call seconds.

    PYTHONPATH=build:. python bench/bench_answers.py     # prints a table (a minute or so)
"""
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(ROOT, "..", "shared", "data"))
BMS1 = os.path.join(SHARED, "bms1.txt")
REPEATS = int(os.environ.get("ZELKOR_BENCH_REPEATS", "3"))


def child(job):
    import zelkor
    timed = {}
    if job == "rules":
        result = zelkor.mine(BMS1, 35, threads=1)
        started = time.perf_counter()
        result[0]                      # the result's own order, made on first use
        timed["result_order"] = time.perf_counter() - started
        started = time.perf_counter()
        rules = result.rules(0.5)
        timed["rules"] = time.perf_counter() - started
        started = time.perf_counter()
        rules._rules()
        timed["order"] = time.perf_counter() - started
        timed["patterns"], timed["count"] = len(result), len(rules)
    elif job == "contrast":
        from zelkor import readers
        groups = [k % 2 for k in range(len(readers.file_sequences(BMS1)[1]))]
        for name, call in (("plain", lambda: zelkor.mine(BMS1, 35, threads=1)),
                           ("sequences", lambda: zelkor.mine(BMS1, 35, threads=1,
                                                             with_sequences=True)),
                           ("contrast", lambda: zelkor.contrast(BMS1, 35, groups=groups,
                                                                threads=1))):
            started = time.perf_counter()
            found = call()
            timed[name] = time.perf_counter() - started
            timed[name + "_patterns"] = len(found)
    elif job == "starts_with":
        first = [p.itemsets[0][0] for p in zelkor.mine(BMS1, 35, threads=1, max_length=1,
                                                       min_length=1)[:3]]
        started = time.perf_counter()
        timed["count"] = len(zelkor.mine(BMS1, 35, threads=1, starts_with=first))
        timed["starts_with"] = time.perf_counter() - started
    print(json.dumps(timed))


def run_child(job):
    path = os.pathsep.join(filter(None, [ROOT, os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, PYTHONPATH=path, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", job], env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def rows():
    """The figures as rows of a markdown table."""
    rules = [run_child("rules") for _ in range(REPEATS)]
    contrast = [run_child("contrast") for _ in range(REPEATS)]
    rooted = [run_child("starts_with") for _ in range(REPEATS)]
    median = lambda runs, key: statistics.median(r[key] for r in runs)  # noqa: E731
    return ["| measure (bms1, minsup 35, one thread) | value |", "|---|---:|",
            f"| rules at confidence 0.5 of {rules[0]['patterns']:,} patterns: how many | "
            f"{rules[0]['count']:,} |",
            f"| ... seconds to find them | {median(rules, 'rules'):.2f} |",
            f"| ... (before: the result put in its order, seconds) | "
            f"{median(rules, 'result_order'):.2f} |",
            f"| ... seconds to order them when first read | {median(rules, 'order'):.2f} |",
            f"| zelkor.mine: seconds | {median(contrast, 'plain'):.2f} |",
            f"| zelkor.mine with_sequences=True: seconds | {median(contrast, 'sequences'):.2f} |",
            f"| zelkor.contrast, two groups: seconds ({contrast[0]['contrast_patterns']:,} "
            f"patterns) | {median(contrast, 'contrast'):.2f} |",
            f"| zelkor.mine, starts_with the 3 most frequent items: seconds "
            f"({rooted[0]['count']:,} patterns) | {median(rooted, 'starts_with'):.2f} |"]


if __name__ == "__main__":
    if sys.argv[1:2] == ["--child"]:
        child(sys.argv[2])
    else:
        print("\n".join(rows()))
