"""Terminals: the shared structure, copies, bounds, transforms, equality, text forms and the SVG
picture."""

import copy

import numpy as np
import pytest

from tessarindle import extension as ext

Terminal, Rectangle = ext.Terminal, ext.Rectangle


def square(low=-1, high=1):
    return Rectangle((low, low), (high, high))


def bounds(terminal):
    return np.round(terminal.bounds(), 9).tolist()


def test_the_structure_is_shared():
    rectangle = square()
    terminal = Terminal((1, 0), rectangle)
    assert terminal.structure is rectangle and terminal.routing_layer == (1, 0)
    assert terminal.translate((1, 0)) is terminal
    assert rectangle.x_min == pytest.approx(0)
    rectangle.translate((0, 1))
    assert bounds(terminal) == [[0, 0], [2, 2]]
    other = ext.Polygon([(0, 0), (1, 0), (1, 1)])
    terminal.structure = other
    assert terminal.structure is other
    terminal.routing_layer = (3, 4)
    assert terminal.routing_layer == (3, 4)


def test_copies():
    rectangle = square()
    terminal = Terminal((1, 0), rectangle)
    terminal.properties["note"] = 1
    for plain in (terminal.copy(), copy.copy(terminal), terminal.copy(deep=False)):
        assert plain is not terminal and plain == terminal
        assert plain.structure is rectangle
        assert plain.properties == terminal.properties and plain._id != terminal._id
    for deep in (terminal.copy(True), copy.deepcopy(terminal), copy.deepcopy(terminal, {})):
        assert deep == terminal and deep.structure is not rectangle
        assert deep.properties == terminal.properties
    deep = terminal.copy(True)
    deep.translate((5, 0))
    assert bounds(terminal) == [[-1, -1], [1, 1]]


@pytest.mark.parametrize(
    "attribute, value, expected",
    [
        ("x_min", 0, [[0, -1], [2, 1]]),
        ("y_min", 0.5, [[-1, 0.5], [1, 2.5]]),
        ("x_max", -3, [[-5, -1], [-3, 1]]),
        ("y_max", 2, [[-1, 0], [1, 2]]),
        ("x_mid", 10, [[9, -1], [11, 1]]),
        ("y_mid", -0.25, [[-1, -1.25], [1, 0.75]]),
    ],
)
def test_bounds_setters(attribute, value, expected):
    terminal = Terminal((1, 0), square())
    setattr(terminal, attribute, value)
    assert bounds(terminal) == expected
    assert getattr(terminal, attribute) == pytest.approx(value, abs=1e-12)
    with pytest.raises(TypeError, match=rf"^'{attribute}' must be a number\.$"):
        setattr(terminal, attribute, "a")
    assert bounds(terminal) == expected


def test_center_truncates_while_mid_does_not():
    terminal = Terminal((1, 0), Rectangle((0, 0), (0.00001, 0.00003)))
    terminal.x_min, terminal.y_min = 0, 0  # one unit wide, three high
    assert terminal.x_mid == pytest.approx(0.000005, abs=1e-15)
    assert terminal.y_mid == pytest.approx(0.000015, abs=1e-15)
    np.testing.assert_allclose(terminal.center(), [0, 0.00001], rtol=0, atol=1e-15)
    np.testing.assert_allclose(terminal.size(), [0.00001, 0.00003], rtol=0, atol=1e-15)
    terminal.x_max = 0  # from -1 to 0 units: halving -1 truncates to 0
    assert terminal.x_mid == pytest.approx(-0.000005, abs=1e-15)
    np.testing.assert_allclose(terminal.center(), [0, 0.00001], rtol=0, atol=1e-15)
    assert str(terminal) == "Terminal at (0, 1e-05)"
    np.testing.assert_allclose(Terminal((1, 0), square(-1, 2)).center(), [0.5, 0.5], rtol=0, atol=1e-12)


def test_transforms_act_on_the_shared_structure():
    rectangle = square(0, 1)
    terminal = Terminal((1, 0), rectangle)
    assert terminal.transform((1, 0), 90) is terminal
    assert np.round(rectangle.bounds(), 9).tolist() == [[0, 0], [1, 1]]
    assert terminal.rotate(90, (0, 0)) is terminal
    assert bounds(terminal) == [[-1, 0], [0, 1]]
    assert terminal.scale(2, (0, 0)) is terminal
    assert bounds(terminal) == [[-2, 0], [0, 2]]
    assert terminal.mirror() is terminal
    assert bounds(terminal) == [[-2, -2], [0, 0]]
    assert terminal.mirror((0, 1)) is terminal
    assert bounds(terminal) == [[0, -2], [2, 0]]
    terminal.transform(x_reflection=True)
    assert bounds(terminal) == [[0, 0], [2, 2]]
    with pytest.raises(TypeError):
        terminal.mirror(None)


def test_equality():
    assert Terminal((1, 0), square()) == Terminal((1, 0), square())
    assert Terminal((1, 0), square()) != Terminal((2, 0), square())
    assert Terminal((1, 0), square()) != Terminal((1, 0), square(0, 1))
    terminal = Terminal((1, 0), square())
    assert terminal == terminal and (terminal == square()) is False
    with pytest.raises(TypeError):
        terminal < terminal


def test_text_forms():
    terminal = Terminal((1, 0), square(-1, 2))
    assert str(terminal) == "Terminal at (0.5, 0.5)"
    assert repr(terminal) == f"Terminal(routing_layer=(1, 0), structure={terminal.structure!r})"
    assert repr(terminal).startswith("Terminal(routing_layer=(1, 0), structure=Rectangle(")


def test_svg_picture():
    svg = Terminal((2, 1), square())._repr_svg_()
    assert svg.startswith("<?xml") and svg.endswith("</svg>")
    assert '<rect class="terminal"' in svg and "terminal dashed" not in svg


def test_construction_errors():
    with pytest.raises(TypeError, match=r"^Argument 'structure' must be a 2D structure\.$"):
        Terminal((1, 0), "a")
    with pytest.raises(TypeError, match=r"^Argument 'structure' must be a 2D structure\.$"):
        Terminal((1, 0), ext.Label("a"))
    with pytest.raises(TypeError):
        Terminal((1, 0))
    with pytest.raises(TypeError, match=r"^'routing_layer' cannot be 'None'\.$"):
        Terminal(None, square())
    terminal = Terminal((1, 0), square())
    with pytest.raises(TypeError, match=r"^'structure' must be a 2D structure\.$"):
        terminal.structure = 3
    with pytest.raises(TypeError):
        terminal.routing_layer = (1,)
    assert terminal.routing_layer == (1, 0)


def test_uninitialized_terminal():
    terminal = Terminal.__new__(Terminal)
    for use in (
        str, repr, lambda t: t.structure, lambda t: t.routing_layer, lambda t: t.x_min, lambda t: t.properties,
        lambda t: t._id, lambda t: t.copy(), lambda t: copy.deepcopy(t), lambda t: t.bounds(), lambda t: t.center(),
        lambda t: t.translate((1, 0)), lambda t: t._repr_svg_(), lambda t: t == t,
        lambda t: setattr(t, "x_min", 1), lambda t: setattr(t, "routing_layer", (1, 0)),
    ):
        with pytest.raises(RuntimeError, match=r"^Terminal has not been initialized\.$"):
            use(terminal)


@pytest.mark.parametrize(
    "attribute", ["routing_layer", "structure", "x_min", "y_max", "x_mid", "properties", "_id"]
)
def test_attributes_cannot_be_deleted(attribute):
    terminal = Terminal((1, 0), square())
    with pytest.raises(TypeError, match=r"^Cannot delete attribute\.$"):
        delattr(terminal, attribute)
    assert bounds(terminal) == [[-1, -1], [1, 1]]
