"""What every engine's public function and the package's entry promise, one test per behaviour
looping over the engines, each engine's own differences read from its row of the engine table
(_zelkor._engines())."""
import math
import os
import re
import signal
import unittest

import _zelkor
import oracle
from harness import (ENGINES, TRAITS, ScratchFiles, captured_fd, dense_db, engine, list_count, mine,
                     parse_report, theta_of)

SMALL = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
FOUND_LINE = re.compile(r"Found \d+ sequence, with max line len \d+, and \d+ items, and \d+ enteries\n")
REFERENCE = {}


def reference(db, theta):
    """The reference miner's patterns, found once per database and threshold: every engine is
    compared with them."""
    key = (repr(db), theta)
    if key not in REFERENCE:
        REFERENCE[key] = oracle.mine(db, theta)
    return REFERENCE[key]


def quiet(name, *args, **kwargs):
    """(result or the exception raised, standard output)."""
    with captured_fd(1) as out:
        try:
            result = engine(name)(*args, **kwargs)
        except Exception as e:  # the contract says which
            result = e
    return result, out["text"]


class ResultTest(ScratchFiles):
    def test_keys_of_the_result(self):
        path = self.write("-1 -2\n-1 -2\n")
        for name in ENGINES:
            for data in (SMALL, path):
                with self.subTest(engine=name, data=data):
                    result, _ = quiet(name, data, 2)
                    keys = list(result)
                    self.assertEqual(keys[0], "patterns")
                    self.assertEqual(set(keys), {"patterns", "time", *TRAITS[name].extra_keys})
                    if not TRAITS[name].extra_keys:
                        self.assertEqual(keys, ["patterns", "time"])
                    self.assertIsInstance(result["time"], float)

    def test_patterns_and_supports_match_the_oracle(self):
        rng = oracle.seeded(515)
        for case in range(8):
            db = oracle.random_db(rng)
            for name in ENGINES:
                with self.subTest(case=case, engine=name):
                    theta = theta_of(name, 0.3, list_count(name, db))
                    result, reports = mine(name, db, 0.3)
                    self.assertEqual([p for p, _ in reports], [tuple(p) for p in result["patterns"]])
                    self.assertEqual(dict(reports), oracle.mine(db, theta))

    def test_engines_of_one_report_order_agree_on_it(self):
        rng = oracle.seeded(77)
        for case in range(6):
            db = oracle.random_db(rng, n_seqs=10)
            orders = {}
            for name in ENGINES:
                patterns = quiet(name, db, 2)[0]["patterns"]
                orders.setdefault(TRAITS[name].report_order, {})[name] = patterns
            for order, found in orders.items():
                with self.subTest(case=case, order=order):
                    self.assertEqual(len({str(p) for p in found.values()}), 1, found)

    def test_a_fractional_absolute_minsup(self):
        for name in ENGINES:
            with self.subTest(engine=name):
                want = [] if TRAITS[name].real_theta else [[-1, -2]]
                self.assertEqual(quiet(name, [[-1, -2]] * 2, 2.5)[0]["patterns"], want)

    def test_empty_lists_of_list_input(self):
        db = [[-1, -2], [], [], [-1, -2]]  # 0.75 of four sequences is 3, of two it is 2
        for name in ENGINES:
            with self.subTest(engine=name):
                want = [[-1, -2]] if TRAITS[name].skips_empty_lists else []
                self.assertEqual(quiet(name, db, 0.75)[0]["patterns"], want)

    def test_preprocessing_renumbers_the_frequent_items(self):
        path = self.write("-5 -9 -7\n-5 -7\n-2\n")
        for name in ENGINES:
            with self.subTest(engine=name):
                want = [[-1, -2]] if TRAITS[name].preproc_renumbers else [[-5, -7]]
                self.assertEqual(quiet(name, path, 2, preproc=True)[0]["patterns"], want)

    def test_a_later_call_is_not_influenced_by_an_earlier_one(self):
        """A call gives the same result again, without its options (which list input ignores),
        whatever ran between: rows of (data, minsup, options, its patterns where fixed, the calls
        in between)."""
        pair = self.write("-1 2\n-1 2\n", name="pair.txt")
        three = self.write("-5 -6 -7\n" * 3, name="three.txt")
        rows = [
            ([[-1, 2, -3], [-1, -3, 2], [-2, -3]], 2, {}, None, []),
            (self.write("-1 -2\n-1 -2\n", name="first.txt"), 2, {}, [[-1, -2]],
             [(three, 1, {}), (three, 1, {"preproc": True}), ([[-9, 3, -4]] * 4, 1, {})]),
            ([[-1, 2, 3], [-1, 3], [-1, 2, 3]], 2, {"use_dic": True}, None,
             [(self.write("-4 5 -6\n" * 3, name="other.txt"), 1, {"preproc": True}),
              ([[-9, 8]], 1, {"time_limit": 0})]),
            (pair, 2.0, {}, [[-1, 2]], [([[-1, -2], [-1, -2]], 2.0, {})]),
            ([[-1, -2], [-1, -2]], 2.0, {}, [[-1, -2]], [(pair, 2.0, {})]),
            ([[-3, -4], [-3, -4]], 2.0, {}, [[-3, -4]],
             [(self.write("-1 -2\n-1 -2\n", name="before.txt"), 1.0, {"preproc": True})]),
        ]
        for name in ENGINES:
            for data, minsup, options, patterns, between in rows:
                with self.subTest(engine=name, data=data, options=options):
                    first = quiet(name, data, minsup, **options)[0]
                    for call in between:
                        quiet(name, call[0], call[1], **call[2])
                    again = quiet(name, data, minsup)[0]
                    for key in first:
                        if key != "time":
                            self.assertEqual(again[key], first[key], key)
                    if patterns is not None:
                        self.assertEqual(first["patterns"], patterns)

    def test_a_spent_time_budget_reports_nothing(self):
        path = self.write("-1 2\n-1 2\n")
        for name in ENGINES:
            for data in ([[-1, 2], [-1, 2]], path):
                with self.subTest(engine=name, data=data):
                    result, _ = quiet(name, data, 1, time_limit=0)
                    self.assertEqual(result["patterns"], [])
                    self.assertEqual(set(result), {"patterns", "time", *TRAITS[name].extra_keys})

    def test_ctrl_c_in_the_process_stops_the_search(self):
        """SIGINT raised in this process, or a KeyboardInterrupt a Python signal handler raises,
        ends a search that would run for hours (Ctrl-C from another process: test_module)."""

        def raise_interrupt(signum, frame):
            raise KeyboardInterrupt

        def send_sigint(signum, frame):
            signal.raise_signal(signal.SIGINT)

        db = dense_db(n=2000, length=40)
        for name in ENGINES:
            for handler in (raise_interrupt, send_sigint):
                with self.subTest(engine=name, handler=handler.__name__):
                    previous = signal.signal(signal.SIGALRM, handler)
                    try:
                        signal.setitimer(signal.ITIMER_REAL, 0.2)
                        with captured_fd(1), self.assertRaises(KeyboardInterrupt):
                            engine(name)(db, 0.5, time_limit=30)
                    finally:
                        signal.setitimer(signal.ITIMER_REAL, 0)
                        signal.signal(signal.SIGALRM, previous)


class DatabasesTest(ScratchFiles):
    """Databases whose reading or itemsets are easy to get wrong, mined as the reference miner says
    on every loading path."""

    def write_db(self, db, name="db.txt"):
        return self.write("\n".join(" ".join(map(str, s)) for s in db) + "\n", name=name)

    def assert_mines_like_oracle(self, name, db, minsup, data, preproc=False):
        """Mines `data` (db, or a file of it) and compares reports, their order in the result and
        their supports with the reference miner's."""
        n = list_count(name, db) if data is db else len(db)
        theta = theta_of(name, minsup, n)
        expected = reference(db, theta)
        if preproc and TRAITS[name].preproc_renumbers:
            mapping = oracle.renumbering(db, theta)
            expected = {oracle.renumber(p, mapping): s for p, s in expected.items()}
        with captured_fd(1):
            result, reports = mine(name, data, minsup, preproc=preproc)
        self.assertEqual([p for p, _ in reports], [tuple(p) for p in result["patterns"]])
        self.assertEqual(dict(reports), expected)
        return result["patterns"]

    def test_a_positive_first_value_opens_the_first_itemset(self):
        """In the tree part of a line and in a tail alike: [1, -1, 5] is [-1, -1, 5]. Rows of
        (the database as drawn, with first values made positive, minsup)."""

        def flip(db, rng=None):
            return [[abs(s[0])] + s[1:] if s and (rng is None or rng.random() < 0.7) else s
                    for s in db]

        rows = [([[-1, -1, 5]], [[1, -1, 5]], 1)]
        for seed in range(40):  # lines a hybrid tree cuts into arcs and tails at several depths
            rng = oracle.seeded(1000 + seed)
            db = oracle.random_db(rng, n_seqs=rng.randint(8, 20), n_items=5, max_sets=5)
            flipped = flip(db, rng)
            rows.append((db, flipped, rng.choice([2, 3, 0.3])))
        for seed in range(40):  # every first value positive
            rng = oracle.seeded(seed)
            db = oracle.random_db(rng, n_seqs=rng.randint(1, 10))
            rows.append((db, flip(db), 1))
        for k, (db, flipped, minsup) in enumerate(rows):
            path = self.write_db(flipped, name=f"flipped{k}.txt")
            for name in ENGINES:
                with self.subTest(row=k, engine=name):
                    patterns = self.assert_mines_like_oracle(name, flipped, minsup, flipped)
                    self.assertEqual(patterns, quiet(name, db, minsup)[0]["patterns"])
                    file_patterns = self.assert_mines_like_oracle(name, flipped, minsup, path)
                    if minsup == 1:
                        self.assertEqual(file_patterns, patterns)
                    self.assert_mines_like_oracle(name, flipped, minsup, path, preproc=True)

    def test_tricky_itemsets(self):
        """Itemsets out of item order, an item repeated inside an itemset or along a path, and
        positive first values; engines of one report order report them alike."""
        dbs = [
            [[-3, 1, -1, 3], [-1, 3]],
            [[-2, 1, -1, 2], [-2, 1, -1, 2, -1]],
            [[-1, 2, 2, -1, 2, -2], [-1, -2, 2], [2, 1, -2]],
            [[3, 1, 2, -2, 3, -1, 3], [1, 3, -2, 1, 3], [-1, 3, 2, -3]],
        ]
        for db in dbs:
            for minsup in (1, 2):
                orders = {}
                for name in ENGINES:
                    with self.subTest(db=db, minsup=minsup, engine=name):
                        patterns = self.assert_mines_like_oracle(name, db, minsup, db)
                        orders.setdefault(TRAITS[name].report_order, set()).add(str(patterns))
                for order, found in orders.items():
                    with self.subTest(db=db, minsup=minsup, order=order):
                        self.assertEqual(len(found), 1, found)

    def test_empty_lines_of_a_file_count_as_sequences(self):
        """An empty line is a sequence of the file, on both loading paths, and so is a last line
        without its newline: rows of (file, minsup, patterns). The engines that keep empty
        lists in list input mine the lists alike."""
        rows = [
            ("-1 2\n\n-1 -2\n", 0.5, []),  # N = 3, theta = 2: both patterns have support 1
            ("-1 2\n\n-1 2\n", 0.5, [[-1, 2]]),
            ("\n\n-1 2\n-1 2\n", 0.5, [[-1, 2]]),  # theta = 2 of 4
            ("\n\n\n-1 2\n-1 2\n", 0.5, []),  # theta = 3 of 5
            ("-1 -2\n\n-1 -2", 0.7, []),  # theta = ceil(0.7 * 3) = 3
            ("-1 -2\n-1 -2", 0.7, [[-1, -2]]),  # theta 2 of two lines
        ]
        for text, minsup, patterns in rows:
            path = self.write(text)
            lists = [[int(v) for v in line.split()] for line in text.rstrip("\n").split("\n")]
            for name in ENGINES:
                for preproc in (False, True):
                    with self.subTest(text=text, engine=name, preproc=preproc):
                        self.assertEqual(quiet(name, path, minsup, preproc=preproc)[0]["patterns"],
                                         patterns)
                if not TRAITS[name].skips_empty_lists:
                    with self.subTest(text=text, engine=name, data="lists"):
                        self.assertEqual(quiet(name, lists, minsup)[0]["patterns"], patterns)

    def test_trailing_characters_end_only_their_token(self):
        """"12x" reads as 12 and the line goes on, on both loading paths: rows of (file, minsup,
        its patterns as read, and renumbered by preprocessing)."""
        rows = [
            ("-1 12x -3\n-1 12 -3\n", 2.0, [[-12, -3], [-1, 12], [-1, -3], [-1, 12, -3]],
             [[-3, -2], [-1, 3], [-1, -2], [-1, 3, -2]]),
            # Item 3 is in both lines, so preprocessing keeps it.
            ("-1 2x -3\n-1 -3\n", 2, [[-1, -3]], [[-1, -2]]),
        ]
        for text, minsup, plain, renumbered in rows:
            path = self.write(text)
            for name in ENGINES:
                for preproc in (False, True):
                    with self.subTest(text=text, engine=name, preproc=preproc):
                        want = renumbered if preproc and TRAITS[name].preproc_renumbers else plain
                        patterns = quiet(name, path, minsup, preproc=preproc)[0]["patterns"]
                        self.assertEqual(sorted(patterns), sorted(want))


class MessagesTest(ScratchFiles):
    def test_load_lines(self):
        path = self.write("-1 2 -3\n-1 -3\n")
        for name in ENGINES:
            for verbose in (False, True):
                with self.subTest(engine=name, verbose=verbose):
                    _, out = quiet(name, path, 2, verbose=verbose)
                    prints = {"always": True, "never": False, "verbose": verbose}[TRAITS[name].load_lines]
                    self.assertEqual(bool(FOUND_LINE.search(out)), prints, out)

    def test_a_missing_file(self):
        path = os.path.join(self.dir.name, "missing.txt")
        said = f"!!!!!! No such file exists: {path} !!!!!!\n"
        for name in ENGINES:
            for preproc in (False, True):
                for verbose in (False, True):
                    with self.subTest(engine=name, preproc=preproc, verbose=verbose):
                        rule = TRAITS[name].missing_file
                        result, out = quiet(name, path, 2, preproc=preproc, verbose=verbose)
                        says = rule == "says and raises" or (
                            rule == "says with verbose and raises" and verbose)
                        self.assertEqual(out, said if says else "")
                        self.assertIsInstance(result, RuntimeError)
                        self.assertEqual(str(result), TRAITS[name].load_error + path)

    def test_verbose_prints_each_report(self):
        for name in ENGINES:
            with self.subTest(engine=name):
                result, out = quiet(name, [[-1, 2, -3], [-1, 2, -3]], 2, verbose=True)
                reports = "".join(f"{' '.join(map(str, p))} \n************** Freq: 2\n"
                                  for p in result["patterns"])
                self.assertIn(reports, out)

    def test_output_file_accumulates(self):
        out_file = os.path.join(self.dir.name, "out.txt")
        rows = [([[-1, 2]], 1, "-1 2 \n************** Freq: 1\n"),
                ([[-1, -2], [-1, -2]], 2.0, "-1 -2 \n************** Freq: 2\n")]
        for name in ENGINES:
            for data, minsup, report in rows:
                with self.subTest(engine=name, data=data):
                    if os.path.exists(out_file):
                        os.remove(out_file)
                    for _ in range(2):
                        quiet(name, data, minsup, out_file=out_file)
                    with open(out_file) as f:
                        self.assertEqual(f.read(), report * 2)

    def test_a_call_without_patterns_leaves_no_output_file(self):
        out_file = os.path.join(self.dir.name, "unused.txt")
        for name in ENGINES:
            with self.subTest(engine=name):
                self.assertEqual(quiet(name, [[-1], [-2]], 1, out_file=out_file)[0]["patterns"], [])
                self.assertFalse(os.path.exists(out_file))

    def test_verbose_prints_what_the_output_file_gets(self):
        out_file = os.path.join(self.dir.name, "out.txt")
        path = self.write("-1 2 -3\n-1 -3\n-1 2\n")
        for name in ENGINES:
            for data in ([[-1, 2, -3], [-1, -3]], path):
                with self.subTest(engine=name, data=data):
                    if os.path.exists(out_file):
                        os.remove(out_file)
                    result, out = quiet(name, data, 2, verbose=True, out_file=out_file)
                    with open(out_file) as f:
                        written = f.read()
                    self.assertEqual([list(p) for p, _ in parse_report(written)], result["patterns"])
                    self.assertIn(written, out)


class BadInputTest(ScratchFiles):
    """Bad input is refused with the error a caller can act on, naming the argument or the file,
    line and token, on both loading paths; what is wrong with the settings is refused before
    anything is loaded."""

    def test_a_bad_minsup_is_refused_before_loading(self):
        # A missing file would raise RuntimeError once loading began, and a file that is there
        # would print its load lines.
        missing = os.path.join(self.dir.name, "missing.txt")
        there = self.write("-1 -2\n")
        rows = [(0, "0.000000"), (-1, "-1.000000"), (-0.5, "-0.500000"), (math.nan, "nan"),
                (math.inf, "inf")]
        for name in ENGINES:
            for minsup, shown in rows:
                for data in (missing, there, [[-1, 2]]):
                    with self.subTest(engine=name, minsup=minsup, data=data):
                        result, out = quiet(name, data, minsup)
                        self.assertIsInstance(result, ValueError)
                        self.assertEqual(str(result),
                                         "minsup must be a positive finite number, got " + shown)
                        self.assertEqual(out, "")

    def test_bad_values_in_a_file_name_their_place(self):
        rows = [
            ("-1 abc\n", ValueError, "stoi: invalid token 'abc' at line 1 of "),
            ("-1\n-1 abc\n", ValueError, "stoi: invalid token 'abc' at line 2 of "),
            ("-1 2\n\n-1 abc\n", ValueError, "stoi: invalid token 'abc' at line 3 of "),
            ("-1 -2\n-1 x3\n", ValueError, "stoi: invalid token 'x3' at line 2 of "),
            ("-1 2\n\n-1 x3\n", ValueError, "stoi: invalid token 'x3' at line 3 of "),
            ("-1 2\n1 x 2\n", ValueError, "stoi: invalid token 'x' at line 2 of "),
            ("-1 2 x -3\n", ValueError, "stoi: invalid token 'x' at line 1 of "),
            ("-1 9999999999\n", IndexError, "stoi: token '9999999999' out of range at line 1 of "),
            ("-1 99999999999\n", IndexError, "stoi: token '99999999999' out of range at line 1 of "),
            ("-1 2\n-1 99999999999\n", IndexError,
             "stoi: token '99999999999' out of range at line 2 of "),
            ("-1 0\n", ValueError, "item 0 has no item number at line 1 of "),
            ("-1 0 -2\n", ValueError, "item 0 has no item number at line 1 of "),
            ("-1\n-2 0\n", ValueError, "item 0 has no item number at line 2 of "),
            ("-1 2\n-1 0 2\n", ValueError, "item 0 has no item number at line 2 of "),
            ("-1 -2147483648\n", IndexError,
             "item 2147483648 is beyond the 32-bit item numbers at line 1 of "),
        ]
        paths = [self.write(text, name=f"bad{i}.txt") for i, (text, _, _) in enumerate(rows)]
        for name in ENGINES:
            for path, (text, error, message) in zip(paths, rows):
                for preproc in (False, True):
                    with self.subTest(engine=name, text=text, preproc=preproc):
                        result, _ = quiet(name, path, 1, preproc=preproc)
                        self.assertIsInstance(result, error)
                        self.assertEqual(str(result), message + path)

    def test_bad_list_input_names_its_place(self):
        rows = [
            ([[-1, 0]], ValueError, "item 0 has no item number at data[0][1]"),
            ([[-1], [2, 0]], ValueError, "item 0 has no item number at data[1][1]"),
            ([[-1, 2], [-1, 0]], ValueError, "item 0 has no item number at data[1][1]"),
            ([[-1, -2147483648]], IndexError,
             "item 2147483648 is beyond the 32-bit item numbers at data[0][1]"),
            (None, RuntimeError, "data must be a file path (str) or a list of lists of ints: "
                                 "data is NoneType"),
        ]
        for name in ENGINES:
            for data, error, message in rows:
                with self.subTest(engine=name, data=data):
                    result, _ = quiet(name, data, 1)
                    self.assertIsInstance(result, error)
                    self.assertEqual(str(result), message)

    def test_an_output_file_that_cannot_be_opened_fails_before_loading(self):
        missing = os.path.join(self.dir.name, "missing.txt")
        there = self.write("-1 -2\n")
        no_dir = os.path.join(self.dir.name, "no", "out.txt")
        rows = [(self.dir.name, IsADirectoryError, "[Errno 21] Is a directory: '{}'"),
                (no_dir, FileNotFoundError, "[Errno 2] No such file or directory: '{}'")]
        for name in ENGINES:
            for out_file, error, message in rows:
                for data in (missing, there, [[-1, -2]]):
                    with self.subTest(engine=name, out_file=out_file, data=data):
                        result, out = quiet(name, data, 1, out_file=out_file)
                        self.assertIsInstance(result, error)
                        self.assertEqual(str(result), message.format(out_file))
                        self.assertEqual(result.filename, out_file)
                        self.assertEqual(out, "")
                        self.assertFalse(os.path.exists(os.path.dirname(no_dir)))


class SearchesServedTest(unittest.TestCase):
    """The package's entry runs top_k and the searches that keep every occurrence on the engines
    that have them, and names the option and the engines serving it on the others."""

    def test_options_only_some_engines_serve(self):
        for name in ENGINES:
            for option, served in (({"top_k": 2}, TRAITS[name].top_k),
                                   ({"max_gap": 1}, TRAITS[name].occurrences),
                                   ({"with_sequences": True}, TRAITS[name].occurrences)):
                with self.subTest(engine=name, **option):
                    if served:
                        self.assertGreater(_zelkor._run(name, SMALL, 2, **option)["n_patterns"], 0)
                    else:
                        with self.assertRaisesRegex(ValueError, "not by " + name):
                            _zelkor._run(name, SMALL, 2, **option)


if __name__ == "__main__":
    unittest.main()
