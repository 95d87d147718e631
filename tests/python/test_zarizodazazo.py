"""ZarizODAzazo as a Python caller sees it: result shape, report order, empty sequences, the first
itemset, errors of both loader passes, silence while loading."""
import math
import os
import signal
import tempfile
import unittest

import oracle
from harness import captured_fd, engine, parse_report

run = engine("ZarizODAzazo")


def write(d, name, text):
    path = os.path.join(d, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def flip_first(db):
    """The same database with every first value written positive."""
    return [[abs(s[0])] + s[1:] if s else [] for s in db]


class ZarizODAzazoTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def file(self, text, name="db.txt"):
        return write(self.dir.name, name, text)

    def test_result_holds_patterns_and_mining_time(self):
        result = run([[-1, 2], [-1, 2]], 2)
        self.assertEqual(list(result), ["patterns", "time"])
        self.assertEqual(result["patterns"], [[-1, 2]])
        self.assertIsInstance(result["time"], float)

    def test_report_order(self):
        # For each item of a pattern's list the sequence extension comes before the itemset one;
        # the children of a sequence extension try itemset extensions first.
        cases = [
            ([[-1, 2, -3], [-1, -3], [-1, 2]], 2, [[-1, 2], [-1, -3]]),
            ([[-1, 3, -2], [-1, 3, -2]], 2, [[-3, -2], [-1, -2], [-1, 3], [-1, 3, -2]]),
            ([[-1, -2, 3], [-2, 3], [-1, -2, -3]], 2, [[-2, 3], [-1, -2], [-1, -3]]),
            ([[-1, -2, -2]], 1, [[-2, -2], [-1, -2], [-1, -2, -2]]),
            ([[-1, 2, 3], [-1, 3], [-1, 2, 3]], 2, [[-2, 3], [-1, 2], [-1, 3], [-1, 2, 3]]),
        ]
        for db, minsup, expected in cases:
            with self.subTest(db=db):
                self.assertEqual(run(db, minsup)["patterns"], expected)

    def test_empty_sequences_count_in_n(self):
        cases = [
            ([[-1, 2], [], [-1, -2]], []),  # N = 3, theta = 2: both patterns have support 1
            ([[-1, 2], [], [-1, 2]], [[-1, 2]]),
            ([[], [], [-1, 2], [-1, 2]], [[-1, 2]]),  # theta = 2 of 4
            ([[], [], [], [-1, 2], [-1, 2]], []),  # theta = 3 of 5
        ]
        for db, expected in cases:
            text = "".join(" ".join(map(str, s)) + "\n" for s in db)
            path = self.file(text)
            for preproc in (False, True):
                with self.subTest(db=db, preproc=preproc):
                    self.assertEqual(run(db, 0.5)["patterns"], expected)
                    self.assertEqual(run(path, 0.5, preproc=preproc)["patterns"], expected)

    def test_positive_first_value_opens_the_first_itemset(self):
        self.assertEqual(sorted(map(tuple, run([[1, -1, 5]], 1)["patterns"])),
                         sorted(oracle.mine([[1, -1, 5]], 1)))
        for seed in range(40):
            rng = oracle.seeded(seed)
            db = oracle.random_db(rng, n_seqs=rng.randint(1, 10))
            flipped = flip_first(db)
            path = self.file("".join(" ".join(map(str, s)) + "\n" for s in flipped))
            with self.subTest(seed=seed):
                expected = run(db, 1)["patterns"]
                self.assertEqual(run(flipped, 1)["patterns"], expected)
                self.assertEqual(run(path, 1)["patterns"], expected)
                self.assertEqual(set(map(tuple, expected)), set(oracle.mine(flipped, 1)))

    def test_both_passes_read_a_token_alike(self):
        # "2x" reads as 2 and the line goes on: item 3 is in both lines, so preprocessing keeps it.
        path = self.file("-1 2x -3\n-1 -3\n")
        self.assertEqual(run(path, 2, preproc=True)["patterns"], [[-1, -2]])
        self.assertEqual(run(path, 2)["patterns"], [[-1, -3]])

    def test_loading_errors_name_the_place(self):
        cases = [
            ("-1 2\n1 x 2\n", ValueError, "stoi: invalid token 'x' at line 2 of {}"),
            ("-1 2\n\n-1 abc\n", ValueError, "stoi: invalid token 'abc' at line 3 of {}"),
            ("-1 99999999999\n", IndexError, "stoi: token '99999999999' out of range at line 1 of {}"),
            ("-1 2\n-1 0 2\n", ValueError, "item 0 has no item number at line 2 of {}"),
        ]
        for i, (text, error, message) in enumerate(cases):
            path = self.file(text, f"bad{i}.txt")
            for preproc in (False, True):
                with self.subTest(text=text, preproc=preproc):
                    with self.assertRaises(error) as caught:
                        run(path, 1, preproc=preproc)
                    self.assertEqual(caught.exception.args[0], message.format(path))

    def test_verbose_prints_only_the_reports(self):
        path = self.file("-1 2 -3\n-1 -3\n-1 2\n")
        for preproc in (False, True):
            with self.subTest(preproc=preproc):
                with captured_fd(1) as out:
                    quiet = run(path, 2, preproc=preproc)
                self.assertEqual(out["text"], "")
                with captured_fd(1) as out:
                    loud = run(path, 2, preproc=preproc, verbose=True)
                self.assertEqual(loud["patterns"], quiet["patterns"])
                self.assertEqual([list(p) for p, _ in parse_report(out["text"])], loud["patterns"])

    def test_zero_time_limit_loads_but_reports_nothing(self):
        path = self.file("-1 2\n-1 2\n")
        self.assertEqual(run(path, 1, time_limit=0)["patterns"], [])
        self.assertEqual(run([[-1, 2]], 1, time_limit=0)["patterns"], [])

    def test_calls_do_not_leak_into_each_other(self):
        db = [[-1, 2, 3], [-1, 3], [-1, 2, 3]]
        first = run(db, 2, use_dic=True)["patterns"]
        run(self.file("-4 5 -6\n" * 3), 1, preproc=True)
        run([[-9, 8]], 1, time_limit=0)
        self.assertEqual(run(db, 2)["patterns"], first)

    def test_bad_minsup_is_refused_before_loading(self):
        missing = os.path.join(self.dir.name, "missing.txt")
        for minsup in (0, -1, -0.5, math.nan, math.inf):
            with self.subTest(minsup=minsup):
                with self.assertRaises(ValueError):
                    run(missing, minsup)

    def test_output_file_that_cannot_be_opened_fails_before_loading(self):
        missing = os.path.join(self.dir.name, "missing.txt")
        for out in (self.dir.name, os.path.join(self.dir.name, "no", "dir.txt")):
            with self.subTest(out=out):
                with self.assertRaises(OSError):
                    run(missing, 1, out_file=out)
        unused = os.path.join(self.dir.name, "unused.txt")
        self.assertEqual(run([[-1], [-2]], 1, out_file=unused)["patterns"], [])
        self.assertFalse(os.path.exists(unused), "a created file without patterns stays behind")

    def test_ctrl_c_stops_the_mining(self):
        dense = [[-i for i in range(1, 40)]] * 3  # 2^39 patterns: only an interrupt ends it

        def interrupt(signum, frame):
            raise KeyboardInterrupt

        previous = signal.signal(signal.SIGALRM, interrupt)
        try:
            signal.setitimer(signal.ITIMER_REAL, 0.2)
            with self.assertRaises(KeyboardInterrupt):
                run(dense, 1)
        finally:
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)


if __name__ == "__main__":
    unittest.main()
