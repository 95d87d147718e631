"""A scikit-learn transformer from sequences to pattern features (needs zelkor[sklearn]):

    features = PatternFeatures(minsup=0.1)
    X = features.fit_transform(sequences)          # scipy.sparse CSR, sequences x patterns
    features.get_feature_names_out()               # ['home > cart', ...]

fit mines the patterns of the training sequences; transform marks which of them each sequence
holds. The input is what zelkor.mine takes: a list of sequences, a path, or a DataFrame of events
with sequence= and item= (one row of output per sequence, in order of first appearance).
"""
import numpy as np
from sklearn.base import BaseEstimator, TransformerMixin

import zelkor
from zelkor.result import pattern_text


class PatternFeatures(TransformerMixin, BaseEstimator):
    """Frequent patterns of the training sequences as 0/1 features.

    minsup, top_k, output, min_length, max_length, min_gap, max_gap, max_span, starts_with,
    ends_with, contains, excludes, engine: as for zelkor.mine (min_length=1 by default: single items are features too). sequence, item, order:
    the columns of a DataFrame of events.
    Fitted: patterns_ (the zelkor.Result), n_features_out_."""

    def __init__(self, minsup=0.1, *, top_k=None, output="all", min_length=1, max_length=None,
                 min_gap=None, max_gap=None, max_span=None, starts_with=None, ends_with=None,
                 contains=None, excludes=None, engine="auto", sequence=None, item=None,
                 order=None):
        self.minsup = minsup
        self.top_k = top_k
        self.output = output
        self.min_length = min_length
        self.max_length = max_length
        self.min_gap = min_gap
        self.max_gap = max_gap
        self.max_span = max_span
        self.starts_with = starts_with
        self.ends_with = ends_with
        self.contains = contains
        self.excludes = excludes
        self.engine = engine
        self.sequence = sequence
        self.item = item
        self.order = order

    def _reader_options(self):
        return {name: value for name, value in (("sequence", self.sequence), ("item", self.item),
                                                ("order", self.order)) if value is not None}

    def fit(self, X, y=None):
        options = {name: getattr(self, name) for name in (
            "min_gap", "max_gap", "max_span", "starts_with", "ends_with", "contains", "excludes")
            if getattr(self, name) is not None}
        self.patterns_ = zelkor.mine(X, None if self.top_k is not None else self.minsup,
                                     top_k=self.top_k, output=self.output,
                                     min_length=self.min_length, max_length=self.max_length,
                                     engine=self.engine, **options, **self._reader_options())
        self.n_features_out_ = len(self.patterns_)
        return self

    def transform(self, X):
        from sklearn.utils.validation import check_is_fitted
        check_is_fitted(self, "patterns_")
        return self.patterns_.to_features(X, **self._reader_options())

    def get_feature_names_out(self, input_features=None):
        """Each pattern's text, `a > (b c) > d`."""
        from sklearn.utils.validation import check_is_fitted
        check_is_fitted(self, "patterns_")
        return np.array([pattern_text(p.itemsets) for p in self.patterns_], dtype=object)
