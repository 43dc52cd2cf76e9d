"""Runs the side-by-side benchmarks and prints one table of time ratios against the peers.

    PYTHONPATH=build/dev/python python3 bench/run.py --quick    # small sizes, a few minutes
    PYTHONPATH=build/dev/python python3 bench/run.py --full     # each benchmark's own sizes
    python3 bench/run.py --quick --only paths text              # benchmarks whose name holds a word

Each benchmark runs in its own process, checks that the libraries agree before it times anything
(a benchmark whose results differ exits with an error and gives no rows), and hands every timed
row to `ratios.record`. The table gives our time, the fastest peer's and the ratio ours / fastest
(below 1: we are faster). Peers that are not installed are left out by the benchmarks that can do
without them; a benchmark that needs a missing peer shows as failed with its message.
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent

# (benchmark script, arguments for --quick); --full runs each script with its own defaults.
SUITE = [
    ("bench_store.py", ["--count", "30000"]),
    ("bench_layout_io.py", ["--sizes", "3000", "10000", "--cells", "10", "--placements", "1000", "--rounds", "2"]),
    ("bench_gds_read.py", ["--cells", "20", "--shapes", "200", "--circles", "20000", "--rounds", "2"]),
    ("bench_layout_corpus.py", ["--rounds", "2"]),
    ("bench_circle_loads.py", ["--sizes", "1000", "1600", "--rounds", "2"]),
    ("bench_circle_families.py", ["--sizes", "1000", "2000", "--rounds", "2", "--no-pdk", "--ellipses", "10000",
                                  "--tasks", "io", "view"]),
    ("bench_load_paths_labels.py", ["--count", "2000", "--rounds", "2", "--repeat", "2"]),
    ("bench_oasis_write.py", ["--families", "regular64", "stars", "--sizes", "2000", "3125", "--rounds", "2"]),
    ("bench_photonic_geometry.py", ["--sizes", "100", "1000"]),
    ("bench_paths.py", ["--sections", "40", "400", "--repeat", "5"]),
    ("bench_text.py", ["--length", "2000"]),
    ("bench_component_copy.py", ["--levels", "6", "--repeats", "5"]),
    ("bench_extraction.py", ["--wires", "40", "--segments", "50"]),
    ("bench_route_collisions.py", ["--routes", "200", "--obstacles", "50"]),
    ("bench_extrusion.py", ["--count", "2000"]),
    ("bench_component_extrusion.py", ["--count", "2000"]),
    ("bench_connect.py", ["--mesh", "4"]),
    ("bench_terminal_matrices.py", ["--sizes", "2", "8", "32"]),
    ("bench_network_conversions.py", ["--sizes", "2", "8", "32"]),
    ("bench_passivity.py", ["--repeats", "3"]),
    ("bench_vector_fitting.py", ["--repeats", "2"]),
    ("bench_time_domain.py", ["--steps", "100000"]),
    ("bench_monte_carlo.py", []),
    ("bench_viewport_view.py", ["--count", "30000", "--rounds", "2"]),
]


def run_one(script, arguments, timeout):
    """The rows one benchmark recorded, and its failure text (None when it ran through)."""
    with tempfile.NamedTemporaryFile("r", suffix=".jsonl", delete=False) as handle:
        rows_path = handle.name
    environment = dict(os.environ, BENCH_RATIO_FILE=rows_path)
    try:
        completed = subprocess.run([sys.executable, str(HERE / script), *arguments], env=environment,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   timeout=timeout)
        failure = None
        if completed.returncode != 0:
            lines = [line for line in completed.stdout.strip().splitlines() if line.strip()]
            failure = lines[-1] if lines else f"exit status {completed.returncode}"
    except subprocess.TimeoutExpired:
        failure = f"no end within {timeout} s"
    rows = [json.loads(line) for line in pathlib.Path(rows_path).read_text().splitlines() if line]
    os.unlink(rows_path)
    if failure is None and not rows:
        failure = "recorded no rows"
    return rows, failure


def format_table(results):
    header = f"{'benchmark':24} {'task':36} {'size':>16} {'ours ms':>10} {'fastest peer':>16} {'peer ms':>10} {'ratio':>7}"
    lines = [header, "-" * len(header)]
    for script, rows, failure in results:
        name = script.removeprefix("bench_").removesuffix(".py")
        for row in rows:
            if not row["peers"]:
                continue
            peer, seconds = min(row["peers"].items(), key=lambda item: item[1])
            ratio = row["ours"] / seconds if seconds > 0 else float("inf")
            lines.append(f"{name:24} {row['task'][:36]:36} {row['size'][:16]:>16} {row['ours'] * 1e3:10.3f} "
                         f"{peer[:16]:>16} {seconds * 1e3:10.3f} {ratio:7.2f}")
        if failure:
            lines.append(f"{name:24} FAILED: {failure}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    size = parser.add_mutually_exclusive_group()
    size.add_argument("--quick", action="store_true", help="small sizes (the default)")
    size.add_argument("--full", action="store_true", help="each benchmark's own sizes")
    parser.add_argument("--only", nargs="+", default=[], help="benchmarks whose file name holds one of these")
    parser.add_argument("--timeout", type=float, default=None, help="seconds per benchmark")
    args = parser.parse_args()
    timeout = args.timeout or (3600.0 if args.full else 600.0)

    results = []
    for script, quick_arguments in SUITE:
        if args.only and not any(word in script for word in args.only):
            continue
        started = time.perf_counter()
        rows, failure = run_one(script, [] if args.full else quick_arguments, timeout)
        print(f"{script}: {len(rows)} rows in {time.perf_counter() - started:.1f} s"
              + (f" (failed: {failure})" if failure else ""), file=sys.stderr)
        results.append((script, rows, failure))
    print(format_table(results))
    ratios = [row["ours"] / min(row["peers"].values()) for _, rows, _ in results for row in rows
              if row["peers"] and min(row["peers"].values()) > 0]
    if ratios:
        product = 1.0
        for ratio in ratios:
            product *= ratio
        print(f"\n{len(ratios)} rows; geometric mean of the ratios {product ** (1 / len(ratios)):.2f}, "
              f"{sum(r <= 1.0 for r in ratios)} at or below 1")
    return 1 if any(failure for _, _, failure in results) else 0


if __name__ == "__main__":
    sys.exit(main())
