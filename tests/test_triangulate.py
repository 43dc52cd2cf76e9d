import numpy as np
import pytest

from tessarindle import extension as ext


def signed_areas(triangles):
    a, b, c = triangles[:, 0], triangles[:, 1], triangles[:, 2]
    return 0.5 * ((b[:, 0] - a[:, 0]) * (c[:, 1] - a[:, 1]) - (b[:, 1] - a[:, 1]) * (c[:, 0] - a[:, 0]))


def ring_area(ring):
    x, y = np.asarray(ring, dtype=float).T
    return 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))


def inside_ring(points, ring):
    """Even-odd point-in-ring test, vectorised over points (none may lie on an edge)."""
    ring = np.asarray(ring, dtype=float)
    x, y = points[:, 0:1], points[:, 1:2]
    x0, y0 = ring[:, 0], ring[:, 1]
    x1, y1 = np.roll(x0, -1), np.roll(y0, -1)
    crosses = (y0 > y) != (y1 > y)
    with np.errstate(divide="ignore", invalid="ignore"):
        at = x0 + (y - y0) * (x1 - x0) / (y1 - y0)
    return np.count_nonzero(crosses & (x < at), axis=1) % 2 == 1


def square(cx, cy, half, clockwise=False):
    ring = [(cx - half, cy - half), (cx + half, cy - half), (cx + half, cy + half), (cx - half, cy + half)]
    return ring[::-1] if clockwise else ring


def triangulate(exterior, holes=()):
    rings = [exterior, *holes]
    vertices = np.concatenate([np.asarray(r, dtype=float) for r in rings])
    ends = np.cumsum([len(r) for r in rings])
    return ext._triangulate(vertices, ends)


def assert_covers(triangles, exterior, holes=()):
    """The triangles are counter-clockwise, cover exactly the region, and lie inside it."""
    areas = signed_areas(triangles)
    assert np.all(areas > 0)
    expected = ring_area(exterior) - sum(ring_area(h) for h in holes)
    assert areas.sum() == pytest.approx(expected, rel=1e-12)
    centroids = triangles.mean(axis=1)
    assert np.all(inside_ring(centroids, exterior))
    for hole in holes:
        assert not np.any(inside_ring(centroids, hole))
    n = len(exterior) + sum(len(h) for h in holes)
    assert len(triangles) == n + 2 * len(holes) - 2


def test_unit_square_gives_two_triangles():
    result = ext._triangulate([(0, 0), (1, 0), (1, 1), (0, 1)], [4])
    assert type(result) is np.ndarray and result.dtype == np.float64
    assert result.shape == (2, 3, 2)
    assert_covers(result, square(0.5, 0.5, 0.5))
    corners = {tuple(p) for p in result.reshape(-1, 2)}
    assert corners == {(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 1.0)}


def comb(teeth):
    """A concave outline: a base with `teeth` upward teeth."""
    points = [(0.0, 0.0), (2.0 * teeth, 0.0)]
    for k in range(teeth, 0, -1):
        points += [(2.0 * k, 3.0), (2.0 * k - 1, 3.0), (2.0 * k - 1, 1.0), (2.0 * k - 2, 1.0)]
    return points[:-1]


@pytest.mark.parametrize(
    "exterior, holes",
    [
        (square(0, 0, 5), [square(0, 0, 1)]),
        (square(0, 0, 5), [square(0, 0, 1, clockwise=True)]),  # hole orientation does not matter
        (square(0, 0, 5, clockwise=True), [square(0, 0, 1)]),  # nor the exterior's
        (square(0, 0, 10), [square(-5, -5, 2), square(5, -5, 2, True), square(0, 5, 3), square(5, 5, 1)]),
        (comb(5), []),
        ([(np.cos(t) * 3, np.sin(t) * 3) for t in np.linspace(0, 2 * np.pi, 40, endpoint=False)],
         [square(-1, 0, 0.5), square(1, 0, 0.5), [(0, 1), (0.5, 2), (-0.5, 2)]]),
    ],
)
def test_polygons_with_holes_cover_their_area(exterior, holes):
    assert_covers(triangulate(exterior, holes), exterior, holes)


@pytest.mark.parametrize(
    "exterior, hole",
    [
        (square(0, 0, 2), [(-2, -2), (0, -1), (-1, 0)]),
        # -0.0 is the same point as 0.0, so the corners merge here too.
        (square(2, 2, 2), [(-0.0, -0.0), (2, 1), (1, 2)]),
        (square(2, 2, 2), [(0.0, -0.0), (2, 1), (1, 2)]),
    ],
)
def test_hole_touching_the_exterior_at_a_vertex(exterior, hole):
    # The shared corner is merged into one vertex; the region is still covered exactly.
    result = triangulate(exterior, [hole])
    areas = signed_areas(result)
    assert np.all(areas > 0)
    assert areas.sum() == pytest.approx(16 - ring_area(hole), rel=1e-12)


@pytest.mark.parametrize("magnitude", [1e120, 1e-120, 1e6])
def test_extreme_magnitudes(magnitude):
    exterior = np.array(square(0, 0, 5)) * magnitude
    hole = np.array(square(1, 1, 1, clockwise=True)) * magnitude
    result = triangulate(exterior, [hole])
    assert result.shape == (8, 3, 2)
    areas = signed_areas(result / magnitude)
    assert np.all(areas > 0)
    assert areas.sum() == pytest.approx(96, rel=1e-12)
    assert np.abs(result).max() == pytest.approx(5 * magnitude, rel=1e-12)


@pytest.mark.parametrize(
    "vertices, ring_ends",
    [
        ([[0, 0], [1, 0], [1, 1], [0, 1]], [4.0]),  # any array-like, cast as needed
        (np.array([[0, 0], [1, 0], [1, 1], [0, 1]], dtype=np.int32), np.array([4], dtype=np.int8)),
        (np.array([[0, 0, 1, 0], [1, 1, 0, 1]]).reshape(4, 2), (4,)),
        (np.array([[0, 1, 1, 0], [0, 0, 1, 1]], dtype=float).T, [4]),  # not C-contiguous
    ],
)
def test_input_conversion(vertices, ring_ends):
    result = ext._triangulate(vertices, ring_ends)
    assert result.shape == (2, 3, 2)
    assert signed_areas(result).sum() == pytest.approx(1.0)


RING_ENDS = "Ring ends must terminate at the vertex count."
SHORT_RING = "Each triangulation ring must contain at least 3 vertices."
DISJOINT = "Hole rings must be disjoint and contained by the exterior ring."


@pytest.mark.parametrize(
    "vertices, ring_ends, message",
    [
        (square(0, 0, 1), [], RING_ENDS),
        (square(0, 0, 1), [3], RING_ENDS),
        (square(0, 0, 1), [5], RING_ENDS),
        (square(0, 0, 1), np.array([-1]), RING_ENDS),  # cast to a huge unsigned value
        (np.zeros((0, 2)), [0], SHORT_RING),
        (square(0, 0, 1) + [(5, 5), (6, 5)], [4, 6], SHORT_RING),
        (square(0, 0, 2) + square(0, 0, 1), [4, 2, 8], SHORT_RING),  # ends going backwards
        (square(0, 0, 2) + square(0, 0, 1), [4, 4, 8], SHORT_RING),  # an empty ring
        ([(0, 0), (1, 0), (1, 1), (0, 0)], [4], "Triangulation rings cannot contain consecutive duplicate vertices."),
        ([(0, 0), (1, 0), (1, 0), (0, 1)], [4], "Triangulation rings cannot contain consecutive duplicate vertices."),
        ([(0, 0), (1, 1), (2, 2)], [3], "Triangulation rings must have nonzero area."),
        (square(0, 0, 2) + [(0, 0), (1, 0), (2, 0)], [4, 7], "Triangulation rings must have nonzero area."),
        ([(0, 0), (np.nan, 0), (1, 1)], [3], "Triangulation vertices must be finite."),
        ([(0, 0), (np.inf, 0), (1, 1)], [3], "Triangulation vertices must be finite."),
        (square(0, 0, 2) + square(0, 0, 2, True), [4, 8], "Hole area must be smaller than the exterior area."),
        (square(0, 0, 1) + square(0, 0, 2), [4, 8], "Hole area must be smaller than the exterior area."),
        (square(0, 0, 5) + square(20, 0, 1), [4, 8], DISJOINT),  # hole outside the exterior
        (square(0, 0, 5) + square(-1, 0, 1) + square(1, 0, 1), [4, 8, 12], None),  # holes sharing an edge
        (square(0, 0, 5) + square(5, 0, 1), [4, 8], None),  # hole crossing the exterior
        (square(0, 0, 5) + square(0.5, 0, 1) + square(-0.5, 0, 1), [4, 8, 12], None),  # overlapping holes
    ],
)
def test_triangulation_errors(vertices, ring_ends, message):
    with pytest.raises(RuntimeError) as info:
        ext._triangulate(np.asarray(vertices, dtype=float).reshape(-1, 2), ring_ends)
    if message is None:
        text = str(info.value)
        assert text == DISJOINT or text.startswith("Unable to triangulate polygon: ")
    else:
        assert str(info.value) == message


def test_crossing_rings_are_refused_by_the_triangulator():
    with pytest.raises(RuntimeError, match="^Unable to triangulate polygon: "):
        triangulate(square(0, 0, 5), [square(5, 0, 1)])


@pytest.mark.parametrize(
    "vertices, ring_ends, message",
    [
        ([], [0], "'vertices' must have shape (N, 2)."),
        (np.zeros((4, 3)), [4], "'vertices' must have shape (N, 2)."),
        (np.zeros((2, 4, 2)), [4], "'vertices' must have shape (N, 2)."),
        (square(0, 0, 1), [[4]], "'ring_ends' must be one-dimensional."),
        (square(0, 0, 1), 4, "'ring_ends' must be one-dimensional."),
    ],
)
def test_shape_errors(vertices, ring_ends, message):
    with pytest.raises(ValueError) as info:
        ext._triangulate(vertices, ring_ends)
    assert str(info.value) == message


def test_argument_errors():
    with pytest.raises(OverflowError):  # the array conversion's own error
        ext._triangulate(square(0, 0, 1), [-1])
    with pytest.raises(TypeError):
        ext._triangulate(square(0, 0, 1))
    with pytest.raises(TypeError):
        ext._triangulate(vertices=square(0, 0, 1), ring_ends=[4])
    with pytest.raises((ValueError, TypeError)):
        ext._triangulate([["a", "b"]], [1])


def test_inputs_are_copied():
    vertices = np.array(square(0, 0, 1))
    ends = np.array([4], dtype=np.uint64)
    result = ext._triangulate(vertices, ends)
    vertices[:] = 0
    assert signed_areas(result).sum() == pytest.approx(4.0)


def test_threads_triangulate_side_by_side():
    # The work runs without the interpreter lock; threads sharing it must each get their own
    # complete result.
    import threading

    angles = np.linspace(0, 2 * np.pi, 4000, endpoint=False)
    outer = np.column_stack([np.cos(angles), np.sin(angles)]) * 10
    inner = outer[::-1] * 0.5
    vertices = np.concatenate([outer, inner])
    expected = ring_area(outer) - ring_area(inner)
    results = [None] * 4

    def work(k):
        results[k] = ext._triangulate(vertices, [4000, 8000])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for result in results:
        assert result.shape == (8000 + 2 - 2, 3, 2)
        assert signed_areas(result).sum() == pytest.approx(expected, rel=1e-12)
