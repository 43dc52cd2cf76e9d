"""Flat OASIS writing against gdstk on families of shapes, at each tool's default DEFLATE level and
at equal levels (6 and 9), over sizes 1.25 times apart.

Families (one flat cell, three layers, positions on the 1 nm grid):

- rectangles: rectangles and skewed quadrilaterals at random (bench_layout_io.py's flat layout);
- repeated: bench_layout_io.py's standard-cell-like grid of repeated contacts and fingers, and a
  few unique shapes;
- regular64: 64-vertex outlines (ellipses of random size, aspect and rotation), none alike;
- repeated64: 64-vertex outlines of a few dozen kinds, each placed many times at random;
- stars: random star-shaped outlines of 8 to 300 vertices (bench_layout_io.py's `polygons`);
- arcs: annular sectors of 60 to 300 vertices (layout_families.py's `arcs`).

Each tool runs in a process of its own (each build named by `--builds` too), fed the same outlines;
the processes take turns in every round and the minimum of each is kept, so that the before and
after builds and gdstk are timed in one run (`bench/run.py` collects the last build's rows).
Before timing, every build's file and gdstk's are read back by gdstk and must agree in per-layer
counts and areas. `--compare` checks instead that the builds write identical bytes for every
family, at three sizes and levels 0, 1, 6, 9 and the default.

    python3 bench/bench_oasis_write.py --builds build/base_python build/dev/python \\
        [--families regular64 stars] [--sizes 2000 20000] [--levels default 6 9] [--rounds 5] [--deflate]
    python3 bench/bench_oasis_write.py --builds build/base_python build/dev/python --compare
    python3 bench/bench_oasis_write.py --builds build/base_python build/dev/python --corpus [--compare]

With `--corpus` the real layout files listed in ~/.cache/layout-corpus/files.txt are loaded by each
build and written at levels 0, 6 and 9 instead: compared byte for byte (`--compare`), or timed
against gdstk's write of its own reading of each file (the sums over the corpus and the worst files).

With `--deflate` each timed row also times DEFLATE alone (zlib at the row's level, the stream the
writer opens) on the cell bodies of the last build's file, in the same rounds: the time no writer of
those bytes can go below, and its ratio to gdstk. The bodies are first checked to compress to the
very bytes the file holds.
"""

import argparse
import hashlib
import json
import math
import os
import subprocess
import sys
import tempfile
import time
import zlib

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests"))  # the tests' OASIS reader

from ratios import record, sizes_between  # noqa: E402

GRID = 1e-3
LAYERS = ((1, 0), (2, 0), (3, 0))
GDSTK_DEFAULT_LEVEL = 6
OUR_DEFAULT_LEVEL = 9


# ---------------------------------------------------------------------------------------------
# Families: lists of (layer index, (k, 2) vertices in um on the grid)


def on_grid(points):
    return np.round(np.asarray(points, dtype=float) / GRID) * GRID


def rectangles(count, seed):
    from bench_layout_io import random_shapes

    return [(layer, np.array(points)) for layer, points in random_shapes(count, seed)]


def repeated(count, seed):
    from bench_layout_io import standard_cell_shapes

    side = max(20, int(math.sqrt(count / 1.6)))
    return [(layer, on_grid(points)) for layer, points in standard_cell_shapes(side, side)]


def ellipse(rng, vertices):
    a, b = rng.uniform(0.5, 5.0), rng.uniform(0.5, 5.0)
    turn = rng.uniform(0, math.pi)
    t = np.arange(vertices) * 2 * math.pi / vertices
    x, y = a * np.cos(t), b * np.sin(t)
    return np.stack([x * math.cos(turn) - y * math.sin(turn), x * math.sin(turn) + y * math.cos(turn)], 1)


def regular64(count, seed):
    rng = np.random.default_rng(seed)
    side = math.sqrt(count) * 12.0
    return [(i % len(LAYERS), on_grid(ellipse(rng, 64) + rng.uniform(0, side, 2))) for i in range(count)]


def repeated64(count, seed):
    rng = np.random.default_rng(seed)
    side = math.sqrt(count) * 12.0
    kinds = [on_grid(ellipse(rng, 64)) for _ in range(40)]
    chosen = rng.integers(0, len(kinds), count)
    return [(i % len(LAYERS), kinds[chosen[i]] + on_grid(rng.uniform(0, side, 2))) for i in range(count)]


def stars(count, seed):
    from bench_layout_io import star_polygons

    return [(i % len(LAYERS), on_grid(points)) for i, points in enumerate(star_polygons(count, seed))]


def arcs(count, seed):
    from layout_families import arcs as arc_layers

    first, second = arc_layers(max(1, count // 2), seed)
    return [(0, p) for p in first] + [(1, p) for p in second]


FAMILIES = {"rectangles": rectangles, "repeated": repeated, "regular64": regular64, "repeated64": repeated64,
            "stars": stars, "arcs": arcs}


def family_shapes(family, count):
    """The family's shapes; outlines that gdstk or we would not write as they are (repeated
    vertices after rounding) are kept, each tool dropping or merging them alike."""
    return FAMILIES[family](count, 11)


# ---------------------------------------------------------------------------------------------
# Worker processes: one per build and one for gdstk, driven by JSON lines on stdin


def worker(tool):
    import warnings

    warnings.simplefilter("ignore")
    built = {}
    if tool == "gdstk":
        import gdstk
    else:
        import tessarindle as tr

    def build(family, count):
        key = (family, count)
        if key not in built:
            built.clear()
            shapes = family_shapes(family, count)
            if tool == "gdstk":
                library = gdstk.Library("LIBRARY", unit=1e-6, precision=1e-9)
                cell = library.new_cell("TOP")
                cell.add(*[gdstk.Polygon(points, *LAYERS[layer]) for layer, points in shapes])
                built[key] = library
            else:
                top = tr.Component("TOP")
                for layer, points in shapes:
                    top.add(LAYERS[layer], tr.Polygon(points))
                built[key] = top
        return built[key]

    def write(item, path, level):
        if tool == "gdstk":
            if level is None:
                item.write_oas(path)
            else:
                item.write_oas(path, compression_level=level)
        elif level is None:
            tr.write_layout(path, item)
        else:
            tr.write_layout(path, item, compression_level=level)

    def load(path):
        key = ("file", path)
        if key not in built:
            built.clear()
            if tool == "gdstk":
                built[key] = gdstk.read_oas(path) if path.lower().endswith(".oas") else gdstk.read_gds(path)
            else:
                built[key] = list(tr.load_layout(path).values())
        return built[key]

    for line in sys.stdin:
        request = json.loads(line)
        if "file" in request:
            try:
                item = load(request["file"])
                start = time.perf_counter()
                if tool == "gdstk":
                    item.write_oas(request["path"], compression_level=request["level"])
                else:
                    tr.write_layout(request["path"], *item, compression_level=request["level"])
                reply = {"seconds": time.perf_counter() - start}
            except Exception as failure:  # a file a tool cannot read or write is left out
                reply = {"error": str(failure)}
            sys.stdout.write(json.dumps(reply) + "\n")
            sys.stdout.flush()
            continue
        item = build(request["family"], request["count"])
        if request["op"] == "write":
            start = time.perf_counter()
            write(item, request["path"], request["level"])
            reply = {"seconds": time.perf_counter() - start}
        elif request["op"] == "tally":
            library = gdstk.read_oas(request["path"])
            tally = {}
            for polygon in library.top_level()[0].get_polygons():
                count, area = tally.get("%d/%d" % (polygon.layer, polygon.datatype), (0, 0.0))
                tally["%d/%d" % (polygon.layer, polygon.datatype)] = (count + 1, area + polygon.area())
            reply = {"tally": tally}
        else:
            reply = {"error": "unknown request"}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()


class Tool:
    def __init__(self, label, tool, pythonpath):
        env = dict(os.environ)
        if pythonpath:
            env["PYTHONPATH"] = os.path.abspath(pythonpath)
        self.label = label
        self.process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", tool], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def ask(self, **request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            sys.exit("%s stopped" % self.label)
        return json.loads(line)

    def close(self):
        self.process.stdin.close()
        self.process.wait()


def digest(path):
    with open(path, "rb") as data:
        return hashlib.sha256(data.read()).hexdigest()


def cell_blocks(path):
    """The CBLOCKs of a file as our writer lays it out without library properties (START, then
    each CELL by number followed by its body, none for an empty cell): a list of (uncompressed
    body, compressed bytes), up to the first body stored plain."""
    from oasis_format import MAGIC, Bytes

    with open(path, "rb") as source:
        data = source.read()
    if not data.startswith(MAGIC) or data[len(MAGIC)] != 1:
        sys.exit("%s: not an OASIS file starting with START" % path)
    reader = Bytes(data, len(MAGIC) + 1)
    reader.string()  # version
    reader.real()  # unit
    reader.uint()  # offset flag
    blocks = []
    while reader.byte() == 13:
        reader.uint()  # the cell's number
        if data[reader.pos] == 13:  # an empty cell
            continue
        if reader.byte() != 34:
            break
        method, size, compressed_size = reader.uint(), reader.uint(), reader.uint()
        compressed = reader.take(compressed_size)
        body = zlib.decompress(compressed, -15)
        if method != 0 or len(body) != size:
            sys.exit("%s: a CBLOCK that does not hold its stated body" % path)
        blocks.append((body, compressed))
    return blocks


def deflate_bodies(blocks, level):
    """Seconds to compress every body with the writer's DEFLATE stream at `level`, and whether the
    result is the file's bytes."""
    start = time.perf_counter()
    same = True
    for body, compressed in blocks:
        stream = zlib.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
        same = same and stream.compress(body) + stream.flush() == compressed
    return time.perf_counter() - start, same


def same_tally(a, b):
    return a.keys() == b.keys() and all(
        a[k][0] == b[k][0] and math.isclose(a[k][1], b[k][1], rel_tol=1e-9, abs_tol=1e-9) for k in a)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--worker", help=argparse.SUPPRESS)
    parser.add_argument("--builds", nargs="+", default=[""], help="PYTHONPATH of each build to time")
    parser.add_argument("--families", nargs="+", choices=sorted(FAMILIES), default=list(FAMILIES))
    parser.add_argument("--sizes", type=int, nargs=2, default=[2000, 20000],
                        help="first and last shape count; the sizes between go 1.25 times apart")
    parser.add_argument("--levels", nargs="+", default=["default", "6", "9"])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--compare", action="store_true", help="check that the builds write identical bytes")
    parser.add_argument("--corpus", action="store_true",
                        help="the real layout files listed in ~/.cache/layout-corpus/files.txt instead of the families")
    parser.add_argument("--deflate", action="store_true",
                        help="also time DEFLATE alone on the last build's cell bodies at each row's level")
    parser.add_argument("--directory", default=None)
    args = parser.parse_args()
    if args.worker:
        worker(args.worker)
        return
    labels = [os.path.basename(os.path.normpath(b)) or "ours" for b in args.builds]
    if len(set(labels)) != len(labels):
        labels = ["build %d" % k for k in range(len(args.builds))]
    builds = [Tool(label, "ours", path) for label, path in zip(labels, args.builds)]
    # The families come from modules that import the project: gdstk's process sees the first build.
    gdstk_tool = Tool("gdstk", "gdstk", args.builds[0])
    sizes = sizes_between(*args.sizes)
    try:
        with tempfile.TemporaryDirectory(dir=args.directory) as directory:
            if args.corpus:
                corpus_writes(builds, gdstk_tool, args, directory)
            elif args.compare:
                compare(builds, args.families, sizes, directory)
            else:
                time_writes(builds, gdstk_tool, args, sizes, directory)
    finally:
        for tool in builds + [gdstk_tool]:
            tool.close()


def compare(builds, families, sizes, directory):
    if len(builds) < 2:
        sys.exit("--compare needs two --builds")
    differ = 0
    for family in families:
        for count in (sizes[0], sizes[len(sizes) // 2], sizes[-1]):
            for level in (None, 0, 1, 6, 9):
                digests = []
                for k, tool in enumerate(builds):
                    path = os.path.join(directory, "compare_%d.oas" % k)
                    tool.ask(op="write", family=family, count=count, level=level, path=path)
                    digests.append(digest(path))
                same = len(set(digests)) == 1
                differ += not same
                print("%-12s %7d level %-7s %s %s" % (family, count, "default" if level is None else level,
                                                       digests[0][:12], "same" if same else "DIFFERENT"))
    print("all identical" if not differ else "%d cases differ" % differ)
    if differ:
        sys.exit(1)


def corpus_files():
    listing = os.path.expanduser("~/.cache/layout-corpus/files.txt")
    if not os.path.exists(listing):
        sys.exit("no corpus list at %s (see the corpus fetch script)" % listing)
    with open(listing) as names:
        return [line.strip() for line in names if line.strip()]


def corpus_writes(builds, gdstk_tool, args, directory):
    """Each real file loaded by every build and written at levels 0, 6 and 9: with --compare the
    builds' bytes must agree; else each level's write is timed against gdstk's of the same file
    (gdstk's own reading of it), with the sums over the corpus and the worst files."""
    files = corpus_files()
    levels = (0, 6, 9)
    totals = {level: [0.0] * (len(builds) + 1) for level in levels}
    ratios = []
    differ = 0
    for file in files:
        for level in levels:
            paths = [os.path.join(directory, "corpus_%d.oas" % k) for k in range(len(builds))]
            if args.compare:
                replies = [tool.ask(file=file, path=path, level=level) for tool, path in zip(builds, paths)]
                if any("error" in reply for reply in replies):
                    # Both builds must fail alike (the same message) where one does.
                    digests = {reply.get("error", "written") for reply in replies}
                else:
                    digests = {digest(path) for path in paths}
                differ += len(digests) != 1
                if len(digests) != 1:
                    print("DIFFERENT at level %d: %s" % (level, file))
                continue
            gdstk_path = os.path.join(directory, "corpus_gdstk.oas")
            best = [float("inf")] * (len(builds) + 1)
            failed = False
            for _ in range(args.rounds):
                for k, (tool, path) in enumerate(zip(builds + [gdstk_tool], paths + [gdstk_path])):
                    reply = tool.ask(file=file, path=path, level=level)
                    failed = failed or "error" in reply
                    best[k] = min(best[k], reply.get("seconds", best[k]))
            if failed:
                print("left out (a tool failed on it): %s" % os.path.basename(file))
                break
            for k in range(len(best)):
                totals[level][k] += best[k]
            ratios.append((best[-2] / best[-1], level, os.path.basename(file), best))
    if args.compare:
        print("%d files, levels %s: %s" % (len(files), levels, "all identical" if not differ else "%d differ" % differ))
        if differ:
            sys.exit(1)
        return
    labels = [tool.label for tool in builds]
    print("corpus of %d files, ms summed over the files (best of %d rounds each)" % (len(files), args.rounds))
    for level in levels:
        total = totals[level]
        print("level %d: %s gdstk %.1f; ratios %s" % (
            level, " ".join("%s %.1f" % (label, t * 1e3) for label, t in zip(labels, total[:-1])), total[-1] * 1e3,
            " ".join("%.3f" % (t / total[-1]) for t in total[:-1])))
    print("worst ten files by the last build's ratio to gdstk (level, ms of each build and gdstk):")
    for ratio, level, name, best in sorted(ratios, reverse=True)[:10]:
        print("  %6.2f  level %d  %-60s %s" % (ratio, level, name[:60], " ".join("%.2f" % (t * 1e3) for t in best)))


def time_writes(builds, gdstk_tool, args, sizes, directory):
    labels = [tool.label for tool in builds]
    print("ms per write (best of %d rounds, tools taking turns); ratio = build / gdstk at the row's levels" % args.rounds)
    if args.deflate:
        print("deflate: DEFLATE alone on the last build's cell bodies at its level, and its ratio to gdstk")
    print("%-11s %7s %-8s %s %9s  %s%s" % ("family", "count", "level", " ".join("%11s" % label[:11] for label in labels),
                                           "gdstk", " ".join("%7s" % ("r " + label[:5]) for label in labels),
                                           "  %9s %7s" % ("deflate", "r defl") if args.deflate else ""))
    for family in args.families:
        for count in sizes:
            for level_name in args.levels:
                level = None if level_name == "default" else int(level_name)
                paths = [os.path.join(directory, "build_%d.oas" % k) for k in range(len(builds))]
                gdstk_path = os.path.join(directory, "gdstk.oas")
                request = {"family": family, "count": count, "level": level}
                for tool, path in zip(builds, paths):
                    tool.ask(op="write", path=path, **request)
                gdstk_tool.ask(op="write", path=gdstk_path, **request)
                if level_name == args.levels[0]:
                    expected = gdstk_tool.ask(op="tally", path=gdstk_path, **request)["tally"]
                    for tool, path in zip(builds, paths):
                        found = gdstk_tool.ask(op="tally", path=path, **request)["tally"]
                        if not same_tally(found, expected):
                            sys.exit("%s's %s %d read by gdstk: %s, expected %s" % (tool.label, family, count,
                                                                                   found, expected))
                blocks = None
                if args.deflate:
                    our_level = OUR_DEFAULT_LEVEL if level is None else level
                    blocks = cell_blocks(paths[-1])
                    if not deflate_bodies(blocks, our_level)[1]:
                        sys.exit("%s's %s %d: zlib at level %d does not give the file's CBLOCKs" % (
                            labels[-1], family, count, our_level))
                best = [float("inf")] * (len(builds) + 2)
                for _ in range(args.rounds):
                    for k, (tool, path) in enumerate(zip(builds + [gdstk_tool], paths + [gdstk_path])):
                        best[k] = min(best[k], tool.ask(op="write", path=path, **request)["seconds"])
                    if blocks is not None:
                        best[-1] = min(best[-1], deflate_bodies(blocks, our_level)[0])
                writes, deflating = best[:-1], best[-1]
                record("OASIS write flat, level %s" % level_name, "%s %d" % (family, count), writes[-2],
                       gdstk=writes[-1])
                print("%-11s %7d %-8s %s %9.2f  %s%s" % (
                    family, count, level_name, " ".join("%11.2f" % (t * 1e3) for t in writes[:-1]), writes[-1] * 1e3,
                    " ".join("%7.3f" % (t / writes[-1]) for t in writes[:-1]),
                    "" if blocks is None else "  %9.2f %7.3f" % (deflating * 1e3, deflating / writes[-1]) if blocks
                    else "  %9s %7s" % ("-", "-")),
                    flush=True)

if __name__ == "__main__":
    main()
