"""Mining partitioned data task by task (zelkor.partitioned, the steps a cluster runs), in one
process: the same patterns and supports as the oracle and zelkor.mine on the whole data, however
the data is partitioned and the work split."""
import os
import re

import pytest

np = pytest.importorskip("numpy")

import oracle
import zelkor
from harness import ENGINES
from test_package import found
from zelkor import partitioned

DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "150"))
LABELS = [None, "home", "search", 7, "cart", 2.5, "faq", "checkout", 42, "help", "news"]


def in_parts(data, rng, most=4):
    """The sequences cut into 1 to `most` partitions at random places (some may be empty)."""
    cuts = sorted(rng.randint(0, len(data)) for _ in range(rng.randint(0, most - 1)))
    return [data[a:b] for a, b in zip([0] + cuts, cuts + [len(data)])]


def mine_parts(parts, minsup, **options):
    return partitioned.mine(partitioned.InProcess(), parts, minsup, **options)


def random_case(seed):
    """(labelled sequences, minsup, task_bytes, max_length, min_length) for a seed: itemset
    databases, and every third one of click streams; task sizes small enough to split prefixes
    down to the deepest level."""
    rng = oracle.seeded(seed)
    if seed % 3:
        db = oracle.random_db(rng, n_seqs=rng.randint(0, 25), max_sets=6, max_set_size=4)
    else:
        db = oracle.random_chain_db(rng, repeats=seed % 2 == 0)
    data = oracle.labelled(db, rng, LABELS)
    # A support of one sequence on many long sequences: every subsequence, too many to wait for.
    minsup = rng.choice([1, 2, 2, 3, 0.2, 0.5] if len(data) < 10 else [2, 3, 3, 0.2, 0.5])
    return (rng, data, minsup, rng.choice([None, 4, 12, 40, 200]),
            rng.choice([None, None, 1, 2, 3]), rng.choice([1, 2]))


def test_random_databases_against_the_oracle():
    for seed in range(DATABASES):
        rng, data, minsup, task_bytes, max_length, min_length = random_case(seed)
        parts = [partitioned.read_sequences(p) for p in in_parts(data, rng)]
        result = mine_parts(parts, minsup, task_bytes=task_bytes, max_length=max_length,
                            min_length=min_length)
        theta = max(oracle.theta_of(minsup, len(data)), 1)
        expected = oracle.mine_sets(oracle.as_sets(data), theta, min_length, max_length)
        assert found(result) == expected, (seed, task_bytes)
        assert (result.n_sequences, result.threshold) == (len(data), theta)


def test_same_result_as_mine_with_every_engine():
    """Items in itemsets in zelkor.mine's order, patterns and supports equal, for every engine
    and tasks small enough to split prefixes."""
    for seed in range(0, DATABASES, 6):
        rng, data, minsup, _, _, _ = random_case(seed)
        parts = [partitioned.read_sequences(p) for p in in_parts(data, rng)]
        for engine in ENGINES:
            result = mine_parts(list(parts), minsup, engine=engine, task_bytes=40)
            expected = zelkor.mine(data, minsup, engine=engine)
            assert len(result) == len(expected) and set(result) == set(expected), (seed, engine)


def test_split_prefixes_are_reported_and_own_their_tasks():
    """A database where one item starts every pattern: with tasks of a few values its prefixes
    split to the deepest level; each task's prefixes extend one parent, and the split ones are
    reported with their supports."""
    rng = oracle.seeded(7)
    db = [[-1] + [-rng.randint(1, 4) for _ in range(rng.randint(2, 7))] for _ in range(40)]
    parts = [partitioned.read_sequences(p) for p in in_parts(db, rng)]
    result = mine_parts(parts, 6, task_bytes=16)
    assert found(result) == oracle.mine_sets(oracle.as_sets(db), 6)
    depths = {len(t.prefixes[0]) for t in result.tasks}
    assert max(depths) == partitioned.MAX_SPLIT_DEPTH + 1
    for report in result.tasks:
        parents = {p[:-1] if len(p[-1]) == 1 else p[:-1] + (p[-1][:-1],)
                   for p in report.prefixes}
        assert len(parents) == 1, report.prefixes


def write_files(tmp_path, db, rng, spmf=False):
    """The database as files of a few lines each, in the signed format or SPMF."""
    paths = []
    for k, part in enumerate(in_parts(db, rng)):
        path = tmp_path / f"part{k}.txt"
        with open(path, "w") as f:
            for seq in part:
                if spmf:
                    f.write(" ".join(" ".join(map(str, s)) + " -1" for s in oracle.itemsets(seq))
                            + " -2\n")
                else:
                    f.write(" ".join(map(str, seq)) + "\n")
        paths.append(path)
    return paths


@pytest.mark.parametrize("spmf", [False, True])
def test_files_keep_their_item_numbers(tmp_path, spmf):
    for seed in range(0, DATABASES, 10):
        rng = oracle.seeded(seed)
        db = [[v * 10 for v in seq] for seq in oracle.random_db(rng, n_seqs=20)]
        rng.shuffle(db)
        (tmp_path / str(seed)).mkdir()
        paths = write_files(tmp_path / str(seed), db, rng, spmf)
        whole = tmp_path / f"whole{seed}.txt"
        oracle.write_db(whole, db)
        parts = [partitioned.read_file(p) for p in paths]
        result = mine_parts(parts, 2, task_bytes=20)
        assert sorted(result) == sorted(zelkor.mine(str(whole), 2)), seed


def test_read_signed_matches_the_line_reader(tmp_path):
    """The whole-file reader gives the lines and values of the line reader, and the same error."""
    texts = ["1 2 3\n-4 5\n\n", "  -1\t+2 \r\n007 -8", "-3 1 2\n-1", "", "\n", "1_0 2",
             "2147483647 -2147483647", "1 x", "1 0", "99999999999", "-2147483648", "- 3", "--5"]
    for k, text in enumerate(texts):
        path = tmp_path / f"{k}.txt"
        path.write_bytes(text.encode())
        try:
            expected = list(zelkor.readers.parse_signed(path))
        except ValueError as error:
            with pytest.raises(ValueError, match=re.escape(str(error))):
                partitioned.read_file(path)
            continue
        part = partitioned.read_file(path)
        assert len(part.ends) == len(expected), text
        values = (np.sign(part.values) * np.append(0, part.items)[np.abs(part.values)]).tolist()
        got = [values[a:b] for a, b in zip([0, *part.ends[:-1]], part.ends)]
        assert got == [oracle_canonical(s) for s in expected], text


def oracle_canonical(seq):
    return [v for s in oracle.itemsets(seq) for v in (-min(s), *sorted(set(s) - {min(s)}))]


def test_nothing_frequent():
    for data, minsup in [([], 1), ([[]], 1), ([["a"], ["b"]], 2), ([["a", "b"]], 2)]:
        result = mine_parts([partitioned.read_sequences(data)], minsup, min_length=1)
        assert (len(result), result.tasks) == (0, []), data
