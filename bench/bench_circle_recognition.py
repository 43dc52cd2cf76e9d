"""Cold loads of small files that hold one many-vertex outline: a circle we recognise, or an outline
that only looks like one.

Each file is one cell of six small polygons and one more outline (`none`: without it). Between two
timed loads, the benchmark loads other files with every tool (the files of
`~/.cache/layout-corpus/files.txt` when the list exists, else files of its own), so every timed load
meets caches that other loads have used, as a load of one cell of a real library does. The minimum
over the rounds is kept, per file; gdstk's time for the same file is printed beside ours.

Files (all made by the benchmark; the real `photonic_wirebond_surfacetaper_1310.gds` is timed too
when the corpus is there):
- circle: a circle of radius 2 um with 180 vertices, written by us (recognised exactly, unturned);
- turned: the same circle turned by 1.7 degrees;
- large: a circle of radius 150 um (385 vertices, as the tolerance asks);
- gdstk: gdstk's regular polygon of radius 2 um, rounded unlike our writer (recognised by the fit);
- ellipse: 180 vertices of aspect 1.01 (the fit turns it away);
- pushed: the circle with one vertex moved by one grid step (within the tolerance: still a circle,
  keeping the outline read);
- sector: a ring sector of 300 degrees and 360 vertices (the screen turns it away);
- none: only the six polygons.

A plain load recognises a circle when the component's structures are first read: `--read` times our
load together with reading every component's structures (gdstk's load makes its polygons at once).
`--oasis` writes the same files in OASIS (by gdstk) and times gdstk's OASIS reader beside ours.

    PYTHONPATH=build/dev/python python3 bench/bench_circle_recognition.py [--rounds 40] [--read] [--oasis]
    PYTHONPATH=build/dev/python python3 bench/bench_circle_recognition.py --compare /path/to/old/python
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import time
import warnings

LIST = os.path.expanduser("~/.cache/layout-corpus/files.txt")
WIREBOND = "photonic_wirebond_surfacetaper_1310.gds"


def make_files(directory, oasis=False):
    import gdstk
    import numpy as np

    def library(extra):
        lib = gdstk.Library("LIBRARY", unit=1e-6, precision=1e-9)
        cell = lib.new_cell("CELL")
        for i in range(6):
            cell.add(gdstk.rectangle((10.0 * i, 5.0), (10.0 * i + 3.5, 9.0), layer=1))
        if extra is not None:
            cell.add(gdstk.Polygon(np.round(np.asarray(extra) * 1000) / 1000, layer=81))
        return lib

    import tessarindle as tr

    def ours(**kwargs):
        return np.asarray(tr.Circle(**kwargs).to_polygon().vertices)

    n = 180
    angles = np.arange(n) * 2 * math.pi / n
    unit = np.stack([np.cos(angles), np.sin(angles)], 1)
    circle = ours(radius=2, center=(30, 0), min_evals=n)
    pushed = circle.copy()
    pushed[n // 3, 0] += 0.003
    a = np.linspace(0, math.radians(300), 180)
    sector = np.concatenate([np.stack([10 * np.cos(a), 10 * np.sin(a)], 1),
                             np.stack([9.5 * np.cos(a[::-1]), 9.5 * np.sin(a[::-1])], 1)])
    outlines = {
        "circle": circle,
        "turned": ours(radius=2, center=(30, 0), min_evals=n, rotation=1.7),
        "large": ours(radius=150, center=(300, 10)),
        "gdstk": gdstk.ellipse((30, 0), 2, tolerance=2e-4).points,
        "ellipse": unit * [2.02, 2.0] + [30, 0],
        "pushed": pushed,
        "sector": sector + [30, 0],
        "none": None,
    }
    files = {}
    for name, outline in outlines.items():
        path = os.path.join(directory, name + (".oas" if oasis else ".gds"))
        if oasis:
            library(outline).write_oas(path)
        else:
            library(outline).write_gds(path, max_points=8190)
        files[name] = path
    return files


def run(rounds, thrash_count, read, oasis=False):
    warnings.simplefilter("ignore")
    import gdstk
    import klayout.db as kdb
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()
    with tempfile.TemporaryDirectory() as directory:
        files = make_files(directory, oasis)
        others = []
        if os.path.exists(LIST):
            with open(LIST, encoding="utf-8") as listing:
                corpus = [line.strip() for line in listing if line.strip() and os.path.exists(line.strip())]
            for path in corpus:
                if path.endswith(WIREBOND) and not oasis:
                    files["wirebond"] = path
                elif path.endswith((".gds", ".GDS")):
                    others.append(path)
        if not others:
            others = list(files.values())
        others = others[:thrash_count]

        def thrash():
            for path in others:
                for load in (tr.load_layout, gdstk.read_gds):
                    try:
                        load(path)
                    except Exception:  # noqa: BLE001, S110 - a file a tool refuses still thrashes
                        pass
                kdb.Layout().read(path)

        def ours(path):
            components = tr.load_layout(path)
            if read:
                for component in components.values():
                    component.structures  # noqa: B018 - reading makes the structures
            return components

        best = {name: {"ours": math.inf, "gdstk": math.inf} for name in files}
        names = sorted(files)
        for r in range(rounds):
            for i in range(len(names)):
                name = names[(i + r) % len(names)]
                peer = gdstk.read_oas if oasis else gdstk.read_gds
                for tool, load in (("ours", ours), ("gdstk", peer))[:: 1 if r % 2 else -1]:
                    thrash()
                    start = time.perf_counter()
                    load(files[name])
                    best[name][tool] = min(best[name][tool], time.perf_counter() - start)
        return best


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=40)
    parser.add_argument("--thrash", type=int, default=12, help="other files loaded before each timed load")
    parser.add_argument("--compare", metavar="PYTHONPATH", help="also time the build on this path, alternating")
    parser.add_argument("--repeat", type=int, default=3, help="child processes per build with --compare")
    parser.add_argument("--read", action="store_true", help="time our load with the first read of its structures")
    parser.add_argument("--oasis", action="store_true", help="the same outlines in OASIS files")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.json:
        print(json.dumps(run(args.rounds, args.thrash, args.read, args.oasis)))
        return
    builds = {"this": os.environ.get("PYTHONPATH", "")}
    if args.compare:
        builds = {"other": args.compare, **builds}
    best = {}
    for _ in range(args.repeat if args.compare else 1):
        for build, path in builds.items():
            command = [sys.executable, __file__, "--json", "--rounds", str(args.rounds), "--thrash", str(args.thrash)]
            command += ["--read"] if args.read else []
            command += ["--oasis"] if args.oasis else []
            out = subprocess.run(command, env={**os.environ, "PYTHONPATH": path}, capture_output=True, text=True,
                                 check=True).stdout
            for name, times in json.loads(out).items():
                for tool, t in times.items():
                    key = (build, name, tool)
                    best[key] = min(best.get(key, math.inf), t)
    names = sorted({name for _, name, _ in best})
    print(f"{'file':10} {'gdstk us':>9}" + "".join(f" | {b:>6} us  /gdstk" for b in builds))
    for name in names:
        g = min(best[(b, name, "gdstk")] for b in builds)
        line = f"{name:10} {g * 1e6:9.1f}"
        for b in builds:
            ours = best[(b, name, "ours")]
            line += f" | {ours * 1e6:9.1f} {ours / g:7.2f}"
        print(line)


if __name__ == "__main__":
    main()
