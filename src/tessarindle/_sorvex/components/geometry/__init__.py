"""Geometry classes."""

from . import base, mesh, polyslab
from .base import Box, ClipOperation, Cylinder, Geometry, GeometryGroup, Transformed
from .mesh import TriangleMesh
from .polyslab import ComplexPolySlabBase, PolySlab

__all__ = [
    "Box",
    "ClipOperation",
    "ComplexPolySlabBase",
    "Cylinder",
    "Geometry",
    "GeometryGroup",
    "PolySlab",
    "Transformed",
    "TriangleMesh",
]
