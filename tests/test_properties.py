import copy
import math

import numpy as np
import pytest

from tessarindle import extension as ext

Properties = ext.Properties
CONVERSION_ERROR = "Only objects of type int, float, str, bytes, or sequences of those can be set as properties."


def test_keyword_only_construction():
    with pytest.raises(RuntimeError) as info:
        Properties(1)
    assert str(info.value) == "Only keyword arguments are allowed in initializer."
    with pytest.raises(RuntimeError):
        Properties({"a": 1})
    assert len(Properties()) == 0


@pytest.mark.parametrize(
    "value, expected",
    [
        (1, 1),
        (-(2**63), -(2**63)),
        (True, 1),  # bool is an int
        (2.5, 2.5),
        (np.float32(0.5), 0.5),
        (np.int64(7), 7.0),  # not an int: read through float conversion
        ("text", b"text"),
        ("\u00e9", "\u00e9".encode()),
        ("cut\x00here", b"cut"),  # str cut at its first NUL
        (b"raw\x00\xff", b"raw\x00\xff"),  # bytes keep every byte
        ([5], 5),  # a one-item list is the item itself
        ([], ()),
        ((1, 2.0, "x", b"y"), (1, 2.0, b"x", b"y")),
        ([1, "x", [2, 3]], (1, b"x", (2, 3))),
        ([[1, "a", b"b", 2.5]], (1, b"a", b"b", 2.5)),  # one array value
        ([[]], ()),
        (np.array([1, 2]), (1.0, 2.0)),  # NumPy integers become reals
        ([np.array([1, 2])], (1.0, 2.0)),
        ([np.array(3)], 3.0),  # a 0-d array is a number
        (np.array(4), 4.0),
        (bytearray(b"ab"), (97, 98)),  # a sequence of ints
    ],
)
def test_value_conversion(value, expected):
    p = Properties(key=value)
    result = p["key"]
    assert result == expected
    assert type(result) is type(expected)
    if isinstance(expected, tuple):
        assert [type(v) for v in result] == [type(v) for v in expected]
    assert p.key == result
    assert p.get("key") == result


@pytest.mark.parametrize("value", [[[[1]]], {"a": 1}, object(), [1, {}], [[1, [2]]], 1j, None])
def test_unconvertible_values_leave_entries_unchanged(value):
    p = Properties(a=1)
    for assign in (lambda: p.__setitem__("a", value), lambda: setattr(p, "a", value)):
        with pytest.raises(TypeError) as info:
            assign()
        assert str(info.value) == CONVERSION_ERROR
        assert p["a"] == 1
    with pytest.raises(TypeError):
        Properties(b=value)


class Unsized:
    """A sequence without a length, read as its number (as a NumPy array of no dimensions is),
    whose first length request raises `error`."""

    def __init__(self, error):
        self.error = error

    def __getitem__(self, index):
        raise IndexError(index)

    def __len__(self):
        error, self.error = self.error, TypeError
        raise error("no length")

    def __float__(self):
        return 2.5


class Real:
    """A number whose first conversion to float raises `error`."""

    def __init__(self, error):
        self.error = error

    def __float__(self):
        if self.error:
            error, self.error = self.error, None
            raise error("no float")
        return 2.5


# A length or a float refused (TypeError, ValueError) says what the value is not; any other
# exception (an interrupt, a lack of memory) is raised as it is, and the entry keeps its value.
@pytest.mark.parametrize(
    "make, error, raised",
    [
        (Unsized, TypeError, None),
        (Unsized, ValueError, None),
        (Unsized, KeyboardInterrupt, KeyboardInterrupt),
        (Unsized, MemoryError, MemoryError),
        (Real, ValueError, TypeError),
        (Real, KeyboardInterrupt, KeyboardInterrupt),
        (Real, MemoryError, MemoryError),
    ],
)
def test_faults_while_a_value_is_converted(make, error, raised):
    p = Properties(a=1)
    value = make(error)
    if raised:
        with pytest.raises(raised, match=CONVERSION_ERROR if raised is TypeError else "^no "):
            p["a"] = value
        assert p["a"] == 1
    p["a"] = value
    assert p["a"] == 2.5


class Counted:
    """A sequence that counts the requests of its length and claims one item more after the first:
    a value whose length were asked twice would be read past its items."""

    def __init__(self, items):
        self.items = list(items)
        self.lengths = 0

    def __len__(self):
        self.lengths += 1
        return len(self.items) + (self.lengths > 1)

    def __getitem__(self, index):
        return self.items[index]


# A user's __len__ runs once for each value: the items read are those its one answer gave.
@pytest.mark.parametrize(
    "wrap, expected",
    [
        (lambda s: s, (1, 2)),
        (lambda s: [s], (1, 2)),  # one array value
        (lambda s: [s, 3], ((1, 2), 3)),
        (lambda s: [3, s], (3, (1, 2))),
    ],
)
def test_a_sequence_length_is_asked_once(wrap, expected):
    sequence = Counted([1, 2])
    p = Properties(a=wrap(sequence))
    assert p["a"] == expected
    assert sequence.lengths == 1


def test_integer_overflow():
    p = Properties(a=1)
    with pytest.raises(OverflowError):
        p["a"] = 2**63
    with pytest.raises(OverflowError):
        p["a"] = [1, [2, 2**64]]
    assert p["a"] == 1


def test_get_with_default():
    p = Properties(a=1)
    assert p.get("a") == 1
    assert p.get("missing") is None
    assert p.get("missing", 5) == 5
    assert p.get(key="missing", default="d") == "d"
    with pytest.raises(TypeError):
        p.get(1)
    with pytest.raises(ValueError):  # names with NUL are refused by get
        p.get("a\x00b")


def test_names_are_cut_at_nul():
    p = Properties(**{"a\x00b": 1})
    assert list(p.keys()) == ["a"]
    p["c\x00d"] = 2
    setattr(p, "e\x00f", 3)
    assert sorted(p.keys()) == ["a", "c", "e"]
    assert p["a\x00zzz"] == 1


def test_item_access_and_errors():
    p = Properties()
    p["x"] = 3
    assert p["x"] == 3
    assert len(p) == 1
    with pytest.raises(KeyError) as info:
        p["missing"]
    assert info.value.args[0] == "Key not found in properties."
    for bad in (1, b"x", None):
        with pytest.raises(TypeError) as info:
            p[bad]
        assert str(info.value) == "Property keys must be of type 'str'."
        with pytest.raises(TypeError):
            p[bad] = 1
    del p["x"]
    del p["x"]  # deleting a missing entry is silent
    assert len(p) == 0


def test_attribute_access():
    p = Properties(value=1)
    assert p.value == 1
    p.other = "o"
    assert p["other"] == b"o"
    del p.other
    del p.other  # silent
    with pytest.raises(KeyError) as info:
        p.missing
    assert info.value.args[0] == "Key not found in properties."
    with pytest.raises(KeyError):  # not AttributeError: hasattr does not swallow it
        hasattr(p, "missing")
    assert p.__class__ is Properties


def test_entry_hides_method():
    p = Properties()
    assert callable(p.get)
    p.get = 5
    assert p.get == 5
    assert p["get"] == 5
    p.keys = 1  # attribute assignment creates entries, even for method names
    assert p["keys"] == 1
    del p.get
    assert p.get("keys") == 1


def test_keys_and_iteration():
    p = Properties(a=1, b=2, c=3)
    keys = p.keys()
    assert type(keys).__name__ == "_Iterator"
    assert sorted(keys) == ["a", "b", "c"]
    assert sorted(iter(p)) == ["a", "b", "c"]
    assert sorted(p) == ["a", "b", "c"]


@pytest.mark.parametrize("attribute", [0, 5, 2**63 - 1])
def test_add_gds_property(attribute):
    p = Properties()
    assert p.add_gds_property(attribute, "a") is p
    assert p["S_GDS_PROPERTY"] == (attribute, b"a")
    p.add_gds_property(attribute=attribute, value=b"a\x00b")
    assert p["S_GDS_PROPERTY"] == ((attribute, b"a"), (attribute, b"a\x00b"))


def test_add_gds_property_repeated_and_str_cut():
    p = Properties()
    p.add_gds_property(5, "a")
    p.add_gds_property(5, "a")
    assert p.S_GDS_PROPERTY == ((5, b"a"), (5, b"a"))
    q = Properties()
    q.add_gds_property(1, "x\x00y")
    assert q["S_GDS_PROPERTY"] == (1, b"x")


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((-1, "a"), ValueError, "Argument 'attribute' cannot be negative."),
        ((1, 2), TypeError, "Argument 'value' must be a str or bytes instance."),
        ((1, ["a"]), TypeError, "Argument 'value' must be a str or bytes instance."),
        ((1, None), TypeError, "Argument 'value' must be a str or bytes instance."),
        (("1", "a"), TypeError, None),
        ((2**64, "a"), OverflowError, None),
        ((1,), TypeError, None),
    ],
)
def test_add_gds_property_errors(args, error, message):
    p = Properties()
    with pytest.raises(error) as info:
        p.add_gds_property(*args)
    if message:
        assert str(info.value) == message
    assert len(p) == 0


@pytest.mark.parametrize(
    "left, right, equal",
    [
        ({"a": 1}, {"a": 1}, True),
        ({"a": 1}, {"a": 1.0}, False),  # integer 1 differs from real 1.0
        ({"a": [1, 2]}, {"a": (1, 2)}, True),
        ({"a": [1, 2]}, {"a": [2, 1]}, False),
        ({"a": [[1, 2]]}, {"a": [[1, 2.0]]}, False),
        ({"a": "x"}, {"a": b"x"}, True),
        ({"a": 1, "b": 2}, {"b": 2, "a": 1}, True),  # order does not matter
        ({"a": 1}, {"a": 1, "b": 2}, False),
        ({"a": 1}, {"b": 1}, False),
        ({}, {}, True),
        ({"a": float("nan")}, {"a": float("nan")}, False),
    ],
)
def test_equality(left, right, equal):
    a, b = Properties(**left), Properties(**right)
    assert (a == b) is equal
    assert (b == a) is equal
    assert (a != b) is not equal


def test_comparison_with_other_types():
    p = Properties(a=1)
    assert (p == {"a": 1}) is False
    assert p != 1
    with pytest.raises(TypeError):
        p < p


@pytest.mark.parametrize(
    "entries, text",
    [
        ({}, "Properties()"),
        ({"a": 1}, 'Properties(**{"a": 1})'),
        ({"a": -7}, 'Properties(**{"a": -7})'),
        ({"a": 0.5}, 'Properties(**{"a": 0.5})'),
        ({"a": 1e-7}, 'Properties(**{"a": 1e-07})'),
        ({"a": 1 / 3}, 'Properties(**{"a": 0.333333})'),
        ({"a": 123456789.0}, 'Properties(**{"a": 1.23457e+08})'),
        ({"a": "x"}, 'Properties(**{"a": b"x"})'),
        ({"a": b'q"\\\n\xc3'}, 'Properties(**{"a": b"q\\"\\\\\\x0a\\xc3"})'),
        ({'n"\\': 1}, 'Properties(**{"n\\"\\\\": 1})'),
        ({"a": []}, 'Properties(**{"a": []})'),
        ({"a": [1, 2.5]}, 'Properties(**{"a": [1, 2.5]})'),
        ({"a": [[1, "y"]]}, 'Properties(**{"a": [1, b"y"]})'),
        ({"a": [1, [2, "y"]]}, 'Properties(**{"a": [1, [2, b"y"]]})'),
    ],
)
def test_repr(entries, text):
    assert repr(Properties(**entries)) == text


def test_repr_of_several_entries():
    text = repr(Properties(a=1, b="x"))
    assert text in ('Properties(**{"a": 1, "b": b"x"})', 'Properties(**{"b": b"x", "a": 1})')


@pytest.mark.parametrize("count, text", [(0, "Properties with 0 values"), (1, "Properties with 1 value"),
                                         (2, "Properties with 2 values")])
def test_str(count, text):
    assert str(Properties(**{f"k{i}": i for i in range(count)})) == text


@pytest.mark.parametrize("make_copy", [lambda p: p.copy(), copy.copy, copy.deepcopy, lambda p: p.__deepcopy__({})])
def test_copies_are_independent(make_copy):
    p = Properties(a=[1, "x"], b=2.0)
    q = make_copy(p)
    assert type(q) is Properties
    assert q is not p
    assert q == p
    q["a"] = 3
    del q["b"]
    assert p["a"] == (1, b"x")
    assert p["b"] == 2.0


def test_large_and_special_reals():
    p = Properties(inf=math.inf, neg=-0.0)
    assert p.inf == math.inf
    assert math.copysign(1, p.neg) == -1
