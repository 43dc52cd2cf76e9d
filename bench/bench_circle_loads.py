"""Loading circle-heavy layout files as users do: the load alone, the load and the first read of every
component's structures (where the outlines that are circles are recognised), and the load and a
GDSII write, against gdstk's read, read and polygons, and read and write, and KLayout's read and read
and write.

Families (one cell of `N` outlines on one layer, random centres over a square of side
sqrt(N) * 40 um, seeds `--seed` and up), at sizes 1.25 times apart from `--sizes` first to last:

- regular: gdstk's regular polygons of 8 to 256 vertices, radius 0.5 to 20 um, turned at random;
- jittered: the same with every vertex moved by a normal error of 2 nm (no circles);
- gdstk: gdstk's circles (`ellipse`, tolerance 1 nm), radius 0.5 to 20 um;
- klayout: KLayout's circles (`DPolygon.ellipse`) of 16 to 256 vertices, radius 0.5 to 20 um;
- dots: one KLayout-made 16-gon of radius 90 nm (vertices within a step of our circle's) placed
  on a 0.5 um lattice, as the dots of a grating coupler;
- turned dots: one gdstk 24-gon of radius 0.2 um turned by 7 degrees, placed on a lattice with
  random whole-nanometre shifts, as the holes of a photonic crystal.

Besides the families: the grating couplers and alignment marks of the public PDK corpus
(`~/.cache/layout-corpus/files.txt`, names holding "gc", "grating", "align" or "mark") and those of
`--extra` (a directory of GDSII files). Families are written by gdstk (KLayout's circles by KLayout);
before timing, ours and gdstk must count the same outlines per file. Rounds are interleaved (every
tool on every file in each round) and the minimum is kept. Printed per file: the times in ms, load +
read / gdstk's read + polygons, load + write / the faster peer's read + write, load / gdstk's read.

`--digest` prints a digest of everything the first read gives (every structure's repr, circles with
their centre, radius, vertex count and turn) per family and file; `--compare PYTHONPATH` runs this
build and the one on the given path in alternating child processes (`--repeat` each), checks the
digests are equal and prints both side by side with the ratio new / old.

    PYTHONPATH=build/dev/python python3 bench/bench_circle_loads.py [--sizes 1000 8000] [--rounds 5]
    PYTHONPATH=build/dev/python python3 bench/bench_circle_loads.py --compare /path/to/old/build/dev/python
"""

import argparse
import hashlib
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ratios import record, sizes_between  # noqa: E402

CORPUS = os.path.expanduser("~/.cache/layout-corpus/files.txt")
FAMILIES = ("regular", "jittered", "gdstk", "klayout", "dots", "turned dots")


def family_file(family, size, seed, directory):
    """Writes the family's file of `size` outlines; returns its path."""
    import gdstk
    import numpy as np

    rng = np.random.default_rng(seed)
    side = math.sqrt(size) * 40
    path = os.path.join(directory, f"{family.replace(' ', '_')}_{size}_{seed}.gds")
    if family == "klayout":
        import klayout.db as kdb

        layout = kdb.Layout()
        layout.dbu = 0.001
        cell = layout.create_cell("TOP")
        shapes = cell.shapes(layout.layer(1, 0))
        for _ in range(size):
            x, y = rng.uniform(0, side, 2)
            r = rng.uniform(0.5, 20)
            n = int(rng.choice([16, 32, 64, 128, 256]))
            shapes.insert(kdb.DPolygon.ellipse(kdb.DBox(x - r, y - r, x + r, y + r), n))
        layout.write(path)
        return path
    library = gdstk.Library(unit=1e-6, precision=1e-9)
    cell = library.new_cell("TOP")
    if family == "dots":
        import klayout.db as kdb

        dot = kdb.DPolygon.ellipse(kdb.DBox(-0.09, -0.09, 0.09, 0.09), 16)
        points = np.array([(p.x, p.y) for p in dot.each_point_hull()])
        columns = int(math.ceil(math.sqrt(size)))
        for i in range(size):
            cell.add(gdstk.Polygon(points + (0.5 * (i % columns), 0.5 * (i // columns)), layer=1))
    elif family == "turned dots":
        hole = gdstk.regular_polygon((0, 0), 2 * 0.2 * math.sin(math.pi / 24), 24, rotation=math.radians(7))
        columns = int(math.ceil(math.sqrt(size)))
        for i in range(size):
            shift = rng.integers(-20, 21, 2) * 1e-3
            cell.add(hole.copy().translate(0.6 * (i % columns) + shift[0], 0.6 * (i // columns) + shift[1]))
    else:
        for _ in range(size):
            centre = rng.uniform(0, side, 2)
            r = rng.uniform(0.5, 20)
            if family == "gdstk":
                cell.add(gdstk.ellipse(centre, r, tolerance=1e-3, layer=1))
                continue
            n = int(rng.integers(8, 257))
            polygon = gdstk.regular_polygon(centre, 2 * r * math.sin(math.pi / n), n,
                                            rotation=rng.uniform(0, 2 * math.pi), layer=1)
            if family == "jittered":
                polygon = gdstk.Polygon(polygon.points + rng.normal(0, 0.002, polygon.points.shape), layer=1)
            cell.add(polygon)
    library.write_gds(path)
    return path


def pdk_files(extra):
    files = []
    if os.path.exists(CORPUS):
        with open(CORPUS, encoding="utf-8") as listing:
            files += [line.strip() for line in listing if line.strip()]
    if extra and os.path.isdir(extra):
        files += [os.path.join(extra, name) for name in sorted(os.listdir(extra))]
    pattern = re.compile(r"gc|grating|align|mark", re.IGNORECASE)
    return [path for path in files if os.path.exists(path) and pattern.search(os.path.basename(path))
            and not path.lower().endswith(".oas")]


def inputs(args, directory):
    """[(row name, path)] of the chosen families and the PDK files."""
    rows = []
    for family in args.families:
        for size in sizes_between(*args.sizes):
            rows.append((f"{family} {size}", family_file(family, size, args.seed, directory)))
    rows += [(os.path.basename(path), path) for path in pdk_files(args.extra)]
    return rows


def family_paths(rows):
    return {path for name, path in rows if name.rsplit(" ", 1)[0] in FAMILIES}


def tools(out_path):
    import gdstk
    import klayout.db as kdb
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()

    def first_read(loaded):
        count = 0
        for component in loaded.values():
            for structures in component.structures.values():
                count += len(structures)
        return count

    def ours_write(path):
        loaded = tr.load_layout(path)
        tr.write_layout(out_path, *loaded.values())

    def gdstk_polygons(path):
        return sum(len(cell.polygons) for cell in gdstk.read_gds(path).cells)

    def klayout_read(path):
        layout = kdb.Layout()
        layout.read(path)
        return layout

    return {
        "load": tr.load_layout,
        "load+read": lambda path: first_read(tr.load_layout(path)),
        "load+write": ours_write,
        "gdstk read": gdstk.read_gds,
        "gdstk read+polygons": gdstk_polygons,
        "gdstk read+write": lambda path: gdstk.read_gds(path).write_gds(out_path),
        "klayout read": klayout_read,
        "klayout read+write": lambda path: klayout_read(path).write(out_path),
    }


def time_rows(rows, rounds, families=()):
    """{row: {tool: best seconds}}, after ours and gdstk count the same outlines in each file of the
    families (paths in `families`)."""
    # (Written to memory where the system has it: a disk's latency is no writer's.)
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as scratch:
        functions = tools(os.path.join(scratch, "out.gds"))
        import gdstk

        for name, path in rows:
            ours = functions["load+read"](path)
            theirs = sum(len(cell.polygons) + len(cell.paths) for cell in gdstk.read_gds(path).cells)
            # (A PDK file may hold outlines that one of us drops, such as degenerate ones: named.)
            if ours != theirs and path in families:
                raise SystemExit(f"{name}: {ours} structures loaded, gdstk reads {theirs} polygons and paths")
            if ours != theirs:
                print(f"{name}: {ours} structures loaded, gdstk reads {theirs} polygons and paths", file=sys.stderr)
        best = {name: dict.fromkeys(functions, float("inf")) for name, _ in rows}
        for round_index in range(rounds):
            # (Every other round takes the tools the other way round: the first after another file
            # meets colder caches.)
            order = list(functions.items())[:: 1 if round_index % 2 == 0 else -1]
            for name, path in rows:
                for tool, function in order:
                    start = time.perf_counter()
                    function(path)
                    best[name][tool] = min(best[name][tool], time.perf_counter() - start)
    return best


def digests(rows):
    """{row: digest of every structure the first read gives}."""
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()
    result = {}
    for name, path in rows:
        total = hashlib.sha256()
        loaded = tr.load_layout(path)
        for cell in sorted(loaded):
            total.update(cell.encode())
            for layer, structures in sorted(loaded[cell].structures.items()):
                total.update(repr(layer).encode())
                for structure in structures:
                    total.update(repr(structure).encode())
        result[name] = total.hexdigest()
    return result


def ratios(times):
    """load + read / gdstk read + polygons, load + write / the faster peer's read + write, load /
    gdstk read."""
    peer_write = min(times["gdstk read+write"], times["klayout read+write"])
    return (times["load+read"] / times["gdstk read+polygons"], times["load+write"] / peer_write,
            times["load"] / times["gdstk read"])


def print_rows(best):
    print(f"{'file':34} {'load':>7} {'+read':>7} {'+write':>7} {'g read':>7} {'g +pol':>7} {'g +wr':>7} "
          f"{'k +wr':>7}  read/g  write/p  load/g   (ms)")
    for name, times in best.items():
        t = {tool: seconds * 1e3 for tool, seconds in times.items()}
        read, write, load = ratios(times)
        print(f"{name[:34]:34} {t['load']:7.2f} {t['load+read']:7.2f} {t['load+write']:7.2f} {t['gdstk read']:7.2f} "
              f"{t['gdstk read+polygons']:7.2f} {t['gdstk read+write']:7.2f} {t['klayout read+write']:7.2f}  "
              f"{read:6.2f}  {write:6.2f}  {load:6.2f}")


def print_comparison(best):
    print(f"{'file':34} {'old +read':>9} {'new +read':>9} {'new/old':>7} {'old +wr':>8} {'new +wr':>8} "
          f"{'read/g old':>10} {'new':>6} {'write/p old':>11} {'new':>6}")
    for name in best["new"]:
        old, new = best["old"][name], best["new"][name]
        old_read, old_write, _ = ratios(old)
        new_read, new_write, _ = ratios(new)
        print(f"{name[:34]:34} {old['load+read'] * 1e3:9.2f} {new['load+read'] * 1e3:9.2f} "
              f"{new['load+read'] / old['load+read']:7.2f} {old['load+write'] * 1e3:8.2f} "
              f"{new['load+write'] * 1e3:8.2f} {old_read:10.2f} {new_read:6.2f} {old_write:11.2f} {new_write:6.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", type=int, nargs=2, default=(1000, 8000), metavar=("FIRST", "LAST"))
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--repeat", type=int, default=2, help="child processes per build with --compare")
    parser.add_argument("--extra", help="a directory of further GDSII files (grating couplers, marks)")
    parser.add_argument("--families", nargs="*", choices=FAMILIES, default=FAMILIES)
    parser.add_argument("--digest", action="store_true")
    parser.add_argument("--json", metavar="DIRECTORY", help=argparse.SUPPRESS)
    parser.add_argument("--compare", metavar="PYTHONPATH")
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    if args.json or args.digest:
        with tempfile.TemporaryDirectory() as directory:
            rows = inputs(args, args.json or directory)
            if args.digest:
                print(json.dumps(digests(rows)))
            else:
                print(json.dumps(time_rows(rows, args.rounds, family_paths(rows))))
        return
    if args.compare:
        builds = {"new": os.environ.get("PYTHONPATH", ""), "old": args.compare}
        common = [sys.executable, os.path.abspath(__file__), "--sizes", *map(str, args.sizes), "--seed",
                  str(args.seed), "--families", *args.families] + (["--extra", args.extra] if args.extra else [])

        def child(name, extra):
            env = dict(os.environ, PYTHONPATH=builds[name])
            out = subprocess.run(common + extra, env=env, check=True, capture_output=True, text=True).stdout
            return json.loads(out.strip().splitlines()[-1])

        found = {name: child(name, ["--digest"]) for name in builds}
        differing = [row for row in found["new"] if found["new"][row] != found["old"].get(row)]
        print("digests:", "equal" if not differing else f"DIFFERENT in {differing}",
              hashlib.sha256(json.dumps(found["new"], sort_keys=True).encode()).hexdigest()[:16])
        best = {}
        with tempfile.TemporaryDirectory() as directory:
            for _ in range(args.repeat):
                for name in ("old", "new"):
                    out = child(name, ["--json", directory, "--rounds", str(args.rounds)])
                    mine = best.setdefault(name, out)
                    for row, times in out.items():
                        for tool, seconds in times.items():
                            mine[row][tool] = min(mine[row][tool], seconds)
        # The peers' times are the minimum over both builds' children.
        for row in best["new"]:
            for tool in best["new"][row]:
                if tool.startswith(("gdstk", "klayout")):
                    best["new"][row][tool] = best["old"][row][tool] = min(best["new"][row][tool],
                                                                         best["old"][row][tool])
        print_comparison(best)
        print("new build:")
        print_rows(best["new"])
        return
    with tempfile.TemporaryDirectory() as directory:
        rows = inputs(args, directory)
        best = time_rows(rows, args.rounds, family_paths(rows))
    print_rows(best)
    for name, times in best.items():
        peers = {"gdstk": times["gdstk read+polygons"]}
        record("load and first read of circles", name, times["load+read"], **peers)
        record("load and write of circles", name, times["load+write"], gdstk=times["gdstk read+write"],
               klayout=times["klayout read+write"])
        record("load of circles", name, times["load"], gdstk=times["gdstk read"], klayout=times["klayout read"])


if __name__ == "__main__":
    main()
