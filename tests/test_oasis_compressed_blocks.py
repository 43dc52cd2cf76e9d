"""Compressed cell bodies larger than one read chunk: the intact block loads like the plain body,
and each way of damaging the block (wrong counts, bad or cut DEFLATE data, a stored block longer
than declared) fails with the same message, naming the record being read when the damage shows."""

import random
import zlib

import pytest

import sorvex

import tessarindle as tr

from oasis_format import end, sint, start, string, uint

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
CELL = uint(14) + string("A")  # the CBLOCK after it starts at byte 25


def rectangle(x, y, w, h):
    # Layer 1, datatype 0, width, height, x, y present; no repetition.
    return uint(20) + bytes([0x7B]) + uint(1) + uint(0) + uint(w) + uint(h) + sint(x) + sint(y)


def records_and_boxes():
    """About 70 kB of rectangles at scattered positions: the DEFLATE stream spans several 16 kB
    chunks of compressed bytes."""
    rng = random.Random(3)
    records, boxes = [], []
    for _ in range(5000):
        x, y = rng.randrange(-10**6, 10**6), rng.randrange(-10**6, 10**6)
        w, h = rng.randrange(1, 5000), rng.randrange(1, 5000)
        records.append(rectangle(x, y, w, h))
        boxes.append((x, y, x + w, y + h))
    return records, sorted(boxes)


RECORDS, BOXES = records_and_boxes()
BODY = b"".join(RECORDS)


def deflate(data, level=9):
    compressor = zlib.compressobj(level, zlib.DEFLATED, -15)
    return compressor.compress(data) + compressor.flush()


STREAM = deflate(BODY)


def block(payload, declared=len(BODY), compressed=None):
    count = len(payload) if compressed is None else compressed
    return uint(34) + uint(0) + uint(declared) + uint(count) + payload


def garbled(data, at, size, seed):
    rng = random.Random(seed)
    return data[:at] + bytes(rng.randrange(256) for _ in range(size)) + data[at + size:]


def whole(payload, **counts):
    return start() + CELL + block(payload, **counts) + end()


def cut(payload, keep, **counts):
    """The file ends `keep` bytes into the compressed bytes: no END, nothing after them."""
    data = start() + CELL + block(payload, **counts)
    return data[: len(data) - len(payload) + keep]


def boxes_of(component):
    out = []
    for structures in component.structures.values():
        for s in structures:
            (x0, y0), (x1, y1) = s.bounds()
            out.append(tuple(round(v * 1000) for v in (x0, y0, x1, y1)))
    return sorted(out)


def load(path):
    return tr.load_layout(path, technology=TECHNOLOGY)


def blocks_of(counts):
    """The records in consecutive blocks of the given numbers of records."""
    out, taken = b"", 0
    for count in counts:
        part = b"".join(RECORDS[taken:taken + count])
        out += block(deflate(part), declared=len(part))
        taken += count
    assert taken == len(RECORDS)
    return out


# One block; then a large block, a small one and a larger one, so the read's buffers are reused.
@pytest.mark.parametrize("counts", [[len(RECORDS)], [2000, 1, 5, 2994]], ids=["one block", "four blocks"])
def test_intact_blocks_load_like_the_plain_body(tmp_path, counts):
    assert len(STREAM) > 3 * 16384
    packed, plain = tmp_path / "packed.oas", tmp_path / "plain.oas"
    packed.write_bytes(start() + CELL + blocks_of(counts) + end())
    plain.write_bytes(start() + CELL + BODY + end())
    assert boxes_of(load(packed)["A"]) == boxes_of(load(plain)["A"]) == BOXES


STORED = deflate(BODY, level=0)
IN_RECORD = "{path}: RECTANGLE record 20 at byte 25 (CBLOCK at byte 25, decompressed byte %d): "
IN_BLOCK = "{path}: CBLOCK record 34 at byte 25: "

# (name, file bytes, message; {path} stands for the file's path). Most damage shows while a record
# inside the block is read, after the records before it were taken, so the message names it too.
DAMAGED = [
    ("declared one byte short", whole(STREAM, declared=len(BODY) - 1),
     IN_RECORD % 69640 + IN_BLOCK + "decompressed byte count exceeds the declared count"),
    ("declared one byte long", whole(STREAM, declared=len(BODY) + 1),
     IN_RECORD % 63726 + IN_BLOCK + "decompressed byte count does not match the declared count"),
    ("declared more than the bytes can expand to", whole(STREAM, declared=1100 * len(STREAM)),
     IN_RECORD % 63726 + IN_BLOCK + "decompressed byte count does not match the declared count"),
    ("garbage from the first byte", whole(garbled(STREAM, 0, len(STREAM), 1)),
     IN_BLOCK + "invalid raw DEFLATE stream"),
    ("garbage in the middle", whole(garbled(STREAM, len(STREAM) // 2, 64, 2)),
     "{path}: UNKNOWN record 529346 at byte 25 (CBLOCK at byte 25, decompressed byte 34644): record ID exceeds 34"),
    ("compressed bytes cut in the second chunk", cut(STREAM, 16384 + 1000),
     IN_RECORD % 21098 + "OASIS CBLOCK compressed payload at byte 16417: truncated input"),
    ("compressed bytes cut at a chunk boundary", cut(STREAM, 2 * 16384),
     IN_RECORD % 42387 + "OASIS CBLOCK compressed payload at byte 32801: truncated input"),
    ("compressed count short of the stream", whole(STREAM[:-200], compressed=len(STREAM) - 200),
     IN_RECORD % 69388 + IN_BLOCK + "truncated raw DEFLATE stream"),
    ("compressed count beyond the end of the file", whole(STREAM, compressed=400 * 2**20),
     IN_RECORD % 63726 + "OASIS CBLOCK compressed payload at byte 49187: truncated input"),
    ("compressed count beyond the stream", whole(STREAM + bytes(100)),
     IN_RECORD % 63726 + IN_BLOCK + "raw DEFLATE stream has extra compressed payload"),
    ("stored block longer than declared", whole(STORED, declared=len(BODY) - 5000),
     IN_RECORD % 64642 + IN_BLOCK + "decompressed byte count exceeds the declared count"),
]


@pytest.mark.parametrize("name, data, message", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_damaged_block(tmp_path, name, data, message):
    path = tmp_path / "damaged.oas"
    path.write_bytes(data)
    with pytest.raises(RuntimeError) as info:
        load(path)
    assert str(info.value) == message.format(path=path)


def polygon(info, *fields):
    return uint(21) + bytes([info]) + b"".join(fields)


# A block that ends with short records: their last values lie in the block's last bytes.
TAIL = [
    polygon(0x3B, uint(1), uint(0), uint(4) + uint(3) + uint(10, 4, 0) + uint(5, 4, 2) + uint(10, 4, 4),
            sint(-3), sint(2)),
    polygon(0x3A, uint(2), uint(4) + uint(2) + uint(7, 2, 1) + uint(4, 1, 0) + uint(7, 4, 4), sint(40), sint(-1)),
    polygon(0x02, uint(3)),  # the modal point list at the modal position
    rectangle(1, 2, 3, 4),
]


def test_records_ending_with_the_block_load_like_the_plain_body(tmp_path):
    body = b"".join(TAIL)
    packed, plain = tmp_path / "packed.oas", tmp_path / "plain.oas"
    packed.write_bytes(start() + CELL + block(deflate(body), declared=len(body)) + end())
    plain.write_bytes(start() + CELL + body + end())
    vertices = {}
    for path in (packed, plain):
        structures = load(path)["A"].structures
        vertices[path] = {layer: sorted(sorted(tuple(round(v * 1000) for v in p) for p in s.to_polygon().vertices)
                                        for s in shapes) for layer, shapes in structures.items()}
    assert vertices[packed] == vertices[plain] == {
        (1, 0): [[(-3, 2), (-3, 7), (7, 2), (7, 7)], [(1, 2), (1, 6), (4, 2), (4, 6)]],
        (1, 2): [[(40, -1), (40, 3), (47, 3)]],
        (1, 3): [[(40, -1), (40, 3), (47, 3)]],
    }
    # A block cut inside its last record: the record is read by the checked path, which finds it
    # truncated.
    for cut in range(1, len(TAIL[-1])):
        part = body[:-cut]
        path = tmp_path / "cut.oas"
        path.write_bytes(start() + CELL + block(deflate(part), declared=len(part)) + end())
        with pytest.raises(RuntimeError, match="RECTANGLE record 20 .*truncated input"):
            load(path)
