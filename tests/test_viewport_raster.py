"""_ViewportScene.raster: the packet frame and section, exact pixels of small rasters in the three
display modes, the walk over placements with depth limits and filters, status bits for limits,
and the argument checks."""

import math
import os
import struct
import sys
import threading
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext
from child_process import run_code

Scene = ext._ViewportScene
Component, Reference, Rectangle, Polygon = ext.Component, ext.Reference, ext.Rectangle, ext.Polygon

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


def technology(**layers):
    """Layers given as name=(layer, colour, pattern)."""
    specs = {name: ext.LayerSpec(layer, name, colour, pattern) for name, (layer, colour, pattern) in layers.items()}
    return ext.Technology("T", "1", specs, [], {"Strip": SPEC}, sorvex.Medium())


RED_BLUE = technology(red=((1, 0), "#ff0000", "solid"), blue=((2, 0), "#0000ff80", "solid"))


def scene_of(component):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component)


def cell(name, tech, *shapes):
    component = Component(name, tech)
    for layer, shape in shapes:
        component.add(layer, shape)
    return component


DEFAULTS = dict(
    generation=7,
    content_width=6,
    content_height=6,
    viewport_width=8,
    viewport_height=8,
    viewport_pixel_x=1,
    viewport_pixel_y=1,
    effective_dpr=1.0,
    display_mode="filled",
    max_depth=0,
    hidden_layers=None,
)


def raster(scene, box=(0, 0, 8, 8), mode="filled", **options):
    """An 8 by 8 viewport of 1 µm pixels, content 6 by 6 at pixel (1, 1): the raster is the whole
    viewport, raster pixel (c, r) covering world [c, c+1] × [r, r+1]."""
    arguments = dict(DEFAULTS, display_mode=mode)
    arguments.update(options)
    return scene.raster(*box, **arguments)


def section(packet):
    """Header fields and the pixels as rows × columns × RGBA (None without pixel data)."""
    lo_x, lo_y, hi_x, hi_y = struct.unpack_from("<4d", packet, 56)
    fields = struct.unpack_from("<10IQ", packet, 56 + 32)
    header = dict(
        box=(lo_x, lo_y, hi_x, hi_y),
        width=fields[0],
        height=fields[1],
        stride=fields[2],
        ones=fields[3:6],
        content=fields[6:8],
        mode=fields[8],
        status=fields[9],
        work=fields[10],
    )
    body = packet[56 + 80 :]
    pixels = None
    if body:
        pixels = np.frombuffer(body, np.uint8).reshape(header["height"], header["width"], 4)
    return header, pixels


def gamma(alpha, scale=1.0):
    return min(255, max(0, math.floor(scale * 255 * (alpha / 255) ** 0.3 + 0.5)))


def layer_index(scene, layer):
    return next(record["id"] for record in scene.layers() if record["layer"] == layer)


# ---- Frame and section ------------------------------------------------------------------------


def test_frame_section_header_and_generation_echo():
    scene = scene_of(cell("TOP", RED_BLUE, ((1, 0), Rectangle((0, 0), (8, 8)))))
    packet = raster(scene, generation=2**64 - 1)
    assert packet[:4] == b"TSLV"
    version, reserved, kind, flags, count, generation, total = struct.unpack_from("<HHHHIQQ", packet, 4)
    assert (version, reserved, kind, flags, count, generation) == (1, 0, 3, 0, 1, 2**64 - 1)
    section_id, reserved, offset, size = struct.unpack_from("<IIQQ", packet, 32)
    assert (section_id, reserved, offset) == (11, 0, 56)
    assert size == 80 + 4 * 8 * 8 and total == len(packet) == 56 + size
    header, pixels = section(packet)
    assert header["box"] == (0.0, 0.0, 8.0, 8.0)
    assert (header["width"], header["height"], header["stride"], header["ones"]) == (8, 8, 32, (1, 1, 1))
    assert header["content"] == (6, 6) and header["mode"] == 1 and header["status"] == 1
    assert header["work"] > 0


def test_one_pixel_block_is_a_three_by_three_raster():
    scene = scene_of(cell("TOP", RED_BLUE, ((1, 0), Rectangle((0, 0), (8, 8)))))
    packet = raster(scene, content_width=1, content_height=1, viewport_pixel_x=3, viewport_pixel_y=4)
    header, pixels = section(packet)
    assert len(packet) == 56 + 116 and pixels.shape == (3, 3, 4)
    assert header["box"] == (2.0, 3.0, 5.0, 6.0)


def test_empty_area_is_a_header_with_status_3():
    scene = scene_of(cell("TOP", RED_BLUE, ((1, 0), Rectangle((100, 100), (108, 108)))))
    packet = raster(scene)
    header, pixels = section(packet)
    assert len(packet) == 136 and header["status"] == 3 and pixels is None


# ---- Pixels -----------------------------------------------------------------------------------


def test_opaque_fill_of_the_whole_raster():
    scene = scene_of(cell("TOP", RED_BLUE, ((1, 0), Rectangle((-10, -10), (20, 20)))))
    _, pixels = section(raster(scene))
    assert (pixels == np.array([255, 0, 0, 255], np.uint8)).all()


@pytest.mark.parametrize("colour, alpha", [("#00ff0080", 128), ("#00ff0010", 16), ("#00ff00", 255)])
def test_fill_opacity_goes_through_the_gamma(colour, alpha):
    tech = technology(green=((1, 0), colour, "solid"))
    scene = scene_of(cell("TOP", tech, ((1, 0), Rectangle((-10, -10), (20, 20)))))
    _, pixels = section(raster(scene))
    a = gamma(alpha)
    assert (pixels == np.array([0, a, 0, a], np.uint8)).all()


@pytest.mark.parametrize("colour", ["#ff000010", "#ff0000"])
def test_solid_layer_hatches_at_77_whatever_its_alpha(colour):
    tech = technology(red=((1, 0), colour, "solid"))
    scene = scene_of(cell("TOP", tech, ((1, 0), Rectangle((-10, -10), (20, 20)))))
    _, pixels = section(raster(scene, mode="hatched"))
    assert (pixels == np.array([77, 0, 0, 77], np.uint8)).all()


@pytest.mark.parametrize("mode, pattern", [("outline", "solid"), ("hatched", "hollow"), ("outline", "x")])
def test_outlines_only(mode, pattern):
    tech = technology(red=((1, 0), "#ff0000", pattern))
    scene = scene_of(cell("TOP", tech, ((1, 0), Rectangle((2, 2), (6, 6)))))
    _, pixels = section(raster(scene, mode=mode))
    alpha = pixels[..., 3]
    assert (alpha[3:5, 3:5] == 0).all()  # interior
    assert (alpha[2:6, 2] > 0).all() and (alpha[2:6, 5] > 0).all()  # columns crossed by the sides
    assert (alpha[0, :] == 0).all() and (alpha[:, 7] == 0).all()
    # Outline samples are opaque red, so every pixel is red premultiplied: R equals A.
    assert (pixels[..., 0] == alpha).all() and (pixels[..., 1:3] == 0).all()


def test_alpha_zero_fill_is_cut_back_to_status_3():
    tech = technology(clear=((1, 0), "#ff000000", "solid"))
    scene = scene_of(cell("TOP", tech, ((1, 0), Rectangle((-10, -10), (20, 20)))))
    packet = raster(scene)
    header, pixels = section(packet)
    assert header["status"] == 3 and pixels is None and len(packet) == 136
    # Its outlines stay opaque.
    scene = scene_of(cell("TOP", tech, ((1, 0), Rectangle((2, 2), (6, 6)))))
    header, pixels = section(raster(scene))
    assert header["status"] == 1 and pixels[..., 3].max() >= 128 and (pixels[3:5, 3:5, 3] == 0).all()
    assert (pixels[..., 0] == pixels[..., 3]).all()


def test_two_layers_higher_index_wins_and_outlines_are_opaque():
    scene = scene_of(
        cell("TOP", RED_BLUE, ((1, 0), Rectangle((-10, -10), (20, 20))), ((2, 0), Rectangle((2, 2), (6, 6))))
    )
    assert layer_index(scene, (2, 0)) > layer_index(scene, (1, 0))
    _, pixels = section(raster(scene))
    a = gamma(128)
    assert (pixels[0, 0] == [255, 0, 0, 255]).all()
    # Blue at opacity a over opaque red.
    assert (pixels[3, 3] == [255 - a, 0, a, 255]).all()
    # The blue outline replaces what lies below at full opacity: its samples show pure blue.
    edge = pixels[2, 3]
    assert edge[3] == 255 and edge[2] > a and edge[0] < 255 - a


def test_dots_of_sub_pixel_records_and_their_samples():
    tech = technology(red=((1, 0), "#ff0000", "solid"))
    scene = scene_of(
        cell(
            "TOP",
            tech,
            ((1, 0), Rectangle((3.2, 4.6), (3.4, 4.8))),  # centre (3.3, 4.7): sample (0, 1) of pixel (3, 4)
            ((1, 0), Rectangle((1.6, 1.6), (1.8, 1.8))),  # centre (1.7, 1.7): sample (1, 1) of pixel (1, 1)
        )
    )
    for mode in ("outline", "filled", "hatched"):
        _, pixels = section(raster(scene, mode=mode))
        drawn = {tuple(p) for p in np.argwhere(pixels[..., 3] > 0)}
        assert drawn == {(4, 3), (1, 1)}
        # One sample of four: (255 + 2) >> 2.
        assert (pixels[4, 3] == [64, 0, 0, 64]).all() and (pixels[1, 1] == [64, 0, 0, 64]).all()
    # Which sample: a 1 by 1 block of the same raster at a finer viewport resolution.
    _, fine = section(
        raster(
            scene,
            content_width=1,
            content_height=1,
            viewport_width=16,
            viewport_height=16,
            viewport_pixel_x=6,
            viewport_pixel_y=9,
            box=(0, 0, 8, 8),
        )
    )
    assert fine[1, 1, 3] == 64  # viewport pixel (6, 9) holds (3.3, 4.7) in its upper left quarter


def test_dots_of_sub_pixel_array_elements():
    tech = technology(red=((1, 0), "#ff0000", "solid"), blue=((2, 0), "#0000ff", "solid"))
    small = cell("SMALL", tech, ((1, 0), Rectangle((0, 0), (0.2, 0.2))), ((2, 0), Rectangle((0, 0), (0.1, 0.1))))
    top = Component("TOP", tech)
    top.add_reference(Reference(small, (0.5, 0.5), columns=3, rows=2, spacing=(2, 3)))
    scene = scene_of(top)
    for mode in ("outline", "filled"):
        _, pixels = section(raster(scene, mode=mode))
        drawn = {tuple(p) for p in np.argwhere(pixels[..., 3] > 0)}
        assert drawn == {(r, c) for r in (0, 3) for c in (0, 2, 4)}
        # The highest visible layer (blue) colours the dot; the element centre (x.6, y.6) is the
        # upper right sample.
        assert all((pixels[r, c] == [0, 0, 64, 64]).all() for r, c in drawn)
    _, pixels = section(raster(scene, hidden_layers=[(2, 0)]))
    assert all((pixels[r, c] == [64, 0, 0, 64]).all() for r in (0, 3) for c in (0, 2, 4))


# ---- Walk -------------------------------------------------------------------------------------


def nested(tech):
    """TOP (layer 1) > MID (layer 2) > LEAF (layer 3), all large enough to be entered."""
    leaf = cell("LEAF", tech, ((3, 0), Rectangle((0, 0), (2, 2))))
    mid = cell("MID", tech, ((2, 0), Rectangle((0, 0), (2, 2))))
    mid.add_reference(Reference(leaf, (0, 3)))
    top = cell("TOP", tech, ((1, 0), Rectangle((0, 0), (2, 2))))
    top.add_reference(Reference(mid, (3, 0)))
    return top


THREE = technology(
    a=((1, 0), "#ff0000", "solid"), b=((2, 0), "#00ff00", "solid"), c=((3, 0), "#0000ff", "solid")
)


@pytest.mark.parametrize(
    "max_depth, colours", [(0, {"r", "g", "b"}), (1, {"r"}), (2, {"r", "g"}), (3, {"r", "g", "b"})]
)
def test_max_depth(max_depth, colours):
    scene = scene_of(nested(THREE))
    _, pixels = section(raster(scene, max_depth=max_depth))
    seen = {name for name, channel in zip("rgb", range(3)) if pixels[..., channel].max() > 0}
    assert seen == colours


def test_tiny_instance_dots_reflect_only_the_depths_within_the_limit():
    leaf = cell("LEAF", THREE, ((3, 0), Rectangle((0, 0), (0.1, 0.1))))
    mid = cell("MID", THREE, ((2, 0), Rectangle((0, 0), (0.1, 0.1))))
    mid.add_reference(Reference(leaf, (0.2, 0.2)))
    top = Component("TOP", THREE)
    top.add_reference(Reference(mid, (4.1, 4.1)))
    scene = scene_of(top)
    _, pixels = section(raster(scene, max_depth=0))
    assert (pixels[4, 4] == [0, 0, 64, 64]).all()  # leaf layer is the highest
    _, pixels = section(raster(scene, max_depth=2))
    assert (pixels[4, 4] == [0, 64, 0, 64]).all()  # only depth 1 counts


def test_hidden_cells_layers_and_top():
    scene = scene_of(nested(THREE))
    header, _ = section(raster(scene, hidden_cells=[0]))
    assert header["status"] == 3
    _, pixels = section(raster(scene, hidden_cells=[1]))
    assert pixels[..., 0].max() > 0 and pixels[..., 1].max() == 0 and pixels[..., 2].max() == 0
    _, pixels = section(raster(scene, hidden_layers=[(1, 0), (3, 0)]))
    assert pixels[..., 0].max() == 0 and pixels[..., 1].max() > 0 and pixels[..., 2].max() == 0
    header, _ = section(raster(scene, hidden_layers=[(1, 0), (2, 0), (3, 0)]))
    assert header["status"] == 3


def test_filtered_tiny_instance_is_entered_and_all_hidden_one_skipped():
    leaf = cell("LEAF", THREE, ((3, 0), Rectangle((0, 0), (0.1, 0.1))))
    mid = cell("MID", THREE, ((2, 0), Rectangle((0.6, 0.6), (0.7, 0.7))))
    mid.add_reference(Reference(leaf))
    top = Component("TOP", THREE)
    top.add_reference(Reference(mid, (4, 4)))
    scene = scene_of(top)
    ids = {(p["parent_cell"], p["child_cell"]): p["id"] for p in scene.placements()}
    top_mid, mid_leaf = ids[(0, 1)], ids[(1, 2)]
    _, pixels = section(raster(scene))
    assert (pixels[4, 4] == [0, 0, 64, 64]).all()  # one dot of the highest layer
    _, pixels = section(raster(scene, hidden_references=[[top_mid, mid_leaf]]))
    assert (pixels[4, 4] == [0, 64, 0, 64]).all()  # entered: the mid record's own dot
    header, _ = section(raster(scene, hidden_references=[[top_mid]]))
    assert header["status"] == 3
    header, _ = section(raster(scene, hidden_layers=[(2, 0), (3, 0)]))
    assert header["status"] == 3


def test_element_touching_the_stroke_box_is_drawn():
    tech = technology(red=((1, 0), "#ff0000", "solid"))
    leaf = cell("LEAF", tech, ((1, 0), Rectangle((0, 0), (2, 2))))
    top = Component("TOP", tech)
    top.add_reference(Reference(leaf, (-2, 2), columns=6, rows=1, spacing=(10, 0)))
    scene = scene_of(top)
    _, pixels = section(raster(scene, mode="outline"))
    # The right edge of the first element lies on the raster's left edge: its stroke reaches in.
    assert pixels[2:4, 0, 3].max() > 0


# ---- Status bits ------------------------------------------------------------------------------


def status_of(scene, **options):
    packet = raster(scene, **options)
    header, pixels = section(packet)
    if header["status"] != 1:
        assert pixels is None and len(packet) == 136
    return header["status"]


def test_instance_limit_with_a_million_sub_pixel_elements():
    tech = technology(red=((1, 0), "#ff0000", "solid"))
    dot = cell("DOT", tech, ((1, 0), Rectangle((0, 0), (0.001, 0.001))))
    top = Component("TOP", tech)
    top.add_reference(Reference(dot, (0, 0), columns=1000, rows=1000, spacing=(0.008, 0.008)))
    assert status_of(scene_of(top)) == 8
    small = Component("TOP", tech)
    small.add_reference(Reference(dot, (0, 0), columns=500, rows=500, spacing=(0.016, 0.016)))
    assert status_of(scene_of(small)) == 1


def test_geometry_limit():
    tech = technology(red=((1, 0), "#ff0000", "solid"), hidden=((2, 0), "#00ff00", "solid"))
    shapes = [((2, 0), Rectangle((0, 0), (2, 2)))] * 60 + [((1, 0), Rectangle((0, 0), (0.01, 0.01)))]
    leaf = cell("LEAF", tech, *shapes)
    top = Component("TOP", tech)
    top.add_reference(Reference(leaf, (0, 0), columns=300, rows=300, spacing=(0.01, 0.01)))
    assert status_of(scene_of(top), hidden_layers=[(2, 0)]) == 4


@pytest.mark.robustness
def test_129_layers_fail():
    top = Component("TOP", technology())
    for k in range(129):
        top.add((k + 1, 0), Rectangle((1, 1), (7, 7)))
    assert status_of(scene_of(top), mode="outline") == 16
    assert status_of(scene_of(top), mode="outline", hidden_layers=[(1, 0)]) == 1


@pytest.mark.robustness
def test_degenerate_repetition_fails():
    tech = technology(red=((1, 0), "#ff0000", "solid"))
    leaf = cell("LEAF", tech, ((1, 0), Rectangle((0, 0), (2, 2))))
    top = Component("TOP", tech)
    top.add_reference(Reference(leaf, (1, 1), columns=2, rows=1, spacing=(0, 0)))
    assert status_of(scene_of(top)) == 16


def test_sample_test_limit():
    tech = technology(red=((1, 0), "#ff0000", "solid"))
    shapes = [((1, 0), Polygon([(-50 - k, -50), (600, -50), (-50, 600)])) for k in range(12)]
    big = dict(box=(0, 0, 514, 514), content_width=512, content_height=512, viewport_width=514, viewport_height=514)
    assert status_of(scene_of(cell("TOP", tech, *shapes)), **big) == 32
    assert status_of(scene_of(cell("TOP", tech, *shapes[:4])), **big) == 1


# ---- Arguments --------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def plain():
    return scene_of(cell("TOP", RED_BLUE, ((1, 0), Rectangle((0, 0), (8, 8)))))


@pytest.mark.robustness
@pytest.mark.parametrize(
    "options, error, message",
    [
        (dict(content_width=513, viewport_width=600), ValueError, "dimensions are outside"),
        (dict(viewport_pixel_x=3), ValueError, "dimensions are outside"),
        (dict(viewport_width=16385), ValueError, None),
        (dict(viewport_pixel_x=8), ValueError, "dimensions are outside"),
        (dict(content_height=0), ValueError, "dimensions are outside"),
        (dict(max_depth=2**31), ValueError, "Viewport raster depth exceeds the supported range."),
        (dict(display_mode="Filled"), ValueError, "Viewport raster display mode must be outline, filled, or hatched."),
        (dict(effective_dpr=math.inf), ValueError, "Viewport raster bounds and DPR must be finite."),
        (dict(box=(0, 0, math.nan, 8)), ValueError, "Viewport raster bounds and DPR must be finite."),
        (dict(effective_dpr=0.0), RuntimeError, "Viewport raster DPR must be finite and in (0, 2]."),
        (dict(effective_dpr=2.0000000000000004), RuntimeError, "Viewport raster DPR must be finite and in (0, 2]."),
        (dict(effective_dpr=-1.0), RuntimeError, "Viewport raster DPR must be finite and in (0, 2]."),
        (dict(box=(8, 0, 0, 8)), RuntimeError, "Viewport raster bounds must be finite and ordered."),
        (dict(box=(0, 0, 8, 0)), RuntimeError, "Viewport raster bounds must be finite and ordered."),
        (dict(box=(-1e308, 0, 1e308, 8)), RuntimeError, "Viewport raster transform exceeds the finite range."),
        (dict(box=(0, 0, 1e-320, 8)), RuntimeError, "Viewport raster transform exceeds the finite range."),
        (dict(generation=-1), OverflowError, None),
        (dict(content_width=1.5), TypeError, None),
        (dict(hidden_layers=[(1, 0)] * 1025), ValueError, None),
        (dict(hidden_cells=[99]), RuntimeError, None),
    ],
)
def test_argument_errors(plain, options, error, message):
    with pytest.raises(error) as info:
        raster(plain, **options)
    if message:
        assert message in str(info.value)


@pytest.mark.robustness
@pytest.mark.parametrize(
    "options",
    [
        dict(content_width=512, viewport_width=512, viewport_pixel_x=0, box=(0, 0, 512, 8)),
        dict(viewport_width=16384),
        dict(effective_dpr=2.0),
        dict(effective_dpr=5e-324),
        dict(max_depth=2**31 - 1),
        dict(hidden_layers=[(1, 0)] * 1024),
    ],
)
def test_accepted_edges(plain, options):
    header, _ = section(raster(plain, **options))
    assert header["status"] in (1, 3)


def test_options_are_keyword_only(plain):
    with pytest.raises(TypeError, match="Viewport raster options are keyword-only."):
        plain.raster(0, 0, 8, 8, 7)
    bounds = dict(viewport_world_x0=0, viewport_world_y0=0, viewport_world_x1=8, viewport_world_y1=8)
    packet = plain.raster(**bounds, **DEFAULTS)
    assert section(packet)[0]["status"] == 1
    with pytest.raises(TypeError):
        plain.raster(0, 0, 8, 8, generation=1)  # the rest is required


def test_threads_give_equal_packets():
    tech = technology(red=((1, 0), "#ff000080", "x"), blue=((2, 0), "#0000ff", "//"))
    leaf = cell("LEAF", tech, ((1, 0), Polygon([(0, 0), (3, 0), (0, 3)])), ((2, 0), Rectangle((1, 1), (2, 4))))
    top = Component("TOP", tech)
    top.add_reference(Reference(leaf, (0, 0), columns=20, rows=20, spacing=(4, 4), rotation=30))
    scene = scene_of(top)
    options = dict(
        box=(0, 0, 80, 80), mode="hatched", content_width=100, content_height=100, viewport_width=128,
        viewport_height=128, viewport_pixel_x=10, viewport_pixel_y=20,
    )
    expected = raster(scene, **options)
    results = [None] * 6

    def work(k):
        results[k] = raster(scene, **options)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert section(expected)[0]["status"] == 1
    assert all(r == expected for r in results)


def test_clipped_grid_draws_like_separate_placements():
    tech = technology(red=((1, 0), "#ff000080", "x"), blue=((2, 0), "#0000ff", "solid"))
    leaf = cell("LEAF", tech, ((1, 0), Polygon([(0, 0), (1.5, 0), (0, 1.2)])), ((2, 0), Rectangle((0.2, 0.9), (1.1, 1.4))))
    array = Component("TOP", tech)
    array.add_reference(Reference(leaf, (-13.3, -7.1), columns=40, rows=30, spacing=(0.7, 0.9), rotation=15))
    separate = Component("TOP", tech)
    for j in range(30):
        for i in range(40):
            separate.add_reference(Reference(leaf, (-13.3 + 0.7 * i, -7.1 + 0.9 * j), rotation=15))
    options = dict(
        box=(0, 0, 8, 8), content_width=50, content_height=40, viewport_width=64, viewport_height=64,
        viewport_pixel_x=7, viewport_pixel_y=11,
    )
    for mode in ("outline", "filled", "hatched"):
        ours, theirs = raster(scene_of(array), mode=mode, **options), raster(scene_of(separate), mode=mode, **options)
        assert section(ours)[0]["status"] == 1
        assert section(ours)[1].tobytes() == section(theirs)[1].tobytes()
        # The grid visits only the elements near the view; separate placements are each examined.
        assert section(ours)[0]["work"] < section(theirs)[0]["work"]


def test_sidecar_scene_draws_like_the_file_read_in_memory(tmp_path):
    tech = technology(red=((1, 0), "#ff0000", "solid"), blue=((2, 0), "#0000ff80", "x"))
    leaf = cell("LEAF", tech, ((1, 0), Polygon([(0, 0), (1.5, 0), (0, 1.2)])), ((2, 0), Rectangle((0.2, 0.9), (1.1, 1.4))))
    top = Component("TOP", tech)
    top.add_reference(Reference(leaf, (-3.3, -2.1), columns=12, rows=10, spacing=(0.7, 0.9)))
    for k in range(300):  # enough records for a bucket grid
        top.add((1, 0), Rectangle((k * 0.03, 0), (k * 0.03 + 0.02, 5)))
    path = str(tmp_path / "layout.gds")
    top.write_gds(path)
    # Opening with caching installs the default technology: in a fresh interpreter.
    code = f"""
        import warnings
        from tessarindle import extension as ext
        options = dict({DEFAULTS!r}, box=(-1, -1, 7, 7))
        box = options.pop("box")
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            plain = ext._ViewportScene.open({path!r}, cache_dir="")
            ext._ViewportScene.open({path!r}, cache_dir={str(tmp_path / "cache")!r})
            mapped = ext._ViewportScene.open({path!r}, cache_dir={str(tmp_path / "cache")!r})
        assert mapped.metadata()["cache_hit"]
        for mode in ("outline", "filled", "hatched"):
            options["display_mode"] = mode
            expected = plain.raster(*box, **options)
            assert expected[56 + 68] == 1, expected[56 + 68]
            assert mapped.raster(*box, **options) == expected, mode
        print("equal")
    """
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    result = run_code(code, env=env, check=False)
    assert result.stdout.strip() == "equal", result.stderr
