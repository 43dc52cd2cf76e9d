"""Loaded layouts keep plain shapes as numbers until something asks for them: the memory a large
load takes, and that whatever asks first sees the same structures, which stay the same objects."""

import os
import shutil

import numpy as np
import pytest

import gds_bytes as g
import sorvex
import tessarindle as tr
from child_process import run_code

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def grid_shapes(count):
    """Three rectangles for every quadrilateral, on three layers, in one cell."""
    elements = []
    for k in range(count):
        x, y = 3000 * (k % 500), 3000 * (k // 500)
        if k % 4 == 3:
            points = [(x, y), (x + 1000, y), (x + 1100, y + 800), (x + 100, y + 800)]
        else:
            points = [(x, y), (x + 1000, y), (x + 1000, y + 600), (x, y + 600)]
        elements.append(g.boundary(points, layer=1 + k % 3))
    return g.library(g.structure("TOP", *elements))


MEMORY_CHILD = """
import sys
import tessarindle as tr

def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024

open("/proc/self/clear_refs", "w").write("5")  # the peak starts again from here
before = status("VmRSS:")
top = tr.load_layout(sys.argv[1])["TOP"]
growth = status("VmHWM:") - before
print(growth, sum(len(shapes) for shapes in top.structures.values()))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers pad every allocation")
def test_a_large_load_takes_tens_of_bytes_per_shape(tmp_path):
    # An object per shape took about 190 bytes on average here; numbers take under 50, and KLayout
    # about 56 for the same file.
    count = 150000
    path = tmp_path / "grid.gds"
    path.write_bytes(grid_shapes(count))
    growth, loaded = map(int, run_code(MEMORY_CHILD, path).stdout.split())
    assert loaded == count
    assert growth / count < 84


def mixed_library():
    """Every kind of structure a load makes, on two layers of two cells."""
    sub = g.structure(
        "SUB",
        g.boundary([(0, 0), (2000, 0), (2000, 1000), (0, 1000)]),  # rectangle
        g.boundary([(0, 0), (0, 1001), (2001, 1001), (2001, 0)], layer=2),  # odd spans, clockwise: polygon
        g.boundary([(0, 0), (300, 900), (1200, 950), (1000, 0)]),  # clockwise quadrilateral
        g.boundary([(round(5000 * np.cos(a)), round(5000 * np.sin(a))) for a in np.linspace(0, 2 * np.pi, 65)[:-1]],
                   layer=2),  # a circle
        g.path([(0, 0), (4000, 0), (4000, 3000)], 200, layer=2),
        g.label("pin", (10, 20)),
        g.boundary([(0, 0), (400, 0), (400, 400), (0, 400)], props=[(1, "note")]),  # with properties
        g.box([(10, 10), (30, 10), (30, 50), (10, 50)]),
    )
    top = g.structure("TOP", g.sref("SUB", (5000, 0)), *[
        g.boundary([(x, 0), (x + 400, 0), (x + 400, 200), (x, 200)], layer=1 + x % 2) for x in range(0, 40000, 1001)])
    return g.library(sub, top)


CODE_CHILD = """
import ctypes
import sys
import tessarindle as tr

def in_module_code(smaps_line):
    fields = smaps_line.split()
    return "x" in fields[1] and fields[-1] == tr.extension.__file__

def code_mappings():
    # The module's executable mappings, as (start, end) addresses.
    with open("/proc/self/maps") as maps:
        return [tuple(int(a, 16) for a in line.split()[0].split("-")) for line in maps
                if len(line.split()) >= 6 and in_module_code(line)]

def code_touched():
    # The bytes of the module's code read or run since the pages were last marked unused.
    total, counted = 0, False
    for line in open("/proc/self/smaps"):
        fields = line.split()
        if "-" in fields[0] and len(fields) >= 5:
            counted = in_module_code(line)
        elif counted and fields[0] == "Referenced:":
            total += int(fields[1]) * 1024
    return total

tr.config.default_technology = tr.basic_technology()
# Every page of the module's code mapped (read through once), then marked unused: the pages the
# load touches are then told one by one, where the kernel maps a page's whole 64 KiB window with
# it when it is first run.
for start, end in code_mappings():
    ctypes.string_at(start, end - start)
open("/proc/self/clear_refs", "w").write("1")
loaded = tr.load_layout(sys.argv[1])
shapes = sum(len(found) for component in loaded.values() for found in component.structures.values())
assert tr.extension.__file__.startswith(sys.argv[2]), tr.extension.__file__
print(code_touched(), shapes)
"""


def rings_and_boxes(count):
    """Rectangles, quadrilaterals and 32-gons (circles to a first read) in one cell: the kinds of
    shape most files are made of."""
    elements = []
    for k in range(count):
        x, y = 3000 * (k % 40), 3000 * (k // 40)
        if k % 3 == 0:
            angles = np.linspace(0, 2 * np.pi, 33)[:-1]
            points = [(x + round(1000 * np.cos(a)), y + round(1000 * np.sin(a))) for a in angles]
        elif k % 3 == 1:
            points = [(x, y), (x + 1000, y), (x + 1000, y + 600), (x, y + 600)]
        else:
            points = [(x, y), (x + 1000, y), (x + 1100, y + 800), (x + 100, y + 800)]
        elements.append(g.boundary(points, layer=1 + k % 2))
    return g.library(g.structure("TOP", *elements))


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers add code to every function")
def test_a_small_load_maps_little_of_the_modules_code(tmp_path):
    # A page of code joins the resident memory when first run, with the rest of its 64 KiB window:
    # the functions a load and a first read run lie side by side so that they take few windows.
    # Which windows the rest of what they run falls in (the templates, placed where the linker
    # puts them) is left to chance: the same code linked in other orders took 8 to 14 windows
    # side by side and 14 to 19 spread over the module by source (RINDLE_LOAD_PATH marking
    # nothing). So the pages are counted instead, which the placement moves little: 81 to 91 side
    # by side, 116 to 132 spread.
    # The child runs a copy of the package of its own: the file cache holds the module in folios of
    # several pages, and another process reading the module's file (copying it, say) marks whole
    # folios as used, each of their pages then counted as touched here.
    package = tmp_path / "package"
    shutil.copytree(os.path.dirname(tr.__file__), package / "tessarindle",
                    ignore=shutil.ignore_patterns("__pycache__"))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(package), os.environ.get("PYTHONPATH")])))
    path = tmp_path / "small.gds"
    path.write_bytes(rings_and_boxes(1000))
    touched, shapes = map(int, run_code(CODE_CHILD, path, package, env=env).stdout.split())
    assert shapes == 1000
    assert touched <= 104 * 4096


def describe(component):
    """The structures by layer as comparable values (class, representation, exact coordinates)."""
    out = {}
    for layer, structures in component.structures.items():
        rows = []
        for s in structures:
            row = [type(s).__name__, repr(s), repr(s.properties)]
            if isinstance(s, tr.Polygon):
                row += [np.asarray(s.vertices).tolist(), [np.asarray(h).tolist() for h in s.holes]]
            rows.append(row)
        out[tuple(layer)] = rows
    return out


FIRST_ACCESS = {
    "structures": lambda c, path: c.structures,
    "get_structures": lambda c, path: c.get_structures(),
    "structure_count": lambda c, path: c.structure_count(),
    "bounds": lambda c, path: c.bounds(),
    "layers": lambda c, path: c.layers(),
    "copy": lambda c, path: c.copy(),
    "write GDSII": lambda c, path: tr.write_layout(path / "again.gds", c),
    "write OASIS": lambda c, path: tr.write_layout(path / "again.oas", c),
    "object file": lambda c, path: tr.write_tsr(path / "again.tsr", c),
    "add": lambda c, path: c.add((1, 0), tr.Rectangle((0, 0), (1, 1))),
    "remap_layers": lambda c, path: c.remap_layers({(9, 9): (8, 8)}),
    "flatten": lambda c, path: c.flatten(),
}


@pytest.mark.parametrize("compact", [False, True])
@pytest.mark.parametrize("access", list(FIRST_ACCESS))
def test_whatever_asks_first_sees_the_same_structures(tmp_path, access, compact):
    path = tmp_path / "mixed.gds"
    path.write_bytes(mixed_library())
    # The same operation on a load whose structures were all read before.
    reference = tr.load_layout(path, technology=TECHNOLOGY, compact=compact)
    for component in reference.values():
        describe(component)
    FIRST_ACCESS[access](reference["TOP"], tmp_path)
    loaded = tr.load_layout(path, technology=TECHNOLOGY, compact=compact)
    top = loaded["TOP"]
    FIRST_ACCESS[access](top, tmp_path)
    assert {name: describe(c) for name, c in loaded.items()} == {name: describe(c) for name, c in reference.items()}
    # Made once: the same objects from every reading, and changes to them stay.
    sub = loaded["SUB"]
    first = sub.structures[(1, 0)][0]
    assert sub.structures[(1, 0)][0] is first
    first.translate((1, 2))
    moved = np.asarray(first.bounds())
    np.testing.assert_allclose(sub.structures[(1, 0)][0].bounds(), moved, atol=1e-9)
    count = sub.structure_count()
    sub.remove(first)
    assert sub.structure_count() == count - 1 and first not in sub.structures[(1, 0)]


HEAP_CHILD = """
import ctypes
import sys
import tessarindle as tr

libc = ctypes.CDLL("libc.so.6")


class Usage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]


libc.mallinfo2.restype = Usage
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]

if len(sys.argv) > 1:
    tr.config.default_technology = tr.basic_technology()
    tr.load_layout(sys.argv[1])
# A round of megabytes taken and let go: blocks mapped on their own, and the heap given back.
mapped = libc.mallinfo2().hblks
blocks = [libc.malloc(1 << 20) for _ in range(24)]
mapped = libc.mallinfo2().hblks - mapped
for block in blocks:
    ctypes.memset(block, 1, 1 << 20)
heap = libc.mallinfo2().arena
for block in blocks:
    libc.free(block)
print(mapped, heap - libc.mallinfo2().arena)
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers have an allocator of their own")
@pytest.mark.parametrize("load, environment, kept", [
    # A fresh process maps blocks of a megabyte on their own (what the cases below are told from).
    (False, {}, False),
    # After a load, the heap serves them and keeps their pages for the next round.
    (True, {}, True),
    # A process that set its allocator up keeps its settings.
    (True, {"MALLOC_TOP_PAD_": "131072"}, False),
])
def test_a_load_has_the_heap_keep_freed_megabytes(tmp_path, load, environment, kept):
    path = tmp_path / "grid.gds"
    path.write_bytes(grid_shapes(100))
    environ = {name: value for name, value in os.environ.items()
               if not name.startswith("MALLOC_") and name != "GLIBC_TUNABLES"}
    args = [path] if load else []
    mapped, given_back = map(int, run_code(HEAP_CHILD, *args, env={**environ, **environment}).stdout.split())
    if kept:
        assert (mapped, given_back) == (0, 0)
    else:
        assert mapped == 24
