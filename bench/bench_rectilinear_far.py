"""Booleans and offsets of rectilinear layout families placed at several distances from the origin,
against KLayout: the same set near the origin and moved out beyond the reach of the axis-parallel
engine (about 10.7 mm from the origin) should cost the same.

Run from a development tree (klayout is needed):

    PYTHONPATH=build/dev/python python3 bench/bench_rectilinear_far.py [--families manhattan ladders ladder]
        [--tasks erode grow union intersection] [--sizes 1000 10000] [--positions 0 5000 20000 100000]
        [--builds build/base/python build/dev/python]

Each family of layout_families.py is moved by (position, position / 2) um. Tasks: `erode` (offset
by -0.1 um), `grow` (+0.2 um), `union` and `intersection` of the family's two layers. Our call and
KLayout's take turns in every round, the best round counts (KLayout's offsets size a region made
anew before each round, as one call merges it); the areas of the two results are checked to agree
within one grid step along the outline. Each build named by --builds
runs in a process of its own, so that the table shows before and after side by side, each against
the same KLayout.
"""

import argparse
import json
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout_families import GRID, layout_family  # noqa: E402
from ratios import best_times, child_rows, klayout_region, klayout_sizing  # noqa: E402

TASKS = {"erode": -0.1, "grow": 0.2, "union": "+", "intersection": "*"}
RECTILINEAR = ["manhattan", "ladders", "ladder"]


def functions(task, ours_a, ours_b, klayout_a, klayout_b):
    from tessarindle import extension as ext
    value = TASKS[task]
    if isinstance(value, str):
        operation = {"+": lambda a, b: a | b, "*": lambda a, b: a & b}[value]
        return {"ours": lambda: ext.boolean(ours_a, ours_b, value), "klayout": lambda: operation(klayout_a, klayout_b)}
    steps = int(round(value / GRID))
    # A region made anew in every round: one sized region keeps its merged form for the next.
    return {"ours": lambda: ext.offset(ours_a, value), "klayout": klayout_sizing(klayout_a, steps)}


def child(families, tasks, sizes, positions, rounds):
    for family in families:
        for size in sizes:
            rings_a, rings_b = layout_family(family, size, seed=size)
            for position in positions:
                origin = np.array([position, position / 2])
                moved_a = [np.asarray(r) + origin for r in rings_a]
                moved_b = [np.asarray(r) + origin for r in rings_b]
                from tessarindle import extension as ext
                ours_a, ours_b = [ext.Polygon(r) for r in moved_a], [ext.Polygon(r) for r in moved_b]
                klayout_a, klayout_b = klayout_region(moved_a, GRID), klayout_region(moved_b, GRID)
                for task in tasks:
                    calls = functions(task, ours_a, ours_b, klayout_a, klayout_b)
                    best, results = best_times(calls, rounds)
                    ours_area = sum(p.area() for p in results["ours"]) / GRID**2
                    klayout_result = results["klayout"]
                    # Within one grid step along the outline (rounding of slanted edges); rectilinear
                    # results agree exactly.
                    agree = abs(ours_area - klayout_result.area()) <= klayout_result.perimeter() + 1
                    print(json.dumps({"family": family, "task": task, "size": size, "position": position,
                                      "agree": agree, **best}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--families", nargs="+", default=RECTILINEAR)
    parser.add_argument("--tasks", nargs="+", choices=list(TASKS), default=list(TASKS))
    parser.add_argument("--sizes", nargs="+", type=int, default=[1000, 10000])
    parser.add_argument("--positions", nargs="+", type=float, default=[0, 5000, 20000, 100000],
                        help="x of the family's move in um (y is half of it)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--builds", nargs="+", default=[None], help="PYTHONPATH of each build to run")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.families, args.tasks, args.sizes, args.positions, args.rounds)
        return
    rows = {}
    for build in args.builds:
        rows[build or "ours"] = child_rows(__file__, build, [
            "--child", "--families", *args.families, "--tasks", *args.tasks, "--sizes", *map(str, args.sizes),
            "--positions", *map(str, args.positions), "--rounds", str(args.rounds)])
    labels = list(rows)
    print("ms per call: ours / klayout / ratio" + ("" if len(labels) == 1 else " (" + " | ".join(labels) + ")"))
    for row in rows[labels[0]]:
        key = (row["family"], row["task"], row["size"], row["position"])
        cells = []
        for label in labels:
            match = [r for r in rows[label] if (r["family"], r["task"], r["size"], r["position"]) == key]
            if not match:
                cells.append("-")
                continue
            r = match[0]
            cells.append(f"{r['ours'] * 1e3:8.2f} {r['klayout'] * 1e3:8.2f} {r['ours'] / r['klayout']:5.2f}"
                         + ("" if r["agree"] else " AREA DIFFERS"))
        print(f"  {key[0]:10} {key[1]:12} {key[2]:>6} {key[3]:>8.0f}  " + " | ".join(cells))


if __name__ == "__main__":
    main()
