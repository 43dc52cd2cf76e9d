"""OASIS export writes shapes of one cell and layer that are equal up to a translation as records
with repetitions (grids where the positions form one, else lists); our reader, gdstk and KLayout
all read back the geometry that was written."""

import numpy as np
import pytest

import sorvex

import tessarindle as tr

from oasis_format import parse_file

gdstk = pytest.importorskip("gdstk")
kdb = pytest.importorskip("klayout.db")

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
GEOMETRY_RECORDS = (20, 21)
TRIANGLE = [(0, 0), (0.4, 0), (0.1, 0.3)]


def box(x, y, w=0.2, h=0.1):
    return [(x, y), (x + w, y), (x + w, y + h), (x, y + h)]


def moved(points, x, y):
    return [(px + x, py + y) for px, py in points]


def moved_all(outlines, x, y):
    return [moved(points, x, y) for points in outlines]


def grid(columns, rows, pitch=(0.5, 0.7), outline=None):
    return [moved(outline or box(0, 0), i * pitch[0], j * pitch[1]) for j in range(rows) for i in range(columns)]


def scattered(count, outline, seed):
    rng = np.random.default_rng(seed)
    return [moved(outline, round(x, 3), round(y, 3)) for x, y in rng.uniform(-50, 50, (count, 2))]


# name: {layer: [outlines]}, and the largest share of the shapes that may keep a record of their own
LAYOUTS = {
    "grid larger than one record": ({(1, 0): grid(23, 9)}, 0.0),
    "row": ({(1, 0): grid(20, 1)}, 0.0),
    "column": ({(1, 0): grid(1, 6, outline=TRIANGLE)}, 0.0),
    "scattered boxes": ({(1, 0): scattered(40, box(0, 0, 0.3, 0.3), 1)}, 0.0),
    "scattered polygons": ({(2, 0): scattered(40, TRIANGLE, 2)}, 0.0),
    "irregular row": ({(1, 0): [box(x, 3) for x in (0, 0.6, 1.5, 1.9, 4.0)]}, 0.0),
    "grid with strays, doubles and other layers": (
        {
            (1, 0): grid(6, 5) + [box(0.13, 9), box(-4, 2.2), box(0, 0)],
            (1, 1): grid(6, 5, outline=TRIANGLE) + [box(7, 7, 1, 2)],
            (3, 0): [box(0, 0, 1, 1), box(5, 5, 2, 1)],
        },
        0.1,
    ),
    # Copies at one spot go to different records: a reader may take a repetition that places a
    # shape twice at one spot for one shape.
    "copies at one spot": (
        {
            (1, 0): grid(4, 4) * 2 + [box(7, 7)] * 3 + [box(9, 9)] * 20,
            (2, 0): [TRIANGLE] * 5 + moved_all([TRIANGLE] * 2, 3, 0),
        },
        0.5,
    ),
}


def build(layout):
    component = tr.Component("CELL", TECHNOLOGY)
    for layer, outlines in layout.items():
        component.add(layer, *[tr.Polygon(points) for points in outlines])
    return component


def normalized(points):
    """Vertices in nm, starting at the smallest, counter-clockwise: equal outlines compare equal."""
    ring = [(round(x * 1000), round(y * 1000)) for x, y in points]
    if len(ring) > 1 and ring[0] == ring[-1]:
        ring.pop()
    area = sum(ring[i - 1][0] * ring[i][1] - ring[i][0] * ring[i - 1][1] for i in range(len(ring)))
    if area < 0:
        ring.reverse()
    start = ring.index(min(ring))
    return tuple(ring[start:] + ring[:start])


def expected(layout):
    return {layer: sorted(normalized(p) for p in outlines) for layer, outlines in layout.items()}


def read_ours(path):
    (component,) = tr.load_layout(path, technology=TECHNOLOGY).values()
    return {tuple(layer): sorted(normalized(s.to_polygon().vertices if not isinstance(s, tr.Polygon) else s.vertices)
                                 for s in structures)
            for layer, structures in component.structures.items()}


def read_gdstk(path):
    found = {}
    for polygon in gdstk.read_oas(str(path)).cells[0].get_polygons():
        found.setdefault((polygon.layer, polygon.datatype), []).append(normalized(polygon.points.tolist()))
    return {layer: sorted(outlines) for layer, outlines in found.items()}


def klayout_regions(path):
    layout = kdb.Layout()
    layout.read(str(path))
    cell = layout.top_cell()
    regions = {}
    for index in layout.layer_indexes():
        info = layout.get_info(index)
        # A flat copy: a region made from an iterator reads the layout lazily.
        region = kdb.Region(list(kdb.Region(cell.begin_shapes_rec(index)).each()))
        if region.count():
            regions[(info.layer, info.datatype)] = region
    return regions, layout.dbu


@pytest.mark.parametrize("name", LAYOUTS)
@pytest.mark.parametrize("level", [0, 9])
def test_peers_and_our_reader_read_the_written_geometry(tmp_path, name, level):
    layout, single_share = LAYOUTS[name]
    path = tmp_path / "shapes.oas"
    tr.write_layout(path, build(layout), compression_level=level)
    want = expected(layout)
    assert read_ours(path) == want
    assert read_gdstk(path) == want
    regions, dbu = klayout_regions(path)
    assert set(regions) == set(want)
    for layer, outlines in layout.items():
        reference = kdb.Region()
        for points in outlines:
            reference.insert(kdb.Polygon([kdb.Point(round(x / dbu), round(y / dbu)) for x, y in points]))
        assert regions[layer].count() == len(outlines)
        assert (regions[layer] ^ reference).is_empty()
    records = [r for r in parse_file(path.read_bytes()) if r["id"] in GEOMETRY_RECORDS]
    shapes = sum(len(outlines) for outlines in layout.values())
    singles = [r for r in records if "repetition" not in r]
    assert len(records) < shapes
    assert len(singles) <= single_share * shapes
    # No repetition places a shape twice at one spot.
    assert all(len(set(placed_positions(r))) == len(placed_positions(r)) for r in records)


def placed_positions(record):
    """The positions a record's repetition places, as the format defines them."""
    x, y, repetition = record["x"], record["y"], record.get("repetition")
    if repetition is None:
        return [(x, y)]
    kind = repetition["type"]
    if kind == 1:
        return [(x + i * repetition["x"], y + j * repetition["y"])
                for i in range(repetition["columns"]) for j in range(repetition["rows"])]
    if kind in (2, 3):
        step = (repetition["space"], 0) if kind == 2 else (0, repetition["space"])
        return [(x + i * step[0], y + i * step[1]) for i in range(repetition["count"])]
    positions = [(x, y)]
    for step in repetition["spaces"] if kind in (4, 6) else repetition["steps"]:
        if kind == 4:
            step = (step, 0)
        elif kind == 6:
            step = (0, step)
        positions.append((positions[-1][0] + step[0], positions[-1][1] + step[1]))
    return positions


@pytest.mark.parametrize(
    "outlines, kinds",
    [
        (grid(23, 9), {1, 2}),  # 4 x 4 tiles and rows of 4 and 3 at the top
        (grid(8, 8), {1}),
        (grid(17, 1), {2}),
        (grid(1, 6), {3}),
        ([box(x, 3) for x in (0, 0.6, 1.5, 1.9, 4.0)], {4}),
        ([box(3, y) for y in (0, 0.6, 1.5, 1.9, 4.0)], {6}),
        (scattered(30, box(0, 0), 3), {10}),
    ],
)
def test_repetition_kinds_and_positions(tmp_path, outlines, kinds):
    path = tmp_path / "shapes.oas"
    tr.write_layout(path, build({(1, 0): outlines}), compression_level=0)
    records = [r for r in parse_file(path.read_bytes()) if r["id"] in GEOMETRY_RECORDS]
    assert {r["repetition"]["type"] for r in records if "repetition" in r} == kinds
    # A record places at most 16 copies, so that a file's expansion per byte stays bounded.
    assert all(len(placed_positions(r)) <= 16 for r in records)
    placed = sorted(p for r in records for p in placed_positions(r))
    assert placed == sorted((round(p[0][0] * 1000), round(p[0][1] * 1000)) for p in outlines)


def test_shapes_with_properties_and_paths_keep_their_records_and_order(tmp_path):
    component = tr.Component("CELL", TECHNOLOGY)
    tagged = [tr.Rectangle((i, 0), (i + 0.5, 0.5)) for i in range(3)]
    for i, rectangle in enumerate(tagged):
        rectangle.properties["index"] = i
    component.add((1, 0), tr.Rectangle((0, 5), (0.5, 5.5)), tr.Rectangle((1, 5), (1.5, 5.5)))
    component.add((1, 0), *tagged)
    component.add((1, 0), tr.Path((0, 9), 0.5).segment((5, 9)))
    component.add((1, 0), tr.Rectangle((2, 5), (2.5, 5.5)), tr.Rectangle((3, 5), (3.5, 5.5)))
    path = tmp_path / "shapes.oas"
    tr.write_layout(path, component, compression_level=0, paths_to_polygons=False)
    items = [r for r in parse_file(path.read_bytes()) if r["id"] in (20, 21, 22, 28)]
    # Two untagged boxes, then each tagged box with its property, the path, then two more boxes.
    assert [r["id"] for r in items] == [20, 20, 28, 20, 28, 20, 28, 22, 20]
    assert items[0]["repetition"] == {"type": 4, "count": 2, "spaces": [1000]}
    assert items[-1]["repetition"] == {"type": 4, "count": 2, "spaces": [1000]}
    (loaded,) = tr.load_layout(path, technology=TECHNOLOGY).values()
    structures = loaded.structures[(1, 0)]
    assert sorted(s.properties["index"] for s in structures if "index" in s.properties) == [0, 1, 2]
    assert len(structures) == 8
