"""GDSII and OASIS: writing a small hierarchy, reading it back and the options of `load_layout`.

A grating-coupler cell and a labelled test structure are placed in a top cell, once alone and once
as a regular array. The hierarchy goes to GDSII and to OASIS and is read back: the cells, the
placements and the geometry come back equal (to the 1 nm grid). Then `load_layout` reads parts of
the files: only some layers, only some cells, the library properties, a function called on every
loaded cell, and compaction of repeated geometry.

Run: python3 examples/layout_files.py [output folder]
"""
import os
import sys
import tempfile

import numpy as np

import tessarindle as tr

technology = tr.basic_technology()
# Files read later take the default technology unless load_layout is given one.
tr.config.default_technology = technology
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="layout_files-", dir=".")
os.makedirs(folder, exist_ok=True)


def shapes(component):
    """(layer, area, bounds) of every structure, sorted: what a round trip keeps. Paths are written as
    polygons (paths_to_polygons=True by default) and come back as such. A circle is written as the
    polygon it draws, and read back as a circle keeping that outline: its bounds are the outline's."""
    found = []
    for layer, structures in component.structures.items():
        for structure in structures:
            drawn = structure.to_polygon() if isinstance(structure, tr.Circle) else structure
            bounds = np.asarray(drawn.bounds(), dtype=float).ravel()
            found.append((tuple(layer), round(structure.area(), 4), tuple(np.round(bounds, 3))))
    return sorted(found)


def placements(component):
    return sorted((r.component.name, tuple(np.round(r.origin, 6)), r.rotation, r.columns, r.rows,
                   tuple(np.round(r.spacing, 6))) for r in component.references)


coupler = tr.Component("COUPLER", technology)
coupler.add("WG_CORE", *tr.grating(0.6, 20, 10, fill_factor=0.5, taper_length=5, taper_width=0.5))

marker = tr.Component("MARKER", technology)
marker.add("METAL", tr.Rectangle((0, 0), (20, 20)), tr.Circle(radius=4, center=(10, 10)))
marker.add("METAL", tr.Label("M1", (10, 25)))

top = tr.Component("TOP", technology)
top.add(tr.Reference(coupler, (0, 0)), tr.Reference(coupler, (200, 0), rotation=180))
top.add(tr.Reference(marker, (0, 100), columns=5, rows=3, spacing=(40, 40)))
top.add("WG_CORE", tr.Path((20, 0), 0.5).segment((180, 0)))

for suffix in ("gds", "oas"):
    name = os.path.join(folder, "chip." + suffix)
    tr.write_layout(name, top)  # the suffix selects the format
    cells = tr.load_layout(name)
    print(f"{suffix}: {os.path.getsize(name)} bytes, cells {sorted(cells)}")
    assert sorted(cells) == ["COUPLER", "MARKER", "TOP"]
    assert placements(cells["TOP"]) == placements(top)
    for original in (top, coupler, marker):
        loaded = cells[original.name]
        assert [s[0] for s in shapes(loaded)] == [s[0] for s in shapes(original)]
        for (_, area, bounds), (_, area0, bounds0) in zip(shapes(loaded), shapes(original)):
            assert abs(area - area0) <= 1e-3 * area0 and np.allclose(bounds, bounds0, rtol=0, atol=1e-3)
    (label,) = cells["MARKER"].labels[(5, 0)]
    assert label.text == "M1" and np.allclose(label.origin, (10, 25), rtol=0, atol=1e-9)

gds = os.path.join(folder, "chip.gds")

# Only the metal layer: the couplers come back empty, the markers whole.
metal = tr.load_layout(gds, layers=["METAL"])
assert not metal["COUPLER"].structures and len(metal["MARKER"].structures[(5, 0)]) == 2

# Only some cells, with every cell they place.
assert sorted(tr.load_layout(gds, cell_names=["MARKER"])) == ["MARKER"]
assert sorted(tr.load_layout(gds, cell_names=["TOP"])) == ["COUPLER", "MARKER", "TOP"]

# The library's own properties come as a second item.
cells, library = tr.load_layout(gds, library_properties=True)
print("library properties:", library)
assert isinstance(library, tr.Properties)

# A function called once per loaded cell, for example to tag its origin.
visited = []
tr.load_layout(gds, post_load_function=lambda component: visited.append(component.name))
assert sorted(visited) == ["COUPLER", "MARKER", "TOP"]

# Compaction (on by default for files of 256 MiB and more) turns regular runs of repeated
# geometry into array placements of new cells: the 20 grating teeth become one tooth placed
# 20 times. Spill files, if any, go to temp_dir.
compacted = tr.load_layout(gds, compact=True, temp_dir=folder)
print("compacted cells:", sorted(compacted))
(tooth,) = [name for name in compacted if name.startswith("_TESSARINDLE_COMPACT_")]
grating = compacted["COUPLER"]
assert [(r.component.name, r.columns * r.rows) for r in grating.references] == [(tooth, 20)]
area = sum(s.area() for s in grating.structures[(2, 0)]) + 20 * compacted[tooth].structures[(2, 0)][0].area()
assert abs(area - sum(s.area() for s in coupler.structures[(2, 0)])) <= 1e-6
assert np.allclose(compacted["TOP"].bounds(), top.bounds(), rtol=0, atol=1e-3)

with open(os.path.join(folder, "chip.svg"), "w") as svg:
    svg.write(top._repr_svg_())
print("files written to", os.path.abspath(folder))
