"""Times OASIS writing and reading against gdstk and KLayout.

Writing: the library of bench_gds_write.py (`--cells` cells of `--shapes` rectangles, a top cell
placing each cell in a 100 x 100 array, polygons of 10^4 vertices, paths as polygons) is built and
written at compression level 9 by tessarindle (`write_layout`), gdstk (`Library.write_oas`) and
KLayout (`Layout.write`, default options), each in a fresh process; the time is that of the write
call, the peak RSS that of building plus writing. Every file is read back with KLayout and compared
(cell names, shape count per cell, expanded placements, bounds of the top cell) before any figure is
printed, with the file size, the write throughput and the disk's sequential bandwidth measured in
the same run (a buffered write of `--disk-mib` MiB and fsync).

Reading: KLayout writes the same library with CBLOCKs and repetitions (compression level 10), and
each library reads it in a fresh process (tessarindle `load_layout`, `gdstk.read_oas`, KLayout
`Layout.read`); the shape counts of every library are checked equal. Run with PYTHONPATH pointing at
a build (see README.md); needs gdstk and klayout. Use `taskset -c 0` for one core.
"""

import argparse
import multiprocessing as mp
import os
import resource
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_gds_write import build_gdstk, build_klayout, build_ours, disk_bandwidth, summary  # noqa: E402


def built(function, kind):
    """The library object that a write closure of bench_gds_write.py holds."""
    return next(cell.cell_contents for cell in function.__closure__ if isinstance(cell.cell_contents, kind))


def write_ours(cells, shapes):
    import tessarindle as tr

    top = built(build_ours(cells, shapes), tr.Component)
    return lambda path: tr.write_layout(path, top, compression_level=9)


def write_gdstk(cells, shapes):
    import gdstk

    lib = built(build_gdstk(cells, shapes), gdstk.Library)
    return lambda path: lib.write_oas(path)


def write_klayout(cells, shapes):
    import klayout.db as kdb

    layout = built(build_klayout(cells, shapes), kdb.Layout)
    return lambda path: layout.write(path)


WRITERS = {"tessarindle": write_ours, "gdstk": write_gdstk, "klayout": write_klayout}


def read_ours(path):
    import tessarindle as tr

    components = tr.load_layout(path)
    return sum(len(s) for c in components.values() for s in c.structures.values())


def read_gdstk(path):
    import gdstk

    lib = gdstk.read_oas(path)
    # gdstk keeps OASIS repetitions on its shapes.
    return sum(max(1, shape.repetition.size) for c in lib.cells for shape in c.polygons + c.paths)


def read_klayout(path):
    import klayout.db as kdb

    layout = kdb.Layout()
    layout.read(path)
    return sum(1 for cell in layout.each_cell() for i in layout.layer_indexes() for _ in cell.shapes(i).each())


READERS = {"tessarindle": read_ours, "gdstk": read_gdstk, "klayout": read_klayout}


def run_write(name, cells, shapes, path, queue):
    write = WRITERS[name](cells, shapes)
    start = time.perf_counter()
    write(path)
    elapsed = time.perf_counter() - start
    queue.put((elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))


MODULES = {"tessarindle": "tessarindle", "gdstk": "gdstk", "klayout": "klayout.db"}


def run_read(name, path, queue):
    import importlib
    import warnings

    warnings.simplefilter("ignore")
    importlib.import_module(MODULES[name])  # imported before the clock starts
    start = time.perf_counter()
    count = READERS[name](path)
    elapsed = time.perf_counter() - start
    queue.put((elapsed, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0, count))


def in_process(context, target, *args):
    queue = context.Queue()
    process = context.Process(target=target, args=args + (queue,))
    process.start()
    result = queue.get()
    process.join()
    return result


def klayout_source(cells, shapes, path):
    import klayout.db as kdb

    layout = built(build_klayout(cells, shapes), kdb.Layout)
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = 10
    options.oasis_write_cblocks = True
    options.oasis_strict_mode = True
    layout.write(path, options)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cells", type=int, default=1000)
    parser.add_argument("--shapes", type=int, default=1000)
    parser.add_argument("--disk-mib", type=int, default=512)
    parser.add_argument("--libraries", nargs="+", default=list(WRITERS))
    parser.add_argument("--directory", default=None, help="where the files go (a temporary directory by default)")
    args = parser.parse_args()
    # Children fork from a small server process, so their peak RSS is their own.
    context = mp.get_context("forkserver")
    context.set_forkserver_preload([])
    with tempfile.TemporaryDirectory(dir=args.directory) as directory:
        bandwidth = disk_bandwidth(directory, args.disk_mib)
        written = {}
        for name in args.libraries:
            path = os.path.join(directory, name + ".oas")
            elapsed, rss = in_process(context, run_write, name, args.cells, args.shapes, path)
            written[name] = (elapsed, rss, os.path.getsize(path), summary(path))
        reference = written[args.libraries[0]][3]
        for name, result in written.items():
            if result[3] != reference:
                sys.exit("content of %s differs from %s" % (name, args.libraries[0]))
        print("disk sequential write bandwidth: %.0f MB/s" % (bandwidth / 1e6))
        print("%-12s %10s %12s %10s %16s %8s" % ("write", "time s", "peak RSS MB", "file MB", "throughput MB/s", "of disk"))
        for name, (elapsed, rss, size, _) in written.items():
            print("%-12s %10.3f %12.0f %10.2f %16.0f %7.0f%%"
                  % (name, elapsed, rss, size / 1e6, size / elapsed / 1e6, 100 * size / elapsed / bandwidth))

        source = os.path.join(directory, "source.oas")
        klayout_source(args.cells, args.shapes, source)
        read = {name: in_process(context, run_read, name, source) for name in args.libraries}
        counts = {result[2] for result in read.values()}
        if len(counts) != 1:
            sys.exit("shape counts differ: %s" % {name: result[2] for name, result in read.items()})
        print("read %s (%.1f MB, %d shapes)" % ("KLayout's file with CBLOCKs and repetitions",
                                               os.path.getsize(source) / 1e6, counts.pop()))
        print("%-12s %10s %12s" % ("read", "time s", "peak RSS MB"))
        for name, (elapsed, rss, _) in read.items():
            print("%-12s %10.3f %12.0f" % (name, elapsed, rss))


if __name__ == "__main__":
    main()
