"""Spark's PrefixSpan as a peer (not run by the tests): per database, Spark on local[M] beside
zelkor.mine(threads=M) and zelkor.dask.mine on a local cluster of M single-threaded workers, the
same threshold, the counts checked equal. Runs when pyspark is installed (`make bench` installs
the bench group; pip install ".[bench]") and a Java runtime is on PATH.

Spark takes a fraction and counts a pattern frequent at ceil(fraction * sequences): the fraction
given is (threshold - 0.5) / sequences, whose ceiling is the threshold whatever the rounding.
It cuts patterns longer than maxPatternLength (10 by default): raised here past any pattern.
Its patterns include single items, so zelkor's runs here do too (min_length=1).

Each Spark row runs in a child process of its own, one at a time, its heap capped: its mining
call is ended after SPARK_SECONDS and the row says so. Times are the mining call only: Spark's
data already cached in its frame, the Dask cluster already up; zelkor.mine's reads the file.

    PYTHONPATH=build:. python bench/bench_spark.py [--cores 4 ...] [--repeat 2] [NAME:MINSUP ...]
"""
import argparse
import contextlib
import importlib.util
import json
import logging
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")
ROWS = ["fifa:2200", "msnbc:200", "bms1:35", "kosarak70k:60", "foodmart:9"]
CORES = [int(c) for c in os.environ.get("ZELKOR_SPARK_CORES", "4").split()]
LONGEST = 1 << 20               # maxPatternLength: longer than any pattern
DRIVER_MEMORY = "3g"            # the JVM's heap (local mode: driver and executors): a shared machine
SPARK_SECONDS = int(os.environ.get("ZELKOR_SPARK_SECONDS", "900"))   # a row's mining call
START_SECONDS = 600             # a child's start: the JVM, the data read and cached
TARGET = 10                     # how many times Spark's time zelkor is to take at most


def available():
    """Why Spark cannot run here, or None."""
    if importlib.util.find_spec("pyspark") is None:
        return 'pyspark is not installed (make bench installs it; pip install ".[bench]")'
    if shutil.which("java") is None:
        return "no Java runtime on PATH"
    return None


@contextlib.contextmanager
def session(cores):
    """A local Spark of `cores` cores, quiet, closed on exit."""
    from pyspark.sql import SparkSession
    os.environ.setdefault("PYSPARK_PYTHON", sys.executable)     # workers run this interpreter
    spark = (SparkSession.builder.master(f"local[{cores}]").appName("zelkor-bench")
             .config("spark.driver.memory", DRIVER_MEMORY).config("spark.ui.enabled", "false")
             .config("spark.sql.shuffle.partitions", str(cores))
             .config("spark.ui.showConsoleProgress", "false").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    try:
        yield spark
    finally:
        spark.stop()


def sequences(path):
    """A signed file's sequences as lists of itemsets (lists of ints), as Spark takes them."""
    from zelkor import readers
    out = []
    for seq in readers.parse_signed(path):
        itemsets = []
        for v in seq:
            if v < 0 or not itemsets:
                itemsets.append([])
            itemsets[-1].append(abs(v))
        out.append([sorted(set(s)) for s in itemsets])
    return out


def mine(spark, data, threshold, starting=lambda: None):
    """(patterns of one item or more, seconds of the mining call) for an absolute threshold;
    the data's frame is made and cached first, out of the timing, then starting() called."""
    from pyspark.ml.fpm import PrefixSpan
    frame = spark.createDataFrame([(s,) for s in data], "sequence array<array<int>>")
    frame = frame.repartition(spark.sparkContext.defaultParallelism).cache()
    frame.count()
    starting()
    started = time.perf_counter()
    found = PrefixSpan(minSupport=(threshold - 0.5) / len(data), maxPatternLength=LONGEST,
                       maxLocalProjDBSize=1 << 62).findFrequentSequentialPatterns(frame).count()
    seconds = time.perf_counter() - started
    frame.unpersist()
    return found, seconds


def threshold_of(minsup, n):
    """The count zelkor.mine asks for: the engine module's one threshold rule."""
    import _zelkor
    return _zelkor._threshold(minsup, n)


def _parse(row):
    name, minsup = row.split(":")
    return os.path.join(DATA, f"{name}.txt"), float(minsup) if "." in minsup else int(minsup)


def _child(row, cores):
    """One Spark row, in this process: says "mining" as the call starts, then its figures."""
    path, minsup = _parse(row)
    data = sequences(path)
    with session(cores) as spark:
        found, seconds = mine(spark, data, threshold_of(minsup, len(data)),
                              lambda: print("mining", flush=True))
    print(json.dumps({"patterns": found, "seconds": seconds}), flush=True)


def spark_row(row, cores, bound=SPARK_SECONDS):
    """(patterns, seconds) of Spark's mining call on local[cores], run in a child process; None
    where the call did not end within `bound` seconds (the child is ended then)."""
    log = tempfile.TemporaryFile("w+")
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--child", row,
                              "--cores", str(cores)], stdout=subprocess.PIPE, stderr=log,
                             text=True, start_new_session=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(line) for line in child.stdout] + [lines.put("")],
                     daemon=True).start()
    try:
        if lines.get(timeout=START_SECONDS).strip() == "mining":
            answer = lines.get(timeout=bound)
            if answer:
                figures = json.loads(answer)
                return figures["patterns"], figures["seconds"]
        child.wait(timeout=60)
        log.seek(0)
        last = (log.read().strip().splitlines() or ["no message"])[-1]
        raise RuntimeError(f"Spark's run of {row} failed (status {child.returncode}): {last}")
    except queue.Empty:
        return None
    finally:
        if child.poll() is None:    # the JVM too: it is in the child's process group
            os.killpg(child.pid, signal.SIGKILL)
        child.wait()
        log.close()


def _timed(call):
    started = time.perf_counter()
    result = call()
    return time.perf_counter() - started, result


def measure(rows, cores, repeat):
    """{row: (patterns, zelkor.mine s, zelkor.dask.mine s, Spark s or None)} on `cores` cores:
    zelkor.mine and the cluster in turns (A B A B, medians), then Spark."""
    import distributed

    import zelkor
    from zelkor import dask as zdask
    out = {}
    with distributed.LocalCluster(n_workers=cores, threads_per_worker=1, processes=True,
                                  dashboard_address=":0",
                                  silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster) as client:
        client.wait_for_workers(cores)
        for row in rows:
            path, minsup = _parse(row)
            alone, spread = [], []
            for _ in range(repeat):
                t, expected = _timed(lambda: zelkor.mine(path, minsup, min_length=1,
                                                         threads=cores))
                alone.append(t)
                t, result = _timed(lambda: zdask.mine(path, minsup, client=client, min_length=1))
                spread.append(t)
                assert len(result) == len(expected), (row, len(result), len(expected))
            out[row] = [len(expected), statistics.median(alone), statistics.median(spread)]
            print(f"  {row}: zelkor.mine {out[row][1]:.2f} s, Dask {out[row][2]:.2f} s on "
                  f"{cores}", file=sys.stderr, flush=True)
    for row in rows:        # one Spark at a time, the cluster closed
        spark = spark_row(row, cores)
        if spark is not None:
            assert spark[0] == out[row][0], (row, spark[0], out[row][0])
        out[row].append(None if spark is None else spark[1])
        print(f"  {row}: Spark {spark}", file=sys.stderr, flush=True)
    return out


def rows(rows=ROWS, cores=CORES, repeat=2):
    """The markdown table, one block of rows per core count."""
    why = available()
    if why:
        return [f"(Spark's PrefixSpan not run: {why})"]
    lines = [f"Mining call in seconds (medians of {repeat} alternated runs for zelkor; one Spark "
             f"run, its heap {DRIVER_MEMORY}, ended after {SPARK_SECONDS} s); counts equal "
             f"everywhere, single items included, Spark's maxPatternLength raised; "
             f"{os.cpu_count()} cores, shared with other work:", "",
             "| database, minsup | cores | patterns | Spark local[M] | `zelkor.mine(threads=M)` "
             "| `zelkor.dask.mine`, M workers | Spark / mine | Spark / Dask |",
             "|---|---:|---:|---:|---:|---:|---:|---:|"]
    short = []
    for m in cores:
        figures = measure(rows, m, repeat)
        for row in rows:
            patterns, alone, spread, spark = figures[row]
            label = row.replace(":", ", ")
            if spark is None:
                lines.append(f"| {label} | {m} | {patterns:,} | not done in {SPARK_SECONDS} s "
                             f"| {alone:.2f} | {spread:.2f} | > {SPARK_SECONDS / alone:.0f} "
                             f"| > {SPARK_SECONDS / spread:.0f} |")
                continue
            lines.append(f"| {label} | {m} | {patterns:,} | {spark:.1f} | {alone:.2f} "
                         f"| {spread:.2f} | {spark / alone:.0f} | {spark / spread:.1f} |")
            short += [f"{label} on {m} ({who} {spark / s:.1f}x)"
                      for who, s in (("zelkor.mine", alone), ("Dask", spread))
                      if spark / s < TARGET]
    if short:
        lines += ["", f"Under {TARGET}x Spark: " + "; ".join(short) + "."]
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", nargs="*", default=ROWS, metavar="NAME:MINSUP")
    parser.add_argument("--cores", type=int, nargs="+", default=CORES)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        _child(args.rows[0], args.cores[0])
        return
    print("\n".join(rows(args.rows, args.cores, args.repeat)))


if __name__ == "__main__":
    main()
