"""Reading a partition: a file (or a byte range of a signed file), a list of sequences or the
events of whole sequences, as a Part in the engines' signed form."""
import os
from itertools import chain
from typing import NamedTuple

import numpy as np

import _zelkor
from zelkor import readers, signed


class Part(NamedTuple):
    """Sequences of a partition: each itemset opens with a negative value, its items ascending
    and distinct (the engines' signed form)."""
    values: np.ndarray          # int32, every sequence's values back to back
    ends: np.ndarray            # int64, each sequence's end offset in values
    items: object               # items[code - 1] is the item of code; None once codes are global
    supports: object = None     # int64, the sequences holding each code's item, when counted
    source: object = None       # (path, format, byte_range) of a file's part: read again alike


RANGE_BYTES = 8 << 20           # a signed file larger than this is read in ranges of this size


def file_ranges(path, format=None):
    """The byte ranges (start, stop) of a file to read as partitions, or [None] for the whole:
    a signed file larger than RANGE_BYTES is cut, each range holding the lines that begin in it,
    so that no task holds the whole file's data."""
    size = os.path.getsize(path)
    if size <= RANGE_BYTES or format == "spmf" or (
            format is None and readers.detect(path, readers.scan(path)) == "spmf"):
        return [None]
    cuts = list(range(0, size, RANGE_BYTES)) + [size]
    return list(zip(cuts[:-1], cuts[1:]))


def ranges_of(executor, paths, format=None):
    """file_ranges of each path, found on the workers, which may see other files than the
    client: a file the client sees within RANGE_BYTES is read whole wherever it lies, so it
    needs no round trip."""
    small = [os.path.isfile(p) and os.path.getsize(p) <= RANGE_BYTES for p in paths]
    asked = iter(executor.gather([executor.submit(file_ranges, p, format)
                                  for p, whole in zip(paths, small) if not whole]))
    return [[None] if whole else next(asked) for whole in small]


def read_file(path, format=None, byte_range=None):
    """A sequence file (signed or SPMF), or the lines beginning in its byte_range (a signed
    file), as a Part numbered by the file's item numbers. Raises as zelkor.mine does:
    FileNotFoundError, ValueError naming the file, line and token."""
    where = (path, format, byte_range)
    if format in (None, "signed") and os.path.isfile(path):
        part = _plain_part(path, format, byte_range)
        if part is not None:
            return part._replace(source=where)
    if byte_range is not None:
        values, lengths = signed.read_arrays(path, _range_bytes(path, *byte_range))
    else:
        source = readers.read_file(path, format).source
        if isinstance(source, list):
            lengths = np.fromiter(map(len, source), np.int64, len(source))
            values = np.fromiter(chain.from_iterable(source), np.int64, int(lengths.sum()))
        else:
            values, lengths = signed.read_arrays(path)
    items, codes = np.unique(np.abs(values), return_inverse=True)
    # A line's first value opens an itemset whatever its sign.
    opens = values < 0
    opens[np.cumsum(lengths)[lengths > 0] - lengths[lengths > 0]] = True
    values, ends = signed.canonical_arrays(codes.reshape(-1) + 1, opens, lengths)
    return Part(values, ends, items, source=where)


def _plain_part(path, format, byte_range):
    """The Part of a plainly written signed file (or range of one), its items counted, read by
    the engine module in one pass; None for the package's reader: a token that is no whole number
    or a line too long (it names them), or a whole file that may be SPMF (it decides: SPMF when
    every line ends in -2, signed when none does or a value is negative other than -1 and -2)."""
    start, stop = byte_range or (0, None)
    found = _zelkor._read_part(path, start, stop)
    if found is None or found["longest_line"] > readers.MAX_LINE_BYTES:
        return None
    spmf_lines = found["lines_like_spmf"]
    if byte_range is None and format is None and spmf_lines and (
            spmf_lines == found["lines_with_values"] or not found["other_negative"]):
        return None
    return Part(*(np.frombuffer(found[name], dtype) for name, dtype in (
        ("values", np.int32), ("ends", np.int64), ("items", np.int64), ("supports", np.int64))))


def _range_bytes(path, start, stop):
    """The lines of the file that begin at a byte in [start, stop)."""
    with open(path, "rb") as f:
        if start:
            f.seek(start - 1)
            f.readline()            # the end of the line begun before start
        begin = f.tell()
        data = f.read(max(0, stop - begin))
        if data and not data.endswith(b"\n"):
            data += f.readline()    # the line begun before stop, whole
    return data


def read_sequences(sequences):
    """A list of sequences (items or itemsets of any hashable labels) as a Part."""
    return _labelled(readers.read_sequences(sequences))


def read_frame(frames, sequence, item, order):
    """Events of whole sequences (pandas DataFrames of one bucket) as a Part."""
    import pandas as pd
    frame = pd.concat(frames, ignore_index=True) if len(frames) != 1 else frames[0]
    return _labelled(readers.read_frame(frame, sequence, item, order))


def _labelled(source):
    """A Part from the readers' numbering of labels (already in signed form)."""
    lengths = np.fromiter(map(len, source.source), np.int64, len(source.source))
    values = np.fromiter(chain.from_iterable(source.source), np.int32, int(lengths.sum()))
    return Part(values, np.cumsum(lengths), source.labels[1:])
