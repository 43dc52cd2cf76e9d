"""Times boolean, offset and _triangulate against gdstk, shapely, KLayout and pyclipper on the same inputs.

Run from a development tree (gdstk, shapely, klayout and pyclipper are needed only here):

    pip install gdstk shapely klayout pyclipper
    PYTHONPATH=build/dev/python python3 bench/bench_geometry.py [--cases random photonic memory]
        [--sizes 1000 10000 100000] [--repeat 3] [--shapes polygons rectangles]

Case "random":
For each size the script builds the same random shapes in each library (not timed): jittered
convex polygons at arbitrary angles, or axis-aligned rectangles. It times each operation (best of
--repeat runs; sizes above 10^4 run once; building the result objects is included), checks that
the results cover the same area and prints the time ratios (ours / theirs: below 1 means faster).

Areas agree when they differ by less than the result's perimeter times the grid: every library
rounds new vertices (intersections, offset corners) to its own grid. Against shapely's offset,
which cuts sharp corners differently once the miter limit is reached, 0.1% is allowed.

Case "photonic": waveguide outlines (tapers, bends, U turns, S bends; see photonic_shapes.py).
Booleans of two sets of 10^2 to 10^4 such polygons against gdstk, pyclipper (Clipper 6.4) and
KLayout's Region; offsets of +-0.1 and +-0.2 um of 10^4 and 3*10^4 polygons against KLayout's
Region.sized and gdstk, with the growth exponent of the time between the two sizes.

Case "memory": the union of 10^5 waveguide outlines, each library in a fresh process; the figure
is the peak resident memory of the operation above the memory held before it (the peak is reset
through /proc/self/clear_refs once the input is built).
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
    import klayout.db as kdb
    import pyclipper
    import shapely
except ImportError as error:  # pragma: no cover - benchmark only
    sys.exit(f"The benchmark needs gdstk, shapely, klayout and pyclipper ({error}); install them with pip.")

from tessarindle import extension as ext  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from photonic_shapes import photonic_polygons, vertex_count  # noqa: E402
from ratios import best_times, klayout_sizing  # noqa: E402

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
    ratios += f"  ours/fastest {ours / min(theirs.values()):6.2f}"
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


# ---- Waveguide outlines ----

KLAYOUT_DBU = GRID  # KLayout and pyclipper work on integers of one grid step


def to_integer(rings):
    return [np.rint(np.asarray(r) / KLAYOUT_DBU).astype(np.int64).tolist() for r in rings]


def klayout_region(integer_rings):
    region = kdb.Region()
    for ring in integer_rings:
        region.insert(kdb.Polygon([kdb.Point(x, y) for x, y in ring]))
    return region


def klayout_area(region):
    return region.area() * KLAYOUT_DBU * KLAYOUT_DBU


def pyclipper_boolean(a, b, operation):
    clipper = pyclipper.Pyclipper()
    if a:
        clipper.AddPaths(a, pyclipper.PT_SUBJECT, True)
    if b:
        clipper.AddPaths(b, pyclipper.PT_CLIP, True)
    return clipper.Execute(operation, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)


def pyclipper_area(paths):
    return sum(pyclipper.Area(p) for p in paths) * KLAYOUT_DBU * KLAYOUT_DBU


def run_photonic_booleans(sizes, repeat):
    print("\nphotonic booleans: size (vertices)  operation  times")
    ok = True
    for size in sizes:
        rings_a = photonic_polygons(size, seed=11)
        rings_b = photonic_polygons(size, seed=12)
        ours_a = [ext.Polygon(r) for r in rings_a]
        ours_b = [ext.Polygon(r) for r in rings_b]
        gdstk_a = [gdstk.Polygon(r) for r in rings_a]
        gdstk_b = [gdstk.Polygon(r) for r in rings_b]
        int_a, int_b = to_integer(rings_a), to_integer(rings_b)
        klayout_a, klayout_b = klayout_region(int_a), klayout_region(int_b)
        operations = [("+", "or", pyclipper.CT_UNION, lambda a, b: a | b),
                      ("*", "and", pyclipper.CT_INTERSECTION, lambda a, b: a & b),
                      ("-", "not", pyclipper.CT_DIFFERENCE, lambda a, b: a - b),
                      ("^", "xor", pyclipper.CT_XOR, lambda a, b: a ^ b)]
        label = f"{size} ({vertex_count(rings_a) + vertex_count(rings_b)})"
        for ours_op, gdstk_op, clipper_op, klayout_op in operations:
            times, results = best_times({
                "ours": lambda: ext.boolean(ours_a, ours_b, ours_op),
                "gdstk": lambda: gdstk.boolean(gdstk_a, gdstk_b, gdstk_op, precision=GRID),
                "pyclipper": lambda: pyclipper_boolean(int_a, int_b, clipper_op),
                "klayout": lambda: klayout_op(klayout_a, klayout_b),
            }, repeat if size <= 10000 else 1)
            areas = {"ours": our_area(results["ours"]), "gdstk": gdstk_area(results["gdstk"]),
                     "pyclipper": pyclipper_area(results["pyclipper"]), "klayout": klayout_area(results["klayout"])}
            bound = perimeter(results["ours"]) * GRID
            ok &= report(label, f"boolean {ours_op}", times, areas,
                         {"gdstk": bound, "pyclipper": bound, "klayout": bound})
    return ok


def run_photonic_offsets(sizes, repeat, distances=(0.1, -0.1, 0.2, -0.2)):
    print("\nphotonic offsets: size (vertices)  operation  times")
    ok = True
    measured = {}
    for size in sizes:
        rings = photonic_polygons(size, seed=13)
        ours = [ext.Polygon(r) for r in rings]
        gdstk_polygons = [gdstk.Polygon(r) for r in rings]
        region = klayout_region(to_integer(rings))
        label = f"{size} ({vertex_count(rings)})"
        for distance in distances:
            steps = int(round(distance / KLAYOUT_DBU))
            times, results = best_times({
                "ours": lambda: ext.offset(ours, distance),
                "klayout": klayout_sizing(region, steps),
                "gdstk": lambda: gdstk.offset(gdstk_polygons, distance, join="miter", tolerance=MITER_LIMIT,
                                              precision=GRID, use_union=distance < 0),
            }, repeat if size <= 10000 else 1)
            measured[size, distance] = times
            areas = {"ours": our_area(results["ours"]), "klayout": klayout_area(results["klayout"]),
                     "gdstk": gdstk_area(results["gdstk"])}
            bound = perimeter(results["ours"]) * GRID
            # KLayout cuts sharp corners of the sizing its own way (corners sharper than 90
            # degrees only occur where outlines cross).
            ok &= report(label, f"offset {distance:+g}", times, areas,
                         {"klayout": max(bound, 2e-3 * areas["ours"]), "gdstk": bound})
    if len(sizes) >= 2:
        low, high = sizes[0], sizes[-1]
        print(f"growth exponent of the time from {low} to {high} polygons:")
        for distance in distances:
            growth = {name: np.log(measured[high, distance][name] / measured[low, distance][name]) / np.log(high / low)
                      for name in measured[low, distance]}
            print(f"  offset {distance:+g}: " + "  ".join(f"{k} {v:.2f}" for k, v in growth.items()))
    return ok


def resident_kib(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def memory_child(library, size):
    """Runs in a fresh process: the union of `size` outlines with one library; prints the peak
    memory of the operation in MiB, its time and the result's area."""
    rings = photonic_polygons(size, seed=14)
    if library == "ours":
        polygons = [ext.Polygon(r) for r in rings]
        operation, area = lambda: ext.boolean(polygons, [], "+"), our_area
    elif library == "gdstk":
        polygons = [gdstk.Polygon(r) for r in rings]
        operation, area = lambda: gdstk.boolean(polygons, [], "or", precision=GRID), gdstk_area
    else:
        region = klayout_region(to_integer(rings))
        operation, area = region.merged, klayout_area
    del rings
    before = resident_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    start = time.perf_counter()
    result = operation()
    spent = time.perf_counter() - start
    peak = resident_kib("VmHWM")
    print(f"{(peak - before) / 1024:.1f} {spent:.3f} {area(result):.6f}")


def run_memory(size):
    import subprocess
    print(f"\nunion of {size} waveguide outlines, each library in a fresh process")
    figures = {}
    for library in ("ours", "klayout", "gdstk"):
        output = subprocess.run([sys.executable, os.path.abspath(__file__), "--memory-child", library, str(size)],
                                check=True, capture_output=True, text=True).stdout.split()
        figures[library] = [float(v) for v in output]
    reference = figures["ours"][2]
    for library, (peak, spent, area) in figures.items():
        ratio = "" if library == "ours" else f"  ours/{library} memory {figures['ours'][0] / peak:6.2f}"
        print(f"  {library:8} peak {peak:9.1f} MiB  time {spent * 1e3:9.1f} ms{ratio}  area {area:.6f}")
    return all(abs(area - reference) <= 1e-6 * reference for _, _, area in figures.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cases", nargs="+", choices=["random", "photonic", "memory"],
                        default=["random", "photonic", "memory"])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000], help="random inputs")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--shapes", nargs="+", choices=["polygons", "rectangles"], default=["polygons", "rectangles"])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--boolean-sizes", type=int, nargs="+", default=[100, 1000, 10000], help="photonic booleans")
    parser.add_argument("--offset-sizes", type=int, nargs="+", default=[10000, 30000], help="photonic offsets")
    parser.add_argument("--memory-size", type=int, default=100000)
    parser.add_argument("--memory-child", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.memory_child:
        memory_child(args.memory_child[0], int(args.memory_child[1]))
        return
    print(f"gdstk {gdstk.__version__}, shapely {shapely.__version__} (GEOS {shapely.geos_version_string}), "
          f"klayout {kdb.__version__}, pyclipper {pyclipper.__version__}")
    ok = True
    if "random" in args.cases:
        for shapes in args.shapes:
            print(f"\n{shapes}: size  operation      times")
            rng = np.random.default_rng(args.seed)
            for size in args.sizes:
                ok &= run_size(size, shapes, args.repeat if size <= 10000 else 1, rng)
    if "photonic" in args.cases:
        ok &= run_photonic_booleans(args.boolean_sizes, args.repeat)
        ok &= run_photonic_offsets(args.offset_sizes, args.repeat)
    if "memory" in args.cases:
        ok &= run_memory(args.memory_size)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
