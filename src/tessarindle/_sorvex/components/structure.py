"""Structures: a geometry paired with a medium."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .geometry.base import Geometry
from .medium import AbstractMedium
from .types import boolean, instance, optional, real, sequence, string


class Structure(SorvexBaseModel):
    _field_specs = {
        "geometry": Field(instance(Geometry)),
        "medium": Field(instance(AbstractMedium)),
        "name": Field(optional(string()), None),
    }


class MeshOverrideStructure(SorvexBaseModel):
    """Region whose grid step is fixed to ``dl`` along each axis (None leaves an axis free)."""

    _field_specs = {
        "geometry": Field(instance(Geometry)),
        "dl": Field(sequence(optional(real(positive=True)), length=3)),
        "enforce": Field(boolean(), False),
        "name": Field(optional(string()), None),
    }
