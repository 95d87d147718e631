"""zelkor.mine on the real databases gives exactly the patterns and supports public tools agree
on, with every engine, from the signed files and from the same data in SPMF form.

Skipped where the shared data folder is absent."""
import os

import pytest

import oracle
import zelkor
from harness import ENGINES, SHARED_DATA

CASES = [("bms1", 60), ("sign", 110), ("kosarak10k", 20), ("foodmart", 9)]
pytestmark = pytest.mark.skipif(not os.path.isdir(os.path.join(SHARED_DATA, "expected")),
                                reason="no shared data")


def expected_patterns(name, minsup):
    """{itemsets: support} from the expected list (signed values, a tab, the support)."""
    path = os.path.join(SHARED_DATA, "expected", f"{name}-minsup{minsup}.tsv")
    with open(path) as f:
        rows = (line.rstrip("\n").split("\t") for line in f)
        return {tuple(map(tuple, oracle.itemsets([int(v) for v in pattern.split()]))): int(support)
                for pattern, support in rows}


@pytest.mark.parametrize("name, minsup", CASES)
def test_expected_patterns(name, minsup):
    expected = expected_patterns(name, minsup)
    path = os.path.join(SHARED_DATA, f"{name}.txt")
    for engine in ENGINES:
        result = zelkor.mine(path, minsup, engine=engine)
        assert len(result) == len(expected), engine
        assert {p.itemsets: p.support for p in result} == expected, engine


def test_spmf_form(tmp_path):
    """The same database written as SPMF, and as lists, mines to the same patterns."""
    name, minsup = "foodmart", 9
    path = tmp_path / "foodmart.spmf"
    with open(os.path.join(SHARED_DATA, f"{name}.txt")) as f, open(path, "w") as out:
        sequences = [oracle.itemsets([int(v) for v in line.split()]) for line in f]
        for seq in sequences:
            out.write(" ".join(" ".join(map(str, s)) + " -1" for s in seq) + " -2\n")
    expected = expected_patterns(name, minsup)
    assert {p.itemsets: p.support for p in zelkor.mine(path, minsup)} == expected
    # Items numbered by first appearance: an itemset's order may differ from the file's.
    as_sets = lambda patterns: {tuple(map(frozenset, p)): s for p, s in patterns}  # noqa: E731
    assert as_sets(zelkor.mine(sequences, minsup)) == as_sets(expected.items())
