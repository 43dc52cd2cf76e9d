"""The memory a large boolean takes: the growth of the peak resident size during a union whose
input forms one large group, per input vertex, in a fresh process."""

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

rng = np.random.default_rng(7)
a, b = [], []
if sys.argv[1] == "crossing":
    # Rounded pads on a lattice, linked by thin tilted bars to their diagonal neighbours (and
    # along the first row) into one group.
    angles = np.linspace(0, 2 * np.pi, 33)[:-1]
    centers = {}
    for i in range(100):
        for j in range(100):
            centers[i, j] = np.array([i * 10.0, j * 10.0]) + rng.uniform(-1, 1, 2)
            (a if (i + j) % 2 else b).append(ext.Polygon(centers[i, j] + np.c_[3 * np.cos(angles), 2 * np.sin(angles)]))
    for (i, j), start in centers.items():
        for end in (centers.get((i + 1, j + 1)), centers.get((i + 1, j - 1)), centers.get((i + 1, j)) if j == 0 else None):
            if end is not None:
                b.append(ext.Polygon([start, start + [0.3, 0], end + [0.3, 0], end]))
else:
    # Rings of many vertices, each overlapping its neighbours: one polygon with holes.
    angles = np.linspace(0, 2 * np.pi, 257)[:-1]
    for i in range(32):
        for j in range(32):
            (a if i % 2 else b).append(ext.Polygon([i * 7.0, j * 7.0] + 4.5 * np.c_[np.cos(angles), np.sin(angles)]))
vertices = sum(len(p.vertices) for p in a + b)
gc.collect()
ctypes.CDLL("libc.so.6").malloc_trim(0)
open("/proc/self/clear_refs", "w").write("5")  # the peak starts again from here
before = status("VmRSS:")
result = ext.boolean(a, b, "+")
growth = status("VmHWM:") - before
print(growth, vertices, len(result))
"""


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizers pad every allocation")
@pytest.mark.parametrize("kind, most_bytes", [
    # A sorted copy of the edges, arrays the heap kept after the stages that freed them and
    # vectors grown by copies took about 200 bytes per vertex here; now 110.
    ("crossing", 140),
    # The same, and the half edges of the result kept whole while polygons formed: 113; then 90,
    # with the edges ordered apart for the grid search's cells (36 bytes per edge); now 54.
    ("rings", 70),
])
def test_a_large_union_takes_less_than_a_bound_per_vertex(kind, most_bytes):
    growth, vertices, polygons = map(int, run_code(MEMORY_CHILD, kind).stdout.split())
    assert polygons > 0
    assert growth / vertices < most_bytes
