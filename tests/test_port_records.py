"""Stored forms of planar ports and terminals: object-file bytes, JSON records, the readers'
errors and round trips through both stores, terminals without a structure included."""

import copy
import json

import numpy as np
import pytest

from round_trip import ROUND_TRIPS, import_record, stored_copy
from stores import (
    LAYER_SPEC_RECORD,
    STORES,
    json_record,
    json_record_with,
    load_damaged_files,
    record_bytes,
    records_alone,
    through_store,
    tsr_file,
)
from tessarindle import extension as ext
from tsr_format import encode_double, encode_int, encode_uint

Port, PortSpec, Terminal, Rectangle = ext.Port, ext.PortSpec, ext.Terminal, ext.Rectangle

SPEC = PortSpec("S", 1, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


def port_record(flags, x, y, direction, spec_location, bend=None):
    fields = bytes([flags]) + encode_int(x) + encode_int(y) + encode_double(direction)
    if bend is not None:
        fields += encode_int(bend)
    return b"\x14" + fields + encode_uint(spec_location)


# ---- object-file bytes ----------------------------------------------------------------------


def test_object_file_bytes_of_ports():
    spec_record = records_alone(SPEC)
    bent = Port((1, 2), 90, SPEC, bend_radius=5)
    straight = Port((-1, 0.5), 0, SPEC, extended=False, inverted=True)
    data = record_bytes([bent, straight])
    assert data.startswith(spec_record)  # the spec once, at location 26, for both ports
    ports = data[len(spec_record):]
    first = port_record(0b101, 100000, 200000, 90.0, 26, bend=500000)
    second = port_record(0b010, -100000, 50000, 0.0, 26)
    assert ports.startswith(first + second)
    assert record_bytes(Port((0, 0), 0, SPEC)).startswith(spec_record + port_record(0b001, 0, 0, 0.0, 26))


def test_object_file_bytes_of_a_terminal():
    shape = Rectangle((0, 0), (1, 1))
    terminal = Terminal((3, 1), shape)
    shape_record = records_alone(shape)
    data = record_bytes(terminal)
    assert data.startswith(shape_record + b"\x17" + b"\x03\x01" + encode_uint(26))
    # A shape held by two terminals is stored once.
    both = record_bytes([terminal, Terminal((4, 0), shape)])
    assert both.startswith(shape_record + b"\x17\x03\x01\x1a" + b"\x17\x04\x00\x1a")


# ---- round trips ----------------------------------------------------------------------------


@ROUND_TRIPS
def test_port_round_trip(tmp_path, round_trip):
    original = Port((1, 2), 90, SPEC, extended=False, inverted=True, bend_radius=-3)
    loaded = stored_copy(round_trip, tmp_path, original)
    assert loaded == original and repr(loaded) == repr(original)
    assert loaded.spec == SPEC and loaded.spec is not SPEC


@ROUND_TRIPS
def test_terminal_round_trip(tmp_path, round_trip):
    original = Terminal((3, 1), ext.Polygon([(0, 0), (2, 0), (1, 1)]))
    loaded = stored_copy(round_trip, tmp_path, original)
    assert loaded == original and repr(loaded) == repr(original)


@pytest.mark.parametrize("store", STORES)
def test_shared_spec_and_shape(tmp_path, store):
    shape = Rectangle((0, 0), (1, 1))
    ports = [Port((0, 0), 0, SPEC), Port((5, 0), 180, SPEC)]
    terminals = [Terminal((1, 0), shape), Terminal((2, 0), shape)]
    (p, q), (s, t) = through_store(store, tmp_path, [ports, terminals])
    assert p == ports[0] and q == ports[1] and s == terminals[0] and t == terminals[1]
    # The object file keeps shared objects shared; JSON embeds a copy in every record.
    assert (p.spec is q.spec) == (store == "tsr")
    assert (s.structure is t.structure) == (store == "tsr")


@pytest.mark.parametrize("store", STORES)
def test_s_matrix_keeps_its_ports(tmp_path, store):
    port = Port((1, 2), 90, SPEC, bend_radius=5)
    matrix = ext.SMatrix([1.0], {("a@0", "b@0"): [1]}, ports={"a": port, "b": None})
    loaded = through_store(store, tmp_path, matrix)
    assert loaded.ports["a"] == port
    assert loaded.ports["b"] is None


def test_stored_center_is_snapped_again_on_reading(tmp_path):
    record = json_record(Port((0, 0), 0, SPEC))
    record["center"] = [12345, 70]
    assert import_record(record, 20).center.tolist() == [0.123, 0.0005]
    path = tmp_path / "off_grid.tsr"
    tsr_file(path, [(spec_record_with_properties(), 10), (b"\x14\x00" + port_record(1, 12345, 70, 90.0, 26)[1:], 20)])
    (port,) = ext.load_full_tsr(path, set_config=False)
    np.testing.assert_allclose(port.center, [0.1235, 0.001], rtol=0, atol=1e-12)


# ---- object-file reader errors --------------------------------------------------------------


def spec_record_with_properties():
    return b"\x0a\x00" + records_alone(SPEC)[1:]




@pytest.mark.parametrize(
    "records, type_versions, message",
    [
        ([(b"\x14\x00" + port_record(1, 0, 0, 0.0, 0)[1:], 20)], {},
         "PortSpec required, but no location provided. Invalid tsr file."),
        ([(b"\x14\x00" + port_record(1, 0, 0, 0.0, 0x7F)[1:], 20)], {},
         "PortSpec not found in data: unknown location 0x7f"),
        ([(LAYER_SPEC_RECORD, 7), (b"\x14\x00" + port_record(1, 0, 0, 0.0, 26)[1:], 20)], {},
         "Expected type 'PortSpec <= 0' , found 'LayerSpec == 0'."),
        ([(spec_record_with_properties(), 10), (b"\x14\x00" + port_record(1, 0, 0, 0.0, 26)[1:], 20)], {20: 1},
         "Expected type 'Port <= 0' , found 'Port == 1'."),
        ([(b"\x17\x00\x01\x00" + encode_uint(0x7F), 23)], {}, "Structure not found in data: unknown location 0x7f"),
        ([(LAYER_SPEC_RECORD, 7), (b"\x17\x00\x01\x00" + encode_uint(26), 23)], {},
         "Expected structure type, found 'LayerSpec'."),
        ([(b"\x17\x00\x01\x00" + encode_uint(0), 23)], {23: 1}, "Expected type 'Terminal <= 0' , found 'Terminal == 1'."),
    ],
)
def test_object_file_reader_errors(tmp_path, records, type_versions, message):
    path = tmp_path / "crafted.tsr"
    tsr_file(path, records, type_versions=type_versions)
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(path, set_config=False)
    assert str(info.value) == message


def test_object_file_accepts_a_terminal_without_structure(tmp_path):
    path = tmp_path / "bare.tsr"
    tsr_file(path, [(b"\x17\x00\x02\x05" + encode_uint(0), 23)])
    (terminal,) = ext.load_full_tsr(path, set_config=False)
    assert terminal.structure is None and terminal.routing_layer == (2, 5)


@pytest.mark.parametrize("make", [lambda: Port((1, 2), 90, SPEC, bend_radius=5),
                                  lambda: Terminal((1, 0), Rectangle((0, 0), (1, 1)))], ids=["port", "terminal"])
def test_damaged_object_files_never_crash(tmp_path, make):
    load_damaged_files(tmp_path, make(), seed=23, refused=0.2, step=3)


# ---- JSON records ---------------------------------------------------------------------------


def test_json_record_of_a_port():
    port = Port((1, 2), 90, SPEC, extended=False, bend_radius=5)
    assert json_record(port) == {
        "type": 20,
        "type_version": "0.0",
        "center": [100000, 200000],
        "input_direction": 90.0,
        "bend_radius": 500000,
        "spec": json_record(SPEC),
        "extended": 0,
        "inverted": 0,
        "properties": None,
    }


def test_json_record_of_a_terminal():
    shape = Rectangle((0, 0), (1, 1))
    assert json_record(Terminal((3, 1), shape)) == {
        "type": 23,
        "type_version": "0.0",
        "routing_layer": [3, 1],
        "structure": json_record(shape),
        "properties": None,
    }


def port_json(**change):
    return json_record_with(Port((1, 2), 90, SPEC), **change)


def terminal_json(**change):
    return json_record_with(Terminal((3, 1), Rectangle((0, 0), (1, 1))), **change)


@pytest.mark.parametrize(
    "record, kind, message",
    [
        (port_json(type=13), 20, "Expected type 'Port', found 'Circle'."),
        (port_json(type=200), 20, "Expected type 'Port', found ''."),
        (port_json(extended=True), 20, "Expected integer 0 or 1."),
        (port_json(inverted=2), 20, "Expected integer 0 or 1."),
        (port_json(spec=json_record(Rectangle((0, 0), (1, 1)))), 20, "Expected type 'PortSpec', found 'Rectangle'."),
        (port_json(spec=None), 20, "cannot use at() with null"),
        (port_json(center=[1]), 20, "array index 1 is out of range"),
        (port_json(bend_radius="a"), 20, "type must be number, but is string"),
        (terminal_json(type=20), 23, "Expected type 'Terminal', found 'Port'."),
        (terminal_json(structure=json_record(SPEC)), 23, "Expected structure type, found 'PortSpec'."),
        (terminal_json(routing_layer=[1]), 23, "array index 1 is out of range"),
    ],
)
def test_json_reader_errors(record, kind, message):
    with pytest.raises(RuntimeError) as info:
        import_record(record, kind)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "key, kind",
    [(key, 20) for key in ("type", "center", "input_direction", "bend_radius", "spec", "extended", "inverted",
                           "properties")]
    + [(key, 23) for key in ("type", "routing_layer", "structure", "properties")],
)
def test_json_reader_requires_every_key(key, kind):
    record = port_json() if kind == 20 else terminal_json()
    del record[key]
    with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
        import_record(record, kind)


def test_json_reader_takes_null_properties():
    port = import_record(port_json(properties=None), 20)
    assert port == Port((1, 2), 90, SPEC) and len(port.properties) == 0


# ---- terminals without a structure ----------------------------------------------------------


@pytest.fixture
def bare_terminal():
    return import_record(terminal_json(structure=None), 23)


def test_a_terminal_without_structure_never_crashes(bare_terminal):
    terminal = bare_terminal
    assert terminal.structure is None and terminal.routing_layer == (3, 1)
    assert str(terminal) == "Terminal with invalid structure:Terminal has no structure."
    assert repr(terminal) == "Terminal(routing_layer=(3, 1), structure=None)"
    for use in (
        lambda t: t.bounds(), lambda t: t.center(), lambda t: t.size(), lambda t: t.x_min, lambda t: t.y_mid,
        lambda t: t.translate((1, 0)), lambda t: t.transform(), lambda t: t.rotate(90), lambda t: t.scale(2),
        lambda t: t.mirror(), lambda t: t._repr_svg_(), lambda t: setattr(t, "x_max", 1),
        lambda t: setattr(t, "y_mid", 1),
    ):
        with pytest.raises(RuntimeError, match=r"^Terminal has no structure\.$"):
            use(terminal)
    for copied in (terminal.copy(), terminal.copy(True), copy.copy(terminal), copy.deepcopy(terminal)):
        assert copied.structure is None and copied == terminal
    assert terminal != Terminal((3, 1), Rectangle((0, 0), (1, 1)))
    terminal.structure = Rectangle((0, 0), (1, 1))
    assert terminal == Terminal((3, 1), Rectangle((0, 0), (1, 1)))


@pytest.mark.parametrize("store", STORES)
def test_a_terminal_without_structure_round_trips(tmp_path, store, bare_terminal):
    loaded = through_store(store, tmp_path, bare_terminal)
    assert loaded.structure is None and loaded == bare_terminal
    if store == "json":
        assert json_record(bare_terminal)["structure"] is None


def test_stored_data_is_json():
    _, data = ext._export(Port((1, 2), 90, SPEC), Terminal((1, 0), Rectangle((0, 0), (1, 1))))
    assert len(json.loads(data)["data"]) == 2
