"""Checks that a load and a GDSII write give back the file that was read: every file of the layout
corpus (GDSII and OASIS) and every family of `circle_families.py` is loaded (`load_layout`) and written
(`write_layout`) once, and the written file loaded and written again.

Compared (read with gdstk, in the source's database units): per cell, the polygons of every layer and
data type vertex for vertex, up to where each ring starts and which way it runs; the paths (spine,
width, ends and extensions); the labels (text, position, turn, magnification); the references (cell,
origin, turn, magnification, reflection, repetition). Then the second write must be byte for byte the
first but for the dates of the write (BGNLIB, BGNSTR). Printed per build: files and shapes compared, and the files that differ with what differs
(the first few files in detail); with `--builds` one build after the other, each in a process of its
own, with a summary side by side.

    PYTHONPATH=build/dev/python python3 bench/check_round_trip.py
    python3 bench/check_round_trip.py --builds build/base/python build/dev/python [--sizes 1000 4000]
"""

import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import circle_families  # noqa: E402

CORPUS = os.path.expanduser("~/.cache/layout-corpus/files.txt")


def corpus_files():
    if not os.path.exists(CORPUS):
        print(f"no corpus list at {CORPUS} (bash /work/shared/corpus/fetch.sh makes it): families only",
              file=sys.stderr)
        return []
    with open(CORPUS, encoding="utf-8") as listing:
        names = [line.strip() for line in listing if line.strip()]
    return [name for name in names if os.path.exists(name)]


def ring_key(points):
    """A ring's vertices from its least vertex, counter-clockwise: equal for rings equal up to their
    start and direction."""
    import numpy as np

    ring = [tuple(p) for p in points.tolist()]
    if not ring:
        return ()
    twice_area = float(np.sum(points[:, 0] * np.roll(points[:, 1], -1) - np.roll(points[:, 0], -1) * points[:, 1]))
    if twice_area < 0:
        ring.reverse()
    start = min(range(len(ring)), key=ring.__getitem__)
    return tuple(ring[start:] + ring[:start])


def is_oasis(path):
    with open(path, "rb") as head:
        return head.read(13) == b"%SEMI-OASIS\r\n"


def precision(path):
    """The file's database unit in metres."""
    import gdstk

    return gdstk.oas_precision(path) if is_oasis(path) else gdstk.gds_units(path)[1]


def anchor(label):
    try:
        return label.anchor
    except TypeError:  # (gdstk names only the nine anchors of its own; a file may hold others)
        return None


def content(path, unit):
    """{cell: {category: Counter of keys}} of the file read with gdstk, coordinates in multiples of
    `unit` (metres)."""
    import gdstk
    import numpy as np

    library = gdstk.read_oas(path, unit=unit) if is_oasis(path) else gdstk.read_gds(path, unit=unit)

    def grid(points):
        return np.rint(np.asarray(points, dtype=float)).astype(np.int64)

    def repetition(item):
        r = item.repetition
        if r is None or r.size <= 1:
            return None
        # (The step between columns of a single column, or rows of a single row, places nothing.)
        spacing = np.rint(np.asarray(r.spacing or (0, 0), dtype=float)).astype(int) * [r.columns != 1, r.rows != 1]
        return (r.columns, r.rows, tuple(spacing.tolist()),
                tuple(map(tuple, grid(r.offsets).tolist())) if r.offsets is not None else None,
                tuple(map(tuple, grid(r.v1).reshape(-1, 2).tolist())) if r.v1 is not None else None)

    result = {}
    for cell in library.cells:
        found = {"polygons": collections.Counter(), "paths": collections.Counter(),
                 "labels": collections.Counter(), "references": collections.Counter()}
        for polygon in cell.polygons:
            found["polygons"][(polygon.layer, polygon.datatype, ring_key(grid(polygon.points)), repetition(polygon))] += 1
        for path in cell.paths:
            spines = tuple(tuple(map(tuple, grid(spine).tolist())) for spine in path.path_spines())
            widths = tuple(np.rint(np.asarray(path.widths(), dtype=float)).astype(int).ravel().tolist())
            found["paths"][(tuple(path.layers), tuple(path.datatypes), spines, widths, tuple(map(str, path.ends)),
                            repetition(path))] += 1
        for label in cell.labels:
            found["labels"][(label.text, label.layer, label.texttype, tuple(grid(label.origin).tolist()),
                             round(label.rotation, 9), round(label.magnification, 9), label.x_reflection,
                             anchor(label), repetition(label))] += 1
        for reference in cell.references:
            name = reference.cell if isinstance(reference.cell, str) else reference.cell.name
            found["references"][(name, tuple(grid(reference.origin).tolist()), round(reference.rotation, 9),
                                 round(reference.magnification, 9), reference.x_reflection, repetition(reference))] += 1
        result[cell.name] = found
    return result


def differences(source, written):
    """[(cell, category, count only in the source, count only in the written file)]."""
    found = []
    for cell in sorted(set(source) | set(written)):
        if cell not in written or cell not in source:
            found.append((cell, "cell", int(cell in source), int(cell in written)))
            continue
        for category in source[cell]:
            missing = source[cell][category] - written[cell][category]
            extra = written[cell][category] - source[cell][category]
            if missing or extra:
                found.append((cell, category, sum(missing.values()), sum(extra.values())))
    return found


def without_times(data):
    """GDSII bytes with the dates of BGNLIB and BGNSTR (the time of the write) zeroed."""
    data = bytearray(data)
    position = 0
    while position + 4 <= len(data):
        length = int.from_bytes(data[position : position + 2], "big")
        if length < 4:
            break
        if data[position + 2] in (0x01, 0x05):
            data[position + 4 : position + length] = bytes(length - 4)
        position += length
    return bytes(data)


def check(rows, scratch):
    """One build's check of every (name, path): a JSON-able summary."""
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()
    first, second = os.path.join(scratch, "first.gds"), os.path.join(scratch, "second.gds")
    summary = {"files": 0, "shapes": 0, "failed": [], "geometry": [], "bytes": []}
    for name, path in rows:
        try:
            # (Paths stay paths, as the source holds them.)
            tr.write_layout(first, *tr.load_layout(path).values(), paths_to_polygons=False)
            tr.write_layout(second, *tr.load_layout(first).values(), paths_to_polygons=False)
        except Exception as error:  # a file one of us refuses is named, not fatal
            summary["failed"].append((name, f"{type(error).__name__}: {error}"))
            continue
        unit = precision(path)
        source = content(path, unit)
        written = content(first, unit)
        summary["files"] += 1
        summary["shapes"] += sum(sum(counter.values()) for cell in source.values() for counter in cell.values())
        found = differences(source, written)
        if found:
            summary["geometry"].append((name, found))
        with open(first, "rb") as a, open(second, "rb") as b:
            if without_times(a.read()) != without_times(b.read()):
                summary["bytes"].append(name)
    return summary


def inputs(args, directory):
    rows = []
    size = args.sizes[0]
    while size <= args.sizes[1]:
        for family in args.families:
            if size not in circle_families.family_sizes(family, [size]):
                continue
            rows.append((f"{family} {size}", circle_families.family_file(family, size, args.seed, directory)))
        size *= 2
    if args.corpus:
        rows += [(os.path.relpath(path, os.path.expanduser("~/.cache/layout-corpus")), path) for path in corpus_files()]
    return rows


def report(label, summary, detail):
    geometry, written = summary["geometry"], summary["bytes"]
    print(f"{label}: {summary['files']} files, {summary['shapes']} shapes (polygons, paths, labels, references) "
          f"compared; geometry differs in {len(geometry)} files, second write differs from the first in "
          f"{len(written)} files; {len(summary['failed'])} files not loaded or written")
    for name, found in geometry[:detail]:
        parts = "; ".join(f"{cell} {category}: {missing} only in the source, {extra} only in the write"
                          for cell, category, missing, extra in found[:4])
        print(f"  {name}: {parts}{' ...' if len(found) > 4 else ''}")
    if len(geometry) > detail:
        print(f"  ... and {len(geometry) - detail} more files")
    for name in written[:detail]:
        print(f"  {name}: the second write is not the first")
    for name, message in summary["failed"][:detail]:
        print(f"  {name}: {message}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--families", nargs="*", choices=circle_families.FAMILIES, default=circle_families.FAMILIES)
    parser.add_argument("--sizes", type=int, nargs=2, default=(1000, 4000), metavar=("FIRST", "LAST"),
                        help="family sizes, in steps of 2")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--no-corpus", dest="corpus", action="store_false")
    parser.add_argument("--builds", nargs="+", help="PYTHONPATH of each build, each checked in a process of its own")
    parser.add_argument("--detail", type=int, default=10, help="files listed in detail")
    parser.add_argument("--directory", help="where the family files are written and kept")
    parser.add_argument("--json", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    warnings.simplefilter("ignore")
    with tempfile.TemporaryDirectory() as temporary:
        directory = args.directory or temporary
        os.makedirs(directory, exist_ok=True)
        if args.builds:
            rows_arguments = [arg for arg in sys.argv[1:] if arg != "--builds" and arg not in args.builds]
            if not args.directory:
                rows_arguments += ["--directory", directory]
            failed = False
            for build in args.builds:
                output = subprocess.run([sys.executable, os.path.abspath(__file__), *rows_arguments, "--json"],
                                        env=dict(os.environ, PYTHONPATH=build), check=True, capture_output=True,
                                        text=True).stdout
                summary = json.loads(output.strip().splitlines()[-1])
                report(build, summary, args.detail)
                failed = failed or bool(summary["geometry"] or summary["bytes"] or summary["failed"])
            return 1 if failed else 0
        rows = inputs(args, directory)
        with tempfile.TemporaryDirectory(dir="/dev/shm" if os.path.isdir("/dev/shm") else None) as scratch:
            summary = check(rows, scratch)
    if args.json:
        print(json.dumps(summary))
        return 0
    report(os.environ.get("PYTHONPATH", "this build"), summary, args.detail)
    return 1 if summary["geometry"] or summary["bytes"] or summary["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
