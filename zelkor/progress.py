"""Progress of a run, one form for every path: a callable progress(patterns_found, seconds),
called from the thread that called mine while the run goes (found so far, seconds since the
start), and once more at the end with the final count. progress=True shows a bar: tqdm's
(tqdm.auto, so a notebook gets a widget) when it is installed, else a line on standard error
rewritten in place."""
import contextlib
import sys


@contextlib.contextmanager
def reporter(progress, stream=None):
    """Yields the callable to hand to the run for a mine(progress=...) value: the caller's
    callable, a bar for True, None for False. The bar ends on exit."""
    if progress is True:
        with progress_line(stream) as report:
            yield report
    else:
        yield progress or None


def rate(count, seconds):
    """A count per second, scaled: 3.4M patterns/s."""
    per_second = count / seconds if seconds > 0 else 0.0
    for scale, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if per_second >= scale:
            return f"{per_second / scale:.1f}{suffix}"
    return f"{per_second:.0f}"


@contextlib.contextmanager
def progress_line(stream=None):
    """Yields progress(patterns_found, seconds) for the engine to call; ends the line on exit."""
    stream = stream or sys.stderr
    try:
        from tqdm.auto import tqdm
    except ImportError:
        tqdm = None
    if tqdm is not None:
        # The count in full, the rate scaled (3.4M patterns/s).
        bar = tqdm(desc="mining", unit=" patterns", unit_scale=True, file=stream,
                   bar_format="{desc}: {n:,} patterns [{elapsed}, {rate_fmt}]")
        try:
            yield lambda found, seconds: bar.update(found - bar.n)
        finally:
            bar.close()
        return
    shown = []

    def show(found, seconds):
        stream.write(f"\rmining: {found:,} patterns, {seconds:.1f} s, "
                     f"{rate(found, seconds)} patterns/s")
        stream.flush()
        shown.append(True)
    try:
        yield show
    finally:
        if shown:
            stream.write("\n")
            stream.flush()
