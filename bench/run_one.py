"""Runs one engine once in this process and prints a JSON line: patterns, engine time, wall time.

    python run_one.py ENGINE PATH MINSUP [--preproc]
"""
import os
import sys
import time


def main():
    engine, path, minsup = sys.argv[1], sys.argv[2], float(sys.argv[3])
    preproc = "--preproc" in sys.argv[4:]
    started = time.perf_counter()
    import _zelkor
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(1)
    os.dup2(devnull, 1)  # the loaders' summary lines are not part of the measurement
    try:
        result = getattr(_zelkor, engine)(path, minsup, preproc=preproc)
    finally:
        os.dup2(saved, 1)
    wall = time.perf_counter() - started
    # Written by hand: importing json would add its own start-up to every measured process.
    print('{"patterns": %d, "engine_time": %r, "wall": %r}' % (len(result["patterns"]),
                                                               result["time"], wall))


if __name__ == "__main__":
    main()
