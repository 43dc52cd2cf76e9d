"""GDSII and OASIS reading and writing, and object-file writing, against gdstk and KLayout.

The same layouts are built natively in tessarindle, gdstk and `klayout.db` (building is not timed):

- flat: `--sizes` shapes (rectangles and quadrilaterals on three layers, random positions on the
  1 nm grid) in one cell;
- hierarchy: `--cells` cells of `--cell-shapes` shapes placed `--placements` times (single
  placements, rotated by multiples of 90 degrees) in a top cell.

Every tool writes every layout as GDSII and as OASIS (each tool's default compression: DEFLATE level
9 for ours, 6 for gdstk); every file is then opened by all three tools and the per-layer shape counts
and areas of the flattened layout must agree before anything is timed. The timed rounds are
interleaved (the tools take turns in every round) and the minimum of each is kept. OASIS writing is
timed three times: each tool at its default ("OASIS write, defaults"), then ours against gdstk at
level 6 and at level 9 (DEFLATE takes most of either's time, and more the higher the level, so only
equal levels compare the writers). Reading times all three tools on the file of each writer, a row
per writer (ours, gdstk's and KLayout's files differ in how they name cells and group placements: gdstk
and we name cells by reference ahead of the names, KLayout gathers the placements of a cell into
repetitions). The OASIS files of the hierarchy are also timed as users load them ("OASIS load+first
read"): our load and the first read of every component's structures and references, against gdstk's
read and every cell's polygons, paths and references, and KLayout's read and every cell's shapes and
instances (KLayout's file keeps a cell's placements as a few repetitions, which gdstk reads as as many
references and we as one reference per placement). The table printed
gives each time and the ratio ours / fastest peer; `bench/run.py` collects the same rows.

With `--families` the read rows are timed instead on files of many-vertex outlines, each family at
sizes 1.25 times apart (`--family-sizes`, the first and last outline counts), so that a threshold
shows as a step between neighbours:

- polygons: random star-shaped outlines of 8 to 300 vertices (not circles);
- arcs: outlines built to look like circles to a cheap test: ring sectors of 10 to 350 degrees
  (grating teeth), tapers and S-shaped tapers of hundreds of vertices, rectilinear staircases,
  ellipses of aspect 1.01, circles with one vertex pushed out and circles with too few vertices;
- circles: regular polygons of radius 0.2 to 50 um with 1 to 6 times the vertices that the
  tolerance asks for (gdstk's `ellipse`), which we load as circles;
- cells: `--family-cells` cells of such polygons placed by a top cell (OASIS read of a hierarchy).

gdstk writes each GDSII file and KLayout rewrites it as OASIS; all three tools read each file and
agree on per-layer counts (outlines, and circles counted as outlines) and areas (within 1e-4, our
circles being exact) before timing.

Also printed: the log-log exponent of read time against size over the flat sizes, the memory growth
of reading the largest flat GDSII file (each tool in a fresh process), the object file (write_tsr)
against gdstk's GDSII write of the same polygons (for polygons that have their identifiers, and for
polygons made anew before each round, whose identifiers the write makes), and the OASIS file sizes
against KLayout's for a standard-cell-like grid of repeated shapes and for the flat random layout.

    PYTHONPATH=build/dev/python python3 bench/bench_layout_io.py [--sizes 30000 300000 1000000]
    PYTHONPATH=build/dev/python python3 bench/bench_layout_io.py --families [polygons arcs circles cells]
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ratios import record  # noqa: E402

import gdstk  # noqa: E402
import klayout.db as kdb  # noqa: E402
import tessarindle as tr  # noqa: E402

GRID = 1e-3
LAYERS = ((1, 0), (2, 0), (3, 0))
# Each tool's default DEFLATE level for OASIS CBLOCKs.
OUR_OASIS_LEVEL, GDSTK_OASIS_LEVEL = 9, 6


# ---------------------------------------------------------------------------------------------
# Layouts as plain data: cells of (layer, vertices) and placements (cell, origin, rotation)


def random_shapes(count, seed, side=None):
    """(layer index, (k, 2) vertices) of `count` rectangles and quadrilaterals on the grid."""
    rng = np.random.default_rng(seed)
    side = side or math.sqrt(count) * 4.0
    origins = np.round(rng.uniform(0, side, (count, 2)) / GRID) * GRID
    sizes = np.round(rng.uniform(0.2, 2.0, (count, 2)) / GRID) * GRID
    layers = rng.integers(0, len(LAYERS), count)
    skew = np.round(rng.uniform(0.05, 0.15, count) / GRID) * GRID
    shapes = []
    for i in range(count):
        (x, y), (w, h) = origins[i], sizes[i]
        if i % 4 == 3:
            points = ((x, y), (x + w, y), (x + w + skew[i], y + h), (x + skew[i], y + h))
        else:
            points = ((x, y), (x + w, y), (x + w, y + h), (x, y + h))
        shapes.append((int(layers[i]), points))
    return shapes


def standard_cell_shapes(columns, rows):
    """A grid of repeated contacts, rails of repeated fingers at irregular pitches and a few
    unique shapes: the kind of flat content real standard-cell rows produce."""
    shapes = []
    for j in range(rows):
        for i in range(columns):
            x, y = 0.5 * i, 0.5 * j
            shapes.append((0, ((x, y), (x + 0.1, y), (x + 0.1, y + 0.1), (x, y + 0.1))))
    rng = np.random.default_rng(7)
    for j in range(rows // 4):
        x = 0.0
        for _ in range(columns // 2):
            x += float(rng.choice([0.6, 0.9, 1.3]))
            y = 2.0 * j
            shapes.append((1, ((x, y), (x + 0.2, y), (x + 0.2, y + 1.2), (x, y + 1.2))))
    for k in range(columns):
        x = 0.37 * k
        shapes.append((2, ((x, -3), (x + 0.3, -3), (x + 0.45, -2.5), (x, -2.6))))
    return shapes


class Layout:
    """Cells of shapes and the top's placements, built alike in every tool."""

    def __init__(self, name, top_shapes, cells=(), placements=()):
        self.name = name
        self.top_shapes = top_shapes
        self.cells = cells
        self.placements = placements


def flat_layout(count, seed=1):
    return Layout("flat %d" % count, random_shapes(count, seed))


def hierarchy_layout(cells, cell_shapes, placements, seed=2):
    rng = np.random.default_rng(seed)
    contents = [random_shapes(cell_shapes, seed + 1 + c, side=20.0) for c in range(cells)]
    side = math.sqrt(placements) * 30.0
    origins = np.round(rng.uniform(0, side, (placements, 2)) / GRID) * GRID
    chosen = rng.integers(0, cells, placements)
    turns = rng.integers(0, 4, placements)
    places = [(int(chosen[i]), (float(origins[i, 0]), float(origins[i, 1])), 90 * int(turns[i]))
              for i in range(placements)]
    return Layout("hierarchy %dx%d" % (placements, cells), [], contents, places)


def build_ours(layout):
    cells = []
    for c, contents in enumerate(layout.cells):
        cell = tr.Component("CELL_%d" % c)
        for layer, points in contents:
            cell.add(LAYERS[layer], tr.Polygon(points))
        cells.append(cell)
    top = tr.Component("TOP")
    for layer, points in layout.top_shapes:
        top.add(LAYERS[layer], tr.Polygon(points))
    for c, origin, rotation in layout.placements:
        top.add_reference(tr.Reference(cells[c], origin, rotation=rotation))
    return top


def build_gdstk(layout):
    library = gdstk.Library("LIBRARY", unit=1e-6, precision=1e-9)
    cells = []
    for c, contents in enumerate(layout.cells):
        cell = library.new_cell("CELL_%d" % c)
        cell.add(*[gdstk.Polygon(points, *LAYERS[layer]) for layer, points in contents])
        cells.append(cell)
    top = library.new_cell("TOP")
    top.add(*[gdstk.Polygon(points, *LAYERS[layer]) for layer, points in layout.top_shapes])
    top.add(*[gdstk.Reference(cells[c], origin, rotation=math.radians(rotation))
              for c, origin, rotation in layout.placements])
    return library


def build_klayout(layout):
    result = kdb.Layout()
    result.dbu = GRID
    indexes = [result.layer(*layer) for layer in LAYERS]

    def fill(cell, contents):
        for layer, points in contents:
            cell.shapes(indexes[layer]).insert(kdb.DPolygon([kdb.DPoint(x, y) for x, y in points]))

    top = result.create_cell("TOP")
    cells = []
    for c, contents in enumerate(layout.cells):
        cell = result.create_cell("CELL_%d" % c)
        fill(cell, contents)
        cells.append(cell)
    fill(top, layout.top_shapes)
    for c, (x, y), rotation in layout.placements:
        top.insert(kdb.DCellInstArray(cells[c].cell_index(), kdb.DTrans(rotation // 90, False, x, y)))
    return result


# ---------------------------------------------------------------------------------------------
# Writing and reading in each tool


def writers(layout, kind):
    ours = build_ours(layout)
    library = build_gdstk(layout)
    klayout = build_klayout(layout)
    if kind == "gds":
        return {
            "ours": lambda path: tr.write_layout(path, ours, library_name="LIBRARY"),
            "gdstk": lambda path: library.write_gds(path),
            "klayout": lambda path: klayout.write(path),
        }
    return {
        "ours": lambda path: tr.write_layout(path, ours),
        "gdstk": lambda path: library.write_oas(path),
        "klayout": lambda path: klayout.write(path),
    }


def read_ours(path):
    return tr.load_layout(path)


def read_gdstk(path):
    return gdstk.read_oas(path) if path.endswith(".oas") else gdstk.read_gds(path)


def read_klayout(path):
    layout = kdb.Layout()
    layout.read(path)
    return layout


READERS = {"ours": read_ours, "gdstk": read_gdstk, "klayout": read_klayout}


# Load and first use: every component's structures and references (ours), every cell's polygons,
# paths and references (gdstk), every cell's shapes on every layer and its instances (KLayout).
def first_read_ours(path):
    count = 0
    for component in tr.load_layout(path).values():
        count += sum(len(structures) for structures in component.structures.values()) + len(component.references)
    return count


def first_read_gdstk(path):
    return sum(len(cell.polygons) + len(cell.paths) + len(cell.references) for cell in read_gdstk(path).cells)


def first_read_klayout(path):
    layout = read_klayout(path)
    indexes = layout.layer_indexes()
    return sum(sum(1 for index in indexes for _ in cell.shapes(index).each()) + cell.child_instances()
               for cell in layout.each_cell())


FIRST_READERS = {"ours": first_read_ours, "gdstk": first_read_gdstk, "klayout": first_read_klayout}


def tally_ours(components):
    referenced = {id(r.component) for c in components.values() for r in c.references}
    tops = [c for c in components.values() if id(c) not in referenced]
    tally = {}
    for top in tops:
        for layer, structures in top.get_structures().items():
            count, area = tally.get(tuple(layer), (0, 0.0))
            tally[tuple(layer)] = (count + len(structures), area + sum(s.area() for s in structures))
    return tally


def tally_gdstk(library):
    tally = {}
    for top in library.top_level():
        for polygon in top.get_polygons():
            key = (polygon.layer, polygon.datatype)
            count, area = tally.get(key, (0, 0.0))
            tally[key] = (count + 1, area + polygon.area())
    return tally


def tally_klayout(layout):
    tally = {}
    for index in layout.layer_indexes():
        info = layout.get_info(index)
        count, area = 0, 0
        for top in layout.top_cells():
            iterator = top.begin_shapes_rec(index)
            while not iterator.at_end():
                shape = iterator.shape()
                if shape.is_polygon() or shape.is_box() or shape.is_path() or shape.is_simple_polygon():
                    count += 1
                    area += shape.polygon.transformed(iterator.trans()).area2()
                iterator.next()
        if count:
            tally[(info.layer, info.datatype)] = (count, area * 0.5 * layout.dbu**2)
    return tally


TALLIES = {"ours": (read_ours, tally_ours), "gdstk": (read_gdstk, tally_gdstk), "klayout": (read_klayout, tally_klayout)}


def same_tally(a, b):
    return a.keys() == b.keys() and all(
        a[k][0] == b[k][0] and math.isclose(a[k][1], b[k][1], rel_tol=1e-9, abs_tol=1e-9) for k in a)


def check_files(paths, expected):
    """Every file opens in every tool with the expected per-layer counts and areas."""
    for writer, path in paths.items():
        for reader, (read, tally) in TALLIES.items():
            found = tally(read(path))
            if not same_tally(found, expected):
                sys.exit("%s's %s read by %s: %s, expected %s" % (writer, os.path.basename(path), reader, found, expected))


def best_times(functions, rounds):
    """The minimum time of each function, the tools taking turns in every round."""
    best = {name: float("inf") for name in functions}
    for _ in range(rounds):
        for name, function in functions.items():
            start = time.perf_counter()
            function()
            best[name] = min(best[name], time.perf_counter() - start)
    return best


def print_row(task, size, times):
    """A row of times; a peer whose time is None was not run."""
    peer = min((name for name in times if name != "ours" and times[name] is not None), key=times.get)
    ratio = times["ours"] / times[peer]
    shown = ["%10.1f" % (times[name] * 1e3) if times[name] is not None else "%10s" % "-"
             for name in ("ours", "gdstk", "klayout")]
    print("%-22s %-34s %s %s %s %-8s %6.2f" % (task, size, *shown, peer, ratio))
    record(task, size, times["ours"], gdstk=times["gdstk"], klayout=times["klayout"])


def expected_tally(layout):
    """Per-layer counts and areas of the flattened layout, from the plain data."""
    tally = {}

    def add(contents, times):
        for layer, points in contents:
            xs, ys = zip(*points)
            area = 0.5 * abs(sum(xs[i] * ys[i - 1] - xs[i - 1] * ys[i] for i in range(len(xs))))
            count, total = tally.get(LAYERS[layer], (0, 0.0))
            tally[LAYERS[layer]] = (count + times, total + times * area)

    add(layout.top_shapes, 1)
    uses = np.bincount([c for c, _, _ in layout.placements], minlength=len(layout.cells))
    for c, contents in enumerate(layout.cells):
        add(contents, int(uses[c]))
    return tally


def time_oasis_levels(layout, paths, expected, rounds):
    """OASIS writing by ours and gdstk at one DEFLATE level, at gdstk's default (6) and at ours (9):
    most of the time of either goes to DEFLATE, whose work grows steeply with the level, so only
    equal levels compare the writers (the row above runs each tool at its own default)."""
    ours, library = build_ours(layout), build_gdstk(layout)
    for level in (GDSTK_OASIS_LEVEL, OUR_OASIS_LEVEL):
        functions = {
            "ours": lambda path, level=level: tr.write_layout(path, ours, compression_level=level),
            "gdstk": lambda path, level=level: library.write_oas(path, compression_level=level),
        }
        for name, write in functions.items():
            write(paths[name])
        check_files({name: paths[name] for name in functions}, expected)
        times = best_times({n: (lambda w=w, p=paths[n]: w(p)) for n, w in functions.items()}, rounds)
        times["klayout"] = None
        print_row("OASIS write, level %d" % level, layout.name, times)


def time_layout(layout, directory, rounds, read_times):
    expected = expected_tally(layout)
    for kind in ("gds", "oas"):
        functions = writers(layout, kind)
        paths = {name: os.path.join(directory, "%s.%s" % (name, kind)) for name in functions}
        for name, write in functions.items():
            write(paths[name])
        check_files(paths, expected)
        label = "GDSII" if kind == "gds" else "OASIS"
        print_row("GDSII write" if kind == "gds" else "OASIS write, defaults", layout.name, best_times({n: (lambda w=w, p=paths[n]: w(p)) for n, w in functions.items()}, rounds))
        if kind == "oas":
            time_oasis_levels(layout, paths, expected, rounds)
        for writer, source in paths.items():
            times = best_times({name: (lambda r=read, p=source: r(p)) for name, read in READERS.items()}, rounds)
            print_row(label + " read", "%s (by %s)" % (layout.name, writer), times)
            if kind == "oas" and layout.placements:
                times = best_times({name: (lambda r=read, p=source: r(p)) for name, read in FIRST_READERS.items()},
                                   rounds)
                print_row("OASIS load+first read", "%s (by %s)" % (layout.name, writer), times)
            # (the exponents follow KLayout's files, as before)
            if writer == "klayout":
                read_times.setdefault(label, []).append(times)


# ---------------------------------------------------------------------------------------------
# Memory, object files and file sizes

MEMORY_CHILD = """
import sys, warnings
warnings.simplefilter("ignore")
tool, path = sys.argv[1], sys.argv[2]
def rss(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) / 1024.0
if tool == "ours":
    import tessarindle as tr
    before = rss("VmRSS:")
    result = tr.load_layout(path)
elif tool == "gdstk":
    import gdstk
    before = rss("VmRSS:")
    result = gdstk.read_gds(path)
else:
    import klayout.db as kdb
    before = rss("VmRSS:")
    result = kdb.Layout()
    result.read(path)
print(rss("VmHWM:") - before)
"""


def memory_growth(path):
    growth = {}
    for tool in READERS:
        output = subprocess.run([sys.executable, "-c", MEMORY_CHILD, tool, path], check=True, capture_output=True,
                                text=True, env=os.environ).stdout
        growth[tool] = float(output.split()[-1])
    return growth


def time_object_file(count, directory, rounds):
    shapes = random_shapes(count, 5)
    ours = [tr.Polygon(points) for _, points in shapes]
    library = gdstk.Library("LIBRARY", unit=1e-6, precision=1e-9)
    cell = library.new_cell("TOP")
    cell.add(*[gdstk.Polygon(points) for _, points in shapes])
    tsr_path, gds_path = os.path.join(directory, "ours.tsr"), os.path.join(directory, "gdstk.gds")
    tr.write_tsr(tsr_path, *ours)
    loaded = tr.load_full_tsr(tsr_path, set_config=False)
    found = sum(1 for item in (loaded.values() if isinstance(loaded, dict) else loaded) if isinstance(item, tr.Polygon))
    if found and found != count:
        sys.exit("object file holds %d polygons, not %d" % (found, count))
    times = best_times({"ours": lambda: tr.write_tsr(tsr_path, *ours), "gdstk": lambda: library.write_gds(gds_path)},
                       rounds)
    # Polygons made anew before each round (not timed): the write also makes their identifiers.
    fresh_times = {"ours": float("inf"), "gdstk": times["gdstk"]}
    for _ in range(rounds):
        fresh = None
        fresh = [tr.Polygon(points) for _, points in shapes]
        round_times = best_times({"ours": lambda: tr.write_tsr(tsr_path, *fresh),
                                  "gdstk": lambda: library.write_gds(gds_path)}, 1)
        fresh_times = {name: min(fresh_times[name], round_times[name]) for name in fresh_times}
    for label, best in (("flat %d" % count, times), ("flat %d fresh" % count, fresh_times)):
        print("%-22s %-34s %10.1f %10.1f %10s %-8s %6.2f" % ("object file write", label, best["ours"] * 1e3,
                                                           best["gdstk"] * 1e3, "-", "gdstk", best["ours"] / best["gdstk"]))
        record("object file write vs GDSII", label, best["ours"], gdstk=best["gdstk"])


def file_sizes(layout, directory):
    expected = expected_tally(layout)
    paths = {"ours": os.path.join(directory, "size_ours.oas"), "klayout": os.path.join(directory, "size_klayout.oas"),
             "gdstk": os.path.join(directory, "size_gdstk.oas")}
    tr.write_layout(paths["ours"], build_ours(layout))
    build_klayout(layout).write(paths["klayout"])
    build_gdstk(layout).write_oas(paths["gdstk"])
    check_files(paths, expected)
    sizes = {name: os.path.getsize(path) for name, path in paths.items()}
    print("%-34s %12d %12d %12d %8.2f" % (layout.name, sizes["ours"], sizes["gdstk"], sizes["klayout"],
                                         sizes["ours"] / sizes["klayout"]))


def exponent(sizes, times):
    slope, _ = np.polyfit(np.log(sizes), np.log(times), 1)
    return slope


# ---------------------------------------------------------------------------------------------
# Families of many-vertex outlines, read only


def star_polygons(count, seed):
    """Random star-shaped outlines of 8 to 300 vertices: sorted angles, radii 0.5 to 1 of each's size."""
    rng = np.random.default_rng(seed)
    side = math.sqrt(count) * 12.0
    outlines = []
    for _ in range(count):
        n = int(rng.integers(8, 301))
        angles = np.sort(rng.uniform(0, 2 * math.pi, n))
        radius = rng.uniform(1.0, 5.0) * rng.uniform(0.5, 1.0, n)
        centre = rng.uniform(0, side, 2)
        outlines.append(np.stack([centre[0] + radius * np.cos(angles), centre[1] + radius * np.sin(angles)], 1))
    return outlines


def regular(n, radius, start=0.0):
    angles = start + np.arange(n) * 2 * math.pi / n
    return np.stack([radius * np.cos(angles), radius * np.sin(angles)], 1)


def circle_like_outlines(count, seed):
    """Many-vertex outlines that are not circles but share much with them (see the module text)."""
    rng = np.random.default_rng(seed)
    side = math.sqrt(count) * 60.0
    outlines = []
    for i in range(count):
        kind = i % 8
        r = rng.uniform(2.0, 25.0)
        n = int(rng.integers(100, 400))
        if kind == 0:  # ring sector (grating tooth)
            span = math.radians(rng.uniform(10, 350))
            a = np.linspace(-span / 2, span / 2, n // 2)
            outer = np.stack([r * np.cos(a), r * np.sin(a)], 1)
            inner = np.stack([(r - 0.4) * np.cos(a[::-1]), (r - 0.4) * np.sin(a[::-1])], 1)
            points = np.concatenate([outer, inner])
        elif kind == 1:  # taper: widths along a length, hundreds of vertices per side
            x = np.linspace(0, r * 4, n // 2)
            w = 0.25 + 1.5 * (x / x[-1]) ** 2
            points = np.concatenate([np.stack([x, w], 1), np.stack([x[::-1], -w[::-1]], 1)])
        elif kind == 2:  # S-shaped taper
            x = np.linspace(0, r * 4, n // 2)
            y = np.sin(x / x[-1] * math.pi) * r / 4
            points = np.concatenate([np.stack([x, y + 0.3], 1), np.stack([x[::-1], y[::-1] - 0.3], 1)])
        elif kind == 3:  # staircase
            steps = n // 2
            k = np.arange(steps)
            xs = np.repeat(k * 0.2, 2)[1:]
            ys = np.repeat(k * 0.2, 2)[:-1]
            points = np.concatenate([np.stack([xs, ys], 1), [[xs[-1], -1.0], [0.0, -1.0]]])
        elif kind == 4:  # ellipse of aspect 1.01
            points = regular(n, r) * [1.01, 1.0]
        elif kind == 5:  # circle with one vertex pushed out by a few tolerances
            points = regular(n, r)
            points[n // 3] *= 1 + 0.02 / r
        elif kind == 6:  # circle with too few vertices for its radius
            points = regular(max(12, int(math.pi / math.acos(1 - 0.005 / r)) // 3), r)
        else:  # circle but for a flat side
            points = regular(n, r)
            points[:, 0] = np.minimum(points[:, 0], 0.9 * r)
        outlines.append(np.round((points + rng.uniform(0, side, 2)) / GRID) * GRID)
    return outlines


def circle_outlines(count, seed):
    """gdstk's regular polygons of many radii and vertex counts, all loaded by us as circles."""
    rng = np.random.default_rng(seed)
    side = math.sqrt(count) * 60.0
    outlines = []
    for _ in range(count):
        r = float(np.exp(rng.uniform(math.log(0.2), math.log(50.0))))
        tolerance = 0.004 / float(rng.choice([1, 1.5, 2.5, 4, 8, 16, 36]))
        outlines.append(gdstk.ellipse(tuple(rng.uniform(0, side, 2)), r, tolerance=tolerance).points)
    return outlines


FAMILIES = {"polygons": star_polygons, "arcs": circle_like_outlines, "circles": circle_outlines}


def family_library(family, count, cells):
    """A gdstk library of the family: flat, or (`cells` > 0) cells of the family placed in a top."""
    library = gdstk.Library("LIBRARY", unit=1e-6, precision=1e-9)
    top = library.new_cell("TOP")
    if not cells:
        outlines = FAMILIES[family](count, 11)
        top.add(*[gdstk.Polygon(p, *LAYERS[i % len(LAYERS)]) for i, p in enumerate(outlines)])
        return library
    per_cell = max(1, count // (10 * cells))
    rng = np.random.default_rng(13)
    made = []
    for c in range(cells):
        cell = library.new_cell("CELL_%d" % c)
        outlines = FAMILIES["polygons" if c % 2 else "arcs"](per_cell, 17 + c)
        cell.add(*[gdstk.Polygon(p, *LAYERS[i % len(LAYERS)]) for i, p in enumerate(outlines)])
        made.append(cell)
    placements = max(1, count // per_cell)
    origins = np.round(rng.uniform(0, math.sqrt(placements) * 300.0, (placements, 2)) / GRID) * GRID
    for i in range(placements):
        top.add(gdstk.Reference(made[i % cells], tuple(origins[i]), rotation=math.pi / 2 * (i % 4)))
    return library


def loose_tally(found, expected):
    return found.keys() == expected.keys() and all(
        found[k][0] == expected[k][0] and math.isclose(found[k][1], expected[k][1], rel_tol=1e-4) for k in found)


def time_families(families, sizes, cells, directory, rounds):
    counts = []
    count = sizes[0]
    while count <= sizes[-1]:
        counts.append(int(count))
        count *= 1.25
    for family in families:
        hierarchy = family == "cells"
        for count in counts:
            library = family_library("polygons" if hierarchy else family, count, cells if hierarchy else 0)
            gds = os.path.join(directory, "family.gds")
            oas = os.path.join(directory, "family.oas")
            library.write_gds(gds, max_points=8190)
            klayout = kdb.Layout()
            klayout.read(gds)
            klayout.write(oas)
            name = "%s %d" % (family, count)
            for label, path in (("GDSII", gds), ("OASIS", oas)):
                expected = tally_klayout(read_klayout(path))
                for reader in ("ours", "gdstk"):
                    found = TALLIES[reader][1](READERS[reader](path))
                    if not loose_tally(found, expected):
                        sys.exit("%s of %s read by %s: %s, expected %s" % (label, name, reader, found, expected))
                times = best_times({n: (lambda r=r, p=path: r(p)) for n, r in READERS.items()}, rounds)
                print_row(label + " read", name, times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[30000, 300000, 1000000])
    parser.add_argument("--cells", type=int, default=100)
    parser.add_argument("--cell-shapes", type=int, default=100)
    parser.add_argument("--placements", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--directory", default=None)
    parser.add_argument("--families", nargs="*", choices=sorted(FAMILIES) + ["cells"],
                        help="time reading the families of many-vertex outlines instead (all when none named)")
    parser.add_argument("--family-sizes", type=int, nargs=2, default=[1000, 30000])
    parser.add_argument("--family-cells", type=int, default=20)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    if args.families is not None:
        with tempfile.TemporaryDirectory(dir=args.directory) as directory:
            print("%-22s %-34s %10s %10s %10s %-8s %6s" % ("task", "layout", "ours ms", "gdstk ms", "klayout ms",
                                                          "fastest", "ratio"))
            time_families(args.families or sorted(FAMILIES) + ["cells"], args.family_sizes, args.family_cells,
                          directory, args.rounds)
        return
    read_times = {}
    with tempfile.TemporaryDirectory(dir=args.directory) as directory:
        print("%-22s %-34s %10s %10s %10s %-8s %6s" % ("task", "layout", "ours ms", "gdstk ms", "klayout ms", "fastest", "ratio"))
        for size in args.sizes:
            time_layout(flat_layout(size), directory, args.rounds, read_times)
        time_layout(hierarchy_layout(args.cells, args.cell_shapes, args.placements), directory, args.rounds, read_times)
        for size in args.sizes[-1:]:
            time_object_file(size, directory, args.rounds)
        if len(args.sizes) > 1:
            print("\nlog-log exponent of read time against size (flat layouts):")
            for label, rows in read_times.items():
                rows = rows[: len(args.sizes)]
                print("  %s read: " % label + ", ".join(
                    "%s %.2f" % (tool, exponent(args.sizes, [row[tool] for row in rows])) for tool in READERS))
        largest = os.path.join(directory, "largest.gds")
        build_klayout(flat_layout(args.sizes[-1])).write(largest)
        growth = memory_growth(largest)
        print("\nmemory growth reading flat %d (GDSII): " % args.sizes[-1]
              + ", ".join("%s +%.0f MB" % item for item in growth.items())
              + " (ours / KLayout %.2f)" % (growth["ours"] / growth["klayout"]))
        print("\n%-34s %12s %12s %12s %8s" % ("OASIS file size, bytes", "ours", "gdstk", "klayout", "ours/kl"))
        side = max(20, int(math.sqrt(args.sizes[0])))
        grid = Layout("standard-cell grid %dx%d" % (side, side), standard_cell_shapes(side, side))
        file_sizes(grid, directory)
        file_sizes(flat_layout(args.sizes[0], seed=9), directory)


if __name__ == "__main__":
    main()
