"""Field monitors."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .mode_spec import ModeSpec
from .types import instance, optional, real, sequence, string, vector3

_freqs = sequence(real(positive=True), min_length=1)


class ModeMonitor(SorvexBaseModel):
    _field_specs = {
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "freqs": Field(_freqs),
        "mode_spec": Field(instance(ModeSpec)),
        "store_fields_direction": Field(optional(string("+", "-")), None),
        "name": Field(optional(string()), None),
    }


class GaussianOverlapMonitor(SorvexBaseModel):
    _field_specs = {
        "name": Field(optional(string()), None),
        "freqs": Field(_freqs),
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "angle_theta": Field(real(), 0.0),
        "angle_phi": Field(real(), 0.0),
        "pol_angle": Field(real(), 0.0),
        "waist_radius": Field(real(positive=True), 1.0),
        "waist_distance": Field(real(), 0.0),
    }
