import collections.abc
import math
import os
import re
import struct
import time
import uuid

import numpy as np
import pytest

from child_process import in_child
from tessarindle import extension as ext
from tsr_format import MAGIC, TsrFile, config_block, encode_int, encode_uint

config = ext.config

NATIVE_EMPTY_DICT = b"\x05\x00\x08\x00"  # kind 5, no properties, tag 8 with no items


@pytest.fixture
def saved_config():
    """Restores the configuration fields that loading a file may change."""
    fields = ("grid", "tolerance", "default_mesh_refinement", "default_kwargs", "default_time_steppers")
    saved = {name: getattr(config, name) for name in fields}
    yield
    for name, value in saved.items():
        setattr(config, name, value)


@pytest.fixture
def path(tmp_path):
    return tmp_path / "objects.tsr"


def write_bytes(path, data):
    path.write_bytes(bytes(data))
    return path


def empty_file(path):
    ext.write_tsr(path)
    return path.read_bytes()


def record_bytes(*values):
    """Bytes of the one record that _content_repr makes of `values` (no properties, no config)."""
    return ext._content_repr(*values, include_config=False)[26:]


# ---- Container layout ----


def test_empty_file_bytes(path, saved_config):
    data = empty_file(path)
    header = MAGIC + b"\x07\x00" + struct.pack("<QQ", len(data), 34)
    assert len(data) == 94
    assert data[:26] == header
    # The configuration's two dictionaries are the only records, at 26 and 30.
    assert data[26:34] == NATIVE_EMPTY_DICT * 2
    # No file properties, 36 type versions (all 0), two table entries in identifier order,
    # no explicit object, then the configuration block.
    assert data[34:73] == b"\x00\x24" + bytes(36) + b"\x02"
    assert sorted([data[73:75], data[75:77]]) == [b"\x1a\x05", b"\x1e\x05"]
    assert data[77:] == b"\x00\x0f" + config_block()
    assert bytes(TsrFile.parse(data)) == data
    assert ext.load_full_tsr(path) == ()
    assert ext.load_tsr(path) == {"components": [], "technologies": []}


def test_file_table_lists_every_record_and_the_explicit_ones(path):
    inner = ext.Properties(inner=1)
    outer = ext.Properties(outer=2)
    ext.write_tsr(path, outer, {"held": inner}, outer)
    parsed = TsrFile.parse(path.read_bytes())
    # inner, outer, the dict holding inner, and the configuration's two dictionaries
    assert sorted(kind for _, kind in parsed.objects) == [2, 2, 5, 5, 5]
    assert [kind for _, kind in parsed.explicit] == [2, 5]
    assert parsed.type_versions[1] == 1  # Properties records are version 1
    # Every reference points backwards: the dict's record follows the record of `inner`.
    locations = dict(parsed.objects)
    assert parsed.explicit[0][0] in locations and parsed.explicit[1][0] > min(locations)


def test_file_properties_round_trip(path):
    stream = ext.TsrStream(path, "w")
    stream.properties["note"] = "made by the test"
    stream.close()
    parsed = TsrFile.parse(path.read_bytes())
    assert parsed.properties != 0
    assert ext.TsrStream(path).properties["note"] == b"made by the test"


@pytest.mark.parametrize(
    "value, varint",
    [
        (0, "00"),
        (1, "02"),
        (-1, "03"),
        (63, "7e"),
        (-63, "7f"),
        (64, "8000"),
        (-64, "8100"),
        (-8255, "bfff"),
        (8256, "c00000"),
        (1056832, "e0000000"),
        (-36312488334073919, "feffffffffffffff"),
        (36312488334073920, "ff8040201008040201"),
        (-(2**63) + 1, "ffffffffffffffffff"),
    ],
)
def test_signed_varints(path, value, varint):
    assert record_bytes(value) == b"\x05\x09\x01\x03" + bytes.fromhex(varint)
    assert encode_int(value) == bytes.fromhex(varint)
    ext.write_tsr(path, value)
    assert ext.load_full_tsr(path) == (value,)


def test_most_negative_integer_reads_back_one_larger(path):
    assert record_bytes(-(2**63)) == record_bytes(-(2**63) + 1)
    ext.write_tsr(path, -(2**63))
    assert ext.load_full_tsr(path) == (-(2**63) + 1,)


# ---- Header and table errors ----


def patch(data, offset, new):
    return data[:offset] + new + data[offset + len(new) :]


def with_size_field(data, size):
    return patch(data, 10, struct.pack("<Q", size))


HEADER_CASES = [
    ("too short", lambda d: d[:25], "Invalid header size for tsr stream."),
    ("nine bytes", lambda d: d[:9], "Invalid header size for tsr stream."),
    ("magic", lambda d: patch(d, 0, b"QORVTSX"), "Invalid identifier in tsr stream header."),
    (
        "beta",
        lambda d: patch(d, 8, b"\x00\x00"),
        "This tsr file was created with a beta version of tessarindle and it is not supported by this release.",
    ),
    (
        "newer",
        lambda d: patch(d, 8, b"\x08\x00"),
        "This tsr file was created with a more recent version of tessarindle and cannot be loaded in this version.",
    ),
    ("one byte more", lambda d: d + b"\x00", "Invalid tsr stream size."),
    ("one byte less", lambda d: with_size_field(d[:-1], len(d)), "Invalid tsr stream size."),
    ("size field", lambda d: with_size_field(d, len(d) + 1), "Invalid tsr stream size."),
    (
        "type version count",
        lambda d: patch(d, 35, b"\x25"),
        "Invalid type version table size: corrupted or invalid file.",
    ),
    ("trailer offset", lambda d: patch(d, 18, struct.pack("<Q", len(d) + 5)), "Unable to read header from tsr stream."),
    ("trailer cut", lambda d: with_size_field(d[:40], 40), "Unable to read header from tsr stream."),
]


@pytest.mark.parametrize("damage, message", [c[1:] for c in HEADER_CASES], ids=[c[0] for c in HEADER_CASES])
@pytest.mark.parametrize(
    "load",
    [
        lambda p: ext.load_full_tsr(p, set_config=False),
        lambda p: ext.load_tsr(p, set_config=False),
        lambda p: ext.TsrStream(p, set_config=False),
    ],
    ids=["load_full_tsr", "load_tsr", "TsrStream"],
)
def test_header_errors(path, damage, message, load):
    damaged = write_bytes(path.with_name("damaged.tsr"), damage(empty_file(path)))
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        load(damaged)


def test_older_version_is_refused_by_the_current_reader(path):
    damaged = write_bytes(path, patch(empty_file(path), 8, b"\x03\x00"))
    with pytest.raises(RuntimeError, match="^This tsr file does not support this function.$"):
        ext.load_full_tsr(damaged)


def test_missing_file(tmp_path):
    missing = tmp_path / "missing.tsr"
    for load in (ext.load_full_tsr, ext.load_tsr, ext.TsrStream):
        with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: '.*missing.tsr'$"):
            load(missing)
    with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: '.*dir.tsr'$"):
        ext.write_tsr(tmp_path / "no" / "such" / "dir.tsr")


@pytest.mark.parametrize("count", [0, 10, 36])
def test_short_type_version_tables_are_accepted(path, count):
    ext.write_tsr(path, ext.Properties(a=1))
    parsed = TsrFile.parse(path.read_bytes())
    parsed.type_versions = parsed.type_versions[:count]
    write_bytes(path, parsed)
    # Kinds past the count are at version 0, which the Properties reader accepts as well.
    assert ext.load_full_tsr(path, set_config=False) == (ext.Properties(a=1),)


@pytest.mark.parametrize(
    "kind, version, message",
    [
        (2, 2, "Expected type 'Properties <= 1' , found 'Properties == 2'."),
        (5, 1, "Expected type 'Native <= 0' , found 'Native == 1'."),
    ],
)
def test_type_versions_above_the_readers_are_refused(path, kind, version, message):
    ext.write_tsr(path, ext.Properties(a=1))
    parsed = TsrFile.parse(path.read_bytes())
    parsed.type_versions[kind - 1] = version
    write_bytes(path, parsed)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        ext.load_full_tsr(path, set_config=False)


def properties_file(path, body=b"\x01\x01a\x01\x01\x02"):
    """A file whose only explicit object is a Properties record at 26 with the given body."""
    ext.write_tsr(path)
    parsed = TsrFile.parse(path.read_bytes())
    record = b"\x02\x00" + body
    shift = len(record)
    natives = parsed.records
    parsed.records = record + natives
    parsed.objects = [(26, 2)] + [(location + shift, kind) for location, kind in parsed.objects]
    parsed.explicit = [(26, 2)]
    parsed.type_versions[1] = 1
    parsed.config = config_block(steppers=26 + shift, kwargs=30 + shift)
    write_bytes(path, parsed)
    return parsed


def test_crafted_properties_record_reads(path):
    properties_file(path)
    assert ext.load_full_tsr(path, set_config=False) == (ext.Properties(a=1),)


@pytest.mark.parametrize(
    "reference, message",
    [
        (0x1A, "Object at 0x1a is self-referencing. Invalid file."),
        (0x7F, "Object not found in data: unknown location 0x7f"),
    ],
)
def test_reference_errors(path, reference, message):
    parsed = properties_file(path)
    parsed.records = b"\x02" + encode_uint(reference) + parsed.records[2:]
    write_bytes(path, parsed)
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        ext.load_full_tsr(path, set_config=False)


def test_record_of_another_kind(path):
    parsed = properties_file(path)
    parsed.explicit = [(26, 5)]  # the Properties record listed as a Native
    write_bytes(path, parsed)
    with pytest.raises(RuntimeError, match="^" + re.escape("Expected type 'Native <= 0' , found 'Properties == 1'.")):
        ext.load_full_tsr(path, set_config=False)
    # A record loaded already (the configuration's dictionary) is not read again as another kind.
    native = parsed.objects[1][0]
    parsed.explicit = [(native, 2)]
    write_bytes(path, parsed)
    message = f"Properties at 0x{native:x} could not be read: corrupted or invalid file."
    with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
        ext.load_full_tsr(path, set_config=False)


@pytest.mark.parametrize("kind", [0, 1, 37, 200])
def test_unsupported_explicit_kinds(path, kind):
    parsed = properties_file(path)
    parsed.explicit = [(26, kind)]
    write_bytes(path, parsed)
    with pytest.raises(RuntimeError, match="^Unsupported type in tsr stream.$"):
        ext.load_full_tsr(path, set_config=False)
    with pytest.raises(RuntimeError, match="^Unsupported type in tsr stream.$"):
        ext.TsrStream(path, set_config=False).data()


# ---- Objects stored once and shared ----


def test_same_object_twice_is_stored_once(path):
    shared = ext.Properties(a=1)
    ext.write_tsr(path, shared, shared, [shared, shared])
    parsed = TsrFile.parse(path.read_bytes())
    assert [kind for _, kind in parsed.objects].count(2) == 1
    assert len(parsed.explicit) == 2
    first, listed = ext.load_full_tsr(path)
    assert first == shared and first is not shared
    assert listed[0] is first and listed[1] is first


def test_shared_object_reads_back_shared(path):
    shared = ext.Properties(x=[1, 2])
    ext.write_tsr(path, {"a": shared}, (shared, 3))
    first, second = ext.load_full_tsr(path)
    assert first["a"] is second[0]
    assert first["a"] == shared


def test_object_named_after_being_referenced_is_listed_once(path):
    shared = ext.Properties(x=1)
    stream = ext.TsrStream(path, "w")
    stream.write([shared], shared, shared)
    stream.close()
    parsed = TsrFile.parse(path.read_bytes())
    assert [kind for _, kind in parsed.explicit] == [5, 2]
    values = ext.load_full_tsr(path)
    assert values[0][0] is values[1]


def test_stream_data_matches_load_full_tsr(path):
    objects = (ext.Properties(a=1), {"b": 2.5}, None, "text")
    with_stream = ext.TsrStream(path, "w")
    assert with_stream.write(*objects) is with_stream
    with_stream.close()
    assert ext.load_full_tsr(path) == objects
    assert ext.TsrStream(path).data() == list(objects)


def test_object_table_is_ordered_by_identifier(path):
    """Assigned identifiers that share leading or trailing bytes, mixed with random ones: more
    than the few thousand entries that a table sorts in one piece."""
    ids = [f"00000000-0000-4000-8000-{n:012x}" for n in range(0, 3000, 7)]
    ids += [f"{n:02x}000000-0000-4000-8000-000000000000" for n in range(255, 0, -3)]
    ids += [f"ffffffff-ffff-4fff-bfff-ffff{n:08x}" for n in range(50)]
    ids += [str(uuid.UUID(bytes=os.urandom(16), version=4)) for _ in range(6000)]
    polygons = []
    for i, identifier in enumerate(ids):
        polygon = ext.Polygon([(0, 0), (i + 1, 0), (0, 1)])
        polygon._id = identifier
        polygons.append(polygon)
    ext.write_tsr(path, *polygons)
    parsed = TsrFile.parse(path.read_bytes())
    id_at = {location: identifier for (location, _), identifier in zip(parsed.explicit, ids)}
    listed = [id_at[location] for location, _ in parsed.objects if location in id_at]
    assert listed == sorted(ids, key=lambda text: uuid.UUID(text).bytes)
    assert len(parsed.objects) == len(ids) + 2  # and the configuration's two dictionaries
    assert [p.vertices[1][0] for p in ext.load_full_tsr(path)] == pytest.approx([i + 1 for i in range(len(ids))])


def test_object_table_of_random_identifiers_is_ordered(path):
    """Random identifiers only: polygons stored through a list (the table grows as they come)
    and then named, some of them twice."""
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(9000)]
    ids = [polygon._id for polygon in polygons]
    ext.write_tsr(path, polygons[:5000], *polygons[3000:], *polygons[:10])
    parsed = TsrFile.parse(path.read_bytes())
    id_at = {location: identifier for (location, _), identifier in zip(parsed.explicit[1:], ids[3000:])}
    held = ext.load_full_tsr(path)[0]
    listed = [id_at[location] for location, _ in parsed.objects if location in id_at]
    assert listed == sorted(ids[3000:], key=lambda text: uuid.UUID(text).bytes)
    assert len(parsed.objects) == len(ids) + 3  # the list and the configuration's two dictionaries
    assert len(parsed.explicit) == 1 + 6000 + 10
    assert held == polygons[:5000]


def test_objects_get_their_identifiers_when_stored(path, tmp_path):
    """Objects that have no identifier yet get it while stored, a block at a time: each one
    identifier of the random form, kept (the same objects stored again give the same bytes),
    the table in its order; objects named twice, in one block or far apart, and an object whose
    identifier was set before are among them."""
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(5000)]
    polygons[5]._id = "00000000-0000-4000-8000-000000000005"
    named = [*polygons[:20], polygons[3], polygons[19], *polygons[20:], *polygons[100:140], polygons[0]]
    ext.write_tsr(path, *named)
    ids = [polygon._id for polygon in polygons]
    assert len(set(ids)) == len(ids) and ids[5] == "00000000-0000-4000-8000-000000000005"
    form = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
    assert all(form.fullmatch(identifier) for identifier in ids)
    parsed = TsrFile.parse(path.read_bytes())
    assert len(parsed.objects) == len(polygons) + 2  # and the configuration's two dictionaries
    first_named = list({id(polygon): polygon for polygon in named}.values())  # each listed once
    assert len(parsed.explicit) == len(first_named)
    id_at = {location: polygon._id for (location, _), polygon in zip(parsed.explicit, first_named)}
    listed = [id_at[location] for location, _ in parsed.objects if location in id_at]
    assert listed == sorted(ids, key=lambda text: uuid.UUID(text).bytes)
    again = tmp_path / "again.tsr"
    ext.write_tsr(again, *named)
    assert again.read_bytes() == path.read_bytes()
    assert ext.load_full_tsr(path) == tuple(first_named)


@pytest.mark.parametrize("form", ["{:08x}-0000-4000-8000-{:012x}", "0000abcd-{:04x}-4000-8000-{:012x}",
                                  "0000abcd-0000-4000-8000-{:04x}{:08x}"])
def test_identifiers_that_share_leading_bytes_are_stored_once_in_order(path, form):
    """Chosen identifiers that share their leading bytes in small groups (ordered by the bytes
    behind; a few chosen twice), among random ones, some objects named twice: each identifier is
    stored once and the table follows the identifiers' order."""
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(3000)]
    for i, polygon in enumerate(polygons[::2]):
        polygon._id = form.format(i % 40, (i * 7919) % 1000)
    named = [*polygons, *polygons[::97], polygons[0]]
    ext.write_tsr(path, *named)
    parsed = TsrFile.parse(path.read_bytes())
    first_named = {}  # objects of one identifier are stored as the first of them
    for polygon in named:
        first_named.setdefault(polygon._id, polygon)
    first_named = list(first_named.values())
    assert len(parsed.explicit) == len(first_named)
    id_at = {location: polygon._id for (location, _), polygon in zip(parsed.explicit, first_named)}
    listed = [id_at[location] for location, _ in parsed.objects if location in id_at]
    assert listed == sorted(id_at.values(), key=lambda text: uuid.UUID(text).bytes)
    assert ext.load_full_tsr(path) == tuple(first_named)


def _share_identifier(stream, p):
    stream.write(p[0], p[1])
    p[2]._id = p[0]._id  # stored as p[0]
    stream.write(p[2], p[3])


@pytest.mark.parametrize("store, stored, loaded", [
    # A new object named again, by the same call or a later one, and held by a list after it.
    (lambda stream, p: stream.write(p[0], p[1], p[0]).write(p[1], [p[0], p[2]], p[3]), 5,
     lambda p: (p[0], p[1], [p[0], p[2]], p[3])),
    # A list that holds new objects named after it.
    (lambda stream, p: stream.write([p[1], p[0]], p[0], p[1], p[2], p[3]), 5,
     lambda p: ([p[1], p[0]], p[0], p[1], p[2], p[3])),
    # An identifier given to another object after its owner was stored as new.
    (_share_identifier, 3, lambda p: (p[0], p[1], p[3])),
])
def test_new_objects_are_stored_once(path, store, stored, loaded):
    """Objects that get their identifiers while stored are each stored once, however they are
    met again: named again, held by a list, or through an identifier given to another object."""
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(4)]
    stream = ext.TsrStream(path, "w")
    store(stream, polygons)
    stream.close()
    parsed = TsrFile.parse(path.read_bytes())
    assert len(parsed.objects) == stored + 2  # and the configuration's two dictionaries
    assert len(parsed.explicit) == len(loaded(polygons))
    assert ext.load_full_tsr(path) == loaded(polygons)


@in_child
def test_objects_met_again_while_the_configuration_is_stored_are_stored_once(tmp_path):
    """A technology made anew, stored with the configuration behind many new polygons: the objects
    it refers to more than once are stored once each, as when it is stored again alone."""
    config.default_technology = ext.basic_technology()
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(5000)]
    path, again = tmp_path / "objects.tsr", tmp_path / "again.tsr"
    ext.write_tsr(path, *polygons)
    ext.write_tsr(again)
    first, second = TsrFile.parse(path.read_bytes()), TsrFile.parse(again.read_bytes())
    assert len(first.objects) == len(polygons) + len(second.objects)
    assert ext.load_full_tsr(path, set_config=False) == tuple(polygons)
    stream = ext.TsrStream(path, set_config=False)
    assert stream.config["default_technology"] == config.default_technology
    stream.close()


def test_objects_changed_while_a_list_is_stored(path):
    """Python code that runs while a value is stored (a sequence's item access) changes objects
    that the writer has already fetched ahead and given identifiers: one takes the identifier of
    an object stored before it (stored once, as that one), one gets other vertices (stored as
    they are then)."""

    class Changing(collections.abc.Sequence):
        def __len__(self):
            return 1

        def __getitem__(self, index):
            if index:
                raise IndexError(index)
            polygons[60]._id = polygons[10]._id
            polygons[70].vertices = [(0, 0), (5, 0), (0, 5)]
            return 1

    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(200)]
    ext.write_tsr(path, *polygons[:50], Changing(), *polygons[50:])
    parsed = TsrFile.parse(path.read_bytes())
    assert len(parsed.explicit) == len(polygons)  # the sequence and 199 polygons
    loaded = ext.load_full_tsr(path)
    stored = [polygon for i, polygon in enumerate(polygons) if i != 60]
    assert loaded[:50] == tuple(stored[:50]) and loaded[50] == (1,)
    assert loaded[51:] == tuple(stored[50:])
    assert np.allclose(loaded[70].vertices, [(0, 0), (5, 0), (0, 5)], atol=1e-9, rtol=0)


def test_objects_stored_one_call_at_a_time(path):
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(3000)]
    stream = ext.TsrStream(path, "w")
    for polygon in polygons:
        stream.write(polygon)
    stream.write(polygons[7])
    stream.close()
    parsed = TsrFile.parse(path.read_bytes())
    assert len(parsed.explicit) == len(parsed.objects) - 2 == len(polygons)
    id_at = {location: polygon._id for (location, _), polygon in zip(parsed.explicit, polygons)}
    listed = [id_at[location] for location, _ in parsed.objects if location in id_at]
    assert listed == sorted(id_at.values(), key=lambda text: uuid.UUID(text).bytes)
    assert ext.load_full_tsr(path) == tuple(polygons)


@pytest.mark.serial
def test_storing_one_object_per_call_takes_linear_time(path):
    """Each call makes room for its objects: the room must grow by a factor, not by the call's
    few objects (60,000 calls took seconds when every call copied the whole table)."""
    polygons = [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(60000)]
    stream = ext.TsrStream(path, "w")
    start = time.perf_counter()
    for polygon in polygons:
        stream.write(polygon)
    stream.close()
    assert time.perf_counter() - start < 2.0
    assert len(TsrFile.parse(path.read_bytes()).explicit) == len(polygons)


def test_objects_with_one_identifier_are_stored_once(path):
    first, second = ext.Polygon([(0, 0), (1, 0), (0, 1)]), ext.Polygon([(0, 0), (2, 0), (0, 2)])
    first._id = second._id = "12345678-1234-4234-8234-123456789abc"
    ext.write_tsr(path, first, second)
    (loaded,) = ext.load_full_tsr(path)
    assert loaded == first


POLYGON_KIND = 14


def _stored_once(path, named):
    """The file holds one record per distinct polygon among the objects `named` (in the order
    stored; a list holds polygons), which load back named once each; a polygon met again loads back
    as the same object."""
    expected = []
    for value in named:
        if not any(value is earlier for earlier in expected):
            expected.append(value)
    polygons = {id(p): p for value in expected for p in (value if isinstance(value, list) else [value])}
    parsed = TsrFile.parse(path.read_bytes())
    assert sum(kind == POLYGON_KIND for _, kind in parsed.objects) == len(polygons)
    values = ext.load_full_tsr(path)
    assert values == tuple(expected)
    loaded_as = {}
    for value, stored in zip(expected, values):
        pairs = zip(value, stored) if isinstance(value, list) else [(value, stored)]
        for polygon, loaded in pairs:
            assert loaded_as.setdefault(id(polygon), loaded) is loaded


class _WritingSequence(collections.abc.Sequence):
    """A sequence of one item that stores `polygons` in a file of its own when the item is read."""

    def __init__(self, path, polygons):
        self.path, self.polygons = path, polygons

    def __len__(self):
        return 1

    def __getitem__(self, index):
        if index:
            raise IndexError(index)
        ext.write_tsr(self.path, *self.polygons, self.polygons)
        return 1


@in_child
def test_objects_with_identifiers_are_stored_once_by_streams_open_together(tmp_path):
    """In a process where no identifier was ever assigned, objects that have their identifiers
    are stored once per file however the streams that store them interleave: an object stored by
    one stream, then by a stream begun after it, then by the first again (and the other way
    round); a stream begun inside another's write; streams one after another."""
    first_path, second_path = tmp_path / "first.tsr", tmp_path / "second.tsr"

    def polygons(count):
        return [ext.Polygon([(0, 0), (i + 1, 0), (0, 1)]) for i in range(count)]

    for earlier_first in (True, False):
        x, y = polygons(2)  # without identifiers: the streams make them
        first = ext.TsrStream(first_path, "w")
        if earlier_first:
            first.write(x)
        second = ext.TsrStream(second_path, "w")
        second.write(x, y, x)
        first.write(y, x, [y, x])
        second.write([x, y], y)
        first.close()
        second.close()
        _stored_once(first_path, [x, y, x, [y, x]] if earlier_first else [y, x, [y, x]])
        _stored_once(second_path, [x, y, x, [x, y], y])

    known = polygons(300)
    ext.write_tsr(first_path, *known)  # they have their identifiers from here on
    for _ in range(2):
        ext.write_tsr(first_path, known[:100] + known[:3], *known[::2], known[0])
        _stored_once(first_path, [known[:100] + known[:3], *known[::2], known[0]])
    ext.write_tsr(first_path, *known[:5], _WritingSequence(second_path, known[:50]), *known, known)
    _stored_once(second_path, [*known[:50], known[:50]])
    parsed = TsrFile.parse(first_path.read_bytes())
    assert sum(kind == POLYGON_KIND for _, kind in parsed.objects) == len(known)
    assert ext.load_full_tsr(first_path)[5] == (1,)


def test_identifiers_differ_after_fork():
    ext.Polygon([(0, 0), (1, 0), (0, 1)])._id  # the process has drawn random bytes before the fork
    read_end, write_end = os.pipe()
    child = os.fork()
    if child == 0:  # pragma: no cover - runs in the child
        os.close(read_end)
        os.write(write_end, ext.Polygon([(0, 0), (1, 0), (0, 1)])._id.encode())
        os._exit(0)
    os.close(write_end)
    ours = ext.Polygon([(0, 0), (1, 0), (0, 1)])._id
    with os.fdopen(read_end, "rb") as pipe:
        theirs = pipe.read().decode()
    os.waitpid(child, 0)
    assert len(theirs) == 36 and theirs != ours


def test_large_file_reads_back(path):
    """Records far apart and records larger than the reader's blocks: a list written after the
    polygons it holds, a polygon of many vertices, and polygons named after the list."""
    polygons = [ext.Polygon([(i, 0), (i + 1, 0), (i + 0.5, 1 + i % 7)]) for i in range(70000)]
    ring = [(math.cos(t / 4000 * math.tau) * 100, math.sin(t / 4000 * math.tau) * 100) for t in range(40000)]
    large = ext.Polygon(ring)
    ext.write_tsr(path, polygons[::2], large, *polygons[1::2])
    assert path.stat().st_size > 2 * 16 * 65536  # more than the reader keeps in memory
    held, loaded_large, *rest = ext.load_full_tsr(path)
    assert held == polygons[::2] and rest == polygons[1::2]
    assert loaded_large == large and len(loaded_large.vertices) == 40000



def test_point_lists_of_every_delta_length_across_blocks(path):
    """A ring whose point deltas take the encoded lengths of one to seven bytes in turn, long enough
    to cross several of the reader's blocks at every place in a value: it reads back exactly. (The
    coordinates stay where micrometres convert back to units exactly; longer values are read by
    the test of the most negative integer.)"""
    magnitudes = [1, 100, 10**4, 2 * 10**6, 3 * 10**8, 4 * 10**10, 3 * 10**12]
    count = 40009  # (prime: the lengths meet the block ends in every order)
    units = [(magnitudes[i % 7] * (-1) ** i + i, magnitudes[(i * 3) % 7] * (-1) ** (i // 2)) for i in range(count)]
    ring = np.array(units, dtype=np.int64)
    polygon = ext.Polygon(ring / 1000)
    stored = np.rint(np.asarray(polygon.vertices) * 1000).astype(np.int64)
    ext.write_tsr(path, polygon)
    assert path.stat().st_size > 4 * 65536
    (loaded,) = ext.load_full_tsr(path)
    assert np.array_equal(np.rint(np.asarray(loaded.vertices) * 1000).astype(np.int64), stored)


# ---- Properties ----


@pytest.mark.parametrize(
    "entries",
    [
        {},
        {"i": -7, "r": 2.5, "s": "text", "b": b"\x00\xff"},
        {"list": [1, "x", [2, 3.5, b"y"]], "empty": []},
        {"big": 2**63 - 1, "small": -(2**63) + 1, "inf": math.inf},
        {"ünïcode name": "välue"},
    ],
)
def test_properties_round_trip(path, entries):
    original = ext.Properties(**entries)
    ext.write_tsr(path, original)
    (loaded,) = ext.load_full_tsr(path)
    assert type(loaded) is ext.Properties and loaded is not original
    assert loaded == original
    assert sorted(loaded.keys()) == sorted(entries)


def test_properties_record_bytes():
    # head, one entry "a" holding the integer 1, the real 0.5 and an array of one string
    properties = ext.Properties(a=[1, 0.5, ["z"]])
    expected = (
        b"\x05\x09\x01\x0e"  # a Native record: a tuple holding one module object at ...
    )
    data = ext._content_repr(properties, include_config=False)
    record = b"\x02\x01\x01a\x03\x01\x02\x02" + struct.pack("<d", 0.5) + b"\x04\x01\x03\x01z"
    assert data[26:] == record + expected + encode_uint(26)


def test_gds_properties_round_trip(path):
    properties = ext.Properties()
    properties.add_gds_property(5, "a").add_gds_property(5, b"b")
    ext.write_tsr(path, properties)
    (loaded,) = ext.load_full_tsr(path)
    assert loaded["S_GDS_PROPERTY"] == ((5, b"a"), (5, b"b"))


# ---- Configuration ----


def test_configuration_round_trip(path, saved_config):
    config.grid = 0.005
    config.tolerance = 0.002
    config.default_mesh_refinement = 12.5
    config.default_kwargs = {"radius": 5, "Path": {"radius": 3}}
    config.default_time_steppers = {"name": ("a", 1.5)}
    ext.write_tsr(path, "payload")
    config.grid = 0.001
    config.tolerance = 0.005
    config.default_mesh_refinement = 20.0
    config.default_kwargs = {}
    config.default_time_steppers = {}

    assert ext.load_full_tsr(path, set_config=False) == ("payload",)
    assert (config.grid, config.default_kwargs) == (0.001, {})

    stream = ext.TsrStream(path, set_config=False)
    assert stream.config == {
        "grid": 0.005,
        "tolerance": 0.002,
        "mesh_refinement": 12.5,
        "default_technology": None,
        "default_time_steppers": {"name": ("a", 1.5)},
        "default_kwargs": {"radius": 5, "Path": {"radius": 3}},
    }
    stream.close()
    assert stream.config is None

    assert ext.load_full_tsr(path) == ("payload",)
    assert (config.grid, config.tolerance, config.default_mesh_refinement) == (0.005, 0.002, 12.5)
    assert config.default_kwargs == {"radius": 5, "Path": {"radius": 3}}
    assert type(config.default_kwargs) is dict
    assert config.default_time_steppers == {"name": ("a", 1.5)}


@pytest.mark.parametrize(
    "block, expected",
    [
        (dict(grid=2), {"grid": 4e-5}),
        (dict(grid=-100), {"grid": 4e-5}),
        (dict(tolerance=0), {"tolerance": 0.005}),
        (dict(tolerance=-3), {"tolerance": 0.005}),
        (dict(refinement=0.0), {"default_mesh_refinement": 20.0}),
        (dict(refinement=-1.0), {"default_mesh_refinement": 20.0}),
        (dict(refinement=math.nan), {"default_mesh_refinement": 20.0}),
    ],
)
def test_configuration_values_are_brought_into_range(path, saved_config, block, expected):
    parsed = TsrFile.parse(empty_file(path))
    parsed.config = config_block(**block)
    write_bytes(path, parsed)
    ext.load_full_tsr(path)
    for name, value in expected.items():
        assert getattr(config, name) == value


@pytest.mark.parametrize(
    "edit, message",
    [
        (lambda p: setattr(p, "config", config_block(steppers=0)),
         "Native required, but no location provided. Invalid tsr file."),
        (lambda p: setattr(p, "config", config_block(kwargs=0x40)),
         "Native not found in data: unknown location 0x40"),
        (lambda p: setattr(p, "records", p.records[:4] + b"\x05\x00\x0a\x00"),
         "'default_kwargs' must be a dictionary."),
        (lambda p: setattr(p, "records", b"\x05\x00\x0b\x00" + p.records[4:]),
         "'default_time_steppers' must be a dictionary."),
        (lambda p: setattr(p, "records", p.records[:4] + b"\x05\x00\x63\x00"),
         "Error de-serializing default kwargs"),
        (lambda p: setattr(p, "config", config_block()[:-1]),
         "Invalid configuration block in tsr stream: corrupted or invalid file."),
    ],
    ids=["no steppers", "unknown kwargs", "kwargs list", "steppers set", "bad tag", "short block"],
)
def test_configuration_block_errors(path, saved_config, edit, message):
    config.default_kwargs = {"kept": True}
    parsed = TsrFile.parse(empty_file(path))
    edit(parsed)
    write_bytes(path, parsed)
    for load in (ext.load_full_tsr, ext.load_tsr, ext.TsrStream):
        with pytest.raises(RuntimeError, match="^" + re.escape(message) + "$"):
            load(path)
    assert config.default_kwargs == {"kept": True}


# ---- TsrStream ----


@pytest.mark.parametrize("mode", ["rw", "", "R", "a"])
def test_stream_mode_is_checked(path, mode):
    ext.write_tsr(path, 1)
    stream = ext.TsrStream(path)
    with pytest.raises(ValueError, match="^Argument 'mode' must be one of 'r' or 'w'.$"):
        stream.__init__(path, mode)
    assert str(stream) == "TsrStream in read mode" and stream.data() == [1]


def test_stream_states(path):
    stream = ext.TsrStream(path, "w")
    assert (str(stream), repr(stream), stream.config) == ("TsrStream in write mode", "TsrStream(..., 'w')", None)
    assert stream.data() == []
    with pytest.raises(RuntimeError, match="^TsrStream not opened in read mode. Contents unavailable.$"):
        stream.contents()
    assert stream.load_component(only_explicit=False) == []
    stream.write(ext.Properties(a=1))
    with pytest.raises(RuntimeError, match="^Properties not found in data: unknown location 0x1a$"):
        stream.data()
    assert stream.close() is None
    for closed_call in (stream.contents, stream.data, stream.load_component, stream.load_technology, stream.write):
        with pytest.raises(RuntimeError, match="^TsrStream instance already closed.$"):
            closed_call()
    assert (str(stream), repr(stream), stream.config, stream.close()) == ("TsrStream closed", "TsrStream(...)", None, None)

    reader = ext.TsrStream(path)
    assert repr(reader) == "TsrStream(..., 'r')"
    assert reader.contents() == {"components": set(), "technologies": set()}
    assert reader.load_component() == [] and reader.load_technology("name", "1") == []
    with pytest.raises(RuntimeError, match="^TsrStream must be opened in write mode.$"):
        reader.write(1)
    # Initialising again closes the first file and opens the second.
    reader.__init__(path.with_name("other.tsr"), "w")
    assert str(reader) == "TsrStream in write mode"


def test_stream_id_and_properties(path):
    stream = ext.TsrStream(path, "w")
    stream._id = "12345678-1234-4234-8234-123456789abc"
    assert stream._id == "12345678-1234-4234-8234-123456789abc"
    stream.properties = ext.Properties(copied=1)
    with pytest.raises(TypeError, match="^Value must be an instance of 'Properties'.$"):
        stream.properties = {"copied": 1}
    stream.close()
    with pytest.raises(RuntimeError, match="^TsrStream instance already closed.$"):
        stream.properties
    assert ext.TsrStream(path).properties == ext.Properties(copied=1)


def test_failed_write_leaves_earlier_objects_readable(path):
    unsupported = object()
    stream = ext.TsrStream(path, "w")
    with pytest.raises(TypeError, match="^Parameter type not supported for serialization: <object object"):
        stream.write(ext.Properties(a=1), 2, unsupported)
    stream.write(3)
    stream.close()
    assert ext.load_full_tsr(path) == (ext.Properties(a=1), 2, 3)


def test_failed_record_is_neither_appended_nor_listed(path):
    # A stream whose write failed goes on, and its file holds what was written before the failure.
    stream = ext.TsrStream(path, "w")
    with pytest.raises(TypeError, match="^Parameter type not supported for serialization"):
        stream.write("before", [1, 2, lambda: None], "never")
    stream.close()
    parsed = TsrFile.parse(path.read_bytes())
    assert [kind for _, kind in parsed.explicit] == [5]
    assert ext.load_full_tsr(path) == ("before",)
    # Only the stored string and the configuration's two dictionaries are in the file.
    assert len(parsed.objects) == 3


def test_value_containing_itself_is_refused(path):
    looped = []
    looped.append(looped)
    stream = ext.TsrStream(path, "w")
    with pytest.raises(RecursionError):
        stream.write(looped)
    stream.close()
    assert ext.load_full_tsr(path) == ()


# ---- Module functions ----


def test_write_tsr_arguments(path):
    with pytest.raises(TypeError, match=re.escape("write_tsr() missing required argument 'filename' (pos 1)")):
        ext.write_tsr()
    with pytest.raises(TypeError):
        ext.write_tsr(filename=path)
    ext.write_tsr(str(path).encode(), 1)
    assert ext.load_full_tsr(str(path)) == (1,)


def test_objects_changed_while_earlier_ones_are_stored(path):
    """Storing a value can run Python code (a sequence is converted to a list) that puts new
    polygons into the objects after it, which the writer has read ahead: they are stored as they
    are when their turn comes."""
    later = [ext.Polygon([(0, 0), (1, 0), (0, 1)]) for _ in range(40)]

    class Sequence:
        def __len__(self):
            for i, polygon in enumerate(later):
                polygon.__init__([(0, 0), (i + 2, 0), (0, 1)])
            return 2

        def __getitem__(self, index):
            if index >= 2:
                raise IndexError
            return index

    earlier = [ext.Polygon([(0, 0), (1, 0), (0, 1)]) for _ in range(3)]
    ext.write_tsr(path, *earlier, Sequence(), *later)
    loaded = ext.load_full_tsr(path, set_config=False)
    assert len(loaded) == 4 + len(later)
    assert tuple(loaded[3]) == (0, 1)
    for i, polygon in enumerate(loaded[4:]):
        assert polygon.vertices == pytest.approx(np.array([[0, 0], [i + 2, 0], [0, 1]]), abs=1e-9)


@pytest.mark.parametrize("kwargs", [{"other": 1}, {"include_config": True, "other": 1}])
def test_content_repr_keywords(kwargs):
    with pytest.raises(RuntimeError, match="^Only 'include_config' accepted as keyword argument.$"):
        ext._content_repr(1, **kwargs)


def test_content_repr_bytes(saved_config):
    without = ext._content_repr({"a": 1}, [2.5], include_config=False)
    with_config = ext._content_repr({"a": 1}, [2.5])
    assert without[:10] == MAGIC + b"\x07\x00"
    assert struct.unpack_from("<QQ", without, 10) == (len(without), 0)
    assert struct.unpack_from("<QQ", with_config, 10) == (len(with_config), 0)
    assert with_config[26 : len(without)] == without[26:]
    assert with_config == ext._content_repr({"a": 1}, [2.5])
    config.grid = 0.002
    assert ext._content_repr({"a": 1}, [2.5]) != with_config
    assert ext._content_repr({"a": 1}, [2.5], include_config=False) == without
    # Objects of equal content give equal bytes, whatever their identifiers and properties.
    assert ext._content_repr(ext.Properties(a=1), include_config=False) == ext._content_repr(
        ext.Properties(a=1), include_config=False
    )


def test_from_bytes_refusals(path):
    with pytest.raises(RuntimeError, match=r"^Expected 1 argument, got 2: _from_bytes takes every argument "):
        ext._from_bytes(b"", b"")
    with pytest.raises(TypeError, match="^Object to convert must be a bytes instance.$"):
        ext._from_bytes("text")
    with pytest.raises(RuntimeError, match="^This tsr file is not supported by this deprecated function.$"):
        ext._from_bytes(empty_file(path))
    with pytest.raises(RuntimeError, match="^Invalid header size for tsr stream.$"):
        ext._from_bytes(b"QORVTSR")


# ---- 2D structures ----


def _with_properties(structure, **entries):
    for name, value in entries.items():
        structure.properties[name] = value
    return structure


STRUCTURES = {
    "rectangle": lambda: ext.Rectangle((0, 0), (2, 3)),
    "rotated rectangle": lambda: _with_properties(ext.Rectangle((-1, 0.5), (2, 3), rotation=30), a=1),
    "circle": lambda: ext.Circle(5, (1, 2)),
    "annular sector": lambda: ext.Circle((5, 3), (1, 2), inner_radius=(1, 0.5), sector=(-10, 80), rotation=5),
    "polygon": lambda: ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)]),
    "polygon with holes": lambda: _with_properties(
        ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], holes=[[(2, 2), (4, 2), (4, 4)], [(6, 6), (8, 6), (8, 8)]]),
        name="p",
    ),
    "label": lambda: ext.Label("text"),
    "transformed label": lambda: _with_properties(
        ext.Label("ünïcode", (1, -2), anchor="S", rotation=45, scaling=2.5, x_reflection=True), b=[1, 2]
    ),
}


@pytest.mark.parametrize("make", STRUCTURES.values(), ids=STRUCTURES.keys())
def test_structure_round_trip(path, make):
    original = make()
    ext.write_tsr(path, original, [original, original])
    loaded, shared = ext.load_full_tsr(path)
    assert type(loaded) is type(original) and loaded is not original
    assert loaded == original and repr(loaded) == repr(original)
    assert loaded.properties == original.properties
    assert shared[0] is loaded and shared[1] is loaded


def structure_record(structure):
    return record_bytes(structure)[: -len(b"\x05\x09\x01\x0e\x1a")]


@pytest.mark.parametrize(
    "structure, body",
    [
        (ext.Rectangle((0, 0), (2, 3)), [100000, 150000, 200000, 300000, b"\x00"]),
        (ext.Rectangle((0, 0), (2, 3), rotation=-0.0), [100000, 150000, 200000, 300000, b"\x00"]),
        (ext.Rectangle((0, 0), (2, 4), rotation=90), [100000, 200000, 200000, 400000, b"\x01", 90.0]),
        (ext.Circle(1, (0, 0)), [b"\x00", 0, 0, 100000, 100000]),
        (
            ext.Circle(1, (0, 0), inner_radius=0.5, sector=(0, 90), rotation=10),
            [b"\x07", 0, 0, 100000, 100000, 50000, 50000, 0.0, 90.0, 10.0],
        ),
        (ext.Polygon([(0, 0), (1, 0), (1, 1)]), [b"\x03", 0, 0, 100000, 0, 0, 100000, b"\x00"]),
        (ext.Label("ab"), [b"\x00\x02ab", b"\x00"]),
        (ext.Label("ab", (1, -1), anchor="SE", x_reflection=True), [b"\x09\x02ab", 100000, -100000, b"\x0a"]),
    ],
    ids=["rectangle", "negative zero", "rotated", "circle", "sector", "polygon", "label", "label fields"],
)
def test_structure_record_bytes(structure, body):
    kinds = {ext.Rectangle: 12, ext.Circle: 13, ext.Polygon: 14, ext.Label: 19}
    expected = bytes([kinds[type(structure)]])
    for item in body:
        if isinstance(item, bytes):
            expected += item
        elif isinstance(item, float):
            expected += struct.pack("<d", item)
        else:
            expected += encode_int(item)
    assert structure_record(structure) == expected


def test_polygon_is_snapped_to_the_grid_in_force(path, saved_config):
    ext.write_tsr(path, ext.Polygon([(0, 0), (1.001, 0), (1.001, 1.002)]))
    config.grid = 0.005
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert loaded == ext.Polygon([(0, 0), (1, 0), (1, 1)])
