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

Run: `PYTHONPATH=build/dev/python python3 bench/viewport_query.py` (`--queries 200 --array 300
--leaves 20000` for a shorter run). Needs `klayout`.
"""

import argparse
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # idle BLAS threads would compete with the timed calls
import struct
import tempfile
import time
import warnings

import numpy as np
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--queries", type=int, default=1000)
    parser.add_argument("--array", type=int, default=1000)
    parser.add_argument("--leaves", type=int, default=200000)
    parser.add_argument("--no-klayout", action="store_true")
    args = parser.parse_args()
    kdb = None
    if not args.no_klayout:
        import klayout.db as kdb
    bench("(a) array", *array_scene(args.array), args.queries, kdb)
    bench("(b) hierarchy", *hierarchy_scene(args.leaves), args.queries, kdb)


if __name__ == "__main__":
    main()
