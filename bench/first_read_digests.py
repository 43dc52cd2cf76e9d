"""Whether two builds make the same structures on the first read of loaded layouts: every structure
of every component of every file given, by its type, its parameters and its vertices (a circle's
polygon is the outline it keeps), hashed per file in each build (each in a child process of its
own), the files compared and counted.

    python3 bench/first_read_digests.py --builds build/base/python build/dev/python \
        metalens_1000_1.gds ...
    (--list FILE takes the paths from a file, one a line; --compact loads with compact=True, whatever
    the file's size, and adds the order of the loaded components to the digest)
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys


def structure_digest(structure, digest):
    import numpy as np

    kind = type(structure).__name__
    digest.update(kind.encode())

    def add(value):
        digest.update(np.ascontiguousarray(np.asarray(value, dtype=np.float64)).tobytes())

    if kind == "Circle":
        add(structure.center)
        add(structure.radius)
        add(structure.inner_radius)
        add(structure.sector)
        add(structure.rotation)
        digest.update(str(structure.min_evals).encode())
        add(structure.to_polygon().vertices)
    elif kind == "Polygon":
        add(structure.vertices)
        for hole in structure.holes:
            add(hole)
    elif kind == "Rectangle":
        add(structure.center)
        add(structure.size)
        add(structure.rotation)
    else:
        digest.update(repr(structure).encode())
        if hasattr(structure, "to_polygon"):
            polygon = structure.to_polygon()
            add(polygon.vertices)
    return kind


def child(paths, compact="auto"):
    import tessarindle as tr

    tr.config.default_technology = tr.basic_technology()
    result = {}
    for path in paths:
        digest = hashlib.sha256()
        kinds = {}
        try:
            loaded = tr.load_layout(path, compact=compact)
        except Exception as error:  # a file neither build reads is compared by its error
            result[path] = {"digest": f"error: {type(error).__name__}: {error}", "kinds": {}}
            continue
        if compact is True:
            digest.update(repr(list(loaded)).encode())
        for name in sorted(loaded):
            digest.update(name.encode())
            for layer, structures in sorted(loaded[name].structures.items(), key=lambda item: str(item[0])):
                digest.update(str(layer).encode())
                for structure in structures:
                    kind = structure_digest(structure, digest)
                    kinds[kind] = kinds.get(kind, 0) + 1
        result[path] = {"digest": digest.hexdigest(), "kinds": kinds}
    json.dump(result, sys.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", nargs=2, required=True, help="two PYTHONPATH entries: old and new")
    parser.add_argument("--list", help="a file of paths, one a line")
    parser.add_argument("--compact", action="store_true", help="load with compact=True")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    paths = list(args.paths)
    if args.list:
        with open(args.list) as listing:
            paths += [line.strip() for line in listing if line.strip()]
    results = []
    for build in args.builds:
        environment = dict(os.environ, PYTHONPATH=build)
        mode = "--child-compact" if args.compact else "--child"
        output = subprocess.run([sys.executable, __file__, mode, *paths], env=environment, check=True,
                                capture_output=True, text=True).stdout
        results.append(json.loads(output))
    old, new = results
    same = differ = 0
    circles = structures = 0
    for path in paths:
        if old[path] == new[path]:
            same += 1
        else:
            differ += 1
            print(f"DIFFERS {path}: {old[path]['kinds']} vs {new[path]['kinds']}")
        circles += new[path]["kinds"].get("Circle", 0)
        structures += sum(new[path]["kinds"].values())
    print(f"{len(paths)} files: {same} identical, {differ} differ; {structures} structures, {circles} circles")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("--child", "--child-compact"):
        child(sys.argv[2:], True if sys.argv[1] == "--child-compact" else "auto")
    else:
        main()
