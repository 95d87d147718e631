"""Patterns written to a directory (write_to=DIR) with the options that judge the whole set:
top_k, closed and maximal output, max_patterns, and with_sequences. The files read back as
zelkor.mine's result, against the oracle in one process (the keyed pass over many buckets) and
on a local cluster of two single-threaded worker processes (test_dask compares every option
with zelkor.mine there); the directory holds exactly the result's files."""
import os
import unittest
import unittest.mock

try:
    import dask.bag as dask_bag
except ImportError as error:
    raise unittest.SkipTest(f"needs zelkor[dask]: {error}")

import numpy as np

import oracle
import oracle_options
import zelkor
from test_dask import ClusterTest as DaskTest
from test_dask import setUpModule, tearDownModule  # noqa: F401  (two workers)
from test_partitioned import (CONSTRAINTS, DATABASES, SEARCH_CASES, expected_search, found,
                              in_parts, random_case)
from zelkor import cluster
from zelkor import dask as zdask
from zelkor.cluster import written


class WrittenTest(DaskTest):
    runs = 0

    def out(self):
        """A new directory for a call's files."""
        self.runs += 1
        out = os.path.join(self.folder, f"out{self.runs}")
        os.mkdir(out)
        return out


class PassTest(WrittenTest):
    """The search in this process (zelkor.cluster.InProcess), every prefix handed back, the
    files judged in buckets of a few patterns each."""

    def test_every_option_against_the_oracle(self):
        cases = SEARCH_CASES + [{"output": "closed", "with_sequences": True},
                                {"output": "maximal", "top_k": 2}]
        for seed in range(1, DATABASES, 2):
            rng, data, minsup, _, max_length, min_length = random_case(seed)
            data = texts(data)      # Parquet holds a column of one type
            options = dict(rng.choice(cases))
            with self.subTest(seed=seed, options=options), \
                    unittest.mock.patch.object(written, "GROUP_PATTERNS", rng.choice([1, 3, 50])):
                parts = [cluster.read.read_sequences(p) for p in in_parts(data, rng)]
                given = {k: v for k, v in options.items() if k not in CONSTRAINTS}
                constraints = {k: v for k, v in options.items() if k in CONSTRAINTS}
                result = cluster.search.search(
                    cluster.InProcess(), parts, minsup, max_length=max_length,
                    min_length=min_length, time_slice=0.0, constraints=constraints,
                    write=(self.out(), zdask._arrow_items), **given)
                wanted, theta = expected_search(data, minsup, options, min_length, max_length)
                self.assertEqual(found(result), wanted)
                self.assertEqual((result.n_sequences, result.threshold, result.complete),
                                 (len(data), theta, True))
                self.assertHoldsItsFiles(result)
                if options.get("with_sequences"):
                    db = oracle.as_sets(data)
                    for i, pattern in enumerate(result):
                        itemsets = tuple(frozenset(s) for s in pattern.itemsets)
                        self.assertEqual(list(result.sequences_of(i)),
                                         oracle_options.supporting(db, itemsets, **constraints))

    def test_max_patterns_keeps_that_many_true_patterns(self):
        rng = oracle.seeded(12)
        db = [[-rng.randint(1, 5) for _ in range(rng.randint(3, 8))] for _ in range(50)]
        truth = oracle.mine_sets(oracle.as_sets(db), 3)
        parts = [cluster.read.read_sequences(db)]
        for limit, output in [(1, "all"), (7, "all"), (len(truth) - 1, "all"),
                              (len(truth), "all"), (9, "closed")]:
            with self.subTest(max_patterns=limit, output=output):
                result = cluster.search.search(cluster.InProcess(), list(parts), 3, time_slice=0.0,
                                               max_patterns=limit, output=output,
                                               write=(self.out(), zdask._arrow_items))
                self.assertLessEqual(found(result).items(), truth.items())
                self.assertEqual((result.complete, result.stopped), (False, "max_patterns"))
                if output == "all":
                    self.assertEqual(len(result), limit)
                else:   # closed among the first nine found
                    self.assertLessEqual(len(result), limit)
                self.assertHoldsItsFiles(result)

    def test_deleting_an_item_hashes_as_the_shorter_pattern(self):
        """What routes a pattern to the patterns it judges: the hash of each one-item deletion,
        taken in place, is the hash of that shorter pattern (its next item opening an itemset
        where the deleted one opened it)."""
        rng = oracle.seeded(3)
        for _ in range(100):
            patterns = []
            for _ in range(rng.randint(1, 12)):
                sets = [sorted(rng.sample(range(1, 9), rng.randint(1, 3)))
                        for _ in range(rng.randint(1, 4))]
                patterns.append([v for s in sets for v in (-s[0], *s[1:])])
            shorter = []
            for p in patterns:
                for d in range(len(p)):
                    q = p[:d] + p[d + 1:]
                    if p[d] < 0 and q[d:d + 1] and q[d] > 0:
                        q[d] = -q[d]
                    shorter.append(q)
            _, deleted = written.hashes(*flat(patterns))
            own, _ = written.hashes(*flat(shorter))
            lengths = np.array([len(q) for q in shorter])
            self.assertEqual(own[lengths > 0].tolist(), deleted[lengths > 0].tolist())


def texts(data):
    """Labelled sequences with every item as its text."""
    return [[type(e)(map(str, e)) if isinstance(e, (list, tuple, set, frozenset)) else str(e)
             for e in seq] for seq in data]


def flat(patterns):
    return (np.array([v for p in patterns for v in p], np.int32),
            np.cumsum([len(p) for p in patterns]).astype(np.uint64))


class ClusterTest(WrittenTest):
    def test_condensing_crosses_the_tasks_files(self):
        """b's one longer pattern, a > b, begins with another item: its task wrote another file,
        yet it leaves b neither closed nor maximal."""
        bag = dask_bag.from_sequence([["a", "b"], ["a", "b"], ["c"], ["c"]], npartitions=2)
        for output in ("closed", "maximal"):
            with self.subTest(output=output):
                result = zdask.mine(bag, 2, client=self.client, output=output, min_length=1,
                                    write_to=self.out())
                self.assertEqual(list(result), [zelkor.Pattern((("a",), ("b",)), 2),
                                                zelkor.Pattern((("c",),), 2)])
                self.assertHoldsItsFiles(result)

    def test_limits_leave_no_file_behind(self):
        """A stop by max_patterns or time_limit: the tasks still running write their files,
        which the result judges with the others before the call returns."""
        rng = oracle.seeded(22)
        db = [[-rng.randint(1, 9) for _ in range(rng.randint(5, 14))] for _ in range(300)]
        bag = dask_bag.from_sequence(db, npartitions=2)
        every = set(zelkor.mine(db, 4))
        for options in ({"max_patterns": 40}, {"max_patterns": 40, "output": "maximal"},
                        {"time_limit": 0.05}):
            with self.subTest(options=options):
                result = zdask.mine(bag, 4, client=self.client, time_slice=0.001,
                                    write_to=self.out(), **options)
                self.assertLessEqual(set(result), every)
                if "max_patterns" in options:
                    self.assertEqual(result.stopped, "max_patterns")
                    check = self.assertLessEqual if "output" in options else self.assertEqual
                    check(len(result), 40)
                self.assertHoldsItsFiles(result)


if __name__ == "__main__":
    unittest.main()
