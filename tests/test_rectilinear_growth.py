"""Growth of rectilinear sets (every ring made of horizontal and vertical edges) with mitered joins:
the merged set grown by a square of half side the distance. Checked against KLayout's sizing of the
same set, and against the same set grown along with a slanted polygon far away, which takes the
general path (the offsetting library, polygon by polygon): rings that turn back on themselves,
cross themselves or run the wrong way must keep that path's region."""

import random

import numpy as np
import pytest

from tessarindle import extension as ext

klayout_db = pytest.importorskip("klayout.db")

UNIT = 1e-5  # internal length unit, um
GRID = 1e-3


def integer_rings(polygon, offset=(0.0, 0.0)):
    return [np.rint((np.asarray(ring) - offset) / UNIT).astype(np.int64)
            for ring in [polygon.vertices, *polygon.holes]]


def klayout_region(rings_list):
    region = klayout_db.Region()
    for rings in rings_list:
        polygon = klayout_db.Polygon([klayout_db.Point(int(x), int(y)) for x, y in rings[0]])
        for hole in rings[1:]:
            polygon.insert_hole([klayout_db.Point(int(x), int(y)) for x, y in hole])
        region.insert(polygon)
    return region


def region_of(polygons, offset=(0.0, 0.0)):
    return klayout_region([integer_rings(p, offset) for p in polygons])


def pieces_and_holes(region):
    """Connected pieces of the region and bounded pieces of its complement."""
    merged = region.merged()
    frame = klayout_db.Region(merged.bbox().enlarged(10, 10))
    return merged.count(), (frame - merged).merged().count() - 1


def random_set(seed):
    """Rectangles (some given clockwise), L shapes, frames with a hole, and rings with points in the
    middle of their edges, on a lattice of 0.1 or 0.25 um so that they overlap, touch along edges
    and at corners."""
    rng = random.Random(seed)
    step = rng.choice([0.1, 0.25])
    polygons = []
    for _ in range(rng.randint(2, 10)):
        x, y = rng.randrange(0, 16) * step, rng.randrange(0, 16) * step
        w, h = rng.randint(1, 6) * step, rng.randint(1, 6) * step
        kind = rng.choice(["rectangle", "clockwise", "l shape", "frame", "straight points"])
        if kind == "frame":
            outer = [(x, y), (x + w + 2 * step, y), (x + w + 2 * step, y + h + 2 * step), (x, y + h + 2 * step)]
            hole = [(x + step, y + step), (x + step, y + h + step), (x + w + step, y + h + step), (x + w + step, y + step)]
            polygons.append(ext.Polygon(outer, holes=[hole]))
            continue
        if kind == "l shape":
            ring = [(x, y), (x + w + step, y), (x + w + step, y + step), (x + step, y + step), (x + step, y + h + step),
                    (x, y + h + step)]
        else:
            ring = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
        if kind == "clockwise":
            ring = ring[::-1]
        if kind == "straight points":
            # A point in the middle of every edge, and the ring started at one of them.
            ring = [p for a, b in zip(ring, ring[1:] + ring[:1]) for p in (a, ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2))]
            ring = ring[1:] + ring[:1]
        polygons.append(ext.Polygon(ring))
    return polygons


# Distances on the grid and off it (the results are snapped to the grid).
DISTANCES = [0.001, 0.05, 0.1, 0.2, 0.3, 0.75, 0.1234, 0.20005]


@pytest.mark.parametrize("seed", range(10))
@pytest.mark.parametrize("distance", DISTANCES)
def test_growth_of_rectilinear_set_is_klayouts_sizing(seed, distance):
    polygons = random_set(seed)
    ours = ext.offset(polygons, distance)
    expected = region_of(polygons).sized(int(round(distance / UNIT)))
    got = region_of(ours)
    on_grid = abs(distance / GRID - round(distance / GRID)) < 1e-9
    # Off the grid, snapping moves each edge by at most half a grid step.
    limit = 0 if on_grid else expected.perimeter() * GRID / UNIT / 2
    assert (got ^ expected).area() <= limit
    assert pieces_and_holes(got) == pieces_and_holes(expected)
    for polygon in ours:
        vertices = np.asarray(polygon.vertices)
        assert np.all(np.any(np.isclose(vertices, np.roll(vertices, 1, axis=0), atol=1e-9), axis=1))


def general_path_growth(polygons, distance):
    """The growth of the set taken down the general path by a slanted triangle far away, without
    the triangle's own growth. The library sweeps a set wider than tall turned a quarter: the
    triangle lies along the set's longer side, so that it is swept the same way with or without."""
    points = np.concatenate([p.vertices for p in polygons])
    low, high = points.min(axis=0), points.max(axis=0)
    wide = high[0] - low[0] > high[1] - low[1]
    corner = (high[0] + 1000, low[1]) if wide else (low[0], high[1] + 1000)
    triangle = ext.Polygon(np.array([(0, 0), (10, 1), (3, 8)]) * 0.01 + corner)
    grown = ext.offset(polygons + [triangle], distance)
    return [p for p in grown if (p.vertices[:, 0].max() < corner[0] - 500 if wide else
                                 p.vertices[:, 1].max() < corner[1] - 500)]


SPECIAL_RINGS = {
    # Turns back on itself: a zero-width spike out of its right side.
    "spike": [[(0, 0), (2, 0), (2, 1), (3.5, 1), (2, 1), (2, 2), (0, 2)]],
    # Crosses itself: two lobes wound opposite ways.
    "figure eight": [[(0, 0), (2, 0), (2, 2), (1, 2), (1, -1), (0, -1)]],
    # Runs around its inner square twice.
    "double loop": [[(0, 0), (3, 0), (3, 3), (1, 3), (1, 1), (2, 1), (2, 2), (0, 2)]],
    # Touches itself at a corner, closing a hole.
    "pinched": [[(0, 0), (3, 0), (3, 3), (1, 3), (1, 1), (2, 1), (2, 2), (0, 2), (0, 0)][:-1]],
    # An edge of its own passes along another of its edges.
    "edge along edge": [[(0, 0), (4, 0), (4, 1), (1, 1), (1, 2), (3, 2), (3, 1), (4, 1), (4, 3), (0, 3)]],
    # Many corners, crossing itself once: beyond the pair-by-pair test.
    "long comb crossing": [[(0, 0)] + [p for k in range(12) for p in ((2 * k + 1, 0), (2 * k + 1, 3), (2 * k + 2, 3),
                                                                        (2 * k + 2, 0))][:-1] + [(24, -1), (23.5, -1),
                                                                                                  (23.5, 4), (0, 4)]],
    # Many corners, simple.
    "long comb": [[(0, 0)] + [p for k in range(12) for p in ((2 * k + 1, 0), (2 * k + 1, 3), (2 * k + 2, 3),
                                                            (2 * k + 2, 0))][:-1] + [(24, 4), (0, 4)]],
    # Touching and overlapping polygons, one given clockwise.
    "touching": [[(0, 0), (1, 0), (1, 1), (0, 1)], [(1, 1), (1, 2), (2, 2), (2, 1)], [(0.5, 0.5), (1.5, 0.5), (1.5, 3),
                                                                                      (0.5, 3)]],
}


@pytest.mark.parametrize("name", sorted(SPECIAL_RINGS))
@pytest.mark.parametrize("distance", [0.1, 0.3, 0.12345])
def test_growth_keeps_the_general_paths_region(name, distance):
    polygons = [ext.Polygon(ring) for ring in SPECIAL_RINGS[name]]
    ours = region_of(ext.offset(polygons, distance))
    general = region_of(general_path_growth(polygons, distance))
    assert (ours ^ general).area() == 0
    assert pieces_and_holes(ours) == pieces_and_holes(general)


def random_walk(rng, corners, step):
    """A closed walk of horizontal and vertical steps, crossing itself more often than not."""
    x = y = 0.0
    points = [(x, y)]
    for k in range(corners - 2):
        if k % 2 == 0:
            x += rng.choice([-3, -2, -1, 1, 2, 3]) * step
        else:
            y += rng.choice([-3, -2, -1, 1, 2, 3]) * step
        points.append((x, y))
    points.append((x, 0.0))
    return points


@pytest.mark.parametrize("seed", range(40))
def test_growth_of_random_walks_keeps_the_general_paths_region(seed):
    rng = random.Random(seed)
    polygons = []
    for _ in range(rng.randint(1, 4)):
        walk = random_walk(rng, rng.choice([6, 8, 12, 24, 40]), 0.25)
        dx, dy = rng.randrange(0, 8) * 0.25, rng.randrange(0, 8) * 0.25
        try:
            polygons.append(ext.Polygon([(px + dx, py + dy) for px, py in walk]))
        except Exception:  # a walk that encloses no area
            continue
    distance = rng.choice([0.1, 0.25, 0.4, 0.1234])
    ours = region_of(ext.offset(polygons, distance))
    general = region_of(general_path_growth(polygons, distance))
    assert (ours ^ general).area() == 0
    assert pieces_and_holes(ours) == pieces_and_holes(general)


@pytest.mark.parametrize("origin", [(0.0, 0.0), (9000.0, -12000.0), (-21000.0, 30000.0)])
def test_growth_far_from_the_origin_is_the_growth_near_it_moved(origin):
    # A ladder 15 mm long, farther from the origin than the axis-parallel engine reaches.
    rungs = 10000
    rails = [[(0, 0), (rungs * 1.5, 0), (rungs * 1.5, 0.8), (0, 0.8)],
             [(0, 5.2), (rungs * 1.5, 5.2), (rungs * 1.5, 6), (0, 6)]]
    ladder = rails + [[(k * 1.5, 0), (k * 1.5 + 0.5, 0), (k * 1.5 + 0.5, 6), (k * 1.5, 6)] for k in range(rungs)]
    near = ext.offset([ext.Polygon(ring) for ring in ladder], 0.2)
    moved = ext.offset([ext.Polygon(np.asarray(ring) + origin) for ring in ladder], 0.2)
    assert len(near) == len(moved) == 1
    assert len(near[0].holes) == len(moved[0].holes) == rungs - 1
    assert (region_of(near) ^ region_of(moved, origin)).area() == 0
