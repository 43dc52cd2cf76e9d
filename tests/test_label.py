import pytest
from numpy.testing import assert_allclose

from tessarindle import extension as ext

ANCHOR_ERROR = "Argument 'anchor' must be one of 'NW', 'N', 'NE', 'W', 'O', 'E', 'SW', 'S', 'SE'."


def state(label):
    return (tuple(label.origin.tolist()), label.rotation, label.scaling, label.x_reflection)


def test_defaults_and_reprs():
    label = ext.Label("ab")
    assert label.text == "ab"
    assert_allclose(label.origin, (0, 0), atol=1e-12)
    assert (label.anchor, label.rotation, label.scaling, label.x_reflection) == ("NW", 0.0, 1.0, False)
    assert repr(label) == 'Label(text="ab", origin=(0, 0), anchor=NW, rotation=0, scaling=1, x_reflection=False)'
    assert str(ext.Label("x", (1, 2.5))) == 'Label "x" at (1, 2.5)'
    assert repr(ext.Label()).startswith('Label(text="", ')


def test_constructor_keywords():
    label = ext.Label(text="t", origin=1 + 2j, anchor="se", rotation=30, scaling=2, x_reflection=True)
    assert state(label) == ((1.0, 2.0), 30.0, 2.0, True)
    assert label.anchor == "SE"
    assert_allclose(ext.Label("t", None).origin, (0, 0), atol=1e-12)


@pytest.mark.parametrize(
    "given, stored",
    [("NW", "NW"), ("n", "N"), ("Ne", "NE"), ("w", "W"), ("o", "O"), ("e", "E"), ("sw", "SW"), ("S", "S"), ("sE", "SE")],
)
def test_anchor_names_are_case_insensitive(given, stored):
    assert ext.Label("a", anchor=given).anchor == stored
    label = ext.Label("a")
    label.anchor = given
    assert label.anchor == stored


@pytest.mark.parametrize("anchor", ["", "C", "NWW", "north", "0"])
def test_unknown_anchor_is_refused(anchor):
    with pytest.raises(ValueError) as info:
        ext.Label("a", anchor=anchor)
    assert str(info.value) == ANCHOR_ERROR
    label = ext.Label("a", anchor="S")
    with pytest.raises(ValueError) as info:
        label.anchor = anchor
    assert str(info.value) == ANCHOR_ERROR
    assert label.anchor == "S"


def test_attribute_setters():
    label = ext.Label("a")
    label.text = "héllo"
    label.origin = (1, -2)
    label.rotation = 45
    label.scaling = 0.5
    label.x_reflection = 1
    assert label.text == "héllo"
    assert state(label) == ((1.0, -2.0), 45.0, 0.5, True)


@pytest.mark.parametrize(
    "attribute, value, error, message",
    [
        ("origin", None, TypeError, "'origin' cannot be 'None'."),
        ("origin", (1, 2, 3), TypeError, "'origin' must be a sequence of 2 numbers."),
        ("origin", ("a", 2), RuntimeError, "Error parsing item 'origin[0]'."),
        ("rotation", "a", TypeError, None),
        ("text", 5, TypeError, None),
    ],
)
def test_attribute_errors_leave_the_label_unchanged(attribute, value, error, message):
    label = ext.Label("a", (1, 1), rotation=10)
    with pytest.raises(error) as info:
        setattr(label, attribute, value)
    if message:
        assert str(info.value) == message
    assert state(label) == ((1.0, 1.0), 10.0, 1.0, False) and label.text == "a"


@pytest.mark.parametrize(
    "start, call, expected",
    [
        # a right-angle rotation with magnification 1 is exact
        (((1, 0), 0), lambda l: l.transform(rotation=90), ((0, 1), 90, 1, False)),
        (((1, 0), 0), lambda l: l.transform(rotation=-270), ((0, 1), -270, 1, False)),
        # with a magnification the general path rounds the origin and scales the label
        (((1, 0), 0), lambda l: l.transform(rotation=90, scaling=2), ((0, 2), 90, 2, False)),
        (((1, 2), 30), lambda l: l.transform(x_reflection=True), ((1, -2), -30, 1, True)),
        (((1, 2), 30), lambda l: l.transform((1, 1), 180, 1, True), ((0, 3), 150, 1, True)),
        (((1, 2), 30), lambda l: l.translate((0.5, -1)), ((1.5, 1), 30, 1, False)),
        (((1, 2), 30), lambda l: l.rotate(90, (1, 0)), ((-1, 0), 120, 1, False)),
        (((1, 2), 30), lambda l: l.scale(3, (1, 0)), ((1, 6), 30, 3, False)),
        (((1, 2), 30), lambda l: l.mirror((0, 1)), ((-1, 2), 150, 1, True)),
        (((1, 2), 30), lambda l: l.mirror(), ((1, -2), -30, 1, True)),
        (((1, 2), 30), lambda l: l.mirror((5, 7), (5, 7)), ((1, 2), 30, 1, False)),
        (((1, 2), 30), lambda l: l.mirror((2, 2)), ((2, 1), 60, 1, True)),
    ],
)
def test_transforms(start, call, expected):
    label = ext.Label("t", start[0], rotation=start[1])
    assert call(label) is label
    origin, rotation, scaling, reflection = expected
    assert_allclose(label.origin, origin, atol=1e-12)
    assert label.rotation == pytest.approx(rotation, abs=1e-12)
    assert (label.scaling, label.x_reflection) == (scaling, reflection)


def test_reflection_twice_restores():
    label = ext.Label("t", (1, 2), rotation=30)
    label.transform(x_reflection=True).transform(x_reflection=True)
    assert label == ext.Label("t", (1, 2), rotation=30)


def test_mirror_with_only_an_origin_uses_the_internal_unit_endpoint():
    # The axis runs from (5, 5) um towards the point (1e-5, 0) um, nearly along the diagonal.
    label = ext.Label("t", (5, 0))
    label.mirror(axis_origin=(5, 5))
    assert_allclose(label.origin, (0, 5), atol=2e-5)
    label = ext.Label("t", (5, 0))
    label.mirror(axis_origin=None)  # None gives the origin of coordinates for labels
    assert_allclose(label.origin, (5, 0), atol=1e-12)


def test_method_argument_errors():
    label = ext.Label("t", (1, 1))
    with pytest.raises(TypeError, match=r"^'translation' cannot be 'None'\.$"):
        label.translate(None)
    with pytest.raises(TypeError, match=r"^'axis_endpoint' cannot be 'None'\.$"):
        label.mirror(None)
    with pytest.raises(TypeError):
        label.rotate()
    assert_allclose(label.origin, (1, 1), atol=1e-12)


@pytest.mark.parametrize(
    "a, b, equal",
    [
        ({"rotation": 0}, {"rotation": 360}, True),
        ({"rotation": 0}, {"rotation": 361}, False),
        ({"scaling": 1}, {"scaling": 1 + 1e-12}, False),
        ({"anchor": "N"}, {"anchor": "S"}, False),
        ({"x_reflection": True}, {"x_reflection": False}, False),
        ({"origin": (0, 0)}, {"origin": (0, 1e-5)}, False),
        ({"text": "a"}, {"text": "b"}, False),
        ({}, {}, True),
    ],
)
def test_equality(a, b, equal):
    la = ext.Label(**{"text": "a", **a})
    lb = ext.Label(**{"text": "a", **b})
    assert (la == lb) is equal
    assert (la != lb) is not equal


def test_add_gds_property():
    label = ext.Label("t")
    assert label.add_gds_property(-3, "v") is None
    with pytest.raises(TypeError) as info:
        label.add_gds_property(1, 2)
    assert "set_property" in str(info.value)
