"""A writer of object files of versions 1 to 6 for the tests: LEB128 primitives, records, file
table and properties trailers. Records are appended in any order and refer to each other by
location (byte offset)."""

import struct

MAGIC = b"QORVTSR\0"


def raw(value):
    """LEB128 of an unsigned 64-bit value."""
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def uint(value):
    return raw(2 * value)


def sint(value):
    return raw(2 * abs(value) + (1 if value < 0 else 0))


def real(value):
    return struct.pack("<d", value)


def complex_(value):
    return real(complex(value).real) + real(complex(value).imag)


def string(text):
    data = text.encode() if isinstance(text, str) else bytes(text)
    return uint(len(data)) + data


def vector(x, y):
    return sint(x) + sint(y)


def point3(x, y, z):
    return sint(x) + sint(y) + sint(z)


def points(items):
    out = uint(len(items))
    px, py = 0, 0
    for x, y in items:
        out += vector(x - px, y - py)
        px, py = x, y
    return out


def layer(number, datatype):
    return uint(number) + uint(datatype)


def flag(value):
    return b"\x01" if value else b"\x00"


def prop_value(value):
    if isinstance(value, bool) or isinstance(value, int):
        return b"\x01" + sint(int(value))
    if isinstance(value, float):
        return b"\x02" + real(value)
    if isinstance(value, str):
        return b"\x03" + string(value)
    return b"\x04" + uint(len(value)) + b"".join(prop_value(item) for item in value)


def trailer(version, properties=None, skipped=("", "")):
    """The properties trailer: skipped strings, then (version 6) the property map."""
    out = b""
    if version >= 2:
        out += string(skipped[0])
    out += string(skipped[1])
    if version == 6:
        properties = properties or {}
        out += uint(len(properties))
        for name, values in properties.items():
            out += string(name) + uint(len(values)) + b"".join(prop_value(v) for v in values)
    return out


class Tsr6Writer:
    """Builds a legacy file: `add` appends a record (tag byte and body) and returns its location."""

    def __init__(self, version=6, grid=100, tolerance=500):
        self.version = version
        self.body = bytearray(uint(grid) + uint(tolerance))
        self.components = []
        self.technologies = []
        self.properties = None

    def location(self):
        return 26 + len(self.body)

    def add(self, kind, body):
        location = self.location()
        self.body += bytes([kind]) + body
        return location

    def reserve(self):
        """A location whose record is written later with `fill` (for records that refer forward)."""
        return self.location()

    def component(self, location, name, explicit=True):
        self.components.append((location, explicit, name))

    def technology(self, location, name, version, explicit=True):
        self.technologies.append((location, explicit, name, version))

    def trailer(self, properties=None):
        return trailer(self.version, properties)

    def bytes(self, size=None, magic=MAGIC, version=None):
        table = uint(len(self.components))
        for location, explicit, name in self.components:
            table += uint(location) + flag(explicit) + string(name)
        table += uint(len(self.technologies))
        for location, explicit, name, tech_version in self.technologies:
            table += uint(location) + flag(explicit) + string(name) + string(tech_version)
        table += trailer(self.version, self.properties)
        table_location = 26 + len(self.body)
        total = 26 + len(self.body) + len(table)
        header = magic + struct.pack("<HQQ", self.version if version is None else version,
                                     total if size is None else size, table_location)
        return header + bytes(self.body) + table
