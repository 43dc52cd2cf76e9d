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
        # A circle is a polygon in the file: both readers draw the same outlines.
        assert a["area"] == pytest.approx(b["area"], rel=1e-9)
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


def klayout_counts(path):
    """Per cell: shapes per (layer, datatype) and instances, as KLayout reads the file."""
    layout = kdb.Layout()
    layout.read(str(path))
    out = {}
    for cell in layout.each_cell():
        shapes = {}
        for index in layout.layer_indexes():
            info = layout.get_info(index)
            n = cell.shapes(index).size()
            if n:
                shapes[(info.layer, info.datatype)] = n
        instances = sum(1 for inst in cell.each_inst() for _ in inst.cell_inst.each_cplx_trans())
        out[cell.name] = (shapes, instances)
    return out


def gdstk_counts(path):
    lib = gdstk.read_oas(str(path)) if path.suffix == ".oas" else gdstk.read_gds(str(path))
    out = {}
    for cell in lib.cells:
        shapes = {}
        for polygon in cell.polygons:
            key = (polygon.layer, polygon.datatype)
            shapes[key] = shapes.get(key, 0) + max(polygon.repetition.size, 1)
        instances = sum(max(ref.repetition.size, 1) for ref in cell.references)
        out[cell.name] = (shapes, instances)
    return out


def copies_at_one_spot():
    """Shapes and placements several times at one spot: each copy is a shape of its own."""
    leaf = make_component("UNIT")
    leaf.add((1, 0), tr.Rectangle((0, 0), (1, 2)))
    top = make_component("STACKS")
    box = [(0, 0), (0.2, 0), (0.2, 0.1), (0, 0.1)]
    grid = [[(x + 0.5 * i, y + 0.7 * j) for x, y in box] for j in range(5) for i in range(6)]
    top.add((1, 0), *[tr.Polygon(box) for _ in range(3)])  # one box three times
    top.add((1, 0), *[tr.Polygon(points) for points in grid + grid])  # a grid twice
    top.add((2, 0), *[tr.Polygon([(5, 5), (6, 5), (5.5, 6)]) for _ in range(20)])  # more than one record holds
    top.add((2, 0), *[tr.Polygon([(9, 5 + k), (10, 5 + k), (9.5, 6 + k)]) for k in (0, 0, 2, 2, 7)])
    top.add_reference(tr.Reference(leaf, (0, 0), columns=3, spacing=(0, 0)))
    top.add_reference(tr.Reference(leaf, (0, 20), columns=2, rows=3, spacing=(0, 5)))
    top.add_reference(tr.Reference(leaf, (0, 40), columns=4, rows=2, spacing=(-3, 0)))
    top.add_reference(tr.Reference(leaf, (0, 60), rotation=30, columns=2, rows=2, spacing=(0, 0)))
    return top


@pytest.mark.parametrize("level", [0, 9])
def test_copies_at_one_spot_reach_every_reader(tmp_path, level):
    top = copies_at_one_spot()
    path = tmp_path / "stacks.oas"
    top.write_oas(path, compression_level=level)
    expected = {"STACKS": ({(1, 0): 63, (2, 0): 25}, 3 + 6 + 8 + 4), "UNIT": ({(1, 0): 1}, 0)}
    assert klayout_counts(path) == expected
    assert gdstk_counts(path) == expected
    loaded = tr.load_layout(path, technology=TECHNOLOGY)
    stacks = loaded["STACKS"]
    assert {key: len(shapes) for key, shapes in stacks.structures.items()} == expected["STACKS"][0]
    assert sum(r.columns * r.rows for r in stacks.references) == expected["STACKS"][1]
    # Written again, what was loaded reaches KLayout whole as well.
    again = tmp_path / "again.oas"
    tr.write_layout(again, *tr.find_top_level(*loaded.values()), compression_level=level)
    assert klayout_counts(again) == expected


def klayout_outlines(path):
    """Per (layer, datatype): each polygon of the top cell as a sorted tuple of its points in nm."""
    layout = kdb.Layout()
    layout.read(str(path))
    scale = layout.dbu / 0.001
    out = {}
    for index in layout.layer_indexes():
        info = layout.get_info(index)
        for shape in layout.top_cell().shapes(index).each():
            points = tuple(sorted((round(p.x * scale), round(p.y * scale)) for p in shape.polygon.each_point_hull()))
            out.setdefault((info.layer, info.datatype), []).append(points)
    return {key: sorted(value) for key, value in out.items()}


def gdstk_outlines(path):
    lib = gdstk.read_oas(str(path)) if path.suffix == ".oas" else gdstk.read_gds(str(path))
    (top,) = lib.top_level()
    scale = lib.unit / 1e-9
    out = {}
    for polygon in top.polygons:
        points = tuple(sorted((round(x * scale), round(y * scale)) for x, y in polygon.points))
        out.setdefault((polygon.layer, polygon.datatype), []).append(points)
    return {key: sorted(value) for key, value in out.items()}


def our_outlines(component):
    return {tuple(key): sorted(tuple(sorted((round(x * 1000), round(y * 1000)) for x, y in s.to_polygon().vertices))
                               for s in shapes)
            for key, shapes in component.structures.items()}


def test_circles_reach_every_reader_as_our_polygon(tmp_path):
    # Circles recognised on import from regular polygons drawn by gdstk, and circles made here.
    lib = gdstk.Library()
    drawn = lib.new_cell("ROUNDS")
    for k, radius in enumerate((0.5, 5, 20)):
        drawn.add(gdstk.ellipse((50 * k, 10), radius, tolerance=0.005, layer=3))
    source = tmp_path / "drawn.gds"
    lib.write_gds(str(source))
    (rounds,) = tr.load_layout(source, technology=TECHNOLOGY).values()
    assert [type(s).__name__ for s in rounds.structures[(3, 0)]] == ["Circle"] * 3
    rounds.add((4, 0), tr.Circle(3, (20, 20)), tr.Circle(0.75, (0.3, -1)))
    ours = our_outlines(rounds)
    loaded = {}
    for suffix in ("oas", "gds"):
        path = tmp_path / f"rounds.{suffix}"
        tr.write_layout(path, rounds)
        # Both formats hold the same polygons, which every reader draws as they are.
        assert klayout_outlines(path) == ours
        assert gdstk_outlines(path) == ours
        (loaded[suffix],) = tr.load_layout(path, technology=TECHNOLOGY).values()
    # Our reader takes each polygon for the circle it was, the same from either format.
    for key, shapes in rounds.structures.items():
        for shape, from_oasis, from_gds in zip(shapes, loaded["oas"].structures[key], loaded["gds"].structures[key]):
            assert isinstance(from_oasis, tr.Circle)
            assert from_oasis.radius == pytest.approx(from_gds.radius, abs=1e-12)
            assert from_oasis.center == pytest.approx(from_gds.center, abs=1e-12)
            assert from_oasis.radius == pytest.approx(shape.radius, abs=1e-3)
            assert from_oasis.center == pytest.approx(shape.center, abs=1e-3)
