"""Mode solver settings."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .types import boolean, instance, integer, one_of, optional, real, sequence, string

_MODE_KEYS = ("n_eff", "k_eff", "TE_fraction", "TM_fraction", "mode_area")


class ModeSortSpec(SorvexBaseModel):
    _field_specs = {
        "filter_key": Field(optional(string(*_MODE_KEYS)), None),
        "filter_reference": Field(real(), 0.0),
        "filter_order": Field(string("over", "under"), "over"),
        "sort_key": Field(optional(string(*_MODE_KEYS)), None),
        "sort_reference": Field(optional(real()), None),
        "sort_order": Field(string("ascending", "descending"), "ascending"),
    }


class ModeSpec(SorvexBaseModel):
    _field_specs = {
        "num_modes": Field(integer(minimum=1), 1),
        "target_neff": Field(optional(real()), None),
        "sort_spec": Field(instance(ModeSortSpec), ModeSortSpec()),
        "angle_theta": Field(real(), 0.0),
        "angle_phi": Field(real(), 0.0),
        "bend_axis": Field(optional(integer(minimum=0, maximum=1)), None),
        "bend_radius": Field(optional(real(nonzero=True)), None),
        "num_pml": Field(sequence(integer(minimum=0), length=2), (0, 0)),
        "group_index_step": Field(one_of(boolean(), real(positive=True, maximum=1.0)), False),
        "angle_rotation": Field(boolean(), False),
        "precision": Field(string("single", "double"), "single"),
    }

    def _validate(self):
        if self.bend_radius is not None and self.bend_axis is None:
            raise ValueError("ModeSpec.bend_axis is required when bend_radius is set.")
