"""PrefixProjection as a caller sees it: load messages, verbose text, report order, thresholds."""
import os
import tempfile
import unittest

import _zelkor
from harness import captured_fd, mine


def run_file(text, minsup, **kwargs):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "db.txt")
        with open(path, "w") as f:
            f.write(text)
        with captured_fd(1) as out:
            result = _zelkor.PrefixProjection(path, minsup, **kwargs)
    return result, out["text"], path


class PrefixProjectionTest(unittest.TestCase):
    def test_load_summary(self):
        result, out, _ = run_file("1 2\n\n3\n", 1.0)
        self.assertRegex(out, r"^\nMDD Database built in [0-9.e-]+ seconds\n\n"
                              r"Found 3 sequence, with max line len 2, and 3 items, and 3 enteries\n$")
        self.assertEqual(list(result), ["patterns", "time"])
        self.assertEqual(result["patterns"], [[-1, 2]])

    def test_preprocessing_messages_and_renumbering(self):
        result, out, _ = run_file("-1 2 -3\n-1 -3\n", 2)
        _, out_pre, _ = run_file("-1 2 -3\n-1 -3\n", 2, preproc=True)
        self.assertRegex(out_pre, r"^Original number of items: 3 Reduced to: 2\n"
                                  r"\nPreprocess done in [0-9.e-]+ seconds\n\n"
                                  r"\nMDD Database built in [0-9.e-]+ seconds\n\n"
                                  r"Found 2 sequence, with max line len 2, and 2 items, and 4 enteries\n$")
        self.assertEqual(result["patterns"], [[-1, -3]])
        self.assertEqual(run_file("-1 2 -3\n-1 -3\n", 2, preproc=True)[0]["patterns"], [[-1, -2]])

    def test_verbose_prints_each_report(self):
        with captured_fd(1) as out:
            _zelkor.PrefixProjection([[-1, 2, -3], [-1, 2, -3]], 2, verbose=True)
        self.assertEqual(out["text"], "".join(
            f"{' '.join(map(str, p))} \n************** Freq: 2\n"
            for p in ([-2, -3], [-1, 2], [-1, -3], [-1, 2, -3])))

    def test_report_order_and_itemset_semantics(self):
        cases = [
            ([[-1, 2, -3], [-1, 2, -3]], 2, [[-2, -3], [-1, 2], [-1, -3], [-1, 2, -3]]),
            ([[-1, -1]], 1, [[-1, -1]]),
            ([[-1, -2], [-1, -2]], 1.0, [[-1, -2]]),
            ([[-1, 3, 2]], 1, [[-3, 2], [-1, 2], [-1, 3], [-1, 3, 2]]),
            ([[1, 2, 3]], 1, [[-2, 3], [-1, 2], [-1, 3], [-1, 2, 3]]),
            ([], 0.01, []),
            ([[], [-1]], 1, []),
        ]
        for data, minsup, expected in cases:
            with self.subTest(data=data):
                self.assertEqual(mine("PrefixProjection", data, minsup)[0]["patterns"], expected)

    def test_duplicate_item_in_an_itemset_counts_a_sequence_once(self):
        _, reports = mine("PrefixProjection", [[-1, 2, 2]], 1)
        self.assertEqual(dict(reports)[(-1, 2)], 1)

    def test_thresholds(self):
        three = [[-1, -2]] * 2 + [[-1]]
        for minsup, patterns in ((0.5, [[-1, -2]]), (2.9, [[-1, -2]]), (0.9, []), (3, [])):
            with self.subTest(minsup=minsup):
                self.assertEqual(mine("PrefixProjection", three, minsup)[0]["patterns"], patterns)


if __name__ == "__main__":
    unittest.main()
