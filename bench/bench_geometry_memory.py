"""Peak memory of boolean and offset on a dense photonic chip against KLayout, gdstk and pyclipper.

Run from a development tree (the peers are needed only here):

    pip install gdstk klayout pyclipper
    PYTHONPATH=build/dev/python python3 bench/bench_geometry_memory.py [--full] [--libraries ours klayout]
        [--families chip crossing manhattan arcs] [--builds build/base/python build/dev/python]
        [--operations union offset grow] [--offset-sizes 3000 10000 30000]

Each operation runs in a fresh process per library and size, on the two layers of a family of
layout_families.py (default: the photonic chip): the union of both layers of `size` polygons each,
and the offsets by -0.1 um and +0.2 um of the first layer. With --builds, our side runs once per
build (each its own PYTHONPATH), so that before and after stand side by side. The figure is the growth of the peak resident size during the call over the
resident size just before it (the peak is reset through /proc/self/clear_refs once the input is
built and the heap memory freed while building it has gone back to the system). The result's area is printed along, as a check that every library did the same work.
"""

import argparse
import ctypes
import gc
import os
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout_families import FAMILIES, GRID, layout_family  # noqa: E402

MITER_LIMIT = 5.0
LIBRARIES = ("ours", "klayout", "gdstk", "pyclipper")


def resident_kib(key):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def integer_rings(rings):
    return [np.rint(np.asarray(r) / GRID).astype(np.int64).tolist() for r in rings]


def prepare(library, operation, size, family):
    """The operation as a function of nothing, and the area of its result."""
    rings_a, rings_b = layout_family(family, size, seed=size)
    distance = {"offset": -0.1, "grow": 0.2}.get(operation)
    if distance is not None:
        rings_b = []
    if library == "ours":
        from tessarindle import extension as ext
        a, b = [ext.Polygon(r) for r in rings_a], [ext.Polygon(r) for r in rings_b]
        # (The area, and the outline that bounds how far two rounded results' areas may differ.)
        area = lambda result: (sum(p.area() for p in result), sum(p.perimeter() for p in result))  # noqa: E731
        if operation == "union":
            return (lambda: ext.boolean(a, b, "+")), area
        return (lambda: ext.offset(a, distance)), area
    if library == "gdstk":
        import gdstk
        a, b = [gdstk.Polygon(r) for r in rings_a], [gdstk.Polygon(r) for r in rings_b]
        area = lambda result: sum(p.area() for p in result)  # noqa: E731
        if operation == "union":
            return (lambda: gdstk.boolean(a, b, "or", precision=GRID)), area
        return (lambda: gdstk.offset(a, distance, join="miter", tolerance=MITER_LIMIT, precision=GRID,
                                     use_union=distance < 0)), area
    if library == "klayout":
        import klayout.db as kdb

        def region(rings):
            result = kdb.Region()
            for ring in integer_rings(rings):
                result.insert(kdb.Polygon([kdb.Point(x, y) for x, y in ring]))
            return result
        a, b = region(rings_a), region(rings_b)
        area = lambda result: result.area() * GRID * GRID  # noqa: E731
        if operation == "union":
            return (lambda: a | b), area
        return (lambda: a.sized(int(round(distance / GRID)))), area
    import pyclipper
    a, b = integer_rings(rings_a), integer_rings(rings_b)
    area = lambda result: sum(pyclipper.Area(p) for p in result) * GRID * GRID  # noqa: E731

    def union(subject, clip):
        clipper = pyclipper.Pyclipper()
        clipper.AddPaths(subject, pyclipper.PT_SUBJECT, True)
        if clip:
            clipper.AddPaths(clip, pyclipper.PT_CLIP, True)
        return clipper.Execute(pyclipper.CT_UNION, pyclipper.PFT_NONZERO, pyclipper.PFT_NONZERO)

    def offset():
        offsetter = pyclipper.PyclipperOffset(MITER_LIMIT)
        offsetter.AddPaths(union(a, []) if distance < 0 else a, pyclipper.JT_MITER, pyclipper.ET_CLOSEDPOLYGON)
        return offsetter.Execute(int(round(distance / GRID)))
    if operation == "union":
        return (lambda: union(a, b)), area
    return offset, area


def peak_growth(function):
    """The result of function(), the growth of the peak resident size during the call over the
    resident size just before it (MiB), and the call's time (s)."""
    # Heap memory freed while the input was built would otherwise be reused by the call unseen.
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    before = resident_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    start = time.perf_counter()
    result = function()
    spent = time.perf_counter() - start
    return result, (resident_kib("VmHWM") - before) / 1024, spent


def child(library, operation, size, family):
    function, area = prepare(library, operation, size, family)
    result, growth, spent = peak_growth(function)
    measured = area(result)
    area_value, outline = measured if isinstance(measured, tuple) else (measured, 0.0)
    print(f"{growth:.1f} {spent:.3f} {area_value:.6f} {outline:.6f}")


def measure(library, operation, size, family, build=None):
    environment = dict(os.environ)
    if build:
        environment["PYTHONPATH"] = build
    output = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", library, operation, str(size), family],
                            check=True, capture_output=True, text=True, env=environment).stdout.split()
    return [float(v) for v in output]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--full", action="store_true", help="add the union of 10^5 + 10^5")
    parser.add_argument("--libraries", nargs="+", choices=LIBRARIES, default=list(LIBRARIES))
    parser.add_argument("--families", nargs="+", choices=list(FAMILIES), default=["chip"])
    parser.add_argument("--builds", nargs="+", default=[None], help="PYTHONPATH of each build of ours")
    parser.add_argument("--operations", nargs="+", choices=["union", "offset", "grow"], default=["union", "offset", "grow"],
                        help="operations to measure (offset is the erosion by -0.1 um, grow +0.2 um)")
    parser.add_argument("--offset-sizes", nargs="+", type=int, default=[10000, 30000],
                        help="polygon counts of the offsets (default 10^4 and 3*10^4)")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], args.child[1], int(args.child[2]), args.child[3])
        return
    cases = [("union", 3000), ("union", 10000), ("union", 30000)]
    if args.full:
        cases.append(("union", 100000))
    cases += [(operation, size) for operation in ("offset", "grow") for size in args.offset_sizes]
    cases = [(operation, size) for operation, size in cases if operation in args.operations]
    ours = [f"ours {b}" if len(args.builds) > 1 else "ours" for b in args.builds]
    peers = [name for name in args.libraries if name != "ours"]
    print("growth of the peak resident size during the call, MB (10^6 bytes), each in a fresh process")
    print("| family | operation | " + " | ".join(ours + peers) + " | " +
          " | ".join(f"{o} / klayout" for o in ours) + " |")
    print("|---|---|" + "---|" * (len(ours) * 2 + len(peers)))
    ok = True
    for family in args.families:
        for operation, size in cases:
            figures = {label: measure("ours", operation, size, family, build) for label, build in zip(ours, args.builds)}
            figures.update({library: measure(library, operation, size, family) for library in peers})
            # Results agree within one grid step along the outline (the rounding of slanted edges
            # to the grid) or 10^-3 of the area, whichever is larger.
            reference, outline = figures[ours[0]][2], figures[ours[0]][3]
            allowed = max(1e-3 * reference, outline * GRID)
            ok &= all(abs(figure[2] - reference) <= allowed for figure in figures.values())
            name = {"union": f"union of {size:g} + {size:g}", "offset": f"offset -0.1 of {size:g}",
                    "grow": f"offset +0.2 of {size:g}"}[operation]
            cells = [f"{figures[k][0] * 1.048576:.0f} ({figures[k][1]:.2f} s)" for k in ours + peers]
            ratios = [f"{figures[o][0] / max(figures['klayout'][0], 0.1):.2f}" if "klayout" in figures else "-" for o in ours]
            print(f"| {family} | {name} | " + " | ".join(cells) + " | " + " | ".join(ratios) + " |", flush=True)
    print("\nresult areas " + ("agree" if ok else "DIFFER"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
