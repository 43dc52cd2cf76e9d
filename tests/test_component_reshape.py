"""Components reshaped in place: layer remapping and filtering, flattening, clipping, dependencies and technologies."""

import numpy as np
import pytest

import sorvex
from stores import without_technology
from tessarindle import extension as ext

Component, Reference, Rectangle, Label, Polygon = ext.Component, ext.Reference, ext.Rectangle, ext.Label, ext.Polygon

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


def make_technology(layers=None):
    return ext.Technology("T", "1", layers or {}, [], {}, sorvex.Medium())


@pytest.fixture
def technology():
    return make_technology({"core": ext.LayerSpec((1, 0), "core"), "slab": ext.LayerSpec((2, 0), "slab")})


def rect(x, y, w=1, h=1):
    return Rectangle((x, y), (x + w, y + h))


def corners(structure):
    """Integer database-unit box of a structure, for exact comparisons."""
    low, high = structure.bounds()
    return tuple(int(round(v * 1e5)) for v in (*low, *high))


def layer_lists(component, attribute="structures"):
    return {layer: [corners(s) if attribute == "structures" else s.text for s in items]
            for layer, items in getattr(component, attribute).items()}


# ---- Remap and filter ----------------------------------------------------------------------------


@pytest.mark.parametrize(
    "mapping, expected",
    [
        # Merged behind the layer the structures land on: the smaller source first.
        ({(1, 0): (2, 0)}, {(2, 0): ["a", "b"], (3, 0): ["c"]}),
        # A mapping is applied once, not followed along the chain.
        ({(1, 0): (2, 0), (2, 0): (3, 0)}, {(2, 0): ["a"], (3, 0): ["b", "c"]}),
        # Several sources onto one layer merge in ascending source order whatever the dict order.
        ({(3, 0): (9, 0), (1, 0): (9, 0), (2, 0): (9, 0)}, {(9, 0): ["a", "b", "c"]}),
        ({(2, 0): (0, 5)}, {(0, 5): ["b"], (1, 0): ["a"], (3, 0): ["c"]}),
        ({}, {(1, 0): ["a"], (2, 0): ["b"], (3, 0): ["c"]}),
    ],
)
def test_remap_merge_order(technology, mapping, expected):
    component = Component("c", technology)
    # Structures told apart by their x position; labels by their text.
    names = {"a": 0, "b": 10, "c": 20}
    for name, layer in (("c", (3, 0)), ("b", (2, 0)), ("a", (1, 0))):
        component.add(layer, rect(names[name], 0), Label(name, (0, 0)))
    by_x = {v * 100000: k for k, v in names.items()}
    assert component.remap_layers(mapping) is component
    assert {layer: [by_x[corners(s)[0]] for s in items] for layer, items in component.structures.items()} == expected
    assert list(component.structures) == sorted(expected)
    assert component.remap_label_layers(mapping) is component
    assert layer_lists(component, "labels") == expected


def test_remap_accepts_names_and_later_keys_replace_earlier(technology):
    component = Component("c", technology)
    component.add((1, 0), rect(0, 0))
    component.remap_layers({(1, 0): (2, 0), "core": (3, 0)})
    assert list(component.structures) == [(3, 0)]
    component.remap_layers({(3, 0): "slab"})
    assert list(component.structures) == [(2, 0)]


def hierarchy(technology):
    """top -> a -> shared and top -> shared: the shared component is reached along two paths."""
    shared = Component("shared", technology)
    shared.add((1, 0), rect(0, 0), Label("s", (0, 0)))
    middle = Component("a", technology)
    middle.add((1, 0), rect(5, 5), Reference(shared))
    top = Component("top", technology)
    top.add((1, 0), rect(9, 9), Reference(middle), Reference(shared, (3, 3)))
    return top, middle, shared


@pytest.mark.parametrize("include_dependencies", [False, True])
def test_remap_with_dependencies_changes_each_component_once(technology, include_dependencies):
    top, middle, shared = hierarchy(technology)
    # A chain mapping would move a component twice if it were visited twice.
    top.remap_layers({(1, 0): (2, 0), (2, 0): (3, 0)}, include_dependencies)
    assert list(top.structures) == [(2, 0)]
    expected = [(2, 0)] if include_dependencies else [(1, 0)]
    assert list(middle.structures) == expected
    assert list(shared.structures) == expected
    top.remap_label_layers({(1, 0): (4, 0)}, include_dependencies=include_dependencies)
    assert list(shared.labels) == ([(4, 0)] if include_dependencies else [(1, 0)])
    # References are untouched: they still place the changed components.
    assert top.references[0].component is middle


@pytest.mark.parametrize(
    "layers, keep, expected",
    [
        ([(1, 0)], True, [(1, 0)]),
        ([(1, 0)], False, [(2, 0), (3, 0)]),
        (["core", (3, 0)], True, [(1, 0), (3, 0)]),
        ([], True, []),
        ([], False, [(1, 0), (2, 0), (3, 0)]),
        (iter([(2, 0)]), False, [(1, 0), (3, 0)]),
    ],
)
def test_filter_layers(technology, layers, keep, expected):
    component = Component("c", technology)
    for layer in [(1, 0), (2, 0), (3, 0)]:
        component.add(layer, rect(0, 0), Label("x", (0, 0)))
    assert component.filter_layers(layers, keep) is component
    assert list(component.structures) == expected
    assert list(component.labels) == [(1, 0), (2, 0), (3, 0)]
    layers = list(layers) if not isinstance(layers, list) else layers
    component.filter_label_layers(layers, keep=keep)


def test_filter_with_dependencies(technology):
    top, middle, shared = hierarchy(technology)
    top.filter_layers([(1, 0)], False, include_dependencies=True)
    assert top.structures == middle.structures == shared.structures == {}
    top.filter_label_layers([(1, 0)], True, True)
    assert list(shared.labels) == [(1, 0)]
    top.filter_label_layers([], True, True)
    assert shared.labels == {}


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda c: c.remap_layers([((1, 0), (2, 0))]), TypeError, "Argument 'layer_map' must be a dictionary."),
        (lambda c: c.remap_layers({(1, 0): "nothing"}), ValueError,
         "Layer name 'nothing' is not in technology 'T', whose layer names are "),
        (lambda c: c.remap_layers({"nothing": (1, 0)}), ValueError,
         "Layer name 'nothing' is not in technology 'T', whose layer names are "),
        (lambda c: c.remap_label_layers({(1, -1): (2, 0)}), RuntimeError, None),
        (lambda c: c.filter_layers(5, True), TypeError, "Argument 'layers' must be an iterable of layers."),
        (
            lambda c: c.filter_layers([(1, 0), "nothing"], True),
            RuntimeError,
            "Argument 'layers' cannot be processed: layer name 'nothing' is not in technology 'T', whose layer names "
            "are ",
        ),
        (lambda c: c.filter_label_layers([(1, 0, 0)], False), RuntimeError, None),
        (lambda c: c.filter_layers([(1, 0)]), TypeError, None),
    ],
)
def test_remap_and_filter_errors_change_nothing(technology, call, error, message):
    component = Component("c", technology)
    component.add((1, 0), rect(0, 0), Label("x", (0, 0)))
    with pytest.raises(error) as info:
        call(component)
    if message:
        # The names of the technology's layers end some messages, in no order that matters here.
        assert str(info.value).startswith(message) if message.endswith(" are ") else str(info.value) == message
    assert list(component.structures) == [(1, 0)] and list(component.labels) == [(1, 0)]


def test_filter_passes_on_iterator_errors(technology):
    def broken():
        yield (1, 0)
        raise KeyError("boom")

    with pytest.raises(KeyError):
        Component("c", technology).filter_layers(broken(), True)


# ---- Flatten -------------------------------------------------------------------------------------


def test_flatten_an_array(technology):
    cell = Component("cell", technology)
    cell.add((1, 0), rect(0, 0), (2, 0), Label("L", (0.5, 0.5)))
    cell.add_port(ext.Port((0, 0.5), 0, SPEC), "P0")
    top = Component("top", technology)
    top.add((1, 0), rect(-5, -5), Reference(cell, (100, 0), columns=2, rows=3, spacing=(10, 20)))
    assert top.flatten() is top
    assert top.references == []
    squares = sorted(corners(s)[:2] for s in top.structures[(1, 0)])
    expected = sorted([(-500000, -500000)] + [((100 + 10 * i) * 100000, 20 * j * 100000)
                                              for i in range(2) for j in range(3)])
    assert squares == expected
    # The existing structure stays first; the placed copies follow.
    assert corners(top.structures[(1, 0)][0])[:2] == (-500000, -500000)
    assert sorted(tuple(np.round(l.origin, 6)) for l in top.labels[(2, 0)]) == sorted(
        (100.5 + 10 * i, 0.5 + 20 * j) for i in range(2) for j in range(3))
    # Ports of the placed component are not carried over; the cell itself is unchanged.
    assert top.ports == {} and len(cell.structures[(1, 0)]) == 1
    assert top.dependencies() == []


def test_flatten_deep_hierarchy_with_transforms(technology):
    leaf = Component("leaf", technology)
    leaf.add((1, 0), rect(1, 0, 2, 1))
    middle = Component("middle", technology)
    middle.add(Reference(leaf, (10, 0), rotation=90))
    top = Component("top", technology)
    top.add(Reference(middle, (0, 5), x_reflection=True, columns=2, spacing=(100, 0)))
    expected = sorted(corners(s) for s in top.get_structures()[(1, 0)])
    top.flatten()
    assert sorted(corners(s) for s in top.structures[(1, 0)]) == expected
    assert len(expected) == 2


def test_flatten_of_a_too_deep_hierarchy_changes_nothing(technology):
    below = Component("leaf", technology)
    below.add((1, 0), rect(0, 0))
    for level in range(1100):
        above = Component(f"level{level}", technology)
        above.add(Reference(below))
        below = above
    with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
        below.flatten()
    assert len(below.references) == 1 and below.structures == {}


# ---- Set bounds ----------------------------------------------------------------------------------


def test_set_bounds_containing_everything_keeps_everything(technology):
    cell = Component("cell", technology)
    cell.add((1, 0), rect(0, 0))
    top = Component("top", technology)
    reference = Reference(cell, (2, 2))
    square = rect(0, 0, 3, 3)
    label = Label("L", (1, 1))
    top.add(reference, (1, 0), square, label)
    top.add_port(ext.Port((0, 1.5), 0, SPEC), "P0")
    top.add_terminal(ext.Terminal((1, 0), rect(1, 1)), "T0")
    top.set_bounds(((10, 10), (-10, -10)))
    assert top.references == [reference]
    assert top.structures[(1, 0)][0] is square and top.labels[(1, 0)] == [label]
    assert set(top.ports) == {"P0"} and set(top.terminals) == {"T0"}


def test_set_bounds_containing_nothing(technology):
    cell = Component("cell", technology)
    cell.add((1, 0), rect(0, 0))
    top = Component("top", technology)
    top.add(Reference(cell), (1, 0), rect(0, 0), Label("L", (0, 0)))
    top.add_port(ext.Port((0, 0.5), 0, SPEC), "P0")
    top.add_port(ext.GaussianPort((0, 0, 0), (0, 0, 1), 5), "G0")
    top.add_terminal(ext.Terminal((1, 0), rect(0, 0)), "T0")
    top.set_bounds([(50, 50), (60, 60)])
    assert top.references == [] and top.structures == {} and top.labels == {} and top.terminals == {}
    # 3D ports are not examined.
    assert set(top.ports) == {"G0"}
    assert top.technology is technology


def test_set_bounds_cuts_structures(technology):
    component = Component("c", technology)
    inside, half, apart = rect(1, 1), rect(8, 0, 4, 2), rect(20, 20)
    rotated = Rectangle(center=(10, 5), size=(2, 2), rotation=45)
    circle = ext.Circle(1, (0, 5))
    component.add((1, 0), inside, half, apart, (2, 0), rotated, circle)
    component.set_bounds([(0, 0), (10, 10)])
    layer = component.structures[(1, 0)]
    assert layer[0] is inside and len(layer) == 2
    # The unrotated rectangle becomes its inside half, still a rectangle.
    assert isinstance(layer[1], Rectangle) and corners(layer[1]) == (800000, 0, 1000000, 200000)
    cut = component.structures[(2, 0)]
    assert all(isinstance(s, Polygon) for s in cut) and len(cut) == 2
    for structure in cut:
        low, high = structure.bounds()
        assert low[0] >= -1e-9 and high[0] <= 10 + 1e-9
    assert sum(s.area() for s in cut) == pytest.approx(np.pi / 2 + 2, rel=1e-2)


def test_set_bounds_splits_arrays(technology):
    cell = Component("cell", technology)
    cell.add((1, 0), rect(0, 0, 2, 1))
    top = Component("top", technology)
    array = Reference(cell, columns=4, rows=2, spacing=(5, 5))
    single = Reference(cell, (9, -0.5))
    top.add(array, single)
    top.set_bounds([(0, 0), (11, 10)])
    # Columns at x = 0 and 5 lie inside, x = 10 straddles the edge, x = 15 is outside.
    assert [tuple(np.round(r.origin, 6)) for r in top.references] == [(0, 0), (5, 0), (0, 5), (5, 5)]
    assert all((r.columns, r.rows) == (1, 1) for r in top.references)
    # The straddling single placement is cut first (it is walked first), then the split instances.
    assert [corners(s) for s in top.structures[(1, 0)]] == [
        (900000, 0, 1100000, 50000),
        (1000000, 0, 1100000, 100000),
        (1000000, 500000, 1100000, 600000),
    ]
    assert all(isinstance(s, Rectangle) for s in top.structures[(1, 0)])


def test_set_bounds_edges(technology):
    component = Component("c", technology)
    on_edge = Label("edge", (10, 1))
    component.add((1, 0), on_edge, Label("out", (10.00001, 1)))
    # Width segments from y = 0 to 2 and from 0.001 to 2.001: the second pokes out by one grid step.
    component.add_port(ext.Port((10, 1), 0, SPEC), "inside")
    component.add_port(ext.Port((5, 1.001), 0, SPEC), "out")
    component.add_terminal(ext.Terminal((1, 0), rect(9, 0)), "T0")
    component.add_terminal(ext.Terminal((1, 0), rect(9.5, 0)), "T1")
    component.set_bounds([(0, 0), (10, 2)])
    assert component.labels == {(1, 0): [on_edge]}
    assert set(component.ports) == {"inside"}
    assert set(component.terminals) == {"T0"}


@pytest.mark.parametrize(
    "bounds, error, message",
    [
        ([(0, 0)], TypeError, "'bounds' must be a sequence of exactly 2 points, 1 found."),
        ([(0, 0), (1, 1), (2, 2)], TypeError, "'bounds' must be a sequence of exactly 2 points, 3 found."),
        (None, TypeError, None),
        ([(0, 0), "ab"], Exception, None),
    ],
)
def test_set_bounds_errors(technology, bounds, error, message):
    component = Component("c", technology)
    component.add((1, 0), rect(0, 0))
    with pytest.raises(error) as info:
        component.set_bounds(bounds)
    if message:
        assert str(info.value) == message
    assert len(component.structures[(1, 0)]) == 1


# ---- Dependencies and technologies ---------------------------------------------------------------


def test_dependencies_and_cycle_detection(technology):
    top, middle, shared = hierarchy(technology)
    dependencies = top.dependencies()
    assert len(dependencies) == 2 and {id(c) for c in dependencies} == {id(middle), id(shared)}
    assert shared.dependencies() == []
    assert top.detect_dependency_cycle() is None


def test_replace_technology(technology):
    top, middle, shared = hierarchy(technology)
    other = make_technology()
    shared.technology = other
    new = make_technology()
    assert top.replace_technology(new, other) is top
    assert shared.technology is new and middle.technology is technology and top.technology is technology
    top.replace_technology(new)
    assert top.technology is new and middle.technology is new
    with pytest.raises(TypeError, match="^Argument 'new_technology' must be a Technology.$"):
        top.replace_technology(None)
    with pytest.raises(TypeError, match="^Argument 'old_technology' must be a Technology or None.$"):
        top.replace_technology(new, 5)


@pytest.mark.parametrize("rotation", [0, 180])
def test_contents_held_twice_are_placed_once_per_element(technology, rotation):
    square = rect(0, 0)
    label = Label("L", (0, 0))
    cell = Component("cell", technology)
    cell.add((1, 0), square, square, label, label)
    top = Component("top", technology)
    top.add(Reference(cell, (10, 0), rotation=rotation, columns=2, spacing=(100, 0)))
    low = -1 if rotation else 0
    expected = [(10 + low, low), (110 + low, low)] * 2
    placed = top.get_structures()[(1, 0)]
    assert [tuple(np.round(s.bounds()[0], 6)) for s in placed] == expected
    assert [tuple(np.round(l.origin, 6)) for l in top.get_labels()[(1, 0)]] == [(10, 0), (110, 0)] * 2
    top.flatten()
    assert [tuple(np.round(s.bounds()[0], 6)) for s in top.structures[(1, 0)]] == expected
    assert tuple(square.bounds()[0]) == (0, 0) and tuple(label.origin) == (0, 0)


def test_flatten_and_set_bounds_keep_links_in_step(technology):
    leaf = Component("leaf", technology)
    leaf.add((1, 0), rect(0, 0))
    leaf.add_port(ext.Port((0, 0.5), 0, SPEC), "P0")
    leaf.add_terminal(ext.Terminal((1, 0), rect(0, 0)), "T")
    top = Component("top", technology)
    top.add_terminal(ext.Terminal((1, 0), rect(5, 5)), "A")
    top.add_terminal(ext.Terminal((1, 0), rect(7, 7)), "B")
    near, far = top.add_reference(leaf), top.add_reference(leaf)
    far.translate((100, 0))
    top.add_virtual_connection(near, "P0", far, "P0")
    top.add_virtual_net([(near, "T"), "A", "B"])
    top.add_virtual_net([(far, "T"), "A"])
    clipped = top.copy(deep=True)
    clipped.set_bounds([(-1, -1), (10, 10)])
    assert len(clipped.references) == 1
    assert clipped.virtual_connections == []
    assert len(clipped.virtual_nets) == 1 and len(clipped.virtual_nets[0]) == 3
    top.flatten()
    assert top.virtual_connections == []
    # The net of the component's own terminals stays; the one left with a single member goes.
    assert [sorted(member[1] for member in net) for net in top.virtual_nets] == [["A", "B"]]


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.remap_layers({"core": (2, 0)}),
        lambda c: c.remap_label_layers({(1, 0): "core"}),
        lambda c: c.filter_layers(["core"], True),
        lambda c: c.filter_label_layers([(1, 0), "core"], False),
        lambda c: c.get_structures("core"),
        lambda c: c.get_labels(layer="core"),
        lambda c: c.bounds(layers=["core"]),
        lambda c: c.convex_hull(layers=["core"]),
        lambda c: c.remove(c.structures[(1, 0)][0], layer="core"),
        lambda c: c.add("core", rect(5, 5)),
    ],
)
def test_layer_names_need_a_technology(technology, call):
    component = Component("c", technology)
    component.add((1, 0), rect(0, 0), Label("L", (0, 0)))
    bare = without_technology(component)
    with pytest.raises(RuntimeError, match="^Component has no technology to resolve layer names.$"):
        call(bare)
    assert len(bare.structures[(1, 0)]) == 1 and list(bare.labels) == [(1, 0)]
    # Layers given as tuples need none.
    bare.remap_layers({(1, 0): (2, 0)}).filter_layers([(2, 0)], True)
    assert list(bare.structures) == [(2, 0)] and len(bare.get_structures((2, 0))) == 1
