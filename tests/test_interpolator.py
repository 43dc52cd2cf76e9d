import math
import struct
import warnings

import numpy
import pytest
import scipy.interpolate

from round_trip import ROUND_TRIPS, import_record, stored_copy
from stores import json_record
from tessarindle import extension as ext
from tsr_format import encode_uint, single_record_file

Interpolator = ext.Interpolator


def assert_close(actual, expected):
    numpy.testing.assert_allclose(actual, expected, rtol=1e-12, atol=1e-12)


def test_linear_by_default_with_extrapolation():
    interp = Interpolator([0, 1, 2], [-1, 1, 1])
    assert (interp.method, interp.coords, interp.extrapolation) == ("linear", "real_imag", "extrapolate")
    result = interp([0, 1.5])
    assert isinstance(result, numpy.ndarray) and result.dtype == numpy.float64
    assert_close(result, [-1, 1])
    single = interp(0.5)
    assert type(single) is float and single == 0.0
    assert interp(-1) == pytest.approx(-3.0)
    assert interp(x=numpy.float64(0.25)) == pytest.approx(-0.5)
    assert interp(numpy.array(0.25)) == pytest.approx(-0.5)


def test_several_columns_and_constant_extrapolation():
    x = [0, 1, 2]
    y = [[-1, 1, 1], [0, -1, -2]]
    result = Interpolator(x, y)([0.5, 1, 3])
    assert result.shape == (2, 3)
    assert_close(result, [[0, 1, 1], [-0.5, -1, -3]])
    clamped = Interpolator(x, y, extrapolation="constant")
    assert clamped.extrapolation == "constant"
    assert_close(clamped([0.5, 1, 3]), [[0, 1, 1], [-0.5, -1, -2]])
    assert_close(clamped([-5]), [[-1], [0]])
    assert_close(clamped(10), [1, -2])
    assert isinstance(Interpolator(x, y)(0.5), numpy.ndarray)


def test_text_forms():
    interp = Interpolator([0, 1, 2], [-1, 1, 1])
    assert repr(interp) == (
        'Interpolator(x=[0, 1, 2], y=[-1, 1, 1], method="linear", coords="real_imag", '
        'extrapolation="extrapolate", parameter_names=())'
    )
    assert str(interp) == "Interpolator for 1 value with 3 samples"
    multi = Interpolator(
        [[0, 0], [1, -1], [2, 0]], [[1j, 1 - 2j, -2j], [3, 0.5, 1e-7]], parameter_names=("a", "b")
    )
    assert repr(multi) == (
        'Interpolator(x=[[0, 0], [1, -1], [2, 0]], y=[[1j, 1-2j, -2j], [3, 0.5, 1e-07]], method="linear", '
        'coords="real_imag", extrapolation="extrapolate", parameter_names=("a", "b"))'
    )
    assert str(multi) == "Interpolator for 2 values with 3 samples and 2 parameters"
    complex_scalar = Interpolator([0, 1], [3 + 0j, 2.5 - 1e6j], coords="mag_phase", parameter_names=["f"])
    assert repr(complex_scalar) == (
        'Interpolator(x=[0, 1], y=[3+0j, 2.5-1e+06j], method="linear", coords="mag_phase", '
        'extrapolation="extrapolate", parameter_names=("f"))'
    )


def test_multidimensional_linear():
    interp = Interpolator([[0, 0], [1, -1], [2, 0]], [10, 20, 30], parameter_names=("param1", "param2"))
    point = interp([0.5, -0.5])
    assert type(point) is float and point == pytest.approx(15.0)
    points = interp([[0, 0], [1.5, 0]])
    assert points.shape == (2,) and points.dtype == numpy.float64
    assert_close(points, [10, 25])
    assert math.isnan(interp([5, 5]))  # outside the hull
    assert interp.parameter_names == ("param1", "param2")
    assert interp.x.shape == (3, 2)
    assert_close(interp.x, [[0, 0], [1, -1], [2, 0]])


def test_multidimensional_needs_linear():
    with pytest.raises(ValueError, match=r"^Multidimensional interpolation is only available with 'linear' method\.$"):
        Interpolator([[0, 0], [1, 0], [0, 1]], [1, 2, 3], method="pchip")


def test_multidimensional_constant_extrapolation_warns():
    with pytest.warns(RuntimeWarning, match="Constant extrapolation is only supported for single-parameter"):
        interp = Interpolator([[0, 0], [1, 0], [0, 1]], [1, 2, 3], extrapolation="constant")
    assert interp.extrapolation == "extrapolate"
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            Interpolator([[0, 0], [1, 0], [0, 1]], [1, 2, 3], extrapolation="constant")


@pytest.mark.parametrize(
    "method, make",
    [
        ("linear", lambda x, y: scipy.interpolate.make_interp_spline(x, y, k=1, axis=0)),
        ("barycentric", lambda x, y: scipy.interpolate.BarycentricInterpolator(x, y, axis=0)),
        ("cubicspline", lambda x, y: scipy.interpolate.CubicSpline(x, y, axis=0)),
        ("pchip", lambda x, y: scipy.interpolate.PchipInterpolator(x, y, axis=0)),
        ("akima", lambda x, y: scipy.interpolate.Akima1DInterpolator(x, y, axis=0, extrapolate=True)),
        (
            "makima",
            lambda x, y: scipy.interpolate.Akima1DInterpolator(x, y, axis=0, method="makima", extrapolate=True),
        ),
    ],
)
def test_every_method_matches_scipy(method, make):
    x = numpy.array([0.0, 0.7, 1.5, 2.0, 3.2, 4.0])
    y = numpy.array([[1.0, 3.0, 2.0, -1.0, 0.5, 4.0], [0.0, 1.0, 4.0, 9.0, 16.0, 25.0]])
    query = numpy.array([-0.5, 0.2, 1.0, 2.5, 3.9, 4.5])
    interp = Interpolator(x, y, method=method)
    assert interp.method == method
    expected = make(x, y.T)(query).T
    assert_close(interp(query), expected)
    assert_close(Interpolator(x, y[0], method=method)(query), expected[0])


@pytest.mark.parametrize("value, stored", [(2.0, [1.6, 2, 2.4]), (0.0, [0, 0.5, 1]), (-2.0, [-1.6, -2, -2.4])])
@pytest.mark.parametrize("extrapolation", ["extrapolate", "constant"])
def test_single_sample(value, stored, extrapolation):
    interp = Interpolator([value], [5.0], extrapolation=extrapolation)
    assert_close(interp.x, stored)
    assert_close(interp.y, [5, 5, 5])
    assert interp(value) == pytest.approx(5.0)
    assert interp(123.0) == pytest.approx(5.0)


def test_samples_are_sorted():
    interp = Interpolator([2, 0, 1], [20, 0, 10])
    assert_close(interp.x, [0, 1, 2])
    assert_close(interp.y, [0, 10, 20])
    several = Interpolator([3, 1, 2], [[3, 1, 2], [3j, 1j, 2j]])
    assert_close(several.x, [1, 2, 3])
    assert_close(several.y[1], [1j, 2j, 3j])
    assert_close(several(1.5), [1.5, 1.5j])


def test_complex_values_real_imag():
    interp = Interpolator([0, 1, 2], [0, 1 + 1j, 2])
    value = interp(0.5)
    assert type(value) is complex and value == pytest.approx(0.5 + 0.5j)
    values = interp([0.5, 1.5])
    assert values.dtype == numpy.complex128
    assert_close(values, [0.5 + 0.5j, 1.5 + 0.5j])
    mixed = Interpolator([0, 1, 2], [[1, 2, 3], [1j, 0, -1j]])
    result = mixed([0.5, 1.5])
    assert result.dtype == numpy.complex128 and result.shape == (2, 2)
    assert_close(result, [[1.5, 2.5], [0.5j, -0.5j]])
    assert_close(mixed(0.5), [1.5, 0.5j])
    assert mixed(0.5).shape == (2,)


def test_real_list_and_complex_array_with_zero_imaginary_parts():
    real = Interpolator([0, 1], [1.0, 3.0])
    cplx = Interpolator([0, 1], numpy.array([1.0, 3.0], dtype=complex))
    assert type(real(0.5)) is float
    assert type(cplx(0.5)) is complex and cplx(0.5) == 2 + 0j
    assert real.y.dtype == numpy.float64 and cplx.y.dtype == numpy.complex128
    assert real != cplx


def test_mag_phase_unwraps_one_parameter():
    angles = numpy.radians([170.0, -170.0])
    y = numpy.exp(1j * angles)
    interp = Interpolator([0, 1], y, coords="mag_phase")
    assert interp(0.5) == pytest.approx(-1.0 + 0j, abs=1e-12)
    plain = Interpolator([0, 1], y)
    assert plain(0.5) == pytest.approx(math.cos(angles[0]) + 0j, abs=1e-12)  # along the chord
    magnitudes = Interpolator([0, 1], [1j, 4j], coords="mag_phase")([0.5])
    assert_close(magnitudes, [2.5j])


def test_mag_phase_not_unwrapped_with_two_parameters():
    angles = numpy.radians([170.0, -170.0, 170.0])
    y = numpy.exp(1j * angles)
    interp = Interpolator([[0, 0], [1, 0], [0, 1]], y, coords="mag_phase")
    # the raw phases average to 0, so the midpoint lies on the positive real axis
    assert interp([0.5, 0]) == pytest.approx(1.0 + 0j, abs=1e-12)


def test_y_attribute_forms():
    scalar = Interpolator([0, 1], [1, 2])
    assert isinstance(scalar.y, numpy.ndarray)
    several = Interpolator([0, 1], [[1, 2], [1j, 2]])
    assert isinstance(several.y, list) and len(several.y) == 2
    assert several.y[0].dtype == numpy.float64 and several.y[1].dtype == numpy.complex128
    nested = Interpolator([[0], [1], [2]], [[1, 2, 3]])
    assert nested.x.shape == (3,)
    assert_close(nested(1.5), [2.5])


def test_parameter_names_attribute():
    interp = Interpolator([[0, 0], [1, 0], [0, 1]], [1, 2, 3])
    assert interp.parameter_names is None
    interp.parameter_names = ["a", "b"]
    assert interp.parameter_names == ("a", "b")
    with pytest.raises(ValueError, match=r"^'parameter_names' length \(3\) must match the number of parameters \(2\)\.$"):
        interp.parameter_names = ["a", "b", "c"]
    with pytest.raises(TypeError, match="^All items in 'parameter_names' must be strings.$"):
        interp.parameter_names = ["a", 1]
    with pytest.raises(TypeError, match=r"^'parameter_names' must be a sequence or None\.$"):
        interp.parameter_names = 3
    with pytest.raises(TypeError):
        del interp.parameter_names
    assert interp.parameter_names == ("a", "b")
    interp.parameter_names = []
    assert interp.parameter_names is None
    interp.parameter_names = ("c", "d")
    interp.parameter_names = None
    assert interp.parameter_names is None


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([0, 1], [0, 1]), {"method": "spline"}, ValueError, "Invalid method"),
        (([0, 1], [0, 1]), {"coords": "polar"}, ValueError, "Invalid coords"),
        (([0, 1], [0, 1]), {"extrapolation": "clamp"}, ValueError, "Invalid extrapolation"),
        (([], []), {}, RuntimeError, "Independent variable 'x' cannot be empty."),
        ((None, [1]), {}, TypeError, "'x' must be a sequence."),
        ((3, [1]), {}, TypeError, "'x' must be a sequence."),
        (([[]], [1]), {}, RuntimeError, "Independent variable 'x' must have at least 1 dimension."),
        (([[0, 1], [1]], [1, 2]), {}, RuntimeError, "All samples in 'x' must have the same dimension."),
        (([[0, 1], ["a", 1]], [1, 2]), {}, RuntimeError, "Error parsing item 'x[i][0]'."),
        (([0, 1], None), {}, TypeError, "'y' must be a sequence."),
        (([0, 1], [1, 2, 3]), {}, RuntimeError, "'x' and 'y' must have the same length."),
        (([0, 1], [[1, 2], [1]]), {}, RuntimeError, "Each 'y' value sequence must have the same size as 'x'."),
        (([0, 1], [[1, 2], ["a", 1]]), {}, RuntimeError, "Error parsing item 'y[0]'."),
        (([0, 1], [1, 2]), {"parameter_names": 5}, TypeError, "'parameter_names' must be a sequence or None."),
        (
            ([0, 1], [1, 2]),
            {"parameter_names": ["a", "b"]},
            ValueError,
            "'parameter_names' length (2) must match the number of parameters (1).",
        ),
        (([0, 1], [1, 2]), {"parameter_names": [1]}, TypeError, "All items in 'parameter_names' must be strings."),
    ],
)
def test_constructor_errors(args, kwargs, error, message):
    with pytest.raises(error) as info:
        Interpolator(*args, **kwargs)
    assert str(info.value) == message


def test_scipy_errors_pass_through():
    with pytest.raises(ValueError):
        Interpolator([0, 0, 1], [1, 2, 3], method="cubicspline")


@pytest.mark.parametrize(
    "x, dims, error, message",
    [
        (None, 1, TypeError, "'x' must be a number or sequence."),
        ({"a": 1}, 1, TypeError, "'x' must be a number or sequence."),
        (3, 2, TypeError, "'x' must be a sequence."),
        ([], 2, RuntimeError, "'x' must be a non-empty sequence."),
        ([1, 2, 3], 2, RuntimeError, "'x' must have length 2."),
        ([[1, 2, 3]], 2, RuntimeError, "All items in 'x' must have length 2."),
        ([None], 2, RuntimeError, "All items in 'x' must have length 2."),
        (
            [[0.5, 1]],
            1,
            RuntimeError,
            "Invalid output. Expected dimension 2 and shape (1, 1), got dimension 3 and shape (1, 2).",
        ),
    ],
)
def test_call_errors(x, dims, error, message):
    if dims == 1:
        interp = Interpolator([0, 1, 2], [0, 1, 2])
    else:
        interp = Interpolator([[0, 0], [1, 0], [0, 1]], [0, 1, 2])
    with pytest.raises(error) as info:
        interp(x)
    assert str(info.value) == message


def test_call_argument_count():
    interp = Interpolator([0, 1], [0, 1])
    with pytest.raises(TypeError):
        interp()
    with pytest.raises(TypeError):
        interp(1, 2)


@pytest.mark.parametrize(
    "other, equal",
    [
        (([0, 1, 2], [1, 2, 3]), True),
        (([0, 1, 2], [1, 2, 4]), False),
        (([0, 1, 3], [1, 2, 3]), False),
        (([0, 1, 2], [[1, 2, 3]]), False),  # not scalar-valued
        (([0, 1, 2], [1 + 0j, 2, 3]), False),  # complex variable
        (([0, 1, 2], [1, 2, 3], "pchip"), False),
        (([0, 1, 2], [1, 2, 3], "linear", "mag_phase"), False),
        (([0, 1, 2], [1, 2, 3], "linear", "real_imag", "constant"), False),
        (([0, 1, 2], [1, 2, 3], "linear", "real_imag", "extrapolate", ["p"]), False),
    ],
)
def test_equality(other, equal):
    interp = Interpolator([0, 1, 2], [1, 2, 3])
    assert (interp == Interpolator(*other)) is equal
    assert (interp != Interpolator(*other)) is not equal


# ---- Stored records ----

STORED = {
    "scalar real": lambda: Interpolator([0, 1, 2], [-1, 1, 1]),
    "complex mag_phase": lambda: Interpolator([0, 1, 3], [1j, -1, 2 + 2j], method="pchip", coords="mag_phase"),
    "several values": lambda: Interpolator([0, 1], [[1, 2], [3j, 4]], extrapolation="constant", parameter_names=["f"]),
    "two parameters": lambda: Interpolator(
        [[0, 0], [1, -1], [2, 0]], [[10, 20, 30], [1j, 2j, 3j]], parameter_names=("p1", "p2")
    ),
    "single sample": lambda: Interpolator([-2.0], [5.0], method="makima"),
}


@ROUND_TRIPS
@pytest.mark.parametrize("make", STORED.values(), ids=STORED.keys())
def test_records_round_trip(tmp_path, round_trip, make):
    original = make()
    loaded = stored_copy(round_trip, tmp_path, original)
    assert loaded == original and repr(loaded) == repr(original)
    query = [[0.5, -0.25]] if len(loaded.x.shape) == 2 else [0.5, 1.7]
    assert_close(loaded(query), original(query))


def test_json_record():
    interp = Interpolator([0, 1], [[1, 2], [3j, 4]], method="akima", coords="mag_phase", parameter_names=["f"])
    assert json_record(interp) == {
        "type": 32,
        "type_version": "0.0",
        "scalar_value": 0,
        "method": "akima",
        "coords": "mag_phase",
        "extrapolation": "extrapolate",
        "parameter_names": ["f"],
        "x": [[0.0], [1.0]],
        "y": [[1.0, 2.0], [[0.0, 3.0], [4.0, 0.0]]],
        "properties": None,
    }
    assert json_record(Interpolator([0, 1], [5, 6]))["scalar_value"] == 1


def interpolator_record(**change):
    record = {
        "type": 32,
        "scalar_value": 1,
        "method": "linear",
        "coords": "real_imag",
        "extrapolation": "extrapolate",
        "parameter_names": [],
        "x": [[0], [1], [2]],
        "y": [[0, 10, 20]],
        "properties": None,
    }
    record.update(change)
    return record


@pytest.mark.parametrize(
    "change, check",
    [
        ({"x": [0, 1, 2]}, lambda i: i.x.tolist() == [0, 1, 2] and i(0.5) == 5),
        ({"x": {"a": [0], "b": [1], "c": [2]}}, lambda i: i.x.tolist() == [0, 1, 2]),
        ({"method": "Linear"}, lambda i: i.method == "linear"),
        ({"method": "pchip", "coords": "mag_phase"}, lambda i: (i.method, i.coords) == ("pchip", "mag_phase")),
        ({"method": 2, "extrapolation": "clamp"}, lambda i: (i.method, i.extrapolation) == ("linear", "extrapolate")),
        ({"extrapolation": "constant"}, lambda i: i.extrapolation == "constant" and i(5) == 20),
        ({"y": [[[0, 1], [10, 0], [20, -1]]]}, lambda i: i(0.5) == 5 + 0.5j),
        ({"y": [[0, 10, 20], [[0, 0], [1, 1], [2, 2]]], "scalar_value": 0},
         lambda i: i(0.5).tolist() == [5, 0.5 + 0.5j]),
        ({"parameter_names": ["t"]}, lambda i: i.parameter_names == ("t",)),
    ],
)
def test_json_reader_forms(change, check):
    assert check(import_record(interpolator_record(**change), 32))


def test_json_reader_empty_table():
    # No samples: an empty value list is a complex variable without values.
    interp = import_record(interpolator_record(x=[], y=[[]]), 32)
    assert str(interp) == "Interpolator for 1 value with 0 samples"
    assert interp.x.shape == (0, 0) and interp.y.dtype == numpy.complex128
    with pytest.raises(RuntimeError, match="^Independent variable 'x' must have at least 1 dimension.$"):
        interp(0.5)


@pytest.mark.parametrize(
    "change, message",
    [
        ({"type": 33}, "Expected type 'Interpolator', found 'ZMatrix'."),
        ({"type": 40}, "Expected type 'Interpolator', found ''."),
        ({"x": [[]]}, "Invalid 'Interpolator' dimension."),
        ({"x": [None, [1]]}, "Invalid 'Interpolator' dimension."),
        ({"x": [[0], [1, 2], [2]]}, "All 'Interpolator' samples must have the same dimension."),
        ({"x": [[0], ["a"], [2]]}, "type must be number, but is string"),
        ({"y": [[0, 10]]}, "Size of 'Interpolator' values must match the number of samples."),
        ({"y": [[[0], [1, 1], [2, 2]]]}, "array index 1 is out of range"),
        ({"parameter_names": ["a", "b"]}, "parameter_names size must match the number of parameters in x."),
        ({"parameter_names": [1]}, "type must be string, but is number"),
        ({"scalar_value": True}, "Expected integer 0 or 1."),
        ({"scalar_value": 2}, "Expected integer 0 or 1."),
    ],
)
def test_json_reader_errors(change, message):
    with pytest.raises(RuntimeError) as info:
        import_record(interpolator_record(**change), 32)
    assert str(info.value) == message


@pytest.mark.parametrize("key", ["scalar_value", "method", "coords", "extrapolation", "x", "y", "parameter_names",
                                 "properties"])
def test_json_reader_requires_every_key(key):
    record = interpolator_record()
    del record[key]
    with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
        import_record(record, 32)


def crafted_tsr(tmp_path, version, body):
    path = tmp_path / "crafted.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), b"\x20\x00" + body, 32, version))
    return path


def doubles(*values):
    return struct.pack(f"<{len(values)}d", *values)


@pytest.mark.parametrize(
    "version, body, expected",
    [
        # version 0: no dimension count, no names, no extrapolation byte
        (0, b"\x02" + doubles(0, 1) + b"\x01\x01" + doubles(3, 5) + b"\x03\x00\x01",
         'Interpolator(x=[0, 1], y=[3, 5], method="pchip", coords="real_imag", extrapolation="extrapolate", '
         "parameter_names=())"),
        # version 1: names, still no extrapolation byte
        (1, b"\x02\x01" + doubles(0, 1) + b"\x01\x00" + doubles(1, 2, 3, 4) + b"\x01\x01t\x00\x01\x01",
         'Interpolator(x=[0, 1], y=[1+2j, 3+4j], method="linear", coords="mag_phase", extrapolation="extrapolate", '
         'parameter_names=("t"))'),
        (2, b"\x02\x01" + doubles(0, 1) + b"\x01\x01" + doubles(3, 5) + b"\x00\x00\x00\x01\x00",
         'Interpolator(x=[0, 1], y=[[3, 5]], method="linear", coords="real_imag", extrapolation="constant", '
         "parameter_names=())"),
    ],
)
def test_object_file_versions(tmp_path, version, body, expected):
    (interp,) = ext.load_full_tsr(crafted_tsr(tmp_path, version, body), set_config=False)
    assert repr(interp) == expected
    assert interp(0.5) is not None


def test_object_file_keeps_unknown_method_codes(tmp_path):
    body = b"\x02\x01" + doubles(0, 1) + b"\x01\x01" + doubles(3, 5) + b"\x00\x07\x00\x00\x01"
    (interp,) = ext.load_full_tsr(crafted_tsr(tmp_path, 2, body), set_config=False)
    assert interp.method == "" and 'method=""' in repr(interp)
    assert json_record(interp)["method"] == "linear"
    with pytest.raises(ValueError, match="^Invalid method$"):
        interp(0.5)


def test_object_file_record_bytes():
    interp = Interpolator([0, 1], [[1, 2], [3j, 4]], method="akima", parameter_names=["f"])
    expected = (
        b"\x20\x02\x01"
        + doubles(0, 1)
        + b"\x02\x01" + doubles(1, 2)
        + b"\x00" + doubles(0, 3, 4, 0)
        + b"\x01\x01f"
        + b"\x04\x00\x00\x00"
    )
    assert ext._content_repr(interp, include_config=False)[26:].startswith(expected)


@pytest.mark.parametrize(
    "body, message",
    [
        (b"\x02\x01" + doubles(0, 1) + b"\x01\x01" + doubles(3, 5) + b"\x02\x01a\x01b\x00\x00\x00\x01",
         "parameter_names size must match the number of dimensions in x."),
        (b"\x02\x00\x00\x00\x00\x00\x00\x01", "Invalid 'Interpolator' dimension."),
        (b"\x02" + encode_uint(10**6), "Invalid item count in tsr stream: corrupted or invalid file."),
        (encode_uint(10**6) + b"\x01", "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x02\x01" + doubles(0, 1) + encode_uint(10**6), "Invalid item count in tsr stream: corrupted or invalid file."),
    ],
)
def test_object_file_reader_errors(tmp_path, body, message):
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(crafted_tsr(tmp_path, 2, body), set_config=False)
    assert str(info.value) == message
