"""Polygonal text: the built-in typefaces, seen through `text`, and the layout of a text."""

import math
import pathlib
import subprocess
import sys
import warnings

import numpy as np
import pytest

from tessarindle import extension as ext

UNSUPPORTED = "Text must be ASCII encoded and contain only printable characters in ranges 9-13 and 33-126."
PRINTABLE = [chr(c) for c in range(33, 127)]

# Glyph widths and vertical extents in units of 1e-5 * size um.
WIDTHS = {
    10000: "!',.:;i`|",
    20000: "[]jl",
    25000: "(){}",
    30000: '/1Ift"\\',
    35000: "Jnuvy",
    40000: "%4<>EFLabcdeghkopqrsxz",
    42500: "D",
    45000: "0235679 8ABCGHKOPRSUVXY".replace(" ", ""),
    47500: "?",
    50000: "$*+-=NQTZ^_mw~",
    52500: "&",
    55000: "@",
    60000: "MW",
    65000: "#",
}
EXTENTS = {
    (0, 65000): "gpq",
    (0, 75000): "j",
    (10000, 30000): ",",
    (10000, 55000): ";",
    (10000, 65000): "y",
    (10000, 85000): "Q",
    (10000, 95000): "$()/[]{}\\|",
    (20000, 30000): "._",
    (20000, 55000): ":",
    (20000, 65000): "acemnorsuvwxz",
    (20000, 75000): "i",
    (20000, 85000): "!#%&0123456789?ABCDEFGHIJKLMNOPRSTUVWXYZbdfhklt@",
    (25000, 75000): "+<>",
    (35000, 55000): "~",
    (35000, 65000): "=",
    (35000, 85000): "*",
    (45000, 55000): "-",
    (46300, 77500): "^",  # 46250 in the design, held on the 100-unit grid
    (60000, 90000): "'\"",
    (70000, 95000): "`",
}
WIDTH = {c: w for w, cs in WIDTHS.items() for c in cs}
EXTENT = {c: e for e, cs in EXTENTS.items() for c in cs}
CLOSED = "#$&0689ABDOPQRabdegopq"
HOLES = {c: 2 if c in "$&8B" else 1 for c in CLOSED}


def units(array):
    return [tuple(int(round(v * 1e5)) for v in p) for p in np.asarray(array)]


def held(v):
    """A design coordinate as the table holds it: on the 100-unit grid, halves upward."""
    return (v + 50) // 100 * 100


def held_ring(points):
    return [(held(x), held(y)) for x, y in points]


def twice_area(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:] + ring[:1]))


def glyph(c, typeface):
    """The glyph of one character at size 1 as lists of integer rings: [(outer, [holes])]."""
    return [(units(p.vertices), [units(h) for h in p.holes]) for p in ext.text(c, 1, typeface=typeface)]


@pytest.fixture(scope="module")
def tables():
    return {t: {c: glyph(c, t) for c in PRINTABLE} for t in (0, 1)}


def boxes(polygons):
    return [(min(x for x, _ in o), min(y for _, y in o), max(x for x, _ in o), max(y for _, y in o)) for o, _ in polygons]


# ---- the typeface table ------------------------------------------------------------------------


def test_width_and_extent_tables_cover_every_character():
    assert sorted(WIDTH) == sorted(EXTENT) == PRINTABLE


@pytest.mark.parametrize("typeface", [0, 1])
@pytest.mark.parametrize("c", PRINTABLE)
def test_glyph_frame(tables, typeface, c):
    polygons = tables[typeface][c]
    points = [p for o, hs in polygons for ring in [o] + hs for p in ring]
    assert min(x for x, _ in points) == 0
    assert max(x for x, _ in points) == WIDTH[c]
    assert (min(y for _, y in points), max(y for _, y in points)) == EXTENT[c]
    assert all(twice_area(o) > 0 for o, _ in polygons)
    assert all(twice_area(h) < 0 for _, hs in polygons for h in hs)
    expected_holes = HOLES.get(c, 0) if typeface == 1 else 0
    assert sum(len(hs) for _, hs in polygons) == expected_holes


def multiple_polygon_rows():
    # character, typeface, predicate on the boxes (min x, min y, max x, max y) in stored order
    def above(a, b):
        return a[1] >= b[3]

    def left_of(a, b):
        return a[2] <= b[0]

    return [
        ("!", 0, lambda b: above(b[1], b[0])),  # dot, then bar
        (":", 0, lambda b: above(b[1], b[0])),
        (";", 0, lambda b: above(b[1], b[0]) and b[0][1] == 10000),
        ("i", 0, lambda b: above(b[1], b[0])),  # stem, then dot
        ("j", 0, lambda b: above(b[1], b[0]) and b[0][1] == 0),
        ("?", 0, lambda b: above(b[1], b[0])),  # dot, then hook
        ('"', 0, lambda b: left_of(b[0], b[1])),
        ("=", 0, lambda b: above(b[1], b[0])),
        ("%", 0, lambda b: b[0][0] == 0 and b[0][3] == 85000 and b[1][2] == 40000 and b[1][1] == 20000
         and b[2] == (0, 20000, 40000, 85000)),  # upper left dot, lower right dot, slash
        ("0", 0, lambda b: left_of(b[0], b[1]) and b[0][0] == 0 and b[1][2] == 45000),  # left, right half
    ]


@pytest.mark.parametrize("c, typeface, order", multiple_polygon_rows())
def test_glyphs_of_several_polygons_keep_their_order(tables, c, typeface, order):
    polygons = tables[typeface][c]
    assert len(polygons) == {"%": 3}.get(c, 2)
    assert all(not hs for _, hs in polygons)
    assert order(boxes(polygons))


def test_polygons_per_glyph(tables):
    several = {c: 2 for c in '!:;ij?"='} | {"%": 3}
    for c in PRINTABLE:
        assert len(tables[0][c]) == several.get(c, 2 if c == "0" else 1), c
        assert len(tables[1][c]) == (1 if c in CLOSED else several.get(c, 1)), c


def test_totals(tables):
    def totals(table):
        polygons = [p for c in PRINTABLE for p in table[c]]
        return (len(polygons), sum(len(hs) for _, hs in polygons), sum(len(o) for o, _ in polygons),
                sum(len(h) for _, hs in polygons for h in hs))

    assert totals(tables[0]) == (105, 0, 1397, 0)
    assert totals(tables[1]) == (104, 26, 1168, 146)


def test_typefaces_differ_only_in_closed_counters(tables):
    assert [c for c in PRINTABLE if tables[0][c] != tables[1][c]] == list(CLOSED)


def test_design_rules(tables):
    shortest = math.inf
    sharpest = 0.0
    for typeface in (0, 1):
        for c in PRINTABLE:
            for o, hs in tables[typeface][c]:
                for ring in [o] + hs:
                    n = len(ring)
                    for i in range(n):
                        a, b, d = ring[i - 1], ring[i], ring[(i + 1) % n]
                        shortest = min(shortest, math.dist(b, d))
                        u = (b[0] - a[0], b[1] - a[1])
                        v = (d[0] - b[0], d[1] - b[1])
                        turn = abs(math.degrees(math.atan2(u[0] * v[1] - u[1] * v[0], u[0] * v[0] + u[1] * v[1])))
                        sharpest = max(sharpest, turn)
    assert shortest == 2500
    assert 90 <= sharpest <= 90 * 1.01


# The point lists as designed; the table holds them snapped to the 100-unit grid.
EXCLAMATION = [[(0, 30000), (0, 20000), (10000, 20000), (10000, 30000)],
               [(0, 85000), (0, 40000), (10000, 40000), (10000, 85000)]]
LETTER_E = [(0, 85000), (0, 20000), (40000, 20000), (40000, 30000), (10000, 30000), (10000, 47500), (30000, 47500),
            (30000, 57500), (10000, 57500), (10000, 75000), (40000, 75000), (40000, 85000)]
TELLING_ROWS = [
    ("!", 0, [(EXCLAMATION[0], []), (EXCLAMATION[1], [])]),
    ("!", 1, [(EXCLAMATION[0], []), (EXCLAMATION[1], [])]),
    ("E", 0, [(LETTER_E, [])]),
    ("E", 1, [(LETTER_E, [])]),
    ("A", 0, [([(0, 20000), (10000, 20000), (10000, 40000), (17500, 40000), (17500, 50000), (10000, 50000),
                (10000, 65000), (20000, 75000), (25000, 75000), (35000, 65000), (35000, 50000), (27500, 50000),
                (27500, 40000), (35000, 40000), (35000, 20000), (45000, 20000), (45000, 70000), (30000, 85000),
                (15000, 85000), (0, 70000)], [])]),
    ("A", 1, [([(30000, 85000), (15000, 85000), (0, 70000), (0, 20000), (10000, 20000), (10000, 40000),
                (35000, 40000), (35000, 20000), (45000, 20000), (45000, 70000)],
               [[(35000, 50000), (10000, 50000), (10000, 65000), (20000, 75000), (25000, 75000), (35000, 65000)]])]),
    ("o", 0, [([(30000, 20000), (40000, 30000), (40000, 53750), (28750, 65000), (11250, 65000), (0, 53750),
                (0, 30000), (10000, 20000), (15000, 20000), (15000, 30000), (10000, 35000), (10000, 50000),
                (15000, 55000), (25000, 55000), (30000, 50000), (30000, 35000), (25000, 30000), (25000, 20000)], [])]),
    ("o", 1, [([(28750, 65000), (11250, 65000), (0, 53750), (0, 31250), (11250, 20000), (28750, 20000),
                (40000, 31250), (40000, 53750)],
               [[(30000, 35000), (25000, 30000), (15000, 30000), (10000, 35000), (10000, 50000), (15000, 55000),
                 (25000, 55000), (30000, 50000)]])]),
]


@pytest.mark.parametrize("c, typeface, expected", TELLING_ROWS, ids=[f"{c}{t}" for c, t, _ in TELLING_ROWS])
def test_telling_rows(tables, c, typeface, expected):
    assert tables[typeface][c] == [(held_ring(o), [held_ring(h) for h in hs]) for o, hs in expected]


@pytest.mark.parametrize("typeface", [0, 1])
def test_points_are_held_on_the_default_grid(tables, typeface):
    assert tables[typeface]["<"][0][0][0] == (36300, 75000)  # (36250, 75000) in the design
    coordinates = [v for c in PRINTABLE for o, hs in tables[typeface][c] for r in [o] + hs for p in r for v in p]
    assert all(v % 100 == 0 for v in coordinates)
    assert any(v % 500 for v in coordinates)  # odd multiples of 50 went up to the next 100, not down


def test_digit_zero(tables):
    halves, whole = tables[0]["0"], tables[1]["0"]
    assert len(halves) == 2 and all(not hs for _, hs in halves)
    assert len(whole) == 1 and len(whole[0][1]) == 1
    assert max(x for o, _ in halves for x, _ in o) == max(x for x, _ in whole[0][0]) == 45000


# Where typeface 1 closes a counter, typeface 0 of these glyphs cuts one slit of 2500 units (0.025 um
# at size 1) straight through a 10000-unit stroke; the slits of a glyph take at most 4 % of its area,
# so that the glyph reads the same in both typefaces. (character, slits)
SLITS = [("0", 0), ("1", 0), ("2", 0), ("3", 0), ("4", 0), ("5", 0), ("6", 1), ("7", 0), ("8", 2), ("9", 1),
         ("B", 2), ("&", 2)]


@pytest.mark.parametrize("c, slits", SLITS, ids=[c for c, _ in SLITS])
def test_counters_are_opened_by_narrow_slits(c, slits):
    opened = ext.text(c, 1, typeface=0)
    closed = ext.text(c, 1, typeface=1)
    assert ext.boolean(opened, closed, "-") == []  # typeface 0 only takes material away
    pieces = ext.boolean(opened, closed, "^")
    assert len(pieces) == slits
    assert sum(p.area() for p in pieces) <= 0.04 * sum(p.area() for p in closed)
    for piece in pieces:
        lower, upper = piece.bounds()
        assert sorted(upper - lower) == pytest.approx([0.025, 0.1], abs=1e-9)
        assert piece.area() == pytest.approx(0.0025, abs=1e-12)


def test_all_characters_in_one_text_give_the_table_totals():
    for typeface, (polygons, points) in enumerate([(105, 1397), (104, 1168 + 146)]):
        result = ext.text("".join(PRINTABLE), 10, typeface=typeface)
        assert len(result) == polygons
        assert sum(len(p.vertices) + sum(len(h) for h in p.holes) for p in result) == points


def test_copies_leave_the_table_unchanged():
    first = ext.text("A", 1)
    first[0].translate((5, 5))
    first[0].vertices = [(0, 0), (1, 0), (0, 1)]
    assert units(ext.text("A", 1)[0].vertices) == held_ring(TELLING_ROWS[4][2][0][0])


# ---- layout ------------------------------------------------------------------------------------


def start(polygons):
    """The lower left corner of the first polygon's box, in um."""
    v = np.concatenate([polygons[0].vertices])
    return v.min(axis=0)


def same_shapes_moved(a, b, offset, atol=1e-9):
    assert len(a) == len(b)
    for p, q in zip(a, b):
        np.testing.assert_allclose(q.vertices, p.vertices + np.asarray(offset), atol=atol)


@pytest.mark.parametrize(
    "text, size, offset",
    [
        ("!!", 1, (0.24, 0)),  # extent 10000 + spacing 14000
        ("! !", 1, (0.8, 0)),  # a space adds 4 * spacing
        ("!  !", 1, (1.36, 0)),
        ("!\t!", 1, (2.48, 0)),  # a tab is four spaces
        ("!\n!", 2, (0, -2.2)),  # one line of 110000 units, scaled
        ("!\v!", 1, (0, -4.4)),  # vertical tab and form feed move four lines
        ("!\f!", 1, (0, -4.4)),
        ("!\n\n!", 1, (0, -2.2)),
        ("!\r!", 1, (0, 0)),
        ("!!\r!", 1, (0, 0)),
    ],
)
def test_steps_between_two_marks(text, size, offset):
    one = ext.text("!", size)
    both = ext.text(text, size)
    same_shapes_moved(one, both[-2:], offset)
    same_shapes_moved(one, both[:2], (0, 0))


@pytest.mark.parametrize("c", ["D", "M", "i", "#", "0", "%"])
@pytest.mark.parametrize("size", [1, 2.5])
def test_glyph_advance_is_width_plus_spacing(c, size):
    polygons = ext.text(c + "!", size)
    mark = ext.text("!", size)
    # Output points are snapped to the 0.001 um grid: at most half a step from the exact place.
    same_shapes_moved(mark, polygons[-2:], ((WIDTH[c] + 14000) * 1e-5 * size, 0), atol=0.0005 + 1e-12)


def test_tab_before_a_glyph():
    np.testing.assert_allclose(start(ext.text("\t!", 1)), (2.24, 0.2), atol=1e-12)


def test_carriage_return_draws_over_earlier_glyphs():
    result = ext.text("AB\r!", 1)
    same_shapes_moved(ext.text("AB", 1), result[:2], (0, 0))
    same_shapes_moved(ext.text("!", 1), result[2:], (0, 0))


def test_carriage_return_keeps_the_line():
    same_shapes_moved(ext.text("!", 1), ext.text("A\nB\r!", 1)[2:], (0, -1.1))


@pytest.mark.parametrize("text", ["", " ", "\t\n\v\f\r  ", "\n" * 100])
def test_texts_without_glyphs_are_empty(text):
    assert ext.text(text, 1) == []


def test_lines_do_not_accumulate_rounding():
    # Steps of a rotated text are rounded once each; every line starts again from the origin.
    text = "\n".join(["!"] * 50)
    result = ext.text(text, 1.3, rotation=33)
    line = ext.text("\n" * 49 + "!", 1.3, rotation=33)
    np.testing.assert_array_equal(result[-1].vertices, line[-1].vertices)


# ---- placement ---------------------------------------------------------------------------------


def box_units(polygon):
    v = units(polygon.vertices)
    return (min(x for x, _ in v), min(y for _, y in v)), (max(x for x, _ in v), max(y for _, y in v))


def moved_units(polygon, offset):
    return [(x + offset[0], y + offset[1]) for x, y in units(polygon.vertices)]


@pytest.mark.parametrize("size", [3, 0.5, 10])
def test_size_scales_the_glyph_points(size):
    scaled = units(ext.text("E", size)[0].vertices)
    # Scaled points land on the 100-unit grid again (halves upward).
    assert scaled == [(held(round(x * size)), held(round(y * size))) for x, y in units(ext.text("E", 1)[0].vertices)]


def test_zero_and_negative_sizes_are_used_as_given():
    assert units(ext.text("E", -1)[0].vertices) == [(-x, -y) for x, y in units(ext.text("E", 1)[0].vertices)]
    assert all(np.all(p.vertices == 0) for p in ext.text("E", 0))
    # The pen moves backwards with a negative size.
    assert box_units(ext.text("!!", -1)[2])[1] == (-24000, -20000)


@pytest.mark.parametrize("origin", [(1, 2), [1, 2], 1 + 2j, np.array([1.0, 2.0])])
def test_origin_forms(origin):
    same_shapes_moved(ext.text("A!", 1), ext.text("A!", 1, origin), (1, 2))


@pytest.mark.parametrize("origin", [None, (0, 0)])
def test_origin_none_is_the_default(origin):
    same_shapes_moved(ext.text("A!", 1), ext.text("A!", 1, origin=origin), (0, 0))


@pytest.mark.parametrize(
    "rotation, dot, step",
    [
        (90, ((-30000, 0), (-20000, 10000)), (0, 24000)),
        (180, ((-10000, -30000), (0, -20000)), (-24000, 0)),
        (270, ((20000, -10000), (30000, 0)), (0, -24000)),
        (-90, ((20000, -10000), (30000, 0)), (0, -24000)),
        (450, ((-30000, 0), (-20000, 10000)), (0, 24000)),
    ],
)
def test_quarter_turns_are_exact(rotation, dot, step):
    result = ext.text("!!", 1, rotation=rotation)
    assert box_units(result[0]) == dot
    assert units(result[2].vertices) == moved_units(result[0], step)


def test_rotation_turns_lines_along_the_rotated_axes():
    result = ext.text("!\n!", 2, origin=(1, 1), rotation=30)
    theta = math.radians(30)
    line = np.array([math.sin(theta), -math.cos(theta)]) * 2.2  # the rotated -y axis
    # Both copies are snapped to the 0.001 um grid on their own.
    np.testing.assert_allclose(result[2].vertices, result[0].vertices + line, atol=0.001 + 1e-12)


def test_x_reflection():
    result = ext.text("!\n!", 1, x_reflection=True)
    assert box_units(result[0]) == ((0, -30000), (10000, -20000))
    # Later lines lie above the first.
    assert units(result[2].vertices) == moved_units(result[0], (0, 110000))
    # Mirrored outer rings stay counter-clockwise and holes clockwise, at negative sizes too.
    for size in (1, -2):
        for p in ext.text("ABo", size, x_reflection=True, typeface=1):
            assert twice_area(units(p.vertices)) > 0
            assert all(twice_area(units(h)) < 0 for h in p.holes)


def test_x_reflection_comes_before_the_rotation():
    assert box_units(ext.text("!", 1, x_reflection=True, rotation=90)[0]) == ((20000, 0), (30000, 10000))


def test_copies_are_snapped_to_the_grid_of_the_call(monkeypatch):
    monkeypatch.setattr(ext.config, "grid", 0.01)
    result = ext.text("D!", 1)
    # The copy of D (42500 units wide) is snapped to 43000 before it is measured.
    assert units(result[0].vertices) and max(x for x, _ in units(result[0].vertices)) == 43000
    assert start(result[1:]).tolist() == pytest.approx([0.57, 0.2], abs=1e-12)
    assert all(x % 1000 == 0 and y % 1000 == 0 for p in result for x, y in units(p.vertices))
    monkeypatch.undo()
    # The table itself keeps its points.
    assert max(x for x, _ in units(ext.text("D", 1)[0].vertices)) == 42500


# ---- errors ------------------------------------------------------------------------------------


@pytest.mark.parametrize("typeface", [2, -1, 2**31 - 1])
def test_typeface_range(typeface):
    with pytest.raises(ValueError, match=r"^'typeface' must be in range 0 to 1\.$"):
        ext.text("A", 1, typeface=typeface)


@pytest.mark.parametrize(
    "origin, error, message",
    [
        ("abc", TypeError, "'origin' must be a sequence of 2 numbers."),
        ((1, 2, 3), TypeError, "'origin' must be a sequence of 2 numbers."),
        (5, TypeError, "'origin' must be a sequence of 2 numbers."),
        ((1, "x"), RuntimeError, "Error parsing item 'origin[1]'."),
        (("x", 1), RuntimeError, "Error parsing item 'origin[0]'."),
    ],
)
def test_origin_errors_come_before_the_typeface_check(origin, error, message):
    for typeface in (0, 7):
        with pytest.raises(error) as info:
            ext.text("A", 1, origin, typeface=typeface)
        assert str(info.value) == message


@pytest.mark.parametrize(
    "origin, message",
    [
        ((1e14, 0), "Argument 'origin' is too large."),
        ((0, -1e14), "Argument 'origin' is too large."),
        ((float("nan"), 0), "Argument 'origin' must be a finite number."),
        (complex(0, float("inf")), "Argument 'origin' must be a finite number."),
    ],
)
def test_origins_beyond_the_coordinate_range(origin, message):
    with pytest.raises(ValueError) as info:
        ext.text("!", 1, origin, typeface=5)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "text, size, origin",
    [
        ("!" * 20, 1e11, (9.2e13, 0)),  # the pen runs off to the right
        ("\n" * 10 + "!", 1e12, (0, -9.2e13)),  # lines run off downwards
        ("!", float("nan"), (0, 0)),
        ("!", float("inf"), (0, 0)),
        ("!", 1e300, (0, 0)),
    ],
)
def test_text_leaving_the_coordinate_range_fails(text, size, origin):
    with pytest.raises(RuntimeError, match=r"^Coordinates exceed the supported coordinate range\.$"):
        ext.text(text, size, origin)


def test_text_near_the_end_of_the_coordinate_range():
    # Coordinates this large come back as doubles with steps of about 0.016 um.
    result = ext.text("!!", 1, (9e13, -9e13))
    assert len(result) == 4
    np.testing.assert_allclose(result[2].vertices - result[0].vertices, np.full((4, 2), (0.24, 0)), atol=0.05)


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), (("A",), {}), ((1, 1), {}), (("A", "1"), {}), (("A\0B", 1), {}), (("A", 1), {"font": 1})],
)
def test_argument_errors(args, kwargs):
    with pytest.raises((TypeError, ValueError)):
        ext.text(*args, **kwargs)


@pytest.mark.parametrize("text", ["!é!", "!\x01!", "!\x7f\x7f\x1f!", "!\u2603\u00e9!", "\x08!!\x0e"])
def test_unsupported_characters_warn_once_and_do_not_move_the_pen(text):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = ext.text(text, 1)
    assert [(w.category, str(w.message)) for w in caught] == [(RuntimeWarning, UNSUPPORTED)]
    same_shapes_moved(ext.text("!!", 1), result, (0, 0))


def test_unsupported_character_warning_as_error():
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        with pytest.raises(RuntimeWarning, match="Text must be ASCII encoded"):
            ext.text("A\x02", 1)


def test_text_is_a_module_function_of_the_package():
    import tessarindle

    assert tessarindle.text is ext.text
    assert ext.text.__doc__.startswith("Create polygonal text.")
    assert ext.text.__text_signature__ == "(text_string, size, origin=(0, 0), rotation=0, x_reflection=False, typeface=0)"


@pytest.mark.parametrize("size", [1, 2, -3, 7, 2.5])
@pytest.mark.parametrize("x_reflection", [False, True])
@pytest.mark.parametrize("origin", [(0, 0), (1.234, -5.67891), (-3, 4)])
def test_unrotated_placement_matches_the_general_transform(size, x_reflection, origin):
    # Without rotation, whole-number sizes place points by integer arithmetic; a rotation too small
    # to move any point takes the general path and must give the same polygons.
    text = "".join(PRINTABLE) + "\n" + "".join(reversed(PRINTABLE))
    for typeface in (0, 1):
        plain = ext.text(text, size, origin, 0, x_reflection, typeface)
        general = ext.text(text, size, origin, 1e-300, x_reflection, typeface)
        assert plain == general


# ---- the generator of the glyph tables ---------------------------------------------------------

GENERATOR = pathlib.Path(__file__).resolve().parents[1] / "tools" / "typefaces"


@pytest.fixture(scope="module")
def generator():
    sys.path.insert(0, str(GENERATOR))
    try:
        import generate

        yield generate
    finally:
        sys.path.remove(str(GENERATOR))


def test_generated_table_is_up_to_date():
    run = subprocess.run([sys.executable, str(GENERATOR / "generate.py"), "--verify"], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr


@pytest.mark.parametrize(
    "c, ring, message",
    [
        (".", [(0, 20000), (10000, 20000), (10000, 30000), (0, 30000)], None),
        (".", [(0, 20000), (10000, 20000), (10000, 30000), (2000, 30000), (0, 30000)], "shorter than 2500"),
        (".", [(0, 20000), (10000, 20000), (5000, 30000), (0, 30000)], "sharper than a right angle"),
        (".", [(0, 20000), (12500, 20000), (12500, 30000), (0, 30000)], "x runs from 0 to 12500"),
        (".", [(0, 20000), (10000, 20000), (10000, 32500), (0, 32500)], "y runs from 20000 to 32500"),
        (".", [(0, 20000), (10000, 20000), (10000, 30000), (0, 30000), (0, 25000), (10000, 25000)], "crosses itself"),
        (".", [(0, 20000), (10000, 20000), (10000, 30000), (100, 30000)], "off the raster"),
    ],
)
def test_generator_checks_the_design_rules(generator, c, ring, message):
    glyph = [(generator.oriented(ring, True), [])]
    if message is None:
        generator.check_glyph(c, glyph, 0)
    else:
        with pytest.raises(generator.DesignError, match=message):
            generator.check_glyph(c, glyph, 0)
