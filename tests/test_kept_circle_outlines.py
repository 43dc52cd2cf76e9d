"""A circle recognised in a loaded outline keeps the outline it was read from: its polygon, bounds,
booleans and the layout writers take that outline for as long as the circle is only moved, turned by
right angles, mirrored, placed and copied; any other change draws it from its parameters, as a circle
made by the user is drawn. Written back, a loaded file's circles are the very polygons read, on the
first write and on every later one."""

import copy
import math
import warnings

import gdstk
import numpy as np
import pytest

import tessarindle as tr
from gds_bytes import boundary, library, structure

TECHNOLOGY = tr.basic_technology()


def units(values):
    return np.round(np.asarray(values, dtype=float) * 1e5).astype(np.int64).tolist()


def regular(n, radius, x, y, phase):
    """A regular n-gon in integer nanometres, counter-clockwise."""
    return [(round(x + radius * math.cos(phase + 2 * math.pi * k / n)),
             round(y + radius * math.sin(phase + 2 * math.pi * k / n))) for k in range(n)]


# 48 vertices 2 um around (3.001, -1.002) um, turned by 0.3 rad: within the tolerance of a circle, and
# not the outline any circle of ours draws.
SOURCE = regular(48, 2000, 3001, -1002, 0.3)


def load_source(tmp_path, outlines=(SOURCE,)):
    path = tmp_path / "source.gds"
    path.write_bytes(library(structure("A", *(boundary(points, layer=1) for points in outlines)), unit=1e-9,
                             user_unit=1e-3))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return tr.load_layout(path, technology=TECHNOLOGY)["A"]


@pytest.fixture
def loaded(tmp_path):
    """The loaded circle of SOURCE and the polygon of the same vertices."""
    (circle,) = load_source(tmp_path).structures[(1, 0)]
    assert isinstance(circle, tr.Circle)
    return circle, tr.Polygon(np.asarray(SOURCE) / 1000)


def drawn(circle):
    return units(circle.to_polygon().vertices)


def from_parameters(circle):
    """The outline a circle of the same parameters made by the user draws."""
    made = tr.Circle(circle.radius, circle.center, inner_radius=circle.inner_radius, sector=circle.sector,
                     rotation=circle.rotation, min_evals=circle.min_evals)
    return drawn(made)


def test_a_loaded_circle_draws_the_outline_read(loaded):
    circle, polygon = loaded
    assert drawn(circle) == units(polygon.vertices)
    assert drawn(circle) != from_parameters(circle)
    assert units(circle.bounds()) == units(polygon.bounds())
    assert circle.min_evals == 48 and circle.rotation == 0
    # Booleans and offsets take the outline as well.
    (union,), (polygon_union,) = tr.boolean(circle, [], "+"), tr.boolean(polygon, [], "+")
    assert units(union.vertices) == units(polygon_union.vertices)
    (grown,), (grown_polygon,) = tr.offset(circle, 0.01), tr.offset(polygon, 0.01)
    assert units(grown.vertices) == units(grown_polygon.vertices)
    # The picture still shows the circle it is.
    assert "<circle" in circle._repr_svg_()


# (name, what is done to the structure): each moves every point exactly, as it moves a polygon.
KEEPING = [
    ("translate", lambda s: s.translate((0.25, -3.125))),
    ("rotate 90", lambda s: s.rotate(90)),
    ("rotate 180 about a point", lambda s: s.rotate(180, (1.5, 2.25))),
    ("rotate 270", lambda s: s.rotate(270)),
    ("rotate -90", lambda s: s.rotate(-90, (0.003, 0))),
    ("reflection", lambda s: s.transform((1, 2), 90, 1, True)),
    ("mirror on a horizontal axis", lambda s: s.mirror((1, 0.5), (0, 0.5))),
    ("mirror on a vertical axis", lambda s: s.mirror((0.75, 1), (0.75, 0))),
    ("transform 270", lambda s: s.transform((-4, 0.5), 270)),
    ("scale by 1", lambda s: s.scale(1, (2, 2))),
]


@pytest.mark.parametrize("name, change", KEEPING, ids=[k[0] for k in KEEPING])
def test_exact_transformations_keep_the_outline(loaded, name, change):
    circle, polygon = loaded
    change(circle)
    change(polygon)
    assert drawn(circle) == units(polygon.vertices)
    assert units(circle.bounds()) == units(polygon.bounds())
    # Written and read again, still that outline.
    assert drawn(circle) != from_parameters(circle)


def move_center(s):
    s.center = (s.center[0] + 0.5, s.center[1] - 0.25)


def test_moves_of_the_centre_keep_the_outline(loaded):
    circle, polygon = loaded
    move_center(circle)
    polygon.translate((0.5, -0.25))
    assert drawn(circle) == units(polygon.vertices)
    circle.x_mid += 1
    circle.y_mid -= 2
    polygon.translate((1, -2))
    assert drawn(circle) == units(polygon.vertices)


# (name, what is done to the circle): the circle is drawn from its parameters from then on.
DROPPING = [
    ("radius", lambda c: setattr(c, "radius", c.radius)),
    ("radius changed", lambda c: setattr(c, "radius", 2.5)),
    ("inner radius", lambda c: setattr(c, "inner_radius", 0.5)),
    ("sector", lambda c: setattr(c, "sector", (0, 90))),
    ("rotation", lambda c: setattr(c, "rotation", 0)),
    ("min_evals", lambda c: setattr(c, "min_evals", 48)),
    ("rotate 45", lambda c: c.rotate(45)),
    ("rotate 90 and a bit", lambda c: c.rotate(90.0000001)),
    ("mirror on a diagonal", lambda c: c.mirror((1, 1))),
    ("scale", lambda c: c.scale(2)),
    ("scale by -1", lambda c: c.scale(-1)),
    ("transform with scaling", lambda c: c.transform((0, 0), 90, 1.5)),
]


@pytest.mark.parametrize("name, change", DROPPING, ids=[d[0] for d in DROPPING])
def test_other_changes_draw_the_circle_from_its_parameters(loaded, name, change):
    circle, _ = loaded
    change(circle)
    assert drawn(circle) == from_parameters(circle)
    assert units(circle.bounds()) == units(tr.Circle(circle.radius, circle.center, inner_radius=circle.inner_radius,
                                                     sector=circle.sector, rotation=circle.rotation,
                                                     min_evals=circle.min_evals).bounds())


def test_changes_after_a_drop_stay_drawn_from_the_parameters(loaded):
    circle, _ = loaded
    circle.rotate(30)
    circle.rotate(-30)
    circle.translate((1, 0))
    assert drawn(circle) == from_parameters(circle)


COPIES = [
    ("copy method", lambda c: c.copy()),
    ("copy.copy", copy.copy),
    ("copy.deepcopy", copy.deepcopy),
]


@pytest.mark.parametrize("name, make", COPIES, ids=[c[0] for c in COPIES])
def test_copies_keep_the_outline(loaded, name, make):
    circle, polygon = loaded
    made = make(circle)
    assert made is not circle
    assert drawn(made) == units(polygon.vertices)
    assert made == circle
    # Each copy changes alone.
    made.radius = 3
    assert drawn(circle) == units(polygon.vertices)


def test_component_copies_keep_the_outline(tmp_path):
    component = load_source(tmp_path)
    source = units(np.asarray(SOURCE) / 1000)
    for made in (component.copy(), copy.copy(component), copy.deepcopy(component)):
        (circle,) = made.structures[(1, 0)]
        assert isinstance(circle, tr.Circle) and drawn(circle) == source


# (reference transform, whether it moves every point exactly)
PLACEMENTS = [
    (dict(origin=(10, 20)), True),
    (dict(origin=(10, 20), rotation=90), True),
    (dict(origin=(-1, 2.5), rotation=180, x_reflection=True), True),
    (dict(origin=(0, 0), rotation=270, columns=2, rows=2, spacing=(30, 40)), True),
    (dict(origin=(10, 20), rotation=30), False),
    (dict(origin=(10, 20), scaling=2), False),
]


@pytest.mark.parametrize("placement, exact", PLACEMENTS)
def test_placed_circles_flattened_keep_the_outline_where_exact(tmp_path, placement, exact):
    leaf = load_source(tmp_path)
    polygon_leaf = tr.Component("P", technology=TECHNOLOGY)
    polygon_leaf.add((1, 0), tr.Polygon(np.asarray(SOURCE) / 1000))
    tops = []
    for target in (leaf, polygon_leaf):
        top = tr.Component("TOP", technology=TECHNOLOGY)
        top.add_reference(tr.Reference(target, **placement))
        tops.append(top)
    circles = tops[0].get_structures((1, 0))
    polygons = tops[1].get_structures((1, 0))
    flattened = tops[0].copy().flatten().structures[(1, 0)]
    assert len(circles) == len(polygons) == len(flattened) == placement.get("columns", 1) * placement.get("rows", 1)
    for group in (circles, flattened):
        assert all(isinstance(c, tr.Circle) for c in group)
        drawn_outlines = sorted(drawn(c) for c in group)
        if exact:
            assert drawn_outlines == sorted(units(p.vertices) for p in polygons)
        else:
            assert drawn_outlines == sorted(from_parameters(c) for c in group)


def test_stored_records_keep_the_parameters_alone(tmp_path, loaded):
    circle, _ = loaded
    component = tr.Component("S", technology=TECHNOLOGY)
    component.add((1, 0), circle)
    tr.write_tsr(tmp_path / "s.tsr", component)
    (read,) = tr.load_tsr(tmp_path / "s.tsr")["components"][0].structures[(1, 0)]
    assert isinstance(read, tr.Circle)
    assert units(read.center) == units(circle.center) and read.min_evals == circle.min_evals
    assert drawn(read) == from_parameters(circle)


def test_equality_asks_for_the_same_outline(tmp_path):
    # The same outline from another vertex on: the same circle, drawing another ring.
    first, second = load_source(tmp_path, [SOURCE, SOURCE[5:] + SOURCE[:5]]).structures[(1, 0)]
    assert units(first.center) == units(second.center) and first.radius == second.radius
    assert first != second
    assert first != tr.Circle(first.radius, first.center, min_evals=48)
    assert first == first.copy()
    moved = first.copy().translate((1, 0))
    assert moved != first
    assert moved.translate((-1, 0)) == first
    # A circle of ours read back draws the outline of ours: equal where the fit gives its parameters.
    ours = tr.Circle(2, (3, -1), min_evals=48)
    path = tmp_path / "ours.gds"
    tr.write_layout(path, tr.Component("A", technology=TECHNOLOGY).add((1, 0), ours))
    (read,) = tr.load_layout(path, technology=TECHNOLOGY)["A"].structures[(1, 0)]
    assert drawn(read) == drawn(ours)
    assert (read == ours) == (read.radius == ours.radius and units(read.center) == units(ours.center))


# ---- Round trips of loaded files ----

def outlines_family(seed, jitter):
    """Regular 8- to 256-gons (nanometres, radii 0.5 to 20 um, turned at random), each vertex moved by a
    normal error of `jitter` nm: circles and outlines that are no circles."""
    rng = np.random.default_rng(seed)
    outlines = []
    for k in range(60):
        r = rng.uniform(500, 20000)
        # (Mostly as many vertices as a circle of this radius has at the tolerance of 5 nm, or more.)
        needed = math.floor(math.pi / math.acos(1 - 5 / r) + 0.5)
        counts = [n for n in (8, 12, 16, 24, 32, 48, 64, 96, 128, 180, 256) if n >= needed or k % 10 == 0]
        n = int(rng.choice(counts or [256]))
        x, y = rng.uniform(-100000, 100000, 2)
        points = regular(n, r, x, y, rng.uniform(0, 2 * math.pi))
        if jitter:
            points = [(px + round(rng.normal(0, jitter)), py + round(rng.normal(0, jitter))) for px, py in points]
        outlines.append(points)
    return outlines


def ring_key(points):
    """The ring counter-clockwise from its smallest vertex, without repeats."""
    points = [tuple(p) for p in points]
    kept = [p for k, p in enumerate(points) if k == 0 or p != points[k - 1]]
    while len(kept) > 1 and kept[-1] == kept[0]:
        kept.pop()
    doubled = sum(a[0] * b[1] - a[1] * b[0] for a, b in zip(kept, kept[1:] + kept[:1]))
    if doubled < 0:
        kept.reverse()
    start = kept.index(min(kept))
    return tuple(kept[start:] + kept[:start])


def without_times(path):
    """The file's bytes, in GDSII with the times of its library and structures (BGNLIB, BGNSTR) zeroed."""
    data = bytearray(path.read_bytes())
    if path.suffix == ".gds":
        at = 0
        while at + 4 <= len(data):
            size, kind = int.from_bytes(data[at:at + 2], "big"), data[at + 2]
            if kind in (0x01, 0x05):
                data[at + 4:at + size] = bytes(size - 4)
            at += max(size, 4)
    return bytes(data)


def peer_outlines(path):
    """Every polygon of the file as gdstk reads it (repetitions expanded), in integer nanometres."""
    read = gdstk.read_oas(str(path)) if str(path).endswith(".oas") else gdstk.read_gds(str(path))
    polygons = [q for c in read.cells for p in c.polygons for q in ([p] + p.apply_repetition())]
    return sorted(ring_key(np.round(p.points * 1000).astype(int).tolist()) for p in polygons)


@pytest.mark.parametrize("seed", [1, 2])
# (jitter in nm, the least count of circles): vertices moved by 0.4 nm are rounded back to the
# nanometre or moved by one (some of them circles still), by 2 nm mostly beyond the edge test.
@pytest.mark.parametrize("jitter, circles", [(0, 50), (0.4, 10), (2, 0)])
@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_loaded_files_write_back_their_polygons(tmp_path, seed, jitter, circles, suffix):
    outlines = outlines_family(seed, jitter)
    component = load_source(tmp_path, outlines)
    assert sum(isinstance(s, tr.Circle) for s in component.structures[(1, 0)]) >= circles
    first = tmp_path / f"first.{suffix}"
    tr.write_layout(first, component)
    assert peer_outlines(first) == sorted(ring_key(points) for points in outlines)
    # Read and written again: the same bytes (but for the times GDSII records), every time.
    previous = without_times(first)
    for k in range(2):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            again = tr.load_layout(tmp_path / f"{'first' if k == 0 else k}.{suffix}", technology=TECHNOLOGY)["A"]
        path = tmp_path / f"{k + 1}.{suffix}"
        tr.write_layout(path, again)
        assert without_times(path) == previous
        previous = without_times(path)


def test_compact_loads_keep_the_outlines(tmp_path):
    # 30 copies of one circle's outline (a lattice) and 5 of another: compact mode makes them one
    # prototype each, placed in arrays or one by one; every circle still draws its copy of the outline.
    other = regular(48, 2000, 0, 0, 0.2)
    outlines = [[(x + 5000 * i, y + 7000 * j) for x, y in SOURCE] for i in range(6) for j in range(5)]
    outlines += [[(x + 3001 * k, y - 999 * k * k) for x, y in other] for k in range(5)]
    path = tmp_path / "lattice.gds"
    path.write_bytes(library(structure("A", *(boundary(points, layer=1) for points in outlines)), unit=1e-9,
                             user_unit=1e-3))
    for compact in (False, True):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            component = tr.load_layout(path, technology=TECHNOLOGY, compact=compact)["A"]
        circles = component.get_structures((1, 0))
        assert len(circles) == len(outlines) and all(isinstance(c, tr.Circle) for c in circles)
        assert sorted(drawn(c) for c in circles) == sorted(units(np.asarray(points) / 1000) for points in outlines)
