"""Cell names crafted to share one value of libstdc++'s std::hash (a fixed, public hash) load in
about the time of random names of the same length, in load_layout and the viewport; and what a load gives (cell order, warnings, written bytes, the viewport's cells) is the
same in two processes, whose tables of names are keyed differently."""

import ast
import random
import time
import warnings

import pytest

import sorvex
from tessarindle import extension as ext

import gds_bytes as g
from child_process import TESTS, run_code

TECHNOLOGY = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())

# libstdc++'s string hash mixes each 8-byte block b into its state h as h = (h ^ M(b)) * MUL with
# M(b) = shift_mix(b * MUL) * MUL. A block b' with M(b') = M(b) ^ 2^63 leaves a state that differs
# in the top bit only, and the same pair again cancels it: the slots "bb" and "b'b'" give one state
# whatever came before, so n slots make 2^n names of one hash (for any seed of that hash).
MUL = 0xC6A4A7935BD1E995
MASK = 2**64 - 1


def partner(block):
    return (((block * MUL) & MASK) ^ 0x8000000000010000) * pow(MUL, -1, 2**64) & MASK


def std_hash(data):
    """libstdc++'s std::hash of a byte string (64-bit size_t)."""
    def shift_mix(v):
        return v ^ (v >> 47)
    whole = len(data) & ~7
    h = 0xC70F6907 ^ (len(data) * MUL & MASK)
    for at in range(0, whole, 8):
        h = ((h ^ (shift_mix(int.from_bytes(data[at:at + 8], "little") * MUL & MASK) * MUL & MASK)) * MUL) & MASK
    if len(data) & 7:
        h = ((h ^ int.from_bytes(data[whole:], "little")) * MUL) & MASK
    return shift_mix(shift_mix(h) * MUL & MASK)


def crafted_names(slots, rng):
    """2^slots ASCII names of 16 × slots bytes, all of one std::hash. (The pair differs by a fixed
    amount whose bytes move some characters by more than the printable range is wide, so the
    names take control characters too; GDSII allows them.)"""
    while True:
        block = bytes(rng.randrange(0x01, 0x80) for _ in range(8))
        other = partner(int.from_bytes(block, "little")).to_bytes(8, "little")
        if all(0x01 <= c < 0x80 for c in other):
            break
    pairs = (block * 2, other * 2)
    return [b"".join(pairs[(k >> slot) & 1] for slot in range(slots)).decode() for k in range(2**slots)]


def random_names(count, length, rng, low=0x21, high=0x7E):
    return ["".join(chr(rng.randint(low, high)) for _ in range(length)) for _ in range(count)]


def gds_file(names):
    cells = [g.structure(name, g.boundary([(0, 0), (10, 0), (10, 10), (0, 10)])) for name in names]
    top = g.structure("TOP", *[g.sref(name, (20 * k, 0)) for k, name in enumerate(names)])
    return g.library(*cells, top)


def load(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ext.load_layout(str(path), technology=TECHNOLOGY)


def open_scene(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return ext._ViewportScene.open(str(path), technology=TECHNOLOGY, cache_dir="")


def test_crafted_names_collide_under_the_standard_hash():
    # The fixture is what the timing test claims it is.
    names = crafted_names(6, random.Random(5))
    assert len(set(names)) == 64 and len({std_hash(name.encode()) for name in names}) == 1
    assert len({std_hash(name.encode()) for name in random_names(64, 96, random.Random(5))}) == 64


@pytest.mark.serial
@pytest.mark.parametrize("opener", [load, open_scene])
def test_crafted_names_load_about_as_fast_as_random_names(tmp_path, opener):
    slots = 14  # 16384 cells of 224-byte names, and as many placements
    rng = random.Random(11)
    crafted = crafted_names(slots, rng)
    paths = {}
    for kind, names in (("crafted", crafted), ("random", random_names(len(crafted), 16 * slots, rng, 0x01, 0x7F))):
        paths[kind] = tmp_path / f"{kind}.gds"
        paths[kind].write_bytes(gds_file(names))
    loaded = opener(paths["crafted"])
    if opener is load:
        assert len(loaded) == len(crafted) + 1 and loaded[crafted[-1]].name == crafted[-1]
    best = {"crafted": float("inf"), "random": float("inf")}
    for _ in range(3):
        for kind in best:
            start = time.perf_counter()
            opener(paths[kind])
            best[kind] = min(best[kind], time.perf_counter() - start)
    assert best["crafted"] < 2 * best["random"], best


RUN_TWICE = """
import hashlib, sys, warnings
sys.path.insert(0, sys.argv[3])
from tessarindle import extension as ext
import sorvex
import gds_bytes as g
technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
path, out = sys.argv[1], sys.argv[2]
lines = []
for compact in (False, True):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        loaded = ext.load_layout(path, technology=technology, compact=compact)
    lines.append(repr(list(loaded)))
    lines.append(repr([str(w.message) for w in caught]))
    for suffix in ("gds", "oas"):
        written = f"{out}.{compact}.{suffix}"
        ext.write_layout(written, *loaded.values())
        data = open(written, "rb").read()
        if suffix == "gds":  # the dates of BGNLIB and BGNSTR left out
            data = b"".join(bytes([kind]) + payload for _, kind, _, payload in g.parse(data)
                            if kind not in (g.BGNLIB, g.BGNSTR))
        else:  # the OASIS file (a table of cell names) loads in the same order too
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                lines.append(repr(list(ext.load_layout(written, technology=technology))))
        lines.append(hashlib.sha256(data).hexdigest())
with warnings.catch_warnings():
    warnings.simplefilter("ignore")
    scene = ext._ViewportScene.open(path, technology=technology, cache_dir="")
lines.append(repr(scene.cells()))
print("\\n".join(lines))
"""


def test_a_load_gives_the_same_in_two_processes(tmp_path):
    # Many names (their table order would show), a repeated name, a missing cell, several top
    # cells, and rows of squares on layers of their own that compaction turns into composites.
    rng = random.Random(3)
    names = random_names(1500, 12, rng) + ["A", "A"]
    cells = [g.structure(name, *[g.boundary([(10 * i, 0), (10 * i + 2, 0), (10 * i + 2, 2), (10 * i, 2)],
                                            layer=1 + k % 40) for i in range(6)])
             for k, name in enumerate(names)]
    tops = [g.structure(f"TOP{t}", *[g.sref(name, (5 * k, t)) for k, name in enumerate(names[t::7])],
                        g.sref("MISSING", (0, 0))) for t in range(7)]
    path = tmp_path / "in.gds"
    path.write_bytes(g.library(*cells, *tops))
    runs = [run_code(RUN_TWICE, path, tmp_path / f"out{k}", TESTS).stdout for k in range(2)]
    assert runs[0] == runs[1]
    lines = runs[0].splitlines()
    assert sorted(ast.literal_eval(lines[0])) == sorted(names[:-1] + ["A_DUPLICATE_1"] + [f"TOP{t}" for t in range(7)])
    assert any("MISSING" in message for message in ast.literal_eval(lines[1]))
