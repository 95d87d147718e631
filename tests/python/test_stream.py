"""Patterns written while the search runs (zelkor.mine(write_to=...), zelkor mine -o FILE and
standard output): the file holds exactly the patterns and supports of the same run in memory,
in its report order, in every format and with labels of any text; a reader that leaves ends the
run; a full disk is a clear error. Sorted files pass through sorted runs on disk."""
import os
import subprocess
import sys
import tempfile

import pytest

import zelkor
from harness import ENGINES
from zelkor import stream, writers

LABELS = ["a,b", 'say "hi"', "é ☃", "p > q", "(z)", "back\\slash", "42", "x y"]
DB = [[LABELS[(i * 3 + k * 5) % len(LABELS)] for k in range(6 + i % 4)] for i in range(60)]
FORMATS = ["tsv", "csv", "jsonl", "json", "spmf", "parquet"]
SIGNED = "".join(" ".join(str(-(1 + (i * 7 + k * 3) % 9)) for k in range(8)) + "\n"
                 for i in range(80))


def rows(result):
    return [(p.itemsets, p.support) for p in result]


@pytest.mark.parametrize("form", FORMATS)
@pytest.mark.parametrize("threads", [1, 3])
def test_streamed_files_hold_the_run_in_report_order(tmp_path, form, threads):
    if form == "parquet":
        pytest.importorskip("pyarrow")
    path = tmp_path / f"out.{form}"
    streamed = zelkor.mine(DB, 6, threads=threads, write_to=path)
    whole = zelkor.mine(DB, 6, threads=threads)
    assert (streamed.written, len(streamed), streamed.complete) == (len(whole), 0, True)
    assert rows(zelkor.load(path)) == rows(whole.in_report_order())


@pytest.mark.parametrize("name", ENGINES)
def test_every_engine_streams_a_preprocessed_file_as_it_mines_it(tmp_path, name):
    data = tmp_path / "db.txt"
    data.write_text(SIGNED)
    for threads in (1, 4):
        for min_length in (1, 2):
            path = tmp_path / "out.tsv"
            run = dict(engine=name, preproc=True, threads=threads, min_length=min_length)
            zelkor.mine(str(data), 0.2, write_to=path, **run)
            whole = zelkor.mine(str(data), 0.2, **run)
            assert rows(zelkor.load(path)) == rows(whole.in_report_order()), (threads, min_length)


def test_outputs_known_only_at_the_end_are_mined_then_written(tmp_path):
    for options in ({"output": "closed"}, {"top_k": 5}, {"with_sequences": True},
                    {"min_length": 3}, {"contains": "a,b"}):
        path = tmp_path / "out.jsonl"
        result = zelkor.mine(DB, 6, write_to=path, **options)
        assert result.written == len(result) > 0
        assert rows(zelkor.load(path)) == rows(result), options


def test_a_stop_writes_what_was_found(tmp_path):
    path = tmp_path / "out.tsv"
    result = zelkor.mine(DB, 2, write_to=path, max_patterns=7, threads=1)
    assert (result.complete, result.stopped, result.written) == (False, "max_patterns", 7)
    assert rows(zelkor.load(path)) == rows(zelkor.mine(DB, 2, threads=1).in_report_order()[:7])


def test_a_full_disk_is_a_clear_error():
    with pytest.raises(OSError, match="No space left on device") as raised:
        zelkor.mine(DB, 2, write_to="/dev/full", write_format="tsv")
    assert raised.value.filename == "/dev/full"
    out = subprocess.run([sys.executable, "-m", "zelkor", "mine", "-", "--minsup", "2",
                          "-o", "/dev/full"], input=SIGNED, capture_output=True, text=True,
                         timeout=60)
    assert (out.returncode, out.stderr) == (2, "zelkor: error: No space left on device: "
                                               "/dev/full\n")


def test_a_reader_that_leaves_ends_the_run(tmp_path):
    # Tens of millions of patterns: written whole, far more than the time allowed here.
    data = tmp_path / "dense.txt"
    data.write_text("".join(" ".join(str(-(1 + (i * 5 + k) % 6)) for k in range(60)) + "\n"
                            for i in range(200)))
    miner = subprocess.Popen([sys.executable, "-m", "zelkor", "mine", str(data), "--minsup",
                              "0.5"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=dict(os.environ, PYTHONUNBUFFERED="1"))
    head = [miner.stdout.readline() for _ in range(3)]
    miner.stdout.close()
    try:
        err = miner.communicate(timeout=60)[1]
    except subprocess.TimeoutExpired:
        miner.kill()
        miner.communicate()
        raise AssertionError("the miner went on after its reader left")
    assert head[0].startswith(b"pattern_text\t")
    assert miner.returncode == 1 and b"Traceback" not in err


def test_writing_reports_progress(tmp_path):
    seen = []
    zelkor.mine(DB, 2, write_to=tmp_path / "out.tsv", progress=lambda n, s: seen.append(n))
    assert seen and seen[-1] == zelkor.mine(DB, 2).__len__()


def test_the_extension_or_write_format_names_the_format(tmp_path):
    zelkor.mine(DB, 6, write_to=tmp_path / "a.txt")
    zelkor.mine(DB, 6, write_to=tmp_path / "b.data", write_format="spmf")
    assert (tmp_path / "a.txt").read_text() == (tmp_path / "b.data").read_text()
    with pytest.raises(ValueError, match="cannot tell the format"):
        zelkor.mine(DB, 6, write_to=tmp_path / "c.data")
    assert writers.format_of("x.tsv") == "tsv"


# ---- sorted files: runs on disk past a share of the budget, merged

@pytest.mark.parametrize("run_bytes", [None, 2_000, 40_000])
@pytest.mark.parametrize("form", ["tsv", "csv", "jsonl", "spmf", "parquet"])
def test_sorted_files_equal_the_sorted_result_through_any_number_of_runs(
        tmp_path, monkeypatch, form, run_bytes):
    if form == "parquet":
        pytest.importorskip("pyarrow")
    monkeypatch.setattr(stream, "SORT_RUN_BYTES", run_bytes)
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    sorted_path, saved = tmp_path / f"sorted.{form}", tmp_path / f"saved.{form}"
    for threads, min_length in ((1, 2), (3, 1)):
        streamed = zelkor.mine(DB, 4, threads=threads, min_length=min_length, write_to=sorted_path,
                               write_sorted=True)
        whole = zelkor.mine(DB, 4, threads=threads, min_length=min_length)
        whole.save(saved)
        assert streamed.written == len(whole) > 500
        assert rows(zelkor.load(sorted_path)) == rows(whole)
        if form != "parquet":
            assert sorted_path.read_bytes() == saved.read_bytes()
    assert not list(tmp_path.glob("zelkor-sort-*"))   # the runs are gone


def test_the_command_line_sorts_through_runs(tmp_path):
    data = tmp_path / "db.txt"
    data.write_text(SIGNED)
    env = dict(os.environ, TMPDIR=str(tmp_path))
    code = ("import sys, zelkor.cli; from zelkor import stream; stream.SORT_RUN_BYTES = 3000; "
            "sys.exit(zelkor.cli.main())")
    for out in ("sorted.tsv", "sorted.json"):
        done = subprocess.run([sys.executable, "-c", code, "mine", str(data), "--minsup", "0.2",
                               "--sort", "-o", str(tmp_path / out)], capture_output=True,
                              text=True, timeout=60, env=env)
        assert (done.returncode, done.stderr) == (0, "")
        assert rows(zelkor.load(tmp_path / out)) == rows(zelkor.mine(str(data), 0.2))
    assert not list(tmp_path.glob("zelkor-sort-*"))
