"""_ViewportScene.open on GDSII and OASIS files: geometry, cells, placements and labels from
hand-made files, top-cell choice, missing cells and cycles, unit conversion and the Path grid,
repetitions and their synthetic cells, degenerate shapes, the direct field, the argument checks,
caching switched off, deep hierarchies and damaged files."""

import os
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

import gds_bytes as g
from oasis_format import file_with, point_list, sint, string, uint
from child_process import run_code

Scene = ext._ViewportScene
TECH = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


def write(tmp_path, data, name="in.gds"):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def open_scene(path, **kwargs):
    """The scene and the texts of the warnings the open issued."""
    kwargs.setdefault("technology", TECH)
    kwargs.setdefault("cache_dir", "")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        scene = Scene.open(path, **kwargs)
    return scene, [str(w.message) for w in caught]


def open_error(path, **kwargs):
    kwargs.setdefault("technology", TECH)
    kwargs.setdefault("cache_dir", "")
    with pytest.raises(RuntimeError) as info:
        Scene.open(path, **kwargs)
    return str(info.value)


def load_error(path):
    """The message with which load_layout refuses the file."""
    with pytest.raises(RuntimeError) as info:
        ext.load_layout(str(path), technology=TECH)
    return str(info.value)


def names(scene):
    return [c["name"] for c in scene.cells()]


def nm(value):
    """µm to integer nanometres."""
    return round(value * 1000)


def box_nm(bounds):
    (x0, y0), (x1, y1) = bounds
    return (nm(x0), nm(y0), nm(x1), nm(y1))


def records_of(scene, cell):
    return [r for r in scene.geometry()["records"] if r["cell"] == cell]


def ring_of(scene, record):
    first, count = record["coordinate_range"]
    return [(nm(x), nm(y)) for x, y in scene.geometry()["coordinates"][first : first + count]]


# ---- OASIS records ---------------------------------------------------------------------------


def o_cell(name):
    return uint(14) + string(name)


def o_rect(x, y, w, h, layer=1, datatype=0, repetition=b""):
    return (uint(20) + bytes([0x7B | (0x04 if repetition else 0)]) + uint(layer) + uint(datatype) + uint(w) + uint(h)
            + sint(x) + sint(y) + repetition)


def o_text(text, x, y, layer=5, texttype=0, repetition=b""):
    return (uint(19) + bytes([0x5B | (0x04 if repetition else 0)]) + string(text) + uint(layer) + uint(texttype)
            + sint(x) + sint(y) + repetition)


def o_place(name, x, y, repetition=b""):
    return uint(17) + bytes([0xB0 | (0x08 if repetition else 0)]) + string(name) + sint(x) + sint(y) + repetition


def o_circle(x, y, radius, layer=3):
    return uint(27) + bytes([0x3B]) + uint(layer) + uint(0) + uint(radius) + sint(x) + sint(y)


def o_polygon(points, layer=2):
    (x, y) = points[0]
    return uint(21) + bytes([0x3B]) + uint(layer) + uint(0) + point_list(points) + sint(x) + sint(y)


def o_path(points, half_width, layer=4):
    x, y = points[0]
    return (uint(22) + bytes([0xFB]) + uint(layer) + uint(0) + uint(half_width) + uint(0b0101) + point_list(points)
            + sint(x) + sint(y))


def grid_repetition(columns, rows, dx, dy):
    return uint(1) + uint(columns - 2) + uint(rows - 2) + uint(dx) + uint(dy)


def x_list_repetition(*gaps):
    return uint(4) + uint(len(gaps) - 1) + b"".join(uint(d) for d in gaps)


# ---- Files of every element kind ---------------------------------------------------------------


def element_library():
    top = g.structure(
        "TOP",
        g.boundary([(0, 0), (1000, 0), (1000, 500), (0, 500)], layer=1),
        g.boundary([(0, 0), (300, 0), (100, 200)], layer=1),
        g.box([(0, 0), (200, 0), (200, 300), (0, 300)], layer=2),
        g.path([(0, 0), (1000, 0)], 100, layer=3),
        g.path([(0, 1000), (1000, 1000)], 100, layer=3, path_type=1),
        g.path([(0, 2000), (1000, 2000)], 100, layer=3, path_type=2),
        g.path([(0, 3000), (1000, 3000)], 100, layer=3, path_type=4, extensions=(200, 300)),
        g.label("hello", (10, 20), layer=4, anchor=0x06, angle=90, magnification=2),
        g.sref("CHILD", (5000, 0), angle=90),
        g.aref("CHILD", 3, 2, (0, 10000), (3000, 10000), (0, 12000)),
    )
    child = g.structure("CHILD", g.boundary([(0, 0), (400, 0), (400, 100), (0, 100)], layer=1))
    return g.library(top, child)


def test_gdsii_elements(tmp_path):
    scene, caught = open_scene(write(tmp_path, element_library()))
    assert caught == []
    meta = scene.metadata()
    assert (meta["name"], meta["cell_count"], meta["top_cell"], meta["hierarchy_depth"]) == ("TOP", 2, 0, 1)
    assert meta["file_backed"] is False and meta["cache_hit"] is False and meta["sidecar_path"] == ""
    assert (meta["placement_count"], meta["instance_count"], meta["label_count"]) == (2, 7, 1)
    assert names(scene) == ["TOP", "CHILD"]
    assert [layer["layer"] for layer in scene.layers()] == [(1, 0), (2, 0), (3, 0), (4, 0)]

    records = records_of(scene, 0)
    assert [(r["layer"], r["source_type"]) for r in records] == [
        (0, "rectangle"), (0, "polygon"), (1, "rectangle"), (2, "path"), (2, "path"), (2, "path"), (2, "path")]
    assert ring_of(scene, records[0]) == [(0, 0), (1000, 0), (1000, 500), (0, 500)]
    path_boxes = [box_nm(r["bounds"]) for r in records[3:]]
    assert path_boxes[0] == (0, -50, 1000, 50)  # flush
    assert path_boxes[1][0] < 0 and path_boxes[1][2] > 1000  # round caps reach past the ends
    assert path_boxes[2] == (-50, 1950, 1050, 2050)  # half-width extensions
    assert path_boxes[3] == (-200, 2950, 1300, 3050)  # explicit extensions
    for r in records:
        area = 0.0
        geometry = scene.geometry()
        t0, tn = r["triangle_range"]
        for a, b, c in geometry["triangles"][t0 : t0 + tn]:
            (ax, ay), (bx, by), (cx, cy) = geometry["mesh_vertices"][[a, b, c]]
            area += abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2
        assert area > 0 and r["edge_range"][1] >= 3

    (label,) = scene.labels()
    assert (label["cell"], label["layer"], label["text"], label["anchor"]) == (0, 3, "hello", "E")
    assert label["origin"] == pytest.approx((0.01, 0.02))
    assert (label["rotation"], label["scaling"]) == (90, 2)

    single, array = scene.placements()
    assert (single["parent_cell"], single["child_cell"], single["rotation"]) == (0, 1, 90)
    assert single["origin"] == pytest.approx((5, 0))
    assert (array["columns"], array["rows"]) == (3, 2)
    assert array["origin"] == pytest.approx((0, 10)) and array["spacing"] == pytest.approx((1, 1))
    top, child = scene.cells()
    assert box_nm(child["bounds"]) == (0, 0, 400, 100)
    # The rotated single copy spans x 4.9 .. 5 µm; the array reaches 2 µm + 0.4 and 11 µm + 0.1.
    assert box_nm(top["bounds"]) == (-200, -50, 5000, 11100)
    assert top["effective_geometry_count"] == 7 + 7 and top["effective_instance_count"] == 8
    assert top["label_range"] == (0, 1) and child["placement_range"] == (2, 0)


def test_oasis_elements_and_repetitions(tmp_path):
    body = (o_cell("TOP")
            + o_rect(0, 0, 10, 20, repetition=grid_repetition(3, 2, 100, 200))
            + o_text("t", 7, 8, repetition=x_list_repetition(50, 60))
            + o_circle(500, 500, 40)
            + o_polygon([(0, 0), (30, 0), (0, 40)])
            + o_path([(0, 1000), (100, 1000)], 5)
            + o_place("LEAF", 1000, 0, repetition=grid_repetition(2, 2, 30, 40))
            + o_cell("LEAF") + o_rect(0, 0, 4, 4, layer=7))
    scene, caught = open_scene(write(tmp_path, file_with(body), "in.oas"))
    assert caught == []
    assert names(scene) == ["TOP", "_TESSARINDLE_VIEWPORT_0", "_TESSARINDLE_VIEWPORT_LABEL_1", "LEAF"]
    shape_copies, label_copies, leaf_copies = scene.placements()
    assert (shape_copies["parent_cell"], shape_copies["child_cell"]) == (0, 1)
    assert shape_copies["origin"] == (0, 0) and (shape_copies["columns"], shape_copies["rows"]) == (3, 2)
    assert shape_copies["spacing"] == pytest.approx((0.1, 0.2))
    assert (label_copies["child_cell"], label_copies["columns"], label_copies["rows"]) == (2, 3, 1)
    assert label_copies["origin"] == pytest.approx((0.007, 0.008))
    assert leaf_copies["child_cell"] == 3 and leaf_copies["spacing"] == pytest.approx((0.03, 0.04))

    (synthetic_rect,) = records_of(scene, 1)
    assert box_nm(synthetic_rect["bounds"]) == (0, 0, 10, 20)
    (label,) = scene.labels()
    assert (label["cell"], label["text"], label["anchor"]) == (2, "t", "SW") and label["origin"] == (0, 0)
    kinds = [r["source_type"] for r in records_of(scene, 0)]
    assert kinds == ["circle", "polygon", "path"]
    circle = records_of(scene, 0)[0]
    assert box_nm(circle["bounds"]) == (460, 460, 540, 540)
    cells = scene.cells()
    assert box_nm(cells[2]["bounds"]) == (0, 0, 0, 0)  # a label counts by its origin
    assert box_nm(cells[0]["bounds"]) == (0, 0, 1034, 1005)
    assert scene.metadata()["instance_count"] == 6 + 3 + 4
    assert cells[0]["effective_geometry_count"] == 6 + 3 + 4


def test_explicit_offsets_are_differences_of_converted_positions(tmp_path):
    # 3 database units per µm: x = 1 and 2 become 33333 and 66667 internal units, so the second
    # copy lies 33334 units from the first, not round(1 unit) = 33333.
    body = o_cell("TOP") + o_text("t", 1, 0, repetition=x_list_repetition(1))
    scene, _ = open_scene(write(tmp_path, file_with(body, unit=3), "in.oas"))
    top = scene.cells()[0]
    assert top["bounds"][0] == pytest.approx((0.33333, 0), abs=1e-9)
    assert top["bounds"][1] == pytest.approx((0.66667, 0), abs=1e-9)


def test_array_vectors_are_divided_by_their_counts(tmp_path):
    # A 3-column array whose column corner lies 300 nm away steps 100 nm per column.
    data = g.library(g.structure("TOP", g.aref("C", 3, 1, (0, 0), (300, 0), (0, 70))),
                     g.structure("C", g.label("x", (0, 0))))
    scene, _ = open_scene(write(tmp_path, data))
    (placement,) = scene.placements()
    assert placement["spacing"] == pytest.approx((0.1, 0.07))
    assert box_nm(scene.cells()[0]["bounds"]) == (0, 0, 200, 0)


def test_oasis_late_names_replace_placeholders(tmp_path):
    # CELL by number before its CELLNAME; a placement by number; a TEXT by number before TEXTSTRING.
    body = (uint(13) + uint(0) + uint(17) + bytes([0xF0]) + uint(1) + sint(5) + sint(6)
            + uint(19) + bytes([0x7B]) + uint(0) + uint(1) + uint(0) + sint(0) + sint(0)
            + uint(13) + uint(1) + o_rect(0, 0, 2, 2)
            + uint(4) + string("TOP") + uint(0) + uint(4) + string("LEAF") + uint(1)
            + uint(6) + string("label") + uint(0))
    scene, _ = open_scene(write(tmp_path, file_with(body), "in.oas"))
    assert names(scene) == ["TOP", "LEAF"]
    assert [label["text"] for label in scene.labels()] == ["label"]
    assert scene.placements()[0]["origin"] == pytest.approx((0.005, 0.006))


# ---- Top cell, missing cells, cycles ---------------------------------------------------------


@pytest.mark.parametrize(
    "cell_names, expected",
    [
        (["B", "A"], "A"),
        (["ab", "a"], "a"),
        (["A", "A"], "A"),
        (["Z"], "Z"),
    ],
)
def test_top_cell_is_the_smallest_unplaced_name(tmp_path, cell_names, expected):
    data = g.library(*[g.structure(n, g.label(n, (0, 0))) for n in cell_names])
    scene, _ = open_scene(write(tmp_path, data))
    assert names(scene) == [expected]


def test_duplicate_names_and_requested_top_cells(tmp_path):
    data = g.library(
        g.structure("A", g.label("first", (0, 0))),
        g.structure("A_DUPLICATE_1", g.label("taken", (0, 0))),
        g.structure("A", g.label("second", (0, 0))),
        g.structure("TOP", g.sref("A", (0, 0))),
    )
    path = write(tmp_path, data)
    scene, _ = open_scene(path)
    assert names(scene) == ["A_DUPLICATE_1"]  # every cell is unplaced but the first A
    scene, _ = open_scene(path, top_cell="TOP")
    assert names(scene) == ["TOP", "A"]  # a reference resolves to the first cell of its name
    assert [l["text"] for l in scene.labels()] == ["first"]
    scene, _ = open_scene(path, top_cell="A_DUPLICATE_2")
    assert [l["text"] for l in scene.labels()] == ["second"]


@pytest.mark.parametrize("top_cell", ["MISSING", "_TESSARINDLE_VIEWPORT_0"])
def test_requested_top_cell_must_be_a_file_cell(tmp_path, top_cell):
    body = o_cell("TOP") + o_rect(0, 0, 2, 2, repetition=grid_repetition(2, 2, 10, 10))
    path = write(tmp_path, file_with(body), "in.oas")
    assert open_error(path, top_cell=top_cell) == f"Viewport top cell '{top_cell}' was not found in the layout."


def test_file_without_cells(tmp_path):
    path = write(tmp_path, g.library())
    assert open_error(path) == "Viewport layout contains no cells."
    assert open_error(path, top_cell="X") == "Viewport top cell 'X' was not found in the layout."


def test_missing_cells_warn_once_per_name(tmp_path):
    data = g.library(g.structure("TOP", g.sref("GONE", (0, 0)), g.sref("GONE", (1, 0)), g.sref("LOST", (0, 0)),
                                 g.sref("LEAF", (0, 0))),
                     g.structure("LEAF", g.label("x", (0, 0))))
    scene, caught = open_scene(write(tmp_path, data))
    assert caught == ["cell 'GONE' missing in layout; cell 'LOST' missing in layout"]
    assert [(p["parent_cell"], p["child_cell"]) for p in scene.placements()] == [(0, 1)]


def test_cycles(tmp_path):
    cyclic = [g.structure("A", g.sref("B", (0, 0))), g.structure("B", g.sref("A", (0, 0)))]
    path = write(tmp_path, g.library(*cyclic, g.structure("TOP", g.label("x", (0, 0)))))
    # The cycle is left out with TOP as the top cell; once selected it fails the open.
    scene, _ = open_scene(path)
    assert names(scene) == ["TOP"]
    assert open_error(path, top_cell="A") == "Viewport scene component hierarchy contains a cycle."
    self_placing = write(tmp_path, g.library(g.structure("S", g.sref("S", (0, 0)))), "self.gds")
    assert open_error(self_placing) == "Viewport scene component hierarchy contains a cycle."
    # The OASIS reader refuses a cycle itself, once every name is known.
    body = o_cell("A") + o_place("B", 0, 0) + o_cell("B") + o_place("A", 0, 0)
    assert open_error(write(tmp_path, file_with(body), "cycle.oas")).endswith("reference cycle detected")


# ---- Units, snapping and the Path grid -------------------------------------------------------


def test_fine_database_units_snap_halves_upwards(tmp_path):
    # 0.1 nm database units: 5 units are half the 1 nm grid.
    data = g.library(g.structure("TOP", g.boundary([(-15, -5), (15, -5), (25, 35), (5, 35)])), unit=1e-10)
    scene, _ = open_scene(write(tmp_path, data))
    (record,) = scene.geometry()["records"]
    assert ring_of(scene, record) == [(-1, 0), (2, 0), (3, 4), (1, 4)]
    # The box is the snapped ring's, not the file's points' scaled.
    assert box_nm(record["bounds"]) == box_nm(scene.metadata()["bounds"]) == (-1, 0, 3, 4)


@pytest.mark.parametrize(
    "points, ring, triangles",
    [
        # 0.1 nm database units on the 1 nm grid: points that snap onto their neighbours or onto the
        # first point go, collinear ones stay, a repeat written in the file goes.
        ([(0, 0), (3, 2), (100, 0), (50, 80)], [(0, 0), (10, 0), (5, 8)], 1),
        ([(0, 0), (100, 0), (100, 100), (50, 150), (4, -4)], [(0, 0), (10, 0), (10, 10), (5, 15)], 2),
        ([(0, 0), (48, 3), (100, 0), (100, 100), (0, 150)], [(0, 0), (5, 0), (10, 0), (10, 10), (0, 15)], 2),
        ([(0, 0), (0, 0), (100, 0), (50, 80)], [(0, 0), (10, 0), (5, 8)], 1),
        # The first point written again before the closing one.
        ([(0, 0), (100, 0), (50, 80), (0, 0)], [(0, 0), (10, 0), (5, 8)], 1),
        # Two distinct points left next to each other: nothing to draw; taken in turn: an outline.
        ([(0, 0), (3, 3), (100, 0), (98, 2)], None, 0),
        ([(0, 0), (100, 0), (2, 1), (101, -1)], [(0, 0), (10, 0), (0, 0), (10, 0)], 0),
    ],
)
@pytest.mark.parametrize("cached", [False, True])
def test_snapped_polygons_lose_their_repeated_points(tmp_path, points, ring, triangles, cached):
    data = g.library(g.structure("TOP", g.boundary(points)), unit=1e-10)
    scene, warned = open_scene(write(tmp_path, data), cache_dir=str(tmp_path / "cache") if cached else "")
    (text,) = warned
    assert ("fewer than three vertices" in text) == (ring is None)
    records = scene.geometry()["records"]
    assert [ring_of(scene, r) for r in records] == ([] if ring is None else [ring])
    assert [r["triangle_range"][1] for r in records] == ([] if ring is None else [triangles])


@pytest.mark.parametrize(
    "path_element, message",
    [
        (g.path([(0, 0), (100, 0)], 20), None),
        (g.path([(0, 0), (100, 0)], 15), "GDSII path width or extension is not representable on the configured "
                                         "Path grid"),
        (g.path([(5, 0), (100, 0)], 20), None),  # half the grid is enough for points
        (g.path([(3, 0), (100, 0)], 20), "GDSII path coordinate is not representable on the configured Path grid"),
        (g.path([(0, 0), (100, 0)], 20, path_type=4, extensions=(5, 10)), None),
        (g.path([(0, 0), (100, 0)], 20, path_type=4, extensions=(3, 10)),
         "GDSII path width or extension is not representable on the configured Path grid"),
    ],
)
def test_path_grid(tmp_path, path_element, message):
    path = write(tmp_path, g.library(g.structure("TOP", path_element), unit=1e-10))
    if message is None:
        scene, _ = open_scene(path)
        assert [r["source_type"] for r in scene.geometry()["records"]] == ["path"]
    else:
        assert open_error(path).endswith(message)
        assert open_error(path) == load_error(path)


def test_path_range_and_coordinates(tmp_path):
    wide = g.library(g.structure("TOP", g.path([(0, 0), (2**31 - 1, 0)], 2**31 - 2)), unit=1e-3)
    assert "GDSII path width" in open_error(write(tmp_path, wide))
    assert open_error(write(tmp_path, wide)) == load_error(write(tmp_path, wide))


def test_odd_grid_keeps_odd_rectangles_polygons(tmp_path):
    ext.config.grid = 5e-5  # 5 internal units
    # 100000 database units per µm: one internal unit each.
    body = o_cell("TOP") + o_rect(0, 0, 5, 10) + o_rect(0, 0, 10, 10)
    scene, _ = open_scene(write(tmp_path, file_with(body, unit=100000), "in.oas"))
    assert [r["source_type"] for r in scene.geometry()["records"]] == ["polygon", "rectangle"]


def test_fitted_circles(tmp_path):
    import math

    points = [(round(1000 * math.cos(2 * math.pi * i / 64)), round(1000 * math.sin(2 * math.pi * i / 64)))
              for i in range(64)]
    scene, _ = open_scene(write(tmp_path, g.library(g.structure("TOP", g.boundary(points)))))
    (record,) = scene.geometry()["records"]
    assert record["source_type"] == "circle"
    assert box_nm(record["bounds"]) == (-1000, -1000, 1000, 1000)
    assert record["coordinate_range"][1] == 64 and record["triangle_range"][1] > 0


def regular_ring(center, radius, count, turn):
    """A regular polygon's vertices rounded to whole nanometres, as drawing tools write circles."""
    angles = turn + 2 * np.pi * np.arange(count) / count
    return [(round(center[0] + radius * np.cos(a)), round(center[1] + radius * np.sin(a))) for a in angles]


RECOGNISED_CIRCLES = {
    "pillar turned by 7 degrees": regular_ring((400, -346), 150, 40, np.radians(7)),
    "pillar of 32 points": regular_ring((12345, -6789), 50, 32, 0.1),
    "large circle clockwise": regular_ring((0, 0), 20000, 200, 0.3)[::-1],
}


@pytest.mark.parametrize("source", ["file", "loaded component"])
@pytest.mark.parametrize("case", RECOGNISED_CIRCLES)
def test_recognised_circles_show_the_outline_they_were_read_with(tmp_path, case, source):
    """A circle recognised in a file keeps the outline it was read with: the scene of the file, and
    that of the component the file loads as, draw that ring (its sides, its area, its box), not one
    redrawn from the centre and radius, which moved vertices by up to a grid step; the record still
    says circle."""
    from test_viewport_scene import mesh_checks, unordered

    points = RECOGNISED_CIRCLES[case]
    path = write(tmp_path, g.library(g.structure("TOP", g.boundary(points))))
    if source == "file":
        scene, _ = open_scene(path)
    else:
        (top,) = ext.load_layout(str(path), technology=TECH).values()
        (circle,) = top.structures[(1, 0)]
        assert isinstance(circle, ext.Circle)
        scene = Scene.from_component(top, technology=TECH)
    geometry = scene.geometry()
    (record,) = geometry["records"]
    assert record["source_type"] == "circle"
    ring = np.array(points, dtype=float) / 1000
    assert box_nm(record["bounds"]) == (*np.min(points, axis=0), *np.max(points, axis=0))
    area, _, _, _ = mesh_checks(scene, 0)
    ring_area = abs(np.sum(ring[:, 0] * np.roll(ring[:, 1], -1) - np.roll(ring[:, 0], -1) * ring[:, 1])) / 2
    assert area == pytest.approx(ring_area, rel=1e-9)
    e0, en = record["edge_range"]
    drawn = unordered(geometry["mesh_vertices"][geometry["edges"][e0 : e0 + en]])
    sides = unordered(np.stack([ring, np.roll(ring, -1, axis=0)], axis=1))
    assert drawn.shape == sides.shape and np.allclose(drawn, sides, rtol=0, atol=1e-9)


# Rings of a few points (taken apart by their box before any fit) and of more: tiny circles, which
# they can only be, and rings of the same sizes that are none.
FEW_POINT_RINGS = {
    "tiny 6-gon": regular_ring((300, 200), 3, 6, 0.2),
    "tiny 8-gon": regular_ring((-50, 70), 6, 8, 0.0),
    "tiny 12-gon": regular_ring((0, 0), 12, 12, 0.1),
    "tiny 15-gon": regular_ring((900, 900), 20, 15, 0.3),
    "small 16-gon": regular_ring((0, 0), 25, 16, 0.3),
    "6-gon of a wide hole": regular_ring((0, 0), 400, 6, 0.0),
    "15-gon of a wide hole": regular_ring((0, 0), 5000, 15, 0.2),
    "slab piece of 6 points": [(0, 0), (500, 0), (500, 120), (420, 260), (80, 260), (0, 120)],
    "long 7-point sliver": [(0, 0), (9000, 0), (9000, 3), (6000, 5), (3000, 5), (1000, 4), (0, 2)],
    "64-gon": regular_ring((0, 0), 1000, 64, 0.0),
}


def test_rings_of_few_points_are_told_circles_as_the_loaded_layout_tells_them(tmp_path):
    """Whether a ring shows as a circle agrees with load_layout's verdict, for rings of fewer points
    than the box screen takes and of more; some of the few-point rings are circles."""
    kinds = {}
    for name, points in FEW_POINT_RINGS.items():
        path = write(tmp_path, g.library(g.structure("TOP", g.boundary(points))), f"{len(kinds)}.gds")
        scene, _ = open_scene(path)
        (record,) = scene.geometry()["records"]
        (top,) = ext.load_layout(str(path), technology=TECH).values()
        (structure,) = top.structures[(1, 0)]
        loaded = "circle" if isinstance(structure, ext.Circle) else "polygon"
        kinds[name] = (record["source_type"], loaded)
    assert all(shown == loaded for shown, loaded in kinds.values()), kinds
    few = [kinds[name][0] for name, points in FEW_POINT_RINGS.items() if len(points) < 16]
    assert "circle" in few and "polygon" in few, kinds


# ---- Degenerate shapes ---------------------------------------------------------------------


@pytest.mark.robustness
def test_degenerate_shapes_do_not_abort_the_open(tmp_path):
    data = g.library(g.structure(
        "TOP",
        g.boundary([(0, 0), (100, 0), (200, 0)], layer=1),  # collinear: outline only
        g.box([(5, 5), (5, 5), (5, 5), (5, 5)], layer=2),  # zero size: skipped
        g.path([(0, 0), (100, 0), (100, 100)], 0, layer=3),  # zero width: no outline at all
        g.boundary([(0, 0), (100, 0), (100, 100), (100, 0)], layer=4),  # encloses nothing: outline only
        g.path([(7000, 7000), (7000, 7000)], 100, layer=5),  # reduces to one point
        g.boundary([(0, 0), (1000, 0), (1000, 1000)], layer=6),
    ))
    scene, caught = open_scene(write(tmp_path, data))
    assert caught == ["layout polygon with fewer than three vertices was skipped; "
                      "layout path with fewer than three vertices was skipped"]
    records = scene.geometry()["records"]
    assert [scene.layers()[r["layer"]]["layer"][0] for r in records] == [1, 4, 6]
    flat, bent, solid = records
    for record in (flat, bent):
        assert record["triangle_range"][1] == 0 and record["edge_range"][1] >= 3
    assert solid["triangle_range"][1] == 1
    assert scene.cells()[0]["bounds_valid"]


# An OASIS circle whose radius reads as 0: (file units per µm, radius in file units).
ZERO_RADIUS_CIRCLES = {
    "radius 0": (1000, 0),
    "radius below half a database unit": (10**6, 4),
}


@pytest.mark.parametrize("unit, radius", ZERO_RADIUS_CIRCLES.values(), ids=ZERO_RADIUS_CIRCLES.keys())
def test_circles_of_radius_0_are_reported_as_such(tmp_path, unit, radius):
    body = o_cell("TOP") + o_rect(0, 0, 10 * unit, 10 * unit, layer=1) + o_circle(5 * unit, 5 * unit, radius)
    path = write(tmp_path, file_with(body, unit=unit), "in.oas")
    message = "layout circle of radius 0 was skipped"
    for compact in (False, True):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            loaded = ext.load_layout(str(path), technology=TECH, compact=compact)
        assert [str(w.message) for w in caught] == [message]
        assert list(loaded["TOP"].structures) == [(1, 0)]
    scene, caught = open_scene(path)
    assert caught == [message]
    assert [r["source_type"] for r in scene.geometry()["records"]] == ["rectangle"]


def pentagram(x, size=3 * 10**9):
    """A self-crossing star so large that no triangulation, nor its repair, takes it (µm units)."""
    return [(x, 0), (x + 2 * size, size), (x, 2 * size), (x + size, 0), (x + size, 2 * size)]


@pytest.mark.robustness
def test_shapes_that_cannot_be_triangulated_draw_their_outlines(tmp_path):
    body = (o_cell("TOP") + o_rect(0, 0, 10, 10, layer=1) + o_polygon(pentagram(0), layer=2)
            + uint(21) + bytes([0x3F]) + uint(2) + uint(0) + point_list(pentagram(0)) + sint(0) + sint(10**9)
            + x_list_repetition(10**9)  # one record repeated twice, in a cell of its own, counted for TOP
            + o_place("CHILD", 0, 0) + o_cell("CHILD") + o_polygon(pentagram(0), layer=3))
    path = write(tmp_path, file_with(body, unit=1), "in.oas")
    assert sorted(ext.load_layout(str(path), technology=TECH)) == ["CHILD", "TOP"]
    scene, caught = open_scene(path)
    assert len(caught) == 1
    assert sorted(caught[0].split("; ")) == [
        "1 shape of cell 'CHILD' on layer (3, 0) cannot be triangulated and is drawn as its outline alone",
        "2 shapes of cell 'TOP' on layer (2, 0) cannot be triangulated and are drawn as their outlines alone"]
    layers = [layer["layer"] for layer in scene.layers()]
    records = scene.geometry()["records"]
    stars = [r for r in records if layers[r["layer"]] != (1, 0)]
    assert len(stars) == 3  # the repeated one is one record
    for record in stars:
        assert record["triangle_range"][1] == 0 and record["edge_range"][1] == 5
    (square,) = [r for r in records if layers[r["layer"]] == (1, 0)]
    assert square["triangle_range"][1] == 2


def test_flat_top_cell_gets_a_direct_field(tmp_path):
    boxes = [g.box([(x, y), (x + 50, y), (x + 50, y + 50), (x, y + 50)])
             for x in range(0, 300 * 100, 100) for y in range(0, 250 * 100, 100)]
    scene, _ = open_scene(write(tmp_path, g.library(g.structure("TOP", *boxes))))
    meta = scene.metadata()
    assert meta["geometry_count"] == 75000
    assert meta["direct_field_width"] > 0 and meta["direct_field_plane_count"] == 1


# ---- Arguments and caching -------------------------------------------------------------------


@pytest.mark.robustness
@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((), {}, TypeError, None),
        ((42,), {}, TypeError, None),
        (("x.gds", "tech"), {"top_cell": 3}, TypeError, "Argument 'technology' must be a Technology instance or None."),
        (("x.gds", TECH), {"top_cell": 3, "cache_dir": 4}, TypeError, "Argument 'top_cell' must be a string or None."),
        (("x.gds", TECH), {"top_cell": "\ud800", "cache_dir": 4}, UnicodeEncodeError, None),
        (("x.gds", TECH), {"top_cell": "T", "cache_dir": 4}, TypeError, None),
        (("x.gds", TECH, None, None, None), {}, TypeError, None),
    ],
)
def test_argument_errors_in_order(args, kwargs, error, message):
    with pytest.raises(error) as info:
        Scene.open(*args, **kwargs)
    if message is not None:
        assert str(info.value) == message


def test_layer_records_come_from_the_technology(tmp_path):
    technology = ext.Technology("T", "1", {"Metal": ext.LayerSpec((4, 0), "metal one", "#10203040", "hollow")}, [],
                                {}, sorvex.Medium())
    path = write(tmp_path, g.library(g.structure("TOP", g.label("x", (0, 0), layer=4))))
    scene, _ = open_scene(path, technology=technology)
    (layer,) = scene.layers()
    assert (layer["name"], layer["description"], layer["color"], layer["pattern"]) == (
        "Metal", "metal one", (0x10, 0x20, 0x30, 0x40), "hollow")


def test_missing_file_gives_the_reader_error(tmp_path):
    message = open_error(tmp_path / "missing.gds", cache_dir=str(tmp_path / "cache"))
    assert "missing.gds" in message
    assert not (tmp_path / "cache").exists()


def test_caching_off_writes_nothing(tmp_path):
    """With the default technology (installed with its warning), in a fresh interpreter."""
    path = write(tmp_path, g.library(g.structure("TOP", g.label("x", (0, 0)))))
    code = f"""
        import os, warnings
        from tessarindle import extension as ext
        import sorvex
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            scene = ext._ViewportScene.open({str(path)!r}, cache_dir="")
        assert any("default technology" in str(w.message) for w in caught), caught
        meta = scene.metadata()
        assert meta["file_backed"] is False and meta["sidecar_path"] == "", meta
        tech = ext.Technology("T", "1", {{}}, [], {{}}, sorvex.Medium())
        scene = ext._ViewportScene.open({str(path)!r}, technology=tech, cache_dir={str(tmp_path / "given")!r})
        assert scene.metadata()["file_backed"] is False
        # Caching on, but the source has no identity: no cache directory is made.
        try:
            ext._ViewportScene.open({str(tmp_path / "missing.gds")!r})
        except RuntimeError as error:
            assert "missing.gds" in str(error)
        else:
            raise AssertionError("opened a missing file")
    """
    env = dict(os.environ, XDG_CACHE_HOME=str(tmp_path / "xdg"), HOME=str(tmp_path / "home"))
    run_code(code, env=env)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.gds"]


# ---- Deep hierarchies and damaged files ------------------------------------------------------


def test_deep_hierarchy(tmp_path):
    depth = 100000
    cells = [g.structure(f"C{k}", g.sref(f"C{k + 1}", (1, 0))) for k in range(depth)]
    cells.append(g.structure(f"C{depth}", g.boundary([(0, 0), (10, 0), (10, 10), (0, 10)])))
    scene, _ = open_scene(write(tmp_path, g.library(*cells)), top_cell="C0")
    meta = scene.metadata()
    assert (meta["cell_count"], meta["hierarchy_depth"], meta["effective_geometry_count"]) == (depth + 1, depth, 1)
    assert box_nm(meta["bounds"]) == (depth, 0, depth + 10, 10)
    # A cycle at the bottom of the chain is found without exhausting the stack.
    cells[-1] = g.structure(f"C{depth}", g.sref("C0", (0, 0)))
    assert open_error(write(tmp_path, g.library(*cells), "cycle.gds"), top_cell="C0") == (
        "Viewport scene component hierarchy contains a cycle.")


def scene_summary(scene):
    geometry = scene.geometry()
    return (scene.metadata(), scene.cells(), scene.layers(), geometry["records"], geometry["coordinates"].tolist(),
            scene.placements(), scene.labels())


@pytest.mark.robustness
@pytest.mark.parametrize(
    "name, data",
    [
        ("in.gds", element_library()),
        ("in.oas", file_with(o_cell("TOP") + o_rect(0, 0, 10, 20, repetition=grid_repetition(3, 2, 100, 200))
                             + o_text("t", 7, 8) + o_circle(500, 500, 40) + o_place("LEAF", 1000, 0)
                             + o_cell("LEAF") + o_polygon([(0, 0), (30, 0), (0, 40)]))),
    ],
)
def test_damaged_files(tmp_path, name, data):
    path = write(tmp_path, data, name)
    expected = scene_summary(open_scene(path)[0])
    assert scene_summary(open_scene(path)[0]) == expected
    step = max(1, len(data) // 60)
    for cut in range(0, len(data) - 1, step):
        damaged = write(tmp_path, data[:cut], "cut-" + name)
        with pytest.raises(RuntimeError):
            open_scene(damaged)
    if name.endswith(".gds"):
        # A record length that runs past the end of the file.
        for offset, *_ in g.parse(data):
            broken = bytearray(data)
            broken[offset : offset + 2] = b"\xff\xfe"
            with pytest.raises(RuntimeError):
                open_scene(write(tmp_path, bytes(broken), "long-" + name))


LEAF = o_cell("LEAF") + o_rect(0, 0, 10, 10)
BIG = 2**63


def repeated_polygon(points, repetition, layer=2):
    x, y = points[0]
    return uint(21) + bytes([0x3F]) + uint(layer) + uint(0) + point_list(points) + sint(x) + sint(y) + repetition


def repeated_circle(x, y, radius, repetition):
    return uint(27) + bytes([0x3F]) + uint(3) + uint(0) + uint(radius) + sint(x) + sint(y) + repetition


def repeated_path(points, half_width, repetition):
    x, y = points[0]
    return (uint(22) + bytes([0xFF]) + uint(4) + uint(0) + uint(half_width) + uint(0b0101) + point_list(points)
            + sint(x) + sint(y) + repetition)


HALF = 2**62 // 100  # in nanometres: half the internal coordinate range
FAR = HALF + HALF // 2  # one more HALF leaves the range


@pytest.mark.robustness
@pytest.mark.parametrize(
    "body, unit, message",
    [
        (o_cell("TOP") + o_place("LEAF", 0, 0, grid_repetition(2, 2, 2**60, 1)) + LEAF, 1000,
         "OASIS repetition endpoint exceeds the coordinate range: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_place("LEAF", BIG - 10, 0, x_list_repetition(100)) + LEAF, 100000,
         "OASIS repetition endpoint exceeds the coordinate range: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_text("t", 0, 0, repetition=uint(2) + uint(0) + uint(2**61)), 1000,
         "GDSII label coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_circle(9 * 10**16, 0, 5 * 10**15), 1000, "layout circle bounds exceed the coordinate range"),
        # On a grid of 8 units the largest coordinate rounds up to 2^63.
        (o_cell("TOP") + o_rect(BIG - 17, 0, 16, 16), 100000, "layout area snapping exceeds the coordinate range"),
        (o_cell("TOP") + o_rect(2**62, 0, 10, 10), 1000,
         "GDSII area coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_path([(BIG - 200, 0), (BIG - 1000, 0)], 100), 100000,
         "GDSII path geometry exceeds the coordinate range"),
        (o_cell("TOP") + o_place("LEAF", 2**62, 0) + LEAF, 1000,
         "OASIS placement coordinate: scaled value is outside the coordinate range"),
        # A repeated element whose copies leave the range (the viewport used to open these with
        # clamped bounds): every copy is checked as load_layout checks it.
        (o_cell("TOP") + o_rect(HALF, 0, 10, 10, repetition=grid_repetition(2, 2, HALF, 1)), 1000,
         "GDSII area coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + repeated_polygon([(FAR, 0), (FAR + 30, 0), (FAR, 40)], x_list_repetition(HALF)), 1000,
         "GDSII area coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + repeated_circle(FAR, 0, 100, x_list_repetition(HALF)), 1000,
         "OASIS circle center: scaled value is outside the coordinate range"),
        (o_cell("TOP") + repeated_path([(FAR, 0), (FAR + 300, 0)], 10, x_list_repetition(HALF)), 1000,
         "GDSII path coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_text("t", FAR, 0, repetition=x_list_repetition(HALF)), 1000,
         "GDSII label coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_place("LEAF", FAR, 0, grid_repetition(2, 2, HALF, 1)) + LEAF, 1000,
         "OASIS repetition endpoint exceeds the coordinate range: scaled value is outside the coordinate range"),
        # Spans beyond int64 (the viewport used to open these too).
        (o_cell("TOP") + o_polygon([(-FAR, 0), (FAR, 0), (0, 100)]), 1000,
         "layout polygon span exceeds the coordinate range"),
        (o_cell("TOP") + o_rect(-FAR, 0, 2 * FAR, 10), 1000, "layout rectangle span exceeds the coordinate range"),
        (o_cell("TOP") + o_text("t", 2**62, 0), 1000, "GDSII label coordinate: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_circle(0, 0, 2**62), 1000, "OASIS circle radius: scaled value is outside the coordinate range"),
        (o_cell("TOP") + o_path([(0, 0), (300, 0)], 2**61), 1000,
         "GDSII path width: scaled value is outside the coordinate range"),
    ],
)
def test_values_outside_the_coordinate_range(tmp_path, body, unit, message):
    """The viewport refuses what load_layout refuses, with its message."""
    ext.config.grid = 8e-5
    path = write(tmp_path, file_with(body, unit=unit), "in.oas")
    assert open_error(path).endswith(message)
    assert open_error(path) == load_error(path)


@pytest.mark.robustness
def test_values_at_the_edge_of_the_coordinate_range(tmp_path):
    """What load_layout opens the viewport opens: repeated elements whose copies reach the middle of
    the range's upper half, and a placement there."""
    body = (o_cell("TOP") + o_rect(0, 0, 10, 10, repetition=grid_repetition(2, 2, HALF, 1))
            + repeated_circle(0, 0, 100, x_list_repetition(HALF)) + o_text("t", 0, 0, repetition=x_list_repetition(HALF))
            + repeated_path([(0, 0), (300, 0)], 10, x_list_repetition(HALF)) + o_place("LEAF", HALF, 0) + LEAF)
    path = write(tmp_path, file_with(body, unit=1000), "in.oas")
    assert sorted(ext.load_layout(str(path), technology=TECH)) == ["LEAF", "TOP"]
    scene, _ = open_scene(path)
    (x0, _), (x1, _) = scene.metadata()["bounds"]
    assert x0 == pytest.approx(-0.1) and x1 == pytest.approx((HALF + 300) * 1e-3, rel=1e-12)


def loaded_with_warnings(path):
    """load_layout's cells and the texts of the warnings it issued."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        cells = ext.load_layout(str(path), technology=TECH)
    return cells, [str(w.message) for w in caught]


def o_place_by_number(number, x, y, repetition=b""):
    return uint(17) + bytes([0xF0 | (0x08 if repetition else 0)]) + uint(number) + sint(x) + sint(y) + repetition


# Placements out of range of a cell "B", by name or by a number that a CELLNAME at the end names.
OUT_OF_RANGE_PLACEMENTS = {
    "far origin": (o_place("B", 0, 2**62), b""),
    "far origin, cell by number": (o_place_by_number(0, 0, 2**62), uint(3) + string("B")),
    "repetition leaving the range": (o_place("B", FAR, 0, grid_repetition(2, 2, HALF, 1)), b""),
}


@pytest.mark.robustness
@pytest.mark.parametrize("placement, cellnames", OUT_OF_RANGE_PLACEMENTS.values(), ids=OUT_OF_RANGE_PLACEMENTS.keys())
def test_placements_out_of_range_of_missing_cells_are_left_out(tmp_path, placement, cellnames):
    """load_layout leaves out a placement of a cell that no record defines before it takes its
    position, with a warning: the viewport opens the file as well, with the same warning. Where
    the file defines the cell, both refuse the file alike."""
    top = o_cell("TOP") + o_rect(0, 0, 10, 10) + placement
    path = write(tmp_path, file_with(top + cellnames, unit=1000), "missing.oas")
    cells, loaded = loaded_with_warnings(path)
    assert sorted(cells) == ["TOP"] and cells["TOP"].references == []
    scene, opened = open_scene(path)
    assert loaded == opened == ["cell 'B' missing in layout"]
    assert names(scene) == ["TOP"] and scene.placements() == []
    defined = write(tmp_path, file_with(top + o_cell("B") + o_rect(0, 0, 5, 5) + cellnames, unit=1000),
                    "defined.oas")
    assert open_error(defined) == load_error(defined)
    assert load_error(defined).endswith("scaled value is outside the coordinate range")


def flat_rectangles(count):
    """A GDSII library with one cell of `count` rectangles, built as whole arrays of records."""
    i = np.arange(count)
    x, y = (i % 1000) * 200, (i // 1000) * 200
    rec = np.zeros(count, dtype=[("head", ">u2", 8), ("xyh", ">u2", 2), ("xy", ">i4", 10), ("end", ">u2", 2)])
    rec["head"] = (4, 0x0800, 6, 0x0D02, 1, 6, 0x0E02, 0)
    rec["xyh"] = (44, 0x1003)
    rec["xy"] = np.stack([x, y, x + 100, y, x + 100, y + 100, x, y + 100, x, y], axis=1)
    rec["end"] = (4, 0x1100)
    return g.library(g.int16(g.BGNSTR, *[0] * 12) + g.text(g.STRNAME, "TOP") + rec.tobytes() + g.record(g.ENDSTR))


def test_exhausted_memory_is_a_memory_error(tmp_path):
    """The scene of 300,000 rectangles does not fit in 30 MB more address space."""
    path = write(tmp_path, flat_rectangles(300000))
    code = f"""
        import os, resource
        from tessarindle import extension as ext
        import sorvex
        tech = ext.Technology("T", "1", {{}}, [], {{}}, sorvex.Medium())
        with open("/proc/self/statm") as statm:
            size = int(statm.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (size + 30 * 2**20, resource.RLIM_INFINITY))
        try:
            ext._ViewportScene.open({str(path)!r}, technology=tech, cache_dir="")
        except MemoryError:
            print("MemoryError")
    """
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    result = run_code(code, env=env, check=False)
    assert result.stdout.strip() == "MemoryError", (result.stdout, result.stderr)
    scene, _ = open_scene(path)  # with memory to spare it opens
    assert scene.metadata()["geometry_count"] == 300000
