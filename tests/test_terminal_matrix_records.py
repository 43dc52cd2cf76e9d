"""Object-file and JSON records of the terminal matrices: round trips with shared, distinct and
null terminals, the record bytes, the reader checks and damaged files."""
import numpy
import pytest

import tessarindle as tr
from tessarindle import extension as ext
from round_trip import ROUND_TRIPS, import_record, stored_copy
from stores import json_record, load_damaged_files, through_json, through_tsr
from tsr_format import single_record_file

TYPES = {"ZMatrix": (tr.ZMatrix, 33), "YMatrix": (tr.YMatrix, 34), "MNAMatrix": (tr.MNAMatrix, 35)}


@pytest.fixture(params=TYPES)
def name(request):
    return request.param


@pytest.fixture
def cls(name):
    return TYPES[name][0]


@pytest.fixture
def kind(name):
    return TYPES[name][1]


def terminal(layer=(1, 0)):
    return tr.Terminal(layer, tr.Rectangle((0, 0), (2, 1)))


def assert_same_data(loaded, original):
    numpy.testing.assert_array_equal(loaded.frequencies, original.frequencies)
    assert list(loaded.elements) == list(original.elements)
    for key, values in original.elements.items():
        numpy.testing.assert_array_equal(loaded.elements[key].view(numpy.uint64), values.view(numpy.uint64))
    assert loaded == original


STORED = {
    "shared, distinct and null terminals": lambda cls: (
        lambda shared: cls([1e9, 2e9, 1.5e9], {("a", "b"): [1, -0.0, 1e-300j], ("b", "a"): [2, 3j, -4]},
                           {"s1": shared, "s2": shared, "d": terminal((2, 0)), "n": None})
    )(terminal()),
    "no frequencies": lambda cls: cls([], {("x", "y"): []}, {"t": terminal()}),
    "terminals only": lambda cls: cls([1.0], {}, {"a": None, "b": None}),
    "empty": lambda cls: cls([], {}),
}


@ROUND_TRIPS
@pytest.mark.parametrize("make", STORED.values(), ids=STORED.keys())
def test_records_round_trip(tmp_path, round_trip, cls, make):
    original = make(cls)
    loaded = stored_copy(round_trip, tmp_path, original)
    assert type(loaded) is cls
    assert_same_data(loaded, original)
    assert repr(loaded) == repr(original)


def test_terminals_shared_in_object_files_and_copied_in_json(tmp_path, cls):
    shared = terminal()
    first = cls([1], {("a", "a"): [1]}, {"s": shared, "t": shared})
    second = tr.YMatrix([2], {("b", "b"): [2]}, {"s": shared})
    a, b = through_tsr(tmp_path / "shared.tsr", first, second)
    assert a.terminals["s"] is a.terminals["t"] is b.terminals["s"]
    assert a.terminals["s"] is not shared and a.terminals["s"] == shared
    a, b = through_json(first, second)
    assert a.terminals["s"] == shared
    assert a.terminals["s"] is not a.terminals["t"] and a.terminals["s"] is not b.terminals["s"]


def test_object_file_keeps_non_finite_values(tmp_path, cls):
    original = cls([numpy.inf, 1.0], {("a", "b"): [complex(numpy.nan, -numpy.inf), 1]})
    (loaded,) = through_tsr(tmp_path / "nan.tsr", original)
    numpy.testing.assert_array_equal(loaded.frequencies, original.frequencies)
    numpy.testing.assert_array_equal(loaded["a", "b"], original["a", "b"])


def test_matrices_inside_stored_values(tmp_path, cls):
    original = STORED["shared, distinct and null terminals"](cls)
    (loaded,) = through_tsr(tmp_path / "value.tsr", {"m": [original, original]})
    assert_same_data(loaded["m"][0], original)
    assert loaded["m"][0] is loaded["m"][1]
    (value,) = through_json({"m": original})
    assert type(value["m"]) is cls
    assert_same_data(value["m"], original)


def test_json_record(cls, kind):
    record = json_record(cls([1e9, 2e9], {("a", "b"): [1, 2j], ("a", "a"): [0, 1]}, {"n": None}))
    assert record == {
        "type": kind,
        "type_version": "0.0",
        "frequencies": [1e9, 2e9],
        "elements": [[["a", "a"], [[0.0, 0.0], [1.0, 0.0]]], [["a", "b"], [[1.0, 0.0], [0.0, 2.0]]]],
        "terminals": [["a", None], ["b", None], ["n", None]],
        "properties": None,
    }
    assert json_record(cls([], {("a", "b"): []}))["elements"] == [[["a", "b"], None]]
    t = terminal()
    (_, stored), = json_record(cls([], {}, {"t": t}))["terminals"]
    assert stored == json_record(t)


def matrix_record(kind, **change):
    record = {
        "type": kind,
        "type_version": "0.0",
        "frequencies": [1, 2],
        "elements": [[["a", "b"], [[1, 0], [0, 2]]]],
        "terminals": [["a", None], ["b", None]],
        "properties": None,
    }
    record.update(change)
    return record


def test_json_reader_forms(cls, kind):
    matrix = import_record(matrix_record(kind), kind)
    assert type(matrix) is cls
    numpy.testing.assert_array_equal(matrix["a", "b"], [1, 2j])
    # A key given twice collects both value lists; a terminal given twice keeps the later one.
    t = json_record(terminal((3, 0)))
    twice = matrix_record(kind, elements=[[["a", "b"], [[1, 0]]], [["a", "b"], [[3, 4]]]],
                          terminals=[["a", t], ["b", None], ["a", None]])
    twice = import_record(twice, kind)
    numpy.testing.assert_array_equal(twice["a", "b"], [1, 3 + 4j])
    assert twice.terminals == {"a": None, "b": None}
    empty = import_record(matrix_record(kind, frequencies=[], elements=[[["a", "b"], None]]), kind)
    assert empty.elements["a", "b"].shape == (0,)
    spare = import_record(matrix_record(kind, terminals=[["a", None], ["b", t], ["c", None]]), kind)
    assert list(spare.terminals) == ["a", "b", "c"] and spare.terminals["b"].routing_layer == (3, 0)


def reader_errors(name, kind):
    other = 34 if kind != 34 else 33
    other_name = {33: "ZMatrix", 34: "YMatrix"}[other]
    label = f"{name} elements['a', 'b']"
    return [
        ({"type": other}, f"Expected type '{name}', found '{other_name}'."),
        ({"type": 0}, f"Expected type '{name}', found 'Void'."),
        ({"type": 200}, f"Expected type '{name}', found ''."),
        ({"elements": [[["a", "b"], [[1, 0]]]]},
         f"{label} has length 1, but 'frequencies' has length 2: same size expected."),
        ({"frequencies": [1]}, f"{label} has length 2, but 'frequencies' has length 1: same size expected."),
        ({"terminals": [["a", None]]}, f"{label} names a terminal that is not in 'terminals'."),
        ({"terminals": []}, f"{label} names a terminal that is not in 'terminals'."),
        ({"terminals": [["a", {"type": 20}], ["b", None]]}, "Expected type 'Terminal', found 'Port'."),
        ({"elements": [[["a", 5], [[1, 0], [0, 2]]]]}, "type must be string, but is number"),
        ({"elements": [[["a", "b"], [[1, "x"], [0, 2]]]]}, "type must be number, but is string"),
        ({"elements": [[["a", "b"], [[1], [0, 2]]]]}, "array index 1 is out of range"),
        ({"frequencies": ["1", 2]}, "type must be number, but is string"),
        ({"terminals": [["a"]]}, "array index 1 is out of range"),
        ({"terminals": [[5, None]]}, "type must be string, but is number"),
    ]


def test_json_reader_errors(name, kind):
    for change, text in reader_errors(name, kind):
        with pytest.raises(RuntimeError) as info:
            import_record(matrix_record(kind, **change), kind)
        assert str(info.value) == text, change


@pytest.mark.parametrize("key", ["type", "frequencies", "elements", "terminals", "properties"])
def test_json_reader_requires_every_key(kind, key):
    record = matrix_record(kind)
    del record[key]
    with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
        import_record(record, kind)


def doubles(*values):
    return numpy.array(values, dtype="<f8").tobytes()


def test_object_file_record_bytes(cls, kind):
    body = ext._content_repr(cls([1.0, 2.0], {("a", "b"): [1, 2j]}, {"c": None}), include_config=False)[26:]
    expected = (
        bytes([kind]) + b"\x02" + doubles(1, 2)
        + b"\x01" + b"\x01a\x01b" + doubles(1, 0, 0, 2)
        + b"\x03" + b"\x01a\x00\x01b\x00\x01c\x00"
    )
    assert body.startswith(expected)
    assert ext._content_repr(cls([], {}), include_config=False)[26:].startswith(bytes([kind]) + b"\x00\x00\x00")


def crafted_tsr(tmp_path, body, kind):
    path = tmp_path / "crafted.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), bytes([kind, 0]) + body, kind, 0))
    return path


def test_object_file_key_and_terminal_read_twice(tmp_path, kind):
    element = b"\x01a\x01b"
    body = (b"\x01" + doubles(5) + b"\x02" + element + doubles(1, 1) + element + doubles(2, 2)
            + b"\x03\x01a\x00\x01b\x00\x01a\x00")
    (matrix,) = ext.load_full_tsr(crafted_tsr(tmp_path, body, kind), set_config=False)
    numpy.testing.assert_array_equal(matrix["a", "b"], [2 + 2j])
    assert matrix.terminals == {"a": None, "b": None}


@pytest.mark.parametrize(
    "body, message",
    [
        (b"\xc0\x10\x00\x00", "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x01" + doubles(1) + b"\xe0\x10\x00\x00", "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x00\x00\xe0\x10\x00\x00", "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x00\x00\x01\x01a\x05", "Terminal not found in data: unknown location 0x5"),
        (b"\x00\x01\x01a\x01b\x01\x01a\x00", "{} elements['a', 'b'] names a terminal that is not in 'terminals'."),
        (b"\x00\x01\x01a\x01b\x00", "{} elements['a', 'b'] names a terminal that is not in 'terminals'."),
    ],
)
def test_object_file_reader_errors(tmp_path, name, kind, body, message):
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(crafted_tsr(tmp_path, body, kind), set_config=False)
    assert str(info.value) == message.format(name)


def test_object_file_location_of_another_kind(tmp_path, cls):
    """A terminal reference that points at an object of another kind is refused, whether that
    object is read for it or was read before."""
    path = tmp_path / "matrix.tsr"
    shared = terminal()
    ext.write_tsr(path, cls([1], {("a", "a"): [1]}, {"a": shared, "t": shared}))
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert loaded.terminals["a"] is loaded.terminals["t"]
    data = path.read_bytes()
    shape = data.index(bytes([12, 0]), 26)
    assert shape < 0x80
    # The terminal list ends the matrix record: "\x02", "\x01a", location, "\x01t", location.
    t_entry = data.index(b"\x01t", 26)
    for location, message in [(t_entry - 1, "Expected type 'Terminal <= 0' , found 'Rectangle == 0'."),
                              (t_entry + 2, "Terminal not found in tsr stream: corrupted or invalid file.")]:
        damaged = bytearray(data)
        assert damaged[location] < 0x80
        damaged[location] = shape
        path.write_bytes(bytes(damaged))
        with pytest.raises(RuntimeError) as info:
            ext.load_full_tsr(path, set_config=False)
        assert str(info.value) == message


def test_damaged_object_files(tmp_path, cls):
    value = cls([1e9, 2e9], {("a", "b"): [1, 2j], ("b", "b"): [3, 4]}, {"t": terminal(), "n": None})
    load_damaged_files(tmp_path, value, seed=11, refused=0.05)
