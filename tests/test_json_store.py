import json
import os
import pathlib
import random
import re

import numpy
import pytest

import sorvex

from small_stack import on_small_stack
from stores import assert_refused_share
from tessarindle import extension as ext
from child_process import run_code

WORKED_ID = "5a3c1e07-9d24-4f6b-8e1a-2c7f90b4d611"
WORKED_DOCUMENT = (
    b'{"config":{"default_kwargs":{"type":"dict","values":[]},"default_technology":null,'
    b'"default_time_steppers":{"type":"dict","values":[]},"grid":100,"mesh_refinement":20.0,"tolerance":500},'
    b'"data":{"5a3c1e07-9d24-4f6b-8e1a-2c7f90b4d611":{"data":[],"type":2,"type_version":"0.0"}},'
    b'"properties":null,"top_content":[["5a3c1e07-9d24-4f6b-8e1a-2c7f90b4d611",2]],"type":1,"type_version":"0.0"}'
)
DEFAULT_CONFIG = {
    "default_kwargs": {"type": "dict", "values": []},
    "default_technology": None,
    "default_time_steppers": {"type": "dict", "values": []},
    "grid": 100,
    "mesh_refinement": 20.0,
    "tolerance": 500,
}
NATIVE_ID = "00000000-0000-4000-8000-000000000001"


def identifier(value):
    """The store identifier of a module object (made on first use and kept)."""
    (key,) = ext._dependencies(value)
    return key


def roundtrip(*objects):
    _, data = ext._export(*objects)
    loaded, _ = ext._import(byte_repr=data)
    return loaded


def document(data, top, config=DEFAULT_CONFIG, properties=None, kind=1):
    """A store document written by hand (keys in any order are fine for the reader)."""
    return json.dumps(
        {"config": config, "data": data, "properties": properties, "top_content": top, "type": kind}
    ).encode()


def native_document(value):
    """A document holding one Native record whose tagged form is `value`."""
    return document({NATIVE_ID: {"data": value, "type": 5, "type_version": "0.0"}}, [[NATIVE_ID, 5]])


def import_error(data):
    with pytest.raises(RuntimeError) as info:
        ext._import(byte_repr=data)
    return str(info.value)


# ---------------------------------------------------------------- document format


def test_worked_example_in_a_fresh_process():
    # A Properties object gets a random identifier, which stands in for the example's.
    code = """
        import sys
        from tessarindle import extension as ext
        p = ext.Properties()
        objects, data = ext._export(p)
        (identifier,) = objects
        assert objects[identifier] is p
        sys.stdout.buffer.write(identifier.encode() + b"\\n" + data)
    """
    result = run_code(code, text=False)
    identifier, data = result.stdout.split(b"\n", 1)
    assert re.fullmatch(rb"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", identifier)
    assert data == WORKED_DOCUMENT.replace(WORKED_ID.encode(), identifier)


def test_document_members_and_order():
    first, second, third = (ext.Properties(n=i) for i in range(3))
    objects, data = ext._export(third, first, second, third)
    ids = [identifier(p) for p in (third, first, second)]
    assert set(objects) == set(ids)
    text = data.decode()
    assert " " not in text and not text.endswith("\n")
    pairs = json.loads(text, object_pairs_hook=lambda items: items)
    assert [key for key, _ in pairs] == ["config", "data", "properties", "top_content", "type", "type_version"]
    # Records in ascending order of identifier, top-level content in order of addition.
    assert [key for key, _ in dict(pairs)["data"]] == sorted(ids)
    parsed = json.loads(text)
    assert parsed["top_content"] == [[ids[0], 2], [ids[1], 2], [ids[2], 2], [ids[0], 2]]
    assert parsed["type"] == 1 and parsed["type_version"] == "0.0" and parsed["properties"] is None


def test_export_without_arguments():
    objects, data = ext._export()
    parsed = json.loads(data)
    assert objects == {} and parsed["data"] == {} and parsed["top_content"] == []
    assert parsed["config"] == DEFAULT_CONFIG
    assert ext._import(byte_repr=data) == ([], {
        "grid": 0.001, "tolerance": 0.005, "mesh_refinement": 20.0,
        "default_time_steppers": {}, "default_kwargs": {},
    })


def test_non_ascii_text_is_written_as_utf8():
    _, data = ext._export("µm ☃", ext.Properties(**{"Länge": "∞"}))
    assert "µm ☃".encode() in data and "Länge".encode() in data and b"\\u" not in data
    values = roundtrip("µm ☃", ext.Properties(**{"Länge": "∞"}))
    assert values[0] == "µm ☃" and values[1]["Länge"] == "∞".encode()


def test_reader_tolerates_whitespace_trailing_text_and_missing_version():
    data = b" \n\t" + WORKED_DOCUMENT + b"  trailing text that is never read"
    loaded, _ = ext._import(byte_repr=data)
    assert len(loaded) == 1 and loaded[0] == ext.Properties()
    parsed = json.loads(WORKED_DOCUMENT)
    del parsed["type_version"]
    assert len(ext._import(byte_repr=json.dumps(parsed).encode())[0]) == 1


# ---------------------------------------------------------------- _store_type


@pytest.mark.parametrize(
    "argument, expected",
    [("Component", 26), (26, "Component"), ("Store", 1), (1, "Store"), (True, "Store"),
     ("PathLengthMatching", 36), (36, "PathLengthMatching"), ("Properties", 2), (12, "Rectangle")],
)
def test_store_type(argument, expected):
    assert ext._store_type(argument) == expected
    assert ext._store_type(type_id=argument) == expected


def test_store_type_covers_every_kind_both_ways():
    for kind in range(1, 37):
        assert ext._store_type(ext._store_type(kind)) == kind


@pytest.mark.parametrize(
    "argument, error, message",
    [("component", ValueError, "Invalid 'type_id'."), ("Void", ValueError, "Invalid 'type_id'."),
     ("", ValueError, "Invalid 'type_id'."), ("Store\0", ValueError, "Invalid 'type_id'."),
     (0, ValueError, "Invalid 'type_id'."), (37, ValueError, "Invalid 'type_id'."),
     (1000, ValueError, "Invalid 'type_id'."), (-1, ValueError, "Invalid 'type_id'."),
     (1.0, TypeError, "Expected str or int type."), (None, TypeError, "Expected str or int type."),
     (b"Store", TypeError, "Expected str or int type."), (2**70, OverflowError, None)],
)
def test_store_type_errors(argument, error, message):
    with pytest.raises(error) as info:
        ext._store_type(argument)
    if message:
        assert str(info.value) == message


# ---------------------------------------------------------------- arguments


def test_export_keyword_arguments(tmp_path):
    objects, data = ext._export(ext.Properties(), filename=None)
    assert len(objects) == 1 and isinstance(data, bytes)
    for keywords in ({"file": "x"}, {"filename": str(tmp_path / "a.json"), "other": 1}):
        with pytest.raises(RuntimeError, match=r"^Only 'filename' is accepted as a keyword argument\.$"):
            ext._export(**keywords)
    with pytest.raises(TypeError):
        ext._export(filename=3)
    with pytest.raises(TypeError):
        ext._dependencies(filename="x")


@pytest.mark.parametrize("make_name", [str, pathlib.Path, lambda p: str(p).encode()])
def test_file_round_trip(tmp_path, make_name):
    p = ext.Properties(x=[1, 2])
    name = make_name(tmp_path / "store.json")
    objects = ext._export(p, {"k": (1, "v")}, filename=name)
    assert isinstance(objects, dict) and objects[identifier(p)] is p
    loaded, config = ext._import(filename=name)
    assert loaded == [p, {"k": (1, "v")}] and config["grid"] == 0.001
    ext._export(p, filename=name)
    assert (tmp_path / "store.json").read_bytes() == ext._export(p)[1]


@pytest.mark.parametrize(
    "keywords, error, message",
    [({}, RuntimeError, "One (and only one) of 'filename' or 'byte_repr' must be set."),
     ({"filename": "a", "byte_repr": b"{}"}, RuntimeError,
      "One (and only one) of 'filename' or 'byte_repr' must be set."),
     ({"byte_repr": bytearray(WORKED_DOCUMENT)}, TypeError, "Argument 'byte_repr' must be a bytes instance."),
     ({"byte_repr": WORKED_DOCUMENT.decode()}, TypeError, "Argument 'byte_repr' must be a bytes instance."),
     ({"filename": None, "byte_repr": WORKED_DOCUMENT}, TypeError, None),
     ({"filename": 3}, TypeError, None)],
)
def test_import_argument_errors(keywords, error, message):
    with pytest.raises(error) as info:
        ext._import(**keywords)
    if message:
        assert str(info.value) == message


def test_unopenable_files(tmp_path):
    missing = str(tmp_path / "missing" / "store.json")
    with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: '.*missing/store\.json'$"):
        ext._import(filename=missing)
    with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: '.*missing/store\.json'$"):
        ext._export(ext.Properties(), filename=missing)
    assert not (tmp_path / "missing").exists()


# ---------------------------------------------------------------- plain values


class IntSub(int):
    pass


class StrSub(str):
    pass


class Sequence:
    def __len__(self):
        return 2

    def __getitem__(self, index):
        if index >= 2:
            raise IndexError
        return index * 10


@pytest.mark.parametrize(
    "value, expected",
    [(None, None), (True, True), (False, False), (0, 0), (-7, -7), (2**63 - 1, 2**63 - 1), (-(2**63), -(2**63)),
     (IntSub(5), 5), (3.0, 3.0), (-0.5, -0.5), (1e308, 1e308), (2 + 0.5j, 2 + 0.5j), ("", ""),
     ("text", "text"), (StrSub("sub"), "sub"), ("nul\0inside", "nul\0inside"), (b"", b""),
     (b"\x00\xff bytes", b"\x00\xff bytes"), ((), ()), ([], []), ({}, {}), ((1, 2.5, "a"), (1, 2.5, "a")),
     ([None, [True, [b"x"]]], [None, [True, [b"x"]]]), ({"a": (1, 2.5)}, {"a": (1, 2.5)}),
     ({1: "x", (2, "y"): [3], None: {}, 2.5: b"z"}, {1: "x", (2, "y"): [3], None: {}, 2.5: b"z"}),
     (range(3), [0, 1, 2]), (bytearray(b"ab"), [97, 98]), (Sequence(), [0, 10]),
     (numpy.int64(12), 12), (numpy.float32(0.5), 0.5), (numpy.float64(2.5), 2.5),
     (numpy.array([1.5, 2.5]), [1.5, 2.5])],
)
def test_plain_values_round_trip(value, expected):
    (loaded,) = roundtrip(value)
    assert loaded == expected and type(loaded) is type(expected)
    if isinstance(expected, (list, tuple)):
        assert [type(item) for item in loaded] == [type(item) for item in expected]
    if isinstance(expected, dict):
        assert [type(key) for key in loaded] == [type(key) for key in expected]


def test_tagged_forms_of_plain_values():
    def form(value):
        objects, data = ext._export(value)
        (record,) = json.loads(data)["data"].values()
        assert record["type"] == 5 and record["type_version"] == "0.0"
        return record["data"]

    assert form(True) == {"type": "bool", "value": 1}
    assert form(-(2**63)) == {"type": "integer", "value": -(2**63)}
    assert form(3.0) == 3.0 and isinstance(form(3.0), float)
    assert form(1 - 2j) == {"type": "complex", "real": 1.0, "imag": -2.0}
    assert form(b"\x00ab") == {"type": "b64encoded", "value": "AGFi"}
    assert form({1: "x"}) == {"type": "dict", "values": [[{"type": "integer", "value": 1}, "x"]]}
    assert form(()) == {"type": "tuple", "values": []}
    assert form(range(2)) == [{"type": "integer", "value": 0}, {"type": "integer", "value": 1}]
    assert form(numpy.float32(0.25)) == 0.25
    _, data = ext._export({"a": (1, 2.5)})
    assert b'{"type":"dict","values":[["a",{"type":"tuple","values":[{"type":"integer","value":1},2.5]}]]}' in data


@pytest.mark.parametrize("value", [float("nan"), float("inf"), -float("inf"), [1.0, float("nan")]])
def test_non_finite_floats_read_back_as_none(value):
    _, data = ext._export(value)
    assert b"nan" not in data.lower() and b"inf" not in data.lower()
    (loaded,) = ext._import(byte_repr=data)[0]
    expected = [1.0, None] if isinstance(value, list) else None
    assert loaded == expected


def test_json_numbers_read_as_floats():
    assert ext._import(byte_repr=native_document([3, 3.5, -1]))[0] == [[3.0, 3.5, -1.0]]
    assert type(ext._import(byte_repr=native_document(3))[0][0]) is float


@pytest.mark.parametrize(
    "value, error, message",
    [(2**63, OverflowError, None), (-(2**63) - 1, OverflowError, None),
     ({1, 2}, TypeError, "Parameter type not supported for serialization: {1, 2}. Parametric components must only "
      "use the following as parameters: None, bool, int, float, complex, str, bytes, tuple, list, dict, re.Pattern, "
      "most tessarindle objects, and sorvex objects. Sequence-like types are converted to lists."),
     (frozenset(), TypeError, "Parameter type not supported for serialization: frozenset()."),
     ([1, {2}], TypeError, "Parameter type not supported for serialization: {2}."),
     ({"key": object}, TypeError, "Parameter type not supported for serialization: <class 'object'>."),
     ("\ud800", UnicodeEncodeError, None)],
)
def test_unsupported_values(value, error, message):
    with pytest.raises(error) as info:
        ext._export(value)
    if message:
        assert str(info.value).startswith(message)


def nested(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def test_self_containing_values_are_refused():
    cycle = [1]
    cycle.append(cycle)
    looping = {}
    looping["self"] = looping
    for value in (cycle, looping):
        with pytest.raises(RecursionError, match="nested too deeply"):
            ext._export(value)


def test_nesting_limit_on_a_small_thread_stack():
    # Values as deep as the limit travel both ways on a small stack; one level more is refused.
    deepest = nested(257)
    too_deep = b"[" * 258 + b"]" * 258

    def run():
        round_trip = roundtrip(deepest) == [deepest]
        with pytest.raises(RecursionError):
            ext._export([deepest])
        read = import_error(native_document(None).replace(b'"data": null', b'"data": ' + too_deep))
        return {"round trip": round_trip, "read": read}

    assert on_small_stack(run) == {
        "round trip": True,
        "read": "Stored value is nested too deeply: invalid or corrupted file.",
    }


def test_object_given_twice_is_stored_once():
    p = ext.Properties(a=1)
    objects, data = ext._export(p, p)
    key = identifier(p)
    assert list(objects) == [key]
    parsed = json.loads(data)
    assert list(parsed["data"]) == [key] and parsed["top_content"] == [[key, 2], [key, 2]]
    first, second = ext._import(byte_repr=data)[0]
    assert first is second and first is not p and first == p
    # Plain values are new objects each time they are given.
    objects, data = ext._export(5, 5)
    assert len(objects) == 2 and ext._import(byte_repr=data)[0] == [5, 5]


def test_large_export_in_memory_and_to_a_file(tmp_path):
    """Records made again when the document is written (shapes, some with shared properties),
    records kept from when they were added (plain values), a repeated object, and a document
    larger than the first block of the output."""
    shared = ext.Properties(note="shared")
    shapes = []
    for i in range(6000):
        shape = [ext.Polygon([(i, 0), (i + 1, 0), (i, 1 + i % 5)]), ext.Rectangle((i, 2), (1, 1)),
                 ext.Circle(0.5, (i, 5)), ext.Label(f"L{i}", (i, 7))][i % 4]
        if i % 3 == 0:
            shape.properties = shared
        shapes.append(shape)
    objects, data = ext._export(*shapes, shapes[7])
    assert len(data) > 1 << 20
    path = tmp_path / "store.json"
    assert ext._export(*shapes, shapes[7], filename=path).keys() == objects.keys()
    assert path.read_bytes() == data
    parsed = json.loads(data)
    assert list(parsed["data"]) == sorted(parsed["data"]) and len(parsed["data"]) == 6000
    polygon = parsed["data"][shapes[0]._id]
    assert polygon["vertices"] == [0, 0, 100000, 0, 0, 100000]
    assert polygon["properties"] is not None and polygon["properties"] == parsed["data"][shapes[3]._id]["properties"]
    assert parsed["top_content"] == [[shape._id, shape_kind] for shape, shape_kind in
                                     zip(shapes + [shapes[7]], [14, 12, 13, 19] * 1500 + [19])]
    loaded = ext._import(byte_repr=data)[0]
    assert loaded[:6000] == shapes and loaded[6000] is loaded[7]
    assert loaded[0].properties == shared

    # Plain values and module objects together: the same document read back.
    objects, data = ext._export({"held": shapes[:50]}, shapes[7], "text")
    held, seventh, text = ext._import(byte_repr=data)[0]
    assert held["held"] == shapes[:50] and seventh == shapes[7] and text == "text"


def test_dependencies_match_export_keys():
    p, q = ext.Properties(a=1), ext.Properties()
    dependencies = ext._dependencies(p, q, p)
    assert set(dependencies) == {identifier(p), identifier(q)} and dependencies[identifier(p)] is p
    assert set(ext._export(p, q)[0]) == set(dependencies)
    assert ext._dependencies() == {}
    first, second = ext._dependencies(7), ext._dependencies(7)
    assert list(first.values()) == [7] and set(first) != set(second)
    with pytest.raises(TypeError, match="^Parameter type not supported"):
        ext._dependencies({1})


def test_uninitialised_wrapper_registers_nothing():
    blank = ext.Properties.__new__(ext.Properties)
    objects, data = ext._export(blank)
    assert objects == {} and json.loads(data)["top_content"] == []


# ---------------------------------------------------------------- configuration and Properties


@pytest.fixture
def custom_config():
    ext.config.grid = 0.002
    ext.config.tolerance = 0.01
    ext.config.default_mesh_refinement = 12.5
    ext.config.default_kwargs = {"radius": 5, "Path": {"euler_fraction": 0.5}}
    ext.config.default_time_steppers = {"stepper": (1, b"x")}


def test_config_round_trip(custom_config):
    _, data = ext._export()
    assert json.loads(data)["config"]["grid"] == 200 and json.loads(data)["config"]["tolerance"] == 1000
    expected = {
        "grid": 0.002, "tolerance": 0.01, "mesh_refinement": 12.5,
        "default_time_steppers": {"stepper": (1, b"x")},
        "default_kwargs": {"radius": 5, "Path": {"euler_fraction": 0.5}},
    }
    ext.config.grid = 0.001
    ext.config.default_kwargs = {}
    assert ext._import(byte_repr=data) == ([], expected)
    assert ext.config.grid == 0.001 and ext.config.default_kwargs == {}
    assert ext._import(byte_repr=data, set_config=True) == ([], expected)
    assert (ext.config.grid, ext.config.tolerance, ext.config.default_mesh_refinement) == (0.002, 0.01, 12.5)
    assert ext.config.default_kwargs == expected["default_kwargs"]
    assert ext.config.default_time_steppers == expected["default_time_steppers"]


@pytest.mark.parametrize(
    "stored, expected",
    [({"tolerance": 300}, {"tolerance": 0.003}), ({"grid": 2}, {"grid": 4e-05}), ({"grid": 4}, {"grid": 4e-05}),
     ({"tolerance": 0}, {"tolerance": 0.005}), ({"mesh_refinement": -1}, {"mesh_refinement": 20.0}),
     ({"grid": 250.7}, {"grid": 0.0025}), ({}, {}),
     ({"default_technology": None, "default_kwargs": {"type": "dict", "values": [["a", 1]]}},
      {"default_kwargs": {"a": 1.0}})],
)
def test_partial_config_is_applied_as_stored(stored, expected):
    data = document({}, [], config=stored)
    assert ext._import(byte_repr=data) == ([], expected)
    assert ext.config.grid == 0.001
    ext._import(byte_repr=data, set_config=True)
    if "grid" in expected:
        assert ext.config.grid == expected["grid"]
    if "tolerance" in expected:
        assert ext.config.tolerance == expected["tolerance"]


@pytest.mark.parametrize(
    "stored, message",
    [({"grid": "x"}, "type must be number, but is string"),
     ({"default_kwargs": [1]}, "'default_kwargs' must be a dictionary."),
     ({"default_time_steppers": None}, "'default_time_steppers' must be a dictionary."),
     ({"default_kwargs": {"type": "bool", "value": 5}}, "Native bool value must be integer 0 or 1."),
     ({"default_technology": "nowhere"}, "Technology not found in data: nowhere")],
)
def test_config_errors(stored, message):
    assert import_error(document({}, [], config=stored)) == message


def test_set_config_keeps_values_applied_before_a_failure():
    data = document({}, [[NATIVE_ID, 5]], config={"grid": 300, "tolerance": 700})
    assert import_error(data) == "Native not found in data: " + NATIVE_ID
    assert ext.config.grid == 0.001
    with pytest.raises(RuntimeError):
        ext._import(byte_repr=data, set_config=True)
    assert ext.config.grid == 0.003 and ext.config.tolerance == 0.007


def test_unconvertible_config_writes_nothing(tmp_path):
    ext.config.default_kwargs = {"bad": {1, 2}}
    path = tmp_path / "store.json"
    with pytest.raises(TypeError, match="^Parameter type not supported"):
        ext._export(ext.Properties(), filename=str(path))
    assert not path.exists()


@pytest.mark.parametrize(
    "entries",
    [{}, {"i": -5}, {"r": 0.25}, {"s": "text"}, {"b": b"\x00\x01\x7f"}, {"list": [1, 2.5, "x", b"y"]},
     {"array": [[1, 2], ["a", 0.5]]}, {"empty": []}, {"big": 2**63 - 1, "small": -(2**63)},
     {"many": 1, "names": 2.0, "here": "3"}],
)
def test_properties_round_trip(entries):
    p = ext.Properties(**entries)
    (loaded,) = roundtrip(p)
    assert loaded == p and loaded is not p
    for name in entries:
        assert loaded[name] == p[name]


def test_properties_strings_lose_bytes_that_are_not_utf8():
    (loaded,) = roundtrip(ext.Properties(b=b"a\xffb\xc3", t="\u00b5"))
    assert loaded["b"] == b"ab" and loaded["t"] == "\u00b5".encode()


def test_properties_gds_and_repeated_names():
    p = ext.Properties().add_gds_property(5, "a").add_gds_property(7, b"b")
    (loaded,) = roundtrip(p)
    assert loaded["S_GDS_PROPERTY"] == ((5, b"a"), (7, b"b"))
    record = {
        "data": [{"name": "n", "values": [{"variant": "int64", "value": 1}]},
                 {"name": "n", "values": [{"variant": "int64", "value": 2}]},
                 {"name": "odd", "values": [{"variant": "bool", "value": True},
                                            {"variant": "array", "value": [{"variant": "array", "value": 1}]}]}],
        "type": 2,
    }
    (loaded,) = ext._import(byte_repr=document({"p": record}, [["p", 2]]))[0]
    assert loaded["n"] == 1 and loaded["odd"] == (0, (0,))


def test_store_properties_are_read():
    own = {"data": [{"name": "author", "values": [{"variant": "string", "value": "me"}]}], "type": 2}
    assert ext._import(byte_repr=document({}, [], properties=own)) == ([], ext._import(byte_repr=WORKED_DOCUMENT)[1])
    own["type"] = 13
    assert import_error(document({}, [], properties=own)) == "Expected type 'Properties', found 'Circle'."


# ---------------------------------------------------------------- records of the wrong type


@pytest.mark.parametrize(
    "record_type, top_kind, message",
    [(5, 2, "Expected type 'Properties', found 'Native'."),
     (13, 5, "Expected type 'Native', found 'Circle'."),
     (40, 5, "Expected type 'Native', found ''."),
     (0, 2, "Expected type 'Properties', found 'Void'."),
     (-255, 5, "Expected type 'Native', found 'Store'."),
     ("Native", 5, "type must be number, but is string"),
     (None, 5, "type must be number, but is null")],
)
def test_record_of_the_wrong_type(record_type, top_kind, message):
    record = {"data": [], "type": record_type, "type_version": "0.0"}
    assert import_error(document({NATIVE_ID: record}, [[NATIVE_ID, top_kind]])) == message


@pytest.mark.parametrize("record_type", [5.9, 261, 5])
def test_kind_tags_keep_their_low_byte(record_type):
    record = {"data": "value", "type": record_type}
    assert ext._import(byte_repr=document({NATIVE_ID: record}, [[NATIVE_ID, 5]]))[0] == ["value"]


@pytest.mark.parametrize(
    "kind, message",
    [(26, "Expected type 'TessarindleStore', found 'Component'."),
     (0, "Expected type 'TessarindleStore', found 'Void'."),
     (40, "Expected type 'TessarindleStore', found ''."),
     ("Store", "type must be number, but is string")],
)
def test_document_of_another_type(kind, message):
    assert import_error(document({}, [], kind=kind)) == message


def test_top_content_skips_unknown_kinds_and_repeats_objects():
    record = {"data": {"type": "tuple", "values": [1]}, "type": 5}
    top = [[NATIVE_ID, 0], [NATIVE_ID, 1], [NATIVE_ID, 40], [NATIVE_ID, 5], [NATIVE_ID, 5, "extra"]]
    first, second = ext._import(byte_repr=document({NATIVE_ID: record}, top))[0]
    assert first == (1.0,) and first is second


# ---------------------------------------------------------------- robustness


SAMPLE_VALUES = [ext.Properties(a=[1, 2.5, "x"], b=b"\x00"), {"k": (1, [2.0, None]), 3: b"bytes"}, "text", 1 + 2j]


def sample_document():
    return ext._export(*SAMPLE_VALUES)[1]


@pytest.mark.robustness
def test_truncated_documents_raise_runtime_error():
    data = sample_document()
    assert ext._import(byte_repr=data)[0] == SAMPLE_VALUES
    for length in range(len(data)):
        with pytest.raises(RuntimeError):
            ext._import(byte_repr=data[:length])


@pytest.mark.robustness
def test_corrupted_documents_never_crash():
    data = sample_document()
    generator = random.Random(8)
    refused = 0
    for _ in range(2000):
        corrupted = bytearray(data)
        for _ in range(generator.randint(1, 3)):
            corrupted[generator.randrange(len(corrupted))] = generator.randrange(256)
        try:
            ext._import(byte_repr=bytes(corrupted))
        except RuntimeError:
            refused += 1
    # Today 1951 of the 2000 are refused: almost any change breaks the JSON syntax or a key; 80 % with margin.
    assert_refused_share(refused, 2000, 0.8)


@pytest.mark.parametrize(
    "data, message",
    [(b"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
      "expected '[', '{', or a literal"),
     (b"[1, 2]", "cannot use at() with array"),
     (b"/* comment */ {}", None),
     (WORKED_DOCUMENT.replace(b'"top_content"', b'"top"'), "key 'top_content' not found"),
     (WORKED_DOCUMENT.replace(b'"config"', b'"configuration"'), "key 'config' not found"),
     (document({}, [["only id"]]), None),
     (document({}, [[7, 5]]), "type must be string, but is number"),
     (document({}, "not a list"), None),
     (document({}, [[NATIVE_ID, 5]]), "Native not found in data: " + NATIVE_ID),
     (document({}, [["", 2]]), "Properties required, but missing in stored data."),
     (document({NATIVE_ID: []}, [[NATIVE_ID, 5]]), None),
     (document({NATIVE_ID: {"type": 5}}, [[NATIVE_ID, 5]]), "key 'data' not found"),
     (document({NATIVE_ID: {"type": 2}}, [[NATIVE_ID, 2]]), "key 'data' not found"),
     (document({NATIVE_ID: {"type": 2, "data": [{"name": "a", "values": [{"variant": "double", "value": None}]}]}},
               [[NATIVE_ID, 2]]), "type must be number, but is null"),
     (document({NATIVE_ID: {"type": 2, "data": [{"name": "a", "values": 3}]}}, [[NATIVE_ID, 2]]),
      "type must be array, but is number")],
)
def test_malformed_documents(data, message):
    text = import_error(data)
    if message:
        assert text == message


@pytest.mark.parametrize(
    "value, message",
    [(True, "Boolean native values must be encoded as {'type': 'bool', 'value': 0|1}."),
     ({"type": "bool", "value": 2}, "Native bool value must be integer 0 or 1."),
     ({"type": "bool", "value": 1.0}, "Native bool value must be integer 0 or 1."),
     ({"type": "bool", "value": -1}, "Native bool value must be integer 0 or 1."),
     ({"type": "list", "values": []}, "Unrecognized serialized data type: invalid or corrupted file."),
     ({"type": "tessarindle_ref", "id": "x"}, "Unrecognized serialized data type: invalid or corrupted file."),
     ({"type": 3}, "type must be string, but is number"),
     ({"values": []}, "key 'type' not found"),
     ({"type": "dict", "values": [[1]]}, "array index 1 is out of range"),
     ({"type": "dict", "values": [[[], 1]]}, "Unrecognized serialized data type: invalid or corrupted file."),
     ({"type": "integer", "value": 1e300}, "Number out of range."),
     ({"type": "integer", "value": "1"}, "type must be number, but is string"),
     ({"type": "complex", "real": None, "imag": 1}, "type must be number, but is null"),
     ({"type": "b64encoded", "value": 5}, "type must be string, but is number"),
     ([[[{"type": "bool", "value": 7}]]], "Native bool value must be integer 0 or 1.")],
)
def test_malformed_native_values(value, message):
    text = import_error(native_document(value))
    if message:
        assert text == message


def test_tuple_values_as_the_library_iterates_them():
    assert ext._import(byte_repr=native_document({"type": "tuple", "values": None}))[0] == [()]
    assert ext._import(byte_repr=native_document({"type": "tuple", "values": 4}))[0] == [(4.0,)]
    assert ext._import(byte_repr=native_document({"type": "tuple", "values": {"a": "x"}}))[0] == [("x",)]
    assert ext._import(byte_repr=native_document({"type": "b64encoded", "value": "!"}))[0] == [b""]


def test_deeply_nested_documents_are_refused():
    depth = 200000
    value = b"[" * depth + b"]" * depth
    data = native_document(None).replace(b'"data": null', b'"data": ' + value)
    assert import_error(data) == "Stored value is nested too deeply: invalid or corrupted file."


def test_failed_exports_leave_no_document(tmp_path):
    path = tmp_path / "store.json"
    path.write_bytes(b"old content")
    with pytest.raises(TypeError):
        ext._export(ext.Properties(), {1}, filename=str(path))
    assert path.read_bytes() == b"old content" and os.listdir(tmp_path) == ["store.json"]
    with pytest.raises(RuntimeError):
        ext._import(filename=str(path))


@pytest.mark.skipif(not pathlib.Path("/dev/full").exists(), reason="needs /dev/full")
def test_write_failure_is_reported():
    with pytest.raises(RuntimeError, match=r"^File I/O error\.$"):
        ext._export(ext.Properties(a=1), filename="/dev/full")


# ---------------------------------------------------------------- 2D structures


def rectangle():
    shape = ext.Rectangle((0, 0), (2, 1), rotation=30)
    shape.properties.note = "rectangle"
    return shape


@pytest.mark.parametrize(
    "make",
    [rectangle, lambda: ext.Rectangle(center=(-1.5, 2), size=(0.001, 4)),
     lambda: ext.Circle(3), lambda: ext.Circle((3, 2), center=(1, 1), inner_radius=(1, 0.5), sector=(200, 10),
                                               rotation=15, min_evals=12),
     lambda: ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)]),
     lambda: ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], holes=[[(2, 2), (4, 2), (4, 4)], [(6, 6), (8, 6), (8, 8)]]),
     lambda: ext.Label("text"), lambda: ext.Label("h\u00e9 \u2603", (1, -2), "SE", 45, 2.5, True)],
)
def test_structures_round_trip(make):
    shape = make()
    (loaded,) = roundtrip(shape)
    assert type(loaded) is type(shape) and loaded is not shape
    assert loaded == shape and repr(loaded) == repr(shape)
    assert loaded.properties == shape.properties


def test_structures_in_values_and_shared_documents():
    shapes = [rectangle(), ext.Circle(1), ext.Polygon([(0, 0), (1, 0), (0, 1)]), ext.Label("a")]
    objects, data = ext._export(*shapes, shapes[0])
    assert len(objects) == 4 and all(objects[identifier(s)] is s for s in shapes)
    loaded = ext._import(byte_repr=data)[0]
    assert loaded[:4] == shapes and loaded[4] is loaded[0]


def record_document(record):
    return document({"r": record}, [["r", record["type"]]])


def stored_record(shape):
    (record,) = json.loads(ext._export(shape)[1])["data"].values()
    return record


@pytest.mark.parametrize(
    "shape, found, expected",
    [(ext.Rectangle((0, 0), (1, 1)), 13, "Expected type 'Rectangle', found 'Circle'."),
     (ext.Circle(1), 12, "Expected type 'Circle', found 'Rectangle'."),
     (ext.Polygon([(0, 0), (1, 0), (0, 1)]), 19, "Expected type 'Polygon', found 'Label'."),
     (ext.Label("x"), 40, "Expected type 'Label', found ''.")],
)
def test_structure_record_of_the_wrong_type(shape, found, expected):
    record = stored_record(shape)
    kind = record["type"]
    record["type"] = found
    assert import_error(document({"r": record}, [["r", kind]])) == expected


def test_rectangle_sizes_are_read_as_magnitudes():
    record = stored_record(ext.Rectangle(center=(0, 0), size=(2, 1)))
    record["size"] = [-200000, -100000.7]
    (loaded,) = ext._import(byte_repr=record_document(record))[0]
    assert loaded == ext.Rectangle(center=(0, 0), size=(2, 1))
    record["size"] = [-(2**63), 1]
    assert import_error(record_document(record)) == "Rectangle size out of range."


def test_structure_record_variants():
    polygon = stored_record(ext.Polygon([(0, 0), (1, 0), (0, 1)]))
    polygon["vertices"] = [[0, 0], [100000, 0], [0, 100000]]
    polygon["holes"] = None
    assert ext._import(byte_repr=record_document(polygon))[0] == [ext.Polygon([(0, 0), (1, 0), (0, 1)])]
    polygon["vertices"] = [0, 0, 100000, 0, 0, 100000, 7]
    assert ext._import(byte_repr=record_document(polygon))[0] == [ext.Polygon([(0, 0), (1, 0), (0, 1)])]
    circle = stored_record(ext.Circle(1, sector=(10, 20)))
    circle["sector"] = [20, 10]
    assert ext._import(byte_repr=record_document(circle))[0] == [ext.Circle(1, sector=(10, 20))]
    label = stored_record(ext.Label("x", anchor="S"))
    for anchor in ("unknown", 5, None):
        label["anchor"] = anchor
        assert ext._import(byte_repr=record_document(label))[0][0].anchor == "NW"


@pytest.mark.parametrize(
    "shape, member, value, message",
    [(ext.Rectangle((0, 0), (1, 1)), "center", None, None),
     (ext.Rectangle((0, 0), (1, 1)), "center", [1], "array index 1 is out of range"),
     (ext.Rectangle((0, 0), (1, 1)), "rotation", "0", "type must be number, but is string"),
     (ext.Circle(1), "min_evals", "12", "type must be number, but is string"),
     (ext.Circle(1), "radius", [1e300, 1], "Number out of range."),
     (ext.Polygon([(0, 0), (1, 0), (0, 1)]), "vertices", [[0, 0], 5], "cannot use at() with number"),
     (ext.Polygon([(0, 0), (1, 0), (0, 1)]), "vertices", [0, "x"], "type must be number, but is string"),
     (ext.Label("x"), "x_reflection", 2, "Expected integer 0 or 1."),
     (ext.Label("x"), "x_reflection", True, "Expected integer 0 or 1."),
     (ext.Label("x"), "text", 3, "type must be string, but is number"),
     (ext.Label("x"), "properties", {"type": 2, "data": 1}, None)],
)
def test_malformed_structure_records(shape, member, value, message):
    record = stored_record(shape)
    record[member] = value
    text = import_error(record_document(record))
    if message:
        assert text == message


@pytest.mark.parametrize("member", ["center", "size", "rotation", "properties"])
def test_rectangle_record_members_are_required(member):
    record = stored_record(ext.Rectangle((0, 0), (1, 1)))
    del record[member]
    assert import_error(record_document(record)) == f"key '{member}' not found"


@pytest.mark.robustness
def test_update_dictionary_that_is_no_dictionary_is_a_corrupted_store():
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    reference = ext.Reference(ext.Component("c", technology), s_matrix_kwargs={"a": 1})
    document = json.loads(ext._export(reference)[1])
    (record,) = [r for r in document["data"].values() if isinstance(r, dict) and r.get("type") == 25]
    assert ext._import(byte_repr=json.dumps(document).encode())[0][0].s_matrix_kwargs == {"a": 1}
    record["update_kwargs"]["s_matrix"] = {"type": "integer", "value": 1}
    with pytest.raises(RuntimeError, match="^Stored 's_matrix_kwargs' is not a dictionary: invalid or corrupted file.$"):
        ext._import(byte_repr=json.dumps(document).encode())
