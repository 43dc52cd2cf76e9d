"""Path outlines: tessarindle's Path against gdstk's FlexPath and RobustPath at the same tolerance.

Each case builds a path of many curved sections (circular turns, Euler bends or cubic Bezier
curves) and converts it to polygons; the figures are the time per path (build and outline, best
of interleaved rounds) and the vertex count of the outline, side by side, with the time ratio
tessarindle / gdstk per path and per vertex. Before timing, each peer's outline is checked to
cover the same ground as ours: the area of their symmetric difference is at most the tolerance
times our outline's perimeter (both follow the curves within the tolerance). A digest of
tessarindle's outline vertices is printed with each case, so that runs before and after a change
of the sampler can be checked to give the same vertices.

gdstk is only needed here (pip install gdstk); it has no Euler bends, so they are given to it as
parametric curves with their gradients (Python callbacks, as a gdstk user would write them).
FlexPath's `turn` starts each arc along the path's last chord rather than its tangent, so a
meander of its turns drifts away from the true one; its arcs are given with explicit angles.

    python3 bench/bench_paths.py [--sections 40 400 4000] [--cases arcs euler bezier] [--repeat 20]
        [--tolerance 0.005]
"""

import argparse
import hashlib
import math

import gdstk
import numpy
from scipy.special import fresnel

from ratios import best_times, record  # noqa: E402
from tessarindle import extension as ext

try:
    import klayout.db as klayout
except ImportError:
    klayout = None

WIDTH = 0.5
RADIUS = 10.0
FRACTION = 0.5


def turns(count):
    """Alternating quarter turns, so that the path meanders instead of closing on itself."""
    return [90 if i % 4 < 2 else -90 for i in range(count)]


def euler_bend(angle_degrees, radius, fraction):
    """Spine and gradient of a symmetric partial Euler bend starting at the origin along +x,
    scaled to end where the circular turn of `radius` would (the construction of the module's
    Euler sections)."""
    half = math.radians(abs(angle_degrees)) / 2
    spiral_angle = half * fraction
    arc_radius = 1 / math.sqrt(2 * math.pi * spiral_angle)
    spiral_length = math.sqrt(spiral_angle * 2 / math.pi)
    total = 2 * ((1 - fraction) * arc_radius * half + spiral_length)
    s_end, c_end = fresnel(spiral_length)
    start = numpy.array([c_end - arc_radius * math.sin(spiral_angle), s_end - arc_radius * (1 - math.cos(spiral_angle))])
    middle = start + arc_radius * numpy.array([math.sin(half), 1 - math.cos(half)])
    scale = radius / (middle[1] + middle[0] / math.tan(half))
    axis = half - math.pi / 2
    ca, sa = math.cos(axis), math.sin(axis)
    sign = 1 if angle_degrees > 0 else -1

    def mirrored(v):
        x, y = v[0] * ca + v[1] * sa, v[0] * sa - v[1] * ca
        return numpy.array([x * ca - y * sa, x * sa + y * ca])

    def frame(u):
        s = (u if u <= 0.5 else 1 - u) * total
        if s <= spiral_length:
            fs, fc = fresnel(s)
            q = numpy.array([fc, fs])
            phi = math.pi * s * s / 2
        else:
            phi = (s - spiral_length) / arc_radius + spiral_angle
            q = start + arc_radius * numpy.array([math.sin(phi), 1 - math.cos(phi)])
        d = numpy.array([math.cos(phi), math.sin(phi)])
        if u > 0.5:
            q = mirrored(q - middle) + middle
            d = -mirrored(d)
        return q * numpy.array([1, sign]) * scale, d * numpy.array([1, sign]) * scale * total

    return (lambda u: tuple(frame(u)[0])), (lambda u: tuple(frame(u)[1]))


def rotated(function, heading):
    c, s = math.cos(heading), math.sin(heading)
    return lambda u: (lambda x, y: (c * x - s * y, s * x + c * y))(*function(u))


CONTROLS = [(4, 0), (6, 6), (10, 6)]


# ---- The three builders of each case ----


def tessarindle_path(case, sections):
    path = ext.Path((0, 0), WIDTH).segment((1, 0))
    for angle in turns(sections):
        if case == "arcs":
            path.turn(angle, RADIUS)
        elif case == "euler":
            path.turn(angle, RADIUS, euler_fraction=FRACTION)
        else:
            path.bezier(CONTROLS, relative=True)
    return [path.to_polygon().vertices]


def gdstk_path(kind, case, sections, tolerance):
    if kind == "FlexPath":
        path = gdstk.FlexPath([(0, 0), (1, 0)], WIDTH, tolerance=tolerance)
    else:
        path = gdstk.RobustPath((0, 0), WIDTH, tolerance=tolerance, max_evals=10000).segment((1, 0))
    heading = 0.0
    for angle in turns(sections):
        if case == "arcs" and kind == "FlexPath":
            side = 1 if angle > 0 else -1
            start = heading - side * math.pi / 2
            path.arc(RADIUS, start, start + math.radians(angle))
            heading += math.radians(angle)
        elif case == "arcs":
            path.turn(RADIUS, math.radians(angle))
        elif case == "euler":
            position, gradient = euler_bend(angle, RADIUS, FRACTION)
            if kind == "FlexPath":
                path.parametric(rotated(position, heading), relative=True)
            else:
                path.parametric(rotated(position, heading), rotated(gradient, heading), relative=True)
            heading += math.radians(angle)
        else:
            path.bezier(CONTROLS, relative=True)
    return [polygon.points for polygon in path.to_polygons()]


def vertex_count(polygons):
    return sum(len(p) for p in polygons)


def covers_same_ground(ours, theirs, tolerance):
    """The symmetric difference of two outlines, against the tolerance times our perimeter (KLayout's
    boolean on a 1 nm grid when it is installed: gdstk's takes minutes on outlines of 10^5 vertices)."""
    if klayout is None:
        ours_polygons = [gdstk.Polygon(p) for p in ours]
        difference = gdstk.boolean(ours_polygons, [gdstk.Polygon(p) for p in theirs], "xor", precision=1e-4)
        return sum(p.area() for p in difference), tolerance * sum(p.perimeter() for p in ours_polygons)

    def region(polygons):
        result = klayout.Region()
        for polygon in polygons:
            nm = numpy.rint(numpy.asarray(polygon) * 1e3).astype(numpy.int64)
            result.insert(klayout.Polygon([klayout.Point(int(x), int(y)) for x, y in nm]))
        return result

    ours_region = region(ours)
    return (ours_region ^ region(theirs)).area() * 1e-6, tolerance * ours_region.perimeter() * 1e-3


def digest(polygons):
    """Short digest of the vertices on the grid (robust to the last bits of the floats)."""
    text = ";".join(",".join(f"{round(x * 1e5)}:{round(y * 1e5)}" for x, y in p) for p in polygons)
    return hashlib.sha256(text.encode()).hexdigest()[:12]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sections", type=int, nargs="+", default=[40, 400, 4000], help="curved sections per path")
    parser.add_argument("--cases", nargs="+", choices=["arcs", "euler", "bezier"], default=["arcs", "euler", "bezier"])
    parser.add_argument("--repeat", type=int, default=20, help="rounds per measurement (best taken)")
    parser.add_argument("--tolerance", type=float, default=0.005, help="tolerance in um, for both libraries")
    args = parser.parse_args()
    ext.config.tolerance = args.tolerance
    print(f"width {WIDTH} um, radius {RADIUS} um, tolerance {args.tolerance} um")
    header = (f"{'case':8} {'sections':>8} {'library':22} {'ms / path':>10} {'vertices':>9} {'ratio / path':>13} "
              f"{'ratio / vertex':>15}  digest")
    print(header)
    print("-" * len(header))
    for case in args.cases:
        for sections in args.sections:
            # Long paths are built fewer times, but at least ten times: on a busy machine the best
            # of three rounds still wandered by a tenth.
            repeat = max(10, args.repeat * 40 // max(sections, 40))
            builders = {"tessarindle Path": lambda: tessarindle_path(case, sections)}
            for kind in ("FlexPath", "RobustPath"):
                builders["gdstk " + kind] = lambda kind=kind: gdstk_path(kind, case, sections, args.tolerance)
            outlines = {name: build() for name, build in builders.items()}
            ours = outlines["tessarindle Path"]
            for name, theirs in outlines.items():
                area, bound = covers_same_ground(ours, theirs, args.tolerance)
                if not area <= bound:
                    raise SystemExit(f"{case} with {sections} sections: {name}'s outline differs from ours by "
                                     f"{area:.4g} um^2 (allowed {bound:.4g})")
            times, outlines = best_times(builders, repeat)
            our_time, our_vertices = times["tessarindle Path"], vertex_count(outlines["tessarindle Path"])
            for name, seconds in times.items():
                vertices = vertex_count(outlines[name])
                ratios = ("", "", digest(ours)) if name == "tessarindle Path" else (
                    f"{our_time / seconds:.2f}", f"{(our_time / our_vertices) / (seconds / vertices):.2f}", "")
                print(f"{case if name == 'tessarindle Path' else '':8} "
                      f"{sections if name == 'tessarindle Path' else '':>8} {name:22} {seconds * 1e3:10.3f} "
                      f"{vertices:9d} {ratios[0]:>13} {ratios[1]:>15}  {ratios[2]}")
            peers = {name: seconds for name, seconds in times.items() if name != "tessarindle Path"}
            record(f"path outline, {case}", f"{sections} sections", our_time, **peers)
            per_thousand = {name: 1000 * seconds / vertex_count(outlines[name]) for name, seconds in peers.items()}
            record(f"path outline per 1000 vertices, {case}", f"{sections} sections",
                   1000 * our_time / our_vertices, **per_thousand)

if __name__ == "__main__":
    main()
