"""Reading object files of versions 1 to 6. Every fixture is written by tests/tsr6_format.py."""

import re
import struct

import pytest

from tessarindle import config
from tessarindle import extension as ext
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
    location = writer.add(13, string("c"))
    writer.component(location, "c")
    with raises("Legacy records of kind 13 are not supported yet."):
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
