"""Gaps and spans between a pattern's itemsets, and the sequences behind each pattern: zelkor.mine
against the oracle that checks every embedding, on random databases with itemsets and labels, in
itemset places and in the units of a DataFrame's order column; the errors a caller can meet."""
import io
import json
import os
from array import array

import pytest

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, OCCURRENCE_ENGINES
from test_package import DATABASES, LABELS, cases, events, found, threshold
from test_private_entry import patterns



def random_constraints(rng):
    """Some of min_gap, max_gap, max_span, min_gap never beyond max_gap."""
    constraints = {}
    if rng.random() < 0.6:
        constraints["max_gap"] = rng.randint(1, 3)
    if rng.random() < 0.4:
        constraints["min_gap"] = rng.randint(1, constraints.get("max_gap", 2))
    if rng.random() < 0.4 or not constraints:
        constraints["max_span"] = rng.randint(0, 4)
    return constraints


def check_sequences(result, db, times=None, **constraints):
    """Each pattern's sequences are those the oracle finds supporting it, in order."""
    for i, pattern in enumerate(result):
        key = tuple(frozenset(s) for s in pattern.itemsets)
        assert result.sequences_of(i) == oracle_options.supporting(db, key, times, **constraints)


def test_constraints_in_itemset_places():
    for seed, rng, db, minsup in cases(DATABASES):
        data = oracle.labelled(db, rng, LABELS)
        sets = oracle.as_sets(data)
        theta = threshold(minsup, len(db))
        constraints = random_constraints(rng)
        min_length = rng.choice([1, 2])
        max_length = rng.choice([None, None, 2, 3])
        expected = oracle_options.mine(sets, theta, min_length=min_length, max_length=max_length,
                                       **constraints)
        for engine in OCCURRENCE_ENGINES + ["auto"]:
            result = zelkor.mine(data, minsup, engine=engine, min_length=min_length,
                                 max_length=max_length, with_sequences=engine == "auto",
                                 **constraints)
            assert result.engine in OCCURRENCE_ENGINES
            assert found(result) == expected, (seed, engine, constraints)
        check_sequences(result, sets, **constraints)


def test_sequences_without_constraints():
    """with_sequences alone: the frequent set of every other engine, each pattern with its
    supporting sequences, from lists and from files."""
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        expected = found(zelkor.mine(data, minsup, engine="ZIZodiz", min_length=1))
        for engine in OCCURRENCE_ENGINES:
            result = zelkor.mine(data, minsup, engine=engine, min_length=1, with_sequences=True)
            assert found(result) == expected, (seed, engine)
            check_sequences(result, oracle.as_sets(data))


def test_sequences_from_a_file(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text("-1 -2 -3\n\n-2 -3\n-1 2 -3\n")
    result = zelkor.mine(path, 2, with_sequences=True, format="signed")
    assert {p.itemsets: result.sequences_of(i) for i, p in enumerate(result)} == {
        ((1,), (3,)): [0, 3], ((2,), (3,)): [0, 2, 3]}
    result = zelkor.mine(path, 1, with_sequences=True, max_gap=1, format="signed")
    assert found(result)[(frozenset([1]), frozenset([3]))] == 1
    assert result.sequences_of(-1) and result.to_pandas(explode=True)["sequence"].max() == 3


def test_closed_and_maximal_within_gaps():
    """min_gap and max_span keep a longer pattern's support at most its shorter patterns', so
    closed and maximal patterns keep their meaning under them."""
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        constraints = {"min_gap": rng.randint(1, 2), "max_span": rng.randint(0, 4)}
        every = oracle_options.mine(oracle.as_sets(data), threshold(minsup, len(db)),
                                    min_length=1, **constraints)
        for output in ("closed", "maximal"):
            result = zelkor.mine(data, minsup, output=output, with_sequences=True, **constraints)
            assert found(result) == oracle_options.condensed(every, output, 2), (seed, output)
            check_sequences(result, oracle.as_sets(data), **constraints)


def timed_frame(data, rng, unit):
    """Events of labelled sequences with the times of their itemsets, in `unit`: "number" (ints),
    "float" (whole floats) or "time" (timestamps, minutes apart). Returns (frame, times in the
    oracle's units, one list per sequence)."""
    import pandas as pd
    rows, times = [], []
    for user, seq in enumerate(data):
        t, own = rng.randint(-3, 3), []
        for element in seq:
            t += rng.choice([1, 1, 2, 5])
            own.append(t)
            members = element if isinstance(element, (list, tuple, set, frozenset)) else [element]
            rows += [(f"u{user}", x, t) for x in members]
        times.append(own)
    rng.shuffle(rows)
    frame = pd.DataFrame(rows, columns=["user", "page", "at"])
    if unit == "float":
        frame["at"] = frame["at"].astype(float)
    elif unit == "time":
        start = pd.Timestamp("2024-03-31 00:00", tz="Europe/Paris")  # a clock change that day
        frame["at"] = start + pd.to_timedelta(frame["at"], unit="min")
    return frame, times


@pytest.mark.parametrize("unit", ["number", "float", "time"])
def test_constraints_in_order_units(unit):
    pd = pytest.importorskip("pandas")
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = [seq for seq in oracle.labelled(db, rng, LABELS[1:6] * 2) if seq]
        frame, times = timed_frame(data, rng, unit)
        constraints = {name: value * 2 for name, value in random_constraints(rng).items()}
        given = ({name: pd.Timedelta(minutes=v) for name, v in constraints.items()}
                 if unit == "time" else constraints)
        sets = [[frozenset(s) for s in seq] for seq in oracle.as_sets(data)]
        theta = threshold(minsup, len(data))
        result = zelkor.mine(frame, minsup, sequence="user", item="page", order="at",
                             with_sequences=True, **given)
        expected = oracle_options.mine(sets, theta, times, **constraints)
        assert found(result) == expected, (seed, constraints)
        # Sequences are numbered by their users' first rows.
        number = {user: n for n, user in enumerate(dict.fromkeys(frame["user"]))}
        for i, pattern in enumerate(result):
            key = tuple(frozenset(s) for s in pattern.itemsets)
            users = [f"u{n}" for n in oracle_options.supporting(sets, key, times, **constraints)]
            assert result.sequences_of(i) == sorted(users, key=number.get)
        if unit == "time":
            # A plain number beside timestamps would count places, not time: refused.
            with pytest.raises(TypeError, match=r"max_gap=1 is a plain number, but the order "
                                                r"column holds timestamps: give a duration"):
                zelkor.mine(frame, minsup, sequence="user", item="page", order="at", max_gap=1)


def test_explode_joins_back_to_the_events():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"user": ["ann", "ann", "bob", "bob", "cy"],
                          "page": ["a", "b", "a", "b", "a"]})
    result = zelkor.mine(frame, 2, sequence="user", item="page", with_sequences=True, min_length=1)
    table = result.to_pandas(explode=True)
    assert table[["pattern", "support", "length", "sequence"]].to_dict("list") == {
        "pattern": [(("a",),)] * 3 + [(("a",), ("b",))] * 2 + [(("b",),)] * 2,
        "support": [3, 3, 3, 2, 2, 2, 2], "length": [1, 1, 1, 2, 2, 1, 1],
        "sequence": ["ann", "bob", "cy", "ann", "bob", "ann", "bob"]}
    assert list(table["pattern_id"]) == [0, 0, 0, 1, 1, 2, 2]
    joined = table.merge(frame, left_on="sequence", right_on="user")
    assert set(joined["user"]) == {"ann", "bob", "cy"}
    assert result.sequences_of(0) == ["ann", "bob", "cy"]


def test_saved_with_sequences():
    result = zelkor.mine([["a", "b"], ["a", "c", "b"], ["b"]], 2, with_sequences=True)
    out = io.StringIO()
    result.save(out, "tsv")
    assert out.getvalue() == ("pattern_text\tsupport\trelative_support\tlength\tsequences\n"
                              "a > b\t2\t0.6666666666666666\t2\t0 1\n")
    out = io.StringIO()
    result.save(out, "json")
    assert json.loads(out.getvalue())["patterns"] == [
        {"pattern": [["a"], ["b"]], "support": 2, "relative_support": 2 / 3, "sequences": [0, 1]}]
    numbered = zelkor.mine([[1, 2], [1, 3, 2]], 2, with_sequences=True)
    out = io.StringIO()
    numbered.save(out, "spmf")
    assert out.getvalue() == "1 -1 2 -1 #SUP: 2 #SID: 0 1\n"


def test_sequences_count_in_the_memory_budget():
    """The sequences take memory by the sum of the supports: a stop, not a dying process."""
    db = [[-1, -2, -3]] * 1000
    whole = _zelkor._run("PrefixProjection", db, 1)
    r = _zelkor._run("PrefixProjection", db, 1, memory_budget=10_000, with_sequences=True)
    assert (r["complete"], r["stopped"]) == (False, "memory_budget")
    assert r["memory_held"] > 10_000
    assert whole["n_patterns"] == 4


ERRORS = [
    ({"max_gap": 0}, ValueError, "max_gap must be at least 1, not 0"),
    ({"min_gap": 0}, ValueError, "min_gap must be at least 1, not 0"),
    ({"max_span": -1}, ValueError, "max_span must be at least 0, not -1"),
    ({"max_gap": "1h"}, TypeError,
     "max_gap must be an int, a number in the order column's units or a duration, not str"),
    ({"max_gap": True}, TypeError, "max_gap must be an int"),
    ({"max_gap": 1.5}, TypeError, "max_gap counts itemsets here: it must be an int, not float"),
    ({"min_gap": 3, "max_gap": 2}, ValueError, "min_gap 3 is beyond max_gap 2"),
    ({"with_sequences": 1}, TypeError, "with_sequences must be True or False, not int"),
    ({"max_gap": 2, "output": "closed"}, ValueError,
     "output='closed' does not combine with max_gap"),
    ({"max_span": __import__("datetime").timedelta(hours=1)}, TypeError,
     "max_span is a duration, but the itemsets have no times"),
    ({"max_gap": 1, "engine": "ZIZodiz"}, ValueError,
     "max_gap is served by the engines PrefixProjection and LargePrefixProjection, not by ZIZodiz"),
    ({"with_sequences": True, "engine": "RAZivuv"}, ValueError, "with_sequences is served by"),
]


@pytest.mark.parametrize("options, error, message", ERRORS)
def test_errors(options, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        zelkor.mine([["a", "b"], ["a", "b"]], 1, **options)


def test_frame_errors():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"u": [1, 1, 2], "p": ["a", "b", "a"],
                          "t": pd.to_datetime(["2024-01-01", "2024-01-02", "2024-01-01"])})
    mine = lambda **o: zelkor.mine(frame, 1, sequence="u", item="p", order="t", **o)  # noqa: E731
    with pytest.raises(TypeError, match="one unit per call"):
        mine(max_gap=pd.Timedelta("1h"), max_span=2)
    numbers = frame.assign(t=[0.5, 1.0, 0.0])
    with pytest.raises(ValueError, match="the order column holds fractions"):
        zelkor.mine(numbers, 1, sequence="u", item="p", order="t", max_gap=1)
    with pytest.raises(TypeError,
                       match="max_gap is a duration, but the order column holds numbers"):
        zelkor.mine(numbers, 1, sequence="u", item="p", order="t", max_gap=pd.Timedelta("1h"))
    with pytest.raises(ValueError,
                       match=r"max_gap=1.5: gaps in the order column's units are whole"):
        zelkor.mine(frame.assign(t=[1, 2, 1]), 1, sequence="u", item="p", order="t", max_gap=1.5)
    assert len(mine(max_gap=pd.Timedelta("1D"))) == 1
    assert len(mine(max_gap=pd.Timedelta("23h"))) == 0


def test_engine_entry_times():
    """Times given to the engine entry: one per itemset, increasing within each sequence."""
    db = [[-1, 2, -3], [-1, -3]]
    result = _zelkor._run("PrefixProjection", db, 2, max_gap=10, times=array("q", [0, 10, 5, 20]))
    assert patterns(result) == []
    result = _zelkor._run("PrefixProjection", db, 2, max_gap=10, times=array("q", [0, 10, 15, 20]))
    assert patterns(result) == [((-1, -3), 2)]
    for times, error, message in [
            (array("q", [0, 1, 2]), ValueError,
             "times must hold one time per itemset of the data: 3 given, the data has 4"),
            (array("q", [0, 1, 2, 3, 4]), ValueError, "5 given, the data has 4"),
            (array("q", [5, 5, 0, 1]), ValueError, "times must increase within each sequence: "
             "sequence 0 itemset 1 comes at 5, not after 5"),
            (array("Q", [0, 1, 2, 3]), TypeError,
             "times must be an array of signed 64-bit integers"),
            ([0, 1, 2, 3], TypeError,
             "times must be None or an array of signed 64-bit integers, not list"),
    ]:
        with pytest.raises(error, match=message):
            _zelkor._run("PrefixProjection", db, 2, max_gap=10, times=times)
    with pytest.raises(ValueError, match="times apply to sequences given as lists, not to a file"):
        _zelkor._run("PrefixProjection", __file__, 2, times=array("q"))
    with pytest.raises(ValueError, match="searched by PrefixProjection and "
                                         "LargePrefixProjection, not by RAZivuv"):
        _zelkor._run("RAZivuv", db, 2, max_gap=1)


def test_command_line(capsys, tmp_path):
    from test_cli import run
    path = tmp_path / "db.txt"
    path.write_text("-1 -2 -3\n-1 -3\n-1 -2 -2 -3\n")
    status, out, err = run(capsys, "mine", str(path), "--minsup", "2", "--max-gap", "1",
                           "--with-sequences", "--format", "signed")
    assert (status, err) == (0, "")
    assert out == "pattern_text\tsupport\trelative_support\tlength\tsequences\n1 > 2\t2\t0.6666666666666666\t2\t0 2\n2 > 3\t2\t0.6666666666666666\t2\t0 2\n"
    status, out, err = run(capsys, "mine", str(path), "--minsup", "3", "--min-gap", "2",
                           "--max-span", "3", "--format", "signed")
    assert out == "pattern_text\tsupport\trelative_support\tlength\n"
    status, out, err = run(capsys, "mine", str(path), "--minsup", "2", "--max-gap", "0")
    assert status == 2 and err == "zelkor: error: --max-gap must be at least 1, not 0\n"


def test_divided_search():
    """Searches of the patterns under each first item (a task of threads or a cluster) add up to
    the whole, constraints and sequences included."""
    for seed, rng, db, minsup in cases(DATABASES // 3):
        options = dict(random_constraints(rng), with_sequences=True)
        whole = _zelkor._run("PrefixProjection", db, 1, min_length=1, **options)
        parts = []
        for item in sorted({abs(v) for s in db for v in s}):
            part = _zelkor._run("PrefixProjection", db, 1, min_length=1, prefixes=[[-item]],
                                **options)
            parts += list(zip(patterns(part), sequence_lists(part)))
        assert sorted(parts) == sorted(zip(patterns(whole), sequence_lists(whole))), seed


def sequence_lists(run):
    """Each pattern's list of sequences, from the engine entry's flat arrays."""
    numbers = memoryview(run["sequences"]).tolist()
    ends = memoryview(run["sequence_ends"]).tolist()
    return [tuple(numbers[a:b]) for a, b in zip([0] + ends[:-1], ends)]
