"""Loading GDSII files of many paths and labels against gdstk, and two builds against each other.

The file, written by gdstk, holds `--count` paths and as many labels in one cell: paths of 2 to 6
vertices with every kind of end (flush, round, half-width and explicit extensions), a few widths,
absolute widths among them, some with properties; labels with and without properties, anchors,
rotations and magnifications. Each build loads the file `--repeat` times in a child process of its
own, the result freed inside the timing, and gdstk's `read_gds` in another; the children alternate
for `--rounds` rounds and the minimum of each counts. Before any time is printed the digests of what
the builds loaded (every path's spine, width, ends and outline, every label's fields and properties)
must agree.

    PYTHONPATH=build/dev/python python3 bench/bench_load_paths_labels.py [--compare OLD_PYTHONPATH]
"""

import argparse
import hashlib
import json
import os
import random
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ratios import child_rows, record  # noqa: E402


def write_file(file_name, count, seed=7):
    import gdstk

    rng = random.Random(seed)
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = library.new_cell("PATHS_AND_LABELS")
    ends = ["flush", "round", "extended", (0.05, 0.1)]
    for k in range(count):
        x, y = (k % 100) * 20.0, (k // 100) * 20.0
        points = [(x, y)]
        for _ in range(rng.randint(1, 5)):
            points.append((points[-1][0] + rng.randint(1, 8) * 0.5, points[-1][1] + rng.randint(-4, 4) * 0.5))
        width = rng.choice([0.4, 0.5, 1.0, 2.0])
        path = gdstk.FlexPath(points, width, ends=ends[k % 4], layer=1 + k % 3, simple_path=True,
                               scale_width=k % 9 != 0)
        if k % 7 == 0:
            path.set_gds_property(1, "path %d" % k)
        cell.add(path)
        label = gdstk.Label("label %d" % k if k % 2 else "port%d" % (k % 8), (x + 1, y + 1),
                            anchor=["o", "nw", "se"][k % 3], rotation=(k % 4) * 0.5, magnification=1 + k % 2,
                            x_reflection=k % 5 == 0, layer=10 + k % 2)
        if k % 5 == 0:
            label.set_gds_property(2, "label property %d" % k)
        cell.add(label)
    library.write_gds(file_name)


def digest(loaded):
    total = hashlib.sha256()
    for name in sorted(loaded):
        component = loaded[name]
        for layer, structures in sorted(component.structures.items()):
            total.update(repr(layer).encode())
            for structure in structures:
                total.update(repr(structure).encode())
                total.update(repr(structure.properties).encode())
                total.update(structure.to_polygon().vertices.tobytes())
        for layer, labels in sorted(component.labels.items()):
            for label in labels:
                total.update(repr((layer, label, label.text, label.anchor, label.rotation, label.scaling,
                                   label.x_reflection, label.properties)).encode())
    return total.hexdigest()


def child(file_name, repeat, tool):
    """Prints one JSON row: the best load time of `repeat` loads (and the digest of ours)."""
    warnings.simplefilter("ignore")
    row = {"tool": tool}
    if tool == "gdstk":
        import gdstk

        load = gdstk.read_gds
    else:
        import tessarindle as tr

        tr.config.default_technology = tr.basic_technology()
        load = tr.load_layout
        row["digest"] = digest(load(file_name))
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = load(file_name)
        del result
        best = min(best, time.perf_counter() - start)
    row["seconds"] = best
    print(json.dumps(row))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--compare", help="PYTHONPATH of another build to time against this one")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args.child[0], int(args.child[1]), args.child[2])
        return
    builds = {"ours": None}
    if args.compare:
        builds["old"] = args.compare
    with tempfile.TemporaryDirectory() as directory:
        file_name = os.path.join(directory, "paths_labels.gds")
        write_file(file_name, args.count)
        best, digests = {}, {}
        for _ in range(args.rounds):
            runs = [(name, build, "ours") for name, build in builds.items()] + [("gdstk", None, "gdstk")]
            for name, build, tool in runs:
                (row,) = child_rows(__file__, build, ["--child", file_name, str(args.repeat), tool])
                best[name] = min(best.get(name, float("inf")), row["seconds"])
                if "digest" in row:
                    digests.setdefault(name, row["digest"])
        if len(set(digests.values())) > 1:
            sys.exit("the builds loaded different contents: %s" % digests)
    print("%d paths and %d labels, best of %d rounds x %d loads" % (args.count, args.count, args.rounds, args.repeat))
    for name in builds:
        print("  %-5s %8.2f ms  %.2fx gdstk (%.2f ms)" % (name, best[name] * 1e3, best[name] / best["gdstk"],
                                                          best["gdstk"] * 1e3))
    if args.compare:
        print("  ours / old: %.3f" % (best["ours"] / best["old"]))
    record("load paths and labels", args.count, best["ours"], gdstk=best["gdstk"])


if __name__ == "__main__":
    main()
