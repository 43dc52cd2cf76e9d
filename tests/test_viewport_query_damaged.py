"""_ViewportScene.query over damaged sidecars: the intact sidecar queries equal to the scene held in
memory; damaged copies are rebuilt, or fail with the validation error on first use, or (when their
hashes were made right again, so that the damage reaches the structural checks) fail the same way
or query without a crash; crafted placement grids of billions of elements are queried without
walking every element, and an overlay walk that would grow exponentially is cut short."""

import random
import struct
import subprocess
import sys
import textwrap

import pytest

import gds_bytes as g
from child_process import TESTS, in_child
from oasis_format import file_with
from test_viewport_open import grid_repetition, o_cell, o_circle, o_path, o_place, o_polygon, o_rect, o_text, \
    x_list_repetition
from test_viewport_sidecar import FAILED, fnv, metadata, quiet_open, table
from viewport_query_packets import frame, parse

pytestmark = pytest.mark.robustness

FILE_HASHED = (1, 2, 3, 4, 7, 8, 16)  # sections under the file hash; the others are hashed block by block
QUERY_ERRORS = {FAILED, "Viewport atlas block exceeds the float32 range."}
OVERLAY_OVERFLOW = 4
ABORTED = 16


def layout():
    """Three levels, regular grids and explicit offsets of placements and of shapes, labels."""
    return file_with(o_cell("TOP")
                     + o_rect(0, 0, 10, 20, repetition=grid_repetition(3, 2, 100, 200))
                     + o_text("t", 7, 8, repetition=x_list_repetition(50, 60))
                     + o_rect(0, 0, 10, 20, layer=2, repetition=x_list_repetition(30, 70, 5))
                     + o_circle(500, 500, 40) + o_polygon([(0, 0), (30, 0), (0, 40)])
                     + o_path([(0, 1000), (100, 1000)], 5)
                     + o_place("MID", 1000, 0, repetition=grid_repetition(4, 3, 300, 400))
                     + o_place("MID", 0, 3000, repetition=x_list_repetition(10, 2000, 30))
                     + o_place("LEAF", 5000, 5000)
                     + o_cell("MID") + o_place("LEAF", 0, 0, repetition=grid_repetition(2, 2, 30, 40))
                     + o_rect(0, 0, 50, 50, layer=3) + o_text("m", 1, 1)
                     + o_cell("LEAF") + o_rect(0, 0, 4, 4, layer=7) + o_polygon([(0, 0), (3, 0), (0, 4), (2, 2)], layer=7))


def publish(tmp_path):
    path = tmp_path / "in.oas"
    path.write_bytes(layout())
    cache = tmp_path / "cache"
    memory = quiet_open(path, cache_dir="")
    quiet_open(path, cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    return path, cache, memory, sidecar


def queries(scene):
    """Full view, zoomed, smallest cells shown, hidden layers and cells, a small budget and depth."""
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    w, h = x1 - x0, y1 - y0
    last = len(scene.cells()) - 1
    return [
        scene.query(x0, y0, x1, y1, viewport_width=800, viewport_height=600),
        scene.query(x0, y0, x1, y1),
        scene.query(x0 + w / 3, y0 + h / 3, x0 + w / 2, y0 + h / 2, viewport_width=800, viewport_height=600),
        scene.query(x0, y0, x1, y1, viewport_width=1000, viewport_height=1000, min_cell_pixels=1),
        scene.query(x0, y0, x1, y1, hidden_layers=[(1, 0), (3, 0)], hidden_cells=[last], viewport_width=300,
                    viewport_height=300),
        scene.query(x0, y0, x1, y1, max_instances=2, max_depth=1),
        scene.query(x0 - 10 * w, y0 - 10 * h, x1 + 10 * w, y1 + 10 * h, viewport_width=4000, viewport_height=10),
    ]


def rehashed(data):
    """The copy with its block hashes and file hash made right again: its damage reaches the
    structural checks instead of the hash checks."""
    data = bytearray(data)
    sections = table(data)
    _, blocks, start = metadata(bytes(data))
    meta_at = sections[15][2]
    for k, (kind, _, at, size, *_) in enumerate(blocks):
        offset = sections[kind - 1][2] + at
        struct.pack_into("<Q", data, meta_at + start + 144 * k + 136, fnv(data[offset : offset + size]))
    parts = [data[offset : offset + length] for _, _, offset, length in sections]
    struct.pack_into("<Q", data, 32, fnv(data[40:424] + b"".join(parts[k - 1] for k in FILE_HASHED)))
    return bytes(data)


U64 = [0, 1, 2, 3, 2**32 - 1, 2**32, 2**62, 2**63 - 1, 2**63, 2**64 - 1]
F64 = [float("nan"), float("inf"), -1e300, 1e300, 0.0, 5e-324, 2.0**63, 1e18]
U32 = [0, 1, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF]


def damaged_copy(intact, rng):
    """A damaged copy and whether its hashes were made right again."""
    data = bytearray(intact)
    how = rng.randrange(5)
    if how == 0:
        return intact[: rng.randrange(len(intact))], False
    if how == 1:
        for _ in range(rng.randrange(1, 4)):
            data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
        return bytes(data), False
    sections = table(intact)
    # Mostly the metadata (counts, cell records, block records), placements, bucket heads and
    # chains, explicit offsets and geometry records; now and then any section.
    number = rng.choice((16, 16, 16, 6, 6, 15, 15, 14, 5, 2, 3) if rng.random() < 0.8 else range(1, 17))
    _, _, offset, length = sections[number - 1]
    if length < 8:
        return intact[:-1], False
    for _ in range(rng.randrange(1, 4)):
        if how == 2:
            at = offset + 8 * rng.randrange(length // 8)
            value = rng.choice(U64 + [struct.unpack_from("<Q", data, at)[0] + rng.choice((-1, 1, 2))])
            struct.pack_into("<Q", data, at, value % 2**64)
        elif how == 3:
            struct.pack_into("<d", data, offset + 8 * rng.randrange(length // 8), rng.choice(F64))
        else:
            struct.pack_into("<I", data, offset + 4 * rng.randrange(length // 4), rng.choice(U32))
    return rehashed(data), True


def outcome(path, cache):
    """(cache hit, packets) or the error text of the open or of the queries."""
    try:
        scene = quiet_open(path, cache_dir=str(cache))
        return scene.metadata()["cache_hit"], queries(scene)
    except RuntimeError as error:
        return None, str(error)


@in_child(timeout=120)
def test_damaged_sidecars_query_or_fail_cleanly(tmp_path):
    path, cache, memory, sidecar = publish(tmp_path)
    intact = sidecar.read_bytes()
    expected = queries(memory)
    assert outcome(path, cache) == (True, expected)
    rng = random.Random(2718)
    seen = set()
    for _ in range(300):
        data, rehashed_copy = damaged_copy(intact, rng)
        sidecar.write_bytes(data)
        hit, result = outcome(path, cache)
        if hit is None:
            # Damage found on first use of a block; never a failure at open (the open rebuilds).
            assert result in (QUERY_ERRORS if rehashed_copy else {FAILED}), result
            seen.add("failed")
        elif not hit:
            assert result == expected  # rejected at open and rebuilt
            seen.add("rebuilt")
        elif not rehashed_copy:
            assert result == expected  # the damaged block was never read
        else:
            seen.add("queried" if result != expected else "unchanged")
    assert {"failed", "rebuilt", "queried"} <= seen


def patched_placement(tmp_path, **fields):
    """The published sidecar with the 4 × 3 grid of MID in TOP changed (hashes made right again),
    and the scene opened from it."""
    path, cache, _, sidecar = publish(tmp_path)
    data = bytearray(sidecar.read_bytes())
    _, _, offset, length = table(data)[5]
    (at,) = [offset + k for k in range(0, length, 160) if struct.unpack_from("<II", data, offset + k + 56) == (4, 3)]
    layout_of = {"scaling": (40, "<d"), "columns": (56, "<I"), "rows": (60, "<I"), "column_x": (104, "<d"), "column_y": (112, "<d"),
                 "row_x": (120, "<d"), "row_y": (128, "<d")}
    for name, value in fields.items():
        where, fmt = layout_of[name]
        struct.pack_into(fmt, data, at + where, value)
    sidecar.write_bytes(rehashed(data))
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.metadata()["cache_hit"]
    return scene


@in_child(timeout=120)
def test_grids_of_billions_of_elements_are_not_walked_element_by_element(tmp_path):
    # A slanted grid: only the columns and rows near the view are looked at, and the labels of the
    # first elements are found as in the intact grid.
    scene = patched_placement(tmp_path, columns=2**32 - 1, row_x=720.5)
    packets = queries(scene)
    assert all(frame(p)["flags"] & OVERLAY_OVERFLOW == 0 for p in packets[2:4])
    # Steps along one line: no window clips the grid; the overlays are cut short instead.
    (tmp_path / "line").mkdir()
    scene = patched_placement(tmp_path / "line", columns=2**31, rows=2**31, column_x=30000.0, column_y=0.0,
                              row_x=60000.0, row_y=0.0)
    packets = queries(scene)
    assert any(frame(p)["flags"] & OVERLAY_OVERFLOW for p in packets)
    # Elements of an enormous scaling: each is left out without spending budget, and the walk
    # aborts once it went through its elements.
    (tmp_path / "scaled").mkdir()
    scene = patched_placement(tmp_path / "scaled", scaling=3.5e38, columns=2**32 - 1, column_x=0.0)
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    assert frame(scene.query(x0, y0, x1, y1, viewport_width=800, viewport_height=600))["flags"] & ABORTED


def square(x, y, layer=1):
    return g.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000)], layer=layer)


@in_child(timeout=120)  # a sidecar belongs to the default technology, which every open here takes
def test_inline_rectangles_over_a_sidecar_are_read_from_checked_blocks_only(tmp_path):
    # A leaf of rectangles past the resident slots' record limit is sent inline, its rectangles
    # read field by field from the mapping. One rectangle naming the other cell (hashes made right
    # again) fails the query, though nothing but those rectangles reads their block.
    squares = (square(2000 * (k % 64), 2000 * (k // 64), layer=1 + k % 2) for k in range(4100))
    path = tmp_path / "leaf.gds"
    path.write_bytes(g.library(g.structure("TOP", g.sref("LEAF", (0, 0))), g.structure("LEAF", *squares)))
    cache = tmp_path / "cache"
    memory = quiet_open(path, cache_dir="")
    quiet_open(path, cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    intact = sidecar.read_bytes()
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.metadata()["cache_hit"]
    assert [cell["geometry_slot"] for cell in scene.cells() if cell["name"] == "LEAF"] == [-1]
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    view = dict(viewport_width=1024.0, viewport_height=768.0)
    packet = memory.query(x0, y0, x1, y1, **view)
    assert parse(packet)[3]["runs"]  # sent inline
    assert scene.query(x0, y0, x1, y1, **view) == packet

    _, blocks, _ = metadata(intact)
    assert [b[0] for b in blocks].count(5) == 1
    data = bytearray(intact)
    records = table(data)[4][2]
    first = records + 152 * 100  # a rectangle of the leaf, away from the block's ends
    cell, flags = struct.unpack_from("<Q", data, first)[0], struct.unpack_from("<I", data, first + 20)[0]
    assert flags & 1  # an implicit rectangle
    struct.pack_into("<Q", data, first, 1 - cell)
    sidecar.write_bytes(rehashed(data))
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.metadata()["cache_hit"]
    with pytest.raises(RuntimeError, match=FAILED):
        scene.query(x0, y0, x1, y1, **view)


def test_an_overlay_walk_that_would_grow_exponentially_is_cut_short(tmp_path):
    """Forty cells each placing the next twice, one unit apart, above a cell of one label: every
    occurrence whose subtree box holds the view is walked, though no label is in it. The walk stops
    after its steps ran out and flags the overlays as cut short."""
    depth = 40
    cells = [g.structure(f"C{k}", g.sref(f"C{k + 1}", (0, 0)), g.sref(f"C{k + 1}", (1000, 1000)))
             for k in range(depth)]
    cells.append(g.structure(f"C{depth}", g.label("a", (0, 0), layer=4)))
    path = tmp_path / "twice.gds"
    path.write_bytes(g.library(*cells))
    code = f"""
        import sys, warnings
        sys.path.insert(0, {TESTS!r})
        from tessarindle import extension as ext
        from viewport_query_packets import frame
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            scene = ext._ViewportScene.open({str(path)!r}, cache_dir="")
        print(frame(scene.query(10.5, 10.5, 10.6, 10.6))["flags"])
    """
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout) & OVERLAY_OVERFLOW


@in_child(timeout=120)  # a sidecar belongs to the default technology, which every open here takes
@pytest.mark.parametrize("case", ["rectangles", "placements"])
def test_a_query_reading_on_into_the_next_block_checks_it(tmp_path, case):
    # A table of two blocks read in one query: a record of the second block that breaks a rule
    # (hashes made right again) fails the query, though the first block was found valid before.
    if case == "rectangles":  # 28,000 records: 27,594 fit a block
        leaf = g.structure("LEAF", *(square(2000 * (k % 200), 2000 * (k // 200)) for k in range(28000)))
        top = g.structure("TOP", g.sref("LEAF", (0, 0)))
    else:  # 26,300 placements: 26,214 fit a block
        leaf = g.structure("LEAF", square(0, 0))
        top = g.structure("TOP", *(g.sref("LEAF", (2000 * (k % 200), 2000 * (k // 200))) for k in range(26300)))
    path = tmp_path / "two.gds"
    path.write_bytes(g.library(top, leaf))
    cache = tmp_path / "cache"
    memory = quiet_open(path, cache_dir="")
    quiet_open(path, cache_dir=str(cache))
    (sidecar,) = cache.iterdir()
    intact = sidecar.read_bytes()
    kind = 5 if case == "rectangles" else 6
    _, blocks, _ = metadata(intact)
    assert [b[0] for b in blocks].count(kind) == 2
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    view = dict(viewport_width=1024.0, viewport_height=768.0)
    packet = memory.query(x0, y0, x1, y1, **view)
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.query(x0, y0, x1, y1, **view) == packet
    if case == "rectangles":
        assert parse(packet)[3]["runs"]  # sent inline, read from both blocks

    data = bytearray(intact)
    records = table(data)[kind - 1][2]
    if case == "rectangles":
        at = records + 152 * 27900  # in the second block: named to the other cell
        struct.pack_into("<Q", data, at, 1 - struct.unpack_from("<Q", data, at)[0])
    else:
        at = records + 160 * 26250 + 40  # in the second block: scaling 0
        struct.pack_into("<d", data, at, 0.0)
    sidecar.write_bytes(rehashed(data))
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.metadata()["cache_hit"]
    with pytest.raises(RuntimeError, match=FAILED):
        scene.query(x0, y0, x1, y1, **view)
