"""The one place where side-by-side benchmarks hand their timings to `bench/run.py`.

A benchmark calls `record(task, size, ours, peer=seconds, ...)` once per row it times, after it has
checked that the results agree. Run on its own, the call does nothing (the script prints its own
table); under `bench/run.py` it appends the row as one JSON line to the file named by the
BENCH_RATIO_FILE environment variable, from which `run.py` prints one table of ratios.
"""

import json
import os
import subprocess
import sys
import time


def record(task, size, ours, **peers):
    """One timed row: `ours` and each peer's time in seconds (best of its rounds); a peer whose time
    is None was not run."""
    path = os.environ.get("BENCH_RATIO_FILE")
    if not path:
        return
    row = {"task": str(task), "size": str(size), "ours": float(ours),
           "peers": {name: float(seconds) for name, seconds in peers.items() if seconds is not None}}
    with open(path, "a", encoding="utf-8") as out:
        out.write(json.dumps(row) + "\n")


def sizes_between(low, high, factor=1.25):
    """Sizes of a sweep from `low` to `high`, each `factor` times the one before, rounded."""
    sizes, size = [], float(low)
    while size <= high * 1.0001:
        sizes.append(int(round(size)))
        size *= factor
    return sizes


def best_times(functions, repeat, clock=time.perf_counter):
    """Best time and last result of each function; the libraries take turns in every round, so
    that a busy machine slows them alike. A function given as a pair (prepare, run) is timed as
    run(prepare()), prepare untimed: an input that a call changes is made anew for every round.
    `clock` reads the time (time.thread_time leaves out the time the thread waited for a core)."""
    times = {name: float("inf") for name in functions}
    results = {}
    for _ in range(repeat):
        for name, function in functions.items():
            prepare, run = function if isinstance(function, tuple) else (lambda: None, lambda _: function())
            results[name] = None  # the previous result is freed before the next run
            argument = prepare()
            start = clock()
            results[name] = run(argument)
            times[name] = min(times[name], clock() - start)
    return times, results


def klayout_region(rings, grid):
    """A KLayout region of the rings (vertices in micrometres) on a grid of `grid` micrometres."""
    import klayout.db as kdb
    import numpy as np
    region = kdb.Region()
    for ring in rings:
        points = np.rint(np.asarray(ring) / grid).astype(np.int64)
        region.insert(kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in points]))
    return region


def klayout_sizing(region, *arguments):
    """KLayout's `region.sized(*arguments)` as one call does it, for best_times: KLayout keeps a
    region's merged form once an offset has made it and sizes the same region again without
    merging, so each round sizes a region made anew from the same polygons (merge included, as
    every other library's offset merges in every call)."""
    import klayout.db as kdb
    polygons = list(region.each())
    return (lambda: kdb.Region(polygons)), (lambda fresh: fresh.sized(*arguments))


def _idle_ticks():
    """Idle ticks of each core this process may run on, from /proc/stat."""
    allowed = os.sched_getaffinity(0)
    ticks = {}
    with open("/proc/stat", encoding="ascii") as stat:
        for line in stat:
            name, *fields = line.split()
            if name.startswith("cpu") and name != "cpu" and int(name[3:]) in allowed:
                ticks[int(name[3:])] = int(fields[3]) + int(fields[4])  # idle + iowait
    return ticks


def bench_core():
    """The core that pinned benchmark children run on: BENCH_CORE when set, else the core idlest over
    a quarter of a second, chosen once and handed on through BENCH_CORE, so that two benchmarks
    started on a shared machine seldom take turns on one core."""
    chosen = os.environ.get("BENCH_CORE")
    if chosen is None:
        before = _idle_ticks()
        time.sleep(0.25)
        after = _idle_ticks()
        chosen = str(max(sorted(after), key=lambda core: after[core] - before.get(core, 0)))
        os.environ["BENCH_CORE"] = chosen
    return chosen


def child_rows(script, build, arguments):
    """The JSON rows printed by `script` run with `arguments` in a process of its own on the build
    at PYTHONPATH `build` (the environment's own with None)."""
    environment = dict(os.environ)
    if build:
        environment["PYTHONPATH"] = build
    output = subprocess.run([sys.executable, os.path.abspath(script), *arguments], env=environment, check=True,
                            capture_output=True, text=True).stdout
    return [json.loads(line) for line in output.splitlines() if line.startswith("{")]
