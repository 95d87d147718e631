"""What `zelkor mine` reads besides a plain sequence file (tables of events, standard input,
compressed files) and how it words what goes wrong: with its flags, a suggestion for a misspelt
one, and before any mining where the output cannot be written."""
import bz2
import gzip
import io
import lzma
import subprocess
import sys

import pytest

import zelkor
from zelkor import cli

EVENTS = [("ann", 3, "cart"), ("ann", 1, "home"), ("ann", 2, "product"), ("bob", 1, "home"),
          ("bob", 2, "product"), ("bob", 2, "promo"), ("cy", 5, "home"), ("cy", 9, "cart")]
SPMF = "1 2 -1 3 -1 -2\n2 1 -1 3 -1 4 -1 -2\n2 -1 3 -1 -2\n"


def run(capsys, *argv, stdin=None, monkeypatch=None):
    if stdin is not None:
        monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(stdin)))
    status = cli.main([str(a) for a in argv])
    out, err = capsys.readouterr()
    return status, out, err


def expected_tsv(frame, order):
    out = io.StringIO()
    zelkor.mine(frame, 2, sequence="user", item="page", order=order, min_length=1).save(out, "tsv")
    return out.getvalue()


@pytest.mark.parametrize("form", ["csv", "tsv", "parquet", "csv.gz", "stdin"])
@pytest.mark.parametrize("order", [None, "at"])
def test_a_table_of_events_mines_as_its_dataframe(capsys, monkeypatch, tmp_path, form, order):
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame(EVENTS, columns=["user", "at", "page"]).sample(frac=1, random_state=1)
    path = tmp_path / f"events.{form}"
    if form == "parquet":
        pytest.importorskip("pyarrow")
        frame.to_parquet(path)
    else:
        text = frame.to_csv(index=False, sep="\t" if form == "tsv" else ",").encode()
        path.write_bytes(gzip.compress(text) if form.endswith("gz") else text)
    argv = ["mine", "-" if form == "stdin" else path, "--sequence", "user", "--item", "page",
            "--minsup", "2", "--min-length", "1", "--sort",
            *(["--order", order] if order else [])]
    stdin = path.read_bytes() if form == "stdin" else None
    status, out, err = run(capsys, *argv, stdin=stdin, monkeypatch=monkeypatch)
    assert (status, err) == (0, "")
    assert out == expected_tsv(frame, order)        # the file's rows are shuffled


@pytest.mark.parametrize("pack", [gzip.compress, bz2.compress, lzma.compress, "stdin"])
def test_compressed_and_piped_sequence_files(capsys, monkeypatch, tmp_path, pack):
    plain = tmp_path / "db.txt"
    plain.write_text(SPMF)
    wanted = run(capsys, "mine", plain, "--minsup", "2")
    if pack == "stdin":
        got = run(capsys, "mine", "-", "--minsup", "2", stdin=SPMF.encode(),
                  monkeypatch=monkeypatch)
    else:
        packed = tmp_path / "db.bin"
        packed.write_bytes(pack(SPMF.encode()))
        got = run(capsys, "mine", packed, "--minsup", "2")
        assert run(capsys, "info", packed)[1].replace(str(packed), "X") == \
            run(capsys, "info", plain)[1].replace(str(plain), "X")
    assert got == wanted and wanted[0] == 0


# (the file's bytes, arguments after DATA, what the error line says after "zelkor: error: ")
ERRORS = [
    (b"user,ts,page\nann,1,home\n", ["--minsup", "2"],
     "{data} looks like a table (its first line is 'user,ts,page'): name its columns with "
     "--sequence COLUMN and --item COLUMN (and --order COLUMN)"),
    (b"user,ts,page\nann,1,home\n", ["--minsup", "2", "--sequence", "user"],
     "a table of events needs both --sequence COLUMN and --item COLUMN"),
    (b"user,ts,page\nann,1,home\n", ["--minsup", "2", "--sequence", "user", "--item", "pages"],
     "--item 'pages' is not a column"),
    (gzip.compress(SPMF.encode())[:20], ["--minsup", "2"], "cannot decompress {data}"),
    (SPMF.encode(), ["--minsup", "2", "--sequense", "user"],
     "unrecognized arguments: --sequense user; did you mean --sequence? (see zelkor mine --help)"),
    (SPMF.encode(), ["--minsup", "2", "--closed", "--max-gap", "2"],
     "--closed does not combine with --max-gap: "),
    (SPMF.encode(), ["--minsup", "2", "--max-gap", "soon"],
     "argument --max-gap: 'soon' is neither a whole number nor a duration"),
    (SPMF.encode(), ["--minsup", "2", "-o", "{tmp}/missing/out.tsv"],
     "No such folder for the output: {tmp}/missing/out.tsv"),
    (SPMF.encode(), ["--minsup", "2", "-o", "{data}"], "the output {data} is the input file"),
]


@pytest.mark.parametrize("content, argv, message", ERRORS, ids=lambda v: str(v)[:30])
def test_errors_say_what_the_command_reads(capsys, monkeypatch, tmp_path, content, argv,
                                           message):
    pytest.importorskip("pandas")
    data = tmp_path / "data.txt"
    data.write_bytes(content)
    names = {"data": data, "tmp": tmp_path}
    if "-o" in argv:        # refused before any mining
        monkeypatch.setattr(zelkor, "mine", lambda *a, **k: 1 / 0)
    status, out, err = run(capsys, "mine", data, *[a.format(**names) for a in argv])
    assert (status, out) == (2, "")
    assert err.startswith("zelkor: error: " + message.format(**names)), err
    assert err.count("\n") == 1 and "\\x1f" not in err


def test_info_describes_a_table_as_mine_reads_it(capsys, tmp_path):
    pd = pytest.importorskip("pandas")
    path = tmp_path / "events.csv"
    pd.DataFrame(EVENTS, columns=["user", "at", "page"]).to_csv(path, index=False)
    # With --order, bob's product and promo at 2 are one itemset; without, each row is one.
    for order, itemsets, items in [
            (["--order", "at"], "2.33 on average, 3 at most", "1.14 on average, 2 at most"),
            ([], "2.67 on average, 3 at most", "1.00 on average, 1 at most")]:
        assert run(capsys, "info", path, "--sequence", "user", "--item", "page", *order) == (0, (
            f"file                   {path}\n"
            "format                 table of events\n"
            "sequences              3\n"
            "distinct items         4\n"
            f"itemsets per sequence  {itemsets}\n"
            f"items per itemset      {items}\n"
            "longest sequence       3 items\n"), "")
    status, out, err = run(capsys, "info", path)
    assert (status, out) == (2, "") and "looks like a table" in err
    status, out, err = run(capsys, "info", path, "--sequense", "user")
    assert (status, out) == (2, "") and err.endswith(
        "did you mean --sequence? (see zelkor info --help)\n")


def test_one_pattern_and_the_limit_said_once(capsys, tmp_path):
    path = tmp_path / "db.txt"
    path.write_text(SPMF)
    status, out, err = run(capsys, "mine", path, "--minsup", "1", "--max-patterns", "1")
    assert status == 0 and len(out.splitlines()) == 2
    assert err == "zelkor: stopped at --max-patterns 1: 1 pattern found, the list is incomplete\n"


def test_the_cluster_without_its_extra_names_it(capsys, monkeypatch, tmp_path):
    path = tmp_path / "db.txt"
    path.write_text(SPMF)
    monkeypatch.setitem(sys.modules, "distributed", None)
    status, _, err = run(capsys, "mine", path, "--minsup", "2", "--workers", "2")
    assert status == 2
    assert err == ("zelkor: error: mining on a cluster needs the Dask extra: "
                   "pip install 'zelkor[dask]'\n")


def test_durations_on_the_command_line(capsys, tmp_path):
    pd = pytest.importorskip("pandas")
    start = pd.Timestamp("2024-05-01")
    frame = pd.DataFrame({"user": ["a", "a", "b", "b"], "page": ["x", "y", "x", "y"],
                          "at": [start, start + pd.Timedelta("5min"), start,
                                 start + pd.Timedelta("2h")]})
    path = tmp_path / "events.csv"
    frame.to_csv(path, index=False)
    base = ["mine", path, "--sequence", "user", "--item", "page", "--order", "at", "--minsup", "1"]
    header = "pattern_text\tsupport\trelative_support\tlength\n"
    assert run(capsys, *base, "--max-gap", "10min")[1] == header + "x > y\t1\t0.5\t2\n"
    assert run(capsys, *base, "--max-gap", "3h")[1] == header + "x > y\t2\t1.0\t2\n"
    status, _, err = run(capsys, *base, "--max-gap", "3")
    assert status == 2 and "--max-gap 3 is a plain number, but the order column holds " \
                           "timestamps" in err


def test_the_sample_on_the_command_line():
    pytest.importorskip("pandas")
    done = subprocess.run([sys.executable, "-m", "zelkor", "mine", zelkor.datasets.clicks_path(),
                           "--sequence", "session", "--item", "page", "--order", "time",
                           "--minsup", "0.3", "--sort"], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[:2] == ["pattern_text\tsupport\trelative_support\tlength",
                                            "home > product\t201\t0.5025\t2"]


def test_the_output_file_flag_is_write_to(capsys, tmp_path):
    path = tmp_path / "db.txt"
    path.write_text(SPMF)
    for flag, warned in (("-o", False), ("--write-to", False), ("--output", True)):
        out = tmp_path / f"out{flag}.tsv"
        status, _, err = run(capsys, "mine", path, "--minsup", "3", flag, out)
        assert status == 0 and out.read_text() == (
            "pattern_text\tsupport\trelative_support\tlength\n2 > 3\t3\t1.0\t2\n")
        assert err == ("zelkor: warning: --output FILE is now --write-to FILE (or -o FILE); "
                       "--output will go in a later release\n" if warned else "")

