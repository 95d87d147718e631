"""Reading sequence files: which format a file is taken for, what each format means, and when a
signed file goes to the engine as its path (the fast path) rather than as lists."""
import pytest

import zelkor
from zelkor import readers

# (file content, the format it is taken for, the sequences as the engine gets them)
DETECTION = [
    ("1 2 -1 3 -1 -2\n2 -1 -2\n", "spmf", [[-1, 2, -3], [-2]]),
    # Comment lines and blank lines are no sequences in SPMF; -2 alone is an empty one.
    ("# clicks\n@CONVERTED\n\n1 -1 2 -1 -2\n%x\n-2\n", "spmf", [[-1, -2], []]),
    ("3 1 1 -1 2 -2\n", "spmf", [[-1, 3, -2]]),
    ("1 -1 2 -2\r\n2 -1 1 -1 -2\r\n", "spmf", [[-1, -2], [-2, -1]]),
    # A signed line may end in item 2 opening an itemset: other negative values tell it apart.
    ("-1 -2\n-3 4 -2\n-5\n", "signed", [[-1, -2], [-3, 4, -2], [-5]]),
    ("-1 2 -3\n\n-2 -3\n", "signed", [[-1, 2, -3], [], [-2, -3]]),
    ("", "signed", []),
    # Itemsets are sets: ascending, an item once.
    ("-3 1 3 -2\n-1 2\n", "signed", [[-1, 3, -2], [-1, 2]]),
    ("5 -3 +1\n", "signed", [[-5, -1, 3]]),
]


@pytest.mark.parametrize("content, form, sequences", DETECTION)
def test_format_detection(tmp_path, content, form, sequences):
    path = tmp_path / "db.txt"
    path.write_bytes(content.encode())
    assert readers.file_sequences(path) == (form, sequences)
    source = readers.read_file(path).source
    assert (source if isinstance(source, list) else readers.file_sequences(path)[1]) == sequences
    assert readers.read_file(path, form).n_sequences == len(sequences)


def test_format_option_overrides_detection(tmp_path):
    """Lines of item numbers 1 and 2 only: both readings hold; format= picks one."""
    path = tmp_path / "db.txt"
    path.write_text("1 -1 2 -1 -2\n1 -1 2 -1 -2\n")
    spmf = zelkor.mine(path, 2, format="spmf", min_length=1)
    signed = zelkor.mine(path, 2, format="signed", min_length=1)
    assert zelkor.mine(path, 2, min_length=1)[:] == spmf[:]
    assert {p.itemsets for p in spmf} == {((1,),), ((2,),), ((1,), (2,))}
    assert ((1,), (1, 2), (1,), (2,)) in {p.itemsets for p in signed}  # (1)(1 2)(1)(2)


# (file content, read by the engine from its path)
FAST_PATH = [
    ("-1 -2 -3\n-4 -5\n", True),
    ("-1 2 -3\n-1 3\n", True),               # itemsets already ascending
    ("-2 1 -3\n", False),                     # an itemset to reorder
    ("-1 2 2\n", False),                      # an item repeated in an itemset
    ("-1\t-2 \n  -3\n", True),
    ("1 -1 -2\n", False),                     # SPMF is always read here
    ("5 -3 +1\n", False),                     # a line opening without a minus sign
    ("-1 +2 -1\n", True),
    ("-1 2 4\n-3 5\n-2 4 3\n", False),         # out of order on the last line
    ("-1 2\n-3 2x\n", ValueError),            # a token no int, named as before
]


@pytest.mark.parametrize("content, fast", FAST_PATH)
def test_signed_files_go_to_the_engine_as_paths(tmp_path, content, fast):
    path = tmp_path / "db.txt"
    path.write_text(content)
    if fast is ValueError:
        with pytest.raises(ValueError, match="invalid token '2x' at line 2"):
            readers.read_file(path)
    else:
        assert isinstance(readers.read_file(path).source, str) == fast


def test_file_statistics_for_the_engine_choice(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text("-1 -2 -3\n-4 -5\n\n")
    data = readers.read_file(path)
    assert (data.n_sequences, data.n_values, data.has_itemsets) == (3, 5, False)
    path.write_text("-1 2 -3\n")
    assert readers.read_file(path).has_itemsets


def test_large_file_read_in_chunks(tmp_path, monkeypatch):
    """Lines cut by the chunk boundary are read whole: a -2 line end or an itemset across it."""
    monkeypatch.setattr(readers, "_CHUNK", 7)
    path = tmp_path / "db.txt"
    path.write_text("-10 -11 -12\n-13 -14 15\n-16\n")
    found = readers.scan(path)
    assert (found.lines, found.continuation, found.first_spmf_end) == (3, True, None)
    path.write_text("10 -1 11 -1 12 -1 -2\n13 -1 -2")
    found = readers.scan(path)
    assert (found.lines, found.first_spmf_end, found.other_negative) == (2, 1, False)


def test_paths_of_every_kind(tmp_path):
    import pathlib
    path = tmp_path / "db.txt"
    path.write_text("-1 -3\n-1 -3\n")
    for data in (str(path), path, pathlib.PurePath(path)):
        assert [tuple(p) for p in zelkor.mine(data, 2)] == [(((1,), (3,)), 2)]
