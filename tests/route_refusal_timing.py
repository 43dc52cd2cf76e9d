"""How long _route_auto takes to refuse a net on a grid too fine for its search budget, with both
cost weights 0, a positive `side_weight`, and a positive `clearance_weight` with 64 clearance
cells: the refusal comes from the arguments, before the obstacles are entered in the grid, so
the three take about as long.

Run: PYTHONPATH=build/<dir>/python python3 tests/route_refusal_timing.py"""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from test_route_auto import Scene  # noqa: E402

GRID = 0.005
WEIGHTS = {
    "both weights 0": {},
    "side_weight 1": {"side_weight": 1.0},
    "clearance_weight 1, 64 cells": {"clearance_weight": 1.0, "clearance_cells": 64},
}


def refusal(overrides):
    """(seconds, message) of one refused call on a fresh scene."""
    scene = Scene()
    start = time.perf_counter()
    try:
        scene.run(grid_size=GRID, **overrides)
    except ValueError as error:
        return time.perf_counter() - start, str(error)
    raise AssertionError("the call was not refused")


def main():
    for label, overrides in WEIGHTS.items():
        seconds, message = refusal(overrides)
        print(f"| {label} | {seconds:.3f} s | {message} |", flush=True)


if __name__ == "__main__":
    main()
