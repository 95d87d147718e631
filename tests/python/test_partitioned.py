"""Mining partitioned data task by task (zelkor.cluster, the steps a cluster runs), in one
process: the same patterns and supports as the oracle and zelkor.mine on the whole data, however
the data is partitioned and the work split."""
import os
import re
import tempfile
import unittest
import unittest.mock

try:
    import numpy as np
except ImportError:
    raise unittest.SkipTest("needs numpy")

import oracle
import oracle_options
import zelkor
from harness import ENGINES
from zelkor import cluster

DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "150"))
LABELS = [None, "home", "search", 7, "cart", 2.5, "faq", "checkout", 42, "help", "news"]


def in_parts(data, rng, most=4):
    """The sequences cut into 1 to `most` partitions at random places (some may be empty)."""
    cuts = sorted(rng.randint(0, len(data)) for _ in range(rng.randint(0, most - 1)))
    return [data[a:b] for a, b in zip([0] + cuts, cuts + [len(data)])]


def mine_parts(parts, minsup, **options):
    return cluster.data.mine(cluster.InProcess(), list(parts), minsup, **options)


def search_parts(parts, minsup, **options):
    return cluster.search.search(cluster.InProcess(), list(parts), minsup, **options)


def found(result):
    """{tuple of frozensets: support}, after checking no pattern comes twice."""
    patterns = {}
    for pattern in result:
        key = tuple(frozenset(s) for s in pattern.itemsets)
        assert key not in patterns, pattern
        patterns[key] = pattern.support
    return patterns


def random_case(seed):
    """(rng, labelled sequences, minsup, task_bytes, max_length, min_length) for a seed: itemset
    databases, and every third one of click streams; task sizes small enough to split prefixes
    down to the deepest level."""
    rng = oracle.seeded(seed)
    if seed % 3:
        db = oracle.random_db(rng, n_seqs=rng.randint(0, 25), max_sets=6, max_set_size=4)
    else:
        db = oracle.random_chain_db(rng, repeats=seed % 2 == 0)
    data = oracle.labelled(db, rng, LABELS)
    # A support of one sequence on many long sequences: every subsequence, too many to wait for.
    minsup = rng.choice([1, 2, 2, 3, 0.2, 0.5] if len(data) < 10 else [2, 3, 3, 0.2, 0.5])
    return (rng, data, minsup, rng.choice([None, 4, 12, 40, 200]),
            rng.choice([None, None, 1, 2, 3]), rng.choice([1, 2]))


def write_files(folder, db, rng, spmf=False):
    """The database as files of a few lines each, in the signed format or SPMF."""
    paths = []
    for k, part in enumerate(in_parts(db, rng)):
        path = os.path.join(folder, f"part{k}.txt")
        with open(path, "w") as f:
            for seq in part:
                if spmf:
                    f.write(" ".join(" ".join(map(str, s)) + " -1" for s in oracle.itemsets(seq))
                            + " -2\n")
                else:
                    f.write(" ".join(map(str, seq)) + "\n")
        paths.append(path)
    return paths


class AgreementTest(unittest.TestCase):
    def test_random_databases_against_the_oracle(self):
        for seed in range(DATABASES):
            rng, data, minsup, task_bytes, max_length, min_length = random_case(seed)
            with self.subTest(seed=seed, task_bytes=task_bytes):
                parts = [cluster.read.read_sequences(p) for p in in_parts(data, rng)]
                result = mine_parts(parts, minsup, task_bytes=task_bytes, max_length=max_length,
                                    min_length=min_length)
                theta = max(oracle.theta_of(minsup, len(data)), 1)
                expected = oracle.mine_sets(oracle.as_sets(data), theta, min_length, max_length)
                self.assertEqual(found(result), expected)
                self.assertEqual((result.n_sequences, result.threshold), (len(data), theta))

    def test_same_result_as_mine_with_every_engine(self):
        """Items in itemsets in zelkor.mine's order, patterns and supports equal, for every
        engine and tasks small enough to split prefixes."""
        for seed in range(0, DATABASES, 6):
            rng, data, minsup, _, _, _ = random_case(seed)
            parts = [cluster.read.read_sequences(p) for p in in_parts(data, rng)]
            for engine in ENGINES:
                with self.subTest(seed=seed, engine=engine):
                    result = mine_parts(parts, minsup, engine=engine, task_bytes=40)
                    expected = zelkor.mine(data, minsup, engine=engine)
                    self.assertEqual(len(result), len(expected))
                    self.assertEqual(set(result), set(expected))

    def test_split_prefixes_are_reported_and_own_their_tasks(self):
        """A database where one item starts every pattern: with tasks of a few values its
        prefixes split to the deepest level; each task's prefixes extend one parent, and the
        split ones are reported with their supports."""
        rng = oracle.seeded(7)
        db = [[-1] + [-rng.randint(1, 4) for _ in range(rng.randint(2, 7))] for _ in range(40)]
        parts = [cluster.read.read_sequences(p) for p in in_parts(db, rng)]
        result = mine_parts(parts, 6, task_bytes=16)
        self.assertEqual(found(result), oracle.mine_sets(oracle.as_sets(db), 6))
        depths = {len(t.prefixes[0]) for t in result.tasks}
        self.assertEqual(max(depths), cluster.plan.MAX_SPLIT_DEPTH + 1)
        for report in result.tasks:
            parents = {p[:-1] if len(p[-1]) == 1 else p[:-1] + (p[-1][:-1],)
                       for p in report.prefixes}
            self.assertEqual(len(parents), 1, report.prefixes)

    def test_splitting_by_the_default_size_ships_a_bounded_multiple_of_the_roots(self):
        """Long dense sequences give a child prefix nearly its parent's data: split by the
        default task size (here a quarter of the data, no least size), the tasks receive at most
        SPLIT_GROWTH times the roots' projected values, where splitting to the deepest level
        would ship several times more. Both give the oracle's patterns."""
        rng = oracle.seeded(11)
        db = [[-rng.randint(1, 3) for _ in range(14)] for _ in range(40)]
        roots = sum(len(s) - s.index(-c) for c in (1, 2, 3) for s in db if -c in s)
        expected = oracle.mine_sets(oracle.as_sets(db), 20)
        shipped = {}
        for growth in (cluster.plan.SPLIT_GROWTH, None):
            parts = [cluster.read.read_sequences(p) for p in in_parts(db, oracle.seeded(3))]
            with unittest.mock.patch.object(cluster.plan, "MIN_TASK_VALUES", 1), \
                    unittest.mock.patch.object(cluster.data, "SPLIT_GROWTH", growth):
                result = mine_parts(parts, 20)
            self.assertEqual(found(result), expected)
            shipped[growth] = sum(t.bytes for t in result.tasks) / cluster.task.BYTES_PER_VALUE
        self.assertLessEqual(shipped[cluster.plan.SPLIT_GROWTH],
                             cluster.plan.SPLIT_GROWTH * roots)
        self.assertGreater(shipped[None], 2 * cluster.plan.SPLIT_GROWTH * roots)

    def test_minsup_forms(self):
        """A fraction as any real number, a count as any integer: the threshold of zelkor.mine."""
        from fractions import Fraction
        data = [["a", "b"], ["a"], ["b", "a"], ["a", "b"]]
        for minsup in (np.float64(0.5), Fraction(3, 4), np.int64(2), 0.75):
            with self.subTest(minsup=minsup):
                result = mine_parts([cluster.read.read_sequences(data)], minsup)
                self.assertEqual(result.threshold, zelkor.mine(data, minsup).threshold)

    def test_nothing_frequent(self):
        for data, minsup in [([], 1), ([[]], 1), ([["a"], ["b"]], 2), ([["a", "b"]], 2)]:
            with self.subTest(data=data):
                result = mine_parts([cluster.read.read_sequences(data)], minsup, min_length=1)
                self.assertEqual((len(result), result.tasks), (0, []))


# Each search option on the divided search, with the oracle's answer: (options, which option
# the case draws at random). A time slice of 0 hands every prefix back, down to the leaves.
SEARCH_CASES = [{}, {"top_k": 1}, {"top_k": 4}, {"output": "closed"}, {"output": "maximal"},
                {"top_k": 3, "output": "closed"}, {"max_gap": 1}, {"max_gap": 2, "min_gap": 2},
                {"max_span": 2}, {"with_sequences": True}, {"max_gap": 2, "with_sequences": True}]
CONSTRAINTS = ("min_gap", "max_gap", "max_span")


def expected_search(data, minsup, options, min_length, max_length):
    """The oracle's {pattern: support} and threshold for the options."""
    db = oracle.as_sets(data)
    theta = max(oracle.theta_of(minsup, len(data)), 1)
    constraints = {k: v for k, v in options.items() if k in CONSTRAINTS}
    everything = oracle_options.mine(db, theta, min_length=1, max_length=max_length,
                                     **constraints)
    wanted = {p: s for p, s in everything.items() if oracle_options.length(p) >= min_length}
    if "top_k" in options:
        wanted = oracle_options.top(wanted, options["top_k"])
        if len(wanted) >= options["top_k"]:
            theta = max(theta, min(wanted.values()))
    if options.get("output", "all") != "all":
        wanted = oracle_options.condensed(wanted, options["output"], min_length)
    return wanted, theta


class DividedSearchTest(unittest.TestCase):
    """The search divided by prefixes over the whole filtered database (what a cluster's workers
    each hold), with prefixes handed back at the end of a time slice."""

    def test_every_option_against_the_oracle(self):
        for seed in range(0, DATABASES, 2):
            rng, data, minsup, _, max_length, min_length = random_case(seed)
            options = dict(rng.choice(SEARCH_CASES))
            time_slice = rng.choice([0.0, 60.0])
            with self.subTest(seed=seed, options=options, time_slice=time_slice):
                parts = [cluster.read.read_sequences(p) for p in in_parts(data, rng)]
                given = {k: v for k, v in options.items() if k not in CONSTRAINTS}
                given["constraints"] = {k: v for k, v in options.items() if k in CONSTRAINTS}
                result = search_parts(parts, minsup, max_length=max_length,
                                      min_length=min_length, time_slice=time_slice, **given)
                wanted, theta = expected_search(data, minsup, options, min_length, max_length)
                self.assertEqual(found(result), wanted)
                self.assertEqual((result.n_sequences, result.threshold, result.complete),
                                 (len(data), theta, True))
                if options.get("with_sequences"):
                    db = oracle.as_sets(data)
                    constraints = given["constraints"]
                    for i, pattern in enumerate(result):
                        itemsets = tuple(frozenset(s) for s in pattern.itemsets)
                        self.assertEqual(list(result.sequences_of(i)),
                                         oracle_options.supporting(db, itemsets, **constraints))

    def test_handed_back_prefixes_keep_the_result_of_one_search(self):
        """With every prefix handed back the tasks multiply, each mining its own prefixes: the
        result is zelkor.mine's, every engine."""
        rng = oracle.seeded(11)
        db = [[-rng.randint(1, 6) for _ in range(rng.randint(3, 9))] for _ in range(60)]
        for engine in ENGINES:
            with self.subTest(engine=engine):
                parts = [cluster.read.read_sequences(p) for p in in_parts(db, rng)]
                result = search_parts(parts, 4, engine=engine, time_slice=0.0)
                expected = zelkor.mine(db, 4, engine=engine)
                self.assertTrue(result.to_pandas().equals(expected.to_pandas()))
                self.assertGreater(len(result.tasks), 6)
                self.assertEqual(sum(t.patterns for t in result.tasks), len(result))

    def test_limits_stop_with_true_patterns(self):
        """max_patterns keeps that many of the true patterns; an expired time limit stops the
        search at once: both marked incomplete, as zelkor.mine marks them."""
        rng = oracle.seeded(12)
        db = [[-rng.randint(1, 5) for _ in range(rng.randint(3, 8))] for _ in range(50)]
        truth = oracle.mine_sets(oracle.as_sets(db), 3)
        parts = [cluster.read.read_sequences(db)]
        for limit in (1, 7, len(truth) - 1):
            with self.subTest(max_patterns=limit):
                result = search_parts(parts, 3, max_patterns=limit, time_slice=0.0)
                self.assertEqual((len(result), result.complete, result.stopped),
                                 (limit, False, "max_patterns"))
                self.assertLessEqual(found(result).items(), truth.items())
        result = search_parts(parts, 3, max_patterns=len(truth))
        self.assertEqual(found(result), truth)
        result = search_parts(parts, 3, time_limit=1e-9)
        self.assertEqual((result.complete, result.stopped), (False, "time_limit"))
        self.assertLessEqual(found(result).items(), truth.items())

    def test_longer_patterns_only(self):
        rng = oracle.seeded(13)
        db = oracle.random_db(rng, n_seqs=30, n_items=5, max_sets=6)
        truth = oracle.mine_sets(oracle.as_sets(db), 3, min_length=3)
        for output in ("all", "closed"):
            with self.subTest(output=output):
                result = search_parts([cluster.read.read_sequences(db)], 3, min_length=3,
                                      output=output, time_slice=0.0)
                wanted = truth if output == "all" else oracle_options.condensed(
                    oracle.mine_sets(oracle.as_sets(db), 3, min_length=1), output, 3)
                self.assertEqual(found(result), wanted)

    def test_gaps_count_the_itemsets_as_read(self):
        """An itemset of infrequent items only is dropped before mining; a gap still counts it."""
        db = [[1, 9, 2], [1, 8, 2], [1, 2]]
        parts = [cluster.read.read_sequences(db)]
        result = search_parts(parts, 2, constraints={"max_gap": 1})
        self.assertEqual(found(result), {})
        result = search_parts(parts, 2, constraints={"max_gap": 2})
        self.assertEqual(found(result), {(frozenset([1]), frozenset([2])): 3})


class FileTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def test_files_keep_their_item_numbers(self):
        for spmf in (False, True):
            for seed in range(0, DATABASES, 10):
                with self.subTest(spmf=spmf, seed=seed):
                    rng = oracle.seeded(seed)
                    db = [[v * 10 for v in seq] for seq in oracle.random_db(rng, n_seqs=20)]
                    folder = os.path.join(self.folder, f"{spmf}{seed}")
                    os.mkdir(folder)
                    paths = write_files(folder, db, rng, spmf)
                    whole = os.path.join(folder, "whole")
                    oracle.write_db(whole, db)
                    result = mine_parts([cluster.read.read_file(p) for p in paths], 2,
                                        task_bytes=20)
                    self.assertEqual(sorted(result), sorted(zelkor.mine(whole, 2)))

    def test_a_file_read_in_ranges(self):
        """Ranges of a few bytes, cut anywhere in a line: each line read once, by the range it
        begins in; a bad token still named by its line of the whole file."""
        rng = oracle.seeded(3)
        db = oracle.random_db(rng, n_seqs=30, n_items=6)
        path = os.path.join(self.folder, "db.txt")
        oracle.write_db(path, db)
        with unittest.mock.patch.object(cluster.read, "RANGE_BYTES", 7):
            ranges = cluster.read.file_ranges(path)
        self.assertGreater(len(ranges), 10)
        parts = [cluster.read.read_file(path, None, r) for r in ranges]
        self.assertEqual(sum(len(p.ends) for p in parts), len(db))
        self.assertEqual(sorted(mine_parts(parts, 2)), sorted(zelkor.mine(path, 2)))
        with open(path, "a") as f:
            f.write("-1 2\n-3 x\n-1\n")
        with self.assertRaisesRegex(ValueError, f"'x' at line {len(db) + 2} of"):
            cluster.read.read_file(path, None, (os.path.getsize(path) - 8, os.path.getsize(path)))

    def test_read_signed_matches_the_line_reader(self):
        """The whole-file reader gives the lines and values of the line reader (each itemset's
        items ascending and distinct), and the same error."""
        texts = ["1 2 3\n-4 5\n\n", "  -1\t+2 \r\n007 -8", "-3 1 2 1\n-1", "", "\n", "1_0 2",
                 "2147483647 -2147483647", "1 x", "1 0", "99999999999", "-2147483648", "- 3",
                 "--5", "1.5 2", "1e3", "0x10", "5,6", "3-4", "7 8\n\n\n9 \n"]
        for k, text in enumerate(texts):
            with self.subTest(text=text):
                path = os.path.join(self.folder, f"{k}.txt")
                with open(path, "wb") as f:
                    f.write(text.encode())
                try:
                    expected = list(zelkor.readers.parse_signed(path))
                except ValueError as error:
                    with self.assertRaisesRegex(ValueError, re.escape(str(error))):
                        cluster.read.read_file(path)
                    continue
                part = cluster.read.read_file(path)
                items = np.append(0, part.items)[np.abs(part.values)]
                values = (np.sign(part.values) * items).tolist()
                got = [values[a:b] for a, b in zip([0, *part.ends[:-1]], part.ends)]
                self.assertEqual(got, [canonical(s) for s in expected])


def canonical(seq):
    return [v for s in oracle.itemsets(seq) for v in (-min(s), *sorted(set(s) - {min(s)}))]


# The stages in the order of docs/architecture.md: each imports only those before it, and none
# imports an executor's library, so that any executor (or none) can run the steps.
STAGES = ["read", "count", "task", "project", "plan", "gather", "written", "data", "local",
          "search", "__init__"]
CLUSTER = os.path.dirname(cluster.__file__)


class LayersTest(unittest.TestCase):
    def test_stages_import_only_earlier_stages(self):
        import ast
        self.assertEqual(sorted(STAGES), sorted(name[:-3] for name in os.listdir(CLUSTER)
                                                if name.endswith(".py")))
        wrong = []
        for k, stage in enumerate(STAGES):
            with open(os.path.join(CLUSTER, f"{stage}.py")) as f:
                tree = ast.parse(f.read())
            for node in tree.body:      # the module's own imports, not those inside functions
                if isinstance(node, ast.Import):
                    names = [a.name for a in node.names]
                elif isinstance(node, ast.ImportFrom):
                    names = [f"{node.module}.{a.name}" for a in node.names]
                else:
                    continue
                for name in names:
                    parts = name.split(".")
                    if parts[:2] == ["zelkor", "cluster"] and parts[2] not in STAGES[:k]:
                        wrong.append(f"{stage} imports {name}")
                    if parts[0] in ("dask", "distributed") or parts[:2] == ["zelkor", "dask"]:
                        wrong.append(f"{stage} imports {name}")
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
