"""Independent reading and writing of OASIS bytes for the tests: integers, deltas, reals,
repetitions, a record parser for the records the writer emits, and a small file encoder for
hand-made reader fixtures (CBLOCKs through zlib raw DEFLATE)."""

import struct
import zlib

MAGIC = b"%SEMI-OASIS\r\n"

RECORD_NAMES = {0: "PAD", 1: "START", 2: "END", 3: "CELLNAME", 4: "CELLNAME", 5: "TEXTSTRING", 6: "TEXTSTRING",
                7: "PROPNAME", 8: "PROPNAME", 9: "PROPSTRING", 10: "PROPSTRING", 11: "LAYERNAME", 12: "LAYERNAME",
                13: "CELL", 14: "CELL", 15: "XYABSOLUTE", 16: "XYRELATIVE", 17: "PLACEMENT", 18: "PLACEMENT",
                19: "TEXT", 20: "RECTANGLE", 21: "POLYGON", 22: "PATH", 23: "TRAPEZOID", 24: "TRAPEZOID",
                25: "TRAPEZOID", 26: "CTRAPEZOID", 27: "CIRCLE", 28: "PROPERTY", 29: "LAST_PROPERTY", 30: "XNAME",
                31: "XNAME", 32: "XELEMENT", 33: "XGEOMETRY", 34: "CBLOCK"}

DIRECTIONS = [(1, 0), (0, 1), (-1, 0), (0, -1), (1, 1), (-1, 1), (-1, -1), (1, -1)]


# ---- encoding ----

def uint(value, k=0, flags=0):
    """An unsigned integer with k flag bits in front."""
    first_bits = 7 - k
    first = flags | ((value & ((1 << first_bits) - 1)) << k)
    value >>= first_bits
    out = bytearray()
    while value:
        out.append(first | 0x80)
        first = value & 0x7F
        value >>= 7
    out.append(first)
    return bytes(out)


def sint(value):
    return uint(abs(value), 1, 1 if value < 0 else 0)


def string(text):
    data = text.encode() if isinstance(text, str) else bytes(text)
    return uint(len(data)) + data


def gdelta(x, y):
    for direction, (dx, dy) in enumerate(DIRECTIONS):
        m = max(abs(x), abs(y))
        if (x, y) == (dx * m, dy * m):
            return uint(m, 4, direction << 1)
    return uint(abs(x), 2, 3 if x < 0 else 1) + uint(abs(y), 1, 1 if y < 0 else 0)


def real(value):
    """Integers as type 0/1, everything else as a type 7 double."""
    if isinstance(value, int):
        return uint(0 if value >= 0 else 1) + uint(abs(value))
    return uint(7) + struct.pack("<d", value)


def point_list(points):
    """A type 4 list of the points after the first (relative to it)."""
    out = uint(4) + uint(len(points) - 1)
    for (x0, y0), (x1, y1) in zip(points, points[1:]):
        out += gdelta(x1 - x0, y1 - y0)
    return out


def start(unit=1000, offsets_in_end=True):
    body = uint(1) + string("1.0") + real(unit) + uint(1 if offsets_in_end else 0)
    if not offsets_in_end:
        body += uint(0) * 12
    return MAGIC + body


def end(offsets_in_end=True, scheme=0, signature=0, size=256, table_offsets=(0,) * 6):
    """An END record of `size` bytes (scheme 1/2 with the given 32-bit signature)."""
    head = uint(2)
    if offsets_in_end:
        for offset in table_offsets:
            head += uint(1) + uint(offset)
    tail = uint(scheme) + (struct.pack("<I", signature) if scheme else b"")
    pad = size - len(head) - len(tail)
    for length in range(pad + 1):
        if len(uint(length)) + length == pad:
            return head + uint(length) + bytes(length) + tail
    raise ValueError("no padding fits")


def cblock(body, level=9):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    data = compressor.compress(body) + compressor.flush()
    return uint(34) + uint(0) + uint(len(body)) + uint(len(data)) + data


def file_with(body, unit=1000, **end_options):
    return start(unit) + body + end(**end_options)


def signed_file(body, scheme):
    """A file whose END carries a CRC-32 (1) or checksum-32 (2) of everything up to the scheme byte."""
    head = start() + body
    probe = end(scheme=scheme, signature=0)
    covered = head + probe[:-4]
    signature = zlib.crc32(covered) if scheme == 1 else sum(covered) & 0xFFFFFFFF
    return head + end(scheme=scheme, signature=signature)


# ---- decoding ----

class Bytes:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def byte(self):
        value = self.data[self.pos]
        self.pos += 1
        return value

    def take(self, n):
        out = self.data[self.pos : self.pos + n]
        if len(out) != n:
            raise IndexError("truncated")
        self.pos += n
        return out

    def varint(self, k=0):
        b = self.byte()
        flags = b & ((1 << k) - 1)
        value = (b & 0x7F) >> k
        shift = 7 - k
        while b & 0x80:
            b = self.byte()
            value |= (b & 0x7F) << shift
            shift += 7
        return flags, value

    def uint(self):
        return self.varint()[1]

    def sint(self):
        sign, m = self.varint(1)
        return -m if sign else m

    def string(self):
        return bytes(self.take(self.uint()))

    def gdelta(self):
        if self.data[self.pos] & 1 == 0:
            flags, m = self.varint(4)
            dx, dy = DIRECTIONS[flags >> 1]
            return dx * m, dy * m
        flags, x = self.varint(2)
        sign, y = self.varint(1)
        return (-x if flags & 2 else x), (-y if sign else y)

    def real(self):
        kind = self.uint()
        if kind in (0, 1):
            n = self.uint()
            return -n if kind else n
        if kind in (2, 3):
            d = self.uint()
            return (-1 if kind == 3 else 1) / d
        if kind in (4, 5):
            n, d = self.uint(), self.uint()
            return (-n if kind == 5 else n, d)
        if kind == 6:
            return struct.unpack("<f", self.take(4))[0]
        return struct.unpack("<d", self.take(8))[0]

    def point_list(self):
        kind, count = self.uint(), self.uint()
        assert kind == 4, "the writer emits g-delta lists"
        points = [(0, 0)]
        for _ in range(count):
            dx, dy = self.gdelta()
            points.append((points[-1][0] + dx, points[-1][1] + dy))
        return points

    def repetition(self):
        kind = self.uint()
        if kind in (1,):
            return {"type": 1, "columns": self.uint() + 2, "rows": self.uint() + 2, "x": self.uint(), "y": self.uint()}
        if kind in (2, 3):
            return {"type": kind, "count": self.uint() + 2, "space": self.uint()}
        if kind == 8:
            return {"type": 8, "columns": self.uint() + 2, "rows": self.uint() + 2, "first": self.gdelta(),
                    "second": self.gdelta()}
        if kind == 9:
            return {"type": 9, "count": self.uint() + 2, "step": self.gdelta()}
        if kind in (4, 6):
            count = self.uint() + 2
            return {"type": kind, "count": count, "spaces": [self.uint() for _ in range(count - 1)]}
        if kind == 10:
            count = self.uint() + 2
            return {"type": 10, "count": count, "steps": [self.gdelta() for _ in range(count - 1)]}
        raise AssertionError(f"repetition type {kind} is not written")


def property_values(reader, count):
    values = []
    for _ in range(count):
        kind = reader.uint()
        if kind <= 7:
            reader.pos -= len(uint(kind))
            values.append((kind, reader.real()))
        elif kind == 8:
            values.append((8, reader.uint()))
        elif kind == 9:
            values.append((9, reader.sint()))
        elif kind in (10, 11, 12):
            values.append((kind, reader.string()))
        else:
            values.append((kind, reader.uint()))
    return values


def parse_records(data, pos, records, offsets_in_end=True, in_cblock=False):
    """Records from `pos` until END (top level) or the end of the data (CBLOCK bodies)."""
    reader = Bytes(data, pos)
    while reader.pos < len(data):
        at = reader.pos
        rid = reader.uint()
        record = {"id": rid, "name": RECORD_NAMES.get(rid), "pos": at, "in_cblock": in_cblock}
        if rid == 1:
            record.update(version=reader.string(), unit=reader.real(), flag=reader.uint())
            offsets_in_end = record["flag"] == 1
        elif rid == 2:
            if offsets_in_end:
                record["offsets"] = [(reader.uint(), reader.uint())[1] for _ in range(6)]
            record["padding"] = reader.string()
            record["scheme"] = reader.uint()
            record["size"] = len(data) - at
            records.append(record)
            return records
        elif rid in (3, 5, 7, 9):
            record.update(text=reader.string())
        elif rid in (4, 6, 8, 10):
            record.update(text=reader.string(), number=reader.uint())
        elif rid == 13:
            record.update(number=reader.uint())
        elif rid == 14:
            record.update(cell=reader.string())
        elif rid in (17, 18):
            info = reader.byte()
            record["info"] = info
            if info & 0x80:
                record["cell"] = reader.uint() if info & 0x40 else reader.string()
            if rid == 18:
                if info & 0x04:
                    record["magnification"] = reader.real()
                if info & 0x02:
                    record["angle"] = reader.real()
            if info & 0x20:
                record["x"] = reader.sint()
            if info & 0x10:
                record["y"] = reader.sint()
            if info & 0x08:
                record["repetition"] = reader.repetition()
        elif rid == 19:
            info = reader.byte()
            record["info"] = info
            if info & 0x40:
                record["text"] = reader.uint() if info & 0x20 else reader.string()
            if info & 0x01:
                record["layer"] = reader.uint()
            if info & 0x02:
                record["datatype"] = reader.uint()
            record["x"], record["y"] = reader.sint(), reader.sint()
        elif rid in (20, 21, 22, 27):
            info = reader.byte()
            record["info"] = info
            if info & 0x01:
                record["layer"] = reader.uint()
            if info & 0x02:
                record["datatype"] = reader.uint()
            if rid == 20:
                if info & 0x40:
                    record["width"] = reader.uint()
                if info & 0x20:
                    record["height"] = reader.uint()
            elif rid == 21:
                record["points"] = reader.point_list()
            elif rid == 22:
                record["half_width"] = reader.uint()
                scheme = reader.uint()
                record["scheme"] = scheme
                if scheme >> 2 == 3:
                    record["start"] = reader.sint()
                if scheme & 3 == 3:
                    record["end"] = reader.sint()
                record["points"] = reader.point_list()
            else:
                record["radius"] = reader.uint()
            record["x"], record["y"] = reader.sint(), reader.sint()
            if info & 0x04:
                record["repetition"] = reader.repetition()
        elif rid == 28:
            info = reader.byte()
            record["info"] = info
            record["propname"] = reader.uint()
            count = info >> 4
            if count == 15:
                count = reader.uint()
            record["values"] = property_values(reader, count)
        elif rid == 34:
            record.update(method=reader.uint(), size=reader.uint(), compressed=reader.uint())
            payload = reader.take(record["compressed"])
            body = zlib.decompress(payload, -15)
            assert len(body) == record["size"]
            records.append(record)
            parse_records(body, 0, records, offsets_in_end, True)
            continue
        else:
            raise AssertionError(f"unexpected record {rid} at {at}")
        records.append(record)
    return records


def parse_file(data):
    assert data[:13] == MAGIC
    return parse_records(data, 13, [])
