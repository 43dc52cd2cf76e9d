"""Times GDSII reading against gdstk (`read_gds`) and KLayout (`Layout.read`).

Two files are read, each by every library in a fresh process (one thread), so the peak memory
(RSS) printed is that of the interpreter, the module and the read alone, with its growth during
the read (the peak minus the peak after the imports); the time is that of the read call only:

- `library`: the library of the GDSII write benchmark (bench_gds_write.py), written by us:
  `--cells` cells (1,000 by default) of `--shapes` rectangles (1,000) placed by a top cell through
  100 x 100 AREFs, a few polygons of 10^4 vertices and a few paths as polygons;
- `circles`: `--circles` (200,000) regular 64-gons of radius 1 um in one cell, written by gdstk,
  which we recognise as circles.

Before any figure is printed the shape and placement counts of every library are checked equal
(our shapes are the structures of the loaded components; gdstk's its polygons and paths; KLayout's
the shapes of its cells). Each library reads each file `--rounds` times in turn (a fresh process
every time); the best time counts, and the ratio is ours over the fastest peer's. Run with
PYTHONPATH pointing at a build (see README.md); needs gdstk and klayout.
"""

import argparse
import math
import multiprocessing as mp
import os
import resource
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ratios import record  # noqa: E402

READERS = ("tessarindle", "gdstk", "klayout")


def one_thread():
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = "1"
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def write_library(path, cells, shapes):
    import tessarindle as tr
    from bench_gds_write import build_ours

    tr.config.default_technology = tr.Technology("BENCH", "1", {}, [], {}, __import__("sorvex").Medium())
    build_ours(cells, shapes)(path)


def write_circles(path, count):
    import gdstk

    lib = gdstk.Library("LIB", unit=1e-6, precision=1e-9)
    cell = lib.new_cell("CIRCLES")
    side = int(math.ceil(math.sqrt(count)))
    ring = [(math.cos(2 * math.pi * i / 64), math.sin(2 * math.pi * i / 64)) for i in range(64)]
    cell.add(*[gdstk.Polygon([(x + 3.0 * (k % side), y + 3.0 * (k // side)) for x, y in ring]) for k in range(count)])
    lib.write_gds(path, max_points=0)


def read_ours(path):
    import sorvex
    import tessarindle as tr

    technology = tr.Technology("BENCH", "1", {}, [], {}, sorvex.Medium())
    start = time.perf_counter()
    cells = tr.load_layout(path, technology=technology)
    elapsed = time.perf_counter() - start
    shapes = sum(len(s) for c in cells.values() for s in c.structures.values())
    placements = sum(r.columns * r.rows for c in cells.values() for r in c.references)
    circles = sum(type(s).__name__ == "Circle" for c in cells.values() for v in c.structures.values() for s in v)
    return elapsed, (len(cells), shapes, placements), circles


def read_gdstk(path):
    import gdstk

    start = time.perf_counter()
    lib = gdstk.read_gds(path)
    elapsed = time.perf_counter() - start
    shapes = sum(len(c.polygons) + len(c.paths) for c in lib.cells)
    placements = sum(r.repetition.size if r.repetition.size else 1 for c in lib.cells for r in c.references)
    return elapsed, (len(lib.cells), shapes, placements), 0


def read_klayout(path):
    import klayout.db as kdb

    start = time.perf_counter()
    layout = kdb.Layout()
    layout.read(path)
    elapsed = time.perf_counter() - start
    indexes = list(layout.layer_indexes())
    shapes = sum(cell.shapes(i).size() for cell in layout.each_cell() for i in indexes)
    placements = sum(inst.size() for cell in layout.each_cell() for inst in cell.each_inst())
    return elapsed, (layout.cells(), shapes, placements), 0


def run_one(reader, path, queue):
    one_thread()
    import numpy  # noqa: F401  (every reader's process starts from the same imports)
    if reader == "tessarindle":
        import tessarindle  # noqa: F401
    elif reader == "gdstk":
        import gdstk  # noqa: F401
    else:
        import klayout.db  # noqa: F401
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    elapsed, counts, circles = {"tessarindle": read_ours, "gdstk": read_gdstk, "klayout": read_klayout}[reader](path)
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    queue.put((elapsed, (peak, peak - before), counts, circles))


def in_process(target, *args):
    context = mp.get_context("spawn")
    queue = context.Queue()
    process = context.Process(target=target, args=(*args, queue))
    process.start()
    result = queue.get()
    process.join()
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--shapes", type=int, default=1000)
    parser.add_argument("--circles", type=int, default=200000)
    parser.add_argument("--cases", nargs="+", default=["library", "circles"])
    parser.add_argument("--readers", nargs="+", default=list(READERS))
    parser.add_argument("--rounds", type=int, default=3, help="reads of each file by each library, in turn")
    parser.add_argument("--directory", default=None, help="where the files go (a temporary directory by default)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.directory) as directory:
        for case in args.cases:
            path = os.path.join(directory, case + ".gds")
            if case == "library":
                in_process(write_job, "library", path, args.cells, args.shapes)
            else:
                in_process(write_job, "circles", path, args.circles, 0)
            results = {}
            for _ in range(max(args.rounds, 1)):
                for name in args.readers:
                    result = in_process(run_one, name, path)
                    if name in results and results[name][0] < result[0]:
                        result = (results[name][0],) + result[1:]
                    results[name] = result
            reference = results[args.readers[-1]][2]
            for name, (_, _, counts, _) in results.items():
                if counts != reference:
                    sys.exit("%s: counts of %s %s differ from %s %s" % (case, name, counts, args.readers[-1], reference))
            print("%s: %.1f MB, %d cells, %d shapes, %d placements" % (case, os.path.getsize(path) / 1e6, *reference))
            if case == "circles" and "tessarindle" in results:
                print("  circles recognised: %d" % results["tessarindle"][3])
            peers = {name: result[0] for name, result in results.items() if name != "tessarindle"}
            fastest = min(peers.values()) if peers else None
            print("  %-12s %10s %12s %14s %8s" % ("reader", "read s", "peak RSS MB", "growth MB", "ratio"))
            for name, (elapsed, (peak, growth), _, _) in results.items():
                ratio = "%8.2f" % (elapsed / fastest) if fastest else "%8s" % "-"
                print("  %-12s %10.3f %12.0f %14.0f %s" % (name, elapsed, peak, growth, ratio))
            if "tessarindle" in results and peers:
                size = args.circles if case == "circles" else args.cells * args.shapes
                record("gds read " + case, size, results["tessarindle"][0], **peers)


def write_job(kind, path, first, second, queue):
    one_thread()
    if kind == "library":
        write_library(path, first, second)
    else:
        write_circles(path, first)
    queue.put(None)


if __name__ == "__main__":
    main()
