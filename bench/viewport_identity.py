"""Whether two builds show layout files the same: for every file, each build opens it in the viewport
(without a cache) in a child process of its own and digests what the scene holds (metadata, cells,
layers, every geometry table and record), the packets of the full view and of a few smaller windows
of a 1024x768 viewport, the assets packet, raster tiles of the full view in every display mode, and
picks on a grid of points over the bounds. The digests are compared file by file, with the part that differs named.

    python3 bench/viewport_identity.py --builds <old build>/python <new build>/python FILE...
    (for instance /work/fam/cf/*.gds)
"""

import argparse
import hashlib
import json
import os
import subprocess
import sys
import warnings

import numpy as np

WINDOWS = ((0.0, 0.0, 1.0, 1.0), (0.25, 0.25, 0.75, 0.75), (0.45, 0.4, 0.55, 0.5), (0.0, 0.0, 0.1, 0.1))
MODES = ("outline", "filled", "hatched")
PICKS = 24  # points along each axis


def digest_of(value, into):
    """Feeds a nest of dicts, lists, tuples, arrays, bytes and scalars into `into`, typed and in order."""
    if isinstance(value, np.ndarray):
        into.update(f"a{value.dtype.str}{value.shape}".encode())
        into.update(np.ascontiguousarray(value).tobytes())
    elif isinstance(value, dict):
        into.update(f"d{len(value)}".encode())
        for key in sorted(value, key=repr):
            digest_of(key, into)
            digest_of(value[key], into)
    elif isinstance(value, (list, tuple)):
        into.update(f"l{len(value)}".encode())
        for item in value:
            digest_of(item, into)
    elif isinstance(value, (bytes, bytearray, memoryview)):
        into.update(b"b%d" % len(value))
        into.update(bytes(value))
    else:
        into.update(f"s{type(value).__name__}{value!r}".encode())


def digest(value):
    total = hashlib.sha256()
    digest_of(value, total)
    return total.hexdigest()[:16]


def child(paths):
    warnings.simplefilter("ignore")
    from tessarindle import extension as ext  # (first: it provides the stand-in sorvex)
    import sorvex

    technology = ext.Technology("bench", "1", {}, [], {}, sorvex.Medium())
    result = {}
    for path in paths:
        scene = ext._ViewportScene.open(path, technology=technology, cache_dir="")
        metadata = scene.metadata()
        (x0, y0), (x1, y1) = metadata["bounds"]
        width, height = x1 - x0, y1 - y0
        row = {
            "metadata": digest(metadata),
            "cells": digest([scene.cells(), scene.layers(), scene.placements()]),
            "geometry": digest(scene.geometry()),
        }
        packets = []
        for a, b, c, d in WINDOWS:
            packets.append(scene.query(x0 + a * width, y0 + b * height, x0 + c * width, y0 + d * height,
                                       viewport_width=1024.0, viewport_height=768.0))
        row["queries"] = digest(packets)
        # The assets packet, which a first view of a small layout needs to draw its resident cells.
        row["assets"] = digest(scene.assets())
        rasters = []
        # (A layout without area, such as one cell of a point or a line, has no raster window.)
        for mode in MODES if width > 0 and height > 0 else ():
            for a, b, c, d in WINDOWS[:2]:
                rasters.append(scene.raster(
                    x0 + a * width, y0 + b * height, x0 + c * width, y0 + d * height, generation=1,
                    content_width=256, content_height=256, viewport_width=1024, viewport_height=768,
                    viewport_pixel_x=384, viewport_pixel_y=256, effective_dpr=1.0, display_mode=mode, max_depth=0,
                    hidden_layers=None))
        row["rasters"] = digest(rasters)
        picks = [scene.pick(x0 + (i + 0.5) * width / PICKS, y0 + (j + 0.5) * height / PICKS)
                 for i in range(PICKS) for j in range(PICKS)]
        row["picks"] = digest(picks)
        row["picked"] = sum(pick is not None for pick in picks)
        row["packet"] = len(packets[0])
        result[path] = row
    print(json.dumps(result))


def run(build, paths):
    environment = dict(os.environ, PYTHONPATH=build, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    command = ["taskset", "-c", "0-5", sys.executable, os.path.abspath(__file__), "--child", *paths]
    output = subprocess.run(command, env=environment, check=True, capture_output=True, text=True).stdout
    return json.loads(output.strip().splitlines()[-1])


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2:])
        return
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--builds", nargs=2, required=True, metavar=("OLD", "NEW"))
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    differing = 0
    for path in args.files:
        old, new = (run(build, [path])[path] for build in args.builds)
        parts = [key for key in old if old[key] != new[key]]
        differing += bool(parts)
        print(f"{os.path.basename(path):32} {'DIFFERENT in ' + ', '.join(parts) if parts else 'same':>24} "
              f"packet {new['packet']:9d} picked {new['picked']:4d} geometry {new['geometry']}", flush=True)
    print(f"{len(args.files) - differing} of {len(args.files)} files the same")
    sys.exit(1 if differing else 0)


if __name__ == "__main__":
    main()
