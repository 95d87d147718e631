"""Sequential rules X => Y against the oracle's rules of every frequent pattern, on random
databases of labels with itemsets, every engine and two threads, with gaps; against a count from
the full pattern list on a real database; the results that cannot give rules, and the command
line."""
import io
import os
import subprocess
import sys

import pytest

import oracle
import oracle_options
import zelkor
from harness import ENGINES, SHARED_DATA
from test_package import DATABASES, LABELS, cases, threshold


def rule_table(rules):
    """{(X, Y) as tuples of frozensets: (support, confidence, lift)}, each rule once."""
    table = {}
    for rule in rules:
        key = (tuple(map(frozenset, rule.antecedent)), tuple(map(frozenset, rule.consequent)))
        assert key not in table, rule
        table[key] = (rule.support, rule.confidence, rule.lift)
    return table


def expected_rules(sets, theta, min_confidence, min_lift=None, max_length=None, **constraints):
    found = oracle_options.mine(sets, theta, min_length=1, max_length=max_length, **constraints)
    found = {p: s for p, s in found.items() if len(p) > 1}
    support_of = (lambda p: len(oracle_options.supporting(sets, p, **constraints)))
    return oracle.rules(found, support_of, len(sets), min_confidence, min_lift)


def same(got, expected):
    assert got.keys() == expected.keys()
    for key, (support, confidence, lift) in expected.items():
        assert got[key] == (support, pytest.approx(confidence), pytest.approx(lift)), key


@pytest.mark.parametrize("engine", ENGINES)
def test_rules_of_every_engine(engine):
    total = 0
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        sets = oracle.as_sets(data)
        min_confidence = rng.choice([0.0, 0.3, 0.5, 1.0])
        min_lift = rng.choice([None, None, 1.0])
        max_length = rng.choice([None, None, 3])
        result = zelkor.mine(data, minsup, engine=engine, max_length=max_length,
                             min_length=rng.choice([1, 2]), threads=rng.choice([1, 2]))
        got = rule_table(result.rules(min_confidence, min_lift=min_lift))
        same(got, expected_rules(sets, threshold(minsup, len(db)), min_confidence, min_lift,
                                 max_length))
        total += len(got)
    assert total > 100


def test_rules_with_gaps():
    for seed, rng, db, minsup in cases(DATABASES // 2):
        data = oracle.labelled(db, rng, LABELS)
        sets = oracle.as_sets(data)
        constraints = rng.choice([{"max_gap": 1}, {"max_span": 2}, {"min_gap": 2},
                                  {"max_gap": 2, "max_span": 3}])
        result = zelkor.mine(data, minsup, **constraints)
        same(rule_table(result.rules(0.2)),
             expected_rules(sets, threshold(minsup, len(db)), 0.2, **constraints))


@pytest.mark.skipif(not os.path.isdir(SHARED_DATA), reason="no shared data")
def test_rules_of_a_real_database():
    """Every rule of sign at 110 against the parts' supports read from the full pattern list."""
    path = os.path.join(SHARED_DATA, "sign.txt")
    result = zelkor.mine(path, 110)
    every = {p.itemsets: p.support for p in zelkor.mine(path, 110, min_length=1)}
    rules = result.rules(0.4)
    expected = {}
    for pattern in result:
        for k in range(1, len(pattern.itemsets)):
            x, y = pattern.itemsets[:k], pattern.itemsets[k:]
            confidence = pattern.support / every[x]
            if confidence >= 0.4:
                expected[(x, y)] = (pattern.support, confidence,
                                    confidence * result.n_sequences / every[y])
    got = {(r.antecedent, r.consequent): (r.support, r.confidence, r.lift) for r in rules}
    assert len(got) == len(rules) == len(expected) > 1000
    assert got == expected
    frame = rules.to_pandas()
    assert list(frame.columns) == ["antecedent", "consequent", "support", "relative_support",
                                   "confidence", "lift"]
    # Highest confidence first, then support.
    assert list(zip(-frame.confidence, -frame.support)) == sorted(zip(-frame.confidence,
                                                                      -frame.support))
    assert (frame.relative_support == frame.support / result.n_sequences).all()


@pytest.mark.parametrize("options, message", [
    ({"output": "closed"}, "output='closed' leaves out"),
    ({"max_patterns": 1}, "incomplete (stopped: max_patterns)"),
    ({"starts_with": "a"}, "starts_with= left out patterns"),
    ({"min_length": 3}, "min_length=3 leaves out the shorter ones"),
])
def test_results_without_their_parts_are_refused(options, message):
    result = zelkor.mine([["a", "b", "c"], ["a", "b", "c"], ["a", "c"]], 2, **options)
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        result.rules(0.5)


@pytest.mark.parametrize("arguments, error", [
    ((1.5,), ValueError), ((-0.1,), ValueError), (("0.5",), TypeError),
    ((0.5, -1), ValueError), ((0.5, "x"), TypeError),
])
def test_bad_thresholds(arguments, error):
    result = zelkor.mine([["a", "b"], ["a", "b"]], 1)
    with pytest.raises(error, match="min_confidence|min_lift"):
        result.rules(*arguments)


def test_save_and_the_command_line(tmp_path):
    path = tmp_path / "db.txt"
    path.write_text("-1 -2 -3\n-1 -3\n-2 -3 -1\n-1 2 -3\n")
    rules = zelkor.mine(str(path), 2).rules(0.5)
    out = io.StringIO()
    rules.save(out, "tsv")
    assert out.getvalue() == ("antecedent\tconsequent\tsupport\tconfidence\tlift\n"
                              "2\t3\t3\t1.0\t1.0\n1\t3\t3\t0.75\t0.75\n")
    command = [sys.executable, "-m", "zelkor", "rules", str(path), "--minsup", "2",
               "--min-confidence", "0.5"]
    run = subprocess.run(command, capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert (run.returncode, run.stdout, run.stderr) == (0, out.getvalue(), "")
