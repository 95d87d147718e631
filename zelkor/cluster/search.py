"""Dividing the search: the filtered database on every worker, tasks of prefixes.

Once the frequent items are known, the filtered database is mostly far smaller than a worker's
memory: it goes to each worker once, and a task is a few prefixes whose patterns it mines from
it, so the bytes shipped grow with the workers, not with the tasks. The work under a prefix
cannot be foretold from its data (bms1's heaviest root: a fifth of the patterns, under 1 % of
the values), so it is balanced while it runs: at the end of its time slice a task's search
stops between two steps, keeps every pattern it found and hands back the patterns it had not
extended yet (the engine's stack), as prefixes for new tasks the client submits; nothing is
mined twice. The searches that keep occurrences or a top_k floor hand back by cutting: the
stopped prefix goes back as its one-item extensions and the slice's work on it is lost.
"""
import os
import time
from typing import NamedTuple

import numpy as np

import _zelkor
from zelkor.cluster.count import choose_engine, count, threshold_of, vocabulary
from zelkor.cluster.gather import (TaskReport, WrittenResult, buffer, concatenate, decode,
                                   flat_result, joined)
from zelkor.cluster import written
from zelkor.cluster.local import local_database, on_workers, release
from zelkor.cluster.plan import Plan, Prepared, bins
from zelkor.cluster.task import (BYTES_PER_VALUE, ENGINE_LOCK, YIELD_INTERVAL, Found,
                                 let_others_run, processor_clock, write_parquet)

TIME_SLICE = 1.0                # seconds of mining a task runs before it hands back the rest
                                # (0: at once, every prefix down to the last, as tests check)
SEARCH_TASKS = 4                # per worker, the first tasks of the roots: the rest is balanced
# Per worker: the tasks running and waiting that what a task hands back tops up. No more: each
# task costs its load and its way down to its prefixes, and a task handed back to loses nothing.
HANDED_BACK_TASKS = 2
_LEAST_LIMIT = 1e-3             # the shortest time limit worth starting a search with
_AT_ONCE = 1e-9                 # a slice over after a search's first step (time_slice=0)
# A task's slice is at most this share of the work the tasks have done so far, per worker, and
# at least _LEAST_SLICE: no task then takes more than about 1/(SLICE_SHARES * workers) of the
# whole, and a long search soon slices at time_slice. Each hand-back costs a round trip to the
# client and the resumed task's load and way down to its prefix: with slices of 0.05 s the calls
# on 2 and 8 workers took 15-25 % longer than with 0.25 s on bms1, kosarak70k and fifa.
SLICE_SHARES = 4
_LEAST_SLICE = 0.25


class Settings(NamedTuple):
    """What every task of one call is asked, beside its prefixes."""
    engine: str
    min_length: int             # the engine's: 1 or 2
    at_least: int               # the call's: patterns shorter are dropped
    max_length: object
    max_patterns: object
    threads: int
    arguments: dict             # the search's own: top_k, gaps and span, with_sequences
    time_slice: object          # seconds, or None for no slice
    deadline: object            # time.time() past which nothing more is mined, or None


class Outcome(NamedTuple):
    """What a task did: (prefix, Found) of each prefix whose patterns it found (its own pattern
    alone for one handed back), the (prefix, weight, reported) it hands back (reported: the
    prefix's own pattern was found), and its figures."""
    founds: list
    handed_back: list
    received: int               # values received: the database, for a process's first task
    seconds: float              # the engine's processor seconds over all its threads
    patterns: int
    stopped: object             # "time_limit" or "max_patterns" when a limit of the call hit
    file: object = None         # with write_to, the file the patterns went to (or None)


def mine_units(db, token, settings, threshold, units, out=None, reported=()):
    """Mines the patterns beginning with the prefixes `units` from the database in one search
    of at most the time slice; `reported`: those of the prefixes whose own pattern a task found
    already. A plain search cut at the slice keeps what it found and hands back, as prefixes,
    what it had not explored yet. Another one past the slice is dropped: several prefixes are
    handed back as they are, for tasks of their own; one is handed back as its one-item
    extensions (those of one more item), itself reported as a pattern. With out=(path, items),
    writes the patterns to path instead of returning them."""
    local, fresh = local_database(db, token)
    selected = local.select(units)
    resumable = settings.time_slice is not None and _plain(settings, selected)
    # A search a slice may cut runs on the engine's threads, which count their own processor
    # time (searched, below); the calling thread loads the data meanwhile and waits.
    clock = time.thread_time if resumable else processor_clock(settings.threads)
    processor = clock()
    searched = []
    founds, back, stopped = [], [], None
    until = None if settings.deadline is None else settings.deadline - time.time()
    with ENGINE_LOCK:
        if until is not None and until <= 0:
            stopped = "time_limit"
        elif resumable:
            stopped = _resumable(selected, settings, threshold, units, until, reported, founds,
                                 back, searched)
        elif settings.time_slice == 0:      # every prefix handed back at once (for tests)
            stopped = _hand_back(selected, settings, threshold, units, until, founds, back)
        else:
            limit = min((t for t in (settings.time_slice, until) if t is not None), default=None)
            run = _search(selected, settings, threshold, units, limit)
            if run["stopped"] != "time_limit" or until is not None and until <= limit:
                founds.append((units[0], _found(run, selected)))
                stopped = run["stopped"]
            elif len(units) > 1:        # the prefixes go back as they are, to more tasks
                back += [(u, None, u in reported) for u in units]
            else:
                stopped = _hand_back(selected, settings, threshold, units, until, founds, back)
    if settings.at_least > 2:
        founds = [(u, f.take(f.lengths >= settings.at_least)) for u, f in founds]
    seconds = clock() - processor + sum(searched)
    patterns = sum(len(f.lengths) for _, f in founds)
    received = local.n_values if fresh else 0       # the database comes once per process
    if out is None:
        return Outcome(founds, back, received, seconds, patterns, stopped)
    path, items = out
    if patterns:
        write_parquet(path, joined([f for _, f in founds]), items)
    return Outcome([], back, received, seconds, patterns, stopped, path if patterns else None)


def _plain(settings, selected):
    """Whether a task's search is the plain one, which hands back exactly what it left."""
    return selected[1] is None and _resumes(settings.arguments)


def _resumes(arguments):
    """Whether the search these arguments ask for can be resumed where a slice stopped it (the
    others keep occurrences or a top_k floor, and lose a cut slice's work)."""
    return ("top_k" not in arguments and not arguments.get("with_sequences")
            and not any(arguments.get(k) is not None for k in ("min_gap", "max_gap", "max_span")))


def _resumable(selected, settings, threshold, units, until, reported, founds, back, searched):
    """The plain search of the task's prefixes cut at the time slice (0: right after its first
    step): its patterns go to `founds` (without the prefixes already reported), what it had not
    explored to `back` as (prefix, support, reported), its threads' processor seconds to
    `searched`. Returns the limit that stopped it, or None."""
    run = _search(selected, settings, threshold, units, until,
                  time_slice=settings.time_slice or _AT_ONCE)
    searched += run["task_seconds"]
    found = _found(run, selected)
    if reported:
        found = found.take(~_equal_to(found, reported))
    founds.append((units[0], found))
    back += [(tuple(u), int(support), bool(own)) for u, support, own in run["unexplored"]]
    return None if run["stopped"] == "time_slice" else run["stopped"]


def _equal_to(found, prefixes):
    """Which patterns of `found` are one of `prefixes`."""
    equal = np.zeros(len(found.lengths), bool)
    lengths = found.lengths.astype(np.int64)
    starts = np.cumsum(lengths) - lengths
    for prefix in prefixes:
        of_length = np.flatnonzero(lengths == len(prefix))
        rows = found.values[starts[of_length, None] + np.arange(len(prefix))]
        equal[of_length[(rows == np.array(prefix)).all(axis=1)]] = True
    return equal


def _hand_back(selected, settings, threshold, units, until, founds, back):
    """Finds each prefix's one-item extensions: the prefixes themselves go to `founds` (with the
    extensions too where they reach max_length), the extensions to `back` with their supports.
    Returns the limit that stopped it, or None."""
    for length in sorted({len(u) for u in units}):
        group = [u for u in units if len(u) == length]
        run = _search(selected, settings, threshold, group, until, length + 1, whole=False)
        found = _found(run, selected)
        if not run["complete"] or (settings.max_length is not None
                                   and length + 1 >= settings.max_length):
            founds.append((group[0], found))
            if not run["complete"]:
                return run["stopped"]
            continue
        lengths = found.lengths.astype(np.int64)
        founds.append((group[0], found.take(lengths == length)))
        ends = np.cumsum(lengths)
        values = found.values.astype(np.int32)
        back += [(tuple(values[e - n:e].tolist()), int(support), False)
                 for e, n, support in zip(ends, lengths, found.supports) if n > length]
    return None


def _search(selected, settings, threshold, units, time_limit, max_length=None, whole=True,
            time_slice=None):
    """One engine run over the patterns beginning with the prefixes `units` in the sequences
    `selected` for them: the task's own search (whole), or the prefixes and their one-item
    extensions that hand them back."""
    sequences, places, _ = selected
    options = dict(settings.arguments)
    if not whole:
        options.pop("top_k", None)
    elif settings.max_patterns is not None:
        options["max_patterns"] = settings.max_patterns
    if places is not None:
        options["times"] = places
    if time_limit is not None:
        options["time_limit"] = max(time_limit, _LEAST_LIMIT)
    if max_length is None or (settings.max_length is not None and settings.max_length < max_length):
        max_length = settings.max_length
    if max_length is not None:
        options["max_length"] = max_length
    if time_slice is not None:
        options["time_slice"] = time_slice
    return _zelkor._run(settings.engine, sequences, threshold, prefixes=[list(u) for u in units],
                        min_length=settings.min_length, threads=settings.threads,
                        progress=let_others_run, progress_interval=YIELD_INTERVAL, **options)


def _found(run, selected):
    """An engine run's patterns as a Found, sequences numbered among all of the data's."""
    sequences = None
    if "sequences" in run:
        sequences = selected[2][np.frombuffer(run["sequences"], np.uint32)].astype(np.uint32)
    return Found.of(np.frombuffer(run["values"], np.int32), np.frombuffer(run["ends"], np.uint64),
                    np.frombuffer(run["supports"], np.uint64), 0, 0.0, sequences)


def _unit_key(unit):
    """Prefixes in the order of one search: by item numbers, an itemset's opening value before a
    continuing one of the same item, a prefix before its extensions."""
    return tuple(2 * abs(v) - (v < 0) for v in unit)


def search(executor, parts, minsup, *, engine="auto", min_length=2, max_length=None,
           max_patterns=None, time_limit=None, threads=1, output="all", top_k=None,
           constraints=None, with_sequences=False, order=None, time_slice=TIME_SLICE,
           report=None, write=None, counts=None):
    """Every frequent pattern of the data in `parts` (handles of Parts, handed over), mined by
    prefixes from the filtered database every worker holds: a zelkor.Result (found as
    zelkor.mine finds them; in the order of the prefixes, each prefix's patterns in its
    search's order). constraints: min_gap, max_gap and max_span in itemset places.
    write=(folder, items(labels)): each task writes its patterns to a Parquet file there;
    returns a WrittenResult instead."""
    started = time.perf_counter()
    deadline = None if time_limit is None else time.time() + time_limit
    constraints = constraints or {}
    if counts is None:
        counts = executor.gather([executor.submit(count, p) for p in parts])
    n_sequences = sum(c.n_sequences for c in counts)
    threshold = threshold_of(minsup, n_sequences)
    vocab = vocabulary(counts, threshold, order)
    engine = choose_engine(engine, counts, threshold, top_k=top_k,
                           with_sequences=with_sequences, **constraints)
    db = on_workers(executor, parts, counts, vocab, bool(constraints))
    parts.clear()
    token = f"{os.getpid()}-{time.time_ns()}-{id(db)}"
    arguments = {"with_sequences": with_sequences, **constraints}
    if top_k is not None:
        arguments["top_k"] = top_k
    if executor.workers == 1 and time_slice:
        time_slice = None           # one worker gains nothing from handing work back
    settings = Settings(engine, min(min_length, 2), min_length, max_length, max_patterns,
                        threads, arguments, time_slice, deadline)
    prepared = Prepared(vocab, threshold, n_sequences, sum(c.n_values for c in counts), engine,
                        Plan([], [], []), [])
    roots = [((-c,), int(vocab.supports[c])) for c in range(1, len(vocab.labels))]
    if write is not None:
        write = (write[0], executor.share(write[1](vocab.labels)))
    # top_k's patterns are gathered and written once the floor is known; the others as found.
    state = _Search(executor, db, token, settings, threshold, write if top_k is None else None,
                    report)
    try:
        state.submit(roots, SEARCH_TASKS * executor.workers)
        state.run(deadline)
    finally:
        executor.everywhere(release, token)
    labels = vocab.labels
    task_reports = [TaskReport(decode(units, labels), o.received * BYTES_PER_VALUE, o.seconds,
                               o.patterns) for units, o in state.reports]
    if state.write is not None:
        files = [(path, n) for _, path, n in sorted(state.files, key=lambda f: _unit_key(f[0]))]
        files, n_written, cut = written.finish(executor, files, write[1], output, max_patterns)
        return WrittenResult(files, n_written, prepared, task_reports,
                             "max_patterns" if cut else state.stopped, write[0])
    found = joined([f for _, f in sorted(state.founds, key=lambda uf: _unit_key(uf[0]))])
    floor = state.floor
    if top_k is not None:
        floor = max(threshold, _kth(found.supports, top_k))
        found = found.take(found.supports >= floor)
    stopped = state.stopped
    if max_patterns is not None and len(found.lengths) >= max_patterns:
        found = found.take(np.arange(len(found.lengths)) < max_patterns)
        stopped = "max_patterns"
    if output != "all" and len(found.lengths):
        values, ends, supports = concatenate([found])
        kept = np.frombuffer(_zelkor._condense(buffer(values, "i"), buffer(ends, "Q"),
                                               buffer(supports, "Q"), output), np.uint64)
        mask = np.zeros(len(found.lengths), dtype=bool)
        mask[kept.astype(np.int64)] = True
        found = found.take(mask)
    if write is not None:
        return WrittenResult(written.write_found(executor, write[0], found, write[1]),
                             len(found.lengths), prepared, task_reports, stopped, write[0], floor)
    values, ends, supports = concatenate([found])
    out = flat_result(values, ends, supports, prepared, time.perf_counter() - started,
                      found.sequences, floor, stopped)
    out.tasks = task_reports
    return out


def _kth(supports, k):
    """The k-th highest support (0 with fewer patterns)."""
    if len(supports) < k:
        return 0
    return int(np.partition(supports.astype(np.int64), len(supports) - k)[len(supports) - k])


class _Search:
    """The client's side of a divided search: tasks submitted, their outcomes collected, what
    they hand back submitted again, and with top_k the floor raised as patterns come in."""

    def __init__(self, executor, db, token, settings, threshold, write, report):
        self.executor, self.db, self.token, self.settings = executor, db, token, settings
        self.floor, self.write, self.report = threshold, write, report
        self.running = {}           # id(handle) -> (handle, the task's prefixes)
        self.weights = {}           # prefix -> its support, as a task was given it
        self.reported = set()       # prefixes handed back whose own pattern a task found
        self.founds, self.reports, self.files = [], [], []
        self.supports = []          # of every pattern found, for top_k's floor
        self.stopped = None
        self.patterns = 0
        self.work = 0.0             # the engine's processor seconds of the tasks done
        self.started = time.perf_counter()

    def submit(self, weighted, n_tasks):
        """Tasks of (prefix, weight) pairs, a weight of None being the one it was given."""
        weighted = [(u, self.weights.get(u, 1) if w is None else w) for u, w in weighted]
        self.weights.update(weighted)
        for units, weight in bins(weighted, n_tasks):
            out = None
            if self.write is not None:
                folder, items = self.write
                out = (os.path.join(folder, f"part-{len(self.reports) + len(self.running):05d}"
                                            ".parquet"), items)
            reported = tuple(u for u in units if u in self.reported)
            handle = self.executor.submit(mine_units, self.db, self.token, self.sliced(),
                                          self.floor, units, out, reported, priority=weight)
            self.running[id(handle)] = (handle, units)

    def sliced(self):
        """The settings of a task submitted now: a slice of a share of the work done so far."""
        most = self.settings.time_slice
        if not most or not _resumes(self.settings.arguments):
            return self.settings        # a cut loses its slice: the whole slice, as asked
        share = self.work / (SLICE_SHARES * self.executor.workers)
        return self.settings._replace(time_slice=min(most, max(_LEAST_SLICE, share)))

    def run(self, deadline):
        while self.running:
            timeout = None
            if deadline is not None and self.write is None:     # (tasks stop at it themselves)
                timeout = max(0.0, deadline - time.time()) + 1.0
            done = self.executor.wait_any([h for h, _ in self.running.values()], timeout)
            if not done:            # the time limit passed while tasks were still running
                self.stop("time_limit")
                break
            for handle in done:
                self.collect(self.running.pop(id(handle))[1], self.executor.result(handle))
            if self.stopped is not None:
                self.stop(self.stopped)

    def collect(self, units, outcome):
        self.founds += outcome.founds
        if outcome.file is not None:   # (the task's first prefix, the file, its rows)
            self.files.append((min(units, key=_unit_key), outcome.file, outcome.patterns))
        self.patterns += outcome.patterns
        self.work += outcome.seconds
        self.reports.append((units, outcome))
        if self.settings.arguments.get("top_k") is not None and outcome.founds:
            self.supports += [f.supports for _, f in outcome.founds]
            self.floor = max(self.floor, _kth(np.concatenate(self.supports),
                                              self.settings.arguments["top_k"]))
        if outcome.stopped is not None:
            self.stopped = outcome.stopped
        elif (self.settings.max_patterns is not None
              and self.patterns >= self.settings.max_patterns):
            self.stopped = "max_patterns"
        if outcome.handed_back and self.stopped is None:
            self.reported.update(u for u, _, own in outcome.handed_back if own)
            wanted = HANDED_BACK_TASKS * self.executor.workers - len(self.running)
            self.submit([(u, w) for u, w, _ in outcome.handed_back],
                        max(1, min(len(outcome.handed_back), wanted)))
        if self.report is not None:
            self.report(self.patterns, time.perf_counter() - self.started)

    def stop(self, reason):
        """Nothing more is submitted; tasks running are cancelled, but for those writing files:
        one already running would write its file after the call, so they are waited for (each
        stops at the call's limits itself) and their files judged with the others."""
        self.stopped = reason
        if self.write is None:
            self.executor.cancel([h for h, _ in self.running.values()])
            self.running.clear()
