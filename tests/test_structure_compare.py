import copy

import pytest

from tessarindle import extension as ext


def shapes():
    return [
        ext.Rectangle((0, 0), (2, 1)),
        ext.Circle(1, inner_radius=0.5, sector=(0, 90)),
        ext.Polygon([(0, 0), (2, 0), (2, 1), (0, 1)]),
    ]


@pytest.mark.parametrize("index", range(3))
def test_copies_keep_their_type(index):
    shape = shapes()[index]
    for c in (shape.copy(), copy.copy(shape), copy.deepcopy(shape, {})):
        assert type(c) is type(shape)
        assert c == shape and c is not shape


@pytest.mark.parametrize("index", range(3))
def test_to_polygon_gives_a_new_polygon_each_time(index):
    shape = shapes()[index]
    first, second = shape.to_polygon(), shape.to_polygon()
    assert type(first) is ext.Polygon
    assert first is not second and first == second


def test_in_place_methods_return_the_same_wrapper():
    for shape in shapes():
        assert shape.translate((1, 0)) is shape
        assert shape.transform() is shape
        assert shape.rotate(90).scale(2).mirror() is shape


def test_different_types_are_never_equal_by_value():
    # A rectangle and a polygon over the same area compare by identity only.
    rectangle, polygon = shapes()[0], shapes()[2]
    assert rectangle.area() == polygon.area() == 2.0
    assert (rectangle == polygon) is False
    assert (polygon == rectangle) is False
    assert rectangle != polygon
    assert (rectangle.to_polygon() == polygon) is False  # another starting point
    assert sorted(map(tuple, rectangle.to_polygon().vertices.tolist())) == sorted(
        map(tuple, polygon.vertices.tolist())
    )


def test_shared_methods_work_the_same_on_every_type():
    for shape in shapes():
        lo, hi = shape.bounds()
        assert (shape.x_min, shape.y_min, shape.x_max, shape.y_max) == (lo[0], lo[1], hi[0], hi[1])
        shape.x_min = 10
        assert shape.x_min == pytest.approx(10, abs=1e-3)
        assert shape.area() > 0 and shape.perimeter() > 0
        svg = shape._repr_svg_()
        assert svg.startswith("<?xml") and svg.endswith("</g></svg>")
