"""The type checker agrees with the run time: each statement without a mark runs and is accepted; each
statement marked "expect" fails when it runs and is reported with that error code."""

from __future__ import annotations

import pathlib
import tempfile
from typing import Any, Union

import numpy as np
from numpy.typing import NDArray

import tessarindle as tr
from tessarindle import extension

technology = tr.basic_technology()
strip = technology.ports["Strip"]
folder = pathlib.Path(tempfile.mkdtemp())
Structure = Union[tr.Rectangle, tr.Circle, tr.Polygon, tr.Path]


# Methods the kit calls, overridden with the types it passes.
class Reflector(tr.Model):
    def start(self, component: tr.Component, frequencies: NDArray[np.float64], **kwargs: Any) -> tr.SMatrix:
        return tr.SMatrix(frequencies, {("P0@0", "P0@0"): np.full(frequencies.size, 0.5)})

    def estimate_cost(self, component: tr.Component, frequencies: NDArray[np.float64], **kwargs: Any) -> float:
        return float(frequencies.size)


class Capacitor(tr.LumpedModel):
    def start_mna(self, component: tr.Component, frequencies: NDArray[np.float64], **kwargs: Any) -> tr.MNAMatrix:
        admittance = 2j * np.pi * frequencies * 1e-15
        return tr.MNAMatrix(frequencies, {("T0", "T0"): admittance})


class Passthrough(tr.TimeStepper):
    def setup_state(self, *, component: tr.Component, time_step: float, carrier_frequency: float,
                    show_progress: bool, **kwargs: Any) -> None:
        self.keys: tuple[str, ...] = ("P0@0",)

    def step_single(self, inputs: NDArray[np.complex128], outputs: NDArray[np.complex128], time_index: int,
                    update_state: bool, shutdown: bool) -> None:
        outputs[:] = inputs


# The default time steppers are a dictionary by model class name ("*" for any).
steppers = dict(tr.config.default_time_steppers)
tr.config.default_time_steppers["*"] = Passthrough()
tr.config.default_time_steppers = steppers

component = tr.Component("CELL", technology=technology)
component.add("WG_CORE", tr.Rectangle((0, 0), (2, 1)))
component.add_port(tr.Port((0, 0.5), 0, strip), "P0")
component.add_model(Reflector(), "reflector")
frequencies = np.linspace(190e12, 200e12, 3)
reflection = component.s_matrix(frequencies, show_progress=False)
cost: float = Reflector().estimate_cost(component, frequencies)

# Touchstone files by path.
reflection.write_snp(folder / "reflector.s1p")
loaded: tr.SMatrix = tr.SMatrix.load_snp(folder / "reflector.s1p")
values, file_frequencies = tr.load_snp(folder / "reflector.s1p")

# A round circle's radii are numbers, an ellipse's are arrays.
radius: float | NDArray[np.float64] = tr.Circle(5.0).radius
inner_radius: float | NDArray[np.float64] = tr.Circle(5.0, inner_radius=2.0).inner_radius
ellipse_radius = tr.Circle((5.0, 3.0)).radius
assert isinstance(radius, float) and isinstance(inner_radius, float) and isinstance(ellipse_radius, np.ndarray)

# Structures by layer without a layer, a list with one.
by_layer: dict[tuple[int, int], list[Structure]] = component.get_structures()
on_layer: list[Structure] = component.get_structures("WG_CORE")
assert list(by_layer) == [(2, 0)] and len(on_layer) == 1

# The keys of a time-domain model, one per port.
matrix = tr.PoleResidueMatrix(
    [-1e12 + 1e12j], {("P0@0", "P1@0"): np.array([1e11, 0.5]), ("P1@0", "P0@0"): np.array([1e11, 0.5])})
first, second = tr.TimeDomainModel(matrix, 1e-13).keys

# Real reference impedances by terminal.
impedances: dict[str, float] = {"P0": 50.0}
y_matrix = tr.s_to_y_matrix(reflection, impedances)
z_matrix = tr.s_to_z_matrix(reflection, impedances)
from_y: tr.SMatrix = tr.y_to_s_matrix(y_matrix, impedances)
from_z: tr.SMatrix = tr.z_to_s_matrix(z_matrix, impedances)

# Port names come back as one name for one port and as a list for several.
name: str = component.add_port(tr.Port((2, 0.5), 180, strip))
names: list[str] = component.add_port([tr.Port((1, 0), 90, strip), tr.Port((1, 1), 270, strip)])

# A technology's tables are live views, not dictionaries or lists; a polygon's holes are a tuple.
technology.layers.copy()  # expect: attr-defined
technology.ports.copy()  # expect: attr-defined
technology.extrusion_specs + []  # expect: operator
polygon = tr.Polygon([(0, 0), (4, 0), (0, 4)], [[(1, 1), (2, 1), (1, 2)]])
polygon.holes.append(np.array([(1.5, 1.5), (1.8, 1.5), (1.5, 1.8)]))  # expect: attr-defined
copied_layers = dict(technology.layers)
hole_count: int = len(polygon.holes)

# A port object goes first; its name is the second argument.
component.add_port("P9")  # expect: arg-type


# Route sections come from factories of components, called with the keywords the router gives.
def section(name: str, end: tuple[float, float, float]) -> tr.Component:
    piece = tr.Component(name, technology=technology)
    piece.add_port(tr.Port((0, 0), 0, strip), "P0")
    piece.add_port(tr.Port(end[:2], end[2], strip), "P1")
    return piece


def straight(*, length: float, **kwargs: Any) -> tr.Component:
    return section(f"S{length:g}", (length, 0, 180))


def bend(*, angle: float, radius: float = 5.0) -> tr.Component:
    return section(f"B{angle:g}", (radius, radius if angle > 0 else -radius, angle + 180))


def s_bend(length: float, offset: float) -> tr.Component:
    return section(f"Z{length:g},{offset:g}", (length, offset, 180))


def straight_to_endpoint(*, endpoint: tuple[float, float], port_spec: tr.PortSpec) -> tr.Component:
    return section("E", (endpoint[0], endpoint[1], 180))


def straight_reference(**kwargs: Any) -> tr.Reference:
    return tr.Reference(straight(**kwargs))


route = tr.Component("ROUTE", technology=technology)
route.add_port([tr.Port((0, 0), 0, strip), tr.Port((20, 0), 180, strip)])
routed: tr.Component = extension._route(route, 5.0, [], straight, {}, bend, {}, s_bend, {})
extension._route(route, 5.0, [], straight_to_endpoint, {}, bend, {}, s_bend, {})  # expect: arg-type
extension._route(route, 5.0, [], straight_reference, {}, bend, {}, s_bend, {})  # expect: arg-type
extension._route(route, 5.0, [], {}, {}, {}, {}, {}, {})  # expect: arg-type

# One model gives its name and a sequence of models their names; activation is a flag or a classification.
model_name: str = component.add_model(Reflector(), "second", set_active=False)
model_names: list[str] = component.add_model([Reflector(), Reflector()], "more", set_active="optical")
component.add_model(Reflector(), "third", set_active="both")  # expect: call-overload
component.add_model(3)  # expect: call-overload

# Terminals hold a structure; one terminal gives its name, several their names.
terminal = tr.Terminal((5, 0), tr.Rectangle((0, 0), (1, 1)))
terminal_name: str = component.add_terminal(terminal, "T0")
terminal_names: list[str] = component.add_terminal({"T1": tr.Terminal((5, 0), tr.Circle(1.0))})
tr.Terminal((5, 0), (0, 0))  # expect: arg-type
component.add_terminal(5)  # expect: call-overload

# A path's width and offset are numbers.
path = tr.Path((0, 0), 0.5, offset=0.1)
tr.Path((0, 0), "0.5")  # expect: arg-type

# Virtual connections join ports of references.
left, right = tr.Reference(component), tr.Reference(component, (10, 0))
host = tr.Component("HOST", technology=technology)
host.add(left, right)
host.add_virtual_connection(left, "P0", right, "P0")
host.add_virtual_connection("left", "P0", "right", "P0")  # expect: arg-type

# Booleans take one of four operation symbols; layout files take components.
union = tr.boolean(tr.Rectangle((0, 0), (1, 1)), tr.Rectangle((0, 0), (2, 2)), "+")
tr.boolean(tr.Rectangle((0, 0), (1, 1)), tr.Rectangle((0, 0), (2, 2)), "or")  # expect: arg-type
tr.write_layout(folder / "cell.gds", component)
tr.write_layout(folder / "name.gds", "CELL")  # expect: arg-type
cells = tr.load_layout(folder / "cell.gds", technology, compact="auto")
tr.load_layout(folder / "cell.gds", technology, compact="yes")  # expect: arg-type


# The Monte-Carlo sweep takes a component or a function that makes one.
def make_component() -> tr.Component:
    return component


swept = tr.s_matrix(make_component, frequencies, show_progress=False)
