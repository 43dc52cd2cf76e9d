"""Times booleans, offsets and heals of small inputs, where a fixed cost per call shows: ours against
gdstk and pyclipper on the same vertices, for one or more builds side by side.

    taskset -c 7 python3 bench/bench_small_booleans.py --builds build/base/python build/dev/python
        [--rounds 5] [--inner 20] [--sizes 10 100]

Each build runs in processes of its own, the builds taking turns round by round; within a process
the libraries take turns call by call (interleaved) and the best process time counts, the best
over all rounds in the table. A digest of every ring of our results is compared build against
build (a row whose bytes differ is flagged), and ours is checked against gdstk's area within one
grid step along the outline. Run pinned to one core for steady figures.

Cases: the union of two sets of 10 to 400 waveguide outlines (photonic_shapes.py, sizes 1.25
apart), 10 + 10 and 100 + 100 random convex polygons, the other three operations on 100 + 100
outlines, the smallest inputs a call can have (two crossing triangles, three + three overlapping
octagons: the four operations, and offsets by +-0.1 um; each timed sample there is 200 calls, as a
single call is near the clock's resolution), and families built to break a fast path: rectangles abutting edge to edge and corner to
corner (results with touching rings), a slab less holes a little more than a grid step apart (many
holes close together), and thin slanted bars whose edges pass near each other's points."""

import argparse
import json
import os
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ratios import sizes_between  # noqa: E402

GRID = 1e-3


def _abutting(count, seed):
    """Rectangles on a lattice: neighbours share edges and corners, half of them in each operand."""
    rng = np.random.default_rng(seed)
    side = int(np.ceil(np.sqrt(2 * count)))
    cells = [(i, j) for i in range(side) for j in range(side) if (i + j) % 2 == 0 or rng.random() < 0.3]
    cells = cells[:2 * count]
    rings = [np.array([[i, j], [i + 1, j], [i + 1, j + 1], [i, j + 1]], dtype=float) for i, j in cells]
    return rings[::2], rings[1::2]


def _slab(count, seed):
    """A rectangle and `count` square holes a little more than a grid step apart."""
    rng = np.random.default_rng(seed)
    side = int(np.ceil(np.sqrt(count)))
    pitch, hole = 0.1, 0.1 - 2 * GRID
    outline = np.array([[0, 0], [side * pitch, 0], [side * pitch, side * pitch], [0, side * pitch]]) - 0.05
    holes = []
    for k in range(count):
        x, y = (k % side) * pitch, (k // side) * pitch
        jitter = rng.integers(-1, 2, 2) * GRID
        holes.append(np.array([[x, y], [x, y + hole], [x + hole, y + hole], [x + hole, y]]) + jitter)
    return [outline], holes


def _near_points(count, seed):
    """Slanted thin rings on the grid whose edges pass within a grid step of other rings' points."""
    rng = np.random.default_rng(seed)
    rings = []
    for k in range(2 * count):
        x0, y0 = rng.integers(0, 4000, 2) * GRID
        dx, dy = rng.integers(500, 3000) * GRID, rng.integers(-700, 700) * GRID
        width = rng.integers(1, 4) * GRID
        rings.append(np.array([[x0, y0], [x0 + dx, y0 + dy], [x0 + dx, y0 + dy + width], [x0, y0 + width]]))
    return rings[::2], rings[1::2]


def _triangles(count, seed):
    """`count` pairs of crossing triangles, pairs 10 um apart."""
    first, second = np.array([[0, 0], [1, 0], [0.3, 1]]), np.array([[0.5, -0.2], [1.2, 0.7], [0.1, 0.6]])
    return [first + [10 * k, 0] for k in range(count)], [second + [10 * k, 0] for k in range(count)]


def _octagons(count, seed):
    """A row of `count` octagons and a row of as many overlapping them."""
    angles = np.arange(8) * np.pi / 4
    octagon = np.round(np.c_[np.cos(angles), np.sin(angles)], 3)
    return [octagon + [1.5 * k, 0] for k in range(count)], [octagon + [1.5 * k + 0.7, 0.5] for k in range(count)]


def _random_convex(count, seed):
    from bench_geometry import random_rings
    outers_a, _ = random_rings(np.random.default_rng(seed), count, holes=False)
    outers_b, _ = random_rings(np.random.default_rng(seed + 1), count, holes=False)
    return outers_a, outers_b


def _photonic(count, seed):
    from photonic_shapes import photonic_polygons
    return photonic_polygons(count, seed=11 + seed), photonic_polygons(count, seed=12 + seed)


def cases(sizes):
    """(name, operation, operand builder, count) of every row."""
    rows = [(f"photonic {n}", "+", _photonic, n) for n in sizes]
    rows += [("convex 10", "+", _random_convex, 10), ("convex 100", "+", _random_convex, 100)]
    rows += [(name, op, build, count) for name, build, count in (("triangles 1", _triangles, 1),
                                                                  ("octagons 3", _octagons, 3))
             for op in ("+", "*", "-", "^", "offset", "erode")]
    rows += [(f"photonic 100 {op}", op, _photonic, 100) for op in "*-^"]
    rows += [("abutting 50", "+", _abutting, 50), ("abutting 50", "-", _abutting, 50),
             ("slab 100 holes", "-", _slab, 100), ("near points 50", "+", _near_points, 50),
             ("photonic 100 offset", "offset", _photonic, 100), ("photonic 100 heal", "heal", _photonic, 100)]
    return rows


def child(sizes, inner):
    import gdstk
    import pyclipper

    from bench_geometry import pyclipper_boolean
    from result_validity import digest
    from tessarindle import extension as ext

    gdstk_ops = {"+": "or", "*": "and", "-": "not", "^": "xor"}
    clipper_ops = {"+": pyclipper.CT_UNION, "*": pyclipper.CT_INTERSECTION, "-": pyclipper.CT_DIFFERENCE,
                   "^": pyclipper.CT_XOR}

    for name, operation, build, count in cases(sizes):
        rings_a, rings_b = build(count, 1)
        ours_a, ours_b = [ext.Polygon(r) for r in rings_a], [ext.Polygon(r) for r in rings_b]
        gdstk_a, gdstk_b = [gdstk.Polygon(r) for r in rings_a], [gdstk.Polygon(r) for r in rings_b]
        int_a = [np.rint(np.asarray(r) / GRID).astype(np.int64).tolist() for r in rings_a]
        int_b = [np.rint(np.asarray(r) / GRID).astype(np.int64).tolist() for r in rings_b]
        batch = 200 if count <= 3 else 1
        if operation in ("offset", "erode"):
            distance = 0.1 if operation == "offset" else -0.1
            functions = {"ours": lambda: ext.offset(ours_a, distance),
                         "gdstk": lambda: gdstk.offset(gdstk_a, distance, join="miter", tolerance=5.0,
                                                       precision=GRID)}
            offsetter = pyclipper.PyclipperOffset(5.0)
            offsetter.AddPaths(int_a, pyclipper.JT_MITER, pyclipper.ET_CLOSEDPOLYGON)
            functions["pyclipper"] = lambda: offsetter.Execute(distance / GRID)
        elif operation == "heal":
            functions = {"ours": lambda: ext.heal(ours_a + ours_b, 0.05)}
        else:
            functions = {"ours": lambda: ext.boolean(ours_a, ours_b, operation),
                         "gdstk": lambda: gdstk.boolean(gdstk_a, gdstk_b, gdstk_ops[operation], precision=GRID),
                         "pyclipper": lambda: pyclipper_boolean(int_a, int_b, clipper_ops[operation])}
        result = functions["ours"]()
        check = None
        if operation in gdstk_ops:
            ours_area = sum(p.area() for p in result)
            peer_area = sum(p.area() for p in functions["gdstk"]())
            check = abs(ours_area - peer_area) <= sum(p.perimeter() for p in result) * GRID + 1e-12
        best = {k: float("inf") for k in functions}
        for _ in range(inner):
            for key, function in functions.items():
                start = time.process_time()
                for _ in range(batch):
                    function()
                best[key] = min(best[key], (time.process_time() - start) / batch)
        print(json.dumps({"name": f"{name} {operation}", "digest": digest(result), "check": check, **best}),
              flush=True)


def microseconds(seconds):
    return f"{seconds * 1e6:.1f}" if seconds < 1e-4 else f"{seconds * 1e6:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--builds", nargs="+", required=True, help="python folders of the builds")
    parser.add_argument("--rounds", type=int, default=5, help="processes per build, taking turns")
    parser.add_argument("--inner", type=int, default=20, help="calls per library in each process")
    parser.add_argument("--sizes", type=int, nargs="+", default=sizes_between(10, 400, 1.25),
                        help="outlines per operand of the unions of waveguide outlines")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.sizes, args.inner)
        return
    best = {}
    for _ in range(args.rounds):
        for build in args.builds:
            environment = dict(os.environ, PYTHONPATH=build)
            output = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "--builds", build,
                                     "--inner", str(args.inner), "--sizes", *map(str, args.sizes)],
                                    env=environment, check=True, capture_output=True, text=True).stdout
            for row in map(json.loads, output.splitlines()):
                kept = best.setdefault((build, row["name"]), row)
                for key, value in row.items():
                    if isinstance(value, float):
                        kept[key] = min(kept[key], value)
    names = list(dict.fromkeys(name for _, name in best))
    ok = True
    header = "| case | " + " | ".join(f"{b} us" for b in args.builds) + " | gdstk us | pyclipper us | new / peer |"
    print(header)
    print("|---" * (header.count("|") - 1) + "|")
    for name in names:
        rows = [best[build, name] for build in args.builds]
        same = len({r["digest"] for r in rows}) == 1
        ok &= same and all(r["check"] in (None, True) for r in rows)
        peers = [min(r.get(p, float("inf")) for r in rows) for p in ("gdstk", "pyclipper")]
        fastest = min(peers)
        cells = [microseconds(r["ours"]) for r in rows]
        peer_cells = [microseconds(p) if p < float("inf") else "-" for p in peers]
        ratio = f"{rows[-1]['ours'] / fastest:.2f}" if fastest < float("inf") else "-"
        print(f"| {name} | " + " | ".join(cells) + " | " + " | ".join(peer_cells) + f" | {ratio} |"
              + ("" if same else " DIFFERENT BYTES"))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
