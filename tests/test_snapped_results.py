"""Results of boolean, offset, heal and envelope are polygons the kit takes back: every ring has three
or more points and an area, no two rings cross or run along each other (touching at a point is
fine), holes lie inside the outline and apart, area() is the area of the point set, and
Polygon(p.vertices, p.holes) accepts the polygon and bounds the same point set. The operations
work finer than the grid and snap their results to it, which broke these rules where a hole or a
wall was thinner than a grid step; such results are mended, within a grid step of what they were.

The checks (bench/result_validity.py) use exact integer arithmetic on the rings, not the kit's own
geometry."""

import os
import sys

import numpy as np
import pytest

from tessarindle import extension as ext

from snapped_result_cases import CASES

BENCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "bench")
sys.path.insert(0, BENCH)
try:
    import result_validity as rv
finally:
    sys.path.remove(BENCH)

GRID = 1e-3
# Not faults: the kit's own Polygon gives the same point set with its rings started elsewhere or
# joined otherwise where they touch.
NOT_FAULTS = {rv.RESTARTED, rv.REJOINED}


def run(operation, first, second):
    first = [ext.Polygon(ring) for ring in first]
    second = [ext.Polygon(ring) for ring in second]
    if operation in ("+", "*", "-", "^"):
        return ext.boolean(first, second, operation)
    return ext.offset(first + second, float(operation))


def faults_of(result):
    """{index of polygon: fault names} of the polygons that break a rule."""
    found = {}
    for k, polygon in enumerate(result):
        names = rv.faults(polygon, ext) - NOT_FAULTS
        if names:
            found[k] = sorted(names)
    return found


def test_union_of_ring_halves_has_no_hole_of_two_points():
    # The union of these ring halves was one polygon whose only hole was the two points
    # (2.180, 1.735), (2.181, 1.734): a gap narrower than a grid step, folded onto a line by the
    # snap. Polygon(p.vertices, p.holes) refused it ("Created polygon is invalid. ..."). The gap
    # encloses no area: the polygon comes without the hole.
    result = run(*CASES["two_point_hole"])
    assert len(result) == 1
    polygon = result[0]
    assert len(polygon.holes) == 0
    again = ext.Polygon(polygon.vertices, polygon.holes)
    assert again == polygon
    assert faults_of(result) == {}


@pytest.mark.parametrize("case", sorted(CASES))
def test_results_that_snapping_broke_are_taken_back(case):
    # Each case broke one rule before (its name): a hole of two points or of one, a hole of three
    # points on a line, two holes overlapping by a sliver, a hole running along the outline, or a
    # ring of a polygon with holes turning back beside itself by less than the engine's unit
    # (Polygon(p.vertices, p.holes) dropped the spike and gave another polygon), or passing a
    # point of a ring at less than a unit, inside that point's unit cell (the polygon made anew
    # had its edge moved onto the point).
    result = run(*CASES[case])
    assert result
    assert faults_of(result) == {}
    for polygon in result:
        ext.Polygon(polygon.vertices, polygon.holes)


def area_of(polygons):
    return sum(p.area() for p in polygons)


@pytest.mark.parametrize("case", sorted(c for c in CASES if CASES[c][0] in ("+", "*", "-", "^")))
def test_mended_booleans_stay_within_a_grid_step(case):
    # The same boolean on a grid 25 times finer needs no mend here; the result on the usual grid
    # differs from it by slivers no wider than two grid steps (eroded by one step, nothing is left).
    # (An offset on another grid differs by more at its sharp corners: the merge before it rounds
    # crossings otherwise, and a miter tip moves up to five times as far. The sweep
    # bench/sweep_result_validity.py measures the offsets' mends against the results before.)
    operation, first, second = CASES[case]
    coarse = run(operation, first, second)
    ext.config.grid = GRID / 25
    try:
        fine = run(operation, first, second)
    finally:
        ext.config.grid = GRID
    difference = ext.boolean(coarse, fine, "^")
    assert ext.offset(difference, -GRID) == []
    assert area_of(coarse) == pytest.approx(area_of(fine), abs=GRID * sum(p.perimeter() for p in fine))


FAMILIES = rv.FAMILIES


@pytest.mark.parametrize("family", FAMILIES)
def test_random_inputs_give_results_the_kit_takes_back(family):
    # A small version of bench/sweep_result_validity.py: random inputs of each family through the
    # four boolean operations, offsets of both signs (miter and round joins), heal and envelope.
    grow, erode = rv.DISTANCES.get(family, rv.DEFAULT_DISTANCES)
    broken = []
    for seed in range(12):
        a, b = rv.random_case(family, seed, ext)
        first, second = rv.polygons(a, ext), rv.polygons(b, ext)
        results = {op: ext.boolean(first, second, op) for op in ("+", "*", "-", "^")}
        for distance in (grow, erode):
            results[f"offset {distance}"] = ext.offset(first + second, distance, round_joins=seed % 2 == 1)
        results["heal"] = ext.heal(first + second, 0.05)
        results["envelope"] = [ext.envelope(first + second, 0.1, round_joins=True)]
        for name, result in results.items():
            found = faults_of(result)
            if found:
                broken.append((seed, name, found))
    assert broken == []


# Rings that meet themselves or each other at a point, in grid steps: whether the checker calls
# them crossing. The first is cut from an erosion of stars whose outline ran out to a sliver and
# came back through the point it left from on the other side, so that area() subtracted the
# sliver; its edges neither cross nor overlap anywhere else.
@pytest.mark.parametrize("outline, holes, crossing", [
    ([(1123, 2084), (1391, 1740), (1504, 1645), (1545, 1610), (1391, 1740), (1188, 2002)], [], True),
    ([(0, 0), (5, 5), (12, 10), (10, 0), (5, 5), (0, 10)], [], True),
    ([(0, 0), (5, 5), (10, 0), (10, 10), (5, 5), (0, 10)], [], False),
    ([(0, 0), (10, 0), (10, 10), (5, 5), (0, 10)], [[(5, 5), (6, 2), (4, 2)]], False),
    ([(0, 0), (10, 0), (10, 10), (0, 10)], [[(5, 0), (6, 2), (4, 2)]], False),
    ([(0, 0), (10, 0), (10, 10), (0, 10)], [[(5, 10), (6, 12), (7, 10), (6, 8)]], True),
])
def test_checker_tells_rings_passing_through_each_other_at_a_point(outline, holes, crossing):
    found = rv.geometric_faults(np.array(outline), [np.array(h) for h in holes])
    assert bool(found & {"ring_self", "hole_outline", "holes_overlap"}) == crossing, found



def rectangle(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


# A pentagon (not rectilinear: the general engine takes it), and a square (the axis-parallel
# engine takes it with rectangular holes).
HOUSE = [(0, 0), (1, 0), (1, 1), (0.5, 1.2), (0, 1)]
SQUARE = [(0, 0), (1, 0), (1, 1), (0, 1)]

# Polygons made on a grid 25 times finer that no other shape comes near: the engine splits none of
# their edges, and only the snap to the usual grid can break them (on the finer grid each was
# sound). Each case: outline, holes, and the number of polygons the mended result keeps.
FINE_GRID_CASES = {
    # A hole narrower than a step, folded onto a line.
    "folded_hole": (HOUSE, [rectangle(0.50004, 0.2, 0.50036, 0.8)], 1),
    # Two holes apart by a wall thinner than a step, running along each other once snapped.
    "thin_wall": (HOUSE, [rectangle(0.2, 0.2, 0.50012, 0.8), rectangle(0.50032, 0.2, 0.8, 0.8)], 1),
    # An outline thinner than a step, left without an area.
    "flat_outline": ([(0, 0), (1, 0.00012), (1, 0.0002)], [], 0),
    # The same faults of rectilinear polygons.
    "folded_hole_rectilinear": (SQUARE, [rectangle(0.50004, 0.2, 0.50036, 0.8)], 1),
    "thin_wall_rectilinear": (SQUARE, [rectangle(0.2, 0.2, 0.50012, 0.8), rectangle(0.50032, 0.2, 0.8, 0.8)], 1),
    "flat_outline_rectilinear": (rectangle(0, 0, 1, 0.0002), [], 0),
}


@pytest.mark.parametrize("case", sorted(FINE_GRID_CASES))
@pytest.mark.parametrize("operation", ["+", "-", "^"])
def test_lone_polygons_that_the_snap_breaks_are_mended(case, operation):
    outline, holes, count = FINE_GRID_CASES[case]
    ext.config.grid = GRID / 25
    try:
        polygon = ext.Polygon(outline, holes)
    finally:
        ext.config.grid = GRID
    result = ext.boolean([polygon], [], operation)
    assert len(result) == count
    assert faults_of(result) == {}


@pytest.mark.parametrize("seed", range(4))
def test_rectilinear_results_touching_at_corners_hold_together(seed):
    # Squares of a grid, some of them left out: pieces that touch only at corners, holes that touch
    # each other and the outline at corners, chains of such touches around a piece. The
    # axis-parallel engine's results on the grid are handed out without a search for faults.
    rng = np.random.default_rng(seed)
    side = 8
    cells = [(i, j) for i in range(side) for j in range(side) if rng.random() < 0.5]
    squares = [ext.Polygon(rectangle(i * GRID, j * GRID, (i + 1) * GRID, (j + 1) * GRID)) for i, j in cells]
    frame = [ext.Polygon(rectangle(-GRID, -GRID, (side + 1) * GRID, (side + 1) * GRID))]
    results = {op: ext.boolean(squares[::2], squares[1::2], op) for op in ("+", "*", "-", "^")}
    results["frame less squares"] = ext.boolean(frame, squares, "-")
    broken = {name: faults_of(result) for name, result in results.items() if faults_of(result)}
    assert broken == {}
    # The frame less the squares keeps the area between them.
    assert area_of(results["frame less squares"]) == pytest.approx(((side + 2) ** 2 - len(cells)) * GRID**2)
