"""OASIS files written by write_oas and write_layout open in gdstk and KLayout with equal content."""

import math

import pytest

import sorvex

import tessarindle as tr

gdstk = pytest.importorskip("gdstk")
kdb = pytest.importorskip("klayout.db")

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def make_component(name=""):
    return tr.Component(name, TECHNOLOGY)


def regular(n, radius, x=0.0, y=0.0):
    return [(x + radius * math.cos(2 * math.pi * i / n), y + radius * math.sin(2 * math.pi * i / n)) for i in range(n)]


@pytest.fixture
def hierarchy():
    leaf = make_component("LEAF")
    leaf.add((1, 0), tr.Rectangle((0, 0), (2, 1)))
    leaf.add((1, 0), tr.Rectangle((-1, -1), (1, 1)))
    leaf.add((2, 0), tr.Polygon(regular(10000, 5, 10, 10)))
    leaf.add((2, 1), tr.Circle(3, (20, 20)))
    leaf.add((3, 1), tr.Path((0, 0), 0.5).segment((5, 0)).segment((5, 5)))
    leaf.add((3, 2), tr.Path((0, 0), 0.5, caps=(0.25, 1.0)).segment((0, 7)))
    leaf.add((4, 0), tr.Label("name", (1, 1)), tr.Label("name", (2, 1)), tr.Label("other", (3, 1)))
    tagged = tr.Rectangle((3, 3), (4, 5))
    tagged.properties.add_gds_property(7, "tag")
    tagged.properties["note"] = "hello"
    leaf.add((5, 0), tagged)
    middle = make_component("MIDDLE")
    middle.add_reference(tr.Reference(leaf, (1, 2)))
    middle.add_reference(tr.Reference(leaf, (0, 0), rotation=90, columns=3, rows=2, spacing=(30, 40)))
    middle.add_reference(tr.Reference(leaf, (0, 0), rotation=-90, rows=3, spacing=(0, -25)))
    top = make_component("TOP")
    top.add_reference(tr.Reference(middle, (100, 0), columns=2, rows=3, spacing=(200, 300)))
    top.add_reference(tr.Reference(middle, (-5, -5), rotation=45, x_reflection=True, columns=2, spacing=(-7, 0)))
    top.add_reference(tr.Reference(leaf, (3, 4), rotation=180, scaling=2))
    top.add_reference(tr.Reference(leaf, (0, -50), columns=2, rows=2, spacing=(12, -13)))
    return top, middle, leaf


def gdstk_summary(path):
    lib = gdstk.read_oas(str(path))
    out = {}
    for cell in lib.cells:
        polygons = cell.get_polygons(depth=0)
        (x0, y0), (x1, y1) = cell.bounding_box() if polygons or cell.references else ((0, 0), (0, 0))
        placed = []
        for ref in cell.references:
            offsets = ref.repetition.get_offsets() if ref.repetition.size > 0 else [(0, 0)]
            name = ref.cell if isinstance(ref.cell, str) else ref.cell.name
            for dx, dy in offsets:
                placed.append((name, round(ref.origin[0] + dx, 6), round(ref.origin[1] + dy, 6),
                               round(math.degrees(ref.rotation)) % 360, ref.x_reflection,
                               round(ref.magnification, 9)))
        out[cell.name] = {
            "shapes": len(cell.polygons) + len(cell.paths),
            "labels": sorted((lb.text, round(lb.origin[0], 6), round(lb.origin[1], 6)) for lb in cell.labels),
            "area": sum(p.area() for p in polygons),
            "bbox": (x0, y0, x1, y1),
            "placed": sorted(placed),
        }
    return out


def klayout_summary(path):
    layout = kdb.Layout()
    layout.read(str(path))
    dbu = layout.dbu
    out = {}
    for cell in layout.each_cell():
        shapes, area, labels = 0, 0.0, []
        for index in layout.layer_indexes():
            for shape in cell.shapes(index).each():
                if shape.is_text():
                    labels.append((shape.text_string, round(shape.text_pos.x * dbu, 6), round(shape.text_pos.y * dbu, 6)))
                    continue
                shapes += 1
                area += (shape.path.polygon().area() if shape.is_path() else shape.polygon.area()) * dbu * dbu
        placed = []
        for inst in cell.each_inst():
            name = layout.cell(inst.cell_index).name
            for t in inst.cell_inst.each_cplx_trans():
                placed.append((name, round(t.disp.x * dbu, 6), round(t.disp.y * dbu, 6), round(t.angle) % 360,
                               t.is_mirror(), round(t.mag, 9)))
        box = cell.dbbox()
        out[cell.name] = {
            "shapes": shapes,
            "labels": sorted(labels),
            "area": area,
            "bbox": (box.left, box.bottom, box.right, box.top),
            "placed": sorted(placed),
        }
    return out


@pytest.mark.parametrize("level", [0, 9])
@pytest.mark.parametrize("paths_to_polygons", [True, False])
def test_peers_read_equal_content(tmp_path, hierarchy, level, paths_to_polygons):
    top, middle, leaf = hierarchy
    path = tmp_path / "lib.oas"
    top.write_oas(path, compression_level=level, paths_to_polygons=paths_to_polygons)
    ours, theirs = gdstk_summary(path), klayout_summary(path)
    assert set(ours) == set(theirs) == {"TOP", "MIDDLE", "LEAF"}
    for name in ours:
        a, b = ours[name], theirs[name]
        assert a["shapes"] == b["shapes"]
        assert a["labels"] == b["labels"]
        # Each reader draws the CIRCLE record with its own number of vertices.
        assert a["area"] == pytest.approx(b["area"], rel=2e-3)
        assert a["placed"] == b["placed"]
    assert ours["LEAF"]["shapes"] == 7
    assert ours["LEAF"]["labels"] == [("name", 1.0, 1.0), ("name", 2.0, 1.0), ("other", 3.0, 1.0)]
    expected_area = sum(s.area() for shapes in leaf.structures.values() for s in shapes)
    assert ours["LEAF"]["area"] == pytest.approx(expected_area, rel=1e-3)
    assert ours["LEAF"]["bbox"] == pytest.approx(theirs["LEAF"]["bbox"], abs=1e-3)
    assert ours["MIDDLE"]["bbox"] == pytest.approx(theirs["MIDDLE"]["bbox"], abs=2e-3)
    assert len(ours["TOP"]["placed"]) == 6 + 2 + 1 + 4 and len(ours["MIDDLE"]["placed"]) == 1 + 6 + 3
    assert ("LEAF", 0.0, 40.0, 90, False, 1.0) in ours["MIDDLE"]["placed"]
    assert ("LEAF", 0.0, -50.0, 270, False, 1.0) in ours["MIDDLE"]["placed"]
    assert ("MIDDLE", -12.0, -5.0, 45, True, 1.0) in ours["TOP"]["placed"]
    assert ("LEAF", 12.0, -63.0, 0, False, 1.0) in ours["TOP"]["placed"]
    assert ("LEAF", 3.0, 4.0, 180, False, 2.0) in ours["TOP"]["placed"]


def test_properties_reach_klayout(tmp_path, hierarchy):
    top, middle, leaf = hierarchy
    top.properties["owner"] = "me"
    path = tmp_path / "props.oas"
    tr.write_layout(path, top, library_properties=tr.Properties(version=3, S_TOP_CELL="TOP"))
    layout = kdb.Layout()
    layout.read(str(path))
    values = {}
    for index in layout.layer_indexes():
        for shape in layout.cell("LEAF").shapes(index).each():
            for key in (7, "note"):
                if shape.property(key) is not None:
                    values[key] = shape.property(key)
    assert values == {7: "tag", "note": "hello"}
    assert layout.cell("TOP").property("owner") == "me"
    assert layout.property("version") == 3
    assert layout.property("S_TOP_CELL") is None


def test_gdstk_reads_element_properties(tmp_path, hierarchy):
    top, middle, leaf = hierarchy
    path = tmp_path / "props.oas"
    top.write_oas(path)
    lib = gdstk.read_oas(str(path))
    leaf_cell = next(c for c in lib.cells if c.name == "LEAF")
    tagged = [p for p in leaf_cell.polygons if p.get_gds_property(7) is not None]
    assert [p.get_gds_property(7) for p in tagged] == ["tag"]
    assert [p.get_property("note") for p in tagged] == [[b"hello"]]
