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
    before anything is written. close() (or leaving the with block) ends the file; after an
    error, abandon() closes it as it is."""

    def __init__(self, out, format, labels, n_sequences, *, with_sequences=False,
                 sequence_labels=None, numpy=True):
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
        self._encoder = _ENCODERS[format](self, labels, sequence_labels)   # may refuse labels
        self._opened = isinstance(out, (str, os.PathLike))
        self._file = open(out, "wb") if self._opened else out
        self._put = self._file.write if binary else lambda data: self._file.write(data.decode())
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
                      "".join(encoder.row(*row) for row in chunk.rows()).encode())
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
        if self._opened:
            self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, kind, error, trace):
        if kind is None:
            self.close()
        else:
            self.abandon()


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
            self.supports = read(supports, np.uint64)
            self.starts = np.concatenate(([0], self.ends[:-1]))
            if self.has_sequences:
                self.sequences = read(sequences, np.uint32)
                self.sequence_ends = read(sequence_ends, np.uint64).astype(np.int64)
        else:
            self.values, self.ends = memoryview(values).tolist(), memoryview(ends).tolist()
            self.supports = memoryview(supports).tolist()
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
    """The text (bytes) of every label as one format writes it, by number; labels None: the
    numbers themselves, made as numbers are met."""

    def __init__(self, labels, render):
        self.render = render
        self.labels = None if labels is None else list(labels)
        self.texts = [] if labels is None else [
            b"" if k == 0 and label is None else render(label).encode()
            for k, label in enumerate(self.labels)]

    def cover(self, top):
        """Makes sure numbers below top have a text."""
        if top > len(self.texts):
            if self.labels is not None:
                raise IndexError(f"item {top - 1} has no label")
            self.texts.extend(str(k).encode() for k in range(len(self.texts), top))

    def text(self, number):
        self.cover(number + 1)
        return self.texts[number].decode()


class _Tokens:
    """The byte strings a chunk's text is gathered from: named tokens, and blocks of texts (the
    k-th text of a block at the block's base + k)."""

    def __init__(self, np, named):
        self.np = np
        self.blobs, self.starts, self.lengths = [], [], []
        self.size = self.offset = 0
        self.id = {name: self.add([text]) for name, text in named.items()}

    def add(self, texts):
        np = self.np
        lengths = np.fromiter(map(len, texts), dtype=np.int64, count=len(texts))
        self.blobs.append(b"".join(texts))
        self.starts.append(np.cumsum(lengths) - lengths + self.offset)
        self.lengths.append(lengths)
        self.offset += len(self.blobs[-1])
        base, self.size = self.size, self.size + len(texts)
        return base

    def column(self, name, n):
        return self.np.full(n, self.id[name], dtype=self.np.int64)

    def numbers(self, array, text=str):
        """Token ids of the text of each of array's values (one text made per distinct value)."""
        distinct, inverse = self.np.unique(array, return_inverse=True)
        return self.add([text(v).encode() for v in distinct.tolist()]) + inverse.reshape(-1)

    def gather(self, stream):
        """The bytes of the tokens `stream` names, one after another."""
        np = self.np
        blob = np.frombuffer(b"".join(self.blobs), dtype=np.uint8)
        starts = np.concatenate(self.starts)[stream]
        lengths = np.concatenate(self.lengths)[stream]
        source = np.repeat(starts - (np.cumsum(lengths) - lengths), lengths)
        source += np.arange(len(source), dtype=np.int64)
        return blob[source].tobytes()


def _layout(np, n, parts):
    """The token stream of n rows, each the concatenation of its parts in order. A part is
    (tokens, ends): a 2-d array of token ids, one line per row; or with ends, one line per
    element, ends being each row's end offset into the elements."""
    counts = [np.full(n, tokens.shape[1], dtype=np.int64) if ends is None
              else np.diff(ends, prepend=0) * tokens.shape[1] for tokens, ends in parts]
    total = sum(counts)
    at = np.cumsum(total) - total
    stream = np.empty(int(total.sum()), dtype=np.int64)
    for (tokens, ends), count in zip(parts, counts):
        width = np.arange(tokens.shape[1])
        if ends is None:
            stream[(at[:, None] + width).ravel()] = tokens.ravel()
        else:
            sizes = np.diff(ends, prepend=0)
            owner = np.repeat(np.arange(n), sizes)
            local = np.arange(len(owner)) - (ends - sizes)[owner]
            stream[(at[owner, None] + local[:, None] * tokens.shape[1] + width).ravel()] = \
                tokens.ravel()
        at += count
    return stream


def _value_lines(np, chunk, ids, items):
    """Three token ids for each of a chunk's values: what comes before the item (ids of
    "first", "next_set", "in_set", each followed in ids by its variant that opens an itemset of
    several items), the item's token (items: one per value), and what follows it ("close" where
    such an itemset ends, else "empty")."""
    values = chunk.values
    opens = values < 0
    first = np.zeros(len(values), dtype=bool)
    first[chunk.starts] = True
    last = np.ones(len(values), dtype=bool)
    last[:-1] = opens[1:]
    set_of = np.cumsum(opens) - 1
    several = np.bincount(set_of)[set_of] > 1
    before = np.where(first, ids["first"], np.where(opens, ids["next_set"], ids["in_set"]))
    before += opens & several
    after = np.where(last & several, ids["close"], ids["empty"])
    return np.stack([before, items, after], axis=1)


def _list_lines(np, tokens, ids, ends, separator):
    """Two token ids for each element of a list per row (the sequences): a separator before
    all but a row's first, and the element's (ids)."""
    sizes = np.diff(ends, prepend=0)
    first = np.zeros(len(ids), dtype=bool)
    first[(ends - sizes)[sizes > 0]] = True
    return np.stack([np.where(first, tokens.id["empty"], tokens.id[separator]), ids], axis=1)


def _relative(n_sequences, unknown):
    """The text of support / n_sequences; unknown where n_sequences is (a file that kept none)."""
    return (lambda support: repr(support / n_sequences)) if n_sequences else (lambda _: unknown)


def pattern_texts(values, ends, labels):
    """The text form of every pattern of flat arrays (a list of str), for display: labels a
    file would refuse are shown by their str()."""
    np = _numpy()
    texts = _Texts(labels, lambda item: item_text(item, strict=False))
    if np is None:
        chunk = _Chunk(None, values, ends, array("Q", bytes(8 * len(ends))), None, None)
        return [_text_form(itemsets, texts.text) for itemsets, _, _ in chunk.rows()]
    chunk = _Chunk(np, values, ends, np.zeros(len(ends), dtype=np.uint64), None, None)
    tokens = _Tokens(np, dict(_Encoder.around, end=b"\n"))
    items = np.abs(chunk.values).astype(np.int64)
    texts.cover(int(items.max()) + 1 if len(items) else 0)
    parts = [(_value_lines(np, chunk, tokens.id, tokens.add(texts.texts) + items), chunk.ends),
             (tokens.column("end", chunk.n)[:, None], None)]
    return tokens.gather(_layout(np, chunk.n, parts)).decode().split("\n")[:-1]


class _Encoder:
    """One format's bytes: head(), array_body(chunk) with numpy, row(...) without, tail(facts).
    Labels come as _Texts rendered for the format."""
    render = staticmethod(item_text)
    unknown = ""            # the relative support where the number of sequences is not known
    # The separators of the text form around an item (see _value_lines).
    around = {"empty": b"", "first": b"", "first_open": b"(", "next_set": b" > ",
              "next_set_open": b" > (", "in_set": b" ", "in_set_open": b" (", "close": b")"}

    def __init__(self, writer, labels, sequence_labels, render=None):
        self.w = writer
        self.relative = _relative(writer.n_sequences, self.unknown)
        self.items = _Texts(labels, render or self.render)
        self.sequences = _Texts(sequence_labels, self.render) if writer.with_sequences else None

    def head(self):
        return b""

    def tail(self, facts):
        return b""

    def text(self, itemsets):
        return _text_form(itemsets, self.items.text)

    def sequence_lines(self, tokens, chunk):
        """The token lines of the chunk's sequences, separated by "in_set"."""
        ids = self.item_tokens(tokens, self.sequences, chunk.sequences)
        return _list_lines(self.w.np, tokens, ids, chunk.sequence_ends, "in_set")

    def item_tokens(self, tokens, texts, numbers):
        """The token ids of numbers' texts (a block of texts added to tokens)."""
        texts.cover(int(numbers.max()) + 1 if len(numbers) else 0)
        return tokens.add(texts.texts) + numbers.astype(self.w.np.int64)


class _Table(_Encoder):
    """csv and tsv: a header, then per pattern pattern_text, support, relative_support, length
    and with sequences the supporting sequences separated by spaces. A field holding the
    delimiter or a quote is quoted as the csv module does (quotes doubled); the text form never
    holds a line end."""

    def __init__(self, writer, labels, sequence_labels, delimiter=None):
        super().__init__(writer, labels, sequence_labels)
        self.delimiter = delimiter or ("," if writer.format == "csv" else "\t")
        self.quoting = delimiter is None        # cells of one text each need none

    def head(self):
        columns = COLUMNS + (("sequences",) if self.w.with_sequences else ())
        return (self.delimiter.join(columns) + "\n").encode()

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

    def quoted_field(self, tokens, texts, numbers, ends):
        """Token ids for numbers' texts in fields of rows ending at ends, with the quotes of the
        rows whose field must be quoted: (item ids, quote id per row)."""
        np = self.w.np
        d = self.delimiter.encode()
        plain = self.item_tokens(tokens, texts, numbers)
        needs = np.fromiter((self.quoting and (d in t or b'"' in t) for t in texts.texts),
                            dtype=bool, count=len(texts.texts))
        quote = np.full(len(ends), tokens.id["empty"], dtype=np.int64)
        if needs.any():
            doubled = tokens.add([t.replace(b'"', b'""') for t in texts.texts])
            quoted = np.zeros(len(ends), dtype=bool)
            sizes = np.diff(ends, prepend=0)
            np.logical_or.at(quoted, np.repeat(np.arange(len(ends)), sizes), needs[numbers])
            plain = np.where(np.repeat(quoted, sizes), doubled + numbers, plain)
            quote[quoted] = tokens.id["quote"]
        return plain, quote

    def lines(self, chunk):
        """The chunk's rows as a token stream, with the tokens."""
        np = self.w.np
        tokens = _Tokens(np, dict(self.around, quote=b'"', delimiter=self.delimiter.encode(),
                                  end=b"\n"))
        n = chunk.n
        items, quote = self.quoted_field(tokens, self.items, np.abs(chunk.values), chunk.ends)
        delimiter = tokens.column("delimiter", n)
        parts = [(quote[:, None], None), (_value_lines(np, chunk, tokens.id, items), chunk.ends),
                 (np.stack([quote, delimiter, tokens.numbers(chunk.supports), delimiter,
                            tokens.numbers(chunk.supports, self.relative), delimiter,
                            tokens.numbers(chunk.ends - chunk.starts)], axis=1), None)]
        if self.w.with_sequences:
            numbers, ends = chunk.sequences, chunk.sequence_ends
            ids, quote = self.quoted_field(tokens, self.sequences, numbers, ends)
            parts += [(np.stack([delimiter, quote], axis=1), None),
                      (_list_lines(np, tokens, ids, ends, "in_set"), ends),
                      (quote[:, None], None)]
        parts.append((tokens.column("end", n)[:, None], None))
        return tokens.gather(_layout(np, n, parts))

    array_body = lines


class _Json(_Encoder):
    """json: {"patterns": [{...}, ...], then the run's facts}; jsonl: one {...} a line. Each
    entry: pattern (a list of itemsets, each a list of items), support, relative_support and
    with sequences the list of the supporting sequences."""
    render = staticmethod(json_item)
    unknown = "null"
    around = {"empty": b"", "first": b"[[", "first_open": b"[[", "next_set": b"], [",
              "next_set_open": b"], [", "in_set": b", ", "in_set_open": b", ", "close": b""}

    def __init__(self, writer, labels, sequence_labels):
        super().__init__(writer, labels, sequence_labels)
        self.lines = writer.format == "jsonl"
        self.before = (b"" if self.lines else b"\n", b"" if self.lines else b",\n")

    def head(self):
        return b"" if self.lines else b'{"patterns": ['

    def tail(self, facts):
        if self.lines:
            return b""
        return (("\n" if self.w.rows else "") + "], " +
                json.dumps(facts, allow_nan=False)[1:] + "\n").encode()

    def row(self, itemsets, support, sequences):
        pattern = "[" + ", ".join("[" + ", ".join(map(self.items.text, s)) + "]"
                                  for s in itemsets) + "]"
        text = (f'{{"pattern": {pattern}, "support": {support}, '
                f'"relative_support": {self.relative(support)}')
        if sequences is not None:
            text += ', "sequences": [' + ", ".join(map(self.sequences.text, sequences)) + "]"
        return self._before() + text + "}" + ("\n" if self.lines else "")

    def _before(self):
        started = getattr(self, "_started", False)
        self._started = True
        return self.before[started].decode()

    def array_body(self, chunk):
        np = self.w.np
        tokens = _Tokens(np, dict(self.around, head=b'{"pattern": ', support=b']], "support": ',
                                  relative=b', "relative_support": ',
                                  sequences=b', "sequences": [', close_list=b"]",
                                  end=b"}\n" if self.lines else b"}",
                                  start=self.before[0], between=self.before[1]))
        n = chunk.n
        before = tokens.column("between", n)
        if not getattr(self, "_started", False):
            before[0] = tokens.id["start"]
        self._started = True
        items = self.item_tokens(tokens, self.items, np.abs(chunk.values))
        parts = [(np.stack([before, tokens.column("head", n)], axis=1), None),
                 (_value_lines(np, chunk, tokens.id, items), chunk.ends),
                 (np.stack([tokens.column("support", n), tokens.numbers(chunk.supports),
                            tokens.column("relative", n),
                            tokens.numbers(chunk.supports, self.relative)], axis=1), None)]
        if self.w.with_sequences:
            parts += [(tokens.column("sequences", n)[:, None], None),
                      (self.sequence_lines(tokens, chunk), chunk.sequence_ends),
                      (tokens.column("close_list", n)[:, None], None)]
        parts.append((tokens.column("end", n)[:, None], None))
        return tokens.gather(_layout(np, n, parts))


class _Spmf(_Encoder):
    """SPMF's pattern lines `1 2 -1 3 -1 #SUP: n` (with sequences ` #SID: 0 4`). Items are the
    labels where every label is a positive int; else the engine's numbers, with a line
    `@ITEM=number=label` for each label, which must then be text of one line."""
    around = {"empty": b"", "first": b"", "first_open": b"", "next_set": b" -1 ",
              "next_set_open": b" -1 ", "in_set": b" ", "in_set_open": b" ", "close": b""}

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

    def head(self):
        if not self.named:
            return b""
        return "".join(f"@ITEM={k}={label}\n" for k, label in
                       enumerate(self.labels[1:], 1)).encode()

    def row(self, itemsets, support, sequences):
        text = " ".join(" ".join(map(self.items.text, s)) + " -1" for s in itemsets)
        text += f" #SUP: {support}"
        if sequences is not None:
            text += " #SID: " + " ".join(map(self.sequences.text, sequences))
        return text + "\n"

    def array_body(self, chunk):
        np = self.w.np
        tokens = _Tokens(np, dict(self.around, sup=b" -1 #SUP: ", sid=b" #SID: ", end=b"\n"))
        n = chunk.n
        items = self.item_tokens(tokens, self.items, np.abs(chunk.values))
        parts = [(_value_lines(np, chunk, tokens.id, items), chunk.ends),
                 (np.stack([tokens.column("sup", n), tokens.numbers(chunk.supports)], axis=1),
                  None)]
        if self.w.with_sequences:
            parts += [(tokens.column("sid", n)[:, None], None),
                      (self.sequence_lines(tokens, chunk), chunk.sequence_ends)]
        parts.append((tokens.column("end", n)[:, None], None))
        return tokens.gather(_layout(np, n, parts))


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
        self.pa = pyarrow
        # The text cells come from the table writer with a line end between cells: a text
        # form never holds one, so no cell is quoted.
        self.cells = _Table(writer, labels, sequence_labels, delimiter="\n")
        fields = [("pattern_text", pyarrow.string()), ("support", pyarrow.int64()),
                  ("relative_support", pyarrow.float64()), ("length", pyarrow.int64())]
        if writer.with_sequences:
            fields.append(("sequences", pyarrow.string()))
        self.schema = pyarrow.schema(fields)
        self.parquet = None
        super().__init__(writer, labels, sequence_labels)

    def array_body(self, chunk):
        np, pa = self.w.np, self.pa
        if self.parquet is None:
            self.parquet = pa.parquet.ParquetWriter(self.w._file, self.schema)
        cells = self.cells.lines(chunk).decode().split("\n")[:-1]
        width = len(self.schema)
        supports = chunk.supports.astype(np.int64)
        columns = [pa.array(cells[0::width], pa.string()), pa.array(supports),
                   pa.array(supports / self.w.n_sequences if self.w.n_sequences
                            else supports * 0.0),
                   pa.array(chunk.ends - chunk.starts)]
        if self.w.with_sequences:
            columns.append(pa.array(cells[4::width], pa.string()))
        self.parquet.write_table(pa.Table.from_arrays(columns, schema=self.schema))
        return b""

    def tail(self, facts):
        schema = self.schema.with_metadata({"zelkor": json.dumps(facts, allow_nan=False)})
        if self.parquet is None:
            self.parquet = self.pa.parquet.ParquetWriter(self.w._file, schema)
        else:
            self.parquet.add_key_value_metadata(schema.metadata)
        self.parquet.close()
        return b""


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
    facts = {}
    if format == "parquet":
        facts = _read_parquet(path, built)
    else:
        with (open(path, encoding="utf-8", newline="") if isinstance(path, (str, os.PathLike))
              else _nullcontext(path)) as f:
            facts = _READERS[format](f, built) or {}
    if facts.get("n_sequences") is None and built.relative is not None:
        support, relative = built.relative
        facts["n_sequences"] = round(support / relative) if relative else None
    sequence_labels = built.sequence_labels()
    arrays = _Arrays(built.values, built.ends, built.supports,
                     *((built.sequences, built.sequence_ends) if built.has_sequences else ()))
    return Result._of(arrays, None, built.labels, sequence_labels, facts)


class _nullcontext:
    def __init__(self, f):
        self.f = f

    def __enter__(self):
        return self.f

    def __exit__(self, *exc):
        return False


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
