"""Simulation description."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .boundary import BoundarySpec
from .grid import GridSpec
from .medium import AbstractMedium, Medium
from .monitor import GaussianOverlapMonitor, ModeMonitor
from .source import GaussianBeam, ModeSource
from .structure import Structure
from .types import instance, real, sequence, vector3


class Simulation(SorvexBaseModel):
    _field_specs = {
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "structures": Field(sequence(instance(Structure)), ()),
        "medium": Field(instance(AbstractMedium), Medium()),
        "grid_spec": Field(instance(GridSpec), GridSpec()),
        "boundary_spec": Field(instance(BoundarySpec), BoundarySpec()),
        "run_time": Field(real(positive=True)),
        "sources": Field(sequence(instance(ModeSource, GaussianBeam)), ()),
        "monitors": Field(sequence(instance(ModeMonitor, GaussianOverlapMonitor)), ()),
    }
