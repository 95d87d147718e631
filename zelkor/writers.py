"""Every form a Result is saved in, written from the flat arrays a chunk at a time: a
PatternWriter takes one chunk after another (values, ends and supports back to back, optionally
the supporting sequences) and writes each as it comes, so one code path serves a whole Result and
a run that streams its patterns. With numpy a chunk is written in whole-array steps: its text is
a stream of tokens (items, separators, numbers) gathered into bytes at once; without numpy a
plain loop writes the same bytes.

The text form of a pattern is `a > (b c) > d`: itemsets in order, one of several items in
parentheses. An item that is an int, a float or a bool is written as Python writes it; a string
is written bare when it reads back as itself (no space, quote, parenthesis, `>` or backslash, and
not read as a number or a bool), else quoted as a JSON string: `"add to cart" > "42"`. So every
saved form reads back as the same labels, and a label a form cannot hold is refused."""
import contextlib
import json
import math
import numbers
import os
import re
from array import array

FORMATS = ("csv", "tsv", "json", "jsonl", "spmf", "parquet")
EXTENSIONS = {".csv": "csv", ".tsv": "tsv", ".tab": "tsv", ".json": "json", ".jsonl": "jsonl",
              ".ndjson": "jsonl", ".spmf": "spmf", ".txt": "spmf", ".parquet": "parquet"}
FACTS = ("n_sequences", "threshold", "engine", "complete", "stopped", "seconds")
COLUMNS = ("pattern_text", "support", "relative_support", "length")   # and "sequences"

_BARE = re.compile(r'[^\s"()>\\]+')
_INT = re.compile(r"-?[0-9]+")
_FLOAT = re.compile(r"-?[0-9]+(?:\.[0-9]+)?(?:e[-+]?[0-9]+)?")
_BOOLS = {"True": True, "False": False}
_ITEM = re.compile(r'"(?:[^"\\]|\\.)*"|[^\s"()>\\]+')
_TOKEN = re.compile(r' > |[ ()]|' + _ITEM.pattern)


# ---- items and patterns as text

def read_bare(token):
    """The item a bare token stands for: an int, a float, a bool, else the text itself."""
    if _INT.fullmatch(token):
        return int(token)
    if _FLOAT.fullmatch(token):
        return float(token)
    return _BOOLS.get(token, token)


def item_text(item, strict=True):
    """The text form of one item. strict: refuse (ValueError naming it) an item that would not
    read back as itself; else, for display, its str() quoted where needed."""
    if isinstance(item, bool):
        return str(item)
    if isinstance(item, numbers.Integral):
        return str(int(item))
    if isinstance(item, float):
        if not math.isfinite(item) and strict:
            raise ValueError(f"cannot save the item {item!r}: saved files hold finite numbers")
        return repr(float(item))
    if not isinstance(item, str):
        if strict:
            raise ValueError(f"cannot save the item {item!r} ({type(item).__name__}): saved files "
                             f"hold items that are str, int, float or bool; map the labels to one "
                             f"of those before saving")
        item = str(item)
    if _BARE.fullmatch(item) and type(read_bare(item)) is str and _encodes(item):
        return item
    return _json_string(item)


def json_item(item):
    """An item as JSON: strings, ints, finite floats and bools; others refused as in item_text."""
    if isinstance(item, str):
        return _json_string(item)
    if isinstance(item, bool):
        return "true" if item else "false"
    return item_text(item)


def _json_string(text):
    # A lone surrogate has no UTF-8 form: escaped, as JSON reads it back.
    return json.dumps(text, ensure_ascii=not _encodes(text))


def _encodes(text):
    try:
        text.encode()
    except UnicodeEncodeError:
        return False
    return True


def pattern_text(itemsets, strict=False):
    """`a > (b c) > d` for a pattern's itemsets."""
    return _text_form(itemsets, lambda item: item_text(item, strict))


def _text_form(itemsets, text):
    return " > ".join(text(s[0]) if len(s) == 1 else "(" + " ".join(map(text, s)) + ")"
                      for s in itemsets)


def parse_pattern(text):
    """The itemsets (a tuple of tuples of items) a pattern's text form stands for; ValueError
    when the text is not one."""
    itemsets, current, in_set, at, want_item = [], [], False, 0, True
    for match in _TOKEN.finditer(text):
        token = match.group()
        if match.start() != at:
            break
        at = match.end()
        if token == " > " and not in_set and not want_item:
            want_item = True
        elif token == "(" and not in_set and want_item:
            in_set = True
        elif token == ")" and in_set and len(current) > 1 and not want_item:
            in_set = False
            itemsets.append(tuple(current))
            current = []
        elif token == " " and in_set and not want_item:
            want_item = True
        elif token not in (" > ", "(", ")", " ") and want_item:
            current.append(json.loads(token) if token[0] == '"' else read_bare(token))
            want_item = False
            if not in_set:
                itemsets.append(tuple(current))
                current = []
        else:
            break
    else:
        if at == len(text) and itemsets and not in_set and not want_item:
            return tuple(itemsets)
    raise ValueError(f"{text[:60]!r} is not the text of a pattern (`a > (b c) > d`)")


def format_of(path, format=None):
    """The format to write or read: format= when given, else the one the file name's extension
    names (a file object without a name: csv)."""
    if format is not None:
        if format not in FORMATS:
            raise ValueError(f"format must be one of {', '.join(map(repr, FORMATS))}, "
                             f"not {format!r}")
        return format
    name = os.fspath(path) if isinstance(path, (str, os.PathLike)) else getattr(path, "name", None)
    if not isinstance(name, str):
        return "csv"
    extension = os.path.splitext(name)[1].lower()
    if extension not in EXTENSIONS:
        raise ValueError(f"cannot tell the format from the name {os.path.basename(name)!r}: give "
                         f"format= one of {', '.join(map(repr, FORMATS))}, or a name ending in "
                         f"{', '.join(EXTENSIONS)}")
    return EXTENSIONS[extension]


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


# ---- the writer

class PatternWriter:
    """Writes patterns to `out` in one format, a chunk at a time.

        with PatternWriter("p.tsv", "tsv", labels, n_sequences) as writer:
            writer.write(values, ends, supports)      # as often as chunks come
            writer.facts = {"threshold": 35, ...}     # optional: kept by json and parquet

    out: a path, or a file object open for writing (binary, or text but for parquet).
    labels: labels[number] is the item of engine number `number` (None: items are the numbers).
    A chunk: values (signed 32-bit: a negative value opens an itemset), ends (unsigned 64-bit:
    each pattern's end offset into the chunk's values), supports (unsigned 64-bit); with
    with_sequences also sequences (unsigned 32-bit sequence numbers back to back) and
    sequence_ends (unsigned 64-bit offsets into the chunk's sequences), written as
    sequence_labels[number] when sequence_labels is given. Any buffers of those types serve
    (array, numpy, memoryview). Labels the format cannot hold are refused with a ValueError
    before the file is opened: every label, or those of the item numbers in `used`; so is an
    output path that is one of `inputs` (the same file, through any link). close() (or leaving
    the with block) ends the file; after an error, abandon() closes it as it is."""

    def __init__(self, out, format, labels, n_sequences, *, with_sequences=False,
                 sequence_labels=None, used=None, inputs=(), numpy=True):
        format = format_of(out, format)
        if not isinstance(out, (str, os.PathLike)) and not hasattr(out, "write"):
            raise TypeError(f"path must be a str, an os.PathLike or a writable file, "
                            f"not {type(out).__name__}")
        binary = isinstance(out, (str, os.PathLike)) or not hasattr(out, "encoding")
        if format == "parquet" and not binary:
            raise TypeError("format='parquet' writes a binary file: give a path or a file open "
                            "in binary mode")
        self.format = format
        self.n_sequences = n_sequences
        self.with_sequences = with_sequences
        self.facts = {}
        self.rows = 0
        self.np = _numpy() if numpy else None
        self._encoder = _ENCODERS[format](self, labels, sequence_labels)
        # Labels a format cannot hold are refused before the file is touched.
        self._encoder.items.check(used)
        if with_sequences:
            self._encoder.sequences.check()
        self._opened = isinstance(out, (str, os.PathLike))
        if self._opened:
            _refuse_input(out, inputs)
        self._file = open(out, "wb") if self._opened else out
        self._put = (lambda text: self._file.write(text.encode())) if binary else self._file.write
        self._put(self._encoder.head())

    def write(self, values, ends, supports, sequences=None, sequence_ends=None):
        """Writes one chunk of patterns (see the class)."""
        if self.with_sequences and (sequences is None or sequence_ends is None):
            raise ValueError("this writer writes the supporting sequences: give sequences= and "
                             "sequence_ends=")
        chunk = _Chunk(self.np, values, ends, supports,
                       *((sequences, sequence_ends) if self.with_sequences else (None, None)))
        if chunk.n:
            encoder = self._encoder
            self._put(encoder.array_body(chunk) if self.np is not None else
                      "".join(encoder.row(*row) for row in chunk.rows()))
            self.rows += chunk.n

    def close(self):
        """Ends the file and closes it if the writer opened it."""
        try:
            facts = {name: self.facts[name] for name in FACTS if name in self.facts}
            facts.setdefault("n_sequences", self.n_sequences)
            self._put(self._encoder.tail(facts))
            self._file.flush()
        finally:
            if self._opened:
                self._file.close()

    def abandon(self):
        """Closes the file, as it is, if the writer opened it."""
        if self._opened:
            self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None:
            self.close()
        else:
            self.abandon()


def _refuse_input(out, inputs):
    """A ValueError when the output path is one of the inputs (same device and inode)."""
    try:
        target = os.stat(out)
    except OSError:
        return                          # not there yet: no input
    for path in inputs:
        try:
            source = os.stat(path)
        except (OSError, TypeError, ValueError):
            continue
        if (source.st_dev, source.st_ino) == (target.st_dev, target.st_ino):
            raise ValueError(f"the output {os.fspath(out)!r} is the input {os.fspath(path)!r}: "
                             f"writing it would destroy the data; give another output path")


class _Chunk:
    """One chunk's arrays (numpy arrays when numpy is there, else lists), with each pattern's
    start offset."""

    def __init__(self, np, values, ends, supports, sequences, sequence_ends):
        self.has_sequences = sequences is not None
        if np is not None:
            def read(buffer, dtype):
                return np.frombuffer(memoryview(buffer).cast("B"), dtype=dtype)
            self.values = read(values, np.int32)
            self.ends = read(ends, np.uint64).astype(np.int64)
            self.supports = (read(supports, np.uint64) if supports is not None else
                             np.zeros(len(self.ends), dtype=np.uint64))
            self.starts = np.concatenate(([0], self.ends[:-1]))
            if self.has_sequences:
                self.sequences = read(sequences, np.uint32)
                self.sequence_ends = read(sequence_ends, np.uint64).astype(np.int64)
        else:
            self.values, self.ends = memoryview(values).tolist(), memoryview(ends).tolist()
            self.supports = (memoryview(supports).tolist() if supports is not None else
                             [0] * len(self.ends))
            self.starts = [0] + self.ends[:-1]
            if self.has_sequences:
                self.sequences = memoryview(sequences).tolist()
                self.sequence_ends = memoryview(sequence_ends).tolist()
        self.n = len(self.ends)
        if len(self.supports) != self.n:
            raise ValueError("ends and supports differ in length")

    def rows(self):
        """Per pattern: (itemsets as lists of item numbers, support, sequence numbers or None)."""
        for i in range(self.n):
            itemsets = []
            for v in self.values[self.starts[i]:self.ends[i]]:
                if v < 0 or not itemsets:
                    itemsets.append([])
                itemsets[-1].append(abs(v))
            sequences = None
            if self.has_sequences:
                sequences = self.sequences[self.sequence_ends[i - 1] if i else 0:
                                           self.sequence_ends[i]]
            yield itemsets, self.supports[i], sequences


class _Texts:
    """The text of each label as one format writes it, by number, made on first use; labels
    None: the numbers themselves."""

    def __init__(self, labels, render):
        self.render = render
        self.labels = None if labels is None else list(labels)
        self.texts = {}

    def text(self, number):
        text = self.texts.get(number)
        if text is None:
            if self.labels is None:
                text = str(number)
            elif 0 < number < len(self.labels) or (number == 0 and self.labels[0] is not None):
                text = self.render(self.labels[number])
            else:
                raise IndexError(f"item {number} has no label")
            self.texts[number] = text
        return text

    def check(self, numbers=None):
        """Makes the texts of numbers (default: of every label), refusing labels the format
        cannot hold."""
        if numbers is None:
            numbers = range(1, len(self.labels)) if self.labels is not None else ()
        for number in numbers:
            self.text(number)


_DENSE = 1 << 20      # numbers below this have a place in a table; above, a chunk's own


def _distinct(np, numbers):
    """The distinct values of an array of non-negative ints, in order."""
    if not len(numbers):
        return numbers.astype(np.int64)
    top = int(numbers.max()) + 1
    if top > _DENSE:
        return np.unique(numbers).astype(np.int64)
    present = np.zeros(top, dtype=bool)
    present[numbers] = True
    return np.flatnonzero(present)


class _Variants:
    """The texts of numbers in variants, each a prefix and a suffix around the text (after
    transform), made as numbers are first met: a table whose token v * width + number is the
    number's text in variant v."""

    def __init__(self, texts, pieces, transform=None):
        self.texts, self.pieces, self.transform = texts, pieces, transform
        self.table = self.sizes = self.built = None

    def make(self, np, numbers):
        """The variants of numbers (distinct, in order) and their sizes in UTF-8: two arrays
        of shape (variants, n)."""
        texts = [self.texts.text(k) for k in numbers.tolist()]
        if self.transform:
            texts = [self.transform(t) for t in texts]
        table = np.empty((len(self.pieces), len(texts)), dtype=object)
        sizes = np.empty(table.shape, dtype=np.int64)
        base = _utf8_sizes(np, texts)
        for v, (before, after) in enumerate(self.pieces):
            table[v, :] = [before + t + after for t in texts]
            sizes[v, :] = base + len((before + after).encode())
        return table, sizes

    def table_of(self, np, numbers):
        """(table, sizes, ids): a table of the variants of the distinct numbers, their sizes,
        and each number's place in it. The variants of numbers below _DENSE are kept (in a
        table that grows) for the next chunks."""
        distinct = _distinct(np, numbers)
        if len(distinct) and distinct[-1] >= _DENSE:
            return (*self.make(np, distinct), np.searchsorted(distinct, numbers))
        top = int(distinct[-1]) + 1 if len(distinct) else 1
        if self.table is None or self.table.shape[1] < top:
            width = max(top, 2 * (0 if self.built is None else len(self.built)))
            table = np.empty((len(self.pieces), min(width, _DENSE)), dtype=object)
            sizes = np.zeros(table.shape, dtype=np.int64)
            built = np.zeros(table.shape[1], dtype=bool)
            if self.table is not None:
                table[:, :self.table.shape[1]] = self.table
                sizes[:, :self.table.shape[1]] = self.sizes
                built[:len(self.built)] = self.built
            self.table, self.sizes, self.built = table, sizes, built
        need = distinct[~self.built[distinct]]
        if len(need):
            self.table[:, need], self.sizes[:, need] = self.make(np, need)
            self.built[need] = True
        place = np.empty(top, dtype=np.int64)
        place[distinct] = np.arange(len(distinct))
        return self.table[:, distinct], self.sizes[:, distinct], place[numbers]


def _utf8_sizes(np, texts):
    return np.fromiter((len(t) if t.isascii() else len(t.encode()) for t in texts),
                       dtype=np.int64, count=len(texts))


class _Stream:
    """A chunk's bytes as a stream of tokens: blocks of byte strings are added (a block's k-th
    string is token base + k), then the stream of token ids is joined."""

    def __init__(self, np):
        self.np = np
        self.blocks, self.sizes, self.size = [], [], 0

    def block(self, texts, sizes=None):
        """Adds texts (a list, or an object array with their UTF-8 sizes); returns the base."""
        np = self.np
        if not isinstance(texts, np.ndarray):
            array = np.empty(len(texts), dtype=object)
            array[:] = texts
            texts = array
        self.blocks.append(texts.reshape(-1))
        self.sizes.append(None if sizes is None else sizes.reshape(-1))
        base, self.size = self.size, self.size + texts.size
        return base

    def variants(self, variants, numbers):
        """Token ids of numbers in variant 0 (add v * width for variant v), and the width."""
        table, sizes, places = variants.table_of(self.np, numbers)
        return self.block(table, sizes) + places, table.shape[1]

    def texts(self, array, text):
        """Token ids of text(value) for each of array's values (made once per distinct value)."""
        distinct, inverse = self.np.unique(array, return_inverse=True)
        return self.block([text(v) for v in distinct.tolist()]) + inverse.reshape(-1)

    def join(self, n, parts, row_ends=False):
        """The text of n rows, each the tokens of its parts in order. A part is (ids, ends):
        one token per row, or with ends one per element, ends being each row's end offset into
        the elements. row_ends: also each row's end offset in the text's UTF-8 bytes."""
        np = self.np
        counts = [np.ones(n, dtype=np.int64) if ends is None else np.diff(ends, prepend=0)
                  for _, ends in parts]
        total = sum(counts)
        at = np.cumsum(total) - total
        stream = np.empty(int(total.sum()), dtype=np.int64)
        for (ids, ends), count in zip(parts, counts):
            if ends is None:
                stream[at] = ids
            else:
                shift = at - (ends - count)         # from an element's index to its place
                stream[np.arange(len(ids)) + np.repeat(shift, count)] = ids
            at += count
        text = "".join(np.concatenate(self.blocks)[stream].tolist())
        if not row_ends:
            return text
        sizes = np.concatenate([_utf8_sizes(np, b) if s is None else s
                                for b, s in zip(self.blocks, self.sizes)])
        return text, np.cumsum(sizes[stream])[np.cumsum(total) - 1]


def _item_variants(around):
    """The twelve variants of an item in a pattern (see _item_ids) from the separators of a
    format: before the first item, before one that opens an itemset, before one inside an
    itemset; each "_open" where an itemset of several items opens; "close" after its last."""
    pieces = []
    for kind in ("first", "next_set", "in_set"):
        for opens in (False, True):
            for closes in (False, True):
                pieces.append((around[kind + ("_open" if opens else "")],
                               around["close"] if closes else ""))
    return pieces


def _item_ids(np, chunk, ids, width):
    """The token of each of a chunk's values: its item (ids, from _Stream.variants) in the
    variant saying what comes before it and whether an itemset of several items opens or
    closes there."""
    values = chunk.values
    opens = values < 0
    variant = np.where(opens, 4 * width, 8 * width)
    variant[chunk.starts] = 0
    if not opens.all():             # some itemset of several items
        last = np.ones(len(values), dtype=bool)
        last[:-1] = opens[1:]
        set_of = np.cumsum(opens) - 1
        several = np.bincount(set_of)[set_of] > 1
        variant += ((opens & several) * 2 + (last & several)) * width
    return ids + variant


def _relative(n_sequences, unknown):
    """The text of support / n_sequences; unknown where n_sequences is (a file that kept none)."""
    return (lambda support: repr(support / n_sequences)) if n_sequences else (lambda _: unknown)


_TEXT_FORM = {"first": "", "first_open": "(", "next_set": " > ", "next_set_open": " > (",
              "in_set": " ", "in_set_open": " (", "close": ")"}
_SPACED = [("", ""), (" ", "")]      # a list of texts separated by spaces


def pattern_texts(chunks, labels, strict=False):
    """The text form of every pattern of chunks of flat arrays (values, ends, ...): a list of
    str. strict: refuse labels a file cannot hold; else show them by their str() (display)."""
    np = _numpy()
    variants = _Variants(_Texts(labels, lambda item: item_text(item, strict)),
                         _item_variants(_TEXT_FORM))
    out = []
    for values, ends, *_ in chunks:
        out += _text_column(np, _Chunk(np, values, ends, None, None, None), variants)
    return out


def _arrow_strings(np, pieces):
    """A pyarrow string array of pieces of (UTF-8 bytes, each row's end offset in them)."""
    import pyarrow as pa
    offsets, at = [np.zeros(1, dtype=np.int64)], 0
    for data, ends in pieces:
        offsets.append(ends + at)
        at += len(data)
    offsets = np.concatenate(offsets)
    kind, width = (pa.string(), np.int32) if at < 1 << 31 else (pa.large_string(), np.int64)
    return pa.Array.from_buffers(kind, len(offsets) - 1, [
        None, pa.py_buffer(offsets.astype(width)), pa.py_buffer(b"".join(d for d, _ in pieces))])


def _text_bytes(np, chunk, variants, ends=None, numbers=None):
    """(UTF-8 bytes, each row's end offset in them) of the texts of a chunk's patterns, or with
    ends, of the lists of numbers each row has (separated by spaces)."""
    stream = _Stream(np)
    if ends is None:
        ids, width = stream.variants(variants, np.abs(chunk.values))
        parts = [(_item_ids(np, chunk, ids, width), chunk.ends)]
    else:
        ids, width = stream.variants(variants, numbers)
        parts = [(_list_ids(np, ids, width, ends), ends)]
    text, row_ends = stream.join(chunk.n, parts, row_ends=True)
    return text.encode(), row_ends


def _text_column(np, chunk, variants):
    """The texts of a chunk's patterns, as a list of str."""
    if np is None:
        return [_text_form(itemsets, variants.texts.text) for itemsets, _, _ in chunk.rows()]
    stream = _Stream(np)
    ids, width = stream.variants(variants, np.abs(chunk.values))
    parts = [(_item_ids(np, chunk, ids, width), chunk.ends),
             (np.full(chunk.n, stream.block(["\n"]), dtype=np.int64), None)]
    return stream.join(chunk.n, parts).split("\n")[:-1] if chunk.n else []


def _list_ids(np, ids, width, ends):
    """Tokens of the elements of lists (ids from _Stream.variants of pieces like _SPACED):
    variant 0 for each list's first element, 1 for the others."""
    variant = np.ones(len(ids), dtype=np.int64)
    counts = np.diff(ends, prepend=0)
    variant[(ends - counts)[counts > 0]] = 0
    return ids + variant * width


class _Encoder:
    """One format's bytes: head(), array_body(chunk) with numpy, row(...) without, tail(facts).
    Labels come as _Texts rendered for the format."""
    render = staticmethod(item_text)
    unknown = ""            # the relative support where the number of sequences is not known

    def __init__(self, writer, labels, sequence_labels, render=None):
        self.w = writer
        self.relative = _relative(writer.n_sequences, self.unknown)
        self.items = _Texts(labels, render or self.render)
        self.sequences = _Texts(sequence_labels, self.render) if writer.with_sequences else None

    def head(self):
        return ""

    def tail(self, facts):
        return ""

    def text(self, itemsets):
        return _text_form(itemsets, self.items.text)


class _Table(_Encoder):
    """csv and tsv: a header, then per pattern pattern_text, support, relative_support, length
    and with sequences the supporting sequences separated by spaces. A field holding the
    delimiter or a quote is quoted as the csv module does (quotes doubled); the text form never
    holds a line end."""

    def __init__(self, writer, labels, sequence_labels):
        super().__init__(writer, labels, sequence_labels)
        d = self.delimiter = "," if writer.format == "csv" else "\t"
        quoted = dict(_TEXT_FORM, first='"', first_open='"(')
        double = lambda text: text.replace('"', '""')  # noqa: E731
        # Items of a plain field, and of a quoted one (the opening quote before the first).
        self.fields = (_Variants(self.items, _item_variants(_TEXT_FORM)),
                       _Variants(self.items, _item_variants(quoted), double))
        if writer.with_sequences:
            self.sequence_fields = (_Variants(self.sequences, [(d, ""), (" ", "")]),
                                    _Variants(self.sequences, [(d + '"', ""), (" ", "")],
                                              double))

    def head(self):
        columns = COLUMNS + (("sequences",) if self.w.with_sequences else ())
        return self.delimiter.join(columns) + "\n"

    def field(self, text):
        if self.delimiter in text or '"' in text:
            return '"' + text.replace('"', '""') + '"'
        return text

    def row(self, itemsets, support, sequences):
        fields = [self.field(self.text(itemsets)), str(support), self.relative(support),
                  str(sum(map(len, itemsets)))]
        if sequences is not None:
            fields.append(self.field(" ".join(map(self.sequences.text, sequences))))
        return self.delimiter.join(fields) + "\n"

    def quoted(self, texts, numbers, ends):
        """Whether each row's field of numbers' texts must be quoted."""
        np = self.w.np
        distinct = _distinct(np, numbers)
        d = self.delimiter
        needs = np.fromiter((d in t or '"' in t for t in map(texts.text, distinct.tolist())),
                            dtype=bool, count=len(distinct))
        if not needs.any():
            return np.zeros(len(ends), dtype=bool)
        per_element = needs[np.searchsorted(distinct, numbers)].astype(np.int64)
        return np.add.reduceat(per_element, ends - np.diff(ends, prepend=0)) > 0

    def field_ids(self, stream, variants, numbers, quoted, ends, element_ids):
        """Token ids of a field's elements, from the plain or the quoted variants by row."""
        plain, width = stream.variants(variants[0], numbers)
        ids = element_ids(plain, width)
        if quoted.any():
            marked, width = stream.variants(variants[1], numbers)
            ids = _where_rows(self.w.np, quoted, ends, element_ids(marked, width), ids)
        return ids

    def array_body(self, chunk):
        np = self.w.np
        stream = _Stream(np)
        n, d = chunk.n, self.delimiter
        items = np.abs(chunk.values)
        quoted = self.quoted(self.items, items, chunk.ends)
        values = self.field_ids(stream, self.fields, items, quoted, chunk.ends,
                                lambda ids, width: _item_ids(np, chunk, ids, width))
        # One token for the rest of the row: the closing quote, support, relative support,
        # length and, without sequences, the line end.
        lengths = chunk.ends - chunk.starts
        end = "" if self.w.with_sequences else "\n"
        top = int(lengths.max()) + 1
        keys = (chunk.supports.astype(np.int64) * top + lengths) * 2 + quoted

        def rest(key):
            key, q = divmod(key, 2)
            support, length = divmod(key, top)
            return (('"' if q else "") + d + str(support) + d + self.relative(support) + d +
                    str(length) + end)
        parts = [(values, chunk.ends), (stream.texts(keys, rest), None)]
        if self.w.with_sequences:
            numbers, ends = chunk.sequences, chunk.sequence_ends
            quoted = self.quoted(self.sequences, numbers, ends)
            ids = self.field_ids(stream, self.sequence_fields, numbers, quoted, ends,
                                 lambda ids, width: _list_ids(np, ids, width, ends))
            closing = stream.block(["\n", '"\n'])
            parts += [(ids, ends), (closing + quoted.astype(np.int64), None)]
        return stream.join(n, parts)


def _where_rows(np, rows, ends, chosen, other):
    """Per element, chosen where the element's row is marked in rows, else other."""
    return np.where(np.repeat(rows, np.diff(ends, prepend=0)), chosen, other)


class _Json(_Encoder):
    """json: {"patterns": [{...}, ...], then the run's facts}; jsonl: one {...} a line. Each
    entry: pattern (a list of itemsets, each a list of items), support, relative_support and
    with sequences the list of the supporting sequences."""
    render = staticmethod(json_item)
    unknown = "null"

    def __init__(self, writer, labels, sequence_labels):
        super().__init__(writer, labels, sequence_labels)
        self.lines = writer.format == "jsonl"
        # Each entry of json opens with ",\n" (the file's first with "\n"), of jsonl with none.
        start = '{"pattern": [[' if self.lines else ',\n{"pattern": [['
        around = {"first": start, "first_open": start, "next_set": "], [",
                  "next_set_open": "], [", "in_set": ", ", "in_set_open": ", ", "close": ""}
        self.variants = _Variants(self.items, _item_variants(around))
        if writer.with_sequences:
            self.sequence_variants = _Variants(self.sequences, [("", ""), (", ", "")])
        self.started = False

    def head(self):
        return "" if self.lines else '{"patterns": ['

    def tail(self, facts):
        if self.lines:
            return ""
        return (("\n" if self.w.rows else "") + "], " +
                json.dumps(facts, allow_nan=False)[1:] + "\n")

    def row(self, itemsets, support, sequences):
        pattern = "[" + ", ".join("[" + ", ".join(map(self.items.text, s)) + "]"
                                  for s in itemsets) + "]"
        text = (f'{{"pattern": {pattern}, "support": {support}, '
                f'"relative_support": {self.relative(support)}')
        if sequences is not None:
            text += ', "sequences": [' + ", ".join(map(self.sequences.text, sequences)) + "]"
        return self.opening() + text + "}" + ("\n" if self.lines else "")

    def opening(self):
        first, self.started = not self.started, True
        return "" if self.lines else "\n" if first else ",\n"

    def array_body(self, chunk):
        np = self.w.np
        stream = _Stream(np)
        ids, width = stream.variants(self.variants, np.abs(chunk.values))
        end = "}\n" if self.lines else "}"
        sequences = ', "sequences": [' if self.w.with_sequences else end
        rest = stream.texts(chunk.supports, lambda support: (
            f']], "support": {support}, "relative_support": {self.relative(support)}'
            f'{sequences}'))
        parts = [(_item_ids(np, chunk, ids, width), chunk.ends), (rest, None)]
        if self.w.with_sequences:
            ids, width = stream.variants(self.sequence_variants, chunk.sequences)
            parts += [(_list_ids(np, ids, width, chunk.sequence_ends), chunk.sequence_ends),
                      (np.full(chunk.n, stream.block(["]" + end]), dtype=np.int64),
                       None)]
        body = stream.join(chunk.n, parts)
        first, self.started = not self.started, True
        return body[1:] if first and not self.lines else body


class _Spmf(_Encoder):
    """SPMF's pattern lines `1 2 -1 3 -1 #SUP: n` (with sequences ` #SID: 0 4`). Items are the
    labels where every label is a positive int; else the engine's numbers, with a line
    `@ITEM=number=label` for each label, which must then be text of one line."""

    def __init__(self, writer, labels, sequence_labels):
        self.named = labels is not None and not all(type(x) is int and x > 0 for x in labels[1:])
        for label in labels[1:] if self.named else ():
            if not isinstance(label, str) or "\n" in label or "\r" in label or \
                    not _encodes(label):
                raise ValueError(
                    f"format='spmf' writes items that are positive ints, or labels that are text "
                    f"of one line (in @ITEM lines); these patterns hold {label!r} "
                    f"({type(label).__name__})")
        self.labels = labels
        super().__init__(writer, None if self.named else labels, sequence_labels, render=str)
        around = {"first": "", "first_open": "", "next_set": " -1 ", "next_set_open": " -1 ",
                  "in_set": " ", "in_set_open": " ", "close": ""}
        self.variants = _Variants(self.items, _item_variants(around))
        if writer.with_sequences:
            self.sequence_variants = _Variants(self.sequences, [("", ""), (" ", "")])

    def head(self):
        if not self.named:
            return ""
        return "".join(f"@ITEM={k}={label}\n" for k, label in
                       enumerate(self.labels[1:], 1))

    def row(self, itemsets, support, sequences):
        text = " ".join(" ".join(map(self.items.text, s)) + " -1" for s in itemsets)
        text += f" #SUP: {support}"
        if sequences is not None:
            text += " #SID: " + " ".join(map(self.sequences.text, sequences))
        return text + "\n"

    def array_body(self, chunk):
        np = self.w.np
        stream = _Stream(np)
        ids, width = stream.variants(self.variants, np.abs(chunk.values))
        after = " #SID: " if self.w.with_sequences else "\n"
        rest = stream.texts(chunk.supports, lambda support: f" -1 #SUP: {support}{after}")
        parts = [(_item_ids(np, chunk, ids, width), chunk.ends), (rest, None)]
        if self.w.with_sequences:
            ids, width = stream.variants(self.sequence_variants, chunk.sequences)
            parts += [(_list_ids(np, ids, width, chunk.sequence_ends), chunk.sequence_ends),
                      (np.full(chunk.n, stream.block(["\n"]), dtype=np.int64), None)]
        return stream.join(chunk.n, parts)


class _Parquet(_Encoder):
    """parquet (through pyarrow): the columns of csv, typed, one row group per chunk, the run's
    facts as JSON under the key "zelkor" of the file's metadata."""

    def __init__(self, writer, labels, sequence_labels):
        try:
            import pyarrow
            import pyarrow.parquet
        except ImportError as error:
            raise ImportError(f"format='parquet' needs pyarrow: pip install 'zelkor[arrow]' "
                              f"({error})") from None
        if writer.np is None:
            raise ImportError("format='parquet' needs numpy: pip install 'zelkor[arrow]'")
        super().__init__(writer, labels, sequence_labels)
        self.pa = pyarrow
        self.variants = _Variants(self.items, _item_variants(_TEXT_FORM))
        fields = [("pattern_text", pyarrow.string()), ("support", pyarrow.int64()),
                  ("relative_support", pyarrow.float64()), ("length", pyarrow.int64())]
        if writer.with_sequences:
            self.sequence_variants = _Variants(self.sequences, _SPACED)
            fields.append(("sequences", pyarrow.string()))
        self.schema = pyarrow.schema(fields)
        self.parquet = None

    def array_body(self, chunk):
        np, pa = self.w.np, self.pa
        if self.parquet is None:
            self.parquet = pa.parquet.ParquetWriter(self.w._file, self.schema)
        supports = chunk.supports.astype(np.int64)
        n_sequences = self.w.n_sequences
        columns = [_arrow_strings(np, [_text_bytes(np, chunk, self.variants)]),
                   pa.array(supports),
                   pa.array(supports / n_sequences if n_sequences else supports * np.nan),
                   pa.array(chunk.ends - chunk.starts)]
        if self.w.with_sequences:
            columns.append(_arrow_strings(np, [_text_bytes(
                np, chunk, self.sequence_variants, chunk.sequence_ends, chunk.sequences)]))
        self.parquet.write_table(pa.Table.from_arrays(columns, schema=self.schema))
        return ""

    def tail(self, facts):
        schema = self.schema.with_metadata({"zelkor": json.dumps(facts, allow_nan=False)})
        if self.parquet is None:
            self.parquet = self.pa.parquet.ParquetWriter(self.w._file, schema)
        else:
            self.parquet.add_key_value_metadata(schema.metadata)
        self.parquet.close()
        return ""


_ENCODERS = {"csv": _Table, "tsv": _Table, "json": _Json, "jsonl": _Json, "spmf": _Spmf,
             "parquet": _Parquet}


# ---- reading a saved file back

def load(path, format=None):
    """The Result a saved file holds (every format Result.save writes), its patterns in the
    file's order with the same labels and supports. The format follows the name's extension
    unless format= is given. Facts a format does not keep (csv, tsv, jsonl and spmf keep none:
    the number of sequences is read from relative_support where there is one) are None.
    Raises ValueError naming the file and line of content that is not a saved file's."""
    from zelkor.result import Result, _Arrays
    format = format_of(path, format)
    name = os.fspath(path) if isinstance(path, (str, os.PathLike)) else getattr(path, "name",
                                                                                "<file>")
    built = _Built(name)
    if format == "parquet":
        facts = _read_parquet(path, built)
    else:
        with (open(path, encoding="utf-8", newline="") if isinstance(path, (str, os.PathLike))
              else contextlib.nullcontext(path)) as f:
            facts = _READERS[format](f, built) or {}
    if facts.get("n_sequences") is None and built.relative is not None:
        support, relative = built.relative
        facts["n_sequences"] = round(support / relative) if relative else None
    sequence_labels = built.sequence_labels()
    arrays = _Arrays(built.values, built.ends, built.supports,
                     *((built.sequences, built.sequence_ends) if built.has_sequences else ()))
    return Result._of(arrays, None, built.labels, sequence_labels, facts)


class _Built:
    """The flat arrays of patterns as a file is read: items numbered as they first appear."""

    def __init__(self, name):
        self.name = name
        self.labels, self.number_of = [None], {}
        self.values, self.ends, self.supports = array("i"), array("Q"), array("Q")
        self.sequences, self.sequence_ends = array("I"), array("Q")
        self.has_sequences = False
        self.sequence_items = []        # as read; numbers unless some is not an int
        self.relative = None            # (support, relative_support) of the first pattern
        self.line = 0

    def fail(self, what):
        raise ValueError(f"{what} at line {self.line} of {self.name}: not a file zelkor saved")

    def add(self, itemsets, support, relative=None, sequences=None):
        if not itemsets or not all(itemsets):
            self.fail("an empty pattern")
        for itemset in itemsets:
            for k, item in enumerate(itemset):
                key = (type(item), item)
                number = self.number_of.get(key)
                if number is None:
                    number = self.number_of[key] = len(self.labels)
                    self.labels.append(item)
                self.values.append(-number if k == 0 else number)
        self.ends.append(len(self.values))
        if isinstance(support, bool) or not isinstance(support, int) or support < 1:
            self.fail(f"support {support!r} is not a count")
        self.supports.append(support)
        if self.relative is None and isinstance(relative, float):
            self.relative = (support, relative)
        if sequences is not None:
            self.has_sequences = True
            self.sequence_items.extend(sequences)
            self.sequence_ends.append(len(self.sequence_items))

    def sequence_labels(self):
        """Sequence numbers, or labels where some sequence is not a number."""
        items = self.sequence_items
        if all(type(x) is int and 0 <= x < 1 << 32 for x in items):
            self.sequences = array("I", items)
            return None
        labels, number_of = [], {}
        for x in items:
            if (type(x), x) not in number_of:
                number_of[(type(x), x)] = len(labels)
                labels.append(x)
        self.sequences = array("I", [number_of[(type(x), x)] for x in items])
        return labels


def _read_table(delimiter):
    def read(f, built):
        import csv
        rows = csv.reader(f, delimiter=delimiter, strict=True)
        try:
            header = next(rows, None)
            if header is None or tuple(header[:4]) != COLUMNS or header[4:] not in ([], [
                    "sequences"]):
                built.line = 1
                built.fail(f"a header {delimiter.join(header or [])!r} other than "
                           f"{delimiter.join(COLUMNS)!r}")
            for built.line, row in enumerate(rows, 2):
                if len(row) != len(header):
                    built.fail(f"{len(row)} fields where the header has {len(header)}")
                try:
                    itemsets = parse_pattern(row[0])
                    support = int(row[1])
                    relative = float(row[2]) if row[2] else None
                    sequences = _parse_items(row[4]) if len(row) > 4 else None
                except ValueError as error:
                    built.fail(str(error))
                built.add(itemsets, support, relative, sequences)
        except csv.Error as error:
            built.fail(f"a field that ends too early ({error})")
    return read


def _parse_items(text):
    """Items in the text form separated by single spaces (the sequences of a table)."""
    items, at = [], 0
    for match in _ITEM.finditer(text):
        if match.start() != at:
            break
        token = match.group()
        items.append(json.loads(token) if token[0] == '"' else read_bare(token))
        at = match.end() + 1            # past the space that follows
        if at - 1 < len(text) and text[at - 1] != " ":
            break
    else:
        if at == len(text) + 1 or not text:
            return items
    raise ValueError(f"{text[:60]!r} is not a list of items separated by spaces")


def _read_json(f, built):
    try:
        document = json.load(f)
    except json.JSONDecodeError as error:
        built.line = error.lineno
        built.fail(f"JSON that does not parse ({error.msg})")
    if not isinstance(document, dict) or not isinstance(document.get("patterns"), list):
        built.fail('JSON without a list "patterns"')
    for k, entry in enumerate(document["patterns"]):
        built.line = k + 2          # one pattern a line after the opening one
        _add_entry(built, entry)
    return {name: document.get(name) for name in FACTS}


def _read_jsonl(f, built):
    for built.line, line in enumerate(f, 1):
        if line.strip():
            try:
                entry = json.loads(line)
            except json.JSONDecodeError as error:
                built.fail(f"JSON that does not parse ({error.msg})")
            _add_entry(built, entry)


def _add_entry(built, entry):
    pattern = entry.get("pattern") if isinstance(entry, dict) else None
    if not isinstance(pattern, list) or not all(isinstance(s, list) for s in pattern) or any(
            isinstance(x, (list, dict)) or x is None for s in pattern for x in s):
        built.fail("an entry without a pattern of itemsets")
    sequences = entry.get("sequences")
    built.add(tuple(map(tuple, pattern)), entry.get("support"),
              entry.get("relative_support"), sequences)


def _read_spmf(f, built):
    named = {}
    for built.line, line in enumerate(f, 1):
        line = line.rstrip("\r\n")
        if line.startswith("@"):
            if line.startswith("@ITEM="):
                number, _, label = line[6:].partition("=")
                if not _INT.fullmatch(number):
                    built.fail(f"an @ITEM line without a number ({line[:40]!r})")
                named[int(number)] = label
            continue
        if not line.strip():
            continue
        body, sup, rest = line.partition(" #SUP: ")
        support, sid, sids = rest.partition(" #SID: ")
        try:
            numbers = [int(t) for t in body.split()]
            support = int(support)
            sequences = _parse_items(sids) if sid else None
        except ValueError:
            built.fail(f"a token that is not a number in {line[:60]!r}")
        if not sup or not numbers or numbers[-1] != -1:
            built.fail(f"a pattern line without '-1 #SUP: n' ({line[:60]!r})")
        itemsets, current = [], []
        for number in numbers:
            if number == -1:
                if not current:
                    built.fail("an empty itemset")
                itemsets.append(tuple(current))
                current = []
            elif number < 1 or (named and number not in named):
                built.fail(f"item {number}, which " + ("has no @ITEM line" if named else
                                                       "is not a positive int"))
            else:
                current.append(named[number] if named else number)
        built.add(tuple(itemsets), support, None, sequences)


def _read_parquet(path, built):
    try:
        import pyarrow.parquet as pq
    except ImportError as error:
        raise ImportError(f"reading parquet needs pyarrow: pip install 'zelkor[arrow]' "
                          f"({error})") from None
    table = pq.read_table(path)
    columns = COLUMNS + (("sequences",) if "sequences" in table.column_names else ())
    if tuple(table.column_names) != columns:
        built.fail(f"columns {table.column_names} other than {list(columns)}")
    data = [table.column(name).to_pylist() for name in columns]
    for built.line, row in enumerate(zip(*data), 1):
        try:
            itemsets = parse_pattern(row[0])
            sequences = _parse_items(row[4]) if len(row) > 4 else None
        except ValueError as error:
            built.fail(str(error))
        built.add(itemsets, row[1], row[2], sequences)
    metadata = pq.read_metadata(path).metadata or {}
    return json.loads(metadata.get(b"zelkor", b"{}"))


_READERS = {"csv": _read_table(","), "tsv": _read_table("\t"), "json": _read_json,
            "jsonl": _read_jsonl, "spmf": _read_spmf}
