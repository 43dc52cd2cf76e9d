import math
import warnings

import numpy
import pytest
from numpy.testing import assert_allclose
from scipy.spatial import cKDTree

from tessarindle import extension as ext

Path = ext.Path

TOLERANCE = 0.005  # configured tolerance, um
GRID = 0.001


def outline(path):
    return numpy.array(path.to_polygon().vertices)


def edge_points(ring):
    """Every vertex and the midpoint and third point of every edge of a closed ring."""
    following = numpy.roll(ring, -1, axis=0)
    return numpy.concatenate([ring, (ring + following) / 2, (2 * ring + following) / 3])


def distance_to_polyline(points, dense):
    """Distance of each point to the nearest point of a densely sampled curve (a k-d tree finds
    the nearest exactly, without the full table of point-to-sample distances)."""
    return cKDTree(dense).query(points)[0]


def bernstein(controls, u):
    controls = numpy.asarray(controls, dtype=float)
    n = len(controls) - 1
    weights = numpy.array([math.comb(n, k) * u**k * (1 - u) ** (n - k) for k in range(n + 1)])
    return weights.T @ controls


def bernstein_derivative(controls, u):
    controls = numpy.asarray(controls, dtype=float)
    return (len(controls) - 1) * bernstein(numpy.diff(controls, axis=0), u)


# ---- Measures of the basic shapes ----


def test_straight_path_outline_is_its_rectangle():
    path = Path((0, 0), 2).segment((10, 0))
    ring = outline(path)
    assert sorted(map(tuple, ring.round(9).tolist())) == [(0, -1), (0, 1), (10, -1), (10, 1)]
    assert path.area() == 20
    assert path.perimeter() == 24
    assert_allclose(path.bounds(), [(0, -1), (10, 1)], atol=1e-12)
    assert path.length() == 10 and path.length(False) == 10
    assert (path.x_min, path.y_min, path.x_max, path.y_max) == (0, -1, 10, 1)


@pytest.mark.parametrize(
    "caps, x_range, area",
    [
        ((0.5, 0.5), (-1, 11), 24),
        ((0, 0.25), (0, 10.5), 21),
        ("round", (-1, 11), 20 + math.pi),
    ],
)
def test_caps_extend_the_outline(caps, x_range, area):
    path = Path((0, 0), 2, caps=caps).segment((10, 0))
    assert_allclose((path.x_min, path.x_max), x_range, atol=TOLERANCE)
    assert path.area() == pytest.approx(area, abs=TOLERANCE * path.perimeter())
    assert (path.y_min, path.y_max) == (-1, 1)


def test_caps_follow_the_end_directions():
    path = Path((0, 0), 2, caps=(0.5, 0.5)).segment((0, 10))
    assert_allclose(path.bounds(), [(-1, -1), (1, 11)], atol=1e-12)


@pytest.mark.parametrize(
    "caps, area",
    [((0, 0), 0), ((0.5, 0.5), 4), ("round", math.pi)],
)
def test_path_without_sections_outline(caps, area):
    path = Path((1, 1), 2, caps=caps)
    assert path.area() == pytest.approx(area, abs=TOLERANCE * path.perimeter())
    assert (len(path.to_polygon().vertices) == 0) == (area == 0)
    assert path.length() == 0


def test_circular_turn_measures():
    path = Path((0, 0), 1).turn(90, 10)
    assert path.length() == pytest.approx(5 * math.pi, abs=TOLERANCE)
    assert path.area() == pytest.approx(5 * math.pi, abs=TOLERANCE * path.perimeter())
    assert_allclose(path.bounds(), [(0, -0.5), (10.5, 10)], atol=1e-12)


def test_offset_changes_the_center_line_length():
    path = Path((0, 0), 1, 2).turn(90, 10)
    assert path.length(False) == pytest.approx(5 * math.pi, abs=TOLERANCE)
    assert path.length() == pytest.approx(4 * math.pi, abs=TOLERANCE)
    center = path.center()
    assert_allclose(numpy.linalg.norm(center - (0, 10), axis=1), 8, atol=TOLERANCE + GRID)


@pytest.mark.parametrize("fraction", [0.2, 0.5, 1.0])
def test_euler_bend_measures(fraction):
    plain = Path((0, 0), 1).turn(90, 10)
    path = Path((0, 0), 1).turn(90, 10, euler_fraction=fraction)
    assert path.length() > plain.length()
    assert path.area() == pytest.approx(path.length(), abs=TOLERANCE * path.perimeter())  # width 1
    assert_allclose(path.bounds()[1], (10.5, 10), atol=1e-12)


def test_bezier_measures():
    controls = [(0, 0), (5, 5), (10, 0)]
    path = Path((0, 0), 0.5).bezier(controls[1:])
    u = numpy.linspace(0, 1, 200001)
    speed = numpy.linalg.norm(bernstein_derivative(controls, u), axis=1)
    expected = numpy.trapezoid(speed, u)
    assert path.length() == pytest.approx(expected, abs=TOLERANCE)
    assert path.area() == pytest.approx(0.5 * expected, abs=TOLERANCE * path.perimeter())
    assert path.y_max == pytest.approx(2.5 + 0.25, abs=TOLERANCE)


def test_parametric_measures():
    path = Path((0, 0), 1).parametric(("3 * u", "u^2"), ("3", "2 * u"))
    u = numpy.linspace(0, 1, 200001)
    expected = numpy.trapezoid(numpy.hypot(3, 2 * u), u)
    assert path.length() == pytest.approx(expected, abs=TOLERANCE)
    assert path.area() == pytest.approx(expected, abs=TOLERANCE * path.perimeter())
    assert_allclose(path.at(1, output="position"), (3, 1), atol=1e-12)


@pytest.mark.filterwarnings("ignore:Unable to guarantee end gradient")
def test_small_arc_can_be_measured_and_outlined():
    path = Path((0, 0), 0.5).arc(-90, -89, 10)
    expected = 10 * math.pi / 180
    assert path.length() == pytest.approx(expected, rel=1e-3)
    assert path.area() == pytest.approx(0.5 * expected, rel=1e-2)
    assert len(path.to_polygon().vertices) >= 4


def test_size_counts_straight_pieces():
    path = Path((0, 0), 1).segment([(5, 0), (5, 5)]).turn(90, 2)
    assert path.size == 3


# ---- Outline accuracy ----


def test_arc_outline_lies_on_the_true_boundary():
    path = Path((0, 0), 2).turn(120, 10)
    points = edge_points(outline(path)) - (0, 10)
    radius = numpy.linalg.norm(points, axis=1)
    on_edges = numpy.minimum(abs(radius - 11), abs(radius - 9)) <= TOLERANCE + GRID
    # The straight caps lie on the radii at the polar angles -90 and 30 degrees.
    on_start_cap = abs(points[:, 0]) <= GRID
    end = (math.cos(math.radians(30)), math.sin(math.radians(30)))
    on_end_cap = abs(points[:, 0] * end[1] - points[:, 1] * end[0]) <= 2 * GRID
    assert numpy.all(on_edges | on_start_cap | on_end_cap)
    assert numpy.sum(on_edges) > 20


@pytest.mark.parametrize("controls", [[(5, 5), (10, 0)], [(4, 6), (8, -6), (12, 0)], [(3, 0), (6, 6), (9, -3), (12, 4)]])
def test_bezier_outline_lies_on_the_true_boundary(controls):
    width = 0.6
    path = Path((0, 0), width).bezier(controls)
    all_controls = [(0, 0)] + controls
    u = numpy.linspace(0, 1, 40001)[:, None]
    spine = bernstein(all_controls, u[:, 0])
    tangent = bernstein_derivative(all_controls, u[:, 0])
    normal = numpy.stack([-tangent[:, 1], tangent[:, 0]], axis=1) / numpy.linalg.norm(tangent, axis=1)[:, None]
    left = spine + normal * width / 2
    right = spine - normal * width / 2
    ends = numpy.concatenate([numpy.linspace(left[0], right[0], 200), numpy.linspace(left[-1], right[-1], 200)])
    dense = numpy.concatenate([left, right, ends])
    ring = outline(path)
    distances = distance_to_polyline(edge_points(ring), dense)
    assert numpy.max(distances) <= TOLERANCE + 2 * GRID


def test_tighter_tolerance_gives_more_vertices():
    path = Path((0, 0), 1).turn(90, 10)
    coarse = len(path.to_polygon().vertices)
    ext.config.tolerance = 0.0005
    path.translate((0, 0))  # geometry changes drop the cached outline
    assert len(path.to_polygon().vertices) > 2 * coarse


def test_width_jump_cannot_be_joined():
    path = Path((0, 0), 1).segment((10, 0)).segment((20, 0), width=(2, "constant"))
    with pytest.raises(RuntimeError) as info:
        path.area()
    assert str(info.value) == "Unable to find intersection between path sections around (10, 0.5) and (10, 1)."
    assert_allclose(path.spine(), [(0, 0), (10, 0), (20, 0)], atol=1e-12)


def test_right_angle_between_sections_has_no_notch():
    path = Path((0, 0), 2).segment((10, 0)).segment((10, 10), width=(2, "linear"))
    assert path.area() == pytest.approx(10 * 2 + 9 * 2 + 1 * 2 + 0, rel=1e-9)
    assert_allclose(path.bounds(), [(0, -1), (11, 10)], atol=1e-12)


@pytest.mark.parametrize(
    "join_limit, corner_vertices",
    [(-1, 1), (2, 1), (0.5, 2)],
)
def test_bevel_joins(join_limit, corner_vertices):
    path = Path((0, 0), 2).segment([(10, 0), (10, 10)], join_limit=join_limit)
    ring = outline(path)
    corner = ring[(ring[:, 0] > 9.5) & (ring[:, 1] < 0.5)]
    assert len(corner) == corner_vertices


def test_round_joins_follow_a_circle():
    path = Path((0, 0), 2).segment([(10, 0), (10, 10)], join_limit="round")
    ring = outline(path)
    corner = ring[(ring[:, 0] > 10) & (ring[:, 1] < 0)]
    assert len(corner) >= 3
    assert_allclose(numpy.linalg.norm(corner - (10, 0), axis=1), 1, atol=GRID)


def test_inner_corner_is_trimmed():
    path = Path((0, 0), 2).segment([(10, 0), (10, 10)], join_limit="round")
    inner = outline(path)
    assert any(numpy.allclose(p, (9, 1)) for p in inner)


# ---- Lines, positions and distances ----


def test_lines_along_a_straight_path():
    path = Path((0, 0), 2, 0.5).segment((10, 0))
    assert_allclose(path.spine(), [(0, 0), (10, 0)], atol=1e-12)
    assert_allclose(path.center(), [(0, 0.5), (10, 0.5)], atol=1e-12)
    assert_allclose(path.left_vertices(), [(0, 1.5), (10, 1.5)], atol=1e-12)
    assert_allclose(path.right_vertices(), [(0, -0.5), (10, -0.5)], atol=1e-12)


def test_lines_of_a_path_without_sections():
    path = Path((1, 2), 2, 0.5)
    assert_allclose(path.spine(), [(1, 2)], atol=1e-12)
    assert_allclose(path.left_vertices(), [(1, 3.5)], atol=1e-12)


@pytest.mark.parametrize(
    "distances, expected",
    [
        (-1, [(0, 0)]),
        (0, [(0, 0)]),
        (4, [(4, 0)]),
        (10, [(10, 0)]),
        (25, [(10, 0)]),
        ([12, 2.5, -3], [(10, 0), (2.5, 0), (0, 0)]),
    ],
)
def test_interpolate_clamps_to_the_path(distances, expected):
    path = Path((0, 0), 1).segment((10, 0), width=3)
    assert_allclose(path.interpolate(distances, output="position"), expected, atol=1e-12)


def test_interpolate_all_outputs():
    path = Path((0, 0), 1, 0.5).segment((10, 0), width=3)
    positions, widths, offsets, gradients = path.interpolate([0, 5])
    assert_allclose(positions, [(0, 0.5), (5, 0.5)], atol=1e-12)
    assert_allclose(widths, [1, 2], atol=1e-12)
    assert_allclose(offsets, [0.5, 0.5], atol=1e-12)
    assert_allclose(gradients, [(1, 0), (1, 0)], atol=1e-12)
    assert_allclose(path.interpolate(5, include_offset=False, output="position"), [(5, 0)], atol=1e-12)
    with pytest.raises(ValueError, match="Argument 'output' must be one of"):
        path.interpolate(1, output="positions")


def test_interpolate_along_an_arc():
    path = Path((0, 0), 1).turn(90, 10)
    quarter = path.length() / 2
    position, gradient = (path.interpolate(quarter, output=name)[0] for name in ("position", "gradient"))
    assert_allclose(position, (10 * math.sin(math.pi / 4), 10 - 10 * math.cos(math.pi / 4)), atol=TOLERANCE)
    assert_allclose(gradient, (math.cos(math.pi / 4), math.sin(math.pi / 4)), atol=1e-3)


def test_interpolate_on_a_path_without_sections_gives_its_end():
    path = Path((1, 2), 0.5, 0.25)
    positions, widths, offsets, gradients = path.interpolate([-1, 0, 3])
    assert_allclose(positions, [(1, 2)] * 3, atol=1e-12)
    assert_allclose(widths, [0.5] * 3)
    assert_allclose(offsets, [0.25] * 3)
    assert_allclose(gradients, [(1, 0)] * 3)


@pytest.mark.parametrize("bad", [None, "far", [1, "far"], [[1, 2]]])
def test_interpolate_refuses_bad_distances(bad):
    with pytest.raises((TypeError, ValueError, RuntimeError)):
        Path((0, 0), 1).segment((10, 0)).interpolate(bad)


@pytest.mark.parametrize("angle, sign", [(90, 1), (-90, -1)])
def test_integration_points_of_an_arc(angle, sign):
    path = Path((0, 0), 1).turn(angle, 10)
    arc_lengths, positions, directions, curvatures, widths, offsets = path._integration_points()
    assert len(arc_lengths) >= 3
    assert_allclose(curvatures, sign / 10, rtol=1e-12)
    assert_allclose(widths, 1)
    assert_allclose(offsets, 0)
    assert arc_lengths[0] == 0 and arc_lengths[-1] == pytest.approx(path.length())
    assert_allclose(numpy.linalg.norm(directions, axis=1), 1, atol=1e-12)
    assert_allclose(numpy.linalg.norm(positions - (0, 10 * sign), axis=1), 10, atol=GRID)


def test_integration_points_refine_where_profiles_change():
    path = Path((0, 0), 1).segment((10, 0)).turn(90, 5, width=(1, 3, "smooth"))
    plain = path._integration_points()
    refined = path._integration_points(width_rtol=0.01, curvature_rtol=0.01)
    assert len(refined[0]) > len(plain[0])
    widths = refined[4]
    assert numpy.all(numpy.abs(numpy.diff(widths)) <= 0.011 * numpy.maximum(widths[1:], widths[:-1]) + 1e-9)
    assert numpy.all(numpy.diff(refined[0]) >= 0)


def test_integration_points_of_a_straight_path_and_of_no_path():
    arc_lengths, positions, directions, curvatures, widths, offsets = (
        Path((0, 0), 1).segment([(5, 0), (5, 5)])._integration_points()
    )
    assert_allclose(arc_lengths, [0, 5, 10], atol=1e-12)
    assert_allclose(curvatures, 0)
    arc_lengths, positions, directions, curvatures, widths, offsets = Path((2, 3), 1)._integration_points()
    assert_allclose(positions, [(2, 3)])
    assert_allclose(directions, [(1, 0)])


# ---- Attributes and comparison ----


def test_caps_attribute():
    path = Path((0, 0), 2).segment((10, 0))
    path.caps = ("round", 0.25)
    assert path.caps == ("round", 0.25)
    assert path.x_min == pytest.approx(-1, abs=TOLERANCE + GRID) and path.x_max == 10.5


@pytest.mark.parametrize(
    "value, message",
    [
        (0.5, "'caps' must be a tuple with 2 values."),
        ("round", "'caps' must be a tuple with 2 values."),
        ((1, 2, 3), "'caps' must be a tuple with 2 values."),
        ((0, "flat"), "'caps[1]' must be a float or 'round'."),
        ((None, 0), "'caps[0]' must be a float or 'round'."),
    ],
)
def test_caps_attribute_errors(value, message):
    path = Path((0, 0), 2, caps=0.5)
    with pytest.raises(ValueError) as info:
        path.caps = value
    assert str(info.value) == message
    assert path.caps == (0.5, 0.5)


def test_bound_setters_move_the_path():
    path = Path((0, 0), 2).segment((10, 0))
    path.x_min = 5
    assert path.x_min == 5 and path.x_max == 15
    path.y_mid = 2.5
    assert (path.y_min, path.y_max) == (1.5, 3.5)
    with pytest.raises(TypeError, match="^'x_min' must be a number.$"):
        path.x_min = "left"
    assert path.x_min == 5


def test_bounds_of_an_invalid_path_raise():
    path = Path((0, 0), 1).segment((10, 0)).segment((20, 0), width=(2, "constant"))
    with pytest.raises(RuntimeError, match="Unable to find intersection"):
        path.x_min = 1


def test_scale_profile_attribute():
    path = Path((0, 0), 1).segment((10, 0))
    path.scale_profile = 0
    assert path.scale_profile is False
    path.scale(2)
    assert path.at(1, output="width") == 1
    path.scale_profile = [1]
    assert path.scale_profile is True


def test_comparison():
    a = Path((0, 0), 1).segment((10, 0))
    b = Path((0, 0), 1).segment((10, 0))
    assert a == b and not (a != b)
    b.caps = (0.5, 0.5)
    assert a != b
    assert (a == "path") is False
    with pytest.raises(TypeError):
        a < b


def test_repr_of_an_unevaluable_path():
    path = Path((0, 0), 1).parametric(("u", "0"), ("1", "0"), width=("1", "0"))
    assert repr(path).startswith("Path(origin=(0, 0), width=1")


def test_evaluation_budget_exhausted():
    path = Path((0, 0), 1).turn(90, 10)
    with pytest.raises(RuntimeError, match=r"^Maximal number of path evaluations performed around \("):
        Path((0, 0), 1).parametric(("10 * sin(20 * pi * u)", "10 - 10 * cos(20 * pi * u)"),
                                   ("200 * pi * cos(20 * pi * u)", "200 * pi * sin(20 * pi * u)"),
                                   max_evals=100).to_polygon()
    assert path.area() > 0


def test_start_gradient_warning_is_a_runtime_warning():
    path = Path((0, 0), 1).arc(0, 90, (4, 2), rotation=10)
    with pytest.warns(RuntimeWarning, match=r"^Unable to guarantee starting gradient at \("):
        path.length()


def test_queries_do_not_change_the_path():
    path = Path((0, 0), 1).turn(45, 10, euler_fraction=0.5)
    copied = path.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        path.length(), path.area(), path.spine(), path.interpolate([1, 2]), path._integration_points()
    assert path == copied
