"""Outlines of a GDSII file that may be circles, loaded from a file in nanometres: what the load gives
when its structures are read equals what it gives the same outlines from a file in internal units
(off the grid's fast path, every outline decided as it is read from the file), in the same order on
each layer, also when config changes between the load and the first read. The same outlines in
OASIS, and in GDSII off the fast path, read as compact mode's eager recognition makes them."""

import contextlib
import math
import threading
import warnings

import gdstk
import numpy as np
import pytest

import sorvex

import tessarindle as tr
from child_process import in_child
from gds_bytes import boundary, library, structure

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


GRID_WARNING = ("current config.grid does not exactly support the GDSII database unit; polygon vertices are "
                "snapped to config.grid")


def load(path, **kwargs):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = tr.load_layout(path, technology=TECHNOLOGY, **kwargs)
    assert [str(w.message) for w in caught] in ([], [GRID_WARNING])
    return result


def nm(points):
    """Points in micrometres as integer nanometres (the file's unit)."""
    return [(int(round(x * 1000)), int(round(y * 1000))) for x, y in np.asarray(points)]


def ours(radius, center, **kwargs):
    return nm(tr.Circle(radius, center, **kwargs).to_polygon().vertices)


def regular(n, radius, x, y, phase=0.0, bulge=0.0):
    """A regular n-gon rounded to nanometres; `bulge` makes it 4-fold symmetric, no longer regular."""
    points = []
    for k in range(n):
        angle = 2 * math.pi * k / n + phase
        r = radius * (1 + bulge * math.cos(4 * angle))
        points.append((round(x + r * math.cos(angle)), round(y + r * math.sin(angle))))
    return points


def gdstk_circle(radius, center):
    return nm(gdstk.ellipse(center, radius, tolerance=0.001).points)


def pushed(points, k, dx):
    points = list(points)
    points[k] = (points[k][0] + dx, points[k][1])
    return points


def units(values):
    return np.round(np.asarray(values, dtype=float) * 1e5).astype(np.int64).tolist()


def description(shape):
    """Type and fields, with lengths in internal units; a circle with the outline it draws."""
    if isinstance(shape, tr.Circle):
        return ("Circle", units(shape.center), units(shape.radius), shape.rotation, shape.min_evals,
                units(shape.inner_radius), np.asarray(shape.sector).tolist(), units(shape.to_polygon().vertices))
    if isinstance(shape, tr.Rectangle):
        return ("Rectangle", units(shape.center), units(shape.size), shape.rotation)
    return (type(shape).__name__, units(shape.vertices))


def descriptions(component):
    return {layer: [description(s) for s in shapes] for layer, shapes in component.structures.items()}


OWN = ours(2, (30, 0), min_evals=180)
NEAR_MISS = pushed(regular(96, 5000, -40000, 0), 5, 7)
# Four-fold outlines that no circle of ours draws: 7.5 nm from a circle (beyond the tolerance of
# 5 nm), and 3 nm from one (within it: a circle that keeps this outline).
FOUR_FOLD = regular(96, 5000, 0, 40000, bulge=0.0015)
FOUR_FOLD_WITHIN = regular(96, 5000, 30000, 40000, bulge=0.0006)
# (outline, layer, what it is)
OUTLINES = [
    (OWN, 1, "Circle"),
    ([(0, 0), (30, 0), (0, 20)], 1, "Polygon"),
    (ours(2, (60, 0), min_evals=180)[57:] + ours(2, (60, 0), min_evals=180)[:57], 1, "Circle"),
    ([(-100, -100), (-80, -100), (-80, -90), (-100, -90)], 1, "Rectangle"),
    (ours(2, (90, 0), min_evals=180)[::-1], 1, "Circle"),
    (ours(3, (0, -30), rotation=10), 2, "Circle"),
    (gdstk_circle(4.5, (20, 20)), 2, "Circle"),
    (gdstk_circle(1.25, (-20, 20))[::-1], 1, "Circle"),
    (regular(64, 1000, 100, -200, phase=0.3)[::-1], 2, "Circle"),
    (NEAR_MISS, 1, "Polygon"),
    (NEAR_MISS[::-1], 2, "Polygon"),
    (FOUR_FOLD, 1, "Polygon"),
    (FOUR_FOLD[::-1], 2, "Polygon"),
    (FOUR_FOLD_WITHIN, 1, "Circle"),
    (FOUR_FOLD_WITHIN[::-1], 2, "Circle"),
    (regular(180, 2000, 9000, 9000, bulge=0.01), 1, "Polygon"),
    ([(500, 500), (520, 500), (510, 530)], 2, "Polygon"),
]


def write_outlines(path, outlines, scale=1):
    """The outlines (in nanometres) in a file in nanometres, or with `scale` 100 in internal units."""
    elements = (boundary([(x * scale, y * scale) for x, y in points], layer=layer) for points, layer, *_ in outlines)
    path.write_bytes(library(structure("A", *elements), unit=1e-9 / scale, user_unit=1e-3 / scale))


def loaded_both_ways(tmp_path, outlines, between=None):
    """Descriptions of the file in nanometres (first read after `between` ran) and of the one in internal
    units (read before). Both are described after `between` (the outlines circles draw are snapped to
    the grid of the time they are drawn, as a polygon's are)."""
    write_outlines(tmp_path / "nm.gds", outlines)
    write_outlines(tmp_path / "units.gds", outlines, scale=100)
    loaded = load(tmp_path / "nm.gds")["A"]
    reference = load(tmp_path / "units.gds")["A"]
    reference.structures
    if between:
        between()
    return descriptions(loaded), descriptions(reference)


def test_outlines_read_as_a_load_off_the_fast_path_makes_them(tmp_path):
    plain, reference = loaded_both_ways(tmp_path, OUTLINES)
    assert plain == reference
    assert sorted(plain) == [(1, 0), (2, 0)]
    for layer in plain:
        assert [d[0] for d in plain[layer]] == [kind for _, on, kind in OUTLINES if (on, 0) == layer]
    # (The fit's radius is the mean distance of the vertices, 2000.014 nm.)
    circle = plain[(1, 0)][0]
    assert circle[1:5] == ("Circle", [3000000, 0], 200001, 0, 180)[1:]
    # Every circle draws the outline it was read from, counter-clockwise.
    circles = [points for points, _, kind in OUTLINES if kind == "Circle"]
    drawn = [d[-1] for layer in plain for d in plain[layer] if d[0] == "Circle"]
    assert sorted(drawn) == sorted(units(np.asarray(counter_clockwise(points)) / 1000) for points in circles)


def test_outlines_that_are_no_circles_keep_the_files_vertices_counter_clockwise(tmp_path):
    # Counter-clockwise from the file's first vertex; clockwise from its last, backwards: either way
    # the outline as it was before it was written clockwise (repeated points dropped).
    path = tmp_path / "outlines.gds"
    write_outlines(path, [(NEAR_MISS, 1), (NEAR_MISS[::-1], 1), (FOUR_FOLD, 2), (FOUR_FOLD[::-1], 2),
                          (NEAR_MISS + NEAR_MISS[:1], 3), ([NEAR_MISS[0]] + NEAR_MISS, 3)])
    structures = load(path)["A"].structures
    for layer, outline in ((1, NEAR_MISS), (2, FOUR_FOLD), (3, NEAR_MISS)):
        first, second = structures[(layer, 0)]
        assert isinstance(first, tr.Polygon) and isinstance(second, tr.Polygon)
        assert units(first.vertices) == units(second.vertices) == units(np.asarray(outline) / 1000)


# (config at the load, config at the first read): an outline that is a circle under the first.
SETTINGS = [
    (dict(tolerance=0.02), dict(tolerance=0.005)),
    (dict(tolerance=0.005), dict(tolerance=0.001)),
    (dict(grid=0.001), dict(grid=0.005)),
    (dict(grid=0.001, tolerance=0.005), dict(grid=0.004, tolerance=0.0005)),
]


@contextlib.contextmanager
def loaded_under(at_load, at_read):
    """Runs the body with config set as `at_load`, giving it the change to `at_read`; restores config."""
    saved = tr.config.grid, tr.config.tolerance

    def change():
        for name, value in at_read.items():
            setattr(tr.config, name, value)

    try:
        for name, value in at_load.items():
            setattr(tr.config, name, value)
        yield change
    finally:
        tr.config.grid, tr.config.tolerance = saved


SETTINGS_CIRCLES = [(ours(2, (0, 0)), 1), (ours(1, (7, 3), rotation=4), 1), (gdstk_circle(3, (-9, 1)), 1)]


@pytest.mark.parametrize("at_load, at_read", SETTINGS)
def test_circles_are_recognised_with_the_grid_and_tolerance_of_their_load(tmp_path, at_load, at_read):
    with loaded_under(at_load, at_read) as change:
        plain, reference = loaded_both_ways(tmp_path, SETTINGS_CIRCLES, change)
        assert [d[0] for d in reference[(1, 0)]] == ["Circle"] * 3
        assert plain == reference


# The same outlines in OASIS (written by gdstk and by us) and in a GDSII file off the grid's fast path:
# every outline goes through the load's general path, where one that may be a circle also waits for
# the first read. What it gives must be what the eager recognition of compact mode gives.


def write_gdstk_oas(path, outlines):
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = lib.new_cell("A")
    for points, layer, *_ in outlines:
        polygon = gdstk.Polygon(np.asarray(points, dtype=float) / 1000, layer=layer)
        for name, value in (_[1] if len(_) > 1 else {}).items():
            polygon.set_property(name, value)
        cell.add(polygon)
    lib.write_oas(str(path))


def write_our_oas(path, outlines):
    component = tr.Component("A", technology=TECHNOLOGY)
    for points, layer, *_ in outlines:
        component.add((layer, 0), tr.Polygon(np.asarray(points, dtype=float) / 1000))
    tr.write_layout(path, component)


def write_units_gds(path, outlines):
    write_outlines(path, outlines, scale=100)


WRITERS = {"gdstk.oas": write_gdstk_oas, "ours.oas": write_our_oas, "units.gds": write_units_gds}


def loaded_and_eager(path, between=None):
    """Descriptions of the file loaded normally (read after `between` ran) and in compact mode."""
    loaded = load(path)["A"]
    eager = load(path, compact=True)["A"]
    eager.structures
    if between:
        between()
    # (Both described after `between`, as in loaded_both_ways.)
    return descriptions(loaded), descriptions(eager)


def counter_clockwise(points):
    """The outline without repeated points (the last against the first too), counter-clockwise."""
    kept = [p for k, p in enumerate(points) if k == 0 or p != points[k - 1]]
    while len(kept) > 1 and kept[-1] == kept[0]:
        kept.pop()
    doubled = sum(a[0] * b[1] - a[1] * b[0] for a, b in zip(kept, kept[1:] + kept[:1]))
    return kept if doubled > 0 else kept[::-1]


# Outlines the polygon's normalization would change before any circle is looked for: repeated
# points, a last point equal to the first, a vertex in line with its neighbours.
CIRCLE = gdstk_circle(2.5, (40, -40))
NORMALIZED = [
    (CIRCLE[:9] + [CIRCLE[9]] * 3 + CIRCLE[10:], 1, "Circle"),
    (CIRCLE + CIRCLE[:1], 1, "Circle"),
    (CIRCLE[::-1] + CIRCLE[-1:], 2, "Circle"),
    (NEAR_MISS + NEAR_MISS[:1], 2, "Polygon"),
    ([(0, 0), (600, 0), (1200, 0), (1200, 900), (0, 900), (0, 0)], 1, "Polygon"),
    (regular(96, 5000, 0, -90000)[:40] + [(-5000, -90000)] + regular(96, 5000, 0, -90000)[40:], 2, "Polygon"),
]


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_outlines_of_the_general_path_read_as_recognised_at_once(tmp_path, writer):
    path = tmp_path / writer
    outlines = OUTLINES + NORMALIZED
    WRITERS[writer](path, outlines)
    plain, eager = loaded_and_eager(path)
    assert sorted(plain) == sorted(eager) == [(1, 0), (2, 0)]
    # (Our writer may put a layer's outlines in another order: there, each layer as a set.)
    arranged = sorted if writer == "ours.oas" else list
    for layer in plain:
        expected = [kind for _, on, kind in outlines if (on, 0) == layer]
        assert arranged(d[0] for d in plain[layer]) == arranged(expected), layer
        # Circles as the eager recognition of compact mode makes them (which keeps them apart from
        # the layer's polygons, in the order of its prototypes), polygons as the file has them
        # without repeats, counter-clockwise.
        assert sorted(d for d in plain[layer] if d[0] == "Circle") == sorted(
            d for d in eager[layer] if d[0] == "Circle")
        assert arranged(d for d in plain[layer] if d[0] == "Polygon") == arranged(
            ("Polygon", units(np.asarray(counter_clockwise(points)) / 1000))
            for points, on, kind in outlines
            if (on, 0) == layer and kind == "Polygon")
    assert ("Circle", [3000000, 0], 200001, 0, 180, 0, [0.0, 0.0], units(np.asarray(OWN) / 1000)) in plain[(1, 0)]
    # Every circle draws the outline it was read from (without repeats, counter-clockwise).
    for layer in plain:
        assert arranged(d[-1] for d in plain[layer] if d[0] == "Circle") == arranged(
            units(np.asarray(counter_clockwise(points)) / 1000)
            for points, on, kind in outlines
            if (on, 0) == layer and kind == "Circle")


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_no_circles_of_the_general_path_keep_their_vertices_counter_clockwise(tmp_path, writer):
    path = tmp_path / writer
    WRITERS[writer](path, [(NEAR_MISS, 1), (NEAR_MISS[::-1], 1), (FOUR_FOLD[::-1], 2), (FOUR_FOLD, 2)])
    structures = load(path)["A"].structures
    for layer, outline in ((1, NEAR_MISS), (2, FOUR_FOLD)):
        first, second = structures[(layer, 0)]
        assert isinstance(first, tr.Polygon) and isinstance(second, tr.Polygon)
        assert units(first.vertices) == units(second.vertices) == units(np.asarray(outline) / 1000)


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("at_load, at_read", SETTINGS)
def test_circles_of_the_general_path_take_the_grid_and_tolerance_of_their_load(tmp_path, writer, at_load, at_read):
    with loaded_under(at_load, at_read) as change:
        path = tmp_path / writer
        WRITERS[writer](path, SETTINGS_CIRCLES)
        plain, eager = loaded_and_eager(path, change)
        assert [d[0] for d in eager[(1, 0)]] == ["Circle"] * 3
        assert plain == eager


def test_circles_with_properties_are_recognised_at_once_and_keep_them(tmp_path):
    path = tmp_path / "tagged.oas"
    write_gdstk_oas(path, [(CIRCLE, 1, "Circle", {"tag": "ring"}), (NEAR_MISS, 1, "Polygon", {"tag": "near"}),
                           (CIRCLE, 1)])
    saved = tr.config.tolerance
    try:
        loaded = load(path)["A"]
        tr.config.tolerance = 0.0001
        tagged, near, plain = loaded.structures[(1, 0)]
    finally:
        tr.config.tolerance = saved
    assert isinstance(tagged, tr.Circle) and isinstance(plain, tr.Circle) and isinstance(near, tr.Polygon)
    assert description(tagged) == description(plain)
    assert tagged.properties["tag"] == b"ring"
    assert near.properties["tag"] == b"near"


# (vertices, radius in nanometres, config.tolerance): diameters of 2,147,400,000 and 2,147,600,000
# units, about 2^31, whose steps fit in 32 bits; a pentagon whose steps do not, and its diameter
# is beyond 2^31 too.
WIDE = [(7500, 10_737_000, None), (7500, 10_738_000, None), (5, 20_000_000, 5000.0)]


@pytest.mark.parametrize("writer", sorted(WRITERS))
@pytest.mark.parametrize("count, radius, tolerance", WIDE)
def test_wide_outlines_of_the_general_path(tmp_path, writer, count, radius, tolerance):
    circle = regular(count, radius, 0, 0, phase=0.1)
    outlines = [(circle, 1), (pushed(circle, 3, radius // 10), 1)]
    path = tmp_path / writer
    WRITERS[writer](path, outlines)
    with loaded_under({"tolerance": tolerance} if tolerance else {}, {}):
        plain, eager = loaded_and_eager(path)
    # Circles as compact mode recognises them, the others as the file's vertices.
    assert [d[0] for d in plain[(1, 0)]] == ["Circle", "Polygon"]
    assert plain[(1, 0)][0] == next(d for d in eager[(1, 0)] if d[0] == "Circle")
    assert plain[(1, 0)][1] == ("Polygon", units(np.asarray(counter_clockwise(outlines[1][0])) / 1000))


def test_repeated_outlines_of_the_general_path(tmp_path):
    # An OASIS repetition makes every copy an outline of its own, each one a candidate.
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = lib.new_cell("A")
    for points, layer in ((CIRCLE, 1), (NEAR_MISS, 2)):
        polygon = gdstk.Polygon(np.asarray(points, dtype=float) / 1000, layer=layer)
        polygon.repetition = gdstk.Repetition(columns=3, rows=2, spacing=(20, 30))
        cell.add(polygon)
    path = tmp_path / "repeated.oas"
    lib.write_oas(str(path))
    plain = descriptions(load(path)["A"])
    # (Compact mode would make the copies a reference: they are written one by one instead, each
    # with a property, which has them recognised at once.)
    copies = tmp_path / "copies.oas"
    write_gdstk_oas(copies, [([(x + 20000 * i, y + 30000 * j) for x, y in CIRCLE], 1, "Circle", {"copy": 1})
                             for i in range(3) for j in range(2)])
    eager = descriptions(load(copies)["A"])
    assert len(plain[(1, 0)]) == 6 and {d[0] for d in plain[(1, 0)]} == {"Circle"}
    assert sorted(plain[(1, 0)]) == sorted(eager[(1, 0)])
    assert sorted(plain[(2, 0)]) == sorted(
        ("Polygon", units(np.asarray(NEAR_MISS) / 1000 + (20 * i, 30 * j))) for i in range(3) for j in range(2))



def test_compacted_circles_placed_one_by_one_equal_a_plain_load_and_outlive_it(tmp_path):
    # Circles at scattered places (no lattice), compact mode placing each from its prototype and
    # the plain load recognising each outline itself: of one shape on two layers and in two cells,
    # one copy with a property, others seen once. Copies of one outline differing in any of these
    # belong to prototypes of their own.
    spots = [(0, 0), (37, 5), (-21, 48), (9, -30), (61, 61), (5, 90)]
    # (radius, layer, properties) of the circle at each spot, per cell.
    table = {"A": [(2, 1, ()), (2, 2, ()), (2, 1, ()), (3, 1, ()), (2, 2, ()), (2, 1, [(1, "p")])],
             "B": [(2, 1, ()), (4.5, 1, ()), (2, 1, ()), (2, 2, ()), (3, 1, ()), (2, 1, ())]}
    cells = [structure(name, *(boundary(ours(radius, spot), layer=layer, props=props)
                               for (radius, layer, props), spot in zip(rows, spots)))
             for name, rows in table.items()]
    path = tmp_path / "scattered.gds"
    path.write_bytes(library(*cells))
    plain = load(path, compact=False)
    compacted = load(path, compact=True)
    assert sorted(compacted) == ["A", "B"]
    found = {}
    for name, rows in table.items():
        found[name] = descriptions(compacted[name])
        per_layer = {(layer, 0): sum(row[1] == layer for row in rows) for layer in (1, 2)}
        assert {layer: len(shapes) for layer, shapes in found[name].items()} == per_layer, name
        assert {d[0] for shapes in found[name].values() for d in shapes} == {"Circle"}
        assert {layer: sorted(shapes) for layer, shapes in found[name].items()} == \
            {layer: sorted(shapes) for layer, shapes in descriptions(plain[name]).items()}, name
    (with_property,) = [s for s in compacted["A"].structures[(1, 0)] if "S_GDS_PROPERTY" in s.properties]
    assert with_property.properties.S_GDS_PROPERTY == (1, b"p\x00")  # (padded to an even length)
    # The circles hold what they keep once everything else of the load is gone.
    circles = {name: {layer: list(shapes) for layer, shapes in compacted[name].structures.items()} for name in table}
    del compacted
    for name in table:
        assert {layer: [description(s) for s in shapes] for layer, shapes in circles[name].items()} == found[name]


# (radius in um, min_evals): our circles of a few dozen to 1,500 vertices, counts next to 1,024
# among them, each of a count of its own.
COUNTS = [(0.3, 0), (1, 0), (2, 60), (5, 0), (10, 333), (40, 1023), (40, 1024), (40, 1025), (40, 1500), (60, 0)]


@in_child(timeout=300)
def test_circles_loaded_in_several_threads_at_once_read_as_in_one(tmp_path):
    # A fresh interpreter: the threads are the first to ask for every count. The file in
    # nanometres takes the fast path (screened as it loads, recognised when first read), the one
    # in internal units recognises each outline as it loads, with other threads loading meanwhile.
    warnings.simplefilter("ignore")
    outlines = [(ours(radius, (200 * k, 0), min_evals=count), 1) for k, (radius, count) in enumerate(COUNTS)]
    write_outlines(tmp_path / "nm.gds", outlines)
    write_outlines(tmp_path / "units.gds", outlines, scale=100)
    paths = [tmp_path / "nm.gds", tmp_path / "units.gds"]
    start = threading.Barrier(4)
    found = [None] * 4

    def read(index):
        start.wait()
        found[index] = [descriptions(tr.load_layout(path, technology=TECHNOLOGY)["A"]) for path in paths * 3]

    threads = [threading.Thread(target=read, args=(index,)) for index in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    alone = descriptions(tr.load_layout(paths[0], technology=TECHNOLOGY)["A"])
    # (Fitted to vertices rounded to nanometres: within a fraction of one of the drawn circle.)
    assert [d[0] for d in alone[(1, 0)]] == ["Circle"] * len(COUNTS)
    np.testing.assert_allclose([d[1] + [d[2]] for d in alone[(1, 0)]],
                               [units((200 * k, 0, radius)) for k, (radius, count) in enumerate(COUNTS)], atol=50)
    assert all(each == [alone] * 6 for each in found)

