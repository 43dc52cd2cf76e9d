"""PortSpec: construction checks, optical and electrical specifications, profiles, mirror images,
combinations, profile matching, text forms and both stored forms."""

import struct

import numpy as np
import pytest

import sorvex
from stores import (
    LAYER_SPEC_RECORD,
    STORES,
    json_document,
    json_record,
    load_damaged_files,
    record_bytes,
    record_edit,
    through_store,
    through_tsr,
    tsr_file,
)
from tessarindle import extension as ext
from tsr_format import TsrFile, encode_int, encode_uint
from child_process import run_code

PortSpec = ext.PortSpec
STRIP_PROFILES = [(0.45, 0, (1, 0)), (3, 0, (1, 2))]


def strip(**kwargs):
    return PortSpec("Strip waveguide", 1.5, (0.75, -0.5), **kwargs)


def electrical(**kwargs):
    kwargs.setdefault("voltage_path", [(-2, 0.5), (2, 0.5)])
    return PortSpec("CPW transmission line", 10, (0, 1), **kwargs)


def impedance_values(spec):
    return [np.asarray(values).tolist() for values in spec.impedance.y]


# ---- Construction ---------------------------------------------------------------------------


def test_optical_defaults():
    spec = strip()
    np.testing.assert_allclose(spec.limits, [-0.5, 0.75], atol=1e-12)
    assert spec.width == 1.5
    assert (spec.num_modes, spec.added_solver_modes, spec.target_neff, spec.default_radius) == (1, 0, 1.0, 0.0)
    assert spec.polarization == ""
    assert spec.path_profiles == []
    assert spec.classification == "optical"
    assert spec.voltage_path is None and spec.current_path is None and spec.impedance is None
    assert spec._is_1D() is False
    assert PortSpec("Line", 1, (0, 0))._is_1D() is True


def test_lengths_enter_as_internal_units():
    # Widths and radii round halves up; limits and offsets round to nearest, halves away from zero.
    spec = PortSpec("s", 0.123455, (-0.000015, 0.000025), default_radius=0.000005,
                    path_profiles=[(0.000015, -0.000015, (1, 0))])
    assert spec.width == 0.12346
    assert spec.default_radius == 0.00001
    np.testing.assert_allclose(spec.limits, [-0.00002, 0.00003], atol=1e-15)
    assert spec.path_profiles == [(0.00002, -0.00002, (1, 0))]


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"voltage_path": []}, ([], [], None)),
        ({"current_path": [(1, 2), 3 + 4j]}, ([], [[1, 2], [3, 4]], None)),
        ({"impedance": 50}, ([], [], [[50, 50]])),
        ({"voltage_path": [(-2, 0.5), (2, 0.5)], "impedance": 20 - 1j},
         ([[-2, 0.5], [2, 0.5]], [], [[20 - 1j, 20 - 1j]])),
    ],
)
def test_electrical_specifications(kwargs, expected):
    spec = PortSpec("Electrical", 10, (0, 1), **kwargs)
    voltage, current, impedance = expected
    assert spec.classification == "electrical"
    assert spec.voltage_path.shape == (len(voltage), 2) and spec.current_path.shape == (len(current), 2)
    np.testing.assert_allclose(spec.voltage_path.reshape(-1, 2), np.reshape(voltage, (-1, 2)), atol=1e-12)
    np.testing.assert_allclose(spec.current_path.reshape(-1, 2), np.reshape(current, (-1, 2)), atol=1e-12)
    if impedance is None:
        assert spec.impedance is None
    else:
        assert impedance_values(spec) == impedance


def test_constant_impedance_for_every_mode():
    spec = electrical(impedance=50, num_modes=2)
    interp = spec.impedance
    assert isinstance(interp, ext.Interpolator)
    assert spec.impedance is interp  # the same wrapper each time
    assert impedance_values(spec) == [[50, 50], [50, 50]]
    assert (interp.method, interp.coords, interp.extrapolation) == ("linear", "real_imag", "extrapolate")
    assert interp.x.tolist() == [0, 1]
    np.testing.assert_allclose(interp(0.3), [50, 50])
    np.testing.assert_allclose(interp(7.0), [50, 50])


def test_impedance_interpolator_is_copied_and_widened_to_the_modes():
    given = ext.Interpolator([1e9, 2e9], [50, 60])
    spec = electrical(impedance=given, num_modes=3)
    assert spec.impedance is not given and spec.impedance != given
    assert impedance_values(spec) == [[50, 60]] * 3
    assert given.y.tolist() == [50, 60]  # the caller's object is untouched
    np.testing.assert_allclose(spec.impedance(1.5e9), [55, 55, 55])

    per_mode = ext.Interpolator([0, 1], [[50, 51], [60, 61]])
    spec = electrical(impedance=per_mode, num_modes=2)
    assert spec.impedance == per_mode and spec.impedance is not per_mode


def test_num_modes_resizes_the_impedance():
    spec = electrical(impedance=ext.Interpolator([0, 1], [[50, 51], [60, 61]]), num_modes=2)
    before = spec.impedance
    spec.num_modes = 3
    assert impedance_values(spec) == [[50, 51], [60, 61], [60, 61]]
    assert before.y[1].tolist() == [60, 61] and len(before.y) == 2  # a new table, the old one kept
    spec.num_modes = 1
    assert impedance_values(spec) == [[50, 51]]
    assert spec.num_modes == 1
    spec.impedance = 75
    assert impedance_values(spec) == [[75, 75]]


def test_impedance_can_be_removed_but_the_spec_stays_electrical():
    spec = electrical(impedance=50)
    spec.impedance = None
    assert spec.impedance is None and spec.classification == "electrical"
    spec.num_modes = 4
    assert spec.impedance is None


def test_current_path_from_a_structure():
    spec = PortSpec("s", 1, (0, 1), current_path=ext.Rectangle(center=(0, 0), size=(2, 1)))
    np.testing.assert_allclose(spec.current_path, [[1, 0.5], [-1, 0.5], [-1, -0.5], [1, -0.5]], atol=1e-12)
    ring = PortSpec("s", 1, (0, 1), current_path=ext.Polygon([(0, 0), (2, 0), (2, 2)]))
    np.testing.assert_allclose(ring.current_path, [[0, 0], [2, 0], [2, 2]], atol=1e-12)
    path = PortSpec("s", 1, (0, 1), current_path=ext.Path((0, 0), 1).segment((2, 0)))
    np.testing.assert_allclose(path.current_path, [[0, -0.5], [2, -0.5], [2, 0.5], [0, 0.5]], atol=1e-12)


def test_profiles_as_list_or_dict():
    listed = strip(path_profiles=STRIP_PROFILES)
    assert listed.path_profiles == STRIP_PROFILES
    named = strip(path_profiles={"b": (0.45, 0, (1, 0)), "a": (3, 0.5, (1, 2))})
    assert list(named.path_profiles) == ["a", "b"]
    assert named.path_profiles == {"a": (3, 0.5, (1, 2)), "b": (0.45, 0, (1, 0))}
    assert named.path_profiles_list() == [(3, 0.5, (1, 2)), (0.45, 0, (1, 0))]
    from_generator = strip(path_profiles=(p for p in STRIP_PROFILES))
    assert from_generator.path_profiles == STRIP_PROFILES


def test_eleven_unnamed_profiles_keep_key_order():
    profiles = [(1 + i, 0, (i, 0)) for i in range(11)]
    spec = strip(path_profiles=profiles)
    # Unnamed keys sort as text: index 10 between 1 and 2.
    order = [0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9]
    assert spec.path_profiles == [profiles[i] for i in order]
    assert "path_profiles=[(1, 0, (0, 0)), (2, 0, (1, 0)), (11, 0, (10, 0)), (3, 0, (2, 0))," in repr(spec)


CONSTRUCTOR_ERRORS = [
    ({"width": 0}, ValueError, "Argument 'width' must be positive."),
    ({"width": -1}, ValueError, "Argument 'width' must be positive."),
    ({"default_radius": -0.1}, ValueError, "Argument 'default_radius' cannot be negative."),
    ({"limits": None}, TypeError, "'limits' cannot be 'None'."),
    ({"limits": (1, 2, 3)}, TypeError, "'limits' must be a sequence of 2 numbers."),
    ({"limits": (1, "a")}, RuntimeError, "Error parsing item 'limits[1]'."),
    ({"num_modes": 0}, ValueError, "Argument 'num_modes' must be positive."),
    ({"added_solver_modes": -1}, ValueError, "Argument 'added_solver_modes' cannot be negative."),
    ({"polarization": "x"}, ValueError, "Argument 'polarization' must be 'TE', 'TM', or None."),
    ({"path_profiles": 5}, TypeError, "Argument 'path_profiles' must be iterable."),
    ({"path_profiles": [(0, 0, (1, 0))]}, ValueError, "Width must be positive."),
    ({"path_profiles": [(1, 0, (1, 0)), (1, 0)]}, TypeError, "'path_profiles[1]' must be a sequence of length 3."),
    ({"path_profiles": [None]}, TypeError, "'path_profiles[0]' cannot be 'None'."),
    ({"path_profiles": {1: (1, 0, (1, 0))}}, TypeError, "Keys in 'path_profiles' must be strings."),
    ({"path_profiles": {"core": (1, 0)}}, TypeError, "'core' must be a sequence of length 3."),
    ({"path_profiles": [(1, 0, (1, 0, 0))]}, TypeError,
     "'' must be a sequence of 2 non-negative integers or layer name."),
    ({"voltage_path": 3}, TypeError, "'voltage_path' must be a sequence."),
    ({"current_path": [(0, 0), "ab"]}, RuntimeError, "Error parsing item 'current_path[1]'."),
    ({"impedance": ext.Interpolator([0, 1], [[1, 1], [2, 2], [3, 3]]), "num_modes": 2}, RuntimeError,
     "'impedance' interpolator must have a single value or one value per mode."),
    ({"current_path": ext.Polygon([(0, 0), (4, 0), (4, 4), (0, 4)], [[(1, 1), (2, 1), (2, 2)]])}, RuntimeError,
     "Structures used as current paths cannot contain holes."),
]


@pytest.mark.parametrize("kwargs, error, message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(kwargs, error, message):
    arguments = {"description": "s", "width": 1, "limits": (0, 1)}
    arguments.update(kwargs)
    with pytest.raises(error) as info:
        PortSpec(**arguments)
    assert str(info.value) == message


@pytest.mark.parametrize("kwargs", [{"impedance": "fifty"}, {"num_modes": 1.5}, {"polarization": 1},
                                    {"description": "a\0b"}])
def test_constructor_argument_types(kwargs):
    arguments = {"description": "s", "width": 1, "limits": (0, 1)}
    arguments.update(kwargs)
    with pytest.raises((TypeError, ValueError)):
        PortSpec(**arguments)


@pytest.mark.parametrize("given, stored", [(None, ""), ("", ""), ("None", ""), ("TE", "TE"), ("te", "TE"),
                                           ("TM", "TM"), ("tm", "TM")])
def test_polarization(given, stored):
    assert strip(polarization=given).polarization == stored
    spec = strip(polarization="TE")
    spec.polarization = given
    assert spec.polarization == stored


@pytest.mark.parametrize("value, error", [("x", ValueError), ("Te", ValueError), (1, TypeError)])
def test_polarization_setter_errors(value, error):
    spec = strip(polarization="TM")
    with pytest.raises(error) as info:
        spec.polarization = value
    if error is ValueError:
        assert str(info.value) == "Argument 'polarization' must be 'TE', 'TM', or None."
    assert spec.polarization == "TM"


# ---- Attributes -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "name, value, expected",
    [
        ("description", "Rib", "Rib"),
        ("description", "a\0b", "a"),
        ("width", 2.5, 2.5),
        ("default_radius", 10, 10.0),
        ("num_modes", 4294967295, 4294967295),
        ("added_solver_modes", 2147483647, 2147483647),
        ("target_neff", 3, 3.0),
        ("path_profiles", {"core": (0.5, 0.25, (2, 1))}, {"core": (0.5, 0.25, (2, 1))}),
        ("path_profiles", [], []),
    ],
)
def test_setters(name, value, expected):
    spec = strip(path_profiles=STRIP_PROFILES)
    setattr(spec, name, value)
    assert getattr(spec, name) == expected


def test_limits_setter_orders_the_values():
    spec = strip()
    spec.limits = (3, -1)
    np.testing.assert_allclose(spec.limits, [-1, 3], atol=1e-12)
    spec.limits = 2 + 1j
    np.testing.assert_allclose(spec.limits, [1, 2], atol=1e-12)


@pytest.mark.parametrize(
    "name, value, error, message",
    [
        ("width", 0, ValueError, "Argument 'width' must be positive."),
        ("width", "wide", TypeError, None),
        ("default_radius", -1, ValueError, "Argument 'default_radius' cannot be negative."),
        ("num_modes", 0, ValueError, "Value out of range."),
        ("num_modes", -1, ValueError, "Value out of range."),
        ("num_modes", 2**32, ValueError, "Value out of range."),
        ("num_modes", 2**80, ValueError, "Value out of range."),
        ("num_modes", 2.0, TypeError, None),
        ("added_solver_modes", -1, ValueError, "Value out of range."),
        ("added_solver_modes", 2**31, ValueError, "Value out of range."),
        ("limits", None, TypeError, "'limits' cannot be 'None'."),
        ("target_neff", "x", TypeError, None),
        ("path_profiles", None, TypeError, "'path_profiles' cannot be 'None'."),
        ("path_profiles", [(1, 2)], TypeError, "'path_profiles[0]' must be a sequence of length 3."),
        ("description", 5, TypeError, None),
        ("properties", {}, TypeError, "Value must be an instance of 'Properties'."),
    ],
)
def test_failed_setters_leave_the_value(name, value, error, message):
    spec = strip(path_profiles=STRIP_PROFILES, default_radius=5, added_solver_modes=1)
    before = repr(spec)
    with pytest.raises(error) as info:
        setattr(spec, name, value)
    if message:
        assert str(info.value) == message
    assert repr(spec) == before


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("voltage_path", [(0, 0)], "'voltage_path' can only be set on electrical port specs."),
        ("current_path", [(0, 0)], "'current_path' can only be set on electrical port specs."),
        ("impedance", 50, "'impedance' can only be set on electrical port specs."),
        ("impedance", None, "'impedance' can only be set on electrical port specs."),
    ],
)
def test_electrical_setters_on_optical_specs(name, value, message):
    spec = strip()
    with pytest.raises(RuntimeError) as info:
        setattr(spec, name, value)
    assert str(info.value) == message
    assert spec.classification == "optical"


def test_electrical_path_setters():
    spec = electrical()
    spec.voltage_path = [(0, 1), 2 - 3j]
    spec.current_path = []
    np.testing.assert_allclose(spec.voltage_path, [[0, 1], [2, -3]], atol=1e-12)
    assert spec.current_path.shape == (0, 2)
    with pytest.raises(TypeError, match="^'current_path' cannot be 'None'.$"):
        spec.current_path = None
    with pytest.raises(TypeError):
        spec.current_path = ext.Rectangle(center=(0, 0), size=(2, 1))  # point sequences only
    assert spec.current_path.shape == (0, 2)


@pytest.mark.parametrize("name", ["description", "width", "limits", "num_modes", "polarization", "path_profiles",
                                  "voltage_path", "impedance", "_id"])
def test_attributes_cannot_be_deleted(name):
    spec = electrical()
    with pytest.raises(TypeError):
        delattr(spec, name)


def test_classification_is_read_only():
    with pytest.raises(AttributeError):
        strip().classification = "electrical"


def test_properties_and_identifier():
    spec = strip()
    spec.properties["kind"] = 3
    assert spec.properties["kind"] == 3
    spec._id = "00000000-0000-4000-8000-000000000001"
    assert spec._id == "00000000-0000-4000-8000-000000000001"
    with pytest.raises(RuntimeError, match="^invalid uuid string$"):
        spec._id = "nope"


# ---- Text forms -----------------------------------------------------------------------------


def test_text_forms():
    spec = strip(num_modes=2, added_solver_modes=3, polarization="TE", target_neff=2.4, default_radius=5,
                 path_profiles=STRIP_PROFILES)
    assert str(spec) == 'PortSpec "Strip waveguide"'
    assert repr(spec) == (
        'PortSpec(description="Strip waveguide", width=1.5, limits=(-0.5, 0.75), num_modes=2, '
        'added_solver_modes=3, polarization="TE", target_neff=2.4, default_radius=5, '
        "path_profiles=[(0.45, 0, (1, 0)), (3, 0, (1, 2))])"
    )


def test_text_forms_of_named_profiles_and_electrical_specs():
    spec = PortSpec("CPW transmission line", 10, (0, 1e-5), polarization="tm", target_neff=1e-5,
                    path_profiles={"gnd": (2, -5, (3, 0)), "signal": (4.5, 0, (3, 0))},
                    voltage_path=[(-2, 0.5), (2, 0.5)], current_path=[(0, 0), (1, 0), (1, 1)], impedance=50)
    assert str(spec) == 'Electrical PortSpec "CPW transmission line"'
    assert repr(spec) == (
        'PortSpec(description="CPW transmission line", width=10, limits=(0, 1e-05), num_modes=1, '
        'added_solver_modes=0, polarization="TM", target_neff=1e-05, default_radius=0, '
        'path_profiles={"gnd": (2, -5, (3, 0)), "signal": (4.5, 0, (3, 0))}, '
        "voltage_path=[(-2, 0.5), (2, 0.5)], current_path=[(0, 0), (1, 0), (1, 1)], impedance="
        + repr(spec.impedance) + ")"
    )
    bare = electrical(voltage_path=[])
    assert repr(bare).endswith("path_profiles=[], voltage_path=[], current_path=[], impedance=None)")


# ---- Mirror images, combinations and matching -----------------------------------------------


@pytest.mark.parametrize(
    "profiles, expected",
    [
        ([], True),
        (STRIP_PROFILES, True),
        (STRIP_PROFILES + [(0.2, 1.0, (2, 0))], False),
        (STRIP_PROFILES + [(0.2, 1.0, (2, 0)), (0.2, -1.0, (2, 0))], True),
        ({"left": (0.2, 1.0, (2, 0)), "right": (0.2, -1.0, (2, 0))}, True),
        ([(0.2, 1.0, (2, 0)), (0.2, -1.0, (2, 1))], False),
        ([(0.2, 1.0, (2, 0)), (0.3, -1.0, (2, 0))], False),
        ([(0.2, 1.0, (2, 0)), (0.2, 1.0, (2, 0)), (0.2, -1.0, (2, 0))], True),
    ],
)
def test_symmetric(profiles, expected):
    spec = strip(path_profiles=profiles)
    assert spec.symmetric() is expected
    inverted = spec.inverted()
    assert (inverted is spec) is expected


def test_inverted_mirrors_offsets_and_electrical_paths():
    spec = PortSpec("s", 3, (0.5, -0.25), path_profiles={"a": (1, 0.5, (1, 0)), "b": (2, 0, (1, 0))},
                    voltage_path=[(-1, 0.5), (2, 0.5)], current_path=[(0.5, 0), (1, 1)], impedance=50)
    spec.properties["x"] = 1
    inverted = spec.inverted()
    assert inverted is not spec
    assert inverted.path_profiles == {"a": (1, -0.5, (1, 0)), "b": (2, 0, (1, 0))}
    np.testing.assert_allclose(inverted.voltage_path, [[1, 0.5], [-2, 0.5]], atol=1e-12)
    np.testing.assert_allclose(inverted.current_path, [[-0.5, 0], [-1, 1]], atol=1e-12)
    np.testing.assert_array_equal(inverted.limits, spec.limits)
    assert inverted.impedance == spec.impedance and inverted.impedance is not spec.impedance
    assert "x" not in inverted.properties
    assert inverted.inverted() == spec


def test_combined_with_appends_unnamed_profiles():
    base = strip(path_profiles={"core": (0.5, 0, (1, 0)), "clad": (3, 0, (2, 0))}, num_modes=2)
    other = PortSpec("other", 9, (0, 5), num_modes=7, path_profiles={"slab": (1, -1, (3, 0))})
    combined = base.combined_with(other, 2)
    assert combined.path_profiles == [(3, 0, (2, 0)), (0.5, 0, (1, 0)), (1, 1, (3, 0))]
    assert (combined.width, combined.num_modes, combined.description) == (1.5, 2, "Strip waveguide")
    assert base.combined_with(other).path_profiles[-1] == (1, -1, (3, 0))
    with pytest.raises(TypeError, match="^'port_spec' must be a PortSpec instance.$"):
        base.combined_with(3)


def test_combined_with_itself_and_electrical_settings():
    spec = electrical(path_profiles=[(1, 0, (1, 0))], impedance=50)
    combined = spec.combined_with(spec, 1.5)
    assert combined.path_profiles == [(1, 0, (1, 0)), (1, 1.5, (1, 0))]
    assert combined.classification == "electrical"
    assert combined.impedance == spec.impedance and combined.impedance is not spec.impedance
    assert spec.path_profiles == [(1, 0, (1, 0))]
    assert strip().combined_with(spec).classification == "optical"


def matching_spec(profiles, width=2, description="m", **kwargs):
    return PortSpec(description, width, (0, 1), path_profiles=profiles, **kwargs)


@pytest.mark.parametrize(
    "a, b, expected",
    [
        # one profile against two abutting halves on the same layer
        (matching_spec([(2, 0, (1, 0))]), matching_spec([(1, -0.5, (1, 0)), (1, 0.5, (1, 0))]), True),
        # names and order do not matter
        (matching_spec({"x": (1, 0, (1, 0)), "y": (3, 0, (2, 0))}), matching_spec([(3, 0, (2, 0)), (1, 0, (1, 0))]),
         True),
        # a profile wholly outside the wider port width is ignored, one overhanging it is clipped
        (matching_spec([(2, 0, (1, 0))]), matching_spec([(2, 0, (1, 0)), (1, 5, (3, 0))]), True),
        (matching_spec([(2, 0, (1, 0))]), matching_spec([(6, 0, (1, 0))]), True),
        (matching_spec([(2, 0, (1, 0))]), matching_spec([(2, 1.5, (3, 0)), (2, 0, (1, 0))]), False),
        # a gap between two profiles is not the same coverage
        (matching_spec([(2, 0, (1, 0))]), matching_spec([(0.8, -0.5, (1, 0)), (0.8, 0.5, (1, 0))]), False),
        (matching_spec([(2, 0, (1, 0))]), matching_spec([(2, 0, (1, 1))]), False),
        (matching_spec([(1, 0, (1, 0))]), matching_spec([(1, 0, (1, 0))], width=4, description="x"), True),
        (matching_spec([]), matching_spec([]), True),
        # mode settings and classification must agree
        (matching_spec([]), matching_spec([], num_modes=2), False),
        (matching_spec([]), matching_spec([], added_solver_modes=1), False),
        (matching_spec([]), matching_spec([], polarization="TE"), False),
        (matching_spec([]), matching_spec([], target_neff=1 + 1e-15), False),
        (matching_spec([]), matching_spec([], impedance=50), False),
        (matching_spec([], impedance=50), matching_spec([], voltage_path=[(0, 1)]), True),
    ],
)
def test_profile_matches(a, b, expected):
    assert a.profile_matches(b) is expected
    assert b.profile_matches(a) is expected
    assert a.profile_matches(a) is True


def test_profile_matches_needs_a_port_spec():
    with pytest.raises(TypeError) as info:
        strip().profile_matches(3)
    assert str(info.value) == "'port_spec' must be a PortSpec instance."
    with pytest.raises(TypeError):
        strip().profile_matches()


# ---- Equality and copies --------------------------------------------------------------------


def test_equality():
    spec = strip(path_profiles=STRIP_PROFILES, target_neff=2)
    same = PortSpec("Other description", 1.5, (-0.5, 0.75), path_profiles=STRIP_PROFILES, target_neff=2)
    assert spec == same and not spec != same
    assert spec != strip(path_profiles=STRIP_PROFILES, target_neff=2 + 4e-15)
    close = strip(path_profiles=STRIP_PROFILES, target_neff=2)
    close.target_neff = 1.0 + 1e-17 + 1.0
    assert spec == close
    renamed = strip(path_profiles={"a": STRIP_PROFILES[0], "b": STRIP_PROFILES[1]}, target_neff=2)
    assert spec != renamed
    assert spec != strip(path_profiles=STRIP_PROFILES, target_neff=2, default_radius=1)
    assert electrical(impedance=50) == electrical(impedance=50)
    assert electrical(impedance=50) != electrical(impedance=51)
    assert electrical() != electrical(voltage_path=[(-2, 0.5)])
    assert spec.__eq__(3) is NotImplemented and spec != 3


def test_target_neff_threshold_on_small_values():
    a, b = strip(target_neff=0), strip(target_neff=0)
    b.target_neff = 1e-15
    assert a != b
    b.target_neff = 1e-17
    assert a == b


# ---- Path profiles by layer -----------------------------------------------------------------


@pytest.fixture
def technology():
    layers = {"core": ext.LayerSpec((1, 0), "Core"), "slab": ext.LayerSpec((1, 2), "Slab")}
    return ext.Technology("T", "1", layers, [], {}, sorvex.Medium(permittivity=1.5))


def test_path_profile_for(technology):
    spec = strip(path_profiles=[(0.45, 0, (1, 0)), (3, 0, (1, 2)), (0.5, 1, (1, 2))])
    assert spec.path_profile_for((1, 0), technology) == pytest.approx((0.45, 0.0))
    assert spec.path_profile_for("core", technology=technology) == pytest.approx((0.45, 0.0))
    widths, offsets = spec.path_profile_for("slab", technology)
    assert widths == pytest.approx([3, 0.5]) and offsets == pytest.approx([0, 1])
    assert spec.path_profile_for((5, 0), technology) is None
    with pytest.raises(ValueError, match=r"^Layer name 'metal' is not in technology 'T', whose layer names are \["):
        spec.path_profile_for("metal", technology)
    with pytest.raises(TypeError, match="^Argument 'technology' must be a Technology instance.$"):
        spec.path_profile_for((1, 0), technology=3)


def test_path_profile_for_uses_the_default_technology():
    # A fresh interpreter: once installed, a default technology stays for the rest of the session.
    code = """
from tessarindle import extension as ext
import sorvex
layers = {"slab": ext.LayerSpec((1, 2), "Slab")}
ext.config.default_technology = ext.Technology("T", "1", layers, [], {}, sorvex.Medium())
spec = ext.PortSpec("Strip waveguide", 1.5, (0.75, -0.5), path_profiles=[(0.45, 0, (1, 0)), (3, 0, (1, 2))])
width, offset = spec.path_profile_for("slab")
print(round(width, 12), offset)
"""
    result = run_code(code)
    assert result.stdout == "3.0 0.0\n"


@pytest.mark.parametrize("scale_width", [True, False])
def test_get_paths(scale_width):
    spec = strip(path_profiles={"b": (0.45, 0.25, (1, 0)), "a": (3, 0, (1, 2))})
    paths = spec.get_paths((1, -2), scale_width=scale_width)
    assert [layer for layer, _ in paths] == [(1, 2), (1, 0)]
    for (_, path), (width, offset) in zip(paths, [(3, 0), (0.45, 0.25)]):
        assert isinstance(path, ext.Path)
        np.testing.assert_allclose(path.origin, [1, -2], atol=1e-12)
        assert path.length() == 0
        assert path.scale_profile is scale_width
        assert repr(path) == f"Path(origin=(1, -2), width={width:g}, offset={offset:g}, scale_profile={scale_width})"
    assert strip().get_paths((0, 0)) == []
    with pytest.raises(TypeError, match="^'origin' cannot be 'None'.$"):
        spec.get_paths(None)


# ---- Object file ----------------------------------------------------------------------------


def stored_specs():
    return [
        strip(),
        strip(num_modes=3, added_solver_modes=2, polarization="TM", target_neff=2.4, default_radius=5,
              path_profiles=STRIP_PROFILES),
        strip(path_profiles={"core": (0.5, -0.25, (1, 0)), "\u00e9": (2, 1e-5, (4294967295, 7))}),
        strip(path_profiles=[(1 + i, i - 5, (i, 0)) for i in range(12)]),
        electrical(voltage_path=[]),
        electrical(current_path=[(0, 0), (1, -2.5)], impedance=ext.Interpolator([0, 1], [[50, 51j], [60, 61]]),
                   num_modes=2, path_profiles={"signal": (4, 0, (3, 0))}),
        electrical(impedance=None, current_path=ext.Rectangle(center=(0, 0), size=(2, 1))),
    ]


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("index", range(7))
def test_store_round_trip(tmp_path, store, index):
    spec = stored_specs()[index]
    spec.properties["spec"] = index
    loaded = through_store(store, tmp_path, spec)
    assert loaded == spec
    assert repr(loaded) == repr(spec)
    assert loaded.description == spec.description
    assert loaded.classification == spec.classification
    assert loaded.path_profiles == spec.path_profiles
    assert loaded.properties["spec"] == index


def test_object_file_shares_specifications_and_impedances(tmp_path):
    spec = electrical(impedance=50)
    a, (b,) = through_tsr(tmp_path / "specs.tsr", spec, [spec])
    assert a is b
    assert a.impedance == spec.impedance


def optical_record(flags, tail=b""):
    return b"\x0a" + bytes([flags]) + b"\x01s" + encode_int(100000) + encode_int(0) + encode_int(100000) + tail


@pytest.mark.parametrize(
    "build, flags, fields",
    [
        (lambda: PortSpec("s", 1, (0, 1)), 0x00, encode_uint(1) + struct.pack("<d", 1.0) + b"\x00"),
        (lambda: PortSpec("s", 1, (0, 1), default_radius=5, polarization="TE", impedance=50), 0x1D,
         encode_int(500000) + encode_uint(1) + b"\x01" + struct.pack("<d", 1.0) + b"\x00" + b"\x00\x00"),
        (lambda: PortSpec("s", 1, (0, 1), added_solver_modes=200, voltage_path=[(1, -1)], polarization="tm"),
         0x0E, encode_uint(1) + encode_uint(200) + b"\x02" + struct.pack("<d", 1.0) + b"\x00"
         + b"\x01" + encode_int(100000) + encode_int(-100000) + b"\x00"),
        (lambda: PortSpec("s", 1, (0, 1), path_profiles={"a": (0.5, -1, (3, 2))}), 0x00,
         encode_uint(1) + struct.pack("<d", 1.0) + b"\x01\x01a" + encode_int(50000) + encode_int(-100000)
         + b"\x03\x02"),
    ],
)
def test_object_file_record_bytes(build, flags, fields):
    assert optical_record(flags, fields) in record_bytes(build())


def crafted(path, flags, fields, before=()):
    """Loads a file whose last record is a PortSpec record (no properties) after other records."""
    record = b"\x0a\x00" + bytes([flags]) + b"\x01s" + encode_int(100000) + encode_int(0) + encode_int(100000) + fields
    tsr_file(path, list(before) + [(record, 10)], type_versions={32: 2})
    return ext.load_full_tsr(path, set_config=False)


NEFF = struct.pack("<d", 1.5)
INTERPOLATOR = b"\x20\x00" + b"\x02\x01" + struct.pack("<2d", 0, 1) + b"\x01\x01" + struct.pack("<2d", 5, 6) \
    + b"\x00\x00\x00\x00\x01"


def test_object_file_reader_takes_values_as_stored(tmp_path):
    # Repeated profile keys keep the first; unnamed keys after named ones; an unknown polarization code.
    fields = (encode_uint(0) + b"\x07" + NEFF + b"\x03" + b"\x01a" + encode_int(1) + encode_int(2) + b"\x01\x00"
              + b"\x01a" + encode_int(3) + encode_int(4) + b"\x01\x00" + b"\x02\xff0" + encode_int(5) + encode_int(6)
              + b"\x02\x00")
    (spec,) = crafted(tmp_path / "s.tsr", 0x04, fields)
    assert spec.num_modes == 0 and spec.polarization == "" and spec.target_neff == 1.5
    assert spec.path_profiles == {"a": (1e-5, 2e-5, (1, 0)), "\ufffd0": (5e-5, 6e-5, (2, 0))}
    # The JSON form of a mixed map keeps the profiles in key order.
    assert [p["offset"] for p in json_record(spec)["path_profiles"]] == [2, 6]


def test_object_file_impedance(tmp_path):
    (spec,) = crafted(tmp_path / "s.tsr", 0x18, encode_uint(1) + NEFF + b"\x00" + b"\x00\x00" + encode_uint(26),
                      before=[(INTERPOLATOR, 32)])
    assert spec.classification == "electrical"
    assert spec.impedance.y.tolist() == [5, 6]


@pytest.mark.parametrize(
    "flags, fields, before, message",
    [
        (0x18, b"\x00\x00" + encode_uint(0x7f), [], "Interpolator not found in data: unknown location 0x7f"),
        (0x18, b"\x00\x00" + b"\x00", [], "Interpolator required, but no location provided. Invalid tsr file."),
        (0x18, b"\x00\x00" + encode_uint(26), [(LAYER_SPEC_RECORD, 7)],
         "Expected type 'Interpolator <= 2' , found 'LayerSpec == 0'."),
        (0x08, encode_uint(10**6), [], "Invalid item count in tsr stream: corrupted or invalid file."),
        (0x08, b"\x00" + encode_uint(10**6), [], "Invalid item count in tsr stream: corrupted or invalid file."),
    ],
)
def test_object_file_reader_errors(tmp_path, flags, fields, before, message):
    head = encode_uint(1) + NEFF + b"\x00"
    with pytest.raises(RuntimeError) as info:
        crafted(tmp_path / "s.tsr", flags, head + fields, before)
    assert str(info.value) == message


def test_object_file_profile_count_is_checked(tmp_path):
    with pytest.raises(RuntimeError, match="^Invalid item count in tsr stream: corrupted or invalid file.$"):
        crafted(tmp_path / "s.tsr", 0, encode_uint(1) + NEFF + encode_uint(10**6))


def test_object_file_impedance_of_another_loaded_kind(tmp_path):
    # The location names an object already loaded as something else.
    path = tmp_path / "s.tsr"
    record = (b"\x0a\x00\x18\x01s" + encode_int(1) + encode_int(0) + encode_int(1) + encode_uint(1) + NEFF
              + b"\x00\x00\x00" + encode_uint(26))
    tsr_file(path, [(LAYER_SPEC_RECORD, 7), (record, 10)])
    # List the layer specification as an explicit object too, so that it is loaded first.
    parsed = TsrFile.parse(path.read_bytes())
    parsed.explicit = [(26, 7)] + parsed.explicit
    path.write_bytes(bytes(parsed))
    with pytest.raises(RuntimeError, match="^Interpolator not found in tsr stream: corrupted or invalid file.$"):
        ext.load_full_tsr(path, set_config=False)


@pytest.mark.robustness
def test_damaged_object_files_never_crash(tmp_path):
    spec = electrical(current_path=[(0, 0), (1, 1)], impedance=ext.Interpolator([0, 1], [50, 60]), default_radius=3,
                      polarization="TE", added_solver_modes=1, path_profiles={"a": (1, 0, (1, 0)), "b": (2, 1, (2, 0))})
    # Today 91 of the 300 changed copies are refused (many bytes are numbers or names); 60 with margin.
    load_damaged_files(tmp_path, spec, seed=14, refused=0.2, step=5)


# ---- JSON -----------------------------------------------------------------------------------


def test_json_record_of_an_optical_spec():
    spec = strip(num_modes=2, polarization="TE", target_neff=2.5, default_radius=5,
                 path_profiles={"core": (0.45, 0.1, (1, 0)), "a": (3, 0, (1, 2))})
    assert json_record(spec) == {
        "type": 10,
        "type_version": "0.0",
        "description": "Strip waveguide",
        "width": 150000,
        "limits": [-50000, 75000],
        "default_radius": 500000,
        "num_modes": 2,
        "added_solver_modes": 0,
        "polarization": "TE",
        "target_neff": 2.5,
        "path_profiles": [
            {"name": "a", "width": 300000, "offset": 0, "layer": [1, 2]},
            {"name": "core", "width": 45000, "offset": 10000, "layer": [1, 0]},
        ],
        "electrical_spec": None,
        "properties": None,
    }


def test_json_record_of_an_electrical_spec():
    bare = json_record(electrical(voltage_path=[]))
    assert bare["electrical_spec"] == {"voltage_path": [], "current_path": [], "impedance": None}
    spec = electrical(current_path=[(0, 1)], impedance=50)
    record = json_record(spec)["electrical_spec"]
    assert record["voltage_path"] == [[-200000, 50000], [200000, 50000]]
    assert record["current_path"] == [[0, 100000]]
    assert record["impedance"] == json_record(spec.impedance)


def test_json_profiles_in_index_order():
    profiles = [(1 + i, 0, (i, 0)) for i in range(11)]
    record = json_record(strip(path_profiles=profiles))
    assert [p["layer"][0] for p in record["path_profiles"]] == list(range(11))
    assert all("name" not in p for p in record["path_profiles"])
    loaded, _ = ext._import(byte_repr=json_document(record, 10))
    assert loaded[0] == strip(path_profiles=profiles)


def spec_document(edit, spec=None):
    record = json_record(spec or electrical(impedance=50, path_profiles={"a": (1, 0, (1, 0)), "b": (1, 1, (2, 0))}))
    edit(record)
    return json_document(record, 10)


@pytest.mark.parametrize(
    "edit, message",
    [
        (record_edit("type", value=7), "Expected type 'PortSpec', found 'LayerSpec'."),
        (record_edit("type", value=99), "Expected type 'PortSpec', found ''."),
        (record_edit("path_profiles", 1, "name"), "key 'name' not found"),
        (record_edit("path_profiles", 0, "layer", value=[1]), "array index 1 is out of range"),
        (record_edit("path_profiles", 0, "name", value=3), "type must be string, but is number"),
        (record_edit("path_profiles", 1, "width"), "key 'width' not found"),
        (record_edit("width", value="wide"), "type must be number, but is string"),
        (record_edit("limits", value=[0]), "array index 1 is out of range"),
        (record_edit("num_modes"), "key 'num_modes' not found"),
        (record_edit("description", value=5), "type must be string, but is number"),
        (record_edit("electrical_spec", "voltage_path", value={}), "type must be array, but is object"),
        (record_edit("electrical_spec", "current_path", value=[[1]]), "array index 1 is out of range"),
        (record_edit("electrical_spec", "impedance"), "key 'impedance' not found"),
        (record_edit("electrical_spec", "impedance", "type", value=10),
         "Expected type 'Interpolator', found 'PortSpec'."),
        (record_edit("properties"), "key 'properties' not found"),
    ],
)
def test_json_reader_errors(edit, message):
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=spec_document(edit))
    assert str(info.value) == message


@pytest.mark.parametrize(
    "edit, check",
    [
        (record_edit("electrical_spec"), lambda s: s.classification == "optical"),
        (record_edit("electrical_spec", value=None), lambda s: s.classification == "optical"),
        (record_edit("path_profiles", value=None), lambda s: s.path_profiles == []),
        (record_edit("polarization", value="te"), lambda s: s.polarization == ""),
        (record_edit("polarization", value=2), lambda s: s.polarization == ""),
        (record_edit("limits", value=[5, -5]), lambda s: s.limits.tolist() == [5e-5, -5e-5]),
        # list form: later names are ignored
        (record_edit("path_profiles", 0, "name"), lambda s: s.path_profiles == [(1, 0, (1, 0)), (1, 1, (2, 0))]),
        (record_edit("path_profiles", value=[{"name": "z", "width": 1, "offset": 0, "layer": [1, 0]},
                                         {"name": "z", "width": 2, "offset": 0, "layer": [2, 0]}]),
         lambda s: s.path_profiles == {"z": (1e-5, 0, (1, 0))}),
    ],
)
def test_json_reader_takes_values_as_stored(edit, check):
    (spec,), _ = ext._import(byte_repr=spec_document(edit))
    assert check(spec)
