"""Loading GDSII hierarchies with load_layout: paths, labels, references and arrays, the cell-name
filter, missing cells and cycles, round trips of files we write, files written by gdstk and
KLayout, and damaged hierarchy files."""

import math
import random
import warnings

import numpy as np
import pytest

import sorvex

import tessarindle as tr
from gds_bytes import (AREF, COLROW, LAYER, NODE, NODETYPE, PATH, SNAME, STRING, TEXT, TEXTTYPE, aref, boundary,
                       element, int16, label, library, offset_of, path, properties, sref, structure, text, xy)
from child_process import run_code

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
SQUARE = [(0, 0), (10, 0), (10, 10), (0, 10)]


def load(tmp_path, data, **kwargs):
    file = tmp_path / "in.gds"
    file.write_bytes(data)
    kwargs.setdefault("technology", TECHNOLOGY)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = tr.load_layout(file, **kwargs)
    return result, [str(w.message) for w in caught]


def load_error(tmp_path, data):
    file = tmp_path / "in.gds"
    file.write_bytes(data)
    with pytest.raises(RuntimeError) as info:
        tr.load_layout(file, technology=TECHNOLOGY)
    return str(info.value), str(file)


def units(values):
    """Micrometres as internal units (integers), elementwise."""
    return tuple(int(v) for v in np.round(np.asarray(values, dtype=float).ravel() * 1e5))


def instances(component):
    """(target, x, y, rotation, scaling, x_reflection) of every placed copy, internal units."""
    out = []
    for reference in component.references:
        ox, oy = units(reference.origin)
        sx, sy = units(reference.spacing)
        for j in range(reference.rows):
            for i in range(reference.columns):
                out.append((reference.component.name, ox + i * sx, oy + j * sy, round(reference.rotation % 360, 9),
                            round(reference.scaling, 12), reference.x_reflection))
    return sorted(out)


def array_shape(reference):
    return reference.columns, reference.rows, units(reference.origin), units(reference.spacing)


# ---- Paths ----


@pytest.mark.parametrize("path_type, extensions, width, caps", [
    (None, None, 10, (0.0, 0.0)),
    (0, None, 10, (0.0, 0.0)),
    (1, None, 10, ("round", "round")),
    (2, None, 10, (0.5, 0.5)),
    (4, (25, 50), 100, (0.25, 0.5)),
    (4, (25, 50), 0, (0.0, 0.0)),
    (4, (-10, 0), 20, (-0.5, 0.0)),
])
def test_path_types_become_caps(tmp_path, path_type, extensions, width, caps):
    data = library(structure("A", path([(0, 0), (1000, 0), (1000, 500)], width, path_type=path_type,
                                       extensions=extensions)))
    result, messages = load(tmp_path, data)
    (loaded,) = result["A"].structures[(1, 0)]
    assert isinstance(loaded, tr.Path) and messages == []
    assert loaded.caps == caps
    assert loaded.scale_profile
    assert units(loaded.spine()) == (0, 0, 100000, 0, 100000, 50000)


# (vertices in nm, width (negative: absolute), path type, extensions, caps as Path takes them)
PATHS_AS_BUILT = [
    ([(0, 0), (1000, 0), (1000, 500)], 10, None, None, (0, 0)),
    ([(0, 0), (1000, 0), (1000, 500)], 10, 1, None, "round"),
    ([(0, 0), (1000, 0), (1000, 500)], 10, 2, None, (0.5, 0.5)),
    ([(0, 0), (1000, 0), (1000, 500)], 100, 4, (25, 50), (0.25, 0.5)),
    ([(0, 0), (1000, 0)], 0, 4, (25, 50), (0, 0)),
    ([(0, 0), (600, 0)], 0, 0, None, (0, 0)),
    ([(0, 0), (0, 0), (500, 0), (500, 0), (500, 300)], 20, 0, None, (0, 0)),
    ([(0, 0), (300, 400), (0, 0)], -10, 2, None, (0.5, 0.5)),
    ([(70, 80)], 10, 0, None, (0, 0)),
    ([(70, 80), (70, 80)], 10, 1, None, "round"),
]


def path_as_built(points, width, caps):
    """The path a user builds from the same vertices: an origin and one segment through the rest."""
    points = [(x / 1000, y / 1000) for x, y in points]
    built = tr.Path(points[0], abs(width) / 1000, caps=caps, scale_profile=width >= 0)
    if len(points) > 1:
        built.segment(points[1:], join_limit=1.0, min_evals=0)
    return built


def assert_same_path(a, b):
    assert a == b
    assert (a.caps, a.scale_profile, a.size) == (b.caps, b.scale_profile, b.size)
    assert np.allclose(a.spine(), b.spine(), atol=1e-9, rtol=0)
    assert a.length() == pytest.approx(b.length(), abs=1e-9)
    if a.size > 0:
        assert np.allclose(a.left_vertices(), b.left_vertices(), atol=1e-9, rtol=0)
        assert np.allclose(a.right_vertices(), b.right_vertices(), atol=1e-9, rtol=0)
        assert np.allclose(a.to_polygon().vertices, b.to_polygon().vertices, atol=1e-9, rtol=0)


@pytest.mark.parametrize("points, width, path_type, extensions, caps", PATHS_AS_BUILT)
def test_loaded_paths_equal_the_paths_users_build(tmp_path, points, width, path_type, extensions, caps):
    data = library(structure("A", path(points, width, path_type=path_type, extensions=extensions)))
    result, messages = load(tmp_path, data)
    (loaded,) = result["A"].structures[(1, 0)]
    assert messages == []
    assert_same_path(loaded, path_as_built(points, width, caps))


@pytest.mark.parametrize("edit", [
    lambda p: p.mirror((1, 1)),
    lambda p: p.scale(2.5, (1, 0)),
    lambda p: p.transform((3, 4), 90, 2, True),
    lambda p: p.rotate(30),
    lambda p: p.translate((1, -1)),
    lambda p: p.segment([(4, 4)], width=0.05, offset=0.01),
    lambda p: p.segment([(4, 4)]),
])
def test_editing_a_loaded_path_leaves_the_others_alone(tmp_path, edit):
    # Equal paths, one after the other and on two layers, each edited while the others are watched;
    # a mirror or a reflection changes the offset's sign and must leave the width.
    points = [(0, 0), (1000, 0), (1000, 500)]
    data = library(structure("A", *[path(points, 40, layer=layer, path_type=2) for layer in (1, 1, 2)]))
    result, _ = load(tmp_path, data)
    loaded = result["A"].structures[(1, 0)] + result["A"].structures[(2, 0)]
    for k, target in enumerate(loaded):
        expected = edit(path_as_built(points, 40, (0.5, 0.5)))
        edited = edit(target)
        assert_same_path(edited, expected)
        for other in loaded[k + 1:]:
            assert_same_path(other, path_as_built(points, 40, (0.5, 0.5)))
        assert_same_path(edit(path_as_built(points, 40, (0.5, 0.5))), expected)


def test_updated_copies_of_loaded_paths(tmp_path):
    points = [(0, 0), (1000, 0), (1000, 500)]
    result, _ = load(tmp_path, library(structure("A", path(points, 40), path(points, 40))))
    first, second = result["A"].structures[(1, 0)]
    built = path_as_built(points, 40, (0, 0))
    for kwargs in [dict(width=0.1), dict(width=0.01, offset=0.02, relative=True), dict(width=0.2, offset=-0.03,
                   constant_width=True, constant_offset=True)]:
        assert_same_path(first.updated_copy(**kwargs), built.updated_copy(**kwargs))
        assert_same_path(first, built)
        assert_same_path(second, built)
    copied = first.copy().mirror()
    assert_same_path(copied, path_as_built(points, 40, (0, 0)).mirror())
    assert_same_path(first, built)


def test_absolute_width_does_not_scale_with_the_placement(tmp_path):
    data = library(structure("P", path([(0, 0), (1000, 0)], -10), path([(0, 2000), (1000, 2000)], 10, layer=2)),
                   structure("TOP", sref("P", (0, 0), magnification=2)))
    result, _ = load(tmp_path, data)
    absolute, scaled = result["P"].structures[(1, 0)][0], result["P"].structures[(2, 0)][0]
    assert not absolute.scale_profile and scaled.scale_profile
    placed = [s for structures in result["TOP"].references[0].get_structures().values() for s in structures]
    heights = sorted(units(s.bounds())[3] - units(s.bounds())[1] for s in placed)
    assert heights == [1000, 2000]  # 10 nm wide both, the second doubled by the placement


@pytest.mark.parametrize("unit, width, points, extensions, detail", [
    (1e-9, 3, [(0, 0), (100, 0)], None, None),  # 300 internal units: a multiple of the grid
    (1e-9, 10, [(1, 0), (100, 0)], None, None),
    (1e-10, 10, [(3, 0), (100, 0)], None, "GDSII path coordinate is not representable on the configured Path grid"),
    (1e-10, 5, [(0, 0), (100, 0)], None,
     "GDSII path width or extension is not representable on the configured Path grid"),
    (1e-10, 10, [(0, 0), (100, 0)], (3, 10),
     "GDSII path width or extension is not representable on the configured Path grid"),
    (1e-10, 10, [(0, 0), (100, 0)], (5, 10), None),
    # 50 internal units per database unit: every coordinate on half the grid, widths only when even
    (5e-10, 2, [(1, 0), (101, 3)], (1, 3), None),
    (5e-10, 1, [(0, 0), (100, 0)], None,
     "GDSII path width or extension is not representable on the configured Path grid"),
    (5e-10, 3, [(0, 0), (100, 0)], (2, 2),
     "GDSII path width or extension is not representable on the configured Path grid"),
])
def test_path_grid_rule(tmp_path, unit, width, points, extensions, detail):
    data = library(structure("A", path(points, width, path_type=4 if extensions else None, extensions=extensions)),
                   unit=unit)
    if detail is None:
        result, _ = load(tmp_path, data)
        assert isinstance(result["A"].structures[(1, 0)][0], tr.Path)
        return
    message, file = load_error(tmp_path, data)
    assert message == f"{file}: PATH record at byte {offset_of(data, PATH)} in element conversion: {detail}"


def test_path_geometry_range(tmp_path):
    # With a database unit of 1 m, x = 92233720 lies 3.7e10 internal units below the largest coordinate.
    data = library(structure("A", path([(0, 0), (92233720, 0)], 1)), unit=1.0, user_unit=1.0)
    message, file = load_error(tmp_path, data)
    assert message == (f"{file}: PATH record at byte {offset_of(data, PATH)} in element conversion: GDSII path "
                       "geometry exceeds the coordinate range")
    result, _ = load(tmp_path, library(structure("A", path([(0, 0), (92233720, 0)], 0)), unit=1.0, user_unit=1.0))
    assert len(result["A"].structures[(1, 0)]) == 1


# ---- Labels ----


def test_labels_keep_their_position_and_presentation(tmp_path):
    data = library(structure("A", label("a", (15, -15), anchor=0b1001, reflect=True, magnification=2.5, angle=30),
                             label("b", (3, 4), layer=2, texttype=3),
                             element(NODE, int16(LAYER, 5), int16(NODETYPE, 1), xy((7, 7)))), unit=1e-10)
    result, messages = load(tmp_path, data)
    assert messages == ["current config.grid does not exactly support the GDSII database unit; polygon vertices are "
                        "snapped to config.grid"]
    labels = result["A"].labels
    (a,) = labels[(1, 0)]
    assert (a.text, units(a.origin), a.anchor, a.x_reflection) == ("a", (150, -150), "S", True)
    assert a.scaling == pytest.approx(2.5, abs=1e-15) and a.rotation == pytest.approx(30, abs=1e-12)
    (b,) = labels[(2, 3)]
    assert (b.text, units(b.origin), b.anchor, b.rotation, b.scaling, b.x_reflection) == \
        ("b", (30, 40), "NW", 0, 1, False)
    (node,) = labels[(5, 1)]
    assert (node.text, units(node.origin)) == ("", (70, 70))


def test_vertices_and_texts_of_consecutive_elements(tmp_path):
    # Labels, paths and outlines one after the other, with texts longer than a short string and a
    # label of several points: each element its own vertices and text.
    long_text = "a label text longer than a short string"
    several = element(TEXT, int16(LAYER, 2), int16(TEXTTYPE, 0), xy((1, 1), (2, 2), (3, 3)), text(STRING, long_text))
    data = library(structure("A", label(long_text + " 1", (5, 6)), path([(0, 0), (40, 0), (40, 30)], 4),
                             boundary(SQUARE, layer=3), several, label("b", (7, 8)),
                             path([(0, 50), (20, 50)], 2, layer=4), boundary([(0, 0), (30, 0), (0, 20)], layer=5),
                             label(long_text + " 2", (9, 10))))
    result, _ = load(tmp_path, data)
    component = result["A"]
    assert [(label.text, units(label.origin)) for label in component.labels[(1, 0)]] == [
        (long_text + " 1", (500, 600)), ("b", (700, 800)), (long_text + " 2", (900, 1000))]
    assert [(label.text, units(label.origin)) for label in component.labels[(2, 0)]] == [
        (long_text, (100, 100)), (long_text, (200, 200)), (long_text, (300, 300))]
    (first,) = component.structures[(1, 0)]
    (second,) = component.structures[(4, 0)]
    assert units(first.spine()) == (0, 0, 4000, 0, 4000, 3000)
    assert units(second.spine()) == (0, 5000, 2000, 5000)
    assert (units(component.structures[(3, 0)][0].center), units(component.structures[(3, 0)][0].size)) == \
        ((500, 500), (1000, 1000))
    (triangle,) = component.structures[(5, 0)]
    assert sorted(units(triangle.vertices)[k:k + 2] for k in range(0, 6, 2)) == [(0, 0), (0, 2000), (3000, 0)]


# ---- References ----


def test_sref_transforms_and_properties(tmp_path):
    data = library(structure("B", boundary(SQUARE)),
                   structure("A", sref("B", (3, 4)), sref("B", (-5, 7), reflect=True, magnification=3, angle=270,
                                                          props=[(1, "x"), (1, "y"), (4, "z")])))
    result, messages = load(tmp_path, data)
    plain, transformed = result["A"].references
    assert messages == []
    assert plain.component is result["B"]
    assert (units(plain.origin), plain.rotation, plain.scaling, plain.x_reflection) == ((300, 400), 0, 1, False)
    assert (units(transformed.origin), transformed.x_reflection, transformed.scaling) == ((-500, 700), True, 3)
    assert transformed.rotation == pytest.approx(270, abs=1e-12)
    assert transformed.properties.S_GDS_PROPERTY == ((1, b"y\x00"), (4, b"z\x00"))
    assert list(plain.properties) == []


PLACEMENT_PROPERTIES = [(1, "a value longer than a short string"), (2, "b"), (1, "the last value of attribute 1")]


@pytest.mark.parametrize("unit, placement, count", [
    (1e-9, sref("B", (3, 4), props=PLACEMENT_PROPERTIES), 1),
    # A regular array: one reference.
    (1e-9, element(AREF, text(SNAME, "B"), int16(COLROW, 3, 2), xy((0, 0), (30, 0), (0, 20)),
                   properties(PLACEMENT_PROPERTIES)), 1),
    # Fractional steps after scaling: one reference per copy.
    (1e-10, element(AREF, text(SNAME, "B"), int16(COLROW, 3, 2), xy((0, 0), (10, 0), (0, 5)),
                    properties(PLACEMENT_PROPERTIES)), 6),
], ids=["sref", "regular array", "array of single references"])
def test_each_reference_has_properties_of_its_own(tmp_path, unit, placement, count):
    data = library(structure("B", boundary(SQUARE)), structure("A", placement), unit=unit)
    references = load(tmp_path, data)[0]["A"].references
    expected = ((1, b"the last value of attribute 1\x00"), (2, b"b\x00"))
    assert len(references) == count
    assert all(reference.properties.S_GDS_PROPERTY == expected for reference in references)
    # Changing one reference's properties leaves every other one as it was.
    for changed in range(count):
        references[changed].properties.marker = changed
        assert [sorted(reference.properties) for reference in references] == \
            [["S_GDS_PROPERTY", "marker"] if k <= changed else ["S_GDS_PROPERTY"] for k in range(count)]
        assert all(reference.properties.S_GDS_PROPERTY == expected for reference in references)


@pytest.mark.parametrize("unit, aref_args, expected", [
    # Regular after scaling: one array reference.
    (1e-9, (3, 2, (0, 0), (30, 0), (0, 20)), [(3, 2, (0, 0), (1000, 1000))]),
    (1e-9, (3, 1, (5, 5), (35, 5), (5, 15)), [(3, 1, (500, 500), (1000, 0))]),
    # Column vector vertical (as written for a quarter turn): columns and rows change places.
    (1e-9, (2, 3, (0, 0), (0, 40), (30, 0)), [(3, 2, (0, 0), (1000, 2000))]),
    # Fractional steps after exact scaling: single references rounded once.
    (1e-10, (3, 1, (0, 0), (10, 0), (0, 5)), [(1, 1, (0, 0), (0, 0)), (1, 1, (33, 0), (0, 0)),
                                               (1, 1, (67, 0), (0, 0))]),
    # Skewed: expanded.
    (1e-9, (2, 1, (0, 0), (20, 20), (0, 10)), [(1, 1, (0, 0), (0, 0)), (1, 1, (1000, 1000), (0, 0))]),
])
def test_aref_becomes_an_array_when_it_stays_regular(tmp_path, unit, aref_args, expected):
    data = library(structure("B", boundary(SQUARE)), structure("A", aref("B", *aref_args)), unit=unit)
    result, _ = load(tmp_path, data)
    assert sorted(array_shape(r) for r in result["A"].references) == sorted(expected)


def test_array_copies_are_their_exact_positions_rounded_once(tmp_path):
    # Arrays whose corners lie a whole number of pitches away and arrays whose copies fall between
    # source units, straight and skewed, at database units of 100 and 10 internal units: every copy
    # is where its exact position, scaled and rounded once (halves away from zero), puts it.
    from fractions import Fraction
    rng = random.Random(7)
    for unit, factor in ((1e-9, 100), (1e-10, 10)):
        arrays = []
        for _ in range(40):
            columns, rows = rng.randint(1, 5), rng.randint(1, 4)
            origin = (rng.randint(-999, 999), rng.randint(-999, 999))
            if rng.random() < 0.5:
                pitch = [(rng.randint(-60, 60), rng.choice([0, rng.randint(-9, 9)])) for _ in range(2)]
                column = (origin[0] + columns * pitch[0][0], origin[1] + columns * pitch[0][1])
                row = (origin[0] + rows * pitch[1][1], origin[1] + rows * pitch[1][0])
            else:
                column = (origin[0] + rng.randint(-200, 200), origin[1] + rng.choice([0, rng.randint(-50, 50)]))
                row = (origin[0] + rng.choice([0, rng.randint(-50, 50)]), origin[1] + rng.randint(-200, 200))
            arrays.append((columns, rows, origin, column, row))
        data = library(structure("B", boundary(SQUARE)), structure("A", *(aref("B", *a) for a in arrays)), unit=unit)
        result, _ = load(tmp_path, data)

        def rounded(value):
            whole = int(abs(value) + Fraction(1, 2))
            return whole if value >= 0 else -whole

        expected = []
        for columns, rows, origin, column, row in arrays:
            for i in range(columns):
                for j in range(rows):
                    position = [Fraction(origin[k]) + Fraction(i * (column[k] - origin[k]), columns) +
                                Fraction(j * (row[k] - origin[k]), rows) for k in range(2)]
                    expected.append(("B", rounded(position[0] * factor), rounded(position[1] * factor), 0, 1, False))
        assert instances(result["A"]) == sorted(expected)


def test_rotated_arrays(tmp_path):
    data = library(structure("B", boundary(SQUARE)),
                   structure("A", aref("B", 2, 2, (0, 0), (20, 0), (0, 20), angle=45),
                             aref("B", 2, 3, (0, 0), (0, 60), (60, 0), angle=90, reflect=True)))
    result, _ = load(tmp_path, data)
    shapes = sorted(array_shape(r) + (round(r.rotation), r.x_reflection) for r in result["A"].references)
    assert shapes == [(1, 1, (0, 0), (0, 0), 45, False), (1, 1, (0, 1000), (0, 0), 45, False),
                      (1, 1, (1000, 0), (0, 0), 45, False), (1, 1, (1000, 1000), (0, 0), 45, False),
                      (3, 2, (0, 0), (2000, 3000), 90, True)]


def test_expansion_bound(tmp_path):
    data = library(structure("B"), structure("A", aref("B", 5000, 5000, (0, 0), (5000, 5000), (0, 5000))))
    message, _ = load_error(tmp_path, data)
    assert message == "layout expanded instance count exceeds configured bound"
    # The same count that stays regular is one reference.
    result, _ = load(tmp_path, library(structure("B"), structure("A", aref("B", 5000, 5000, (0, 0), (5000, 0),
                                                                            (0, 5000)))))
    assert array_shape(result["A"].references[0]) == (5000, 5000, (0, 0), (100, 100))


def test_aref_origin_out_of_range(tmp_path):
    data = library(structure("B"), structure("A", aref("B", 2, 1, (0, 0), (2**31 - 1, 0), (0, 1))), unit=1.0,
                   user_unit=1.0)
    message, _ = load_error(tmp_path, data)
    assert message == "GDSII AREF origin: scaled value is outside the coordinate range"


# ---- Cell selection, missing cells, cycles ----


def hierarchy():
    return library(structure("LEAF", boundary(SQUARE)), structure("MID", sref("LEAF", (0, 0)), sref("GONE", (1, 1))),
                   structure("TOP", sref("MID", (0, 0)), sref("GONE", (2, 2)), sref("LOST", (0, 0))),
                   structure("OTHER", boundary(SQUARE)), structure("OTHER"))


@pytest.mark.parametrize("names, loaded", [
    (None, ["LEAF", "MID", "OTHER", "OTHER_DUPLICATE_1", "TOP"]),
    (["TOP"], ["LEAF", "MID", "TOP"]),
    (["MID", "nothing"], ["LEAF", "MID"]),
    (["nothing"], []),
    (["OTHER_DUPLICATE_1"], ["OTHER_DUPLICATE_1"]),
    (["OTHER", "LEAF"], ["LEAF", "OTHER"]),
])
def test_cell_name_filter(tmp_path, names, loaded):
    result, messages = load(tmp_path, hierarchy(), cell_names=names)
    assert sorted(result) == loaded
    if "TOP" in loaded:
        assert messages == ["cell 'GONE' missing in layout; cell 'LOST' missing in layout"] or \
            messages == ["cell 'LOST' missing in layout; cell 'GONE' missing in layout"]
        assert [r.component.name for r in result["TOP"].references] == ["MID"]
    if "MID" in loaded:
        assert [r.component.name for r in result["MID"].references] == ["LEAF"]
    if not loaded or loaded == ["OTHER_DUPLICATE_1"]:
        assert messages == []


@pytest.mark.parametrize("others", [0, 3, 4, 5, 20])
def test_placements_name_the_first_cell_of_a_name(tmp_path, others):
    # With few cells and with many (names looked up one by one, or in a table): the first cell of
    # a name, placed before and after it, and a missing name.
    data = library(structure("TOP", sref("A", (0, 0)), sref("P3", (1, 1)), sref("MISSING", (2, 2))),
                   *(structure(f"P{k}", boundary(SQUARE, layer=3)) for k in range(others)),
                   structure("A", boundary(SQUARE)), structure("A", boundary(SQUARE, layer=2)),
                   structure("LAST", sref("A", (0, 0))))
    result, messages = load(tmp_path, data)
    missing = {"cell 'MISSING' missing in layout"} | ({"cell 'P3' missing in layout"} if others <= 3 else set())
    assert len(messages) == 1 and set(messages[0].split("; ")) == missing
    assert sorted(result) == sorted(["TOP", "A", "A_DUPLICATE_1", "LAST"] + [f"P{k}" for k in range(others)])
    assert [reference.component for reference in result["TOP"].references] == \
        [result["A"]] + ([result["P3"]] if others > 3 else [])
    assert result["TOP"].references[0].component is result["A"]
    assert result["LAST"].references[0].component is result["A"]
    assert list(result["A"].structures) == [(1, 0)]


@pytest.mark.parametrize("depth", [3, 12, 40])
@pytest.mark.parametrize("leaf_first", [False, True])
@pytest.mark.parametrize("closed, names, loaded, warned", [
    (False, None, "all", False),
    (True, None, "all", True),
    (True, ["SIDE"], ["LEAF", "SIDE"], False),
    (True, ["C2"], "below", True),
])
def test_cycles_deep_in_a_hierarchy(tmp_path, depth, leaf_first, closed, names, loaded, warned):
    # A chain TOP, C1 ... C<depth>, every cell of it also placing a shared LEAF (written after
    # them all, or before them: placements leading only to later cells, or to later and earlier
    # ones); closed, the last cell places C2. Few cells and many; the cycle reported only when the
    # selected cells hold it.
    chain = [f"C{k}" for k in range(1, depth + 1)]
    cells = [structure("TOP", sref("C1", (0, 0)), sref("LEAF", (1, 1)))]
    for k, name in enumerate(chain):
        below = [sref(chain[k + 1], (0, 0))] if k + 1 < depth else ([sref("C2", (3, 3))] if closed else [])
        cells.append(structure(name, sref("LEAF", (k, k)), *below))
    cells.insert(0 if leaf_first else len(cells), structure("LEAF", boundary(SQUARE)))
    cells.append(structure("SIDE", sref("LEAF", (0, 0))))
    result, messages = load(tmp_path, library(*cells), cell_names=names)
    if loaded == "all":
        loaded = ["TOP", "LEAF", "SIDE"] + chain
    elif loaded == "below":
        loaded = ["LEAF"] + chain[1:]
    assert sorted(result) == sorted(loaded)
    assert messages == (["reference cycle detected"] if warned else [])
    for name in chain:
        if name in result:
            assert all(r.component is result[r.component.name] for r in result[name].references)


@pytest.mark.parametrize("structures", [
    [structure("A", boundary(SQUARE), sref("A", (5, 5)))],
    [structure("A", boundary(SQUARE), sref("B", (5, 5))), structure("B", sref("A", (1, 1)))],
])
def test_reference_cycles_load_with_a_warning_and_walks_refuse_them(tmp_path, structures):
    result, messages = load(tmp_path, library(*structures, structure("FREE", boundary(SQUARE))))
    assert messages == ["reference cycle detected"]
    a = result["A"]
    assert a.references and a.references[0].component is result[a.references[0].component.name]
    for walk in (a.bounds, a.get_structures, a.flatten, a.get_labels):
        with pytest.raises(RuntimeError, match="nested too deeply"):
            walk()
    # The cycle writes and reads back as it is.
    a.write_gds(tmp_path / "again.gds")
    again, messages = load(tmp_path, (tmp_path / "again.gds").read_bytes())
    assert messages == ["reference cycle detected"] and sorted(again) == sorted(set(result) - {"FREE"})
    assert sorted(result["FREE"].bounds()[1]) == [0.01, 0.01]


def test_deep_hierarchies_do_not_exhaust_the_stack(tmp_path):
    depth = 20000
    cells = [structure("C0", boundary(SQUARE))] + [structure(f"C{k}", sref(f"C{k - 1}", (1, 0))) for k in
                                                   range(1, depth)]
    result, messages = load(tmp_path, library(*reversed(cells)), cell_names=[f"C{depth - 1}"])
    assert len(result) == depth and messages == []
    with pytest.raises(RuntimeError, match="nested too deeply"):
        result[f"C{depth - 1}"].bounds()


# ---- Round trips of files we write ----


def written_hierarchy():
    leaf = tr.Component("LEAF", TECHNOLOGY)
    leaf.add((1, 0), tr.Rectangle((0, 0), (2, 1)), tr.Polygon([(0, 0), (3, 0), (1, 2)]))
    leaf.add((2, 3), tr.Circle(1.5, (5, 5)))
    leaf.add((3, 0), tr.Label("pin", (1, 1), anchor="S", rotation=90))
    leaf.add((4, 0), tr.Path((0, 0), 0.5, caps="round").segment([(5, 0), (5, 5)]))
    top = tr.Component("TOP", TECHNOLOGY)
    references = [
        tr.Reference(leaf, (10, 0)),
        tr.Reference(leaf, (20, 0), rotation=90, columns=3, rows=2, spacing=(10, 20)),
        tr.Reference(leaf, (30, 0), rotation=45, columns=2, rows=2, spacing=(10, 10)),
        tr.Reference(leaf, (40, 0), x_reflection=True, scaling=2, columns=4, rows=1, spacing=(8, 0)),
        tr.Reference(leaf, (50, 5), rotation=180, x_reflection=True),
    ]
    references[0].properties.add_gds_property(3, "ref")
    for reference in references:
        top.add_reference(reference)
    return top, leaf


def structure_summary(component):
    """Layer, type, area and bounds of every structure; a circle's bounds are those of the outline it
    draws (a loaded circle keeps the outline it was read from, and its bounds are that outline's)."""
    out = []
    for layer, structures in component.structures.items():
        for s in structures:
            bounds = s.to_polygon().bounds() if isinstance(s, tr.Circle) else s.bounds()
            out.append((layer, type(s).__name__, round(s.area(), 6), units(bounds)))
    return sorted(out)


@pytest.mark.parametrize("paths_to_polygons", [True, False])
def test_round_trip_of_written_hierarchies(tmp_path, paths_to_polygons):
    top, leaf = written_hierarchy()
    tr.write_layout(tmp_path / "h.gds", top, paths_to_polygons=paths_to_polygons)
    result, messages = load(tmp_path, (tmp_path / "h.gds").read_bytes())
    assert messages == [] and sorted(result) == ["LEAF", "TOP"]
    assert instances(result["TOP"]) == instances(top)
    loaded_leaf = result["LEAF"]
    original = structure_summary(leaf)
    if not paths_to_polygons:
        assert isinstance(loaded_leaf.structures[(4, 0)][0], tr.Path)
    assert [s[:2] for s in structure_summary(loaded_leaf) if s[0] != (4, 0)] == \
        [s[:2] for s in original if s[0] != (4, 0)]
    for (layer, kind, area, bounds), (_, _, area0, bounds0) in zip(structure_summary(loaded_leaf), original):
        assert area == pytest.approx(area0, rel=1e-3) and bounds == pytest.approx(bounds0, abs=100)
    (pin,) = loaded_leaf.labels[(3, 0)]
    assert (pin.text, pin.anchor, pin.rotation, units(pin.origin)) == ("pin", "S", 90, (100000, 100000))
    first = [r for r in result["TOP"].references if units(r.origin) == (1000000, 0)]
    assert first[0].properties.S_GDS_PROPERTY == (3, b"ref\x00")
    # A rotated array is written as an AREF with its counts exchanged and reads back as one array.
    rotated = [r for r in result["TOP"].references if round(r.rotation) == 90]
    assert [array_shape(r) for r in rotated] == [(3, 2, (2000000, 0), (1000000, 2000000))]


# ---- Files written by gdstk and KLayout ----

gdstk = pytest.importorskip("gdstk")
kdb = pytest.importorskip("klayout.db")


def peer_library():
    lib = gdstk.Library(unit=1e-6, precision=1e-9)
    leaf = lib.new_cell("LEAF")
    leaf.add(gdstk.rectangle((0, 0), (2, 1), layer=1, datatype=2))
    leaf.add(gdstk.regular_polygon((5, 5), 2, 7, layer=2))
    poly = gdstk.Polygon([(0, 0), (3, 0), (3, 3), (1, 4)], layer=3)
    poly.set_gds_property(5, "five")
    leaf.add(poly)
    for k, ends in enumerate(["flush", "round", "extended", (0.2, 0.7)]):
        leaf.add(gdstk.FlexPath([(0, 10 + 3 * k), (6, 10 + 3 * k), (6, 12 + 3 * k)], 0.5, ends=ends, layer=4,
                                datatype=k, simple_path=True))
    leaf.add(gdstk.Label("hello", (1, 1), anchor="s", rotation=math.pi / 2, magnification=2, x_reflection=True,
                         layer=5))
    top = lib.new_cell("TOP")
    top.add(gdstk.Reference(leaf, (10, 0)))
    top.add(gdstk.Reference(leaf, (20, 0), rotation=math.pi / 2, x_reflection=True, magnification=2))
    top.add(gdstk.Reference(leaf, (0, 50), columns=3, rows=2, spacing=(20, 30)))
    top.add(gdstk.Reference(leaf, (100, 0), rotation=math.pi / 2, columns=2, rows=3, spacing=(15, 25)))
    top.add(gdstk.Reference(leaf, (200, 0), rotation=math.pi, x_reflection=True, columns=2, rows=2,
                            spacing=(15, 25)))
    top.add(gdstk.Label("top", (-1, -2), layer=6))
    return lib


def ours_summary(result):
    out = {}
    for name, component in result.items():
        structures = [s for layer in component.structures.values() for s in layer]
        out[name] = {
            "shapes": len(structures),
            "area": sum(s.area() for s in structures),
            "bbox": tuple(np.asarray(component.bounds()).ravel()),
            "labels": sorted((lb.text, *units(lb.origin)) for layer in component.labels.values() for lb in layer),
        }
    return out


# Round path ends are drawn to a tolerance: a fine one on both sides keeps the outlines comparable.
FINE = 1e-4


@pytest.fixture
def fine_tolerance():
    tr.config.tolerance = FINE


def gdstk_summary(path):
    out = {}
    for cell in gdstk.read_gds(str(path), tolerance=FINE).cells:
        (x0, y0), (x1, y1) = cell.bounding_box()
        out[cell.name] = {
            "shapes": len(cell.polygons) + len(cell.paths),
            "area": sum(p.area() for p in cell.get_polygons(depth=0)),
            "bbox": (x0, y0, x1, y1),
            "labels": sorted((lb.text, *units(lb.origin)) for lb in cell.labels),
        }
    return out


def gdstk_instances(path):
    out = {}
    for cell in gdstk.read_gds(str(path)).cells:
        copies = []
        for reference in cell.references:
            offsets = reference.repetition.get_offsets() if reference.repetition.size > 1 else [(0, 0)]
            for dx, dy in offsets:
                x, y = units((reference.origin[0] + dx, reference.origin[1] + dy))
                copies.append((reference.cell.name, x, y, round(math.degrees(reference.rotation) % 360, 9),
                               round(reference.magnification, 12), reference.x_reflection))
        out[cell.name] = sorted(copies)
    return out


def compare(ours, theirs):
    assert sorted(ours) == sorted(theirs)
    for name in theirs:
        assert ours[name]["shapes"] == theirs[name]["shapes"], name
        assert ours[name]["area"] == pytest.approx(theirs[name]["area"], rel=1e-5), name
        assert ours[name]["bbox"] == pytest.approx(theirs[name]["bbox"], abs=FINE), name
        assert ours[name]["labels"] == theirs[name]["labels"], name


def test_gdstk_files_load_equal(tmp_path, fine_tolerance):
    file = tmp_path / "peer.gds"
    peer_library().write_gds(str(file))
    result, messages = load(tmp_path, file.read_bytes())
    assert messages == []
    compare(ours_summary(result), gdstk_summary(file))
    assert {name: instances(c) for name, c in result.items()} == gdstk_instances(file)
    leaf = result["LEAF"]
    assert [p.caps for p in (leaf.structures[(4, k)][0] for k in range(4))] == \
        [(0, 0), ("round", "round"), (0.5, 0.5), (pytest.approx(0.4), pytest.approx(1.4))]
    assert leaf.structures[(3, 0)][0].properties.S_GDS_PROPERTY == (5, b"five\x00")
    (hello,) = leaf.labels[(5, 0)]
    assert (hello.anchor, hello.x_reflection, hello.scaling) == ("S", True, 2)
    assert hello.rotation == pytest.approx(90)


def test_klayout_files_load_equal(tmp_path, fine_tolerance):
    file = tmp_path / "peer.gds"
    peer_library().write_gds(str(file))
    layout = kdb.Layout()
    layout.read(str(file))
    leaf = layout.cell("LEAF")
    leaf.shapes(layout.layer(7, 0)).insert(kdb.Box(0, 0, 3000, 1000))
    leaf.shapes(layout.layer(7, 1)).insert(kdb.Text("k", kdb.Trans(kdb.Vector(500, 700))))
    again = tmp_path / "klayout.gds"
    options = kdb.SaveLayoutOptions()
    options.format = "GDS2"
    layout.write(str(again), options)
    result, messages = load(tmp_path, again.read_bytes())
    assert messages == []
    check = kdb.Layout()
    check.read(str(again))
    dbu = check.dbu
    assert sorted(result) == sorted(c.name for c in check.each_cell())
    for cell in check.each_cell():
        ours = result[cell.name]
        shapes = [s for layer in ours.structures.values() for s in layer]
        theirs = [shape for index in check.layer_indexes() for shape in cell.shapes(index).each()
                  if not shape.is_text()]
        assert len(shapes) == len(theirs), cell.name
        box = cell.dbbox()
        assert tuple(np.asarray(ours.bounds()).ravel()) == pytest.approx((box.left, box.bottom, box.right, box.top),
                                                                         abs=2e-5)
        their_area = sum(shape.polygon.area() for shape in theirs if shape.is_polygon() or shape.is_box()) * dbu**2
        their_area += sum(shape.path.polygon().area() for shape in theirs if shape.is_path()) * dbu**2
        # KLayout draws round path ends with a fixed number of points.
        assert sum(s.area() for s in shapes) == pytest.approx(their_area, rel=1e-4)
    assert instances(result["TOP"]) == gdstk_instances(again)["TOP"]


def test_our_files_load_in_both_peers(tmp_path, fine_tolerance):
    top, _ = written_hierarchy()
    file = tmp_path / "ours.gds"
    tr.write_layout(file, top, paths_to_polygons=False)
    result, _ = load(tmp_path, file.read_bytes())
    compare(ours_summary(result), gdstk_summary(file))
    assert {name: instances(c) for name, c in result.items()} == gdstk_instances(file)
    layout = kdb.Layout()
    layout.read(str(file))
    box = layout.cell("TOP").dbbox()
    assert tuple(np.asarray(result["TOP"].bounds()).ravel()) == pytest.approx(
        (box.left, box.bottom, box.right, box.top), abs=2e-5)


# ---- Damaged hierarchy files ----


@pytest.mark.robustness
def test_damaged_hierarchy_files_load_or_raise(tmp_path):
    data = library(structure("B", boundary(SQUARE), path([(0, 0), (100, 0)], 10, path_type=1)),
                   structure("A", sref("B", (1, 2), angle=90), aref("B", 2, 3, (0, 0), (40, 0), (0, 60)),
                             label("x", (3, 3))))
    intact, messages = load(tmp_path, data)
    assert messages == [] and sorted(intact) == ["A", "B"] and len(intact["A"].references) == 2
    file = tmp_path / "damaged.gds"

    def survives(damaged):
        file.write_bytes(damaged)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            try:
                tr.load_layout(file, technology=TECHNOLOGY)
            except RuntimeError:
                return False
        return True

    assert not any(survives(data[:n]) for n in range(1, len(data)))
    rng = random.Random(32)
    outcomes = []
    for _ in range(300):
        damaged = bytearray(data)
        damaged[rng.randrange(len(data))] = rng.randrange(256)
        outcomes.append(survives(bytes(damaged)))
    assert any(outcomes) and not all(outcomes)


def test_load_without_a_technology_takes_the_configured_default(tmp_path):
    # (In a child: a default technology, once installed, stays.)
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", boundary(SQUARE))))
    run_code("""
        import sys, warnings
        import tessarindle as tr
        import sorvex
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            first = tr.load_layout(sys.argv[1])["A"].technology
        assert [str(w.message)[:36] for w in caught] == ["Setting default technology to a basi"], caught
        assert first is tr.config.default_technology
        for name in ("T", "U"):
            technology = tr.Technology(name, "1", {}, [], {}, sorvex.Medium())
            tr.config.default_technology = technology
            for argument in ({}, {"technology": None}):
                with warnings.catch_warnings():
                    warnings.simplefilter("error")
                    assert tr.load_layout(sys.argv[1], **argument)["A"].technology is technology
    """, file)


def staircase(steps):
    """A rectilinear outline of 2 * steps + 2 vertices: `steps` stairs of 10 by 10 over a base."""
    points = [(0, 0)]
    for k in range(steps):
        points += [(10 * k, 10 * (k + 1)), (10 * (k + 1), 10 * (k + 1))]
    return points + [(10 * steps, 0)]


@pytest.mark.parametrize("size", [4095, 4096, 4097, 40000])
def test_files_around_the_record_buffer_size_load_equal(tmp_path, size):
    # Files of up to 4 KiB are read through the reader's own buffer, larger ones through a heap
    # buffer: the file's last record, padding zeros after it, and a cut in its longest record.
    def data_of(steps):
        return library(structure("A", boundary(staircase(steps)), boundary(SQUARE, layer=2)))

    steps = (size - len(data_of(0))) // 16
    data = data_of(steps)
    assert size - 16 < len(data) <= size
    data += bytes(size - len(data))
    loaded, caught = load(tmp_path, data)
    assert caught == []
    stairs = loaded["A"].structures[(1, 0)]
    assert len(stairs) == 1 and len(loaded["A"].structures[(2, 0)]) == 1
    # (database unit 1 nm: every stair is 0.01 by 0.01 um)
    assert stairs[0].area() == pytest.approx(0.0001 * steps * (steps + 1) / 2, rel=1e-12)
    # (the outline may start elsewhere and turn the other way: compared as a set of vertices)
    vertices = stairs[0].vertices * 1000
    assert np.allclose(vertices, np.round(vertices), atol=1e-6)
    assert sorted(map(tuple, np.round(vertices).astype(int).tolist())) == sorted(staircase(steps))
    message, _ = load_error(tmp_path, data[: len(data) // 2])
    assert "truncated" in message or "unexpected end" in message, message


def test_load_arguments_by_position_and_by_name(tmp_path):
    # A call naming the file alone and every other form of call read the same arguments. (In a
    # child: the calls without a technology take a configured default, which stays once set.)
    file = tmp_path / "in.gds"
    file.write_bytes(library(structure("A", boundary(SQUARE)), structure("B", boundary(SQUARE, layer=2))))
    run_code("""
        import sys
        import pytest
        import tessarindle as tr
        import sorvex
        FILE = sys.argv[1]
        technology = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
        tr.config.default_technology = technology
        other = tr.Technology("U", "1", {}, [], {}, sorvex.Medium())
        seen = []
        cases = [
            ((), {}, (TypeError, "missing required argument 'filename'")),
            ((5,), {}, (TypeError, "expected str, bytes or os.PathLike object, not int")),
            ((FILE,), {"bogus": 1}, (TypeError, "'bogus' is an invalid keyword argument")),
            ((FILE,), {"filename": FILE}, (TypeError, "given by name ('filename') and position (1)")),
            ((FILE, None, None, None, False, None, "auto", None, 9), {}, (TypeError, "at most 8 arguments (9 given)")),
            ((FILE,), {"compact": "no"}, (ValueError, "'compact' must be True, False, or 'auto'.")),
            ((FILE,), {"post_load_function": 3}, (TypeError, "'post_load_function' must be callable.")),
            ((FILE,), {"temp_dir": 3}, (TypeError, "expected str, bytes or os.PathLike object, not int")),
            ((FILE,), {}, ["A", "B"]),
            ((), {"filename": FILE}, ["A", "B"]),
            ((FILE, None, [(1, 0)], ["B"]), {}, ["B"]),
            ((FILE,), {"cell_names": ["B"]}, ["B"]),
            ((FILE, None, None, ["A"]), {}, ["A"]),
            ((FILE,), {"layers": [(2, 0)]}, ["A", "B"]),
            ((FILE,), {"technology": other}, ["A", "B"]),
            ((FILE,), {"compact": True}, ["A", "B"]),
            ((FILE,), {"post_load_function": seen.append}, ["A", "B"]),
            ((FILE,), {"cell_names": ["B"], "layers": [(1, 0)], "compact": "auto", "temp_dir": None}, ["B"]),
            ((FILE, None, None, None, True), {}, ("properties", ["A", "B"])),
        ]
        for args, kwargs, outcome in cases:
            if isinstance(outcome, tuple) and isinstance(outcome[0], type):
                with pytest.raises(outcome[0]) as info:
                    tr.load_layout(*args, **kwargs)
                assert outcome[1] in str(info.value), (args, kwargs, info.value)
                continue
            loaded = tr.load_layout(*args, **kwargs)
            if isinstance(outcome, tuple):
                loaded, properties = loaded
                assert isinstance(properties, tr.Properties)
                outcome = outcome[1]
            assert sorted(loaded) == outcome, (args, kwargs, sorted(loaded))
            given = kwargs.get("technology") or technology
            assert all(component.technology is given for component in loaded.values())
            layers = kwargs.get("layers") or (args[2] if len(args) > 2 and args[2] else None)
            assert all(not layers or set(component.structures) <= set(layers) for component in loaded.values())
        assert sorted(component.name for component in seen) == ["A", "B"]
    """, file)


@pytest.mark.parametrize("structures, cycle", [
    # one level: placed cells place nothing
    ([structure("TOP", sref("A", (0, 0)), sref("B", (1, 1)), sref("A", (2, 2))), structure("A"), structure("B")], False),
    # a placement of a missing cell
    ([structure("TOP", sref("A", (0, 0)), sref("NONE", (1, 1))), structure("A")], False),
    # a chain and a diamond
    ([structure("TOP", sref("A", (0, 0))), structure("A", sref("B", (0, 0))), structure("B", sref("C", (0, 0))),
      structure("C")], False),
    ([structure("TOP", sref("A", (0, 0)), sref("B", (0, 0))), structure("A", sref("C", (0, 0))),
      structure("B", sref("C", (0, 0))), structure("C")], False),
    # a cycle of three below a top cell, and one closed by the last placement of many
    ([structure("TOP", sref("A", (0, 0))), structure("A", sref("B", (0, 0))), structure("B", sref("C", (0, 0))),
      structure("C", sref("A", (0, 0)))], True),
    ([structure("TOP", sref("A", (0, 0)), sref("B", (0, 0))), structure("A"),
      structure("B", sref("A", (0, 0)), sref("TOP", (0, 0)))], True),
])
def test_reference_cycles_are_found_at_any_depth(tmp_path, structures, cycle):
    result, messages = load(tmp_path, library(*structures))
    assert [m for m in messages if "cycle" in m] == (["reference cycle detected"] if cycle else [])
