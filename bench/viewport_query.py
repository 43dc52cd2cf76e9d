"""Times `_ViewportScene.query` on random viewports, with KLayout's shape count per box beside it.

Two scenes: (a) a 1000 by 1000 array of a cell of 10 rectangles (one placement of 10^6 elements),
and (b) 2 x 10^5 distinct leaf cells of 3 shapes each in a 3-level hierarchy (the top places 400
blocks, each block 500 leaves). For each scene 1,000 viewports (seeded) are drawn over the densest
region (the whole array for (a), the block grid for (b)): a random centre and a width from 0.1% to
100% of the region (log-uniform), aspect 4:3, answered for a 1024 by 768 pixel viewport at
`min_cell_pixels` 0 and 1 with the default instance budget. Ours: ms per query (median and 99th
percentile), the mean packet size and how many packets flagged proxies (bit 0). There is no equal
peer: `klayout.db` (PyPI) reads the layout written as GDSII by our writer and counts the shapes of a
`RecursiveShapeIterator` over the same boxes (ms per box and mean shapes per box), for orientation
only: KLayout enumerates every shape, the query summarises what is below a pixel or over budget.
The goal is at most 16 ms per query.

Two more scenes time what is sent inline or painted: (c) a flat top cell of 10^6 rectangles (1 by
0.6 µm at a 2 µm pitch, three layers in turn), which has a direct field: the full view is answered by
the coarse density image of the field (section 9), random zoomed views (0.5% to 5% of the width) by
inline geometry sorted into one run per layer (section 3); and (d) a 1000 by 1000 array of a 0.3 µm
cell seen whole at `min_cell_pixels` 1, whose elements are far below a pixel and are painted into
the density image (section 8) in closed form, beside an explicit-offset repetition of 4,096 such
elements (read from an OASIS file) painted box by box, with the pixels its boxes visit (a query
allows 4,194,304). Each figure is the median and maximum of `--repeats` queries, with the packet
size.

Run: `PYTHONPATH=build/dev/python python3 bench/viewport_query.py` (`--queries 200 --array 300
--leaves 20000 --flat 200000 --density-array 300` for a shorter run). Needs `klayout`.
"""

import argparse
import math
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would compete with the timed calls
import struct
import tempfile
import time
import warnings

import numpy as np
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from tessarindle import extension as ext

LAYERS = ((1, 0), (2, 0), (3, 0))


def technology():
    colours = ("#ff000080", "#00ff0080", "#0000ff80")
    layers = {f"L{layer[0]}": ext.LayerSpec(layer, "", colour, "solid") for layer, colour in zip(LAYERS, colours)}
    return ext.Technology("bench", "1", layers, [], {}, sorvex.Medium())


def array_scene(n):
    """(a): an n by n array at a 6 µm pitch of a cell of 10 rectangles."""
    tech = technology()
    cell = ext.Component("TEN", tech)
    for i in range(10):
        x, y = (i % 5) * 1.0, (i // 5) * 2.0
        cell.add(LAYERS[i % 3], ext.Rectangle((x, y), (x + 0.8, y + 1.5)))
    top = ext.Component("ARRAY", tech)
    top.add_reference(ext.Reference(cell, (0, 0), columns=n, rows=n, spacing=(6, 6)))
    return top, ((0.0, 0.0), (6.0 * n, 6.0 * n))


def hierarchy_scene(leaves, per_block=500):
    """(b): `leaves` distinct cells of 3 shapes, `per_block` per block, the blocks on a square grid."""
    tech = technology()
    blocks = max(1, leaves // per_block)
    side = int(np.ceil(np.sqrt(per_block)))
    block_side = int(np.ceil(np.sqrt(blocks)))
    pitch, block_pitch = 4.0, 4.0 * side + 10
    top = ext.Component("TOP", tech)
    rng = np.random.default_rng(3)
    for b in range(blocks):
        block = ext.Component(f"B{b}", tech)
        for k in range(per_block):
            leaf = ext.Component(f"L{b}_{k}", tech)
            w, h = rng.uniform(0.5, 2.5, 2)
            leaf.add(LAYERS[0], ext.Rectangle((0, 0), (w, h)))
            leaf.add(LAYERS[1], ext.Rectangle((0.2, 0.2), (w + 0.5, 0.6)))
            leaf.add(LAYERS[2], ext.Polygon([(0, 0), (1.5, 0), (0.75, 1.2)]))
            block.add_reference(ext.Reference(leaf, ((k % side) * pitch, (k // side) * pitch)))
        top.add_reference(ext.Reference(block, ((b % block_side) * block_pitch, (b // block_side) * block_pitch)))
    extent = block_side * block_pitch
    return top, ((0.0, 0.0), (extent, extent))


def viewports(region, count, seed):
    (x0, y0), (x1, y1) = region
    rng = np.random.default_rng(seed)
    size = max(x1 - x0, y1 - y0)
    widths = size * 10 ** rng.uniform(-3, 0, count)
    cx = rng.uniform(x0, x1, count)
    cy = rng.uniform(y0, y1, count)
    return [(x - w / 2, y - w * 0.375, x + w / 2, y + w * 0.375) for x, y, w in zip(cx, cy, widths)]


def ours(scene, boxes, min_cell_pixels):
    times, sizes, proxies = [], [], 0
    for box in boxes:
        start = time.perf_counter()
        packet = scene.query(*box, viewport_width=1024.0, viewport_height=768.0, min_cell_pixels=min_cell_pixels)
        times.append(1000 * (time.perf_counter() - start))
        sizes.append(len(packet))
        proxies += struct.unpack_from("<H", packet, 10)[0] & 1
    return np.array(times), np.array(sizes), proxies


def peer(kdb, layout, boxes):
    top = layout.top_cell()
    layers = list(layout.layer_indexes())
    dbu = layout.dbu
    times, counts = [], []
    for x0, y0, x1, y1 in boxes:
        start = time.perf_counter()
        region = kdb.Box(int(round(x0 / dbu)), int(round(y0 / dbu)), int(round(x1 / dbu)), int(round(y1 / dbu)))
        shapes = 0
        iterator = kdb.RecursiveShapeIterator(layout, top, layers, region)
        while not iterator.at_end():
            shapes += 1
            iterator.next()
        times.append(1000 * (time.perf_counter() - start))
        counts.append(shapes)
    return np.array(times), np.array(counts)


def bench(name, component, region, count, kdb):
    start = time.perf_counter()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene = ext._ViewportScene.from_component(component)
    build = time.perf_counter() - start
    boxes = viewports(region, count, seed=11)
    print(f"{name}: {scene.metadata()['cell_count']} cells, {scene.metadata()['instance_count']} instances, "
          f"scene built in {build:.1f} s, {count} viewports")
    for mcp in (0.0, 1.0):
        scene.query(*boxes[0], viewport_width=1024.0, viewport_height=768.0, min_cell_pixels=mcp)
        times, sizes, proxies = ours(scene, boxes, mcp)
        print(f"  ours min_cell_pixels {mcp:.0f}: median {np.median(times):7.3f} ms  p99 "
              f"{np.percentile(times, 99):7.3f} ms  max {times.max():7.3f} ms  packet mean "
              f"{sizes.mean() / 1024:8.1f} KiB  max {sizes.max() / 1024:8.1f} KiB  proxies in {proxies}")
    if kdb is None:
        return
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "bench.gds")
        component.write_gds(path)
        layout = kdb.Layout()
        layout.read(path)
    limit = min(count, 100)  # full enumeration of the largest boxes is slow
    times, counts = peer(kdb, layout, boxes[:limit])
    print(f"  klayout RecursiveShapeIterator ({limit} boxes): median {np.median(times):9.3f} ms  p99 "
          f"{np.percentile(times, 99):9.3f} ms  shapes per box median {int(np.median(counts))}  max {counts.max()}")


# ---- (c) and (d): inline geometry, coarse and density images ------------------------------------------

VIEWPORT = (1024.0, 768.0)


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ext._ViewportScene.from_component(component)


def flat_scene(count):
    """(c): `count` rectangles in a square block, one flat top cell."""
    side = int(math.ceil(math.sqrt(count)))
    top = ext.Component("FLAT", technology())
    for k, layer in enumerate(LAYERS):
        top.add(layer, *[ext.Rectangle((2.0 * (i % side), 2.0 * (i // side)),
                                       (2.0 * (i % side) + 1, 2.0 * (i // side) + 0.6)) for i in range(k, count, 3)])
    return scene_of(top), 2.0 * side


def density_scene(n):
    """(d): an n by n array at a 1 µm pitch of a cell of one 0.3 µm square."""
    tech = technology()
    leaf = ext.Component("LEAF", tech)
    leaf.add(LAYERS[0], ext.Rectangle((0, 0), (0.3, 0.3)))
    top = ext.Component("ARRAY", tech)
    top.add_reference(ext.Reference(leaf, (0, 0), columns=n, rows=n, spacing=(1, 1)))
    return scene_of(top), float(n)


def offsets_scene(directory, count):
    """A row of `count` 0.3 µm squares 1 µm apart as one explicit-offset repetition of an OASIS file."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
    from oasis_format import file_with
    from test_viewport_open import o_cell, o_place, o_rect, x_list_repetition

    path = os.path.join(directory, "offsets.oas")
    with open(path, "wb") as stream:
        stream.write(file_with(o_cell("TOP") + o_place("LEAF", 0, 0, repetition=x_list_repetition(*[1000] * (count - 1)))
                               + o_cell("LEAF") + o_rect(0, 0, 300, 300)))
    return ext._ViewportScene.open(path, technology=technology(), cache_dir=""), float(count)


def timed(scene, box, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        packet = scene.query(*box, viewport_width=VIEWPORT[0], viewport_height=VIEWPORT[1], min_cell_pixels=1.0)
        times.append(1000 * (time.perf_counter() - start))
    flags = struct.unpack_from("<H", packet, 10)[0]
    sizes = [struct.unpack_from("<IIQQ", packet, 32 + 24 * k) for k in range(6)]
    return np.array(times), len(packet), flags, {entry[0]: entry[3] for entry in sizes}


def report(label, times, size, flags, sections):
    print(f"  {label:<34} median {np.median(times):8.3f} ms  max {times.max():8.3f} ms  packet "
          f"{size / 1024:8.1f} KiB  flags {flags}  sections " + " ".join(f"{k}:{v}" for k, v in sorted(sections.items())))


def box_pixel_visits(boxes, view, width, height):
    """Pixels of the boxes' windows in a width by height image of the view: what box painting counts."""
    qx0, qy0, qx1, qy1 = view
    pw, ph = (qx1 - qx0) / width, (qy1 - qy0) / height
    visits = 0
    for x0, y0, x1, y1 in boxes:
        x0, y0, x1, y1 = max(x0, qx0), max(y0, qy0), min(x1, qx1), min(y1, qy1)
        if x1 > x0 and y1 > y0:
            cx = min(width - 1, math.ceil((x1 - qx0) / pw) - 1) - min(width - 1, math.floor((x0 - qx0) / pw)) + 1
            cy = min(height - 1, math.ceil((y1 - qy0) / ph) - 1) - min(height - 1, math.floor((y0 - qy0) / ph)) + 1
            visits += max(cx, 0) * max(cy, 0)
    return visits


def bench_inline(flat, array, offsets, repeats):
    aspect = VIEWPORT[1] / VIEWPORT[0]
    start = time.perf_counter()
    scene, extent = flat_scene(flat)
    meta = scene.metadata()
    print(f"(c) flat top cell of {flat} rectangles: scene built in {time.perf_counter() - start:.1f} s, direct field "
          f"{meta['direct_field_width']} x {meta['direct_field_height']} x {meta['direct_field_plane_count']}")
    report("full view (coarse image)", *timed(scene, (0.0, 0.0, extent, extent * aspect), repeats))
    rng = np.random.default_rng(5)
    times, sizes = [], []
    for _ in range(repeats):
        w = extent * 10 ** rng.uniform(math.log10(0.005), math.log10(0.05))
        x, y = rng.uniform(0, extent - w), rng.uniform(0, extent - w * aspect)
        t, size, _, _ = timed(scene, (x, y, x + w, y + w * aspect), 1)
        times.append(t[0])
        sizes.append(size)
    print(f"  {'zoomed views (inline runs)':<34} median {np.median(times):8.3f} ms  max {max(times):8.3f} ms  packet "
          f"mean {np.mean(sizes) / 1024:8.1f} KiB  max {max(sizes) / 1024:8.1f} KiB")

    scene, extent = density_scene(array)
    print(f"(d) {array} x {array} array of a 0.3 um cell")
    report("full view (closed-form painting)", *timed(scene, (0.0, 0.0, extent, extent * aspect), repeats))
    with tempfile.TemporaryDirectory() as directory:
        scene, extent = offsets_scene(directory, offsets)
        view = (0.0, 0.0, extent, extent * aspect)
        report(f"{offsets} explicit offsets (boxes)", *timed(scene, view, repeats))
        longest = max(VIEWPORT)
        k = 256 / longest if longest > 256 else 1
        width, height = (min(256, max(1, math.ceil(side * k))) for side in VIEWPORT)
        boxes = [(float(i), 0.0, i + 0.3, 0.3) for i in range(offsets)]
        print(f"  pixel visits of the {offsets} boxes in the {width} x {height} image: "
              f"{box_pixel_visits(boxes, view, width, height)} (of 4194304 per query)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--array", type=int, default=1000)
    parser.add_argument("--leaves", type=int, default=200000)
    parser.add_argument("--flat", type=int, default=1000000)
    parser.add_argument("--density-array", type=int, default=1000)
    parser.add_argument("--offsets", type=int, default=4096)
    parser.add_argument("--repeats", type=int, default=20)
    parser.add_argument("--no-klayout", action="store_true")
    args = parser.parse_args()
    kdb = None
    if not args.no_klayout:
        import klayout.db as kdb
    bench("(a) array", *array_scene(args.array), args.queries, kdb)
    bench("(b) hierarchy", *hierarchy_scene(args.leaves), args.queries, kdb)
    bench_inline(args.flat, args.density_array, args.offsets, args.repeats)


if __name__ == "__main__":
    main()
