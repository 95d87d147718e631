"""Every engine on real databases against the pattern lists public tools agree on.

Skipped where the shared data folder is absent.
"""
import os
import unittest

from harness import ENGINES, SHARED_DATA, mine

CASES = [("bms1", 60), ("sign", 110), ("kosarak10k", 20), ("foodmart", 9)]


def expected_patterns(name, minsup):
    path = os.path.join(SHARED_DATA, "expected", f"{name}-minsup{minsup}.tsv")
    out = {}
    with open(path) as f:
        for line in f:
            pattern, support = line.rstrip("\n").split("\t")
            out[tuple(int(v) for v in pattern.split())] = int(support)
    return out


@unittest.skipUnless(os.path.isdir(os.path.join(SHARED_DATA, "expected")), "no shared data")
class RealDataTest(unittest.TestCase):
    def test_expected_patterns(self):
        for name, minsup in CASES:
            expected = expected_patterns(name, minsup)
            path = os.path.join(SHARED_DATA, f"{name}.txt")
            for engine in ENGINES:
                with self.subTest(engine=engine, database=name):
                    result, reports = mine(engine, path, minsup)
                    self.assertEqual(len(result["patterns"]), len(expected))
                    self.assertEqual(dict(reports), expected)


if __name__ == "__main__":
    unittest.main()
