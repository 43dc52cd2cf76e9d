"""Circle-heavy layouts as metalens and photonic-crystal designers load, write and view them, each build
named by `--builds` against gdstk and KLayout in one run.

Files (`circle_families.py`): the metalens of round pillars, the photonic-crystal slab cut by gdstk and
by KLayout, the slab's holes as outlines of their own, gdstk's regular and jittered 8- to 256-gons at
`--sizes` (1,000 to 64,000 in steps of 2, or of about 1.25 with `--fine`; `--large` goes on to
1,024,000; gdstk's slab to 8,000, its boolean taking minutes beyond), seed `--seed`; and the
grating couplers and alignment marks of the layout corpus (`--no-pdk` leaves them out).

Rows (`--tasks`):
- `io`: `load_layout` alone, with the first read of every component's structures (where circles are
  recognised), and with a GDSII write, against gdstk's `read_gds`, with every cell's polygons, and
  with `write_gds`. Each round runs every build in a child process of its own and then gdstk in
  another (all pinned to one core), each child timing every task once on every file; the minimum of
  `--rounds` rounds is kept. Beside the times, the page faults (minor) that the first read and
  gdstk's read with polygons took (`flt`, `g flt`; least of the rounds): a fault costs a microsecond
  or two, so a few hundred of them (heap memory taken from the system anew, as a file larger than
  those before needs) can make up much of the difference between two sizes. Before any time is taken, each build's first read must count as many
  structures as gdstk reads polygons and paths in every family file.
- `view`: `_ViewportScene.open` without a cache, the first full-view query of a 1024x768 viewport and
  the load of the scene's assets (which a small layout's view is drawn from), against KLayout's `LayoutView` loading the file, fitting it and drawing one 1024x768 image; each in
  a fresh pinned process per round. Besides the families: `--ellipses` random rotated ellipses of 8
  to 64 vertices on four layers (`bench_viewport_view.py`'s `ellipses4`). Printed: the minimum and
  the spread (largest / least) of the rounds, the first query's time alone and the assets' time.
- `memory`: the growth of the peak resident memory over a load (fresh process per round, the least
  kept), ours against gdstk's `read_gds`, from a trimmed heap and a reset peak.

Printed per build: the times in ms and the ratios ours / gdstk (load + read over read + polygons,
load + write over read + write), and the load of every later build over the first's (new / old).

    PYTHONPATH=build/dev/python python3 bench/bench_circle_families.py --builds build/base/python build/dev/python
    (--families metalens --sizes 1000 4000 --tasks io for a shorter run)
"""

import argparse
import ctypes
import gc
import json
import os
import resource
import subprocess
import sys
import tempfile
import time
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import circle_families  # noqa: E402
from ratios import bench_core, record  # noqa: E402

TASKS = ("io", "view", "memory")


def memory_mb(field):
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith(field)) / 1024


# ---- Child processes ----------------------------------------------------------------------------


def ours_io(files, scratch):
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()
    out = os.path.join(scratch, f"ours_{os.getpid()}.gds")

    def first_read(loaded):
        return sum(len(structures) for component in loaded.values()
                   for structures in component.structures.values())

    tasks = {
        "load": lambda path: tr.load_layout(path) and None,
        "load+read": lambda path: first_read(tr.load_layout(path)),
        "load+write": lambda path: tr.write_layout(out, *tr.load_layout(path).values()),
    }
    return time_tasks(files, tasks)


def peer_io(files, scratch):
    import gdstk

    out = os.path.join(scratch, f"gdstk_{os.getpid()}.gds")
    tasks = {
        "read": lambda path: gdstk.read_gds(path) and None,
        "read+polygons": lambda path: sum(len(cell.polygons) + len(cell.paths) for cell in gdstk.read_gds(path).cells),
        "read+write": lambda path: gdstk.read_gds(path).write_gds(out),
    }
    return time_tasks(files, tasks)


def minor_faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def time_tasks(files, tasks):
    """{file: {task: seconds, task + " faults": its minor page faults, "count": what the
    read+polygons task counted}}, every task once per file, the file's tasks in turn, after every
    task ran once untimed on the first file (the first call of each pays for what later calls find
    ready)."""
    for function in tasks.values():
        function(files[0])
    result = {}
    for path in files:
        row = result[path] = {}
        for task, function in tasks.items():
            faults = minor_faults()
            start = time.perf_counter()
            value = function(path)
            row[task] = time.perf_counter() - start
            row[task + " faults"] = minor_faults() - faults
            if task in ("load+read", "read+polygons"):
                row["count"] = value
    return result


def ours_view(path):
    from tessarindle import extension as ext  # (first: it provides the stand-in sorvex)
    import sorvex

    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    start = time.perf_counter()
    scene = ext._ViewportScene.open(path, technology=technology, cache_dir="")
    opened = time.perf_counter()
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    asked = time.perf_counter()
    packet = scene.query(x0, y0, x1, y1, viewport_width=1024.0, viewport_height=768.0)
    end = time.perf_counter()
    # A front end loads the scene's assets once to draw what the query places from them (a small
    # layout's top cell is drawn from its resident asset): part of the first view.
    assets = scene.assets()
    loaded = time.perf_counter()
    return {"total": opened - start + loaded - asked, "open": opened - start, "query": end - asked,
            "assets": loaded - end, "packet": len(packet), "asset bytes": len(assets)}


def klayout_view(path):
    from bench_viewport_view import klayout_show

    return {"total": klayout_show(path)[0]}


def load_memory(side, path):
    if side == "ours":
        import tessarindle as tr

        tr.config.default_technology = tr.basic_technology()
        load = tr.load_layout
    else:
        import gdstk

        load = gdstk.read_gds
    # From a trimmed heap and a reset peak: heap memory the imports freed (compiling a package whose
    # byte code is out of date frees over half a megabyte) would otherwise take the load's first
    # allocations unseen, and a peak of the imports could stand for the load's.
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    with open("/proc/self/clear_refs", "w") as clear:
        clear.write("5")
    base = memory_mb("VmRSS")
    loaded = load(path)
    peak = memory_mb("VmHWM")
    del loaded
    return {"growth": peak - base}


def child_main(mode, arguments):
    warnings.simplefilter("ignore")
    if mode in ("ours-io", "peer-io"):
        scratch, files = arguments[0], arguments[1:]
        result = (ours_io if mode == "ours-io" else peer_io)(files, scratch)
    elif mode == "ours-view":
        result = ours_view(arguments[0])
    elif mode == "klayout-view":
        result = klayout_view(arguments[0])
    else:
        result = load_memory(mode.split("-")[0], arguments[0])
    print(json.dumps(result))


def run_child(mode, arguments, build):
    environment = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    if build:
        environment["PYTHONPATH"] = build
    command = ["taskset", "-c", bench_core(), sys.executable, os.path.abspath(__file__), "--child", mode, *arguments]
    output = subprocess.run(command, env=environment, check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


# ---- The parent ---------------------------------------------------------------------------------


def inputs(args, directory):
    """[(row name, path, whether the structure counts must agree)]."""
    rows = []
    sizes, size = [], args.sizes[0]
    last = 1_024_000 if args.large else args.sizes[1]
    while size <= last:
        # --fine: three sizes a doubling, each about 1.25 times the one before (1000, 1250, 1600, 2000, ...)
        sizes += [step for step in ((size, size * 5 // 4, size * 8 // 5) if args.fine else (size,)) if step <= last]
        size *= 2
    for family in args.families:
        for size in circle_families.family_sizes(family, sizes):
            rows.append((f"{family} {size}", circle_families.family_file(family, size, args.seed, directory), True))
    if args.pdk:
        rows += [(os.path.basename(path), path, False) for path in circle_families.pdk_files()]
    return rows


def minimum_into(best, found):
    for key, value in found.items():
        if isinstance(value, dict):
            minimum_into(best.setdefault(key, {}), value)
        elif isinstance(value, (int, float)):
            best.setdefault(key, []).append(value)


def least(values):
    return min(values)


def spread(values):
    return max(values) / min(values) if min(values) > 0 else float("inf")


def io_table(rows, builds, rounds, scratch):
    paths = [path for _, path, _ in rows]
    found = {build: {} for build in builds}
    peers = {}
    for round_index in range(rounds):
        for build in builds[:: 1 if round_index % 2 == 0 else -1]:
            minimum_into(found[build], run_child("ours-io", [scratch, *paths], build))
        minimum_into(peers, run_child("peer-io", [scratch, *paths], None))
        if round_index == 0:
            for name, path, strict in rows:
                theirs = peers[path]["count"][0]
                for build in builds:
                    ours = found[build][path]["count"][0]
                    if ours != theirs:
                        message = f"{name}: {build or 'this build'} reads {ours} structures, gdstk {theirs} polygons and paths"
                        if strict:
                            raise SystemExit(message)
                        print(message, file=sys.stderr)
    first = builds[0]
    labels = [os.path.basename(os.path.dirname(build.rstrip("/"))) if build else "this" for build in builds]
    print("\nload + first read, load + GDSII write, load (ms, minimum of rounds); ratios ours / gdstk")
    header = f"{'file':30} {'build':>8} {'load':>8} {'+read':>8} {'+write':>8} {'g read':>8} {'g +pol':>8} " \
             f"{'g +wr':>8} {'read/g':>7} {'write/g':>7} {'load/1st':>8} {'flt':>5} {'g flt':>5}"
    print(header)
    for name, path, _ in rows:
        peer = {task: least(peers[path][task]) for task in ("read", "read+polygons", "read+write")}
        for build, label in zip(builds, labels):
            ours = {task: least(found[build][path][task]) for task in ("load", "load+read", "load+write")}
            base = least(found[first][path]["load"])
            print(f"{name[:30]:30} {label[:8]:>8} {ours['load'] * 1e3:8.2f} {ours['load+read'] * 1e3:8.2f} "
                  f"{ours['load+write'] * 1e3:8.2f} {peer['read'] * 1e3:8.2f} {peer['read+polygons'] * 1e3:8.2f} "
                  f"{peer['read+write'] * 1e3:8.2f} {ours['load+read'] / peer['read+polygons']:7.2f} "
                  f"{ours['load+write'] / peer['read+write']:7.2f} {ours['load'] / base:8.2f} "
                  f"{least(found[build][path]['load+read faults']):5d} {least(peers[path]['read+polygons faults']):5d}")
        ours = {task: least(found[builds[-1]][path][task]) for task in ("load", "load+read", "load+write")}
        record("circle family load and first read", name, ours["load+read"], gdstk=peer["read+polygons"])
        record("circle family load and GDSII write", name, ours["load+write"], gdstk=peer["read+write"])


def view_table(rows, builds, rounds):
    found = {build: {} for build in builds}
    peers = {}
    for round_index in range(rounds):
        for name, path in rows:
            for build in builds[:: 1 if round_index % 2 == 0 else -1]:
                minimum_into(found[build].setdefault(path, {}), run_child("ours-view", [path], build))
            minimum_into(peers.setdefault(path, {}), run_child("klayout-view", [path], None))
    labels = [os.path.basename(os.path.dirname(build.rstrip("/"))) if build else "this" for build in builds]
    print("\nviewport open + first full view against KLayout's LayoutView load + fit + one 1024x768 image "
          "(ms: minimum, spread = largest / least of the rounds)")
    print(f"{'file':30} {'build':>8} {'ours':>8} {'spread':>6} {'query':>7} {'spread':>6} {'KLayout':>8} "
          f"{'spread':>6} {'ratio':>6} {'packet':>9} {'assets':>7} {'bytes':>9}")
    for name, path in rows:
        theirs = peers[path]["total"]
        for build, label in zip(builds, labels):
            ours = found[build][path]
            print(f"{name[:30]:30} {label[:8]:>8} {least(ours['total']) * 1e3:8.1f} {spread(ours['total']):6.2f} "
                  f"{least(ours['query']) * 1e3:7.2f} {spread(ours['query']):6.2f} {least(theirs) * 1e3:8.1f} "
                  f"{spread(theirs):6.2f} {least(ours['total']) / least(theirs):6.2f} {ours['packet'][0]:9d} "
                  f"{least(ours['assets']) * 1e3:7.2f} {ours['asset bytes'][0]:9d}")
        record("circle family viewport open and full view", name, least(found[builds[-1]][path]["total"]),
               klayout=least(theirs))


def memory_table(rows, builds, rounds):
    found = {build: {} for build in builds}
    peers = {}
    for _ in range(rounds):
        for name, path in rows:
            for build in builds:
                minimum_into(found[build].setdefault(path, {}), run_child("ours-memory", [path], build))
            minimum_into(peers.setdefault(path, {}), run_child("gdstk-memory", [path], None))
    labels = [os.path.basename(os.path.dirname(build.rstrip("/"))) if build else "this" for build in builds]
    print("\npeak memory growth of a load (MB, least of the rounds), ours / gdstk")
    print(f"{'file':30} " + " ".join(f"{label[:8]:>8} {'ratio':>6}" for label in labels) + f" {'gdstk':>8}")
    for name, path in rows:
        theirs = least(peers[path]["growth"])
        cells = " ".join(f"{least(found[build][path]['growth']):8.1f} "
                         f"{least(found[build][path]['growth']) / max(theirs, 1e-9):6.2f}" for build in builds)
        print(f"{name[:30]:30} {cells} {theirs:8.1f}")


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--child":
        child_main(sys.argv[2], sys.argv[3:])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", nargs="*", choices=circle_families.FAMILIES, default=circle_families.FAMILIES)
    parser.add_argument("--sizes", type=int, nargs=2, default=(1000, 64000), metavar=("FIRST", "LAST"))
    parser.add_argument("--large", action="store_true", help="sizes up to 1,024,000")
    parser.add_argument("--fine", action="store_true", help="sizes about 1.25 times apart instead of 2")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--builds", nargs="+", default=[os.environ.get("PYTHONPATH", "")],
                        help="PYTHONPATH of each build, the old one first")
    parser.add_argument("--tasks", nargs="+", choices=TASKS, default=TASKS)
    parser.add_argument("--no-pdk", dest="pdk", action="store_false")
    parser.add_argument("--ellipses", type=int, default=100000, help="ellipses of the viewport's extra file (0: none)")
    parser.add_argument("--directory", help="where the files are written and kept (a temporary directory without)")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    print(f"core {bench_core()}, builds {args.builds}, seed {args.seed}, rounds {args.rounds}")
    with tempfile.TemporaryDirectory() as temporary, \
            tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as scratch:
        directory = args.directory or temporary
        os.makedirs(directory, exist_ok=True)
        rows = inputs(args, directory)
        if "io" in args.tasks:
            io_table(rows, args.builds, args.rounds, scratch)
        if "view" in args.tasks:
            shown = [(name, path) for name, path, _ in rows]
            if args.ellipses:
                import bench_viewport_view

                path = os.path.join(directory, f"ellipses4_{args.ellipses}.gds")
                if not os.path.exists(path):
                    bench_viewport_view.write("ellipses4", args.ellipses, path)
                shown.append((f"ellipses4 {args.ellipses}", path))
            view_table(shown, args.builds, args.rounds)
        if "memory" in args.tasks:
            memory_table([(name, path) for name, path, strict in rows if strict], args.builds, args.rounds)


if __name__ == "__main__":
    main()
