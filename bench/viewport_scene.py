"""Times `_ViewportScene.from_component` on 10^6 shapes against KLayout reading the same layout.

The layout: a top cell placing 999 cells once each; every cell holds about 1,000 shapes (alternately
rectangles and polygons of 16 to 64 vertices) on three layers, 10^6 shapes in all. Ours builds the
whole viewport scene (every shape triangulated for display, bucket grids, slots); the triangulation
share is estimated apart by `_triangulate` of the same polygons. The peer writes the layout as GDSII
with our writer, then KLayout (`klayout.db`, PyPI) reads it, computes the per-layer bounding boxes of
the top cell (`Cell.bbox(layer)`) and runs one `RecursiveShapeIterator` pass. The results are checked
equal: the top bounds, and the flat shape count against `effective_geometry_count`. Peak resident
memory of each side is measured in a fresh process. Run with PYTHONPATH pointing at a build:
`PYTHONPATH=build/dev/python python3 bench/viewport_scene.py` (`--cells 100` for a shorter run).

With `--pick`: 10,000 random points picked on the same hierarchy and on a flat cell of 10^6
rectangles, against klayout.db (a `RecursiveShapeIterator` over the point box plus
`Polygon.inside`, the deepest hit taken) and, on the flat cell, `shapely.STRtree.query(point,
predicate="intersects")`; hit or miss, cell and layer of every pick are checked equal. Neither
layout has overlapping shapes, so every point hits at most one shape.
"""

import argparse
import math
import os
import resource
import subprocess
import sys
import tempfile
import time

import numpy as np
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from tessarindle import extension as ext

LAYERS = [(1, 0), (2, 0), (3, 0)]


def polygon_points(rng, x, y):
    n = int(rng.integers(16, 65))
    angles = np.sort(rng.uniform(0, 2 * math.pi, n))
    radii = rng.uniform(0.6, 1.0, n)
    return np.column_stack([x + radii * np.cos(angles), y + radii * np.sin(angles)])


def build(cells, shapes):
    rng = np.random.default_rng(7)
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    top = ext.Component("TOP", technology)
    polygons = []
    for c in range(cells - 1):
        cell = ext.Component(f"CELL{c}", technology)
        for i in range(shapes):
            x, y = (i % 40) * 3.0, (i // 40) * 3.0
            layer = LAYERS[i % len(LAYERS)]
            if i % 2:
                points = polygon_points(rng, x, y)
                polygons.append(points)
                cell.add(layer, ext.Polygon(points))
            else:
                cell.add(layer, ext.Rectangle((x, y), (x + 2, y + 1)))
        top.add_reference(ext.Reference(cell, ((c % 32) * 200.0, (c // 32) * 200.0)))
    return top, polygons


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_ours(cells, shapes):
    top, polygons = build(cells, shapes)
    start = time.perf_counter()
    scene = ext._ViewportScene.from_component(top)
    elapsed = time.perf_counter() - start
    start = time.perf_counter()
    for points in polygons:
        ext._triangulate(points, np.array([len(points)]))
    triangulation = time.perf_counter() - start
    meta = scene.metadata()
    print(f"ours {elapsed:.3f} {triangulation:.3f} {peak_rss_mb():.1f} {meta['effective_geometry_count']} "
          f"{' '.join(repr(v) for pair in meta['bounds'] for v in pair)}")


def run_klayout(path):
    import klayout.db as kdb

    start = time.perf_counter()
    layout = kdb.Layout()
    layout.read(path)
    top = layout.top_cell()
    boxes = [top.bbox(index) for index in layout.layer_indexes()]
    count = 0
    iterator = top.begin_shapes_rec_overlapping  # noqa: F841 (kept for reference)
    for index in layout.layer_indexes():
        shapes = kdb.RecursiveShapeIterator(layout, top, index)
        while not shapes.at_end():
            count += 1
            shapes.next()
    elapsed = time.perf_counter() - start
    box = top.bbox()
    dbu = layout.dbu
    bounds = (box.left * dbu, box.bottom * dbu, box.right * dbu, box.top * dbu)
    assert len(boxes) == len(LAYERS)
    print(f"klayout {elapsed:.3f} {peak_rss_mb():.1f} {count} {' '.join(repr(v) for v in bounds)}")


# ---- Picking ----------------------------------------------------------------------------------


def flat_cell(count):
    """One cell of `count` rectangles (2 × 1 µm at a 3 µm pitch, 1000 per row), no overlaps."""
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    top = ext.Component("FLAT", technology)
    for i in range(count):
        x, y = (i % 1000) * 3.0, (i // 1000) * 3.0
        top.add(LAYERS[i % len(LAYERS)], ext.Rectangle((x, y), (x + 2, y + 1)))
    return top


def random_points(bounds, count):
    (x0, y0), (x1, y1) = bounds
    return np.random.default_rng(13).uniform((x0, y0), (x1, y1), (count, 2))


def pick_ours(scene, points):
    start = time.perf_counter()
    results = [scene.pick(x, y) for x, y in points]
    elapsed = time.perf_counter() - start
    return elapsed, [None if r is None else (r["cell_name"], tuple(r["layer"])) for r in results]


def pick_klayout(path, points):
    """Every shape the point box touches, tested by Polygon.inside in µm; the deepest hit first
    (the layouts have no overlapping shapes, so there is at most one)."""
    import klayout.db as kdb

    layout = kdb.Layout()
    layout.read(path)
    top = layout.top_cell()
    dbu = layout.dbu
    indexes = list(layout.layer_indexes())
    infos = {index: (layout.get_info(index).layer, layout.get_info(index).datatype) for index in indexes}
    start = time.perf_counter()
    results = []
    for x, y in points:
        box = kdb.Box(math.floor(x / dbu), math.floor(y / dbu), math.ceil(x / dbu), math.ceil(y / dbu))
        shapes = kdb.RecursiveShapeIterator(layout, top, indexes, box)
        point = kdb.DPoint(x, y)
        found = []
        while not shapes.at_end():
            polygon = shapes.shape().dpolygon
            if polygon is not None and polygon.transformed(shapes.dtrans()).inside(point):
                found.append((len(shapes.path()), layout.cell(shapes.cell_index()).name, infos[shapes.layer()]))
            shapes.next()
        results.append(max(found)[1:] if found else None)
    return time.perf_counter() - start, results


def pick_shapely(count, points):
    import shapely

    i = np.arange(count)
    x, y = (i % 1000) * 3.0, (i // 1000) * 3.0
    tree = shapely.STRtree(shapely.box(x, y, x + 2, y + 1))
    start = time.perf_counter()
    results = []
    for px, py in points:
        hits = tree.query(shapely.Point(px, py), predicate="intersects")
        results.append(None if len(hits) == 0 else ("FLAT", LAYERS[int(hits.max()) % len(LAYERS)]))
    return time.perf_counter() - start, results


def run_pick(cells, shapes, flat, count):
    with tempfile.TemporaryDirectory() as directory:
        for label, component in (("hierarchy", build(cells, shapes)[0]), ("flat", flat_cell(flat))):
            path = os.path.join(directory, f"{label}.gds")
            component.write_gds(path)
            scene = ext._ViewportScene.from_component(component)
            points = random_points(scene.metadata()["bounds"], count)
            ours, our_hits = pick_ours(scene, points)
            peer, peer_hits = pick_klayout(path, points)
            assert our_hits == peer_hits, "pick results differ from klayout.db"
            hits = sum(h is not None for h in our_hits)
            print(f"pick {label}: {count} points, {hits} hits; ours {ours * 1e6 / count:.1f} us/pick, "
                  f"klayout.db {peer * 1e6 / count:.1f} us/pick, ratio ours / klayout {ours / peer:.3f}")
            if label == "flat":
                tree, tree_hits = pick_shapely(flat, points)
                assert our_hits == tree_hits, "pick results differ from shapely"
                print(f"pick flat: shapely.STRtree {tree * 1e6 / count:.1f} us/query, "
                      f"ratio ours / shapely {ours / tree:.3f}")
    print("checks: hit or miss, cell and layer of every pick agree")


def child(args):
    command = [sys.executable, __file__] + args
    out = subprocess.run(command, check=True, capture_output=True, text=True).stdout.split()
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--shapes", type=int, default=1001)
    parser.add_argument("--worker", choices=["ours", "klayout", "write"])
    parser.add_argument("--path")
    parser.add_argument("--pick", action="store_true", help="time picking instead of building")
    parser.add_argument("--flat", type=int, default=1000000, help="rectangles of the flat pick cell")
    parser.add_argument("--points", type=int, default=10000, help="pick points per layout")
    args = parser.parse_args()
    if args.pick:
        return run_pick(args.cells, args.shapes, args.flat, args.points)
    if args.worker == "ours":
        return run_ours(args.cells, args.shapes)
    if args.worker == "klayout":
        return run_klayout(args.path)
    if args.worker == "write":
        top, _ = build(args.cells, args.shapes)
        top.write_gds(args.path)
        return None
    sizes = ["--cells", str(args.cells), "--shapes", str(args.shapes)]
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "bench.gds")
        child(sizes + ["--worker", "write", "--path", path])
        ours = child(sizes + ["--worker", "ours"])
        peer = child(["--worker", "klayout", "--path", path])
    our_time, tri_time, our_rss, our_count = float(ours[1]), float(ours[2]), float(ours[3]), int(ours[4])
    our_bounds = [float(v) for v in ours[5:9]]
    peer_time, peer_rss, peer_count = float(peer[1]), float(peer[2]), int(peer[3])
    peer_bounds = [float(v) for v in peer[4:8]]
    shapes = (args.cells - 1) * args.shapes
    print(f"{shapes} shapes in {args.cells} cells")
    print(f"ours:    from_component {our_time:.2f} s, peak RSS {our_rss:.0f} MB "
          f"(triangulating the polygons alone: {tri_time:.2f} s, {100 * tri_time / our_time:.0f}% of the build)")
    print(f"klayout: read + bbox + iterator {peer_time:.2f} s, peak RSS {peer_rss:.0f} MB")
    print(f"ratio ours / klayout: {our_time / peer_time:.2f}")
    assert our_count == peer_count == shapes, (our_count, peer_count, shapes)
    assert np.allclose(our_bounds, peer_bounds, atol=1e-5), (our_bounds, peer_bounds)
    print("checks: flat shape counts and top bounds agree")
    return None


if __name__ == "__main__":
    main()
