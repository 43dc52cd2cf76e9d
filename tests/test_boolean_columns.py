"""Booleans of shapes that put tens of thousands of points on one x (columns of rectangles, the
teeth of a comb) finish in time that grows with the points, not with their square: each call
below takes well under a second, against many seconds when the points of one x are searched for
every edge that leaves there, or when the points found on one long edge are looked through again
for each stretch of y it crosses. The results keep their areas and polygon counts."""

import time

import pytest

from tessarindle import extension as ext

COUNT = 40_000
# Far above the time the calls take, far below the time of a search per edge.
SECONDS = 5.0


def comb(teeth):
    """One polygon: a spine at x 0..1 with teeth to x 10 (tooth i at y 2i..2i+1)."""
    points = [(0, -1)]
    for i in range(teeth):
        points += [(1, 2 * i), (10, 2 * i), (10, 2 * i + 1), (1, 2 * i + 1)]
    return ext.Polygon(points + [(0, 2 * teeth)])


def columns(count):
    """Two columns of rectangles on either side of x 1, each overlapping two of the other by
    0.1 x 0.5: one staircase in all."""
    left = [ext.Rectangle((0, 2 * i), (1, 2 * i + 1.5)) for i in range(count)]
    right = [ext.Rectangle((0.9, 2 * i + 1), (2, 2 * i + 2.5)) for i in range(count)]
    return left, right


def comb_and_tips(count):
    """The comb and a column of rectangles over the last unit of every tooth."""
    return [comb(count)], [
        ext.Rectangle((9, 2 * i), (10.5, 2 * i + 1)) for i in range(count)
    ]


def column_and_bar(count):
    """A column of unit squares (square i at y 2i..2i+1) and one thin bar through all of them."""
    return [ext.Rectangle((0, 2 * i), (1, 2 * i + 1)) for i in range(count)], [
        ext.Rectangle((0.5, -1), (0.7, 2 * count + 1))
    ]


OVERLAPS = 2 * COUNT - 1
CASES = [
    # shape, operation, polygons, area
    (columns, "+", 1, COUNT * (1.5 + 1.1 * 1.5) - OVERLAPS * 0.05),
    (columns, "*", OVERLAPS, OVERLAPS * 0.05),
    (columns, "^", 2 * COUNT, COUNT * (1.5 + 1.1 * 1.5) - 2 * OVERLAPS * 0.05),
    # the spine (2 per tooth) and the teeth (9 each), less a unit of each tooth
    (comb_and_tips, "-", 1, 2 * COUNT + 9 * COUNT - COUNT),
    # the squares and the bar, less the bar's part in each square
    (column_and_bar, "+", 1, COUNT + 0.2 * (2 * COUNT + 2) - 0.2 * COUNT),
    (column_and_bar, "*", COUNT, 0.2 * COUNT),
]


@pytest.mark.parametrize(("shape", "operation", "polygons", "area"), CASES)
def test_points_stacked_on_one_x(shape, operation, polygons, area):
    a, b = shape(COUNT)
    start = time.perf_counter()
    result = ext.boolean(a, b, operation)
    seconds = time.perf_counter() - start
    assert seconds < SECONDS, f"{shape.__name__} {operation}: {seconds:.1f} s"
    assert len(result) == polygons
    assert sum(polygon.area() for polygon in result) == pytest.approx(area, rel=1e-9)
    assert all(not polygon.holes for polygon in result)
