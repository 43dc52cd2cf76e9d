"""A tour of tessarindle: technology, drawing, geometry operations, paths, storage, components,
layout files, 3D extrusion and S matrices."""
import os
import tempfile

import numpy as np

import tessarindle as tr

print("tessarindle", tr.__version__)

# A technology: layers, extrusion rules and port specifications.
technology = tr.basic_technology()
tr.config.default_technology = technology
print(technology)
print("layers:", sorted(technology.layers))

# 2D structures on the configured grid.
core = tr.Rectangle((0, 0), (10, 0.5))
ring = tr.Circle(radius=5, inner_radius=4.5, center=(5, 8))
triangle = tr.Polygon([(0, 0), (2, 0), (1, 3)])
print(repr(core))
print("ring area:", round(ring.area(), 6), "| triangle bounds:", triangle.bounds())

# Boolean operations and offsets on sets of structures.
merged = tr.boolean([core, ring], triangle, "+")
print("union of", len(merged), "polygon(s), area", round(sum(p.area() for p in merged), 6))
grown = tr.offset(core, 0.25)
print("offset rectangle area:", round(sum(p.area() for p in grown), 6))

# A waveguide path with an S bend and an Euler turn.
path = tr.Path((0, 0), 0.5).segment((10, 0)).s_bend((30, 5), euler_fraction=0.5).turn(90, 10)
print(path)
print("path length:", round(path.length(), 4), "µm")

# Everything stores to the object file and to JSON.
with tempfile.TemporaryDirectory() as folder:
    name = os.path.join(folder, "demo.tsr")
    tr.write_tsr(name, core, ring, path, technology)
    loaded = tr.load_full_tsr(name)
    print("object file holds", len(loaded), "objects; first equals original:", loaded[0] == core)

# S matrices: connect two matched thru ports into one.
frequencies = np.linspace(190e12, 200e12, 3)
thru = tr.SMatrix(frequencies, {("in@0", "out@0"): np.full(3, 0.9j), ("out@0", "in@0"): np.full(3, 0.9j)})
print(repr(thru))

# A component: a grating coupler cell and a port, written to GDSII and OASIS and read back.
coupler = tr.Component("COUPLER", technology)
coupler.add("WG_CORE", *tr.grating(0.6, 20, 10, fill_factor="0.5 + 0.2 * u", taper_length=5, taper_width=0.5))
print("grating coupler bounds:", [tuple(round(float(v), 3) for v in corner) for corner in coupler.bounds()])
with tempfile.TemporaryDirectory() as folder:
    for suffix in ("gds", "oas"):
        name = os.path.join(folder, "coupler." + suffix)
        coupler.write_gds(name) if suffix == "gds" else coupler.write_oas(name)
        cells = tr.load_layout(name)
        print(suffix, "file cells:", sorted(cells))

# 3D: the technology's extrusion of the component into solids for an electromagnetic solver.
solids = coupler.extrude()
print("extruded solids:", len(solids), "| first:", solids[0] if solids else None)
