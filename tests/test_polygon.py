import numpy as np
import pytest
from numpy.testing import assert_allclose

from tessarindle import extension as ext

INVALID_CREATED = (
    "Created polygon is invalid. Make sure the exterior boundary and holes are non-degenerate and that all "
    "holes are inside the exterior boundary."
)
INVALID_SET = (
    "Polygon is invalid. Make sure the exterior boundary and holes are non-degenerate and that all holes are "
    "inside the exterior boundary."
)

SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1)]
BIG_SQUARE = [(0, 0), (4, 0), (4, 4), (0, 4)]
INNER_HOLE = [(1, 1), (2, 1), (2, 2), (1, 2)]


def signed_area(ring):
    ring = np.asarray(ring)
    x, y = ring[:, 0], ring[:, 1]
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def same_ring(a, b):
    """Equal rings (within 1e-12) up to the starting point; direction matters."""
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    if a.shape != b.shape:
        return False
    return any(np.allclose(np.roll(a, -i, axis=0), b, rtol=0, atol=1e-12) for i in range(len(a)))


# ---- construction and validation ------------------------------------------------------------


def test_counter_clockwise_ring_kept_as_given():
    p = ext.Polygon(SQUARE)
    assert p.vertices.shape == (4, 2)
    assert_allclose(p.vertices, SQUARE, atol=1e-12)
    assert p.holes == ()


def test_clockwise_exterior_is_reversed():
    p = ext.Polygon([(0, 0), (0, 1), (1, 1), (1, 0)])
    assert signed_area(p.vertices) > 0
    assert same_ring(p.vertices, [(1, 0), (1, 1), (0, 1), (0, 0)])
    assert p.area() == 1.0


@pytest.mark.parametrize(
    "vertices, expected",
    [
        # grid 0.001 um: halves go up, also for negative values
        ([(0.0005, -0.0005), (1, 0), (1, 1)], [(0.001, 0.0), (1, 0), (1, 1)]),
        ([(0.00049, -0.00051), (1, 0), (1, 1)], [(0.0, -0.001), (1, 0), (1, 1)]),
        ([(-0.0015, 0.0025), (1, 0), (1, 1)], [(-0.001, 0.003), (1, 0), (1, 1)]),
        # repeated points and a closing copy of the first point are removed
        ([(0, 0), (0, 0), (1, 0), (1, 0), (1, 1), (0, 0)], [(0, 0), (1, 0), (1, 1)]),
        # points that snap together are merged
        ([(0, 0), (0.0001, 0.0001), (1, 0), (1, 1)], [(0, 0), (1, 0), (1, 1)]),
    ],
)
def test_points_snap_to_grid(vertices, expected):
    p = ext.Polygon(vertices)
    assert_allclose(p.vertices, expected, atol=1e-12)


def test_snapping_follows_configured_grid():
    ext.config.grid = 0.5
    p = ext.Polygon([(0.25, 0.2), (1.1, 0), (1, 1.3)])
    assert_allclose(p.vertices, [(0.5, 0), (1, 0), (1, 1.5)], atol=1e-12)


@pytest.mark.parametrize(
    "vertices",
    [
        [(0, 0), (1, 1), (2, 2)],  # collinear
        [(0, 0), (1, 0)],  # two points
        [(0, 0), (0, 0), (0, 0)],  # one distinct point
        [],
        [(0, 0), (0.0001, 0), (0, 0.0001)],  # collapses on the grid
    ],
)
def test_degenerate_polygon_is_refused(vertices):
    with pytest.raises(RuntimeError) as info:
        ext.Polygon(vertices)
    assert str(info.value) == INVALID_CREATED


@pytest.mark.parametrize(
    "holes",
    [
        [[(1, -1), (2, -1), (2, 5), (1, 5)]],  # cuts the polygon in two
        [[(-1, -1), (5, -1), (5, 5), (-1, 5)]],  # covers the exterior
        [[(1, 1), (2, 2), (3, 3)]],  # degenerate hole
    ],
)
def test_invalid_holes_are_refused(holes):
    with pytest.raises(RuntimeError) as info:
        ext.Polygon(BIG_SQUARE, holes)
    assert str(info.value) == INVALID_CREATED


def test_hole_entirely_outside_disappears():
    p = ext.Polygon(SQUARE, [[(5, 5), (6, 5), (6, 6)]])
    assert p.holes == ()
    assert p.area() == 1.0


def test_hole_inside_is_kept_clockwise():
    p = ext.Polygon(BIG_SQUARE, [INNER_HOLE])
    assert len(p.holes) == 1
    assert signed_area(p.vertices) > 0
    assert signed_area(p.holes[0]) < 0
    assert p.area() == 15.0


@pytest.mark.parametrize(
    "holes, area, hole_count",
    [
        # overlapping holes merge into one
        ([[(1, 1), (2, 1), (2, 2), (1, 2)], [(1.5, 1.5), (2.5, 1.5), (2.5, 2.5), (1.5, 2.5)]], 16 - 1.75, 1),
        # a hole crossing the boundary notches the exterior
        ([[(3, 1), (5, 1), (5, 2), (3, 2)]], 15.0, 0),
        # two separate holes
        ([[(0.5, 0.5), (1, 0.5), (1, 1)], [(2, 2), (3, 2), (3, 3), (2, 3)]], 16 - 0.125 - 1, 2),
    ],
)
def test_holes_are_resolved_against_the_exterior(holes, area, hole_count):
    p = ext.Polygon(BIG_SQUARE, holes)
    assert p.area() == pytest.approx(area, abs=1e-12)
    assert len(p.holes) == hole_count


@pytest.mark.parametrize(
    "attribute, value",
    [
        ("vertices", [(0, 0), (1, 1), (2, 2)]),
        ("holes", [[(1, -1), (2, -1), (2, 5), (1, 5)]]),
        ("holes", [[(-1, -1), (5, -1), (5, 5), (-1, 5)]]),
    ],
)
def test_failed_setter_leaves_the_object_as_it_was(attribute, value):
    p = ext.Polygon(BIG_SQUARE, [INNER_HOLE])
    vertices, holes = p.vertices.copy(), [h.copy() for h in p.holes]
    with pytest.raises(RuntimeError) as info:
        setattr(p, attribute, value)
    assert str(info.value) == INVALID_SET
    assert_allclose(p.vertices, vertices, atol=1e-12)
    assert len(p.holes) == 1
    assert_allclose(p.holes[0], holes[0], atol=1e-12)
    assert p.area() == 15.0


def test_setters_replace_rings_and_validate():
    p = ext.Polygon(BIG_SQUARE)
    p.holes = [INNER_HOLE]
    assert p.area() == 15.0
    p.vertices = [(0, 0), (0, 8), (8, 8), (8, 0)]  # clockwise, kept hole
    assert signed_area(p.vertices) > 0
    assert p.area() == 63.0
    p.holes = None
    assert p.holes == ()
    assert p.area() == 64.0


def test_setter_changes_are_seen_through_every_holder():
    p = ext.Polygon(SQUARE)
    same = p.copy()
    alias = p
    alias.vertices = BIG_SQUARE
    assert p.area() == 16.0
    assert same.area() == 1.0


@pytest.mark.parametrize(
    "vertices, holes, error, message",
    [
        (None, None, TypeError, "'vertices' cannot be 'None'."),
        (5, None, TypeError, "'vertices' must be a sequence."),
        ([(0, 0), (1, 0), "ab"], None, RuntimeError, "Error parsing item 'vertices[2]'."),
        (SQUARE, 3, TypeError, "'holes' must be a sequence type object."),
        (SQUARE, [5], RuntimeError, "Error parsing item 'holes[0]'."),
        (SQUARE, [INNER_HOLE, [(0, 0), (1, 2, 3)]], RuntimeError, "Error parsing item 'holes[1]'."),
    ],
)
def test_argument_errors(vertices, holes, error, message):
    with pytest.raises(error) as info:
        ext.Polygon(vertices, holes)
    assert str(info.value) == message


def test_vertices_none_is_refused_by_setter():
    p = ext.Polygon(SQUARE)
    with pytest.raises(TypeError, match=r"^'vertices' cannot be 'None'\.$"):
        p.vertices = None
    assert p.area() == 1.0


def test_complex_points_and_arrays_are_accepted():
    p = ext.Polygon(np.array(SQUARE, dtype=float), holes=[[0.25 + 0.25j, 0.75 + 0.25j, 0.75 + 0.75j]])
    assert p.area() == pytest.approx(1 - 0.125, abs=1e-12)


# ---- measures -------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "vertices, holes, area, perimeter",
    [
        (SQUARE, None, 1.0, 4.0),
        (BIG_SQUARE, [INNER_HOLE], 15.0, 20.0),
        ([(0, 0), (3, 0), (0, 4)], None, 6.0, 12.0),
        # areas in square database units are exact integers, halves truncated
        ([(0, 0), (0.003, 0), (0, 0.001)], None, 1.5e-6, None),
    ],
)
def test_area_and_perimeter(vertices, holes, area, perimeter):
    p = ext.Polygon(vertices, holes)
    assert p.area() == area
    if perimeter is not None:
        assert p.perimeter() == perimeter


def test_area_is_exact_for_large_coordinates():
    # 2e6 um sides: the cross products exceed 64 bits in database units.
    side = 2_000_000.0
    p = ext.Polygon([(0, 0), (side, 0), (side, side), (0, side)])
    assert p.area() == side * side
    hole = ext.Polygon([(0, 0), (side, 0), (side, side), (0, side)], [[(1, 1), (2, 1), (2, 2), (1, 2)]])
    # (2e11 ** 2 - 1e10) / 1e10 exactly
    assert hole.area() == (200_000_000_000**2 - 100_000**2) / 1e10


def test_bounds_use_the_exterior():
    p = ext.Polygon([(-1, -2), (3, -2), (3, 5), (-1, 5)], [[(0, 0), (1, 0), (1, 1)]])
    lower, upper = p.bounds()
    assert_allclose(lower, (-1, -2), atol=1e-12)
    assert_allclose(upper, (3, 5), atol=1e-12)
    assert (p.x_min, p.y_min, p.x_max, p.y_max) == (-1.0, -2.0, 3.0, 5.0)
    assert (p.x_mid, p.y_mid) == (1.0, 1.5)


@pytest.mark.parametrize(
    "attribute, value, expected_bounds",
    [
        ("x_min", 2, ((2, 0), (3, 1))),
        ("y_min", -1, ((0, -1), (1, 0))),
        ("x_max", 0, ((-1, 0), (0, 1))),
        ("y_max", 5.0, ((0, 4), (1, 5))),
        ("x_mid", 10, ((9.5, 0), (10.5, 1))),
        ("y_mid", -0.5, ((0, -1), (1, 0))),
        ("x_min", 0, ((0, 0), (1, 1))),  # current value: nothing moves
    ],
)
def test_bounding_box_setters_move_the_polygon(attribute, value, expected_bounds):
    p = ext.Polygon(SQUARE)
    setattr(p, attribute, value)
    assert_allclose(np.array(p.bounds()), expected_bounds, atol=1e-12)
    assert p.area() == 1.0


@pytest.mark.parametrize("attribute", ["x_min", "y_min", "x_max", "y_max", "x_mid", "y_mid"])
def test_bounding_box_setters_need_numbers(attribute):
    p = ext.Polygon(SQUARE)
    with pytest.raises(TypeError) as info:
        setattr(p, attribute, "2")
    assert str(info.value) == f"'{attribute}' must be a number."
    assert_allclose(p.vertices, SQUARE, atol=1e-12)


# ---- transforms -----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, expected, area",
    [
        (lambda p: p.translate((1, 2)), [(1, 2), (2, 2), (2, 3), (1, 3)], 1.0),
        (lambda p: p.translate(1 + 2j), [(1, 2), (2, 2), (2, 3), (1, 3)], 1.0),
        (lambda p: p.rotate(90), [(0, 0), (0, 1), (-1, 1), (-1, 0)], 1.0),
        (lambda p: p.rotate(90, (1, 0)), [(1, -1), (1, 0), (0, 0), (0, -1)], 1.0),
        (lambda p: p.scale(2, (1, 1)), [(-1, -1), (1, -1), (1, 1), (-1, 1)], 4.0),
        (lambda p: p.transform((1, 0), 180, 2), [(1, 0), (-1, 0), (-1, -2), (1, -2)], 4.0),
        (lambda p: p.transform(), SQUARE, 1.0),
        (lambda p: p.mirror((0, 5)), [(0, 1), (-1, 1), (-1, 0), (0, 0)], 1.0),
        (lambda p: p.mirror(), [(0, -1), (1, -1), (1, 0), (0, 0)], 1.0),
        (lambda p: p.mirror((0, 0), (0, 0)), SQUARE, 1.0),
        (lambda p: p.mirror((2, 2), (0, 0)), [(1, 1), (0, 1), (0, 0), (1, 0)], 1.0),
    ],
)
def test_transforms(call, expected, area):
    p = ext.Polygon(SQUARE)
    assert call(p) is p
    assert same_ring(p.vertices, expected)
    assert p.area() == area


@pytest.mark.parametrize(
    "kwargs, area",
    [
        ({"x_reflection": True}, 0.5),
        ({"scaling": -1.0}, 0.5),
        ({"scaling": -1.0, "x_reflection": True}, 0.5),
        ({"scaling": 2.0, "x_reflection": True}, 2.0),
    ],
)
def test_reflections_and_negative_magnification_keep_positive_area(kwargs, area):
    p = ext.Polygon([(0, 0), (1, 0), (0, 1)])
    p.transform(**kwargs)
    assert p.area() == area
    assert signed_area(p.vertices) > 0


def test_rotation_by_right_angles_is_exact():
    p = ext.Polygon([(0.001, 0.002), (1.234, 0.002), (1.234, 5.678)])
    original = p.vertices.copy()
    for _ in range(4):
        p.rotate(90)
    assert_allclose(p.vertices, original, atol=1e-12)


def test_mirror_twice_restores():
    p = ext.Polygon([(0.5, 0.25), (2, 0.25), (1, 3)])
    original = p.copy()
    p.mirror((0, 5)).mirror((0, 5))
    assert p == original


def test_mirror_argument_errors():
    p = ext.Polygon(SQUARE)
    with pytest.raises(TypeError, match=r"^'axis_endpoint' cannot be 'None'\.$"):
        p.mirror(None)
    with pytest.raises(TypeError, match=r"^'axis_origin' cannot be 'None'\.$"):
        p.mirror((1, 1), None)
    with pytest.raises(TypeError, match=r"^'translation' cannot be 'None'\.$"):
        p.translate(None)
    assert_allclose(p.vertices, SQUARE, atol=1e-12)


def test_mirror_with_only_an_origin_uses_the_internal_unit_endpoint():
    # The axis runs from (0, 5) um towards the point (1e-5, 0) um: almost vertical.
    p = ext.Polygon(SQUARE)
    p.mirror(axis_origin=(0, 5))
    assert p.x_max == pytest.approx(0.0, abs=1e-4)
    assert p.x_min == pytest.approx(-1.0, abs=2e-4)


# ---- copies, equality and text forms -------------------------------------------------------


def test_equality_depends_on_starting_point_and_holes():
    a = ext.Polygon(SQUARE)
    assert a == ext.Polygon(SQUARE)
    assert a != ext.Polygon(SQUARE[1:] + SQUARE[:1])
    assert a != ext.Polygon([(0, 0), (2, 0), (2, 2), (0, 2)])
    assert (a == ext.Rectangle((0, 0), (1, 1))) is False
    with pytest.raises(TypeError):
        a < a


def test_repr_and_str():
    p = ext.Polygon(SQUARE)
    assert repr(p) == "Polygon(vertices=[(0, 0), (1, 0), (1, 1), (0, 1)], holes=[])"
    assert str(p) == "Polygon with 4 vertices and 0 holes"
    q = ext.Polygon([(0, 0), (0.5, 0), (0.5, 1e-3)])
    assert repr(q) == "Polygon(vertices=[(0, 0), (0.5, 0), (0.5, 0.001)], holes=[])"
    h = ext.Polygon(BIG_SQUARE, [INNER_HOLE])
    assert str(h) == "Polygon with 4 vertices and 1 holes"
    assert repr(h).count("[(") == 2


def test_svg_path_data():
    svg = ext.Polygon(SQUARE)._repr_svg_()
    assert svg.startswith('<?xml version="1.0" encoding="UTF-8"?><svg ')
    assert '<g transform="scale(1 -1)"><path class="" d="M 0.000000,0.000000 1.000000,0.000000 1.000000,1.000000 0.000000,1.000000 z" /></g></svg>' in svg
    assert 'viewBox="-0.050000 -1.050000 1.100000 1.100000"' in svg

    holed = ext.Polygon(BIG_SQUARE, [INNER_HOLE])._repr_svg_()
    data = holed.split('<g transform="scale(1 -1)"><path class="" d="')[1].split('"')[0]
    rings = data.split(" M ")
    assert len(rings) == 2 and data.startswith("M ") and all(r.endswith(" z") for r in rings)
    points = [tuple(map(float, p.split(","))) for p in rings[1][:-2].split(" ")]
    assert same_ring(points, np.array(ext.Polygon(BIG_SQUARE, [INNER_HOLE]).holes[0]))


# ---- remove_collinear and fillet -----------------------------------------------------------


@pytest.mark.parametrize(
    "vertices, expected",
    [
        ([(0, 0), (5, 0), (10, 0), (10, 10), (0, 10)], [(0, 0), (10, 0), (10, 10), (0, 10)]),
        ([(0, 0), (10, 0), (10, 10)], [(0, 0), (10, 0), (10, 10)]),
        ([(0, 0), (10, 0), (10, 5), (10, 10), (0, 10), (0, 5)], [(0, 0), (10, 0), (10, 10), (0, 10)]),
        ([(5, 0), (10, 0), (10, 10), (0, 10), (0, 0)], [(10, 0), (10, 10), (0, 10), (0, 0)]),
    ],
)
def test_remove_collinear(vertices, expected):
    p = ext.Polygon(vertices)
    assert p.remove_collinear() is p
    assert same_ring(p.vertices, expected)


def test_remove_collinear_in_holes():
    p = ext.Polygon(BIG_SQUARE, [[(1, 1), (1.5, 1), (2, 1), (2, 2), (1, 2)]])
    assert len(p.holes[0]) == 5
    p.remove_collinear()
    assert len(p.holes[0]) == 4
    assert p.area() == 15.0


def fillet_square(radius, side=10.0):
    p = ext.Polygon([(0, 0), (side, 0), (side, side), (0, side)])
    return p, p.fillet(radius)


def test_fillet_rounds_every_corner():
    p, result = fillet_square(1)
    assert result is p
    pts = p.vertices
    assert len(pts) > 4
    # every corner arc lies on a circle of radius 1 around the inset corner
    centers = [(1, 1), (9, 1), (9, 9), (1, 9)]
    for x, y in pts:
        distances = [np.hypot(x - cx, y - cy) for cx, cy in centers]
        on_edge = min(x, y, 10 - x, 10 - y) < 1e-9
        assert on_edge or min(abs(d - 1) for d in distances) < 2e-3
    # the arcs end on the edges 1 um from the corner
    for point in [(1, 0), (0, 1), (9, 0), (10, 1)]:
        assert np.min(np.hypot(*(pts - point).T)) < 1e-9
    expected = 100 - 4 * (1 - np.pi / 4)
    assert p.area() == pytest.approx(expected, rel=1e-3)
    assert p.area() < expected  # chords cut inside the arcs


def test_fillet_radius_is_limited_by_half_the_edges():
    p, _ = fillet_square(8)
    # radius 5: the whole square becomes (nearly) a circle of radius 5
    assert np.max(np.abs(np.hypot(*(p.vertices - 5).T) - 5)) < 2e-3
    assert p.area() == pytest.approx(25 * np.pi, rel=2e-3)


@pytest.mark.parametrize("radius", [0, -1])
def test_fillet_without_positive_radius_changes_nothing(radius):
    p, _ = fillet_square(radius)
    assert_allclose(p.vertices, [(0, 0), (10, 0), (10, 10), (0, 10)], atol=1e-12)


def test_fillet_keeps_corners_of_edges_shorter_than_twice_the_tolerance():
    p = ext.Polygon([(0, 0), (10, 0), (10, 0.008), (0, 0.008)])  # 0.008 < 2 * 0.005
    p.fillet(1)
    assert_allclose(p.vertices, [(0, 0), (10, 0), (10, 0.008), (0, 0.008)], atol=1e-12)


def test_fillet_of_holes():
    p = ext.Polygon(BIG_SQUARE, [INNER_HOLE])
    p.fillet(0.25)
    assert len(p.holes) == 1 and len(p.holes[0]) > 4
    assert p.area() == pytest.approx(16 - 4 * (1 - np.pi / 4) * 0.0625 - (1 - 4 * (1 - np.pi / 4) * 0.0625), rel=1e-3)


def test_fillet_that_invalidates_holes_warns_and_keeps_the_polygon():
    # A thin slot across the corner: once the corner is rounded the slot cuts a sliver off.
    p = ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], [[(0.05, 2.0), (2.0, 0.05), (2.1, 0.15), (0.15, 2.1)]])
    before = (p.vertices.copy(), p.holes[0].copy())
    with pytest.warns(RuntimeWarning, match=r"^Fillet radius invalidated polygon holes; polygon unchanged\.$"):
        p.fillet(3)
    assert_allclose(p.vertices, before[0], atol=1e-12)
    assert_allclose(p.holes[0], before[1], atol=1e-12)


def test_fillet_argument_errors():
    p = ext.Polygon(SQUARE)
    with pytest.raises(TypeError):
        p.fillet("1")
    with pytest.raises(TypeError):
        p.fillet()
    assert p.fillet(radius=0.1) is p


def test_area_of_polygons_spanning_the_coordinate_range():
    # Differences of far-apart vertices leave the 64-bit range; the area stays exact while it fits.
    half = 4e13
    square = ext.Polygon([(-half, -half), (half, -half), (half, half), (-half, half)])
    assert square.area() == (2 * half) ** 2
    huge = ext.Polygon([(-9e13, -9e13), (9e13, -9e13), (9e13, 9e13), (-9e13, 9e13)])
    assert huge.area() > square.area()
