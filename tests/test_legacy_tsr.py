"""Reading object files of versions 1 to 6. Every fixture is written by tests/tsr6_format.py."""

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


def test_unbuilt_kind_is_refused(path):
    writer = Tsr6Writer()
    tech = writer.add(3, tsr6.technology_body(6))
    port3d = writer.add(11, b"\x00")
    with raises("Object not found in file table: invalid or corrupted file."):
        writer.component(writer.add(13, tsr6.component_body(6, "unlisted technology", tech)), "u")
        ext.TsrStream(write(path, writer.bytes())).load_component("u")
    writer.technology(tech, "tech", "1.0")
    body = tsr6.component_body(6, "c", tech)
    # The same component with one 3D port.
    body = string("c") + uint(tech) + uint(0) + uint(1) + string("p") + uint(port3d) + body[len(string("c")) + len(uint(tech)) + 2 :]
    writer.component(writer.add(13, body), "c")
    with raises("Legacy records of kind 11 are not supported yet."):
        ext.load_tsr(write(path, writer.bytes()), set_config=False)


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
    with raises("Exactly 1 positional argument expected."):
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
