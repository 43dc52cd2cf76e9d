"""An offset is local: the result for a merged piece of the operand depends on that piece, the
distance and the joins alone. The same pieces offset alone and among unrelated polygons far away
give the same polygons, ring for ring and point for point (the order of the polygons is left free)."""

import math
import random

import pytest

from tessarindle import extension as ext
from test_offset_groups import star_fill


def disc(cx, cy, radius, points=24):
    return [(cx + radius * math.cos(2 * math.pi * k / points), cy + radius * math.sin(2 * math.pi * k / points))
            for k in range(points)]


def star(cx, cy, outer, inner, spikes, turn):
    return [(cx + r * math.cos(turn + k * math.pi / spikes), cy + r * math.sin(turn + k * math.pi / spikes))
            for k, r in enumerate([outer, inner] * spikes)]


def half_annulus(cx, cy, inner, outer, start, points=24):
    angles = [start + math.pi * k / (points - 1) for k in range(points)]
    ring = [(cx + outer * math.cos(a), cy + outer * math.sin(a)) for a in angles]
    return ring + [(cx + inner * math.cos(a), cy + inner * math.sin(a)) for a in reversed(angles)]


def slab(columns, rows, hole):
    """A rectangle less a lattice of holes on a 0.5 um pitch: one piece of columns * rows holes."""
    outline = ext.Polygon([(0, 0), (0.5 * columns, 0), (0.5 * columns, 0.5 * rows), (0, 0.5 * rows)])
    holes = [ext.Polygon(hole(0.25 + 0.5 * (k % columns), 0.25 + 0.5 * (k // columns), k))
             for k in range(columns * rows)]
    return ext.boolean([outline], holes, "-")


def ring(cx=0.0, cy=0.0):
    return [ext.Polygon(half_annulus(cx, cy, 9.7, 10.3, 0, 78)), ext.Polygon(half_annulus(cx, cy, 9.7, 10.3, math.pi, 78))]


PIECES = {
    "slab of round holes": lambda: slab(15, 14, lambda x, y, k: disc(x, y, 0.15)),
    "slab of star holes": lambda: slab(15, 14, lambda x, y, k: star(x, y, 0.18, 0.08, 5 + k % 4, 0.1 * k)),
    "slab of tiny holes": lambda: slab(40, 40, lambda x, y, k: [(x, y), (x + 0.002 + 0.001 * (k % 3), y),
                                                                (x, y + 0.003)]),
    "slab with one long slot": lambda: ext.boolean(
        slab(30, 30, lambda x, y, k: disc(x, y, 0.1, 16)),
        [ext.Polygon([(0.5, 7.0), (14.5, 7.9), (14.5, 8.1), (0.5, 7.2)])], "-"),
    "fill of stars": lambda: star_fill(400),
    "ring": ring,
    "disc less a disc": lambda: ext.boolean([ext.Polygon(disc(0, 0, 40, 3000))],
                                            [ext.Polygon(disc(8, -4, 25, 3000))], "-"),
    # Lone convex pieces, eroded alone without being merged first.
    "triangle": lambda: [ext.Polygon([(0, 0), (1, 0), (0.3, 1)])],
    "wide clockwise triangle": lambda: [ext.Polygon([(1.2, 1), (3, 0.2), (0, 0)])],
    "disc of 12 points": lambda: [ext.Polygon(disc(0, 0, 5, 12))],
    "clockwise disc of 32 points": lambda: [ext.Polygon(disc(0, 0, 2, 32)[::-1])],
}


def unrelated(box, count, seed):
    """Discs, stars, rectangles and slanted bars at 10 um to 1 mm around the box."""
    rng = random.Random(seed)
    (x0, y0), (x1, y1) = box
    polygons = []
    for k in range(count):
        gap = math.exp(rng.uniform(math.log(10), math.log(1000)))
        t = rng.random()
        x, y = [(x0 - gap - 3, y0 + t * (y1 - y0)), (x1 + gap + 3, y0 + t * (y1 - y0)),
                (x0 + t * (x1 - x0), y0 - gap - 3), (x0 + t * (x1 - x0), y1 + gap + 3)][rng.randrange(4)]
        kind = k % 4
        if kind == 0:
            polygons.append(ext.Polygon(disc(x, y, rng.uniform(0.5, 3), 32)))
        elif kind == 1:
            polygons.append(ext.Polygon(star(x, y, 2.0, 0.8, rng.randint(5, 8), rng.uniform(0, 3))))
        elif kind == 2:
            w, h = rng.uniform(0.5, 3), rng.uniform(0.5, 3)
            polygons.append(ext.Polygon([(x - w, y - h), (x + w, y - h), (x + w, y + h), (x - w, y + h)]))
        else:
            a = rng.uniform(0, math.pi)
            dx, dy, nx, ny = 2.5 * math.cos(a), 2.5 * math.sin(a), -0.2 * math.sin(a), 0.2 * math.cos(a)
            polygons.append(ext.Polygon([(x - dx - nx, y - dy - ny), (x + dx - nx, y + dy - ny),
                                         (x + dx + nx, y + dy + ny), (x - dx + nx, y - dy + ny)]))
    return polygons


def box_of(polygons):
    xs = [x for p in polygons for x, _ in p.vertices]
    ys = [y for p in polygons for _, y in p.vertices]
    return (min(xs), min(ys)), (max(xs), max(ys))


def keys(polygons, box=None):
    """Each polygon as the tuple of its rings' points, sorted; with a box, only those within it."""
    found = []
    for polygon in polygons:
        (x0, y0), (x1, y1) = box_of([polygon])
        if box and not (x0 >= box[0][0] and y0 >= box[0][1] and x1 <= box[1][0] and y1 <= box[1][1]):
            continue
        found.append(tuple(tuple(map(tuple, ring.tolist())) for ring in [polygon.vertices, *polygon.holes]))
    return sorted(found)


@pytest.mark.parametrize("piece", sorted(PIECES))
@pytest.mark.parametrize("distance", [-0.1, 0.2, -0.02, 0.02])
@pytest.mark.parametrize("others", [1, 40])
def test_a_piece_offset_among_far_polygons_is_the_piece_offset_alone(piece, distance, others):
    pieces = PIECES[piece]()
    alone = ext.offset(pieces, distance)
    assert alone
    (x0, y0), (x1, y1) = box_of(pieces)
    reach = 5 * abs(distance) + 0.01
    grown = ((x0 - reach, y0 - reach), (x1 + reach, y1 + reach))
    for seed in range(3):
        mixed = list(pieces)
        rng = random.Random(seed)
        for polygon in unrelated(((x0, y0), (x1, y1)), others, seed):
            mixed.insert(rng.randrange(len(mixed) + 1), polygon)
        together = ext.offset(mixed, distance)
        assert keys(together, grown) == keys(alone), seed
        assert len(together) >= len(alone) + 1


def test_a_convex_piece_off_the_grid_is_eroded_alone_as_among_far_polygons():
    # Made on a grid of 1 nm and eroded on one of 10 nm: merged first, its points are snapped.
    piece = [ext.Polygon([(0, 0), (1.004, 0.004), (0.306, 1.004)])]
    grid = ext.config.grid
    try:
        ext.config.grid = 0.01
        alone = ext.offset(piece, -0.1)
        together = ext.offset([ext.Polygon(star(30, 0, 2, 0.8, 5, 0.3))] + piece, -0.1)
    finally:
        ext.config.grid = grid
    assert alone
    assert keys(together, ((-1, -1), (2, 2))) == keys(alone)


def test_a_ring_offset_beside_a_wide_neighbour_is_the_ring_offset_alone():
    # A disc 25 um to the left makes the pair's box wider than tall, and an offset in one run
    # turned the pair a quarter, moving two of the ring's points by a grid step.
    pieces = [ext.Polygon(half_annulus(0, 0, 9.8, 10.2, 0.3 + turn, 155)) for turn in (0, math.pi)]
    for distance in (-0.1, 0.2, -0.02, 0.02):
        alone = ext.offset(pieces, distance)
        together = ext.offset([ext.Polygon(disc(-35, 0, 1))] + pieces, distance)
        assert keys(together, ((-12, -12), (12, 12))) == keys(alone), distance
