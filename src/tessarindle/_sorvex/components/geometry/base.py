"""Geometry primitives, groups, boolean operations and affine transforms."""

from __future__ import annotations

import math

import numpy

from ..base import Field, SorvexBaseModel
from ..types import instance, integer, matrix4, real, sequence, string, vector3

_axis = integer(minimum=0, maximum=2)
_finite = real()
_REFERENCE_PLANES = ("bottom", "middle", "top")
_sidewall_angle = real(minimum=-math.pi / 2, maximum=math.pi / 2)


def _rotation_matrix(angle, axis):
    """Right-handed rotation by ``angle`` (radians) about an axis index or vector."""
    if isinstance(axis, (int, numpy.integer)) and not isinstance(axis, bool):
        direction = numpy.zeros(3)
        direction[_axis(axis, "axis")] = 1.0
    else:
        direction = numpy.array(sequence(real(), length=3)(axis, "axis"))
        norm = numpy.linalg.norm(direction)
        if norm == 0:
            raise ValueError("Rotation axis must be a non-zero vector.")
        direction = direction / norm
    x, y, z = direction
    c, s = math.cos(angle), math.sin(angle)
    t = 1.0 - c
    return numpy.array(
        [
            [t * x * x + c, t * x * y - s * z, t * x * z + s * y],
            [t * x * y + s * z, t * y * y + c, t * y * z - s * x],
            [t * x * z - s * y, t * y * z + s * x, t * z * z + c],
        ]
    )


def _affine(linear=None, offset=None):
    matrix = numpy.eye(4)
    if linear is not None:
        matrix[:3, :3] = linear
    if offset is not None:
        matrix[:3, 3] = offset
    return matrix


class Geometry(SorvexBaseModel):
    """Base of every geometry; the transform methods return new geometries."""

    def _transformed(self, matrix):
        return Transformed(geometry=self, transform=matrix.tolist())

    def translated(self, x, y, z):
        offset = [_finite(v, name) for v, name in zip((x, y, z), ("x", "y", "z"))]
        return self._transformed(_affine(offset=offset))

    def rotated(self, angle, axis):
        angle = _finite(angle, "angle")
        return self._transformed(_affine(linear=_rotation_matrix(angle, axis)))

    def scaled(self, x=1.0, y=1.0, z=1.0):
        factors = [real(nonzero=True)(v, name) for v, name in zip((x, y, z), ("x", "y", "z"))]
        return self._transformed(_affine(linear=numpy.diag(factors)))


class Box(Geometry):
    _field_specs = {
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
    }


class Cylinder(Geometry):
    _field_specs = {
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "radius": Field(real(minimum=0.0)),
        "length": Field(real(minimum=0.0)),
        "sidewall_angle": Field(_sidewall_angle, 0.0),
        "axis": Field(_axis, 2),
        "reference_plane": Field(string(*_REFERENCE_PLANES), "middle"),
    }


class GeometryGroup(Geometry):
    _field_specs = {"geometries": Field(sequence(instance(Geometry)), ())}


class ClipOperation(Geometry):
    _field_specs = {
        "operation": Field(string("union", "intersection", "difference", "symmetric_difference")),
        "geometry_a": Field(instance(Geometry)),
        "geometry_b": Field(instance(Geometry)),
    }


class Transformed(Geometry):
    """A geometry under a 4x4 affine transform (last row 0, 0, 0, 1)."""

    _field_specs = {
        "geometry": Field(instance(Geometry)),
        "transform": Field(matrix4),
    }

    def _validate(self):
        matrix = numpy.array(self.transform)
        if not numpy.allclose(matrix[3], (0.0, 0.0, 0.0, 1.0), rtol=0.0, atol=1e-12):
            raise ValueError("Transformed.transform must have (0, 0, 0, 1) as its last row.")
        if abs(numpy.linalg.det(matrix[:3, :3])) < 1e-300:
            raise ValueError("Transformed.transform must be invertible.")

    def _transformed(self, matrix):
        combined = matrix @ numpy.array(self.transform)
        return Transformed(geometry=self.geometry, transform=combined.tolist())
