"""zelkor.dask.mine on a local cluster of two single-threaded worker processes, which the tests
start and close: the patterns and supports of zelkor.mine on the whole data, from files, bags and
event tables in several partitions and from the real databases; a dominant root split over tasks;
patterns written to Parquet; bad input; the command line."""
import contextlib
import io
import itertools
import logging
import os
import re
import tempfile
import unittest

try:
    import dask.bag as dask_bag
    import dask.dataframe as dd
    import distributed
    import pandas as pd
    import pyarrow  # noqa: F401  (output= writes Parquet)
except ImportError as error:
    raise unittest.SkipTest(f"needs zelkor[dask]: {error}")

import numpy as np

import oracle
import zelkor
from harness import SHARED_DATA
from test_partitioned import LABELS, found, write_files
from zelkor import cli
from zelkor.cluster import task
from zelkor import dask as zdask

HAVE_DATA = os.path.isdir(SHARED_DATA)
REAL = [("bms1", 60), ("bms1", 45), ("sign", 110), ("kosarak10k", 20), ("foodmart", 9),
        ("foodmart", 14)]
PAGES = [None] + [f"page{k}" for k in range(1, 9)]
CLUSTER = {}


def setUpModule():
    stack = contextlib.ExitStack()
    cluster = stack.enter_context(distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0",
        silence_logs=logging.CRITICAL))
    client = stack.enter_context(distributed.Client(cluster))
    # Both workers before any test: a plan sized for one worker would not split what the tests
    # expect split (a worker may register late on a loaded machine or under a sanitizer).
    client.wait_for_workers(2, timeout=300)
    CLUSTER.update(stack=stack, client=client)


def tearDownModule():
    CLUSTER.pop("stack").close()


def random_db(seed):
    rng = oracle.seeded(seed)
    return rng, oracle.random_db(rng, n_seqs=rng.randint(5, 40), n_items=rng.randint(2, 8),
                                 max_sets=6, max_set_size=3)


def events(db, rng, labels):
    """The database as an event table, rows shuffled: one row per item, itemsets by time."""
    rows = [(f"user{k}", labels[item], 10 * t)
            for k, seq in enumerate(db) for t, itemset in enumerate(oracle.itemsets(seq))
            for item in itemset]
    rng.shuffle(rows)
    return pd.DataFrame(rows, columns=["user", "page", "time"])


class ClusterTest(unittest.TestCase):
    def setUp(self):
        self.client = CLUSTER["client"]
        # A worker the nanny restarts (one that failed a task's memory check under a sanitizer)
        # may still be on its way: plans are sized by the workers present.
        self.client.wait_for_workers(2, timeout=300)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def assertSame(self, result, expected, as_sets=False):
        """Equal patterns (itemsets in the same order, or as sets) with equal supports."""
        self.assertEqual(len(result), len(expected))
        if as_sets:
            self.assertEqual(found(result), found(expected))
        else:
            self.assertEqual(set(result), set(expected))
        self.assertEqual((result.n_sequences, result.threshold),
                         (expected.n_sequences, expected.threshold))


    def assertHoldsItsFiles(self, result):
        """The directory holds the result's files and nothing else (no file cut away, none a
        task wrote after the call), and their rows are the result's."""
        import pyarrow.parquet as pq
        self.assertEqual(sorted(os.listdir(result.write_to)),
                         sorted(os.path.basename(f) for f in result.files))
        self.assertEqual(sum(pq.read_metadata(f).num_rows for f in result.files), len(result))


class SourceTest(ClusterTest):
    def test_bags_of_labelled_sequences(self):
        """Itemsets given as sets compare as sets: the order of a set's items, and so of their
        numbers, is the process's own."""
        for seed in range(6):
            rng, db = random_db(seed)
            data = oracle.labelled(db, rng, LABELS[:9])
            minsup, min_length = rng.choice([2, 3, 0.3]), rng.choice([1, 2])
            with self.subTest(seed=seed):
                bag = dask_bag.from_sequence(data, npartitions=rng.randint(1, 4))
                result = zdask.mine(bag, minsup, client=self.client, min_length=min_length,
                                    task_bytes=rng.choice([None, 40]))
                expected = zelkor.mine(data, minsup, min_length=min_length)
                self.assertSame(result, expected, as_sets=True)

    def test_files_globs_and_lists(self):
        for seed, spmf in [(1, False), (2, True)]:
            with self.subTest(spmf=spmf):
                rng, db = random_db(seed)
                folder = os.path.join(self.folder, str(seed))
                os.mkdir(folder)
                paths = write_files(folder, db, rng, spmf)
                whole = os.path.join(self.folder, f"whole{seed}.txt")
                oracle.write_db(whole, db)
                expected = zelkor.mine(whole, 2, format="signed")
                form = "spmf" if spmf else "signed"
                self.assertSame(zdask.mine(os.path.join(folder, "part*.txt"), 2,
                                           client=self.client, format=form), expected)
                self.assertSame(zdask.mine(paths, 2, client=self.client, engine="RAZivuv",
                                           format=form), expected)

    def test_event_tables_with_sequences_across_partitions(self):
        """Each user's events lie in several partitions; with an order column itemsets are
        events of equal time, without one every event is an itemset in row order. (Items of one
        type: dask turns a column of mixed types into strings.)"""
        for order in ("time", None):
            for seed in range(3):
                with self.subTest(order=order, seed=seed):
                    rng, db = random_db(seed + 10)
                    frame = events(db, rng, PAGES)
                    table = dd.from_pandas(frame, npartitions=3, sort=False)
                    result = zdask.mine(table, 2, client=self.client, sequence="user",
                                        item="page", order=order)
                    expected = zelkor.mine(frame, 2, sequence="user", item="page", order=order)
                    self.assertSame(result, expected)

    @unittest.skipUnless(HAVE_DATA, "no shared data")
    def test_real_databases(self):
        """Each file cut into three partitions mines to the patterns of the whole file."""
        for name, minsup in REAL:
            with self.subTest(name=name, minsup=minsup):
                path = os.path.join(SHARED_DATA, f"{name}.txt")
                folder = os.path.join(self.folder, f"{name}{minsup}")
                os.mkdir(folder)
                with open(path) as f:
                    lines = f.readlines()
                third = len(lines) // 3 + 1
                for k in range(3):
                    with open(os.path.join(folder, f"{k}.txt"), "w") as f:
                        f.writelines(lines[k * third:(k + 1) * third])
                result = zdask.mine(os.path.join(folder, "*.txt"), minsup, client=self.client)
                self.assertSame(result, zelkor.mine(path, minsup))

    def test_bad_input_in_one_partition(self):
        """The error zelkor.mine raises for the bad file, naming it and the line."""
        good, bad = os.path.join(self.folder, "a.txt"), os.path.join(self.folder, "b.txt")
        oracle.write_db(good, [[-1, -2], [-2, -3]])
        with open(bad, "w") as f:
            f.write("-1 -2\n-3 -4\n-1 x\n")
        message = re.escape(f"invalid token 'x' at line 3 of {bad}")
        with self.assertRaisesRegex(ValueError, message):
            zelkor.mine(bad, 1)
        with self.assertRaisesRegex(ValueError, message):
            zdask.mine([good, bad], 1, client=self.client)
        with self.assertRaisesRegex(ValueError, message):    # the current client's call alike
            zdask.mine([good, bad], 1)
        with self.assertRaises(FileNotFoundError):
            zdask.mine(os.path.join(self.folder, "none*.txt"), 1, client=self.client)

    def test_arguments(self):
        bag = dask_bag.from_sequence([["a", "b"]], npartitions=1)
        frame = dd.from_pandas(pd.DataFrame({"u": [1], "p": ["a"], "t": [0]}), npartitions=1)
        for options, error, message in [
                ({"minsup": 0}, ValueError, "minsup"),
                ({"minsup": 1, "engine": "x"}, ValueError, "engine"),
                ({"minsup": 1, "format": "spmf"}, TypeError, "format"),
                ({"minsup": 1, "task_bytes": 0}, ValueError, "task_bytes"),
                ({"minsup": 1, "client": "localhost"}, TypeError, "client"),
                ({"minsup": 1, "output": "patterns/"}, ValueError, "give write_to="),
                ({"minsup": 1, "divide": "rows"}, ValueError, "divide"),
                ({"minsup": 1, "time_slice": 0}, ValueError, "time_slice"),
                ({"minsup": 1, "threads": 0}, ValueError, "threads"),
                ({"top_k": 3, "divide": "data"}, ValueError, "top_k needs the search divided"),
                ({"minsup": 1, "excludes": "a", "write_to": "x"}, ValueError,
                 "write_to does not combine with starts_with"),
                ({"minsup": 1, "engine": "RAZivuv", "max_gap": 2}, ValueError, "max_gap"),
                ({}, TypeError, "top_k=K")]:
            with self.subTest(options=options), self.assertRaisesRegex(error, message):
                zdask.mine(bag, **{"client": self.client, **options})
        for options, message in [({"max_gap": 2, "order": "t"}, "itemset places"),
                                 ({"with_sequences": True}, "files and bags")]:
            with self.subTest(options=options), self.assertRaisesRegex(ValueError, message):
                zdask.mine(frame, 1, client=self.client, sequence="u", item="p",
                           **{"order": None, **options})
        with self.assertRaisesRegex(TypeError, "source must be"):
            zdask.mine(42, 1, client=self.client)


class WorkTest(ClusterTest):
    @unittest.skipUnless(HAVE_DATA, "no shared data")
    def test_a_dominant_root_is_split(self):
        """msnbc has 17 items, one in most sequences: its projected data is more than a task's
        share, so its extensions are mined by tasks of their own and no task owns it whole."""
        path = os.path.join(SHARED_DATA, "msnbc.txt")
        result = zdask.mine(path, 0.02, client=self.client, divide="data")
        self.assertSame(result, zelkor.mine(path, 0.02))
        owned = [p for report in result.tasks for p in report.prefixes]
        split_roots = {p[0][0] for p in owned if len(p) > 1 or len(p[0]) > 1}
        self.assertTrue(split_roots)
        self.assertFalse(split_roots & {p[0][0] for p in owned if p == (p[0][:1],)})
        self.assertGreater(len([p for p in owned if p[0][0] in split_roots]), 1)

    def test_progress_reports_the_patterns_of_finished_tasks(self):
        """progress(patterns_found, seconds) as zelkor.mine calls it: once per finished task
        with the patterns found so far, then once with the final count; both ways of dividing,
        and written to files. Also: without client=, the current client runs the call."""
        rng, db = random_db(4)
        expected = len(zelkor.mine(db, 2))
        for name, options in [("data", dict(task_bytes=40)),
                              ("search", dict(divide="search", time_slice=0.001)),
                              ("written", dict(task_bytes=40, write_to=True))]:
            with self.subTest(name):
                calls = []
                if options.get("write_to"):
                    options = dict(options, write_to=os.path.join(self.folder, name))
                result = zdask.mine(dask_bag.from_sequence(db, npartitions=2), 2,
                                    progress=lambda found, seconds: calls.append((found, seconds)),
                                    **options)
                self.assertEqual(len(result), expected)
                found = [f for f, _ in calls]
                steps = np.diff(found[:-1], prepend=0).tolist()
                self.assertEqual(sorted(steps), sorted(t.patterns for t in result.tasks))
                self.assertEqual(found[-1], expected)
                seconds = [s for _, s in calls]
                self.assertTrue(all(isinstance(s, float) and s >= 0 for s in seconds))
                self.assertEqual(seconds[:-1], sorted(seconds[:-1]))


# Each search option on the cluster against zelkor.mine on the whole data (the oracle judges
# the same options in test_partitioned).
CLUSTER_CASES = [{"top_k": 25}, {"top_k": 10, "output": "maximal"}, {"output": "closed"},
                 {"output": "maximal", "max_length": 3}, {"min_gap": 2, "max_span": 4},
                 {"max_gap": 1, "with_sequences": True}, {"with_sequences": True},
                 {"output": "closed", "min_length": 3}, {"output": "closed", "with_sequences": True}]


class OptionTest(ClusterTest):
    def test_every_option_as_zelkor_mine_gives_it(self):
        """Also with tasks handing their prefixes back early, and with the patterns written to
        a directory (the tasks' files made final over all of them): the same DataFrame."""
        rng, db = random_db(21)
        db = db * 3
        path = os.path.join(self.folder, "db.txt")
        oracle.write_db(path, db)
        for k, options in enumerate(CLUSTER_CASES):
            options = {"min_length": 1, **options}
            minsup = None if "top_k" in options else 4
            expected = zelkor.mine(path, minsup, **options)
            explode = options.get("with_sequences", False)
            for time_slice, write in itertools.product((0.5, 0.001), (False, True)):
                with self.subTest(options=options, time_slice=time_slice, write=write):
                    out = os.path.join(self.folder, f"out{k}-{time_slice}") if write else None
                    result = zdask.mine(path, minsup, client=self.client, time_slice=time_slice,
                                        write_to=out, **options)
                    self.assertSame(result, expected)
                    self.assertTrue(result.to_pandas(explode=explode).equals(
                        expected.to_pandas(explode=explode)))
                    if write:
                        self.assertHoldsItsFiles(result)

    def test_item_constraints_as_zelkor_mine_gives_them(self):
        rng, db = random_db(23)
        bag = dask_bag.from_sequence(db * 3, npartitions=2)
        items = sorted({value for s in db for value in s})
        for constraints in ({"excludes": items[:2]}, {"starts_with": items[1:3]},
                            {"ends_with": items[0], "contains": items[2]},
                            {"starts_with": items[0], "excludes": items[3]}):
            with self.subTest(constraints=constraints):
                result = zdask.mine(bag, 3, client=self.client, min_length=1, **constraints)
                self.assertEqual(result, zelkor.mine(db * 3, 3, min_length=1, **constraints))
        with self.assertRaisesRegex(ValueError, "top_k does not combine with starts_with"):
            zdask.mine(bag, 3, client=self.client, top_k=3, excludes=items[0])

    def test_limits_mark_the_result_incomplete(self):
        rng, db = random_db(22)
        bag = dask_bag.from_sequence(db * 4, npartitions=2)
        every = zelkor.mine(db * 4, 2)
        result = zdask.mine(bag, 2, client=self.client, max_patterns=5)
        self.assertEqual((len(result), result.complete, result.stopped),
                         (5, False, "max_patterns"))
        self.assertLessEqual(set(result), set(every))
        result = zdask.mine(bag, 2, client=self.client, time_limit=1e-6)
        self.assertEqual((result.complete, result.stopped), (False, "time_limit"))
        self.assertLessEqual(set(result), set(every))


class WorkerCheckTest(ClusterTest):
    """A worker that cannot run the tasks is named at once: the call neither waits for ever nor
    loses a worker unpickling a task."""

    def on_one_worker(self, hide):
        worker = sorted(self.client.scheduler_info()["workers"])[0]
        self.client.run(hide, workers=[worker])
        self.addCleanup(self.client.run, lambda: __import__("sys").modules.update(
            __import__("builtins").__dict__.pop("zelkor_hidden", {})), workers=[worker])
        return worker

    def test_a_worker_without_zelkor(self):
        def hide():
            import builtins
            import sys
            builtins.zelkor_hidden = {"zelkor": sys.modules["zelkor"]}
            sys.modules["zelkor"] = None        # import zelkor now fails
        hide.__module__ = "__main__"            # sent by value: the test module is not there
        worker = self.on_one_worker(hide)
        bag = dask_bag.from_sequence([["a", "b"]], npartitions=1)
        with self.assertRaisesRegex(RuntimeError, re.escape(worker) + " cannot import zelkor"):
            zdask.mine(bag, 1, client=self.client)

    def test_a_worker_with_another_version(self):
        def hide():
            import builtins
            import sys
            import types
            builtins.zelkor_hidden = {"zelkor": sys.modules["zelkor"]}
            sys.modules["zelkor"] = types.SimpleNamespace(__version__="0.0.1")
        hide.__module__ = "__main__"
        worker = self.on_one_worker(hide)
        bag = dask_bag.from_sequence([["a", "b"]], npartitions=1)
        with self.assertRaisesRegex(RuntimeError, re.escape(worker) + " runs zelkor 0.0.1"):
            zdask.mine(bag, 1, client=self.client)


class OutputTest(ClusterTest):
    def test_output_directory_reads_back_as_the_gathered_result(self):
        rng, db = random_db(3)
        bag = dask_bag.from_sequence(oracle.labelled(db, rng, PAGES), npartitions=3)
        for divide in ("data", "search"):
            with self.subTest(divide=divide):
                out = os.path.join(self.folder, f"out-{divide}")
                gathered = zdask.mine(bag, 2, client=self.client, divide=divide, min_length=1)
                written = zdask.mine(bag, 2, client=self.client, divide=divide, min_length=1,
                                     write_to=out)
                self.assertEqual(len(written), len(gathered))
                self.assertRegex(repr(written), f"^<zelkor.Result: {len(gathered):,} patterns .*"
                                                f"written to {re.escape(out)} in ")
                with self.assertWarns(DeprecationWarning):
                    self.assertEqual(written.n_patterns, len(gathered))
                self.assertTrue(written.files and all(os.path.exists(f) for f in written.files))
                self.assertIsInstance(written, zelkor.Result)
                self.assertEqual((written.written, written.write_to), (len(gathered), out))
                self.assertTrue(written.to_pandas().equals(gathered.to_pandas()))
                self.assertEqual(list(written), list(gathered))
                with self.assertRaisesRegex(FileExistsError, "already holds pattern files"):
                    zdask.mine(bag, 2, client=self.client, write_to=out)
        mixed = dask_bag.from_sequence([[1, "a"], [1, "a"]], npartitions=1)
        with self.assertRaisesRegex(TypeError, "items of one type"):
            zdask.mine(mixed, 2, client=self.client, write_to=os.path.join(self.folder, "mixed"))

    def test_closed_output_is_served(self):
        """output= means what it means in zelkor.mine, not a directory named closed/."""
        rng, db = random_db(8)
        bag = dask_bag.from_sequence(db, npartitions=2)
        for output in ("closed", "maximal"):
            with self.subTest(output=output):
                self.assertSame(zdask.mine(bag, 2, client=self.client, output=output),
                                zelkor.mine(db, 2, output=output))
        self.assertFalse(os.path.exists("closed"))

    def test_links_planted_in_the_folder_are_not_followed(self):
        """A folder holding anything is refused; a link where a file is to be written is
        replaced, its target untouched."""
        import pyarrow as pa
        target = os.path.join(self.folder, "target")
        with open(target, "w") as f:
            f.write("keep")
        out = os.path.join(self.folder, "out")
        os.mkdir(out)
        os.symlink(target, os.path.join(out, "part-00000.parquet.partial"))
        bag = dask_bag.from_sequence([["a", "b"]] * 3, npartitions=1)
        with self.assertRaisesRegex(FileExistsError, "not this run's"):
            zdask.mine(bag, 2, client=self.client, write_to=out)
        link = os.path.join(self.folder, "part-00001.parquet")
        os.symlink(target, link)
        found = task.Found.of(np.array([-1, -2], np.int32), np.array([2], np.uint64),
                                     np.array([3], np.uint64))
        task.write_parquet(link, found, pa.array(["a", "b"]))
        self.assertFalse(os.path.islink(link))
        with open(target) as f:
            self.assertEqual(f.read(), "keep")


class CommandLineTest(ClusterTest):
    def main(self, *args):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = cli.main(list(args))
        return status, err.getvalue()

    def test_scheduler_and_workers(self):
        rng, db = random_db(6)
        path = os.path.join(self.folder, "db.txt")
        oracle.write_db(path, db)
        out = {name: os.path.join(self.folder, f"{name}.tsv")
               for name in ("alone", "cluster", "local")}
        address = self.client.scheduler.address
        # A cluster's patterns are written most frequent first, as --sort writes them alone.
        self.assertEqual(self.main("mine", path, "--minsup", "2", "--sort", "-o",
                                   out["alone"])[0], 0)
        self.assertEqual(self.main("mine", path, "--minsup", "2", "--scheduler", address,
                                   "-o", out["cluster"])[0], 0)
        self.assertEqual(self.main("mine", path, "--minsup", "2", "--workers", "1",
                                   "-o", out["local"])[0], 0)
        texts = {name: open(f).read() for name, f in out.items()}
        self.assertEqual(texts["cluster"], texts["alone"])
        self.assertEqual(texts["local"], texts["alone"])
        for flags in (["--max-patterns", "5"], ["--closed"], ["--top-k", "4"]):
            with self.subTest(flags=flags):
                alone, cluster = (os.path.join(self.folder, f"{k}.tsv") for k in "ac")
                self.assertEqual(self.main("mine", path, "--minsup", "2", *flags, "-o",
                                           alone)[0], 0)
                self.assertEqual(self.main("mine", path, "--minsup", "2", *flags, "--scheduler",
                                           address, "-o", cluster)[0], 0)
                if flags[0] != "--max-patterns":        # which five is the search's own
                    self.assertEqual(open(cluster).read(), open(alone).read())


if __name__ == "__main__":
    unittest.main()
