"""Compacting layout loads: repeated shapes become references to shared composite cells, repeated
placements become array references, strays stay single; the flattened geometry equals a
normal-mode load. Also the compact decision, filters, missing targets, properties, composite
names, the in-memory budget and round trips through our writers and peer files."""

import os
import struct
import warnings

import numpy as np
import pytest

import sorvex

import tessarindle as tr
from gds_bytes import box, boundary, library, sref, structure

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
PREFIX = "_TESSARINDLE_COMPACT_"


def square(x, y, size=2, layer=1, **kwargs):
    return boundary([(x, y), (x + size, y), (x + size, y + size), (x, y + size)], layer=layer, **kwargs)


def load(path, **kwargs):
    kwargs.setdefault("technology", TECHNOLOGY)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = tr.load_layout(path, **kwargs)
    return result, [str(w.message) for w in caught]


def load_bytes(tmp_path, data, name="in.gds", **kwargs):
    file = tmp_path / name
    file.write_bytes(data)
    return load(file, **kwargs)


def units(values):
    return tuple(int(v) for v in np.round(np.asarray(values, dtype=float).ravel() * 1e5))


def flat_shapes(component):
    """(layer, kind, area, bounds) of every shape below the component, in its coordinates."""
    out = []
    for layer, structures in component.get_structures().items():
        for s in structures:
            out.append((tuple(layer), type(s).__name__, round(s.area(), 9), units(s.bounds())))
    return sorted(out)


def composites(result):
    return sorted(name for name in result if name.startswith(PREFIX))


def assert_same_flat(compacted, normal, names):
    for name in names:
        assert flat_shapes(compacted[name]) == flat_shapes(normal[name]), name


def grid_cell():
    """A 10 × 10 grid of squares at pitch (5, 7), a stray square, a row of 5 placements of B with a
    stray placement, and 3 placements too few for a lattice."""
    elements = [square(100 + 5 * i, 200 + 7 * j) for i in range(10) for j in range(10)]
    elements += [square(1000, 1000)]
    elements += [sref("B", (20 * i, -50)) for i in range(5)] + [sref("B", (3, 3))]
    elements += [sref("C", (10 * i, -90)) for i in range(3)]
    return library(structure("A", *elements), structure("B", square(0, 0, layer=2)),
                   structure("C", square(0, 0, 3, layer=3)))


def test_grids_become_arrays_and_strays_stay_single(tmp_path):
    compacted, messages = load_bytes(tmp_path, grid_cell(), compact=True)
    assert messages == []
    (composite,) = composites(compacted)
    assert sorted(compacted) == sorted(["A", "B", "C", composite])
    top = compacted["A"]
    assert len(top.structures[(1, 0)]) == 1  # the stray square
    shapes = [(r.component.name, r.columns, r.rows, units(r.origin), units(r.spacing)) for r in top.references]
    assert sorted(shapes) == sorted([
        (composite, 10, 10, (10000, 20000), (500, 700)),
        ("B", 5, 1, (0, -5000), (2000, 0)),
        ("B", 1, 1, (300, 300), (0, 0)),
        ("C", 1, 1, (0, -9000), (0, 0)),
        ("C", 1, 1, (1000, -9000), (0, 0)),
        ("C", 1, 1, (2000, -9000), (0, 0)),
    ])
    (placed,) = compacted[composite].structures[(1, 0)]
    assert units(placed.bounds()) == (0, 0, 200, 200)
    normal, _ = load_bytes(tmp_path, grid_cell(), compact=False)
    assert composites(normal) == [] and len(normal["A"].references) == 9
    assert_same_flat(compacted, normal, ["A", "B", "C"])


def test_columns_found_across_rows_and_lattices_of_equal_shape_share_a_composite(tmp_path):
    # Two prototypes on lattices of equal shape share one composite; a column of 4 is found along y.
    elements = [square(10 * i, 0) for i in range(4)] + [square(10 * i, 50, 3) for i in range(4)]
    elements += [square(500, 9 * j, 1) for j in range(4)]
    data = library(structure("A", *elements))
    compacted, _ = load_bytes(tmp_path, data, compact=True)
    assert len(composites(compacted)) == 2
    arrays = sorted((r.columns, r.rows, units(r.origin), units(r.spacing)) for r in compacted["A"].references)
    assert arrays == [(1, 4, (50000, 0), (0, 900)), (4, 1, (0, 0), (1000, 0))]
    shared = next(r.component for r in compacted["A"].references if r.columns == 4)
    assert sorted(units(s.bounds()) for s in shared.structures[(1, 0)]) == [(0, 0, 200, 200), (0, 5000, 300, 5300)]
    assert compacted["A"].structures == {}
    normal, _ = load_bytes(tmp_path, data, compact=False)
    assert_same_flat(compacted, normal, ["A"])


def test_equal_contents_share_one_composite_between_cells(tmp_path):
    row = [square(10 * i, 0) for i in range(6)]
    moved = [square(10 * i + 7, 40) for i in range(6)]
    other = [square(10 * i, 0, layer=5) for i in range(6)]
    data = library(structure("A", *row), structure("B", *moved), structure("C", *other))
    compacted, _ = load_bytes(tmp_path, data, compact=True)
    assert len(composites(compacted)) == 2
    (a,), (b,), (c,) = (compacted[n].references for n in "ABC")
    assert a.component is b.component and a.component is not c.component
    assert units(b.origin) == (700, 4000)


def test_the_4096th_pending_lattice_places_the_groups(tmp_path):
    # 4097 squares of different sizes, each in a row of 4 at pitch 10: 4097 lattices of one shape.
    rows = [square(10 * i, 0, size) for size in range(1, 4098) for i in range(4)]
    data = library(structure("A", *rows))
    compacted, _ = load_bytes(tmp_path, data, compact=True)
    names = composites(compacted)
    assert len(names) == 2
    assert sorted(sum(len(s) for s in compacted[n].structures.values()) for n in names) == [1, 4096]
    assert [(r.columns, r.rows, units(r.spacing)) for r in compacted["A"].references] == [(4, 1, (1000, 0))] * 2
    assert len(compacted["A"].get_structures((1, 0))) == 4 * 4097


def fnv1a(data, basis=0x14650FB0739D0383):
    h = basis
    for b in data:
        h = ((h ^ b) * 0x100000001B3) % 2**64
    return h


def test_composite_names_hash_the_contents_and_avoid_taken_names(tmp_path):
    # A 4-square row: its composite holds the square at offset (0, 0). The square's ring starts at
    # its smallest vertex and runs the way whose vertices are smaller: (0,0) (0,200) (200,200) (200,0).
    ring = [(0, 0), (0, 200), (200, 200), (200, 0)]
    key = bytes([0, 0]) + struct.pack(">QQQ", 1, 0, 4) + b"".join(struct.pack(">qq", *p) for p in ring)
    key += bytes(8) + struct.pack(">qq", 0, 0)
    expected = f"{PREFIX}{fnv1a(key):016x}"
    row = [square(10 * i, 30) for i in range(4)]
    compacted, _ = load_bytes(tmp_path, library(structure("A", *row)), compact=True)
    assert composites(compacted) == [expected]
    # A cell already named like the composite: the composite takes the suffix.
    data = library(structure(expected, square(0, 0, 9)), structure("A", *row))
    compacted, _ = load_bytes(tmp_path, data, compact=True)
    assert composites(compacted) == sorted([expected, expected + "_1"])
    assert compacted["A"].references[0].component.name == expected + "_1"
    assert units(compacted[expected].bounds()) == (0, 0, 900, 900)


@pytest.mark.parametrize("size, compact, compacted", [
    (None, "auto", False),
    (268_435_455, "auto", False),
    (268_435_456, "auto", True),
    (None, True, True),
    (268_435_456, False, False),
])
def test_the_compact_decision(tmp_path, size, compact, compacted):
    file = tmp_path / "sparse.gds"
    file.write_bytes(library(structure("A", *[square(10 * i, 0) for i in range(5)])))
    if size:
        with open(file, "r+b") as f:
            f.truncate(size)  # zeros after the end of the library, stored sparsely
    result, messages = load(file, compact=compact)
    assert messages == []
    assert bool(composites(result)) == compacted
    assert len(result["A"].get_structures((1, 0))) == 5


def test_filters_in_compact_mode(tmp_path):
    data = library(structure("A", *[square(10 * i, 0, layer=1) for i in range(5)],
                             *[square(10 * i, 50, layer=2) for i in range(5)], *[sref("B", (0, 100 * j)) for j in range(4)]),
                   structure("B", *[square(10 * i, 0, layer=1) for i in range(4)]),
                   structure("X", *[square(10 * i, 0, 3, layer=1) for i in range(4)]))
    result, _ = load_bytes(tmp_path, data, compact=True, cell_names=["A"], layers=[(1, 0)])
    names = composites(result)
    # X is not loaded, so its composite is never made; B's row equals A's row of layer 1.
    assert sorted(result) == sorted(["A", "B"] + names) and len(names) == 1
    assert all(layer == (1, 0) for layer in result["A"].get_structures())
    assert len(result["A"].get_structures((1, 0))) == 5 + 4 * 4
    (array,) = [r for r in result["A"].references if r.component.name == "B"]
    assert (array.columns, array.rows, units(array.spacing)) == (1, 4, (0, 10000))


def test_missing_targets_warn_once_and_place_nothing(tmp_path):
    data = library(structure("A", *[sref("GONE", (10 * i, 0)) for i in range(6)], sref("GONE", (1, 1))))
    result, messages = load_bytes(tmp_path, data, compact=True)
    assert messages == ["cell 'GONE' missing in layout"]
    assert sorted(result) == ["A"] and result["A"].references == []


def test_properties_are_copied_per_placed_object(tmp_path):
    elements = [square(10 * i, 0, props=[(1, "p")]) for i in range(4)] + [square(500, 0, props=[(1, "p")])]
    elements += [sref("B", (10 * i, 100), props=[(2, "r")]) for i in range(2)]
    data = library(structure("A", *elements), structure("B", square(0, 0)))
    result, _ = load_bytes(tmp_path, data, compact=True)
    (composite,) = composites(result)
    (in_composite,) = result[composite].structures[(1, 0)]
    (single,) = result["A"].structures[(1, 0)]
    assert in_composite.properties.S_GDS_PROPERTY == (1, b"p\x00") == single.properties.S_GDS_PROPERTY
    first, second = [r for r in result["A"].references if r.component.name == "B"]
    assert first.properties.S_GDS_PROPERTY == (2, b"r\x00")
    first.properties.S_GDS_PROPERTY = (2, "changed")
    assert second.properties.S_GDS_PROPERTY == (2, b"r\x00")
    in_composite.properties.S_GDS_PROPERTY = (1, "changed")
    assert single.properties.S_GDS_PROPERTY == (1, b"p\x00")


def test_boxes_circles_and_cycles_in_compact_mode(tmp_path):
    # BOX elements keep their own prototype beside equal boundaries; a self-placing cell loads with
    # the cycle warning.
    elements = [box([(10 * i, 0), (10 * i + 2, 0), (10 * i + 2, 2), (10 * i, 2)]) for i in range(4)]
    elements += [square(10 * i, 0) for i in range(4)] + [sref("A", (0, 500))]
    data = library(structure("A", *elements))
    result, messages = load_bytes(tmp_path, data, compact=True)
    assert messages == ["reference cycle detected"]
    assert len(composites(result)) == 1
    (composite,) = composites(result)
    assert len(result[composite].structures[(1, 0)]) == 2


def written_component():
    leaf = tr.Component("LEAF", TECHNOLOGY)
    leaf.add((2, 0), tr.Rectangle((0, 0), (1, 1)))
    top = tr.Component("TOP", TECHNOLOGY)
    for i in range(8):
        for j in range(3):
            top.add((1, 0), tr.Rectangle((3 * i, 4 * j), (3 * i + 1, 4 * j + 2)))
            top.add((1, 1), tr.Polygon([(3 * i, 4 * j), (3 * i + 1, 4 * j), (3 * i, 4 * j + 1)]))
        top.add_reference(tr.Reference(leaf, (5 * i, -10)))
        top.add_reference(tr.Reference(leaf, (5 * i, -20), rotation=90))
    top.add((3, 0), tr.Circle(1, (50, 50)), tr.Circle(1, (60, 50)), tr.Circle(1, (70, 50)), tr.Circle(1, (80, 50)))
    top.add((1, 0), tr.Rectangle((100, 100), (101, 102)))
    top.add_reference(tr.Reference(leaf, (-7, -7), x_reflection=True))
    return top


@pytest.mark.parametrize("suffix", ["gds", "oas"])
def test_compacted_loads_equal_normal_loads_and_round_trip(tmp_path, suffix):
    file = tmp_path / f"in.{suffix}"
    getattr(written_component(), f"write_{suffix}")(str(file))
    normal, messages = load(file, compact=False)
    assert messages == []
    compacted, messages = load(file, compact=True)
    assert messages == [] and composites(compacted)
    assert_same_flat(compacted, normal, ["TOP", "LEAF"])
    assert len(compacted["TOP"].references) < len(normal["TOP"].references)
    again = tmp_path / f"again.{suffix}"
    getattr(compacted["TOP"], f"write_{suffix}")(str(again))
    reread, _ = load(again, compact=False)
    assert_same_flat(reread, normal, ["TOP", "LEAF"])


# ---- Past the in-memory budget: origins spilled to temporary files ----

BUDGET_ORIGINS = 65_536  # 1 MiB of 16-byte origins


@pytest.fixture
def scratch(tmp_path):
    """A temporary directory for the load's files; the test checks it is left empty."""
    directory = tmp_path / "scratch"
    directory.mkdir()
    return directory


def in_memory(path, **kwargs):
    """A load that keeps every origin in memory (the reference form)."""
    previous = tr.extension._set_compact_origin_budget(1 << 40)
    try:
        return load(path, **kwargs)
    finally:
        tr.extension._set_compact_origin_budget(previous)


def summary(result):
    """Every component's references (target, repetition, transformation) and structures, as sets."""
    out = {}
    for name, component in result.items():
        references = sorted((r.component.name, r.columns, r.rows, units(r.origin), units(r.spacing), r.rotation,
                             r.scaling, r.x_reflection) for r in component.references)
        structures = sorted((tuple(layer), type(s).__name__, units(s.bounds()))
                            for layer, items in component.structures.items() for s in items)
        out[name] = (references, structures)
    return out


def budget_file(count):
    return library(structure("A", *[square(3 * (k % 300), 5 * (k // 300)) for k in range(count)]))


def mixed_file(origins):
    """`origins` origins in all: a square grid, rows of another square on equal lattices (one shared
    composite), a column found only along y, duplicates, a grid of placements with strays, three
    placements too few for a lattice, stray squares to fill up, and one shape in each placed cell."""
    elements = [square(3 * i, 5 * j) for i in range(250) for j in range(200)]
    elements += [square(2000 + 4 * i, 40 * j, 1) for j in range(100) for i in range(4)]
    elements += [square(-500, 9 * j, 3) for j in range(7)]
    elements += [square(0, 0), square(0, 0), square(0, 5)]  # at row starts: the rows stay whole
    elements += [sref("B", (7 * i, -100 - 11 * j)) for i in range(100) for j in range(100)]
    elements += [sref("B", (-9000 - k * k, 77)) for k in range(3)]
    elements += [sref("C", (-3000 + 10 * i, -4000)) for i in range(3)]
    strays = origins - len(elements) - 2
    assert strays > 0
    elements += [square(-20_000 - 17 * k - k * k, 3000 + k % 2, 2) for k in range(strays)]
    return library(structure("A", *elements), structure("B", square(0, 0, layer=2)),
                   structure("C", square(0, 0, 3, layer=3)))


@pytest.mark.parametrize("origins", [BUDGET_ORIGINS, BUDGET_ORIGINS + 1])
def test_spilled_loads_equal_in_memory_loads(tmp_path, scratch, origins):
    # At the budget everything stays in memory; one origin more goes through the spill file. Both
    # give exactly the lattices, composites (same names) and singles of an in-memory load.
    file = tmp_path / "mixed.gds"
    file.write_bytes(mixed_file(origins))
    compacted, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == [] and os.listdir(scratch) == []
    reference, _ = in_memory(file, compact=True)
    assert summary(compacted) == summary(reference)
    assert len(composites(compacted)) == 3  # the grid, the rows, the column
    references, structures = summary(compacted)["A"]
    assert sorted((c, r) for _, c, r, *_ in references if c * r > 1) == [(1, 7), (4, 100), (100, 100), (250, 200)]
    singles = len(structures) + sum(1 for _, c, r, *_ in references if c * r == 1)
    assert singles == origins - 2 - 250 * 200 - 400 - 7 - 100 * 100
    normal, _ = load(file, compact=False)
    assert_same_flat(compacted, normal, ["A"])


def test_spilled_shapes_seen_once_to_three_times(tmp_path, scratch):
    # Past the budget, with nearly every shape its own prototype placed one to three times (as in a
    # file of shapes that do not repeat): each is placed where it was, on its layer, as in memory.
    elements = [square(3 * (k % 300), 5 * (k // 300)) for k in range(BUDGET_ORIGINS)]
    elements += [square(-40 * (k + 1), 7 * copy, size=3 + k, layer=1 + k % 3) for k in range(400)
                 for copy in range(1 + k % 3)]
    file = tmp_path / "seen_once.gds"
    file.write_bytes(library(structure("A", *elements)))
    compacted, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == [] and os.listdir(scratch) == []
    reference, _ = in_memory(file, compact=True)
    assert summary(compacted) == summary(reference)
    normal, _ = load(file, compact=False)
    assert_same_flat(compacted, normal, ["A"])


def comb(x, y, teeth, pitch, height):
    """An outline of teeth + 2 vertices: a zigzag top edge over a flat bottom."""
    top = [(x + pitch * k, y + height + (k % 2) * pitch) for k in range(teeth)]
    return top + [(x + pitch * (teeth - 1), y), (x, y)]


def sorted_vertices(result, name):
    """(layer, its vertices in the order of their values) of every structure, in internal units."""
    return sorted((tuple(layer), sorted(map(tuple, np.round(np.asarray(s.vertices) * 1e5).astype(np.int64).tolist())))
                  for layer, items in result[name].structures.items() for s in items)


def test_rings_seen_once_of_every_size_keep_their_vertices(tmp_path, scratch):
    # Outlines that never repeat wait in shared blocks until they are placed: small ones by the
    # thousand among the largest rings a GDSII record holds, and rings whose offsets from their
    # corner leave 32 bits (twice the room a vertex, beyond a block's size), each placed with
    # exactly its own vertices.
    elements = []
    for k, (teeth, pitch) in enumerate([(4_000, 3), (8_188, 3), (200, 9_000_000), (5_000, 5_000), (8_188, 3_000)]):
        elements += [boundary(comb(-40 * j, 1000 * (k * 200 + j), 3 + j % 5, 7 + j + 300 * k, 5)) for j in range(200)]
        elements.append(boundary(comb(100, -100 - 10_000 * k, teeth, pitch, 50), layer=2))
    file = tmp_path / "rings.gds"
    file.write_bytes(library(structure("A", *elements)))
    compacted, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == [] and os.listdir(scratch) == [] and not composites(compacted)
    normal, _ = load(file, compact=False)
    assert sorted_vertices(compacted, "A") == sorted_vertices(normal, "A")
    assert len(compacted["A"].structures[(2, 0)]) == 5


def cyclic_rings(result, name):
    """Every polygon's vertices in internal units, in their order from their smallest vertex."""
    out = []
    for layer, items in result[name].structures.items():
        for s in items:
            ring = [tuple(p) for p in np.round(np.asarray(s.vertices) * 1e5).astype(np.int64).tolist()]
            start = ring.index(min(ring))
            out.append((tuple(layer), ring[start:] + ring[:start]))
    return sorted(out)


def signed_doubled_area(ring):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(ring, ring[1:] + ring[:1]))


def test_rings_seen_once_among_rings_seen_again(tmp_path, scratch):
    # Rings seen once share their blocks with rings seen again later (three in four), which leaves
    # those blocks mostly empty, then fill blocks of their own; drawn either way round. Each keeps
    # its own vertices in its order, on its layer.
    def ring(k):
        outline = comb(-40 * k, 1000 * k, 3 + k % 5, 7 + k, 5)
        return outline[::-1] if k % 3 == 0 else outline
    elements = [boundary(ring(k), layer=1 + k % 2) for k in range(3000)]
    elements += [boundary([(x + 5, y - 3) for x, y in ring(k)], layer=1 + k % 2) for k in range(3000) if k % 4]
    elements += [boundary(ring(k), layer=3) for k in range(3000, 6000)]
    file = tmp_path / "mixed.gds"
    file.write_bytes(library(structure("A", *elements)))
    compacted, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == [] and os.listdir(scratch) == []
    normal, _ = load(file, compact=False)
    assert cyclic_rings(compacted, "A") == cyclic_rings(normal, "A")


# Outlines (file units) drawn either way round, with repeated vertices, across the ranges where the
# load packs them from its own survey (file values within 2^30, steps within 32 bits) and past them.
FAR = 2**30 // 100  # 1 nm file units, 0.01 nm internal units
OUTLINES = {
    "counter-clockwise": [(0, 0), (40, 0), (50, 30), (10, 45), (-3, 20)],
    "four vertices": [(0, 0), (40, 0), (50, 30), (10, 45)],
    "clockwise": [(0, 0), (10, 45), (50, 30), (40, 0), (30, -3)],
    "repeated vertices": [(0, 0), (0, 0), (40, 0), (50, 30), (50, 30), (10, 45), (-3, 20), (0, 0)],
    "clockwise repeats": [(0, 0), (10, 45), (10, 45), (50, 30), (40, 0), (0, 0), (0, 0)],
    "just inside": [(FAR - 60, -FAR), (FAR - 1, -FAR + 5), (FAR - 30, -FAR + 40)],
    "across the bound": [(FAR - 10, 0), (FAR + 20, 3), (FAR, 30)],
    "file values past 2^30": [(2**30 + 5, -7), (2**30 + 90, 0), (2**30 + 40, 60)],
    "clockwise past 2^30": [(2**31 - 99, 9), (2**31 - 60, 70), (2**31 - 2, 4), (2**31 - 30, -20), (2**31 - 80, -9)],
    "wide offsets": [(-2**31 + 5, 0), (2**31 - 1, 5), (0, 70)],
}


@pytest.mark.parametrize("name", list(OUTLINES))
def test_outlines_keep_their_order_and_orientation(tmp_path, scratch, name):
    points = OUTLINES[name]
    # Three outlines seen once each (the first vertex moved a little), one seen twice.
    elements = [boundary([(p[0] - k * (p == points[0]), p[1] + 1000 * k) for p in points]) for k in range(3)]
    elements += [boundary(points, layer=2) for _ in range(2)]
    file = tmp_path / "outlines.gds"
    file.write_bytes(library(structure("A", *elements)))
    compacted, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == [] and os.listdir(scratch) == []
    normal, _ = load(file, compact=False)
    rings = cyclic_rings(compacted, "A")
    assert rings == cyclic_rings(normal, "A")
    assert [layer for layer, _ in rings] == [(1, 0)] * 3 + [(2, 0)] * 2
    assert all(len(ring) >= 3 and signed_doubled_area(ring) > 0 for _, ring in rings)


@pytest.mark.parametrize("kind", ["placements", "rectangles"])
def test_large_grids_with_strays(tmp_path, scratch, kind):
    # 90,000 placements or 70,000 rectangles on a grid, each well past the budget, and strays.
    if kind == "placements":
        grid = [sref("B", (20 * i, 30 * j)) for i in range(300) for j in range(300)]
        strays = [sref("B", (-1000 - k * k, 7 * k + 1)) for k in range(9)]
    else:
        grid = [square(20 * i, 30 * j) for i in range(350) for j in range(200)]
        strays = [square(-1000 - k * k, 7 * k + 1) for k in range(9)]
    file = tmp_path / "grid.gds"
    file.write_bytes(library(structure("A", *strays[:4], *grid, *strays[4:]), structure("B", square(0, 0, layer=2))))
    result, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == [] and os.listdir(scratch) == []
    top = result["A"]
    arrays = [r for r in top.references if r.columns * r.rows > 1]
    (array,) = arrays
    assert units(array.origin) == (0, 0) and units(array.spacing) == (2000, 3000)
    singles = [r for r in top.references if r.columns * r.rows == 1]
    if kind == "placements":
        assert (array.component.name, array.columns, array.rows) == ("B", 300, 300)
        assert sorted(units(r.origin) for r in singles) == sorted((-100000 - 100 * k * k, 700 * k + 100) for k in range(9))
        assert composites(result) == [] and (1, 0) not in top.structures
    else:
        assert (array.component.name, array.columns, array.rows) == (composites(result)[0], 350, 200)
        assert singles == []
        assert sorted(units(s.bounds())[:2] for s in top.structures[(1, 0)]) == sorted(
            (-100000 - 100 * k * k, 700 * k + 100) for k in range(9))


def test_spilled_prototypes_outside_the_load_set_and_of_missing_cells_are_dropped(tmp_path, scratch):
    # X's 70,000 squares make the load spill but X is not loaded: its origins are read and dropped
    # and no composite of it is made. A's placements of a missing cell give one warning.
    data = library(structure("A", *[square(10 * i, 0) for i in range(5)], *[sref("GONE", (6 * i, 9)) for i in range(8)]),
                   structure("X", *[square(10 * i, 10 * j, 3) for i in range(350) for j in range(200)]))
    file = tmp_path / "in.gds"
    file.write_bytes(data)
    result, messages = load(file, compact=True, cell_names=["A"], temp_dir=scratch)
    assert messages == ["cell 'GONE' missing in layout"] and os.listdir(scratch) == []
    (name,) = composites(result)
    assert sorted(result) == ["A", name]
    ((columns, rows),) = [(r.columns, r.rows) for r in result["A"].references]
    assert (columns, rows) == (5, 1)
    whole, messages = load(file, compact=True, temp_dir=scratch)
    assert messages == ["cell 'GONE' missing in layout"] and len(composites(whole)) == 2


def test_temporary_files_are_removed_and_a_missing_directory_is_named(tmp_path, scratch):
    # 70,000 placements at a database unit of 1 m: the last one's origin leaves the coordinate range
    # when it is scaled, after the squares before it went through both passes.
    elements = [square(i, j) for i in range(40) for j in range(40)]
    elements += [sref("B", (k % 300, k // 300)) for k in range(70_000)] + [sref("B", (2_000_000_000, 5))]
    failing = tmp_path / "failing.gds"
    failing.write_bytes(library(structure("A", *elements), structure("B"), unit=1.0, user_unit=1e6))
    for temp_dir in (scratch, None):
        with pytest.raises(RuntimeError, match="^GDSII SREF coordinate: scaled value is outside the coordinate range$"):
            tr.load_layout(failing, technology=TECHNOLOGY, compact=True, temp_dir=temp_dir)
    assert os.listdir(scratch) == []
    file = tmp_path / "in.gds"
    file.write_bytes(budget_file(BUDGET_ORIGINS + 1))
    result, _ = load(file, compact=True, temp_dir=scratch)
    assert len(result["A"].get_structures((1, 0))) == BUDGET_ORIGINS + 1
    assert os.listdir(scratch) == []
    with pytest.raises(RuntimeError) as info:
        tr.load_layout(file, technology=TECHNOLOGY, compact=True, temp_dir=tmp_path / "missing")
    assert str(info.value).endswith(": Unable to create compact-layout spill file: " + os.strerror(2))
    # Normal mode has no budget.
    result, _ = load(file, compact=False)
    assert len(result["A"].structures[(1, 0)]) == BUDGET_ORIGINS + 1


@pytest.mark.parametrize("written", [False, True])
@pytest.mark.parametrize("blocks", [False, True])
def test_oasis_placements_merged_by_late_names_form_one_group_while_spilled(tmp_path, scratch, blocks, written):
    # Even columns place B by name, odd columns by a reference number named only at the end: the
    # two prototypes become one when the names resolve, and their origins one 300 × 240 array.
    # Interleaved by column, or as two blocks in row order around a row of rectangles (a prototype
    # between the two): the spill records are then in the order of the original prototypes but not
    # of the merged ones, and still have to be sorted, in memory or (`written`, with a lowered
    # budget) in the spill file.
    from oasis_format import file_with, sint, string, uint

    def placement(i, j):
        head = uint(17) + (bytes([0xB0]) + string("B") if i % 2 == 0 else bytes([0xF0]) + uint(0))
        return head + sint(10 * i) + sint(20 * j)

    body = uint(14) + string("B") + uint(20) + bytes([0x7B]) + uint(2) + uint(0) + uint(3) + uint(4) + sint(0) + sint(0)
    body += uint(14) + string("A")
    rectangles = b"".join(uint(20) + bytes([0x7B]) + uint(1) + uint(0) + uint(2) + uint(2) + sint(5 * k) + sint(-50)
                          for k in range(5))
    if blocks:
        for parity in (0, 1):
            body += b"".join(placement(i, j) for j in range(240) for i in range(parity, 300, 2))
            body += rectangles if parity == 0 else b""
    else:
        body += b"".join(placement(i, j) for i in range(300) for j in range(240)) + rectangles
    body += uint(4) + string("B") + uint(0)
    file = tmp_path / "late.oas"
    file.write_bytes(file_with(body))
    previous = tr.extension._set_compact_origin_budget(16 if written else BUDGET_ORIGINS * 16)
    try:
        result, messages = load(file, compact=True, temp_dir=scratch)
    finally:
        tr.extension._set_compact_origin_budget(previous)
    assert messages == [] and os.listdir(scratch) == []
    (array,) = [r for r in result["A"].references if r.component.name == "B"]
    assert array.component is result["B"]
    assert (array.columns, array.rows, units(array.origin), units(array.spacing)) == (300, 240, (0, 0), (1000, 2000))
    (row,) = [r for r in result["A"].references if r.component.name != "B"]
    assert (row.columns, row.rows, units(row.origin), units(row.spacing)) == (5, 1, (0, -5000), (500, 0))


@pytest.mark.parametrize("order", ["rows", "columns", "reversed", "shuffled"])
def test_spill_orders_with_a_lowered_budget(tmp_path, scratch, order):
    # One origin in memory, so even small files spill; the spill file is in prototype order (read
    # in place) or not (sorted first). Both equal the in-memory form.
    import random

    points = [(4 * i, 6 * j) for j in range(5) for i in range(7)]
    if order == "columns":
        points.sort()
    elif order == "reversed":
        points.reverse()
    elif order == "shuffled":
        random.Random(3).shuffle(points)
    # Strays above the grid, so that in row order the squares' origins stay in (y, x) order.
    elements = [square(x, y) for x, y in points] + [square(-100 - k * k, 1000 + k) for k in range(5)]
    elements += [sref("B", (x, y + 100)) for x, y in points]
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", *elements), structure("B", square(0, 0, layer=2))))
    reference, _ = in_memory(file, compact=True)
    previous = tr.extension._set_compact_origin_budget(16)
    try:
        result, messages = load(file, compact=True, temp_dir=scratch)
    finally:
        tr.extension._set_compact_origin_budget(previous)
    assert messages == [] and os.listdir(scratch) == []
    assert summary(result) == summary(reference)
    assert sorted((r.columns, r.rows) for r in result["A"].references) == [(7, 5), (7, 5)]
    assert len(result["A"].structures[(1, 0)]) == 5


def in_order(result):
    """Every component's references and structures, in the order the load gives them."""
    return {name: ([(r.component.name, r.columns, r.rows, units(r.origin), units(r.spacing)) for r in c.references],
                   [(tuple(layer), type(s).__name__, units(s.bounds())) for layer, items in c.structures.items()
                    for s in items])
            for name, c in result.items()}


@pytest.mark.parametrize("shapes", ["lattices", "thousands"])
def test_spill_records_held_in_memory_equal_those_written(tmp_path, scratch, shapes):
    # Past the origin budget the spill records wait in memory (up to 64 budgets) or, past that, go
    # to the spill file. Shapes of six sizes come shuffled, each on a lattice of its own with strays
    # (two or three where no lattice forms, and copies at one place), with placements among them;
    # or squares of 2,500 sizes twice each (more prototypes than one pass of the sort in memory
    # orders): both ways give the very same references and structures in the same order.
    import random

    rng = random.Random(11)
    elements = []
    if shapes == "lattices":
        for size in range(2, 8):
            elements += [square(10 * size * i, 9 * j, size=size) for i in range(4) for j in range(3)]
            elements += [square(-50 - 7 * k * size, 300 + 13 * k * k, size=size) for k in range(size % 3 + 1)]
            elements += [square(-900, -900 + size, size=size)] * 2
        elements += [sref("B", (5 * i, -200 - 3 * i * i)) for i in range(3)]
    else:
        elements += [square(7 * k + copy, -5 * k * copy, size=k + 1) for k in range(2500) for copy in range(2)]
    rng.shuffle(elements)
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", *elements), structure("B", square(0, 0, layer=2))))
    reference, _ = in_memory(file, compact=True)
    loads = {}
    for way, budget in (("written", 16), ("held", 512 if shapes == "lattices" else 4096)):
        assert len(elements) > budget // 16 and (len(elements) > budget * 64 // 24) == (way == "written")
        previous = tr.extension._set_compact_origin_budget(budget)
        try:
            loads[way], messages = load(file, compact=True, temp_dir=scratch)
        finally:
            tr.extension._set_compact_origin_budget(previous)
        assert messages == [] and os.listdir(scratch) == []
    assert in_order(loads["held"]) == in_order(loads["written"])
    assert summary(loads["held"]) == summary(reference)
    assert len(composites(loads["held"])) == (6 if shapes == "lattices" else 0)  # one per lattice pitch


# ---- Files written by gdstk and KLayout ----


def peer_summary(result, name):
    shapes = flat_shapes(result[name])
    return len(shapes), round(sum(s[2] for s in shapes), 6), tuple(np.round(np.asarray(result[name].bounds()), 6).ravel())


def test_gdstk_and_klayout_grids_load_compacted(tmp_path):
    gdstk = pytest.importorskip("gdstk")
    kdb = pytest.importorskip("klayout.db")
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (1, 2), layer=2))
    top = lib.new_cell("TOP")
    for i in range(12):
        for j in range(5):
            top.add(gdstk.rectangle((4 * i, 3 * j), (4 * i + 1, 3 * j + 1), layer=1))
            top.add(gdstk.Polygon([(4 * i, 3 * j + 50), (4 * i + 2, 3 * j + 50), (4 * i, 3 * j + 51)], layer=3))
        top.add(gdstk.Reference(leaf, (6 * i, -30)))
    top.add(gdstk.rectangle((99, 99), (100, 100), layer=1))
    gds = tmp_path / "peer.gds"
    lib.write_gds(str(gds))
    layout = kdb.Layout()
    layout.read(str(gds))
    cell = layout.cell("TOP")
    for i in range(6):
        cell.shapes(layout.layer(4, 0)).insert(kdb.Box(7000 * i, 90000, 7000 * i + 2000, 91000))
    oas = tmp_path / "peer.oas"
    layout.write(str(oas))
    for file in (gds, oas):
        normal, _ = load(file, compact=False)
        compacted, messages = load(file, compact=True)
        assert messages == [] and composites(compacted)
        for name in ("TOP", "LEAF"):
            assert peer_summary(compacted, name) == peer_summary(normal, name)
        assert_same_flat(compacted, normal, ["TOP", "LEAF"])


# ---- Damaged files in compact mode ----


@pytest.mark.robustness
@pytest.mark.parametrize("spilled", [False, True])
def test_damaged_files_load_or_raise_in_compact_mode(tmp_path, scratch, spilled):
    # Compact loads in memory and through the spill file (a budget of one origin): the intact file
    # equals its normal load; changed and cut copies load or raise an ordinary error, and every
    # temporary file is removed either way.
    import random

    file = tmp_path / "in.gds"
    intact = grid_cell()
    file.write_bytes(intact)
    normal, _ = load(file, compact=False)
    previous = tr.extension._set_compact_origin_budget(1 if spilled else 1 << 40)
    try:
        compacted, messages = load(file, compact=True, temp_dir=scratch)
        assert messages == [] and composites(compacted)
        assert_same_flat(compacted, normal, ["A"])
        rng = random.Random(29)
        copies = [intact[:end] for end in range(0, len(intact), 97)]
        for _ in range(150):
            damaged = bytearray(intact)
            for _ in range(rng.choice((1, 2, 4))):
                damaged[rng.randrange(len(damaged))] = rng.choice((0, 0xFF, 0x7F, 0x80, rng.randrange(256)))
            copies.append(bytes(damaged))
        refused = 0
        for damaged in copies:
            file.write_bytes(damaged)
            try:
                load(file, compact=True, temp_dir=scratch)
            except (RuntimeError, ValueError, MemoryError):
                refused += 1
            assert os.listdir(scratch) == []
        assert refused >= len(intact) // 97
    finally:
        tr.extension._set_compact_origin_budget(previous)
