"""The engine `engine="auto"` picks: a table of simple rules over the data, measured on the
benchmark databases (bench/results/results.md), the first rule that holds deciding."""
import _zelkor

# (what the README calls the case, when it holds, the engine). Short sequences at a low
# threshold (bms1 at a support of 35: 1.2 million patterns) are the listed prefix projection's
# too: deep in the search it joins id-lists, in 0.6 of the arc tree engine's time there, on one
# thread and on fifteen. Itemsets of several items as well: its candidate lists prune the scans
# of ordered itemsets over few items, which stop once every listed candidate is met (babysale
# at 150: 0.8 of the plain projection's time on one thread and on fifteen; foodmart even).
#
# Sequences of single items over few distinct items (bike stations, msnbc's page categories)
# are the plain projection's: there suffix sets count the large extensions whatever the lists
# hold, and the many small ones cost more to list than they save (bike at 5: 0.8 of the listed
# projection's time on one thread).
FEW_ITEMS = 100
AUTO_RULES = (
    (f"single items over at most {FEW_ITEMS} distinct items",
     lambda d: not d.has_itemsets and d.distinct_items(FEW_ITEMS) <= FEW_ITEMS, "PrefixProjection"),
    ("otherwise", lambda d: True, "LargePrefixProjection"),
)


class Shape:
    """What the rules look at: the input's statistics and the absolute threshold."""

    def __init__(self, data, threshold):
        self.has_itemsets = data.has_itemsets
        self.mean_items = data.n_values / max(data.n_sequences, 1)
        self.threshold_fraction = threshold / max(data.n_sequences, 1)
        self._data = data

    def distinct_items(self, at_most):
        """The input's distinct items, counted up to at_most + 1 where a rule asks (a file is
        read for them); at_most + 1 where they are not at hand (a cluster's counts)."""
        if self._data.labels is not None:
            return len(self._data.labels) - 1  # labels[0] stands for no item
        if isinstance(self._data.source, str):
            return _zelkor._distinct_items(self._data.source, at_most)
        return at_most + 1


def names():
    return tuple(engine.name for engine in _zelkor._engines())


def choose(data, threshold):
    """The engine for `data` (a readers.Input) mined at an absolute `threshold`."""
    shape = Shape(data, threshold)
    return next(engine for _, holds, engine in AUTO_RULES if holds(shape))
