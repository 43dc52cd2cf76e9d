"""Hostile arguments to the routing and matching entry points: costs and weights that are negative
or not finite, radii, offsets and lengths beyond the coordinate range, and sizes beyond the memory
budgets. Each is refused up front with a ValueError naming the argument, quickly, and changes
nothing; values at the bounds are still accepted."""

import math
import time

import pytest

from tessarindle import extension as ext

from route_auto_cells import CORE, SPEC, TECHNOLOGY, Factories, make_device, route_auto_args
from test_route_auto import Scene

pytestmark = pytest.mark.robustness

# Every refusal answers well within this (the unchecked values took from 17 s to minutes).
QUICK = 5.0


def refused_quickly(call, error, message):
    start = time.perf_counter()
    with pytest.raises(error) as info:
        call()
    assert time.perf_counter() - start < QUICK
    if message is not None:
        assert str(info.value) == message
    return info.value


def weight_message(name):
    return f"Argument '{name}' must be a finite number that is not negative."


ROUTE_AUTO_CASES = [
    *[({name: value}, weight_message(name))
      for name in ("length_weight", "bend_cost", "bend45_cost", "crossing_cost", "clearance_weight", "side_weight")
      for value in (-1.0, -math.inf, math.inf, math.nan)],
    ({"bend_cost": -10.0}, weight_message("bend_cost")),
    # Finite extremes: 1e308 reported a cost of inf (length_weight) or routed nothing (bend_cost).
    *[({name: value}, f"Argument '{name}' may not exceed 1e+09.")
      for name in ("length_weight", "bend_cost", "bend45_cost", "crossing_cost", "clearance_weight", "side_weight",
                   "reroute_history_cost")
      for value in (1e308, 1000000000.0001)],
    *[({"reroute_history_cost": value}, weight_message("reroute_history_cost")) for value in (math.inf, math.nan)],
    ({"side_weight": -1e308}, weight_message("side_weight")),
    ({"radius": 3e9}, "Argument 'radius' may not exceed 65536 times the grid size."),
    ({"radius": 65536.00001}, "Argument 'radius' may not exceed 65536 times the grid size."),
    ({"collision_offset": 3e9}, "Argument 'collision_offset' may not exceed 256 times the grid size."),
    ({"collision_offset": 2e11}, "Argument 'collision_offset' must be between -1e+11 and 1e+11."),
    ({"radius": 5e11}, "Argument 'radius' must be between -1e+11 and 1e+11."),
    ({"grid_size": 2e11}, "Argument 'grid_size' must be between -1e+11 and 1e+11."),
    ({"search_margin": 3e11}, "Argument 'search_margin' must be between -1e+11 and 1e+11."),
    ({"collision_offset": 4000.0}, "Argument 'collision_offset' may not exceed 256 times the grid size."),
    ({"collision_offset": 64.5, "grid_size": 0.25},
     "Argument 'collision_offset' may not exceed 256 times the grid size."),
    ({"clearance_cells": 100000, "clearance_weight": 1.0}, "Argument 'clearance_cells' may not exceed 1024."),
    # The 2 µm bend would be stamped over 200,000² cells of 0.00001 µm; a 2 mm obstacle rasterised
    # over 100,000² cells of 0.02 µm.
    ({"grid_size": 0.00001, "radius": 0.5},
     "Argument 'grid_size' is too small for the bend: its box covers more than 1048576 grid cells."),
    ({"grid_size": 0.001, "crossing": None},
     "Argument 'grid_size' is too small for the bend: its box covers more than 1048576 grid cells."),
    ({"grid_size": 0.02, "obstacles": [ext.Rectangle((-1000, -1000), (1000, 1000))]},
     "Argument 'grid_size' is too small for the obstacles: their boxes cover more than 4294967296 grid cells."),
    ({"clearance_cells": 2**31 - 1}, "Argument 'clearance_cells' may not exceed 1024."),
]  # fmt: skip


@pytest.mark.parametrize("overrides, message", ROUTE_AUTO_CASES)
@pytest.mark.serial
def test_route_auto_refusals(overrides, message):
    scene = Scene()
    before = scene.state()
    refused_quickly(lambda: scene.run(**overrides), ValueError, message)
    assert scene.state() == before
    assert scene.factories.calls == []


class FarNets:
    """Nets between device pairs far apart: A_i at (0, i * pitch) and B_i at (dx, i * pitch)."""

    def __init__(self, dx, count=1, pitch=0.0, near_first=False):
        self.top = ext.Component("TOP", TECHNOLOGY)
        self.factories = Factories()
        self.nets, self.devices = [], []
        spans = [40.0] * near_first + [dx] * count
        for i, span in enumerate(spans):
            a = ext.Reference(make_device(f"A{i}"), (0, i * pitch))
            b = ext.Reference(make_device(f"B{i}"), (span, i * pitch))
            self.top.add(a)
            self.top.add(b)
            self.devices += [a, b]
            self.nets.append(((a, "E0", 0), (b, "W0", 0)))

    def run(self, **overrides):
        overrides.setdefault("obstacles", self.devices)
        return ext._route_auto(*route_auto_args(self.top, self.nets, self.factories, **overrides))

    def state(self):
        return [(r.component.name, tuple(r.origin)) for r in self.top.references]


def search_message(net, apart, need):
    """The refusal of a net whose search would pass a budget: `need` is the memory it would take
    (as "4.23 GB") or the work budget it passes (as "1073741824 cell tests")."""
    if need.endswith("cell tests"):
        need = f"more than {need}"
    else:
        need = f"about {need} of memory, more than its budget of 1073741824 bytes"
    return (f"Argument 'grid_size' is too small for {net}, whose ports are {apart} µm apart: its search would need "
            f"{need}.")


@pytest.mark.parametrize(
    "nets, overrides, message",
    [
        # grew past 4 GB when each bend node kept its 22,500 cells; a search over 200,000 cells
        # still keeps some 2.6 kB a step (its nodes and the visited map's tiles), 8 times over
        (dict(dx=2000), {"grid_size": 0.01}, search_message("nets[0]", 1996, "4.23 GB")),
        # searched for minutes: every step tests the 100 µm round each bend
        (dict(dx=10000), {"collision_offset": 100.0}, search_message("nets[0]", 9996, "1073741824 cell tests")),
        (dict(dx=10000, near_first=True), {"collision_offset": 100.0},
         search_message("nets[1]", 9996, "1073741824 cell tests")),
        (dict(dx=20000), {"grid_size": 0.1}, search_message("nets[0]", 19996, "4.24 GB")),
        # each net alone fits, but their routes cross 3,000 tiles of the grid
        (dict(dx=2000, count=12, pitch=2000.0), {"grid_size": 0.1},
         "Argument 'grid_size' is too small for nets[0] to nets[9]: the grid their routes cross would take about "
         "1.14 GB, more than its budget of 1073741824 bytes."),
    ],
)
@pytest.mark.serial
def test_route_auto_refuses_searches_beyond_the_budget(nets, overrides, message):
    scene = FarNets(**nets)
    before = scene.state()
    refused_quickly(lambda: scene.run(**overrides), ValueError, message)
    assert scene.state() == before
    assert scene.factories.calls == []


@pytest.mark.parametrize(
    "nets, overrides",
    [
        (dict(dx=10000), {}),  # 10 mm on a 1 µm grid
        (dict(dx=10000), {"collision_offset": 10.0}),
        (dict(dx=2000), {"grid_size": 0.1}),
        (dict(dx=2000, count=2, pitch=10.0), {"grid_size": 0.1}),
    ],
)
@pytest.mark.serial
def test_route_auto_far_routes_within_the_budget(nets, overrides):
    scene = FarNets(**nets)
    start = time.perf_counter()
    report = scene.run(**overrides)
    if not overrides:
        assert time.perf_counter() - start < QUICK  # 10 mm on a 1 µm grid within seconds
    assert report["successful_nets"] == report["total_nets"] == len(scene.nets)


@pytest.mark.parametrize("grid", [0.02, 0.01])
def test_route_auto_short_net_on_a_fine_grid_is_not_refused(grid):
    """Facing ports 6 µm apart: their search goes straight, a node a cell, and keeps no cells of its
    own (each move's cells are kept once), so 0.01 µm is no more refused for memory than 0.02."""
    (entry,) = FarNets(dx=10).run(grid_size=grid)["routes"]
    assert entry["success"], entry["failure_message"]
    assert entry["num_bends_90"] == 0
    assert entry["iterations"] == round(6 / grid) + 1


@pytest.mark.serial
def test_route_auto_refusal_comes_before_the_obstacles():
    # A net too long for its search on a 0.005 µm grid: the proximity counters of the side and
    # clearance terms took 17 s and 10 s to enter the obstacles before the refusal came.
    from route_refusal_timing import WEIGHTS, refusal

    times, messages = {}, set()
    for label, overrides in WEIGHTS.items():
        times[label], message = refusal(overrides)
        messages.add(message)
    assert messages == {search_message("nets[0]", 37.3631, "1073741824 cell tests")}
    plain = times.pop("both weights 0")
    assert max(times.values()) < 2 * plain + 0.05, (plain, times)


@pytest.mark.parametrize(
    "overrides", [{"clearance_weight": 1.0, "clearance_cells": 1024}, {"clearance_weight": 0.5, "clearance_cells": 100}]
)
@pytest.mark.serial
def test_route_auto_refuses_an_unaffordable_obstacle_set_up(overrides):
    # A 60 µm block on a 0.05 µm grid: every one of its 1.44 million cells would update the
    # clearance counters of 800 to 8,000 cells around it.
    scene = Scene()
    before = scene.state()
    block = ext.Rectangle((10, -70), (70, -10))
    message = ("Argument 'grid_size' is too small for the obstacles: entering them with the proximity counters of the "
               "clearance and side terms would take more than 1073741824 counter updates.")
    refused_quickly(lambda: scene.run(grid_size=0.05, obstacles=[scene.a, scene.b, block], **overrides), ValueError,
                    message)
    assert scene.state() == before
    assert scene.factories.calls == []
    # Without the clearance term the same block is entered and the net routed.
    assert Scene().run(grid_size=0.05, obstacles=[block], allow_s_bends=False)["successful_nets"] == 1


@pytest.mark.serial
def test_route_auto_refusal_with_nothing_to_route():
    # Building the router alone with a 4 mm offset once took over a minute and 1.8 GB.
    scene = Scene()
    refused_quickly(lambda: scene.run(nets=[], collision_offset=4000.0), ValueError,
                    "Argument 'collision_offset' may not exceed 256 times the grid size.")


@pytest.mark.parametrize(
    "overrides",
    [
        {"length_weight": 0.0, "bend_cost": 0.0, "bend45_cost": 0.0, "crossing_cost": 0.0},
        {"clearance_cells": 1024, "clearance_weight": 0.5},
        {"clearance_cells": -3, "clearance_weight": 0.5},
        {"collision_offset": 2.0, "grid_size": 0.5, "side_weight": 0.1},
        {"radius": 2.0},
        {"grid_size": 0.25},
    ],
)
def test_route_auto_values_within_bounds(overrides):
    report = Scene().run(**overrides)
    assert report["successful_nets"] == 1


@pytest.mark.parametrize("name", ["length_weight", "bend_cost", "crossing_cost", "reroute_history_cost"])
def test_route_auto_largest_costs_route_with_finite_totals(name):
    # At the cap a route is still found and its costs add up without overflow; a dear bend still
    # takes the two bends the net needs (1e308 routed nothing).
    report = Scene().run(**{name: 1e9})
    route = report["routes"][0]
    assert report["successful_nets"] == 1
    assert math.isfinite(report["total_cost"]) and report["total_cost"] == pytest.approx(route["total_cost"])
    assert route["total_cost"] >= (1e9 if name in ("length_weight", "bend_cost") else 0.0)
    if name == "bend_cost":
        assert route["num_bends_90"] == Scene().run()["routes"][0]["num_bends_90"]


@pytest.mark.serial
def test_route_auto_matching_group_numbers():
    scene = Scene()
    for attribute, value, message in [
        ("min_gap", math.inf, "Argument 'min_gap' must be a finite length within the coordinate range."),
        ("tolerance", math.nan, "Argument 'tolerance' must be a finite length within the coordinate range."),
        ("target", 1e300, "Argument 'target' must be a finite length within the coordinate range."),
        ("offsets", (0.0, math.nan), "Argument 'offsets' must be a finite length within the coordinate range."),
    ]:
        request = ext.PathLengthMatching()
        setattr(request, attribute, value)
        refused_quickly(lambda: scene.run(matching=[(0, request, 1.0, len)]), ValueError, message)
    refused_quickly(lambda: scene.run(matching=[(0, ext.PathLengthMatching(), (1.0, math.inf), len)]), ValueError,
                    "Argument 'straight_index' must be a finite number.")
    assert scene.factories.calls == []


# ---- Single steps of the matching ----------------------------------------------------------------

CORNERS = ("trombone", (0, 0), (100, 0), 50.0, 50.0, 3.0, 0, 3, 5.0)
INSERT = ("trombone", "delta", 5.0, 1, 10.0, 2.0, 1.0)
CENSUS = ([10.0, 30.0], [4, 4], 10.0, 5.0, 1.0, 0.01)
FAN = [((0, 0), (100, 0)), ((0, 2), (100, 2)), ((0, 4), (100, 4))]
RIDE = (FAN, 0.0, 5.0, 10.0, 5.0)


def replaced(arguments, index, value):
    return arguments[:index] + (value,) + arguments[index + 1:]


@pytest.mark.parametrize(
    "function, arguments, message",
    [
        ("_match_corners", replaced(CORNERS, 7, 2**31 - 1), "Argument 'loops' may not exceed 65536."),
        ("_match_corners", replaced(CORNERS, 3, math.nan),
         "Argument 'center' must be a finite length within the coordinate range."),
        ("_match_corners", replaced(CORNERS, 4, math.inf),
         "Argument 'span' must be a finite length within the coordinate range."),
        ("_match_corners", replaced(CORNERS, 5, -1e300),
         "Argument 'depth' must be a finite length within the coordinate range."),
        ("_match_corners", replaced(CORNERS, 8, math.nan),
         "Argument 'pitch' must be a finite length within the coordinate range."),
        ("_match_insert", replaced(INSERT, 2, math.inf),
         "Argument 'value' must be a finite length within the coordinate range."),
        ("_match_insert", replaced(INSERT, 4, -1.0), "Argument 'bend_measure' cannot be negative."),
        ("_match_insert", replaced(INSERT, 5, math.nan),
         "Argument 'bend_extent' must be a finite length within the coordinate range."),
        ("_match_insert", replaced(INSERT, 6, math.inf), "Argument 'straight_index' must be a finite number."),
        ("_match_census_plan", replaced(CENSUS, 0, [10.0, math.nan]),
         "Argument 'lengths' must be a finite length within the coordinate range."),
        ("_match_census_plan", replaced(CENSUS, 5, -0.5), "Argument 'tolerance' cannot be negative."),
        ("_match_census_plan", replaced(CENSUS, 3, -5.0), "Argument 'bend_extent' cannot be negative."),
        ("_match_ride_bus", replaced(RIDE, 2, -5.0), "Argument 'min_gap' cannot be negative."),
        ("_match_ride_bus", replaced(RIDE, 1, math.inf),
         "Argument 'target' must be a finite length within the coordinate range."),
        ("_match_resolve_targets", ([10.0, math.inf], None, None),
         "Argument 'lengths' must be a finite length within the coordinate range."),
        ("_match_resolve_targets", ([10.0, 12.0], [math.nan], None),
         "Argument 'target' must be a finite length within the coordinate range."),
    ],
)
@pytest.mark.serial
def test_matching_step_refusals(function, arguments, message):
    refused_quickly(lambda: getattr(ext, function)(*arguments), ValueError, message)


def test_matching_steps_within_bounds():
    assert len(ext._match_corners(*replaced(CORNERS, 7, 4))) == 2 + 4 * 4
    assert ext._match_insert(*INSERT) == 4 * 6 + 2 * 5
    assert ext._match_census_plan(*CENSUS)["handled"]
    assert ext._match_ride_bus(*RIDE)["handled"]


# ---- Drawn routes, collisions and Manhattan routes -----------------------------------------------


class Calls:
    def measure(self, component):
        return 100.0

    def build_route(self, port_a, port_b, radius):
        return None

    def apply_polyline(self, component, points):
        pass

    def restore_route(self, net):
        pass


def drawn_route():
    component = ext.Component("R", TECHNOLOGY)
    component.add(CORE, ext.Path((0, 0), 0.5).segment((100, 0)))
    component.add_port(ext.Port((0, 0), 0, SPEC), "P0")
    component.add_port(ext.Port((100, 0), 180, SPEC), "P1")
    return component


@pytest.mark.parametrize(
    "index, value, message",
    [
        (1, [math.nan], "Argument 'targets' must be a finite length within the coordinate range."),
        (2, [math.inf], "Argument 'radius' must be a finite length within the coordinate range."),
        (10, -0.01, "Argument 'tolerance' cannot be negative."),
        (11, (1.0, math.nan), "Argument 'straight_index' must be a finite number."),
        (12, math.inf, "Argument 'gap' must be a finite length within the coordinate range."),
        (14, math.inf, "Argument 'model_straight_index' must be a finite number."),
        (15, 1e300, "Argument 'min_gap' must be a finite length within the coordinate range."),
    ],
)
@pytest.mark.serial
def test_match_geometry_refusals(index, value, message):
    calls = Calls()
    arguments = [[drawn_route()], [100.0], [], [], None, [], calls.measure, calls.build_route, calls.apply_polyline,
                 calls.restore_route, 0.01, 1.0, 2.0, 0, 1.0, 0.0]
    ext._match_geometry(*arguments)
    arguments[index] = value
    refused_quickly(lambda: ext._match_geometry(*arguments), ValueError, message)


def collision_route():
    component = ext.Component("C", TECHNOLOGY)
    component.add(CORE, ext.Rectangle((0, 0), (10, 1)))
    return component


@pytest.mark.parametrize(
    "clearance, message",
    [
        (math.inf, "Argument 'clearance' must be a finite length."),
        (math.nan, "Argument 'clearance' must be a finite length."),
        (1e14, "Argument 'clearance' must be a finite length."),
        # Grown by 1e13 µm the routes left the range of the polygon operations and met nothing.
        (1e13, "Argument 'clearance' must be between -1e+11 and 1e+11."),
        (-1e13, "Argument 'clearance' must be between -1e+11 and 1e+11."),
    ],
)
@pytest.mark.serial
def test_route_collisions_refusals(clearance, message):
    routes = [collision_route(), collision_route()]
    refused_quickly(lambda: ext._route_collisions(routes, [], None, clearance), ValueError, message)


def test_route_collisions_large_clearance_still_counts():
    _, overlaps = ext._route_collisions([collision_route(), collision_route()], [], None, 1e11)
    assert len(overlaps) == 1 and overlaps[0].area() == pytest.approx(10.0)


@pytest.mark.parametrize("radius", [1e12, -1e12, math.inf])
@pytest.mark.serial
def test_manhattan_route_radius_refusals(radius):
    route = ext.Component("ROUTE", TECHNOLOGY)
    route.add_port(ext.Port((0, 0), 0, SPEC), "A")
    route.add_port(ext.Port((100, 30), 180, SPEC), "B")
    calls = []

    def factory(**kwargs):
        calls.append(kwargs)

    error = refused_quickly(
        lambda: ext._route(route, radius, [], factory, {}, factory, {}, factory, {}), ValueError, None)
    assert "'radius'" in str(error)
    assert calls == [] and route.references == []


RIDE_BUS_FAN = [((0, 0), (100, 0)), ((0, 2), (100, 2)), ((0, 4), (100, 4))]


def test_ride_bus_nets_in_any_sequence_and_refused_when_not_pairs():
    # Nets given as lists plan like tuples; anything else is a TypeError, never a SystemError.
    as_lists = [[list(start), list(end)] for start, end in RIDE_BUS_FAN]
    assert ext._match_ride_bus(as_lists, 0, 5, 10, 5) == ext._match_ride_bus(RIDE_BUS_FAN, 0, 5, 10, 5)
    for nets in ("ab", [(0, 0)], [((0, 0), (1, 0), (2, 0))], [5], [None]):
        with pytest.raises(TypeError, match="Each net must be a pair of points|'source' must be a sequence"):
            ext._match_ride_bus(nets, 0, 5, 10, 5)
