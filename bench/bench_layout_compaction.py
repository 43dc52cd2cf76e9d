"""Times compacting layout loads (`load_layout(..., compact=True, temp_dir=...)`) against KLayout
(`Layout.read`), and shows that the memory of loads past the in-memory budget stays bounded.

The files are flat: one top cell holding rectangles on a regular grid, single placements of a
one-rectangle cell on another grid, and stray rectangles at growing distances (no four of them form
a lattice), for `--instances` instances in all (65,536 by default: the in-memory compaction budget,
which counts the placed cell's rectangle too). The same library is written as GDSII (one BOUNDARY
or SREF per instance) and as OASIS (one RECTANGLE or PLACEMENT per instance, relative coordinates,
no repetitions) by streaming writers below, so files of 10^7 shapes and more need no layout in
memory.

Each reader runs in a fresh process on one core; the time is that of the read call, the peak
memory is the process's peak RSS right after the read and its growth during the read (the
process's baseline includes each module's import). Before any figure is printed the flattened
shape counts are checked equal: both are counted through the hierarchy (a cell's own shapes plus,
for each placement, its number of copies times the placed cell's count).

`--memory-sizes N ...` then writes a GDSII file of each size in turn and prints our peak RSS against
the file's size: past the budget the load holds the external sort's run and merge buffers and the
pending lattices, not the file.

Run with PYTHONPATH pointing at a build (see README.md); needs numpy and klayout.
"""

import argparse
import multiprocessing as mp
import os
import resource
import struct
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from oasis_format import end, sint, start, string, uint  # noqa: E402  (the tests' OASIS encoders)

READERS = ("tessarindle", "klayout")
CHUNK = 1 << 20  # instances encoded at a time by the writers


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


# Database unit 1 nm. Grid rectangles of 400 × 800 at pitch (1000, 2000) on layer 1; placements of
# LEAF (one 500 × 250 rectangle on layer 2) at pitch (750, -1500) from (0, -1000); strays of
# 1000 × 700 on layer 3 along y = 0 to the left of everything.
def rectangle_origins(columns, rows):
    for first in range(0, columns * rows, CHUNK):
        k = np.arange(first, min(columns * rows, first + CHUNK), dtype=np.int64)
        yield 1000 * (k % columns), 2000 * (k // columns)


def placement_origins(columns, rows):
    for first in range(0, columns * rows, CHUNK):
        k = np.arange(first, min(columns * rows, first + CHUNK), dtype=np.int64)
        yield 750 * (k % columns), -1000 - 1500 * (k // columns)


def stray_origins(strays):
    k = np.arange(strays, dtype=np.int64)
    return -10_000 - 10 * k * k - 2000 * k, np.zeros(strays, dtype=np.int64)


# ---- GDSII ----

def gds_record(kind, data_type, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), kind, data_type) + payload


def gds_real(value):
    """An 8-byte GDSII real (excess-64 base-16 exponent, 56-bit mantissa) of a positive value."""
    exponent = 64
    while value < 1 / 16:
        value *= 16
        exponent -= 1
    while value >= 1:
        value /= 16
        exponent += 1
    return bytes([exponent]) + round(value * 2**56).to_bytes(7, "big")


def gds_boundaries(x, y, width, height, layer):
    """BOUNDARY elements of closed 5-point rectangles, 64 bytes each."""
    n = len(x)
    record = np.dtype([("head", ">u4"), ("layer_head", ">u4"), ("layer", ">i2"), ("type_head", ">u4"),
                       ("datatype", ">i2"), ("xy_head", ">u4"), ("xy", ">i4", (10,)), ("end", ">u4")])
    out = np.zeros(n, dtype=record)
    out["head"], out["layer_head"], out["layer"] = 0x00040800, 0x00060D02, layer
    out["type_head"], out["datatype"], out["xy_head"], out["end"] = 0x00060E02, 0, 0x002C1003, 0x00041100
    corners = out["xy"]
    corners[:, 0], corners[:, 1] = x, y
    corners[:, 2], corners[:, 3] = x + width, y
    corners[:, 4], corners[:, 5] = x + width, y + height
    corners[:, 6], corners[:, 7] = x, y + height
    corners[:, 8], corners[:, 9] = x, y
    return out.tobytes()


def gds_srefs(x, y, name):
    """SREF elements of the cell `name` (4 characters), 28 bytes each."""
    record = np.dtype([("head", ">u4"), ("name_head", ">u4"), ("name", "S4"), ("xy_head", ">u4"), ("xy", ">i4", (2,)),
                       ("end", ">u4")])
    out = np.zeros(len(x), dtype=record)
    out["head"], out["name_head"], out["name"] = 0x00040A00, 0x00081206, name
    out["xy_head"], out["end"] = 0x000C1003, 0x00041100
    out["xy"][:, 0], out["xy"][:, 1] = x, y
    return out.tobytes()


def gds_structure_head(name):
    text = name.encode()
    return gds_record(0x05, 0x02, bytes(24)) + gds_record(0x06, 0x06, text + bytes(len(text) % 2))


def write_gds(path, rectangle_grid, placement_grid, strays):
    with open(path, "wb") as f:
        f.write(gds_record(0x00, 0x02, struct.pack(">h", 600)) + gds_record(0x01, 0x02, bytes(24)))
        f.write(gds_record(0x02, 0x06, b"LIB\x00") + gds_record(0x03, 0x05, gds_real(1e-3) + gds_real(1e-9)))
        f.write(gds_structure_head("LEAF"))
        f.write(gds_boundaries(np.array([0]), np.array([0]), 500, 250, 2) + gds_record(0x07, 0x00))
        f.write(gds_structure_head("TOP"))
        for x, y in rectangle_origins(*rectangle_grid):
            f.write(gds_boundaries(x, y, 400, 800, 1))
        for x, y in placement_origins(*placement_grid):
            f.write(gds_srefs(x, y, b"LEAF"))
        f.write(gds_boundaries(*stray_origins(strays), 1000, 700, 3))
        f.write(gds_record(0x07, 0x00) + gds_record(0x04, 0x00))


# ---- OASIS ----

def oas_rectangle(x, y, width=None, height=None, layer=None):
    """A RECTANGLE record in relative mode; width, height and layer only when they change."""
    info = 0x18 | (0x40 if width is not None else 0) | (0x20 if height is not None else 0)
    info |= 0x03 if layer is not None else 0
    body = bytes([20, info])
    if layer is not None:
        body += uint(layer) + uint(0)
    if width is not None:
        body += uint(width)
    if height is not None:
        body += uint(height)
    return body + sint(x) + sint(y)


def oas_placement(x, y, name=None):
    """A PLACEMENT record in relative mode; the cell name only when it changes."""
    if name is not None:
        return bytes([17, 0xB0]) + string(name) + sint(x) + sint(y)
    return bytes([17, 0x30]) + sint(x) + sint(y)


def oas_grid(columns, rows, pitch_x, pitch_y, first_record, next_record, origin):
    """Records of a grid in rows, each row one record that moves from the previous row's end and a
    repeated record that steps along it."""
    step = next_record(pitch_x, 0)
    row_jump = (-(columns - 1) * pitch_x, pitch_y)
    yield first_record(*origin)
    yield step * (columns - 1)
    for _ in range(rows - 1):
        yield next_record(*row_jump) + step * (columns - 1)


def write_oas(path, rectangle_grid, placement_grid, strays):
    with open(path, "wb") as f:
        f.write(start(unit=1000))
        f.write(bytes([14]) + string("LEAF") + bytes([16]) + oas_rectangle(0, 0, 500, 250, 2))
        f.write(bytes([14]) + string("TOP") + bytes([16]))
        for chunk in oas_grid(*rectangle_grid, 1000, 2000, lambda x, y: oas_rectangle(x, y, 400, 800, 1),
                              oas_rectangle, (0, 0)):
            f.write(chunk)
        columns, rows = placement_grid
        for chunk in oas_grid(columns, rows, 750, -1500, lambda x, y: oas_placement(x, y, "LEAF"), oas_placement,
                              (0, -1000)):
            f.write(chunk)
        x, _ = stray_origins(strays)
        last_x, last_y = 1000 * (rectangle_grid[0] - 1), 2000 * (rectangle_grid[1] - 1)
        records = [oas_rectangle(int(x[0]) - last_x, -last_y, 1000, 700, 3)]
        records += [oas_rectangle(int(x[k] - x[k - 1]), 0) for k in range(1, strays)]
        f.write(b"".join(records) + end())


def write_files(directory, instances, strays, formats):
    rectangle_grid, placement_grid, strays = grid_sizes(instances, strays)
    writers = {"gds": write_gds, "oas": write_oas}
    paths = {}
    for fmt in formats:
        paths[fmt] = os.path.join(directory, "grid." + fmt)
        writers[fmt](paths[fmt], rectangle_grid, placement_grid, strays)
    counts = (rectangle_grid[0] * rectangle_grid[1], placement_grid[0] * placement_grid[1], strays)
    return paths, counts


# ---- Readers ----

def flat_count_ours(component, memo):
    key = id(component)
    if key not in memo:
        count = sum(len(items) for items in component.structures.values())
        for reference in component.references:
            count += reference.columns * reference.rows * flat_count_ours(reference.component, memo)
        memo[key] = count
    return memo[key]


def flat_count_klayout(layout, cell_index, memo):
    if cell_index not in memo:
        cell = layout.cell(cell_index)
        count = sum(cell.shapes(layer).size() for layer in layout.layer_indexes())
        for instance in cell.each_inst():
            count += instance.cell_inst.size() * flat_count_klayout(layout, instance.cell_index, memo)
        memo[cell_index] = count
    return memo[cell_index]


def read_ours(path, temp_dir):
    import sorvex
    import tessarindle as tr

    technology = tr.Technology("BENCH", "1", {}, [], {}, sorvex.Medium())
    start = time.perf_counter()
    cells = tr.load_layout(path, technology=technology, compact=True, temp_dir=temp_dir)
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    if os.listdir(temp_dir):
        sys.exit("temporary files left in %s" % temp_dir)
    composites = sum(name.startswith("_TESSARINDLE_COMPACT_") for name in cells)
    return elapsed, peak, flat_count_ours(cells["TOP"], {}), composites


def read_klayout(path, temp_dir):
    import klayout.db as kdb

    start = time.perf_counter()
    layout = kdb.Layout()
    layout.read(path)
    elapsed = time.perf_counter() - start
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    return elapsed, peak, flat_count_klayout(layout, layout.cell("TOP").cell_index(), {}), 0


def run_one(reader, path, temp_dir, queue):
    one_thread()
    import numpy  # noqa: F401  (every reader's process starts from the same imports)
    if reader == "tessarindle":
        import tessarindle  # noqa: F401
    else:
        import klayout.db  # noqa: F401
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0
    # The peak is taken right after the read, before the shapes are counted.
    elapsed, peak, shapes, composites = {"tessarindle": read_ours, "klayout": read_klayout}[reader](path, temp_dir)
    queue.put((elapsed, peak, peak - before, shapes, composites))


def in_process(target, *args):
    context = mp.get_context("spawn")
    queue = context.Queue()
    process = context.Process(target=target, args=(*args, queue))
    process.start()
    result = queue.get()
    process.join()
    if process.exitcode:
        sys.exit("%s failed" % target.__name__)
    return result


def write_job(directory, instances, strays, formats, queue):
    queue.put(write_files(directory, instances, strays, formats))


def compare(directory, temp_dir, args):
    paths, (rectangles, placements, strays) = in_process(write_job, directory, args.instances, args.strays,
                                                         args.formats)
    print("%d rectangles and %d placements on grids, %d strays" % (rectangles, placements, strays))
    for fmt in args.formats:
        path = paths[fmt]
        results = {}
        for name in READERS:
            runs = [in_process(run_one, name, path, temp_dir) for _ in range(args.repeat)]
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
        os.remove(path)


def memory_table(directory, temp_dir, args):
    print("our peak RSS against GDSII file size (compact=True, temp_dir)")
    print("  %12s %10s %10s %12s %12s" % ("instances", "file MB", "read s", "peak RSS MB", "growth MB"))
    for instances in args.memory_sizes:
        paths, _ = in_process(write_job, directory, instances, args.strays, ["gds"])
        elapsed, peak, growth, shapes, _ = in_process(run_one, "tessarindle", paths["gds"], temp_dir)
        if shapes != instances - 1:  # the placed cell's own rectangle is counted once per placement
            sys.exit("%d instances: %d flattened shapes" % (instances, shapes))
        print("  %12d %10.0f %10.2f %12.0f %12.1f" %
              (instances, os.path.getsize(paths["gds"]) / 1e6, elapsed, peak, growth))
        os.remove(paths["gds"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--instances", type=int, default=65536)
    parser.add_argument("--strays", type=int, default=100)
    parser.add_argument("--formats", nargs="+", default=["gds", "oas"])
    parser.add_argument("--repeat", type=int, default=3, help="runs per reader; the fastest is printed")
    parser.add_argument("--memory-sizes", type=int, nargs="*", default=[],
                        help="instance counts of the peak-RSS table (for example 1000000 10000000 30000000)")
    parser.add_argument("--no-compare", action="store_true", help="only the peak-RSS table")
    parser.add_argument("--directory", default=None, help="where the files go (a temporary directory by default)")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(dir=args.directory) as directory:
        temp_dir = os.path.join(directory, "scratch")
        os.mkdir(temp_dir)
        if not args.no_compare:
            compare(directory, temp_dir, args)
        if args.memory_sizes:
            memory_table(directory, temp_dir, args)


if __name__ == "__main__":
    main()
