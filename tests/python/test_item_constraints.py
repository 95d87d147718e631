"""starts_with, ends_with, contains and excludes against the oracle's selection of the frequent
patterns, for list, file and DataFrame input, every engine, one and two threads, with gaps and
sequences; the supports are the ordinary ones."""
import os
import subprocess
import sys

import pytest

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, TRAITS
from zelkor.result import Result
from test_package import DATABASES, LABELS, cases, found, threshold

ITEMS = [label for label in LABELS if label is not None]


def random_item_constraints(rng, items):
    """One to three of the constraints, over items of the database and one it lacks."""
    pool = items + ["absent"]
    names = rng.sample(["starts_with", "ends_with", "contains", "excludes"], rng.randint(1, 3))
    return {name: rng.sample(pool, rng.randint(1, 2)) for name in names}


def expected(sets, theta, min_length=2, **constraints):
    items = {n: constraints.pop(n) for n in ("starts_with", "ends_with", "contains", "excludes")
             if n in constraints}
    every = oracle_options.mine(sets, theta, min_length=min_length, **constraints)
    return {p: s for p, s in every.items() if oracle.meets_items(p, **items)}


@pytest.mark.parametrize("engine", ENGINES)
def test_lists_every_engine(engine):
    kept = 0
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        sets = oracle.as_sets(data)
        constraints = random_item_constraints(rng, ITEMS)
        min_length = rng.choice([1, 2])
        result = zelkor.mine(data, minsup, engine=engine, min_length=min_length,
                             threads=rng.choice([1, 2]), **constraints)
        want = expected(sets, threshold(minsup, len(db)), min_length, **constraints)
        assert found(result) == want, (seed, constraints)
        kept += len(want)
    assert kept > 20


def test_files_and_frames_with_gaps_and_sequences(tmp_path):
    import pandas as pd
    for seed, rng, db, minsup in cases(DATABASES // 2):
        sets = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]
        items = sorted({x for seq in sets for s in seq for x in s})
        constraints = random_item_constraints(rng, items or [1])
        gaps = rng.choice([{}, {"max_gap": 1}, {"max_span": 2}, {"min_gap": 2}])
        want = expected(sets, threshold(minsup, len(db)), **constraints, **gaps)
        path = tmp_path / f"db{seed}.txt"
        oracle.write_db(path, db)
        by_file = zelkor.mine(str(path), minsup, format="signed", with_sequences=True,
                              **constraints, **gaps)
        assert found(by_file) == want, (seed, constraints, gaps)
        for i, pattern in enumerate(by_file):
            key = tuple(map(frozenset, pattern.itemsets))
            assert by_file.sequences_of(i) == oracle_options.supporting(sets, key, **gaps)
        rows = [(n, t, x) for n, seq in enumerate(sets) for t, s in enumerate(seq) for x in s]
        frame = pd.DataFrame(rows, columns=["user", "time", "page"])
        by_frame = zelkor.mine(frame, minsup, sequence="user", item="page", order="time",
                               **constraints, **gaps)
        # A DataFrame counts only the sequences with events.
        kept = [seq for seq in sets if seq]
        assert found(by_frame) == expected(kept, threshold(minsup, len(kept)), **constraints,
                                           **gaps)


@pytest.mark.parametrize("engine", [e for e in ENGINES if TRAITS[e].root_items])
def test_roots_are_limited_in_the_search(engine, tmp_path):
    """The private entry's root_items alone, with no selection after it, gives exactly the
    patterns whose first itemset holds one of the items: files with and without preprocessing
    (which renumbers the items), one and three threads, with and without single items."""
    for seed, rng, db, minsup in cases(DATABASES // 2):
        sets = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]
        items = sorted({x for seq in sets for s in seq for x in s}) or [1]
        roots = rng.sample(items, min(len(items), rng.randint(1, 3))) + rng.choice([[], [999]])
        min_length = rng.choice([1, 2])
        path = tmp_path / f"db{seed}.txt"
        # The engines read itemsets as the package hands them over: sorted, each item once.
        oracle.write_db(path, [[-x if k == 0 else x for s in seq for k, x in enumerate(sorted(s))]
                               for seq in sets])
        run = _zelkor._run(engine, str(path), minsup, root_items=roots, min_length=min_length,
                           preproc=rng.choice([False, True]), threads=rng.choice([1, 3]))
        want = expected(sets, threshold(minsup, len(db)), min_length, starts_with=roots)
        assert found(Result(run, None)) == want, (seed, roots)


@pytest.mark.parametrize("options", [{"with_sequences": True}, {"max_gap": 1}, {"top_k": 3}])
def test_roots_are_refused_where_the_search_does_not_limit_them(options, tmp_path):
    path = tmp_path / "db.txt"
    oracle.write_db(path, [[-1, -2], [-1, 2]])
    with pytest.raises(ValueError, match="root_items limits the roots of a plain search"):
        _zelkor._run("PrefixProjection", str(path), 1, root_items=[1], **options)


def test_excluded_items_leave_the_data():
    """An excluded item never reaches the engine: a pattern around it keeps its support, and a
    run on data whose only frequent items are excluded finds nothing."""
    data = [["a", "x", "b"], ["a", "b", "x"], [("a", "x"), "b"]]
    result = zelkor.mine(data, 3, excludes="x", min_length=1)
    assert {p.itemsets: p.support for p in result} == {(("a",),): 3, (("b",),): 3,
                                                         (("a",), ("b",)): 3}
    assert len(zelkor.mine(data, 3, excludes=["a", "b", "x"], min_length=1)) == 0


@pytest.mark.parametrize("options, error, message", [
    ({"starts_with": []}, ValueError, "starts_with is empty"),
    ({"contains": [["a"]]}, TypeError, "contains holds a list"),
    ({"excludes": {"a": 1}}, TypeError, "excludes holds a"),
])
def test_bad_constraints(options, error, message):
    with pytest.raises(error, match=message):
        zelkor.mine([["a", "b"]], 1, **options)


def test_command_line_flags(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text("-1 -2 -3\n-1 -3 -2\n-2 -1 -3\n")
    command = [sys.executable, "-m", "zelkor", "mine", str(path), "--minsup", "2",
               "--starts-with", "1", "--starts-with", "2", "--excludes", "3"]
    run = subprocess.run(command, capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (run.returncode, run.stdout, run.stderr) == (
        0, "pattern_text\tsupport\trelative_support\tlength\n"
           "1 > 2\t2\t0.6666666666666666\t2\n", "")
