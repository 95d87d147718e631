"""Draws docs/images/contrast.png: the pages and paths that best tell the buyers of
examples/clicks.txt (sessions reaching the confirmation page) from the rest, by their share of
each group's sessions, the steps of buying itself left out.

    PYTHONPATH=build:. python examples/answers_plots.py
"""
import os

import matplotlib

matplotlib.use("Agg")

import zelkor  # noqa: E402
from zelkor import readers  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = [None, "home", "search", "category", "product", "reviews", "cart", "checkout", "payment",
         "confirmation", "help", "account", "blog"]


def main():
    sequences = readers.file_sequences(os.path.join(HERE, "clicks.txt"))[1]
    sessions = [[[PAGES[abs(v)] for v in itemset] for itemset in readers.itemsets(seq)]
                for seq in sequences]
    groups = ["buyer" if any("confirmation" in s for s in seq) else "other" for seq in sessions]
    found = zelkor.contrast(sessions, 0.1, groups=groups, min_length=1,
                            excludes=["checkout", "payment", "confirmation"])
    ax = found.plot(top=10)
    path = os.path.join(HERE, "..", "docs", "images", "contrast.png")
    ax.figure.savefig(path, dpi=110)
    print(f"wrote {os.path.normpath(path)}")


if __name__ == "__main__":
    main()
