"""Times the deep copy of a large hierarchy against gdstk.

Every level holds 1,000 rectangles and places the level below as a 2 x 2 array; the top is level
`--levels` (10 by default). Ours: `Component.copy(deep=True)`. gdstk: `Cell.copy(name,
deep_copy=True)` of the top cell and of each of its dependencies, then the copied references are
pointed at the copied cells, so that both make the same new hierarchy. Before any time is printed
both copies are checked against their sources: cell count, shapes per cell and the bounds of the
whole hierarchy. Run with PYTHONPATH pointing at a build (see README.md); needs gdstk.
"""

import argparse
import time
import warnings

import gdstk
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from ratios import record
from tessarindle import extension as ext

SHAPES = 1000
SPACING = 120.0  # um between the copies of the level below; each level is 100 um wide


def best_time(function, repeats):
    """Best of `repeats` runs; the copies are released outside the timed part."""
    best = float("inf")
    results = []
    for _ in range(repeats):
        start = time.perf_counter()
        results.append(function())
        best = min(best, time.perf_counter() - start)
    return best, results[-1]


def rectangles(level):
    """SHAPES rectangles on a 100 x 10 um strip, shifted per level so that levels differ."""
    for i in range(SHAPES):
        x, y = (i % 100) * 1.0, (i // 100) * 1.0 + level * 0.01
        yield (x, y), (x + 0.5, y + 0.5)


def build_ours(levels):
    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    below = None
    for level in range(levels):
        cell = ext.Component(f"level{level}", technology)
        cell.add(*(ext.Rectangle(a, b) for a, b in rectangles(level)))
        if below is not None:
            cell.add(ext.Reference(below, (0, 20), columns=2, rows=2, spacing=(SPACING, SPACING)))
        below = cell
    return below


def build_gdstk(levels):
    below = None
    for level in range(levels):
        cell = gdstk.Cell(f"level{level}")
        for a, b in rectangles(level):
            cell.add(gdstk.rectangle(a, b))
        if below is not None:
            cell.add(gdstk.Reference(below, (0, 20), columns=2, rows=2, spacing=(SPACING, SPACING)))
        below = cell
    return below


def copy_gdstk(top):
    cells = [top] + top.dependencies(True)
    copies = {id(cell): cell.copy(cell.name + "_copy", deep_copy=True) for cell in cells}
    for copied in copies.values():
        for reference in copied.references:
            reference.cell = copies[id(reference.cell)]
    return copies[id(top)]


def walk_ours(top):
    """(cells top-down, shapes per cell, hierarchy bounds) of an unrotated, unscaled hierarchy."""
    cells, counts = [], []
    cell = top
    while cell is not None:
        cells.append(cell)
        counts.append(sum(len(shapes) for shapes in cell.structures.values()))
        cell = cell.references[0].component if cell.references else None
    lows, highs = [], []
    low, high = None, None
    for cell in reversed(cells):
        boxes = [shape.bounds() for shapes in cell.structures.values() for shape in shapes]
        cell_low = [min(b[0][k] for b in boxes) for k in range(2)]
        cell_high = [max(b[1][k] for b in boxes) for k in range(2)]
        if low is not None:
            reference = cell.references[0]
            origin, spacing = reference.origin, reference.spacing
            extent = [(reference.columns - 1) * spacing[0], (reference.rows - 1) * spacing[1]]
            cell_low = [min(cell_low[k], origin[k] + low[k]) for k in range(2)]
            cell_high = [max(cell_high[k], origin[k] + extent[k] + high[k]) for k in range(2)]
        low, high = cell_low, cell_high
        lows.append(low)
        highs.append(high)
    return [c.name for c in cells], counts, (tuple(low), tuple(high))


def walk_gdstk(top):
    cells, counts = [], []
    cell = top
    while cell is not None:
        cells.append(cell)
        counts.append(len(cell.polygons))
        cell = cell.references[0].cell if cell.references else None
    low, high = top.bounding_box()
    return [c.name for c in cells], counts, (tuple(low), tuple(high))


def check(label, source, copied, walk, distinct):
    names, counts, bounds = walk(source)
    copy_names, copy_counts, copy_bounds = walk(copied)
    assert len(copy_names) == len(names), f"{label}: {len(copy_names)} cells copied, {len(names)} expected"
    assert copy_counts == counts, f"{label}: shapes per cell differ"
    assert all(abs(a - b) < 1e-9 for p, q in zip(bounds, copy_bounds) for a, b in zip(p, q)), f"{label}: bounds"
    assert distinct(source, copied), f"{label}: the copy shares cells with its source"
    return len(names), sum(counts), bounds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--levels", type=int, default=10)
    parser.add_argument("--repeats", type=int, default=20)
    arguments = parser.parse_args()
    warnings.simplefilter("ignore")

    ours = build_ours(arguments.levels)
    theirs = build_gdstk(arguments.levels)
    ours_time, ours_copy = best_time(lambda: ours.copy(deep=True), arguments.repeats)
    theirs_time, theirs_copy = best_time(lambda: copy_gdstk(theirs), arguments.repeats)

    def ours_distinct(a, b):
        return a.references[0].component is not b.references[0].component

    def theirs_distinct(a, b):
        return a.references[0].cell is not b.references[0].cell

    cells, shapes, bounds = check("ours", ours, ours_copy, walk_ours, ours_distinct)
    gdstk_cells, gdstk_shapes, gdstk_bounds = check("gdstk", theirs, theirs_copy, walk_gdstk, theirs_distinct)
    assert (cells, shapes) == (gdstk_cells, gdstk_shapes), "the two hierarchies differ"
    assert all(abs(a - b) < 1e-6 for p, q in zip(bounds, gdstk_bounds) for a, b in zip(p, q)), "bounds differ"

    print(f"deep copy of {cells} levels, {shapes} rectangles, each level placing the one below 2 x 2 times")
    (x0, y0), (x1, y1) = bounds
    print(f"bounds of the hierarchy: ({x0:g}, {y0:g}) to ({x1:g}, {y1:g}) um")
    print(f"ours  {ours_time * 1e3:9.3f} ms")
    print(f"gdstk {theirs_time * 1e3:9.3f} ms")
    print(f"ratio ours / gdstk: {ours_time / theirs_time:.3f}")
    record("deep copy of a hierarchy", f"{arguments.levels} levels", ours_time, gdstk=theirs_time)


if __name__ == "__main__":
    main()
