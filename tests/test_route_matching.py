"""Length matching of routed nets in _route_auto: the per-group report, inserts on real routes
with their collision fallbacks and the spacing floor, shared windows, bus rides over ordered fans,
refusals that revert the group, net keys and measures."""

import math

import pytest

from tessarindle import extension as ext

from route_auto_cells import TECHNOLOGY, Factories, make_device, route_auto_args

GROUP_KEYS = ["engine", "bend_census", "group", "handled", "notes", "targets", "lengths", "residuals", "added_bends"]


class Measure:
    """Bends measure a quarter circle of 2 µm, other sections the distance between their ports;
    the calls are counted by component name."""

    def __init__(self, fail=False):
        self.calls = []
        self.fail = fail

    def __call__(self, component):
        self.calls.append(component.name)
        if self.fail:
            raise ZeroDivisionError("measure")
        if component.name == "BEND":
            return math.pi
        a, b = [p.center for p in component.ports.values()]
        return float(math.hypot(b[0] - a[0], b[1] - a[1]))


class Bus:
    """A block L with ports at y = 2 and 12; net 0 to a block at (60, 0) (straight, 46 µm), net 1
    to a block at (100, far_y) (straight, 86 µm, when far_y is 10) running above net 0."""

    def __init__(self, far_y=10):
        self.top = ext.Component("TOP", TECHNOLOGY)
        self.left = ext.Reference(make_device("L", ys=(2, 12), size=14), (0, 0))
        self.near = ext.Reference(make_device("N"), (60, 0))
        self.far = ext.Reference(make_device("F"), (100, far_y))
        for r in (self.left, self.near, self.far):
            self.top.add(r)
        self.nets = [((self.left, "E0", 0), (self.near, "W0", 0)), ((self.left, "E1", 0), (self.far, "W0", 0))]
        self.factories = Factories()

    def obstacles(self, *extra):
        return [self.left, self.near, self.far, *extra]

    def run(self, groups, **overrides):
        overrides.setdefault("obstacles", self.obstacles())
        return ext._route_auto(*route_auto_args(self.top, self.nets, self.factories, matching=groups, **overrides))

    def state(self):
        return [(r.component.name, tuple(r.origin)) for r in self.top.references]

    def route_bends(self, key):
        return len(bend_corners(self.top, key))


def drawn(top):
    """Each assembled route by name: its cells with origin and rotation."""
    return {
        r.component.name: [(c.component.name, tuple(round(float(v), 6) for v in c.origin), c.rotation)
                           for c in r.component.references]
        for r in top.references
        if r.component.name.startswith("route_auto_")
    }


def bend_corners(top, key):
    """The corners (origins) of the bends of route `key`, in placement order."""
    (route,) = [r.component for r in top.references if r.component.name == f"route_auto_{key}"]
    return [tuple(round(float(v), 6) for v in c.origin) for c in route.references if c.component.name == "BEND"]


def loop(top, key, leg_y):
    """The single four-bend loop of route `key` leaving its leg at height `leg_y`: its left and right
    x and the height of its crossbar."""
    corners = bend_corners(top, key)
    assert len(corners) == 4
    xs = sorted({x for x, _ in corners})
    ys = {y for _, y in corners}
    assert len(xs) == 2 and len(ys) == 2 and leg_y in ys
    (crossbar,) = ys - {leg_y}
    return xs[0], xs[1], crossbar


@pytest.fixture
def bus():
    return Bus()


def test_two_nets_matched_by_one_trombone(bus):
    measure = Measure()
    report = bus.run([(3, ext.PathLengthMatching(), 1.0, measure)])
    (group,) = report["matching"]
    assert list(group) == GROUP_KEYS
    assert group["engine"] == "router" and group["group"] == 3
    assert group["handled"], group["notes"]
    assert group["targets"][0] == pytest.approx(group["targets"][1])
    assert group["targets"][0] == pytest.approx(86.0, abs=1e-6)
    assert max(group["residuals"]) <= 0.001
    assert group["lengths"] == pytest.approx(group["targets"], abs=0.001)
    assert group["added_bends"] == [4, 0]
    assert group["bend_census"] == [{"BEND": 4}, {}]
    # The loop upwards would cross net 1; it went down instead and was assembled.
    assert bus.route_bends(0) == 4 and bus.route_bends(1) == 0
    # One call per component and group: the bend once, however often it is placed.
    assert measure.calls.count("BEND") == 1


def test_empty_groups_and_no_matching_key(bus):
    assert "matching" not in bus.run([])
    for contract, handled, notes in [("free", True, ""), ("equal_added", True, ""), ("equal", False, None)]:
        request = ext.PathLengthMatching(nets=[0], bends=contract)
        (group,) = bus.run([(0, request, 1.0, Measure())], max_reroute_rounds=0)["matching"]
        assert list(group) == GROUP_KEYS
        if handled:
            assert group["handled"] and group["notes"] == notes


@pytest.mark.parametrize("key", [7, 2**40])
def test_unknown_net_key_raises(bus, key):
    before = bus.state()
    with pytest.raises(ValueError, match=rf"^Net {key} in a matching group was not routed successfully\.$"):
        bus.run([(0, ext.PathLengthMatching(nets=[0, key]), 1.0, Measure())])
    assert bus.state() == before


def test_failed_net_gives_the_soft_note(bus):
    # A box round the far block's input: net 1 fails.
    box = [ext.Rectangle((90, 4), (91, 30)), ext.Rectangle((90, 4), (110, 5)), ext.Rectangle((90, 29), (110, 30)),
           ext.Rectangle((109, 4), (110, 30))]
    report = bus.run(
        [(0, ext.PathLengthMatching(nets=[0, 1]), 1.0, Measure())],
        obstacles=[bus.left, bus.near, bus.far] + box,
        max_reroute_rounds=0,
        max_iterations=50000,
    )
    assert not report["routes"][1]["success"]
    (group,) = report["matching"]
    assert not group["handled"]
    assert group["notes"] == "matching: the group names a net that was not routed"


def test_longer_net_reverts_the_group(bus):
    report = bus.run([(0, ext.PathLengthMatching(target=[60.0]), 1.0, Measure())])
    (group,) = report["matching"]
    assert not group["handled"]
    assert "r1: longer than its target" in group["notes"]
    assert group["added_bends"] == [0, 0]
    assert bus.route_bends(0) == 0


def test_raising_measure_fails_the_call(bus):
    before = bus.state()
    with pytest.raises(ZeroDivisionError, match="measure"):
        bus.run([(0, ext.PathLengthMatching(), 1.0, Measure(fail=True))])
    assert bus.state() == before


@pytest.mark.parametrize(
    "bends, min_gap, note",
    [
        ("equal", 0.0, "ride_bus: the group is not an ordered fan"),
        ("equal", 2.0, "ride_bus: the group is not an ordered fan"),
        ("equal_added", 0.0, ""),
        ("equal_added", 2.0, ""),
    ],
)
def test_bend_contracts(bus, bends, min_gap, note):
    """Two nets are never a fan: "equal" falls back to a common bend count; "equal_added" gives each
    net one four-bend loop over the target raised by the least loop's excess."""
    request = ext.PathLengthMatching(bends=bends, min_gap=min_gap)
    (group,) = bus.run([(0, request, 1.0, Measure())])["matching"]
    assert group["handled"], group["notes"]
    assert group["notes"] == note
    assert group["added_bends"] == [4, 4]
    assert group["bend_census"] == [{"BEND": 4}, {"BEND": 4}]
    assert max(group["residuals"]) <= 0.001
    assert bus.route_bends(0) == 4 and bus.route_bends(1) == 4


class Fan:
    """An ordered fan: a block L with east ports at y = 2, 12, 22, … and a block R at (rx, 0) with
    west ports at `ends` (ascending); net k joins L.E<k> to R.W<k>. Without S-bends a net that
    changes height routes with two bends. `blocks` are extra obstacle rectangles."""

    def __init__(self, ends=(2, 22, 42), rx=200, blocks=()):
        starts = [2 + 10 * k for k in range(len(ends))]
        self.top = ext.Component("TOP", TECHNOLOGY)
        left = ext.Reference(make_device("L", ys=starts, size=starts[-1] + 2), (0, 0))
        right = ext.Reference(make_device("R", ys=ends, size=ends[-1] + 2), (rx, 0))
        self.top.add(left)
        self.top.add(right)
        self.nets = [((left, f"E{k}", 0), (right, f"W{k}", 0)) for k in range(len(ends))]
        self.obstacles = [left, right] + [ext.Rectangle(b[:2], b[2:]) for b in blocks]

    def run(self, groups):
        args = route_auto_args(self.top, self.nets, Factories(), obstacles=self.obstacles, allow_s_bends=False,
                               matching=groups)
        return ext._route_auto(*args)


def as_routed(make):
    """The routes and report of a fresh fixture from `make` routed without matching."""
    fixture = make()
    report = fixture.run(None)
    return drawn(fixture.top), report


@pytest.mark.parametrize("ends", [(2, 22, 42), (2, 22, 42, 62), (2, 12, 22)])
def test_bus_ride_over_an_ordered_fan(ends):
    """Under "equal" the nets of an ordered fan ride a bus: each climbs on its own riser to a lane
    above the group's band and comes back, four bends in all, every net the same length."""
    _, routed = as_routed(lambda: Fan(ends))
    fan = Fan(ends)
    report = fan.run([(5, ext.PathLengthMatching(bends="equal"), 1.0, Measure())])
    (group,) = report["matching"]
    assert list(group) == GROUP_KEYS
    assert group["engine"] == "router" and group["group"] == 5
    assert group["handled"] and group["notes"] == ""
    n = len(ends)
    assert len(set(group["targets"])) == 1
    assert max(group["residuals"]) <= 0.001
    assert group["lengths"] == pytest.approx(group["targets"], abs=0.001)
    assert group["bend_census"] == [{"BEND": 4}] * n
    assert group["added_bends"] == [4 - r["num_bends_90"] for r in routed["routes"]]
    assert [r["num_bends_90"] for r in report["routes"]] == [4] * n
    # Lanes above the band by more than the spacing of 5 µm, each net one lane further out than the
    # one below it; the outer lanes turn up earlier and come down later, so no two arms cross.
    lanes, first, second = [], [], []
    for k in range(n):
        corners = bend_corners(fan.top, k)
        lanes.append(max(y for _, y in corners))
        first.append(min(x for x, _ in corners))
        second.append(max(x for x, _ in corners))
    assert lanes[0] > ends[-1] + 5
    assert all(b - a > 0.5 for a, b in zip(lanes, lanes[1:]))
    assert all(a - b >= 6.5 - 1e-9 for a, b in zip(first, first[1:]))
    assert all(b - a >= 6.5 - 1e-9 for a, b in zip(second, second[1:]))


@pytest.mark.parametrize(
    "rx, min_gap, blocks, note",
    [
        (200, 22.0, (), "ride_bus: reverted (spacing floor)"),
        (100, 0.0, [(30, 50, 90, 52)], "ride_bus: reverted (collision)"),
        (60, 0.0, (), "ride_bus: x budget exhausted (riser blocks overlap)"),
    ],
)
def test_refused_bus_ride_falls_back_to_a_common_bend_count(rx, min_gap, blocks, note):
    """Lanes 10 µm apart break a spacing floor of 22 µm; a bar across the lanes collides; a short
    bus has no room for the risers. The group then gets a common bend count instead: six bends on
    the straight net, four on the two that change height."""
    request = ext.PathLengthMatching(bends="equal", min_gap=min_gap)
    (group,) = Fan(rx=rx, blocks=blocks).run([(0, request, 1.0, Measure())])["matching"]
    assert group["handled"]
    assert group["notes"] == note
    assert group["added_bends"] == [6, 4, 4]
    assert group["bend_census"] == [{"BEND": 6}] * 3
    assert max(group["residuals"]) <= 0.001


def test_up_and_down_nets_sharing_a_band_are_no_bus():
    """Net 1 drops from 12 to 8 while nets 0 and 2 rise: no bus plan; the fall-back cannot place
    net 1's insert, and the group goes back to its routes."""
    make = lambda: Fan(ends=(2, 8, 40), rx=100)  # noqa: E731
    routes, _ = as_routed(make)
    fan = make()
    (group,) = fan.run([(0, ext.PathLengthMatching(bends="equal"), 1.0, Measure())])["matching"]
    assert not group["handled"]
    assert group["notes"] == "ride_bus: up/down groups share a transverse band; r1: reverted (collision)"
    assert group["added_bends"] == [0, 0, 0]
    assert drawn(fan.top) == routes


def test_every_insert_trial_collides():
    """Net 0 needs 34 µm: a loop upwards crosses net 1 and one downwards a bar under the leg, at each
    of the five positions: the note, and the group as routed."""
    bar = ext.Rectangle((5, -11), (80, -10))
    plain = Bus()
    plain.run([], obstacles=plain.obstacles(bar))
    bus = Bus()
    request = ext.PathLengthMatching(nets=[0], target=[80.0])
    (group,) = bus.run([(0, request, 1.0, Measure())], obstacles=bus.obstacles(bar))["matching"]
    assert not group["handled"]
    assert group["notes"] == "r0: reverted (collision)"
    assert group["lengths"] == pytest.approx([46.0]) and group["residuals"] == pytest.approx([34.0])
    assert group["added_bends"] == [0] and group["bend_census"] == [{}]
    assert drawn(bus.top) == drawn(plain.top)


def test_insert_moves_along_the_leg_past_an_obstacle():
    """A block over the middle of net 0's leg: the upward loop moves a quarter of the free room
    towards the leg's start (the leg runs 14 to 60, the loop spans 9 µm, 4 µm kept at each end)."""
    request = ext.PathLengthMatching(nets=[0], target=[55.0])
    free = Bus()
    free.run([(0, request, 1.0, Measure())])
    left, right, crossbar = loop(free.top, 0, 2.0)
    assert (left + right) / 2 == pytest.approx(37.0) and crossbar > 2
    blocked = Bus()
    block = ext.Rectangle((36, 7), (38, 9))
    (group,) = blocked.run([(0, request, 1.0, Measure())], obstacles=blocked.obstacles(block))["matching"]
    assert group["handled"], group["notes"]
    moved = loop(blocked.top, 0, 2.0)
    room = (60 - 14) - 9 - 2 * 4
    assert (moved[0] + moved[1]) / 2 == pytest.approx(37.0 - room / 4)
    assert moved[1] - moved[0] == pytest.approx(right - left) and moved[2] == pytest.approx(crossbar)


@pytest.mark.parametrize(
    "min_gap, bar, outcome",
    [(2.0, True, "up"), (8.0, False, "down"), (8.0, True, "reverted")],
)
def test_spacing_floor(min_gap, bar, outcome):
    """Net 0 needs 9 µm: its loop rises to about 8.2, some 3.3 µm from net 1's edge. A spacing floor
    of 2 µm lets it rise; one of 8 µm (the changed route grown by 4 µm must not touch another
    member) sends it down, and with a bar under the leg as well no trial passes: the group goes back
    to its routes."""
    bars = [ext.Rectangle((5, -5), (80, -4))] if bar else []
    plain = Bus()
    plain.run([], obstacles=plain.obstacles(*bars))
    bus = Bus()
    request = ext.PathLengthMatching(target=[55.0, 86.0], min_gap=min_gap)
    (group,) = bus.run([(0, request, 1.0, Measure())], obstacles=bus.obstacles(*bars))["matching"]
    if outcome == "reverted":
        assert not group["handled"]
        assert group["notes"] == "r0: reverted (collision)"
        assert group["added_bends"] == [0, 0]
        assert drawn(bus.top) == drawn(plain.top)
        return
    assert group["handled"] and group["notes"] == ""
    assert group["added_bends"] == [4, 0]
    left, right, crossbar = loop(bus.top, 0, 2.0)
    assert right - left == pytest.approx(4 + min_gap)
    assert (crossbar > 2) == (outcome == "up")
    if outcome == "up":
        # Edge to edge, the crossbar stays nearer to net 1 than the 4 µm of clearance of a floor of 8 µm.
        assert 11.75 - (crossbar + 0.25) < 4


@pytest.mark.parametrize("min_gap", [0.0, 8.0])
def test_shared_window_nests_two_loops(min_gap):
    """Both nets fall short of 100 µm and run side by side: their loops share one window with a
    common centre, net 0's U (outermost downwards) 2p wider than net 1's, p = 2 bend extents plus
    the spacing. Upwards the crossbars would cross (net 0 needs the deeper loop), so both go down."""
    gap = min_gap or 5.0
    bus = Bus()
    (group,) = bus.run([(0, ext.PathLengthMatching(target=[100.0], min_gap=min_gap), 1.0, Measure())])["matching"]
    assert group["handled"] and group["notes"] == ""
    assert group["added_bends"] == [4, 4]
    assert max(group["residuals"]) <= 0.001
    outer = loop(bus.top, 0, 2.0)
    inner = loop(bus.top, 1, 12.0)
    p = 2 * 2 + gap
    assert (outer[0] + outer[1]) / 2 == pytest.approx((inner[0] + inner[1]) / 2)
    assert outer[1] - outer[0] == pytest.approx(3 * p)
    assert inner[1] - inner[0] == pytest.approx(p)
    assert outer[2] < 2 and inner[2] < 12
    assert inner[2] - outer[2] >= gap


def test_window_too_wide_falls_back_to_single_loops():
    """With a spacing of 10 µm the window (42 µm plus 4 µm at each end) is wider than net 0's leg:
    each net gets its own loop, net 1's upwards in the middle of its own leg."""
    bus = Bus()
    (group,) = bus.run([(0, ext.PathLengthMatching(target=[100.0], min_gap=10.0), 1.0, Measure())])["matching"]
    assert group["handled"] and group["notes"] == ""
    first = loop(bus.top, 0, 2.0)
    second = loop(bus.top, 1, 12.0)
    assert first[1] - first[0] == pytest.approx(14.0) and second[1] - second[0] == pytest.approx(14.0)
    assert first[2] < 2 and second[2] > 12
    assert (second[0] + second[1]) / 2 == pytest.approx((14 + 100) / 2)


@pytest.mark.parametrize(
    "far_y, request_args, notes, census",
    [
        # Every loop lands within 0.0004 µm of its target, never within 1e-6 µm.
        (10, dict(tolerance=1e-6), "", [{}, {}]),
        # Net 1 joins a block 3 µm higher through an S-bend that net 0 never gets.
        (13, dict(bends="equal"),
         "ride_bus: the group is not an ordered fan; bends: the group did not end with the same cell census",
         [{}, {"Z7.142,3": 1}]),
    ],
)
def test_refusal_reverts_the_group_as_routed(far_y, request_args, notes, census):
    plain = Bus(far_y)
    plain.run([])
    bus = Bus(far_y)
    (group,) = bus.run([(0, ext.PathLengthMatching(**request_args), 1.0, Measure())])["matching"]
    assert not group["handled"]
    assert group["notes"] == notes
    assert drawn(bus.top) == drawn(plain.top)
    assert group["added_bends"] == [0, 0]
    assert group["bend_census"] == census
    assert group["residuals"] == pytest.approx([abs(t - x) for t, x in zip(group["targets"], group["lengths"])])
    assert max(group["residuals"]) > 1


@pytest.mark.parametrize(
    "bends, handled, notes",
    [("free", True, ""), ("equal_added", True, ""), ("equal", False, "bend_count: empty group")],
)
def test_group_over_no_routed_nets(bends, handled, notes):
    bus = Bus()
    bus.nets = []
    (group,) = bus.run([(0, ext.PathLengthMatching(bends=bends), 1.0, Measure())])["matching"]
    assert list(group) == GROUP_KEYS
    assert (group["handled"], group["notes"]) == (handled, notes)
    for key in ("bend_census", "targets", "lengths", "residuals", "added_bends"):
        assert group[key] == [], key


@pytest.mark.parametrize("deficit", [0.5, 1.0, 2.0])
def test_shallow_dip_below_the_least_loop(bus, deficit):
    """A deficit below what the least four-bend loop adds (about 4.6 µm here) takes a dip of two
    S-bends, out and back with 5 µm between them. The deepest dip (offset 4 µm, two bend extents)
    adds 2 (hypot(8, 4) - 8), about 1.9 µm, so 2 µm is refused and the net stays as routed."""
    request = ext.PathLengthMatching(nets=[0], target=[46.0 + deficit])
    (group,) = bus.run([(0, request, 1.0, Measure())])["matching"]
    route = drawn(bus.top)["route_auto_0"]
    if deficit > 1.9:
        assert not group["handled"]
        assert group["notes"] == "r0: insert: a shallow dip cannot add that much"
        assert [name for name, _, _ in route] == ["S46,0"]
        return
    assert group["handled"] and group["notes"] == ""
    assert group["residuals"][0] <= 0.001
    assert group["added_bends"] == [0]
    ((name, count),) = group["bend_census"][0].items()
    assert count == 2 and name.startswith("Z")
    dips = [origin for cell, origin, _ in route if cell == name]
    offset = float(name.split(",")[1])
    assert 0 < offset <= 4
    # The second S-bend starts at the dip level, 5 µm after the first one ends.
    assert dips[1][1] == pytest.approx(2 + offset)
    assert dips[1][0] - (dips[0][0] + float(name[1:].split(",")[0])) == pytest.approx(5.0)
