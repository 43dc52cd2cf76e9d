"""_ViewportScene.query: geometry of non-resident cells sent inline (section 3) with its budgets and
layer runs, the direct path of a large flat top cell with its coarse density image (section 9), and
the density image of sub-pixel repetitions (section 8)."""

import math
import os
import platform
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

import gds_bytes as gds
from child_process import in_child
from viewport_query_packets import parse

Scene = ext._ViewportScene
Component, Reference, Rectangle = ext.Component, ext.Reference, ext.Rectangle

RED, GREEN, BLUE = (1, 0), (2, 0), (3, 0)
COLOURS = {RED: "#ff0000ff", GREEN: "#00ff00ff", BLUE: "#0000ff80"}
TECH = ext.Technology(
    "T", "1", {f"L{k[0]}": ext.LayerSpec(k, "", c, "solid") for k, c in COLOURS.items()}, [], {}, sorvex.Medium()
)
VERTEX_BUDGET = 1_000_000


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def query(scene, box, **kwargs):
    return parse(scene.query(*box, **kwargs))


def squares(name, count, layers=(RED,), columns=64, pitch=2.0, size=1.0):
    """`count` squares on a lattice, layers taken in turn; returns the component and the corners."""
    component = Component(name, TECH)
    corners = [((i % columns) * pitch, (i // columns) * pitch) for i in range(count)]
    for i, (x, y) in enumerate(corners):
        component.add(layers[i % len(layers)], Rectangle((x, y), (x + size, y + size)))
    return component, corners


def cell_index(scene, name):
    return next(k for k, cell in enumerate(scene.cells()) if cell["name"] == name)


def layer_colour(scene, layer):
    (record,) = [r for r in scene.layers() if r["layer"] == layer]
    return np.array(record["color"][:3], np.float32) / np.float32(255)


def check_run_colours(scene, s3):
    """Every vertex of a run carries its layer's colour; the run counts add up to the lists."""
    layers = scene.layers()
    t = e = 0
    for run in s3["runs"]:
        record = layers[[r["layer"] for r in layers].index((run["layer"], run["datatype"]))]
        colour = np.array(record["color"][:3], np.float32) / np.float32(255)
        assert np.all(s3["triangle_colours"][t : t + run["triangle_vertices"]] == colour)
        assert np.all(s3["edge_colours"][e : e + run["edge_vertices"]] == colour)
        t += run["triangle_vertices"]
        e += run["edge_vertices"]
    assert t == len(s3["triangles"]) and e == len(s3["edges"])


def touching(corners, box, size=1.0):
    x0, y0, x1, y1 = box
    return sum(1 for x, y in corners if x + size >= x0 and x <= x1 and y + size >= y0 and y <= y1)


# ---- Inline geometry of a non-resident cell -------------------------------------------------------


def test_non_resident_cell_is_sent_inline():
    # 4,096 squares and a bar across the whole cell (filed in many buckets): 4,097 records, too many
    # for a resident slot. The cell is placed turned by a quarter and moved.
    big, corners = squares("BIG", 4096)
    big.add(RED, Rectangle((0, 0.2), (127, 0.4)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(big, (500, 20), rotation=90))
    scene = scene_of(top)
    big_index = cell_index(scene, "BIG")
    assert scene.cells()[big_index]["geometry_slot"] == -1
    p = query(scene, (350, 0, 520, 160))
    s3 = p[3]
    assert p["flags"] == 0 and p[2]["proxies"] == []
    assert (len(s3["triangles"]), len(s3["edges"])) == (6 * 4097, 8 * 4097)
    (run,) = s3["runs"]
    assert (run["key"], run["layer"], run["datatype"]) == (big_index, 1, 0)
    assert run["triangle_vertices"] == 6 * 4097 and run["edge_vertices"] == 8 * 4097
    check_run_colours(scene, s3)
    # Positions are world positions relative to the query's minimum corner: the cell's box
    # (0, 0)-(127, 127) turned and moved to (373, 20)-(500, 147).
    assert s3["origin"] == (350.0, 0.0)
    assert s3["triangles"].min(axis=0) == pytest.approx([23, 20])
    assert s3["triangles"].max(axis=0) == pytest.approx([150, 147])
    assert run["box"] == pytest.approx((23, 20, 150, 147))
    assert p[2]["total"] == 4097

    # A part of the cell: only the records that touch the view, each once.
    view = (500 - 30.5, 20 + 10.5, 500 - 0.1, 20 + 40.5)  # local x 10.5..40.5, y 0.1..30.5
    local = (view[1] - 20, 500 - view[2], view[3] - 20, 500 - view[0])
    part = query(scene, view)[3]
    expected = touching(corners, local) + 1  # and the bar
    assert expected == 16 * 16 + 1
    assert len(part["triangles"]) == 6 * expected and len(part["edges"]) == 8 * expected


def test_runs_follow_layers_and_hidden_layers_are_neither_drawn_nor_counted():
    big, corners = squares("BIG", 4097, layers=(RED, GREEN))
    top = Component("TOP", TECH)
    top.add_reference(Reference(big))
    scene = scene_of(top)
    p = query(scene, (-1, -1, 200, 200))
    runs = p[3]["runs"]
    assert sum(r["triangle_vertices"] for r in runs) == 6 * 4097
    assert {r["layer"] for r in runs} == {1, 2}
    # Runs of one cell and occurrence start anew only where the layer changes.
    assert all(a["layer"] != b["layer"] for a, b in zip(runs, runs[1:]))
    check_run_colours(scene, p[3])

    hidden = query(scene, (-1, -1, 200, 200), hidden_layers=[GREEN])
    red = sum(1 for i in range(4097) if i % 2 == 0)
    (run,) = hidden[3]["runs"]
    assert run["layer"] == 1 and run["triangle_vertices"] == 6 * red
    assert hidden[2]["total"] == red
    check_run_colours(scene, hidden[3])


def test_runs_split_by_cell_and_occurrence():
    a, _ = squares("A", 4097)
    b, _ = squares("B", 4097)
    top = Component("TOP", TECH)
    top.add_reference(Reference(a, (0, 0)))
    top.add_reference(Reference(a, (1000, 0)))
    top.add_reference(Reference(b, (0, 1000)))
    scene = scene_of(top)
    p = query(scene, (-10, -10, 1200, 1200))
    runs = p[3]["runs"]
    keys = [r["key"] for r in runs]
    assert sorted(keys) == sorted([cell_index(scene, "A")] * 2 + [cell_index(scene, "B")])
    assert len({r["box"] for r in runs}) == 3
    assert all(r["triangle_vertices"] == 6 * 4097 for r in runs)
    check_run_colours(scene, p[3])


def test_cell_past_the_vertex_budget_keeps_what_fitted_and_gets_a_proxy_box():
    # Each square costs 14 vertices: 71,428 fit in 1,000,000, the next one does not.
    big, _ = squares("BIG", 80000, columns=300)
    other, _ = squares("OTHER", 4097)
    top = Component("TOP", TECH)
    top.add_reference(Reference(big))
    top.add_reference(Reference(other, (0, 1000)))
    scene = scene_of(top)
    fitted = VERTEX_BUDGET // 14
    alone = query(scene, (-10, -10, 700, 600))  # the large cell only
    assert len(alone[3]["triangles"]) == 6 * fitted and alone["flags"] == 1
    (proxy,) = alone[2]["proxies"]
    assert (proxy["cell"], proxy["kind"]) == (cell_index(scene, "BIG"), 0)
    assert proxy["box"] == pytest.approx((10, 10, 599, 533))  # the cell's box, from the origin (-10, -10)
    p = query(scene, (-10, -10, 700, 1200))
    assert len(p[3]["triangles"]) == 6 * fitted and len(p[3]["edges"]) == 8 * fitted
    assert p["flags"] & 1
    proxies = p[2]["proxies"]
    # One kind-0 box for the cell that did not fit, one for the cell met after the budget ran out.
    assert [(x["cell"], x["kind"]) for x in proxies] == [(cell_index(scene, "BIG"), 0), (cell_index(scene, "OTHER"), 0)]
    assert proxies[0]["colour"] == pytest.approx(tuple(layer_colour(scene, RED)) + (1.0,))


# Rectangles from a file, each drawn from another corner and turning the other way, so that their
# corner codes differ: (first corner, then the rest) in nm.
DRAWN_RECTANGLES = [
    [(0, 0), (2000, 0), (2000, 1000), (0, 1000)],
    [(5000, 1000), (5000, 0), (3000, 0), (3000, 1000)],
    [(8000, 0), (8000, 1500), (6000, 1500), (6000, 0)],
    [(9000, 1500), (11000, 1500), (11000, 0), (9000, 0)],
]


def placed_mesh(scene, placement, layers, view):
    """Triangles and edges of the records of the placed cell on `layers` that meet `view` (µm), as
    tuples of their corners in order, placed as the placement places them (rounded to 0.1 nm);
    sorted, as the walk's order of records is its own. Also the number of those records."""
    m = placement
    c, s = math.cos(math.radians(m["rotation"])), math.sin(math.radians(m["rotation"]))
    r = -1.0 if m["x_reflection"] else 1.0
    matrix = m["scaling"] * np.array([[c, -r * s], [s, r * c]])
    geometry = scene.geometry()
    vertices = geometry["mesh_vertices"] @ matrix.T + np.array(m["origin"])
    triangles, edges, records = [], [], 0
    for record in geometry["records"]:
        (x0, y0), (x1, y1) = record["bounds"]
        corners = np.array([(x0, y0), (x1, y1)]) @ matrix.T + np.array(m["origin"])
        low, high = corners.min(axis=0), corners.max(axis=0)
        if (record["cell"] != m["child_cell"] or scene.layers()[record["layer"]]["layer"] not in layers
                or high[0] < view[0] or low[0] > view[2] or high[1] < view[1] or low[1] > view[3]):
            continue
        records += 1
        t0, tn = record["triangle_range"]
        e0, en = record["edge_range"]
        triangles += [tuple(map(tuple, vertices[t].round(4))) for t in geometry["triangles"][t0 : t0 + tn]]
        edges += [tuple(map(tuple, vertices[e].round(4))) for e in geometry["edges"][e0 : e0 + en]]
    return triangles, edges, records


def sent_mesh(s3, size):
    """The section's triangles (three vertices each) or edges (two) as world corners, sorted."""
    points = (s3["triangles"] if size == 3 else s3["edges"]).astype(np.float64) + np.array(s3["origin"])
    return sorted(tuple(map(tuple, group.round(4))) for group in points.reshape(-1, size, 2))


@pytest.mark.parametrize("storage", ["memory", "sidecar"])
@in_child(timeout=120)  # a sidecar belongs to the default technology, which the open installs
def test_rectangles_are_sent_as_their_mesh_placed(tmp_path, storage):
    # A cell past the resident slots' record limit (4,096 squares, every fifth a triangle on a layer
    # of its own, and four rectangles drawn from different corners on a third layer) placed turned,
    # mirrored and magnified, and turned the other way: every triangle and edge sent inline is the
    # record's own mesh, corner by corner in its order, within a run of its own layer (rectangles
    # and other shapes follow each other in the lists), and each record sent counts once; hidden
    # layers and records beside the view are neither sent nor counted.
    def lattice_shape(x, y, k):
        if k % 5 == 2:
            return gds.boundary([(x, y), (x + 1000, y), (x, y + 1000)], layer=3)
        return gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000)])

    squares = [lattice_shape(2000 * (k % 64), 3000 + 2000 * (k // 64), k) for k in range(4096)]
    leaf = gds.structure("LEAF", *(gds.boundary(points, layer=2) for points in DRAWN_RECTANGLES), *squares)
    top = gds.structure("TOP", gds.sref("LEAF", (500000, 20000), reflect=True, magnification=2.0, angle=90.0),
                        gds.sref("LEAF", (-300000, 0), angle=270.0))
    path = tmp_path / "rectangles.gds"
    path.write_bytes(gds.library(top, leaf))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        if storage == "memory":
            scene = Scene.open(str(path), technology=TECH, cache_dir="")
        else:
            Scene.open(str(path), cache_dir=str(tmp_path / "cache"))
            scene = Scene.open(str(path), cache_dir=str(tmp_path / "cache"))
            assert scene.metadata()["cache_hit"]
    assert scene.cells()[cell_index(scene, "LEAF")]["geometry_slot"] == -1
    assert {r["source_type"] for r in scene.geometry()["records"]} == {"rectangle", "polygon"}
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    whole = (x0 - 1, y0 - 1, x1 + 1, y1 + 1)
    # The part view's edges fall between the squares of the first placement.
    for view, hidden, counted in ((whole, [], 8200), (whole, [(2, 0)], 8192), ((521, 43, 600.5, 119), [], None)):
        p = query(scene, view, hidden_layers=hidden)
        assert p[2]["proxies"] == [] and p["flags"] == 0
        expected_triangles, expected_edges, records = [], [], 0
        by_layer = {layer: (set(), set()) for layer in ((1, 0), (2, 0), (3, 0))}
        for placement in scene.placements():
            triangles, edges, placed = placed_mesh(scene, placement, set(by_layer) - set(hidden), view)
            expected_triangles += triangles
            expected_edges += edges
            records += placed
            for layer, (layer_triangles, layer_edges) in by_layer.items():
                triangles, edges, _ = placed_mesh(scene, placement, {layer}, view)
                layer_triangles.update(triangles)
                layer_edges.update(edges)
        assert counted is None or records == counted
        assert 0 < records < 8200 or counted is not None
        assert p[2]["total"] == records
        assert sent_mesh(p[3], 3) == sorted(expected_triangles)
        assert sent_mesh(p[3], 2) == sorted(expected_edges)
        t = e = 0
        for run in p[3]["runs"]:
            run_section = dict(p[3], triangles=p[3]["triangles"][t : t + run["triangle_vertices"]],
                               edges=p[3]["edges"][e : e + run["edge_vertices"]])
            layer_triangles, layer_edges = by_layer[(run["layer"], run["datatype"])]
            assert set(sent_mesh(run_section, 3)) <= layer_triangles and set(sent_mesh(run_section, 2)) <= layer_edges
            t += run["triangle_vertices"]
            e += run["edge_vertices"]
        assert len({run["layer"] for run in p[3]["runs"]}) == 3 - len(hidden) or counted is None


@pytest.mark.parametrize("storage", ["memory", "sidecar"])
@in_child(timeout=120)  # a sidecar belongs to the default technology, which the open installs
def test_rectangles_of_a_file_run_by_occurrence_up_to_the_vertex_budget(tmp_path, storage):
    # A leaf of 4,100 squares of a file (past the resident slots' record limit) placed 18 times side
    # by side: its rectangles go inline, one run per occurrence (the same cell and layer, another
    # box), until the vertex budget holds no further square; the occurrence it ran out in keeps what
    # fitted and gets a proxy box over it.
    per_leaf, occurrences, pitch = 4100, 18, 150000
    leaf = gds.structure("LEAF", *(gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000)])
                                   for x, y in ((2000 * (i % 64), 2000 * (i // 64)) for i in range(per_leaf))))
    top = gds.structure("TOP", *(gds.sref("LEAF", (pitch * k, 0)) for k in range(occurrences)))
    path = tmp_path / "occurrences.gds"
    path.write_bytes(gds.library(top, leaf))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        cache = "" if storage == "memory" else str(tmp_path / "cache")
        if cache:
            Scene.open(str(path), cache_dir=cache)
        scene = Scene.open(str(path), cache_dir=cache)
    assert scene.metadata()["cache_hit"] == bool(cache)
    leaf_index = cell_index(scene, "LEAF")
    assert scene.cells()[leaf_index]["geometry_slot"] == -1
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    p = query(scene, (x0 - 1, y0 - 1, x1 + 1, y1 + 1))
    fitted = VERTEX_BUDGET // 14
    full, last = divmod(fitted, per_leaf)
    assert full == occurrences - 1 and last > 0
    runs = p[3]["runs"]
    assert [r["triangle_vertices"] for r in runs] == [6 * per_leaf] * full + [6 * last]
    assert [r["edge_vertices"] for r in runs] == [8 * per_leaf] * full + [8 * last]
    assert {r["key"] for r in runs} == {leaf_index}
    # Each run's box is its occurrence's: the leaf moved by the pitch (µm, from the origin x0 - 1).
    width = runs[0]["box"][2] - runs[0]["box"][0]
    for k, run in enumerate(runs):
        assert run["box"][0] == pytest.approx(1 + pitch / 1000 * k)
        assert run["box"][2] - run["box"][0] == pytest.approx(width)
    assert len(p[3]["triangles"]) == 6 * fitted and len(p[3]["edges"]) == 8 * fitted
    # Every square sent lies in its run's box.
    t = 0
    for run in runs:
        corners = p[3]["triangles"][t : t + run["triangle_vertices"]]
        low, high = np.array(run["box"][:2]), np.array(run["box"][2:])
        assert np.all(corners >= low - 1e-3) and np.all(corners <= high + 1e-3)
        t += run["triangle_vertices"]
    (proxy,) = p[2]["proxies"]
    assert (proxy["cell"], proxy["kind"]) == (leaf_index, 0) and p["flags"] == 1
    assert proxy["box"][0] == pytest.approx(runs[-1]["box"][0])
    assert p[2]["total"] == fitted + 1  # the square that did not fit counts as well


@pytest.mark.skipif(platform.system() != "Linux" or platform.libc_ver()[0] != "glibc",
                    reason="page faults of glibc's heap on Linux")
@pytest.mark.parametrize("own_settings", [False, True])
@in_child(timeout=120)  # the allocator's settings are the process's own
def test_large_packets_of_a_pan_are_written_into_memory_used_before(tmp_path, own_settings):
    # Views of five sizes over a leaf placed 18 times, each packet near 20 MB, in rounds: after the
    # first rounds a packet lands in memory an earlier one used, instead of in fresh pages (each
    # faulted in and cleared as it is written, most of a view's time again). A process that names
    # allocator settings of its own keeps glibc's (read at its start, so here they stay the
    # defaults), under which about two packets in five land in fresh pages.
    import resource

    if own_settings:
        os.environ["MALLOC_TRIM_THRESHOLD_"] = "131072"

    leaf = gds.structure("LEAF", *(gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000)])
                                   for x, y in ((2000 * (i % 64), 2000 * (i // 64)) for i in range(4100))))
    top = gds.structure("TOP", *(gds.sref("LEAF", (150000 * k, 0)) for k in range(18)))
    path = tmp_path / "pan.gds"
    path.write_bytes(gds.library(top, leaf))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene = Scene.open(str(path), cache_dir="")
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    pages = faults = 0
    for k in range(20):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        packet = scene.query(x0 - 1, y0 - 1, x0 + (x1 - x0) * (1 - 0.03 * (k % 5)), y1 + 1)
        if k >= 10:
            faults += resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
            pages += len(packet) // 4096
    assert pages > 20000 and (faults >= pages // 10 if own_settings else faults < pages // 10), (faults, pages)


@pytest.mark.skipif(platform.system() != "Linux", reason="page faults on Linux")
@in_child(timeout=120)  # a fresh process: no memory of earlier packets to land in
def test_first_full_view_of_a_flat_file_is_written_into_pages_the_open_used(tmp_path):
    # 20,000 polygons of 40 points on four layers: the full view fills the vertex budget (a packet
    # of about 20 MB). Its first query writes into pages the open's staging had in memory, where
    # the packet would otherwise fault in every page; the bytes are the same as those of a later
    # query and of a scene whose first query was a small view (which gave the pages back).
    import resource

    def ring(k, points=40):
        cx, cy, r = 3000 * (k % 150), 3000 * (k // 150), 1000 + 7 * (k % 97)
        return [(round(cx + r * math.cos(2 * math.pi * j / points + k)),
                 round(cy + 0.6 * r * math.sin(2 * math.pi * j / points + k))) for j in range(points)]

    path = tmp_path / "flat.gds"
    path.write_bytes(gds.library(gds.structure("TOP", *(gds.boundary(ring(k), layer=1 + k * 7 % 4)
                                                       for k in range(20000)))))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene, other = (Scene.open(str(path), cache_dir="") for _ in range(2))
    (x0, y0), (x1, y1) = scene.metadata()["bounds"]
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    first = scene.query(x0, y0, x1, y1)
    faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before
    pages = len(first) // 4096
    assert pages > 4000 and faults < pages // 2, (faults, pages)
    assert parse(first)[3]["triangles"].shape[0] > VERTEX_BUDGET // 2
    assert scene.query(x0, y0, x1, y1) == first
    other.query(x0, y0, x0 + 1, y0 + 1)
    assert other.query(x0, y0, x1, y1) == first


def opened_both_ways(path, cache):
    """The file's scene held in memory and over the sidecar a first open published; its leaves are
    past the resident slots' record limit."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        memory = Scene.open(str(path), cache_dir="")
        Scene.open(str(path), cache_dir=str(cache))
        sidecar = Scene.open(str(path), cache_dir=str(cache))
    assert not memory.metadata()["file_backed"] and sidecar.metadata()["cache_hit"]
    assert all(cell["geometry_slot"] == -1 for cell in memory.cells() if cell["name"].startswith("LEAF"))
    return memory, sidecar


@in_child(timeout=120)  # a sidecar belongs to the default technology, which both opens take here
def test_blocks_of_distinct_leaves_query_alike_in_memory_and_over_the_sidecar(tmp_path):
    # Two blocks, each placing two distinct leaves past the resident slots' record limit (squares
    # and triangles on two layers), the top cell placing the blocks turned and mirrored beside
    # rectangles of its own: the leaves' geometry is sent inline, read in place from the scene held
    # in memory and through the checked accessors over the sidecar. Every view of a zoom and pan
    # sequence (cutting through the leaves' bucket grids), with small cells summarised and with a
    # layer hidden, answers with the same bytes from both.
    def leaf(k):
        shapes = [gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000)], layer=1 + i % 2)
                  if i % 7 else gds.boundary([(x, y), (x + 1000 + 100 * k, y), (x, y + 1000)], layer=2)
                  for i, (x, y) in enumerate((2000 * (i % 64), 2000 * (i // 64)) for i in range(4100))]
        return gds.structure(f"LEAF{k}", *shapes)

    blocks = [gds.structure(f"B{b}", gds.sref(f"LEAF{2 * b}", (0, 0)),
                            gds.sref(f"LEAF{2 * b + 1}", (140000, 0), angle=90.0)) for b in range(2)]
    top = gds.structure("TOP", gds.sref("B0", (0, 0)), gds.sref("B1", (300000, 20000), reflect=True),
                        *(gds.boundary([(x, -5000), (x + 3000, -5000), (x + 3000, -2000), (x, -2000)], layer=3)
                          for x in range(0, 600000, 10000)))
    path = tmp_path / "blocks.gds"
    path.write_bytes(gds.library(top, *blocks, *(leaf(k) for k in range(4))))
    memory, sidecar = opened_both_ways(path, tmp_path / "cache")
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    views = []
    for level in range(5):
        w, h = (x1 - x0) / 2**level, (y1 - y0) / 2**level
        for cx, cy in ((0.37, 0.61), (0.62, 0.4), (0.15, 0.2)):
            x, y = x0 + cx * (x1 - x0), y0 + cy * (y1 - y0)
            views.append((x - w / 2, y - h / 2, x + w / 2, y + h / 2))
    options = [dict(viewport_width=1024.0, viewport_height=768.0), dict(viewport_width=1024.0, viewport_height=768.0,
               min_cell_pixels=40.0), dict(viewport_width=300.0, viewport_height=200.0, hidden_layers=[(1, 0)])]
    inline = 0
    for view in views:
        for kwargs in options:
            packet = memory.query(*view, **kwargs)
            assert sidecar.query(*view, **kwargs) == packet, (view, kwargs)
            inline += len(parse(packet)[3]["runs"]) > 0
    assert inline > len(views)


@in_child(timeout=120)  # a sidecar belongs to the default technology, which both opens take here
def test_leaves_of_mixed_shapes_query_alike_in_memory_and_over_the_sidecar(tmp_path):
    # Leaves past the resident slots' record limit whose shapes take turns: rotated ellipses of 8 to
    # 64 points (turning either way), squares, squares cut to a square hole, one triangle repeated (a shared mesh) and
    # L-shapes on two layers. Held in memory, a shape whose triangles and edges are its own mesh
    # vertices is kept as those vertices until the packet is written, between the shapes listed
    # whole and the rectangles kept as corners; over the sidecar each is read through the checked
    # accessors. Every view of a zoom sequence, whole and with a layer hidden, answers with the
    # same bytes from both.
    def shape(i, x, y):
        kind = i % 5
        if kind == 0:
            k = 8 + i % 57
            a, b, turn = 450 + i % 40, 150 + i % 200, 0.37 * i
            t = np.arange(k) * (2 * math.pi / k)
            ex, ey = a * np.cos(t), b * np.sin(t)
            points = np.stack([ex * math.cos(turn) - ey * math.sin(turn) + x + 500,
                               ex * math.sin(turn) + ey * math.cos(turn) + y + 500], axis=1).round().astype(int)
            if i % 2:  # clockwise
                points = points[::-1]
            return gds.boundary([tuple(p) for p in points.tolist()], layer=1)
        if kind == 1:
            return gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000)], layer=1 + i % 2)
        if kind == 2:
            return gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 1000), (x, y + 1000), (x, y + 500),
                                 (x + 250, y + 500), (x + 250, y + 750), (x + 750, y + 750), (x + 750, y + 250),
                                 (x + 250, y + 250), (x + 250, y + 500), (x, y + 500)], layer=2)
        if kind == 3:
            return gds.boundary([(x, y), (x + 900, y), (x, y + 700)], layer=1)
        return gds.boundary([(x, y), (x + 1000, y), (x + 1000, y + 300), (x + 300, y + 300), (x + 300, y + 1000),
                             (x, y + 1000)], layer=1 + i % 2)

    def leaf(k):
        return gds.structure(f"LEAF{k}", *(shape(i + k, 2000 * (i % 64), 2000 * (i // 64)) for i in range(4100)))

    top = gds.structure("TOP", gds.sref("LEAF0", (0, 0)), gds.sref("LEAF1", (140000, 0), angle=90.0),
                        gds.sref("LEAF0", (300000, 20000), reflect=True, magnification=1.5))
    path = tmp_path / "mixed.gds"
    path.write_bytes(gds.library(top, leaf(0), leaf(1)))
    memory, sidecar = opened_both_ways(path, tmp_path / "cache")
    assert {r["source_type"] for r in memory.geometry()["records"]} >= {"rectangle", "polygon"}
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    views = [(x0 - 1, y0 - 1, x1 + 1, y1 + 1)]
    for level in range(1, 5):
        w, h = (x1 - x0) / 2**level, (y1 - y0) / 2**level
        for cx, cy in ((0.37, 0.61), (0.62, 0.4)):
            x, y = x0 + cx * (x1 - x0), y0 + cy * (y1 - y0)
            views.append((x - w / 2, y - h / 2, x + w / 2, y + h / 2))
    options = [dict(viewport_width=1024.0, viewport_height=768.0), dict(hidden_layers=[(2, 0)])]
    sent = 0
    for view in views:
        for kwargs in options:
            packet = memory.query(*view, **kwargs)
            assert sidecar.query(*view, **kwargs) == packet, (view, kwargs)
            sent += len(parse(packet)[3]["triangles"])
    assert sent > 0


# ---- Direct path of a flat top cell -------------------------------------------------------------


@pytest.fixture(scope="module")
def flat():
    """A flat top cell of 80,000 squares on three layers in turn: it has a direct field."""
    component, corners = squares("FLAT", 80000, layers=(RED, GREEN, BLUE), columns=300)
    scene = scene_of(component)
    assert scene.metadata()["direct_field_width"] > 0
    return scene, corners


def test_flat_top_cell_partly_in_view_arrives_sorted_by_layer(flat):
    scene, corners = flat
    view = (0, 0, 100.5, 100.5)
    p = query(scene, view, viewport_width=512, viewport_height=512, min_cell_pixels=1)
    assert p["flags"] == 0 and p[9] is None
    runs = p[3]["runs"]
    assert [(r["layer"], r["key"]) for r in runs] == [(1, 0), (2, 0), (3, 0)]
    visible = [i for i, (x, y) in enumerate(corners) if x <= 100.5 and y <= 100.5]
    for k, run in enumerate(runs):
        assert run["triangle_vertices"] == 6 * sum(1 for i in visible if i % 3 == k)
    assert p[2]["total"] == len(visible)
    check_run_colours(scene, p[3])
    # Within a run the records come in index order: here row by row, then along the row.
    t = 0
    for run in runs:
        firsts = p[3]["triangles"][t : t + run["triangle_vertices"] : 6]
        order = sorted(range(len(firsts)), key=lambda k: (round(float(firsts[k][1])), round(float(firsts[k][0]))))
        assert order == list(range(len(firsts)))
        t += run["triangle_vertices"]


def coarse_size(meta, box, field_box, width, height):
    """The coarse image's size for a view that holds the whole field box (both in µm)."""
    s = min(1.0, 1024 / width, 768 / height)
    tw, th = math.floor(width * s + 0.5), math.floor(height * s + 0.5)
    qw, qh = box[2] - box[0], box[3] - box[1]
    fw, fh = field_box[2] - field_box[0], field_box[3] - field_box[1]
    w = min(max(math.floor(max(tw, 1) * fw / qw + 0.5), 1), meta["direct_field_width"])
    h = min(max(math.floor(fh * max(th, 1) / qh + 0.5), 1), meta["direct_field_height"])
    return w, h


@pytest.mark.parametrize(
    "box, width, height",
    [((0, 0, 599, 533), 1024, 768), ((0, 0, 599, 533), 500, 300), ((-100, -50, 700, 600), 640, 480),
     ((0, 0, 599, 533), 2048, 1536)],
)
def test_flat_top_cell_past_the_budgets_gives_a_coarse_density_image(flat, box, width, height):
    scene, corners = flat
    p = query(scene, box, viewport_width=width, viewport_height=height, min_cell_pixels=0.5)
    assert p["flags"] == 8
    assert p[3]["runs"] == [] and len(p[3]["triangles"]) == 0 and len(p[3]["edges"]) == 0
    assert p[2]["proxies"] == []
    # The walk counted every visible record up to the one that no longer fitted.
    assert p[2]["total"] == VERTEX_BUDGET // 14 + 1
    image = p[9]
    field_box = (0.0, 0.0, 599.0, 533.0)
    assert image["box"] == pytest.approx(field_box)
    assert (image["width"], image["height"]) == coarse_size(scene.metadata(), box, field_box, width, height)
    assert image["pixels"][..., 3].max() > 0
    assert p[8] is None


@pytest.mark.parametrize("options", [dict(viewport_width=0.0, viewport_height=768.0, min_cell_pixels=1.0),
                                     dict(viewport_width=1024.0, viewport_height=768.0)])
def test_without_pixel_sizes_the_flat_top_cell_is_not_the_direct_path(flat, options):
    # No coarse image: the records are sent one by one until the budget runs out, then a proxy box.
    scene, _ = flat
    p = query(scene, (0, 0, 599, 533), **options)
    assert p["flags"] == 1 and p[9] is None
    assert len(p[3]["triangles"]) == 6 * (VERTEX_BUDGET // 14)
    assert [(x["cell"], x["kind"]) for x in p[2]["proxies"]] == [(0, 0)]


# ---- Density image ------------------------------------------------------------------------------


def grid_scene(columns=100, rows=100, leaf_size=0.25):
    leaf = Component("LEAF", TECH)
    leaf.add(RED, Rectangle((0, 0), (leaf_size, leaf_size)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(leaf, (0, 0), columns=columns, rows=rows, spacing=(1, 1)))
    return scene_of(top)


@pytest.mark.parametrize(
    "box, width, height, size",
    [((0, 0, 20000, 10000), 1024, 512, (256, 128)), ((0, 0, 1000, 300), 100, 30, (100, 30)),
     ((0, 0, 100, 100), 0.5, 0.5, (1, 1))],
)
def test_density_image_size_follows_the_viewport(box, width, height, size):
    p = query(grid_scene(), box, viewport_width=width, viewport_height=height, min_cell_pixels=1)
    assert p[8] is not None and (p[8]["width"], p[8]["height"]) == size
    assert p[8]["box"] == pytest.approx(box)
    assert p["flags"] == 0 and p[2]["slots"] == {}


def test_class_3_grid_pixels():
    # Each pixel (1 µm) holds a quarter by a quarter of a fully covered, opaque red element.
    scene = grid_scene()
    p = query(scene, (0, 0, 100, 100), viewport_width=100, viewport_height=100, min_cell_pixels=1)
    pixels = p[8]["pixels"]
    assert pixels.shape == (100, 100, 4)
    assert np.all(pixels == (16, 0, 0, 16))  # 0.0625 of 255, rounded
    assert p[2]["total"] == 10000 and p[2]["proxies"] == []
    # Half the grid in view: the pixels beyond it stay blank.
    half = query(scene, (50, 0, 250, 100), viewport_width=200, viewport_height=100, min_cell_pixels=1)[8]["pixels"]
    assert np.all(half[:, :50] == (16, 0, 0, 16)) and np.all(half[:, 50:] == 0)


def test_class_3_explicit_repetition_pixels(tmp_path):
    from oasis_format import file_with
    from test_viewport_open import o_cell, o_place, o_rect, x_list_repetition

    # Five 0.25 µm squares 2 µm apart, from (0.5, 0.5) µm: each in its own pixel.
    path = tmp_path / "offsets.oas"
    path.write_bytes(file_with(o_cell("TOP") + o_place("LEAF", 500, 500, repetition=x_list_repetition(*[2000] * 4))
                               + o_cell("LEAF") + o_rect(0, 0, 250, 250)))
    scene = Scene.open(str(path), technology=TECH, cache_dir="")
    p = query(scene, (0, 0, 20, 20), viewport_width=20, viewport_height=20, min_cell_pixels=1)
    pixels = p[8]["pixels"]
    painted = {(int(y), int(x)) for y, x in zip(*np.nonzero(pixels[..., 3]))}
    assert painted == {(0, 2 * k) for k in range(5)}
    for k in range(5):
        assert tuple(pixels[0, 2 * k]) == (16, 0, 0, 16)
    assert p[2]["total"] == 5 and p["flags"] == 0


def test_rotated_grid_becomes_a_proxy_box():
    leaf = Component("LEAF", TECH)
    leaf.add(RED, Rectangle((0, 0), (0.25, 0.25)))
    mid = Component("MID", TECH)
    mid.add_reference(Reference(leaf, (0, 0), columns=100, rows=100, spacing=(1, 1)))
    top = Component("TOP", TECH)
    top.add_reference(Reference(mid, (0, 0), rotation=45))
    scene = scene_of(top)
    p = query(scene, (-80, -5, 80, 150), viewport_width=160, viewport_height=155, min_cell_pixels=1)
    assert p[8] is None
    assert p["flags"] & 1
    (proxy,) = p[2]["proxies"]
    assert (proxy["cell"], proxy["kind"]) == (cell_index(scene, "LEAF"), 1)


@pytest.mark.parametrize("hidden", [[BLUE], [RED]])
def test_hidden_layers_never_paint(hidden):
    scene = grid_scene()
    p = query(scene, (0, 0, 100, 100), viewport_width=100, viewport_height=100, min_cell_pixels=1,
              hidden_layers=hidden)
    assert p[8] is None
    # With another layer hidden the elements are drawn one by one instead; with theirs, not at all.
    assert len(p[2]["slots"].get(0, [])) == (10000 if hidden == [BLUE] else 0)
