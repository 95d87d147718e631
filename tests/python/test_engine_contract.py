"""What every engine's public function and the package's entry promise, one test per behaviour
looping over the engines, each engine's own differences read from its row of the engine table
(_zelkor._engines())."""
import os
import re
import unittest

import _zelkor
import oracle
from harness import (ENGINES, TRAITS, ScratchFiles, captured_fd, engine, list_count, mine,
                     theta_of)

SMALL = [[-1, 2, -3], [-1, 2, -3], [-2, -3]]
FOUND_LINE = re.compile(r"Found \d+ sequence, with max line len \d+, and \d+ items, and \d+ enteries\n")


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
        for name in ENGINES:
            with self.subTest(engine=name):
                result, _ = quiet(name, SMALL, 2)
                keys = list(result)
                self.assertEqual(keys[0], "patterns")
                self.assertEqual(set(keys), {"patterns", "time", *TRAITS[name].extra_keys})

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
        first_file = self.write("-1 -2\n-1 -2\n", name="first.txt")
        other_file = self.write("-5 -6 -7\n" * 3, name="other.txt")
        for name in ENGINES:
            with self.subTest(engine=name):
                first = quiet(name, first_file, 2)[0]["patterns"]
                quiet(name, other_file, 1, preproc=True)
                quiet(name, [[-9, 3, -4]] * 4, 1)
                self.assertEqual(quiet(name, first_file, 2)[0]["patterns"], first)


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
        for name in ENGINES:
            with self.subTest(engine=name):
                if os.path.exists(out_file):
                    os.remove(out_file)
                for _ in range(2):
                    quiet(name, [[-1, 2]], 1, out_file=out_file)
                with open(out_file) as f:
                    self.assertEqual(f.read(), "-1 2 \n************** Freq: 1\n" * 2)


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
