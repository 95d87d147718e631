"""Closed and maximal patterns: zelkor.mine(output=...) against the brute-force judgement of every
super-pattern, on random databases with itemsets and labels, every engine, with length limits;
the merged results of a divided search condensed by _zelkor._condense; counts on real data; the
direct search of one-item itemsets, and a frequent set far beyond memory condensed in little."""
import os
import subprocess
import sys
from array import array

import pytest

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, SHARED_DATA
from test_package import DATABASES, LABELS, cases, found, threshold
from test_memory import UNDER_ASAN
from test_private_entry import patterns


def test_every_engine_matches_the_oracle():
    for seed, rng, db, minsup in cases(DATABASES):
        data = oracle.labelled(db, rng, LABELS)
        theta = threshold(minsup, len(db))
        max_length = rng.choice([None, None, 1, 2, 3])
        min_length = rng.choice([1, 2])
        # Judged among every pattern up to max_length: single items too, whatever min_length.
        every = oracle_options.mine(oracle.as_sets(data), theta, min_length=1,
                                    max_length=max_length)
        for output in ("closed", "maximal"):
            expected = oracle_options.condensed(every, output, min_length)
            for engine in ENGINES:
                result = zelkor.mine(data, minsup, engine=engine, output=output,
                                     min_length=min_length, max_length=max_length)
                assert found(result) == expected, (seed, output, engine, min_length, max_length)


def test_condensing_is_a_subset_of_the_frequent_set():
    """Maximal patterns are closed, closed patterns frequent, each with its support."""
    for seed, rng, db, minsup in cases(DATABASES // 3):
        data = oracle.labelled(db, rng, LABELS)
        every = found(zelkor.mine(data, minsup, min_length=1))
        closed = found(zelkor.mine(data, minsup, min_length=1, output="closed"))
        maximal = found(zelkor.mine(data, minsup, min_length=1, output="maximal"))
        assert maximal.items() <= closed.items() <= every.items(), seed
        # A pattern of the highest support is closed or held by a closed one of that support.
        if every:
            assert max(every.values()) == max(closed.values())


def flat(pairs):
    """Flat arrays (values, ends, supports) of [(signed pattern, support)]."""
    values, ends, supports = array("i"), array("Q"), array("Q")
    for pattern, support in pairs:
        values.extend(pattern)
        ends.append(len(values))
        supports.append(support)
    return values, ends, supports


def test_condense_merged_parts():
    """A divided search (one part per first item) condenses once its parts are merged."""
    for seed, rng, db, minsup in cases(DATABASES // 3):
        theta = threshold(minsup, len(db))
        items = sorted({abs(v) for s in db for v in s})
        merged = []
        for item in items:
            part = _zelkor._run("PrefixProjection", db, theta, min_length=1, prefixes=[[-item]])
            merged += patterns(part)
        for mode in ("closed", "maximal"):
            kept = memoryview(_zelkor._condense(*flat(merged), mode)).tolist()
            whole = _zelkor._run("PrefixProjection", db, theta, min_length=1, output=mode)
            assert sorted(merged[i] for i in kept) == sorted(patterns(whole)), (seed, mode)


def test_condense_arguments():
    values, ends, supports = flat([((-1,), 3), ((-1, -2), 3), ((-2,), 4)])
    assert memoryview(_zelkor._condense(values, ends, supports, "closed")).tolist() == [1, 2]
    assert memoryview(_zelkor._condense(values, ends, supports, "maximal")).tolist() == [1]
    # The first value opens an itemset whatever its sign: -1 2 deleted at 1 is the pattern 2.
    values, ends, supports = flat([((-1, 2), 2), ((2,), 2)])
    assert memoryview(_zelkor._condense(values, ends, supports, "closed")).tolist() == [0]
    empty = flat([])
    assert len(_zelkor._condense(*empty, "closed")) == 0
    for args, error, message in [
            ((values, ends, supports, "all"), ValueError, "mode must be 'closed' or 'maximal'"),
            ((values, ends, array("Q"), "closed"), ValueError,
             "supports and ends must be of one length"),
            ((values, array("Q", [5, 1]), supports, "closed"), ValueError,
             "ends must be increasing"),
            ((values, array("i", [1, 2]), supports, "closed"), TypeError,
             "ends must be a contiguous array of 64-bit"),
    ]:
        with pytest.raises(error, match=message):
            _zelkor._condense(*args)
    with pytest.raises(ValueError, match="condense the merged results"):
        _zelkor._run("PrefixProjection", [[-1, -2]], 1, output="closed", prefixes=[[-1]])
    with pytest.raises(ValueError, match="output must be 'all', 'closed' or 'maximal'"):
        _zelkor._run("PrefixProjection", [[-1, -2]], 1, output="open")
    for output, error in [("open", ValueError), (None, TypeError), (1, TypeError)]:
        with pytest.raises(error, match="output must be"):
            zelkor.mine([["a", "b"]], 1, output=output)


REAL = [("bms1", 60), ("sign", 110), ("kosarak10k", 20), ("foodmart", 9)]


def one_step(expected, output):
    """The closed or maximal patterns of a whole {itemsets: support}, by each pattern judging its
    one-item deletions (an independent implementation of what the engine module does)."""
    beaten = set()
    for pattern, support in expected.items():
        for k, itemset in enumerate(pattern):
            for x in itemset:
                less = tuple(y for y in itemset if y != x)
                shorter = pattern[:k] + ((less,) if less else ()) + pattern[k + 1:]
                if shorter in expected and (output == "maximal" or expected[shorter] == support):
                    beaten.add(shorter)
    return {p: s for p, s in expected.items() if p not in beaten}


@pytest.mark.skipif(not os.path.isdir(os.path.join(SHARED_DATA, "expected")),
                    reason="no shared data")
@pytest.mark.parametrize("name, minsup", REAL)
def test_real_databases(name, minsup):
    from test_package_real import expected_patterns
    expected = expected_patterns(name, minsup)
    path = os.path.join(SHARED_DATA, f"{name}.txt")
    counts = {}
    for output in ("closed", "maximal"):
        want = one_step(expected, output)
        for engine in ("LargePrefixProjection", "ZarizODAzazo"):
            result = zelkor.mine(path, minsup, engine=engine, output=output)
            assert {p.itemsets: p.support for p in result} == want, (output, engine)
        counts[output] = len(want)
    # foodmart at 9 holds only patterns of two items: every one is maximal.
    assert 0 < counts["maximal"] <= counts["closed"] <= len(expected)


def test_command_line(capsys, tmp_path):
    from test_cli import SPMF, run
    path = tmp_path / "db.txt"
    path.write_text(SPMF)
    status, out, err = run(capsys, "mine", str(path), "--minsup", "2", "--closed")
    assert (status, err) == (0, "")
    assert out == "pattern_text\tsupport\trelative_support\tlength\n2 > 3\t3\t1.0\t2\n(1 2) > 3\t2\t0.6666666666666666\t3\n"
    status, out, err = run(capsys, "mine", str(path), "--minsup", "2", "--maximal",
                           "--max-length", "2")
    assert out == "pattern_text\tsupport\trelative_support\tlength\n2 > 3\t3\t1.0\t2\n(1 2)\t2\t0.6666666666666666\t2\n1 > 3\t2\t0.6666666666666666\t2\n"
    status, out, err = run(capsys, "mine", str(path), "--minsup", "2", "--closed", "--maximal")
    assert status == 2 and "not allowed with argument" in err


# ---- the direct search: closed and maximal patterns without the frequent set

def chain_cases(count):
    """(seed, rng, database of one-item itemsets, minsup), with and without repeated items, some
    with longer sequences than the engines' cases."""
    for seed in range(count):
        rng = oracle.seeded(1000 + seed)
        db = oracle.random_chain_db(rng, repeats=seed % 2 == 0)
        if seed % 4 == 3:
            db += [[-rng.randint(1, 4) for _ in range(rng.randint(5, 9))] for _ in range(3)]
        yield seed, rng, db, rng.choice([1, 2, 3, 0.3, 0.5])


def test_the_direct_search_matches_the_oracle():
    for seed, rng, db, minsup in chain_cases(4 * DATABASES):
        data = oracle.labelled(db, rng, LABELS)
        theta = threshold(minsup, len(db))
        every = oracle_options.mine(oracle.as_sets(data), theta, min_length=1)
        for output, min_length in (("closed", 1), ("closed", 2), ("maximal", 1), ("maximal", 2)):
            result = zelkor.mine(data, minsup, output=output, min_length=min_length, threads=1)
            assert result.engine == "CondensedSearch" and result.complete
            assert found(result) == oracle_options.condensed(every, output, min_length), (
                seed, output, min_length)
            # Each frequent item's branch on any thread, joined in the same order.
            threaded = zelkor.mine(data, minsup, output=output, min_length=min_length,
                                   threads=3)
            assert list(threaded.in_report_order()) == list(result.in_report_order()), seed


@pytest.mark.parametrize("limit", [{"max_patterns": 3}, {"max_patterns": 1}, {"time_limit": 1e-9}])
def test_a_stopped_direct_search_keeps_truly_condensed_patterns(limit):
    """Patterns that repeat 2^12 frequent ones many times over, so that a stop comes early: what
    is kept is closed (maximal) among the whole frequent set, with its support."""
    db = [[-v for v in range(1, 13)]] * 3 + [[-v for v in range(k, k + 12)] for k in range(2, 40)]
    for output in ("closed", "maximal"):
        whole = found(zelkor.mine(db, 3, output=output))
        for threads in (1, 4):
            result = zelkor.mine(db, 3, output=output, threads=threads, **limit)
            kept = found(result)
            assert (result.complete, result.stopped) == (False, next(iter(limit))), threads
            assert kept.items() <= whole.items() and len(kept) <= limit.get("max_patterns", 1e9)
            if "max_patterns" in limit:
                # The first max_patterns of the whole search's order, on any thread count.
                first = zelkor.mine(db, 3, output=output, threads=1, **limit)
                assert list(result.in_report_order()) == list(first.in_report_order()), threads


def test_the_direct_search_is_chosen_only_where_it_serves():
    chain = [["a", "b", "c"], ["a", "c"], ["b", "c"]]
    itemsets = [[("a", "b"), "c"], ["a", "c"]]
    for data, options, direct in [
            (chain, {}, True), (chain, {"min_length": 1}, True),
            (chain, {"engine": "PrefixProjection"}, False), (itemsets, {}, False),
            (chain, {"max_length": 2}, False), (chain, {"top_k": 2}, False),
            (chain, {"min_length": 3}, False), (chain, {"contains": "a"}, False),
            (chain, {"max_span": 3}, False), (chain, {"with_sequences": True}, False)]:
        result = zelkor.mine(data, 1, output="closed", **options)
        assert (result.engine == "CondensedSearch") == direct, options


def test_the_direct_search_refuses_itemsets_and_bad_arguments(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text("-1 2 -3\n")
    for args, error, message in [
            (([[-1, 2, -3]], 1, "closed"), ValueError, "one item per itemset"),
            ((str(path), 1, "closed"), ValueError, "one item per itemset"),
            (([[-1, -2]], 1, "all"), ValueError, "output must be 'closed' or 'maximal'"),
            (([[-1, -2]], 0, "closed"), ValueError, "threshold must be at least 1"),
            ((str(tmp_path / "none.txt"), 1, "closed"), FileNotFoundError, "none.txt")]:
        with pytest.raises(error, match=message):
            _zelkor._condensed_search(*args)


# 30 copies of a sequence of 40 items hold 2^40 frequent patterns at 20 (one closed, one
# maximal); with a few other sequences beside them.
HUGE = "\n".join([" ".join(str(-v) for v in range(1, 41))] * 30 +
                 [" ".join(str(-v) for v in range(k, k + 20, 2)) for k in range(1, 21)]) + "\n"
HUGE_CHILD = """
import sys, zelkor
result = zelkor.mine(sys.argv[1], 20, output=sys.argv[2], memory_budget="64MB")
with open("/proc/self/status") as f:
    fields = dict(line.split(":", 1) for line in f)
print(len(result), result.complete, int(fields["VmHWM"].split()[0]) * 1024)
"""


@pytest.mark.parametrize("output", ["closed", "maximal"])
def test_a_frequent_set_beyond_any_memory_condenses_within_a_small_one(tmp_path, output):
    path = tmp_path / "huge.txt"
    path.write_text(HUGE)
    out = subprocess.run([sys.executable, "-c", HUGE_CHILD, str(path), output],
                         capture_output=True, text=True, timeout=120, check=True)
    count, complete, peak = out.stdout.split()
    assert complete == "True" and int(count) >= 1
    if not UNDER_ASAN:
        assert int(peak) < 200 << 20
    result = zelkor.mine(str(path), 20, output=output)
    assert {p.itemsets: p.support for p in result}[tuple((v,) for v in range(1, 41))] == 30


def test_the_command_line_writes_the_condensed_patterns_of_a_huge_frequent_set(tmp_path):
    path, out = tmp_path / "huge.txt", tmp_path / "out.tsv"
    path.write_text(HUGE)
    done = subprocess.run([sys.executable, "-m", "zelkor", "mine", str(path), "--minsup", "20",
                           "--closed", "-o", str(out)], capture_output=True, text=True,
                          timeout=120)
    assert (done.returncode, done.stderr) == (0, "")
    lines = out.read_text().splitlines()
    assert lines[0].startswith("pattern_text\tsupport")
    assert " > ".join(map(str, range(1, 41))) + "\t30\t0.6\t40" in lines
    assert zelkor.load(str(out)).to_pandas().equals(zelkor.mine(str(path), 20, output="closed")
                                                    .to_pandas())
