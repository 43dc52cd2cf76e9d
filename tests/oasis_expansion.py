"""OASIS files that are small but expand when read: records inside CBLOCKs, short records that reuse
a modal point list, text, repetition or property value, and placements by reference number. Used by
the expansion-bound tests and by the `oasis_expand` target of tools/fuzz.py."""

import oasis_format as o


def _cell(name):
    return o.uint(14) + o.string(name)


def _rectangle(x=0, w=1, h=1, repetition=b""):
    info = 0x7B | (0x04 if repetition else 0)
    return o.uint(20) + bytes([info]) + o.uint(1) + o.uint(0) + o.uint(w) + o.uint(h) + o.sint(x) + o.sint(0) + repetition


def _outline(points):
    """A zigzag of `points` distinct points: x from 0 to points - 1, then back along y = -1."""
    return [(k, k % 2) for k in range(points - 1)] + [(points - 2, -1)]


def _compressed(first, megabytes, record_type, before=b""):
    """`first`, then a CBLOCK of 3-byte records of `record_type` reusing it, each two units right
    of the last: about a thousandfold."""
    inner = first + (o.uint(record_type) + bytes([0x10 if record_type != 17 else 0x20]) + o.sint(2)) * (
        int(megabytes * 2**20) // 3)
    return o.file_with(before + _cell("TOP") + o.uint(16) + o.cblock(inner))


def compressed_rectangles(megabytes=64):
    return _compressed(_rectangle(), megabytes, 20)


def compressed_placements(megabytes=64):
    """PLACEMENT records of a small cell."""
    first = o.uint(17) + bytes([0xB0]) + o.string("C") + o.sint(0) + o.sint(0)
    return _compressed(first, megabytes, 17, before=_cell("C") + _rectangle())


def compressed_texts(megabytes=64):
    first = o.uint(19) + bytes([0x5B]) + o.string("pin") + o.uint(1) + o.uint(0) + o.sint(0) + o.sint(0)
    return _compressed(first, megabytes, 19)


def modal_polygons(points=20000, records=20000):
    """One POLYGON with a long point list, then records of 3 bytes that reuse it."""
    first = o.uint(21) + bytes([0x3B]) + o.uint(1) + o.uint(0) + o.point_list(_outline(points)) + o.sint(0) + o.sint(0)
    return o.file_with(_cell("TOP") + o.uint(16) + first + (o.uint(21) + bytes([0x10]) + o.sint(2)) * (records - 1))


def modal_paths(points=20000, records=20000):
    first = o.uint(22) + bytes([0xFB]) + o.uint(1) + o.uint(0) + o.uint(2) + o.uint(5)
    first += o.point_list([(k, k % 2) for k in range(points)]) + o.sint(0) + o.sint(0)
    return o.file_with(_cell("TOP") + o.uint(16) + first + (o.uint(22) + bytes([0x10]) + o.sint(2)) * (records - 1))


def reused_offsets(offsets=50000, records=20000):
    """A placement with a long explicit repetition (type 10), then placements of 3 bytes that reuse it."""
    repetition = o.uint(10) + o.uint(offsets - 2) + o.gdelta(3, 1) * (offsets - 1)
    body = _cell("C") + _rectangle()
    body += _cell("TOP") + o.uint(16) + o.uint(17) + bytes([0xBC]) + o.string("C") + o.sint(0) + o.sint(0) + repetition
    body += (o.uint(17) + bytes([0x2C]) + o.sint(2) + o.uint(0)) * (records - 1)
    return o.file_with(body)


def reused_texts(length=60000, records=20000):
    """A TEXT of a long string, then texts of 3 bytes that reuse it."""
    first = o.uint(19) + bytes([0x5B]) + o.string("t" * length) + o.uint(1) + o.uint(0) + o.sint(0) + o.sint(0)
    return o.file_with(_cell("TOP") + o.uint(16) + first + (o.uint(19) + bytes([0x10]) + o.sint(2)) * (records - 1))


def propstring_uses(length=60000, records=20000):
    """A long PROPSTRING, then rectangles each with a property naming it by reference number."""
    body = o.uint(9) + o.string("s" * length) + o.uint(7) + o.string("p")
    body += _cell("TOP") + o.uint(16) + _rectangle()
    one = o.uint(20) + bytes([0x10]) + o.sint(2) + o.uint(28) + bytes([0x16]) + o.uint(0) + o.uint(13) + o.uint(0)
    return o.file_with(body + one * (records - 1))


def repeated_shapes_with_properties(records=100000):
    """A CBLOCK of rectangles in 5 × 5 grids, each record with a property it reuses: every copy is
    made an object with its own copy of the property, even when compacting."""
    first = _rectangle(repetition=o.uint(1) + o.uint(3) + o.uint(3) + o.uint(4) + o.uint(4))
    first += o.uint(28) + bytes([0x14]) + o.string("p") + o.uint(10) + o.string("vvv")
    reuse = o.uint(20) + bytes([0x14]) + o.sint(30) + o.uint(0) + o.uint(29)
    return o.file_with(_cell("TOP") + o.uint(16) + o.cblock(first + reuse * (records - 1)))


BOMBS = {
    "compressed rectangles": compressed_rectangles,
    "compressed placements": compressed_placements,
    "compressed texts": compressed_texts,
    "modal polygons": modal_polygons,
    "modal paths": modal_paths,
    "reused placement offsets": reused_offsets,
    "reused texts": reused_texts,
    "property strings by reference": propstring_uses,
    "repeated shapes with properties": repeated_shapes_with_properties,
}


def random_expansion(rng):
    """A random file of the same shapes, expanding to anything from harmless to far beyond the bound:
    a few defining records, each followed by short records that reuse what it set, some of them with
    properties, the groups inside CBLOCKs (always the large ones, so that the file stays small)."""
    body = _cell("C") + _rectangle(w=3, h=2) + _cell("TOP") + o.uint(rng.choice((15, 16)))
    for _ in range(rng.randint(1, 5)):
        size = rng.choice((1, 3, 40, 2000, 30000))
        count = rng.choice((1, 2, 50, 3000, 100000))
        kind = rng.randrange(6)
        if kind == 0:
            first = _rectangle(w=size, h=2)
            reuse = o.uint(20) + bytes([0x10]) + o.sint(rng.choice((0, 2, -7)))
        elif kind == 1:
            first = o.uint(21) + bytes([0x3B]) + o.uint(1) + o.uint(0) + o.point_list(_outline(max(size, 3)))
            first += o.sint(0) + o.sint(0)
            reuse = o.uint(21) + bytes([0x10]) + o.sint(2)
        elif kind == 2:
            first = o.uint(22) + bytes([0xFB]) + o.uint(2) + o.uint(0) + o.uint(1) + o.uint(5)
            first += o.point_list([(k, k % 3) for k in range(max(size, 2))]) + o.sint(0) + o.sint(0)
            reuse = o.uint(22) + bytes([0x10]) + o.sint(1)
        elif kind == 3:
            first = o.uint(19) + bytes([0x5B]) + o.string("x" * size) + o.uint(1) + o.uint(0) + o.sint(0) + o.sint(0)
            reuse = o.uint(19) + bytes([0x10]) + o.sint(3)
        elif kind == 4:
            repetition = o.uint(10) + o.uint(max(size, 2) - 2) + o.gdelta(5, 1) * (max(size, 2) - 1)
            first = o.uint(17) + bytes([0xBC]) + o.string("C") + o.sint(0) + o.sint(0) + repetition
            reuse = o.uint(17) + bytes([0x2C]) + o.sint(4) + o.uint(0)
        else:
            repetition = o.uint(1) + o.uint(min(size, 2000)) + o.uint(min(size, 2000)) + o.uint(4) + o.uint(4)
            first = _rectangle(repetition=repetition)
            reuse = o.uint(20) + bytes([0x14]) + o.sint(9) + o.uint(0)
        if rng.random() < 0.3:
            first += o.uint(28) + bytes([0x14]) + o.string("p") + o.uint(10) + o.string("v" * size)
            reuse += o.uint(29)
        group = first + reuse * count
        # Large groups compressed: the file stays small, and so does the bound of what it may take.
        body += o.cblock(group) if len(group) > 20000 or rng.random() < 0.6 else group
    return o.file_with(body)
