"""Sources and their time dependence."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .mode_spec import ModeSpec
from .types import instance, integer, optional, real, string, vector3

_direction = string("+", "-")


class SourceTime(SorvexBaseModel):
    """Time dependence of a source."""


class GaussianPulse(SourceTime):
    _field_specs = {
        "freq0": Field(real(positive=True)),
        "fwidth": Field(real(positive=True)),
        "offset": Field(real(minimum=0.0), 5.0),
        "phase": Field(real(), 0.0),
    }

    @classmethod
    def from_frequency_range(cls, fmin, fmax):
        """Pulse whose spectrum covers ``fmin`` to ``fmax`` (Hz)."""
        fmin = real(positive=True)(fmin, "fmin")
        fmax = real(positive=True)(fmax, "fmax")
        if not fmin < fmax:
            raise ValueError("GaussianPulse.from_frequency_range requires fmin < fmax.")
        return cls(freq0=0.5 * (fmin + fmax), fwidth=0.5 * (fmax - fmin))


class ModeSource(SorvexBaseModel):
    _field_specs = {
        "mode_spec": Field(instance(ModeSpec), ModeSpec()),
        "source_time": Field(instance(SourceTime)),
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "direction": Field(_direction),
        "mode_index": Field(integer(minimum=0), 0),
        "num_freqs": Field(integer(minimum=1, maximum=20), 1),
        "name": Field(optional(string()), None),
    }


class GaussianBeam(SorvexBaseModel):
    _field_specs = {
        "source_time": Field(instance(SourceTime)),
        "num_freqs": Field(integer(minimum=1, maximum=20), 1),
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "direction": Field(_direction),
        "angle_theta": Field(real(), 0.0),
        "angle_phi": Field(real(), 0.0),
        "pol_angle": Field(real(), 0.0),
        "waist_radius": Field(real(positive=True), 1.0),
        "waist_distance": Field(real(), 0.0),
        "name": Field(optional(string()), None),
    }
