"""Object files and JSON export of many polygons: write_tsr / load_full_tsr against gdstk's
write_gds / read_gds, the share of the disk's write bandwidth, and the peak memory of _export.

Run from a development tree (gdstk is needed only here):

    pip install gdstk
    PYTHONPATH=build/dev/python python3 bench/bench_store.py [--count 1000000] [--repeat 3]
        [--directory /tmp]
    PYTHONPATH=build/dev/python python3 bench/bench_store.py --sweep [--min 100000] [--max 1000000]
        [--builds build/base_python build/dev/python]

The same jittered octagons on the default grid are given to both libraries (not timed). The
script times writing them to a file and reading the file back (best of --repeat runs; the libraries
take turns in every round), checks that both read back the vertices they wrote, and prints the
ratios ours / gdstk (below 1 means faster). Writing is timed twice: "fresh" polygons are made anew
before every round (not timed), so that the write also makes their identifiers, which gdstk has no
counterpart of; the other row writes polygons that already have theirs.

--sweep times only the writes (fresh, with identifiers, gdstk) over sizes a factor --factor apart,
each size in a process of its own, once per build named by --builds (their processes alternate size
by size), checks that each file loads back the vertices written, and prints one table, with the
ratios in elapsed time and in processor time (which leaves out waiting for a processor on a loaded
machine). The write bandwidth is the file size over the time of
write_tsr, set against `dd` writing a file of the same size to the same directory (through the page
cache, as write_tsr and write_gds do; the figure with `conv=fdatasync` is printed too).

Peak memory of `_export(*polygons)` is measured in a fresh subprocess: the growth of the resident
set (its high-water mark, reset just before the call through /proc/self/clear_refs), set against the
size of the JSON document it returns; the peak of Python's own allocations (tracemalloc, which takes
memory of its own) comes from a second call.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

try:
    import gdstk
except ImportError as error:  # pragma: no cover - benchmark only
    sys.exit(f"The benchmark needs gdstk ({error}); install it with pip.")

from ratios import record, sizes_between
from tessarindle import extension as ext  # noqa: E402

GRID = 1e-3
CORNERS = 8


def octagons(count, seed):
    """(count, CORNERS, 2) vertices on the grid: jittered octagons spread over a square."""
    rng = np.random.default_rng(seed)
    side = np.sqrt(count) * 3.0
    centers = rng.uniform(0, side, (count, 1, 2))
    angles = 2 * np.pi * (np.arange(CORNERS) + rng.uniform(-0.3, 0.3, (count, CORNERS))) / CORNERS
    radius = rng.uniform(0.5, 1.5, (count, 1))
    ring = centers + radius[..., None] * np.stack([np.cos(angles), np.sin(angles)], axis=-1)
    return np.round(ring / GRID) * GRID


def best_times(functions, repeat):
    """Best time and last result of each function, the libraries taking turns in every round."""
    times = {name: float("inf") for name in functions}
    results = {}
    for _ in range(repeat):
        for name, function in functions.items():
            results[name] = None  # the previous result is freed before the next run
            start = time.perf_counter()
            results[name] = function()
            times[name] = min(times[name], time.perf_counter() - start)
    return times, results


def report(name, times, note=""):
    ours, gdstk_time = times["ours"], times["gdstk"]
    print(f"{name:<28} ours {ours:8.3f} s  gdstk {gdstk_time:8.3f} s  ours/gdstk {ours / gdstk_time:6.2f}  {note}")
    record(name, "", ours, gdstk=gdstk_time)


def dd_bandwidth(directory, size, sync):
    """Bytes per second of dd writing `size` bytes in 1 MiB blocks to a new file in `directory`."""
    path = os.path.join(directory, "bench_store_dd.tmp")
    blocks = max(1, size // (1 << 20))
    command = ["dd", "if=/dev/zero", f"of={path}", "bs=1M", f"count={blocks}"] + (["conv=fdatasync"] if sync else [])
    try:
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            subprocess.run(command, check=True, capture_output=True)
            best = min(best, time.perf_counter() - start)
            os.remove(path)
        return blocks * (1 << 20) / best
    finally:
        if os.path.exists(path):
            os.remove(path)


def same_vertices(loaded, expected, vertices_of=lambda p: p.vertices):
    vertices = np.array([vertices_of(p) for p in loaded]) if loaded else np.zeros((0, CORNERS, 2))
    return vertices.shape == expected.shape and np.allclose(vertices, expected, atol=GRID / 10, rtol=0)


def gdstk_same_vertices(library, expected):
    return same_vertices(library.cells[0].polygons, expected, lambda p: p.points)


def write_times(rings, repeat, tsr_path, gds_path):
    """Best times of writing fresh polygons (made before each round, not timed), of writing polygons
    that have their identifiers, each as arguments and as one list ("fresh_list", "list"), and of gdstk
    writing the same; all take turns in every round. The file of the last round holds the polygons with
    identifiers, written as arguments. Returns the times and the polygons written last. The processor time of each write (user and
    system, this process only) is kept too, under the name with "_cpu": on a machine shared with
    other work it leaves out the time the process waited for a processor."""
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    library.new_cell("POLYGONS").add(*[gdstk.Polygon(ring) for ring in rings])
    ours = [ext.Polygon(ring) for ring in rings]
    ext.write_tsr(tsr_path, *ours)  # they have their identifiers from here on
    names = ("fresh_list", "list", "fresh", "ours", "gdstk")
    times = {name + suffix: float("inf") for name in names for suffix in ("", "_cpu")}
    for _ in range(repeat):
        fresh = fresh_list = None  # the last round's polygons are freed first
        fresh = [ext.Polygon(ring) for ring in rings]
        fresh_list = [ext.Polygon(ring) for ring in rings]
        # Both call forms: the polygons as arguments, and one list of them (a stored value).
        for name, function in (("fresh_list", lambda: ext.write_tsr(tsr_path, fresh_list)),
                               ("list", lambda: ext.write_tsr(tsr_path, ours)),
                               ("fresh", lambda: ext.write_tsr(tsr_path, *fresh)),
                               ("ours", lambda: ext.write_tsr(tsr_path, *ours)),
                               ("gdstk", lambda: library.write_gds(gds_path))):
            start, start_cpu = time.perf_counter(), time.process_time()
            function()
            times[name + "_cpu"] = min(times[name + "_cpu"], time.process_time() - start_cpu)
            times[name] = min(times[name], time.perf_counter() - start)
    return times, ours


def files(count, repeat, directory):
    rings = octagons(count, 1)
    tsr_path = os.path.join(directory, "bench_store.tsr")
    gds_path = os.path.join(directory, "bench_store.gds")
    try:
        times, _ = write_times(rings, repeat, tsr_path, gds_path)
        tsr_size, gds_size = os.path.getsize(tsr_path), os.path.getsize(gds_path)
        report(f"write {count} polygons", times, f"files: tsr {tsr_size / 1e6:.1f} MB, gds {gds_size / 1e6:.1f} MB")
        report(f"write {count} fresh polygons", {"ours": times["fresh"], "gdstk": times["gdstk"]},
               "identifiers made while writing")
        write_time = times["ours"]

        times, results = best_times({
            "ours": lambda: ext.load_full_tsr(tsr_path, set_config=False),
            "gdstk": lambda: gdstk.read_gds(gds_path),
        }, repeat)
        ok = same_vertices(results["ours"], rings) and gdstk_same_vertices(results["gdstk"], rings)
        report(f"read {count} polygons", times, f"vertices {'same' if ok else 'DIFFERENT'}")
    finally:
        for path in (tsr_path, gds_path):
            if os.path.exists(path):
                os.remove(path)

    cached, synced = dd_bandwidth(directory, tsr_size, False), dd_bandwidth(directory, tsr_size, True)
    ours_rate = tsr_size / write_time
    print(f"{'write bandwidth':<28} ours {ours_rate / 1e6:8.1f} MB/s  dd {cached / 1e6:8.1f} MB/s "
          f"({100 * ours_rate / cached:.1f} %)  dd with fdatasync {synced / 1e6:8.1f} MB/s "
          f"({100 * ours_rate / synced:.1f} %)")
    return ok


MEMORY_PROBE = r"""
import gc, json, resource, sys, tracemalloc
import numpy as np
sys.path[:0] = {path!r}
from tessarindle import extension as ext
from bench_store import octagons

def resident():
    with open("/proc/self/status") as status:
        fields = dict(line.split(":", 1) for line in status)
    return {{k: int(fields[k].split()[0]) * 1024 for k in ("VmRSS", "VmHWM")}}

polygons = [ext.Polygon(ring) for ring in octagons({count}, 1)]
gc.collect()
try:
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")  # resets the high-water mark of the resident set
    reset = True
except OSError:
    reset = False
before = resident()["VmRSS"] if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
ids, document = ext._export(*polygons)
after = resident()["VmHWM"] if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
assert len(ids) == {count} and json.loads(document)["top_content"][0][1] == 14
size = len(document)
del ids, document
gc.collect()
# Python's own allocations in a second run: tracing them takes memory of its own.
tracemalloc.start()
ext._export(*polygons)
python_peak = tracemalloc.get_traced_memory()[1]
tracemalloc.stop()
print(json.dumps({{"document": size, "peak": after - before, "python_peak": python_peak}}))
"""


def export_memory(count):
    here = os.path.dirname(os.path.abspath(__file__))
    code = MEMORY_PROBE.format(path=[here] + [p for p in sys.path if p], count=count)
    result = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    figures = json.loads(result.stdout.strip().splitlines()[-1])
    document, peak = figures["document"], figures["peak"]
    print(f"{'_export ' + str(count) + ' polygons':<28} peak {peak / 1e6:8.1f} MB (resident set growth; Python "
          f"allocations {figures['python_peak'] / 1e6:.1f} MB)  document {document / 1e6:.1f} MB  "
          f"peak/document {peak / document:5.2f}")
    return True


SWEEP_CHILD = r"""
import json, os, sys
sys.path[:0] = {path!r}
from bench_store import octagons, same_vertices, write_times
from tessarindle import extension as ext
rings = octagons({count}, 1)
tsr_path, gds_path = os.path.join({directory!r}, "sweep.tsr"), os.path.join({directory!r}, "sweep.gds")
try:
    times, ours = write_times(rings, {repeat}, tsr_path, gds_path)
    # The fresh polygons of the last round are in the file: it loads back the vertices written.
    same = same_vertices(ext.load_full_tsr(tsr_path, set_config=False), rings)
    ext.write_tsr(tsr_path, ours)
    (listed,) = ext.load_full_tsr(tsr_path, set_config=False)
    same = same and same_vertices(listed, rings)
finally:
    for path in (tsr_path, gds_path):
        if os.path.exists(path):
            os.remove(path)
print(json.dumps(dict(times, same=bool(same))))
"""


def sweep(args):
    """Write times over sizes a factor apart, each size and build in a process of its own."""
    sizes = sizes_between(args.min, args.max, args.factor)
    if sizes[-1] < args.max / 1.01:
        sizes.append(args.max)
    here = os.path.dirname(os.path.abspath(__file__))
    builds = args.builds or [None]
    rows = {}
    for count in sizes:
        for build in builds:
            paths = ([os.path.abspath(build)] if build else []) + [here] + [p for p in sys.path if p]
            code = SWEEP_CHILD.format(path=paths, count=count, repeat=args.repeat, directory=args.directory)
            env = dict(os.environ)
            if build:
                env["PYTHONPATH"] = os.path.abspath(build)
            result = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True, env=env)
            rows[count, build] = json.loads(result.stdout.strip().splitlines()[-1])
    labels = [build or "ours" for build in builds]
    # The four writes: polygons as arguments, fresh (identifiers made while writing) and with
    # identifiers, then the same as one list.
    forms = (("fresh", "fr"), ("ours", "id"), ("fresh_list", "lfr"), ("list", "lid"))
    print(f"write ms (best of {args.repeat}); ratios ÷ gdstk of fresh polygons (fr: identifiers made while "
          "writing) and polygons with identifiers (id), as arguments and as one list (lfr, lid), in elapsed time; "
          "the same ratios in processor time (cpu) after the bar")
    print(f"{'polygons':>9}" + "".join(f" | {label[-24:]:>24} {'gdstk':>7}" + "".join(f" {short:>5}" for _, short in forms)
                                       + " |cpu" + "".join(f" {short:>5}" for _, short in forms) for label in labels))
    ok = True
    for count in sizes:
        line = f"{count:>9}"
        for build in builds:
            row = rows[count, build]
            ok &= row["same"]
            line += f" | {'' if row['same'] else 'VERTICES DIFFER':>24} {row['gdstk'] * 1e3:7.1f}"
            line += "".join(f" {row[name] / row['gdstk']:5.2f}" for name, _ in forms) + " |   "
            line += "".join(f" {row[name + '_cpu'] / row['gdstk_cpu']:5.2f}" for name, _ in forms)
            label = f"{count} {build or ''}".strip()
            record("write fresh polygons", label, row["fresh"], gdstk=row["gdstk"])
            record("write polygons with identifiers", label, row["ours"], gdstk=row["gdstk"])
            record("write a list of fresh polygons", label, row["fresh_list"], gdstk=row["gdstk"])
            record("write a list of polygons with identifiers", label, row["list"], gdstk=row["gdstk"])
        print(line)
    for build, label in zip(builds, labels):
        for clock, suffix in (("elapsed", ""), ("cpu", "_cpu")):
            spans = []
            for name, short in forms:
                ratios = [rows[c, build][name + suffix] / rows[c, build]["gdstk" + suffix] for c in sizes]
                spans.append(f"{short} {min(ratios):.2f}-{max(ratios):.2f}")
            print(f"{label} ({clock}): " + ", ".join(spans))
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--directory", default=tempfile.gettempdir())
    parser.add_argument("--sweep", action="store_true", help="write times only, over sizes --factor apart")
    parser.add_argument("--min", type=int, default=100000)
    parser.add_argument("--max", type=int, default=1000000)
    parser.add_argument("--factor", type=float, default=1.25)
    parser.add_argument("--builds", nargs="+", help="PYTHONPATH of each build to sweep (with --sweep)")
    args = parser.parse_args()
    if args.sweep:
        print(f"gdstk {gdstk.__version__}, octagons {args.min} to {args.max}, factor {args.factor}, files in "
              f"{args.directory}")
        sys.exit(0 if sweep(args) else 1)
    print(f"gdstk {gdstk.__version__}, {args.count} octagons, best of {args.repeat}, files in {args.directory}")
    ok = files(args.count, args.repeat, args.directory)
    ok &= export_memory(args.count)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
