"""Times offset and boolean on a dense photonic chip against gdstk, KLayout, pyclipper and shapely.

Run from a development tree (the peers are needed only here):

    pip install gdstk shapely klayout pyclipper
    PYTHONPATH=build/dev/python python3 bench/bench_photonic_geometry.py [--sizes 100 1000 10000 30000]
        [--full] [--repeat 3] [--family crossing]

The input is the two-layer chip of photonic_chip.py (rings as half annuli, buses, tilted waveguides
and tapers; slabs, heaters and pads), `size` polygons per layer, or another family of
layout_families.py (--family). Offsets grow (+0.2 um) or shrink
(-0.1 um, after merging) the waveguide layer; booleans combine the two layers with each of the
four operations. Every library works on the same vertices; the libraries take turns in every round
(interleaved), and the best time of the rounds counts (sizes above 10^4 run once).

--union-sweep times only the union of the two layers against gdstk and pyclipper (the faster of
the two counts), for the families crossing, chip, arcs, manhattan and scatter (--families) at sizes
--factor apart from --min to --max polygons per layer (default 100 to 1000, 1.25 apart). Each build
named by --builds runs in a process of its own, the builds taking turns family by family, so that
the table shows before and after side by side, each against the peers timed in its own process;
a step between neighbouring sizes (a ratio changing by more than a third) is flagged.

Before timing, our result is checked against KLayout's: the area of their exclusive or must not
exceed one grid step along our outline (perimeter times the grid). The table gives the ratio of
our time to the fastest peer's (a range over the four boolean operations), and the growth exponent
of the offset times (slope of log time against log size between the smallest and largest size).
"""

import argparse
import json
import os
import subprocess
import sys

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
from layout_families import FAMILIES, layout_family  # noqa: E402
from photonic_chip import GRID, vertex_count  # noqa: E402
from ratios import best_times, klayout_sizing, record, sizes_between  # noqa: E402

MITER_LIMIT = 5.0
# KLayout's sizing mode whose corner cut matches a miter limit of 5 best.
KLAYOUT_SIZING_MODE = 4


def to_integer(rings):
    return [np.rint(np.asarray(r) / GRID).astype(np.int64) for r in rings]


def klayout_polygon(ring, holes=()):
    polygon = kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in ring])
    for hole in holes:
        polygon.insert_hole([kdb.Point(int(x), int(y)) for x, y in hole])
    return polygon


def klayout_region(integer_rings):
    region = kdb.Region()
    for ring in integer_rings:
        region.insert(klayout_polygon(ring))
    return region


def our_region(polygons):
    """Our result polygons (with their holes) as a KLayout region."""
    region = kdb.Region()
    for polygon in polygons:
        holes = [np.rint(np.asarray(h) / GRID).astype(np.int64) for h in polygon.holes]
        region.insert(klayout_polygon(np.rint(np.asarray(polygon.vertices) / GRID).astype(np.int64), holes))
    return region


def check_against_klayout(ours, klayout_result):
    """Exclusive-or area over one grid step along our outline (<= 1 passes), in integer units."""
    region = our_region(ours)
    xor_area = (region ^ klayout_result).area()
    allowed = max(region.perimeter(), 1)
    return xor_area / allowed


def pyclipper_boolean(a, b, operation):
    clipper = pyclipper.Pyclipper()
    if a:
        clipper.AddPaths(a, pyclipper.PT_SUBJECT, True)
    if b:
        clipper.AddPaths(b, pyclipper.PT_CLIP, True)
    return clipper.Execute(operation, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)


def pyclipper_offset(paths, steps):
    if steps < 0:  # erosion works on the merged outline
        paths = pyclipper_boolean(paths, [], pyclipper.CT_UNION)
    offsetter = pyclipper.PyclipperOffset(MITER_LIMIT)
    offsetter.AddPaths(paths, pyclipper.JT_MITER, pyclipper.ET_CLOSEDPOLYGON)
    return offsetter.Execute(steps)


class Inputs:
    """One chip in every library's own form (not timed)."""

    def __init__(self, size, family="chip"):
        self.rings_a, self.rings_b = layout_family(family, size, seed=size)
        self.ours_a = [ext.Polygon(r) for r in self.rings_a]
        self.ours_b = [ext.Polygon(r) for r in self.rings_b]
        self.gdstk_a = [gdstk.Polygon(r) for r in self.rings_a]
        self.gdstk_b = [gdstk.Polygon(r) for r in self.rings_b]
        int_a, int_b = to_integer(self.rings_a), to_integer(self.rings_b)
        self.clipper_a = [r.tolist() for r in int_a]
        self.clipper_b = [r.tolist() for r in int_b]
        self.klayout_a, self.klayout_b = klayout_region(int_a), klayout_region(int_b)
        self.shapely_a = np.array([shapely.Polygon(r) for r in self.rings_a], dtype=object)
        self.shapely_b = np.array([shapely.Polygon(r) for r in self.rings_b], dtype=object)


def time_offset(inputs, distance, repeat):
    steps = int(round(distance / GRID))
    functions = {
        "ours": lambda: ext.offset(inputs.ours_a, distance),
        "klayout": klayout_sizing(inputs.klayout_a, steps, steps, KLAYOUT_SIZING_MODE),
        "gdstk": lambda: gdstk.offset(inputs.gdstk_a, distance, join="miter", tolerance=MITER_LIMIT, precision=GRID,
                                      use_union=distance < 0),
        "pyclipper": lambda: pyclipper_offset(inputs.clipper_a, steps),
        "shapely": lambda: shapely.buffer(shapely.union_all(inputs.shapely_a), distance, join_style="mitre",
                                          mitre_limit=MITER_LIMIT),
    }
    times, results = best_times(functions, repeat)
    return times, check_against_klayout(results["ours"], results["klayout"])


BOOLEANS = [("+", "or", pyclipper.CT_UNION, lambda a, b: a | b, shapely.union),
            ("*", "and", pyclipper.CT_INTERSECTION, lambda a, b: a & b, shapely.intersection),
            ("-", "not", pyclipper.CT_DIFFERENCE, lambda a, b: a - b, shapely.difference),
            ("^", "xor", pyclipper.CT_XOR, lambda a, b: a ^ b, shapely.symmetric_difference)]


def time_boolean(inputs, operation, repeat):
    ours_op, gdstk_op, clipper_op, klayout_op, shapely_op = operation
    functions = {
        "ours": lambda: ext.boolean(inputs.ours_a, inputs.ours_b, ours_op),
        "klayout": lambda: klayout_op(inputs.klayout_a, inputs.klayout_b),
        "gdstk": lambda: gdstk.boolean(inputs.gdstk_a, inputs.gdstk_b, gdstk_op, precision=GRID),
        "pyclipper": lambda: pyclipper_boolean(inputs.clipper_a, inputs.clipper_b, clipper_op),
        "shapely": lambda: shapely_op(shapely.union_all(inputs.shapely_a), shapely.union_all(inputs.shapely_b)),
    }
    times, results = best_times(functions, repeat)
    return times, check_against_klayout(results["ours"], results["klayout"])


def ratio(times):
    peers = {k: v for k, v in times.items() if k != "ours"}
    fastest = min(peers, key=peers.get)
    return times["ours"] / peers[fastest], fastest


UNION_FAMILIES = ["crossing", "chip", "arcs", "manhattan", "scatter"]


def union_rounds(size):
    """Rounds of the union sweep: more where a call is short, so that the best round is a quiet one."""
    return 40 if size <= 200 else 20 if size <= 500 else 10


def child_union_sweep(family, sizes):
    """Prints one JSON line per size: the best time of ours, gdstk and pyclipper, and the check."""
    operation = BOOLEANS[0]
    for size in sizes:
        inputs = Inputs(size, family)
        functions = {
            "ours": lambda: ext.boolean(inputs.ours_a, inputs.ours_b, operation[0]),
            "gdstk": lambda: gdstk.boolean(inputs.gdstk_a, inputs.gdstk_b, operation[1], precision=GRID),
            "pyclipper": lambda: pyclipper_boolean(inputs.clipper_a, inputs.clipper_b, operation[2]),
        }
        check = check_against_klayout(functions["ours"](), operation[3](inputs.klayout_a, inputs.klayout_b))
        times, _ = best_times(functions, union_rounds(size))
        print(json.dumps({"family": family, "size": size, "check": check, **times}), flush=True)


def union_sweep(args):
    """The union's ratio to the faster of gdstk and pyclipper per family and size, for each build."""
    builds = args.builds or [None]
    labels = [b or "PYTHONPATH" for b in builds]
    sizes = sizes_between(args.min, args.max, args.factor)
    ok = True
    for family in args.families:
        rows = {}
        for build, label in zip(builds, labels):
            environment = dict(os.environ)
            if build:
                environment["PYTHONPATH"] = build
            output = subprocess.run([sys.executable, os.path.abspath(__file__), "--union-child", family,
                                     *map(str, sizes)], env=environment, check=True, capture_output=True,
                                    text=True).stdout
            rows[label] = {r["size"]: r for r in map(json.loads, output.splitlines()) if r}
        print(f"\n{family}: union, ours / faster of gdstk and pyclipper (ours in ms)")
        print("| size | " + " | ".join(labels) + " |")
        print("|---|" + "---|" * len(labels))
        previous = {}
        for size in sizes:
            cells = []
            for label in labels:
                row = rows[label][size]
                ratio_value = row["ours"] / min(row["gdstk"], row["pyclipper"])
                step = label in previous and not 0.75 <= ratio_value / previous[label] <= 1.33
                previous[label] = ratio_value
                ok &= row["check"] <= 1
                cells.append(f"{ratio_value:.2f} ({row['ours'] * 1e3:.2f} ms){' STEP' if step else ''}")
            print(f"| {size} | " + " | ".join(cells) + " |")
        for label in labels:
            low, high = rows[label][sizes[0]], rows[label][sizes[-1]]
            if len(sizes) >= 2:
                exponents = {name: np.log(high[name] / low[name]) / np.log(sizes[-1] / sizes[0])
                             for name in ("ours", "gdstk", "pyclipper")}
                print(f"  {label}: growth exponent " + ", ".join(f"{k} {v:.2f}" for k, v in exponents.items()))
    print("\nresults " + ("agree with KLayout within one grid step" if ok else "DIFFER from KLayout's"))
    sys.exit(0 if ok else 1)


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--union-child":
        child_union_sweep(sys.argv[2], [int(s) for s in sys.argv[3:]])
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[100, 1000, 10000, 30000])
    parser.add_argument("--full", action="store_true", help="add 10^5 polygons per layer")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--verbose", action="store_true", help="print every library's time")
    parser.add_argument("--family", choices=list(FAMILIES), default="chip", help="layout family (layout_families.py)")
    parser.add_argument("--union-sweep", action="store_true",
                        help="the union alone against gdstk and pyclipper over a fine sweep of sizes and families")
    parser.add_argument("--families", nargs="+", choices=list(FAMILIES), default=UNION_FAMILIES)
    parser.add_argument("--min", type=int, default=100)
    parser.add_argument("--max", type=int, default=1000)
    parser.add_argument("--factor", type=float, default=1.25)
    parser.add_argument("--builds", nargs="+", help="python folders of builds to time side by side (--union-sweep)")
    args = parser.parse_args()
    if args.union_sweep:
        union_sweep(args)
        return
    sizes = sorted(set(args.sizes + ([100000] if args.full else [])))
    print(f"gdstk {gdstk.__version__}, shapely {shapely.__version__}, klayout {kdb.__version__}, "
          f"pyclipper {pyclipper.__version__}")
    rows = {"offset +0.2": {}, "offset -0.1": {}, "boolean": {}}
    offset_times = {"offset +0.2": {}, "offset -0.1": {}}
    ok = True
    for size in sizes:
        inputs = Inputs(size, args.family)
        repeat = args.repeat if size <= 10000 else 1
        print(f"\n{size} polygons per layer ({vertex_count(inputs.rings_a)} + {vertex_count(inputs.rings_b)} vertices)")
        for name, distance in (("offset +0.2", 0.2), ("offset -0.1", -0.1)):
            times, check = time_offset(inputs, distance, repeat)
            value, fastest = ratio(times)
            rows[name][size] = (value, value)
            offset_times[name][size] = times
            ok &= check <= 1
            if check <= 1:
                record(name, size, times["ours"], **{k: v for k, v in times.items() if k != "ours"})
            spent = "  ".join(f"{k} {v * 1e3:.1f}" for k, v in times.items()) if args.verbose else ""
            print(f"  {name:<12} ours/{fastest} {value:5.2f}  xor/outline {check:.3f}  {spent}")
        ratios = []
        for operation in BOOLEANS:
            times, check = time_boolean(inputs, operation, repeat)
            value, fastest = ratio(times)
            ratios.append(value)
            ok &= check <= 1
            if check <= 1:
                record(f"boolean {operation[0]}", size, times["ours"], **{k: v for k, v in times.items() if k != "ours"})
            spent = "  ".join(f"{k} {v * 1e3:.1f}" for k, v in times.items()) if args.verbose else ""
            print(f"  boolean {operation[0]:<4} ours/{fastest} {value:5.2f}  xor/outline {check:.3f}  {spent}")
        rows["boolean"][size] = (min(ratios), max(ratios))

    print("\nours / fastest peer (gdstk, klayout.db, pyclipper, shapely)")
    print("| task | " + " | ".join(f"{s:g}" for s in sizes) + " |")
    print("|---|" + "---|" * len(sizes))
    for name, by_size in rows.items():
        cells = [f"{lo:.2f}" if abs(lo - hi) < 0.005 else f"{lo:.2f}-{hi:.2f}" for lo, hi in
                 (by_size[s] for s in sizes)]
        print(f"| {name} | " + " | ".join(cells) + " |")
    if len(sizes) >= 2:
        print("\ngrowth exponent of the offset time (log-log slope between successive sizes, and overall)")
        for name, by_size in offset_times.items():
            for library in ("ours", "klayout"):
                slopes = [np.log(by_size[b][library] / by_size[a][library]) / np.log(b / a)
                          for a, b in zip(sizes, sizes[1:])]
                low, high = sizes[0], sizes[-1]
                overall = np.log(by_size[high][library] / by_size[low][library]) / np.log(high / low)
                print(f"  {name} {library:8} " + " ".join(f"{s:.2f}" for s in slopes) + f"   overall {overall:.2f}")
    print("\nresults " + ("agree with KLayout within one grid step" if ok else "DIFFER from KLayout's"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
