"""Damaged OASIS files: every truncation and a few hundred byte corruptions of two small files
(one with CBLOCKs) raise RuntimeError or load; none crashes or hangs."""

import random
import warnings

import pytest

import sorvex

import tessarindle as tr

from oasis_format import end, sint, start, string, uint

pytestmark = pytest.mark.robustness

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())


def written_file(tmp_path, level):
    leaf = tr.Component("LEAF", TECHNOLOGY)
    leaf.add((1, 0), tr.Rectangle((0, 0), (2, 1)), tr.Polygon([(0, 0), (3, 0), (1, 2)]))
    leaf.add((2, 0), tr.Circle(1, (5, 5)), tr.Label("text", (1, 1)))
    leaf.add((3, 0), tr.Path((0, 0), 0.5).segment((5, 0)).segment((5, 5)))
    leaf.properties["cell"] = ["a", 1, 0.5]
    top = tr.Component("TOP", TECHNOLOGY)
    top.add_reference(tr.Reference(leaf, (1, 2), columns=3, rows=2, spacing=(10, 20)))
    top.add_reference(tr.Reference(leaf, (0, 0), rotation=30, scaling=2))
    path = tmp_path / f"intact{level}.oas"
    top.write_oas(path, compression_level=level, paths_to_polygons=False,
                  library_properties=tr.Properties(owner="me"))
    return path.read_bytes()


def summary(components):
    out = {}
    for name, component in components.items():
        shapes = sorted((layer, type(s).__name__, round(s.area(), 9))
                        for layer, items in component.structures.items() for s in items)
        out[name] = (shapes, sorted(r.component.name for r in component.references))
    return out


def outcome(path, data):
    path.write_bytes(data)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            tr.load_layout(path, technology=TECHNOLOGY)
        except RuntimeError:
            return False
    return True


@pytest.mark.parametrize("level", [0, 9])
def test_damaged_files(tmp_path, level):
    data = written_file(tmp_path, level)
    path = tmp_path / "damaged.oas"
    intact = summary(tr.load_layout(tmp_path / f"intact{level}.oas", technology=TECHNOLOGY))
    assert outcome(path, data)
    assert summary(tr.load_layout(path, technology=TECHNOLOGY)) == intact
    # Every truncation fails: the END record is missing or cut.
    for length in range(len(data)):
        assert not outcome(path, data[:length]), length
    # Byte corruptions either load or raise RuntimeError.
    rng = random.Random(level + 61)
    results = []
    for _ in range(300):
        damaged = bytearray(data)
        for _ in range(rng.choice((1, 1, 2, 4))):
            at = rng.randrange(len(damaged))
            damaged[at] = rng.randrange(256) if rng.random() < 0.5 else damaged[at] ^ (1 << rng.randrange(8))
        results.append(outcome(path, bytes(damaged)))
    assert not all(results)


def test_hostile_counts_do_not_allocate(tmp_path):
    path = tmp_path / "hostile.oas"
    body = uint(14) + string("A")
    huge_list = uint(21) + bytes([0x3B]) + uint(1) + uint(0) + uint(4) + uint(16777214) + b"\x50"
    huge_string = uint(5) + uint(60 * 2**20) + b"abc"
    huge_values = uint(28) + bytes([0xF4]) + string("p") + uint(16777216)
    huge_repetition = uint(20) + bytes([0xDF]) + uint(1) + uint(0) + uint(1) + sint(0) + sint(0) + uint(4) + uint(16777214) + uint(1)
    for record in (huge_list, huge_string, huge_values, huge_repetition):
        data = start() + body + record
        assert not outcome(path, data)
        assert not outcome(path, data + end())
