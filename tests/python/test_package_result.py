"""The result of zelkor.mine as a user handles it: one order for indexing, iteration, tables and
files (most frequent first), the engine's order on request, slices, patterns found by value,
the DataFrame, saved files read back, pickling, the repr, and the same order with and without
numpy."""
import csv
import datetime
import decimal
import io
import json
import pickle
import sys

import pytest

import oracle
from harness import dense_db
import zelkor

CLICKS = [["home", "search", "product", "cart"], ["home", "product", "cart"],
          ["search", "product"], ["home", ("product", "promo"), "cart"]]


def random_data():
    """Labelled databases with itemsets and many ties in support."""
    rng = oracle.seeded(3)
    return [CLICKS] + [oracle.labelled(oracle.random_db(oracle.seeded(seed), n_seqs=10, n_items=5),
                                       rng, [None, "a", "b", "c", "d", "e"]) for seed in range(12)]


@pytest.fixture(scope="module")
def mined():
    return [(data, zelkor.mine(data, 2, min_length=1 if data is CLICKS else 2))
            for data in random_data()]


@pytest.fixture(scope="module")
def results(mined):
    return [r for _, r in mined]


def sort_key(pattern, numbers):
    """The documented order: support, highest first, then the pattern's items by number, an
    itemset's first item before a continuing one, a pattern before its extensions."""
    codes = [2 * numbers[x] - (k == 0) for s in pattern.itemsets for k, x in enumerate(s)]
    return (-pattern.support, codes)


def numbers_of(data):
    """Items numbered in sorted order (these labels are all text)."""
    labels = {x for seq in data for element in seq for x in oracle.members(element)}
    return {x: k for k, x in enumerate(sorted(labels), 1)}


def as_sets(result):
    return {(tuple(map(frozenset, p.itemsets)), p.support) for p in result}


def test_sequence_protocol(results):
    for r in results:
        patterns = list(r)
        assert len(patterns) == len(r)
        assert [r[i] for i in range(len(r))] == patterns
        assert r[-1] == patterns[-1] and r[1:4] == patterns[1:4] and r[::-2] == patterns[::-2]
        assert isinstance(r[1:4], zelkor.Result) and r[2:2] == []
        for p in patterns:
            assert isinstance(p, zelkor.Pattern) and p == (p.itemsets, p.support)
            assert type(p.support) is int
            assert all(isinstance(s, tuple) for s in p.itemsets)
        with pytest.raises(IndexError, match="out of range"):
            r[len(r)]
        with pytest.raises(TypeError):
            r["0"]


def test_one_order_most_frequent_first(mined):
    """Iteration follows the documented key; the engine's order is the same patterns, and a
    slice keeps both orders of its patterns."""
    for data, r in mined:
        numbers = numbers_of(data)
        report = r.in_report_order()
        assert list(r) == sorted(report, key=lambda p: sort_key(p, numbers))
        assert as_sets(r) == {(p, s) for p, s in oracle.mine_sets(
            oracle.as_sets(data), 2, min_length=1 if data is CLICKS else 2).items()}
        part = r[1:len(r):2]
        assert part.in_report_order() == [p for p in report if p in set(part)]
        assert report.in_report_order() is report


def test_report_order_is_the_engines(tmp_path):
    import _zelkor
    path = tmp_path / "db.txt"
    oracle.write_db(path, oracle.random_db(oracle.seeded(5), n_seqs=30, n_items=6))
    r = zelkor.mine(path, 3, engine="PrefixProjection", threads=1, format="signed")
    source = zelkor.readers.read(path, format="signed").source      # what the package passes
    run = _zelkor._run("PrefixProjection", source, 3, threads=1)
    engine = _zelkor._decode(run["values"], run["ends"])
    assert engine == [p.itemsets for p in r.in_report_order()] != [p.itemsets for p in r]


def test_single_items_come_first_in_report_order_with_min_length_1(results):
    r = results[0].in_report_order()
    singles = {p.itemsets[0][0]: p.support for p in r if sum(map(len, p.itemsets)) == 1}
    assert singles == {"home": 3, "search": 2, "product": 4, "cart": 3}
    assert all(sum(map(len, p.itemsets)) == 1 for p in r[:len(singles)])


@pytest.mark.parametrize("pyarrow", [True, False])
def test_to_pandas_in_the_result_order_and_typed(results, monkeypatch, pyarrow):
    """The same frame whether pyarrow holds the texts or not."""
    pytest.importorskip("pandas")
    if not pyarrow:
        monkeypatch.setitem(sys.modules, "pyarrow", None)
    for r in results:
        frame = r.to_pandas()
        assert str(frame["pattern_text"].dtype) == "string"
        assert list(frame.columns) == ["pattern_id", "pattern_text", "support",
                                       "relative_support", "length", "pattern"]
        assert list(zip(frame["pattern"], frame["support"])) == list(r)
        assert list(frame["pattern_id"]) == list(range(len(r)))
        assert list(frame["pattern_text"]) == [zelkor.result.pattern_text(p.itemsets) for p in r]
        assert list(frame["relative_support"]) == [p.support / r.n_sequences for p in r]
        assert list(frame["length"]) == [sum(map(len, p.itemsets)) for p in r]
        for column in ("pattern_id", "support", "length"):
            assert str(frame[column].dtype) == "int64"


@pytest.mark.parametrize("labels", [
    ["a b", 'say "hi"', "(x)", "a > b", "é ü", "tab\there"],         # texts that need quoting
    [1.5, float("inf"), True, 7, -3],                                 # numbers and bools
    [complex(1, 2), decimal.Decimal("0.10"), datetime.date(2026, 1, 2)],  # shown by str()
])
def test_text_column_shows_every_label_as_the_text_form_does(labels):
    """The text column, written by the engine module from the flat arrays, against the text
    form of each pattern's itemsets: in to_pandas() with and without pyarrow, and to_arrow()."""
    pytest.importorskip("pyarrow")
    rng = oracle.seeded(len(labels))
    data = oracle.labelled(oracle.random_db(rng, n_seqs=12, n_items=len(labels)), rng,
                           [None] + labels)
    r = zelkor.mine(data, 2, min_length=1)
    want = [zelkor.result.pattern_text(p.itemsets) for p in r]
    assert len(want) > 10
    assert list(r.to_pandas()["pattern_text"]) == want
    assert r.to_arrow().column("pattern_text").to_pylist() == want
    assert r._texts() == want


def test_pattern_id_and_patterns_by_value():
    pytest.importorskip("pandas")
    r = zelkor.mine(CLICKS, 2, with_sequences=True, min_length=1)
    frame = r.to_pandas()
    holding = {i: r.sequences_of(i) for i in frame["pattern_id"]}
    for i, p in enumerate(r):
        assert r.index(p) == r.index(p.itemsets) == i and p in r
        assert r.sequences_of(p) == r.sequences_of(p.itemsets) == holding[i]
        want = [n for n, seq in enumerate(oracle.as_sets(CLICKS))
                if oracle.contains_sets(seq, tuple(map(frozenset, p.itemsets)))]
        assert holding[i] == want
    assert (("cart",), ("home",)) not in r and (("nowhere",),) not in r and "home" not in r
    with pytest.raises(ValueError, match="not among these patterns"):
        r.index((("cart",), ("home",)))
    with pytest.raises(TypeError, match="an itemset is a sequence of items"):
        r.index(("home", "cart"))


def test_empty_result_and_frame():
    r = zelkor.mine([["a"], ["b"]], 2)
    assert len(r) == 0 and list(r) == [] and r.complete and r[:] == []
    if _has_pandas():
        frame = r.to_pandas()
        assert list(frame)[:4] == ["pattern_id", "pattern_text", "support", "relative_support"]
        assert len(frame) == 0
    out = io.StringIO()
    r.save(out, "tsv")
    assert out.getvalue() == "pattern_text\tsupport\trelative_support\tlength\n"
    assert len(zelkor.load(io.StringIO(out.getvalue()), "tsv")) == 0


def test_save_spmf(tmp_path):
    db_path = tmp_path / "db.txt"
    db_path.write_text("1 2 -1 3 -1 -2\n2 1 -1 3 -1 -2\n2 -1 3 -1 -2\n")
    r = zelkor.mine(db_path, 2)
    r.save(tmp_path / "out.spmf")
    assert (tmp_path / "out.spmf").read_text().splitlines() == [
        "2 -1 3 -1 #SUP: 3", "1 2 -1 #SUP: 2", "1 2 -1 3 -1 #SUP: 2", "1 -1 3 -1 #SUP: 2"]
    # Labels go in @ITEM lines, the items numbered.
    r = zelkor.mine(CLICKS, 3)
    r.save(tmp_path / "labels.txt")
    assert (tmp_path / "labels.txt").read_text().splitlines()[:2] == ["@ITEM=1=cart",
                                                                      "@ITEM=2=home"]
    assert zelkor.load(tmp_path / "labels.txt") == r


def test_save_errors(results, tmp_path):
    with pytest.raises(ValueError, match="format must be one of"):
        results[0].save(tmp_path / "x", "xlsx")
    with pytest.raises(ValueError, match="cannot tell the format from the name 'x.xlsx'"):
        results[0].save(tmp_path / "x.xlsx")
    with pytest.raises(TypeError, match="path must be"):
        results[0].save(3)
    assert not (tmp_path / "x.xlsx").exists()


def test_repr_shows_count_threshold_and_top_patterns():
    r = zelkor.mine(CLICKS, 2)
    text = repr(r)
    head, *rows = text.splitlines()
    assert head.startswith("<zelkor.Result: 5 patterns in 4 sequences at support >= 2, ")
    assert rows == ["  3  home > cart", "  3  home > product", "  3  home > product > cart",
                    "  3  product > cart", "  2  search > product"]
    r = zelkor.mine(CLICKS, 1, max_patterns=7)
    assert "incomplete: max_patterns" in repr(r).splitlines()[0]
    assert repr(r).splitlines()[-1] == "  ... 2 more"


def test_html_table_of_the_top_patterns():
    r = zelkor.mine([["a <b>", "c"]] * 3 + [["c"]] * 9, 1, min_length=1)
    page = r._repr_html_()
    assert "3 patterns in 12 sequences at support &gt;= 1" in page
    rows = page.split("<tr>")[2:]
    assert len(rows) == 3 and "<td>12</td><td>100.0%</td>" in rows[0]
    assert "&quot;a &lt;b&gt;&quot; &gt; c" in rows[2] and "<b>" not in page.split("</b>", 1)[1]
    many = zelkor.mine(dense_db(n=50, length=8), 0.5, min_length=1)
    assert f"... {len(many) - 10:,} more" in many._repr_html_()


def test_progress_callable_is_called_and_can_stop_the_run():
    class Enough(Exception):
        pass
    calls = []

    def progress(found, seconds):
        calls.append((found, seconds))
        raise Enough
    with pytest.raises(Enough):
        zelkor.mine(dense_db(), 0.5, progress=progress)
    assert len(calls) == 1 and calls[0][0] >= 0 and calls[0][1] > 0


@pytest.mark.parametrize("tqdm", [True, False])
def test_progress_line_on_stderr(capfd, monkeypatch, tqdm):
    """tqdm's line where it is installed, else a plain one; both end on the final count."""
    if tqdm:
        pytest.importorskip("tqdm")
    else:
        monkeypatch.setitem(sys.modules, "tqdm", None)
    r = zelkor.mine(CLICKS, 1, progress=True)
    err = capfd.readouterr().err
    assert err.startswith("\rmining: ") and err.endswith("\n")
    assert f"mining: {len(r)} patterns" in err.split("\r")[-1]


def test_pickled_result_is_the_same(tmp_path):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"user": ["u 1", "u 1", "u2", "u2", "u3"],
                          "page": ["a", "b", "a", "b", "b"]})
    for r in (zelkor.mine(frame, 2, sequence="user", item="page", with_sequences=True,
                          min_length=1), zelkor.mine(CLICKS, 2), zelkor.mine(CLICKS, 2)[1:3]):
        back = pickle.loads(pickle.dumps(r))
        assert back == r and back.in_report_order() == r.in_report_order()
        assert {name: getattr(back, name) for name in zelkor.writers.FACTS} == {
            name: getattr(r, name) for name in zelkor.writers.FACTS}
        assert back.to_pandas(explode=r._arrays.sequences is not None).equals(
            r.to_pandas(explode=r._arrays.sequences is not None))


def _has_pandas():
    try:
        import pandas  # noqa: F401
        return True
    except ImportError:
        return False
