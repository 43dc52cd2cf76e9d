"""Erosion (offset by -0.1 um, mitered) of rectilinear sets built to break the axis-parallel
engine's erosion, against KLayout's Region.sized, and the same results from two builds.

    PYTHONPATH=build/dev/python python3 bench/bench_rectilinear_erosion.py [--families mesh combs stairs]
        [--min 100] [--max 30000] [--factor 1.25] [--builds build/base/python build/dev/python] [--compare]

Families (count: polygons):
- `mesh`: wires on tracks crossing one another, merged into a few pieces with many holes: many
  spans in every cross-section, and events that join or split them all;
- `combs`: interdigitated combs whose fingers and gaps are 2d - 1, 2d and 2d + 1 grid steps wide
  (d the distance): slivers that vanish exactly, or stay one step wide, and gaps that close;
- `stairs`: staircases of many steps (one ring of many corners each), beside frames with holes:
  every cross-section changes at every step.
Each build runs in a process of its own, its rounds interleaved with KLayout's; the best round
counts. KLayout sizes a region made anew in every round, merge included, as our offset merges in
every call (ratios.klayout_sizing). --compare checks that two builds give the same eroded region (exclusive or empty), with
the same numbers of pieces and holes.
"""

import argparse
import json
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import best_times, child_rows, klayout_sizing, sizes_between  # noqa: E402

GRID = 1e-3
DISTANCE = 0.1


def _box(x0, y0, x1, y1):
    return np.array([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def mesh(count, seed=1):
    rng = np.random.default_rng(seed)
    side = 5.0 * np.sqrt(count)
    rings = []
    for _ in range(count):
        u, v = rng.uniform(0, side), round(rng.uniform(0, side) / 1.5) * 1.5
        length, width = rng.uniform(4, 30), float(rng.choice([0.4, 0.6, 1.0]))
        x0, y0, x1, y1 = u, v - width / 2, u + length, v + width / 2
        if rng.random() < 0.5:
            x0, y0, x1, y1 = y0, x0, y1, x1
        rings.append(_box(x0, y0, x1, y1))
    return rings


def combs(count, seed=1):
    rng = np.random.default_rng(seed)
    widths = [2 * DISTANCE - GRID, 2 * DISTANCE, 2 * DISTANCE + GRID]
    rings = []
    y = 0.0
    while len(rings) < count:
        fingers = int(rng.integers(4, 200))
        height = float(rng.uniform(3, 10))
        x = 0.0
        rings.append(_box(0, y, 1, y + height))
        for k in range(fingers):
            finger, gap = float(rng.choice(widths)), float(rng.choice(widths))
            # Fingers from the left spine and from the right one, in turn.
            rings.append(_box(1, y + x, 6, y + x + finger) if k % 2 == 0 else _box(2, y + x, 7, y + x + finger))
            x += finger + gap
        rings.append(_box(7, y, 8, y + max(height, x)))
        y += max(height, x) + float(rng.uniform(0.3, 3.0))
    return rings[:count]


def stairs(count, seed=1):
    rng = np.random.default_rng(seed)
    rings = []
    x = 0.0
    while len(rings) < count:
        steps = int(rng.integers(10, 400))
        run, rise = float(rng.uniform(0.15, 0.6)), float(rng.uniform(0.15, 0.6))
        points = [(x, 0.0)]
        for k in range(steps):
            points += [(x + k * run, (k + 1) * rise), (x + (k + 1) * run, (k + 1) * rise)]
        points.append((x + steps * run, 0.0))
        rings.append(np.array(points))
        # A frame with a hole beside it, its wall 0.1 to 0.4 um wide.
        wall = float(rng.uniform(0.1, 0.4))
        rings.append((_box(x, -5, x + steps * run, -1), _box(x + wall, -5 + wall, x + steps * run - wall, -1 - wall)))
        x += steps * run + float(rng.uniform(0.3, 3.0))
    return rings[:count]


FAMILIES = {"mesh": mesh, "combs": combs, "stairs": stairs}


def split(item):
    """(outer ring, holes) of a family's item."""
    return (item[0], [item[1]]) if isinstance(item, tuple) else (item, [])


def ours_polygons(items):
    from tessarindle import extension as ext
    polygons = []
    for item in items:
        outer, holes = split(item)
        # Counter-clockwise outer rings, clockwise holes.
        polygons.append(ext.Polygon(_ccw(outer), holes=[_ccw(h)[::-1] for h in holes]))
    return polygons


def _ccw(ring):
    x, y = ring[:, 0], ring[:, 1]
    return ring if np.dot(x, np.roll(y, -1)) - np.dot(np.roll(x, -1), y) > 0 else ring[::-1]


def klayout_region(items):
    import klayout.db as kdb
    region = kdb.Region()
    for item in items:
        outer, holes = split(item)
        polygon = kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in np.rint(outer / GRID).astype(np.int64)])
        for hole in holes:
            polygon.insert_hole([kdb.Point(int(x), int(y)) for x, y in np.rint(hole / GRID).astype(np.int64)])
        region.insert(polygon)
    return region


def child_sweep(family, sizes):
    from tessarindle import extension as ext
    steps = int(round(DISTANCE / GRID))
    for size in sizes:
        items = FAMILIES[family](size, seed=size)
        ours, region = ours_polygons(items), klayout_region(items)
        best, _ = best_times({"ours": lambda: ext.offset(ours, -DISTANCE),
                              "klayout": klayout_sizing(region, -steps)}, 5 if size < 3000 else 3)
        print(json.dumps({"family": family, "size": size, **best}), flush=True)


def child_results(family, sizes, path):
    import pickle

    from tessarindle import extension as ext
    results = {}
    for size in sizes:
        output = ext.offset(ours_polygons(FAMILIES[family](size, seed=size)), -DISTANCE)
        results[size] = [[np.asarray(p.vertices)] + [np.asarray(h) for h in p.holes] for p in output]
    with open(path, "wb") as out:
        pickle.dump(results, out)


def run_child(build, arguments):
    return child_rows(__file__, build, ["--child", *arguments])


def compare(builds, families, sizes):
    import pickle
    import tempfile

    from tessarindle import extension as ext
    ok = True
    with tempfile.TemporaryDirectory() as folder:
        for family in families:
            results = []
            for k, build in enumerate(builds):
                path = os.path.join(folder, f"{family}{k}.pickle")
                run_child(build, ["results", family, path, *map(str, sizes)])
                with open(path, "rb") as source:
                    results.append(pickle.load(source))
            for size in sizes:
                first, second = ([ext.Polygon(p[0], holes=p[1:]) for p in r[size]] for r in results)
                xor = ext.boolean(first, second, "^")
                holes = [sum(len(p.holes) for p in r) for r in (first, second)]
                same = not xor and len(first) == len(second) and holes[0] == holes[1]
                ok &= same
                print(f"  {family:8} {size:>7}  {'same' if same else 'DIFFER'}: {len(first)} pieces, {holes[0]} holes")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--families", nargs="+", choices=list(FAMILIES), default=list(FAMILIES))
    parser.add_argument("--min", type=int, default=100)
    parser.add_argument("--max", type=int, default=30000)
    parser.add_argument("--factor", type=float, default=1.25)
    parser.add_argument("--builds", nargs="+", default=[None])
    parser.add_argument("--compare", action="store_true")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, family, *rest = args.child
        if kind == "sweep":
            child_sweep(family, [int(s) for s in rest])
        else:
            child_results(family, [int(s) for s in rest[1:]], rest[0])
        return
    if args.compare:
        if len(args.builds) != 2:
            sys.exit("--compare needs two --builds")
        sizes = [s for s in (100, 1000, 10000) if args.min <= s <= args.max]
        ok = compare(args.builds, args.families, sizes)
        print("results " + ("agree" if ok else "DIFFER"))
        sys.exit(0 if ok else 1)
    sizes = sizes_between(args.min, args.max, args.factor)
    for family in args.families:
        rows = {build or "ours": {r["size"]: r for r in run_child(build, ["sweep", family, *map(str, sizes)])}
                for build in args.builds}
        print(f"\n{family} erode: ms per call, ours / klayout ({' | '.join(rows)})")
        for size in sizes:
            print(f"  {size:>7}  " + " | ".join(
                f"{r[size]['ours'] * 1e3:9.2f} {r[size]['klayout'] * 1e3:9.2f} {r[size]['ours'] / r[size]['klayout']:5.2f}"
                for r in rows.values()))


if __name__ == "__main__":
    main()
