"""Coordinates are 64-bit integers of 1e-5 um: values beyond that range are refused where they
enter, and operations whose results would leave it fail instead of wrapping around."""


import math

import numpy as np
import pytest

import sorvex
from drawn_routes import Sections
from stores import json_document, json_record
from tessarindle import extension as ext

RANGE_ERROR = "Coordinates exceed the supported coordinate range."
# Largest magnitude in um that the internal units hold, and a coordinate close to it.
LIMIT = (2**63 - 1024) / 1e5
NEAR = 9e13


def shapes(x=0.0):
    """One shape of each structure type, 1 um wide, starting at x."""
    return [
        ext.Rectangle((x, 0), (x + 1, 1)),
        ext.Circle(0.5, (x + 0.5, 0.5)),
        ext.Polygon([(x, 0), (x + 1, 0), (x + 1, 1)]),
        ext.Path((x, 0), 0.2).segment((x + 1, 0)),
    ]


SHAPE_IDS = ["rectangle", "circle", "polygon", "path"]


@pytest.mark.parametrize("index", range(4), ids=SHAPE_IDS)
@pytest.mark.parametrize(
    "attribute, value, message",
    [
        ("x_min", 2.0**62, "Argument 'x_min' is too large."),
        ("y_min", -1e15, "Argument 'y_min' is too large."),
        ("x_max", float("inf"), "Argument 'x_max' must be a finite number."),
        ("y_max", -float("inf"), "Argument 'y_max' must be a finite number."),
        ("x_mid", float("nan"), "Argument 'x_mid' must be a finite number."),
        ("y_mid", 2 * LIMIT, "Argument 'y_mid' is too large."),
    ],
)
def test_bound_setters_refuse_values_beyond_the_range(index, attribute, value, message):
    shape = shapes()[index]
    before = shape.bounds()
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        setattr(shape, attribute, value)
    np.testing.assert_array_equal(shape.bounds(), before)


@pytest.mark.parametrize("index", range(4), ids=SHAPE_IDS)
def test_bound_setters_move_across_the_whole_range(index):
    # The move itself is longer than any 64-bit integer, the shape stays inside the range.
    shape = shapes(NEAR)[index]
    shape.x_min = -NEAR
    assert shape.x_min == pytest.approx(-NEAR, abs=1e-5)
    assert shape.x_max == pytest.approx(1 - NEAR, abs=1e-4)


@pytest.mark.parametrize("index", range(4), ids=SHAPE_IDS)
@pytest.mark.parametrize(
    "operation",
    [
        lambda s: s.translate((NEAR, 0)),
        lambda s: setattr(s, "x_min", LIMIT),
        lambda s: s.scale(2),
        lambda s: s.rotate(180, (-NEAR, 0)),
        lambda s: s.mirror((-NEAR, 1), (-NEAR, 0)),
        lambda s: s.transform(translation=(NEAR, 0), rotation=30),
    ],
    ids=["translate", "x_min", "scale", "rotate", "mirror", "transform"],
)
def test_operations_leaving_the_range_fail_and_keep_the_shape(index, operation):
    shape = shapes(NEAR)[index]
    before = shape.copy()
    with pytest.raises(RuntimeError, match=RANGE_ERROR):
        operation(shape)
    assert shape == before
    np.testing.assert_array_equal(shape.bounds(), before.bounds())


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ext.Rectangle((-NEAR, 0), (NEAR, 1)), "Argument 'corner2' is too large."),
        (lambda: ext.Rectangle((0, 0), (1e15, 1)), "Argument 'corner2' is too large."),
        (lambda: ext.Rectangle(center=(NEAR, 0), size=(2e13, 1)), "Argument 'size' is too large."),
        (lambda: ext.Rectangle(corner1=(NEAR, 0), size=(2e13, 1)), "Argument 'size' is too large."),
        (lambda: ext.Rectangle(corner1=(NEAR, 0), center=(-NEAR, 0)), "Argument 'center' is too large."),
        (lambda: ext.Rectangle(size=(-1e15, 1)), "Argument 'size' is too large."),
        (lambda: ext.Circle(1e15), "Argument 'radius' is too large."),
        (lambda: ext.Circle(1, center=(0, -float("inf"))), "Argument 'center' must be a finite number."),
        (lambda: ext.Circle(2, inner_radius=(1, 1e15)), "Argument 'inner_radius' is too large."),
        (lambda: ext.Polygon([(0, 0), (1e15, 0), (0, 1)]), "Argument 'vertices' is too large."),
        (lambda: ext.Polygon([(0, 0), (1, 0), (0, 1)], holes=[[(0, 0), (0, 1e15), (1, 1)]]),
         "Argument 'holes' is too large."),
        (lambda: ext.Label("a", (1e15, 0)), "Argument 'origin' is too large."),
        (lambda: ext.Path((1e15, 0), 1), "Argument 'origin' is too large."),
        (lambda: ext.Path((0, 0), 1, offset=1e15), "Argument 'offset' is too large."),
        (lambda: ext.Path((0, 0), 1).segment([(1, 0), (1e15, 0)]), "Argument 'endpoint' is too large."),
        (lambda: ext.Path((0, 0), 1).bezier([(1, 0), (float("nan"), 0)]), "Argument 'controls' must be a finite"),
        (lambda: ext.Path((0, 0), 1).arc(0, 90, radius=1e15), "Argument 'radius' is too large."),
        (lambda: ext.Path((0, 0), 1).turn(90, radius=1e15), "Argument 'radius' is too large."),
        (lambda: ext.Rectangle((0, 0), (1, 1)).translate((1e15, 0)), "Argument 'translation' is too large."),
        (lambda: ext.Rectangle((0, 0), (1, 1)).rotate(90, (0, 1e15)), "Argument 'center' is too large."),
        (lambda: ext.Label("a").mirror((1e15, 1)), "Argument 'axis_endpoint' is too large."),
    ],
)
def test_arguments_beyond_the_range_are_refused(make, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        make()


def test_shapes_near_the_limit_keep_exact_values():
    rectangle = ext.Rectangle((NEAR, -NEAR), (NEAR + 1, 1 - NEAR))
    np.testing.assert_allclose(rectangle.bounds(), ((NEAR, -NEAR), (NEAR + 1, 1 - NEAR)), rtol=1e-15)
    whole = ext.Rectangle((-LIMIT / 2, 0), (LIMIT / 2, 1))
    assert whole.size[0] == pytest.approx(LIMIT)
    assert ext.Polygon([(-LIMIT, 0), (LIMIT, 0), (0, 1)]).x_max == pytest.approx(LIMIT)


def resized(shape, size):
    shape.size = size
    return shape


@pytest.mark.parametrize(
    "make",
    [
        lambda: resized(ext.Rectangle(center=(NEAR, 0), size=(1, 1)), (2 * (LIMIT - NEAR) + 1, 1)),
        lambda: resized(ext.Rectangle(center=(NEAR, 0), size=(1, 1), rotation=30), (2.4 * (LIMIT - NEAR), 1)),
        lambda: ext.Circle(LIMIT - NEAR + 1, (NEAR, 0)),
        lambda: ext.Circle(LIMIT - NEAR + 1, (NEAR, 0), sector=(0, 90)),
        lambda: ext.Path((LIMIT - 1, 0), 4).segment((LIMIT - 1, 10)),
    ],
    ids=["rectangle", "rotated rectangle", "circle", "circle sector", "path"],
)
def test_bounds_beyond_the_range_fail(make):
    shape = make()
    for query in (lambda s: s.bounds(), lambda s: s.to_polygon()):
        with pytest.raises(RuntimeError, match=RANGE_ERROR):
            query(shape)


def test_path_outline_beyond_the_range_fails():
    path = ext.Path((LIMIT - 1, 0), 4).segment((LIMIT - 1, 10))
    with pytest.raises(RuntimeError, match=RANGE_ERROR):
        path.to_polygon()
    # A failed outline is not remembered as a finished one.
    with pytest.raises(RuntimeError, match=RANGE_ERROR):
        path.to_polygon()
    assert path.length() == pytest.approx(10)
    far = ext.Path((-NEAR, 0), 0.5).segment((NEAR, 0))
    np.testing.assert_allclose(far.bounds(), ((-NEAR, -0.25), (NEAR, 0.25)))


def test_label_mirror_and_transforms_leaving_the_range_keep_the_label():
    label = ext.Label("a", (NEAR, 0), rotation=10)
    for operation in (
        lambda: label.mirror((-NEAR, 1), (-NEAR, 0)),
        lambda: label.mirror((1, 1), (-NEAR, NEAR)),
        lambda: label.translate((NEAR, 0)),
        lambda: label.rotate(180, (-NEAR, 0)),
        lambda: label.scale(2),
    ):
        with pytest.raises(RuntimeError, match=RANGE_ERROR):
            operation()
        np.testing.assert_array_equal(label.origin, (NEAR, 0))
        assert label.rotation == 10
    label.mirror((NEAR, 1), (NEAR, 0))
    np.testing.assert_array_equal(label.origin, (NEAR, 0))


QUERIES = {
    "bounds": lambda s: s.bounds(),
    "polygon": lambda s: s.to_polygon(),
    "outward": lambda s: s.translate((-1, 1)),
    "x_max": lambda s: setattr(s, "x_max", 0),
}


@pytest.mark.parametrize(
    "shape, fields, queries",
    [
        (ext.Circle(1, (0, 0)), {"center": [-(2**63) + 1, 0]}, ["bounds", "polygon", "outward", "x_max"]),
        (ext.Circle(1, (0, 0)), {"center": [0, 2**62], "radius": [2**62, 2**62]}, ["bounds", "x_max"]),
        (ext.Rectangle(center=(0, 0), size=(1, 1)), {"center": [-(2**63), 0]}, ["bounds", "polygon", "outward"]),
        (ext.Rectangle(center=(0, 0), size=(1, 1), rotation=30), {"center": [3 * 2**61, 0], "size": [2**63 - 1, 1]},
         ["bounds", "polygon", "x_max"]),
        (ext.Polygon([(0, 0), (1, 0), (0, 1)]), {"vertices": [-(2**63), 0, 0, 0, 0, 1]}, ["outward"]),
        (ext.Label("a"), {"origin": [0, 2**63 - 1]}, ["outward"]),
    ],
    ids=["circle", "circle radius", "rectangle", "rectangle size", "polygon", "label"],
)
def test_stored_shapes_beyond_the_range_fail_when_used(shape, fields, queries):
    record = json_record(shape)
    record.update(fields)
    (loaded,) = ext._import(byte_repr=json_document(record, record["type"]))[0]
    for name in queries:
        target = loaded.copy() if hasattr(loaded, "copy") else ext.Label(loaded.text, loaded.origin)
        with pytest.raises(RuntimeError, match=RANGE_ERROR):
            QUERIES[name](target)


def test_shapes_read_from_object_files_near_the_limit(tmp_path):
    path = tmp_path / "near.tsr"
    rectangle = ext.Rectangle(center=(LIMIT - 1, 0), size=(2, 2))
    label = ext.Label("a", (LIMIT, -LIMIT))
    ext.write_tsr(path, rectangle, label)
    loaded_rectangle, loaded_label = ext.load_full_tsr(path, set_config=False)
    assert loaded_rectangle == rectangle
    with pytest.raises(RuntimeError, match=RANGE_ERROR):
        loaded_rectangle.translate((2, 0))
    with pytest.raises(RuntimeError, match=RANGE_ERROR):
        loaded_label.mirror((-1, 1), (-1, 0))
    np.testing.assert_array_equal(loaded_label.origin, label.origin)


def test_booleans_beyond_the_engine_range_fail():
    big = ext.Polygon([(-NEAR, -NEAR), (NEAR, -NEAR), (0, NEAR)])
    with pytest.raises(RuntimeError, match="Polygon coordinates are too large to be processed."):
        ext.boolean(big, ext.Rectangle((0, 0), (1, 1)), "+")
    small = ext.Polygon([(-4e13, -4e13), (4e13, -4e13), (0, 4e13)])
    (union,) = ext.boolean(small, ext.Rectangle((0, 0), (1, 1)), "+")
    assert union.area() == pytest.approx(small.area())


# ---- ports, path widths and other lengths -------------------------------------------------------

INF, NAN = float("inf"), float("nan")


def port_spec():
    return ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


def fiber_port(**change):
    arguments = dict(center=(0, 0, 0), input_vector=(1, 0, 0), size=(3, 2), extrusion_limits=(-1, 1))
    arguments.update(change)
    return ext.FiberPort(**arguments)


def assigned(target, name, value):
    """Assigns and, when refused, checks that the attribute kept its value before re-raising."""
    before = np.array(getattr(target, name), dtype=float)
    try:
        setattr(target, name, value)
    except ValueError:
        np.testing.assert_array_equal(np.array(getattr(target, name), dtype=float), before)
        raise


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ext.Port((1e15, 0), 0, port_spec()), "Argument 'center' is too large."),
        (lambda: ext.Port((0, 1e300), 0, port_spec()), "Argument 'center' is too large."),
        (lambda: ext.Port((INF, 0), 0, port_spec()), "Argument 'center' must be a finite number."),
        (lambda: ext.Port((0, NAN), 0, port_spec()), "Argument 'center' must be a finite number."),
        (lambda: ext.Port((0, 0), 0, port_spec(), bend_radius=1e300), "Argument 'bend_radius' is too large."),
        (lambda: assigned(ext.Port((0, 0), 0, port_spec()), "center", (NAN, 0)), "'center' must be a finite"),
        (lambda: assigned(ext.Port((0, 0), 0, port_spec()), "center", (0, -1e15)), "'center' is too large."),
        (lambda: assigned(ext.Port((0, 0), 0, port_spec()), "bend_radius", NAN), "'bend_radius' must be a finite"),
        (lambda: ext.GaussianPort((1e15, 0, 0), (0, 0, 1), 5), "Argument 'center' is too large."),
        (lambda: ext.GaussianPort((0, 0, NAN), (0, 0, 1), 5), "Argument 'center' must be a finite number."),
        (lambda: assigned(ext.GaussianPort((0, 0, 0), (0, 0, 1), 5), "center", (0, INF, 0)), "'center' must be a"),
        (lambda: fiber_port(center=(0, 1e300, 0)), "Argument 'center' is too large."),
        (lambda: fiber_port(size=(1e300, 1)), "Argument 'size' is too large."),
        (lambda: fiber_port(extrusion_limits=(-INF, 1)), "Argument 'extrusion_limits' must be a finite number."),
        (lambda: assigned(fiber_port(), "center", (NAN, 0, 0)), "'center' must be a finite"),
        (lambda: assigned(fiber_port(), "size", (1, 1e15)), "Argument 'size' is too large."),
        (lambda: assigned(fiber_port(), "extrusion_limits", (-1, NAN)), "'extrusion_limits' must be a finite"),
        (lambda: ext.Path((0, 0), 1e300), "Argument 'width' is too large."),
        (lambda: ext.Path((0, 0), 1).segment((10, 0), 1e300), "Argument 'width' is too large."),
        (lambda: ext.Path((0, 0), 1).segment((10, 0), NAN), "Argument 'width' must be a finite number."),
        (lambda: ext.Path((0, 0), 1).segment((10, 0), (1, 1e15, "linear")), "Argument 'width' is too large."),
        (lambda: ext.Path((0, 0), 1).segment((10, 0), (INF, "smooth")), "Argument 'width' must be a finite"),
        (lambda: ext.Path((0, 0), 1).segment((10, 0), offset=-INF), "Argument 'offset' must be a finite"),
        (lambda: ext.Path((0, 0), 1).updated_copy(1e300), "Argument 'width' is too large."),
        (lambda: ext.Path((0, 0), 1).updated_copy(1, NAN), "Argument 'offset' must be a finite number."),
        (lambda: component().slice_profile("x", (0, 1e15)), "Argument 'center' is too large."),
        (lambda: ext.s_bend_length(1e300, 5), "Argument 'offset' is too large."),
        (lambda: ext.s_bend_length(10, 1e300), "Argument 'radius' is too large."),
    ],
)
def test_lengths_beyond_the_range_are_refused_where_they_enter(make, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        make()


def test_ports_and_paths_near_the_limit_keep_their_values():
    port = ext.Port((NEAR, -NEAR), 0, port_spec(), bend_radius=NEAR)
    np.testing.assert_allclose(port.center, (NEAR, -NEAR), rtol=1e-15)
    assert port.bend_radius == pytest.approx(NEAR, rel=1e-15)
    gaussian = ext.GaussianPort((NEAR, 0, -NEAR), (0, 0, 1), 5)
    np.testing.assert_allclose(gaussian.center, (NEAR, 0, -NEAR), rtol=1e-15)
    outline = ext.Path((0, 0), NEAR).segment((1, 0)).to_polygon()
    np.testing.assert_allclose(outline.bounds(), ((0, -NEAR / 2), (1, NEAR / 2)), rtol=1e-15)


# ---- factors, angles and indices ----------------------------------------------------------------


def component():
    return ext.Component("c", ext.Technology("T", "1", {}, [], {}, sorvex.Medium()))


def reference():
    return ext.Reference(component())


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ext.text("a", 1, rotation=NAN), "Argument 'rotation' must be a finite number."),
        (lambda: ext.text("a", 1, rotation=-INF), "Argument 'rotation' must be a finite number."),
        (lambda: ext.text("a", 1, typeface=2**63), "'typeface' must be in range 0 to 1."),
        (lambda: ext.text("a", 1, typeface=2**31), "'typeface' must be in range 0 to 1."),
        (lambda: ext.text("a", 1, typeface=-(2**70)), "'typeface' must be in range 0 to 1."),
        (lambda: ext.Reference(component(), scaling=NAN), "Argument 'scaling' must be a finite number."),
        (lambda: ext.Reference(component(), scaling=INF), "Argument 'scaling' must be a finite number."),
        (lambda: assigned(reference(), "scaling", NAN), "Argument 'scaling' must be a finite number."),
        (lambda: reference().transform(scaling=-INF), "Argument 'scaling' must be a finite number."),
        (lambda: reference().scale(NAN), "Argument 'scaling' must be a finite number."),
    ],
)
def test_non_finite_factors_and_wide_indices_are_refused(make, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        make()


def test_typeface_takes_any_integer_type():
    assert len(ext.text("a", 1, typeface=np.int64(1))) == len(ext.text("a", 1, typeface=1))
    assert ext.text("a", 1, typeface=True) == ext.text("a", 1, typeface=1)
    with pytest.raises(TypeError):
        ext.text("a", 1, typeface=1.0)


# ---- angles and directions ----------------------------------------------------------------------


def finite(name):
    return f"Argument '{name}' must be a finite number."


def terminal():
    return ext.Terminal((1, 0), ext.Rectangle((0, 0), (1, 1)))


def gaussian_port(**change):
    arguments = dict(center=(0, 0, 0), input_vector=(0, 0, 1), waist_radius=5)
    arguments.update(change)
    return ext.GaussianPort(**arguments)


def extrusion_spec(**change):
    return ext.ExtrusionSpec(ext.MaskSpec(), sorvex.Medium(), (0, 1), **change)


def routed(angle):
    """The section names of a Manhattan route through one way point that has the given angle."""
    route = Sections().route((0, 0, 0), (100, 30, 180), waypoints=[(50, 10, angle)])
    return [reference.component.name for reference in route.references]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: ext.Rectangle((0, 0), (1, 1), rotation=NAN), finite("rotation")),
        (lambda: assigned(ext.Rectangle((0, 0), (1, 1)), "rotation", INF), finite("rotation")),
        (lambda: ext.Rectangle((0, 0), (1, 1)).rotate(-INF), finite("rotation")),
        (lambda: ext.Rectangle((0, 0), (1, 1)).transform(rotation=NAN), finite("rotation")),
        (lambda: ext.Rectangle((0, 0), (1, 1)).transform(scaling=INF), finite("scaling")),
        (lambda: ext.Rectangle((0, 0), (1, 1)).scale(NAN), finite("scaling")),
        (lambda: ext.Circle(1, rotation=INF), finite("rotation")),
        (lambda: ext.Circle(1, sector=(0, NAN)), finite("sector")),
        (lambda: ext.Circle(1, sector=(-INF, 90)), finite("sector")),
        (lambda: assigned(ext.Circle(1, rotation=10), "rotation", NAN), finite("rotation")),
        (lambda: assigned(ext.Circle(1, sector=(0, 90)), "sector", (0, INF)), finite("sector")),
        (lambda: ext.Circle(1).rotate(NAN, (1, 1)), finite("rotation")),
        (lambda: ext.Polygon([(0, 0), (1, 0), (1, 1)]).rotate(INF), finite("rotation")),
        (lambda: ext.Polygon([(0, 0), (1, 0), (1, 1)]).transform((1, 1), NAN), finite("rotation")),
        (lambda: ext.Path((0, 0), 1).segment((1, 0)).rotate(NAN), finite("rotation")),
        (lambda: ext.Path((0, 0), 1).segment((1, 0)).transform(rotation=-INF), finite("rotation")),
        (lambda: ext.Path((0, 0), 1).arc(NAN, 90, 5), finite("initial_angle")),
        (lambda: ext.Path((0, 0), 1).arc(0, INF, 5), finite("final_angle")),
        (lambda: ext.Path((0, 0), 1).arc(0, 90, (5, 3), rotation=NAN), finite("rotation")),
        (lambda: ext.Path((0, 0), 1).turn(-INF, 5), finite("angle")),
        (lambda: ext.Path((0, 0), 1).turn(90, 5, euler_fraction=NAN), "'euler_fraction' must be between 0 and 1."),
        (lambda: ext.Path((0, 0), 1).s_bend((10, 5), direction=(NAN, 1)), finite("direction")),
        (lambda: ext.Label("a", rotation=NAN), finite("rotation")),
        (lambda: ext.Label("a", scaling=INF), finite("scaling")),
        (lambda: assigned(ext.Label("a"), "rotation", INF), finite("rotation")),
        (lambda: assigned(ext.Label("a"), "scaling", NAN), finite("scaling")),
        (lambda: ext.Label("a").rotate(NAN), finite("rotation")),
        (lambda: ext.Label("a").transform(rotation=INF), finite("rotation")),
        (lambda: ext.Label("a").scale(-INF), finite("scaling")),
        (lambda: ext.Reference(component(), rotation=NAN), finite("rotation")),
        (lambda: assigned(reference(), "rotation", INF), finite("rotation")),
        (lambda: reference().rotate(NAN), finite("rotation")),
        (lambda: reference().transform(rotation=-INF), finite("rotation")),
        (lambda: terminal().rotate(INF), finite("rotation")),
        (lambda: terminal().transform(rotation=NAN), finite("rotation")),
        (lambda: ext.Port((0, 0), NAN, port_spec()), finite("input_direction")),
        (lambda: assigned(ext.Port((0, 0), 90, port_spec()), "input_direction", INF), finite("input_direction")),
        (lambda: gaussian_port(polarization_angle=NAN), finite("polarization_angle")),
        (lambda: assigned(gaussian_port(polarization_angle=5), "polarization_angle", INF), finite("polarization_angle")),
        (lambda: gaussian_port(input_vector=(0, INF, 1)), finite("input_vector")),
        (lambda: assigned(gaussian_port(), "input_vector", (NAN, 0, 1)), finite("input_vector")),
        (lambda: fiber_port(input_vector=(1, -INF, 0)), finite("input_vector")),
        (lambda: assigned(fiber_port(), "input_vector", (INF, 0, 0)), finite("input_vector")),
        (lambda: extrusion_spec(sidewall_angle=NAN), finite("sidewall_angle")),
        (lambda: assigned(extrusion_spec(sidewall_angle=5), "sidewall_angle", INF), finite("sidewall_angle")),
        (lambda: ext.basic_technology(sidewall_angle=INF), finite("sidewall_angle")),
        (lambda: ext.focused_grating(1.55, 0.6, 1.45, 10, 5, angle=INF), finite("angle")),
        (lambda: ext.apodized_focused_grating([0.3], [0.3], 2.5, 1.45, 10, angle=NAN), finite("angle")),
        (lambda: component().detect_ports(minimal_turn_angle=NAN), finite("minimal_turn_angle")),
        (lambda: component().detect_ports(bounds=((0, 0), (NAN, 1))), finite("bounds")),
        (lambda: component().detect_ports(bounds=((-1e300, 0), (1, 1))), "Argument 'bounds' is too large."),
        (lambda: component().detect_ports(boundary_margin=INF), finite("boundary_margin")),
        (lambda: component().detect_ports(on_boundary="x", boundary_margin=-1e15), "'boundary_margin' is too large."),
        (lambda: routed(NAN), finite("waypoints")),
        (lambda: routed(INF), finite("waypoints")),
    ],
)
def test_non_finite_angles_and_directions_are_refused_where_they_enter(make, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        make()


def reduced(angle):
    """The angle in (-180, 180] that turns as the given one, whose sine and cosine reduce it."""
    turn = angle * (math.pi / 180)
    return math.degrees(math.atan2(math.sin(turn), math.cos(turn)))


def with_attribute(target, name, value):
    setattr(target, name, value)
    return target


def placed():
    reference = ext.Reference(component(), origin=(3, 1))
    reference.component.add((1, 0), ext.Rectangle((0, 0), (2, 1)))
    return reference


@pytest.mark.parametrize("angle", [1e300, -7e200, 123456789.125])
@pytest.mark.parametrize(
    "turned",
    [
        lambda a: ext.Rectangle((0, 0), (2, 1), rotation=a).bounds(),
        lambda a: with_attribute(ext.Circle((2, 1)), "rotation", a).bounds(),
        lambda a: with_attribute(ext.Rectangle((0, 0), (2, 1)), "rotation", a).bounds(),
        lambda a: ext.Circle((2, 1), rotation=a).bounds(),
        lambda a: ext.Polygon([(0, 0), (1, 0), (1, 1)]).rotate(a, (1, 2)).bounds(),
        lambda a: ext.Path((0, 0), 1).segment((3, 0)).transform((1, 1), a).bounds(),
        lambda a: ext.Label("a", origin=(3, 0)).rotate(a).origin,
        lambda a: terminal().rotate(a).bounds(),
        lambda a: ext.Reference(placed().component, rotation=a).bounds(),
        lambda a: placed().rotate(a, (1, 1)).bounds(),
        lambda a: placed().transform(rotation=a).bounds(),
    ],
)
def test_huge_finite_angles_turn_as_their_reduced_angle(turned, angle):
    np.testing.assert_allclose(
        np.array(turned(angle), dtype=float), np.array(turned(reduced(angle)), dtype=float), atol=2e-5
    )


def test_huge_finite_angles_are_kept_as_given():
    assert ext.Label("a", rotation=1e300, scaling=-1e300).rotation == 1e300
    assert ext.Port((0, 0), 1e300, port_spec()).input_direction == 1e300
    assert gaussian_port(polarization_angle=-1e300).polarization_angle == -1e300
    assert extrusion_spec(sidewall_angle=1e300).sidewall_angle == 1e300
    assert ext.Circle(1, sector=(0, 1e300)).sector.tolist() == [0, 360]
    assert len(ext.focused_grating(1.55, 0.6, 1.45, 10, 5, angle=1e300)) > 0
    assert len(component().detect_ports(bounds=((-NEAR, -NEAR), (NEAR, NEAR)), minimal_turn_angle=1e300)) == 0
    assert len(component().detect_ports(on_boundary="xy", boundary_margin=NEAR)) == 0
    # Any negative way point angle lets the router choose the direction.
    assert routed(-INF) == routed(-1)


def test_port_directions_with_huge_components_keep_their_direction():
    np.testing.assert_allclose(gaussian_port(input_vector=(0, 1e300, 1)).input_vector, (0, 1, 0), atol=1e-15)
    port = fiber_port(input_vector=(-1e308, 1e308, 0))
    np.testing.assert_allclose(port.input_vector, (-(0.5**0.5), 0.5**0.5, 0), rtol=1e-15)
    port.input_vector = (0, 0, -1e300)
    np.testing.assert_array_equal(port.input_vector, (0, 0, -1))
