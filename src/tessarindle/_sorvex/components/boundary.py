"""Boundary conditions of a simulation domain."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .types import instance, integer


class BoundaryEdge(SorvexBaseModel):
    """Condition on one side of the domain."""


class Periodic(BoundaryEdge):
    pass


class PML(BoundaryEdge):
    _field_specs = {"num_layers": Field(integer(minimum=1), 12)}


class PECBoundary(BoundaryEdge):
    pass


class Boundary(SorvexBaseModel):
    _field_specs = {
        "plus": Field(instance(BoundaryEdge), PML()),
        "minus": Field(instance(BoundaryEdge), PML()),
    }


class BoundarySpec(SorvexBaseModel):
    _field_specs = {
        "x": Field(instance(Boundary), Boundary()),
        "y": Field(instance(Boundary), Boundary()),
        "z": Field(instance(Boundary), Boundary()),
    }

    @classmethod
    def all_sides(cls, boundary):
        """The same condition on all six sides."""
        edge = instance(BoundaryEdge)(boundary, "boundary")
        side = Boundary(plus=edge, minus=edge)
        return cls(x=side, y=side, z=side)
