"""Length matching of drawn routes: `_match_geometry` on drawn buses of parallel routes of
staggered length, with the test-side route helper (tests/drawn_routes.py) as callables: a router
that rebuilds a route or a stub through the way points it gets, and the route length as measure.

Two cases per bus size: one cluster of straight parallel routes of staggered lengths matched to a
common target (free bends), and an ordered fan of routes rising by staggered amounts matched under
the "equal" bend contract (the bus ride). Printed per case: the time, the callback counts (measure,
apply_polyline, build_route), the bends added, and the spread of the measured lengths (largest minus
smallest, for the cluster also the largest miss of the target) against the tolerance.

No peer library is run: the PyPI packages allowed for benchmarks (gdstk, klayout, scikit-rf) offer
no path-length matching of a bundle, and gdsfactory is not among them.

Run: `PYTHONPATH=build/dev/python python3 bench/bench_match_geometry.py` (`--sizes 8` for a
shorter run).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from tessarindle import extension as ext  # noqa: E402

from drawn_routes import DrawnCalls, Sections  # noqa: E402

TOLERANCE = 0.01
PITCH = 20.0


def cluster_bus(sections, n):
    """Straight routes 20 um apart, each 5 um longer than the one below it."""
    routes = [sections.route((0, PITCH * i, 0), (600 + 5 * i, PITCH * i, 180)) for i in range(n)]
    target = 600 + 5 * n + 60.0
    return routes, [target] * n, 0


def fan_bus(sections, n):
    """A fan from x = 0 to x = 400 whose routes rise by 200 + 5 i um, turning at staggered x."""
    routes = []
    for i in range(n):
        start, end = PITCH * i, 200 + (PITCH + 5) * i
        x = 150 + 6 * (n - 1 - i)
        routes.append(sections.route((0, start, 0), (400, end, 180), [(x, (start + end) / 2, 90)]))
    return routes, [0.0] * n, 2


def run(name, build, n):
    sections = Sections()
    routes, targets, bends = build(sections, n)
    calls = DrawnCalls(sections, routes)
    start = time.perf_counter()
    result = ext._match_geometry(routes, targets, [5.0] * n, [], None, [], calls.measure, calls.build_route,
                                 calls.apply_polyline, calls.restore_route, TOLERANCE, 1.0, 2.0, bends, 1.0, 0.0)
    elapsed = time.perf_counter() - start
    lengths = [sections.measure(route) for route in routes]
    spread = max(lengths) - min(lengths)
    reached = result["targets"] or targets
    miss = max(abs(length - target) for length, target in zip(lengths, reached))
    notes = result["notes"] if len(result["notes"]) < 60 else result["notes"][:57] + "..."
    print(f"{name:8} {n:3} routes  {elapsed * 1e3:9.1f} ms  measure {calls.count('measure'):5}  "
          f"apply_polyline {calls.count('apply_polyline'):5}  build_route {calls.count('build_route'):3}  "
          f"bends added {sum(result['added_bends']):4}  spread {spread:.4f}  largest miss {miss:.4f}  "
          f"(tolerance {TOLERANCE})  handled {result['handled']}  {notes}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[8, 32])
    arguments = parser.parse_args()
    for n in arguments.sizes:
        run("cluster", cluster_bus, n)
        run("fan", fan_bus, n)
    print("peer: none run (no allowed benchmark package matches path lengths of a bundle)")


if __name__ == "__main__":
    main()
