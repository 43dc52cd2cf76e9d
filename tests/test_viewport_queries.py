"""Hierarchy queries of a viewport scene: picking with its filters, the hierarchy tree and the
occurrence bounds of a cell."""

import math
import os
import threading
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext
from child_process import run_code

Scene = ext._ViewportScene
Component, Reference, Rectangle, Polygon = ext.Component, ext.Reference, ext.Rectangle, ext.Polygon
TECH = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def cell(name, *shapes, layer=(1, 0)):
    component = Component(name, TECH)
    for shape in shapes:
        component.add(layer, shape)
    return component


def hit(scene, x, y, **kwargs):
    """(cell name, layer pair) of the pick, or None."""
    result = scene.pick(x, y, **kwargs)
    return None if result is None else (result["cell_name"], result["layer"])


@pytest.fixture(scope="module")
def nested():
    """TOP: a 100 × 100 square on (1, 0); CHILD (a 20 µm square on (2, 0)) placed twice, at (10, 10)
    and (15, 15); CHILD holds a 3 × 1 array (placement 2) of overlapping LEAF copies (10 × 2 µm at a
    5 µm pitch, on (3, 0)) at (0, 15)."""
    leaf = cell("LEAF", Rectangle((0, 0), (10, 2)), layer=(3, 0))
    child = cell("CHILD", Rectangle((0, 0), (20, 20)), layer=(2, 0))
    child.add_reference(Reference(leaf, (0, 15), columns=3, spacing=(5, 0)))
    top = cell("TOP", Rectangle((0, 0), (100, 100)))
    top.add_reference(Reference(child, (10, 10)))
    top.add_reference(Reference(child, (15, 15)))
    return scene_of(top)


# ---- Picking ----------------------------------------------------------------------------------


def test_pick_result_dictionary(nested):
    result = nested.pick(12, 12)
    assert list(result) == ["cell_id", "cell_name", "geometry_id", "layer_id", "layer", "layer_name", "depth",
                            "aabb", "placement_path", "repetition_path"]
    cells, layers = nested.cells(), nested.layers()
    assert result["cell_name"] == cells[result["cell_id"]]["name"] == "CHILD"
    assert result["layer"] == layers[result["layer_id"]]["layer"] == (2, 0)
    assert isinstance(result["layer_name"], str)
    record = nested.geometry()["records"][result["geometry_id"]]
    assert record["cell"] == result["cell_id"] and record["layer"] == result["layer_id"]
    assert result["depth"] == 1 == len(result["placement_path"]) == len(result["repetition_path"])
    assert result["aabb"] == pytest.approx([10, 10, 30, 30])
    assert result["placement_path"] == [0] and result["repetition_path"] == [0]


@pytest.mark.parametrize(
    "point, expected",
    [
        ((5, 5), ("TOP", [], [])),  # the top cell's own geometry
        ((12, 12), ("CHILD", [0], [0])),  # only placement 0 covers it
        ((20, 20), ("CHILD", [1], [0])),  # both placements: the higher ID wins
        ((12, 26), ("LEAF", [0, 2], [0, 0])),  # LEAF over CHILD's square over TOP's
        ((17, 26), ("CHILD", [1], [0])),  # placement 1's own square over placement 0's LEAF
        ((22, 31), ("LEAF", [1, 2], [0, 1])),  # elements 0 and 1 overlap: the higher index wins
        ((33, 31), ("LEAF", [1, 2], [0, 2])),
        ((50, 99), ("TOP", [], [])),
        ((100, 100), ("TOP", [], [])),  # the corner of the top cell's bounds
        ((100.001, 50), None),
    ],
)
def test_topmost_rules(nested, point, expected):
    result = nested.pick(*point)
    if expected is None:
        assert result is None
    else:
        assert (result["cell_name"], result["placement_path"], result["repetition_path"]) == expected
        assert result["depth"] == len(expected[1])


def test_higher_geometry_index_wins_and_triangles_decide():
    top = cell("TOP", Rectangle((0, 0), (10, 10)), Rectangle((5, 0), (15, 10)), Polygon([(20, 0), (30, 0), (20, 10)]))
    scene = scene_of(top)
    records = scene.geometry()["records"]

    def covering(x, y):
        return [r["id"] for r in records
                if r["bounds"][0][0] <= x <= r["bounds"][1][0] and r["bounds"][0][1] <= y <= r["bounds"][1][1]]

    assert scene.pick(7, 5)["geometry_id"] == max(covering(7, 5))
    assert len(covering(7, 5)) == 2
    # Inside the triangle's bounds but beyond its hypotenuse: no hit; on the hypotenuse: a hit.
    assert scene.pick(27, 7) is None
    assert scene.pick(25, 5)["aabb"] == pytest.approx([20, 0, 30, 10])
    # The shared diagonal of a rectangle's two triangles, and a vertex.
    assert scene.pick(2.5, 2.5) is not None and scene.pick(0, 10) is not None


@pytest.mark.parametrize(
    "x_reflection, inside, outside",
    [(False, (98, 10), (102, 10)), (True, (102, 10), (98, 10))],
)
def test_rotated_mirrored_and_scaled_placements(x_reflection, inside, outside):
    # A 10 × 2 rectangle, scaled by 2 and turned by 90°: 4 wide and 20 tall beside x = 100.
    child = cell("CHILD", Polygon([(0, 0), (10, 0), (10, 2), (0, 2)]))
    top = Component("TOP", TECH)
    top.add_reference(Reference(child, (100, 0), rotation=90, scaling=2, x_reflection=x_reflection))
    scene = scene_of(top)
    result = scene.pick(*inside)
    assert result["cell_name"] == "CHILD"
    x0 = 96 if not x_reflection else 100
    assert result["aabb"] == pytest.approx([x0, 0, x0 + 4, 20])
    assert scene.pick(*outside) is None


def test_degenerate_scaling_hides_everything_below():
    child = cell("CHILD", Rectangle((0, 0), (10, 10)))
    top = cell("TOP", Rectangle((50, 50), (60, 60)))
    top.add_reference(Reference(child, (0, 0), scaling=0))
    scene = scene_of(top)
    assert scene.pick(0, 0) is None and hit(scene, 55, 55) == ("TOP", (1, 0))


def test_grid_against_enumerated_rotated_placements():
    """A rotated 4 × 3 array picks like its twelve elements placed one by one (row-major), so
    element indices match placement IDs."""
    child = cell("CHILD", Polygon([(0, 0), (12, 0), (12, 3), (4, 9)]), Rectangle((1, -2), (3, 11)), layer=(2, 0))
    grid = Component("GRID", TECH)
    grid.add_reference(Reference(child, (3, -4), rotation=30, x_reflection=True, columns=4, rows=3, spacing=(9, 7)))
    single = Component("SINGLE", TECH)
    for j in range(3):
        for i in range(4):
            single.add_reference(Reference(child, (3 + 9 * i, -4 + 7 * j), rotation=30, x_reflection=True))
    a, b = scene_of(grid), scene_of(single)
    rng = np.random.default_rng(3)
    hits = 0
    for x, y in rng.uniform((-15, -10), (45, 30), (600, 2)):
        p, q = a.pick(x, y), b.pick(x, y)
        assert (p is None) == (q is None), (x, y)
        if p is None:
            continue
        hits += 1
        assert p["repetition_path"] == q["placement_path"]
        assert p["geometry_id"] == q["geometry_id"]
        assert p["aabb"] == pytest.approx(q["aabb"])
    assert hits > 100


def test_zero_column_step_reports_column_zero():
    child = cell("CHILD", Rectangle((0, 0), (4, 4)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(child, (0, 0), columns=3, rows=2, spacing=(0, 10)))
    scene = scene_of(top)
    assert scene.pick(2, 2)["repetition_path"] == [0]
    assert scene.pick(2, 12)["repetition_path"] == [3]  # row 1, column 0 of 3


@pytest.mark.parametrize("max_depth, expected", [(0, "LEAF"), (1, "TOP"), (2, "CHILD"), (3, "LEAF"), (9, "LEAF")])
def test_depth_limits(nested, max_depth, expected):
    result = nested.pick(22, 31, max_depth=max_depth)  # LEAF over CHILD over TOP
    assert result["cell_name"] == expected
    assert max_depth == 0 or result["depth"] <= max_depth - 1


@pytest.mark.robustness
@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1, 2, 3), {}, TypeError, "Viewport pick options are keyword-only."),
        ((math.nan, 2), {}, ValueError, "Viewport pick position must be finite."),
        ((1, math.inf), {}, ValueError, "Viewport pick position must be finite."),
        ((1,), {}, TypeError, None),
        (("1", 2), {}, TypeError, None),
        ((1, 2), {"depth": 1}, TypeError, None),
    ],
)
def test_pick_argument_errors(nested, args, kwargs, error, message):
    with pytest.raises(error) as info:
        nested.pick(*args, **kwargs)
    if message:
        assert str(info.value) == message


def test_picks_from_several_threads_agree(nested):
    rng = np.random.default_rng(11)
    points = rng.uniform(-5, 105, (400, 2))
    serial = [hit(nested, x, y) for x, y in points]
    results = [None] * 4

    def work(k):
        results[k] = [hit(nested, x, y) for x, y in points]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert all(r == serial for r in results)
    assert sum(s is not None for s in serial) > 100


# ---- Filters ----------------------------------------------------------------------------------


@pytest.mark.robustness
@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"hidden_layers": [(1, 0, 0)]}, TypeError, "Each hidden layer must contain 2 integers."),
        ({"hidden_layers": [(1,)]}, TypeError, "Each hidden layer must contain 2 integers."),
        ({"hidden_layers": [(2**32, 0)]}, ValueError, "Hidden layer values must fit uint32."),
        ({"hidden_layers": [(1, -1)]}, OverflowError, None),
        ({"hidden_layers": [3]}, TypeError, None),
        ({"hidden_layers": 3}, TypeError, None),
        ({"hidden_cells": "01"}, TypeError, "Hidden cells must be a sequence of unsigned integers."),
        ({"hidden_cells": b"01"}, TypeError, "Hidden cells must be a sequence of unsigned integers."),
        ({"hidden_cells": list(range(1025))}, ValueError, "Hidden cells must not contain more than 1024 items."),
        ({"hidden_cells": [-1]}, OverflowError, None),
        ({"hidden_cells": [1.5]}, TypeError, None),
        ({"hidden_references": b"\x00"}, TypeError, "Hidden references must be a sequence of placement paths."),
        ({"hidden_references": bytearray(1)}, TypeError, "Hidden references must be a sequence of placement paths."),
        ({"hidden_references": [b"\x00"]}, TypeError,
         "Hidden reference paths must be a sequence of unsigned integers."),
        ({"hidden_references": [[0]] * 1025}, ValueError, "Hidden references must not contain more than 1024 paths."),
        ({"hidden_references": [list(range(1025))]}, ValueError,
         "Hidden reference paths must not contain more than 1024 items."),
        ({"hidden_references": [[0] * 1024] * 64 + [[0]]}, ValueError,
         "Hidden references must not contain more than 65536 total IDs."),
    ],
)
def test_filter_parser_errors(nested, kwargs, error, message):
    with pytest.raises(error) as info:
        nested.pick(1, 1, **kwargs)
    if message:
        assert str(info.value) == message


@pytest.mark.robustness
@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"hidden_references": [[]]}, "Viewport visibility contains an empty reference path."),
        ({"hidden_references": [[0] * 1024] * 64}, "Viewport visibility contains an invalid reference path."),
        ({"hidden_references": [[2]]}, "Viewport visibility contains an invalid reference path."),  # CHILD's
        ({"hidden_references": [[0, 3]]}, "Viewport visibility contains an invalid reference path."),
        ({"hidden_cells": [99]}, "Viewport visibility contains an invalid cell ID."),
    ],
)
def test_visibility_errors(nested, kwargs, message):
    with pytest.raises(RuntimeError) as info:
        nested.pick(1, 1, **kwargs)
    assert str(info.value) == message


def test_many_hidden_layers_are_accepted_by_pick(nested):
    layers = [(k, 0) for k in range(1025)]
    assert hit(nested, 5, 5, hidden_layers=layers) is None


def test_hidden_layers(nested):
    assert hit(nested, 12, 12, hidden_layers=[(2, 0), (2, 0)]) == ("TOP", (1, 0))  # what lies below
    assert hit(nested, 12, 12, hidden_layers=[(7, 7)]) == ("CHILD", (2, 0))  # matches nothing
    assert hit(nested, 12, 12, hidden_layers=((2, 0), (1, 0))) is None
    assert hit(nested, 12, 12, hidden_layers=None) == ("CHILD", (2, 0))


def test_hidden_cells(nested):
    names = [c["name"] for c in nested.cells()]
    child, leaf, top = names.index("CHILD"), names.index("LEAF"), names.index("TOP")
    assert hit(nested, 22, 31, hidden_cells=[leaf]) == ("CHILD", (2, 0))
    assert hit(nested, 22, 31, hidden_cells=[child]) == ("TOP", (1, 0))  # with everything it places
    assert hit(nested, 22, 31, hidden_cells=[top]) is None
    assert hit(nested, 22, 31, hidden_cells=[]) == ("LEAF", (3, 0))


def test_hidden_reference_paths(nested):
    # [1] removes placement 1 of TOP in every element; [1, 2] only the array below it.
    assert nested.pick(20, 20, hidden_references=[[1]])["placement_path"] == [0]
    assert nested.pick(22, 31, hidden_references=[[1, 2]])["placement_path"] == [1]
    assert hit(nested, 22, 31, hidden_references=[[1, 2]]) == ("CHILD", (2, 0))
    assert nested.pick(12, 26, hidden_references=[[1, 2]])["placement_path"] == [0, 2]  # below placement 0
    # A prefix hides the longer path too; repeated paths share their nodes.
    assert hit(nested, 22, 31, hidden_references=[[1, 2], [1], [1, 2]]) == ("TOP", (1, 0))
    assert hit(nested, 20, 20, hidden_references=[[0], [1]]) == ("TOP", (1, 0))


# ---- Tree ------------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def twice():
    """TOP places B twice; B places C in a 2 × 1 array."""
    c = cell("C", Rectangle((0, 0), (1, 1)))
    b = cell("B", Rectangle((0, 0), (4, 4)))
    b.add_reference(Reference(c, (0, 5), columns=2, spacing=(2, 0)))
    top = cell("TOP", Rectangle((-1, -1), (0, 0)))
    top.add_reference(Reference(b, (10, 0)))
    top.add_reference(Reference(b, (20, 0), rotation=90))
    return scene_of(top)


def test_tree_shares_repeated_cells(twice):
    root = twice.tree()
    assert list(root) == ["cell_id", "name", "shared", "geometry_count", "effective_geometry_count", "references",
                          "truncated"]
    assert (root["name"], root["shared"], root["truncated"]) == ("TOP", False, False)
    first, second = root["references"]
    assert list(first) == ["child", "placement_id", "reference_index", "columns", "rows"]
    assert (first["placement_id"], first["reference_index"], second["reference_index"]) == (0, 0, 1)
    assert first["child"]["name"] == "B" and not first["child"]["shared"]
    assert len(first["child"]["references"]) == 1
    c = first["child"]["references"][0]
    assert (c["columns"], c["rows"], c["child"]["name"]) == (2, 1, "C")
    assert second["child"]["shared"] and second["child"]["references"] == []
    assert root["effective_geometry_count"] == 1 + 2 * (1 + 2) and root["geometry_count"] == 1


def test_tree_by_reference_boxes(twice):
    root = twice.tree(by_reference=True)
    assert list(root)[5:7] == ["bboxes", "bboxes_truncated"]
    assert root["bboxes"] == [pytest.approx((-1, -1, 20, 6))]
    first, second = (r["child"] for r in root["references"])
    assert not second["shared"]
    assert first["bboxes"] == [pytest.approx((10, 0, 14, 6))]
    assert second["bboxes"] == [pytest.approx((14, 0, 20, 4))]
    boxes = second["references"][0]["child"]["bboxes"]
    assert [tuple(b) for b in boxes] == [pytest.approx((14, 0, 15, 1)), pytest.approx((14, 2, 15, 3))]
    assert not any(n["bboxes_truncated"] for n in (root, first, second))


def test_tree_node_budget_placeholder_and_offset():
    leaf = cell("LEAF", Rectangle((0, 0), (1, 1)))
    top = Component("TOP", TECH)
    for k in range(10):
        top.add_reference(Reference(leaf, (2 * k, 0)))
    scene = scene_of(top)
    root = scene.tree(max_nodes=3)
    assert [r["placement_id"] for r in root["references"][:2]] == [0, 1]
    placeholder = root["references"][2]
    assert list(placeholder) == ["child"]
    assert placeholder["child"] == {"name": "... +8 more references (not shown)", "shared": False,
                                    "geometry_count": 0, "effective_geometry_count": 0, "placeholder": True,
                                    "offset": 2, "truncated": True, "references": []}
    assert root["truncated"]
    paged = scene.tree(max_nodes=3, offset=2)
    assert [r["placement_id"] for r in paged["references"][:2]] == [2, 3]
    assert [r["reference_index"] for r in paged["references"][:2]] == [2, 3]
    assert paged["references"][2]["child"]["offset"] == 4
    assert scene.tree(max_nodes=3, by_reference=True)["references"][2]["child"]["bboxes"] == []
    assert scene.tree(offset=10)["references"] == []
    full = scene.tree()
    assert len(full["references"]) == 10 and not full["truncated"]


def test_tree_depth_limits(twice):
    one = twice.tree(max_depth=1, by_reference=True)
    assert one["bboxes"] == [] and not one["truncated"]
    for reference in one["references"]:
        child = reference["child"]
        assert child["references"] == [] and not child["truncated"] and len(child["bboxes"]) == 1
    assert twice.tree(max_depth=0) == twice.tree()
    assert twice.tree(max_depth=12)["references"][0]["child"]["references"][0]["child"]["name"] == "C"


def test_tree_depth_cap_without_limit():
    level = cell("L14", Rectangle((0, 0), (1, 1)))
    for k in range(13, -1, -1):
        parent = Component(f"L{k}", TECH)
        parent.add_reference(level)
        level = parent
    scene = scene_of(level)
    node, depth = scene.tree(), 0
    while node["references"] and "placeholder" not in node["references"][0]["child"]:
        node, depth = node["references"][0]["child"], depth + 1
    assert depth == 11 and node["truncated"]
    assert node["references"][0]["child"]["name"] == "... +1 more references (not shown)"
    node, depth = scene.tree(max_depth=12), 0
    while node["references"]:
        node, depth = node["references"][0]["child"], depth + 1
    assert depth == 12 and not node["truncated"]


@pytest.mark.robustness
@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"max_depth": 13}, ValueError, "'max_depth' exceeds the tree depth limit."),
        ({"max_depth": -1}, OverflowError, None),
        ({"max_depth": "1"}, TypeError, None),
        ({"max_nodes": 0}, ValueError, "'max_nodes' must be greater than zero."),
        ({"offset": -1}, ValueError, "'offset' must not be negative."),
        ({"offset": 3}, ValueError, "'offset' exceeds the cell's placement count."),
        ({"path": 5}, TypeError, "'path' must be a sequence of placement IDs."),
        ({"path": [2]}, ValueError, "Tree path does not belong to the current cell."),  # B's placement
        ({"path": [0, 0]}, ValueError, "Tree path does not belong to the current cell."),
        ({"path": [-1]}, OverflowError, None),
        ({"path": [0], "offset": 2}, ValueError, "'offset' exceeds the cell's placement count."),
    ],
)
def test_tree_argument_errors(twice, kwargs, error, message):
    with pytest.raises(error) as info:
        twice.tree(**kwargs)
    if message:
        assert str(info.value) == message


def test_tree_path_starts_below(twice):
    node = twice.tree(path=[1], by_reference=True)
    assert node["name"] == "B" and node["bboxes"] == [pytest.approx((14, 0, 20, 4))]
    assert node["references"][0]["placement_id"] == 2
    leaf = twice.tree(path=(1, 2), by_reference=True)
    assert leaf["name"] == "C" and len(leaf["bboxes"]) == 2


def test_occurrence_cap_truncates_boxes():
    leaf = cell("LEAF", Rectangle((0, 0), (1, 1)))
    middle = Component("MIDDLE", TECH)
    middle.add_reference(Reference(leaf, (0, 0), columns=100, rows=100, spacing=(2, 2)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(middle, (0, 0), columns=1, rows=30, spacing=(0, 300)))
    scene = scene_of(top)
    root = scene.tree(by_reference=True)
    mid = root["references"][0]["child"]
    assert len(mid["bboxes"]) == 30 and not mid["bboxes_truncated"]
    child = mid["references"][0]["child"]
    assert len(child["bboxes"]) == 2000 and child["bboxes_truncated"]
    assert child["bboxes"][100] == pytest.approx((0, 2, 1, 3))  # element 100: column 0 of row 1
    below = scene.tree(by_reference=True, path=[0])
    assert len(below["references"][0]["child"]["bboxes"]) == 2000
    leaf_boxes = scene.cell_bboxes(scene.tree(path=[0, 1])["cell_id"])
    assert len(leaf_boxes) == 2000


# ---- Occurrence bounds -----------------------------------------------------------------------


def test_cell_bboxes(twice):
    names = [c["name"] for c in twice.cells()]
    assert twice.cell_bboxes(names.index("TOP")) == [pytest.approx((-1, -1, 20, 6))]
    boxes = twice.cell_bboxes(cell_id=names.index("C"))
    expected = [(10, 5, 11, 6), (12, 5, 13, 6), (14, 0, 15, 1), (14, 2, 15, 3)]
    assert [tuple(b) for b in boxes] == [pytest.approx(e) for e in expected]
    assert all(isinstance(b, tuple) and len(b) == 4 for b in boxes)


def test_cell_bboxes_edge_cases():
    empty = Component("EMPTY", TECH)
    unplaced = cell("UNPLACED", Rectangle((0, 0), (1, 1)))
    middle = cell("MIDDLE", Rectangle((0, 0), (1, 1)))
    middle.add_reference(empty)
    middle.add_reference(Reference(unplaced, (0, 0), columns=0))  # an empty repetition
    top = Component("TOP", TECH)
    top.add_reference(middle)
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    assert scene.cell_bboxes(names.index("EMPTY")) == []  # no geometry: no valid bounds
    assert scene.cell_bboxes(names.index("UNPLACED")) == []
    with pytest.raises(ValueError, match="^'cell_id' is out of range.$"):
        scene.cell_bboxes(len(names))
    with pytest.raises(TypeError):
        scene.cell_bboxes()


# The unsigned 64-bit arguments of the scene's methods: each call with its argument set to `value`.
UNSIGNED_ARGUMENTS = {
    "cell_bboxes": lambda scene, value: scene.cell_bboxes(value),
    "query generation": lambda scene, value: scene.query(0, 0, 1, 1, generation=value),
    "query max_instances": lambda scene, value: scene.query(0, 0, 1, 1, max_instances=value),
    "query max_depth": lambda scene, value: scene.query(0, 0, 1, 1, max_depth=value),
    "pick max_depth": lambda scene, value: scene.pick(0.5, 0.5, max_depth=value),
    "assets generation": lambda scene, value: scene.assets(generation=value),
}


@pytest.mark.robustness
@pytest.mark.parametrize("call", list(UNSIGNED_ARGUMENTS))
@pytest.mark.parametrize("value", [2**64, 2**64 + 1, 2**100, -(2**63) - 1])
def test_integers_beyond_64_bits_are_refused(nested, call, value):
    """An integer that needs more than 64 bits is refused, not taken modulo 2^64 (2^64 + 1 used to
    answer for cell 1, and a budget of 2^64 instances was one of none). A negative instance budget
    is refused by name."""
    if call == "query max_instances" and value < 0:
        with pytest.raises(ValueError, match="^Argument 'max_instances' must not be negative.$"):
            UNSIGNED_ARGUMENTS[call](nested, value)
        return
    with pytest.raises(OverflowError):
        UNSIGNED_ARGUMENTS[call](nested, value)


@pytest.mark.parametrize("call", list(UNSIGNED_ARGUMENTS))
def test_integers_of_64_bits_are_taken(nested, call):
    """The values next to the refused ones: 1 and 2^64 + 1 differ, -1 is 2^64 - 1 as before (but
    for the instance budget, which is never negative)."""
    if call == "cell_bboxes":
        assert nested.cell_bboxes(1) and nested.cell_bboxes(1) != nested.cell_bboxes(0)
        for value in (2**64 - 1, -1):
            with pytest.raises(ValueError, match="^'cell_id' is out of range.$"):
                nested.cell_bboxes(value)
        return
    if call == "query max_instances":
        assert nested.query(0, 0, 1, 1, max_instances=0) != nested.query(0, 0, 1, 1)
        with pytest.raises(RuntimeError, match="instance budget exceeds the packet limit"):
            UNSIGNED_ARGUMENTS[call](nested, 2**64 - 1)
        with pytest.raises(ValueError, match="^Argument 'max_instances' must not be negative.$"):
            UNSIGNED_ARGUMENTS[call](nested, -1)
        return
    assert UNSIGNED_ARGUMENTS[call](nested, 2**64 - 1) == UNSIGNED_ARGUMENTS[call](nested, -1)


def compare_opened(tmp_path, cached):
    """A layout written to GDSII and opened again (in memory, or served from its sidecar) answers
    picks, the tree and the occurrence bounds as the scene of the component does."""
    leaf = cell("LEAF", Rectangle((0, 0), (10, 2)), Polygon([(0, 3), (6, 3), (0, 8)]), layer=(3, 0))
    child = cell("CHILD", Rectangle((0, 0), (20, 20)), layer=(2, 0))
    child.add_reference(Reference(leaf, (0, 15), rotation=90, columns=3, rows=2, spacing=(5, 9)))
    top = cell("TOP", Rectangle((0, 0), (100, 100)))
    top.add_reference(Reference(child, (10, 10)))
    top.add_reference(Reference(child, (60, 15), x_reflection=True))
    path = tmp_path / "layout.gds"
    top.write_gds(str(path))
    ours = scene_of(top)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if cached:  # caching takes the default technology
            opened = Scene.open(str(path), cache_dir=str(tmp_path / "cache"))
        else:
            opened = Scene.open(str(path), TECH, cache_dir="")
    assert opened.metadata()["file_backed"] is cached
    rng = np.random.default_rng(17)
    hits = 0
    for x, y in rng.uniform(-5, 105, (500, 2)):
        p, q = ours.pick(x, y), opened.pick(x, y)
        assert (p is None) == (q is None)
        if p is not None:
            hits += 1
            assert (p["cell_name"], p["layer"], p["depth"]) == (q["cell_name"], q["layer"], q["depth"])
            assert p["aabb"] == pytest.approx(q["aabb"])
    assert hits > 300
    leaf_id = [c["name"] for c in opened.cells()].index("LEAF")
    leaf_boxes = opened.cell_bboxes(leaf_id)
    expected = ours.cell_bboxes([c["name"] for c in ours.cells()].index("LEAF"))
    assert len(leaf_boxes) == 12 and np.array(sorted(leaf_boxes)) == pytest.approx(np.array(sorted(expected)))
    assert np.array(opened.tree(by_reference=True)["bboxes"]) == pytest.approx(np.array(ours.tree(by_reference=True)["bboxes"]))


def test_scenes_opened_from_files_pick_and_list_alike(tmp_path):
    compare_opened(tmp_path, False)


def test_scenes_served_from_sidecars_pick_and_list_alike(tmp_path):
    """In a fresh interpreter, which may take the default technology."""
    code = (f"import pathlib, sys\nsys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})\n"
            f"import tessarindle\nimport test_viewport_queries as t\n"
            f"t.compare_opened(pathlib.Path({str(tmp_path)!r}), True)\n")
    run_code(code)
