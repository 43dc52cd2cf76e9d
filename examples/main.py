"""A tour of tessarindle: technology, drawing, geometry operations, paths, storage, components,
layout files, 3D extrusion and S matrices. Each step checks its numbers against closed forms.

Run: python3 examples/main.py [output folder]
"""
import math
import os
import sys
import tempfile

import numpy as np

import tessarindle as tr

print("tessarindle", tr.__version__)
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="main-", dir=".")
os.makedirs(folder, exist_ok=True)

# A technology: layers, extrusion rules and port specifications.
technology = tr.basic_technology()
tr.config.default_technology = technology
print(technology)
print("layers:", sorted(technology.layers))
assert {"WG_CORE", "WG_CLAD", "METAL"} <= set(technology.layers)

# 2D structures on the configured grid.
core = tr.Rectangle((0, 0), (10, 0.5))
ring = tr.Circle(radius=5, inner_radius=4.5, center=(5, 8))
triangle = tr.Polygon([(0, 0), (2, 0), (1, 3)])
print(repr(core))
print("ring area:", round(ring.area(), 6), "| triangle bounds:", triangle.bounds())
ring_area = math.pi * (5**2 - 4.5**2)
assert abs(ring.area() - ring_area) <= 1e-3 * ring_area  # the circles are polygons on the grid
assert np.allclose(triangle.bounds(), ((0, 0), (2, 3)), rtol=0, atol=1e-12)

# Boolean operations and offsets on sets of structures.
merged = tr.boolean([core, ring], triangle, "+")
area = sum(p.area() for p in merged)
print("union of", len(merged), "polygon(s), area", round(area, 6))
# The ring stands apart (drawn as a polygon); the triangle overlaps the strip below y = 0.5 by a
# trapezoid of 11/12 µm².
assert len(merged) == 2
assert abs(area - (5 + 3 - 11 / 12 + ring_area)) <= 1e-3 * ring_area
grown = tr.offset(core, 0.25)
grown_area = sum(p.area() for p in grown)
print("offset rectangle area:", round(grown_area, 6))
# 10.5 x 1 µm: the default joins keep the corners square.
assert abs(grown_area - 10.5 * 1.0) <= 1e-9

# A waveguide path with an S bend and an Euler turn.
path = tr.Path((0, 0), 0.5).segment((10, 0)).s_bend((30, 5), euler_fraction=0.5).turn(90, 10)
print(path)
print("path length:", round(path.length(), 4), "µm")
# Longer than its straight chords, shorter than the straight ones plus the bend's box.
assert 10 + math.hypot(20, 5) + math.pi / 2 * 10 < path.length() < 10 + 25 + 20

# Everything stores to the object file and to JSON.
name = os.path.join(folder, "demo.tsr")
tr.write_tsr(name, core, ring, path, technology)
loaded = tr.load_full_tsr(name)
print("object file holds", len(loaded), "objects; first equals original:", loaded[0] == core)
assert len(loaded) == 4 and loaded[0] == core and loaded[1] == ring and loaded[2] == path

# S matrices: a matched thru element, written to Touchstone and read back.
frequencies = np.linspace(190e12, 200e12, 3)
thru = tr.SMatrix(frequencies, {("in@0", "out@0"): np.full(3, 0.9j), ("out@0", "in@0"): np.full(3, 0.9j)})
print(repr(thru))
thru.write_snp(os.path.join(folder, "thru.s2p"))
back = tr.SMatrix.load_snp(os.path.join(folder, "thru.s2p"), ports=["in", "out"])
assert np.allclose(back["out@0", "in@0"], 0.9j, rtol=0, atol=1e-12)
assert np.allclose(back["in@0", "in@0"], 0, rtol=0, atol=1e-12)

# A component: a grating coupler cell and a port, written to GDSII and OASIS and read back.
coupler = tr.Component("COUPLER", technology)
coupler.add("WG_CORE", *tr.grating(0.6, 20, 10, fill_factor="0.5 + 0.2 * u", taper_length=5, taper_width=0.5))
bounds = coupler.bounds()
print("grating coupler bounds:", [tuple(round(float(v), 3) for v in corner) for corner in bounds])
for suffix in ("gds", "oas"):
    name = os.path.join(folder, "coupler." + suffix)
    coupler.write_gds(name) if suffix == "gds" else coupler.write_oas(name)
    cells = tr.load_layout(name)
    print(suffix, "file cells:", sorted(cells))
    assert sorted(cells) == ["COUPLER"]
    assert np.allclose(cells["COUPLER"].bounds(), bounds, rtol=0, atol=1e-3)
with open(os.path.join(folder, "coupler.svg"), "w") as svg:
    svg.write(coupler._repr_svg_())

# 3D: the technology's extrusion of the component into solids for an electromagnetic solver.
solids = coupler.extrude()
print("extruded solids:", len(solids), "| first:", solids[0] if solids else None)
assert solids

print("files written to", os.path.abspath(folder))
