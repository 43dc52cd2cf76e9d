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
