"""Loading real layout files (public PDK cells: grating couplers, splitters, marks, templates) against
gdstk and KLayout, file by file.

The files are those listed in `~/.cache/layout-corpus/files.txt` (one path a line, GDSII or OASIS),
which `bash /work/shared/corpus/fetch.sh` downloads and writes; without the list the benchmark says so
and stops. Before timing, each file is loaded by all three tools and the names of its cells must agree
(KLayout's context cell aside; a file that any tool refuses is left out and named). The timed rounds
are interleaved (every tool loads every file in each round, in an order that changes from round to
round) and the minimum of each is kept. Each file is timed three ways: the load alone (against the
peers' reads); the load and the first read of every component's structures, where ours recognises
circles (against gdstk's read and its polygons and paths, KLayout's read and its shapes); and the
load and a GDSII write of everything loaded (against the peers' read and write). Printed for each:
the ten files with the worst ratio ours / gdstk, each with its times and ours / KLayout, and the sums
over all files.

`--digest` prints one digest of everything loaded (cells, structures with their vertices, circles,
references, labels) instead of timing: equal digests from two builds mean equal loads. `--compare
PYTHONPATH` times this build and the one on the given path in alternating child processes (each its
own `--rounds`, repeated `--repeat` times; the minimum per file and tool is kept), checks that their
digests agree, and prints the worst files and sums of both side by side.

Warnings: by default every warning is ignored (`warnings.simplefilter("ignore")`, set before the tools
are imported, so that numpy's own filters stand in front of it and every warning a load raises is
checked against all of them). `--warnings default` keeps Python's default filters instead, with every
shown warning sent to a sink: a warning repeated from the same line stops at the caller's registry.

    PYTHONPATH=build/dev/python python3 bench/bench_layout_corpus.py [--rounds 6]
    PYTHONPATH=build/dev/python python3 bench/bench_layout_corpus.py --compare /path/to/old/build/dev/python
"""

import argparse
import hashlib
import itertools
import json
import os
import subprocess
import sys
import tempfile
import time
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ratios import record  # noqa: E402

LIST = os.path.expanduser("~/.cache/layout-corpus/files.txt")


def corpus(path):
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as listing:
        return [line.strip() for line in listing if line.strip() and os.path.exists(line.strip())]


def is_oasis(path):
    with open(path, "rb") as f:
        return f.read(4) == b"%SEM"


PEER_ROWS = {"load": "their reads", "load+read": "gdstk's read and polygons, KLayout's read and shapes",
             "load+write": "their reads and GDSII writes"}

# What each row times: the load alone, the load and the first read of every component's structures
# (ours; gdstk's polygons and paths, KLayout's shapes of every cell and layer), and the load and a
# GDSII write of everything loaded.
KINDS = ("load", "load+read", "load+write")


def loaders(out_path=None):
    import gdstk
    import klayout.db as kdb
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()

    def ours(path):
        return tr.load_layout(path)

    def ours_read(path):
        loaded = tr.load_layout(path)
        return sum(len(structures) for component in loaded.values() for structures in component.structures.values())

    def ours_write(path):
        loaded = tr.load_layout(path)
        tr.write_layout(out_path, *loaded.values())

    # Which of gdstk's readers a file takes is decided once, on the untimed first load: gdstk's time
    # is its reader's alone, as ours and KLayout's are theirs (a file's first bytes, opened and read
    # on every load, would cost gdstk a few microseconds more on a small file).
    reader = {}

    def gdstk_load(path):
        read = reader.get(path)
        if read is None:
            read = reader[path] = gdstk.read_oas if is_oasis(path) else gdstk.read_gds
        return read(path)

    def klayout_load(path):
        layout = kdb.Layout()
        layout.read(path)
        return layout

    def gdstk_read(path):
        return sum(len(cell.polygons) + len(cell.paths) for cell in gdstk_load(path).cells)

    def klayout_read(path):
        layout = klayout_load(path)
        return sum(1 for cell in layout.each_cell() for index in layout.layer_indexes()
                   for _ in cell.shapes(index).each())

    # KLayout keeps its own context cell out of the layout it reads.
    def cells(names):
        return sorted(name for name in names if name != "$$$CONTEXT_INFO$$$")

    names = {
        "ours": lambda result: cells(result),
        "gdstk": lambda result: cells(cell.name for cell in result.cells),
        "klayout": lambda result: cells(cell.name for cell in result.each_cell()),
    }
    functions = {"ours": ours, "gdstk": gdstk_load, "klayout": klayout_load}
    if out_path:
        functions.update({
            "ours load+read": ours_read, "gdstk load+read": gdstk_read, "klayout load+read": klayout_read,
            "ours load+write": ours_write, "gdstk load+write": lambda path: gdstk_load(path).write_gds(out_path),
            "klayout load+write": lambda path: klayout_load(path).write(out_path),
        })
    return functions, names


def of_kind(best, kind):
    """{path: {tool: seconds}} of one kind of row from the times of time_files."""
    suffix = "" if kind == "load" else " " + kind
    return {path: {tool: times[tool + suffix] for tool in ("ours", "gdstk", "klayout")} for path, times in best.items()}


def digest(files):
    """One digest of what this build loads from every file."""
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()
    total = hashlib.sha256()
    for path in files:
        try:
            loaded = tr.load_layout(path)
        except Exception as error:  # noqa: BLE001 - a refusal is part of what a build does
            total.update(f"{path}: {type(error).__name__}: {error}".encode())
            continue
        for name in sorted(loaded):
            component = loaded[name]
            total.update(name.encode())
            for layer, structures in sorted(component.structures.items()):
                total.update(repr(layer).encode())
                for structure in structures:
                    total.update(repr(structure).encode())
            for reference in component.references:
                total.update(repr(reference).encode())
            for layer, labels in sorted(component.labels.items()):
                total.update((repr(layer) + repr(labels)).encode())
    return total.hexdigest()


def time_files(files, rounds):
    """{path: {tool: best seconds}} over files that every tool loads with the same cell names: for
    each tool its load, and its load with the first read and with a write of each kind of KINDS."""
    # (Written to memory where the system has it: a disk's latency is no writer's.)
    with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as scratch:
        return time_loaded_files(files, rounds, os.path.join(scratch, "out.gds"))


def time_loaded_files(files, rounds, out_path):
    functions, names = loaders(out_path)
    loads = {tool: functions[tool] for tool in names}
    kept, left_out = [], []
    for path in files:
        try:
            cells = {tool: names[tool](load(path)) for tool, load in loads.items()}
            for tool, function in functions.items():
                if tool not in loads:
                    function(path)
        except Exception as error:  # noqa: BLE001 - a file a peer refuses is left out and named
            left_out.append(f"{os.path.basename(path)}: {type(error).__name__}")
            continue
        if cells["ours"] != cells["gdstk"] or cells["ours"] != cells["klayout"]:
            left_out.append(f"{os.path.basename(path)}: cell names differ")
            continue
        kept.append(path)
    best = {path: {tool: float("inf") for tool in functions} for path in kept}
    # Each round takes the tools in another order: on a small file, the tool that runs first after
    # the previous file meets colder caches (and glibc's deferred merging of freed chunks), and the
    # one after it finds the file's pages and the system's file tables warm. Over six rounds every
    # tool runs first, second and last after each other tool equally often.
    orders = list(itertools.permutations(names))
    for round_index in range(rounds):
        for path in kept:
            for tool in [t for name in orders[round_index % len(orders)] for t in functions if t.split()[0] == name]:
                start = time.perf_counter()
                functions[tool](path)
                best[path][tool] = min(best[path][tool], time.perf_counter() - start)
    return best, left_out


def short(path):
    return path.split("unpacked/")[-1][-70:]


def print_table(best, columns):
    """The worst ten files by ours / gdstk of the first column, each column's times and ratios."""
    first = columns[0]
    rows = sorted(best[first], key=lambda p: best[first][p]["ours"] / best[first][p]["gdstk"], reverse=True)
    header = "".join(f" | {c[:8]:>8} ms  /gdstk  /klay" for c in columns)
    print(f"{'file':70}  gdstk ms  klay ms{header}")
    for path in rows[:10]:
        g, k = best[first][path]["gdstk"], best[first][path]["klayout"]
        line = f"{short(path):70} {g * 1e3:8.3f} {k * 1e3:8.3f}"
        for c in columns:
            ours = best[c][path]["ours"]
            line += f" | {ours * 1e3:11.3f} {ours / g:6.2f} {ours / k:6.2f}"
        print(line)
    g = sum(best[first][p]["gdstk"] for p in rows)
    k = sum(best[first][p]["klayout"] for p in rows)
    line = f"{'sum over ' + str(len(rows)) + ' files':70} {g * 1e3:8.2f} {k * 1e3:8.2f}"
    for c in columns:
        ours = sum(best[c][p]["ours"] for p in rows)
        worst = max(best[c][p]["ours"] / best[c][p]["gdstk"] for p in rows)
        line += f" | {ours * 1e3:11.2f} {ours / g:6.2f} {ours / k:6.2f}"
        print(f"{c}: sum ours / gdstk {ours / g:.3f}, / KLayout {ours / k:.3f}; worst file ours / gdstk {worst:.2f}")
    print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", default=LIST, help="file listing the layout files, one a line")
    parser.add_argument("--rounds", type=int, default=6, help="rounds (six take every order of the tools)")
    parser.add_argument("--repeat", type=int, default=3, help="child processes per build with --compare")
    parser.add_argument("--digest", action="store_true")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--compare", metavar="PYTHONPATH")
    parser.add_argument("--warnings", choices=("ignore", "default"), default="ignore",
                        help="ignore every warning, or keep Python's default filters with a silent sink")
    args = parser.parse_args()
    if args.warnings == "ignore":
        warnings.simplefilter("ignore")
    else:
        warnings.showwarning = lambda *arguments, **keywords: None
    files = corpus(args.list)
    if not files:
        print(f"skipped: no layout corpus listed in {args.list} (bash /work/shared/corpus/fetch.sh makes it)")
        return
    if args.digest:
        print(digest(files))
        return
    if args.json:
        best, left_out = time_files(files, args.rounds)
        print(json.dumps({"best": best, "left_out": left_out}))
        return
    if args.compare:
        builds = {"new": os.environ.get("PYTHONPATH", ""), "old": args.compare}
        digests = {}
        for name, path in builds.items():
            env = dict(os.environ, PYTHONPATH=path)
            run = [sys.executable, os.path.abspath(__file__), "--list", args.list, "--warnings", args.warnings]
            digests[name] = subprocess.run(run + ["--digest"], env=env, check=True, capture_output=True,
                                           text=True).stdout.strip().splitlines()[-1]
        print("digests:", digests, "equal" if digests["new"] == digests["old"] else "DIFFERENT")
        print(f"warnings: {args.warnings}")
        best = {}
        for _ in range(args.repeat):
            for name in ("old", "new"):
                env = dict(os.environ, PYTHONPATH=builds[name])
                run = [sys.executable, os.path.abspath(__file__), "--list", args.list, "--json",
                       "--rounds", str(args.rounds), "--warnings", args.warnings]
                # (KLayout prints its warnings to the standard output: the last line is ours.)
                out = subprocess.run(run, env=env, check=True, capture_output=True, text=True).stdout
                out = json.loads(out.strip().splitlines()[-1])
                mine = best.setdefault(name, {})
                for path, times in out["best"].items():
                    kept = mine.setdefault(path, times)
                    for tool, seconds in times.items():
                        kept[tool] = min(kept[tool], seconds)
        # The peers' times are the minimum over both builds' children.
        for path in best["new"]:
            for tool in [t for t in best["new"][path] if t.startswith(("gdstk", "klayout"))]:
                fastest = min(best["new"][path][tool], best["old"][path][tool])
                best["new"][path][tool] = best["old"][path][tool] = fastest
        for kind in KINDS:
            print(f"\n{kind} (peers: {PEER_ROWS[kind]})")
            print_table({name: of_kind(best[name], kind) for name in ("old", "new")}, ["old", "new"])
        return
    best, left_out = time_files(files, args.rounds)
    print(f"warnings: {args.warnings}")
    if left_out:
        print("left out:", "; ".join(left_out))
    for kind in KINDS:
        print(f"\n{kind} (peers: {PEER_ROWS[kind]})")
        rows = of_kind(best, kind)
        print_table({"ours": rows}, ["ours"])
        task = "load corpus file" if kind == "load" else f"{kind} corpus file"
        for path, times in rows.items():
            record(task, short(path), times["ours"], gdstk=times["gdstk"], klayout=times["klayout"])


if __name__ == "__main__":
    main()
