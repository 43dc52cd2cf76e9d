"""Wrong use of the package: each line marked "expect" is reported by a type checker with that error code."""

import numpy as np

import tessarindle as tr
from tessarindle import Component, SMatrix, extension

frequencies = np.linspace(190e12, 200e12, 3)

s_matrix = SMatrix(frequencies, "P0")  # expect: arg-type
name: str = s_matrix.apply_time_delay(1e-12)  # expect: assignment
rectangle = tr.Rectangle((0, 0), (2, 1))
rectangle.area().upper()  # expect: attr-defined
rectangle.rotate("90")  # expect: arg-type
component = Component("CELL", technology="basic")  # expect: arg-type
tr.Componnent("CELL")  # expect: attr-defined
from tessarindle import Nothing  # noqa: E402, F401  # expect: attr-defined
extension._route_auto(component, [])  # expect: call-arg
tr.pole_residue_fit(s_matrix, max_poles="30")  # expect: arg-type
tr.Expression("u", "2 * u")(3).lower()  # expect: union-attr
tr.config.grid = "fine"  # expect: assignment
s_matrix.frequencies = frequencies  # expect: misc
