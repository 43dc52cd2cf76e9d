"""Many nets routed together by `_route_auto`: buses and fans between two rows of instances.

Two rows of blocks face each other 150 um apart, each block with 8 ports at a pitch of 2 um on the
facing side. A bus joins port i of the lower row to port i of the upper row (parallel, no crossing
needed); a fan shifts the upper row sideways by half a block, so that every net bends; a swapped
fan exchanges the targets of neighbouring nets, so that every pair must cross. Each case runs with
and without crossings allowed and with 0 and 2 reroute rounds, and prints the successful nets, the
total route length (`_route_length` of the route components) and the wall time. The cells and section factories
are those of the router tests (`tests/route_auto_cells.py`). Goal: every net of the 128-net bus in
under 10 s on one core.

gdsfactory's `route_bundle` is a bundle router, not a grid router (it lays a bundle of parallel
routes by construction and does not search around obstacles), so no peer figures are printed; the
allowed benchmark packages hold no grid router. Run:
`PYTHONPATH=build/dev/python python3 bench/bench_route_auto.py` (`--sizes 32` for a shorter run).
"""

import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

# The package first: it provides the simulation stand-in that the test cells import.
from tessarindle import extension as ext  # noqa: E402
from route_auto_cells import TECHNOLOGY, Factories, port, rectangle, route_auto_args  # noqa: E402

PORTS = 8
PITCH = 2.0
WIDTH = PORTS * PITCH + 4
GAP = 150.0


def block(name, facing_up):
    c = ext.Component(name, TECHNOLOGY)
    rectangle(c, 0, 0, WIDTH, 4)
    for i in range(PORTS):
        x = 3 + i * PITCH
        if facing_up:
            port(c, f"P{i}", x, 4, 270)
        else:
            port(c, f"P{i}", x, 0, 90)
    return c


def scene(nets, shift):
    top = ext.Component("TOP", TECHNOLOGY)
    lower_cell, upper_cell = block("LOWER", True), block("UPPER", False)
    count = nets // PORTS
    lower = [ext.Reference(lower_cell, (k * (WIDTH + 4), 0)) for k in range(count)]
    upper = [ext.Reference(upper_cell, (k * (WIDTH + 4) + shift, GAP)) for k in range(count)]
    for r in lower + upper:
        top.add(r)
    return top, lower, upper


def run(nets, kind, crossings, rounds):
    top, lower, upper = scene(nets, (WIDTH + 4) / 2 if kind != "bus" else 0.0)
    pairs = []
    for i in range(nets):
        j = i ^ 1 if kind == "swapped fan" else i
        pairs.append(((lower[i // PORTS], f"P{i % PORTS}", 0), (upper[j // PORTS], f"P{j % PORTS}", 0)))
    args = route_auto_args(
        top,
        pairs,
        Factories(),
        obstacles=lower + upper,
        crossing=None if not crossings else route_auto_args(top, [], Factories())[4],
        crossing_limit=-1 if crossings else 0,
        net_reorder=True,
        max_reroute_rounds=rounds,
        max_iterations=200000,
        refine_routes=False,
    )
    start = time.perf_counter()
    report = ext._route_auto(*args)
    elapsed = time.perf_counter() - start
    length = sum(
        ext._route_length(r.component, (1, 0), None)
        for r in top.references
        if r.component.name.startswith("route_auto_")
    )
    return report, length, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[32, 128])
    parser.add_argument("--kinds", nargs="+", default=["bus", "fan", "swapped fan"])
    options = parser.parse_args()
    print(f"{'case':<28}{'nets':>6}{'routed':>8}{'crossings':>11}{'length um':>12}{'time s':>10}")
    for nets in options.sizes:
        for kind in options.kinds:
            for crossings in (False, True):
                for rounds in (0, 2):
                    label = f"{kind}, {'crossings' if crossings else 'no crossings'}, r{rounds}"
                    try:
                        report, length, elapsed = run(nets, kind, crossings, rounds)
                    except RuntimeError as error:
                        print(f"{label:<28}{nets:>6}  failed: {error}", flush=True)
                        continue
                    print(
                        f"{label:<28}{nets:>6}{report['successful_nets']:>8}{report['total_crossings']:>11}"
                        f"{length:>12.1f}{elapsed:>10.3f}",
                        flush=True,
                    )


if __name__ == "__main__":
    main()
