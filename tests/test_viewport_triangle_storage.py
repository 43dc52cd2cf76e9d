"""How a scene held in memory stores its triangles: a mesh of at most 65536 vertices keeps its local
vertex numbers in 16 bits, a larger mesh in 64; either reads back as the published scene's."""

import numpy as np

from tessarindle import config
from tessarindle import extension as ext

from child_process import in_child
from oasis_format import file_with
from test_viewport_open import o_cell, o_polygon
from test_viewport_sidecar import quiet_open, same_scene

SMALL_LIMIT = 65536


def comb(teeth, x0=0, y0=0):
    """A ring of 2 + 2 * teeth points: a straight bottom under a saw of `teeth` teeth."""
    points = [(x0, y0), (x0 + 20 * teeth, y0)]
    for k in reversed(range(teeth)):
        points += [(x0 + 20 * k + 20, y0 + 50), (x0 + 20 * k + 10, y0 + 100)]
    return points


def layout(tmp_path, teeth):
    """An OASIS file with one comb of `teeth` teeth and eight small distinct combs beside it."""
    body = o_cell("TOP") + o_polygon(comb(teeth), layer=1)
    body += b"".join(o_polygon(comb(3 + k, 0, -300 * (k + 1)), layer=2) for k in range(8))
    path = tmp_path / f"comb{teeth}.oas"
    path.write_bytes(file_with(body))
    return path


def triangle_count(scene):
    return len(scene.geometry()["triangles"])


@in_child
def test_small_and_large_meshes_read_as_published(tmp_path):
    # 65536 mesh vertices is the largest small mesh; 65538 is stored in 64 bits.
    scenes = {}
    for teeth in (SMALL_LIMIT // 2 - 1, SMALL_LIMIT // 2):
        path = layout(tmp_path, teeth)
        memory = quiet_open(path, cache_dir="")
        published = quiet_open(path, cache_dir=str(tmp_path / "cache"))
        same_scene(memory, published)
        (x0, y0), (x1, y1) = memory.metadata()["bounds"]
        for a, b, c, d in [(x0, y0, x1, y1), (x0, y0, x0 + (x1 - x0) / 50, y1), (0.0, -0.6, 0.2, 0.1)]:
            assert memory.query(a, b, c, d, viewport_width=1024.0, viewport_height=768.0) == \
                published.query(a, b, c, d, viewport_width=1024.0, viewport_height=768.0)

        top = ext.Component("TOP", config.default_technology)
        top.add((1, 0), ext.Polygon(np.array(comb(teeth)) / 1000.0))
        for k in range(8):
            top.add((2, 0), ext.Polygon(np.array(comb(3 + k, 0, -300 * (k + 1))) / 1000.0))
        component = ext._ViewportScene.from_component(top)
        geometry, opened = component.geometry(), memory.geometry()
        for key in ("mesh_vertices", "triangles"):
            assert np.array_equal(geometry[key], opened[key]), key
        scenes[teeth] = (memory, component)

    # Two more triangles, but the large comb's triangles now take 24 bytes each instead of 6 (the
    # opened scene's tables are reserved at their final sizes).
    small, large = scenes[SMALL_LIMIT // 2 - 1][0], scenes[SMALL_LIMIT // 2][0]
    large_comb = triangle_count(large) - triangle_count(small) + SMALL_LIMIT - 2
    expected = 24 * large_comb - 6 * (SMALL_LIMIT - 2)
    grown = large.metadata()["retained_geometry_bytes"] - small.metadata()["retained_geometry_bytes"]
    assert expected - 200 <= grown <= expected + 200, (grown, expected)
