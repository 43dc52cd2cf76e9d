"""A viewport session: a layout file opened as a native viewport scene, as a layout viewer uses it.

`extension._ViewportScene` reads a GDSII or OASIS file once into an immutable scene and keeps it as a
sidecar file in a cache directory, so opening the unchanged file again maps the sidecar instead of
reading the layout. The scene answers a viewer's questions: the cells, layers and placements, what
lies under the mouse (`pick`) and an image of a view (`raster`, a packet of RGBA pixels).

Run: python3 examples/viewport.py [output folder]
"""
import os
import struct
import sys
import tempfile

import numpy as np

import tessarindle as tr

technology = tr.basic_technology()
tr.config.default_technology = technology
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="viewport-", dir=".")
os.makedirs(folder, exist_ok=True)

pad = tr.Component("PAD", technology)
pad.add("METAL", tr.Rectangle((0, 0), (80, 80)))
ring = tr.Component("RING", technology)
ring.add("WG_CORE", tr.Circle(radius=20, inner_radius=19.5, center=(25, 25)))
top = tr.Component("CHIP", technology)
top.add("WG_CLAD", tr.Rectangle((0, 0), (1000, 500)))
top.add(tr.Reference(pad, (50, 50), columns=4, spacing=(200, 0)))
top.add(tr.Reference(ring, (100, 300), columns=8, rows=2, spacing=(100, 80)))


def raster_pixels(packet):
    """The pixels of a raster packet as rows x columns x RGBA: one section after the 56-byte frame,
    with an 80-byte header (view box, then width and height)."""
    assert packet[:4] == b"TSLV"
    width, height = struct.unpack_from("<2I", packet, 56 + 32)
    return np.frombuffer(packet[56 + 80:], np.uint8).reshape(height, width, 4)


layout = os.path.join(folder, "chip.oas")
tr.write_layout(layout, top)
cache = tempfile.mkdtemp(prefix="cache-", dir=folder)  # a new cache: the first open reads the file

scene = tr.extension._ViewportScene.open(layout, cache_dir=cache)
metadata = scene.metadata()
print("scene:", {key: metadata[key] for key in ("cell_count", "instance_count", "hierarchy_depth")})
print("cells:", [cell["name"] for cell in scene.cells()])
print("layers:", [(layer["layer"], layer["name"]) for layer in scene.layers()])
assert metadata["cell_count"] == 3 and metadata["instance_count"] == 4 + 16  # placed copies
sidecars = os.listdir(cache)
print("cache:", sidecars)
assert sidecars

# The same file again: served from the sidecar (a cache hit), equal in every record.
again = tr.extension._ViewportScene.open(layout, cache_dir=cache)
repeated = again.metadata()
print("cache hit:", metadata["cache_hit"], "then", repeated["cache_hit"])
assert not metadata["cache_hit"] and repeated.pop("cache_hit")
assert repeated == {key: value for key, value in metadata.items() if key != "cache_hit"}
assert again.cells() == scene.cells() and again.placements() == scene.placements()

# What lies under the pointer: the deepest geometry at a world position.
hit = scene.pick(260, 90)  # inside the second pad
print("pick (260, 90):", {key: hit[key] for key in ("cell_name", "layer", "depth", "aabb")})
assert hit["cell_name"] == "PAD" and hit["layer"] == (5, 0)
assert np.allclose(hit["aabb"], (250, 50, 330, 130), rtol=0, atol=1e-9)

# An image of the whole chip, 200 x 100 pixels of 5 µm, all placement levels (max_depth 0).
packet = scene.raster(0, 0, 1000, 500, generation=1, content_width=200, content_height=100,
                      viewport_width=200, viewport_height=100, viewport_pixel_x=0, viewport_pixel_y=0,
                      effective_dpr=1.0, display_mode="filled", max_depth=0, hidden_layers=None)
pixels = raster_pixels(packet)
# The raster is the requested block grown by one pixel on every side; row 0 is the lowest y.
print("raster:", pixels.shape, "painted pixels:", int(np.count_nonzero(pixels[..., 3])))
assert pixels.shape == (102, 202, 4)
assert pixels[1:-1, 1:-1, 3].all()  # the cladding covers the whole chip

def pixel(x, y):
    return pixels[1 + int(y // 5), 1 + int(x // 5)]

# Metal over cladding looks different from cladding alone.
assert (pixel(290, 90)[:3] != pixel(900, 150)[:3]).any()

with open(os.path.join(folder, "chip.svg"), "w") as svg:
    svg.write(top._repr_svg_())
print("files written to", os.path.abspath(folder))
