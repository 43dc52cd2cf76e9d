"""Booleans of the general engine on sets with very large coordinates, up to 2^61 units from the
origin: the same set scaled down by a power of two gives the same rings scaled, for the four
operations and a merge. (Side tests that took products of such differences in 64 bits wrapped
around: the scanline lost its order, and the engine crashed or made invalid polygons.)"""

import random

import numpy as np
import pytest

from tessarindle import extension as ext

from child_process import in_child

UNIT = 1e-5  # internal length unit, um
LATTICE = 64  # the sets lie on a lattice of LATTICE x LATTICE steps


def shapes(seed):
    """Rectangles, L shapes and frames with a hole, overlapping and touching, on the lattice
    (x 0..64, y -32..32), and a slanted triangle to their left (which sends the set to the
    general engine) that no other shape reaches. As (ring, holes) in lattice steps."""
    rng = random.Random(seed)
    result = []
    for _ in range(40):
        x, y = rng.randrange(0, 48), rng.randrange(-32, 16)
        w, h = 4 * rng.randint(1, 4), 4 * rng.randint(1, 4)
        kind = rng.randrange(3)
        box = [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]
        if kind == 0:
            result.append((box, []))
        elif kind == 1:
            result.append(([(x, y), (x + w, y), (x + w, y + h // 2), (x + w // 2, y + h // 2), (x + w // 2, y + h),
                            (x, y + h)], []))
        else:
            q = w // 4, h // 4
            hole = [(x + q[0], y + q[1]), (x + q[0], y + h - q[1]), (x + w - q[0], y + h - q[1]),
                    (x + w - q[0], y + q[1])]
            result.append((box, [hole]))
    result.append(([(-8, 0), (-4, 0), (-6, 3)], []))
    return result


def operands(seed, step):
    """The even and odd shapes with the lattice step in um (a power of two, so that every
    coordinate in um and in units is exact in a double)."""
    polygons = [ext.Polygon(np.asarray(ring, dtype=float) * step, holes=[np.asarray(h, dtype=float) * step for h in holes])
                for ring, holes in shapes(seed)]
    return polygons[0::2], polygons[1::2]


def normalized(results, step):
    """Rings in lattice steps (asserted to lie on the lattice), each from its least point; holes
    and polygons sorted (their order is free)."""
    def ring_key(ring):
        scaled = np.asarray(ring) / step
        lattice = np.rint(scaled)
        np.testing.assert_allclose(scaled, lattice, rtol=0, atol=1e-9)
        points = [tuple(p) for p in lattice.astype(np.int64).tolist()]
        start = min(range(len(points)), key=lambda i: points[i])
        return tuple(points[start:] + points[:start])
    return sorted((ring_key(p.vertices), tuple(sorted(ring_key(h) for h in p.holes))) for p in results)


def exact_area(results):
    """The area in lattice steps squared, exactly (shoelace over Python ints)."""
    def ring_area(ring):
        points = [tuple(int(v) for v in p) for p in ring]
        return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]))
    total = 0
    for polygon, holes in results:
        total += abs(ring_area(polygon)) - sum(abs(ring_area(h)) for h in holes)
    return total


def step_for(units):
    """The power of two (in um) that puts the lattice's far corner near the given distance in units."""
    return 2.0 ** int(np.floor(np.log2(units * UNIT / LATTICE)))


NEAR_STEP = 0.25
MAGNITUDES = [10**12, 10**15, 10**17, 2**59, 2**60, 2**61]


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("units", MAGNITUDES, ids=lambda u: f"{u:.2g}")
def test_far_general_booleans_are_the_near_ones_scaled(seed, units):
    step = step_for(units)
    assert LATTICE * step / UNIT <= units < 2**62
    near_a, near_b = operands(seed, NEAR_STEP)
    far_a, far_b = operands(seed, step)
    cases = [(op, (near_a, near_b), (far_a, far_b)) for op in "+*-^"]
    cases.append(("merge", (near_a + near_b, []), (far_a + far_b, [])))
    for name, near, far in cases:
        operation = "+" if name == "merge" else name
        expected = normalized(ext.boolean(*near, operation), NEAR_STEP)
        got = normalized(ext.boolean(*far, operation), step)
        assert got == expected, name
        assert exact_area(got) == exact_area(expected), name


def slanted_operands(seed, units):
    """Random triangles to hexagons with slanted edges, crossing one another, spread over
    +/- units (in um as doubles)."""
    rng = np.random.default_rng(seed)
    spread = units * UNIT
    polygons = [ext.Polygon(rng.uniform(-spread, spread, 2) + rng.uniform(-0.3 * spread, 0.3 * spread, (rng.integers(3, 7), 2)))
                for _ in range(30)]
    return polygons[0::2], polygons[1::2]


def total_area(polygons):
    return sum(p.area() for p in polygons)


def check_slanted_areas(seed, units):
    """The four operations and the merges of the random slanted set keep their areas' sums."""
    a, b = slanted_operands(seed, units)
    merged_a, merged_b = ext.boolean(a, [], "+"), ext.boolean(b, [], "+")
    union, common = ext.boolean(a, b, "+"), ext.boolean(a, b, "*")
    difference, either = ext.boolean(a, b, "-"), ext.boolean(a, b, "^")
    area = {name: total_area(result) for name, result in
            [("a", merged_a), ("b", merged_b), ("+", union), ("*", common), ("-", difference), ("^", either)]}
    scale = area["a"] + area["b"]
    assert area["+"] + area["*"] == pytest.approx(scale, rel=1e-9)
    assert area["-"] == pytest.approx(area["+"] - area["b"], rel=1e-9, abs=1e-9 * scale)
    assert area["^"] == pytest.approx(area["+"] - area["*"], rel=1e-9, abs=1e-9 * scale)
    assert area["*"] > 0


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("units", [10**11, 10**14, 10**17, 10**18], ids=lambda u: f"{u:.0e}")
def test_far_slanted_booleans_keep_their_areas(seed, units):
    check_slanted_areas(seed, units)


# Sets spread beyond 2^60 units, whose crossings taken in long double fell into the wrong grid
# cells: the scanline lost its order and the engine crashed (so each runs in a child).
@pytest.mark.parametrize(("seed", "units"), [(6, 15 * 10**17), (11, 15 * 10**17), (4, 24 * 10**17),
                                             (6, 3 * 10**18), (8, 35 * 10**17)], ids=str)
@in_child(timeout=300)
def test_farthest_slanted_booleans_keep_their_areas(tmp_path, seed, units):
    assert units * 1.3 < 2**62
    check_slanted_areas(seed, units)
