import numpy as np
import pytest

from tessarindle import extension as ext

VALUE_ERROR = "Argument 'value' must be a scalar, sequence of scalars, or sequence of 2D coordinates."


@pytest.mark.parametrize(
    "value, kwargs, expected",
    [
        (1.5e-3, {}, 2e-3),  # halves go to the larger multiple
        (-1.5e-3, {}, -1e-3),  # ... for negative values too
        (1.4e-3, {}, 1e-3),
        (1.6e-3, {}, 2e-3),
        (1.5e-3, {"multiple": 2}, 2e-3),
        (2.9e-3, {"multiple": 2}, 2e-3),
        (3e-3, {"multiple": 2}, 4e-3),
        (-3e-5, {"grid": 5e-5}, -5e-5),  # odd step: no halves
        (2e-5, {"grid": 5e-5}, 0.0),
        (0.26, {"grid": 0.5}, 0.5),
        (-0.25, {"grid": 0.5}, 0.0),
        (7, {"grid": 2.0}, 8.0),
        (np.float32(1.5e-3), {}, 2e-3),
        (np.int64(3), {"grid": 2}, 4.0),
        (np.array(1.5e-3), {}, 2e-3),  # a 0-d array is a number
    ],
)
def test_snap_scalar(value, kwargs, expected):
    result = ext.snap_to_grid(value, **kwargs)
    assert type(result) is float
    assert result == pytest.approx(expected, abs=1e-15)


def test_snap_single_units_are_fixed_points():
    # With a 1-unit step every whole number of units is unchanged, 0 included.
    values = [0.0, 1e-5, -1e-5, 3.21e-3, -123.45678]
    ext.config.grid = 1e-3
    for v in values:
        assert ext.snap_to_grid(v, grid=1e-5) == pytest.approx(v, abs=1e-15)


def test_snap_uses_configured_grid():
    ext.config.grid = 0.01
    assert ext.snap_to_grid(0.015) == pytest.approx(0.02)
    assert ext.snap_to_grid(0.014) == pytest.approx(0.01)
    assert ext.grid_floor(0.019) == pytest.approx(0.01)
    assert ext.grid_ceil(0.011) == pytest.approx(0.02)


@pytest.mark.parametrize(
    "function, value, kwargs, expected",
    [
        (ext.grid_floor, -1.5e-3, {}, -2e-3),
        (ext.grid_floor, 1.9e-3, {}, 1e-3),
        (ext.grid_floor, 2e-3, {}, 2e-3),
        (ext.grid_floor, 0.7, {"grid": 0.25, "multiple": 2}, 0.5),
        (ext.grid_ceil, 1.1e-3, {}, 2e-3),
        (ext.grid_ceil, -1.9e-3, {}, -1e-3),
        (ext.grid_ceil, 0.3, {"grid": 0.25, "multiple": 2}, 0.5),
        # No rounding to internal units first: 4e-6 um is above 0 and ceils to a full step.
        (ext.grid_ceil, 4e-6, {}, 1e-3),
        (ext.grid_floor, -4e-6, {}, -1e-3),
    ],
)
def test_floor_and_ceil(function, value, kwargs, expected):
    result = function(value, **kwargs)
    assert type(result) is float
    assert result == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize(
    "function, value, expected, shape",
    [
        (ext.snap_to_grid, [(1.5e-3, -1.5e-3)], [[2e-3, -1e-3]], (1, 2)),
        (ext.snap_to_grid, [1.5e-3, -1.5e-3], [2e-3, -1e-3], (2,)),
        (ext.snap_to_grid, ((1.5e-3, 0.0), [2.4e-3, 1]), [[2e-3, 0], [2e-3, 1]], (2, 2)),
        (ext.snap_to_grid, [(1.5e-3, 1j)], None, None),  # a pair item must be real
        (ext.snap_to_grid, [1.5e-3 + 2.6e-3j], [[2e-3, 3e-3]], (1, 2)),  # complex point
        (ext.snap_to_grid, np.array([[1.5e-3, 2], [3, -1.5e-3]]), [[2e-3, 2], [3, -1e-3]], (2, 2)),
        (ext.snap_to_grid, np.array([[1, 2]], dtype=np.int32), [[1, 2]], (1, 2)),
        (ext.snap_to_grid, np.array([1.5e-3, 2.0], dtype=np.float32), [2e-3, 2.0], (2,)),
        (ext.snap_to_grid, np.array([[1.5e-3, 2, 3]]), None, None),  # rows of 3: not points
        (ext.grid_floor, [(1.5e-3, -1.5e-3)], [[1e-3, -2e-3]], (1, 2)),
        (ext.grid_ceil, [1.5e-3, -1.5e-3], [2e-3, -1e-3], (2,)),
        (ext.snap_to_grid, [], np.zeros((0, 2)), (0, 2)),
        (ext.grid_floor, (), np.zeros((0, 2)), (0, 2)),
        (ext.grid_ceil, np.zeros(0), np.zeros((0, 2)), (0, 2)),
    ],
)
def test_sequences(function, value, expected, shape):
    if expected is None:
        with pytest.raises(TypeError, match="^" + VALUE_ERROR.replace("(", r"\(").replace(")", r"\)")):
            function(value)
        return
    result = function(value)
    assert isinstance(result, np.ndarray)
    assert result.dtype == np.float64
    assert result.shape == shape
    np.testing.assert_allclose(result, expected, atol=1e-12)


def test_argument_not_modified():
    points = np.array([[1.5e-3, 2.4e-3]])
    numbers = [1.5e-3, 2.4e-3]
    ext.snap_to_grid(points)
    ext.grid_floor(numbers)
    assert points.tolist() == [[1.5e-3, 2.4e-3]]
    assert numbers == [1.5e-3, 2.4e-3]


def test_nested_and_mixed_sequences():
    # Points nested one level deeper are neither points nor numbers.
    for value in ([[(1, 2)]], [1, (2, 3)], [(1, 2), 3], ["a", "b"]):
        with pytest.raises(TypeError) as info:
            ext.snap_to_grid(value)
        assert str(info.value) == VALUE_ERROR


def test_non_finite_values_pass_unchanged():
    result = ext.snap_to_grid([float("nan"), float("inf"), -float("inf")])
    assert np.isnan(result[0]) and result[1] == np.inf and result[2] == -np.inf
    points = ext.snap_to_grid([(float("nan"), 1.5e-3)])
    assert np.isnan(points[0, 0]) and points[0, 1] == pytest.approx(2e-3)
    assert np.isnan(ext.snap_to_grid(float("nan")))


@pytest.mark.parametrize("value", [1e300, -1e15, [1.0, 1e20], [(1.0, -1e20)]])
def test_snap_out_of_range(value):
    # Beyond the 64-bit internal coordinates there is no grid position to snap to.
    with pytest.raises(OverflowError) as info:
        ext.snap_to_grid(value)
    assert str(info.value) == "Argument 'value' is too large to snap to the grid."
    assert np.all(np.isfinite(ext.grid_floor(value)))  # floor and ceil work in floating point


@pytest.mark.parametrize("function", [ext.snap_to_grid, ext.grid_floor, ext.grid_ceil])
@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"grid": 0}, ValueError, "'grid' must be greater than 0."),
        ({"grid": 4e-6}, ValueError, "'grid' must be greater than 0."),
        ({"grid": -1.0}, ValueError, "'grid' must be greater than 0."),
        ({"grid": float("nan")}, ValueError, "'grid' must be greater than 0."),
        ({"multiple": 0}, ValueError, "'multiple' must be greater than 0."),
        ({"multiple": -3}, ValueError, "'multiple' must be greater than 0."),
        ({"grid": 1e300, "multiple": 7}, OverflowError, None),
    ],
)
def test_bad_grid(function, kwargs, error, message):
    with pytest.raises(error) as info:
        function(1.0, **kwargs)
    if message:
        assert str(info.value) == message


@pytest.mark.parametrize("function", [ext.snap_to_grid, ext.grid_floor, ext.grid_ceil])
@pytest.mark.parametrize("value", ["abc", None, {"a": 1}, object(), 1 + 2j])
def test_bad_value(function, value):
    with pytest.raises(TypeError) as info:
        function(value)
    assert str(info.value) == VALUE_ERROR


def test_grid_checked_before_value():
    with pytest.raises(ValueError):
        ext.snap_to_grid("abc", grid=0)
    with pytest.raises(TypeError):  # the float conversion's own error
        ext.snap_to_grid(1.0, grid="x")


def test_keywords_and_arity():
    assert ext.snap_to_grid(value=1.5e-3, grid=1e-3, multiple=1) == pytest.approx(2e-3)
    with pytest.raises(TypeError, match="snap_to_grid"):
        ext.snap_to_grid()
    with pytest.raises(TypeError, match="grid_floor"):
        ext.grid_floor(1, None, 1, 4)
    with pytest.raises(TypeError):
        ext.grid_floor(1, None, 1.5)
