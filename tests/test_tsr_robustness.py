"""Damaged object files load as a clean error or a valid result, never a crash or a hang."""

import random

import pytest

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
