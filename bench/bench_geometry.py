"""Times boolean, offset and _triangulate against gdstk and shapely on the same inputs.

Run from a development tree (gdstk and shapely are needed only here):

    pip install gdstk shapely
    PYTHONPATH=build/dev/python python3 bench/bench_geometry.py [--sizes 1000 10000 100000] [--repeat 3]
        [--shapes polygons rectangles]

For each size the script builds the same random shapes in each library (not timed): jittered
convex polygons at arbitrary angles, or axis-aligned rectangles. It times each operation (best of
--repeat runs; sizes above 10^4 run once; building the result objects is included), checks that
the results cover the same area and prints the time ratios (ours / theirs: below 1 means faster).

Areas agree when they differ by less than the result's perimeter times the grid: every library
rounds new vertices (intersections, offset corners) to its own grid. Against shapely's offset,
which cuts sharp corners differently once the miter limit is reached, 0.1% is allowed.
"""

import argparse
import os
import sys
import time

# Idle BLAS worker threads spin and take processor time from the timed calls.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

try:
    import gdstk
    import shapely
except ImportError as error:  # pragma: no cover - benchmark only
    sys.exit(f"The benchmark needs gdstk and shapely ({error}); install them with pip.")

from tessarindle import extension as ext  # noqa: E402

GRID = 1e-3  # the default grid, also used as the precision of gdstk
MITER_LIMIT = 5.0
SHAPELY_OFFSET_TOLERANCE = 1e-3


def random_rectangles(rng, count):
    """Axis-aligned rectangles on the grid, scattered so that neighbours overlap."""
    side = np.sqrt(count) * 1.6
    low = np.round(rng.uniform(0, side, (count, 2)) / GRID) * GRID
    size = np.round(rng.uniform(0.4, 2.0, (count, 2)) / GRID) * GRID
    return [np.array([lo, lo + (s[0], 0), lo + s, lo + (0, s[1])]) for lo, s in zip(low, size)]


def random_rings(rng, count, holes):
    """Jittered convex polygons (6 to 12 corners) scattered so that neighbours overlap.

    With `holes`, every polygon gets a smaller concentric hole of 4 corners.
    """
    side = np.sqrt(count) * 1.6
    centers = rng.uniform(0, side, (count, 2))
    outers, inners = [], []
    for center in centers:
        n = int(rng.integers(6, 13))
        angles = np.sort(2 * np.pi * (np.arange(n) + rng.uniform(-0.3, 0.3, n)) / n)
        radius = rng.uniform(0.6, 1.2)
        ring = center + radius * np.column_stack([np.cos(angles), np.sin(angles)])
        outers.append(np.round(ring / GRID) * GRID)
        if holes:
            turn = rng.uniform(0, np.pi / 2)
            square = 0.3 * radius * np.array([[np.cos(a), np.sin(a)] for a in turn + np.arange(4) * np.pi / 2])
            inners.append(np.round((center + square[::-1]) / GRID) * GRID)  # clockwise
    return outers, inners


def best_times(functions, repeat):
    """Best time and last result of each function; the libraries take turns in every round, so
    that a busy machine slows them alike."""
    times = {name: float("inf") for name in functions}
    results = {}
    for _ in range(repeat):
        for name, function in functions.items():
            start = time.perf_counter()
            results[name] = function()
            times[name] = min(times[name], time.perf_counter() - start)
    return times, results


def our_area(polygons):
    return sum(p.area() for p in polygons)


def gdstk_area(polygons):
    return sum(p.area() for p in polygons)


def shapely_area(geometry):
    return float(np.sum(shapely.area(geometry)))


def triangles_area(triangles):
    a, b, c = triangles[..., 0, :], triangles[..., 1, :], triangles[..., 2, :]
    return float(np.sum(np.abs((b[..., 0] - a[..., 0]) * (c[..., 1] - a[..., 1])
                               - (b[..., 1] - a[..., 1]) * (c[..., 0] - a[..., 0]))) / 2)


def report(size, name, times, areas, tolerances):
    """tolerances: the largest area difference accepted against each other library."""
    ours, theirs = times["ours"], {k: v for k, v in times.items() if k != "ours"}
    reference = areas["ours"]
    agree = all(abs(areas[k] - reference) <= tolerances[k] for k in theirs)
    ratios = "  ".join(f"ours/{k} {ours / v:6.2f}" for k, v in theirs.items())
    spent = "  ".join(f"{k} {v * 1e3:9.1f} ms" for k, v in times.items())
    print(f"{size:>7}  {name:<14} {spent}  {ratios}  area {'same' if agree else 'DIFFERENT'}")
    if not agree:
        print("         areas: " + ", ".join(f"{k} {v:.9g}" for k, v in areas.items()))
    return agree


def perimeter(polygons):
    return sum(p.perimeter() for p in polygons)


def run_size(size, shapes, repeat, rng):
    if shapes == "rectangles":
        outers_a, outers_b = random_rectangles(rng, size), random_rectangles(rng, size)
    else:
        outers_a, _ = random_rings(rng, size, holes=False)
        outers_b, _ = random_rings(rng, size, holes=False)
    ours_a = [ext.Polygon(r) for r in outers_a]
    ours_b = [ext.Polygon(r) for r in outers_b]
    gdstk_a = [gdstk.Polygon(r) for r in outers_a]
    gdstk_b = [gdstk.Polygon(r) for r in outers_b]
    shapely_a = np.array([shapely.Polygon(r) for r in outers_a], dtype=object)
    shapely_b = np.array([shapely.Polygon(r) for r in outers_b], dtype=object)
    ok = True

    operations = [("+", "or", shapely.union), ("*", "and", shapely.intersection),
                  ("-", "not", shapely.difference), ("^", "xor", shapely.symmetric_difference)]
    for ours_op, gdstk_op, shapely_op in operations:
        times, results = best_times({
            "ours": lambda: ext.boolean(ours_a, ours_b, ours_op),
            "gdstk": lambda: gdstk.boolean(gdstk_a, gdstk_b, gdstk_op, precision=GRID),
            "shapely": lambda: shapely_op(shapely.union_all(shapely_a), shapely.union_all(shapely_b)),
        }, repeat)
        areas = {"ours": our_area(results["ours"]), "gdstk": gdstk_area(results["gdstk"]),
                 "shapely": shapely_area(results["shapely"])}
        bound = perimeter(results["ours"]) * GRID
        ok &= report(size, f"boolean {ours_op}", times, areas, {"gdstk": bound, "shapely": bound})

    for distance in (0.1, -0.1):
        times, results = best_times({
            "ours": lambda: ext.offset(ours_a, distance),
            # gdstk grows the polygons as given; for erosion it must merge them first, as we do.
            "gdstk": lambda: gdstk.offset(gdstk_a, distance, join="miter", tolerance=MITER_LIMIT, precision=GRID,
                                          use_union=distance < 0),
            "shapely": lambda: shapely.buffer(shapely.union_all(shapely_a), distance, join_style="mitre",
                                              mitre_limit=MITER_LIMIT),
        }, repeat)
        areas = {"ours": our_area(results["ours"]), "gdstk": gdstk_area(results["gdstk"]),
                 "shapely": shapely_area(results["shapely"])}
        bound = perimeter(results["ours"]) * GRID
        ok &= report(size, f"offset {distance:+g}", times, areas,
                     {"gdstk": bound, "shapely": SHAPELY_OFFSET_TOLERANCE * areas["ours"]})

    outers, inners = random_rings(rng, size, holes=True)
    vertex_arrays = [np.concatenate([o, h]) for o, h in zip(outers, inners)]
    ends = [np.array([len(o), len(o) + len(h)]) for o, h in zip(outers, inners)]
    shapely_rings = np.array([shapely.Polygon(o, [h]) for o, h in zip(outers, inners)], dtype=object)
    times, results = best_times({
        "ours": lambda: [ext._triangulate(v, e) for v, e in zip(vertex_arrays, ends)],
        "shapely": lambda: shapely.constrained_delaunay_triangles(shapely_rings),
    }, repeat)
    areas = {"ours": sum(triangles_area(t) for t in results["ours"]), "shapely": shapely_area(results["shapely"])}
    ok &= report(size, "_triangulate", times, areas, {"shapely": 1e-9 * areas["ours"]})
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--shapes", nargs="+", choices=["polygons", "rectangles"], default=["polygons", "rectangles"])
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    print(f"gdstk {gdstk.__version__}, shapely {shapely.__version__} (GEOS {shapely.geos_version_string})")
    ok = True
    for shapes in args.shapes:
        print(f"\n{shapes}: size  operation      times")
        rng = np.random.default_rng(args.seed)
        for size in args.sizes:
            ok &= run_size(size, shapes, args.repeat if size <= 10000 else 1, rng)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
