"""Sweeps offsets and unions over finely spaced sizes of several layout families against KLayout,
and flags steps between neighbouring sizes.

Run from a development tree (klayout is needed only here; gdstk for the real files):

    pip install klayout gdstk
    PYTHONPATH=build/dev/python python3 bench/bench_geometry_sweep.py [--families crossing manhattan]
        [--tasks erode grow union] [--min 100] [--max 100000] [--factor 1.25]
        [--builds build/base/python build/dev/python] [--corpus]

Families are those of layout_families.py; sizes run from --min to --max polygons per layer, each
--factor times the one before. Tasks: `erode` (offset by -0.1 um, merged first), `grow` (+0.2 um)
and `union` (both layers). KLayout's `Region.sized` and `|` do the same work on the same vertices;
the libraries take turns in every round and the best round counts. KLayout keeps a region's merged
form once an offset has made it, and sizes the same region again without merging: the ratio takes
KLayout's offset of a region made anew before each round (one call's work, merge included, as ours
does it); the offsets' rows also show, in brackets, KLayout's time and the ratio on one region
whose merged form was kept from an earlier call (what this benchmark timed before). Each build named by --builds
runs in a process of its own (default: the module on PYTHONPATH), so that the table shows before
and after side by side, each against the same KLayout.

The table gives our time, KLayout's and the ratio per size, the growth exponent (log-log slope of
the time from the smallest to the largest size) and flags a step: a change of the time per polygon
between neighbouring sizes of more than --step (default 35 %) beyond KLayout's own change.

--corpus runs the same tasks on every layer of at least 100 polygons of the real layout files
listed by `bash /work/shared/corpus/fetch.sh` (in $CORPUS_DIR, default ~/.cache/layout-corpus;
skipped when the list is missing), flattened with gdstk; the union there joins each layer's even
and odd polygons.

--compare checks that two builds give the same results on every family at a few sizes: booleans
polygon for polygon, offsets within one grid step (the area of the exclusive or of the two results
at most the outline length times the grid).
"""

import argparse
import json
import os
import sys

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from layout_families import FAMILIES, GRID, layout_family  # noqa: E402
from ratios import best_times, child_rows, klayout_region, klayout_sizing, sizes_between  # noqa: E402

TASKS = {"erode": -0.1, "grow": 0.2, "union": None}


def repeats(size):
    return 5 if size < 3000 else 3 if size <= 30000 else 1


def task_functions(task, ours_a, ours_b, klayout_a, klayout_b):
    """The timed calls of a task. An offset of KLayout's merges the region first and keeps the
    merged form in the region, so that sizing the same region again skips the merge: `klayout`
    sizes a region made anew before each round from the same polygons (the work of one call, as
    ours does it), `klayout_kept` the same region every round, its merged form made before timing."""
    from tessarindle import extension as ext
    if task == "union":
        return {"ours": lambda: ext.boolean(ours_a, ours_b, "+"), "klayout": lambda: klayout_a | klayout_b}
    distance = TASKS[task]
    steps = int(round(distance / GRID))
    one_call = klayout_sizing(klayout_a, steps)
    klayout_a.sized(steps)
    return {"ours": lambda: ext.offset(ours_a, distance),
            "klayout": one_call,
            "klayout_kept": lambda: klayout_a.sized(steps)}


def child_sweep(family, tasks, sizes):
    from tessarindle import extension as ext
    for size in sizes:
        rings_a, rings_b = layout_family(family, size, seed=size)
        ours_a, ours_b = [ext.Polygon(r) for r in rings_a], [ext.Polygon(r) for r in rings_b]
        klayout_a, klayout_b = klayout_region(rings_a, GRID), klayout_region(rings_b, GRID)
        for task in tasks:
            times, _ = best_times(task_functions(task, ours_a, ours_b, klayout_a, klayout_b), repeats(size))
            print(json.dumps({"family": family, "task": task, "size": size, **times}), flush=True)


def corpus_layers(minimum=100):
    """(label, rings) of every layer of the listed real files with at least `minimum` polygons."""
    import gdstk
    listing = os.path.join(os.environ.get("CORPUS_DIR", os.path.expanduser("~/.cache/layout-corpus")), "files.txt")
    if not os.path.exists(listing):
        return None
    layers = []
    for path in open(listing).read().split("\n"):
        if not path:
            continue
        try:
            library = gdstk.read_oas(path) if path.lower().endswith(".oas") else gdstk.read_gds(path)
        except Exception:  # noqa: BLE001 - files gdstk cannot read are left out
            continue
        by_layer = {}
        for cell in library.top_level():
            for polygon in cell.get_polygons():
                if len(polygon.points) >= 3 and polygon.area() > 0:
                    by_layer.setdefault((polygon.layer, polygon.datatype), []).append(_on_grid(polygon.points))
        for (layer, datatype), rings in sorted(by_layer.items()):
            if len(rings) >= minimum:
                layers.append((f"{os.path.basename(path)} {layer}/{datatype}", rings))
    return layers


def _on_grid(points):
    points = np.round(np.asarray(points) / GRID) * GRID
    # Counter-clockwise, as every family's rings.
    x, y = points[:, 0], points[:, 1]
    if np.dot(x, np.roll(y, -1)) - np.dot(np.roll(x, -1), y) < 0:
        points = points[::-1]
    return points


def child_corpus(tasks):
    from tessarindle import extension as ext
    layers = corpus_layers()
    if layers is None:
        return
    for label, rings in layers:
        ours = [ext.Polygon(r) for r in rings]
        region = klayout_region(rings, GRID)
        # The union joins the layer's even and odd polygons (KLayout keeps a region's merged form
        # once made, so that merging one region again would time nothing).
        halves = [ext.Polygon(r) for r in rings[0::2]], [ext.Polygon(r) for r in rings[1::2]]
        regions = klayout_region(rings[0::2], GRID), klayout_region(rings[1::2], GRID)
        for task in tasks:
            functions = (task_functions(task, *halves, *regions) if task == "union" else
                         task_functions(task, ours, [], region, None))
            times, _ = best_times(functions, 3)
            print(json.dumps({"family": label, "task": task, "size": len(rings), **times}), flush=True)


def run_child(build, arguments):
    return child_rows(__file__, build, ["--child", *arguments])


def print_table(rows_by_build, step):
    """rows_by_build: {build label: [row, ...]}; one table per family and task."""
    builds = list(rows_by_build)
    keys = []
    for rows in rows_by_build.values():
        for row in rows:
            if (row["family"], row["task"]) not in keys:
                keys.append((row["family"], row["task"]))
    flagged = 0
    for family, task in keys:
        series = {b: {r["size"]: r for r in rows_by_build[b] if r["family"] == family and r["task"] == task}
                  for b in builds}
        sizes = sorted(set().union(*[s.keys() for s in series.values()]))
        kept = task != "union"
        print(f"\n{family} {task}: ms per call, ours / klayout" +
              (" (and KLayout with its merged form kept, ratio)" if kept else "") +
              ("" if len(builds) == 1 else " (" + " | ".join(builds) + ")"))
        for size in sizes:
            cells = []
            for b in builds:
                row = series[b].get(size)
                cells.append("-" if row is None else
                             f"{row['ours'] * 1e3:9.1f} {row['klayout'] * 1e3:9.1f} {row['ours'] / row['klayout']:5.2f}" +
                             (f" ({row['klayout_kept'] * 1e3:8.1f} {row['ours'] / row['klayout_kept']:5.2f})"
                              if "klayout_kept" in row else ""))
            print(f"  {size:>7}  " + " | ".join(cells))
        for b in builds:
            rows = [series[b][s] for s in sizes if s in series[b]]
            if len(rows) < 2:
                continue
            low, high = rows[0], rows[-1]
            span = np.log(high["size"] / low["size"])
            ours = np.log(high["ours"] / low["ours"]) / span
            klayout = np.log(high["klayout"] / low["klayout"]) / span
            steps = []
            for a, c in zip(rows, rows[1:]):
                change = (c["ours"] / c["klayout"]) / (a["ours"] / a["klayout"])
                if abs(np.log(change)) > np.log(1 + step):
                    steps.append(f"{a['size']}->{c['size']} x{change:.2f}")
            flagged += len(steps)
            ratios = [r["ours"] / r["klayout"] for r in rows]
            print(f"  {b}: exponent ours {ours:.2f} klayout {klayout:.2f}; ratio {min(ratios):.2f} to {max(ratios):.2f}; "
                  + ("steps: " + ", ".join(steps) if steps else "no step"))
    return flagged


# ---- comparison of two builds' results ----

def child_results(family, sizes, path):
    """Writes every task's result of this build (rings per polygon) to `path` (numpy pickle)."""
    import pickle

    from tessarindle import extension as ext
    results = {}
    for size in sizes:
        rings_a, rings_b = layout_family(family, size, seed=size)
        ours_a, ours_b = [ext.Polygon(r) for r in rings_a], [ext.Polygon(r) for r in rings_b]
        for task in TASKS:
            output = ext.boolean(ours_a, ours_b, "+") if task == "union" else ext.offset(ours_a, TASKS[task])
            results[size, task] = [[np.rint(np.asarray(p.vertices) / GRID).astype(np.int64)] +
                                   [np.rint(np.asarray(h) / GRID).astype(np.int64) for h in p.holes] for p in output]
        for operation in "*-^":
            output = ext.boolean(ours_a, ours_b, operation)
            results[size, operation] = [[np.rint(np.asarray(p.vertices) / GRID).astype(np.int64)] +
                                        [np.rint(np.asarray(h) / GRID).astype(np.int64) for h in p.holes]
                                        for p in output]
    with open(path, "wb") as out:
        pickle.dump(results, out)


def normalized(polygons):
    """A polygon list as a sorted tuple of rings, each starting at its smallest point."""
    def ring_key(ring):
        start = min(range(len(ring)), key=lambda i: (ring[i][0], ring[i][1]))
        return tuple(map(tuple, np.roll(ring, -start, axis=0).tolist()))
    return sorted((ring_key(p[0]), tuple(sorted(ring_key(h) for h in p[1:]))) for p in polygons)


def xor_over_outline(first, second):
    import klayout.db as kdb

    def region(polygons):
        result = kdb.Region()
        for rings in polygons:
            polygon = kdb.Polygon([kdb.Point(int(x), int(y)) for x, y in rings[0]])
            for hole in rings[1:]:
                polygon.insert_hole([kdb.Point(int(x), int(y)) for x, y in hole])
            result.insert(polygon)
        return result
    a, b = region(first), region(second)
    return (a ^ b).area() / max(a.perimeter(), 1)


def compare(builds, families, sizes):
    import pickle
    import tempfile
    ok = True
    for family in families:
        with tempfile.TemporaryDirectory() as directory:
            paths = []
            for index, build in enumerate(builds):
                path = os.path.join(directory, f"{index}.pickle")
                run_child(build, ["results", family, path, *map(str, sizes)])
                paths.append(path)
            first, second = (pickle.load(open(p, "rb")) for p in paths)
        for key in sorted(first):
            if key[1] in ("erode", "grow"):
                value = xor_over_outline(first[key], second[key])
                good = value <= 1
                text = f"xor/outline {value:.4f}"
            else:
                good = normalized(first[key]) == normalized(second[key])
                text = "identical" if good else "DIFFERENT"
            ok &= good
            print(f"  {family:10} {key[0]:>6} {key[1]:6} {text}")
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--families", nargs="+", choices=list(FAMILIES), default=["crossing", "chip", "manhattan", "arcs"])
    parser.add_argument("--tasks", nargs="+", choices=list(TASKS), default=list(TASKS))
    parser.add_argument("--min", type=int, default=100)
    parser.add_argument("--max", type=int, default=100000)
    parser.add_argument("--factor", type=float, default=1.25)
    parser.add_argument("--step", type=float, default=0.35, help="flagged change of the time per polygon")
    parser.add_argument("--builds", nargs="+", default=[None], help="PYTHONPATH of each build to run")
    parser.add_argument("--corpus", action="store_true", help="real layout files instead of the families")
    parser.add_argument("--compare", action="store_true", help="check that two builds give the same results")
    parser.add_argument("--child", nargs="+", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        kind, rest = args.child[0], args.child[1:]
        if kind == "sweep":
            child_sweep(rest[0], rest[1].split(","), [int(s) for s in rest[2:]])
        elif kind == "corpus":
            child_corpus(rest[0].split(","))
        else:
            child_results(rest[0], [int(s) for s in rest[2:]], rest[1])
        return
    labels = [b or "ours" for b in args.builds]
    if args.compare:
        if len(args.builds) != 2:
            sys.exit("--compare needs two --builds")
        sizes = [s for s in (300, 3000, 20000) if args.min <= s <= args.max]
        ok = compare(args.builds, args.families, sizes)
        print("results " + ("agree" if ok else "DIFFER"))
        sys.exit(0 if ok else 1)
    rows = {label: [] for label in labels}
    if args.corpus:
        if corpus_layers(minimum=10**9) is None:
            print("no corpus list (run bash /work/shared/corpus/fetch.sh); skipped")
            return
        for build, label in zip(args.builds, labels):
            rows[label] = run_child(build, ["corpus", ",".join(args.tasks)])
    else:
        sizes = sizes_between(args.min, args.max, args.factor)
        for family in args.families:
            # The many-vertex families stop where their vertex count matches the others' largest.
            top = args.max // 10 if family == "arcs" else args.max
            for build, label in zip(args.builds, labels):
                rows[label] += run_child(build, ["sweep", family, ",".join(args.tasks),
                                                 *map(str, [s for s in sizes if s <= top])])
    flagged = print_table(rows, args.step)
    print(f"\n{flagged} step(s) flagged")


if __name__ == "__main__":
    main()
