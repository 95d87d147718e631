"""The errors a caller of zelkor.mine can meet, each by type and by what its message names."""
import sys

import pytest

import zelkor

GOOD = [["a", "b"], ["a", "b"]]
NAN = float("nan")

# (arguments of mine: data, minsup and keywords), exception, pattern the message matches
CALLS = [
    # data
    ((5, 1), TypeError, "data must be a path, an iterable of sequences or a DataFrame, not int"),
    ((b"db.txt", 1), TypeError, "data must be .* not bytes"),
    (({"a": 1}, 1), TypeError, "not dict"),
    (([["a"], "abc"], 1), TypeError, r"data\[1\] is a str: a sequence is a list"),
    (([["a"], 3], 1), TypeError, r"data\[1\] is a int"),
    (([["a", ["b", ["c"]]]], 1), TypeError, r"data\[0\]\[1\]\[1\] is a list: an item is a hashable"),
    (([["a", {"b": 1}]], 1), TypeError, r"data\[0\]\[1\] is a dict"),
    # minsup
    ((GOOD, "2"), TypeError, "minsup must be an int count .* not str"),
    ((GOOD, None), TypeError, "minsup must be .* not NoneType"),
    ((GOOD, 0), ValueError, "minsup 0 is not a count of sequences"),
    ((GOOD, -3), ValueError, "minsup -3 is not a count"),
    ((GOOD, 35.7), ValueError, r"minsup 35.7 is neither a fraction in \(0, 1\) nor a whole count: "
                               r"give a count of sequences \(minsup=35, or 35.0\)"),
    ((GOOD, 2.5), ValueError, r"minsup 2.5 is neither a fraction .* \(minsup=2, or 2.0\)"),
    ((GOOD, 0.0), ValueError, "minsup 0.0 is neither a fraction"),
    ((GOOD, -0.5), ValueError, "minsup -0.5 is neither a fraction"),
    ((GOOD, NAN), ValueError, "minsup nan is neither a fraction"),
    ((GOOD, float("inf")), ValueError, "minsup inf is neither a fraction"),
    ((GOOD, True), ValueError, "minsup must be an int count .* not True"),
    # options
    ((GOOD, 1, {"engine": 3}), TypeError, "engine must be a str"),
    ((GOOD, 1, {"engine": "Fastest"}), ValueError, "engine 'Fastest' is not one of: auto, PrefixProjection, RAZivuv"),
    ((GOOD, 1, {"max_length": 0}), ValueError, "max_length must be 1 or more"),
    ((GOOD, 1, {"max_length": 2.0}), TypeError, "max_length must be an int or None, not float"),
    ((GOOD, 1, {"max_patterns": -1}), ValueError, "max_patterns must be 1 or more"),
    ((GOOD, 1, {"max_patterns": "5"}), TypeError, "max_patterns must be an int"),
    ((GOOD, 1, {"min_length": 0}), ValueError, "min_length must be 1 or more, not 0"),
    ((GOOD, 1, {"min_length": 3, "top_k": 2}), ValueError, "top_k .* does not combine with min_length=3"),
    ((GOOD, 1, {"on_interrupt": "keep"}), ValueError, "on_interrupt must be one of 'raise', 'return', not 'keep'"),
    ((GOOD, 1, {"dropna": 1}), TypeError, "dropna must be True or False, not int"),
    (([["a", None]], 1), ValueError, r"data\[0\]\[1\] is missing \(None\): .* pass dropna=True"),
    (([["a", {"b", float("nan")}]], 1), ValueError, r"data\[0\]\[1\]\[\d\] is missing \(nan\)"),
    ((GOOD, 1, {"min_length": None}), TypeError, "min_length must be an int, not NoneType"),
    ((GOOD, 1, {"time_limit": "10"}), TypeError, "time_limit must be a number of seconds"),
    ((GOOD, 1, {"time_limit": 0}), ValueError, "time_limit must be a positive number"),
    ((GOOD, 1, {"time_limit": NAN}), ValueError, "time_limit must be a positive number"),
    ((GOOD, 1, {"progress": "yes"}), TypeError, "progress must be True, False or a callable"),
    ((GOOD, 1, {"preproc": 1}), TypeError, "preproc must be True or False"),
    ((GOOD, 1, {"threads": 0}), ValueError, "threads must be 1 or more"),
    ((GOOD, 1, {"colour": "red"}), TypeError, "unexpected keyword argument 'colour'"),
    ((GOOD, 1, {"format": "spmf"}), TypeError, "format= does not apply to list input"),
    ((GOOD, 1, {"item": "page"}), TypeError, "item= does not apply to list input"),
]


@pytest.mark.parametrize("args, error, message", CALLS, ids=lambda v: repr(v)[:40])
def test_call_errors(args, error, message):
    data, minsup, *options = args
    with pytest.raises(error, match=message):
        zelkor.mine(data, minsup, **(options[0] if options else {}))


# (file content, keywords), exception, pattern the message matches ({path} is the file)
FILES = [
    (("-1 2\n-1 abc\n",), ValueError, "invalid token 'abc' at line 2 of {path}"),
    (("-1 2\n-1 0 2\n",), ValueError, "item 0 has no item number at line 2 of {path}"),
    (("-1 2\n-1 4294967297\n",), ValueError, "out of range at line 2 of {path}"),
    (("-3 1 2\n-1 x\n",), ValueError, "invalid token 'x' at line 2 of {path}"),
    (("1 -1 2 -1 -2\n1 -1 x -1 -2\n",), ValueError, "invalid token 'x' at line 2 of {path}"),
    (("1 -1 2 -1 -2\n1 -1 -3 -1 -2\n",), ValueError,
     r"invalid SPMF token '-3' at line 2 of {path}: items are positive, -1 ends an itemset, -2 the "
     r"sequence \(read as SPMF because line 1 ends in -2; pass format='signed'"),
    (("1 -1 -2\n1 -1 -1 2 -1 -2\n",), ValueError, "empty itemset at line 2 of {path}"),
    (("1 -1 0 -1 -2\n",), ValueError, "invalid SPMF token '0' at line 1 of {path}"),
    (("1 -1 4294967297 -1 -2\n",), ValueError, "token '4294967297' out of range at line 1 of {path}"),
    (("1 -1 2 -1 -2\n1 2 -1\n",), ValueError,
     "cannot tell the format of {path}: line 1 ends in -2 like SPMF, line 2 does not; pass "
     "format='spmf' or format='signed'"),
    (("-1 2 -3\n", {"format": "spmf"}), ValueError, r"line 1 of {path} does not end in -2 \(it ends in '-3'\)$"),
    (("-1 2\n", {"format": "xml"}), ValueError, "format must be one of 'signed', 'spmf' or None"),
    (("-1 2\n", {"sequence": "user"}), TypeError, "sequence= does not apply to a file"),
]


@pytest.mark.parametrize("args, error, message", FILES, ids=lambda v: repr(v)[:40])
def test_file_errors(tmp_path, args, error, message):
    content, *options = args
    path = tmp_path / "db.txt"
    path.write_text(content)
    with pytest.raises(error, match=message.format(path=path)):
        zelkor.mine(path, 1, **(options[0] if options else {}))


def test_missing_file_and_folder(tmp_path):
    with pytest.raises(FileNotFoundError) as caught:
        zelkor.mine(tmp_path / "missing.txt", 2)
    assert caught.value.filename == str(tmp_path / "missing.txt")
    with pytest.raises(IsADirectoryError):
        zelkor.mine(str(tmp_path), 2)


def test_dataframe_errors():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"user": ["u1", "u1", None], "page": ["a", "b", "c"], "ts": [1, 2, 3]},
                         index=[10, 11, 12])
    cases = [
        ({"item": "page"}, TypeError, "DataFrame input needs the column names sequence= and item="),
        ({"sequence": "usr", "item": "page"}, ValueError,
         "sequence='usr' is not a column of the DataFrame; its columns: 'user', 'page', 'ts'"),
        ({"sequence": "user", "item": "page", "order": "time"}, ValueError, "order='time' is not a column"),
        ({"sequence": "user", "item": "page"}, ValueError,
         "sequence column 'user' has a missing value at row 12"),
        ({"sequence": "page", "item": "user"}, ValueError, "item column 'user' has a missing value at row 12"),
        ({"sequence": "page", "item": "ts", "format": "spmf"}, TypeError, "format= does not apply to a DataFrame"),
    ]
    for options, error, message in cases:
        with pytest.raises(error, match=message):
            zelkor.mine(frame, 1, **options)


def test_to_pandas_without_pandas(monkeypatch):
    r = zelkor.mine(GOOD, 2)
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match=r"to_pandas\(\) needs pandas and numpy: pip install '?zelkor\[pandas\]"):
        r.to_pandas()
