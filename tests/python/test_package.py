"""zelkor.mine against the brute-force oracle on seeded random databases: lists of labels with
itemsets as sets, SPMF and signed files, DataFrames of events; every engine, with and without
preproc, and the limits."""
import os
import random

import pytest

import oracle
import zelkor
from harness import ENGINES, dense_db

DATABASES = int(os.environ.get("ZELKOR_TEST_DATABASES", "150")) // 3
# Items of several types for item numbers 1 to 8; none equal to another (1 and True would be one).
LABELS = [None, "home", "search", 7, "cart", 2.5, "faq", "checkout", 42]


def cases(count=DATABASES):
    """(seed, rng, signed database, minsup): itemset databases, and every third one of one-item
    itemsets (click streams), with and without repeated items."""
    for seed in range(count):
        rng = oracle.seeded(seed)
        if seed % 3:
            db = oracle.random_db(rng)
        else:
            db = oracle.random_chain_db(rng, repeats=seed % 2 == 0)
        yield seed, rng, db, rng.choice([1, 2, 2, 3, 0.3, 0.5])


def threshold(minsup, n):
    """The absolute threshold mine() uses: a fraction of n rounded up, at least 1."""
    return max(oracle.theta_of(minsup, n), 1)


def found(result):
    """{tuple of frozensets: support}, after checking no pattern comes twice or holds an itemset
    with a repeated item."""
    patterns = {}
    for pattern in result:
        assert all(len(set(s)) == len(s) for s in pattern.itemsets), pattern
        key = tuple(frozenset(s) for s in pattern.itemsets)
        assert key not in patterns, pattern
        patterns[key] = pattern.support
    return patterns


def numbered(db):
    """The oracle's view of a signed database: item numbers as labels."""
    return [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]


def sorted_rank(data):
    """Each label's place in the order the package numbers items: sorted, numbers before text
    (the labels here are of these two kinds)."""
    labels = {x for seq in data for element in seq for x in oracle.members(element)}
    order = sorted(labels, key=lambda x: (isinstance(x, str), x))
    return {x: k for k, x in enumerate(order)}


@pytest.mark.parametrize("preproc", [False, True])
@pytest.mark.parametrize("engine", ENGINES)
def test_lists_of_labels(engine, preproc):
    for seed, rng, db, minsup in cases():
        data = oracle.labelled(db, rng, LABELS)
        result = zelkor.mine(data, minsup, engine=engine, preproc=preproc)
        theta = threshold(minsup, len(db))
        assert (result.n_sequences, result.threshold, result.engine) == (len(db), theta, engine)
        assert result.complete and result.stopped is None
        assert found(result) == oracle.mine_sets(oracle.as_sets(data), theta), seed
        # Each itemset comes in one order: its items sorted, whatever order the data has.
        rank = sorted_rank(data)
        for pattern in result:
            assert all(list(s) == sorted(s, key=rank.get) for s in pattern.itemsets), pattern


def write_spmf(path, db, rng):
    """The database in SPMF form, itemsets shuffled and some items repeated."""
    with open(path, "w") as f:
        for seq in db:
            sets = [list(s) + ([rng.choice(s)] if rng.random() < 0.2 else []) for s in oracle.itemsets(seq)]
            for s in sets:
                rng.shuffle(s)
            f.write("".join(" ".join(map(str, s)) + " -1 " for s in sets) + "-2\n")


def write_signed(path, db, rng):
    """The database in the signed format, each itemset shuffled, some items repeated."""
    with open(path, "w") as f:
        for seq in db:
            values = []
            for s in oracle.itemsets(seq):
                s = list(s) + ([rng.choice(s)] if rng.random() < 0.2 else [])
                rng.shuffle(s)
                values += [-s[0]] + s[1:]
            f.write(" ".join(map(str, values)) + "\n")


@pytest.mark.parametrize("engine", ENGINES)
@pytest.mark.parametrize("form, write", [("spmf", write_spmf), ("signed", write_signed)])
def test_files(tmp_path, engine, form, write):
    for seed, rng, db, minsup in cases():
        path = tmp_path / f"db{seed}.txt"
        write(path, db, rng)
        # SPMF is told from its -2 line ends; a random signed file may look like SPMF.
        options = {"format": "signed"} if form == "signed" else {}
        for preproc in (False, True):
            result = zelkor.mine(path, minsup, engine=engine, preproc=preproc, **options)
            theta = threshold(minsup, len(db))
            assert result.n_sequences == len(db)
            assert found(result) == oracle.mine_sets(numbered(db), theta), (seed, preproc)
            for pattern in result:
                assert all(list(s) == sorted(s) for s in pattern.itemsets), pattern


def events(data, rng):
    """Rows (user, page, ts) of labelled sequences, shuffled: the itemsets of a sequence at
    increasing, unevenly spaced times, an item repeated in an itemset now and then."""
    import pandas as pd
    rows = []
    for user, seq in enumerate(data):
        ts = rng.random()
        for element in seq:
            ts += rng.choice([0.5, 1, 7])
            members = list(element) if isinstance(element, (list, tuple, set, frozenset)) else [element]
            rows += [(f"u{user}", x, ts) for x in members]
    rng.shuffle(rows)
    return pd.DataFrame(rows, columns=["user", "page", "ts"])


@pytest.mark.parametrize("engine", ENGINES)
def test_dataframe_events(engine):
    pytest.importorskip("pandas")
    for seed, rng, db, minsup in cases():
        data = [seq for seq in oracle.labelled(db, rng, LABELS[1:6] * 2) if seq]
        frame = events(data, rng)
        result = zelkor.mine(frame, minsup, engine=engine, sequence="user", item="page", order="ts")
        theta = threshold(minsup, len(data))
        assert result.n_sequences == len(data)
        assert found(result) == oracle.mine_sets(oracle.as_sets(data), theta), seed


def test_dataframe_row_order():
    """Without an order column each row is an itemset, in row order within its sequence."""
    pd = pytest.importorskip("pandas")
    for seed, rng, db, minsup in cases():
        chains = [[s[0] for s in oracle.itemsets(seq)] for seq in db if seq]
        rows = [(f"u{u}", item) for u, chain in enumerate(chains) for item in chain]
        frame = pd.DataFrame(_interleave(rows, rng), columns=["session", "page"])
        result = zelkor.mine(frame, minsup, sequence="session", item="page")
        theta = threshold(minsup, len(chains))
        expected = oracle.mine_sets([[frozenset([x]) for x in c] for c in chains], theta)
        assert found(result) == expected, seed


def _interleave(rows, rng):
    """The rows in a random interleaving of their sequences, each sequence's rows in order."""
    queues = {}
    for row in rows:
        queues.setdefault(row[0], []).append(row)
    out = []
    while queues:
        key = rng.choice(sorted(queues))
        out.append(queues[key].pop(0))
        if not queues[key]:
            del queues[key]
    return out


@pytest.mark.parametrize("engine", ENGINES)
def test_length_limits(engine):
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        theta = threshold(minsup, len(db))
        max_length = rng.randint(1, 3)
        for min_length in (1, 2):
            result = zelkor.mine(data, minsup, engine=engine, min_length=min_length,
                                 max_length=max_length)
            expected = oracle.mine_sets(oracle.as_sets(data), theta, min_length, max_length)
            assert found(result) == expected, (seed, min_length, max_length)
        singles = [p for p in zelkor.mine(data, minsup, engine=engine, min_length=1)
                   if len(p.itemsets) == 1 and len(p.itemsets[0]) == 1]
        assert {p.itemsets[0][0]: p.support for p in singles} == {
            next(iter(p[0])): s for p, s in oracle.mine_sets(oracle.as_sets(data), theta, 1, 1).items()}


@pytest.mark.parametrize("engine", ENGINES)
def test_max_patterns(engine):
    """A run stopped at max_patterns returns that many patterns, each with its true support."""
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        expected = oracle.mine_sets(oracle.as_sets(data), threshold(minsup, len(db)))
        limit = rng.randint(1, 6)
        result = zelkor.mine(data, minsup, engine=engine, max_patterns=limit)
        got = found(result)
        assert len(got) == min(limit, len(expected)), seed
        assert all(expected.get(p) == s for p, s in got.items()), seed
        if len(expected) > limit:
            assert not result.complete and result.stopped == "max_patterns"


def test_auto_engine_follows_the_rules(tmp_path):
    """auto picks the first rule's engine that holds, and mines like that engine; the distinct
    items are counted in a file, in numbered lists and in labelled ones."""
    rng = random.Random(7)
    few = zelkor.engines.FEW_ITEMS
    clicks = [[rng.randint(1, 9) for _ in range(2)] for _ in range(3000)]
    baskets = [[{rng.randint(1, 9), rng.randint(1, 9)}, rng.randint(1, 9)] for _ in range(300)]
    long_clicks = [[rng.randint(1, 9) for _ in range(8)] for _ in range(300)]
    wide_clicks = [[rng.randint(1, few + 1) for _ in range(4)] for _ in range(3000)]
    edge_clicks = [[k % few + 1, (k + 1) % few + 1] for k in range(3000)]
    short_clicks = [[rng.randint(1, 500) for _ in range(rng.randint(1, 3))] for _ in range(3000)]
    file_of = {}
    for name, data in (("clicks", clicks), ("wide", wide_clicks)):
        file_of[name] = str(tmp_path / f"{name}.txt")
        oracle.write_db(file_of[name], [[-v for v in seq] for seq in data])
    for data, minsup, engine in [(baskets, 5, "LargePrefixProjection"),
                                 (clicks, 3, "PrefixProjection"),
                                 (clicks, 0.01, "PrefixProjection"),
                                 (long_clicks, 3, "PrefixProjection"),
                                 ([[f"page{v}" for v in seq] for seq in clicks], 3, "PrefixProjection"),
                                 (file_of["clicks"], 3, "PrefixProjection"),
                                 (edge_clicks, 3, "PrefixProjection"),
                                 (short_clicks, 2, "ZarizODAzazo"),
                                 (wide_clicks, 3, "LargePrefixProjection"),
                                 ([[f"page{v}" for v in seq] for seq in wide_clicks], 3,
                                  "LargePrefixProjection"),
                                 (file_of["wide"], 3, "LargePrefixProjection")]:
        auto = zelkor.mine(data, minsup)
        assert auto.engine == engine
        assert found(auto) == found(zelkor.mine(data, minsup, engine=engine))
    assert zelkor.engines.AUTO_RULES[-1][0] == "otherwise"
    assert {engine for _, _, engine in zelkor.engines.AUTO_RULES} <= set(zelkor.engines.names())


def test_list_input_forms():
    """Any iterable of sequences, each any iterable of items or itemsets, mines alike."""
    data = [["a", "b", "c"], ["a", "c"], ["b", "c", "a"]]
    expected = found(zelkor.mine(data, 2))
    forms = [
        (tuple(seq) for seq in data),
        [iter(seq) for seq in data],
        [dict.fromkeys(seq).keys() for seq in data],
        [[frozenset([x]) for x in seq] for seq in data],
        [[[x, x] for x in seq] for seq in data],
    ]
    for form in forms:
        assert found(zelkor.mine(form, 2)) == expected
    assert found(zelkor.mine([], 1)) == {} and zelkor.mine([], 1).n_sequences == 0
    assert zelkor.mine([[], []], 0.5).n_sequences == 2


def test_time_limit_returns_what_was_found():
    result = zelkor.mine(dense_db(), 0.5, time_limit=0.3, engine="PrefixProjection")
    assert (result.complete, result.stopped) == (False, "time_limit")
    assert len(result) == len(list(result)) and all(p.support >= result.threshold for p in result)


def test_minsup_forms():
    """A count as any int, a fraction as any real below 1 (rounded up): the same threshold."""
    from fractions import Fraction
    data = [["a", "b"]] * 3 + [["b"]] * 7
    forms = [3, 0.25, 0.21, Fraction(1, 4)]
    try:
        import numpy as np
        forms += [np.int64(3), np.float32(0.25)]
    except ImportError:
        pass
    for minsup in forms:
        result = zelkor.mine(data, minsup, min_length=1)
        assert (result.threshold, len(result)) == (3, 3), minsup
