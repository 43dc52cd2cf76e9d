"""_ViewportScene.query: the packet frame and its six sections, resident instances with the packed
transforms of their slot anchors, overlay transforms with the overlay budget, depth limit and hidden
layers, the argument checks in their order, and a deep hierarchy walked without exhausting the
native stack."""

import math
import threading
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

import gds_bytes as g
from viewport_query_packets import FRAME_SIZE, frame, parse

Scene = ext._ViewportScene
Component, Reference, Rectangle = ext.Component, ext.Reference, ext.Rectangle

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECH = ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())
EMPTY_SIZES = {2: 32, 3: 32, 5: 32, 7: 40, 8: 0, 9: 0}


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def rectangle_cell(name="TOP", corner=(0, 0), size=(8, 8), layer=(1, 0)):
    component = Component(name, TECH)
    component.add(layer, Rectangle(corner, (corner[0] + size[0], corner[1] + size[1])))
    return component


def close(values, expected):
    return values == pytest.approx(expected, rel=1e-6, abs=1e-6)


# ---- Frame and section 2 --------------------------------------------------------------------------


def test_one_resident_rectangle():
    scene = scene_of(rectangle_cell())
    assert scene.cells()[0]["geometry_slot"] == 0
    packet = scene.query(-2, -2, 10, 10, generation=5)
    head = frame(packet)
    assert (head["magic"], head["version"], head["kind"], head["flags"], head["generation"]) == (b"TSLV", 1, 2, 0, 5)
    sizes = [64, 32, 32, 40, 0, 0]
    offsets = [FRAME_SIZE + sum(sizes[:k]) for k in range(6)]
    assert head["table"] == [(kind, 0, offset, size) for kind, offset, size in zip((2, 3, 5, 7, 8, 9), offsets, sizes)]
    assert head["total"] == len(packet) == FRAME_SIZE + sum(sizes)
    p = parse(packet)
    s2 = p[2]
    assert (s2["origin"], s2["total"], s2["slot_order"], s2["proxies"]) == ((-2.0, -2.0), 1, [0], [])
    # The identity places the slot's anchor, the centre (4, 4), at (6, 6) from the origin.
    assert s2["slots"] == {0: [(1.0, 0.0, 0.0, 1.0, 6.0, 6.0)]}
    assert p[3]["origin"] == (-2.0, -2.0) and p[3]["runs"] == []
    assert p[5] == dict(origin=(-2.0, -2.0), table=[], cells={})
    assert p[7] == dict(origin=(-2.0, -2.0), proxies=[], blocks=[])
    assert p[8] is None and p[9] is None


def test_corners_in_either_order_give_equal_bytes():
    scene = scene_of(rectangle_cell())
    packet = scene.query(-2, -3, 10, 11)
    assert scene.query(10, 11, -2, -3) == packet
    assert scene.query(-2, 11, 10, -3) == packet
    assert scene.query(x0=10, y0=-3, x1=-2, y1=11) == packet


def test_view_that_misses_everything_is_the_empty_packet():
    scene = scene_of(rectangle_cell())
    packet = scene.query(100, 100, 120, 130)
    p = parse(packet)
    assert p["flags"] == 0 and p["sizes"] == EMPTY_SIZES
    assert p[2] == dict(origin=(100.0, 100.0), total=0, slot_order=[], slots={}, proxies=[])
    assert p[7]["origin"] == (100.0, 100.0)


@pytest.mark.parametrize("generation", [0, 1, 2**32, 2**64 - 1])
def test_generation_is_echoed(generation):
    packet = scene_of(rectangle_cell()).query(0, 0, 1, 1, generation=generation)
    assert frame(packet)["generation"] == generation
    assert packet[16:24] == generation.to_bytes(8, "little")


def test_rotated_reflected_and_magnified_placements_pack_column_by_column():
    child = rectangle_cell("CHILD", (0, 0), (4, 2))
    top = Component("TOP", TECH)
    top.add_reference(Reference(child, (10, 0), rotation=90, scaling=2, x_reflection=True))
    scene = scene_of(top)
    slot = next(c["geometry_slot"] for c in scene.cells() if c["name"] == "CHILD")
    p = parse(scene.query(-20, -20, 20, 20))
    # x_reflection, then scaling by 2, then 90°: (x, y) -> (2y + 10, 2x).
    (transform,) = p[2]["slots"][slot]
    m00, m10, m01, m11, tx, ty = transform
    assert close((m00, m10, m01, m11), (0, 2, 2, 0))
    # The anchor (2, 1) goes to (12, 4), given from the origin (-20, -20).
    assert close((tx, ty), (32, 24))


def test_atlas_block_and_equal_packets_from_several_threads():
    child = rectangle_cell("CHILD", (0, 0), (1, 1))
    top = Component("TOP", TECH)
    top.add_reference(Reference(child, (0, 0), columns=100, rows=100, spacing=(2, 2)))
    options = dict(viewport_width=100.0, viewport_height=100.0, min_cell_pixels=1.0)
    # Elements of half a pixel: one atlas block for the whole window, from the scene's atlas plan.
    serial = scene_of(top).query(0, 0, 200, 200, **options)
    (block,) = parse(serial)[7]["blocks"]
    assert (block["columns"], block["rows"], block["kind"]) == (100, 100, 2)
    # A fresh scene makes its plan on the first of the racing queries; all get the same bytes.
    scene = scene_of(top)
    results = [None] * 8

    def work(k):
        results[k] = [scene.query(0, 0, 200, 200, **options) for _ in range(5)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(packet == serial for packets in results for packet in packets)


# ---- Section 5: overlays --------------------------------------------------------------------------


def overlay_top():
    """TOP: a rectangle, a label on layer (3, 0) at (100, 100) and a port at (0, 0) two µm wide."""
    top = rectangle_cell("TOP", (-1, -1), (2, 2))
    top.add((3, 0), ext.Label("far", (100, 100)))
    top.add_port(ext.Port((0, 0), 0, SPEC), "P")
    return top


def overlay_cells(packet):
    return parse(packet)[5]["cells"]


def test_scene_without_overlays_has_a_32_byte_section_5():
    p = parse(scene_of(rectangle_cell()).query(-5, -5, 5, 5))
    assert p["sizes"][5] == 32 and p[5]["table"] == [] and p[5]["origin"] == (-5.0, -5.0)


@pytest.mark.parametrize(
    "box, hidden, recorded",
    [
        ((99, 99, 101, 101), None, True),  # only the label meets the box
        ((99, 99, 101, 101), [(3, 0)], False),  # the label's layer is hidden
        ((99, 99, 101, 101), [(1, 0)], True),  # another layer is hidden
        ((0.5, 0.5, 3, 3), [(3, 0)], True),  # the port's width reaches (1, 1)
        ((1.5, 1.5, 3, 3), [(3, 0)], False),
    ],
)
def test_hidden_layer_drops_labels_but_not_ports(box, hidden, recorded):
    scene = scene_of(overlay_top())
    cells = overlay_cells(scene.query(*box, hidden_layers=hidden))
    assert cells == ({0: [(1.0, 0.0, 0.0, 1.0, -box[0], -box[1])]} if recorded else {})


def test_hidden_layer_keeps_connections():
    child = rectangle_cell("CHILD", (0, 0), (10, 2))
    child.add_port(ext.Port((0, 1), 0, SPEC), "A")
    child.add_port(ext.Port((10, 1), 180, SPEC), "B")
    top = Component("TOP", TECH)
    top.add((3, 0), ext.Label("t", (0, 0)))
    r0 = top.add_reference(Reference(child, (0, 0)))
    r1 = top.add_reference(Reference(child, (100, 0)))
    top.add_virtual_connection(r0, "B", r1, "A")
    scene = scene_of(top)
    top_index = next(c["id"] for c in scene.cells() if c["name"] == "TOP")
    # The connection runs from (10, 1) to (100, 1); only it reaches x = 50.
    for hidden in (None, [(3, 0)]):
        cells = overlay_cells(scene.query(45, -5, 55, 5, hidden_layers=hidden))
        assert list(cells) == [top_index]


def port_array(columns=3):
    """TOP (port at (0, 0)) holding CHILD (port at (1, 0)) in a row of `columns` at a 10 µm pitch."""
    child = rectangle_cell("CHILD", (0, 0), (2, 2))
    child.add_port(ext.Port((1, 0), 90, SPEC), "C")
    top = rectangle_cell("TOP", (-1, -1), (2, 2))
    top.add_port(ext.Port((0, 0), 0, SPEC), "T")
    top.add_reference(Reference(child, (0, 10), columns=columns, rows=1, spacing=(10, 0)))
    scene = scene_of(top)
    index = {c["name"]: c["id"] for c in scene.cells()}
    return scene, index["TOP"], index["CHILD"]


@pytest.mark.parametrize("max_depth, cells", [(0, ("TOP", "CHILD")), (1, ("TOP",)), (2, ("TOP", "CHILD"))])
def test_resident_instances_in_visiting_order(max_depth, cells):
    scene, top, child = port_array()
    slot = {c["name"]: c["geometry_slot"] for c in scene.cells()}
    p = parse(scene.query(-50, -50, 50, 50, max_depth=max_depth))
    assert p[2]["slot_order"] == sorted(slot[name] for name in cells)
    # TOP's anchor is the centre (10.5, 5.5) of its whole bounds, children included.
    assert p[2]["slots"][slot["TOP"]] == [(1.0, 0.0, 0.0, 1.0, 60.5, 55.5)]
    if "CHILD" in cells:
        # The anchor (1, 1) of each element, left to right.
        assert p[2]["slots"][slot["CHILD"]] == [(1.0, 0.0, 0.0, 1.0, x, 61.0) for x in (51.0, 61.0, 71.0)]


@pytest.mark.parametrize("max_depth, depths", [(0, 2), (1, 1), (2, 2), (3, 2)])
def test_max_depth_limits_the_overlay_cells(max_depth, depths):
    scene, top, child = port_array()
    cells = overlay_cells(scene.query(-50, -50, 50, 50, max_depth=max_depth))
    assert sorted(cells) == sorted([top, child][:depths])
    if depths == 2:
        # Elements in order, each at its own translation from the origin (-50, -50).
        assert [t[4:] for t in cells[child]] == [(50.0, 60.0), (60.0, 60.0), (70.0, 60.0)]


def test_overlay_section_table_and_transforms():
    scene, top, child = port_array()
    p = parse(scene.query(-50, -50, 50, 50))
    counts = {top: 1, child: 3}
    table, first = [], 0
    for cell in sorted(counts):
        table.append((cell, first, counts[cell]))
        first += counts[cell]
    assert p[5]["table"] == table
    assert p[5]["cells"][top] == [(1.0, 0.0, 0.0, 1.0, 50.0, 50.0)]


@pytest.mark.parametrize("budget, recorded, flagged", [(4, 4, False), (3, 3, True), (2, 2, True), (0, 0, True)])
def test_overlay_budget(budget, recorded, flagged):
    scene, top, child = port_array()
    p = parse(scene.query(-50, -50, 50, 50, max_instances=budget))
    assert sum(len(v) for v in p[5]["cells"].values()) == recorded
    assert bool(p["flags"] & 4) is flagged
    if budget == 2:
        # Recording order: the top cell first, then the first element.
        assert p[5]["cells"] == {top: [(1.0, 0.0, 0.0, 1.0, 50.0, 50.0)], child: [(1.0, 0.0, 0.0, 1.0, 50.0, 60.0)]}


def test_overlay_of_a_rotated_placement():
    child = rectangle_cell("CHILD", (0, 0), (2, 2))
    child.add_port(ext.Port((1, 0), 90, SPEC), "C")
    top = Component("TOP", TECH)
    top.add_reference(Reference(child, (10, 0), rotation=90))
    scene = scene_of(top)
    child_index = next(c["id"] for c in scene.cells() if c["name"] == "CHILD")
    cells = overlay_cells(scene.query(0, 0, 20, 20))
    ((m00, m10, m01, m11, tx, ty),) = cells[child_index]
    assert close((m00, m10, m01, m11, tx, ty), (0, 1, -1, 0, 10, 0))


def test_overlay_outside_the_view_and_hidden_cells():
    scene, top, child = port_array()
    assert overlay_cells(scene.query(5, 5, 6, 6)) == {}
    cells = overlay_cells(scene.query(-50, -50, 50, 50, hidden_cells=[child]))
    assert list(cells) == [top]


def nested_labels():
    """TOP places A twice (20 µm apart), A places B twice (1 µm apart); A and B carry a label."""
    b = rectangle_cell("B", (0, 0), (0.5, 0.5))
    b.add((1, 0), ext.Label("b", (0, 0)))
    a = rectangle_cell("A", (0, 0), (4, 4))
    a.add((1, 0), ext.Label("a", (0, 0)))
    a.add_reference(Reference(b, (0, 5), columns=2, rows=1, spacing=(1, 0)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(a, (0, 0), columns=2, rows=1, spacing=(20, 0)))
    scene = scene_of(top)
    index = {c["name"]: c["id"] for c in scene.cells()}
    return scene, index["A"], index["B"]


@pytest.mark.parametrize(
    "budget, a_x, b_x",
    [
        (None, [0, 20], [0, 1, 20, 21]),
        # Depth first: the second A comes after both Bs of the first.
        (3, [0], [0, 1]),
        (4, [0, 20], [0, 1]),
        (1, [0], []),
    ],
)
def test_overlay_walk_is_depth_first(budget, a_x, b_x):
    scene, a, b = nested_labels()
    options = {} if budget is None else {"max_instances": budget}
    p = parse(scene.query(-1, -1, 30, 10, **options))
    cells = p[5]["cells"]
    assert [t[4] - 1 for t in cells.get(a, [])] == a_x
    assert [t[4] - 1 for t in cells.get(b, [])] == b_x
    assert [t[5] - 1 for t in cells.get(b, [])] == [5] * len(b_x)
    assert bool(p["flags"] & 4) is (budget is not None and budget < 6)


def test_overlays_of_a_skewed_array_from_a_file(tmp_path):
    # Column vector (10, 2.5) µm and row vector (-2, 10) µm: elements are visited one by one, row by
    # row, instead of through a clipped window of an axis-aligned grid.
    leaf = g.structure("LEAF", g.boundary([(0, 0), (500, 0), (500, 500), (0, 500)]), g.label("x", (0, 0)))
    top = g.structure("TOP", g.aref("LEAF", 2, 2, (0, 0), (20000, 5000), (-4000, 20000)))
    path = tmp_path / "skew.gds"
    path.write_bytes(g.library(top, leaf))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene = Scene.open(str(path), technology=TECH, top_cell="TOP", cache_dir="")
    leaf_index = next(c["id"] for c in scene.cells() if c["name"] == "LEAF")
    placement = next(p for p in scene.placements() if p["child_cell"] == leaf_index)
    expected = [(0, 0), (10, 2.5), (-2, 10), (8, 12.5)]
    for budget, count in ((None, 4), (3, 3)):
        options = {} if budget is None else {"max_instances": budget}
        cells = parse(scene.query(-10, -10, 30, 30, **options))[5]["cells"]
        assert np.array([t[4:] for t in cells[leaf_index]]) == pytest.approx(np.array([(x + 10, y + 10) for x, y in expected[:count]]))
    # Only the element at (10, 2.5) meets a small box around it.
    cells = parse(scene.query(9.9, 2.4, 10.1, 2.6))[5]["cells"]
    assert cells[leaf_index] == [pytest.approx((1, 0, 0, 1, 0.1, 0.1))]
    assert (placement["columns"], placement["rows"]) == (2, 2)  # one placement, not four


# ---- Argument checks ------------------------------------------------------------------------------

INF, NAN = math.inf, math.nan


@pytest.mark.robustness
@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((0, 0, 1, 1, 0), {}, TypeError, "Viewport query options are keyword-only."),
        ((0, 0, 1, 1, 0), {"generation": "x"}, TypeError, "Viewport query options are keyword-only."),
        ((0, 0, 1, INF), {}, ValueError, "Viewport query bounds must be finite."),
        ((NAN, 0, 1, 1), {}, ValueError, "Viewport query bounds must be finite."),
        ((0, 0, 1, 1), {"viewport_width": -1.0}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        ((0, 0, 1, 1), {"viewport_height": NAN}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        ((0, 0, 1, 1), {"viewport_width": INF}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        ((0, 0, 1, 1), {"min_cell_pixels": -0.5}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        ((0, 0, 1, 1), {"min_cell_pixels": NAN}, ValueError,
         "Viewport dimensions and minimum cell pixels must be finite and non-negative."),
        # Non-finite corners are reported before the viewport sizes.
        ((0, INF, 1, 1), {"viewport_width": -1.0}, ValueError, "Viewport query bounds must be finite."),
        ((0, 0, 1, 1), {"max_instances": 2**32}, RuntimeError,
         "Viewport query instance budget exceeds the packet limit."),
        # A negative budget is refused by name, however far below zero.
        ((0, 0, 1, 1), {"max_instances": -1}, ValueError, "Argument 'max_instances' must not be negative."),
        ((0, 0, 1, 1), {"max_instances": -(2**70)}, ValueError, "Argument 'max_instances' must not be negative."),
        ((0, 0, 1, 1), {"hidden_cells": "0"}, TypeError, "Hidden cells must be a sequence of unsigned integers."),
        ((0, 0, 1, 1), {"hidden_cells": [7]}, RuntimeError, "Viewport visibility contains an invalid cell ID."),
        ((0, 0, 1, 1), {"hidden_references": [[]]}, RuntimeError,
         "Viewport visibility contains an empty reference path."),
        # Filters are checked before the budget.
        ((0, 0, 1, 1), {"hidden_cells": [7], "max_instances": 2**32}, RuntimeError,
         "Viewport visibility contains an invalid cell ID."),
        ((0, 0, 1, 1), {"hidden_layers": [(1, 2, 3)]}, TypeError, "Each hidden layer must contain 2 integers."),
    ],
)
def test_argument_errors(args, kwargs, error, message):
    scene = scene_of(rectangle_cell())
    with pytest.raises(error) as info:
        scene.query(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.robustness
@pytest.mark.parametrize(
    "kwargs",
    [
        {"max_instances": 2**32 - 1},
        {"max_instances": 0},
        {"max_depth": -1},
        {"generation": -1},
        {"viewport_width": 0.0, "viewport_height": 1e9, "min_cell_pixels": 0.0},
        {"hidden_layers": [(1, 0)] * 2000},
    ],
)
def test_accepted_edges(kwargs):
    packet = scene_of(rectangle_cell()).query(0, 0, 1, 1, **kwargs)
    assert frame(packet)["total"] == len(packet)


def test_missing_corner_and_unknown_keyword_keep_the_interpreter_errors():
    scene = scene_of(rectangle_cell())
    with pytest.raises(TypeError):
        scene.query(0, 0, 1)
    with pytest.raises(TypeError):
        scene.query(0, 0, 1, 1, budget=3)


# ---- Deep hierarchies -----------------------------------------------------------------------------


def test_deep_hierarchy_from_a_file(tmp_path):
    depth = 100000
    cells = [g.structure(f"C{k}", g.sref(f"C{k + 1}", (1, 0))) for k in range(depth)]
    cells.append(g.structure(f"C{depth}", g.boundary([(0, 0), (10, 0), (10, 10), (0, 10)]),
                             g.label("deep", (5, 5))))
    path = tmp_path / "deep.gds"
    path.write_bytes(g.library(*cells))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene = Scene.open(str(path), technology=TECH, top_cell="C0", cache_dir="")
    # 1 nm per level: the leaf lies at x = 100 µm.
    p = parse(scene.query(0, -1, 200, 20))
    leaf = next(c["id"] for c in scene.cells() if c["name"] == f"C{depth}")
    ((m00, m10, m01, m11, tx, ty),) = p[5]["cells"][leaf]
    assert close((m00, m10, m01, m11, tx, ty), (1, 0, 0, 1, 100, 1))
    assert p[2]["total"] >= 1
    # A depth limit stops the walk anywhere along the chain.
    assert parse(scene.query(0, -1, 200, 20, max_depth=50000))[5]["cells"] == {}
