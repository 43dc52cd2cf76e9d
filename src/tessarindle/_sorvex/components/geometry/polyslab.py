"""Extruded polygons."""

from __future__ import annotations

import numpy

from ..base import Field
from ..types import float_array, real, sequence, string
from .base import _REFERENCE_PLANES, Geometry, _axis, _sidewall_angle

# Rows of edge pairs tested per step of the self-intersection test, bounding
# the size of the temporary arrays to about this many elements.
_PAIR_BLOCK = 1 << 20


def _clean_ring(vertices):
    """Vertices without repeated consecutive points (the ring closes implicitly)."""
    keep = numpy.any(vertices != numpy.roll(vertices, 1, axis=0), axis=1)
    if not keep.any():
        return vertices[:1]
    return vertices[keep]


def _signed_area(ring):
    x, y = ring[:, 0], ring[:, 1]
    return 0.5 * float(numpy.dot(x, numpy.roll(y, -1)) - numpy.dot(numpy.roll(x, -1), y))


def _orientation(ax, ay, bx, by, cx, cy):
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax)


def _within(ax, ay, bx, by, px, py):
    return (
        (numpy.minimum(ax, bx) <= px)
        & (px <= numpy.maximum(ax, bx))
        & (numpy.minimum(ay, by) <= py)
        & (py <= numpy.maximum(ay, by))
    )


def ring_self_intersects(ring) -> bool:
    """True when two edges of the closed ring cross, touch or overlap.

    Edges that share a vertex only count when they fold back onto each other.
    """
    n = len(ring)
    start = ring
    end = numpy.roll(ring, -1, axis=0)
    direction = end - start

    # Adjacent edges: a fold-back is a zero cross product with a negative dot product.
    following = numpy.roll(direction, -1, axis=0)
    cross = direction[:, 0] * following[:, 1] - direction[:, 1] * following[:, 0]
    dot = (direction * following).sum(axis=1)
    if numpy.any((cross == 0) & (dot < 0)):
        return True
    if n < 4:
        return False

    ax, ay, bx, by = start[:, 0], start[:, 1], end[:, 0], end[:, 1]
    block = max(1, _PAIR_BLOCK // n)
    j = numpy.arange(n)
    for first in range(0, n, block):
        i = numpy.arange(first, min(n, first + block))[:, None]
        pairs = (j[None, :] > i + 1) & ~((i == 0) & (j[None, :] == n - 1))
        if not pairs.any():
            continue
        pax, pay, pbx, pby = ax[i], ay[i], bx[i], by[i]
        qax, qay, qbx, qby = ax[None, :], ay[None, :], bx[None, :], by[None, :]
        o1 = _orientation(pax, pay, pbx, pby, qax, qay)
        o2 = _orientation(pax, pay, pbx, pby, qbx, qby)
        o3 = _orientation(qax, qay, qbx, qby, pax, pay)
        o4 = _orientation(qax, qay, qbx, qby, pbx, pby)
        hit = (o1 * o2 < 0) & (o3 * o4 < 0)
        hit |= (o1 == 0) & _within(pax, pay, pbx, pby, qax, qay)
        hit |= (o2 == 0) & _within(pax, pay, pbx, pby, qbx, qby)
        hit |= (o3 == 0) & _within(qax, qay, qbx, qby, pax, pay)
        hit |= (o4 == 0) & _within(qax, qay, qbx, qby, pbx, pby)
        if numpy.any(hit & pairs):
            return True
    return False


class PolySlab(Geometry):
    """Polygon in the plane normal to ``axis``, extruded between ``slab_bounds``.

    The polygon must be simple: a ring whose edges cross or touch raises
    ValueError, and so does a ring without area.
    """

    _field_specs = {
        "vertices": Field(float_array(None, 2, min_rows=3)),
        "axis": Field(_axis, 2),
        "slab_bounds": Field(sequence(real(), length=2)),
        "sidewall_angle": Field(_sidewall_angle, 0.0),
        "reference_plane": Field(string(*_REFERENCE_PLANES), "middle"),
        "dilation": Field(real(), 0.0),
    }

    def _validate(self):
        lower, upper = self.slab_bounds
        if lower > upper:
            raise ValueError(f"{type(self).__name__}.slab_bounds must be ordered (lower, upper).")
        ring = _clean_ring(self.vertices)
        if len(ring) < 3 or _signed_area(ring) == 0:
            raise ValueError(f"{type(self).__name__}.vertices do not enclose any area.")
        if ring_self_intersects(ring):
            raise ValueError(f"{type(self).__name__}.vertices form a self-intersecting polygon.")


class ComplexPolySlabBase(PolySlab):
    """Polyslab made from an arbitrary simple polygon (same checks as PolySlab)."""
