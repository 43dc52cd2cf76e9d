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


def star(cx, cy, outer, inner, spikes, turn):
    return ext.Polygon([(cx + (outer if k % 2 == 0 else inner) * math.cos(turn + k * math.pi / spikes),
                         cy + (outer if k % 2 == 0 else inner) * math.sin(turn + k * math.pi / spikes))
                        for k in range(2 * spikes)])


def star_fill(count=700, seed=4):
    """Stars and half annuli overlapping into one piece with hundreds of holes beside a few small
    pieces: the piece, larger than a tile, lies among the small ones along the curve that batches
    the merged pieces."""
    rng = random.Random(seed)
    side = math.sqrt(count) * 1.3
    polygons = []
    for _ in range(count):
        x, y = rng.uniform(0, side), rng.uniform(0, side)
        if rng.random() < 0.5:
            outer = rng.uniform(0.6, 1.5)
            polygons.append(star(x, y, outer, outer * rng.uniform(0.4, 0.6), rng.randint(5, 9), rng.uniform(0, 3)))
        else:
            radius = rng.uniform(0.8, 2.5)
            polygons.append(half_annulus(x, y, radius - 0.15, radius + 0.15, rng.uniform(0, 6.3)))
    return polygons


LAYOUTS = {"bus rows": bus_rows, "frames": frames, "crowd": crowd, "slanted in mesh": mesh_with_slanted_wires,
           "star fill": star_fill}


def reference_offset(polygons, distance):
    if distance > 0:
        grown = [q for p in polygons for q in ext.offset(p, distance)]
        return ext.boolean(grown, [], "+")
    # The erosion merges its input finer than the grid; a merge snapped to the grid would close
    # gaps narrower than a grid step, which the erosion opens into holes.
    ext.config.grid = GRID / 25
    try:
        merged = ext.boolean(polygons, [], "+")
    finally:
        ext.config.grid = GRID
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


def round_hole(cx, cy, radius, points=24):
    return [(cx + radius * math.cos(2 * math.pi * k / points), cy + radius * math.sin(2 * math.pi * k / points))
            for k in range(points)]


@pytest.mark.parametrize("islands", [False, True])
@pytest.mark.parametrize("distance", [-0.02, -0.1, 0.02, 0.2])
def test_offset_of_a_slab_with_many_holes_is_its_outline_offset_less_its_holes(distance, islands):
    # One polygon of 900 round holes (far more points than a tile holds) is offset tile by tile;
    # the outline offset alone, less the holes offset the other way one by one, is the same region.
    # With an island in every hole, the islands offset one by one are added back.
    holes = [round_hole(0.25 + 0.5 * (k % 30), 0.25 + 0.5 * (k // 30), 0.18) for k in range(900)]
    inside = [ext.Polygon(round_hole(0.25 + 0.5 * (k % 30), 0.25 + 0.5 * (k // 30), 0.07, 12))
              for k in range(900 if islands else 0)]
    outline_ring = [(0, 0), (15, 0), (15, 15), (0, 15)]
    slab = ext.boolean([ext.Polygon(outline_ring)], [ext.Polygon(h) for h in holes], "-")
    assert len(slab) == 1 and len(slab[0].holes) == 900
    ours = ext.offset(slab + inside, distance)
    changed_holes = [q for h in holes for q in ext.offset(ext.Polygon(h), -distance)]
    reference = ext.boolean(ext.offset(ext.Polygon(outline_ring), distance), changed_holes, "-")
    if inside:
        reference = ext.boolean(reference, ext.offset(inside, distance), "+")
    assert len(ours) == len(reference)
    assert hole_counts(ours) == hole_counts(reference)
    assert area(ext.boolean(ours, reference, "^")) <= outline(reference) * GRID


def band_holes():
    """Holes crowding a band six holes wide along the vertical line through a slab's middle."""
    return [round_hole(10 + (k % 6 - 2.5) * 0.4, 0.25 + 0.5 * (k // 6), 0.12, 12) for k in range(1200)], 20, 100


def slot_holes():
    """Round holes of a square slab, with a slanted slot across most of it in place of those it meets."""
    holes = [round_hole(0.25 + 0.5 * (k % 40), 0.25 + 0.5 * (k // 40), 0.1, 16) for k in range(1600)]
    holes = [h for h in holes if abs(h[0][1] - 0.5 * h[0][0] - 5) > 0.6]
    return holes + [[(0.3, 5.05), (19.7, 14.75), (19.7, 14.95), (0.3, 5.25)]], 20, 20


def touching_holes():
    """Pairs of square holes meeting at a corner, and rows of holes one grid step apart."""
    holes = []
    for k in range(700):
        x, y = 0.6 * (k % 35) + 0.2, 0.6 * (k // 35) + 0.2
        holes.append([(x, y), (x + 0.2, y), (x + 0.2, y + 0.2), (x, y + 0.2)])
        if k % 2:
            holes.append([(x + 0.2, y + 0.2), (x + 0.35, y + 0.2), (x + 0.35, y + 0.35), (x + 0.2, y + 0.35)])
        else:
            holes.append([(x + 0.201, y), (x + 0.3, y), (x + 0.3, y + 0.2), (x + 0.201, y + 0.2)])
    return holes, 21.2, 12.2


@pytest.mark.parametrize("holes", [band_holes, slot_holes, touching_holes])
@pytest.mark.parametrize("distance", [-0.02, -0.1, 0.02, 0.2])
def test_offset_of_slabs_laid_out_against_tiles_is_its_outline_offset_less_its_holes(holes, distance):
    # Slabs far larger than a tile whose holes lie where tiles are cut (a band through the middle, a
    # slot across every tile, holes meeting at corners or a grid step apart): the tiles' seams,
    # and the holes kept out of the booleans along them, give the region the rings give.
    rings, width, height = holes()
    outline_ring = [(0, 0), (width, 0), (width, height), (0, height)]
    slab = ext.boolean([ext.Polygon(outline_ring)], [ext.Polygon(h) for h in rings], "-")
    assert len(slab) == 1
    ours = ext.offset(slab, distance)
    changed_holes = [q for h in slab[0].holes for q in ext.offset(ext.Polygon(h), -distance)]
    reference = ext.boolean(ext.offset(ext.Polygon(outline_ring), distance), changed_holes, "-")
    assert len(ours) == len(reference)
    assert hole_counts(ours) == hole_counts(reference)
    assert area(ext.boolean(ours, reference, "^")) <= outline(reference) * GRID
    assert ext.offset(slab, distance) == ours


@pytest.mark.parametrize("distance", [0.2, -0.1])
def test_offset_gives_no_hole_without_area(distance):
    # Growing this fill closes gaps down to a single grid step, which once stayed as holes of two
    # points; an offset keeps no ring that encloses no area.
    for polygon in ext.offset(star_fill(seed=2), distance):
        for hole in polygon.holes:
            ring = ext.Polygon(hole)
            assert len(hole) >= 3 and ring.area() > 0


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


def rungs_through_rails(x, rungs):
    """A ladder whose rungs reach 1 um past both rails: its outline grows by every rung, and growth
    goes tile by tile, uniting the tiles' results."""
    rails = [box(x, 0, x + 1.5 * rungs, 0.8), box(x, 5.2, x + 1.5 * rungs, 6)]
    return rails + [box(x + 1.5 * k, -1, x + 1.5 * k + 0.5, 7) for k in range(rungs)]


def rings_on_grid(polygons, dx):
    """The rings of each polygon moved by -dx in x, in grid steps, each from its smallest point,
    the polygons and holes sorted."""
    def ring_key(ring):
        points = [(round((x - dx) / GRID), round(y / GRID)) for x, y in ring]
        start = points.index(min(points))
        return tuple(points[start:] + points[:start])
    return sorted((ring_key(p.vertices), tuple(sorted(ring_key(h) for h in p.holes))) for p in polygons)


def test_growth_far_from_the_origin_is_the_growth_near_it_moved():
    # 2 cm out, beyond the reach of the axis-parallel engine from the origin, the tiles' results are
    # united as they are near the origin: the same rings, point for point.
    near = ext.offset(rungs_through_rails(0, 1500), 0.2)
    far = ext.offset(rungs_through_rails(20000, 1500), 0.2)
    assert len(near) == 1 and len(near[0].holes) == 1499
    assert rings_on_grid(far, 20000) == rings_on_grid(near, 0)


def window_reach(distance):
    """How far the window around a slanted shape reaches beyond the shape's box when eroding by
    `distance`: twice the mitered offset's reach, up to the grid."""
    return 10 * distance + GRID


def corners_meeting(x, distance):
    """Two squares overlapping in a square twice the distance wide, eroded into two pieces that meet
    at one corner, and a triangle within the first square whose window has its side through that
    corner: the piece inside the window meets the one outside at a single point of its side."""
    corner = 10 - distance
    right = corner - window_reach(distance)
    shift = 10 - 2 * distance
    return [box(x, 0, x + 10, 10), box(x + shift, shift, x + shift + 10, shift + 10),
            ext.Polygon([(x + right - 2, 8), (x + right, 8), (x + right, 9.8)])]


def bar_along_window_side(x, distance):
    """A block with a short bar on its side, and a triangle on the bar whose window's side runs
    along the block's eroded side: the block's piece, outside the window, has no point on that side
    but runs along it past both its ends, where the bar's piece joins it."""
    left = 10 - distance + window_reach(distance)
    return [box(x, -10, x + 10, 10), box(x + 9, -0.4, x + left + 1.5, 0.4),
            ext.Polygon([(x + left, -0.3), (x + left + 1, -0.3), (x + left, 0.3)])]


def frame_with_island(x, width):
    """A frame `width` wide whose hole holds a bar, and a triangle in its right arm: the window
    around the triangle takes in the hole's side and the bar's end, so the hole and the bar run
    across a side of the window (a frame wider than the window goes all around it)."""
    frame = ext.Polygon([(x, 0), (x + width, 0), (x + width, 20), (x, 20)],
                        holes=[[(x + 4, 4), (x + 4, 16), (x + 15, 16), (x + 15, 4)]])
    return [frame, box(x + 6, 9.5, x + 14.8, 10.5), ext.Polygon([(x + 15.5, 9), (x + 19, 9), (x + 15.5, 11)])]


# Rectilinear pieces with slanted shapes where they change the rings: a wire across a piece with
# holes, wires whose windows meet, a slanted shape in a hole beside an island far from it, a
# slanted ring around an island, a wire joining two pieces, a slanted wire eroded away that leaves
# its neighbours split, a small piece within a window's reach; pieces meeting at one corner on a
# window's side, a piece running along a window's side past both its ends, and a hole and an
# island across a window's side (the fixtures made for a distance come in one for each distance
# tested).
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
    "corners meeting on a window side": lambda: corners_meeting(0, 0.1) + corners_meeting(40, 0.25),
    "piece along a window side": lambda: bar_along_window_side(0, 0.1) + bar_along_window_side(40, 0.25),
    "hole and island across a window side": lambda: frame_with_island(0, 30) + frame_with_island(40, 20),
    "long wires across a mesh": lambda: grid_mesh(0, 0, 12) + [bar(18, 18, 45, 0.8, math.pi / 4),
                                                              bar(18, 12, 30, 0.5, -0.5)],
    "long ring across many windows": lambda: long_ring_under_bars(40),
}


def long_ring_under_bars(count):
    """A long bar with a row of holes, and short slanted bars along both its sides, some touching
    it and some just apart: the bar's one ring meets the windows of all of them."""
    holes = [[(4 * k + 1, 1), (4 * k + 1, 2), (4 * k + 2.5, 2), (4 * k + 2.5, 1)] for k in range(count)]
    polygons = [ext.Polygon([(0, 0), (4 * count, 0), (4 * count, 3), (0, 3)], holes=holes)]
    for k in range(count):
        gap = (0.0, 0.15, 0.4)[k % 3]
        polygons.append(bar(4 * k + 2, 3.5 + gap, 1.2, 0.3, 0.6))
        polygons.append(bar(4 * k + 1, -0.5 - gap, 1.2, 0.3, -0.6))
    return polygons


def grid_mesh(x, y, tracks):
    """Horizontal and vertical wires 3 um apart crossing into one piece with a hole in every
    square: a long slanted wire over it takes many windows side by side."""
    span = 3 * tracks
    return ([box(x, y + 3 * k, x + span, y + 3 * k + 0.6) for k in range(tracks)] +
            [box(x + 3 * k, y, x + 3 * k + 0.6, y + span) for k in range(tracks)])


def random_layout(seed):
    """Boxes, triangles and bars turned at various angles, scattered over a small square so that
    they overlap: none of the bars is twice an eroding distance wide, where rounding decides
    whether a sliver of no width is kept."""
    rng = random.Random(seed)
    span = rng.choice([10, 20, 40])
    polygons = []
    for _ in range(rng.randint(5, 60)):
        x, y = round(rng.uniform(0, span), 2), round(rng.uniform(0, span), 2)
        kind = rng.random()
        if kind < 0.1:
            polygons.append(bar(x, y, rng.uniform(1, 15), rng.choice([0.3, 0.4, 0.8, 2.0]),
                                rng.choice([math.pi / 4, 0.3, 1.1, -0.7])))
        elif kind < 0.15:
            polygons.append(ext.Polygon([(x, y), (x + rng.uniform(0.5, 4), y), (x, y + rng.uniform(0.5, 4))]))
        else:
            polygons.append(box(x, y, x + round(rng.uniform(0.2, 8), 2), y + round(rng.uniform(0.2, 8), 2)))
    return polygons


def slanted_case(case):
    if case.startswith("random "):
        return random_layout(int(case.split()[1]))
    return SLANTED_CASES[case]()


@pytest.mark.parametrize("case", sorted(SLANTED_CASES) + [f"random {seed}" for seed in (3, 11, 30, 93, 164, 301)])
@pytest.mark.parametrize("distance", [-0.1, -0.25])
def test_erosion_around_slanted_shapes_agrees_with_erosion_piece_by_piece(case, distance):
    # A rectilinear block far away makes the windows around the slanted shapes a small part of
    # the set, as on a layout.
    polygons = slanted_case(case) + ladder(300, 300, 80)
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


def disc(cx, cy, radius, points):
    return round_hole(cx, cy, radius, points)


def hole_across_many_tiles():
    """A disc of 86,736 points less an off-centre disc of as many, 0.05 apart along each: both rings
    run through most tiles."""
    radius = 0.05 * 86736 / (2 * math.pi) + 5
    return disc(0, 0, radius, 86736), [disc(0.2 * radius, -0.1 * radius, 0.6 * radius, 86736)]


def disc_less_many_discs():
    """A disc less about 800 small round holes on a jittered lattice, at least 0.3 apart."""
    rng = random.Random(7)
    holes = []
    for i in range(-16, 17):
        for j in range(-16, 17):
            x, y = 0.9 * i + rng.uniform(-0.15, 0.15), 0.9 * j + rng.uniform(-0.15, 0.15)
            if math.hypot(x, y) < 13.5:
                holes.append(disc(round(x, 3), round(y, 3), rng.choice([0.1, 0.15]), 20))
    return disc(0, 0, 15, 2000), holes


def holes_crowding_seams():
    """A disc whose holes crowd along two lines through its middle, where the tiles' cuts fall."""
    holes = [disc(0.31 * (k - 45) + 0.01, (k % 3 - 1) * 0.3, 0.12, 16) for k in range(90)]
    holes += [disc((k % 3 - 1) * 0.3 + 0.02, 0.31 * (k - 45) + 0.155, 0.12, 16) for k in range(90) if abs(k - 45) > 1]
    return disc(0, 0, 16, 12000), holes


@pytest.mark.parametrize("layout", [hole_across_many_tiles, disc_less_many_discs, holes_crowding_seams])
@pytest.mark.parametrize("distance", [-0.02, -0.1, 0.02])
def test_tiled_offset_of_a_disc_with_holes_lies_within_a_grid_step_of_the_rings_offset(layout, distance):
    # Discs far larger than a tile, the holes of one joined from the pieces of many tiles and those
    # of the others crowding the tiles' sides: the offset, tile by tile and joined along the
    # tiles' sides, lies within a grid step of the outline offset less the holes offset the other
    # way one by one (their exclusive or, eroded by a grid step, is empty), with as many holes.
    outer, holes = layout()
    slab = ext.boolean([ext.Polygon(outer)], [ext.Polygon(h) for h in holes], "-")
    assert len(slab) == 1 and len(slab[0].holes) > 0
    ours = ext.offset(slab, distance)
    changed_holes = [q for h in slab[0].holes for q in ext.offset(ext.Polygon(h), -distance)]
    reference = ext.boolean(ext.offset(ext.Polygon(outer), distance), changed_holes, "-")
    assert len(ours) == len(reference)
    assert hole_counts(ours) == hole_counts(reference)
    assert ext.offset(ext.boolean(ours, reference, "^"), -GRID) == []
    assert ext.offset(slab, distance) == ours
