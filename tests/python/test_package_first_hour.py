"""What a new user meets first in Python: the counts and lengths mine() takes, one rule for missing
values, inputs of every kind giving plain Python items, stable itemsets, names from SPMF files,
Ctrl-C that keeps what was found, the sample data, and a signature that shows every option."""
import inspect
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import oracle
import zelkor
from harness import dense_db
from test_package import LABELS, cases, found, threshold


def test_min_length_beyond_two_reports_the_longer_patterns():
    for seed, rng, db, minsup in cases(40):
        data = oracle.labelled(db, rng, LABELS)
        theta = threshold(minsup, len(db))
        for min_length, output in ((3, "all"), (4, "all"), (3, "closed")):
            result = zelkor.mine(data, minsup, min_length=min_length, output=output,
                                 with_sequences=True)
            every = oracle.mine_sets(oracle.as_sets(data), theta)
            if output == "closed":
                every = {p: s for p, s in every.items()
                         if not any(s == t and oracle.contains_sets(q, p) and q != p
                                    for q, t in every.items())}
            expected = {p: s for p, s in every.items() if sum(map(len, p)) >= min_length}
            assert found(result) == expected, (seed, min_length, output)
            for i, pattern in enumerate(result):
                key = tuple(frozenset(s) for s in pattern.itemsets)
                assert len(result.sequences_of(i)) == pattern.support == expected[key]


@pytest.mark.parametrize("minsup, theta", [(2.0, 2), (3.0, 3), (0.5, 2), (2, 2)])
def test_a_whole_float_is_a_count(minsup, theta):
    result = zelkor.mine([["a", "b"]] * 3 + [["b"]], minsup)
    assert result.threshold == theta


def test_numpy_items_come_back_as_python_values():
    np = pytest.importorskip("numpy")
    rows = [np.array([1, 2, 3]), np.array([1, 3])]
    for data in (rows, [list(r) for r in rows], [[{np.int64(1), np.int64(2)}, np.float64(2.5)]] * 2):
        for pattern in zelkor.mine(data, 1, min_length=1):
            assert all(type(x) in (int, float) for s in pattern.itemsets for x in s), pattern


MISSING = [None, float("nan"), "pd.NA", "pd.NaT"]


@pytest.mark.parametrize("hole", MISSING)
def test_missing_items_are_refused_or_dropped_alike(hole):
    pd = pytest.importorskip("pandas")
    hole = {"pd.NA": pd.NA, "pd.NaT": pd.NaT}.get(hole, hole)
    lists = [["a", "b"], ["a", hole, "b"], ["a", {"b", hole}]]
    with pytest.raises(ValueError, match=r"data\[1\]\[1\] is missing .* pass dropna=True"):
        zelkor.mine(lists, 2)
    frame = pd.DataFrame({"u": [1, 1, 2, 2, 2], "p": ["a", "b", "a", hole, "b"]})
    with pytest.raises(ValueError, match="item column 'p' has a missing value at row 3: pass "
                                         "dropna=True"):
        zelkor.mine(frame, 2, sequence="u", item="p")
    expected = [((("a",), ("b",)), 3)]
    assert [tuple(p) for p in zelkor.mine(lists, 2, dropna=True)] == expected
    assert [tuple(p) for p in zelkor.mine(frame, 2, sequence="u", item="p", dropna=True)] == [
        ((("a",), ("b",)), 2)]


TABLES = {"pyarrow": lambda pa, frame: pa.Table.from_pandas(frame),
          "polars": lambda pl, frame: pl.from_pandas(frame),
          "polars lazy": lambda pl, frame: pl.from_pandas(frame).lazy()}


@pytest.mark.parametrize("kind", TABLES)
def test_arrow_and_polars_tables_are_read_as_dataframes(kind):
    """The same Result as from pandas, with times as order and gaps as durations."""
    pd = pytest.importorskip("pandas")
    module = pytest.importorskip(kind.split()[0])
    pytest.importorskip("pyarrow")
    minutes = pd.to_timedelta([1, 2, 1, 1, 2, 1, 9], unit="min")
    frame = pd.DataFrame({"u": [1, 1, 2, 2, 2, 3, 3], "p": ["a", "b", "a", "c", "b", "a", "b"],
                          "t": pd.Timestamp("2024-05-01") + minutes})
    table = TABLES[kind](module, frame)
    for options in ({}, {"order": "t"}, {"order": "t", "max_gap": pd.Timedelta("5min")}):
        mined = [zelkor.mine(data, 2, sequence="u", item="p", min_length=1, **options)
                 for data in (frame, table)]
        assert mined[0] == mined[1] and mined[1].to_pandas().equals(mined[0].to_pandas())
    # The last run's gap of 8 minutes in sequence 3 is too long.
    assert [tuple(p) for p in mined[1]] == [((("a",),), 3), ((("b",),), 3), ((("a",), ("b",)), 2)]


def test_set_itemsets_print_alike_under_every_hash_seed():
    """Sorted inside an itemset even when an item was seen alone before; items of kinds that do
    not compare go numbers first, then text."""
    program = textwrap.dedent("""
        import zelkor
        data = [["view", "promo"], [{"promo", "product", "view"}, "cart"],
                [{"view", "product", "promo"}, "cart"], [{"x", 3, 2.5}]]
        print([p.itemsets[0] for p in zelkor.mine(data, 1, min_length=1)
               if len(p.itemsets[0]) == 3])
    """)
    printed = {subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                              env=dict(os.environ, PYTHONHASHSEED=str(seed),
                                       PYTHONPATH=os.pathsep.join(sys.path)),
                              timeout=60, check=True).stdout
               for seed in range(6)}
    assert printed == {"[('product', 'promo', 'view'), ('product', 'promo', 'view'), "
                       "(2.5, 3, 'x')]\n"}


A, B, C, AB = ("a",), ("b",), ("c",), ("a", "b")


@pytest.mark.parametrize("first, expected", [
    (["b", "a", "c"], [(A, C), (B, C), (AB,), (AB, C)]),      # supports 3, 3, 2, 2
    (["c", "b", "a"], [(AB,), (AB, C), (A, C), (B, C)]),      # all 2
])
def test_items_are_numbered_in_sorted_order(first, expected):
    """Lists and DataFrames alike: the itemset (a b) reads (a b) after b was seen alone, and
    patterns of equal support come in the items' sorted order, not the order they first
    appear."""
    pd = pytest.importorskip("pandas")
    lists = [first, [{"b", "a"}, "c"], [("b", "a"), "c"]]
    rows = [(k, t, x) for k, seq in enumerate(lists) for t, step in enumerate(seq)
            for x in (step if isinstance(step, (set, tuple)) else [step])]
    frame = pd.DataFrame(rows, columns=["u", "t", "p"])
    for result in (zelkor.mine(lists, 2), zelkor.mine(frame, 2, sequence="u", item="p", order="t")):
        assert [p.itemsets for p in result] == expected


def test_spmf_item_names_label_the_patterns(tmp_path):
    path = tmp_path / "named.txt"
    path.write_text("@CONVERTED_FROM_TEXT\n@ITEM=1=add to cart\n@ITEM=50=view item\n"
                    "1 50 -1 7 -1 -2\n50 1 -1 7 -1 -2\n")
    assert {p.itemsets: p.support for p in zelkor.mine(str(path), 2)} == {
        (("add to cart", "view item"),): 2, (("add to cart",), (7,)): 2,
        (("view item",), (7,)): 2, (("add to cart", "view item"), (7,)): 2}
    path.write_text("@ITEM=one=x\n1 -1 -2\n")
    with pytest.raises(ValueError, match="line 1 of .*: an @ITEM line is @ITEM=number=name"):
        zelkor.mine(str(path), 1)


def test_on_interrupt_return_keeps_what_was_found():
    sent = []

    def interrupt(found, seconds):
        if not sent:
            sent.append(found)
            os.kill(os.getpid(), signal.SIGINT)
    result = zelkor.mine(dense_db(), 0.5, progress=interrupt, on_interrupt="return",
                         time_limit=60)
    assert not result.complete and result.stopped == "interrupted" and len(result)
    for pattern in result[:20]:
        wanted = [s[0] for s in pattern.itemsets]
        assert pattern.support == sum(_holds(seq, wanted) for seq in dense_db())
    sent.clear()
    with pytest.raises(KeyboardInterrupt):
        zelkor.mine(dense_db(), 0.5, progress=interrupt, time_limit=60)


def _holds(sequence, items):
    rest = iter(sequence)
    return all(item in rest for item in items)


def test_the_signature_shows_every_option():
    parameters = inspect.signature(zelkor.mine).parameters
    for name in ("sequence", "item", "order", "format", "output", "top_k", "min_gap", "max_gap",
                 "max_span", "with_sequences", "dropna", "on_interrupt"):
        assert parameters[name].kind is inspect.Parameter.KEYWORD_ONLY, name
    assert not any(p.kind is inspect.Parameter.VAR_KEYWORD for p in parameters.values())
    assert inspect.signature(zelkor.mine).return_annotation is zelkor.Result
    assert {"math", "numbers", "READER_OPTIONS"}.isdisjoint(dir(zelkor))
    assert {"mine", "Pattern", "Result", "datasets"} <= set(dir(zelkor))


def test_the_sample_data():
    pytest.importorskip("pandas")
    events = zelkor.datasets.clicks()
    assert list(events.columns) == ["session", "time", "page"]
    assert str(events["time"].dtype).startswith("datetime64") and events["session"].nunique() == 400
    result = zelkor.mine(events, 0.2, sequence="session", item="page", order="time")
    assert result.n_sequences == 400
    assert {p.itemsets: p.support for p in result}[(("home",), ("product",))] == 201
    assert os.path.isfile(zelkor.datasets.clicks_path())
