"""The zelkor package's own figures, each measured in a fresh child process (median of runs):

- zelkor.mine on bms1 at a support of 35: wall seconds (interpreter start and imports
  included), the child's peak resident memory, the patterns found;
- Result.to_pandas() on that result (1.18 million patterns): wall and processor seconds;
- the Result's one order (the sort every table and file shares, made on first use), then
  Result.save to each format on that result: seconds, and for the text formats MB a second;
- zelkor.mine, whole process, on the rows timed for the fastest public tool;
- list input: how many items a second the labels of sequences of strings are mapped to item
  numbers, on bms1's sequences (short: 2.5 items) and on generated ones of 20 items, by wall and
  by processor time.

    PYTHONPATH=build:. python bench/bench_package.py     # prints a table (a minute or so)
"""
import json
import os
import random
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(ROOT, "..", "shared", "data"))
BMS1 = os.path.join(SHARED, "bms1.txt")
REPEATS = int(os.environ.get("ZELKOR_BENCH_REPEATS", "3"))


def child_mine():
    """In the child: mine bms1 at 35, then build the DataFrame."""
    started = time.perf_counter()
    import zelkor
    result = zelkor.mine(BMS1, 35)
    mined = time.perf_counter() - started
    mine_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    started, processor = time.perf_counter(), time.process_time()
    frame = result.to_pandas()
    to_pandas, to_pandas_cpu = time.perf_counter() - started, time.process_time() - processor
    assert len(frame) == len(result)
    return {"seconds": mined, "patterns": len(result), "engine": result.engine,
            "mine_peak_mb": mine_peak,
            "to_pandas": to_pandas, "to_pandas_cpu": to_pandas_cpu,
            "peak_mb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}


SAVED = ("tsv", "csv", "json", "jsonl", "spmf", "parquet")


def child_save():
    """In the child: mine bms1 at 35, sort the result once, then save it in each format (to a
    scratch folder) and build the DataFrame (pandas imported before the clock starts)."""
    import tempfile
    import pandas  # noqa: F401
    import zelkor
    result = zelkor.mine(BMS1, 35)
    started = time.perf_counter()
    result._arrays                      # the one order, made on first use
    out = {"sort": time.perf_counter() - started}
    with tempfile.TemporaryDirectory() as scratch:
        for form in SAVED:
            path = os.path.join(scratch, f"patterns.{form}")
            started = time.perf_counter()
            result.save(path)
            out[form] = time.perf_counter() - started
            out[form + " MB"] = os.path.getsize(path) / 1e6
    started = time.perf_counter()
    result.to_pandas()
    out["to_pandas"] = time.perf_counter() - started
    return out


def child_labels():
    """In the child: items a second through the label mapping of list input, best of 5 by
    wall time and by processor time (on a shared machine, the one that shows this code)."""
    from zelkor import readers
    with open(BMS1) as f:
        short = [[f"page{abs(int(v))}" for v in line.split()] for line in f]
    rng = random.Random(1)
    long = [[f"page{rng.randint(1, 500)}" for _ in range(20)] for _ in range(50000)]
    speeds = {}
    for name, data in (("bms1", short), ("20 items", long)):
        items = sum(map(len, data))
        for clock in (time.perf_counter, time.process_time):
            best = min(_timed(clock, readers.read_sequences, data) for _ in range(5))
            kind = "wall" if clock is time.perf_counter else "processor"
            speeds[f"{name}, {kind}"] = items / best
    return speeds


def _timed(clock, func, *args):
    started = clock()
    func(*args)
    return clock() - started


def run_child(job):
    path = os.pathsep.join(filter(None, [ROOT, os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, PYTHONPATH=path)
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", job], env=env,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout.splitlines()[-1])


def rows():
    """The figures as rows of a markdown table."""
    runs = [run_child("mine") for _ in range(REPEATS)]
    labels = [run_child("labels") for _ in range(REPEATS)]
    saves = [run_child("save") for _ in range(REPEATS)]
    median = lambda key, rows=runs: statistics.median(r[key] for r in rows)  # noqa: E731
    out = ["| measure | value |", "|---|---:|",
           f"| zelkor.mine(bms1, 35): seconds, whole process | {median('seconds'):.2f} |",
           f"| zelkor.mine(bms1, 35): patterns ({runs[0]['engine']}) | {runs[0]['patterns']:,} |",
           f"| zelkor.mine(bms1, 35): peak MB, whole process | {median('mine_peak_mb'):.0f} |",
           f"| zelkor.mine(bms1, 35) and to_pandas(): peak MB | {median('peak_mb'):.0f} |",
           f"| to_pandas() of those patterns: seconds | {median('to_pandas'):.2f} |",
           f"| to_pandas() of those patterns: processor seconds | {median('to_pandas_cpu'):.2f} |"]
    out.append(f"| the Result's order (made once, shared by tables and files): seconds | "
               f"{median('sort', saves):.2f} |")
    for form in SAVED:
        out.append(f"| save(.{form}) of those patterns: seconds ({median(form + ' MB', saves):.0f} MB)"
                   f" | {median(form, saves):.2f} |")
    out.append(f"| to_pandas() of those patterns, sorted and pandas imported: seconds | "
               f"{median('to_pandas', saves):.2f} |")
    for name in labels[0]:
        out.append(f"| label mapping, {name} time, sequences of strings: million items/s | "
                   f"{median(name, labels) / 1e6:.1f} |")
    return out


def child_mine_row(engine, path, minsup):
    """In the child: one zelkor.mine call on the default threads, nothing else (the parent times
    the whole process, as the public tool was timed)."""
    import zelkor
    zelkor.mine(path, float(minsup) if "." in minsup else int(minsup), engine=engine)


def whole_process_seconds(*args):
    started = time.perf_counter()
    subprocess.run([sys.executable, os.path.abspath(__file__), "--row", *map(str, args)],
                   env=dict(os.environ, PYTHONPATH=os.pathsep.join(
                       filter(None, [ROOT, os.environ.get("PYTHONPATH")]))), check=True)
    return time.perf_counter() - started


def against_public_tool(public_tool, engines):
    """zelkor.mine, whole process, on the rows where the fastest public tool was timed: the
    fastest engine (median of runs, each engine's runs alternating with the others'). The
    package's bytecode is compiled first, as pip install compiles it: a source tree read without
    it (PYTHONDONTWRITEBYTECODE) would add the compiling of every module to every process."""
    import compileall
    compileall.compile_dir(os.path.join(ROOT, "zelkor"), quiet=1)
    out = ["| database, minsup | public tool s | fastest engine through zelkor.mine | s | ratio |",
           "|---|---:|---|---:|---:|"]
    for (name, minsup), (tool_seconds, _) in public_tool.items():
        path = os.path.join(SHARED, name)
        if not os.path.exists(path):
            continue
        times = {engine: [] for engine in engines}
        for _ in range(REPEATS):
            for engine in engines:
                times[engine].append(whole_process_seconds(engine, path, minsup))
        best = min(engines, key=lambda e: statistics.median(times[e]))
        seconds = statistics.median(times[best])
        out.append(f"| {name} {minsup} | {tool_seconds:.2f} | {best} | {seconds:.2f} | "
                   f"{seconds / tool_seconds:.2f} |")
        print(out[-1], flush=True)
    return out


def main():
    if sys.argv[1:2] == ["--row"]:
        child_mine_row(*sys.argv[2:5])
        return
    if sys.argv[1:2] == ["--child"]:
        print(json.dumps({"mine": child_mine, "labels": child_labels,
                          "save": child_save}[sys.argv[2]]()))
        return
    if not os.path.exists(BMS1):
        sys.exit(f"no {BMS1}: the package benchmark needs the shared bms1 database")
    print("\n".join(rows()))


if __name__ == "__main__":
    main()
