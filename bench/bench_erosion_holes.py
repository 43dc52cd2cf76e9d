"""Offsets of layouts that merge into a few pieces holding thousands of holes, against KLayout.

Run from a development tree (klayout is needed):

    PYTHONPATH=build/dev/python python3 bench/bench_erosion_holes.py [--families stars slab grating]
        [--tasks erode grow] [--min 1000] [--max 100000] [--factor 1.25] [--seeds 1 2]
        [--builds build/base/python build/dev/python] [--old-max 20000] [--children 2] [--memory]

Families are those of hole_families.py (star-shaped polygons and ring halves merging into one piece,
photonic-crystal slabs with round, star or random holes, chains of overlapping rings, focusing-grating
teeth); sizes run from --min to --max input polygons (a slab's holes), each --factor times the one
before, every size with each seed of --seeds. Tasks: `erode` (-0.1 um), `grow` (+0.2 um), `shrink`
(-0.02 um) and `swell` (+0.02 um), against KLayout's `Region.sized(d, d, 2)` on a region made anew
before each round (one call's work, merge included; `ratios.klayout_sizing`).

Every build named by --builds runs in processes of its own, the builds taking turns (--children
processes each per size); in each, ours and KLayout take turns over the rounds and the best round
counts; KLayout's time is the best over every process. With --cpu-time the calls are timed by their
thread's processor time, which leaves out the waits for a core on a shared machine. The table gives per size our time for each
build, KLayout's, the ratios, and the digest check (the first build's results against the others':
polygon for polygon in order, or, where only their order differs, the same polygons). Below each
table: the growth exponent of each and the steps between neighbouring sizes (our time falling by more
than 10 %, or rising by more than 1.6 times while KLayout's rises by less than 1.3 times). Builds
after the first run only up to --old-max, when given (the first build is taken as the old one).

--digests compares instead the results of the builds (the first against the others, as above) on
these families and on those of layout_families.py (their first layer), at the sizes of the sweep,
each family, task and seed in one process per build.

--memory measures instead the growth of the peak resident size during the call, each library and
build in a fresh process (as bench_geometry_memory.py), at the sizes of the sweep.
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_geometry_memory import peak_growth  # noqa: E402
from hole_families import FAMILIES, GRID, hole_family  # noqa: E402
from ratios import best_times, klayout_region, klayout_sizing, record, sizes_between  # noqa: E402

TASKS = {"erode": -0.1, "grow": 0.2, "shrink": -0.02, "swell": 0.02}


def repeats(size):
    return 3 if size < 10000 else 2 if size <= 40000 else 1


def inputs(family, size, seed, libraries):
    """Our polygons and KLayout's region of the family (a slab cut by the boolean in each)."""
    rings, cuts = hole_family(family, size, seed)
    made = {}
    if "ours" in libraries:
        from tessarindle import extension as ext
        ours = [ext.Polygon(r) for r in rings]
        made["ours"] = ext.boolean(ours, [ext.Polygon(c) for c in cuts], "-") if cuts else ours
    if "klayout" in libraries:
        made["klayout"] = (klayout_region(rings, GRID) - klayout_region(cuts, GRID) if cuts
                           else klayout_region(rings, GRID))
    return made


def digests(polygons):
    """Digests of an offset's result: as given (order and starting points), and as a set of polygons."""
    def ring(points):
        return np.rint(np.asarray(points) / GRID).astype(np.int64)

    def canonical(points):
        start = min(range(len(points)), key=lambda i: (points[i][0], points[i][1]))
        return np.roll(points, -start, axis=0).tobytes()
    strict, keys = hashlib.sha1(), []
    for polygon in polygons:
        rings = [ring(polygon.vertices)] + [ring(h) for h in polygon.holes]
        for r in rings:
            strict.update(r.tobytes() + b"|")
        strict.update(b"#")
        keys.append(canonical(rings[0]) + b"".join(sorted(canonical(r) for r in rings[1:])))
    unordered = hashlib.sha1(b"#".join(sorted(keys))).hexdigest()
    return strict.hexdigest()[:16], unordered[:16]


def child_times(family, task, size, seed, cpu=False):
    made = inputs(family, size, seed, ("ours", "klayout"))
    from tessarindle import extension as ext
    distance = TASKS[task]
    steps = int(round(distance / GRID))
    ours = made["ours"]
    times, results = best_times({"ours": lambda: ext.offset(ours, distance),
                                 "klayout": klayout_sizing(made["klayout"], steps, steps, 2)}, repeats(size),
                                clock=time.thread_time if cpu else time.perf_counter)
    strict, unordered = digests(results["ours"])
    pieces = len(ours)
    holes = sum(len(p.holes) for p in ours)
    print(json.dumps({**times, "strict": strict, "unordered": unordered, "input_polygons": pieces,
                      "input_holes": holes}), flush=True)


def child_digests(family, task, seed, sizes):
    """One row of digests per size: of a hole family, or of the first layer of a layout family."""
    from tessarindle import extension as ext
    for size in sizes:
        if family in FAMILIES:
            ours = inputs(family, size, seed, ("ours",))["ours"]
        else:
            from layout_families import layout_family
            ours = [ext.Polygon(r) for r in layout_family(family, size, seed)[0]]
        strict, unordered = digests(ext.offset(ours, TASKS[task]))
        print(json.dumps({"size": size, "strict": strict, "unordered": unordered}), flush=True)


def child_memory(library, family, task, size, seed):
    made = inputs(family, size, seed, (library,))
    distance = TASKS[task]
    if library == "ours":
        from tessarindle import extension as ext
        ours = made["ours"]
        function = lambda: ext.offset(ours, distance)  # noqa: E731
    else:
        import klayout.db as kdb
        region = kdb.Region(list(made["klayout"].each()))
        steps = int(round(distance / GRID))
        function = lambda: region.sized(steps, steps, 2)  # noqa: E731
    del made
    result, growth, spent = peak_growth(function)
    del result
    print(json.dumps({"mb": growth * 1.048576, "seconds": spent}), flush=True)


def run_child(build, arguments, every=False):
    environment = dict(os.environ)
    if build:
        environment["PYTHONPATH"] = build
    output = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", *map(str, arguments)],
                            env=environment, check=True, capture_output=True, text=True).stdout
    rows = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    return rows if every else rows[-1]


def compare_digests(args, labels):
    from layout_families import FAMILIES as LAYOUT_FAMILIES
    sizes = sizes_between(args.min, args.max, args.factor)
    different = 0
    for family in args.families + [f for f in args.layout_families if f in LAYOUT_FAMILIES]:
        for task in args.tasks:
            for seed in args.seeds:
                rows = [run_child(build, ["digests", family, task, seed, ",".join(map(str, sizes))], every=True)
                        for build in args.builds]
                verdicts = []
                for size_rows in zip(*rows):
                    first = size_rows[0]
                    verdict = ("same" if all(r["strict"] == first["strict"] for r in size_rows) else
                               "same set" if all(r["unordered"] == first["unordered"] for r in size_rows) else
                               "DIFFERENT")
                    different += verdict == "DIFFERENT"
                    verdicts.append(f"{first['size']} {verdict}" + (f" {first['strict']}" if verdict == "same" else ""))
                print(f"{family} {task} seed {seed}: " + "; ".join(verdicts), flush=True)
    print(f"\n{different} result(s) different")
    return different


def steps_of(rows):
    """Steps between neighbouring sizes: (size, next size, our change, KLayout's change)."""
    found = []
    for a, b in zip(rows, rows[1:]):
        ours, klayout = b["ours"] / a["ours"], b["klayout"] / a["klayout"]
        if ours < 0.9 or (ours > 1.6 and klayout < 1.3):
            found.append(f"{a['size']}->{b['size']} x{ours:.2f} (klayout x{klayout:.2f})")
    return found


def exponent(rows, key):
    if len(rows) < 2:
        return float("nan")
    return np.log(rows[-1][key] / rows[0][key]) / np.log(rows[-1]["size"] / rows[0]["size"])


def sweep(args, labels):
    sizes = sizes_between(args.min, args.max, args.factor)
    problems = 0
    for family in args.families:
        for task in args.tasks:
            for seed in args.seeds:
                print(f"\n{family} {task} ({TASKS[task]:+g} um), seed {seed}: ms per call, best of rounds; "
                      "ratio ours / KLayout Region.sized(d, d, 2)")
                print(f"  {'size':>7} {'holes':>7} " + " ".join(f"{label[-22:]:>22}" for label in labels) +
                      f" {'klayout':>10} " + " ".join(f"{'ratio ' + str(i):>8}" for i in range(len(labels))) +
                      "  results")
                series = {label: [] for label in labels}
                for size in sizes:
                    rows = {}
                    for _ in range(args.children):
                        for build, label in zip(args.builds, labels):
                            if label == labels[0] and len(labels) > 1 and args.old_max and size > args.old_max:
                                continue
                            row = run_child(build, ["times", family, task, size, seed, int(args.cpu_time)])
                            kept = rows.setdefault(label, row)
                            for key in ("ours", "klayout"):
                                kept[key] = min(kept[key], row[key])
                    if not rows:
                        continue
                    klayout = min(row["klayout"] for row in rows.values())
                    first = next(iter(rows.values()))
                    same = []
                    for row in list(rows.values())[1:]:
                        same.append("same" if row["strict"] == first["strict"] else
                                    "same set" if row["unordered"] == first["unordered"] else "DIFFERENT")
                        problems += same[-1] == "DIFFERENT"
                    cells = [f"{rows[label]['ours'] * 1e3:22.1f}" if label in rows else f"{'-':>22}" for label in labels]
                    ratios = [f"{rows[label]['ours'] / klayout:8.2f}" if label in rows else f"{'-':>8}" for label in labels]
                    print(f"  {size:>7} {first['input_holes']:>7} " + " ".join(cells) + f" {klayout * 1e3:10.1f} " +
                          " ".join(ratios) + "  " + (", ".join(same) if same else first["unordered"]), flush=True)
                    for label, row in rows.items():
                        series[label].append({"size": size, "ours": row["ours"], "klayout": klayout})
                    newest = labels[-1]
                    if newest in rows:
                        record(f"{family} {task}", f"{size} seed {seed}", rows[newest]["ours"], klayout=klayout)
                for label in labels:
                    rows = series[label]
                    if len(rows) < 2:
                        continue
                    steps = steps_of(rows)
                    ratios = [r["ours"] / r["klayout"] for r in rows]
                    print(f"  {label}: exponent ours {exponent(rows, 'ours'):.2f} klayout "
                          f"{exponent(rows, 'klayout'):.2f}; ratio {min(ratios):.2f} to {max(ratios):.2f}; " +
                          ("steps: " + ", ".join(steps) if steps else "no step"))
    print(f"\n{problems} result(s) different")
    return problems


def memory(args, labels):
    sizes = sizes_between(args.min, args.max, args.factor)
    print("growth of the peak resident size during the call, MB (10^6 bytes), each in a fresh process")
    print("| family | task | size | seed | " + " | ".join(labels) + " | klayout | " +
          " | ".join(f"{label} / klayout" for label in labels) + " |")
    print("|---|---|---|---|" + "---|" * (2 * len(labels) + 1))
    for family in args.families:
        for task in args.tasks:
            for seed in args.seeds:
                for size in sizes:
                    figures = {}
                    for build, label in zip(args.builds, labels):
                        if label == labels[0] and len(labels) > 1 and args.old_max and size > args.old_max:
                            continue
                        figures[label] = run_child(build, ["memory", "ours", family, task, size, seed])
                    figures["klayout"] = run_child(None, ["memory", "klayout", family, task, size, seed])
                    cells = [f"{figures[k]['mb']:.0f} ({figures[k]['seconds']:.2f} s)" if k in figures else "-"
                             for k in labels + ["klayout"]]
                    ratios = [f"{figures[k]['mb'] / max(figures['klayout']['mb'], 0.1):.2f}" if k in figures else "-"
                              for k in labels]
                    print(f"| {family} | {task} | {size} | {seed} | " + " | ".join(cells) + " | " +
                          " | ".join(ratios) + " |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--families", nargs="+", choices=list(FAMILIES), default=list(FAMILIES))
    parser.add_argument("--tasks", nargs="+", choices=list(TASKS), default=["erode", "grow"])
    parser.add_argument("--min", type=int, default=1000)
    parser.add_argument("--max", type=int, default=100000)
    parser.add_argument("--factor", type=float, default=1.25)
    parser.add_argument("--seeds", nargs="+", type=int, default=[1])
    parser.add_argument("--builds", nargs="+", default=[None], help="PYTHONPATH of each build to run")
    parser.add_argument("--old-max", type=int, default=0, help="largest size the first of several builds runs")
    parser.add_argument("--children", type=int, default=1, help="processes per build and size")
    parser.add_argument("--memory", action="store_true", help="peak memory instead of times")
    parser.add_argument("--cpu-time", action="store_true",
                        help="time each call by its thread's processor time (the libraries run no threads of "
                             "their own here), so that waiting for a core on a busy machine is left out")
    parser.add_argument("--digests", action="store_true", help="compare the builds' results instead of timing")
    parser.add_argument("--layout-families", nargs="*", default=["chip", "crossing", "manhattan", "tilted", "mixed",
                                                                  "arcs", "scatter", "ladders", "ladder"],
                        help="families of layout_families.py that --digests also compares")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, rest = args.child[0], args.child[1:]
        if kind == "times":
            child_times(rest[0], rest[1], int(rest[2]), int(rest[3]), bool(int(rest[4])))
        elif kind == "digests":
            child_digests(rest[0], rest[1], int(rest[2]), [int(s) for s in rest[3].split(",")])
        else:
            child_memory(rest[0], rest[1], rest[2], int(rest[3]), int(rest[4]))
        return
    labels = [b or "ours" for b in args.builds]
    if args.memory:
        memory(args, labels)
        return
    if args.digests:
        sys.exit(1 if compare_digests(args, labels) else 0)
    sys.exit(1 if sweep(args, labels) else 0)


if __name__ == "__main__":
    main()
