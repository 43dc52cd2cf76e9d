"""Routes of _route_auto on grids from 1 µm down to 1/32 µm, with and without the two devices as
obstacles: a net between facing ports on one line keeps no bend, an L-shaped net one, on every
grid; a bend costs its price and the grid steps between its ends, so the length taken from a
route's cost is its drawn length."""

import math

import pytest
from tessarindle import extension as ext

from route_auto_cells import CORE, TECHNOLOGY, Factories
from route_grid_sweep import COSTS, GRIDS, route_net

# (net, S-bends allowed, grids, bends). With S-bends the search knows what each S-bend beside the
# goal's line costs beyond the steps it spans, so an L-shaped net stays within the search's
# budgets on the finest grids too.
CASES = [
    ("facing", True, GRIDS, 0),
    ("corner", False, GRIDS, 1),
    ("corner", True, GRIDS, 1),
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


class ArcLikeSBends(Factories):
    """S-bends that run straight, cross over on a slant and run straight again: shorter than the
    Manhattan way round, so an S-bend is a route's cheapest way to shift sideways."""

    def s_bend(self, **kwargs):
        self._check("s_bend", kwargs)
        length, offset = kwargs["length"], kwargs["offset"]
        c = ext.Component(f"Z{length:g},{offset:g}", TECHNOLOGY)
        points = [(length / 4, 0), (3 * length / 4, offset), (length, offset)]
        path = ext.Path((0, 0), 0.5)
        for point in points:
            path = path.segment(point)
        c.add(CORE, path)
        c.add_port(ext.Port((0, 0), 0, kwargs["port_spec"]), "P0")
        c.add_port(ext.Port((length, offset), 180, kwargs["port_spec"]), "P1")
        return c


@pytest.mark.parametrize("obstacles", [True, False], ids=["devices", "no-obstacles"])
@pytest.mark.parametrize("grid", GRIDS)
def test_shift_by_an_s_bend_costs_least(grid, obstacles):
    """Facing ports 96 µm apart along and 1 µm aside: the cheapest route is one S-bend of the length
    the router asks for (radius 5) and the straight line for the rest; the search's estimate of
    what S-bends cost must not make it miss that route on any grid."""
    factories = ArcLikeSBends()
    r = route_net("shifted", grid, obstacles, factories=factories, radius=5.0)
    assert r["success"], r["message"]
    assert r["bends"] == 0
    # The S-bend of the route is the one asked for a shift of 1 µm.
    (span,) = {
        kw["length"]
        for kind, kw in factories.calls
        if kind == "s_bend" and kw["offset"] == 1.0
    }
    assert span == pytest.approx(math.sqrt((4 * 5.0 - 1.0) * 1.0), abs=0.01)
    path_length = span / 2 + math.hypot(span / 2, 1.0)
    expected = (96.0 - span + path_length) / grid * COSTS["length_weight"]
    assert r["cost"] == pytest.approx(expected, rel=1e-9)
