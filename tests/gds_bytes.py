"""A small GDSII writer for tests: records, elements and libraries built byte by byte, so that
tests can make files that are valid, damaged in one chosen place, or unusual in ways no
library writes."""

import fractions
import struct

HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB, BGNSTR, STRNAME, ENDSTR = range(8)
BOUNDARY, PATH, SREF, AREF, TEXT, LAYER, DATATYPE, WIDTH, XY, ENDEL, SNAME, COLROW = range(8, 20)
TEXTNODE, NODE, TEXTTYPE, PRESENTATION, SPACING, STRING, STRANS, MAG, ANGLE = range(0x14, 0x1D)
PATHTYPE, NODETYPE, PROPATTR, PROPVALUE, BOX, BOXTYPE = 0x21, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E
BGNEXTN, ENDEXTN, LIBDIRSIZE, FONTS, ELFLAGS = 0x30, 0x31, 0x39, 0x20, 0x26
NO_DATA, BITS, INT16, INT32, REAL8, ASCII = 0, 1, 2, 3, 5, 6


def record(record_type, data_type=NO_DATA, payload=b""):
    return struct.pack(">HBB", 4 + len(payload), record_type, data_type) + payload


def int16(record_type, *values):
    return record(record_type, INT16, struct.pack(">%dh" % len(values), *values))


def int32(record_type, *values):
    return record(record_type, INT32, struct.pack(">%di" % len(values), *values))


def text(record_type, value, data_type=ASCII):
    data = value.encode() if isinstance(value, str) else value
    return record(record_type, data_type, data + b"\0" * (len(data) % 2))


def bits(record_type, first, second, data_type=BITS):
    return record(record_type, data_type, bytes([first, second]))


def real_bytes(value):
    """The 8-byte excess-64 base-16 real nearest to value (exact for fractions)."""
    value = fractions.Fraction(value)
    if value == 0:
        return bytes(8)
    sign, value = (0x80, -value) if value < 0 else (0, value)
    exponent = 0
    while value >= 1:
        value /= 16
        exponent += 1
    while value < fractions.Fraction(1, 16):
        value *= 16
        exponent -= 1
    mantissa = round(value * 2**56)
    if mantissa == 2**56:
        mantissa, exponent = 2**52, exponent + 1
    return bytes([sign | (exponent + 64)]) + mantissa.to_bytes(7, "big")


def real(record_type, *values):
    return record(record_type, REAL8, b"".join(real_bytes(v) for v in values))


def xy(*points):
    return int32(XY, *[c for p in points for c in p])


def properties(pairs):
    return b"".join(record(PROPATTR, INT16, struct.pack(">H", a)) + text(PROPVALUE, v) for a, v in pairs)


def element(kind, *records):
    return record(kind) + b"".join(records) + record(ENDEL)


def boundary(points, layer=1, datatype=0, props=(), close=True):
    points = list(points) + ([points[0]] if close else [])
    return element(BOUNDARY, int16(LAYER, layer), int16(DATATYPE, datatype), xy(*points), properties(props))


def box(points, layer=1, boxtype=0):
    return element(BOX, int16(LAYER, layer), int16(BOXTYPE, boxtype), xy(*points, points[0]))


def path(points, width, layer=1, datatype=0, path_type=None, extensions=None):
    records = [int16(LAYER, layer), int16(DATATYPE, datatype)]
    if path_type is not None:
        records.append(int16(PATHTYPE, path_type))
    records.append(int32(WIDTH, width))
    if extensions is not None:
        records += [int32(BGNEXTN, extensions[0]), int32(ENDEXTN, extensions[1])]
    return element(PATH, *records, xy(*points))


def transform(reflect=False, magnification=None, angle=None):
    if not reflect and magnification is None and angle is None:
        return b""
    out = bits(STRANS, 0x80 if reflect else 0, 0)
    if magnification is not None:
        out += real(MAG, magnification)
    if angle is not None:
        out += real(ANGLE, angle)
    return out


def label(string, position, layer=1, texttype=0, anchor=None, reflect=False, magnification=None, angle=None):
    records = [int16(LAYER, layer), int16(TEXTTYPE, texttype)]
    if anchor is not None:
        records.append(bits(PRESENTATION, 0, anchor))
    records += [transform(reflect, magnification, angle), xy(position), text(STRING, string)]
    return element(TEXT, *records)


def sref(name, origin, reflect=False, magnification=None, angle=None, props=()):
    return element(SREF, text(SNAME, name), transform(reflect, magnification, angle), xy(origin), properties(props))


def aref(name, columns, rows, origin, column_corner, row_corner, reflect=False, magnification=None, angle=None):
    return element(AREF, text(SNAME, name), transform(reflect, magnification, angle), int16(COLROW, columns, rows),
                   xy(origin, column_corner, row_corner))


def structure(name, *elements):
    return int16(BGNSTR, *[0] * 12) + text(STRNAME, name) + b"".join(elements) + record(ENDSTR)


def library(*structures, unit=1e-9, user_unit=1e-3, tail=b""):
    """A whole file: the database unit in metres (`unit`) and in user units."""
    return (int16(HEADER, 600) + int16(BGNLIB, *[0] * 12) + text(LIBNAME, "LIB") + real(UNITS, user_unit, unit) +
            b"".join(structures) + record(ENDLIB) + tail)


def parse(data):
    """(offset, record type, data type, payload) of every record."""
    out, i = [], 0
    while i + 4 <= len(data):
        length, record_type, data_type = struct.unpack(">HBB", data[i:i + 4])
        out.append((i, record_type, data_type, data[i + 4:i + length]))
        if length < 4:
            break
        i += length
    return out


def offset_of(data, record_type, occurrence=0):
    """Byte offset of a record of the type (the n-th one)."""
    return [r[0] for r in parse(data) if r[1] == record_type][occurrence]
