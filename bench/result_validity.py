"""Whether polygons returned by the geometry functions are ones the kit takes back, checked without
the kit's own geometry: every ring in whole grid steps, exact integer arithmetic throughout.

A polygon is valid when its outline and every hole have three or more points and an area; no two
edges cross or overlap along a stretch (touching at a point is allowed), neither edges of two rings
nor edges of one; every hole lies inside the outline and outside every other hole; `area()` is the
outline's area less the holes'; and `Polygon(p.vertices, p.holes)` accepts it and gives an equal
polygon. `faults(polygon)` names what a polygon breaks; `random_case(family, seed)` builds the two
operands of one random input of the sweep's families.
"""

import hashlib

import numpy as np

from hole_families import _on_grid, _round, _sector, _star, chain_ring, fill_shape

GRID = 1e-3

# Fault names, in the order the sweep reports them.
FAULTS = (
    "outline_degenerate",  # outline of fewer than three points or no area
    "hole_points",  # a hole of fewer than three points
    "hole_zero_area",  # a hole of three or more points and no area
    "holes_overlap",  # edges of two holes cross or run along each other
    "hole_outline",  # edges of a hole and of the outline cross or run along each other
    "ring_self",  # a ring crosses itself or runs back along itself
    "hole_outside",  # a hole outside the outline or inside another hole
    "area",  # area() is not the outline's area less the holes'
    "refused",  # Polygon(p.vertices, p.holes) raises
    "unequal",  # Polygon(p.vertices, p.holes) bounds another point set than p
)

# Not faults, counted apart: Polygon(p.vertices, p.holes) has the same rings, but one starts at
# another point or the holes come in another order (== compares rings point by point from their
# first points); or it bounds the same point set with its rings joined otherwise where they touch.
RESTARTED = "restarted"
REJOINED = "rejoined"


def steps(points):
    """(n, 2) points in um as int64 grid steps."""
    return np.rint(np.asarray(points, dtype=float).reshape(-1, 2) / GRID).astype(np.int64)


def _following(ring):
    """Each point's successor along the ring."""
    return np.concatenate([ring[1:], ring[:1]])


def doubled_area(ring):
    """Twice the signed area of an integer ring (exact for rings within 2^30 steps of the origin)."""
    if len(ring) < 3:
        return 0
    following = _following(ring)
    return int(np.sum(ring[:, 0] * following[:, 1] - following[:, 0] * ring[:, 1]))


def _orient(ax, ay, bx, by, cx, cy):
    return np.sign((bx - ax) * (cy - ay) - (by - ay) * (cx - ax))


def _edges(rings):
    """Edges of all rings: start and end points, ring index, index within the ring, ring sizes."""
    starts, ends, ring_of, index = [], [], [], []
    for k, ring in enumerate(rings):
        starts.append(ring)
        ends.append(_following(ring))
        ring_of.append(np.full(len(ring), k))
        index.append(np.arange(len(ring)))
    return (np.concatenate(starts), np.concatenate(ends), np.concatenate(ring_of), np.concatenate(index))


def _bad_pairs(rings):
    """Pairs of ring indices (k, l), k <= l, with edges that cross or overlap along a stretch;
    adjacent edges of one ring only when they run back along each other."""
    a, b, ring_of, index = _edges(rings)
    sizes = np.array([len(r) for r in rings])
    found = set()
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    # Candidate pairs: edges whose boxes meet, found along x by sorting (i before j in that order).
    order = np.argsort(lo[:, 0], kind="stable")
    ends = np.searchsorted(lo[order, 0], hi[order, 0], side="right")
    counts = np.maximum(ends - np.arange(len(order)) - 1, 0)
    first = np.repeat(np.arange(len(order)), counts)
    offsets = np.arange(counts.sum()) - np.repeat(np.cumsum(counts) - counts, counts)
    ii, jj = order[first], order[first + 1 + offsets]
    keep = np.all(lo[ii] <= hi[jj], axis=1) & np.all(lo[jj] <= hi[ii], axis=1)
    ii, jj = ii[keep], jj[keep]
    p, q, r, s = a[ii], b[ii], a[jj], b[jj]
    o1 = _orient(p[:, 0], p[:, 1], q[:, 0], q[:, 1], r[:, 0], r[:, 1])
    o2 = _orient(p[:, 0], p[:, 1], q[:, 0], q[:, 1], s[:, 0], s[:, 1])
    o3 = _orient(r[:, 0], r[:, 1], s[:, 0], s[:, 1], p[:, 0], p[:, 1])
    o4 = _orient(r[:, 0], r[:, 1], s[:, 0], s[:, 1], q[:, 0], q[:, 1])
    cross = (o1 * o2 < 0) & (o3 * o4 < 0)
    # Collinear edges overlap along a stretch when their projections on the longer axis do.
    collinear = (o1 == 0) & (o2 == 0)
    axis = np.where(np.abs(q[:, 0] - p[:, 0]) >= np.abs(q[:, 1] - p[:, 1]), 0, 1)
    rows = np.arange(len(ii))
    p1, p2 = np.sort(np.stack([p[rows, axis], q[rows, axis]], 1), 1).T
    r1, r2 = np.sort(np.stack([r[rows, axis], s[rows, axis]], 1), 1).T
    overlap = collinear & (np.minimum(p2, r2) > np.maximum(p1, r1))
    bad = cross | overlap
    same = ring_of[ii] == ring_of[jj]
    size = sizes[ring_of[ii]]
    adjacent = same & ((index[jj] - index[ii]) % size == 1) | same & ((index[ii] - index[jj]) % size == 1)
    # Adjacent edges share a point: only running back along each other counts.
    bad &= ~adjacent | overlap
    for k, l in zip(ring_of[ii][bad], ring_of[jj][bad]):
        found.add((int(min(k, l)), int(max(k, l))))
    return found


def _cross(ux, uy, vx, vy):
    return ux * vy - uy * vx


def _strictly_within(start, stop, v):
    """Whether direction v lies strictly inside the angle swept counter-clockwise from start to stop."""
    turn = np.sign(_cross(*start, *stop))
    if turn > 0:
        return _cross(*start, *v) > 0 and _cross(*v, *stop) > 0
    if turn < 0:
        return not (_cross(*stop, *v) >= 0 and _cross(*v, *start) >= 0)
    return _cross(*start, *v) > 0


def _passages_cross(point, p0, p1, q0, q1):
    """Whether a ring passing through point from p0 to p1 and one from q0 to q1 cross there."""
    u0, u1, v0, v1 = (tuple(int(c) for c in np.subtract(x, point)) for x in (p0, p1, q0, q1))
    return (_strictly_within(u1, u0, v0) and _strictly_within(u0, u1, v1)) or (
        _strictly_within(u0, u1, v0) and _strictly_within(u1, u0, v1))


def _crossing_touches(rings):
    """Pairs of ring indices (k, l), k <= l, that pass through each other at a point where they
    touch without an edge crossing or overlapping another: a point two passages share (a ring that
    comes back through one of its points on the other side, a lobe turned inside out), or a point
    of one ring on the inside of another's edge with its neighbours on either side."""
    found = set()
    passages = {}
    for k, ring in enumerate(rings):
        before, after = np.roll(ring, 1, axis=0), np.roll(ring, -1, axis=0)
        for p, b, a in zip(map(tuple, ring.tolist()), before.tolist(), after.tolist()):
            passages.setdefault(p, []).append((k, b, a))
    for point, through in passages.items():
        for i in range(len(through)):
            for j in range(i + 1, len(through)):
                (k, b0, a0), (l, b1, a1) = through[i], through[j]
                if _passages_cross(point, b0, a0, b1, a1):
                    found.add((min(k, l), max(k, l)))
    # A point on the inside of an edge: its neighbours strictly on either side of the edge's line.
    a, b, ring_of, index = _edges(rings)
    lo, hi = np.minimum(a, b), np.maximum(a, b)
    points = np.concatenate(rings)
    owner = np.concatenate([np.full(len(r), k) for k, r in enumerate(rings)])
    before = np.concatenate([np.roll(r, 1, axis=0) for r in rings])
    after = np.concatenate([np.roll(r, -1, axis=0) for r in rings])
    order = np.argsort(points[:, 0], kind="stable")
    xs = points[order, 0]
    for e in range(len(a)):
        first, last = np.searchsorted(xs, lo[e, 0], "left"), np.searchsorted(xs, hi[e, 0], "right")
        cand = order[first:last]
        pts = points[cand]
        on = (_orient(a[e, 0], a[e, 1], b[e, 0], b[e, 1], pts[:, 0], pts[:, 1]) == 0) & np.all(
            (lo[e] <= pts) & (pts <= hi[e]), axis=1) & ~np.all(pts == a[e], axis=1) & ~np.all(pts == b[e], axis=1)
        for c in cand[on]:
            s0 = _orient(a[e, 0], a[e, 1], b[e, 0], b[e, 1], before[c, 0], before[c, 1])
            s1 = _orient(a[e, 0], a[e, 1], b[e, 0], b[e, 1], after[c, 0], after[c, 1])
            if s0 * s1 < 0:
                k, l = int(ring_of[e]), int(owner[c])
                found.add((min(k, l), max(k, l)))
    return found


def _side(points, ring):
    """For each point: 1 strictly inside the ring, 0 on it, -1 outside (exact)."""
    px, py = points[:, 0][:, None], points[:, 1][:, None]
    ax, ay = ring[:, 0][None, :], ring[:, 1][None, :]
    b = _following(ring)
    bx, by = b[:, 0][None, :], b[:, 1][None, :]
    o = (bx - ax) * (py - ay) - (by - ay) * (px - ax)
    on = (o == 0) & (np.minimum(ax, bx) <= px) & (px <= np.maximum(ax, bx)) & (np.minimum(ay, by) <= py) & (
        py <= np.maximum(ay, by))
    upward = (ay <= py) & (by > py) & (o > 0)
    downward = (ay > py) & (by <= py) & (o < 0)
    winding = np.sum(upward, axis=1) - np.sum(downward, axis=1)
    return np.where(np.any(on, axis=1), 0, np.where(winding != 0, 1, -1))


def _probe(ring):
    """Points of the ring's edges, doubled: its vertices and the midpoints of its edges."""
    return np.concatenate([2 * ring, ring + _following(ring)])


def _inside(inner, outer):
    """1 when the ring inner lies inside outer, -1 outside, 0 when every probe is on outer."""
    sides = _side(_probe(inner), 2 * outer)
    if np.any(sides == 1):
        return 1
    return -1 if np.any(sides == -1) else 0


def geometric_faults(outline, holes):
    """The fault names of a polygon given as integer rings, the kit left out."""
    found = set()
    if len(outline) < 3 or doubled_area(outline) == 0:
        return {"outline_degenerate"}
    rings = [outline]
    for hole in holes:
        if len(hole) < 3:
            found.add("hole_points")
        elif doubled_area(hole) == 0:
            found.add("hole_zero_area")
        else:
            rings.append(hole)
    for k, l in _bad_pairs(rings) | _crossing_touches(rings):
        found.add("ring_self" if k == l else ("hole_outline" if k == 0 else "holes_overlap"))
    boxes = np.array([np.concatenate([r.min(axis=0), r.max(axis=0)]) for r in rings])
    for k in range(1, len(rings)):
        if _inside(rings[k], rings[0]) < 0:
            found.add("hole_outside")
            continue
        # Other holes whose boxes meet this one's.
        meets = np.all(boxes[1:, :2] <= boxes[k, 2:], axis=1) & np.all(boxes[k, :2] <= boxes[1:, 2:], axis=1)
        if any(_inside(rings[k], rings[m]) > 0 for m in np.nonzero(meets)[0] + 1 if m != k):
            found.add("hole_outside")
    return found


def faults(polygon, kit):
    """The fault names of a polygon returned by the kit (its module `kit`)."""
    outline = steps(polygon.vertices)
    holes = [steps(h) for h in polygon.holes]
    found = geometric_faults(outline, holes)
    # area() sums the rings' signed areas: the outline must run counter-clockwise and the holes
    # clockwise for it to be the outline's area less the holes'.
    signs_wrong = doubled_area(outline) <= 0 or any(len(h) >= 3 and doubled_area(h) >= 0 for h in holes)
    expected = abs(doubled_area(outline)) - sum(abs(doubled_area(h)) for h in holes)
    if signs_wrong or abs(2 * polygon.area() / GRID**2 - expected) > 1e-9 * max(abs(expected), 1):
        found.add("area")
    try:
        again = kit.Polygon(polygon.vertices, polygon.holes)
    except RuntimeError:
        found.add("refused")
    else:
        if again != polygon:
            if same_rings(polygon, again):
                found.add(RESTARTED)
            elif same_boundary(outline, holes, steps(again.vertices), [steps(h) for h in again.holes]):
                found.add(REJOINED)
            else:
                found.add("unequal")
    return found


def _pieces(rings, points):
    """The directed edges of the rings, each cut at the given points that lie on its inside, as
    sorted rows (x0, y0, x1, y1)."""
    rows = []
    for ring in rings:
        if len(ring) < 2:
            continue
        a, b = ring, _following(ring)
        for p, q in zip(a, b):
            d = q - p
            rel = points - p
            on = (d[0] * rel[:, 1] - d[1] * rel[:, 0] == 0)
            t = rel @ d
            inside = on & (t > 0) & (t < d @ d)
            cuts = points[inside]
            order = np.argsort(cuts @ d, kind="stable")
            chain = np.concatenate([p[None], np.unique(cuts[order], axis=0)[np.argsort(
                np.unique(cuts[order], axis=0) @ d)] if len(cuts) else np.empty((0, 2), np.int64), q[None]])
            rows.extend(np.concatenate([chain[:-1], chain[1:]], axis=1).tolist())
    return sorted(map(tuple, rows))


def same_boundary(outline, holes, other_outline, other_holes):
    """Whether two polygons have the same directed edges, each cut where a vertex of either lies
    on it: the same boundary, run the same way, so the same point set."""
    rings, other = [outline] + list(holes), [other_outline] + list(other_holes)
    points = np.unique(np.concatenate(rings + other), axis=0)
    return _pieces(rings, points) == _pieces(other, points)


def _cycle(ring):
    """The ring's points as a tuple starting at its least point (the same cycle, wherever it starts)."""
    points = [tuple(p) for p in ring.tolist()]
    if not points:
        return ()
    k = points.index(min(points))
    return tuple(points[k:] + points[:k])


def same_rings(a, b):
    """Whether two polygons have the same rings, each wherever it starts, holes in any order."""
    return _cycle(steps(a.vertices)) == _cycle(steps(b.vertices)) and sorted(
        _cycle(steps(h)) for h in a.holes) == sorted(_cycle(steps(h)) for h in b.holes)


def digest(polygons):
    """A digest of a result list: every ring's points in grid steps, in order."""
    h = hashlib.blake2b(digest_size=16)
    for polygon in polygons:
        h.update(b"P")
        h.update(steps(polygon.vertices).tobytes())
        for hole in polygon.holes:
            h.update(b"H")
            h.update(steps(hole).tobytes())
    return h.hexdigest()


def rings_of(polygons):
    """The results as integer rings: [(outline, [holes])]."""
    return [(steps(p.vertices), [steps(h) for h in p.holes]) for p in polygons]


# Random inputs: two operands of a few overlapping shapes each, as lists of (n, 2) arrays in um.


def _stars(rng, count, side, ring_share):
    rings = []
    for _ in range(count):
        center = rng.uniform(0, side, 2)
        rings.append(fill_shape(rng, center, rng.random() >= ring_share))
    return rings


def _slab_hole(rng, kind, center):
    if kind == "round":
        return _round(center, float(rng.uniform(0.12, 0.2)), int(rng.integers(12, 33)))
    if kind == "star":
        return _star(center, float(rng.uniform(0.15, 0.2)), float(rng.uniform(0.06, 0.1)), int(rng.integers(5, 9)),
                     float(rng.uniform(0, np.pi)))
    points = int(rng.integers(6, 21))
    angles = np.sort(rng.uniform(0, 2 * np.pi, points))
    radii = rng.uniform(0.08, 0.17, points)
    return _on_grid(np.column_stack([np.cos(angles), np.sin(angles)]) * radii[:, None] + center
                    + rng.uniform(-0.05, 0.05, 2))


def _slab(rng, kind, kit):
    """A photonic-crystal slab made by the kit's boolean: a rectangle less holes on a 0.5 um pitch,
    at a random place."""
    columns, rows = int(rng.integers(2, 6)), int(rng.integers(2, 6))
    origin = _on_grid(rng.uniform(0, 0.5, 2))
    pitch = 0.5
    outline = _on_grid([[0, 0], [columns * pitch, 0], [columns * pitch, rows * pitch], [0, rows * pitch]]) + origin
    holes = [_slab_hole(rng, kind, origin + np.array([(c + 0.5) * pitch, (r + 0.5) * pitch]))
             for c in range(columns) for r in range(rows)]
    slab = kit.boolean(kit.Polygon(outline), [kit.Polygon(h) for h in holes], "-")
    return [(p.vertices, p.holes) for p in slab]


def _chain(rng, count):
    rings = []
    x, y = float(rng.uniform(0, 2)), float(rng.uniform(-0.5, 0.5))
    for _ in range(count):
        x = chain_ring(rng, x, y, rings)
    return rings


def _teeth(rng, count):
    center = rng.uniform(-1, 1, 2)
    sweep = np.radians(float(rng.uniform(30, 40)))
    start = float(rng.uniform(-0.2, 0.2)) - sweep / 2
    first = float(rng.uniform(8, 12))
    pitch = float(rng.uniform(0.3, 0.7))
    return [_sector(center, first + pitch * k - 0.175, first + pitch * k + 0.175, start, sweep,
                    max(int((first + pitch * k) * 1.5), 8)) for k in range(count)]


FAMILIES = ("stars", "ring_halves", "slab_round", "slab_star", "slab_random", "ring_chains", "grating")

# Offset distances (um) of each family: growth, then erosion.
DISTANCES = {"slab_round": (0.02, -0.02), "slab_star": (0.02, -0.02), "slab_random": (0.02, -0.02)}
DEFAULT_DISTANCES = (0.2, -0.1)


def random_case(family, seed, kit):
    """The two operands of one random input: lists of (vertices, holes) in um."""
    rng = np.random.default_rng([FAMILIES.index(family), seed])
    if family in ("stars", "ring_halves"):
        count = int(rng.integers(4, 25))
        side = float(np.sqrt(count) * 1.3)
        rings = _stars(rng, count, side, 0.5 if family == "stars" else 1.0)
        shapes = [(r, []) for r in rings]
        return shapes[::2], shapes[1::2]
    if family.startswith("slab_"):
        kind = family[len("slab_"):]
        return _slab(rng, kind, kit), _slab(rng, kind, kit)
    if family == "ring_chains":
        first, second = _chain(rng, int(rng.integers(1, 4))), _chain(rng, int(rng.integers(1, 4)))
        for ring in second:
            ring += np.array([0.0, float(rng.uniform(2.5, 4.5))])
        second = [_on_grid(r) for r in second]
        return [(r, []) for r in first], [(r, []) for r in second]
    rings = _teeth(rng, int(rng.integers(2, 12)))
    other = _teeth(rng, int(rng.integers(2, 12)))
    return [(r, []) for r in rings], [(r, []) for r in other]


def polygons(shapes, kit):
    return [kit.Polygon(vertices, holes) for vertices, holes in shapes]
