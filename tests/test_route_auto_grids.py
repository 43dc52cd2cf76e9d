"""Routes of _route_auto on grids from 1 µm down to 1/32 µm, with and without the two devices as
obstacles: a net between facing ports on one line keeps no bend, an L-shaped net one, on every
grid; a bend costs its price and the grid steps between its ends, so the length taken from a
route's cost is its drawn length."""

import pytest

from route_grid_sweep import COSTS, GRIDS, route_net

# (net, S-bends allowed, grids, bends): an S-bend may run as short as the straight line between
# its ends, so an L-shaped search with S-bends explores a band of the width of their reach;
# it stays within its budget down to an eighth of a µm here.
CASES = [
    ("facing", True, GRIDS, 0),
    ("corner", False, GRIDS, 1),
    ("corner", True, GRIDS[:4], 1),
]


@pytest.mark.parametrize("obstacles", [True, False], ids=["devices", "no-obstacles"])
@pytest.mark.parametrize(
    "kind, s_bends, grid, bends",
    [
        (kind, s_bends, grid, bends)
        for kind, s_bends, grids, bends in CASES
        for grid in grids
    ],
)
def test_bends_and_lengths_on_every_grid(kind, s_bends, grid, bends, obstacles):
    r = route_net(kind, grid, obstacles, allow_s_bends=s_bends)
    assert r["success"], r["message"]
    assert r["bends"] == bends
    assert r["drawn_length"] == pytest.approx(96.0 if kind == "facing" else 84.0)
    assert abs(r["cost_length"] - r["drawn_length"]) <= grid
    # The cost is the bends' price and a length_weight per grid step.
    expected = (
        bends * COSTS["bend_cost"] + r["drawn_length"] / grid * COSTS["length_weight"]
    )
    assert r["cost"] == pytest.approx(expected, abs=COSTS["length_weight"])
