"""Two-port cells for the route tests: a strip port spec (core and cladding profiles), its
technology and components with ports P0 and P1."""

import sorvex
from tessarindle import extension as ext

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0)), "clad": (2.0, 0, (2, 0))})
TECHNOLOGY = ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())


def two_port(name, start, end):
    """A component with ports P0 and P1, each given as (x, y, input direction)."""
    component = ext.Component(name, TECHNOLOGY)
    component.add_port(ext.Port(start[:2], start[2], SPEC), "P0")
    component.add_port(ext.Port(end[:2], end[2], SPEC), "P1")
    return component
