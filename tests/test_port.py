"""Planar ports: grid snapping, the three comparison tests, derived terminals, the axis-aligned
mode plane, attributes, copies and text forms."""

import copy

import numpy as np
import pytest

from tessarindle import extension as ext
from child_process import run_code

Port, PortSpec = ext.Port, ext.PortSpec

SYMMETRIC = PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
ASYMMETRIC = PortSpec("Rail", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0)), "rail": (0.2, 0.5, (2, 0))})
MIRRORED = PortSpec("Rail", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0)), "rail": (0.2, -0.5, (2, 0))})
ELECTRICAL = PortSpec(
    "Line", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))}, voltage_path=[(-0.5, 0.5), (0.5, 0.5)]
)


def assert_point(actual, expected):
    np.testing.assert_allclose(actual, expected, rtol=0, atol=1e-12)


# ---- snapping -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "center, direction, expected",
    [
        # Along a Manhattan axis to the grid (0.001 um), across it to half the grid.
        ((1.2345, 0.0007), 0, (1.235, 0.0005)),
        ((1.2345, 0.0007), 180, (1.235, 0.0005)),
        ((1.2345, 0.0007), -360, (1.235, 0.0005)),
        ((1.2345, 0.0007), 90, (1.2345, 0.001)),
        ((1.2345, 0.0007), -90, (1.2345, 0.001)),
        ((1.2345, 0.0007), 270, (1.2345, 0.001)),
        ((0.0004, 0.0004), 0, (0, 0.0005)),
        # Any other direction: both to half the grid.
        ((1.2345, 0.0007), 45, (1.2345, 0.0005)),
        ((-0.00026, 0.00024), 30, (-0.0005, 0)),
        ((0.00074, -0.00076), 90.5, (0.0005, -0.001)),
        # Halves go toward plus infinity on both sides of zero.
        ((-0.0005, -0.00025), 0, (0, 0)),
        ((0.0005, 0.00025), 0, (0.001, 0.0005)),
        ((-0.0015, 0.00075), 0, (-0.001, 0.001)),
        ((-0.00075, -0.0015), 90, (-0.0005, -0.001)),
        ((-0.00025, -0.00075), 135, (0, -0.0005)),
    ],
)
def test_center_snapping(center, direction, expected):
    assert_point(Port(center, direction, SYMMETRIC).center, expected)


def test_odd_steps_snap_to_the_nearest_multiple():
    ext.config.grid = 5e-5  # 5 units, half grid 2 units
    port = Port((-3e-5, -1e-5), 0, SYMMETRIC)
    assert_point(port.center, (-5e-5, 0))  # -3 is nearer -5 than 0; -1 is a half step: up
    port.center = (3e-5, 3e-5)
    assert_point(port.center, (5e-5, 4e-5))


def test_direction_changes_do_not_snap_but_center_changes_do():
    port = Port((0.0004, 0.0004), 0, SYMMETRIC)
    port.input_direction = 90
    assert_point(port.center, (0, 0.0005))
    port.center = port.center
    assert_point(port.center, (0, 0.001))
    port.input_direction = 45
    port.center = (0.00026, 0.0007)
    assert_point(port.center, (0.0005, 0.0005))


def test_grid_is_read_at_the_time_of_the_call():
    port = Port((0.0123, 0.0123), 0, SYMMETRIC)
    assert_point(port.center, (0.012, 0.0125))
    ext.config.grid = 0.01
    assert_point(port.center, (0.012, 0.0125))  # stored values stay
    port.center = (0.0123, 0.0123)
    assert_point(port.center, (0.01, 0.01))
    assert_point(Port((0.016, 0.0074), 90, SYMMETRIC).center, (0.015, 0.01))


# ---- comparison tests -----------------------------------------------------------------------


def make(spec, direction=0, center=(0, 0), inverted=False):
    return Port(center, direction, spec, inverted=inverted)


COMPARISONS = {
    # name: (a, b, matches, is_connected_to, can_connect_to)
    "same": (make(SYMMETRIC), make(SYMMETRIC), True, False, True),
    "one turn apart": (make(SYMMETRIC, 0), make(SYMMETRIC, 360), True, False, True),
    "90 and 450": (make(SYMMETRIC, 90), make(SYMMETRIC, 450), True, False, True),
    "facing": (make(SYMMETRIC, 0), make(SYMMETRIC, 180), False, True, True),
    "facing, -180": (make(SYMMETRIC, 0), make(SYMMETRIC, -180), False, True, True),
    "facing apart": (make(SYMMETRIC, 0), make(SYMMETRIC, 180, (5, 0)), False, False, True),
    "same way apart": (make(SYMMETRIC, 0), make(SYMMETRIC, 0, (5, 0)), False, False, True),
    "symmetric, one inverted": (make(SYMMETRIC), make(SYMMETRIC, inverted=True), True, False, True),
    "symmetric facing, one inverted": (
        make(SYMMETRIC, 0), make(SYMMETRIC, 180, inverted=True), False, True, True),
    "asymmetric facing": (make(ASYMMETRIC, 0), make(ASYMMETRIC, 180), False, False, False),
    "asymmetric facing, one inverted": (
        make(ASYMMETRIC, 0), make(ASYMMETRIC, 180, inverted=True), False, True, True),
    "asymmetric facing, both inverted": (
        make(ASYMMETRIC, 0, inverted=True), make(ASYMMETRIC, 180, inverted=True), False, False, False),
    "asymmetric, one inverted": (make(ASYMMETRIC), make(ASYMMETRIC, inverted=True), False, False, True),
    "mirror image": (make(ASYMMETRIC), make(MIRRORED), False, False, True),
    "mirror image inverted": (make(ASYMMETRIC), make(MIRRORED, inverted=True), True, False, False),
    "mirror image facing": (make(ASYMMETRIC, 0), make(MIRRORED, 180), False, True, True),
    "optical and electrical": (make(SYMMETRIC), make(ELECTRICAL), False, False, False),
    "electrical and optical facing": (make(ELECTRICAL, 0), make(SYMMETRIC, 180), False, False, False),
    "electrical facing": (make(ELECTRICAL, 0), make(ELECTRICAL, 180), False, True, True),
}


@pytest.mark.parametrize("a, b, matches, connected, can_connect", COMPARISONS.values(), ids=COMPARISONS.keys())
def test_comparison_tests(a, b, matches, connected, can_connect):
    assert (a.matches(b), a.is_connected_to(b), a.can_connect_to(b)) == (matches, connected, can_connect)


def test_a_port_matches_itself_wherever_it_is():
    port = make(ASYMMETRIC, 30, (1, 1))
    assert port.matches(port) and port.can_connect_to(port) is False


def test_equality_is_stricter_than_matches():
    port = make(SYMMETRIC, 10, (1, 2))
    other = port.copy()
    assert port == other and not port != other
    other.inverted = True
    assert port != other
    assert port.matches(other)
    assert make(SYMMETRIC, 0) == make(SYMMETRIC, 720)
    renamed = PortSpec("Other name", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
    assert make(SYMMETRIC) == make(renamed)  # descriptions are not compared
    wider = PortSpec("Strip", 3, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
    assert make(SYMMETRIC) != make(wider)
    assert make(SYMMETRIC).matches(make(wider))
    assert Port((0, 0), 0, SYMMETRIC, bend_radius=1) != make(SYMMETRIC)
    assert Port((0, 0), 0, SYMMETRIC, extended=False) != make(SYMMETRIC)
    assert (make(SYMMETRIC) == 3) is False
    with pytest.raises(TypeError):
        make(SYMMETRIC) < make(SYMMETRIC)


@pytest.mark.parametrize("test", ["matches", "is_connected_to", "can_connect_to"])
def test_comparison_argument_errors(test):
    port = make(SYMMETRIC)
    with pytest.raises(TypeError, match=r"^Argument 'port' must be an instance of one of the port classes\.$"):
        getattr(port, test)(3)
    with pytest.raises(TypeError):
        getattr(port, test)()
    with pytest.raises(RuntimeError, match=r"^Port has not been initialized\.$"):
        getattr(port, test)(Port.__new__(Port))


# ---- terminals and the mode plane -----------------------------------------------------------


def terminal_boxes(port):
    return {name: (t.routing_layer, np.round(t.bounds(), 9).tolist()) for name, t in port.terminals().items()}


def test_terminals_of_named_profiles():
    port = Port((1, 2), 90, ASYMMETRIC)
    assert terminal_boxes(port) == {
        "core": ((1, 0), [[0.75, 2], [1.25, 2]]),
        "rail": ((2, 0), [[0.4, 2], [0.6, 2]]),
    }
    port.inverted = True
    assert terminal_boxes(port)["rail"] == ((2, 0), [[1.4, 2], [1.6, 2]])
    rail = port.terminals("rail")
    assert isinstance(rail, ext.Terminal)
    assert rail.structure.size.tolist() == [0, 0.2] and rail.structure.rotation == 90
    assert port.terminals("missing") is None
    assert port.terminals(name=None).keys() == {"core", "rail"}
    assert Port((0, 0), 0, SYMMETRIC).terminals("core").routing_layer == (1, 0)


def test_no_terminals_for_unnamed_profiles():
    spec = PortSpec("Unnamed", 2, (0, 1), path_profiles=[(0.5, 0, (1, 0)), (0.2, 0.5, (2, 0))])
    assert Port((0, 0), 0, spec).terminals() == {}
    assert Port((0, 0), 0, PortSpec("Bare", 2, (0, 1))).terminals() == {}


@pytest.mark.parametrize(
    "direction, size, sign, theta, phi",
    [
        (0, (0, 2, 1), "+", 0, 0),
        (90, (2, 0, 1), "+", 0, 180),
        (180, (0, 2, 1), "-", 0, 0),
        (270, (2, 0, 1), "-", 0, 180),
        (30, (0, 2.3094, 1), "+", 30, 0),
        (-30, (0, 2.3094, 1), "+", 30, 180),
        (120, (2.3094, 0, 1), "+", 30, 180),
        (210, (0, 2.3094, 1), "-", 30, 0),
        (45, (0, 2.82843, 1), "+", 45, 0),
        (45.00001, (2.82843, 0, 1), "+", 44.99999, 0),
    ],
)
def test_axis_aligned_properties(direction, size, sign, theta, phi):
    center, plane, got_sign, got_theta, got_phi = Port((1, 2), direction, SYMMETRIC)._axis_aligned_properties()
    assert_point(center, (1, 2, 0.5))
    np.testing.assert_allclose(plane, size, rtol=0, atol=1e-5)
    assert (got_sign, got_phi) == (sign, phi)
    assert got_theta == pytest.approx(theta, abs=1e-9)


def test_axis_aligned_center_rounds_the_middle_up():
    spec = PortSpec("Thin", 1, (0.00001, 0.00002))  # limits 1 and 2 units: (1 + 2 + 1) / 2 = 2
    center, size, *_ = Port((0, 0), 0, spec)._axis_aligned_properties()
    assert_point(center, (0, 0, 0.00002))
    assert_point(size, (0, 1, 0.00001))


# ---- construction and attributes ------------------------------------------------------------


def test_construction_and_attributes():
    port = Port((1, 2), 90, SYMMETRIC, False, True, 5)
    assert port.spec is SYMMETRIC
    assert (port.input_direction, port.extended, port.inverted, port.bend_radius) == (90, False, True, 5)
    assert (port.classification, port.num_modes, port.added_solver_modes) == ("optical", 1, 0)
    assert Port((0, 0), 0, ELECTRICAL).classification == "electrical"
    spec = PortSpec("Multi", 1, (0, 1), num_modes=3, added_solver_modes=2)
    assert (Port((0, 0), 0, spec).num_modes, Port((0, 0), 0, spec).added_solver_modes) == (3, 2)
    port.bend_radius = -2.5
    port.extended, port.inverted = 1, []
    assert (port.bend_radius, port.extended, port.inverted) == (-2.5, True, False)
    port.input_direction = 370
    assert port.input_direction == 370.0
    other = PortSpec("Other", 3, (0, 1))
    port.spec = other
    assert port.spec is other


def test_construction_errors():
    with pytest.raises(TypeError, match=r"^Argument 'spec' must be a PortSpec instance or name\.$"):
        Port((0, 0), 0, 3)
    with pytest.raises(TypeError, match=r"^'center' cannot be 'None'\.$"):
        Port(None, 0, SYMMETRIC)
    with pytest.raises(TypeError):
        Port((0, 0), "east", SYMMETRIC)
    with pytest.raises(TypeError):
        Port((0, 0), 0)


class Untruthful:
    def __bool__(self):
        raise ValueError("no truth")


@pytest.mark.parametrize(
    "attribute, value, error",
    [
        ("input_direction", "a", TypeError),
        ("bend_radius", "a", TypeError),
        ("extended", Untruthful(), ValueError),
        ("inverted", Untruthful(), ValueError),
        ("center", "a", TypeError),
        ("center", None, TypeError),
    ],
)
def test_failed_attribute_writes_change_nothing(attribute, value, error):
    port = Port((1, 2), 90, SYMMETRIC, bend_radius=3)
    before = repr(port)
    with pytest.raises(error):
        setattr(port, attribute, value)
    assert repr(port) == before


def test_spec_setter_keeps_the_classification():
    port = Port((0, 0), 0, SYMMETRIC)
    with pytest.raises(TypeError, match=r"^'spec' cannot be an electrical port specification\.$"):
        port.spec = ELECTRICAL
    line = Port((0, 0), 0, ELECTRICAL)
    with pytest.raises(TypeError, match=r"^'spec' must be an electrical port specification\.$"):
        line.spec = SYMMETRIC
    with pytest.raises(TypeError, match=r"^Argument 'spec' must be an instance of PortSpec\.$"):
        port.spec = "Strip"
    assert port.spec is SYMMETRIC and line.spec is ELECTRICAL
    with pytest.raises(AttributeError):
        port.classification = "electrical"


def test_spec_names_come_from_the_default_technology():
    code = """
        from tessarindle import extension as ext
        technology = ext.basic_technology()
        ext.config.default_technology = technology
        port = ext.Port((0, 0), 0, "Strip")
        assert port.spec is technology.ports["Strip"]
        try:
            ext.Port((0, 0), 0, "Missing")
        except ValueError as error:
            print(error)
        terminal = ext.Terminal("METAL", ext.Rectangle((0, 0), (1, 1)))
        print(terminal.routing_layer == technology.layers["METAL"].layer)
        try:
            ext.Terminal("NO SUCH LAYER", ext.Rectangle((0, 0), (1, 1)))
        except ValueError as error:
            print(error)
    """
    result = run_code(code)
    spec_error, layer_found, layer_error = result.stdout.splitlines()
    assert spec_error.startswith(
        "Port specification name 'Missing' is not in technology 'Basic Technology', whose port specification names are "
    )
    assert layer_found == "True"
    assert layer_error.startswith(
        "Layer name 'NO SUCH LAYER' is not in technology 'Basic Technology', whose layer names are "
    )


# ---- copies, text forms, uninitialised ports --------------------------------------------------


def test_copies():
    port = Port((1, 2), 90, SYMMETRIC, bend_radius=5)
    port.properties["note"] = 1
    for plain in (port.copy(), copy.copy(port), port.copy(deep=False)):
        assert plain == port and plain is not port and plain.spec is port.spec
        assert plain.properties == port.properties and plain._id != port._id
    for deep in (port.copy(True), copy.deepcopy(port), copy.deepcopy(port, {})):
        assert deep == port and deep.spec is not port.spec and deep.spec == port.spec
        assert deep.properties == port.properties
    copied = port.copy()
    copied.center = (5, 5)
    assert_point(port.center, (1, 2))


def test_text_forms():
    port = Port((1, 2.5), 90, SYMMETRIC, bend_radius=5)
    assert str(port) == 'Port at (1, 2.5) at 90 deg with spec "Strip"'
    assert repr(port) == (
        f"Port(center=(1, 2.5), input_direction=90, spec={SYMMETRIC!r}, extended=True, inverted=False, "
        "bend_radius=5)"
    )
    assert str(Port((0.0005, 0), 0.5, SYMMETRIC, inverted=True)) == 'Port at (0.0005, 0) at 0.5 deg with spec "Strip"'


def test_uninitialized_port():
    port = Port.__new__(Port)
    message = r"^Port has not been initialized\.$"
    for use in (
        str, repr, lambda p: p.center, lambda p: p.spec, lambda p: p.classification, lambda p: p.properties,
        lambda p: p._id, lambda p: p.copy(), lambda p: copy.deepcopy(p), lambda p: p.terminals(),
        lambda p: p._axis_aligned_properties(), lambda p: p.matches(make(SYMMETRIC)), lambda p: p == p,
        lambda p: setattr(p, "input_direction", 1), lambda p: make(SYMMETRIC) == p,
        lambda p: ext.SMatrix([1.0], {}, ports={"a": p}),
    ):
        with pytest.raises(RuntimeError, match=message):
            use(port)


@pytest.mark.parametrize(
    "attribute", ["center", "input_direction", "spec", "extended", "inverted", "bend_radius", "properties", "_id"]
)
def test_attributes_cannot_be_deleted(attribute):
    port = Port((1, 2), 90, SYMMETRIC)
    with pytest.raises(TypeError, match=r"^Cannot delete attribute\.$"):
        delattr(port, attribute)
    assert port.spec is SYMMETRIC


def test_s_matrix_hands_out_the_ports_it_holds():
    port = Port((1, 2), 90, SYMMETRIC)
    matrix = ext.SMatrix([1.0], {("a@0", "b@0"): [1]}, ports={"a": port})
    ports = matrix.ports
    assert ports["a"] is port and ports["b"] is None
    assert "Port(center=(1, 2)" in repr(matrix.ports)
