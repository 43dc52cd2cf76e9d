"""Waveguide-like polygons for the geometry benchmarks: outlines of straight tapers, circular and
Euler bends, U turns and S bends, built with tessarindle's Path at the configured tolerance and
scattered (turned by quarter turns, mirrored, moved on the grid) over a square so that
neighbours overlap now and then, as in a dense photonic layout.

The same vertex arrays are handed to every library, so that each one works on identical input.
"""

import numpy as np

from tessarindle import extension as ext

GRID = 1e-3
PITCH = 14.0  # mean distance between shapes, in um


def _templates(rng, count):
    """Outlines (vertex arrays in um, counter-clockwise, starting near the origin) of `count`
    random waveguide pieces."""
    shapes = []
    while len(shapes) < count:
        kind = len(shapes) % 5
        width = float(rng.choice([0.4, 0.5, 0.8]))
        if kind == 0:  # straight taper
            path = ext.Path((0, 0), width).segment((float(rng.uniform(4, 12)), 0), width=float(rng.uniform(1, 3)))
        elif kind == 1:  # circular bend
            path = ext.Path((0, 0), width).segment((1, 0)).turn(float(rng.choice([90, -90, 45])),
                                                                 float(rng.uniform(4, 10)))
        elif kind == 2:  # Euler bend
            path = ext.Path((0, 0), width).turn(float(rng.choice([90, -90])), float(rng.uniform(5, 10)),
                                                euler_fraction=0.5)
        elif kind == 3:  # U turn with a taper after it
            path = (ext.Path((0, 0), width).turn(180, float(rng.uniform(3, 6)))
                    .segment((-3, 0), width=1.2, relative=True))
        else:  # S bend
            path = ext.Path((0, 0), width).s_bend((float(rng.uniform(8, 14)), float(rng.uniform(-4, 4))))
        shapes.append(np.array(path.to_polygon().vertices))
    return shapes


def photonic_polygons(count, seed=1, templates=60):
    """`count` waveguide outlines as a list of (n, 2) arrays on the grid (um)."""
    rng = np.random.default_rng(seed)
    shapes = _templates(rng, templates)
    side = np.sqrt(count) * PITCH
    quarter = [np.array([[1, 0], [0, 1]]), np.array([[0, -1], [1, 0]]), np.array([[-1, 0], [0, -1]]),
               np.array([[0, 1], [-1, 0]])]
    result = []
    picks = rng.integers(0, len(shapes), count)
    turns = rng.integers(0, 4, count)
    mirrors = rng.integers(0, 2, count)
    offsets = np.round(rng.uniform(0, side, (count, 2)) / GRID) * GRID
    for pick, turn, mirror, offset in zip(picks, turns, mirrors, offsets):
        points = shapes[pick] @ quarter[turn].T
        if mirror:
            points = points[::-1] * (1, -1)  # keep the ring counter-clockwise
        result.append(np.round((points + offset) / GRID) * GRID)
    return result


def vertex_count(polygons):
    return sum(len(p) for p in polygons)
