"""Round trips of one module object through the object file and through JSON."""

import json

import pytest

from stores import through_json, through_tsr
from tessarindle import extension as ext


def tsr_round_trip(tmp_path, original):
    """The object read back, twice: once as given and once from inside a list."""
    loaded, (again,) = through_tsr(tmp_path / "objects.tsr", original, [original])
    return loaded, again


def json_round_trip(tmp_path, original):
    """The object read back, twice: it was given twice."""
    loaded, again = through_json(original, original)
    return loaded, again


def stored_copy(round_trip, tmp_path, original):
    """The object read back after storing it with a property: one new object for both
    references, with the property kept."""
    original.properties["note"] = "kept"
    loaded, again = round_trip(tmp_path, original)
    assert loaded is again and loaded is not original
    assert loaded.properties == original.properties
    return loaded


ROUND_TRIPS = pytest.mark.parametrize("round_trip", [tsr_round_trip, json_round_trip], ids=["object file", "json"])


def import_record(record, kind):
    """The object that a hand-written JSON record reads as."""
    identifier = "00000000-0000-4000-8000-000000000004"
    document = json.loads(ext._export()[1])
    document.update(data={identifier: record}, top_content=[[identifier, kind]])
    return ext._import(byte_repr=json.dumps(document).encode())[0][0]
