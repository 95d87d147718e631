"""The package's engine entry `_zelkor._run`: results as flat arrays with supports, the same
threshold for every engine, limits that stop a search cleanly, and no output of its own."""
import array
import os
import signal
import tempfile
import time
import unittest

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, TOP_K_ENGINES, ScratchFiles, captured_fd, dense_db

RANDOM_DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "60")) // 2 or 1


def patterns(result):
    """[(pattern tuple, support)] in report order, read from the flat arrays."""
    values = memoryview(result["values"]).tolist()
    ends = memoryview(result["ends"]).tolist()
    supports = memoryview(result["supports"]).tolist()
    out, begin = [], 0
    for end, support in zip(ends, supports):
        out.append((tuple(values[begin:end]), support))
        begin = end
    return out


def expected(db, theta, min_length=2, max_length=None):
    """The oracle's patterns within the lengths, single items included from min_length 1."""
    found = dict(oracle.mine(db, theta))
    if min_length == 1:
        sets = [oracle.itemsets(s) for s in db]
        for item in sorted({abs(v) for s in db for v in s}):
            sup = oracle.support(sets, (-item,))
            if sup >= theta:
                found[(-item,)] = sup
    return {p: s for p, s in found.items()
            if len(p) >= min_length and (max_length is None or len(p) <= max_length)}


class OracleTest(ScratchFiles):
    def test_every_engine_and_input_matches_the_oracle(self):
        rng = oracle.seeded(2027)
        for case in range(RANDOM_DATABASES):
            db = oracle.random_db(rng)
            path = self.write("".join(" ".join(map(str, s)) + "\n" for s in db))
            minsup = rng.choice([1, 2, 3, 0.3, 0.5])
            theta = max(1, -(-len(db) * minsup // 1) if minsup < 1 else minsup)
            theta = int(theta)
            min_length = rng.choice([1, 2])
            max_length = rng.choice([None, 2, 3])
            want = expected(db, theta, min_length, max_length)
            for name in ENGINES:
                for data in (db, path):
                    for preproc in (False, True):
                        with self.subTest(case=case, engine=name, file=data is path, preproc=preproc):
                            r = _zelkor._run(name, data, minsup, preproc=preproc,
                                             min_length=min_length, max_length=max_length)
                            got = patterns(r)
                            self.assertEqual(dict(got), want)
                            self.assertEqual(len(got), len(want))  # each reported once
                            self.assertEqual((r["N"], r["threshold"], r["complete"]),
                                             (len(db), theta, True))

    def test_single_items_come_first_and_limits_count_them(self):
        db = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
        r = _zelkor._run("PrefixProjection", db, 2, min_length=1)
        got = patterns(r)
        self.assertEqual(got[:3], [((-1,), 2), ((-2,), 3), ((-3,), 3)])
        r = _zelkor._run("PrefixProjection", db, 2, min_length=1, max_patterns=2)
        self.assertEqual((patterns(r), r["stopped"]), ([((-1,), 2), ((-2,), 3)], "max_patterns"))
        self.assertEqual(len(patterns(_zelkor._run("RAZivuv", db, 2, min_length=1, max_length=1))), 3)


class ScopeTest(ScratchFiles):
    def test_tasks_of_a_divided_search_add_up_to_the_whole(self):
        """Searching each first item, or each two-item beginning, on its own finds every pattern
        once with its true support."""
        rng = oracle.seeded(77)
        for case in range(RANDOM_DATABASES // 3 or 1):
            db = oracle.random_db(rng, n_seqs=10, n_items=4)
            path = self.write("".join(" ".join(map(str, s)) + "\n" for s in db))
            items = range(1, 5)
            roots = [[[-a]] for a in items]
            pairs = [[[-a, b] for b in items] + [[-a, -b] for b in items] for a in items]
            for name in ENGINES:
                for data, preproc in ((db, False), (path, True)):
                    whole = dict(patterns(_zelkor._run(name, data, 2, preproc=preproc, min_length=1)))
                    for kind, split in (("roots", roots), ("pairs", pairs)):
                        with self.subTest(case=case, engine=name, preproc=preproc, split=kind):
                            parts = [patterns(_zelkor._run(name, data, 2, preproc=preproc,
                                                           min_length=1, prefixes=scope))
                                     for scope in split]
                            got = [p for part in parts for p in part]
                            singles = {p: s for p, s in whole.items() if len(p) == 1}
                            if kind == "pairs":  # single items begin no pair
                                got += list(singles.items())
                            self.assertEqual(len(got), len(whole))
                            self.assertEqual(dict(got), whole)


class ThreadsTest(ScratchFiles):
    """A search divided over threads finds what one search finds, in the same order."""

    def test_same_patterns_and_order_as_one_thread(self):
        rng = oracle.seeded(99)
        cases = [oracle.random_db(rng) for _ in range(RANDOM_DATABASES // 3 or 1)]
        judged = len(cases)  # the oracle judges the random ones; the dense ones take it too long
        cases += [dense_db(n=200, length=10, items=3), dense_db(n=300, length=12, items=9)]
        for case, db in enumerate(cases):
            path = self.write("".join(" ".join(map(str, s)) + "\n" for s in db))
            want = expected(db, oracle.theta_of(0.3, len(db))) if case < judged else None
            for name in ENGINES:
                for data, kwargs in ((db, {}), (path, {"preproc": True}),
                                     (db, {"max_length": 3, "min_length": 1}),
                                     (db, {"prefixes": [[-1], [-2, -3]]})):
                    one = _zelkor._run(name, data, 0.3, threads=1, **kwargs)
                    if want is not None and not kwargs:
                        with self.subTest(case=case, engine=name, threads=1):
                            self.assertEqual(dict(patterns(one)), want)
                    for threads in (2, 3, 64):
                        with self.subTest(case=case, engine=name, threads=threads, **kwargs):
                            r = _zelkor._run(name, data, 0.3, threads=threads, **kwargs)
                            self.assertEqual(patterns(r), patterns(one))
                            self.assertTrue(r["complete"])
                            if r["threads"] > 1:
                                self.assertTrue(all(t >= 0 for t in r["task_seconds"]))
                            else:  # engines whose search runs on one thread
                                self.assertEqual(r["task_seconds"], [])

    def test_files_of_sparse_item_numbers(self):
        # A divided search over a file numbers its frequent items 1, 2, ... whatever the file's
        # numbers: the patterns come back in the file's numbers, the scopes are renumbered too.
        rng = oracle.seeded(31)
        for case in range(RANDOM_DATABASES // 3 or 1):
            db = [[v * 100003 + (7 if v > 0 else -7) for v in s]
                  for s in oracle.random_db(rng, n_seqs=rng.randint(4, 14))]
            path = self.write("".join(" ".join(map(str, s)) + "\n" for s in db))
            first = sorted({abs(v) for s in db for v in s})[:2]
            for kwargs in ({}, {"min_length": 1, "max_length": 2},
                           {"prefixes": [[-item] for item in first]}):
                for name in ENGINES:
                    one = _zelkor._run(name, path, 0.3, threads=1, **kwargs)
                    if not kwargs:
                        with self.subTest(case=case, engine=name):
                            self.assertEqual(dict(patterns(one)),
                                             expected(db, oracle.theta_of(0.3, len(db))))
                    for threads in (2, 5):
                        with self.subTest(case=case, engine=name, threads=threads, **kwargs):
                            self.assertEqual(patterns(_zelkor._run(name, path, 0.3, threads=threads,
                                                                   **kwargs)), patterns(one))

    def test_stops_and_failures_of_a_divided_search(self):
        db = dense_db()
        for name in ENGINES:
            with self.subTest(engine=name):
                r = _zelkor._run(name, db, 0.5, threads=2, time_limit=0.3)
                self.assertEqual((r["complete"], r["stopped"], r["threads"]), (False, "time_limit", 2))
                self.assertGreater(r["n_patterns"], 0)
                r = _zelkor._run(name, db, 0.5, threads=2, max_patterns=100)
                self.assertEqual((r["n_patterns"], r["stopped"]), (100, "max_patterns"))
                r = _zelkor._run(name, db, 0.5, threads=2, memory_budget=400_000)
                self.assertEqual((r["complete"], r["stopped"]), (False, "memory_budget"))

                def fail(n, s):
                    raise ValueError("from progress")
                with self.assertRaisesRegex(ValueError, "from progress"):
                    _zelkor._run(name, db, 0.5, threads=2, progress=fail, progress_interval=0)

                signal.setitimer(signal.ITIMER_REAL, 0.2)
                old = signal.signal(signal.SIGALRM, signal.default_int_handler)
                try:
                    started = time.monotonic()
                    r = _zelkor._run(name, db, 0.5, threads=2, interrupt="return")
                    self.assertLess(time.monotonic() - started, 5)
                    self.assertEqual(r["stopped"], "interrupted")
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    signal.signal(signal.SIGALRM, old)
                # Every pattern found by a stopped run is true.
                small = [oracle.itemsets(s) for s in db]
                for p, sup in patterns(r)[:: max(1, r["n_patterns"] // 15)]:
                    self.assertEqual(oracle.support(small, p), sup)


class LimitTest(unittest.TestCase):
    def test_max_patterns_gives_the_first_reports_of_a_full_run(self):
        db = dense_db(n=300, length=12)
        for name in ENGINES:
            with self.subTest(engine=name):
                full = patterns(_zelkor._run(name, db, 0.3))
                r = _zelkor._run(name, db, 0.3, max_patterns=25)
                self.assertEqual(patterns(r), full[:25])
                self.assertEqual((r["complete"], r["stopped"]), (False, "max_patterns"))

    def test_time_limit_bounds_the_whole_call(self):
        db = dense_db()
        for name in ENGINES:
            with self.subTest(engine=name):
                started = time.monotonic()
                r = _zelkor._run(name, db, 0.5, time_limit=0.3)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual((r["complete"], r["stopped"]), (False, "time_limit"))
                sets = [oracle.itemsets(s) for s in db[:200]]
                for p, sup in patterns(r)[:20]:  # what was found is true
                    self.assertGreaterEqual(sup, r["threshold"])
                    self.assertEqual(sum(oracle.contains(s, oracle.itemsets(p)) for s in sets),
                                     oracle.support(sets, p))

    def test_time_limit_beyond_what_the_clock_counts_is_no_limit(self):
        db = dense_db(n=200, length=8)
        for name in ENGINES:
            want = patterns(_zelkor._run(name, db, 0.3, threads=1))
            for threads in (1, 4):
                for limit in (1e10, 1e300):
                    with self.subTest(engine=name, threads=threads, limit=limit):
                        r = _zelkor._run(name, db, 0.3, threads=threads, time_limit=limit)
                        self.assertEqual((r["complete"], r["stopped"]), (True, None))
                        self.assertEqual(patterns(r), want)

    def test_memory_budget_stops_with_the_first_reports_and_the_next_call_is_right(self):
        db = dense_db(n=200, length=20)
        small = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
        for name in ENGINES:
            with self.subTest(engine=name):
                full = patterns(_zelkor._run(name, db, 0.1, threads=1))
                r = _zelkor._run(name, db, 0.1, threads=1, memory_budget=1_000_000)
                self.assertEqual((r["complete"], r["stopped"]), (False, "memory_budget"))
                self.assertTrue(patterns(r) == full[:r["n_patterns"]])
                self.assertLess(r["n_patterns"], len(full))
                self.assertEqual(len(patterns(_zelkor._run(name, small, 2))), 4)

    def test_progress_reports_and_its_errors_end_the_call(self):
        seen = []
        r = _zelkor._run("PrefixProjection", dense_db(), 0.5, time_limit=0.5,
                         progress=lambda n, s: seen.append((n, s)), progress_interval=0.05)
        self.assertGreater(len(seen), 2)
        self.assertEqual([n for n, _ in seen], sorted(n for n, _ in seen))
        self.assertLessEqual(seen[-1][0], r["n_patterns"])

        def fail(n, s):
            raise ValueError("stop here")
        with self.assertRaisesRegex(ValueError, "stop here"):
            _zelkor._run("RAZivuv", dense_db(), 0.5, progress=fail, progress_interval=0)

    def test_ctrl_c_raises_or_returns_what_was_found(self):
        db = dense_db()  # made before the alarm is set: only the call may be interrupted
        for mode in ("raise", "return"):
            with self.subTest(mode=mode):
                signal.setitimer(signal.ITIMER_REAL, 0.2)
                old = signal.signal(signal.SIGALRM, signal.default_int_handler)
                try:
                    if mode == "raise":
                        with self.assertRaises(KeyboardInterrupt):
                            _zelkor._run("ZIZodiz", db, 0.5, interrupt=mode)
                    else:
                        r = _zelkor._run("ZIZodiz", db, 0.5, interrupt=mode)
                        self.assertEqual((r["complete"], r["stopped"]), (False, "interrupted"))
                        self.assertGreater(r["n_patterns"], 0)
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    signal.signal(signal.SIGALRM, old)


class CallTest(ScratchFiles):
    def test_quiet_unless_verbose(self):
        path = self.write("-1 2 -3\n-1 2 -3\n")
        for name in ENGINES:
            for data in ([[-1, 2, -3]] * 2, path):
                with self.subTest(engine=name, data=data):
                    with captured_fd(1) as out, captured_fd(2) as err:
                        _zelkor._run(name, data, 2, preproc=True)
                    self.assertEqual(out["text"] + err["text"], "")

    def test_paths_of_every_form(self):
        path = self.write("-1 2 -3\n-1 2 -3\n", name="db_\udcff.txt")
        import pathlib
        for data in (path, os.fsencode(path), pathlib.Path(path)):
            with self.subTest(data=type(data).__name__):
                self.assertEqual(len(patterns(_zelkor._run("RAZivuv", data, 2))), 4)

    def test_errors_name_what_is_wrong(self):
        fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(fifo)
        cases = [
            (("Nope", [[-1]], 1), {}, ValueError, "engine must be one of PrefixProjection"),
            (("RAZivuv", os.path.join(self.dir.name, "missing.txt"), 1), {}, FileNotFoundError, "missing.txt"),
            (("RAZivuv", self.dir.name, 1), {}, IsADirectoryError, ""),
            (("RAZivuv", fifo, 1), {}, ValueError, "not a regular file"),
            (("RAZivuv", self.write("-1\n") + "\0x", 1), {}, ValueError, "null byte"),
            (("RAZivuv", self.write("-1 x\n"), 1), {}, ValueError, "invalid token 'x' at line 1"),
            (("RAZivuv", [[-1]], True), {}, TypeError, "minsup must be a number"),
            (("RAZivuv", [[-1]], 0), {}, ValueError, "minsup"),
            (("RAZivuv", [[-1]], 1), {"max_patterns": 0}, ValueError, "max_patterns must be at least 1"),
            (("RAZivuv", [[-1]], 1), {"max_length": 2.5}, TypeError, "max_length must be None or an int"),
            (("RAZivuv", [[-1]], 1), {"time_limit": -1}, ValueError, "time_limit"),
            (("RAZivuv", [[-1]], 1), {"progress": 3}, TypeError, "progress must be None or a callable"),
            (("RAZivuv", [[-1]], 1), {"interrupt": "ignore"}, ValueError, "interrupt must be"),
        ]
        for args, kwargs, error, message in cases:
            with self.subTest(args=args, kwargs=kwargs):
                with self.assertRaisesRegex(error, message):
                    _zelkor._run(*args, **kwargs)

    def test_numbers_beyond_64_bits_name_the_argument(self):
        for argument in ("threads", "max_length", "max_patterns", "min_length", "memory_budget",
                         "top_k", "min_gap", "max_gap", "max_span"):
            for value in (2 ** 63, 2 ** 64, 10 ** 30, -2 ** 63 - 1):
                with self.subTest(argument=argument, value=value):
                    with self.assertRaisesRegex(ValueError, argument + " must be at"):
                        _zelkor._run("PrefixProjection", [[-1, -2]], 1, **{argument: value})
                    with self.assertRaisesRegex((ValueError, TypeError), argument):
                        zelkor.mine([[1, 2]], 1, **{argument: value})

    def test_threads_beyond_what_is_useful_are_capped(self):
        db = [[-1, -2, -3]] * 3
        want = patterns(_zelkor._run("RAZivuv", db, 2, threads=1))
        most = max(16, 2 * len(os.sched_getaffinity(0)))
        for asked in (most + 1, 10 ** 6, 2 ** 63 - 1):
            with self.subTest(threads=asked):
                r = _zelkor._run("RAZivuv", db, 2, threads=asked)
                self.assertEqual((r["threads"], patterns(r)), (most, want))

    def test_steps_of_a_call(self):
        # The wall seconds of a call's steps, in the order they run: those before and after the
        # search are the part no number of threads shortens.
        path = self.write("".join(" ".join(map(str, s)) + "\n"
                              for s in dense_db(n=60, length=8)))
        alone = ["facts", "load", "search", "result"]
        divided = ["facts", "load", "index", "plan", "search", "gather", "result"]
        for threads in (1, 3):
            for name in ENGINES:
                with self.subTest(engine=name, threads=threads):
                    started = time.perf_counter()
                    r = _zelkor._run(name, path, 0.5, threads=threads)
                    seconds = time.perf_counter() - started
                    phases = r["phase_seconds"]
                    self.assertEqual(list(phases), divided if r["threads"] > 1 else alone)
                    self.assertTrue(all(s >= 0 for s in phases.values()))
                    self.assertLessEqual(sum(phases.values()), seconds)

    def test_decode_with_and_without_labels(self):
        values = array.array("i", [-1, 2, -3, -2])
        ends = array.array("Q", [3, 4])
        self.assertEqual(_zelkor._decode(values, ends), [((1, 2), (3,)), ((2,),)])
        self.assertEqual(_zelkor._decode(values, ends, [None, "a", "b", "c"]),
                         [(("a", "b"), ("c",)), (("b",),)])
        with self.assertRaises(IndexError):
            _zelkor._decode(values, ends, [None, "a"])
        with self.assertRaises(TypeError):
            _zelkor._decode(array.array("q", [1]), ends)
        with self.assertRaises(ValueError):
            _zelkor._decode(values, array.array("Q", [5]))


class TopKTest(ScratchFiles):
    """The top_k patterns are those whose support reaches the K-th highest of all the patterns
    asked for (ties included), whichever search finds them, also when no search runs beyond the
    single items, and mapped back exactly after preprocessing renumbered the items."""

    def check(self, r, db, k, min_length=1, max_length=None):
        every = expected(db, 1, min_length, max_length)
        want = oracle_options.top(every, k)
        self.assertEqual(dict(patterns(r)), want)
        supports = sorted(every.values(), reverse=True)
        self.assertEqual(r["threshold"], supports[k - 1] if len(supports) >= k else 1)

    def test_single_items_only(self):
        db = [[-1], [-1], [-1], [-2], [-2], [-3]]
        for name in TOP_K_ENGINES:
            for k in (1, 2, 3, 5):
                for kwargs in ({}, {"threads": 2}, {"min_gap": 1}, {"max_patterns": 10},
                               {"preproc": True}):
                    with self.subTest(engine=name, k=k, **kwargs):
                        r = _zelkor._run(name, db, 1, top_k=k, min_length=1, max_length=1,
                                         **kwargs)
                        self.check(r, db, k, max_length=1)

    def test_preprocessed_files_map_back_exactly(self):
        rng = oracle.seeded(2031)
        for case in range(RANDOM_DATABASES):
            db = oracle.random_db(rng, n_seqs=rng.randint(3, 12), n_items=rng.randint(9, 14))
            path = self.write("".join(" ".join(map(str, s)) + "\n" for s in db))
            k = rng.choice([1, 2, 3, 5, 10])
            min_length = rng.choice([1, 2])
            max_length = rng.choice([None, 1, 2, 3])
            if max_length is not None and max_length < min_length:
                max_length = None
            for name in TOP_K_ENGINES:
                with self.subTest(case=case, engine=name, k=k, min_length=min_length,
                                  max_length=max_length):
                    r = _zelkor._run(name, path, 1, preproc=True, top_k=k, min_length=min_length,
                                     max_length=max_length)
                    self.check(r, db, k, min_length, max_length)


class ReentryTest(unittest.TestCase):
    """A signal handler runs inside a call (the engines poll for Ctrl-C). A call of the package's
    entry runs on a state of its own, so every call the handler makes runs; a public function
    runs on its engine's one state, so a call the handler makes to that busy engine's function is
    refused. Either way the outer call stays right."""

    def test_handler_calls_during_a_call(self):
        db = dense_db(n=1000, length=20)
        small = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
        for outer, inner, public in (("RAZivuv", "RAZivuv", True), ("RAZivuv", "ZIZodiz", True),
                                     ("PrefixProjection", "PrefixProjection", True),
                                     ("RAZivuv", "RAZivuv", False),
                                     ("PrefixProjection", "PrefixProjection", False)):
            with self.subTest(outer=outer, inner=inner, public=public):
                if public:
                    def run():
                        return getattr(_zelkor, outer)(db, 0.3)["patterns"]
                else:
                    def run():
                        return patterns(_zelkor._run(outer, db, 0.3))
                want = run()
                seen = []
                inside = []

                def handler(signum, frame):
                    if inside:  # the timer fired again within the handler's own call
                        return
                    inside.append(True)
                    try:
                        call_both()
                    finally:
                        inside.pop()

                def call_both():
                    try:
                        seen.append(len(patterns(_zelkor._run(inner, small, 2))))
                    except RuntimeError as e:
                        seen.append(str(e))
                    try:
                        seen.append(len(getattr(_zelkor, inner)(small, 2)["patterns"]))
                    except RuntimeError as e:
                        seen.append(str(e))

                old = signal.signal(signal.SIGALRM, handler)
                signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
                try:
                    got = run()
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    signal.signal(signal.SIGALRM, old)
                self.assertEqual(got, want)
                self.assertTrue(seen)
                busy = [s for s in seen if s != 4]
                # The handler also runs between calls, where the engine is free.
                if outer == inner and public:
                    self.assertTrue(busy)
                    for s in busy:
                        self.assertIn(outer + " is busy with another call", s)
                else:
                    self.assertEqual(busy, [])


if __name__ == "__main__":
    unittest.main()
