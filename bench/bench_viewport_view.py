"""Opening a layout and showing it whole, against KLayout's own viewer: ours opens the file without a
cache (`_ViewportScene.open(..., cache_dir="")`) and answers the full-view query of a 1024x768
viewport; KLayout (`klayout.lay.LayoutView`, PyPI) loads the file, shows every hierarchy level,
fits the view and draws one 1024x768 image (`get_pixels`).

Cases (`--cases`): `polygons` (one flat cell of `--count` polygons of 16 to 64 vertices, GDSII),
`rectangles` (one flat cell of `--count` rectangles, GDSII), `deep` (a hierarchy of five levels,
each placing the one below by a 4 by 4 array, 655,360 shapes in all, GDSII), `oasis` (the
rectangles as OASIS records repeated along their rows), `cells` (one flat cell of `--count` polygons
on a grid, each row repeating one of eight shapes of 16 to 64 vertices, as a standard-cell row repeats
its cells; GDSII), `oasis-cells` (the same as OASIS polygon records repeated along their rows) and
`ellipses` (one flat cell of `--count` rotated ellipses of 8 to 64 vertices, GDSII), `ellipses4` (the same
ellipses, each on one of four layers drawn at random), `rings` (laid out as `cells`, the rows taking turns between four shapes with one or two holes, as GDSII
boundaries cut to their holes, and four circles drawn with 48 to 96 points; `from_component` places
polygons with holes and `Circle` objects of the same sizes).
`--full` adds the 10^6 rows of the flat cases; `--component` adds rows for `from_component` of the flat cases' shapes (the Component is built
untimed; its memory is the growth over the built Component) against the same KLayout row. Every figure is the minimum over `--rounds` rounds, each side in a fresh process pinned to
one core, the sides interleaved. Printed: seconds and peak resident memory of each side and the
ratio ours / KLayout; for ours also the open and the first query apart, the fastest of five later
queries of the same full view, the first query over it, the packet's size, what the process holds
right after the open and the page faults of the first query (the least of the rounds). `--builds` runs ours once per build given (its
PYTHONPATH), the builds and KLayout taking turns in every round, to compare an old build with a new
one in one run.

`--script` adds the zoom/pan script on two hierarchies of 1,048,576 shapes, a deep one (five levels
of 4 by 4 arrays over a cell of 16 rectangles) and a wide one (256 blocks of 256 distinct leaf cells of
16 rectangles each): from the full view it zooms in by halves towards a fixed point
down to a view 2^-10 of the width, panning by half a view eight times at every level, then zooms out
again (173 views); ours answers each view with `query` at 1024x768 (scene in memory, and scene over
its sidecar), KLayout zooms its view to the same box and draws it (`get_pixels`). Each side runs the
script `--rounds` times in fresh processes, interleaved; a view's time is its minimum over the rounds.
Printed: median, 99th percentile and maximum per view, the largest packet, and the range of the
rounds' own 99th percentiles. `--warm` adds the warm sidecar hit:
ours opens each flat file again with the sidecar a first open published (minimum of five), against
KLayout's load of the same file (`klayout.db.Layout.read`).

Checks: the flat shape counts agree. `--save DIR` writes, per case and per `from_component` row,
what the scene shows (every record's ranges and bounds, mesh vertices, outline edges as segments,
the triangles' area per record, a digest of its triangles as corner points) and the full-view
packet; `--compare DIR` checks a later build against them: everything equal except the triangles,
whose area per record must equal the area its outline edges bound (no overlap, no gap), and the
packets, which carry the triangles; it prints how many records' triangles differ and whether the
packets are equal. Use it to compare two builds: `PYTHONPATH=<old build> ... --save /tmp/v` then
`PYTHONPATH=<new build> ... --compare /tmp/v`.
"""

import argparse
import hashlib
import math
import os
import pickle
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_viewport_open as files  # noqa: E402  (the file writers)
from ratios import bench_core, record as record_ratio  # noqa: E402


def write_deep(path, levels=5, side=4, leaf_shapes=10):
    leaf = files.boundaries(files.rectangle_outlines(leaf_shapes))
    structures = [files.gds_structure("L0", leaf)]
    pitch = 10 * files.PITCH
    for level in range(1, levels):
        step = pitch * side ** (level - 1)
        name = f"L{level - 1}".encode()
        aref = (files.gds_record(0x0B, 0) + files.gds_record(0x12, 6, name)
                + files.gds_record(0x13, 2, np.array([side, side], ">i2").tobytes())
                + files.gds_record(0x10, 3, np.array([0, 0, side * step, 0, 0, side * step], ">i4").tobytes())
                + files.gds_record(0x11, 0))
        structures.append(files.gds_structure(f"L{level}", aref))
    with open(path, "wb") as out:
        out.write(files.gds_header() + b"".join(structures) + files.gds_record(0x04, 0))


def write_leaves(path, blocks=256, per_block=256, shapes=16):
    """A top cell placing `blocks` blocks, each placing `per_block` distinct leaf cells of `shapes`
    rectangles: blocks x per_block x shapes shapes in as many leaves as there are placements."""
    leaf = files.boundaries(files.rectangle_outlines(shapes))
    leaf_pitch = 5 * files.PITCH
    side = int(math.isqrt(per_block - 1)) + 1
    block_pitch = side * leaf_pitch + 2 * files.PITCH
    block_side = int(math.isqrt(blocks - 1)) + 1

    def sref(name, x, y):
        return (files.gds_record(0x0A, 0) + files.gds_record(0x12, 6, name.encode() + b"\0" * (len(name) % 2))
                + files.gds_record(0x10, 3, np.array([x, y], ">i4").tobytes()) + files.gds_record(0x11, 0))

    structures = []
    for b in range(blocks):
        places = []
        for k in range(per_block):
            name = f"L{b}_{k}"
            structures.append(files.gds_structure(name, leaf))
            places.append(sref(name, (k % side) * leaf_pitch, (k // side) * leaf_pitch))
        structures.append(files.gds_structure(f"B{b}", b"".join(places)))
    top = b"".join(sref(f"B{b}", (b % block_side) * block_pitch, (b // block_side) * block_pitch) for b in range(blocks))
    structures.append(files.gds_structure("TOP", top))
    with open(path, "wb") as out:
        out.write(files.gds_header() + b"".join(structures) + files.gds_record(0x04, 0))


def cell_shapes(kinds=8):
    """`kinds` distinct star-shaped outlines of 16 to 64 vertices around the origin, as standard cells
    repeat a few shapes."""
    rng = np.random.default_rng(11)
    shapes = []
    for k in rng.integers(16, 65, kinds):
        angles = (np.arange(k) + rng.uniform(0.1, 0.9, k)) * (2 * math.pi / k)
        radii = rng.uniform(400, 900, k)
        shapes.append(np.stack([np.cos(angles) * radii, np.sin(angles) * radii], axis=1).round().astype(np.int64))
    return shapes


def cell_rows(count):
    """(row, shapes in the row) of a square grid of `count` shapes."""
    side = int(math.ceil(math.sqrt(count)))
    rows, left = [], count
    for r in range(side):
        n = min(side, left)
        left -= n
        if n:
            rows.append((r, n))
    return rows


CELL_PITCH = 10 * files.PITCH


def cell_outlines(count):
    """The outlines of the `cells` case, one group per row (shape r mod 8 along row r)."""
    shapes = cell_shapes()
    return [shapes[r % len(shapes)][None, :, :] + 1000
            + np.stack([np.arange(n) * CELL_PITCH, np.full(n, r * CELL_PITCH)], 1)[:, None] for r, n in cell_rows(count)]


def ring_shapes(kinds=4):
    """`kinds` outlines of 16 to 40 vertices around the origin, each with one or two hexagonal holes
    above and below its centre: (outline, holes) in database units."""
    rng = np.random.default_rng(13)
    shapes = []
    for index, k in enumerate(rng.integers(16, 41, kinds)):
        angles = (np.arange(k) + rng.uniform(0.1, 0.9, k)) * (2 * math.pi / k)
        radii = rng.uniform(820, 900, k)
        outline = np.stack([np.cos(angles) * radii, np.sin(angles) * radii], axis=1).round().astype(np.int64)
        hexagon = np.stack([np.cos(np.arange(6) * math.pi / 3), np.sin(np.arange(6) * math.pi / 3)], 1) * 150
        centres = [(0, 250)] if index % 2 == 0 else [(0, 250), (0, -250)]
        shapes.append((outline, [(hexagon + centre).round().astype(np.int64) for centre in centres]))
    return shapes


def keyholed(outline, holes):
    """One ring that runs round the outline, then along a cut into each hole and round it backwards."""
    points = list(outline)
    for hole in holes:
        points += [outline[0], hole[0]] + list(hole[:0:-1]) + [hole[0]]
    return np.array(points)


CIRCLE_SIZES = [(300, 48), (450, 64), (600, 80), (800, 96)]  # radius in database units, points


def circle_points(radius, points):
    angles = np.arange(points) * (2 * math.pi / points)
    return np.stack([np.cos(angles), np.sin(angles)], 1) * radius


def ring_row_origins(count):
    """(row kind, origins of the row) of the `rings` case, row r taking kind r mod 8: even kinds the
    shapes with holes, odd kinds the circles."""
    return [(r % 8, np.stack([np.arange(n) * CELL_PITCH, np.full(n, r * CELL_PITCH)], 1) + 1000)
            for r, n in cell_rows(count)]


def write_rings(count, path):
    shapes = ring_shapes()
    body = []
    for kind, origins in ring_row_origins(count):
        if kind % 2 == 0:
            outline = keyholed(*shapes[kind // 2])
        else:
            outline = circle_points(*CIRCLE_SIZES[kind // 2]).round().astype(np.int64)
        body.append(files.boundaries(outline[None, :, :] + origins[:, None, :]))
    with open(path, "wb") as out:
        out.write(files.gds_header() + files.gds_structure("TOP", b"".join(body)) + files.gds_record(0x04, 0))


def write_cells(count, path, oasis):
    """One flat cell of `count` polygons on a grid, row r repeating shape r mod 8: as GDSII boundaries,
    or as OASIS polygon records repeated along their row."""
    if not oasis:
        body = b"".join(files.boundaries(group) for group in cell_outlines(count))
        with open(path, "wb") as out:
            out.write(files.gds_header() + files.gds_structure("TOP", body) + files.gds_record(0x04, 0))
        return
    sys.path.insert(0, os.path.join(HERE, "..", "tests"))
    from oasis_format import file_with, point_list, sint, string, uint

    shapes = cell_shapes()
    records = []
    for r, n in cell_rows(count):
        points = [tuple(int(v) for v in p) for p in shapes[r % len(shapes)]]
        repetition = uint(2) + uint(n - 2) + uint(CELL_PITCH) if n > 1 else b""
        info = 0x3B | (0x04 if repetition else 0)
        relative = [(x - points[0][0], y - points[0][1]) for x, y in points]
        records.append(uint(21) + bytes([info]) + uint(1) + uint(0) + point_list(relative)
                       + sint(points[0][0] + 1000) + sint(points[0][1] + 1000 + r * CELL_PITCH) + repetition)
    with open(path, "wb") as out:
        out.write(file_with(uint(14) + string("TOP") + b"".join(records), unit=1000))


def ellipse_outlines(count):
    """Rotated ellipses of 8 to 64 vertices (semi-axes of 300 to 900 and 100 to that, any turn), on
    the grid of the polygons, grouped by vertex count."""
    rng = np.random.default_rng(17)
    origins, _ = files.grid_origins(count)
    counts = rng.integers(8, 65, count)
    groups = []
    for k in range(8, 65):
        chosen = origins[counts == k]
        if not len(chosen):
            continue
        n = len(chosen)
        a = rng.uniform(300, 900, (n, 1))
        b = rng.uniform(100, a)
        turn = rng.uniform(0, 2 * math.pi, (n, 1))
        t = np.arange(k) * (2 * math.pi / k)
        x, y = a * np.cos(t), b * np.sin(t)
        xy = np.stack([x * np.cos(turn) - y * np.sin(turn), x * np.sin(turn) + y * np.cos(turn)], axis=2)
        groups.append(xy.round().astype(np.int64) + 10 * chosen[:, None, :] + 1000)
    return groups


def ellipse_layers(groups, layers):
    """A layer from 1 to `layers` for each ellipse of each group, drawn at random (one layer for one)."""
    rng = np.random.default_rng(19)
    return [rng.integers(1, layers + 1, len(group)) if layers > 1 else np.ones(len(group), int) for group in groups]


def write(case, count, path):
    if case in ("ellipses", "ellipses4"):
        groups = ellipse_outlines(count)
        layers = ellipse_layers(groups, 4 if case == "ellipses4" else 1)
        body = b"".join(files.boundaries(group, layer) for group, layer in zip(groups, layers))
        with open(path, "wb") as out:
            out.write(files.gds_header() + files.gds_structure("TOP", body) + files.gds_record(0x04, 0))
        return
    if case in ("cells", "oasis-cells"):
        return write_cells(count, path, case == "oasis-cells")
    if case == "rings":
        return write_rings(count, path)
    if case == "deep":
        return write_deep(path)
    if case == "script":
        return write_deep(path, leaf_shapes=16)
    if case == "leaves":
        return write_leaves(path)
    return files.write_case("oasis" if case == "oasis" else case, count, path)


def memory_mb(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field)) / 1024


def peak_mb():
    # The high-water mark of this process's own memory (ru_maxrss keeps the parent's across exec).
    return memory_mb("VmHWM")


def minor_faults():
    import resource

    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def dump_shown(dump, scene, packet):
    """Writes what the scene shows and its full-view packet, for `--save` and `--compare`."""
    with open(dump, "wb") as out:
        pickle.dump({"scene": shown(scene), "packet": bytes(packet)}, out)


def ours(path, dump):
    from tessarindle import extension as ext
    import sorvex

    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    start = time.perf_counter()
    scene = ext._ViewportScene.open(path, technology=technology, cache_dir="")
    opened = time.perf_counter()
    # (What the process holds and the bounds are read outside both timed spans.)
    held, faults = memory_mb("VmRSS"), minor_faults()
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    asked = time.perf_counter()
    packet = scene.query(x0, y0, x1, y1, viewport_width=1024.0, viewport_height=768.0)
    end = time.perf_counter()
    # The scene's assets, which a front end loads once to draw what the query places from them, are
    # part of the first view.
    scene.assets()
    end_assets = time.perf_counter()
    faults = minor_faults() - faults
    peak = peak_mb()
    later = float("inf")
    for _ in range(5):
        again = time.perf_counter()
        scene.query(x0, y0, x1, y1, viewport_width=1024.0, viewport_height=768.0)
        later = min(later, time.perf_counter() - again)
    print(f"{opened - start + end_assets - asked:.4f} {peak:.1f} {scene.metadata()['effective_geometry_count']} "
          f"{opened - start:.4f} {end - asked:.4f} {later:.4f} {len(packet)} {held:.1f} {faults}")
    if dump:
        dump_shown(dump, scene, packet)


def component(case, count, dump):
    """`_ViewportScene.from_component` of the flat case's shapes put into a Component (building the
    Component is not timed), with the full-view query."""
    from tessarindle import extension as ext
    import sorvex

    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    top = ext.Component("TOP", technology)
    if case == "rings":
        shapes = ring_shapes()
        for kind, origins in ring_row_origins(count):
            for origin in origins / 1000.0:
                if kind % 2 == 0:
                    outline, holes = shapes[kind // 2]
                    top.add((1, 0), ext.Polygon(outline / 1000.0 + origin, [hole / 1000.0 + origin for hole in holes]))
                else:
                    top.add((1, 0), ext.Circle(CIRCLE_SIZES[kind // 2][0] / 1000.0, tuple(origin)))
    outlines = (files.polygon_outlines(count) if case == "polygons" else cell_outlines(count) if case == "cells"
                else ellipse_outlines(count) if case in ("ellipses", "ellipses4") else [] if case == "rings"
                else [files.rectangle_outlines(count)])
    layers = ellipse_layers(outlines, 4 if case == "ellipses4" else 1)
    for group, layer in zip(outlines, layers):
        for outline, on in zip(group / 1000.0, layer):
            top.add((int(on), 0), ext.Polygon(outline))
    before = peak_mb()
    start = time.perf_counter()
    scene = ext._ViewportScene.from_component(top)
    built = time.perf_counter()
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    packet = scene.query(x0, y0, x1, y1, viewport_width=1024.0, viewport_height=768.0)
    end = time.perf_counter()
    print(f"{end - start:.4f} {peak_mb():.1f} {scene.metadata()['effective_geometry_count']} {built - start:.4f} "
          f"{end - built:.4f} {before:.1f}")
    if dump:
        dump_shown(dump, scene, packet)


def script_views(bounds, levels=10, pans=8):
    """The zoom/pan script: (x0, y0, x1, y1) boxes of aspect 4:3 in the layout's units."""
    (x0, y0), (x1, y1) = bounds
    width = max(x1 - x0, (y1 - y0) * 4 / 3)
    cx, cy = x0 + 0.37 * (x1 - x0), y0 + 0.61 * (y1 - y0)
    steps = [(1, 0), (1, 0), (0, 1), (0, 1), (-1, 0), (-1, 0), (0, -1), (0, -1)][:pans]
    views = []
    for level in list(range(levels + 1)) + list(range(levels - 1, -1, -1)):
        w = width / 2**level
        h = w * 3 / 4
        x, y = cx, cy
        views.append((x - w / 2, y - h / 2, x + w / 2, y + h / 2))
        if level == 0:
            continue
        for dx, dy in steps:
            x, y = x + dx * w / 2, y + dy * h / 2
            views.append((x - w / 2, y - h / 2, x + w / 2, y + h / 2))
    return views


def script_ours(path, cache):
    """Each view of the script answered by `query`; the scene in memory or over its sidecar. Both
    take the default technology (sidecars belong to it; an explicit one switches caching off), so
    that both draw the layers in the same colours and answer with the same packets."""
    from tessarindle import extension as ext

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if cache:
            ext._ViewportScene.open(path, cache_dir=cache)  # publishes the sidecar
        scene = ext._ViewportScene.open(path, cache_dir=cache)
    assert scene.metadata()["cache_hit"] == bool(cache)
    times, sizes, digest = [], [], hashlib.sha256()
    for x0, y0, x1, y1 in script_views(scene.metadata()["bounds"]):
        start = time.perf_counter()
        packet = scene.query(x0, y0, x1, y1, viewport_width=1024.0, viewport_height=768.0)
        times.append(time.perf_counter() - start)
        sizes.append(len(packet))
        digest.update(hashlib.sha256(packet).digest())
    print(" ".join(f"{t:.6f}" for t in times), max(sizes), digest.hexdigest())


def script_klayout(path):
    import klayout.db as db
    import klayout.lay as lay

    view = lay.LayoutView()
    view.load_layout(path, True)
    view.max_hier()
    view.zoom_fit()
    view.get_pixels(1024, 768)
    layout = view.cellview(0).layout()
    top = layout.top_cell()
    box = top.dbbox()
    times = []
    for x0, y0, x1, y1 in script_views(((box.left, box.bottom), (box.right, box.top))):
        start = time.perf_counter()
        view.zoom_box(db.DBox(x0, y0, x1, y1))
        view.get_pixels(1024, 768)
        times.append(time.perf_counter() - start)
    print(" ".join(f"{t:.6f}" for t in times), 0)


def warm_ours(path, cache):
    """The open that finds the sidecar a first open published (minimum of five)."""
    from tessarindle import extension as ext

    # Sidecars belong to the default technology (an explicit one switches caching off).
    warnings.simplefilter("ignore")
    ext._ViewportScene.open(path, cache_dir=cache)
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        scene = ext._ViewportScene.open(path, cache_dir=cache)
        best = min(best, time.perf_counter() - start)
        assert scene.metadata()["cache_hit"]
    print(f"{best:.6f} {scene.metadata()['effective_geometry_count']}")


def warm_klayout(path):
    import klayout.db as db

    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        layout = db.Layout()
        layout.read(path)
        best = min(best, time.perf_counter() - start)
    print(f"{best:.6f} {files.klayout_flat_count(layout)}")


def cross(a, b):
    return a[..., 0] * b[..., 1] - a[..., 1] * b[..., 0]


def shown(scene):
    """Everything a scene shows, with the triangles reduced to their area and a digest of the triangles
    as corner points (each from its least corner, in sorted order) per record."""
    geometry = scene.geometry()
    vertices, triangles, edges = geometry["mesh_vertices"], geometry["triangles"], geometry["edges"]
    coordinates = geometry["coordinates"]
    # Every triangle's corners from its least corner (x, then y) on, the turn kept.
    corners = vertices[triangles]
    first = np.lexsort((corners[:, :, 1], corners[:, :, 0]), axis=-1)[:, :1]
    turned = np.take_along_axis(corners, ((first + np.arange(3)) % 3)[:, :, None], axis=1).reshape(-1, 6)
    records = []
    for record in geometry["records"]:
        t0, tn = record["triangle_range"]
        e0, en = record["edge_range"]
        c0, cn = record["coordinate_range"]
        own = corners[t0 : t0 + tn]
        area = np.abs(cross(own[:, 1] - own[:, 0], own[:, 2] - own[:, 0])).sum() / 2
        ring = coordinates[c0 : c0 + cn]
        ring_area = abs(cross(ring, np.roll(ring, -1, axis=0)).sum()) / 2
        # The area the outline edges bound (rings of holes run the other way round).
        ends = vertices[edges[e0 : e0 + en]]
        outline_area = abs(cross(ends[:, 0], ends[:, 1]).sum()) / 2 if en else 0.0
        segments = np.sort(ends.reshape(-1, 4), axis=1) if en else np.zeros((0, 4))
        listed = turned[t0 : t0 + tn]
        digest = hashlib.sha1(np.ascontiguousarray(listed[np.lexsort(listed.T[::-1])]).tobytes()).hexdigest()
        fixed = {k: v for k, v in record.items() if k != "triangle_range"}
        records.append((fixed, vertices[record["mesh_vertex_range"][0] : sum(record["mesh_vertex_range"])],
                        segments[np.lexsort(segments.T[::-1])], area, (ring_area, outline_area), digest))
    return records


def klayout_show(path):
    """KLayout's viewer loading the file, showing every level, fitting it and drawing one 1024x768
    image: (seconds, the view, the image)."""
    import klayout.lay as lay

    start = time.perf_counter()
    view = lay.LayoutView()
    view.load_layout(path, True)
    view.max_hier()
    view.zoom_fit()
    pixels = view.get_pixels(1024, 768)
    return time.perf_counter() - start, view, pixels


def klayout(path):
    seconds, view, pixels = klayout_show(path)
    layout = view.cellview(0).layout()
    print(f"{seconds:.4f} {peak_mb():.1f} {files.klayout_flat_count(layout)} {pixels.width()}")


def child(args, build=None):
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    if build:
        env["PYTHONPATH"] = build
    command = ["taskset", "-c", bench_core(), sys.executable, __file__] + args
    return subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout.split()


def compare(old, new, case):
    """Equal except for the triangles, which cover the area the outline edges bound; returns whether
    the packets are equal and how many records' triangles (as corner points) differ."""
    assert len(old["scene"]) == len(new["scene"]), case
    differ = 0
    for (fo, vo, so, _, ro, do), (fn, vn, sn, an, rn, dn) in zip(old["scene"], new["scene"]):
        assert fo == fn, (case, fo, fn)
        assert np.array_equal(vo, vn) and np.array_equal(so, sn), (case, fo)
        # The ring area is a sum of products of large coordinates: at 10^6 shapes its cancellation
        # error passes 1e-9 of the area, so the bound is 1e-7.
        assert ro == rn and abs(an - rn[1]) <= 1e-7 * max(rn[1], 1.0), (case, fo, an, rn)
        differ += do != dn
    return old["packet"] == new["packet"], differ


def keep_dump(args, dump, name, label):
    """Saves what a scene showed (`--save`) or checks it against the saved one (`--compare`)."""
    name += ".pickle"
    if args.save:
        os.makedirs(args.save, exist_ok=True)
        os.replace(dump, os.path.join(args.save, name))
        return
    with open(os.path.join(args.compare, name), "rb") as old, open(dump, "rb") as new:
        same_packet, differ = compare(pickle.load(old), pickle.load(new), label)
    print(f"{label}: shown geometry equal to the saved build (triangles cover each shape); "
          f"records whose triangles differ: {differ}; "
          f"full-view packet {'equal' if same_packet else 'differs (it carries the triangles)'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=100000)
    parser.add_argument("--full", action="store_true", help="also the 10^6 rows of the flat cases")
    parser.add_argument("--cases", nargs="+",
                        default=["polygons", "rectangles", "deep", "oasis", "cells", "oasis-cells", "rings", "ellipses",
                                 "ellipses4"])
    parser.add_argument("--builds", nargs="+", default=[None],
                        help="PYTHONPATH of each build whose open and first view to time (default: this one)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--save")
    parser.add_argument("--compare")
    parser.add_argument("--component", action="store_true",
                        help="also from_component of the flat cases' shapes against the same KLayout row")
    parser.add_argument("--script", action="store_true", help="also the zoom/pan script on a deep hierarchy")
    parser.add_argument("--warm", action="store_true", help="also the warm sidecar hit of the flat files")
    parser.add_argument("--worker", choices=["ours", "klayout", "write", "component", "script-ours", "script-klayout",
                                             "warm-ours", "warm-klayout"])
    parser.add_argument("--case")
    parser.add_argument("--path")
    parser.add_argument("--dump")
    parser.add_argument("--cache", default="")
    args = parser.parse_args()
    if args.worker == "write":
        return write(args.case, args.count, args.path)
    if args.worker == "script-ours":
        return script_ours(args.path, args.cache)
    if args.worker == "script-klayout":
        return script_klayout(args.path)
    if args.worker == "warm-ours":
        return warm_ours(args.path, args.cache)
    if args.worker == "warm-klayout":
        return warm_klayout(args.path)
    if args.worker == "ours":
        return ours(args.path, args.dump)
    if args.worker == "klayout":
        return klayout(args.path)
    if args.worker == "component":
        return component(args.case, args.count, args.dump)

    warm_rows = []
    rows = [(case, args.count) for case in args.cases]
    if args.full:
        rows += [(case, 1000000) for case in args.cases
                 if case in ("polygons", "rectangles", "cells", "rings", "ellipses", "ellipses4")
                 and args.count != 1000000]
    table = []
    for case, count in rows:
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "bench.oas" if case.startswith("oasis") else "bench.gds")
            child(["--worker", "write", "--case", case, "--count", str(count), "--path", path])
            label = f"{case} {count}" if case != "deep" else "deep 655360"
            dump = os.path.join(directory, "shown.pickle") if (args.save or args.compare) else None
            best = {"ours": {build: [] for build in args.builds}, "klayout": []}
            for round_ in range(args.rounds):
                for build in args.builds:
                    extra = ["--dump", dump] if dump and round_ == 0 and build == args.builds[-1] else []
                    best["ours"][build].append(child(["--worker", "ours", "--path", path] + extra, build))
                best["klayout"].append(child(["--worker", "klayout", "--path", path]))
            if dump:
                keep_dump(args, dump, f"{case}-{count}", label)
            if args.warm and case in ("polygons", "rectangles", "cells", "ellipses"):
                with tempfile.TemporaryDirectory() as cache:
                    hit = child(["--worker", "warm-ours", "--path", path, "--cache", cache])
                load = child(["--worker", "warm-klayout", "--path", path])
                assert hit[1] == load[1], (case, hit, load)
                warm_rows.append((label, float(hit[0]), float(load[0])))
        peer = min(best["klayout"], key=lambda row: float(row[0]))
        for build, runs in best["ours"].items():
            our = min(runs, key=lambda row: float(row[0]))
            assert our[2] == peer[2], (case, our[2], peer[2])
            # Each part its own minimum over the rounds.
            first = min(float(row[4]) for row in runs)
            later = min(float(row[5]) for row in runs)
            name = label if len(args.builds) == 1 else f"{label} [{build}]"
            # What the process holds after the open and the page faults of the first query (least).
            held = min(float(row[7]) for row in runs)
            faults = min(int(row[8]) for row in runs)
            table.append((name, float(our[0]), float(our[1]), float(our[3]), first, later, int(our[6]),
                          float(peer[0]), float(peer[1]), held, faults))
        if args.component and case in ("polygons", "rectangles", "cells", "rings", "ellipses"):
            with tempfile.TemporaryDirectory() as directory:
                dump = os.path.join(directory, "shown.pickle") if (args.save or args.compare) else None
                runs = [child(["--worker", "component", "--case", case, "--count", str(count)]
                              + (["--dump", dump] if dump and round_ == 0 else [])) for round_ in range(args.rounds)]
                if dump:
                    keep_dump(args, dump, f"{case}-{count}-component", f"{label} from_component")
            built = min(runs, key=lambda row: float(row[0]))
            assert built[2] == peer[2], (case, built[2], peer[2])
            # Memory: the scene's own growth over the Component, beside KLayout's whole process.
            table.append((f"{case} {count} from_component", float(built[0]), float(built[1]) - float(built[5]),
                          float(built[3]), float(built[4]), None, None, float(peer[0]), float(peer[1]), None, None))
    print(f"{'case':<32} {'ours s':>8} {'(open':>8} {'query)':>8} {'later q':>8} {'q / later':>9} {'packet MB':>9} "
          f"{'open MB':>7} {'MB':>7} {'q faults':>8} {'klayout s':>10} {'MB':>7} {'time ratio':>10} {'memory ratio':>12}")
    for label, t, mb, opened, query, later, size, peer_t, peer_mb, held, faults in table:
        share = f"{query / later:9.2f}" if later is not None else f"{'':9}"
        later = f"{later:8.4f}" if later is not None else f"{'':8}"
        size = f"{size / 1e6:9.2f}" if size is not None else f"{'':9}"
        held = f"{held:7.0f}" if held is not None else f"{'':7}"
        faults = f"{faults:8d}" if faults is not None else f"{'':8}"
        print(f"{label:<32} {t:8.3f} {opened:8.3f} {query:8.4f} {later} {share} {size} {held} {mb:7.0f} {faults} "
              f"{peer_t:10.3f} {peer_mb:7.0f} {t / peer_t:10.2f} {mb / peer_mb:12.2f}")
        record_ratio("open and first view" if "from_component" not in label else "from_component", label, t,
               **{"klayout view": peer_t})
    if warm_rows:
        print(f"\n{'warm sidecar hit (GDSII)':<32} {'ours s':>9} {'klayout load s':>15} {'klayout / ours':>15}")
        for label, hit, load in warm_rows:
            print(f"{label:<32} {hit:9.4f} {load:15.4f} {load / hit:15.1f}")
            record_ratio("warm sidecar hit", label, hit, **{"klayout load": load})
    if args.script:
        script_table(args.rounds)
    print("check: flat shape counts agree")


def script_table(rounds):
    """Each side runs the script `rounds` times, each time in a fresh process, the sides interleaved;
    a view's time is its minimum over the rounds (as every other figure here). The spread of the
    rounds' own p99 is printed beside it."""
    for case, title in (("script", "deep 1048576"), ("leaves", "65536 leaves 1048576")):
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, f"{case}.gds")
            child(["--worker", "write", "--case", case, "--path", path])
            sides = {"ours, in memory": ["--worker", "script-ours", "--path", path],
                     "ours, over its sidecar": ["--worker", "script-ours", "--path", path, "--cache",
                                                os.path.join(directory, "cache")],
                     "klayout view": ["--worker", "script-klayout", "--path", path]}
            runs = {label: [] for label in sides}
            for _ in range(max(rounds, 1)):
                for label, arguments in sides.items():
                    runs[label].append(child(arguments))
        # Both storages answer every view with the same packets, in every round.
        digests = {row[-1] for label in sides if label.startswith("ours") for row in runs[label]}
        assert len(digests) == 1, title
        print(f"\n{'zoom/pan script, ' + title:<38} {'views':>6} {'median ms':>10} {'p99 ms':>8} {'max ms':>8} "
              f"{'packet MB':>10} {'p99 per round':>16}")
        for label, rows in runs.items():
            if label.startswith("ours"):
                rows = [row[:-1] for row in rows]  # the packets' digest
            per_round = np.array([[float(t) for t in row[:-1]] for row in rows]) * 1000
            times = per_round.min(axis=0)
            spread = np.percentile(per_round, 99, axis=1)
            print(f"{label:<38} {len(times):6d} {np.median(times):10.2f} {np.percentile(times, 99):8.2f} "
                  f"{times.max():8.2f} {int(rows[0][-1]) / 1e6:10.2f} {spread.min():7.2f}-{spread.max():<7.2f}")
        print("check: the script's packets are equal in memory and over the sidecar")


if __name__ == "__main__":
    main()
