"""Erosion of sets that are rectilinear but for a few slanted shapes, far from the origin. Beyond
the erosion windows' reach of the origin (2^30 internal units, about 10.7 mm) such a set is eroded
moved near the origin and moved back: wherever it lies beyond that reach it gives the same rings,
moved, and they agree with the set eroded near the origin (within one grid step of area along the
outline, with the same polygons and holes). Sets too wide for the windows are eroded in bands that
fit them, or where no cut between bands is free, by the general path, with the same agreement."""

import numpy as np
import pytest

from test_offset_groups import (GRID, area, hole_counts, ladder, mesh_with_slanted_wires, outline, random_layout,
                                slanted_case)
from tessarindle import extension as ext

UNIT = 1e-5  # internal length unit, um
REACH = 2**30 * UNIT  # the windows' reach of the origin, um

CASES = {
    "slanted in mesh": mesh_with_slanted_wires,
    "wire across holes": lambda: slanted_case("wire across holes") + ladder(300, 300, 80),
    "slanted ring around island": lambda: slanted_case("slanted ring around island") + ladder(300, 300, 80),
    "hole and island across a window side": lambda: (slanted_case("hole and island across a window side")
                                                     + ladder(300, 300, 80)),
    "long ring across many windows": lambda: slanted_case("long ring across many windows") + ladder(300, 300, 80),
    "random 11": lambda: random_layout(11) + ladder(300, 300, 80),
}

# Beyond the reach along x, along y and on both; straddling its edge; far out; 2^40 units out.
FAR = [(20000.0, 0.0), (0.0, -15000.0), (-9000.0, 30000.0), (REACH - 5, REACH - 5), (1e6, -5e5),
       (2**40 * UNIT, 2**39 * UNIT)]


def on_grid(origin):
    return np.round(np.asarray(origin, dtype=float) / GRID) * GRID


def moved(polygons, origin):
    return [ext.Polygon(np.asarray(p.vertices) + origin, holes=[np.asarray(h) + origin for h in p.holes])
            for p in polygons]


def rings(polygons, origin=(0.0, 0.0)):
    """Rings moved by -origin, in grid steps, each from its least point; holes and polygons sorted
    (their order is free)."""
    def ring_key(ring):
        points = [tuple(p) for p in np.rint((np.asarray(ring) - origin) / GRID).astype(np.int64).tolist()]
        start = points.index(min(points))
        return tuple(points[start:] + points[:start])
    return sorted((ring_key(p.vertices), tuple(sorted(ring_key(h) for h in p.holes))) for p in polygons)


def assert_agree(ours, reference):
    assert len(ours) == len(reference)
    assert hole_counts(ours) == hole_counts(reference)
    assert area(ext.boolean(ours, reference, "^")) <= outline(reference) * GRID


@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("distance", [-0.1, -0.25])
def test_far_erosion_is_the_same_wherever_the_set_lies(case, distance):
    polygons = CASES[case]()
    near = ext.offset(polygons, distance)
    first = None
    for origin in map(on_grid, FAR):
        far = ext.offset(moved(polygons, origin), distance)
        if first is None:
            first = rings(far, origin)
        else:
            assert rings(far, origin) == first, origin
        # Compared near the origin, where the comparison's own booleans are exact.
        assert_agree(moved(far, -origin), near)


def two_copies(width):
    """A mesh crossed by a slanted wire beside a ladder, and a copy of it to its right, together
    `width` um wide."""
    first = CASES["wire across holes"]()
    low = min(np.asarray(p.vertices)[:, 0].min() for p in first)
    high = max(np.asarray(p.vertices)[:, 0].max() for p in first)
    return first, moved(first, on_grid((width - (high - low), 0.0)))


@pytest.mark.parametrize("width_beyond", [-40.0, -18.5, -17.5, -5.0, 1.0, 100.0])
@pytest.mark.parametrize("origin", [(0.0, 0.0), (-REACH, 0.0), (1e6, 3e5)])
@pytest.mark.parametrize("joined", [False, True])
def test_sets_about_as_wide_as_the_windows_reach_keep_their_pieces(width_beyond, origin, joined):
    # Two copies apart: each erodes as it does alone, whether the two fit the windows together
    # (moved into their reach), go one by one, or, with a rail below them reaching across both,
    # take the general path.
    width = 2 * REACH + width_beyond
    left, right = two_copies(width)
    alone = ext.offset(left, -0.1)
    shift = on_grid(origin)
    offset_right = np.asarray(right[0].vertices)[0] - np.asarray(left[0].vertices)[0]
    rail = [ext.Polygon([(0, -30), (width, -30), (width, -29), (0, -29)])] if joined else []
    eroded = ext.offset(moved(left + right + rail, shift), -0.1)
    boundary = shift[0] + offset_right[0] / 2
    rail_part = [p for p in eroded if p.bounds()[1][1] < shift[1] - 20]
    left_part = [p for p in eroded if p.bounds()[1][0] < boundary and p not in rail_part]
    right_part = [p for p in eroded if p.bounds()[0][0] > boundary and p not in rail_part]
    assert len(left_part) + len(right_part) + len(rail_part) == len(eroded)
    assert len(rail_part) == len(rail)
    assert_agree(moved(left_part, -shift), alone)
    assert_agree(moved(right_part, -(shift + offset_right)), alone)
