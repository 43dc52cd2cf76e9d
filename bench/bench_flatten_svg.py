"""Times flattening, collecting the placed structures and the SVG picture of array hierarchies against gdstk and KLayout.

Flatten case: a cell of 100 rectangles, placed as a 100 x 100 array by a middle cell, which the top
places as a 2 x 2 array (4 x 10^6 rectangles in all). Ours: `Component.flatten()` and
`Component.get_structures()`; gdstk: `Cell.flatten()` and `Cell.get_polygons()`; KLayout:
`Cell.flatten(-1, True)` of the top cell. Flattening changes the top cell, so each run starts from a
new top cell placing the same middle cell (a new layout for KLayout). The results are checked equal:
number of shapes and total area.

SVG case: `Component._repr_svg_()` of a 1,000 x 1,000 array of a cell holding two rectangles and a
label against gdstk's `Cell.write_svg` of the same array (to a temporary file, read back): times,
output sizes and the number of placed instances (use elements) in each.

Run with PYTHONPATH pointing at a build (see README.md); needs gdstk and klayout
(`pip install gdstk klayout`, for the benchmark only).
"""

import argparse
import gc
import os
import tempfile
import time

import gdstk
import klayout.db as kdb
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from tessarindle import extension as ext

SHAPES = 100
ARRAY = 100
TOP = 2
CELL_SPACING = 25.0  # um between the copies of the cell
TOP_SPACING = ARRAY * CELL_SPACING


def rectangles():
    for i in range(SHAPES):
        x, y = (i % 10) * 2.0, (i // 10) * 2.0
        yield (x, y), (x + 1.5, y + 0.5 + 0.01 * i)


def expected_area():
    area = sum((b[0] - a[0]) * (b[1] - a[1]) for a, b in rectangles())
    return area * ARRAY * ARRAY * TOP * TOP


def build_ours():
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    cell = ext.Component("cell", technology)
    cell.add((1, 0), *(ext.Rectangle(a, b) for a, b in rectangles()))
    middle = ext.Component("middle", technology)
    middle.add(ext.Reference(cell, columns=ARRAY, rows=ARRAY, spacing=(CELL_SPACING, CELL_SPACING)))

    def top():
        component = ext.Component("top", technology)
        component.add(ext.Reference(middle, columns=TOP, rows=TOP, spacing=(TOP_SPACING, TOP_SPACING)))
        return component

    return top


def build_gdstk():
    cell = gdstk.Cell("cell")
    for a, b in rectangles():
        cell.add(gdstk.rectangle(a, b))
    middle = gdstk.Cell("middle")
    middle.add(gdstk.Reference(cell, columns=ARRAY, rows=ARRAY, spacing=(CELL_SPACING, CELL_SPACING)))

    def top():
        component = gdstk.Cell("top")
        component.add(gdstk.Reference(middle, columns=TOP, rows=TOP, spacing=(TOP_SPACING, TOP_SPACING)))
        return component

    return top


def build_klayout():
    layout = kdb.Layout()
    layout.dbu = 1e-5
    layer = layout.layer(1, 0)
    cell = layout.create_cell("cell")
    for (x0, y0), (x1, y1) in rectangles():
        cell.shapes(layer).insert(kdb.DBox(x0, y0, x1, y1))
    middle = layout.create_cell("middle")
    middle.insert(kdb.DCellInstArray(cell.cell_index(), kdb.DTrans(), kdb.DVector(CELL_SPACING, 0),
                                     kdb.DVector(0, CELL_SPACING), ARRAY, ARRAY))
    top = layout.create_cell("top")
    top.insert(kdb.DCellInstArray(middle.cell_index(), kdb.DTrans(), kdb.DVector(TOP_SPACING, 0),
                                  kdb.DVector(0, TOP_SPACING), TOP, TOP))
    return layout, top, layer


def timed(function, argument=None):
    gc.collect()
    start = time.perf_counter()
    result = function(argument)
    return time.perf_counter() - start, result


def best(function, repeats, prepare=lambda: None, check=None):
    times = []
    for _ in range(repeats):
        argument = prepare()
        elapsed, result = timed(function, argument)
        times.append(elapsed)
        if check:
            check(result, argument)
        del result, argument
    return min(times)


def ours_total(structures):
    return len(structures), sum(s.area() for s in structures)


def gdstk_total(polygons):
    return len(polygons), sum(p.area() for p in polygons)


def check_total(name, total):
    count, area = total
    expected = SHAPES * ARRAY * ARRAY * TOP * TOP
    assert count == expected, (name, count, expected)
    assert abs(area - expected_area()) <= 1e-6 * expected_area(), (name, area, expected_area())


def run_flatten(repeats):
    print(f"flatten: {SHAPES} rectangles x {ARRAY}x{ARRAY} array x {TOP}x{TOP} array")
    ours_top = build_ours()
    gdstk_top = build_gdstk()
    checked = set()

    def check_ours(component, _):
        if "flatten ours" not in checked:
            check_total("ours flatten", ours_total(component.structures[(1, 0)]))
            checked.add("flatten ours")

    def check_gdstk(cell, _):
        if "flatten gdstk" not in checked:
            check_total("gdstk flatten", gdstk_total(cell.polygons))
            checked.add("flatten gdstk")

    def check_klayout(_, built):
        if "flatten klayout" not in checked:
            layout, top, layer = built
            region = kdb.Region(top.begin_shapes_rec(layer))
            check_total("KLayout flatten", (top.shapes(layer).size(), region.area() * layout.dbu ** 2))
            checked.add("flatten klayout")

    t_ours = best(lambda top: top.flatten(), repeats, ours_top, check_ours)
    t_gdstk = best(lambda top: top.flatten(), repeats, gdstk_top, check_gdstk)
    t_klayout = best(lambda built: built[1].flatten(-1, True), repeats, build_klayout, check_klayout)
    print(f"  flatten        ours {t_ours:8.3f} s   gdstk {t_gdstk:8.3f} s   KLayout {t_klayout:8.3f} s   "
          f"ours/gdstk {t_ours / t_gdstk:.3f}   ours/KLayout {t_ours / t_klayout:.3f}")

    def check_get_ours(result, _):
        if "get ours" not in checked:
            check_total("ours get_structures", ours_total(result))
            checked.add("get ours")

    def check_get_gdstk(result, _):
        if "get gdstk" not in checked:
            check_total("gdstk get_polygons", gdstk_total(result))
            checked.add("get gdstk")

    top_ours = ours_top()
    top_gdstk = gdstk_top()
    t_ours = best(lambda _: top_ours.get_structures((1, 0)), repeats, check=check_get_ours)
    t_gdstk = best(lambda _: top_gdstk.get_polygons(), repeats, check=check_get_gdstk)
    print(f"  get_structures ours {t_ours:8.3f} s   gdstk {t_gdstk:8.3f} s   ours/gdstk {t_ours / t_gdstk:.3f}")


def run_svg(repeats, count):
    print(f"svg: {count}x{count} array of a small cell")
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    cell = ext.Component("cell", technology)
    cell.add((1, 0), ext.Rectangle((0, 0), (1, 1)), ext.Rectangle((1, 1), (2, 3)), ext.Label("c", (0, 0)))
    top = ext.Component("top", technology)
    top.add(ext.Reference(cell, columns=count, rows=count, spacing=(3, 4)))

    theirs_cell = gdstk.Cell("cell")
    theirs_cell.add(gdstk.rectangle((0, 0), (1, 1)), gdstk.rectangle((1, 1), (2, 3)), gdstk.Label("c", (0, 0)))
    theirs = gdstk.Cell("top")
    theirs.add(gdstk.Reference(theirs_cell, columns=count, rows=count, spacing=(3, 4)))

    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "top.svg")

    def write_gdstk(_):
        theirs.write_svg(path)
        with open(path) as stream:
            return stream.read()

    sizes = {}

    def check(name):
        def record(svg, _):
            sizes[name] = (len(svg.encode()), svg.count("<use"))
        return record

    t_ours = best(lambda _: top._repr_svg_(), repeats, check=check("ours"))
    t_gdstk = best(write_gdstk, repeats, check=check("gdstk"))
    os.remove(path)
    os.rmdir(directory)
    assert sizes["ours"][1] == count * count, sizes
    assert sizes["gdstk"][1] == count * count, sizes
    print(f"  _repr_svg_     ours {t_ours:8.3f} s ({sizes['ours'][0] / 1e6:.1f} MB, {sizes['ours'][1]} uses)   "
          f"gdstk write_svg {t_gdstk:8.3f} s ({sizes['gdstk'][0] / 1e6:.1f} MB, {sizes['gdstk'][1]} uses)   "
          f"ours/gdstk {t_ours / t_gdstk:.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--svg-count", type=int, default=1000)
    parser.add_argument("--cases", nargs="+", default=["flatten", "svg"], choices=["flatten", "svg"])
    args = parser.parse_args()
    if "flatten" in args.cases:
        run_flatten(args.repeats)
    if "svg" in args.cases:
        run_svg(args.repeats, args.svg_count)


if __name__ == "__main__":
    main()
