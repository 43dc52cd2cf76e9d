"""Times `_ViewportScene.raster` on 512 by 512 tiles against KLayout rasterizing the same pixel grid.

Scenes: the hierarchy of `viewport_scene.py` (cells of rectangles and 16- to 64-vertex polygons on
three layers placed once each by a top cell), a flat cell of 10^6 rectangles and a 1000 by 1000 array
of a small cell. Each scene is viewed at three zooms: the whole top cell in a 512 by 512 viewport
(fit), a 4096-pixel viewport (mid) and a 16384-pixel viewport (deep), the tile at the viewport's
centre, in the three display modes. Ours: ms per tile, packet MB/s and the status word. The peer
(`klayout.db`, PyPI, no view): the layout written as GDSII by our writer and read back, then per layer
`Region(cell.begin_shapes_rec(layer)).rasterize(...)` over the tile's pixels, the iterator limited to
the tile (its `region`), in ms per tile. Checked on the filled mode: pixels the peer reports fully
covered are opaque in ours (every layer is opaque), and pixels whose 3 by 3 neighbourhood the peer
reports empty (more than one pixel from any edge) are transparent in ours.

Run: `PYTHONPATH=build/dev/python python3 bench/viewport_raster.py` (`--cells 100 --flat 100000
--array 300` for a shorter run). Needs `klayout`.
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

sys.path.insert(0, os.path.dirname(__file__))
import viewport_scene  # noqa: E402  (the benchmark hierarchy)

COLOURS = {(1, 0): "#ff0000", (2, 0): "#00ff00", (3, 0): "#0000ff"}
TILE = 512
ZOOMS = {"fit": 512, "mid": 4096, "deep": 16384}
MODES = ("outline", "filled", "hatched")


def technology():
    layers = {f"L{layer[0]}": ext.LayerSpec(layer, "", colour, "x") for layer, colour in COLOURS.items()}
    return ext.Technology("bench", "1", layers, [], {}, sorvex.Medium())


def hierarchy(cells, shapes=1001):
    """The layout of `viewport_scene.py` on opaque layers."""
    rng = np.random.default_rng(7)
    tech = technology()
    top = ext.Component("TOP", tech)
    for c in range(cells - 1):
        cell = ext.Component(f"CELL{c}", tech)
        for i in range(shapes):
            x, y = (i % 40) * 3.0, (i // 40) * 3.0
            layer = viewport_scene.LAYERS[i % len(viewport_scene.LAYERS)]
            if i % 2:
                cell.add(layer, ext.Polygon(viewport_scene.polygon_points(rng, x, y)))
            else:
                cell.add(layer, ext.Rectangle((x, y), (x + 2, y + 1)))
        top.add_reference(ext.Reference(cell, ((c % 32) * 200.0, (c // 32) * 200.0)))
    return top


def flat(count):
    top = ext.Component("FLAT", technology())
    side = int(np.ceil(np.sqrt(count)))
    for k in range(count):
        x, y = (k % side) * 3.0, (k // side) * 3.0
        top.add((1 + k % 3, 0), ext.Rectangle((x, y), (x + 2, y + 1)))
    return top


def array(n):
    tech = technology()
    small = ext.Component("SMALL", tech)
    small.add((1, 0), ext.Rectangle((0, 0), (2, 2)))
    small.add((2, 0), ext.Polygon([(2.5, 0), (4, 0), (3.25, 2)]))
    top = ext.Component("ARRAY", tech)
    top.add_reference(ext.Reference(small, (0, 0), columns=n, rows=n, spacing=(5, 5)))
    return top


def tiles(bounds, dbu, focus):
    """(name, world box in µm, viewport size, pixel x, pixel y, pixel size in dbu) per zoom; the tile
    is centred on `focus` (µm) when it fits, else on the viewport's centre."""
    (x0, y0), (x1, y1) = bounds
    extent = max(x1 - x0, y1 - y0)
    result = []
    for name, size in ZOOMS.items():
        pixel = max(1, int(np.ceil(extent / dbu / size)))
        origin_x, origin_y = np.floor(x0 / dbu) * dbu, np.floor(y0 / dbu) * dbu
        box = (origin_x, origin_y, origin_x + size * pixel * dbu, origin_y + size * pixel * dbu)
        def first(low, value):
            column = int((value - low) / (pixel * dbu)) - TILE // 2
            return min(max(column, 0), size - TILE)

        point = focus or ((x0 + x1) / 2, (y0 + y1) / 2)
        result.append((name, box, size, first(box[0], point[0]), first(box[1], point[1]), pixel))
    return result


def rasterize(scene, box, size, px, py, mode):
    return scene.raster(
        *box, generation=1, content_width=TILE, content_height=TILE, viewport_width=size, viewport_height=size,
        viewport_pixel_x=px, viewport_pixel_y=py, effective_dpr=1.0, display_mode=mode, max_depth=0,
        hidden_layers=None,
    )


def alpha_of(packet):
    width, height = struct.unpack_from("<II", packet, 56 + 32)
    status = struct.unpack_from("<I", packet, 56 + 68)[0]
    if status != 1:
        return status, None
    pixels = np.frombuffer(packet[56 + 80 :], np.uint8).reshape(height, width, 4)
    return status, pixels[1:-1, 1:-1, 3]


def peer_coverage(kdb, layout, cell, box, px, py, pixel):
    """Covered area per tile pixel (rows upward), summed over layers, clipped to one pixel."""
    ox = int(round(box[0] / layout.dbu)) + px * pixel
    oy = int(round(box[1] / layout.dbu)) + py * pixel
    window = kdb.Box(ox, oy, ox + TILE * pixel, oy + TILE * pixel)
    total = np.zeros((TILE, TILE))
    full = np.zeros((TILE, TILE), bool)
    for index in layout.layer_indexes():
        shapes = cell.begin_shapes_rec(index)
        shapes.region = window
        area = np.array(kdb.Region(shapes).rasterize(kdb.Point(ox, oy), kdb.Vector(pixel, pixel), TILE, TILE))
        total += area
        full |= area >= pixel * pixel
    return total, full


def bench_scene(name, component, repeat, kdb, focus=None):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene = ext._ViewportScene.from_component(component)
    with tempfile.TemporaryDirectory() as directory:
        path = os.path.join(directory, "bench.gds")
        component.write_gds(path)
        layout = kdb.Layout()
        layout.read(path)
    cell = layout.top_cell()
    for zoom, box, size, px, py, pixel in tiles(scene.metadata()["bounds"], layout.dbu, focus):
        start = time.perf_counter()
        total, full = peer_coverage(kdb, layout, cell, box, px, py, pixel)
        peer_ms = 1000 * (time.perf_counter() - start)
        empty = np.ones_like(full)
        padded = np.pad(total == 0, 1, constant_values=True)
        for dy in range(3):
            for dx in range(3):
                empty &= padded[dy : dy + TILE, dx : dx + TILE]
        for mode in MODES:
            packet = rasterize(scene, box, size, px, py, mode)
            start = time.perf_counter()
            for _ in range(repeat):
                packet = rasterize(scene, box, size, px, py, mode)
            ms = 1000 * (time.perf_counter() - start) / repeat
            status, alpha = alpha_of(packet)
            check = ""
            if mode == "filled" and alpha is not None:
                covered_ok = bool((alpha[full] == 255).all())
                empty_ok = bool((alpha[empty] == 0).all())
                check = f"covered {'ok' if covered_ok else 'DIFFER'}, empty {'ok' if empty_ok else 'DIFFER'}"
            mb_s = len(packet) / 1e6 / (ms / 1000)
            print(
                f"{name:9s} {zoom:5s} {mode:8s} ours {ms:8.2f} ms  {mb_s:8.1f} MB/s  status {status:2d}   "
                f"klayout {peer_ms:8.2f} ms   {check}"
            )


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--flat", type=int, default=1000000)
    parser.add_argument("--array", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    import klayout.db as kdb

    bench_scene("hierarchy", hierarchy(args.cells), args.repeat, kdb, focus=(60.0, 40.0))
    bench_scene("flat", flat(args.flat), args.repeat, kdb)
    bench_scene("array", array(args.array), args.repeat, kdb)


if __name__ == "__main__":
    main()
