"""Length matching of routed nets in _route_auto: the per-group report, inserts on real routes
with their collision fallback, refusals that revert the group, net keys and measures."""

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
    to a block at (100, 10) (straight, 86 µm) running above net 0."""

    def __init__(self):
        self.top = ext.Component("TOP", TECHNOLOGY)
        self.left = ext.Reference(make_device("L", ys=(2, 12), size=14), (0, 0))
        self.near = ext.Reference(make_device("N"), (60, 0))
        self.far = ext.Reference(make_device("F"), (100, 10))
        for r in (self.left, self.near, self.far):
            self.top.add(r)
        self.nets = [((self.left, "E0", 0), (self.near, "W0", 0)), ((self.left, "E1", 0), (self.far, "W0", 0))]
        self.factories = Factories()

    def run(self, groups, **overrides):
        overrides.setdefault("obstacles", [self.left, self.near, self.far])
        return ext._route_auto(*route_auto_args(self.top, self.nets, self.factories, matching=groups, **overrides))

    def state(self):
        return [(r.component.name, tuple(r.origin)) for r in self.top.references]

    def route_bends(self, key):
        (route,) = [r.component for r in self.top.references if r.component.name == f"route_auto_{key}"]
        return sum(1 for r in route.references if r.component.name == "BEND")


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
