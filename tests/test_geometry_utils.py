"""Shared geometry helpers seen through the structures that use them: arc discretisation
(circles and sectors), point transforms and the SVG document frame."""
import re

import numpy as np
import pytest

from tessarindle import extension as ext


def max_sagitta(points, center, radius, closed):
    """Largest gap between the true arc and the chords joining consecutive points."""
    p = np.asarray(points) - center
    q = np.roll(p, -1, axis=0) if closed else p[1:]
    p = p if closed else p[:-1]
    half_chord = 0.5 * np.hypot(*(q - p).T)
    return float(np.max(radius - np.sqrt(np.maximum(radius**2 - half_chord**2, 0))))


@pytest.mark.parametrize(
    "radius, tolerance, count",
    [
        (1.0, 0.005, 31),  # half angle acos(1 - 0.005): pi / theta + 1/2 = 31.9
        (10.0, 0.005, 99),
        (1.0, 0.001, 70),
        (100.0, 0.005, 314),
        (0.002, 0.005, 3),  # tolerance beyond the diameter: the minimum of 3
    ],
)
def test_circle_point_count(radius, tolerance, count):
    ext.config.tolerance = tolerance
    vertices = ext.Circle(radius).to_polygon().vertices
    assert len(vertices) == count
    # Counts round to the nearest integer: a chord spans at most (n + 1/2) / n ideal angles,
    # and the sagitta grows with the square of that ratio (one grid step for the snapped points).
    bound = tolerance * ((count + 0.5) / count) ** 2 + ext.config.grid
    if count > 3:
        assert max_sagitta(vertices, (0, 0), radius, closed=True) <= bound
    np.testing.assert_allclose(np.hypot(*vertices.T), radius, atol=ext.config.grid)


def test_min_evals_raises_the_count():
    assert len(ext.Circle(1.0, min_evals=50).to_polygon().vertices) == 50
    assert len(ext.Circle(1.0, min_evals=5).to_polygon().vertices) == 31


def test_smaller_tolerance_gives_more_points_within_it():
    counts = []
    for tolerance in (0.05, 0.005, 0.0005):
        ext.config.tolerance = tolerance
        vertices = ext.Circle(5.0, center=(3, -2)).to_polygon().vertices
        n = len(vertices)
        counts.append(n)
        assert max_sagitta(vertices, (3, -2), 5.0, True) <= tolerance * ((n + 0.5) / n) ** 2 + ext.config.grid
    assert counts[0] < counts[1] < counts[2]


def test_sector_arc():
    ext.config.tolerance = 0.005
    vertices = ext.Circle(1.0, sector=(0, 90)).to_polygon().vertices
    # 8 arc points (pi/4 / theta + 1/2 = 8.4) and the centre.
    assert len(vertices) == 9
    arc = [v for v in vertices.tolist() if v != [0, 0]]
    assert len(arc) == 8
    np.testing.assert_allclose(sorted(arc)[0], [0, 1], atol=1e-12)
    np.testing.assert_allclose(sorted(arc)[-1], [1, 0], atol=1e-12)
    np.testing.assert_allclose(np.hypot(*np.array(arc).T), 1.0, atol=ext.config.grid)


@pytest.mark.parametrize(
    "rotation, reflect, expected",
    [
        (90, False, [(8, 21), (8, 25), (4, 21)]),
        (-270, False, [(8, 21), (8, 25), (4, 21)]),
        (450, False, [(8, 21), (8, 25), (4, 21)]),
        (180, False, [(9, 18), (5, 18), (9, 14)]),
        (0, True, [(11, 18), (15, 18), (11, 14)]),
        (-90, True, [(8, 19), (8, 15), (4, 19)]),
    ],
)
def test_quarter_turns_are_exact(rotation, reflect, expected):
    # Vertices in grid steps of 1e-3 um; the transform keeps them on whole steps exactly.
    polygon = ext.Polygon([(1e-3, 2e-3), (5e-3, 2e-3), (1e-3, 6e-3)])
    polygon.transform((1e-2, 2e-2), rotation, 1, reflect)
    got = sorted(map(tuple, np.rint(polygon.vertices * 1e3).astype(int).tolist()))
    assert got == sorted(expected)
    np.testing.assert_allclose(polygon.vertices * 1e3, np.rint(polygon.vertices * 1e3), atol=1e-9)


def test_svg_document_frame():
    text = ext.Rectangle((-1, -0.5), (1, 0.5))._repr_svg_()
    assert text.startswith('<?xml version="1.0" encoding="UTF-8"?><svg xmlns="http://www.w3.org/2000/svg" ')
    assert 'height="10.000000rem"' in text
    assert 'viewBox="-1.100000 -0.600000 2.200000 1.200000"' in text
    assert "path{fill:#535e59;fill-opacity:0.094;stroke:#535e59;stroke-width:0.012000;}rect{" in text
    assert '<g transform="scale(1 -1)">' in text and text.endswith("</g></svg>")
    assert "\n" not in text
    # Every computed number is written with exactly 6 decimals.
    view_box = re.search(r'viewBox="([^"]*)"', text).group(1)
    assert all(re.fullmatch(r"-?\d+\.\d{6}", n) for n in view_box.split())
