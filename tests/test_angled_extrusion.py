"""Extrusion of planar structures by an extrusion specification: slabs, tapered meshes, topology cuts."""

import math
from collections import Counter

import numpy as np
import pytest
import sorvex

from tessarindle import extension as ext

OXIDE = sorvex.Medium(permittivity=2.1)
METAL = sorvex.Medium(permittivity=20.0)


def spec(angle=0.0, reference=0.22, limits=(0, 0.22), medium=OXIDE):
    return ext.ExtrusionSpec(ext.MaskSpec((1, 0)), medium, limits, sidewall_angle=angle, reference=reference)


def closed(solid):
    edges = Counter()
    for a, b, c in solid.triangles.tolist():
        edges.update([(a, b), (b, c), (c, a)])
    return all(count == 1 and edges[(b, a)] == 1 for (a, b), count in edges.items())


def volume(solid):
    v = solid.vertices
    a, b, c = (v[solid.triangles[:, i]] for i in range(3))
    return float(np.sum(np.einsum("ij,ij->i", a, np.cross(b, c)))) / 6


def rectangle_frustum(width, height, bottom_grow, thickness):
    """Prismatoid volume of a rectangle grown by `bottom_grow` on every side at the bottom."""
    area = lambda g: (width + 2 * g) * (height + 2 * g)  # noqa: E731
    return thickness / 6 * (area(bottom_grow) + 4 * area(bottom_grow / 2) + area(0))


# ---- vertical walls ------------------------------------------------------------------------------


def test_vertical_walls_extrude_the_union():
    solids = spec().extrude(ext.Rectangle((0, 0), (2, 1)), ext.Rectangle((1, 0), (3, 1)))
    (solid,) = solids
    assert isinstance(solid, ext.Extruded) and np.allclose(solid.limits, (0, 0.22))
    assert np.allclose(solid.dilations, (0, 0)) and solid.axis == "z" and solid.medium is OXIDE
    assert solid.face.area() == pytest.approx(3)


def test_small_angles_take_the_straight_case():
    # |tan(0.2 deg)| * 22000 < 100 internal units: offset by the dilation at mid-height.
    (solid,) = spec(angle=0.2).extrude(ext.Rectangle((0, 0), (2, 1)))
    grow = round(11000 * math.tan(math.radians(0.2))) * 1e-5
    assert isinstance(solid, ext.Extruded)
    lo, hi = solid.face.bounds()
    assert np.allclose(lo, (-grow, -grow), atol=1e-3) and np.allclose(hi, (2 + grow, 1 + grow), atol=1e-3)


# ---- inclined walls ------------------------------------------------------------------------------


def test_rectangle_at_eight_degrees():
    (solid,) = spec(angle=8).extrude(ext.Rectangle((0, 0), (2, 1)))
    assert isinstance(solid, ext.Polyhedron) and closed(solid)
    z = solid.vertices[:, 2]
    bottom = solid.vertices[z == 0]
    grow = -bottom[:, 0].min()
    assert grow == pytest.approx(round(22000 * math.tan(math.radians(8))) * 1e-5, abs=1e-3)
    assert np.allclose(solid.vertices[np.isclose(z, 0.22)].min(axis=0)[:2], (0, 0))
    assert volume(solid) == pytest.approx(rectangle_frustum(2, 1, grow, 0.22), rel=1e-6)


def test_polygon_with_hole_at_eight_degrees():
    ring = [(0, 0), (10, 0), (10, 10), (0, 10)]
    hole = [(3, 3), (3, 7), (7, 7), (7, 3)]
    (solid,) = spec(angle=8).extrude(ext.Polygon(ring, holes=[hole]))
    assert isinstance(solid, ext.Polyhedron) and closed(solid)
    bottom = solid.vertices[solid.vertices[:, 2] == 0]
    grow = -bottom[:, 0].min()
    # The outer wall leans out, the hole's wall leans in (the hole shrinks at the bottom).
    expected = rectangle_frustum(10, 10, grow, 0.22) - rectangle_frustum(4, 4, -grow, 0.22)
    assert volume(solid) == pytest.approx(expected, rel=1e-6)


def test_topology_change_cuts_the_height_range():
    # The bottoms grow together across the 0.05 um gap; the tops stay apart.
    tolerance = 0.005
    solids = spec(angle=8).extrude(ext.Rectangle((0, 0), (1, 1)), ext.Rectangle((1.05, 0), (2, 1)))
    assert len(solids) == 3 and all(isinstance(s, ext.Polyhedron) and closed(s) for s in solids)
    merged, left, right = solids
    cut = merged.vertices[:, 2].max()
    assert merged.vertices[:, 2].min() == 0 and left.vertices[:, 2].min() == pytest.approx(cut)
    assert right.vertices[:, 2].min() == pytest.approx(cut) and left.vertices[:, 2].max() == pytest.approx(0.22)
    # The gap closes where the dilation reaches 0.025 um.
    closing = 0.22 - 0.025 / math.tan(math.radians(8))
    assert abs(cut - closing) <= tolerance + 2e-3
    assert {round(s.vertices[:, 0].min(), 3) < 1 for s in (left, right)} == {True, False}


# ---- media and arguments -------------------------------------------------------------------------


def test_media_by_classification():
    rectangle = ext.Rectangle((0, 0), (1, 1))
    optical_only = spec()
    assert optical_only.extrude(rectangle, classification="electrical")[0].medium is OXIDE
    both = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {"optical": OXIDE, "electrical": METAL}, (0, 0.22))
    assert both.extrude(rectangle, classification="electrical")[0].medium is METAL
    electrical_only = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {"electrical": METAL}, (0, 0.22))
    assert electrical_only.extrude(rectangle) == []


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((ext.Rectangle((0, 0), (1, 1)),), {"classification": 1}, TypeError, "Argument 'classification' must be a string."),
        ((), {"classification": "thermal"}, ValueError, "Argument 'classification' must be one of 'electrical' or 'optical'."),
        ((), {"foo": 1}, TypeError, "'extrude\\(\\)' expects only 'extrusion_tolerance' and 'classification' keyword arguments."),
        ((), {"extrusion_tolerance": "x"}, TypeError, None),
        (([ext.Rectangle((0, 0), (1, 1))],), {}, TypeError, "Argument 0 is not a planar structure."),
        ((ext.Rectangle((0, 0), (1, 1)), 3), {}, TypeError, "Argument 1 is not a planar structure."),
        ((iter([ext.Rectangle((0, 0), (1, 1)), 3]),), {}, TypeError, "Object is not a planar structure."),
    ],
)
def test_argument_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        spec().extrude(*args, **kwargs)


def test_iterators_and_tolerance():
    shapes = [ext.Rectangle((0, 0), (1, 1)), ext.Circle(0.5, (3, 0))]
    assert len(spec().extrude(iter(shapes))) == 2
    assert len(spec().extrude(*shapes, extrusion_tolerance=-1)) == 2
    assert spec().extrude() == []
