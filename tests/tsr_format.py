"""Independent reading and editing of object files for the tests: header, trailer, varints."""

import struct
from dataclasses import dataclass, field

MAGIC = b"QORVTSR\0"
# First value of each varint length, by the number of bytes after the lead byte.
OFFSETS = [0, 128, 16512, 2113664, 270549120, 34630287488, 4432676798592, 567382630219904, 72624976668147840]


def encode_uint(value):
    if value < 128:
        return bytes([value])
    if value >= OFFSETS[8]:
        return b"\xff" + struct.pack("<Q", value)
    n = 1
    while value >= OFFSETS[n + 1]:
        n += 1
    w = value - OFFSETS[n]
    lead = (0xFF << (8 - n)) & 0xFF | (w & ((1 << (7 - n)) - 1))
    return bytes([lead]) + (w >> (7 - n)).to_bytes(n, "little")


def encode_int(value):
    magnitude = min(abs(value), 2**63 - 1)
    return encode_uint(2 * magnitude + (1 if value < 0 else 0))


def encode_double(value):
    return struct.pack("<d", value)


def decode_uint(data, pos):
    lead = data[pos]
    n = 0
    while n < 8 and lead & (0x80 >> n):
        n += 1
    if n == 0:
        return lead, pos + 1
    rest = int.from_bytes(data[pos + 1 : pos + 1 + n], "little")
    if n == 8:
        return rest, pos + 9
    return ((rest << (7 - n)) | (lead & ((1 << (7 - n)) - 1))) + OFFSETS[n], pos + 1 + n


@dataclass
class TsrFile:
    """A version 7 file split into its parts; `bytes()` puts it together again."""

    records: bytes
    properties: int
    type_versions: list
    objects: list = field(default_factory=list)  # (location, kind)
    explicit: list = field(default_factory=list)  # (location, kind)
    config: bytes = b""
    version: int = 7

    @classmethod
    def parse(cls, data):
        assert data[:8] == MAGIC
        version, size, table = struct.unpack_from("<HQQ", data, 8)
        assert size == len(data)
        pos = table
        properties, pos = decode_uint(data, pos)
        count = data[pos]
        type_versions = list(data[pos + 1 : pos + 1 + count])
        pos += 1 + count
        tables = []
        for _ in range(2):
            n, pos = decode_uint(data, pos)
            entries = []
            for _ in range(n):
                location, pos = decode_uint(data, pos)
                entries.append((location, data[pos]))
                pos += 1
            tables.append(entries)
        length, pos = decode_uint(data, pos)
        config = data[pos : pos + length]
        assert pos + length == len(data)
        return cls(data[26:table], properties, type_versions, tables[0], tables[1], config, version)

    def __bytes__(self):
        trailer = encode_uint(self.properties) + bytes([len(self.type_versions)]) + bytes(self.type_versions)
        for entries in (self.objects, self.explicit):
            trailer += encode_uint(len(entries))
            for location, kind in entries:
                trailer += encode_uint(location) + bytes([kind])
        trailer += encode_uint(len(self.config)) + self.config
        table = 26 + len(self.records)
        size = table + len(trailer)
        return MAGIC + struct.pack("<HQQ", self.version, size, table) + self.records + trailer


def config_block(grid=100, tolerance=500, refinement=20.0, technology=0, steppers=26, kwargs=30):
    return (
        encode_int(grid)
        + encode_int(tolerance)
        + struct.pack("<d", refinement)
        + encode_uint(technology)
        + encode_uint(steppers)
        + encode_uint(kwargs)
    )


def single_record_file(empty_file_bytes, record, kind, type_version):
    """The bytes of an empty file with one explicit record (kind tag first) at 26, stored with
    the given type version; the configuration's records follow it."""
    parsed = TsrFile.parse(empty_file_bytes)
    shift = len(record)
    parsed.records = record + parsed.records
    parsed.objects = [(26, kind)] + [(location + shift, k) for location, k in parsed.objects]
    parsed.explicit = [(26, kind)]
    parsed.type_versions[kind - 1] = type_version
    parsed.config = config_block(steppers=26 + shift, kwargs=30 + shift)
    return bytes(parsed)
