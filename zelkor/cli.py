"""The command line: `zelkor mine DATA --minsup X` writes the frequent patterns of a sequence
file, or of a table of events (CSV, TSV, Parquet) with --sequence and --item, with their
supports; `zelkor info DATA` describes a sequence file. DATA may be `-` (standard input) and
gzip, bz2 or xz compressed. Errors are one line on standard error and exit status 2; Ctrl-C
keeps what was found, marked incomplete, with exit status 130.

All of the command line's argparse code is here; it mines through the public zelkor.mine and
zelkor.dask.mine, and words errors with its flags."""
import argparse
import bz2
import contextlib
import difflib
import gzip
import lzma
import os
import re
import shutil
import sys
import tempfile
import warnings

import zelkor
from zelkor import engines, estimates, readers, signed, stream, writers
from zelkor import constraints
from zelkor import rules as rules_module
from zelkor.result import SAVE_FORMATS

EXIT_ERROR = 2
EXIT_INTERRUPTED = 130
# The first bytes of a compressed file, and how to open it.
_COMPRESSED = ((b"\x1f\x8b", gzip.open), (b"BZh", bz2.open), (b"\xfd7zXZ\x00", lzma.open))
_PARQUET = b"PAR1"
# The Python argument names errors may carry, and the flags a command-line user knows them by.
_FLAGS = {"output='closed'": "--closed", "output='maximal'": "--maximal"}
_ARGUMENTS = re.compile(r"(?<![-\w])(?:(minsup|top_k|min_gap|max_gap|max_span|with_sequences|"
                        r"max_length|max_patterns|time_limit|min_length)\b|"
                        r"(sequence|item|order|format|engine)(?==))(=?)")


class UsageError(Exception):
    """A command line argparse refused, reported like any other error."""


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        unknown = re.match(r"unrecognized arguments: (\S+)", message)
        prog = self.prog
        if unknown:
            flags = {flag: parser.prog for parser in self._commands()
                     for action in parser._actions for flag in action.option_strings}
            near = difflib.get_close_matches(unknown.group(1).split("=")[0], flags, n=1)
            if near:
                message, prog = f"{message}; did you mean {near[0]}?", flags[near[0]]
        raise UsageError(f"{message} (see {prog} --help)")

    def command(self, name):
        """The parser of the command `name`."""
        return next(parser for parser in self._commands() if parser.prog.endswith(" " + name))

    def _commands(self):
        """This parser and its commands' parsers."""
        commands = [self]
        for action in self._actions:
            if isinstance(action, argparse._SubParsersAction):
                commands += action.choices.values()
        return commands


class _WriteTo(argparse.Action):
    """-o FILE: `output` names all, closed or maximal everywhere, so the file's flag is
    --write-to; --output still works for now, with a warning."""

    def __call__(self, parser, namespace, value, option_string=None):
        if option_string == "--output":
            print("zelkor: warning: --output FILE is now --write-to FILE (or -o FILE); "
                  "--output will go in a later release", file=sys.stderr)
        setattr(namespace, self.dest, value)


def _minsup(text):
    """35 is a count of sequences, 0.01 a fraction: the number's form decides, as in mine()."""
    for number in (int, float):
        try:
            return number(text)
        except ValueError:
            pass
    raise argparse.ArgumentTypeError(f"{text!r} is not a number")


def _distance(text):
    """A gap or span: an int counts itemsets (or the order column's units), text such as 30min
    or 2h is a duration, for an order column of times."""
    try:
        return int(text)
    except ValueError:
        pass
    try:
        import pandas as pd
        return pd.Timedelta(text)
    except (ImportError, ValueError):
        raise argparse.ArgumentTypeError(f"{text!r} is neither a whole number nor a duration "
                                         "such as 30min, 2h or 1d") from None


def _parser():
    parser = _Parser(prog="zelkor", description="Frequent sequential pattern mining.")
    parser.add_argument("--version", action="version", version=f"zelkor {zelkor.__version__}")
    commands = parser.add_subparsers(dest="command", required=True,
                                     metavar="{mine,rules,info}", parser_class=_Parser)

    mine = commands.add_parser("mine", help="write the frequent patterns of a sequence file or "
                               "a table of events",
                               description="Write the frequent patterns of a sequence file "
                               "(signed format or SPMF), or of a table of events (CSV, TSV or "
                               "Parquet, with --sequence and --item), with their supports, most "
                               "frequent first. DATA may be - for standard input, and gzip, bz2 "
                               "or xz compressed.")
    mine.add_argument("data", metavar="DATA", help="sequence file or table of events")
    mine.add_argument("--minsup", type=_minsup, metavar="X",
                      help="an int from 1 up: a count of sequences; a fraction in (0, 1): a "
                           "share of them")
    _table_arguments(mine)
    mine.add_argument("--engine", default="auto", choices=["auto", *engines.names()],
                      metavar="NAME",
                      help="auto (default) or one of: " + ", ".join(engines.names()))
    mine.add_argument("--format", choices=readers.FORMATS,
                      help="sequence file format (default: detected)")
    mine.add_argument("--max-length", type=int, metavar="N", help="no pattern of more items")
    mine.add_argument("--max-patterns", type=int, metavar="N", help="stop after N patterns")
    mine.add_argument("--time-limit", type=float, metavar="S", help="stop after S seconds")
    mine.add_argument("--min-length", type=int, default=2, metavar="N",
                      help="report patterns of at least N items (default 2; 1: single items "
                           "too)")
    mine.add_argument("--output-format", choices=SAVE_FORMATS,
                      help="default: the one -o FILE's extension names, else tsv")
    mine.add_argument("-o", "--write-to", "--output", dest="output", metavar="FILE",
                      action=_WriteTo,
                      help="write here instead of standard output (checked before mining); "
                           "--output is its former name")
    mine.add_argument("--sort", action="store_true",
                      help="write the patterns most frequent first, once all are found (held "
                           "in memory up to a quarter of the memory budget, beyond it sorted in "
                           "runs on disk and merged); default: as the search finds them")
    mine.add_argument("--memory-budget", metavar="SIZE",
                      help="the memory the run may take, in bytes or as 4GB, 512MB; default "
                           "half the memory available at the start; a run that reaches it "
                           "writes what it found and says it is incomplete")
    condensed = mine.add_mutually_exclusive_group()
    condensed.add_argument("--closed", dest="condensed", action="store_const", const="closed",
                           help="only closed patterns: no longer pattern holding one has its "
                                "support")
    condensed.add_argument("--maximal", dest="condensed", action="store_const", const="maximal",
                           help="only maximal patterns: no longer pattern holding one is frequent")
    mine.add_argument("--top-k", type=int, metavar="K",
                      help="the K most frequent patterns (ties included), without --minsup")
    mine.add_argument("--min-gap", type=_distance, metavar="G",
                      help="consecutive itemsets of a pattern match itemsets at least G apart "
                           "(1, the default: any later one); with --order of times a "
                           "duration (30min, 2h)")
    mine.add_argument("--max-gap", type=_distance, metavar="G",
                      help="consecutive itemsets of a pattern match itemsets at most G apart "
                           "(1: adjacent ones)")
    mine.add_argument("--max-span", type=_distance, metavar="S",
                      help="a pattern's first and last itemsets match at most S itemsets apart")
    mine.add_argument("--with-sequences", action="store_true",
                      help="add the numbers of the sequences holding each pattern (from 0, in "
                           "file order)")
    cluster = mine.add_argument_group("several machines (needs zelkor[dask])")
    cluster.add_argument("--scheduler", metavar="ADDRESS",
                         help="mine on the Dask cluster of this scheduler")
    cluster.add_argument("--workers", type=int, metavar="N",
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
    rules.add_argument("-o", "--write-to", "--output", dest="output", metavar="FILE",
                       action=_WriteTo, help="write here instead of standard output")
    rules.set_defaults(run=_run_rules)

    info = commands.add_parser("info", help="describe a sequence file or a table of events",
                               description="Describe a sequence file, or a table of events "
                               "(CSV, TSV or Parquet, with --sequence and --item), as mine reads "
                               "it: sequences, distinct items, itemsets per sequence, items per "
                               "itemset, longest sequence. DATA may be - for standard input, and "
                               "gzip, bz2 or xz compressed.")
    info.add_argument("data", metavar="DATA", help="sequence file or table of events")
    info.add_argument("--format", choices=readers.FORMATS, help="file format (default: detected)")
    info.add_argument("--minsup", type=_minsup, metavar="X",
                      help="also estimate the number of patterns of mining at X and the memory "
                           "they take, in a few seconds")
    info.add_argument("--seconds", type=float, default=3.0, metavar="S",
                      help="the time the estimate may take (default: 3)")
    _table_arguments(info)
    info.set_defaults(run=_run_info)
    return parser


def _table_arguments(command):
    table = command.add_argument_group("a table of events (one row per event)")
    table.add_argument("--sequence", metavar="COLUMN",
                       help="the column naming each event's sequence (user, session)")
    table.add_argument("--item", metavar="COLUMN", help="the column of the events' items")
    table.add_argument("--order", metavar="COLUMN",
                       help="the column ordering a sequence's events (time); events of equal "
                            "order form one itemset; default: row order")


def main(argv=None):
    """Runs the command line; returns the exit status."""
    try:
        parser = _parser()
        args, unknown = parser.parse_known_args(argv)
        if unknown:     # refused by the command given, which suggests among its own flags
            parser.command(args.command).error(f"unrecognized arguments: {' '.join(unknown)}")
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
        return _fail(f"out of memory: {error}" if str(error) else "out of memory")
    except (ValueError, TypeError, IndexError, RuntimeError, ImportError) as error:
        return _fail(_in_flags(str(error)))


def _fail(message):
    print(f"zelkor: error: {message}", file=sys.stderr)
    return EXIT_ERROR


def _in_flags(message):
    """A message of the package's, worded with the command line's flags."""
    for words, flag in _FLAGS.items():
        message = message.replace(words, flag)
    def flag(match):
        name = match.group(1) or match.group(2)
        return "--" + name.replace("_", "-") + (" " if match.group(3) else "")
    return _ARGUMENTS.sub(flag, message).replace("  ", " ")


def _plural(count, word):
    return f"{count:,} {word}{'' if count == 1 else 's'}"


def _run_mine(args):
    if args.minsup is None and args.top_k is None:
        raise UsageError("the following arguments are required: --minsup (or --top-k K)")
    if args.output:
        readers.check_output_path(args.output, args.data)
    if args.output_format is None:
        extension = os.path.splitext(args.output or "")[1].lower()
        args.output_format = writers.EXTENSIONS.get(extension, "tsv")
    options = dict(engine=args.engine, output=args.condensed or "all", top_k=args.top_k,
                   min_gap=args.min_gap, max_gap=args.max_gap, max_span=args.max_span,
                   with_sequences=args.with_sequences, max_length=args.max_length,
                   max_patterns=args.max_patterns, time_limit=args.time_limit,
                   min_length=args.min_length, progress=_progress(), on_interrupt="return")
    with _readable(args.data) as path:
        data, reading = _data(path, args)
        budget_text = None
        if args.scheduler is not None or args.workers is not None:
            result = _mine_on_cluster(data, args, options, reading)
        else:
            result, budget_text = _mine_to(data, args, dict(reading, **options,
                                                            **constraints.from_arguments(args)))
    if getattr(result, "write_to", None) is None:
        result.save(args.output or sys.stdout.buffer, args.output_format)
    if not args.output:
        sys.stdout.flush()
    if result.complete:
        return 0
    if result.stopped == "time_limit":
        why = f"stopped at the time limit of {args.time_limit:g} s"
    elif result.stopped == "max_patterns":
        why = f"stopped at --max-patterns {args.max_patterns:,}"
    elif result.stopped == "memory_budget":
        why = "stopped at the memory budget"
        if budget_text:
            print(f"zelkor: {budget_text}", file=sys.stderr)
    else:
        why = result.stopped
    found = getattr(result, "written", len(result))
    print(f"zelkor: {why}: {_plural(found, 'pattern')} found, the list is incomplete",
          file=sys.stderr)
    return EXIT_INTERRUPTED if result.stopped == "interrupted" else 0


def _mine_to(data, args, options):
    """zelkor.mine writing to -o FILE (or standard output) as the search finds the patterns;
    sorted first with --sort."""
    budget = stream.budget_bytes(args.memory_budget)
    out = args.output or sys.stdout.buffer
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", stream.MemoryBudgetWarning)
        result = zelkor.mine(data, args.minsup, memory_budget=budget, write_to=out,
                             write_format=args.output_format, write_sorted=args.sort, **options)
    budget_text = None
    for warning in caught:
        if issubclass(warning.category, stream.MemoryBudgetWarning):
            budget_text = str(warning.message)
        else:
            warnings.showwarning(warning.message, warning.category, warning.filename,
                                 warning.lineno)
    return result, budget_text


def _mine_on_cluster(data, args, options, reading):
    """zelkor.dask.mine on the scheduler's cluster, or a local one of --workers processes."""
    if args.scheduler is not None and args.workers is not None:
        raise ValueError("give --scheduler or --workers, not both")
    if args.workers is not None and args.workers < 1:
        raise ValueError(f"--workers must be 1 or more, not {args.workers}")
    try:
        import distributed

        from zelkor import dask
    except ImportError:
        raise ImportError("mining on a cluster needs the Dask extra: "
                          "pip install 'zelkor[dask]'") from None
    with contextlib.ExitStack() as stack:
        if args.scheduler is not None:
            client = stack.enter_context(distributed.Client(args.scheduler))
        else:
            cluster = stack.enter_context(distributed.LocalCluster(
                n_workers=args.workers, threads_per_worker=1, processes=True,
                dashboard_address=":0", silence_logs=50))
            client = stack.enter_context(distributed.Client(cluster))
        served = {name: value for name, value in options.items() if name != "on_interrupt"}
        return dask.mine(data, args.minsup, client=client, **served, **reading,
                         **constraints.from_arguments(args))


def _run_rules(args):
    if args.output:
        readers.check_output_path(args.output, args.data)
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


@contextlib.contextmanager
def _readable(data):
    """A path the readers can read twice: the file itself, or for standard input (-) and
    compressed files (by their first bytes) a copy in a temporary folder, removed on exit.
    Errors name DATA, not the copy."""
    with contextlib.ExitStack() as stack:
        path, name = data, data
        if data == "-":
            path, name = _copy(sys.stdin.buffer, stack, data), "standard input"
        if os.path.isfile(path):
            with open(path, "rb") as f:
                head = f.read(8)
            opener = next((opener for magic, opener in _COMPRESSED if head.startswith(magic)),
                          None)
            if opener is not None:
                path = _copy(stack.enter_context(opener(path, "rb")), stack, name)
        try:
            yield path
        except (ValueError, TypeError, UsageError) as error:
            if path == data:
                raise
            raise type(error)(str(error).replace(path, name)) from None


def _copy(stream, stack, name):
    """The bytes of `stream` in a new temporary file, removed when `stack` closes."""
    folder = stack.enter_context(tempfile.TemporaryDirectory(prefix="zelkor-"))
    path = os.path.join(folder, "data")
    with open(path, "wb") as copy:
        try:
            shutil.copyfileobj(stream, copy, 1 << 20)
        except (OSError, EOFError, lzma.LZMAError) as error:
            raise ValueError(f"cannot decompress {name}: {error}") from None
    return path


def _table(path, args):
    """The events of a CSV, TSV or Parquet file as a pandas DataFrame, as zelkor.mine reads
    one."""
    if args.sequence is None or args.item is None:
        raise UsageError("a table of events needs both --sequence COLUMN and --item COLUMN "
                         "(see zelkor mine --help)")
    try:
        import pandas as pd
    except ImportError:
        raise ImportError("reading a table of events needs pandas: "
                          "pip install 'zelkor[pandas]'") from None
    with open(path, "rb") as f:
        head = f.read(1 << 16)
    if head.startswith(_PARQUET):
        try:
            return pd.read_parquet(path)
        except ImportError:
            raise ImportError("reading Parquet needs pyarrow: pip install 'zelkor[dask]' "
                              "or pip install pyarrow") from None
    first = head.split(b"\n", 1)[0]
    separator = "\t" if b"\t" in first else ","
    frame = pd.read_csv(path, sep=separator)
    if args.order is not None and args.order in frame.columns:
        column = frame[args.order]
        if pd.api.types.is_string_dtype(column):     # times written as text: compared as times
            try:
                frame[args.order] = pd.to_datetime(column)
            except (ValueError, TypeError):
                pass
    return frame


def _refuse_table(path, args):
    """A table given without its columns: say what the command reads instead of failing on the
    header's first token."""
    with open(path, "rb") as f:
        head = f.read(1 << 12)
    shown = args.data if args.data != "-" else "standard input"
    if head.startswith(_PARQUET):
        raise UsageError(f"{shown} is a Parquet table: name its columns with --sequence COLUMN "
                         "and --item COLUMN (and --order COLUMN)")
    first = head.split(b"\n", 1)[0]
    if re.search(rb"[A-Za-z_]", first) and re.search(rb"[,\t]", first) and not first.startswith(
            (b"#", b"%", b"@")):
        raise UsageError(f"{shown} looks like a table (its first line is "
                         f"{readers.quote(first.rstrip())}): name its columns with --sequence "
                         "COLUMN and --item COLUMN (and --order COLUMN); without them the "
                         "command reads sequence files, signed or SPMF")


def _data(path, args):
    """(what zelkor.mine takes, its reader options) for DATA: a table of events when the
    columns are named, else a sequence file."""
    if args.sequence is not None or args.item is not None:
        if args.format:
            raise UsageError("--format names a sequence file's format: a table is read by its "
                             "columns")
        return _table(path, args), dict(sequence=args.sequence, item=args.item, order=args.order)
    _refuse_table(path, args)
    return path, ({"format": args.format} if args.format else {})


def _run_info(args):
    with _readable(args.data) as path:
        data, reading = _data(path, args)
        if reading.get("sequence") is None:
            form, sequences = readers.file_sequences(path, args.format)
        else:
            form, sequences = "table of events", readers.read(data, **reading).source
    itemsets = [sum(1 for v in seq if v < 0) for seq in sequences]
    n_sequences, n_itemsets, n_values = len(sequences), sum(itemsets), sum(map(len, sequences))
    largest_itemset = max((len(s) for seq in sequences for s in signed.itemsets(seq)), default=0)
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
    if args.minsup is not None:
        rows += estimates.describe(zelkor.estimate(data, args.minsup, seconds=args.seconds,
                                                   **reading))
    for name, value in rows:
        print(f"{name:<22} {value}")
    return 0
