"""Files written by write_layout open in gdstk and KLayout with equal content."""

import math

import pytest

import sorvex

import tessarindle as tr

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def make_component(name=""):
    """A component with a technology of its own, leaving the configured default unset."""
    return tr.Component(name, TECHNOLOGY)

gdstk = pytest.importorskip("gdstk")
kdb = pytest.importorskip("klayout.db")


def regular(n, radius, x=0.0, y=0.0):
    return [(x + radius * math.cos(2 * math.pi * i / n), y + radius * math.sin(2 * math.pi * i / n)) for i in range(n)]


@pytest.fixture
def library(tmp_path):
    leaf = make_component("LEAF")
    leaf.add((1, 0), tr.Rectangle((0, 0), (2, 1)))
    leaf.add((2, 0), tr.Polygon(regular(10000, 5, 10, 10)))
    leaf.add((3, 1), tr.Path((0, 0), 0.5, caps="round").segment((5, 0)).segment((5, 5)))
    leaf.add((3, 2), tr.Path((0, 0), 0.5, caps=(0.25, 1.0)).segment((0, 7)))
    text = tr.Label("name", (1, 1), anchor="N")
    leaf.add((4, 0), text)
    rectangle = tr.Rectangle((3, 3), (4, 5))
    rectangle.properties.add_gds_property(7, "tag")
    leaf.add((5, 0), rectangle)
    return leaf, tmp_path


def gdstk_summary(path):
    lib = gdstk.read_gds(str(path))
    out = {}
    for cell in lib.cells:
        area = sum(p.area() for p in cell.get_polygons(depth=0))
        (x0, y0), (x1, y1) = cell.bounding_box()
        out[cell.name] = {
            "shapes": len(cell.polygons) + len(cell.paths),
            "labels": sorted((lb.text, round(lb.origin[0], 6), round(lb.origin[1], 6)) for lb in cell.labels),
            "area": area,
            "bbox": (x0, y0, x1, y1),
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
                if shape.is_path():
                    area += shape.path.polygon().area() * dbu * dbu
                else:
                    area += shape.polygon.area() * dbu * dbu
        box = cell.dbbox()
        out[cell.name] = {
            "shapes": shapes,
            "labels": sorted(labels),
            "area": area,
            "bbox": (box.left, box.bottom, box.right, box.top),
        }
    return out


@pytest.mark.parametrize("paths_to_polygons", [True, False])
def test_peers_read_equal_content(library, paths_to_polygons):
    leaf, tmp_path = library
    path = tmp_path / "lib.gds"
    tr.write_layout(path, leaf, paths_to_polygons=paths_to_polygons)
    ours = gdstk_summary(path)
    theirs = klayout_summary(path)
    assert set(ours) == set(theirs) == {"LEAF"}
    for name in ours:
        a, b = ours[name], theirs[name]
        assert a["shapes"] == b["shapes"] == 5
        assert a["labels"] == b["labels"] == [("name", 1.0, 1.0)]
        assert a["area"] == pytest.approx(b["area"], rel=1e-3)
        assert a["bbox"] == pytest.approx(b["bbox"], abs=1e-9)
    expected_area = sum(s.area() for shapes in leaf.structures.values() for s in shapes)
    assert ours["LEAF"]["area"] == pytest.approx(expected_area, rel=1e-2)
    # The GDSII property survives in both readers.
    lib = gdstk.read_gds(str(path))
    tagged = [p for p in lib.cells[0].polygons if p.get_gds_property(7) is not None]
    assert [p.get_gds_property(7).rstrip("\0") for p in tagged] == ["tag"]
    layout = kdb.Layout()
    layout.read(str(path))
    values = [
        shape.property(7)
        for index in layout.layer_indexes()
        for shape in layout.cell("LEAF").shapes(index).each()
        if shape.property(7) is not None
    ]
    assert [v.rstrip("\0") for v in values] == ["tag"]


def gdstk_placements(path):
    lib = gdstk.read_gds(str(path))
    out = {}
    for cell in lib.cells:
        placed = []
        for ref in cell.references:
            offsets = ref.repetition.get_offsets() if ref.repetition.size > 0 else [(0, 0)]
            for dx, dy in offsets:
                name = ref.cell if isinstance(ref.cell, str) else ref.cell.name
                placed.append((name, round(ref.origin[0] + dx, 6), round(ref.origin[1] + dy, 6),
                               round(math.degrees(ref.rotation)) % 360, ref.x_reflection))
        out[cell.name] = sorted(placed)
    return out


def klayout_placements(path):
    layout = kdb.Layout()
    layout.read(str(path))
    out = {}
    for cell in layout.each_cell():
        placed = []
        for inst in cell.each_inst():
            name = layout.cell(inst.cell_index).name
            for t in inst.cell_inst.each_cplx_trans():
                placed.append((name, round(t.disp.x * layout.dbu, 6), round(t.disp.y * layout.dbu, 6),
                               round(t.angle) % 360, t.is_mirror()))
        out[cell.name] = sorted(placed)
    return out


def test_peers_read_equal_placements(library):
    leaf, tmp_path = library
    middle = make_component("MIDDLE")
    middle.add_reference(tr.Reference(leaf, (1, 2)))
    middle.add_reference(tr.Reference(leaf, (0, 0), rotation=90, columns=3, rows=2, spacing=(30, 40)))
    top = make_component("TOP")
    top.add_reference(tr.Reference(middle, (100, 0), columns=2, rows=3, spacing=(200, 300)))
    top.add_reference(tr.Reference(middle, (-5, -5), rotation=45, x_reflection=True, columns=2, spacing=(7, 0)))
    top.add_reference(tr.Reference(leaf, (3, 4), rotation=180, scaling=2))
    path = tmp_path / "hierarchy.gds"
    tr.write_layout(path, top)
    ours, theirs = gdstk_placements(path), klayout_placements(path)
    assert ours == theirs
    assert len(ours["TOP"]) == 6 + 2 + 1 and len(ours["MIDDLE"]) == 1 + 6
    assert ("LEAF", 1.0, 2.0, 0, False) in ours["MIDDLE"]
    assert ("LEAF", 0.0, 40.0, 90, False) in ours["MIDDLE"]
    boxes = {}
    for name, summary in (("gdstk", gdstk_summary(path)), ("klayout", klayout_summary(path))):
        boxes[name] = {cell: value["bbox"] for cell, value in summary.items()}
    assert boxes["gdstk"].keys() == boxes["klayout"].keys() == {"TOP", "MIDDLE", "LEAF"}
    # KLayout bounds a cell placed at 45 degrees by its turned bounding box, so TOP is left out.
    for cell in ("MIDDLE", "LEAF"):
        assert boxes["gdstk"][cell] == pytest.approx(boxes["klayout"][cell], abs=2e-3)
