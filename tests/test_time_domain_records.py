"""Stored records of time-domain objects: TimeSeries, TimeDomainModel and TimeStepper in object
files and JSON stores, alone and as parameter values."""

import random
import re
import struct

import numpy as np
import pytest

from stores import (json_document, json_record, load_damaged_files, records_alone, through_json, through_store,
                    through_tsr, STORES)
from tessarindle import extension as ext
from tsr_format import encode_uint, single_record_file

TimeSeries, TimeDomainModel, TimeStepper = ext.TimeSeries, ext.TimeDomainModel, ext.TimeStepper


def double(value):
    return struct.pack("<d", value)


def text(value):
    return encode_uint(len(value.encode())) + value.encode()


class Holder(TimeStepper):
    """A stepper whose keyword arguments are stored values of any kind."""

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.keys = ()

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        pass


@pytest.fixture(autouse=True)
def registered():
    saved = dict(ext._time_stepper_registry)
    ext.register_time_stepper_class(Holder)
    yield
    ext._time_stepper_registry.clear()
    ext._time_stepper_registry.update(saved)


def series():
    return TimeSeries({"a": [1, 2j, 3 - 1j], "b": [4, 5, 6j]}, time_step=1e-10, time_index=7)


def matrix():
    return ext.PoleResidueMatrix(
        poles=[-1e10 + 1e11j, -1e10 - 1e11j],
        residues={("P1", "P2"): [1e9, 1e9, 0.1], ("P2", "P1"): [2e9, 2e9, 0.2], ("P1", "P1"): [0, 0, 0.5]},
        delays={("P1", "P2"): 3e-12},
    )


def stepped_model():
    model = TimeDomainModel(matrix(), 1e-12)
    model.step(TimeSeries({"P1": [1, 2j, -1, 0.5], "P2": [0, 1, 0, 1j]}, time_step=1e-12), show_progress=False)
    return model


def import_record(record, kind):
    (loaded,) = ext._import(byte_repr=json_document(record, kind))[0]
    return loaded


def refused_import(record, kind):
    with pytest.raises(RuntimeError) as info:
        import_record(record, kind)
    return str(info.value)


# ---- TimeSeries ------------------------------------------------------------------------------------


def test_series_object_file_record():
    values = [1, 4, 2j, 5, 3 - 1j, 6j]
    expected = b"\x1e\x02\x03" + b"".join(double(v.real) + double(v.imag) for v in map(complex, values))
    expected += b"\x01a\x01b" + double(1e-10) + double(7.0)
    assert records_alone(series()) == expected


def test_series_json_record():
    record = json_record(series())
    assert record == {
        "type": 30, "type_version": "0.0", "shape": [2, 3, 2],
        "values": [1, 0, 4, 0, 0, 2, 5, 0, 3, -1, 0, 6], "keys": ["a", "b"],
        "time_step": 1e-10, "time_index": 7, "properties": None,
    }


@pytest.mark.parametrize("store", STORES)
def test_series_round_trips(tmp_path, store):
    original = series()
    original.properties.note = "kept"
    loaded = through_store(store, tmp_path, original)
    assert loaded == original and loaded.properties.note == b"kept"
    negative = TimeSeries({"a": [1]}, time_step=1, time_index=-3)
    assert through_store(store, tmp_path, negative).time_index == -3


def test_negative_time_index_is_stored_as_double_and_integer():
    negative = TimeSeries({"a": [1]}, time_step=1, time_index=-3)
    assert records_alone(negative).endswith(double(-3.0))
    assert json_record(negative)["time_index"] == -3


@pytest.mark.parametrize("store", STORES)
def test_keyless_series_round_trips(tmp_path, store):
    keyless = TimeSeries({}, time_step=2)
    assert through_store(store, tmp_path, keyless) == keyless
    stepped = Holder().step(steps=5, time_step=1, show_progress=False)
    assert through_store(store, tmp_path, stepped) == stepped


def test_keyless_series_records():
    keyless = TimeSeries({}, time_step=2)
    assert records_alone(keyless) == b"\x1e\x00\x01" + double(2) + double(0)
    record = json_record(keyless)
    assert (record["shape"], record["keys"], record["values"]) == ([1, 1, 2], [], [0, 0])


@pytest.mark.parametrize(
    "change, message",
    [
        ({"values": [0] * 11}, "Invalid TimeSeries data."),
        ({"keys": ["a"]}, "Invalid TimeSeries data."),
        ({"shape": [2, 3, 1]}, "Invalid TimeSeries data."),
        ({"shape": [0, 0, 2], "keys": [], "values": []}, "Invalid TimeSeries data."),
        ({"shape": [2**62, 4, 2]}, "Invalid TimeSeries data."),
        ({"type": 29}, "Expected type 'TimeSeries', found 'TimeDomainModel'."),
        ({"type": 40}, "Expected type 'TimeSeries', found ''."),
        ({"keys": ["a", 1]}, "type must be string, but is number"),
        ({"values": ["x"] * 12}, None),
    ],
)
def test_refused_series_json_records(change, message):
    record = json_record(series())
    record.update(change)
    refused = refused_import(record, 30)
    if message:
        assert refused == message


def test_series_json_properties_member():
    record = json_record(series())
    record["properties"] = None
    assert import_record(record, 30) == series()
    del record["properties"]
    assert refused_import(record, 30) == "key 'properties' not found"


@pytest.mark.robustness
@pytest.mark.parametrize(
    "body",
    [
        encode_uint(2**40) + b"\x03",  # rows
        b"\x02" + encode_uint(2**40),  # samples
        b"\x00" + encode_uint(2**40),  # samples of a keyless series
        b"\x01\x01" + bytes(16) + encode_uint(2**31) + b"a",  # key length
    ],
    ids=["rows", "samples", "keyless samples", "key length"],
)
def test_damaged_series_counts_are_refused(tmp_path, body):
    path = tmp_path / "s.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), b"\x1e\x00" + body + bytes(16), 30, 0))
    with pytest.raises(RuntimeError, match="corrupted or invalid file"):
        ext.load_full_tsr(path, set_config=False)


# ---- TimeDomainModel -------------------------------------------------------------------------------


@pytest.mark.parametrize("store", STORES)
def test_stepped_model_continues_after_a_round_trip(tmp_path, store):
    model = stepped_model()
    model.properties.note = "kept"
    loaded = through_store(store, tmp_path, model)
    assert loaded.time_step == model.time_step and loaded.properties.note == b"kept"
    more = TimeSeries({"P1": [0.5, 1j, 0, 2], "P2": [1, 0, 0, 0]}, time_step=1e-12)
    expected = model.step(more, show_progress=False)
    assert loaded.step(more, show_progress=False) == expected
    assert np.abs(expected["P2"]).max() > 0


def test_fresh_model_record():
    record = json_record(TimeDomainModel(matrix(), 1e-12))
    assert record["state"] == []
    assert record["output"] == [[["P1", "P1"], []], [["P1", "P2"], [[0, 0]] * 3], [["P2", "P1"], []]]
    assert record["time_step"] == 1e-12 and record["pole_residue_matrix"]["type"] == 28


def test_models_sharing_a_matrix(tmp_path):
    shared = matrix()
    first, second = TimeDomainModel(shared, 1e-12), TimeDomainModel(shared, 2e-12)
    a, b = through_tsr(tmp_path / "m.tsr", first, second)
    assert a.pole_residue_matrix is b.pole_residue_matrix
    a, b = through_json(first, second)
    assert a.pole_residue_matrix is not b.pole_residue_matrix
    assert (a.time_step, b.time_step) == (1e-12, 2e-12)


def test_model_json_records():
    record = json_record(stepped_model())
    record.update(state=[], output=[])
    # Matrices read from JSON are compared by their text: see the closing note of the records.
    assert repr(import_record(record, 29)) == repr(TimeDomainModel(matrix(), 1e-12))
    assert refused_import(dict(record, type=30), 29) == "Expected type 'TimeDomainModel', found 'TimeSeries'."
    refused_import(dict(record, state=[["P1"]]), 29)
    refused_import(dict(record, output=[[["P1"], []]]), 29)
    del record["properties"]
    assert refused_import(record, 29) == "key 'properties' not found"


def test_restored_delay_line_keeps_its_newest_values():
    record = json_record(TimeDomainModel(matrix(), 1e-12))
    line = [[1, 0], [2, 0], [3, 0], [4, 0], [5, 0]]
    longer = dict(record, output=[[["P1", "P2"], line]])
    newest = dict(record, output=[[["P1", "P2"], line[2:]]])
    assert import_record(longer, 29) == import_record(newest, 29)
    assert import_record(newest, 29) != import_record(record, 29)


@pytest.mark.robustness
def test_damaged_model_files(tmp_path):
    # Most bytes of a model record are state values, which load whatever they hold.
    load_damaged_files(tmp_path, stepped_model(), seed=31, refused=0.1)


@pytest.mark.robustness
@pytest.mark.parametrize(
    "body",
    [
        encode_uint(2**40),  # state entries
        b"\x01\x02P1" + encode_uint(2**40),  # values of a state entry
        b"\x00" + encode_uint(2**40),  # output entries
    ],
    ids=["state count", "value count", "output count"],
)
def test_damaged_model_counts_are_refused(tmp_path, body):
    path = tmp_path / "m.tsr"
    ext.write_tsr(path, TimeDomainModel(matrix(), 1e-12))
    original = path.read_bytes()
    # The matrix is stored first, at 26; the model's record refers to it.
    head = b"\x1d\x00" + encode_uint(26) + double(1e-12)
    start = original.index(head)
    end = start + len(head) + len(body)
    path.write_bytes(original[:start] + head + body + original[end:])
    with pytest.raises(RuntimeError, match="corrupted or invalid file"):
        ext.load_full_tsr(path, set_config=False)


@pytest.mark.robustness
@pytest.mark.parametrize(
    "time_step, message",
    [
        (-1e-12, "Invalid time step: invalid or corrupted file."),
        (float("nan"), "Invalid time step: invalid or corrupted file."),
        # 3 ps of delay at 1e-30 s a step: far beyond any delay line a model may hold.
        (1e-30, "Time-domain model delay lines too long: invalid or corrupted file."),
    ],
    ids=["negative", "nan", "delay lines"],
)
def test_stored_time_steps_are_checked(tmp_path, time_step, message):
    path = tmp_path / "m.tsr"
    ext.write_tsr(path, TimeDomainModel(matrix(), 1e-12))
    original = path.read_bytes()
    head = b"\x1d\x00" + encode_uint(26)
    start = original.index(head + double(1e-12)) + len(head)
    path.write_bytes(original[:start] + double(time_step) + original[start + 8 :])
    with pytest.raises(RuntimeError, match=re.escape(message)):
        ext.load_full_tsr(path, set_config=False)
    if time_step == time_step:  # JSON holds no NaN
        record = json_record(TimeDomainModel(matrix(), 1e-12))
        record.update(time_step=time_step, state=[], output=[])
        assert refused_import(record, 29) == message


# ---- TimeStepper -----------------------------------------------------------------------------------


@pytest.mark.parametrize("store", STORES)
def test_stepper_round_trips(tmp_path, store):
    stepper = Holder(k=2, name="x")
    stepper.properties.note = "kept"
    stepper.state = "internal"
    loaded = through_store(store, tmp_path, stepper)
    assert type(loaded) is Holder and loaded == stepper and loaded is not stepper
    assert loaded.parametric_kwargs == {"k": 2, "name": "x"} and loaded.properties.note == b"kept"
    assert not hasattr(loaded, "state")


def test_stepper_records():
    stepper = Holder(k=2)
    data = records_alone(stepper)
    assert data.startswith(b"\x1f" + text("Holder") + b"\x01")
    record = json_record(stepper)
    assert set(record) == {"name", "parametric_data", "type", "type_version", "properties"}
    assert (record["name"], record["type"], record["type_version"], record["properties"]) == ("Holder", 31, "0.0", None)
    assert record["parametric_data"]["function"] is not None
    long_class = type("S" * 130, (Holder,), {})
    assert records_alone(long_class()).startswith(b"\x1f" + encode_uint(130) + b"S" * 130)
    assert len(encode_uint(130)) == 2


@pytest.mark.parametrize(
    "change, message",
    [
        ({"type": 30}, "Expected type 'TimeStepper', found 'TimeSeries'."),
        ({"type": 40}, "Expected type 'TimeStepper', found ''."),
        ({"parametric_data": None}, "TimeStepper record for class 'Holder' carries no parametric data."),
        ({"name": "Unknown"}, "TimeStepper class 'Unknown' not found in register: use the "
                              "'register_time_stepper_class' function to register the class before loading a tsr file."),
    ],
)
def test_refused_stepper_json_records(change, message):
    record = json_record(Holder(k=1))
    record.update(change)
    assert refused_import(record, 31) == message


def test_stepper_object_file_without_parametric_data(tmp_path):
    path = tmp_path / "s.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), b"\x1f\x00" + text("Holder") + b"\x00", 31, 0))
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(path, set_config=False)
    assert str(info.value) == "TimeStepper record for class 'Holder' carries no parametric data."


@pytest.mark.robustness
def test_damaged_stepper_files(tmp_path):
    stepper = Holder(k=[1, 2], name="abc")
    path, damaged_path = tmp_path / "s.tsr", tmp_path / "damaged.tsr"
    ext.write_tsr(path, stepper)
    assert ext.load_full_tsr(path, set_config=False) == (stepper,)
    data = path.read_bytes()

    def refuses(damaged):
        damaged_path.write_bytes(damaged)
        try:
            ext.load_full_tsr(damaged_path, set_config=False)
        except (RuntimeError, ValueError, TypeError):
            # TypeError: stored keyword arguments that are not a dictionary.
            return True
        return False

    assert [n for n in range(len(data)) if not refuses(data[:n])] == []
    rng = random.Random(37)
    changed = []
    for _ in range(300):
        copy = bytearray(data)
        copy[rng.randrange(26, len(data))] = rng.randrange(256)
        changed.append(bytes(copy))
    assert sum(map(refuses, changed)) >= 90


# ---- Parameter values ------------------------------------------------------------------------------


@pytest.mark.parametrize("store", STORES)
def test_series_and_models_as_parameter_values(tmp_path, store):
    model = stepped_model()
    stepper = Holder(series=series(), model=model, keyless=TimeSeries({}, time_step=1))
    loaded = through_store(store, tmp_path, stepper)
    kwargs = loaded.parametric_kwargs
    assert kwargs["series"] == series() and kwargs["keyless"] == TimeSeries({}, time_step=1)
    assert type(kwargs["model"]) is TimeDomainModel and kwargs["model"].time_step == model.time_step
    more = TimeSeries({"P1": [1, 0, 1j]}, time_step=1e-12)
    assert kwargs["model"].step(more, show_progress=False) == model.step(more, show_progress=False)
