"""Turns what the caller has (a sequence file, lists of labels, a DataFrame of events) into what an
engine reads: a path or lists of signed item numbers, where a negative value opens an itemset.

Items inside an itemset form a set: each itemset goes to the engine once per item, in ascending
item number, so a pattern's itemset matches any data itemset holding its items, in any order.
"""
import contextlib
import gc
import numbers
import os
import re
import stat
import sys
from itertools import accumulate, chain, pairwise, starmap
from operator import neg
from typing import NamedTuple, Optional

import _zelkor
from zelkor.signed import INT32_MAX, canonical, run_starts

FORMATS = ("signed", "spmf")
ITEMSET_TYPES = (list, tuple, set, frozenset)
_CHUNK = 1 << 24
_SEPARATORS = b" \t\r\v\f"
# A line whose last token is -2 ends an SPMF sequence; the signed format has no such marker.
_SPMF_END = re.compile(rb"-2[ \t\r\v\f]*$", re.M)
# A token after another on the same line without a minus sign continues an itemset.
_CONTINUATION = re.compile(rb"[^ \t\r\v\f\n][ \t\r\v\f]+\+?[0-9]")
# A token of a minus sign and a number other than 1 and 2.
_OTHER_NEGATIVE = re.compile(rb"(?<![^\s])-(?![12](?![0-9]))[0-9]")
_COMMENT = "#%@"
# Bounds that keep a file without line ends (or a token without end) from being read whole:
# longer lines or tokens are refused as soon as they are seen.
MAX_LINE_BYTES = 1 << 26
MAX_TOKEN_BYTES = 20
# A block's bytes by kind, one for one: d a digit, s a sign, a space for a separator, x any other.
_KINDS = b"".join(b"d" if c in b"0123456789" else b"s" if c in b"+-" else b" " if c in _SEPARATORS
                  else b"\n" if c == 10 else b"x" for c in range(256))
# Kinds that no integer token holds: another byte, a sign that opens no number (alone, doubled,
# after a digit), a token beyond MAX_TOKEN_BYTES digits.
_STRAYS = (b"x", b"s ", b"s\n", b"ss", b"ds", b"d" * (MAX_TOKEN_BYTES + 1))
_QUOTED = 24
_INTEGER = re.compile(r"[+-]?[0-9]{1,%d}" % MAX_TOKEN_BYTES)


class Input(NamedTuple):
    """An engine's input and what the engine choice looks at."""
    source: object                   # a path the engine reads itself, or a list of signed lists
    labels: Optional[list]           # labels[number] is the caller's item; None: items are numbers
    n_sequences: int
    n_values: int                    # item occurrences (approximate for a file read by the engine)
    has_itemsets: bool               # some itemset holds several items
    # A DataFrame's order column: ("time", int64 nanoseconds) for timestamps or durations,
    # ("number", the values) for numbers, one per itemset in order; None otherwise.
    times: Optional[tuple] = None
    sequence_labels: object = None   # a DataFrame's sequence column values by sequence number


def read(data, format=None, sequence=None, item=None, order=None, dropna=False):
    """The engine input for `data`: a path, a DataFrame of events (pandas, or polars or pyarrow
    through pandas) or an iterable of sequences. Raises TypeError for a wrong type or an option
    that does not fit the input."""
    if isinstance(data, (str, os.PathLike)):
        _refuse_options("a file", sequence=sequence, item=item, order=order)
        return read_file(data, format)
    data = _as_pandas(data)
    if _is_frame(data):
        _refuse_options("a DataFrame", format=format)
        return read_frame(data, sequence, item, order, dropna)
    if isinstance(data, (bytes, bytearray, dict)) or not hasattr(data, "__iter__"):
        raise TypeError("data must be a path, an iterable of sequences or a DataFrame, "
                        f"not {type(data).__name__}")
    _refuse_options("list input", format=format, sequence=sequence, item=item, order=order)
    return read_sequences(data, dropna)


def _as_pandas(data):
    """A polars or pyarrow table as a pandas DataFrame (their own to_pandas; a polars LazyFrame
    collected first), else `data`."""
    module = type(data).__module__.split(".")[0]
    if module == "polars" and type(data).__name__ == "LazyFrame":
        data = data.collect()
    if module in ("polars", "pyarrow") and type(data).__name__ in ("DataFrame", "Table"):
        try:
            import pandas  # noqa: F401
        except ImportError:
            raise ImportError(f"a {module} {type(data).__name__} is read through pandas: "
                              "pip install 'zelkor[pandas]'") from None
        return data.to_pandas()
    return data


def _is_missing(label):
    """None, a NaN, pandas.NA or NaT: no item, but a hole in the data."""
    if label is None or type(label).__name__ in ("NAType", "NaTType"):
        return True
    if isinstance(label, numbers.Number) or type(label).__name__ in ("datetime64", "timedelta64"):
        return bool(label != label)
    return False


def _plain(label):
    """A numpy scalar as the Python value it holds (np.int64(1) -> 1), else the label."""
    return label.item() if type(label).__module__ == "numpy" and hasattr(label, "item") else label


def label_order(labels):
    """The positions of distinct `labels` in the order items are numbered, so that an itemset's
    items (held in ascending number) and patterns of equal support come out sorted: sorted when
    the labels compare; otherwise numbers first, then text, then other kinds by type name, each
    kind sorted (by its text when its values do not compare either). The order depends on the
    labels only, never on the order they come in or on a set's iteration order."""
    try:
        return sorted(range(len(labels)), key=labels.__getitem__)
    except TypeError:
        pass
    kinds = {}
    for k, label in enumerate(labels):
        kind = ((0, "") if isinstance(label, numbers.Real) else (1, "") if isinstance(label, str)
                else (2, type(label).__name__))
        kinds.setdefault(kind, []).append(k)
    order = []
    for kind in sorted(kinds):
        group = kinds[kind]
        try:
            group.sort(key=labels.__getitem__)
        except TypeError:
            group.sort(key=lambda k: repr(labels[k]))
        order += group
    return order


def _refuse_options(kind, **options):
    given = [name for name, value in options.items() if value is not None]
    if given:
        raise TypeError(f"{given[0]}= does not apply to {kind}")


def _is_frame(data):
    pandas = sys.modules.get("pandas")    # a DataFrame comes with pandas imported
    return pandas is not None and isinstance(data, pandas.DataFrame)


# ---- files

class _Scan(NamedTuple):
    lines: int
    dashes: int                      # minus signs: about one per itemset in the signed format
    first_spmf_end: Optional[int]    # the first line ending in -2
    other_negative: bool             # a negative value other than -1 and -2, which SPMF never has
    continuation: bool               # a token continues an itemset (signed reading)
    comment: Optional[tuple]         # (line, first token) of the first comment line (SPMF's)


def scan(path):
    """One pass over a file's bytes in C-speed steps: what decides its format and reading.
    Raises ValueError at the first token no reader takes, or a line beyond MAX_LINE_BYTES."""
    lines = dashes = 0
    first_spmf_end = comment = None
    other_negative = continuation = False
    tail = b""
    with open(path, "rb") as f:
        while True:
            chunk = f.read(_CHUNK)
            block, tail = _whole_lines(tail + chunk, final=not chunk)
            if len(tail) > MAX_LINE_BYTES:
                line = lines + block.count(b"\n") + 1
                raise ValueError(f"line {line} of {path} is longer than "
                                 f"{MAX_LINE_BYTES >> 20} MiB, more than a sequence file holds: it "
                                 f"starts {quote(tail[:_QUOTED])}...")
            bad_token, block_comment = _first_bad_token(block, lines)
            if bad_token is not None:
                raise _invalid_token(bad_token[1], bad_token[0], path)
            comment = comment or block_comment
            if first_spmf_end is None:
                first_spmf_end = _first_spmf_end(block, lines)
            other_negative = other_negative or _OTHER_NEGATIVE.search(block) is not None
            block_lines = block.count(b"\n") + (bool(block) and not block.endswith(b"\n"))
            block_dashes = block.count(b"-")
            continuation = continuation or _continues_itemset(block, block_lines, block_dashes)
            lines += block_lines
            dashes += block_dashes
            if not chunk:
                return _Scan(lines, dashes, first_spmf_end, other_negative, continuation,
                             comment)


def _invalid_token(token, line, path):
    token = token.encode("utf-8", errors="surrogateescape") if isinstance(token, str) else token
    long = len(token) > MAX_TOKEN_BYTES and token.lstrip(b"+-").isdigit()
    rule = f" of at most {MAX_TOKEN_BYTES} characters" if long else ""
    return ValueError(f"invalid token {quote(token)} at line {line} of {path}: a sequence file "
                      f"holds integers{rule}")


def quote(token):
    """A token or line (bytes) as an error message shows it: its first few dozen characters."""
    text = token[:_QUOTED * 4].decode("utf-8", errors="backslashreplace")
    if len(token) <= _QUOTED:
        return repr(text)
    return f"{text[:_QUOTED]!r}... ({len(token):,} bytes)"


def _first_bad_token(block, lines_before):
    """((line, token) of the block's first token that is not an integer, or None; (line, first
    token) of its first comment line, or None), in C steps over the bytes' kinds."""
    kinds = block.translate(_KINDS) + b"\n"
    found = {stray: kinds.find(stray) for stray in _STRAYS}
    comment = None
    while True:
        at = min((at for at in found.values() if at >= 0), default=None)
        if at is None:
            return None, comment
        line_start = block.rfind(b"\n", 0, at) + 1
        line_end = kinds.find(b"\n", at)
        number = lines_before + block.count(b"\n", 0, line_start) + 1
        first = block[line_start:line_end].split()[0]
        if chr(first[0]) not in _COMMENT:
            token_start = max(kinds.rfind(b" ", line_start, at) + 1, line_start)
            return (number, block[token_start:].split(maxsplit=1)[0]), comment
        comment = comment or (number, first)
        for stray, at in found.items():          # past the comment line
            if 0 <= at < line_end:
                found[stray] = kinds.find(stray, line_end)


def _first_spmf_end(block, lines_before):
    """The file's line number of the block's first line ending in the token -2, or None."""
    for match in _SPMF_END.finditer(block):
        start = match.start()
        if start == 0 or block[start - 1] in b"\n" + _SEPARATORS:
            return lines_before + block.count(b"\n", 0, start) + 1
    return None


def _continues_itemset(block, lines, dashes):
    """True when a token of the block follows another on its line without a minus sign."""
    # Tokens separated by single spaces, each line opening with a minus sign: then every token
    # carries one, so there are as many as spaces plus lines with values, and no search is needed.
    empty_lines = block.count(b"\n\n") + block.startswith(b"\n")
    if (dashes == block.count(b" ") + lines - empty_lines and b"\t" not in block
            and b"\r" not in block and b"\v" not in block and b"\f" not in block):
        return False
    return _CONTINUATION.search(block) is not None


def _whole_lines(data, final):
    """(the whole lines of data, the rest): all of it at the end of the file."""
    cut = len(data) if final else data.rfind(b"\n") + 1
    return data[:cut], data[cut:]


def detect(path, found):
    """The format of a file: SPMF when every line (blank and comment lines aside) ends in -2;
    signed when none does, or when a value is negative other than -1 and -2, as SPMF has none.
    Lines of both kinds without such a value are too unclear to guess: ValueError."""
    if found.first_spmf_end is None:
        return "signed"
    open_line = _first_open_line(path)
    if open_line is None:
        return "spmf"
    if found.other_negative:
        return "signed"
    raise ValueError(f"cannot tell the format of {path}: line {found.first_spmf_end} ends in -2 "
                     f"like SPMF, line {open_line} does not; pass format='spmf' or "
                     "format='signed'")


def _first_open_line(path):
    """The first line with values that does not end in -2, or None."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            tokens = line.split()
            if tokens and tokens[0][0] not in _COMMENT and tokens[-1] != "-2":
                return number
    return None


def read_file(path, format=None):
    """A signed-format file goes to the engine as its path unless an itemset needs reordering;
    an SPMF file is read here. Raises FileNotFoundError, or ValueError naming line and token."""
    path = _regular_file(path)
    if format is not None and format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(map(repr, FORMATS))} or None, "
                         f"not {format!r}")
    found = scan(path)
    if _form(path, format, found) == "spmf":
        names = {}
        sequences = list(parse_spmf(path, None if format else found.first_spmf_end, names))
        return _named(sequences, names) if names else _listed(sequences, None)
    if found.continuation and _zelkor._itemsets_in_order(path):
        return Input(path, None, found.lines, found.dashes, has_itemsets=True)
    if found.continuation:
        sequences = list(parse_signed(path))
        ordered = [canonical(s) for s in sequences]
        listed = _listed(ordered, labels=None)
        return listed if ordered != sequences else listed._replace(source=path)
    return Input(path, None, found.lines, found.dashes, has_itemsets=False)


def file_sequences(path, format=None):
    """(format, canonical signed lists) of a file, for describing it."""
    path = _regular_file(path)
    found = scan(path)
    if _form(path, format, found) == "spmf":
        return "spmf", list(parse_spmf(path, None if format else found.first_spmf_end))
    return "signed", [canonical(s) for s in parse_signed(path)]


def _form(path, format, found):
    """The file's format, given or detected: a comment line is only SPMF's."""
    form = format or detect(path, found)
    if form == "signed" and found.comment is not None:
        line, token = found.comment
        raise ValueError(f"invalid token {quote(token)} at line {line} of {path}: comment lines "
                         "belong to SPMF files, whose sequences end in -2")
    return form


def _regular_file(path):
    """The path as a str, for a file that can be read more than once (the format is detected
    before the file is read): a pipe is refused."""
    path = os.fsdecode(os.fspath(path))
    mode = os.stat(path).st_mode
    if not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise ValueError(f"{path} is not a regular file: save the sequences to a file first")
    return path


def check_output_path(output, data=None):
    """Refuses, before any work, a path the patterns cannot be written to: a folder, a file in a
    folder that does not exist, or the input `data` itself (the same file by device and inode,
    through any link), which writing would destroy."""
    output = os.fsdecode(os.fspath(output))
    try:
        target = os.stat(output)
    except FileNotFoundError:
        folder = os.path.dirname(os.path.abspath(output))
        if not os.path.isdir(folder):
            raise FileNotFoundError(2, "No such folder for the output", output) from None
        return
    if stat.S_ISDIR(target.st_mode):
        raise IsADirectoryError(21, "Is a folder, not a file for the output", output)
    if isinstance(data, (str, os.PathLike)):
        try:
            source = os.stat(data)
        except OSError:
            return
        if (source.st_dev, source.st_ino) == (target.st_dev, target.st_ino):
            raise ValueError(f"the output {output} is the input file {os.fsdecode(data)}: writing "
                             "the patterns there would destroy the data")


def _listed(sequences, labels):
    has_itemsets = any(v > 0 for s in sequences for v in s[1:])
    return Input(sequences, labels, len(sequences), sum(map(len, sequences)), has_itemsets)


def _numbers(line, tokens, number, path):
    try:
        if line.isascii() and "_" not in line:      # int() also takes 1_0 and other digits
            return list(map(int, tokens))
    except ValueError:
        pass
    bad = next(t for t in tokens if not _INTEGER.fullmatch(t))
    raise _invalid_token(bad, number, path) from None


def _check_item(item, token, number, path, suffix=""):
    if item == 0:
        raise ValueError(f"item 0 has no item number at line {number} of {path}{suffix}")
    if abs(item) > INT32_MAX:
        raise ValueError(f"token {token!r} out of range at line {number} of {path}{suffix}")


def parse_signed(path):
    """Each line of a signed-format file as a list of ints; an empty line is an empty sequence."""
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            tokens = line.split()
            values = _numbers(line, tokens, number, path)
            for value, token in zip(values, tokens):
                if value == 0 or abs(value) > INT32_MAX:
                    _check_item(value, token, number, path)
            yield values


def _named(sequences, names):
    """SPMF sequences whose items have names (@ITEM lines): the items renumbered 1, 2, ... in
    the order of their numbers, which keeps each itemset's order, labelled by name (by number
    where a name is missing)."""
    numbers = sorted({abs(v) for seq in sequences for v in seq})
    new = {number: k for k, number in enumerate(numbers, 1)}
    renumbered = [[new[v] if v > 0 else -new[-v] for v in seq] for seq in sequences]
    return _listed(renumbered, [None] + [names.get(number, number) for number in numbers])


def parse_spmf(path, detected_at=None, names=None):
    """Each sequence of an SPMF file (`1 2 -1 3 -1 -2`) as a canonical signed list. Blank lines
    and comment lines (#, %, @) are skipped; `names`, a dict, gets the items' names from
    `@ITEM=number=name` lines. `detected_at`: the line that made the file SPMF, named in errors
    so a signed file taken for SPMF can be read with format='signed'."""
    suffix = ("" if detected_at is None else
              f" (read as SPMF because line {detected_at} ends in -2; "
              "pass format='signed' if the file is in the signed format)")
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            tokens = line.split()
            if not tokens or tokens[0][0] in _COMMENT:
                if names is not None and line.startswith("@ITEM="):
                    item, _, name = line[6:].rstrip("\r\n").partition("=")
                    if not _INTEGER.fullmatch(item) or int(item) < 1:
                        raise ValueError(f"line {number} of {path}: an @ITEM line is "
                                         f"@ITEM=number=name, not {quote(line.rstrip().encode())}")
                    names[int(item)] = name
                continue
            values = _numbers(line, tokens, number, path)
            if values[-1] != -2:
                raise ValueError(f"line {number} of {path} does not end in -2 "
                                 f"(it ends in {tokens[-1]!r}){suffix}")
            items = values[0:-1:2]
            if (len(values) % 2 and values[1:-1:2].count(-1) == len(items)
                    and 0 < min(items, default=1) and max(items, default=1) <= INT32_MAX):
                yield list(map(neg, items))     # one item in each itemset, in C steps
                continue
            seq, itemset = [], set()
            for value, token in zip(values[:-1], tokens):
                if value > 0:
                    _check_item(value, token, number, path, suffix)
                    itemset.add(value)
                elif value == -1 and itemset:
                    _close_itemset(seq, itemset)
                elif value == -1:
                    raise ValueError(f"empty itemset at line {number} of {path}: -1 with no item "
                                     f"before it{suffix}")
                else:
                    raise ValueError(f"invalid SPMF token {token!r} at line {number} of {path}: "
                                     "items are positive, -1 ends an itemset, -2 the "
                                     f"sequence{suffix}")
            _close_itemset(seq, itemset)
            yield seq


def _close_itemset(seq, itemset):
    if itemset:
        items = sorted(itemset)
        seq.append(-items[0])
        seq.extend(items[1:])
        itemset.clear()


# ---- lists of labels

class _Coder:
    """Numbers the caller's items 1, 2, ...: the labels set in `code_of` and `labels` first,
    any other in order of first appearance. `code_of` maps a label to its negated number, the
    value of a one-item itemset, so a sequence of plain known items maps in one comprehension;
    the slow path takes itemsets, new labels and missing ones (None with dropna)."""

    def __init__(self, dropna):
        self.code_of = {}
        self.labels = [None]
        self.has_itemsets = False
        self.dropna = dropna

    def number(self, label, where):
        _check_label(label, where)
        code = self.code_of.get(label)
        if code is None:
            if _is_missing(label):
                if self.dropna:
                    return None
                raise _missing(where, label)
            self.labels.append(_plain(label))
            code = self.code_of[label] = -(len(self.labels) - 1)
        return -code

    def slow(self, seq, i):
        out = []
        for j, element in enumerate(seq):
            if isinstance(element, ITEMSET_TYPES):
                items = sorted({self.number(x, f"data[{i}][{j}][{k}]")
                                for k, x in enumerate(element)} - {None})
                if items:
                    out.append(-items[0])
                    out.extend(items[1:])
                    self.has_itemsets = self.has_itemsets or len(items) > 1
            else:
                number = self.number(element, f"data[{i}][{j}]")
                if number is not None:
                    out.append(-number)
        return out


def _missing(where, label):
    return ValueError(f"{where} is missing ({label!r}): give an item there, or pass dropna=True "
                      "to drop missing items")


def _check_label(label, where):
    if isinstance(label, ITEMSET_TYPES) or label.__hash__ is None:
        raise TypeError(f"{where} is a {type(label).__name__}: an item is a hashable value that is "
                        "not a collection, an itemset a list, tuple, set or frozenset of items")


def read_sequences(data, dropna=False):
    """Sequences of items or itemsets, with any hashable labels, as signed lists."""
    data = data if isinstance(data, list) else list(data)
    if not set(map(type, data)) <= {list, tuple}:
        data = [seq if isinstance(seq, (list, tuple)) else _as_sequence(seq, i)
                for i, seq in enumerate(data)]
    with _collector_paused():
        # Sequences of plain items, the common case, map in a few passes over all items at once.
        try:
            code_of = dict.fromkeys(chain.from_iterable(data))
        except TypeError:
            code_of = None              # an unhashable element: a list or set itemset
        if (code_of is None or any(isinstance(x, ITEMSET_TYPES) for x in code_of)
                or any(map(_is_missing, code_of))):
            return _read_itemsets(data, dropna)
        keys = list(code_of)
        keys = list(map(keys.__getitem__, label_order(keys)))
        code_of.update(zip(keys, range(-1, -len(keys) - 1, -1)))
        labels = [None, *map(_plain, keys)]
        codes = list(map(code_of.__getitem__, chain.from_iterable(data)))
        sequences = _cut(codes, accumulate(map(len, data)))
    return Input(sequences, labels, len(sequences), len(codes), has_itemsets=False)


def _cut(values, ends):
    """The list cut before each of the increasing `ends`, in one pass of C steps."""
    return list(map(values.__getitem__, starmap(slice, pairwise(chain((0,), ends)))))


@contextlib.contextmanager
def _collector_paused():
    """Lists of ints and labels form no cycles: the cyclic collector, which would walk every
    list made so far again and again, waits until they are all made."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def _read_itemsets(data, dropna):
    """Sequences holding itemsets (or missing items): each sequence of known plain items still
    maps in one step. The labels are numbered before, in label_order."""
    coder = _Coder(dropna)
    code_of = coder.code_of
    labels = _distinct_labels(data)
    if labels is not None:          # else an unhashable label, which the coder names
        labels = list(map(labels.__getitem__, label_order(labels)))
        code_of.update(zip(labels, range(-1, -len(labels) - 1, -1)))
        coder.labels += map(_plain, labels)
    out = []
    append = out.append
    for i, seq in enumerate(data):
        try:
            append([code_of[x] for x in seq])
        except (KeyError, TypeError):
            append(coder.slow(seq, i))
    return Input(out, coder.labels, len(out), sum(map(len, out)), coder.has_itemsets)


def _distinct_labels(data):
    """The data's labels (inside itemsets too), missing ones aside; None when one is not
    hashable."""
    seen = {}
    try:
        for seq in data:
            for element in seq:
                if isinstance(element, ITEMSET_TYPES):
                    seen.update(dict.fromkeys(element))
                else:
                    seen[element] = None
    except TypeError:
        return None
    return [label for label in seen if not _is_missing(label)]


def _as_sequence(seq, i):
    if (isinstance(seq, (str, bytes, bytearray, set, frozenset, dict))
            or not hasattr(seq, "__iter__")):
        raise TypeError(f"data[{i}] is a {type(seq).__name__}: a sequence is a list of items "
                        "or itemsets")
    return list(seq)


# ---- DataFrames of events

def read_frame(frame, sequence, item, order=None, dropna=False):
    """One sequence per value of column `sequence` (in order of first appearance), its events
    ordered by column `order` (row order without it, stably); events of one sequence with equal
    `order` form one itemset. Sorting and numbering are done by pandas and numpy, whole columns
    at a time."""
    import numpy as np
    import pandas as pd

    if sequence is None or item is None:
        raise TypeError("DataFrame input needs the column names sequence= and item=")
    columns = {"sequence": sequence, "item": item, "order": order}
    for name, column in columns.items():
        if column is not None and column not in frame.columns:
            raise ValueError(f"{name}={column!r} is not a column of the DataFrame; its columns: "
                             f"{', '.join(map(repr, frame.columns))}")
    if dropna:
        frame = frame.dropna(subset=[column for column in columns.values() if column is not None])
    seq_codes, seq_labels = _factorize(pd, frame, "sequence", sequence)
    item_codes, item_labels = _factorize(pd, frame, "item", item)
    item_codes, item_labels = _sorted_codes(np, item_codes, item_labels)
    times = None
    if not len(frame):
        if order is not None:
            ranks, order_values = _factorize(pd, frame, "order", order, sort=True)
            times = _order_times(pd, order_values, ranks)
        return Input([], [None], 0, 0, has_itemsets=False, times=times, sequence_labels=seq_labels)
    if order is None:
        rows = np.argsort(seq_codes, kind="stable")
        seqs, items = seq_codes[rows], item_codes[rows]
        opens = np.ones(len(rows), dtype=bool)
    else:
        ranks, order_values = _factorize(pd, frame, "order", order, sort=True)
        rows = np.lexsort((item_codes, ranks, seq_codes))
        seqs, ranks, items = seq_codes[rows], ranks[rows], item_codes[rows]
        opens = run_starts(seqs) | run_starts(ranks)
        # An item repeated within an itemset counts once.
        keep = opens | run_starts(items)
        seqs, items, opens, ranks = seqs[keep], items[keep], opens[keep], ranks[keep]
        times = _order_times(pd, order_values, ranks[opens])
    with _collector_paused():
        values = np.where(opens, -(items + 1), items + 1).tolist()
        sequences = _cut(values, np.flatnonzero(run_starts(seqs))[1:].tolist() + [len(values)])
    return Input(sequences, [None] + item_labels.tolist(), len(seq_labels), len(values),
                 has_itemsets=not opens.all(), times=times, sequence_labels=seq_labels)


def _sorted_codes(np, codes, uniques):
    """(codes, uniques) of a factorized column renumbered in label_order, as lists number them."""
    try:
        order = np.asarray(uniques.argsort())
    except TypeError:
        order = np.asarray(label_order(uniques.tolist()), dtype=np.int64)
    rank = np.empty(len(order), dtype=np.int64)
    rank[order] = np.arange(len(order))
    return rank[codes], uniques.take(order)


def _nanoseconds(index):
    """A datetime or timedelta index as int64 nanoseconds, whatever unit it is held in (newer
    pandas keep microseconds or seconds where the data has no finer part)."""
    return index.as_unit("ns").asi8 if hasattr(index, "as_unit") else index.asi8


def _order_times(pd, order_values, ranks):
    """The order column's value of each itemset (`ranks` into its sorted distinct values) as
    numbers that measure gaps: ("time", int64 nanoseconds) or ("number", values); None for
    values that measure nothing (text)."""
    if pd.api.types.is_datetime64_any_dtype(order_values.dtype):
        stamps = pd.DatetimeIndex(order_values)
        if stamps.tz is not None:
            stamps = stamps.tz_convert("UTC").tz_localize(None)
        return "time", _nanoseconds(stamps)[ranks]
    if pd.api.types.is_timedelta64_dtype(order_values.dtype):
        return "time", _nanoseconds(pd.TimedeltaIndex(order_values))[ranks]
    types = pd.api.types
    if types.is_numeric_dtype(order_values.dtype) and not types.is_bool_dtype(order_values.dtype):
        return "number", order_values.to_numpy()[ranks]
    return None


def _factorize(pd, frame, name, column, sort=False):
    try:
        codes, uniques = pd.factorize(frame[column], sort=sort)
    except TypeError as error:
        raise TypeError(f"{name} column {column!r} holds values that cannot be compared or "
                        f"hashed: {error}") from None
    missing = (codes < 0).nonzero()[0]
    if len(missing):
        raise ValueError(f"{name} column {column!r} has a missing value at row "
                         f"{frame.index[missing[:1]].tolist()[0]!r}: pass dropna=True to drop "
                         "the events with one")
    if name == "order" and uniques.dtype == object:
        # pandas sorts values of mixed types by type first (1, 3, "2"), an order the data never
        # meant: the values must sort among themselves.
        try:
            sorted(uniques)
        except TypeError:
            kinds = sorted({type(value).__name__ for value in uniques})
            raise TypeError(f"{name} column {column!r} mixes values that do not sort together "
                            f"({', '.join(kinds)}): give it values of one kind") from None
    return codes, uniques
