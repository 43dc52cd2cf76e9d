"""Length matching of routed nets in `_route_auto`: buses of 8 and 32 nets of differing lengths
(ports staggered on one side: net k leaves a block at height 10 k and ends at a device 5 k um
further right), matched by one group.

Prints per bus: the matching time (the best call with the group minus the best call without), the
bends the matching added, the number of measure callbacks, whether the group ended matched, and
the spread of the residuals (largest minus smallest) against the group's tolerance.

Baseline: when gdsfactory is importable (a bench-only install, `pip install gdsfactory`, best in a
virtual environment made with `--system-site-packages`; it is no dependency of the project) and
its `route_bundle` takes a path-length matching configuration (or the older release offers
`get_bundle_path_length_match`), the same buses are routed as one bundle with one loop per net,
and its time, bends and spread (of its own route lengths) are printed beside ours; otherwise the
reason is printed. Run:
`PYTHONPATH=build/dev/python python3 bench/bench_route_matching.py` (`--nets 8` for a shorter run).
"""

import argparse
import inspect
import math
import sys
import time
import warnings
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


def run(n, groups):
    """The time of one call on a fresh bus, and its report."""
    top, nets, obstacles = bus(n)
    start = time.perf_counter()
    report = ext._route_auto(*route_auto_args(top, nets, Factories(), obstacles=obstacles, matching=groups))
    return time.perf_counter() - start, report


def best_times(n, request, repeat):
    """The best of `repeat` calls without and with the group, alternated so that both see the same
    load of a shared machine, and the report of a call without the group."""
    plain_best = match_best = math.inf
    for _ in range(repeat):
        plain_time, plain = run(n, [])
        match_time, _ = run(n, [(0, request, 1.0, Measure())])
        plain_best, match_best = min(plain_best, plain_time), min(match_best, match_time)
    return plain_best, match_best, plain


def load_gdsfactory():
    """The gdsfactory module with its generic PDK active, or the reason why there is no baseline."""
    try:
        import gdsfactory as gf
        from gdsfactory.gpdk import PDK
    except Exception as e:  # noqa: BLE001 - any import failure means no baseline
        return None, f"gdsfactory is not installed ({type(e).__name__}: {e}); no baseline"
    PDK.activate()
    try:  # its routing errors also come as warnings, which the bench prints once per bus
        from loguru import logger

        logger.disable("gdsfactory")
    except ImportError:
        pass
    route_bundle = getattr(gf.routing, "route_bundle", None)
    if route_bundle is not None and "path_length_matching_config" in inspect.signature(route_bundle).parameters:
        return gf, None
    if hasattr(gf.routing, "get_bundle_path_length_match"):
        return gf, None
    return None, f"gdsfactory {gf.__version__} offers no path-length matching for a bundle; no baseline"


def gdsfactory_bus(gf, n, matched, repeat=3):
    """The same bus as one bundle: best time of `repeat` calls, route lengths (um), bends, and the
    first warning of the last call."""
    layer = gf.get_layer("WG")
    best, lengths, bends, notes = math.inf, [], [], []
    for _ in range(repeat):
        c = gf.Component()
        starts = [gf.Port(name=f"a{k}", center=(10 * n, 5 + 10 * k), width=0.5, orientation=0, layer=layer)
                  for k in range(n)]
        ends = [gf.Port(name=f"b{k}", center=(50 * n + 5 * k, 5 + 10 * k), width=0.5, orientation=180, layer=layer)
                for k in range(n)]
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            start = time.perf_counter()
            if hasattr(gf.routing, "get_bundle_path_length_match") and not matched:
                routes = gf.routing.get_bundle(starts, ends)
            elif hasattr(gf.routing, "get_bundle_path_length_match"):
                routes = gf.routing.get_bundle_path_length_match(starts, ends, nb_loops=1)
            else:
                config = {"loops": 1} if matched else None
                routes = gf.routing.route_bundle(c, starts, ends, cross_section="strip",
                                                 path_length_matching_config=config)
            best = min(best, time.perf_counter() - start)
        lengths = [r.length / 1000 for r in routes]
        bends = [getattr(r, "n_bend90", 0) for r in routes]
        notes = [str(w.message) for w in caught]
    return best, lengths, bends, notes


def gdsfactory_line(gf, n):
    try:
        plain_time, _, _, _ = gdsfactory_bus(gf, n, False)
        match_time, lengths, bends, notes = gdsfactory_bus(gf, n, True)
    except Exception as e:  # noqa: BLE001 - the peer's failure is part of the figure
        return f"    gdsfactory {gf.__version__}: route_bundle failed: {type(e).__name__}: {str(e)[:200]}"
    spread = max(lengths) - min(lengths) if lengths else 0.0
    line = (
        f"    gdsfactory {gf.__version__} bundle, one loop per net: bundle {1e3 * plain_time:.1f} ms, "
        f"matching {1e3 * (match_time - plain_time):.1f} ms, bends {sum(bends)}, spread {spread:.6f} um"
    )
    if notes:
        line += f"; warning: {notes[0][:200]}"
    return line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nets", type=int, nargs="+", default=[8, 32])
    args = parser.parse_args()
    gf, missing = load_gdsfactory()
    if missing:
        print(missing)
    for n in args.nets:
        request = ext.PathLengthMatching()
        plain_time, match_time, plain = best_times(n, request, 9 if n <= 8 else 5)
        measure = Measure()
        _, report = run(n, [(0, request, 1.0, measure)])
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
        if gf is not None:
            print(gdsfactory_line(gf, n))


if __name__ == "__main__":
    main()
