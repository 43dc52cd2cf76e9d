"""Times `_ViewportScene.open` (caching off) on generated GDSII and OASIS files against KLayout reading
the same file.

Cases (`--cases`), each with `--count` shapes (10^7 for the full run, which needs about 6 GB of memory for
our in-memory scene of flat rectangles and several times that for polygons):
  `rectangles`: one flat cell of axis-aligned rectangles (GDSII boundaries);
  `polygons`: one flat cell of polygons of 16 to 64 vertices (GDSII boundaries);
  `array`: a cell of 10 rectangles placed by one square GDSII array reaching `--count` shapes;
  `oasis`: the rectangles of `rectangles` as OASIS rectangle records, one per row, each repeated along its
  row.
Each side runs in a fresh process on one core: ours opens the file with `cache_dir=""` (read, mesh,
stage, assemble, direct field); KLayout (`klayout.db`, PyPI) runs `Layout().read`. Reported: wall time,
peak resident memory, and for ours the share of the time that triangulating the polygons alone takes
(`_triangulate` of the same outlines, timed apart). The flat shape counts are checked equal (ours: the top
cell's effective geometry count; KLayout: the shapes of every cell times the instances that place it).
With the sidecar cache (`--no-cache` leaves it out) the same file is also opened with the default
technology and a fresh cache directory: cold (build, publish the sidecar, reopen it over the mapping),
then warm in another fresh process (a sidecar hit), each with wall time and peak resident memory, and in a
third process `geometry()` is timed on a freshly mapped scene (every block validated on first touch; skip
it with `--no-touch` for counts whose record dictionaries would not fit in memory).
Run with PYTHONPATH pointing at a build: `PYTHONPATH=build/dev/python python3 bench/bench_viewport_open.py`
(`--count 100000` for a shorter run, `--cases rectangles oasis` for some cases).
"""

import argparse
import math
import os
import resource
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ratios import bench_core  # noqa: E402
PITCH = 200  # database units (1 nm) between neighbouring shapes


def gds_record(kind, data_type, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), kind, data_type) + payload


def gds_real(value):
    exponent = 64
    mantissa = value
    while mantissa >= 1:
        mantissa /= 16
        exponent += 1
    while mantissa < 1 / 16:
        mantissa *= 16
        exponent -= 1
    return bytes([exponent]) + int(round(mantissa * 2**56)).to_bytes(7, "big")


def gds_header():
    return (gds_record(0x00, 2, struct.pack(">h", 600)) + gds_record(0x01, 2, bytes(24))
            + gds_record(0x02, 6, b"LIB\0") + gds_record(0x03, 5, gds_real(1e-3) + gds_real(1e-9)))


def gds_structure(name, body):
    name = name.encode() + b"\0" * (len(name) % 2)
    return gds_record(0x05, 2, bytes(24)) + gds_record(0x06, 6, name) + body + gds_record(0x07, 0)


def boundaries(xy, layer=1):
    """GDSII boundaries of equal vertex count: xy has shape (n, k, 2), without the closing vertex; layer
    is one number or one per boundary."""
    n, k, _ = xy.shape
    closed = np.concatenate([xy, xy[:, :1]], axis=1).reshape(n, 2 * (k + 1)).astype(">i4")
    rec = np.zeros(n, dtype=[("head", ">u2", 8), ("xyh", ">u2", 2), ("xy", ">i4", 2 * (k + 1)), ("end", ">u2", 2)])
    rec["head"] = (4, 0x0800, 6, 0x0D02, 0, 6, 0x0E02, 0)
    rec["head"][:, 4] = layer
    rec["xyh"] = (4 + 8 * (k + 1), 0x1003)
    rec["xy"] = closed
    rec["end"] = (4, 0x1100)
    return rec.tobytes()


def grid_origins(count):
    side = int(math.ceil(math.sqrt(count)))
    i = np.arange(count)
    return np.stack([(i % side) * PITCH, (i // side) * PITCH], axis=1), side


def rectangle_outlines(count):
    origins, _ = grid_origins(count)
    corners = np.array([(0, 0), (100, 0), (100, 60), (0, 60)])
    return origins[:, None, :] + corners[None, :, :]


def polygon_outlines(count):
    """Star-shaped outlines of 16 to 64 vertices, grouped by vertex count."""
    rng = np.random.default_rng(7)
    origins, _ = grid_origins(count)
    counts = rng.integers(16, 65, count)
    groups = []
    for k in range(16, 65):
        chosen = origins[counts == k]
        if not len(chosen):
            continue
        # One vertex in each of k equal sectors: simple outlines whose vertices stay apart when rounded.
        angles = (np.arange(k) + rng.uniform(0.1, 0.9, (len(chosen), k))) * (2 * math.pi / k)
        radii = rng.uniform(400, 900, (len(chosen), k))
        xy = np.stack([np.cos(angles) * radii, np.sin(angles) * radii], axis=2).round().astype(np.int64)
        groups.append(xy + 10 * chosen[:, None, :] + 1000)
    return groups


def write_case(case, count, path):
    if case == "rectangles":
        body = boundaries(rectangle_outlines(count))
        data = gds_header() + gds_structure("TOP", body) + gds_record(0x04, 0)
    elif case == "polygons":
        body = b"".join(boundaries(group) for group in polygon_outlines(count))
        data = gds_header() + gds_structure("TOP", body) + gds_record(0x04, 0)
    elif case == "array":
        cell = boundaries(rectangle_outlines(10))
        side = int(math.ceil(math.sqrt(count / 10)))
        step = 5 * PITCH
        aref = (gds_record(0x0B, 0) + gds_record(0x12, 6, b"CELL") + gds_record(0x13, 2, struct.pack(">hh", side, side))
                + gds_record(0x10, 3, struct.pack(">6i", 0, 0, side * step, 0, 0, side * step)) + gds_record(0x11, 0))
        data = gds_header() + gds_structure("CELL", cell) + gds_structure("TOP", aref) + gds_record(0x04, 0)
    else:
        sys.path.insert(0, os.path.join(HERE, "..", "tests"))
        from oasis_format import file_with, sint, string, uint

        _, side = grid_origins(count)
        rows = []
        left = count
        for r in range(side):
            n = min(side, left)
            left -= n
            if n == 0:
                break
            repetition = uint(2) + uint(n - 2) + uint(PITCH) if n > 1 else b""
            info = 0x7B | (0x04 if repetition else 0)
            rows.append(uint(20) + bytes([info]) + uint(1) + uint(0) + uint(100) + uint(60) + sint(0)
                        + sint(r * PITCH) + repetition)
        data = file_with(uint(14) + string("TOP") + b"".join(rows), unit=1000)
    with open(path, "wb") as out:
        out.write(data)


def peak_rss_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def run_ours(case, count, path):
    import sorvex

    from tessarindle import extension as ext

    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    base = peak_rss_mb()
    start = time.perf_counter()
    scene = ext._ViewportScene.open(path, technology=technology, cache_dir="")
    elapsed = time.perf_counter() - start
    shapes = scene.metadata()["effective_geometry_count"]
    rss = peak_rss_mb()
    del scene
    triangulation = 0.0
    if case == "polygons":
        for group in polygon_outlines(count):
            points = group / 1000.0
            start = time.perf_counter()
            for outline in points:
                ext._triangulate(outline, np.array([len(outline)]))
            triangulation += time.perf_counter() - start
    print(f"{elapsed:.3f} {rss:.1f} {base:.1f} {shapes} {triangulation:.3f}")


def run_cached(path, cache, mode):
    import warnings

    from tessarindle import extension as ext

    warnings.simplefilter("ignore")  # the basic technology is installed with a warning
    base = peak_rss_mb()
    start = time.perf_counter()
    scene = ext._ViewportScene.open(path, cache_dir=cache)
    elapsed = time.perf_counter() - start
    meta = scene.metadata()
    assert meta["file_backed"] and meta["cache_hit"] == (mode != "publish"), meta
    touched = 0.0
    if mode == "touch":
        start = time.perf_counter()
        scene.geometry()
        touched = time.perf_counter() - start
    print(f"{elapsed:.4f} {peak_rss_mb():.1f} {base:.1f} {meta['effective_geometry_count']} {touched:.3f}")


def klayout_flat_count(layout):
    memo = {}

    def count(index):
        if index in memo:
            return memo[index]
        cell = layout.cell(index)
        total = sum(cell.shapes(layer).size() for layer in layout.layer_indexes())
        for instance in cell.each_inst():
            total += instance.size() * count(instance.cell_index)
        memo[index] = total
        return total

    return count(layout.top_cell().cell_index())


def run_klayout(path):
    import klayout.db as kdb

    base = peak_rss_mb()
    start = time.perf_counter()
    layout = kdb.Layout()
    layout.read(path)
    elapsed = time.perf_counter() - start
    print(f"{elapsed:.3f} {peak_rss_mb():.1f} {base:.1f} {klayout_flat_count(layout)}")


def child(args):
    # One core: no thread pool of any library may spread the work.
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    command = ["taskset", "-c", bench_core(), sys.executable, __file__] + args
    return subprocess.run(command, check=True, capture_output=True, text=True, env=env).stdout.split()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--cases", nargs="+", default=["rectangles", "polygons", "array", "oasis"])
    parser.add_argument("--no-cache", action="store_true", help="leave out the sidecar rows")
    parser.add_argument("--no-touch", action="store_true", help="leave out geometry() on a mapped scene")
    parser.add_argument("--worker", choices=["ours", "klayout", "write", "publish", "hit", "touch"])
    parser.add_argument("--cache")
    parser.add_argument("--case")
    parser.add_argument("--path")
    args = parser.parse_args()
    if args.worker == "write":
        return write_case(args.case, args.count, args.path)
    if args.worker == "ours":
        return run_ours(args.case, args.count, args.path)
    if args.worker == "klayout":
        return run_klayout(args.path)
    if args.worker in ("publish", "hit", "touch"):
        return run_cached(args.path, args.cache, args.worker)
    for case in args.cases:
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "bench.oas" if case == "oasis" else "bench.gds")
            common = ["--case", case, "--count", str(args.count), "--path", path]
            child(common + ["--worker", "write"])
            size = os.path.getsize(path) / 2**20
            ours = child(common + ["--worker", "ours"])
            peer = child(common + ["--worker", "klayout"])
            cached = []
            if not args.no_cache:
                cache = ["--cache", os.path.join(directory, "cache")]
                modes = ["publish", "hit"] + ([] if args.no_touch else ["touch"])
                cached = [child(common + cache + ["--worker", mode]) for mode in modes]
        our_time, our_rss, our_base, our_count, tri = float(ours[0]), float(ours[1]), float(ours[2]), int(ours[3]), \
            float(ours[4])
        peer_time, peer_rss, peer_base, peer_count = float(peer[0]), float(peer[1]), float(peer[2]), int(peer[3])
        print(f"{case}: {our_count} shapes, file {size:.0f} MiB")
        line = f"  ours:    open {our_time:.2f} s, peak RSS {our_rss:.0f} MB ({our_base:.0f} MB before the open)"
        if case == "polygons":
            line += f"; triangulating the polygons alone {tri:.2f} s ({100 * tri / our_time:.0f}% of the open)"
        print(line)
        print(f"  klayout: read {peer_time:.2f} s, peak RSS {peer_rss:.0f} MB ({peer_base:.0f} MB before the read)")
        print(f"  ratio ours / klayout: {our_time / max(peer_time, 1e-9):.2f}")
        for mode, row in zip(["cold, publish", "warm, hit"], cached):
            seconds, rss, base = float(row[0]), float(row[1]), float(row[2])
            print(f"  sidecar {mode}: open {seconds:.4f} s, peak RSS {rss:.0f} MB ({base:.0f} MB before the open); "
                  f"klayout / ours {peer_time / max(seconds, 1e-9):.1f}x")
            assert int(row[3]) == peer_count, (row[3], peer_count)
        if len(cached) == 3:
            print(f"  geometry() on a freshly mapped scene (first-touch block validation): {float(cached[2][4]):.2f} s")
        assert our_count == peer_count, (our_count, peer_count)
        print("  check: flat shape counts agree")
    return None


if __name__ == "__main__":
    main()
