"""Argument conversion as seen through the bindings that use the shared converters.

With a grid of one internal unit (1e-5 um) `snap_to_grid` returns its argument converted to
internal units and back, so it shows how numbers, points and sequences are read.
"""
import numpy as np
import pytest

from tessarindle import extension as ext

UNIT = 1e-5
VALUE_ERROR = "Argument 'value' must be a scalar, sequence of scalars, or sequence of 2D coordinates."


def convert(value):
    return ext.snap_to_grid(value, grid=UNIT)


@pytest.mark.parametrize(
    "value, expected",
    [
        (3, 3.0),
        (-2.5, -2.5),
        (True, 1.0),
        (np.float64(0.25), 0.25),
        (np.float32(0.5), 0.5),
        (np.float16(1.5), 1.5),
        (np.int8(-7), -7.0),
        (np.uint64(12), 12.0),
        (np.array(0.75), 0.75),
        (np.array([[[1.0]]])[0, 0, 0], 1.0),
    ],
)
def test_numbers(value, expected):
    result = convert(value)
    assert type(result) is float
    assert result == expected


@pytest.mark.parametrize(
    "value, expected",
    [
        # Lengths enter as the nearest internal unit, halves away from zero.
        (5e-6, 1e-5),
        (-5e-6, -1e-5),
        (4.9e-6, 0.0),
        (1.5e-5, 2e-5),
        (-2.5e-5, -3e-5),
        (123.456784, 123.45678),
    ],
)
def test_unit_rounding(value, expected):
    assert convert(value) == pytest.approx(expected, abs=1e-15)


@pytest.mark.parametrize(
    "value, expected",
    [
        ([1, 2.5, True], [1, 2.5, 1]),
        ((np.float32(0.5), np.int16(3), np.array(2.0)), [0.5, 3, 2]),
        (np.array([1, 2, 3], dtype=np.int8), [1, 2, 3]),
        (np.array([1, 2], dtype=np.uint64), [1, 2]),
        (np.array([0.5, 1.5], dtype=np.float16), [0.5, 1.5]),
        (np.array([True, False]), [1, 0]),
        (np.arange(10.0)[::3], [0, 3, 6, 9]),  # not contiguous
        (np.array([1, 2], dtype=object), [1, 2]),
        (range(3), [0, 1, 2]),
    ],
)
def test_number_sequences(value, expected):
    result = convert(value)
    assert result.dtype == np.float64 and result.shape == (len(expected),)
    np.testing.assert_allclose(result, expected, atol=1e-12)


@pytest.mark.parametrize(
    "value, expected",
    [
        ([(1, 2), [3, 4]], [[1, 2], [3, 4]]),
        ([1 + 2j, 3j], [[1, 2], [0, 3]]),  # complex numbers are points
        ([np.complex128(1 - 1j)], [[1, -1]]),
        (((np.float32(0.5), np.int64(2)),), [[0.5, 2]]),
        ([np.array([1, 2])], [[1, 2]]),
        (np.array([[1, 2], [3, 4]], dtype=np.int32), [[1, 2], [3, 4]]),
        (np.array([[1, 2], [3, 4]], dtype=np.float32, order="F"), [[1, 2], [3, 4]]),
        (np.array([[1, 2, 0], [3, 4, 0]])[:, :2], [[1, 2], [3, 4]]),
        (np.array([[1, 2], [3, 4]]).T, [[1, 3], [2, 4]]),
        (np.array([1 + 1j, 2 - 2j]), [[1, 1], [2, -2]]),
        (np.array([[True, False]]), [[1, 0]]),
        ([], np.zeros((0, 2))),
        (np.zeros((0, 2)), np.zeros((0, 2))),
    ],
)
def test_point_sequences(value, expected):
    result = convert(value)
    assert result.dtype == np.float64 and result.shape == np.shape(expected)
    np.testing.assert_allclose(result, expected, atol=1e-12)


@pytest.mark.parametrize(
    "value",
    [
        "text",
        None,
        {"a": 1},
        object(),
        1 + 2j,  # complex scalars are not lengths
        [1, 2j],  # complex items in a number sequence
        [(1, 2), 3],
        [(1, 2, 3)],
        [[(1, 2)]],
        np.zeros((2, 3)),
        np.zeros((2, 2, 2)),
        [np.array([1.0])],  # an array item where a number is expected
        np.array(["a", "b"]),
        [(1, "2")],
    ],
)
def test_wrong_types(value):
    with pytest.raises(TypeError) as info:
        convert(value)
    assert str(info.value) == VALUE_ERROR


def test_large_array_round_trip():
    points = np.random.default_rng(1).integers(-10**9, 10**9, size=(20000, 2)) * UNIT
    result = convert(points)
    np.testing.assert_allclose(result, points, rtol=0, atol=1e-9)
    assert not np.shares_memory(result, points)
