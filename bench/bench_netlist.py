"""Times Component.get_netlist of a photonic mesh at three sizes, first and cached call, with peak memory.

The circuit: rows of 2 x 2 couplers joined port to port by two straights each (coupler, two
straights, coupler, ...), plus a few electrical pads whose terminals lie on a conductive layer and
are wired together in pairs by metal in the top component. Each size runs in a fresh process: it
builds the circuit, then times the first `get_netlist` call (port summary and extraction computed
and cached) and a second, cached call, and reads the process's peak resident memory before and
after. The netlist's counts are checked against the construction: instances, connections (4 per
coupler-to-coupler link) and nets (one per pad pair). There is no C++ peer for this; the script
prints the figures and the growth factor per tenfold size. Run with PYTHONPATH pointing at a build
(see README.md): `PYTHONPATH=build/dev/python python3 bench/bench_netlist.py` (`--sizes 1000 10000`
for a shorter run).
"""

import argparse
import json
import resource
import subprocess
import sys
import time

CELLS_PER_ROW = 50  # couplers per row; every coupler brings two straights
PADS = 20
METAL = (5, 0)


def build(instances):
    import sorvex

    from tessarindle import extension as ext

    strip = ext.PortSpec("Strip", 0.5, (0, 0.22), path_profiles={"core": (0.5, 0, (1, 0))})
    layers = {"core": ext.LayerSpec((1, 0), "core"), "metal": ext.LayerSpec(METAL, "metal", conductive=True)}
    technology = ext.Technology("bench", "1", layers, [], {"Strip": strip}, sorvex.Medium())

    coupler = ext.Component("coupler", technology)
    coupler.add((1, 0), ext.Rectangle((0, -0.25), (10, 5.25)))
    for name, (x, y, direction) in {"P0": (0, 0, 0), "P1": (0, 5, 0), "P2": (10, 0, 180), "P3": (10, 5, 180)}.items():
        coupler.add_port(ext.Port((x, y), direction, strip), name)
    straight = ext.Component("straight", technology)
    straight.add((1, 0), ext.Rectangle((0, -0.25), (20, 0.25)))
    straight.add_port(ext.Port((0, 0), 0, strip), "P0")
    straight.add_port(ext.Port((20, 0), 180, strip), "P1")
    pad = ext.Component("pad", technology)
    pad.add(METAL, ext.Rectangle((0, 0), (50, 50)))
    pad.add_terminal(ext.Terminal(METAL, ext.Rectangle((20, 20), (30, 30))), "T")

    top = ext.Component("mesh", technology)
    rows = max(1, round((instances - PADS) / (3 * CELLS_PER_ROW)))
    pitch = 30.0  # one coupler and its straights
    for row in range(rows):
        y = row * 20.0
        for cell in range(CELLS_PER_ROW):
            x = cell * pitch
            top.add(ext.Reference(coupler, (x, y)), ext.Reference(straight, (x + 10, y)),
                    ext.Reference(straight, (x + 10, y + 5)))
    for i in range(PADS):
        x, y = -200.0 - 100 * (i // 2), 100.0 * (i % 2)
        top.add(ext.Reference(pad, (x, y)))
        if i % 2:
            top.add(METAL, ext.Rectangle((x + 20, 25), (x + 30, 125)))  # joins the pair's terminals
    expected = {
        "instances": rows * CELLS_PER_ROW * 3 + PADS,
        "connections": rows * (4 * CELLS_PER_ROW - 2),
        "nets": PADS // 2,
    }
    return top, expected


def peak_megabytes():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def run_one(instances):
    """Runs in the child process: prints one JSON line."""
    from tessarindle import extension as ext

    top, expected = build(instances)
    before = peak_megabytes()
    ext._clear_netlist_caches()
    begin = time.perf_counter()
    netlist = top.get_netlist(suppress_warnings=True)
    first = time.perf_counter() - begin
    begin = time.perf_counter()
    again = top.get_netlist(suppress_warnings=True)
    cached = time.perf_counter() - begin
    counts = {"instances": len(netlist["instances"]), "connections": len(netlist["connections"]),
              "nets": len(netlist["nets"])}
    assert counts == expected, (counts, expected)
    assert len(again["connections"]) == counts["connections"] and len(again["nets"]) == counts["nets"]
    assert all(len(net) == 2 for net in netlist["nets"])
    print(json.dumps({"instances": counts["instances"], "first": first, "cached": cached,
                      "memory": peak_megabytes() - before, "counts": counts}))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[1000, 10000, 100000])
    parser.add_argument("--child", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run_one(args.child)
        return
    results = []
    for size in args.sizes:
        output = subprocess.run([sys.executable, __file__, "--child", str(size)], check=True, capture_output=True,
                                text=True).stdout
        results.append(json.loads(output.strip().splitlines()[-1]))
    print(f"{'instances':>10} {'connections':>12} {'nets':>5} {'first (ms)':>11} {'cached (ms)':>12} "
          f"{'peak growth (MB)':>17}")
    for r in results:
        print(f"{r['instances']:>10} {r['counts']['connections']:>12} {r['counts']['nets']:>5} {r['first'] * 1e3:>11.1f} "
              f"{r['cached'] * 1e3:>12.1f} {r['memory']:>17.1f}")
    for a, b in zip(results, results[1:]):
        scale = b["instances"] / a["instances"]
        print(f"{a['instances']} -> {b['instances']} instances (x{scale:.1f}): first call x{b['first'] / a['first']:.1f}, "
              f"cached call x{b['cached'] / a['cached']:.1f}, peak memory x"
              f"{(b['memory'] / a['memory']) if a['memory'] > 0 else float('nan'):.1f}")


if __name__ == "__main__":
    main()
