import math
import time
import warnings

import numpy
import pytest
from numpy.testing import assert_allclose

from tessarindle import extension as ext

Path = ext.Path


@pytest.fixture
def default_radius():
    ext.config.default_kwargs["radius"] = 5


def width_at(path, u):
    return path.at(u, output="width")


# ---- Construction ----


def test_new_path_text_forms():
    path = Path((0, 0), 0.5)
    assert repr(path) == "Path(origin=(0, 0), width=0.5, offset=0, scale_profile=True)"
    assert str(path) == "Path with size 0 from (0, 0) to (0, 0)"
    assert repr(Path((1, -2), 1.25, 0.5, scale_profile=False)) == (
        "Path(origin=(1, -2), width=1.25, offset=0.5, scale_profile=False)"
    )


def test_negative_width_refused():
    with pytest.raises(ValueError, match="^Path width cannot be negative.$"):
        Path((0, 0), -0.1)


@pytest.mark.parametrize(
    "origin, snapped",
    [
        ((2.5e-4, -2.5e-4), (5e-4, 0)),  # exact halves of the half grid go up
        ((-2.6e-4, 2.4e-4), (-5e-4, 0)),
        ((1.0007, -3.0002), (1.0005, -3.0)),
    ],
)
def test_origin_snaps_to_half_grid(origin, snapped):
    assert_allclose(Path(origin, 1).origin, snapped, atol=1e-12)


def test_origin_snaps_to_half_of_a_coarser_grid():
    ext.config.grid = 0.01
    assert_allclose(Path((0.0024, 0.0026), 1).origin, (0.0, 0.005), atol=1e-12)


@pytest.mark.parametrize(
    "caps, expected",
    [
        ("round", ("round", "round")),
        (0.5, (0.5, 0.5)),
        ((0.5, "round"), (0.5, "round")),
        ([0, 0.25], (0.0, 0.25)),
    ],
)
def test_constructor_caps(caps, expected):
    assert Path((0, 0), 1, caps=caps).caps == expected


@pytest.mark.parametrize(
    "caps, message",
    [
        ((0.5,), "Argument 'caps' must be a float, 'round', or a sequence with 2 values."),
        ("flat", "Argument 'caps' must be a float, 'round', or a sequence with 2 values."),
        ((0.5, 0.5, 0.5), "Argument 'caps' must be a float, 'round', or a sequence with 2 values."),
        ((0.5, "flat"), "Argument 'caps[1]' must be a float or 'round'."),
        (("x", 0.5), "Argument 'caps[0]' must be a float or 'round'."),
    ],
)
def test_constructor_caps_refused(caps, message):
    with pytest.raises(ValueError) as info:
        Path((0, 0), 1, caps=caps)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, error",
    [
        ((None, 1), TypeError),
        (((0, 0, 0), 1), TypeError),
        (((0, 0), "wide"), TypeError),
        (((0, 0), float("nan")), ValueError),
    ],
)
def test_constructor_argument_errors(args, error):
    with pytest.raises(error):
        Path(*args)


# ---- Straight segments ----


def test_segment_with_width_change():
    path = Path((0, 0), 0.5).segment([(10, 0), (10, 6)], width=1)
    assert path.size == 2
    position, width, offset, gradient = path.at(0.5)
    assert_allclose(position, (5, 0), atol=1e-12)
    assert width == 0.625 and offset == 0
    assert_allclose(gradient, (10, 0), atol=1e-12)
    position, width, offset, gradient = path.at(2)
    assert_allclose(position, (10, 6), atol=1e-12)
    assert width == 1
    assert_allclose(gradient, (0, 6), atol=1e-12)
    assert str(path) == "Path with size 2 from (0, 0) to (10, 6)"


@pytest.mark.parametrize("u", [2.5, 2.0001, -0.1, float("nan")])
def test_at_outside_the_range(u):
    path = Path((0, 0), 0.5).segment([(10, 0), (10, 6)])
    with pytest.raises(RuntimeError) as info:
        path.at(u)
    assert str(info.value) == "Invalid path position: outside range [0, 2]."


def test_at_on_a_path_without_sections():
    path = Path((1, 2), 0.5, 0.25)
    position, width, offset, gradient = path.at(0)
    assert_allclose(position, (1, 2), atol=1e-12)
    assert (width, offset) == (0.5, 0.25)
    assert_allclose(gradient, (0, 0))
    with pytest.raises(RuntimeError, match=r"^Invalid path position: outside range \[0, 0\]\.$"):
        path.at(0.5)


@pytest.mark.parametrize(
    "output, expected",
    [("position", (5, 0)), ("width", 0.5), ("offset", 0.0), ("gradient", (10, 0))],
)
def test_at_output_selection(output, expected):
    path = Path((0, 0), 0.5).segment((10, 0))
    assert_allclose(path.at(0.5, output=output), expected, atol=1e-12)


def test_at_evaluates_before_checking_output():
    path = Path((0, 0), 0.5).segment((10, 0))
    with pytest.raises(ValueError, match="Argument 'output' must be one of"):
        path.at(0.5, output="middle")
    with pytest.raises(RuntimeError, match="Invalid path position"):
        path.at(5, output="middle")


def test_segment_relative_points_share_the_start():
    path = Path((5, 5), 1).segment([(1, 0), (1, 1)], relative=True)
    assert_allclose(path.spine(), [(5, 5), (6, 5), (6, 6)], atol=1e-12)


def test_segment_single_point_and_list():
    assert Path((0, 0), 1).segment((3, 0)).size == 1
    assert Path((0, 0), 1).segment([(3, 0), (3, 4)]).size == 2
    assert Path((0, 0), 1).segment(3 + 4j).size == 1


def test_closed_square_loop_keeps_four_segments():
    path = Path((0, 0), 1).segment([(10, 0), (10, 10), (0, 10), (0, 0)])
    assert path.size == 4
    assert_allclose(path.at(4, output="position"), (0, 0), atol=1e-12)
    assert path.length() == pytest.approx(40)


def test_consecutive_repeats_are_dropped():
    path = Path((0, 0), 1).segment([(0, 0), (5, 0), (5, 0), (5, 5)])
    assert path.size == 2


def test_segment_to_the_current_end_adds_nothing_but_sets_width():
    path = Path((0, 0), 1).segment((0, 0), width=2)
    assert path.size == 0
    path.segment((4, 0))
    assert path.at(0, output="width") == 2


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"endpoint": []}, "Argument 'endpoint' must have at least 2 point."),
        ({"endpoint": None}, "'endpoint' cannot be 'None'."),
        ({"endpoint": 5}, "'endpoint' must be a sequence."),
        ({"endpoint": (1, 0), "join_limit": None}, "Argument 'join_limit' must be a float or 'round'."),
        ({"endpoint": (1, 0), "join_limit": "bevel"}, "Argument 'join_limit' must be a float or 'round'."),
        ({"endpoint": (1, 0), "min_evals": -1}, "'min_evals' value is out of range."),
        ({"endpoint": (1, 0), "max_evals": 2**32}, "'max_evals' value is out of range."),
    ],
)
def test_segment_argument_errors(kwargs, message):
    path = Path((0, 0), 1)
    with pytest.raises((TypeError, ValueError)) as info:
        path.segment(**kwargs)
    assert str(info.value) == message
    assert path.size == 0


def test_small_max_evals_is_raised_to_a_usable_budget():
    path = Path((0, 0), 1).arc(0, 90, 10, max_evals=10)
    assert len(path.spine()) > 4


# ---- Width and offset profiles ----


@pytest.mark.parametrize(
    "spec, checks",
    [
        (1, [(0, 0.5), (0.5, 0.75), (1, 1)]),
        ((1, "constant"), [(0, 1), (0.5, 1), (1, 1)]),
        ((2, "linear"), [(0, 0.5), (1, 2)]),
        ((1, 2, "linear"), [(0, 1), (0.5, 1.5), (1, 2)]),
        ((0.5, 1, "smooth"), [(0, 0.5), (0.25, 0.578125), (0.5, 0.75), (1, 1)]),
        (("0.5 + 0.5 * u^2", "u"), [(0, 0.5), (0.5, 0.625), (1, 1)]),
        (ext.Expression("u", [("w", "1 + u"), ("dw", 1)]), [(0, 1), (1, 2)]),
    ],
)
def test_width_specifications(spec, checks):
    path = Path((0, 0), 0.5).arc(-90, 0, 10, width=spec)
    for u, expected in checks:
        assert width_at(path, u) == pytest.approx(expected, abs=1e-5)


@pytest.mark.parametrize(
    "spec, error, message",
    [
        ((0.5, 1, "constant"), ValueError, "Constant interpolator 'width' must have a single value."),
        ([1, "linear"], TypeError, "Argument 'width' is not an interpolation specification. It must be a number or a tuple."),
        ((1,), TypeError, "Interpolator 'width' must have length 2 or 3."),
        ((1, 2, 3, "linear"), TypeError, "Interpolator 'width' must have length 2 or 3."),
        (("u", "1", "2"), TypeError, "Expression tuple must have only 2 items, not 3."),
        (("u", 1), TypeError, "Second item in interpolator 'width' must be a string."),
        ((1, 2), TypeError, "Last item in interpolator 'width' must be a string."),
        ((1, "cubic"), ValueError, "Last item in interpolator 'width' must be one of 'constant', 'linear', or 'smooth'."),
        ((2, "x", "linear"), ValueError, "Interpolator 'width' value 1 cannot be parsed as a float."),
        (1j, ValueError, "Interpolator 'width' value cannot be parsed as a float."),
        (("1 +", "0"), RuntimeError, 'Compilation error near position 3 in expression "1 +".'),
        (ext.Expression("u", ["u"]), TypeError, "Expression has 1 expression, at least 2 are expected."),
        (ext.Expression(["u", "v"], ["u", "v"]), TypeError, "Expression has 2 paramteres, 1 expected."),
    ],
)
def test_width_specification_errors(spec, error, message):
    path = Path((0, 0), 0.5)
    with pytest.raises(error) as info:
        path.segment((10, 0), width=spec)
    assert str(info.value) == message
    assert path.size == 0


def test_offset_specification_errors_name_the_offset():
    with pytest.raises(ValueError, match="^Constant interpolator 'offset' must have a single value.$"):
        Path((0, 0), 0.5).segment((10, 0), offset=(0.5, 1, "constant"))


def test_absent_profiles_continue_the_end_values():
    path = Path((0, 0), 0.5, 0.25).segment((5, 0), width=2, offset=-1).segment([(5, 5)], width=(1, "constant"))
    path.turn(90, 2)
    assert path.at(path.size, output="width") == 1
    assert path.at(path.size, output="offset") == -1


# ---- Arcs and turns ----


def test_turn_from_a_new_path_starts_along_x():
    path = Path((0, 0), 1).turn(90, 10)
    assert_allclose(path.at(1, output="position"), (10, 10), atol=1e-12)
    assert_allclose(path.interpolate(2.5 * math.pi, output="position")[0], (10 * math.sin(math.pi / 4), 10 - 10 * math.cos(math.pi / 4)), atol=1e-3)


def test_turn_follows_the_last_piece():
    path = Path((0, 0), 1).segment([(5, 0), (5, 5), (0, 5)]).turn(-90, 2)
    assert_allclose(path.at(path.size, output="position"), (-2, 7), atol=1e-12)
    assert_allclose(path.at(path.size, output="gradient") / numpy.linalg.norm(path.at(path.size, output="gradient")), (0, 1), atol=1e-12)


def test_turn_without_default_radius():
    with pytest.raises(RuntimeError) as info:
        Path((0, 0), 1).turn(90)
    assert str(info.value) == (
        "Please set 'config.default_kwargs[\"Path\"][\"radius\"]' or 'config.default_kwargs[\"radius\"]' "
        "before trying to use it."
    )


@pytest.mark.parametrize("where", ["top", "owner"])
def test_turn_uses_the_default_radius(where):
    if where == "top":
        ext.config.default_kwargs["radius"] = 3
    else:
        ext.config.default_kwargs["Path"] = {"radius": 3}
    path = Path((0, 0), 1).turn(90)
    assert_allclose(path.at(1, output="position"), (3, 3), atol=1e-12)


def test_default_euler_fraction_applies_to_turns(default_radius):
    plain = Path((0, 0), 1).turn(90)
    ext.config.default_kwargs["euler_fraction"] = 0.5
    euler = Path((0, 0), 1).turn(90)
    assert_allclose(euler.at(1, output="position"), plain.at(1, output="position"), atol=1e-12)
    assert abs(euler.length() - plain.length()) > 0.1


def test_arc_end_point_and_exact_endpoint():
    path = Path((0, 0), 1).arc(-90, 0, 10)
    assert_allclose(path.at(1, output="position"), (10, 10), atol=1e-12)
    forced = Path((0, 0), 1).arc(-90, 0, 10, endpoint=(10.2, 9.9))
    assert_allclose(forced.at(1, output="position"), (10.2, 9.9), atol=1e-12)


def test_elliptical_arc_with_rotation_and_endpoint_keeps_its_end_under_transforms():
    path = Path((0, 0), 1).arc(0, 90, (10, 6), rotation=30, endpoint=(-12, 7))
    assert_allclose(path.at(1, output="position"), (-12, 7), atol=1e-12)
    path.rotate(33, (1, 2)).scale(1.5).mirror((1, 1))
    expected = numpy.array((-12.0, 7.0)) - (1, 2)
    angle = math.radians(33)
    expected = numpy.array((expected[0] * math.cos(angle) - expected[1] * math.sin(angle), expected[0] * math.sin(angle) + expected[1] * math.cos(angle))) + (1, 2)
    expected = 1.5 * expected
    expected = expected[::-1]
    assert_allclose(path.at(1, output="position"), expected, atol=1e-3)


def test_complex_radius_gives_an_elliptical_arc():
    path = Path((0, 0), 1).arc(0, 180, 10 + 6j)
    assert_allclose(path.at(1, output="position"), (-20, 0), atol=1e-12)
    assert path.y_max == pytest.approx(6.5, abs=5e-3)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"radius": (10, 6), "euler_fraction": 0.5}, RuntimeError, "Argument 'euler_fraction' must be 0 for elliptical arcs."),
        ({"radius": 10, "euler_fraction": 1.5}, ValueError, "Argument 'euler_fraction' must be between 0 and 1."),
        ({"radius": 10, "euler_fraction": -0.1}, ValueError, "Argument 'euler_fraction' must be between 0 and 1."),
        ({"radius": 0}, ValueError, "Arc radius must be positive."),
        ({"radius": (10, -1)}, ValueError, "Arc radius must be positive."),
        ({"radius": "big"}, TypeError, "'radius' must be a sequence of 2 numbers."),
        ({"radius": 10, "endpoint": (1, 2, 3)}, TypeError, "'endpoint' must be a sequence of 2 numbers."),
    ],
)
def test_arc_argument_errors(kwargs, error, message):
    path = Path((0, 0), 1)
    with pytest.raises(error) as info:
        path.arc(0, 90, **kwargs)
    assert str(info.value) == message
    assert path.size == 0


def test_elliptical_arc_ignores_the_default_euler_fraction():
    ext.config.default_kwargs["euler_fraction"] = 0.5
    assert Path((0, 0), 1).arc(0, 90, (10, 6)).size == 1


def test_euler_arc_with_rotation_warns():
    with pytest.warns(RuntimeWarning, match="^Argument 'rotation' is ignored when 'euler_fraction' is not 0.$"):
        path = Path((0, 0), 1).arc(0, 90, 10, rotation=30, euler_fraction=0.5)
    assert path.size == 1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            Path((0, 0), 1).arc(0, 90, 10, rotation=30, euler_fraction=0.5)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"radius": -2}, ValueError, "Arc radius must be positive."),
        ({"radius": (2, 2)}, TypeError, None),
        ({"radius": 2, "euler_fraction": 2}, ValueError, "Argument 'euler_fraction' must be between 0 and 1."),
        ({"radius": 2, "endpoint": "x"}, TypeError, None),
    ],
)
def test_turn_argument_errors(kwargs, error, message):
    path = Path((0, 0), 1)
    with pytest.raises(error) as info:
        path.turn(90, **kwargs)
    if message:
        assert str(info.value) == message
    assert path.size == 0


@pytest.mark.parametrize("fraction", [0.3, 1.0])
def test_euler_turn_ends_like_the_circular_turn(fraction):
    plain = Path((0, 0), 1).turn(90, 10)
    euler = Path((0, 0), 1).turn(90, 10, euler_fraction=fraction)
    assert_allclose(euler.at(1, output="position"), plain.at(1, output="position"), atol=1e-12)
    direction = euler.at(1, output="gradient")
    assert_allclose(direction / numpy.linalg.norm(direction), (0, 1), atol=1e-12)


def test_euler_bend_has_its_curvature_smallest_at_the_ends():
    path = Path((0, 0), 1).turn(90, 10, euler_fraction=1)
    _, _, _, curvature, _, _ = path._integration_points()
    assert abs(curvature[0]) < 1e-3
    assert max(curvature) > 1 / 10


def test_euler_fraction_too_large_for_the_angle():
    path = Path((0, 0), 1)
    with pytest.raises(RuntimeError) as info:
        path.turn(270, 10, euler_fraction=1)
    assert str(info.value) == (
        "Arc angle too large for required Euler fraction. Please decrease the 'euler_fraction' value."
    )
    assert path.size == 0
    assert Path((0, 0), 1).turn(180, 10, euler_fraction=1).size == 1
    assert Path((0, 0), 1).turn(270, 10, euler_fraction=0.5).size == 1


def test_turn_to_an_endpoint():
    path = Path((0, 0), 1).turn(90, 10, endpoint=(10.5, 10))
    assert_allclose(path.at(1, output="position"), (10.5, 10), atol=1e-12)
    path = Path((0, 0), 1).turn(90, 10, euler_fraction=0.5, endpoint=(10.5, 10))
    assert_allclose(path.at(1, output="position"), (10.5, 10), atol=1e-12)


# ---- S bends ----


def test_s_bend_moves_sideways_keeping_the_direction():
    path = Path((0, 0), 1).s_bend((20, 5))
    assert path.size == 2
    assert_allclose(path.at(1, output="position"), (10, 2.5), atol=1e-12)
    assert_allclose(path.at(2, output="position"), (20, 5), atol=1e-12)
    end = path.at(2, output="gradient")
    assert_allclose(end / numpy.linalg.norm(end), (1, 0), atol=1e-9)
    left, right = path.interpolate([5, path.length() - 5], output="gradient")
    assert left[1] > 0 and right[1] > 0


def test_s_bend_relative_and_with_direction():
    path = Path((1, 1), 1).s_bend((5, 20), relative=True, direction=(0, 2))
    assert_allclose(path.at(2, output="position"), (6, 21), atol=1e-12)


def test_euler_s_bend_splits_the_width_profile():
    path = Path((0, 0), 1).s_bend((20, 5), euler_fraction=0.5, width=2)
    assert path.size == 2
    assert width_at(path, 1) == pytest.approx(1.5)
    assert width_at(path, 2) == pytest.approx(2)
    assert_allclose(path.at(2, output="position"), (20, 5), atol=1e-12)


def test_s_bend_straight_ahead_is_a_segment():
    path = Path((0, 0), 1).s_bend((20, 0))
    assert path.size == 1
    assert_allclose(path.spine(), [(0, 0), (20, 0)], atol=1e-12)


@pytest.mark.parametrize("endpoint", [(-5, 3), (0, 10)])
def test_s_bend_behind_or_beside_fails(endpoint):
    path = Path((0, 0), 1)
    with pytest.raises(RuntimeError, match=r"^Invalid S bend endpoint\.$"):
        path.s_bend(endpoint)
    assert path.size == 0


def test_s_bend_to_the_current_end_adds_nothing():
    assert Path((3, 3), 1).s_bend((3, 3)).size == 0


def test_largest_evaluation_budget_is_usable():
    path = Path((0, 0), 1).s_bend((40, 10), max_evals=2**32 - 1)
    assert path.size == 2
    assert path.area() == pytest.approx(path.length(), rel=1e-3)


@pytest.mark.serial
def test_evaluation_budget_is_bounded_for_huge_widths():
    # Outlines 10^13 um wide need more chords than any budget allows; the largest budget once
    # sampled for minutes and gigabytes before giving up.
    start = time.perf_counter()
    path = Path((0, 0), 1).arc(0, 90, 10, width=(9.2e13, -9.2e13, "linear"), max_evals=2**32 - 1)
    with pytest.raises(RuntimeError, match="^Maximal number of path evaluations performed around "):
        path.bounds()
    assert time.perf_counter() - start < 10  # generous for sanitizer builds; unbounded it took minutes


def test_s_bend_fraction_checked_after_profiles():
    path = Path((0, 0), 1)
    with pytest.raises(TypeError, match="width"):
        path.s_bend((10, 2), euler_fraction=3, width=[1])
    with pytest.raises(ValueError, match="euler_fraction"):
        path.s_bend((10, 2), euler_fraction=3)


@pytest.mark.parametrize(
    "offset, radius, meander, expected",
    [
        (0, 5, True, 0.0),
        (4, 5, True, 8.0),
        (-4, 5, True, 8.0),
        (12, 5, True, 9.798),
        (12, 5, False, 10.0),
        (30, 5, True, 10.0),
        (1e-4, 5, True, 0.045),
    ],
)
def test_s_bend_length(offset, radius, meander, expected):
    assert ext.s_bend_length(offset, radius, meander) == pytest.approx(expected, abs=1e-12)


def test_s_bend_length_default_radius_and_errors():
    with pytest.raises(RuntimeError) as info:
        ext.s_bend_length(2)
    assert str(info.value) == "Please set 'config.default_kwargs[\"radius\"]' before trying to use it."
    ext.config.default_kwargs["Path"] = {"radius": 5}
    with pytest.raises(RuntimeError):
        ext.s_bend_length(2)
    ext.config.default_kwargs["radius"] = 5
    assert ext.s_bend_length(4) == pytest.approx(8.0)
    with pytest.raises(ValueError, match="^Arc radius must be positive.$"):
        ext.s_bend_length(2, 0)


# ---- Bezier and parametric curves ----


def test_bezier_starts_at_the_current_end():
    path = Path((0, 0), 1).bezier([(10, 0), (10, 5), (0, 10)])
    assert path.size == 1
    assert_allclose(path.at(1, output="position"), (0, 10), atol=1e-12)
    assert_allclose(path.at(0, output="gradient"), (30, 0), atol=1e-12)
    relative = Path((1, 1), 1).bezier([(10, 0), (10, 5), (0, 10)], relative=True)
    assert_allclose(relative.at(1, output="position"), (1, 11), atol=1e-12)


def test_bezier_of_any_degree():
    controls = [(2, 0), (4, 3), (6, -3), (8, 2), (10, 0)]
    path = Path((0, 0), 1).bezier(controls)
    points = numpy.array([(0, 0)] + controls, dtype=float)
    assert_allclose(path.at(0, output="gradient"), 5 * (points[1] - points[0]), atol=1e-12)
    assert_allclose(path.at(0.5, output="position"), numpy.sum(points * numpy.array([1, 5, 10, 10, 5, 1])[:, None], axis=0) / 32, atol=1e-3)


@pytest.mark.parametrize("controls", [[(10, 0)], (10, 0), []])
def test_bezier_needs_two_controls(controls):
    with pytest.raises(ValueError) as info:
        Path((0, 0), 1).bezier(controls)
    assert str(info.value) == (
        "Argument 'controls' must have at least 2 points. Use a segment instead of a Bézier curve with a single "
        "control point."
    )


def test_parametric_with_formula_pairs():
    path = Path((1, 1), 1).parametric(("-5 * u", "5 * u^2"), (-5, "10 * u"))
    assert_allclose(path.at(1, output="position"), (-4, 6), atol=1e-12)
    assert_allclose(path.at(1, output="gradient"), (-5, 10), atol=1e-12)
    absolute = Path((1, 1), 1).parametric(("-5 * u", "5 * u^2"), (-5, "10 * u"), relative=False)
    assert_allclose(absolute.at(1, output="position"), (-5, 5), atol=1e-12)


def test_parametric_with_an_expression():
    curve = ext.Expression("u", [("r", 10), ("a", "pi / 2 * u"), ("r * cos(a)"), ("r * sin(a)"),
                                 ("-r * pi / 2 * sin(a)"), ("r * pi / 2 * cos(a)")])
    path = Path((0, 0), 1).parametric(curve, relative=False)
    assert_allclose(path.at(1, output="position"), (0, 10), atol=1e-12)
    assert path.length() == pytest.approx(5 * math.pi, rel=2e-4)


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((("u", "u"),), {}, "Argument 'gradient' must be a tuple with size 2."),
        ((("u", "u"), ("1",)), {}, "Argument 'gradient' must be a tuple with size 2."),
        ((["u", "u"], ("1", "0")), {}, "Argument 'position' must be a tuple with size 2."),
        (((None, "u"), ("1", "0")), {}, "Unable to evaluate 'position[0]' as an expression."),
        ((("u", "u"), ("1", [])), {}, "Unable to evaluate 'gradient[1]' as an expression."),
        ((ext.Expression("u", ["u", "u", "1", "0"]), ("1", "0")), {}, "Argument 'gradient' must be None when 'position' is an Expression."),
        ((ext.Expression("u", ["u", "u", "1"]),), {}, "Expression has 3 expression, at least 4 are expected."),
        ((ext.Expression(["u", "v"], ["u", "v", "1", "0"]),), {}, "Expression has 2 paramteres, 1 expected."),
    ],
)
def test_parametric_argument_errors(args, kwargs, message):
    path = Path((0, 0), 1)
    with pytest.raises(TypeError) as info:
        path.parametric(*args, **kwargs)
    assert str(info.value) == message
    assert path.size == 0


def test_parametric_compilation_error():
    with pytest.raises(RuntimeError, match="Compilation error near position"):
        Path((0, 0), 1).parametric(("u +", "0"), ("1", "0"))


def test_builders_return_the_same_object(default_radius):
    path = Path((0, 0), 1)
    assert path.segment((1, 0)) is path
    assert path.arc(-90, 0) is path
    assert path.turn(-90) is path
    assert path.s_bend((5, 2), relative=True) is path
    assert path.bezier([(1, 0), (2, 0)], relative=True) is path
    assert path.parametric(("u", "0"), ("1", "0")) is path
    assert path.size == 7


# ---- Copies and transforms ----


def test_updated_copy():
    path = Path((0, 0), 1, 0.5).segment((10, 0), width=2)
    constant = path.updated_copy(3, 1, constant_width=True, constant_offset=True)
    assert width_at(constant, 0) == 3 and width_at(constant, 1) == 3
    assert constant.at(1, output="offset") == 1
    relative = path.updated_copy(0.5, relative=True)
    assert width_at(relative, 0) == 1.5 and width_at(relative, 1) == 2.5
    assert relative.at(1, output="offset") == 0.5
    shifted = path.updated_copy(0.5)
    assert width_at(shifted, 0) == 0.5 and width_at(shifted, 1) == 1.5
    assert width_at(path, 0) == 1  # the source is unchanged
    clamped = path.updated_copy(-1.5, relative=True)
    assert width_at(clamped, 0) == 0 and width_at(clamped, 1) == 0.5


@pytest.mark.parametrize("scale_profile, expected", [(True, 2.0), (False, 1.0)])
def test_scaling_widths_follows_scale_profile(scale_profile, expected):
    path = Path((0, 0), 1, 0.5, scale_profile=scale_profile).segment((10, 0))
    path.transform(scaling=2)
    assert width_at(path, 1) == expected
    assert path.at(1, output="offset") == expected / 2
    assert_allclose(path.at(1, output="position"), (20, 0), atol=1e-12)
    path.scale(0.5, center=(10, 0))
    assert_allclose(path.at(0, output="position"), (5, 0), atol=1e-12)


def test_reflection_negates_offsets():
    path = Path((0, 0), 1, 0.5).segment((10, 0), offset=1)
    path.transform(x_reflection=True)
    assert path.at(0, output="offset") == -0.5 and path.at(1, output="offset") == -1
    path.mirror((1, 0))
    assert path.at(1, output="offset") == 1


def test_mirror_about_a_degenerate_axis_changes_nothing():
    path = Path((0, 0), 1, 0.5).turn(45, 5)
    copied = path.copy()
    path.mirror((2, 2), (2, 2))
    assert path == copied


@pytest.mark.parametrize("builder", ["turn", "euler", "bezier", "parametric", "arc"])
def test_transforms_move_every_kind_of_section(builder):
    path = Path((1, 2), 0.5)
    {
        "turn": lambda: path.turn(60, 4),
        "euler": lambda: path.turn(-75, 4, euler_fraction=0.6),
        "bezier": lambda: path.bezier([(3, 0), (3, 3), (6, 3)], relative=True),
        "parametric": lambda: path.parametric(("3 * u", "u^2"), ("3", "2 * u")),
        "arc": lambda: path.arc(10, 100, (4, 2), rotation=20),
    }[builder]()
    ends = [path.at(u, output="position") for u in (0, 0.5, 1)]

    def expected(point):
        x, y = point
        y = -y
        angle = math.radians(30)
        x, y = 1.5 * (x * math.cos(angle) - y * math.sin(angle)), 1.5 * (x * math.sin(angle) + y * math.cos(angle))
        return x + 2, y - 1

    path.transform((2, -1), 30, 1.5, True)
    for u, point in zip((0, 0.5, 1), ends):
        assert_allclose(path.at(u, output="position"), expected(point), atol=2e-3)
    again = path.copy()
    for u in (0, 0.5, 1):
        assert_allclose(again.at(u, output="position"), path.at(u, output="position"), atol=2e-3)


def test_negative_scaling_keeps_euler_bends_copyable():
    path = Path((0, 0), 1).turn(90, 10, euler_fraction=0.5)
    path.scale(-1)
    assert_allclose(path.at(1, output="position"), (-10, -10), atol=1e-12)
    assert_allclose(path.copy().at(0.5, output="position"), path.at(0.5, output="position"), atol=1e-3)


def test_origin_attribute_moves_the_path():
    path = Path((0, 0), 1).segment((10, 0))
    path.origin = (5, 5)
    assert_allclose(path.spine(), [(5, 5), (15, 5)], atol=1e-12)
    empty = Path((0, 0), 1)
    empty.origin = (2, 3)
    empty.segment((3, 0), relative=True)
    assert_allclose(empty.spine(), [(2, 3), (5, 3)], atol=1e-12)
    with pytest.raises(TypeError):
        path.origin = None
    assert_allclose(path.origin, (5, 5), atol=1e-12)
