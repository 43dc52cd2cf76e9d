"""Booleans and offsets of rectilinear sets far from the origin, beyond the reach of the axis-parallel
engine from it: the same rings as the same set near the origin gives, moved, and the region of the
general engine (the same operands with a slanted triangle added far to one side, which sends them
there)."""

import random

import numpy as np
import pytest

from tessarindle import extension as ext

klayout_db = pytest.importorskip("klayout.db")

UNIT = 1e-5  # internal length unit, um
REACH = round(2**30 * UNIT, 3)  # about 10.7 mm, on the grid


def box(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def ladder(rungs):
    """Two rails and rungs between them: one piece with a hole between every two rungs."""
    rails = [box(0, 0, 1.5 * rungs, 0.8), box(0, 5.2, 1.5 * rungs, 6)]
    return [(ring, []) for ring in rails + [box(1.5 * k, 0, 1.5 * k + 0.5, 6) for k in range(rungs)]]


def mesh(seed):
    """Rectangles that overlap and touch, frames with a hole, clockwise rings and L shapes started
    on a point in the middle of an edge, on a lattice of 0.25 um."""
    rng = random.Random(seed)
    shapes = []
    for _ in range(40):
        x, y = rng.randrange(0, 60) * 0.25, rng.randrange(0, 60) * 0.25
        w, h = rng.randint(1, 12) * 0.25, rng.randint(1, 12) * 0.25
        kind = rng.choice(["box", "frame", "clockwise", "l shape"])
        if kind == "frame":
            shapes.append((box(x, y, x + w + 0.5, y + h + 0.5), [box(x + 0.25, y + 0.25, x + w + 0.25, y + h + 0.25)[::-1]]))
        elif kind == "l shape":
            shapes.append(([(x + w / 2, y), (x + w, y), (x + w, y + h / 2), (x + w / 2, y + h / 2), (x + w / 2, y + h),
                            (x, y + h), (x, y)], []))
        else:
            ring = box(x, y, x + w, y + h)
            shapes.append((ring[::-1] if kind == "clockwise" else ring, []))
    return shapes


SETS = {"ladder": lambda: ladder(300), "mesh 1": lambda: mesh(1), "mesh 2": lambda: mesh(2)}

# Beyond the reach along x, along y, far out on both, and straddling the reach's edge.
ORIGINS = [(20000.0, 0.0), (0.0, -15000.0), (-9000.0, 30000.0), (REACH - 5, REACH - 5)]


def polygons(shapes, origin=(0.0, 0.0)):
    return [ext.Polygon(np.asarray(ring) + origin, holes=[np.asarray(h) + origin for h in holes])
            for ring, holes in shapes]


def operands(name, origin=(0.0, 0.0)):
    """The set's even and odd shapes as the two operands."""
    shapes = SETS[name]()
    return polygons(shapes[0::2], origin), polygons(shapes[1::2], origin)


def integer_rings(polygon, origin=(0.0, 0.0)):
    return [np.rint((np.asarray(ring) - origin) / UNIT).astype(np.int64)
            for ring in [polygon.vertices, *polygon.holes]]


def normalized(results, origin=(0.0, 0.0)):
    """Rings moved by -origin, in internal units, each from its least point; holes and polygons
    sorted (their order is free)."""
    def ring_key(ring):
        start = min(range(len(ring)), key=lambda i: tuple(ring[i]))
        return tuple(map(tuple, np.roll(ring, -start, axis=0).tolist()))
    keys = []
    for polygon in results:
        rings = integer_rings(polygon, origin)
        keys.append((ring_key(rings[0]), tuple(sorted(ring_key(h) for h in rings[1:]))))
    return sorted(keys)


def region_of(results, origin=(0.0, 0.0)):
    region = klayout_db.Region()
    for polygon in results:
        rings = integer_rings(polygon, origin)
        shape = klayout_db.Polygon([klayout_db.Point(int(x), int(y)) for x, y in rings[0]])
        for hole in rings[1:]:
            shape.insert_hole([klayout_db.Point(int(x), int(y)) for x, y in hole])
        region.insert(shape)
    return region


def pieces_and_holes(region):
    merged = region.merged()
    frame = klayout_db.Region(merged.bbox().enlarged(10, 10))
    return merged.count(), (frame - merged).merged().count() - 1


def general_engine(a, b, operation, origin):
    """The operation with a slanted triangle 1 mm to the left of the set added to the operands so
    that it keeps the triangle, which makes them take the general engine; the triangle is left out
    of the result."""
    x, y = origin[0] - 1000, origin[1]
    triangle = ext.Polygon([(x, y), (x + 10, y), (x, y + 10)])
    result = ext.boolean(a + [triangle], b + ([triangle] if operation == "*" else []), operation)
    kept = [p for p in result if p.bounds()[1][0] > origin[0] - 500]
    assert len(kept) == len(result) - 1
    return kept


@pytest.mark.parametrize("name", sorted(SETS))
@pytest.mark.parametrize("origin", ORIGINS)
def test_far_booleans_are_the_near_ones_moved(name, origin):
    near_a, near_b = operands(name)
    far_a, far_b = operands(name, origin)
    for operation in "+*-^":
        far = ext.boolean(far_a, far_b, operation)
        assert normalized(far, origin) == normalized(ext.boolean(near_a, near_b, operation)), operation
        general = region_of(general_engine(far_a, far_b, operation, origin), origin)
        ours = region_of(far, origin)
        assert (ours ^ general).area() == 0, operation
        assert pieces_and_holes(ours) == pieces_and_holes(general), operation


@pytest.mark.parametrize("name", sorted(SETS))
@pytest.mark.parametrize("origin", ORIGINS)
@pytest.mark.parametrize("distance", [-0.1, -0.125, 0.2, 0.1234])
def test_far_offsets_are_the_near_ones_moved(name, origin, distance):
    shapes = SETS[name]()
    far = ext.offset(polygons(shapes, origin), distance)
    assert normalized(far, origin) == normalized(ext.offset(polygons(shapes), distance))


def test_operands_too_far_apart_for_the_engine_keep_the_general_region():
    # Each operand fits the axis-parallel engine's reach, the two together do not.
    a = polygons([(box(-REACH - 10, 0, -REACH + 10, 20), [box(-REACH - 5, 5, -REACH + 5, 15)[::-1]])])
    b = polygons([(box(REACH - 10, 0, REACH + 10, 20), [])])
    expected_areas = {"+": 400 - 100 + 400, "*": 0, "-": 300, "^": 700}
    for operation, expected in expected_areas.items():
        result = ext.boolean(a, b, operation)
        assert sum(p.area() for p in result) == pytest.approx(expected, rel=1e-12), operation
        assert sum(len(p.holes) for p in result) == (1 if operation != "*" else 0), operation
