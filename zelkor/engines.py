"""The engine `engine="auto"` picks: a table of simple rules over the data, measured on the
benchmark databases (bench/results/results.md), the first rule that holds deciding."""
import _zelkor

# (what the README calls the case, when it holds, the engine), from whole-process timings of
# every engine on the bench rows, one thread and all threads.
#
# Sequences of single items over few distinct items (bike stations, msnbc's page categories)
# are the plain projection's: with few items the candidate lists prune little (bike at 5: 24
# candidates an extension, 14 listed), and its many small extensions cost more to list than
# they save: bike at 5 in 0.85 of the listed projection's time on one thread and about 0.9 on
# fifteen, msnbc at 300 even on one and about 0.9 on fifteen. (On random sequences over 30 to
# 250 items the two are within 5 %.)
#
# Very short sequences of single items (clicks of bms1: 2.5 a sequence) are the arc tree
# engine's with the compact layout: at a support of 35 (1.2 million patterns) in 0.7-0.8 of the
# listed projection's processor time on one thread, at 60 even; bms2 (4.6 a sequence) is even.
#
# Everything else is the listed projection's: deep in a search it joins id-lists, and its
# candidate lists prune the scans of ordered itemsets over few items (babysale, foodmart).
FEW_ITEMS = 100
SHORT = 3
AUTO_RULES = (
    (f"single items over at most {FEW_ITEMS} distinct items",
     lambda d: not d.has_itemsets and d.distinct_items(FEW_ITEMS) <= FEW_ITEMS, "PrefixProjection"),
    (f"single items, under {SHORT} a sequence on average",
     lambda d: not d.has_itemsets and d.mean_items < SHORT, "ZarizODAzazo"),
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
