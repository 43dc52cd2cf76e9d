"""Length matching of routed nets in `_route_auto`: buses of 8 and 32 nets of differing lengths
(ports staggered on one side: net k leaves a block at height 10 k and ends at a device 5 k um
further right), matched by one group.

Prints per bus: the matching time (the best call with the group minus the best call without), the
bends the matching added, the number of measure callbacks, whether the group ended matched, and
the spread of the residuals (largest minus smallest) against the group's tolerance. No peer
library is run. Run:
`PYTHONPATH=build/dev/python python3 bench/bench_route_matching.py` (`--nets 8` for a shorter run).
"""

import argparse
import math
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))

from tessarindle import extension as ext  # noqa: E402

from route_auto_cells import TECHNOLOGY, Factories, make_device, route_auto_args  # noqa: E402


class Measure:
    def __init__(self):
        self.calls = 0

    def __call__(self, component):
        self.calls += 1
        if component.name == "BEND":
            return math.pi
        a, b = [p.center for p in component.ports.values()]
        return float(math.hypot(b[0] - a[0], b[1] - a[1]))


def bus(n):
    top = ext.Component("TOP", TECHNOLOGY)
    left = ext.Reference(make_device("L", ys=[5 + 10 * k for k in range(n)], size=10 * n), (0, 0))
    top.add(left)
    obstacles = [left]
    nets = []
    for k in range(n):
        device = ext.Reference(make_device(f"D{k}"), (10 * n + 40 * n + 5 * k, 3 + 10 * k))
        top.add(device)
        obstacles.append(device)
        nets.append(((left, f"E{k}", 0), (device, "W0", 0)))
    return top, nets, obstacles


def run(n, groups, repeat=3):
    """The best time of `repeat` calls on fresh buses, and the last report."""
    best = math.inf
    for _ in range(repeat):
        top, nets, obstacles = bus(n)
        start = time.perf_counter()
        report = ext._route_auto(*route_auto_args(top, nets, Factories(), obstacles=obstacles, matching=groups))
        best = min(best, time.perf_counter() - start)
    return best, report


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nets", type=int, nargs="+", default=[8, 32])
    args = parser.parse_args()
    for n in args.nets:
        plain_time, plain = run(n, [])
        request = ext.PathLengthMatching()
        match_time, _ = run(n, [(0, request, 1.0, Measure())])
        measure = Measure()
        _, report = run(n, [(0, request, 1.0, measure)], repeat=1)
        (group,) = report["matching"]
        spread = max(group["residuals"]) - min(group["residuals"]) if group["residuals"] else 0.0
        print(
            f"{n:3d} nets: routed {plain['successful_nets']}/{n} in {1e3 * plain_time:.1f} ms, "
            f"matching {1e3 * (match_time - plain_time):.1f} ms, "
            f"added bends {sum(group['added_bends'])}, measure calls {measure.calls}, handled {group['handled']}, "
            f"spread {spread:.6f} um (tolerance {request.tolerance or 0.001:g} um)"
        )
        if group["notes"]:
            print("    notes:", group["notes"][:300])


if __name__ == "__main__":
    main()
