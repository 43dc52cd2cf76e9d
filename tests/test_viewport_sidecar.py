"""The sidecar cache of _ViewportScene.open: publishing and reusing sidecars, the file itself
(header, section table, hashes, identity, validation metadata), damaged copies rejected at open
and rebuilt, a damaged block found on first use, the sidecar key, the default cache directory
with its safety checks, temporary names, and the layout cache of the direct field."""

import copy
import os
import struct
import threading
import warnings

import numpy as np
import pytest

import tessarindle
from tessarindle import config
from tessarindle import extension as ext

import gds_bytes as g
from child_process import in_child, run_code
from oasis_format import file_with
from test_viewport_open import element_library, grid_repetition, o_cell, o_circle, o_path, o_place, o_polygon, \
    o_rect, o_text, x_list_repetition

Scene = ext._ViewportScene
MASK = (1 << 64) - 1
PATTERNS = ["solid", "hollow", "\\", "\\\\", "/", "//", "|", "||", "-", "=", "x", "xx", "+", "++", ".", ":"]
FAILED = "Viewport scene sidecar validation failed."


def fnv(data, h=0xCBF29CE484222325):
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & MASK
    return h


def u64(v):
    return struct.pack("<Q", v & MASK)


def text(s):
    return s.encode() + b"\xff"


def fingerprint(tech):
    stream = u64(1)
    for name in sorted(tech.layers):
        spec = tech.layers[name]
        stream += text(name)
        if spec is None:
            stream += u64(0)
            continue
        stream += u64(1) + u64(spec.layer[0]) + u64(spec.layer[1]) + text(spec.description)
        stream += b"".join(u64(int(c)) for c in spec.color) + u64(PATTERNS.index(spec.pattern))
    return fnv(stream)


def sidecar_name(path, tech, top_cell=None):
    key = text(os.path.realpath(path)) + u64(top_cell is not None)
    if top_cell is not None:
        key += text(top_cell)
    return format(fnv(key + u64(fingerprint(tech))), "x") + ".tsvs"


def quiet_open(path, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.open(path, **kwargs)


# ---- Reading a sidecar in the test ------------------------------------------------------------

META_FIELDS = ["blocks", "cells", "layer_entries", "geometries", "placements", "coordinates", "stored_coordinates",
               "rings", "stored_rings", "mesh_vertices", "stored_mesh_vertices", "triangles", "stored_triangles",
               "edges", "stored_edges", "explicit_offsets", "buckets", "grid_entries", "implicit"]


def table(data):
    return [struct.unpack_from("<IIQQ", data, 40 + 24 * i) for i in range(16)]


def sections(data):
    return [data[offset : offset + length] for _, _, offset, length in table(data)]


def file_hash(data):
    parts = sections(data)
    return fnv(b"".join([data[40:424]] + [parts[k - 1] for k in (1, 2, 3, 4, 7, 8, 16)]))


def rebuild(parts):
    """A sidecar of the given 16 sections with a right table, length and file hash."""
    offset, entries = 424, b""
    for number, part in enumerate(parts, 1):
        entries += struct.pack("<IIQQ", number, 0, offset, len(part))
        offset += len(part)
    data = bytearray(b"TSVS" + struct.pack("<HHIIQQQ", 1, 2, 0x01020304, 16, 40, offset, 0) + entries + b"".join(parts))
    struct.pack_into("<Q", data, 32, file_hash(bytes(data)))
    return bytes(data)


def metadata(data):
    meta = sections(data)[15]
    fields = dict(zip(META_FIELDS, struct.unpack_from("<19Q", meta, 24)))
    start = 176 + 136 * fields["cells"] + 8 * fields["layer_entries"]
    blocks = [struct.unpack_from("<IIQQQQ6Q6QQ", meta, start + 144 * k) for k in range(fields["blocks"])]
    return fields, blocks, start


def read_string(data, at):
    (n,) = struct.unpack_from("<Q", data, at)
    return data[at + 8 : at + 8 + n].decode(), at + 8 + n


def change_section(data, number, change):
    parts = sections(data)
    parts[number - 1] = change(bytearray(parts[number - 1]))
    return rebuild([bytes(p) for p in parts])


def patch(part, at, fmt, value):
    struct.pack_into(fmt, part, at, value)
    return part


def first_layer_pattern_at(part):
    _, at = read_string(part, 16)
    _, at = read_string(part, at)
    return at + 4


def not_utf8_layer_name(part):
    """The first layer name that is not empty, its first byte made 0xFF (a stray byte in UTF-8)."""
    (count,) = struct.unpack_from("<Q", part, 0)
    at = 8
    for _ in range(count):
        (length,) = struct.unpack_from("<Q", part, at + 8)
        if length:
            part[at + 16] = 0xFF
            return part
        _, at = read_string(part, at + 8)
        _, at = read_string(part, at)
        at += 8
    raise AssertionError("no layer has a name")


def first_label_anchor_at(part):
    _, at = read_string(part, 24)
    return at + 32


def same_scene(a, b):
    for name in ("cells", "layers", "placements", "labels", "ports"):
        assert getattr(a, name)() == getattr(b, name)(), name
    ga, gb = a.geometry(), b.geometry()
    assert ga["records"] == gb["records"]
    for key in ("coordinates", "ring_ends", "mesh_vertices", "triangles", "edges"):
        assert ga[key].shape == gb[key].shape, key
        assert np.allclose(ga[key], gb[key], rtol=0, atol=1e-9), key


def publish(tmp_path):
    """A layout of every element kind, its in-memory scene, its published scene and sidecar."""
    path = tmp_path / "in.gds"
    path.write_bytes(element_library())
    cache = tmp_path / "cache"
    memory = quiet_open(path, cache_dir="")
    scene = quiet_open(path, cache_dir=str(cache))
    sidecar = cache / sidecar_name(path, config.default_technology)
    return path, cache, memory, scene, sidecar


# ---- Publish and reuse ------------------------------------------------------------------------


@in_child
def test_publish_then_hit(tmp_path):
    path, cache, memory, first, sidecar = publish(tmp_path)
    meta = first.metadata()
    assert (meta["file_backed"], meta["cache_hit"], meta["sidecar_path"]) == (True, False, str(sidecar))
    assert meta["mapped_geometry_bytes"] > 0 and meta["mapped_placement_bytes"] == 160 * meta["placement_count"]
    assert sorted(os.listdir(cache)) == [sidecar.name]  # no temporary file left
    assert os.stat(sidecar).st_mode & 0o777 == 0o600
    second = quiet_open(path, cache_dir=str(cache))
    meta = second.metadata()
    assert (meta["file_backed"], meta["cache_hit"], meta["sidecar_path"]) == (True, True, str(sidecar))
    for scene in (first, second):
        same_scene(memory, scene)
        assert scene.metadata()["hierarchy_depth"] == memory.metadata()["hierarchy_depth"]
        assert scene.metadata()["instance_count"] == memory.metadata()["instance_count"]


def layouts(name):
    """Files whose scenes exercise the tables beyond the element library: degenerate shapes, OASIS
    repetitions with explicit offsets, a deep hierarchy."""
    if name == "degenerate.gds":
        return g.library(g.structure(
            "TOP",
            g.boundary([(0, 0), (100, 0), (200, 0)], layer=1),
            g.box([(5, 5), (5, 5), (5, 5), (5, 5)], layer=2),
            g.path([(0, 0), (100, 0), (100, 100)], 0, layer=3),
            g.boundary([(0, 0), (100, 0), (100, 100), (100, 0)], layer=4),
            g.boundary([(0, 0), (1000, 0), (1000, 1000)], layer=6)))
    if name == "repetitions.oas":
        return file_with(o_cell("TOP")
                         + o_rect(0, 0, 10, 20, repetition=grid_repetition(3, 2, 100, 200))
                         + o_text("t", 7, 8, repetition=x_list_repetition(50, 60))
                         + o_rect(0, 0, 10, 20, layer=2, repetition=x_list_repetition(30, 70, 5))
                         + o_circle(500, 500, 40) + o_polygon([(0, 0), (30, 0), (0, 40)])
                         + o_path([(0, 1000), (100, 1000)], 5)
                         + o_place("LEAF", 1000, 0, repetition=grid_repetition(2, 2, 30, 40))
                         + o_place("LEAF", 0, 3000, repetition=x_list_repetition(10, 20))
                         + o_cell("LEAF") + o_rect(0, 0, 4, 4, layer=7))
    depth = 3000
    cells = [g.structure(f"C{k}", g.sref(f"C{k + 1}", (1, 0))) for k in range(depth)]
    cells.append(g.structure(f"C{depth}", g.boundary([(0, 0), (10, 0), (10, 10), (0, 10)])))
    return g.library(*cells)


@pytest.mark.parametrize("name", ["degenerate.gds", "repetitions.oas", "deep.gds"])
@in_child
def test_published_scenes_equal_in_memory_scenes(tmp_path, name):
    path = tmp_path / name
    path.write_bytes(layouts(name))
    memory = quiet_open(path, cache_dir="")
    cache = str(tmp_path / "cache")
    for hit in (False, True):
        scene = quiet_open(path, cache_dir=cache)
        assert (scene.metadata()["file_backed"], scene.metadata()["cache_hit"]) == (True, hit)
        same_scene(memory, scene)
        for key in ("hierarchy_depth", "instance_count", "bounds", "effective_geometry_count"):
            assert scene.metadata()[key] == memory.metadata()[key], key
    if name == "repetitions.oas":
        _, blocks, _ = metadata((tmp_path / "cache" / os.listdir(cache)[0]).read_bytes())
        assert 14 in {b[0] for b in blocks}  # explicit offsets were written


@in_child
def test_the_file(tmp_path):
    path, _, memory, scene, sidecar = publish(tmp_path)
    data = sidecar.read_bytes()
    magic, major, minor, mark, count, table_at, length, stored_hash = struct.unpack_from("<4sHHIIQQQ", data)
    assert (magic, major, minor, mark, count, table_at, length) == (b"TSVS", 1, 2, 0x01020304, 16, 40, len(data))
    assert data[8:12] == b"\x04\x03\x02\x01"
    offset = 424
    for number, (n, reserved, at, size) in enumerate(table(data), 1):
        assert (n, reserved, at) == (number, 0, offset)
        offset += size
    assert offset == len(data)
    assert stored_hash == file_hash(data)

    identity = sections(data)[0]
    source, at = read_string(identity, 0)
    size, mtime, requested = struct.unpack_from("<QQQ", identity, at)
    name, at = read_string(identity, at + 24)
    top, at = read_string(identity, at)
    stat = os.stat(path)
    assert (source, size, mtime, requested, name, top) == (
        os.path.realpath(path), stat.st_size, stat.st_mtime_ns & MASK, 0, "", memory.metadata()["name"])
    assert struct.unpack_from("<Q", identity, at) == (fingerprint(config.default_technology),)
    assert at + 8 == len(identity)
    assert struct.unpack("<QQ", sections(data)[1]) == (memory.metadata()["top_cell"], memory.metadata()["instance_count"])

    fields, blocks, _ = metadata(data)
    meta = memory.metadata()
    geometry = memory.geometry()
    implicit = fields["implicit"]
    assert sections(data)[15][:4] == b"TSVM"
    assert (fields["cells"], fields["geometries"], fields["placements"]) == (
        meta["cell_count"], meta["geometry_count"], meta["placement_count"])
    assert (fields["coordinates"], fields["rings"], fields["mesh_vertices"], fields["triangles"], fields["edges"]) == (
        len(geometry["coordinates"]), len(geometry["ring_ends"]), meta["mesh_vertex_count"], meta["triangle_count"],
        meta["edge_count"])
    assert 0 < implicit <= sum(r["coordinate_range"][1] == 4 for r in geometry["records"])
    assert fields["stored_coordinates"] == fields["coordinates"] - 4 * implicit
    assert fields["stored_triangles"] == fields["triangles"] - 2 * implicit
    kinds = [(b[0], b[1]) for b in blocks]
    assert kinds == sorted(kinds) and {k for k, _ in kinds} == {5, 6, 9, 10, 11, 12, 13, 15}
    parts = sections(data)
    for kind, _, at, size, _, count, *rest in blocks:
        assert fnv(parts[kind - 1][at : at + size]) == rest[-1]
        assert size == count * {5: 152, 6: 160, 9: 16, 10: 8, 11: 16, 12: 24, 13: 16}.get(kind, size // count)


# ---- Damaged copies -----------------------------------------------------------------------------


def flip(data, at):
    damaged = bytearray(data)
    damaged[at] ^= 0x20
    return bytes(damaged)


def flip_in_section(number):
    def change(data):
        _, _, offset, length = table(data)[number - 1]
        return flip(data, offset + length // 2)
    return change


def swap_first_blocks(data):
    def change(meta):
        _, _, start = metadata(data)
        first, second = meta[start : start + 144], meta[start + 144 : start + 288]
        meta[start : start + 288] = second + first
        return meta
    return change_section(data, 16, change)


DAMAGE = {
    "empty": lambda d: b"",
    "cut in the header": lambda d: d[:39],
    "cut in the section table": lambda d: d[:400],
    "cut by one byte": lambda d: d[:-1],
    "trailing byte": lambda d: d + b"\0",
    "section table gap": lambda d: d[:40 + 24 * 2 + 8] + u64(table(d)[2][2] + 1) + d[40 + 24 * 2 + 16 :],
    "flipped byte in the section table": lambda d: flip(d, 40 + 24 * 4 + 16),
    **{f"flipped byte in section {n}": flip_in_section(n) for n in (1, 2, 3, 4, 7, 16)},
    "section 2 of 24 bytes": lambda d: change_section(d, 2, lambda p: p + bytes(8)),
    "pattern 16": lambda d: change_section(d, 4, lambda p: patch(p, first_layer_pattern_at(p), "<I", 16)),
    "layer name not UTF-8": lambda d: change_section(d, 4, not_utf8_layer_name),
    "anchor 3": lambda d: change_section(d, 7, lambda p: patch(p, first_label_anchor_at(p), "<I", 3)),
    "trailing bytes after the cells": lambda d: change_section(d, 3, lambda p: p + bytes(8)),
    "TSVM cell count": lambda d: change_section(d, 16, lambda p: patch(p, 32, "<Q", metadata(d)[0]["cells"] + 1)),
    "block order": swap_first_blocks,
}


@pytest.mark.robustness
@pytest.mark.parametrize("name", list(DAMAGE))
@in_child
def test_damaged_sidecars_are_rebuilt(tmp_path, name):
    path, cache, memory, _, sidecar = publish(tmp_path)
    intact = sidecar.read_bytes()
    damaged = DAMAGE[name](intact)
    assert damaged != intact
    sidecar.write_bytes(damaged)
    scene = quiet_open(path, cache_dir=str(cache))
    meta = scene.metadata()
    assert (meta["file_backed"], meta["cache_hit"]) == (True, False)
    assert sidecar.read_bytes() == intact
    same_scene(memory, scene)
    assert quiet_open(path, cache_dir=str(cache)).metadata()["cache_hit"]


@pytest.mark.robustness
@in_child
def test_a_damaged_block_fails_on_first_use_and_stays_failed(tmp_path):
    path, cache, _, _, sidecar = publish(tmp_path)
    data = sidecar.read_bytes()
    _, blocks, _ = metadata(data)
    kind, _, at, size, *_ = next(b for b in blocks if b[0] == 5)
    offset = table(data)[kind - 1][2] + at + size // 2
    sidecar.write_bytes(flip(data, offset))
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.metadata()["cache_hit"]  # the open checks no block
    assert scene.cells()
    for method in (scene.geometry, scene.cells, scene.metadata, scene.layers):
        with pytest.raises(RuntimeError, match=FAILED):
            method()


# ---- The key --------------------------------------------------------------------------------------


@in_child
def test_key_and_identity(tmp_path):
    path, cache, _, first, sidecar = publish(tmp_path)
    other = quiet_open(path, cache_dir=str(cache), top_cell="CHILD")
    assert other.metadata()["sidecar_path"] == str(cache / sidecar_name(path, config.default_technology, "CHILD"))
    assert other.metadata()["name"] == "CHILD" and not other.metadata()["cache_hit"]

    original = config.default_technology
    changed = copy.deepcopy(original)
    name = sorted(changed.layers)[0]
    spec = changed.layers[name]
    changed.layers[name] = tessarindle.LayerSpec(spec.layer, spec.description, (1, 2, 3, 4), spec.pattern)
    try:
        config.default_technology = changed
        recoloured = quiet_open(path, cache_dir=str(cache))
    finally:
        config.default_technology = original
    assert recoloured.metadata()["sidecar_path"] == str(cache / sidecar_name(path, changed))
    assert recoloured.metadata()["sidecar_path"] != str(sidecar)

    explicit = quiet_open(path, cache_dir=str(cache), technology=original)
    assert (explicit.metadata()["file_backed"], explicit.metadata()["sidecar_path"]) == (False, "")
    assert len(os.listdir(cache)) == 3

    before = sidecar.read_bytes()
    path.write_bytes(g.library(g.structure("TOP", g.box([(0, 0), (5, 0), (5, 5), (0, 5)], layer=1))))
    stat = os.stat(path)
    os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1000))
    rebuilt = quiet_open(path, cache_dir=str(cache))
    meta = rebuilt.metadata()
    assert (meta["sidecar_path"], meta["cache_hit"], meta["geometry_count"]) == (str(sidecar), False, 1)
    assert sidecar.read_bytes() != before
    assert quiet_open(path, cache_dir=str(cache)).metadata()["cache_hit"]


def many_rectangles(count):
    """A GDSII library of one flat cell of `count` rectangles, written with NumPy."""
    side = int(count**0.5) + 1
    i = np.arange(count)
    x, y = (i % side) * 200, (i // side) * 200
    xy = np.stack([x, y, x + 100, y, x + 100, y + 60, x, y + 60, x, y], axis=1).astype(">i4")
    rec = np.zeros(count, dtype=[("head", ">u2", 8), ("xyh", ">u2", 2), ("xy", ">i4", 10), ("end", ">u2", 2)])
    rec["head"] = (4, 0x0800, 6, 0x0D02, 1, 6, 0x0E02, 0)
    rec["xyh"] = (44, 0x1003)
    rec["xy"] = xy
    rec["end"] = (4, 0x1100)
    library = g.library(g.structure("TOP", b"@BODY@"))
    return library.replace(b"@BODY@", rec.tobytes())


@in_child
def test_a_source_changed_during_the_build_is_not_published(tmp_path):
    path = tmp_path / "in.gds"
    path.write_bytes(many_rectangles(300000))
    cache = tmp_path / "cache"
    done = threading.Event()

    def touch():
        # A new last-write time every few milliseconds until the open returns.
        stamp = os.stat(path).st_mtime_ns
        while not done.is_set():
            stamp += 1000
            os.utime(path, ns=(stamp, stamp))
            done.wait(0.005)

    toucher = threading.Thread(target=touch)
    toucher.start()
    try:
        with pytest.raises(RuntimeError, match="^Viewport source changed while the sidecar was being built.$"):
            quiet_open(path, cache_dir=str(cache))
    finally:
        done.set()
        toucher.join()
    assert os.listdir(cache) == []
    scene = quiet_open(path, cache_dir=str(cache))
    assert scene.metadata()["geometry_count"] == 300000 and scene.metadata()["file_backed"]


@in_child
def test_cache_directory_not_creatable(tmp_path):
    path = tmp_path / "in.gds"
    path.write_bytes(element_library())
    (tmp_path / "file").write_bytes(b"")
    scene = quiet_open(path, cache_dir=str(tmp_path / "file" / "cache"))
    assert (scene.metadata()["file_backed"], scene.metadata()["sidecar_path"]) == (False, "")


# ---- Default cache directory, safe forms, temporary names ---------------------------------------


def run(code, env):
    base = {k: v for k, v in os.environ.items() if k not in ("XDG_CACHE_HOME", "HOME", "TMPDIR")}
    result = run_code(code, env={**base, **env})
    return result.stdout.strip()


OPEN_DEFAULT = """
    import warnings
    from tessarindle import extension as ext
    warnings.simplefilter("ignore")
    meta = ext._ViewportScene.open({path!r}).metadata()
    print(meta["file_backed"], meta["sidecar_path"])
"""


def make_layout(tmp_path):
    path = tmp_path / "in.gds"
    path.write_bytes(element_library())
    return path


@pytest.mark.parametrize("variables, directory", [
    ({"XDG_CACHE_HOME": "xdg", "HOME": "home"}, "xdg/tessarindle/live-viewer"),
    ({"XDG_CACHE_HOME": "", "HOME": "home"}, "home/.cache/tessarindle/live-viewer"),
    ({"HOME": ""}, f"tmp/tessarindle-{os.geteuid()}/live-viewer"),
])
@in_child
def test_default_cache_directory(tmp_path, variables, directory):
    layout = make_layout(tmp_path)
    (tmp_path / "tmp").mkdir()
    env = {k: (str(tmp_path / v) if v else "") for k, v in variables.items()}
    env["TMPDIR"] = str(tmp_path / "tmp")
    backed, sidecar = run(OPEN_DEFAULT.format(path=str(layout)), env).split()
    assert backed == "True"
    assert os.path.dirname(sidecar) == str(tmp_path / directory)
    if directory.startswith("tmp/"):
        assert os.stat(tmp_path / "tmp" / f"tessarindle-{os.geteuid()}").st_mode & 0o777 == 0o700


def world_writable(root, _):
    root.mkdir(mode=0o700)
    root.chmod(0o777)


def group_writable(root, _):
    root.mkdir(mode=0o700)
    root.chmod(0o770)


def foreign_owned(root, _):
    root.mkdir(mode=0o700)
    os.chown(root, 54321, 54321)


def symlinked(root, elsewhere):
    root.symlink_to(elsewhere, target_is_directory=True)


@pytest.mark.parametrize("prepare", [
    "world_writable", "group_writable",
    pytest.param("foreign_owned", marks=pytest.mark.skipif(os.geteuid() != 0, reason="chown needs root")),
    "symlinked",
])
@in_child
def test_unsafe_per_user_directory_switches_caching_off(tmp_path, prepare):
    layout = make_layout(tmp_path)
    prepare = globals()[prepare]
    (tmp_path / "tmp").mkdir()
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    root = tmp_path / "tmp" / f"tessarindle-{os.geteuid()}"
    prepare(root, elsewhere)
    backed, *rest = run(OPEN_DEFAULT.format(path=str(layout)), {"HOME": "", "TMPDIR": str(tmp_path / "tmp")}).split()
    assert (backed, rest) == ("False", [])
    assert os.listdir(elsewhere) == []
    if not root.is_symlink():
        assert os.listdir(root) == []


PLANTED = """
    import os, warnings
    from tessarindle import extension as ext
    warnings.simplefilter("ignore")
    sidecar = os.path.join({cache!r}, {name!r})
    for k in range({planted}):
        os.symlink({victim!r}, sidecar + ".tmp.%d.%d" % (os.getpid(), k))
    try:
        meta = ext._ViewportScene.open({path!r}, cache_dir={cache!r}).metadata()
        print(meta["file_backed"], meta["sidecar_path"] == sidecar)
    except RuntimeError as error:
        print(error)
"""


@pytest.mark.parametrize("planted, outcome", [
    (3, "True True"),
    (64, "Unable to publish the viewport sidecar."),
])
@in_child
def test_planted_links_at_temporary_names_are_not_followed(tmp_path, planted, outcome):
    layout = make_layout(tmp_path)
    cache = tmp_path / "cache"
    cache.mkdir()
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep")
    name = sidecar_name(layout, config.default_technology)
    code = PLANTED.format(cache=str(cache), name=name, planted=planted, victim=str(victim), path=str(layout))
    assert run(code, {"HOME": str(tmp_path / "home")}) == outcome
    assert victim.read_bytes() == b"keep"
    links = [p for p in cache.iterdir() if p.is_symlink()]
    assert len(links) == planted
    published = [p.name for p in cache.iterdir() if not p.is_symlink()]
    assert published == ([name] if planted < 64 else [])


# ---- Layout cache -----------------------------------------------------------------------------------


def make_flat_layout(tmp_path):
    """A flat top cell of 75,000 rectangles on two layers: it gets a direct field."""
    boxes = [g.box([(x, y), (x + 50, y), (x + 50, y + 50), (x, y + 50)], layer=1 + (x // 100) % 2)
             for x in range(0, 300 * 100, 100) for y in range(0, 250 * 100, 100)]
    path = tmp_path / "flat.gds"
    path.write_bytes(g.library(g.structure("TOP", *boxes)))
    return path


@in_child
def test_layout_cache(tmp_path):
    flat_layout = make_flat_layout(tmp_path)
    cache = tmp_path / "cache"
    memory = quiet_open(flat_layout, cache_dir="")
    first = quiet_open(flat_layout, cache_dir=str(cache)).metadata()
    field = cache / (sidecar_name(flat_layout, config.default_technology)[:-5] + ".tsvl")
    assert (first["direct_field_path"], first["direct_field_cache_hit"]) == (str(field), False)
    assert first["direct_field_plane_count"] == 2
    for key in ("direct_field_width", "direct_field_height", "direct_field_plane_count"):
        assert first[key] == memory.metadata()[key]
    values = first["direct_field_width"] * first["direct_field_height"] * 2
    assert (first["mapped_direct_field_bytes"], first["retained_direct_field_bytes"]) == (4 * values, 0)
    assert os.stat(field).st_mode & 0o777 == 0o600
    intact = field.read_bytes()
    assert intact[:4] == b"TSVL" and len(intact) == 112 + 16 * 2 + 4 * values
    assert struct.unpack_from("<Q", intact, 24)[0] == struct.unpack_from("<Q", (cache / field.name).with_suffix(
        ".tsvs").read_bytes(), 32)[0]

    second = quiet_open(flat_layout, cache_dir=str(cache)).metadata()
    assert (second["cache_hit"], second["direct_field_cache_hit"]) == (True, True)

    stale = bytearray(intact)
    stale[24] ^= 1  # another sidecar's hash
    negative = bytearray(intact)
    struct.pack_into("<f", negative, len(negative) - 4, -1.0)
    for damaged in (bytes(stale), bytes(negative), intact[:-4]):
        field.write_bytes(damaged)
        meta = quiet_open(flat_layout, cache_dir=str(cache)).metadata()
        assert (meta["cache_hit"], meta["direct_field_cache_hit"], meta["direct_field_path"]) == (True, False, str(field))
        assert field.read_bytes() == intact
    assert sorted(p.suffix for p in cache.iterdir()) == [".tsvl", ".tsvs"]

    # Values whose file hash was made right again: only zeros and positive finite values pass.
    for bits, accepted in [(0x80000000, True), (0x7F7FFFFF, True), (0x80000001, False), (0xBF800000, False),
                           (0x7F800000, False), (0x7FC00000, False)]:
        for at in (112 + 16 * 2, len(intact) - 4):
            changed = bytearray(intact)
            struct.pack_into("<I", changed, at, bits)
            struct.pack_into("<Q", changed, 32, fnv(changed[40:]))
            field.write_bytes(bytes(changed))
            meta = quiet_open(flat_layout, cache_dir=str(cache)).metadata()
            assert meta["direct_field_cache_hit"] == accepted, (hex(bits), at)
            assert field.read_bytes() == (bytes(changed) if accepted else intact)
            field.write_bytes(intact)


@in_child
def test_threads_opening_one_file_at_once(tmp_path):
    layout = make_layout(tmp_path)
    cache = str(tmp_path / "cache")
    memory = quiet_open(layout, cache_dir="")
    results, errors = [], []

    def worker():
        try:
            results.append(quiet_open(layout, cache_dir=cache))
        except Exception as error:  # noqa: BLE001 - reported below
            errors.append(error)

    threads = [threading.Thread(target=worker) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == [] and len(results) == 6
    for scene in results:
        assert scene.metadata()["file_backed"]
        same_scene(memory, scene)
    assert len(os.listdir(cache)) == 1


def mixed_library(pairs=6000):
    """Rectangles (either way round, from any corner) between twelve-point stars, a placed cell of
    rectangles and a path: the staged records of the top cell fill several of the in-memory
    staging blocks."""
    corners = [(0, 0), (100, 0), (100, 60), (0, 60)]
    elements = []
    for k in range(pairs):
        x, y = (k % 100) * 300, (k // 100) * 300
        turn = corners[k % 4:] + corners[:k % 4]
        ring = turn if k % 2 else turn[::-1]
        elements.append(g.boundary([(x + a, y + b) for a, b in ring], layer=1 + k % 3))
        angles = (np.arange(12) + 0.5) * np.pi / 6
        radii = np.where(np.arange(12) % 2, 40, 90)
        star = np.stack([np.cos(angles) * radii + x + 150, np.sin(angles) * radii + y + 150], axis=1).round()
        elements.append(g.boundary([tuple(int(v) for v in p) for p in star], layer=2))
    elements.append(g.path([(0, -500), (3000, -500)], 40, layer=4))
    elements.append(g.aref("CHILD", 3, 2, (0, -5000), (900, -5000), (0, -4000)))
    child = g.structure("CHILD", *[g.box([(i * 50, 0), (i * 50 + 30, 0), (i * 50 + 30, 80), (i * 50, 80)], layer=5)
                                   for i in range(5)])
    return g.library(g.structure("TOP", *elements), child)


@in_child
def test_in_memory_scenes_derive_rectangles_and_read_as_published(tmp_path):
    """A scene held in memory leaves the table entries of its rectangles out (they follow from the
    bounds and the corner word) and answers every read as the published scene does."""
    path = tmp_path / "mixed.gds"
    path.write_bytes(mixed_library())
    memory = quiet_open(path, cache_dir="")
    published = quiet_open(path, cache_dir=str(tmp_path / "cache"))
    same_scene(memory, published)
    meta = memory.metadata()
    rectangles = 6000 + 5
    # The sidecar keeps no entries for rectangles either, but it keeps the stars' mesh vertices and
    # edges, which the in-memory scene reads from their rings, and the points of every star, where
    # the in-memory scene keeps those of the first (the others are its moved), and its records are
    # packed into 104 bytes where the sidecar's take 152. Beyond that the in-memory scene holds
    # little more: far less than the 304 bytes of a rectangle's entries.
    extra = meta["retained_geometry_bytes"] - published.metadata()["mapped_geometry_bytes"]
    ring_meshes = 6000 * 12 * (16 + 16) + 5999 * 12 * 16
    narrower = (152 - 104) * meta["geometry_count"]
    assert -ring_meshes - narrower <= extra < -ring_meshes - narrower + 100 * rectangles, extra
    (x0, y0), (x1, y1) = meta["bounds"]
    views = [(x0, y0, x1, y1, 1024.0, 768.0), (0.0, 0.0, 1.0, 1.0, 800.0, 600.0), (-0.5, -5.5, 2.5, -3.0, 400.0, 300.0)]
    for a, b, c, d, w, h in views:
        assert memory.query(a, b, c, d, viewport_width=w, viewport_height=h) == \
            published.query(a, b, c, d, viewport_width=w, viewport_height=h)
        for mode in ("filled", "outline"):
            options = dict(generation=1, content_width=64, content_height=48, viewport_width=64, viewport_height=48,
                           viewport_pixel_x=0, viewport_pixel_y=0, effective_dpr=1.0, display_mode=mode,
                           max_depth=0, hidden_layers=None)
            assert memory.raster(a, b, c, d, **options) == published.raster(a, b, c, d, **options)
    hits = 0
    for x, y in [(0.05, 0.03), (0.15, 0.15), (0.12, 0.19), (3.05, 0.03), (0.07, -4.96), (0.95, -4.0), (1.5, -0.5)]:
        picked = memory.pick(x, y)
        assert picked == published.pick(x, y), (x, y)
        hits += picked is not None
    assert hits >= 4


def far_star(x, y, points=12):
    angles = (np.arange(points) + 0.5) * 2 * np.pi / points
    radii = np.where(np.arange(points) % 2, 40, 90)
    return [(int(round(np.cos(a) * r)) + x, int(round(np.sin(a) * r)) + y) for a, r in zip(angles, radii)]


@in_child
def test_in_memory_points_past_32_bits_read_as_published(tmp_path):
    """Stored points that all fit in 32 bits are held in 32 bits; a point past that range (25 mm
    from the origin, in units of 1e-5 µm) moves every point to 64 bits mid-build, and the in-memory
    scene, from a file and from a component, still answers as the published one does. Stars after
    the far one copy earlier stars (their points are those moved) or are their own."""
    near = [(k * 300, (k % 3) * 200) for k in range(8)]
    shapes = [far_star(x, y) for x, y in near[:4]]
    shapes.append(far_star(25_000_000, -24_000_000, points=10))  # nm: past 2^31 internal units
    shapes += [far_star(x, y) for x, y in near[4:]] + [far_star(50, 7, points=14)]
    path = tmp_path / "far.gds"
    path.write_bytes(g.library(g.structure("TOP", *[g.boundary(s, layer=1) for s in shapes])))
    memory = quiet_open(path, cache_dir="")
    published = quiet_open(path, cache_dir=str(tmp_path / "cache"))
    same_scene(memory, published)
    top = ext.Component("TOP", config.default_technology)
    for s in shapes:
        top.add((1, 0), ext.Polygon(np.array(s) / 1000.0))
    component = Scene.from_component(top)
    for key in ("coordinates", "mesh_vertices"):
        a, b = component.geometry()[key], memory.geometry()[key]
        assert a.shape == b.shape and np.allclose(a, b, rtol=0, atol=1e-9), key
    (x0, y0), (x1, y1) = memory.metadata()["bounds"]
    for box in [(x0, y0, x1, y1), (-0.2, -0.2, 2.5, 0.8), (24999.8, -24000.2, 25000.2, -23999.8)]:
        for scene in (memory, component):
            assert scene.query(*box, viewport_width=800.0, viewport_height=600.0) == \
                published.query(*box, viewport_width=800.0, viewport_height=600.0), box
    for x, y in [(0.0, 0.0), (0.9, 0.0), (1.5, 0.4), (25000.0, -24000.0), (0.05, 0.007)]:
        assert memory.pick(x, y) == published.pick(x, y) == component.pick(x, y), (x, y)
        assert memory.pick(x, y) is not None, (x, y)
