"""tessarindle: photonic integrated circuit design.

Units throughout the kit: lengths and coordinates are in micrometres (µm), frequencies in hertz (Hz)
and times in seconds (s); angles are in degrees unless a name says otherwise.

The parts of the kit (the scripts in examples/ show each in use):

- Technology: ``Technology`` with ``LayerSpec``, ``ExtrusionSpec``,
  ``MaskSpec`` and ``PortSpec``; media are objects of the simulation package
  ``sorvex``. ``basic_technology()`` builds a complete example technology.
- Planar geometry: ``Rectangle``, ``Circle``, ``Polygon``, ``Path`` (segments,
  arcs, turns, S bends, Bezier and parametric sections), ``Label`` and
  ``text``; ``boolean``, ``offset``, ``heal``, ``envelope`` and grid snapping.
  ``Expression`` and ``Interpolator`` shape widths and offsets along paths.
- Built-in cells: ``grating`` and its apodized and focused kinds, ``mmi``,
  ``linear_taper``, ``cross``, ``ruler``, ``vernier_scale``.
- Components: ``Component`` holds structures, ports (``Port``,
  ``GaussianPort``, ``FiberPort``), terminals (``Terminal``), references to
  other components (``Reference``), virtual connections and models.
  ``Component.get_netlist`` describes the circuit its references form.
- Layout files: ``write_layout`` and ``load_layout`` (GDSII and OASIS),
  ``Component.write_gds`` and ``Component.write_oas``; the object file
  (``write_tsr``, ``load_tsr``, ``load_full_tsr``).
- Routing: ``extension._route_auto`` routes many waveguide nets on a grid and
  length-matches groups of them (``PathLengthMatching``); ``extension._route``
  draws Manhattan routes through waypoints.
- Circuit responses: ``SMatrix`` (Touchstone files: ``SMatrix.write_snp``,
  ``load_snp``), ``ZMatrix``, ``YMatrix``, ``MNAMatrix`` and conversions;
  ``Model`` and ``LumpedModel`` subclasses written in Python compute a
  component's S matrix (``Component.s_matrix``); ``s_matrix`` sweeps it over
  ``RandomVariable`` samples (Monte Carlo and corners).
- Pole-residue models and time domain: ``pole_residue_fit`` gives a
  ``PoleResidueMatrix``; ``TimeDomainModel`` steps one over a ``TimeSeries``;
  ``TimeStepper`` subclasses step components
  (``Component.setup_time_stepper``).
- 3D: ``Component.extrude`` gives ``Extruded``, ``ConstructiveSolid`` and
  ``Polyhedron`` solids; ``to_sorvex`` and ``sorvex_structures_from_layout``
  turn them into simulation structures.
- Viewport: ``extension._ViewportScene`` answers a layout viewer from a
  component or a layout file (cells, layers, picking, images).
- Configuration: ``config`` (grid, tolerance, default technology, default
  keyword arguments and time steppers).

The simulation package is an installed ``sorvex`` when there is one, else the
minimal stand-in shipped in ``tessarindle/_sorvex`` under that name:
``sorvex.__file__`` tells which.

The package re-exports every public name of the native module
``tessarindle.extension`` and adds the Python support objects that the
module looks up in this package when it first needs them.
"""

# The native module imports the simulation package as it starts: an installed
# `sorvex`, else the stand-in shipped in this package under that name.
from ._stand_in import provide_simulation_package

provide_simulation_package()
del provide_simulation_package

# The support objects come first: the native module looks them up on this
# package, so they must exist as soon as anything can call into it.
from ._sorvex_bytes import _sorvex_from_bytes, _sorvex_to_bytes, _sorvex_to_str
from ._tables import ExtrusionTable, LayerTable, PortSpecTable
from ._tree import _Tree

from typing import TYPE_CHECKING

from . import extension

if TYPE_CHECKING:
    # Type checkers do not run the loop below: they take the same names from the module's stubs.
    from .extension import *  # noqa: F403

_OWN_NAMES = frozenset(("ExtrusionTable", "LayerTable", "PortSpecTable"))


def _public_extension_names() -> list[str]:
    return [name for name in dir(extension) if not name.startswith("_") and name not in _OWN_NAMES]


for _name in _public_extension_names():
    globals()[_name] = getattr(extension, _name)
del _name

config = extension.config
__version__ = extension.__version__

# Built at run time; a type checker, which cannot, takes every public name of the stubs instead.
if not TYPE_CHECKING:
    __all__ = sorted(set(_public_extension_names()) | _OWN_NAMES | {"config", "extension"})
