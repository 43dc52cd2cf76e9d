"""Damaged object files load as a clean error or a valid result, never a crash or a hang."""

import random
import struct

import pytest

import sorvex
from stores import assert_refused_share
from tessarindle import extension as ext

pytestmark = pytest.mark.robustness


def _file_with_objects(path):
    shared = ext.Properties(a=[1, 2.5, "x"], b=b"\x00\xff")
    stream = ext.TsrStream(path, "w")
    stream.properties["file"] = 7
    rectangle = ext.Rectangle((0, 0), (2, 3), rotation=30)
    rectangle.properties["r"] = 1
    polygon = ext.Polygon([(0, 0), (5, 0), (5, 5)], holes=[[(1, 1), (2, 1), (2, 2)]])
    contents = [shared, {"k": [1, (2, 3)], "s": {4, 5}, "p": shared}, [shared, rectangle], -(2**40), None]
    stream.write(*contents)
    more = [rectangle, polygon, ext.Circle(2, (1, 1), inner_radius=1, sector=(0, 90)), ext.Label("a", (1, 2))]
    stream.write(*more)
    stream.close()
    return contents + more, {}, {"file": 7}


def _file_with_configuration(path):
    saved = ext.config.default_kwargs
    ext.config.default_kwargs = {"radius": 5.0, "Path": {"radius": 3, "names": ("a", "b")}}
    try:
        contents = ["text", 1.5 + 2j, ext.Properties(c=1)]
        ext.write_tsr(path, *contents)
    finally:
        ext.config.default_kwargs = saved
    return contents, {"radius": 5.0, "Path": {"radius": 3, "names": ("a", "b")}}, {}


# Each writes a file and returns what it holds: the objects, the default keywords and the file properties.
VALID_FILES = {
    "empty": lambda path: ext.write_tsr(path) or ([], {}, {}),
    "objects": _file_with_objects,
    "configuration": _file_with_configuration,
}


def _load_everything(path):
    ext.load_full_tsr(path, set_config=False)
    ext.load_tsr(path, only_explicit=False, set_config=False)
    stream = ext.TsrStream(path, set_config=False)
    stream.data()
    stream.contents(False)
    stream.close()


def _changed_versions(data, seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        damaged = bytearray(data)
        damaged[rng.randrange(len(data))] = rng.randrange(256)
        yield bytes(damaged)


@pytest.mark.parametrize("name", sorted(VALID_FILES))
def test_truncated_and_corrupted_files(tmp_path, name):
    original = tmp_path / "original.tsr"
    contents, default_kwargs, properties = VALID_FILES[name](original)
    data = original.read_bytes()
    _load_everything(original)
    assert ext.load_full_tsr(original, set_config=False) == tuple(contents)
    stream = ext.TsrStream(original, set_config=False)
    assert stream.config["default_kwargs"] == default_kwargs
    assert stream.properties == ext.Properties(**properties)
    stream.close()
    damaged_path = tmp_path / "damaged.tsr"

    def refuses(damaged):
        damaged_path.write_bytes(damaged)
        try:
            _load_everything(damaged_path)
        except RuntimeError:
            return True
        except TypeError as error:
            # A damaged dictionary key can name an unhashable value; inserting it fails as in Python.
            assert "unhashable" in str(error)
            return True
        return False

    assert [length for length in range(len(data)) if not refuses(data[:length])] == []
    changed = list(_changed_versions(data, seed=len(data), count=200))
    # Today 98 to 103 of the 200 changed copies are refused in each file; 60 leaves room for the format.
    assert_refused_share(sum(map(refuses, changed)), len(changed), 0.3)


# Each: an object holding a length-prefixed text (its length byte then the bytes), stored ahead of
# a record of zeros, so that a length run long reads zeros: well-formed values that load.
RECORDS_WITH_TEXT = {
    "series key": (lambda: ext.TimeSeries({"key": [1, 2j]}, time_step=1e-12), b"\x03key"),
    "label text": (lambda: ext.Label("lab", (1, 2)), b"\x03lab"),
    "bytes value": (lambda: [5, b"txt"], b"\x03txt"),
}


@pytest.mark.parametrize("make, text", RECORDS_WITH_TEXT.values(), ids=RECORDS_WITH_TEXT.keys())
def test_fields_stay_within_their_record(tmp_path, make, text):
    path = tmp_path / "record.tsr"
    value = make()
    ext.write_tsr(path, value, bytes(400))
    data = path.read_bytes()
    assert ext.load_full_tsr(path, set_config=False) == (value, bytes(400))
    assert data.count(text) == 1
    at = data.index(text)
    # The length grows to 127: the text takes the end of its record and the start of the next.
    path.write_bytes(data[:at] + b"\x7f" + data[at + 1 :])
    # (Python values report their own reader's message.)
    with pytest.raises(RuntimeError, match="(corrupted or invalid|invalid or corrupted) file"):
        ext.load_full_tsr(path, set_config=False)


def _port_spec():
    return ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


def _technology():
    return ext.Technology("Té", "1", {"core": ext.LayerSpec((1, 0), "c")}, [], {"S": _port_spec()}, sorvex.Medium())


def _component():
    component = ext.Component("c", _technology())
    component.add((1, 0), ext.Rectangle((0, 0), (1, 1)))
    component.add_port(ext.Port((0, 0.5), 0, component.technology.ports["S"]))
    return component


# One small object of each record kind (and of the kinds that hold others).
RECORD_KINDS = {
    "interpolator": lambda: ext.Interpolator([0, 1, 2], [-1, 1, 1]),
    "interpolator of two parameters": lambda: ext.Interpolator([[0, 0], [1, 0], [0, 1]], [1, 2j, 3]),
    "reference": lambda: ext.Reference(_component(), (1, 2), rotation=90, columns=2, spacing=(3, 0),
                                       s_matrix_kwargs={"a": 1}),
    "technology": _technology,
    "component": _component,
    "port": lambda: ext.Port((1, 2), 90, _port_spec()),
    "gaussian port": lambda: ext.GaussianPort((1, 2, 3), (0, 0, 1), 5),
    "fiber port": lambda: ext.FiberPort((0, 0, 0), (1, 0, 0), (3, 2), (-1, 1)),
    "path": lambda: ext.Path((0, 0), 1).segment((5, 0), (2, "linear")).arc(0, 90, 3),
    "label": lambda: ext.Label("lab", (1, 2), rotation=30),
    "s matrix": lambda: ext.SMatrix([1, 2], {("a@0", "b@0"): [1, 2j]}),
    "z matrix": lambda: ext.ZMatrix([1e9, 2e9], {("a", "a"): [10, 20]}, {"b": None}),
    "pole-residue matrix": lambda: ext.PoleResidueMatrix([-1, -1 + 2j], {("a@0", "a@0"): [1j, 2, 0.5]}),
    "time-domain model": lambda: ext.TimeDomainModel(ext.PoleResidueMatrix([-1], {("a@0", "b@0"): [1, 0.5]}), 1e-14),
    "terminal": lambda: ext.Terminal((1, 0), ext.Rectangle((0, 0), (1, 1))),
    "layer spec": lambda: ext.LayerSpec((1, 0), "c"),
    "mask spec": lambda: ext.MaskSpec((1, 0)) + ext.MaskSpec((2, 0)),
    "extrusion spec": lambda: ext.ExtrusionSpec(ext.MaskSpec((1, 0)), sorvex.Medium(), (0, 1)),
    "polyhedron": lambda: ext.Polyhedron(sorvex.Medium(), [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
                                         [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)]),
    "extruded": lambda: ext.Extruded(sorvex.Medium(), ext.Circle(1, (0, 0)), (0, 1), (0.1, 0), axis="y"),
    "path length matching": lambda: ext.PathLengthMatching(),
    "time series": lambda: ext.TimeSeries({"key": [1, 2j]}, time_step=1e-12),
    "random variable": lambda: ext.RandomVariable("x", value=1, stdev=0.1),
    "expression": lambda: ext.Expression("x", [("y", "2*x")]),
}


@pytest.mark.parametrize("make", RECORD_KINDS.values(), ids=RECORD_KINDS.keys())
def test_single_byte_changes_load_or_raise_the_readers_error(tmp_path, make):
    value = make()
    original = tmp_path / "original.tsr"
    ext.write_tsr(original, value)
    data = original.read_bytes()
    _load_everything(original)
    assert ext.load_full_tsr(original, set_config=False) == (value,)
    damaged_path = tmp_path / "damaged.tsr"
    refused = 0
    for at in range(len(data)):
        for byte in sorted({data[at] ^ 0xFF, data[at] ^ 0x01, 0}):
            damaged_path.write_bytes(data[:at] + bytes([byte]) + data[at + 1 :])
            try:
                _load_everything(damaged_path)
            except RuntimeError:
                refused += 1
            except sorvex.serialization.SerializationError:
                # A medium's bytes are decoded by the simulation package, which names its own error.
                refused += 1
    assert refused > 0


def test_damaged_interpolator_tables_are_corrupted_files(tmp_path):
    path = tmp_path / "table.tsr"
    ext.write_tsr(path, ext.Interpolator([0, 1, 2], [-1, 1, 1]))
    data = path.read_bytes()
    one = struct.pack("<d", 1.0)
    assert data.count(one) == 3  # the second coordinate, then two values
    # A repeated coordinate, which the interpolation library refuses.
    path.write_bytes(data.replace(one, struct.pack("<d", 0.0), 1))
    with pytest.raises(RuntimeError, match=r"^Interpolator table cannot be evaluated \(.*\): invalid or corrupted"):
        ext.load_full_tsr(path, set_config=False)


# Every reader of a file: each must refuse a damaged technology alike.
TECHNOLOGY_READERS = {
    "contents": lambda path: ext.TsrStream(path, set_config=False).contents(True),
    "contents of every record": lambda path: ext.TsrStream(path, set_config=False).contents(False),
    "load_full_tsr": lambda path: ext.load_full_tsr(path, set_config=False),
    "load_tsr": lambda path: ext.load_tsr(path, only_explicit=False, set_config=False),
    "load_technology": lambda path: ext.TsrStream(path, set_config=False).load_technology(only_explicit=False),
    "load_component": lambda path: ext.TsrStream(path, set_config=False).load_component(only_explicit=False),
}


@pytest.mark.parametrize("reader", TECHNOLOGY_READERS.values(), ids=TECHNOLOGY_READERS.keys())
@pytest.mark.parametrize(
    "stored, field, written",
    [
        ("Té", "name", "technology"),
        ("Té", "name", "component"),
        ("1.é", "version", "component"),
        ("Lé", "layer name", "technology"),
        ("Pé", "port name", "component"),
    ],
)
def test_technology_names_that_are_not_utf8_are_corrupted_files(tmp_path, reader, stored, field, written):
    # Every string of the record: the readers all refuse it, none hands it out with U+FFFD.
    layers = {"Lé": ext.LayerSpec((1, 0), "c")}
    technology = ext.Technology("Té", "1.é", layers, [], {"Pé": _port_spec()}, sorvex.Medium())
    path = tmp_path / "technology.tsr"
    ext.write_tsr(path, technology if written == "technology" else ext.Component("c", technology))
    data = path.read_bytes()
    assert data.count(stored.encode()) == 1
    path.write_bytes(data.replace(stored.encode(), stored.encode()[:-2] + b"\xff\xa9"))
    if written == "technology" and reader is TECHNOLOGY_READERS["load_component"]:
        assert reader(path) == []
        return
    with pytest.raises(RuntimeError, match=f"^Technology {field} is not valid UTF-8: invalid or corrupted file.$"):
        reader(path)


class _NamedModel(ext.Model):
    pass


# The readers that read components.
COMPONENT_READERS = {name: read for name, read in TECHNOLOGY_READERS.items() if name != "load_technology"}


@pytest.mark.parametrize("reader", COMPONENT_READERS.values(), ids=COMPONENT_READERS.keys())
@pytest.mark.parametrize("stored, what", [("Qé", "Port"), ("Mé", "Model")])
def test_component_port_and_model_names_that_are_not_utf8_are_corrupted_files(tmp_path, reader, stored, what):
    # Names given in Python are text: a port or model name that is not UTF-8 is damage, refused by
    # every reader alike, where two such names read with U+FFFD could become one key.
    component = ext.Component("c", _technology())
    component.add_port(ext.Port((0, 0), 0, _port_spec()), "Qé")
    component.add_model(_NamedModel(), "Mé")
    path = tmp_path / "component.tsr"
    ext.write_tsr(path, component)
    data = path.read_bytes()
    assert stored.encode() in data
    path.write_bytes(data.replace(stored.encode(), stored.encode()[:-2] + b"\xff\xa9"))
    with pytest.raises(RuntimeError, match=f"^{what} name is not valid UTF-8: invalid or corrupted file.$"):
        reader(path)


def test_component_names_that_are_not_utf8_read_alike(tmp_path):
    path = tmp_path / "component.tsr"
    component = ext.Component("c\udcff", _technology())
    component.add(ext.Component("c\udcfe", component.technology))
    ext.write_tsr(path, component)
    assert b"c\xff" in path.read_bytes() and b"c\xfe" in path.read_bytes()
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert [loaded.name, loaded.references[0].component.name] == ["c\udcff", "c\udcfe"]
    stream = ext.TsrStream(path, set_config=False)
    assert stream.contents(False)["components"] == {"c\udcff", "c\udcfe"}
    assert stream.contents(True)["components"] == {"c\udcff"}
    assert [c.name for c in stream.load_component("c\udcfe")] == ["c\udcfe"]
    assert stream.load_component("c\ufffd") == []
    stream.close()


def test_update_dictionaries_pointing_at_other_records_are_corrupted_files(tmp_path):
    path = tmp_path / "reference.tsr"
    reference = ext.Reference(_component(), s_matrix_kwargs={"a": 1})
    ext.write_tsr(path, reference)
    data = path.read_bytes()
    # A changed location in the update record that points at a record of another kind is damage.
    outcomes = set()
    for at in range(len(data)):
        damaged = bytearray(data)
        damaged[at] ^= 0x01
        path.write_bytes(bytes(damaged))
        try:
            ext.load_full_tsr(path, set_config=False)
        except (RuntimeError, sorvex.serialization.SerializationError) as error:
            outcomes.add(str(error))
    assert "Stored 's_matrix_kwargs' is not a dictionary: invalid or corrupted file." in outcomes


class _FailingOnceModel(ext.Model):
    failures = []

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        if self.failures:
            raise self.failures.pop()


@pytest.fixture
def failing_once_model():
    saved = dict(ext._model_registry)
    ext.register_model_class(_FailingOnceModel)
    yield _FailingOnceModel.failures
    _FailingOnceModel.failures.clear()
    ext._model_registry.clear()
    ext._model_registry.update(saved)


@pytest.mark.parametrize("load", [lambda s: s.load_component(), lambda s: s.data()], ids=["load_component", "data"])
def test_a_failed_load_leaves_the_stream_readable(tmp_path, failing_once_model, load):
    # A model class that raises ends the load with its error; the records the load had begun
    # (the component placing the one with the model, and that one) read again on the next load.
    inner = ext.Component("inner", _technology())
    inner.add_model(_FailingOnceModel(k=1), "m")
    outer = ext.Component("outer", inner.technology)
    outer.add(ext.Reference(inner))
    path = tmp_path / "models.tsr"
    ext.write_tsr(path, outer)
    stream = ext.TsrStream(path, set_config=False)
    failing_once_model.append(ValueError("refused once"))
    with pytest.raises(ValueError, match="^refused once$"):
        load(stream)
    (loaded,) = load(stream)
    assert loaded.name == "outer"
    assert loaded.references[0].component.models["m"].parametric_kwargs == {"k": 1}
    stream.close()


# A stored value whose dict key or set item is a tuple, and the tuple's tag changed to that of a
# list or a set: the reader builds an unhashable key, which the encoding never writes.
UNHASHABLE = {
    "dict key as a list": ({"k": {(11, 22): 3}}, 10),
    "dict key as a set": ({"k": {(11, 22): 3}}, 11),
    "set item as a list": ({"s": {(11, 22)}}, 10),
    "set item as a set": ({"s": {(11, 22)}}, 11),
}


@pytest.mark.parametrize("value, tag", UNHASHABLE.values(), ids=UNHASHABLE.keys())
def test_unhashable_stored_keys_are_corrupted_files(tmp_path, value, tag):
    path = tmp_path / "value.tsr"
    ext.write_tsr(path, value)
    assert ext.load_full_tsr(path, set_config=False) == (value,)
    data = path.read_bytes()
    # The tuple: its tag, two items, each an int tag and the zigzag varint of the value.
    tuple_bytes = bytes([9, 2, 3, 2 * 11, 3, 2 * 22])
    assert data.count(tuple_bytes) == 1
    at = data.index(tuple_bytes)
    path.write_bytes(data[:at] + bytes([tag]) + data[at + 1 :])
    with pytest.raises(RuntimeError, match=r"^Unrecognized serialized data type: invalid or corrupted file\.$"):
        ext.load_full_tsr(path, set_config=False)
