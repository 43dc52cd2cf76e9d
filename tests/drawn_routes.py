"""Drawn routes for the length matching tests: section cells with a core rectangle each, routes
built from them by the Manhattan router, and the callables of a matching run that really rebuild
a route (or a spliced stub) through the way points they are given and measure its length."""

import math

from tessarindle import extension as ext

from route_cells import two_port


class Sections:
    """Section cells; their lengths are kept by name for `measure`."""

    def __init__(self, radius=5.0):
        self.radius = radius
        self.lengths = {}

    def cell(self, name, end, length, box):
        component = two_port(name, (0, 0, 0), end)
        component.add((1, 0), ext.Rectangle(*box))
        self.lengths[name] = length
        return component

    def straight(self, length, **kwargs):
        return self.cell(f"S{length:g}", (length, 0, 180), length, ((0, -0.25), (length, 0.25)))

    def bend(self, angle, radius=None, **kwargs):
        radius = self.radius if radius is None else radius
        t = math.radians(angle)
        side = 1 if angle > 0 else -1
        end = (radius * math.sin(abs(t)), side * radius * (1 - math.cos(t)), angle + 180)
        box = ((0, min(0, end[1]) - 0.25), (end[0] + 0.25, max(0, end[1]) + 0.25))
        return self.cell(f"B{angle:g}" + ("" if radius == self.radius else f"r{radius:g}"), end,
                         radius * abs(t), box)

    def s_bend(self, length, offset, **kwargs):
        box = ((0, min(0, offset) - 0.25), (length, max(0, offset) + 0.25))
        return self.cell(f"Z{length:g},{offset:g}", (length, offset, 180), math.hypot(length, offset), box)

    def fill(self, component, waypoints=(), radius=None):
        """Routes the component from its port P0 to its port P1 (its references replaced)."""
        component.remove(*component.references)
        radius = self.radius if radius is None else radius
        ext._route(component, radius, list(waypoints), self.straight, {}, self.bend, {}, self.s_bend, {})
        return component

    def route(self, start, end, waypoints=(), name="ROUTE"):
        return self.fill(two_port(name, start, end), waypoints)

    def measure(self, route):
        """The length of a section cell, or of a route looking through nested components."""
        if route.name in self.lengths:
            return self.lengths[route.name]
        return sum(self.measure(reference.component) for reference in route.references)


def reverse(direction):
    return (direction + 180) % 360


class DrawnCalls:
    """The callables of one run: `build_route` routes a stub between the two ports it is given,
    `apply_polyline` reroutes the component through the points (automatic direction) and
    `restore_route` gives a route back the references it had when the run was prepared."""

    def __init__(self, sections, routes=(), refuse_build=False):
        self.sections = sections
        self.routes = list(routes)
        self.originals = [list(route.references) for route in self.routes]
        self.refuse_build = refuse_build
        self.log = []

    def count(self, kind):
        return sum(1 for entry in self.log if entry[0] == kind)

    def measure(self, route):
        self.log.append(("measure", route.name))
        return self.sections.measure(route)

    def build_route(self, port_a, port_b, radius):
        self.log.append(("build_route", radius))
        if self.refuse_build:
            return None
        # The ports face the neighbours; the stub enters and leaves opposite to them.
        start = (*port_a.center, reverse(port_a.input_direction))
        end = (*port_b.center, reverse(port_b.input_direction))
        stub = two_port("STUB", start, end)
        # Named like a parametric route, so that bend counts and censuses look into it.
        stub.parametric_function = "routes.stub"
        return self.sections.fill(stub, radius=radius)

    def apply_polyline(self, component, points):
        self.log.append(("apply_polyline", component.name, [tuple(p) for p in points]))
        self.sections.fill(component, [(x, y, -1) for x, y in points])
        return True

    def restore_route(self, net):
        self.log.append(("restore_route", net))
        route = self.routes[net]
        route.remove(*route.references)
        for reference in self.originals[net]:
            route.add_reference(reference)
        return True
