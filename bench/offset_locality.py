"""Whether an offset is local: each family's pieces offset alone, and again with unrelated polygons
placed around them, must give the same polygons, byte for byte, for those pieces.

Run from a development tree:

    PYTHONPATH=build/dev/python python3 bench/offset_locality.py [--families stars slab ...]
        [--tasks erode grow shrink swell] [--sizes 300 2000] [--seeds 1 2] [--others 1 10 300]
        [--builds build/base/python build/dev/python]

Families are those of hole_families.py, the ones built to break a split of a piece into tiles
included. Unrelated polygons (discs, stars, rectangles and
thin slanted bars) are placed around the pieces at 10 um to 1 mm from their box. The pieces'
results are those lying within the pieces' box grown by the offset's reach; they are compared as
sets of polygons (order is left free), each polygon as the bytes of its rings.

With --builds, every build runs in processes of its own and the counts of different cases are
printed per build side by side.
"""

import argparse
import json
import os
import subprocess
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from hole_families import FAMILIES, GRID, _on_grid, _round, _star  # noqa: E402

TASKS = {"erode": -0.1, "grow": 0.2, "shrink": -0.02, "swell": 0.02}


ALL_FAMILIES = FAMILIES


def family_rings(name, count, seed):
    return ALL_FAMILIES[name](count, seed)


def unrelated(box, count, seed):
    """`count` polygons around the box at 10 um to 1 mm from it: discs, stars, rectangles and slanted
    bars, each a few um across."""
    rng = np.random.default_rng(1000 + seed)
    (x0, y0), (x1, y1) = box
    rings = []
    for k in range(count):
        gap = float(np.exp(rng.uniform(np.log(10.0), np.log(1000.0))))
        side = int(rng.integers(4))
        t = float(rng.uniform(0, 1))
        center = {0: (x0 - gap - 3, y0 + t * (y1 - y0)), 1: (x1 + gap + 3, y0 + t * (y1 - y0)),
                  2: (x0 + t * (x1 - x0), y0 - gap - 3), 3: (x0 + t * (x1 - x0), y1 + gap + 3)}[side]
        center = np.array(center)
        kind = k % 4
        if kind == 0:
            rings.append(_round(center, float(rng.uniform(0.5, 3)), 32))
        elif kind == 1:
            rings.append(_star(center, 2.0, 0.8, int(rng.integers(5, 9)), float(rng.uniform(0, np.pi))))
        elif kind == 2:
            w, h = rng.uniform(0.5, 3, 2)
            rings.append(_on_grid([center + [-w, -h], center + [w, -h], center + [w, h], center + [-w, h]]))
        else:
            a = float(rng.uniform(0, np.pi))
            d = np.array([np.cos(a), np.sin(a)]) * 2.5
            n = np.array([-d[1], d[0]]) * 0.08
            rings.append(_on_grid([center - d - n, center + d - n, center + d + n, center - d + n]))
    return rings


def polygon_bytes(polygon):
    rings = [polygon.vertices] + list(polygon.holes)
    return b"|".join(np.rint(np.asarray(r) / GRID).astype(np.int64).tobytes() for r in rings)


def within(polygon, box):
    v = np.asarray(polygon.vertices)
    return (v[:, 0].min() >= box[0][0] and v[:, 1].min() >= box[0][1] and v[:, 0].max() <= box[1][0]
            and v[:, 1].max() <= box[1][1])


def case(ext, family, size, seed, task, others):
    """(same, pieces' polygons alone, with others): the pieces offset alone and among `others`."""
    rings, cuts = family_rings(family, size, seed)
    pieces = [ext.Polygon(r) for r in rings]
    if cuts:
        pieces = ext.boolean(pieces, [ext.Polygon(c) for c in cuts], "-")
    distance = TASKS[task]
    points = np.concatenate([np.asarray(p.vertices) for p in pieces])
    box = (points.min(axis=0), points.max(axis=0))
    reach = 5 * abs(distance) + 1
    grown = (box[0] - reach, box[1] + reach)
    alone = sorted(polygon_bytes(p) for p in ext.offset(pieces, distance))
    extra = [ext.Polygon(r) for r in unrelated(box, others, seed)]
    mixed = list(pieces)
    rng = np.random.default_rng(seed + others)
    for polygon in extra:  # the others before, between and after the pieces
        mixed.insert(int(rng.integers(len(mixed) + 1)), polygon)
    together = sorted(polygon_bytes(p) for p in ext.offset(mixed, distance) if within(p, grown))
    return alone == together, len(alone), len(together)


def child(arguments):
    from tessarindle import extension as ext
    for family in arguments.families:
        for task in arguments.tasks:
            for size in arguments.sizes:
                for seed in arguments.seeds:
                    for others in arguments.others:
                        same, a, b = case(ext, family, size, seed, task, others)
                        print(json.dumps({"family": family, "task": task, "size": size, "seed": seed,
                                          "others": others, "same": same, "alone": a, "together": b}), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", nargs="+", default=list(ALL_FAMILIES))
    parser.add_argument("--tasks", nargs="+", default=list(TASKS))
    parser.add_argument("--sizes", nargs="+", type=int, default=[300, 2000])
    parser.add_argument("--seeds", nargs="+", type=int, default=[1, 2])
    parser.add_argument("--others", nargs="+", type=int, default=[1, 10, 300])
    parser.add_argument("--builds", nargs="+", default=[])
    parser.add_argument("--child", action="store_true")
    arguments = parser.parse_args()
    if arguments.child or not arguments.builds:
        child(arguments)
        return
    forwarded = [a for a in sys.argv[1:] if a != "--builds" and a not in arguments.builds]
    results = {}
    for build in arguments.builds:
        environment = dict(os.environ, PYTHONPATH=build)
        output = subprocess.run([sys.executable, os.path.abspath(__file__), "--child", *forwarded], env=environment,
                                check=True, capture_output=True, text=True).stdout
        results[build] = [json.loads(line) for line in output.splitlines() if line.startswith("{")]
    rows = {}
    for build, lines in results.items():
        for line in lines:
            key = (line["family"], line["task"])
            rows.setdefault(key, {}).setdefault(build, [0, 0])
            rows[key][build][0] += not line["same"]
            rows[key][build][1] += 1
    print(f"{'family':>12} {'task':>7} " + " ".join(f"{b[-24:]:>26}" for b in arguments.builds))
    for (family, task), by_build in rows.items():
        print(f"{family:>12} {task:>7} " +
              " ".join(f"{by_build[b][0]:>12} of {by_build[b][1]:<4} differ" for b in arguments.builds))
    for build in arguments.builds:
        bad = sum(v[build][0] for v in rows.values())
        total = sum(v[build][1] for v in rows.values())
        print(f"{build}: {bad} of {total} cases differ")


if __name__ == "__main__":
    main()
