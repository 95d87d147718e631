"""No call may crash the interpreter, hang it, or lose or invent data: input that can be read only
once, lines that never end, an address-space limit, itemsets that repeat one item, output files
that others touch (a time budget that ends loading: see the VozevIVIvira loader's C++ tests).
A case that could crash or hang runs in a child interpreter under an address-space limit and a
timeout, so that it fails the test instead of killing the runner."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import oracle
from harness import ENGINES, PREPROC_IGNORED, captured_fd, engine, mine

GOOD_DB = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
GOOD_TEXT = b"-1 2 -3\n-1 2 -3\n-2 -3\n"
GOOD_PATTERNS = sorted(oracle.mine(GOOD_DB, 2))  # every item is frequent: preproc renumbers none

# Only a hang comes near it: every case ends within a few seconds (a minute or more only under
# AddressSanitizer on a busy machine).
CHILD_TIMEOUT = 180

# The child, given the outcome file and a number of MiB: limits its address space to what it has
# mapped plus those MiB, runs the body (which sets `result`) and writes {"result": ...} or
# {"error": type name, "message": ...}. The body is pasted in, not run by exec(): after an exec()
# that raised KeyboardInterrupt the interpreter exits as killed by SIGINT, even when it was caught.
CHILD = """
import json, os, resource, sys
import _zelkor

out, extra_mb = sys.argv[1], int(sys.argv[2])
with open("/proc/self/statm") as f:
    mapped = int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
hard = resource.getrlimit(resource.RLIMIT_AS)[1]
soft = mapped + extra_mb * 2 ** 20
if hard != resource.RLIM_INFINITY:
    soft = min(soft, hard)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
try:
{body}
    outcome = {{"result": result}}
except BaseException as e:
    outcome = {{"error": type(e).__name__, "message": str(e)}}
with open(out, "w") as f:
    json.dump(outcome, f)
"""


def run_child(body, extra_mb=2048, stdin=b"", during=None, enter=None):
    """Runs `body` in a fresh interpreter allowed `extra_mb` MiB more address space than it maps
    at start; returns its outcome. `during(child)` runs while it does; `enter()` runs in the
    child before the interpreter starts. A crash or a hang fails."""
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, "outcome.json")
        script = CHILD.format(body="\n".join("    " + line for line in body.strip().splitlines()))
        child = subprocess.Popen([sys.executable, "-c", script, out, str(extra_mb)],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, preexec_fn=enter)
        helper = threading.Thread(target=during, args=(child,)) if during else None
        if helper:
            helper.start()
        try:
            _, err = child.communicate(stdin, timeout=CHILD_TIMEOUT)
        except subprocess.TimeoutExpired:
            child.kill()
            child.communicate()
            raise AssertionError(f"no end within {CHILD_TIMEOUT} s: {body}")
        finally:
            if helper:
                helper.join()
        if child.returncode != 0 or not os.path.exists(out):
            raise AssertionError(f"child ended with {child.returncode}: {err.decode()[-2000:]}")
        with open(out) as f:
            return json.load(f)


def call(name, data, minsup, **kwargs):
    """The child body that mines `data` with engine `name` and keeps the patterns, sorted."""
    run = f"_zelkor.{name}({data!r}, {minsup!r}, **{kwargs!r})"
    return f"result = sorted(map(tuple, {run}['patterns']))"


def reads_twice(name, preproc):
    """Whether the engine's loader reads a file in two passes."""
    return name == "ZarizODAzazo" or (preproc and name not in PREPROC_IGNORED)


def every_loader():
    for name in ENGINES:
        for preproc in (False, True):
            yield name, preproc


def feed_fifo(path, chunks, child, interrupt_after=None):
    """Writes `chunks` into the FIFO at `path` once `child` opens it for reading; with
    `interrupt_after`, sends the child SIGINT after that many chunks. Ends with the child."""
    fd = None
    while fd is None and child.poll() is None:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # no reader yet
            time.sleep(0.01)
    if fd is None:
        return
    os.set_blocking(fd, True)
    try:
        for n, chunk in enumerate(chunks):
            if n == interrupt_after:
                child.send_signal(signal.SIGINT)
            os.write(fd, chunk)
    except BrokenPipeError:  # the child stopped reading
        pass
    finally:
        os.close(fd)


class InputReadOnceTest(unittest.TestCase):
    """A pipe or a FIFO cannot be opened twice: a loader that reads the file twice must read it
    whole the first time, never wait for a second writer or find it empty."""

    def test_pipe_at_dev_stdin(self):
        for name, preproc in every_loader():
            with self.subTest(engine=name, preproc=preproc):
                outcome = run_child(call(name, "/dev/stdin", 2, preproc=preproc), stdin=GOOD_TEXT)
                self.assertEqual(outcome, {"result": [list(p) for p in GOOD_PATTERNS]})

    def test_fifo(self):
        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "db.fifo")
            os.mkfifo(fifo)
            for name, preproc in every_loader():
                with self.subTest(engine=name, preproc=preproc):
                    outcome = run_child(call(name, fifo, 2, preproc=preproc),
                                        during=lambda child: feed_fifo(fifo, [GOOD_TEXT], child))
                    self.assertEqual(outcome, {"result": [list(p) for p in GOOD_PATTERNS]})


@unittest.skipUnless(os.path.exists("/dev/zero"), "needs /dev/zero")
class EndlessLineTest(unittest.TestCase):
    """A line that never ends is refused once it outgrows the memory text may take, naming it, and
    Ctrl-C ends the reading at once."""

    def test_dev_zero(self):
        for name, preproc in every_loader():
            with self.subTest(engine=name, preproc=preproc):
                outcome = run_child(call(name, "/dev/zero", 2, preproc=preproc), extra_mb=512)
                self.assertEqual(outcome["error"], "MemoryError")
                if reads_twice(name, preproc):
                    named = "/dev/zero is not a regular file, so it is held in memory to be read twice"
                else:
                    named = "line 1 of /dev/zero is longer"
                self.assertIn(named, outcome["message"])
                self.assertIn("the most text held in memory may take", outcome["message"])

    def test_ctrl_c_while_a_line_comes_in(self):
        def slow_line():
            # Slowly, so that the line stays far below the limit when the signal comes.
            for _ in range(10 ** 6):
                time.sleep(0.001)
                yield b"1 " * 2048

        with tempfile.TemporaryDirectory() as d:
            fifo = os.path.join(d, "endless.fifo")
            os.mkfifo(fifo)

            def interrupt(child):
                feed_fifo(fifo, slow_line(), child, interrupt_after=100)

            for name, preproc in every_loader():
                with self.subTest(engine=name, preproc=preproc):
                    outcome = run_child(call(name, fifo, 2, preproc=preproc), during=interrupt)
                    self.assertEqual(outcome["error"], "KeyboardInterrupt")


class RepeatedItemTest(unittest.TestCase):
    """An itemset that repeats one item thousands of times: RAZivuv ends, and reports what
    PrefixProjection, an engine of its report order, reports."""

    LENGTH = 8000
    CASES = [  # label, child code setting db, data for RAZivuv, its options, minsup
        ("two copies of (1 1 ... 1)", f"db = [[-1] + [1] * {LENGTH - 1}] * 2", "db", {}, 2),
        ("a file of -1 -1 ... -1 through the dictionary",
         f"db = [[-1] + [1] * {LENGTH - 1}]\nopen(path, 'w').write(' '.join(['-1'] * {LENGTH}))",
         "path", {"use_dic": True}, 1),
    ]

    def test_long_itemsets_of_one_item(self):
        with tempfile.TemporaryDirectory() as d:
            for label, setup, data, kwargs, minsup in self.CASES:
                with self.subTest(case=label):
                    body = f"""
path = {os.path.join(d, 'db.txt')!r}
{setup}
patterns = _zelkor.RAZivuv({data}, {minsup}, **{kwargs!r})["patterns"]
result = [len(patterns), patterns == _zelkor.PrefixProjection(db, {minsup})["patterns"]]
"""
                    self.assertEqual(run_child(body), {"result": [self.LENGTH - 1, True]})

    def test_random_itemsets_with_repeats_agree_with_the_reference(self):
        for seed in range(100):
            rng = oracle.seeded(seed)
            db = oracle.random_db(rng, max_set_size=4, repeats=True)
            minsup = rng.choice([2, 3])  # at 1 the reference takes seconds on some databases
            expected = oracle.mine(db, minsup)
            with self.subTest(seed=seed):
                result, reports = mine("RAZivuv", db, minsup)
                self.assertEqual(dict(reports), expected)
                same_order = mine("PrefixProjection", db, minsup)[0]["patterns"]
                self.assertEqual(result["patterns"], same_order)


class AddressSpaceLimitTest(unittest.TestCase):
    """Under an address-space limit (containers, job schedulers) the memory guard counts the
    address space left, not only the free memory."""

    def test_absurd_item_is_refused_at_once(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "big_item.txt")
            with open(path, "w") as f:
                f.write("-300000000 -1\n-1 -300000000\n")
            for name, preproc in every_loader():
                for data in (path, [[-300000000, -1], [-1, -300000000]]):
                    if preproc and not isinstance(data, str):
                        continue
                    with self.subTest(engine=name, preproc=preproc, data=type(data).__name__):
                        outcome = run_child(call(name, data, 1, preproc=preproc))
                        self.assertEqual(outcome["error"], "MemoryError")
                        self.assertIn("item number 300000000 needs per-item tables",
                                      outcome["message"])

    def test_a_one_line_file_loads_within_the_limit(self):
        # 2,000,000 values of 6.7 bytes on average on one line: the most values its size allows
        # (one per 2 bytes) is 3.4 times as many. A tree reserved for all of them took most of the
        # address space allowed here and left too little for the line.
        rng = oracle.seeded(1)
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "one_line.txt")
            with open(path, "w") as f:
                f.write(" ".join(str(-rng.randint(1, 40000)) for _ in range(2000000)) + "\n")
            for name, preproc in every_loader():
                with self.subTest(engine=name, preproc=preproc):
                    outcome = run_child(call(name, path, 2, preproc=preproc), extra_mb=280)
                    self.assertEqual(outcome, {"result": []})


def memory_control_group(limit_bytes):
    """A new control group below this process's own, capped at `limit_bytes`: the path of the file
    that takes a process into it, and its folder. None where no group can be made here."""
    with open("/proc/self/cgroup") as f:
        lines = [line.rstrip("\n").split(":", 2) for line in f]
    name = f"zelkor_test_{os.getpid()}"
    for _, controllers, path in lines:
        if "memory" in controllers.split(","):  # the separate memory controller
            folder = os.path.join("/sys/fs/cgroup/memory", path.lstrip("/"), name)
            limit_file = "memory.limit_in_bytes"
            break
    else:
        unified = [path for hid, controllers, path in lines if hid == "0" and not controllers]
        if not unified:
            return None
        folder = os.path.join("/sys/fs/cgroup", unified[0].lstrip("/"), name)
        limit_file = "memory.max"
    try:
        os.mkdir(folder)
    except OSError:
        return None
    try:
        with open(os.path.join(folder, limit_file), "w") as f:
            f.write(str(limit_bytes))
    except OSError:
        os.rmdir(folder)
        return None
    return os.path.join(folder, "cgroup.procs"), folder


FLOOD = """
db = [[-(1 + (i * 7 + k * 3) % 4) for k in range(30)] for i in range(2000)]
try:
    _zelkor.{name}(db, 0.2)
    result = "no error"
except MemoryError as e:
    result = [str(e), _zelkor.{name}([[-1, 2, -3], [-1, 2, -3], [-2, -3]], 2)["patterns"]]
"""


class ResultMemoryTest(unittest.TestCase):
    """A result that would outgrow the memory left to the process ends the call with MemoryError
    (the result and its Python lists may take half of it), never a kill; the next call is right."""

    def check_flood(self, **child_options):
        for name in ENGINES:
            with self.subTest(engine=name):
                outcome = run_child(FLOOD.format(name=name), **child_options)
                message, after = outcome["result"]
                self.assertIn("the result outgrew its memory budget", message)
                self.assertEqual(sorted(map(tuple, after)), GOOD_PATTERNS)

    def test_a_flood_of_patterns_raises_memory_error(self):
        self.check_flood(extra_mb=300)

    # AddressSanitizer holds freed blocks back on purpose, so resident memory outgrows what the
    # budget counts and the cap is reached for the quarantine, not the result.
    @unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                     "freed memory is quarantined under AddressSanitizer")
    def test_a_control_group_cap_counts(self):
        # Containers cap memory in the process's control group, where the kernel kills a process
        # that goes past the cap; the free memory of the machine says nothing of it.
        group = memory_control_group(400 * 2 ** 20)
        if group is None:
            self.skipTest("no memory control group can be made here")
        procs, folder = group

        def enter():
            with open(procs, "w") as f:
                f.write(str(os.getpid()))
        try:
            self.check_flood(extra_mb=2 ** 20, enter=enter)
        finally:
            os.rmdir(folder)


class OutputFileTest(unittest.TestCase):
    """Only an empty output file that the call itself created is removed, never a link."""

    def test_dangling_link_stays(self):
        with tempfile.TemporaryDirectory() as d:
            link, target = os.path.join(d, "link.txt"), os.path.join(d, "target.txt")
            os.symlink(target, link)
            for name in ENGINES:
                with self.subTest(engine=name):
                    with captured_fd(1):
                        self.assertEqual(engine(name)(GOOD_DB, 5, out_file=link)["patterns"], [])
                    self.assertTrue(os.path.islink(link))
                    self.assertEqual(os.path.getsize(target), 0)



class ScratchFolderTest(unittest.TestCase):
    """A C++ test process leaves nothing in the temporary folder, also when its tests wrote
    scratch files there."""

    def test_cpp_tests_clean_up(self):
        import _zelkor
        binary = os.path.join(os.path.dirname(_zelkor.__file__), "cpp_tests")
        if not os.path.exists(binary):
            self.skipTest("no C++ tests next to the module")
        with tempfile.TemporaryDirectory() as d:
            done = subprocess.run([binary, "--gtest_filter=LineReader.*"], capture_output=True,
                                  env=dict(os.environ, TEST_TMPDIR=d, TMPDIR=d), timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout[-2000:])
            self.assertEqual(os.listdir(d), [])


if __name__ == "__main__":
    unittest.main()
