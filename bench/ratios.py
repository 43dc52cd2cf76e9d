"""The one place where side-by-side benchmarks hand their timings to `bench/run.py`.

A benchmark calls `record(task, size, ours, peer=seconds, ...)` once per row it times, after it has
checked that the results agree. Run on its own, the call does nothing (the script prints its own
table); under `bench/run.py` it appends the row as one JSON line to the file named by the
BENCH_RATIO_FILE environment variable, from which `run.py` prints one table of ratios.
"""

import json
import os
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


def best_times(functions, repeat):
    """Best time and last result of each function; the libraries take turns in every round, so
    that a busy machine slows them alike."""
    times = {name: float("inf") for name in functions}
    results = {}
    for _ in range(repeat):
        for name, function in functions.items():
            start = time.perf_counter()
            results[name] = function()
            times[name] = min(times[name], time.perf_counter() - start)
    return times, results
