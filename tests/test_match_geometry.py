"""Length matching of drawn routes (_match_geometry): arguments, route reading, targets and
deficits, interruptions, the clean-up passes and the group revert. The callables here build no
stub and reshape nothing, so every route that needs a detour ends unmatched and these tests follow
the driver's own decisions and notes (the strategies are tested in test_match_strategies.py)."""


import pytest

from tessarindle import extension as ext

from drawn_routes import Sections
from route_cells import SPEC, TECHNOLOGY, two_port


class Calls:
    """The callables of one run, recording what the driver asks for."""

    def __init__(self, sections, fail_measure=None, on_restore=None):
        self.sections = sections
        self.fail_measure = fail_measure
        self.on_restore = on_restore
        self.log = []

    def measure(self, route):
        self.log.append(("measure", route.name))
        if self.fail_measure is not None and self.fail_measure(route):
            raise KeyError("measure failed")
        return self.sections.measure(route)

    def build_route(self, port_a, port_b, radius):
        self.log.append(("build_route", radius))
        return None

    def apply_polyline(self, component, points):
        self.log.append(("apply_polyline", component.name))

    def restore_route(self, net):
        self.log.append(("restore_route", net))
        if self.on_restore:
            self.on_restore(net)


def match(routes, targets, calls, radius=(), parametric=(), parent=None, obstacles=(), tolerance=0.01,
          straight_index=1.0, gap=2.0, bends=0, model_straight_index=1.0, min_gap=0.0):
    return ext._match_geometry(
        routes, targets, list(radius), list(parametric), parent, list(obstacles), calls.measure, calls.build_route,
        calls.apply_polyline, calls.restore_route, tolerance, straight_index, gap, bends, model_straight_index,
        min_gap,
    )


@pytest.fixture
def sections():
    return Sections()


def straight_route(sections, y, length=100.0, x=0.0):
    """A route along x at height y: one straight section."""
    return sections.route((x, y, 0), (x + length, y, 180))


# ---- Arguments -------------------------------------------------------------------------------


def test_argument_errors(sections):
    calls = Calls(sections)
    route = straight_route(sections, 0)
    good = [[route], [100.0], [], [], None, [], calls.measure, calls.build_route, calls.apply_polyline,
            calls.restore_route, 0.01, 1.0, 2.0, 0, 1.0, 0.0]
    ext._match_geometry(*good)
    cases = [
        (good[:15], RuntimeError, "Expected 16 arguments, got 15: _match_geometry takes every argument by position, "
         "in the order of its signature (help(tessarindle.extension._match_geometry))."),
        (good + [0], RuntimeError, "Expected 16 arguments, got 17: _match_geometry takes every argument by position, "
         "in the order of its signature (help(tessarindle.extension._match_geometry))."),
        ([5] + good[1:], TypeError, "'routes' must be a sequence of components."),
        ([[route, ext.Polygon([(0, 0), (1, 0), (0, 1)])]] + good[1:], TypeError,
         "Each route must be a Component instance."),
        (good[:11] + ["x"] + good[12:], TypeError, "A straight index must be a number or a pair of numbers (x, y)."),
        (good[:11] + [(1, 2, 3)] + good[12:], TypeError,
         "A straight index must be a number or a pair of numbers (x, y)."),
        (good[:14] + [[1.0, 2.0]] + good[15:], TypeError,
         "A straight index must be a number or a pair of numbers (x, y)."),
        (good[:13] + [1.5] + good[14:], TypeError, None),
        (good[:10] + ["tight"] + good[11:], TypeError, None),
        (good[:1] + [None] + good[2:], TypeError, None),
        (good[:5] + [route] + good[6:], TypeError, "'obstacles' must be a sequence."),
    ]
    for arguments, error, message in cases:
        with pytest.raises(error) as raised:
            ext._match_geometry(*arguments)
        if message is not None:
            assert str(raised.value) == message
    assert ext._match_geometry.__text_signature__ == (
        "(routes, targets, radius, parametric, component, obstacles, measure, connect, reshape, notify, tolerance, "
        "straight_index, gap, bends, model_straight_index, min_gap, /)")


@pytest.mark.parametrize("targets", [[], [100.0, 100.0]])
def test_one_target_per_route_before_anything_runs(sections, targets):
    calls = Calls(sections)
    with pytest.raises(ValueError, match=r"^'targets' must hold one value per route\.$"):
        match([straight_route(sections, 0)], targets, calls)
    assert calls.log == []


def test_empty_call(sections):
    calls = Calls(sections)
    result = match([], [], calls)
    assert result == {"handled": True, "notes": "ok", "targets": [], "added_bends": [], "bend_census": [],
                      "changed": []}
    assert calls.log == []


# ---- Settled routes, deficits and the group revert ---------------------------------------------


def test_settled_routes_and_their_census(sections):
    routes = [
        sections.route((0, 0, 0), (100, 30, 180)),  # two bends
        sections.route((0, 40, 0), (100, 43, 180)),  # an S-bend and a straight
        straight_route(sections, 80),
    ]
    targets = [sections.measure(route) + 0.005 for route in routes]
    references = [list(route.references) for route in routes]
    calls = Calls(sections)
    result = match(routes, targets, calls)
    assert result["handled"] is True and result["notes"] == "ok"
    assert result["targets"] == pytest.approx(targets)
    assert result["changed"] == [False, False, False]
    assert result["added_bends"] == [0, 0, 0]
    assert result["bend_census"] == [{"bend90_r5": 2}, {"s_bend_dy3": 1}, {}]
    assert [list(route.references) for route in routes] == references
    assert [entry for entry in calls.log if entry[0] != "measure"] == []


def test_routes_needing_a_detour_end_unmatched(sections):
    # Without a stub a route below its target stays unmatched and the group is reverted.
    routes = [straight_route(sections, 0), straight_route(sections, 80)]
    calls = Calls(sections)
    result = match(routes, [100.0, 150.0], calls, parametric=[1, 0])
    assert result["handled"] is False
    assert result["notes"] == "r1: stub not built; cluster[1] axis 0 - @ 50; REVERTED (group incomplete)"
    assert result["targets"] == [100.0, 150.0]
    assert result["changed"] == [False, False]
    # Nothing was reshaped or restored.
    assert {entry[0] for entry in calls.log} == {"measure", "build_route"}


def test_target_below_current_length(sections):
    routes = [straight_route(sections, 0), straight_route(sections, 80), straight_route(sections, 160)]
    result = match(routes, [100.0, 90.0, 130.0], Calls(sections))
    assert result["handled"] is False
    assert result["notes"] == (
        "r1: target below current length; r2: stub not built; cluster[1] axis 0 - @ 50; REVERTED (group incomplete)"
    )
    # Just outside and just inside the tolerance.
    result = match(routes[:1], [100.0 - 0.0101], Calls(sections))
    assert result["notes"] == "r0: target below current length; REVERTED (group incomplete)"
    assert match(routes[:1], [100.0 - 0.0099], Calls(sections))["notes"] == "ok"


@pytest.mark.parametrize(
    "straight_index, waypoint, expected",
    [
        # No insert cell (the route is only bends and short straights): the mean index applies.
        (1.5, None, "ok"),
        (1.0, None, "r0: unmatched; REVERTED (group incomplete)"),
        ((1.4, 1.6), None, "ok"),
        # A long cell along x: a detour there adds length across x, so the y index applies.
        ((1.4, 1.6), "x", "ok"),
        ((1.6, 1.4), "x", "r0: unmatched; REVERTED (group incomplete)"),
    ],
)
def test_deficit_uses_the_index_across_the_insert_cell(sections, straight_index, waypoint, expected):
    # Deficit = (target - measure) / index, settled within the tolerance of 2.
    if waypoint is None:
        route = sections.route((0, 0, 0), (10, 20, 180))  # bends and straights of at most 10
    else:
        route = straight_route(sections, 0)
    target = sections.measure(route) + 3.0
    result = match([route], [target], Calls(sections), tolerance=2.0, straight_index=straight_index)
    assert result["notes"] == expected


@pytest.mark.parametrize(
    "radius, route_ends, rise",
    [
        ([], [((0, 0, 0), (100, 0, 180))], 2.35 * 10 + 3.0),  # no bends anywhere: 10 um
        # Radii not above 0 are taken from the routes: a route without bends counts 10 um.
        ([0.0, -1.0], [((0, 0, 0), (100, 0, 180)), ((0, 50, 0), (100, 80, 180))], 2.35 * 10 + 3.0),
        ([0.0], [((0, 0, 0), (100, 30, 180)), ((0, 50, 0), (100, 80, 180))], 2.35 * 5.0 + 3.0),  # the sections bend with 5 um
        ([4.0, 6.0], [((0, 0, 0), (100, 0, 180)), ((0, 50, 0), (100, 80, 180))], 2.35 * 6 + 3.0),
    ],
)
def test_equal_added_raises_every_target(sections, radius, route_ends, rise):
    routes = [sections.route(*ends) for ends in route_ends]
    targets = [sections.measure(route) for route in routes]
    result = match(routes, targets, Calls(sections), radius=radius, bends=1)
    assert result["targets"] == pytest.approx([t + rise for t in targets])
    assert result["handled"] is False


@pytest.mark.parametrize("bends", [0, 5, -1, 2**70])
def test_other_bend_contracts_are_free(sections, bends):
    route = straight_route(sections, 0)
    result = match([route], [100.0], Calls(sections), bends=bends)
    assert result["handled"] is True and result["notes"] == "ok" and result["targets"] == [100.0]


def test_equal_bends_of_equal_routes(sections):
    # Two routes are no bus; the census finds no bend to add and keeps the routes as they are.
    routes = [straight_route(sections, 0), straight_route(sections, 80)]
    calls = Calls(sections)
    result = match(routes, [100.0, 100.0], calls, bends=2)
    assert result == {"handled": True, "notes": "bend_count K=0 T=100.00", "targets": [100.0, 100.0],
                      "added_bends": [0, 0], "bend_census": [{}, {}], "changed": [False, False]}


def test_routes_that_are_no_chain(sections):
    route = straight_route(sections, 0)
    route.add_port(ext.Port((100, 10), 180, SPEC), "P1")  # P1 no longer where the chain ends
    missing = two_port("NOEND", (0, 50, 0), (100, 50, 180))
    missing.remove_port("P1")
    good = straight_route(sections, 100)
    result = match([route, missing, good], [100.0, 100.0, 100.0], Calls(sections))
    assert result["handled"] is False
    assert result["notes"] == ("r0: polyline recovery failed; r1: polyline recovery failed; "
                               "REVERTED (group incomplete)")
    assert result["bend_census"] == [{}, {}, {}]


# ---- Interruption -----------------------------------------------------------------------------


def test_a_raising_callable_interrupts_the_run(sections):
    routes = [straight_route(sections, y) for y in (0, 80, 160)]
    calls = Calls(sections, fail_measure=lambda route: route is routes[1])
    references = [list(route.references) for route in routes]
    with pytest.raises(KeyError, match="measure failed"):
        match(routes, [150.0, 150.0, 150.0], calls)
    # The run stopped at the check after the failing route: the third was never measured.
    assert calls.log == [("measure", "ROUTE"), ("measure", "ROUTE")]
    assert [list(route.references) for route in routes] == references


def test_a_failure_on_a_settled_route_is_still_raised(sections):
    # The failed measure reads as 0, within the tolerance of a target of 0: the route is not
    # queued, no later callable is called, and the next check raises the same error.
    routes = [straight_route(sections, 0), straight_route(sections, 80)]
    calls = Calls(sections, fail_measure=lambda route: route is routes[0])
    with pytest.raises(KeyError, match="measure failed"):
        match(routes, [0.0, 150.0], calls)
    assert calls.log == [("measure", "ROUTE")]


def test_a_measure_that_is_no_number(sections):
    calls = Calls(sections)
    calls.measure = lambda route: "long"
    with pytest.raises(TypeError):
        match([straight_route(sections, 0)], [150.0], calls)


# ---- Clean-up passes --------------------------------------------------------------------------

# A gap this wide leaves the 100 um routes without an insert cell: no cluster is tried, and every
# queued route goes straight to the u-shift.
NO_CELL = 200.0


def rectangle(x0, y0, x1, y1):
    return ext.Rectangle((x0, y0), (x1, y1))


def test_clean_up_reverts_queued_routes_that_collide(sections):
    # r0 and r1 overlap (0.5 wide, 0.3 apart); r2 crosses an obstacle; r3 is settled although it
    # crosses the obstacle too (only queued routes are reverted).
    routes = [straight_route(sections, 0), straight_route(sections, 0.3), straight_route(sections, 80),
              straight_route(sections, 120)]
    obstacle = rectangle(40, 70, 60, 130)
    calls = Calls(sections)
    result = match(routes, [150.0, 150.0, 150.0, 100.0], calls, parametric=[1, 0, 1, 1], obstacles=[obstacle],
                   gap=NO_CELL)
    assert result["handled"] is False
    assert result["notes"] == (
        "r0: unmatched; r1: unmatched; r2: unmatched; r0: REVERTED (collision); r1: REVERTED (collision); "
        "r2: REVERTED (collision); REVERTED (group incomplete)"
    )
    # The clean-up rule restores parametric routes; the group revert only reshaped ones.
    assert [entry for entry in calls.log if entry[0] == "restore_route"] == [("restore_route", 0),
                                                                              ("restore_route", 2)]
    # Without the obstacle and apart, nothing is flagged.
    calls = Calls(sections)
    result = match([routes[0], routes[2]], [150.0, 150.0], calls, parametric=[1, 1], gap=NO_CELL)
    assert result["notes"] == "r0: unmatched; r1: unmatched; REVERTED (group incomplete)"
    assert [entry for entry in calls.log if entry[0] == "restore_route"] == []


@pytest.mark.parametrize(
    "spacing, min_gap, flagged",
    [
        (1.0, 3.0, True),  # edges 1 um apart, each grown by 1.5
        (5.0, 3.0, False),
        (1.0, 0.0, False),  # no spacing floor
        (1.0, -2.0, False),
    ],
)
def test_spacing_floor(sections, spacing, min_gap, flagged):
    routes = [straight_route(sections, 0), straight_route(sections, 0.5 + spacing)]
    result = match(routes, [150.0, 150.0], Calls(sections), min_gap=min_gap, gap=NO_CELL)
    reverted = "r0: REVERTED (spacing floor); r1: REVERTED (spacing floor); " if flagged else ""
    assert result["notes"] == f"r0: unmatched; r1: unmatched; {reverted}REVERTED (group incomplete)"


def test_an_obstacle_counts_for_collisions_not_for_spacing(sections):
    routes = [straight_route(sections, 0), straight_route(sections, 50)]
    result = match(routes, [150.0, 150.0], Calls(sections), obstacles=[[rectangle(10, -1, 20, 1)]], min_gap=3.0,
                   gap=NO_CELL)
    assert result["notes"] == "r0: unmatched; r1: unmatched; r0: REVERTED (collision); REVERTED (group incomplete)"


def test_three_passes_then_the_global_clean_up(sections):
    # Each restore pushes the next route onto the obstacle, so every pass finds a new one; after
    # the third pass the remaining route is reverted by the global clean-up.
    routes = [straight_route(sections, y) for y in (0, 20, 40, 60)]
    obstacle = rectangle(40, -1, 60, 1)

    def restore(net):
        if net + 1 < len(routes):
            routes[net + 1].add((1, 0), rectangle(45, -0.5, 55, 0.5))

    calls = Calls(sections, on_restore=restore)
    result = match(routes, [150.0] * 4, calls, parametric=[1] * 4, obstacles=[obstacle], gap=NO_CELL)
    assert result["notes"] == (
        "r0: unmatched; r1: unmatched; r2: unmatched; r3: unmatched; r0: REVERTED (collision); "
        "r1: REVERTED (collision); r2: REVERTED (collision); r3: REVERTED (global cleanup); "
        "REVERTED (group incomplete)"
    )
    assert [entry[1] for entry in calls.log if entry[0] == "restore_route"] == [0, 1, 2, 3]
    assert result["changed"] == [False] * 4


def test_a_failed_clearance_check_raises(sections):
    # A route whose hierarchy is nested too deeply for its polygons to be collected.
    deep = ext.Component("L0", TECHNOLOGY)
    deep.add((1, 0), rectangle(0, 0, 1, 1))
    for level in range(1, 1005):
        holder = ext.Component(f"L{level}", TECHNOLOGY)
        holder.add_reference(ext.Reference(deep))
        deep = holder
    broken = two_port("DEEP", (0, 0, 0), (1, 0, 180))
    broken.add_reference(ext.Reference(deep))
    calls = Calls(sections)
    with pytest.raises(RuntimeError, match="nested too deeply"):
        match([straight_route(sections, 50), broken], [150.0, 150.0], calls, parametric=[1, 1])


# ---- Clusters ---------------------------------------------------------------------------------

# Without a stub every member of a cluster is noted ": stub not built" (in member order) before
# its cluster's note, so the notes show how the queued routes were grouped, cluster by cluster in
# order of creation; routes without an insert cell go to the u-shift after all clusters.
@pytest.mark.parametrize(
    "radius, c_cell, expected",
    [
        # Lanes 0 (r0), 30 (r2, a cell elsewhere along x) and 61 (r1): with R = 20 the reach is 61,
        # so r1 starts its own cluster after r2's; with R = 21 it is 64 and r1 joins r0.
        (20.0, (200, 100), "r0: stub not built; cluster[1] axis 0 - @ 50; r2: stub not built; "
                           "cluster[1] axis 0 - @ 250; r1: stub not built; cluster[1] axis 0 + @ 50"),
        (21.0, (200, 100), "r1: stub not built; r0: stub not built; cluster[2] axis 0 - @ 50; "
                           "r2: stub not built; cluster[1] axis 0 - @ 250"),
    ],
)
def test_clusters_by_reach(sections, radius, c_cell, expected):
    routes = [straight_route(sections, 0), straight_route(sections, 61),
              straight_route(sections, 30, length=c_cell[1], x=c_cell[0]),
              sections.route((0, 300, 0), (10, 320, 180))]  # no straight long enough for a cell
    result = match(routes, [400.0] * 4, Calls(sections), radius=[radius] * 4)
    assert result["notes"] == expected + "; r3: unmatched; REVERTED (group incomplete)"


@pytest.mark.parametrize(
    "b_start, expected",
    [
        # Cells [0, 100] and [50, 150] overlap by exactly half: two clusters.
        (50.0, "r0: stub not built; cluster[1] axis 0 - @ 50; r2: stub not built; cluster[1] axis 0 - @ 1050; "
               "r1: stub not built; cluster[1] axis 0 + @ 100"),
        # By 51: one cluster over the common window [49, 100] (its middle 74.5 written to even).
        (49.0, "r1: stub not built; r0: stub not built; cluster[2] axis 0 - @ 74; r2: stub not built; "
               "cluster[1] axis 0 - @ 1050"),
    ],
)
def test_clusters_need_more_than_half_overlap(sections, b_start, expected):
    routes = [straight_route(sections, 0), straight_route(sections, 10, x=b_start),
              straight_route(sections, 5, x=1000)]
    result = match(routes, [400.0] * 3, Calls(sections), radius=[5.0] * 3)
    assert result["notes"] == expected + "; REVERTED (group incomplete)"
