#!/usr/bin/env python3
"""Seeded mutation campaigns of every reader and entry point, run against the sanitizer build.

How to run (the sanitizer tree is built by `bash tools/sanitize.sh`, or by its cmake lines alone):

    python3 tools/fuzz.py --list                              # the targets
    python3 tools/fuzz.py --minutes 30 --jobs 3 --seed 1      # every target, 3 child processes
    python3 tools/fuzz.py --minutes 5 --targets fit,text,pick # some targets
    python3 tools/fuzz.py --replay fuzz-findings/<finding>/input.bin --targets <target>

Readers (`gds`, `oasis`, `tsr`, `tsr6`, `json`, `touchstone`, `sidecar`) get mutated copies of small
valid inputs made at start (byte changes, insertions, deletions, repeated slices, truncations,
format tokens); entry points (`fit`, `route`, `match`, `text`, `pick`, `query`, `raster`) get
arguments drawn from tables of ordinary, extreme and malformed values, recorded as JSON.

Each job is a child interpreter with the sanitizer runtime preloaded, as in tools/sanitize.sh. A
job runs one target for a turn of `--batch` seconds, then takes the target whose children have run
for the shortest time so far, so that every target gets about an equal share of the campaign's
time however fast its inputs run. Before each execution a child writes the input to its slot
file; when the child dies (sanitizer report, signal, interpreter abort) or the slot is not
rewritten for the hang limit, or its resident memory passes `--memory` MiB (checked by the parent
and, through the sanitizer's hard RSS limit, by the child itself), the parent copies the input and
the child's output to `--out`/<target>-<seed>-<n>/. A child past half of the memory cap hands over
to a fresh one between inputs; after a hand-over or a finding a fresh child continues the turn.
The hang limit is `--hang` seconds of the unsanitized build times the sanitizer build's slowdown:
`--slowdown`, or measured at start on a fixed workload against `--reference-build`, or else a
default measured once. Ordinary Python exceptions are expected outcomes and only counted. Seeds
are deterministic: a child's seed is derived from `--seed`, its target and how many children that
target had before, so a target's inputs repeat whatever the order of turns. The summary gives
executions, outcomes, crashes, hangs and memory findings per target, and each target's child time
and executions against its fair share (what its own rate gives in an equal share of the time),
also as JSON in --out.
"""

import argparse
import cmath
import collections
import json
import math
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import warnings
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TESTS = os.path.join(ROOT, "tests")

# ---------------------------------------------------------------------------------------------
# Value tables of the argument generators

FLOATS = [0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 10.0, 1e-3, 1e3, 1e6, 3e9, -3e9, 1e15, 1e-15, 1e300, -1e300, 1e-300,
          5e-324, 1.7976931348623157e308, math.inf, -math.inf, math.nan, 2.0**31, 2.0**63, -(2.0**63), 0.1 + 1e-12]
INTS = [0, 1, -1, 2, 3, 7, 100, 1000, 2**16, 2**31 - 1, 2**31, -(2**31), 2**32, 2**53 + 1, 2**63 - 1, -(2**63),
        2**64, 10**30]
TEXTS = ["", "a", "Az09", "\n", "\t\r\v\f", "\x7f\x01", "é€", "😀", "\U0010ffff", "W" * 300, "\n" * 200,
         "(", "'", "%s%n", "a b c d e f g h i j"]


def pick_float(rng):
    roll = rng.random()
    if roll < 0.5:
        return rng.choice(FLOATS)
    if roll < 0.8:
        return rng.uniform(-100, 100)
    return rng.choice([1, -1]) * 10.0 ** rng.uniform(-320, 308)


def pick_int(rng):
    return rng.choice(INTS) if rng.random() < 0.6 else rng.randint(-5, 50)


def pick_number(rng):
    return pick_float(rng) if rng.random() < 0.7 else pick_int(rng)


def pick_text(rng):
    if rng.random() < 0.5:
        return rng.choice(TEXTS)
    alphabet = [chr(c) for c in range(32, 127)] + ["\n", "é", "€", "😀", "\u200b", "\U0001f600", "\x00"]
    return "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 40)))


def pick_any(rng, depth=0):
    """A value of any kind: numbers, texts, None, sequences (wrong kinds included)."""
    roll = rng.random()
    if roll < 0.35:
        return pick_float(rng)
    if roll < 0.55:
        return pick_int(rng)
    if roll < 0.65:
        return pick_text(rng)
    if roll < 0.72:
        return None
    if roll < 0.78:
        return rng.choice([True, False])
    if depth > 2:
        return []
    return [pick_any(rng, depth + 1) for _ in range(rng.choice([0, 1, 2, 2, 3, 5]))]


def encode(value):
    """JSON form of an argument value: floats that JSON lacks and complex numbers are tagged."""
    if isinstance(value, float):
        if math.isnan(value) or math.isinf(value):
            return {"f": repr(value)}
        return value
    if isinstance(value, complex):
        return {"c": [encode(value.real), encode(value.imag)]}
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        return {"d": [[encode(k), encode(v)] for k, v in value.items()]}
    return value


def decode(value):
    if isinstance(value, dict):
        if "f" in value:
            return float(value["f"])
        if "c" in value:
            return complex(decode(value["c"][0]), decode(value["c"][1]))
        return {tuple(decode(k)) if isinstance(k, list) else decode(k): decode(v) for k, v in value["d"]}
    if isinstance(value, list):
        return [decode(v) for v in value]
    return value


# ---------------------------------------------------------------------------------------------
# Byte mutations of the readers' inputs


def mutate(data, rng, tokens=()):
    damaged = bytearray(data)
    for _ in range(rng.choice((1, 1, 1, 2, 3, 8))):
        kind = rng.randrange(9)
        at = rng.randrange(len(damaged) + 1)
        if kind == 0 and damaged:
            damaged[min(at, len(damaged) - 1)] = rng.randrange(256)
        elif kind == 1:
            damaged[at:at] = bytes([rng.choice((0, 0xFF, 0x7F, 0x80, 0x01, ord("9"), ord("-")))])
        elif kind == 2:
            del damaged[at : at + rng.randint(1, 8)]
        elif kind == 3:
            end = min(len(damaged), at + rng.randint(1, 16))
            damaged[at:at] = damaged[at:end] * rng.randint(1, 4)
        elif kind == 4 and tokens:
            damaged[at:at] = rng.choice(tokens)
        elif kind == 5 and damaged:
            damaged[min(at, len(damaged) - 1)] ^= 1 << rng.randrange(8)
        elif kind == 6 and len(damaged) >= 2:
            # A little-endian field of 2, 4 or 8 bytes set to an edge value.
            width = rng.choice((2, 4, 8))
            at = min(at, max(0, len(damaged) - width))
            value = rng.choice((0, 1, 2**(8 * width - 1) - 1, 2**(8 * width - 1), 2**(8 * width) - 1))
            damaged[at : at + width] = value.to_bytes(width, rng.choice(("little", "big")))[: len(damaged) - at]
        elif kind == 7 and damaged:
            # A slice copied over another place.
            start = rng.randrange(len(damaged))
            piece = damaged[start : start + rng.randint(1, 32)]
            damaged[at : at + len(piece)] = piece
        elif kind == 8:
            del damaged[at:]
    return bytes(damaged)


# ---------------------------------------------------------------------------------------------
# Targets: each is a class with `inputs(rng)` giving the next input (bytes) and `run(data)`.


def quiet(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


class Reader:
    """Mutated copies of seed inputs, read from a file in the job's directory."""

    tokens = ()
    suffix = ".bin"

    def __init__(self, ext, workdir):
        self.ext = ext
        self.workdir = workdir
        self.path = os.path.join(workdir, "input" + self.suffix)
        self.seeds = self.make_seeds()
        for seed in self.seeds:
            self.run(seed)  # intact inputs load

    def inputs(self, rng):
        return mutate(rng.choice(self.seeds), rng, self.tokens)

    def write(self, data):
        with open(self.path, "wb") as file:
            file.write(data)


def _technology(ext):
    import sorvex
    layers = {"A": ext.LayerSpec((1, 0), "a", "#ff000080", "solid"), "B": ext.LayerSpec((2, 0), "b", "#00ff00", "/")}
    return ext.Technology("Fuzz", "1", layers, [], {}, sorvex.Medium())


def _hierarchy(ext, technology):
    leaf = ext.Component("LEAF", technology)
    leaf.add((1, 0), ext.Rectangle((0, 0), (2, 1)), ext.Polygon([(0, 0), (3, 0), (1, 2)]), ext.Label("t", (1, 1)))
    leaf.add((2, 0), ext.Path((0, 0), 0.5).segment((5, 0)).segment((5, 5)), ext.Circle(1, (5, 5)))
    leaf.add((1, 0), ext.Polygon([(0, 0), (4, 0), (4, 4), (1, 1), (3, 1), (0, 4)]))
    top = ext.Component("TOP", technology)
    top.add_reference(ext.Reference(leaf, (1, 2), columns=3, rows=2, spacing=(10, 20)))
    top.add_reference(ext.Reference(leaf, (0, 0), rotation=30, scaling=2, x_reflection=True))
    top.add((2, 0), ext.Rectangle((-5, -5), (40, 1)))
    return top


class LayoutReader(Reader):
    def make_seeds(self):
        self.technology = _technology(self.ext)
        top = _hierarchy(self.ext, self.technology)
        seeds = []
        for options in self.options:
            self.ext.write_layout(self.path, top, **options)
            with open(self.path, "rb") as file:
                seeds.append(file.read())
        return seeds

    def run(self, data):
        self.write(data)
        # Normal, compact and spilled loads (a compact load with a budget of one origin in memory).
        mode = len(data) % 4
        compact = ("auto", False, True, True)[mode]
        previous = self.ext._set_compact_origin_budget(1) if mode == 3 else None
        try:
            quiet(lambda: self.ext.load_layout(self.path, technology=self.technology, compact=compact,
                                               temp_dir=self.workdir))
        finally:
            if previous is not None:
                self.ext._set_compact_origin_budget(previous)


class Gds(LayoutReader):
    suffix = ".gds"
    options = ({"paths_to_polygons": False},)
    tokens = (b"\x00\x04\x11\x00", b"\x00\x06\x13\x02\xff\x03", b"\x00\x0c\x10\x03" + b"\x7f" * 8, b"\x00\x04\x07\x00")


class Oasis(LayoutReader):
    suffix = ".oas"
    options = ({"compression_level": 0, "paths_to_polygons": False}, {"compression_level": 9})
    tokens = (b"\x22\x00", b"\x14\xff", b"\x80\x80\x80", b"\x1c\xf6", b"\xff" * 10, b"\x07" + b"\xff" * 8)


class OasisExpansion(LayoutReader):
    """Small OASIS files that expand when read: records inside CBLOCKs and short records reusing a
    modal point list, text, repetition or property value, of any size up to far beyond the load's
    bound; half of them mutated."""

    suffix = ".oas"
    tokens = Oasis.tokens

    def make_seeds(self):
        sys.path.insert(0, TESTS)
        import oasis_expansion
        self.generate = oasis_expansion.random_expansion
        self.technology = _technology(self.ext)
        return [self.generate(random.Random(seed)) for seed in (2, 7)]

    def inputs(self, rng):
        data = self.generate(rng)
        return mutate(data, rng, self.tokens) if rng.random() < 0.5 else data


class Tsr(Reader):
    suffix = ".tsr"
    tokens = (b"\x7f", b"\xff" * 9, b"\x80", b"\xc0\x00", b"\x00" * 8)

    def make_seeds(self):
        import sorvex
        ext = self.ext
        path = ext.Path((0, 0), 0.5).segment([(3, 0), (3, 2)]).arc(0, 90, radius=2)
        values = [ext.Rectangle((0, 0), (2, 3), rotation=30), ext.Label("a", (1, 2)), path,
                  ext.Polygon([(0, 0), (5, 0), (5, 5)], holes=[[(1, 1), (2, 1), (2, 2)]]),
                  ext.Expression("t", [("a", 2.0), ("y", "a * t ^ 2")]), ext.Properties(k=[1, 2.5, "x"]),
                  ext.TimeSeries({"a": [1, 2j], "b": [3, 4]}, time_step=1e-12),
                  ext.PoleResidueMatrix(poles=[-1e9 + 2e10j], residues={("a@0", "b@0"): [1e9, 0.5]}),
                  {"nested": [1, (2, 3)], "s": {4, 5}}, b"\x00\xff"]
        seeds = []
        ext.write_tsr(self.path, *values)
        seeds.append(open(self.path, "rb").read())
        technology = _technology(ext)
        ext.write_tsr(self.path, _hierarchy(ext, technology), technology, sorvex.Medium())
        seeds.append(open(self.path, "rb").read())
        return seeds

    def run(self, data):
        self.write(data)
        quiet(lambda: self.ext.load_full_tsr(self.path, set_config=False))


class Tsr6(Reader):
    suffix = ".tsr"
    tokens = (b"\xff\xff\xff\x7f", b"\x80" * 9, b"\x0a\x0d", b"\x07\x02", b"\x00")

    def make_seeds(self):
        """Files (first byte 0), read by name, and byte forms of values (first byte 1)."""
        sys.path.insert(0, TESTS)
        import test_legacy_tsr as legacy
        files = [legacy._hierarchy(6), legacy._hierarchy(2), legacy._technology_file(2),
                 legacy._placed_leaf((None, {"b": 2}, None, None), {"k": 1})]
        values = [legacy._circuit_bytes(), legacy._solids_and_variables_bytes(),
                  legacy._value_bytes(legacy.tsr6.value({"a": [1, (2.0, "x")]}))]
        return [b"\x00" + data for data in files] + [b"\x01" + data for data in values]

    def inputs(self, rng):
        seed = rng.choice(self.seeds)
        return seed[:1] + mutate(seed[1:], rng, self.tokens)

    def run(self, data):
        if data[:1] == b"\x01":
            quiet(lambda: self.ext._from_bytes(data[1:]))
        else:
            self.write(data[1:])
            quiet(lambda: self.ext.load_tsr(self.path, set_config=False))


class Json(Reader):
    tokens = (b"[", b"]", b"{", b'"', b"null", b"9223372036854775808", b"-1e400", b"1e308", b":", b",")

    def make_seeds(self):
        technology = _technology(self.ext)
        return [self.ext._export(_hierarchy(self.ext, technology))[1],
                self.ext._export(self.ext.Label("a", (1, 2)), self.ext.Properties(k=[1, "x"]))[1]]

    def run(self, data):
        quiet(lambda: self.ext._import(byte_repr=data))


class Touchstone(Reader):
    suffix = ".s2p"
    tokens = (b"\n", b"#", b"!", b" [Version] 2.0\n", b"[Number of Ports] 99999\n", b"1e308 ", b"nan ", b" MA",
              b" DB", b"[Network Data]\n", b"[Matrix Format] Upper\n")

    def make_seeds(self):
        return [b"! two ports\n# GHz S RI R 50\n1.0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8\n"
                b"2.0 -0.1 0.2 -0.3 0.4 -0.5 0.6 -0.7 0.8\n",
                b"[Version] 2.0\n# Hz S MA R 50\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
                b"[Number of Frequencies] 2\n[Network Data]\n1 1 0 1 0 1 0 1 0\n2 1 0 1 0 1 0 1 0\n[End]\n"]

    def run(self, data):
        self.write(data)
        quiet(lambda: self.ext.load_snp(self.path))


class Sidecar(Reader):
    """Damaged viewport sidecars, half of them with their hashes made right again so that the
    damage reaches the structural checks; the scene is then opened and queried."""

    suffix = ".oas"

    def make_seeds(self):
        sys.path.insert(0, TESTS)
        import test_viewport_query_damaged as damaged
        self.rehashed = damaged.rehashed
        self.layout = os.path.join(self.workdir, "layout.oas")
        with open(self.layout, "wb") as file:
            file.write(damaged.layout())
        self.cache = os.path.join(self.workdir, "cache")
        shutil.rmtree(self.cache, ignore_errors=True)
        quiet(lambda: self.ext._ViewportScene.open(self.layout, cache_dir=self.cache))
        (self.name,) = os.listdir(self.cache)
        with open(os.path.join(self.cache, self.name), "rb") as file:
            return [file.read()]

    def inputs(self, rng):
        data = mutate(self.seeds[0], rng)
        if rng.random() < 0.5:
            try:
                data = bytes(self.rehashed(data))
            except Exception:
                pass
        return data

    def run(self, data):
        with open(os.path.join(self.cache, self.name), "wb") as file:
            file.write(data)
        scene = quiet(lambda: self.ext._ViewportScene.open(self.layout, cache_dir=self.cache))
        (x0, y0), (x1, y1) = scene.metadata()["bounds"]
        scene.query(x0, y0, x1, y1, viewport_width=800, viewport_height=600)
        scene.pick((x0 + x1) / 2, (y0 + y1) / 2)
        scene.raster(x0, y0, x1, y1, **RASTER_DEFAULTS)
        scene.tree(max_depth=3)
        with open(os.path.join(self.cache, self.name), "wb") as file:
            file.write(self.seeds[0])


class Arguments:
    """Entry points with arguments drawn from the value tables; inputs are JSON."""

    def __init__(self, ext, workdir):
        self.ext = ext
        self.workdir = workdir
        self.setup()

    def inputs(self, rng):
        return json.dumps(encode(self.arguments(rng))).encode()

    def run(self, data):
        self.call(decode(json.loads(data)))


class Fit(Arguments):
    def setup(self):
        import tessarindle
        self.tr = tessarindle

    def arguments(self, rng):
        count = rng.choice([2, 3, 5, 8, 12, 21, 30])
        roll = rng.random()
        if roll < 0.3:
            frequencies = [pick_float(rng) for _ in range(count)]
        else:
            low = rng.choice([1e9, 1.0, 1e-3, 1e12])
            frequencies = [low * (1 + k) for k in range(count)]
        delay = rng.choice([0.0, 3e-11, 1e-9, rng.uniform(0, 1e-10)])
        elements = []
        for key in rng.sample([["a@0", "b@0"], ["b@0", "a@0"], ["a@0", "a@0"], ["b@0", "b@0"]], rng.randint(0, 4)):
            values = [0.9 * cmath.exp(-2j * math.pi * f * delay) if math.isfinite(f) else 0j for f in frequencies]
            for _ in range(rng.choice([0, 0, 1, 3])):
                values[rng.randrange(count)] = complex(pick_float(rng), pick_float(rng))
            if rng.random() < 0.1:
                values = values[: rng.randrange(count + 1)]
            elements.append([key, values])
        kwargs = {}
        for name in rng.sample(["initial_poles", "min_poles", "max_poles", "loss_factor", "rms_error_tolerance",
                                "max_iterations", "max_stale_iterations", "real", "passive", "feedthrough", "delays",
                                "stable"], rng.randint(0, 5)):
            if name == "initial_poles":
                kwargs[name] = [complex(pick_float(rng), pick_float(rng)) if rng.random() < 0.5 else
                                complex(-1e9 * rng.random(), 2e10 * rng.uniform(-1, 1))
                                for _ in range(rng.choice([0, 1, 2, 3, 6]))]
            elif name in ("min_poles", "max_poles"):
                kwargs[name] = rng.choice([0, 1, 2, 4, 8, 40, -1, 2**40])
            elif name in ("max_iterations", "max_stale_iterations"):
                kwargs[name] = rng.choice([0, 1, 3, 20, -1, 2**62])
            elif name in ("real", "passive", "feedthrough", "stable"):
                kwargs[name] = rng.random() < 0.5
            elif name == "delays":
                kwargs[name] = rng.choice([0, "auto", pick_float(rng), {"d": [[["a@0", "b@0"], pick_float(rng)]]}])
            else:
                kwargs[name] = pick_float(rng)
        kwargs.setdefault("max_poles", rng.choice([2, 4, 6]))
        kwargs.setdefault("max_iterations", rng.choice([3, 10]))
        if kwargs["max_iterations"] == 2**62 and kwargs.get("max_stale_iterations", 3) == 2**62:
            # Both counters that large ask for 2^62 passes: a wait by request, not a fault.
            kwargs["max_stale_iterations"] = 3
        return {"frequencies": frequencies, "elements": elements, "kwargs": kwargs}

    def call(self, arguments):
        elements = {tuple(key): values for key, values in arguments["elements"]}
        s_matrix = self.tr.SMatrix(arguments["frequencies"], elements)
        model, error = quiet(lambda: self.tr.pole_residue_fit(s_matrix, **arguments["kwargs"]))
        if len(model.poles) and arguments["frequencies"]:
            model.is_passive()


class Text(Arguments):
    def setup(self):
        pass

    def arguments(self, rng):
        kwargs = {}
        for name in rng.sample(["origin", "rotation", "x_reflection", "typeface"], rng.randint(0, 4)):
            kwargs[name] = {
                "origin": [pick_float(rng), pick_float(rng)] if rng.random() < 0.8 else pick_any(rng),
                "rotation": pick_float(rng),
                "x_reflection": rng.choice([True, False, 0, 7]),
                "typeface": rng.choice([0, 1, 0, 1, -1, 2, 2**31 - 1]),
            }[name]
        size = pick_float(rng) if rng.random() < 0.5 else rng.uniform(0.01, 100)
        return {"text": pick_text(rng), "size": size, "kwargs": kwargs}

    def call(self, arguments):
        self.ext.text(arguments["text"], arguments["size"], **arguments["kwargs"])


class Match(Arguments):
    FUNCTIONS = ("_match_resolve_targets", "_match_corners", "_match_insert", "_match_census_plan", "_match_ride_bus")

    def setup(self):
        pass

    def arguments(self, rng):
        name = rng.choice(self.FUNCTIONS)

        def numbers(count=None):
            return [pick_number(rng) for _ in range(rng.randint(0, 6) if count is None else count)]

        if name == "_match_resolve_targets":
            args = [numbers(), rng.choice([None, pick_number(rng), numbers()]), rng.choice([None, numbers()])]
        elif name == "_match_corners":
            args = [rng.choice(["trombone", "staircase", "x"]), numbers(2), numbers(2), pick_number(rng),
                    pick_number(rng), pick_number(rng), rng.choice([0, 1, 2]), pick_int(rng), pick_number(rng)]
        elif name == "_match_insert":
            args = [rng.choice(["trombone", "staircase"]), rng.choice(["delta", "depth", "x"]), pick_number(rng),
                    pick_int(rng), pick_number(rng), pick_number(rng), pick_number(rng)]
        elif name == "_match_census_plan":
            n = rng.randint(0, 5)
            args = [numbers(n), [pick_int(rng) for _ in range(n)], pick_number(rng), pick_number(rng),
                    pick_number(rng), pick_number(rng)]
        else:
            nets = [[pick_number(rng), pick_number(rng), pick_number(rng)] for _ in range(rng.randint(0, 4))]
            args = [nets, pick_number(rng), pick_number(rng), pick_number(rng), pick_number(rng), pick_number(rng)]
        if rng.random() < 0.05:
            args[rng.randrange(len(args))] = pick_any(rng)
        return {"name": name, "args": args}

    def call(self, arguments):
        args = arguments["args"]
        if arguments["name"] == "_match_ride_bus" and isinstance(args[0], list):
            # Nets are tuples (a list there is refused with SystemError, a known fault).
            args[0] = [tuple(net) if isinstance(net, list) else net for net in args[0]]
        getattr(self.ext, arguments["name"])(*args)


class Route(Arguments):
    """_route_auto between two devices, _route of a drawn route (with section factories taking what
    _route gives each: a length, an angle, a length and an offset) and _route_collisions; also
    routes across large distances on fine grids, and costs, weights and directions at their
    extremes."""

    NUMBERS = {"crossing_limit": 2, "radius": 5.0, "grid_size": 1.0, "max_iterations": 20000, "length_weight": 1.0,
               "bend_cost": 10.0, "bend45_cost": 10.0, "crossing_cost": 20.0, "clearance_weight": 0.0,
               "clearance_cells": 0, "side_weight": 0.0, "collision_offset": 0.0, "search_margin": -1.0,
               "max_reroute_rounds": 2, "reroute_history_cost": 0.0}

    def setup(self):
        sys.path.insert(0, TESTS)
        import drawn_routes
        import route_auto_cells as cells
        self.cells = cells
        self.sections = drawn_routes.Sections

    WEIGHTS = ("length_weight", "bend_cost", "bend45_cost", "crossing_cost", "clearance_weight", "side_weight",
               "reroute_history_cost")
    EXTREMES = [1e9, 1e9 * (1 + 1e-12), 999999999.9999999, 1e12, 1e300, 1.7976931348623157e308, math.inf, math.nan,
                -0.0, 5e-324, 0.0]
    DIRECTIONS = [0.0, 90.0, 450.0, -90.0, 1e300, -1e300, 3e300, 2.0**53 + 90, 1e16 + 90, math.inf, math.nan, 45.0]

    def arguments(self, rng):
        kind = rng.choice(["auto", "auto", "route", "collisions", "far", "extreme"])
        overrides = {}
        for name in rng.sample(sorted(self.NUMBERS), rng.randint(0, 3)):
            overrides[name] = pick_number(rng)
        b = [rng.choice([40, 4, 1e4, pick_float(rng)]), rng.choice([10, 0, -10, pick_float(rng)])]
        # Way points (x, y, direction), a negative direction free; now and then a malformed one.
        waypoints = [[rng.uniform(-50, 100) if rng.random() < 0.7 else pick_float(rng), rng.uniform(-50, 50)
                      if rng.random() < 0.7 else pick_float(rng), rng.choice(self.DIRECTIONS + [-1.0] * 4)]
                     for _ in range(rng.choice([0, 0, 1, 2, 3]))]
        if waypoints and rng.random() < 0.05:
            waypoints[0] = pick_any(rng)
        if kind == "far":
            # Far ends on fine grids: refused up front, or routed within the search budget.
            overrides = {"grid_size": rng.choice([0.005, 0.01, 0.02, 0.05, 0.1, 0.5, 1.0]),
                         "collision_offset": rng.choice([0.0, 0.0, 1.0, 10.0, 100.0]),
                         "max_iterations": rng.choice([20000, 200000]),
                         "clearance_cells": rng.choice([0, 0, 8, 64]), "clearance_weight": rng.choice([0.0, 1.0])}
            overrides["collision_offset"] = min(overrides["collision_offset"], 256 * overrides["grid_size"])
            b = [rng.choice([100, 1000, 2000, 1e4, 2e4, 1e6]), rng.choice([0, 10, 300, -2000])]
        elif kind == "extreme":
            for name in rng.sample(self.WEIGHTS, rng.randint(1, 3)):
                overrides[name] = rng.choice(self.EXTREMES)
            kind = rng.choice(["auto", "route"])
            waypoints = [[rng.choice([50, 20, -30]), rng.choice([30, 0, -40]), rng.choice(self.DIRECTIONS)]
                         for _ in range(rng.choice([0, 1, 2]))]
            b = [rng.choice([40, 100]), rng.choice([10, 0, 30])]
        return {"kind": kind, "overrides": overrides, "b": b, "waypoints": waypoints,
                "clearance": pick_float(rng), "layers": rng.choice([None, [[1, 0]], ["CORE"], [[9, 9]], []])}

    def call(self, arguments):
        ext, cells = self.ext, self.cells
        top = ext.Component("TOP", cells.TECHNOLOGY)
        a = ext.Reference(cells.make_device("A"), (0, 0))
        b = ext.Reference(cells.make_device("B"), tuple(arguments["b"]))
        top.add(a)
        top.add(b)
        factories = cells.Factories()
        net = ((a, "E0", 0), (b, "W0", 0))
        overrides = dict(arguments["overrides"])
        if arguments["kind"] in ("auto", "far"):
            quiet(lambda: ext._route_auto(*cells.route_auto_args(top, [net], factories, obstacles=[a, b],
                                                                 **overrides)))
        elif arguments["kind"] == "route":
            route = ext.Component("ROUTE", cells.TECHNOLOGY)
            route.add_port(ext.Port((0, 0), 0, cells.SPEC), "P0")
            route.add_port(ext.Port(tuple(arguments["b"]), 180, cells.SPEC), "P1")
            radius = overrides.get("radius", 5.0)
            # Sections drawn at the route's radius (the default where that is no usable radius).
            usable = isinstance(radius, (int, float)) and 0 < radius < 1e6
            sections = self.sections(radius if usable else 5.0)
            waypoints = [tuple(p) if isinstance(p, list) else p for p in arguments["waypoints"]]
            quiet(lambda: ext._route(route, radius, waypoints, sections.straight, {}, sections.bend, {},
                                     sections.s_bend, {}))
        else:
            routes = []
            for k, (x, y) in enumerate([(0, 0), tuple(arguments["b"])]):
                route = ext.Component(f"R{k}", cells.TECHNOLOGY)
                route.add((1, 0), ext.Rectangle((x, y), (x + 10, y + 1)))
                routes.append(route)
            layers = arguments["layers"] and [tuple(x) if isinstance(x, list) else x for x in arguments["layers"]]
            ext._route_collisions(routes, [a], layers, arguments["clearance"])


class Viewport(Arguments):
    """A scene of the hierarchy built in memory and one opened from an OASIS file with grids."""

    def setup(self):
        sys.path.insert(0, TESTS)
        import test_viewport_query_damaged as damaged
        technology = _technology(self.ext)
        self.scenes = [quiet(lambda: self.ext._ViewportScene.from_component(_hierarchy(self.ext, technology)))]
        path = os.path.join(self.workdir, "scene.oas")
        with open(path, "wb") as file:
            file.write(damaged.layout())
        self.scenes.append(quiet(lambda: self.ext._ViewportScene.open(path, cache_dir="")))

    def filters(self, rng):
        kwargs = {}
        if rng.random() < 0.3:
            kwargs["hidden_layers"] = [[pick_int(rng), pick_int(rng)] for _ in range(rng.randint(0, 3))]
        if rng.random() < 0.3:
            kwargs["hidden_cells"] = [rng.choice([0, 1, 2, 3, 99, 2**32]) for _ in range(rng.randint(0, 3))]
        if rng.random() < 0.3:
            kwargs["hidden_references"] = [[rng.choice([0, 1, 2, 7, 2**31]) for _ in range(rng.randint(0, 3))]
                                           for _ in range(rng.randint(0, 2))]
        if rng.random() < 0.4:
            kwargs["max_depth"] = rng.choice([0, 1, 2, 3, 50000, 0, 1, 2, -1, 2**64 - 1])
        if rng.random() < 0.03:
            kwargs[rng.choice(sorted(kwargs) or ["max_depth"])] = pick_any(rng)
        return kwargs

    def coordinate(self, rng):
        return pick_float(rng) if rng.random() < 0.3 else rng.uniform(-200, 6000)

    def arguments(self, rng):
        return {"scene": rng.randrange(len(self.scenes)), "position": [self.coordinate(rng) for _ in range(4)],
                "kwargs": self.options(rng)}


class Pick(Viewport):
    def options(self, rng):
        return self.filters(rng)

    def call(self, arguments):
        x, y = arguments["position"][:2]
        self.scenes[arguments["scene"]].pick(x, y, **arguments["kwargs"])


class Query(Viewport):
    def options(self, rng):
        kwargs = self.filters(rng)
        for name in ("generation", "max_instances", "viewport_width", "viewport_height", "min_cell_pixels"):
            if rng.random() < 0.3:
                kwargs[name] = pick_number(rng) if name.startswith(("viewport", "min")) else pick_int(rng)
        return kwargs

    def call(self, arguments):
        self.scenes[arguments["scene"]].query(*arguments["position"], **arguments["kwargs"])


RASTER_DEFAULTS = dict(generation=0, content_width=16, content_height=16, viewport_width=16, viewport_height=16,
                       viewport_pixel_x=0, viewport_pixel_y=0, effective_dpr=1.0, display_mode="filled", max_depth=0,
                       hidden_layers=None)


class Raster(Viewport):
    def options(self, rng):
        kwargs = dict(RASTER_DEFAULTS, **self.filters(rng))
        kwargs["display_mode"] = rng.choice(["filled", "outline", "hatched"] * 4 + ["density", 3])
        # Content placed within the viewport, with an edge value now and then.
        for axis, size, pixel in (("width", "viewport_width", "viewport_pixel_x"),
                                  ("height", "viewport_height", "viewport_pixel_y")):
            kwargs[size] = rng.randint(1, 96)
            kwargs["content_" + axis] = rng.randint(1, kwargs[size])
            kwargs[pixel] = rng.randint(0, kwargs[size] - kwargs["content_" + axis])
        for name in ("content_width", "content_height", "viewport_width", "viewport_height"):
            if rng.random() < 0.05:
                kwargs[name] = rng.choice([0, -1, 2**31, 2**32 + 1, 1e9, 65536])
        for name in ("viewport_pixel_x", "viewport_pixel_y", "generation"):
            if rng.random() < 0.2:
                kwargs[name] = pick_int(rng) if rng.random() < 0.9 else pick_float(rng)
        if rng.random() < 0.2:
            kwargs["effective_dpr"] = pick_float(rng)
        return kwargs

    def arguments(self, rng):
        arguments = super().arguments(rng)
        x0, y0, x1, y1 = arguments["position"]
        if rng.random() < 0.9:  # mostly a well-formed viewport
            arguments["position"] = [min(x0, x1), min(y0, y1), max(x0, x1), max(y0, y1)]
        return arguments

    def call(self, arguments):
        self.scenes[arguments["scene"]].raster(*arguments["position"], **arguments["kwargs"])


TARGETS = {"gds": Gds, "oasis": Oasis, "oasis_expand": OasisExpansion, "tsr": Tsr, "tsr6": Tsr6, "json": Json, "touchstone": Touchstone,
           "sidecar": Sidecar, "fit": Fit, "route": Route, "match": Match, "text": Text, "pick": Pick,
           "query": Query, "raster": Raster}
ENTRY_POINTS = ("fit", "route", "match", "text", "pick", "query", "raster")

# ---------------------------------------------------------------------------------------------
# Worker (child) side


def resident_mib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 2**20


def worker(options):
    """Runs one target until the time is up, writing each input to the slot first; prints counts."""
    from tessarindle import extension as ext
    target = TARGETS[options.targets](ext, options.workdir)
    rng = random.Random(options.seed)
    counts = collections.Counter()
    deadline = time.monotonic() + options.seconds
    handed_over = False
    slot = options.slot
    saved = time.monotonic()
    while time.monotonic() < deadline:
        if time.monotonic() > saved + 2:
            # The counts so far, for the parent when this child dies.
            with open(slot + ".counts", "w") as file:
                json.dump(dict(counts), file)
            saved = time.monotonic()
        data = target.inputs(rng)
        with open(slot, "wb") as file:
            file.write(data)
        try:
            target.run(data)
            counts["ok"] += 1
        except SystemError:
            # An interpreter API misused by the bindings: a finding, like a crash.
            traceback.print_exc()
            sys.exit(3)
        except Exception as error:
            counts[type(error).__name__] += 1
        if options.memory and resident_mib() > options.memory // 2:
            # What the allocator keeps of earlier inputs is not counted against the next one: a
            # child past half the cap hands over to a fresh one, so that the cap is reached only by
            # an input that takes more than half of it.
            handed_over = time.monotonic() < deadline
            break
    print(json.dumps({"counts": dict(counts), "handed_over": handed_over}), flush=True)


def replay(options):
    from tessarindle import extension as ext
    target = TARGETS[options.targets](ext, options.workdir)
    with open(options.replay, "rb") as file:
        data = file.read()
    try:
        target.run(data)
        print("completed")
    except Exception:
        traceback.print_exc()


# ---------------------------------------------------------------------------------------------
# Parent side


def sanitizer_environment(build, memory=0):
    env = dict(os.environ)
    libraries = [subprocess.run(["g++", f"-print-file-name={name}"], capture_output=True, text=True).stdout.strip()
                 for name in ("libasan.so", "libstdc++.so")]
    env["LD_PRELOAD"] = " ".join(libraries)
    # The memory cap also in the child: past it the sanitizer's own watch ends the child with a
    # report. Options of the caller's environment come last and win.
    env["ASAN_OPTIONS"] = ":".join(filter(None, ["detect_leaks=0:allocator_may_return_null=1:abort_on_error=1",
                                                 f"hard_rss_limit_mb={memory}" if memory else "",
                                                 os.environ.get("ASAN_OPTIONS", "")]))
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
    env["PYTHONPATH"] = os.path.join(ROOT, build, "python")
    env["PYTHONHASHSEED"] = "0"
    return env


def signature(log):
    """A finding's kind: the sanitizer summary, or the interpreter's fatal error, or the last line."""
    lines = log.splitlines()
    for line in lines:
        if line.startswith("SUMMARY:") or "runtime error:" in line:
            return line.split("/")[-1][:200] if "runtime error:" in line else line[:200]
    for line in lines:
        if line.startswith("Fatal Python error"):
            return line[:200]
    return (lines[-1] if lines else "no output")[:200]


class Schedule:
    """Which target a job takes next: the one whose children have run for the shortest time so far
    (targets that another job runs come last), so that every target gets about an equal share of
    the campaign's time whatever the speed of its inputs. A target's n-th child gets a seed derived
    from --seed, the target and n, so that a target's inputs repeat whatever the order of turns."""

    def __init__(self, targets, options):
        self.targets = targets
        self.options = options
        self.seconds = dict.fromkeys(targets, 0.0)
        self.children = dict.fromkeys(targets, 0)

    def next_target(self, running):
        return min(self.targets, key=lambda t: (t in running, self.seconds[t], self.targets.index(t)))

    def next_seed(self, target):
        self.children[target] += 1
        return self.options.seed * 1000003 + zlib.crc32(target.encode()) % 7919 * 7919 + self.children[target]

    def charge(self, target, seconds):
        self.seconds[target] += seconds


class Job:
    def __init__(self, number, options, env, schedule):
        self.number = number
        self.options = options
        self.env = env
        self.schedule = schedule
        self.process = None
        self.turn_end = 0.0
        self.directory = tempfile.mkdtemp(prefix=f"fuzz-job{number}-")

    def start(self, end, running=(), same_target=False):
        """Starts a child: on the same target for the rest of its turn (after a child that ended
        early), else on the next target of the schedule for --batch seconds; false when the
        campaign's time is up."""
        now = time.monotonic()
        if not (same_target and self.turn_end - now >= 1.0):
            self.target = self.schedule.next_target(running)
            self.turn_end = now + self.options.batch
        seconds = min(self.turn_end, end) - now
        if seconds < 1.0:
            return False
        self.seed = self.schedule.next_seed(self.target)
        self.slot = os.path.join(self.directory, "slot.bin")
        self.workdir = os.path.join(self.directory, "work")
        shutil.rmtree(self.workdir, ignore_errors=True)
        os.makedirs(self.workdir)
        with open(self.slot, "wb"):
            pass
        if os.path.exists(self.slot + ".counts"):
            os.remove(self.slot + ".counts")
        self.log_path = os.path.join(self.directory, "log.txt")
        self.log = open(self.log_path, "wb")
        command = [sys.executable, os.path.abspath(__file__), "--worker", "--targets", self.target, "--seed",
                   str(self.seed), "--seconds", str(seconds), "--slot", self.slot, "--workdir",
                   self.workdir, "--memory", str(self.options.memory)]
        self.process = subprocess.Popen(command, env=self.env, stdout=subprocess.PIPE, stderr=self.log,
                                        start_new_session=True)
        self.started = time.monotonic()
        return True

    def resident(self):
        """The child's resident memory in MiB (0 once it is gone)."""
        try:
            with open(f"/proc/{self.process.pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1]) // 1024
        except OSError:
            pass
        return 0

    def hung(self):
        """Whether one input has run for longer than --hang seconds (the slot is rewritten before
        each execution); a child still starting up (empty slot) gets --startup seconds."""
        status = os.stat(self.slot)
        limit = self.options.hang_limit if status.st_size else self.options.startup
        return time.time() - status.st_mtime > limit


def save_finding(options, job, kind, log):
    name = f"{job.target}-{job.seed}-{kind}"
    folder = os.path.join(options.out, name)
    os.makedirs(folder, exist_ok=True)
    shutil.copy(job.slot, os.path.join(folder, "input.bin"))
    with open(os.path.join(folder, "log.txt"), "w") as file:
        file.write(log)
    with open(os.path.join(folder, "replay.sh"), "w") as file:
        file.write(f"python3 {os.path.relpath(__file__, ROOT)} --replay {os.path.join(folder, 'input.bin')} "
                   f"--targets {job.target} --build {options.build}\n")
    return folder


# The slowdown of the ASan + UBSan build (-O1) against the release build on the calibration workload,
# as measured on a developer machine: the route search about 7 to 10 times, the readers about 2.
DEFAULT_SLOWDOWN = 10.0
CALIBRATION_ROUTE = {"kind": "far", "overrides": {"grid_size": 0.25, "collision_offset": 0.0, "max_iterations": 20000,
                                                   "clearance_cells": 8, "clearance_weight": 1.0},
                     "b": [100, 10], "waypoints": [], "clearance": 1.0, "layers": None}


def calibrate(options):
    """Times a fixed workload of the native code (a route search within its budget and loads of the
    layout readers' seeds) in this interpreter; prints the seconds of each part."""
    from tessarindle import extension as ext
    parts = {}
    route = Route(ext, options.workdir)
    start = time.perf_counter()
    route.call(CALIBRATION_ROUTE)
    parts["route"] = time.perf_counter() - start
    readers = [Gds(ext, options.workdir), Oasis(ext, options.workdir)]
    start = time.perf_counter()
    for _ in range(20):
        for reader in readers:
            for seed in reader.seeds:
                reader.run(seed)
    parts["layout"] = time.perf_counter() - start
    print(json.dumps(parts), flush=True)


def measure_slowdown(options, env):
    """How many times slower the sanitizer build runs the calibration workload than the reference
    build (each part's ratio, the largest taken: the route search's instrumented inner loops slow
    down far more than the readers' do)."""
    def run(environment):
        workdir = tempfile.mkdtemp(prefix="fuzz-calibration-")
        try:
            result = subprocess.run([sys.executable, os.path.abspath(__file__), "--calibrate", "--workdir", workdir],
                                    env=environment, capture_output=True, text=True, timeout=3600)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)
        if result.returncode != 0:
            sys.exit(f"calibration failed:\n{result.stderr[-2000:]}")
        return json.loads(result.stdout.strip().splitlines()[-1])
    reference_env = dict(os.environ, PYTHONPATH=os.path.join(ROOT, options.reference_build, "python"))
    reference_env.pop("LD_PRELOAD", None)
    reference = run(reference_env)
    sanitized = run(env)
    ratios = {part: sanitized[part] / max(reference[part], 1e-6) for part in reference}
    return max(1.0, *ratios.values()), ratios


def campaign(options):
    targets = options.targets.split(",") if options.targets else list(TARGETS)
    unknown = set(targets) - set(TARGETS)
    if unknown:
        sys.exit(f"unknown targets: {', '.join(sorted(unknown))}")
    os.makedirs(options.out, exist_ok=True)
    env = sanitizer_environment(options.build, options.memory)
    ratios = {}
    if not options.slowdown:
        options.slowdown, ratios = (measure_slowdown(options, env) if options.reference_build
                                    else (DEFAULT_SLOWDOWN, {}))
    # --hang is a time of the unsanitized build: under the sanitizers the same input takes longer.
    options.hang_limit = options.hang * options.slowdown
    print(f"[fuzz] slowdown {options.slowdown:.1f} {json.dumps({k: round(v, 1) for k, v in ratios.items()})}: "
          f"an input running for {options.hang_limit:.0f} s is a hang", flush=True)
    schedule = Schedule(targets, options)
    jobs = [Job(k, options, env, schedule) for k in range(options.jobs)]
    executions = collections.defaultdict(collections.Counter)
    findings = collections.defaultdict(list)
    end = time.monotonic() + 60 * options.minutes
    for job in jobs:
        job.start(end, {other.target for other in jobs if other.process})
    while jobs:
        time.sleep(0.5)
        for job in list(jobs):
            code = job.process.poll()
            if code is None and time.monotonic() > end + options.grace:
                # The campaign is over: an input still running is cut off, not a finding.
                os.killpg(job.process.pid, signal.SIGKILL)
                job.process.wait()
                schedule.charge(job.target, time.monotonic() - job.started)
                job.log.close()
                try:
                    with open(job.slot + ".counts") as file:
                        executions[job.target].update(json.load(file))
                except (OSError, ValueError):
                    pass
                executions[job.target]["cut off"] += 1
                jobs.remove(job)
                shutil.rmtree(job.directory, ignore_errors=True)
                continue
            hung = code is None and job.hung()
            # A child over the memory cap is a finding like a hang, whether the parent sees it here
            # or the sanitizer's watch in the child ends it first.
            over = code is None and not hung and options.memory and job.resident() > options.memory
            if code is None and not hung and not over:
                continue
            if hung or over:
                os.killpg(job.process.pid, signal.SIGKILL)
                job.process.wait()
            schedule.charge(job.target, time.monotonic() - job.started)
            output = job.process.stdout.read().decode(errors="replace").strip().splitlines()
            job.log.close()
            with open(job.log_path, "rb") as file:
                log = file.read().decode(errors="replace")
            handed_over = False
            if code == 0 and not hung and not over and output:
                report = json.loads(output[-1])
                executions[job.target].update(report["counts"])
                handed_over = report["handed_over"]
            else:
                over = over or "rss limit exhausted" in log
                kind = "hang" if hung else "memory" if over else "crash"
                key = f"{job.target}: {kind if hung or over else signature(log)}"
                try:
                    with open(job.slot + ".counts") as file:
                        executions[job.target].update(json.load(file))
                except (OSError, ValueError):
                    pass
                executions[job.target][kind] += 1
                if len(findings[key]) < options.keep:
                    findings[key].append(save_finding(options, job, kind, log))
                else:
                    findings[key].append(None)
                print(f"[fuzz] {kind} in {job.target} (seed {job.seed}): {key}", flush=True)
            # A child that handed over or died keeps its target for the rest of the turn.
            running = {other.target for other in jobs if other is not job}
            if not job.start(end, running, same_target=handed_over or code != 0 or hung or over):
                jobs.remove(job)
                shutil.rmtree(job.directory, ignore_errors=True)
    counts = {t: sum(executions[t].values()) for t in targets}
    total_seconds = sum(schedule.seconds.values())
    rows = {}
    for t in targets:
        # A target's fair share: the executions its own rate gives in an equal share of the time.
        rate = counts[t] / schedule.seconds[t] if schedule.seconds[t] else 0.0
        fair = rate * total_seconds / len(targets)
        rows[t] = {"executions": counts[t], "seconds": round(schedule.seconds[t], 1), "per_second": round(rate, 2),
                   "of_fair_share": round(counts[t] / fair, 2) if fair else 0.0}
    summary = {"targets": {t: dict(executions[t]) for t in targets},
               # Every input run, the ones that crashed or hung included (a child that died reports
               # the counts of its last progress file, up to 2 seconds old).
               "executions": counts, "shares": rows, "slowdown": options.slowdown,
               "hang_limit_seconds": options.hang_limit,
               "findings": {k: {"count": len(v), "saved": [p for p in v if p]} for k, v in sorted(findings.items())}}
    summary["total_executions"] = sum(counts.values())
    summary["entry_point_executions"] = sum(n for t, n in counts.items() if t in ENTRY_POINTS)
    with open(os.path.join(options.out, "summary.json"), "w") as file:
        json.dump(summary, file, indent=1)
    print(json.dumps(summary, indent=1))
    print(f"{'target':14}{'executions':>12}{'seconds':>10}{'per second':>12}{'of fair share':>15}")
    for t, row in rows.items():
        print(f"{t:14}{row['executions']:>12}{row['seconds']:>10}{row['per_second']:>12}{row['of_fair_share']:>15}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=10.0, help="length of the campaign")
    parser.add_argument("--jobs", type=int, default=3, help="child processes at a time")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--targets", default="", help="comma-separated targets (all when empty)")
    parser.add_argument("--batch", type=float, default=60.0, help="seconds per child before the next target")
    parser.add_argument("--hang", type=float, default=30.0,
                        help="seconds of the unsanitized build on one input that count as a hang (multiplied by "
                             "the slowdown)")
    parser.add_argument("--slowdown", type=float, default=0.0,
                        help="how many times slower the sanitizer build runs (0: measured against --reference-build)")
    parser.add_argument("--reference-build", default="",
                        help="an unsanitized build tree whose python/ holds the module, to measure the slowdown")
    parser.add_argument("--memory", type=int, default=3072,
                        help="MiB of resident memory a child may take (0: no cap); beyond it is a finding")
    parser.add_argument("--startup", type=float, default=300.0, help="seconds a child may take to start")
    parser.add_argument("--grace", type=float, default=30.0,
                        help="seconds an input may run past the end of the campaign before it is cut off")
    parser.add_argument("--keep", type=int, default=3, help="inputs saved per distinct finding")
    parser.add_argument("--build", default="build/sanitize", help="build tree whose python/ holds the module")
    parser.add_argument("--out", default="fuzz-findings", help="directory of findings and the summary")
    parser.add_argument("--list", action="store_true", help="list the targets")
    parser.add_argument("--replay", help="run one saved input of --targets (in a sanitizer child)")
    parser.add_argument("--worker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--calibrate", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--seconds", type=float, default=60.0, help=argparse.SUPPRESS)
    parser.add_argument("--slot", help=argparse.SUPPRESS)
    parser.add_argument("--workdir", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.list:
        for name, cls in TARGETS.items():
            print(f"{name:11} {'entry point' if name in ENTRY_POINTS else 'reader'}: {(cls.__doc__ or '').strip()}")
    elif options.worker:
        worker(options)
    elif options.calibrate:
        calibrate(options)
    elif options.replay:
        if os.environ.get("LD_PRELOAD"):
            options.workdir = options.workdir or tempfile.mkdtemp(prefix="fuzz-replay-")
            replay(options)
        else:
            command = [sys.executable, os.path.abspath(__file__), "--replay", options.replay, "--targets",
                       options.targets]
            sys.exit(subprocess.run(command, env=sanitizer_environment(options.build, options.memory)).returncode)
    else:
        campaign(options)


if __name__ == "__main__":
    main()
