"""LargePrefixProjection as a caller sees it: the argument echo, its messages and the real
threshold."""
import os
import tempfile
import unittest

from harness import captured_fd, engine

LPP = engine("LargePrefixProjection")


def write(d, text, name="db.txt"):
    path = os.path.join(d, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(func, *args, **kwargs):
    """Calls an engine; returns (result or raised exception, standard output, standard error)."""
    with captured_fd(2) as err, captured_fd(1) as out:
        try:
            result = func(*args, **kwargs)
        except Exception as exc:  # noqa: BLE001 - the test inspects it
            result = exc
    return result, out["text"], err["text"]


class EchoTest(unittest.TestCase):
    def test_verbose_echoes_the_arguments_on_standard_error(self):
        with tempfile.TemporaryDirectory() as d:
            out_file = os.path.join(d, "out.txt")
            rows = [
                (dict(minsup=0.5, use_dic=True), " minsup=0.5 preproc=0 verbose=1 out_file=(none) use_dic=1\n"),
                (dict(minsup=2.5, preproc=True, out_file=out_file),
                 f" minsup=2.5 preproc=1 verbose=1 out_file={out_file} use_dic=0\n"),
                (dict(), " minsup=0.01 preproc=0 verbose=1 out_file=(none) use_dic=0\n"),
                (dict(minsup=3), " minsup=3 preproc=0 verbose=1 out_file=(none) use_dic=0\n"),
                (dict(minsup=1e-7), " minsup=1e-07 preproc=0 verbose=1 out_file=(none) use_dic=0\n"),
            ]
            for kwargs, line in rows:
                with self.subTest(**kwargs):
                    result, _, err = run(LPP, [[-1, -2]], verbose=True, **kwargs)
                    self.assertIsInstance(result, dict)
                    self.assertEqual(err, line)

    def test_no_echo_without_verbose(self):
        _, out, err = run(LPP, [[-1, -2], [-1, -2]], 2)
        self.assertEqual((out, err), ("", ""))

    def test_echo_comes_before_loading(self):
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "missing.txt")
            result, _, err = run(LPP, missing, 2, verbose=True)
        self.assertIsInstance(result, RuntimeError)
        self.assertEqual(err, " minsup=2 preproc=0 verbose=1 out_file=(none) use_dic=0\n")


class MessagesTest(unittest.TestCase):
    def test_verbose_reports_each_pattern_with_its_support(self):
        result, out, _ = run(LPP, [[-1, 2, -3], [-1, 2, -3]], 2, verbose=True)
        self.assertEqual(list(result), ["patterns", "time"])
        self.assertEqual(result["patterns"], [[-2, -3], [-1, 2], [-1, -3], [-1, 2, -3]])
        self.assertEqual(out, "".join(f"{' '.join(map(str, p))} \n************** Freq: 2\n"
                                      for p in result["patterns"]))

    def test_reduction_line_has_two_spaces_before_reduced(self):
        with tempfile.TemporaryDirectory() as d:
            path = write(d, "-1 2 -3\n-1 -3\n")
            result, out, _ = run(LPP, path, 2, preproc=True)
        self.assertEqual(result["patterns"], [[-1, -2]])
        self.assertIn("Original number of items: 3  Reduced to: 2\n", out)
        self.assertIn("\nPreprocess done in ", out)
        self.assertIn("Found 2 sequence, with max line len 2, and 2 items, and 4 enteries\n", out)


class ThresholdTest(unittest.TestCase):
    def test_fractional_absolute_minsup_needs_the_next_whole_support(self):
        # [-1, -2] is in `copies` sequences; 2.5 asks for 3, while PrefixProjection cuts it to 2.
        rows = [(2, 2.5, []), (3, 2.5, [[-1, -2]]), (2, 2.0, [[-1, -2]]), (2, 2.999, [])]
        for copies, minsup, expected in rows:
            with self.subTest(copies=copies, minsup=minsup):
                db = [[-1, -2]] * copies + [[-3]]
                self.assertEqual(LPP(db, minsup)["patterns"], expected)

    def test_fractional_minsup_drops_items_when_preprocessing(self):
        with tempfile.TemporaryDirectory() as d:
            # Item 2 is in two lines: kept at 2.0, dropped at 2.5 (items 1 and 3 are in three).
            path = write(d, "-1 2 -3\n-1 2 -3\n-1 -3\n")
            for minsup, reduced, patterns in [(2.0, 3, [[-2, -3], [-1, 2], [-1, -3], [-1, 2, -3]]),
                                              (2.5, 2, [[-1, -2]])]:
                with self.subTest(minsup=minsup):
                    result, out, _ = run(LPP, path, minsup, preproc=True)
                    self.assertIn(f"Original number of items: 3  Reduced to: {reduced}\n", out)
                    self.assertEqual(result["patterns"], patterns)


if __name__ == "__main__":
    unittest.main()
