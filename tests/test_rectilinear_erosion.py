"""Erosion of rectilinear sets (every ring made of horizontal and vertical edges) with mitered
joins: the merged set shrunk by a square of half side the distance. Checked against cells of a
raster, and against the same set eroded along with a slanted polygon far away, which takes the
general path."""

import random

import numpy as np
import pytest

from tessarindle import extension as ext

CELL = 0.1
SIDE = 24


def area(polygons):
    return sum(p.area() for p in polygons)


def outline(polygons):
    return sum(p.perimeter() for p in polygons)


def cells_to_polygons(cells):
    return [ext.Polygon([(i * CELL, j * CELL), ((i + 1) * CELL, j * CELL), ((i + 1) * CELL, (j + 1) * CELL),
                         (i * CELL, (j + 1) * CELL)]) for i, j in zip(*np.nonzero(cells))]


def random_layout(seed):
    """Rectangles (some clockwise), L shapes and frames with a hole, on a lattice of CELL, that
    overlap, touch along edges and at corners; with the raster of the cells they cover."""
    rng = random.Random(seed)
    polygons, covered = [], np.zeros((SIDE, SIDE), dtype=bool)
    for _ in range(rng.randint(3, 9)):
        x, y = rng.randrange(0, SIDE - 8), rng.randrange(0, SIDE - 8)
        w, h = rng.randint(1, 8), rng.randint(1, 8)
        kind = rng.choice(["rectangle", "clockwise", "l shape", "frame"])
        if kind in ("rectangle", "clockwise"):
            ring = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
            polygons.append(ext.Polygon(np.array(ring[::-1] if kind == "clockwise" else ring) * CELL))
            covered[x:x + w, y:y + h] = True
        elif kind == "l shape":
            ring = [(x, y), (x + w, y), (x + w, y + 1), (x + 1, y + 1), (x + 1, y + h), (x, y + h)]
            polygons.append(ext.Polygon(np.array(ring) * CELL))
            covered[x:x + w, y] = True
            covered[x, y:y + h] = True
        else:
            w, h = w + 3, h + 3
            outer = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
            hole = [(x + 1, y + 1), (x + 1, y + h - 1), (x + w - 1, y + h - 1), (x + w - 1, y + 1)]
            polygons.append(ext.Polygon(np.array(outer) * CELL, holes=[np.array(hole) * CELL]))
            frame = np.zeros_like(covered)
            frame[x:x + w, y:y + h] = True
            frame[x + 1:x + w - 1, y + 1:y + h - 1] = False
            covered |= frame
    return polygons, covered


def eroded_cells(covered, steps):
    """Cells whose square neighbourhood of `steps` cells on each side is covered (outside the
    raster nothing is)."""
    padded = np.pad(covered, steps)
    result = np.ones_like(covered)
    for dx in range(2 * steps + 1):
        for dy in range(2 * steps + 1):
            result &= padded[dx:dx + SIDE, dy:dy + SIDE]
    return result


@pytest.mark.parametrize("seed", range(12))
@pytest.mark.parametrize("steps", [1, 2, 3])
def test_erosion_of_rectilinear_set_is_the_square_erosion_of_its_cells(seed, steps):
    polygons, covered = random_layout(seed)
    ours = ext.offset(polygons, -steps * CELL)
    reference = cells_to_polygons(eroded_cells(covered, steps))
    assert area(ours) == pytest.approx(area(reference), abs=1e-9)
    assert area(ext.boolean(ours, reference, "^")) == pytest.approx(0, abs=1e-9)
    for polygon in ours:
        vertices = np.asarray(polygon.vertices)
        assert np.all(np.any(np.isclose(vertices, np.roll(vertices, 1, axis=0), atol=1e-9), axis=1))


def mesh(count=300, seed=4):
    """Wires on tracks crossing one another: merged into large pieces with many holes."""
    rng = random.Random(seed)
    polygons = []
    for _ in range(count):
        u, v, length = rng.uniform(0, 60), round(rng.uniform(0, 60) / 1.5) * 1.5, rng.uniform(4, 30)
        width = rng.choice([0.4, 0.6, 1.0])
        x0, y0, x1, y1 = u, v - width / 2, u + length, v + width / 2
        if rng.random() < 0.5:
            x0, y0, x1, y1 = y0, x0, y1, x1
        polygons.append(ext.Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)]))
    return polygons


@pytest.mark.parametrize("distance", [0.1, 0.25])
def test_rectilinear_erosion_agrees_with_the_general_path(distance):
    # A slanted triangle far away sends the whole set down the general path.
    polygons = mesh()
    triangle = ext.Polygon([(500, 500), (510, 501), (503, 508)])
    rectilinear = ext.offset(polygons, -distance)
    general = ext.offset(polygons + [triangle], -distance)
    expected = rectilinear + ext.offset(triangle, -distance)
    assert len(rectilinear) > 5
    assert max(len(p.holes) for p in rectilinear) > 10
    assert area(ext.boolean(general, expected, "^")) <= outline(expected) * 1e-3


def test_round_joins_erode_rectilinear_sets_with_rounded_corners():
    # An L shape: its inner corner becomes a convex corner of the erosion, mitered square or
    # rounded; rounded keeps the points within the distance of that corner.
    l_shape = ext.Polygon([(0, 0), (4, 0), (4, 1), (1, 1), (1, 4), (0, 4)])
    mitered = ext.offset(l_shape, -0.25)
    rounded = ext.offset(l_shape, -0.25, round_joins=True)
    assert len(mitered) == len(rounded) == 1
    assert len(mitered[0].vertices) == 6
    assert len(rounded[0].vertices) > 6
    assert area(rounded) > area(mitered) + 0.25 ** 2 * (1 - np.pi / 4) / 2
