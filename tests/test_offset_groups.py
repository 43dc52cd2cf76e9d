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


LAYOUTS = {"bus rows": bus_rows, "frames": frames, "crowd": crowd}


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
