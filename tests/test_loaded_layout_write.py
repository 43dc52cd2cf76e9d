"""A loaded layout written to GDSII before its structures are read writes the very bytes it writes
once they have been read (and the objects a later first read makes are those it makes without the
write): rectangles, polygons of either turn, outlines recognised as circles or not, elements beyond
one XY record, several layers in file order, structures with properties and paths, fracturing, a
pre-export function that edits, and the grid changed between the load and the write."""

import math
import struct
import warnings

import numpy as np
import pytest

import sorvex

import tessarindle as tr
from gds_bytes import BOUNDARY, DATATYPE, LAYER, boundary, element, int16, library, path, sref, structure, xy

BGNLIB, BGNSTR = 0x01, 0x05
TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def without_dates(data):
    """The records with the payloads of BGNLIB and BGNSTR zeroed."""
    out = bytearray(data)
    at = 0
    while at + 4 <= len(out):
        length, kind = struct.unpack_from(">HB", out, at)
        assert length >= 4
        if kind in (BGNLIB, BGNSTR):
            out[at + 4:at + length] = bytes(length - 4)
        at += length
    return bytes(out)


def regular(n, radius, x=0, y=0, bulge=0.0, clockwise=False):
    """An n-gon in nanometres around (x, y); `bulge` makes it four-fold, no circle."""
    points = []
    for k in range(n):
        angle = 2 * math.pi * k / n
        r = radius * (1 + bulge * math.cos(4 * angle))
        points.append((round(x + r * math.cos(angle)), round(y + r * math.sin(angle))))
    return points[::-1] if clockwise else points


def drawn_circle(radius, x, y, clockwise=False):
    """The outline a Circle of `radius` at (x, y) draws, in nanometres."""
    outline = tr.Circle(radius, (x / 1000, y / 1000)).to_polygon().vertices
    points = [(round(px * 1000), round(py * 1000)) for px, py in outline]
    return points[::-1] if clockwise else points


def rectangle(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


def long_boundary(points, layer=1):
    """A boundary whose points (closed) take XY records of at most 8191 points each."""
    points = list(points) + [points[0]]
    records = [xy(*points[k:k + 8191]) for k in range(0, len(points), 8191)]
    return element(BOUNDARY, int16(LAYER, layer), int16(DATATYPE, 0), *records)


def load(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return tr.load_layout(str(path), technology=TECHNOLOGY)


def shapes(components):
    """Every component's structures: type and vertices (in internal units), layer by layer in order."""
    out = {}
    for name, component in components.items():
        out[name] = {layer: [(type(s).__name__, np.round(s.to_polygon().vertices * 1e5).astype(np.int64).tolist())
                             for s in items]
                     for layer, items in component.structures.items()}
    return out


CIRCLES = [drawn_circle(2 + k, 20000 * k, 3000, clockwise=k % 2 == 1) for k in range(6)]
NOT_CIRCLES = [regular(64, 5000, 20000 * k, -30000, bulge=0.05, clockwise=k % 2 == 0) for k in range(4)]
LONG = regular(9000, 4_000_000, 0, 9_000_000)

CASES = {
    "rectangles": [structure("TOP", boundary(rectangle(0, 0, 100, 50)), boundary(rectangle(-7, -3, 1, 9), layer=2),
                                 boundary(rectangle(5, 5, 5, 9)), boundary(rectangle(1, 1, 3, 3)[::-1]))],
    "polygons of both turns": [structure("TOP", boundary([(0, 0), (100, 0), (50, 80)]),
                                         boundary([(0, 0), (50, 80), (100, 0)], layer=3),
                                         boundary([(0, 0), (100, 0), (100, 5), (60, 5), (60, 90), (0, 90)][::-1]),
                                         boundary([(0, 0), (100, 0), (200, 0)]))],
    "circles recognised or not": [structure("TOP", *[boundary(c) for c in CIRCLES + NOT_CIRCLES])],
    "beyond one XY record": [structure("TOP", long_boundary(LONG), boundary(regular(8190, 4_000_000)),
                                       long_boundary(regular(8191, 4_000_000, 0, -9_000_000), layer=2))],
    "layers in file order": [structure("TOP", boundary(CIRCLES[0], layer=5), boundary(rectangle(0, 0, 9, 9), layer=1),
                                       boundary(NOT_CIRCLES[0], layer=5, datatype=2), boundary(CIRCLES[1], layer=1),
                                       boundary(rectangle(0, 0, 9, 9), layer=300, datatype=3))],
    "objects among packed shapes": [structure("TOP", boundary(CIRCLES[0]), boundary(rectangle(0, 0, 9, 9),
                                                                                   props=[(1, "x")]),
                                              path([(0, 0), (100, 0), (100, 100)], 10),
                                              boundary(CIRCLES[1], props=[(2, "round")]), boundary(CIRCLES[2]))],
    "hierarchy": [structure("CELL", boundary(CIRCLES[0]), boundary(rectangle(0, 0, 40, 20))),
                  structure("TOP", sref("CELL", (1000, 0)), sref("CELL", (0, 1000)), boundary(NOT_CIRCLES[1]))],
}

WRITES = {
    "plain": {},
    "fracture limit": {"fracture_limit": 20},
    "paths kept": {"paths_to_polygons": False},
}


@pytest.mark.parametrize("write", WRITES.values(), ids=WRITES.keys())
@pytest.mark.parametrize("structures", CASES.values(), ids=CASES.keys())
def test_written_before_and_after_the_first_read(tmp_path, structures, write):
    source = tmp_path / "source.gds"
    source.write_bytes(library(*structures))
    packed, read = load(source), load(source)
    expected_shapes = shapes(read)
    tr.write_layout(str(tmp_path / "read.gds"), *read.values(), **write)
    tr.write_layout(str(tmp_path / "packed.gds"), *packed.values(), **write)
    expected = without_dates((tmp_path / "read.gds").read_bytes())
    assert without_dates((tmp_path / "packed.gds").read_bytes()) == expected
    # The load is as it was: its first read makes the same objects, which write the same bytes.
    assert shapes(packed) == expected_shapes
    tr.write_layout(str(tmp_path / "again.gds"), *packed.values(), **write)
    assert without_dates((tmp_path / "again.gds").read_bytes()) == expected


@pytest.mark.parametrize("grid", [0.004, 0.0005])
def test_grid_changed_after_the_load(tmp_path, grid):
    # Outlines off the new grid: a recognised circle writes its outline snapped, a polygon as it is.
    source = tmp_path / "source.gds"
    source.write_bytes(library(structure("TOP", *[boundary(c) for c in CIRCLES + NOT_CIRCLES],
                                         boundary([(1, 1), (103, 2), (51, 83)]))))
    packed, read = load(source), load(source)
    tr.config.grid = grid
    expected_shapes = shapes(read)
    tr.write_layout(str(tmp_path / "read.gds"), *read.values())
    tr.write_layout(str(tmp_path / "packed.gds"), *packed.values())
    assert without_dates((tmp_path / "packed.gds").read_bytes()) == without_dates((tmp_path / "read.gds").read_bytes())
    assert shapes(packed) == expected_shapes


def test_pre_export_function_edits_the_copy(tmp_path):
    source = tmp_path / "source.gds"
    source.write_bytes(library(*CASES["hierarchy"]))
    packed, read = load(source), load(source)
    expected_shapes = shapes(read)

    def edit(component):
        component.add((7, 0), tr.Rectangle((0, 0), (3, 4)))
        component.remove(component.structures[(1, 0)][0], layer=(1, 0))

    tr.write_layout(str(tmp_path / "read.gds"), *read.values(), pre_export_function=edit)
    tr.write_layout(str(tmp_path / "packed.gds"), *packed.values(), pre_export_function=edit)
    written = without_dates((tmp_path / "packed.gds").read_bytes())
    assert written == without_dates((tmp_path / "read.gds").read_bytes())
    # The edits reached the file and left the loaded components as they were.
    edited = load(tmp_path / "packed.gds")
    assert sum(len(c.structures.get((7, 0), [])) for c in edited.values()) == 2
    assert shapes(packed) == expected_shapes


def test_the_outlines_are_recognised_as_the_cases_need(tmp_path):
    source = tmp_path / "source.gds"
    source.write_bytes(library(*CASES["circles recognised or not"]))
    kinds = [type(s).__name__ for s in load(source)["TOP"].structures[(1, 0)]]
    assert kinds == ["Circle"] * len(CIRCLES) + ["Polygon"] * len(NOT_CIRCLES)
