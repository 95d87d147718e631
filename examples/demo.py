"""What `make demo` runs: the command line on a bundled sample of shop sessions
(examples/clicks.txt, SPMF format, written by make_clicks.py), then the same patterns in Python
with page names, and every engine agreeing on them."""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, ROOT)
import zelkor  # noqa: E402

from make_clicks import PAGES  # noqa: E402

SAMPLE = os.path.relpath(os.path.join(HERE, "clicks.txt"))
MINSUP = "0.1"
SHOWN = 12


def command(*args, lines=None):
    """Runs `zelkor ARGS` as a user would and prints it with (the first lines of) its output."""
    print("$ zelkor " + " ".join(args))
    path = os.pathsep.join(filter(None, [ROOT, os.environ.get("PYTHONPATH")]))
    env = dict(os.environ, PYTHONPATH=path)
    done = subprocess.run([sys.executable, "-m", "zelkor", *args], env=env, capture_output=True,
                          text=True, check=True)
    out = done.stdout.splitlines()
    print("\n".join(out[:lines]))
    if lines is not None and len(out) > lines:
        print(f"... {len(out) - lines} more lines")
    print()


def main():
    command("info", SAMPLE)
    command("mine", SAMPLE, "--minsup", MINSUP, lines=SHOWN)

    print("In Python, the same patterns with page names (pages opened together in parentheses):")
    result = zelkor.mine(SAMPLE, float(MINSUP))
    print(repr(result).splitlines()[0])
    for pattern in sorted(result, key=lambda p: -p.support)[:SHOWN]:
        pages = [[PAGES[number - 1] for number in step] for step in pattern.itemsets]
        print(f"  {pattern.support:4d} sessions  {zelkor.result.pattern_text(pages)}")
    together = [p for p in result if any(len(step) > 1 for step in p.itemsets)]
    print(f"  ... and {len(together)} with two pages opened together")

    print("\nEvery engine on the sample (the same patterns, each engine its own way):")
    reference = {p for p in zelkor.mine(SAMPLE, 0.02)}
    for engine in zelkor.engines.names():
        started = time.perf_counter()
        patterns = zelkor.mine(SAMPLE, 0.02, engine=engine)
        same = "same patterns" if set(patterns) == reference else "DIFFERENT PATTERNS"
        seconds = time.perf_counter() - started
        print(f"  {engine:<22} {len(patterns):6,} patterns  {seconds:6.3f} s  {same}")


if __name__ == "__main__":
    main()
