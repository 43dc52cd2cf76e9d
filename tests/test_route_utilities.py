"""Route utilities: Manhattan routes from section factories (_route), corner paths of Manhattan
routes (_manhatan_path), the length of routes (_route_length) and rectangle packing
(_pack_rectangles)."""

import math
import random
import warnings

import numpy as np
import pytest

from tessarindle import extension as ext

from maxrects_reference import pack as reference_pack
from route_cells import SPEC, TECHNOLOGY, two_port

ELECTRICAL = ext.PortSpec(
    "Line", 2, (0, 1), path_profiles={"signal": (1.0, 0, (3, 0))}, voltage_path=[(-0.5, 0.5), (0.5, 0.5)]
)
R = 5.0


class Factories:
    """Section factories that name their components after the request and count their calls.
    `straight_error` lengthens every straight, leaving the route disconnected."""

    def __init__(self, straight_error=0.0):
        self.calls = []
        self.straight_error = straight_error

    def bend(self, angle, **kwargs):
        self.calls.append(("bend", angle))
        t = math.radians(angle)
        side = 1 if angle > 0 else -1
        end = (R * math.sin(abs(t)), side * R * (1 - math.cos(t)), angle + 180)
        return two_port(f"B{angle:g}", (0, 0, 0), end)

    def straight(self, length, **kwargs):
        self.calls.append(("straight", length))
        return two_port(f"S{length:g}", (0, 0, 0), (length + self.straight_error, 0, 180))

    def s_bend(self, length, offset, **kwargs):
        self.calls.append(("s_bend", length, offset))
        return two_port(f"Z{length:g},{offset:g}", (0, 0, 0), (length, offset, 180))


def run_route(start, end, waypoints=(), factories=None, kwargs=None):
    factories = factories or Factories()
    kwargs = kwargs or ({}, {}, {})
    route = two_port("ROUTE", start, end)
    result = ext._route(
        route, R, list(waypoints), factories.straight, kwargs[0], factories.bend, kwargs[1], factories.s_bend, kwargs[2]
    )
    assert result is route
    return route, [reference.component.name for reference in route.references]


# ---- _route -----------------------------------------------------------------------------------

# Port A is always (0, 0) facing 0 (the route leaves along +x); port B is given, the radius is 5 and
# the grid 0.001. Sections are listed in the order they were added (forward and backward mixed).
ROUTE_CASES = [
    # straight through: two bends and straights sideways by at least 2r
    ("S lateral >= 2r", (100, 30, 180), ["B90", "S20", "B-90", "S90"]),
    # an S-bend to a small lateral offset, then the rest straight
    ("S lateral < 2r", (100, 3, 180), ["Z7.142,3", "S92.858"]),
    # no room left after the S-bend for more than 2 grid steps: the S-bend takes it all
    ("S S-bend only", (7.144, 3, 180), ["Z7.144,3"]),
    ("S on line", (100, 0, 180), ["S100"]),
    # lateral >= 4r with a short advance: one bend at each end, then an S-bend
    ("S lateral >= 4r", (5, 30, 180), ["B90", "B-90", "Z8.661,5", "S11.339"]),
    # the target behind the S-bend length: two bends at the target end, then a U turn
    ("S along < L", (2, 3, 180), ["B90", "B90", "B90", "S2", "B90", "S3"]),
    # U turns
    ("U lateral < 2r", (20, 4, 0), ["S20", "Z7.142,-3", "B90", "B90", "Z7.142,3"]),
    ("U lateral >= 2r", (0, 40, 0), ["B90", "S30", "B90"]),
    ("U on line, short", (4, 0, 0), ["B90", "B-90", "Z7.142,3", "B-90", "B-90", "Z7.142,-3"]),
    ("U on line, ahead", (30, 0, 0), ["B-90", "B-90", "B90", "B-90", "S20"]),
    ("U on line, behind", (-30, 0, 0), ["B90", "B90", "B90", "B-90", "S20"]),
    # perpendicular ends
    ("L one turn", (50, 50, 270), ["S45", "B90", "S45"]),
    ("L target behind the turn", (50, -20, 270), ["B-90", "B-90", "S55", "B-90", "S15"]),
    ("L along negative", (-20, 50, 270), ["B-90", "B-90", "S15", "B-90", "S55"]),
    ("L turn at the target", (100, 3, 270), ["B90", "Z6,-2", "S89"]),
    ("L turn at the start", (3, 100, 270), ["B90", "Z6,2", "S89"]),
]


@pytest.mark.parametrize("label, end, expected", ROUTE_CASES, ids=[c[0] for c in ROUTE_CASES])
def test_route_sections(label, end, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        route, names = run_route((0, 0, 0), end)
    assert names == expected


def test_route_extended_flags():
    # U turn on the line ahead: the bends at B leave B's extension off, A keeps it.
    route, _ = run_route((0, 0, 0), (30, 0, 0))
    assert route.ports["P0"].extended and not route.ports["P1"].extended
    # Perpendicular with the target behind the start: A keeps its extension, B loses it.
    route, _ = run_route((0, 0, 0), (50, -20, 270))
    assert route.ports["P0"].extended and not route.ports["P1"].extended
    route, _ = run_route((0, 0, 0), (-20, 50, 270))
    assert not route.ports["P0"].extended and route.ports["P1"].extended


def test_route_section_cache_and_kwargs():
    factories = Factories()
    straight_kwargs, bend_kwargs, s_bend_kwargs = {"width": 1}, {}, {}
    route, names = run_route((0, 0, 0), (100, 30, 180), factories=factories,
                             kwargs=(straight_kwargs, bend_kwargs, s_bend_kwargs))
    # Both bends requested once up front, each distinct section once.
    assert factories.calls == [("bend", 90.0), ("bend", -90.0), ("straight", 20.0), ("straight", 90.0)]
    # The caller's dictionaries hold the last request.
    assert bend_kwargs == {"angle": -90.0}
    assert straight_kwargs == {"width": 1, "length": 90.0}
    assert s_bend_kwargs == {}
    # Equal sections share one component.
    route, _ = run_route((0, 0, 0), (-30, 0, 0))
    components = [reference.component for reference in route.references]
    assert components[0] is components[1] is components[2]


@pytest.mark.parametrize(
    "waypoint, expected",
    [
        # given direction: arrive going +y, then a detour to reach B going +x
        ((50, 30, 90), ["S45", "B90", "S25", "B90", "B90", "S25", "B90", "S55"]),
        # automatic: far to the side and onward ahead, the route turns towards the point
        ((50, 30, -1), ["S45", "B90", "S25", "B90", "B90", "S25", "B90", "S55"]),
        # automatic: nearly on the line and the next point on the other side, straight on
        ((50, 3, -1), ["Z7.142,3", "S42.858", "Z7.142,-3", "S42.858"]),
    ],
)
def test_route_waypoints(waypoint, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        _, names = run_route((0, 0, 0), (100, 0, 180), waypoints=[waypoint])
    assert names == expected


@pytest.mark.parametrize(
    "start, waypoint, reduced_start, reduced_waypoint",
    [
        # 1e300 is a multiple of 360: once drew 128 bends going round in circles
        ((0, 0, 0), (50, 30, 1e300), (0, 0, 0), (50, 30, 0)),
        ((0, 0, 3e300), (50, 30, 1e300), (0, 0, 0), (50, 30, 0)),
        ((0, 0, 1e300), None, (0, 0, 0), None),
        ((0, 0, 720), (50, 30, 450), (0, 0, 0), (50, 30, 90)),
    ],
)
def test_route_directions_reduced_to_one_turn(start, waypoint, reduced_start, reduced_waypoint):
    def names(start, waypoint):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            return run_route(start, (100, 0, 180), waypoints=[waypoint] if waypoint else [])[1]

    expected = names(reduced_start, reduced_waypoint)
    assert names(start, waypoint) == expected
    assert len(expected) <= 8


def test_route_disconnection_warning():
    factories = Factories(straight_error=1.0)
    with pytest.warns(RuntimeWarning) as record:
        route, names = run_route((0, 0, 0), (100, 0, 180), factories=factories)
    assert [str(w.message) for w in record] == [
        "Routing unable to connect the required ports. Disconnection between ports at (101, 0) and (100, 0)."
    ]
    assert names == ["S100"]
    # A warning filter turns it into an error: no result; the sections stay.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        route = two_port("ROUTE", (0, 0, 0), (100, 0, 180))
        with pytest.raises(RuntimeWarning, match="Disconnection between ports at"):
            ext._route(route, R, [], factories.straight, {}, factories.bend, {}, factories.s_bend, {})
    assert len(route.references) == 1


def test_route_off_grid_ends():
    factories = Factories()
    bend_kwargs = {}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        route, names = run_route((0, 0, 30), (100, 50, 120), factories=factories, kwargs=({}, bend_kwargs, {}))
    # The start bend turns back onto the grid (-30), the end bend arrives from it (120 - 90 = 30).
    assert factories.calls[:2] == [("bend", -30.0), ("bend", 30.0)]
    assert names[:2] == ["B-30", "B30"]
    assert bend_kwargs == {"angle": -90.0}
    # The start bend sits on port A; the route still meets port B (no warning was raised).
    assert np.allclose(route.references[0].origin, (0, 0))


def test_route_factory_results():
    factories = Factories()
    route = two_port("ROUTE", (0, 0, 0), (100, 0, 180))
    with pytest.raises(TypeError, match="^Expected Component instance from 'straight_fn' call.$"):
        ext._route(route, R, [], lambda **kw: None, {}, factories.bend, {}, factories.s_bend, {})
    with pytest.raises(TypeError, match="^Expected Component instance from 'bend_fn' call.$"):
        ext._route(route, R, [], factories.straight, {}, lambda **kw: 1, {}, factories.s_bend, {})
    # A section whose ports are named otherwise.
    odd = ext.Component("ODD", TECHNOLOGY)
    odd.add_port(ext.Port((0, 0), 0, SPEC), "A")
    odd.add_port(ext.Port((1, 0), 180, SPEC), "B")
    with pytest.raises(RuntimeError, match=r"^Expected a port with name 'P0' in route section.$"):
        ext._route(route, R, [], lambda **kw: odd, {}, factories.bend, {}, factories.s_bend, {})
    # A factory returning the route itself would make it contain itself.
    with pytest.raises(RuntimeError, match="dependency cycle"):
        ext._route(route, R, [], lambda **kw: route, {}, factories.bend, {}, factories.s_bend, {})
    # Exceptions of a factory propagate.
    def failing(**kwargs):
        raise KeyError("no bend")
    with pytest.raises(KeyError):
        ext._route(route, R, [], factories.straight, {}, failing, {}, factories.s_bend, {})


def test_route_non_manhattan_section():
    factories = Factories()
    skew = lambda **kw: two_port("SKEW", (0, 0, 0), (5, 5, 200))
    route = two_port("ROUTE", (0, 0, 0), (100, 0, 0))
    with pytest.raises(ValueError, match="^Internal routing received non-manhattan port direction.$"):
        ext._route(route, R, [], factories.straight, {}, skew, {}, factories.s_bend, {})


def test_route_argument_errors_in_order():
    f = Factories()
    good = [two_port("ROUTE", (0, 0, 0), (100, 0, 180)), R, [], f.straight, {}, f.bend, {}, f.s_bend, {}]
    bad = [ext.Component("ONE", TECHNOLOGY), "r", [(1, 2)], 1, [], 1, [], 1, []]
    errors = [
        (TypeError, "Component expected to have 2 ports."),
        (TypeError, "Argument 'radius' must be a float."),
        (RuntimeError, "Error parsing item 'waypoints[0]'."),
        (ValueError, "Argument 'straight_fn' must be callable."),
        (ValueError, "Argument 'straight_kwargs' must be a dictionary."),
        (ValueError, "Argument 'bend_fn' must be callable."),
        (ValueError, "Argument 'bend_kwargs' must be a dictionary."),
        (ValueError, "Argument 's_bend_fn' must be callable."),
        (ValueError, "Argument 's_bend_kwargs' must be a dictionary."),
    ]
    # Argument i and all after it are wrong: the error names argument i.
    for i, (kind, message) in enumerate(errors):
        arguments = good[:i] + bad[i:]
        with pytest.raises(kind) as info:
            ext._route(*arguments)
        assert str(info.value) == message
        assert not good[0].references
    with pytest.raises(TypeError, match="^Argument 'component' must be a Component instance.$"):
        ext._route(None, *good[1:])
    with pytest.raises(ValueError, match="^Argument 'radius' cannot be negative.$"):
        ext._route(good[0], -1.0, *good[2:])
    with pytest.raises(RuntimeError):
        ext._route(*good[:8])
    three = two_port("THREE", (0, 0, 0), (10, 0, 180))
    three.add_port(ext.Port((5, 5), 270, SPEC), "P2")
    with pytest.raises(TypeError, match="^Component expected to have 2 ports.$"):
        ext._route(three, *good[1:])


# ---- _manhatan_path ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "axis1, axis2, waypoints, expected",
    [
        (0, -1, [], [(0, 0), (10, 0), (10, 10)]),
        (1, -1, [], [(0, 0), (0, 10), (10, 10)]),
        (-1, -1, [], [(0, 0), (10, 0), (10, 10)]),
        (5, -1, [], [(0, 0), (0, 10), (10, 10)]),  # clamped to 1
        (1, 0, [], [(0, 0), (0, 10), (10, 10)]),
        # numeric waypoints: coordinates on alternating axes
        (0, -1, [5], [(0, 0), (5, 0), (5, 10), (10, 10)]),
        (0, -1, [5, 7], [(0, 0), (5, 0), (5, 7), (10, 7), (10, 10)]),
        # only axis2 given: walked back from center2, ending along x there
        (-1, 0, [5, 7], [(0, 0), (0, 5), (7, 5), (7, 10), (10, 10)]),
        # point waypoints: corners the path passes through
        (0, -1, [(5, 2), (8, 7)], [(0, 0), (5, 0), (5, 7), (10, 7), (10, 10)]),
    ],
)
def test_manhatan_path(axis1, axis2, waypoints, expected):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = ext._manhatan_path((0, 0), (10, 10), axis1, axis2, waypoints)
    assert result.dtype == np.float64 and result.shape == (len(expected), 2)
    assert np.allclose(result, expected, atol=1e-12)


def test_manhatan_path_skipped_point():
    with pytest.warns(RuntimeWarning) as record:
        result = ext._manhatan_path((0, 0), (10, 10), 0, -1, [8, 0, 3])
    assert [str(w.message) for w in record] == ["Skipped point (8, 0) from route"]
    assert np.allclose(result, [(0, 0), (3, 0), (3, 10), (10, 10)])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=r"^Skipped point \(8, 0\) from route$"):
            ext._manhatan_path((0, 0), (10, 10), 0, -1, [8, 0, 3])


def test_manhatan_path_errors():
    with pytest.raises(RuntimeError, match=r"^Expected 5 arguments, got 4: _manhatan_path takes every argument "):
        ext._manhatan_path((0, 0), (1, 1), 0, 0)
    with pytest.raises(TypeError, match="center1"):
        ext._manhatan_path(None, (1, 1), 0, 0, [])
    with pytest.raises(TypeError, match="^'center2' must be a sequence of 2 numbers.$"):
        ext._manhatan_path((0, 0), 5, 0, 0, [])
    with pytest.raises(RuntimeError, match=r"^Error parsing item 'waypoints\[0\]'.$"):
        ext._manhatan_path((0, 0), (1, 1), 0, 0, ["a"])
    with pytest.raises(TypeError):
        ext._manhatan_path((0, 0), (1, 1), "x", 0, [])
    with pytest.raises(ValueError, match="waypoints"):
        ext._manhatan_path((0, 0), (1, 1), 0, 0, [math.inf])


# ---- _route_length -----------------------------------------------------------------------------


def path(points, layer_width=0.5):
    p = ext.Path(points[0], layer_width)
    for point in points[1:]:
        p.segment(point)
    return p


@pytest.fixture
def routed():
    """A route two levels deep: on layer (1, 0) a 10 um piece drawn twice (straight, and through
    a detour of the same ends), a 5 um piece drawn forwards and backwards; on layer (2, 0) one
    30 um path."""
    piece = ext.Component("PIECE", TECHNOLOGY)
    piece.add((1, 0), path([(0, 0), (10, 0)]), path([(0, 0), (5, 1), (10, 0)], 2))
    piece.add((1, 0), path([(10, 0), (15, 0)]), path([(15, 0), (10, 0)], 2))
    middle = ext.Component("MIDDLE", TECHNOLOGY)
    middle.add_reference(ext.Reference(piece, (0, 20)))
    top = ext.Component("TOP", TECHNOLOGY)
    top.add_reference(ext.Reference(middle, (1, 2), rotation=90))
    top.add((2, 0), path([(0, 0), (30, 0)]))
    return top


DETOUR = 2 * math.hypot(5, 1)


def test_route_length_groups(routed):
    # The 10 um piece counts once with the mean of its two paths; the 5 um piece once.
    assert ext._route_length(routed, (1, 0), None) == pytest.approx((10 + DETOUR) / 2 + 5, abs=1e-9)
    assert ext._route_length(routed, (2, 0), None) == pytest.approx(30, abs=1e-9)
    assert ext._route_length(routed, (7, 0), None) == 0


def test_route_length_close_ends():
    # Ends half a grid step below a grid point round up onto it; half a step above rounds further.
    component = ext.Component("C", TECHNOLOGY)
    component.add((1, 0), path([(0, 0), (10, 0)]), path([(0, 0), (9.9995, 0)]))
    assert ext._route_length(component, (1, 0), None) == pytest.approx((10 + 9.9995) / 2, abs=1e-12)
    component = ext.Component("C", TECHNOLOGY)
    component.add((1, 0), path([(0, 0), (10, 0)]), path([(0, 0), (10.0005, 0)]))
    assert ext._route_length(component, (1, 0), None) == pytest.approx(20.0005, abs=1e-12)


def test_route_length_layer_from_ports(routed):
    # Two optical ports: the narrowest centred profile of the first port's spec, layer (1, 0).
    routed.add_port(ext.Port((0, 0), 0, SPEC), "A")
    routed.add_port(ext.Port((5, 0), 180, SPEC), "B")
    on_core = (10 + DETOUR) / 2 + 5
    assert ext._route_length(routed, None, None) == pytest.approx(on_core, abs=1e-9)
    # An explicit spec whose centred profile lies on (2, 0).
    clad = ext.PortSpec("Clad", 2, (0, 1), path_profiles={"a": (3.0, 0.5, (1, 0)), "b": (4.0, 0, (2, 0))})
    assert ext._route_length(routed, None, clad) == pytest.approx(30, abs=1e-9)
    # A layer given wins over an invalid spec.
    assert ext._route_length(routed, (2, 0), "not a spec") == pytest.approx(30, abs=1e-9)
    # Three optical ports and no two electrical ones: no layer, the largest over all layers.
    routed.add_port(ext.Port((9, 0), 180, SPEC), "C")
    assert ext._route_length(routed, None, None) == pytest.approx(30, abs=1e-9)
    # A spec without profiles gives no layer either.
    bare = ext.PortSpec("Bare", 2, (0, 1))
    assert ext._route_length(routed, None, bare) == pytest.approx(30, abs=1e-9)


def test_route_length_electrical_ports():
    component = ext.Component("E", TECHNOLOGY)
    component.add((3, 0), path([(0, 0), (4, 0)]))
    component.add((2, 0), path([(0, 0), (40, 0)]))
    component.add_port(ext.Port((0, 0), 0, ELECTRICAL), "E0")
    component.add_port(ext.Port((4, 0), 180, ELECTRICAL), "E1")
    component.add_port(ext.Port((0, 0), 0, SPEC), "P0")
    assert ext._route_length(component, None, None) == pytest.approx(4, abs=1e-12)


def test_route_length_errors(routed):
    with pytest.raises(TypeError, match="^Argument 'component' must be a Component instance.$"):
        ext._route_length(None, None, None)
    with pytest.raises(TypeError, match="^Argument 'port_spec' must be a PortSpec instance.$"):
        ext._route_length(routed, None, "spec")
    with pytest.raises(ValueError, match="^Layer name 'nowhere' is not in technology 'T', whose layer names are "):
        ext._route_length(routed, "nowhere", None)
    with pytest.raises(TypeError):
        ext._route_length(routed, None)


# ---- _pack_rectangles --------------------------------------------------------------------------

UNIT = 100000


def packed(sizes, method="bssf", max_size=(0, 0), aspect=1.0, growth=1.1, online=True, rotation=False):
    result = ext._pack_rectangles(sizes, method, max_size, aspect, growth, online, rotation)
    for index, position, rotated in result:
        assert isinstance(index, int) and isinstance(rotated, bool)
        assert position.dtype == np.float64 and position.shape == (2,)
    return [(i, round(p[0] * UNIT), round(p[1] * UNIT), r) for i, p, r in result]


def in_units(result):
    return [(i, x / UNIT, y / UNIT, r) for i, x, y, r in result]


def test_pack_small_table():
    # Four unit squares start in a 2 x 2 bin and fill it, bottom row first.
    assert in_units(packed([(1, 1)] * 4, "bl")) == [
        (0, 0, 0, False), (1, 1, 0, False), (2, 0, 1, False), (3, 1, 1, False)
    ]
    # A 1 x 3 rectangle in a 3 x 1 start bin fits only turned.
    assert in_units(packed([(1, 3)], aspect=3, rotation=True)) == [(0, 0, 0, True)]
    # A square is never reported as turned.
    assert in_units(packed([(2, 2)], rotation=True)) == [(0, 0, 0, False)]
    # Offline: identical sizes get distinct indices.
    assert sorted(i for i, *_ in packed([(1, 2), (1, 2)], online=False)) == [0, 1]
    # Best area fit in a 6 x 4 bin: after a 4 x 1 strip the 2 x 1 piece goes into the free 2 x 4
    # column beside it (area 8) rather than the 6 x 3 space above (area 18).
    assert in_units(packed([(4, 1), (2, 1), (6, 3)], "baf", aspect=1.5)) == [
        (0, 0, 0, False), (1, 4, 0, False), (2, 0, 1, False)
    ]


PACK_SIZES = [
    [(3, 1), (1, 2), (2, 2), (1, 1), (4, 1), (2, 3), (1, 1), (1, 3)],
    [(5, 1), (1, 5), (2, 2), (3, 3), (1, 1), (2, 1), (1, 2), (4, 2), (2, 4)],
    [(1.5, 0.5), (0.5, 1.5), (1, 1), (2, 0.5), (0.5, 2), (1, 0.5)],
]


@pytest.mark.parametrize("method", ["bssf", "blsf", "baf", "bl", "cp"])
@pytest.mark.parametrize("online", [True, False])
@pytest.mark.parametrize("rotation", [False, True])
def test_pack_against_reference(method, online, rotation):
    """Placements equal those of a plain packer written from the algorithm's description."""
    for sizes in PACK_SIZES:
        units = [(round(w * UNIT), round(h * UNIT)) for w, h in sizes]
        expected = reference_pack(units, method, (0, 0), 1.0, 1.1, online, rotation)
        assert packed(sizes, method, online=online, rotation=rotation) == expected
    # Larger random sets exercise the free-rectangle bookkeeping of the best-first mode.
    rng = random.Random(hash((method, online, rotation)) & 0xFFFF)
    for _ in range(3):
        sizes = [(rng.randint(1, 9), rng.randint(1, 9)) for _ in range(30)]
        units = [(w * UNIT, h * UNIT) for w, h in sizes]
        expected = reference_pack(units, method, (40 * UNIT, 0), 0, 1.1, online, rotation)
        assert packed(sizes, method, (40, 0), 0, online=online, rotation=rotation) == expected


def test_pack_growth_and_limits():
    # A long rectangle grows the bin until it fits; with a limit below its width it never does.
    assert packed([(10, 1)]) == [(0, 0, 0, False)]
    assert packed([(6, 1)], max_size=(5, 5)) == []
    assert packed([(6, 1)], max_size=(5, 5), rotation=True) == []
    # Growth factors not above 1 mean 1.1; aspect 0 means max width / max height.
    sizes = [(10, 1), (1, 1), (3, 2), (2, 2), (1, 4)]
    reference = packed(sizes, "bl", growth=1.1)
    assert packed(sizes, "bl", growth=1.0) == reference
    assert packed(sizes, "bl", growth=0.5) == reference
    assert packed(sizes, "bl", growth=3.0) != reference
    assert packed(sizes, "bl", (200, 100), 0) == packed(sizes, "bl", (200, 100), 2)
    # An empty list packs into nothing.
    assert packed([]) == []
    assert packed([], aspect=0) == []


def valid(sizes, result):
    boxes = []
    for i, x, y, r in result:
        w, h = sizes[i][::-1] if r else sizes[i]
        boxes.append((x, y, x + w, y + h))
    assert all(0 <= b[0] and 0 <= b[1] and b[2] < 2**63 and b[3] < 2**63 for b in boxes)
    for a in range(len(boxes)):
        for b in range(a):
            p, q = boxes[a], boxes[b]
            assert p[2] <= q[0] or q[2] <= p[0] or p[3] <= q[1] or q[3] <= p[1]


@pytest.mark.parametrize("method", ["bssf", "blsf", "baf", "bl", "cp"])
def test_pack_large_coordinates(method):
    # Sides of 3e13 um are 3e18 internal units; the bin grows to the end of the 64-bit range.
    side = 3e13
    sizes = [(side, side)] * 5 + [(side, side / 3)]
    result = packed(sizes, method, online=False, rotation=True)
    assert len(result) == len(sizes)
    valid([(round(w * UNIT), round(h * UNIT)) for w, h in sizes], result)


def test_pack_errors():
    with pytest.raises(RuntimeError, match=r"^Expected 7 arguments, got 6: _pack_rectangles takes every argument "):
        ext._pack_rectangles([(1, 1)], "bl", (0, 0), 1, 1.1, True)
    message = "^Argument 'method' must be one of 'blsf', 'bssf', 'baf', 'bl', or 'cp'.$"
    for method in ("BL", "", 3, None):
        with pytest.raises(TypeError, match=message):
            ext._pack_rectangles([(1, 1)], method, (0, 0), 1, 1.1, True, False)
    with pytest.raises(TypeError, match="'sizes' cannot be 'None'."):
        ext._pack_rectangles(None, "bl", (0, 0), 1, 1.1, True, False)
    with pytest.raises(TypeError, match="^'sizes' must be a sequence.$"):
        ext._pack_rectangles(5, "bl", (0, 0), 1, 1.1, True, False)
    with pytest.raises(RuntimeError, match=r"^Error parsing item 'sizes\[0\]'.$"):
        ext._pack_rectangles([(1, 1, 1)], "bl", (0, 0), 1, 1.1, True, False)
    with pytest.raises(TypeError, match="max_size"):
        ext._pack_rectangles([(1, 1)], "bl", None, 1, 1.1, True, False)
    with pytest.raises(TypeError):
        ext._pack_rectangles([(1, 1)], "bl", (0, 0), "wide", 1.1, True, False)
    with pytest.raises(TypeError):
        ext._pack_rectangles([(1, 1)], "bl", (0, 0), 1, None, True, False)
    for bad in ([(1, 0)], [(1, 1), (-2, 1)]):
        with pytest.raises(RuntimeError, match="^Sizes must all be positive for packing.$"):
            ext._pack_rectangles(bad, "bl", (0, 0), 1, 1.1, True, False)
