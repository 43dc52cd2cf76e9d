"""A corpus of layout files written by gdstk and KLayout, with the content real libraries carry:
multi-line texts, NODE elements, zero- and odd-width paths, properties on every element kind,
slivers and near-circles, arrays of one element and with degenerate steps, and reals in every
encoding the two write. For each file: what load_layout reads equals KLayout's view (per layer,
the XOR is empty after a shrink by one database unit), and both exports of the loaded layout,
GDSII and OASIS, reopen in KLayout (OASIS in strict mode, without a log line) and in gdstk with
the same geometry. A check that still differs carries its reason and is expected to fail."""

import math
import warnings

import numpy as np
import pytest

import sorvex

import tessarindle as tr
from gds_bytes import ENDSTR, LAYER, NODE, NODETYPE, element, int16, offset_of, xy

gdstk = pytest.importorskip("gdstk")
kdb = pytest.importorskip("klayout.db")

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
DBU = 0.001  # µm: every view is compared on a grid of 1 nm


# ---- the files ----


def gdstk_texts(lib):
    cell = lib.new_cell("NOTES")
    cell.add(gdstk.rectangle((0, 0), (10, 5), layer=1))
    cell.add(gdstk.Label("first line\nsecond line\nthird", (1, 1), layer=10))
    cell.add(gdstk.Label("tab\tseparated", (2, 1), "n", rotation=math.pi / 2, magnification=2, layer=10))
    cell.add(gdstk.Label("plain", (3, 1), "se", x_reflection=True, layer=11, texttype=3))
    cell.add(gdstk.Label("5 \u00b5m", (4, 1), layer=10))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(cell, (100, 0), rotation=math.pi / 2))
    top.add(gdstk.Label("top\nnote", (0, -5), layer=10))


def gdstk_paths(lib):
    cell = lib.new_cell("PATHS")
    spine = [(0, 0), (5, 0), (5, 4), (9, 4)]
    for k, (width, ends) in enumerate([(0, "flush"), (0.003, "flush"), (0.003, "extended"), (0.999, "flush"),
                                       (0.001, "extended"), (0.5, (0.25, 0.75)), (0.2, "round"), (0, "extended")]):
        path = gdstk.FlexPath([(x, y + 10 * k) for x, y in spine], width, ends=ends, layer=k + 1,
                              simple_path=True)
        cell.add(path)
    cell.add(gdstk.FlexPath([(0, -5), (3, -5)], 0, layer=20, simple_path=True))
    cell.add(gdstk.RobustPath((0, -10), 0.003, layer=21, simple_path=True).segment((4, -10)).segment((4, -6)))


def gdstk_properties(lib):
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 1), layer=1))
    cell = lib.new_cell("PROPS")
    shapes = [gdstk.rectangle((0, 0), (2, 1), layer=1), gdstk.Polygon([(0, 3), (4, 3), (1, 6)], layer=2),
              gdstk.FlexPath([(0, 8), (5, 8), (5, 12)], 0.4, layer=3, simple_path=True),
              gdstk.Label("props", (1, 1), layer=4), gdstk.Reference(leaf, (10, 0)),
              gdstk.Reference(leaf, (20, 0), columns=2, rows=3, spacing=(2, 3))]
    for k, shape in enumerate(shapes):
        shape.set_gds_property(9, f"nine {k}")
        shape.set_gds_property(3, "three")
        shape.set_gds_property(126, f"last {k}")
        cell.add(shape)


def gdstk_rounds(lib):
    cell = lib.new_cell("ROUNDS")
    # A sliver on an arc, a band around half a ring, and true regular polygons.
    arc = [(0.503 * math.cos(a), 0.503 * math.sin(a)) for a in (math.radians(83 + 14 * i / 11) for i in range(12))]
    inner = [(0.500 * math.cos(a), 0.500 * math.sin(a))
             for a in (math.radians(97 - 14 * i / 11) for i in range(12))]
    cell.add(gdstk.Polygon(arc + inner, layer=1))
    half = [(1.003 * math.cos(a), 1.003 * math.sin(a)) for a in (math.pi * i / 23 for i in range(24))]
    half += [(1.001 * math.cos(a), 1.001 * math.sin(a)) for a in (math.pi * (23 - i) / 23 for i in range(24))]
    cell.add(gdstk.Polygon([(x + 5, y) for x, y in half], layer=2))
    for k, radius in enumerate((0.5, 1, 5, 20)):
        cell.add(gdstk.ellipse((30 * k, 10), radius, tolerance=0.005, layer=3))
    cell.add(gdstk.ellipse((0, 40), (5, 5.1), tolerance=0.005, layer=4))  # a near-circle
    cell.add(gdstk.ellipse((20, 40), 3, inner_radius=2, tolerance=0.005, layer=5))  # a ring


def gdstk_arrays(lib):
    leaf = lib.new_cell("UNIT")
    leaf.add(gdstk.rectangle((0, 0), (1, 2), layer=1))
    leaf.add(gdstk.Label("u", (0.5, 0.5), layer=2))
    cell = lib.new_cell("ARRAYS")
    cell.add(gdstk.Reference(leaf, (0, 0), columns=1, rows=1, spacing=(5, 5)))
    cell.add(gdstk.Reference(leaf, (10, 0), columns=1, rows=1, spacing=(0, 0)))
    cell.add(gdstk.Reference(leaf, (20, 0), columns=3, rows=1, spacing=(4, 0)))
    cell.add(gdstk.Reference(leaf, (40, 0), columns=1, rows=4, spacing=(0, 3)))
    cell.add(gdstk.Reference(leaf, (60, 0), columns=2, rows=2, spacing=(3, 4), rotation=math.pi / 2))


def gdstk_reals(lib):
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.Polygon([(0, 0), (3, 0), (0, 1)], layer=1))
    cell = lib.new_cell("REALS")
    for k, (rotation, magnification, reflect) in enumerate(
            [(30, 1, False), (45, 0.5, True), (90, 2.5, False), (120.5, 1 / 3, False), (-60, 1.25, True),
             (180, 1, True), (0, 3, False)]):
        cell.add(gdstk.Reference(leaf, (20 * k, 0), math.radians(rotation), magnification, reflect))


def klayout_cell(layout, name):
    return layout.create_cell(name)


def klayout_texts(layout):
    cell = klayout_cell(layout, "KTEXTS")
    cell.shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 10000, 5000))
    texts = layout.layer(10, 0)
    cell.shapes(texts).insert(kdb.Text("two\nlines", kdb.Trans(1000, 1000)))
    cell.shapes(texts).insert(kdb.Text("turned", kdb.Trans(kdb.Trans.R90, 2000, 1000)))
    cell.shapes(texts).insert(kdb.Text("5 \u00b5m", kdb.Trans(3000, 1000)))


def klayout_paths(layout, odd=True):
    """Paths of zero, even and (unless KLayout is to write OASIS, which refuses them) odd widths."""
    cell = klayout_cell(layout, "KPATHS")
    spine = [kdb.Point(0, 0), kdb.Point(5000, 0), kdb.Point(5000, 4000)]
    widths = [(0, 0, 0, False), (3, 0, 0, False), (3, 1, 1, False), (999, 0, 0, False), (1001, 500, 500, False),
              (200, 100, 100, True), (0, 0, 0, False), (4, 0, 0, False), (1000, 250, 750, False)]
    for k, (width, begin, end, round_ends) in enumerate(widths):
        if width % 2 and not odd:
            continue
        points = [kdb.Point(p.x, p.y + 10000 * k) for p in spine]
        cell.shapes(layout.layer(k + 1, 0)).insert(kdb.Path(points, width, begin, end, round_ends))


def klayout_properties(layout):
    leaf = klayout_cell(layout, "KLEAF")
    leaf.shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 1000, 1000))
    cell = klayout_cell(layout, "KPROPS")
    ids = [layout.properties_id([[9, f"nine {k}"], [3, "three"], [126, f"last {k}"]]) for k in range(6)]
    cell.shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 2000, 1000), ids[0])
    cell.shapes(layout.layer(2, 0)).insert(kdb.Polygon([kdb.Point(0, 3000), kdb.Point(4000, 3000),
                                                        kdb.Point(1000, 6000)]), ids[1])
    cell.shapes(layout.layer(3, 0)).insert(kdb.Path([kdb.Point(0, 8000), kdb.Point(5000, 8000)], 400), ids[2])
    cell.shapes(layout.layer(4, 0)).insert(kdb.Text("props", kdb.Trans(1000, 1000)), ids[3])
    cell.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(10000, 0)), ids[4])
    cell.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(20000, 0), kdb.Vector(2000, 0), kdb.Vector(0, 3000),
                                  2, 3), ids[5])


def klayout_rounds(layout):
    cell = klayout_cell(layout, "KROUNDS")
    for k, (radius, count) in enumerate([(500, 32), (1000, 64), (5000, 128), (20000, 256), (3000, 30)]):
        box = kdb.Box(30000 * k - radius, -radius, 30000 * k + radius, radius)
        cell.shapes(layout.layer(3, 0)).insert(kdb.Polygon.ellipse(box, count))
    cell.shapes(layout.layer(4, 0)).insert(kdb.Polygon.ellipse(kdb.Box(-5000, 35000, 5000, 45200), 128))


def klayout_arrays(layout):
    leaf = klayout_cell(layout, "KUNIT")
    leaf.shapes(layout.layer(1, 0)).insert(kdb.Box(0, 0, 1000, 2000))
    cell = klayout_cell(layout, "KARRAYS")
    index = leaf.cell_index()
    cell.insert(kdb.CellInstArray(index, kdb.Trans(0, 0), kdb.Vector(5000, 0), kdb.Vector(0, 5000), 1, 1))
    cell.insert(kdb.CellInstArray(index, kdb.Trans(10000, 0), kdb.Vector(0, 0), kdb.Vector(0, 0), 1, 1))
    cell.insert(kdb.CellInstArray(index, kdb.Trans(20000, 0), kdb.Vector(4000, 0), kdb.Vector(0, 0), 3, 1))
    cell.insert(kdb.CellInstArray(index, kdb.Trans(40000, 0), kdb.Vector(3000, 3000), kdb.Vector(3000, 3000), 2, 2))
    cell.insert(kdb.CellInstArray(index, kdb.Trans(kdb.Trans.R90, 60000, 0), kdb.Vector(3000, 0),
                                  kdb.Vector(0, 4000), 2, 2))


def klayout_reals(layout):
    leaf = klayout_cell(layout, "KLEAF")
    leaf.shapes(layout.layer(1, 0)).insert(kdb.Polygon([kdb.Point(0, 0), kdb.Point(3000, 0), kdb.Point(0, 1000)]))
    cell = klayout_cell(layout, "KREALS")
    for k, (rotation, magnification, mirror) in enumerate(
            [(30, 1, False), (45, 0.5, True), (90, 2.5, False), (120.5, 1 / 3, False), (-60, 1.25, True),
             (0, 3, False), (0, 0.001, False)]):
        trans = kdb.ICplxTrans(magnification, rotation, mirror, 20000 * k, 0)
        cell.insert(kdb.CellInstArray(leaf.cell_index(), trans))


def with_nodes(path):
    """The GDSII file with NODE elements added to its first structure."""
    data = path.read_bytes()
    nodes = (element(NODE, int16(LAYER, 30), int16(NODETYPE, 0), xy((100, 200))) +
             element(NODE, int16(LAYER, 30), int16(NODETYPE, 2), xy((0, 0), (500, 0), (500, 500))))
    at = offset_of(data, ENDSTR)
    path.write_bytes(data[:at] + nodes + data[at:])


GDSTK = {"texts": gdstk_texts, "paths": gdstk_paths, "properties": gdstk_properties, "rounds": gdstk_rounds,
         "arrays": gdstk_arrays, "reals": gdstk_reals}
KLAYOUT = {"texts": klayout_texts, "paths": klayout_paths, "properties": klayout_properties,
           "rounds": klayout_rounds, "arrays": klayout_arrays, "reals": klayout_reals}


def make_file(directory, name):
    """Writes the corpus file `name` ("<peer>-<content>.<suffix>") into the directory."""
    path = directory / name
    if path.exists():
        return path
    stem, suffix = name.split(".")
    peer, content = stem.split("-", 1)
    if peer == "gdstk":
        lib = gdstk.Library(unit=1e-6, precision=5e-9 if content == "coarse" else 1e-9)
        GDSTK["reals" if content == "coarse" else content.replace("nodes", "texts")](lib)
        (lib.write_gds if suffix == "gds" else lib.write_oas)(str(path))
        if content == "nodes":
            with_nodes(path)
    else:
        layout = kdb.Layout()
        layout.dbu = DBU
        if content == "paths":
            klayout_paths(layout, odd=suffix == "gds")
        else:
            KLAYOUT[content](layout)
        options = kdb.SaveLayoutOptions()
        options.format = "GDS2" if suffix == "gds" else "OASIS"
        if suffix == "oas":
            options.oasis_strict_mode = True
            options.oasis_compression_level = 2
        layout.write(str(path), options)
    return path


FILES = ([f"gdstk-{c}.{s}" for c in GDSTK for s in ("gds", "oas")] + ["gdstk-nodes.gds", "gdstk-coarse.gds"] +
         [f"klayout-{c}.{s}" for c in KLAYOUT for s in ("gds", "oas")])


# ---- views of a file: per top cell and layer, a region on the 1 nm grid, and the labels ----


def region_of(points, holes=()):
    polygon = kdb.Polygon([kdb.Point(round(x / DBU), round(y / DBU)) for x, y in points])
    for hole in holes:
        polygon.insert_hole([kdb.Point(round(x / DBU), round(y / DBU)) for x, y in hole])
    return polygon


def klayout_view(path, strict=False):
    layout = kdb.Layout()
    options = kdb.LoadLayoutOptions()
    if strict:
        options.oasis_expect_strict_mode = 1
        options.warn_level = 3
    layout.read(str(path), options)
    scale = kdb.ICplxTrans(layout.dbu / DBU)
    shapes, labels = {}, set()
    shapes["unit"] = round(layout.dbu / DBU)
    for top in layout.each_top_cell():
        name = layout.cell(top).name
        for index in layout.layer_indexes():
            info = layout.get_info(index)
            region = kdb.Region(layout.cell(top).begin_shapes_rec(index)).transformed(scale)
            if not region.is_empty():
                shapes[name, (info.layer, info.datatype)] = region
            it = layout.cell(top).begin_shapes_rec(index)
            while not it.at_end():
                shape = it.shape()
                if shape.is_text():
                    position = (scale * it.trans() * shape.text.trans).disp
                    labels.add((name, info.layer, info.datatype, shape.text_string, position.x, position.y))
                it.next()
    return shapes, labels


def gdstk_view(path):
    lib = gdstk.read_gds(str(path)) if path.suffix == ".gds" else gdstk.read_oas(str(path), tolerance=1e-4)
    factor = lib.unit / 1e-6
    shapes, labels = {}, set()
    for top in lib.top_level():
        regions = {}
        for polygon in top.get_polygons():
            region = regions.setdefault((polygon.layer, polygon.datatype), kdb.Region())
            region.insert(region_of(polygon.points * factor))
        for key, region in regions.items():
            if not region.is_empty():
                shapes[top.name, key] = region
        for lb in top.get_labels():
            labels.add((top.name, lb.layer, lb.texttype, lb.text, round(lb.origin[0] * factor / DBU),
                        round(lb.origin[1] * factor / DBU)))
    return shapes, labels


def our_layout(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        loaded = tr.load_layout(path, technology=TECHNOLOGY)
    return tr.find_top_level(*loaded.values())


def our_view(tops):
    shapes, labels = {}, set()
    for top in tops:
        for key, structures in top.get_structures().items():
            region = kdb.Region()
            for structure in structures:
                polygon = structure.to_polygon()
                if len(polygon.vertices) >= 3:
                    region.insert(region_of(polygon.vertices, polygon.holes))
            if not region.is_empty():
                shapes[top.name, tuple(key)] = region
        for key, items in top.get_labels().items():
            for lb in items:
                labels.add((top.name, *key, lb.text, round(lb.origin[0] / DBU), round(lb.origin[1] / DBU)))
    return shapes, labels


def a_string(text):
    """The text as an OASIS file written by the project holds it: one "*" per character outside the
    a-string range."""
    return "".join(c if 0x20 <= ord(c) <= 0x7E else "*" for c in text)


def differences(view, reference, oasis_texts=False):
    """What differs between a view and KLayout's view of the original file, by (cell, layer): area
    left in the XOR after a shrink by one database unit of that file, and labels present in one only
    (texts compared as an OASIS file of ours holds them when `oasis_texts`)."""
    (shapes, labels), (expected, expected_labels) = view, reference
    if oasis_texts:
        expected_labels = {(*lb[:3], a_string(lb[3]), *lb[4:]) for lb in expected_labels}
    unit = expected["unit"]
    out = {}
    for key in sorted((set(shapes) | set(expected)) - {"unit"}):
        a, b = shapes.get(key, kdb.Region()), expected.get(key, kdb.Region())
        left = (a ^ b).sized(-unit)
        if not left.is_empty():
            out.setdefault(key, []).append(f"{left.area()} nm² differ after the shrink")
    for lb in sorted(labels ^ expected_labels):
        out.setdefault((lb[0], (lb[1], lb[2])), []).append(("extra" if lb in labels else "missing") + f" label {lb}")
    return out


# ---- the checks ----

CHECKS = ["load", "gds-klayout", "gds-gdstk", "oas-klayout", "oas-gdstk"]

ROUND_ENDS = "round path ends are drawn to config.tolerance, KLayout and gdstk draw them with their own vertices"
NODES = "NODE elements are kept as labels without text; KLayout and gdstk skip them"

# Differences that remain: (file, check) → {(cell, layer): reason}. (KLayout writes the round ends
# of a path to OASIS as paths of one point, which load as circles, drawn to config.tolerance too.)
KNOWN = {}
for check in CHECKS:
    KNOWN[("gdstk-paths.gds", check)] = {("PATHS", (7, 0)): ROUND_ENDS}
    for name in ("klayout-paths.gds", "klayout-paths.oas"):
        KNOWN[(name, check)] = {("KPATHS", (6, 0)): ROUND_ENDS}
    KNOWN[("gdstk-nodes.gds", check)] = {("TOP", (30, 0)): NODES, ("TOP", (30, 2)): NODES}


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    return tmp_path_factory.mktemp("corpus")


@pytest.mark.parametrize("name", FILES)
@pytest.mark.parametrize("check", CHECKS)
def test_corpus_file(corpus, capfd, name, check):
    path = make_file(corpus, name)
    reference = klayout_view(path)
    tops = our_layout(path)
    if check == "load":
        found = differences(our_view(tops), reference)
    else:
        suffix, peer = check.split("-")
        out = corpus / f"{name.replace('.', '_')}-{check}.{suffix}"
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            tr.write_layout(out, *tops)
        if peer == "klayout":
            capfd.readouterr()
            view = klayout_view(out, strict=suffix == "oas")
            assert capfd.readouterr().err == ""
        else:
            view = gdstk_view(out)
        found = differences(view, reference, oasis_texts=suffix == "oas")
    # Exactly the known differences remain, each on its own layer.
    assert {key: found[key] for key in found if key not in KNOWN.get((name, check), {})} == {}
    assert sorted(found) == sorted(KNOWN.get((name, check), {}))


# ---- defects that the peers read ----


def test_unnormalized_reals_read_as_klayout_reads_them(tmp_path):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.Polygon([(0, 0), (3, 0), (0, 1)], layer=1))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(leaf, (5, 0), math.radians(90), 2))
    top.add(gdstk.Label("big", (1, 2), magnification=4, layer=2))
    plain = tmp_path / "plain.gds"
    lib.write_gds(str(plain))
    data = plain.read_bytes()
    # Each MAG and ANGLE (8-byte reals whose mantissas end in zero digits) with its mantissa shifted
    # right by one hexadecimal digit and its exponent raised by one: MAG 2.0 becomes 42 02 00 ...
    shifted, at, reals = bytearray(data), 0, []
    while at < len(data):
        length, kind = int.from_bytes(data[at:at + 2], "big"), data[at + 2]
        if kind in (0x1B, 0x1C):
            reals.append(at)
            mantissa = int.from_bytes(data[at + 5:at + 12], "big")
            assert mantissa % 16 == 0
            shifted[at + 4:at + 12] = bytes([data[at + 4] + 1]) + (mantissa >> 4).to_bytes(7, "big")
        at += length
    assert bytes([0x1B, 0x05, 0x42, 0x02]) + bytes(6) in shifted
    path = tmp_path / "unnormalized.gds"
    path.write_bytes(bytes(shifted))
    reference = klayout_view(path)
    assert differences(reference, klayout_view(plain)) == {}
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        loaded = tr.load_layout(path, technology=TECHNOLOGY)
    # The label's MAG comes first in gdstk's files.
    assert [str(w.message) for w in caught] == [f"{path}: MAG record at byte {reals[0]} in TEXT: "
                                                 "unnormalized real was read by its value (3 occurrences)"]
    assert differences(our_view(tr.find_top_level(*loaded.values())), reference) == {}


def flat_gdstk(path):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = lib.new_cell("FLAT")
    cell.add(gdstk.rectangle((0, 8), (5, 8), layer=1))  # zero height
    cell.add(gdstk.Polygon([(0, 0), (5, 0), (0, 0), (5, 0)], layer=1))  # back and forth
    cell.add(gdstk.Polygon([(0, 2), (5, 2), (3, 2)], layer=1))  # three points on one line
    cell.add(gdstk.Polygon([(0, 10), (2, 12), (4, 10), (2, 12)], layer=1))  # a spike out and back
    cell.add(gdstk.rectangle((0, 0), (4, 4), layer=2))
    (lib.write_gds if path.suffix == ".gds" else lib.write_oas)(str(path))


def flat_klayout(path):
    layout = kdb.Layout()
    layout.dbu = DBU
    cell = layout.create_cell("FLAT")
    flat = cell.shapes(layout.layer(1, 0))
    flat.insert(kdb.Box(0, 8000, 5000, 8000))
    flat.insert(kdb.Box(3000, 0, 3000, 5000))
    flat.insert(kdb.SimplePolygon([kdb.Point(0, 2000), kdb.Point(5000, 2000), kdb.Point(3000, 2000)], True))
    cell.shapes(layout.layer(2, 0)).insert(kdb.Box(0, 0, 4000, 4000))
    layout.write(str(path))


@pytest.mark.parametrize("name", ["gdstk.gds", "gdstk.oas", "klayout.gds", "klayout.oas"])
def test_outlines_without_area_are_left_out_as_the_peers_draw_them(tmp_path, capfd, name):
    path = tmp_path / name
    (flat_gdstk if name.startswith("gdstk") else flat_klayout)(path)
    reference = klayout_view(path)
    assert reference[0]["FLAT", (1, 0)].area() == 0  # KLayout has the shapes of layer 1, without area
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        loaded = tr.load_layout(path, technology=TECHNOLOGY)
    assert [str(w.message) for w in caught] == ["layout polygon with fewer than three vertices was skipped"]
    assert list(loaded["FLAT"].structures) == [(2, 0)]
    assert differences(our_view(tr.find_top_level(*loaded.values())), reference) == {}
    # Both exports hold the square alone, and KLayout (OASIS in strict mode) reads them without a word.
    for suffix in ("gds", "oas"):
        out = tmp_path / f"out.{suffix}"
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            tr.write_layout(out, loaded["FLAT"])
        capfd.readouterr()
        view = klayout_view(out, strict=suffix == "oas")
        assert capfd.readouterr().err == ""
        assert differences(view, reference, oasis_texts=suffix == "oas") == {}
        layout = kdb.Layout()
        layout.read(str(out))
        assert [layout.get_info(index).layer for index in layout.layer_indexes()] == [2]


def without_dates(data):
    """GDSII bytes with the dates of BGNLIB and BGNSTR set to zero."""
    out, at = bytearray(data), 0
    while at + 4 <= len(data):
        length, kind = int.from_bytes(data[at:at + 2], "big"), data[at + 2]
        if kind in (0x01, 0x05):
            out[at + 4:at + length] = bytes(length - 4)
        at += length
    return bytes(out)


@pytest.mark.parametrize("name", ["gdstk-rounds.gds", "gdstk-rounds.oas", "klayout-rounds.gds", "klayout-rounds.oas"])
@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_peer_circles_hold_still_over_write_and_load_cycles(corpus, tmp_path, name, suffix):
    """The circles of a peer's file, written and loaded again and again: from the first write on,
    every write is the same file and every load the same circles."""
    source = make_file(corpus, name)
    files = [tmp_path / f"{k}.{suffix}" for k in range(1, 4)]
    circles = []
    for before, after in zip([source] + files, files):
        tops = our_layout(before)
        circles.append(sorted((tuple(np.round(s.center, 9)), s.radius, s.rotation, s.min_evals)
                              for top in tops for structures in top.get_structures().values() for s in structures
                              if isinstance(s, tr.Circle)))
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)
            tr.write_layout(after, *tops)
    assert len(circles[0]) >= 4
    if suffix == "gds":
        assert circles[1:] == circles[:1] * 2
        assert len({without_dates(f.read_bytes()) for f in files}) == 1
    else:  # whatever form the OASIS writer gives a circle
        assert files[2].read_bytes() == files[1].read_bytes()
