"""zelkor.contrast against the oracle: each group mined on its own, the union of what is frequent
in some group, every support counted directly; Fisher's test against scipy.stats.fisher_exact,
the chi-square test against scipy.stats.chi2_contingency, q-values against a direct
Benjamini-Hochberg; lists, files and DataFrames; a real database against per-group runs."""
import math
import os

import numpy as np
import pandas as pd
import pytest
from scipy.stats import chi2_contingency, fisher_exact

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import OCCURRENCE_ENGINES, SHARED_DATA
from zelkor.result import Result
from zelkor import contrasts
from test_package import DATABASES, LABELS, cases


def expected(sets, labels, minsup, min_length=2, **constraints):
    """{pattern: per-group supports} of the patterns frequent in some group, and the groups."""
    names = sorted(set(labels))
    members = {g: [s for s, x in zip(sets, labels) if x == g] for g in names}
    found = set()
    for g in names:
        n = len(members[g])
        theta = max(math.ceil(minsup * n), 1) if isinstance(minsup, float) else minsup
        found |= set(oracle_options.mine(members[g], theta, min_length=min_length,
                                         **constraints))
    return {p: tuple(len(oracle_options.supporting(members[g], p, **constraints)) for g in names)
            for p in found}, names


def table(contrast):
    frame = contrast.to_pandas()
    columns = [f"support_{g}" for g in contrast.groups]
    return {tuple(map(frozenset, p)): tuple(int(x) for x in row)
            for p, row in zip(frame.pattern, frame[columns].to_numpy())}, frame


def check_tests(frame, groups, sizes):
    """p-values against scipy's, q-values against a direct Benjamini-Hochberg, and the order."""
    counts = frame[[f"support_{g}" for g in groups]].to_numpy()
    for row, p in zip(counts, frame.p_value):
        observed = np.array([row, sizes - row])
        if len(groups) == 2:
            assert p == pytest.approx(fisher_exact(observed)[1], rel=1e-6, abs=1e-12)
        elif observed[1].sum() and observed[0].sum():
            assert p == pytest.approx(chi2_contingency(observed, correction=False)[1], rel=1e-6)
    assert frame.q_value.tolist() == pytest.approx(
        oracle.benjamini_hochberg(frame.p_value.tolist()))
    assert frame.q_value.is_monotonic_increasing


@pytest.mark.parametrize("block", [contrasts._BLOCK, 5])
def test_lists_against_the_oracle(block, monkeypatch):
    """Counted in one block and in blocks of about five supporting sequences."""
    monkeypatch.setattr(contrasts, "_BLOCK", block)
    compared = 0
    for seed, rng, db, minsup in cases(DATABASES):
        if len(db) < 2:
            continue
        data = oracle.labelled(db, rng, LABELS)
        sets = oracle.as_sets(data)
        n_groups = rng.choice([2, 2, 3])
        labels = [rng.choice(["a", "b", "c"][:n_groups]) for _ in data]
        if len(set(labels)) < 2:
            continue
        min_length = rng.choice([1, 2])
        constraints = rng.choice([{}, {}, {"max_gap": 1}])
        result = zelkor.contrast(data, minsup, groups=labels, min_length=min_length,
                                 **constraints)
        want, names = expected(sets, labels, minsup, min_length, **constraints)
        got, frame = table(result)
        assert (got, result.groups) == (want, names), seed
        sizes = np.array([labels.count(g) for g in names])
        check_tests(frame, names, sizes)
        compared += len(want)
    assert compared > 200


def test_frames_and_files(tmp_path):
    for seed, rng, db, minsup in cases(DATABASES // 3):
        sets = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]
        labels = [rng.choice([0, 1]) for _ in sets]
        kept = [(s, g) for s, g in zip(sets, labels) if s]
        if len({g for _, g in kept}) < 2:
            continue
        rows = [(n, t, x, g) for n, (seq, g) in enumerate(kept) for t, s in enumerate(seq)
                for x in s]
        frame = pd.DataFrame(rows, columns=["user", "time", "page", "converted"])
        result = zelkor.contrast(frame, minsup, groups="converted", sequence="user",
                                 item="page", order="time")
        want, _ = expected([s for s, _ in kept], [g for _, g in kept], minsup)
        assert table(result)[0] == want, seed
        path = tmp_path / f"db{seed}.txt"
        oracle.write_db(path, db)
        by_file = zelkor.contrast(str(path), minsup, groups=labels, format="signed")
        assert table(by_file)[0] == expected(sets, labels, minsup)[0], seed


@pytest.mark.skipif(not os.path.isdir(SHARED_DATA), reason="no shared data")
def test_a_real_database_against_runs_per_group(tmp_path):
    """sign split by sequence parity: each half mined on its own at its threshold gives the
    patterns and their support in that half; a run on the whole at the lower threshold gives
    their total."""
    path = os.path.join(SHARED_DATA, "sign.txt")
    from zelkor import readers
    sequences = readers.file_sequences(path)[1]
    labels = [n % 2 for n in range(len(sequences))]
    result = zelkor.contrast(path, 0.3, groups=labels)
    frame = result.to_pandas()
    supports = dict(zip(frame.pattern, zip(frame.support_0, frame.support_1)))
    thresholds, frequent = [], set()
    for h in (0, 1):
        half = tmp_path / f"half{h}.txt"
        oracle.write_db(half, [s for s, g in zip(sequences, labels) if g == h])
        thresholds.append(math.ceil(0.3 * labels.count(h)))
        for p in zelkor.mine(str(half), thresholds[-1], format="signed"):
            assert supports[p.itemsets][h] == p.support
            frequent.add(p.itemsets)
    assert set(supports) == frequent and len(frequent) > 100
    everywhere = {p.itemsets: p.support for p in zelkor.mine(path, min(thresholds))}
    assert all(a + b == everywhere[p] for p, (a, b) in supports.items())
    check_tests(frame, [0, 1], np.array([labels.count(0), labels.count(1)]))


def test_the_search_keeps_exactly_the_patterns_frequent_in_some_group():
    """The private entry's group_of and group_thresholds alone (no selection after): the
    patterns frequent in at least one group, with their sequences, under gaps too."""
    compared = 0
    for seed, rng, db, minsup in cases(DATABASES // 2):
        sets = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]
        n_groups = rng.choice([2, 3])
        group_of = [rng.randrange(n_groups) for _ in db]
        theta = [rng.randint(1, 3) for _ in range(n_groups)]
        gaps = rng.choice([{}, {"max_gap": 1}])
        members = [[s for s, g in zip(sets, group_of) if g == k] for k in range(n_groups)]
        want = set()
        for k in range(n_groups):
            want |= set(oracle_options.mine(members[k], theta[k], min_length=1, **gaps))
        # The engines take itemsets as the package hands them over: sorted, each item once.
        signed = [[-x if k == 0 else x for s in seq for k, x in enumerate(sorted(s))]
                  for seq in sets]
        for engine in OCCURRENCE_ENGINES:
            run = _zelkor._run(engine, signed, min(theta), with_sequences=True, min_length=1,
                               group_of=group_of, group_thresholds=theta, **gaps)
            got = Result(run, None)
            assert {tuple(map(frozenset, p.itemsets)) for p in got} == want, (seed, engine)
            for i, p in enumerate(got):
                key = tuple(map(frozenset, p.itemsets))
                assert got.sequences_of(i) == oracle_options.supporting(sets, key, **gaps)
        compared += len(want)
    assert compared > 100


@pytest.mark.parametrize("options, message", [
    ({"group_of": [0, 1]}, "group_of and group_thresholds go together"),
    ({"group_of": [0, 1], "group_thresholds": [1, 1], "with_sequences": False},
     "group_of and group_thresholds go together"),
    ({"group_of": [0, 2], "group_thresholds": [1, 1]}, "names group 2, beyond the 2"),
    ({"group_of": [0, 1, 1], "group_thresholds": [1, 1]}, "3 labels for 2 sequences"),
])
def test_bad_groups_of_the_private_entry(options, message):
    options = {"with_sequences": True, **options}
    with pytest.raises(ValueError, match=message):
        _zelkor._run("PrefixProjection", [[-1, -2], [-1, 2]], 1, **options)


@pytest.mark.parametrize("data, groups, options, error, message", [
    ([["a", "b"]] * 3, ["x"] * 3, {}, ValueError, "two or more groups"),
    ([["a", "b"]] * 3, ["x", "y"], {}, ValueError, "2 labels for 3 sequences"),
    ([["a", "b"]] * 3, "xyz", {}, TypeError, "one label per sequence"),
    (pd.DataFrame({"s": [1, 1, 2], "i": ["a", "b", "a"], "g": ["x", "y", "x"]}), "g",
     {"sequence": "s", "item": "i"}, ValueError, "changes within sequence 1"),
    (pd.DataFrame({"s": [1, 2], "i": ["a", "b"]}), "g", {"sequence": "s", "item": "i"},
     ValueError, "name a column"),
])
def test_bad_groups(data, groups, options, error, message):
    with pytest.raises(error, match=message):
        zelkor.contrast(data, 1, groups=groups, **options)
