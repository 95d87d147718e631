"""The command line: `zelkor mine DATA --minsup X` writes the frequent patterns of a sequence
file with their supports; `zelkor info DATA` describes the file. Errors are one line on standard
error and exit status 2; Ctrl-C keeps what was found, marked incomplete, with exit status 130."""
import argparse
import os
import sys

import zelkor
from zelkor import engines, readers
from zelkor import constraints
from zelkor import options as search_options
from zelkor import rules as rules_module
from zelkor.result import SAVE_FORMATS

EXIT_ERROR = 2
EXIT_INTERRUPTED = 130


class UsageError(Exception):
    """A command line argparse refused, reported like any other error."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(f"{message} (see {self.prog} --help)")


def _minsup(text):
    """35 is a count of sequences, 0.01 a fraction: the number's form decides, as in mine()."""
    for number in (int, float):
        try:
            return number(text)
        except ValueError:
            pass
    raise argparse.ArgumentTypeError(f"{text!r} is not a number")


def _parser():
    parser = _Parser(prog="zelkor", description="Frequent sequential pattern mining.")
    parser.add_argument("--version", action="version", version=f"zelkor {zelkor.__version__}")
    commands = parser.add_subparsers(dest="command", required=True,
                                     metavar="{mine,rules,info}")

    mine = commands.add_parser("mine", help="write the frequent patterns of a sequence file",
                               description="Write the frequent patterns of a sequence file "
                               "(signed format or SPMF) with their supports, most frequent first.")
    mine.add_argument("data", metavar="DATA", help="sequence file")
    mine.add_argument("--minsup", type=_minsup, metavar="X",
                      help="an int from 1 up: a count of sequences; a fraction in (0, 1): a "
                           "share of them")
    mine.add_argument("--engine", default="auto", choices=["auto", *engines.names()],
                      metavar="NAME",
                      help="auto (default) or one of: " + ", ".join(engines.names()))
    mine.add_argument("--format", choices=readers.FORMATS, help="file format (default: detected)")
    mine.add_argument("--max-length", type=int, metavar="N", help="no pattern of more items")
    mine.add_argument("--max-patterns", type=int, metavar="N", help="stop after N patterns")
    mine.add_argument("--time-limit", type=float, metavar="S", help="stop after S seconds")
    mine.add_argument("--min-length", type=int, default=2, metavar="N",
                      help="1 to report single items too (default 2)")
    mine.add_argument("--output-format", choices=SAVE_FORMATS, default="tsv",
                      help="default tsv")
    mine.add_argument("-o", "--output", metavar="FILE",
                      help="write here instead of standard output")
    search_options.add_arguments(mine)
    mine.add_argument("--scheduler", metavar="ADDRESS",
                      help="mine on the Dask cluster of this scheduler (needs zelkor[dask])")
    mine.add_argument("--workers", type=int, metavar="N",
                      help="mine on a local Dask cluster of N worker processes")
    constraints.add_arguments(mine)
    mine.set_defaults(run=_run_mine)

    rules = commands.add_parser("rules", help="write the sequential rules of a sequence file",
                                description="Write the rules X => Y of the frequent patterns of "
                                "a sequence file whose confidence reaches --min-confidence.")
    rules.add_argument("data", metavar="DATA", help="sequence file")
    rules.add_argument("--minsup", type=_minsup, required=True, metavar="X",
                       help="as for zelkor mine")
    rules.add_argument("--min-confidence", type=float, required=True, metavar="C",
                       help="sup(X then Y) / sup(X) at least C, in [0, 1]")
    rules.add_argument("--min-lift", type=float, metavar="L", help="lift at least L")
    rules.add_argument("--engine", default="auto", choices=["auto", *engines.names()],
                       metavar="NAME", help="as for zelkor mine")
    rules.add_argument("--format", choices=readers.FORMATS, help="file format (default: detected)")
    rules.add_argument("--max-length", type=int, metavar="N", help="no pattern of more items")
    rules.add_argument("--output-format", choices=rules_module.SAVE_FORMATS, default="tsv",
                       help="default tsv")
    rules.add_argument("-o", "--output", metavar="FILE",
                       help="write here instead of standard output")
    rules.set_defaults(run=_run_rules)

    info = commands.add_parser("info", help="describe a sequence file",
                               description="Describe a sequence file: sequences, distinct items, "
                               "itemsets per sequence, items per itemset, longest sequence.")
    info.add_argument("data", metavar="DATA", help="sequence file")
    info.add_argument("--format", choices=readers.FORMATS, help="file format (default: detected)")
    info.set_defaults(run=_run_info)
    return parser


def main(argv=None):
    """Runs the command line; returns the exit status."""
    try:
        args = _parser().parse_args(argv)
        return args.run(args)
    except UsageError as error:
        return _fail(error)
    except KeyboardInterrupt:
        print("zelkor: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of our output left (`| head`): nothing more to say, and nowhere to say it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except OSError as error:
        return _fail(f"{error.strerror}: {error.filename}" if error.filename else error)
    except MemoryError as error:
        return _fail(f"out of memory {error}".rstrip())
    except (ValueError, TypeError, IndexError, RuntimeError, ImportError) as error:
        return _fail(error)


def _fail(message):
    print(f"zelkor: error: {message}", file=sys.stderr)
    return EXIT_ERROR


def _run_mine(args):
    reader_options = {"format": args.format} if args.format else {}
    if args.output:
        readers.check_output_path(args.output, args.data)
    mine_command = zelkor._mine
    if args.scheduler is not None or args.workers is not None:
        from zelkor import dask
        mine_command = dask.cli_mine(args)
    result = mine_command(args.data, args.minsup, engine=args.engine, max_length=args.max_length,
                          max_patterns=args.max_patterns, time_limit=args.time_limit,
                          min_length=args.min_length, progress=_progress(),
                          preproc=False, threads=None, interrupt="return",
                          **search_options.from_arguments(args), **reader_options,
                          **constraints.from_arguments(args))
    if args.output:
        result.save(args.output, args.output_format)
    else:
        result.save(sys.stdout, args.output_format)
        sys.stdout.flush()
    if result.complete:
        return 0
    if result.stopped == "time_limit":
        why = f"stopped at the time limit of {args.time_limit:g} s"
    elif result.stopped == "max_patterns":
        why = f"stopped at {args.max_patterns:,} patterns"
    else:
        why = result.stopped
    print(f"zelkor: {why}: {len(result):,} patterns found, the list is incomplete", file=sys.stderr)
    return EXIT_INTERRUPTED if result.stopped == "interrupted" else 0


def _run_rules(args):
    reader_options = {"format": args.format} if args.format else {}
    result = zelkor.mine(args.data, args.minsup, engine=args.engine, max_length=args.max_length,
                         **reader_options)
    found = result.rules(args.min_confidence, args.min_lift)
    found.save(args.output or sys.stdout, args.output_format)
    sys.stdout.flush()
    return 0


def _progress():
    """A progress line only where someone watches: standard error is a terminal."""
    return sys.stderr.isatty()


def _run_info(args):
    form, sequences = readers.file_sequences(args.data, args.format)
    itemsets = [sum(1 for v in seq if v < 0) for seq in sequences]
    n_sequences, n_itemsets, n_values = len(sequences), sum(itemsets), sum(map(len, sequences))
    largest_itemset = max((len(s) for seq in sequences for s in readers.itemsets(seq)), default=0)
    rows = [
        ("file", args.data),
        ("format", form),
        ("sequences", f"{n_sequences:,}"),
        ("distinct items", f"{len({abs(v) for seq in sequences for v in seq}):,}"),
        ("itemsets per sequence", f"{n_itemsets / max(n_sequences, 1):.2f} on average, "
                                  f"{max(itemsets, default=0):,} at most"),
        ("items per itemset", f"{n_values / max(n_itemsets, 1):.2f} on average, "
                              f"{largest_itemset:,} at most"),
        ("longest sequence", f"{max(map(len, sequences), default=0):,} items"),
    ]
    for name, value in rows:
        print(f"{name:<22} {value}")
    return 0
