"""Closed and maximal patterns searched for directly, without the frequent set in memory.

Where every itemset holds one item, a search that judges each pattern by the one-item
extensions around it (and leaves the branches that hold no closed pattern) finds the closed or
maximal patterns with the memory of its own tables: on data whose frequent set is far too large
to list (20 sequences of bms1 that share 148 items hold 2^148 frequent patterns) it still ends.
The engines condense their complete frequent set instead wherever this search does not serve."""
import os

import _zelkor

ENGINE = "CondensedSearch"


def serves(options, items, source):
    """Whether the direct search answers this call: output closed or maximal with the engine
    left to choose, one item per itemset, and nothing that needs the frequent set (top_k,
    supporting sequences, gap constraints, a length limit, item constraints)."""
    return (options.output != "all" and options.engine == "auto" and not source.has_itemsets
            and options.top_k is None and not options.with_sequences and not options.constraints
            and options.max_length is None and options.min_length <= 2 and not items)


def search(source, options):
    """The engine run of the direct search on `source` (a readers.Input), as _zelkor._run gives
    it: values, ends, supports, N, threshold, engine, complete, stopped, seconds."""
    threads = options.threads or len(os.sched_getaffinity(0))
    if options.max_patterns is not None:
        # Branches on threads reach the cap in any order: one thread makes the kept patterns the
        # first max_patterns of the whole search's order, the same on every call.
        threads = 1
    run = _zelkor._condensed_search(
        source.source, options.threshold(source.n_sequences), options.output,
        min_length=options.min_length, max_patterns=options.max_patterns,
        time_limit=options.time_limit or 0.0, interrupt=options.on_interrupt, threads=threads)
    run.update(engine=ENGINE, n_patterns=len(run["ends"]), written=0)
    return run


def mine(source, options):
    """The Result of the direct search on `source`, with the final count to the progress
    reporter."""
    from zelkor import progress
    from zelkor.result import Result
    with progress.reporter(options.progress) as report:
        run = search(source, options)
        if report is not None:
            report(run["n_patterns"], run["seconds"])
    return Result(run, source.labels, source.sequence_labels)
