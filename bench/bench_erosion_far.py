"""Erosion of layout families placed at several distances from the origin, against KLayout: a set
eroded far out should cost what it costs near the origin, and give the same polygons, moved.

Run from a development tree (klayout is needed):

    PYTHONPATH=build/dev/python python3 bench/bench_erosion_far.py [--families mixed wide tilted chip crossing arcs]
        [--sizes 1000 10000] [--positions 0 1000 20000 1000000 10995116.27776] [--distance -0.1]
        [--builds build/base/python build/dev/python]

Each family of layout_families.py is moved by (position, position / 2) um, rounded to the grid
(10995116.27776 um is 2^40 internal units). `wide` is the `mixed` layout with a copy of it 25 mm
to its right: one set wider than the erosion windows' reach (2^31 units, about 21.5 mm). Our
offset and KLayout's `sized` take turns in every round, the best round counts; KLayout sizes a
region made anew before each round (ratios.klayout_sizing: merge included, as one call of ours
does it). KLayout's
coordinates are 32-bit: where the moved set does not fit them, KLayout erodes the set at the
origin (its cost does not depend on where the set lies), marked `k@0`. Each row also gives the
exclusive or of our far result, moved back, and our result at the origin, in grid steps per unit
of outline (`xor`), and whether they have the same polygons and holes. Each build named by
--builds runs in a process of its own.

--compare checks that two builds give the same erosions of the families and of every corpus layer
of at least 100 polygons (see bench_geometry_sweep.py) at every position: identical rings, or an
exclusive or of at most one grid step per unit of outline with the same polygons and holes.
"""

import argparse
import json
import os
import subprocess
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_geometry_sweep import corpus_layers, normalized, xor_over_outline  # noqa: E402
from layout_families import FAMILIES, GRID, layout_family  # noqa: E402
from ratios import best_times, child_rows, klayout_region, klayout_sizing  # noqa: E402

KLAYOUT_LIMIT = 2**31 - 1  # KLayout's coordinates, in grid steps
WIDE_GAP = 25000.0  # um


def family_rings(family, size):
    if family == "wide":
        rings, _ = layout_family("mixed", size, seed=size)
        return rings + [np.asarray(r) + (WIDE_GAP, 0.0) for r in rings]
    rings, _ = layout_family(family, size, seed=size)
    return rings


def fits_klayout(rings):
    return max(float(np.abs(np.asarray(r)).max()) for r in rings) / GRID < KLAYOUT_LIMIT


def region_of(polygons, origin):
    """Our polygons moved by -origin, in grid steps, as a KLayout region."""
    import klayout.db as kdb
    region = kdb.Region()
    for polygon in polygons:
        rings = [np.rint((np.asarray(r) - origin) / GRID).astype(np.int64) for r in [polygon.vertices, *polygon.holes]]
        shape = kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in rings[0]])
        for hole in rings[1:]:
            shape.insert_hole([kdb.Point(int(x), int(y)) for x, y in hole])
        region.insert(shape)
    return region


def child(families, sizes, positions, distance, rounds):
    from tessarindle import extension as ext
    steps = int(round(distance / GRID))
    for family in families:
        for size in sizes:
            rings = family_rings(family, size)
            near = ext.offset([ext.Polygon(r) for r in rings], distance)
            near_region = region_of(near, (0.0, 0.0))
            near_shape = (len(near), sum(len(p.holes) for p in near))
            klayout_near = klayout_region(rings, GRID)
            for position in positions:
                origin = np.round(np.array([position, position / 2]) / GRID) * GRID
                moved = [np.asarray(r) + origin for r in rings]
                ours = [ext.Polygon(r) for r in moved]
                in_range = fits_klayout(moved)
                klayout = klayout_region(moved, GRID) if in_range else klayout_near
                far = ext.offset(ours, distance)
                xor = (region_of(far, origin) ^ near_region).area() / max(near_region.perimeter(), 1)
                same = (len(far), sum(len(p.holes) for p in far)) == near_shape
                calls = {"ours": lambda: ext.offset(ours, distance), "klayout": klayout_sizing(klayout, steps)}
                best, _ = best_times(calls, rounds)
                print(json.dumps({"family": family, "size": size, "position": position, "xor": xor, "same": same,
                                  "klayout_at_origin": not in_range, **best}), flush=True)


def child_results(families, sizes, positions, distance, path):
    """Writes this build's erosions (rings per polygon, in grid steps, moved back) to `path`."""
    import pickle

    from tessarindle import extension as ext
    inputs = [(f"{family} {size}", family_rings(family, size)) for family in families for size in sizes]
    inputs += corpus_layers() or []
    results = {}
    for label, rings in inputs:
        for position in positions:
            origin = np.round(np.array([position, position / 2]) / GRID) * GRID
            output = ext.offset([ext.Polygon(np.asarray(r) + origin) for r in rings], distance)
            results[label, position] = [[np.rint((np.asarray(ring) - origin) / GRID).astype(np.int64)
                                         for ring in [p.vertices, *p.holes]] for p in output]
    with open(path, "wb") as out:
        pickle.dump(results, out)


def compare(builds, arguments):
    import pickle
    import tempfile
    results = []
    with tempfile.TemporaryDirectory() as directory:
        for k, build in enumerate(builds):
            path = os.path.join(directory, f"{k}.pickle")
            environment = dict(os.environ, PYTHONPATH=build)
            subprocess.run([sys.executable, os.path.abspath(__file__), "--child-results", path, *arguments],
                           env=environment, check=True)
            with open(path, "rb") as source:
                results.append(pickle.load(source))
    first, second = results
    identical = differing = 0
    for key in first:
        a, b = normalized(first[key]), normalized(second[key])
        if a == b:
            identical += 1
            continue
        differing += 1
        xor = xor_over_outline(first[key], second[key])
        shape = [(len(r), sum(len(p[1:]) for p in r)) for r in (first[key], second[key])]
        print(f"  {key[0]:40} {key[1]:>14.2f}  xor {xor:.4f}" + ("" if shape[0] == shape[1] else f" PIECES {shape}"))
    print(f"{identical} identical, {differing} differ")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--families", nargs="+", choices=[*FAMILIES, "wide"],
                        default=["mixed", "wide", "tilted", "chip", "crossing", "arcs"])
    parser.add_argument("--sizes", nargs="+", type=int, default=[1000, 10000])
    parser.add_argument("--positions", nargs="+", type=float, default=[0, 1000, 20000, 1000000, 10995116.27776],
                        help="x of the family's move in um (y is half of it)")
    parser.add_argument("--distance", type=float, default=-0.1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--builds", nargs="+", default=[None], help="PYTHONPATH of each build to run")
    parser.add_argument("--compare", action="store_true", help="check that two builds give the same results")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--child-results", help=argparse.SUPPRESS)
    args = parser.parse_args()
    common = ["--families", *args.families, "--sizes", *map(str, args.sizes), "--positions", *map(str, args.positions),
              "--distance", str(args.distance)]
    if args.child_results:
        child_results(args.families, args.sizes, args.positions, args.distance, args.child_results)
        return
    if args.compare:
        if len(args.builds) != 2:
            sys.exit("--compare needs two --builds")
        compare(args.builds, common)
        return
    if args.child:
        child(args.families, args.sizes, args.positions, args.distance, args.rounds)
        return
    rows = {}
    for build in args.builds:
        rows[build or "ours"] = child_rows(__file__, build, ["--child", *common, "--rounds", str(args.rounds)])
    labels = list(rows)
    print("ms per call: ours / klayout / ratio, xor against the origin's result"
          + ("" if len(labels) == 1 else " (" + " | ".join(labels) + ")"))
    for row in rows[labels[0]]:
        key = (row["family"], row["size"], row["position"])
        cells = []
        for label in labels:
            match = [r for r in rows[label] if (r["family"], r["size"], r["position"]) == key]
            if not match:
                cells.append("-")
                continue
            r = match[0]
            cells.append(f"{r['ours'] * 1e3:8.2f} {r['klayout'] * 1e3:8.2f}{'k@0' if r['klayout_at_origin'] else '   '}"
                         f" {r['ours'] / r['klayout']:5.2f} {r['xor']:.4f}" + ("" if r["same"] else " PIECES DIFFER"))
        print(f"  {key[0]:9} {key[1]:>6} {key[2]:>14.2f}  " + " | ".join(cells))


if __name__ == "__main__":
    main()
