"""The memory budget of a call: a run that reaches it stops like at the other limits, keeping
true patterns (on one thread the first ones a whole run reports), the process's resident memory
stays within the budget and a constant, and the next call is right. Each engine runs in a child
interpreter, whose peak resident memory (VmHWM, reset before each call) is its own. And the
estimate of a run's patterns and memory before it runs."""
import json
import os
import random
import subprocess
import sys
import warnings

import pytest

import _zelkor
import oracle
import zelkor
from harness import ENGINES
from zelkor import stream

# Many patterns fast: 144,371 at 0.6, of up to about 15 items.
RNG = random.Random(5)
DB = [[-RNG.randint(1, 5) for _ in range(40)] for _ in range(300)]
MINSUP = 0.6
BUDGET = 3_000_000
# Beyond the budget: the threads' stacks and search tables, and what the threads add in the
# 10 ms between two readings of the resident memory.
SLACK = 16 << 20
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

CHILD = """
import json, sys
import _zelkor
db, name, minsup, budget = json.loads(sys.argv[1])

def peak_since_reset():
    with open("/proc/self/status") as f:
        fields = dict(line.split(":", 1) for line in f)
    return int(fields["VmHWM"].split()[0]) * 1024, int(fields["VmRSS"].split()[0]) * 1024

runs = []
for threads in (1, 2, 4):
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak starts again from the resident memory now
    start = peak_since_reset()[1]
    r = _zelkor._run(name, db, minsup, threads=threads, memory_budget=budget)
    peak = peak_since_reset()[0]
    flat = {k: memoryview(r[k]).tolist() for k in ("values", "ends", "supports")}
    runs.append(dict(flat, threads=threads, stopped=r["stopped"], complete=r["complete"],
                     grew=peak - start, held=r["memory_held"]))
after = _zelkor._run(name, [[-1, 2, -3], [-1, 2, -3], [-2, -3]], 2)
print(json.dumps([runs, after["n_patterns"]]))
"""


def patterns(run):
    out, begin = [], 0
    for end, support in zip(run["ends"], run["supports"]):
        out.append((tuple(run["values"][begin:end]), support))
        begin = end
    return out


@pytest.mark.parametrize("name", ENGINES)
def test_a_small_budget_stops_with_true_patterns_within_it(name):
    out = subprocess.run([sys.executable, "-c", CHILD, json.dumps([DB, name, MINSUP, BUDGET])],
                         capture_output=True, text=True, timeout=120, check=True)
    runs, after = json.loads(out.stdout)
    sets = [oracle.itemsets(s) for s in DB]
    for run in runs:
        kept = patterns(run)
        assert (run["complete"], run["stopped"]) == (False, "memory_budget"), run["threads"]
        # Under AddressSanitizer its own memory may fill so small a budget before any pattern.
        assert (UNDER_ASAN or kept) and len(kept) < 144_371
        for p, support in kept[::max(1, len(kept) // 40)]:
            assert oracle.support(sets, p) == support
        if run["threads"] == 1 and kept:
            first = _zelkor._run(name, DB, MINSUP, threads=1, max_patterns=len(kept))
            assert patterns({k: memoryview(first[k]).tolist() for k in ("values", "ends",
                                                                        "supports")}) == kept
        if not UNDER_ASAN:  # its quarantine holds freed memory on purpose
            assert run["grew"] <= BUDGET + SLACK, run
        assert run["held"] > BUDGET
    assert after == 4


def test_the_package_returns_the_patterns_found_and_warns_with_the_figures():
    with pytest.warns(zelkor.MemoryBudgetWarning, match=r"memory budget of 3 MB: it held .* "
                      r"after [0-9,]+ patterns.*memory_budget=.*write_to="):
        result = zelkor.mine(DB, MINSUP, memory_budget="3MB", threads=1)
    assert (result.complete, result.stopped) == (False, "memory_budget")
    assert 0 < len(result) < 144_371
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert len(zelkor.mine(DB, MINSUP, memory_budget="1GB", max_length=3)) > 0


@pytest.mark.parametrize("text, size", [
    (4_000_000_000, 4_000_000_000), ("4GB", 4_000_000_000), ("4 gb", 4_000_000_000),
    ("512MB", 512_000_000), ("2GiB", 2 << 30), ("1.5G", 1_500_000_000), ("300k", 300_000),
    ("123", 123), (None, None)])
def test_budget_sizes(text, size):
    assert stream.budget_bytes(text) == size


@pytest.mark.parametrize("value, error, words", [
    ("4 apples", ValueError, "'4 apples' is not a size"), ("", ValueError, "is not a size"),
    (0, ValueError, "at least 1 byte"), ("0MB", ValueError, "at least 1 byte"),
    (2.5e9, TypeError, "not float"), (True, TypeError, "not bool")])
def test_bad_budgets_are_refused_by_name(value, error, words):
    with pytest.raises(error, match="memory_budget") as raised:
        zelkor.mine(DB, MINSUP, memory_budget=value)
    assert words in str(raised.value)


# ---- the estimate before a run

@pytest.mark.parametrize("data, minsup", [
    (DB, 0.9), ([[-1, 2, -3], [-1, -3], [-2, 3]], 1), ([["a", "b"], ["b", "a"], ["a"]], 1),
    ([], 1), ([[-1, -2]], 2), ([[-1, -2], [-1, -2]], 2)])
def test_the_estimate_of_a_run_that_fits_in_its_time_is_exact(data, minsup):
    found = zelkor.estimate(data, minsup, seconds=5)
    count = len(zelkor.mine(data, minsup))
    assert found.exact and found.patterns == found.low == found.high == count
    assert str(found).startswith(f"{count:,} pattern{'' if count == 1 else 's'} (exact")


def test_descents_of_the_search_tree_estimate_its_size():
    """Knuth's estimator on the budget tests' database: its mean over many descents is near the
    count, and its error says how near."""
    theta = oracle.theta_of(MINSUP, len(DB))
    count = _zelkor._run("PrefixProjection", DB, theta)["n_patterns"]
    found = _zelkor._estimate_patterns(DB, theta, seconds=600, descents=20_000, seed=3)
    assert found["descents"] == 20_000 and found["frequent_items"] == 5
    assert abs(found["patterns"] - count) < 4 * found["error"] < 0.05 * count
    assert _zelkor._estimate_patterns([[-1, -2]] * 3, 4, seconds=1)["patterns"] == 0


def test_an_estimate_of_too_many_patterns_to_list_brackets_their_count():
    from test_condensed import HUGE
    data = [[int(v) for v in line.split()] for line in HUGE.splitlines()]
    found = zelkor.estimate(data, 20, seconds=1.5)
    every = 2 ** 40 - 1 - 40              # the subsequences of 1 .. 40 of two items or more
    assert not found.exact and found.low <= every <= found.high
    assert found.low >= 1 and found.memory > 4 * every
    assert "likely between" in str(found)


def test_the_command_line_estimates_with_info(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text("-1 -2 -3\n-1 -3\n-2 -3\n")
    out = subprocess.run([sys.executable, "-m", "zelkor", "info", str(path), "--minsup", "2"],
                         capture_output=True, text=True, timeout=60, check=True).stdout
    assert "patterns at minsup     2 patterns (exact" in out
    assert "memory of a whole run" in out


@pytest.mark.parametrize("seconds", [0, -1, "3", True])
def test_the_estimate_refuses_a_bad_time(seconds):
    with pytest.raises(ValueError, match="seconds must be a number above 0"):
        zelkor.estimate(DB, MINSUP, seconds=seconds)
