"""Seeded synthetic sequence databases in the library's file format.

Items follow a Zipf-like skew so a few items are frequent and most are rare, as in click streams;
sequences and itemsets have geometric-ish lengths around the requested means.

    python gen.py OUT --sequences 10000 --items 1000 --length 8 --itemset 1.5 --seed 1
"""
import argparse
import bisect
import itertools
import random


def generate(out, sequences, items, length, itemset, seed=1, skew=1.1):
    rng = random.Random(seed)
    weights = [1.0 / (rank ** skew) for rank in range(1, items + 1)]
    cumulative = list(itertools.accumulate(weights))
    total = cumulative[-1]
    # Item numbers are shuffled so frequency does not follow the numbering.
    numbering = list(range(1, items + 1))
    rng.shuffle(numbering)

    def draw():
        return numbering[bisect.bisect_left(cumulative, rng.random() * total)]

    with open(out, "w") as f:
        for _ in range(sequences):
            n_values = max(1, int(rng.expovariate(1.0 / length)) + 1)
            values = []
            while len(values) < n_values:
                size = max(1, min(items, int(rng.expovariate(1.0 / itemset)) + 1))
                members = []
                while len(members) < size:
                    item = draw()
                    if item not in members:
                        members.append(item)
                members.sort()
                values.append(str(-members[0]))
                values.extend(str(m) for m in members[1:])
            f.write(" ".join(values) + "\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("out")
    p.add_argument("--sequences", type=int, default=10000)
    p.add_argument("--items", type=int, default=1000)
    p.add_argument("--length", type=float, default=8.0, help="mean items per sequence")
    p.add_argument("--itemset", type=float, default=1.0, help="mean items per itemset")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--skew", type=float, default=1.1)
    a = p.parse_args()
    generate(a.out, a.sequences, a.items, a.length, a.itemset, a.seed, a.skew)


if __name__ == "__main__":
    main()
