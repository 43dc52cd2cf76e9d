"""Overlaps of finished routes with each other and with obstacles: `_route_collisions` against
shapely 2.x on the same geometry.

1,000 route components of 20 rectangles each (Manhattan random walks of a 0.5 um waveguide) and
200 non-overlapping rectangular obstacles, clearance 1 um. Shapely merges each route's polygons,
grows them with `buffer(clearance, join_style="mitre")`, finds candidate pairs with an STRtree and
takes the `intersection` areas: each pair of routes once (the later route grown against the earlier
one ungrown) and every grown route against the obstacles. The total overlap areas of both sides must
agree within 1e-6 relative before the times and their ratio are printed. Our time includes reading
the polygons of the components; shapely's starts from the coordinates.

Needs shapely 2.x (`pip install shapely`, for the benchmark only). Run:
`PYTHONPATH=build/dev/python python3 bench/bench_route_collisions.py` (`--routes 200` for a
shorter run).
"""

import argparse
import random
import time

import numpy as np
import shapely

import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex
from ratios import record
from tessarindle import extension as ext

WIDTH = 0.5
LAYER = (1, 0)


def random_route(rng, size, segments):
    """Rectangles (x0, y0, x1, y1) of a Manhattan walk; each piece reaches half a width past its ends,
    so that consecutive pieces overlap at the corners."""
    x, y = round(rng.uniform(0, size), 2), round(rng.uniform(0, size), 2)
    heading = rng.randrange(4)
    rectangles = []
    for _ in range(segments):
        length = round(rng.uniform(10, 40), 2)
        dx, dy = ((1, 0), (0, 1), (-1, 0), (0, -1))[heading]
        nx, ny = x + dx * length, y + dy * length
        h = WIDTH / 2
        rectangles.append((min(x, nx) - h, min(y, ny) - h, max(x, nx) + h, max(y, ny) + h))
        x, y = nx, ny
        heading = (heading + rng.choice((1, 3))) % 4
    return rectangles


def obstacles(rng, size, count):
    """Non-overlapping rectangles, one inside each cell of a grid over the area."""
    columns = int(np.ceil(np.sqrt(count)))
    cell = size / columns
    result = []
    for k in range(count):
        cx, cy = (k % columns) * cell, (k // columns) * cell
        w, h = round(rng.uniform(5, cell / 2), 2), round(rng.uniform(5, cell / 2), 2)
        x0, y0 = round(cx + rng.uniform(0, cell - w), 2), round(cy + rng.uniform(0, cell - h), 2)
        result.append((x0, y0, x0 + w, y0 + h))
    return result


def ours(routes, blocks, clearance):
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    components = []
    for i, rectangles in enumerate(routes):
        component = ext.Component(f"R{i}", technology)
        component.add(LAYER, *(ext.Rectangle(r[:2], r[2:]) for r in rectangles))
        components.append(component)
    obstacle_shapes = [ext.Rectangle(r[:2], r[2:]) for r in blocks]
    start = time.perf_counter()
    obstacle_overlaps, route_overlaps = ext._route_collisions(components, obstacle_shapes, None, clearance)
    elapsed = time.perf_counter() - start
    area = sum(p.area() for p in obstacle_overlaps) + sum(p.area() for p in route_overlaps)
    return elapsed, area


def theirs(routes, blocks, clearance):
    pieces = [shapely.box(*np.array(r).T) for r in routes]
    blocks = shapely.box(*np.array(blocks).T)
    start = time.perf_counter()
    merged = np.array([shapely.union_all(p) for p in pieces])
    grown = shapely.buffer(merged, clearance, join_style="mitre")
    tree = shapely.STRtree(merged)
    later, earlier = tree.query(grown, predicate="intersects")
    keep = earlier < later
    route_area = shapely.area(shapely.intersection(grown[later[keep]], merged[earlier[keep]])).sum()
    hit, block = shapely.STRtree(blocks).query(grown, predicate="intersects")
    obstacle_area = shapely.area(shapely.intersection(grown[hit], blocks[block])).sum()
    elapsed = time.perf_counter() - start
    return elapsed, route_area + obstacle_area


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--routes", type=int, default=1000)
    parser.add_argument("--segments", type=int, default=20)
    parser.add_argument("--obstacles", type=int, default=200)
    parser.add_argument("--size", type=float, default=2000.0, help="side of the square area (um)")
    parser.add_argument("--clearance", type=float, default=1.0)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    rng = random.Random(7)
    routes = [random_route(rng, args.size, args.segments) for _ in range(args.routes)]
    blocks = obstacles(rng, args.size, args.obstacles)

    our_time, our_area = min(ours(routes, blocks, args.clearance) for _ in range(args.repeat))
    their_time, their_area = min(theirs(routes, blocks, args.clearance) for _ in range(args.repeat))
    relative = abs(our_area - their_area) / max(abs(their_area), 1e-300)
    if relative > 1e-6:
        raise SystemExit(f"Overlap areas differ: ours {our_area!r}, shapely {their_area!r} (relative {relative:.3g})")
    print(f"{args.routes} routes x {args.segments} rectangles, {args.obstacles} obstacles, clearance {args.clearance} um")
    print(f"total overlap area: {our_area:.6f} um^2 (shapely {their_area:.6f}, relative difference {relative:.2g})")
    print(f"_route_collisions: {our_time * 1e3:9.1f} ms")
    print(f"shapely:           {their_time * 1e3:9.1f} ms")
    print(f"ratio ours / shapely: {our_time / their_time:.2f}")
    record("_route_collisions", f"{args.routes} routes", our_time, shapely=their_time)


if __name__ == "__main__":
    main()
