"""OASIS files round trip: write_oas then load_layout gives the same hierarchy; files written by
KLayout and gdstk (CBLOCKs, strict name tables, repetitions, paths, texts, properties) load with
the content those libraries see."""

import math

import pytest

import sorvex

import tessarindle as tr

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def make_component(name=""):
    return tr.Component(name, TECHNOLOGY)


def load(path, **kwargs):
    return tr.load_layout(path, technology=TECHNOLOGY, **kwargs)


def structure_summary(component):
    """Layer, type, bounds and area of every structure; a circle's bounds are those of the outline it
    draws (written as that polygon, it comes back keeping it)."""
    out = []
    for layer, structures in component.structures.items():
        for s in structures:
            (x0, y0), (x1, y1) = s.to_polygon().bounds() if isinstance(s, tr.Circle) else s.bounds()
            out.append((layer, type(s).__name__, tuple(round(v, 6) for v in (x0, y0, x1, y1)), round(s.area(), 9)))
    return sorted(out)


def reference_summary(component):
    return sorted((r.component.name, tuple(round(v, 6) for v in r.origin), round(r.rotation, 9), round(r.scaling, 12),
                   r.x_reflection, r.columns, r.rows, tuple(round(v, 6) for v in r.spacing))
                  for r in component.references)


def label_summary(component):
    return sorted((layer, label.text, tuple(round(v, 6) for v in label.origin))
                  for layer, labels in component.labels.items() for label in labels)


@pytest.fixture
def hierarchy():
    leaf = make_component("LEAF")
    leaf.add((1, 0), tr.Rectangle((0, 0), (2, 1)))
    leaf.add((2, 0), tr.Polygon([(0, 0), (3, 0), (1, 2)]))
    leaf.add((2, 1), tr.Circle(3, (20, 20)))
    leaf.add((3, 1), tr.Path((0, 0), 0.5).segment((5, 0)).segment((5, 5)))
    leaf.add((3, 2), tr.Path((0, 0), 0.4, caps=(0.25, 1.0)).segment((0, 7)))
    leaf.add((4, 0), tr.Label("name", (1, 1)), tr.Label("other", (3, 1)))
    tagged = tr.Rectangle((3, 3), (4, 5))
    tagged.properties["note"] = ["text", 3, -4, 0.25]
    tagged.properties.add_gds_property(7, "tag")
    leaf.add((5, 0), tagged)
    leaf.properties["cell"] = "leaf"
    top = make_component("TOP")
    top.add_reference(tr.Reference(leaf, (1, 2)))
    top.add_reference(tr.Reference(leaf, (0, 0), rotation=90, columns=3, rows=2, spacing=(30, 40)))
    top.add_reference(tr.Reference(leaf, (-5, -5), rotation=45, x_reflection=True, columns=2, spacing=(-7, 0)))
    top.add_reference(tr.Reference(leaf, (3, 4), rotation=180, scaling=2))
    reference = tr.Reference(leaf, (0, -50), rows=3, spacing=(0, -13))
    reference.properties["index"] = 9
    top.add_reference(reference)
    return top, leaf


@pytest.mark.parametrize("level", [0, 9])
def test_write_then_load(tmp_path, hierarchy, level):
    top, leaf = hierarchy
    path = tmp_path / "round.oas"
    top.write_oas(path, compression_level=level, paths_to_polygons=False,
                  library_properties=tr.Properties(author="me", count=2))
    components, library = load(path, library_properties=True)
    assert sorted(components) == ["LEAF", "TOP"]
    assert library["author"] == b"me" and library["count"] == 2
    loaded_leaf, loaded_top = components["LEAF"], components["TOP"]
    loaded_shapes, shapes = structure_summary(loaded_leaf), structure_summary(leaf)
    assert [s[:2] for s in loaded_shapes] == [s[:2] for s in shapes]
    for got, want in zip(loaded_shapes, shapes):
        if got[1] == "Circle":
            # A circle is written as its polygon and comes back keeping it, its radius fitted to it.
            assert got[2] == pytest.approx(want[2], abs=1e-6)
            assert got[3] == pytest.approx(want[3], rel=1e-3)
        else:
            assert got == want
    assert label_summary(loaded_leaf) == label_summary(leaf)
    assert reference_summary(loaded_top) == reference_summary(top)
    assert loaded_leaf.properties["cell"] == b"leaf"
    (tagged,) = loaded_leaf.structures[(5, 0)]
    assert tagged.properties["note"] == (b"text", 3, -4, 0.25)
    assert tagged.properties["S_GDS_PROPERTY"] == (7, b"tag")
    indexed = [r for r in loaded_top.references if r.rows == 3]
    assert [r.properties["index"] for r in indexed] == [9]
    paths = [s for layer in ((3, 1), (3, 2)) for s in loaded_leaf.structures[layer]]
    assert [type(s).__name__ for s in paths] == ["Path", "Path"]
    assert paths[1].caps == pytest.approx((0.25, 1.0))


def test_write_layout_many_components(tmp_path, hierarchy):
    top, leaf = hierarchy
    other = make_component("OTHER")
    other.add((9, 9), tr.Rectangle((0, 0), (1, 1)))
    path = tmp_path / "many.OASIS"
    tr.write_layout(path, top, other, leaf)
    assert sorted(load(path)) == ["LEAF", "OTHER", "TOP"]


kdb = pytest.importorskip("klayout.db")
gdstk = pytest.importorskip("gdstk")


def klayout_library(path, compression, strict):
    layout = kdb.Layout()
    layout.dbu = 0.001
    leaf = layout.create_cell("LEAF")
    top = layout.create_cell("TOP")
    l1 = layout.layer(1, 0)
    l2 = layout.layer(2, 3)
    for i in range(6):
        for j in range(4):
            leaf.shapes(l1).insert(kdb.Box(i * 1000, j * 2000, i * 1000 + 500, j * 2000 + 700))
    leaf.shapes(l2).insert(kdb.Polygon([kdb.Point(0, 0), kdb.Point(3000, 0), kdb.Point(1000, 2000)]))
    leaf.shapes(l2).insert(kdb.Polygon([kdb.Point(0, 0), kdb.Point(3000, 0), kdb.Point(4000, 1000),
                                        kdb.Point(-1000, 1000)]))
    leaf.shapes(l2).insert(kdb.Path([kdb.Point(0, 0), kdb.Point(5000, 0), kdb.Point(5000, 4000)], 400, 200, 0))
    leaf.shapes(l2).insert(kdb.Text("hello", kdb.Trans(kdb.Point(100, 200))))
    shape = leaf.shapes(l1).insert(kdb.Box(-3000, -3000, -2000, -1000))
    shape.set_property("key", "value")
    shape.set_property(5, 17)
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(kdb.Point(10000, 0))))
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.Trans(1, True, kdb.Point(0, 50000)), kdb.Vector(20000, 0),
                                 kdb.Vector(0, 30000), 3, 2))
    top.insert(kdb.CellInstArray(leaf.cell_index(), kdb.CplxTrans(1.5, 30, False, kdb.DVector(-10, -10))))
    options = kdb.SaveLayoutOptions()
    options.format = "OASIS"
    options.oasis_compression_level = compression
    options.oasis_strict_mode = strict
    options.oasis_write_cblocks = compression > 0
    layout.write(str(path), options)


def klayout_view(path):
    layout = kdb.Layout()
    layout.read(str(path))
    dbu = layout.dbu
    out = {}
    for cell in layout.each_cell():
        shapes, area, texts = 0, 0.0, []
        for index in layout.layer_indexes():
            for shape in cell.shapes(index).each():
                if shape.is_text():
                    texts.append(shape.text_string)
                    continue
                shapes += 1
                area += (shape.path.polygon().area() if shape.is_path() else shape.polygon.area()) * dbu * dbu
        placed = sorted((layout.cell(inst.cell_index).name, round(t.disp.x * dbu, 6), round(t.disp.y * dbu, 6))
                        for inst in cell.each_inst() for t in inst.cell_inst.each_cplx_trans())
        box = cell.dbbox()
        out[cell.name] = (shapes, round(area, 6), sorted(texts), placed, (box.left, box.bottom, box.right, box.top))
    return out


def our_view(components):
    out = {}
    for name, component in components.items():
        structures = [s for items in component.structures.values() for s in items]
        texts = sorted(label.text for items in component.labels.values() for label in items)
        placed = sorted((r.component.name, round(r.origin[0] + i * r.spacing[0], 6),
                         round(r.origin[1] + j * r.spacing[1], 6))
                        for r in component.references for i in range(r.columns) for j in range(r.rows))
        (x0, y0), (x1, y1) = component.bounds()
        out[name] = (len(structures), round(sum(s.area() for s in structures), 6), texts, placed,
                     (x0, y0, x1, y1))
    return out


@pytest.mark.parametrize("compression, strict", [(0, False), (2, True), (10, True)])
def test_klayout_files_load_equal(tmp_path, compression, strict):
    path = tmp_path / "klayout.oas"
    klayout_library(path, compression, strict)
    theirs = klayout_view(path)
    ours = our_view(load(path))
    assert set(ours) == set(theirs) == {"LEAF", "TOP"}
    for name in ours:
        a, b = ours[name], theirs[name]
        assert a[:4] == b[:4]
    # KLayout bounds a turned placement by its turned bounding box: only the leaf's boxes compare.
    assert ours["LEAF"][4] == pytest.approx(theirs["LEAF"][4], abs=1e-6)
    leaf = load(path)["LEAF"]
    tagged = [s for s in leaf.structures[(1, 0)] if s.properties.get("key") is not None]
    assert [s.properties["key"] for s in tagged] == [b"value"]


def test_klayout_writes_cblocks_we_read(tmp_path):
    path = tmp_path / "klayout.oas"
    klayout_library(path, 10, True)
    assert b"\x22\x00" in path.read_bytes()  # a CBLOCK record of compression type 0
    assert our_view(load(path))["LEAF"][0] == 24 + 4


def test_gdstk_files_load_equal(tmp_path):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    rectangle = gdstk.rectangle((0, 0), (2, 1), layer=1)
    rectangle.repetition = gdstk.Repetition(3, 2, spacing=(5, 7))
    leaf.add(rectangle)
    polygon = gdstk.Polygon([(0, 0), (4, 0), (4, 3), (2, 5)], layer=2, datatype=1)
    polygon.repetition = gdstk.Repetition(offsets=[(10, 0), (20, 3), (35, -4)])
    leaf.add(polygon)
    leaf.add(gdstk.FlexPath([(0, 0), (10, 0), (10, 10)], 0.5, layer=3, simple_path=True))
    leaf.add(gdstk.Label("text", (1, 1), layer=4))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(leaf, (100, 0), columns=2, rows=3, spacing=(50, 60)))
    top.add(gdstk.Reference(leaf, (-100, 0), rotation=math.pi / 2, x_reflection=True))
    path = tmp_path / "gdstk.oas"
    lib.write_oas(str(path), compression_level=6)
    theirs = gdstk.read_oas(str(path))
    ours = load(path)
    assert sorted(ours) == sorted(c.name for c in theirs.cells)
    for cell in theirs.cells:
        polygons = cell.get_polygons(depth=0)
        ours_leaf = ours[cell.name]
        structures = [s for items in ours_leaf.structures.values() for s in items]
        assert sum(s.area() for s in structures) == pytest.approx(sum(p.area() for p in polygons), rel=1e-6)
        if cell.name == "LEAF":
            assert len(structures) == 6 + 4 + 1
        (x0, y0), (x1, y1) = cell.bounding_box()
        (a0, b0), (a1, b1) = ours_leaf.bounds()
        assert (a0, b0, a1, b1) == pytest.approx((x0, y0, x1, y1), abs=1e-6)


def test_load_filters_apply_to_oasis(tmp_path, hierarchy):
    top, leaf = hierarchy
    path = tmp_path / "filters.oas"
    top.write_oas(path)
    assert sorted(load(path, cell_names=["LEAF"])) == ["LEAF"]
    only = load(path, layers=[(1, 0), (4, 0)])["LEAF"]
    assert sorted(only.structures) == [(1, 0)] and sorted(only.labels) == [(4, 0)]
