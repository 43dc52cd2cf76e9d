"""Description of a mode-solver run on a plane of a simulation."""

from __future__ import annotations

from ...components.base import Field, SorvexBaseModel
from ...components.geometry.base import Box
from ...components.mode_spec import ModeSpec
from ...components.simulation import Simulation
from ...components.types import instance, real, sequence, string


class ModeSolver(SorvexBaseModel):
    _field_specs = {
        "simulation": Field(instance(Simulation)),
        "plane": Field(instance(Box)),
        "freqs": Field(sequence(real(positive=True), min_length=1)),
        "mode_spec": Field(instance(ModeSpec)),
        "direction": Field(string("+", "-"), "+"),
    }

    def _validate(self):
        if sum(1 for s in self.plane.size if s == 0) != 1:
            raise ValueError("ModeSolver.plane must have a zero size along exactly one axis.")

    def solve(self):
        raise NotImplementedError("Mode solving is not available in this package.")
