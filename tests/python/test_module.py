"""What every engine shares as a Python user sees it: signature, defaults, errors, output file,
time budget, Ctrl-C, and calls from several threads."""
import ctypes
import gc
import itertools
import os
import pathlib
import subprocess
import tempfile
import threading
import time
import unittest

import _zelkor
import oracle
from harness import ENGINES, captured_fd, dense_db, engine, mine

ALL_ENGINES = ["PrefixProjection", "RAZivuv", "ZIZodiz", "LargePrefixProjection",
               "ZarizODAzazo", "VozevIVIvira"]
SIGNATURE = ("(data: object, minsup: float = 0.01, time_limit: int = 36000, preproc: bool = False, "
             "use_dic: bool = False, verbose: bool = False, out_file: str = '') -> dict")
SMALL = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]


DENSE_MINSUP = 0.8


class RegistrationTest(unittest.TestCase):
    def test_docstring_and_order(self):
        self.assertEqual(_zelkor.__doc__, "Unified SPM library: PrefixProjection, RAZivuv, ZIZodiz")
        registered = [n for n in _zelkor.__dict__ if not n.startswith("_")]
        self.assertEqual(registered, [n for n in ALL_ENGINES if n in registered])
        self.assertEqual(set(registered), set(ENGINES))

    def test_signature_text(self):
        for name in ENGINES:
            with self.subTest(engine=name):
                self.assertEqual(engine(name).__doc__.strip(), name + SIGNATURE)


class ArgumentTest(unittest.TestCase):
    def test_defaults_print_and_write_nothing(self):
        for name in ENGINES:
            with self.subTest(engine=name), tempfile.TemporaryDirectory() as d:
                cwd = os.getcwd()
                os.chdir(d)
                try:
                    with captured_fd(1) as out:
                        result = engine(name)(SMALL)
                finally:
                    os.chdir(cwd)
                self.assertEqual(os.listdir(d), [])
                self.assertNotIn("Freq", out["text"])
                self.assertIn([-1, 2, -3], result["patterns"])
                self.assertIsInstance(result["time"], float)

    def test_rejected_arguments(self):
        cases = [
            ({"minsup": 0}, ValueError, "minsup"),
            ({"minsup": -1}, ValueError, "minsup"),
            ({"minsup": float("nan")}, ValueError, "minsup"),
            ({"minsup": float("inf")}, ValueError, "minsup"),
            ({"minsup": True}, TypeError, "minsup must be a number"),
            ({"minsup": "2"}, TypeError, "minsup must be a number"),
            ({"minsup": None}, TypeError, "minsup must be a number"),
            ({"time_limit": -1}, ValueError, "time_limit must be from 0 to 4294967295"),
            ({"time_limit": 2 ** 32}, ValueError, "time_limit must be from 0 to 4294967295"),
            ({"time_limit": 2.5}, TypeError, "time_limit must be a whole number"),
            ({"time_limit": "5"}, TypeError, "time_limit must be a whole number"),
            ({"verbose": "no"}, TypeError, "verbose must be True or False, not str"),
            ({"preproc": []}, TypeError, "preproc must be True or False"),
            ({"out_file": 3}, TypeError, "out_file must be a path"),
            ({"out_file": "db.txt\0.out"}, ValueError, "out_file: embedded null byte"),
            ({"tme_limit": 5}, TypeError, "tme_limit=5"),
        ]
        for name in ENGINES:
            for kwargs, error, text in cases:
                with self.subTest(engine=name, **kwargs):
                    with self.assertRaisesRegex(error, text):
                        engine(name)(SMALL, **kwargs)

    def test_bad_lists(self):
        cases = [
            (None, RuntimeError, "data is NoneType"),
            ({1: [1]}, RuntimeError, "data is dict"),
            ([1, 2], RuntimeError, r"data\[0\] is int"),
            ([[1, [2]]], RuntimeError, r"data\[0\]\[1\] is list"),
            ([[-1, 1.5]], RuntimeError, r"data\[0\]\[1\] is float"),
            ([[-1], [True]], RuntimeError, r"data\[1\]\[0\] is bool"),
            ([[-1, 2 ** 31]], RuntimeError, r"data\[0\]\[1\] does not fit in 32 bits"),
            ([["1"]], RuntimeError, r"data\[0\]\[0\] is str"),
            ([[-1, 2], [-1, 0]], ValueError, r"item 0 has no item number at data\[1\]\[1\]"),
        ]
        for name in ENGINES:
            for data, error, text in cases:
                with self.subTest(engine=name, data=data):
                    with self.assertRaisesRegex(error, text):
                        engine(name)(data, 1)

    def test_tuples_and_str_subclass(self):
        class Path(str):
            pass

        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db.txt")
            oracle.write_db(path, SMALL)
            for name in ENGINES:
                with self.subTest(engine=name):
                    expected = mine(name, SMALL, 2)[0]["patterns"]
                    self.assertEqual(mine(name, tuple(tuple(s) for s in SMALL), 2)[0]["patterns"],
                                     expected)
                    self.assertEqual(mine(name, Path(path), 2)[0]["patterns"], expected)

    def test_paths_of_every_form(self):
        # Any name the file system accepts (here one that is not valid UTF-8), as str, bytes or
        # os.PathLike, for the data and the output file; the data file itself as output is refused.
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db_\udcff.txt")
            oracle.write_db(path, SMALL)
            for name in ENGINES:
                for form in (str, os.fsencode, pathlib.Path):
                    with self.subTest(engine=name, form=form.__name__):
                        out = form(os.path.join(d, "out_\udcff.txt"))
                        result, reports = mine(name, form(path), 2)
                        self.assertEqual(len(result["patterns"]), 4)
                        with captured_fd(1):
                            engine(name)(form(path), 2, out_file=out)
                        with open(out) as f:
                            self.assertEqual(f.read().count("Freq"), 4)
                        os.remove(out)
                        with self.assertRaisesRegex(ValueError, "out_file is the input file"):
                            engine(name)(path, 2, out_file=form(path))
                with self.assertRaisesRegex(ValueError, "embedded null byte"):
                    engine(name)(path + "\0junk", 2)
            with open(path) as f:
                self.assertEqual(f.read(), "-1 2 -3\n-1 2 -3\n-2 -3\n")


class CollectorStateTest(unittest.TestCase):
    def test_garbage_collector_state_is_left_as_found(self):
        # The result is built with the collector paused; the caller's setting must survive.
        was_enabled = gc.isenabled()
        try:
            for enabled in (True, False):
                (gc.enable if enabled else gc.disable)()
                for name in ENGINES:
                    with self.subTest(engine=name, enabled=enabled):
                        self.assertTrue(engine(name)(SMALL, 2)["patterns"])
                        self.assertEqual(gc.isenabled(), enabled)
        finally:
            (gc.enable if was_enabled else gc.disable)()

    def test_arena_allocator_is_left_as_found(self):
        # Python's arena allocator is swapped for the conversion of the result and must be back.
        class Allocator(ctypes.Structure):
            _fields_ = [("ctx", ctypes.c_void_p), ("alloc", ctypes.c_void_p),
                        ("free", ctypes.c_void_p)]

        def current():
            a = Allocator()
            ctypes.pythonapi.PyObject_GetArenaAllocator(ctypes.byref(a))
            return (a.ctx, a.alloc, a.free)

        before = current()
        for name in ENGINES:
            with self.subTest(engine=name):
                self.assertTrue(engine(name)(SMALL, 2)["patterns"])
                self.assertEqual(current(), before)

    def test_large_result_survives_the_memory_handed_back_during_conversion(self):
        # Two copies of 17 distinct items: every ordered subset of two or more is a pattern, some
        # 131,000 of them, so the flat list is given back in several steps while lists are made.
        items = list(range(1, 18))
        expected = sorted([-v for v in c] for k in range(2, len(items) + 1)
                          for c in itertools.combinations(items, k))
        for name in ENGINES:
            with self.subTest(engine=name):
                patterns = engine(name)([[-v for v in items]] * 2, 2)["patterns"]
                self.assertEqual(sorted(patterns), expected)
                self.assertEqual(sorted(engine(name)(SMALL, 2)["patterns"]),
                                 [[-2, -3], [-1, -3], [-1, 2], [-1, 2, -3]])


class FileErrorTest(unittest.TestCase):
    def test_missing_file_and_folder(self):
        messages = {"RAZivuv": "RAZivuv: failed to load file: "}
        with tempfile.TemporaryDirectory() as d:
            for name in ENGINES:
                for path in (os.path.join(d, "missing.txt"), d):
                    with self.subTest(engine=name, path=path), captured_fd(1):
                        with self.assertRaises(RuntimeError) as caught:
                            engine(name)(path, 1)
                        prefix = messages.get(name, "Failed to load file: ")
                        self.assertEqual(str(caught.exception), prefix + path)

    def test_bad_tokens_name_file_line_and_token(self):
        cases = [
            ("-1 2\n-1 abc\n", ValueError, "stoi: invalid token 'abc' at line 2 of {}"),
            ("-1 2\n\n-1 2147483648\n", IndexError,
             "stoi: token '2147483648' out of range at line 3 of {}"),
            ("-1 0\n", ValueError, "item 0 has no item number at line 1 of {}"),
        ]
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "db.txt")
            for text, error, message in cases:
                with open(path, "w") as f:
                    f.write(text)
                for name in ENGINES:
                    for preproc in (False, True):
                        with self.subTest(engine=name, text=text, preproc=preproc):
                            with captured_fd(1), self.assertRaises(error) as caught:
                                engine(name)(path, 1, preproc=preproc)
                            self.assertEqual(str(caught.exception), message.format(path))


class OutputFileTest(unittest.TestCase):
    def test_appends_across_calls(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.txt")
            for name in ENGINES:
                with self.subTest(engine=name):
                    with captured_fd(1):
                        first = engine(name)(SMALL, 2, out_file=out)
                        engine(name)(SMALL, 2, out_file=out)
                    with open(out) as f:
                        text = f.read()
                    os.remove(out)
                    self.assertEqual(text.count("************** Freq: "), 2 * len(first["patterns"]))

    def test_no_file_without_patterns(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.txt")
            for name in ENGINES:
                with self.subTest(engine=name), captured_fd(1):
                    engine(name)([[-1], [-2]], 1, out_file=out)
                    self.assertFalse(os.path.exists(out))

    def test_unopenable_output_file(self):
        with tempfile.TemporaryDirectory() as d:
            for out in (os.path.join(d, "missing", "out.txt"), d):
                for name in ENGINES:
                    with self.subTest(engine=name, out=out), captured_fd(1):
                        with self.assertRaises(OSError) as caught:
                            engine(name)(SMALL, 1, out_file=out)
                        self.assertEqual(caught.exception.filename, out)


class BudgetAndInterruptTest(unittest.TestCase):
    def test_time_budget_returns_a_prefix(self):
        db = dense_db(n=10000, length=50)
        for name in ENGINES:
            with self.subTest(engine=name), captured_fd(1):
                started = time.monotonic()
                short = engine(name)(db, DENSE_MINSUP, time_limit=1)["patterns"]
                # Processor seconds: a busy machine stretches them by the wall.
                self.assertLess(time.monotonic() - started, 30)
                longer = engine(name)(db, DENSE_MINSUP, time_limit=2)["patterns"]
                self.assertGreater(len(short), 0)
                # Both are prefixes of one order; which is longer depends on how much processor
                # time a busy machine gave each second.
                shorter, longer = sorted((short, longer), key=len)
                self.assertEqual(longer[:len(shorter)], shorter)

    def test_zero_budget(self):
        for name in ENGINES:
            with self.subTest(engine=name), captured_fd(1):
                db = dense_db(n=10000, length=50)
                # Processor seconds: a busy machine stretches the wall, not the work.
                started = time.process_time()
                engine(name)(db, DENSE_MINSUP, time_limit=0)
                self.assertLess(time.process_time() - started, 5)

    def test_ctrl_c_stops_and_next_call_is_clean(self):
        db = dense_db(n=10000, length=50)
        for name in ENGINES:
            with self.subTest(engine=name):
                # The engine holds the interpreter lock, so the signal comes from another process,
                # as it does from a terminal.
                # It says when it sent the signal: what counts is the time from there to the
                # raise, which a busy machine's slow start does not stretch.
                killer = subprocess.Popen(["sh", "-c", f"sleep 0.5; kill -INT {os.getpid()}; "
                                           "date +%s.%N"], stdout=subprocess.PIPE)
                try:
                    with captured_fd(1), self.assertRaises(KeyboardInterrupt):
                        engine(name)(db, DENSE_MINSUP)
                    raised = time.time()
                finally:
                    sent = float(killer.communicate()[0])
                self.assertLess(raised - sent, 3)
                expected = oracle.mine(SMALL, 2)
                result = mine(name, SMALL, 2)[1]
                self.assertEqual(dict(result), expected)

    def test_threads_each_get_their_own_result(self):
        dbs = [oracle.random_db(oracle.seeded(100 + k), n_seqs=10) for k in range(4)]
        for name in ENGINES:
            with self.subTest(engine=name):
                expected = [engine(name)(db, 1)["patterns"] for db in dbs]
                results = [None] * len(dbs)

                def work(k):
                    for _ in range(20):
                        results[k] = engine(name)(dbs[k], 1)["patterns"]
                        if results[k] != expected[k]:
                            return

                threads = [threading.Thread(target=work, args=(k,)) for k in range(len(dbs))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(results, expected)


if __name__ == "__main__":
    unittest.main()
