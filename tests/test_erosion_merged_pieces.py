"""An erosion works on the merged operand: a large piece that is merged already (a disc less a disc,
made by a boolean) is eroded as it is, and one that is not (a ring crossing or touching itself) is
merged first. Either way the erosion covers exactly what the erosion of the piece's union covers."""

import math

import pytest

from tessarindle import extension as ext


def circle(cx, cy, radius, points, start=0.0, turn=1):
    return [(cx + radius * math.cos(start + turn * 2 * math.pi * k / points),
             cy + radius * math.sin(start + turn * 2 * math.pi * k / points)) for k in range(points)]


def figure_eight(points):
    """A ring crossing itself once at the origin (a lemniscate)."""
    ring = []
    for k in range(points):
        t = 2 * math.pi * k / points
        ring.append((30 * math.sin(t), 15 * math.sin(t) * math.cos(t)))
    return ring


def two_lobes(points):
    """One ring around two discs that touch at the origin, passing through it twice."""
    left = circle(-20, 0, 20, points, 0.0)
    right = circle(20, 0, 20, points, math.pi)
    return left + right


PIECES = {
    "disc less a disc": lambda: ext.boolean([ext.Polygon(circle(0, 0, 40, 3000))],
                                            [ext.Polygon(circle(8, -4, 25, 3000))], "-"),
    "slab of round holes": lambda: ext.boolean(
        [ext.Polygon([(0, 0), (20, 0), (20, 20), (0, 20)])],
        [ext.Polygon(circle(0.25 + 0.5 * (k % 40), 0.25 + 0.5 * (k // 40), 0.15, 24)) for k in range(1600)], "-"),
    "figure eight": lambda: [ext.Polygon(figure_eight(2400))],
    "two lobes touching": lambda: [ext.Polygon(two_lobes(1200))],
}


def covered_apart(a, b):
    """Area covered by one of the two polygon lists and not the other."""
    return sum(p.area() for p in ext.boolean(a, b, "^"))


@pytest.mark.parametrize("piece", sorted(PIECES))
@pytest.mark.parametrize("distance", [-0.1, -0.02])
def test_an_erosion_covers_what_the_erosion_of_the_union_covers(piece, distance):
    pieces = PIECES[piece]()
    united = ext.boolean(pieces, [], "+")
    eroded = ext.offset(pieces, distance)
    assert eroded
    assert covered_apart(eroded, ext.offset(united, distance)) == pytest.approx(0.0, abs=1e-9)
    # Erosion takes area away from the union, never adds any.
    assert covered_apart(eroded, united) == pytest.approx(
        sum(p.area() for p in united) - sum(p.area() for p in eroded), rel=1e-9)
