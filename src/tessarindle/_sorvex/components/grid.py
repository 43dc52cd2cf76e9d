"""Simulation grid settings."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .structure import MeshOverrideStructure
from .types import boolean, instance, integer, optional, real, sequence, string


class AutoGrid(SorvexBaseModel):
    _field_specs = {
        "min_steps_per_wvl": Field(real(positive=True), 10.0),
        "min_steps_per_sim_size": Field(real(positive=True), 10.0),
        "max_scale": Field(real(minimum=1.0), 1.4),
    }


class CornerFinderSpec(SorvexBaseModel):
    _field_specs = {"medium": Field(string("metal", "dielectric", "all"), "metal")}


class GridRefinement(SorvexBaseModel):
    _field_specs = {
        "refinement_factor": Field(optional(real(positive=True)), None),
        "dl": Field(optional(real(positive=True)), None),
        "num_cells": Field(integer(minimum=1), 3),
    }


class LayerRefinementSpec(SorvexBaseModel):
    """Grid refinement of one layer between ``bounds`` along ``axis``."""

    _field_specs = {
        "axis": Field(integer(minimum=0, maximum=2)),
        "bounds": Field(sequence(real(), length=2)),
        "bounds_snapping": Field(string("lower", "upper", "center", "bounds"), "lower"),
        "min_steps_along_axis": Field(optional(real(positive=True)), None),
        "corner_finder": Field(optional(instance(CornerFinderSpec)), CornerFinderSpec()),
        "corner_refinement": Field(instance(GridRefinement), GridRefinement()),
        "refinement_inside_sim_only": Field(boolean(), True),
    }

    def _validate(self):
        if self.bounds[0] > self.bounds[1]:
            raise ValueError("LayerRefinementSpec.bounds must be ordered (lower, upper).")

    @classmethod
    def from_layer_bounds(
        cls,
        axis,
        bounds,
        bounds_snapping="lower",
        min_steps_along_axis=None,
        corner_finder=CornerFinderSpec(),
        corner_refinement=GridRefinement(),
        refinement_inside_sim_only=True,
    ):
        return cls(
            axis=axis,
            bounds=bounds,
            bounds_snapping=bounds_snapping,
            min_steps_along_axis=min_steps_along_axis,
            corner_finder=corner_finder,
            corner_refinement=corner_refinement,
            refinement_inside_sim_only=refinement_inside_sim_only,
        )


class GridSpec(SorvexBaseModel):
    _field_specs = {
        "grid_x": Field(optional(instance(AutoGrid)), None),
        "grid_y": Field(optional(instance(AutoGrid)), None),
        "grid_z": Field(optional(instance(AutoGrid)), None),
        "wavelength": Field(optional(real(positive=True)), None),
        "override_structures": Field(sequence(instance(MeshOverrideStructure)), ()),
        "layer_refinement_specs": Field(sequence(instance(LayerRefinementSpec)), ()),
    }

    @classmethod
    def auto(
        cls,
        wavelength=None,
        min_steps_per_wvl=10.0,
        max_scale=1.4,
        override_structures=(),
        min_steps_per_sim_size=10.0,
        layer_refinement_specs=(),
    ):
        """Automatic non-uniform grid along all three axes."""
        grid = AutoGrid(
            min_steps_per_wvl=min_steps_per_wvl,
            min_steps_per_sim_size=min_steps_per_sim_size,
            max_scale=max_scale,
        )
        return cls(
            grid_x=grid,
            grid_y=grid,
            grid_z=grid,
            wavelength=wavelength,
            override_structures=override_structures,
            layer_refinement_specs=layer_refinement_specs,
        )
