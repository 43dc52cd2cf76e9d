"""Times `_ViewportScene.assets` against KLayout producing the same float32 vertex buffers.

Two scenes: the hierarchy of `viewport_scene.py` (a top cell placing `--cells` - 1 cells of about
1,000 rectangles and 16- to 64-vertex polygons on three layers), and a flat-ish one of `--full` cells
of 4,096 rectangles each, whose resident slots bring section 1 near its 24 MiB limit. Ours builds the
whole assets packet (section 1 with the slot streams, overlay definitions, atlas recipes and the
edges of non-resident cells); the figure is packet MB/s and the time per call (best of `--repeat`).

The layout is written as GDSII with our writer and both sides read that file: ours opens it as a
scene (`_ViewportScene.open`, caching off; not timed), KLayout (`klayout.db`, PyPI) reads it (not
timed), then for the same cells (the resident slots and the cells of section 10) iterates the shapes
of each layer and produces the equivalent buffers: triangles from `Polygon.decompose_trapezoids`
(each trapezoid fanned into triangles), outline segments from the polygon points, positions relative
to the cell centre with per-vertex layer colours, packed as float32 NumPy arrays. The results are
checked per cell: our triangle area sum equals the peer's polygon area, and our edge count its point
count except where the display mesh split a ring at a touching point (counted and reported). Run with PYTHONPATH pointing at a build:
`PYTHONPATH=build/dev/python python3 bench/viewport_assets.py` (`--cells 100` for a shorter run).
"""

import argparse
import os
import struct
import sys
import tempfile
import time
import warnings

import numpy as np
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from tessarindle import extension as ext

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import viewport_scene  # noqa: E402  (the scene benchmark's hierarchy)


def grid_polygon_points(rng, x, y):
    """The scene benchmark's polygons on the file's 1 nm grid, without repeated or collinear points
    (KLayout drops those on reading, which would make the point counts differ)."""
    points = np.round(viewport_scene_polygon_points(rng, x, y) * 1000).astype(np.int64)
    while len(points) > 3:
        previous, following = np.roll(points, 1, axis=0), np.roll(points, -1, axis=0)
        cross = (points[:, 0] - previous[:, 0]) * (following[:, 1] - points[:, 1]) - (
            points[:, 1] - previous[:, 1]) * (following[:, 0] - points[:, 0])
        flat = np.flatnonzero(cross == 0)
        if not len(flat):
            break
        points = np.delete(points, flat[0], axis=0)  # one at a time: removing one changes its neighbours
    return points / 1000.0


viewport_scene_polygon_points = viewport_scene.polygon_points
viewport_scene.polygon_points = grid_polygon_points


def full_scene(cells):
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    top = ext.Component("TOP", technology)
    for c in range(cells):
        cell = ext.Component(f"FULL{c}", technology)
        for i in range(4096):
            x, y = (i % 64) * 3.0, (i // 64) * 3.0
            cell.add(viewport_scene.LAYERS[i % 3], ext.Rectangle((x, y), (x + 2, y + 1)))
        top.add_reference(ext.Reference(cell, ((c % 8) * 300.0, (c // 8) * 300.0)))
    return top


def sections(packet):
    count = struct.unpack_from("<I", packet, 12)[0]
    table = [struct.unpack_from("<IIQQ", packet, 32 + 24 * i) for i in range(count)]
    return {entry[0]: memoryview(packet)[entry[2] : entry[2] + entry[3]] for entry in table}


def our_cells(packet, scene):
    """Per cell name: (triangle area sum, edge count) from sections 1 and 10."""
    body = sections(packet)
    s1 = body[1]
    n, t, e = struct.unpack_from("<III", s1, 0)
    tri = np.frombuffer(s1, "<u4", 2 * n, 12).reshape(n, 2)
    edge = np.frombuffer(s1, "<u4", 2 * n, 12 + 8 * n).reshape(n, 2)
    positions = np.frombuffer(s1, "<f4", 2 * t, 12 + 16 * n + 48 * n).reshape(-1, 3, 2).astype(np.float64)
    a, b, c = positions[:, 0], positions[:, 1], positions[:, 2]
    areas = np.abs((b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (c[:, 0] - a[:, 0]) * (b[:, 1] - a[:, 1])) / 2
    slot_cells = [cell for cell in scene.cells() if cell["geometry_slot"] >= 0]
    result = {}
    for (first, count), (_, edges), cell in zip(tri, edge, slot_cells):
        result[cell["name"]] = (float(areas[first // 3 : (first + count) // 3].sum()), int(edges // 2))
    s10 = body[10]
    cell_count = struct.unpack_from("<I", s10, 0)[0]
    names = [cell["name"] for cell in scene.cells()]
    for i in range(cell_count):
        cell_id, _, _, _, _, segments = struct.unpack_from("<6I", s10, 32 + 40 * i)
        result[names[cell_id]] = (None, segments)
    return result, len(slot_cells), cell_count


def peer_buffers(layout, cell, colors, with_triangles):
    """KLayout's float32 triangle and segment buffers of one cell, with its area and point count."""
    import klayout.db as kdb

    dbu = layout.dbu
    box = cell.bbox()
    cx, cy = (box.left + box.right) * dbu / 2, (box.bottom + box.top) * dbu / 2
    triangles, triangle_colors, segments, segment_colors = [], [], [], []
    area = 0.0
    points = 0
    for info in layout.layer_infos():
        index = layout.layer(info)
        color = colors[(info.layer, info.datatype)]
        for shape in cell.shapes(index).each():
            polygon = shape.polygon
            if polygon is None:
                continue
            hull = [(p.x * dbu - cx, p.y * dbu - cy) for p in polygon.each_point_hull()]
            points += len(hull)
            for k in range(len(hull)):
                segments.append(hull[k] + hull[(k + 1) % len(hull)])
            segment_colors.extend([color] * (2 * len(hull)))
            if not with_triangles:
                continue
            area += polygon.area() * dbu * dbu
            for trapezoid in polygon.decompose_trapezoids(kdb.Polygon.TD_simple):
                corners = [(p.x * dbu - cx, p.y * dbu - cy) for p in trapezoid.each_point()]
                for k in range(1, len(corners) - 1):
                    triangles.append(corners[0] + corners[k] + corners[k + 1])
                    triangle_colors.extend([color] * 3)
    buffers = (np.array(triangles, dtype=np.float32), np.array(triangle_colors, dtype=np.float32),
               np.array(segments, dtype=np.float32), np.array(segment_colors, dtype=np.float32))
    return buffers, area, points


def run_peer(path, ours, colors):
    import klayout.db as kdb

    layout = kdb.Layout()
    layout.read(path)
    cells = {name: layout.cell(name) for name in ours}
    start = time.perf_counter()
    results = {}
    total = 0
    for name, (area, _) in ours.items():
        buffers, peer_area, points = peer_buffers(layout, cells[name], colors, area is not None)
        total += sum(b.nbytes for b in buffers)
        results[name] = (peer_area, points)
    return time.perf_counter() - start, total, results


def bench(label, top, repeat):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "layout.gds")
        top.write_gds(path)
        # Both sides read the same file, so both see the points on the file's 1 nm grid.
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # the default technology note
            scene = ext._ViewportScene.open(path, cache_dir="")
        built = time.perf_counter() - start
        times = []
        for _ in range(repeat):
            start = time.perf_counter()
            packet = scene.assets()
            times.append(time.perf_counter() - start)
        best = min(times)
        ours, slots, edge_cells = our_cells(packet, scene)
        colors = {tuple(layer["layer"]): tuple(np.float32(v) / np.float32(255) for v in layer["color"][:3])
                  for layer in scene.layers()}
        peer_time, peer_bytes, peer = run_peer(path, ours, colors)
    # Our outline edges are those of the display mesh: a ring that the triangulation splits at a
    # touching point has an edge or two more than it has points, so such cells are counted apart.
    differing, extra, total = 0, 0, 0
    for name, (area, edges) in ours.items():
        peer_area, points = peer[name]
        total += points
        if edges != points:
            differing += 1
            extra += abs(edges - points)
        if area is not None:
            assert abs(area - peer_area) <= 1e-5 * peer_area, (name, area, peer_area)
    assert extra <= 1e-3 * total, (extra, total)
    size = len(packet) / 1e6
    print(f"{label}: scene opened in {built:.2f} s; {slots} resident slots, {edge_cells} edge cells")
    print(f"  ours    assets() {best * 1e3:8.1f} ms  packet {size:6.1f} MB  {size / best:8.1f} MB/s")
    print(f"  klayout buffers  {peer_time * 1e3:8.1f} ms  arrays {peer_bytes / 1e6:6.1f} MB  "
          f"{peer_bytes / 1e6 / peer_time:8.1f} MB/s  (x{peer_time / best:.1f} ours)")
    print(f"  checked per cell: triangle area = polygon area (all {slots}); edges = points in "
          f"{len(ours) - differing} of {len(ours)} cells ({extra} edges from split rings elsewhere)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--shapes", type=int, default=1001)
    parser.add_argument("--full", type=int, default=24)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    top, _ = viewport_scene.build(args.cells, args.shapes)
    bench(f"hierarchy of {args.cells} cells x {args.shapes} shapes", top, args.repeat)
    bench(f"{args.full} cells of 4096 rectangles", full_scene(args.full), args.repeat)


if __name__ == "__main__":
    main()
