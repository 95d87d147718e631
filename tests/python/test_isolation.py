"""Calls share nothing: what one call sets never reaches the next (each answer equals a fresh
process's), calls from many Python threads at once all return the oracle's answer, a child of
fork() finds every engine free, and overlapping calls leave the process's streams whole."""
import concurrent.futures
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import _zelkor
import oracle
import oracle_options
import zelkor
from harness import ENGINES, TRAITS, dense_db, list_count
from test_package import found
from test_reliability import run_child

DB = [[-1, 2, -3], [-1, -3, -2], [-2, 3, -1, -3], [-1, 2], [-4, -1], [-3, -2, 4]]
FILE_DB = [[-5, 6, -7], [-5, -7], [-6, -7, -5], [-9, -5, 6], [-7]]

# Call shapes: (label, data, minsup, keyword arguments); data names a key of the data table,
# "public" in the label calls the engine's public function instead of the package's entry.
SHAPES = [
    ("lists", "db", 2, {}),
    ("file, preproc, single items", "file", 2, {"preproc": True, "min_length": 1}),
    ("top_k", "db", 1, {"top_k": 2}),
    ("top_k of a preprocessed file", "file", 1, {"top_k": 1, "min_length": 1, "preproc": True}),
    ("single items only", "db", 1, {"min_length": 1, "max_length": 1}),
    ("max_patterns", "db", 1, {"max_patterns": 3, "min_length": 1}),
    ("prefixes", "db", 1, {"prefixes": [[-2]]}),
    ("threads", "file", 1, {"threads": 3}),
    ("max_gap", "db", 1, {"max_gap": 1, "min_length": 1}),
    ("with_sequences", "db", 2, {"with_sequences": True}),
    ("closed", "db", 1, {"output": "closed"}),
    ("over the memory budget", "db", 1, {"memory_budget": 1}),
    ("a bad token", "bad", 1, {}),
    ("public", "db", 2, {}),
    ("public, preproc", "file", 1, {"preproc": True}),
]

# Evaluated in the test process and in the fresh child alike.
ANSWER = """
import _zelkor

def answer(name, data, minsup, kwargs, public):
    try:
        if public:
            r = getattr(_zelkor, name)(data, minsup, **kwargs)
            return ["public", r["patterns"], {k: v for k, v in r.items() if k not in ("patterns", "time")}]
        r = _zelkor._run(name, data, minsup, **kwargs)
    except Exception as e:
        return ["error", type(e).__name__, str(e)]
    flat = {k: memoryview(r[k]).tolist() for k in ("values", "ends", "supports", "sequences",
                                                   "sequence_ends") if k in r}
    kept = {k: r[k] for k in ("n_patterns", "N", "threshold", "complete", "stopped")}
    return ["run", flat, kept]
"""
exec(ANSWER)


def fresh_answer(name, data, minsup, kwargs, public):
    """The answer of a process that made no call before."""
    body = f"{ANSWER}\nprint(json.dumps(answer({name!r}, {data!r}, {minsup!r}, {kwargs!r}, {public!r})))"
    out = subprocess.run([sys.executable, "-c", "import json\n" + body], capture_output=True,
                         text=True, timeout=60, check=True)
    return json.loads(out.stdout.splitlines()[-1])


def as_json(value):
    return json.loads(json.dumps(value))


class StateLeakTest(unittest.TestCase):
    """Every pair (previous call, next call) of the shapes on every engine: the next call's
    answer is the one a fresh process gives."""

    def test_every_pair_of_calls(self):
        with tempfile.TemporaryDirectory() as d:
            data = {"db": DB, "file": os.path.join(d, "db.txt"), "bad": os.path.join(d, "bad.txt")}
            oracle.write_db(data["file"], FILE_DB)
            with open(data["bad"], "w") as f:
                f.write("-1 2\n-1 x\n")
            calls = [(name, label, (name, data[key], minsup, kwargs, "public" in label))
                     for name in ENGINES for label, key, minsup, kwargs in SHAPES]
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                fresh = dict(zip([(name, label) for name, label, _ in calls],
                                 pool.map(lambda c: fresh_answer(*c[2]), calls)))
            for name, first_label, first in calls:
                for other, label, second in calls:
                    if other != name:
                        continue
                    with self.subTest(engine=name, first=first_label, second=label):
                        answer(*first)
                        self.assertEqual(as_json(answer(*second)), fresh[(name, label)])


class ConcurrentCallsTest(unittest.TestCase):
    """16 Python threads make 200 calls at once (every engine, one to three threads, lengths,
    top_k and gaps where the engine serves them, public functions too): each returns the
    oracle's answer, none is refused for coming second."""

    def test_a_pool_of_threads(self):
        rng = oracle.seeded(4242)
        databases = [oracle.random_db(rng, n_seqs=rng.randint(20, 40), n_items=rng.randint(3, 6))
                     for _ in range(6)]
        calls = []
        for n in range(200):
            db = rng.choice(databases)
            name = ENGINES[n % len(ENGINES)]
            options = {"threads": rng.choice([1, 2, 3]), "min_length": rng.choice([1, 2]),
                       "max_length": rng.choice([None, 2, 3])}
            if TRAITS[name].top_k and TRAITS[name].occurrences:
                extra = rng.choice([{}, {"top_k": rng.choice([1, 3, 8])}, {"max_gap": 2}])
                options.update(extra)
            calls.append((db, name, rng.choice([2, 3, 0.3]), options, n % 7 == 0))
        expected = {}

        def want(db, name, minsup, options, public):
            key = (id(db), minsup, tuple(sorted(options.items())), public and name)
            if key not in expected:
                sets = oracle.as_sets([oracle.itemsets(s) for s in db])
                theta = oracle.theta_of(minsup, list_count(name, db) if public else len(db))
                if public:
                    expected[key] = oracle_options.mine(sets, theta)
                else:
                    every = oracle_options.mine(
                        sets, 1 if "top_k" in options else theta,
                        min_length=options["min_length"], max_length=options["max_length"],
                        **({"max_gap": options["max_gap"]} if "max_gap" in options else {}))
                    expected[key] = (oracle_options.top(every, options["top_k"])
                                     if "top_k" in options else every)
            return expected[key]

        def run(call):
            db, name, minsup, options, public = call
            if public:  # the engines take itemsets in increasing item order
                canonical = [[v for s in oracle.itemsets(seq) for v in [-min(s)] + sorted(s)[1:]]
                             for seq in db]
                patterns = getattr(_zelkor, name)(canonical, minsup)["patterns"]
                return {tuple(frozenset(abs(v) for v in s) for s in oracle.itemsets(p)): None
                        for p in patterns}
            kwargs = dict(options)
            if "top_k" in kwargs:
                minsup = None
            return found(zelkor.mine([oracle.itemsets(s) for s in db], minsup, engine=name,
                                     **kwargs))

        for call in calls:
            want(call[0], call[1], call[2], call[3], call[4])
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            results = list(pool.map(run, calls))
        for call, got in zip(calls, results):
            db, name, minsup, options, public = call
            w = want(db, name, minsup, options, public)
            with self.subTest(engine=name, minsup=minsup, public=public, **options):
                if public:
                    self.assertEqual(set(got), {p for p in w if sum(map(len, p)) >= 2})
                else:
                    self.assertEqual(got, w)


class PublicFunctionTurnTest(unittest.TestCase):
    """A public function called from another thread while its engine runs a call (whose signal
    handler let go of the interpreter lock) waits for that call to end, and both are right."""

    def test_second_thread_waits_its_turn(self):
        db = dense_db(n=1000, length=20)
        small = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
        for name in ("RAZivuv", "VozevIVIvira"):
            with self.subTest(engine=name):
                want = getattr(_zelkor, name)(db, 0.3)["patterns"]
                inside, seen = threading.Event(), []

                def second():
                    inside.wait(60)
                    seen.append(getattr(_zelkor, name)(small, 2)["patterns"])

                def handler(signum, frame):
                    inside.set()
                    time.sleep(0.2)  # lets go of the interpreter lock

                helper = threading.Thread(target=second)
                helper.start()
                old = signal.signal(signal.SIGALRM, handler)
                signal.setitimer(signal.ITIMER_REAL, 0.01)
                try:
                    got = getattr(_zelkor, name)(db, 0.3)["patterns"]
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    signal.signal(signal.SIGALRM, old)
                    inside.set()
                    helper.join()
                self.assertEqual(got, want)
                self.assertEqual(seen, [getattr(_zelkor, name)(small, 2)["patterns"]])


class ForkTest(unittest.TestCase):
    """A child of fork() starts with every engine free: forked while a divided search runs in
    another thread, or from a signal handler inside a public function's call."""

    SMALL = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]

    def in_child(self, name):
        """Forks; the child calls the engine both ways and exits 0 if both give 4 patterns."""
        pid = os.fork()
        if pid == 0:
            code = 1
            try:
                r = _zelkor._run(name, self.SMALL, 2)
                p = getattr(_zelkor, name)(self.SMALL, 2)["patterns"]
                code = 0 if (r["n_patterns"], len(p)) == (4, 4) else 1
            finally:
                os._exit(code)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                return os.waitstatus_to_exitcode(status)
            time.sleep(0.01)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        return "no end"

    # AddressSanitizer's allocator may be locked by a search thread at the fork, and its child
    # then waits on that lock for ever (glibc's allocator is reset for the child; its is not).
    @unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                     "the sanitizer's allocator is not reset in a forked child")
    def test_fork_while_a_divided_search_runs(self):
        db = dense_db()
        for name in ENGINES:
            with self.subTest(engine=name):
                worker = threading.Thread(
                    target=lambda: _zelkor._run(name, db, 0.5, threads=2, time_limit=1))
                worker.start()
                time.sleep(0.2)
                code = self.in_child(name)
                worker.join()
                self.assertEqual(code, 0)

    def test_fork_from_a_handler_inside_a_public_call(self):
        db = dense_db(n=1000, length=20)
        for name in ("RAZivuv", "PrefixProjection"):
            with self.subTest(engine=name):
                codes = []

                def handler(signum, frame):
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    codes.append(self.in_child(name))

                old = signal.signal(signal.SIGALRM, handler)
                signal.setitimer(signal.ITIMER_REAL, 0.01)
                try:
                    getattr(_zelkor, name)(db, 0.3)
                finally:
                    signal.setitimer(signal.ITIMER_REAL, 0)
                    signal.signal(signal.SIGALRM, old)
                self.assertEqual(codes, [0])


class OverlappingCallsTest(unittest.TestCase):
    """Quiet calls overlapping on several threads in any order leave the standard streams as
    they were: a later call prints its lines, and the process ends cleanly."""

    def test_calls_ending_in_any_order(self):
        body = """
import threading, time
db = [[-(1 + (i * 7 + j) % 4) for j in range(40)] for i in range(4000)]
ends = []
first_done = threading.Event()
def call(name, limit, progress=None):
    _zelkor._run(name, db, 0.5, threads=2, time_limit=limit, progress=progress)
    ends.append(name)
    first_done.set()
# The second call's progress waits for the first to end, so the first always ends first.
first = threading.Thread(target=call, args=("RAZivuv", 0.3))
second = threading.Thread(target=call, args=("ZIZodiz", 0.8, lambda n, s: first_done.wait(60)))
first.start(); time.sleep(0.1); second.start()
first.join(); second.join()
import io, os, tempfile
with tempfile.TemporaryFile() as tmp:
    saved = os.dup(1); os.dup2(tmp.fileno(), 1)
    with open(os.path.join(tempfile.gettempdir(), f"overlap-{os.getpid()}.txt"), "w") as f:
        f.write("-1 -2\\n")
    _zelkor.PrefixProjection(f.name, 1, verbose=True)
    os.remove(f.name)
    os.dup2(saved, 1); tmp.seek(0)
    printed = tmp.read().decode()
result = [ends, "Found 1 sequence" in printed, "-1 -2 \\n************** Freq: 1\\n" in printed]
"""
        outcome = run_child(body)
        self.assertEqual(outcome, {"result": [["RAZivuv", "ZIZodiz"], True, True]})


if __name__ == "__main__":
    unittest.main()
