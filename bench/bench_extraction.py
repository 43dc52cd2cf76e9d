"""Times electrical connectivity extraction against KLayout's LayoutToNetlist.

A two-metal grid: horizontal wires on metal 1 and vertical wires on metal 2, each wire drawn as
abutting segments, via squares on a via layer (connected to both metals) at the crossings (i, j)
with i - j divisible by the class count, so the wires fall into that many nets; a few device cuts
just before the far end of some horizontal wires leave that end alone in its own net. Every wire
end carries a terminal (ours: a terminal of the top component; KLayout: a probe point).

Ours: `Component.extract_connectivity()` on a fresh component (the cache cleared), then the cached
second call. KLayout: `LayoutToNetlist` on one thread: the metal 1 region minus the device region,
`connect` of the three layers and of each metal with the via layer, `extract_netlist`. Equal work:
the device subtraction is part of both times. Before the times are printed the nets are checked
equal: the same groups of wire ends (KLayout's by `probe_net` at each terminal, outside the timing).
Run with PYTHONPATH pointing at a build (see README.md); needs klayout (`pip install klayout`).
"""

import argparse
import time
import warnings

import klayout.db as kdb
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex

from ratios import record
from tessarindle import extension as ext

M1, M2, VIA, DEV = (1, 0), (2, 0), (3, 0), (9, 0)
PITCH = 10.0  # um between wires
WIDTH = 1.0


def layout(wires, segments, classes, cuts):
    """Shapes by layer as (x0, y0, x1, y1) boxes in um, and the terminals as (name, layer, box)."""
    length = wires * PITCH
    step = length / segments
    start = -5.0
    shapes = {M1: [], M2: [], VIA: [], DEV: []}
    terminals = []
    for i in range(wires):
        low = i * PITCH
        for k in range(segments):
            a, b = start + k * step, start + (k + 1) * step
            shapes[M1].append((a, low, b, low + WIDTH))
            shapes[M2].append((low, a, low + WIDTH, b))
        end = start + length
        terminals.append((f"h{i}a", M1, (start, low, start + 1, low + WIDTH)))
        terminals.append((f"h{i}b", M1, (end - 1, low, end, low + WIDTH)))
        terminals.append((f"v{i}a", M2, (low, start, low + WIDTH, start + 1)))
        terminals.append((f"v{i}b", M2, (low, end - 1, low + WIDTH, end)))
        for j in range(wires):
            if (i - j) % classes == 0:
                x, y = j * PITCH, i * PITCH
                shapes[VIA].append((x + 0.25, y + 0.25, x + 0.75, y + 0.75))
    for i in range(0, wires, max(1, wires // cuts)):
        low, end = i * PITCH, start + length
        shapes[DEV].append((end - 2, low - 0.5, end - 1, low + WIDTH + 0.5))
    return shapes, terminals


def build_ours(shapes, terminals):
    layers = {
        "m1": ext.LayerSpec(M1, "metal 1", conductive=True),
        "m2": ext.LayerSpec(M2, "metal 2", conductive=True),
        "via": ext.LayerSpec(VIA, "via", conductive=True),
        "dev": ext.LayerSpec(DEV, "device", device_marker=True),
    }
    technology = ext.Technology("bench", "1", layers, [], {}, sorvex.Medium(), connected_layers=[(M1, VIA), (M2, VIA)])
    top = ext.Component("grid", technology)
    for layer, boxes in shapes.items():
        top.add(layer, *(ext.Rectangle((x0, y0), (x1, y1)) for x0, y0, x1, y1 in boxes))
    for name, layer, (x0, y0, x1, y1) in terminals:
        top.add_terminal(ext.Terminal(layer, ext.Rectangle((x0, y0), (x1, y1))), name)
    return top


def ours_groups(nets):
    return {frozenset(member[1] for member in net) for net in nets}


def run_klayout(shapes, terminals):
    """Seconds to nets, and the groups of terminal names."""
    ly = kdb.Layout()
    ly.dbu = 1e-3
    top = ly.create_cell("grid")
    indices = {}
    for layer, boxes in shapes.items():
        index = indices[layer] = ly.layer(*layer)
        target = top.shapes(index)
        for x0, y0, x1, y1 in boxes:
            target.insert(kdb.DBox(x0, y0, x1, y1))
    begin = time.perf_counter()
    l2n = kdb.LayoutToNetlist(kdb.RecursiveShapeIterator(ly, top, []))
    l2n.threads = 1
    m1_drawn = l2n.make_polygon_layer(indices[M1], "m1_drawn")
    m2 = l2n.make_polygon_layer(indices[M2], "m2")
    via = l2n.make_polygon_layer(indices[VIA], "via")
    device = l2n.make_polygon_layer(indices[DEV], "dev")
    m1 = m1_drawn - device
    l2n.register(m1, "m1")
    for region in (m1, m2, via):
        l2n.connect(region)
    l2n.connect(m1, via)
    l2n.connect(m2, via)
    l2n.extract_netlist()
    seconds = time.perf_counter() - begin
    regions = {M1: m1, M2: m2}
    by_net = {}
    for name, layer, (x0, y0, x1, y1) in terminals:
        net = l2n.probe_net(regions[layer], kdb.DPoint((x0 + x1) / 2, (y0 + y1) / 2))
        key = net.cluster_id if net is not None else ("alone", name)
        by_net.setdefault(key, set()).add(name)
    return seconds, {frozenset(group) for group in by_net.values()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wires", type=int, default=200, help="wires in each direction")
    parser.add_argument("--segments", type=int, default=250, help="segments per wire")
    parser.add_argument("--classes", type=int, default=25, help="nets the vias make")
    parser.add_argument("--cuts", type=int, default=8, help="horizontal wires cut before their far end")
    parser.add_argument("--repeat", type=int, default=3)
    args = parser.parse_args()
    warnings.simplefilter("ignore")  # the cut wire ends are reported as dangling on every call

    shapes, terminals = layout(args.wires, args.segments, args.classes, args.cuts)
    count = sum(len(boxes) for boxes in shapes.values())
    print(f"{count} shapes ({len(shapes[VIA])} vias, {len(shapes[DEV])} device cuts), {len(terminals)} terminals")

    first, cached, groups = [], [], None
    for _ in range(args.repeat):
        top = build_ours(shapes, terminals)
        ext._clear_netlist_caches()
        begin = time.perf_counter()
        nets = top.extract_connectivity()
        first.append(time.perf_counter() - begin)
        begin = time.perf_counter()
        again = top.extract_connectivity()
        cached.append(time.perf_counter() - begin)
        groups = ours_groups(nets)
        assert ours_groups(again) == groups

    klayout_times, klayout_groups = [], None
    for _ in range(args.repeat):
        seconds, klayout_groups = run_klayout(shapes, terminals)
        klayout_times.append(seconds)

    assert groups == klayout_groups, "the nets differ"
    print(f"{len(groups)} nets, equal in both")
    ours, peer = min(first), min(klayout_times)
    print(f"ours (first call):   {ours * 1e3:9.1f} ms")
    print(f"ours (cached call):  {min(cached) * 1e3:9.1f} ms")
    print(f"KLayout (1 thread):  {peer * 1e3:9.1f} ms")
    print(f"ratio ours / KLayout: {ours / peer:.2f}")
    record("connectivity extraction", f"{args.wires} wires", ours, klayout=peer)


if __name__ == "__main__":
    main()
