"""Every engine against the brute-force reference miner on seeded random databases."""
import os
import tempfile
import unittest

import oracle
from harness import ENGINES, PREPROC_IGNORED, SAME_ORDER_GROUPS, list_count, mine

DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "150"))


def cases():
    for seed in range(DATABASES):
        rng = oracle.seeded(seed)
        db = oracle.random_db(rng)
        minsup = rng.choice([1, 2, 2, 3, 0.3, 0.5, 2.5])
        yield seed, db, minsup


class AgreementTest(unittest.TestCase):
    def check(self, name, db, minsup, expected, **kwargs):
        result, reports = mine(name, db if "path" not in kwargs else kwargs.pop("path"), minsup, **kwargs)
        patterns = [tuple(p) for p in result["patterns"]]
        self.assertEqual(len(patterns), len(set(patterns)), "duplicate patterns")
        self.assertEqual([p for p, _ in reports], patterns, "report file and result differ")
        self.assertEqual(dict(reports), expected)

    def test_list_input(self):
        for seed, db, minsup in cases():
            by_theta = {}
            for name in ENGINES:
                theta = oracle.theta_of(minsup, list_count(name, db))
                if theta not in by_theta:
                    by_theta[theta] = oracle.mine(db, theta)
                expected = by_theta[theta]
                with self.subTest(engine=name, seed=seed):
                    self.check(name, db, minsup, expected)

    def test_file_input(self):
        with tempfile.TemporaryDirectory() as d:
            for seed, db, minsup in cases():
                path = os.path.join(d, f"db{seed}.txt")
                oracle.write_db(path, db)
                expected = oracle.mine(db, oracle.theta_of(minsup, len(db)))
                for name in ENGINES:
                    with self.subTest(engine=name, seed=seed):
                        self.check(name, None, minsup, expected, path=path)

    def test_file_input_preprocessed(self):
        with tempfile.TemporaryDirectory() as d:
            for seed, db, minsup in cases():
                path = os.path.join(d, f"db{seed}.txt")
                oracle.write_db(path, db)
                theta = oracle.theta_of(minsup, len(db))
                mapping = oracle.renumbering(db, theta)
                plain = oracle.mine(db, theta)
                renumbered = {oracle.renumber(p, mapping): s for p, s in plain.items()}
                for name in ENGINES:
                    expected = plain if name in PREPROC_IGNORED else renumbered
                    with self.subTest(engine=name, seed=seed):
                        self.check(name, None, minsup, expected, path=path, preproc=True)

    def test_same_order(self):
        for seed, db, minsup in cases():
            minsup = max(1, int(minsup))
            for group in SAME_ORDER_GROUPS:
                first = None
                for name in group:
                    patterns = mine(name, db, minsup)[0]["patterns"]
                    with self.subTest(engines=group, seed=seed):
                        if first is None:
                            first = patterns
                        self.assertEqual(patterns, first)


if __name__ == "__main__":
    unittest.main()
