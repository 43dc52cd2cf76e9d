"""Model classes of the package."""

from . import base, boundary, geometry, grid, medium, microwave, mode_spec, monitor
from . import simulation, source, structure, types
