"""Cells and section factories for the automatic router tests: a strip spec on layer (1, 0), a
90-degree bend of 2 µm, a 45-degree bend, a crossing of 1 µm arms and two-port devices; the
straight and S-bend factories record their calls. `route_auto_args` gives the 33 positional
arguments of _route_auto by name."""

import math

import sorvex
from tessarindle import extension as ext

CORE = (1, 0)
SPEC = ext.PortSpec("Strip", 0.5, (0, 1), path_profiles={"core": (0.5, 0, CORE)})
TECHNOLOGY = ext.Technology("T", "1", {"CORE": ext.LayerSpec(CORE, "core")}, [], {"Strip": SPEC}, sorvex.Medium())


def rectangle(component, x0, y0, x1, y1, layer=CORE):
    component.add(layer, ext.Rectangle((x0, y0), (x1, y1)))


def port(component, name, x, y, direction):
    component.add_port(ext.Port((x, y), direction, SPEC), name)


def make_bend():
    """Entered at P0 (-2, 0) going east, left at P1 (0, 2) going north."""
    c = ext.Component("BEND", TECHNOLOGY)
    rectangle(c, -2, -0.25, 0.25, 0.25)
    rectangle(c, -0.25, -0.25, 0.25, 2)
    port(c, "P0", -2, 0, 0)
    port(c, "P1", 0, 2, 270)
    return c


def make_bend45():
    """Entered at P0 (-1, 0) going east, left at P1 (1, 1) going north-east."""
    c = ext.Component("BEND45", TECHNOLOGY)
    rectangle(c, -1, -0.25, 0, 0.25)
    c.add(CORE, ext.Polygon([(0, -0.25), (1.25, 0.75), (0.75, 1.25), (0, 0.25)]))
    port(c, "P0", -1, 0, 0)
    port(c, "P1", 1, 1, 225)
    return c


def make_crossing():
    c = ext.Component("CROSSING", TECHNOLOGY)
    rectangle(c, -1, -0.25, 1, 0.25)
    rectangle(c, -0.25, -1, 0.25, 1)
    port(c, "W", -1, 0, 0)
    port(c, "E", 1, 0, 180)
    port(c, "S", 0, -1, 90)
    port(c, "N", 0, 1, 270)
    return c


def make_device(name="DEV", ys=(2,), size=4):
    """A square block with ports W<i> on its west side and E<i> on its east side at heights `ys`."""
    c = ext.Component(name, TECHNOLOGY)
    rectangle(c, 0, 0, size, size)
    for i, y in enumerate(ys):
        port(c, f"W{i}", 0, y, 0)
        port(c, f"E{i}", size, y, 180)
    return c


class Factories:
    """Straights to an end point and S-bends of a length and an offset, recording each call's
    keyword arguments. `fail` maps a kind ("straight", "s_bend") to a callable run with the
    keywords before the section is made (it may raise or return a replacement result)."""

    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail or {}

    def _check(self, kind, kwargs):
        self.calls.append((kind, dict(kwargs)))
        if kind in self.fail:
            return self.fail[kind](kwargs)
        return None

    def straight(self, **kwargs):
        replaced = self._check("straight", kwargs)
        if replaced is not None:
            return replaced
        ex, ey = kwargs["endpoint"]
        angle = math.degrees(math.atan2(ey, ex))
        c = ext.Component(f"S{ex:g},{ey:g}", TECHNOLOGY)
        c.add(CORE, ext.Path((0, 0), 0.5).segment((ex, ey)))
        c.add_port(ext.Port((0, 0), angle, kwargs["port_spec"]), "P0")
        c.add_port(ext.Port((ex, ey), angle + 180, kwargs["port_spec"]), "P1")
        return c

    def s_bend(self, **kwargs):
        replaced = self._check("s_bend", kwargs)
        if replaced is not None:
            return replaced
        length, offset = kwargs["length"], kwargs["offset"]
        c = ext.Component(f"Z{length:g},{offset:g}", TECHNOLOGY)
        c.add(CORE, ext.Path((0, 0), 0.5).segment((length / 2, 0)).segment((length / 2, offset)).segment((length, offset)))
        c.add_port(ext.Port((0, 0), 0, kwargs["port_spec"]), "P0")
        c.add_port(ext.Port((length, offset), 180, kwargs["port_spec"]), "P1")
        return c

    def keys(self, kind):
        """The requests of one kind as hashable keys, in call order."""
        return [tuple(sorted((k, str(v)) for k, v in kw.items())) for k_, kw in self.calls if k_ == kind]


ARGUMENT_NAMES = (
    "component nets bend bend45 crossing straight_fn straight_kwargs s_bend_fn s_bend_kwargs route_spec obstacles "
    "crossing_limit net_reorder radius grid_size max_iterations length_weight bend_cost bend45_cost crossing_cost "
    "clearance_weight clearance_cells side_weight collision_layers collision_offset inner_model search_margin "
    "max_reroute_rounds reroute_history_cost allow_s_bends refine_routes show_progress matching"
).split()
assert len(ARGUMENT_NAMES) == 33


def route_auto_args(component, nets, factories, **overrides):
    values = dict(
        component=component,
        nets=nets,
        bend=make_bend(),
        bend45=None,
        crossing=make_crossing(),
        straight_fn=factories.straight,
        straight_kwargs={},
        s_bend_fn=factories.s_bend,
        s_bend_kwargs={},
        route_spec=SPEC,
        obstacles=[],
        crossing_limit=2,
        net_reorder=False,
        radius=5.0,
        grid_size=1.0,
        max_iterations=200000,
        length_weight=1.0,
        bend_cost=10.0,
        bend45_cost=10.0,
        crossing_cost=20.0,
        clearance_weight=0.0,
        clearance_cells=0,
        side_weight=0.0,
        collision_layers=[],
        collision_offset=0.0,
        inner_model=None,
        search_margin=-1.0,
        max_reroute_rounds=2,
        reroute_history_cost=0.0,
        allow_s_bends=True,
        refine_routes=True,
        show_progress=False,
        matching=None,
    )
    unknown = set(overrides) - set(values)
    assert not unknown, unknown
    values.update(overrides)
    return tuple(values[name] for name in ARGUMENT_NAMES)
