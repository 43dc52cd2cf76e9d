"""Optical and electrical media."""

from __future__ import annotations

import math

from .base import Field, SorvexBaseModel
from .types import integer, optional, real, sequence, string

#: Vacuum permittivity in F/µm (lengths are in µm throughout the package).
EPSILON_0 = 8.8541878128e-18

_component_index = integer(minimum=0, maximum=2)
_frequency = real(positive=True)


class AbstractMedium(SorvexBaseModel):
    """Base of every medium.  ``is_pec`` tells perfect electric conductors apart."""

    is_pec = False

    _field_specs = {"name": Field(optional(string()), None)}

    def eps_comp(self, row, col, frequency):
        """Complex relative permittivity tensor component at ``frequency`` (Hz)."""
        row = _component_index(row, "row")
        col = _component_index(col, "col")
        frequency = _frequency(frequency, "frequency")
        if row != col:
            return 0j
        return self._eps_diagonal(frequency)

    def _eps_diagonal(self, frequency) -> complex:
        raise NotImplementedError(f"{type(self).__name__} does not define a permittivity.")


class Medium(AbstractMedium):
    """Isotropic, non-dispersive medium with optional conductivity (S/µm)."""

    _field_specs = {
        "permittivity": Field(real(), 1.0),
        "conductivity": Field(real(minimum=0.0), 0.0),
    }

    def _eps_diagonal(self, frequency):
        omega = 2.0 * math.pi * frequency
        return complex(self.permittivity, self.conductivity / (omega * EPSILON_0))


class LossyMetalMedium(AbstractMedium):
    """Good conductor described by its conductivity (S/µm)."""

    _field_specs = {
        "conductivity": Field(real(positive=True)),
        "frequency_range": Field(optional(sequence(real(positive=True), length=2)), None),
    }

    def _validate(self):
        if self.frequency_range is not None and self.frequency_range[0] > self.frequency_range[1]:
            raise ValueError("LossyMetalMedium.frequency_range must be ordered (fmin, fmax).")

    def _eps_diagonal(self, frequency):
        omega = 2.0 * math.pi * frequency
        return complex(1.0, self.conductivity / (omega * EPSILON_0))


class PECMedium(AbstractMedium):
    """Perfect electric conductor."""

    is_pec = True

    def _eps_diagonal(self, frequency):
        raise ValueError("A perfect electric conductor has no finite permittivity.")


PEC = PECMedium()
