"""ZIZodiz as a caller sees it: result and messages, and lines cut into arcs and tails by the depth
limit."""
import re
import resource
import unittest

import oracle
from harness import captured_fd, engine, mine, ScratchFiles

ZIZodiz = engine("ZIZodiz")

FOUND = re.compile(r"\nMDD Database built in [0-9.e+-]+ seconds\n\n"
                   r"Found (\d+) sequence, with max line len (\d+), and (\d+) items, and (\d+) enteries\n")


class Scratch(ScratchFiles):
    def assert_mines_like_oracle(self, db, minsup, **kwargs):
        """Mines db (a list, or a file with path=...) and compares with the reference miner."""
        theta = oracle.theta_of(minsup, len(db))
        expected = oracle.mine(db, theta)
        if kwargs.get("preproc"):
            mapping = oracle.renumbering(db, theta)
            expected = {oracle.renumber(p, mapping): s for p, s in expected.items()}
        data = kwargs.pop("path", db)
        result, reports = mine("ZIZodiz", data, minsup, **kwargs)
        self.assertEqual([p for p, _ in reports], [tuple(p) for p in result["patterns"]])
        self.assertEqual(dict(reports), expected)


class ResultAndMessagesTest(Scratch):
    def run_quiet(self, *args, **kwargs):
        with captured_fd(1) as out:
            result = ZIZodiz(*args, **kwargs)
        return result, out["text"]

    def test_report_order_follows_the_candidate_lists(self):
        cases = [
            ([[-1, -2, -3], [-1, -2], [-2, -3]], 2.0, [[-2, -3], [-1, -2]]),
            ([[-1, -2], [-1, -2]], 1.0, [[-1, -2]]),
            ([[]], 1.0, []),
            ([], 0.5, []),
        ]
        for db, minsup, expected in cases:
            with self.subTest(db=db):
                self.assertEqual(self.run_quiet(db, minsup)[0]["patterns"], expected)

    def test_file_load_prints_its_summary_whatever_verbose_says(self):
        path = self.write("-1 2 -3\n\n-3 -1\n")
        _, text = self.run_quiet(path, 1.0)
        self.assertEqual(FOUND.fullmatch(text).groups(), ("3", "3", "3", "5"))

    def test_preprocessing_summary_counts_only_lines_that_keep_an_item(self):
        path = self.write("-5 6 -7\n-6 -7\n-4\n")
        _, text = self.run_quiet(path, 2.0, preproc=True)
        self.assertEqual(FOUND.fullmatch(text).groups(), ("2", "2", "2", "4"))

    def test_list_input_prints_nothing(self):
        self.assertEqual(self.run_quiet([[-1, -2], [-1, -2]], 1.0)[1], "")

    def test_verbose_ends_with_the_pattern_count(self):
        cases = [([[-1, -2]], 2.0, " total patterns = 0\n"), ([[-1, -2]], 1.0, " total patterns = 1\n")]
        for db, minsup, last in cases:
            with self.subTest(minsup=minsup):
                text = self.run_quiet(db, minsup, verbose=True)[1]
                self.assertTrue(text.endswith(last), repr(text))

    def test_a_used_up_budget_loads_nothing(self):
        _, text = self.run_quiet(self.write("-1 -2\n-1 -2\n"), 1.0, time_limit=0)
        self.assertEqual(FOUND.fullmatch(text).groups(), ("0", "0", "0", "0"))

    def test_use_dic_changes_nothing(self):
        db = [[-1, -2, 3], [-1, -2, 3], [-2, 3]]
        self.assertEqual(self.run_quiet(db, 2.0, use_dic=True)[0]["patterns"],
                         self.run_quiet(db, 2.0)[0]["patterns"])


class HugeItemNumberTest(Scratch):
    def test_a_huge_item_number_is_a_memory_error_and_the_next_call_works(self):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
        path = self.write("-1 -2000000000\n")
        for data, kwargs in ((path, {}), (path, {"preproc": True}), ([[-1, -2000000000]], {})):
            with self.subTest(data=data, **kwargs):
                with captured_fd(1):
                    with self.assertRaisesRegex(MemoryError, "item number 2000000000"):
                        ZIZodiz(data, 1.0, **kwargs)
                    result = ZIZodiz([[-1, -2], [-1, -2]], 2.0)
                self.assertEqual(result["patterns"], [[-1, -2]])
        # Peak memory (KiB) stays far below the 24 GB the tables would take.
        self.assertLess(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before, 100 << 10)


class DepthLimitTest(Scratch):
    """Files whose item-position profile makes the loader cut lines into arcs and tails."""

    FIXTURES = {
        # Identical lines never branch: every line stays whole in the tree.
        "no cut": [[-1, -2, -3, -4, -5, -6]] * 4,
        # Six different items at position 1: every line keeps its first item as an arc.
        "cut after the first item": [
            [-1, -2, -3, -4, -5, -6, -7], [-1, -3, -2, -4, -5, -6, -7], [-1, -4, -2, -3, -5, -6, -7],
            [-1, -5, -2, -3, -4, -6, -7], [-1, -6, -2, -3], [-1, -7],
        ],
    }

    def test_fixtures(self):
        for name, db in self.FIXTURES.items():
            path = self.write("\n".join(" ".join(map(str, s)) for s in db) + "\n")
            for minsup in (1.0, 2.0, 4.0):
                with self.subTest(name, minsup=minsup):
                    self.assert_mines_like_oracle(db, minsup, path=path, preproc=True)

    def test_lines_sharing_beginnings_with_itemsets(self):
        beginnings = [[-1, -2], [-2, 1, -3], [-1, 4]]
        for seed in range(25):
            rng = oracle.seeded(2000 + seed)
            db = [rng.choice(beginnings) + s for s in oracle.random_db(rng, n_seqs=rng.randint(15, 30), n_items=6,
                                                                      max_sets=4, empty_rate=0)]
            path = self.write("\n".join(" ".join(map(str, s)) for s in db) + "\n")
            with self.subTest(seed=seed):
                self.assert_mines_like_oracle(db, rng.choice([3, 4, 0.25]), path=path, preproc=True)


if __name__ == "__main__":
    unittest.main()
