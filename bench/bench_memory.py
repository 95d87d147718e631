"""Where a run's memory goes: the peak resident memory and whole-process seconds of `zelkor mine`
runs, each in a fresh child process, one at a time, under an address-space cap so that no run
can take the machine.

- bms1 at 33 (69.4 M patterns) streamed to a TSV file with the default threads (target: peak
  at most 300 MB, and at most the single-thread in-memory time);
- bms1 at 33 sorted (--sort) with --memory-budget 2GB: sorted runs spilled to disk and merged;
- bms1 at 20 and kosarak70k at 40 in memory with default threads and a 4 GB budget: complete
  or stopped at the budget with the patterns found, never above 4.3 GB resident;
- bms1 at 35, kosarak70k at 60 and msnbc at about a million patterns in memory on 1, 2, 4 and
  all threads: the peak of N threads against one thread's;
- streaming throughput, in patterns written per second.

    PYTHONPATH=build:. python bench/bench_memory.py
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHARED = os.environ.get("ZELKOR_DATA", os.path.join(ROOT, "..", "shared", "data"))
TIMEOUT = int(os.environ.get("ZELKOR_BENCH_MEMORY_TIMEOUT", "900"))
CAP = 10 * 10 ** 9         # address space of each child: below the machine's memory
CORES = len(os.sched_getaffinity(0))

# Peak resident memory of the child, from the kernel's count for the process that ended.
MEASURE = """
import resource, subprocess, sys, time
started = time.monotonic()
run = subprocess.run(sys.argv[1:], capture_output=True, text=True)
seconds = time.monotonic() - started
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
print(run.returncode, seconds, peak)
sys.stderr.write(run.stderr[-600:])
"""


def _in_memory(path, minsup):
    """The arguments of a measured child that mines in memory under a 4 GB budget and says how
    it ended as the command line does."""
    return ["-c", f"import warnings, zelkor; warnings.simplefilter('ignore'); "
                  f"r = zelkor.mine({path!r}, {minsup}, memory_budget='4GB'); "
                  f"import sys; print(f'{{len(r):,}} patterns found', "
                  f"'at the memory budget: the list is incomplete' if r.stopped else '', "
                  f"file=sys.stderr)"]


def measure(*args):
    """(exit status, seconds, peak bytes, standard error's end) of `zelkor mine ARGS`, or of
    the Python child `-c CODE`."""
    command = [sys.executable, "-c", MEASURE, "prlimit", f"--as={CAP}", sys.executable,
               *(args if args[0] == "-c" else ("-m", "zelkor", "mine", *args))]
    try:
        out = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, TIMEOUT, 0, "timed out"
    status, seconds, peak = out.stdout.split()
    return int(status), float(seconds), int(peak), out.stderr.strip()


def _mb(n):
    return f"{n / 1e6:,.0f} MB"


def _patterns(err):
    found = re.search(r"([0-9,]+) patterns found", err)
    return found.group(1) if found else "all"


def rows():
    out = [f"Peak resident memory and whole-process seconds, {CORES} cores, each run alone under "
           f"an address-space cap of {CAP / 1e9:.0f} GB.", "",
           "| run | seconds | peak | patterns | result |", "|---|---|---|---|---|"]
    bms1, kosarak = (os.path.join(SHARED, name) for name in ("bms1.txt", "kosarak70k.txt"))
    with tempfile.TemporaryDirectory() as folder:
        target = os.path.join(folder, "out.tsv")
        # --sort holds the patterns up to a quarter of the budget, then spills sorted runs to
        # disk: the in-memory rows run the package, whose Result holds them all.
        cases = [("bms1 33 streamed to TSV", [bms1, "--minsup", "33", "-o", target]),
                 ("bms1 33 sorted through runs on disk, --memory-budget 2GB",
                  [bms1, "--minsup", "33", "--sort", "--memory-budget", "2GB", "-o", target]),
                 ("bms1 20 in memory, memory_budget 4GB", _in_memory(bms1, 20)),
                 ("kosarak70k 40 in memory, memory_budget 4GB", _in_memory(kosarak, 40))]
        for name, args in cases:
            status, seconds, peak, err = measure(*args)
            result = "complete" if status == 0 and "incomplete" not in err else (
                "stopped at the budget" if "memory budget" in err else err.splitlines()[-1:])
            lines = ""
            if os.path.exists(target) and "streamed" in name:
                with open(target, "rb") as f:
                    n = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 24), b"")) - 1
                lines = f"{n:,} ({n / seconds / 1e6:.2f} M/s)"
            out.append(f"| {name} | {seconds:.1f} | {_mb(peak)} | "
                       f"{lines or _patterns(err)} | {result} |")
    out += ["", "In memory on 1 to N threads (zelkor.mine, whole process):", "",
            "| database | minsup | " + " | ".join(f"{t} threads" for t in _threads()) + " |",
            "|---|---|" + "---|" * len(_threads())]
    for name, minsup in (("bms1.txt", 35), ("kosarak70k.txt", 60), ("msnbc.txt", 0.0035)):
        peaks = []
        for threads in _threads():
            code = (f"import zelkor; r = zelkor.mine({os.path.join(SHARED, name)!r}, {minsup!r}, "
                    f"threads={threads}); print(len(r))")
            started = time.monotonic()
            run = subprocess.run([sys.executable, "-c", MEASURE, "prlimit", f"--as={CAP}",
                                  sys.executable, "-c", code], capture_output=True, text=True,
                                 timeout=TIMEOUT)
            status, seconds, peak = run.stdout.split()
            peaks.append(f"{_mb(int(peak))}, {float(seconds):.1f} s" if status == "0" else
                         f"failed ({time.monotonic() - started:.0f} s)")
        out.append(f"| {name} | {minsup} | " + " | ".join(peaks) + " |")
    return out


def _threads():
    return sorted({1, 2, 4, CORES})


if __name__ == "__main__":
    print("\n".join(rows()))
