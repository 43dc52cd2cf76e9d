"""Layout families for the geometry sweeps: two layers of `count` polygons each, as lists of (n, 2)
vertex arrays in um on the grid, counter-clockwise. Each family stresses a different shape of the
work:

- `chip`: the photonic chip of photonic_chip.py (rings, buses, short tilted waveguides, tapers).
- `crossing`: the same chip whose tilted waveguides are eight times longer and cross the rings,
  buses and tapers of the neighbouring cells: merged pieces whose boxes overlap heavily.
- `manhattan`: wires along horizontal and vertical tracks crossing one another, with pads at
  random: rectilinear meshes that merge into large pieces with many holes.
- `tilted`: the `manhattan` wires turned by 0.3 rad: the same meshes, none of them rectilinear.
- `mixed`: the `manhattan` wires with one in a hundred turned by 45 degrees about its centre: meshes
  almost rectilinear that the axis-parallel engine alone cannot take.
- `arcs`: annular sectors of 60 to 300 vertices each (grating lines and ring segments) that
  overlap their neighbours: few polygons, many vertices.
- `scatter`: waveguide outlines (tapers, bends, S bends) of photonic_shapes.py scattered at random.
- `ladders`: ladders (two rails joined by rungs, pieces with a row of holes that growth narrows but
  does not close) of varied rung counts, pitches and widths, in rows; the longest ladders grow with
  the count, from tens of rungs to thousands.
- `ladder`: one ladder of `count` polygons: a single piece whose holes grow in number.

The same arrays are handed to every library, so that each one works on identical input.
"""

import numpy as np

from photonic_chip import photonic_chip

GRID = 1e-3


def _on_grid(points):
    return np.round(np.asarray(points, dtype=float) / GRID) * GRID


def _box(x0, y0, x1, y1):
    return _on_grid([[x0, y0], [x1, y0], [x1, y1], [x0, y1]])


def manhattan(count, seed=1):
    """Horizontal and vertical wires on tracks 1.5 um apart, 4 to 40 um long, 0.4 to 1 um wide,
    and square pads: on average a wire crosses a few others."""
    rng = np.random.default_rng(seed)
    side = np.sqrt(count) * 7.0
    layers = []
    for _ in range(2):
        polygons = []
        kinds = rng.integers(0, 5, count)
        for kind in kinds:
            x, y = rng.uniform(0, side, 2)
            if kind < 2:  # horizontal wire
                y = np.round(y / 1.5) * 1.5
                w, length = float(rng.choice([0.4, 0.6, 1.0])), float(rng.uniform(4, 40))
                polygons.append(_box(x, y - w / 2, x + length, y + w / 2))
            elif kind < 4:  # vertical wire
                x = np.round(x / 1.5) * 1.5
                w, length = float(rng.choice([0.4, 0.6, 1.0])), float(rng.uniform(4, 40))
                polygons.append(_box(x - w / 2, y, x + w / 2, y + length))
            else:  # pad
                s = float(rng.uniform(1.0, 3.0))
                polygons.append(_box(x - s / 2, y - s / 2, x + s / 2, y + s / 2))
        layers.append(polygons)
    return layers[0], layers[1]


def tilted(count, seed=1):
    """The manhattan wires turned by 0.3 rad about the origin."""
    c, s = np.cos(0.3), np.sin(0.3)
    turn = np.array([[c, s], [-s, c]])
    return tuple([_on_grid(np.asarray(ring) @ turn) for ring in layer] for layer in manhattan(count, seed))


def mixed(count, seed=1):
    """The manhattan wires, one in a hundred turned by 45 degrees about its centre."""
    rng = np.random.default_rng(seed + 7)
    c = s = np.sqrt(0.5)
    turn = np.array([[c, s], [-s, c]])
    layers = []
    for layer in manhattan(count, seed):
        turned = rng.random(len(layer)) < 0.01
        layers.append([_on_grid((ring - ring.mean(axis=0)) @ turn + ring.mean(axis=0)) if t else ring
                       for ring, t in zip(layer, turned)])
    return layers[0], layers[1]


def _sector(center, inner, outer, start, sweep, points):
    angles = start + np.linspace(0.0, sweep, points)
    unit = np.column_stack([np.cos(angles), np.sin(angles)])
    return _on_grid(np.concatenate([unit * outer, (unit * inner)[::-1]]) + center)


def arcs(count, seed=1):
    """Annular sectors: grating lines (concentric arcs 0.3 um wide, 1 um apart, 60 to 120 degrees)
    and ring segments, each sampled with 30 to 150 points per side, centred on a jittered lattice
    so that neighbours overlap."""
    rng = np.random.default_rng(seed)
    side = np.sqrt(count) * 12.0
    layers = []
    for _ in range(2):
        polygons = []
        centers = rng.uniform(0, side, (count, 2))
        for center in centers:
            radius = float(rng.uniform(4, 12))
            width = float(rng.choice([0.3, 0.5]))
            sweep = np.radians(float(rng.uniform(60, 300)))
            points = int(rng.integers(30, 151))
            polygons.append(_sector(center, radius - width / 2, radius + width / 2, float(rng.uniform(0, 2 * np.pi)),
                                    sweep, points))
        layers.append(polygons)
    return layers[0], layers[1]


def scatter(count, seed=1):
    from photonic_shapes import photonic_polygons
    return photonic_polygons(count, seed=seed), photonic_polygons(count, seed=seed + 1000)


def _ladder(x, y, rungs, pitch, rung_width, rail_width, height):
    """Two horizontal rails `height` apart (outer sides) joined by `rungs` rungs: rungs + 2 boxes."""
    length = (rungs - 1) * pitch + rung_width
    polygons = [_box(x, y, x + length, y + rail_width), _box(x, y + height - rail_width, x + length, y + height)]
    polygons += [_box(x + k * pitch, y, x + k * pitch + rung_width, y + height) for k in range(rungs)]
    return polygons


def ladders(count, seed=1):
    """Rows of ladders: rungs 0.3 to 0.8 um wide at a pitch of 1.2 to 3 um, rails 0.5 to 1 um wide
    and 3 to 10 um apart; each ladder has between a quarter of and all of count / 4 rungs (at least
    4, at most 4,000). Ladders and rows stand 0.3 to 3 um apart, so that some of their growths meet;
    a row runs sqrt(count) * 12 um, or one ladder where the first ladder is longer."""
    rng = np.random.default_rng(seed)
    most = int(np.clip(count // 4, 4, 4000))
    layers = []
    for _ in range(2):
        polygons = []
        x = y = row_height = 0.0
        row_length = None
        while len(polygons) < count:
            rungs = int(rng.integers(max(most // 4, 2), most + 1))
            rungs = max(min(rungs, count - len(polygons) - 2), 1)
            pitch, rung_width = float(rng.uniform(1.2, 3.0)), float(rng.uniform(0.3, 0.8))
            rail_width, height = float(rng.uniform(0.5, 1.0)), float(rng.uniform(3.0, 10.0))
            ladder = _ladder(x, y, rungs, pitch, rung_width, rail_width, height)
            polygons += ladder[:count - len(polygons)]
            x += (rungs - 1) * pitch + rung_width + float(rng.uniform(0.3, 3.0))
            row_height = max(row_height, height)
            if row_length is None:
                row_length = max(np.sqrt(count) * 12.0, x)
            if x >= row_length:
                x, y, row_height = 0.0, y + row_height + float(rng.uniform(0.3, 3.0)), 0.0
        layers.append(polygons)
    return layers[0], layers[1]


def ladder(count, seed=1):
    """One ladder of `count` polygons: two rails 6 um apart and count - 2 rungs 0.5 um wide at a
    pitch of 1.5 um (the second layer: 0.6 um wide at 1.6 um)."""
    return (_ladder(0.0, 0.0, max(count - 2, 1), 1.5, 0.5, 0.8, 6.0),
            _ladder(0.2, 0.1, max(count - 2, 1), 1.6, 0.6, 0.8, 6.0))


FAMILIES = {
    "chip": lambda count, seed: photonic_chip(count, seed=seed),
    "crossing": lambda count, seed: photonic_chip(count, seed=seed, guide_reach=8.0, guide_tilt=0.3),
    "manhattan": manhattan,
    "tilted": tilted,
    "mixed": mixed,
    "arcs": arcs,
    "scatter": scatter,
    "ladders": ladders,
    "ladder": ladder,
}


def layout_family(name, count, seed=1):
    """The two layers of `count` polygons each of the named family."""
    return FAMILIES[name](count, seed)
