"""The engine `engine="auto"` picks: a table of simple rules over the data, measured on the
benchmark databases (bench/results/results.md), the first rule that holds deciding."""
import _zelkor

# A database of short sequences mined at a threshold this low reports a great many patterns,
# which the arc tree's shared prefixes count fastest (bms1 at a support of 35: 1.2 million).
SHORT_SEQUENCE_ITEMS = 3.0
LOW_THRESHOLD_FRACTION = 0.001

# (what the README calls the case, when it holds, the engine)
AUTO_RULES = (
    ("itemsets of several items", lambda d: d.has_itemsets, "PrefixProjection"),
    (f"at most {SHORT_SEQUENCE_ITEMS:g} items per sequence on average and a threshold of at "
     f"most {LOW_THRESHOLD_FRACTION:.1%} of the sequences",
     lambda d: (d.mean_items <= SHORT_SEQUENCE_ITEMS
                and d.threshold_fraction <= LOW_THRESHOLD_FRACTION),
     "ZarizODAzazo"),
    ("otherwise", lambda d: True, "LargePrefixProjection"),
)


class Shape:
    """What the rules look at: the input's statistics and the absolute threshold."""

    def __init__(self, data, threshold):
        self.has_itemsets = data.has_itemsets
        self.mean_items = data.n_values / max(data.n_sequences, 1)
        self.threshold_fraction = threshold / max(data.n_sequences, 1)


def names():
    return tuple(engine.name for engine in _zelkor._engines())


def choose(data, threshold):
    """The engine for `data` (a readers.Input) mined at an absolute `threshold`."""
    shape = Shape(data, threshold)
    return next(engine for _, holds, engine in AUTO_RULES if holds(shape))
