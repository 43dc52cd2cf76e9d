"""Component equality, subscripting by name and the active-model attributes."""

import copy

import pytest

import sorvex
from stores import without_technology
from tessarindle import extension as ext

Component, Reference, Rectangle, Label = ext.Component, ext.Reference, ext.Rectangle, ext.Label

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


def build(technology, name="top", **reference_kwargs):
    leaf = Component("leaf", technology)
    leaf.add((1, 0), Rectangle((0, 0), (1, 1)), (2, 0), Label("L", (0, 0)))
    top = Component(name, technology)
    top.add((1, 0), Rectangle((0, 0), (2, 2)), Reference(leaf, (5, 0), **reference_kwargs))
    top.add_port(ext.Port((0, 1), 0, SPEC), "P0")
    top.add_terminal(ext.Terminal((1, 0), Rectangle((0, 0), (1, 1))), "T0")
    return top


@pytest.mark.parametrize(
    "left, right, equal",
    [
        ({}, {}, True),
        ({"name": "other"}, {}, False),
        ({"rotation": 10}, {"rotation": 370}, True),
        ({"rotation": 10}, {"rotation": -350}, True),
        ({"rotation": 10}, {"rotation": 190}, False),
        ({"scaling": 1}, {"scaling": 1 + 1e-15}, False),
        ({"x_reflection": True}, {}, False),
        ({"columns": 2, "spacing": (3, 0)}, {"columns": 2, "spacing": (3, 0)}, True),
        ({"columns": 2, "spacing": (3, 0)}, {"columns": 2, "spacing": (4, 0)}, False),
    ],
)
def test_equality_of_built_pairs(technology, left, right, equal):
    a = build(technology, **left)
    b = build(technology, **right)
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is not equal


def test_equality_ignores_identifiers_and_properties(technology):
    a, b = build(technology), build(technology)
    a._kro_id = "kro"
    a.properties.note = "x"
    assert a == b
    b.technology = ext.Technology("U", "2", {}, [], {}, sorvex.Medium())
    assert a != b


@pytest.mark.parametrize(
    "change",
    [
        lambda c: c.add((1, 0), Rectangle((0, 0), (1, 1))),
        lambda c: c.add((3, 0), Label("x", (0, 0))),
        lambda c: c.add_port(ext.Port((1, 1), 0, SPEC), "P1"),
        lambda c: c.add_port(ext.GaussianPort((0, 0, 0), (0, 0, 1), 5), "G0"),
        lambda c: c.remove_terminal("T0"),
        lambda c: c.references[0].translate((1, 0)),
        lambda c: c.references[0].component.add(Rectangle((5, 5), (6, 6))),
    ],
)
def test_any_change_makes_unequal(technology, change):
    a, b = build(technology), build(technology)
    change(b)
    assert a != b


def test_copies_are_equal(technology):
    a = build(technology)
    assert a == a
    assert a == a.copy() == copy.copy(a)
    assert a == a.copy(deep=True) == copy.deepcopy(a)


@pytest.mark.parametrize("other", [5, None, "top", Rectangle((0, 0), (1, 1))])
def test_comparison_with_other_types(technology, other):
    component = build(technology)
    assert (component == other) is False
    assert (component != other) is True


def test_ordering_is_not_defined(technology):
    component = build(technology)
    with pytest.raises(TypeError):
        component < component
    with pytest.raises(TypeError):
        hash(component)


def test_subscripting(technology):
    component = Component("c", technology)
    port = ext.Port((0, 0), 0, SPEC)
    gaussian = ext.GaussianPort((0, 0, 0), (0, 0, 1), 5)
    terminal = ext.Terminal((1, 0), Rectangle((0, 0), (1, 1)))
    component.add_port(port, "P0")
    component.add_port(gaussian, "G0")
    component.add_terminal(terminal, "T0")
    assert component["P0"] is port
    assert component["G0"] is gaussian
    assert component["T0"] is terminal
    assert component["none"] == []
    # A port and a terminal may share a name: both, port first.
    shared = ext.Terminal((1, 0), Rectangle((2, 2), (3, 3)))
    component.add_terminal(shared, "P0")
    both = component["P0"]
    assert isinstance(both, list) and len(both) == 2 and both[0] is port and both[1] is shared
    for key in (0, None, ("P0",), b"P0"):
        with pytest.raises(TypeError, match="^Indexing key must be a port or terminal name string.$"):
            component[key]


def test_active_models_without_models(technology):
    component = Component("c", technology)
    assert component.active_model is None
    assert component.active_model_name is None
    with pytest.raises(AttributeError):
        component.active_model = None
    with pytest.raises(AttributeError):
        component.active_model_name = "m"


def test_technology_and_deletion(technology):
    component = Component("c", technology)
    assert component.technology is technology
    for attribute in ("name", "technology", "properties", "_id", "_kro_id"):
        with pytest.raises(TypeError, match="^Cannot delete attribute.$"):
            delattr(component, attribute)
    with pytest.raises(TypeError, match="^Value must be an instance of Technology.$"):
        component.technology = None


def test_properties_and_identifier_rules(technology):
    component = Component("c", technology)
    assert component.properties is component.properties
    properties = ext.Properties()
    properties.a = 1
    component.properties = properties
    properties.a = 2
    assert component.properties.a == 1
    with pytest.raises(TypeError, match="^Value must be an instance of 'Properties'.$"):
        component.properties = {}
    with pytest.raises(RuntimeError):
        component._id = "not a uuid"
    component._id = "0123ABCD-0000-4000-8000-00000000ABCD"
    assert component._id == "0123abcd-0000-4000-8000-00000000abcd"


def linked(technology):
    """Two placements of a leaf with a port and a terminal, joined by a connection and a net."""
    leaf = Component("leaf", technology)
    leaf.add_port(ext.Port((0, 0), 0, SPEC), "P0")
    leaf.add_terminal(ext.Terminal((1, 0), Rectangle((0, 0), (1, 1))), "T")
    top = Component("top", technology)
    top.add_terminal(ext.Terminal((1, 0), Rectangle((5, 5), (6, 6))), "E")
    a, b = top.add_reference(leaf), top.add_reference(leaf)
    b.translate((10, 0))
    top.add_virtual_connection(a, "P0", b, "P0")
    top.add_virtual_net([(a, "T"), (b, "T"), "E"])
    return top, a, b


def test_virtual_connections_compare_by_reference_identity(technology):
    top, a, b = linked(technology)
    # Connection ends name reference objects: a copy names its own new references.
    assert top != top.copy() and top != copy.deepcopy(top)
    other, c, d = linked(technology)
    assert top != other
    # The same reference objects, the connection's ends swapped and the net in another order.
    swapped = Component("top", technology)
    swapped.add_terminal(ext.Terminal((1, 0), Rectangle((5, 5), (6, 6))), "E")
    swapped.add(a, b)
    swapped.add_virtual_connection(b, "P0", a, "P0")
    swapped.add_virtual_net(["E", (b, "T"), (a, "T")])
    assert top == swapped
    swapped.add_virtual_connection(a, "P0", b, "P0")
    assert top != swapped


def test_virtual_nets_compare_by_reference_position(technology):
    top, a, b = linked(technology)
    top.remove_virtual_connection(a, "P0")
    assert top == top.copy() == copy.deepcopy(top)
    other, c, d = linked(technology)
    other.remove_virtual_connection(c, "P0")
    assert top == other


class ValueModel(ext.Model):
    def __init__(self, value=0):
        super().__init__(value=value)


@pytest.mark.parametrize(
    "left, right, equal",
    [
        ({"m": 1}, {"m": 1}, True),
        ({"m": 1}, {"m": 2}, False),
        ({"m": 1}, {"n": 1}, False),
        ({"m": 1}, {}, False),
    ],
)
def test_models_compare_by_value(technology, left, right, equal):
    a, b = build(technology), build(technology)
    for component, models in ((a, left), (b, right)):
        for name, value in models.items():
            component.add_model(ValueModel(value), name)
    assert (a == b) is equal


def test_active_model_names_take_part(technology):
    a, b = build(technology), build(technology)
    for component in (a, b):
        component.add_model(ValueModel(), "m", set_active=False)
    assert a == b
    a.activate_model("m")
    assert a != b


def test_technology_missing_on_one_side(technology):
    a = build(technology)
    bare = without_technology(a)
    assert bare == a and a == bare
    bare.name = "other"
    assert bare != a
