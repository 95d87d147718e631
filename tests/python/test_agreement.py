"""Every engine against the brute-force reference miner on seeded random databases."""
import os
import tempfile
import unittest

import _zelkor
import oracle
from harness import ENGINES, PREPROC_IGNORED, SAME_ORDER_GROUPS, list_count, mine, theta_of

DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "150"))


def cases():
    """Databases with itemsets, then a third as many of one-item itemsets, with and without an
    item repeated in a sequence (the engines scan these differently)."""
    for seed in range(DATABASES + DATABASES // 3):
        rng = oracle.seeded(seed)
        if seed < DATABASES:
            db = oracle.random_db(rng)
        else:
            db = oracle.random_chain_db(rng, repeats=seed % 2 == 0)
        minsup = rng.choice([1, 2, 2, 3, 0.3, 0.5, 2.5])
        yield seed, db, minsup


class Reference:
    """The reference patterns of one database, mined once per threshold the engines derive."""

    def __init__(self, db, minsup):
        self.db, self.minsup, self.by_theta = db, minsup, {}

    def theta(self, name, n=None):
        return theta_of(name, self.minsup, len(self.db) if n is None else n)

    def patterns(self, name, n=None):
        """The patterns engine `name` must report, counting n sequences (all by default)."""
        theta = self.theta(name, n)
        if theta not in self.by_theta:
            self.by_theta[theta] = oracle.mine(self.db, theta)
        return self.by_theta[theta]


class AgreementTest(unittest.TestCase):
    def check(self, name, db, minsup, expected, **kwargs):
        result, reports = mine(name, db if "path" not in kwargs else kwargs.pop("path"), minsup, **kwargs)
        patterns = [tuple(p) for p in result["patterns"]]
        self.assertEqual(len(patterns), len(set(patterns)), "duplicate patterns")
        self.assertEqual([p for p, _ in reports], patterns, "report file and result differ")
        self.assertEqual(dict(reports), expected)

    def test_list_input(self):
        for seed, db, minsup in cases():
            reference = Reference(db, minsup)
            for name in ENGINES:
                with self.subTest(engine=name, seed=seed):
                    self.check(name, db, minsup, reference.patterns(name, list_count(name, db)))

    def test_file_input(self):
        with tempfile.TemporaryDirectory() as d:
            for seed, db, minsup in cases():
                path = os.path.join(d, f"db{seed}.txt")
                oracle.write_db(path, db)
                reference = Reference(db, minsup)
                for name in ENGINES:
                    with self.subTest(engine=name, seed=seed):
                        self.check(name, None, minsup, reference.patterns(name), path=path)

    def test_file_input_preprocessed(self):
        with tempfile.TemporaryDirectory() as d:
            for seed, db, minsup in cases():
                path = os.path.join(d, f"db{seed}.txt")
                oracle.write_db(path, db)
                reference = Reference(db, minsup)
                for name in ENGINES:
                    expected = reference.patterns(name)
                    if name not in PREPROC_IGNORED:
                        mapping = oracle.renumbering(db, reference.theta(name))
                        expected = {oracle.renumber(p, mapping): s for p, s in expected.items()}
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


class OrderedItemsetsTest(unittest.TestCase):
    """Itemsets in increasing order over few items, as shop baskets are written: there the
    prefix-projection engines count from each itemset's item masks and place the projections by
    them, on one thread and divided."""

    def test_engines_match_the_reference(self):
        for seed in range(40):
            rng = oracle.seeded(1000 + seed)
            db = oracle.random_db(rng, n_seqs=rng.randint(4, 12), n_items=rng.randint(2, 6),
                                  max_sets=rng.choice([3, 6]), max_set_size=3, ordered=True)
            # Item numbers as drawn, up to the highest bit of a 64-bit mask, and beyond it.
            largest = max((abs(v) for seq in db for v in seq), default=1)
            shift = (0, 64 - largest, 64)[seed % 3]
            db = [[v + shift if v > 0 else v - shift for v in seq] for seq in db]
            minsup = rng.choice([2, 3, 0.4, 0.5])
            reference = Reference(db, minsup)
            for name in ENGINES:
                with self.subTest(engine=name, seed=seed):
                    reports = mine(name, db, minsup)[1]
                    self.assertEqual(dict(reports), reference.patterns(name, list_count(name, db)))
                    single = _zelkor._run(name, db, minsup)
                    divided = _zelkor._run(name, db, minsup, threads=2)
                    for key in ("values", "ends", "supports"):
                        self.assertEqual(memoryview(divided[key]).tolist(),
                                         memoryview(single[key]).tolist())


def long_db(rng, n_seqs, n_items, length, repeats=True):
    """Long sequences of one-item itemsets over few items, many sequences per item: there the
    prefix-projection engines count extensions by the sets of items after each position. A few
    empty and one-item sequences ride along."""
    db = []
    for _ in range(n_seqs):
        size = rng.choice([0, 1] + [length] * 8)
        if repeats:
            db.append([-rng.randint(1, n_items) for _ in range(size)])
        else:
            db.append([-v for v in rng.sample(range(1, n_items + 1), min(size, n_items))])
    return db


def chain_db(rng, n_seqs, n_items, length):
    """Long sequences over many items that share little but their first items, so the tree
    engines' trees are mostly chains: some sequences come twice (a chain of two sequences), some
    also cut short (a count that drops inside a path) or grown by a few items (a late branch)."""
    db = [[-rng.randint(1, n_items) for _ in range(rng.randint(length // 2, length))]
          for _ in range(n_seqs)]
    for seq in db[: n_seqs // 4]:
        db.append(list(seq))
        cut = rng.randint(1, len(seq))
        db.append(seq[:cut] if rng.random() < 0.5 else seq + [-rng.randint(1, n_items)] * 3)
    rng.shuffle(db)
    return db + [[], [-1]]


class LongSequenceTest(unittest.TestCase):
    # (seed, sequences, items, length, repeats, minsup): sparse children (one first occurrence
    # to find per sequence) and dense ones (several, or so many that the scan takes over).
    CASES = [
        (1, 80, 3, 14, True, 0.5),
        (2, 80, 4, 12, True, 0.4),
        (3, 120, 5, 12, True, 0.4),
        (4, 150, 12, 12, False, 0.3),
        (5, 200, 3, 10, True, 0.4),
        (6, 100, 6, 16, True, 0.5),
    ]

    # (seed, sequences, items, length, minsup) of chain_db.
    CHAIN_CASES = [
        (11, 30, 20, 24, 0.3),
        (12, 40, 16, 24, 0.3),
    ]

    def databases(self):
        for seed, n, items, length, repeats, minsup in self.CASES:
            yield seed, long_db(oracle.seeded(seed), n, items, length, repeats), minsup
        for seed, n, items, length, minsup in self.CHAIN_CASES:
            yield seed, chain_db(oracle.seeded(seed), n, items, length), minsup

    def test_engines_match_the_reference(self):
        for seed, db, minsup in self.databases():
            reference = Reference(db, minsup)
            for name in ENGINES:
                with self.subTest(engine=name, seed=seed):
                    expected = reference.patterns(name, list_count(name, db))
                    result, reports = mine(name, db, minsup)
                    self.assertGreater(len(expected), 10)
                    self.assertEqual(dict(reports), expected)

    def test_engines_agree_where_chains_hold_two_words_of_items(self):
        """Past 64 frequent items a chain's item set takes two words; too long for the reference
        miner, so every engine and thread count must report what the prefix projection does."""
        db = chain_db(oracle.seeded(13), 20, 70, 50)
        want = mine("PrefixProjection", db, 0.2)[1]
        self.assertGreater(len(want), 500)
        for name in ENGINES:
            for threads in (1, 2):
                with self.subTest(engine=name, threads=threads):
                    r = _zelkor._run(name, db, 0.2, threads=threads)
                    values = memoryview(r["values"]).tolist()
                    starts = [0] + memoryview(r["ends"]).tolist()
                    got = [(tuple(values[b:e]), s)
                           for b, e, s in zip(starts, starts[1:], memoryview(r["supports"]).tolist())]
                    self.assertEqual(sorted(got), sorted(want))

    def test_threads_keep_the_single_search_order(self):
        for seed, db, minsup in self.databases():
            for name in ENGINES:
                with self.subTest(engine=name, seed=seed):
                    single = _zelkor._run(name, db, minsup)
                    divided = _zelkor._run(name, db, minsup, threads=2)
                    for key in ("values", "ends", "supports"):
                        self.assertEqual(memoryview(divided[key]).tolist(),
                                         memoryview(single[key]).tolist())


def large_db(rng, n_seqs=150000, n_items=300):
    """Past a few MiB of tree and tails the tree engines fetch their walks' memory ahead; this
    database takes them there (some 1.3 million values): skewed items, itemsets of one or two."""
    weights = [1.0 / rank for rank in range(1, n_items + 1)]
    db = []
    for _ in range(n_seqs):
        seq = []
        for _ in range(rng.randint(1, 12)):
            size = rng.choice((1, 1, 2))
            members = sorted(set(rng.choices(range(1, n_items + 1), weights, k=size)))
            seq.append(-members[0])
            seq.extend(members[1:])
        db.append(seq)
    return db


class LargeDatabaseTest(unittest.TestCase):
    def test_engines_agree(self):
        """Too large for the reference miner: every engine must match the prefix projection."""
        db = large_db(oracle.seeded(7))
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "large.txt")
            oracle.write_db(path, db)
            expected = None
            for name in ENGINES:
                result, reports = mine(name, path, 1500)
                found = dict(reports)
                self.assertEqual(len(found), len(result["patterns"]), name)
                if expected is None:
                    expected = found
                    self.assertGreater(len(expected), 100)
                with self.subTest(engine=name):
                    self.assertEqual(found, expected)


if __name__ == "__main__":
    unittest.main()
