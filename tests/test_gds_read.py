"""Reading GDSII files with load_layout: the record state machine and its messages, units and
snapping, shapes, labels, properties and cell names. Files are made byte by byte (gds_bytes)."""

import fractions
import hashlib
import inspect
import math
import os
import threading
import time
import warnings

import numpy as np
import pytest

import sorvex

import tessarindle as tr
from gds_bytes import (ANGLE, AREF, BGNEXTN, BGNLIB, BGNSTR, BOUNDARY, BOX, COLROW, DATATYPE,
                       ELFLAGS, ENDEL, ENDEXTN, ENDLIB, ENDSTR, INT16, INT32, LAYER, LIBNAME, MAG, NODE, NODETYPE,
                       PATH, PATHTYPE, PRESENTATION, PROPATTR, REAL8, SNAME, SPACING, SREF, STRANS, STRING, TEXT, TEXTTYPE, UNITS, WIDTH, XY, aref, bits, boundary, box, element, int16, int32, label, library,
                       offset_of, parse, path, real, real_bytes, record, sref, structure, text, xy)
from child_process import run_code

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]
GRID_WARNING = ("current config.grid does not exactly support the GDSII database unit; polygon vertices are "
                "snapped to config.grid")


def load(tmp_path, data, name="in.gds", **kwargs):
    """load_layout on the bytes; the result and the texts of the RuntimeWarnings it issued."""
    file = tmp_path / name
    file.write_bytes(data)
    kwargs.setdefault("technology", TECHNOLOGY)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = tr.load_layout(file, **kwargs)
    assert all(w.category is RuntimeWarning for w in caught)
    return result, [str(w.message) for w in caught]


def load_error(tmp_path, data, **kwargs):
    """The RuntimeError text of a failing load; no warning may be issued alongside it."""
    file = tmp_path / "in.gds"
    file.write_bytes(data)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(RuntimeError) as info:
            tr.load_layout(file, technology=TECHNOLOGY, **kwargs)
    assert caught == []
    return str(info.value), str(file)


def cell(*elements, name="A"):
    return library(structure(name, *elements))


def vertices(structure):
    return np.round(np.asarray(structure.vertices) * 1e5).astype(np.int64).tolist()


def units(point):
    """A point in micrometres as a tuple of internal units."""
    return tuple(int(v) for v in np.round(np.asarray(point) * 1e5))


# ---- Entry and format detection ----


@pytest.mark.parametrize("data, detail", [
    (b"", "unrecognized content signature"),
    (b"\x1f\x8b", "gzip input is not supported yet"),
    (b"%SEMI", "truncated OASIS magic"),
    (b"\x00\x06\x00\x03\x02\x58", "unrecognized content signature"),
])
def test_format_detection_errors(tmp_path, data, detail):
    message, _ = load_error(tmp_path, data)
    assert message == "layout format at byte 0: " + detail


def test_missing_file_is_an_open_error(tmp_path):
    missing = tmp_path / "missing.gds"
    with pytest.raises(FileNotFoundError) as info:
        tr.load_layout(missing, technology=TECHNOLOGY)
    assert str(info.value) == f"[Errno 2] No such file or directory: '{missing}'"
    assert isinstance(info.value, RuntimeError)


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(compact=None), ValueError, "'compact' must be True, False, or 'auto'."),
    (dict(compact=1), ValueError, "'compact' must be True, False, or 'auto'."),
    (dict(compact="yes"), ValueError, "'compact' must be True, False, or 'auto'."),
    (dict(post_load_function=5), TypeError, "'post_load_function' must be callable."),
    (dict(technology="T"), TypeError, "Argument 'technology' must be a Technology instance."),
    (dict(layers=5), TypeError, "Unable to get iterator from argument 'layers'."),
    (dict(layers=[(1, 0), "unknown"]), RuntimeError,
     "Argument 'layers' cannot be processed: layer name 'unknown' is not in technology 'T', whose layer names are []."),
    (dict(cell_names=5), TypeError, "Unable to get iterator from argument 'cell_names'."),
    (dict(cell_names=["A", 3]), TypeError, "Items in 'cell_names' must be strings."),
    # The first failing check wins, in the order compact, post-load function, technology, layers,
    # cell names.
    (dict(compact=None, post_load_function=5), ValueError, "'compact' must be True, False, or 'auto'."),
    (dict(post_load_function=5, technology=1), TypeError, "'post_load_function' must be callable."),
    (dict(technology=1, layers=5), TypeError, "Argument 'technology' must be a Technology instance."),
    (dict(layers=5, cell_names=5), TypeError, "Unable to get iterator from argument 'layers'."),
])
def test_argument_errors_come_before_the_file_is_opened(tmp_path, kwargs, error, text):
    kwargs.setdefault("technology", TECHNOLOGY)
    with pytest.raises(error) as info:
        tr.load_layout(tmp_path / "missing.gds", **kwargs)
    assert str(info.value) == text


def test_arguments_that_mean_everything(tmp_path):
    data = library(structure("A", boundary(SQUARE, layer=1)), structure("B", boundary(SQUARE, layer=2)))
    for kwargs in (dict(), dict(layers=[], cell_names=[]), dict(layers=None, cell_names=None, temp_dir=None),
                   dict(compact=False), dict(compact=True), dict(compact="auto")):
        result, messages = load(tmp_path, data, **kwargs)
        assert sorted(result) == ["A", "B"] and messages == []
        assert sum(len(s) for s in result["B"].structures.values()) == 1


def test_path_like_and_bytes_file_names(tmp_path):
    data = cell(boundary(SQUARE))
    (tmp_path / "a.gds").write_bytes(data)
    for name in (tmp_path / "a.gds", str(tmp_path / "a.gds"), bytes(tmp_path / "a.gds")):
        assert list(tr.load_layout(name, technology=TECHNOLOGY)) == ["A"]


OUT_OF_MEMORY_SCRIPT = """
import resource, sys
import tessarindle as tr
import sorvex
technology = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
tr.config.layout_expansion_ratio = 2**40  # past the expansion bound, so the expansion is attempted
tr.load_layout(sys.argv[2], technology=technology)  # thread-local data is made before the limit
usage = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (usage + 300 * 2**20, resource.RLIM_INFINITY))
try:
    tr.load_layout(sys.argv[1], technology=technology)
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_running_out_of_memory_while_loading_is_a_memory_error(tmp_path):
    # A skewed 4096 x 4096 array is expanded into 2^24 references: gigabytes.
    from gds_bytes import aref
    file = tmp_path / "big.gds"
    file.write_bytes(library(structure("B"), structure("A", aref("B", 4096, 4096, (0, 0), (4096, 4096), (0, 4096)))))
    small = tmp_path / "small.gds"
    small.write_bytes(library(structure("B"), structure("A", aref("B", 2, 2, (0, 0), (4, 4), (0, 4)))))
    result = run_code(OUT_OF_MEMORY_SCRIPT, file, small, timeout=300)
    assert result.stdout.strip() == "MemoryError"


@pytest.mark.serial
def test_other_threads_run_while_loading(tmp_path):
    rows = [boundary([(x, y), (x + 5, y), (x + 5, y + 3)]) for x in range(0, 3000, 10) for y in range(0, 3000, 10)]
    file = tmp_path / "many.gds"
    file.write_bytes(cell(*rows))
    done = False
    ticks = 0

    def load_it():
        nonlocal done
        for _ in range(3):
            tr.load_layout(file, technology=TECHNOLOGY)
        done = True

    worker = threading.Thread(target=load_it)
    worker.start()
    while not done:
        ticks += 1
        time.sleep(0.001)
    worker.join()
    assert ticks > 10


# ---- Record framing and the library state machine ----

HEADER_BYTES = int16(0, 600)
BGNLIB_BYTES = int16(BGNLIB, *[0] * 12)
LIBNAME_BYTES = text(LIBNAME, "LIB")
UNITS_BYTES = real(UNITS, 1e-3, 1e-9)
START = HEADER_BYTES + BGNLIB_BYTES + LIBNAME_BYTES + UNITS_BYTES


@pytest.mark.parametrize("data, bad, context, detail", [
    (HEADER_BYTES + LIBNAME_BYTES, LIBNAME, "library", "expected BGNLIB"),
    (HEADER_BYTES + BGNLIB_BYTES + UNITS_BYTES, UNITS, "library", "expected LIBNAME"),
    (HEADER_BYTES + BGNLIB_BYTES + LIBNAME_BYTES + record(ENDLIB), ENDLIB, "library", "expected UNITS"),
    (START + int16(BGNSTR, 0), BGNSTR, "library", "invalid BGNSTR"),
    (START + record(ENDLIB, INT16, b"\0\0"), ENDLIB, "library", "invalid ENDLIB"),
    (START + boundary(SQUARE), BOUNDARY, "library/cell", "unexpected library record"),
    (START + int16(BGNSTR, *[0] * 12) + record(ENDSTR), ENDSTR, "structure", "expected STRNAME"),
    (START + structure("A")[:-4] + record(ENDSTR, INT16, b"\0\0"), ENDSTR, "structure", "invalid ENDSTR"),
    (START + structure("A")[:-4] + record(BOUNDARY, INT16, b"\0\0"), BOUNDARY, "structure",
     "element-start record must have no payload"),
    (START + structure("A")[:-4] + xy((0, 0)), XY, "library/cell", "unexpected or geometry-bearing record"),
])
def test_library_framing_errors(tmp_path, data, bad, context, detail):
    message, file = load_error(tmp_path, data)
    names = {BGNLIB: "BGNLIB", LIBNAME: "LIBNAME", UNITS: "UNITS", ENDLIB: "ENDLIB", BGNSTR: "BGNSTR",
             ENDSTR: "ENDSTR", BOUNDARY: "BOUNDARY", XY: "XY"}
    at = offset_of(data, bad, -1 if bad in (ENDSTR,) else 0)
    assert message == f"{file}: {names[bad]} record at byte {at} in {context}: {detail}"


@pytest.mark.parametrize("units, detail", [
    (real(UNITS, 1e-3, 0), "units must be positive"),
    (real(UNITS, -1e-3, 1e-9), "units must be positive"),
    (record(UNITS, REAL8, real_bytes(1e-3) + bytes([0x41, 0, 0, 0, 0, 0, 0, 0])), "units must be positive"),
])
def test_unusable_units(tmp_path, units, detail):
    data = HEADER_BYTES + BGNLIB_BYTES + LIBNAME_BYTES + units + record(ENDLIB)
    message, file = load_error(tmp_path, data)
    at = offset_of(data, UNITS)
    assert message == f"{file}: UNITS record at byte {at} in library UNITS: {detail.format(second=at + 12)}"


def test_truncated_and_malformed_records_name_the_path(tmp_path):
    data = cell(boundary(SQUARE))
    cut = offset_of(data, XY) + 6
    message, file = load_error(tmp_path, data[:cut])
    assert message == f"{file}: GDSII record 0x10 payload at byte {cut - 2}: truncated input"
    message, file = load_error(tmp_path, data[:offset_of(data, XY) + 2])
    assert message == f"{file}: GDSII record header at byte {offset_of(data, XY)}: truncated input"
    message, file = load_error(tmp_path, data[:-4])
    assert message == f"{file}: GDSII record header at byte {len(data) - 4}: truncated input"
    damaged = bytearray(data)
    damaged[offset_of(data, XY) + 1] = 5  # odd record length
    message, file = load_error(tmp_path, bytes(damaged))
    assert message == f"{file}: GDSII record header at byte {offset_of(data, XY)}: invalid record length"


# ---- Elements: strict defects ----

def layered(kind, *records, type_record=DATATYPE):
    return element(kind, int16(LAYER, 1), int16(type_record, 0), *records)


CLOSED = xy(*SQUARE, SQUARE[0])


@pytest.mark.parametrize("body, bad, context, detail", [
    (layered(BOUNDARY, xy(*SQUARE), int16(SPACING, 0), xy(SQUARE[0])), XY, "current element",
     "late XY record is not adjacent to the coordinate sequence"),
    (layered(BOUNDARY, int16(XY, 0, 0)), XY, "current element", "XY must contain 1 to 8191 complete coordinate pairs"),
    (layered(BOUNDARY, record(XY, INT32, b"\0" * 12)), XY, "current element",
     "XY must contain 1 to 8191 complete coordinate pairs"),
    (element(BOUNDARY, int32(LAYER, 1, 2)), LAYER, "current element", "tag record must use a 2-byte or 4-byte integer"),
    (element(BOUNDARY, text(LAYER, "ab")), LAYER, "current element", "tag record must use a 2-byte or 4-byte integer"),
    (layered(BOUNDARY, int16(LAYER, 2)), LAYER, "current element", "duplicate LAYER"),
    (element(BOUNDARY, int16(LAYER, 1), int16(TEXTTYPE, 0)), TEXTTYPE, "current element",
     "unexpected or duplicate element type record"),
    (layered(BOUNDARY, int16(DATATYPE, 0)), DATATYPE, "current element", "unexpected or duplicate element type record"),
    (layered(PATH, int16(WIDTH, 5)), WIDTH, "PATH", "invalid WIDTH"),
    (layered(PATH, int32(WIDTH, 5), int32(WIDTH, 5)), WIDTH, "PATH", "invalid WIDTH"),
    (layered(PATH, int32(PATHTYPE, 0)), PATHTYPE, "PATH", "invalid PATHTYPE"),
    (layered(PATH, int16(PATHTYPE, 3)), PATHTYPE, "PATH", "unsupported PATHTYPE"),
    (layered(BOUNDARY, int32(BGNEXTN, 5)), BGNEXTN, "PATH", "invalid path extension"),
    (layered(PATH, int16(ENDEXTN, 5)), ENDEXTN, "PATH", "invalid path extension"),
    (layered(BOUNDARY, text(SNAME, "B")), SNAME, "reference", "invalid SNAME"),
    (element(SREF, text(SNAME, "B"), text(SNAME, "C")), SNAME, "reference", "invalid SNAME"),
    (element(SREF, text(SNAME, "B"), int16(COLROW, 1, 1)), COLROW, "AREF", "invalid COLROW"),
    (element(AREF, text(SNAME, "B"), int16(COLROW, 0, 5)), COLROW, "AREF", "columns and rows must be positive"),
    (element(SREF, text(SNAME, "B"), int32(MAG, 1, 0)), MAG, "transform", "invalid real transform"),
    (element(SREF, text(SNAME, "B"), real(ANGLE, 90), real(ANGLE, 90)), ANGLE, "transform", "invalid real transform"),
    (element(SREF, text(SNAME, "B"), real(MAG, 0)), MAG, "transform", "magnification must be positive"),
    (element(SREF, text(SNAME, "B"), bits(STRANS, 0, 0), bits(STRANS, 0, 0)), STRANS, "transform", "invalid STRANS"),
    (element(AREF, text(SNAME, "B"), int16(STRANS, 0)), STRANS, "transform", "invalid STRANS"),
    (layered(BOUNDARY, CLOSED)[:-4] + record(ENDEL, INT16, b"\0\0"), ENDEL, "current element", "invalid ENDEL"),
    (layered(BOUNDARY, CLOSED, record(0x99, INT16, b"\0\0")), 0x99, "current element",
     "unknown or invalid geometry-bearing record"),
    (layered(BOUNDARY, CLOSED, record(0x3C)), 0x3C, "current element", "unknown or invalid geometry-bearing record"),
])
def test_element_record_errors(tmp_path, body, bad, context, detail):
    data = cell(body)
    message, file = load_error(tmp_path, data)
    names = {XY: "XY", LAYER: "LAYER", TEXTTYPE: "TEXTTYPE", DATATYPE: "DATATYPE", WIDTH: "WIDTH",
             PATHTYPE: "PATHTYPE", BGNEXTN: "BGNEXTN", ENDEXTN: "ENDEXTN", SNAME: "SNAME", COLROW: "COLROW",
             MAG: "MAG", ANGLE: "ANGLE", STRANS: "STRANS", ENDEL: "ENDEL", 0x99: "0x99", 0x3C: "0x3c"}
    at = offset_of(data, bad, -1)
    assert message == f"{file}: {names[bad]} record at byte {at} in {context}: {detail.format(payload=at + 4)}"


@pytest.mark.parametrize("body, context, detail", [
    (element(BOUNDARY, int16(DATATYPE, 0), CLOSED), "element", "missing required element field"),
    (element(BOUNDARY, int16(LAYER, 1), CLOSED), "element", "missing required element field"),
    (layered(BOUNDARY), "element", "missing required element field"),
    (layered(PATH), "element", "missing required element field"),
    (element(BOX, int16(LAYER, 1), CLOSED), "element", "missing required element field"),
    (element(SREF, xy((0, 0))), "element", "missing required element field"),
    (element(SREF, text(SNAME, "B")), "element", "missing required element field"),
    (element(AREF, text(SNAME, "B"), xy((0, 0), (1, 0), (0, 1))), "element", "missing required element field"),
    (layered(BOUNDARY, xy(*SQUARE)), "area element", "polygon is not closed"),
    (layered(BOX, xy(*SQUARE), type_record=0x2E), "area element", "polygon is not closed"),
    (layered(BOX, xy(*SQUARE, (5, 5), SQUARE[0]), type_record=0x2E), "BOX", "BOX must contain 5 points"),
    (element(SREF, text(SNAME, "B"), xy((0, 0), (1, 1))), "element", "element must contain exactly 1 point"),
    (element(AREF, text(SNAME, "B"), int16(COLROW, 1, 1), xy((0, 0), (1, 1))), "AREF",
     "AREF must contain exactly 3 control points"),
    (layered(PATH, int16(PATHTYPE, 4), int32(BGNEXTN, 5), xy((0, 0), (10, 0))), "PATH",
     "PATHTYPE 4 requires BGNEXTN and ENDEXTN"),
    (layered(PATH, int16(PATHTYPE, 2), int32(ENDEXTN, 5), xy((0, 0), (10, 0))), "PATH",
     "path extensions require PATHTYPE 4"),
    (layered(PATH, int32(ENDEXTN, 5), xy((0, 0), (10, 0))), "PATH", "path extensions require PATHTYPE 4"),
])
def test_element_content_errors_name_the_start_record(tmp_path, body, context, detail):
    data = cell(boundary(SQUARE), body)
    kind = parse(body)[0][1]
    message, file = load_error(tmp_path, data)
    at = offset_of(data, kind, -1)
    names = {BOUNDARY: "BOUNDARY", PATH: "PATH", BOX: "BOX", SREF: "SREF", AREF: "AREF"}
    assert message == f"{file}: {names[kind]} record at byte {at} in {context}: {detail}"


def test_conversion_errors_are_positioned_at_the_element(tmp_path):
    # A database unit of 1 m scales 2^31 - 1 beyond the coordinate range.
    data = library(structure("A", boundary(SQUARE), boundary([(0, 0), (2**31 - 1, 0), (0, 5)])), unit=1.0,
                   user_unit=1.0)
    message, file = load_error(tmp_path, data)
    at = offset_of(data, BOUNDARY, 1)
    assert message == (f"{file}: BOUNDARY record at byte {at} in element conversion: GDSII area coordinate: "
                       "scaled value is outside the coordinate range")


# ---- Tolerant defects: warnings ----


def text_element(*records, layer=True):
    head = [int16(LAYER, 1), int16(TEXTTYPE, 0)] if layer else []
    return element(TEXT, *head, *records)


@pytest.mark.parametrize("body, bad, context, detail", [
    (text_element(xy((0, 0))), TEXT, "TEXT", "element without a STRING was kept empty"),
    (text_element(xy((0, 0)), text(STRING, "a"), layer=False), TEXT, "element",
     "label without a layer, type, or position was skipped"),
    (text_element(text(STRING, "a")), TEXT, "element", "label without a layer, type, or position was skipped"),
    (text_element(xy((0, 0), (5, 5)), text(STRING, "a")), TEXT, "TEXT",
     "element with several points became one label per point"),
    (layered(BOUNDARY, CLOSED, int32(WIDTH, 5)), WIDTH, "element", "WIDTH record outside PATH was ignored"),
    (layered(BOUNDARY, CLOSED, int16(PATHTYPE, 5)), PATHTYPE, "element", "PATHTYPE record outside PATH was ignored"),
    (layered(BOUNDARY, CLOSED, real(MAG, 2)), MAG, "element", "transform record outside a reference or TEXT was ignored"),
    (text_element(real(MAG, 2), real(MAG, 3), xy((0, 0)), text(STRING, "a")), (MAG, 1), "TEXT",
     "unusable transform record was ignored"),
    (text_element(record(ANGLE, REAL8, bytes([0x41, 0, 0, 0, 0, 0, 0, 1])), xy((0, 0)), text(STRING, "a")), ANGLE,
     "TEXT", "unnormalized real was read by its value"),
    (text_element(real(MAG, 0), xy((0, 0)), text(STRING, "a")), MAG, "TEXT", "nonpositive magnification was ignored"),
    (layered(BOUNDARY, CLOSED, bits(STRANS, 0x80, 0)), STRANS, "element",
     "STRANS record outside a reference or TEXT was ignored"),
    (text_element(bits(STRANS, 0, 0), bits(STRANS, 0x80, 0), xy((0, 0)), text(STRING, "a")), (STRANS, 1), "TEXT",
     "unusable STRANS record was ignored"),
    (text_element(int16(STRANS, 0), xy((0, 0)), text(STRING, "a")), STRANS, "TEXT", "STRANS record is not a bit array"),
    (layered(BOUNDARY, CLOSED, bits(PRESENTATION, 0, 5)), PRESENTATION, "TEXT",
     "unusable PRESENTATION record was ignored"),
    (text_element(int16(PRESENTATION, 5), xy((0, 0)), text(STRING, "a")), PRESENTATION, "TEXT",
     "PRESENTATION record is not a bit array"),
    (text_element(bits(PRESENTATION, 0, 0x0F), xy((0, 0)), text(STRING, "a")), PRESENTATION, "TEXT",
     "out-of-range presentation anchor subfield was clamped"),
    (layered(BOUNDARY, CLOSED, text(STRING, "a")), STRING, "element", "STRING record outside TEXT was ignored"),
    (text_element(xy((0, 0)), text(STRING, "a"), text(STRING, "b")), (STRING, 1), "TEXT",
     "duplicate STRING record was ignored"),
    (text_element(xy((0, 0)), text(STRING, "a", data_type=INT16)), STRING, "TEXT",
     "STRING record is not an ASCII string"),
    (layered(BOUNDARY, CLOSED, int32(PROPATTR, 1)), PROPATTR, "current element", "unusable PROPATTR record was ignored"),
    (layered(BOUNDARY, CLOSED, text(0x2C, "v")), 0x2C, "current element", "unusable PROPVALUE record was ignored"),
    (layered(BOUNDARY, CLOSED, int16(PROPATTR, 1), int16(PROPATTR, 2), text(0x2C, "v")), (PROPATTR, 1), "current element",
     "PROPATTR not followed by PROPVALUE was dropped"),
    (layered(BOUNDARY, CLOSED, int16(PROPATTR, 1)), ENDEL, "current element",
     "PROPATTR without a PROPVALUE was dropped"),
])
def test_tolerant_defects_warn_once_at_their_first_record(tmp_path, body, bad, context, detail):
    data = cell(body)
    names = {TEXT: "TEXT", WIDTH: "WIDTH", PATHTYPE: "PATHTYPE", MAG: "MAG", ANGLE: "ANGLE", STRANS: "STRANS",
             PRESENTATION: "PRESENTATION", STRING: "STRING", PROPATTR: "PROPATTR", 0x2C: "PROPVALUE", ENDEL: "ENDEL"}
    bad, occurrence = bad if isinstance(bad, tuple) else (bad, 0)
    result, messages = load(tmp_path, data)
    at = offset_of(data, bad, occurrence)
    assert messages == [f"{tmp_path / 'in.gds'}: {names[bad]} record at byte {at} in {context}: {detail}"]
    assert list(result) == ["A"]


def test_text_defaults_after_ignored_records(tmp_path):
    data = cell(
        text_element(real(MAG, 0), bits(PRESENTATION, 0, 0x0F), xy((3, 4)), text(STRING, "a")),
        text_element(bits(PRESENTATION, 0, 0x06), bits(STRANS, 0x80, 0), real(MAG, 2), real(ANGLE, 30), xy((0, 0)),
                     text(STRING, "b")),
        text_element(xy((0, 0), (5, 6)), text(STRING, "two")),
        element(NODE, int16(LAYER, 2), int16(NODETYPE, 7), xy((1, 1))),
        element(0x14, int16(LAYER, 2), int16(NODETYPE, 8), xy((2, 2))),  # TEXTNODE
    )
    result, _ = load(tmp_path, data)
    labels = result["A"].labels
    first, second, third, fourth = labels[(1, 0)]
    assert (first.text, first.scaling, first.anchor, units(first.origin)) == ("a", 1, "NW", (300, 400))
    assert (second.text, second.anchor, second.x_reflection, second.scaling, second.rotation) == \
        ("b", "E", True, 2, pytest.approx(30, abs=1e-12))
    assert [(x.text, units(x.origin)) for x in (third, fourth)] == [("two", (0, 0)), ("two", (500, 600))]
    assert [(x.text, x.anchor, units(x.origin)) for x in labels[(2, 7)] + labels[(2, 8)]] == \
        [("", "NW", (100, 100)), ("", "NW", (200, 200))]


# Sign, excess-64 exponent and 56-bit mantissa of transform reals whose exact values need more
# bits than a double holds; the last pair lie exactly halfway between two doubles.
@pytest.mark.parametrize("angle, magnification", [
    (0x42_5555555555555F, 0x41_1999999999999A),
    (0xC2_3FFFFFFFFFFFFF, 0x3F_FFFFFFFFFFFFFF),
    (0x40_80000000000004, 0x41_8000000000000C),
])
def test_transform_reals_round_once_to_the_nearest_double(tmp_path, angle, magnification):
    def exact(pattern):
        value = fractions.Fraction(pattern & (2**56 - 1), 2**56) * fractions.Fraction(16) ** ((pattern >> 56 & 0x7F) - 64)
        return float(-value if pattern >> 63 else value)

    def raw(record_type, pattern):
        return record(record_type, REAL8, pattern.to_bytes(8, "big"))

    data = library(structure("B", boundary(SQUARE)),
                   structure("A", element(SREF, text(SNAME, "B"), raw(MAG, magnification), raw(ANGLE, angle),
                                          xy((0, 0)))))
    result, _ = load(tmp_path, data)
    reference = result["A"].references[0]
    assert (reference.rotation, reference.scaling) == (exact(angle), exact(magnification))


def test_tallied_warnings_count_their_occurrences(tmp_path):
    # Ten PROPATTRs without PROPVALUE: one warning, positioned at the first of them.
    body = [layered(BOUNDARY, CLOSED, int16(PROPATTR, k), int16(SPACING, 0)) for k in range(10)]
    data = cell(*body)
    _, messages = load(tmp_path, data)
    first = offset_of(data, SPACING)  # the record that found the attribute unanswered
    assert messages == [
        "ignored geometry-neutral GDSII records: SPACING=10; "
        f"{tmp_path / 'in.gds'}: SPACING record at byte {first} in current element: PROPATTR not followed by "
        "PROPVALUE was dropped (10 occurrences)"]


def test_all_warnings_of_a_load_arrive_as_one_joined_warning(tmp_path):
    body = [text_element(bits(STRANS, 0, 0x02), xy((0, 0)), text(STRING, "a")),  # absolute flags: at once
            text_element(text(STRING, "a"), layer=False),  # skipped label
            layered(BOUNDARY, CLOSED, text(STRING, "x"), int16(ELFLAGS, 0)),
            layered(BOUNDARY, CLOSED, int16(ELFLAGS, 0), int16(SPACING, 0)),
            boundary([(0, 0), (0, 0), (1, 1)])]  # builder warning
    data = library(structure("A", *body), unit=1e-10, tail=bytes(6) + b"\x07" + bytes(3))
    trailing = len(data) - 4
    _, messages = load(tmp_path, data)
    file = tmp_path / "in.gds"
    assert messages == ["; ".join([
        GRID_WARNING,
        "absolute GDSII magnification/rotation flags were ignored",
        "layout polygon with fewer than three vertices was skipped",
        f"{file}: nonzero trailing tape data at byte {trailing} was ignored; only the first library was read",
        "ignored geometry-neutral GDSII records: SPACING=1 ELFLAGS=2",
        f"{file}: STRING record at byte {offset_of(data, STRING, 2)} in element: STRING record outside TEXT was "
        "ignored",
        f"{file}: TEXT record at byte {offset_of(data, TEXT, 1)} in element: label without a layer, type, or "
        "position was skipped",
    ])]


@pytest.mark.parametrize("tail", [b"", bytes(1), bytes(5000)])
def test_zero_trailing_data_is_silent(tmp_path, tail):
    _, messages = load(tmp_path, library(structure("A", boundary(SQUARE)), tail=tail))
    assert messages == []


@pytest.mark.parametrize("name", ["in.gds", "in é ☃.gds"])
def test_warnings_name_the_file_as_given(tmp_path, name):
    data = library(structure("A", boundary(SQUARE)), tail=bytes(3) + b"\x01")
    _, messages = load(tmp_path, data, name=name)
    assert messages == [f"{tmp_path / name}: nonzero trailing tape data at byte {len(data) - 1} was ignored; "
                        "only the first library was read"]


def test_no_warning_after_an_error(tmp_path):
    data = cell(text_element(text(STRING, "a"), layer=False), boundary([(0, 0), (0, 0), (1, 1)]),
                layered(BOUNDARY, xy(*SQUARE)))
    message, file = load_error(tmp_path, data)
    assert message.endswith("polygon is not closed")


@pytest.mark.parametrize("action, shown", [("always", 3), ("default", 1), ("ignore", 0)])
def test_load_warnings_go_through_the_warning_filters(tmp_path, action, shown):
    # A unit the grid does not hold: every load of the file warns.
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", boundary([(15, 0), (10**6, 0), (15, 10**6)])), unit=1e-10))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter(action)
        for _ in range(3):
            line = inspect.currentframe().f_lineno + 1
            result = tr.load_layout(file, technology=TECHNOLOGY)
            assert vertices(result["A"].structures[(1, 0)][0])[0][0] == 200
    # The caller's line is where the warning comes from, so "default" shows it once for the loop.
    assert [(w.category, str(w.message), w.filename, w.lineno) for w in caught] == \
        [(RuntimeWarning, GRID_WARNING, __file__, line)] * shown


def _insert_filter(*item):
    # Changes the filters in place, as code that bypasses filterwarnings does.
    warnings.filters.insert(0, item)


def _restore_default_action(action):
    warnings.defaultaction = action


# Each case ignores the warning for two loads, then changes what decides (in place, through the
# warnings API, or in the caller's module) and loads again: the warning the last load gives is what
# the interpreter's own warn gives after that change (the message of "<error>" when it raises).
_CALLER_LINE = []
_FILTER_CHANGES = {
    "always in place": (lambda: _insert_filter("always", None, RuntimeWarning, None, 0), 1),
    "error in place": (lambda: _insert_filter("error", None, Warning, None, 0), "<error>"),
    "always for its text": (lambda: warnings.filterwarnings("always", message="current config"), 1),
    "always for another text": (lambda: warnings.filterwarnings("always", message="other"), 0),
    "always for another category": (lambda: warnings.filterwarnings("always", category=UserWarning), 0),
    "always for this module": (lambda: warnings.filterwarnings("always", module=__name__), 1),
    "always for another module": (lambda: warnings.filterwarnings("always", module="elsewhere"), 0),
    "always for the caller's line": (lambda: warnings.filterwarnings("always", lineno=_CALLER_LINE[0]), 1),
    "always for another line": (lambda: warnings.filterwarnings("always", lineno=_CALLER_LINE[0] + 1), 0),
    "default action": (lambda: (warnings.resetwarnings(), setattr(warnings, "defaultaction", "always")), 1),
    "filters replaced": (lambda: setattr(warnings, "filters", [("always", None, Warning, None, 0)]), 1),
    "nothing": (lambda: None, 0),
}


@pytest.mark.parametrize("change", sorted(_FILTER_CHANGES))
def test_ignored_load_warnings_follow_every_change_of_the_filters(tmp_path, change):
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", boundary([(15, 0), (10**6, 0), (15, 10**6)])), unit=1e-10))
    apply, expected = _FILTER_CHANGES[change]
    default_action = warnings.defaultaction
    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("ignore")
            shown = []
            for round_index in range(3):
                if round_index == 2:
                    apply()
                try:
                    _CALLER_LINE[:] = [inspect.currentframe().f_lineno + 1]
                    tr.load_layout(file, technology=TECHNOLOGY)
                except RuntimeWarning as error:
                    assert str(error) == GRID_WARNING
                    shown.append("<error>")
                shown.extend((w.filename, w.lineno) for w in caught)
                caught.clear()
    finally:
        _restore_default_action(default_action)
    if expected == "<error>":
        assert shown == ["<error>"]
    else:
        assert shown == [(__file__, _CALLER_LINE[0])] * expected


def test_ignored_load_warnings_are_those_of_their_text_and_caller(tmp_path):
    # The filters ignore one text from this module only: another text, or the same one from
    # another module, is shown.
    grid = tmp_path / "grid.gds"
    grid.write_bytes(library(structure("A", boundary([(15, 0), (10**6, 0), (15, 10**6)])), unit=1e-10))
    trailing = tmp_path / "trailing.gds"
    trailing.write_bytes(library(structure("A", boundary(SQUARE)), tail=bytes(3) + b"\x01"))
    elsewhere = compile("tr.load_layout(file, technology=technology)", "elsewhere.py", "exec")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        warnings.filterwarnings("ignore", message="current config", module=__name__)
        for _ in range(2):
            tr.load_layout(grid, technology=TECHNOLOGY)
        assert caught == []
        tr.load_layout(trailing, technology=TECHNOLOGY)
        namespace = {"__name__": "elsewhere", "tr": tr, "file": grid, "technology": TECHNOLOGY}
        for _ in range(2):
            exec(elsewhere, namespace)
    assert [(str(w.message)[-40:], w.filename) for w in caught] == [
        ("ignored; only the first library was read", __file__),
        (GRID_WARNING[-40:], "elsewhere.py"), (GRID_WARNING[-40:], "elsewhere.py")]


def test_load_warning_registry_after_an_ignoring_block(tmp_path):
    # "default" shows the warning once per caller line; leaving a block that ignored it renews the
    # caller's registry, so the next load shows it again, and the one after does not.
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", boundary([(15, 0), (10**6, 0), (15, 10**6)])), unit=1e-10))

    def load_here():
        tr.load_layout(file, technology=TECHNOLOGY)

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        counts = []
        for _ in range(2):
            load_here()
            load_here()
            counts.append(len(caught))
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                load_here()
                load_here()
            counts.append(len(caught))
    assert counts == [1, 1, 2, 2]
    assert all(str(w.message) == GRID_WARNING for w in caught)


def test_load_warning_as_error_leaves_nothing_behind(tmp_path):
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", boundary([(15, 0), (10**6, 0), (15, 10**6)])), unit=1e-10))
    expected, _ = load(tmp_path, file.read_bytes())
    for _ in range(2):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match="^current config.grid does not exactly support"):
                tr.load_layout(file, technology=TECHNOLOGY)
        # The failed load kept nothing that a later one meets.
        again, messages = load(tmp_path, file.read_bytes())
        assert messages == [GRID_WARNING]
        assert sorted(again) == sorted(expected) == ["A"]
        assert repr(again["A"].structures) == repr(expected["A"].structures)


# ---- Units and snapping ----


@pytest.mark.parametrize("unit, x, expected, warned", [
    (1e-9, 3, 300, False),
    (1e-9, -7, -700, False),
    (1e-10, 15, 200, True),  # 150 internal units: halves go toward +infinity
    (1e-10, -15, -100, True),
    (1e-10, 14, 100, True),
    (1.5e-9, 1, 200, True),
    (1.5e-9, 3, 500, True),
    (1.5e-9, -1, -100, True),
    (1e-6, 2, 200000, False),
])
def test_database_units_scale_exactly_and_snap_halves_up(tmp_path, unit, x, expected, warned):
    triangle = [(x, 0), (x + 10**6, 0), (x, 10**6)]
    result, messages = load(tmp_path, library(structure("A", boundary(triangle)), unit=unit))
    (polygon,) = result["A"].structures[(1, 0)]
    assert vertices(polygon)[0][0] == expected
    assert messages == ([GRID_WARNING] if warned else [])


def test_grid_warning_follows_the_configured_grid(tmp_path):
    data = cell(boundary(SQUARE))
    assert load(tmp_path, data)[1] == []
    tr.config.grid = 30 * 1e-5
    assert load(tmp_path, data)[1] == [GRID_WARNING]


def test_units_of_many_libraries_read_alike_in_any_order(tmp_path):
    # More distinct units (and grids) than loads keep the arithmetic of: each file reads as it does
    # alone, whichever files came before it.
    cases = [(1e-9, 1e-3), (1e-10, 1e-3), (1.5e-9, 1e-3), (1e-6, 1e-3), (2.5e-9, 1e-3), (1e-8, 1e-3),
             (1e-10, 30 * 1e-5), (1e-9, 30 * 1e-5)]

    def read(unit, grid):
        tr.config.grid = grid
        data = library(structure("A", boundary([(7, 0), (7 + 10**6, 0), (7, 10**6)])), unit=unit)
        result, messages = load(tmp_path, data)
        (polygon,) = result["A"].structures[(1, 0)]
        return vertices(polygon), messages

    alone = {}
    for case in cases:
        alone[case] = read(*case)
        read(*cases[3])  # another unit in between
    for order in (cases, cases[::-1], cases[::2] + cases[1::2], cases * 2):
        for case in order:
            assert read(*case) == alone[case], case
    assert alone[cases[1]][1] == [GRID_WARNING] and alone[cases[0]][1] == []


def test_largest_coordinates_scale_without_loss(tmp_path):
    big = 2**31 - 1
    result, _ = load(tmp_path, cell(boundary([(-big - 1, -big - 1), (big, -big - 1), (big, big)])))
    (polygon,) = result["A"].structures[(1, 0)]
    assert vertices(polygon) == [[-(big + 1) * 100, -(big + 1) * 100], [big * 100, -(big + 1) * 100],
                                 [big * 100, big * 100]]


# ---- Shapes ----


def regular(n, radius, x=0, y=0, phase=0.0):
    return [(round(x + radius * math.cos(2 * math.pi * k / n + phase)),
             round(y + radius * math.sin(2 * math.pi * k / n + phase))) for k in range(n)]


def test_boundaries_become_rectangles_polygons_and_circles(tmp_path):
    data = cell(
        boundary([(0, 0), (10, 0), (10, 4), (0, 4)]),
        boundary([(20, 0), (20, 6), (30, 6), (30, 0)], datatype=1),  # the other direction
        boundary(regular(64, 1000, 100, -200), layer=2),
        boundary([(0, -5), (5, 0), (0, 5), (-5, 0)], layer=3),  # a square never becomes a circle
        boundary(regular(8, 10), layer=4),
        box([(0, 0), (4, 0), (4, 2), (0, 2)], layer=5, boxtype=3),
    )
    result, messages = load(tmp_path, data)
    assert messages == []
    structures = result["A"].structures
    (rectangle,) = structures[(1, 0)]
    assert isinstance(rectangle, tr.Rectangle)
    assert (units(rectangle.center), units(rectangle.size), rectangle.rotation) == ((500, 200), (1000, 400), 0)
    assert units(structures[(1, 1)][0].center) == (2500, 300)
    (circle,) = structures[(2, 0)]
    assert isinstance(circle, tr.Circle)
    assert circle.min_evals == 64
    assert circle.center == pytest.approx((0.1, -0.2), abs=2e-5)
    assert circle.radius == pytest.approx(1, abs=1e-4)
    assert isinstance(structures[(3, 0)][0], tr.Polygon)
    (box_rectangle,) = structures[(5, 3)]
    assert isinstance(box_rectangle, tr.Rectangle) and units(box_rectangle.size) == (400, 200)


def _far_outlines():
    """Outlines of several kinds near the origin (file units, within [0, 2400)), layer by kind."""
    jittered = [(x + (7 * k) % 23 - 11, y + (5 * k) % 19 - 9) for k, (x, y) in enumerate(regular(32, 1000, 1200, 1200))]
    triangle = [(0, 0), (37, 3), (11, 29)]
    quadrilateral = [(0, 0), (40, 2), (43, 31), (-3, 27)]
    return [
        (1, triangle),
        (2, quadrilateral),
        (3, quadrilateral[::-1]),  # clockwise
        (4, regular(32, 1000, 1200, 1200)),  # a circle
        (5, regular(32, 1000, 1200, 1200)[::-1]),  # a clockwise circle
        (6, jittered),  # no circle
        (7, [(0, 0), (0, 0), (37, 3), (37, 3), (11, 29), (0, 0)]),  # repeated points
        (8, [(0, 0), (40, 0), (40, 30), (0, 30)]),  # a box
    ]


def _far_records(layout):
    """Every structure as exact integers (internal units) and the float bits of a circle's radius."""
    records = []
    for layer, found in sorted(layout["A"].structures.items()):
        for s in found:
            if isinstance(s, tr.Circle):
                records.append((layer, "circle", units(s.center), s.radius.hex(), s.min_evals))
            elif isinstance(s, tr.Rectangle):
                records.append((layer, "rectangle", units(s.center), units(s.size), s.rotation))
            else:
                records.append((layer, type(s).__name__, tuple(map(tuple, vertices(s)))))
    return records


def _moved_records(records, dx, dy):
    def move(p):
        return (p[0] + dx, p[1] + dy)

    moved = []
    for record_ in records:
        if record_[1] == "circle":
            moved.append((record_[0], "circle", move(record_[2])) + record_[3:])
        elif record_[1] == "rectangle":
            moved.append((record_[0], "rectangle", move(record_[2])) + record_[3:])
        else:
            moved.append(record_[:2] + (tuple(move(p) for p in record_[2]),))
    return moved


# (precision in metres, grid in micrometres): a file unit of 100, 10 and 4 internal units, each on
# the grid.
FAR_UNITS = [(1e-9, 1e-3), (1e-10, 1e-4), (4e-11, 4e-5)]
# Digests of the structures of every placement (and compact load), as loads have always given them.
FAR_DIGESTS = {(1e-9, False): "caea9add6d1f2a5abbc449bc072e05f7c5f6a62e640ca39d47e7fa7e8a044086",
               (1e-10, False): "d2e9d1ef74cbc55acc7003adff28f7caba73ac3da00888a214d24403564891a7",
               (4e-11, False): "2bf21dbc38959a23b3987a9b9fec0234a467b57c97733964f515c68f3c034a06",
               (1e-9, True): "8fc3c626825579812d5bf25541eb7bb63c0667419279a6058dfa58e1ac1939b8",
               (1e-10, True): "d25cf38f76b9053aa44fc1c93e736fb37ae4946b7b45acc6eaf9ab3bdc9e1e2a",
               (4e-11, True): "32cb0f12fca3154a171d8e90ee9b621d2683b9677d01b0ed0671dc591d24207a"}


@pytest.mark.parametrize("precision, grid", FAR_UNITS)
@pytest.mark.parametrize("compact", [False, True])
def test_outlines_read_alike_wherever_they_lie(tmp_path, precision, grid, compact):
    # Placed about ±2^30 internal units (straddling it too), and out to both ends of the file's
    # 32-bit coordinates: each loads as the same outline at the origin moved there.
    tr.config.grid = grid
    factor = round(precision / 1e-11)
    near = 2**30 // factor
    first, last = -2**31 + 16, 2**31 - 1 - 2400
    placements = [(near - 20, 5), (near - 5, near - 20), (near, -near), (-near - 20, -near + 5), (-near, 0),
                  (2 * near, -2 * near), (last, last), (first, first), (last, first), (first, 7)]
    placements = [(min(max(x, first), last), min(max(y, first), last)) for x, y in placements]

    def read(outlines, dx, dy):
        shapes = [boundary([(x + dx, y + dy) for x, y in points], layer=layer) for layer, points in outlines]
        result, messages = load(tmp_path, library(structure("A", *shapes), unit=precision), compact=compact)
        assert messages == []
        return _far_records(result)

    at_origin = read(_far_outlines(), 0, 0)
    assert [r[1] for r in at_origin].count("circle") == 2
    digest = hashlib.sha256()
    for dx, dy in placements:
        found = read(_far_outlines(), dx, dy)
        assert found == _moved_records(at_origin, dx * factor, dy * factor), (dx, dy)
        digest.update(repr(found).encode())
    # Outlines whose scaled steps reach 2^31 - 1 and 2^31 (wider ones keep their vertices as they
    # are), and one wider than 2^30 file units (whose area a compact load takes from the file's
    # values), at the origin and at both ends.
    for width in ((2**31 - 1) // factor, -(-(2**31) // factor), 2**30 + 5):
        wide = [(1, [(0, 0), (width, 1), (width - 1, 9), (1, 7)])]
        for dx in (0, first, 2**31 - 1 - width):
            found = read(wide, dx, -dx // 3)
            assert found == _moved_records(read(wide, 0, 0), dx * factor, -dx // 3 * factor), (width, dx)
            digest.update(repr(found).encode())
    assert digest.hexdigest() == FAR_DIGESTS[precision, compact]


def test_circles_keep_their_place_among_the_shapes_of_their_layer(tmp_path):
    # A circle as the first shape of its layer, after others on its layer, and between them: each
    # layer lists its shapes in file order, and only the layers given appear.
    triangle = [(0, 0), (30, 0), (0, 20)]
    data = cell(boundary(regular(64, 1000), layer=2), boundary(triangle, layer=1),
                boundary(regular(64, 2000, 5000, 0), layer=1), boundary(SQUARE, layer=2),
                boundary(regular(64, 3000, -9000, 0), layer=2), boundary(triangle, layer=2),
                boundary(regular(64, 1500, 0, 7000), layer=3))
    result, messages = load(tmp_path, data)
    assert messages == []
    structures = result["A"].structures
    assert sorted(structures) == [(1, 0), (2, 0), (3, 0)]
    kinds = {layer: [type(s).__name__ for s in structures[layer]] for layer in structures}
    assert kinds == {(1, 0): ["Polygon", "Circle"], (2, 0): ["Circle", "Rectangle", "Circle", "Polygon"],
                     (3, 0): ["Circle"]}
    radii = [structures[(2, 0)][0].radius, structures[(1, 0)][1].radius, structures[(2, 0)][2].radius,
             structures[(3, 0)][0].radius]
    assert radii == pytest.approx([1, 2, 3, 1.5], abs=1e-4)


@pytest.mark.parametrize("follower", [
    aref("B", 2, 3, (0, 0), (42, 0), (0, 60)),
    sref("B", (3, 9)),
    path([(0, 0), (102, 0), (102, 54)], 30, layer=2),
    label("x", (6, 9), layer=2),
], ids=["AREF", "SREF", "PATH", "TEXT"])
def test_elements_after_snapped_boundaries_read_as_they_do_alone(tmp_path, follower):
    # Off the grid, the outline of a boundary taken whole is snapped by way of the reader's vertex
    # list: the element after it reads from an empty list, as the first element of a structure does.
    tr.config.grid = 30 * 1e-5

    def read(*elements):
        result, messages = load(tmp_path, library(structure("B", boundary(SQUARE)), structure("A", *elements)))
        assert messages == [GRID_WARNING]
        shapes = result["A"].structures
        paths = [np.round(np.asarray(s.spine()) * 1e5).astype(np.int64).tolist() for s in shapes.get((2, 0), [])]
        return repr(result["A"].references), repr(result["A"].labels), paths

    snapped = boundary([(1, 1), (13, 1), (1, 17)])
    assert read(snapped, follower, snapped) == read(follower, snapped)


@pytest.mark.parametrize("name", ["A", "AB" * 9])
def test_boundaries_read_alike_wherever_the_read_buffer_ends(tmp_path, name):
    # Enough elements of varied lengths (over 2 MB) that the reader's buffer ends inside elements at
    # many places: each shape reads the same with its LAYER as a 2-byte or as a 4-byte integer, and
    # with or without a property after its XY.
    def outline(i):
        n = 2 + i % 9
        return [(1000 * i + 10 * k, 7 * (k % 2) + i % 5) for k in range(n)] + [(1000 * i + 10 * n, 60), (1000 * i, 60)]

    def shapes(wide):
        out = []
        for i in range(24000):
            points = outline(i)
            layer = (int32 if wide else int16)(LAYER, 1 + i % 3)
            extra = properties([(1, "p")]) if i % 7 == 3 else b""
            out.append(element(BOUNDARY, layer, int16(DATATYPE, i % 4), xy(*points, points[0]), extra))
        return library(structure(name, *out))

    def shown(data, file):
        result, messages = load(tmp_path, data, name=file)
        assert messages == []
        return {key: [(type(s).__name__, vertices(s), list(s.properties)) for s in shapes_]
                for key, shapes_ in result[name].structures.items()}

    from gds_bytes import properties
    narrow, wide = shapes(False), shapes(True)
    assert len(narrow) > 2 * 2**20
    read = shown(narrow, "narrow.gds")
    assert read == shown(wide, "wide.gds")
    assert sum(len(v) for v in read.values()) == 24000
    assert read[(2, 1)][0][1] == [[100 * x, 100 * y] for x, y in outline(1)]


def star(n, radius, x=0, y=0, clockwise=False, seed=0):
    """n vertices at sorted random angles and radii of 0.5 to 1 times `radius` around (x, y)."""
    rng = np.random.default_rng(seed)
    angles = np.sort(rng.uniform(0, 2 * math.pi, n))[:: -1 if clockwise else 1]
    radii = radius * rng.uniform(0.5, 1.0, n)
    return [(int(round(x + r * math.cos(a))), int(round(y + r * math.sin(a)))) for a, r in zip(angles, radii)]


@pytest.mark.parametrize("unit", [1e-9, 1e-10, 1.0000000000000003e-9, 1e-6])
def test_outlines_read_alike_taken_whole_or_record_by_record(tmp_path, unit):
    # The usual BOUNDARY body (2-byte LAYER and DATATYPE, one XY, ENDEL) goes from the read buffer
    # to the shapes at once; a 4-byte LAYER sends the element through the records one by one. Either
    # way each outline must load as the same structure: in both orientations, with repeated
    # vertices, across the ranges where steps and areas need wider arithmetic, circles and outlines
    # without area included.
    near = 2**30 // 100
    spike = [(0, 0), (10, 0), (20, 0), (10, 0), (5, 0)]
    outlines = [star(n, 10**4, seed=n, clockwise=clockwise) for n in list(range(3, 21)) + [31, 32, 33, 1000]
                for clockwise in (False, True)]
    repeated = star(40, 500, seed=1)
    backward = repeated[::-1]
    outlines += [repeated[:7] + repeated[6:], repeated + [repeated[0]], repeated[:-1] + [repeated[0], repeated[0]],
                 [repeated[0]] + repeated, backward[:3] + backward[2:] + [backward[0]] * 2,
                 [repeated[0], repeated[1], repeated[0], repeated[2], repeated[0], repeated[0]],
                 repeated[:5] + [repeated[4]] * 3, regular(64, 1000)[:20] + regular(64, 1000)[19:],
                 star(50, 2000, near, -near, seed=2), star(50, 2000, -near, near, True, seed=3),
                 star(50, 2**31 - 10**6, seed=4), star(8000, 2**30 - 1, seed=5, clockwise=True),
                 regular(64, 1000, 100, -200), [(int(1.01 * x), y) for x, y in regular(200, 10**4)], spike]

    def read(wide):
        elements = [element(BOUNDARY, (int32 if wide else int16)(LAYER, 1 + i % 3), int16(DATATYPE, 0),
                            xy(*points, points[0])) for i, points in enumerate(outlines)]
        result, messages = load(tmp_path, library(structure("A", *elements), unit=unit),
                                name="wide.gds" if wide else "narrow.gds")
        shapes = {key: [(type(s).__name__, vertices(s) if isinstance(s, tr.Polygon) else repr(s)) for s in found]
                  for key, found in result["A"].structures.items()}
        return shapes, messages

    whole = read(False)
    assert whole == read(True)
    if unit == 1e-9:
        # Counter-clockwise as given; a clockwise outline from its last vertex back.
        first, second = whole[0][(1, 0)][0][1], whole[0][(2, 0)][0][1]
        assert first == [[100 * x, 100 * y] for x, y in outlines[0]]
        assert second == [[100 * x, 100 * y] for x, y in outlines[1][::-1]]
        assert whole[1] == ["layout polygon with fewer than three vertices was skipped"]


def box_walks(x0, y0, x1, y1):
    """The corners of the box from (x0, y0) to (x1, y1) from each corner, either way round."""
    corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    walks = [corners[k:] + corners[:k] for k in range(4)]
    return walks + [walk[::-1] for walk in walks]


@pytest.mark.parametrize("unit", [1e-9, 1e-10, 5e-11, 1.0000000000000003e-9, 1e-6])
def test_boxes_read_alike_taken_whole_or_record_by_record(tmp_path, unit):
    # Four-vertex outlines taken whole from the read buffer must load as the same structures as
    # through the records one by one: boxes from every corner either way round (rectangles, or
    # polygons where a span is odd), at the ends of the 32-bit range, boxes with a repeated vertex,
    # boxes without width, and four vertices in either direction that only look like a box. On a grid of the file's unit
    # (five internal units) odd spans stay odd.
    if unit == 5e-11:
        tr.config.grid = 5e-5
    top = 2**31 - 1
    outlines = (box_walks(0, 0, 10, 4) + box_walks(-7, 3, 6, 10) + box_walks(top - 11, -top - 1, top, -top + 5) +
                box_walks(-top - 1, -top - 1, top, top)[:2] +
                [[(0, 0), (0, 0), (10, 0), (10, 10), (0, 10)], [(0, 0), (10, 0), (10, 10), (0, 10), (0, 10)],
                 [(0, 0), (10, 0), (10, 10), (10, 10), (0, 10)], [(3, 0), (3, 4), (3, 4), (3, 0)],
                 [(0, 0), (10, 0), (10, 0), (0, 0)], [(0, 0), (10, 0), (12, 5), (2, 5)],
                 [(0, 0), (10, 10), (10, 0), (0, 10)], [(0, 0), (10, 0), (0, 10), (10, 10)],
                 [(0, 0), (10, 0), (10, 10), (0, 11)], [(0, 0), (0, 10), (5, 10), (5, 3)],
                 [(0, 0), (10, 0), (10, 5), (3, 5)], [(2, 5), (12, 5), (10, 0), (0, 0)],
                 [(0, 0), (10, 0), (10, 0), (12, 5), (2, 5)], [(2, 5), (12, 5), (12, 5), (10, 0), (0, 0), (0, 0)]] +
                [walk[:2] + walk[1:] for walk in box_walks(0, 0, 10, 4)])

    def read(wide):
        elements = [element(BOUNDARY, (int32 if wide else int16)(LAYER, i), int16(DATATYPE, 0),
                            xy(*points, points[0])) for i, points in enumerate(outlines)]
        result, messages = load(tmp_path, library(structure("A", *elements), unit=unit),
                                name="wide.gds" if wide else "narrow.gds")
        shapes = {}
        for (layer, _), found in result["A"].structures.items():
            shapes[layer] = [(units(s.center), units(s.size)) if isinstance(s, tr.Rectangle) else
                             (type(s).__name__, vertices(s)) for s in found]
        return shapes, messages

    whole = read(False)
    assert whole == read(True)
    shapes, messages = whole
    if unit == 1e-9:
        # Every box from every corner the same rectangle.
        assert [shapes[i] for i in range(8)] == [[((500, 200), (1000, 400))]] * 8
        assert [shapes[i] for i in range(8, 16)] == [[((-50, 650), (1300, 700))]] * 8
        assert shapes[16] == [((100 * (top - 11) + 550, 100 * (-top - 1) + 300), (1100, 600))]
        assert shapes[26] == [((500, 500), (1000, 1000))]
        assert 29 not in shapes and 30 not in shapes
        assert [shapes[i] for i in range(40, 48)] == [[((500, 200), (1000, 400))]] * 8
        # Outlines of four other vertices are polygons, counter-clockwise.
        trapezoid = [("Polygon", [[0, 0], [1000, 0], [1200, 500], [200, 500]])]
        assert shapes[31] == shapes[37] == shapes[38] == shapes[39] == trapezoid
        assert messages == ["layout polygon with fewer than three vertices was skipped"]
    if unit == 5e-11:
        # Odd spans leave a polygon.
        assert shapes[8][0][0] == "Polygon"


@pytest.mark.parametrize("shift", [0, 2, 4, 6, 10, 26, 50, 98])
def test_elements_read_alike_wherever_the_read_buffer_ends(tmp_path, shift):
    # Records of an element already in the read buffer are taken without reading; the file is read
    # in pieces of 64 KiB, so in a file of several pieces some elements' records straddle a
    # piece's end, at other places for each shift of the file's content (a leading cell of a longer
    # name). The same elements read from small files (each held whole) are the reference.
    from gds_bytes import properties

    def elements(i):
        spine = [(0, 0), (100 + i, 0), (100 + i, 7 * (i % 9) + 1)] + [(200 + k, 3 * k) for k in range(i % 5)]
        return [label("t" * (i % 13) + str(i), (i, -i), layer=1 + i % 2, anchor=(0, 1, 2, 4, 5, 6, 8, 9, 10)[i % 9], reflect=i % 2 == 1,
                      magnification=1 + i % 3, angle=i % 360),
                path(spine, 10 + 2 * (i % 7), layer=3, path_type=(0, 1, 2, 4)[i % 4],
                     extensions=(i % 5, i % 3) if i % 4 == 3 else None),
                element(BOUNDARY, int16(LAYER, 4), int16(DATATYPE, 0), xy((0, 0), (10, 0), (10 + i % 4, 10), (0, 0)),
                        properties([(1, "p" * (i % 6))]))]

    def shown(data, file):
        result, messages = load(tmp_path, data, name=file)
        assert messages == []
        cell_ = result["A"]
        labels = [(x.text, units(x.origin), x.anchor, x.rotation, x.scaling, x.x_reflection)
                  for key in sorted(cell_.labels) for x in cell_.labels[key]]
        paths = [(repr(x), tuple(round(c, 9) if isinstance(c, float) else c for c in x.caps), vertices_of(x.spine()))
                 for x in cell_.structures[(3, 0)]]
        outlines = [(vertices(x), list(x.properties)) for x in cell_.structures[(4, 0)]]
        return labels, paths, outlines

    def vertices_of(points):
        return np.round(np.asarray(points) * 1e5).astype(np.int64).tolist()

    count = 3000
    whole = shown(library(structure("B" * shift), structure("A", *[e for i in range(count) for e in elements(i)])),
                  "whole.gds")
    assert len(whole[0]) == count and len(whole[1]) == count and len(whole[2]) == count
    pieces = [shown(library(structure("A", *[e for i in range(start, start + 200) for e in elements(i)])),
                    f"piece{start}.gds") for start in range(0, count, 200)]
    for k in range(3):
        expected = [x for piece in pieces for x in piece[k]]
        if k == 0:
            expected.sort(key=lambda x: int(x[0].lstrip("t")) % 2)
        assert whole[k] == expected


@pytest.mark.parametrize("shift", [0, 2, 10, 26, 98, 1000])
def test_longest_outlines_read_wherever_the_read_buffer_ends(tmp_path, shift):
    # An XY record of 8191 pairs is the longest a record holds (65,532 bytes); the read buffer of a
    # file of this size holds one such record and a little, so such outlines begin at other places
    # in it, and their elements end past it, for each shift of the file's content (a leading cell
    # of a longer name). Each outline is read with every vertex where it was written.
    def outline(k, count):
        # Star-shaped about its centre, with radii no circle fits: a simple polygon of `count` vertices.
        steps = np.arange(count) * (2 * np.pi / count)
        radius = 1_000_000 + (np.arange(count) * 7919 + 131 * k) % 997
        return np.stack([np.round(radius * np.cos(steps)) + 3_000_000 * k,
                         np.round(radius * np.sin(steps))], axis=1).astype(np.int64)

    counts = [8190, 5, 7000, 8190, 4001, 6500, 3, 8190, 7999, 7999]
    written = [outline(k, count) for k, count in enumerate(counts)]
    data = library(structure("B" * shift), structure("A", *[boundary([tuple(map(int, p)) for p in points])
                                                           for points in written]))
    assert len(data) > 4 * 65536
    result, messages = load(tmp_path, data)
    assert messages == []
    shapes = result["A"].structures[(1, 0)]
    assert len(shapes) == len(written)

    def canonical(points):
        # The outline from its least vertex on: where a loaded outline starts is not fixed.
        points = np.asarray(points, dtype=np.float64)
        start = np.lexsort((points[:, 1], points[:, 0]))[0]
        return np.roll(points, -start, axis=0)

    found = sorted((canonical(np.asarray(x.vertices) * 1e3) for x in shapes), key=lambda v: (len(v), v[0, 0]))
    expected = sorted((canonical(points) for points in written), key=lambda v: (len(v), v[0, 0]))
    for got, want in zip(found, expected):
        assert got.shape == want.shape
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-6)

def test_odd_spans_stay_polygons(tmp_path):
    tr.config.grid = 5e-5
    data = library(structure("A", boundary([(0, 0), (1, 0), (1, 2), (0, 2)]), boundary([(0, 0), (2, 0), (2, 2),
                                                                                         (0, 2)], layer=2)),
                   unit=5e-11)
    result, _ = load(tmp_path, data)
    assert isinstance(result["A"].structures[(1, 0)][0], tr.Polygon)
    assert isinstance(result["A"].structures[(2, 0)][0], tr.Rectangle)


@pytest.mark.parametrize("points", [[(0, 0), (0, 0), (10, 10)], [(0, 0), (10, 0), (0, 0)], [(3, 3)]])
def test_degenerate_outlines_are_skipped_with_a_warning(tmp_path, points):
    result, messages = load(tmp_path, cell(boundary(points), boundary([(5, 5), (5, 5), (6, 6)])))
    assert result["A"].structures == {}
    assert messages == ["layout polygon with fewer than three vertices was skipped"]


def test_box_with_zero_width_is_skipped_with_a_warning(tmp_path):
    result, messages = load(tmp_path, cell(box([(3, 0), (3, 0), (3, 4), (3, 4)])))
    assert result["A"].structures == {}
    assert messages == ["layout polygon with fewer than three vertices was skipped"]


def test_layer_filter(tmp_path):
    data = cell(boundary(SQUARE, layer=1), boundary(SQUARE, layer=2, datatype=5), label("a", (0, 0), layer=2),
                boundary([(0, 0), (0, 0), (1, 1)], layer=3))
    result, messages = load(tmp_path, data, layers=[(2, 5)])
    assert list(result["A"].structures) == [(2, 5)] and result["A"].labels == {} and messages == []
    result, _ = load(tmp_path, data, layers=[(1, 0), (2, 0)])
    assert list(result["A"].structures) == [(1, 0)] and list(result["A"].labels) == [(2, 0)]


@pytest.mark.parametrize("pairs, expected", [
    ([(1, "A"), (2, "B"), (1, "C")], ((1, b"C\x00"), (2, b"B\x00"))),
    ([(5, "ab"), (5, "xy")], (5, b"xy\x00")),
    ([(1, "x"), (2, "y")], ((1, b"x\x00"), (2, b"y\x00"))),
    ([(7, b"ab\x00\x00")], (7, b"ab\x00\x00")),
    ([(7, b"")], (7, b"\x00")),
    ([(65535, "abc")], (65535, b"abc\x00")),
])
def test_element_properties(tmp_path, pairs, expected):
    from gds_bytes import properties
    data = cell(layered(BOUNDARY, CLOSED, properties(pairs)), boundary(SQUARE, layer=2))
    result, _ = load(tmp_path, data)
    structures = result["A"].structures
    assert structures[(1, 0)][0].properties.S_GDS_PROPERTY == expected
    assert list(structures[(2, 0)][0].properties) == []


@pytest.mark.parametrize("count", [2, 15, 16, 17, 40])
def test_element_properties_repeated_among_many(tmp_path, count):
    # The attributes repeat in a cycle; each keeps its first place and its last value, whether the
    # pairs are few or many.
    from gds_bytes import properties
    pairs = [((k * 7) % max(2, count // 3) + 1, f"v{k}") for k in range(count)]
    first, last = [], {}
    for attribute, value in pairs:
        if attribute not in last:
            first.append(attribute)
        last[attribute] = value
    expected = tuple((a, last[a].encode() + b"\x00") for a in first)
    data = cell(layered(BOUNDARY, CLOSED, properties(pairs)))
    result, _ = load(tmp_path, data)
    loaded = result["A"].structures[(1, 0)][0].properties.S_GDS_PROPERTY
    assert (loaded if len(first) > 1 else (loaded,)) == expected


def test_duplicate_cell_names(tmp_path):
    data = library(structure("A", boundary(SQUARE)), structure("B"), structure("A", boundary(SQUARE, layer=2)),
                   structure("A_DUPLICATE_1"), structure("A"))
    result, messages = load(tmp_path, data)
    assert sorted(result) == ["A", "A_DUPLICATE_1", "A_DUPLICATE_1_DUPLICATE_1", "A_DUPLICATE_2", "B"]
    assert list(result["A_DUPLICATE_1"].structures) == [(2, 0)]
    assert all(name == component.name for name, component in result.items())


@pytest.mark.parametrize("before", [3, 14, 15, 16, 40])
def test_duplicate_cell_names_after_many_cells(tmp_path, before):
    # The clashes come while the names given so far are few, as they become many, and after.
    others = [f"P{k}" for k in range(before)]
    data = library(*(structure(name) for name in others), structure("A", boundary(SQUARE)), structure("B"),
                   structure("A", boundary(SQUARE, layer=2)), structure("A_DUPLICATE_1"), structure("A"),
                   structure("P0"))
    result, _ = load(tmp_path, data)
    assert sorted(result) == sorted(others + ["A", "A_DUPLICATE_1", "A_DUPLICATE_1_DUPLICATE_1", "A_DUPLICATE_2",
                                              "B", "P0_DUPLICATE_1"])
    assert list(result["A_DUPLICATE_1"].structures) == [(2, 0)]
    assert all(name == component.name for name, component in result.items())


def test_library_properties(tmp_path):
    result = load(tmp_path, cell(boundary(SQUARE)), library_properties=True)[0]
    components, properties = result
    assert isinstance(result, tuple) and list(components) == ["A"]
    assert isinstance(properties, tr.Properties) and list(properties) == []


def test_post_load_function(tmp_path):
    data = library(structure("A"), structure("B"), structure("C"))
    seen = []

    def visit(component):
        seen.append(component.name)
        component.name += "!"
        return 7

    result, _ = load(tmp_path, data, post_load_function=visit)
    assert sorted(seen) == ["A", "B", "C"]
    assert sorted(result) == ["A", "B", "C"] and result["A"].name == "A!"

    calls = []

    def fail(component):
        calls.append(component)
        raise KeyError("stop")

    with pytest.raises(KeyError, match="stop"):
        load(tmp_path, data, post_load_function=fail)
    assert len(calls) == 1


def test_post_load_function_runs_after_the_warnings(tmp_path):
    (tmp_path / "in.gds").write_bytes(cell(boundary([(0, 0), (0, 0), (1, 1)])))
    warned_before_call = []
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        tr.load_layout(tmp_path / "in.gds", technology=TECHNOLOGY,
                       post_load_function=lambda component: warned_before_call.append(len(caught)))
    assert warned_before_call == [1]


# ---- Robustness ----


def small_files():
    return [
        library(structure("A", boundary(SQUARE), label("t", (1, 2), anchor=5, angle=90),
                          layered(BOUNDARY, CLOSED, int16(PROPATTR, 3), text(0x2C, "p"))),
                structure("B", box([(0, 0), (4, 0), (4, 2), (0, 2)]), boundary(regular(16, 50)))),
        library(structure("C", path([(0, 0), (100, 0)], 20, path_type=2), sref("A", (5, 5), angle=90)),
                structure("A", boundary([(0, 0), (1, 0), (1, 1)]))),
    ]


def survives(tmp_path, data):
    file = tmp_path / "damaged.gds"
    file.write_bytes(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            tr.load_layout(file, technology=TECHNOLOGY)
        except RuntimeError:
            return False
    return True


@pytest.mark.robustness
@pytest.mark.parametrize("index", [0, 1])
def test_truncations_and_corruptions_load_or_raise(tmp_path, index):
    import random
    data = small_files()[index]
    intact, messages = load(tmp_path, data)
    assert messages == []
    again, _ = load(tmp_path, data)
    assert sorted(intact) == sorted(again)
    truncated = [survives(tmp_path, data[:n]) for n in range(len(data))]
    assert not any(truncated[1:])  # every cut before the end of ENDLIB fails
    rng = random.Random(index)
    outcomes = []
    for _ in range(300):
        damaged = bytearray(data)
        damaged[rng.randrange(len(data))] = rng.randrange(256)
        outcomes.append(survives(tmp_path, bytes(damaged)))
    assert not all(outcomes) and any(outcomes)
