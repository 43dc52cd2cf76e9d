import math
import struct

import numpy
import pytest

from tessarindle import extension as ext
from round_trip import ROUND_TRIPS, import_record, stored_copy
from stores import json_record
from small_stack import on_small_stack
from tsr_format import encode_uint, single_record_file

Expression = ext.Expression


def value_of(text, x=0.0):
    return Expression("x", text)(x)


@pytest.mark.parametrize(
    "text, x, expected",
    [
        # numbers
        ("42", 0, 42.0),
        (".5", 0, 0.5),
        ("1e3", 0, 1000.0),
        ("2.5E-1", 0, 0.25),
        ("0x10", 0, 16.0),
        # precedence and associativity
        ("1 + 2 * 3", 0, 7.0),
        ("(1 + 2) * 3", 0, 9.0),
        ("10 - 4 - 3", 0, 3.0),
        ("2 * 3 ^ 2", 0, 18.0),
        ("24 / 4 / 2", 0, 3.0),
        ("2 ^ 3 ^ 2", 0, 512.0),
        ("-2 ^ 2", 0, -4.0),
        ("(-2) ^ 2", 0, 4.0),
        ("2 ^ -1", 0, 0.5),
        ("2 ^ -2 ^ 2", 0, 16.0),
        ("--3", 0, 3.0),
        ("---3", 0, -3.0),
        ("+-+3", 0, -3.0),
        ("-x ^ 2", 3, -9.0),
        ("1 - -x", 2, 3.0),
        ("2 * -x", 2, -4.0),
        ("7 % 3", 0, 1.0),
        ("-7 % 3", 0, -1.0),
        ("7.5 % 2", 0, 1.5),
        ("1, 2, 3", 0, 3.0),
        ("(x, x + 1) * 2", 1, 4.0),
        # variables, whitespace
        ("x * x", 1.5, 2.25),
        ("\tx\n+\r1 ", 1, 2.0),
        # constants and functions
        ("pi", 0, math.pi),
        ("pi()", 0, math.pi),
        ("2 * pi", 0, 2 * math.pi),
        ("e", 0, math.e),
        ("log(e)", 0, 1.0),
        ("ln(e)", 0, 1.0),
        ("log10(100)", 0, 2.0),
        ("exp(1)", 0, math.e),
        ("sqrt 4", 0, 2.0),
        ("sqrt(4)", 0, 2.0),
        ("sin x ^ 2", 2, math.sin(2) ** 2),
        ("sin(1, 2)", 0, math.sin(2)),
        ("abs(-3)", 0, 3.0),
        ("abs -3", 0, 3.0),
        ("floor(-2.5)", 0, -3.0),
        ("ceil(-2.5)", 0, -2.0),
        ("cos(0)", 0, 1.0),
        ("tan(1)", 0, math.tan(1)),
        ("asin(1)", 0, math.pi / 2),
        ("acos(1)", 0, 0.0),
        ("atan(1)", 0, math.pi / 4),
        ("atan2(1, -1)", 0, 3 * math.pi / 4),
        ("sinh(1)", 0, math.sinh(1)),
        ("cosh(1)", 0, math.cosh(1)),
        ("tanh(1)", 0, math.tanh(1)),
        ("pow(2, 10)", 0, 1024.0),
        ("max(1, 2)", 0, 2.0),
        ("min(1, 2)", 0, 1.0),
        ("max(1 + 1, 3 * x)", 1, 3.0),
        # logical functions: true means strictly positive
        ("if(0, 1, 2)", 0, 2.0),
        ("if(-1, 1, 2)", 0, 2.0),
        ("if(0.5, 1, 2)", 0, 1.0),
        ("if(x - 1, 10, 20)", 2, 10.0),
        ("if(x - 1, 10, 20)", 1, 20.0),
        ("and(2, 3)", 0, 3.0),
        ("and(0, 3)", 0, 0.0),
        ("and(-1, 3)", 0, -1.0),
        ("or(2, 3)", 0, 2.0),
        ("or(0, 3)", 0, 3.0),
        ("or(-1, 0)", 0, 0.0),
    ],
)
def test_values(text, x, expected):
    assert value_of(text, x) == pytest.approx(expected, rel=1e-15, abs=1e-15)


@pytest.mark.parametrize(
    "text, check",
    [
        ("1/0", lambda v: v == math.inf),
        ("-1/0", lambda v: v == -math.inf),
        ("0/0", math.isnan),
        ("sqrt -4", math.isnan),
        ("log(0)", lambda v: v == -math.inf),
        ("max(0/0, 2)", lambda v: v == 2.0),
        ("min(1, 0/0)", lambda v: v == 1.0),
        ("if(0/0, 1, 2)", lambda v: v == 2.0),
        ("-(0/0)", math.isnan),
    ],
)
def test_special_values(text, check):
    assert check(value_of(text))


@pytest.mark.parametrize(
    "text, position",
    [
        ("1 +", 3),
        ("   ", 3),
        ("(1", 2),
        ("foo(1)", 3),
        ("2x", 2),
        (".", 1),
        ("_x", 1),
        ("1e", 2),
        ("pi(", 3),
        ("max(1, 2, 3)", 9),
        ("atan2(1)", 8),
        ("max 1", 5),
        ("1 2", 3),
        ("1 $ 2", 3),
        ("()", 2),
        ("1 +* 2", 4),
        ("sqrt", 4),
        (")", 1),
    ],
)
def test_compilation_errors(text, position):
    with pytest.raises(RuntimeError) as info:
        Expression("x", text)
    assert str(info.value) == f'Compilation error near position {position} in expression "{text}".'


def test_compilation_error_of_later_record_names_its_text():
    with pytest.raises(RuntimeError, match=r'^Compilation error near position 5 in expression "a \+ b"\.$'):
        Expression("u", [("a", "u"), ("c", "a + b"), ("b", "1")])


def test_deep_nesting_is_refused_not_crashing():
    deep = "(" * 100000 + "1" + ")" * 100000
    with pytest.raises(RuntimeError, match="Compilation error near position"):
        Expression("x", deep)
    long_sum = "+".join(["x"] * 50000)
    with pytest.raises(RuntimeError, match="Compilation error near position"):
        Expression("x", long_sum)
    moderate = "+".join(["x"] * 500)
    assert Expression("x", moderate)(2) == 1000.0


def test_longest_accepted_formulas_fit_a_small_thread_stack():
    def run():
        long_sum = "+".join(["x"] * 2000)
        nested = "+".join(["(" * 254 + "sqrt x" + ")" * 254] * 3)
        return [Expression("x", long_sum)(1), Expression("x", nested)(4)]

    assert on_small_stack(run) == [2000.0, 6.0]


def test_named_values_example():
    expr = Expression("u", [("a", 2), ("b", "u^(a - 1)"), "a * b"])
    result = expr(3)
    assert isinstance(result, numpy.ndarray)
    assert result.dtype == numpy.float64
    numpy.testing.assert_array_equal(result, [2, 3, 6])
    assert expr.parameters == ["u"]
    assert expr.expressions == [("a", 2.0), ("b", "u^(a - 1)"), ("unnamed_2", "a * b")]
    assert str(expr) == "a = 2\nb = u^(a - 1)\nunnamed_2 = a * b"
    assert repr(expr) == (
        'Expression(parameter=u, expression=[("a", 2), ("b", "u^(a - 1)"), ("unnamed_2", "a * b")])'
    )
    # the values follow the parameter without recompiling
    numpy.testing.assert_array_equal(expr(5), [2, 5, 10])


def test_single_expression_gives_a_float():
    result = Expression("u", "2 * u")(1.5)
    assert type(result) is float and result == 3.0


@pytest.mark.parametrize(
    "parameter, items, expected_repr, expected_str",
    [
        (["x", "y"], "x + y", 'Expression(parameter=[x, y], expression=("unnamed_0", "x + y"))', "unnamed_0 = x + y"),
        ([], ("c", 0.5), 'Expression(parameter=, expression=("c", 0.5))', "c = 0.5"),
        ("u", [], "Expression(parameter=u, expression=)", ""),
        ("u", [("big", 1234567.0)], 'Expression(parameter=u, expression=("big", 1.23457e+06))', "big = 1.23457e+06"),
        (
            ("s",),
            ["s", "2 * s"],
            'Expression(parameter=s, expression=[("unnamed_0", "s"), ("unnamed_1", "2 * s")])',
            "unnamed_0 = s\nunnamed_1 = 2 * s",
        ),
    ],
)
def test_text_forms(parameter, items, expected_repr, expected_str):
    expr = Expression(parameter, items)
    assert repr(expr) == expected_repr
    assert str(expr) == expected_str


def test_constant_shows_value_but_formula_value_hidden():
    expr = Expression("u", [("half", 0.5), ("f", "u * half")])
    expr(4)
    assert expr.expressions == [("half", 0.5), ("f", "u * half")]
    assert "2" not in repr(expr)


def test_unnamed_index_counts_all_expressions():
    expr = Expression("u", [("k", 1), ("g", "u"), "k + g"])
    assert expr.expressions[2][0] == "unnamed_2"


def test_parameters_by_position_and_keyword():
    expr = Expression(["x", "y"], [("sx", "x"), ("sy", "y")])
    numpy.testing.assert_array_equal(expr(1), [1, 0])
    numpy.testing.assert_array_equal(expr(1, y=2), [1, 2])
    numpy.testing.assert_array_equal(expr(y=3), [0, 3])
    numpy.testing.assert_array_equal(expr(y=3, x=4), [4, 3])
    numpy.testing.assert_array_equal(expr(numpy.float32(1.5), numpy.int64(2)), [1.5, 2])


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1,), {"x": 2}, KeyError, "Parameter 'x' is already set."),
        ((), {"z": 2}, KeyError, "'z' is not a valid parameter name."),
        ((1, 2, 3), {}, RuntimeError, "Expression has only 2 parameters, but 3 arguments were provided."),
        ((), {"y": "a"}, TypeError, "Keyword argument values must be floats."),
        ((), {"y": None}, TypeError, "Keyword argument values must be floats."),
    ],
)
def test_call_errors(args, kwargs, error, message):
    expr = Expression(["x", "y"], "x + y")
    with pytest.raises(error) as info:
        expr(*args, **kwargs)
    assert info.value.args[0] == message


def test_positional_argument_conversion_error_passes_through():
    with pytest.raises(TypeError):
        Expression("x", "x")("a")
    with pytest.raises(TypeError):
        Expression("x", "x")([1, 2])


def test_repeated_parameter_name_takes_the_first():
    expr = Expression(["x", "x"], [("a", "x")])
    assert expr(x=5) == 5.0
    assert expr(1, 2) == 1.0
    with pytest.raises(KeyError):
        expr(1, x=3)


def test_visibility_and_shadowing():
    # repeated names: the earlier record wins
    expr = Expression("u", [("a", 1), ("a", 2), ("b", "a")])
    numpy.testing.assert_array_equal(expr(0), [1, 2, 1])
    # a record hides a built-in of the same name
    expr = Expression("pi", "pi * 2")
    assert expr(1) == 2.0
    # names with digits and underscores are found
    assert Expression("x1_a", "x1_a + 1")(1) == 2.0
    # a later record is not visible, unless a built-in has the name
    with pytest.raises(RuntimeError, match="position 5 "):
        Expression("u", ["later", ("later", 1)])
    expr = Expression("u", ["e", ("e", 1)])
    assert expr(0)[0] == pytest.approx(math.e)


def test_names_are_not_validated():
    expr = Expression(["", "a b"], [("", "1"), ("sin", "2")])
    numpy.testing.assert_array_equal(expr(0, 0), [1, 2])


def test_no_parameters_and_no_expressions():
    assert Expression([], "1 + 1")() == 2.0
    empty = Expression("u", [])(1)
    assert isinstance(empty, numpy.ndarray) and empty.shape == (0,)


@pytest.mark.parametrize(
    "parameter, items, message",
    [
        (1, "x", "Argument 'parameter' must be a string or sequence of strings."),
        (None, "x", "Argument 'parameter' must be a string or sequence of strings."),
        (["x", 2], "x", "Item 'parameter[1]' is not a string."),
        ("x", 1.5, "Argument 'expression' must be a string, a 2-tuple or a list of those."),
        ("x", ("a", "b", "c"), "Argument 'expression' must be a string, a 2-tuple or a list of those."),
        ("x", ["x", None], "Argument 'expression' must be a string, a 2-tuple or a list of those."),
        ("x", (1, "x"), "Expression tuples must contain a name string as first item."),
        ("x", ("a", None), "Expression tuples must contain an expression string or float value as second item."),
        ("x", [("a", [1])], "Expression tuples must contain an expression string or float value as second item."),
    ],
)
def test_constructor_errors(parameter, items, message):
    with pytest.raises(TypeError) as info:
        Expression(parameter, items)
    assert info.value.args[0] == message


def test_constructor_requires_both_arguments():
    with pytest.raises(TypeError):
        Expression("x")
    with pytest.raises(TypeError):
        Expression(parameter="x")


@pytest.mark.parametrize(
    "parameter, items, equal",
    [
        ("u", [("a", 2), ("b", "a*2")], True),
        ("v", [("a", 2), ("b", "a*2")], False),
        ("u", [("a", 3), ("b", "a*2")], False),
        ("u", [("a", 2), ("b", "a * 2")], False),
        ("u", [("a", 2), ("c", "a*2")], False),
        ("u", [("a", 2)], False),
        (["u", "w"], [("a", 2), ("b", "a*2")], False),
    ],
)
def test_equality(parameter, items, equal):
    expr = Expression("u", [("a", 2), ("b", "a*2")])
    other = Expression(parameter, items)
    assert (expr == other) is equal
    assert (expr != other) is not equal


def test_equality_ignores_formula_values_and_other_types():
    a = Expression("u", "2 * u")
    b = Expression("u", "2 * u")
    a(1)
    b(7)
    assert a == b
    assert (a == "2 * u") is False
    assert a.__eq__(3) is NotImplemented
    assert a.__lt__(b) is NotImplemented
    nan = Expression("u", [("c", float("nan"))])
    assert nan != Expression("u", [("c", float("nan"))])


# ---- Stored records ----


def import_single(record):
    return import_record(record, 4)


STORED = {
    "named values": lambda: Expression("u", [("a", 2), ("b", "u^(a - 1)"), "a * b"]),
    "two parameters": lambda: Expression(["x", "y"], [("r", "sqrt(x^2 + y^2)"), ("c", -0.25)]),
    "no parameters": lambda: Expression([], ("k", -1.5e300)),
    "no expressions": lambda: Expression("u", []),
    "unicode names": lambda: Expression("ü", [("größe", 3.5), ("x_1", "2 * pi")]),
}


@ROUND_TRIPS
@pytest.mark.parametrize("make", STORED.values(), ids=STORED.keys())
def test_records_round_trip(tmp_path, round_trip, make):
    original = make()
    loaded = stored_copy(round_trip, tmp_path, original)
    assert loaded == original and repr(loaded) == repr(original)
    values = [1.5] * len(original.parameters)
    numpy.testing.assert_array_equal(loaded(*values), original(*values))


def test_object_file_record_bytes():
    expr = Expression("u", [("c", 0.5), ("f", "2*u")])
    expected = (
        b"\x04"  # kind
        + b"\x01\x01u"  # one parameter
        + b"\x02\x01c\x00" + struct.pack("<d", 0.5)  # a constant: empty text
        + b"\x01f\x032*u" + struct.pack("<d", 0.0)  # a formula with its last value
    )
    assert ext._content_repr(expr, include_config=False)[26:].startswith(expected)


def test_json_record():
    expr = Expression(["u", "v"], [("c", 0.5), "u*v"])
    assert json_record(expr) == {
        "type": 4,
        "type_version": "0.0",
        "parameters": ["u", "v"],
        "expressions": [
            {"name": "c", "variant": "float64", "value": 0.5},
            {"name": "unnamed_1", "variant": "str", "value": "u*v"},
        ],
        "properties": None,
    }


def test_json_record_read_with_integers_and_properties():
    record = {
        "type": 4,
        "parameters": ["t"],
        "expressions": [{"name": "k", "variant": "float64", "value": 3}, {"name": "f", "variant": "str", "value": "k*t"}],
        "properties": {"type": 2, "data": [{"name": "n", "values": [{"variant": "int64", "value": 1}]}]},
    }
    expr = import_single(record)
    numpy.testing.assert_array_equal(expr(2), [3, 6])
    assert expr.properties["n"] == 1


@pytest.mark.parametrize(
    "change, message",
    [
        ({"type": 15}, "Expected type 'Expression', found 'Path'."),
        ({"type": 99}, "Expected type 'Expression', found ''."),
        ({"expressions": [{"name": "f", "variant": "int", "value": 1}]}, "Invalid expression variant: int"),
        ({"expressions": [{"name": "f", "variant": "str", "value": "1 +"}]},
         'Compilation error near position 3 in expression "1 +".'),
        ({"expressions": [{"name": "f", "variant": "str", "value": 2}]}, "type must be string, but is number"),
        ({"expressions": [{"name": "f", "variant": "float64", "value": None}]}, "type must be number, but is null"),
        ({"expressions": [{"name": "f", "value": "t"}]}, "key 'variant' not found"),
        ({"parameters": "t"}, "type must be array, but is string"),
        ({"parameters": None}, "type must be array, but is null"),
    ],
)
def test_json_reader_errors(change, message):
    record = {"type": 4, "parameters": ["t"], "expressions": [], "properties": None}
    record.update(change)
    with pytest.raises(RuntimeError) as info:
        import_single(record)
    assert str(info.value) == message


def test_json_reader_requires_every_key():
    for key in ("parameters", "expressions", "properties"):
        record = {"type": 4, "parameters": ["t"], "expressions": [], "properties": None}
        del record[key]
        with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
            import_single(record)


def crafted_tsr(tmp_path, body):
    path = tmp_path / "crafted.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), b"\x04\x00" + body, 4, 0))
    return path


def test_object_file_reader_reports_compilation_errors(tmp_path):
    body = b"\x01\x01u\x01\x01f\x03u +" + struct.pack("<d", 0.0)
    with pytest.raises(RuntimeError, match=r'^Compilation error near position 3 in expression "u \+"\.$'):
        ext.load_full_tsr(crafted_tsr(tmp_path, body), set_config=False)
    good = b"\x01\x01u\x01\x01f\x03u+1" + struct.pack("<d", 0.0)
    (expr,) = ext.load_full_tsr(crafted_tsr(tmp_path, good), set_config=False)
    assert expr(1) == 2.0


@pytest.mark.parametrize(
    "body",
    [
        b"\x01" + encode_uint(10**6) + b"u",  # name longer than the data
        encode_uint(10**6),  # parameter count beyond the data
        b"\x00" + encode_uint(10**5),  # expression count beyond the data
    ],
)
def test_object_file_reader_refuses_damaged_records(tmp_path, body):
    with pytest.raises(RuntimeError, match="corrupted or invalid file"):
        ext.load_full_tsr(crafted_tsr(tmp_path, body), set_config=False)
