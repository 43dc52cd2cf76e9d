"""The strategies of the length matching of drawn routes (_match_geometry) on small drawn routes:
cluster inserts, the u-shift, the bus ride and the census inserts. The callables really rebuild a
route (or a spliced stub) through the way points they get and measure its length."""

import re

import pytest

from tessarindle import extension as ext

from drawn_routes import DrawnCalls, Sections
from route_cells import TECHNOLOGY

TOLERANCE = 0.01


@pytest.fixture
def sections():
    return Sections()


def match(routes, targets, calls, radius=(5.0,), parametric=(), parent=None, obstacles=(), gap=2.0, bends=0,
          min_gap=0.0, tolerance=TOLERANCE):
    radius = list(radius) * len(routes) if len(radius) == 1 else list(radius)
    return ext._match_geometry(
        routes, targets, radius, list(parametric), parent, list(obstacles), calls.measure, calls.build_route,
        calls.apply_polyline, calls.restore_route, tolerance, 1.0, gap, bends, 1.0, min_gap,
    )


def rectangle(x0, y0, x1, y1):
    return ext.Rectangle((x0, y0), (x1, y1))


def straight(sections, y, length=400.0, x=0.0):
    return sections.route((x, y, 0), (x + length, y, 180))


def references(routes):
    return [list(route.references) for route in routes]


def last_points(calls, name="STUB"):
    """The points of each reshaping of components with that name, last call last."""
    return [entry[2] for entry in calls.log if entry[0] == "apply_polyline" and entry[1] == name]


def assert_lengths(sections, routes, targets):
    assert [sections.measure(route) for route in routes] == pytest.approx(targets, abs=TOLERANCE)


# ---- Cluster inserts --------------------------------------------------------------------------


@pytest.mark.parametrize(
    "deficits, widths",
    [
        # One member nests nothing: its trombone is s + 2R = 12 wide.
        ([40.0], {0.0: 12.0}),
        # Members ordered by -lane + deficit / 2 (the inserts open downwards): the member above is
        # the inner one, each next one 2s wider.
        ([40.0, 60.0], {30.0: 12.0, 0.0: 16.0}),
        ([40.0, 60.0, 50.0], {60.0: 12.0, 30.0: 16.0, 0.0: 20.0}),
    ],
)
def test_cluster_nests_one_insert_per_member(sections, deficits, widths):
    routes = [straight(sections, 30.0 * i) for i in range(len(deficits))]
    targets = [400.0 + d for d in deficits]
    calls = DrawnCalls(sections, routes)
    result = match(routes, targets, calls)
    assert result["handled"] is True
    assert result["notes"] == f"cluster[{len(routes)}] axis 0 - @ 200"
    assert result["changed"] == [True] * len(routes)
    assert result["targets"] == targets
    assert_lengths(sections, routes, targets)
    assert result["added_bends"] == [4] * len(routes)
    assert calls.count("build_route") == len(routes)
    # Legs at the centre -/+ half the width: the second and fourth way points of a trombone.
    found = {}
    for points in last_points(calls):
        assert len(points) == 5
        found[points[0][1]] = points[3][0] - points[1][0]
    assert found == pytest.approx(widths)


@pytest.mark.parametrize(
    "deficit, points, handled",
    [
        (4.0, 6, True),  # below 2R + 2: a trapezoid bump of six way points
        (11.9, 6, False),  # the bump is at most 2R - 0.2 deep: too shallow for this one
        (12.0, 5, True),  # a trombone from 2R + 2 on
    ],
)
def test_small_deficits_take_a_shallow_bump(sections, deficit, points, handled):
    routes = [straight(sections, 0)]
    calls = DrawnCalls(sections, routes)
    result = match(routes, [400.0 + deficit], calls)
    assert result["notes"].startswith("cluster[1] axis 0 - @ 200")
    assert result["handled"] is handled
    assert {len(p) for p in last_points(calls)} == {points}
    if handled:
        assert_lengths(sections, routes, [400.0 + deficit])
    else:
        assert result["notes"] == "cluster[1] axis 0 - @ 200; r0: unmatched; REVERTED (group incomplete)"
        assert sections.measure(routes[0]) == 400.0


@pytest.mark.parametrize(
    "length, expected",
    [
        # A 20 um window is shorter than 2(R + 2) + pitch = 26: the margin drops to 2 um and the
        # 12 um insert fits around the middle.
        (20.0, "cluster[1] axis 0 - @ 10"),
        # 26 um keeps the margin of R + 2 = 7: exactly room for the insert.
        (26.0, "cluster[1] axis 0 - @ 13"),
    ],
)
def test_short_windows_take_a_smaller_margin(sections, length, expected):
    routes = [straight(sections, 0, length=length)]
    calls = DrawnCalls(sections, routes)
    result = match(routes, [length + 20.0], calls)
    assert expected in result["notes"].split("; ")
    assert calls.count("build_route") == 1


@pytest.mark.parametrize(
    "settled, expected",
    [
        # A settled straight 20 below crossing the window's middle is a fixed lane: an insert
        # opening downwards would reach past it, so the member opens upwards.
        ((0.0, -20.0, 400.0), "+"),
        # Outside the band of 100 um around the cluster it plays no part.
        ((0.0, -200.0, 400.0), "-"),
        # Not crossing the middle: only an other route, clear of the region.
        ((0.0, -20.0, 150.0), "-"),
    ],
)
def test_settled_routes_are_fixed_lanes(sections, settled, expected):
    x, y, length = settled
    routes = [straight(sections, 0), straight(sections, y, length=length, x=x)]
    calls = DrawnCalls(sections, routes)
    targets = [440.0, length]
    result = match(routes, targets, calls)
    assert result["handled"] is True
    assert result["notes"] == f"cluster[1] axis 0 {expected} @ 200"
    assert result["changed"] == [True, False]
    assert_lengths(sections, routes, targets)


def obstacle_cell(box):
    cell = ext.Component("BLOCK", TECHNOLOGY)
    cell.add((1, 0), rectangle(*box))
    return cell


@pytest.mark.parametrize(
    "blocks, expected",
    [
        ([], "cluster[1] axis 0 - @ 200"),
        ([(150, -40, 250, -5)], "cluster[1] axis 0 + @ 200"),
        # Touching the region's edge does not block.
        ([(150, -40, 250, -32)], "cluster[1] axis 0 - @ 200"),
        # Both sides blocked near every centre: no plan, the u-shift cannot reshape a fixed route.
        ([(0, -40, 400, -5), (0, 5, 400, 40)], "r0: unmatched; REVERTED (group incomplete)"),
    ],
)
def test_obstacles_block_cluster_regions(sections, blocks, expected):
    routes = [straight(sections, 0)]
    calls = DrawnCalls(sections, routes)
    result = match(routes, [440.0], calls, obstacles=[rectangle(*box) for box in blocks])
    assert result["notes"] == expected


def test_obstacles_of_a_parent_are_placed_by_their_reference(sections):
    # The block's own box (0, 0)-(100, 35) is clear of the region; placed at (150, -40) it covers
    # the space below the route.
    routes = [straight(sections, 0)]
    parent = ext.Component("PARENT", TECHNOLOGY)
    parent.add_reference(ext.Reference(obstacle_cell((0, 0, 100, 35)), (150, -40)))
    calls = DrawnCalls(sections, routes)
    result = match(routes, [440.0], calls, parent=parent)
    assert result["notes"] == "cluster[1] axis 0 + @ 200"
    assert_lengths(sections, routes, [440.0])


def test_other_routes_block_cluster_regions(sections):
    # A settled route running down across the space below the member's window.
    routes = [straight(sections, 0), sections.route((200, -60, 90), (200, -10, 270))]
    calls = DrawnCalls(sections, routes)
    result = match(routes, [440.0, 50.0], calls)
    assert result["notes"] == "cluster[1] axis 0 + @ 200"


def test_a_stub_that_cannot_be_built(sections):
    routes = [straight(sections, 0), straight(sections, 30)]
    before = references(routes)
    calls = DrawnCalls(sections, routes, refuse_build=True)
    result = match(routes, [440.0, 460.0], calls)
    assert result["handled"] is False
    assert result["notes"] == ("r1: stub not built; r0: stub not built; cluster[2] axis 0 - @ 200; "
                               "REVERTED (group incomplete)")
    assert references(routes) == before
    assert calls.count("apply_polyline") == 0


class StubsStayPut(DrawnCalls):
    """Stubs are never reshaped, so every cluster solve misses its target."""

    def apply_polyline(self, component, points):
        if component.name == "STUB":
            self.log.append(("apply_polyline", component.name, points))
            return False
        return super().apply_polyline(component, points)


@pytest.mark.parametrize("parametric, expected", [(1, "r0: u-shift"), (0, "r0: unmatched")])
def test_a_member_whose_solver_misses_goes_to_the_u_shift(sections, parametric, expected):
    # A U: out along y = 0, down at x = 200 and back along y = 60. The cluster insert in the first
    # leg misses; the stub is taken out again, with the virtual connection that used its reference.
    route = sections.route((0, 0, 0), (0, 60, 0), [(200, 30, 90)])
    route.add_virtual_connection(route.references[0], "P1", route.references[1], "P0")
    connections = route.virtual_connections
    calls = StubsStayPut(sections, [route])
    target = sections.measure(route) + 40.0
    result = match([route], [target], calls, parametric=[parametric])
    assert calls.count("build_route") == 1
    notes = result["notes"].split("; ")
    # The window is the first leg without its bend, [0, 195]; its middle 97.5 is written to even.
    assert notes[0] == "cluster[1] axis 0 - @ 98" and notes[1] == expected
    assert result["handled"] is bool(parametric)
    if parametric:
        # The u-shift regenerated the whole route.
        assert_lengths(sections, [route], [target])
    else:
        assert sections.measure(route) == pytest.approx(target - 40.0)
        assert route.virtual_connections == connections


# ---- U-shift ----------------------------------------------------------------------------------

# With a gap this wide the routes below have no insert cell and go straight to the u-shift.
NO_CELL = 200.0


def u_route(sections, legs=(100.0, 100.0), rise=60.0):
    """Out along y = 0, up at x = legs[0] and back to x = legs[0] - legs[1] along y = rise."""
    return sections.route((0, 0, 0), (legs[0] - legs[1], rise, 0), [(legs[0], rise / 2, 90)])


def test_u_shift_of_a_symmetric_u(sections):
    route = u_route(sections)
    calls = DrawnCalls(sections, [route])
    target = sections.measure(route) + 30.0
    result = match([route], [target], calls, parametric=[1], gap=NO_CELL)
    assert result["handled"] is True
    assert result["notes"] == "r0: u-shift"
    assert result["changed"] == [True]
    assert_lengths(sections, [route], [target])
    # One solve with the exact slope: a single reshaping, the base moved out by 15 along x.
    assert calls.count("apply_polyline") == 1
    assert calls.count("build_route") == calls.count("restore_route") == 0
    (points,) = last_points(calls, "ROUTE")
    assert max(x for x, y in points) == pytest.approx(115.0)


class RoutesStayPut(DrawnCalls):
    def apply_polyline(self, component, points):
        self.log.append(("apply_polyline", component.name, points))
        return False


@pytest.mark.parametrize(
    "legs, parametric, obstacles, calls_type, applied, restored",
    [
        ((100.0, 70.0), 1, [], DrawnCalls, 0, 0),  # unequal legs
        ((100.0, 100.0), 0, [], DrawnCalls, 0, 0),  # not parametric
        ((100.0, 100.0), 1, [rectangle(110, 10, 130, 50)], DrawnCalls, 0, 0),  # base blocked
        ((100.0, 100.0), 1, [], RoutesStayPut, 10, 1),  # the solver misses: restored
    ],
)
def test_u_shift_refusals(sections, legs, parametric, obstacles, calls_type, applied, restored):
    route = u_route(sections, legs)
    before = references([route])
    calls = calls_type(sections, [route])
    result = match([route], [sections.measure(route) + 30.0], calls, parametric=[parametric],
                   obstacles=obstacles, gap=NO_CELL)
    assert result["handled"] is False
    assert result["notes"] == "r0: unmatched; REVERTED (group incomplete)"
    assert calls.count("apply_polyline") == applied
    assert calls.count("restore_route") == restored
    assert references([route]) == before


def test_u_shift_blocked_by_another_route(sections):
    route = u_route(sections)
    other = sections.route((120, -20, 90), (120, 80, 270))
    calls = DrawnCalls(sections, [route, other])
    result = match([route, other], [sections.measure(route) + 30.0, 100.0], calls, parametric=[1, 1], gap=NO_CELL)
    assert result["notes"] == "r0: unmatched; REVERTED (group incomplete)"
    assert calls.count("apply_polyline") == 0


# ---- Bus ride ---------------------------------------------------------------------------------


def fan(sections, starts, ends):
    """Routes from (0, start) to (300, end), turning at staggered x so that none crosses another."""
    n = len(starts)
    routes = []
    for i, (a, b) in enumerate(zip(starts, ends)):
        x = 150 + 20 * (n - 1 - i) if b > a else 150 + 20 * i
        routes.append(sections.route((0, a, 0), (300, b, 180), [(x, (a + b) / 2, 90 if b > a else 270)]))
    return routes


RIDE = re.compile(r"^ride_bus T=(\d+\.\d\d) up=(\d+) down=(\d+)$")


@pytest.mark.parametrize(
    "starts, ends, parametric, up",
    [
        ([0, 20, 40], [100, 120, 140], [], 3),
        ([0, 20, 40], [100, 120, 140], [1, 0, 1], 3),
        ([100, 120, 140], [0, 20, 40], [0, 0, 0], 0),
        ([0, 20, 40, 60], [100, 120, 140, 160], [1, 1, 1, 1], 4),
    ],
)
def test_bus_ride(sections, starts, ends, parametric, up):
    routes = fan(sections, starts, ends)
    calls = DrawnCalls(sections, routes)
    result = match(routes, [0.0] * len(routes), calls, parametric=parametric, bends=2)
    assert result["handled"] is True
    ride = RIDE.match(result["notes"])
    assert ride and int(ride.group(2)) == up and int(ride.group(3)) == len(routes) - up
    target = result["targets"][0]
    assert ride.group(1) == f"{target:.2f}"
    assert result["targets"] == [target] * len(routes)
    assert result["changed"] == [True] * len(routes)
    assert result["bend_census"] == [{"bend90_r5": 4}] * len(routes)
    assert_lengths(sections, routes, [target] * len(routes))
    # Parametric routes are reshaped in place; the others get one arm each.
    fixed = len(routes) - sum(parametric)
    assert calls.count("build_route") == fixed
    assert all(len(route.references) == 1 for route, p in zip(routes, parametric + [0] * 4) if not p)


class TwoRadii(DrawnCalls):
    """The last route's arm ends with a bend of another radius in its references."""

    def apply_polyline(self, component, points):
        super().apply_polyline(component, points)
        if component is self.routes[-1].references[0].component:
            component.add_reference(ext.Reference(self.sections.bend(90, radius=6.0), (500, 500)))
        return True


@pytest.mark.parametrize("case", ["two radii", "collision"])
def test_a_failed_bus_ride_reverts_every_arm(sections, case):
    routes = fan(sections, [0, 20, 40], [100, 120, 140])
    routes[1].add_virtual_connection(routes[1].references[0], "P1", routes[1].references[1], "P0")
    connections = routes[1].virtual_connections
    before = references(routes)
    calls = (TwoRadii if case == "two radii" else DrawnCalls)(sections, routes)
    obstacles = [rectangle(100, 150, 200, 400)] if case == "collision" else []
    result = match(routes, [0.0] * 3, calls, parametric=[1, 0, 0], obstacles=obstacles, bends=2)
    # The census inserts follow, without a note of the ride: equal routes need no bends.
    assert result["notes"].startswith("bend_count K=2 T=395.71")
    assert "ride_bus" not in result["notes"]
    assert calls.count("build_route") == 2
    assert ("restore_route", 0) in calls.log
    assert references(routes) == before
    assert routes[1].virtual_connections == connections
    assert result["bend_census"] == [{"bend90_r5": 2}] * 3


class CircularArm(DrawnCalls):
    """`build_route` answers with the route itself for the second net."""

    def build_route(self, port_a, port_b, radius):
        if port_a.center[1] == 20:
            self.log.append(("build_route", radius))
            return self.routes[1]
        return super().build_route(port_a, port_b, radius)


def test_an_arm_that_would_hold_its_route_ends_the_bus_ride(sections):
    routes = fan(sections, [0, 20, 40], [100, 120, 140])
    before = references(routes)
    calls = CircularArm(sections, routes)
    result = match(routes, [0.0] * 3, calls, bends=2)
    assert "ride_bus" not in result["notes"]
    assert calls.count("build_route") == 2
    assert references(routes) == before
    assert all(reference.component is not route for route in routes for reference in route.references)


# ---- Census inserts ---------------------------------------------------------------------------


def steps(sections, bends, y=0.0, length=500.0):
    """A route rising 30 um per pair of bends."""
    waypoints = [(60 * (k + 1), y + 30 * (k + 1) - 15, 90) for k in range(bends // 2)]
    return sections.route((0, y, 0), (length, y + 30 * (bends // 2), 180), waypoints)


CENSUS = re.compile(r"^bend_count K=(\d+) T=(\d+\.\d\d)")


@pytest.mark.parametrize(
    "second, added, notes",
    [
        # A straight route gains a two-loop trombone, the route of four bends a one-loop one.
        (0, [4, 8], "r0: +4 bends (trombone); r1: +8 bends (trombone)"),
        # A route of two bends gains a staircase.
        (2, [4, 6], "r0: +4 bends (trombone); r1: +6 bends (staircase)"),
    ],
)
def test_census_inserts_add_the_bends(sections, second, added, notes):
    routes = [steps(sections, 4), steps(sections, second, y=300, length=300.0)]
    calls = DrawnCalls(sections, routes)
    result = match(routes, [0.0, 0.0], calls, bends=2)
    census = CENSUS.match(result["notes"])
    assert census and int(census.group(1)) == 8
    target = result["targets"][0]
    assert census.group(2) == f"{target:.2f}"
    assert result["notes"] == f"{census.group(0)}; {notes}"
    assert result["handled"] is True
    assert result["targets"] == [target, target]
    assert result["changed"] == [True, True]
    assert result["added_bends"] == added
    # (The test router may add S-bends where it passes way points.)
    assert [census["bend90_r5"] for census in result["bend_census"]] == [8, 8]
    assert_lengths(sections, routes, [target, target])
    assert calls.count("build_route") == 2


def test_census_routes_needing_no_bends_stay_as_they_are(sections):
    routes = [steps(sections, 4), steps(sections, 4, y=300)]
    before = references(routes)
    calls = DrawnCalls(sections, routes)
    result = match(routes, [0.0, 0.0], calls, bends=2)
    assert result["notes"] == f"bend_count K=4 T={sections.measure(routes[0]):.2f}"
    assert result["handled"] is True and result["changed"] == [False, False]
    assert calls.count("build_route") == 0 and references(routes) == before


def test_mixed_parity_is_left_to_bend_count(sections):
    routes = [steps(sections, 4), sections.route((0, 300, 0), (300, 400, 90))]
    before = references(routes)
    calls = DrawnCalls(sections, routes)
    result = match(routes, [0.0, 0.0], calls, bends=2)
    assert result["handled"] is False
    assert result["notes"] == "bend_count: mixed 90-parity group needs 45-degree movers (S-jog/wedge/corner-cut)"
    assert result["targets"] == []
    assert calls.count("build_route") == 0 and references(routes) == before


@pytest.mark.parametrize(
    "length, note",
    [(12.0, "r1: no insert cell"), (20.0, "r1: cell too short for census insert")],
)
def test_census_routes_without_room(sections, length, note):
    routes = [steps(sections, 4), straight(sections, 300, length=length)]
    before = references(routes)
    calls = DrawnCalls(sections, routes)
    result = match(routes, [0.0, 0.0], calls, bends=2)
    assert result["handled"] is False
    assert result["notes"].startswith("bend_count K=8 T=")
    assert result["notes"].endswith(f"; r0: +4 bends (trombone); {note}; REVERTED (group incomplete)")
    assert result["targets"] == [] and result["changed"] == [False, False]
    assert references(routes) == before


def test_overlapping_insert_boxes(sections):
    # With an obstacle below r1 its insert opens upwards; r2 above would then open downwards into
    # r1's insert box (not reaching r1 itself) and opens upwards too. Without it both open down.
    for obstacles, upwards in (([rectangle(0, 200, 300, 280)], True), ([], False)):
        routes = [steps(sections, 4, length=320.0), straight(sections, 300, length=300.0),
                  straight(sections, 380, length=300.0)]
        calls = DrawnCalls(sections, routes)
        result = match(routes, [0.0] * 3, calls, bends=2, obstacles=obstacles)
        assert result["handled"] is True
        sides = {}
        for points in last_points(calls):
            lane = points[0][1]
            if lane >= 300:
                sides[lane] = max(y for x, y in points) > lane
        assert sides == {300.0: upwards, 380.0: upwards}


class ExtraBend(DrawnCalls):
    """Stub reshapings that leave the stub with an extra bend off its chain."""

    def apply_polyline(self, component, points):
        super().apply_polyline(component, points)
        component.add_reference(ext.Reference(self.sections.bend(90), (900, 900)))
        return True


def test_census_insert_with_other_bend_count_is_taken_out(sections):
    routes = [steps(sections, 4), straight(sections, 300, length=300.0)]
    before = references(routes)
    calls = ExtraBend(sections, routes)
    result = match(routes, [0.0, 0.0], calls, bends=2)
    assert result["handled"] is False
    assert result["notes"].endswith("; r0: bend-count insert unplaced; r1: bend-count insert unplaced; "
                                    "REVERTED (group incomplete)")
    # Every centre and side was tried (11 x 2 per route) and each stub taken out again.
    assert calls.count("build_route") == 44
    assert references(routes) == before


@pytest.mark.parametrize(
    "obstacle, min_gap, suffix",
    [
        ((0, -1, 10, 1), 0.0, "REVERTED (collision)"),  # on the untouched route
        (None, 6.0, "REVERTED (spacing floor)"),
        (None, 0.0, None),
    ],
)
def test_census_final_clearance(sections, obstacle, min_gap, suffix):
    # The route of four bends starts 3 um above the straight one (cores 2.5 um apart).
    routes = [steps(sections, 4, y=3.0), straight(sections, 0, length=300.0)]
    before = references(routes)
    obstacles = [rectangle(*obstacle)] if obstacle else []
    calls = DrawnCalls(sections, routes)
    result = match(routes, [0.0, 0.0], calls, bends=2, obstacles=obstacles, min_gap=min_gap)
    if suffix is None:
        assert result["handled"] is True
        return
    assert result["handled"] is False
    assert result["notes"].endswith("; r0: +4 bends (trombone); r1: +8 bends (trombone); " + suffix)
    assert result["targets"] == [] and result["changed"] == [False, False]
    assert references(routes) == before


# ---- Errors of the callables ------------------------------------------------------------------


class FailingReshape(DrawnCalls):
    def apply_polyline(self, component, points):
        raise KeyError("reshape failed")


@pytest.mark.parametrize("strategy", ["cluster", "bus ride", "census"])
def test_a_raising_callable_leaves_every_route_as_it_was(sections, strategy):
    if strategy == "cluster":
        routes, targets, bends = [straight(sections, 0), straight(sections, 30)], [440.0, 460.0], 0
    elif strategy == "bus ride":
        routes, targets, bends = fan(sections, [0, 20, 40], [100, 120, 140]), [0.0] * 3, 2
    else:
        routes, targets, bends = [steps(sections, 4), straight(sections, 300, length=300.0)], [0.0] * 2, 2
    for route in routes:
        route.add_virtual_connection(route.references[0], "P0", route.references[-1], "P1")
    before = references(routes)
    connections = [route.virtual_connections for route in routes]
    calls = FailingReshape(sections, routes)
    with pytest.raises(KeyError, match="reshape failed"):
        match(routes, targets, calls, bends=bends)
    assert calls.count("build_route") >= 1
    assert references(routes) == before
    assert [route.virtual_connections for route in routes] == connections
