"""A task cut at its time slice keeps what it found and hands back exactly what it had not
explored: with slices over after every task's first step the tasks multiply many times over, and
their patterns are still the oracle's, each once, on every engine and with the options a plain
search serves."""
import unittest

try:
    import numpy as np
except ImportError:
    raise unittest.SkipTest("needs numpy")

import _zelkor
import oracle
import zelkor
from harness import ENGINES
from test_partitioned import found, in_parts, search_parts
from zelkor import cluster


def resumed_runs(engine, db, minsup, **options):
    """Every pattern of one engine run resumed from what each cut run hands back, each cut
    right after its first step: {pattern: support}, the runs made, patterns found twice."""
    patterns, twice, runs = {}, 0, 0
    left = [(None, False)]
    while left:
        prefix, reported = left.pop()
        given = {} if prefix is None else {"prefixes": [list(prefix)]}
        run = _zelkor._run(engine, db, minsup, time_slice=1e-9, **given, **options)
        runs += 1
        values = np.frombuffer(run["values"], np.int32).tolist()
        begin = 0
        for end, support in zip(np.frombuffer(run["ends"], np.uint64).tolist(),
                                np.frombuffer(run["supports"], np.uint64).tolist()):
            pattern = tuple(values[begin:end])
            begin = end
            if reported and pattern == prefix:
                continue
            twice += pattern in patterns
            patterns[pattern] = support
        assert (run["stopped"] == "time_slice") == bool(run["unexplored"]), run["stopped"]
        left += [(tuple(p), own) for p, _, own in run["unexplored"]]
    return patterns, runs, twice


class EngineRunTest(unittest.TestCase):
    def test_resumed_runs_find_the_whole_search(self):
        for seed in range(12):
            rng = oracle.seeded(300 + seed)
            db = oracle.random_db(rng, n_seqs=rng.randint(5, 20), n_items=5, max_sets=5,
                                  ordered=True)
            options = rng.choice([{}, {"min_length": 1}, {"max_length": 3}, {"threads": 3},
                                  {"preproc": True, "min_length": 1}])
            for engine in ENGINES:
                with self.subTest(seed=seed, engine=engine, options=options):
                    patterns, runs, twice = resumed_runs(engine, db, 3, **options)
                    self.assertEqual(twice, 0)
                    truth = oracle.mine_sets(oracle.as_sets([oracle.itemsets(s) for s in db]), 3,
                                             options.get("min_length", 2),
                                             options.get("max_length"))
                    self.assertEqual({tuple(frozenset(s) for s in oracle.itemsets(p)): n
                                      for p, n in patterns.items()}, truth)
                    if truth:
                        self.assertGreater(runs, 1)

    def test_bad_slices_are_refused(self):
        for slice_, options, error in [(-1, {}, ValueError), ("1", {}, TypeError),
                                       (float("inf"), {}, ValueError),
                                       (1, {"top_k": 2}, ValueError),
                                       (1, {"with_sequences": True}, ValueError),
                                       (1, {"max_gap": 1}, ValueError),
                                       (1, {"output": "closed"}, ValueError)]:
            with self.subTest(time_slice=slice_, options=options):
                with self.assertRaisesRegex(error, "time_slice"):
                    _zelkor._run("PrefixProjection", [[-1, -2]], 1, time_slice=slice_, **options)


class DividedSearchTest(unittest.TestCase):
    def test_tasks_handing_back_at_every_step_find_the_oracle_patterns(self):
        """Every engine; lengths, condensed output and top_k and gaps (these two hand back by
        their own way); the data in several parts."""
        cases = [{}, {"min_length": 1}, {"max_length": 2}, {"min_length": 3},
                 {"output": "maximal"}, {"top_k": 3}, {"max_gap": 2}]
        for seed in range(10):
            rng = oracle.seeded(400 + seed)
            db = oracle.random_db(rng, n_seqs=rng.randint(8, 25), n_items=5, max_sets=5)
            options = cases[seed % len(cases)]
            engines = [e for e in ENGINES if "top_k" not in options and "max_gap" not in options
                       or e in ("PrefixProjection", "LargePrefixProjection")]
            for engine in engines[seed % 3::3] or engines[:1]:
                with self.subTest(seed=seed, engine=engine, options=options):
                    parts = [cluster.read.read_sequences(p) for p in in_parts(db, rng)]
                    given = {k: v for k, v in options.items() if k != "max_gap"}
                    if "max_gap" in options:
                        given["constraints"] = {"max_gap": options["max_gap"]}
                    result = search_parts(parts, 3, engine=engine, time_slice=0.0, **given)
                    expected = zelkor.mine(db, 3, engine=engine, **options)
                    self.assertEqual(found(result), found(expected))
                    self.assertTrue(result.complete)
                    if "top_k" not in options and "output" not in options:
                        self.assertEqual(sum(t.patterns for t in result.tasks), len(result))

    def test_one_heavy_root_is_cut_into_many_tasks(self):
        """One item starts nearly every pattern: its task is cut again and again, and no work
        is lost: the tasks' patterns add up to the result, none twice."""
        rng = oracle.seeded(17)
        db = [[-1] + [-rng.randint(1, 6) for _ in range(rng.randint(3, 9))] for _ in range(50)]
        parts = [cluster.read.read_sequences(db)]
        result = search_parts(parts, 5, time_slice=0.0)
        self.assertEqual(found(result), oracle.mine_sets(oracle.as_sets(db), 5))
        self.assertGreater(len(result.tasks), 20)
        self.assertEqual(sum(t.patterns for t in result.tasks), len(result))


if __name__ == "__main__":
    unittest.main()
