"""Routes of _route_auto on grids from 1 µm down to 1/32 µm, with and without the two devices as
obstacles: a net between facing ports on one line keeps no bend, an L-shaped net one, on every
grid; a bend costs its price and the grid steps between its ends, so the length taken from a
route's cost is its drawn length."""

import math

import pytest
from tessarindle import extension as ext

from route_auto_cells import CORE, TECHNOLOGY, Factories, make_device, port, rectangle, route_auto_args
from route_grid_sweep import COSTS, GRIDS, route_net

# (net, S-bends allowed, grids, bends). With S-bends the search learns what each S-bend beside the
# goal's line costs beyond the steps it spans as its moves make them, so an L-shaped net stays
# within the search's budgets on the finest grids too.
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


def refuse_steep(kwargs):
    """A PDK-like S-bend: refused when too steep for its bend radius (offset over half its length)."""
    if kwargs["offset"] > kwargs["length"] / 2:
        raise ValueError("S-bend too steep")


def refuse_offset_two(kwargs):
    if kwargs["offset"] == 2.0:
        raise ValueError("no S-bend of 2 um")


def shifted_by_two(factories, grid):
    """_route_auto of A's east port at (4, 2) to B's west port at (40, 4) with a 90-degree bend of
    5 µm (S-bends offered up to 10 µm aside) at radius 5: the cheapest route is one S-bend of
    2 µm over 6 µm."""
    top = ext.Component("TOP", TECHNOLOGY)
    a = ext.Reference(make_device("A"), (0, 0))
    b = ext.Reference(make_device("B"), (40, 2))
    top.add(a)
    top.add(b)
    bend = ext.Component("BEND5", TECHNOLOGY)
    rectangle(bend, -5, -0.25, 0.25, 0.25)
    rectangle(bend, -0.25, -0.25, 0.25, 5)
    port(bend, "P0", -5, 0, 0)
    port(bend, "P1", 0, 5, 270)
    args = route_auto_args(top, [((a, "E0", 0), (b, "W0", 0))], factories, bend=bend, obstacles=[a, b],
                           grid_size=grid, radius=5.0, bend_cost=7.5)
    (entry,) = ext._route_auto(*args)["routes"]
    return entry


@pytest.mark.parametrize("grid", GRIDS)
def test_s_bends_are_asked_for_only_as_moves(grid):
    """The search's estimate knows an S-bend's price only once a move has made it: a factory that
    refuses the steep S-bends no route uses routes the net as one that makes every S-bend, and
    neither is asked for any offset but the one the route takes."""
    asked = {}
    for label, fail in (("any", {}), ("refusing", {"s_bend": refuse_steep})):
        factories = Factories(fail)
        entry = shifted_by_two(factories, grid)
        assert entry["success"], (label, entry["failure_message"])
        assert entry["num_bends_90"] == 0
        # 36 µm along: 30 straight and the S-bend's Manhattan path of 6 + 2 µm.
        assert entry["total_cost"] == pytest.approx(38.0 / grid, rel=1e-9)
        asked[label] = sorted({(kw["offset"], kw["length"]) for kind, kw in factories.calls if kind == "s_bend"})
    assert asked["any"] == asked["refusing"] == [(2.0, 6.0)]


def test_an_s_bend_refused_for_a_move_raises_its_error():
    """The factory's error for an S-bend that a move asks for reaches the caller, as it always did."""
    with pytest.raises(ValueError, match="no S-bend of 2 um"):
        shifted_by_two(Factories({"s_bend": refuse_offset_two}), 1.0)
