"""What the package refuses in its input and output before mining, and why: tokens that are not
integers in any file reader, lines without end, order columns and gaps that would mean something
else than they say, and an output that would overwrite the input."""
import os
import subprocess
import sys
import textwrap

import pytest

import zelkor
from zelkor import readers

# (file bytes, line, the token as the message quotes it)
BAD_TOKENS = [
    (b"-1.5 -2.5\n", 1, "'-1.5'"),
    (b"-1 2\n-2x 3\n", 2, "'-2x'"),
    (b"-1 2\n-1 1_0\n", 2, "'1_0'"),              # int() would take it as 10
    (b"-1 --2\n", 1, "'--2'"),
    (b"-1 2-\n", 1, "'2-'"),
    (b"-1 - 2\n", 1, "'-'"),
    (b"-1 2\x00 -3\n", 1, r"'2\x00'"),
    (b"-1 \xc3\xa9\n", 1, "'é'"),
    (b"1 -1 2.0 -1 -2\n", 1, "'2.0'"),            # SPMF as well
    (b"# a comment\n1 -1 x -1 -2\n", 2, "'x'"),     # after SPMF's comment lines
    (b"-1 " + b"7" * 30 + b"\n", 1, "'" + "7" * 24 + "'... (30 bytes)"),
    (b"-1 2\n" + b"\x00" * 5000, 2, r"'" + r"\x00" * 24 + "'... (5,000 bytes)"),
]


@pytest.mark.parametrize("content, line, token", BAD_TOKENS)
def test_every_reader_refuses_a_bad_token(tmp_path, content, line, token):
    path = tmp_path / "bad.txt"
    path.write_bytes(content)
    message = f"invalid token {token} at line {line} of {path}"
    for read in (lambda: zelkor.mine(str(path), 1), lambda: readers.file_sequences(str(path)),
                 lambda: zelkor.mine(str(path), 1, format="signed" if b"-2" not in content
                                     else "spmf")):
        with pytest.raises(ValueError) as caught:
            read()
        assert message in str(caught.value)
        assert len(str(caught.value)) < 300


def test_a_comment_line_is_only_spmf_s(tmp_path):
    path = tmp_path / "signed.txt"
    path.write_bytes(b"# made by hand\n-1 2\n-1 2\n")
    with pytest.raises(ValueError, match="invalid token '#' at line 1 .* comment lines belong to "
                                         "SPMF files"):
        zelkor.mine(str(path), 1)
    path.write_bytes(b"# made by hand\n1 -1 2 -1 -2\n1 -1 2 -1 -2\n")
    assert [(p.itemsets, p.support) for p in zelkor.mine(str(path), 2)] == [(((1,), (2,)), 2)]


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="AddressSanitizer reserves more address space than the limit")
def test_a_line_without_end_is_refused_early(tmp_path):
    """A file of zeros without a newline: refused after reading a bounded part, in a child
    process whose address space could not hold the file twice."""
    path = tmp_path / "zeros.txt"
    with open(path, "wb") as f:
        f.truncate(3 * 64 << 20)                          # sparse: no disk used
    child = textwrap.dedent(f"""
        import resource, zelkor
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        try:
            zelkor.mine({str(path)!r}, 1)
        except ValueError as error:
            print(error)
    """)
    done = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert done.returncode == 0, done.stderr
    assert f"line 1 of {path} is longer than 64 MiB" in done.stdout
    assert len(done.stdout) < 300


def test_order_column_of_mixed_types_is_refused():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"u": [1, 1, 1], "p": ["a", "b", "c"], "t": [1, "2", 3]})
    with pytest.raises(TypeError, match="order column 't' mixes values that do not sort together "
                                        r"\(int, str\)"):
        zelkor.mine(frame, 1, sequence="u", item="p", order="t")
    # One kind in an object column sorts as itself.
    texts = frame.assign(t=["b", "a", "c"])
    result = zelkor.mine(texts, 1, sequence="u", item="p", order="t", max_length=2)
    assert (("b",), ("a",)) in [p.itemsets for p in result]


def _timed():
    pd = pytest.importorskip("pandas")
    start = pd.Timestamp("2024-01-01")
    return pd.DataFrame({"u": [1, 1, 2, 2], "p": ["a", "b", "a", "b"],
                         "t": [start, start + pd.Timedelta(seconds=5),
                               start, start + pd.Timedelta(seconds=50)]})


@pytest.mark.parametrize("gap, support", [
    ("np:10:ns", None), ("np:10:s", 1), ("np:1:m", 2), ("pd:10:s", 1), ("pd:10:ns", None)])
def test_numpy_durations_measure_time(gap, support):
    np = pytest.importorskip("numpy")
    pd = pytest.importorskip("pandas")
    kind, amount, unit = gap.split(":")
    unit = {"m": "min"}.get(unit, unit) if kind == "pd" else unit
    value = (np.timedelta64(int(amount), unit) if kind == "np"
             else pd.Timedelta(int(amount), unit=unit))
    result = zelkor.mine(_timed(), 1, sequence="u", item="p", order="t", max_gap=value)
    assert {p.itemsets: p.support for p in result}.get((("a",), ("b",))) == support


@pytest.mark.parametrize("option", ["min_gap", "max_gap", "max_span"])
def test_a_plain_number_beside_timestamps_is_refused(option):
    with pytest.raises(TypeError, match=f"{option}=300 is a plain number, but the order column "
                                        "holds timestamps: give a duration"):
        zelkor.mine(_timed(), 1, sequence="u", item="p", order="t", **{option: 300})


def test_output_that_is_the_input_is_refused(tmp_path):
    data = tmp_path / "c.txt"
    data.write_bytes(b"-1 2\n-1 2\n")
    link = tmp_path / "link.txt"
    link.symlink_to(data)
    hard = tmp_path / "hard.txt"
    os.link(data, hard)
    for output in (data, link, hard, tmp_path / "." / "c.txt"):
        with pytest.raises(ValueError, match=f"the output {output} is the input file"):
            readers.check_output_path(output, str(data))
        done = subprocess.run([sys.executable, "-m", "zelkor", "mine", str(data), "--minsup", "1",
                               "-o", str(output)], capture_output=True, text=True, timeout=60,
                              env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        assert done.returncode == 2 and "is the input file" in done.stderr
        assert data.read_bytes() == b"-1 2\n-1 2\n"
    readers.check_output_path(tmp_path / "new.tsv", str(data))
    readers.check_output_path(data, [[1, 2]])


@pytest.mark.parametrize("name, error", [("missing/out.tsv", FileNotFoundError),
                                         (".", IsADirectoryError)])
def test_output_that_cannot_be_written_is_refused_before_mining(tmp_path, name, error):
    with pytest.raises(error):
        readers.check_output_path(tmp_path / name)
