"""What mine() can ask beyond the frequent set, checked before any data is read: the closed or
maximal patterns only."""

OUTPUTS = ("all", "closed", "maximal")


def check(output):
    """The engine's keyword arguments for these options; TypeError or ValueError naming the
    argument otherwise."""
    if not isinstance(output, str):
        raise TypeError(f"output must be a str, not {type(output).__name__}")
    if output not in OUTPUTS:
        raise ValueError(f"output must be one of {', '.join(map(repr, OUTPUTS))}, not {output!r}")
    return {"output": output}


def add_arguments(parser):
    """The command line's options for these (zelkor mine)."""
    condensed = parser.add_mutually_exclusive_group()
    condensed.add_argument("--closed", dest="condensed", action="store_const", const="closed",
                           help="only closed patterns: no longer pattern holding one has its "
                                "support")
    condensed.add_argument("--maximal", dest="condensed", action="store_const", const="maximal",
                           help="only maximal patterns: no longer pattern holding one is frequent")


def from_arguments(args):
    """mine()'s keyword arguments from the parsed command line."""
    return {"output": args.condensed or "all"}
