"""Single-net grid routing against networkx.astar_path on a 2,000 x 2,000 cell field.

The field, its frame and the 0, 500 and 5,000 random rectangles come from the same seeded
SplitMix64 stream as the native driver `bench/native/grid_router_bench.cpp`, which routes them
with the optical router (a turn within one cell, a 45-degree turn, bend costs 0). networkx searches
the equal 8-connected grid graph (edge weights 1 and sqrt(2); a diagonal edge only where both
cells beside it are free, as the router's diagonal step needs) with the octile heuristic, from the
same start cell to the same goal cell. networkx's graph holds the adjacency of the cells its search
reaches: a first, untimed search builds it (and counts the expanded nodes), the timed search runs
on the built graph. The native driver's lines (time, graph_nodes, route cost) are printed beside
networkx's when its path is given.

Needs `networkx` (pip install networkx, for the benchmark only) and, for the side by side table,
the native driver (configure with -DTESSARINDLE_NATIVE_BENCH=ON, build the target
`grid_router_bench`). Run:
`python3 bench/bench_grid_router.py --native build/dev/bench/native/grid_router_bench`
(`--obstacles 0 500` for a shorter run).
"""

import argparse
import math
import subprocess
import time

import networkx as nx

FIELD = 2000
SOURCE = (10, 1000)
TARGET = (1989, 1000)
KEEP_FREE = 3
MAX_SIDE = 30
MASK = (1 << 64) - 1
SQRT2 = math.sqrt(2.0)


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)


def obstacle_boxes(count, seed):
    rng = SplitMix64(seed)
    boxes = []

    def near(box, x, y):
        return box[0] <= x + KEEP_FREE and x - KEEP_FREE <= box[2] and box[1] <= y + KEEP_FREE and y - KEEP_FREE <= box[3]

    while len(boxes) < count:
        x0, y0 = rng.next() % FIELD, rng.next() % FIELD
        w, h = 1 + rng.next() % MAX_SIDE, 1 + rng.next() % MAX_SIDE
        box = (x0, y0, min(x0 + w - 1, FIELD - 1), min(y0 + h - 1, FIELD - 1))
        if near(box, *SOURCE) or near(box, *TARGET):
            continue
        boxes.append(box)
    return boxes


class GridAdjacency(dict):
    """Node y * FIELD + x -> {neighbour: edge data}, built on first access (one per expansion)."""

    STEPS = [(1, 0), (1, 1), (0, 1), (-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)]
    STRAIGHT = {"weight": 1.0}
    DIAGONAL = {"weight": SQRT2}

    def __init__(self, free):
        super().__init__()
        self.free = free
        self.built = 0

    def free_at(self, x, y):
        return 0 <= x < FIELD and 0 <= y < FIELD and self.free[y * FIELD + x]

    def __missing__(self, node):
        y, x = divmod(node, FIELD)
        neighbours = {}
        for dx, dy in self.STEPS:
            if not self.free_at(x + dx, y + dy):
                continue
            if dx and dy:
                if self.free_at(x + dx, y) and self.free_at(x, y + dy):
                    neighbours[(y + dy) * FIELD + x + dx] = self.DIAGONAL
            else:
                neighbours[(y + dy) * FIELD + x + dx] = self.STRAIGHT
        self[node] = neighbours
        self.built += 1
        return neighbours


def octile(a, b):
    ay, ax = divmod(a, FIELD)
    by, bx = divmod(b, FIELD)
    dx, dy = abs(ax - bx), abs(ay - by)
    return max(dx, dy) + (SQRT2 - 1.0) * min(dx, dy)


def networkx_case(count, seed):
    free = bytearray(b"\x01") * (FIELD * FIELD)
    for x0, y0, x1, y1 in obstacle_boxes(count, seed):
        for y in range(y0, y1 + 1):
            free[y * FIELD + x0 : y * FIELD + x1 + 1] = bytes(x1 - x0 + 1)
    graph = nx.Graph()
    source = SOURCE[1] * FIELD + SOURCE[0]
    target = TARGET[1] * FIELD + TARGET[0]
    graph.add_nodes_from([source, target])
    adjacency = GridAdjacency(free)
    graph._adj = adjacency  # the grid graph, its adjacency made as the search reaches it
    try:
        path = nx.astar_path(graph, source, target, heuristic=octile, weight="weight")
    except nx.NetworkXNoPath:
        path = None
    expanded = adjacency.built
    start = time.perf_counter()
    try:
        timed = nx.astar_path(graph, source, target, heuristic=octile, weight="weight")
    except nx.NetworkXNoPath:
        timed = None
    seconds = time.perf_counter() - start
    assert (timed is None) == (path is None)
    length = None
    if timed is not None:
        length = sum(math.hypot(b % FIELD - a % FIELD, b // FIELD - a // FIELD) for a, b in zip(timed, timed[1:]))
    return seconds, expanded, length


def native_rows(native, counts, seed):
    out = subprocess.run([native, "--obstacles", ",".join(map(str, counts)), "--seed", str(seed)],
                         check=True, capture_output=True, text=True).stdout
    rows = {}
    for line in out.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 13 and fields[0].isdigit():
            rows[int(fields[0])] = {"found": fields[1] == "yes", "time": float(fields[2]),
                                    "graph_nodes": int(fields[3]), "length": float(fields[8])}
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--obstacles", type=int, nargs="+", default=[0, 500, 5000])
    parser.add_argument("--seed", type=int, default=57)
    parser.add_argument("--native", help="path of the grid_router_bench driver")
    args = parser.parse_args()
    rows = native_rows(args.native, args.obstacles, args.seed) if args.native else {}
    print(f"{'obstacles':>9} {'ours_s':>8} {'graph_nodes':>11} {'ours_len':>10} {'nx_s':>8} {'nx_expanded':>11} "
          f"{'nx_len':>10} {'speed-up':>8}")
    for count in args.obstacles:
        seconds, expanded, length = networkx_case(count, args.seed)
        ours = rows.get(count)
        if ours is not None and ours["found"] != (length is not None):
            raise SystemExit(f"{count} obstacles: the router and networkx disagree on whether a path exists")
        nx_len = f"{length:10.4f}" if length is not None else f"{'none':>10}"
        if ours is None:
            print(f"{count:9d} {'-':>8} {'-':>11} {'-':>10} {seconds:8.3f} {expanded:11d} {nx_len}")
            continue
        ours_len = f"{ours['length']:10.4f}" if ours["found"] else f"{'none':>10}"
        ratio = seconds / ours["time"] if ours["time"] > 0 else float("inf")
        print(f"{count:9d} {ours['time']:8.3f} {ours['graph_nodes']:11d} {ours_len} {seconds:8.3f} {expanded:11d} "
              f"{nx_len} {ratio:7.1f}x")


if __name__ == "__main__":
    main()
