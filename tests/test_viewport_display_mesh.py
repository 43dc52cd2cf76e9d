"""Display meshes of viewport shapes: the triangles fill each shape exactly (the even-odd region of
its rings: same area, no two triangles overlapping, none reaching outside) and the outline edges
are the rings' own edges, for holes, collinear points, rings touching at vertices, shared edges and
rings that run round the same outline several times; shapes whose rings cross are united first,
within a bounded time and memory."""

import math
import resource
import time
import warnings
from fractions import Fraction

import numpy as np
import pytest

from tessarindle import extension as ext
import sorvex

import gds_bytes as g
from child_process import in_child
from test_viewport_scene import mesh_checks

Scene = ext._ViewportScene
TECH = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
UNITS = 100000  # internal units per µm


def scene_of(polygon):
    component = ext.Component("SHAPE", TECH)
    component.add((1, 0), polygon)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def record_mesh(scene, index=0):
    """Rings, triangles (corner triples) and undirected outline segments of one record, in
    internal units as integers."""
    geometry = scene.geometry()
    record = geometry["records"][index]
    as_int = lambda xy: (round(xy[0] * UNITS), round(xy[1] * UNITS))  # noqa: E731
    c0, cn = record["coordinate_range"]
    r0, rn = record["ring_range"]
    ends = [c0] + [int(e) for e in geometry["ring_ends"][r0 : r0 + rn]]
    coordinates = geometry["coordinates"]
    rings = [[as_int(coordinates[i]) for i in range(a, b)] for a, b in zip(ends, ends[1:])]
    vertices = geometry["mesh_vertices"]
    t0, tn = record["triangle_range"]
    e0, en = record["edge_range"]
    triangles = geometry["triangles"][t0 : t0 + tn]
    edges = geometry["edges"][e0 : e0 + en]
    mesh_checks(scene, index)  # indices within the record's own vertices
    corners = [tuple(as_int(vertices[k]) for k in tri) for tri in triangles]
    outline = {frozenset((as_int(vertices[a]), as_int(vertices[b]))) for a, b in edges}
    return rings, corners, outline


def cross(a, b, c):
    return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])


def ring_segments(rings):
    return [(a, b) for ring in rings for a, b in zip(ring, ring[1:] + ring[:1]) if a != b]


def even_odd_area(rings):
    """Exact area of the even-odd region of rings whose edges do not cross, slab by slab."""
    segments = [(a, b) for a, b in ring_segments(rings) if a[0] != b[0]]
    xs = sorted({p[0] for ring in rings for p in ring})
    area = Fraction(0)
    for x0, x1 in zip(xs, xs[1:]):
        middle = Fraction(x0 + x1, 2)
        ys = sorted(a[1] + Fraction(b[1] - a[1]) * (middle - a[0]) / (b[0] - a[0])
                    for a, b in segments if min(a[0], b[0]) <= x0 and max(a[0], b[0]) >= x1)
        area += (x1 - x0) * sum(ys[i + 1] - ys[i] for i in range(0, len(ys) - 1, 2))
    return area


def inside_even_odd(point, rings):
    x, y = point
    crossings = 0
    for a, b in ring_segments(rings):
        if (a[1] > y) != (b[1] > y) and x < a[0] + (y - a[1]) * Fraction(b[0] - a[0]) / (b[1] - a[1]):
            crossings += 1
    return crossings % 2 == 1


def interiors_overlap(t, u):
    """Separating-axis test of two counter-clockwise triangles, exact."""
    for tri, other in ((t, u), (u, t)):
        for i in range(3):
            a, b = tri[i], tri[(i + 1) % 3]
            if all(cross(a, b, p) <= 0 for p in other):
                return False
    return True


def properly_cross(a, b, c, d):
    return cross(a, b, c) * cross(a, b, d) < 0 and cross(c, d, a) * cross(c, d, b) < 0


def check_exact_cover(rings, corners):
    assert all(cross(*tri) > 0 for tri in corners), "every triangle counter-clockwise, not flat"
    assert sum(Fraction(cross(*tri), 2) for tri in corners) == even_odd_area(rings)
    for i, t in enumerate(corners):
        for u in corners[i + 1 :]:
            assert not interiors_overlap(t, u), (t, u)
    # Edges met an even number of times bound nothing.
    counts = {}
    for a, b in ring_segments(rings):
        counts[frozenset((a, b))] = counts.get(frozenset((a, b)), 0) + 1
    segments = [tuple(s) for s, count in counts.items() if count % 2]
    for tri in corners:
        centroid = (Fraction(sum(p[0] for p in tri), 3), Fraction(sum(p[1] for p in tri), 3))
        assert inside_even_odd(centroid, rings), tri
        for k in range(3):
            assert not any(properly_cross(tri[k], tri[(k + 1) % 3], a, b) for a, b in segments), tri


def square(x, y, w, h=None):
    h = w if h is None else h
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def comb(teeth):
    ring = [(0, 0)]
    for i in range(teeth):
        ring += [(4 * i + 2, 0), (4 * i + 2, -10), (4 * i + 3, -10), (4 * i + 3, 0)]
    return ring + [(4 * teeth, 0), (4 * teeth, 5), (0, 5)]


def star(points, inner, outer):
    return [(round(math.cos(math.pi * i / points) * (outer if i % 2 else inner)),
             round(math.sin(math.pi * i / points) * (outer if i % 2 else inner))) for i in range(2 * points)]


CASES = {
    "rectangle": (square(0, 0, 10, 4), []),
    "convex with collinear points": ([(0, 0), (5, 0), (10, 0), (12, 3), (10, 6), (5, 6), (0, 6)], []),
    "L shape": ([(0, 0), (10, 0), (10, 3), (3, 3), (3, 10), (0, 10)], []),
    "concave star": (star(7, 4, 10), []),
    "comb": (comb(12), []),
    "long comb": (comb(150), []),  # more edges than the sweep keeps in a plain list
    "staircase": ([(0, 0), (9, 0), (9, 1), (7, 1), (7, 3), (5, 3), (5, 5), (2, 5), (2, 7), (0, 7)], []),
    "hole": (square(0, 0, 10), [square(2, 2, 3)]),
    "hole with collinear points": (square(0, 0, 10), [[(2, 2), (2, 4), (2, 6), (4, 6), (6, 6), (6, 4), (6, 2)]]),
    "holes touching at a vertex": (square(0, 0, 10), [square(2, 2, 3), square(5, 5, 3)]),
    "hole touching the outline": (square(0, 0, 10), [[(0, 0), (3, 6), (6, 3)]]),
    "holes sharing an edge": (square(0, 0, 10), [square(2, 2, 3), square(5, 2, 3)]),
    "figure eight": ([(0, 0), (4, 0), (4, 4), (8, 4), (8, 8), (4, 8), (4, 4), (0, 4)], []),
    "ring touching itself on a side": ([(0, 0), (10, 0), (10, 10), (5, 10), (5, 4), (7, 6), (3, 6), (5, 4),
                                        (5, 10), (0, 10)], []),
    "square run round three times": (square(0, 0, 10) * 3, []),
    "square run round twice": (square(0, 0, 10) * 2, []),
    "nested rings": (square(0, 0, 20), [square(2, 2, 16), square(4, 4, 12), square(6, 6, 8)]),
}


@pytest.mark.parametrize("name", list(CASES))
def test_triangles_cover_each_shape_exactly(name):
    outer, holes = CASES[name]
    rings, corners, outline = record_mesh(scene_of(ext.Polygon(outer, holes=holes)))
    check_exact_cover(rings, corners)
    assert outline == {frozenset(s) for s in ring_segments(rings)}
    filled = even_odd_area(rings) > 0
    assert bool(corners) == filled


@pytest.mark.parametrize("name", ["comb", "figure eight", "square run round three times"])
def test_layout_files_mesh_like_components(tmp_path, name):
    """The same shape read from GDSII gets the same fill (1 nm database units)."""
    outer, _ = CASES[name]
    path = tmp_path / "shape.gds"
    path.write_bytes(g.library(g.structure("TOP", g.boundary([(1000 * x, 1000 * y) for x, y in outer]))))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scene = Scene.open(path, technology=TECH, cache_dir="")
    rings, corners, outline = record_mesh(scene)
    check_exact_cover(rings, corners)
    assert outline == {frozenset(s) for s in ring_segments(rings)}
    assert sum(Fraction(cross(*t), 2) for t in corners) == even_odd_area(rings) > 0


@pytest.mark.parametrize("points", [255, 256, 257])
@in_child(timeout=120)  # a sidecar belongs to the default technology, which both opens take here
def test_rings_near_the_narrow_triangle_limit_mesh_alike_staged_in_memory_and_in_files(tmp_path, points):
    # A star of `points` corners (every point a corner of some triangle) and a copy of it moved in the
    # same cell, which shares its mesh: staged in memory (narrow triangle indices below 257 points)
    # and staged to files under a sidecar, both scenes cover the star exactly with the same triangles.
    outer = [(round(math.cos(2 * math.pi * i / points) * (90 if i % 2 else 50)),
              round(math.sin(2 * math.pi * i / points) * (90 if i % 2 else 50))) for i in range(points)]
    path = tmp_path / "stars.gds"
    path.write_bytes(g.library(g.structure("TOP", *(g.boundary([(1000 * (x + dx), 1000 * y) for x, y in outer])
                                                   for dx in (0, 300)))))
    scenes = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        scenes.append(Scene.open(path, cache_dir=""))
        Scene.open(path, cache_dir=str(tmp_path / "cache"))
        scenes.append(Scene.open(path, cache_dir=str(tmp_path / "cache")))
    assert [scene.metadata()["cache_hit"] for scene in scenes] == [False, True]
    meshes = [[record_mesh(scene, index) for index in range(2)] for scene in scenes]
    for rings, corners, outline in meshes[0]:
        assert len(rings[0]) == points
        check_exact_cover(rings, corners)
        assert {p for t in corners for p in t} == set(rings[0])
    assert meshes[0] == meshes[1]


@pytest.mark.parametrize("rings", [
    10,  # the staging within its first megabytes (small pages)
    30,  # past them (large pages asked for)
    80,  # over a second block of staging (its pages asked for at once)
])
@in_child(timeout=120)  # a sidecar belongs to the default technology, which both opens take here
def test_staging_in_memory_over_its_blocks_gives_the_tables_staged_in_files(tmp_path, rings):
    # Distinct rings of 8,000 points (about 110 kB of staging and 125 kB of the shape memo each):
    # the scene staged in memory holds the same tables as the one staged to files.
    angles = 2 * np.pi * np.arange(8000) / 8000
    def ring(k):
        r = 100000 + 100 * k
        return np.stack([np.round(np.cos(angles) * r) + 250000 * (k % 10),
                         np.round(np.sin(angles) * r) + 250000 * (k // 10)], axis=1).astype(int).tolist()
    path = tmp_path / "rings.gds"
    path.write_bytes(g.library(g.structure("TOP", *(g.boundary(ring(k)) for k in range(rings)))))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        tables = [Scene.open(path, cache_dir=cache).geometry() for cache in ("", str(tmp_path / "cache"))]
    assert len(tables[0]["records"]) == rings
    assert tables[0]["records"] == tables[1]["records"]
    for name in ("coordinates", "ring_ends", "mesh_vertices", "triangles", "edges"):
        np.testing.assert_allclose(tables[0][name], tables[1][name], rtol=0, atol=1e-9)


def test_crossing_rings_are_united_with_the_even_odd_rule():
    # A pentagram: its five tips are filled, the pentagon in the middle is crossed twice.
    tips = [(round(1000 * math.cos(2 * math.pi * k / 5)), round(1000 * math.sin(2 * math.pi * k / 5))) for k in range(5)]
    pentagram = [tips[(2 * i) % 5] for i in range(5)]
    _, corners, _ = record_mesh(scene_of(ext.Polygon(pentagram)))
    area = sum(cross(*t) / 2 for t in corners) / UNITS**2
    # Tips of a regular pentagram of circumradius R: the star's area less the inner pentagon's.
    r = 1000.0
    inner = r * math.sin(math.radians(18)) / math.sin(math.radians(54))
    star_area = 5 * r * inner * math.sin(math.radians(36))
    pentagon = 2.5 * inner**2 * math.sin(math.radians(72))
    assert area == pytest.approx(star_area - pentagon, rel=1e-3)


def bounded(call, seconds, megabytes):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    start = time.perf_counter()
    result = call()
    assert time.perf_counter() - start < seconds
    assert (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024 < megabytes
    return result


@pytest.mark.robustness
@pytest.mark.serial
@in_child(timeout=120)
def test_rings_running_round_many_times_mesh_in_bounded_time(tmp_path):
    # 1,000 turns round one square (4,001 points): every edge is met an even number of times, so
    # nothing is filled and the outline is drawn; 1,001 turns fill the square once.
    for turns, filled in ((1000, 0), (1001, 1)):
        points = [(1000 * x, 1000 * y) for x, y in square(0, 0, 10)] * turns
        path = tmp_path / f"turns{turns}.gds"
        path.write_bytes(g.library(g.structure("TOP", g.boundary(points + points[:1]))))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            opened = bounded(lambda: Scene.open(path, technology=TECH, cache_dir=""), 5, 300)
        built = bounded(lambda: scene_of(ext.Polygon(square(0, 0, 10) * turns)), 5, 300)
        for scene in (opened, built):
            rings, corners, outline = record_mesh(scene)
            assert sum(Fraction(cross(*t), 2) for t in corners) == filled * 100 * UNITS**2
            assert outline == {frozenset(s) for s in ring_segments(rings)}
    # Starting each turn one step further along a side: the sides overlap in part and are cut at
    # each other's ends before the union; the fill follows the even-odd rule exactly.
    for turns, seconds in ((40, 30), (1000, 5)):
        spiral = [p for i in range(turns) for p in [(0.001 * i, 0), (10, 0), (10, 10), (0, 10)]]
        rings, corners, _ = record_mesh(bounded(lambda: scene_of(ext.Polygon(spiral)), seconds, 300))
        area = sum(Fraction(cross(*t), 2) for t in corners)
        assert 0 < area < 100 * UNITS**2
        if turns == 40:
            check_exact_cover(rings, corners)
    # The same with crossings: a pentagram run round 1,001 times is united as one pentagram.
    tips = [(round(1000 * math.cos(2 * math.pi * k / 5)), round(1000 * math.sin(2 * math.pi * k / 5))) for k in range(5)]
    pentagram = [tips[(2 * i) % 5] for i in range(5)]
    _, once, _ = record_mesh(scene_of(ext.Polygon(pentagram)))
    _, many, _ = record_mesh(bounded(lambda: scene_of(ext.Polygon(pentagram * 1001)), 5, 300))
    assert sum(cross(*t) for t in many) == pytest.approx(sum(cross(*t) for t in once), rel=1e-9)


@pytest.mark.robustness
@pytest.mark.serial
@in_child(timeout=120)
def test_rings_crossing_too_often_draw_their_outlines_quickly(tmp_path):
    # Thousands of edges that all cross each other: uniting them would take time growing with the
    # square of the crossings, so the shape is given up at once and drawn as its outline alone.
    n = 4001
    points = [(round(1000 * math.cos(2 * math.pi * 2000 * i / n)), round(1000 * math.sin(2 * math.pi * 2000 * i / n)))
              for i in range(n)]
    rng = np.random.default_rng(5)
    scribble = [tuple(p) for p in rng.integers(0, 100000, (4001, 2)).tolist()]
    for ring in (points, scribble):
        path = tmp_path / "scribble.gds"
        path.write_bytes(g.library(g.structure("TOP", g.boundary(ring + ring[:1], layer=1))))
        component = ext.Component("TOP", TECH)
        component.add((1, 0), ext.Polygon(ring))
        for build in (lambda: Scene.from_component(component), lambda: Scene.open(path, technology=TECH, cache_dir="")):
            with pytest.warns(RuntimeWarning, match="^1 shape of cell 'TOP' on layer \\(1, 0\\) cannot be triangulated "
                                                    "and is drawn as its outline alone$"):
                scene = bounded(build, 5, 300)
            (record,) = scene.geometry()["records"]
            assert record["triangle_range"][1] == 0 and record["edge_range"][1] == len(ring)


def circle_records(radii):
    """An OASIS file of CIRCLE records at the origin with the given radii in nm."""
    from oasis_format import file_with, sint, string, uint
    return file_with(uint(14) + string("TOP") + b"".join(
        uint(27) + bytes([0x3B]) + uint(3) + uint(0) + uint(r) + sint(0) + sint(0) for r in radii), unit=1000)


@pytest.mark.robustness
@pytest.mark.serial
@in_child(timeout=120)
def test_display_meshes_of_huge_circles_are_bounded(tmp_path):
    """A file of 30 circles of radius 4.6·10^12 µm asked for gigabytes of display meshes (each one's
    outline and mesh hundreds of megabytes), and three circles of radius 10^9 µm in a component for
    most of one: the meshes are charged to the load's bound first and refused beyond it."""
    path = tmp_path / "circles.oas"
    path.write_bytes(circle_records([4_600_000_000_000_000 + 1000 * k for k in range(30)]))
    assert len(path.read_bytes()) < 1000
    assert list(ext.load_layout(str(path), technology=TECH)) == ["TOP"]  # circles stay circles
    message = "layout expansion exceeds the bound of 268435456 bytes for a file of {} bytes"
    with pytest.raises(RuntimeError) as info:
        bounded(lambda: Scene.open(path, technology=TECH, cache_dir=""), 5, 700)
    assert str(info.value).endswith(message.format(len(path.read_bytes())))
    component = ext.Component("TOP", TECH)
    for k in range(3):
        component.add((1, 0), ext.Circle(1e9 + k, (0, 0)))
    with pytest.raises(RuntimeError, match="^" + message.format(0) + "$"):
        bounded(lambda: Scene.from_component(component), 5, 700)
    # Within the bound they are drawn: a larger ratio takes one of each.
    ext.config.layout_expansion_ratio = 4096 * 8
    path.write_bytes(circle_records([10**15]))
    assert bounded(lambda: Scene.open(path, technology=TECH, cache_dir=""), 10, 1500).metadata()["triangle_count"] > 0
    single = ext.Component("ONE", TECH)
    single.add((1, 0), ext.Circle(1e9, (0, 0)))
    assert bounded(lambda: Scene.from_component(single), 10, 1500).metadata()["triangle_count"] > 0


def test_ordinary_circles_are_within_the_bound():
    """A component of a thousand circles of 10 µm, and one of a millimetre, is far inside the bound."""
    component = ext.Component("MANY", TECH)
    for k in range(1000):
        component.add((1, 0), ext.Circle(10, (30 * k, 0)))
    component.add((2, 0), ext.Circle(1000, (0, 0), inner_radius=500))
    meta = Scene.from_component(component).metadata()
    assert meta["geometry_count"] == 1001 and meta["triangle_count"] > 0
