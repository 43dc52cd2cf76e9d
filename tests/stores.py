"""Round trips through the two stores, and hand-made stored data for the reader tests."""

import json
import random

from tessarindle import extension as ext
from tsr_format import TsrFile, config_block, encode_uint

DOCUMENT_ID = "00000000-0000-4000-8000-00000000000a"
STORES = ["tsr", "json"]


def through_tsr(path, *objects):
    ext.write_tsr(path, *objects)
    return ext.load_full_tsr(path, set_config=False)


def through_json(*objects):
    _, data = ext._export(*objects)
    loaded, _ = ext._import(byte_repr=data)
    return loaded


def without_technology(component):
    """The component read back from a JSON store whose record names no technology."""
    document = json.loads(ext._export(component)[1])
    top = document["top_content"][0][0]
    document["data"][top]["technology"] = None
    (loaded,) = ext._import(byte_repr=json.dumps(document).encode())[0]
    assert loaded.technology is None
    return loaded


def through_store(store, directory, value):
    """The one object that `value` becomes after a trip through the named store."""
    (loaded,) = through_tsr(directory / "object.tsr", value) if store == "tsr" else through_json(value)
    return loaded


def record_bytes(value):
    """The records that the object file holds for `value` (no properties), before its Native wrapper."""
    data = ext._content_repr(value, include_config=False)
    return data[26:]


def records_alone(value):
    """The records of `value` without the Native wrapper that the byte form puts after them."""
    data = record_bytes(value)
    wrapper = b"\x05\x09\x01\x0e" + encode_uint(26)
    assert data.endswith(wrapper)
    return data[: -len(wrapper)]


# A LayerSpec record (no properties): an object of the wrong type where a reader expects another.
LAYER_SPEC_RECORD = b"\x07\x00\x00\x01\x00\x00" + bytes(5)


def tsr_file(path, records, type_versions=None):
    """A file holding `records` (bytes, kind) from offset 26; the last one is the explicit object.

    Returns the offset of each record, so that records can refer to the earlier ones.
    """
    ext.write_tsr(path)
    parsed = TsrFile.parse(path.read_bytes())
    offsets, body = [], b""
    for data, _ in records:
        offsets.append(26 + len(body))
        body += data
    shift = len(body)
    parsed.records = body + parsed.records
    parsed.objects = [(offset, kind) for offset, (_, kind) in zip(offsets, records)] + [
        (location + shift, kind) for location, kind in parsed.objects
    ]
    parsed.explicit = [(offsets[-1], records[-1][1])]
    for kind, version in (type_versions or {}).items():
        parsed.type_versions[kind - 1] = version
    parsed.config = config_block(steppers=26 + shift, kwargs=30 + shift)
    path.write_bytes(bytes(parsed))
    return offsets


def json_document(record, kind):
    """A store document whose only top-level object is `record`."""
    return json.dumps(
        {
            "config": json.loads(ext._export()[1])["config"],
            "data": {DOCUMENT_ID: record},
            "properties": None,
            "top_content": [[DOCUMENT_ID, kind]],
            "type": 1,
        }
    ).encode()


def json_record(value):
    """The JSON record that the store writes for a module object."""
    _, data = ext._export(value)
    (record,) = json.loads(data)["data"].values()
    return record


def json_record_with(value, **change):
    """The JSON record of `value` with the keys in `change` replaced or added."""
    record = json_record(value)
    record.update(change)
    return record


DELETE = object()


def record_edit(*path, value=DELETE):
    """An edit of a JSON record: sets the member at `path` to `value`, or deletes it."""

    def edit(record):
        for key in path[:-1]:
            record = record[key]
        if value is DELETE:
            del record[path[-1]]
        else:
            record[path[-1]] = value

    return edit


def assert_refused_share(refused, total, share):
    """At least `share` of `total` damaged copies were refused: a reader that ignored its input
    would refuse none of them."""
    assert refused >= share * total, f"only {refused} of {total} damaged copies were refused (want {share:.0%})"


def load_damaged_files(directory, value, seed, refused, step=7, changes=300):
    """Reads back truncations and single-byte changes of the file holding `value`: each either
    loads or fails with RuntimeError or ValueError, never worse.

    The intact file loads equal to `value`, every truncation is refused and at least the share
    `refused` of the changed copies is refused.
    """
    original = directory / "original.tsr"
    ext.write_tsr(original, value)
    (loaded,) = ext.load_full_tsr(original, set_config=False)
    assert loaded == value
    data = original.read_bytes()
    damaged_path = directory / "damaged.tsr"

    def refuses(damaged):
        damaged_path.write_bytes(damaged)
        try:
            ext.load_full_tsr(damaged_path, set_config=False)
        except (RuntimeError, ValueError):
            return True
        return False

    rng = random.Random(seed)
    changed = []
    for _ in range(changes):
        damaged = bytearray(data)
        damaged[rng.randrange(26, len(data))] = rng.randrange(256)
        changed.append(bytes(damaged))
    loaded_truncations = [n for n in range(0, len(data), step) if not refuses(data[:n])]
    assert loaded_truncations == []
    assert_refused_share(sum(map(refuses, changed)), len(changed), refused)
