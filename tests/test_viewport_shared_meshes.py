"""Shapes of one cell that are equal up to translation are triangulated once and store their
triangles once (in memory, from a component and in the sidecar); every shape still shows its own
mesh, and its triangles cover it exactly."""

import struct

import klayout.db as kdb
import numpy as np
import pytest

from tessarindle import config
from tessarindle import extension as ext

import gds_bytes as g
from child_process import in_child
from oasis_format import file_with, point_list, sint, uint
from test_viewport_open import grid_repetition, o_cell, o_polygon
from test_viewport_sidecar import metadata, quiet_open, same_scene, sections, sidecar_name

Scene = ext._ViewportScene


def star(points, inner=300, outer=900):
    angles = (np.arange(points) + 0.5) * 2 * np.pi / points
    radii = np.where(np.arange(points) % 2, inner, outer)
    return [(int(round(np.cos(a) * r)), int(round(np.sin(a) * r))) for a, r in zip(angles, radii)]


# Three shapes of a cell (an L, a star of 40 points, a star of 200 points; `n - 2` triangles each).
SHAPES = [[(0, 0), (600, 0), (600, 200), (200, 200), (200, 700), (0, 700)], star(40), star(200)]
STORED_TRIANGLES = sum(len(s) - 2 for s in SHAPES)


def moved(shape, dx, dy):
    return [(x + dx, y + dy) for x, y in shape]


def placed(s, k, distinct):
    """Copy k of shape s; with `distinct`, the large star's copies each have their first point
    pushed out a little further, so that no two are equal up to translation."""
    shape = list(SHAPES[s])
    if distinct and s == 2:
        shape[0] = (shape[0][0] + k + 1, shape[0][1])
    return moved(shape, 2500 * k + 1000, 3000 * s + 1000)


def rows(copies, distinct=False):
    """Each shape `copies` times along a row, a mirrored L (not a moved one) and a CHILD cell
    holding the first shape again."""
    elements = []
    for s in range(len(SHAPES)):
        for k in range(copies):
            elements.append(g.boundary(placed(s, k, distinct), layer=1 + s))
    elements.append(g.boundary([(-x, y) for x, y in SHAPES[0]], layer=1))
    elements.append(g.sref("CHILD", (0, -5000)))
    return g.library(g.structure("TOP", *elements), g.structure("CHILD", g.boundary(SHAPES[0], layer=4)))


def component(copies, distinct=False):
    top = ext.Component("TOP", config.default_technology)
    for s in range(len(SHAPES)):
        for k in range(copies):
            top.add((1 + s, 0), ext.Polygon(np.array(placed(s, k, distinct)) / 1000.0))
    top.add((1, 0), ext.Polygon(np.array([(-x, y) for x, y in SHAPES[0]]) / 1000.0))
    return top


def opened(tmp_path, storage, copies, distinct=False):
    if storage == "component":
        return Scene.from_component(component(copies, distinct))
    path = tmp_path / f"rows{copies}{'-distinct' if distinct else ''}.gds"
    path.write_bytes(rows(copies, distinct))
    return quiet_open(path, cache_dir=str(tmp_path / "cache") if storage == "sidecar" else "")


def check_cover(geometry):
    """Every record's triangles lie on its own mesh vertices, fill its rings' area exactly and
    together equal its outline (no overlap, nothing missing); its edges run round its outline."""
    # Micrometres back to database units (1 nm), where every point of these layouts lies.
    vertices = np.rint(geometry["mesh_vertices"] * 1000).astype(np.int64)
    coordinates = np.rint(geometry["coordinates"] * 1000).astype(np.int64)
    triangles, edges, ring_ends = geometry["triangles"], geometry["edges"], geometry["ring_ends"]
    for record in geometry["records"]:
        (v0, vn), (t0, tn), (e0, en) = record["mesh_vertex_range"], record["triangle_range"], record["edge_range"]
        c0, cn = record["coordinate_range"]
        r0, rn = record["ring_range"]
        assert rn == 1 and ring_ends[r0] == c0 + cn
        ring = coordinates[c0 : c0 + cn]
        own = triangles[t0 : t0 + tn]
        assert np.all((own >= v0) & (own < v0 + vn)), record
        corners = vertices[own]
        doubled = np.cross(corners[:, 1] - corners[:, 0], corners[:, 2] - corners[:, 0])
        outline = kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in ring])
        assert np.abs(doubled).sum() == abs(outline.area2()), record
        filled = kdb.Region()
        for a, b, c in corners:
            filled.insert(kdb.Polygon([kdb.Point(int(p[0]), int(p[1])) for p in (a, b, c)]))
        assert (filled ^ kdb.Region(outline)).is_empty(), record
        segments = {tuple(sorted(map(tuple, vertices[e].tolist()))) for e in edges[e0 : e0 + en]}
        sides = {tuple(sorted((tuple(ring[k].tolist()), tuple(ring[(k + 1) % cn].tolist())))) for k in range(cn)}
        assert segments == sides, record


def local_triangles(geometry, record):
    (v0, _), (t0, tn) = record["mesh_vertex_range"], record["triangle_range"]
    return geometry["triangles"][t0 : t0 + tn] - v0


@pytest.mark.parametrize("storage", ["memory", "sidecar", "component"])
@in_child
def test_moved_shapes_share_their_triangles(tmp_path, storage):
    copies = 30
    scene = opened(tmp_path, storage, copies)
    geometry = scene.geometry()
    check_cover(geometry)
    records = [r for r in geometry["records"] if r["cell"] == scene.metadata()["top_cell"]]
    for s in range(len(SHAPES)):
        group = [r for r in records if r["layer"] == s and r["coordinate_range"][1] == len(SHAPES[s])]
        assert len(group) == copies + (s == 0)  # the mirrored L has the same point count
        moves = [r for r in group if r["bounds"][0][0] >= 0]
        first = local_triangles(geometry, moves[0])
        for record in moves[1:]:
            assert np.array_equal(local_triangles(geometry, record), first)

    # The stored triangles: those of each shape once, not once per copy.
    if storage == "sidecar":
        path = tmp_path / f"rows{copies}.gds"
        data = (tmp_path / "cache" / sidecar_name(path, config.default_technology)).read_bytes()
        fields, _, _ = metadata(data)
        mirrored, child = len(SHAPES[0]) - 2, len(SHAPES[0]) - 2
        assert fields["stored_triangles"] == STORED_TRIANGLES + mirrored + child
        assert fields["triangles"] == copies * STORED_TRIANGLES + mirrored + child
        assert len(sections(data)[11]) == 24 * fields["stored_triangles"]
    else:
        # Against the same scene whose large stars all differ a little: as many records, and the
        # stars' points (8 bytes each in memory while they fit in 32 bits) and triangles (in memory
        # a mesh of at most 65536 vertices keeps a triangle in 6 bytes) once instead of once per copy.
        distinct = opened(tmp_path, storage, copies, distinct=True)
        check_cover(distinct.geometry())
        saved = distinct.metadata()["retained_geometry_bytes"] - scene.metadata()["retained_geometry_bytes"]
        assert saved >= (copies - 1) * (6 * (len(SHAPES[2]) - 2) + 8 * len(SHAPES[2])), saved


@in_child
def test_moved_shapes_run_either_way_share_their_triangles(tmp_path):
    """Copies of the shapes with their points run clockwise, between copies run counter-clockwise:
    each copy takes the triangles of the first that runs its way, and its edges run round it
    counter-clockwise, in memory as in the sidecar."""
    shapes = SHAPES[:2] + [list(reversed(shape)) for shape in SHAPES[:2]]
    elements = [g.boundary(moved(shape, 2500 * k + 1000, 3000 * s + 1000), layer=1)
                for k in range(4) for s, shape in enumerate(shapes)]
    path = tmp_path / "either_way.gds"
    path.write_bytes(g.library(g.structure("TOP", *elements)))
    memory = quiet_open(path, cache_dir="")
    same_scene(memory, quiet_open(path, cache_dir=str(tmp_path / "cache")))
    geometry = memory.geometry()
    check_cover(geometry)
    vertices = np.rint(geometry["mesh_vertices"] * 1000).astype(np.int64)
    coordinates = np.rint(geometry["coordinates"] * 1000).astype(np.int64)
    clockwise = 0
    for record in geometry["records"]:
        (c0, cn), (e0, en) = record["coordinate_range"], record["edge_range"]
        ring = [tuple(p) for p in coordinates[c0 : c0 + cn].tolist()]
        doubled = sum(ring[k][0] * ring[(k + 1) % cn][1] - ring[(k + 1) % cn][0] * ring[k][1] for k in range(cn))
        sides = {(ring[k], ring[(k + 1) % cn]) for k in range(cn)}
        if doubled < 0:
            clockwise += 1
            sides = {(b, a) for a, b in sides}
        directed = {(tuple(vertices[a].tolist()), tuple(vertices[b].tolist())) for a, b in geometry["edges"][e0 : e0 + en]}
        assert directed == sides, record
    assert clockwise == 8


@in_child
def test_shared_triangles_read_alike_everywhere(tmp_path):
    """The in-memory scene, the published one and the component's answer every request alike."""
    memory = opened(tmp_path, "memory", 12)
    published = opened(tmp_path, "sidecar", 12)
    same_scene(memory, published)
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    views = [(x0, y0, x1, y1, 1024.0, 768.0), (1.0, 1.0, 3.0, 2.5, 800.0, 600.0)]
    for a, b, c, d, w, h in views:
        assert memory.query(a, b, c, d, viewport_width=w, viewport_height=h) == \
            published.query(a, b, c, d, viewport_width=w, viewport_height=h)
        options = dict(generation=1, content_width=64, content_height=48, viewport_width=64, viewport_height=48,
                       viewport_pixel_x=0, viewport_pixel_y=0, effective_dpr=1.0, display_mode="filled",
                       max_depth=0, hidden_layers=None)
        assert memory.raster(a, b, c, d, **options) == published.raster(a, b, c, d, **options)
    for x, y in [(1.1, 1.1), (3.6, 1.1), (1.0, 4.0), (6.0, 7.0), (3.55, 4.5), (-0.1, 0.1)]:
        assert memory.pick(x, y) == published.pick(x, y), (x, y)
    assert sum(memory.pick(x, y) is not None for x, y in [(1.1, 1.1), (3.6, 1.1), (1.0, 4.0)]) == 3


@in_child
def test_a_sidecar_of_the_former_version_is_rebuilt(tmp_path):
    path = tmp_path / "rows.gds"
    path.write_bytes(rows(4))
    cache = tmp_path / "cache"
    memory = quiet_open(path, cache_dir="")
    quiet_open(path, cache_dir=str(cache))
    sidecar = cache / sidecar_name(path, config.default_technology)
    current = sidecar.read_bytes()
    assert struct.unpack_from("<HH", current, 4) == (1, 2)
    former = bytearray(current)
    struct.pack_into("<H", former, 6, 1)
    sidecar.write_bytes(bytes(former))
    scene = quiet_open(path, cache_dir=str(cache))
    assert (scene.metadata()["file_backed"], scene.metadata()["cache_hit"]) == (True, False)
    assert sidecar.read_bytes() == current
    same_scene(memory, scene)


@in_child
def test_repeated_records_between_moved_shapes(tmp_path):
    """OASIS: a repeated record becomes a cell of its own, which leaves the moved L-shapes of the
    cell being read sharing their triangles."""
    body = o_cell("TOP")
    for k in range(6):
        body += o_polygon(moved(SHAPES[0], 2000 * k, 0), layer=1)
        star = moved(SHAPES[1], 2000 * k, 5000)
        body += (uint(21) + bytes([0x3F]) + uint(2) + uint(0) + point_list(star) + sint(star[0][0]) + sint(star[0][1])
                 + grid_repetition(2, 2, 3000, 3000))
    path = tmp_path / "interleaved.oas"
    path.write_bytes(file_with(body))
    cache = tmp_path / "cache"
    memory = quiet_open(path, cache_dir="")
    published = quiet_open(path, cache_dir=str(cache))
    same_scene(memory, published)
    check_cover(memory.geometry())
    fields, _, _ = metadata((cache / sidecar_name(path, config.default_technology)).read_bytes())
    # The Ls once; each repeated star in its own cell.
    assert fields["stored_triangles"] == (len(SHAPES[0]) - 2) + 6 * (len(SHAPES[1]) - 2)


@in_child
def test_moved_shapes_beyond_one_staging_chunk(tmp_path):
    """A cell whose staged records fill more than one 64 MB chunk of the sidecar build (7000 copies
    of a 200-point star take about 68 MB): copies in later chunks name the first across chunks."""
    copies = 7000
    elements = [g.boundary(moved(SHAPES[2], 2000 * (k % 100), 2000 * (k // 100))) for k in range(copies)]
    path = tmp_path / "many.gds"
    path.write_bytes(g.library(g.structure("TOP", *elements)))
    cache = tmp_path / "cache"
    published = quiet_open(path, cache_dir=str(cache))
    fields, _, _ = metadata((cache / sidecar_name(path, config.default_technology)).read_bytes())
    assert (fields["triangles"], fields["stored_triangles"]) == (copies * 198, 198)
    memory = quiet_open(path, cache_dir="")
    same_scene(memory, published)
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    assert memory.query(x0, y0, x1, y1) == published.query(x0, y0, x1, y1)
