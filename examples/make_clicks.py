"""Writes examples/clicks.txt: 400 made-up shop sessions in SPMF format (`4 5 -1 6 -1 -2`: pages
of one step, -1 after each step, -2 at the end of a session), the sample `make demo` mines; and
the same sessions as a table of events, zelkor/data/clicks.csv (session, time, page), which
comes with the package as zelkor.datasets.clicks().

A session walks from page to page by fixed odds; now and then a visitor opens two pages at once
(a product and its reviews in two tabs), a step of two items. Seeded: the file is always the same.
"""
import os
import random

PAGES = ["home", "search", "category", "product", "reviews", "cart", "checkout", "payment",
         "confirmation", "help", "account", "blog"]
# Where a visitor goes next from each page, and how likely; None ends the session.
NEXT = {
    "home": [("search", 4), ("category", 4), ("blog", 1), ("account", 1), (None, 1)],
    "search": [("product", 6), ("search", 1), ("help", 1), (None, 1)],
    "category": [("product", 6), ("category", 1), (None, 1)],
    "product": [("cart", 4), ("reviews", 2), ("product", 1), ("search", 1), (None, 2)],
    "reviews": [("cart", 3), ("product", 2), (None, 1)],
    "cart": [("checkout", 6), ("product", 1), (None, 2)],
    "checkout": [("payment", 8), ("help", 1), (None, 1)],
    "payment": [("confirmation", 9), (None, 1)],
    "confirmation": [("home", 1), (None, 4)],
    "help": [("account", 1), ("home", 1), (None, 2)],
    "account": [("home", 2), (None, 1)],
    "blog": [("product", 2), ("home", 1), (None, 2)],
}
HERE = os.path.dirname(os.path.abspath(__file__))
PATH = os.path.join(HERE, "clicks.txt")
EVENTS = os.path.join(HERE, "..", "zelkor", "data", "clicks.csv")


def session(rng):
    """One session's steps, each a list of page numbers (1-based, in PAGES order)."""
    page, steps = rng.choice(["home"] * 6 + ["search", "product", "blog"]), []
    while page is not None and len(steps) < 12:
        step = [page]
        if page == "product" and rng.random() < 0.15:
            step.append("reviews")
        steps.append(sorted(PAGES.index(p) + 1 for p in step))
        choices, weights = zip(*NEXT[page])
        page = rng.choices(choices, weights)[0]
    return steps


def main():
    rng, clock = random.Random(2024), random.Random(7)
    sessions = [session(rng) for _ in range(400)]
    with open(PATH, "w") as f:
        f.write("# made-up shop sessions; pages: "
                + ", ".join(f"{k} {name}" for k, name in enumerate(PAGES, 1)) + "\n")
        for steps in sessions:
            f.write(" ".join(" ".join(map(str, step)) + " -1" for step in steps) + " -2\n")
    with open(EVENTS, "w") as f:
        f.write("session,time,page\n")
        for number, steps in enumerate(sessions, 1):
            seconds = clock.randrange(0, 30 * 86400)      # a start within May 2024
            for step in steps:
                seconds += clock.randrange(5, 300)
                stamp = f"2024-05-{1 + seconds // 86400:02d} {seconds // 3600 % 24:02d}:" \
                        f"{seconds // 60 % 60:02d}:{seconds % 60:02d}"
                f.writelines(f"s{number:03d},{stamp},{PAGES[page - 1]}\n" for page in step)


if __name__ == "__main__":
    main()
