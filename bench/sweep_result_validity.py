"""Validity sweep of the geometry functions' results: random inputs of several families through the
four boolean operations and offsets of both signs, every returned polygon checked with
result_validity.faults (the kit's own geometry left out). Two builds run side by side, each in its
own processes (the old one given by --old, the new one by --new): the table gives, per family and
operation, the inputs with a faulty result and the faulty polygons by kind, old beside new; then
whether every input whose old result had no fault gives the same bytes, and how far the results
that changed moved (whether the
boundary lies from the other's, rings without area left out).

    python3 bench/sweep_result_validity.py --old build/base/python --new build/dev/python --count 10000

Runs --jobs worker processes (default 4); --families picks families (default all).
"""

import argparse
import collections
import os
import pickle
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import result_validity as rv  # noqa: E402

OPERATIONS = ("+", "*", "-", "^", "grow", "erode")


def run_case(kit, family, seed):
    """{operation: result list} of one random input."""
    a, b = rv.random_case(family, seed, kit)
    first, second = rv.polygons(a, kit), rv.polygons(b, kit)
    grow, erode = rv.DISTANCES.get(family, rv.DEFAULT_DISTANCES)
    round_joins = seed % 2 == 1
    results = {op: kit.boolean(first, second, op) for op in "+*-^"}
    results["grow"] = kit.offset(first + second, grow, round_joins=round_joins)
    results["erode"] = kit.offset(first + second, erode, round_joins=round_joins)
    return results


def worker(family, seeds, out):
    """Records (digest, faults of each polygon) per (seed, operation), and the rings of results
    with a fault."""
    from tessarindle import extension as kit

    records, rings = {}, {}
    for seed in seeds:
        for op, result in run_case(kit, family, seed).items():
            found = [sorted(rv.faults(p, kit)) for p in result]
            records[(seed, op)] = (rv.digest(result), found)
            if any(set(f) - {rv.RESTARTED, rv.REJOINED} for f in found):
                rings[(seed, op)] = rv.rings_of(result)
    with open(out + ".part", "wb") as f:
        pickle.dump((records, rings), f)
    os.replace(out + ".part", out)


def spawn(python_path, family, seeds, out, mode="--worker"):
    """A worker process on the build at python_path: records of the seeds, or (mode "--mover")
    the movement of the cases given as `seeds`."""
    env = dict(os.environ, PYTHONPATH=python_path)
    spec = pickle.dumps((family, seeds if mode == "--mover" else list(seeds), out)).hex()
    with tempfile.NamedTemporaryFile("w", suffix=".spec", delete=False, dir=os.path.dirname(out)) as f:
        f.write(spec)
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), mode, f.name], env=env)


def run_all(jobs, tasks):
    """Runs spawn's tasks, at most `jobs` at once."""
    running = []
    for task in tasks:
        while len(running) >= jobs:
            running = [p for p in running if p.poll() is None]
            time.sleep(0.2)
        running.append(spawn(*task))
    for p in running:
        if p.wait() != 0:
            raise SystemExit("a worker failed")


def load(paths):
    records, rings = {}, {}
    for path in paths:
        with open(path, "rb") as f:
            r, g = pickle.load(f)
        records.update(r)
        rings.update(g)
    return records, rings


def point_set(rings, kit):
    """A result as given by its rings, read as the kit's boolean reads a polygon: inside the outer
    ring and outside every hole (rings without area left out)."""
    pieces = []
    for outline, holes in rings:
        if len(outline) < 3 or rv.doubled_area(outline) == 0:
            continue
        cut = [kit.Polygon(h * rv.GRID) for h in holes if len(h) >= 3 and rv.doubled_area(h) != 0]
        pieces += kit.boolean(kit.Polygon(outline * rv.GRID), cut, "-")
    return pieces


def movement(old_rings, new_result, kit):
    """How far a changed result moved: (the exclusive or of the old and new point sets, eroded by
    one grid step, is empty; the exclusive or's area in square grid steps)."""
    xor = kit.boolean(point_set(old_rings, kit), new_result, "^")
    return not kit.offset(xor, -rv.GRID), sum(p.area() for p in xor) / rv.GRID**2


def mover(family, cases, out):
    """Movement of the listed changed cases {(seed, op): old rings}, run in the new build."""
    from tessarindle import extension as kit

    moves = {}
    for seed in sorted({seed for seed, _ in cases}):
        for op, result in run_case(kit, family, seed).items():
            if (seed, op) in cases:
                moves[(seed, op)] = movement(cases[(seed, op)], result, kit)
    with open(out, "wb") as f:
        pickle.dump(moves, f)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--count", type=int, default=10000)
    parser.add_argument("--first-seed", type=int, default=0)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--chunk", type=int, default=500)
    parser.add_argument("--families", default=",".join(rv.FAMILIES))
    parser.add_argument("--work", help="directory of the workers' records: records found there are reused")
    parser.add_argument("--only", choices=("old", "new"), help="run one build's workers and stop")
    args = parser.parse_args()
    families = args.families.split(",")
    seeds = range(args.first_seed, args.first_seed + args.count)
    chunks = [seeds[k:k + args.chunk] for k in range(0, len(seeds), args.chunk)]
    work = args.work or tempfile.mkdtemp(prefix="validity_sweep_")
    os.makedirs(work, exist_ok=True)
    files = collections.defaultdict(list)
    tasks = []
    for family in families:
        for i, chunk in enumerate(chunks):
            for build, path in (("old", args.old), ("new", args.new)):
                out = os.path.join(work, f"{build}_{family}_{chunk.start}_{chunk.stop}.pickle")
                files[(build, family)].append(out)
                if not os.path.exists(out) and args.only in (None, build):
                    tasks.append((path, family, chunk, out))
    started = time.time()
    run_all(args.jobs, tasks)
    if args.only:
        return
    print(f"seeds {seeds.start}..{seeds.stop - 1}, {len(seeds)} inputs per family, "
          f"{time.time() - started:.0f} s on {args.jobs} processes\n")

    header = f"{'family':12s} {'op':5s} {'inputs old':>10s} {'new':>5s}  faulty polygons by kind (old -> new)"
    print(header)
    print("-" * len(header))
    changed_total, movements = 0, []
    summary = []
    for family in families:
        old, old_rings = load(files[("old", family)])
        new, _ = load(files[("new", family)])
        # Cases whose bytes changed: their new rings, for the movement.
        changed = [key for key in old if old[key][0] != new[key][0]]
        unfaulted_changed = [key for key in changed
                             if not any(set(f) - {rv.RESTARTED, rv.REJOINED} for f in old[key][1])]
        moves = {}
        if changed:
            out = os.path.join(work, f"moves_{family}.pickle")
            run_all(1, [(args.new, family, {key: old_rings[key] for key in changed if key in old_rings}, out,
                         "--mover")])
            with open(out, "rb") as f:
                moves = pickle.load(f)
        within = all(empty for empty, _ in moves.values())
        largest = max((area for _, area in moves.values()), default=0.0)
        movements.append(within)
        changed_total += len(changed)
        for op in OPERATIONS:
            kinds = {"old": collections.Counter(), "new": collections.Counter()}
            inputs = {"old": 0, "new": 0}
            for build, records in (("old", old), ("new", new)):
                for seed in seeds:
                    faults = [set(f) - {rv.RESTARTED, rv.REJOINED} for f in records[(seed, op)][1]]
                    inputs[build] += any(faults)
                    for f in faults:
                        kinds[build].update(f)
            text = ", ".join(f"{k} {kinds['old'][k]} -> {kinds['new'][k]}" for k in rv.FAULTS
                             if kinds["old"][k] or kinds["new"][k])
            print(f"{family:12s} {op:5s} {inputs['old']:10d} {inputs['new']:5d}  {text}")
            summary.append((family, op, inputs["old"], inputs["new"]))
        print(f"{family:12s} results changed: {len(changed)} of {len(old)}, of them with no fault before: "
              f"{len(unfaulted_changed)}; old xor new eroded by one grid step empty for all: {within}; "
              f"largest xor {largest:.1f} square steps")
        for key in unfaulted_changed[:5]:
            print(f"    changed without a fault before: seed {key[0]} {key[1]}")
    print()
    print(f"results changed {changed_total}; every change within one grid step: {all(movements)}; "
          f"inputs with a faulty result: old build {sum(s[2] for s in summary)}, new build {sum(s[3] for s in summary)}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] in ("--worker", "--mover"):
        with open(sys.argv[2]) as spec:
            arguments = pickle.loads(bytes.fromhex(spec.read()))
        (worker if sys.argv[1] == "--worker" else mover)(*arguments)
    else:
        main()
