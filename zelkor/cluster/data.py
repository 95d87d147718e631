"""Dividing the data: each task receives, of each sequence, only the part its prefixes can use
(see zelkor.cluster.project), for data larger than a worker's share of memory."""
import functools
import os
import time

from zelkor.cluster.count import choose_engine, count, keep_frequent, threshold_of, vocabulary
from zelkor.cluster.gather import (WrittenResult, concatenate, flat_result, found_patterns,
                                   reports)
from zelkor.cluster.plan import (SPLIT_GROWTH, TASKS_PER_WORKER, Plan, Prepared, plan,
                                 task_size)
from zelkor.cluster.project import extensions, project
from zelkor.cluster.task import mine_task, write_parquet


def prepare(executor, parts, minsup, engine="auto", max_length=None, task_bytes=None, order=None,
            counts=None):
    """Counts (unless the parts' counts are given), plans and projects: `parts` are the
    executor's handles of Parts, handed over (the list is emptied, so that the parts as read are
    let go once filtered)."""
    if counts is None:
        counts = executor.gather([executor.submit(count, p) for p in parts])
    n_sequences = sum(c.n_sequences for c in counts)
    threshold = threshold_of(minsup, n_sequences)
    vocab = vocabulary(counts, threshold, order)
    engine = choose_engine(engine, counts, threshold)
    n_items = len(vocab.labels) - 1
    kept = [executor.submit(keep_frequent, p, r) for p, r in zip(parts, vocab.remaps)]
    parts.clear()

    def split_extensions(parents):
        per_part = executor.gather([executor.submit(extensions, k, parents, n_items)
                                    for k in kept])
        return [sum(found[1:], found[0]) for found in zip(*per_part)]

    the_plan = Plan([], [], [])
    if n_items and (max_length is None or max_length >= 2):
        roots = split_extensions([()])[0]
        the_plan = plan(roots, threshold, n_items, task_size(roots, executor.workers, task_bytes),
                        split_extensions, max_length, TASKS_PER_WORKER * executor.workers,
                        None if task_bytes is not None else SPLIT_GROWTH)
    n_tasks = len(the_plan.tasks)
    pieces = [[] for _ in range(n_tasks)]
    if n_tasks:
        groups = executor.share(the_plan.groups)
        for k in kept:
            for task, piece in enumerate(executor.split(executor.submit(project, k, groups,
                                                                        n_tasks), n_tasks)):
                pieces[task].append(piece)
    return Prepared(vocab, threshold, n_sequences, sum(c.n_values for c in counts), engine,
                    the_plan, pieces)


def submit_tasks(executor, prepared, max_length, mine=mine_task, leading=lambda k: ()):
    """Submits every task, the largest first: mine(*leading(k), engine, threshold, units,
    max_length, pieces) for task k. The pieces are handed over: each goes once its task is done."""
    handles = [executor.submit(mine, *leading(k), prepared.engine, prepared.threshold,
                               task.units, max_length, pieces, priority=task.values)
               for k, (task, pieces) in enumerate(zip(prepared.plan.tasks, prepared.pieces))]
    for pieces in prepared.pieces:
        pieces.clear()
    return handles


def wait(executor, handles, report=None, patterns_of=lambda found: len(found.lengths)):
    """The tasks' results, calling report(patterns_found, seconds) as each finishes: the
    patterns of the tasks finished so far, `patterns_of` counting a task's result."""
    if report is not None:
        started, found = time.perf_counter(), 0
        for handle in executor.as_completed(handles):
            found += patterns_of(executor.result(handle))
            report(found, time.perf_counter() - started)
    return executor.gather(handles)


def result(prepared, founds, min_length, max_length, seconds):
    """The zelkor.Result of the tasks' patterns, with those found while splitting (and the
    single items for min_length 1) first; `tasks` holds a TaskReport per task."""
    extra = found_patterns(prepared.vocabulary, prepared.plan.split, min_length, max_length)
    out = flat_result(*concatenate([extra, *founds]), prepared, seconds)
    out.tasks = reports(prepared, [(f.input_values, f.seconds, len(f.lengths)) for f in founds])
    return out


def mine(executor, parts, minsup, *, engine="auto", max_length=None, min_length=2,
         task_bytes=None, order=None, report=None, threads=1, counts=None):
    """Every frequent pattern of the data in `parts` (handles of Parts), each task receiving the
    sequences its prefixes need: a zelkor.Result."""
    started = time.perf_counter()
    prepared = prepare(executor, parts, minsup, engine, max_length, task_bytes, order, counts)
    mine_on = functools.partial(mine_task, threads=threads)
    founds = wait(executor, submit_tasks(executor, prepared, max_length, mine_on), report)
    return result(prepared, founds, min_length, max_length, time.perf_counter() - started)


def written_by_data(executor, parts, minsup, counts, task_bytes, order, report, write, *,
                     engine, max_length, min_length, threads):
    prepared = prepare(executor, parts, minsup, engine, max_length, task_bytes, order, counts)
    folder, make_items = write
    labelled = make_items(prepared.vocabulary.labels)
    items = executor.share(labelled)
    files = [os.path.join(folder, f"part-{k:05d}.parquet")
             for k in range(len(prepared.plan.tasks))]
    mine_on = functools.partial(_mine_to_file, threads=threads)
    futures = submit_tasks(executor, prepared, max_length, mine_on, lambda k: (files[k], items))
    figures = wait(executor, futures, report, lambda figures: figures[2])
    found = found_patterns(prepared.vocabulary, prepared.plan.split, min_length, max_length)
    if len(found.lengths):
        files.append(os.path.join(folder, f"part-{len(files):05d}.parquet"))
        write_parquet(files[-1], found, labelled)
    n_patterns = len(found.lengths) + sum(patterns for _, _, patterns in figures)
    return WrittenResult(files, n_patterns, prepared, reports(prepared, figures), None, folder)


def _mine_to_file(path, items, engine, threshold, units, max_length, pieces, threads=1):
    """Mines a task and writes its patterns to path; (input values, seconds, patterns)."""
    found = mine_task(engine, threshold, units, max_length, pieces, threads)
    write_parquet(path, found, items)
    return found.input_values, found.seconds, len(found.lengths)
