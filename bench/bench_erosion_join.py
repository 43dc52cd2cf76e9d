"""Erosion of long rings that meet a few slanted shapes: the cost of joining the pieces made
around the slanted shapes with the rest should follow the number of places where they meet, not
the length of the rings.

Run from a development tree (klayout is needed):

    PYTHONPATH=build/dev/python python3 bench/bench_erosion_join.py [--min 100] [--max 3200]
        [--windows 8] [--builds build/base/python build/dev/python]

Family `comb`: a rail with `size` teeth along x (one long outer ring), and --windows short bars
turned 45 degrees touching its teeth, evenly spread; the same layout for every build. Each build
runs in a process of its own against KLayout's `Region.sized` on the same vertices (a region made
anew before each round, as one call merges it; `ratios.klayout_sizing`), the two taking turns, the best of several rounds counting. The table gives ours and KLayout's time per
size and the ratio, and our time per tooth, which stays flat when the join costs nothing per
point of the ring.
"""

import argparse
import json
import os
import subprocess
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import best_times, klayout_sizing  # noqa: E402

GRID = 1e-3
DISTANCE = -0.1


def comb(teeth, windows):
    """Rings (lists of points, um) of a comb with `teeth` teeth and `windows` slanted bars."""
    rings = [[(0, 0), (3 * teeth, 0), (3 * teeth, 2), (0, 2)]]
    rings += [[(3 * k + 0.5, 2), (3 * k + 1.5, 2), (3 * k + 1.5, 12), (3 * k + 0.5, 12)] for k in range(teeth)]
    step = max(1, teeth // max(windows, 1))
    for k in range(0, teeth, step)[:windows]:
        x, y = 3 * k + 2.25, 7.0
        rings.append([(x - 0.9, y - 0.6), (x - 0.6, y - 0.9), (x + 0.9, y + 0.6), (x + 0.6, y + 0.9)])
    return [[(round(px / GRID) * GRID, round(py / GRID) * GRID) for px, py in ring] for ring in rings]


def child(sizes, windows):
    import klayout.db as kdb

    from tessarindle import extension as ext
    for size in sizes:
        rings = comb(size, windows)
        ours = [ext.Polygon(ring) for ring in rings]
        region = kdb.Region()
        for ring in rings:
            region.insert(kdb.Polygon([kdb.Point(round(x / GRID), round(y / GRID)) for x, y in ring]))
        steps = round(DISTANCE / GRID)
        # KLayout sizes a region made anew in every round: one sized region keeps its merged form.
        best, _ = best_times({"ours": lambda: ext.offset(ours, DISTANCE),
                              "klayout": klayout_sizing(region, steps)}, 7)
        print(json.dumps({"size": size, **best}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--min", type=int, default=100)
    parser.add_argument("--max", type=int, default=3200)
    parser.add_argument("--windows", type=int, default=8)
    parser.add_argument("--builds", nargs="+", default=[None], help="PYTHONPATH of each build to run")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child([int(s) for s in args.child[1:]], int(args.child[0]))
        return
    sizes, size = [], args.min
    while size <= args.max:
        sizes.append(size)
        size *= 2
    results = {}
    for build in args.builds:
        environment = dict(os.environ)
        if build:
            environment["PYTHONPATH"] = build
        output = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", str(args.windows),
                                 *map(str, sizes)], env=environment, check=True, capture_output=True, text=True).stdout
        results[build or "ours"] = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    print(f"comb erosion {DISTANCE} um, {args.windows} slanted bars: ms ours / klayout, ratio, us per tooth")
    print(f"{'teeth':>7} " + " | ".join(f"{label[-24:]:>38}" for label in results))
    for i, size in enumerate(sizes):
        cells = []
        for rows in results.values():
            row = rows[i]
            cells.append(f"{row['ours'] * 1e3:9.2f} {row['klayout'] * 1e3:9.2f} {row['ours'] / row['klayout']:6.2f} "
                         f"{row['ours'] * 1e6 / size:8.2f}")
        print(f"{size:>7} " + " | ".join(cells))


if __name__ == "__main__":
    main()
