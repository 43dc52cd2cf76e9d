"""The circle-heavy layout files of `bench_circle_families.py` and `check_round_trip.py`, written
flat to GDSII (a cell `TOP`, 1 nm grid); not run on its own.

- `metalens`: `count` round pillars on a hexagonal lattice of pitch 0.4 um filling a disc, each a
  regular polygon written by gdstk (`regular_polygon`) whose radius follows the lens's wrapped
  phase, 50 to 200 nm (whole nanometres), from the centre out, with 32 to 64 vertices growing with the
  radius;
- `slab gdstk`, `slab klayout`: a photonic-crystal slab, one rectangle less `count` round holes
  (gdstk's `ellipse` of radius 0.12 um at a 1 nm tolerance) on a hexagonal lattice of pitch 0.4 um,
  cut by each tool's boolean and written by that tool as it writes a polygon with holes (gdstk:
  `boolean` and `write_gds`, fractured to 199 points; KLayout: `Region` difference and `Layout.write`,
  holes joined to the outline by cut lines);
- `slab holes`: the slab's holes as outlines of their own (an etch layer of holes), written by gdstk;
- `regular`, `jittered`: gdstk's regular polygons of 8 to 256 vertices, and the same with every
  vertex moved by a normal error of 2 nm (`bench_circle_loads.py`'s families).

The PDK files are the grating couplers and alignment marks of the layout corpus
(`bench_circle_loads.pdk_files`)."""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_circle_loads  # noqa: E402

FAMILIES = ("metalens", "slab gdstk", "slab klayout", "slab holes", "regular", "jittered")
LATTICE = 0.4  # um between neighbouring pillars and holes
# gdstk's boolean cuts 8,000 holes in about a minute and takes many more for twice as many.
GDSTK_SLAB_MAX = 8000


def family_sizes(family, sizes):
    """The sizes of `sizes` written for the family."""
    return [size for size in sizes if family != "slab gdstk" or size <= GDSTK_SLAB_MAX]


def hexagonal_sites(count, seed):
    """The `count` sites of a hexagonal lattice nearest its centre (ties in a fixed order), in um,
    with the lattice turned by a seeded angle (a phase of the layout; the grid rounds each site)."""
    import numpy as np

    side = int(math.ceil(math.sqrt(count * 1.3))) + 3
    i, j = np.meshgrid(np.arange(-side, side + 1), np.arange(-side, side + 1))
    x = (i + 0.5 * (j % 2)) * LATTICE
    y = j * LATTICE * math.sqrt(3) / 2
    order = np.lexsort((x.ravel(), y.ravel(), np.round(np.hypot(x.ravel(), y.ravel()), 9)))[:count]
    turn = np.random.default_rng(seed).uniform(0, 2 * math.pi)
    px, py = x.ravel()[order], y.ravel()[order]
    return np.stack([px * math.cos(turn) - py * math.sin(turn), px * math.sin(turn) + py * math.cos(turn)], axis=1)


def metalens_library(count, seed):
    import gdstk
    import numpy as np

    sites = hexagonal_sites(count, seed)
    distance = np.hypot(sites[:, 0], sites[:, 1])
    reach = max(float(distance.max()), LATTICE)
    # A hyperbolic lens's phase, wrapped: eight zones from the centre to the rim.
    phase = (8 * (distance / reach) ** 2) % 1.0
    radii = np.rint(50 + 150 * phase)  # nm
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = library.new_cell("TOP")
    for (x, y), r in zip(sites, radii):
        n = 32 + int(round(32 * (r - 50) / 150))
        side = 2 * r * 1e-3 * math.sin(math.pi / n)
        cell.add(gdstk.regular_polygon((float(x), float(y)), side, n, layer=1))
    return library


def slab_holes(count, seed):
    import gdstk

    return [gdstk.ellipse((float(x), float(y)), 0.12, tolerance=1e-3) for x, y in hexagonal_sites(count, seed)]


def slab_frame(holes):
    import numpy as np

    points = np.concatenate([hole.points for hole in holes])
    low, high = points.min(axis=0) - LATTICE, points.max(axis=0) + LATTICE
    return low, high


def write_slab_gdstk(count, seed, path):
    import gdstk

    holes = slab_holes(count, seed)
    low, high = slab_frame(holes)
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = library.new_cell("TOP")
    cell.add(*gdstk.boolean(gdstk.rectangle(tuple(low), tuple(high)), holes, "not", precision=1e-3, layer=1))
    library.write_gds(path)


def write_slab_klayout(count, seed, path):
    import klayout.db as kdb

    holes = slab_holes(count, seed)
    low, high = slab_frame(holes)
    layout = kdb.Layout()
    layout.dbu = 0.001
    cell = layout.create_cell("TOP")
    cut = kdb.Region()
    for hole in holes:
        cut.insert(kdb.Polygon([kdb.Point(int(round(x * 1000)), int(round(y * 1000))) for x, y in hole.points]))
    slab = kdb.Region(kdb.Box(int(round(low[0] * 1000)), int(round(low[1] * 1000)), int(round(high[0] * 1000)),
                              int(round(high[1] * 1000)))) - cut
    cell.shapes(layout.layer(1, 0)).insert(slab)
    layout.write(path)


def family_file(family, size, seed, directory):
    """Writes the family's file of `size` pillars, holes or outlines (once: a file already in
    `directory` is taken as it is); returns its path."""
    if family in ("regular", "jittered"):
        path = os.path.join(directory, f"{family}_{size}_{seed}.gds")
        if not os.path.exists(path):
            os.replace(bench_circle_loads.family_file(family, size, seed, directory), path)
        return path
    path = os.path.join(directory, f"{family.replace(' ', '_')}_{size}_{seed}.gds")
    if os.path.exists(path):
        return path
    import gdstk

    # (Processes may write one file side by side.)
    partial = path[:-4] + f".partial{os.getpid()}.gds"
    if family == "metalens":
        metalens_library(size, seed).write_gds(partial)
    elif family == "slab gdstk":
        write_slab_gdstk(size, seed, partial)
    elif family == "slab holes":
        library = gdstk.Library(unit=1e-6, precision=1e-9)
        library.new_cell("TOP").add(*slab_holes(size, seed))
        library.write_gds(partial)
    elif family == "slab klayout":
        write_slab_klayout(size, seed, partial)
    else:
        raise ValueError(f"unknown family {family!r}")
    os.replace(partial, path)
    return path


def pdk_files():
    return bench_circle_loads.pdk_files(None)
