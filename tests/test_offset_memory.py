"""The memory an erosion of one large piece takes: the growth of the peak resident size while a
slab with thousands of round holes (one polygon) is shrunk, per input vertex, in a fresh process."""

import os

import pytest

from child_process import run_code

MEMORY_CHILD = """
import ctypes, gc, sys
import numpy as np
from tessarindle import extension as ext

def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024

side = int(sys.argv[1])
angles = np.linspace(0, 2 * np.pi, 25)[:-1]
holes = [ext.Polygon([0.25 + 0.5 * i, 0.25 + 0.5 * j] + 0.15 * np.c_[np.cos(angles), np.sin(angles)])
         for i in range(side) for j in range(side)]
frame = ext.Polygon([[0, 0], [0.5 * side, 0], [0.5 * side, 0.5 * side], [0, 0.5 * side]])
slab = ext.boolean([frame], holes, "-")
vertices = sum(len(p.vertices) + sum(len(h) for h in p.holes) for p in slab)
del holes
gc.collect()
ctypes.CDLL("libc.so.6").malloc_trim(0)
open("/proc/self/clear_refs", "w").write("5")  # the peak starts again from here
before = status("VmRSS:")
result = ext.offset(slab, -0.02)
growth = status("VmHWM:") - before
print(growth, vertices, len(result), sum(len(p.holes) for p in result))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers pad every allocation")
def test_a_large_erosion_of_one_piece_takes_less_than_a_bound_per_vertex():
    # 10,000 holes: the piece is eroded tile by tile and the tiles' results united. The merged
    # piece, kept through that union, and the heap's freed memory of the merge took 155 bytes per
    # vertex; given back before the union, 125; with the tiles' results given back as the union
    # reads them, 108.
    side = 100
    growth, vertices, polygons, holes = map(int, run_code(MEMORY_CHILD, side).stdout.split())
    assert (polygons, holes) == (1, side * side)
    assert growth / vertices < 118
