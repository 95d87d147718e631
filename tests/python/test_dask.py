"""zelkor.dask.mine on a local cluster of two single-threaded worker processes, which the tests
start and close: the patterns and supports of zelkor.mine on the whole data, from files, bags and
event tables in several partitions and from the real databases; a dominant root split over tasks;
a worker killed while mining; patterns written to Parquet; bad input; the command line."""
import os
import re
import signal

import pytest

distributed = pytest.importorskip("distributed")
dask_bag = pytest.importorskip("dask.bag")
dd = pytest.importorskip("dask.dataframe")
pd = pytest.importorskip("pandas")
pytest.importorskip("pyarrow")

import oracle
import zelkor
from harness import SHARED_DATA
from test_package import found
from test_partitioned import LABELS, write_files
from zelkor import cli
from zelkor import dask as zdask

needs_data = pytest.mark.skipif(not os.path.isdir(SHARED_DATA), reason="no shared data")


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=":0") as cluster, \
            distributed.Client(cluster) as client:
        yield client


def same(result, expected, as_sets=False):
    """Equal patterns (itemsets in the same order, or as sets) with equal supports, none twice."""
    assert len(result) == len(expected)
    if as_sets:
        assert found(result) == found(expected)
    else:
        assert set(result) == set(expected)
    assert (result.n_sequences, result.threshold) == (expected.n_sequences, expected.threshold)


def random_db(seed):
    rng = oracle.seeded(seed)
    return rng, oracle.random_db(rng, n_seqs=rng.randint(5, 40), n_items=rng.randint(2, 8),
                                 max_sets=6, max_set_size=3)


def test_bags_of_labelled_sequences(client):
    """Itemsets given as sets compare as sets: the order of a set's items, and so of their
    numbers, is the process's own."""
    for seed in range(6):
        rng, db = random_db(seed)
        data = oracle.labelled(db, rng, LABELS[:9])
        bag = dask_bag.from_sequence(data, npartitions=rng.randint(1, 4))
        minsup, min_length = rng.choice([2, 3, 0.3]), rng.choice([1, 2])
        result = zdask.mine(bag, minsup, client=client, task_bytes=rng.choice([None, 40]),
                            min_length=min_length)
        same(result, zelkor.mine(data, minsup, min_length=min_length), as_sets=True)


def test_files_globs_and_lists(tmp_path, client):
    for seed, spmf in [(1, False), (2, True)]:
        rng, db = random_db(seed)
        folder = tmp_path / str(seed)
        folder.mkdir()
        paths = write_files(folder, db, rng, spmf)
        whole = tmp_path / f"whole{seed}.txt"
        oracle.write_db(whole, db)
        expected = zelkor.mine(str(whole), 2, format="signed")
        form = "spmf" if spmf else "signed"
        same(zdask.mine(str(folder / "part*.txt"), 2, client=client, format=form), expected)
        same(zdask.mine(paths, 2, client=client, engine="RAZivuv", format=form), expected)


def events(db, rng, labels):
    """The database as an event table, rows shuffled: one row per item, itemsets by time."""
    rows = [(f"user{k}", labels[item], 10 * t)
            for k, seq in enumerate(db) for t, itemset in enumerate(oracle.itemsets(seq))
            for item in itemset]
    rng.shuffle(rows)
    return pd.DataFrame(rows, columns=["user", "page", "time"])


@pytest.mark.parametrize("order", ["time", None])
def test_event_tables_with_sequences_across_partitions(client, order):
    """Each user's events lie in several partitions; with an order column itemsets are events of
    equal time, without one every event is an itemset in row order. (Items of one type: dask
    turns a column of mixed types into strings.)"""
    for seed in range(3):
        rng, db = random_db(seed + 10)
        frame = events(db, rng, [None] + [f"page{k}" for k in range(1, 9)])
        table = dd.from_pandas(frame, npartitions=3, sort=False)
        result = zdask.mine(table, 2, client=client, sequence="user", item="page", order=order)
        same(result, zelkor.mine(frame, 2, sequence="user", item="page", order=order))


REAL = [("bms1", 60), ("bms1", 45), ("sign", 110), ("kosarak10k", 20), ("foodmart", 9),
        ("foodmart", 14)]


@needs_data
@pytest.mark.parametrize("name, minsup", REAL)
def test_real_databases(tmp_path, client, name, minsup):
    """The file cut into three partitions mines to the patterns of the whole file."""
    path = os.path.join(SHARED_DATA, f"{name}.txt")
    with open(path) as f:
        lines = f.readlines()
    third = len(lines) // 3 + 1
    for k in range(3):
        (tmp_path / f"{k}.txt").write_text("".join(lines[k * third:(k + 1) * third]))
    result = zdask.mine(str(tmp_path / "*.txt"), minsup, client=client)
    same(result, zelkor.mine(path, minsup))


@needs_data
def test_a_dominant_root_is_split(client):
    """msnbc has 17 items, one in most sequences: its projected data is more than a task's share,
    so its extensions are mined by tasks of their own."""
    path = os.path.join(SHARED_DATA, "msnbc.txt")
    result = zdask.mine(path, 0.02, client=client)
    same(result, zelkor.mine(path, 0.02))
    owned = [p for report in result.tasks for p in report.prefixes]
    split_roots = {p[0][0] for p in owned if len(p) > 1 or len(p[0]) > 1}
    assert split_roots and not split_roots & {p[0][0] for p in owned if p == (p[0][:1],)}
    assert len([p for p in owned if p[0][0] in split_roots]) > 1


def test_a_worker_killed_while_mining(client):
    """A worker process killed while it mines: its tasks run again, the result is the same."""
    rng = oracle.seeded(5)
    db = [[-rng.randint(1, 12) for _ in range(rng.randint(10, 30))] for _ in range(2000)]
    killed = []

    def kill_a_busy_worker(done, total):
        if killed:
            return
        busy = [address for address, keys in client.processing().items() if keys]
        if busy:
            pid = client.run(os.getpid, workers=busy[:1])[busy[0]]
            os.kill(pid, signal.SIGKILL)
            killed.append((done, total))

    bag = dask_bag.from_sequence(db, npartitions=4)
    result = zdask.mine(bag, 0.03, client=client, progress=kill_a_busy_worker)
    assert killed and killed[0][0] < killed[0][1]
    same(result, zelkor.mine(db, 0.03))
    client.wait_for_workers(2)


def test_output_directory_reads_back_as_the_gathered_result(tmp_path, client):
    rng, db = random_db(3)
    data = oracle.labelled(db, rng, [None] + [f"page{k}" for k in range(1, 9)])
    bag = dask_bag.from_sequence(data, npartitions=3)
    gathered = zdask.mine(bag, 2, client=client, task_bytes=400, min_length=1)
    written = zdask.mine(bag, 2, client=client, task_bytes=400, min_length=1,
                         output=tmp_path / "out")
    assert len(written) == len(gathered) and written.files
    assert all(os.path.exists(f) for f in written.files)
    assert written.to_pandas().equals(gathered.to_pandas())
    assert set(written) == set(gathered)
    with pytest.raises(FileExistsError, match="already holds pattern files"):
        zdask.mine(bag, 2, client=client, output=tmp_path / "out")
    mixed = dask_bag.from_sequence([[1, "a"], [1, "a"]], npartitions=1)
    with pytest.raises(TypeError, match="items of one type"):
        zdask.mine(mixed, 2, client=client, output=tmp_path / "mixed")


def test_bad_input_in_one_partition(tmp_path, client):
    """The error zelkor.mine raises for the bad file, naming it and the line."""
    good, bad = tmp_path / "a.txt", tmp_path / "b.txt"
    good.write_text("-1 -2\n-2 -3\n")
    bad.write_text("-1 -2\n-3 -4\n-1 x\n")
    message = re.escape(f"invalid token 'x' at line 3 of {bad}")
    with pytest.raises(ValueError, match=message):
        zelkor.mine(str(bad), 1)
    with pytest.raises(ValueError, match=message):
        zdask.mine([good, bad], 1, client=client)
    with pytest.raises(ValueError, match=message):      # the current client's call alike
        zdask.mine([good, bad], 1)
    with pytest.raises(FileNotFoundError):
        zdask.mine(str(tmp_path / "none*.txt"), 1, client=client)


def test_arguments(client):
    bag = dask_bag.from_sequence([["a", "b"]], npartitions=1)
    for kwargs, error in [({"minsup": 0}, ValueError), ({"minsup": 1, "engine": "x"}, ValueError),
                          ({"minsup": 1, "format": "spmf"}, TypeError),
                          ({"minsup": 1, "task_bytes": 0}, ValueError),
                          ({"minsup": 1, "client": "localhost"}, TypeError)]:
        with pytest.raises(error):
            zdask.mine(bag, **{"client": client, **kwargs})
    with pytest.raises(TypeError, match="source must be"):
        zdask.mine(42, 1, client=client)


def test_progress_counts_every_task(client):
    """Also: without client=, the current client runs the call."""
    rng, db = random_db(4)
    calls = []
    result = zdask.mine(dask_bag.from_sequence(db, npartitions=2), 2, task_bytes=40,
                        progress=lambda done, total: calls.append((done, total)))
    assert calls == [(k, len(result.tasks)) for k in range(1, len(result.tasks) + 1)]
    assert len(result) == len(zelkor.mine(db, 2))


def test_command_line(tmp_path, client, capsys):
    rng, db = random_db(6)
    path = tmp_path / "db.txt"
    oracle.write_db(path, db)
    on_cluster, alone = tmp_path / "cluster.tsv", tmp_path / "alone.tsv"
    address = client.scheduler.address
    assert cli.main(["mine", str(path), "--minsup", "2", "--scheduler", address,
                     "-o", str(on_cluster)]) == 0
    assert cli.main(["mine", str(path), "--minsup", "2", "-o", str(alone)]) == 0
    assert on_cluster.read_text() == alone.read_text()
    assert cli.main(["mine", str(path), "--minsup", "2", "--scheduler", address,
                     "--max-patterns", "5"]) == 2
    assert "--max-patterns does not apply" in capsys.readouterr().err
    local = tmp_path / "local.tsv"
    assert cli.main(["mine", str(path), "--minsup", "2", "--workers", "1", "-o", str(local)]) == 0
    assert local.read_text() == alone.read_text()
