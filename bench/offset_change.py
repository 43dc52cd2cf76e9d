"""How far one build's offsets lie from another's: for each family, task, size and seed, the
polygons of both builds are compared point for point, and where they differ, by geometry: the
exclusive or of the two results eroded by k database units for k = 1, 2, ... until it is empty
(k = 1: the results lie within one unit of each other), and the counts of polygons and holes,
with the boxes of the polygons whose hole counts differ.

    python3 bench/offset_change.py --builds /work/main/build/dev/python build/dev/python
        [--families stars slab ... chip manhattan ...] [--tasks erode grow shrink swell]
        [--sizes 1000 4000] [--seeds 1]

Hole families are those of hole_families.py and offset_locality.py, layout families those of
layout_families.py (their first layer). Each build's results are made in a process of its own;
the comparison runs in the last build's.
"""

import argparse
import os
import pickle
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from offset_locality import ALL_FAMILIES, TASKS, family_rings  # noqa: E402

GRID = 1e-3


def operand(ext, family, size, seed):
    if family in ALL_FAMILIES:
        rings, cuts = family_rings(family, size, seed)
        pieces = [ext.Polygon(r) for r in rings]
        return ext.boolean(pieces, [ext.Polygon(c) for c in cuts], "-") if cuts else pieces
    from layout_families import layout_family
    return [ext.Polygon(r) for r in layout_family(family, size, seed)[0]]


def dump(arguments):
    from tessarindle import extension as ext
    results = {}
    for family in arguments.families:
        for size in arguments.sizes:
            for seed in arguments.seeds:
                polygons = operand(ext, family, size, seed)
                for task in arguments.tasks:
                    results[(family, task, size, seed)] = [
                        [np.asarray(p.vertices)] + [np.asarray(h) for h in p.holes]
                        for p in ext.offset(polygons, TASKS[task])]
    with open(arguments.out, "wb") as out:
        pickle.dump(results, out)


def units(rings):
    return [np.rint(r / GRID).astype(np.int64) for r in rings]


def canonical_set(polygons):
    """The polygons as a set: each ring from its least point, the holes sorted, the polygons sorted."""
    def ring(points):
        start = min(range(len(points)), key=lambda i: (points[i][0], points[i][1]))
        return np.roll(points, -start, axis=0).tobytes()
    keys = []
    for p in polygons:
        rings = units(p)
        keys.append(ring(rings[0]) + b"".join(sorted(ring(r) for r in rings[1:])))
    return sorted(keys)


def region(ext, polygons):
    """The point set of the polygons: each outline less its holes (holes that overlap a sliver
    each, which a polygon would refuse, taken as their union)."""
    made = []
    for p in polygons:
        outline = ext.Polygon(p[0])
        made += ext.boolean([outline], [ext.Polygon(h) for h in p[1:]], "-") if len(p) > 1 else [outline]
    return made


def compare(arguments, files):
    from tessarindle import extension as ext
    loaded = []
    for name in files:
        with open(name, "rb") as source:
            loaded.append(pickle.load(source))
    old, new = loaded[0], loaded[-1]
    print(f"{'family':>12} {'task':>7} {'size':>6} {'seed':>4} {'verdict':>10} {'dist':>5} "
          f"{'polygons':>13} {'holes':>15}  where counts differ")
    for key in old:
        a, b = old[key], new[key]
        same = len(a) == len(b) and all(
            len(p) == len(q) and all(np.array_equal(x, y) for x, y in zip(units(p), units(q))) for p, q in zip(a, b))
        family, task, size, seed = key
        holes_a, holes_b = sum(len(p) - 1 for p in a), sum(len(p) - 1 for p in b)
        if same:
            print(f"{family:>12} {task:>7} {size:>6} {seed:>4} {'same':>10} {0:>5} {len(a):>13} {holes_a:>15}")
            continue
        if canonical_set(a) == canonical_set(b):
            print(f"{family:>12} {task:>7} {size:>6} {seed:>4} {'same set':>10} {0:>5} {len(a):>13} {holes_a:>15}")
            continue
        xor = ext.boolean(region(ext, a), region(ext, b), "^")
        distance = 0
        while xor:
            distance += 1
            xor = ext.offset(xor, -distance * GRID) if distance < 50 else []
            if distance >= 50:
                distance = ">50"
                break
        where = ""
        if len(a) != len(b) or holes_a != holes_b:
            count_a = sorted((round(float(p[0][:, 0].min()), 3), round(float(p[0][:, 1].min()), 3), len(p) - 1)
                             for p in a)
            count_b = sorted((round(float(p[0][:, 0].min()), 3), round(float(p[0][:, 1].min()), 3), len(p) - 1)
                             for p in b)
            changed = sorted(set(count_a) ^ set(count_b))
            where = "; ".join(f"({x}, {y}): {h} holes {'old' if (x, y, h) in set(count_a) else 'new'}"
                              for x, y, h in changed[:6]) + (" ..." if len(changed) > 6 else "")
        print(f"{family:>12} {task:>7} {size:>6} {seed:>4} {'moved':>10} {distance:>5} "
              f"{len(a):>6}->{len(b):<6} {holes_a:>7}->{holes_b:<7}  {where}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", nargs="+", default=list(ALL_FAMILIES))
    parser.add_argument("--tasks", nargs="+", default=list(TASKS))
    parser.add_argument("--sizes", nargs="+", type=int, default=[1000, 4000])
    parser.add_argument("--seeds", nargs="+", type=int, default=[1])
    parser.add_argument("--builds", nargs="+", default=[])
    parser.add_argument("--child", choices=["dump", "compare"])
    parser.add_argument("--out")
    parser.add_argument("--files", nargs="+")
    arguments = parser.parse_args()
    if arguments.child == "dump":
        dump(arguments)
        return
    if arguments.child == "compare":
        compare(arguments, arguments.files)
        return
    forwarded = [a for a in sys.argv[1:] if a != "--builds" and a not in arguments.builds]
    with tempfile.TemporaryDirectory() as folder:
        files = []
        for k, build in enumerate(arguments.builds):
            files.append(os.path.join(folder, f"{k}.pickle"))
            subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "dump", "--out", files[-1],
                            *forwarded], env=dict(os.environ, PYTHONPATH=build), check=True)
        subprocess.run([sys.executable, os.path.abspath(__file__), "--child", "compare", "--files", *files,
                        *forwarded], env=dict(os.environ, PYTHONPATH=arguments.builds[-1]), check=True)


if __name__ == "__main__":
    main()
