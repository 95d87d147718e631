"""The plan of a divided database: which task mines which prefixes, sized by their projected
data."""
import heapq
import math
from typing import NamedTuple

import numpy as np

from zelkor.cluster.count import Vocabulary
from zelkor.cluster.project import Group
from zelkor.cluster.task import BYTES_PER_VALUE

# The work under a prefix is hard to foretell from its data, so there are many more tasks than
# workers, the largest first, and finishing times even out.
TASKS_PER_WORKER = 8
WORKER_SHARES = 4               # by default, a root over a quarter of a worker's share is split
MIN_TASK_VALUES = 1 << 16       # and only if larger than this: less is not worth another pass
MAX_SPLIT_DEPTH = 3             # a prefix longer than this is mined whole, however large
SPLIT_GROWTH = 2                # by default splitting ships at most twice the roots' values


class Task(NamedTuple):
    parent: tuple               # the prefix its units extend (empty: they are roots)
    units: list                 # the prefixes whose patterns it mines, each a tuple of values
    values: int                 # an estimate of its projected data, in values


class Plan(NamedTuple):
    tasks: list
    groups: list                # Group per parent, tasks numbered across groups
    split: list                 # (prefix, support) of prefixes split further: reported as found


def plan(root_extensions, threshold, n_items, task_values, split_extensions, max_length=None,
         min_tasks=1, growth=SPLIT_GROWTH):
    """Tasks for every frequent root, at least min_tasks of them, each of at most about
    `task_values` projected values; a root larger than that is split into its extensions, found
    by `split_extensions(parents) -> [Extensions]`, and so on for MAX_SPLIT_DEPTH levels, the
    largest first, while the values to ship stay within `growth` times the roots' (long dense
    sequences give a child nearly its parent's data: splitting multiplies the bytes; None: no
    bound, for a task size the caller chose)."""
    units = {}                  # parent -> [(unit, values)]
    split = []
    level = [(((), 0, 0, None), root_extensions)]
    planned = bound = 0
    for depth in range(MAX_SPLIT_DEPTH + 1):
        parents = []
        for (parent, support, values, above), ext in level:
            children = list(_frequent_units(parent, ext, threshold))
            grown = sum(v for _, _, v in children) - values
            if above is None:
                bound = float("inf") if growth is None else growth * grown
            elif planned + grown > bound:
                units.setdefault(above, []).append((parent, values))     # mined whole
                continue
            elif len(parent) >= 2:
                split.append((parent, support))
            planned += grown
            for unit, unit_support, unit_values in children:
                if (depth < MAX_SPLIT_DEPTH and unit_values > task_values
                        and (max_length is None or len(unit) < max_length)):
                    parents.append((unit, unit_support, unit_values, parent))
                else:
                    units.setdefault(parent, []).append((unit, unit_values))
        if not parents:
            break
        parents.sort(key=lambda p: -p[2])
        level = list(zip(parents, split_extensions([p[0] for p in parents])))
    total = sum(v for members in units.values() for _, v in members)
    tasks, groups = [], []
    for parent, members in units.items():
        step = np.full(n_items + 1, -1, dtype=np.int64)
        grow = np.full(n_items + 1, -1, dtype=np.int64)
        values = sum(v for _, v in members)
        n_bins = max(math.ceil(values / task_values), round(min_tasks * values / max(total, 1)))
        for bin_units, bin_values in bins(members, n_bins):
            for unit in bin_units:
                (step if unit[-1] < 0 else grow)[abs(unit[-1])] = len(tasks)
            tasks.append(Task(parent, bin_units, bin_values))
        groups.append(Group(parent, step, grow))
    return Plan(tasks, groups, split)


def _frequent_units(parent, ext, threshold):
    for supports, values, sign in ((ext.step_supports, ext.step_values, -1),
                                   (ext.grow_supports, ext.grow_values, 1)):
        for item in np.flatnonzero(supports >= threshold).tolist():
            yield parent + (sign * item,), int(supports[item]), int(values[item])


def bins(members, n_bins):
    """Units packed into n_bins bins (fewer with fewer units), the largest unit first into the
    emptiest bin."""
    bins = [(0, k, []) for k in range(max(1, min(n_bins, len(members))))]
    for unit, values in sorted(members, key=lambda m: -m[1]):
        total, k, bin_units = heapq.heappop(bins)
        bin_units.append(unit)
        heapq.heappush(bins, (total + values, k, bin_units))
    return [(bin_units, total) for total, _, bin_units in sorted(bins, key=lambda b: -b[0])
            if bin_units]


def task_size(root_extensions, workers, task_bytes=None):
    """The most values a task should hold: task_bytes when given, else a WORKER_SHARES-th of a
    worker's share of the roots' projected data, at least MIN_TASK_VALUES."""
    if task_bytes is not None:
        return max(1, task_bytes // BYTES_PER_VALUE)
    total = int(root_extensions.step_values.sum())
    return max(MIN_TASK_VALUES, math.ceil(total / (WORKER_SHARES * max(workers, 1))))


class Prepared(NamedTuple):
    """Everything decided before the tasks mine."""
    vocabulary: Vocabulary
    threshold: int
    n_sequences: int
    n_values: int
    engine: str
    plan: Plan
    pieces: list                # per task, the handles of its pieces, one per part
