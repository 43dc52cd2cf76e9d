"""Model records in object files and JSON stores: the port map of lumped models, the class record,
rebuilding through the class registry, and the errors of damaged or foreign records."""


import pytest

import sorvex
from stores import json_document, json_record, records_alone, through_json, through_tsr
from tessarindle import extension as ext
from tessarindle.monte_carlo import RandomVariable
from tsr_format import encode_double, encode_uint, single_record_file


def text(value):
    data = value.encode("latin-1") if isinstance(value, str) else value
    return encode_uint(len(data)) + data


class PlainModel(ext.Model):
    def __init__(self, coeff=1):
        super().__init__(coeff=coeff)


class PairLumpedModel(ext.LumpedModel):
    def __init__(self, resistance=50, port_map=None):
        super().__init__(resistance=resistance, port_map=port_map)


class FixedPortsLumpedModel(ext.LumpedModel):
    """Its __init__ makes the port map itself."""

    def __init__(self, resistance=1):
        super().__init__(resistance=resistance, port_map={"P": ("x", 50)})


class NoBaseModel(ext.Model):
    def __init__(self, coeff=1):
        pass


PORT_MAP = {"out": ("a", "b", 50 + 1j), "in": ("in", 50)}


@pytest.fixture(autouse=True)
def registered():
    saved = dict(ext._model_registry)
    ext.register_model_class(PlainModel, PairLumpedModel, FixedPortsLumpedModel)
    yield
    ext._model_registry.clear()
    ext._model_registry.update(saved)


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


def plain():
    return PlainModel(coeff=5e-15j)


def lumped():
    return PairLumpedModel(resistance=75, port_map=PORT_MAP)


def load_tsr(path):
    return ext.load_full_tsr(path, set_config=False)


def load_json(record):
    (loaded,) = ext._import(byte_repr=json_document(record, 24))[0]
    return loaded


# ---- Record contents ------------------------------------------------------------------------------


def test_object_file_record_of_a_lumped_model():
    entries = (
        encode_uint(2)
        + text("in") + text("in") + text(b"\xff") + encode_double(50) + encode_double(0)
        + text("out") + text("a") + text("b") + encode_double(50) + encode_double(1)
    )
    expected = b"\x18" + encode_uint(0) + b"\x01" + entries + text("PairLumpedModel") + b"\x01"
    assert records_alone(lumped()).startswith(expected)


def test_object_file_record_of_a_plain_model():
    assert records_alone(plain()).startswith(b"\x18" + encode_uint(0) + b"\x00" + text("PlainModel") + b"\x01")


def test_json_records():
    record = json_record(plain())
    assert set(record) == {"name", "parametric_data", "type", "type_version", "time_stepper", "properties",
                           "base_class"}
    assert (record["name"], record["type"], record["type_version"]) == ("PlainModel", 24, "0.0")
    assert (record["base_class"], record["time_stepper"], record["properties"]) == ("Model", None, None)
    assert record["parametric_data"]["function"] == "__init__"
    record = json_record(lumped())
    assert record["base_class"] == "LumpedModel"
    assert record["port_map"] == {
        "in": {"signal_terminal": "in", "reference_terminal": None, "impedance": [50.0, 0.0]},
        "out": {"signal_terminal": "a", "reference_terminal": "b", "impedance": [50.0, 1.0]},
    }
    assert list(record["port_map"]) == ["in", "out"]


# ---- Round trips ----------------------------------------------------------------------------------


@pytest.mark.parametrize("store", ["tsr", "json"])
@pytest.mark.parametrize("make", [plain, lumped], ids=["plain", "lumped"])
def test_round_trips(tmp_path, store, make):
    original = make()
    original.properties["note"] = "kept"
    original.random_variables = [RandomVariable("coeff", value=1, stdev=0.5)]
    (loaded,) = through_tsr(tmp_path / "m.tsr", original) if store == "tsr" else through_json(original)
    assert type(loaded) is type(original) and loaded is not original
    assert loaded == original
    assert loaded.parametric_kwargs == original.parametric_kwargs
    assert loaded.properties["note"] == original.properties["note"]
    assert [v.name for v in loaded.random_variables] == ["coeff"]
    if make is lumped:
        assert loaded.port_map == {"in": ("in", 50.0), "out": ("a", "b", 50 + 1j)}


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_models_inside_components(tmp_path, technology, store):
    component = ext.Component("c", technology)
    shared = lumped()
    component.add_model(plain(), "p", set_active="optical")
    component.add_model(shared, "a", set_active="electrical")
    component.add_model(shared, "b", set_active=False)
    (loaded,) = through_tsr(tmp_path / "c.tsr", component) if store == "tsr" else through_json(component)
    assert loaded == component
    assert sorted(loaded.models) == ["a", "b", "p"]
    assert loaded.active_model_name == {"optical": "p", "electrical": "a"}
    assert loaded.models["a"] == shared and loaded.models["p"] == plain()
    if store == "tsr":
        # A model shared by two names is stored once.
        assert loaded.models["a"] is loaded.models["b"]


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_loading_an_unregistered_class(tmp_path, store):
    original = plain()
    del ext._model_registry["PlainModel"]
    with pytest.raises(RuntimeError) as info:
        through_tsr(tmp_path / "m.tsr", original) if store == "tsr" else through_json(original)
    assert str(info.value) == (
        "Model class 'PlainModel' not found in register: use the 'register_model_class' function to register the "
        "class before loading a tsr file."
    )


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_class_that_makes_no_model(tmp_path, store):
    original = plain()
    ext._model_registry["PlainModel"] = NoBaseModel
    with pytest.raises(RuntimeError, match="^Object created by 'PlainModel' must be an instance of 'Model'.$"):
        through_tsr(tmp_path / "m.tsr", original) if store == "tsr" else through_json(original)


def test_stored_port_map_and_the_one_of_init(tmp_path):
    model = FixedPortsLumpedModel(resistance=2)
    model.port_map = {"Q": ("y", 25)}
    # The object file's map replaces the one __init__ made; JSON entries are added to it.
    (loaded,) = through_tsr(tmp_path / "m.tsr", model)
    assert loaded.port_map == {"Q": ("y", 25.0)}
    (loaded,) = through_json(model)
    assert loaded.port_map == {"P": ("x", 50.0), "Q": ("y", 25.0)}


# ---- Records of older and foreign files -----------------------------------------------------------


def model_record_body(model):
    """The record of `model` after its kind tag (and the properties location that a file adds)."""
    data = records_alone(model)
    assert data[:1] == b"\x18"
    return data[1:]


def write_record(tmp_path, record, version=1):
    path = tmp_path / "m.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), b"\x18\x00" + record, 24, version))
    return path


def test_version_0_records_have_no_lumped_part(tmp_path):
    model = FixedPortsLumpedModel(resistance=3)
    model.port_map = {"Q": ("y", 25)}
    body = model_record_body(model)
    lumped_part = b"\x01" + encode_uint(1) + text("Q") + text("y") + text(b"\xff") + encode_double(25) + bytes(8)
    assert body.startswith(b"\x00" + lumped_part)
    (loaded,) = load_tsr(write_record(tmp_path, b"\x00" + body[1 + len(lumped_part) :], version=0))
    assert type(loaded) is FixedPortsLumpedModel and loaded.parametric_kwargs == {"resistance": 3}
    assert loaded.port_map == {"P": ("x", 50.0)}
    (loaded,) = load_tsr(write_record(tmp_path, body))
    assert loaded.port_map == {"Q": ("y", 25.0)}


@pytest.mark.parametrize(
    "edit, message",
    [
        (lambda body: encode_uint(1) + body[1:], "TimeStepper not found in data: unknown location 0x1"),
        (lambda body: body[:1] + b"\x01" + encode_uint(0) + body[2:],
         "Invalid TSR stream: model is marked as lumped, but deserialized object is not a LumpedModel."),
        (lambda body: body[:2] + text("PlainModel") + b"\x00",
         "Model record for class 'PlainModel' carries no parametric data."),
    ],
    ids=["time stepper", "lumped mark", "no parametric data"],
)
def test_refused_object_file_records(tmp_path, edit, message):
    body = model_record_body(plain())
    assert body[:3] == b"\x00\x00" + bytes([len("PlainModel")])
    with pytest.raises(RuntimeError) as info:
        load_tsr(write_record(tmp_path, edit(body)))
    assert str(info.value) == message


def test_damaged_object_file_records(tmp_path):
    body = model_record_body(lumped())
    (intact,) = load_tsr(write_record(tmp_path, body))
    assert intact == lumped()
    # Records cut anywhere before the parametric data (whose reader may take the bytes of the
    # records that follow for its own, and refuses texts that do not decode) are refused.
    name = text("PairLumpedModel")
    for end in range(body.index(name) + len(name)):
        with pytest.raises((RuntimeError, UnicodeDecodeError)):
            load_tsr(write_record(tmp_path, body[:end]))
    # A port count far beyond the bytes left is refused before anything is made.
    huge = body[:2] + encode_uint(1 << 40) + body[3:]
    with pytest.raises(RuntimeError):
        load_tsr(write_record(tmp_path, huge))


@pytest.mark.parametrize(
    "make, change, message",
    [
        (plain, {"base_class": "Lumped"}, "Invalid model JSON: 'base_class' must be 'Model' or 'LumpedModel'."),
        (plain, {"base_class": "LumpedModel"},
         "Invalid model JSON: base_class is 'LumpedModel', but deserialized object is not a LumpedModel."),
        (lumped, {"port_map": None}, "Invalid model JSON: lumped model must contain an object-valued 'port_map'."),
        (lumped, {"port_map": [1]}, "Invalid model JSON: lumped model must contain an object-valued 'port_map'."),
        (plain, {"type": 26}, "Expected type 'Model', found 'Component'."),
        (plain, {"parametric_data": None}, "Model record for class 'PlainModel' carries no parametric data."),
        (lumped, {"port_map": {"P": {"signal_terminal": "s", "reference_terminal": None, "impedance": [50]}}},
         "Invalid model JSON: 'impedance' must be a number or an array of 2 numbers."),
        (plain, {"time_stepper": {"type": 31}}, "key 'name' not found"),
    ],
    ids=["base class", "lumped base of a plain model", "no port map", "port map list", "type", "no parametric data",
         "short impedance", "time stepper"],
)
def test_refused_json_records(make, change, message):
    record = json_record(make())
    record.update(change)
    if change.get("port_map", 0) is None:
        del record["port_map"]
    with pytest.raises(RuntimeError) as info:
        load_json(record)
    assert str(info.value) == message


def test_json_reader_forms():
    record = json_record(lumped())
    record["port_map"]["in"]["impedance"] = 75
    del record["base_class"]
    # Without "base_class" the record is read as a plain model record; the port map comes from __init__.
    assert load_json(record).port_map is None
    record["base_class"] = "LumpedModel"
    assert load_json(record).port_map == {"in": ("in", 75.0), "out": ("a", "b", 50 + 1j)}
    del record["port_map"]["in"]["signal_terminal"]
    with pytest.raises(RuntimeError, match="signal_terminal"):
        load_json(record)


@pytest.mark.robustness
def test_mutated_model_records(tmp_path, technology):
    from test_reader_mutations import sweep

    component = ext.Component("c", technology)
    component.add_model(lumped(), "lumped", set_active="electrical")
    component.add_model(plain(), "plain", set_active="optical")
    original = tmp_path / "original.tsr"
    ext.write_tsr(original, component)
    (loaded,) = load_tsr(original)
    assert loaded == component
    damaged_path = tmp_path / "damaged.tsr"

    def read_tsr(data):
        damaged_path.write_bytes(data)
        load_tsr(damaged_path)

    assert not all(sweep(read_tsr, original.read_bytes(), seed=2401))
    _, data = ext._export(component)
    assert ext._import(byte_repr=data)[0] == [component]
    tokens = (b"[", b"]", b"{", b'"', b"null", b'"LumpedModel"', b'"Model"', b"1e400")
    assert not all(sweep(lambda text: ext._import(byte_repr=text), data, seed=2402, tokens=tokens))
