#!/usr/bin/env python3
"""Checks the outlines of the built-in typefaces (glyphs.py) and writes them as constant C++ tables.

    python3 tools/typefaces/generate.py            # check, then write src/native/cells/typeface_glyphs.cpp
    python3 tools/typefaces/generate.py --check    # check only
    python3 tools/typefaces/generate.py --verify   # check, and fail when the written table is stale

The checks are the design rules of the typefaces: coordinates on a 250-unit raster inside the
glyph box, every glyph starting at x = 0 with its listed width and vertical extent, the polygon
and hole counts per glyph and in total, counter-clockwise outer rings and clockwise holes, simple
rings that do not cross each other, holes inside their outer ring, no edge shorter than 2500 units
and no turn sharper than a right angle. The edge and turn rules are checked again on the points
as the module holds them, snapped to the default grid of 100 units, where turns may exceed 90
degrees by at most 1 %.
"""
import argparse
import math
import pathlib
import sys

import glyphs

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUTPUT = ROOT / "src" / "native" / "cells" / "typeface_glyphs.cpp"

RASTER = 250
MIN_EDGE = 2500
HOLD_GRID = 100
TURN_TOLERANCE = 1.01

WIDTHS = {
    10000: "!',.:;i`|",
    20000: "[]jl",
    25000: "(){}",
    30000: '/1Ift"\\',
    35000: "Jnuvy",
    40000: "%4<>EFLabcdeghkopqrsxz",
    42500: "D",
    45000: "0235678 9ABCGHKOPRSUVXY".replace(" ", ""),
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
    (46250, 77500): "^",
    (60000, 90000): "'\"",
    (70000, 95000): "`",
}

POLYGONS = {c: 2 for c in "!:;ij?\"="}
POLYGONS["%"] = 3
HOLES_1 = {c: 1 for c in "#069ADOPQRabdegopq"}
HOLES_1.update({c: 2 for c in "$&8B"})

TOTALS = {
    0: {"polygons": 105, "holes": 0, "outer points": 1397, "hole points": 0},
    1: {"polygons": 104, "holes": 26, "outer points": 1168, "hole points": 146},
}

CHARACTERS = [chr(c) for c in range(33, 127)]


class DesignError(Exception):
    pass


def units(ring):
    result = []
    for x, y in ring:
        p = (round(x * 1000), round(y * 1000))
        if abs(p[0] - x * 1000) > 1e-6 or abs(p[1] - y * 1000) > 1e-6:
            raise DesignError(f"point {(x, y)} is not a whole number of units")
        result.append(p)
    return result


def twice_area(ring):
    return sum(a[0] * b[1] - b[0] * a[1] for a, b in zip(ring, ring[1:] + ring[:1]))


def oriented(ring, counter_clockwise):
    if (twice_area(ring) > 0) == counter_clockwise:
        return ring
    return ring[:1] + ring[:0:-1]


def snap(v, grid=HOLD_GRID):
    # Nearest multiple, halves upward: the snapping of the polygon normalisation.
    w = v + grid // 2 if v >= 1 else v + 1 - grid // 2
    return w - int(math.fmod(w, grid))


def edges(ring):
    return list(zip(ring, ring[1:] + ring[:1]))


def turn_angle(a, b, c):
    u = (b[0] - a[0], b[1] - a[1])
    v = (c[0] - b[0], c[1] - b[1])
    return abs(math.degrees(math.atan2(u[0] * v[1] - u[1] * v[0], u[0] * v[0] + u[1] * v[1])))


def check_ring_rules(ring, exact):
    """Edge length and turning angle; exact means the design raster (right angles at most)."""
    worst_edge = math.inf
    worst_turn = 0.0
    n = len(ring)
    for i in range(n):
        a, b, c = ring[i - 1], ring[i], ring[(i + 1) % n]
        length = math.hypot(c[0] - b[0], c[1] - b[1])
        worst_edge = min(worst_edge, length)
        if length < MIN_EDGE - 1e-9:
            raise DesignError(f"edge {b} -> {c} is shorter than {MIN_EDGE}")
        u = (b[0] - a[0], b[1] - a[1])
        v = (c[0] - b[0], c[1] - b[1])
        if exact and u[0] * v[0] + u[1] * v[1] < 0:
            raise DesignError(f"turn at {b} is sharper than a right angle")
        angle = turn_angle(a, b, c)
        worst_turn = max(worst_turn, angle)
        if angle > 90 * TURN_TOLERANCE:
            raise DesignError(f"turn at {b} is {angle:.3f} degrees")
    return worst_edge, worst_turn


def orient(p, q, r):
    v = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
    return (v > 0) - (v < 0)


def on_segment(p, q, r):
    return min(p[0], r[0]) <= q[0] <= max(p[0], r[0]) and min(p[1], r[1]) <= q[1] <= max(p[1], r[1])


def segments_meet(a, b, c, d):
    o1, o2, o3, o4 = orient(a, b, c), orient(a, b, d), orient(c, d, a), orient(c, d, b)
    if o1 != o2 and o3 != o4:
        return True
    return ((o1 == 0 and on_segment(a, c, b)) or (o2 == 0 and on_segment(a, d, b)) or
            (o3 == 0 and on_segment(c, a, d)) or (o4 == 0 and on_segment(c, b, d)))


def check_simple(ring):
    es = edges(ring)
    n = len(es)
    for i in range(n):
        for j in range(i + 1, n):
            if j == i + 1 or (i == 0 and j == n - 1):
                continue
            if segments_meet(*es[i], *es[j]):
                raise DesignError(f"ring crosses itself at edges {es[i]} and {es[j]}")


def rings_meet(r1, r2):
    return any(segments_meet(*e, *f) for e in edges(r1) for f in edges(r2))


def inside(point, ring):
    x, y = point
    result = False
    for (x1, y1), (x2, y2) in edges(ring):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            result = not result
    return result


def load(typeface):
    """The glyphs of one typeface in units, oriented, in character order."""
    table = []
    for c in CHARACTERS:
        source = glyphs.TYPEFACE_1.get(c) if typeface == 1 else None
        if source is None:
            source = glyphs.TYPEFACE_0[c]
        glyph = []
        for outer, holes in source:
            if c not in glyphs.FIXED_ORDER:
                outer, holes = glyphs.soften(outer), [glyphs.soften(h) for h in holes]
            outer = units(outer)
            holes = [units(h) for h in holes]
            if c in glyphs.FIXED_ORDER:
                if twice_area(outer) <= 0 or any(twice_area(h) >= 0 for h in holes):
                    raise DesignError(f"{c!r}: a ring written in fixed order runs the wrong way")
            glyph.append((oriented(outer, True), [oriented(h, False) for h in holes]))
        table.append(glyph)
    return table


def check_glyph(c, glyph, typeface):
    width = next(w for w, cs in WIDTHS.items() if c in cs)
    extent = next(e for e, cs in EXTENTS.items() if c in cs)
    points = [p for outer, holes in glyph for ring in [outer] + holes for p in ring]
    for p in points:
        if p[0] % RASTER or p[1] % RASTER or not (0 <= p[0] <= 95000 and 0 <= p[1] <= 95000):
            raise DesignError(f"point {p} is off the raster or outside the glyph box")
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    if min(xs) != 0 or max(xs) != width:
        raise DesignError(f"x runs from {min(xs)} to {max(xs)}, not 0 to {width}")
    if (min(ys), max(ys)) != extent:
        raise DesignError(f"y runs from {min(ys)} to {max(ys)}, not {extent[0]} to {extent[1]}")
    expected = POLYGONS.get(c, 1)
    if typeface == 1 and c in HOLES_1:
        expected = 1
    if typeface == 0 and c == "0":
        expected = 2
    if len(glyph) != expected:
        raise DesignError(f"{len(glyph)} polygons, not {expected}")
    holes = sum(len(h) for _, h in glyph)
    if holes != (HOLES_1.get(c, 0) if typeface == 1 else 0):
        raise DesignError(f"{holes} holes")
    rings = []
    for index, (outer, hs) in enumerate(glyph):
        for ring in [outer] + hs:
            if len(set(ring)) != len(ring):
                raise DesignError("repeated point")
            check_simple(ring)
            rings.append((index, ring))
        for h in hs:
            if not all(inside(p, outer) for p in h):
                raise DesignError("a hole lies outside its outer ring")
    for i in range(len(rings)):
        for j in range(i + 1, len(rings)):
            same_polygon = rings[i][0] == rings[j][0]
            if not same_polygon and c == "0":
                continue  # the two halves of the digit share their cut edges
            if rings_meet(rings[i][1], rings[j][1]):
                raise DesignError("two rings meet")
            if not same_polygon and (inside(rings[i][1][0], rings[j][1]) or inside(rings[j][1][0], rings[i][1])):
                raise DesignError("two polygons overlap")
    design = [check_ring_rules(ring, True) for _, ring in rings]
    held = [check_ring_rules([(snap(x), snap(y)) for x, y in ring], False) for _, ring in rings]
    return design, held


def check(tables):
    report = []
    for typeface, table in enumerate(tables):
        shortest = math.inf
        sharpest = 0.0
        for c, glyph in zip(CHARACTERS, table):
            try:
                _, held = check_glyph(c, glyph, typeface)
            except DesignError as error:
                raise DesignError(f"typeface {typeface}, glyph {c!r}: {error}") from None
            shortest = min([shortest] + [e for e, _ in held])
            sharpest = max([sharpest] + [t for _, t in held])
        totals = {
            "polygons": sum(len(g) for g in table),
            "holes": sum(len(h) for g in table for _, h in g),
            "outer points": sum(len(o) for g in table for o, _ in g),
            "hole points": sum(len(r) for g in table for _, h in g for r in h),
        }
        if totals != TOTALS[typeface]:
            raise DesignError(f"typeface {typeface}: totals {totals}, not {TOTALS[typeface]}")
        if shortest != MIN_EDGE:
            raise DesignError(f"typeface {typeface}: the shortest edge is {shortest}, not {MIN_EDGE}")
        report.append(f"typeface {typeface}: {totals}, shortest edge {shortest:g}, sharpest turn {sharpest:.4f} deg")
    for c, g0, g1 in zip(CHARACTERS, *tables):
        if c not in HOLES_1 and g0 != g1:
            raise DesignError(f"glyph {c!r} differs between the typefaces")
    return report


def cpp_table(typeface, table):
    points, rings, polygons, glyph_rows = [], [], [], []
    for c, glyph in zip(CHARACTERS, table):
        label = "backslash" if c == "\\" else c  # a trailing backslash would continue the comment
        glyph_rows.append(f"    {{{len(polygons)}, {len(glyph)}}},  // {label}")
        for outer, holes in glyph:
            polygons.append(f"{{{len(rings)}, {1 + len(holes)}}}")
            for ring in [outer] + holes:
                rings.append(f"{{{len(points)}, {len(ring)}}}")
                points.extend(ring)
    point_lines = []
    for i in range(0, len(points), 6):
        point_lines.append("    " + ", ".join(f"{{{x}, {y}}}" for x, y in points[i:i + 6]) + ",")
    name = f"kTypeface{typeface}"
    return "\n".join([
        f"constexpr GlyphPoint {name}Points[] = {{",
        *point_lines,
        "};",
        f"constexpr GlyphRing {name}Rings[] = {{",
        *(f"    {r}," for r in rings),
        "};",
        f"constexpr GlyphPolygon {name}Polygons[] = {{",
        *(f"    {p}," for p in polygons),
        "};",
        f"constexpr GlyphEntry {name}Glyphs[] = {{",
        *glyph_rows,
        "};",
    ])


def render(tables):
    body = "\n\n".join(cpp_table(t, table) for t, table in enumerate(tables))
    return f"""// Generated by tools/typefaces/generate.py from tools/typefaces/glyphs.py: edit those, not this file.
// Glyph points in units of 1e-5 um at size 1, before snapping; rings of a polygon are the outer ring
// (counter-clockwise) followed by its holes (clockwise).
#include "cells/typeface_glyphs.h"

namespace rindle {{

namespace {{

// clang-format off
{body}
// clang-format on

}}  // namespace

const TypefaceData kTypefaceData[kTypefaceCount] = {{
    {{kTypeface0Points, kTypeface0Rings, kTypeface0Polygons, kTypeface0Glyphs}},
    {{kTypeface1Points, kTypeface1Rings, kTypeface1Polygons, kTypeface1Glyphs}},
}};

}}  // namespace rindle
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="check the outlines without writing the table")
    parser.add_argument("--verify", action="store_true", help="check, and fail when the written table is stale")
    args = parser.parse_args()
    try:
        tables = [load(0), load(1)]
        report = check(tables)
    except DesignError as error:
        sys.exit(f"design error: {error}")
    print("\n".join(report))
    text = render(tables)
    if args.verify:
        if OUTPUT.read_text() != text:
            sys.exit(f"{OUTPUT.relative_to(ROOT)} is stale: run tools/typefaces/generate.py")
        print(f"{OUTPUT.relative_to(ROOT)} is up to date")
    elif not args.check:
        OUTPUT.write_text(text)
        print(f"wrote {OUTPUT.relative_to(ROOT)}")


if __name__ == "__main__":
    main()
