"""3D ports: GaussianPort and FiberPort construction, attributes, comparison, reflection,
copies, the axis-aligned injection geometry and the Gaussian beam fields."""

import copy

import numpy as np
import pytest
import sorvex

import tessarindle as tr
from tessarindle import extension as ext

GaussianPort, FiberPort, Rectangle = tr.GaussianPort, tr.FiberPort, tr.Rectangle

MEDIUM = sorvex.Medium(permittivity=2.25)
C_UM = 2.99792458e14  # speed of light in um/s
Z0 = 376.73031366685353


def rounded(array):
    """Coordinates as a list, free of the last bits of the conversion from internal units."""
    return np.round(np.asarray(array, dtype=float), 9).tolist()


def gaussian(**change):
    arguments = dict(center=(0, 0, 0), input_vector=(0, 0, 1), waist_radius=5)
    arguments.update(change)
    return GaussianPort(**arguments)


def fiber(**change):
    arguments = dict(center=(0, 0, 0), input_vector=(1, 0, 0), size=(3, 2), extrusion_limits=(-1, 1),
                     cross_section=[(Rectangle((0, 0), (1, 0.5)), MEDIUM)])
    arguments.update(change)
    return FiberPort(**arguments)


MAKERS = {"gaussian": gaussian, "fiber": fiber}


# ---- snapping and normalisation ------------------------------------------------------------


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
@pytest.mark.parametrize(
    "given, stored",
    [(0.00025, 0.0005), (0.00024, 0.0), (-0.00025, 0.0), (-0.00026, -0.0005), (0.00075, 0.001), (1.0005, 1.0005)],
)
def test_center_snaps_to_half_the_grid(make, given, stored):
    port = make(center=(given, 0, 0))
    assert port.center[0] == pytest.approx(stored, abs=1e-12)
    port.center = (0, 0, given)
    assert port.center[2] == pytest.approx(stored, abs=1e-12)


def test_center_snaps_to_the_grid_in_force(restore_config):
    tr.config.grid = 0.01
    assert gaussian(center=(0.0024, 0.0025, -0.0025)).center.tolist() == pytest.approx([0.0, 0.005, 0.0])


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_input_vector_is_normalised_and_zero_refused(make):
    port = make(input_vector=(0, 0, 2))
    assert port.input_vector.tolist() == [0, 0, 1]
    port.input_vector = (3, 4, 0)
    np.testing.assert_allclose(port.input_vector, [0.6, 0.8, 0], rtol=1e-15)
    message = r"^Argument 'input_vector' must have non-negligible length\.$"
    with pytest.raises(ValueError, match=message):
        port.input_vector = (0, 0, 0)
    np.testing.assert_allclose(port.input_vector, [0.6, 0.8, 0], rtol=1e-15)
    with pytest.raises(ValueError, match=message):
        make(input_vector=(0, 1e-17, 0))


# ---- GaussianPort arguments ----------------------------------------------------------------


@pytest.mark.parametrize(
    "input_vector, distance, position",
    [((0, 0, 1), 2, -2), ((0, 0, -1), 2, 2), ((1, 0, 0.5), 3, -3), ((-1, 0.5, 0), 3, 3), ((1, -1, 0), 1, -1)],
)
def test_waist_distance_is_measured_along_the_dominant_axis(input_vector, distance, position):
    port = gaussian(input_vector=input_vector, waist_distance=distance)
    assert port.waist_position == pytest.approx(position)
    assert port.waist_distance == pytest.approx(distance)
    port.waist_distance = 2 * distance
    assert port.waist_position == pytest.approx(2 * position)


def test_waist_position_and_distance():
    assert gaussian().waist_position == 0
    assert gaussian(waist_position=1.5).waist_position == 1.5
    assert gaussian(waist_position=float("nan"), waist_distance=1).waist_position == -1
    with pytest.raises(RuntimeError, match=r"^Only one of 'waist_position' and 'waist_distance' must be specified\.$"):
        gaussian(waist_position=1, waist_distance=1)
    with pytest.raises(TypeError):
        GaussianPort((0, 0, 0), (0, 0, 1), 5, 0, 0, 1e-3, 2)  # waist_distance is keyword-only


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(waist_radius=0), ValueError, "Argument 'waist_radius' must be positive."),
        (dict(waist_radius=-1), ValueError, "Argument 'waist_radius' must be positive."),
        (dict(field_tolerance=0), ValueError, "Argument 'field_tolerance' must be strictly between 0 and 1."),
        (dict(field_tolerance=1), ValueError, "Argument 'field_tolerance' must be strictly between 0 and 1."),
        (dict(center=(0, 0)), TypeError, None),
        (dict(center=None), TypeError, "'center' cannot be 'None'."),
        (dict(input_vector="abc"), RuntimeError, "Error parsing item 'input_vector[0]'."),
    ],
)
def test_gaussian_constructor_errors(arguments, error, message):
    with pytest.raises(error) as info:
        gaussian(**arguments)
    if message:
        assert str(info.value) == message


def test_gaussian_attributes():
    port = gaussian(center=(1, 2, 3), waist_position=-1, polarization_angle=30, field_tolerance=0.01)
    assert (port.classification, port.num_modes, port.added_solver_modes) == ("optical", 1, 0)
    assert rounded(port.center) == [1, 2, 3]
    assert (port.waist_radius, port.waist_position, port.polarization_angle, port.field_tolerance) == (5, -1, 30, 0.01)
    port.waist_radius, port.waist_position, port.polarization_angle, port.field_tolerance = 2, 3, -10, 0.5
    assert repr(port) == ("GaussianPort((1, 2, 3), (0, 0, 1), waist_radius=2, waist_position=3, "
                          "polarization_angle=-10, field_tolerance=0.5)")
    assert str(port) == "GaussianPort at (1, 2, 3)"


# ---- FiberPort arguments -------------------------------------------------------------------


def test_fiber_attributes_and_text():
    port = fiber(center=(1, 0, 0.5), size=(-10, 10), num_modes=3, polarization="te", target_neff=2.5,
                 added_solver_modes=2)
    assert port.size.tolist() == [10, 10]  # the constructor stores the absolute values
    port.size = (-10, 10)
    assert port.size.tolist() == [-10, 10]  # the setter stores them as given
    assert port.extrusion_limits.tolist() == [-1, 1]
    port.extrusion_limits = (2, 3)  # no sign checks in the setter
    assert rounded(port.extrusion_limits) == [2, 3]
    assert (port.classification, port.num_modes, port.added_solver_modes, port.polarization, port.target_neff) == (
        "optical", 3, 2, "TE", 2.5)
    assert str(port) == "FiberPort at (1, 0, 0.5)"
    assert repr(port) == (
        'FiberPort((1, 0, 0.5), (1, 0, 0), size=(-10, 10), extrusion_limits=(2, 3), cross_section=['
        f'({Rectangle((0, 0), (1, 0.5))!r}, {MEDIUM!r})], num_modes=3, added_solver_modes=2, target_neff=2.5, '
        'polarization="TE")')
    assert "cross_section=[], num_modes=" in repr(fiber(cross_section=()))


@pytest.mark.parametrize(
    "value, stored", [(None, ""), ("", ""), ("None", ""), ("te", "TE"), ("TE", "TE"), ("tm", "TM"), ("TM", "TM")]
)
def test_fiber_polarization(value, stored):
    assert fiber(polarization=value).polarization == stored
    port = fiber(polarization="TM" if stored != "TM" else "TE")
    port.polarization = value
    assert port.polarization == stored


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (dict(extrusion_limits=(0, 5)), ValueError,
         "The lower 'extrusion_limit' must be negative to guarantee that the cross-section structures are present "
         "in the port plane."),
        (dict(extrusion_limits=(-5, 0)), ValueError,
         "The upper 'extrusion_limit' must be positive to guarantee that the cross-section structures are present "
         "in the port plane."),
        (dict(num_modes=0), ValueError, "Argument 'num_modes' must be positive."),
        (dict(num_modes=-2**40), ValueError, "Argument 'num_modes' must be positive."),
        (dict(num_modes=2**31), ValueError, "Value out of range."),
        (dict(added_solver_modes=-1), ValueError, "Argument 'added_solver_modes' cannot be negative."),
        (dict(added_solver_modes=2**31), ValueError, "Value out of range."),
        (dict(num_modes=1.5), TypeError, None),
        (dict(polarization="XE"), ValueError, "Argument 'polarization' must be '', 'TE', 'TM', or None."),
        (dict(polarization=1), TypeError, None),
        (dict(size=(1, 2, 3)), TypeError, None),
        (dict(cross_section=5), TypeError, "Argument 'cross_section' must be a sequence of '(structure, medium)' "
         "tuples."),
        (dict(cross_section=[(Rectangle((0, 0), (1, 1)), MEDIUM), (Rectangle((0, 0), (1, 1)),)]), TypeError,
         "Argument 'cross_section[1]' must be a sequence with '(structure, medium)'."),
        (dict(cross_section=[(MEDIUM, Rectangle((0, 0), (1, 1)))]), TypeError,
         "Argument 'cross_section[0][0]' must be a 2D structure."),
        (dict(cross_section=[5]), TypeError, "Argument 'cross_section[0]' must be a sequence with '(structure, "
         "medium)'."),
    ],
)
def test_fiber_constructor_errors(arguments, error, message):
    with pytest.raises(error) as info:
        fiber(**arguments)
    if message:
        assert str(info.value) == message


def test_fiber_limits_of_one_unit_are_accepted():
    assert fiber(extrusion_limits=(-0.00001, 0.00001)).extrusion_limits.tolist() == [-0.00001, 0.00001]


@pytest.mark.parametrize(
    "make, attribute, value, error, message",
    [
        (gaussian, "waist_radius", 0, ValueError, "Argument 'waist_radius' must be positive."),
        (gaussian, "field_tolerance", 1, ValueError, "Argument 'field_tolerance' must be strictly between 0 and 1."),
        (gaussian, "field_tolerance", 0, ValueError, "Argument 'field_tolerance' must be strictly between 0 and 1."),
        (gaussian, "waist_position", "a", TypeError, None),
        (gaussian, "center", (1, 2), TypeError, None),
        (gaussian, "num_modes", 2, AttributeError, None),
        (gaussian, "added_solver_modes", 1, AttributeError, None),
        (gaussian, "classification", "electrical", AttributeError, None),
        (fiber, "num_modes", 0, ValueError, "Value out of range."),
        (fiber, "num_modes", 2**31, ValueError, "Value out of range."),
        (fiber, "num_modes", 2**64, ValueError, "Value out of range."),
        (fiber, "added_solver_modes", -1, ValueError, "Value out of range."),
        (fiber, "added_solver_modes", 2**31, ValueError, "Value out of range."),
        (fiber, "num_modes", "2", TypeError, None),
        (fiber, "polarization", "X", ValueError, "Argument 'polarization' must be '', 'TE', 'TM', or None."),
        (fiber, "polarization", 2, TypeError, None),
        (fiber, "cross_section", [(Rectangle((0, 0), (1, 1)), MEDIUM), ("a", MEDIUM)], TypeError,
         "Argument 'cross_section[1][0]' must be a 2D structure."),
        (fiber, "size", 5, TypeError, None),
        (fiber, "target_neff", "a", TypeError, None),
    ],
)
def test_setter_errors_keep_the_port(make, attribute, value, error, message):
    port = make(waist_position=1) if make is gaussian else make()
    before = repr(port)
    with pytest.raises(error) as info:
        setattr(port, attribute, value)
    if message:
        assert str(info.value) == message
    assert repr(port) == before


def test_fiber_mode_counts_up_to_the_32_bit_limit():
    port = fiber(num_modes=2**31 - 1, added_solver_modes=2**31 - 1)
    assert (port.num_modes, port.added_solver_modes) == (2**31 - 1, 2**31 - 1)
    port.added_solver_modes = 0
    port.num_modes = 1
    assert (port.num_modes, port.added_solver_modes) == (1, 0)


def test_cross_section_shares_its_structures():
    shape = Rectangle((0, 0), (1, 1))
    port = fiber(cross_section=[(shape, MEDIUM), (shape, 1.5)])
    plain, deep = port.copy(), port.copy(deep=True)
    shape.translate((1, 0))
    (first, medium), (second, number) = port.cross_section
    assert first is shape and second is shape and medium is MEDIUM and number == 1.5
    assert plain.cross_section[0][0] is shape
    deep_first, deep_second = (entry[0] for entry in deep.cross_section)
    assert deep_first is deep_second and deep_first is not shape  # cloned once
    assert deep_first == Rectangle((0, 0), (1, 1))
    assert deep.cross_section[0][1] is MEDIUM  # media stay shared
    assert copy.copy(port).cross_section[0][0] is shape
    assert copy.deepcopy(port).cross_section[0][0] is not shape


def test_cross_section_setter_replaces_only_after_a_full_parse():
    port = fiber()
    shape = Rectangle((0, 0), (2, 2))
    port.cross_section = [(shape, MEDIUM)]
    assert port.cross_section[0][0] is shape
    with pytest.raises(TypeError):
        port.cross_section = [(Rectangle((0, 0), (3, 3)), MEDIUM), (MEDIUM, shape)]
    assert len(port.cross_section) == 1 and port.cross_section[0][0] is shape
    port.cross_section = []
    assert port.cross_section == []


class Fiber(FiberPort):
    def __init__(self, width):
        super().__init__((0, 0, 0), (0, 0, 1), (width, width), (-1, 1))
        self.width = width


def test_fiber_port_subclass():
    port = Fiber(3)
    assert isinstance(port, FiberPort) and port.width == 3 and rounded(port.size) == [3, 3]
    assert port == FiberPort((0, 0, 0), (0, 0, 1), (3, 3), (-1, 1))
    assert port.matches(FiberPort((0, 0, 0), (0, 0, 1), (3, 3), (-1, 1)))
    assert type(port.copy()) is FiberPort
    with pytest.raises(TypeError):
        class Beam(GaussianPort):
            pass


# ---- uninitialised objects and attribute deletion ------------------------------------------


@pytest.mark.parametrize("cls", [GaussianPort, FiberPort])
def test_uninitialized_objects_refuse_every_use(cls):
    port = cls.__new__(cls)
    message = f"^{cls.__name__} has not been initialized\\.$"
    for use in (str, repr, lambda p: p.center, lambda p: p.copy(), lambda p: p.reflected(), lambda p: p.properties,
                lambda p: p._id, lambda p: p.matches(gaussian()), lambda p: p.num_modes,
                lambda p: setattr(p, "center", (0, 0, 0)), lambda p: gaussian().matches(p) if cls is GaussianPort
                else fiber().matches(p), lambda p: p == MAKERS["gaussian" if cls is GaussianPort else "fiber"]()):
        with pytest.raises(RuntimeError, match=message):
            use(port)


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_attributes_cannot_be_deleted(make):
    port = make()
    names = ["center", "input_vector", "properties", "_id"] + (
        ["waist_radius", "waist_position", "waist_distance", "polarization_angle", "field_tolerance"]
        if isinstance(port, GaussianPort)
        else ["size", "extrusion_limits", "cross_section", "num_modes", "added_solver_modes", "polarization",
              "target_neff"])
    for name in names:
        with pytest.raises(TypeError, match=r"^Cannot delete attribute\.$"):
            delattr(port, name)


# ---- matching, connection, reflection and equality -----------------------------------------


def test_gaussian_reflection():
    port = gaussian(center=(1, 2, 3), input_vector=(0, 1, 1), waist_position=5, polarization_angle=30)
    port.properties["kept"] = 1
    reflected = port.reflected()
    assert reflected is not port and len(reflected.properties) == 0
    np.testing.assert_allclose(reflected.input_vector, -port.input_vector, rtol=1e-15)
    assert (rounded(reflected.center), reflected.waist_position, reflected.polarization_angle) == ([1, 2, 3], -5, -30)
    assert reflected.field_tolerance == port.field_tolerance and reflected.waist_radius == port.waist_radius
    assert reflected.reflected().matches(port)
    assert port.is_connected_to(reflected) and reflected.is_connected_to(port)
    assert not port.is_connected_to(port) and port.matches(port)
    assert not port.matches(reflected)


def test_fiber_reflection_mirrors_the_cross_section_once():
    shape = Rectangle((1, 0), (2, 1))
    port = fiber(input_vector=(0, 0, 1), cross_section=[(shape, MEDIUM), (shape, MEDIUM)])
    reflected = port.reflected()
    (first, _), (second, medium) = reflected.cross_section
    assert first is second and first is not shape and medium is MEDIUM
    assert rounded(first.bounds()) == [[-2, 0], [-1, 1]]  # x -> -x
    assert rounded(shape.bounds()) == [[1, 0], [2, 1]]
    assert port.is_connected_to(reflected) and reflected.reflected().matches(port)
    assert not port.matches(reflected)


@pytest.mark.parametrize(
    "make, change, matches, equal",
    [
        (gaussian, dict(field_tolerance=0.01), True, False),
        (gaussian, dict(polarization_angle=360), True, True),
        (gaussian, dict(polarization_angle=10.5), False, False),
        (gaussian, dict(waist_radius=5.00001), False, False),
        (gaussian, dict(waist_position=0.00001), False, False),
        (gaussian, dict(center=(0, 0, 0.0005)), False, False),
        (gaussian, dict(input_vector=(0, 1e-6, 1)), False, False),
        (fiber, dict(extrusion_limits=(-2, 3)), True, False),
        (fiber, dict(size=(3, 2.5)), False, False),
        (fiber, dict(num_modes=2), False, False),
        (fiber, dict(added_solver_modes=1), False, False),
        (fiber, dict(polarization="TE"), False, False),
        (fiber, dict(target_neff=1.5), False, False),
        (fiber, dict(cross_section=[(Rectangle((0, 0), (1, 0.5)), sorvex.Medium(permittivity=4))]), False, False),
        (fiber, dict(cross_section=[(Rectangle((0, 0), (1, 0.6)), MEDIUM)]), False, False),
        (fiber, dict(cross_section=[]), False, False),
        (fiber, dict(cross_section=[(Rectangle((0, 0), (1, 0.5)), sorvex.Medium(permittivity=2.25))]), True, True),
    ],
)
def test_matches_and_equality(make, change, matches, equal):
    base = make(polarization_angle=10) if make is gaussian else make()
    other_arguments = dict(change)
    if make is gaussian:
        other_arguments.setdefault("polarization_angle", 10)
        if "polarization_angle" in change and change["polarization_angle"] == 360:
            other_arguments["polarization_angle"] = 370
    other = make(**other_arguments)
    assert base.matches(other) == matches and other.matches(base) == matches
    assert (base == other) == equal and (base != other) == (not equal)


def test_comparison_across_types():
    g, f = gaussian(), fiber(input_vector=(0, 0, 1), cross_section=())
    planar = tr.Port((0, 0), 0, tr.PortSpec("S", 1, (0, 1)))
    for port, others in ((g, (f, planar)), (f, (g, planar))):
        for other in others:
            assert not port.matches(other) and not port.is_connected_to(other)
            assert port != other and not (port == other)
        for bad in ("port", 5, None, Rectangle((0, 0), (1, 1))):
            for method in (port.matches, port.is_connected_to):
                with pytest.raises(TypeError, match=r"^Argument 'port' must be an instance of one of the port "
                                                    r"classes\.$"):
                    method(bad)
        with pytest.raises(TypeError):
            port < port
    assert not planar.matches(g) and not planar.is_connected_to(f)


@pytest.mark.parametrize("input_vector", [(0, 1, 1), (1, 2, 3), (-0.3, 0.7, -2.1), (1e-3, 1, 0), (5, -5, 5)])
@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_tilted_ports_survive_normalising_again(make, input_vector):
    # Copies and reflections build their ports anew, which normalises the vector again.
    port = make(input_vector=input_vector)
    assert port.copy(deep=True) == port and port.reflected().reflected().matches(port)
    assert port.is_connected_to(port.reflected()) and port.reflected().is_connected_to(port)
    again = make(input_vector=port.input_vector)
    assert again.input_vector.tolist() == port.input_vector.tolist()


@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_a_component_just_above_one_is_normalised(make):
    port = make(input_vector=(0, 0, np.nextafter(1, 2)))
    assert port.input_vector.tolist() == [0, 0, 1]
    properties = port._axis_aligned_properties([2e14]) if make is gaussian else port._axis_aligned_properties()
    assert np.isfinite(properties[1]).all()


def test_copies_are_new_objects_with_their_own_mode():
    port = gaussian(waist_position=1)
    port.properties["tag"] = "a"
    for copied in (port.copy(), port.copy(True), copy.copy(port), copy.deepcopy(port)):
        assert copied == port and copied is not port and copied.properties == port.properties
        copied.waist_position = 2
        assert port.waist_position == 1
    assert port.reflected() is not port.reflected()


def test_s_matrix_hands_out_the_same_port_object():
    port = gaussian()
    matrix = tr.SMatrix([1.0], {("a@0", "b@0"): [1]}, ports={"a": port, "b": fiber()})
    assert matrix.ports["a"] is port
    assert matrix.ports["b"] is matrix.ports["b"]


# ---- axis-aligned geometry -----------------------------------------------------------------


def degrees(value):
    return float(np.degrees(value))


@pytest.mark.parametrize(
    "input_vector, axis, direction, theta, phi",
    [
        ((0, 0, 1), 2, "+", 0, 0),
        ((0, 0, -1), 2, "-", 0, 0),  # no 180 when the in-plane part is zero
        ((1, 1, 0), 0, "+", 45, 0),  # ties go to the lower axis
        ((-1, 0, 1), 0, "-", 45, 270),
        ((0, 1, 1), 1, "+", 45, 90),
        ((0, -1, 0), 1, "-", 0, 0),
        ((-1, 0, 0), 0, "-", 0, 0),
        ((1, 2, 3), 2, "+", degrees(np.arccos(3 / np.sqrt(14))), degrees(np.arctan2(2, 1))),
        ((1, -2, -3), 2, "-", degrees(np.arccos(3 / np.sqrt(14))), degrees(np.arctan2(-2, 1)) + 180),
        ((0.5, -2, 1), 1, "-", degrees(np.arccos(2 / np.sqrt(5.25))), degrees(np.arctan2(1, 0.5)) + 180),
    ],
)
@pytest.mark.parametrize("make", MAKERS.values(), ids=MAKERS.keys())
def test_axis_aligned_properties(make, input_vector, axis, direction, theta, phi):
    port = make(center=(1, -2, 0.5), input_vector=input_vector)
    result = port._axis_aligned_properties([2e14]) if make is gaussian else port._axis_aligned_properties()
    center, size, got_direction, got_theta, got_phi = result[:5]
    assert center.tolist() == [1, -2, 0.5]
    assert size[axis] == 0 and all(size[i] > 0 for i in range(3) if i != axis)
    assert got_direction == direction
    assert got_theta == pytest.approx(theta, abs=1e-12) and got_phi == pytest.approx(phi, abs=1e-12)
    assert len(result) == (5 if make is gaussian else 6)


def rayleigh_length(waist, frequency, permittivity=1.0):
    return np.pi * frequency * np.sqrt(permittivity) / C_UM * waist**2


@pytest.mark.parametrize("waist_position", [0, 7])
def test_gaussian_plane_size_at_normal_incidence(waist_position):
    port = gaussian(waist_radius=2, waist_position=waist_position)
    frequencies = [1.5e14, 2e14]
    _, size, *_ = port._axis_aligned_properties(frequencies, medium=[1.0, 2.0])
    expected = max(2 * 2 * np.sqrt(1 + (waist_position / rayleigh_length(2, f, eps)) ** 2) * np.sqrt(np.log(1000))
                   for f, eps in zip(frequencies, [1.0, 2.0]))
    np.testing.assert_allclose(size, [expected, expected, 0], rtol=1e-12)
    if waist_position == 0:
        assert size[0] == pytest.approx(5.2565 * 2, rel=1e-4)


def test_gaussian_plane_size_of_a_rotated_beam_in_the_plane():
    # Normal incidence with a nonzero phi cannot happen, but a beam along -x at theta 0 keeps
    # both in-plane sizes 2 r0.
    port = gaussian(input_vector=(-1, 0, 0), waist_radius=3)
    _, size, *_ = port._axis_aligned_properties([2e14])
    r0 = 3 * np.sqrt(np.log(1000))
    np.testing.assert_allclose(size, [0, 2 * r0, 2 * r0], rtol=1e-12)


def beam_amplitude(r, z, waist, position, frequency, permittivity=1.0):
    """The beam of the ports in um, written out with NumPy."""
    k = 2 * np.pi * frequency * np.sqrt(permittivity) / C_UM
    z_r = k * waist**2 / 2
    g = z - position
    w = waist * np.sqrt(1 + (g / z_r) ** 2)
    phase = k * (g / (g**2 + z_r**2) * r**2 / 2 + z) - (np.arctan(g / z_r) + np.arctan(position / z_r))
    return waist / w * np.exp(-((r / w) ** 2)) * np.exp(1j * phase)


def test_gaussian_plane_size_of_a_tilted_beam():
    tilt = np.radians(20)
    port = gaussian(input_vector=(np.sin(tilt), np.cos(tilt), 0), waist_radius=2, waist_position=1)
    frequency = 2e14
    _, size, direction, theta, phi = port._axis_aligned_properties([frequency])
    assert (direction, theta, phi) == ("+", pytest.approx(20), pytest.approx(0, abs=1e-12))
    r0 = 2 * np.sqrt(1 + (1 / rayleigh_length(2, frequency)) ** 2) * np.sqrt(np.log(1000))
    threshold = 1e-3 * abs(beam_amplitude(0, 0, 2, 1, frequency))
    a, b, e = r0 * np.cos(tilt), r0 * np.sin(tilt), r0
    while abs(beam_amplitude(a, b, 2, 1, frequency)) > threshold:
        a, b, e = 1.2 * a, 1.2 * b, 1.2 * e
    assert e > r0  # the plane is stretched on the side where the beam leaves it
    np.testing.assert_allclose(size, [2 * e, 0, 2 * r0], rtol=1e-9)


def test_gaussian_plane_size_needs_frequencies():
    with pytest.raises(RuntimeError, match=r"^Argument 'frequencies' cannot be empty\.$"):
        gaussian()._axis_aligned_properties([])
    with pytest.raises(TypeError):
        gaussian()._axis_aligned_properties(None)


@pytest.mark.parametrize("sign", [1, -1])
def test_fiber_extent_of_a_normal_fiber(sign):
    port = fiber(input_vector=(0, 0, sign), size=(3, 2))
    for candidate in (port, port.reflected()):
        center, size, direction, theta, phi, extension = candidate._axis_aligned_properties()
        np.testing.assert_allclose(size, [3, 2, 0], atol=1e-9)
        assert extension == 0 and theta == 0 and phi == 0


@pytest.mark.parametrize("tilt", [10, 30])
def test_fiber_extent_of_a_tilted_fiber(tilt):
    t = np.radians(tilt)
    port = fiber(input_vector=(np.sin(t), 0, np.cos(t)), size=(3, 2))
    _, size, direction, theta, phi, extension = port._axis_aligned_properties()
    np.testing.assert_allclose(size, [2 / np.cos(t), 3, 0], rtol=1e-9)
    assert extension == pytest.approx(round(2 * np.tan(t) * 1e5) / 1e5, abs=1e-12)
    assert (direction, theta) == ("+", pytest.approx(tilt))


# ---- Gaussian fields -----------------------------------------------------------------------


def reference_polarization(v):
    axis = int(np.argmax(np.abs(v)))  # ties to the lower index
    if np.allclose(np.delete(v, axis), 0, atol=1e-16, rtol=0):
        return np.eye(3)[1 if axis == 0 else 0]
    e = np.eye(3)[axis] - v[axis] * v
    return e / np.linalg.norm(e)


@pytest.mark.parametrize(
    "input_vector, angle, medium",
    [((0, 0, 1), 0, 1.0), ((0, 0, -1), 30, 2.25), ((1, 2, 0.5), 0, [1.0, 3.0]), ((1, 2, 0.5), 75, MEDIUM),
     ((-1, 0, 0), 90, 1.0)],
)
def test_fields_against_numpy(input_vector, angle, medium):
    v = np.array(input_vector, dtype=float) / np.linalg.norm(input_vector)
    center = np.array([1.0, -0.5, 2.0])
    port = gaussian(center=center, input_vector=input_vector, waist_radius=2.5, waist_position=-3,
                    polarization_angle=angle)
    x, y, z = [1, 1.5, 4, -2], [-0.5], [2, 3, 0, 1]
    frequencies = [1.8e14, 2.2e14]
    amplitudes, e0, h0, e, h = port.fields(x, y, z, frequencies, medium)
    permittivities = (np.array([2.25, 2.25]) if medium is MEDIUM
                      else np.broadcast_to(np.array(medium, dtype=float), (2,)))
    points = np.stack(np.broadcast_arrays(np.array(x, float), np.array(y, float), np.array(z, float)), axis=1)
    d = points - center
    axial = d @ v
    radial = np.sqrt(np.maximum((d**2).sum(axis=1) - axial**2, 0))
    expected = np.array([[beam_amplitude(r, s, 2.5, -3, f, eps) for f, eps in zip(frequencies, permittivities)]
                         for r, s in zip(radial, axial)])
    assert amplitudes.shape == (4, 2) and amplitudes.dtype == np.complex128
    np.testing.assert_allclose(amplitudes, expected, rtol=1e-9, atol=1e-12)
    impedance = Z0 / np.sqrt(permittivities)
    np.testing.assert_allclose(e0, 2 / 2.5 * np.sqrt(impedance / np.pi), rtol=1e-12)
    np.testing.assert_allclose(h0, e0 / impedance, rtol=1e-12)
    reference = reference_polarization(v)
    psi = np.radians(angle)
    rotated = reference * np.cos(psi) + np.cross(v, reference) * np.sin(psi) + v * (v @ reference) * (1 - np.cos(psi))
    np.testing.assert_allclose(e, rotated, atol=1e-12)
    np.testing.assert_allclose(h, np.cross(v, rotated), atol=1e-12)
    assert abs(e @ v) < 1e-12 and abs(np.linalg.norm(e) - 1) < 1e-12


def test_fields_at_the_waist_in_the_port_plane():
    port = gaussian(center=(1, 2, 3), waist_radius=1)
    amplitudes, *_ = port.fields(1, 2, 3, [1e14, 2e14, 3e14])
    np.testing.assert_allclose(amplitudes, [[1, 1, 1]], rtol=0, atol=1e-15)


def test_fields_carry_unit_power():
    # |E|^2 / (2 Z) over the waist plane: E0^2 / (2 Z) * pi w0^2 / 2 = 1.
    port = gaussian(waist_radius=1.5)
    _, e0, _, _, _ = port.fields(0, 0, 0, [2e14], medium=4.0)
    assert e0[0] ** 2 / (2 * Z0 / 2) * np.pi * 1.5**2 / 2 == pytest.approx(1, rel=1e-12)


@pytest.mark.parametrize(
    "x, y, z, frequency, error, message",
    [
        ([0, 1, 2, 3], [0], [0, 1, 2, 3], [2e14], None, None),
        ([0, 1, 2, 3], [0, 1, 2], [0], [2e14], RuntimeError, "Arguments 'x', 'y', and 'z' must have the same size."),
        ([0], [0, 1], [0, 1, 2], [2e14], RuntimeError, "Arguments 'x', 'y', and 'z' must have the same size."),
        ([], [0], [0], [2e14], RuntimeError, "Argument 'x' cannot be empty."),
        ([0], [], [0], [2e14], RuntimeError, "Argument 'y' cannot be empty."),
        ([0], [0], [], [2e14], RuntimeError, "Argument 'z' cannot be empty."),
        ([0], [0], [0], [], RuntimeError, "Argument 'frequencies' cannot be empty."),
        (None, [0], [0], [2e14], TypeError, "'x' cannot be 'None'."),
        ([0], [0], [0], "a", RuntimeError, "Error parsing item 'frequencies[0]'."),
    ],
)
def test_fields_arguments(x, y, z, frequency, error, message):
    port = gaussian()
    if error is None:
        amplitudes, *_ = port.fields(x, y, z, frequency)
        assert amplitudes.shape == (4, 1)
        return
    with pytest.raises(error) as info:
        port.fields(x, y, z, frequency)
    if message:
        assert str(info.value) == message


def test_fields_with_a_medium_of_the_wrong_size():
    with pytest.raises((RuntimeError, ValueError, TypeError)):
        gaussian().fields(0, 0, 0, [1e14, 2e14], medium=[1.0, 2.0, 3.0])


def test_module_attributes():
    assert ext.GaussianPort is GaussianPort and ext.FiberPort is FiberPort
    assert GaussianPort.__text_signature__ == (
        "(center, input_vector, waist_radius, waist_position=0, polarization_angle=0, "
        "field_tolerance=1.0e-3, *, waist_distance=None)")
    assert GaussianPort.__doc__.startswith("Gaussian beam port.")
    assert FiberPort.__text_signature__ == (
        "(center, input_vector, size, extrusion_limits, cross_section=(), num_modes=1, polarization=None, "
        "target_neff=1, added_solver_modes=0)")
    assert FiberPort.__doc__.startswith("Optical fiber or waveguide port given by its cross-section.")
