"""Rectilinear rings with points that are not corners (a point on a straight edge, a repeated
point, a spike turning back along its own edge) enclose the same region as the ring of their
corners, and booleans and erosion of rectilinear sets must read them so."""

import pytest

from tessarindle import extension as ext

BIG = ext.Polygon([(-10, -10), (20, -10), (20, 20), (-10, 20)])

# (name, ring with extra points, holes, the same region by its corners only)
CASES = [
    ("start on a straight edge",
     [(4, 10.5), (1, 10.5), (1, 5.5), (4, 5.5), (4, 9.5), (7.5, 9.5), (7.5, 10.5)], [],
     [(1, 10.5), (1, 5.5), (4, 5.5), (4, 9.5), (7.5, 9.5), (7.5, 10.5)]),
    ("point in the middle of an edge", [(0, 0), (2, 0), (4, 0), (4, 4), (0, 4)], [],
     [(0, 0), (4, 0), (4, 4), (0, 4)]),
    ("repeated point", [(0, 0), (4, 0), (4, 0), (4, 4), (0, 4)], [], [(0, 0), (4, 0), (4, 4), (0, 4)]),
    ("spike turning back", [(0, 0), (6, 0), (4, 0), (4, 4), (0, 4)], [], [(0, 0), (4, 0), (4, 4), (0, 4)]),
    ("spike across the start", [(6, 0), (4, 0), (4, 4), (0, 4), (0, 0)], [], [(0, 0), (4, 0), (4, 4), (0, 4)]),
    ("clockwise, several straight points", [(0, 4), (2, 4), (4, 4), (4, 2), (4, 0), (2, 0), (0, 0), (0, 2)], [],
     [(0, 4), (4, 4), (4, 0), (0, 0)]),
    ("hole with a point on its edge", [(0, 0), (10, 0), (10, 10), (0, 10)],
     [[(2, 2), (2, 5), (2, 8), (8, 8), (8, 2)]], [(0, 0), (10, 0), (10, 10), (0, 10)]),
]
CLEAN_HOLES = {"hole with a point on its edge": [[(2, 2), (2, 8), (8, 8), (8, 2)]]}


def summary(polygons):
    return (len(polygons), sorted(len(p.holes) for p in polygons), sum(p.area() for p in polygons))


def operations(polygon):
    return {
        "union": ext.boolean([polygon], [], "+"),
        "intersection": ext.boolean([polygon], [BIG], "*"),
        "difference": ext.boolean([BIG], [polygon], "-"),
        "exclusive or": ext.boolean([polygon], [ext.Polygon([(3, 3), (12, 3), (12, 12), (3, 12)])], "^"),
        "erosion": ext.offset([polygon], -0.1),
    }


@pytest.mark.parametrize("name, ring, holes, corners", CASES, ids=[case[0] for case in CASES])
def test_rings_with_points_that_are_not_corners_keep_their_region(name, ring, holes, corners):
    polygon = ext.Polygon(ring, holes=holes) if holes else ext.Polygon(ring)
    clean_holes = CLEAN_HOLES.get(name, [])
    clean = ext.Polygon(corners, holes=clean_holes) if clean_holes else ext.Polygon(corners)
    assert polygon.area() == pytest.approx(clean.area())
    got, expected = operations(polygon), operations(clean)
    for operation in expected:
        count, holes_count, area = summary(got[operation])
        expected[operation] = summary(expected[operation])
        assert (count, holes_count) == expected[operation][:2], operation
        assert area == pytest.approx(expected[operation][2], abs=1e-9), operation

