"""Shapes with holes and circles of one cell that are equal up to translation share their triangles,
as single rings do: from a layout file (rings cut to their holes, circles drawn as polygons, OASIS
circles), in memory and in the sidecar, and from a component (polygons with holes, circles, rings,
ellipses, sectors). Each shape still has the mesh it would have alone, moved, and its triangles
cover it exactly."""

import math

import klayout.db as kdb
import numpy as np
import pytest
import sorvex

from tessarindle import config
from tessarindle import extension as ext

import gds_bytes as g
from child_process import in_child
from oasis_format import file_with
from test_viewport_open import o_cell, o_circle
from test_viewport_sidecar import metadata, quiet_open, same_scene, sidecar_name

Scene = ext._ViewportScene
TECH = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())

# Where the copies of a shape go (nm); the first stays where it is.
OFFSETS = [(0, 0), (2500, 0), (5000, 1300), (-3100, 4700), (7777, -2222)]
NM = 1000.0  # nm per µm


def outline(points=24):
    angles = (np.arange(points) + 0.5) * 2 * math.pi / points
    radii = 860 + 40 * (np.arange(points) % 2)
    return [(int(round(math.cos(a) * r)), int(round(math.sin(a) * r))) for a, r in zip(angles, radii)]


def hexagon(cx, cy, radius=150):
    return [(cx + int(round(math.cos(k * math.pi / 3) * radius)), cy + int(round(math.sin(k * math.pi / 3) * radius)))
            for k in range(6)]


def holed(k, distinct, holes):
    """The outline with one or two holes, moved to copy k; with `distinct`, copy k has one outline
    point pushed out by k nm, so that no two copies are equal up to translation."""
    ring = outline()
    if distinct:
        x, y = ring[3]
        ring[3] = (x, y + k)
    dx, dy = OFFSETS[k]
    hole_rings = [hexagon(0, 250), hexagon(0, -250)][:holes]
    return [(x + dx, y + dy) for x, y in ring], [[(x + dx, y + dy) for x, y in h] for h in hole_rings]


def keyholed(ring, holes):
    """One ring: round the outline, then along a cut into each hole, round it backwards and back."""
    points = list(ring)
    for hole in holes:
        points += [ring[0], hole[0]] + hole[:0:-1] + [hole[0]]
    return points


def drawn_circle(k, distinct, radius=600, points=64):
    dx, dy = OFFSETS[k]
    ring = [(dx + int(round(math.cos(2 * math.pi * m / points) * radius)),
             dy + int(round(math.sin(2 * math.pi * m / points) * radius))) for m in range(points)]
    if distinct:
        x, y = ring[5]
        ring[5] = (x + (k % 2), y + (k // 2))
    return ring


# Layout files: the bytes of copy k (GDSII elements or OASIS records) and the file they go in.
LAYOUT_CASES = {
    "ring cut to one hole": ("gds", lambda k, d: g.boundary(keyholed(*holed(k, d, 1)))),
    "ring cut to two holes": ("gds", lambda k, d: g.boundary(keyholed(*holed(k, d, 2)))),
    "circle drawn as a polygon": ("gds", lambda k, d: g.boundary(drawn_circle(k, d))),
    "OASIS circle": ("oas", lambda k, d: o_circle(OFFSETS[k][0], OFFSETS[k][1], 700, layer=1)),
}

# Components: the structure of copy k; `distinct` turns copy k by k degrees (or moves an outline point).
COMPONENT_CASES = {
    "polygon with a hole": lambda k, d: polygon(*holed(k, d, 1)),
    "polygon with two holes": lambda k, d: polygon(*holed(k, d, 2)),
    "polygon cut to its hole": lambda k, d: polygon(keyholed(*holed(k, d, 1)), []),
    "circle": lambda k, d: ext.Circle(0.6, _centre(k), rotation=k if d else 0),
    "ring": lambda k, d: ext.Circle(0.6, _centre(k), inner_radius=0.25, rotation=k if d else 0),
    "ellipse": lambda k, d: ext.Circle((0.7, 0.4), _centre(k), rotation=30 + (k if d else 0)),
    "sector of a ring": lambda k, d: ext.Circle(0.6, _centre(k), inner_radius=0.2, sector=(20, 250),
                                                rotation=k if d else 0),
}


def polygon(ring, holes):
    return ext.Polygon(np.array(ring) / NM, [np.array(hole) / NM for hole in holes])


def _centre(k):
    return (OFFSETS[k][0] / NM, OFFSETS[k][1] / NM)


def layout_file(tmp_path, case, copies, distinct=False, name="top"):
    kind, element = LAYOUT_CASES[case]
    path = tmp_path / f"{name}{'-distinct' if distinct else ''}.{kind}"
    if kind == "gds":
        path.write_bytes(g.library(g.structure("TOP", *[element(k, distinct) for k in copies])))
    else:
        path.write_bytes(file_with(o_cell("TOP") + b"".join(element(k, distinct) for k in copies)))
    return path


def component_scene(case, copies, distinct=False):
    top = ext.Component("TOP", TECH)
    for k in copies:
        top.add((1, 0), COMPONENT_CASES[case](k, distinct))
    return Scene.from_component(top)


def record_meshes(geometry):
    """Per record: its triangles as corner points (each from its least corner, turn kept, in sorted
    order), its outline edges as point pairs and its mesh vertices, in internal units (10 pm)."""
    vertices = np.rint(geometry["mesh_vertices"] * 1e5).astype(np.int64)
    meshes = []
    for record in geometry["records"]:
        (v0, vn), (t0, tn), (e0, en) = record["mesh_vertex_range"], record["triangle_range"], record["edge_range"]
        own = geometry["triangles"][t0 : t0 + tn]
        assert np.all((own >= v0) & (own < v0 + vn)), record
        corners = vertices[own]
        first = np.lexsort((corners[:, :, 1], corners[:, :, 0]), axis=-1)[:, :1]
        turned = np.take_along_axis(corners, ((first + np.arange(3)) % 3)[:, :, None], axis=1).reshape(-1, 6)
        segments = {tuple(sorted(map(tuple, vertices[e].tolist()))) for e in geometry["edges"][e0 : e0 + en]}
        meshes.append((turned[np.lexsort(turned.T[::-1])], segments, vertices[v0 : v0 + vn]))
    return meshes


def moved(mesh, dx, dy):
    """A record mesh moved by (dx, dy) nm."""
    triangles, segments, vertices = mesh
    d = np.array([dx, dy]) * 100
    return (triangles + np.tile(d, 3), {(tuple(np.add(a, d).tolist()), tuple(np.add(b, d).tolist())) for a, b in segments},
            vertices + d)


def same_mesh(a, b):
    return np.array_equal(a[0], b[0]) and a[1] == b[1] and np.array_equal(a[2], b[2])


def check_cover(geometry):
    """Each record's triangles fill the area its outline edges bound exactly, without overlap: their
    areas add up to it and their union is it (rings of an edge loop each, filled even-odd)."""
    vertices = np.rint(geometry["mesh_vertices"] * 1e5).astype(np.int64)
    for record in geometry["records"]:
        (t0, tn), (e0, en) = record["triangle_range"], record["edge_range"]
        corners = vertices[geometry["triangles"][t0 : t0 + tn]]
        doubled = np.abs((corners[:, 1, 0] - corners[:, 0, 0]) * (corners[:, 2, 1] - corners[:, 0, 1])
                         - (corners[:, 2, 0] - corners[:, 0, 0]) * (corners[:, 1, 1] - corners[:, 0, 1]))
        filled = kdb.Region([kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in t]) for t in corners])
        # The edges as loops: every outline vertex has one edge leaving it in these meshes, except
        # the vertex a cut leaves from, which goes on along the cut first.
        outlined = kdb.Region()
        loops, edges = [], [tuple(e) for e in geometry["edges"][e0 : e0 + en]]
        loop = []
        for a, b in edges:
            loop.append(a)
            if loop and b == loop[0]:
                loops.append(loop)
                loop = []
        assert not loop, record
        for ring in loops:
            outlined ^= kdb.Region(kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in vertices[ring]]))
        assert doubled.sum() == 2 * outlined.area(), record
        assert filled.area() == outlined.area() and (filled ^ outlined).is_empty(), record


# Points about a copy's centre (µm): in holes, on the shapes, outside them.
PROBES = [(0.0, 0.0), (0.0, 0.25), (0.0, -0.25), (0.45, 0.0), (0.5, 0.1), (0.62, 0.0), (-0.3, 0.5), (0.95, 0.95)]


def check_shared(scene, alone, copies):
    """The copies' meshes are the first one's moved, and each is what the copy has alone; a pick
    finds a copy where it finds the copy alone."""
    meshes = record_meshes(scene.geometry())
    assert len(meshes) == len(copies)
    for k, mesh in zip(copies, meshes):
        dx, dy = OFFSETS[k]
        assert same_mesh(mesh, moved(meshes[0], dx, dy)), k
        one = alone(k)
        assert same_mesh(mesh, record_meshes(one.geometry())[0]), k
        for x, y in PROBES:
            point = (dx / NM + x, dy / NM + y)
            assert (scene.pick(*point) is None) == (one.pick(*point) is None), (k, x, y)


def follows_ring(geometry, record):
    """Whether the record's mesh vertices are its ring's points and its edges run round them (such a
    mesh is read from the ring, copy or not)."""
    (c0, cn), (v0, vn), (e0, en) = record["coordinate_range"], record["mesh_vertex_range"], record["edge_range"]
    if not cn == vn == en or record["ring_range"][1] != 1:
        return False
    if not np.allclose(geometry["mesh_vertices"][v0 : v0 + vn], geometry["coordinates"][c0 : c0 + cn], rtol=0, atol=1e-9):
        return False
    edges = geometry["edges"][e0 : e0 + en] - v0
    forward = np.stack([np.arange(vn), (np.arange(vn) + 1) % vn], 1)
    return np.array_equal(edges, forward) or np.array_equal(edges, (vn - 1 - forward))


def check_saved(shared, distinct, copies):
    """Against copies that all differ a little: the triangles (6 bytes each in memory), the points
    (8 bytes each in memory while they fit in 32 bits) and the mesh vertices and edges (16 bytes each)
    of a mesh that does not follow its ring, of all but one copy, are not kept."""
    geometry = shared.geometry()
    records = geometry["records"]
    others = distinct.geometry()["records"]
    for key in ("coordinate_range", "mesh_vertex_range", "triangle_range", "edge_range"):
        assert [r[key][1] for r in records] == [r[key][1] for r in others], key
    triangles, points = records[0]["triangle_range"][1], records[0]["coordinate_range"][1]
    mesh = 0 if follows_ring(geometry, records[0]) else records[0]["mesh_vertex_range"][1] + records[0]["edge_range"][1]
    saved = distinct.metadata()["retained_geometry_bytes"] - shared.metadata()["retained_geometry_bytes"]
    assert saved >= (len(copies) - 1) * (6 * triangles + 8 * points + 16 * mesh), saved


COPIES = range(len(OFFSETS))


@pytest.mark.parametrize("case", sorted(LAYOUT_CASES))
@in_child
def test_layout_shapes_share_triangles_in_memory_and_sidecar(tmp_path, case):
    path = layout_file(tmp_path, case, COPIES)
    memory = quiet_open(path, cache_dir="")
    records = memory.geometry()["records"]
    kind = "polygon" if case.startswith("ring") else "circle"
    assert {r["source_type"] for r in records} == {kind}
    check_cover(memory.geometry())
    check_shared(memory, lambda k: quiet_open(layout_file(tmp_path, case, [k], name=f"alone{k}"), cache_dir=""), COPIES)
    if case != "OASIS circle":  # each OASIS circle moved is equal to the first: nothing to differ
        check_saved(memory, quiet_open(layout_file(tmp_path, case, COPIES, distinct=True), cache_dir=""), COPIES)

    # The sidecar stores the triangles once, and reads back as the scene held in memory.
    cache = tmp_path / "cache"
    quiet_open(path, cache_dir=str(cache))
    published = quiet_open(path, cache_dir=str(cache))
    assert published.metadata()["cache_hit"]
    fields, _, _ = metadata((cache / sidecar_name(path, config.default_technology)).read_bytes())
    triangles = records[0]["triangle_range"][1]
    assert (fields["triangles"], fields["stored_triangles"]) == (len(OFFSETS) * triangles, triangles)
    same_scene(memory, published)
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    for a, b, c, d in [(x0, y0, x1, y1), (-0.3, -0.3, 0.4, 0.2), (4.6, 0.9, 5.6, 1.7)]:
        assert memory.query(a, b, c, d, viewport_width=1024.0, viewport_height=768.0) == \
            published.query(a, b, c, d, viewport_width=1024.0, viewport_height=768.0)
    for x, y in [(0.0, 0.25), (0.0, 0.7), (2.5, 0.0), (7.777, -2.0), (3.0, 3.0)]:
        assert memory.pick(x, y) == published.pick(x, y), (x, y)
    # Rasters of the copies, filled and outlined, as the sidecar's stored meshes draw them.
    for mode in ("filled", "outline"):
        for box in [(-1.0, -3.0, 9.0, 6.0), (4.2, 0.5, 6.0, 2.3)]:
            options = dict(generation=1, content_width=160, content_height=144, viewport_width=160,
                           viewport_height=144, viewport_pixel_x=0, viewport_pixel_y=0, effective_dpr=1.0,
                           display_mode=mode, max_depth=0, hidden_layers=None)
            assert memory.raster(*box, **options) == published.raster(*box, **options), (mode, box)


@pytest.mark.parametrize("case", sorted(COMPONENT_CASES))
def test_component_shapes_share_triangles(case):
    scene = component_scene(case, COPIES)
    assert {r["source_type"] for r in scene.geometry()["records"]} == {"polygon" if "polygon" in case else "circle"}
    check_cover(scene.geometry())
    check_shared(scene, lambda k: component_scene(case, [k]), COPIES)
    check_saved(scene, component_scene(case, COPIES, distinct=True), COPIES)


def test_shapes_alike_but_for_their_kind_or_holes_keep_their_own_meshes():
    """A circle and a polygon of the same points are meshed differently (the circle's triangles have
    vertices of their own); a polygon with a hole moved a little, or without it, is another shape."""
    circle = ext.Circle(0.6, (0.0, 0.0))
    ring, holes = holed(0, False, 1)
    shapes = [circle, ext.Polygon(np.array(circle.to_polygon().vertices) + (3.0, 0.0)), ext.Circle(0.6, (6.0, 0.0))]
    for dx, hole_dx in [(9000, 0), (12000, 5), (15000, None)]:
        moved_holes = [] if hole_dx is None else [[(x + dx + hole_dx, y) for x, y in holes[0]]]
        shapes.append(polygon([(x + dx, y) for x, y in ring], moved_holes))
    top = ext.Component("TOP", TECH)
    for shape in shapes:
        top.add((1, 0), shape)
    scene = Scene.from_component(top)
    check_cover(scene.geometry())
    meshes = record_meshes(scene.geometry())
    assert same_mesh(meshes[2], moved(meshes[0], 6000, 0))
    assert len(meshes[1][2]) < len(meshes[0][2])
    for k, shape in enumerate(shapes):
        one = ext.Component("ONE", TECH)
        one.add((1, 0), shape)
        assert same_mesh(meshes[k], record_meshes(Scene.from_component(one).geometry())[0]), k


# A row of shapes where copies that read an earlier record's mesh (circles: more mesh vertices than
# edges) come between records that store their own, implicit rectangles and meshes that follow their
# ring, so that later records store their vertices and edges at places that the copies before them
# moved apart.
MIXED = ["circle", "circle", "two holes", "rectangle", "circle", "two holes", "one hole", "star", "star",
         "small circle", "one hole", "circle", "small circle"]
PITCH = 2500  # nm between the shapes of the row


def mixed_rings(kind):
    """The rings of a shape of the row at the origin (nm): outline first."""
    if kind in ("one hole", "two holes"):
        ring, holes = holed(0, False, 1 if kind == "one hole" else 2)
        return [ring] + holes
    if kind == "rectangle":
        return [[(-500, -300), (500, -300), (500, 300), (-500, 300)]]
    if kind == "star":
        return [outline()]
    return [drawn_circle(0, False, *((300, 48) if kind == "small circle" else (600, 64)))]


def mixed_layout(tmp_path, slots, name):
    elements = []
    for slot in slots:
        rings = [[(x + slot * PITCH, y) for x, y in ring] for ring in mixed_rings(MIXED[slot])]
        elements.append(g.boundary(keyholed(rings[0], rings[1:]) if len(rings) > 1 else rings[0]))
    path = tmp_path / f"{name}.gds"
    path.write_bytes(g.library(g.structure("TOP", *elements)))
    return path


def mixed_component(slots):
    top = ext.Component("TOP", TECH)
    for slot in slots:
        kind, centre = MIXED[slot], (slot * PITCH / NM, 0.0)
        if "circle" in kind:
            top.add((1, 0), ext.Circle(0.3 if kind == "small circle" else 0.6, centre))
        else:
            rings = [[(x + slot * PITCH, y) for x, y in ring] for ring in mixed_rings(kind)]
            top.add((1, 0), polygon(rings[0], rings[1:]))
    return Scene.from_component(top)


@pytest.mark.parametrize("source", ["layout", "component"])
@in_child
def test_records_between_copies_read_their_own_meshes(tmp_path, source):
    slots = range(len(MIXED))
    if source == "layout":
        scene = quiet_open(mixed_layout(tmp_path, slots, "row"), cache_dir="")
        alone = [quiet_open(mixed_layout(tmp_path, [k], f"alone{k}"), cache_dir="") for k in slots]
    else:
        scene = mixed_component(slots)
        alone = [mixed_component([k]) for k in slots]
    geometry = scene.geometry()
    check_cover(geometry)
    meshes = record_meshes(geometry)
    assert len(meshes) == len(MIXED)
    for k, one in enumerate(alone):
        assert same_mesh(meshes[k], record_meshes(one.geometry())[0]), (k, MIXED[k])
        for x, y in PROBES:
            point = (k * PITCH / NM + x, y)
            assert (scene.pick(*point) is None) == (one.pick(*point) is None), (k, x, y)
    # Copies of a shape have its mesh moved.
    for k, kind in enumerate(MIXED):
        first = MIXED.index(kind)
        assert same_mesh(meshes[k], moved(meshes[first], (k - first) * PITCH, 0)), (k, kind)
    if source == "layout":
        # The sidecar stores every record's mesh in full and reads back as the scene held in memory.
        path, cache = mixed_layout(tmp_path, slots, "row"), tmp_path / "cache"
        quiet_open(path, cache_dir=str(cache))
        published = quiet_open(path, cache_dir=str(cache))
        assert published.metadata()["cache_hit"]
        same_scene(scene, published)
        for box in [(-1.0, -1.0, 31.0, 1.0), (4.0, -0.5, 13.0, 0.9), (24.5, -1.0, 30.5, 1.0)]:
            assert scene.query(*box, viewport_width=1024.0, viewport_height=768.0) == \
                published.query(*box, viewport_width=1024.0, viewport_height=768.0), box
