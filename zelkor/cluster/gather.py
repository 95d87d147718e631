"""The client's side of every division: the tasks' patterns as one zelkor.Result, with a
TaskReport per task."""
from itertools import chain
from typing import NamedTuple

import numpy as np

import _zelkor
from zelkor.cluster.task import BYTES_PER_VALUE, Found
from zelkor.result import Result, _Arrays


def found_patterns(vocabulary, split, min_length, max_length):
    """The patterns no task reports, as flat arrays: single items (with min_length 1) and the
    prefixes split further, whose supports the split counted."""
    founds = []
    if min_length == 1 and (max_length is None or max_length >= 1):
        codes = np.arange(1, len(vocabulary.labels), dtype=np.int32)
        founds.append(Found.of(-codes, np.arange(1, len(codes) + 1, dtype=np.uint64),
                               vocabulary.supports[1:].astype(np.uint64)))
    if split:
        values = np.fromiter(chain.from_iterable(p for p, _ in split), np.int32)
        ends = np.cumsum([len(p) for p, _ in split], dtype=np.uint64)
        founds.append(Found.of(values, ends, np.array([s for _, s in split], dtype=np.uint64)))
    return joined(founds)


def concatenate(founds):
    """(values, ends, supports) of several sets of patterns (at least one), one after another,
    in the engine module's types: each array copied at most once, cast as it is copied."""
    lengths = _joined([f.lengths for f in founds], np.uint64)
    ends = np.cumsum(lengths, out=lengths if lengths is not founds[0].lengths else None)
    return (_joined([f.values for f in founds], np.int32), ends,
            _joined([f.supports for f in founds], np.uint64))


def joined(founds):
    """Several sets of patterns as one Found in wide types, sequences kept when the first has
    them."""
    if not founds:
        return Found.of(np.empty(0, np.int32), np.empty(0, np.uint64), np.empty(0, np.uint64))
    sequences = (None if founds[0].sequences is None
                 else _joined([f.sequences for f in founds], np.uint32))
    return Found(_joined([f.values for f in founds], np.int32),
                 _joined([f.lengths for f in founds], np.uint64),
                 _joined([f.supports for f in founds], np.uint64),
                 sum(f.input_values for f in founds), sum(f.seconds for f in founds), sequences)


def _joined(arrays, dtype):
    """The arrays one after another in dtype: one array of that type as it is, else one copy."""
    if len(arrays) == 1 and arrays[0].dtype == dtype:
        return arrays[0]
    return np.concatenate(arrays, dtype=dtype)


class TaskReport(NamedTuple):
    """How one task went: the prefixes it owned (itemsets of the user's items), the bytes of its
    projected sequences, the engine's processor seconds and the patterns it found."""
    prefixes: list
    bytes: int
    seconds: float
    patterns: int


def reports(prepared, figures):
    """TaskReports from each task's (input values, seconds, patterns)."""
    labels = prepared.vocabulary.labels
    return [TaskReport(decode(task.units, labels), values * BYTES_PER_VALUE, seconds, patterns)
            for task, (values, seconds, patterns) in zip(prepared.plan.tasks, figures)]


def decode(patterns, labels):
    """Patterns (tuples of values) as itemsets of labels."""
    values = np.fromiter(chain.from_iterable(patterns), np.int32)
    ends = np.cumsum([len(p) for p in patterns], dtype=np.uint64)
    return _zelkor._decode(buffer(values, "i"), buffer(ends, "Q"), labels)


def buffer(array, format):
    """A numpy array as the buffer of the struct format the engine module takes."""
    return memoryview(np.ascontiguousarray(array)).cast("B").cast(format)


def flat_result(values, ends, supports, prepared, seconds, sequences=None, threshold=None,
                stopped=None):
    """A zelkor.Result of flat arrays of patterns in the codes of prepared's vocabulary."""
    run = {"values": buffer(values, "i"), "ends": buffer(ends, "Q"),
           "supports": buffer(supports, "Q"), "N": prepared.n_sequences,
           "threshold": prepared.threshold if threshold is None else threshold,
           "engine": prepared.engine, "complete": stopped is None, "stopped": stopped,
           "seconds": seconds}
    if sequences is not None:
        run["sequences"] = buffer(sequences.astype(np.uint32), "I")
        run["sequence_ends"] = buffer(np.cumsum(supports, dtype=np.uint64), "Q")
    return Result(run, prepared.vocabulary.labels)


class WrittenResult(Result):
    """A Result whose patterns the tasks wrote to Parquet files (write_to=DIR) instead of sending
    them to the client: `files` lists them (columns pattern, a list of itemsets; support;
    length; with sequences, sequences: the supporting sequences' numbers), `written` counts the
    patterns and `write_to` names the folder, as for zelkor.mine(write_to=...). len() and the
    run's facts read nothing; the patterns themselves (indexing, iteration, to_pandas(), save())
    read the files back whole on first use, in the Result's one order."""

    def __init__(self, files, written, prepared, tasks, stopped, write_to, threshold=None):
        self._setup(None, None, prepared.vocabulary.labels, None, {
            "n_sequences": prepared.n_sequences,
            "threshold": prepared.threshold if threshold is None else threshold,
            "engine": prepared.engine, "complete": stopped is None, "stopped": stopped})
        self.files, self.written, self.write_to, self.tasks = files, written, write_to, tasks

    @property
    def _arrays(self):
        if self._own is None and self._raw is None:
            import pyarrow as pa
            self._raw = _Arrays(*read_written(self.files, pa.array(self._labels[1:])))
        return super()._arrays

    def __len__(self):
        return self.written

    @property
    def n_patterns(self):
        import warnings
        warnings.warn("WrittenResult.n_patterns is now `written`, as in zelkor.mine(write_to=)",
                      DeprecationWarning, stacklevel=2)
        return self.written

    def __repr__(self):
        return (f"<zelkor.Result: {self._head()}, written to {self.write_to} in "
                f"{len(self.files)} files>")

    def _repr_html_(self):
        return None             # the short text above, without reading the files


def read_written(files, items, with_sequences=True):
    """The patterns of the files as flat numpy arrays in codes (an item's place in `items`, an
    Arrow array, plus one): (values, ends, supports, sequences, sequence_ends), the last two
    None where the files hold no sequences or with_sequences is False."""
    import pyarrow as pa
    import pyarrow.compute as pc
    import pyarrow.parquet as pq
    columns = None if with_sequences else ["pattern", "support"]
    tables = [pq.read_table(p, columns=columns) for p in files]
    empty = [np.empty(0, t) for t in (np.int32, np.uint64, np.uint64)]
    table = pa.concat_tables(tables) if tables else None
    if table is None or not table.num_rows:
        return (*empty, None, None)
    patterns = table.column("pattern").combine_chunks()
    itemsets = patterns.values
    starts = np.asarray(itemsets.offsets)
    codes = pc.index_in(itemsets.values, value_set=items).to_numpy(zero_copy_only=False) + 1
    opens = np.zeros(len(codes), dtype=bool)
    opens[starts[:-1]] = True
    sequences = sequence_ends = None
    if "sequences" in table.column_names:
        supporting = table.column("sequences").combine_chunks()
        sequences = supporting.values.to_numpy().astype(np.uint32)
        sequence_ends = np.asarray(supporting.offsets)[1:].astype(np.uint64)
    return (np.where(opens, -codes, codes).astype(np.int32),
            starts[np.asarray(patterns.offsets)[1:]].astype(np.uint64),
            table.column("support").to_numpy().astype(np.uint64), sequences, sequence_ends)
