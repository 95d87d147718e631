"""The command line: what `zelkor mine` and `zelkor info` print, the output formats, and errors
as one line with exit status 2."""
import json
import os
import signal
import subprocess
import sys

import pytest

import oracle
from harness import dense_db
from zelkor import cli

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
SPMF = "1 2 -1 3 -1 -2\n2 1 -1 3 -1 4 -1 -2\n2 -1 3 -1 -2\n"


@pytest.fixture
def db(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text(SPMF)
    return str(path)


def run(capsys, *argv):
    """(exit status, standard output, standard error) of the command line run in-process."""
    status = cli.main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


def test_mine_writes_tsv_by_support(capsys, db):
    assert run(capsys, "mine", db, "--minsup", "2", "--sort") == (0, (
        "pattern_text\tsupport\trelative_support\tlength\n"
        "2 > 3\t3\t1.0\t2\n"
        "(1 2)\t2\t0.6666666666666666\t2\n"
        "(1 2) > 3\t2\t0.6666666666666666\t3\n"
        "1 > 3\t2\t0.6666666666666666\t2\n"), "")


def test_mine_options(capsys, db, tmp_path):
    # A fraction of the sequences, single items, no pattern beyond two items, one engine.
    status, out, err = run(capsys, "mine", db, "--minsup", "0.6", "--min-length", "1",
                           "--max-length", "2", "--engine", "RAZivuv", "--format", "spmf",
                           "--sort")
    assert (status, err) == (0, "")
    assert [line.split("\t") for line in out.splitlines()[1:]] == [
        [p, str(s), repr(s / 3), n] for p, s, n in [
            ("2", 3, "1"), ("2 > 3", 3, "2"), ("3", 3, "1"), ("1", 2, "1"), ("(1 2)", 2, "2"),
            ("1 > 3", 2, "2")]]
    # Every output format to a file.
    for form in ("csv", "json", "spmf", "tsv"):
        path = tmp_path / f"out.{form}"
        assert run(capsys, "mine", db, "--minsup", "3", "--output-format", form, "-o", str(path)) == (0, "", "")
        text = path.read_text()
        assert text == {"csv": "pattern_text,support,relative_support,length\n2 > 3,3,1.0,2\n",
                        "tsv": "pattern_text\tsupport\trelative_support\tlength\n"
                               "2 > 3\t3\t1.0\t2\n",
                        "spmf": "2 -1 3 -1 #SUP: 3\n"}.get(form, text)
    assert json.loads((tmp_path / "out.json").read_text())["patterns"] == [
        {"pattern": [[2], [3]], "support": 3, "relative_support": 1.0}]


def test_limits_are_reported_on_stderr(capsys, db):
    status, out, err = run(capsys, "mine", db, "--minsup", "1", "--max-patterns", "3")
    assert status == 0 and len(out.splitlines()) == 4
    assert err == "zelkor: stopped at --max-patterns 3: 3 patterns found, the list is incomplete\n"


def test_info(capsys, db, tmp_path):
    assert run(capsys, "info", db) == (0, (
        f"file                   {db}\n"
        "format                 spmf\n"
        "sequences              3\n"
        "distinct items         4\n"
        "itemsets per sequence  2.33 on average, 3 at most\n"
        "items per itemset      1.29 on average, 2 at most\n"
        "longest sequence       4 items\n"), "")
    signed = tmp_path / "signed.txt"
    signed.write_text("-3 1\n\n-2 -2 -2 -2\n")
    status, out, _ = run(capsys, "info", str(signed), "--format", "signed")
    assert "format                 signed\nsequences              3\ndistinct items         3\n" in out


# (arguments, what the error line says after "zelkor: error: ")
ERRORS = [
    (["mine", "{missing}", "--minsup", "2"], "No such file or directory: {missing}"),
    (["mine", "{db}", "--minsup", "abc"], "argument --minsup: 'abc' is not a number (see zelkor mine --help)"),
    (["mine", "{db}", "--minsup", "35.7"], "--minsup 35.7 is neither a fraction in (0, 1) nor a whole count"),
    (["mine", "{db}", "--minsup", "0"], "--minsup 0 is not a count of sequences"),
    (["mine", "{db}", "--minsup", "2", "--engine", "Fast"], "argument --engine: invalid choice: 'Fast'"),
    (["mine", "{db}", "--minsup", "2", "--min-length", "0"], "--min-length must be 1 or more, not 0"),
    (["mine", "{bad}", "--minsup", "2", "--format", "spmf"], "line 2 of {bad} does not end in -2"),
    (["mine", "/dev/null", "--minsup", "2"], "/dev/null is not a regular file"),
    (["mine", "{db}"], "the following arguments are required: --minsup (or --top-k K)"),
    (["mine", "{bad}", "--minsup", "2"], "cannot tell the format of {bad}: line 1 ends in -2 like SPMF, line 2 does not"),
    (["info", "{bad}"], "cannot tell the format of {bad}"),
    (["info", "{tmp}"], "Is a directory: {tmp}"),
    ([], "the following arguments are required: {{mine,rules,info}}"),
    (["count", "x"], "argument {{mine,rules,info}}: invalid choice: 'count'"),
]


@pytest.mark.parametrize("argv, message", ERRORS, ids=lambda v: " ".join(v) if isinstance(v, list) else None)
def test_errors_are_one_line(capsys, db, tmp_path, argv, message):
    bad = tmp_path / "bad.txt"
    bad.write_text("1 -1 2 -1 -2\n1 2 -1\n")
    names = {"db": db, "bad": bad, "missing": tmp_path / "missing.txt", "tmp": tmp_path}
    status, out, err = run(capsys, *[a.format(**names) for a in argv])
    assert (status, out) == (2, "")
    assert err.startswith("zelkor: error: " + message.format(**names)), err
    assert err.count("\n") == 1


def test_python_dash_m(db):
    """`python -m zelkor` runs the same command line; errors carry no traceback."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([ROOT, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-m", "zelkor", "mine", db, "--minsup", "3"],
                          capture_output=True, text=True, env=env)
    assert (done.returncode, done.stdout, done.stderr) == (0, "pattern_text\tsupport\trelative_support\tlength\n2 > 3\t3\t1.0\t2\n", "")
    done = subprocess.run([sys.executable, "-m", "zelkor", "mine", db + ".gone", "--minsup", "3"],
                          capture_output=True, text=True, env=env)
    assert done.returncode == 2 and "Traceback" not in done.stderr and done.stderr.count("\n") == 1


def test_ctrl_c_keeps_what_was_found(capsys, tmp_path, monkeypatch):
    """Ctrl-C during mining: the patterns found so far, a line saying the list is incomplete,
    exit status 130."""
    path = tmp_path / "dense.txt"
    oracle.write_db(path, dense_db())
    sent = []

    def interrupt(found, seconds):
        if not sent:
            sent.append(found)
            os.kill(os.getpid(), signal.SIGINT)
    monkeypatch.setattr(cli, "_progress", lambda: interrupt)
    status, out, err = run(capsys, "mine", str(path), "--minsup", "0.5", "--time-limit", "60")
    assert sent and status == 130
    assert err.startswith("zelkor: interrupted: ") and err.endswith(" patterns found, the list is incomplete\n")
    assert len(out.splitlines()) - 1 == int(err.split(": ")[2].split()[0].replace(",", ""))
