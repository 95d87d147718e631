"""RAZivuv as a caller sees it: report order, the six result keys, load lines and the token
dictionary."""
import os
import tempfile
import unittest

import _zelkor
from harness import captured_fd, mine, ScratchFiles

KEYS = ["patterns", "num_patterns", "time", "N", "L", "theta"]


def quiet(data, minsup=0.01, **kwargs):
    """Runs RAZivuv; returns (result, standard output, standard error)."""
    with captured_fd(2) as err, captured_fd(1) as out:
        result = _zelkor.RAZivuv(data, minsup, **kwargs)
    return result, out["text"], err["text"]


class ReportOrderTest(unittest.TestCase):
    CASES = [
        ([[-1, 2, -3], [-1, -3], [-1, 2]], 2, [((-1, 2), 2), ((-1, -3), 2)]),
        ([[-1, 2, 3], [-1, 3], [-1, 2, 3]], 2,
         [((-2, 3), 2), ((-1, 2), 2), ((-1, 3), 3), ((-1, 2, 3), 2)]),
        ([[-1, -2, 3], [-2, 3], [-1, -2, -3]], 2, [((-2, 3), 2), ((-1, -2), 2), ((-1, -3), 2)]),
        ([[-1, 3, -2], [-1, 3, -2]], 2,
         [((-3, -2), 2), ((-1, 3), 2), ((-1, -2), 2), ((-1, 3, -2), 2)]),
        ([[-1, -2, -2]], 1, [((-2, -2), 1), ((-1, -2), 1), ((-1, -2, -2), 1)]),
        # A positive first value still opens the first itemset: the same as [[-1, -1, 5]].
        ([[1, -1, 5]], 1, [((-1, 5), 1), ((-1, -1), 1), ((-1, -5), 1), ((-1, -1, 5), 1)]),
        ([[-1, -1, 5]], 1, [((-1, 5), 1), ((-1, -1), 1), ((-1, -5), 1), ((-1, -1, 5), 1)]),
        ([[-1], [-2], [3]], 1, []),
    ]

    def test_reports_in_order_with_supports(self):
        for db, minsup, expected in self.CASES:
            with self.subTest(db=db):
                result, reports = mine("RAZivuv", db, minsup)
                self.assertEqual(reports, expected)
                self.assertEqual(result["patterns"], [list(p) for p, _ in expected])
                self.assertEqual(result["num_patterns"], len(expected))

    def test_verbose_prints_each_report_as_written_to_the_file(self):
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "out.txt")
            _, text, _ = quiet([[-1, 2, -3], [-1, -3]], 2, verbose=True, out_file=out)
            with open(out) as f:
                self.assertEqual(text, f.read())
            self.assertEqual(text, "-1 -3 \n************** Freq: 2\n")


class ResultTest(unittest.TestCase):
    def test_list_input_skips_empty_lists(self):
        result, _, err = quiet([[-1, 2], [], [-1, -2]], 0.5, verbose=True)
        self.assertEqual(list(result), KEYS)
        self.assertEqual((result["N"], result["L"], result["theta"]), (2, 2, 1))
        self.assertEqual(result["patterns"], [[-1, 2], [-1, -2]])
        self.assertIsInstance(result["time"], float)
        self.assertEqual(err, "[BT][binding] PY mode: N=2 L=2 M=2 E=4 theta=1 Tree.size()=4\n")

    def test_empty_list(self):
        result, _, _ = quiet([])
        self.assertEqual(list(result), KEYS)
        self.assertEqual([result[k] for k in ("patterns", "num_patterns", "N", "L", "theta")],
                         [[], 0, 0, 0, 0])

    def test_theta(self):
        for minsup, theta in [(0.5, 2), (2.9, 2), (1.0, 1), (0.01, 1)]:
            with self.subTest(minsup=minsup):
                self.assertEqual(quiet([[-1], [-1], [-2]], minsup)[0]["theta"], theta)


class FileInputTest(ScratchFiles):
    def test_load_lines_and_counts(self):
        path = self.write("1 2\n\n3\n")
        result, out, _ = quiet(path, 1.0)
        self.assertEqual((result["N"], result["L"], result["theta"]), (3, 3, 1))
        self.assertRegex(out, r"^\nMDD Database built in [0-9.e-]+ seconds\n\n"
                              r"Found 3 sequence, with max line len 2, and 3 items, and 3 enteries\n"
                              r"Total MDD nodes: 4\n$")

    def test_preprocessing_renumbers(self):
        path = self.write("-1 2 -3\n-1 -3\n")
        result, out, err = quiet(path, 2, preproc=True, verbose=True)
        self.assertTrue(out.startswith("Original number of items: 3 Reduced to: 2\n\nPreprocess done in "))
        self.assertIn("Found 2 sequence, with max line len 2, and 2 items, and 4 enteries\n", out)
        self.assertEqual((result["N"], result["L"], result["patterns"]), (2, 2, [[-1, -2]]))
        self.assertEqual(err, f"[BT][binding] file={path} minsup=2 preproc=1\n")

    def test_spent_budget_loads_nothing(self):
        result, out, _ = quiet(self.write("-1 2\n-1 2\n"), 1, time_limit=0)
        self.assertEqual((result["N"], result["patterns"]), (0, []))
        self.assertIn("Total MDD nodes: 1\n", out)

    def test_tokens_are_numbered_by_text(self):
        result, _, _ = quiet(self.write("x y\ny x\n"), 1, use_dic=True)
        self.assertEqual(result["L"], 2)
        self.assertEqual(result["patterns"], [[-2, 1], [-1, 2]])
        self.assertEqual(quiet(self.write("5 -5 05\n"), 1, use_dic=True)[0]["L"], 3)

    def test_preprocessing_reads_numbers_without_the_dictionary(self):
        path = self.write("-4 9 -7\n-4 -7\n")
        with_dic = quiet(path, 2, preproc=True, use_dic=True)[0]
        without = quiet(path, 2, preproc=True)[0]
        self.assertEqual(with_dic["patterns"], without["patterns"])
        self.assertEqual((with_dic["L"], with_dic["patterns"]), (2, [[-1, -2]]))
        with self.assertRaisesRegex(ValueError, "invalid token 'x' at line 1 of"):
            quiet(self.write("x y\n"), 1, preproc=True, use_dic=True)


if __name__ == "__main__":
    unittest.main()
