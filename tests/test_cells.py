"""Built-in parametric cells: markers, tapers, MMI and straight and focusing gratings."""

import math

import numpy as np
import pytest

from tessarindle import extension as ext


def boxes(structures):
    return [tuple(np.round(np.concatenate(s.bounds()), 6)) for s in structures]


def rect_fields(structure):
    assert isinstance(structure, ext.Rectangle)
    return tuple(np.round(structure.center, 6)), tuple(np.round(structure.size, 6))


# ---- cross and linear taper ------------------------------------------------------------------


def test_cross_ring_and_extent():
    cross = ext.cross(10, 2)
    assert isinstance(cross, ext.Polygon)
    expected = [(-10, -1), (-1, -1), (-1, -10), (1, -10), (1, -1), (10, -1),
                (10, 1), (1, 1), (1, 10), (-1, 10), (-1, 1), (-10, 1)]
    assert np.allclose(cross.vertices, expected)
    assert cross.area() == pytest.approx(2 * 20 * 2 - 4)


@pytest.mark.parametrize(
    "arm_length, arm_width",
    [(1, 2), (0, 1), (-5, 1), (10, 1.4e-5), (10, 0)],
)
def test_cross_invalid_sizes_give_none(arm_length, arm_width):
    assert ext.cross(arm_length, arm_width) is None


def test_cross_odd_width_loses_one_unit():
    # 201 internal units wide: drawn with half width 100 units.
    cross = ext.cross(1, 0.00201)
    assert np.allclose(cross.vertices[:2], [(-1, -0.001), (-0.001, -0.001)])


@pytest.mark.parametrize(
    "widths, vertices",
    [
        (1, [(0, -0.5), (5, -0.5), (5, 0.5), (0, 0.5)]),
        ((0, 1), [(0, 0), (5, -0.5), (5, 0.5)]),
        (np.array([2.0, 0.0]), [(0, -1), (5, 0), (0, 1)]),
    ],
)
def test_linear_taper_shapes(widths, vertices):
    taper = ext.linear_taper(5, widths)
    assert np.allclose(taper.vertices, vertices)


@pytest.mark.parametrize("length, widths", [(5, 0), (0, 1), (-1, 1), (5, (-1, 1))])
def test_linear_taper_invalid_gives_none(length, widths):
    assert ext.linear_taper(length, widths) is None


@pytest.mark.parametrize(
    "widths, error, message",
    [
        (None, TypeError, "'widths' cannot be 'None'."),
        (1j, RuntimeError, "Unable to get value from 'widths'."),
        ((1, 2, 3), TypeError, "'widths' must be a sequence of 2 numbers."),
        ("ab", RuntimeError, "Error parsing item 'widths[0]'."),
        ((1, "x"), RuntimeError, "Error parsing item 'widths[1]'."),
    ],
)
def test_linear_taper_width_errors(widths, error, message):
    with pytest.raises(error, match=message.replace("[", r"\[").replace("(", r"\(")):
        ext.linear_taper(5, widths)


def test_huge_lengths_are_refused():
    with pytest.raises(ValueError, match="'arm_length' is too large"):
        ext.cross(1e20, 1)
    with pytest.raises(ValueError, match="'unit' must be a finite number"):
        ext.ruler(math.nan, 1, 0.2)


# ---- ruler and vernier scale -----------------------------------------------------------------


def test_ruler_defaults():
    markers = ext.ruler(1, 2, 0.2)
    assert len(markers) == 11
    assert [rect_fields(m) for m in markers] == [
        ((float(i), length / 2), (0.2, float(length))) for i, length in enumerate([4, 2, 2, 2, 2, 3, 2, 2, 2, 2, 4])
    ]


@pytest.mark.parametrize(
    "kwargs, lengths",
    [
        (dict(medium_marker_steps=0, major_marker_steps=0), [2] * 11),
        (dict(major_marker_length=-1), [None, 2, 2, 2, 2, 3, 2, 2, 2, 2, None]),
        (dict(medium_marker_length=2.5, major_marker_length=5, num_markers=6), [5, 2, 2, 2, 2, 2.5]),
        (dict(num_markers=0), []),
        # Multiples of a negative major step take the major marker, which is then absent.
        (dict(num_markers=3, major_marker_steps=-2), [None, 2, None]),
    ],
)
def test_ruler_marker_lengths(kwargs, lengths):
    markers = ext.ruler(1, 2, 0.2, **kwargs)
    expected = [(float(i), float(length)) for i, length in enumerate(lengths) if length is not None]
    assert [(round(m.center[0], 6), round(m.size[1], 6)) for m in markers] == expected


def test_ruler_narrow_markers_give_nothing():
    assert ext.ruler(1, 2, 1.4e-5) == []
    assert len(ext.ruler(1, 2, 1.5e-5)) == 11
    assert ext.ruler(1, -2, 0.2, medium_marker_length=-1, major_marker_length=-1) == []


def test_ruler_triangular_markers():
    markers = ext.ruler(1, 2, 0.2, num_markers=2, triangular_marker=True)
    assert all(isinstance(m, ext.Polygon) for m in markers)
    # Tip on y = 0 at the marker position, base at the marker length.
    assert np.allclose(markers[0].vertices, [(0, 0), (0.1, 4), (-0.1, 4)])
    assert np.allclose(markers[1].vertices, [(1, 0), (1.1, 2), (0.9, 2)])


def test_vernier_positions_and_gap():
    main, secondary = ext.vernier_scale(1, 5, 0.2, gap=2)
    assert len(main) == len(secondary) == 11
    assert np.allclose([m.center[0] for m in main], np.arange(11))
    assert np.allclose([m.center[0] for m in secondary], 0.9 * np.arange(11))
    assert all(np.allclose(m.bounds()[0][1], 1) and np.allclose(m.bounds()[1][1], 6) for m in main)
    assert all(np.allclose(m.bounds()[0][1], -6) and np.allclose(m.bounds()[1][1], -1) for m in secondary)


def test_vernier_triangular_tips_face_each_other():
    main, secondary = ext.vernier_scale(1, 5, 0.2, divider=4, gap=1, triangular_marker=True)
    assert len(main) == len(secondary) == 5
    assert np.allclose(main[0].vertices, [(0, 0.5), (0.1, 5.5), (-0.1, 5.5)])
    assert np.allclose(secondary[0].vertices, [(0, -0.5), (-0.1, -5.5), (0.1, -5.5)])
    assert np.allclose(secondary[4].vertices[0], (3, -0.5))


@pytest.mark.parametrize("args", [(1, 5, 0.2, 1), (0, 5, 0.2), (1, 0, 0.2), (1, 5, 1e-5)])
def test_vernier_invalid_gives_empty_lists(args):
    assert ext.vernier_scale(*args) == ([], [])


# ---- mmi -------------------------------------------------------------------------------------


def test_mmi_ports_spread_over_the_body():
    structures = ext.mmi(10, 4, (1, 2), 5, 1)
    assert [rect_fields(s) for s in structures] == [
        ((0, 0), (10, 4)),
        ((-7.5, 0), (5, 1)),
        ((7.5, -1), (5, 1)),
        ((7.5, 1), (5, 1)),
    ]


def test_mmi_explicit_separation():
    structures = ext.mmi(10, 4, 3, 5, 1, port_separation=1.5)
    assert [s.center[1] for s in structures[1:4]] == pytest.approx([-1.5, 0, 1.5])
    assert [s.center[1] for s in structures[4:]] == pytest.approx([-1.5, 0, 1.5])


def test_mmi_tapered_sections():
    body, left, right = ext.mmi(10, 4, 1, 5, 1, tapered_width=2)
    assert np.allclose(left.vertices, [(-10, -0.5), (-5, -1), (-5, 1), (-10, 0.5)])
    assert np.allclose(right.vertices, [(10, 0.5), (5, 1), (5, -1), (10, -0.5)])


def test_mmi_sections_collapse_to_triangles():
    _, left, right = ext.mmi(10, 4, 1, 5, 0, tapered_width=1)
    assert np.allclose(left.vertices, [(-10, 0), (-5, -0.5), (-5, 0.5)])
    assert len(right.vertices) == 3


@pytest.mark.parametrize(
    "args, kwargs, count",
    [
        ((10, 4, (0, 2), 5, 1), {}, 3),  # no left face
        ((0, 4, 2, 5, 1), {}, 4),  # no body
        ((10, 0, 2, 5, 1), {"port_separation": 1}, 4),
        ((10, 4, [2, 3], 5, 1), {}, 6),
        ((10, 4, 2, (5, 0), 1), {}, 3),  # right ports have no length
        ((0, 0, 0, 5, 1), {}, 0),
    ],
)
def test_mmi_left_out_parts(args, kwargs, count):
    assert len(ext.mmi(*args, **kwargs)) == count


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(num_ports=1j), RuntimeError, "Unable to get value from 'num_ports'."),
        (dict(num_ports=None), TypeError, "'num_ports' cannot be 'None'."),
        (dict(num_ports=(1, 2, 3)), TypeError, "'num_ports' must be a sequence of 2 numbers."),
        (dict(num_ports=(1, 2.5)), RuntimeError, r"Error parsing item 'num_ports\[1\]'."),
        (dict(port_length=None), TypeError, "'port_length' cannot be 'None'."),
        (dict(port_width=1j), RuntimeError, "Unable to get value from 'port_width'."),
        (dict(tapered_width="ab"), RuntimeError, r"Error parsing item 'tapered_width\[0\]'."),
        (dict(port_separation=(1,)), TypeError, "'port_separation' must be a sequence of 2 numbers."),
    ],
)
def test_mmi_argument_errors(kwargs, error, message):
    arguments = dict(length=10, width=4, num_ports=2, port_length=5, port_width=1) | kwargs
    with pytest.raises(error, match=message):
        ext.mmi(**arguments)


# ---- straight gratings -----------------------------------------------------------------------


def tooth_edges(structures):
    return [(round(s.center[0] - s.size[0] / 2, 6), round(s.center[0] + s.size[0] / 2, 6)) for s in structures]


def test_grating_teeth_and_taper():
    teeth = ext.grating(0.6, 3, 10)
    assert tooth_edges(teeth) == [(0.3, 0.6), (0.9, 1.2), (1.5, 1.8)]
    assert all(np.allclose(t.size[1], 10) for t in teeth)
    taper, *moved = ext.grating(0.6, 3, 10, taper_length=5, taper_width=0.5)
    assert np.allclose(taper.vertices, [(0, -0.25), (5, -5), (5, 5), (0, 0.25)])
    assert tooth_edges(moved) == [(5.3, 5.6), (5.9, 6.2), (6.5, 6.8)]


@pytest.mark.parametrize(
    "fill_factor, edges",
    [
        ("u", [(0.9, 1.2), (1.2, 1.8)]),
        (0.25, [(0.45, 0.6), (1.05, 1.2), (1.65, 1.8)]),
        (1.5, [(-0.3, 0.6), (0.3, 1.2), (0.9, 1.8)]),
        (-0.5, []),
        (ext.Expression("t", [("f", "0.5 * t")]), [(1.05, 1.2), (1.5, 1.8)]),
    ],
)
def test_grating_fill_factors(fill_factor, edges):
    assert tooth_edges(ext.grating(0.6, 3, 10, fill_factor=fill_factor)) == edges


def test_grating_period_counts():
    # One period evaluates at u = 0 only: "u" gives no tooth.
    assert ext.grating(0.6, 1, 10, fill_factor="1 - u") != []
    assert ext.grating(0.6, 1, 10, fill_factor="u") == []
    assert ext.grating(0.6, 0, 10) == []
    assert len(ext.grating(0.6, -2, 10, taper_length=1, taper_width=1)) == 1


def test_grating_width_zero_skips_the_expression_check():
    two = ext.Expression(["a", "b"], [("f", "a + b")])
    assert ext.grating(0.6, 3, 0, fill_factor=two) == []
    assert ext.grating(0.6, 3, -1) == []
    with pytest.raises(RuntimeError, match="Expression 'fill_factor' must have a single parameter."):
        ext.grating(0.6, 3, 10, fill_factor=two)
    with pytest.raises(RuntimeError, match="Expression 'fill_factor' must have a single parameter."):
        ext.grating(0.6, 3, 10, fill_factor=ext.Expression([], [("f", 0.5)]))


@pytest.mark.parametrize(
    "fill_factor, error, message",
    [
        (None, TypeError, "'fill_factor' cannot be 'None'."),
        ([0.5], TypeError, None),
        ("0.5 +", RuntimeError, "Compilation error near position"),
    ],
)
def test_grating_fill_factor_errors(fill_factor, error, message):
    with pytest.raises(error, match=message):
        ext.grating(0.6, 3, 10, fill_factor=fill_factor)


def test_apodized_grating():
    teeth = ext.apodized_grating((1, 0.5), 0.3, 10)
    assert tooth_edges(teeth) == [(1, 1.3), (1.8, 2.1)]
    # Lists extended by their last element; a negative width moves later teeth back.
    teeth = ext.apodized_grating(0.5, [0.2, -0.1, 0.2], 2)
    assert tooth_edges(teeth) == [(0.5, 0.7), (1.6, 1.8)]
    taper, *teeth = ext.apodized_grating(1, 0.3, 2, taper_length=3, taper_width=1)
    assert isinstance(taper, ext.Polygon) and tooth_edges(teeth) == [(4, 4.3)]
    # A negative grating width draws teeth with its magnitude and drops the taper.
    teeth = ext.apodized_grating(1, 0.3, -2, taper_length=3, taper_width=1)
    assert [rect_fields(t) for t in teeth] == [((4.15, 0), (0.3, 2))]


@pytest.mark.parametrize(
    "gaps, widths, error, message",
    [
        ([], 0.3, RuntimeError, "Length of teeth spacings must be > 0."),
        (1, [], RuntimeError, "Length of teeth widths must be > 0."),
        (None, 0.3, TypeError, "'teeth_gaps' cannot be 'None'."),
        ([1, 2j], 0.3, RuntimeError, None),
    ],
)
def test_apodized_grating_errors(gaps, widths, error, message):
    with pytest.raises(error, match=message):
        ext.apodized_grating(gaps, widths, 10)


# ---- focusing gratings -----------------------------------------------------------------------


def circle_fields(circle):
    assert isinstance(circle, ext.Circle)
    return (
        tuple(np.round(np.broadcast_to(circle.radius, 2), 5)),
        tuple(np.round(np.broadcast_to(circle.inner_radius, 2), 5)),
        tuple(np.round(circle.center, 5)),
        tuple(np.round(circle.sector, 6)),
    )


def test_focused_grating_circular_teeth():
    teeth = ext.focused_grating(1.55, 0.6, 0, 10, 3, angle=30)
    assert len(teeth) == 6
    for i, tooth in enumerate(teeth):
        inner = 10.2 + 0.6 * i
        assert circle_fields(tooth) == (
            (round(inner + 0.3, 5),) * 2,
            (round(inner, 5),) * 2,
            (0.0, 0.0),
            (-15.0, 15.0),
        )


def test_focused_grating_input_taper():
    taper, *teeth = ext.focused_grating(1.55, 0.6, 0, 10, 3, angle=30, input_width=0.5)
    assert isinstance(taper, ext.Polygon) and len(teeth) == 6
    vertices = taper.vertices
    assert np.allclose(vertices[-2:], [(0, 0.25), (0, -0.25)])
    radii = np.hypot(vertices[:-2, 0], vertices[:-2, 1])
    assert np.allclose(radii, 9.9, atol=1e-3)
    angles = np.degrees(np.arctan2(vertices[:-2, 1], vertices[:-2, 0]))
    assert angles[0] == pytest.approx(-15, abs=1e-2) and angles[-1] == pytest.approx(15, abs=1e-2)
    # Zero aperture: the apex moves to the focal point without an extra vertex.
    apex = ext.focused_grating(1.55, 0.6, 0, 10, 3, angle=30, input_width=0)[0]
    assert len(apex.vertices) == len(vertices) - 1 and np.allclose(apex.vertices[-1], (0, 0))
    # Focal length below half a period: no taper.
    assert all(isinstance(s, ext.Circle) for s in ext.focused_grating(1.55, 0.6, 0, 0.2, 3, angle=30, input_width=1))


def test_focused_grating_width_mode_and_length_zero():
    teeth = ext.focused_grating(1.55, 0.6, 0, 10, 3, width=6)
    half = [math.degrees(math.asin(3 / (10.5 + 0.6 * i))) for i in range(6)]
    assert [t.sector[1] for t in teeth] == pytest.approx(half, abs=1e-9)
    wide = ext.focused_grating(1.55, 0.6, 0, 10, 3, width=100)
    assert all(tuple(t.sector) == (-90, 90) for t in wide)
    (single,) = ext.focused_grating(1.55, 0.6, 0, 10, 0, angle=30, fill_factor="0.2 + u")
    assert single.radius - single.inner_radius == pytest.approx(0.2 * 0.6, abs=1e-5)


def test_focused_grating_elliptical_teeth():
    (tooth,) = ext.focused_grating(1.55, 0.6, 0.3, 10, 0, angle=20)
    n_eff = 1.55 / 0.6 + 0.3
    e = 0.3 / n_eff
    c = round(10 / 0.6)
    p_outer, p_inner = (c + 0.5) * 1.55 / n_eff, c * 1.55 / n_eff
    a_outer, a_inner = p_outer / (1 - e * e), p_inner / (1 - e * e)
    assert tooth.radius == pytest.approx([a_outer, p_outer / math.sqrt(1 - e * e)], abs=1e-5)
    assert tooth.inner_radius == pytest.approx([a_inner, p_inner / math.sqrt(1 - e * e)], abs=1e-5)
    assert tooth.center == pytest.approx([e * (a_outer + a_inner) / 2, 0], abs=1e-5)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        ((1.55, 0.6, 0, 10, 3), dict(width=1, angle=1), ValueError, "Only one of 'width' and 'angle' can be defined."),
        ((1.55, 0.6, 0, 10, 3), {}, ValueError, "One of 'width' and 'angle' must be defined."),
        ((0, 0.6, 0, 10, 3), dict(angle=30), RuntimeError, "'wavelength' must be positive."),
        ((1.55, 0, 0, 10, 3), dict(angle=30), RuntimeError, "'period' must be positive."),
        ((1.55, 0.6, 0, -1, 3), dict(angle=30), RuntimeError, "'focal_length' must be non-negative."),
        ((1.55, 0.6, 0, 10, -3), dict(angle=30), RuntimeError, "'grating_length' must be non-negative."),
        ((1.55, 0.6, 0, 10, 3), dict(angle=0), RuntimeError, "'width' and 'angle' must be positive."),
        ((1.55, 0.6, 0, 10, 3), dict(width=1, input_width=-1), RuntimeError, "'input_width' must be non-negative."),
        ((1.55, 0.6, 0, 10, 3), dict(angle="x"), TypeError, None),
        ((1.55, 0.6, 0, 10, 3), dict(angle=30, fill_factor=None), TypeError, "'fill_factor' cannot be 'None'."),
        (
            (1.55, 0.6, 0, 10, 3),
            dict(angle=30, fill_factor=ext.Expression([], [("f", 0.5)])),
            RuntimeError,
            "Expression 'fill_factor' must have a single parameter.",
        ),
        # No real ellipse: the in-plane index reaches the effective index.
        ((1.55, 0.6, -2, 10, 3), dict(angle=30), RuntimeError, "'n_sin' must be smaller than the effective index."),
        ((1.55, 0.6, -1.3, 10, 3), dict(angle=30), RuntimeError, "'n_sin' must be smaller than the effective index."),
    ],
)
def test_focused_grating_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        ext.focused_grating(*args, **kwargs)


def test_apodized_focused_grating_worked_example():
    teeth = ext.apodized_focused_grating([0.3], [0.2, -0.1, 0.2], 2.8, 0.2, 12, angle=20)
    assert len(teeth) == 2
    e = 0.2 / 2.8
    for tooth, (start, end) in zip(teeth, [(12, 12.2), (12.7, 12.9)]):
        scale = (2.8 - 0.2) / 2.8
        a_outer, a_inner = end * scale / (1 - e * e), start * scale / (1 - e * e)
        assert tooth.radius[0] == pytest.approx(a_outer, abs=1e-5)
        assert tooth.inner_radius[0] == pytest.approx(a_inner, abs=1e-5)
        # The lines cross the axis at the given points.
        assert tooth.radius[0] * (1 + e) == pytest.approx(end, abs=2e-5)
        assert tooth.inner_radius[0] * (1 + e) == pytest.approx(start, abs=2e-5)
        assert tuple(tooth.sector) == (-10, 10)


def test_apodized_focused_grating_taper():
    taper, tooth = ext.apodized_focused_grating(0.5, 0.3, 3, 0, 10, angle=40, input_width=1)
    assert isinstance(taper, ext.Polygon)
    assert np.allclose(taper.vertices[-2:], [(0, 0.5), (0, -0.5)])
    assert np.allclose(np.hypot(*taper.vertices[0]), 9.5, atol=1e-3)
    assert tooth.inner_radius == pytest.approx(10)


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (([], 0.2, 2.8, 0, 10), dict(angle=10), RuntimeError, "Length of teeth spacings must be > 0."),
        ((0.3, [], 2.8, 0, 10), dict(angle=10), RuntimeError, "Length of teeth widths must be > 0."),
        ((0.3, 0.2, [], 0, 10), dict(angle=10), RuntimeError, "Length of n_eff must be > 0."),
        ((0.3, 0.2, [2.8, 0], 0, 10), dict(angle=10), RuntimeError, "'n_eff' must be a positive value."),
        ((0.3, 0.2, 2.8, 0, -1), dict(angle=10), RuntimeError, "'focal_length' must be non-negative."),
        ((0.3, 0.2, 2.8, 0, 10), dict(width=-1), RuntimeError, "'width' and 'angle' must be positive."),
        ((0.3, 0.2, 2.8, 0, 10), dict(angle=10, input_width=-1), RuntimeError, "'input_width' must be non-negative."),
        ((0.3, 0.2, [2.8, 1], 1.5, 10), dict(angle=10), RuntimeError, "'n_sin' must be smaller than the effective"),
        ((0.3, None, 2.8, 0, 10), dict(angle=10), TypeError, "'teeth_widths' cannot be 'None'."),
        ((0.3, 0.2, 2.8, 0, 10), {}, ValueError, "One of 'width' and 'angle' must be defined."),
    ],
)
def test_apodized_focused_grating_errors(args, kwargs, error, message):
    with pytest.raises(error, match=message):
        ext.apodized_focused_grating(*args, **kwargs)
