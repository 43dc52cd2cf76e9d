"""OASIS export: file structure, record choices, modal omissions, properties and errors, checked
on the bytes with a record parser of the tests' own."""

import math
import os
import resource
import signal

import pytest

import sorvex

import tessarindle as tr

from child_process import in_child
from oasis_format import parse_file

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def make_component(name=""):
    return tr.Component(name, TECHNOLOGY)


def write(tmp_path, *components, name="out.oas", **kwargs):
    path = tmp_path / name
    tr.write_layout(path, *components, **kwargs)
    return path.read_bytes()


def records(data):
    return parse_file(data)


def body_records(data, cell=None):
    """Element records (with their CBLOCK contents) of every cell, or of cell number `cell`."""
    out, current = [], None
    for record in records(data):
        if record["id"] == 13:
            current = record["number"]
        elif record["id"] in (3, 4, 5, 6, 7, 8, 9, 10, 2):
            current = None
        elif current is not None and record["id"] != 34 and (cell is None or current == cell):
            out.append(record)
    return out


def of_id(items, *ids):
    return [r for r in items if r["id"] in ids]


@pytest.fixture
def hierarchy():
    leaf = make_component("LEAF")
    leaf.add((1, 0), tr.Rectangle((0, 0), (2, 1)))
    leaf.add((1, 0), tr.Polygon([(0, 0), (3, 0), (1, 2)]))
    leaf.add((2, 0), tr.Label("name", (1, 1)))
    empty = make_component("EMPTY")
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf, (1, 2)))
    top.add_reference(tr.Reference(empty))
    return top, leaf, empty


def test_file_structure_uncompressed(tmp_path, hierarchy):
    top, leaf, empty = hierarchy
    leaf.properties["zeta"] = "b"
    leaf.properties["Alpha"] = ["a", 1]
    data = write(tmp_path, top, compression_level=0)
    # Magic, then START: record 1, "1.0", real type 0 of 1000 database units per micrometre, offset flag 1.
    assert data[:13] == b"%SEMI-OASIS\r\n"
    assert data[13:22] == bytes([0x01, 0x03]) + b"1.0" + bytes([0x00, 0xE8, 0x07, 0x01])
    items = records(data)
    assert not of_id(items, 34)
    ids = [r["id"] for r in items]
    # START, one CELL per component each followed by its body, then the tables, then END.
    assert ids[0] == 1 and ids[-1] == 2
    cells = of_id(items, 13)
    assert [c["number"] for c in cells] == [0, 1, 2]
    names = of_id(items, 4)
    assert [(n["text"], n["number"]) for n in names] == [(b"TOP", 0), (b"LEAF", 1), (b"EMPTY", 2)]
    assert ids.index(4) > max(i for i, r in enumerate(items) if r["id"] == 13)
    assert [(r["text"], r["number"]) for r in of_id(items, 6)] == [(b"name", 0)]
    assert [(r["text"], r["number"]) for r in of_id(items, 8)] == [(b"Alpha", 0), (b"zeta", 1)]
    assert [(r["text"], r["number"]) for r in of_id(items, 10)] == [(b"a", 0), (b"b", 1)]
    end = items[-1]
    assert end["size"] == 256 and data[-1] == 0 and end["scheme"] == 0
    first = {rid: next(r["pos"] for r in items if r["id"] == rid) for rid in (4, 6, 8, 10)}
    assert end["offsets"] == [first[4], first[6], first[8], first[10], 0, 0]
    # Tables follow in the order CELLNAME, TEXTSTRING, PROPNAME, PROPSTRING.
    assert first[4] < first[6] < first[8] < first[10] < end["pos"]


def test_compressed_bodies(tmp_path, hierarchy):
    top, leaf, empty = hierarchy
    plain = write(tmp_path, top, name="plain.oas", compression_level=0)
    packed = write(tmp_path, top, name="packed.oas", compression_level=9)
    items = records(packed)
    # One CBLOCK per non-empty body (TOP and LEAF); EMPTY has none.
    sequence = [(r["id"], r.get("number")) for r in items if r["id"] in (13, 34)]
    assert sequence == [(13, 0), (34, None), (13, 1), (34, None), (13, 2)]
    assert all(r["in_cblock"] for r in items if r["id"] in (17, 19, 20, 21))
    strip = lambda rs: [{k: v for k, v in r.items() if k not in ("pos", "in_cblock")} for r in rs if r["id"] not in (2, 34)]
    assert strip(items) == strip(records(plain))


def test_files_without_labels_or_properties(tmp_path):
    c = make_component("C")
    c.add((1, 0), tr.Rectangle((0, 0), (1, 1)))
    items = records(write(tmp_path, c, compression_level=0))
    assert not of_id(items, 6, 8, 10)
    end = items[-1]
    assert end["offsets"][1:] == [0, 0, 0, 0, 0]
    assert end["offsets"][0] == of_id(items, 4)[0]["pos"]
    # An export without components has no CELLNAME table either.
    empty = records(write(tmp_path, name="none.oas"))
    assert [r["id"] for r in empty] == [1, 2] and empty[-1]["offsets"] == [0] * 6


def test_geometry_records_and_modal_layers(tmp_path):
    c = make_component("C")
    c.add((1, 0), tr.Rectangle((0, 0), (5, 5)))  # square
    c.add((1, 0), tr.Rectangle((0, 0), (5, 3)))
    c.add((1, 0), tr.Rectangle((0, 0), (4, 4), rotation=45))  # a rotated square is a polygon
    c.add((1, 0), tr.Polygon([(0, 0), (1, 0), (1, 1), (0, 1), (0, 0)]))  # closed square ring
    c.add((1, 2), tr.Rectangle((0, 0), (1, 1)))
    c.add((3, 2), tr.Rectangle((0, 0), (1, 1)))
    items = body_records(write(tmp_path, c, compression_level=0))
    kinds = [(r["id"], r["info"]) for r in items]
    assert kinds == [(20, 0xDB), (20, 0x78), (21, 0x38), (20, 0xD8), (20, 0xDA), (20, 0xD9)]
    assert items[0]["layer"] == 1 and items[0]["datatype"] == 0 and items[0]["width"] == 5000
    assert "height" not in items[0]
    assert (items[1]["width"], items[1]["height"], items[1]["x"], items[1]["y"]) == (5000, 3000, 0, 0)
    assert len(items[2]["points"]) == 4
    assert items[4]["datatype"] == 2 and "layer" not in items[4]
    assert items[5]["layer"] == 3 and "datatype" not in items[5]


@pytest.mark.parametrize("rotation", [0, 90, 180, 270, -90, 30])
def test_rectangles_write_like_their_polygons(tmp_path, rotation):
    rectangle = tr.Rectangle(center=(0.0123, -4.5678), size=(3.00001, 1.23457), rotation=rotation)
    shapes, outlines = make_component("C"), make_component("C")
    shapes.add((1, 0), rectangle)
    outlines.add((1, 0), tr.Polygon(rectangle.to_polygon().vertices))
    a = body_records(write(tmp_path, shapes, name="a.oas", compression_level=0))
    b = body_records(write(tmp_path, outlines, name="b.oas", compression_level=0))
    strip = lambda rs: [{k: v for k, v in r.items() if k != "pos"} for r in rs]
    assert strip(a) == strip(b) and a[0]["id"] == (21 if rotation == 30 else 20)


@pytest.mark.parametrize(
    "grid, x, expected",
    [(100, 150, 2), (100, -150, -2), (100, 149, 1), (100, -50, -1), (5, 2, 0), (5, 3, 1)],
)
def test_grid_rounding(tmp_path, grid, x, expected):
    saved = tr.config.grid
    try:
        tr.config.grid = grid * 1e-5
        c = make_component("C")
        c.add((1, 0), tr.Label("x", (x * 1e-5, 0)))
        items = records(write(tmp_path, c, compression_level=0))
    finally:
        tr.config.grid = saved
    assert items[0]["unit"] == 100000 // grid
    assert of_id(items, 19)[0]["x"] == expected


def test_degenerate_and_collapsing_rings(tmp_path):
    tiny, thin, folded = make_component("C"), make_component("D"), make_component("E")
    tiny.add((1, 0), tr.Polygon([(0, 0), (0.4, 0), (0, 0.4)]))  # rounds to one point
    thin.add((1, 0), tr.Polygon([(0, 0), (10, 0), (20, 0.4), (10, 0.3)]))  # rounds to collinear points
    # Rounds to (0, 0), (10, 0), (10, 10), (10, 0): each edge along an axis, a box's bounds, no area.
    folded.add((1, 0), tr.Polygon([(0, 0), (10, 0), (10, 10), (9.7, 0.3)]))
    for c in (tiny, thin, folded):
        c.add((2, 0), tr.Rectangle((0, 0), (3, 2)))
    saved = tr.config.grid
    try:
        tr.config.grid = 1.0  # shapes made on the finer grid, written on the coarse one
        for c in (tiny, thin, folded):
            # Left out with a warning; the file and the cell's other shapes are written.
            with pytest.warns(RuntimeWarning) as caught:
                data = write(tmp_path, c, compression_level=0)
            assert [str(w.message) for w in caught] == [f"1 shape without area on the grid left out, in cell '{c.name}'"]
            assert [(r["id"], r["layer"]) for r in body_records(data)] == [(20, 2)]
    finally:
        tr.config.grid = saved


STAR = [(0, 0), (4, 1), (8, 0), (7, 4), (8, 8), (4, 7), (0, 8), (1, 4)]
NEIGHBOUR = [(100, 0), (103, 0), (106, 2), (104, 5), (101, 4)]
# 128 distinct points of a circle of radius 1000 on the 1 um grid (a convex ring).
WHEEL = list(dict.fromkeys((round(1000 * math.cos(k * math.pi / 64)), round(1000 * math.sin(k * math.pi / 64)))
                           for k in range(128)))


@pytest.mark.parametrize(
    "points, written",
    [
        (STAR, STAR),
        # Halves round away from zero.
        ([(0.5, 0.5), (4.5, 1.49), (8, -0.5), (7, 4), (8, 8), (-0.5, 8)], [(1, 1), (5, 1), (8, -1), (7, 4), (8, 8), (-1, 8)]),
        (STAR + [STAR[0]], STAR),  # a closing point
        (STAR + [(0.3, 0.2)], STAR),  # a last point that rounds onto the first
        # Points that round onto the one before them.
        (STAR[:2] + [(4.2, 0.9), (4.4, 1.1)] + STAR[2:], STAR),
        ([(0, 0), (0.3, 0), (5, 0), (5, 0.4), (5, 5), (0, 5), (0, 0.2)], "rectangle"),  # four corners left
        ([(0, 0), (1, 0), (2, 0), (3, 0.3), (4, 0)], None),  # rounds onto one line
        ([(0, 0), (9, 0), (0, 0.2), (9, 0.4), (0, 0.1)], None),  # traced back and forth
        (WHEEL[:70] + [(WHEEL[69][0] + 0.2, WHEEL[69][1])] + WHEEL[70:], WHEEL),  # 129 points, 128 left
        ([(x + 2**41, y - 2**41) for x, y in STAR], [(x + 2**41, y - 2**41) for x, y in STAR]),  # far away
    ],
)
@pytest.mark.parametrize("tagged", [False, True])
def test_many_vertex_rings_on_the_grid(tmp_path, points, written, tagged):
    """Rings of five points or more are rounded to the grid with repeated points dropped, and
    written as the polygon, the rectangle or nothing (with a warning) that is left."""
    c = make_component("C")
    polygon = tr.Polygon(points)
    if tagged:
        polygon.properties["tag"] = 1
    c.add((1, 0), polygon)
    c.add((1, 0), tr.Polygon(NEIGHBOUR))  # another outline beside it
    saved = tr.config.grid
    try:
        tr.config.grid = 1.0
        if written is None:
            with pytest.warns(RuntimeWarning, match="1 shape without area on the grid left out"):
                data = write(tmp_path, c, compression_level=0)
        else:
            data = write(tmp_path, c, compression_level=0)
    finally:
        tr.config.grid = saved
    items = of_id(body_records(data), 20, 21)
    assert [[(x + r["x"], y + r["y"]) for x, y in r["points"]] for r in items if r["x"] == 100] == [NEIGHBOUR]
    mine = [r for r in items if r["id"] == 20 or r["x"] != 100]
    if written is None:
        assert mine == []
    elif written == "rectangle":
        assert [(r["id"], r["x"], r["y"], r["width"], r.get("height", r["width"])) for r in mine] == [(20, 0, 0, 5, 5)]
    else:
        (record,) = mine
        assert [(x + record["x"], y + record["y"]) for x, y in record["points"]] == [tuple(p) for p in written]
    assert sum(r["id"] == 28 for r in body_records(data)) == (1 if tagged and written is not None else 0)


def test_polygons_with_holes_become_triangles(tmp_path):
    c = make_component("C")
    outer = [(0, 0), (10, 0), (10, 10), (0, 10)]
    inner = [(2, 2), (2, 8), (8, 8), (8, 2)]
    ring = tr.boolean(tr.Polygon(outer), tr.Polygon(inner), "-")[0]
    ring.properties["tag"] = 3
    c.add((1, 0), ring)
    items = body_records(write(tmp_path, c, compression_level=0))
    polygons = of_id(items, 21, 20)
    assert polygons and all(len(p["points"]) == 3 for p in of_id(items, 21))
    properties = of_id(items, 28)
    assert len(properties) == len(polygons)
    area = 0
    for p in of_id(items, 21):
        (x0, y0), (x1, y1), (x2, y2) = p["points"]
        area += abs((x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0)) / 2
    assert area == pytest.approx(100e6 - 36e6)


def test_circles_are_written_as_their_polygons(tmp_path):
    c = make_component("C")
    circle = tr.Circle(3, (5, 5))
    c.add((1, 0), circle)
    c.add((1, 0), tr.Circle(0.0004, (0, 0)))  # below half a grid step: left out
    c.add((1, 0), tr.Circle((3, 2), (0, 0)))  # ellipse
    c.add((1, 0), tr.Circle(3, (0, 0), sector=(0, 90)))
    c.add((1, 0), tr.Circle(3, (0, 0), inner_radius=1))  # ring
    with pytest.warns(RuntimeWarning, match="^1 shape without area on the grid left out, in cell 'C'$"):
        items = body_records(write(tmp_path, c, compression_level=0))
    assert of_id(items, 27) == []
    polygons = of_id(items, 21)
    assert len(polygons) >= 4  # circle, ellipse, sector, and the ring's triangles
    # The first polygon is the circle's outline on the grid, point for point.
    first = polygons[0]
    points = {(first["x"] + x, first["y"] + y) for x, y in first["points"]}
    assert points == {(round(x * 1000), round(y * 1000)) for x, y in circle.to_polygon().vertices}
    assert len(first["points"]) == len(circle.to_polygon().vertices)


@pytest.mark.parametrize(
    "caps, scheme, extensions",
    [((0.5, 0.5), 10, None), ((0, 0), 5, None), ((0.5, 0), 15, (250, 0)), ((0.25, 1.0), 15, (125, 500))],
)
def test_path_records(tmp_path, caps, scheme, extensions):
    c = make_component("C")
    c.add((3, 1), tr.Path((0, 0), 0.5, caps=caps).segment((5, 0)).segment((5, 5)))
    items = body_records(write(tmp_path, c, compression_level=0, paths_to_polygons=False))
    (path,) = of_id(items, 22)
    assert path["info"] == 0xFB and path["half_width"] == 250 and path["scheme"] == scheme
    assert (path.get("start"), path.get("end")) == (extensions or (None, None))
    assert path["points"] == [(0, 0), (5000, 0), (5000, 5000)]
    assert (path["x"], path["y"]) == (0, 0)


def test_paths_that_are_written_as_polygons(tmp_path):
    c = make_component("C")
    c.add((3, 1), tr.Path((0, 0), 0.5, caps="round").segment((5, 0)))
    c.add((3, 1), tr.Path((0, 0), 0.5).segment((5, 0), width=1))
    c.add((3, 1), tr.Path((0, 0), 0.5).segment((5, 0)))
    items = body_records(write(tmp_path, c, compression_level=0, paths_to_polygons=False))
    assert [r["id"] for r in items if r["id"] != 28] in ([21, 21, 22], [21, 20, 22], [21, 21, 22])
    assert len(of_id(items, 22)) == 1
    items = body_records(write(tmp_path, c, name="p.oas", compression_level=0))
    assert not of_id(items, 22)


def test_closed_path_keeps_its_last_point(tmp_path):
    c = make_component("C")
    path = tr.Path((0, 0), 0.5).segment((5, 0)).segment((5, 5)).segment((0, 0))
    c.add((3, 1), path)
    (record,) = of_id(body_records(write(tmp_path, c, compression_level=0, paths_to_polygons=False)), 22)
    assert record["points"] == [(0, 0), (5000, 0), (5000, 5000), (0, 0)]


def placement_records(tmp_path, *references, leaf=None):
    leaf = leaf or make_component("LEAF")
    top = make_component("TOP")
    for kwargs in references:
        top.add_reference(tr.Reference(leaf, **kwargs))
    return of_id(body_records(write(tmp_path, top, compression_level=0), cell=0), 17, 18)


@pytest.mark.parametrize(
    "kwargs, rid, info, extra",
    [
        ({"origin": (1, 2)}, 17, 0xF0, {}),
        ({"rotation": -90}, 17, 0xF6, {}),
        ({"rotation": 270}, 17, 0xF6, {}),
        ({"rotation": 180, "x_reflection": True}, 17, 0xF5, {}),
        ({"rotation": 45}, 18, 0xF2, {"angle": 45.0}),
        ({"rotation": 225}, 18, 0xF2, {"angle": 225.0}),  # 2.5 quarter turns
        ({"rotation": 9000000000000090.0}, 17, 0xF2, {}),  # 10^14 + 1 quarter turns
        ({"scaling": 2}, 18, 0xF4, {"magnification": 2.0}),
        ({"scaling": 0.5, "rotation": 30}, 18, 0xF6, {"magnification": 0.5, "angle": 30.0}),
    ],
)
def test_placement_transforms(tmp_path, kwargs, rid, info, extra):
    (record,) = placement_records(tmp_path, kwargs)
    assert (record["id"], record["info"], record["cell"]) == (rid, info, 1)
    for key, value in extra.items():
        assert record[key] == value
    assert (record["x"], record["y"]) == tuple(round(v * 1000) for v in kwargs.get("origin", (0, 0)))


def test_placement_cell_is_modal(tmp_path):
    other = make_component("OTHER")
    leaf = make_component("LEAF")
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf))
    top.add_reference(tr.Reference(leaf, (1, 0)))
    top.add_reference(tr.Reference(other))
    top.add_reference(tr.Reference(leaf, columns=0))  # no copy: nothing written
    top.add_reference(tr.Reference(leaf, (2, 0)))
    items = of_id(body_records(write(tmp_path, top, compression_level=0), cell=0), 17, 18)
    assert [(r["info"] & 0xC0, r.get("cell")) for r in items] == [(0xC0, 1), (0, None), (0xC0, 2), (0xC0, 1)]


@pytest.mark.parametrize(
    "kwargs, repetition",
    [
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, {"type": 1, "columns": 3, "rows": 2, "x": 10000, "y": 20000}),
        ({"columns": 2, "rows": 2, "spacing": (5, -5)},
         {"type": 8, "columns": 2, "rows": 2, "first": (5000, 0), "second": (0, -5000)}),
        ({"columns": 3, "spacing": (10, 0)}, {"type": 2, "count": 3, "space": 10000}),
        ({"rows": 4, "spacing": (0, 7)}, {"type": 3, "count": 4, "space": 7000}),
        ({"columns": 3, "spacing": (-10, 0)}, {"type": 9, "count": 3, "step": (-10000, 0)}),
        ({"rows": 2, "spacing": (0, -3)}, {"type": 9, "count": 2, "step": (0, -3000)}),
    ],
)
def test_repetitions(tmp_path, kwargs, repetition):
    (record,) = placement_records(tmp_path, kwargs)
    assert record["info"] & 0x08
    assert record["repetition"] == repetition


@pytest.mark.parametrize("level", [0, 6])
@in_child
def test_the_first_failure_in_file_order_is_reported(tmp_path, level):
    # Cells in file order: TOP, BIG, ARR (a placement beyond the instance bound), LEAF. With the
    # file size limited, BIG's body fails to reach the file before ARR is written, so that failure
    # is the one reported, however the writer schedules building and writing the cells.
    leaf, big, arr, top = (make_component(name) for name in ("LEAF", "BIG", "ARR", "TOP"))
    leaf.add((1, 0), tr.Rectangle((0, 0), (1, 1)))
    for i in range(3000):
        big.add((2, 0), tr.Rectangle((i * 3.1, (i * 7) % 50), (1, 1 + i % 5 * 0.1)))
    arr.add_reference(tr.Reference(leaf, columns=5000, rows=5000, spacing=(2, 2)))
    top.add_reference(tr.Reference(big))
    top.add_reference(tr.Reference(arr))
    with pytest.raises(RuntimeError, match="^OASIS repetition exceeds the configured instance bound$"):
        write(tmp_path, top, compression_level=level)
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1000, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))
    with pytest.raises(RuntimeError, match="^layout file .* at byte [0-9]+: File too large$"):
        write(tmp_path, top, name="limited.oas", compression_level=level)


def test_placement_errors(tmp_path):
    leaf = make_component("LEAF")
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf, columns=4096, rows=4097))
    with pytest.raises(RuntimeError, match="^OASIS repetition exceeds the configured instance bound$"):
        write(tmp_path, top, name="big.oas")
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf, columns=4096, rows=4096, spacing=(1, 1)))
    assert of_id(body_records(write(tmp_path, top, name="ok.oas", compression_level=0), cell=0), 17)


def test_texts_reuse_modal_values(tmp_path):
    c = make_component("C")
    c.add((2, 3), tr.Label("a", (1, 1)), tr.Label("a", (2, 2)), tr.Label("b", (0, 0)))
    c.add((2, 4), tr.Label("b", (0, 0)))
    c.add((5, 4), tr.Label("", (0, 0)))
    items = of_id(body_records(write(tmp_path, c, compression_level=0)), 19)
    assert [r["info"] for r in items] == [0x7B, 0x18, 0x78, 0x1A, 0x79]
    assert [r.get("text") for r in items] == [1, None, 2, None, 0]
    assert (items[0]["layer"], items[0]["datatype"], items[0]["x"], items[0]["y"]) == (2, 3, 1000, 1000)


def property_records(tmp_path, properties, level="element"):
    c = make_component("C")
    rectangle = tr.Rectangle((0, 0), (1, 1))
    target = {"element": rectangle.properties, "cell": c.properties}[level]
    for key, value in properties.items():
        target[key] = value
    c.add((1, 0), rectangle)
    data = write(tmp_path, c, compression_level=0)
    items = records(data)
    names = {r["number"]: r["text"] for r in of_id(items, 8)}
    strings = {r["number"]: r["text"] for r in of_id(items, 10)}
    out = []
    for r in of_id(items, 28):
        values = [strings[v] if kind == 14 else v for kind, v in r["values"]]
        out.append((names[r["propname"]], r["info"], [kind for kind, _ in r["values"]], values))
    return out


def test_property_values(tmp_path):
    found = property_records(tmp_path, {"a": [[1, -2, 0.5, "s"]], "b": [], "c": -(2**63), "d": -0.0})
    assert found == [
        (b"a", 0x46, [8, 9, 7, 14], [1, -2, 0.5, b"s"]),
        (b"b", 0x06, [], []),
        (b"c", 0x16, [9], [-(2**63)]),
        (b"d", 0x16, [7], [0.0]),
    ]
    assert math.copysign(1, found[3][3][0]) == 1


@pytest.mark.parametrize("count, info, written_count", [(14, 0xE6, None), (15, 0xF6, 15), (20, 0xF6, 20)])
def test_property_value_counts(tmp_path, count, info, written_count):
    ((name, got_info, kinds, values),) = property_records(tmp_path, {"many": [list(range(count))]})
    assert got_info == info and values == list(range(count)) and kinds == [8] * count


def test_property_names_in_byte_order_and_standard_names(tmp_path):
    found = property_records(tmp_path, {"b": 1, "B": 1, "bb": 1, "S_TOP_CELL": 1, "S_BOUNDING_BOX": 2})
    assert [name for name, *_ in found] == [b"B", b"S_BOUNDING_BOX", b"S_TOP_CELL", b"b", b"bb"]
    found = property_records(tmp_path, {"S_BOUNDING_BOX": 1, "S_CELL_OFFSET": 1, "S_TOP_CELL": 1}, level="cell")
    assert [name for name, *_ in found] == [b"S_TOP_CELL"]


def test_gds_properties_carry_the_standard_bit(tmp_path):
    c = make_component("C")
    rectangle = tr.Rectangle((0, 0), (1, 1))
    rectangle.properties.add_gds_property(7, "tag")
    c.add((1, 0), rectangle)
    items = records(write(tmp_path, c, compression_level=0))
    (record,) = of_id(items, 28)
    assert record["info"] == 0x27 and [k for k, _ in record["values"]] == [8, 14]


def test_library_properties(tmp_path):
    c = make_component("C")
    properties = tr.Properties(S_TOP_CELL="C", author="me", S_BOUNDING_BOX=1)
    items = records(write(tmp_path, c, compression_level=0, library_properties=properties))
    names = {r["number"]: r["text"] for r in of_id(items, 8)}
    assert [r["id"] for r in items[:3]] == [1, 28, 28]
    assert [names[r["propname"]] for r in items[1:3]] == [b"S_BOUNDING_BOX", b"author"]


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda: make_component("has space"), "OASIS cell name contains characters outside the OASIS n-string range"),
        (lambda: make_component("caf\u00e9"), "OASIS cell name contains characters outside the OASIS n-string range"),
        (lambda: with_property("bad name"), "OASIS property name contains characters outside the OASIS n-string range"),
        (lambda: with_property(""), "OASIS property name must not be empty"),
    ],
)
def test_errors_before_the_file_exists(tmp_path, make, message):
    path = tmp_path / "never.oas"
    with pytest.raises(RuntimeError) as info:
        tr.write_layout(path, make())
    assert str(info.value) == message
    assert not path.exists()


def labelled(text):
    c = make_component("C")
    c.add((1, 0), tr.Label(text, (0, 0)))
    return c


def test_levels_in_turn_write_as_each_level_alone(tmp_path):
    # The compressor is kept from one export to the next: a change of level must still take effect.
    c = make_component("C")
    for k in range(400):
        x, y = (k * 7919) % 1000, (k * 104729) % 777
        c.add((1 + k % 3, 0), tr.Polygon([(x, y), (x + 3 + k % 5, y), (x + 2, y + 4 + k % 7)]))
    first = {level: write(tmp_path, c, name="a%d.oas" % level, compression_level=level) for level in (1, 9, 0)}
    assert first[1] != first[9]
    again = {level: write(tmp_path, c, name="b%d.oas" % level, compression_level=level) for level in (9, 0, 1)}
    assert again == first


def with_property(name):
    c = make_component("C")
    c.properties[name] = 1
    return c


def test_compression_level_range(tmp_path):
    c = make_component("C")
    path = tmp_path / "x.oas"
    with pytest.raises(RuntimeError) as info:
        tr.write_layout(path, c, compression_level=10)
    assert str(info.value) == "OASIS compression level must be between 0 and 9"
    assert not path.exists()
    with pytest.raises(OverflowError):
        tr.write_layout(path, c, compression_level=300)
    with pytest.raises(RuntimeError, match="^OASIS compression level must be between 0 and 9$"):
        c.write_oas(path, compression_level=12)
    tr.write_layout(tmp_path / "x.gds", c, compression_level=12)  # ignored for GDSII


@pytest.mark.parametrize(
    "name, oasis",
    [("a.oas", True), ("a.OAS", True), ("a.oasis", True), ("a.OASIS", True), ("a.Oas", False), ("a.gds", False),
     ("a.oas.gds", False)],
)
def test_write_layout_chooses_the_format_by_name(tmp_path, name, oasis):
    c = make_component("C")
    tr.write_layout(tmp_path / name, c)
    data = (tmp_path / name).read_bytes()
    assert data.startswith(b"%SEMI-OASIS\r\n") == oasis


@pytest.mark.parametrize("name, file_name", [("a/b:c", "abc.oas"), ("/:", "component.oas"), ("", "component.oas")])
def test_write_oas_default_file_names(tmp_path, monkeypatch, name, file_name):
    monkeypatch.chdir(tmp_path)
    c = make_component(name)
    if name:
        assert c.write_oas() is c
    else:
        with pytest.warns(RuntimeWarning, match="renamed in the layout"):
            assert c.write_oas() is c
    assert (tmp_path / file_name).read_bytes().startswith(b"%SEMI-OASIS\r\n")
    assert os.listdir(tmp_path) == [file_name]


def test_write_oas_arguments(tmp_path):
    c = make_component("C")
    with pytest.raises(TypeError, match="^'library_properties' must be a Properties instance.$"):
        c.write_oas(tmp_path / "x.oas", library_properties={}, pre_export_function=1)
    with pytest.raises(TypeError, match="^'pre_export_function' must be callable.$"):
        c.write_oas(tmp_path / "x.oas", pre_export_function=1)
    seen = []
    c.add((1, 0), tr.Rectangle((0, 0), (1, 1)))

    def grow(component):
        seen.append(component.name)
        component.add((2, 0), tr.Rectangle((0, 0), (2, 2)))

    c.write_oas(tmp_path / "x.oas", pre_export_function=grow, compression_level=0)
    assert seen == ["C"] and len(c.structures[(2, 0)] if (2, 0) in c.structures else []) == 0
    assert len(of_id(body_records((tmp_path / "x.oas").read_bytes()), 20)) == 2

    def fail(component):
        raise ValueError("stop")

    with pytest.raises(ValueError, match="stop"):
        c.write_oas(tmp_path / "y.oas", pre_export_function=fail)
    assert not (tmp_path / "y.oas").exists()
