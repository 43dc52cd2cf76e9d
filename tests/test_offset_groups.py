"""Offsets of large sets, run group by group and tile by tile, compared by geometry with offsets
made another way: the union of the offsets of every polygon alone (dilation) and the erosion of
every merged polygon alone (erosion). Results agree when their exclusive or covers no more than
one grid step along the outline, with the same number of polygons and of holes wider than a grid
step."""

import math
import random

import pytest

from tessarindle import extension as ext

GRID = 1e-3


def area(polygons):
    return sum(p.area() for p in polygons)


def outline(polygons):
    return sum(p.perimeter() for p in polygons)


def hole_counts(polygons):
    """Holes of each polygon, leaving out slivers narrower than a grid step (area below perimeter
    times the grid), which rounding a vertex by one grid step can open or close."""
    counts = []
    for polygon in polygons:
        count = 0
        for hole in polygon.holes:
            ring = ext.Polygon(hole)
            count += ring.area() > ring.perimeter() * GRID
        counts.append(count)
    return sorted(counts)


def half_annulus(cx, cy, inner, outer, start):
    angles = [start + math.pi * k / 32 for k in range(33)]
    ring = [(cx + outer * math.cos(a), cy + outer * math.sin(a)) for a in angles]
    ring += [(cx + inner * math.cos(a), cy + inner * math.sin(a)) for a in reversed(angles)]
    return ext.Polygon(ring)


def bar(cx, cy, length, width, angle):
    c, s = math.cos(angle), math.sin(angle)
    corners = [(-length / 2, -width / 2), (length / 2, -width / 2), (length / 2, width / 2), (-length / 2, width / 2)]
    return ext.Polygon([(cx + c * x - s * y, cy + s * x + c * y) for x, y in corners])


def bus_rows(rows=3, cells=120, seed=5):
    """Rows of rings coupled to buses that run on from cell to cell, with tilted waveguides
    crossing the buses: each row is one long connected group, more than a tile holds."""
    rng = random.Random(seed)
    polygons = []
    for row in range(rows):
        y = 30.0 * row
        for cell in range(cells):
            x = 40.0 * cell
            radius = rng.uniform(5, 8)
            polygons.append(bar(x + 20, y, 41, 0.5, 0))
            polygons.append(half_annulus(x + 20, y + radius + 0.45, radius - 0.25, radius + 0.25, 0))
            polygons.append(half_annulus(x + 20, y + radius + 0.45, radius - 0.25, radius + 0.25, math.pi))
            polygons.append(bar(x + rng.uniform(10, 30), y, 12, 0.5, rng.uniform(-0.5, 0.5)))
    return polygons


def frames(count=300):
    """Square frames overlapping their neighbours, each with a triangle in its hole."""
    polygons = []
    for i in range(count):
        x, y = 11.0 * (i % 20), 11.0 * (i // 20)
        polygons.append(ext.Polygon([(x, y), (x + 12, y), (x + 12, y + 12), (x, y + 12)],
                                    holes=[[(x + 2, y + 2), (x + 2, y + 10), (x + 10, y + 10), (x + 10, y + 2)]]))
        polygons.append(ext.Polygon([(x + 4.5, y + 4.5), (x + 7.5, y + 4.5), (x + 6, y + 7.5)]))
    return polygons


def crowd(count=700, seed=9):
    """Bars crossing one another all over a small square: one group, wide in both directions, that
    is offset tile by tile."""
    rng = random.Random(seed)
    return [bar(rng.uniform(0, 50), rng.uniform(0, 50), rng.uniform(5, 20), 0.5, rng.uniform(0, 3))
            for _ in range(count)]


def box(x0, y0, x1, y1):
    return ext.Polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)])


def mesh_with_slanted_wires(count=600, seed=4):
    """Horizontal and vertical wires on tracks, crossing into one piece with many holes, and one
    wire in fifty turned 45 degrees about its centre: the axis-parallel erosion serves all but
    windows around the turned ones."""
    rng = random.Random(seed)
    polygons = []
    for _ in range(count):
        x, y = rng.uniform(0, 80), round(rng.uniform(0, 80) / 1.5) * 1.5
        length, width = rng.uniform(4, 30), rng.choice([0.4, 0.6, 1.0])
        horizontal = rng.random() < 0.5
        if rng.random() < 0.02:
            polygons.append(bar(x, y, length, width, math.pi / 4))
        elif horizontal:
            polygons.append(box(x, y - width / 2, x + length, y + width / 2))
        else:
            polygons.append(box(y - width / 2, x, y + width / 2, x + length))
    return polygons


LAYOUTS = {"bus rows": bus_rows, "frames": frames, "crowd": crowd, "slanted in mesh": mesh_with_slanted_wires}


def reference_offset(polygons, distance):
    if distance > 0:
        grown = [q for p in polygons for q in ext.offset(p, distance)]
        return ext.boolean(grown, [], "+")
    merged = ext.boolean(polygons, [], "+")
    return [q for p in merged for q in ext.offset(p, distance)]


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("distance", [0.2, -0.1, 0.6])
def test_offset_agrees_with_offsets_made_polygon_by_polygon(layout, distance):
    polygons = LAYOUTS[layout]()
    ours = ext.offset(polygons, distance)
    reference = reference_offset(polygons, distance)
    assert len(ours) == len(reference)
    assert hole_counts(ours) == hole_counts(reference)
    assert area(ext.boolean(ours, reference, "^")) <= outline(reference) * GRID


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
@pytest.mark.parametrize("distance", [0.2, -0.1])
def test_offset_does_not_depend_on_input_order(layout, distance):
    polygons = LAYOUTS[layout]()
    shuffled = list(polygons)
    random.Random(3).shuffle(shuffled)
    first, second = ext.offset(polygons, distance), ext.offset(shuffled, distance)
    assert len(first) == len(second)
    assert area(ext.boolean(first, second, "^")) == 0


def test_offset_of_groups_far_apart_keeps_them_apart():
    # Two clusters 1 mm apart: grown by 0.5 um they stay two separate results, each as offset alone.
    cluster = [bar(0, 0, 10, 0.5, 0), bar(5, 0, 10, 0.5, 0.8)]
    far = [bar(1000, 0, 10, 0.5, 0), bar(1005, 0, 10, 0.5, 0.8)]
    together = ext.offset(cluster + far, 0.5)
    apart = ext.offset(cluster, 0.5) + ext.offset(far, 0.5)
    assert len(together) == len(apart) == 2
    assert area(ext.boolean(together, apart, "^")) == 0


def ladder(x, y, rungs=6):
    """Two rails joined by rungs: a piece with a row of holes."""
    polygons = [box(x, y, x + 2 * rungs + 1, y + 1), box(x, y + 5, x + 2 * rungs + 1, y + 6)]
    polygons += [box(x + 2 * k, y, x + 2 * k + 1, y + 6) for k in range(rungs + 1)]
    return polygons


# Rectilinear pieces with slanted shapes where they change the rings: a wire across a piece with
# holes, wires whose windows meet, a slanted shape in a hole beside an island far from it, a
# slanted ring around an island, a wire joining two pieces, a slanted wire eroded away that leaves
# its neighbours split, and a small piece within a window's reach.
SLANTED_CASES = {
    "wire across holes": lambda: ladder(0, 0, 12) + [bar(8, 3, 9, 0.8, math.pi / 4)],
    "windows meeting": lambda: ladder(0, 0, 12) + [bar(6, 3, 6, 0.8, 0.7), bar(8.5, 3.5, 6, 0.8, -0.7)],
    "slanted in a hole": lambda: [
        ext.Polygon([(0, 0), (40, 0), (40, 40), (0, 40)], holes=[[(2, 2), (2, 38), (38, 38), (38, 2)]]),
        ext.Polygon([(19, 3), (23, 3), (21, 6)]), box(30, 30, 34, 34)] + ladder(50, 0),
    "slanted ring around island": lambda: [
        ext.Polygon([(4, 0), (12, 0), (16, 4), (16, 12), (12, 16), (4, 16), (0, 12), (0, 4)],
                    holes=[[(5, 2), (3, 5), (3, 11), (5, 14), (11, 14), (13, 11), (13, 5), (11, 2)]]),
        box(6, 6, 10, 10), box(15, 7, 30, 8)] + ladder(20, 0),
    "wire joining pieces": lambda: ladder(0, 0) + ladder(20, 0) + [bar(16.5, 3, 8, 0.8, math.pi / 4)],
    "wire eroded away": lambda: ladder(0, 0, 12) + [bar(8, 3, 20, 0.15, math.pi / 4), box(4.5, 8, 20.5, 9)],
    "piece within a window": lambda: ladder(0, 0) + [box(20, 0, 20.5, 0.6), bar(21.5, 0.3, 1.5, 0.5, 1.0)],
}


@pytest.mark.parametrize("case", sorted(SLANTED_CASES))
@pytest.mark.parametrize("distance", [-0.1, -0.25])
def test_erosion_around_slanted_shapes_agrees_with_erosion_piece_by_piece(case, distance):
    # A rectilinear block far away makes the windows around the slanted shapes a small part of
    # the set, as on a layout.
    polygons = SLANTED_CASES[case]() + ladder(300, 300, 80)
    ours = ext.offset(polygons, distance)
    reference = reference_offset(polygons, distance)
    assert len(ours) == len(reference)
    assert hole_counts(ours) == hole_counts(reference)
    assert area(ext.boolean(ours, reference, "^")) <= outline(reference) * GRID
    # Where pieces made inside and outside a window meet, no point is left on a straight edge.
    for polygon in ours:
        for ring in [polygon.vertices, *polygon.holes]:
            ring = [tuple(point) for point in ring]
            for a, b, c in zip(ring, ring[1:] + ring[:1], ring[2:] + ring[:2]):
                turn = (b[0] - a[0]) * (c[1] - b[1]) - (b[1] - a[1]) * (c[0] - b[0])
                assert abs(turn) > 1e-9 or (b[0] - a[0]) * (c[0] - b[0]) + (b[1] - a[1]) * (c[1] - b[1]) < 0
