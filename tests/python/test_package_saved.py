"""Saved results as files: every format reads back as the same patterns, supports and labels
(labels of any text, ints and strings mixed), standard tools read the same rows, the format
follows the extension, labels a format cannot hold are refused before the file is touched, and
the whole-array writers write the very bytes of the plain ones."""
import csv
import datetime
import io
import json
import os

import pytest

import oracle
import zelkor
from zelkor import writers

FORMATS = ["csv", "tsv", "json", "jsonl", "spmf", "parquet"]
# Labels that each break a naive text form: separators of the pattern text and of the table,
# quotes, line ends, other scripts, and text that reads as a number or a bool.
AWKWARD = ["x > y", "z", "(p q)", "\r", "a\nb", 'say "hi"', "tab\there", "a,b", "ü", "日本",
           "", " lead", "back\\slash", "True", "1", "1.5", "-", ")", "\u2028"]
MIXED = AWKWARD + [7, -3, 2.5, False, 10**20]


def awkward_db(seed, labels, n_seqs=14):
    """A random database of itemsets over the labels (item k is labels[k - 1])."""
    rng = oracle.seeded(seed)
    db = oracle.random_db(rng, n_seqs=n_seqs, n_items=len(labels), max_sets=4, max_set_size=3)
    return oracle.labelled(db, rng, [None] + labels)


def needs(form):
    if form == "parquet":
        pytest.importorskip("pyarrow")


def cases():
    """(name, database, mine options, formats it round-trips in)."""
    pd = pytest.importorskip("pandas")
    text_only = [x for x in AWKWARD if "\n" not in x and "\r" not in x]
    frame = pd.DataFrame({"user": ["u 1", "u 1", 'u"2', 'u"2', "u,3", "u,3", "u,3"],
                          "page": ["a b", "c", "a b", "c", "c", "(d)", "a b"]})
    return [
        ("mixed labels", awkward_db(1, MIXED), {}, FORMATS[:4] + FORMATS[5:]),
        ("mixed labels, sequences", awkward_db(2, MIXED), {"with_sequences": True},
         FORMATS[:4] + FORMATS[5:]),
        ("text labels", awkward_db(3, text_only), {"with_sequences": True}, FORMATS),
        ("ints", awkward_db(4, [5, 3, 9, 1, 2]), {"with_sequences": True}, FORMATS),
        ("DataFrame", frame, {"sequence": "user", "item": "page", "with_sequences": True},
         FORMATS),
    ]


def sequences(r):
    return [r.sequences_of(i) for i in range(len(r))] if r._arrays.sequences is not None else None


@pytest.mark.parametrize("form", FORMATS)
def test_every_format_reads_back_exactly(tmp_path, form):
    needs(form)
    for name, data, options, forms in cases():
        if form not in forms:
            continue
        r = zelkor.mine(data, 2, min_length=1, **options)
        assert len(r) >= 3, name
        path = tmp_path / f"{name}.{form}"
        r.save(path)
        back = zelkor.load(path)
        assert back == r, name
        assert [tuple(map(type, x)) for p in back for x in p.itemsets] == \
            [tuple(map(type, x)) for p in r for x in p.itemsets], name
        assert sequences(back) == sequences(r), name
        if form != "spmf":
            assert back.n_sequences == r.n_sequences, name
        if form in ("json", "parquet"):
            assert (back.threshold, back.engine, back.complete) == (r.threshold, r.engine, True)


def test_the_oracle_agrees_with_what_is_read_back(tmp_path):
    data = awkward_db(7, MIXED, n_seqs=12)
    r = zelkor.mine(data, 2, min_length=1)
    for form in ("csv", "json"):
        r.save(tmp_path / f"p.{form}")
        back = zelkor.load(tmp_path / f"p.{form}")
        assert {(tuple(map(frozenset, p.itemsets)), p.support) for p in back} == \
            set(oracle.mine_sets(oracle.as_sets(data), 2, min_length=1).items())


def test_standard_readers_see_one_row_per_pattern(tmp_path):
    """csv.reader, pandas and json read the rows the result holds: a label never splits a
    row or a step; JSON has no NaN and keeps the labels' types."""
    pd = pytest.importorskip("pandas")
    r = zelkor.mine(awkward_db(5, MIXED), 2, min_length=1)
    r.save(tmp_path / "p.csv")
    r.save(tmp_path / "p.tsv")
    r.save(tmp_path / "p.json")
    with open(tmp_path / "p.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["pattern_text", "support", "relative_support", "length"]
    assert [writers.parse_pattern(t) for t, *_ in rows[1:]] == [p.itemsets for p in r]
    assert [(int(s), float(f)) for _, s, f, _ in rows[1:]] == [
        (p.support, p.support / r.n_sequences) for p in r]
    table = pd.read_csv(tmp_path / "p.tsv", sep="\t", keep_default_na=False)
    assert list(table["pattern_text"]) == [t for t, *_ in rows[1:]]
    assert list(table["length"]) == [sum(map(len, p.itemsets)) for p in r]

    def no_constants(name):
        raise AssertionError(f"{name} in JSON")
    document = json.loads((tmp_path / "p.json").read_text(encoding="utf-8"),
                          parse_constant=no_constants)
    assert [tuple(map(tuple, e["pattern"])) for e in document["patterns"]] == \
        [p.itemsets for p in r]
    assert document["n_sequences"] == r.n_sequences


@pytest.mark.parametrize("text, itemsets", [
    ("x > y > z", (("x",), ("y",), ("z",))),
    ('"x > y" > z', (("x > y",), ("z",))),
    ('"p q" > (p q)', (("p q",), ("p", "q"))),
    ("(p q)", (("p", "q"),)),
    ('"\\r" > 1 > "1" > 1.5 > True > "True"', (("\r",), (1,), ("1",), (1.5,), (True,),
                                                ("True",))),
])
def test_text_form(text, itemsets):
    assert writers.parse_pattern(text) == itemsets
    assert writers.pattern_text(itemsets, strict=True) == text


@pytest.mark.parametrize("text", ["", "a >", "> a", "(a)", "(a b", "a  b", "a b", '"a', "(a (b c))",
                                  "a > (b) > c", "a\\b"])
def test_text_that_is_no_pattern(text):
    with pytest.raises(ValueError, match="is not the text of a pattern"):
        writers.parse_pattern(text)


@pytest.mark.parametrize("name, format, written", [
    ("p.csv", None, "csv"), ("p.tsv", None, "tsv"), ("P.TSV", None, "tsv"), ("p.tab", None, "tsv"),
    ("p.json", None, "json"), ("p.jsonl", None, "jsonl"), ("p.ndjson", None, "jsonl"),
    ("p.spmf", None, "spmf"), ("p.txt", None, "spmf"), ("p.parquet", None, "parquet"),
    ("p.tsv", "csv", "csv"), ("p.out", "json", "json"),
])
def test_the_format_follows_the_extension(tmp_path, name, format, written):
    needs(written)
    r = zelkor.mine([[1, 2], [1, 2, 3]], 2)
    r.save(tmp_path / name, format)
    want = io.BytesIO()
    r.save(want, written)
    if written == "parquet":
        assert zelkor.load(tmp_path / name, written) == r
    else:
        assert (tmp_path / name).read_bytes() == want.getvalue()


def test_a_file_object_without_a_name_gets_csv():
    r = zelkor.mine([[1, 2], [1, 2, 3]], 2)
    out = io.StringIO()
    r.save(out)
    assert out.getvalue().splitlines() == ["pattern_text,support,relative_support,length",
                                           "1 > 2,2,1.0,2"]


@pytest.mark.parametrize("label, form, message", [
    (b"raw", "csv", "cannot save the item b'raw' \\(bytes\\)"),
    (datetime.date(2024, 1, 2), "json", "cannot save the item datetime.date"),
    (float("inf"), "tsv", "cannot save the item inf: saved files hold finite numbers"),
    (1j, "jsonl", "cannot save the item 1j \\(complex\\)"),
    (7, "spmf", "positive ints, or labels that are text of one line.*7 \\(int\\)"),
    ("two\nlines", "spmf", "text of one line.*'two\\\\nlines'"),
])
def test_labels_a_format_cannot_hold_are_refused(tmp_path, label, form, message):
    r = zelkor.mine([["a", label], ["a", label], ["a"]], 2, min_length=1)
    path = tmp_path / f"p.{form}"
    with pytest.raises(ValueError, match=message):
        r.save(path)
    assert not path.exists()
    # Only the labels the patterns hold count (but SPMF lists every label).
    if form != "spmf":
        r[:1].save(path)
        assert zelkor.load(path) == [((("a",),), 3)]


@pytest.mark.parametrize("form", FORMATS[:5])
def test_whole_array_writers_write_the_plain_bytes(form):
    """The numpy writers against the plain loop, over chunks of every size, with and without
    sequences."""
    pytest.importorskip("numpy")
    for seed, options in ((11, {}), (12, {"with_sequences": True})):
        labels = [x for x in MIXED if form != "spmf" or
                  (isinstance(x, str) and "\n" not in x and "\r" not in x)]
        r = zelkor.mine(awkward_db(seed, labels, n_seqs=20), 2, min_length=1, **options)
        out = {}
        for numpy in (True, False):
            for size in (1, 3, len(r)):
                buffer = io.BytesIO()
                with writers.PatternWriter(buffer, form, r._labels, r.n_sequences,
                                           with_sequences=bool(options), numpy=numpy) as w:
                    for chunk in r._chunks(size):
                        w.write(*chunk)
                out[numpy, size] = buffer.getvalue()
        assert len(set(out.values())) == 1, form
        assert len(out[True, 1].splitlines()) >= len(r)


@pytest.mark.parametrize("content, message", [
    ("pattern,support\n", "a header 'pattern,support' other than"),
    ("pattern_text,support,relative_support,length\na >,2,0.5,1\n",
     "'a >' is not the text of a pattern .* at line 2 of"),
    ("pattern_text,support,relative_support,length\na,x,0.5,1\n", "at line 2"),
    ("pattern_text,support,relative_support,length\na,2\n", "2 fields where the header has 4"),
])
def test_loading_what_is_not_a_saved_file(tmp_path, content, message):
    path = tmp_path / "bad.csv"
    path.write_text(content)
    with pytest.raises(ValueError, match=message):
        zelkor.load(path)
    path = tmp_path / "bad.spmf"
    path.write_text("1 -1 #SUP: 2\n1 x -1 #SUP: 2\n")
    with pytest.raises(ValueError, match="not a number.*at line 2 of .*bad.spmf"):
        zelkor.load(path)


def test_arrow_and_polars_tables():
    pa = pytest.importorskip("pyarrow")
    r = zelkor.mine(awkward_db(9, ["a b", "c", "d"]), 2, min_length=1)
    table = r.to_arrow()
    assert table.column_names == ["pattern_id", "pattern_text", "support", "relative_support",
                                  "length", "pattern"]
    assert [tuple(map(tuple, p)) for p in table.column("pattern").to_pylist()] == \
        [p.itemsets for p in r]
    mixed = zelkor.mine([["a", 1], ["a", 1]], 2).to_arrow()   # one Arrow type: the text form
    assert mixed.column("pattern").to_pylist() == [[["a"], ["1"]]]
    assert mixed.column("pattern").type == pa.list_(pa.list_(pa.string()))
    polars = pytest.importorskip("polars")
    frame = r.to_polars()
    assert isinstance(frame, polars.DataFrame) and frame["support"].to_list() == [
        p.support for p in r]


def test_item_numbers_far_apart():
    """Item numbers far apart (a file's own numbers, up to 2**31 - 1) are written as they are,
    and read back."""
    from array import array
    chunk = (array("i", [-5, -2147483647, -3000000, 7, -5]), array("Q", [2, 4, 5]),
             array("Q", [3, 2, 2]))
    for form in ("csv", "json", "spmf"):
        out = {}
        for numpy in (True, False):
            buffer = io.BytesIO()
            with writers.PatternWriter(buffer, form, None, 4, numpy=numpy) as w:
                w.write(*chunk)
            out[numpy] = buffer.getvalue()
        assert out[True] == out[False]
        assert zelkor.load(io.StringIO(out[True].decode()), form) == [
            (((5,), (2147483647,)), 3), (((3000000, 7),), 2), (((5,),), 2)]


def test_a_writer_refuses_to_write_over_its_input(tmp_path):
    data = tmp_path / "db.txt"
    data.write_text("1 -1 2 -1 -2\n1 -1 2 -1 -2\n")
    (tmp_path / "link.tsv").symlink_to(data)
    for out in (data, tmp_path / "link.tsv"):
        with pytest.raises(ValueError, match="is the input .*db.txt'"):
            writers.PatternWriter(out, "tsv", None, 2, inputs=[str(data)])
    assert data.read_text() == "1 -1 2 -1 -2\n1 -1 2 -1 -2\n"
    with writers.PatternWriter(tmp_path / "p.tsv", None, None, 2, inputs=[data]) as w:
        w.write(*zelkor.mine(data, 2)._chunks().__next__())
    assert (tmp_path / "p.tsv").read_text().startswith("pattern_text\t")
