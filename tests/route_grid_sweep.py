"""Nets routed by _route_auto on grids from 1 µm down to 1/32 µm: a net between two facing ports
on one line 96 µm apart and an L-shaped net, with and without the two devices as obstacles.
Each run gives the bends, the search's iterations, the cost, the time, the length taken from the
cost (the cost less the fixed price of its bends and crossings, in grid steps of `grid_size`) and
the drawn length: the Manhattan distance between the two ports of every section of the assembled
route (the straights and the L-shaped bend of route_auto_cells are drawn along exactly that).

Run: PYTHONPATH=build/<dir>/python python3 tests/route_grid_sweep.py"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tessarindle import extension as ext  # noqa: E402

from route_auto_cells import TECHNOLOGY, Factories, make_device, route_auto_args  # noqa: E402

GRIDS = [1.0, 0.5, 0.25, 0.125, 0.0625, 0.03125]
COSTS = {
    "length_weight": 1.0,
    "bend_cost": 7.5,
    "bend45_cost": 10.0,
    "crossing_cost": 20.0,
}


def facing_net():
    """A's east port at (4, 2) and B's west port at (100, 2), facing each other."""
    return (0, 0, 0), (100, 0, 0)


def corner_net():
    """A's east port at (4, 2) and B, turned by 90 degrees, entered going north at (50, 40)."""
    return (0, 0, 0), (52, 40, 90)


def shifted_net():
    """A's east port at (4, 2) facing B's west port at (100, 3), 1 µm aside."""
    return (0, 0, 0), (100, 1, 0)


NETS = {"facing": facing_net, "corner": corner_net, "shifted": shifted_net}


def drawn_length(route):
    """The Manhattan length through the ports of each section of a route component."""
    total = 0.0
    for reference in route.references:
        centres = [copies[0].center for copies in reference.get_ports().values()]
        assert len(centres) == 2, reference.component.name
        (x0, y0), (x1, y1) = centres
        total += abs(x1 - x0) + abs(y1 - y0)
    return total


def route_net(kind, grid_size, obstacles, factories=None, **overrides):
    """One net of `kind` routed on the grid (sections from `factories`, the test ones unless
    given); a dictionary of what the sweep reports."""
    (ax, ay, ar), (bx, by, br) = NETS[kind]()
    top = ext.Component("TOP", TECHNOLOGY)
    a = ext.Reference(make_device("A"), (ax, ay), ar)
    b = ext.Reference(make_device("B"), (bx, by), br)
    top.add(a)
    top.add(b)
    settings = dict(
        COSTS,
        grid_size=grid_size,
        obstacles=[a, b] if obstacles else [],
        max_iterations=10**8,
    )
    settings.update(overrides)
    net = ((a, "E0", 0), (b, "W0", 0))
    start = time.perf_counter()
    factories = Factories() if factories is None else factories
    report = ext._route_auto(*route_auto_args(top, [net], factories, **settings))
    seconds = time.perf_counter() - start
    (entry,) = report["routes"]
    result = dict(
        kind=kind,
        grid=grid_size,
        obstacles=obstacles,
        success=entry["success"],
        message=entry["failure_message"],
        bends=entry["num_bends_90"] + entry["num_bends_45"],
        iterations=entry["iterations"],
        cost=entry["total_cost"],
        seconds=seconds,
    )
    if entry["success"]:
        fixed = (
            entry["num_bends_90"] * settings["bend_cost"]
            + entry["num_bends_45"] * settings["bend45_cost"]
            + entry["num_crossings"] * settings["crossing_cost"]
        )
        result["cost_length"] = (
            (entry["total_cost"] - fixed) * grid_size / settings["length_weight"]
        )
        routes = [
            r.component
            for r in top.references
            if r.component.name.startswith("route_auto_")
        ]
        result["drawn_length"] = sum(drawn_length(route) for route in routes)
    return result


def main():
    print(
        "| net | S-bends | grid (µm) | obstacles | bends | iterations | cost | time (s) | length from cost (µm) "
        "| drawn (µm) |"
    )
    print("|---|---|---|---|---|---|---|---|---|---|")
    for kind, s_bends in (("facing", True), ("corner", False), ("corner", True)):
        for obstacles in (True, False):
            for grid in GRIDS:
                r = route_net(kind, grid, obstacles, allow_s_bends=s_bends)
                if r["success"]:
                    tail = f"{r['cost_length']:.4f} | {r['drawn_length']:.4f}"
                else:
                    tail = f"failed: {r['message'][:60]}… | -"
                print(
                    f"| {kind} | {'yes' if s_bends else 'no'} | {grid:g} | {'yes' if obstacles else 'no'} | "
                    f"{r['bends']} | {r['iterations']} | {r['cost']:.4f} | {r['seconds']:.3f} | {tail} |",
                    flush=True,
                )


if __name__ == "__main__":
    main()
