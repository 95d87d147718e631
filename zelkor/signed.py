"""The signed form the engines read: a sequence is a list of item numbers where a negative value
(or the sequence's first) opens an itemset, each itemset's items ascending and distinct. Written
once for the readers and the cluster path: on lists, and on numpy arrays of many sequences back
to back (numpy is imported by those alone, so that `import zelkor` stays light)."""
import warnings
from itertools import chain

INT32_MAX = (1 << 31) - 1


def itemsets(seq):
    """A signed sequence's itemsets as lists of item numbers: a negative value, or the first,
    opens one."""
    sets = []
    for i, v in enumerate(seq):
        if v < 0 or i == 0:
            sets.append([])
        sets[-1].append(abs(v))
    return sets


def canonical(seq):
    """The signed sequence with each itemset's items ascending and distinct."""
    out = []
    for itemset in itemsets(seq):
        items = sorted(set(itemset))
        out.append(-items[0])
        out.extend(items[1:])
    return out


# ---- many sequences as numpy arrays

def run_starts(column):
    """True where a value differs from the one before it (and at the first): the starts of the
    runs of equal values of a sorted column."""
    import numpy as np
    out = np.ones(len(column), dtype=bool)
    out[1:] = column[1:] != column[:-1]
    return out


def canonical_arrays(codes, opens, lengths):
    """(values, ends) of sequences given as item codes, itemset openings and sequence lengths,
    each itemset's codes sorted and made distinct. Every sequence's first value opens."""
    import numpy as np
    if opens.all():
        return (-codes).astype(np.int32), np.cumsum(lengths)
    itemset = np.cumsum(opens)
    seq = np.repeat(np.arange(len(lengths)), lengths)
    order = np.lexsort((codes, itemset))
    codes, itemset, seq = codes[order], itemset[order], seq[order]
    first = run_starts(itemset)
    keep = first | run_starts(codes)
    values = np.where(first[keep], -codes[keep], codes[keep]).astype(np.int32)
    return values, np.cumsum(np.bincount(seq[keep], minlength=len(lengths)))


def read_arrays(path, data=None):
    """(values, lengths) of a signed-format file (or of `data`, some of its lines), read in
    whole-file steps; a file with a token that is no item goes to the line reader, which names
    it."""
    import numpy as np
    if data is None:
        with open(path, "rb") as f:
            data = f.read()
        lines = None
    else:
        lines = data
    # Tokens per line: a token starts at a byte that is no separator after one that is.
    text = np.frombuffer(data, dtype=np.uint8)
    inside = (text != ord(" ")) & ((text < ord("\t")) | (text > ord("\r")))
    starts = inside.copy()
    starts[1:] &= ~inside[:-1]
    # numpy's text parser stops at the first token that is no decimal integer (and counts
    # whitespace alone as one 0): a count that differs from the tokens' means such a token.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            values = np.fromstring(data, dtype=np.int64, sep=" ")
        except ValueError:      # newer numpy refuses such a token where older ones stop at it
            return _read_lines(path, lines)
    if len(values) != int(starts.sum()) or not np.all((values != 0)
                                                      & (np.abs(values) <= INT32_MAX)):
        return _read_lines(path, lines)
    line = np.cumsum(text == ord("\n"))
    n_lines = int(line[-1]) + (not data.endswith(b"\n")) if len(data) else 0
    return values, np.bincount(line[starts], minlength=n_lines)


def _read_lines(path, lines=None):
    """By the line reader: the file, or some of its lines (the whole file read again for the
    error, which names the line)."""
    import numpy as np

    from zelkor.readers import parse_signed
    if lines is None:
        sequences = list(parse_signed(path))
    else:
        import tempfile
        with tempfile.NamedTemporaryFile(prefix="zelkor-lines-") as f:
            f.write(lines)
            f.flush()
            try:
                sequences = list(parse_signed(f.name))
            except ValueError:
                list(parse_signed(path))
                raise
    lengths = np.fromiter(map(len, sequences), np.int64, len(sequences))
    return np.fromiter(chain.from_iterable(sequences), np.int64, int(lengths.sum())), lengths
