"""ZarizODAzazo as a Python caller sees it: report order, empty sequences, the first itemset, a
token read alike by both loader passes, silence while loading."""
import os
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

    def test_report_order(self):
        # For each item of a pattern's list the sequence extension comes before the itemset one;
        # the children of a sequence extension try itemset extensions first.
        cases = [
            ([[-1, 2], [-1, 2]], 2, [[-1, 2]]),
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


if __name__ == "__main__":
    unittest.main()
