"""Object-file and JSON records of pole-residue matrices: round trips with ports and delays, the
record bytes and keys, the reader checks and damaged files."""
import numpy
import pytest

import tessarindle as tr
from tessarindle import extension as ext
from round_trip import ROUND_TRIPS, import_record, stored_copy
from stores import json_record, load_damaged_files, through_json, through_tsr
from tsr_format import single_record_file

KIND = 28


def planar(x=0):
    return tr.Port((x, 0), 0, tr.PortSpec("S", 1, (0, 1)))


def gaussian():
    return tr.GaussianPort(center=(0, 0, 0), input_vector=(0, 0, 1), waist_radius=5)


def assert_same_model(loaded, original):
    assert type(loaded) is tr.PoleResidueMatrix
    numpy.testing.assert_array_equal(loaded.poles.view(numpy.uint64), original.poles.view(numpy.uint64))
    assert list(loaded.residues) == list(original.residues)
    for key, values in original.residues.items():
        numpy.testing.assert_array_equal(loaded.residues[key].view(numpy.uint64), values.view(numpy.uint64))
    assert loaded.delays == original.delays
    assert loaded.frequency_scaling == original.frequency_scaling


def full_model():
    """Every port given (no null entries), shared ports, delays, a key without residues."""
    shared = planar()
    return tr.PoleResidueMatrix(
        [-1e12 + 2e12j, -1e12 - 2e12j, -0.0],
        {("p@0", "q@0"): [1, 2j, -0.0, 0.5], ("g@0", "p@0"): [3, 4, 5, 6 - 1j]},
        frequency_scaling=3.5,
        ports={"p": shared, "q": shared, "g": gaussian()},
        delays={("p@0", "q@0"): 1e-12, ("x", "y"): 2.0},
    )


STORED = {
    "ports and delays": full_model,
    "no poles": lambda: tr.PoleResidueMatrix([], {("a@0", "b@0"): [0.25j]}, ports={"a": planar(), "b": planar(1)}),
    "empty": lambda: tr.PoleResidueMatrix([], {}),
}


@ROUND_TRIPS
@pytest.mark.parametrize("make", STORED.values(), ids=STORED.keys())
def test_records_round_trip(tmp_path, round_trip, make):
    original = make()
    loaded = stored_copy(round_trip, tmp_path, original)
    assert_same_model(loaded, original)
    assert loaded == original
    assert repr(loaded) == repr(original)


def test_null_entries(tmp_path):
    original = tr.PoleResidueMatrix([-1], {("a@0", "g@0"): [1, 0]}, ports={"g": gaussian(), "n": None})
    assert list(original.ports) == ["a", "g", "n"]
    (loaded,) = through_tsr(tmp_path / "nulls.tsr", original)
    assert loaded == original and list(loaded.ports) == ["a", "g", "n"]
    (loaded,) = through_json(original)
    assert loaded == original and list(loaded.ports) == ["a", "g", "n"]
    assert loaded.ports["a"] is None and loaded.ports["g"] == original.ports["g"]
    assert_same_model(loaded, original)


@pytest.mark.parametrize(
    "ports",
    [
        {"p": "planar", "a": None, "g": "gaussian"},
        {"a": None, "p": "planar", "z": None},
        {"n": None, "m": None},
        {"p": "planar", "q": "planar", "b": None, "g": "gaussian", "z": None},
    ],
)
def test_null_entries_keep_their_place_through_json(ports):
    made = {"planar": planar, "gaussian": gaussian}
    original = tr.PoleResidueMatrix(
        [-1], {}, ports={name: made[kind]() if kind else None for name, kind in ports.items()}
    )
    (loaded,) = through_json(original)
    assert loaded == original
    assert list(loaded.ports) == list(original.ports)
    # Matrices that differ only in where a portless name is kept are equal.
    (again,) = through_json(loaded)
    assert again == loaded


def test_ports_shared_in_object_files(tmp_path):
    original = full_model()
    (loaded,) = through_tsr(tmp_path / "shared.tsr", original)
    assert loaded.ports["p"] is loaded.ports["q"]
    assert loaded.ports["p"] is not original.ports["p"]


def test_matrices_inside_stored_values(tmp_path):
    original = full_model()
    (loaded,) = through_tsr(tmp_path / "value.tsr", {"m": [original, original]})
    assert_same_model(loaded["m"][0], original)
    assert loaded["m"][0] is loaded["m"][1]
    (value,) = through_json({"m": original})
    assert_same_model(value["m"], original)


def test_json_record():
    m = tr.PoleResidueMatrix([-1 + 2j], {("a", "b"): [1, 2j]}, frequency_scaling=2, ports={"n": None},
                             delays={("a", "b"): 1e-12})
    assert json_record(m) == {
        "type": KIND,
        "type_version": "0.0",
        "residues": [[["a", "b"], [[1.0, 0.0], [0.0, 2.0]]]],
        "poles": [[-1.0, 2.0]],
        "delays": [[["a", "b"], 1e-12]],
        "ports": [["a", None], ["b", None], ["n", None]],
        "frequency_scaling": 2.0,
        "properties": None,
    }
    p = planar()
    (_, stored), = json_record(tr.PoleResidueMatrix([], {}, ports={"p": p}))["ports"]
    assert stored == json_record(p)


def model_record(**change):
    record = {
        "type": KIND,
        "type_version": "0.0",
        "residues": [[["a", "b"], [[1, 0], [0, 2]]]],
        "poles": [[-1, 0]],
        "delays": [],
        "ports": [["a", None], ["b", None]],
        "frequency_scaling": 1,
        "properties": None,
    }
    record.update(change)
    return record


def test_json_reader_forms():
    m = import_record(model_record(), KIND)
    numpy.testing.assert_array_equal(m.residues["a", "b"], [1, 2j])
    # A residue key given twice collects both value lists; a later delay and a later port replace.
    g = json_record(gaussian())
    m = import_record(model_record(
        residues=[[["a", "b"], [[1, 0]]], [["a", "b"], [[3, 4]]]],
        delays=[[["a", "b"], 1], [["a", "b"], 2], [["x", "y"], 3]],
        ports=[["a", None], ["b", g], ["b", None]]), KIND)
    numpy.testing.assert_array_equal(m.residues["a", "b"], [1, 3 + 4j])
    assert m.delays == {("a", "b"): 2.0, ("x", "y"): 3.0}
    assert list(m.ports) == ["a", "b"] and m.ports["b"] is None
    assert str(m) == "Pole-residue matrix with 1 poles and 2 ports"


@pytest.mark.parametrize("change, text", [
    ({"type": 27}, "Expected type 'PoleResidueMatrix', found 'SMatrix'."),
    ({"type": 200}, "Expected type 'PoleResidueMatrix', found ''."),
    ({"residues": [[["a", "b"], [[1, 0]]]]}, "residues['a', 'b'] has length 1, but 2 expected."),
    ({"residues": [[["a", "b"], None]]}, "residues['a', 'b'] has length 0, but 2 expected."),
    ({"poles": []}, "residues['a', 'b'] has length 2, but 1 expected."),
    ({"residues": [[["a", 5], [[1, 0], [0, 2]]]]}, "type must be string, but is number"),
    ({"residues": [[["a", "b"], [[1, "x"], [0, 2]]]]}, "type must be number, but is string"),
    ({"poles": [[1]]}, "array index 1 is out of range"),
    ({"delays": [[["a", "b"], "x"]]}, "type must be number, but is string"),
    ({"ports": [[5, None]]}, "type must be string, but is number"),
    ({"ports": [["a", {"type": 27}]]}, "Expected type 'FiberPort' or 'GaussianPort', found 'SMatrix'."),
    ({"frequency_scaling": None}, "type must be number, but is null"),
])
def test_json_reader_errors(change, text):
    with pytest.raises(RuntimeError) as info:
        import_record(model_record(**change), KIND)
    assert str(info.value) == text


@pytest.mark.parametrize("key", ["type", "residues", "poles", "delays", "ports", "frequency_scaling", "properties"])
def test_json_reader_requires_every_key(key):
    record = model_record()
    del record[key]
    with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
        import_record(record, KIND)


def doubles(*values):
    return numpy.array(values, dtype="<f8").tobytes()


def test_object_file_record_bytes():
    m = tr.PoleResidueMatrix([-1 + 2j], {("a", "b"): [1, 2j]}, frequency_scaling=2, ports={"c": None},
                             delays={("a", "b"): 1e-12})
    body = ext._content_repr(m, include_config=False)[26:]
    expected = (
        bytes([KIND]) + b"\x01" + doubles(-1, 2)
        + b"\x01" + b"\x01a\x01b" + doubles(1, 0, 0, 2)
        + b"\x01" + b"\x01a\x01b" + doubles(1e-12)
        + b"\x00"
        + b"\x03" + b"\x01a\x00\x01b\x00\x01c\x00"
        + doubles(2)
    )
    assert body.startswith(expected)
    empty = ext._content_repr(tr.PoleResidueMatrix([], {}), include_config=False)[26:]
    assert empty.startswith(bytes([KIND]) + b"\x00\x00\x00\x00\x00" + doubles(2 * numpy.pi))


def crafted_tsr(tmp_path, body):
    path = tmp_path / "crafted.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), bytes([KIND, 0]) + body, KIND, 0))
    return path


def test_object_file_keys_read_twice(tmp_path):
    element = b"\x01a\x01b"
    body = (b"\x00" + b"\x02" + element + doubles(1, 1) + element + doubles(2, 2)
            + b"\x02" + element + doubles(5) + element + doubles(6)
            + b"\x00" + b"\x02\x01a\x00\x01a\x00" + doubles(1))
    (m,) = ext.load_full_tsr(crafted_tsr(tmp_path, body), set_config=False)
    numpy.testing.assert_array_equal(m.residues["a", "b"], [2 + 2j])
    assert m.delays == {("a", "b"): 5.0}
    assert m.ports == {"a": None}


COUNT = "Invalid item count in tsr stream: corrupted or invalid file."


@pytest.mark.parametrize("body, message", [
    (b"\xc0\x10\x00\x00", COUNT),  # poles
    (b"\x01" + doubles(1, 0) + b"\xe0\x10\x00\x00", COUNT),  # residue entries
    (b"\x01" + doubles(1, 0) + b"\x01\x01a\x01b" + doubles(1, 2, 3), None),  # short residue values
    (b"\x00\x00\xe0\x10\x00\x00", COUNT),  # delays
    (b"\x00\x00\x00\xe0\x10\x00\x00", COUNT),  # planar ports
    (b"\x00\x00\x00\x00\xe0\x10\x00\x00", COUNT),  # 3D ports
    (b"\x00\x00\x00\x01\x01a\x05" + doubles(1), "Port not found in data: unknown location 0x5"),
])
def test_object_file_reader_errors(tmp_path, body, message):
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(crafted_tsr(tmp_path, body), set_config=False)
    if message is not None:
        assert str(info.value) == message


@pytest.mark.robustness
def test_damaged_object_files(tmp_path):
    load_damaged_files(tmp_path, full_model(), seed=28, refused=0.05)
