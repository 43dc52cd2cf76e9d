"""OASIS reading through load_layout: the record loop and its messages, CBLOCKs, name tables and
forward references, modal variables and repetitions, geometry, paths, texts, placements and
properties. Fixtures are written by the tests' own encoder."""

import math
import warnings
import zlib

import numpy
import pytest

import sorvex

import tessarindle as tr

from oasis_format import (cblock, end, file_with, gdelta, point_list, real, signed_file, sint, start, string, uint)

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def load(tmp_path, data, name="in.oas", **kwargs):
    path = tmp_path / name
    path.write_bytes(data)
    return tr.load_layout(path, technology=TECHNOLOGY, **kwargs)


def error(tmp_path, data):
    path = tmp_path / "bad.oas"
    path.write_bytes(data)
    with pytest.raises(RuntimeError) as info:
        tr.load_layout(path, technology=TECHNOLOGY)
    text = str(info.value)
    prefix = f"{path}: "
    assert text.startswith(prefix), text
    return text[len(prefix):]


def cell(name="A"):
    return uint(14) + string(name)


def rect(x, y, w, h=None, layer=1, datatype=0, repetition=b""):
    info = 0x58 | (0x80 if h is None else 0x20) | 0x03 | (0x04 if repetition else 0)
    if h is None:
        info &= ~0x20
    body = uint(20) + bytes([info]) + uint(layer) + uint(datatype) + uint(w)
    if h is not None:
        body += uint(h)
    return body + sint(x) + sint(y) + repetition


def boxes(component, layer=None):
    """Sorted (x0, y0, x1, y1) of every structure, in database units of 1 nm."""
    out = []
    for key, structures in component.structures.items():
        if layer is not None and key != layer:
            continue
        for s in structures:
            (x0, y0), (x1, y1) = s.bounds()
            out.append(tuple(round(v * 1000) for v in (x0, y0, x1, y1)))
    return sorted(out)


# ---- frame and record loop ----

def test_a_small_file_loads(tmp_path):
    body = cell("A") + rect(5, -5, 10) + rect(0, 0, 4, 2, layer=2)
    components = load(tmp_path, file_with(body))
    assert list(components) == ["A"]
    assert boxes(components["A"]) == [(0, 0, 4, 2), (5, -5, 15, 5)]
    assert sorted(components["A"].structures) == [(1, 0), (2, 0)]


@pytest.mark.parametrize(
    "data, message",
    [
        (start() + cell() + rect(0, 0, 1), "END record 2 at byte {n}: missing END record"),
        (file_with(cell(), size=255), "END record 2 at byte {e}: END record is not exactly 256 bytes"),
        (file_with(cell(), size=257), "END record 2 at byte {e}: END record is not exactly 256 bytes"),
        (file_with(cell(), scheme=3), "END record 2 at byte {e}: validation scheme exceeds 2"),
        (file_with(cell()) + b"\x00", "END record 2 at byte {e}: trailing bytes follow END"),
        (start() + uint(35), "UNKNOWN record 35 at byte 22: record ID exceeds 34"),
        (start() + b"\x80", "UNKNOWN record 35 at byte 22: OASIS record ID at byte 23: truncated input"),
        (file_with(uint(1) + string("1.0") + real(1000) + uint(1)), "START record 1 at byte 22: START is not the first record"),
        (file_with(uint(15)), "XYABSOLUTE record 15 at byte 22: XY mode record appears outside a cell"),
        (file_with(cell() + uint(3) + string("B") + uint(16)),
         "XYRELATIVE record 16 at byte 28: XY mode record appears outside a cell"),
        (file_with(uint(32)), "XELEMENT record 32 at byte 22: XELEMENT is unsupported"),
        (file_with(uint(33)), "XGEOMETRY record 33 at byte 22: XGEOMETRY is unsupported"),
        (file_with(rect(0, 0, 1)), "RECTANGLE record 20 at byte 22: RECTANGLE appears outside a cell"),
    ],
)
def test_record_loop_messages(tmp_path, data, message):
    end_at = len(data) - 256
    if "trailing" in message:
        end_at -= 1
    if "exactly" in message:
        end_at = data.rindex(uint(2) + uint(1) + uint(0))
    assert error(tmp_path, data) == message.format(n=len(data), e=end_at)


def test_table_offsets_must_lie_in_the_file(tmp_path):
    body = cell()
    length = len(start()) + len(body) + 256
    assert error(tmp_path, file_with(body, table_offsets=(length, 0, 0, 0, 0, 0))).endswith(
        ": table offset lies outside the file")
    load(tmp_path, file_with(body, table_offsets=(length - 1, 0, 0, 0, 0, 0)))


@pytest.mark.parametrize("scheme", [1, 2])
def test_validation_signatures(tmp_path, scheme):
    body = cell() + cblock(rect(0, 0, 5))
    assert list(load(tmp_path, signed_file(body, scheme))) == ["A"]
    good = signed_file(body, scheme)
    wrong = good[:-4] + bytes([good[-4] ^ 1]) + good[-3:]
    assert error(tmp_path, wrong).endswith(": validation signature mismatch")
    # The right value of the other scheme is wrong for this one.
    other = signed_file(body, 3 - scheme)
    swapped = other[:-5] + uint(scheme) + other[-4:]
    assert error(tmp_path, swapped).endswith(": validation signature mismatch")


@pytest.mark.parametrize(
    "head, message",
    [
        (b"%SEMI-OASIS\r\n" + uint(1) + string("1.1") + real(1000) + uint(1), "unsupported OASIS version"),
        (b"%SEMI-OASIS\r\n" + uint(1) + string("1.0") + real(0) + uint(1), "OASIS unit must be positive"),
        (b"%SEMI-OASIS\r\n" + uint(1) + string("1.0") + real(-5) + uint(1), "OASIS unit must be positive"),
        (b"%SEMI-OASIS\r\n" + uint(1) + string("1.0") + real(1000) + uint(2), "offset flag must be 0 or 1"),
    ],
)
def test_start_record(tmp_path, head, message):
    assert error(tmp_path, head + end()) == "START record 1 at byte 13: " + message


def test_start_must_come_first(tmp_path):
    data = b"%SEMI-OASIS\r\n" + uint(13) + uint(0) + end()
    assert error(tmp_path, data) == "CELL record 13 at byte 13: expected START as the first record"


def test_table_offsets_in_start(tmp_path):
    data = start(offsets_in_end=False) + cell() + rect(0, 0, 3) + end(offsets_in_end=False)
    assert boxes(load(tmp_path, data)["A"]) == [(0, 0, 3, 3)]


def test_fractional_unit_scales_exactly(tmp_path):
    # 1000/3 database units per micrometre: 3 units are 9 nm.
    head = b"%SEMI-OASIS\r\n" + uint(1) + string("1.0") + uint(4) + uint(1000) + uint(3) + uint(1)
    components = load(tmp_path, head + cell() + rect(1, 2, 3) + end())
    assert boxes(components["A"]) == [(3, 6, 12, 15)]


# ---- CBLOCK ----

def test_cblock_loads_like_the_plain_body(tmp_path):
    records = rect(0, 0, 4) + rect(10, 0, 4, 6, layer=2) + uint(19) + bytes([0x5B]) + string("t") + uint(3) + uint(0) + sint(1) + sint(1)
    plain = load(tmp_path, file_with(cell() + records), name="plain.oas")["A"]
    packed = load(tmp_path, file_with(cell() + cblock(records)), name="packed.oas")["A"]
    assert boxes(plain) == boxes(packed) == [(0, 0, 4, 4), (10, 0, 14, 6)]
    assert [l.text for ls in packed.labels.values() for l in ls] == ["t"]


def raw_cblock(payload, declared, compressed=None, method=0):
    return uint(34) + uint(method) + uint(declared) + uint(len(payload) if compressed is None else compressed) + payload


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


@pytest.mark.parametrize(
    "block, detail",
    [
        (raw_cblock(deflate(rect(0, 0, 4)), len(rect(0, 0, 4)), method=1), "unsupported CBLOCK compression type"),
        (raw_cblock(b"", 0), "CBLOCK contains no decompressed records"),
        (raw_cblock(deflate(rect(0, 0, 4)), 600 * 2**20), "CBLOCK exceeds the configured byte/work bound"),
        (raw_cblock(deflate(rect(0, 0, 4)), len(rect(0, 0, 4)) + 1),
         "decompressed byte count does not match the declared count"),
        (raw_cblock(deflate(rect(0, 0, 4) * 2), len(rect(0, 0, 4))),
         "decompressed byte count exceeds the declared count"),
        (raw_cblock(deflate(rect(0, 0, 4)) + b"\x00", len(rect(0, 0, 4))),
         "raw DEFLATE stream has extra compressed payload"),
        (raw_cblock(b"\xff\xff\xff", 10), "invalid raw DEFLATE stream"),
        (raw_cblock(deflate(rect(0, 0, 4))[:-3], len(rect(0, 0, 4))), "truncated raw DEFLATE stream"),
    ],
)
def test_cblock_errors(tmp_path, block, detail):
    data = file_with(cell() + block)
    message = error(tmp_path, data)
    assert message.endswith(detail), message
    assert "CBLOCK record 34 at byte 25" in message


def test_cblock_work_bound_spans_the_file(tmp_path):
    body = rect(0, 0, 4)
    big = raw_cblock(deflate(body), 300 * 2**20)
    message = error(tmp_path, file_with(cell() + big))
    # The first block's declared size fits; inflating it then finds too few bytes.
    assert message.endswith("decompressed byte count does not match the declared count")
    # Two blocks of 300 MiB: the second exceeds the work bound before anything is inflated.
    data2 = file_with(cell() + uint(34) + uint(0) + uint(300 * 2**20) + uint(300 * 2**20) + b"")
    assert error(tmp_path, data2).endswith("CBLOCK exceeds the configured byte/work bound")


@pytest.mark.parametrize(
    "inner, detail",
    [
        (cell("B"), "CELL record 14 at byte 22 (CBLOCK at byte 22, decompressed byte 0): CELL is forbidden inside CBLOCK"),
        (uint(1), "START record 1 at byte 22 (CBLOCK at byte 22, decompressed byte 0): START is forbidden inside CBLOCK"),
        (end(), "END record 2 at byte 22 (CBLOCK at byte 22, decompressed byte 0): END is forbidden inside CBLOCK"),
        (cblock(rect(0, 0, 1)), "CBLOCK record 34 at byte 22 (CBLOCK at byte 22, decompressed byte 0): nested CBLOCK is forbidden"),
        (rect(0, 0, 1) + uint(20) + bytes([0x5B]), "RECTANGLE record 20 at byte 22 (CBLOCK at byte 22, decompressed byte {k}): "
         "OASIS geometry layer at byte {m}: truncated input"),
    ],
)
def test_records_inside_cblocks(tmp_path, inner, detail):
    k = len(rect(0, 0, 1))
    data = start() + cell() + cblock(inner) + end()
    # The cell record starts at byte 22 and is 3 bytes long: the CBLOCK starts at 25.
    detail = detail.replace("at byte 22", "at byte 25").format(k=k, m=k + 2)
    assert error(tmp_path, data) == detail


# ---- names ----

def test_forward_references_through_placeholders(tmp_path):
    # CELL by number before CELLNAME; a placement of cell 1 by number; TEXT by number before TEXTSTRING.
    body = (uint(13) + uint(0) + uint(17) + bytes([0xF0]) + uint(1) + sint(5) + sint(6)
            + uint(19) + bytes([0x7B]) + uint(0) + uint(1) + uint(0) + sint(0) + sint(0)
            + uint(13) + uint(1) + rect(0, 0, 2)
            + uint(4) + string("TOP") + uint(0) + uint(4) + string("LEAF") + uint(1)
            + uint(6) + string("label") + uint(0))
    components = load(tmp_path, file_with(body))
    assert sorted(components) == ["LEAF", "TOP"]
    (reference,) = components["TOP"].references
    assert reference.component is components["LEAF"]
    assert tuple(round(v * 1000) for v in reference.origin) == (5, 6)
    assert [l.text for ls in components["TOP"].labels.values() for l in ls] == ["label"]


def test_explicit_references_in_any_order(tmp_path):
    # CELL and placements by number before and after their CELLNAMEs, whose references come out of
    # order, skip numbers and fill gaps later.
    body = (uint(13) + uint(7) + uint(17) + bytes([0xF0]) + uint(2) + sint(1) + sint(0)
            + uint(17) + bytes([0xF0]) + uint(0) + sint(2) + sint(0)
            + uint(4) + string("TOP") + uint(7) + uint(4) + string("LEFT") + uint(2)
            + uint(4) + string("RIGHT") + uint(0) + uint(4) + string("UNUSED") + uint(1)
            + uint(13) + uint(2) + rect(0, 0, 1) + uint(13) + uint(0) + rect(0, 0, 2)
            + uint(17) + bytes([0xF0]) + uint(2) + sint(3) + sint(0))
    components = load(tmp_path, file_with(body))
    assert list(sorted(components)) == ["LEFT", "RIGHT", "TOP"]
    placed = {(r.component.name, round(r.origin[0] * 1000)) for c in components.values() for r in c.references}
    assert placed == {("LEFT", 1), ("RIGHT", 2), ("LEFT", 3)}
    assert [r.component is components[r.component.name] for r in components["TOP"].references] == [True, True]
    assert boxes(components["LEFT"]) == [(0, 0, 1, 1)] and boxes(components["RIGHT"]) == [(0, 0, 2, 2)]


@pytest.mark.parametrize("count", [3, 12, 40])
def test_placements_by_number_reach_cells_named_at_the_end(tmp_path, count):
    # Every cell and placement by number, every name at the end of the file: with few cells and
    # with many, each placement reaches the cell its number names once the names are known.
    body = uint(13) + uint(0)
    for k in range(1, count + 1):
        body += uint(17) + bytes([0xF0]) + uint(k) + sint(10 * k) + sint(0)
    for k in range(1, count + 1):
        body += uint(13) + uint(k) + rect(0, 0, k)
    for k in range(count + 1):
        body += uint(4) + string(f"C{k}" if k else "TOP") + uint(k)
    components = load(tmp_path, file_with(body))
    assert sorted(components) == sorted(["TOP"] + [f"C{k}" for k in range(1, count + 1)])
    references = components["TOP"].references
    assert sorted((round(r.origin[0] * 1000), r.component.name) for r in references) == \
        sorted((10 * k, f"C{k}") for k in range(1, count + 1))
    assert all(r.component is components[r.component.name] for r in references)
    assert all(boxes(components[f"C{k}"]) == [(0, 0, k, k)] for k in range(1, count + 1))


def textstrings(names, repeated):
    """Implicit TEXTSTRING records of `names`, then one more of `repeated`, and the error it gets."""
    records = b"".join(uint(5) + string(name) for name in names)
    return (records + uint(5) + string(repeated),
            f"TEXTSTRING record 5 at byte {len(start()) + len(records)}: "
            "TEXTSTRING table assigns one value to multiple references")


def cellnames(references, repeated):
    """Explicit CELLNAME records C<r> of the references in turn, then `repeated` at 1000, and its error."""
    records = b"".join(uint(4) + string(f"C{r}") + uint(r) for r in references)
    return (records + uint(4) + string(repeated) + uint(1000),
            f"CELLNAME record 4 at byte {len(start()) + len(records)}: "
            "CELLNAME table assigns one value to multiple references")


@pytest.mark.parametrize(
    "body, detail",
    [
        (cell() + uint(17) + bytes([0xF0]) + uint(7) + sint(0) + sint(0),
         "END record 2 at byte {e}: CELLNAME reference 7 has no name-table entry"),
        # Tables that hold more names than are searched one by one: repeats are found as well,
        # among the names in order and those out of order, once the table has passed the size.
        textstrings([f"t{i}" for i in range(15)], "t3"),
        textstrings([f"t{i}" for i in range(16)], "t0"),
        textstrings([f"t{i}" for i in range(16)], "t15"),
        textstrings([f"t{i}" for i in range(40)], "t39"),
        cellnames([*range(10), *range(50, 40, -1)], "C45"),
        cellnames([*range(10), *range(50, 44, -1)], "C46"),
        cellnames([*range(50, 10, -1)], "C11"),
        (uint(3) + string("A") + uint(4) + string("B") + uint(5),
         "CELLNAME record 4 at byte 25: CELLNAME table mixes implicit and explicit records"),
        (uint(4) + string("A") + uint(0) + uint(4) + string("A") + uint(1),
         "CELLNAME record 4 at byte 26: CELLNAME table assigns one value to multiple references"),
        (uint(4) + string("A") + uint(0) + uint(4) + string("B") + uint(0),
         "CELLNAME record 4 at byte 26: CELLNAME table repeats reference 0"),
        # References out of order, and one out of order that the ordered ones later reach.
        (uint(4) + string("A") + uint(2) + uint(4) + string("B") + uint(2),
         "CELLNAME record 4 at byte 26: CELLNAME table repeats reference 2"),
        (uint(4) + string("A") + uint(1) + uint(4) + string("B") + uint(0) + uint(4) + string("C") + uint(1),
         "CELLNAME record 4 at byte 30: CELLNAME table repeats reference 1"),
        (uint(4) + string("A") + uint(3) + uint(4) + string("A") + uint(0),
         "CELLNAME record 4 at byte 26: CELLNAME table assigns one value to multiple references"),
        (uint(3) + string(""), "CELLNAME record 3 at byte 22: OASIS CELLNAME string is an empty n-string"),
        (uint(11) + string("L") + uint(4) + uint(5) + uint(3) + uint(0),
         "LAYERNAME record 11 at byte 22: OASIS LAYERNAME bounded interval is reversed"),
        (uint(11) + string("L") + uint(5), "LAYERNAME record 11 at byte 22: OASIS LAYERNAME interval type exceeds 4"),
        (cell() + uint(19) + bytes([0x7B]) + uint(3) + uint(0) + uint(0) + sint(0) + sint(0),
         "END record 2 at byte {e}: TEXTSTRING reference 3 has no name-table entry"),
    ],
)
def test_name_table_errors(tmp_path, body, detail):
    data = file_with(body)
    assert error(tmp_path, data) == detail.format(e=len(data) - 256)


def test_accepted_names_and_ignored_metadata(tmp_path):
    body = (uint(9) + string("same") + uint(9) + string("same")  # PROPSTRING values may repeat
            + uint(5) + string("") + uint(28) + bytes([0x14]) + string("meta") + uint(8) + uint(1)
            + uint(11) + string("L") + uint(4) + uint(3) + uint(3) + uint(0)
            + uint(30) + uint(1) + string("x")
            + cell())
    with pytest.warns(RuntimeWarning) as caught:
        components = load(tmp_path, file_with(body))
    assert list(components) == ["A"]
    texts = [str(w.message) for w in caught]
    assert texts == ["LAYERNAME metadata was ignored; XNAME metadata was ignored; "
                     "unsupported name-table property metadata was ignored"]


# ---- modal variables and repetitions ----

@pytest.mark.parametrize(
    "repetition, offsets",
    [
        (uint(1) + uint(0) + uint(1) + uint(10) + uint(20), [(0, 0), (10, 0), (0, 20), (10, 20), (0, 40), (10, 40)]),
        (uint(2) + uint(1) + uint(7), [(0, 0), (7, 0), (14, 0)]),
        (uint(3) + uint(1) + uint(5), [(0, 0), (0, 5), (0, 10)]),
        (uint(4) + uint(1) + uint(10) + uint(20), [(0, 0), (10, 0), (30, 0)]),
        (uint(5) + uint(1) + uint(2) + uint(10) + uint(20), [(0, 0), (20, 0), (60, 0)]),
        (uint(6) + uint(0) + uint(4), [(0, 0), (0, 4)]),
        (uint(7) + uint(0) + uint(3) + uint(4), [(0, 0), (0, 12)]),
        (uint(8) + uint(0) + uint(0) + gdelta(3, 1) + gdelta(-1, 5), [(0, 0), (3, 1), (-1, 5), (2, 6)]),
        (uint(9) + uint(1) + gdelta(4, 4), [(0, 0), (4, 4), (8, 8)]),
        (uint(10) + uint(1) + gdelta(1, 2) + gdelta(3, 4), [(0, 0), (1, 2), (4, 6)]),
        (uint(11) + uint(0) + uint(3) + gdelta(1, 2), [(0, 0), (3, 6)]),
        (uint(5) + uint(0) + uint(0) + uint(10), [(0, 0), (0, 0)]),
    ],
)
def test_repetition_types(tmp_path, repetition, offsets):
    components = load(tmp_path, file_with(cell() + rect(100, 200, 1, repetition=repetition)))
    expected = sorted((100 + dx, 200 + dy, 101 + dx, 201 + dy) for dx, dy in offsets)
    assert boxes(components["A"]) == expected


@pytest.mark.parametrize(
    "repetition, detail",
    [
        (uint(12), "OASIS repetition type exceeds 11"),
        (uint(2) + uint(16777215), "OASIS repetition dimension exceeds the configured bound"),
        (uint(1) + uint(4095) + uint(4094) + uint(1) + uint(1), "OASIS repetition expansion exceeds the configured bound"),
        (uint(1) + uint(1) + uint(0) + uint(2**63 // 2) + uint(1),
         "OASIS repetition x offset exceeds the supported coordinate range"),
        (uint(0), "undefined OASIS modal variable repetition"),
        # Offsets that leave int64 only with the grid, or only after a few ordinary ones.
        (uint(11) + uint(0) + uint(8) + gdelta(2**60, 1), "OASIS repetition x offset exceeds the supported coordinate range"),
        (uint(10) + uint(7) + gdelta(2**60, 1) * 8, "OASIS repetition x offset exceeds the supported coordinate range"),
        (uint(7) + uint(0) + uint(2**40) + uint(2**23), "OASIS repetition offset exceeds the supported coordinate range"),
    ],
)
def test_repetition_errors(tmp_path, repetition, detail):
    assert error(tmp_path, file_with(cell() + rect(0, 0, 1, repetition=repetition))) == (
        "RECTANGLE record 20 at byte 25: " + detail)


def test_modal_repetition_reuse(tmp_path):
    first = rect(0, 0, 1, repetition=uint(2) + uint(0) + uint(10))
    again = rect(0, 100, 1, repetition=uint(0))
    # Across a CBLOCK boundary the modal repetition stays.
    components = load(tmp_path, file_with(cell() + first + cblock(again)))
    assert boxes(components["A"]) == [(0, 0, 1, 1), (0, 100, 1, 101), (10, 0, 11, 1), (10, 100, 11, 101)]
    # A new CELL forgets it.
    message = error(tmp_path, file_with(cell() + first + cell("B") + again))
    assert message.endswith("RECTANGLE record 20 at byte {}: undefined OASIS modal variable repetition".format(
        len(start()) + len(cell() + first + cell("B"))))


def test_relative_xy_mode(tmp_path):
    records = uint(20) + bytes([0xDB]) + uint(1) + uint(0) + uint(1) + sint(100) + sint(0)
    records += uint(20) + bytes([0x90]) + sint(50)  # square, modal width, x only
    absolute = load(tmp_path, file_with(cell() + records), name="abs.oas")["A"]
    relative = load(tmp_path, file_with(cell() + uint(16) + records), name="rel.oas")["A"]
    assert boxes(absolute) == [(50, 0, 51, 1), (100, 0, 101, 1)]
    assert boxes(relative) == [(100, 0, 101, 1), (150, 0, 151, 1)]
    overflow = cell() + uint(16) + uint(20) + bytes([0xDB]) + uint(1) + uint(0) + uint(1) + sint(2**63 - 10) + sint(0)
    overflow += uint(20) + bytes([0x90]) + sint(20)
    assert error(tmp_path, file_with(overflow)).endswith(": OASIS x coordinate exceeds the supported coordinate range")


def test_layer_ranges(tmp_path):
    ok = uint(20) + bytes([0xDB]) + uint(2**32 - 1) + uint(0) + uint(1) + sint(0) + sint(0)
    assert list(load(tmp_path, file_with(cell() + ok))["A"].structures) == [(2**32 - 1, 0)]
    bad = uint(20) + bytes([0xDB]) + uint(2**32) + uint(0) + uint(1) + sint(0) + sint(0)
    assert error(tmp_path, file_with(cell() + bad)) == (
        "RECTANGLE record 20 at byte 25: OASIS geometry layer exceeds uint32 range")


# ---- geometry records ----

def test_rectangles_and_modal_sizes(tmp_path):
    body = cell() + uint(20) + bytes([0xDB]) + uint(1) + uint(0) + uint(4) + sint(0) + sint(0)
    body += uint(20) + bytes([0x18]) + sint(10) + sint(0)  # W and H from the square
    body += uint(20) + bytes([0x78]) + uint(6) + uint(2) + sint(20) + sint(0)
    body += uint(20) + bytes([0x98]) + sint(30) + sint(0)  # square of the modal width 6
    components = load(tmp_path, file_with(body))
    assert boxes(components["A"]) == [(0, 0, 4, 4), (10, 0, 14, 4), (20, 0, 26, 2), (30, 0, 36, 6)]
    assert error(tmp_path, file_with(cell() + uint(20) + bytes([0xA0]))) == (
        "RECTANGLE record 20 at byte 25: square RECTANGLE explicitly supplies a height")
    assert error(tmp_path, file_with(cell() + uint(20) + bytes([0x9B]) + uint(1) + uint(0))) == (
        "RECTANGLE record 20 at byte 25: undefined OASIS modal variable geometry-w")
    wide = uint(20) + bytes([0xDB]) + uint(1) + uint(0) + uint(2**63) + sint(0) + sint(0)
    assert error(tmp_path, file_with(cell() + wide)).endswith(
        ": OASIS rectangle width exceeds the supported coordinate range")
    far = uint(20) + bytes([0xDB]) + uint(1) + uint(0) + uint(20) + sint(2**63 - 10) + sint(0)
    assert error(tmp_path, file_with(cell() + far)).endswith(": OASIS rectangle x exceeds the supported coordinate range")


def test_polygons(tmp_path):
    body = cell() + uint(21) + bytes([0x3B]) + uint(1) + uint(0) + point_list([(0, 0), (10, 0), (10, 5)]) + sint(1) + sint(2)
    body += uint(21) + bytes([0x18]) + sint(100) + sint(0)  # modal point list
    components = load(tmp_path, file_with(body))
    vertices = sorted(sorted(tuple(round(v * 1000) for v in p) for p in s.vertices)
                      for s in components["A"].structures[(1, 0)])
    assert vertices == [[(1, 2), (11, 2), (11, 7)], [(100, 0), (110, 0), (110, 5)]]
    assert error(tmp_path, file_with(cell() + uint(21) + bytes([0x40]))) == (
        "POLYGON record 21 at byte 25: POLYGON has reserved info bits set")
    assert error(tmp_path, file_with(cell() + uint(21) + bytes([0x1B]) + uint(1) + uint(0) + sint(0) + sint(0))) == (
        "POLYGON record 21 at byte 25: undefined OASIS modal variable polygon-point-list")


def manhattan_polygon(deltas, list_type=0, x=1, y=2):
    """A POLYGON with an implicit Manhattan point list (type 0 starts along x, type 1 along y)."""
    points = uint(list_type) + uint(len(deltas)) + b"".join(sint(d) for d in deltas)
    return uint(21) + bytes([0x3B]) + uint(1) + uint(0) + points + sint(x) + sint(y)


@pytest.mark.parametrize(
    "record, vertices",
    [
        (manhattan_polygon([10, 5]), [(1, 2), (11, 2), (11, 7), (1, 7)]),
        (manhattan_polygon([5, 10], list_type=1), [(1, 2), (1, 7), (11, 7), (11, 2)]),
        (manhattan_polygon([10, 5, -3, 2]), [(1, 2), (11, 2), (11, 7), (8, 7), (8, 9), (1, 9)]),
    ],
    ids=["rectangle along x", "rectangle along y", "six corners"],
)
def test_manhattan_point_lists(tmp_path, record, vertices):
    (structure,) = load(tmp_path, file_with(cell() + record))["A"].structures[(1, 0)]
    found = [tuple(round(v * 1000) for v in p) for p in structure.to_polygon().vertices]
    assert sorted(found) == sorted(vertices)


@pytest.mark.parametrize(
    "record, detail",
    [
        (manhattan_polygon([2**63 - 1, 1, 1, 1]), "OASIS point list at byte 42: coordinate overflow"),
        (manhattan_polygon([-(2**63), 1, -1, 1], list_type=1), "OASIS point list at byte 42: coordinate overflow"),
        (manhattan_polygon([5, 10], list_type=1, x=2**63 - 6),
         "OASIS translated x coordinate exceeds the supported coordinate range"),
        (manhattan_polygon([5, -10], y=-(2**63) + 3, x=0),
         "OASIS translated y coordinate exceeds the supported coordinate range"),
    ],
    ids=["list above", "list below", "translated right", "translated down"],
)
def test_point_list_coordinate_ranges(tmp_path, record, detail):
    assert error(tmp_path, file_with(cell() + record)) == f"POLYGON record 21 at byte 25: {detail}"


def polygon_with(points, x, y):
    """A POLYGON on layer 1/0 with the given encoded point list, or the modal one when it is empty."""
    head = uint(21) + (bytes([0x3B]) + uint(1) + uint(0) if points else bytes([0x18]))
    return head + points + sint(x) + sint(y)


def listed(list_type, *fields):
    return uint(list_type) + uint(len(fields)) + b"".join(fields)


def sorted_outlines(component):
    """Every structure's outline as its sorted vertices (micrometres), the outlines sorted."""
    return sorted(sorted(tuple(p) for p in s.to_polygon().vertices) for s in component.structures[(1, 0)])


# Each case: element records and the outlines they give. Every record is read three ways: in the
# plain body, where the decoder takes its fields from the buffered bytes, and as the whole payload
# of a CBLOCK of its own, where its last fields lie within the last bytes of the block and the
# checked decoder takes the record over (also with the records in one block).
@pytest.mark.parametrize(
    "records, outlines",
    [
        ([polygon_with(listed(0, sint(10), sint(5)), 1, 2)], [[(1, 2), (1, 7), (11, 2), (11, 7)]]),
        ([polygon_with(listed(0, sint(-70000), sint(300)), 0, 0)], [[(0, 0), (-70000, 0), (-70000, 300), (0, 300)]]),
        ([polygon_with(listed(1, sint(5), sint(10), sint(-3), sint(2)), 0, 0)],
         [[(0, 0), (0, 5), (10, 5), (10, 2), (12, 2), (12, 0)]]),
        ([polygon_with(listed(2, uint(10, 2, 0), uint(5, 2, 1), uint(10, 2, 2)), 3, 4)],
         [[(3, 4), (3, 9), (13, 4), (13, 9)]]),
        ([polygon_with(listed(3, uint(10, 3, 0), uint(5, 3, 4), uint(15, 3, 2)), 0, 0)],
         [[(0, 0), (0, 5), (10, 0), (15, 5)]]),
        ([polygon_with(listed(4, gdelta(7, 3), gdelta(-2, 9)), -5, 6)], [[(-5, 6), (0, 18), (2, 9)]]),
        ([polygon_with(listed(5, gdelta(4, 0), gdelta(-4, 3)), 0, 0)], [[(0, 0), (4, 0), (4, 3)]]),
        # Encodings of one to nine bytes.
        ([polygon_with(listed(4, gdelta(300000, 0), gdelta(0, 2**40)), 2**50, -(2**55))],
         [[(2**50, -(2**55)), (2**50 + 300000, -(2**55)), (2**50 + 300000, 2**40 - 2**55)]]),
        ([polygon_with(listed(4, gdelta(2**53, 0), gdelta(0, 1)), -(2**56) + 1, 0)],
         [[(-(2**56) + 1, 0), (2**53 - 2**56 + 1, 0), (2**53 - 2**56 + 1, 1)]]),
        # A modal point list, in relative coordinates.
        ([uint(16), polygon_with(listed(4, gdelta(10, 0), gdelta(0, 10)), 100, 100),
          polygon_with(b"", 50, -20)],
         [[(100, 100), (110, 100), (110, 110)], [(150, 80), (160, 80), (160, 90)]]),
        # Rectangles: explicit, square of the modal width, relative, explicit offset lists.
        ([rect(1, 2, 30, 40), rect(5, 6, 7), uint(16), rect(10, 10, 3, 3)],
         [[(1, 2), (1, 42), (31, 2), (31, 42)], [(5, 6), (5, 13), (12, 6), (12, 13)],
          [(15, 16), (15, 19), (18, 16), (18, 19)]]),
        ([rect(0, 0, 2, 2, repetition=uint(4) + uint(1) + uint(300) + uint(2**20))],
         [[(x, 0), (x, 2), (x + 2, 0), (x + 2, 2)] for x in (0, 300, 300 + 2**20)]),
        ([rect(0, 0, 2, 2, repetition=uint(7) + uint(0) + uint(3) + uint(5))],
         [[(0, y), (0, y + 2), (2, y), (2, y + 2)] for y in (0, 15)]),
        ([rect(0, 0, 2, 2, repetition=uint(10) + uint(1) + gdelta(70000, -3) + gdelta(-5, 5))],
         [[(x, y), (x, y + 2), (x + 2, y), (x + 2, y + 2)] for x, y in ((0, 0), (70000, -3), (69995, 2))]),
        ([rect(0, 0, 2, 2, repetition=uint(11) + uint(0) + uint(4) + gdelta(3, 1))],
         [[(0, 0), (0, 2), (2, 0), (2, 2)], [(12, 4), (12, 6), (14, 4), (14, 6)]]),
    ],
    ids=["type 0", "type 0 wide", "type 1", "type 2", "type 3", "type 4", "type 5", "wide integers", "nine-byte integers",
         "modal list, relative", "rectangles", "x-space list", "y-space grid list", "g-delta list",
         "g-delta grid list"],
)
def test_element_records_across_block_ends(tmp_path, records, outlines):
    expected = sorted(sorted((x / 1000, y / 1000) for x, y in outline) for outline in outlines)
    bodies = {"plain": b"".join(records), "block each": b"".join(cblock(r) for r in records),
              "one block": cblock(b"".join(records))}
    found = {name: sorted_outlines(load(tmp_path, file_with(cell() + body), name=name.replace(" ", "_") + ".oas")["A"])
             for name, body in bodies.items()}
    assert found["block each"] == found["plain"] and found["one block"] == found["plain"]
    assert [len(outline) for outline in found["plain"]] == [len(outline) for outline in expected]
    numpy.testing.assert_allclose(numpy.concatenate(found["plain"]), numpy.concatenate(expected), rtol=1e-14, atol=1e-9)


def box_walks(x0, y0, x1, y1):
    """The corners of the box from (x0, y0) to (x1, y1) from each corner, either way round."""
    corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    walks = [corners[k:] + corners[:k] for k in range(4)]
    return walks + [walk[::-1] for walk in walks]


@pytest.mark.parametrize("unit, grid, scale", [(1000, None, 1), (20000, 5e-5, 1), (100000, None, 150)])
def test_single_outlines_read_as_the_copies_of_a_repetition(tmp_path, unit, grid, scale):
    # A single POLYGON or RECTANGLE loads as the first copy of the same record repeated (which
    # every copy reads vertex by vertex): boxes from every corner either way round (rectangles,
    # polygons where a span stays odd on a grid of five units of the file's), boxes without width
    # and with a repeated vertex, four vertices that only look like a box, outlines either way
    # round, with repeated, collinear and closing vertices, without area, circles and near circles,
    # coordinates far out, and all of them on a grid the file's unit does not hold (snapped).
    if grid:
        tr.config.grid = grid
    far = 2**40 + 1
    outlines = (box_walks(0, 0, 10, 4) + box_walks(-7, 3, 6, 10) + box_walks(far, -far, far + 5, -far + 3) +
                [[(0, 0), (10, 0), (10, 0), (0, 0)], [(0, 0), (10, 0), (10, 10), (10, 10)],
                 [(0, 0), (10, 0), (12, 5), (2, 5)], [(0, 0), (10, 10), (10, 0), (0, 10)],
                 [(0, 0), (10, 0), (10, 10), (0, 11)], [(0, 0), (0, 10), (5, 10), (5, 3)]])
    ring = [(round(2000 * math.cos(k * math.pi / 32)), round(2000 * math.sin(k * math.pi / 32))) for k in range(64)]
    outlines += [[(0, 0), (10, 0), (3, 7)], [(0, 0), (3, 7), (10, 0)], [(0, 0), (10, 0), (10, 0), (3, 7), (0, 0)],
                 [(0, 0), (5, 0), (10, 0), (10, 8), (5, 3), (0, 8)], [(0, 0), (5, 0), (10, 0)],
                 [(-(2**31), 0), (2**31 - 1, 0), (0, 2**31 - 1)], [(-(2**31) - 1, 0), (2**31, 0), (0, 5)],
                 ring, ring[::-1], ring[:20] + ring[19:], ring[:40] + [(0, 0)] + ring[40:]]
    outlines = [[(x * scale, y * scale) for x, y in outline] for outline in outlines]
    spans = [(w * scale, h * scale) for w in (1, 2, 3, 10) for h in (1, 4, 7)]
    twice = uint(2) + uint(0) + uint(1000)

    def polygon(points, repetition=b""):
        deltas = [gdelta(x - u, y - v) for (u, v), (x, y) in zip(points, points[1:])]
        head = uint(21) + bytes([0x3B | (0x04 if repetition else 0)]) + uint(1) + uint(0)
        return head + listed(4, *deltas) + sint(points[0][0]) + sint(points[0][1]) + repetition

    def shapes(records):
        path = tmp_path / "boxes.oas"
        path.write_bytes(start(unit=unit) + b"".join(cell(f"C{k}") + r for k, r in enumerate(records)) + end())
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            loaded = tr.load_layout(path, technology=TECHNOLOGY)
        found = [[repr(s) for s in loaded[f"C{k}"].structures.get((1, 0), [])] for k in range(len(records))]
        return found, sorted({str(w.message) for w in caught})

    single, single_warnings = shapes([polygon(o) for o in outlines] + [rect(-3, 5, w, h) for w, h in spans])
    repeated, repeated_warnings = shapes([polygon(o, twice) for o in outlines] +
                                         [rect(-3, 5, w, h, repetition=twice) for w, h in spans])
    assert single == [copies[:1] for copies in repeated]
    assert single_warnings == repeated_warnings
    assert single[24] == [] and "layout polygon with fewer than three vertices was skipped" in single_warnings
    assert all(found[0].startswith("Rectangle") for found in single[:8])
    # A square of one unit: a rectangle where its span is even once scaled.
    assert single[len(outlines)][0].startswith("Polygon" if unit == 20000 else "Rectangle")
    assert single[37][0].startswith("Circle")


def trapezoid(rid, info, w, h, deltas, x=0, y=0):
    return uint(rid) + bytes([info | 0x7B]) + uint(1) + uint(0) + uint(w) + uint(h) + b"".join(sint(d) for d in deltas) + sint(x) + sint(y)


def polygon_vertices(component):
    return [sorted(tuple(round(v * 1000) for v in p) for p in s.vertices) for s in component.structures[(1, 0)]]


@pytest.mark.parametrize(
    "record, vertices",
    [
        (trapezoid(23, 0, 10, 4, (2, -3)), [(0, 0), (2, 4), (7, 4), (10, 0)]),
        (trapezoid(23, 0, 10, 4, (5, -5)), [(0, 0), (5, 4), (10, 0)]),  # the top vertices meet
        (trapezoid(24, 0, 10, 4, (3,)), [(0, 0), (3, 4), (10, 0), (10, 4)]),
        (trapezoid(25, 0, 10, 4, (-3,)), [(0, 0), (0, 4), (7, 4), (10, 0)]),
        (trapezoid(24, 0x80, 8, 10, (4,)), [(0, 4), (0, 10), (8, 0), (8, 10)]),
    ],
)
def test_trapezoids(tmp_path, record, vertices):
    (found,) = polygon_vertices(load(tmp_path, file_with(cell() + record))["A"])
    assert found == vertices


def test_trapezoid_containment(tmp_path):
    assert error(tmp_path, file_with(cell() + trapezoid(23, 0, 10, 4, (6, -6)))) == (
        "TRAPEZOID record 23 at byte 25: TRAPEZOID deltas do not fit within its bounding box")


def ctrapezoid(t, w=None, h=None, x=0, y=0):
    info = 0x80 | 0x1B | (0x40 if w is not None else 0) | (0x20 if h is not None else 0)
    body = uint(26) + bytes([info]) + uint(1) + uint(0) + uint(t)
    if w is not None:
        body += uint(w)
    if h is not None:
        body += uint(h)
    return body + sint(x) + sint(y)


@pytest.mark.parametrize(
    "t, w, h, vertices",
    [
        (0, 6, 4, [(0, 0), (6, 0), (2, 4), (0, 4)]),
        (3, 6, 4, [(4, 0), (6, 0), (6, 4), (0, 4)]),
        (4, 10, 4, [(0, 0), (10, 0), (6, 4), (4, 4)]),
        (9, 4, 6, [(0, 0), (4, 0), (4, 6), (0, 2)]),
        (13, 3, 8, [(0, 3), (3, 0), (3, 8), (0, 5)]),
        (16, 5, None, [(0, 0), (5, 0), (0, 5)]),
        (19, 5, None, [(5, 0), (5, 5), (0, 5)]),
        (20, None, 3, [(0, 0), (6, 0), (3, 3)]),
        (21, None, 3, [(3, 0), (6, 3), (0, 3)]),
        (22, 5, None, [(0, 0), (5, 5), (0, 10)]),
        (23, 5, None, [(5, 0), (5, 10), (0, 5)]),
        (24, 5, 2, [(0, 0), (5, 0), (5, 2), (0, 2)]),
        (25, 5, None, [(0, 0), (5, 0), (5, 5), (0, 5)]),
    ],
)
def test_ctrapezoid_types(tmp_path, t, w, h, vertices):
    component = load(tmp_path, file_with(cell() + ctrapezoid(t, w, h)))["A"]
    (structure,) = component.structures[(1, 0)]
    if t in (24, 25):
        assert type(structure).__name__ == "Rectangle"
        (x0, y0), (x1, y1) = structure.bounds()
        assert [round(v * 1000) for v in (x0, y0, x1, y1)] == [0, 0, vertices[2][0], vertices[2][1]]
    else:
        assert sorted(tuple(round(v * 1000) for v in p) for p in structure.vertices) == sorted(vertices)


@pytest.mark.parametrize(
    "record, detail",
    [
        (ctrapezoid(26, 1, 1), "CTRAPEZOID type exceeds 25"),
        (ctrapezoid(20, 5, 1), "CTRAPEZOID type forbids an explicit width"),
        (ctrapezoid(25, 5, 1), "CTRAPEZOID type forbids an explicit height"),
        (ctrapezoid(0, 3, 4), "CTRAPEZOID width is smaller than its height"),
        (ctrapezoid(4, 7, 4), "CTRAPEZOID width is smaller than twice its height"),
        (ctrapezoid(8, 5, 4), "CTRAPEZOID height is smaller than its width"),
        (ctrapezoid(12, 3, 5), "CTRAPEZOID height is smaller than twice its width"),
        (ctrapezoid(20, None, 2**63), "CTRAPEZOID derived width overflows"),
    ],
)
def test_ctrapezoid_errors(tmp_path, record, detail):
    assert error(tmp_path, file_with(cell() + record)) == "CTRAPEZOID record 26 at byte 25: " + detail


def test_ctrapezoid_derived_sizes_are_modal(tmp_path):
    # Type 22 with w = 5 sets geometry-h to 10, which a following type 24 without H uses.
    body = cell() + ctrapezoid(22, 5) + uint(26) + bytes([0x98]) + uint(24) + sint(100) + sint(0)
    component = load(tmp_path, file_with(body))["A"]
    assert (100, 0, 105, 10) in boxes(component)


def test_circles(tmp_path):
    body = cell() + uint(27) + bytes([0x3B]) + uint(1) + uint(0) + uint(5) + sint(10) + sint(20)
    body += uint(27) + bytes([0x10]) + sint(30)  # modal radius and y
    component = load(tmp_path, file_with(body))["A"]
    assert boxes(component) == [(5, 15, 15, 25), (25, 15, 35, 25)]
    # A CIRCLE record gives the circle alone: it is drawn from its parameters, as a circle made here.
    for circle in (s for shapes in component.structures.values() for s in shapes):
        made = tr.Circle(circle.radius, circle.center, min_evals=circle.min_evals)
        assert numpy.array_equal(circle.to_polygon().vertices, made.to_polygon().vertices)
    assert error(tmp_path, file_with(cell() + uint(27) + bytes([0x80]))) == (
        "CIRCLE record 27 at byte 25: CIRCLE has reserved info bits set")
    huge = cell() + uint(27) + bytes([0x3B]) + uint(1) + uint(0) + uint(2**63) + sint(0) + sint(0)
    assert error(tmp_path, file_with(huge)).endswith(": OASIS circle radius exceeds the supported range")


# ---- paths, texts and placements ----

def path_record(scheme=None, half=5, extensions=(), points=((0, 0), (100, 0)), x=0, y=0, layer=1, repetition=b""):
    info = 0x7B | (0x80 if scheme is not None else 0) | (0x04 if repetition else 0)
    body = uint(22) + bytes([info]) + uint(layer) + uint(0) + uint(half)
    if scheme is not None:
        body += uint(scheme) + b"".join(sint(e) for e in extensions)
    return body + point_list(list(points)) + sint(x) + sint(y) + repetition


@pytest.mark.parametrize(
    "records, caps, width",
    [
        (path_record(0b1010), (0.5, 0.5), 0.01),
        (path_record(0b0101), (0.0, 0.0), 0.01),
        (path_record(0b1111, extensions=(0, 0)), (0.0, 0.0), 0.01),
        (path_record(0b1111, extensions=(3, 0)), (0.3, 0.0), 0.01),
        # Without E the extensions of the previous PATH are reused, also after the half-width changed.
        (path_record(0b1010) + uint(22) + bytes([0x7B]) + uint(2) + uint(0) + uint(8) + point_list([(0, 0), (100, 0)])
         + sint(0) + sint(0), (0.3125, 0.3125), 0.016),
        (path_record(0b1101, extensions=(-2,)), (-0.2, 0.0), 0.01),
    ],
)
def test_path_extension_schemes(tmp_path, records, caps, width):
    component = load(tmp_path, file_with(cell() + records))["A"]
    last = max(component.structures)
    (path,) = component.structures[last]
    assert path.caps == pytest.approx(caps)
    assert path.at(0)[1] == pytest.approx(width)


@pytest.mark.parametrize(
    "records, detail",
    [
        (path_record(16), "PATH extension scheme has reserved bits set"),
        (path_record(0b1010, half=2**62), "PATH width exceeds the supported range"),
        (path_record(0b1000, half=2**63), "PATH half-width exceeds the supported range"),
        (uint(22) + bytes([0xBB]) + uint(1) + uint(0) + uint(5), "undefined OASIS modal variable path-halfwidth"),
        (path_record(None), "undefined OASIS modal variable path-start-extension"),
        (path_record(0b1010, points=[(i, i % 2) for i in range(4096)],
                     repetition=uint(1) + uint(62) + uint(63) + uint(1) + uint(1)),
         "expanded PATH point count exceeds the configured bound"),
    ],
)
def test_path_errors(tmp_path, records, detail):
    assert error(tmp_path, file_with(cell() + records)) == "PATH record 22 at byte 25: " + detail


def text_record(info, *fields):
    return uint(19) + bytes([info]) + b"".join(fields)


def labels(component):
    return sorted((key, label.text, tuple(round(v * 1000) for v in label.origin))
                  for key, items in component.labels.items() for label in items)


def test_texts(tmp_path):
    body = cell() + text_record(0x5B, string("a"), uint(3), uint(4), sint(1), sint(2))
    body += text_record(0x38, sint(5), sint(6))  # C clear, N set: the modal text is reused
    body += text_record(0x43, string("b"), uint(7), uint(8))  # no X, Y: modal position
    component = load(tmp_path, file_with(body))["A"]
    assert labels(component) == [((3, 4), "a", (1, 2)), ((3, 4), "a", (5, 6)), ((7, 8), "b", (5, 6))]
    (label,) = [l for l in component.labels[(7, 8)]]
    assert (label.anchor, label.rotation, label.scaling, label.x_reflection) == ("SW", 0, 1, False)
    assert error(tmp_path, file_with(cell() + text_record(0x80))) == (
        "TEXT record 19 at byte 25: TEXT has a reserved info bit set")
    assert error(tmp_path, file_with(cell() + text_record(0x18, sint(0), sint(0)))) == (
        "TEXT record 19 at byte 25: undefined OASIS modal variable text-string")


def placement(rid, info, *fields):
    return uint(rid) + bytes([info]) + b"".join(fields)


@pytest.mark.parametrize(
    "record, rotation, magnification, reflection",
    [
        (placement(17, 0xB6, string("B"), sint(0), sint(0)), 270, 1, False),
        (placement(17, 0xB3, string("B"), sint(0), sint(0)), 90, 1, True),
        (placement(18, 0xB0, string("B"), sint(0), sint(0)), 0, 1, False),
        (placement(18, 0xB6, string("B"), real(2), real(720), sint(0), sint(0)), 720, 2, False),
        (placement(18, 0xB2, string("B"), uint(4) + uint(1) + uint(3), sint(0), sint(0)), 1 / 3, 1, False),
    ],
)
def test_placement_transforms(tmp_path, record, rotation, magnification, reflection):
    components = load(tmp_path, file_with(cell("B") + cell("A") + record))
    (reference,) = components["A"].references
    assert reference.rotation == pytest.approx(rotation)
    assert reference.scaling == pytest.approx(magnification)
    assert reference.x_reflection == reflection


@pytest.mark.parametrize(
    "record, detail",
    [
        (placement(18, 0xB4, string("B"), real(0), sint(0), sint(0)), "placement magnification must be positive and finite"),
        (placement(18, 0xB4, string("B"), real(-2), sint(0), sint(0)), "placement magnification must be positive and finite"),
        (placement(18, 0xB2, string("B"), uint(7) + bytes(6) + b"\xf0\x7f", sint(0), sint(0)),
         "OASIS real at byte 29: nonfinite IEEE value"),
        (placement(17, 0x30, sint(0), sint(0)), "undefined OASIS modal variable placement-cell"),
    ],
)
def test_placement_errors(tmp_path, record, detail):
    assert error(tmp_path, file_with(cell("A") + record)) == "PLACEMENT record 17 at byte 25: ".replace(
        "17", str(record[0])) + detail


FAST_LIMIT = (2**63 - 1) // 100  # the largest file value that a unit of 1000 per micron scales in int64


@pytest.mark.parametrize(
    "unit, x, expected",
    [
        (1000, 5, 500),
        (1000, -7, -700),
        (1000, FAST_LIMIT, FAST_LIMIT * 100),
        (1000, -FAST_LIMIT, -FAST_LIMIT * 100),
        (1000, FAST_LIMIT + 1, None),
        (1000, -FAST_LIMIT - 1, None),
        # A factor of 10^5 / 3: rounded once, halves away from zero.
        (3, 1, 33333),
        (3, 2, 66667),
        (3, -2, -66667),
        (3, 2**62, None),
    ],
)
def test_single_placement_origins(tmp_path, unit, x, expected):
    body = cell("TOP") + uint(17) + bytes([0xB0]) + string("LEAF") + sint(x) + sint(0) + cell("LEAF")
    data = file_with(body, unit=unit)
    if expected is None:
        path = tmp_path / "far.oas"
        path.write_bytes(data)
        with pytest.raises(RuntimeError, match="^OASIS placement coordinate: scaled value is outside the coordinate range$"):
            tr.load_layout(path, technology=TECHNOLOGY)
        return
    (reference,) = load(tmp_path, data)["TOP"].references
    assert reference.origin[0] * 1e5 == pytest.approx(expected, rel=1e-15, abs=1e-6)
    assert reference.origin[1] == 0


def test_placement_arrays_and_modal_cells(tmp_path):
    body = cell("B") + rect(0, 0, 1) + cell("A")
    body += placement(17, 0xB8, string("B"), sint(10), sint(20), uint(1) + uint(0) + uint(1) + uint(100) + uint(200))
    body += placement(17, 0x30, sint(0), sint(-5))  # modal cell
    components = load(tmp_path, file_with(body))
    instances = sorted((round(r.origin[0] * 1000), round(r.origin[1] * 1000), r.columns, r.rows)
                       for r in components["A"].references)
    assert (0, -5, 1, 1) in instances
    copies = sorted((round(x * 1000), round(y * 1000)) for r in components["A"].references
                    for x, y in [(r.origin[0] + i * r.spacing[0], r.origin[1] + j * r.spacing[1])
                                 for i in range(r.columns) for j in range(r.rows)])
    assert copies == [(0, -5), (10, 20), (10, 220), (10, 420), (110, 20), (110, 220), (110, 420)]


def test_reference_cycles(tmp_path):
    body = cell("A") + placement(17, 0xB0, string("B"), sint(0), sint(0))
    body += cell("B") + placement(17, 0xB0, string("A"), sint(0), sint(0))
    data = file_with(body)
    assert error(tmp_path, data) == f"END record 2 at byte {len(data) - 256}: reference cycle detected"


# ---- properties ----

def prop(info, *fields):
    return uint(28) + bytes([info]) + b"".join(fields)


def by_name(name, *values):
    return prop((len(values) << 4) | 0x04, string(name), *values)


def test_property_targets(tmp_path):
    body = by_name("lib", uint(8) + uint(1))  # after START: the library
    body += cell() + by_name("cell", uint(8) + uint(2))
    body += rect(0, 0, 1) + by_name("one", uint(8) + uint(5)) + by_name("two", uint(8) + uint(5), uint(8) + uint(6))
    body += by_name("one", uint(9) + sint(-7))  # the same name again: a second value
    body += uint(0) + by_name("pad", uint(8) + uint(3))  # PAD keeps the target
    components, library = load(tmp_path, file_with(body), library_properties=True)
    assert library["lib"] == 1
    component = components["A"]
    assert component.properties["cell"] == 2
    (rectangle,) = component.structures[(1, 0)]
    assert rectangle.properties["one"] == (5, -7)
    assert rectangle.properties["two"] == (5, 6)
    assert rectangle.properties["pad"] == 3


@pytest.mark.parametrize(
    "value, expected",
    [
        (uint(0) + uint(7), 7.0),
        (uint(1) + uint(0), 0.0),
        (uint(2) + uint(4), 0.25),
        (uint(3) + uint(4), -0.25),
        (uint(4) + uint(3) + uint(4), 0.75),
        (uint(5) + uint(1) + uint(3), -1 / 3),
        (uint(6) + bytes([0, 0, 0, 0x3F]), 0.5),
        (uint(7) + bytes(7) + b"\xc0", -2.0),
        (uint(8) + uint(2**63 - 1), 2**63 - 1),
        (uint(9) + sint(-(2**63)), -(2**63)),
        (uint(10) + string("a text"), b"a text"),
        (uint(11) + string(b"\x00\xff"), b"\x00\xff"),
        (uint(12) + string("name"), b"name"),
    ],
)
def test_property_value_types(tmp_path, value, expected):
    body = cell() + by_name("v", value)
    component = load(tmp_path, file_with(body))["A"]
    result = component.properties["v"]
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "body, detail",
    [
        (cell() + uint(15) + by_name("x", uint(8) + uint(1)), "PROPERTY record 28 at byte 26: PROPERTY has no associable preceding record"),
        (cell() + uint(29), "LAST_PROPERTY record 29 at byte 25: undefined OASIS modal variable last-property-name"),
        (cell() + prop(0x1C, string("x")), "PROPERTY record 28 at byte 25: PROPERTY value reuse has a nonzero UUUU field"),
        (cell() + by_name("x", uint(8) + uint(2**63)), "PROPERTY record 28 at byte 25: unsigned property value exceeds INT64_MAX"),
        (cell() + by_name("x", uint(16)), "PROPERTY record 28 at byte 25: property value type exceeds 15"),
        (cell() + by_name("x", uint(2) + uint(0)), "PROPERTY record 28 at byte 25: OASIS property reciprocal has a zero denominator"),
        (cell() + by_name("x", uint(4) + uint(1) + uint(0)), "PROPERTY record 28 at byte 25: OASIS property ratio has a zero denominator"),
        (cell() + by_name("x", uint(14) + uint(9)), "END record 2 at byte {e}: PROPSTRING reference 9 has no name-table entry"),
        (cell() + by_name("x", uint(15) + uint(0)) + uint(10) + string("a b") + uint(0),
         "END record 2 at byte {e}: PROPSTRING contains invalid characters for its reference type"),
        (cell() + by_name("x", uint(15) + uint(0)) + uint(10) + string("") + uint(0),
         "END record 2 at byte {e}: PROPSTRING used as an n-string is empty"),
        (cell() + prop(0x16, uint(3), uint(8) + uint(1)), "END record 2 at byte {e}: PROPNAME reference 3 has no name-table entry"),
    ],
)
def test_property_errors(tmp_path, body, detail):
    data = file_with(body)
    assert error(tmp_path, data) == detail.format(e=len(data) - 256)


def test_property_modal_reuse_and_forward_strings(tmp_path):
    placeholder = "TESSARINDLE_OAS_PROPSTRING_0_9"
    body = cell() + prop(0x26, uint(0), uint(14) + uint(9), uint(10) + string(placeholder))
    body += uint(29)  # LAST_PROPERTY repeats name and values
    body += prop(0x08)  # C clear, V set: both reused
    body += uint(8) + string("later") + uint(0) + uint(10) + string("bytes \x01") + uint(9)
    body += uint(10) + string("a b") + uint(4)
    body += cell("B") + by_name("kinds", uint(13) + uint(4), uint(14) + uint(9))
    components = load(tmp_path, file_with(body))
    assert components["B"].properties["kinds"] == (b"a b", b"bytes \x01")
    values = components["A"].properties["later"]
    # Three records, each the list (PROPSTRING 9, the literal placeholder text).
    assert values == ((b"bytes \x01", placeholder.encode()),) * 3 or values == (b"bytes \x01", placeholder.encode()) * 3
    data = file_with(cell() + by_name("x", uint(13) + uint(0)) + uint(10) + string("tab\t") + uint(0))
    assert error(tmp_path, data).endswith("PROPSTRING contains invalid characters for its reference type")


def test_loaded_properties_belong_to_one_object(tmp_path):
    # The copies of a repeated shape, a cell with CELLNAME properties only, and placements of one
    # record: changing the properties of one leaves every other as read.
    body = uint(4) + string("A") + uint(0) + by_name("name", uint(8) + uint(1))
    body += uint(13) + uint(0) + rect(0, 0, 1, repetition=uint(2) + uint(1) + uint(5))
    body += by_name("shape", uint(8) + uint(2))
    body += cell("B") + uint(17) + bytes([0xF8]) + uint(0) + sint(0) + sint(0) + uint(4) + uint(0) + uint(9)
    body += by_name("placed", uint(8) + uint(3))
    components = load(tmp_path, file_with(body))
    shapes = components["A"].structures[(1, 0)]
    references = components["B"].references
    assert len(shapes) == 3 and len(references) == 2
    holders = [components["A"], *shapes, *references]
    names = [["name"], *[["shape"]] * 3, *[["placed"]] * 2]
    for index, changed in enumerate(holders):
        changed.properties["added"] = 1
        expected = [sorted(n + ["added"]) if i == index else n for i, n in enumerate(names)]
        assert [sorted(h.properties.keys()) for h in holders] == expected
        del changed.properties["added"]
    again = load(tmp_path, file_with(body))
    assert again["A"].properties["name"] == 1 and again["A"].structures[(1, 0)][0].properties["shape"] == 2


def test_cellname_properties_merge_into_cells(tmp_path):
    body = uint(4) + string("A") + uint(0) + by_name("first", uint(8) + uint(1))
    body += uint(13) + uint(0) + by_name("own", uint(8) + uint(2))
    component = load(tmp_path, file_with(body))["A"]
    assert component.properties["first"] == 1 and component.properties["own"] == 2
    # Names of many cells: each CELLNAME's properties reach every cell of its name, and only those.
    body = b"".join(uint(4) + string(f"C{i}") + uint(i) + by_name("name", uint(8) + uint(i)) for i in range(40))
    body += b"".join(uint(13) + uint(i % 40) + by_name("own", uint(8) + uint(i)) for i in range(60))
    components = load(tmp_path, file_with(body))
    assert len(components) == 60
    for component in components.values():
        own = component.properties["own"]
        assert component.properties["name"] == own % 40, component.name
        assert component.name == (f"C{own}" if own < 40 else f"C{own % 40}_DUPLICATE_1")
    duplicate = uint(4) + string("A") + uint(0) + by_name("S_CELL_OFFSET", uint(8) + uint(1))
    duplicate += by_name("S_CELL_OFFSET", uint(8) + uint(2)) + uint(13) + uint(0)
    data = file_with(duplicate)
    assert error(tmp_path, data) == (
        f"END record 2 at byte {len(data) - 256}: CELLNAME has duplicate S_CELL_OFFSET or S_BOUNDING_BOX properties")


def test_properties_of_consecutive_elements(tmp_path):
    # Elements of every kind in a row, each with its own properties (or none), after name records
    # with properties of their own: each element is made with its own fields and keeps only what
    # follows it.
    body = uint(5) + string("first text") + by_name("meta", uint(8) + uint(1))
    body += uint(11) + string("L") + uint(0) + uint(0) + by_name("meta", uint(8) + uint(2))
    body += cell() + by_name("cell", uint(8) + uint(3))
    body += uint(19) + bytes([0x7B]) + uint(0) + uint(2) + uint(0) + sint(1) + sint(2)  # "first text"
    body += by_name("label", uint(8) + uint(4))
    body += uint(19) + bytes([0x5B]) + string("second, a longer text") + uint(2) + uint(0) + sint(3) + sint(4)
    body += path_record(0b1010, points=((0, 0), (50, 0), (50, 20)), x=7, y=8) + by_name("path", uint(8) + uint(5))
    body += uint(27) + bytes([0x3B]) + uint(3) + uint(0) + uint(5) + sint(10) + sint(20)
    body += by_name("circle", uint(8) + uint(6)) + by_name("circle", uint(8) + uint(7))
    body += uint(21) + bytes([0x3B]) + uint(4) + uint(0) + point_list([(0, 0), (10, 0), (10, 5)]) + sint(1) + sint(2)
    body += uint(19) + bytes([0x08]) + sint(9)  # modal text, layer and x
    body += by_name("again", uint(8) + uint(8))
    body += rect(0, 0, 4, layer=5)
    with pytest.warns(RuntimeWarning, match="unsupported name-table property metadata was ignored"):
        components = load(tmp_path, file_with(body))
    component = components["A"]
    assert dict(component.properties) == {"cell": 3}
    labels = sorted(((label.text, tuple(round(v * 1000) for v in label.origin), dict(label.properties))
                     for label in component.labels[(2, 0)]), key=str)
    assert labels == sorted([("first text", (1, 2), {"label": 4}), ("second, a longer text", (3, 4), {}),
                             ("second, a longer text", (3, 9), {"again": 8})], key=str)
    (path,) = component.structures[(1, 0)]
    assert dict(path.properties) == {"path": 5}
    assert numpy.allclose(path.spine(), [(0.007, 0.008), (0.057, 0.008), (0.057, 0.028)], atol=1e-9)
    (circle,) = component.structures[(3, 0)]
    assert dict(circle.properties) == {"circle": (6, 7)}
    assert boxes(component, (3, 0)) == [(5, 15, 15, 25)]
    (polygon,) = component.structures[(4, 0)]
    assert dict(polygon.properties) == {}
    assert sorted(tuple(round(v * 1000) for v in p) for p in polygon.vertices) == [(1, 2), (11, 2), (11, 7)]
    (square,) = component.structures[(5, 0)]
    assert dict(square.properties) == {}


@pytest.mark.parametrize(
    "name, accepted",
    [(b"!", True), (b"~", True), (b"a~!z", True), (b" ", False), (b"a b", False), (b"ab\x7f", False),
     (b"\x80", False), (b"\x00a", False), (b"\xffa", False), (b"abcdefghijklmnopqrstuvwxyz0123456789\x1f", False)],
)
def test_cell_name_characters(tmp_path, name, accepted):
    # n-strings take 0x21 to 0x7E; a-string property values also 0x20.
    data = file_with(uint(14) + string(name))
    if accepted:
        assert list(load(tmp_path, data)) == [name.decode()]
    else:
        assert error(tmp_path, data) == "CELL record 14 at byte 22: OASIS CELL name contains an invalid character"
    value = file_with(cell() + by_name("v", uint(10) + string(name.replace(b" ", b"\x1f"))))
    if accepted:
        assert load(tmp_path, value)["A"].properties["v"] == name
    else:
        assert error(tmp_path, value) == "PROPERTY record 28 at byte 25: OASIS property string contains an invalid character"
    if accepted:
        spaced = file_with(cell() + by_name("v", uint(10) + string(b" " + name)))
        assert load(tmp_path, spaced)["A"].properties["v"] == b" " + name
