"""Spark's PrefixSpan as a peer (not run by the tests): the same database and threshold as
zelkor.mine, the count of patterns checked. Runs when pyspark is installed (pip install
".[bench]") and a Java runtime is on PATH.

Spark takes a fraction and counts a pattern frequent at ceil(fraction * sequences): the fraction
given is (threshold - 0.5) / sequences, whose ceiling is the threshold whatever the rounding.
It cuts patterns longer than maxPatternLength (10 by default): raised here past any pattern.

    PYTHONPATH=build:. python bench/bench_spark.py [--cores 4] NAME:MINSUP ...
"""
import argparse
import contextlib
import importlib.util
import os
import shutil
import sys
import time

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "data")
LONGEST = 1 << 20               # maxPatternLength: longer than any pattern
DRIVER_MEMORY = "3g"            # the JVM's heap: the machine is shared


def available():
    """Why Spark cannot run here, or None."""
    if importlib.util.find_spec("pyspark") is None:
        return 'pyspark is not installed (pip install ".[bench]")'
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


def mine(spark, data, threshold):
    """(patterns of one item or more, seconds of the mining call) for an absolute threshold;
    the data's frame is made and cached first, out of the timing."""
    from pyspark.ml.fpm import PrefixSpan
    frame = spark.createDataFrame([(s,) for s in data], "sequence array<array<int>>")
    frame = frame.repartition(spark.sparkContext.defaultParallelism).cache()
    frame.count()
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


def main():
    import zelkor
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("rows", nargs="+", metavar="NAME:MINSUP")
    parser.add_argument("--cores", type=int, default=4)
    args = parser.parse_args()
    why = available()
    if why:
        raise SystemExit(f"Spark not run: {why}")
    print("| database | minsup | patterns | Spark s | zelkor.mine s | Spark / zelkor |")
    print("|---|---:|---:|---:|---:|---:|")
    with session(args.cores) as spark:
        for row in args.rows:
            name, minsup = row.split(":")
            minsup = float(minsup) if "." in minsup else int(minsup)
            path = os.path.join(DATA, f"{name}.txt")
            data = sequences(path)
            started = time.perf_counter()
            expected = zelkor.mine(path, minsup, min_length=1, threads=args.cores)
            alone = time.perf_counter() - started
            found, seconds = mine(spark, data, threshold_of(minsup, len(data)))
            assert found == len(expected), (name, minsup, found, len(expected))
            print(f"| {name} | {minsup} | {found:,} | {seconds:.1f} | {alone:.2f} "
                  f"| {seconds / alone:.0f} |", flush=True)


if __name__ == "__main__":
    main()
