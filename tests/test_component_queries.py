"""Hierarchy queries of components: bounds, center, size, convex hull, counts and collected contents."""

import re

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Component, Reference, Rectangle, Label = ext.Component, ext.Reference, ext.Rectangle, ext.Label

UNIT = 1e-5  # one database unit in um


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


@pytest.fixture
def leaf(technology):
    """A 2 x 1 rectangle on (1, 0) with its lower-left corner at (1, 0) and a label at (5, 5) on (2, 0)."""
    component = Component("leaf", technology)
    component.add((1, 0), Rectangle((1, 0), (3, 1)), (2, 0), Label("L", (5, 5)))
    return component


def box(component, **kwargs):
    low, high = component.bounds(**kwargs)
    return (tuple(low), tuple(high))


def assert_box(actual, expected):
    assert np.allclose(np.array(actual), np.array(expected), atol=1e-9)


def top(technology, *items):
    component = Component("top", technology)
    component.add(*items)
    return component


# ---- Bounds --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "reference_kwargs, expected",
    [
        ({}, ((1, 0), (5, 5))),
        ({"origin": (10, 0), "rotation": 90}, ((5, 1), (10, 5))),
        ({"origin": (10, 0), "rotation": -270}, ((5, 1), (10, 5))),
        ({"origin": (0, 0), "x_reflection": True}, ((1, -5), (5, 0))),
        ({"origin": (0, 0), "rotation": 180, "x_reflection": True}, ((-5, 0), (-1, 5))),
        ({"origin": (0, 0), "scaling": 2}, ((2, 0), (10, 10))),
        ({"columns": 3, "rows": 2, "spacing": (10, 20)}, ((1, 0), (25, 25))),
        ({"columns": 3, "rows": 2, "spacing": (-10, -20)}, ((-19, -20), (5, 5))),
        ({"columns": 2, "rows": 2, "spacing": (10, 20), "rotation": 90}, ((-5, 1), (10, 25))),
    ],
)
def test_bounds_of_placed_leaf(technology, leaf, reference_kwargs, expected):
    reference = Reference(leaf, **reference_kwargs)
    component = top(technology, reference)
    assert_box(box(component), expected)
    # The whole array equals the union of its instances.
    instances = [box(top(technology, r)) for r in reference.get_repetition()]
    union = (np.min([b[0] for b in instances], axis=0), np.max([b[1] for b in instances], axis=0))
    assert_box(box(component), union)


def test_rotation_off_right_angles_uses_the_hull(technology, leaf):
    component = top(technology, Reference(leaf, rotation=45, columns=2, spacing=(10, 0)))
    hull = component.convex_hull()
    assert_box(box(component), (hull.min(axis=0), hull.max(axis=0)))
    # The 45-degree turn of the rectangle alone: corners (1, 0), (3, 0), (3, 1), (1, 1).
    s = np.sqrt(0.5)
    component = top(technology, Reference(leaf, rotation=45))
    low, high = component.bounds(include_labels=False)
    assert np.allclose((low, high), ((0, 1 * s), (3 * s, 4 * s)), atol=UNIT)


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, ((1, 0), (5, 5))),
        ({"include_labels": False}, ((1, 0), (3, 1))),
        ({"layers": [(1, 0)]}, ((1, 0), (3, 1))),
        ({"layers": [(2, 0)]}, ((5, 5), (5, 5))),
        ({"layers": [(2, 0)], "include_labels": False}, ((0, 0), (0, 0))),
        ({"layers": [(7, 7)]}, ((0, 0), (0, 0))),
        ({"layers": []}, ((0, 0), (0, 0))),
        ({"layers": iter([(1, 0), (7, 7)])}, ((1, 0), (3, 1))),
    ],
)
def test_bounds_flags_and_layer_filters(leaf, kwargs, expected):
    assert_box(box(leaf, **kwargs), expected)


def test_empty_placements_add_no_phantom_origin(technology, leaf):
    """Placed contents that do not count for a question leave the reference's origin out of the box."""
    labels_only = Component("labels only", technology)
    labels_only.add(Label("x", (1, 1)))
    empty = Component("empty", technology)
    component = Component("top", technology)
    component.add((3, 0), Rectangle((20, 20), (21, 22)))
    component.add(Reference(leaf, (-50, -50)), Reference(labels_only, (-70, 0), rotation=30), Reference(empty))
    assert_box(box(component, layers=[(3, 0)]), ((20, 20), (21, 22)))
    assert_box(box(component, layers=[(3, 0), (1, 0)]), ((-49, -50), (21, 22)))
    assert_box(box(component, include_labels=False, layers=[(3, 0), (2, 0)]), ((20, 20), (21, 22)))
    assert_box(box(component, include_labels=False), ((-49, -50), (21, 22)))
    hull_free = Component("holder", technology)
    hull_free.add(Reference(labels_only, (-70, 0), rotation=30), Reference(empty, (5, 5)))
    assert_box(box(hull_free, include_labels=False), ((0, 0), (0, 0)))
    assert hull_free.convex_hull(include_labels=False).shape == (0, 2)


def test_empty_components_have_zero_bounds(technology):
    empty = Component("empty", technology)
    holder = Component("holder", technology)
    holder.add(Reference(empty, (3, 3)), Reference(empty, (4, 4), columns=2, spacing=(1, 1)))
    for component in (empty, holder):
        assert_box(box(component), ((0, 0), (0, 0)))
        assert np.allclose(component.center(), (0, 0), atol=0)
        assert np.allclose(component.size(), (0, 0), atol=0)
        assert component.convex_hull().shape == (0, 2)


def test_label_only_component_is_a_point(technology):
    component = Component("c", technology)
    component.add(Label("a", (2, 3)))
    assert_box(box(component), ((2, 3), (2, 3)))
    assert_box(box(component, include_labels=False), ((0, 0), (0, 0)))


def test_center_truncates_and_size(technology):
    component = Component("c", technology)
    component.add(Label("a", (-3 * UNIT, 0)), Label("b", (0, 3 * UNIT)), Label("c", (0.0, 0.0)))
    # (-3 + 0) / 2 truncates toward zero to -1 unit; (0 + 3) / 2 to 1 unit.
    assert np.array_equal(component.center(), np.array([-1 * UNIT, 1 * UNIT]))
    assert np.allclose(component.size(), (3 * UNIT, 3 * UNIT), rtol=1e-12, atol=0)
    assert np.allclose(component.center(include_labels=False), (0, 0), atol=0)


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"layers": 5}, TypeError, "Argument 'layers' must be an iterable of layers or None."),
        (
            {"layers": [(1, 0), "missing"]},
            RuntimeError,
            "Argument 'layers' cannot be processed: layer name 'missing' is not in technology 'T', whose layer names "
            "are [].",
        ),
        (
            {"layers": [(-1, 0)]},
            RuntimeError,
            "All items in 'layers' must be sequences of 2 non-negative integers or existing layer names.",
        ),
    ],
)
def test_bounds_argument_errors(leaf, kwargs, error, message):
    with pytest.raises(error) as info:
        leaf.bounds(**kwargs)
    assert str(info.value) == message
    with pytest.raises(error, match="^" + re.escape(message) + "$"):
        leaf.convex_hull(**kwargs)


def test_layer_names_of_the_technology(leaf, technology):
    named = ext.Technology("T", "1", {"core": ext.LayerSpec((1, 0), "core")}, [], {}, sorvex.Medium())
    leaf.technology = named
    assert_box(box(leaf, layers=["core"]), ((1, 0), (3, 1)))


def test_convex_hull_filters(technology, leaf):
    component = top(technology, Reference(leaf, (10, 0)))
    hull = component.convex_hull()
    assert sorted(map(tuple, np.round(hull / UNIT).astype(int))) == sorted(
        (round(x / UNIT), round(y / UNIT)) for x, y in [(11, 0), (13, 0), (15, 5), (11, 1)]
    )
    assert component.convex_hull(layers=[(1, 0)]).shape == (4, 2)
    assert component.convex_hull(layers=[]).shape == (0, 2)
    assert component.convex_hull(include_labels=False).shape == (4, 2)


def test_deep_array_hierarchy_bounds(technology):
    cell = Component("cell", technology)
    cell.add((1, 0), Rectangle((0, 0), (1, 1)))
    for level in range(6):
        above = Component(f"level{level}", technology)
        above.add(Reference(cell, columns=10, rows=10, spacing=(2 * 10**level, 2 * 10**level)))
        cell = above
    side = sum(18 * 10**level for level in range(6)) + 1
    assert_box(box(cell), ((0, 0), (side, side)))


# ---- Counts and collected contents ---------------------------------------------------------------


def test_counts_are_own_contents(technology, leaf):
    component = top(technology, Reference(leaf))
    component.add((1, 0), Rectangle((0, 0), (1, 1)), (4, 0), Rectangle((0, 0), (1, 1)), Label("a", (0, 0)))
    assert (component.structure_count(), component.label_count()) == (2, 1)
    assert (leaf.structure_count(), leaf.label_count()) == (1, 1)


@pytest.fixture
def hierarchy(technology, leaf):
    """top: own rectangle on (3, 0) and a 2-column array of middle; middle: own rectangle on (4, 0) and leaf at (100, 0)."""
    middle = Component("middle", technology)
    middle.add((4, 0), Rectangle((0, 0), (1, 1)), Reference(leaf, (100, 0)))
    component = Component("top", technology)
    component.add((3, 0), Rectangle((0, 0), (1, 1)), Reference(middle, (0, 50), columns=2, spacing=(1000, 0)))
    return component


def counts(collected):
    return {key: len(items) for key, items in collected.items()}


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({"depth": 0}, {(3, 0): 1}),
        ({"depth": 1}, {(3, 0): 1, (4, 0): 2}),
        ({"depth": 2}, {(3, 0): 1, (4, 0): 2, (1, 0): 2}),
        ({}, {(3, 0): 1, (4, 0): 2, (1, 0): 2}),
        ({"depth": -5}, {(3, 0): 1, (4, 0): 2, (1, 0): 2}),
        ({"skip_components": ["middle"]}, {(3, 0): 1, (1, 0): 2}),
        ({"skip_components": ("top", "leaf")}, {(4, 0): 2}),
        ({"skip_components": ["unknown"]}, {(3, 0): 1, (4, 0): 2, (1, 0): 2}),
    ],
)
def test_collected_structures_by_depth_and_skip(hierarchy, kwargs, expected):
    assert counts(hierarchy.get_structures(**kwargs)) == expected


def test_skip_by_component_object_uses_its_name(hierarchy, technology):
    namesake = Component("leaf", technology)
    assert counts(hierarchy.get_structures(skip_components=[namesake])) == {(3, 0): 1, (4, 0): 2}
    assert counts(hierarchy.get_labels(skip_components=[namesake])) == {}


def test_collected_structures_are_placed_copies(hierarchy):
    structures = hierarchy.get_structures()
    leaf_copies = structures[(1, 0)]
    assert sorted(tuple(np.round(np.array(r.bounds()[0]) / UNIT).astype(int)) for r in leaf_copies) == sorted(
        (round(x / UNIT), round(y / UNIT)) for x, y in [(101, 50), (1101, 50)]
    )
    assert len({id(r) for r in leaf_copies}) == 2
    own = structures[(3, 0)][0]
    own.translate((7, 7))
    assert np.allclose(hierarchy.structures[(3, 0)][0].bounds()[0], (0, 0), atol=0)
    assert list(hierarchy.get_structures()) == [(1, 0), (3, 0), (4, 0)]


def test_collected_labels_and_one_layer(hierarchy):
    labels = hierarchy.get_labels()
    assert sorted(tuple(np.round(np.array(label.origin) / UNIT).astype(int)) for label in labels[(2, 0)]) == sorted(
        (round(x / UNIT), round(y / UNIT)) for x, y in [(105, 55), (1105, 55)]
    )
    assert len(hierarchy.get_labels(layer=(2, 0))) == 2
    assert hierarchy.get_labels(layer=(2, 0), depth=1) == []
    one = hierarchy.get_structures(layer=(4, 0))
    assert isinstance(one, list) and len(one) == 2
    assert hierarchy.get_structures(layer=(9, 9)) == []


def test_shared_structure_gives_one_copy_twice(technology):
    rectangle = Rectangle((0, 0), (1, 1))
    component = Component("c", technology)
    component.add((1, 0), rectangle, rectangle)
    first, second = component.get_structures()[(1, 0)]
    assert first is second and first is not rectangle


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"skip_components": 3}, TypeError, "Argument 'skip_components' must be an iterable of components or names."),
        ({"skip_components": [3]}, TypeError, "All 'skip_components' items must be a Component instance or a string."),
        ({"layer": "missing"}, None, None),
        ({"depth": "1"}, TypeError, None),
    ],
)
def test_collector_argument_errors(hierarchy, kwargs, error, message):
    for method in (hierarchy.get_structures, hierarchy.get_labels):
        with pytest.raises(error or Exception) as info:
            method(**kwargs)
        if message:
            assert str(info.value) == message


def test_walks_of_a_too_deep_hierarchy_fail_cleanly(technology, leaf):
    below = leaf
    for level in range(1100):
        above = Component(f"level{level}", technology)
        above.add(Reference(below))
        below = above
    for walk in (below.bounds, below.convex_hull, below.get_structures, below.get_labels, below.center):
        with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
            walk()
    assert below.get_structures(depth=3) == {}


# ---- Layers and slice profiles -------------------------------------------------------------------


def test_layers_own_and_of_dependencies(hierarchy):
    assert hierarchy.layers() == {(3, 0)}
    assert hierarchy.layers(include_dependencies=True) == {(1, 0), (2, 0), (3, 0), (4, 0)}
    assert hierarchy.layers(include_dependencies=True, include_structures=False) == {(2, 0)}
    assert hierarchy.layers(include_dependencies=True, include_labels=False) == {(1, 0), (3, 0), (4, 0)}
    assert hierarchy.layers(include_structures=False, include_labels=False) == set()


def test_slice_profile_across_placed_structures(technology):
    leaf = Component("leaf", technology)
    leaf.add((1, 0), Rectangle((-1, -1), (1, 1)))
    component = Component("top", technology)
    component.add((2, 0), Rectangle((-3, 0), (3, 0.5)), Reference(leaf, (0, 10), rows=2, spacing=(0, 3)))
    # The line x = 0: the rectangle of (2, 0) from y 0 to 0.5, the leaf copies around y 10 and 13.
    profile = component.slice_profile("x", (0, 0))
    assert sorted((round(w / UNIT), round(o / UNIT), layer) for w, o, layer in profile) == sorted(
        [(50000, 25000, (2, 0)), (200000, 1000000, (1, 0)), (200000, 1300000, (1, 0))]
    )
    centred = component.slice_profile("x", (0, 10))
    assert (round(centred[0][0] / UNIT), round(centred[0][1] / UNIT)) == (200000, 0)
    # A segment of 2 um around y = 10 clips the other copies away and touches nothing else.
    clipped = component.slice_profile("x", (0, 10), length=2)
    assert [(round(w / UNIT), round(o / UNIT), layer) for w, o, layer in clipped] == [(200000, 0, (1, 0))]
    # The segment from y 11 to 13: the copy at 10 only touches its lower end (width 0), the copy at 13
    # is clipped to its lower half.
    touching = component.slice_profile("x", (0, 12), length=2)
    assert sorted((round(w / UNIT), round(o / UNIT)) for w, o, layer in touching) == [(0, -100000), (100000, 50000)]
    assert component.slice_profile("x", (0, 0), depth=0) == [(0.5, 0.25, (2, 0))]
    assert component.slice_profile("y", (2.5, 0.25))[0][2] == (2, 0)
    assert component.slice_profile("x", (0, 0), length=-1) == []
    assert component.slice_profile("x", (50, 0)) == []


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("z", (0, 0)), ValueError, "Argument 'axis' must be one of 'x' or 'y'."),
        (("xy", (0, 0)), ValueError, "Argument 'axis' must be one of 'x' or 'y'."),
        (("x", "center"), Exception, None),
        (("x", (0, 0), "long"), TypeError, None),
    ],
)
def test_slice_profile_argument_errors(leaf, args, error, message):
    with pytest.raises(error) as info:
        leaf.slice_profile(*args)
    if message:
        assert str(info.value) == message
