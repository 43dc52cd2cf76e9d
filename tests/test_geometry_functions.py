import math

import numpy as np
import pytest

from tessarindle import extension as ext

OPERATION_ERROR = "Argument 'operation' must be one of '+', '*', '-', or '^'."
OPERAND_ERROR = "'{}' must be an instance of Polygon, Path, Reference, Component, or an iterable of those."


def total_area(polygons):
    return sum(p.area() for p in polygons)


def union_bounds(polygons):
    lows = np.array([p.bounds()[0] for p in polygons])
    highs = np.array([p.bounds()[1] for p in polygons])
    return lows.min(axis=0), highs.max(axis=0)


def ring():
    return ext.Circle(5, inner_radius=3)


def bars():
    return [ext.Rectangle(center=(0, 0), size=(11, 2)), ext.Rectangle(center=(0, 0), size=(2, 11))]


def square(x0, y0, x1, y1):
    return ext.Rectangle((x0, y0), (x1, y1))


def path_bar():
    """A straight path of width 1 from (0, 0) to (10, 0)."""
    path = ext.Path((0, 0), 1)
    path.segment((10, 0))
    return path


# ---- boolean ------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "operation, count, area",
    [
        ("+", 1, 28.0),
        ("*", 1, 4.0),
        ("-", 1, 12.0),
        ("^", 2, 24.0),
    ],
)
def test_boolean_overlapping_squares(operation, count, area):
    result = ext.boolean(square(0, 0, 4, 4), square(2, 2, 6, 6), operation)
    assert len(result) == count
    assert all(type(p) is ext.Polygon for p in result)
    assert total_area(result) == area


@pytest.mark.parametrize(
    "operation, count, area",
    [
        ("+", 1, 40.0),  # the cross
        ("*", 1, 4.0),  # the centre square
        ("-", 2, 18.0),  # the horizontal bar cut in two by the vertical one
        ("^", 4, 36.0),  # four arms
    ],
)
def test_boolean_crossing_bars(operation, count, area):
    horizontal, vertical = bars()
    result = ext.boolean(horizontal, vertical, operation)
    assert len(result) == count
    assert total_area(result) == area


@pytest.mark.parametrize("operation, count", [("+", 1), ("*", 4), ("-", 4), ("^", 9)])
def test_boolean_ring_and_bars(operation, count):
    result = ext.boolean(ring(), bars(), operation)
    assert len(result) == count
    # The areas obey the set identities (new vertices are snapped to the grid).
    a = ring().to_polygon().area()  # the shape's own area is the exact one, not its outline's
    b = 40.0
    both = total_area(ext.boolean(ring(), bars(), "*"))
    expected = {"+": a + b - both, "*": both, "-": a - both, "^": a + b - 2 * both}[operation]
    assert total_area(result) == pytest.approx(expected, rel=1e-4)


def test_boolean_results_are_new_and_operands_unchanged():
    first, second = square(0, 0, 4, 4), ext.Polygon([(2, 2), (6, 2), (6, 6), (2, 6)])
    before = second.vertices.copy()
    result = ext.boolean(second, first, "+")
    assert result[0] is not second
    np.testing.assert_array_equal(second.vertices, before)
    result[0].translate((100, 0))
    np.testing.assert_array_equal(second.vertices, before)


def test_boolean_polygon_with_hole():
    frame = ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], holes=[[(2, 2), (8, 2), (8, 8), (2, 8)]])
    result = ext.boolean(frame, square(4, 4, 6, 6), "+")
    assert len(result) == 2  # the island stays apart from the frame
    assert total_area(result) == 68.0
    result = ext.boolean(square(0, 0, 10, 10), square(2, 2, 8, 8), "-")
    assert len(result) == 1 and len(result[0].holes) == 1
    assert result[0].area() == 64.0


@pytest.mark.parametrize(
    "operand1, operand2, operation, area",
    [
        ([], [], "+", 0.0),
        ([square(0, 0, 1, 1), square(1, 0, 2, 1)], [], "+", 2.0),  # union with nothing merges
        ([square(0, 0, 1, 1)], [], "*", 0.0),
        ((s for s in [square(0, 0, 1, 1)]), (square(0, 0, 1, 1),), "^", 0.0),  # any iterable
        (ext.Circle(1), [square(-2, -2, 2, 0)], "-", None),
        (path_bar(), square(2, -2, 4, 2), "-", 8.0),  # paths count with their outline
        ([path_bar(), square(0, 0.5, 10, 2)], [], "+", 10.0 + 15.0),
    ],
)
def test_boolean_operand_forms(operand1, operand2, operation, area):
    result = ext.boolean(operand1, operand2, operation)
    if area is None:
        assert total_area(result) == pytest.approx(ext.Circle(1).to_polygon().area() / 2, rel=1e-12)
    else:
        assert total_area(result) == area


class Operation(str):
    pass


@pytest.mark.parametrize(
    "call",
    [
        lambda a, b: ext.boolean(a, b, "-"),
        lambda a, b: ext.boolean(a, b, operation="-"),
        lambda a, b: ext.boolean(a, operand2=b, operation="-"),
        lambda a, b: ext.boolean(operation="-", operand2=b, operand1=a),
        lambda a, b: ext.boolean(*[a, b], **{"operation": "-"}),
        lambda a, b: ext.boolean(a, b, Operation("-")),
    ],
)
def test_boolean_argument_forms(call):
    # The difference tells the operands apart: the first minus the second.
    result = call(square(0, 0, 4, 4), square(1, 1, 2, 2))
    assert len(result) == 1 and total_area(result) == 15.0


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda a: ext.boolean(a, a), TypeError, "boolean() missing required argument 'operation' (pos 3)"),
        (lambda a: ext.boolean(a, a, "+", 1), TypeError, "boolean() takes at most 3 arguments (4 given)"),
        (lambda a: ext.boolean(a, a, "+", operand1=a), TypeError, "boolean() takes at most 3 arguments (4 given)"),
        (lambda a: ext.boolean(a, operation="+"), TypeError, "boolean() missing required argument 'operand2' (pos 2)"),
        (lambda a: ext.boolean(a, a, "+\0"), ValueError, "embedded null character"),
    ],
)
def test_boolean_argument_errors(call, error, message):
    with pytest.raises(error) as info:
        call(square(0, 0, 1, 1))
    assert str(info.value) == message


@pytest.mark.parametrize("operation", ["", "++", "/", "x", "+ "])
def test_boolean_operation_error(operation):
    with pytest.raises(ValueError, match=None) as info:
        ext.boolean(square(0, 0, 1, 1), [], operation)
    assert str(info.value) == OPERATION_ERROR


def test_boolean_operation_checked_before_operands():
    with pytest.raises(ValueError):
        ext.boolean(1, 2, "/")
    with pytest.raises(TypeError):
        ext.boolean(square(0, 0, 1, 1), [], 3)


@pytest.mark.parametrize(
    "operand1, operand2, name",
    [
        (1, [], "operand1"),
        ([square(0, 0, 1, 1), "text"], [], "operand1"),
        ([[square(0, 0, 1, 1)]], [], "operand1"),  # nested iterables are not descended into
        (square(0, 0, 1, 1), [object()], "operand2"),
        (square(0, 0, 1, 1), {"a": 1}, "operand2"),
        (ext.Label("text"), [], "operand1"),
    ],
)
def test_boolean_operand_type_error(operand1, operand2, name):
    with pytest.raises(TypeError) as info:
        ext.boolean(operand1, operand2, "+")
    assert str(info.value) == OPERAND_ERROR.format(name)


@pytest.mark.parametrize("position", [0, 1])
def test_operand_none(position):
    operands = [square(0, 0, 1, 1), square(0, 0, 1, 1)]
    operands[position] = None
    with pytest.raises(TypeError, match=f"'operand{position + 1}' cannot be 'None'."):
        ext.boolean(*operands, "+")


def test_operand_iteration_error_propagates():
    def broken():
        yield square(0, 0, 1, 1)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        ext.boolean(broken(), [], "+")


def test_boolean_called_while_an_operand_is_read():
    # The generator runs booleans of its own while the outer call is still reading its operands.
    inner_results = []

    def operand():
        yield square(0, 0, 2, 2)
        inner_results.append(ext.boolean([square(10, 0, 11, 1), square(10, 0, 12, 1)], square(20, 0, 21, 1), "^"))
        yield square(1, 0, 3, 2)

    result = ext.boolean(operand(), [square(5, 0, 6, 1)], "+")
    assert sorted(p.area() for p in result) == [1.0, 6.0]
    assert sorted(p.area() for p in inner_results[0]) == [1.0, 2.0]


# ---- offset -------------------------------------------------------------------------------


def tilted_bar(width, angle, length=10):
    c, s = math.cos(angle), math.sin(angle)
    corners = [(-length / 2, -width / 2), (length / 2, -width / 2), (length / 2, width / 2), (-length / 2, width / 2)]
    return ext.Polygon([(c * x - s * y, s * x + c * y) for x, y in corners])


@pytest.mark.parametrize(
    "operand, distance, kwargs, count, area",
    [
        (square(0, 0, 2, 2), 1, {}, 1, 16.0),  # miter corners stay square
        (square(0, 0, 2, 2), 1, {"round_joins": True}, 1, 4 + 8 + math.pi),
        (square(0, 0, 4, 4), -1, {}, 1, 4.0),
        (square(0, 0, 4, 4), -1, {"round_joins": True}, 1, 4.0),
        (square(0, 0, 2, 2), -1, {}, 0, 0.0),  # eroded away
        (bars(), 1, {"round_joins": True}, 1, None),
        (bars(), -0.5, {}, 1, 10.0 + 10.0 - 1.0),  # merged before eroding: one cross of 1-wide bars
        (bars(), 0, {}, 1, 40.0),  # the merged cross
        ([square(0, 0, 1, 1), square(3, 0, 4, 1)], 1, {}, 1, 18.0),  # grown until they touch: one
        ([square(0, 0, 1, 1), square(3, 0, 4, 1)], 0.5, {}, 2, 8.0),
        # Eroded by half their width: what is left, snapped to the grid, bounds no region.
        (tilted_bar(0.5, 1.0), -0.25, {}, 0, 0.0),
        ([tilted_bar(0.5, 1.0), square(5, 5, 7, 7)], -0.25, {}, 1, 1.5 * 1.5),
    ],
)
def test_offset(operand, distance, kwargs, count, area):
    result = ext.offset(operand, distance, **kwargs)
    assert len(result) == count
    if area is not None:
        assert total_area(result) == pytest.approx(area, rel=2e-3 if kwargs.get("round_joins") else 1e-12)


def test_offset_round_joins_follow_tolerance():
    coarse = ext.offset(square(0, 0, 2, 2), 10, round_joins=True)[0]
    ext.config.tolerance = 0.0005
    fine = ext.offset(square(0, 0, 2, 2), 10, round_joins=True)[0]
    assert len(fine.vertices) > len(coarse.vertices)
    exact = 4 + 4 * 2 * 10 + math.pi * 100
    assert abs(fine.area() - exact) < abs(coarse.area() - exact)


@pytest.mark.parametrize(
    "trims, low, high",
    [
        ({}, (-1, -1), (3, 3)),
        ({"trim_x_min": True, "trim_x_max": True}, (0, -1), (2, 3)),
        ({"trim_y_min": True}, (-1, 0), (3, 3)),
        ({"trim_y_max": True}, (-1, -1), (3, 2)),
        ({"trim_x_min": True, "trim_x_max": True, "trim_y_min": True, "trim_y_max": True}, (0, 0), (2, 2)),
    ],
)
def test_offset_trim(trims, low, high):
    result = ext.offset(square(0, 0, 2, 2), 1, **trims)
    assert len(result) == 1
    np.testing.assert_allclose(result[0].bounds(), [low, high], atol=1e-12)
    assert result[0].area() == (high[0] - low[0]) * (high[1] - low[1])


def test_offset_trim_applies_to_the_whole_result():
    # Two squares far apart: the trim box spans both, so only the outer sides are trimmed.
    result = ext.offset([square(0, 0, 1, 1), square(10, 0, 11, 1)], 1, trim_x_min=True, trim_x_max=True)
    assert len(result) == 2
    low, high = union_bounds(result)
    np.testing.assert_allclose([low, high], [(0, -1), (11, 2)], atol=1e-12)
    # Each square is trimmed on its outer side only.
    assert sorted(p.area() for p in result) == [6.0, 6.0]


@pytest.mark.parametrize("distance", [-1, 0])
def test_offset_trim_without_dilation_changes_nothing(distance):
    operand = square(0, 0, 4, 4)
    plain = ext.offset(operand, distance)
    trimmed = ext.offset(operand, distance, trim_x_min=True, trim_y_max=True)
    assert total_area(plain) == total_area(trimmed)
    np.testing.assert_allclose(union_bounds(plain), union_bounds(trimmed), atol=1e-12)


@pytest.mark.parametrize(
    "distance, error, message",
    [
        (float("nan"), ValueError, "Argument 'distance' must be a finite number."),
        (float("inf"), ValueError, "Argument 'distance' must be a finite number."),
        (1e20, ValueError, "Argument 'distance' is too large."),
        (4e13, RuntimeError, "Polygon coordinates are too large to be processed."),
        ("1", TypeError, None),
    ],
)
def test_offset_bad_distance(distance, error, message):
    with pytest.raises(error) as info:
        ext.offset(square(0, 0, 1, 1), distance)
    if message:
        assert str(info.value) == message


def test_offset_operand_errors():
    with pytest.raises(TypeError, match="'operand' cannot be 'None'."):
        ext.offset(None, 1)
    with pytest.raises(TypeError) as info:
        ext.offset([square(0, 0, 1, 1), 5], 1)
    assert str(info.value) == OPERAND_ERROR.format("operand")


class _Micron(float):
    pass


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((0.5,), {}),
        ((), {"distance": 0.5}),
        ((_Micron(0.5),), {}),
        ((0.5, False), {}),
        ((0.5,), {"trim_x_min": False}),
    ],
)
def test_offset_argument_forms_agree(args, kwargs):
    operand = square(0, 0, 1, 1)
    expected = ext.offset(operand, 0.5)
    result = ext.offset(operand, *args, **kwargs)
    assert len(result) == len(expected) == 1
    np.testing.assert_allclose(result[0].vertices, expected[0].vertices, atol=1e-12)


@pytest.mark.parametrize(
    "args, kwargs",
    [
        ((), {}),
        ((0.5, False, False, False, False, False, False), {}),
        ((0.5,), {"distance": 0.5}),
        ((0.5,), {"dist": 1}),
    ],
)
def test_offset_bad_argument_forms(args, kwargs):
    with pytest.raises(TypeError):
        ext.offset(square(0, 0, 1, 1), *args, **kwargs)


# ---- heal ---------------------------------------------------------------------------------


def l_shape():
    # A 4 by 4 square with an arm 0.5 wide and 3 long on its right side.
    return ext.Polygon([(0, 0), (4, 0), (4, 1), (7, 1), (7, 1.5), (4, 1.5), (4, 4), (0, 4)])


@pytest.mark.parametrize(
    "operand, size, count, area",
    [
        ([square(0, 0, 2, 2), square(1, 1, 3, 3)], 0, 1, 7.0),  # merged operand
        (bars(), 3, 0, 0.0),  # wider than the bars: nothing survives
        (l_shape(), 1, 1, 16.0),  # the narrow arm goes
        (l_shape(), 0.25, 1, 17.5),  # the arm is wide enough to stay
        ([square(0, 0, 2, 2), square(2.2, 0, 4.2, 2)], 0.5, 1, 4.2 * 2),  # the gap closes
        ([square(0, 0, 2, 2), square(2.2, 0, 4.2, 2)], -0.5, 1, 4.2 * 2),  # closing first
        ([square(0, 0, 2, 2), square(2.2, 0, 4.2, 2)], 0.1, 2, 8.0),  # gap wider than the size
    ],
)
def test_heal(operand, size, count, area):
    result = ext.heal(operand, size)
    assert len(result) == count
    assert total_area(result) == pytest.approx(area, rel=1e-12)


def test_heal_errors():
    with pytest.raises(ValueError, match="'feature_size' must be a finite number."):
        ext.heal(square(0, 0, 1, 1), float("nan"))
    with pytest.raises(TypeError) as info:
        ext.heal(3, 1)
    assert str(info.value) == OPERAND_ERROR.format("operand")


# ---- envelope -----------------------------------------------------------------------------

CROSS_HULL_AREA = 121 - 4 * 4.5 * 4.5 / 2  # the octagon around the two bars


@pytest.mark.parametrize(
    "kwargs, kind, area, low, high",
    [
        ({}, ext.Polygon, CROSS_HULL_AREA, (-5.5, -5.5), (5.5, 5.5)),
        ({"use_box": True}, ext.Rectangle, 121.0, (-5.5, -5.5), (5.5, 5.5)),
        ({"use_box": True, "offset": 1}, ext.Rectangle, 169.0, (-6.5, -6.5), (6.5, 6.5)),
        ({"use_box": True, "offset": 1, "trim_x_min": True}, ext.Rectangle, 156.0, (-5.5, -6.5), (6.5, 6.5)),
        ({"use_box": True, "offset": 1, "trim_y_min": True, "trim_y_max": True}, ext.Rectangle, 143.0,
         (-6.5, -5.5), (6.5, 5.5)),
        ({"use_box": True, "round_joins": True}, ext.Polygon, 121.0, (-5.5, -5.5), (5.5, 5.5)),
        ({"use_box": True, "round_joins": True, "offset": 1}, ext.Polygon, 121 + 44 + math.pi,
         (-6.5, -6.5), (6.5, 6.5)),
        ({"use_box": True, "round_joins": True, "offset": 1, "trim_x_max": True}, ext.Polygon,
         121 + 33 + math.pi / 2, (-6.5, -6.5), (5.5, 6.5)),
        ({"offset": 1, "trim_y_max": True}, ext.Polygon, None, (-6.5, -6.5), (6.5, 5.5)),
    ],
)
def test_envelope(kwargs, kind, area, low, high):
    result = ext.envelope(bars(), **kwargs)
    assert type(result) is kind
    if area is not None:
        assert result.area() == pytest.approx(area, rel=2e-3 if kwargs.get("round_joins") else 1e-12)
    np.testing.assert_allclose(result.bounds(), [low, high], atol=1e-12)


def test_envelope_of_the_hull_grows_with_miter_joins():
    hull = ext.envelope(bars())
    grown = ext.envelope(bars(), 1)
    assert len(grown.vertices) == len(hull.vertices)
    assert grown.area() > hull.area() + 1 * hull.perimeter()
    assert ext.boolean(grown, hull, "*")[0].area() == pytest.approx(hull.area())


def test_envelope_hull_ignores_holes_and_collects_all_operands():
    frame = ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], holes=[[(2, 2), (8, 2), (8, 8), (2, 8)]])
    result = ext.envelope([frame, ext.Circle(1, center=(20, 5))])
    assert result.holes == ()
    assert result.bounds()[1][0] == pytest.approx(21)
    assert len(result.vertices) >= 5


@pytest.mark.parametrize(
    "operand, kwargs, error, message",
    [
        (bars(), {"offset": -1}, ValueError, "The envelope 'offset' cannot be negative."),
        ([], {}, RuntimeError, "No valid operands found."),
        ((), {"use_box": True}, RuntimeError, "No valid operands found."),
        (None, {}, TypeError, "'operand' cannot be 'None'."),
        ([square(0, 0, 1, 1), 2], {}, TypeError, OPERAND_ERROR.format("operand")),
        (bars(), {"offset": float("nan")}, ValueError, "Argument 'offset' must be a finite number."),
    ],
)
def test_envelope_errors(operand, kwargs, error, message):
    with pytest.raises(error) as info:
        ext.envelope(operand, **kwargs)
    assert str(info.value) == message


def test_envelope_negative_offset_checked_before_operand():
    with pytest.raises(ValueError):
        ext.envelope(None, offset=-1)
