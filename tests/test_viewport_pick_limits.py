"""_ViewportScene.pick over placement grids of billions of elements: only the columns and rows whose
elements may hold the point are looked at, and a pick looks at a bounded number of elements, so a
magnified 32767² array or a crafted sidecar grid answers at once; grids that need no bound pick as
a plain walk over their elements does."""

import random
import time
import warnings

import pytest

import tessarindle  # noqa: F401  (provides sorvex to the helpers below in a child interpreter)
import gds_bytes as g
from child_process import in_child
from tessarindle import extension as ext
from test_viewport_query_damaged import patched_placement

pytestmark = pytest.mark.robustness

Scene = ext._ViewportScene


def open_scene(path, data):
    path.write_bytes(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.open(path, cache_dir="")


def timed_pick(scene, x, y, **kwargs):
    start = time.monotonic()
    result = scene.pick(x, y, **kwargs)
    elapsed = time.monotonic() - start
    assert elapsed < 10.0, (x, y, elapsed)  # well under a second; generous for sanitizer builds
    return None if result is None else (result["cell_name"], result["layer"], result["repetition_path"])


@pytest.mark.serial
@in_child(timeout=120)
def test_magnified_32767_square_array_picks_at_once(tmp_path):
    # A triangle magnified 10^7 times in a 32767 × 32767 array at a 20 nm pitch: every element's box
    # holds most of the view, its triangle only the part below its diagonal. TOP's own square lies
    # above every diagonal, under a billion element boxes.
    n = 32767
    child = g.structure("C", g.boundary([(0, 0), (10, 0), (10, 10)]))
    top = g.structure("TOP", g.boundary([(999000, 1999000), (1001000, 1999000), (1001000, 2001000),
                                         (999000, 2001000)], layer=2),
                      g.aref("C", n, n, (0, 0), (n * 20, 0), (0, n * 20), magnification=1e7))
    scene = open_scene(tmp_path / "magnified.gds", g.library(child, top))
    assert timed_pick(scene, 1000, 2000) == ("TOP", (2, 0), [])
    # Element (50, 50) is the topmost whose triangle holds (1, 1) µm; (1, 0.5) is in (50, 25).
    assert timed_pick(scene, 1, 1) == ("C", (1, 0), [50 * n + 50])
    assert timed_pick(scene, 1, 0.5) == ("C", (1, 0), [25 * n + 50])
    # With the triangles hidden no element can hold the point.
    assert timed_pick(scene, 500, 500, hidden_layers=[(1, 0)]) is None
    assert timed_pick(scene, 1000, 2000, hidden_layers=[(1, 0)]) == ("TOP", (2, 0), [])


@pytest.mark.serial
@in_child(timeout=120)
def test_sidecar_grids_of_billions_of_columns_pick_the_element_under_the_point(tmp_path):
    # The 4 × 3 grid of MID in TOP (at (1, 0) µm, 0.3 × 0.4 µm pitch; MID holds a 50 nm square) says
    # 2^31 − 1 columns, once axis-aligned and once slanted; the elements under the point are found
    # without going through the others.
    columns = 2**31 - 1
    for name, fields, slant in (("aligned", {}, 0.0), ("slanted", {"row_x": 720.5}, 0.007205)):
        (tmp_path / name).mkdir()
        scene = patched_placement(tmp_path / name, columns=columns, **fields)
        assert scene.pick(1.02, 0.01)["repetition_path"] == [0]
        picked = scene.pick(1.31 + slant, 0.41)
        assert (picked["cell_name"], picked["placement_path"], picked["repetition_path"]) == (
            "MID", [3], [columns + 1])
        assert scene.pick(1.92 + 2 * slant, 0.81)["repetition_path"] == [2 * columns + 3]
        start = time.monotonic()
        assert scene.pick(1.2, 0.3) is None  # between the squares of four elements
        assert time.monotonic() - start < 10.0


def skewed_array_file(placed_one_by_one):
    """A 40 × 30 array of overlapping cells at skewed steps (20, 2) and (3, 20) nm, as an AREF or as
    single placements in element order."""
    columns, rows = 40, 30
    child = g.structure("C", g.boundary([(0, 0), (25, 0), (25, 25), (0, 25)]),
                        g.boundary([(5, 30), (40, 30), (5, 60)], layer=2))
    if placed_one_by_one:
        placements = [g.sref("C", (20 * i + 3 * j, 2 * i + 20 * j)) for j in range(rows) for i in range(columns)]
    else:
        placements = [g.aref("C", columns, rows, (0, 0), (20 * columns, 2 * columns), (3 * rows, 20 * rows))]
    return g.library(child, g.structure("TOP", *placements)), columns


@in_child(timeout=120)
def test_skewed_grids_pick_as_their_elements_placed_one_by_one(tmp_path):
    grid = open_scene(tmp_path / "grid.gds", skewed_array_file(False)[0])
    single_data, columns = skewed_array_file(True)
    singles = open_scene(tmp_path / "singles.gds", single_data)
    rng = random.Random(5)
    points = [(rng.uniform(-0.01, 0.95), rng.uniform(-0.01, 0.7)) for _ in range(300)]
    # Points on element edges and corners too (whole nanometres).
    points += [(rng.randrange(0, 900) / 1000, rng.randrange(0, 700) / 1000) for _ in range(300)]
    hits = 0
    for x, y in points:
        a, b = grid.pick(x, y), singles.pick(x, y)
        assert (a is None) == (b is None), (x, y)
        if a is None:
            continue
        hits += 1
        assert (a["cell_name"], a["layer"], a["geometry_id"]) == (b["cell_name"], b["layer"], b["geometry_id"])
        assert a["aabb"] == pytest.approx(b["aabb"], abs=1e-9)
        assert a["placement_path"] == [0] and a["repetition_path"] == b["placement_path"], (x, y)
    assert hits > 450
