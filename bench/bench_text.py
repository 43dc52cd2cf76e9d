"""Times `text` against gdstk.text on the same string and size.

Run from a development tree (gdstk is needed only here):

    pip install gdstk
    PYTHONPATH=build/dev/python python3 bench/bench_text.py [--length 10000] [--size 10] [--repeat 5]

The text is a fixed pseudo-random mix of the printable ASCII characters with spaces and line
feeds. The two fonts differ, so the script checks equal work rather than equal shapes: both give
polygons for every printable character, and the polygon and vertex counts of `text` equal the sums
of the typeface table over the characters of the text. It prints both counts, the best times of
--repeat runs (building the result objects included) and their ratio (ours / gdstk: below 1 means
faster).
"""

import argparse
import collections
import os
import random
import sys
import time

# Idle BLAS worker threads spin and take processor time from the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

try:
    import gdstk
except ImportError as error:  # pragma: no cover - benchmark only
    sys.exit(f"The benchmark needs gdstk ({error}); install it with pip.")

from ratios import record
from tessarindle import extension as ext  # noqa: E402

PRINTABLE = [chr(c) for c in range(33, 127)]


def mixed_text(length, seed=1):
    rng = random.Random(seed)
    characters = []
    for _ in range(length):
        draw = rng.random()
        characters.append(" " if draw < 0.12 else "\n" if draw < 0.14 else rng.choice(PRINTABLE))
    return "".join(characters)


def best_time(function, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        result = None  # the previous result is freed outside the timed call
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def vertex_count(polygon):
    return len(polygon.vertices) + sum(len(hole) for hole in polygon.holes)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--length", type=int, default=10000, help="characters in the text")
    parser.add_argument("--size", type=float, default=10.0, help="text size in um")
    parser.add_argument("--repeat", type=int, default=5, help="runs per timing; the best counts")
    args = parser.parse_args()

    text = mixed_text(args.length)
    counts = collections.Counter(c for c in text if c in PRINTABLE)

    # Equal work: every printable character gives polygons in both libraries.
    table = {c: ext.text(c, args.size) for c in PRINTABLE}
    missing = [c for c in PRINTABLE if not table[c] or not gdstk.text(c, args.size, (0, 0))]
    if missing:
        sys.exit(f"characters without polygons: {missing!r}")
    expected_polygons = sum(len(table[c]) * n for c, n in counts.items())
    expected_vertices = sum(sum(vertex_count(p) for p in table[c]) * n for c, n in counts.items())

    ours_time, ours = best_time(lambda: ext.text(text, args.size), args.repeat)
    theirs_time, theirs = best_time(lambda: gdstk.text(text, args.size, (0, 0)), args.repeat)

    ours_vertices = sum(vertex_count(p) for p in ours)
    if (len(ours), ours_vertices) != (expected_polygons, expected_vertices):
        sys.exit(f"text gave {len(ours)} polygons and {ours_vertices} vertices, the typeface table "
                 f"{expected_polygons} and {expected_vertices}")
    theirs_vertices = sum(len(p.points) for p in theirs)

    print(f"text of {len(text)} characters ({sum(counts.values())} printable) at size {args.size:g}")
    print(f"{'':10} {'polygons':>9} {'vertices':>9} {'time (ms)':>10}")
    print(f"{'ours':10} {len(ours):9d} {ours_vertices:9d} {ours_time * 1e3:10.2f}")
    print(f"{'gdstk':10} {len(theirs):9d} {theirs_vertices:9d} {theirs_time * 1e3:10.2f}")
    print(f"ratio (ours / gdstk): {ours_time / theirs_time:.2f}")
    record("text", len(text), ours_time, gdstk=theirs_time)


if __name__ == "__main__":
    main()
