"""Extrusion of 10^4 non-overlapping polygons (rectangles, L shapes and squares with holes) by
`ExtrusionSpec.extrude` against `trimesh.creation.extrude_polygon` over the same shapes as shapely
polygons. With sidewall angle 0 both make prisms (equal work); our 8-degree run is printed next to
it (trimesh has no taper). Checks: summed volumes agree (vertical: equal to trimesh's; angled:
equal to the prismatoid volumes of the offsets). Needs `trimesh`, `shapely` and `mapbox-earcut`.
Run: `PYTHONPATH=build/dev/python python3 bench/bench_extrusion.py` (`--count 1000` for a shorter run).
"""

import argparse
import math
import time

import numpy as np
import shapely.geometry
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex
import trimesh

from ratios import record
from tessarindle import extension as ext

THICKNESS = 0.22


def shapes(count):
    """(our structure, shapely polygon, area, perimeter) on a grid 10 um apart."""
    items = []
    side = int(math.ceil(math.sqrt(count)))
    for i in range(count):
        x, y = 10.0 * (i % side), 10.0 * (i // side)
        kind = i % 3
        if kind == 0:
            outer, holes = [(x, y), (x + 4, y), (x + 4, y + 2), (x, y + 2)], []
        elif kind == 1:
            outer, holes = [(x, y), (x + 4, y), (x + 4, y + 1), (x + 1, y + 1), (x + 1, y + 4), (x, y + 4)], []
        else:
            outer = [(x, y), (x + 5, y), (x + 5, y + 5), (x, y + 5)]
            holes = [[(x + 1, y + 1), (x + 1, y + 4), (x + 4, y + 4), (x + 4, y + 1)]]
        items.append((ext.Polygon(outer, holes=holes), shapely.geometry.Polygon(outer, holes)))
    return items


def mesh_volume(vertices, triangles):
    a, b, c = (vertices[triangles[:, i]] for i in range(3))
    return float(np.sum(np.einsum("ij,ij->i", a, np.cross(b, c)))) / 6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10_000)
    arguments = parser.parse_args()
    items = shapes(arguments.count)
    ours_shapes = [s for s, _ in items]
    medium = sorvex.Medium(permittivity=2.1)
    vertical = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), medium, (0, THICKNESS))
    angled = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), medium, (0, THICKNESS), sidewall_angle=8, reference=THICKNESS)

    start = time.perf_counter()
    prisms = vertical.extrude(*ours_shapes)
    ours_vertical = time.perf_counter() - start
    start = time.perf_counter()
    tapered = angled.extrude(*ours_shapes)
    ours_angled = time.perf_counter() - start
    start = time.perf_counter()
    meshes = [trimesh.creation.extrude_polygon(p, THICKNESS) for _, p in items]
    theirs = time.perf_counter() - start

    their_volume = sum(m.volume for m in meshes)
    our_volume = sum(s.face.area() * THICKNESS for s in prisms)
    assert abs(our_volume - their_volume) <= 1e-6 * their_volume, (our_volume, their_volume)
    grow = round(THICKNESS * 1e5 * math.tan(math.radians(8))) * 1e-5
    expected = 0.0
    for _, p in items:
        # Prismatoid: h / 6 (A(bottom) + 4 A(middle) + A(top)); A(g) = area + perimeter g + corner terms,
        # taken from shapely's mitred buffer of each offset.
        area = lambda g: p.buffer(g, join_style=2, mitre_limit=5).area  # noqa: E731
        expected += THICKNESS / 6 * (area(grow) + 4 * area(grow / 2) + area(0))
    angled_volume = sum(mesh_volume(s.vertices, s.triangles) for s in tapered)
    assert abs(angled_volume - expected) <= 1e-3 * expected, (angled_volume, expected)

    their_triangles = sum(len(m.faces) for m in meshes)
    print(f"{arguments.count} polygons (rectangles, L shapes, squares with holes), thickness {THICKNESS} um")
    print(f"  ours, vertical (Extruded): {ours_vertical:8.3f} s  ({len(prisms)} solids)")
    print(f"  trimesh extrude_polygon:   {theirs:8.3f} s  ({their_triangles} triangles)")
    print(f"  ratio ours / trimesh:      {ours_vertical / theirs:8.3f}")
    record("vertical extrusion", arguments.count, ours_vertical, trimesh=theirs)
    our_triangles = sum(len(s.triangles) for s in tapered)
    print(f"  ours, 8 degrees (Polyhedron): {ours_angled:8.3f} s  ({our_triangles} triangles); "
          f"ratio to trimesh's prisms {ours_angled / theirs:.2f}")


if __name__ == "__main__":
    main()
