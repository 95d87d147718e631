"""Mining a task: the engine run on a task's sequences, scoped to its prefixes, and the patterns
as they travel to the client (Found), or as a Parquet file a task writes."""
import contextlib
import os
import threading
import time
from typing import NamedTuple

import numpy as np

import _zelkor

BYTES_PER_VALUE = 4             # an engine holds a value as 32 bits
# An engine's search holds the interpreter lock throughout; a progress call at this interval
# lets the worker's other threads (heartbeats, transfers) run meanwhile.
YIELD_INTERVAL = 0.05
# An engine keeps one search's state per process: tasks of one process take turns.
ENGINE_LOCK = threading.Lock()


class Found(NamedTuple):
    """A task's patterns as flat arrays in the narrowest types that hold them, as they travel
    to the client: values back to back, each pattern's length (not its end, as elsewhere: a
    length mostly fits a byte), supports; with sequences, the numbers of each pattern's
    supporting sequences back to back (as many as its support)."""
    values: np.ndarray
    lengths: np.ndarray
    supports: np.ndarray
    input_values: int           # values of the task's projected data
    seconds: float              # the engine's processor time: its share of the work
    sequences: object = None    # uint32 or None

    @classmethod
    def of(cls, values, ends, supports, input_values=0, seconds=0.0, sequences=None):
        lengths = np.diff(ends, prepend=np.uint64(0))
        return cls(_narrow(values, -int(np.abs(values).max(initial=0))),
                   _narrow(lengths, int(lengths.max(initial=0))),
                   _narrow(supports, int(supports.max(initial=0))), input_values, seconds,
                   sequences)

    def take(self, keep):
        """Only the patterns where the boolean array `keep` holds."""
        values = self.values[np.repeat(keep, self.lengths.astype(np.int64))]
        sequences = (None if self.sequences is None
                     else self.sequences[np.repeat(keep, self.supports.astype(np.int64))])
        return Found(values, self.lengths[keep], self.supports[keep], self.input_values,
                     self.seconds, sequences)


def _narrow(array, extreme):
    return array.astype(np.min_scalar_type(extreme), copy=False)


def mine_task(engine, threshold, units, max_length, pieces, threads=1):
    """Runs the engine on the task's sequences (the pieces of every part), scoped to its units,
    on `threads` threads."""
    values = np.concatenate([p.values for p in pieces]) if pieces else np.empty(0, np.int32)
    lengths = np.concatenate([np.diff(p.ends, prepend=0) for p in pieces]) if pieces else []
    flat = values.tolist()
    bounds = np.cumsum(lengths).tolist()
    sequences = [flat[a:b] for a, b in zip([0] + bounds[:-1], bounds)]
    clock = processor_clock(threads)
    with ENGINE_LOCK:
        started = clock()
        run = _zelkor._run(engine, sequences, threshold, max_length=max_length,
                           prefixes=[list(u) for u in units], progress=let_others_run,
                           progress_interval=YIELD_INTERVAL, threads=threads)
        seconds = clock() - started
    return Found.of(np.frombuffer(run["values"], np.int32), np.frombuffer(run["ends"], np.uint64),
                    np.frombuffer(run["supports"], np.uint64), len(values), seconds)


def processor_clock(threads):
    """The clock of an engine run's processor time: the calling thread's when the engine runs on
    it alone, else the process's (its other threads are idle meanwhile)."""
    return time.thread_time if threads == 1 else time.process_time


def let_others_run(found, seconds):
    """Called by the engine now and then: running Python code gives up the interpreter lock to a
    thread waiting for it."""


def write_parquet(path, found, items):
    """Patterns as rows (pattern: a list of itemsets of items, support, length; with sequences
    also sequences, the numbers of the supporting sequences), written as write_table writes."""
    import pyarrow as pa
    values, lengths = found.values.astype(np.int64), found.lengths.astype(np.int64)
    ends = np.cumsum(lengths)
    opens = values < 0
    itemsets = pa.LargeListArray.from_arrays(
        pa.array(np.append(np.flatnonzero(opens), len(values)), pa.int64()),
        items.take(pa.array(np.abs(values) - 1)))
    in_itemsets = np.cumsum(opens)[ends - 1] if len(ends) else np.empty(0, np.int64)
    patterns = pa.LargeListArray.from_arrays(pa.array(np.append(0, in_itemsets), pa.int64()),
                                             itemsets)
    columns = {"pattern": patterns, "support": found.supports.astype(np.int64), "length": lengths}
    if found.sequences is not None:
        starts = np.append(0, np.cumsum(found.supports.astype(np.int64)))
        columns["sequences"] = pa.LargeListArray.from_arrays(
            pa.array(starts, pa.int64()), pa.array(found.sequences.astype(np.int64)))
    write_table(path, pa.table(columns))


def write_table(path, table):
    """An Arrow table written whole to a Parquet file under a name no one else can foresee and
    then renamed: a task run again never leaves half a file, and a link planted in the folder
    is never followed."""
    import uuid

    import pyarrow.parquet as pq
    partial = f"{path}.{uuid.uuid4().hex}.partial"
    fd = os.open(partial, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o644)
    try:
        with os.fdopen(fd, "wb") as f:
            pq.write_table(table, f)
        os.replace(partial, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(partial)
        raise
