"""Seeded mutation sweep of every reader: object files, JSON stores, Touchstone files, mask texts
and expression texts. Intact inputs load equal; mutated ones either load or raise an ordinary
Python exception, never crash or hang. Each sweep is deterministic and bounded in count and time
(the sanitizer stage of CI runs them with `-m robustness`)."""

import json
import random
import time
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

pytestmark = pytest.mark.robustness

# Per reader: at most this many mutated inputs, and no new one after this many seconds.
MUTATIONS = 1500
SECONDS = 15.0
EXTREMES = [0, -1, 1, 2**31, -(2**31) - 1, 2**53 + 1, 2**62, 2**63 - 1, -(2**63), 2**63, 2**64, 1e300, -1e300,
            0.5, 1e-300, "", "x", None, True, [], {}, [0, 0], [2**63 - 1, -(2**63)]]


def mutations(data, seed, tokens=()):
    """Deterministic mutated copies of `data` (bytes): byte changes, insertions, deletions,
    duplicated and swapped slices, truncations, and tokens (bytes) put in at random places."""
    rng = random.Random(seed)
    deadline = time.monotonic() + SECONDS
    for _ in range(MUTATIONS):
        if time.monotonic() > deadline:
            return
        damaged = bytearray(data)
        for _ in range(rng.choice((1, 1, 2, 3, 8))):
            kind = rng.randrange(7)
            at = rng.randrange(len(damaged) + 1)
            if kind == 0 and damaged:
                damaged[min(at, len(damaged) - 1)] = rng.randrange(256)
            elif kind == 1:
                damaged[at:at] = bytes([rng.choice((0, 0xFF, 0x7F, 0x80, ord("9"), ord("("), ord("-")))])
            elif kind == 2:
                del damaged[at : at + rng.randint(1, 8)]
            elif kind == 3:
                end = min(len(damaged), at + rng.randint(1, 16))
                damaged[at:at] = damaged[at:end] * rng.randint(1, 4)
            elif kind == 4 and tokens:
                damaged[at:at] = rng.choice(tokens)
            elif kind == 5 and damaged:
                damaged[min(at, len(damaged) - 1)] ^= 1 << rng.randrange(8)
            else:
                del damaged[at:]
        yield bytes(damaged)


def survives(read, damaged):
    """Runs the reader on one mutated input: any result or an ordinary exception is fine."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            read(damaged)
        except (RuntimeError, ValueError, TypeError, KeyError, IndexError, OverflowError, MemoryError,
                UnicodeError, AttributeError, ZeroDivisionError):
            return False
    return True


def sweep(read, data, seed, tokens=()):
    outcomes = [survives(read, damaged) for damaged in mutations(data, seed, tokens)]
    assert len(outcomes) >= 20  # the time budget still covers a meaningful sweep
    return outcomes


def shapes():
    path = ext.Path((0, 0), 0.5).segment([(3, 0), (3, 2)]).arc(0, 90, radius=2).bezier([(1, 1), (2, -1)])
    return [
        ext.Rectangle((0, 0), (2, 3), rotation=30),
        ext.Polygon([(0, 0), (5, 0), (5, 5)], holes=[[(1, 1), (2, 1), (2, 2)]]),
        ext.Circle(2, (1, 1), inner_radius=1, sector=(0, 90)),
        ext.Label("a", (1, 2)),
        path,
        ext.Expression("t", [("a", 2.0), ("y", "a * t ^ 2")]),
        ext.MaskSpec((1, 0)) + ext.MaskSpec((2, 0)) * ext.MaskSpec((3, 0)),
        ext.Properties(k=[1, 2.5, "x"], b=b"\x00"),
        ext.GaussianPort((1, 2, 3), (0, 1, 1), 2, waist_position=1, polarization_angle=30),
        ext.FiberPort((0, 0, 0), (1, 0, 0), (3, 2), (-1, 1), [(ext.Rectangle((0, 0), (1, 1)), sorvex.Medium())],
                      polarization="TE"),
        ext.Extruded(sorvex.Medium(), ext.Circle(1, (0, 0)), (0, 1), (0.1, 0), axis="y"),
        ext.Polyhedron(sorvex.Medium(), [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
                       [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]),
    ]


def test_object_file_mutations(tmp_path):
    original = tmp_path / "original.tsr"
    objects = shapes()
    ext.write_tsr(original, *objects, {"nested": [1, (2, 3)]}, -(2**40))
    loaded = ext.load_full_tsr(original, set_config=False)
    assert list(loaded[: len(objects)]) == objects
    damaged_path = tmp_path / "damaged.tsr"

    def read(data):
        damaged_path.write_bytes(data)
        ext.load_full_tsr(damaged_path, set_config=False)
        stream = ext.TsrStream(damaged_path, set_config=False)
        stream.contents(False)
        stream.close()

    outcomes = sweep(read, original.read_bytes(), seed=101)
    assert not all(outcomes)


def json_leaves(value, path=()):
    if isinstance(value, dict):
        for key, item in value.items():
            yield from json_leaves(item, path + (key,))
    elif isinstance(value, list):
        for index, item in enumerate(value):
            yield from json_leaves(item, path + (index,))
    yield path


def test_json_store_mutations():
    objects = shapes()
    _, data = ext._export(*objects)
    loaded, _ = ext._import(byte_repr=data)
    assert loaded == objects

    def read(text):
        ext._import(byte_repr=text)

    outcomes = sweep(read, data, seed=202, tokens=(b"[", b"]", b"{", b'"', b"null", b"9223372036854775808", b"-1e400"))
    assert not all(outcomes)
    # Values swapped for extreme ones, one member at a time, in well-formed documents.
    document = json.loads(data)
    paths = list(json_leaves(document))
    rng = random.Random(203)
    deadline = time.monotonic() + SECONDS
    for _ in range(MUTATIONS):
        if time.monotonic() > deadline:
            break
        edited = json.loads(data)
        where = rng.choice(paths)
        if not where:
            continue
        parent = edited
        for key in where[:-1]:
            parent = parent[key]
        parent[where[-1]] = rng.choice(EXTREMES)
        survives(read, json.dumps(edited).encode())


TOUCHSTONE = b"""! two ports
# GHz S RI R 50
1.0 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8
2.0 -0.1 0.2 -0.3 0.4 -0.5 0.6 -0.7 0.8
"""


def test_touchstone_mutations(tmp_path):
    path = tmp_path / "file.s2p"
    path.write_bytes(TOUCHSTONE)
    s, f = ext.load_snp(str(path))
    np.testing.assert_allclose(f, [1e9, 2e9])
    np.testing.assert_allclose(s[1], [[-0.1 + 0.2j, -0.5 + 0.6j], [-0.3 + 0.4j, -0.7 + 0.8j]])

    def read(data):
        path.write_bytes(data)
        ext.load_snp(str(path))

    tokens = (b"\n", b"#", b"!", b" [Version] 2.0\n", b"[Number of Ports] 99999\n", b"1e308 ", b"nan ", b" MA", b" DB")
    outcomes = sweep(read, TOUCHSTONE, seed=303, tokens=tokens)
    assert not all(outcomes)


def test_mask_text_mutations():
    layers = {"CORE": ext.LayerSpec((1, 0), "core"), "CLAD": ext.LayerSpec((2, 0), "clad")}
    technology = ext.Technology("Mutations", "1", layers, [], {}, sorvex.Medium())
    text = "(('CORE' + (3, 0)) * 'CLAD' - (4, 1)**0.5)@(1, -2) ^ ((5, 0)**(-0.25))"
    mask = ext.MaskSpec.parse(text, technology)
    assert ext.MaskSpec.parse(mask.format(technology=technology), technology) == mask

    def read(data):
        ext.MaskSpec.parse(data.decode("utf-8", "replace"), technology)

    tokens = (b"(", b")", b"**", b"@", b"'", b"1e400", b"9223372036854775808", b"+", b"*", b"^", b"(1, 0)")
    outcomes = sweep(read, text.encode(), seed=404, tokens=tokens)
    assert not all(outcomes)


def test_expression_text_mutations():
    text = "if(x - 1, sqrt(abs(x)) * pi, max(x, -2) ^ 3) + a % 7 - exp(-x) / (1 + x^2)"
    expression = ext.Expression("x", [("a", 4.0), ("y", text)])
    assert expression(0.5)[1] == pytest.approx(max(0.5, -2) ** 3 + 4 % 7 - np.exp(-0.5) / 1.25)

    def read(data):
        candidate = ext.Expression("x", [("a", 4.0), ("y", data.decode("utf-8", "replace"))])
        candidate(0.5)

    tokens = (b"(", b")", b",", b"^", b"-", b"1e308", b"x", b"if(", b"sqrt", b"((((", b"))))")
    outcomes = sweep(read, text.encode(), seed=505, tokens=tokens)
    assert not all(outcomes)


def test_oasis_layout_mutations(tmp_path):
    technology = ext.Technology("Mutations", "1", {}, [], {}, sorvex.Medium())
    leaf = ext.Component("LEAF", technology)
    leaf.add((1, 0), ext.Rectangle((0, 0), (2, 1)), ext.Polygon([(0, 0), (3, 0), (1, 2)]), ext.Label("t", (1, 1)))
    leaf.add((2, 0), ext.Path((0, 0), 0.5).segment((5, 0)).segment((5, 5)), ext.Circle(1, (5, 5)))
    leaf.properties["p"] = ["s", 1, 0.5]
    top = ext.Component("TOP", technology)
    top.add_reference(ext.Reference(leaf, (1, 2), columns=3, rows=2, spacing=(10, 20)))
    top.add_reference(ext.Reference(leaf, (0, 0), rotation=30, scaling=2))
    intact = tmp_path / "intact.oas"
    path = tmp_path / "mutated.oas"
    for level, seed in ((0, 606), (9, 607)):
        ext.write_layout(intact, top, compression_level=level, paths_to_polygons=False)
        loaded = ext.load_layout(intact, technology=technology)
        assert sorted(loaded) == ["LEAF", "TOP"]
        assert {layer: len(items) for layer, items in loaded["LEAF"].structures.items()} == {(1, 0): 2, (2, 0): 2}
        assert len(loaded["TOP"].references) == 2

        def read(data):
            path.write_bytes(data)
            ext.load_layout(path, technology=technology)

        tokens = (b"\x22\x00", b"\x14\xff", b"\x80\x80\x80", b"\x1c\xf6", b"\xff" * 10, b"\x07" + b"\xff" * 8)
        outcomes = sweep(read, intact.read_bytes(), seed=seed, tokens=tokens)
        assert not all(outcomes)


def test_gds_reader_mutations(tmp_path):
    import gds_bytes as g
    technology = ext.Technology("Mutations", "1", {}, [], {}, sorvex.Medium())
    leaf = ext.Component("LEAF", technology)
    for shape in shapes()[:5]:
        leaf.add((1, 0), shape)
    top = ext.Component("TOP", technology)
    top.add_reference(ext.Reference(leaf, (3, 4), rotation=90, columns=3, rows=2, spacing=(10, 20)))
    top.add_reference(ext.Reference(leaf, (-3, 4), rotation=30, x_reflection=True, scaling=2))
    original = tmp_path / "original.gds"
    ext.write_layout(original, top, paths_to_polygons=False)
    data = original.read_bytes()
    extra = g.structure("EXTRA", g.label("t", (1, 2), anchor=5, angle=90), g.box([(0, 0), (4, 0), (4, 2), (0, 2)]),
                        g.path([(0, 0), (100, 0)], 20, path_type=4, extensions=(10, 30)),
                        g.element(g.BOUNDARY, g.int16(g.LAYER, 1), g.int16(g.DATATYPE, 0),
                                  g.xy((0, 0), (5, 0), (5, 5), (0, 0)), g.properties([(3, "p"), (3, "q")])))
    data = data[:-4] + extra + data[-4:]
    original.write_bytes(data)

    def summary(result):
        return {name: (sorted(map(repr, (s for layer in c.structures.values() for s in layer))),
                       sorted(map(repr, c.references)), sorted(map(repr, (x for layer in c.labels.values() for x in layer))))
                for name, c in result.items()}

    first = ext.load_layout(original, technology=technology)
    second = ext.load_layout(original, technology=technology)
    assert sorted(first) == ["EXTRA", "LEAF", "TOP"] and summary(first) == summary(second)
    damaged_path = tmp_path / "damaged.gds"

    def read(damaged):
        damaged_path.write_bytes(damaged)
        ext.load_layout(damaged_path, technology=technology)

    tokens = (g.record(g.ENDEL), g.record(g.ENDSTR), g.int16(g.LAYER, -1), g.xy((2**31 - 1, -(2**31))),
              g.record(g.COLROW, g.INT16, b"\xff\xff\xff\xff"), g.real(g.MAG, 1e30), g.record(g.XY, g.INT32),
              g.text(g.SNAME, "TOP"), g.int16(g.PROPATTR, 1), b"\xff\xff", b"\x00\x04")
    outcomes = sweep(read, data, seed=616, tokens=tokens)
    assert not all(outcomes)
