"""The K most frequent patterns: zelkor.mine(top_k=K) against the oracle's K-th highest support
(ties included) on random databases with itemsets and labels, with a floor, lengths, constraints
and condensed outputs; the same patterns as mining at the support it finds, on real data."""
import os

import pytest

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, SHARED_DATA
from test_constraints import OCCURRENCE_ENGINES, random_constraints
from test_package import DATABASES, LABELS, cases, found, threshold


def test_every_pattern_reaching_the_kth_support():
    for seed, rng, db, minsup in cases(DATABASES):
        data = oracle.labelled(db, rng, LABELS)
        sets = oracle.as_sets(data)
        k = rng.choice([1, 2, 3, 5, 10, 40])
        floor = rng.choice([None, None, 2])
        min_length = rng.choice([1, 2])
        max_length = rng.choice([None, None, 2, 3])
        constraints = random_constraints(rng) if rng.random() < 0.3 else {}
        every = oracle_options.mine(sets, floor or 1, min_length=min_length,
                                    max_length=max_length, **constraints)
        expected = oracle_options.top(every, k)
        for engine in OCCURRENCE_ENGINES + ["auto"]:
            result = zelkor.mine(data, floor, top_k=k, engine=engine, min_length=min_length,
                                 max_length=max_length, **constraints)
            assert found(result) == expected, (seed, engine, k, constraints)
            supports = sorted(every.values(), reverse=True)
            assert result.threshold == (supports[k - 1] if len(supports) >= k else floor or 1)
            assert result.complete


def test_condensed_among_the_top():
    """Closed and maximal patterns of the top_k: those of the frequent set at the K-th support."""
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        k = rng.choice([2, 5, 20])
        every = oracle_options.mine(oracle.as_sets(data), 1, min_length=1)
        longer = {p: s for p, s in every.items() if oracle_options.length(p) >= 2}
        top = oracle_options.top(longer, k)
        kth = min(top.values(), default=1)
        for output in ("closed", "maximal"):
            result = zelkor.mine(data, top_k=k, output=output)
            at_kth = {p: s for p, s in every.items() if s >= kth}
            assert found(result) == oracle_options.condensed(at_kth, output, 2), (seed, output)


def test_sequences_of_the_top():
    data = [["a", "b", "c"], ["a", "c"], ["b", "c"], ["c", "a"]]
    result = zelkor.mine(data, top_k=2, with_sequences=True, min_length=1)
    assert {p.itemsets: result.sequences_of(i) for i, p in enumerate(result)} == {
        (("c",),): [0, 1, 2, 3], (("a",),): [0, 1, 3]}


@pytest.mark.skipif(not os.path.isdir(SHARED_DATA), reason="no shared data")
@pytest.mark.parametrize("name, k", [("bms1", 1000), ("sign", 100), ("foodmart", 100)])
def test_real_databases(name, k):
    path = os.path.join(SHARED_DATA, f"{name}.txt")
    top = zelkor.mine(path, top_k=k)
    at_threshold = zelkor.mine(path, top.threshold)
    assert len(top) >= k
    assert {p.itemsets: p.support for p in top} == {p.itemsets: p.support for p in at_threshold}
    assert len(zelkor.mine(path, top.threshold + 1)) < k


ERRORS = [
    ({"top_k": 0}, ValueError, "top_k must be 1 or more, not 0"),
    ({"top_k": 2.0}, TypeError, "top_k must be an int or None, not float"),
    ({"top_k": True}, TypeError, "top_k must be an int or None, not bool"),
    ({"top_k": 2, "engine": "ZarizODAzazo"}, ValueError, "top_k is served by the engines "
     "PrefixProjection and LargePrefixProjection, not by ZarizODAzazo"),
    ({}, TypeError, "minsup must be an int count (1 or more) or a float fraction in (0, 1), not "
                    "NoneType; or give top_k=K for the K most frequent patterns"),
]


@pytest.mark.parametrize("options, error, message", ERRORS)
def test_errors(options, error, message):
    with pytest.raises(error) as raised:
        zelkor.mine([["a", "b"], ["a", "b"]], **options)
    assert str(raised.value).startswith(message)


def test_engine_entry():
    db = [[-1, -2, -3], [-1, -2], [-2, -3], [-1, -3]]
    result = _zelkor._run("PrefixProjection", db, 1, top_k=2)
    assert (result["n_patterns"], result["threshold"]) == (3, 2)
    for name in set(ENGINES) - set(OCCURRENCE_ENGINES):
        with pytest.raises(ValueError, match="top_k, min_gap, max_gap, max_span, times and "
                                             "with_sequences are searched by"):
            _zelkor._run(name, db, 1, top_k=2)
    with pytest.raises(ValueError, match="top_k must be at least 1, got 0"):
        _zelkor._run("PrefixProjection", db, 1, top_k=0)


def test_command_line(capsys, tmp_path):
    from test_cli import SPMF, run
    path = tmp_path / "db.txt"
    path.write_text(SPMF)
    status, out, err = run(capsys, "mine", str(path), "--top-k", "1")
    assert (status, out, err) == (0, "pattern_text\tsupport\trelative_support\tlength\n2 > 3\t3\t1.0\t2\n", "")
    status, out, err = run(capsys, "mine", str(path), "--top-k", "2", "--minsup", "3")
    assert out == "pattern_text\tsupport\trelative_support\tlength\n2 > 3\t3\t1.0\t2\n"
    status, out, err = run(capsys, "mine", str(path))
    assert (status, err) == (2, "zelkor: error: the following arguments are required: "
                                "--minsup (or --top-k K)\n")


def test_divided_search():
    """The K most frequent of each first item's patterns (a task of threads or a cluster), merged
    and cut at the K-th support, are those of the whole."""
    from test_private_entry import patterns
    for seed, rng, db, minsup in cases(DATABASES // 3):
        k = rng.choice([1, 3, 10])
        whole = patterns(_zelkor._run("LargePrefixProjection", db, 1, top_k=k))
        parts = []
        for item in sorted({abs(v) for s in db for v in s}):
            parts += patterns(_zelkor._run("LargePrefixProjection", db, 1, top_k=k,
                                           prefixes=[[-item]]))
        supports = sorted((s for _, s in parts), reverse=True)
        cut = supports[k - 1] if len(supports) >= k else 0
        assert sorted(p for p in parts if p[1] >= cut) == sorted(whole), seed
