"""A progress line on standard error while an engine runs: tqdm's when it is installed, else a
plain line rewritten in place."""
import contextlib
import sys


@contextlib.contextmanager
def progress_line(stream=None):
    """Yields progress(patterns_found, seconds) for the engine to call; ends the line on exit."""
    stream = stream or sys.stderr
    try:
        from tqdm import tqdm
    except ImportError:
        tqdm = None
    if tqdm is not None:
        bar = tqdm(desc="mining", unit=" patterns", file=stream)
        try:
            yield lambda found, seconds: bar.update(found - bar.n)
        finally:
            bar.close()
        return
    shown = []

    def show(found, seconds):
        stream.write(f"\rmining: {found:,} patterns, {seconds:.1f} s")
        stream.flush()
        shown.append(True)
    try:
        yield show
    finally:
        if shown:
            stream.write("\n")
            stream.flush()
