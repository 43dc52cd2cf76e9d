"""Object-file writes of many new polygons in the settings where a writer's memory comes fresh or
is taken back: write_tsr of polygons made anew (their identifiers are made while writing) against
gdstk's write_gds of the same polygons, in processor time and elapsed time.

Three settings, each in processes of their own, one process per build and setting, the builds'
processes taking turns (--processes times each):

- first: the first write of a fresh process (ours, then gdstk's);
- repeated: --rounds writes in one process, ours and gdstk's taking turns; the best and the median;
- after loads: the same, after the process loaded a GDSII file of --load-count polygons and freed
  it three times (the allocator then holds or has handed back a large heap).

Every written file is loaded back and must hold the vertices written.

    PYTHONPATH=build/dev/python python3 bench/bench_store_reuse.py [--counts 100000 1000000]
        [--builds build/base_python build/dev/python] [--processes 3] [--rounds 6]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

import gdstk

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from bench_store import octagons  # noqa: E402

CHILD = r"""
import gc, json, os, sys, time
sys.path[:0] = {path!r}
import gdstk
import tessarindle as tr
from tessarindle import extension as ext
from bench_store import octagons, same_vertices

setting, count, rounds = {setting!r}, {count}, {rounds}
rings = octagons(count, 1)
library = gdstk.Library(unit=1e-6, precision=1e-9)
library.new_cell("POLYGONS").add(*[gdstk.Polygon(ring) for ring in rings])
tsr_path, gds_path = os.path.join({directory!r}, "reuse.tsr"), os.path.join({directory!r}, "reuse.gds")
if setting == "after loads":
    for _ in range(3):
        loaded = tr.load_layout({load_path!r})
        del loaded
        gc.collect()
times = {{"ours": [], "gdstk": [], "ours_cpu": [], "gdstk_cpu": []}}
same = True
for round_index in range(1 if setting == "first" else rounds):
    fresh = None
    fresh = [ext.Polygon(ring) for ring in rings]
    for name, function in (("ours", lambda: ext.write_tsr(tsr_path, *fresh)),
                           ("gdstk", lambda: library.write_gds(gds_path))):
        start, start_cpu = time.perf_counter(), time.process_time()
        function()
        times[name + "_cpu"].append(time.process_time() - start_cpu)
        times[name].append(time.perf_counter() - start)
    if round_index == 0:
        same &= same_vertices(ext.load_full_tsr(tsr_path, set_config=False), rings)
for path in (tsr_path, gds_path):
    os.remove(path)
print(json.dumps(dict(times, same=bool(same))))
"""

SETTINGS = ("first", "repeated", "after loads")


def run_child(build, setting, count, args, load_path):
    here = os.path.dirname(os.path.abspath(__file__))
    paths = ([os.path.abspath(build)] if build else []) + [here] + [p for p in sys.path if p]
    code = CHILD.format(path=paths, setting=setting, count=count, rounds=args.rounds, directory=args.directory,
                        load_path=load_path)
    env = dict(os.environ)
    if build:
        env["PYTHONPATH"] = os.path.abspath(build)
    result = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True, env=env)
    return json.loads(result.stdout.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--counts", type=int, nargs="+", default=[100000, 1000000])
    parser.add_argument("--load-count", type=int, default=1000000)
    parser.add_argument("--builds", nargs="+", default=[None])
    parser.add_argument("--settings", nargs="+", default=list(SETTINGS), choices=SETTINGS)
    parser.add_argument("--processes", type=int, default=3)
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--directory", default=tempfile.gettempdir())
    args = parser.parse_args()

    load_path = os.path.join(args.directory, "bench_store_reuse_load.gds")
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    library.new_cell("LOAD").add(*[gdstk.Polygon(ring) for ring in octagons(args.load_count, 2)])
    library.write_gds(load_path)
    del library
    ok = True
    try:
        print(f"write_tsr of new polygons ÷ gdstk's write_gds, {args.processes} processes per build and setting, "
              f"{args.rounds} rounds; after loads: {args.load_count} polygons loaded and freed 3 times")
        print(f"{'setting':<12} {'polygons':>9} {'build':>28} {'ours ms':>8} {'med':>7} {'gdstk ms':>8} "
              f"{'cpu ratio':>9} {'med':>6} {'elapsed':>8}  per process (cpu ratio of best)")
        for setting in args.settings:
            for count in args.counts:
                runs = {build: [] for build in args.builds}
                for _ in range(args.processes):
                    for build in args.builds:
                        runs[build].append(run_child(build, setting, count, args, load_path))
                for build in args.builds:
                    rows = runs[build]
                    ok &= all(row["same"] for row in rows)
                    ours = min(min(row["ours_cpu"]) for row in rows)
                    gd = min(min(row["gdstk_cpu"]) for row in rows)
                    median = statistics.median(t for row in rows for t in row["ours_cpu"])
                    gd_median = statistics.median(t for row in rows for t in row["gdstk_cpu"])
                    elapsed = min(min(row["ours"]) for row in rows) / min(min(row["gdstk"]) for row in rows)
                    each = " ".join(f"{min(row['ours_cpu']) / min(row['gdstk_cpu']):.2f}" for row in rows)
                    label = (build or "ours")[-28:]
                    print(f"{setting:<12} {count:>9} {label:>28} {ours * 1e3:8.1f} {median * 1e3:7.1f} {gd * 1e3:8.1f} "
                          f"{ours / gd:9.2f} {median / gd_median:6.2f} {elapsed:8.2f}  {each}"
                          + ("" if all(row["same"] for row in rows) else "  VERTICES DIFFER"), flush=True)
    finally:
        os.remove(load_path)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
