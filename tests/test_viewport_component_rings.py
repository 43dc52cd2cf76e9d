"""Single-ring polygons of a component read into a viewport scene: each record's points, mesh
vertices, triangles and outline edges are those of the same rings opened from a layout file, whatever
the ring (convex, concave, touching itself, a sliver, with collinear points), and a polygon whose points
left the grid when the grid was made coarser is snapped as a polygon made on that grid."""

import warnings

import numpy as np
import pytest
import sorvex

from tessarindle import config
from tessarindle import extension as ext

import gds_bytes as g
from test_viewport_sidecar import quiet_open

Scene = ext._ViewportScene
TECH = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
NM = 1000.0  # nm per µm

# Rings in nm, each drawn in its own place.
RINGS = {
    "triangle": [(0, 0), (400, 0), (0, 300)],
    "convex": [(0, 0), (400, 0), (500, 200), (300, 400), (-100, 300)],
    "concave comb": [(0, 0), (600, 0), (600, 300), (500, 100), (400, 300), (300, 100), (200, 300), (100, 100),
                     (0, 300)],
    "arrow": [(0, 0), (400, 0), (250, 250), (400, 300), (200, 500), (0, 300)],
    "touching itself": [(0, 0), (600, 0), (600, 600), (300, 600), (300, 300), (400, 300), (400, 400), (300, 300),
                        (0, 600)],
    "sliver": [(0, 0), (600, 0), (600, 1), (0, 1)],
    "collinear points": [(0, 0), (200, 0), (400, 0), (400, 200), (400, 400), (0, 400)],
}


def placed(ring, k):
    return [(x + 1000 * k, y) for x, y in ring]


def component_scene(rings):
    top = ext.Component("TOP", TECH)
    for ring in rings:
        top.add((1, 0), ext.Polygon(np.array(ring) / NM))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(top)


def records_and_tables(scene):
    geometry = scene.geometry()
    return geometry["records"], {key: geometry[key] for key in
                                 ("coordinates", "ring_ends", "mesh_vertices", "triangles", "edges")}


def same_tables(a, b, label):
    for key in a:
        assert a[key].shape == b[key].shape, (label, key)
        assert np.allclose(a[key], b[key], rtol=0, atol=1e-9), (label, key)


@pytest.mark.parametrize("names", [[name] for name in RINGS] + [list(RINGS)], ids=list(RINGS) + ["all in a row"])
def test_single_rings_mesh_as_the_opened_file(tmp_path, names):
    rings = [placed(RINGS[name], k) for k, name in enumerate(names)]
    path = tmp_path / "rings.gds"
    path.write_bytes(g.library(g.structure("TOP", *[g.boundary(ring) for ring in rings])))
    opened_records, opened = records_and_tables(quiet_open(path, cache_dir="", technology=TECH))
    records, tables = records_and_tables(component_scene(rings))
    keys = ("coordinate_range", "ring_range", "mesh_vertex_range", "triangle_range", "edge_range", "bounds")
    assert [{key: r[key] for key in keys} for r in records] == [{key: r[key] for key in keys} for r in opened_records]
    same_tables(tables, opened, names)


def test_polygons_off_a_coarser_grid_are_snapped_as_new_ones():
    # Points 1 nm apart: on a 5 nm grid some of them move, and two of them fall onto one point.
    rings = [placed(ring, k) for k, ring in enumerate([
        [(0, 0), (401, 0), (402, 3), (0, 307)],
        [(0, 0), (400, 0), (400, 300), (0, 300)],
        [(-3, -2), (398, 1), (201, 299)],
    ])]
    saved = config.grid
    try:
        top = ext.Component("TOP", TECH)
        for ring in rings:
            top.add((1, 0), ext.Polygon(np.array(ring) / NM))
        config.grid = 0.005
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            old = Scene.from_component(top)
        old_records, old_tables = records_and_tables(old)
        new_records, new_tables = records_and_tables(component_scene(rings))
    finally:
        config.grid = saved
    assert old_records == new_records
    same_tables(old_tables, new_tables, "coarser grid")
    # On the finer grid the points stay where they were: the coarser grid did move some.
    _, kept_tables = records_and_tables(component_scene(rings))
    assert not np.allclose(kept_tables["coordinates"][:4], new_tables["coordinates"][:4])
