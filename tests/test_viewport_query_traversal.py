"""_ViewportScene.query, the walk over the hierarchy: placements with rotation, reflection and
magnification in visiting order, depth limits, the instance budget with its proxy boxes, aggregate
and abort, counts beyond 32 bits, huge sub-pixel arrays answered by one atlas block or one proxy
box, and the visibility filters."""

import math
import warnings

import pytest

import sorvex
from tessarindle import extension as ext

from viewport_query_packets import parse

Scene = ext._ViewportScene
Component, Reference, Rectangle = ext.Component, ext.Reference, ext.Rectangle

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECH = ext.Technology(
    "T",
    "1",
    {
        "red": ext.LayerSpec((1, 0), "red", "#ff0000", "solid"),
        "green": ext.LayerSpec((2, 0), "green", "#00ff00", "solid"),
        "blue": ext.LayerSpec((3, 0), "blue", "#0000ff", "solid"),
    },
    [],
    {"Strip": SPEC},
    sorvex.Medium(),
)
AGGREGATE = 0xFFFFFFFF


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def rectangle_cell(name, corner=(0, 0), size=(1, 1), layer=(1, 0)):
    component = Component(name, TECH)
    component.add(layer, Rectangle(corner, (corner[0] + size[0], corner[1] + size[1])))
    return component


def cell_ids(scene):
    return {c["name"]: c["id"] for c in scene.cells()}


def slots(scene):
    return {c["name"]: c["geometry_slot"] for c in scene.cells()}


def close(values, expected):
    return list(values) == pytest.approx(list(expected), rel=1e-6, abs=1e-5)


def placement_matrix(rotation=0.0, scaling=1.0, x_reflection=False):
    """(m00, m01, m10, m11): reflection about the x axis, then scaling, then rotation."""
    c, s = math.cos(math.radians(rotation)), math.sin(math.radians(rotation))
    r = -1.0 if x_reflection else 1.0
    return (scaling * c, -r * scaling * s, scaling * s, r * scaling * c)


def packed(matrix, translation, anchor, origin):
    """The packed transform of an instance: column by column, then the anchor's image from the origin."""
    m00, m01, m10, m11 = matrix
    ax, ay = anchor
    return (m00, m10, m01, m11, m00 * ax + m01 * ay + translation[0] - origin[0],
            m10 * ax + m11 * ay + translation[1] - origin[1])


# ---- Placements and depth -----------------------------------------------------------------------


def test_placed_arrays_in_visiting_order():
    """TOP places MID rotated and magnified, then reflected; MID holds a 2 x 1 array of LEAF."""
    leaf = rectangle_cell("LEAF", (0, 0), (2, 1))
    mid = Component("MID", TECH)
    mid.add_reference(Reference(leaf, (1, 0), columns=2, rows=1, spacing=(3, 0)))
    top = Component("TOP", TECH)
    placements = [dict(origin=(10, 0), rotation=90, scaling=2), dict(origin=(0, 20), x_reflection=True)]
    for p in placements:
        top.add_reference(Reference(mid, p["origin"], rotation=p.get("rotation", 0), scaling=p.get("scaling", 1),
                                    x_reflection=p.get("x_reflection", False)))
    scene = scene_of(top)
    origin = (-30.0, -30.0)
    s2 = parse(scene.query(-30, -30, 30, 30))[2]
    leaf_slot = slots(scene)["LEAF"]
    assert s2["slot_order"] == [leaf_slot] and s2["proxies"] == []
    expected = []
    for p in placements:
        matrix = placement_matrix(p.get("rotation", 0), p.get("scaling", 1), p.get("x_reflection", False))
        m00, m01, m10, m11 = matrix
        for element_x in (1, 4):  # elements in column order inside MID, placement by placement
            translation = (m00 * element_x + p["origin"][0], m10 * element_x + p["origin"][1])
            expected.append(packed(matrix, translation, (1.0, 0.5), origin))
    got = s2["slots"][leaf_slot]
    assert len(got) == len(expected)
    for g, e in zip(got, expected):
        assert close(g, e)
    assert s2["total"] == 4


def test_magnified_element_outside_the_view_is_not_visited():
    leaf = rectangle_cell("LEAF")
    top = Component("TOP", TECH)
    top.add_reference(Reference(leaf, (0, 0), columns=4, rows=1, spacing=(2, 0), scaling=3))
    scene = scene_of(top)
    # Elements at x = 0, 2, 4, 6, each 3 µm wide: a view up to x = 3.5 meets the first two.
    s2 = parse(scene.query(-1, -1, 3.5, 2))[2]
    got = s2["slots"][slots(scene)["LEAF"]]
    assert [round(t[4] - 2.5, 6) for t in got] == [0.0, 2.0]  # anchor 0.5 scaled by 3, origin -1
    assert all(close(t[:4], (3, 0, 0, 3)) for t in got)


def nested():
    """TOP (red) > MID (green) at (3, 0) > LEAF (blue) at (0, 3) inside MID."""
    leaf = rectangle_cell("LEAF", (0, 0), (2, 2), (3, 0))
    mid = rectangle_cell("MID", (0, 0), (2, 2), (2, 0))
    mid.add_reference(Reference(leaf, (0, 3)))
    top = rectangle_cell("TOP", (0, 0), (2, 2), (1, 0))
    top.add_reference(Reference(mid, (3, 0)))
    return scene_of(top)


@pytest.mark.parametrize("max_depth, drawn", [(0, {"TOP", "MID", "LEAF"}), (1, {"TOP"}), (2, {"TOP", "MID"}),
                                              (3, {"TOP", "MID", "LEAF"})])
def test_max_depth(max_depth, drawn):
    scene = nested()
    by_slot = {slot: name for name, slot in slots(scene).items()}
    s2 = parse(scene.query(-1, -1, 10, 10, max_depth=max_depth))[2]
    assert {by_slot[slot] for slot in s2["slot_order"]} == drawn
    assert s2["total"] == len(drawn) and s2["proxies"] == []
    if "LEAF" in drawn:
        assert close(s2["slots"][slots(scene)["LEAF"]][0], (1, 0, 0, 1, 5, 5))  # anchor (1, 1) at (3, 3) + (1, 1)


# ---- Budgets ------------------------------------------------------------------------------------


def test_zero_budget_summarises_a_resident_top_with_its_subtree():
    leaf = rectangle_cell("LEAF", layer=(2, 0))
    top = rectangle_cell("TOP", (0, 0), (2, 2), (1, 0))
    top.add_reference(Reference(leaf, (3, 0), columns=3, rows=1, spacing=(2, 0)))
    scene = scene_of(top)
    p = parse(scene.query(-1, -1, 20, 20, max_instances=0))
    s2 = p[2]
    assert s2["slots"] == {} and s2["total"] == 4
    # One kind-1 box for the whole subtree in the colour of TOP's first visible layer; the
    # placements are not visited.
    (proxy,) = s2["proxies"]
    assert (proxy["cell"], proxy["kind"]) == (cell_ids(scene)["TOP"], 1)
    assert close(proxy["box"], (1, 1, 8, 2)) and close(proxy["colour"], (1, 0, 0, 1))
    assert p["flags"] == 1
    assert p[7] == dict(origin=(-1.0, -1.0), proxies=[], blocks=[])


REFERENCES = 65540


@pytest.fixture(scope="module")
def many_references():
    """TOP places LEAF 65540 times, one reference each, on a 2 µm pitch 300 to a row; OTHER once, far off."""
    leaf = rectangle_cell("LEAF")
    other = rectangle_cell("OTHER", layer=(2, 0))
    top = Component("TOP", TECH)
    top.add_reference(Reference(other, (-50, -50)))
    for k in range(REFERENCES):
        top.add_reference(Reference(leaf, (2 * (k % 300), 2 * (k // 300))))
    return scene_of(top)


def reference_box(k):
    return (2 * (k % 300), 2 * (k // 300), 1, 1)


@pytest.mark.parametrize(
    "budget, hide_other, resident, individual, aggregate_of, flags",
    [
        (200000, False, REFERENCES, 0, None, 0),
        (5, False, 5, 65535, None, 1),  # the 65535th box is the last individual one
        (4, False, 4, 65535, [REFERENCES - 1], 1),
        (0, False, 0, 65535, list(range(65535, REFERENCES)), 1),
        (4, True, 4, 65536, None, 1),  # with filters 65536 boxes fit
        (0, True, 0, 65536, None, 1 | 16),  # the 65537th aborts the walk
    ],
)
def test_instance_budget_proxy_boxes_aggregate_and_abort(many_references, budget, hide_other, resident, individual,
                                                         aggregate_of, flags):
    scene = many_references
    ids = cell_ids(scene)
    hidden = [ids["OTHER"]] if hide_other else None
    p = parse(scene.query(-1, -1, 700, 500, max_instances=budget, hidden_cells=hidden))
    s2 = p[2]
    assert p["flags"] == flags
    assert sum(len(v) for v in s2["slots"].values()) == resident
    proxies = s2["proxies"]
    assert len(proxies) == individual + (aggregate_of is not None)
    # Placements in order: the first `resident` are drawn, each later one is a kind-1 box.
    for k in (0, individual - 1) if individual else ():
        proxy = proxies[k]
        assert (proxy["cell"], proxy["kind"]) == (ids["LEAF"], 1)
        assert close(proxy["box"], [v + (1 if i < 2 else 0) for i, v in enumerate(reference_box(resident + k))])
    if aggregate_of is not None:
        proxy = proxies[-1]
        assert (proxy["cell"], proxy["kind"]) == (AGGREGATE, 1)
        x0 = min(reference_box(k)[0] for k in aggregate_of)
        y0 = min(reference_box(k)[1] for k in aggregate_of)
        x1 = max(reference_box(k)[0] + 1 for k in aggregate_of)
        y1 = max(reference_box(k)[1] + 1 for k in aggregate_of)
        assert close(proxy["box"], (x0 + 1, y0 + 1, x1 - x0, y1 - y0))
    if not flags & 16:
        assert s2["total"] == REFERENCES


def test_abort_in_the_middle_of_a_window():
    """LEAF places a hidden cell, so every LEAF occurrence is affected and entered; without budget each
    gives a kind-0 box of its own geometry, until the 65537th aborts the walk."""
    hidden = rectangle_cell("HIDDEN", (0.2, 0.2), (0.1, 0.1), (2, 0))
    leaf = rectangle_cell("LEAF")
    leaf.add_reference(Reference(hidden, (0, 0)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(leaf, (0, 0), columns=300, rows=300, spacing=(2, 2)))
    scene = scene_of(top)
    ids = cell_ids(scene)
    p = parse(scene.query(-1, -1, 700, 700, max_instances=0, hidden_cells=[ids["HIDDEN"]]))
    assert p["flags"] == 1 | 16
    s2 = p[2]
    assert s2["slots"] == {} and len(s2["proxies"]) == 65536
    assert s2["total"] == 65537  # the occurrence whose box aborted the walk is counted, no later one
    for k in (0, 299, 300, 65535):  # row by row, column by column
        proxy = s2["proxies"][k]
        assert (proxy["cell"], proxy["kind"]) == (ids["LEAF"], 0)
        assert close(proxy["box"], (2 * (k % 300) + 1, 2 * (k // 300) + 1, 1, 1))


def array_hierarchy(outer):
    """TOP holds an outer x outer array of B, B a 10 x 10 array of A, A a 10 x 10 array of LEAF."""
    leaf = rectangle_cell("LEAF")
    a = Component("A", TECH)
    a.add_reference(Reference(leaf, (0, 0), columns=10, rows=10, spacing=(2, 2)))
    b = Component("B", TECH)
    b.add_reference(Reference(a, (0, 0), columns=10, rows=10, spacing=(20, 20)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(b, (0, 0), columns=outer, rows=outer, spacing=(200, 200)))
    return scene_of(top)


@pytest.mark.parametrize("outer, total, flags", [(655, 655 * 655 * 10000, 1), (656, 0xFFFFFFFF, 1 | 2)])
def test_represented_total_beyond_32_bits(outer, total, flags):
    scene = array_hierarchy(outer)
    p = parse(scene.query(-1, -1, 200 * outer, 200 * outer))
    assert p[2]["total"] == total
    assert p["flags"] == flags
    (proxy,) = p[2]["proxies"]
    assert proxy["kind"] == 1 and proxy["cell"] == cell_ids(scene)["B"]


# ---- Huge arrays of sub-pixel elements ----------------------------------------------------------


@pytest.fixture(scope="module")
def million_array():
    leaf = rectangle_cell("LEAF")
    top = Component("TOP", TECH)
    top.add_reference(Reference(leaf, (0, 0), columns=1000, rows=1000, spacing=(2, 2)))
    return scene_of(top)


# The view [100, 300] x [100, 200] meets columns 50..150 and rows 50..100 of the array.
WINDOW = (101, 51)


@pytest.mark.parametrize(
    "options, block",
    [
        (dict(viewport_width=160, viewport_height=80, min_cell_pixels=1), (2, 0)),  # 0.8 px: class 2
        (dict(viewport_width=360, viewport_height=180, min_cell_pixels=2), (1, 1)),  # 1.8 px: class 1, resident
        (dict(viewport_width=160, viewport_height=80, min_cell_pixels=1, max_instances=1000), (2, 0)),
        (dict(viewport_width=160, viewport_height=80, max_instances=1000), None),  # over budget: one proxy box
    ],
)
def test_million_element_array_is_one_record(million_array, options, block):
    scene = million_array
    p = parse(scene.query(100, 100, 300, 200, **options))
    s2, s7 = p[2], p[7]
    assert s2["total"] == WINDOW[0] * WINDOW[1]
    assert s2["slots"] == {} and s7["proxies"] == []
    if block is None:
        assert s7["blocks"] == []
        (proxy,) = s2["proxies"]
        assert proxy["kind"] == 1 and close(proxy["box"], (0, 0, 200, 100))
        assert p["flags"] == 1
        return
    assert s2["proxies"] == [] and p["flags"] == 0
    (b,) = s7["blocks"]
    kind, resident = block
    assert (b["cell"], b["kind"], b["resident"], b["columns"], b["rows"]) == (
        cell_ids(scene)["LEAF"], kind, resident, *WINDOW)
    assert b["slot"] == slots(scene)["LEAF"]
    assert close(b["transform"], (1, 0, 0, 1, 0, 0))  # element (50, 50) at (100, 100), the origin
    assert close(b["column_step"] + b["row_step"], (2, 0, 0, 2))


def test_hidden_layers_force_class_0(million_array):
    p = parse(million_array.query(100, 100, 300, 200, viewport_width=160, viewport_height=80, min_cell_pixels=1,
                                  hidden_layers=[(3, 0)]))
    assert p[7]["blocks"] == [] and p[8] is None
    (instances,) = p[2]["slots"].values()
    assert len(instances) == WINDOW[0] * WINDOW[1]


# ---- Filters ------------------------------------------------------------------------------------


def two_mids():
    """TOP places MID at (0, 0) and (0, 10) (placements 0 and 1); MID (green) places LEAF (placement 2)."""
    leaf = rectangle_cell("LEAF", (0, 0), (1, 1), (3, 0))
    mid = rectangle_cell("MID", (0, 0), (4, 4), (2, 0))
    mid.add_reference(Reference(leaf, (2, 2)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(mid, (0, 0)))
    top.add_reference(Reference(mid, (0, 10)))
    return scene_of(top)


@pytest.mark.parametrize(
    "filters, mid_y, leaf_y",
    [
        (dict(), [0, 10], [2, 12]),
        (dict(hidden_references=[[0, 2]]), [0, 10], [12]),  # LEAF of the first MID only
        (dict(hidden_references=[[1]]), [0], [2]),
        (dict(hidden_cells=["LEAF"]), [0, 10], []),
        (dict(hidden_cells=["MID"]), [], []),
    ],
)
def test_hidden_references_and_cells(filters, mid_y, leaf_y):
    scene = two_mids()
    ids, slot = cell_ids(scene), slots(scene)
    if "hidden_cells" in filters:
        filters = dict(hidden_cells=[ids[name] for name in filters["hidden_cells"]])
    s2 = parse(scene.query(-1, -1, 20, 20, **filters))[2]
    # Anchors: MID's centre (2, 2), LEAF's (0.5, 0.5); the origin is (-1, -1).
    assert [round(t[5] - 3, 6) for t in s2["slots"].get(slot["MID"], [])] == mid_y
    assert [round(t[5] - 1.5, 6) for t in s2["slots"].get(slot["LEAF"], [])] == leaf_y
    assert s2["proxies"] == []
