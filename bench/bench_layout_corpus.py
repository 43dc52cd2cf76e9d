"""Loading real layout files (public PDK cells: grating couplers, splitters, marks, templates) against
gdstk and KLayout, file by file.

The files are those listed in `~/.cache/layout-corpus/files.txt` (one path a line, GDSII or OASIS),
which `bash /work/shared/corpus/fetch.sh` downloads and writes; without the list the benchmark says so
and stops. Before timing, each file is loaded by all three tools and the names of its cells must agree
(KLayout's context cell aside; a file that any tool refuses is left out and named). The timed rounds
are interleaved (every tool loads every file in each round, in an order that changes from round to
round) and the minimum of each is kept. Printed: the ten files with the worst ratio ours / gdstk, each
with its times and ours / KLayout, and the sums over all files.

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


def loaders():
    import gdstk
    import klayout.db as kdb
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()

    def ours(path):
        return tr.load_layout(path)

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

    # KLayout keeps its own context cell out of the layout it reads.
    def cells(names):
        return sorted(name for name in names if name != "$$$CONTEXT_INFO$$$")

    names = {
        "ours": lambda result: cells(result),
        "gdstk": lambda result: cells(cell.name for cell in result.cells),
        "klayout": lambda result: cells(cell.name for cell in result.each_cell()),
    }
    return {"ours": ours, "gdstk": gdstk_load, "klayout": klayout_load}, names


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
    """{path: {tool: best seconds}} over files that every tool loads with the same cell names."""
    functions, names = loaders()
    kept, left_out = [], []
    for path in files:
        try:
            cells = {tool: names[tool](load(path)) for tool, load in functions.items()}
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
    orders = list(itertools.permutations(functions))
    for round_index in range(rounds):
        for path in kept:
            for tool in orders[round_index % len(orders)]:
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
            for tool in ("gdstk", "klayout"):
                fastest = min(best["new"][path][tool], best["old"][path][tool])
                best["new"][path][tool] = best["old"][path][tool] = fastest
        print_table(best, ["old", "new"])
        return
    best, left_out = time_files(files, args.rounds)
    print(f"warnings: {args.warnings}")
    if left_out:
        print("left out:", "; ".join(left_out))
    print_table({"ours": best}, ["ours"])
    for path, times in best.items():
        record("load corpus file", short(path), times["ours"], gdstk=times["gdstk"], klayout=times["klayout"])


if __name__ == "__main__":
    main()
