"""Arbitrary Python parameter values: their byte form in object files and their JSON form."""

import enum
import fractions
import json
import os
import re
import struct

import numpy
import pytest

import sorvex
from tessarindle import _sorvex_to_bytes
from tessarindle import extension as ext
from small_stack import on_small_stack
from stores import through_json, through_tsr
from tsr_format import TsrFile, encode_int, encode_uint

UNRECOGNIZED = "Unrecognized serialized data type: invalid or corrupted file."
TOO_DEEP = "Stored value is nested too deeply: invalid or corrupted file."
NATIVE_ID = "00000000-0000-4000-8000-000000000001"


def value_bytes(value):
    """The byte form of one value, cut out of the record that _content_repr makes of it."""
    data = ext._content_repr(value, include_config=False)
    # Header, then the record of the argument tuple: kind 5, tag 9, one item.
    assert data[26:29] == b"\x05\x09\x01"
    assert struct.unpack_from("<QQ", data, 10) == (len(data), 0)
    return data[29:]


def json_form(value):
    """The tagged JSON form of one value, as the store's Native record holds it."""
    _, data = ext._export(value)
    (record,) = json.loads(data)["data"].values()
    return record["data"]


def native_document(value):
    return json.dumps(
        {
            "config": {"grid": 100, "tolerance": 500},
            "data": {NATIVE_ID: {"data": value, "type": 5, "type_version": "0.0"}},
            "properties": None,
            "top_content": [[NATIVE_ID, 5]],
            "type": 1,
        }
    ).encode()


@pytest.fixture
def path(tmp_path):
    return tmp_path / "values.tsr"


class Sequence:
    """A sequence of no listed type: stored as its items, fetched by index."""

    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index >= 2:
            raise IndexError(index)
        return index * 10


class Number(enum.IntEnum):
    SEVEN = 7


class Text(str):
    pass


class Table(dict):
    pass


# ---- Byte form ----


@pytest.mark.parametrize(
    "value, form",
    [
        (None, "00"),
        (False, "01"),
        (True, "02"),
        (0, "0300"),
        (1, "0302"),
        (-1, "0303"),
        (5, "030a"),
        (-5, "030b"),
        (64, "038000"),
        (-64, "038100"),
        (2**63 - 1, "03fffe" + "ff" * 7),
        (Number.SEVEN, "030e"),
        (1.5, "04000000000000f83f"),
        (-0.0, "040000000000000080"),
        (1 - 2j, "05000000000000f03f00000000000000c0"),
        ("abc", "0603616263"),
        ("", "0600"),
        ("é", "0602c3a9"),
        ("a\0b", "0603610062"),
        (Text("t"), "060174"),
        (b"", "0700"),
        (b"\x00\xff", "070200ff"),
        ({}, "0800"),
        ({"a": 1}, "080106016103" "02"),
        (Table(k=None), "080106016b00"),
        ({(1, 2): [None]}, "0801" "090203020304" "0a0100"),
        ((), "0900"),
        ((1,), "09010302"),
        ([], "0a00"),
        ([1], "0a010302"),
        ([[True], (b"",)], "0a02" "0a0102" "09010700"),
        (set(), "0b00"),
        ({1}, "0b010302"),
        (range(3), "0903030003020304"),
        (range(0), "0900"),
        (bytearray(b"\x01"), "09010302"),
        (Sequence(), "0902" "0300" "0314"),
        (re.compile("a+"), "0c02612b40"),
        (re.compile("x", re.IGNORECASE | re.MULTILINE), "0c0178" + encode_int(42).hex()),
        (numpy.int64(-3), "0307"),
        (numpy.float64(0.5), "04000000000000e03f"),
        (numpy.float32(2.0), "0304"),  # a whole number of another type is stored as an int
        # Other numbers: complex when they can say so (every real number type can), else float or int.
        (fractions.Fraction(1, 2), "05000000000000e03f" + "00" * 8),
    ],
)
def test_byte_form(value, form):
    assert value_bytes(value).hex() == form


def test_byte_form_of_several_arguments_and_of_the_configuration():
    data = ext._content_repr(1, "a", include_config=False)
    assert data[26:] == b"\x05\x09\x02\x03\x02\x06\x01a"
    with_config = ext._content_repr(1, "a")
    assert with_config[: len(data)][26:] == data[26:] and len(with_config) > len(data)
    ext.config.grid = 0.002
    assert ext._content_repr(1, "a") != with_config
    assert ext._content_repr(1, "a", include_config=False) == data


@pytest.mark.parametrize(
    "value, error, message",
    [
        (2**63, OverflowError, None),
        (-(2**63) - 1, OverflowError, None),
        ([1, 2**64], OverflowError, None),
        (frozenset({1}), TypeError, "Parameter type not supported for serialization: frozenset({1}). Parametric "
         "components must only use the following as parameters: None, bool, int, float, complex, str, bytes, tuple, "
         "list, dict, re.Pattern, most tessarindle objects, and sorvex objects. Sequence-like types are converted to "
         "lists."),
        ({"f": len}, TypeError, "Parameter type not supported for serialization: <built-in function len>."),
        ({1: [object]}, TypeError, "Parameter type not supported for serialization: <class 'object'>."),
        (re.compile(b"x"), TypeError, "Only str patterns can be stored: re.compile(b'x')."),
        ("\ud800", UnicodeEncodeError, None),
    ],
)
def test_values_that_cannot_be_stored(path, value, error, message):
    with pytest.raises(error) as info:
        ext._content_repr(value, include_config=False)
    if message:
        assert str(info.value).startswith(message)
    with pytest.raises(error):
        ext.write_tsr(path, "kept", value)
    assert not os.path.exists(path)
    # The failed value leaves no record behind in a stream; its file holds what was written before it.
    stream = ext.TsrStream(path, "w")
    with pytest.raises(error):
        stream.write("kept", value)
    stream.close()
    parsed = TsrFile.parse(path.read_bytes())
    assert len(parsed.explicit) == 1 and len(parsed.objects) == 3
    assert ext.load_full_tsr(path, set_config=False) == ("kept",)


def test_simulation_object_of_an_unknown_class_is_refused(path):
    class Foreign(sorvex.Medium):
        pass

    for store in (lambda v: ext.write_tsr(path, v), ext._export):
        with pytest.raises(TypeError, match="cannot be serialised"):
            store({"medium": Foreign(permittivity=2.0)})


def test_uninitialised_module_object_is_refused(path):
    empty = ext.Properties.__new__(ext.Properties)
    with pytest.raises(RuntimeError, match="^Object not initialized.$"):
        ext.write_tsr(path, [empty])
    with pytest.raises(RuntimeError, match="^Object not initialized.$"):
        ext._export([empty])


# ---- Module objects ----


def test_module_object_named_twice_is_stored_once(path):
    shared = ext.Properties(a=1)
    single = ext._content_repr(shared, include_config=False)[26:]
    # The Properties record at 26, then the argument tuple referring to it by location.
    assert single.endswith(b"\x05\x09\x01\x0e\x1a")
    record = single[:-5]
    data = ext._content_repr([shared, {"again": shared}], include_config=False)[26:]
    assert data == record + bytes.fromhex("050901" "0a02" "0e1a" "0801" "0605616761696e" "0e1a")

    first, second = through_tsr(path, [shared, shared], {"k": shared})
    assert [kind for _, kind in TsrFile.parse(path.read_bytes()).objects].count(2) == 1
    assert first[0] is first[1] is second["k"]
    assert first[0] == shared and first[0] is not shared


def test_module_objects_inside_json_values_are_inline():
    shared = ext.Properties(a=1)
    form = json_form([shared, shared])
    record = {"data": [{"name": "a", "values": [{"value": 1, "variant": "int64"}]}], "type": 2, "type_version": "0.0"}
    assert form == [{"type": "tessarindle", "data": record}] * 2
    (loaded,) = through_json([shared, shared])
    # Inline objects have no identity of their own: each occurrence reads back as a new object.
    assert loaded == [shared, shared] and loaded[0] is not loaded[1]


STRUCTURES = [
    lambda: ext.Polygon([(0, 0), (5, 0), (5, 5)], holes=[[(1, 1), (2, 1), (2, 2)]]),
    lambda: ext.Rectangle((0, 0), (2, 3), rotation=30),
    lambda: ext.Circle(2, (1, 1), inner_radius=1, sector=(0, 90)),
    lambda: ext.Label("a", (1, 2)),
]


@pytest.mark.parametrize("make", STRUCTURES)
def test_structures_inside_values_round_trip(path, make):
    structure = make()
    value = {"shape": structure, "copies": (structure, structure)}
    (from_file,) = through_tsr(path, value)
    assert from_file == value
    # A file stores the object once; every value naming it reads back the one object.
    assert from_file["copies"][0] is from_file["shape"] is from_file["copies"][1]
    (from_json,) = through_json(value)
    assert from_json == value
    assert json_form(value)["values"][0][1]["type"] == "tessarindle"


# ---- Round trips ----

MEDIUM = sorvex.Medium(permittivity=2.0)
BOX = sorvex.Box(center=(0, 0, 0), size=(1, 2, 3))
ROUND_TRIPS = [
    # (value, read back from a file, read back from JSON)
    (None, None, None),
    ({"a": [1, (2.5, "x")], (1, "k"): {None: b"\x00"}}, ..., ...),
    ([True, False, -(2**62), 1e-300, 3 + 4j], ..., ...),
    ({1, "two", (3,)}, ..., TypeError),
    (range(2), (0, 1), [0, 1]),
    (Table(a=Text("b")), {"a": "b"}, {"a": "b"}),
    (re.compile(r"(?P<n>\d+)\s", re.IGNORECASE | re.VERBOSE), ..., ...),
    (re.compile("."), ..., ...),
    (MEDIUM, ..., ...),
    ({"medium": MEDIUM, "geometry": [BOX, sorvex.Structure(geometry=BOX, medium=MEDIUM)]}, ..., ...),
    ([ext.Properties(a=1, b="x"), {"p": ext.Properties()}], ..., ...),
    (
        {"layer": ext.LayerSpec((1, 0), "core"), "rule": [ext.ExtrusionSpec(ext.MaskSpec((1, 0)), MEDIUM, (0, 1))]},
        ...,
        ...,
    ),
]


@pytest.mark.parametrize("value, from_file, from_json", ROUND_TRIPS)
def test_round_trips(path, value, from_file, from_json):
    for expected, round_trip in ((from_file, lambda v: through_tsr(path, v)), (from_json, through_json)):
        if expected is TypeError:
            with pytest.raises(TypeError, match="^Parameter type not supported for serialization"):
                round_trip(value)
            continue
        expected = value if expected is ... else expected
        (loaded,) = round_trip(value)
        assert loaded == expected and type(loaded) is type(expected)


def test_json_forms_of_objects():
    assert json_form(re.compile("a+")) == {"type": "regex", "pattern": "a+", "flags": 32}
    # The simulation object's own document: its byte form without the two leading zero bytes.
    document = json.loads(_sorvex_to_bytes(MEDIUM)[2:])
    assert document["type"] == "Medium" and document["permittivity"] == 2.0
    assert json_form([MEDIUM]) == [{"type": "sorvex", "value": document}]


# ---- Reading damaged or crafted data ----


def file_with_value(path, body, *objects):
    """A file whose only explicit object is a Native record holding the value bytes `body`,
    appended after the records of `objects`. Returns the locations of those records."""
    ext.write_tsr(path, *objects)
    parsed = TsrFile.parse(path.read_bytes())
    locations = [location for location, _ in parsed.explicit]
    location = 26 + len(parsed.records)
    parsed.records += b"\x05\x00" + body
    parsed.objects.append((location, 5))
    parsed.explicit = [(location, 5)]
    path.write_bytes(bytes(parsed))
    return locations


def load_value(path):
    (value,) = ext.load_full_tsr(path, set_config=False)
    return value


@pytest.mark.parametrize(
    "body, error, message",
    [
        (b"\x0f", RuntimeError, UNRECOGNIZED),
        (b"\xff", RuntimeError, UNRECOGNIZED),
        (b"\x06" + encode_uint(10**6) + b"abc", RuntimeError, UNRECOGNIZED),
        (b"\x07" + encode_uint(2**31), RuntimeError, UNRECOGNIZED),
        (b"\x0a" + encode_uint(2**40), RuntimeError, UNRECOGNIZED),
        (b"\x08" + encode_uint(2**62) + b"\x00\x00", RuntimeError, UNRECOGNIZED),
        (b"\x06\x02\xff\xfe", RuntimeError, UNRECOGNIZED),
        (b"\x08\x01\x0a\x00\x00", RuntimeError, UNRECOGNIZED),  # a key no stored value has: a list
        (b"\x0b\x01\x08\x00", RuntimeError, UNRECOGNIZED),  # a set holding a dict
        (b"\x0c\x01(\x00", RuntimeError, UNRECOGNIZED),
        (b"\x0c\x01a" + encode_int(re.LOCALE), RuntimeError, UNRECOGNIZED),
        (b"\x0c\x02\xff\xfe\x00", UnicodeDecodeError, None),
        (b"\x0e" + encode_uint(0), RuntimeError, UNRECOGNIZED),
        (b"\x0e" + encode_uint(999), RuntimeError, UNRECOGNIZED),
        (b"\x0d\x03abc", ValueError, None),
        (b"\x0d" + encode_uint(19) + b'\x00\x00{"type":"system"}', ValueError, None),
        (b"\x0a\x01" * 100000 + b"\x00", RuntimeError, TOO_DEEP),
    ],
    ids=lambda case: case.hex()[:24] if isinstance(case, bytes) else None,
)
def test_damaged_values(path, body, error, message):
    file_with_value(path, body)
    with pytest.raises(error) as info:
        load_value(path)
    if message:
        assert str(info.value) == message


def nested_list(levels):
    value = []
    for _ in range(levels - 1):
        value = [value]
    return value


def test_nesting_limit_of_files(path):
    # 257 levels in all are stored and read back; the argument tuple of _content_repr is one.
    deepest = nested_list(257)
    assert on_small_stack(lambda: through_tsr(path, deepest)) == (deepest,)
    with pytest.raises(RecursionError, match="^Parameter value is nested too deeply for serialization.$"):
        on_small_stack(lambda: ext._content_repr(deepest))
    file_with_value(path, b"\x0a\x01" * 257 + b"\x00")
    with pytest.raises(RuntimeError, match="^" + re.escape(TOO_DEEP) + "$"):
        on_small_stack(lambda: load_value(path))


def test_records_inside_values_count_against_the_nesting_limit():
    def document(records):
        # Each record costs three levels: the list, the tagged form and the inline record.
        text = '[{"type":"tessarindle","data":{"type":5,"type_version":"0.0","data":' * records
        return native_document(None).replace(b'"data": null', b'"data": ' + (text + "null" + "}}]" * records).encode())

    (loaded,), _ = on_small_stack(lambda: ext._import(byte_repr=document(80)))
    for _ in range(80):
        (loaded,) = loaded
    assert loaded is None
    for records in (90, 100000):
        with pytest.raises(RuntimeError, match="^" + re.escape(TOO_DEEP) + "$"):
            on_small_stack(lambda: ext._import(byte_repr=document(records)))


def test_reference_to_the_value_itself(path):
    ext.write_tsr(path)
    location = 26 + len(TsrFile.parse(path.read_bytes()).records)
    file_with_value(path, b"\x0a\x01\x0e" + encode_uint(location))
    with pytest.raises(RuntimeError):
        load_value(path)


class OwnedModel(ext.Model):
    def __init__(self, owner=None):
        super().__init__(owner=owner)


@pytest.mark.parametrize("items", [1, 40])
def test_value_referring_to_the_object_being_written(path, items):
    # A value inside a component's model names the component, whose record is still being
    # produced: it is refused, whether the list holds it alone or among many other objects.
    component = ext.Component("OWNER", technology=ext.basic_technology())
    model = OwnedModel()
    component.add_model(model, "model")
    others = [ext.Polygon([(0, 0), (1, 0), (1, i + 1)]) for i in range(items - 1)]
    model.parametric_kwargs = {"owner": others + [component]}
    with pytest.raises(RuntimeError, match="^A stored value cannot refer to an object whose record is still being "
                                           "written.$"):
        ext.write_tsr(path, component)
    # Without it, the objects of the list are stored once each and read back in order.
    model.parametric_kwargs = {"owner": others}
    ext.write_tsr(path, others, others)
    first, second = ext.load_full_tsr(path)
    assert [p.vertices.tolist() for p in first] == [p.vertices.tolist() for p in others]
    assert all(a is b for a, b in zip(first, second))

def test_crafted_references_and_patterns(path):
    (properties,) = file_with_value(path, b"\x0a\x02\x0e\x1a\x0e\x1a", ext.Properties(a=1))
    assert properties == 26
    first, second = load_value(path)
    assert first == ext.Properties(a=1) and first is second
    # A stored pattern is only ever compiled, whatever its text looks like.
    text = b"__import__('os').system('x')"
    file_with_value(path, b"\x0c" + encode_uint(len(text)) + text + encode_int(0))
    assert load_value(path) == re.compile(text.decode(), 0)


@pytest.mark.parametrize(
    "value, error, message",
    [
        ({"type": "regex", "pattern": "(", "flags": 0}, RuntimeError, UNRECOGNIZED),
        ({"type": "regex", "pattern": "a", "flags": re.LOCALE}, RuntimeError, UNRECOGNIZED),
        ({"type": "regex", "pattern": 1, "flags": 0}, RuntimeError, "type must be string, but is number"),
        ({"type": "regex", "pattern": "a"}, RuntimeError, "key 'flags' not found"),
        ({"type": "sorvex", "value": {"type": "system", "command": "x"}}, ValueError, None),
        ({"type": "sorvex", "value": "AAAA"}, ValueError, None),
        ({"type": "sorvex"}, RuntimeError, "key 'value' not found"),
        ({"type": "tessarindle", "data": {"type": 26, "type_version": "0.0"}}, RuntimeError, UNRECOGNIZED),
        ({"type": "tessarindle", "data": {"type": 11, "type_version": "0.0"}}, RuntimeError, UNRECOGNIZED),
        ({"type": "tessarindle", "data": {"type": 37}}, RuntimeError, UNRECOGNIZED),
        ({"type": "tessarindle", "data": {"type": 2, "type_version": "0.0"}}, RuntimeError, "key 'data' not found"),
        ({"type": "tessarindle"}, RuntimeError, "key 'data' not found"),
        ({"type": "tessarindle_ref", "id": NATIVE_ID}, RuntimeError, UNRECOGNIZED),
        ({"type": "tessarindle_ref", "id": 5}, RuntimeError, "type must be string, but is number"),
    ],
)
def test_damaged_json_values(value, error, message):
    with pytest.raises(error) as info:
        ext._import(byte_repr=native_document(value))
    if message:
        assert str(info.value) == message


def test_crafted_json_objects():
    entries = [{"name": "a", "values": [{"variant": "int64", "value": 1}]}]
    properties = {"type": 2, "type_version": "0.0", "data": entries}
    native = {"type": 5, "type_version": "0.0", "data": {"type": "tuple", "values": ["x"]}}
    value = [{"type": "tessarindle", "data": properties}, {"type": "tessarindle", "data": native}]
    assert ext._import(byte_repr=native_document(value))[0] == [[ext.Properties(a=1), ("x",)]]
    text = "__import__('os').system('x')"
    pattern = {"type": "regex", "pattern": text, "flags": 0}
    assert ext._import(byte_repr=native_document(pattern))[0] == [re.compile(text, 0)]
