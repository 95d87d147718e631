"""The result of zelkor.mine as a user handles it: indexing, iteration, the sorted DataFrame,
saved files read back, the repr, and the same order with and without numpy."""
import csv
import io
import json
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
    order = {}
    for seq in data:
        for element in seq:
            for x in oracle.members(element):
                order.setdefault(x, len(order) + 1)
    return order


def test_sequence_protocol(results):
    for r in results:
        patterns = list(r)
        assert len(patterns) == len(r)
        assert [r[i] for i in range(len(r))] == patterns
        assert r[-1] == patterns[-1] and r[1:4] == patterns[1:4] and r[::-2] == patterns[::-2]
        for p in patterns:
            assert isinstance(p, zelkor.Pattern) and p == (p.itemsets, p.support)
            assert type(p.support) is int
            assert all(isinstance(s, tuple) for s in p.itemsets)
        with pytest.raises(IndexError, match="out of range"):
            r[len(r)]
        with pytest.raises(TypeError):
            r["0"]


def test_single_items_come_first_with_min_length_1(results):
    r = results[0]
    singles = {p.itemsets[0][0]: p.support for p in r if sum(map(len, p.itemsets)) == 1}
    assert singles == {"home": 3, "search": 2, "product": 4, "cart": 3}
    assert all(sum(map(len, p.itemsets)) == 1 for p in r[:len(singles)])


def test_to_pandas_sorted_and_typed(mined):
    pytest.importorskip("pandas")
    for data, r in mined:
        frame = r.to_pandas()
        numbers = numbers_of(data)
        expected = sorted(r, key=lambda p: sort_key(p, numbers))
        assert list(frame.columns) == ["pattern", "support", "length"]
        assert list(zip(frame["pattern"], frame["support"])) == expected
        assert list(frame["length"]) == [sum(map(len, p.itemsets)) for p in expected]
        assert str(frame["support"].dtype) == "int64" and str(frame["length"].dtype) == "int64"


def test_empty_result_and_frame():
    r = zelkor.mine([["a"], ["b"]], 2)
    assert len(r) == 0 and list(r) == [] and r.complete
    if _has_pandas():
        frame = r.to_pandas()
        assert list(frame.columns) == ["pattern", "support", "length"] and len(frame) == 0
    out = io.StringIO()
    r.save(out, "tsv")
    assert out.getvalue() == "pattern\tsupport\tlength\n"


def test_table_order_is_the_sort_key_order(results):
    """The native sort behind to_pandas() and save() orders as the documented key (support,
    highest first, then pattern), which also picks the top patterns of repr."""
    for r in results:
        want = [r[i] for i in sorted(range(len(r)), key=r._sort_key)]
        itemsets, supports, lengths, order = r._sorted()
        assert [r[i] for i in order] == want
        assert list(zip(itemsets, supports)) == [(p.itemsets, p.support) for p in want]
        assert list(lengths) == [sum(map(len, p.itemsets)) for p in want]


def read_back(path, form):
    """[(itemsets, support)] from a saved file (items as text)."""
    with open(path, encoding="utf-8", newline="") as f:
        if form in ("csv", "tsv"):
            rows = list(csv.reader(f, delimiter="," if form == "csv" else "\t"))
            assert rows[0] == ["pattern", "support", "length"]
            return [(tuple(tuple(s.strip("()").split(" ")) for s in text.split(" > ")), int(sup))
                    for text, sup, _ in rows[1:]]
        if form == "json":
            return [(tuple(tuple(map(str, s)) for s in row["pattern"]), row["support"])
                    for row in json.load(f)]
        out = []
        for line in f:
            body, sup = line.split(" #SUP: ")
            out.append((tuple(tuple(s.split()) for s in body.split(" -1")[:-1]), int(sup)))
        return out


@pytest.mark.parametrize("form", ["csv", "tsv", "json"])
def test_save_reads_back(results, tmp_path, form):
    pytest.importorskip("pandas")
    for r in results:
        frame = r.to_pandas()
        path = tmp_path / f"out.{form}"
        r.save(path, form)
        expected = [(tuple(tuple(map(str, s)) for s in p.itemsets), p.support)
                                    for p in map(zelkor.Pattern._make, zip(frame["pattern"], frame["support"]))]
        assert read_back(path, form) == expected


def test_save_spmf(tmp_path):
    db_path = tmp_path / "db.txt"
    db_path.write_text("1 2 -1 3 -1 -2\n2 1 -1 3 -1 -2\n2 -1 3 -1 -2\n")
    r = zelkor.mine(db_path, 2)
    r.save(tmp_path / "out.spmf", "spmf")
    assert (tmp_path / "out.spmf").read_text().splitlines() == [
        "2 -1 3 -1 #SUP: 3", "1 2 -1 #SUP: 2", "1 2 -1 3 -1 #SUP: 2", "1 -1 3 -1 #SUP: 2"]
    with pytest.raises(ValueError, match="positive ints.*'home'"):
        zelkor.mine(CLICKS, 2).save(tmp_path / "labels.spmf", "spmf")


def test_save_errors(results, tmp_path):
    with pytest.raises(ValueError, match="format must be one of"):
        results[0].save(tmp_path / "x", "xlsx")
    with pytest.raises(TypeError, match="path must be"):
        results[0].save(3)


def test_repr_shows_count_threshold_and_top_patterns():
    r = zelkor.mine(CLICKS, 2)
    text = repr(r)
    head, *rows = text.splitlines()
    assert head.startswith("<zelkor.Result: 5 patterns in 4 sequences at support >= 2, ")
    assert rows == ["  3  home > product", "  3  home > product > cart", "  3  home > cart",
                    "  3  product > cart", "  2  search > product"]
    r = zelkor.mine(CLICKS, 1, max_patterns=7)
    assert "incomplete: max_patterns" in repr(r).splitlines()[0]
    assert repr(r).splitlines()[-1] == "  ... 2 more"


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


def _has_pandas():
    try:
        import pandas  # noqa: F401
        return True
    except ImportError:
        return False
