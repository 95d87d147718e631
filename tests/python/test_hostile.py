"""Hostile input, the same table for every engine: each case ends with its documented result or
a clear exception, never a crash, a hang or a partial result passed off as complete, and the
next call of the same engine is not affected."""
import os
import resource
import subprocess
import tempfile
import time
import unittest

import oracle
from harness import ENGINES, PREPROC_IGNORED, captured_fd, engine, mine

GOOD_DB = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
GOOD_EXPECTED = oracle.mine(GOOD_DB, 2)

# name, file bytes (None: pass `data` from kwargs), call kwargs, expected: list of patterns or
# (exception type, text the message must contain)
FILE_CASES = [
    ("empty file", b"", {}, []),
    ("blank lines", b"\n\n\n", {}, []),
    ("one line of 1,000,000 items",
     (" ".join(str(-(i % 1000 + 1)) for i in range(1000000)) + "\n").encode(), {"minsup": 2}, []),
    ("binary garbage", bytes(range(256)) * 4, {}, (ValueError, "stoi: invalid token")),
    ("token beyond 32 bits", b"-1 2\n-1 4294967297\n", {}, (IndexError, "out of range at line 2")),
    ("most negative token", b"-1 -2147483648\n", {},
     (IndexError, "item 2147483648 is beyond the 32-bit item numbers at line 1")),
    ("value 0", b"-1 2\n-1 0 2\n", {}, (ValueError, "item 0 has no item number at line 2")),
    ("minsup above the sequences", b"-1 2\n-1 2\n", {"minsup": 3}, []),
]
SAME_AS_GOOD = [
    ("windows line ends", b"-1 2 -3\r\n-1 2 -3\r\n-2 -3\r\n"),
    ("NUL after a number", b"-1 2\x00 -3\n-1 2 -3\n-2 -3\n"),
    ("no final newline", b"-1 2 -3\n-1 2 -3\n-2 -3"),
    ("tabs and form feeds", b"-1\t2\f-3\n-1 2 -3\n\v-2 -3\n"),
]
LIST_CASES = [
    (None, RuntimeError, "data is NoneType"),
    ({"a": 1}, RuntimeError, "data is dict"),
    ([[-1, [2, [3]]]], RuntimeError, r"data[0][1] is list"),
    ([[-1.0, 2.0]], RuntimeError, r"data[0][0] is float"),
    ([[True, False]], RuntimeError, r"data[0][0] is bool"),
    ([[-1, 2 ** 40]], RuntimeError, r"data[0][1] does not fit in 32 bits"),
    ([[-1, 0]], ValueError, r"item 0 has no item number at data[0][1]"),
    ([[-1, -2 ** 31]], IndexError, r"item 2147483648 is beyond the 32-bit item numbers at data[0][1]"),
]
MINSUPS = [0, -1, float("nan"), float("inf"), float("-inf")]


class HostileInputTest(unittest.TestCase):
    def assert_clean_next_call(self, name):
        self.assertEqual(dict(mine(name, GOOD_DB, 2)[1]), GOOD_EXPECTED)

    def run_case(self, name, data, kwargs, expected):
        kwargs = dict(kwargs)
        minsup = kwargs.pop("minsup", 1)
        if isinstance(expected, tuple):
            error, text = expected
            with captured_fd(1), self.assertRaises(error) as caught:
                engine(name)(data, minsup, **kwargs)
            self.assertIn(text, str(caught.exception))
        else:
            self.assertEqual(mine(name, data, minsup, **kwargs)[0]["patterns"], expected)
        self.assert_clean_next_call(name)

    def test_files(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db.txt")
            for label, content, kwargs, expected in FILE_CASES:
                with open(path, "wb") as f:
                    f.write(content)
                for name in ENGINES:
                    for preproc in (False, True):
                        with self.subTest(engine=name, case=label, preproc=preproc):
                            self.run_case(name, path, dict(kwargs, preproc=preproc), expected)

    def test_files_read_like_the_plain_text(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db.txt")
            for label, content in SAME_AS_GOOD:
                with open(path, "wb") as f:
                    f.write(content)
                for name in ENGINES:
                    with self.subTest(engine=name, case=label):
                        self.assertEqual(dict(mine(name, path, 2)[1]), GOOD_EXPECTED)

    def test_missing_file_and_folder(self):
        with tempfile.TemporaryDirectory() as d:
            for path in (os.path.join(d, "missing.txt"), d):
                for name in ENGINES:
                    with self.subTest(engine=name, path=path):
                        self.run_case(name, path, {}, (RuntimeError, "ailed to load file: " + path))

    def test_lists(self):
        for data, error, text in LIST_CASES:
            for name in ENGINES:
                with self.subTest(engine=name, data=data):
                    self.run_case(name, data, {}, (error, text))

    def test_minsup(self):
        for minsup in MINSUPS:
            for name in ENGINES:
                with self.subTest(engine=name, minsup=minsup):
                    self.run_case(name, GOOD_DB, {"minsup": minsup}, (ValueError, "minsup"))

    def test_time_limits(self):
        for limit in (0, 1):
            for name in ENGINES:
                with self.subTest(engine=name, time_limit=limit):
                    started = time.monotonic()
                    with captured_fd(1):
                        result = engine(name)(GOOD_DB, 2, time_limit=limit)
                    self.assertLess(time.monotonic() - started, 5)
                    self.assertIn("patterns", result)
                    self.assert_clean_next_call(name)

    def test_output_files_that_take_no_data(self):
        with tempfile.TemporaryDirectory() as d:
            plain_file = os.path.join(d, "file.txt")
            open(plain_file, "w").close()
            targets = [os.path.join(d, "missing", "out.txt"), os.path.join(plain_file, "out.txt"), d]
            if os.path.exists("/dev/full"):
                targets.append("/dev/full")  # opens, but every write fails: disk full
            for out in targets:
                for name in ENGINES:
                    with self.subTest(engine=name, out_file=out):
                        self.run_case(name, GOOD_DB, {"out_file": out, "minsup": 2}, (OSError, ""))

    def test_repeated_item_in_an_itemset_counts_a_sequence_once(self):
        db = [[-1, 2, 2, -3], [-1, 2, -3, 3], [-2, 2, -1, 1]]
        for minsup in (1, 2):
            expected = oracle.mine(db, minsup)
            for name in ENGINES:
                with self.subTest(engine=name, minsup=minsup):
                    self.assertEqual(dict(mine(name, db, minsup)[1]), expected)

    def test_item_number_too_large_for_the_tables(self):
        # Every engine, every input path: refused at once, before the tables grow, and the next
        # call works.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db.txt")
            with open(path, "w") as f:
                f.write("-1 -2000000000\n-1 -2000000000\n")
            for data in (path, [[-1, -2000000000], [-1, -2000000000]]):
                for name in ENGINES:
                    for preproc in (False, True):
                        if preproc and (name in PREPROC_IGNORED or not isinstance(data, str)):
                            continue
                        with self.subTest(engine=name, data=type(data).__name__, preproc=preproc):
                            before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
                            started = time.monotonic()
                            with self.assertRaisesRegex(MemoryError, "item number 2000000000"), \
                                    captured_fd(1):
                                engine(name)(data, 2, preproc=preproc)
                            self.assertLess(time.monotonic() - started, 5)
                            grown_mb = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
                            self.assertLess(grown_mb, 256)
                            self.assert_clean_next_call(name)


class InterruptDuringLoadTest(unittest.TestCase):
    def test_ctrl_c_while_loading(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "big.txt")
            with open(path, "wb") as f:
                for _ in range(40):
                    f.write(b"-1 2 -3 4 -5 6 -7 8 -9 10\n" * 250000)
            for name in ENGINES:
                with self.subTest(engine=name):
                    # The engine holds the interpreter lock: the signal comes from another process.
                    killer = subprocess.Popen(["sh", "-c", f"sleep 0.3; kill -INT {os.getpid()}"])
                    started = time.monotonic()
                    try:
                        with captured_fd(1), self.assertRaises(KeyboardInterrupt):
                            engine(name)(path, 0.99, verbose=False)
                    finally:
                        killer.wait()
                    self.assertLess(time.monotonic() - started, 3)
                    self.assertEqual(dict(mine(name, GOOD_DB, 2)[1]), GOOD_EXPECTED)


def rss_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2 ** 20


class LeakTest(unittest.TestCase):
    # AddressSanitizer holds freed blocks back on purpose (to catch use after free), so resident
    # memory grows there whatever the engines do.
    @unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                     "freed memory is quarantined under AddressSanitizer")
    def test_resident_memory_stays_flat_over_a_thousand_calls(self):
        db = oracle.random_db(oracle.seeded(7), n_seqs=30, n_items=8)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db.txt")
            oracle.write_db(path, db)
            for name in ENGINES:
                with self.subTest(engine=name), captured_fd(1):
                    for _ in range(100):
                        engine(name)(db, 2)
                        engine(name)(path, 2)
                    settled = rss_mb()
                    for _ in range(1000):
                        engine(name)(db, 2)
                        engine(name)(path, 2)
                    self.assertLess(rss_mb() - settled, 8)

    @unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                     "freed memory is quarantined under AddressSanitizer")
    def test_a_large_call_gives_its_memory_back(self):
        # 300,000 sequences: every engine's database takes tens of MB while the call runs.
        rng = oracle.seeded(11)
        lines = []
        for _ in range(300000):
            n = rng.randint(4, 12)
            lines.append(" ".join(str(-rng.randint(1, 3000)) for _ in range(n)))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "large.txt")
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            del lines
            for name in ENGINES:
                with self.subTest(engine=name), captured_fd(1):
                    engine(name)(GOOD_DB, 2)
                    before = rss_mb()
                    result = engine(name)(path, 0.99)
                    self.assertEqual(result["patterns"], [])
                    del result
                    self.assertLess(rss_mb() - before, 8)
                    self.assertEqual(dict(mine(name, GOOD_DB, 2)[1]), GOOD_EXPECTED)


if __name__ == "__main__":
    unittest.main()
