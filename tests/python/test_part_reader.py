"""A cluster's partitions of signed files read by the engine module in one pass: the same Part
(values, ends, items) as the package's own reader, supports counted as count() counts them, over
whole files and byte ranges cut anywhere; what is not plainly written still read, or refused, by
the package's reader."""
import os
import random
import re
import tempfile
import unittest
import unittest.mock

try:
    import numpy as np
except ImportError:
    raise unittest.SkipTest("needs numpy")

import zelkor
from zelkor import cluster
from zelkor.cluster import count, read


def random_text(rng, high=None):
    """Signed lines as people write them: itemsets out of order and repeated, empty lines,
    tabs, CR LF, plus signs and leading zeros, dense or sparse item numbers."""
    high = high or rng.choice([5, 40, 2 ** 31 - 1])
    lines = []
    for _ in range(rng.randint(0, 12)):
        tokens = []
        for _ in range(rng.randint(0, 4)):
            itemset = [rng.randint(1, high) for _ in range(rng.randint(1, 3))]
            first = rng.choice(["-%d", "-0%d", "%d" if not tokens else "-%d"]) % itemset[0]
            tokens += [first] + [rng.choice(["%d", "+%d"]) % i for i in itemset[1:]]
        lines.append(rng.choice([" ", "  ", "\t"]).join(tokens) + rng.choice(["", " ", "\r"]))
    return "\n".join(lines) + rng.choice(["", "\n"])


class PartReaderTest(unittest.TestCase):

    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.path = os.path.join(self.folder, "db.txt")

    def write(self, text):
        with open(self.path, "w", newline="") as f:
            f.write(text)

    def assert_parts_equal(self, got, expected):
        for name in ("values", "ends", "items"):
            np.testing.assert_array_equal(getattr(got, name), getattr(expected, name), name)
            self.assertEqual(getattr(got, name).dtype, getattr(expected, name).dtype, name)
        np.testing.assert_array_equal(count.count(got).supports,
                                      count.count(expected._replace(supports=None)).supports)

    def test_the_same_part_as_the_package_reader(self):
        rng = random.Random(29)
        for case in range(300):
            text = random_text(rng)
            self.write(text)
            size = os.path.getsize(self.path)
            cuts = sorted(rng.randint(0, size) for _ in range(rng.randint(0, 3)))
            ranges = [None] + list(zip([0] + cuts, cuts + [size]))
            for byte_range in ranges:
                with self.subTest(case=case, text=text, byte_range=byte_range):
                    got = read.read_file(self.path, None, byte_range)
                    self.assertIsNotNone(got.supports)
                    with unittest.mock.patch.object(read, "_plain_part", lambda *a: None):
                        expected = read.read_file(self.path, None, byte_range)
                    self.assert_parts_equal(got, expected)

    def test_what_is_not_plain_goes_to_the_package_reader(self):
        """Bad tokens raise the reader's error naming line and token; SPMF (detected or given)
        and a signed file ending lines in -2 read as the reader reads them."""
        for text, format in [("-1 2\n-3 x\n", None), ("-1 2\n-3 0\n", "signed"),
                             ("1 2 -1 3 -1 -2\n4 -1 -2\n", None),
                             ("1 2 -1 3 -1 -2\n4 -1 -2\n", "spmf"),
                             ("-1 2 -2\n-5 -2\n", None), ("-1 2 -2\n-5\n", None),
                             ("-1 2 -2\n-1\n", None), ("-1 -2\n-3 -2\n", "signed")]:
            with self.subTest(text=text, format=format):
                self.write(text)
                try:
                    with unittest.mock.patch.object(read, "_plain_part", lambda *a: None):
                        expected = read.read_file(self.path, format)
                except ValueError as error:
                    with self.assertRaisesRegex(ValueError, re.escape(str(error))):
                        read.read_file(self.path, format)
                    continue
                got = read.read_file(self.path, format)
                self.assert_parts_equal(got, expected)
        with self.assertRaises(FileNotFoundError):
            read.read_file(os.path.join(self.folder, "missing.txt"))

    def test_mined_as_zelkor_mine_mines(self):
        rng = random.Random(7)
        for case in range(20):
            self.write(random_text(rng, high=rng.choice([4, 30])))
            with self.subTest(case=case):
                parts = [read.read_file(self.path)]
                result = cluster.search.search(cluster.InProcess(), parts, 2)
                self.assertEqual(sorted(result), sorted(zelkor.mine(self.path, 2)))

    def test_workers_read_the_files_again_alike(self):
        """A divided search over files has each worker read and filter them itself: the same
        patterns, supports, supporting sequences and gaps as one given the filtered parts."""
        rng = random.Random(11)
        for case in range(20):
            texts = [random_text(rng, high=rng.choice([4, 30])) for _ in range(rng.randint(1, 3))]
            paths = []
            for k, text in enumerate(texts):
                paths.append(os.path.join(self.folder, f"{case}-{k}.txt"))
                with open(paths[-1], "w") as f:
                    f.write(text)
            size = os.path.getsize(paths[0])
            cut = rng.randint(0, size)
            sources = [(paths[0], None, (0, cut)), (paths[0], None, (cut, size))]
            sources += [(p, None, None) for p in paths[1:]]
            options = dict(with_sequences=True, max_gap=rng.choice([None, 1, 2]))
            with self.subTest(case=case, texts=texts, **options):
                parts = [read.read_file(*s) for s in sources]
                self.assertTrue(all(p.source is not None for p in parts))
                given = cluster.search.search(cluster.InProcess(),
                                              [p._replace(source=None) for p in parts], 2,
                                              constraints={"max_gap": options["max_gap"]},
                                              with_sequences=True)
                read_again = cluster.search.search(cluster.InProcess(), parts, 2,
                                                   constraints={"max_gap": options["max_gap"]},
                                                   with_sequences=True)
                self.assertEqual(
                    [(p.itemsets, p.support, list(read_again.sequences_of(i)))
                     for i, p in enumerate(read_again)],
                    [(p.itemsets, p.support, list(given.sequences_of(i)))
                     for i, p in enumerate(given)])

    def test_ranges_asked_of_the_workers_only_where_it_matters(self):
        """A file the client sees within the range size is read whole without asking a worker;
        a larger one, or one the client cannot see, gets the workers' ranges (and errors)."""
        self.write("-1 -2\n-3\n" * 4)
        asked = []

        class Counting(cluster.InProcess):
            def submit(self, fn, *args, **options):
                asked.append(args)
                return fn(*args)

        self.assertEqual(read.ranges_of(Counting(), [self.path]), [[None]])
        self.assertEqual(asked, [])
        with unittest.mock.patch.object(read, "RANGE_BYTES", 16):
            self.assertEqual(read.ranges_of(Counting(), [self.path, self.path]),
                             [read.file_ranges(self.path)] * 2)
        self.assertEqual(len(asked), 2)
        with self.assertRaises(FileNotFoundError):
            read.ranges_of(Counting(), [os.path.join(self.folder, "missing.txt")])


if __name__ == "__main__":
    unittest.main()
