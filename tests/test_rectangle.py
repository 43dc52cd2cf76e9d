import numpy as np
import pytest
from numpy.testing import assert_allclose

from tessarindle import extension as ext


def signed_area(ring):
    ring = np.asarray(ring)
    x, y = ring[:, 0], ring[:, 1]
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def assert_box(shape, lower, upper):
    lo, hi = shape.bounds()
    assert_allclose(lo, lower, atol=1e-12)
    assert_allclose(hi, upper, atol=1e-12)


# ---- construction ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, center, size",
    [
        ({"corner1": (0, 0), "corner2": (2, 1)}, (1, 0.5), (2, 1)),
        ({"corner1": (2, 1), "corner2": (0, 0)}, (1, 0.5), (2, 1)),
        ({"center": (1, 0.5), "size": (2, 1)}, (1, 0.5), (2, 1)),
        ({"size": (-2, 1)}, (0, 0), (2, 1)),
        ({"corner1": (1, 1), "size": (2, 3)}, (2, 2.5), (2, 3)),
        ({"corner2": (1, 1), "size": (2, 3)}, (0, -0.5), (2, 3)),
        ({"corner1": (1, 1), "corner2": (5, 5), "size": (2, 2)}, (2, 2), (2, 2)),  # size wins over corner2
        ({"corner1": (1, 1)}, (0, 0), (2, 2)),  # reflected through the default center
        ({"corner2": (3, 4), "center": (1, 1)}, (1, 1), (4, 6)),
        ({"corner1": (0, 0), "corner2": (2, 2), "center": (9, 9)}, (1, 1), (2, 2)),  # center ignored
        ({"corner1": 1 + 2j, "corner2": np.array([3.0, 4.0])}, (2, 3), (2, 2)),
    ],
)
def test_construction_forms(kwargs, center, size):
    r = ext.Rectangle(**kwargs)
    assert_allclose(r.center, center, atol=1e-12)
    assert_allclose(r.size, size, atol=1e-12)
    assert r.rotation == 0.0


def test_corner_form_equals_center_form_and_reprs():
    r = ext.Rectangle((0, 0), (2, 1))
    assert repr(r) == "Rectangle(center=(1, 0.5), size=(2, 1), rotation=0)"
    assert str(r) == "Rectangle at (1, 0.5)"
    assert r == ext.Rectangle(center=(1, 0.5), size=(2, 1))
    assert repr(ext.Rectangle(size=(1, 1), rotation=30)) == "Rectangle(center=(0, 0), size=(1, 1), rotation=30)"


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, ValueError, "Not enough arguments for 'Rectangle': please provide at least one corner or 'size'."),
        ((), {"center": (1, 1)}, ValueError,
         "Not enough arguments for 'Rectangle': please provide at least one corner or 'size'."),
        ((None, None), {"size": None}, ValueError,
         "Not enough arguments for 'Rectangle': please provide at least one corner or 'size'."),
        (((0, 0, 0), (1, 1)), {}, TypeError, "'corner1' must be a sequence of 2 numbers."),
        (((0, 0), "ab"), {}, RuntimeError, "Error parsing item 'corner2[0]'."),
        (((0, 0),), {"size": 5}, TypeError, "'size' must be a sequence of 2 numbers."),
    ],
)
def test_construction_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        ext.Rectangle(*args, **kwargs)
    assert str(info.value) == message


def test_rotation_must_be_a_number():
    with pytest.raises(TypeError):
        ext.Rectangle((0, 0), (1, 1), rotation="a")


# ---- attributes ------------------------------------------------------------------------------


def test_attribute_setters():
    r = ext.Rectangle((0, 0), (2, 1))
    r.center = (3, 4)
    r.size = (-3, -4)
    r.rotation = 15
    assert_allclose(r.center, (3, 4), atol=1e-12)
    assert_allclose(r.size, (3, 4), atol=1e-12)
    assert r.rotation == 15.0
    r.x_mid = -1
    r.y_mid = 2.5
    assert (r.x_mid, r.y_mid) == (-1.0, 2.5)
    assert_allclose(r.center, (-1, 2.5), atol=1e-12)


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("center", None, TypeError, "'center' cannot be 'None'."),
        ("center", (1, "x"), RuntimeError, "Error parsing item 'center[1]'."),
        ("size", [1, 2, 3], TypeError, "'size' must be a sequence of 2 numbers."),
        ("rotation", "10", TypeError, "'rotation' must be a number."),
        ("x_mid", None, TypeError, "'x_mid' must be a number."),
        ("y_max", "1", TypeError, "'y_max' must be a number."),
    ],
)
def test_attribute_errors_leave_the_rectangle_unchanged(attribute, value, error, message):
    r = ext.Rectangle((0, 0), (2, 1), rotation=10)
    with pytest.raises(error) as info:
        setattr(r, attribute, value)
    assert str(info.value) == message
    assert r == ext.Rectangle((0, 0), (2, 1), rotation=10)


def test_bounding_box_attributes():
    r = ext.Rectangle((0, 0), (2, 1))
    assert (r.x_min, r.y_min, r.x_max, r.y_max) == (0.0, 0.0, 2.0, 1.0)
    r.x_min = 1
    assert_box(r, (1, 0), (3, 1))
    r.y_max = 0
    assert_box(r, (1, -1), (3, 0))


def test_mid_of_rotated_rectangle_is_its_center():
    # The polygon's corners snap to the grid, so the middle of its box is elsewhere.
    r = ext.Rectangle(center=(1.0004, 2), size=(1, 1), rotation=45)
    assert r.x_mid == 1.0004
    assert r.to_polygon().x_mid == 1.0005


# ---- measures --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, area, perimeter",
    [
        ({"corner1": (0, 0), "corner2": (2, 1)}, 2.0, 6.0),
        ({"center": (5, 5), "size": (3, 0.5), "rotation": 33}, 1.5, 7.0),
        ({"size": (0, 4)}, 0.0, 8.0),
    ],
)
def test_area_and_perimeter(kwargs, area, perimeter):
    r = ext.Rectangle(**kwargs)
    assert r.area() == area
    assert r.perimeter() == perimeter


@pytest.mark.parametrize(
    "rotation, lower, upper",
    [
        (0, (-1, -0.5), (1, 0.5)),
        (90, (-0.5, -1), (0.5, 1)),
        (180, (-1, -0.5), (1, 0.5)),
        (-90, (-0.5, -1), (0.5, 1)),
        (450, (-0.5, -1), (0.5, 1)),
    ],
)
def test_bounds_of_right_angle_rotations(rotation, lower, upper):
    r = ext.Rectangle(center=(0, 0), size=(2, 1), rotation=rotation)
    assert_box(r, lower, upper)


def test_bounds_with_odd_size_put_the_extra_unit_below():
    r = ext.Rectangle(center=(0, 0), size=(3e-5, 2e-5))
    assert_box(r, (-2e-5, -1e-5), (1e-5, 1e-5))


def test_bounds_of_rotated_rectangle_come_from_its_polygon():
    # Corners at +-sqrt(2) um, snapped to the 0.001 um grid.
    r = ext.Rectangle(center=(0, 0), size=(2, 2), rotation=45)
    assert_box(r, (-1.414, -1.414), (1.414, 1.414))


@pytest.mark.parametrize("rotation", [0, 90, 180, 270, 45, 30, -120])
def test_to_polygon_is_counter_clockwise_and_on_the_grid(rotation):
    r = ext.Rectangle(center=(0.1234, -0.5), size=(2, 1), rotation=rotation)
    p = r.to_polygon()
    assert isinstance(p, ext.Polygon)
    assert len(p.vertices) == 4
    assert signed_area(p.vertices) > 0
    assert_allclose(p.vertices * 1000, np.round(p.vertices * 1000), atol=1e-9)
    assert p.area() == pytest.approx(2.0, abs=4e-3)


def test_to_polygon_of_right_angle_rectangle_is_exact():
    p = ext.Rectangle(center=(0, 0), size=(2, 1), rotation=90).to_polygon()
    assert sorted(map(tuple, p.vertices.tolist())) == [(-0.5, -1.0), (-0.5, 1.0), (0.5, -1.0), (0.5, 1.0)]
    assert p.area() == 2.0


def test_to_polygon_carries_a_copy_of_the_properties():
    r = ext.Rectangle((0, 0), (1, 1))
    r.properties.kind = "pad"
    p = r.to_polygon()
    assert p.properties.kind == b"pad"
    p.properties.kind = "other"
    assert r.properties.kind == b"pad"


# ---- transforms and equality -----------------------------------------------------------------


def test_transform_without_arguments_changes_nothing():
    r = ext.Rectangle((0, 0), (2, 1), rotation=10)
    assert r.transform() is r
    assert repr(r) == "Rectangle(center=(1, 0.5), size=(2, 1), rotation=10)"


@pytest.mark.parametrize(
    "call, center, size, rotation",
    [
        (lambda r: r.rotate(90, (1, 0)), (1, -1), (2, 1), 100),
        (lambda r: r.rotate(90), (0, 0), (2, 1), 100),
        (lambda r: r.translate((1, -1)), (1, -1), (2, 1), 10),
        (lambda r: r.scale(2, (1, 0)), (-1, 0), (4, 2), 10),
        (lambda r: r.transform(x_reflection=True), (0, 0), (2, 1), -10),
        (lambda r: r.transform((1, 1), 20, 3, True), (1, 1), (6, 3), 10),
        (lambda r: r.mirror((0, 1)), (0, 0), (2, 1), 170),
        (lambda r: r.mirror(), (0, 0), (2, 1), -10),
    ],
)
def test_transforms(call, center, size, rotation):
    r = ext.Rectangle(center=(0, 0), size=(2, 1), rotation=10)
    assert call(r) is r
    assert_allclose(r.center, center, atol=1e-12)
    assert_allclose(r.size, size, atol=1e-12)
    assert r.rotation == pytest.approx(rotation, abs=1e-12)


@pytest.mark.parametrize("kwargs", [{"scaling": -1.0}, {"scaling": -2.0, "x_reflection": True}, {"x_reflection": True}])
def test_transform_matches_the_transform_of_its_polygon(kwargs):
    r = ext.Rectangle(center=(1, 0.5), size=(2, 1), rotation=30)
    p = r.to_polygon()
    r.transform(**kwargs)
    p.transform(**kwargs)
    # Same corners up to the grid rounding of the two roads.
    corners = sorted(map(tuple, r.to_polygon().vertices.tolist()))
    assert_allclose(corners, sorted(map(tuple, p.vertices.tolist())), atol=1.5e-3)
    assert r.to_polygon().area() == pytest.approx(p.area(), abs=4e-3)


@pytest.mark.parametrize(
    "a, b, equal",
    [
        (10, 190, True),
        (10, 10 + 360, True),
        (0, 180, True),
        (10, 100, False),
        (0, 90, False),
        (0, 1e-10, False),
    ],
)
def test_equality_compares_rotation_modulo_180(a, b, equal):
    ra = ext.Rectangle(center=(0, 0), size=(2, 1), rotation=a)
    rb = ext.Rectangle(center=(0, 0), size=(2, 1), rotation=b)
    assert (ra == rb) is equal
    assert (ra != rb) is not equal


def test_equality_with_other_types_falls_back_to_identity():
    r = ext.Rectangle((0, 0), (1, 1))
    assert (r == r.to_polygon()) is False
    assert (r != "rectangle") is True
    with pytest.raises(TypeError):
        r < r


def test_add_gds_property():
    r = ext.Rectangle((0, 0), (1, 1))
    assert r.add_gds_property(1, "a") is None
    with pytest.raises(TypeError):
        r.add_gds_property("x", "a")


# ---- SVG -------------------------------------------------------------------------------------


def test_svg_of_unrotated_rectangle():
    svg = ext.Rectangle(center=(0, 0), size=(2, 1))._repr_svg_()
    assert 'viewBox="-1.100000 -0.600000 2.200000 1.200000"' in svg
    assert 'height="10.000000rem"' in svg
    assert "stroke-width:0.012000;" in svg
    assert '<rect class="" x="-1.000000" y="-0.500000" width="2.000000" height="1.000000" />' in svg
    assert "rotate(" not in svg


def test_svg_of_rotated_rectangle():
    svg = ext.Rectangle(center=(0, 0), size=(2, 1), rotation=45)._repr_svg_()
    assert 'transform="translate(0.000000 0.000000) rotate(45.000000) translate(-0.000000 -0.000000)"' in svg
