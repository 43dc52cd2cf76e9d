"""The assets packet of a viewport scene: frame, resident slot streams and layer runs (section 1),
overlay definitions with their string table (section 4), atlas recipes (section 6) and the edges of
small non-resident cells (section 10), decoded byte by byte from _ViewportScene.assets."""

import math
import struct
import warnings

import numpy as np
import pytest

import sorvex
import gds_bytes as g
from child_process import in_child
from tessarindle import extension as ext

Scene = ext._ViewportScene
Component, Reference, Rectangle, Polygon = ext.Component, ext.Reference, ext.Rectangle, ext.Polygon

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECH = ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())
NONE = 0xFFFFFFFF


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def rectangles(name, count, layers=((1, 0),), size=1):
    component = Component(name, TECH)
    for i in range(count):
        component.add(layers[i % len(layers)], Rectangle((i * 2, 0), (i * 2 + size, size)))
    return component


def f32(value):
    return struct.unpack("<f", struct.pack("<f", value))[0]


# ---- Decoding -----------------------------------------------------------------------------------


def frame(packet):
    assert packet[:4] == b"TSLV"
    version, reserved, kind, flags, count, generation, total = struct.unpack_from("<HHHHIQQ", packet, 4)
    assert (version, reserved, kind, flags, count) == (1, 0, 1, 0, 4)
    assert total == len(packet)
    table = [struct.unpack_from("<IIQQ", packet, 32 + 24 * i) for i in range(count)]
    assert [entry[0] for entry in table] == [1, 4, 6, 10]
    offset = 32 + 24 * count
    for _, zero, at, size in table:
        assert zero == 0 and at == offset
        offset += size
    assert offset == total
    return generation, {entry[0]: packet[entry[2] : entry[2] + entry[3]] for entry in table}


def sections(scene, **kwargs):
    return frame(scene.assets(**kwargs))[1]


def slots_section(body):
    n, t, e = struct.unpack_from("<III", body, 0)
    at = 12
    tri_ranges = np.frombuffer(body, "<u4", 2 * n, at).reshape(n, 2)
    at += 8 * n
    edge_ranges = np.frombuffer(body, "<u4", 2 * n, at).reshape(n, 2)
    at += 8 * n
    records = []
    for _ in range(n):
        cx, cy = struct.unpack_from("<dd", body, at)
        rest = struct.unpack_from("<8f", body, at + 16)
        records.append({"center": (cx, cy), "bounds": rest[:4], "constant": rest[4], "color": rest[5:]})
        at += 48
    streams = {}
    for name, count, width in (("tri_pos", t, 2), ("tri_col", t, 3), ("edge_pos", e, 2), ("edge_col", e, 3)):
        streams[name] = np.frombuffer(body, "<f4", count * width, at).reshape(count, width)
        at += 4 * count * width
    (r,) = struct.unpack_from("<I", body, at)
    runs_per_slot = list(struct.unpack_from(f"<{n}I", body, at + 4))
    at += 4 + 4 * n
    runs = [struct.unpack_from("<4I", body, at + 16 * i) for i in range(r)]
    at += 16 * r
    assert at == len(body) == 16 + 68 * n + 16 * r + 20 * (t + e)
    return {"n": n, "T": t, "E": e, "tri_ranges": tri_ranges.tolist(), "edge_ranges": edge_ranges.tolist(),
            "records": records, **streams, "runs_per_slot": runs_per_slot, "runs": runs}


def overlay_section(body):
    header = struct.unpack_from("<12I", body, 0)
    c, l, p, k, *sizes, s, b, z0, z1 = header
    assert sizes == [32, 64, 80, 96] and (z0, z1) == (0, 0)
    at = 48
    cells = [struct.unpack_from("<8I", body, at + 32 * i) for i in range(c)]
    at += 32 * c
    labels = [struct.unpack_from("<4I4d2I8s", body, at + 64 * i) for i in range(l)]
    at += 64 * l
    ports = [struct.unpack_from("<4I8d", body, at + 80 * i) for i in range(p)]
    at += 80 * p
    connections = [struct.unpack_from("<8I8d", body, at + 96 * i) for i in range(k)]
    at += 96 * k
    entries = [struct.unpack_from("<II", body, at + 8 * i) for i in range(s)]
    at += 8 * s
    block = body[at:]
    assert len(block) == b
    strings = [block[o : o + n].decode() for o, n in entries]
    assert [o for o, _ in entries] == list(np.cumsum([0] + [n for _, n in entries])[:-1])
    return {"cells": cells, "labels": labels, "ports": ports, "connections": connections, "strings": strings}


def atlas_section(body):
    header = struct.unpack_from("<10I", body, 0)
    c, q, o = header[:3]
    assert header[3:] == (72, 112, 16, 4096, 65536, 4096, 65536)
    at = 40
    cells = []
    for i in range(c):
        values = struct.unpack_from("<4d6IQfI", body, at + 72 * i)
        cells.append({"bounds": values[:4], "slot": values[4], "layer": values[5:7], "flags": values[7],
                      "first": values[8], "count": values[9], "geometry_count": values[10],
                      "coverage": values[11]})
    at += 72 * c
    placements = []
    for i in range(q):
        values = struct.unpack_from("<8I10d", body, at + 112 * i)
        placements.append({"child": values[0], "kind": values[1], "completeness": values[2],
                           "first_offset": values[3], "offset_count": values[4], "explicit_count": values[5],
                           "columns": values[6], "rows": values[7], "linear": values[8:12],
                           "origin": values[12:14], "column_vector": values[14:16], "row_vector": values[16:18]})
    at += 112 * q
    assert len(body) == at + 16 * o
    return {"cells": cells, "placements": placements, "offsets": o}


def edge_section(body):
    header = struct.unpack_from("<8I", body, 0)
    c, r, s = header[:3]
    assert header[3:] == (40, 24, 16, 65536, 8388608)
    at = 32
    cells = [struct.unpack_from("<6I2d", body, at + 40 * i) for i in range(c)]
    at += 40 * c
    runs = [struct.unpack_from("<6I", body, at + 24 * i) for i in range(r)]
    at += 24 * r
    segments = np.frombuffer(body, "<f4", 4 * s, at).reshape(s, 4)
    assert len(body) == at + 16 * s
    return {"cells": cells, "runs": runs, "segments": segments}


# ---- Frame --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "make, sizes",
    [
        (lambda: Component("EMPTY", TECH), [16, 48 + 32 + 8 + 5, 40 + 72, 32]),
        (lambda: rectangles("ONE", 1), [16 + 68 + 16 + 20 * (6 + 8), 48 + 32 + 8 + 3, 40 + 72, 32]),
    ],
    ids=["empty top cell", "one rectangle"],
)
def test_section_sizes_and_offsets(make, sizes):
    packet = scene_of(make()).assets()
    frame(packet)
    table = [struct.unpack_from("<IIQQ", packet, 32 + 24 * i) for i in range(4)]
    assert [size for *_, size in table] == sizes
    assert table[0][2] == 128


@pytest.mark.parametrize(
    "kwargs, expected",
    [({}, 0), ({"generation": 5}, 5), ({"generation": 2**64 - 1}, 2**64 - 1), ({"generation": -1}, 2**64 - 1)],
)
def test_generation_is_echoed_in_64_bits(kwargs, expected):
    generation, _ = frame(scene_of(rectangles("G", 1)).assets(**kwargs))
    assert generation == expected


def test_generation_must_be_an_integer():
    scene = scene_of(rectangles("G", 1))
    with pytest.raises(TypeError):
        scene.assets(generation="5")
    with pytest.raises(TypeError):
        scene.assets(1, 2)
    with pytest.raises(OverflowError):
        scene.assets(generation=2**64 + 7)


# ---- Section 1: resident slots ------------------------------------------------------------------


def expected_streams(scene, cell_id, center):
    geometry = scene.geometry()
    colors = [np.array(layer["color"][:3], dtype=np.float32) / np.float32(255) for layer in scene.layers()]
    first, count = scene.cells()[cell_id]["geometry_range"]
    tri_pos, tri_col, edge_pos, edge_col = [], [], [], []
    for record in geometry["records"][first : first + count]:
        t0, tn = record["triangle_range"]
        e0, en = record["edge_range"]
        for index in geometry["triangles"][t0 : t0 + tn].ravel():
            tri_pos.append(geometry["mesh_vertices"][index] - center)
            tri_col.append(colors[record["layer"]])
        for index in geometry["edges"][e0 : e0 + en].ravel():
            edge_pos.append(geometry["mesh_vertices"][index] - center)
            edge_col.append(colors[record["layer"]])
    return [np.array(v, dtype=np.float32).reshape(-1, w) for v, w in
            ((tri_pos, 2), (tri_col, 3), (edge_pos, 2), (edge_col, 3))]


def test_slot_bytes_of_a_resident_rectangle():
    component = Component("R", TECH)
    component.add((1, 0), Rectangle((1, 2), (11, 6)))
    scene = scene_of(component)
    s = slots_section(sections(scene)[1])
    assert (s["n"], s["T"], s["E"]) == (1, 6, 8)
    assert s["tri_ranges"] == [[0, 6]] and s["edge_ranges"] == [[0, 8]]
    record = s["records"][0]
    assert record["center"] == (6.0, 4.0)
    assert record["bounds"] == (-5.0, -2.0, 5.0, 2.0)
    assert record["constant"] == 0.5
    color = scene.layers()[0]["color"]
    assert record["color"] == tuple(f32(np.float32(v) / np.float32(255)) for v in color[:3])
    tri_pos, tri_col, edge_pos, edge_col = expected_streams(scene, 0, np.array((6.0, 4.0)))
    for name, expected in (("tri_pos", tri_pos), ("tri_col", tri_col), ("edge_pos", edge_pos), ("edge_col", edge_col)):
        assert np.array_equal(s[name], expected), name
    assert s["runs_per_slot"] == [1] and s["runs"] == [(1, 0, 6, 8)]


def test_several_slots_have_contiguous_ranges_and_runs_by_layer():
    top = Component("TOP", TECH)
    a = rectangles("A", 3, layers=((1, 0), (2, 0)))
    b = Component("B", TECH)
    b.add((3, 5), Polygon([(0, 0), (4, 0), (4, 4), (2, 6), (0, 4)]))
    top.add_reference(a)
    top.add_reference(Reference(b, (50, 0)))
    scene = scene_of(top)
    cells = scene.cells()
    assert [c["geometry_slot"] for c in cells] == [-1, 0, 1]
    s = slots_section(sections(scene)[1])
    assert s["n"] == 2
    (t0, tn), (t1, tm) = s["tri_ranges"]
    (e0, en), (e1, em) = s["edge_ranges"]
    assert t0 == 0 and t1 == tn and tn + tm == s["T"]
    assert e0 == 0 and e1 == en and en + em == s["E"]
    # Records are grouped by layer: cell A has a run for each of its two layers.
    assert s["runs_per_slot"] == [2, 1]
    layers = {layer["id"]: layer["layer"] for layer in scene.layers()}
    assert [run[:2] for run in s["runs"]] == [(1, 0), (2, 0), (3, 5)]
    assert sum(run[2] for run in s["runs"][:2]) == tn and sum(run[3] for run in s["runs"][:2]) == en
    assert (s["runs"][2][2], s["runs"][2][3]) == (tm, em) == (9, 10)
    assert sorted(layers.values()) == [(1, 0), (2, 0), (3, 5)]
    for slot, cell_id in ((0, 1), (1, 2)):
        (lo_x, lo_y), (hi_x, hi_y) = cells[cell_id]["bounds"]
        center = np.array(s["records"][slot]["center"])
        assert center == pytest.approx(((lo_x + hi_x) / 2, (lo_y + hi_y) / 2))
        tri_pos, tri_col, edge_pos, edge_col = expected_streams(scene, cell_id, center)
        first_t, count_t = s["tri_ranges"][slot]
        first_e, count_e = s["edge_ranges"][slot]
        assert np.array_equal(s["tri_pos"][first_t : first_t + count_t], tri_pos)
        assert np.array_equal(s["tri_col"][first_t : first_t + count_t], tri_col)
        assert np.array_equal(s["edge_pos"][first_e : first_e + count_e], edge_pos)
        assert np.array_equal(s["edge_col"][first_e : first_e + count_e], edge_col)


def test_no_resident_cells_give_a_16_byte_section():
    top = Component("TOP", TECH)
    top.add_reference(rectangles("BIG", 4097))
    s = slots_section(sections(scene_of(top))[1])
    assert (s["n"], s["T"], s["E"], s["runs"]) == (0, 0, 0, [])


@pytest.mark.parametrize("resident", [True, False], ids=["section 1", "section 10"])
@pytest.mark.parametrize("layer", [(2**31, 0), (0, 2**31)])
def test_layer_numbers_of_2_31_or_more_fail_the_whole_packet(layer, resident):
    cell = rectangles("C", 1 if resident else 4097, layers=(layer,))
    scene = scene_of(cell)
    assert (scene.cells()[0]["geometry_slot"] >= 0) is resident
    message = "Viewport layer exceeds" if resident else "Viewport nonresident edge layer exceeds"
    with pytest.raises(RuntimeError, match=f"^{message} the packet limit.$"):
        scene.assets()
    fine = scene_of(rectangles("C", 1 if resident else 4097, layers=((2**31 - 1, 2**31 - 1),)))
    assert len(fine.assets()) > 128


# ---- Section 4: overlay definitions -------------------------------------------------------------


def overlay_scene():
    electrical = ext.PortSpec("Metal", 3, (0, 1), voltage_path=[(0, -1), (0, 1)])
    technology = ext.Technology("T", "1", {}, [], {"Strip": SPEC, "Metal": electrical}, sorvex.Medium())
    child = Component("A", technology)
    child.add((1, 0), Rectangle((0, 0), (10, 2)))
    child.add_port(ext.Port((0, 1), 0, SPEC, bend_radius=7), "B")
    child.add_port(ext.Port((10, 1), 180, SPEC, extended=False, inverted=True), "TOP")
    child.add_port(ext.Port((5, 0), 90, electrical), "")
    top = Component("TOP", technology)
    top.add((1, 0), ext.Label("A", (1, 2), "SE"))
    top.add((1, 0), ext.Label("hello", (3, 4), "O", rotation=30, scaling=2, x_reflection=True))
    r0 = top.add_reference(child)
    r1 = top.add_reference(Reference(child, (10, 0)))
    r2 = top.add_reference(Reference(child, (100, 0)))
    top.add_virtual_connection(r0, "TOP", r1, "B")  # endpoints at the same centre
    top.add_virtual_connection(r1, "TOP", r2, "B")
    return scene_of(top)


def test_overlay_entries_and_first_use_string_order():
    scene = overlay_scene()
    o = overlay_section(sections(scene)[4])
    # Cell names first, then label texts, port names and endpoint names, each string once.
    assert [p["name"] for p in scene.ports()] == ["", "B", "TOP"]
    assert o["strings"] == ["TOP", "A", "hello", "", "B"]
    index = {text: i for i, text in enumerate(o["strings"])}
    cells = scene.cells()
    for entry, cell in zip(o["cells"], cells):
        assert entry[0] == index[cell["name"]]
        assert entry[1:7] == (*cell["label_range"], *cell["port_range"], *cell["connection_range"])
        assert entry[7] == (NONE if cell["geometry_slot"] < 0 else cell["geometry_slot"])
    assert o["cells"][0][7] == NONE
    (l0, l1) = o["labels"]
    assert l0[:4] == (0, 0, index["A"], 0) and l1[2] == index["hello"]
    assert l0[4:6] == (1.0, 2.0) and l0[6:8] == (0.0, 1.0)
    assert l1[3] == 1 and l1[6:8] == (30.0, 2.0)
    assert l0[8] == 10 and l1[8] == 5 and l0[9] == 0  # SE, O
    ports = scene.ports()
    assert [entry[1] for entry in o["ports"]] == [index[p["name"]] for p in ports]
    flags = {p["name"]: p["electrical"] | p["extended"] << 1 | p["inverted"] << 2 for p in ports}
    assert {o["strings"][entry[1]]: entry[3] for entry in o["ports"]} == flags
    assert flags == {"B": 2, "TOP": 4, "": 3}
    by_name = {o["strings"][entry[1]]: entry for entry in o["ports"]}
    assert by_name["B"][4:7] == (0.0, 1.0, 0.0)
    # Width, then bend radius.
    assert by_name["B"][10:12] == (2.0, 7.0) and by_name[""][10] == 3.0
    for port in ports:
        assert by_name[port["name"]][7:10] == pytest.approx(tuple(port["input_vector"]))
    connections = scene.connections()
    assert len(o["connections"]) == 2
    for entry, connection in zip(o["connections"], connections):
        assert entry[1] == connection["definition_id"]
        assert (o["strings"][entry[2]], o["strings"][entry[3]]) == connection["endpoint_names"]
        assert entry[5:8] == (0, 0, 0)
        assert entry[8:10] == pytest.approx(connection["centers"][0])
        assert entry[10:12] == pytest.approx(connection["normals"][0])
        assert entry[12:14] == pytest.approx(connection["centers"][1])
    assert [entry[4] for entry in o["connections"]] == [1, 0]


# ---- Section 6: atlas recipes -------------------------------------------------------------------


def test_top_cell_with_placements_has_no_recipe_but_its_children_do():
    leaf = rectangles("LEAF", 1)
    mid = Component("MID", TECH)
    mid.add_reference(leaf)
    mid.add_reference(Reference(leaf, (5, 0), columns=2, rows=3, spacing=(3, 4)))
    top = Component("TOP", TECH)
    top.add_reference(mid)
    scene = scene_of(top)
    a = atlas_section(sections(scene)[6])
    cells = a["cells"]
    assert [bool(c["flags"] & 16) for c in cells] == [False, True, True]
    assert [(c["first"], c["count"]) for c in cells] == [(0, 0), (0, 2), (2, 0)]
    placements = scene.placements()
    assert [p["child"] for p in a["placements"]] == [placements[1]["child_cell"], placements[2]["child_cell"]]
    grid = a["placements"][1]
    assert (grid["kind"], grid["completeness"], grid["offset_count"], grid["explicit_count"]) == (0, 1, 0, 0)
    assert (grid["columns"], grid["rows"]) == (2, 3)
    assert grid["origin"] == (5.0, 0.0) and grid["column_vector"] == (3.0, 0.0) and grid["row_vector"] == (0.0, 4.0)
    assert grid["linear"] == (1.0, 0.0, -0.0, 1.0)
    assert a["offsets"] == 0


def test_only_top_cell_is_accepted_with_no_placements():
    a = atlas_section(sections(scene_of(Component("EMPTY", TECH)))[6])
    assert a["placements"] == [] and a["offsets"] == 0
    (cell,) = a["cells"]
    assert cell["flags"] == 16 and (cell["first"], cell["count"]) == (0, 0)
    assert cell["layer"] == (NONE, NONE) and cell["coverage"] == 0.0 and cell["geometry_count"] == 0
    assert cell["bounds"] == (0.0, 0.0, 0.0, 0.0) and cell["slot"] == NONE


@pytest.mark.parametrize(
    "rotation, reflection, scaling",
    [(0, False, 1), (90, False, 2), (30, True, 0.5), (180, True, 1)],
)
def test_placement_linear_part(rotation, reflection, scaling):
    leaf = rectangles("LEAF", 1)
    mid = Component("MID", TECH)
    mid.add_reference(Reference(leaf, (3, 4), rotation, scaling, reflection))
    top = Component("TOP", TECH)
    top.add_reference(mid)
    (p,) = atlas_section(sections(scene_of(top))[6])["placements"]
    theta = rotation * math.pi / 180
    s = -1 if reflection else 1
    expected = (scaling * math.cos(theta), scaling * math.sin(theta), -s * scaling * math.sin(theta),
                s * scaling * math.cos(theta))
    assert p["linear"] == pytest.approx(expected, abs=1e-15)
    a, b, c, d = p["linear"]
    assert (a * 1 + c * 0 + p["origin"][0], b * 1 + d * 0 + p["origin"][1]) == pytest.approx(
        (3 + scaling * math.cos(theta), 4 + scaling * math.sin(theta)))


def test_more_than_4096_placements_reject_the_cell_and_its_ancestors():
    leaf = rectangles("LEAF", 1)
    wide = Component("WIDE", TECH)
    for i in range(4097):
        wide.add_reference(Reference(leaf, (2 * i, 0)))
    ok = Component("OK", TECH)
    for i in range(4096):
        ok.add_reference(Reference(leaf, (2 * i, 10)))
    holder = Component("HOLDER", TECH)
    holder.add_reference(wide)
    top = Component("TOP", TECH)
    top.add_reference(holder)
    top.add_reference(ok)
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    cells = atlas_section(sections(scene)[6])["cells"]
    accepted = {name: bool(c["flags"] & 16) for name, c in zip(names, cells)}
    assert accepted == {"TOP": False, "HOLDER": False, "OK": True, "WIDE": False, "LEAF": True}
    assert cells[names.index("OK")]["count"] == 4096


def test_placement_budget_rejects_the_cell_that_exceeds_it_and_later_cells_fit_what_is_left():
    leaf = rectangles("LEAF", 1)
    top = Component("TOP", TECH)
    parts = []
    for j in range(17):  # 16 cells of 4096 placements fill the budget of 65536
        part = Component(f"P{j}", TECH)
        for i in range(4096 if j < 16 else 1):
            part.add_reference(Reference(leaf, (2 * i, 3 * j)))
        parts.append(part)
    for part in parts:
        top.add_reference(part)
    extra = Component("EXTRA", TECH)
    extra.add_reference(leaf)
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    a = atlas_section(sections(scene)[6])
    accepted = {name: bool(c["flags"] & 16) for name, c in zip(names, a["cells"])}
    assert [accepted[f"P{j}"] for j in range(16)] == [True] * 16
    assert accepted["P16"] is False  # nothing left for it
    assert len(a["placements"]) == 65536


def test_budget_leftover_is_used_by_later_cells():
    leaf = rectangles("LEAF", 1)
    top = Component("TOP", TECH)
    sizes = [4096] * 15 + [4000, 4096, 96]  # the 4096 after 4000 does not fit, the 96 does
    for j, size in enumerate(sizes):
        part = Component(f"P{j}", TECH)
        for i in range(size):
            part.add_reference(Reference(leaf, (2 * i, 3 * j)))
        top.add_reference(part)
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    a = atlas_section(sections(scene)[6])
    accepted = [bool(c["flags"] & 16) for name, c in zip(names, a["cells"]) if name.startswith("P")]
    assert accepted == [True] * 16 + [False, True]
    assert len(a["placements"]) == 65536


def test_explicit_offsets_from_an_oasis_file(tmp_path):
    from oasis_format import file_with
    from test_viewport_open import o_cell, o_place, o_rect, x_list_repetition

    path = tmp_path / "offsets.oas"
    path.write_bytes(file_with(o_cell("TOP") + o_place("MID", 0, 0)
                               + o_cell("MID") + o_place("LEAF", 5, 7, repetition=x_list_repetition(10, 20))
                               + o_cell("LEAF") + o_rect(0, 0, 4, 4)))
    scene = Scene.open(str(path), technology=TECH, cache_dir="")
    body = sections(scene)[6]
    a = atlas_section(body)
    (p,) = a["placements"]
    assert (p["kind"], p["completeness"], p["first_offset"], p["offset_count"], p["explicit_count"]) == (1, 1, 0, 3, 3)
    assert p["origin"] == (500 * 1e-5, 700 * 1e-5)  # nanometres in scene units, times 1e-5
    offsets = struct.unpack_from("<6d", body, len(body) - 48)
    assert offsets == (0.0, 0.0, 0.01, 0.0, 0.03, 0.0)


def test_dominant_layer_and_coverage():
    # Resident: exact coverage; equal areas on two layers go to the lower layer index.
    tie = Component("TIE", TECH)
    tie.add((7, 0), Rectangle((0, 0), (2, 1)))
    tie.add((3, 0), Rectangle((0, 1), (1, 3)))
    tie.add((9, 0), Rectangle((4, 0), (5, 1)))
    big = rectangles("BIG", 4097, layers=((3, 0), (7, 0), (7, 0)))  # not resident: sampled
    flat = Component("FLAT", TECH)
    flat.add((9, 0), Rectangle((0, 0), (0, 5)))  # zero area counts once per record
    flat.add((7, 0), Rectangle((1, 0), (1, 5)))
    flat.add((9, 0), Rectangle((2, 0), (2, 5)))
    top = Component("TOP", TECH)
    for i, child in enumerate((tie, big, flat)):
        top.add_reference(Reference(child, (0, 10 * i)))
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    cells = dict(zip(names, atlas_section(sections(scene)[6])["cells"]))
    assert cells["TIE"]["layer"] == (3, 0)
    assert cells["TIE"]["coverage"] == f32(5 / 15)
    assert cells["TIE"]["flags"] == 1 | 2 | 4 | 16
    # Only the first 256 records count, all on (3, 0), although (7, 0) holds most of the cell.
    assert cells["BIG"]["layer"] == (3, 0) and cells["BIG"]["coverage"] == 1.0
    assert cells["BIG"]["flags"] == 1 | 2 | 8 | 16 and cells["BIG"]["slot"] == NONE
    assert cells["BIG"]["geometry_count"] == 4097
    assert cells["FLAT"]["layer"] == (9, 0) and cells["FLAT"]["coverage"] == 0.0
    assert cells["TIE"]["bounds"] == (0.0, 0.0, 500000 * 1e-5, 300000 * 1e-5)  # multiplied, not divided


# ---- Section 10: non-resident edges -------------------------------------------------------------


def polygons(name, count, sides, layer=(1, 0)):
    component = Component(name, TECH)
    for i in range(count):
        ring = [(3 * i + math.cos(2 * math.pi * k / sides), math.sin(2 * math.pi * k / sides)) for k in range(sides)]
        component.add(layer, Polygon(ring))
    return component


def test_nonresident_edges_cells_runs_and_segments():
    resident = rectangles("RES", 2)
    big = rectangles("BIG", 4097, layers=((2, 0), (4, 0), (2, 0)))
    top = Component("TOP", TECH)  # empty top cell: no records, left out
    top.add_reference(resident)
    top.add_reference(Reference(big, (0, 20)))
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    e = edge_section(sections(scene)[10])
    (cell,) = e["cells"]
    big_id = names.index("BIG")
    assert cell[:6] == (big_id, 1, 0, 2, 0, 4097 * 4)
    (lo_x, lo_y), (hi_x, hi_y) = scene.cells()[big_id]["bounds"]
    assert cell[6:] == ((lo_x + hi_x) / 2, (lo_y + hi_y) / 2)
    layers = {layer["layer"]: layer["color"] for layer in scene.layers()}
    # Records come grouped by layer: layer (2, 0) holds 2731 rectangles, (4, 0) 1366.
    assert [run[:4] for run in e["runs"]] == [(2, 0, 0, 2731 * 4), (4, 0, 2731 * 4, 1366 * 4)]
    for run in e["runs"]:
        r, g, b, _ = layers[run[:2]]
        assert run[4] == r | g << 8 | b << 16 and run[5] == 0
    geometry = scene.geometry()
    first, count = scene.cells()[big_id]["geometry_range"]
    expected = []
    for record in geometry["records"][first : first + count]:
        e0, en = record["edge_range"]
        for a, b in geometry["edges"][e0 : e0 + en]:
            pa, pb = geometry["mesh_vertices"][a], geometry["mesh_vertices"][b]
            expected.append((pa[0] - cell[6], pa[1] - cell[7], pb[0] - cell[6], pb[1] - cell[7]))
    assert np.array_equal(e["segments"], np.array(expected, dtype=np.float32))


def test_cell_over_65536_edges_is_skipped_and_later_cells_stay():
    over = polygons("OVER", 4097, 16)  # 65552 edges
    after = rectangles("AFTER", 4097)
    top = Component("TOP", TECH)
    top.add_reference(over)
    top.add_reference(Reference(after, (0, 50)))
    scene = scene_of(top)
    names = [c["name"] for c in scene.cells()]
    e = edge_section(sections(scene)[10])
    assert [cell[0] for cell in e["cells"]] == [names.index("AFTER")]
    assert e["cells"][0][2:6] == (0, 1, 0, 4097 * 4)


def test_cells_without_edges_are_left_out():
    dots = Component("DOTS", TECH)
    for i in range(4097):
        dots.add((1, 0), Rectangle((i, 0), (i, 0)))  # zero-size: no triangles, no edges
    e = edge_section(sections(scene_of(dots))[10])
    assert e["cells"] == [] and e["runs"] == [] and len(e["segments"]) == 0


def star(points, inner, outer, dx=0):
    return [(round(math.cos(2 * math.pi * i / points) * (outer if i % 2 else inner)) + dx,
             round(math.sin(2 * math.pi * i / points) * (outer if i % 2 else inner))) for i in range(points)]


# Records of each kind a scene held in memory stores: rectangles it derives, rings whose mesh follows
# them, copies sharing an earlier ring's mesh, and meshes of their own (a ring with a hole).
ASSET_RECORDS = {
    "rectangles": [[(0, 0), (40, 0), (40, 30), (0, 30)], [(100, 0), (150, 0), (150, 10), (100, 10)]],
    "star and its copy": [star(24, 50, 90), star(24, 50, 90, dx=300)],
    "ring with a hole": [[(0, 0), (200, 0), (200, 200), (0, 200), (0, 0), (50, 50), (50, 150), (150, 150),
                          (150, 50), (50, 50)]],
    "mixed layers": [[(0, 0), (40, 0), (40, 30), (0, 30)], star(12, 20, 40, dx=200), star(12, 20, 40, dx=400)],
}


@in_child(timeout=120)  # a sidecar belongs to the default technology, which both opens take here
@pytest.mark.parametrize("rings", ASSET_RECORDS.values(), ids=ASSET_RECORDS.keys())
def test_resident_streams_alike_held_in_memory_and_served_from_a_sidecar(tmp_path, rings):
    path = tmp_path / "records.gds"
    path.write_bytes(g.library(g.structure("TOP", *(
        g.boundary([(1000 * x, 1000 * y) for x, y in ring], layer=1 + k % 2) for k, ring in enumerate(rings)))))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        in_memory = Scene.open(str(path), cache_dir="")
        Scene.open(str(path), cache_dir=str(tmp_path / "cache"))
        served = Scene.open(str(path), cache_dir=str(tmp_path / "cache"))
    assert [scene.metadata()["cache_hit"] for scene in (in_memory, served)] == [False, True]
    slots = sections(in_memory)[1]
    assert struct.unpack_from("<I", slots)[0] == 1
    assert slots == sections(served)[1]
