"""The wrapper pattern shared by every core type: identity, identifiers, properties, copies and
running __init__ again."""
import copy
import gc
import re
from typing import Callable, NamedTuple, Optional

import numpy
import pytest
import sorvex

import tessarindle as tr
from tessarindle.monte_carlo import RandomVariable

UUID4 = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")


def triangle():
    return tr.Polygon([(0, 0), (1, 0), (1, 1)])


def test_identifier_is_version_4_and_fixed():
    p = triangle()
    first = p._id
    assert UUID4.match(first)
    assert p._id == first


def test_identifier_setter():
    p = triangle()
    text = "0F1E2D3C-4B5A-4978-8877-665544332211"
    p._id = text
    assert p._id == text.lower()
    with pytest.raises(RuntimeError, match="^invalid uuid string$"):
        p._id = "not a uuid"
    assert p._id == text.lower()
    with pytest.raises(TypeError):
        p._id = 5


def test_same_wrapper_for_one_core_object():
    p = triangle()
    props = p.properties
    assert p.properties is props
    props["kept"] = 7
    del props
    gc.collect()
    # The core object outlives its wrapper; a new wrapper shows the same content.
    assert p.properties["kept"] == 7
    assert p.properties is p.properties


def test_properties_assignment_copies_entries():
    a, b = triangle(), triangle()
    a.properties["x"] = 1
    b.properties = a.properties
    assert b.properties == a.properties
    a.properties["y"] = 2
    assert "y" not in list(b.properties.keys())
    own = b.properties
    b.properties = own
    assert b.properties is own and own["x"] == 1
    with pytest.raises(TypeError, match=r"^Value must be an instance of 'Properties'\.$"):
        b.properties = {"x": 1}


def test_add_gds_property_on_structures_takes_any_sign():
    p = triangle()
    assert p.add_gds_property(-3, "v") is None
    assert p.properties["S_GDS_PROPERTY"] == (-3, b"v")
    with pytest.raises(ValueError, match=r"^Argument 'attribute' cannot be negative\.$"):
        tr.Properties().add_gds_property(-3, "v")


def test_types_without_comparison_keep_the_identity_hash():
    assert hash(tr.extension._Iterator()) is not None
    assert hash(tr.config) == hash(tr.config)


def test_deepcopy_ignores_memo_on_plain_types():
    p = triangle()
    memo = {}
    c = copy.deepcopy(p, memo)
    assert c == p and c is not p


# ---------------------------------------------------------------- running __init__ again


class Reinit(NamedTuple):
    """Running `__init__` on a made object: `again` replaces it and `state` then gives `expected`;
    `refused` (when given) fails with `error` and leaves the object as it was."""

    make: Callable
    again: Callable
    state: Callable
    expected: object
    refused: Optional[Callable] = None
    error: Optional[type] = None


def rounded(array):
    """Coordinates as a list, free of the last bits of the conversion to the grid."""
    return numpy.round(array, 9).tolist()


MEDIUM = sorvex.Medium(permittivity=2.1)
PATH_PROFILES = [(0.45, 0, (1, 0)), (3, 0, (1, 2))]
SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1)]

REINIT = {
    "ExtrusionSpec": Reinit(
        make=lambda: tr.ExtrusionSpec(tr.MaskSpec((1, 0)), MEDIUM, (0, 0.22), 0.0),
        again=lambda spec: spec.__init__(None, MEDIUM, (1, 2), 0, "bottom"),
        state=lambda spec: (rounded(spec.limits), spec.reference),
        expected=([1, 2], "bottom"),
    ),
    "LayerSpec": Reinit(
        make=lambda: tr.LayerSpec((1, 0), "a"),
        again=lambda spec: spec.__init__((2, 0), "b"),
        state=lambda spec: (spec.layer, spec.description),
        expected=((2, 0), "b"),
    ),
    "MaskSpec": Reinit(
        make=lambda: tr.MaskSpec((1, 0)),
        again=lambda mask: mask.__init__([(2, 0), (3, 0)]),
        state=repr,
        expected="MaskSpec(operand1=[MaskSpec((2, 0)), MaskSpec((3, 0))], operand2=[], operation='+')",
    ),
    "PortSpec": Reinit(
        make=lambda: tr.PortSpec("Strip waveguide", 1.5, (0.75, -0.5), path_profiles=PATH_PROFILES),
        again=lambda spec: spec.__init__("Other", 2, (0, 1), impedance=50),
        state=lambda spec: (str(spec), spec.path_profiles),
        expected=('Electrical PortSpec "Other"', []),
        refused=lambda spec: spec.__init__("Bad", 0, (0, 1)),
        error=ValueError,
    ),
    "FiberPort": Reinit(
        make=lambda: tr.FiberPort((0, 0, 0), (1, 0, 0), (3, 2), (-1, 1), [(tr.Rectangle((0, 0), (1, 1)), MEDIUM)]),
        again=lambda port: port.__init__((1, 2, 3), (0, 0, 1), (2, 2), (-2, 2), num_modes=2),
        state=lambda port: (str(port), port.num_modes, len(port.cross_section)),
        expected=("FiberPort at (1, 2, 3)", 2, 0),
        refused=lambda port: port.__init__((1, 2, 3), (0, 0, 1), (2, 2), (0, 2)),
        error=ValueError,
    ),
    "GaussianPort": Reinit(
        make=lambda: tr.GaussianPort((0, 0, 0), (0, 0, 1), 2),
        again=lambda port: port.__init__((1, 2, 3), (1, 0, 0), 3, waist_distance=1),
        state=lambda port: (str(port), port.waist_radius, port.waist_position),
        expected=("GaussianPort at (1, 2, 3)", 3, -1),
        refused=lambda port: port.__init__((1, 2, 3), (0, 0, 0), 3),
        error=ValueError,
    ),
    "Expression": Reinit(
        make=lambda: tr.Expression("u", "u + 1"),
        again=lambda expression: expression.__init__("v", "3 * v"),
        state=lambda expression: (expression(1), expression.parameters),
        expected=(3.0, ["v"]),
        refused=lambda expression: expression.__init__("u", "u +"),
        error=RuntimeError,
    ),
    "Interpolator": Reinit(
        make=lambda: tr.Interpolator([0, 1], [0, 2]),
        again=lambda interpolator: interpolator.__init__([0, 1], [0, 4]),
        state=lambda interpolator: interpolator(0.5),
        expected=2.0,
        refused=lambda interpolator: interpolator.__init__([0, 1], [1, 2, 3]),
        error=RuntimeError,
    ),
    "Path": Reinit(
        make=lambda: tr.Path((0, 0), 1).segment((5, 0)),
        again=lambda path: path.__init__((1, 1), 2),
        state=lambda path: (repr(path), path.size),
        expected=("Path(origin=(1, 1), width=2, offset=0, scale_profile=True)", 0),
    ),
    "Polygon": Reinit(
        make=lambda: tr.Polygon(SQUARE),
        again=lambda polygon: polygon.__init__([(0, 0), (2, 0), (2, 2)]),
        state=lambda polygon: (rounded(polygon.vertices), polygon.area()),
        expected=([[0, 0], [2, 0], [2, 2]], 2.0),
        refused=lambda polygon: polygon.__init__([(0, 0), (1, 1), (2, 2)]),
        error=RuntimeError,
    ),
    "Port": Reinit(
        make=lambda: tr.Port((0, 0), 0, tr.PortSpec("Strip", 1, (0, 1))),
        again=lambda port: port.__init__((1, 2), 90, tr.PortSpec("Other", 2, (0, 1)), bend_radius=3),
        state=lambda port: str(port),
        expected='Port at (1, 2) at 90 deg with spec "Other"',
        refused=lambda port: port.__init__((1, 2), 90, 5),
        error=TypeError,
    ),
    "Properties": Reinit(
        make=lambda: tr.Properties(a=1),
        again=lambda properties: properties.__init__(b=2),
        state=lambda properties: list(properties.keys()),
        expected=["b"],
    ),
    "RandomVariable": Reinit(
        make=lambda: RandomVariable("a", values=[1, 2]),
        again=lambda variable: variable.__init__("b", value=3),
        state=lambda variable: (variable.name, variable.type, variable.value),
        expected=("b", "fixed", 3),
        refused=lambda variable: variable.__init__("c"),
        error=RuntimeError,
    ),
    "SMatrix": Reinit(
        make=lambda: tr.SMatrix([1e14, 2e14], {("P0@0", "P1@0"): [0.5, 0.5j], ("P1@0", "P0@0"): [0.5, 0.5j]}),
        again=lambda matrix: matrix.__init__([3.0], {("a@0", "b@0"): [1]}),
        state=lambda matrix: (str(matrix), matrix.frequencies.tolist()),
        expected=("S matrix with 2 ports", [3.0]),
        refused=lambda matrix: matrix.__init__([1.0], {("a@0", "b@0"): [1, 2]}),
        error=ValueError,
    ),
    **{
        name: Reinit(
            make=lambda cls=cls: cls([1e9], {("a", "b"): [1j]}),
            again=lambda matrix: matrix.__init__([1.0, 2.0], {("c", "c"): [1, 2]}, {"d": None}),
            state=lambda matrix: (str(matrix), list(matrix.elements), matrix.frequencies.tolist()),
            expected=(f"{noun} with 2 terminals", [("c", "c")], [1.0, 2.0]),
        )
        for name, cls, noun in [("ZMatrix", tr.ZMatrix, "Z matrix"), ("YMatrix", tr.YMatrix, "Y matrix"),
                                ("MNAMatrix", tr.MNAMatrix, "MNA matrix")]
    },
    "Terminal": Reinit(
        make=lambda: tr.Terminal((1, 0), tr.Rectangle((0, 0), (1, 1))),
        again=lambda terminal: terminal.__init__((2, 0), triangle()),
        state=lambda terminal: (terminal.routing_layer, rounded(terminal.bounds())),
        expected=((2, 0), [[0, 0], [1, 1]]),
        refused=lambda terminal: terminal.__init__((2, 0), "a"),
        error=TypeError,
    ),
}


@pytest.mark.parametrize("case", REINIT.values(), ids=REINIT.keys())
def test_init_again_replaces_the_object(case):
    value = case.make()
    if case.refused is not None:
        before = case.state(value)
        with pytest.raises(case.error):
            case.refused(value)
        assert case.state(value) == before
    case.again(value)
    assert case.state(value) == case.expected


@pytest.mark.parametrize("name", [name for name in REINIT if name != "Properties"])
def test_init_again_makes_a_new_core_object(name):
    value = REINIT[name].make()
    identifier = value._id
    value.properties["note"] = 1
    REINIT[name].again(value)
    assert value._id != identifier
    assert value.properties == tr.Properties()


# ---------------------------------------------------------------- copies


class Copying(NamedTuple):
    """A copy of `make()` is an equal, independent object: `change` makes a copy differ, after
    which the predicate `kept` holds for the original; `same` checks that a copy behaves as the
    original."""

    make: Callable
    change: Optional[Callable] = None
    kept: Optional[Callable] = None
    same: Optional[Callable] = None


def same_values(duplicate, original, *arguments):
    numpy.testing.assert_allclose(duplicate(*arguments), original(*arguments), rtol=1e-15)


def same_port_spec(duplicate, original):
    assert repr(duplicate) == repr(original)
    assert duplicate.impedance is not original.impedance


def changed_port_spec(spec):
    spec.voltage_path = []
    spec.num_modes = 2


def kept_port_spec(spec):
    return spec.voltage_path.shape == (2, 2) and len(spec.impedance.y) == 1


COPYING = {
    "Circle": Copying(lambda: tr.Circle(1, sector=(0, 45)), change=lambda circle: setattr(circle, "rotation", 90)),
    "FiberPort": Copying(
        lambda: tr.FiberPort((0, 0, 0), (1, 2, 3), (3, 2), (-1, 1), [(tr.Rectangle((0, 0), (1, 1)), MEDIUM)],
                             polarization="TE"),
        change=lambda port: setattr(port, "extrusion_limits", (-2, 2)),
        kept=lambda port: port.extrusion_limits.tolist() == [-1, 1],
    ),
    "GaussianPort": Copying(
        lambda: tr.GaussianPort((0, 0, 0), (0, 1, 1), 2, polarization_angle=30),
        change=lambda port: setattr(port, "field_tolerance", 0.5),
        kept=lambda port: port.field_tolerance == 1e-3,
    ),
    "Expression": Copying(
        lambda: tr.Expression("u", [("a", 2), ("b", "u^(a - 1)"), "a * b"]),
        same=lambda duplicate, original: same_values(duplicate, original, 3),
    ),
    "Interpolator": Copying(
        lambda: tr.Interpolator([0, 1, 2], [[1, 2, 3], [1j, 2j, 3]], method="pchip", parameter_names=["t"]),
        same=lambda duplicate, original: same_values(duplicate, original, [0.5, 1.5]),
    ),
    "Label": Copying(lambda: tr.Label("t", (1, 2), anchor="O"), change=lambda label: label.translate((1, 0))),
    "LayerSpec": Copying(
        lambda: tr.LayerSpec((1, 0), "a", "blue", "x", conductive=True),
        change=lambda spec: setattr(spec, "description", "changed"),
        kept=lambda spec: spec.description == "a",
    ),
    "MaskSpec": Copying(
        lambda: tr.MaskSpec([(1, 0), (2, 0)], [(3, 0)], "-", 0.1),
        change=lambda mask: setattr(mask, "dilation", 0.2),
        kept=lambda mask: mask.dilation == 0.1,
    ),
    "Path": Copying(
        lambda: tr.Path((0, 0), 1).segment((5, 0)).turn(90, 3, euler_fraction=0.4).bezier([(0, 3), (2, 5)], True),
        change=lambda path: path.translate((1, 0)),
    ),
    "Polygon": Copying(
        lambda: tr.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)], [[(1, 1), (2, 1), (2, 2), (1, 2)]]),
        change=lambda polygon: polygon.translate((1, 0)),
    ),
    "PortSpec": Copying(
        lambda: tr.PortSpec("CPW transmission line", 10, (0, 1), voltage_path=[(-2, 0.5), (2, 0.5)], impedance=50,
                            path_profiles={"signal": (4, 0, (3, 0))}, polarization="TE"),
        change=changed_port_spec,
        kept=kept_port_spec,
        same=same_port_spec,
    ),
    "Rectangle": Copying(lambda: tr.Rectangle((0, 0), (2, 1), rotation=5), change=lambda r: r.translate((1, 1))),
    "SMatrix": Copying(
        lambda: tr.SMatrix([1e14, 2e14], {("P0@0", "P1@0"): [0.5, 0.5j], ("P1@0", "P0@0"): [0.5, 0.5j]}),
        change=lambda matrix: matrix.apply_time_delay(1e-15),
    ),
    **{
        name: Copying(
            lambda cls=cls: cls([1e9, 2e9], {("a", "b"): [1, 2j], ("b", "b"): [3, 4]}, {"c": None}),
            change=lambda matrix: matrix.force_symmetric(),
        )
        for name, cls in [("ZMatrix", tr.ZMatrix), ("YMatrix", tr.YMatrix), ("MNAMatrix", tr.MNAMatrix)]
    },
    "Technology": Copying(
        lambda: tr.Technology("T", "1", {"A": tr.LayerSpec((1, 0), "a")}, [], {}, MEDIUM),
        change=lambda technology: setattr(technology, "name", "U"),
    ),
}

COPIERS = {
    "copy()": lambda value: value.copy(),
    "copy.copy": copy.copy,
    "copy.deepcopy": copy.deepcopy,
    "copy.deepcopy with a memo": lambda value: copy.deepcopy(value, {}),
}


@pytest.mark.parametrize("copier", COPIERS.values(), ids=COPIERS.keys())
@pytest.mark.parametrize("name", COPYING)
def test_copies_are_equal_independent_objects(name, copier):
    case = COPYING[name]
    original = case.make()
    original.properties["tag"] = "a"
    duplicate = copier(original)
    assert type(duplicate) is type(original)
    assert duplicate == original and duplicate is not original
    assert duplicate._id != original._id
    assert duplicate.properties == original.properties
    duplicate.properties["tag"] = "b"
    assert original.properties["tag"] == b"a"
    if case.same is not None:
        case.same(duplicate, original)
    if case.change is not None:
        case.change(duplicate)
        assert duplicate != original
        assert original == case.make()
        if case.kept is not None:
            assert case.kept(original)


# ---------------------------------------------------------------- comparison


@pytest.mark.parametrize("name", COPYING)
def test_comparison_protocol(name):
    """Only == and != are defined, by value with the properties left out; objects of other types
    compare unequal; ordering and hashing raise TypeError."""
    value, twin = COPYING[name].make(), COPYING[name].make()
    twin.properties["note"] = "only on the twin"
    assert value == twin and not (value != twin)
    for other in (5, (1, 0), tr.Properties(), tr.Rectangle((0, 0), (1, 1)), tr.Circle(1)):
        if type(other) is not type(value):
            assert value.__eq__(other) is NotImplemented
            assert (value == other) is False and value != other
    assert value.__lt__(twin) is NotImplemented
    with pytest.raises(TypeError):
        value < twin
    with pytest.raises(TypeError):
        hash(value)
