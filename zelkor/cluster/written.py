"""Patterns the tasks wrote to Parquet files (write_to=DIR) made final where the whole set
decides, as zelkor.mine decides: the cut of max_patterns, and closed or maximal output. (top_k's
patterns are few: the client gathers them, cuts them at the floor once every task is done, and
then has them written, see write_found.)

A pattern is closed or maximal as its patterns of one more item judge it (src/front/condense.h),
and those may begin with another first item, so lie in another task's file. A keyed pass brings
them together without any task holding every file: each group of files sends each of its
patterns to the bucket its hash names (its home), and to the homes of the patterns it leaves when
one of its items is deleted, which it judges; each bucket condenses its own patterns among its
visitors, and each group rewrites its files with the rows the buckets kept. The hashes only
route: the buckets compare the patterns themselves, so the pass is exact.
"""
import os

import numpy as np

import _zelkor
from zelkor.cluster.gather import buffer, concatenate, read_written
from zelkor.cluster.task import Found, write_parquet, write_table
from zelkor.result import _take_numpy

# The patterns one task of the keyed pass reads at most, about: a group of files, or a bucket.
GROUP_PATTERNS = 1 << 21
WRITE_PATTERNS = 1 << 20        # patterns of one file the client has written (top_k's)


def finish(executor, files, items, output="all", max_patterns=None):
    """The files [(path, rows)] the tasks wrote, in the search's order, as the result keeps them:
    the first max_patterns rows over all (the rest cut off), then with output "closed" or
    "maximal" only the rows the whole set leaves. Files left empty are removed. Returns (the
    files kept, their rows in all, whether max_patterns cut)."""
    cut = max_patterns is not None and sum(n for _, n in files) >= max_patterns
    if cut:
        files = _first_rows(executor, files, max_patterns)
    if output != "all" and files:
        files = _condensed(executor, files, items, output)
    return [path for path, _ in files], sum(n for _, n in files), cut


def write_found(executor, folder, found, items):
    """Patterns gathered at the client (a Found) written to files of the folder by tasks, as the
    tasks write theirs; the paths."""
    n = len(found.lengths)
    paths, handles = [], []
    for k, begin in enumerate(range(0, n, WRITE_PATTERNS)):
        keep = np.zeros(n, dtype=bool)
        keep[begin:begin + WRITE_PATTERNS] = True
        paths.append(os.path.join(folder, f"part-{k:05d}.parquet"))
        handles.append(executor.submit(write_parquet, paths[-1], found.take(keep), items))
    executor.gather(handles)
    return paths


def _first_rows(executor, files, n):
    """The files holding the first n rows over all: the last one kept cut short, those after it
    removed."""
    kept, handles = [], []
    for path, rows in files:
        keep = min(rows, n)
        n -= keep
        if keep < rows:
            handles.append(executor.submit(_keep_rows, path, np.arange(keep), rows))
        if keep:
            kept.append((path, keep))
    executor.gather(handles)
    return kept


def _keep_rows(path, rows, n_rows):
    """Rewrites the file with only the rows numbered in `rows` (increasing), removed when none;
    left as it is when all of its n_rows stay."""
    if len(rows) == n_rows:
        return
    if not len(rows):
        os.unlink(path)
        return
    import pyarrow.parquet as pq
    write_table(path, pq.read_table(path).take(rows))


def _condensed(executor, files, items, output):
    """The files with only their closed or maximal rows, by the keyed pass."""
    groups = _groups(files, max(1, executor.workers))
    n_buckets = len(groups)
    routed = [executor.split(executor.submit(route, [p for p, _ in g], items, n_buckets),
                             n_buckets) for g in groups]
    kept = [executor.split(executor.submit(condense_bucket, [r[b] for r in routed], output),
                           len(groups)) for b in range(n_buckets)]
    rows = executor.gather([executor.submit(keep_kept, g, [k[i] for k in kept])
                            for i, g in enumerate(groups)])
    return [(path, n) for g, counts in zip(groups, rows) for (path, _), n in zip(g, counts) if n]


def _groups(files, workers):
    """The files in runs of about equal rows, at least one per worker (as files allow) and each
    of at most about GROUP_PATTERNS rows but a single larger file."""
    total = sum(n for _, n in files)
    n_groups = min(len(files), max(workers, -(-total // GROUP_PATTERNS)))
    groups, done = [[]], 0
    for path, n in files:
        if groups[-1] and done >= total * len(groups) / n_groups:
            groups.append([])
        groups[-1].append((path, n))
        done += n
    return groups


def route(paths, items, n_buckets):
    """A group's patterns by bucket: for each bucket (its own patterns as a Found, their rows in
    the group, its visitors as a Found)."""
    values, ends, supports = read_written(paths, items, with_sequences=False)[:3]
    own, deleted = hashes(values, ends)
    lengths = np.diff(ends.astype(np.int64), prepend=0)
    home = (own % np.uint64(n_buckets)).astype(np.int64)
    owner = np.repeat(np.arange(len(lengths)), lengths)
    there = (deleted % np.uint64(n_buckets)).astype(np.int64)
    # A pattern of one item judges nothing; one visits each other bucket once.
    visits = (lengths[owner] > 1) & (there != home[owner])
    pairs = np.unique(there[visits] * len(lengths) + owner[visits])
    visitors, visited = pairs % max(len(lengths), 1), pairs // max(len(lengths), 1)
    by_home = np.argsort(home, kind="stable")
    home_cuts = np.searchsorted(home[by_home], np.arange(n_buckets + 1))
    visit_cuts = np.searchsorted(visited, np.arange(n_buckets + 1))

    def found(indices):
        taken, taken_ends = _take_numpy(np, values, ends, indices, np.int32)
        return Found.of(taken, taken_ends, supports[indices])

    return [(found(by_home[home_cuts[b]:home_cuts[b + 1]]), by_home[home_cuts[b]:home_cuts[b + 1]],
             found(visitors[visit_cuts[b]:visit_cuts[b + 1]])) for b in range(n_buckets)]


def condense_bucket(pieces, output):
    """For each group, the rows of its patterns in this bucket (pieces: each group's route())
    that the bucket's visitors leave closed or maximal."""
    owns = [own for own, _, _ in pieces]
    values, ends, supports = concatenate(owns + [visitors for _, _, visitors in pieces])
    kept = np.frombuffer(_zelkor._condense(buffer(values, "i"), buffer(ends, "Q"),
                                           buffer(supports, "Q"), output), np.uint64)
    cuts = np.cumsum([0] + [len(own.lengths) for own in owns])
    kept = kept.astype(np.int64)
    return [rows[kept[(kept >= a) & (kept < b)] - a]
            for (_, rows, _), a, b in zip(pieces, cuts[:-1], cuts[1:])]


def keep_kept(group, kept):
    """Rewrites each file of the group [(path, rows)] with the rows the buckets kept (`kept`: an
    array of rows in the group per bucket); each file's rows left."""
    rows = np.sort(np.concatenate(kept)) if kept else np.empty(0, np.int64)
    starts = np.cumsum([0] + [n for _, n in group])
    left = []
    for (path, n), start in zip(group, starts[:-1]):
        mine = rows[(rows >= start) & (rows < start + n)] - start
        _keep_rows(path, mine, n)
        left.append(len(mine))
    return left


# ---- the routing hash: a sum over a pattern's values of each value mixed with its place, so
# that the hash of a pattern with one item deleted follows from sums over the items before and
# after it.

_MIX = tuple(np.uint64(c) for c in (0x9E3779B97F4A7C15, 0xBF58476D1CE4E5B9, 0x94D049BB133111EB))


def _mixed(values, places):
    """A 64-bit mix of each value at its place (splitmix64's finalizer)."""
    with np.errstate(over="ignore"):
        x = values.astype(np.int64).view(np.uint64) * _MIX[0] + places.astype(np.uint64) * _MIX[1]
        x ^= x >> np.uint64(30)
        x *= _MIX[1]
        x ^= x >> np.uint64(27)
        x *= _MIX[2]
        x ^= x >> np.uint64(31)
    return x


def hashes(values, ends):
    """(each pattern's hash, the hash of what each value's deletion leaves of its pattern) for
    patterns flat in the signed encoding. Deleting an item that opens an itemset which goes on
    makes the next item open it, as src/front/condense.cpp deletes."""
    ends = ends.astype(np.int64)
    lengths = np.diff(ends, prepend=0)
    starts = ends - lengths
    n = len(values)
    owner = np.repeat(np.arange(len(ends)), lengths)
    place = np.arange(n) - starts[owner]
    at = _mixed(values, place)
    moved = _mixed(values, np.maximum(place - 1, 0))       # one place earlier
    with np.errstate(over="ignore"):
        sum_at = np.concatenate([[np.uint64(0)], np.cumsum(at, dtype=np.uint64)])
        sum_moved = np.concatenate([[np.uint64(0)], np.cumsum(moved, dtype=np.uint64)])
        own = sum_at[ends] - sum_at[starts]
        index = np.arange(n)
        end = ends[owner]
        deleted = sum_at[index] - sum_at[starts[owner]] + sum_moved[end] - sum_moved[index + 1]
        following = np.minimum(index + 1, max(n - 1, 0))
        opens = (values < 0) & (index + 1 < end) & (values[following] > 0)
        nxt = index[opens] + 1
        deleted[opens] += _mixed(-values[nxt], place[nxt] - 1) - moved[nxt]
    return own, deleted
