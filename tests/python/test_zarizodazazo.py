"""ZarizODAzazo as a Python caller sees it: report order and silence while loading."""
import os
import tempfile
import unittest

from harness import captured_fd, engine, parse_report

run = engine("ZarizODAzazo")


def write(d, name, text):
    path = os.path.join(d, name)
    with open(path, "w") as f:
        f.write(text)
    return path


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
