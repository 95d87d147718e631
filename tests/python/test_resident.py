"""A database kept in a worker for the tasks of a divided search (`_zelkor._Database`): `_run`
takes it as its data and finds, for the prefixes asked, every pattern beginning with one of them
with its true support, the supporting sequences numbered by the database's rows; it refuses
arrays that do not make a database, and threads may run tasks on it at once."""
import concurrent.futures
import os
import random
import unittest
import unittest.mock

import numpy as np

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, OCCURRENCE_ENGINES
from zelkor import cluster
from zelkor.cluster import local, read, search

RANDOM_DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "60")) // 2 or 1


def random_database(rng):
    """A random signed database with each itemset's items in increasing order, as a filtered
    database holds them; empty sequences too."""
    out = []
    for seq in oracle.random_db(rng):
        canonical = []
        for itemset in oracle.itemsets(seq):
            members = sorted(itemset)
            canonical += [-members[0]] + members[1:]
        out.append(canonical)
    return out


def flat(db):
    values = np.array([v for s in db for v in s], np.int32)
    ends = np.cumsum([len(s) for s in db], dtype=np.int64)
    return values, ends


def random_prefixes(rng, db):
    items = sorted({abs(v) for s in db for v in s}) or [1]
    prefixes = []
    for _ in range(rng.randint(1, 3)):
        first, then = rng.choice(items), rng.choice(items)
        prefix = [(-first,), (-first, -then), (-first, then) if then > first else (-first,)]
        prefixes.append(rng.choice(prefix))
    return sorted(set(prefixes))


def patterns(run):
    """{pattern: (support, supporting rows or None)} of a `_run` result."""
    values = np.frombuffer(run["values"], np.int32).tolist()
    ends = [0] + np.frombuffer(run["ends"], np.uint64).tolist()
    supports = np.frombuffer(run["supports"], np.uint64).tolist()
    rows = [None] * len(supports)
    if "sequences" in run:
        numbers = np.frombuffer(run["sequences"], np.uint32).tolist()
        bounds = [0] + np.frombuffer(run["sequence_ends"], np.uint64).tolist()
        rows = [numbers[a:b] for a, b in zip(bounds, bounds[1:])]
    return {tuple(values[a:b]): (s, r) for a, b, s, r in zip(ends, ends[1:], supports, rows)}


def begins(pattern, prefixes):
    return any(pattern[:len(u)] == u for u in prefixes)


def signed(pattern_sets):
    """A pattern of frozensets in the signed form (each itemset's items in increasing order)."""
    values = []
    for itemset in pattern_sets:
        members = sorted(itemset)
        values += [-members[0]] + members[1:]
    return tuple(values)


class ResidentDatabaseTest(unittest.TestCase):
    def test_a_task_finds_the_patterns_of_its_prefixes(self):
        rng = random.Random(29)
        for case in range(RANDOM_DATABASES):
            db = random_database(rng)
            theta = rng.randint(1, 3)
            prefixes = random_prefixes(rng, db)
            database = _zelkor._Database(*flat(db))
            whole = dict(oracle.mine(db, theta))
            db_sets = [oracle.itemsets(s) for s in db]
            for item in sorted({abs(v) for s in db for v in s}):
                if oracle.support(db_sets, (-item,)) >= theta:
                    whole[(-item,)] = oracle.support(db_sets, (-item,))
            want = {p: (s, None) for p, s in whole.items() if begins(p, prefixes)}
            for engine in ENGINES:
                with self.subTest(case=case, engine=engine, prefixes=prefixes):
                    run = _zelkor._run(engine, database, theta, prefixes=[list(u) for u in prefixes],
                                       min_length=1, threads=1)
                    self.assertEqual(patterns(run), want)

    def test_supporting_sequences_are_rows_and_places_are_its_own(self):
        rng = random.Random(31)
        for case in range(RANDOM_DATABASES):
            db = random_database(rng)
            times = [np.cumsum([rng.randint(1, 3) for _ in oracle.itemsets(s)]).tolist() for s in db]
            places = np.array([t for ts in times for t in ts], np.int64)
            theta, max_gap = rng.randint(1, 3), rng.randint(1, 3)
            prefixes = random_prefixes(rng, db)
            database = _zelkor._Database(*flat(db), places)
            self.assertTrue(database.has_places)
            db_sets = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]
            found = oracle_options.mine(db_sets, theta, times, min_length=1, max_gap=max_gap)
            want = {signed(p): (s, oracle_options.supporting(db_sets, p, times, max_gap=max_gap))
                    for p, s in found.items() if begins(signed(p), prefixes)}
            for engine in OCCURRENCE_ENGINES:
                with self.subTest(case=case, engine=engine, prefixes=prefixes):
                    run = _zelkor._run(engine, database, theta, prefixes=[list(u) for u in prefixes],
                                       min_length=1, threads=1, with_sequences=True,
                                       max_gap=max_gap)
                    self.assertEqual(patterns(run), want)

    def test_arrays_at_any_byte_offset(self):
        """Arrays unpickled from a message may lie at an odd offset: the same database."""
        db = random_database(random.Random(3))
        values, ends = flat(db)

        def shifted(array):
            raw = b"\0" + array.tobytes()
            return np.frombuffer(raw, array.dtype, offset=1)

        want = patterns(_zelkor._run("LargePrefixProjection", _zelkor._Database(values, ends), 1,
                                     threads=1))
        got = patterns(_zelkor._run("LargePrefixProjection",
                                    _zelkor._Database(shifted(values), shifted(ends)), 1,
                                    threads=1))
        self.assertFalse(shifted(values).flags.aligned)
        self.assertEqual(got, want)

    def test_threads_run_tasks_on_two_databases_at_once(self):
        rng = random.Random(5)
        dbs = [random_database(random.Random(k)) for k in (1, 2)]
        databases = [_zelkor._Database(*flat(db)) for db in dbs]
        tasks = [(k, random_prefixes(rng, dbs[k])) for k in range(2) for _ in range(20)]

        def run(task, database=None):
            k, prefixes = task
            data = database if database is not None else dbs[k]
            return patterns(_zelkor._run("LargePrefixProjection", data, 1, threads=1,
                                         prefixes=[list(u) for u in prefixes]))

        want = [run(t) for t in tasks]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            got = list(pool.map(lambda t: run(t, databases[t[0]]), tasks * 3))
        self.assertEqual(got, want * 3)

    def test_arrays_that_make_no_database_are_refused(self):
        values = np.array([-1, 2, -3], np.int32)
        cases = [
            ((values, np.array([2, 1], np.int64)), ValueError, "increasing offsets"),
            ((values, np.array([1, 2], np.int64)), ValueError, "end at the number of values, 3"),
            ((np.array([-1, 0, -3], np.int32), np.array([3], np.int64)), ValueError, "0"),
            ((values, np.array([3], np.int64), np.array([0], np.int64)), ValueError,
             "2 itemsets, 1 places"),
            ((values.astype(np.int64), np.array([3], np.int64)), TypeError, "values"),
            ((values, np.array([3], np.int64), [0, 1]), TypeError, "places"),
        ]
        for arguments, error, text in cases:
            with self.subTest(text=text), self.assertRaisesRegex(error, text):
                _zelkor._Database(*arguments)
        database = _zelkor._Database(values, np.array([3], np.int64))
        with self.assertRaisesRegex(ValueError, "times"):
            _zelkor._run("PrefixProjection", database, 1, times=np.array([0, 1], np.int64))


class WorkerKeepingTest(unittest.TestCase):
    """A process keeps each call's database apart from the others' and forgets it when the call
    ends, however it ends."""

    def search(self, db, **options):
        return search.search(cluster.InProcess(), [read.read_sequences(db)], 2, time_slice=0.0,
                             **options)

    def test_calls_side_by_side_keep_their_own_databases(self):
        rng = random.Random(3)
        dbs = [[[-rng.randint(1, 5) for _ in range(rng.randint(1, 7))] for _ in range(30)]
               for _ in range(2)]
        want = [zelkor.mine(db, 2).to_pandas() for db in dbs]
        # Tasks of the two calls take turns in this process, each handing back every prefix.
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            got = list(pool.map(lambda k: self.search(dbs[k % 2]).to_pandas(), range(8)))
        for k, frame in enumerate(got):
            self.assertTrue(frame.equals(want[k % 2]), k)
        self.assertEqual(dict(local._LOCAL), {})

    def test_a_call_that_fails_forgets_its_database(self):
        failing = unittest.mock.patch.object(search, "_search",
                                             side_effect=MemoryError("short of memory"))
        with failing, self.assertRaisesRegex(MemoryError, "short of memory"):
            self.search([[-1, -2], [-1, -2]])
        self.assertEqual(dict(local._LOCAL), {})


if __name__ == "__main__":
    unittest.main()
