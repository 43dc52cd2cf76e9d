"""GDSII and OASIS files written by gdstk and KLayout open as viewport scenes with the cell names,
geometry counts per layer and bounds that load_layout gives for the same file."""

import collections
import math

import pytest

import sorvex

import tessarindle as tr
from tessarindle import extension as ext

gdstk = pytest.importorskip("gdstk")
kdb = pytest.importorskip("klayout.db")

TECH = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
SYNTHETIC = "_TESSARINDLE_VIEWPORT_"


def viewport_summary(path):
    """Per file cell: its bounds in nm and its shapes per layer, with the copies of its repeated
    shapes (the cells the scene makes for them) counted in."""
    scene = ext._ViewportScene.open(path, technology=TECH, cache_dir="")
    cells, layers, placements = scene.cells(), scene.layers(), scene.placements()
    own = collections.defaultdict(collections.Counter)
    for record in scene.geometry()["records"]:
        own[record["cell"]][tuple(layers[record["layer"]]["layer"])] += 1
    out = {}
    for index, cell in enumerate(cells):
        if cell["name"].startswith(SYNTHETIC):
            continue
        counts = collections.Counter(own[index])
        for p in placements:
            child = cells[p["child_cell"]]["name"]
            if p["parent_cell"] == index and child.startswith(SYNTHETIC):
                for layer, n in own[p["child_cell"]].items():
                    counts[layer] += n * p["columns"] * p["rows"]
        (x0, y0), (x1, y1) = cell["bounds"]
        out[cell["name"]] = (dict(counts), tuple(round(v * 1000) for v in (x0, y0, x1, y1)))
    return out


def load_layout_summary(path):
    components = tr.load_layout(path, technology=TECH)
    out = {}
    for name, component in components.items():
        counts = {layer: len(items) for layer, items in component.structures.items() if items}
        (x0, y0), (x1, y1) = component.bounds()
        out[name] = (counts, tuple(round(v * 1000) for v in (x0, y0, x1, y1)))
    return out


def gdstk_library():
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (2, 1), layer=1))
    leaf.add(gdstk.Polygon([(0, 0), (3, 0), (3, 3), (2, 1)], layer=2))
    leaf.add(gdstk.ellipse((10, 10), 4, tolerance=1e-3, layer=3))
    leaf.add(gdstk.FlexPath([(0, 5), (5, 5), (5, 9)], 0.5, ends="flush", simple_path=True, layer=4))
    leaf.add(gdstk.FlexPath([(0, 12), (6, 12)], 0.5, ends="extended", simple_path=True, layer=4))
    leaf.add(gdstk.FlexPath([(0, 14), (6, 14)], 0.5, ends="round", simple_path=True, layer=4))
    leaf.add(gdstk.Label("leaf", (1, 1), layer=5))
    repeated = gdstk.rectangle((20, 0), (21, 1), layer=6)
    repeated.repetition = gdstk.Repetition(columns=4, rows=3, spacing=(2, 3))
    leaf.add(repeated)
    scattered = gdstk.rectangle((30, 0), (31, 1), layer=6)
    scattered.repetition = gdstk.Repetition(offsets=[(0, 0), (5, 1), (7, 9)])
    leaf.add(scattered)
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(leaf, (100, 0)))
    top.add(gdstk.Reference(leaf, (0, 100), rotation=math.pi / 2, x_reflection=True))
    top.add(gdstk.Reference(leaf, (-200, 0), columns=3, rows=2, spacing=(50, 60)))
    top.add(gdstk.rectangle((-5, -5), (0, 0), layer=1))
    return lib


def klayout_layout():
    layout = kdb.Layout()
    layout.dbu = 0.001
    leaf = layout.create_cell("KLEAF")
    one = layout.layer(1, 0)
    two = layout.layer(2, 3)
    for i in range(10):
        for j in range(10):
            leaf.shapes(one).insert(kdb.Box(i * 3000, j * 2000, i * 3000 + 1000, j * 2000 + 1000))
    leaf.shapes(two).insert(kdb.Polygon([kdb.Point(0, 0), kdb.Point(5000, 0), kdb.Point(2000, 4000)]))
    leaf.shapes(two).insert(kdb.Path([kdb.Point(0, 50000), kdb.Point(8000, 50000), kdb.Point(8000, 58000)], 1000))
    leaf.shapes(two).insert(kdb.Text("name", kdb.Trans(kdb.Point(100, 100))))
    top = layout.create_cell("KTOP")
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(kdb.Point(0, 0))))
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(1, False, kdb.Point(100000, 0)), kdb.Vector(40000, 0),
                                 kdb.Vector(0, 70000), 2, 3))
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(0, True, kdb.Point(-50000, 0))))
    return layout


@pytest.mark.parametrize("writer, name", [("gdstk", "a.gds"), ("gdstk", "a.oas"), ("klayout", "k.gds"),
                                          ("klayout", "k.oas")])
def test_peer_files_open_like_load_layout(tmp_path, writer, name):
    path = tmp_path / name
    if writer == "gdstk":
        lib = gdstk_library()
        if name.endswith(".gds"):
            lib.write_gds(str(path))
        else:
            lib.write_oas(str(path))
    else:
        options = kdb.SaveLayoutOptions()
        options.oasis_compression_level = 10
        klayout_layout().write(str(path), options)
    viewport = viewport_summary(path)
    loaded = load_layout_summary(path)
    assert viewport == loaded
    if writer == "gdstk" and name.endswith(".oas"):
        scene = ext._ViewportScene.open(path, technology=TECH, cache_dir="")
        assert any(c["name"].startswith(SYNTHETIC) for c in scene.cells())  # repetitions were kept
