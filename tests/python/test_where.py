"""Constraints on the events' numeric columns: zelkor.mine(where=...) against the oracle, which
tries every embedding and every choice of rows; with duplicate items in an itemset whose rows
differ, negative values (no pruning of sums), gaps in the order column's units, sequences, every
engine that keeps occurrences, one and two threads; timestamps and durations; bad arguments."""
import pandas as pd
import pytest

import oracle
import oracle_options
import zelkor
from test_package import DATABASES, cases, found, threshold

AGGREGATES = ["min", "max", "sum", "average", "median", "span"]


def events(rng, db):
    """A DataFrame of the database's events: item, time (the itemset's place times 2), price
    (some negative), one to two rows an item of an itemset."""
    rows = []
    for n, seq in enumerate(db):
        for t, itemset in enumerate(oracle.itemsets(seq)):
            for x in itemset:
                for _ in range(rng.choice([1, 1, 2])):
                    rows.append((n, 2 * t, x, rng.randint(-2 if n % 4 == 0 else 0, 9)))
    return pd.DataFrame(rows, columns=["user", "time", "item", "price"])


def random_where(rng):
    where = {}
    for _ in range(rng.randint(1, 2)):
        column = rng.choice(["price", "price", "time"])
        name = rng.choice(AGGREGATES)
        low = rng.choice([None, rng.randint(0, 5)])
        high = rng.choice([None, rng.randint(low, 10)]) if low is not None else rng.randint(2, 10)
        where.setdefault(column, {})[name] = (low, high)
    return where


def sequences_of(frame):
    """Each sequence's itemsets as dicts item -> rows, rows as dicts of column values."""
    out = []
    for _, events_ in frame.groupby("user", sort=False):
        seq = []
        for _, itemset in events_.groupby("time", sort=True):
            rows = {}
            for row in itemset.to_dict("records"):
                rows.setdefault(row["item"], []).append(row)
            seq.append(rows)
        out.append(seq)
    return out


@pytest.mark.parametrize("engine", ["PrefixProjection", "LargePrefixProjection"])
def test_where_against_the_oracle(engine):
    kept = 0
    for seed, rng, db, minsup in cases(DATABASES):
        frame = events(rng, db)
        if frame.empty:
            continue
        where = random_where(rng)
        gaps = rng.choice([{}, {}, {"max_gap": 2}, {"max_span": 4}])
        min_length = rng.choice([1, 2])
        result = zelkor.mine(frame, minsup, engine=engine, sequence="user", item="item",
                             order="time", where=where, with_sequences=True,
                             threads=rng.choice([1, 2]), min_length=min_length, **gaps)
        users = frame.user.unique().tolist()
        seqs = sequences_of(frame)
        sets = [[frozenset(s) for s in seq] for seq in seqs]
        times = [[2 * t for t in range(len(seq))] for seq in seqs]
        theta = threshold(minsup, len(seqs))

        def embeddings(sets_, pattern):
            return [e for e in oracle_options.embeddings(sets_, pattern)
                    if oracle_options.satisfies(e, [2 * t for t in range(len(sets_))], **gaps)]

        expected = {}
        for pattern in oracle_options.mine(sets, 1, times, min_length=1, **gaps):
            holding = [users[n] for n, seq in enumerate(seqs)
                       if oracle.holds_where(seq, pattern, where, embeddings)]
            if len(holding) >= theta and oracle_options.length(pattern) >= min_length:
                expected[pattern] = holding
        got = found(result)
        assert got == {p: len(h) for p, h in expected.items()}, (seed, where, gaps)
        for i, pattern in enumerate(result):
            assert result.sequences_of(i) == expected[tuple(map(frozenset, pattern.itemsets))]
        assert result.n_sequences == len(seqs)
        kept += len(got)
    assert kept > 50


def test_timestamps_and_durations():
    stamp = pd.Timestamp("2026-01-01 09:00")
    frame = pd.DataFrame({
        "user": [1, 1, 1, 2, 2, 2],
        "at": [stamp + pd.Timedelta(minutes=m) for m in (0, 30, 90, 0, 10, 20)],
        "page": ["land", "cart", "buy"] * 2,
        "took": pd.to_timedelta([5, 50, 5, 5, 5, 5], unit="s")})
    within_hour = zelkor.mine(frame, 2, sequence="user", item="page", order="at",
                              where={"at": {"span": (None, pd.Timedelta("1h"))}})
    assert {p.itemsets for p in within_hour} == {(("land",), ("cart",))} | (
        {(("cart",), ("buy",))})
    quick = zelkor.mine(frame, 2, sequence="user", item="page", order="at",
                        where={"took": {"max": (None, pd.Timedelta("10s"))}})
    assert {p.itemsets for p in quick} == {(("land",), ("buy",))}


@pytest.mark.parametrize("where, error, message", [
    ({"price": {"mean": (1, 2)}}, ValueError, "aggregate 'mean' is not one of"),
    ({"price": {"sum": 3}}, TypeError, "must be a pair"),
    ({"price": {"sum": (None, None)}}, TypeError, "must be a pair"),
    ({"cost": {"sum": (1, 2)}}, ValueError, "'cost', not a column"),
    ({"page": {"sum": (1, 2)}}, TypeError, "must hold numbers"),
    ({"price": {"sum": (3, 2)}}, ValueError, "low 3 is above high 2"),
    ({"price": {"sum": ("1", 2)}}, TypeError, "must be a number"),
    ([("price", "sum")], TypeError, "where must be a dict"),
])
def test_bad_where(where, error, message):
    frame = pd.DataFrame({"user": [1, 1], "page": ["a", "b"], "price": [1.0, 2.0]})
    with pytest.raises(error, match=message):
        zelkor.mine(frame, 1, sequence="user", item="page", where=where)


def test_where_needs_a_frame_and_refuses_rules():
    with pytest.raises(TypeError, match="where= applies to a DataFrame"):
        zelkor.mine([["a", "b"]], 1, where={"price": {"sum": (1, 2)}})
    frame = pd.DataFrame({"user": [1, 1], "page": ["a", "b"], "price": [1.0, 2.0]})
    result = zelkor.mine(frame, 1, sequence="user", item="page", where={"price": {"sum": (0, 9)}})
    with pytest.raises(ValueError, match="where= left out patterns"):
        result.rules(0.5)
