"""Layouts that merge into a few pieces holding thousands of holes, for the erosion benchmarks: each
family gives, for `count` input polygons, the rings to unite and the rings to cut out of them (a
slab's holes), as lists of (n, 2) vertex arrays in um on the grid, counter-clockwise.

- `stars`: star-shaped polygons and ring halves at random radii, dense enough that nearly all of
  them merge into one piece whose gaps are holes (an irregular photonic-crystal slab, a dense fill).
- `slab`: one rectangle less `count` round holes (24-gons of radius 0.15 um) on a 0.5 um pitch: a
  photonic-crystal slab, one polygon with `count` holes once cut.
- `slab_stars`: the same slab with five- to eight-pointed star holes.
- `slab_random`: the same slab with holes of 6 to 20 vertices at jittered radii, placed off the
  lattice by up to 0.05 um.
- `ring_chains`: full rings (each two half annuli) in chains along x, every ring overlapping the next
  and the rings of the chains above and below: pieces as long as the layout with a hole a ring.
- `grating`: focusing-grating teeth, groups of 40 concentric arc teeth (0.35 um wide, 0.7 um pitch,
  30 to 40 degrees) whose groups overlap their neighbours.

Families built to break a split of one piece into tiles:
- `edge_crowd`: a slab whose holes crowd in a band along the vertical line through its middle.
- `long_slot`: a slab of round holes with one slanted slot hole reaching across most of it.
- `one_hole`: a disc of `count` vertices less one off-centre disc of as many.
- `tiny_holes`: a slab whose holes are triangles a few grid steps across.

The same arrays are handed to every library, so that each one works on identical input.
"""

import numpy as np

GRID = 1e-3


def _on_grid(points):
    return np.round(np.asarray(points, dtype=float) / GRID) * GRID


def _arc(center, radius, start, sweep, points):
    angles = start + np.linspace(0.0, sweep, points)
    return np.column_stack([np.cos(angles), np.sin(angles)]) * radius + center


def _sector(center, inner, outer, start, sweep, points):
    outside = _arc(center, outer, start, sweep, points)
    inside = _arc(center, inner, start, sweep, points)[::-1]
    return _on_grid(np.concatenate([outside, inside]))


def _star(center, outer, inner, spikes, turn):
    angles = turn + np.arange(2 * spikes) * np.pi / spikes
    radii = np.where(np.arange(2 * spikes) % 2 == 0, outer, inner)
    return _on_grid(np.column_stack([np.cos(angles), np.sin(angles)]) * radii[:, None] + center)


def _round(center, radius, points):
    return _on_grid(_arc(center, radius, 0.0, 2 * np.pi * (1 - 1 / points), points))


def fill_shape(rng, center, star):
    """A star (5 to 9 points) or a ring half at random sizes about the center, as the fills draw them."""
    if star:
        outer = float(rng.uniform(0.6, 1.5))
        return _star(center, outer, outer * float(rng.uniform(0.4, 0.6)), int(rng.integers(5, 10)),
                     float(rng.uniform(0, np.pi)))
    radius, width = float(rng.uniform(0.8, 2.5)), float(rng.uniform(0.2, 0.5))
    return _sector(center, radius - width / 2, radius + width / 2, float(rng.uniform(0, 2 * np.pi)), np.pi,
                   int(rng.integers(16, 33)))


def stars(count, seed=1):
    rng = np.random.default_rng(seed)
    side = np.sqrt(count) * 1.3
    rings = []
    for _ in range(count):
        center = rng.uniform(0, side, 2)
        rings.append(fill_shape(rng, center, rng.random() < 0.5))
    return rings, []


def _slab(count, hole):
    columns = max(int(np.ceil(np.sqrt(count))), 1)
    rows = (count + columns - 1) // columns
    pitch = 0.5
    outline = _on_grid([[0, 0], [columns * pitch, 0], [columns * pitch, rows * pitch], [0, rows * pitch]])
    holes = [hole(np.array([(k % columns + 0.5) * pitch, (k // columns + 0.5) * pitch])) for k in range(count)]
    return [outline], holes


def slab(count, seed=1):
    return _slab(count, lambda center: _round(center, 0.15, 24))


def slab_stars(count, seed=1):
    rng = np.random.default_rng(seed)
    return _slab(count, lambda center: _star(center, float(rng.uniform(0.15, 0.2)), float(rng.uniform(0.06, 0.1)),
                                             int(rng.integers(5, 9)), float(rng.uniform(0, np.pi))))


def slab_random(count, seed=1):
    rng = np.random.default_rng(seed)

    def hole(center):
        points = int(rng.integers(6, 21))
        angles = np.sort(rng.uniform(0, 2 * np.pi, points))
        radii = rng.uniform(0.08, 0.17, points)
        offset = rng.uniform(-0.05, 0.05, 2)
        return _on_grid(np.column_stack([np.cos(angles), np.sin(angles)]) * radii[:, None] + center + offset)
    return _slab(count, hole)


def chain_ring(rng, x, y, rings):
    """Appends the two halves of a full ring of random size whose left side lies at x (its centre
    near height y) to rings; the x where the next ring of a chain starts, overlapping this one."""
    radius, width = float(rng.uniform(1.5, 3.0)), float(rng.uniform(0.3, 0.6))
    center = np.array([x + radius, y + float(rng.uniform(-0.5, 0.5))])
    turn = float(rng.uniform(0, 2 * np.pi))
    for half in range(2):
        rings.append(_sector(center, radius - width / 2, radius + width / 2, turn + half * np.pi, np.pi,
                             int(rng.integers(16, 33))))
    return x + 1.6 * radius


def ring_chains(count, seed=1):
    rng = np.random.default_rng(seed)
    rings_wanted = max(count // 2, 1)
    per_chain = max(int(np.sqrt(rings_wanted) * 2), 1)
    rings = []
    y = 0.0
    while len(rings) < 2 * rings_wanted:
        x = float(rng.uniform(0, 2))
        for _ in range(per_chain):
            if len(rings) >= 2 * rings_wanted:
                break
            x = chain_ring(rng, x, y, rings)
        y += 4.5
    return rings[:count], []


def grating(count, seed=1):
    rng = np.random.default_rng(seed)
    groups = max(count // 40, 1)
    across = max(int(np.ceil(np.sqrt(groups))), 1)
    rings = []
    for g in range(groups):
        center = np.array([(g % across) * 9.0, (g // across) * 7.0]) + rng.uniform(-1, 1, 2)
        sweep = np.radians(float(rng.uniform(30, 40)))
        start = float(rng.uniform(-0.2, 0.2)) - sweep / 2
        first = float(rng.uniform(8, 12))
        for k in range(40):
            if len(rings) >= count:
                break
            radius = first + 0.7 * k
            rings.append(_sector(center, radius - 0.175, radius + 0.175, start, sweep, max(int(radius * 1.5), 8)))
    return rings[:count], []


def edge_crowd(count, seed=1):
    """A slab whose holes crowd in a band a few holes wide along the vertical line through its middle."""
    rng = np.random.default_rng(seed)
    rows = max(int(np.ceil(count / 6)), 1)
    width, height = 40.0, rows * 0.5
    outline = _on_grid([[0, 0], [width, 0], [width, height], [0, height]])
    holes = []
    for k in range(count):
        center = np.array([width / 2 + (k % 6 - 2.5) * 0.4 + float(rng.uniform(-0.02, 0.02)), (k // 6 + 0.5) * 0.5])
        holes.append(_round(center, 0.12, 12))
    return [outline], holes


def long_slot(count, seed=1):
    """A slab of round holes with one slanted slot hole reaching across most of it."""
    rings, holes = _slab(count, lambda center: _round(center, 0.1, 16))
    side = float(np.max(rings[0][:, 0]))
    keep = [h for h in holes if abs(np.mean(h[:, 1]) - np.mean(h[:, 0]) * 0.5 - side * 0.25) > 0.6]
    slot = _on_grid([[0.3, 0.3 * 0.5 + side * 0.25 - 0.1], [side - 0.3, (side - 0.3) * 0.5 + side * 0.25 - 0.1],
                     [side - 0.3, (side - 0.3) * 0.5 + side * 0.25 + 0.1], [0.3, 0.3 * 0.5 + side * 0.25 + 0.1]])
    keep = [h for h in keep if np.all((h[:, 1] > 0.3) & (h[:, 1] < np.max(rings[0][:, 1]) - 0.3))]
    return rings, keep + [slot]


def one_hole(count, seed=1):
    """A disc of `count` vertices less one off-centre disc of as many: one piece with one hole."""
    points = max(count, 16)
    radius = 0.05 * points / (2 * np.pi) + 5
    outer = _round(np.array([0.0, 0.0]), radius, points)
    inner = _round(np.array([radius * 0.2, -radius * 0.1]), radius * 0.6, points)
    return [outer], [inner]


def tiny_holes(count, seed=1):
    """A slab whose holes are triangles a few grid steps across (gone after any erosion or growth)."""
    rng = np.random.default_rng(seed)

    def hole(center):
        size = int(rng.integers(2, 6)) * GRID
        return _on_grid([center, center + [size, 0], center + [0, size]])
    return _slab(count, hole)


FAMILIES = {
    "stars": stars,
    "slab": slab,
    "slab_stars": slab_stars,
    "slab_random": slab_random,
    "ring_chains": ring_chains,
    "grating": grating,
    "edge_crowd": edge_crowd,
    "long_slot": long_slot,
    "one_hole": one_hole,
    "tiny_holes": tiny_holes,
}


def hole_family(name, count, seed=1):
    """(rings to unite, rings to cut out) of the named family for `count` input polygons."""
    return FAMILIES[name](count, seed)
