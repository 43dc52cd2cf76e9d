"""The bound on what a layout file expands into when it is loaded: a file of a few hundred bytes whose
arrays and repetitions, or a file of a few kilobytes whose compressed records or modal reuse would
take gigabytes, is refused before the memory is taken, in normal, compact and spilled mode; the bound
follows the file's size and `config.layout_expansion_ratio`; files with large arrays within it load as
before."""

import resource
import struct
import time

import pytest

import tessarindle as tr
import sorvex  # provided once tessarindle is imported

import gds_bytes as g
import oasis_expansion
import oasis_format as o
from build_slowdown import build_slowdown
from child_process import in_child

pytestmark = pytest.mark.robustness

TECHNOLOGY = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
BOUND_MESSAGE = "layout expansion exceeds the bound of {} bytes for a file of {} bytes"


def address_space_limit(headroom):
    """Limits this process to `headroom` bytes more address space than it holds now: an expansion
    that is refused only once it is made runs out of memory instead."""
    with open("/proc/self/status") as status:
        held = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    resource.setrlimit(resource.RLIMIT_AS, (held + headroom, resource.RLIM_INFINITY))


def gds_skewed_aref(columns, rows, step=20, padding=b""):
    """A cell with a triangle and a top cell placing it in an AREF whose corners are skewed (so it
    cannot stay one array reference); the counts are written unsigned, as a damaged file holds them."""
    colrow = g.record(g.COLROW, g.INT16, struct.pack(">HH", columns, rows))
    corners = g.xy((0, 0), (columns * step, 5), (3, rows * step))
    top = g.structure("TOP", g.element(g.AREF, g.text(g.SNAME, "C"), colrow, corners, padding))
    return g.library(g.structure("C", g.boundary([(0, 0), (10, 0), (10, 10)])), top)


def oas_property_array(side, value_size):
    """A placement of a small cell in a skewed side × side grid (OASIS type 8) with one property of
    `value_size` bytes, which every reference it becomes holds a copy of."""
    body = o.uint(14) + o.string("C") + o.uint(20) + bytes([0x7B]) + o.uint(1) + o.uint(0) + o.uint(4) + o.uint(4)
    body += o.sint(0) + o.sint(0)
    body += o.uint(14) + o.string("TOP") + o.uint(17) + bytes([0xBC]) + o.string("C") + o.sint(0) + o.sint(0)
    body += o.uint(8) + o.uint(side - 2) + o.uint(side - 2) + o.gdelta(20, 1) + o.gdelta(1, 20)
    body += o.uint(28) + bytes([0x14]) + o.string("p") + o.uint(10) + o.string("v" * value_size)
    return o.file_with(body)


def oas_rectangles(records, side, x_step=1):
    """One cell of `records` rectangles, each repeated in a side × side grid (OASIS type 1)."""
    body = o.uint(14) + o.string("TOP")
    for k in range(records):
        body += o.uint(20) + bytes([0x7F]) + o.uint(1) + o.uint(0) + o.uint(10) + o.uint(10) + o.sint(k * x_step)
        body += o.sint(0) + o.uint(1) + o.uint(side - 2) + o.uint(side - 2) + o.uint(20) + o.uint(20)
    return o.file_with(body)


def oas_skewed_placements(side):
    """A placement of a small cell repeated in a skewed side × side grid (OASIS type 8)."""
    body = o.uint(14) + o.string("C") + o.uint(20) + bytes([0x7B]) + o.uint(1) + o.uint(0) + o.uint(4) + o.uint(4)
    body += o.sint(0) + o.sint(0)
    body += o.uint(14) + o.string("TOP") + o.uint(17) + bytes([0xBC]) + o.string("C") + o.sint(0) + o.sint(0)
    body += o.uint(8) + o.uint(side - 2) + o.uint(side - 2) + o.gdelta(20, 1) + o.gdelta(1, 20)
    return o.file_with(body)


def oas_repeated_texts(side):
    body = o.uint(14) + o.string("TOP") + o.uint(19) + bytes([0x5F]) + o.string("pin") + o.uint(1) + o.uint(0)
    body += o.sint(0) + o.sint(0) + o.uint(1) + o.uint(side - 2) + o.uint(side - 2) + o.uint(20) + o.uint(20)
    return o.file_with(body)


BOMBS = {
    # 254 × 65,283 skewed references (the row count 0xFF03 is -253 read signed): about 3 GB.
    "gds skewed aref": lambda: gds_skewed_aref(254, 0xFF03),
    # 8 × 2048² rectangles: about 5 GB of shapes, or 33 million compacted origins to spill and sort.
    "oas repeated rectangles": lambda: oas_rectangles(8, 2048),
    "oas skewed placements": lambda: oas_skewed_placements(4096),
    "oas repeated texts": lambda: oas_repeated_texts(4096),
}


def test_properties_are_charged_for_every_copy_they_get(tmp_path, ratio):
    # 50 × 50 references, each with its own copy of a property of 4,000 bytes: about 10 MB, more
    # than a bound of 4 MiB that the references alone fit in.
    data = oas_property_array(50, 4000)
    path = tmp_path / "properties.oas"
    path.write_bytes(data)
    ratio(64)
    for compact in (False, True):
        with pytest.raises(RuntimeError, match=BOUND_MESSAGE.format(1 << 22, len(data))):
            load(path, compact=compact)
    ratio(4096)
    references = load(path)["TOP"].references
    assert len(references) == 50 * 50
    assert all(reference.properties["p"] == b"v" * 4000 for reference in references)


def load(path, **kwargs):
    return tr.load_layout(path, technology=TECHNOLOGY, **kwargs)


@pytest.mark.serial
@in_child(timeout=120)
def test_small_files_expanding_to_gigabytes_are_refused_before_the_memory_is_taken(tmp_path):
    # At once: the release build refuses each within a few milliseconds; 5 s leaves room for a busy machine.
    budget = 5.0 * build_slowdown()
    address_space_limit(1 << 29)
    for bomb, make in BOMBS.items():
        data = make()
        assert len(data) < 500, bomb
        path = tmp_path / ("bomb.gds" if bomb.startswith("gds") else "bomb.oas")
        path.write_bytes(data)
        for compact in (False, True):
            start = time.monotonic()
            with pytest.raises(RuntimeError) as info:
                load(path, compact=compact)
            elapsed = time.monotonic() - start
            assert str(info.value).endswith(BOUND_MESSAGE.format(1 << 28, len(data))), (bomb, compact, info.value)
            assert elapsed < budget, (bomb, compact, elapsed)


def test_ratio_attribute_checks_its_values():
    assert tr.config.layout_expansion_ratio == 4096
    for value, error in [(0, ValueError), (-5, ValueError), (2.0, TypeError), (True, TypeError), ("1", TypeError),
                         (1 << 70, OverflowError)]:
        with pytest.raises(error):
            tr.config.layout_expansion_ratio = value
        assert tr.config.layout_expansion_ratio == 4096
    with pytest.raises(TypeError):
        del tr.config.layout_expansion_ratio
    assert "bytes per byte of the file" in type(tr.config).layout_expansion_ratio.__doc__


@pytest.fixture
def ratio():
    """Sets the ratio for one test and restores it afterwards."""
    saved = tr.config.layout_expansion_ratio

    def set_ratio(value):
        tr.config.layout_expansion_ratio = value

    yield set_ratio
    tr.config.layout_expansion_ratio = saved


@pytest.mark.parametrize("compact", [False, True])
def test_bound_follows_the_ratio_and_the_file_size(tmp_path, ratio, compact):
    # 150 × 150 skewed references: 22,500 references, about 4.5 MB.
    data = gds_skewed_aref(150, 150)
    path = tmp_path / "arrays.gds"
    path.write_bytes(data)
    ratio(64)  # 4 MiB for a file of under 64 KiB
    with pytest.raises(RuntimeError, match=BOUND_MESSAGE.format(1 << 22, len(data))):
        load(path, compact=compact)
    ratio(1024)
    assert len(load(path, compact=compact)["TOP"].references) == 150 * 150
    # The same references in a file grown past 64 KiB (by a cell of two long outlines) get a bound
    # of 64 bytes per byte of it.
    outline = [(k, k % 2) for k in range(7500)] + [(7499, -5)]
    pad = g.structure("PAD", g.boundary(outline), g.boundary(outline, layer=2))
    grown = g.library(g.structure("C", g.boundary([(0, 0), (10, 0), (10, 10)])), pad,
                      g.structure("TOP", g.element(g.AREF, g.text(g.SNAME, "C"), g.record(g.COLROW, g.INT16,
                                  struct.pack(">HH", 150, 150)), g.xy((0, 0), (150 * 20, 5), (3, 150 * 20)))))
    assert len(grown) > 120000
    path.write_bytes(grown)
    ratio(64)
    assert len(load(path, compact=compact)["TOP"].references) == 150 * 150
    ratio(16)
    with pytest.raises(RuntimeError, match=BOUND_MESSAGE.format(16 * len(grown), len(grown))):
        load(path, compact=compact)


def instances(component):
    out = []
    for reference in component.references:
        (x, y), (sx, sy) = reference.origin, reference.spacing
        out += [(round(x + i * sx, 6), round(y + j * sy, 6)) for j in range(reference.rows)
                for i in range(reference.columns)]
    return sorted(out)


def rectangle_corners(component):
    """Lower-left corners of every rectangle the component places, through composite arrays too."""
    return sorted(tuple(round(v, 6) for v in s.bounds()[0]) for s in component.get_structures((1, 0)))


def test_large_arrays_within_the_bound_load_as_before(tmp_path):
    # A regular GDSII array stays one reference however large; a skewed one and OASIS repetitions
    # expand, within the default bound, alike in normal and compact mode.
    regular = tmp_path / "regular.gds"
    regular.write_bytes(g.library(g.structure("C", g.boundary([(0, 0), (10, 0), (10, 10)])),
                                  g.structure("TOP", g.aref("C", 32767, 32767, (0, 0), (32767 * 20, 0),
                                                            (0, 32767 * 20)))))
    for compact in (False, True):
        (array,) = load(regular, compact=compact)["TOP"].references
        assert (array.columns, array.rows) == (32767, 32767)
        assert tuple(array.spacing) == pytest.approx((0.02, 0.02))
    skewed = tmp_path / "skewed.gds"
    skewed.write_bytes(gds_skewed_aref(200, 200))
    normal, compact = (instances(load(skewed, compact=c)["TOP"]) for c in (False, True))
    assert normal == compact and len(normal) == 200 * 200 and normal[0] == (0.0, 0.0)
    rectangles = tmp_path / "rectangles.oas"
    rectangles.write_bytes(oas_rectangles(2, 200, x_step=7))
    shapes, compacted = (rectangle_corners(load(rectangles, compact=c)["TOP"]) for c in (False, True))
    assert shapes == compacted and len(shapes) == 2 * 200 * 200
    assert shapes[:3] == [(0.0, 0.0), (0.0, 0.02), (0.0, 0.04)] and (0.007, 0.0) in shapes


@pytest.mark.serial
@in_child(timeout=300)
def test_compressed_records_and_modal_reuse_are_charged_before_the_memory_is_taken(tmp_path):
    # Each file is at most a few hundred kilobytes and would take gigabytes (or, in compact mode,
    # minutes of spilling): a CBLOCK of 3-byte rectangles, records of 3 bytes reusing a long point
    # list, text or explicit repetition, properties naming a long string by reference number, and
    # repeated rectangles with properties, which compacting does not turn into origins alone.
    # Well before the work is done: the release build refuses each within 5 seconds on 2 cores, and the
    # same 20 s as before leave room for a busy machine.
    budget = 20.0 * build_slowdown()
    address_space_limit(3 << 29)
    for bomb, make in oasis_expansion.BOMBS.items():
        data = make()
        assert len(data) < 300000, (bomb, len(data))
        path = tmp_path / "bomb.oas"
        path.write_bytes(data)
        bound = BOUND_MESSAGE.format(max(len(data), 65536) * 4096, len(data))
        # The viewport reads the same records: the reader charges what they reuse, the viewport each
        # record it stages and the display mesh of each path. It keeps a repetition as one placement
        # and leaves properties out, so the repeated shapes with properties are no expansion to it.
        viewport = () if bomb == "repeated shapes with properties" else ("viewport",)
        for mode in ("normal", "compact", "spilled") + viewport:
            previous = tr.extension._set_compact_origin_budget(1) if mode == "spilled" else None
            start = time.monotonic()
            try:
                with pytest.raises(RuntimeError) as info:
                    if mode == "viewport":
                        tr.extension._ViewportScene.open(str(path), technology=TECHNOLOGY, cache_dir="")
                    else:
                        load(path, compact=mode != "normal", temp_dir=tmp_path)
            finally:
                if previous is not None:
                    tr.extension._set_compact_origin_budget(previous)
            elapsed = time.monotonic() - start
            assert str(info.value).endswith(bound), (bomb, mode, info.value)
            assert elapsed < budget, (bomb, mode, elapsed)


SMALL_BOMBS = {
    "compressed rectangles": {"megabytes": 1},
    "compressed placements": {"megabytes": 0.1},
    "compressed texts": {"megabytes": 1},
    "modal polygons": {"points": 10, "records": 5},
    "modal paths": {"points": 10, "records": 5},
    "reused placement offsets": {"offsets": 10, "records": 5},
    "reused texts": {"length": 10, "records": 5},
    "property strings by reference": {"length": 10, "records": 5},
    "repeated shapes with properties": {"records": 3},
}


@pytest.mark.parametrize("bomb", sorted(SMALL_BOMBS))
def test_small_files_of_the_same_shapes_load_alike_in_every_mode(tmp_path, bomb):
    path = tmp_path / "small.oas"
    path.write_bytes(oasis_expansion.BOMBS[bomb](**SMALL_BOMBS[bomb]))
    loaded = [load(path, compact=compact)["TOP"] for compact in (False, True)]
    for top in loaded:
        counts = (len(top.get_structures((1, 0))), len(top.labels.get((1, 0), [])),
                  sum(r.columns * r.rows for r in top.references if r.component.name == "C"))
        expected = {"compressed rectangles": (2**20 // 3 + 1, 0, 0), "compressed placements": (34953, 0, 34953),
                    "compressed texts": (0, 2**20 // 3 + 1, 0), "modal polygons": (5, 0, 0),
                    "modal paths": (5, 0, 0), "reused placement offsets": (50, 0, 50), "reused texts": (0, 5, 0),
                    "property strings by reference": (5, 0, 0), "repeated shapes with properties": (75, 0, 0)}[bomb]
        assert counts == expected, (bomb, counts)
    if bomb == "property strings by reference":
        values = [s.properties["p"] for s in loaded[0].get_structures((1, 0)) if "p" in s.properties]
        assert values == [b"s" * 10] * 4
    if bomb == "repeated shapes with properties":
        assert all(s.properties["p"] == b"vvv" for s in loaded[1].get_structures((1, 0)))
    if bomb == "reused texts":
        assert {label.text for label in loaded[0].labels[(1, 0)]} == {"t" * 10}


def test_compressed_files_far_inside_the_bound_load(tmp_path, ratio):
    # 300,001 rectangles inflated from about 1 KB, under a bound of 256 MiB, load; a bound of a
    # tenth refuses them.
    data = oasis_expansion.compressed_rectangles(megabytes=300000 * 3 / 2**20)
    path = tmp_path / "dense.oas"
    path.write_bytes(data)
    assert len(load(path)["TOP"].get_structures((1, 0))) == 300001
    ratio(410)
    with pytest.raises(RuntimeError, match=BOUND_MESSAGE.format(65536 * 410, len(data))):
        load(path)
