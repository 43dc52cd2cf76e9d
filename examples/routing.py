"""Automatic routing of a waveguide bus with length matching.

A block with two outputs feeds two receivers, one near and one far. `_route_auto` (the module
function behind the package's routing; it takes its 33 arguments by position) routes both nets on
a grid with 90-degree bends and straights made by the factories below, then length-matches the two
routes: the short one gets a detour of four bends. The report gives, per net, the search results and,
per matching group, the targets, the lengths reached and the bends added. The example measures the
assembled routes itself and checks them against the report and for collisions with the blocks.

Run: python3 examples/routing.py [output folder]
"""
import math
import os
import sys
import tempfile

import tessarindle as tr
from tessarindle import extension

technology = tr.basic_technology()
strip = technology.ports["Strip"]
RADIUS = 2.0  # µm, bend radius
PROFILES = (("WG_CORE", 0.5), ("WG_CLAD", 2.5))
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="routing-", dir=".")
os.makedirs(folder, exist_ok=True)


def bend():
    """A 90-degree bend entered at P0 (-R, 0) going east and left at P1 (0, R) going north."""
    component = tr.Component("BEND", technology)
    for layer, width in PROFILES:
        component.add(layer, tr.Path((-RADIUS, 0), width).turn(90, RADIUS))
    component.add_port(tr.Port((-RADIUS, 0), 0, strip), "P0")
    component.add_port(tr.Port((0, RADIUS), 270, strip), "P1")
    return component


def straight(endpoint, port_spec, **kwargs):
    """The straight section factory: from the origin to `endpoint`."""
    x, y = endpoint
    angle = math.degrees(math.atan2(y, x))
    component = tr.Component(f"STRAIGHT_{x:g}_{y:g}", technology)
    for layer, width in PROFILES:
        component.add(layer, tr.Path((0, 0), width).segment((x, y)))
    component.add_port(tr.Port((0, 0), angle, port_spec), "P0")
    component.add_port(tr.Port((x, y), angle + 180, port_spec), "P1")
    return component


def s_bend(length, offset, port_spec, **kwargs):
    """The S-bend section factory: `length` along x, `offset` across."""
    component = tr.Component(f"SBEND_{length:g}_{offset:g}", technology)
    for layer, width in PROFILES:
        component.add(layer, tr.Path((0, 0), width).s_bend((length, offset)))
    component.add_port(tr.Port((0, 0), 0, port_spec), "P0")
    component.add_port(tr.Port((length, offset), 180, port_spec), "P1")
    return component


def block(name, ys, size):
    """A square block with ports W<i> on its west side and E<i> on its east side at heights `ys`."""
    component = tr.Component(name, technology)
    component.add("WG_CLAD", tr.Rectangle((0, 0), (size, size)))
    for i, y in enumerate(ys):
        component.add_port(tr.Port((0, y), 0, strip), f"W{i}")
        component.add_port(tr.Port((size, y), 180, strip), f"E{i}")
    return component


def section_length(component):
    """Length of one route section: a quarter circle for the bend, else the distance between ports."""
    if component.name == "BEND":
        return math.pi * RADIUS / 2
    a, b = (port.center for port in component.ports.values())
    return float(math.hypot(b[0] - a[0], b[1] - a[1]))


def route_length(route):
    return sum(section_length(reference.component) for reference in route.references)


top = tr.Component("BUS", technology)
source = tr.Reference(block("SOURCE", (2, 12), 14), (0, 0))
near = tr.Reference(block("NEAR", (2,), 4), (60, 0))
far = tr.Reference(block("FAR", (2,), 4), (100, 10))
top.add(source, near, far)
nets = [((source, "E0", 0), (near, "W0", 0)), ((source, "E1", 0), (far, "W0", 0))]
# One matching group (identifier 0) over every net: equal lengths within the default tolerance.
groups = [(0, tr.PathLengthMatching(), 1.0, section_length)]

arguments = dict(
    component=top, nets=nets, bend=bend(), bend45=None, crossing=None,
    straight_fn=straight, straight_kwargs={}, s_bend_fn=s_bend, s_bend_kwargs={},
    route_spec=strip, obstacles=[source, near, far], crossing_limit=0, net_reorder=False,
    radius=RADIUS, grid_size=1.0, max_iterations=200000, length_weight=1.0, bend_cost=10.0,
    bend45_cost=10.0, crossing_cost=20.0, clearance_weight=0.0, clearance_cells=0, side_weight=0.0,
    collision_layers=[], collision_offset=0.0, inner_model=None, search_margin=-1.0,
    max_reroute_rounds=2, reroute_history_cost=0.0, allow_s_bends=False, refine_routes=True,
    show_progress=False, matching=groups,
)  # fmt: skip
report = extension._route_auto(*arguments.values())

print(f"{report['successful_nets']} of {report['total_nets']} nets routed, total cost {report['total_cost']:g}")
for entry in report["routes"]:
    print(f"  net {entry['net_key']}: {entry['num_bends_90']} bends, cost {entry['total_cost']:g}")
assert report["successful_nets"] == report["total_nets"] == 2

(group,) = report["matching"]
print("matching:", {key: group[key] for key in ("handled", "targets", "lengths", "residuals", "added_bends")})
assert group["handled"], group["notes"]
assert group["added_bends"] == [4, 0]  # the near net got the detour

routes = {reference.component.name: reference.component for reference in top.references
          if reference.component.name.startswith("route_auto_")}
print("routes:", {name: round(route_length(route), 4) for name, route in routes.items()})
lengths = [route_length(routes[f"route_auto_{key}"]) for key in (0, 1)]
assert abs(lengths[0] - lengths[1]) <= 1e-3
assert all(abs(length - target) <= 1e-3 for length, target in zip(lengths, group["targets"]))
# The far net runs straight: 86 µm between the block faces.
assert abs(lengths[1] - 86.0) <= 1e-6

# No route overlaps a block.
overlaps, _ = extension._route_collisions(list(routes.values()), [source, near, far], None, 0.0)
assert overlaps == []

# The routed layout, as GDSII and OASIS files and as a picture.
tr.write_layout(os.path.join(folder, "routes.gds"), top)
tr.write_layout(os.path.join(folder, "routes.oas"), top)
with open(os.path.join(folder, "routes.svg"), "w") as svg:
    svg.write(top._repr_svg_())
print("files written to", os.path.abspath(folder))
