"""Times compacting layout loads (`load_layout(..., compact=True)`) against KLayout (`Layout.read`).

The files are flat: one top cell holding rectangles on a regular grid, placements (SREFs, or
single OASIS placements) of a one-rectangle cell on another grid, and a few stray rectangles, for
`--instances` instances in all (65,536 by default: the in-memory compaction budget, which counts
the placed cell's rectangle too). gdstk writes the same library as GDSII and as OASIS.

Each reader runs in a fresh process on one core; the time is that of the read call, the peak
memory is the process's peak RSS right after the read and its growth during the read (the
process's baseline includes each module's import). Before any figure is printed
the flattened shape counts are checked equal: ours are the structures that `get_structures`
places in the top cell, KLayout's the shapes of a recursive shape iterator over the top cell.
Run with PYTHONPATH pointing at a build (see README.md); needs gdstk and klayout.
"""

import argparse
import multiprocessing as mp
import os
import resource
import sys
import tempfile
import time

READERS = ("tessarindle", "klayout")


def one_thread():
    for name in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
        os.environ[name] = "1"
    if hasattr(os, "sched_setaffinity"):
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


def grid_sizes(instances, strays):
    """Rectangle grid, placement grid (columns, rows each) and strays adding up to `instances`,
    the placed cell's own rectangle included."""
    left = instances - 1 - strays
    rectangles = (left * 4 // 5) // 256 * 256
    placements = (left - rectangles) // 128 * 128
    strays += left - rectangles - placements
    return (256, rectangles // 256), (128, placements // 128), strays


def write_files(directory, instances, strays):
    import gdstk

    (rc, rr), (pc, pr), strays = grid_sizes(instances, strays)
    lib = gdstk.Library("LIB", unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (0.5, 0.25), layer=2))
    top = lib.new_cell("TOP")
    top.add(*[gdstk.rectangle((1.0 * i, 2.0 * j), (1.0 * i + 0.4, 2.0 * j + 0.8), layer=1)
              for i in range(rc) for j in range(rr)])
    top.add(*[gdstk.Reference(leaf, (0.75 * i, -1.0 - 1.5 * j)) for i in range(pc) for j in range(pr)])
    # Strays at growing distances, so no four of them form a lattice.
    top.add(*[gdstk.rectangle((-10.0 - 0.01 * k * k - 2 * k, 0.0), (-9.0 - 0.01 * k * k - 2 * k, 0.7), layer=3)
              for k in range(strays)])
    paths = {"gds": os.path.join(directory, "grid.gds"), "oas": os.path.join(directory, "grid.oas")}
    lib.write_gds(paths["gds"])
    lib.write_oas(paths["oas"])
    return paths, (rc * rr, pc * pr, strays)


def read_ours(path):
    import sorvex
    import tessarindle as tr

    technology = tr.Technology("BENCH", "1", {}, [], {}, sorvex.Medium())
    start = time.perf_counter()
    cells = tr.load_layout(path, technology=technology, compact=True)
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    shapes = sum(len(v) for v in cells["TOP"].get_structures().values())
    composites = sum(name.startswith("_TESSARINDLE_COMPACT_") for name in cells)
    return elapsed, peak, shapes, composites


def read_klayout(path):
    import klayout.db as kdb

    start = time.perf_counter()
    layout = kdb.Layout()
    layout.read(path)
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    top = layout.cell("TOP")
    shapes = 0
    for index in layout.layer_indexes():
        iterator = top.begin_shapes_rec(index)
        while not iterator.at_end():
            shapes += 1
            iterator.next()
    return elapsed, peak, shapes, 0


def run_one(reader, path, queue):
    one_thread()
    import numpy  # noqa: F401  (every reader's process starts from the same imports)
    if reader == "tessarindle":
        import tessarindle  # noqa: F401
    else:
        import klayout.db  # noqa: F401
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    # The peak is taken right after the read, before the shapes are counted.
    elapsed, peak, shapes, composites = {"tessarindle": read_ours, "klayout": read_klayout}[reader](path)
    queue.put((elapsed, peak, peak - before, shapes, composites))


def in_process(target, *args):
    context = mp.get_context("spawn")
    queue = context.Queue()
    process = context.Process(target=target, args=(*args, queue))
    process.start()
    result = queue.get()
    process.join()
    return result


def write_job(directory, instances, strays, queue):
    queue.put(write_files(directory, instances, strays))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instances", type=int, default=65536)
    parser.add_argument("--strays", type=int, default=100)
    parser.add_argument("--formats", nargs="+", default=["gds", "oas"])
    parser.add_argument("--repeat", type=int, default=3, help="runs per reader; the fastest is printed")
    parser.add_argument("--directory", default=None, help="where the files go (a temporary directory by default)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.directory) as directory:
        paths, (rectangles, placements, strays) = in_process(write_job, directory, args.instances, args.strays)
        print("%d rectangles and %d placements on grids, %d strays" % (rectangles, placements, strays))
        for fmt in args.formats:
            path = paths[fmt]
            results = {}
            for name in READERS:
                runs = [in_process(run_one, name, path) for _ in range(args.repeat)]
                results[name] = min(runs)
            counts = {name: r[3] for name, r in results.items()}
            if len(set(counts.values())) != 1:
                sys.exit("%s: flattened shape counts differ: %s" % (fmt, counts))
            print("%s: %.2f MB, %d flattened shapes, %d composite cells" %
                  (fmt, os.path.getsize(path) / 1e6, counts["klayout"], results["tessarindle"][4]))
            print("  %-12s %10s %12s %12s" % ("reader", "read s", "peak RSS MB", "growth MB"))
            for name, (elapsed, peak, growth, _, _) in results.items():
                print("  %-12s %10.3f %12.0f %12.1f" % (name, elapsed, peak, growth))
            ours, theirs = results["tessarindle"], results["klayout"]
            print("  time ratio (ours / KLayout) %.2f, peak RSS ratio %.2f" % (ours[0] / theirs[0], ours[1] / theirs[1]))


if __name__ == "__main__":
    main()
