"""Rectangle packing: tessarindle's _pack_rectangles against rectpack's MaxRects packers.

Both pack the same random rectangles with the same heuristic ("bssf", "baf", "bl"), online (in
input order) and offline (tessarindle: the best-scoring remaining rectangle each time; rectpack:
its offline mode, which sorts the rectangles by area first), rotation allowed. Both use one bin
chosen the same way: the rectangles' total area as a square, grown by 1.1 in both directions
until every rectangle fits. Each result is checked (every rectangle placed, inside the bin, no two
overlapping); the figures are the fill ratio (rectangle area / bin area) and the time of each,
with the time ratio tessarindle / rectpack.

rectpack is only needed here (pip install rectpack).

    python3 bench/bench_packing.py [--counts 1000 10000] [--methods bssf baf bl] [--seed 1]
"""

import argparse
import math
import random
import time

import numpy
import rectpack

from tessarindle import extension as ext

PACKERS = {"bssf": rectpack.MaxRectsBssf, "baf": rectpack.MaxRectsBaf, "bl": rectpack.MaxRectsBl}
GROWTH = 1.1


def random_sizes(count, seed):
    rng = random.Random(seed)
    return [(rng.randint(1, 50), rng.randint(1, 50)) for _ in range(count)]


def check(sizes, placements, width, height):
    """placements: (index, x, y, rotated) in the sizes' units; raises on an invalid packing."""
    if sorted(p[0] for p in placements) != list(range(len(sizes))):
        raise AssertionError("not every rectangle placed exactly once")
    boxes = numpy.array(
        [(x, y, x + (sizes[i][1] if r else sizes[i][0]), y + (sizes[i][0] if r else sizes[i][1]))
         for i, x, y, r in placements],
        dtype=float,
    )
    if (boxes[:, 0] < 0).any() or (boxes[:, 1] < 0).any() or (boxes[:, 2] > width).any() or (boxes[:, 3] > height).any():
        raise AssertionError("rectangle outside its bin")
    for start in range(0, len(boxes), 256):
        block = boxes[start : start + 256]
        overlap = (
            (block[:, None, 0] < boxes[None, :, 2])
            & (boxes[None, :, 0] < block[:, None, 2])
            & (block[:, None, 1] < boxes[None, :, 3])
            & (boxes[None, :, 1] < block[:, None, 3])
        )
        overlap[numpy.arange(len(block)), numpy.arange(start, start + len(block))] = False
        if overlap.any():
            raise AssertionError("overlapping rectangles")


def start_bin(sizes):
    side = math.sqrt(sum(w * h for w, h in sizes))
    return side, side


def ours(sizes, method, online):
    start = time.perf_counter()
    result = ext._pack_rectangles(sizes, method, (0, 0), 1.0, GROWTH, online, True)
    elapsed = time.perf_counter() - start
    placements = [(i, round(p[0]), round(p[1]), r) for i, p, r in result]
    # The bin of the last attempt, as the packer chose it.
    w, h = start_bin(sizes)
    while True:
        bw, bh = int(w + 0.5), int(h + 0.5)
        if all(x + (sizes[i][1] if r else sizes[i][0]) <= bw and y + (sizes[i][0] if r else sizes[i][1]) <= bh
               for i, x, y, r in placements):
            break
        w, h = w * GROWTH, h * GROWTH
    return placements, bw, bh, elapsed


def theirs(sizes, method, online):
    start = time.perf_counter()
    w, h = start_bin(sizes)
    while True:
        bw, bh = int(w + 0.5), int(h + 0.5)
        mode = rectpack.PackingMode.Online if online else rectpack.PackingMode.Offline
        packer = rectpack.newPacker(mode=mode, pack_algo=PACKERS[method], rotation=True)
        packer.add_bin(bw, bh)
        for i, (rw, rh) in enumerate(sizes):
            packer.add_rect(rw, rh, rid=i)
        if not online:
            packer.pack()
        placed = packer.rect_list()
        if len(placed) == len(sizes):
            break
        w, h = w * GROWTH, h * GROWTH
    elapsed = time.perf_counter() - start
    placements = [(rid, x, y, (rw, rh) != sizes[rid]) for _, x, y, rw, rh, rid in placed]
    return placements, bw, bh, elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--counts", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--methods", nargs="+", default=["bssf", "baf", "bl"])
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    print(f"{'count':>6} {'method':>6} {'mode':>7} | {'fill ours':>9} {'fill rp':>8} | "
          f"{'time ours':>10} {'time rp':>10} {'ratio':>8}")
    for count in args.counts:
        sizes = random_sizes(count, args.seed)
        area = sum(w * h for w, h in sizes)
        for method in args.methods:
            for online in (True, False):
                p1, w1, h1, t1 = ours(sizes, method, online)
                check(sizes, p1, w1, h1)
                p2, w2, h2, t2 = theirs(sizes, method, online)
                check(sizes, p2, w2, h2)
                print(f"{count:>6} {method:>6} {'online' if online else 'offline':>7} | "
                      f"{area / (w1 * h1):>9.4f} {area / (w2 * h2):>8.4f} | "
                      f"{t1:>9.4f}s {t2:>9.4f}s {t1 / t2:>8.4f}", flush=True)


if __name__ == "__main__":
    main()
