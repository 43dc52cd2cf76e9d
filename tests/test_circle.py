import json
import struct
import time

import numpy as np
import pytest
from numpy.testing import assert_allclose

from stores import json_document, record_bytes, tsr_file
from tessarindle import extension as ext
from tsr_format import encode_uint

INNER_ERROR = "Inner radius larger or equal to outer radius."


def signed_area(ring):
    ring = np.asarray(ring)
    x, y = ring[:, 0], ring[:, 1]
    return 0.5 * float(np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y))


def max_sagitta(ring, radius, center=(0, 0), closed=True):
    """Largest distance between the circle and the chords of the ring."""
    ring = np.asarray(ring) - center
    ends = np.roll(ring, -1, axis=0) if closed else ring[1:]
    starts = ring if closed else ring[:-1]
    half_chord = 0.5 * np.hypot(*(ends - starts).T)
    return float(np.max(radius - np.sqrt(np.maximum(radius**2 - half_chord**2, 0))))


# ---- construction and text forms -------------------------------------------------------------


def test_plain_circle_reprs():
    c = ext.Circle(5, center=(1, 2))
    assert (
        repr(c) == "Circle(radius=(5, 5), inner_radius=(0, 0), center=(1, 2), sector=(0, 0), rotation=0, min_evals=0)"
    )
    assert str(c) == "Circle at (1, 2)"
    assert repr(ext.Circle(1, min_evals=7)).endswith("min_evals=7)")


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((0,), {}, INNER_ERROR),
        (((1, 0),), {}, INNER_ERROR),
        ((2,), {"inner_radius": 2}, INNER_ERROR),
        ((2,), {"inner_radius": (1, 3)}, INNER_ERROR),
        # A negative radius is named rather than compared with the inner one.
        ((-1,), {}, "'radius' must not be negative, got -1."),
    ],
)
def test_inner_radius_must_be_below_radius(args, kwargs, message):
    with pytest.raises(ValueError) as info:
        ext.Circle(*args, **kwargs)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"radius": None}, TypeError, "'radius' cannot be 'None'."),
        ({"radius": 1 + 2j}, RuntimeError, "Unable to get value from 'radius'."),
        ({"radius": 1, "center": (1, 2, 3)}, TypeError, "'center' must be a sequence of 2 numbers."),
        ({"radius": 1, "sector": ("a", 1)}, RuntimeError, "Error parsing item 'sector[0]'."),
    ],
)
def test_argument_errors(kwargs, error, message):
    with pytest.raises(error) as info:
        ext.Circle(**kwargs)
    assert str(info.value) == message


def test_construction_values():
    c = ext.Circle((3, 2), center=1 + 1j, inner_radius=(1, 0.5), sector=(90, 0), rotation=30, min_evals=-4)
    assert_allclose(c.radius, (3, 2), atol=1e-12)
    assert_allclose(c.inner_radius, (1, 0.5), atol=1e-12)
    assert_allclose(c.center, (1, 1), atol=1e-12)
    assert_allclose(c.sector, (0, 90), atol=1e-12)  # stored sorted
    assert c.rotation == 30.0
    assert c.min_evals == 0
    round_circle = ext.Circle(2.5)
    assert type(round_circle.radius) is float and round_circle.radius == 2.5
    assert type(round_circle.inner_radius) is float and round_circle.inner_radius == 0.0


# ---- attributes ------------------------------------------------------------------------------


def test_setters():
    c = ext.Circle(2)
    c.radius = (3, 4)
    c.inner_radius = 1
    c.center = (1, -1)
    c.sector = (270, 90)
    c.rotation = 10
    c.min_evals = 12
    assert_allclose(c.radius, (3, 4), atol=1e-12)
    assert c.inner_radius == 1.0
    assert_allclose(c.sector, (90, 270), atol=1e-12)
    assert (c.x_mid, c.y_mid, c.rotation, c.min_evals) == (1.0, -1.0, 10.0, 12)
    c.x_mid = 5
    assert_allclose(c.center, (5, -1), atol=1e-12)
    c.inner_radius = 0
    assert c.inner_radius == 0.0
    c.min_evals = -3
    assert c.min_evals == 0


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("radius", 0.5, ValueError, INNER_ERROR),
        ("radius", (3, 1), ValueError, INNER_ERROR),
        ("inner_radius", 2, ValueError, INNER_ERROR),
        ("inner_radius", None, TypeError, "'inner_radius' cannot be 'None'."),
        ("center", (1, "y"), RuntimeError, "Error parsing item 'center[1]'."),
        ("sector", 5, TypeError, "'sector' must be a sequence of 2 numbers."),
        ("rotation", "a", TypeError, "'rotation' must be a number."),
        ("x_mid", "a", TypeError, "'x_mid' must be a number."),
    ],
)
def test_setter_errors_leave_the_circle_unchanged(attribute, value, error, message):
    c = ext.Circle(2, inner_radius=1, center=(1, 1), sector=(0, 90))
    before = repr(c)
    with pytest.raises(error) as info:
        setattr(c, attribute, value)
    assert str(info.value) == message
    assert repr(c) == before


def test_setters_rebuild_the_polygon():
    c = ext.Circle(1)
    first = c.to_polygon()
    c.radius = 2
    assert c.to_polygon().x_max == 2.0
    c.center = (10, 0)
    assert c.to_polygon().x_max == 12.0
    assert first.x_max == 1.0


# ---- polygons --------------------------------------------------------------------------------


@pytest.mark.parametrize("radius", [1, 10, 250])
def test_chords_within_the_tolerance(radius):
    p = ext.Circle(radius).to_polygon()
    assert signed_area(p.vertices) > 0
    # the chord sagitta stays within the tolerance; grid snapping adds at most half a grid step
    assert max_sagitta(p.vertices, radius) <= ext.config.tolerance + ext.config.grid
    assert p.area() <= np.pi * radius**2


def test_chords_follow_a_changed_tolerance():
    ext.config.tolerance = 0.05
    coarse = len(ext.Circle(10).to_polygon().vertices)
    ext.config.tolerance = 0.0005
    fine = ext.Circle(10).to_polygon()
    assert len(fine.vertices) > coarse
    assert max_sagitta(fine.vertices, 10) <= 0.0005 + ext.config.grid


def test_circle_of_radius_ten_has_99_points():
    assert len(ext.Circle(10).to_polygon().vertices) == 99


def test_min_evals_sets_the_least_point_count():
    assert len(ext.Circle(1, min_evals=200).to_polygon().vertices) == 200


@pytest.mark.serial
def test_sector_spans_and_point_counts_are_bounded():
    # A sector of millions of turns or a huge min_evals once sampled for minutes and gigabytes.
    start = time.perf_counter()
    c = ext.Circle(1e4, sector=(10, 2.1e9), min_evals=2**31 - 1)
    assert_allclose(c.sector, (10, 370), atol=1e-12)  # one full turn from the start
    assert c.min_evals == 2**20
    assert len(c.to_polygon().vertices) == 2**20 + 1  # the arc and the center point
    assert c.area() == pytest.approx(np.pi * 1e8, rel=1e-9)
    c.sector = (-1e12, 5)
    c.min_evals = 2**40
    assert_allclose(c.sector, (-1e12, -1e12 + 360), atol=1e-3)
    assert c.min_evals == 2**20
    assert ext.Circle(1, sector=(0, 720)) == ext.Circle(1, sector=(0, 360))
    assert_allclose(ext.Circle(1, sector=(-180, 180)).sector, (-180, 180), atol=1e-12)
    assert time.perf_counter() - start < 2


def stored_circle_documents(tmp_path, end, min_evals):
    """The circle of radius 1e4 with sector (10, end) and the given min_evals, as an object file
    and as a JSON document holding exactly those stored values."""
    data = record_bytes(ext.Circle(1e4, sector=(10, 90), min_evals=7))
    fields = data[:1] + b"\x00" + data[1 : data.index(struct.pack("<d", 90))]  # no properties
    tsr_path = tmp_path / "circle.tsr"
    tsr_file(tsr_path, [(fields + struct.pack("<d", end) + encode_uint(min_evals), 13)])
    (record,) = json.loads(ext._export(ext.Circle(1e4))[1])["data"].values()
    record.update(sector=[10, end], min_evals=min_evals)
    return tsr_path, json_document(record, 13)


@pytest.mark.serial
def test_stored_sector_spans_and_point_counts_are_bounded(tmp_path):
    start = time.perf_counter()
    tsr_path, document = stored_circle_documents(tmp_path, 2.1e9, 2**32 - 1)
    for (loaded,) in (ext.load_full_tsr(tsr_path, set_config=False), ext._import(byte_repr=document)[0]):
        assert_allclose(loaded.sector, (10, 370), atol=1e-12)
        assert loaded.min_evals == 2**20
        assert len(loaded.to_polygon().vertices) == 2**20 + 1
    tsr_path, document = stored_circle_documents(tmp_path, 300, 5000)
    for (loaded,) in (ext.load_full_tsr(tsr_path, set_config=False), ext._import(byte_repr=document)[0]):
        assert loaded == ext.Circle(1e4, sector=(10, 300)) and loaded.min_evals == 5000
    assert time.perf_counter() - start < 4


def test_elliptical_ring_has_a_clockwise_hole():
    p = ext.Circle((10, 8), inner_radius=(8, 6)).to_polygon()
    assert len(p.holes) == 1
    assert signed_area(p.vertices) > 0 and signed_area(p.holes[0]) < 0
    assert_allclose(p.holes[0][0], (8, 0), atol=1e-12)
    assert p.x_max == 10.0 and p.y_max == pytest.approx(8.0, abs=2e-3)


def test_half_ring_runs_along_outer_then_inner_arc():
    p = ext.Circle(9, inner_radius=6, sector=(0, 180)).to_polygon()
    v = p.vertices
    assert not p.holes
    assert_allclose(v[0], (9, 0), atol=1e-12)
    radii = np.hypot(*v.T)
    outer = np.isclose(radii, 9, atol=1e-3)
    inner = np.isclose(radii, 6, atol=1e-3)
    assert np.all(outer | inner)
    first_inner = int(np.argmax(inner))
    assert np.all(outer[:first_inner]) and np.all(inner[first_inner:])
    assert_allclose(v[first_inner], (-6, 0), atol=1e-12)
    assert_allclose(v[-1], (6, 0), atol=1e-12)
    assert np.all(v[:, 1] >= 0)


def test_polygon_carries_the_current_properties():
    c = ext.Circle(1)
    c.properties.layer_name = "a"
    assert c.to_polygon().properties.layer_name == b"a"
    c.properties.layer_name = "b"  # changed after the outline was built
    assert c.to_polygon().properties.layer_name == b"b"


def test_quarter_pie_ends_at_the_center():
    c = ext.Circle(1, center=(2, 3), sector=(90, 0))
    v = c.to_polygon().vertices
    assert_allclose(v[-1], (2, 3), atol=1e-12)
    assert_allclose(v[0], (3, 3), atol=1e-12)


# ---- measures --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, area",
    [
        ({"radius": 1}, np.pi),
        ({"radius": 1, "sector": (0, 180)}, np.pi / 2),
        ({"radius": 1, "sector": (-45, 45)}, np.pi / 4),
        ({"radius": 2, "inner_radius": 1}, 3 * np.pi),
        ({"radius": 2, "inner_radius": 1, "sector": (0, 90)}, 3 * np.pi / 4),
        ({"radius": (2, 1)}, 2 * np.pi),
        ({"radius": (3, 2), "inner_radius": (2, 1)}, 4 * np.pi),
    ],
)
def test_exact_areas(kwargs, area):
    # pi * r^2 in square database units truncated to an integer, then / 1e10
    expected = np.trunc(area * 1e10) / 1e10
    assert ext.Circle(**kwargs).area() == pytest.approx(expected, abs=1e-10)


def test_area_of_elliptical_sector_comes_from_its_polygon():
    c = ext.Circle((2, 1), sector=(0, 90))
    assert c.area() == c.to_polygon().area()
    assert c.area() == pytest.approx(np.pi / 2, rel=1e-2)


@pytest.mark.parametrize(
    "kwargs, perimeter",
    [
        ({"radius": 1}, 2 * np.pi),
        ({"radius": 1, "sector": (0, 180)}, np.pi + 2),
        ({"radius": 2, "inner_radius": 1}, 6 * np.pi),
        ({"radius": 2, "inner_radius": 1, "sector": (0, 90)}, 1.5 * np.pi + 2),
    ],
)
def test_perimeters(kwargs, perimeter):
    assert ext.Circle(**kwargs).perimeter() == pytest.approx(perimeter, abs=1e-5)


@pytest.mark.parametrize(
    "kwargs, lower, upper",
    [
        ({"radius": (2, 1), "rotation": 90}, (-1, -2), (1, 2)),
        ({"radius": (2, 1), "rotation": 180, "center": (1, 1)}, (-1, 0), (3, 2)),
        ({"radius": 1, "inner_radius": 0.5, "center": (-1, 0)}, (-2, -1), (0, 1)),
    ],
)
def test_bounds_without_a_polygon(kwargs, lower, upper):
    lo, hi = ext.Circle(**kwargs).bounds()
    assert_allclose(lo, lower, atol=1e-12)
    assert_allclose(hi, upper, atol=1e-12)


def test_bounds_of_rotated_ellipse_come_from_its_polygon():
    c = ext.Circle((2, 1), rotation=45)
    lo, hi = c.bounds()
    p = c.to_polygon()
    assert_allclose(lo, p.vertices.min(axis=0), atol=1e-12)
    assert_allclose(hi, p.vertices.max(axis=0), atol=1e-12)
    assert hi[0] == pytest.approx(np.sqrt(2.5), abs=2e-3)


# ---- transforms and equality -----------------------------------------------------------------


@pytest.mark.parametrize(
    "call, center, sector, rotation",
    [
        (lambda c: c.transform(x_reflection=True), (1, -1), (-90, 0), -10),
        (lambda c: c.rotate(90), (-1, 1), (0, 90), 100),
        (lambda c: c.translate((1, 1)), (2, 2), (0, 90), 10),
        (lambda c: c.scale(-1), (-1, -1), (0, 90), 190),
        (lambda c: c.mirror((0, 1)), (-1, 1), (-90, 0), 170),
    ],
)
def test_transforms(call, center, sector, rotation):
    c = ext.Circle(1, center=(1, 1), sector=(0, 90), rotation=10)
    assert call(c) is c
    assert_allclose(c.center, center, atol=1e-12)
    assert_allclose(c.sector, sector, atol=1e-12)
    assert c.rotation == pytest.approx(rotation, abs=1e-12)


@pytest.mark.parametrize("kwargs", [{"scaling": -1.0}, {"x_reflection": True}, {"scaling": -2.0, "x_reflection": True}])
def test_sector_transform_matches_its_polygon(kwargs):
    c = ext.Circle(2, inner_radius=1, sector=(20, 110), rotation=15, center=(1, 0))
    p = c.to_polygon()
    c.transform(**kwargs)
    p.transform(**kwargs)
    q = c.to_polygon()
    assert_allclose(np.array(q.bounds()), np.array(p.bounds()), atol=2e-3)
    # the scaled sector is discretised anew, finer than the scaled polygon
    assert q.area() == pytest.approx(p.area(), rel=3e-3)


def test_scaling_changes_radii():
    c = ext.Circle((2, 1), inner_radius=(1, 0.5))
    c.scale(2)
    assert_allclose(c.radius, (4, 2), atol=1e-12)
    assert_allclose(c.inner_radius, (2, 1), atol=1e-12)


@pytest.mark.parametrize(
    "a, b, equal",
    [
        ({"radius": 1, "rotation": 0}, {"radius": 1, "rotation": 37}, True),  # full circle: rotation free
        ({"radius": (2, 1)}, {"radius": (2, 1), "rotation": 90}, False),  # ellipses differ by a quarter turn
        ({"radius": (2, 1)}, {"radius": (2, 1), "rotation": 180}, True),
        ({"radius": 2, "inner_radius": (1, 0.5)}, {"radius": 2, "inner_radius": (1, 0.5), "rotation": 90}, False),
        ({"radius": 9, "inner_radius": 6, "sector": (0, 180)},
         {"radius": 9, "inner_radius": 6, "sector": (0, 180), "rotation": 360}, True),
        ({"radius": 1, "sector": (0, 90)}, {"radius": 1, "sector": (0, 90), "rotation": 180}, False),
        ({"radius": 1}, {"radius": 1, "min_evals": 50}, True),
        ({"radius": 1}, {"radius": 1, "center": (0, 1e-5)}, False),
    ],
)
def test_equality(a, b, equal):
    assert (ext.Circle(**a) == ext.Circle(**b)) is equal


# ---- SVG -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, element",
    [
        ({"radius": 1, "center": (1, 2)}, '<circle class="" cx="1.000000" cy="2.000000" r="1.000000" />'),
        ({"radius": (2, 1)}, '<ellipse class="" cx="0.000000" cy="0.000000" rx="2.000000" ry="1.000000" />'),
        (
            {"radius": (2, 1), "rotation": 30},
            '<ellipse class="" cx="0.000000" cy="0.000000" rx="2.000000" ry="1.000000" '
            'transform="translate(0.000000 0.000000) rotate(30.000000) translate(-0.000000 -0.000000)" />',
        ),
    ],
)
def test_svg_elements(kwargs, element):
    assert element in ext.Circle(**kwargs)._repr_svg_()


@pytest.mark.parametrize("kwargs", [{"radius": 2, "inner_radius": 1}, {"radius": 1, "sector": (0, 90)}])
def test_svg_of_rings_and_sectors_is_a_path(kwargs):
    svg = ext.Circle(**kwargs)._repr_svg_()
    assert '<g transform="scale(1 -1)"><path class="" d="M ' in svg
    assert "<circle class" not in svg
