"""Reading object files of versions 1 to 6. Every fixture is written by tests/tsr6_format.py."""

import random
import re

import numpy
import struct

import pytest
import sorvex

import tessarindle

from tessarindle import config
from tessarindle import extension as ext
import tsr6_format as tsr6
from tsr6_format import MAGIC, Tsr6Writer, raw, string, uint

BETA = "This tsr file was created with a beta version of tessarindle and it is not supported by this release."
DEPRECATED = "This tsr file is not supported by this deprecated function."


@pytest.fixture
def path(tmp_path):
    return tmp_path / "legacy.tsr"


def write(path, data):
    path.write_bytes(bytes(data))
    return path


def raises(message, error=RuntimeError):
    return pytest.raises(error, match="^" + re.escape(message) + "$")


# ---- Header and stream ----


def _header(version=6, size=None, magic=MAGIC, rest=b""):
    body = rest
    total = 26 + len(body) if size is None else size
    return magic + struct.pack("<HQQ", version, total, 26) + body


HEADER_CASES = [
    ("25 bytes", lambda: _header()[:25], "Invalid header size for tsr stream."),
    ("header only", lambda: _header(), "Unable to read header from tsr stream."),
    ("magic before version", lambda: _header(version=0, magic=b"QORVTSRX"), "Invalid identifier in tsr stream header."),
    ("beta before size", lambda: _header(version=0, size=3), BETA),
    ("version 7", lambda: _header(version=7, size=3), DEPRECATED),
    ("size", lambda: _header(size=1000, rest=uint(100) + uint(500)), "Invalid tsr stream size."),
    ("table beyond the end", lambda: Tsr6Writer().bytes()[:-1] + b"", "Invalid tsr stream size."),
]


@pytest.mark.parametrize("make, message", [c[1:] for c in HEADER_CASES], ids=[c[0] for c in HEADER_CASES])
def test_header_messages(path, make, message):
    # A version 7 file goes to the current reader when opened by name.
    if message != DEPRECATED:
        write(path, make())
        with raises(message):
            ext.load_tsr(path, set_config=False)
    with raises(message):
        ext._from_bytes(make())


def test_table_location_out_of_range(path):
    data = bytearray(Tsr6Writer().bytes())
    data[18:26] = struct.pack("<Q", len(data) + 5)
    with raises("File input error."):
        ext.load_tsr(write(path, data), set_config=False)


@pytest.mark.parametrize(
    "grid, tolerance, expected",
    [(0, 0, (4, 500)), (3, 1, (4, 1)), (4, 7, (4, 7)), (5, 500, (5, 500)), (100, 0, (100, 500))],
)
def test_header_units_are_clamped(path, grid, tolerance, expected):
    write(path, Tsr6Writer(grid=grid, tolerance=tolerance).bytes())
    stream = ext.TsrStream(path, set_config=False)
    assert stream.config["grid"] == pytest.approx(expected[0] * 1e-5)
    assert stream.config["tolerance"] == pytest.approx(expected[1] * 1e-5)
    config.grid, config.tolerance = 0.01, 0.02
    assert ext.load_tsr(path, set_config=False) == {"components": [], "technologies": []}
    assert (config.grid, config.tolerance) == (0.01, 0.02)
    ext.load_tsr(path)
    assert config.grid == pytest.approx(expected[0] * 1e-5)
    assert config.tolerance == pytest.approx(expected[1] * 1e-5)


def test_stream_on_a_legacy_file(path):
    writer = Tsr6Writer(version=3)
    # Two components of one name, one implicit component, one technology; none of them is read
    # before it is loaded.
    writer.component(500, "a")
    writer.component(600, "a")
    writer.component(700, "hidden", explicit=False)
    writer.technology(800, "tech", "1.0")
    stream = ext.TsrStream(write(path, writer.bytes()))
    assert stream.contents() == {"components": {"a"}, "technologies": {("tech", "1.0")}}
    assert stream.contents(only_explicit=False) == {"components": {"a", "hidden"}, "technologies": {("tech", "1.0")}}
    with raises("This TsrStream uses a older version of the tsr format. It does not support this function."):
        stream.data()
    with raises("TsrStream must be opened in write mode."):
        stream.write(ext.Rectangle((0, 0), (1, 1)))
    assert stream.load_component("missing") == []
    with raises("File input error."):
        stream.load_component("a")
    assert repr(stream) == "TsrStream(..., 'r')"
    # The failed read left the input failed: the first close says so, a second says nothing.
    with raises("File I/O error."):
        stream.close()
    stream.close()
    with raises("This tsr file does not support this function."):
        ext.load_full_tsr(path)


def test_unlisted_component_and_technology_are_refused(path):
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6))
    writer.component(writer.add(13, tsr6.component_body(6, "u", tech)), "u")
    with raises("Object not found in file table: invalid or corrupted file."):
        ext.TsrStream(write(path, writer.bytes())).load_component("u")
    writer.technology(tech, "tech", "1.0")
    # A reference placing a component that the component table does not list.
    hidden = writer.add(13, tsr6.component_body(6, "hidden", tech))
    reference = writer.add(14, tsr6.reference_body(6, hidden))
    writer.component(writer.add(13, tsr6.component_body(6, "top", tech, references=[reference])), "top")
    stream = ext.TsrStream(write(path, writer.bytes()))
    with raises("Object not found in file table: invalid or corrupted file."):
        stream.load_component("top")
    assert [c.name for c in stream.load_component("u")] == ["u"]


def test_dispatcher_errors(path):
    writer = Tsr6Writer()
    location = writer.add(8, b"")
    writer.component(location, "wrong tag")
    writer.component(10**6, "far away")
    with raises("Unexpected object type: invalid or corrupted file."):
        ext.TsrStream(write(path, writer.bytes())).load_component("wrong tag")
    with raises("File input error."):
        ext.TsrStream(path).load_component("far away")


def test_from_bytes_arguments():
    with raises("Expected 1 argument, got 2: _from_bytes takes every argument by position, in the order of its "
                "signature (help(tessarindle.extension._from_bytes))."):
        ext._from_bytes(b"", b"")
    with raises("Object to convert must be a bytes instance.", TypeError):
        ext._from_bytes("text")
    with raises("Invalid byte-representation for Python object."):
        ext._from_bytes(Tsr6Writer().bytes())


def test_varints_stop_at_the_end_of_the_input(path):
    # A table whose count runs into the end of the file.
    data = bytearray(Tsr6Writer().bytes())
    data = data[:-4] + b"\xff\xff\xff\xff"
    with raises("File input error."):
        ext.load_tsr(write(path, data), set_config=False)


def test_counts_are_checked_against_the_bytes_left(path):
    data = bytearray(Tsr6Writer().bytes())
    # A component count of 2^40 in a file of a few bytes.
    table = struct.unpack_from("<Q", data, 18)[0]
    data = data[:table] + raw(2 * 2**40) + data[table + 1 :]
    data[10:18] = struct.pack("<Q", len(data))
    with raises("Invalid item count: invalid or corrupted file."):
        ext.load_tsr(write(path, data), set_config=False)


# ---- Records ----

U = 100000  # internal units per micrometre


def _file_with_structures(version, records, labels=(), properties=None):
    """A technology without layers and one component holding the given structure records on (1, 0)."""
    writer = Tsr6Writer(version=version)
    tech = writer.add(3, tsr6.technology_body(version, media=_media(writer, version)))
    writer.technology(tech, "tech", "1.0")
    structures = [writer.add(8, record) for record in records]
    label_locations = [writer.add(12, record) for record in labels]
    groups = [((1, 0), structures)] if structures else []
    label_groups = [((2, 0), label_locations)] if label_locations else []
    component = writer.add(13, tsr6.component_body(version, "c", tech, structures=groups, labels=label_groups,
                                                  properties=properties))
    writer.component(component, "c")
    return writer.bytes()


def _media(writer, version):
    """Before version 3 a technology always names its optical medium."""
    if version >= 3:
        return ()
    return (writer.add(2, tsr6.string(tessarindle._sorvex_to_bytes(sorvex.Medium(permittivity=2.1))[2:])),)


def _load_one(path, data):
    result = ext.load_tsr(write(path, data), set_config=False)
    (component,) = result["components"]
    return component


def _rectangle(version, flags, center, size, rotation=None):
    out = b"\x00" + bytes([flags]) + tsr6.vector(*center) + tsr6.vector(*size)
    if rotation is not None:
        out += tsr6.real(rotation)
    return out + tsr6.trailer(version)


def _circle(version, center, radius, inner=None, sector=None, rotation=None, min_evals=None):
    flags = (1 if inner else 0) | (2 if sector else 0) | (4 if rotation is not None else 0) | (8 if min_evals else 0)
    out = b"\x01" + bytes([flags]) + tsr6.vector(*center)
    if inner:
        out += tsr6.vector(*inner)
    out += tsr6.vector(*radius)
    if sector:
        out += tsr6.real(sector[0]) + tsr6.real(sector[1])
    if rotation is not None:
        out += tsr6.real(rotation)
    if min_evals:
        out += tsr6.uint(min_evals)
    return out + tsr6.trailer(version)


def _polygon(version, outer, holes=(), marker=0):
    out = b"\x02" + bytes([marker]) + tsr6.points(outer) + tsr6.uint(len(holes))
    out += b"".join(tsr6.points(h) for h in holes)
    return out + tsr6.trailer(version)


def _label(version, text, origin, rotation=None, scaling=None, anchor=None, x_reflection=False):
    flags = (1 if x_reflection else 0) | (2 if rotation is not None else 0) | (4 if scaling is not None else 0)
    flags |= 8 if anchor is not None else 0
    out = bytes([flags]) + tsr6.string(text) + tsr6.vector(*origin)
    if rotation is not None:
        out += tsr6.real(rotation)
    if scaling is not None:
        out += tsr6.real(scaling)
    if anchor is not None:
        out += bytes([anchor])
    return out + tsr6.trailer(version)


STRUCTURE_CASES = {
    "rectangle with negative size": (_rectangle(6, 0, (U, 2 * U), (-4 * U, 2 * U)), ext.Rectangle(center=(1, 2), size=(4, 2))),
    "rotated rectangle": (_rectangle(6, 1, (0, 0), (2 * U, U), 30.0), ext.Rectangle(center=(0, 0), size=(2, 1), rotation=30)),
    "plain circle": (_circle(6, (U, 0), (5 * U, 5 * U)), ext.Circle(5, (1, 0))),
    "sector stored reversed": (
        _circle(6, (0, 0), (5 * U, 3 * U), inner=(U, U // 2), sector=(90.0, 30.0), rotation=5.0, min_evals=7),
        ext.Circle((5, 3), (0, 0), inner_radius=(1, 0.5), sector=(30, 90), rotation=5),
    ),
    "polygon with hole": (
        _polygon(6, [(0, 0), (10 * U, 0), (10 * U, 10 * U), (0, 10 * U)], [[(2 * U, 2 * U), (4 * U, 2 * U), (4 * U, 4 * U)]]),
        ext.Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], holes=[[(2, 2), (4, 2), (4, 4)]]),
    ),
}


@pytest.mark.parametrize("record, expected", STRUCTURE_CASES.values(), ids=STRUCTURE_CASES.keys())
def test_structures(path, record, expected):
    component = _load_one(path, _file_with_structures(6, [record]))
    (structure,) = component.structures[(1, 0)]
    if isinstance(expected, ext.Circle):
        fields = ("center", "radius", "inner_radius", "sector", "rotation")
        for name in fields:
            assert numpy.allclose(getattr(structure, name), getattr(expected, name))
    elif isinstance(expected, ext.Polygon):
        # Rings are normalised on reading: compare them as point sets.
        assert sorted(map(tuple, structure.vertices)) == sorted(map(tuple, expected.vertices))
        assert [sorted(map(tuple, h)) for h in structure.holes] == [sorted(map(tuple, h)) for h in expected.holes]
    else:
        assert structure == expected


def test_polygon_marker_drops_the_component_silently(path):
    data = _file_with_structures(6, [_polygon(6, [(0, 0), (U, 0), (U, U)], marker=1)])
    assert ext.load_tsr(write(path, data), set_config=False)["components"] == []


def test_labels(path):
    labels = [
        _label(6, "plain", (U, -2 * U)),
        _label(6, "ünïcode", (0, 0), rotation=45.0, scaling=2.5, anchor=7, x_reflection=True),
    ]
    component = _load_one(path, _file_with_structures(6, [], labels))
    plain, transformed = component.labels[(2, 0)]
    assert plain == ext.Label("plain", (1, -2))
    assert (plain.rotation, plain.scaling, plain.anchor, plain.x_reflection) == (0, 1, "NW", False)
    assert transformed == ext.Label("ünïcode", (0, 0), anchor="S", rotation=45, scaling=2.5, x_reflection=True)


@pytest.mark.parametrize("version", [1, 2, 5, 6])
def test_trailers_by_version(path, version):
    properties = {"a": [1, 2.5, "x", [1, 2.0, "y"]]}
    data = _file_with_structures(version, [_rectangle(version, 0, (0, 0), (U, U))], properties=properties)
    component = _load_one(path, data)
    if version == 6:
        expected = ext.Rectangle((0, 0), (1, 1))
        expected.properties.a = [1, 2.5, "x", [1, 2.0, "y"]]
        assert component.properties.a == expected.properties.a
    else:
        assert len(component.properties) == 0


# ---- Technology records ----


def _mask_layer(number, datatype, dilation=None):
    flags = 1 if dilation is not None else 0
    out = bytes([flags, 1])
    if dilation is not None:
        out += tsr6.sint(dilation)
    return out + tsr6.layer(number, datatype)


def _mask_operation(operation, first, second):
    out = bytes([0, 0, operation]) + tsr6.uint(len(first)) + b"".join(first)
    return out + tsr6.uint(len(second)) + b"".join(second)


def _port_spec(version, description, width, limits, profiles, num_modes=1, polarization=0, target_neff=2.5):
    out = b"\x00" + tsr6.string(description) + tsr6.sint(width) + tsr6.vector(*limits) + tsr6.uint(num_modes)
    out += bytes([polarization]) + tsr6.real(target_neff) + tsr6.uint(len(profiles))
    for name, (w, o, lay) in profiles:
        out += (tsr6.string(name) if version >= 3 else b"") + tsr6.sint(w) + tsr6.sint(o) + tsr6.layer(*lay)
    return out + tsr6.trailer(version)


def _technology_file(version, mask_operation=2, connections=()):
    writer = Tsr6Writer(version=version)
    layer = writer.add(4, b"\x00" + tsr6.layer(1, 0) + tsr6.string("core") + bytes([255, 0, 0, 128, 3])
                       + tsr6.trailer(version))
    mask = writer.add(6, _mask_operation(mask_operation, [_mask_layer(1, 0)], [_mask_layer(2, 0, dilation=U)])
                      + tsr6.trailer(version))
    media = _media(writer, version)
    extrusion_media = (b"\x00" if version >= 3 else b"") + b"".join(tsr6.uint(m) for m in media)
    extrusion = writer.add(5, b"\x00" + extrusion_media + tsr6.vector(0, 25000) + tsr6.uint(mask)
                           + tsr6.trailer(version))
    port = writer.add(7, _port_spec(version, "strip", 50000, (-U, U), [("a", (40000, 0, (1, 0))), ("b", (10000, 5000, (2, 0)))]))
    tech = writer.add(3, tsr6.technology_body(version, layers=[("core", layer)], extrusions=[extrusion],
                                              ports=[("strip", port)], connections=connections, media=media))
    writer.technology(tech, "tech", "1.0")
    return writer.bytes()


@pytest.mark.parametrize("version", [2, 3, 6])
def test_technology(path, version):
    connections = [((2, 0), (1, 5)), ((3, 1), (3, 1)), ((1, 5), (2, 0))]
    (technology,) = ext.load_tsr(write(path, _technology_file(version, connections=connections)), set_config=False)[
        "technologies"
    ]
    assert (technology.name, technology.version) == ("tech", "1.0")
    assert technology.layers["core"] == ext.LayerSpec((1, 0), "core", (255, 0, 0, 128), "\\\\")
    (extrusion,) = technology.extrusion_specs
    assert extrusion.mask_spec == ext.MaskSpec((1, 0)) - ext.MaskSpec((2, 0), dilation=1)
    assert extrusion.limits == pytest.approx((0, 0.25))
    assert extrusion.sidewall_angle == 0
    spec = technology.ports["strip"]
    names = {"a", "b"} if version >= 3 else {"T0", "T1"}
    assert set(spec.path_profiles) == names
    first = spec.path_profiles[sorted(names)[0]]
    assert first[0] == pytest.approx(0.4) and first[1] == 0 and tuple(first[2]) == (1, 0)
    assert spec.voltage_path is None
    assert spec.description == "strip"
    assert list(technology.connected_layers) == ([((1, 5), (2, 0))] if version >= 3 else [])


@pytest.mark.parametrize(
    "text, field",
    [("tech", "name"), ("1.0", "version"), ("core", "layer name"), ("strip", "port name")],
)
def test_technology_strings_that_are_not_utf8_are_corrupted_files(path, text, field):
    data = _technology_file(6)
    stored = tsr6.string(text)
    assert stored in data
    write(path, data.replace(stored, tsr6.string(text[0].encode() + b"\xff" + text[2:].encode())))
    message = f"Technology {field} is not valid UTF-8: invalid or corrupted file."
    with raises(message):
        ext.load_tsr(path, set_config=False)
    if field in ("name", "version"):
        # The contents come from the file's table, which names the technology too.
        stream = ext.TsrStream(path, set_config=False)
        with raises(message):
            stream.contents(False)
        stream.close()


def test_mask_operation_out_of_range(path):
    with raises("Unexpected MaskSpec operation: invalid or corrupted file."):
        ext.load_tsr(write(path, _technology_file(6, mask_operation=7)), set_config=False)


# ---- Components and references ----


def _hierarchy(version=6, connection_tag=2):
    writer = Tsr6Writer(version=version)
    media = _media(writer, version)
    tech = writer.add(3, tsr6.technology_body(version, media=media))
    writer.technology(tech, "tech", "1.0")
    leaf = writer.add(13, tsr6.component_body(version, "leaf", tech, structures=[((1, 0), [writer.add(8, _rectangle(version, 0, (0, 0), (U, U)))])]))
    writer.component(leaf, "leaf", explicit=False)
    ref1 = writer.add(14, tsr6.reference_body(version, leaf, origin=(U, 0)))
    # Tag 1 naming the record's own location: a reference to a record still being read.
    second = writer.location() if connection_tag == 1 else 0
    ref2 = writer.add(14, tsr6.reference_body(version, leaf, origin=(5 * U, 0), rotation=90.0, scaling=2.0, x_reflection=True,
                                              repetition=(2, 3, (U, 2 * U)), connections=[(second, "P0", 0, "P1", 1)]))
    top = writer.add(13, tsr6.component_body(version, "top", tech, references=[ref1, ref2], active=("m", "e")))
    other = writer.add(13, tsr6.component_body(version, "other", tech, references=[ref1]))
    writer.component(top, "top")
    writer.component(other, "other")
    return writer.bytes()


@pytest.mark.parametrize("version", [2, 6])
def test_references_and_sharing(path, version):
    stream = ext.TsrStream(write(path, _hierarchy(version)), set_config=False)
    (top,) = stream.load_component("top")
    (again,) = stream.load_component("top")
    assert again is top
    (other,) = stream.load_component("other")
    assert other.technology is top.technology
    plain, placed = top.references
    assert other.references[0] is plain
    assert placed.component is plain.component
    assert plain.component.name == "leaf"
    assert (plain.rotation, plain.scaling, plain.columns, plain.rows, plain.x_reflection) == (0, 1, 1, 1, False)
    assert (placed.rotation, placed.scaling, placed.columns, placed.rows, placed.x_reflection) == (90, 2, 2, 3, True)
    assert tuple(placed.origin) == pytest.approx((5, 0))
    assert tuple(placed.spacing) == pytest.approx((1, 2))
    ((first, second),) = top.virtual_connections
    assert first[0] is placed and first[1:] == ("P0", 0)
    assert second[0] is placed and second[1:] == ("P1", 1)
    assert stream.contents(only_explicit=False)["components"] == {"top", "other", "leaf"}
    assert stream.contents()["components"] == {"top", "other"}


def test_structure_groups_of_one_layer_are_joined(path):
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6))
    writer.technology(tech, "tech", "1.0")
    rectangles = [writer.add(8, _rectangle(6, 0, (i * U, 0), (U, U))) for i in range(5)]
    groups = [((1, 0), rectangles[:2]), ((2, 0), []), ((1, 0), rectangles[2:])]
    writer.component(writer.add(13, tsr6.component_body(6, "c", tech, structures=groups)), "c")
    component = _load_one(path, writer.bytes())
    assert list(component.structures) == [(1, 0)]
    assert [r.center[0] for r in component.structures[(1, 0)]] == pytest.approx([0, 1, 2, 3, 4])


def test_port_with_unreadable_spec_drops_the_component(path):
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6))
    writer.technology(tech, "tech", "1.0")
    # The port's specification location holds a structure.
    port = writer.add(10, tsr6.port_body(6, (0, 0), 0.0, _rectangle_record(writer, 6)))
    writer.component(writer.add(13, tsr6.component_body(6, "c", tech, ports=[("p", port)])), "c")
    writer.component(writer.add(13, tsr6.component_body(6, "d", tech)), "d")
    stream = ext.TsrStream(write(path, writer.bytes()), set_config=False)
    with raises("Unexpected object type: invalid or corrupted file."):
        stream.load_component("c")
    assert [c.name for c in stream.load_component("d")] == ["d"]


@pytest.mark.parametrize("ports, active, what", [([b"p\xff"], (b"m", b"e"), "Port"), ([], (b"m\xff", b"e"), "Model")])
def test_component_names_that_are_not_utf8_are_corrupted_files(path, ports, active, what):
    # As the current format's reader: a port or model name that is not text is damage (refused
    # before the port's record is read).
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6))
    writer.technology(tech, "tech", "1.0")
    port = writer.add(10, tsr6.port_body(6, (0, 0), 0.0, _rectangle_record(writer, 6)))
    body = tsr6.component_body(6, "c", tech, ports=[(name, port) for name in ports], active=active)
    writer.component(writer.add(13, body), "c")
    stream = ext.TsrStream(write(path, writer.bytes()), set_config=False)
    with raises(f"{what} name is not valid UTF-8: invalid or corrupted file."):
        stream.load_component("c")


def test_reference_cycle_is_refused(path):
    # The reference's virtual connection names the reference itself by location.
    with pytest.raises(RuntimeError, match=r"^Object at 0x[0-9a-f]+ is self-referencing\. Invalid file\.$"):
        ext.load_tsr(write(path, _hierarchy(6, connection_tag=1)), set_config=False)


# ---- Python values ----


def _value_bytes(stored, version=6, extra=None):
    """The byte form of a value: a legacy file whose only technology holds it under the key ""."""
    writer = Tsr6Writer(version=version)
    if extra:
        stored = extra(writer, stored)
    kwargs = b"\x07" + uint(1) + tsr6.value("") + stored
    media = _media(writer, version)
    tech = writer.add(3, tsr6.technology_body(version, media=media, data=tsr6.value(None) + kwargs + tsr6.value(None)))
    writer.technology(tech, "tech", "1.0")
    return writer.bytes()


VALUE_CASES = {
    "none": (b"\x00", None),
    "true from any non-zero byte": (b"\x01\x07", True),
    "false": (b"\x01\x00", False),
    "raw 1 is 0": (b"\x02" + raw(1), 0),
    "raw 2 is 1": (b"\x02" + raw(2), 1),
    "raw 3 is -1": (b"\x02" + raw(3), -1),
    "largest magnitude": (b"\x02" + raw(2**64 - 1), -(2**63 - 1)),
    "float": (tsr6.value(2.5), 2.5),
    "complex": (tsr6.value(1 - 2j), 1 - 2j),
    "text": (tsr6.value("ünï"), "ünï"),
    "bytes": (tsr6.value(b"\x00\xff"), b"\x00\xff"),
    "empty dict from raw count 1": (b"\x07" + raw(1), {}),
    "empty tuple from raw count 1": (b"\x08" + raw(1), ()),
    "empty list from raw count 0": (b"\x09" + raw(0), []),
    "repeated key keeps the last": (b"\x07" + uint(2) + tsr6.value("k") + tsr6.value(1) + tsr6.value("k") + tsr6.value(2), {"k": 2}),
    "nested": (tsr6.value({"a": [1, (2.0, "x")], 3: {"b": None}}), {"a": [1, (2.0, "x")], 3: {"b": None}}),
}


@pytest.mark.parametrize("stored, expected", VALUE_CASES.values(), ids=VALUE_CASES.keys())
def test_values(stored, expected):
    result = ext._from_bytes(_value_bytes(stored))
    assert result == expected
    assert type(result) is type(expected)


def test_patterns():
    pattern = ext._from_bytes(_value_bytes(b"\x0e" + uint(2) + tsr6.value("a+b") + tsr6.value(re.IGNORECASE)))
    assert pattern == re.compile("a+b", re.IGNORECASE)
    assert ext._from_bytes(_value_bytes(b"\x0e" + uint(1) + tsr6.value(b"x*"))) == re.compile(b"x*")


REFUSED_VALUES = {
    "unknown tag": (b"\x0f", RuntimeError, "Unrecognized parametric component data type: invalid or corrupted file."),
    "unknown tag inside a list": (b"\x09" + uint(2) + tsr6.value(1) + b"\x0f", RuntimeError,
                                  "Unrecognized parametric component data type: invalid or corrupted file."),
    "pattern without arguments": (b"\x0e" + uint(0), RuntimeError,
                                  "Unrecognized parametric component data type: invalid or corrupted file."),
    "pattern with three arguments": (b"\x0e" + uint(3) + tsr6.value("a") + tsr6.value(0) + tsr6.value(0), RuntimeError,
                                     "Unrecognized parametric component data type: invalid or corrupted file."),
    "pattern from a list": (b"\x0e" + uint(1) + tsr6.value(["a"]), RuntimeError,
                            "Unrecognized parametric component data type: invalid or corrupted file."),
    "pattern with text flags": (b"\x0e" + uint(2) + tsr6.value("a") + tsr6.value("i"), RuntimeError,
                                "Unrecognized parametric component data type: invalid or corrupted file."),
    "dict with a list as key": (b"\x07" + uint(1) + tsr6.value([1]) + tsr6.value(2), RuntimeError,
                                "Unrecognized parametric component data type: invalid or corrupted file."),
    "electrical spec object": (b"\x0a\x11" + uint(30), TypeError, "Unrecognized object type: invalid or corrupted file."),
    "object kind 0": (b"\x0a\x00" + uint(30), TypeError, "Unrecognized object type: invalid or corrupted file."),
    "object kind 20": (b"\x0a\x14" + uint(30), TypeError, "Unrecognized object type: invalid or corrupted file."),
}


@pytest.mark.parametrize("stored, error, message", REFUSED_VALUES.values(), ids=REFUSED_VALUES.keys())
def test_refused_values(stored, error, message):
    with raises(message, error):
        ext._from_bytes(_value_bytes(stored))


def test_deep_nesting_is_refused():
    with pytest.raises(RuntimeError, match="nested too deeply"):
        ext._from_bytes(_value_bytes(b"\x09" + uint(1) * 1 + (b"\x09" + uint(1)) * 100000 + b"\x00"))


def test_object_values_share_one_object():
    def with_rectangles(writer, stored):
        location = writer.add(8, _rectangle(6, 0, (0, 0), (2 * U, U)))
        return b"\x08" + uint(2) + (b"\x0a\x08" + uint(location)) * 2

    first, second = ext._from_bytes(_value_bytes(None, extra=with_rectangles))
    assert first == ext.Rectangle(center=(0, 0), size=(2, 1))
    assert first is second


def test_expression_and_medium_values():
    expression = ext._from_bytes(_value_bytes(b"\x0d" + uint(1) + string("u") + uint(1) + string("x") + string("2 * u") + tsr6.real(0)))
    assert isinstance(expression, ext.Expression)
    medium = sorvex.Medium(permittivity=3.0)
    assert ext._from_bytes(_value_bytes(b"\x0b" + string(tessarindle._sorvex_to_bytes(medium)))) == medium
    assert ext._from_bytes(_value_bytes(b"\x0b" + string(tessarindle._sorvex_to_bytes(medium)[2:]), version=3)) == medium


@pytest.mark.parametrize("technologies, kwargs", [(2, {"": 1}), (1, {"other": 1})])
def test_from_bytes_needs_one_technology_with_the_value(technologies, kwargs):
    writer = Tsr6Writer()
    for i in range(technologies):
        tech = writer.add(3, tsr6.technology_body(6, name=f"t{i}", data=tsr6.parametric(None, kwargs, None)))
        writer.technology(tech, f"t{i}", "1.0")
    with raises("Invalid byte-representation for Python object."):
        ext._from_bytes(writer.bytes())


# ---- Models ----


class BytesModel(ext.Model):
    """Rebuilt from its stored bytes: the bytes are its only parameter."""

    def __init__(self, data=b""):
        super().__init__(data=data)

    @classmethod
    def from_bytes(cls, data):
        return cls(data=data)


class NoneModel(ext.Model):
    @classmethod
    def from_bytes(cls, data):
        return None


class NotCallableModel(ext.Model):
    from_bytes = 3


@pytest.fixture
def registry():
    saved = dict(ext._model_registry)
    ext.register_model_class(BytesModel, NoneModel, NotCallableModel)
    yield ext._model_registry
    ext._model_registry.clear()
    ext._model_registry.update(saved)


def _model_file(class_name, data=b"\x01\x02", version=6, active=("m", "")):
    writer = Tsr6Writer(version=version)
    tech = writer.add(3, tsr6.technology_body(version, media=_media(writer, version)))
    writer.technology(tech, "tech", "1.0")
    model = writer.add(1, b"\x00" + string(class_name) + string(data) + tsr6.parametric(None, {"k": 1}, None)
                       + tsr6.trailer(version))
    top = writer.add(13, tsr6.component_body(version, "top", tech, models=[("m", model), ("n", model)], active=active))
    writer.component(top, "top")
    return writer.bytes()


def test_registered_model_is_rebuilt(path, registry):
    component = _load_one(path, _model_file("BytesModel"))
    model = component.models["m"]
    assert isinstance(model, BytesModel)
    assert component.models["n"] is model
    assert model.parametric_kwargs == {"k": 1}


@pytest.mark.parametrize("version, expected", [(2, {"optical": "m"}), (6, {"optical": "m", "electrical": "n"})])
def test_active_model_names_by_version(path, registry, version, expected):
    # The electrical name is stored from version 3; the writer leaves it out before.
    component = _load_one(path, _model_file("BytesModel", version=version, active=("m", "n")))
    assert component.active_model_name == expected


@pytest.mark.parametrize(
    "class_name, error, message",
    [
        ("Missing", RuntimeError, "Model class 'Missing' not found in register: use the 'register_model_class' "
                                  "function to register the class before loading a tsr file."),
        ("NoneModel", RuntimeError, "Object created by 'NoneModel.from_bytes' must be an instance of 'Model'."),
        ("NotCallableModel", AttributeError, "Attribute 'from_bytes' from class 'NotCallableModel' must be callable."),
    ],
)
def test_model_registry_errors(path, registry, class_name, error, message):
    with raises(message, error):
        ext.load_tsr(write(path, _model_file(class_name)), set_config=False)


def test_registry_must_be_a_dictionary(path, registry, monkeypatch):
    monkeypatch.setattr(ext, "_model_registry", [])
    with raises("Model class registry is not a dictionary."):
        ext.load_tsr(write(path, _model_file("BytesModel")), set_config=False)


# ---- 3D ports ----


def _medium():
    return sorvex.Medium(permittivity=2.1)


def _medium_record(writer, version):
    """Before version 4 a medium is stored as its JSON text."""
    data = tessarindle._sorvex_to_bytes(_medium())
    return writer.add(2, tsr6.string(data if version >= 4 else data[2:]))


def _rectangle_record(writer, version):
    return writer.add(8, _rectangle(version, 0, (0, 0), (2 * U, U)))


PORT3D_CASES = {
    "gaussian": (
        lambda w, v: tsr6.gaussian_port_body(v, (U, 2 * U, 3 * U), (0.0, 0.0, -2.0), 2.5 * U, U, 30.0, 1e-3),
        lambda: ext.GaussianPort((1, 2, 3), (0, 0, -1), 2.5, 1, 30, 1e-3),
    ),
    "gaussian off the grid": (
        lambda w, v: tsr6.gaussian_port_body(v, (120, -30, 7), (1.0, 1.0, 0.0), U, field_tolerance=0.1),
        lambda: ext.GaussianPort((0.0012, -0.0003, 0.00007), (1, 1, 0), 1, field_tolerance=0.1),
    ),
    "fiber with a cross-section": (
        lambda w, v: tsr6.fiber_port_body(v, (0, 0, 0), (1.0, 0.0, 0.0), (4 * U, 3 * U), (-U, 2 * U),
                                          [(_rectangle_record(w, v), _medium_record(w, v))], num_modes=2,
                                          added_modes=1, polarization=1, target_neff=2.2),
        lambda: ext.FiberPort((0, 0, 0), (1, 0, 0), (4, 3), (-1, 2),
                              [(ext.Rectangle(center=(0, 0), size=(2, 1)), _medium())], 2, "TE", 2.2, 1),
    ),
    "fiber without a cross-section": (
        lambda w, v: tsr6.fiber_port_body(v, (0, 0, U), (0.0, 1.0, 0.0), (U, U), (-U, U), polarization=2,
                                          target_neff=1.5),
        lambda: ext.FiberPort((0, 0, 1), (0, 1, 0), (1, 1), (-1, 1), polarization="TM", target_neff=1.5),
    ),
}


def _file_with_port3d(version, body):
    """One component whose only 3D port "p" is the record that `body(writer, version)` gives."""
    writer = Tsr6Writer(version=version)
    tech = writer.add(3, tsr6.technology_body(version, media=_media(writer, version)))
    writer.technology(tech, "tech", "1.0")
    port = writer.add(11, body(writer, version))
    writer.component(writer.add(13, tsr6.component_body(version, "c", tech, ports3d=[("p", port)])), "c")
    return writer.bytes()


@pytest.mark.parametrize("version", [1, 3, 6])
@pytest.mark.parametrize("body, expected", PORT3D_CASES.values(), ids=PORT3D_CASES.keys())
def test_ports3d(path, version, body, expected):
    port = _load_one(path, _file_with_port3d(version, body)).ports["p"]
    assert type(port) is type(expected())
    assert port == expected()


def test_port3d_properties_from_version_6(path):
    def body(writer, version):
        record = tsr6.gaussian_port_body(version, (0, 0, 0), (0.0, 0.0, 1.0), U)
        return record[: -len(tsr6.trailer(version))] + tsr6.trailer(version, {"a": [1, "x"]})

    expected = ext.GaussianPort((0, 0, 0), (0, 0, 1), 1)
    expected.properties.a = [1, "x"]
    assert _load_one(path, _file_with_port3d(6, body)).ports["p"].properties.a == expected.properties.a


REFUSED_PORTS3D = {
    "unknown mode type": (
        lambda w, v: tsr6.fiber_port_body(v, (0, 0, 0), (1.0, 0.0, 0.0), (U, U), (-U, U), mode_type=2),
        "Unexpected port mode type: invalid or currupted file.",
    ),
    "mode count beyond 32-bit signed": (
        lambda w, v: tsr6.fiber_port_body(v, (0, 0, 0), (1.0, 0.0, 0.0), (U, U), (-U, U), num_modes=2**31),
        "Invalid fiber port mode count: invalid or corrupted file.",
    ),
    "cross-section count beyond the bytes left": (
        lambda w, v: tsr6.fiber_port_body(v, (0, 0, 0), (1.0, 0.0, 0.0), (U, U), (-U, U), count=2**40),
        "Invalid item count: invalid or corrupted file.",
    ),
    "cross-section medium that is a structure": (
        lambda w, v: tsr6.fiber_port_body(v, (0, 0, 0), (1.0, 0.0, 0.0), (U, U), (-U, U),
                                          [(_rectangle_record(w, v), _rectangle_record(w, v))]),
        "Unexpected object type: invalid or corrupted file.",
    ),
    "truncated gaussian": (
        lambda w, v: tsr6.gaussian_port_body(v, (0, 0, 0), (0.0, 0.0, 1.0), U)[:30],
        "File input error.",
    ),
}


@pytest.mark.parametrize("body, message", REFUSED_PORTS3D.values(), ids=REFUSED_PORTS3D.keys())
def test_refused_ports3d(path, body, message):
    # The component holding the port fails with it.
    with raises(message):
        ext.load_tsr(write(path, _file_with_port3d(6, body)), set_config=False)


def test_port3d_marker_drops_the_component_silently(path):
    data = _file_with_port3d(6, lambda w, v: b"\x01")
    assert ext.load_tsr(write(path, data), set_config=False)["components"] == []


# ---- Circuit matrices and time-domain models ----


def _stored_objects(build, version=6):
    """The tuple of the stored objects whose (kind, location) pairs `build(writer, version)` gives."""

    def extra(writer, stored):
        objects = build(writer, version)
        return b"\x08" + uint(len(objects)) + b"".join(b"\x0a" + bytes([k]) + uint(loc) for k, loc in objects)

    return ext._from_bytes(_value_bytes(None, version=version, extra=extra))


def _spec(version):
    # Profiles were unnamed before version 3.
    name = "a" if version >= 3 else "T0"
    return ext.PortSpec("strip", 0.5, (-1, 1), target_neff=2.5, path_profiles={name: (0.4, 0, (1, 0))})


def _planar_port_record(writer, version):
    spec = writer.add(7, _port_spec(version, "strip", 50000, (-U, U), [("a", (40000, 0, (1, 0)))]))
    return writer.add(10, tsr6.port_body(version, (U, 0), 180.0, spec))


def _gaussian_port_record(writer, version):
    return writer.add(11, tsr6.gaussian_port_body(version, (0, 0, U), (0.0, 0.0, -1.0), 2 * U))


def _planar_port(version):
    return ext.Port((1, 0), 180, _spec(version))


def _gaussian_port():
    return ext.GaussianPort((0, 0, 1), (0, 0, -1), 2)


S_MATRIX_CASES = {
    "elements and ports": (
        lambda w, v: tsr6.s_matrix_body(v, [1e14, 2e14], [(("P0@0", "P1@0"), [1j, 0.5]), (("P1@0", "P0@0"), [1j, -0.5])],
                                        ports=[("P0", _planar_port_record(w, v))],
                                        ports3d=[("P1", _gaussian_port_record(w, v))]),
        lambda v: ext.SMatrix([1e14, 2e14], {("P0@0", "P1@0"): [1j, 0.5], ("P1@0", "P0@0"): [1j, -0.5]},
                              {"P0": _planar_port(v), "P1": _gaussian_port()}),
    ),
    "a repeated pair keeps the later values": (
        lambda w, v: tsr6.s_matrix_body(v, [1e14], [(("a", "b"), [1]), (("a", "b"), [2 - 1j])],
                                        ports3d=[("a", None), ("b", None)]),
        lambda v: ext.SMatrix([1e14], {("a", "b"): [2 - 1j]}),
    ),
    "no frequencies": (
        lambda w, v: tsr6.s_matrix_body(v, [], [(("a", "b"), [])], ports3d=[("a", None), ("b", None)]),
        lambda v: ext.SMatrix([], {("a", "b"): []}),
    ),
}


@pytest.mark.parametrize("version", [2, 6])
@pytest.mark.parametrize("body, expected", S_MATRIX_CASES.values(), ids=S_MATRIX_CASES.keys())
def test_s_matrices(version, body, expected):
    (matrix,) = _stored_objects(lambda w, v: [(15, w.add(15, body(w, v)))], version)
    assert matrix == expected(version)


def test_s_matrix_entries_are_stored_as_listed():
    # A name listed without a port is kept; names only met in element keys are not added.
    (matrix,) = _stored_objects(
        lambda w, v: [(15, w.add(15, tsr6.s_matrix_body(v, [1e14], [(("a", "b"), [1])], ports=[("a", None)])))])
    assert matrix.ports == {"a": None}
    assert numpy.allclose(matrix.elements[("a", "b")], [1])


_POLES = [-1e13 + 2e13j, -1e13 - 2e13j]
_RESIDUES = {("a@0", "b@0"): [1 + 1j, 1 - 1j, 0.5], ("b@0", "a@0"): [2, 2, -0.25]}


def _pole_residue_record(writer, version, delays=((("a@0", "b@0"), 2e-12),), residues=_RESIDUES, extra=()):
    entries = list(residues.items()) + list(extra)
    return writer.add(16, tsr6.pole_residue_body(version, _POLES, entries, delays=delays,
                                                 ports3d=[("a", _gaussian_port_record(writer, version)), ("b", None)],
                                                 frequency_scaling=6.5))


def _pole_residue_matrix(delays=None):
    return ext.PoleResidueMatrix(_POLES, _RESIDUES, 6.5, {"a": _gaussian_port(), "b": None}, delays)


@pytest.mark.parametrize("version, delays", [(2, {}), (5, {}), (6, {("a@0", "b@0"): 2e-12})])
def test_pole_residue_matrices_by_version(version, delays):
    # Delays are stored from version 6 only; the writer leaves them out before.
    (matrix,) = _stored_objects(lambda w, v: [(16, _pole_residue_record(w, v))], version)
    expected = _pole_residue_matrix(delays or None)
    assert matrix == expected
    assert matrix.delays == expected.delays == delays
    assert all(len(values) == len(_POLES) + 1 for values in matrix.residues.values())


def test_pole_residue_repeated_pair_replaces_the_earlier():
    first = {("a@0", "b@0"): [9, 9, 9]}
    (matrix,) = _stored_objects(lambda w, v: [(16, _pole_residue_record(w, v, residues=first,
                                                                         extra=list(_RESIDUES.items())))])
    assert matrix == _pole_residue_matrix()


def test_time_domain_model_shares_its_matrix():
    def build(writer, version):
        matrix = _pole_residue_record(writer, version)
        model = writer.add(19, tsr6.time_domain_model_body(version, matrix, 1e-14))
        other = writer.add(19, tsr6.time_domain_model_body(version, matrix, 2e-14))
        return [(16, matrix), (19, model), (19, other), (19, model)]

    matrix, model, other, again = _stored_objects(build)
    assert again is model
    assert model.pole_residue_matrix is matrix and other.pole_residue_matrix is matrix
    expected = ext.TimeDomainModel(_pole_residue_matrix({("a@0", "b@0"): 2e-12}), 1e-14)
    assert model == expected
    assert (model.time_step, other.time_step) == (1e-14, 2e-14)
    assert model.keys == expected.keys == ("a@0", "b@0")
    inputs = numpy.array([1, 0.5], dtype=complex)
    for _ in range(3):
        outputs, expected_outputs = numpy.zeros(2, complex), numpy.zeros(2, complex)
        model.step_single(inputs, outputs)
        expected.step_single(inputs, expected_outputs)
        assert numpy.allclose(outputs, expected_outputs)


REFUSED_TIME_DOMAIN_MODELS = {
    "negative time step": (-1e-14, {}, "Invalid time step: invalid or corrupted file."),
    "time step not a number": (float("nan"), {}, "Invalid time step: invalid or corrupted file."),
    "negative delay": (1e-14, {("a@0", "b@0"): -1e-12},
                       "Delay of element ('a@0', 'b@0') cannot be represented in time steps."),
    "delay lines beyond the bound": (1e-15, {("a@0", "b@0"): 1e-3},
                                     "Time-domain model delay lines too long: invalid or corrupted file."),
}


@pytest.mark.parametrize("time_step, delays, message", REFUSED_TIME_DOMAIN_MODELS.values(),
                         ids=REFUSED_TIME_DOMAIN_MODELS.keys())
def test_refused_time_domain_models(time_step, delays, message):
    def build(writer, version):
        matrix = _pole_residue_record(writer, version, delays=list(delays.items()))
        return [(19, writer.add(19, tsr6.time_domain_model_body(version, matrix, time_step)))]

    with raises(message):
        _stored_objects(build)


REFUSED_MATRIX_REFERENCES = {
    "time-domain model of an S matrix": lambda w, v: [
        (19, w.add(19, tsr6.time_domain_model_body(v, w.add(15, tsr6.s_matrix_body(v, [], [])), 1e-14)))],
    "S matrix port that is a 3D port": lambda w, v: [
        (15, w.add(15, tsr6.s_matrix_body(v, [], [], ports=[("a", _gaussian_port_record(w, v))])))],
    "pole-residue 3D port that is a planar port": lambda w, v: [
        (16, w.add(16, tsr6.pole_residue_body(v, [], [], ports3d=[("a", _planar_port_record(w, v))])))],
}


@pytest.mark.parametrize("build", REFUSED_MATRIX_REFERENCES.values(), ids=REFUSED_MATRIX_REFERENCES.keys())
def test_refused_matrix_references(build):
    with raises("Unexpected object type: invalid or corrupted file."):
        _stored_objects(build)


@pytest.mark.parametrize("kind, body", [
    (15, tsr6.uint(2**40)),
    (15, tsr6.uint(1) + tsr6.real(1e14) + tsr6.uint(2**40)),
    (16, tsr6.uint(2**40)),
    (16, tsr6.uint(0) + tsr6.uint(0) + tsr6.uint(2**40)),
])
def test_matrix_counts_are_checked(kind, body):
    with raises("Invalid item count: invalid or corrupted file."):
        _stored_objects(lambda w, v: [(kind, w.add(kind, body + bytes(40)))])


# ---- Stored objects in Python values, by kind ----


def _polyhedron(version, vertices, triangles, marker=0):
    """Vertices and triangle corners delta-coded against the previous ones (corners may only grow)."""
    out = bytes([marker]) + uint(len(vertices))
    previous = (0, 0, 0)
    for vertex in vertices:
        out += tsr6.point3(*(a - b for a, b in zip(vertex, previous)))
        previous = vertex
    out += uint(len(triangles))
    previous = (0, 0, 0)
    for triangle in triangles:
        out += b"".join(uint(a - b) for a, b in zip(triangle, previous))
        previous = triangle
    return out + tsr6.trailer(version)


def _extruded(version, face, limits, dilations=None, axis=2):
    out = bytes([1 if dilations else 0]) + uint(face) + tsr6.vector(*limits)
    if dilations:
        out += tsr6.vector(*dilations)
    return out + bytes([axis]) + tsr6.trailer(version)


def _constructive(version, first, second, operation, marker=0):
    out = bytes([marker]) + uint(len(first)) + b"".join(uint(loc) for loc in first)
    out += uint(len(second)) + b"".join(uint(loc) for loc in second)
    return out + bytes([operation]) + tsr6.trailer(version)


def _solid_record(writer, version, solid_type, body):
    return writer.add(9, bytes([solid_type]) + uint(_medium_record(writer, version)) + body)


def _extruded_record(writer, version, axis=2):
    return _solid_record(writer, version, 1, _extruded(version, _rectangle_record(writer, version), (0, U),
                                                       (U // 10, 0), axis))


def _extruded_expected(axis="z"):
    return ext.Extruded(_medium(), ext.Rectangle(center=(0, 0), size=(2, 1)), (0, 1), (0.1, 0), axis)


def _mask_record(writer, version):
    return writer.add(6, _mask_operation(2, [_mask_layer(1, 0)], [_mask_layer(2, 0, dilation=U)])
                      + tsr6.trailer(version))


def _extrusion_record(writer, version):
    media = b"\x01" + uint(_medium_record(writer, version)) if version >= 3 else uint(_medium_record(writer, version))
    return writer.add(5, b"\x00" + media + tsr6.vector(0, 25000) + uint(_mask_record(writer, version))
                      + tsr6.trailer(version))


def _terminal_record(writer, version):
    return writer.add(18, b"\x00" + tsr6.layer(3, 0) + uint(_rectangle_record(writer, version)) + tsr6.trailer(version))


OBJECTS_BY_KIND = {
    "medium": (lambda w, v: (2, _medium_record(w, v)), lambda v: _medium()),
    "layer spec": (
        lambda w, v: (4, w.add(4, b"\x00" + tsr6.layer(1, 0) + tsr6.string("core") + bytes([255, 0, 0, 128, 3])
                               + tsr6.trailer(v))),
        lambda v: ext.LayerSpec((1, 0), "core", (255, 0, 0, 128), "\\\\"),
    ),
    "extrusion spec": (
        lambda w, v: (5, _extrusion_record(w, v)),
        lambda v: ext.ExtrusionSpec(ext.MaskSpec((1, 0)) - ext.MaskSpec((2, 0), dilation=1), _medium(), (0, 0.25)),
    ),
    "mask spec": (lambda w, v: (6, _mask_record(w, v)),
                  lambda v: ext.MaskSpec((1, 0)) - ext.MaskSpec((2, 0), dilation=1)),
    "port spec": (
        lambda w, v: (7, w.add(7, _port_spec(v, "strip", 50000, (-U, U), [("a", (40000, 0, (1, 0)))]))),
        _spec,
    ),
    "structure": (lambda w, v: (8, _rectangle_record(w, v)), lambda v: ext.Rectangle(center=(0, 0), size=(2, 1))),
    "extruded solid": (lambda w, v: (9, _extruded_record(w, v)), lambda v: _extruded_expected()),
    "port": (lambda w, v: (10, _planar_port_record(w, v)), _planar_port),
    "3D port": (lambda w, v: (11, _gaussian_port_record(w, v)), lambda v: _gaussian_port()),
    "label": (lambda w, v: (12, w.add(12, _label(v, "text", (U, -2 * U), anchor=4))),
              lambda v: ext.Label("text", (1, -2), anchor="O")),
    "S matrix": (
        lambda w, v: (15, w.add(15, tsr6.s_matrix_body(v, [1e14], [(("a", "b"), [1j])],
                                                       ports3d=[("a", None), ("b", None)]))),
        lambda v: ext.SMatrix([1e14], {("a", "b"): [1j]}),
    ),
    "pole-residue matrix": (lambda w, v: (16, _pole_residue_record(w, v)),
                            lambda v: _pole_residue_matrix({("a@0", "b@0"): 2e-12} if v >= 6 else None)),
    "terminal": (lambda w, v: (18, _terminal_record(w, v)),
                 lambda v: ext.Terminal((3, 0), ext.Rectangle(center=(0, 0), size=(2, 1)))),
    "time-domain model": (
        lambda w, v: (19, w.add(19, tsr6.time_domain_model_body(v, _pole_residue_record(w, v, delays=()), 1e-14))),
        lambda v: ext.TimeDomainModel(_pole_residue_matrix(), 1e-14),
    ),
}


@pytest.mark.parametrize("version", [2, 6])
@pytest.mark.parametrize("build, expected", OBJECTS_BY_KIND.values(), ids=OBJECTS_BY_KIND.keys())
def test_objects_by_kind(version, build, expected):
    (loaded,) = _stored_objects(lambda w, v: [build(w, v)], version)
    assert type(loaded) is type(expected(version))
    assert loaded == expected(version)


def test_constructive_solids_and_polyhedra():
    def build(writer, version):
        first = _extruded_record(writer, version)
        second = _extruded_record(writer, version, axis=0)
        # The first operand is listed twice and counts once.
        solid = _solid_record(writer, version, 2, _constructive(version, [first, first], [second], 2))
        # Stored corners (0, 1, 2) then (0, 1, 1): the second triangle is (0, 2, 3).
        polyhedron = _solid_record(writer, version, 0, _polyhedron(
            version, [(0, 0, 0), (U, 0, 0), (0, U, 0), (0, 0, U)], [(0, 1, 2), (0, 2, 3)]))
        return [(9, first), (9, second), (9, solid), (9, polyhedron)]

    first, second, solid, polyhedron = _stored_objects(build)
    assert first == _extruded_expected() and second == _extruded_expected("x")
    assert solid == ext.ConstructiveSolid([first], [second], "-", _medium())
    assert isinstance(polyhedron, ext.Polyhedron)
    assert numpy.allclose(polyhedron.vertices, [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)])
    assert numpy.array_equal(polyhedron.triangles, [(0, 1, 2), (0, 2, 3)])


REFUSED_STORED_OBJECTS = {
    "location loaded as another kind": (
        lambda w, v: (lambda location: [(8, location), (12, location)])(_rectangle_record(w, v)),
        "Expected type 'Label', found 'Rectangle'.",
    ),
    "polyhedron corner beyond the vertices": (
        lambda w, v: [(9, _solid_record(w, v, 0, _polyhedron(v, [(0, 0, 0), (U, 0, 0), (0, U, 0)], [(0, 1, 3)])))],
        "Invalid polyhedron triangle index: invalid or corrupted file.",
    ),
    "extrusion axis 3": (lambda w, v: [(9, _extruded_record(w, v, axis=3))],
                         "Unexpected extrusion axis: invalid or corrupted file."),
    "solid operation 4": (
        lambda w, v: [(9, _solid_record(w, v, 2, _constructive(v, [_extruded_record(w, v)], [], 4)))],
        "Unexpected solid operation: invalid or corrupted file.",
    ),
    "solid type 3": (lambda w, v: [(9, _solid_record(w, v, 3, b""))],
                     "Unexpected structure3d type: invalid or currupted file."),
    "label anchor 9": (lambda w, v: [(12, w.add(12, _label(v, "x", (0, 0), anchor=9)))],
                       "Unexpected label anchor: invalid or corrupted file."),
}


@pytest.mark.parametrize("build, message", REFUSED_STORED_OBJECTS.values(), ids=REFUSED_STORED_OBJECTS.keys())
def test_refused_stored_objects(build, message):
    with raises(message):
        _stored_objects(build)


def test_solid_operand_cycle_is_refused():
    def build(writer, version):
        # A constructive solid whose operand is its own location.
        medium = _medium_record(writer, version)
        location = writer.location()
        writer.add(9, b"\x02" + uint(medium) + _constructive(version, [location], [], 0))
        return [(9, location)]

    with pytest.raises(RuntimeError, match=r"^Object at 0x[0-9a-f]+ is self-referencing\. Invalid file\.$"):
        _stored_objects(build)


def test_silent_markers_give_no_object():
    # A polyhedron whose marker is set yields nothing, which a Python value cannot hold.
    with raises("Unrecognized parametric component data type: invalid or corrupted file."):
        _stored_objects(lambda w, v: [(9, _solid_record(w, v, 0, _polyhedron(v, [], [], marker=1)))])


def test_terminals(path):
    writer = Tsr6Writer(version=6)
    tech = writer.add(3, tsr6.technology_body(6))
    writer.technology(tech, "tech", "1.0")
    terminal = _terminal_record(writer, 6)
    writer.component(writer.add(13, tsr6.component_body(6, "c", tech, terminals=[("t", terminal), ("u", terminal)])), "c")
    component = _load_one(path, writer.bytes())
    assert component.terminals["t"] == ext.Terminal((3, 0), ext.Rectangle(center=(0, 0), size=(2, 1)))
    assert component.terminals["u"] is component.terminals["t"]
    # A terminal's structure is not added to the layout.
    assert component.structures == {}


# ---- Random variables ----


def _random_variable(variant, spec, value=None, name="w"):
    return b"\x0c" + bytes([variant]) + tsr6.value(name) + tsr6.value(spec) + tsr6.value(value)


RANDOM_VARIABLES = {
    "fixed": (_random_variable(0, None, 2.5), lambda: ext.RandomVariable("w", value=2.5)),
    "normal": (_random_variable(1, (1.0, 0.1)), lambda: ext.RandomVariable("w", value=1.0, stdev=0.1)),
    "uniform": (_random_variable(2, (0.5, 1.5)), lambda: ext.RandomVariable("w", value_range=(0.5, 1.5))),
    "discrete": (_random_variable(3, (1, 2, 3)), lambda: ext.RandomVariable("w", values=[1, 2, 3])),
}


@pytest.mark.parametrize("stored, expected", RANDOM_VARIABLES.values(), ids=RANDOM_VARIABLES.keys())
def test_random_variables(stored, expected):
    variable = ext._from_bytes(_value_bytes(stored))
    assert variable == expected()
    assert variable.value_spec == expected().value_spec


REFUSED_RANDOM_VARIABLES = {
    "normal from a dictionary": (_random_variable(1, {"value": 1.0, "stdev": 0.1}), "Invalid random variable data."),
    "uniform with one bound": (_random_variable(2, (1.0,)), "Invalid random variable data."),
    "discrete without values": (_random_variable(3, None), "Invalid random variable data."),
    "name that is no text": (_random_variable(1, (1.0, 0.1), name=3),
                             "Unrecognized parametric component data type: invalid or corrupted file."),
}


@pytest.mark.parametrize("stored, message", REFUSED_RANDOM_VARIABLES.values(), ids=REFUSED_RANDOM_VARIABLES.keys())
def test_refused_random_variables(stored, message):
    # The distributions read their specifications by position: a damaged one never gets that far.
    with raises(message):
        ext._from_bytes(_value_bytes(stored))


# ---- Robustness ----


def _circuit_objects(writer, version):
    """An S matrix with a planar and a fibre port, and a time-domain model of a delayed matrix."""
    fiber = writer.add(11, tsr6.fiber_port_body(version, (0, 0, 0), (1.0, 0.0, 0.0), (4 * U, 3 * U), (-U, 2 * U),
                                                [(_rectangle_record(writer, version), _medium_record(writer, version))]))
    matrix = writer.add(15, tsr6.s_matrix_body(version, [1e14, 2e14], [(("P0@0", "P1@0"), [1j, 0.5])],
                                               ports=[("P0", _planar_port_record(writer, version))],
                                               ports3d=[("P1", fiber)]))
    model = writer.add(19, tsr6.time_domain_model_body(version, _pole_residue_record(writer, version), 1e-14))
    return [(15, matrix), (19, model)]


def _circuit_expected():
    fiber = ext.FiberPort((0, 0, 0), (1, 0, 0), (4, 3), (-1, 2), [(ext.Rectangle(center=(0, 0), size=(2, 1)), _medium())])
    matrix = ext.SMatrix([1e14, 2e14], {("P0@0", "P1@0"): [1j, 0.5]}, {"P0": _planar_port(6), "P1": fiber})
    return matrix, ext.TimeDomainModel(_pole_residue_matrix({("a@0", "b@0"): 2e-12}), 1e-14)


def _component_names(result):
    return sorted(c.name for c in result["components"]), sorted(t.name for t in result["technologies"])


def _circuit_bytes():
    def extra(writer, stored):
        objects = _circuit_objects(writer, 6)
        return b"\x08" + uint(len(objects)) + b"".join(b"\x0a" + bytes([k]) + uint(loc) for k, loc in objects)

    return _value_bytes(None, extra=extra)


def _solids_and_variables_bytes():
    def extra(writer, stored):
        first = _extruded_record(writer, 6)
        solid = _solid_record(writer, 6, 2, _constructive(6, [first], [_extruded_record(writer, 6, axis=0)], 1))
        polyhedron = _solid_record(writer, 6, 0, _polyhedron(6, [(0, 0, 0), (U, 0, 0), (0, U, 0)], [(0, 1, 2)]))
        objects = b"".join(b"\x0a\x09" + uint(loc) for loc in (solid, polyhedron))
        return b"\x08" + uint(4) + objects + _random_variable(1, (1.0, 0.1)) + _random_variable(3, (1, 2, 3))

    return _value_bytes(None, extra=extra)


def _solids_and_variables_loaded(result):
    solid, polyhedron, normal, discrete = result
    return (solid.operation == "*" and len(polyhedron.triangles) == 1
            and normal == ext.RandomVariable("w", value=1.0, stdev=0.1)
            and discrete == ext.RandomVariable("w", values=[1, 2, 3]))


# (file, read from bytes, what the intact file loads)
SWEEPS = {
    "hierarchy": (lambda: _hierarchy(6), False, lambda result: _component_names(result) == (["other", "top"], ["tech"])),
    "technology": (lambda: _technology_file(2), False, lambda result: _component_names(result) == ([], ["tech"])),
    "values": (lambda: _value_bytes(tsr6.value({"a": [1, (2.0, "x")]})), True,
               lambda result: result == {"a": [1, (2.0, "x")]}),
    "circuit": (_circuit_bytes, True, lambda result: result == _circuit_expected()),
    "solids and random variables": (_solids_and_variables_bytes, True, _solids_and_variables_loaded),
}


@pytest.mark.robustness
@pytest.mark.parametrize("make, from_bytes, intact_check", SWEEPS.values(), ids=SWEEPS.keys())
def test_damaged_files_raise_or_load(tmp_path, make, from_bytes, intact_check, registry):
    data = make()
    target = tmp_path / "damaged.tsr"

    def load(damaged):
        if from_bytes:
            return ext._from_bytes(bytes(damaged))
        return ext.load_tsr(write(target, damaged), set_config=False)

    assert intact_check(load(data))
    raised = 0
    damaged_copies = [data[:end] for end in range(len(data))]
    rng = random.Random(len(data))
    for _ in range(300):
        damaged = bytearray(data)
        damaged[rng.randrange(26, len(data))] = rng.randrange(256)
        damaged_copies.append(bytes(damaged))
    for damaged in damaged_copies:
        try:
            load(damaged)
        except (RuntimeError, TypeError, ValueError, AttributeError, UnicodeDecodeError, OverflowError, re.error):
            raised += 1
    # Every truncation breaks the size field at least.
    assert raised >= len(data)


def _placed_leaf(updates=(None, None, None, None), kwargs=None):
    """A component "top" placing "leaf" once with the given update dictionaries; the technology
    holds the given parametric keyword arguments."""
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6, data=tsr6.parametric("f", kwargs)))
    writer.technology(tech, "tech", "1.0")
    leaf = writer.add(13, tsr6.component_body(6, "leaf", tech))
    writer.component(leaf, "leaf", explicit=False)
    reference = writer.add(14, tsr6.reference_body(6, leaf, updates=updates))
    writer.component(writer.add(13, tsr6.component_body(6, "top", tech, references=[reference])), "top")
    return writer.bytes()


@pytest.mark.robustness
@pytest.mark.parametrize("updates, kwargs", [
    (([1], None, None, None), None),
    ((None, None, {"a": 1}, "x"), None),
    ((None, None, None, None), (1, 2)),
], ids=["technology updates", "s-matrix keywords", "parametric keywords"])
def test_stored_dictionaries_that_are_not_dictionaries(path, updates, kwargs):
    with pytest.raises(RuntimeError, match="invalid or corrupted file"):
        ext.load_tsr(write(path, _placed_leaf(updates, kwargs)), set_config=False)
    intact = ext.load_tsr(write(path, _placed_leaf((None, {"b": 2}, None, None), {"k": 1})), set_config=False)
    (top,) = intact["components"]
    assert top.references[0].component_updates == {"b": 2}
    assert top.technology.parametric_kwargs == {"k": 1}


@pytest.mark.robustness
def test_loading_goes_on_after_a_failed_python_value(path):
    # Both components name their function by text that is not UTF-8: the first failure's error is
    # raised, and the second component is read with no exception pending.
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6))
    writer.technology(tech, "tech", "1.0")
    bad_name = b"\x05" + string(b"f\xce(") + tsr6.value(None) + tsr6.value(None)
    for name in ("c", "d", "e"):
        writer.component(writer.add(13, tsr6.component_body(6, name, tech, data=bad_name)), name)
    with pytest.raises(UnicodeDecodeError):
        ext.load_tsr(write(path, writer.bytes()), set_config=False)
    stream = ext.TsrStream(path, set_config=False)
    with pytest.raises(UnicodeDecodeError):
        stream.load_component("c")


@pytest.mark.robustness
@pytest.mark.parametrize("version", [2, 5])
def test_records_end_where_the_next_listed_record_starts(path, version):
    writer = Tsr6Writer(version=version)
    media = _media(writer, version)
    tech = writer.add(3, tsr6.technology_body(version, media=media))
    writer.technology(tech, "tech", "1.0")
    component = writer.add(13, tsr6.component_body(version, "c", tech))
    writer.component(component, "c")
    data = bytearray(writer.bytes())
    assert _component_names(ext.load_tsr(write(path, data), set_config=False)) == (["c"], ["tech"])
    # The technology ends in the skipped text "written by hand"; its length is made to take the
    # component's first 20 bytes as well.
    assert data[component - 16 : component] == string("written by hand")
    data[component - 16] = uint(35)[0]
    with raises("File input error."):
        ext.load_tsr(write(path, data), set_config=False)


# ---- Paths ----


def _path(version, sections, flags=0, origin=(10 * U, 0), width=U, offset=0):
    out = b"\x03" + bytes([flags]) + tsr6.vector(*origin) + tsr6.sint(width) + tsr6.sint(offset)
    out += tsr6.uint(len(sections)) + b"".join(sections)
    return out + tsr6.trailer(version)


def _segment(version, points, width=b"\x00" + tsr6.real(U), offset=b"\x00" + tsr6.real(0), evals=(0, 10000), kind=0):
    out = bytes([kind])
    if version >= 6:
        out += tsr6.uint(evals[0]) + tsr6.uint(evals[1])
    return out + width + offset + tsr6.points(points) + tsr6.real(0.0) + b"\x00"


@pytest.mark.parametrize("version", [4, 5, 6])
def test_segment_path(path, version):
    record = _path(version, [_segment(version, [(0, 0), (10 * U, 0)])], flags=8)
    component = _load_one(path, _file_with_structures(version, [record]))
    (loaded,) = component.structures[(1, 0)]
    assert loaded.length() == pytest.approx(10)
    assert loaded.area() == pytest.approx(ext.Path((0, 0), 1).segment((10, 0)).area())
    assert loaded.area() == pytest.approx(10)


def test_unknown_section_type_drops_the_path(path):
    record = _path(6, [_segment(6, [(0, 0), (10 * U, 0)], kind=9)])
    with raises("Unexpected PathSection type: invalid or corrupted file."):
        ext.load_tsr(write(path, _file_with_structures(6, [record])), set_config=False)


def test_unknown_structure_type(path):
    with raises("Unexpected structure type: invalid or currupted file."):
        ext.load_tsr(write(path, _file_with_structures(6, [b"\x07"])), set_config=False)


def _parametric_width(version, offset):
    """Width 1 + u micrometres (the value, then its derivative); the offset is stored from version 5."""
    out = b"\x03" + tsr6.uint(1) + tsr6.string("u") + tsr6.uint(2)
    out += tsr6.string("w") + tsr6.string("1 + u") + tsr6.real(0) + tsr6.string("dw") + tsr6.string("1") + tsr6.real(0)
    out += tsr6.real(1.0)
    return out + (tsr6.real(offset) if version >= 5 else b"")


@pytest.mark.parametrize("version, offset", [(4, 0), (5, 0.5), (6, 0.5)])
def test_interpolators_by_version(path, version, offset):
    sections = [
        _segment(version, [(0, 0), (10 * U, 0)], width=_parametric_width(version, offset * U)),
        # Constant values are truncated toward zero to whole internal units.
        _segment(version, [(10 * U, 0), (20 * U, 0)], width=b"\x00" + tsr6.real(U + 0.7),
                 offset=b"\x00" + tsr6.real(-2.7)),
    ]
    component = _load_one(path, _file_with_structures(version, [_path(version, sections)]))
    (loaded,) = component.structures[(1, 0)]
    assert loaded.at(0, output="width") == pytest.approx(1 + offset)
    assert loaded.at(0.5, output="width") == pytest.approx(1.5 + offset)
    assert loaded.at(1.5, output="width") == 1.0
    assert loaded.at(1.5, output="offset") == pytest.approx(-2e-5, abs=1e-12)
