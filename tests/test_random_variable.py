"""Random variables: construction, distributions, text forms, copies and stored records."""

import copy
import math
import statistics
import struct

import numpy
import pytest

from tessarindle import extension as ext
from tessarindle.monte_carlo import RandomVariable
from stores import STORES, json_document, json_record, through_store, tsr_file
from tsr_format import encode_uint


def test_type_identity():
    assert RandomVariable is ext.RandomVariable
    assert RandomVariable.__module__ == "tessarindle.monte_carlo"
    assert RandomVariable.__name__ == "RandomVariable"
    with pytest.raises(TypeError):

        class Derived(RandomVariable):  # not subclassable
            pass


# ---- Construction ----

CONSTRUCTION = [
    # kwargs, type, value_spec, value, size
    ({"value": 2}, "fixed", {"value": 2}, 2, 1),
    ({"value": 2, "stdev": 0}, "fixed", {"value": 2}, 2, 1),
    ({"value": 2, "stdev": 0.0}, "fixed", {"value": 2}, 2, 1),
    ({"value": 2, "stdev": 0j}, "fixed", {"value": 2}, 2, 1),
    ({"value": 2, "stdev": False}, "fixed", {"value": 2}, 2, 1),
    ({"value": 2, "stdev": None}, "fixed", {"value": 2}, 2, 1),
    ({"value": 0.5, "stdev": 0.01}, "normal", {"value": 0.5, "stdev": 0.01}, None, None),
    ({"value": 0.5, "stdev": -0.1}, "normal", {"value": 0.5, "stdev": -0.1}, None, None),
    ({"value": 1, "stdev": 10**30}, "normal", {"value": 1, "stdev": 10**30}, None, None),
    ({"value": 1, "stdev": "wide"}, "normal", {"value": 1, "stdev": "wide"}, None, None),
    ({"values": [5]}, "fixed", {"value": 5}, 5, 1),
    ({"values": ["a", "b", "c"]}, "discrete", {"values": ("a", "b", "c")}, None, 3),
    ({"values": "xy"}, "discrete", {"values": ("x", "y")}, None, 2),
    ({"value_range": [1, 2]}, "uniform", {"value_range": (1, 2)}, None, None),
    ({"value_range": (3.0, -1.0)}, "uniform", {"value_range": (3.0, -1.0)}, None, None),
]


@pytest.mark.parametrize("kwargs, kind, spec, value, size", CONSTRUCTION)
def test_construction(kwargs, kind, spec, value, size):
    variable = RandomVariable("p", **kwargs)
    assert variable.type == kind
    assert variable.value_spec == spec
    assert variable.value == value
    assert variable.size() == size
    assert variable.name == "p"
    assert variable.parent is None


def test_stored_objects_are_the_given_ones():
    mean, stdev = [1.0], [0.1]
    normal = RandomVariable("n", value=mean, stdev=stdev)
    assert normal.value_spec["value"] is mean and normal.value_spec["stdev"] is stdev
    discrete = RandomVariable("d", values=[mean, stdev])
    assert discrete.value_spec["values"][0] is mean
    # Each read builds a new dict around the same stored tuple.
    assert discrete.value_spec is not discrete.value_spec
    assert discrete.value_spec["values"] is discrete.value_spec["values"]


ONLY_ONE = "Only one of 'value', 'values', or 'value_range' can be specified."
PARENT = "Argument 'parent' must be None, or a Component, Technology, or Model instance."

CONSTRUCTION_ERRORS = [
    ((), {}, TypeError, None),
    ((5,), {"value": 1}, TypeError, "Argument 'name' must be a string."),
    (("p", 5), {"value": 1}, TypeError, PARENT),
    (("p",), {}, RuntimeError, "One of 'value', 'values', or 'value_range' must be specified."),
    (("p",), {"stdev": 1}, RuntimeError, "One of 'value', 'values', or 'value_range' must be specified."),
    (("p",), {"values": [1, 2], "stdev": 1}, RuntimeError, "Argument 'stdev' can only be specified with 'value'."),
    (("p",), {"value_range": [1, 2], "stdev": 1}, RuntimeError, "Argument 'stdev' can only be specified with 'value'."),
    (("p",), {"value": 1, "values": [1, 2]}, RuntimeError, ONLY_ONE),
    (("p",), {"values": [1, 2], "value_range": [1, 2]}, RuntimeError, ONLY_ONE),
    (("p",), {"value": 1, "value_range": [1, 2]}, RuntimeError, ONLY_ONE),
    (("p",), {"values": []}, TypeError, "'values' must be a sequence with length greater than 0."),
    (("p",), {"values": 5}, TypeError, "'values' must be a sequence with length greater than 0."),
    (("p",), {"values": {"a": 1}}, TypeError, "'values' must be a sequence with length greater than 0."),
    (("p",), {"value_range": [1]}, TypeError, "'value_range' must be a sequence with length 2."),
    (("p",), {"value_range": [1, 2, 3]}, TypeError, "'value_range' must be a sequence with length 2."),
    (("p",), {"value_range": 1.5}, TypeError, "'value_range' must be a sequence with length 2."),
    (("p", None, 1), {}, TypeError, None),  # value is keyword-only
]


@pytest.mark.parametrize("args, kwargs, error, message", CONSTRUCTION_ERRORS)
def test_construction_errors(args, kwargs, error, message):
    with pytest.raises(error) as raised:
        RandomVariable(*args, **kwargs)
    if message:
        assert str(raised.value) == message


def test_uninitialised_variable():
    variable = RandomVariable.__new__(RandomVariable)
    actions = [lambda: variable.type, variable.size, lambda: str(variable), lambda: copy.copy(variable)]
    for action in actions:
        with pytest.raises(RuntimeError, match="Object not initialized."):
            action()


# ---- Attributes ----


def test_name_and_parent_setters():
    variable = RandomVariable("a", value=1)
    variable.name = "b"
    assert variable.name == "b"
    with pytest.raises(TypeError, match="^'name' must be a string.$"):
        variable.name = 3
    assert variable.name == "b"
    for refused in (3, "text", RandomVariable("x", value=1)):
        with pytest.raises(TypeError) as raised:
            variable.parent = refused
        assert str(raised.value) == "'parent' must be None, or a Component, Technology, or Model instance."
    variable.parent = None
    assert variable.parent is None
    for read_only in ("type", "value_spec", "value"):
        with pytest.raises(AttributeError):
            setattr(variable, read_only, 1)


def test_properties_and_identifier():
    variable = RandomVariable("a", value=1)
    variable.properties["unit"] = "um"
    assert variable.properties["unit"] == b"um"
    identifier = variable._id
    assert len(identifier) == 36 and variable._id == identifier


# ---- Sampling ----


def test_normal_sampling():
    variable = RandomVariable("n", value=1.0, stdev=2.0)
    assert variable.value is None
    assert variable.set_by_cdf(0.5) == 1.0
    assert variable.value == 1.0
    # The tails are clamped: 0 and 1 give finite values.
    low = variable.set_by_cdf(0.0)
    assert low == 1.0 + 2.0 * statistics.NormalDist().inv_cdf(1e-16)
    assert low == pytest.approx(1.0 - 2.0 * 8.222, abs=1e-3)
    assert math.isfinite(variable.set_by_cdf(1.0))


def test_discrete_sampling():
    variable = RandomVariable("d", values=["a", "b", "c"])
    assert [variable.set_by_cdf(x) for x in (0.0, 1 / 3 + 1e-9, 0.999999, 1.0)] == ["a", "b", "c", "c"]


def test_uniform_sampling():
    variable = RandomVariable("u", value_range=(0, 10))
    result = variable.set_by_cdf(0.25)
    assert result == 2.5 and isinstance(result, float)
    complex_range = RandomVariable("c", value_range=(0j, 4 + 4j))
    assert complex_range.set_by_cdf(0.5) == 2 + 2j
    array_range = RandomVariable("a", value_range=(numpy.zeros(2), numpy.array([2.0, 4.0])))
    numpy.testing.assert_allclose(array_range.set_by_cdf(0.5), [1.0, 2.0], atol=1e-12)


def test_fixed_sampling_keeps_the_value():
    variable = RandomVariable("f", value="keep")
    assert variable.set_by_cdf(0.7) == "keep"


@pytest.mark.parametrize("cdf", [1.5, -0.1, float("nan"), float("inf")])
def test_cdf_out_of_range(cdf):
    variable = RandomVariable("n", value=1.0, stdev=2.0)
    variable.set_by_cdf(0.5)
    with pytest.raises(ValueError, match="^CDF value out of range 0 - 1.$"):
        variable.set_by_cdf(cdf)
    assert variable.value == 1.0


def test_failed_arithmetic():
    uniform = RandomVariable("u", value_range=("a", 1))
    with pytest.raises(TypeError):
        uniform.set_by_cdf(0.5)
    assert uniform.value is None
    normal = RandomVariable("n", value="mean", stdev=1.0)
    with pytest.raises(TypeError):
        normal.set_by_cdf(0.5)
    assert normal.value is None
    with pytest.raises(TypeError):
        RandomVariable("n", value=1).set_by_cdf("half")


@pytest.mark.parametrize("x", [1e-300, 1e-16, 1e-5, 0.02425, 0.075, 0.3, 0.5, 0.7, 0.925, 0.97575, 1 - 1e-12])
def test_normal_quantile(x):
    variable = RandomVariable("z", value=0.0, stdev=1.0)
    numpy.testing.assert_allclose(variable.set_by_cdf(x), statistics.NormalDist().inv_cdf(max(x, 1e-16)), rtol=1e-15)


# ---- Text, comparison and copies ----

TEXTS = [
    (RandomVariable("w", value=0.5, stdev=0.01), "Normal random variable 'w'",
     "RandomVariable('w', **{'value': 0.5, 'stdev': 0.01})"),
    (RandomVariable("g", value_range=(1, 2)), "Uniform random variable 'g'",
     "RandomVariable('g', **{'value_range': (1, 2)})"),
    (RandomVariable("d", values=[1, "x"]), "Discrete random variable 'd'",
     "RandomVariable('d', **{'values': (1, 'x')})"),
    (RandomVariable("f", value=None, values=[None]), "Fixed random variable 'f'",
     "RandomVariable('f', **{'value': None})"),
]


@pytest.mark.parametrize("variable, text, representation", TEXTS)
def test_text_forms(variable, text, representation):
    assert str(variable) == text
    assert repr(variable) == representation


def test_comparison():
    a = RandomVariable("w", value=0.5, stdev=0.01)
    b = RandomVariable("w", value=0.5, stdev=0.01)
    assert a == b and not a != b
    assert a != RandomVariable("v", value=0.5, stdev=0.01)
    assert a != RandomVariable("w", value=0.5, stdev=0.02)
    assert a != RandomVariable("w", value_range=(0.5, 0.01))
    a.set_by_cdf(0.9)
    assert a != b  # current values differ
    b.set_by_cdf(0.9)
    assert a == b
    assert (a == 5) is False and (a != 5) is True
    with pytest.raises(TypeError):
        a < b
    # Arrays whose comparison raises are simply unequal.
    arrays = RandomVariable("x", values=[numpy.zeros(2), numpy.ones(2)])
    assert arrays != RandomVariable("x", values=[numpy.zeros(2), numpy.ones(2)])
    assert arrays == arrays


def test_copies():
    values = [[1], [2]]
    original = RandomVariable("d", values=values)
    original.set_by_cdf(0.9)
    original.properties["k"] = 1
    shallow = copy.copy(original)
    deep = copy.deepcopy(original, {})
    for duplicate in (shallow, deep):
        assert duplicate is not original and duplicate == original
        assert duplicate._id != original._id
        assert len(duplicate.properties) == 0
    assert shallow.value_spec["values"] is original.value_spec["values"]
    assert shallow.value is original.value
    assert deep.value_spec["values"][0] is not values[0]
    assert deep.value is not original.value and deep.value == [2]


def test_failing_deepcopy_raises():
    class Refuses:
        def __deepcopy__(self, memo):
            raise ValueError("no copy")

    variable = RandomVariable("d", values=[Refuses(), 1])
    with pytest.raises(ValueError, match="^no copy$"):
        copy.deepcopy(variable)


# ---- Records ----

RECORD_CASES = [
    RandomVariable("fixed", value=(1, "two", 3.5)),
    RandomVariable("normal", value=0.22, stdev=0.002),
    RandomVariable("uniform", value_range=(-1, 2j)),
    RandomVariable("discrete", values=["a", b"b", None, {"k": [1]}]),
    RandomVariable("ünïcode", values=[1, 2]),
]


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("original", RECORD_CASES, ids=lambda v: v.name)
def test_record_round_trip(tmp_path, store, original):
    original.set_by_cdf(0.3)
    original.properties["note"] = "kept"
    loaded = through_store(store, tmp_path, original)
    assert isinstance(loaded, RandomVariable)
    assert (loaded.type, loaded.name, loaded.value_spec) == (original.type, original.name, original.value_spec)
    assert loaded.parent is None
    # Only a fixed variable keeps its value; the others are sampled again.
    assert loaded.value == (original.value if original.type == "fixed" else None)
    assert loaded.properties["note"] == b"kept"


@pytest.mark.parametrize("store", STORES)
def test_variables_inside_values(tmp_path, store):
    variable = RandomVariable("s", value=1, stdev=0.5)
    first, holder = through_store(store, tmp_path, [variable, {"again": variable}])
    assert first == variable and holder["again"] == variable
    # The object file stores the variable once; JSON writes it inline at each place.
    assert (first is holder["again"]) == (store == "tsr")


def test_json_record():
    record = json_record(RandomVariable("w", value=0.5, stdev=0.01))
    assert record == {
        "name": "w",
        "properties": None,
        "type": 3,
        "type_version": "0.0",
        "value_spec": {"type": "tuple", "values": [0.5, 0.01]},
        "variant": "Normal",
    }


def _import(record):
    return ext._import(byte_repr=json_document(record, 3))[0][0]


GOOD_RECORD = {"name": "w", "properties": None, "type": 3, "type_version": "0.0", "value_spec": 1.5, "variant": "Fixed"}

JSON_READS = [
    ({"variant": "Normal", "value_spec": {"type": "tuple", "values": [1.0, 0.5]}},
     ("normal", {"value": 1.0, "stdev": 0.5})),
    ({"variant": "Strange"}, ("fixed", {"value": 1.5})),
    ({"variant": 2}, ("fixed", {"value": 1.5})),
]


@pytest.mark.parametrize("changes, expected", JSON_READS)
def test_json_reading(changes, expected):
    variable = _import({**GOOD_RECORD, **changes})
    assert (variable.type, variable.value_spec) == expected


JSON_ERRORS = [
    ({"type": 2}, "Expected type 'RandomVariable', found 'Properties'."),
    ({"name": 5}, "type must be string, but is number"),
    ({"variant": "Normal"}, "Invalid random variable data."),
    ({"variant": "Uniform", "value_spec": {"type": "tuple", "values": [1.0]}}, "Invalid random variable data."),
    ({"variant": "Discrete", "value_spec": {"type": "tuple", "values": [1.0]}}, "Invalid random variable data."),
    ({"variant": "Discrete", "value_spec": [1.0, 2.0]}, "Invalid random variable data."),
]


@pytest.mark.parametrize("changes, message", JSON_ERRORS)
def test_json_reading_errors(changes, message):
    with pytest.raises(RuntimeError, match=message):
        _import({**GOOD_RECORD, **changes})


@pytest.mark.parametrize("missing", ["name", "variant", "value_spec", "properties"])
def test_json_missing_member(missing):
    record = dict(GOOD_RECORD)
    del record[missing]
    with pytest.raises(RuntimeError, match=f"key '{missing}' not found"):
        _import(record)


def _float(value):
    return b"\x04" + struct.pack("<d", value)


def _record(variant, name, payload):
    return bytes([3, 0, variant]) + encode_uint(len(name)) + name + payload


TSR_READS = [
    (_record(0, b"f", _float(2.5)), ("fixed", "f", {"value": 2.5})),
    (_record(1, b"n", b"\x09\x02" + _float(1.0) + _float(0.5)), ("normal", "n", {"value": 1.0, "stdev": 0.5})),
    (_record(3, b"d", b"\x09\x03" + _float(1.0) + _float(2.0) + _float(3.0)),
     ("discrete", "d", {"values": (1.0, 2.0, 3.0)})),
]


@pytest.mark.parametrize("record, expected", TSR_READS)
def test_tsr_reading(tmp_path, record, expected):
    path = tmp_path / "variable.tsr"
    tsr_file(path, [(record, 3)])
    (variable,) = ext.load_full_tsr(path, set_config=False)
    assert (variable.type, variable.name, variable.value_spec) == expected


TSR_ERRORS = [
    (_record(1, b"n", _float(1.0)), RuntimeError, "Invalid random variable data."),
    (_record(2, b"u", b"\x09\x01" + _float(1.0)), RuntimeError, "Invalid random variable data."),
    (_record(3, b"d", b"\x0a\x02" + _float(1.0) + _float(2.0)), RuntimeError, "Invalid random variable data."),
    (_record(0, b"\xff", _float(1.0)), RuntimeError, "^Random variable name is not valid UTF-8: invalid or corrupted file.$"),
    (_record(0, b"f", b"\x63"), RuntimeError, "Unrecognized serialized data type: invalid or corrupted file."),
]


@pytest.mark.parametrize("record, error, message", TSR_ERRORS)
def test_tsr_reading_errors(tmp_path, record, error, message):
    path = tmp_path / "variable.tsr"
    tsr_file(path, [(record, 3)])
    with pytest.raises(error, match=message):
        ext.load_full_tsr(path, set_config=False)


def test_unknown_variant_from_file(tmp_path):
    path = tmp_path / "variable.tsr"
    tsr_file(path, [(_record(9, b"x", b"\x09\x02" + _float(1.0) + _float(2.0)), 3)])
    (variable,) = ext.load_full_tsr(path, set_config=False)
    assert str(variable) == "Fixed random variable 'x'"
    with pytest.raises(RuntimeError, match="^Invalid variable type.$"):
        variable.type
    with pytest.raises(RuntimeError, match="^Invalid variable type.$"):
        variable.value_spec
    assert variable.size() is None and variable.set_by_cdf(0.5) is None


def test_name_that_cannot_be_stored(tmp_path):
    variable = RandomVariable("\udc80", value=1)
    with pytest.raises(UnicodeEncodeError):
        ext.write_tsr(tmp_path / "bad.tsr", variable)
    with pytest.raises(UnicodeEncodeError):
        ext._export(variable)
