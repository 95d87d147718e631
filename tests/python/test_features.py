"""Patterns as features: result.to_features against the oracle's containment matrix on random
databases (lists, files, DataFrames with times), with gaps and spans, on the mined data and on
other data; the scikit-learn transformer through the estimator checks that apply to an input of
sequences, and in a pipeline."""
import numpy as np
import pandas as pd
import pytest
from scipy import sparse

import oracle
import oracle_options
import zelkor
from test_constraints import random_constraints
from test_package import DATABASES, LABELS, cases


def keys(result):
    return [tuple(map(frozenset, p.itemsets)) for p in result]


def oracle_matrix(sets, patterns, times=None, **constraints):
    holds = (lambda n, p: oracle_options.supported(sets[n], p, None if times is None
                                                   else times[n], **constraints))
    return np.array(oracle.features(sets, patterns, holds), dtype=np.int8).reshape(
        len(sets), len(patterns))


def test_lists_with_and_without_gaps():
    checked = 0
    for seed, rng, db, minsup in cases(DATABASES):
        data = oracle.labelled(db, rng, LABELS)
        constraints = rng.choice([{}, random_constraints(rng)])
        result = zelkor.mine(data, minsup, min_length=1, with_sequences=True, **constraints)
        # Other data: another database of the same labels, and one label the patterns lack.
        other = oracle.labelled(oracle.random_db(rng), rng, LABELS) + [["unseen"]]
        for sequences in (data, other):
            matrix = result.to_features(sequences)
            assert sparse.isspmatrix_csr(matrix) and matrix.dtype == np.int8
            expected = oracle_matrix(oracle.as_sets(sequences), keys(result), **constraints)
            assert (matrix.toarray() == expected).all(), (seed, constraints)
        assert (result.to_features().toarray() == result.to_features(data).toarray()).all()
        checked += int(expected.sum())
    assert checked > 200


def test_frames_with_times_and_files(tmp_path):
    for seed, rng, db, minsup in cases(DATABASES // 2):
        sets = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db if seq]
        times = [sorted(rng.sample(range(0, 30), len(seq))) for seq in sets]
        rows = [(n, t, x) for n, (seq, ts) in enumerate(zip(sets, times))
                for s, t in zip(seq, ts) for x in s]
        frame = pd.DataFrame(rows, columns=["user", "minute", "page"])
        frame["minute"] = pd.to_datetime("2026-01-01") + pd.to_timedelta(frame.minute, "min")
        gaps = rng.choice([{}, {"max_gap": pd.Timedelta("5min")},
                           {"max_span": pd.Timedelta("12min")}])
        result = zelkor.mine(frame, minsup, min_length=1, sequence="user", item="page",
                             order="minute", **gaps)
        minutes = {n: pd.Timedelta(v) // pd.Timedelta("1min") for n, v in gaps.items()}
        expected = oracle_matrix(sets, keys(result), times, **minutes)
        assert (result.to_features(frame).toarray() == expected).all(), (seed, gaps)
        path = tmp_path / f"db{seed}.txt"
        oracle.write_db(path, db)
        by_file = zelkor.mine(str(path), minsup, format="signed")
        numbered = [[frozenset(s) for s in oracle.itemsets(seq)] for seq in db]
        assert (by_file.to_features(str(path), format="signed").toarray()
                == oracle_matrix(numbered, keys(by_file))).all()


def test_no_sequences_no_data():
    with pytest.raises(ValueError, match="needs the data, or a result mined with"):
        zelkor.mine([["a", "b"]], 1).to_features()


def test_transformer_checks():
    from sklearn.utils import estimator_checks as checks
    from zelkor.sklearn import PatternFeatures
    # The checks that feed no numeric matrix: an input of sequences is not one.
    for check in (checks.check_no_attributes_set_in_init, checks.check_get_params_invariance,
                  checks.check_set_params, checks.check_parameters_default_constructible,
                  checks.check_estimator_repr, checks.check_estimator_cloneable,
                  checks.check_do_not_raise_errors_in_init_or_set_params):
        check("PatternFeatures", PatternFeatures())


def test_transformer_in_a_pipeline():
    from sklearn.base import clone
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from zelkor.sklearn import PatternFeatures
    train = [["home", "search", "cart", "buy"] if k % 2 else ["home", "help", "search"]
             for k in range(40)]
    labels = [k % 2 for k in range(40)]
    features = PatternFeatures(minsup=0.2)
    matrix = features.fit_transform(train)
    names = features.get_feature_names_out()
    assert matrix.shape == (40, len(names)) == (40, features.n_features_out_)
    assert "cart > buy" in names and "home" in names
    assert (matrix.toarray() == features.transform(train).toarray()).all()
    model = make_pipeline(clone(features), LogisticRegression()).fit(train, labels)
    assert model.predict([["home", "cart", "buy"], ["home", "help"]]).tolist() == [1, 0]
