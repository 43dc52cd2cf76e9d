"""Times the bounds of a deep array hierarchy against gdstk and KLayout.

Ten levels: the leaf holds 1,000 rectangles, every level above places the level below as a 10 x 10
array (10^20 leaf instances in all); some levels turn the array by 90 degrees and one by 30
degrees. The arrays overlap (the spacing is a few micrometres) so that every coordinate fits
KLayout's 32-bit integers at a database unit of 1e-5 um, the unit of ours. Ours:
`Component.bounds()`; gdstk: `Cell.bounding_box()`; KLayout: `Cell.bbox()` of a freshly built layout
(KLayout keeps boxes once computed, so each of its runs starts from a new layout). Before the times
are printed the boxes are checked: gdstk's equals ours; KLayout, which bounds a turned array by the
turned box of the cell below rather than by its hull, gives a box that holds ours and equals it
when no level is turned off the right angles. Run with PYTHONPATH pointing at a build (see
README.md); needs gdstk and klayout (`pip install gdstk klayout`).
"""

import argparse
import time

import gdstk
import klayout.db as kdb
import numpy as np
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from tessarindle import extension as ext

SHAPES = 1000
LEVELS = 10
COUNT = 10
SPACING = (7.0, 3.0)  # um between the copies of the level below


def rotation_of(level, odd_angle):
    """Degrees by which `level` turns the array of the level below."""
    if level == 5:
        return odd_angle
    return 90.0 if level % 3 == 1 else 0.0


def rectangles():
    for i in range(SHAPES):
        x, y = (i % 50) * 2.0, (i // 50) * 2.0
        yield (x, y), (x + 1.5, y + 0.5)


def build_ours(odd_angle):
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    cell = ext.Component("level0", technology)
    cell.add(*(ext.Rectangle(a, b) for a, b in rectangles()))
    for level in range(1, LEVELS):
        above = ext.Component(f"level{level}", technology)
        above.add(ext.Reference(cell, (level, -level), rotation_of(level, odd_angle), columns=COUNT, rows=COUNT,
                                spacing=SPACING))
        cell = above
    return cell


def build_gdstk(odd_angle):
    cell = gdstk.Cell("level0")
    for a, b in rectangles():
        cell.add(gdstk.rectangle(a, b))
    for level in range(1, LEVELS):
        above = gdstk.Cell(f"level{level}")
        reference = gdstk.Reference(cell, (level, -level), np.radians(rotation_of(level, odd_angle)))
        # A repetition set afterwards is not turned with the reference: offsets in the parent's frame.
        reference.repetition = gdstk.Repetition(COUNT, COUNT, spacing=SPACING)
        above.add(reference)
        cell = above
    return cell


def build_klayout(odd_angle):
    layout = kdb.Layout()
    layout.dbu = 1e-5
    layer = layout.layer(1, 0)
    cell = layout.create_cell("level0")
    for (x0, y0), (x1, y1) in rectangles():
        cell.shapes(layer).insert(kdb.DBox(x0, y0, x1, y1))
    for level in range(1, LEVELS):
        above = layout.create_cell(f"level{level}")
        transform = kdb.DCplxTrans(1.0, rotation_of(level, odd_angle), False, level, -level)
        # Array offsets are added in the parent's coordinates, as in ours and gdstk.
        above.insert(kdb.DCellInstArray(cell.cell_index(), transform, kdb.DVector(SPACING[0], 0),
                                        kdb.DVector(0, SPACING[1]), COUNT, COUNT))
        cell = above
    return layout, cell


def best_time(function, repeats, prepare=None):
    best = float("inf")
    result = None
    for _ in range(repeats):
        argument = prepare() if prepare else None
        start = time.perf_counter()
        result = function(argument)
        best = min(best, time.perf_counter() - start)
    return best, result


def run(odd_angle, repeats):
    ours = build_ours(odd_angle)
    theirs = build_gdstk(odd_angle)
    t_ours, box_ours = best_time(lambda _: ours.bounds(), repeats)
    t_gdstk, box_gdstk = best_time(lambda _: theirs.bounding_box(), repeats)
    t_klayout, box_klayout = best_time(lambda built: built[1].dbbox(), repeats, lambda: build_klayout(odd_angle))
    box_ours = np.array(box_ours)
    box_gdstk = np.array(box_gdstk)
    box_klayout = np.array([(box_klayout.left, box_klayout.bottom), (box_klayout.right, box_klayout.top)])
    assert np.allclose(box_ours, box_gdstk, atol=2e-5), (box_ours, box_gdstk)
    assert np.all(box_klayout[0] <= box_ours[0] + 2e-5) and np.all(box_klayout[1] >= box_ours[1] - 2e-5)
    if odd_angle % 90 == 0:
        assert np.allclose(box_ours, box_klayout, atol=2e-5), (box_ours, box_klayout)
    print(f"odd level turned by {odd_angle:g} degrees: box {box_ours.tolist()}")
    print(f"  ours    {t_ours * 1e3:9.3f} ms")
    print(f"  gdstk   {t_gdstk * 1e3:9.3f} ms   ours / gdstk   = {t_ours / t_gdstk:.3f}")
    print(f"  KLayout {t_klayout * 1e3:9.3f} ms   ours / KLayout = {t_ours / t_klayout:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()
    for odd_angle in (30.0, 90.0):
        run(odd_angle, args.repeats)


if __name__ == "__main__":
    main()
