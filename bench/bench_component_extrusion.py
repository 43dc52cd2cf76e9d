"""`Component.extrude` of a component holding 10^4 polygons on one layer (rectangles, L shapes and
squares with holes) against `trimesh.creation.extrude_polygon` over the same shapes as shapely
polygons. At 0 degrees the shapes become `Extruded` prisms straight from the layout (equal work to
trimesh's prisms); the 8-degree run evaluates the layer's mask and meshes the tapered walls, and is
printed next to it. Checks: summed volumes agree (0 degrees: equal to trimesh's; 8 degrees: equal to
the prismatoid volumes of the offsets). Needs `trimesh`, `shapely` and `mapbox-earcut`.
Run: `PYTHONPATH=build/dev/python python3 bench/bench_component_extrusion.py` (`--count 1000` for a
shorter run).
"""

import argparse
import math
import time

import numpy as np
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex
import trimesh
from bench_extrusion import THICKNESS, mesh_volume, shapes

from ratios import record
from tessarindle import extension as ext


def component_with(items, angle):
    medium = sorvex.Medium(permittivity=2.1)
    spec = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), medium, (0, THICKNESS), sidewall_angle=angle, reference=THICKNESS)
    component = ext.Component("shapes", ext.Technology("bench", "1", {}, [spec], {}, medium))
    component.add((1, 0), *[s for s, _ in items])
    return component


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10_000)
    arguments = parser.parse_args()
    items = shapes(arguments.count)
    vertical, angled = component_with(items, 0), component_with(items, 8)

    start = time.perf_counter()
    prisms = vertical.extrude()
    ours_vertical = time.perf_counter() - start
    start = time.perf_counter()
    tapered = angled.extrude()
    ours_angled = time.perf_counter() - start
    start = time.perf_counter()
    meshes = [trimesh.creation.extrude_polygon(p, THICKNESS) for _, p in items]
    theirs = time.perf_counter() - start

    their_volume = sum(m.volume for m in meshes)
    assert all(isinstance(s, ext.Extruded) for s in prisms)
    our_volume = sum(s.face.area() * THICKNESS for s in prisms)
    assert abs(our_volume - their_volume) <= 1e-6 * their_volume, (our_volume, their_volume)
    grow = round(THICKNESS * 1e5 * math.tan(math.radians(8))) * 1e-5
    expected = 0.0
    for _, p in items:
        area = lambda g: p.buffer(g, join_style=2, mitre_limit=5).area  # noqa: E731
        expected += THICKNESS / 6 * (area(grow) + 4 * area(grow / 2) + area(0))
    angled_volume = sum(mesh_volume(np.asarray(s.vertices), np.asarray(s.triangles)) for s in tapered)
    assert abs(angled_volume - expected) <= 1e-3 * expected, (angled_volume, expected)

    their_triangles = sum(len(m.faces) for m in meshes)
    our_triangles = sum(len(s.triangles) for s in tapered)
    print(f"Component.extrude of {arguments.count} polygons on one layer, thickness {THICKNESS} um")
    print(f"  ours, 0 degrees (Extruded):    {ours_vertical:8.3f} s  ({len(prisms)} solids)")
    print(f"  trimesh extrude_polygon:       {theirs:8.3f} s  ({their_triangles} triangles)")
    print(f"  ratio ours / trimesh:          {ours_vertical / theirs:8.3f}")
    record("component extrusion", arguments.count, ours_vertical, trimesh=theirs)
    print(f"  ours, 8 degrees (Polyhedron):  {ours_angled:8.3f} s  ({our_triangles} triangles); "
          f"ratio to trimesh's prisms {ours_angled / theirs:.2f}")


if __name__ == "__main__":
    main()
