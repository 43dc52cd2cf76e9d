"""Layout files as other tools write them, read and written without a silent change: circle
recognition that leaves slivers alone, GDSII reals with a zero mantissa, texts with line feeds
in OASIS, zero- and odd-width paths, the order of GDSII properties, byte-stable round trips and
the order of top-level cells."""

import fractions
import math
import struct
import warnings

import numpy as np
import pytest

import sorvex

import tessarindle as tr
from gds_bytes import (ANGLE, BGNLIB, BGNSTR, LAYER, MAG, PROPATTR, PROPVALUE, REAL8, SNAME, SREF, STRING, TEXT,
                       TEXTTYPE, UNITS, WIDTH, XY, bits, boundary, element, int16, library, offset_of, parse, real, real_bytes,
                       record, sref, structure, text, xy)
from gds_bytes import box as gds_box
from gds_bytes import path as gds_path
from oasis_format import file_with, parse_file, point_list, sint, string, uint

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def load(path, **kwargs):
    """load_layout and the texts of the RuntimeWarnings it issued."""
    kwargs.setdefault("technology", TECHNOLOGY)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = tr.load_layout(path, **kwargs)
    assert all(w.category is RuntimeWarning for w in caught)
    return result, [str(w.message) for w in caught]


def write(path, *components, **kwargs):
    """write_layout and the texts of the RuntimeWarnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tr.write_layout(path, *components, **kwargs)
    assert all(w.category is RuntimeWarning for w in caught)
    return [str(w.message) for w in caught]


def load_bytes(tmp_path, data, name="in.gds"):
    path = tmp_path / name
    path.write_bytes(data)
    return load(path)


def component(name):
    return tr.Component(name, TECHNOLOGY)


def nm(points):
    return [(round(x * 1000), round(y * 1000)) for x, y in np.asarray(points)]


def shoelace(points):
    p = np.asarray(points, dtype=float)
    return 0.5 * abs(np.dot(p[:, 0], np.roll(p[:, 1], -1)) - np.dot(p[:, 1], np.roll(p[:, 0], -1)))


# ---- circle recognition ----


def band(radius_in, radius_out, start, stop, count):
    """A closed band between two arcs about the origin, `count` vertices on each arc (nm)."""
    angles = np.linspace(math.radians(start), math.radians(stop), count)
    outer = [(round(radius_out * math.cos(a)), round(radius_out * math.sin(a))) for a in angles]
    inner = [(round(radius_in * math.cos(a)), round(radius_in * math.sin(a))) for a in angles[::-1]]
    return outer + inner


def regular(count, radius, center=(0, 0), phase=0.0, clockwise=False):
    sense = -1 if clockwise else 1
    return [(round(center[0] + radius * math.cos(phase + sense * 2 * math.pi * i / count)),
             round(center[1] + radius * math.sin(phase + sense * 2 * math.pi * i / count))) for i in range(count)]


# Outlines whose vertices all lie within the tolerance of one circle, with short edges, but that do
# not go around it: they stay polygons.
SLIVERS = {
    "3 nm by 121 nm on 14 degrees": band(502, 505, 83, 97, 12),
    "half a ring 3 nm wide": band(502, 505, 0, 180, 24),
    "three quarters of a ring, 2 nm wide": band(1001, 1003, 0, 270, 40),
}


@pytest.mark.parametrize("name", SLIVERS)
def test_slivers_on_an_arc_stay_polygons(tmp_path, name):
    outline = SLIVERS[name]
    result, messages = load_bytes(tmp_path, library(structure("A", boundary(outline))))
    (shape,) = result["A"].structures[(1, 0)]
    assert messages == []
    assert isinstance(shape, tr.Polygon), shape
    assert sorted(nm(shape.vertices)) == sorted(outline)
    assert shape.area() == pytest.approx(shoelace(outline) * 1e-6, rel=1e-9)


# Regular polygons of real circles (with at least the vertices the tolerance asks for at their
# radius): any phase, either sense, centred anywhere, snapped to the grid.
CIRCLES = [
    (24, 503, (0, 0), 0.0, False),
    (32, 1000, (12345, -7500), 0.1, False),
    (72, 5000, (-3, 4), 0.0, True),
    (256, 50000, (0, 0), math.pi / 256, False),
    (720, 500000, (1000000, 2000000), 0.3, True),
]


@pytest.mark.parametrize("count, radius, center, phase, clockwise", CIRCLES)
def test_regular_polygons_are_circles(tmp_path, count, radius, center, phase, clockwise):
    outline = regular(count, radius, center, phase, clockwise)
    result, messages = load_bytes(tmp_path, library(structure("A", boundary(outline))))
    (shape,) = result["A"].structures[(1, 0)]
    assert messages == []
    assert isinstance(shape, tr.Circle)
    assert np.asarray(shape.radius).ravel()[0] * 1000 == pytest.approx(radius, abs=1)
    assert nm([shape.center])[0] == pytest.approx(center, abs=1)


# Regular polygons as other tools round them (each vertex to the nearest database unit), from tens of
# nanometres to tens of micrometres: (vertices, radius and centre in nm, phase, clockwise).
ROUND_TRIPS = [
    (16, 41, (0, 0), 0.0, False),
    (16, 41.3, (7, -3), 0.3, False),
    (32, 73, (1234, 5678), 0.0, False),
    (24, 503, (-3, 4), 0.1, True),
    (64, 1717.76, (-5962, 9860), 0.96, False),
    (128, 3423.58, (6457, -2564), 0.0, False),
    (128, 11939.48, (4740, 2821), 0.0, False),
    (160, 20000.5, (-20000, 3), math.pi / 160, True),
    (256, 47000, (100000, -100000), 0.01, False),
]


def gds_vertices(data):
    """The points of every XY record, without the closing one."""
    points = []
    for _, kind, _, payload in parse(data):
        if kind == XY:
            values = struct.unpack(f">{len(payload) // 4}i", payload)
            points.append(list(zip(values[0::2], values[1::2]))[:-1])
    return points


@pytest.mark.parametrize("count, radius, center, phase, clockwise", ROUND_TRIPS)
def test_circles_hold_still_over_write_and_load_cycles(tmp_path, count, radius, center, phase, clockwise):
    outline = regular(count, radius, center, phase, clockwise)
    files = [tmp_path / "0.gds"] + [tmp_path / f"{k}.gds" for k in range(1, 5)]
    files[0].write_bytes(library(structure("A", boundary(outline))))
    circles = []
    for before, after in zip(files, files[1:]):
        result, messages = load(before)
        (shape,) = result["A"].structures[(1, 0)]
        assert isinstance(shape, tr.Circle) and messages == []
        circles.append((nm([shape.center])[0], shape.radius, shape.rotation, shape.min_evals))
        assert write(after, result["A"]) == []
    # The first load moves no vertex by more than one database unit in x or y; from then on the
    # circle and its file stay as they are.
    (written,) = gds_vertices(files[1].read_bytes())
    assert len(written) == count
    assert max(min(max(abs(x - u), abs(y - v)) for u, v in written) for x, y in outline) <= 1
    assert circles[1:] == circles[:1] * 3
    assert {without_timestamps(f.read_bytes()) for f in files[1:]} == {without_timestamps(files[1].read_bytes())}


@pytest.mark.parametrize("mode", ["compact", "spilled"])
def test_circles_read_alike_in_every_load_mode(tmp_path, mode):
    outlines = [regular(*case) for case in ROUND_TRIPS]
    data = library(structure("A", *[boundary(outline) for outline in outlines]))
    expected, _ = load_in_mode(tmp_path, data, "in.gds", "normal")
    result, messages = load_in_mode(tmp_path, data, "in.gds", mode)
    assert messages == []

    def circles(component):
        return sorted((nm([s.center])[0], round(s.radius * 1e5), s.rotation, s.min_evals)
                      for s in component.structures[(1, 0)])

    assert len(circles(expected["A"])) == len(outlines)
    assert circles(result["A"]) == circles(expected["A"])


@pytest.mark.parametrize("count, radius, center, phase, clockwise", ROUND_TRIPS[::2])
def test_circles_hold_still_through_oasis(tmp_path, count, radius, center, phase, clockwise):
    """Whatever form the OASIS writer gives a circle, the second and the third write agree."""
    files = [tmp_path / "0.gds"] + [tmp_path / f"{k}.oas" for k in range(1, 4)]
    files[0].write_bytes(library(structure("A", boundary(regular(count, radius, center, phase, clockwise)))))
    for before, after in zip(files, files[1:]):
        result, messages = load(before)
        assert messages == []
        write(after, result["A"])
    assert files[3].read_bytes() == files[2].read_bytes()


# ---- outlines without area ----


def oasis_rectangle(x, y, w, h, layer=1):
    return uint(20) + bytes([0x7B]) + uint(layer) + uint(0) + uint(w) + uint(h) + sint(x) + sint(y)


def oasis_polygon(points, layer=1):
    return uint(21) + bytes([0x3B]) + uint(layer) + uint(0) + point_list(points) + sint(points[0][0]) + \
        sint(points[0][1])


def oasis_trapezoid(w, h, a, b, x=0, y=0):
    return uint(23) + bytes([0x7B]) + uint(1) + uint(0) + uint(w) + uint(h) + sint(a) + sint(b) + sint(x) + sint(y)


def oasis_circle(x, y, radius, layer=1):
    return uint(27) + bytes([0x3B]) + uint(layer) + uint(0) + uint(radius) + sint(x) + sint(y)


# Each in a cell with a square on layer 2, which stays.
FLAT = {
    "GDSII points on one line": boundary([(0, 0), (5, 0), (3, 0)]),
    "GDSII outline traced back and forth": boundary([(0, 0), (5, 0), (0, 0), (5, 0)]),
    "GDSII spike out and back": boundary([(0, 10), (2, 12), (4, 10), (2, 12)]),
    "GDSII diagonal with a repeat": boundary([(0, 0), (1, 1), (2, 2), (3, 3), (1, 1)]),
    "GDSII BOX of zero height": gds_box([(0, 8), (5, 8), (5, 8), (0, 8)]),
    "OASIS RECTANGLE of zero height": oasis_rectangle(0, 8, 5, 0),
    "OASIS RECTANGLE of zero width": oasis_rectangle(3, 8, 0, 5),
    "OASIS POLYGON on one line": oasis_polygon([(0, 0), (1, 1), (2, 2), (3, 3), (1, 1)]),
    # The outline traced back and forth as gdstk writes it.
    "OASIS TRAPEZOID of zero height": oasis_trapezoid(5, 0, -5, 5),
    "OASIS CIRCLE of radius 0": oasis_circle(3, 3, 0),
}
MODES = ["normal", "compact", "spilled"]


def flat_file(tmp_path, name, *records):
    if name.startswith("GDSII"):
        return library(structure("A", *records, boundary([(0, 0), (4, 0), (4, 4), (0, 4)], layer=2))), "in.gds"
    return file_with(uint(14) + string("A") + b"".join(records) + oasis_rectangle(0, 0, 4, 4, layer=2)), "in.oas"


def load_in_mode(tmp_path, data, name, mode):
    path = tmp_path / name
    path.write_bytes(data)
    scratch = tmp_path / "scratch"
    scratch.mkdir(exist_ok=True)
    previous = tr.extension._set_compact_origin_budget(1 if mode == "spilled" else 1 << 40)
    try:
        return load(path, compact=mode != "normal", temp_dir=scratch)
    finally:
        tr.extension._set_compact_origin_budget(previous)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", FLAT)
def test_outlines_without_area_are_left_out(tmp_path, name, mode):
    data, file = flat_file(tmp_path, name, FLAT[name], FLAT[name])
    result, messages = load_in_mode(tmp_path, data, file, mode)
    assert {layer: [type(s).__name__ for s in items] for layer, items in result["A"].structures.items()} == \
        {(2, 0): ["Rectangle"]}
    what = "circle of radius 0" if "CIRCLE" in name else "polygon with fewer than three vertices"
    assert messages == [f"layout {what} was skipped"]


# Outlines with area that have vertices in line with their neighbours: loaded as they are.
IN_LINE = {
    "square with a midpoint": [(0, 0), (5, 0), (10, 0), (10, 10), (0, 10)],
    "triangle with a spike": [(0, 0), (10, 0), (10, 10), (10, 20), (10, 10)],
    "square with a back-and-forth tail": [(0, 0), (10, 0), (10, 10), (0, 10), (0, 20), (0, 15)],
}


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("name", IN_LINE)
@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_outlines_with_area_and_points_in_line_stay(tmp_path, name, mode, suffix):
    outline = IN_LINE[name]
    record = boundary(outline) if suffix == "gds" else oasis_polygon(outline)
    data, file = flat_file(tmp_path, ("GDSII " if suffix == "gds" else "OASIS ") + name, record)
    result, messages = load_in_mode(tmp_path, data, file, mode)
    (shape,) = result["A"].structures[(1, 0)]
    assert messages == []
    assert shape.area() == pytest.approx(shoelace(outline) * 1e-6, rel=1e-9)


# ---- GDSII reals ----


def reference_with(*records):
    return library(structure("B", boundary([(0, 0), (10, 0), (10, 10)])),
                   structure("A", element(SREF, text(SNAME, "B"), *records, xy((5, 6)))))


ZERO_PATTERNS = [bytes([0x40]) + bytes(7), bytes([0x80]) + bytes(7), bytes([0xC1]) + bytes(7), bytes([0x7F]) + bytes(7)]


@pytest.mark.parametrize("pattern", ZERO_PATTERNS, ids=lambda p: p[:1].hex())
def test_zero_mantissa_reads_as_zero(tmp_path, pattern):
    angle = record(ANGLE, REAL8, pattern)
    data = reference_with(bits(0x1A, 0, 0), angle)
    result, messages = load_bytes(tmp_path, data)
    (reference,) = result["A"].references
    assert reference.rotation == 0 and reference.scaling == 1
    file = tmp_path / "in.gds"
    assert messages == [f"{file}: ANGLE record at byte {offset_of(data, ANGLE)} in transform: "
                        "noncanonical zero real was read as 0"]
    # In a TEXT, and as the database unit (where zero is refused as a unit).
    data = library(structure("A", element(TEXT, int16(LAYER, 1), int16(TEXTTYPE, 0), bits(0x1A, 0, 0), angle,
                                          xy((1, 2)), text(STRING, "t"))))
    result, messages = load_bytes(tmp_path, data)
    assert [lb.rotation for lb in result["A"].labels[(1, 0)]] == [0]
    assert messages == [f"{file}: ANGLE record at byte {offset_of(data, ANGLE)} in TEXT: "
                        "noncanonical zero real was read as 0"]
    data = library().replace(real(UNITS, 1e-3, 1e-9), record(UNITS, REAL8, real_bytes(1e-3) + pattern))
    file.write_bytes(data)
    with pytest.raises(RuntimeError) as info:
        tr.load_layout(file, technology=TECHNOLOGY)
    assert str(info.value) == f"{file}: UNITS record at byte {offset_of(data, UNITS)} in library UNITS: " \
                              "units must be positive"


def unnormalized(value, digits=1):
    """The real of `value` with its mantissa shifted right by `digits` hexadecimal digits and its
    exponent raised to match: the value less the digits shifted out."""
    pattern = int.from_bytes(real_bytes(value), "big")
    head, mantissa = pattern >> 56, pattern & (2**56 - 1)
    return bytes([head + digits]) + (mantissa >> 4 * digits).to_bytes(7, "big")


def value_of(pattern):
    """The exact value of an 8-byte GDSII real."""
    mantissa = fractions.Fraction(int.from_bytes(pattern[1:], "big"), 2**56)
    return (-1 if pattern[0] & 0x80 else 1) * mantissa * fractions.Fraction(16) ** ((pattern[0] & 0x7F) - 64)


def test_unnormalized_reals_are_read_by_their_value(tmp_path):
    assert unnormalized(2.0) == bytes([0x42, 0x02, 0, 0, 0, 0, 0, 0])
    file = tmp_path / "in.gds"
    # MAG and ANGLE of references, twice each: one warning at the first, with the count.
    data = library(structure("B", boundary([(0, 0), (10, 0), (10, 10)])),
                   structure("A", *[element(SREF, text(SNAME, "B"), bits(0x1A, 0, 0), record(MAG, REAL8, unnormalized(m)),
                                            record(ANGLE, REAL8, unnormalized(a, 3)), xy((5 * k, 6)))
                                    for k, (m, a) in enumerate([(2.0, 90.0), (0.5, 30.0)])]))
    result, messages = load_bytes(tmp_path, data)
    assert [(r.scaling, r.rotation) for r in result["A"].references] == [(2.0, 90.0), (0.5, 30.0)]
    assert messages == [f"{file}: MAG record at byte {offset_of(data, MAG)} in transform: "
                        "unnormalized real was read by its value (4 occurrences)"]
    # In a TEXT.
    data = library(structure("A", element(TEXT, int16(LAYER, 1), int16(TEXTTYPE, 0), bits(0x1A, 0, 0),
                                          record(MAG, REAL8, unnormalized(3.0, 2)), xy((1, 2)), text(STRING, "t"))))
    result, messages = load_bytes(tmp_path, data)
    assert [lb.scaling for lb in result["A"].labels[(1, 0)]] == [3.0]
    assert messages == [f"{file}: MAG record at byte {offset_of(data, MAG)} in TEXT: "
                        "unnormalized real was read by its value"]
    # Either real of UNITS, and a mantissa of one unit in the last place: the layout and the other
    # warnings are those of the same values written normalized.
    square = structure("A", boundary([(0, 0), (1000, 0), (1000, 1000), (0, 1000)]))
    tiny = bytes([0x47]) + bytes(6) + bytes([1])  # 2^-28 m
    for user, metres in [(unnormalized(1e-3), real_bytes(1e-9)), (real_bytes(1e-3), unnormalized(1e-9, 2)),
                         (real_bytes(1e-3), tiny)]:
        plain = library(square).replace(real(UNITS, 1e-3, 1e-9), real(UNITS, value_of(user), value_of(metres)))
        expected, others = load_bytes(tmp_path, plain)
        data = library(square).replace(real(UNITS, 1e-3, 1e-9), record(UNITS, REAL8, user + metres))
        assert data != plain
        warning = f"{file}: UNITS record at byte {offset_of(data, UNITS)} in library UNITS: " \
                  "unnormalized real was read by its value"
        # Twice: units met before are kept decoded, and warn again as the first time.
        for _ in range(2):
            result, messages = load_bytes(tmp_path, data)
            assert np.allclose(result["A"].structures[(1, 0)][0].to_polygon().vertices,
                               expected["A"].structures[(1, 0)][0].to_polygon().vertices, rtol=1e-12, atol=0)
            assert messages == ["; ".join(others + [warning])]


# ---- texts in OASIS ----

ODD_TEXTS = ["two\nlines", "tab\there", "caf\u00e9", "bell\x07\x7f", "\r\n"]


def text_record(info, *fields):
    return uint(19) + bytes([info]) + b"".join(fields)


def test_oasis_texts_keep_every_byte(tmp_path):
    raw = [t.encode() for t in ODD_TEXTS]
    # Inline strings, and one through the TEXTSTRING table (after its use).
    body = uint(14) + string("A")
    for k, t in enumerate(raw):
        body += uint(19) + bytes([0x5B]) + uint(len(t)) + t + uint(1) + uint(0) + sint(10 * k) + sint(0)
    body += text_record(0x7B, uint(0), uint(2), uint(0), sint(0), sint(50))
    body += uint(5) + uint(len(raw[0])) + raw[0]
    path = tmp_path / "texts.oas"
    path.write_bytes(file_with(body))
    result, messages = load(path)
    texts = sorted(lb.text for lb in result["A"].labels[(1, 0)]) + [lb.text for lb in result["A"].labels[(2, 0)]]
    assert texts == sorted(ODD_TEXTS) + ["two\nlines"]
    assert messages == ["6 OASIS text strings with characters outside the a-string range were kept as read"]


def test_oasis_text_written_by_gdstk_loads_unchanged(tmp_path):
    gdstk = pytest.importorskip("gdstk")
    lib = gdstk.Library()
    cell = lib.new_cell("A")
    cell.add(gdstk.rectangle((0, 0), (1, 1)))
    cell.add(gdstk.Label("first line\nsecond line", (1, 2)))
    lib.write_oas(str(tmp_path / "g.oas"))
    result, messages = load(tmp_path / "g.oas")
    assert [lb.text for lb in result["A"].labels[(0, 0)]] == ["first line\nsecond line"]
    assert len(messages) == 1 and "kept as read" in messages[0]


def test_oasis_writer_replaces_characters_outside_the_a_string_range(tmp_path, capfd):
    kdb = pytest.importorskip("klayout.db")
    gdstk = pytest.importorskip("gdstk")
    a, b = component("A"), component("B")
    a.add((1, 0), tr.Rectangle((0, 0), (1, 1)))
    for k, t in enumerate(ODD_TEXTS):
        a.add((2, 0), tr.Label(t, (k, 0)))
    a.add((2, 0), tr.Label("plain", (9, 0)))
    # One "*" for each character, however many bytes it takes.
    a.add((2, 0), tr.Label("5 \u00b5m", (10, 0)), tr.Label("\u20ac\U0001f600!", (11, 0)))
    b.add((2, 0), tr.Label("x\ny", (0, 0)))
    a.add_reference(tr.Reference(b))
    path = tmp_path / "out.oas"
    messages = write(path, a)
    assert messages == ['8 texts with characters outside the OASIS a-string range written with "*" in their place, '
                        "in cells 'A', 'B'"]
    expected = sorted(["two*lines", "tab*here", "caf*", "bell**", "**", "plain", "5 *m", "**!"])
    capfd.readouterr()
    layout = kdb.Layout()
    options = kdb.LoadLayoutOptions()
    options.oasis_expect_strict_mode = 1
    options.warn_level = 3
    layout.read(str(path), options)
    assert capfd.readouterr().err == ""
    texts = sorted(s.text_string for s in layout.cell("A").each_shape(layout.layer(2, 0)) if s.is_text())
    assert texts == expected
    lib = gdstk.read_oas(str(path))
    assert sorted(lb.text for c in lib.cells if c.name == "A" for lb in c.labels) == expected
    result, messages = load(path)
    assert sorted(lb.text for lb in result["A"].labels[(2, 0)]) == expected and messages == []
    # Nothing to replace: no warning.
    b.remove(*b.labels[(2, 0)])
    a.remove(*a.labels[(2, 0)])
    assert write(path, a) == []


def test_oasis_writer_counts_a_byte_outside_utf8_as_one_character(tmp_path):
    """Texts loaded from a GDSII file keep their bytes; written to OASIS, each byte that is not part
    of a UTF-8 sequence is one character, a UTF-8 sequence of several bytes is one too."""
    raw = [b"caf\xe9", b"\xe2\x82z", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"ok\xc3\xa9\xff"]
    labels = [element(TEXT, int16(LAYER, 2), int16(TEXTTYPE, 0), xy((1000 * k, 0)), text(STRING, t))
              for k, t in enumerate(raw)]
    result, _ = load_bytes(tmp_path, library(structure("A", *labels)))
    path = tmp_path / "out.oas"
    messages = write(path, result["A"])
    assert messages == ['6 texts with characters outside the OASIS a-string range written with "*" in their place, '
                        "in cell 'A'"]
    written = sorted(r["text"] for r in parse_file(path.read_bytes()) if r["id"] in (5, 6))
    assert written == sorted([b"caf*", b"**z", b"**", b"***", b"****", b"ok**"])


# ---- paths ----


def zero_width_paths(tmp_path):
    """Cells A (placing B) and B with zero-width paths of 2, 4 and 3 vertices, as loaded from a file."""
    data = library(structure("B", gds_path([(1000, 1000), (2000, 1000), (2000, 3000)], 0)),
                   structure("A", gds_path([(0, 0), (5000, 0)], 0),
                             gds_path([(0, 0), (5000, 0), (5000, 5000), (9000, 5000)], 0, path_type=2),
                             boundary([(0, 0), (1000, 0), (1000, 1000), (0, 1000)], layer=2),
                             sref("B", (20000, 0))))
    result, messages = load_bytes(tmp_path, data, "zero.gds")
    assert messages == []
    return result["A"]


def test_zero_width_paths_are_kept_as_paths_or_named_when_dropped(tmp_path):
    top = zero_width_paths(tmp_path)
    for suffix in ("gds", "oas"):
        path = tmp_path / f"kept.{suffix}"
        assert write(path, top, paths_to_polygons=False) == []
        result, messages = load(path)
        assert messages == []
        kept = result["A"].structures[(1, 0)] + result["B"].structures[(1, 0)]
        assert sorted(len(p.spine()) for p in kept) == [2, 3, 4]
        assert [p.area() for p in kept] == [0, 0, 0]
    records = parse((tmp_path / "kept.gds").read_bytes())
    assert [struct.unpack(">i", r[3])[0] for r in records if r[1] == WIDTH] == [0, 0, 0]
    for suffix in ("gds", "oas"):
        path = tmp_path / f"dropped.{suffix}"
        assert write(path, top) == ["3 zero-width paths left out: a path without width has no polygon "
                                    "(paths_to_polygons=False keeps it as a path), in cells 'A', 'B'"]
        result, _ = load(path)
        assert (1, 0) not in result["A"].structures and (2, 0) in result["A"].structures


ODD_WIDTHS = [(0.999, (0, 0)), (0.001, (0, 0)), (0.5, (0.25, 0.75)), (0.003, (0.5, 0.5)), (0.003, (0.0015, 0.0))]


@pytest.mark.parametrize("width, caps", ODD_WIDTHS)
def test_oasis_paths_keep_their_exact_outline(tmp_path, width, caps):
    kdb = pytest.importorskip("klayout.db")
    top = component("A")
    path = tr.Path((0, 0), width, caps=caps).segment((3, 0)).segment((3, 2))
    top.add((1, 0), path)
    exact = path.area()
    out = tmp_path / "out.oas"
    assert write(out, top, paths_to_polygons=False) == []
    result, _ = load(out)
    assert sum(s.area() for s in result["A"].structures[(1, 0)]) == pytest.approx(exact, rel=1e-9)
    layout = kdb.Layout()
    layout.read(str(out))
    region = kdb.Region(layout.cell("A").begin_shapes_rec(layout.layer(1, 0)))
    assert region.area() * layout.dbu ** 2 == pytest.approx(exact, rel=1e-9)


# ---- shapes without area ----


def flat_shapes():
    """Shapes that have no area on a grid of 1 µm (each drawn on layer 1) and one shape with area."""
    tagged = tr.Polygon([(0, 30), (10, 30), (20, 30.4), (10, 30.3)])  # collinear on the grid
    tagged.properties.add_gds_property(3, "kept apart")  # goes through each writer's slower road
    shapes = [
        tr.Rectangle((0, 0), (10, 0)),  # zero height
        tr.Rectangle((0, 10), (10, 10.4)),  # a height below half a grid step
        tr.Polygon([(0, 20), (10, 20), (20, 20.4), (10, 20.3)]),  # collinear on the grid
        tagged,
        tr.Circle(0.4, (3, 3)),  # rounds to one point
    ]
    return shapes, tr.Rectangle((0, 0), (3, 2))


@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_shapes_without_area_are_left_out_with_a_warning(tmp_path, suffix):
    kdb = pytest.importorskip("klayout.db")
    top, leaf = component("TOP"), component("LEAF")
    shapes, kept = flat_shapes()
    leaf.add((1, 0), *shapes)
    leaf.add((2, 0), kept)
    top.add((1, 0), tr.Rectangle((0, 7), (2, 7)))
    top.add_reference(tr.Reference(leaf))
    path = tmp_path / f"flat.{suffix}"
    saved = tr.config.grid
    try:
        tr.config.grid = 1.0  # shapes made on the finer grid, written on the coarse one
        assert write(path, top) == ["6 shapes without area on the grid left out, in cells 'TOP', 'LEAF'"]
    finally:
        tr.config.grid = saved
    result, messages = load(path)
    assert messages == []
    assert list(result["LEAF"].structures) == [(2, 0)] and result["TOP"].structures == {}
    (shape,) = result["LEAF"].structures[(2, 0)]
    assert shape.area() == pytest.approx(6)
    layout = kdb.Layout()
    layout.read(str(path))
    counts = {(layout.get_info(i).layer, layout.get_info(i).datatype): layout.cell("LEAF").shapes(i).size()
              for i in layout.layer_indexes()}
    assert {key: n for key, n in counts.items() if n} == {(2, 0): 1}


# ---- GDSII properties and byte-stable round trips ----


@pytest.mark.parametrize("pairs, expected", [
    ([(1, "A"), (2, "B"), (1, "C")], ((1, b"C\x00"), (2, b"B\x00"))),
    ([(9, "x"), (2, "y"), (5, "z")], ((9, b"x\x00"), (2, b"y\x00"), (5, b"z\x00"))),
    ([(3, "a"), (3, "b"), (1, "c"), (3, "d")], ((3, b"d\x00"), (1, b"c\x00"))),
])
def test_gds_properties_keep_the_file_order(tmp_path, pairs, expected):
    data = library(structure("B", boundary([(0, 0), (10, 0), (10, 10)])),
                   structure("A", boundary([(0, 0), (10, 0), (10, 10)], props=pairs), sref("B", (0, 0), props=pairs),
                             element(TEXT, int16(LAYER, 2), int16(TEXTTYPE, 0), xy((0, 0)), text(STRING, "t"),
                                     *[record(PROPATTR, 2, struct.pack(">H", a)) + text(PROPVALUE, v)
                                       for a, v in pairs])))
    result, _ = load_bytes(tmp_path, data)
    a = result["A"]
    (shape,) = a.structures[(1, 0)]
    (lb,) = a.labels[(2, 0)]
    (reference,) = a.references
    for item in (shape, lb, reference):
        assert item.properties.S_GDS_PROPERTY == (expected[0] if len(expected) == 1 else expected)
    # Written in that order, each attribute once.
    a.structures[(1, 0)][0].properties.add_gds_property(expected[0][0], "again")
    out = tmp_path / "out.gds"
    write(out, a)
    written = [(r[1], r[3]) for r in parse(out.read_bytes()) if r[1] in (PROPATTR, PROPVALUE)]
    attributes = [struct.unpack(">H", p)[0] for t, p in written if t == PROPATTR]
    assert attributes == [e[0] for e in expected] * 3
    assert written[1][1].rstrip(b"\0") == b"again"


def without_timestamps(data):
    """The bytes with the dates of BGNLIB and BGNSTR set to zero."""
    out = bytearray(data)
    for offset, kind, _, payload in parse(data):
        if kind in (BGNLIB, BGNSTR):
            out[offset + 4:offset + 4 + len(payload)] = bytes(len(payload))
    return bytes(out)


def everything():
    leaf, top = component("LEAF"), component("TOP")
    polygon = tr.Polygon([(0, 0), (3, 0), (1, 2)])
    rectangle = tr.Rectangle((0, 0), (2, 1))
    kept = tr.Path((0, 0), 0.2).segment((4, 0)).segment((4, 3))
    odd = tr.Path((0, 5), 0.003).segment((2, 5))
    circle = tr.Circle(2, (10, 10))
    text_label = tr.Label("note", (1, 1))
    for k, item in enumerate((polygon, rectangle, kept, odd, circle, text_label)):
        item.properties.add_gds_property(7, f"seven {k}")
        item.properties.add_gds_property(2, "two")
        item.properties.add_gds_property(7, f"last {k}")
    for k, item in enumerate((polygon, rectangle, kept, odd, circle)):
        leaf.add((k + 1, 0), item)
    leaf.add((9, 0), text_label)
    single = tr.Reference(leaf, (20, 0), rotation=30)
    array = tr.Reference(leaf, (0, 40), columns=3, rows=2, spacing=(30, 20))
    flat = tr.Reference(leaf, (0, -40), columns=2, rows=1, spacing=(0, 0))
    for k, reference in enumerate((single, array, flat)):
        reference.properties.add_gds_property(4, f"ref {k}")
        reference.properties.add_gds_property(1, "one")
        top.add_reference(reference)
    return top


# A file written from a loaded layout reads back into the same layout and is written again byte for
# byte. (The first file may differ from the second: a path written as polygons comes back as a
# polygon, and a loaded path with several vertices joins its segments as polygons do. A circle goes
# to both formats as its polygon and comes back as the circle that gives that polygon again.)
@pytest.mark.parametrize("suffix", ["gds", "oas"])
@pytest.mark.parametrize("paths_to_polygons", [True, False])
def test_write_read_write_is_byte_identical(tmp_path, suffix, paths_to_polygons):
    first, second, third = (tmp_path / f"{k}.{suffix}" for k in "123")
    write(first, everything(), paths_to_polygons=paths_to_polygons)
    loaded, _ = load(first)
    write(second, *tr.find_top_level(*loaded.values()), paths_to_polygons=paths_to_polygons)
    loaded, _ = load(second)
    write(third, *tr.find_top_level(*loaded.values()), paths_to_polygons=paths_to_polygons)
    assert without_timestamps(third.read_bytes()) == without_timestamps(second.read_bytes())
    if suffix == "oas" and paths_to_polygons:
        assert second.read_bytes() == first.read_bytes()


@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_top_level_order_survives_save_and_reload(tmp_path, suffix):
    names = ["m", "b", "z", "a", "q", "c", "y", "d", "x", "e", "k", "f"]
    tops = []
    shared = component("SHARED")
    shared.add((1, 0), tr.Rectangle((0, 0), (1, 1)))
    for name in names:
        c = component(name)
        c.add_reference(tr.Reference(shared))
        tops.append(c)
    found = [c.name for c in tr.find_top_level(*tops, shared)]
    assert found == sorted(names)
    path = tmp_path / f"tops.{suffix}"
    write(path, *tops)
    loaded, _ = load(path)
    assert [c.name for c in tr.find_top_level(*loaded.values())] == found
    assert [c.name for c in tr.find_top_level(*reversed(list(loaded.values())))] == found


# ---- references a file cannot hold ----


def placed_copies(top):
    """Each copy a component's references place: origin in nm, rotation in whole turns' remainder,
    magnification and reflection."""
    return sorted((*nm([copy.origin])[0], round(copy.rotation % 360, 6), copy.scaling, copy.x_reflection)
                  for reference in top.references for copy in reference.get_repetition())


def placing(**kwargs):
    leaf = component("LEAF")
    leaf.add((1, 0), tr.Rectangle((0, 0), (1, 1)))
    top = component("TOP")
    top.add_reference(tr.Reference(leaf, **kwargs))
    return top


HUGE = 6e13  # um: two of them leave the 64-bit range of internal units
# (ending, the reference refused, an intact neighbour, the writer's message)
UNWRITABLE = [
    ("gds", dict(scaling=1e300), dict(scaling=1e75), "magnification 1e+300 is outside the range of a GDSII real"),
    ("gds", dict(scaling=1e-300), dict(scaling=1e-75), "magnification 1e-300 is outside the range of a GDSII real"),
    ("gds", dict(rotation=-1e300), dict(rotation=-1e75), "rotation -1e+300 is outside the range of a GDSII real"),
    ("gds", dict(origin=(0, -3e6)), dict(origin=(0, -2e6)), "coordinate -3e+06 um is outside the 32-bit coordinate range"),
    # An array's corner (columns times the spacing), and the last copy of one written as references.
    ("gds", dict(columns=3, spacing=(8e5, 0)), dict(columns=2, spacing=(8e5, 0)),
     "coordinate 2.4e+06 um is outside the 32-bit coordinate range"),
    ("gds", dict(rotation=30, rows=3, spacing=(0, 1.1e6)), dict(rotation=30, rows=2, spacing=(0, 1.1e6)),
     "coordinate 2.2e+06 um is outside the 32-bit coordinate range"),
    ("oas", dict(origin=(HUGE, 0), columns=2, spacing=(HUGE, 0)), dict(origin=(HUGE, 0), columns=2, spacing=(HUGE / 2, 0)),
     "a copy's coordinate 1.2e+14 um is outside the coordinate range"),
    ("oas", dict(origin=(0, -HUGE), columns=2, rows=2, spacing=(1, -HUGE)),
     dict(origin=(0, -HUGE), columns=2, rows=2, spacing=(1, -HUGE / 2)), "a copy's coordinate -1.2e+14 um is outside the coordinate range"),
]


@pytest.mark.parametrize("suffix, refused, intact, message", UNWRITABLE)
def test_writers_refuse_references_their_readers_cannot_take_back(tmp_path, suffix, refused, intact, message):
    """A reference is built in memory as it stands; the writer refuses it, naming it and the value,
    where the file would not read back, and writes its neighbour, which reads back the same."""
    path = tmp_path / f"out.{suffix}"
    with pytest.raises(RuntimeError) as info:
        write(path, placing(**refused))
    assert str(info.value) == f"{'GDSII' if suffix == 'gds' else 'OASIS'} reference to 'LEAF': {message}"
    top = placing(**intact)
    write(path, top)
    loaded, messages = load(path)
    assert messages == [] and placed_copies(loaded["TOP"]) == placed_copies(top)


@pytest.mark.parametrize("suffix", ["gds", "oas"])
@pytest.mark.parametrize("rotation", [1e20, -1e20, 9e20, 2.0**70 * 45, 450.0, -90.0, 1e-17])
@pytest.mark.parametrize("array", [False, True])
def test_rotations_far_from_zero_read_back_as_written(tmp_path, suffix, rotation, array):
    """A rotation is a right angle when it is one exactly: 1e20 degrees is 280 degrees, though 1e20 / 90
    rounds to a whole number, and must not be written as a multiple of 90 degrees."""
    top = placing(rotation=rotation, **(dict(columns=2, rows=3, spacing=(10, 20)) if array else {}))
    path = tmp_path / f"out.{suffix}"
    write(path, top)
    loaded, messages = load(path)
    assert messages == []
    expected = [(x, y, round(turn, 6) % 360, *rest) for x, y, turn, *rest in placed_copies(top)]
    got = [(x, y, round(turn, 6) % 360, *rest) for x, y, turn, *rest in placed_copies(loaded["TOP"])]
    assert got == expected
