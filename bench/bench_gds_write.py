"""Times GDSII writing against gdstk (`Library.write_gds`) and KLayout (`Layout.write`).

The same library is built in each: `--cells` cells (1,000 by default) of `--shapes` rectangles
(1,000), a top cell placing every cell in a 100 x 100 array, a few polygons of 10^4 vertices and
paths written as polygons; no fracturing. Each library is built and written in a fresh process, so
the peak memory (RSS) printed is that of building plus writing in that library alone; the time is
that of the write call only, and the throughput is the file size over that time. Every file is read
back with KLayout and compared (cell names, shape count per cell, placements expanded, bounds of
the top cell) before any figure is printed. The disk's sequential write bandwidth is measured in the
same run: a plain buffered write of `--disk-mib` MiB followed by fsync. Run with PYTHONPATH pointing
at a build (see README.md); needs gdstk and klayout.
"""

import argparse
import math
import multiprocessing as mp
import os
import resource
import sys
import tempfile
import time

ARRAY = 100
POLYGONS = 4
PATHS = 10


def ring(n, radius, x, y):
    return [(x + radius * math.cos(2 * math.pi * i / n), y + radius * math.sin(2 * math.pi * i / n)) for i in range(n)]


def rectangle_corners(cell, shapes):
    for i in range(shapes):
        x, y = (i % 100) * 1.0 + cell * 1e-3, (i // 100) * 1.0
        yield (x, y), (x + 0.5, y + 0.25)


def build_ours(cells, shapes):
    import tessarindle as tr

    top = tr.Component("TOP")
    for c in range(cells):
        cell = tr.Component("CELL_%d" % c)
        cell.add(*[tr.Rectangle(a, b) for a, b in rectangle_corners(c, shapes)])
        top.add_reference(tr.Reference(cell, (0, c * 1000.0), columns=ARRAY, rows=ARRAY, spacing=(200, 200)))
    for k in range(POLYGONS):
        top.add((2, 0), tr.Polygon(ring(10000, 50, -200 - 120 * k, 0)))
    for k in range(PATHS):
        top.add((3, 0), tr.Path((-1000, 10.0 * k), 1).segment((-900, 10.0 * k)).segment((-900, 10.0 * k + 5)))

    def write(path):
        tr.write_layout(path, top, paths_to_polygons=True, fracture_limit=0, library_name="LIB")

    return write


def build_gdstk(cells, shapes):
    import gdstk

    lib = gdstk.Library("LIB", unit=1e-6, precision=1e-9)
    top = gdstk.Cell("TOP")
    lib.add(top)
    for c in range(cells):
        cell = gdstk.Cell("CELL_%d" % c)
        cell.add(*[gdstk.rectangle(a, b) for a, b in rectangle_corners(c, shapes)])
        lib.add(cell)
        top.add(gdstk.Reference(cell, (0, c * 1000.0), columns=ARRAY, rows=ARRAY, spacing=(200, 200)))
    for k in range(POLYGONS):
        top.add(gdstk.Polygon(ring(10000, 50, -200 - 120 * k, 0), layer=2))
    for k in range(PATHS):
        path = gdstk.FlexPath([(-1000, 10.0 * k), (-900, 10.0 * k), (-900, 10.0 * k + 5)], 1, layer=3)
        top.add(*path.to_polygons())

    def write(path):
        lib.write_gds(path, max_points=0)

    return write


def build_klayout(cells, shapes):
    import klayout.db as kdb

    layout = kdb.Layout()
    layout.dbu = 0.001
    top = layout.create_cell("TOP")
    l0, l2, l3 = layout.layer(0, 0), layout.layer(2, 0), layout.layer(3, 0)
    for c in range(cells):
        cell = layout.create_cell("CELL_%d" % c)
        shapes_of = cell.shapes(l0)
        for (x0, y0), (x1, y1) in rectangle_corners(c, shapes):
            shapes_of.insert(kdb.DBox(x0, y0, x1, y1))
        top.insert(
            kdb.DCellInstArray(cell.cell_index(), kdb.DTrans(0, c * 1000.0), kdb.DVector(200, 0), kdb.DVector(0, 200), ARRAY, ARRAY)
        )
    for k in range(POLYGONS):
        top.shapes(l2).insert(kdb.DPolygon([kdb.DPoint(x, y) for x, y in ring(10000, 50, -200 - 120 * k, 0)]))
    for k in range(PATHS):
        points = [kdb.DPoint(-1000, 10.0 * k), kdb.DPoint(-900, 10.0 * k), kdb.DPoint(-900, 10.0 * k + 5)]
        top.shapes(l3).insert(kdb.DPath(points, 1).polygon())

    def write(path):
        layout.write(path)

    return write


BUILDERS = {"tessarindle": build_ours, "gdstk": build_gdstk, "klayout": build_klayout}


def run_one(name, cells, shapes, path, queue):
    write = BUILDERS[name](cells, shapes)
    start = time.perf_counter()
    write(path)
    elapsed = time.perf_counter() - start
    queue.put((elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))


def summary(path):
    import klayout.db as kdb

    layout = kdb.Layout()
    layout.read(path)
    cells = {}
    for cell in layout.each_cell():
        shapes = sum(cell.shapes(i).size() for i in layout.layer_indexes())
        placements = sorted(
            (layout.cell(inst.cell_index).name, round(t.disp.x), round(t.disp.y))
            for inst in cell.each_inst()
            for t in (inst.cell_inst.each_trans() if inst.is_regular_array() else [inst.cell_inst.trans])
        )
        cells[cell.name] = (shapes, len(placements), hash(tuple(placements)))
    top = layout.cell("TOP").bbox()
    return cells, (top.left, top.bottom, top.right, top.top)


def disk_bandwidth(directory, mib):
    block = os.urandom(1 << 20)
    path = os.path.join(directory, "disk.bin")
    start = time.perf_counter()
    with open(path, "wb") as f:
        for _ in range(mib):
            f.write(block)
        f.flush()
        os.fsync(f.fileno())
    elapsed = time.perf_counter() - start
    os.remove(path)
    return mib * (1 << 20) / elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--shapes", type=int, default=1000)
    parser.add_argument("--disk-mib", type=int, default=512)
    parser.add_argument("--libraries", nargs="+", default=list(BUILDERS))
    parser.add_argument("--directory", default=None, help="where the files go (a temporary directory by default)")
    args = parser.parse_args()
    context = mp.get_context("spawn")
    with tempfile.TemporaryDirectory(dir=args.directory) as directory:
        bandwidth = disk_bandwidth(directory, args.disk_mib)
        results = {}
        for name in args.libraries:
            path = os.path.join(directory, name + ".gds")
            queue = context.Queue()
            process = context.Process(target=run_one, args=(name, args.cells, args.shapes, path, queue))
            process.start()
            elapsed, rss = queue.get()
            process.join()
            results[name] = (elapsed, rss, os.path.getsize(path), summary(path))
        reference = results[args.libraries[0]][3]
        for name, (_, _, _, content) in results.items():
            if content != reference:
                sys.exit("content of %s differs from %s" % (name, args.libraries[0]))
        print("disk sequential write bandwidth: %.0f MB/s" % (bandwidth / 1e6))
        print("%-12s %10s %12s %12s %14s %10s" % ("library", "write s", "peak RSS MB", "file MB", "throughput MB/s", "of disk"))
        for name, (elapsed, rss, size, _) in results.items():
            print("%-12s %10.3f %12.0f %12.1f %14.0f %9.0f%%" % (name, elapsed, rss, size / 1e6, size / elapsed / 1e6, 100 * size / elapsed / bandwidth))


if __name__ == "__main__":
    main()
