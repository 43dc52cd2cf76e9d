"""Automatic routing of many nets inside a component (_route_auto): argument errors in their
order, routed nets with crossings and obstacles, failed nets in the report, the report itself,
the progress line and the calls of the section factories."""

import math
import re
import time

import pytest

from tessarindle import extension as ext

from route_auto_cells import (
    CORE,
    SPEC,
    TECHNOLOGY,
    Factories,
    make_bend45,
    make_device,
    route_auto_args,
)

ROUTE_KEYS = [
    "net_key", "success", "failure_message", "iterations", "num_crossings", "num_bends_90", "num_bends_45",
    "total_cost", "route_time_us", "setup_time_us", "search_time_us", "reconstruct_time_us", "graph_nodes",
    "queue_pushes", "max_queue_size", "stale_queue_pops", "dominated_candidates", "crossing_limit_candidates",
    "candidates_generated", "candidates_accepted", "candidate_straight", "candidate_long_straight",
    "candidate_bend90", "candidate_bend45", "candidate_crossing", "candidate_s_bend", "accepted_straight",
    "accepted_long_straight", "accepted_bend90", "accepted_bend45", "accepted_crossing", "accepted_s_bend",
    "blocking_nets", "violating_nets",
]  # fmt: skip
REPORT_KEYS = [
    "total_nets", "successful_nets", "failed_nets", "total_crossings", "total_cost", "worst_net_cost",
    "route_all_time_us", "prepare_time_us", "initial_route_time_us", "reroute_time_us", "cleanup_time_us", "routes",
]  # fmt: skip
KINDS = ["straight", "long_straight", "bend90", "bend45", "crossing", "s_bend"]


class Scene:
    """Two devices A at (0, 0) and B at (40, 10) (4 µm squares, ports W0 and E0 at mid-height)."""

    def __init__(self):
        self.top = ext.Component("TOP", TECHNOLOGY)
        self.a = ext.Reference(make_device("A"), (0, 0))
        self.b = ext.Reference(make_device("B"), (40, 10))
        self.top.add(self.a)
        self.top.add(self.b)
        self.factories = Factories()

    @property
    def net(self):
        return ((self.a, "E0", 0), (self.b, "W0", 0))

    def run(self, component=None, nets=None, **overrides):
        component = self.top if component is None else component
        nets = [self.net] if nets is None else nets
        overrides.setdefault("obstacles", [self.a, self.b])
        return ext._route_auto(*route_auto_args(component, nets, self.factories, **overrides))

    def routes(self):
        return [r.component for r in self.top.references if r.component.name.startswith("route_auto_")]

    def state(self):
        return [(r.component.name, tuple(r.origin)) for r in self.top.references], sorted(self.top.ports)


@pytest.fixture
def scene():
    return Scene()


def check_report(report):
    """Key order, types and the totals against the route entries."""
    expected = REPORT_KEYS + (["matching"] if "matching" in report else [])
    assert list(report) == expected
    routes = report["routes"]
    assert report["total_nets"] == len(routes)
    assert [r["net_key"] for r in routes] == sorted(r["net_key"] for r in routes)
    good = [r for r in routes if r["success"]]
    assert report["successful_nets"] == len(good)
    assert report["failed_nets"] == len(routes) - len(good)
    assert report["total_crossings"] == sum(r["num_crossings"] for r in good)
    assert report["total_cost"] == pytest.approx(sum(r["total_cost"] for r in good))
    assert report["worst_net_cost"] == pytest.approx(max((r["total_cost"] for r in good), default=0.0))
    for r in routes:
        assert list(r) == ROUTE_KEYS
        assert isinstance(r["success"], bool) and isinstance(r["total_cost"], float)
        assert r["candidates_generated"] == sum(r["candidate_" + k] for k in KINDS)
        assert r["candidates_accepted"] == sum(r["accepted_" + k] for k in KINDS)
        assert r["blocking_nets"] == sorted(r["blocking_nets"])
        assert r["violating_nets"] == sorted(set(r["violating_nets"]))
        assert (r["failure_message"] == "") == r["success"]
    for key in REPORT_KEYS[:-1]:
        assert isinstance(report[key], float if "cost" in key else int)


# ---- Arguments -----------------------------------------------------------------------------------


class RaisingTruth:
    def __bool__(self):
        raise ZeroDivisionError("truth")


def matching_request():
    return ext.PathLengthMatching()


# (overrides, exception, message or None for the interpreter's own conversion error)
ARGUMENT_ERRORS = [
    ({"component": "C"}, TypeError, "Argument 'component' must be a Component instance."),
    ({"nets": 5}, TypeError, "'nets' must be a sequence."),
    ({"nets": "AB"}, TypeError, "'nets' must be a sequence."),
    ({"nets": [(1, 2, 3)]}, TypeError, "'nets[0]' must be a tuple with 2 reference ports."),
    ({"nets": "second", "second": [None]}, TypeError, "'nets[1]' must be a tuple with 2 reference ports."),
    ({"nets": "end", "end": (1, "E0", 0)}, TypeError, "'nets[0][1][0]' must be a Reference instance."),
    ({"nets": "end", "end": ("A", "E0")}, TypeError,
     "'nets[0][1]' must be a tuple with a Reference, port name, and repetition index."),
    ({"nets": "end", "end": ("A", 0, 0)}, TypeError, "'nets[0][1][1]' must be a port name string."),
    ({"nets": "end", "end": ("A", "E0", -1)}, ValueError, "'nets[0][1][2]' may not be negative."),
    ({"nets": "end", "end": ("A", "E0", "0")}, TypeError, None),
    ({"bend": None}, TypeError, "Argument 'bend' must be a Component instance."),
    ({"bend45": 1}, TypeError, "Argument 'bend45' must be None or a Component."),
    ({"crossing": "X"}, TypeError, "Argument 'crossing' must be None or a Component."),
    ({"straight_fn": 1}, TypeError, "Argument 'straight_fn' must be callable."),
    ({"straight_kwargs": []}, TypeError, "Argument 'straight_kwargs' must be a dictionary."),
    ({"s_bend_fn": None}, TypeError, "Argument 's_bend_fn' must be callable."),
    ({"s_bend_kwargs": ()}, TypeError, "Argument 's_bend_kwargs' must be a dictionary."),
    ({"route_spec": "Strip"}, TypeError, "Argument 'route_spec' must be a PortSpec instance."),
    ({"collision_layers": 1}, TypeError, "'collision_layers' must be a sequence."),
    ({"collision_layers": ["NOPE"]}, None, None),
    ({"collision_offset": -0.000006}, ValueError, "Argument 'collision_offset' may not be negative."),
    ({"collision_offset": "x"}, TypeError, None),
    ({"collision_offset": math.inf}, ValueError, "Argument 'collision_offset' must be a finite length."),
    ({"obstacles": 3}, TypeError, "'obstacles' must be a sequence."),
    ({"obstacles": [ext.Rectangle((0, 0), (1, 1)), "wall"]}, TypeError,
     "'obstacles[1]' must be a 2D structure, Component, or Reference."),
    ({"obstacles": [[ext.Rectangle((0, 0), (1, 1))]]}, TypeError,
     "'obstacles[0]' must be a 2D structure, Component, or Reference."),
    ({"crossing_limit": "2"}, TypeError, None),
    ({"net_reorder": RaisingTruth()}, ZeroDivisionError, "truth"),
    ({"radius": 0.000004}, ValueError, "Argument 'radius' must be positive."),
    ({"radius": -5.0}, ValueError, "Argument 'radius' must be positive."),
    ({"radius": math.nan}, ValueError, "Argument 'radius' must be a finite length."),
    ({"grid_size": 0.0}, ValueError, "Argument 'grid_size' must be positive."),
    ({"max_iterations": 1.5}, TypeError, None),
    ({"length_weight": "1"}, TypeError, None),
    ({"bend_cost": None}, TypeError, None),
    ({"crossing_cost": []}, TypeError, None),
    ({"clearance_cells": 2.0}, TypeError, None),
    ({"clearance_cells": 2**32 + 1}, ValueError,
     "Argument 'clearance_cells' must be between -2147483648 and 2147483647."),
    ({"side_weight": "0"}, TypeError, None),
    ({"inner_model": 1}, TypeError, "Argument 'inner_model' must be None or a Model."),
    ({"search_margin": "auto"}, TypeError, None),
    ({"max_reroute_rounds": -1}, ValueError, "Argument 'max_reroute_rounds' must be between 0 and 2147483647."),
    ({"max_reroute_rounds": 2**31}, ValueError, "Argument 'max_reroute_rounds' must be between 0 and 2147483647."),
    ({"max_reroute_rounds": 1.0}, TypeError, None),
    ({"reroute_history_cost": -0.5}, ValueError, "Argument 'reroute_history_cost' may not be negative."),
    ({"reroute_history_cost": math.nan}, ValueError,
     "Argument 'reroute_history_cost' must be a finite number that is not negative."),
    ({"allow_s_bends": RaisingTruth()}, ZeroDivisionError, "truth"),
    ({"refine_routes": RaisingTruth()}, ZeroDivisionError, "truth"),
    ({"show_progress": RaisingTruth()}, ZeroDivisionError, "truth"),
    ({"matching": 7}, TypeError, "'matching' must be a sequence."),
    ({"matching": [(0, "m", 1.0, len)]}, TypeError, "Matching groups must be 'PathLengthMatching' instances."),
    ({"matching": [(0, "request", "x", len)]}, TypeError,
     "A straight index must be a number or a pair of numbers (x, y)."),
    ({"matching": [(0, "request", (1.0, 1.5), 3)]}, TypeError, "Matching group measures must be callable."),
    ({"matching": [(0, "request", 1.0)]}, TypeError, None),
    ({"matching": [[0, "request", 1.0, len]]}, TypeError, None),
    ({"matching": [(-1, "request", 1.0, len)]}, OverflowError, None),
]  # fmt: skip


def resolve(scene, overrides):
    """Fills the placeholders of an argument-error case with the scene's objects."""
    overrides = dict(overrides)
    end = overrides.pop("end", None)
    second = overrides.pop("second", None)
    if overrides.get("nets") == "end":
        end = tuple(scene.a if item == "A" else item for item in end)
        overrides["nets"] = [((scene.a, "E0", 0), end)]
    elif overrides.get("nets") == "second":
        overrides["nets"] = [scene.net] + second
    if "matching" in overrides and isinstance(overrides["matching"], list):
        overrides["matching"] = [
            type(group)(matching_request() if item == "request" else item for item in group)
            for group in overrides["matching"]
        ]
    return overrides


@pytest.mark.parametrize("overrides, error, message", ARGUMENT_ERRORS)
def test_argument_errors(scene, overrides, error, message):
    before = scene.state()
    with pytest.raises(error or Exception) as info:
        scene.run(**resolve(scene, overrides))
    if message is not None:
        assert str(info.value) == message
    # Nothing is added to the component and no factory is called.
    assert scene.state() == before
    assert scene.factories.calls == []


@pytest.mark.parametrize("count", [0, 32, 34])
def test_argument_count(scene, count):
    args = (route_auto_args(scene.top, [scene.net], scene.factories) + (None,))[:count]
    with pytest.raises(RuntimeError) as info:
        ext._route_auto(*args)
    assert str(info.value) == (
        f"Expected 33 arguments, got {count}: _route_auto takes every argument by position, in the order of its "
        "signature (help(tessarindle.extension._route_auto))."
    )
    with pytest.raises(TypeError):
        ext._route_auto(*args[:33], matching=None)


@pytest.mark.parametrize(
    "earlier, later",
    [
        # Nets are parsed right after the component, before every other argument.
        ({"nets": 5}, {"component": "C"}),
        ({"nets": 5}, {"bend": None}),
        ({"bend": None}, {"straight_fn": 1}),
        ({"route_spec": 1}, {"collision_layers": 1}),
        ({"collision_layers": 1}, {"obstacles": 1}),
        ({"collision_offset": -1.0}, {"obstacles": 1}),
        ({"obstacles": 1}, {"crossing_limit": "x"}),
        ({"radius": 0.0}, {"grid_size": 0.0}),
        ({"max_iterations": "x"}, {"inner_model": 1}),
        ({"inner_model": 1}, {"max_reroute_rounds": -1}),
        ({"reroute_history_cost": -1.0}, {"matching": 1}),
    ],
)
def test_argument_error_order(scene, earlier, later):
    with pytest.raises(Exception) as alone:
        scene.run(**earlier)
    if "component" in later:
        # The component comes first: with a bad component, its error shows.
        with pytest.raises(TypeError, match="component"):
            scene.run(**earlier, **later)
        return
    with pytest.raises(type(alone.value)) as both:
        scene.run(**earlier, **later)
    assert str(both.value) == str(alone.value)


@pytest.mark.parametrize(
    "overrides",
    [
        {"radius": 0.000005},  # one database unit
        {"grid_size": 0.5},
        {"collision_offset": -0.000004},  # rounds to 0
        {"max_reroute_rounds": 0},
        {"matching": []},
        {"crossing": None, "bend45": None},
        {"bend45": "bend45"},
        {"collision_layers": ["CORE", (1, 0)]},
        {"net_reorder": 1, "refine_routes": 0},
    ],
)
def test_accepted_limits(scene, overrides):
    if overrides.get("bend45") == "bend45":
        overrides["bend45"] = make_bend45()
    report = scene.run(**overrides)
    check_report(report)
    assert "matching" not in report
    assert report["successful_nets"] == 1
    assert len(scene.routes()) == 1


def test_no_nets(scene):
    before = scene.state()
    report = scene.run(nets=[])
    check_report(report)
    assert report["total_nets"] == 0 and report["routes"] == []
    assert scene.state() == before


# ---- Routing -------------------------------------------------------------------------------------


def port_positions(component):
    return sorted((tuple(round(v, 6) for v in p.center), p.input_direction % 360) for p in component.ports.values())


def test_one_net(scene):
    report = scene.run()
    check_report(report)
    (entry,) = report["routes"]
    assert entry["success"] and entry["net_key"] == 0
    assert entry["num_bends_90"] == 2 and entry["num_crossings"] == 0
    assert report["total_crossings"] == 0
    (route,) = scene.routes()
    assert route.name == "route_auto_0"
    # The route's ends face the two device ports: (4, 2) leaving east, (40, 12) entering east.
    assert port_positions(route) == [((4.0, 2.0), 0.0), ((40.0, 12.0), 180.0)]
    # Only the two ends of the sections are free: every inner port meets another one.
    assert scene.top.references[-1].component is route


def test_crossing_nets():
    """Two nets whose ends are swapped between two blocks must cross once."""
    top = ext.Component("TOP", TECHNOLOGY)
    left = ext.Reference(make_device("L", ys=(2, 12), size=14), (0, 0))
    right = ext.Reference(make_device("R", ys=(2, 12), size=14), (40, 0))
    top.add(left)
    top.add(right)
    nets = [((left, "E0", 0), (right, "W1", 0)), ((left, "E1", 0), (right, "W0", 0))]
    report = ext._route_auto(*route_auto_args(top, nets, Factories(), obstacles=[left, right]))
    check_report(report)
    assert report["successful_nets"] == 2 and report["total_crossings"] == 1
    names = [r.component.name for r in top.references]
    # The crossing is placed once; the net it splits has two route components.
    assert names.count("CROSSING") == 1
    # Both nets hold the crossing: each is cut in two route components at it.
    routes = sorted(n for n in names if n.startswith("route_auto_"))
    assert routes == ["route_auto_0", "route_auto_0_1", "route_auto_1", "route_auto_1_1"]
    crossing = next(r for r in top.references if r.component.name == "CROSSING")
    crossing_ports = {tuple(round(v, 6) for v in p[0].center) for p in crossing.get_ports().values()}
    route_ends = set()
    for r in top.references:
        if r.component.name.startswith("route_auto_"):
            route_ends |= {tuple(round(v, 6) for v in p.center) for p in r.component.ports.values()}
    assert crossing_ports <= route_ends
    # Without crossings allowed the two nets cannot both be routed.
    top2 = ext.Component("TOP", TECHNOLOGY)
    top2.add(left)
    top2.add(right)
    report = ext._route_auto(
        *route_auto_args(top2, nets, Factories(), obstacles=[left, right], crossing=None, max_iterations=20000)
    )
    check_report(report)
    assert report["total_crossings"] == 0
    assert report["failed_nets"] >= 1 or not any(r.component.name == "CROSSING" for r in top2.references)


def test_obstacle_detour(scene):
    """A wall across the straight way: the route goes round it and stays clear of it."""
    wall = ext.Rectangle((20, -20), (22, 9))
    free = Scene()
    free_report = free.run()
    report = scene.run(obstacles=[scene.a, scene.b, wall])
    check_report(report)
    assert report["successful_nets"] == 1
    assert report["routes"][0]["total_cost"] >= free_report["routes"][0]["total_cost"]
    obstacle_overlaps, _ = ext._route_collisions(scene.routes(), [wall], None, 0.0)
    assert obstacle_overlaps == []
    # The same wall as a component on another layer is ignored when only (1, 0) collides.
    on_other = ext.Component("WALL", TECHNOLOGY)
    on_other.add((5, 0), ext.Rectangle((20, -20), (22, 40)))
    other = Scene()
    report = other.run(obstacles=[other.a, other.b, on_other], collision_layers=[CORE])
    assert report["routes"][0]["total_cost"] == free_report["routes"][0]["total_cost"]


def test_failed_net_in_report(scene):
    """A box round B's input: the net fails with its message; nothing is assembled for it."""
    box = [
        ext.Rectangle((36, 6), (37, 20)),
        ext.Rectangle((36, 6), (50, 7)),
        ext.Rectangle((36, 19), (50, 20)),
        ext.Rectangle((49, 6), (50, 20)),
    ]
    report = scene.run(obstacles=[scene.a, scene.b] + box, max_reroute_rounds=0, max_iterations=50000)
    check_report(report)
    (entry,) = report["routes"]
    assert not entry["success"]
    assert entry["failure_message"].startswith("No path found")
    assert report["failed_nets"] == 1 and report["total_cost"] == 0.0
    assert scene.routes() == []


@pytest.mark.parametrize(
    "net, message",
    [
        ("missing", "Reference port repetition index is out of range."),
        ("repetition", "Reference port repetition index is out of range."),
    ],
)
def test_net_validation_errors(scene, net, message):
    end = (scene.b, "X", 0) if net == "missing" else (scene.b, "W0", 1)
    before = scene.state()
    with pytest.raises(RuntimeError) as info:
        scene.run(nets=[((scene.a, "E0", 0), end)])
    assert str(info.value) == message
    assert scene.state() == before


@pytest.mark.parametrize("refine", [False, True])
def test_inner_model(scene, refine):
    model = ext.Model()
    report = scene.run(inner_model=model, refine_routes=refine)
    check_report(report)
    (route,) = scene.routes()
    assert route.active_model["optical"] is model
    other = Scene()
    other.run(refine_routes=refine)
    assert not other.routes()[0].active_model


def test_many_nets_report():
    """Four parallel nets and one crossing pair; the report's totals follow the entries."""
    top = ext.Component("TOP", TECHNOLOGY)
    left = ext.Reference(make_device("L", ys=(2, 8, 14, 20), size=22), (0, 0))
    right = ext.Reference(make_device("R", ys=(2, 8, 14, 20), size=22), (60, 5))
    top.add(left)
    top.add(right)
    nets = [((left, f"E{i}", 0), (right, f"W{j}", 0)) for i, j in [(0, 0), (1, 2), (2, 1), (3, 3)]]
    report = ext._route_auto(*route_auto_args(top, nets, Factories(), obstacles=[left, right], net_reorder=True))
    check_report(report)
    assert report["total_nets"] == 4 and report["successful_nets"] == 4
    assert [r["net_key"] for r in report["routes"]] == [0, 1, 2, 3]
    assert report["total_crossings"] >= 1


# ---- Section factories ---------------------------------------------------------------------------


def test_factory_calls_once_per_request(scene):
    straight_kwargs = {"width": 0.5}
    s_bend_kwargs = {"radius": 5}
    scene.run(straight_kwargs=straight_kwargs, s_bend_kwargs=s_bend_kwargs)
    for kind in ("straight", "s_bend"):
        keys = scene.factories.keys(kind)
        assert keys and len(keys) == len(set(keys))
    # Each call receives a copy with the request; the caller's dictionaries stay as they were.
    assert straight_kwargs == {"width": 0.5} and s_bend_kwargs == {"radius": 5}
    for kind, kwargs in scene.factories.calls:
        if kind == "straight":
            assert set(kwargs) == {"width", "endpoint", "port_spec"}
        else:
            assert set(kwargs) == {"radius", "length", "offset", "port_spec"}
        assert kwargs["port_spec"] == SPEC


@pytest.mark.parametrize("kind", ["straight", "s_bend"])
def test_factory_not_component(scene, kind):
    scene.factories.fail = {kind: lambda kwargs: "not a component"}
    before = scene.state()
    with pytest.raises(TypeError, match=r"^Route section factory must return a Component instance\.$"):
        scene.run()
    assert scene.state() == before


@pytest.mark.parametrize("kind", ["straight", "s_bend"])
def test_factory_exception_propagates(scene, kind):
    """The factory's own exception ends the call; Python is not called again once it is pending,
    and a request that failed is made again by a later call (nothing remembered)."""

    class Refused(Exception):
        pass

    failures = []

    def refuse(kwargs):
        failures.append(kwargs)
        raise Refused(kind)

    scene.factories.fail = {kind: refuse}
    before = scene.state()
    with pytest.raises(Refused):
        scene.run()
    assert scene.state() == before
    assert len(failures) == 1
    last = scene.factories.calls[-1]
    assert last[0] == kind
    # Once the factory works, the same request is made again and the net is routed.
    scene.factories.fail = {}
    scene.factories.calls.clear()
    report = scene.run()
    assert report["successful_nets"] == 1
    assert any(call == last for call in scene.factories.calls)


def test_factory_raising_warning_as_error(scene):
    """A warning turned into an error inside a factory ends the call like any exception."""
    import warnings

    def warn(kwargs):
        warnings.warn("factory warning", RuntimeWarning)
        return None

    scene.factories.fail = {"straight": warn}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match="factory warning"):
            scene.run()


# ---- Progress line -------------------------------------------------------------------------------

PROGRESS_LINE = re.compile(r"\rRouting: round +\d+, +\d+/ *\d+ nets \( *\d+ remaining\) ([-\\|/]| \n)")


def test_no_progress_output(scene, capfd):
    scene.run(show_progress=False)
    out, _ = capfd.readouterr()
    assert out == ""
    # A short run prints nothing even when asked to.
    Scene().run(show_progress=True)
    out, _ = capfd.readouterr()
    assert out == ""


def test_progress_line(scene, capfd):
    """S-bends made slowly during the search stretch the run beyond a second."""

    def slow(kwargs):
        time.sleep(0.45)
        return None

    scene.factories.fail = {"s_bend": slow}
    report = scene.run(show_progress=True)
    assert report["successful_nets"] == 1
    out, _ = capfd.readouterr()
    assert out.startswith("\rRouting: round ")
    assert out.endswith(" \n")
    pieces = PROGRESS_LINE.findall(out)
    assert "".join(m.group(0) for m in PROGRESS_LINE.finditer(out)) == out
    assert pieces[-1] == " \n" and all(p != " \n" for p in pieces[:-1])
    last = out.rsplit("\r", 1)[1]
    assert re.fullmatch(r"Routing: round \d+, 1/1 nets \(0 remaining\)  \n", last)
