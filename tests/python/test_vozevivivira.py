"""VozevIVIvira as a caller sees it: its load messages, thresholds, and the flags it ignores."""
import unittest

from harness import captured_fd, engine, mine, ScratchFiles

vozev = engine("VozevIVIvira")


class VozevTest(ScratchFiles):
    def quiet(self, *args, **kwargs):
        with captured_fd(1) as out:
            result = vozev(*args, **kwargs)
        return result, out["text"]

    def test_threshold_and_edge_databases(self):
        # Supports: (1)(2) 2, (1)(3) 2, (2)(3) 1, (1)(2)(3) 1.
        db = [[-1, -2, -3], [-1, -2], [-1, -3]]
        cases = [
            (db, 0.5, [[-1, -2], [-1, -3]]),   # ceil(1.5) = 2
            (db, 0.7, []),                     # ceil(2.1) = 3
            (db, 2.7, [[-1, -2], [-1, -3]]),   # cut to 2
            (db, 1.0, [[-2, -3], [-1, -2], [-1, -3], [-1, -2, -3]]),
            ([], 0.5, []),
            ([[-1, -2], [-1, -2]], 2.0, [[-1, -2]]),
            ([[-1, -2], [-1, -2], [-1, 3]], 2.0, [[-1, -2]]),
            ([[-1, 2], [-1, 2], [-2, 1]], 2.0, [[-1, 2]]),
            ([[-1, -1, -1]], 1.0, [[-1, -1], [-1, -1, -1]]),
            # A positive first value opens the first itemset.
            ([[1, 2], [-1, 2]], 2.0, [[-1, 2]]),
            ([[2, -1], [-2, -1]], 2.0, [[-2, -1]]),
        ]
        for data, minsup, expected in cases:
            with self.subTest(data=data, minsup=minsup):
                self.assertEqual(self.quiet(data, minsup)[0]["patterns"], expected)
                path = self.write("".join(" ".join(map(str, s)) + "\n" for s in data))
                self.assertEqual(self.quiet(path, minsup)[0]["patterns"], expected)

    def test_supports_in_the_report(self):
        _, reports = mine("VozevIVIvira", [[-1, -2, -3], [-1, -2, -3], [-1, -2]], 2.0)
        self.assertEqual(reports, [((-2, -3), 2), ((-1, -2), 3), ((-1, -3), 2), ((-1, -2, -3), 2)])

    def test_verbose_file_load_prints_summary_then_patterns(self):
        path = self.write("-1 2 -3\n\n-1 -3\n")
        _, text = self.quiet(path, 0.5, verbose=True)
        self.assertRegex(text, r"\A\nMDD Database built in [0-9.e+-]+ seconds\n\n")
        summary = "Found 3 sequence, with max line len 3, and 3 items, and 5 enteries\n"
        patterns = "-1 -3 \n************** Freq: 2\n"
        self.assertTrue(text.endswith(summary + patterns), repr(text))
        # Quiet without verbose; list input never prints load lines.
        self.assertEqual(self.quiet(path, 0.5)[1], "")
        self.assertEqual(self.quiet([[-1, -3], [-1, -3]], 2.0, verbose=True)[1], patterns)

    def test_verbose_progress_line_every_million_lines(self):
        path = self.write("-1\n" * 1000000 + "-2 1\n")
        _, text = self.quiet(path, 2.0, verbose=True)
        lines = [l for l in text.split("\n") if l.startswith("Found")]
        self.assertEqual(lines, [
            "Found 1000000 sequence, with max line len 1, and 1 items, and 999999 enteries",
            "Found 1000001 sequence, with max line len 2, and 2 items, and 1000002 enteries",
        ])

    def test_preproc_and_use_dic_change_nothing(self):
        path = self.write("-5 6 -7\n-6 -7\n-5 -7\n")
        plain = self.quiet(path, 2.0)[0]["patterns"]
        self.assertEqual(plain, [[-6, -7], [-5, -7]])
        for flags in ({"preproc": True}, {"use_dic": True}, {"preproc": True, "use_dic": True}):
            with self.subTest(**flags):
                result, text = self.quiet(path, 2.0, **flags)
                self.assertEqual(result["patterns"], plain)
                self.assertEqual(text, "")


if __name__ == "__main__":
    unittest.main()
