"""Voltage and current path integrals and the impedance calculator built from them."""

from __future__ import annotations

from .base import Field, SorvexBaseModel
from .types import boolean, float_array, instance, integer, optional, real, string, vector3

_sign = string("+", "-")
_axis = integer(minimum=0, maximum=2)


class AxisAlignedVoltageIntegral(SorvexBaseModel):
    _field_specs = {
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "sign": Field(_sign),
        "extrapolate_to_endpoints": Field(boolean(), False),
        "snap_path_to_grid": Field(boolean(), False),
    }


class AxisAlignedCurrentIntegral(SorvexBaseModel):
    _field_specs = {
        "center": Field(vector3(), (0.0, 0.0, 0.0)),
        "size": Field(vector3(minimum=0.0)),
        "sign": Field(_sign),
        "snap_contour_to_grid": Field(boolean(), False),
    }


class Custom2DVoltageIntegral(SorvexBaseModel):
    _field_specs = {
        "axis": Field(_axis, 2),
        "position": Field(real()),
        "vertices": Field(float_array(None, 2, min_rows=2)),
    }


class Custom2DCurrentIntegral(SorvexBaseModel):
    _field_specs = {
        "axis": Field(_axis, 2),
        "position": Field(real()),
        "vertices": Field(float_array(None, 2, min_rows=3)),
    }


_voltage = (AxisAlignedVoltageIntegral, Custom2DVoltageIntegral)
_current = (AxisAlignedCurrentIntegral, Custom2DCurrentIntegral)


class ImpedanceCalculator(SorvexBaseModel):
    _field_specs = {
        "voltage_integral": Field(optional(instance(*_voltage)), None),
        "current_integral": Field(optional(instance(*_current)), None),
    }

    def _validate(self):
        if self.voltage_integral is None and self.current_integral is None:
            raise ValueError("ImpedanceCalculator needs a voltage or a current integral.")
