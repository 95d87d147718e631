"""The main job: mine a sample database with every engine and print a short summary.

The sample is generated (seeded, so always the same) next to the build if it is not there yet.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "bench"))
import gen  # noqa: E402

import _zelkor  # noqa: E402

SAMPLE = os.environ.get("ZELKOR_SAMPLE", os.path.join(HERE, "..", "build", "sample.txt"))
MINSUP = 0.01


def main():
    if not os.path.exists(SAMPLE):
        os.makedirs(os.path.dirname(SAMPLE), exist_ok=True)
        gen.generate(SAMPLE, sequences=20000, items=500, length=8, itemset=1.5, seed=42)
    with open(SAMPLE) as f:
        lines = f.read().splitlines()
    items = {abs(int(v)) for line in lines for v in line.split()}
    print(f"sample database {os.path.relpath(SAMPLE)}: {len(lines)} sequences, "
          f"{len(items)} distinct items, minsup {MINSUP} "
          f"(threshold {int(-(-len(lines) * MINSUP // 1))} sequences)")
    for name in _zelkor.__dict__:
        func = getattr(_zelkor, name)
        if not callable(func) or name.startswith("_"):
            continue
        started = time.perf_counter()
        # Load summaries go to standard output; keep the demo's own lines readable.
        sys.stdout.flush()
        saved = os.dup(1)
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        try:
            result = func(SAMPLE, MINSUP, out_file=os.path.join(HERE, "..", "build", "demo_report.txt"))
        finally:
            os.dup2(saved, 1)
        wall = time.perf_counter() - started
        print(f"\n{name}: {len(result['patterns'])} patterns in {wall:.2f} s "
              f"(processor time {result['time']:.2f} s)")
        supports = read_supports(os.path.join(HERE, "..", "build", "demo_report.txt"))
        top = sorted(supports.items(), key=lambda kv: (-kv[1], kv[0]))[:10]
        for pattern, support in top:
            print(f"  {support:6d}  {' '.join(map(str, pattern))}")


def read_supports(path):
    """Reads the report file back ({pattern: support}) and removes it."""
    supports = {}
    if not os.path.exists(path):
        return supports
    with open(path) as f:
        lines = f.read().split("\n")
    os.remove(path)
    for values, freq in zip(lines[0::2], lines[1::2]):
        supports[tuple(int(v) for v in values.split())] = int(freq.split(": ")[1])
    return supports


if __name__ == "__main__":
    main()
