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


def trailer(version, properties=None, skipped=("note", "written by hand")):
    """The properties trailer: skipped strings (the reader ignores them, so every fixture carries
    some), then (version 6) the property map."""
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


def value(item):
    """A Python value in the legacy tagged form."""
    if item is None:
        return b"\x00"
    if isinstance(item, bool):
        return b"\x01" + flag(item)
    if isinstance(item, int):
        return b"\x02" + sint(item)
    if isinstance(item, float):
        return b"\x03" + real(item)
    if isinstance(item, complex):
        return b"\x04" + complex_(item)
    if isinstance(item, str):
        return b"\x05" + string(item)
    if isinstance(item, (bytes, bytearray)):
        return b"\x06" + string(bytes(item))
    if isinstance(item, dict):
        return b"\x07" + uint(len(item)) + b"".join(value(k) + value(v) for k, v in item.items())
    if isinstance(item, tuple):
        return b"\x08" + uint(len(item)) + b"".join(value(v) for v in item)
    if isinstance(item, list):
        return b"\x09" + uint(len(item)) + b"".join(value(v) for v in item)
    raise TypeError(item)


def parametric(function=None, kwargs=None, random_variables=None):
    return value(function) + value(kwargs) + value(random_variables)


def technology_body(version, name="tech", tech_version="1.0", layers=(), extrusions=(), ports=(), connections=(),
                    media_flags=0, media=(), data=None, properties=None):
    out = string(name) + string(tech_version)
    out += uint(len(layers)) + b"".join(string(n) + uint(loc) for n, loc in layers)
    out += uint(len(extrusions)) + b"".join(uint(loc) for loc in extrusions)
    out += uint(len(ports)) + b"".join(string(n) + uint(loc) for n, loc in ports)
    if version >= 3:
        out += uint(len(connections)) + b"".join(layer(*a) + layer(*b) for a, b in connections)
        out += bytes([media_flags])
    out += b"".join(uint(loc) for loc in media)
    out += data if data is not None else parametric()
    return out + trailer(version, properties)


def component_body(version, name, technology, ports=(), models=(), structures=(), labels=(), references=(),
                   active=("", ""), data=None, properties=None, ports3d=(), terminals=()):
    out = string(name) + uint(technology)
    for entries in (ports, ports3d, terminals):
        out += uint(len(entries)) + b"".join(string(n) + uint(loc) for n, loc in entries)
    out += raw(0)
    out += uint(len(models)) + b"".join(string(n) + uint(loc) for n, loc in models)
    out += string(active[0])
    if version >= 3:
        out += string(active[1])
    for groups in (structures, labels):
        out += uint(len(groups))
        for (number, datatype), locations in groups:
            out += layer(number, datatype) + uint(len(locations)) + b"".join(uint(loc) for loc in locations)
    out += uint(len(references)) + b"".join(uint(loc) for loc in references)
    out += data if data is not None else parametric()
    return out + trailer(version, properties)


def reference_body(version, component, origin=(0, 0), rotation=None, scaling=None, x_reflection=False,
                   repetition=None, connections=(), updates=(None, None, None, None)):
    flags = (1 if x_reflection else 0) | (2 if rotation is not None else 0) | (4 if scaling is not None else 0)
    flags |= 8 if repetition else 0
    out = bytes([flags]) + uint(component) + vector(*origin)
    if rotation is not None:
        out += real(rotation)
    if scaling is not None:
        out += real(scaling)
    if repetition:
        columns, rows, spacing = repetition
        out += uint(columns) + uint(rows) + vector(*spacing)
    for second, port1, index1, port2, index2 in connections:
        out += (b"\x01" + uint(second)) if second else b"\x02"
        out += string(port1) + uint(index1) + string(port2) + uint(index2)
    out += b"\x00" + b"".join(value(u) for u in updates)
    return out + trailer(version)


def gaussian_port_body(version, center, input_vector, waist_radius, waist_position=0.0, polarization_angle=0.0,
                       field_tolerance=1e-3, marker=0):
    """A 3D port with a Gaussian mode; lengths in internal units."""
    out = bytes([marker]) + point3(*center) + b"".join(real(c) for c in input_vector) + b"\x00"
    out += real(waist_radius) + real(waist_position) + real(polarization_angle) + real(field_tolerance)
    return out + trailer(version)


def fiber_port_body(version, center, input_vector, size, limits, cross_section=(), num_modes=1, added_modes=0,
                    polarization=0, target_neff=1.0, mode_type=1, count=None):
    """A 3D port with a fibre mode; `cross_section` holds (structure location, medium location)
    pairs, `count` replaces their stored number."""
    out = b"\x00" + point3(*center) + b"".join(real(c) for c in input_vector) + bytes([mode_type])
    out += vector(*size) + vector(*limits) + real(target_neff) + uint(num_modes) + uint(added_modes)
    out += bytes([polarization]) + uint(len(cross_section) if count is None else count)
    out += b"".join(uint(structure) + uint(medium) for structure, medium in cross_section)
    return out + trailer(version)


def _elements(entries):
    out = uint(len(entries))
    for (first, second), values in entries:
        out += string(first) + string(second) + b"".join(complex_(v) for v in values)
    return out


def _port_entries(entries):
    """(name, location or None) pairs: None stores the name without a port."""
    out = uint(len(entries))
    for name, location in entries:
        out += string(name) + (b"\x01" + uint(location) if location is not None else b"\x00")
    return out


def s_matrix_body(version, frequencies, elements, ports=(), ports3d=()):
    """`elements` is a sequence of ((first key, second key), values), repeated pairs allowed."""
    out = uint(len(frequencies)) + b"".join(real(f) for f in frequencies) + _elements(elements)
    return out + _port_entries(ports) + _port_entries(ports3d) + trailer(version)


def pole_residue_body(version, poles, residues, delays=(), ports=(), ports3d=(), frequency_scaling=1.0):
    """Delays are written in version 6 only, as the format has them."""
    out = uint(len(poles)) + b"".join(complex_(p) for p in poles) + _elements(residues)
    if version >= 6:
        out += uint(len(delays)) + b"".join(string(a) + string(b) + real(d) for (a, b), d in delays)
    out += _port_entries(ports) + _port_entries(ports3d) + real(frequency_scaling)
    return out + trailer(version)


def time_domain_model_body(version, matrix, time_step):
    return uint(matrix) + real(time_step) + trailer(version)


def port_body(version, center, input_direction, spec, bend_radius=None, extended=True, inverted=False):
    flags = (1 if extended else 0) | (2 if inverted else 0) | (4 if bend_radius is not None else 0)
    out = bytes([flags]) + vector(*center) + real(input_direction)
    if bend_radius is not None:
        out += sint(bend_radius)
    return out + uint(spec) + trailer(version)
