"""Triangle-mesh geometry."""

from __future__ import annotations

import numpy

from ..base import Field
from ..types import float_array
from .base import Geometry

# A triangle is degenerate when twice its area is below this fraction of the
# square of its longest edge.
_DEGENERATE_RATIO = 1e-14


class TriangleMesh(Geometry):
    """Closed surface given as an (F, 3, 3) array of triangle corners.

    Triangles without area are refused with ValueError; remove them before
    building the mesh.
    """

    _field_specs = {"triangles": Field(float_array(None, 3, 3, min_rows=1))}

    def _validate(self):
        corners = self.triangles
        edge1 = corners[:, 1] - corners[:, 0]
        edge2 = corners[:, 2] - corners[:, 0]
        edge3 = corners[:, 2] - corners[:, 1]
        doubled_area = numpy.linalg.norm(numpy.cross(edge1, edge2), axis=1)
        longest = numpy.max(
            [(e * e).sum(axis=1) for e in (edge1, edge2, edge3)], axis=0
        )
        degenerate = numpy.flatnonzero(doubled_area <= _DEGENERATE_RATIO * longest)
        if degenerate.size:
            raise ValueError(
                f"TriangleMesh has {degenerate.size} degenerate triangle(s) "
                f"(first at index {int(degenerate[0])})."
            )

    @classmethod
    def from_triangles(cls, triangles):
        """Mesh from an (F, 3, 3) array of triangle corners."""
        return cls(triangles=triangles)
