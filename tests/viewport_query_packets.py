"""Reader of the packets `_ViewportScene.query` returns, for tests: the frame and section table,
and sections 2 (resident instances and proxy boxes), 3 (inline geometry), 5 (overlay instances),
7 (atlas proxies and blocks) and 8 and 9 (density images) decoded into plain Python values.

Packed transforms are tuples (m00, m10, m01, m11, tx, ty) of the float32 values as written (the
2x2 part column by column, the translation relative to the section's origin); floats read from the
packet are float32 values widened to Python floats, so compare them with a tolerance.
"""

import struct

import numpy as np

QUERY_SECTIONS = (2, 3, 5, 7, 8, 9)
FRAME_SIZE = 32 + 24 * len(QUERY_SECTIONS)  # 176


def frame(packet):
    """Header fields and the section table: a dict with magic, version, reserved, kind, flags,
    generation, total and `table`, a list of (section id, reserved, offset, size)."""
    magic = bytes(packet[:4])
    version, reserved, kind, flags, count, generation, total = struct.unpack_from("<HHHHIQQ", packet, 4)
    table = [struct.unpack_from("<IIQQ", packet, 32 + 24 * k) for k in range(count)]
    return dict(magic=magic, version=version, reserved=reserved, kind=kind, flags=flags, generation=generation,
                total=total, table=table)


def section_bytes(packet):
    """{section id: body bytes} after checking that the bodies follow each other without gaps."""
    head = frame(packet)
    bodies = {}
    offset = 32 + 24 * len(head["table"])
    for section_id, reserved, start, size in head["table"]:
        assert reserved == 0 and start == offset, (section_id, start, offset)
        bodies[section_id] = bytes(packet[start : start + size])
        offset += size
    assert offset == head["total"] == len(packet)
    return bodies


def packed(data, offset):
    return struct.unpack_from("<6f", data, offset)


def instance_section(data):
    """Section 2: origin, represented total, {slot: [packed transform]} in slot order and the proxy
    boxes as dicts (cell, kind, box (min x, min y, width, height) relative to the origin, colour as
    four floats in 0..1)."""
    zero, slot_count, proxy_count, total, ox, oy = struct.unpack_from("<4I2d", data, 0)
    assert zero == 0
    table = [struct.unpack_from("<2I", data, 32 + 8 * k) for k in range(slot_count)]
    at = 32 + 8 * slot_count
    slots = {}
    for slot, count in table:
        slots[slot] = [packed(data, at + 24 * k) for k in range(count)]
        at += 24 * count
    proxies = []
    for _ in range(proxy_count):
        cell, kind = struct.unpack_from("<2I", data, at)
        values = struct.unpack_from("<8f", data, at + 8)
        proxies.append(dict(cell=cell, kind=kind, box=values[:4], colour=values[4:]))
        at += 40
    assert at == len(data)
    return dict(origin=(ox, oy), total=total, slot_order=[slot for slot, _ in table], slots=slots, proxies=proxies)


def inline_section(data):
    """Section 3: origin, triangle and edge vertices as (n, 2) arrays with their (n, 3) colours, and
    the runs as dicts (key, layer, datatype, triangle_vertices, edge_vertices, box)."""
    vt, ve, n, zero, ox, oy = struct.unpack_from("<4I2d", data, 0)
    assert zero == 0
    at = 32
    triangles = np.frombuffer(data, "<f4", 2 * vt, at).reshape(vt, 2)
    at += 8 * vt
    triangle_colours = np.frombuffer(data, "<f4", 3 * vt, at).reshape(vt, 3)
    at += 12 * vt
    edges = np.frombuffer(data, "<f4", 2 * ve, at).reshape(ve, 2)
    at += 8 * ve
    edge_colours = np.frombuffer(data, "<f4", 3 * ve, at).reshape(ve, 3)
    at += 12 * ve
    runs = []
    for _ in range(n):
        key, layer, datatype, tv, ev, zero = struct.unpack_from("<6I", data, at)
        assert zero == 0
        runs.append(dict(key=key, layer=layer, datatype=datatype, triangle_vertices=tv, edge_vertices=ev,
                         box=struct.unpack_from("<4f", data, at + 24)))
        at += 40
    assert at == len(data)
    return dict(origin=(ox, oy), triangles=triangles, triangle_colours=triangle_colours, edges=edges,
                edge_colours=edge_colours, runs=runs)


def overlay_section(data):
    """Section 5: origin, the cell table as (cell, first, count) and {cell: [packed transform]}."""
    ox, oy, cell_count, transform_count, zero0, zero1 = struct.unpack_from("<2d4I", data, 0)
    assert zero0 == zero1 == 0
    table = [struct.unpack_from("<3I", data, 32 + 12 * k) for k in range(cell_count)]
    at = 32 + 12 * cell_count
    cells = {cell: [packed(data, at + 24 * (first + k)) for k in range(count)] for cell, first, count in table}
    assert at + 24 * transform_count == len(data)
    assert sum(count for _, _, count in table) == transform_count
    return dict(origin=(ox, oy), table=table, cells=cells)


def atlas_section(data):
    """Section 7: origin, proxies as dicts (cell, kind, slot, resident, transform) and blocks as
    dicts (cell, kind, slot, resident, columns, rows, transform, column_step, row_step)."""
    ox, oy, proxy_count, block_count, proxy_size, block_size, zero0, zero1 = struct.unpack_from("<2d6I", data, 0)
    assert (proxy_size, block_size, zero0, zero1) == (40, 64, 0, 0)
    at = 40
    proxies, blocks = [], []
    for _ in range(proxy_count):
        cell, kind, slot, resident = struct.unpack_from("<4I", data, at)
        proxies.append(dict(cell=cell, kind=kind, slot=slot, resident=resident, transform=packed(data, at + 16)))
        at += 40
    for _ in range(block_count):
        cell, kind, slot, resident, columns, rows = struct.unpack_from("<6I", data, at)
        steps = struct.unpack_from("<4f", data, at + 48)
        blocks.append(dict(cell=cell, kind=kind, slot=slot, resident=resident, columns=columns, rows=rows,
                           transform=packed(data, at + 24), column_step=steps[:2], row_step=steps[2:]))
        at += 64
    assert at == len(data)
    return dict(origin=(ox, oy), proxies=proxies, blocks=blocks)


def density_section(data):
    """Sections 8 and 9: None when empty, else the world box and the pixels as an (H, W, 4) uint8
    array, row 0 first."""
    if not data:
        return None
    x0, y0, x1, y1, width, height, one, stride = struct.unpack_from("<4d4I", data, 0)
    assert one == 1 and stride == 4 * width and len(data) == 48 + 4 * width * height
    pixels = np.frombuffer(data, np.uint8, 4 * width * height, 48).reshape(height, width, 4)
    return dict(box=(x0, y0, x1, y1), width=width, height=height, pixels=pixels)


def parse(packet):
    """The whole query packet: the frame fields of `frame`, `sizes` ({section id: length}) and the
    decoded sections under 2, 3, 5, 7, 8 and 9."""
    head = frame(packet)
    assert head["magic"] == b"TSLV" and head["version"] == 1 and head["reserved"] == 0 and head["kind"] == 2
    assert [entry[0] for entry in head["table"]] == list(QUERY_SECTIONS)
    bodies = section_bytes(packet)
    result = dict(head, sizes={k: len(v) for k, v in bodies.items()})
    result[2] = instance_section(bodies[2])
    result[3] = inline_section(bodies[3])
    result[5] = overlay_section(bodies[5])
    result[7] = atlas_section(bodies[7])
    result[8] = density_section(bodies[8])
    result[9] = density_section(bodies[9])
    return result
