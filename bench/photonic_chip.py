"""Two layers of a dense photonic chip for the geometry benchmarks, as vertex arrays in um on the grid.

The chip is a square of unit cells side by side. Each cell holds, on the waveguide layer, a ring
resonator drawn as two half annuli, a straight bus under it that runs on into the neighbouring
cells, a tilted waveguide and a taper; on the second layer a slab under the ring that reaches the
slab of the cell above, a heater over the ring (two half annuli wider than the ring) and its two contact
pads. Buses and
slabs tie the cells together, so that most shapes of the chip touch, directly or through others:
nothing falls apart into small separate groups, as on a real chip.

The same arrays are handed to every library, so that each one works on identical input.
"""

import numpy as np

GRID = 1e-3
CELL = 40.0  # side of a unit cell, um
PER_CELL = 5  # polygons per layer and cell
ARC_SEGMENTS = 32  # chords per half circle


def _on_grid(points):
    return np.round(np.asarray(points, dtype=float) / GRID) * GRID


def _half_annulus(center, inner, outer, start):
    """Counter-clockwise half annulus between the radii, from angle `start` over half a turn."""
    angles = start + np.linspace(0.0, np.pi, ARC_SEGMENTS + 1)
    out = np.column_stack([np.cos(angles), np.sin(angles)]) * outer
    back = (np.column_stack([np.cos(angles), np.sin(angles)]) * inner)[::-1]
    return _on_grid(np.concatenate([out, back]) + center)


def _box(x0, y0, x1, y1):
    return _on_grid([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])


def _tilted(center, length, width, angle):
    c, s = np.cos(angle), np.sin(angle)
    half = np.array([[-length / 2, -width / 2], [length / 2, -width / 2], [length / 2, width / 2],
                     [-length / 2, width / 2]])
    return _on_grid(half @ np.array([[c, s], [-s, c]]) + center)


def _taper(x0, y, length, w0, w1):
    return _on_grid([[x0, y - w0 / 2], [x0 + length, y - w1 / 2], [x0 + length, y + w1 / 2], [x0, y + w0 / 2]])


def photonic_chip(count, seed=1, guide_reach=1.0, guide_tilt=0.6):
    """`count` polygons on each of two layers: (waveguide layer, slab and heater layer), lists of
    (n, 2) arrays in um on the grid, counter-clockwise. The tilted waveguide of each cell is
    `guide_reach` times its usual length (10 to 20 um) and tilted by up to `guide_tilt` radians:
    long ones cross the rings, buses and tapers of the neighbouring cells."""
    rng = np.random.default_rng(seed)
    cells = -(-count // PER_CELL)
    columns = int(np.ceil(np.sqrt(cells)))
    layer_a, layer_b = [], []
    for index in range(cells):
        x, y = CELL * (index % columns), CELL * (index // columns)
        radius = float(rng.uniform(5.0, 8.0))
        width = float(rng.choice([0.4, 0.5]))
        center = np.array([x + 20.0, y + 20.0])
        gap = float(rng.uniform(0.15, 0.3))
        bus_y = center[1] - radius - gap - width  # bus centre line below the ring
        # The bus overlaps the next cell's bus by a little, so buses join into rows.
        layer_a += [
            _half_annulus(center, radius - width / 2, radius + width / 2, 0.0),
            _half_annulus(center, radius - width / 2, radius + width / 2, np.pi),
            _box(x - 0.5, bus_y - width / 2, x + CELL + 0.5, bus_y + width / 2),
            _tilted(center + (float(rng.uniform(-4, 4)), radius + 8.0), float(rng.uniform(10, 20)) * guide_reach,
                    width, float(rng.uniform(-guide_tilt, guide_tilt))),
            _taper(x + 2.0, bus_y + 3.0 + float(rng.uniform(0, 2)), float(rng.uniform(6, 12)), width,
                   float(rng.uniform(1.5, 3.0))),
        ]
        heater = radius + float(rng.uniform(-0.05, 0.05))
        pad = float(rng.uniform(3.0, 4.0))
        layer_b += [
            # The slab spans the ring and the bus and reaches over the cell's top to the next row's
            # slab, so that the second layer ties the rows together.
            _box(center[0] - radius - 3.0, bus_y - 2.0, center[0] + radius + 3.0, y + CELL + 12.0),
            _half_annulus(center, heater - 0.6, heater + 0.6, 0.1),
            _half_annulus(center, heater - 0.6, heater + 0.6, np.pi + 0.1),
            _box(center[0] - heater - pad, center[1] - pad / 2, center[0] - heater + 0.2, center[1] + pad / 2),
            _box(center[0] + heater - 0.2, center[1] - pad / 2, center[0] + heater + pad, center[1] + pad / 2),
        ]
    return layer_a[:count], layer_b[:count]


def vertex_count(polygons):
    return sum(len(p) for p in polygons)
