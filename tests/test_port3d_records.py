"""Stored forms of 3D ports: object-file bytes, JSON records, the polarization table, the
readers' errors and round trips through both stores."""

import json

import numpy as np
import pytest
import sorvex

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

GaussianPort, FiberPort, Rectangle = ext.GaussianPort, ext.FiberPort, ext.Rectangle

MEDIUM = sorvex.Medium(permittivity=2.25)


def gaussian(**change):
    arguments = dict(center=(1, 2, 3), input_vector=(0, 0.6, 0.8), waist_radius=2.5, waist_position=-1,
                     polarization_angle=30, field_tolerance=0.01)
    arguments.update(change)
    return GaussianPort(**arguments)


def fiber(**change):
    arguments = dict(center=(0, 0, 0.5), input_vector=(1, 0, 0), size=(3, 2), extrusion_limits=(-1, 2),
                     cross_section=[(Rectangle((0, 0), (1, 0.5)), MEDIUM)], num_modes=2, polarization="TM",
                     target_neff=2.5, added_solver_modes=3)
    arguments.update(change)
    return FiberPort(**arguments)


def gaussian_fields(center, vector, mode_kind=0, doubles=(250000.0, -100000.0, 30.0, 0.01)):
    return (b"".join(encode_int(c) for c in center) + b"".join(encode_double(v) for v in vector) + bytes([mode_kind])
            + b"".join(encode_double(v) for v in doubles))


# ---- object-file bytes ----------------------------------------------------------------------


def test_object_file_bytes_of_a_gaussian_port():
    port = gaussian()
    assert records_alone(port) == b"\x16" + gaussian_fields((100000, 200000, 300000), (0, 0.6, 0.8))


def test_object_file_bytes_of_a_fiber_port():
    shape = Rectangle((0, 0), (1, 0.5))
    port = fiber(cross_section=[(shape, MEDIUM), (shape, MEDIUM)])
    shape_record = records_alone(shape)
    data = record_bytes(port)  # the wrapper names the port's location, after the shape and media
    # The shape once for both entries; each entry holds its own medium object for the package
    # object given, stored as kind 6 and its byte form. All come before the port.
    assert data.startswith(shape_record)
    size = data[len(shape_record) + 1]
    medium_record = data[len(shape_record): len(shape_record) + 2 + size]
    assert medium_record[:4] == b"\x06" + bytes([size]) + b"\x00\x00" and b'"permittivity":2.25' in medium_record
    assert data.startswith(shape_record + medium_record + medium_record)
    first_medium = 26 + len(shape_record)
    second_medium = first_medium + len(medium_record)
    fields = (b"\x15" + encode_int(0) + encode_int(0) + encode_int(50000)
              + encode_double(1) + encode_double(0) + encode_double(0)
              + b"\x01" + encode_int(300000) + encode_int(200000) + encode_int(-100000) + encode_int(200000)
              + encode_double(2.5) + encode_uint(2) + encode_uint(3) + b"\x02" + encode_uint(2)
              + encode_uint(26) + encode_uint(first_medium) + encode_uint(26) + encode_uint(second_medium))
    port_record = data[len(shape_record) + 2 * len(medium_record):]
    port_location = 26 + len(shape_record) + 2 * len(medium_record)
    assert port_record == fields + b"\x05\x09\x01\x0e" + encode_uint(port_location)  # then the Native wrapper
    empty = records_alone(fiber(cross_section=()))
    assert empty.endswith(b"\x02" + encode_uint(0))  # no entries: a count of 0


# ---- round trips ----------------------------------------------------------------------------


@ROUND_TRIPS
@pytest.mark.parametrize("make", [gaussian, fiber], ids=["gaussian", "fiber"])
def test_round_trip(tmp_path, round_trip, make):
    original = make()
    loaded = stored_copy(round_trip, tmp_path, original)
    assert type(loaded) is type(original)
    assert loaded == original and repr(loaded) == repr(original)


@ROUND_TRIPS
@pytest.mark.parametrize("input_vector", [(0, 1, 1), (1, 2, 3), (-0.3, 0.7, -2.1)])
def test_tilted_ports_come_back_equal(tmp_path, round_trip, input_vector):
    original = gaussian(input_vector=input_vector)
    loaded = stored_copy(round_trip, tmp_path, original)
    assert loaded == original and loaded.matches(original)
    assert loaded.input_vector.tolist() == original.input_vector.tolist()


def test_gaussian_values_survive_in_internal_units(tmp_path):
    port = gaussian(waist_radius=1.234567891, waist_position=-0.000017, polarization_angle=1e-9)
    for store in STORES:
        loaded = through_store(store, tmp_path, port)
        assert (loaded.waist_radius, loaded.waist_position, loaded.polarization_angle, loaded.field_tolerance) == (
            port.waist_radius, port.waist_position, port.polarization_angle, port.field_tolerance)


@pytest.mark.parametrize("store", STORES)
def test_shared_cross_section_structures(tmp_path, store):
    shape = Rectangle((0, 0), (1, 0.5))
    first = fiber(cross_section=[(shape, MEDIUM), (shape, MEDIUM)])
    second = fiber(center=(5, 0, 0), cross_section=[(shape, MEDIUM)])
    a, b = through_store(store, tmp_path, [first, second])
    assert a == first and b == second
    (s1, m1), (s2, m2) = a.cross_section
    assert s1 == shape and m1 == MEDIUM and m2 == MEDIUM and m1 is not MEDIUM
    if store == "tsr":  # the object file stores a structure once for every entry and port holding it
        assert s1 is s2 and s1 is b.cross_section[0][0]


@pytest.mark.parametrize("store", STORES)
def test_s_matrix_keeps_its_3d_ports(tmp_path, store):
    ports = {"a": gaussian(), "b": fiber(), "c": None}
    matrix = ext.SMatrix([1.0], {("a@0", "b@0"): [1]}, ports=ports)
    loaded = through_store(store, tmp_path, matrix)
    assert loaded.ports["a"] == ports["a"] and loaded.ports["b"] == ports["b"] and loaded.ports["c"] is None


def test_stored_center_is_snapped_to_the_grid_in_force(tmp_path):
    port = gaussian(center=(0, 0, 0))
    record = json_record(port)
    record["center"] = [12345, 70, -26]
    assert import_record(record, 22).center.tolist() == pytest.approx([0.1235, 0.0005, -0.0005])
    path = tmp_path / "off_grid.tsr"
    tsr_file(path, [(b"\x16\x00" + gaussian_fields((12345, 70, -26), (0, 0, 1)), 22)])
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    np.testing.assert_allclose(loaded.center, [0.1235, 0.0005, -0.0005], rtol=0, atol=1e-12)


@pytest.mark.parametrize("store", STORES)
def test_zero_input_vector_is_kept_by_the_readers(tmp_path, store):
    if store == "json":
        record = json_record(gaussian())
        record["input_vector"] = [0, 0, 0]
        port = import_record(record, 22)
    else:
        path = tmp_path / "zero.tsr"
        tsr_file(path, [(b"\x16\x00" + gaussian_fields((0, 0, 0), (0, 0, 0)), 22)])
        (port,) = ext.load_full_tsr(path, set_config=False)
    assert port.input_vector.tolist() == [0, 0, 0]


def test_unstorable_medium_fails_the_write(tmp_path):
    port = fiber(cross_section=[(Rectangle((0, 0), (1, 1)), "not a medium")])
    with pytest.raises(TypeError, match="^Expected a sorvex object, got str\\.$"):
        ext.write_tsr(tmp_path / "medium.tsr", port)
    with pytest.raises(TypeError, match="^Expected a sorvex object, got str\\.$"):
        ext._export(port)


# ---- JSON records ---------------------------------------------------------------------------


def test_json_record_of_a_gaussian_port():
    assert json_record(gaussian()) == {
        "type": 22,
        "type_version": "0.0",
        "center": [100000, 200000, 300000],
        "input_vector": [0, 0.6, 0.8],
        "properties": None,
        "waist_radius": 250000.0,
        "waist_position": -100000.0,
        "polarization_angle": 30.0,
        "field_tolerance": 0.01,
    }


def test_json_record_of_a_fiber_port():
    shape = Rectangle((0, 0), (1, 0.5))
    record = json_record(fiber(cross_section=[(shape, MEDIUM)]))
    assert record == {
        "type": 21,
        "type_version": "0.0",
        "center": [0, 0, 50000],
        "input_vector": [1, 0, 0],
        "properties": None,
        "size": [300000, 200000],
        "extrusion_limits": [-100000, 200000],
        "target_neff": 2.5,
        "num_modes": 2,
        "added_solver_modes": 3,
        "polarization": "TM",
        "cross_section": [[json_record(shape), record["cross_section"][0][1]]],
    }
    assert record["cross_section"][0][1]["type"] == 6  # the medium's record, inline
    assert json_record(fiber(cross_section=()))["cross_section"] == []


@pytest.mark.parametrize(
    "polarization, text", [("", ""), ("TE", "TE"), ("TM", "TM")]
)
def test_polarization_table_writes(polarization, text):
    assert json_record(fiber(polarization=polarization))["polarization"] == text


@pytest.mark.parametrize("value, read", [("TE", "TE"), ("TM", "TM"), ("", ""), ("te", ""), ("tm", ""), (1, ""),
                                         (None, ""), ("XY", "")])
def test_polarization_table_reads(value, read):
    record = json_record(fiber())
    record["polarization"] = value
    assert import_record(record, 21).polarization == read


def fiber_json(**change):
    return json_record_with(fiber(), **change)


def gaussian_json(**change):
    return json_record_with(gaussian(), **change)


@pytest.mark.parametrize(
    "record, kind, message",
    [
        (gaussian_json(type=20), 22, "Expected type 'FiberPort' or 'GaussianPort', found 'Port'."),
        (gaussian_json(type=13), 22, "Expected type 'FiberPort' or 'GaussianPort', found 'Circle'."),
        (gaussian_json(type="a"), 22, "type must be number, but is string"),
        (gaussian_json(center=[1, 2]), 22, "array index 2 is out of range"),
        (gaussian_json(waist_radius="a"), 22, "type must be number, but is string"),
        (fiber_json(size=[1]), 21, "array index 1 is out of range"),
        (fiber_json(cross_section=[[json_record(MEDIUM), json_record(MEDIUM)]]), 21,
         "Expected structure type, found 'Medium'."),
        (fiber_json(cross_section=[[json_record(Rectangle((0, 0), (1, 1))), json_record(Rectangle((0, 0), (1, 1)))]]),
         21, "Expected type 'Medium', found 'Rectangle'."),
        (fiber_json(cross_section=[[json_record(Rectangle((0, 0), (1, 1)))]]), 21, "array index 1 is out of range"),
        (fiber_json(num_modes="2"), 21, "type must be number, but is string"),
        (fiber_json(num_modes=2**31), 21, "Invalid fiber port mode count: invalid or corrupted file."),
        (fiber_json(num_modes=-1), 21, "Invalid fiber port mode count: invalid or corrupted file."),
        (fiber_json(added_solver_modes=2**32), 21, "Invalid fiber port mode count: invalid or corrupted file."),
    ],
)
def test_json_reader_errors(record, kind, message):
    with pytest.raises(RuntimeError) as info:
        import_record(record, kind)
    assert str(info.value) == message


@pytest.mark.parametrize("counts", [(2**31, 2**31 - 1), (2**31 - 1, 2**32 - 1)], ids=["modes", "added modes"])
def test_object_file_mode_counts_beyond_32_bit_signed_are_refused(tmp_path, counts):
    path = tmp_path / "fiber.tsr"
    ext.write_tsr(path, fiber(num_modes=2**31 - 1, added_solver_modes=2**31 - 1))
    original = path.read_bytes()
    stored = encode_double(2.5) + encode_uint(2**31 - 1) * 2
    assert original.count(stored) == 1
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert loaded.num_modes == 2**31 - 1
    # Same varint length, so only the counts change.
    path.write_bytes(original.replace(stored, encode_double(2.5) + b"".join(map(encode_uint, counts))))
    with pytest.raises(RuntimeError, match="Invalid fiber port mode count: invalid or corrupted file."):
        ext.load_full_tsr(path, set_config=False)


@pytest.mark.parametrize(
    "key, kind",
    [(key, 22) for key in ("type", "center", "input_vector", "properties", "waist_radius", "waist_position",
                           "polarization_angle", "field_tolerance")]
    + [(key, 21) for key in ("center", "input_vector", "properties", "size", "extrusion_limits", "target_neff",
                             "num_modes", "added_solver_modes", "polarization", "cross_section")],
)
def test_json_reader_requires_every_key(key, kind):
    record = gaussian_json() if kind == 22 else fiber_json()
    del record[key]
    with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
        import_record(record, kind)


def test_json_reader_loads_values_unchecked():
    port = import_record(fiber_json(num_modes=0, extrusion_limits=[5, -5], size=[-10, 3]), 21)
    assert port.num_modes == 0
    np.testing.assert_allclose([port.extrusion_limits, port.size], [[5e-5, -5e-5], [-1e-4, 3e-5]], rtol=1e-12)
    assert import_record(gaussian_json(field_tolerance=2), 22).field_tolerance == 2


# ---- object-file reader errors --------------------------------------------------------------


SHAPE_RECORD = b"\x0c\x00" + records_alone(Rectangle((0, 0), (1, 1)))[1:]


def fiber_fields(entries, count=None):
    body = (encode_int(0) * 3 + encode_double(0) + encode_double(0) + encode_double(1) + b"\x01" + encode_int(10) * 2
            + encode_int(-10) + encode_int(10) + encode_double(1) + encode_uint(1) + encode_uint(0) + b"\x00")
    body += encode_uint(len(entries) if count is None else count)
    for structure, medium in entries:
        body += encode_uint(structure) + encode_uint(medium)
    return body


@pytest.mark.parametrize(
    "records, type_versions, message",
    [
        ([(b"\x16\x00" + gaussian_fields((0, 0, 0), (0, 0, 1), mode_kind=2), 22)], {},
         "Unexpected port mode type: invalid or currupted file."),
        ([(b"\x16\x00" + gaussian_fields((0, 0, 0), (0, 0, 1)), 22)], {22: 1},
         "Expected type 'GaussianPort <= 0' , found 'GaussianPort == 1'."),
        ([(b"\x15\x00" + fiber_fields([]), 21)], {21: 1}, "Expected type 'FiberPort <= 0' , found 'FiberPort == 1'."),
        ([(b"\x15\x00" + fiber_fields([(0x7F, 0x7F)]), 21)], {}, "Structure not found in data: unknown location 0x7f"),
        ([(SHAPE_RECORD, 12), (b"\x15\x00" + fiber_fields([(26, 0x7F)]), 21)], {},
         "Medium not found in data: unknown location 0x7f"),
        ([(LAYER_SPEC_RECORD, 7), (b"\x15\x00" + fiber_fields([(26, 26)]), 21)], {},
         "Expected structure type, found 'LayerSpec'."),
        ([(SHAPE_RECORD, 12), (b"\x15\x00" + fiber_fields([(26, 26)]), 21)], {},
         "Medium not found in tsr stream: corrupted or invalid file."),
        ([(b"\x15\x00" + fiber_fields([], count=2**40), 21)], {}, None),
    ],
)
def test_object_file_reader_errors(tmp_path, records, type_versions, message):
    path = tmp_path / "crafted.tsr"
    tsr_file(path, records, type_versions=type_versions)
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(path, set_config=False)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.robustness
# A Gaussian record is mostly raw doubles, which any byte may change without harm.
@pytest.mark.parametrize("make, refused", [(gaussian, 0.15), (fiber, 0.45)], ids=["gaussian", "fiber"])
def test_damaged_object_files_never_crash(tmp_path, make, refused):
    load_damaged_files(tmp_path, make(), seed=24, refused=refused, step=3)


def test_stored_data_is_json():
    _, data = ext._export(gaussian(), fiber())
    assert len(json.loads(data)["data"]) == 2
