"""Correct use of the package, as a user writes it: a type checker reports nothing, and it runs."""

import numpy as np

import tessarindle as tr
from tessarindle import Component, Rectangle, SMatrix, extension

frequencies = np.linspace(190e12, 200e12, 3)

# Arrays are accepted wherever numbers are, and results carry their types.
s_matrix = SMatrix(frequencies, {("P0@0", "P1@0"): np.ones(3), ("P1@0", "P0@0"): [1, 1, 1]})
shifted: SMatrix = s_matrix.apply_time_delay(1e-12)
delays: dict[tuple[str, str], float] = shifted.estimate_delays()
column: np.ndarray = s_matrix.frequencies * 2

rectangle = Rectangle((0, 0), (2, 1))
area: float = rectangle.area() + 1.0
moved: Rectangle = rectangle.translate(np.array([1.0, 2.0])).rotate(90)
lower_left, upper_right = moved.bounds()
assert np.allclose(upper_right - lower_left, (1, 2))

component = tr.Component("CELL", technology=tr.basic_technology())
component.add((2, 0), rectangle, tr.Circle(radius=1, center=(5, 0)))
copied: Component = component.copy(deep=True)
reference = tr.Reference(copied, origin=(10, 0), rotation=90)
placed: tr.Reference = reference.translate((1, 1))
path = tr.Path((0, 0), 0.5).segment((10, 0)).arc(-90, 0, 5)
length: float = path.length()

expression = tr.Expression("u", [("a", 2), "a * u"])
value = expression(3)
interpolator = tr.Interpolator([0.0, 1.0], [0.0, 2.0])
half = interpolator(0.5)
model = tr.PoleResidueMatrix([-1e12 + 1e12j], {("P0@0", "P0@0"): np.array([1e11, 0.5])})
response: SMatrix = model(frequencies)

grid: float = tr.config.grid
sorted_names = sorted(extension.__version__.split("."))

