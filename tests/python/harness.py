"""How the tests call the engines: the list of engines and a run that also reads supports."""
import contextlib
import os
import sys
import tempfile
import unittest

import _zelkor
import oracle

# Every engine of the module, in registration order, with its traits, from the module's own table.
TRAITS = {engine.name: engine for engine in _zelkor._engines()}
ENGINES = list(TRAITS)

# Engines whose results come in the same report order on the same data.
SAME_ORDER_GROUPS = [[name for name, t in TRAITS.items() if t.report_order == order]
                     for order in dict.fromkeys(t.report_order for t in TRAITS.values())]

# Engines without a filtering pass: preproc changes nothing, so patterns keep the file's item numbers.
PREPROC_IGNORED = {name for name, t in TRAITS.items() if not t.preproc_renumbers}

# Engines that skip empty lists of list input: N, and so a fractional minsup, counts only the
# non-empty ones.
SKIPS_EMPTY_LISTS = {name for name, t in TRAITS.items() if t.skips_empty_lists}

# Engines whose threshold keeps the fraction of an absolute minsup (2.5 asks for a support of 3).
REAL_THETA = {name for name, t in TRAITS.items() if t.real_theta}

# Engines that search for the top_k patterns, and that keep every occurrence (gaps, sequences).
TOP_K_ENGINES = [name for name, t in TRAITS.items() if t.top_k]
OCCURRENCE_ENGINES = [name for name, t in TRAITS.items() if t.occurrences]


def dense_db(n=4000, length=40, items=4, seed=3):
    """Far more patterns at minsup 0.5 than any test waits for: a run to stop or interrupt."""
    rng = oracle.seeded(seed)
    return [[-rng.randint(1, items) for _ in range(length)] for _ in range(n)]


def list_count(name, db):
    """The number of sequences an engine counts in list input."""
    return sum(1 for s in db if s) if name in SKIPS_EMPTY_LISTS else len(db)

SHARED_DATA = os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data")


def engine(name):
    return getattr(_zelkor, name)


def theta_of(name, minsup, n):
    """The absolute threshold engine `name` derives from minsup over n sequences."""
    return oracle.theta_of(minsup, n, real=name in REAL_THETA)


def parse_report(text):
    """Reads report text back into [(pattern tuple, support)] in order."""
    out = []
    lines = text.split("\n")
    for values, freq in zip(lines[0::2], lines[1::2]):
        assert values.endswith(" "), repr(values)
        assert freq.startswith("************** Freq: "), repr(freq)
        out.append((tuple(int(v) for v in values.split()), int(freq[len("************** Freq: "):])))
    return out


@contextlib.contextmanager
def captured_fd(fd):
    """Captures what native code writes to a file descriptor (1 or 2)."""
    sys.stdout.flush()
    sys.stderr.flush()
    saved = os.dup(fd)
    with tempfile.TemporaryFile(mode="w+b") as tmp:
        os.dup2(tmp.fileno(), fd)
        box = {}
        try:
            yield box
        finally:
            os.dup2(saved, fd)
            os.close(saved)
            tmp.seek(0)
            box["text"] = tmp.read().decode("utf-8", "replace")


def mine(name, data, minsup, **kwargs):
    """Runs an engine quietly; returns (result dict, [(pattern, support)] from the report file)."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "out.txt")
        with captured_fd(1):
            result = engine(name)(data, minsup, out_file=out, **kwargs)
        text = ""
        if os.path.exists(out):
            with open(out) as f:
                text = f.read()
    return result, parse_report(text)


class ScratchFiles(unittest.TestCase):
    """A test case with a scratch folder for database files."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def write(self, text, name="db.txt"):
        path = os.path.join(self.dir.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path
