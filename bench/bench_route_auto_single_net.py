"""Automatic routing through _route_auto.

grid-store: 1, 10 and 100 random rectangles of 0.5-5 mm blocked at a 1 um grid, then one short net
beside them; prints the call time, the routing time from the report (the rest is set-up and
blocking) and the peak RSS, each case in its own process so that the peak is its own.

astar: one net across a 2,000 x 2,000 um field at a 1 um grid with 0, 500 and 5,000 random
rectangles (seeded), framed so that the search stays on the field, against networkx.astar_path on
the equal 8-connected grid graph (edge weights 1 and sqrt 2, octile heuristic, a lazily built
adjacency so that only the cells the search reaches are made). Our router has a 45-degree bend
and bends one cell in size at no price of their own: the search charges a bend the steps between its
ends (2 and 1 + sqrt 2 cells), as for the straight steps it replaces. Prints whether a path exists,
the path lengths, the time and the expanded nodes (graph_nodes against the nodes networkx expanded).

Run: PYTHONPATH=build/dev/python python3 bench/bench_route_auto_single_net.py [grid-store|astar]
(networkx is needed for astar only: pip install networkx)."""

import math
import os
import random
import resource
import subprocess
import sys
import time

import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex
from tessarindle import extension as ext

SPEC = ext.PortSpec("Strip", 0.5, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECHNOLOGY = ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())


def port(component, name, x, y, direction):
    component.add_port(ext.Port((x, y), direction, SPEC), name)


def small_bend45():
    """One cell: entered going east at (-1, 0), left going north-east at (1, 1)."""
    c = ext.Component("BEND45", TECHNOLOGY)
    c.add((1, 0), ext.Rectangle((-1, -0.25), (0, 0.25)))
    c.add((1, 0), ext.Polygon([(0, -0.25), (1.25, 0.75), (0.75, 1.25), (0, 0.25)]))
    port(c, "P0", -1, 0, 0)
    port(c, "P1", 1, 1, 225)
    return c


def small_bend(name, exit_direction, size):
    """A turn of `size` um: entered going east at (-size, 0), left going north at (0, size)."""
    c = ext.Component(name, TECHNOLOGY)
    c.add((1, 0), ext.Rectangle((-size, -0.25), (0.25, 0.25)))
    c.add((1, 0), ext.Rectangle((-0.25, -0.25), (0.25, size)))
    port(c, "P0", -size, 0, 0)
    port(c, "P1", 0, size, 270)
    return c


def straight(**kwargs):
    ex, ey = kwargs["endpoint"]
    angle = math.degrees(math.atan2(ey, ex))
    c = ext.Component("S", TECHNOLOGY)
    c.add((1, 0), ext.Path((0, 0), 0.5).segment((ex, ey)))
    port(c, "P0", 0, 0, angle)
    port(c, "P1", ex, ey, angle + 180)
    return c


def s_bend(**kwargs):
    length, offset = kwargs["length"], kwargs["offset"]
    c = ext.Component("Z", TECHNOLOGY)
    c.add((1, 0), ext.Path((0, 0), 0.5).segment((length / 2, 0)).segment((length / 2, offset)).segment((length, offset)))
    port(c, "P0", 0, 0, 0)
    port(c, "P1", length, offset, 180)
    return c


def terminal(name, direction):
    """A 1 um pad with one port P on the side the route leaves from."""
    c = ext.Component(name, TECHNOLOGY)
    c.add((1, 0), ext.Rectangle((-0.5, -0.5), (0.5, 0.5)))
    port(c, "P", 0, 0, direction)
    return c


def route_auto(top, nets, obstacles, bend, bend45, max_iterations, bend_cost, bend45_cost):
    return ext._route_auto(
        top, nets, bend, bend45, None, straight, {}, s_bend, {}, SPEC, obstacles,
        0, False, 5.0, 1.0, max_iterations, 1.0, bend_cost, bend45_cost, 0.0, 0.0, 0, 0.0, [], 0.0, None,
        -1.0, 0, 0.0, False, False, False, None,
    )  # fmt: skip


# ---- grid store ----------------------------------------------------------------------------------


def grid_store_case(count, seed=56):
    rng = random.Random(seed)
    rectangles = []
    span = 20000.0 if count > 1 else 0.0
    for _ in range(count):
        w, h = rng.uniform(500, 5000), rng.uniform(500, 5000)
        x, y = rng.uniform(0, span), rng.uniform(0, span)
        rectangles.append(ext.Rectangle((x, y), (x + w, y + h)))
    if count == 1:
        rectangles = [ext.Rectangle((0, 0), (5000, 5000))]
    top = ext.Component("TOP", TECHNOLOGY)
    a = ext.Reference(terminal("A", 180), (0, -200))
    b = ext.Reference(terminal("B", 0), (300, -200))
    top.add(a)
    top.add(b)
    bend = small_bend("BEND", 270, 5)
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    report = route_auto(top, [((a, "P", 0), (b, "P", 0))], rectangles, bend, None, 1000000, 1.0, 1.0)
    seconds = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    routing = report["route_all_time_us"] / 1e6
    area = sum(r.area() for r in rectangles) / 1e6
    print(
        f"{count:4d} rectangles ({area:7.1f} mm² drawn): call {seconds:6.2f} s, routing {routing:5.2f} s, "
        f"set-up and blocking {seconds - routing:6.2f} s, peak RSS {peak / 1024:7.1f} MB "
        f"(+{(peak - before) / 1024:.1f} MB), routed {report['successful_nets']}/1"
    )


# ---- networkx comparison -------------------------------------------------------------------------

FIELD = 2000
SOURCE = (10, 1000)
TARGET = (1989, 1000)
KEEP_FREE = 3
MAX_SIDE = 30


def obstacle_boxes(count, seed):
    """Cell boxes (x0, y0, x1, y1), both ends included, clear of the two ends."""
    rng = random.Random(seed)
    boxes = []

    def near(box, x, y):
        return box[0] <= x + KEEP_FREE and x - KEEP_FREE <= box[2] and box[1] <= y + KEEP_FREE and y - KEEP_FREE <= box[3]

    while len(boxes) < count:
        x0, y0 = rng.randrange(FIELD), rng.randrange(FIELD)
        w, h = 1 + rng.randrange(MAX_SIDE), 1 + rng.randrange(MAX_SIDE)
        box = (x0, y0, min(x0 + w - 1, FIELD - 1), min(y0 + h - 1, FIELD - 1))
        if near(box, *SOURCE) or near(box, *TARGET):
            continue
        boxes.append(box)
    return boxes


def ours(boxes):
    top = ext.Component("TOP", TECHNOLOGY)
    a = ext.Reference(terminal("A", 180), SOURCE)  # left going east
    b = ext.Reference(terminal("B", 0), TARGET)  # entered going east
    top.add(a)
    top.add(b)
    # Cells are centred on whole micrometres: a box of cells covers its cells' squares.
    rectangles = [ext.Rectangle((x0 - 0.45, y0 - 0.45), (x1 + 0.45, y1 + 0.45)) for x0, y0, x1, y1 in boxes]
    frame = [
        ext.Rectangle((-1.45, -1.45), (FIELD + 0.45, -0.55)),
        ext.Rectangle((-1.45, FIELD - 0.45), (FIELD + 0.45, FIELD + 0.45)),
        ext.Rectangle((-1.45, -1.45), (-0.55, FIELD + 0.45)),
        ext.Rectangle((FIELD - 0.45, -1.45), (FIELD + 0.45, FIELD + 0.45)),
    ]
    start = time.perf_counter()
    report = route_auto(
        top, [((a, "P", 0), (b, "P", 0))], rectangles + frame, small_bend("BEND", 270, 1),
        small_bend45(), 100000000, 0.0, 0.0,
    )  # fmt: skip
    seconds = time.perf_counter() - start
    entry = report["routes"][0]
    return entry["success"], entry["total_cost"], seconds, entry["route_time_us"] / 1e6, entry["graph_nodes"]


def networkx_route(boxes):
    import networkx as nx
    from collections.abc import Mapping

    blocked = bytearray(FIELD * FIELD)
    for x0, y0, x1, y1 in boxes:
        for y in range(y0, y1 + 1):
            blocked[y * FIELD + x0 : y * FIELD + x1 + 1] = b"\x01" * (x1 - x0 + 1)
    steps = [(dx, dy, math.sqrt(2) if dx and dy else 1.0) for dx in (-1, 0, 1) for dy in (-1, 0, 1) if dx or dy]

    class Adjacency(Mapping):
        """The 8 free neighbours of a free cell, made when the search asks."""

        expanded = 0

        def __getitem__(self, node):
            Adjacency.expanded += 1
            x, y = node
            out = {}
            for dx, dy, w in steps:
                nx_, ny = x + dx, y + dy
                if 0 <= nx_ < FIELD and 0 <= ny < FIELD and not blocked[ny * FIELD + nx_]:
                    out[(nx_, ny)] = {"weight": w}
            return out

        def __iter__(self):
            return iter(())

        def __len__(self):
            return FIELD * FIELD

        def __contains__(self, node):
            x, y = node
            return 0 <= x < FIELD and 0 <= y < FIELD and not blocked[y * FIELD + x]

    class LazyGrid(nx.Graph):
        def __contains__(self, node):
            return node in self._adj

    graph = LazyGrid()
    graph._adj = Adjacency()

    def octile(u, v):
        dx, dy = abs(u[0] - v[0]), abs(u[1] - v[1])
        return max(dx, dy) + (math.sqrt(2) - 1) * min(dx, dy)

    Adjacency.expanded = 0
    start = time.perf_counter()
    try:
        path = nx.astar_path(graph, SOURCE, TARGET, heuristic=octile, weight="weight")
    except nx.NetworkXNoPath:
        return False, 0.0, time.perf_counter() - start, Adjacency.expanded
    seconds = time.perf_counter() - start
    length = sum(math.dist(p, q) for p, q in zip(path, path[1:]))
    return True, length, seconds, Adjacency.expanded


def astar_case(count, seed=57):
    boxes = obstacle_boxes(count, seed)
    found, cost, seconds, search, nodes = ours(boxes)
    nx_found, nx_length, nx_seconds, nx_nodes = networkx_route(boxes)
    agree = "agree" if found == nx_found else "DISAGREE"
    print(
        f"{count:5d} obstacles: ours {'found' if found else 'none '} cost {cost:8.2f} um in {seconds:6.2f} s "
        f"(search {search:6.2f} s, {nodes:9d} graph nodes) | networkx {'found' if nx_found else 'none '} "
        f"length {nx_length:8.2f} um in {nx_seconds:6.2f} s ({nx_nodes:8d} expanded) | {agree}, "
        f"time ratio networkx/ours {nx_seconds / seconds:5.2f}"
    )


def main():
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    if what == "grid-store-case":
        grid_store_case(int(sys.argv[2]))
        return
    if what == "astar-case":
        astar_case(int(sys.argv[2]))
        return
    if what in ("all", "grid-store"):
        print("grid store: rectangles of 0.5-5 mm at a 1 um grid, one net beside them")
        for count in (1, 10, 100):
            subprocess.run([sys.executable, __file__, "grid-store-case", str(count)], check=True, env=os.environ)
    if what in ("all", "astar"):
        print("single net on 2,000 x 2,000 cells against networkx.astar_path")
        for count in (0, 500, 5000):
            subprocess.run([sys.executable, __file__, "astar-case", str(count)], check=True, env=os.environ)


if __name__ == "__main__":
    main()
