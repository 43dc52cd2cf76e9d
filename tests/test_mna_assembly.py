"""MNA assembly (_assemble_mna): node grouping and naming, stamp summing, alias ties through
branch currents, pruning, the node-map dict, and every error in the order of the checks."""
import math
import re

import numpy
import pytest

import tessarindle as tr
from tessarindle import extension as ext

FREQUENCIES = [1e9, 2e9]
GS = "\x1d"


def message(text):
    return "^" + re.escape(text) + "$"


def mna(elements, terminals=None, frequencies=FREQUENCIES):
    return tr.MNAMatrix(frequencies, elements, terminals)


def node(index, name):
    return f"{index}{GS}{name}"


# Instance 0: a conductance on "a" and a coupling a -> b; instance 1: one on "b" and one on "c".
A = mna({("a", "a"): [1, 2], ("a", "b"): [3j, 4j]})
B = mna({("b", "b"): [10, 20], ("c", "c"): [5, 6]}, {"unused": None})


def test_no_connections_every_terminal_is_its_own_node():
    matrix, nodes = ext._assemble_mna([A, B], [])
    assert nodes == {
        (0, "a"): node(0, "a"),
        (0, "b"): node(0, "b"),
        (1, "b"): node(1, "b"),
        (1, "c"): node(1, "c"),
        (1, "unused"): node(1, "unused"),
    }
    # Terminals without stamps leave the matrix but stay in the dict.
    assert sorted(matrix.terminals) == sorted([node(0, "a"), node(0, "b"), node(1, "b"), node(1, "c")])
    assert matrix.terminals[node(0, "a")] is None
    numpy.testing.assert_array_equal(matrix[node(0, "a"), node(0, "b")], [3j, 4j])
    numpy.testing.assert_array_equal(matrix[node(1, "c"), node(1, "c")], [5, 6])
    assert len(matrix.elements) == 4
    assert numpy.array_equal(matrix.frequencies, FREQUENCIES)


def test_joined_terminals_sum_their_stamps():
    matrix, nodes = ext._assemble_mna([A, B], [[(0, "a"), (1, "b")]])
    assert nodes[0, "a"] == nodes[1, "b"] == node(0, "a")
    numpy.testing.assert_array_equal(matrix[node(0, "a"), node(0, "a")], [11, 22])
    assert sorted(matrix.elements) == sorted(
        [(node(0, "a"), node(0, "a")), (node(0, "a"), node(0, "b")), (node(1, "c"), node(1, "c"))]
    )


@pytest.mark.parametrize(
    "connections",
    [
        [[(1, "c"), (0, "b")]],
        [[(0, "b"), (1, "c")]],
        [[(1, "c"), (1, "b")], [(1, "b"), (0, "b")]],
        [[(1, "b"), (0, "b")], [(1, "c"), (1, "b")]],
    ],
)
def test_root_is_the_smallest_key_whatever_the_order(connections):
    matrix, nodes = ext._assemble_mna([A, B], connections)
    assert nodes[1, "c"] == nodes[0, "b"] == node(0, "b")


def test_boundary_name_names_the_node():
    matrix, nodes = ext._assemble_mna([A], [[(0, "a"), (None, "P")]])
    assert nodes[0, "a"] == nodes[None, "P"] == "P"
    assert "P" in matrix.terminals
    matrix, nodes = ext._assemble_mna([A], [[(0, "b"), (None, "P")]])
    assert nodes[0, "b"] == "P"
    assert "P" in matrix.terminals  # the coupling a -> b lands on P
    numpy.testing.assert_array_equal(matrix[node(0, "a"), "P"], [3j, 4j])
    # Without a stamp on the terminal, the matrix has no P.
    only_a = mna({("a", "a"): [1, 1]}, {"b": None})
    matrix, nodes = ext._assemble_mna([only_a], [[(0, "b"), (None, "P")]])
    assert nodes[0, "b"] == "P"
    assert "P" not in matrix.terminals


def test_alias_is_tied_to_the_canonical_node_through_a_branch_current():
    only_b = mna({("b", "b"): [1, 1]}, {"a": None})
    matrix, nodes = ext._assemble_mna([only_b], [[(0, "a"), (None, "Q"), (None, "P")]])
    assert nodes[0, "a"] == "P" and nodes[None, "P"] == "P" and nodes[None, "Q"] == "Q"
    current = GS + "IQ"
    # P is kept through the ties even though no instance stamps on it.
    assert sorted(matrix.terminals) == sorted([current, node(0, "b"), "P", "Q"])
    assert list(matrix.terminals)[0] == current  # byte order puts the branch current first
    for key, value in (("Q", 1), ("P", -1)):
        numpy.testing.assert_array_equal(matrix[key, current], [value, value])
        numpy.testing.assert_array_equal(matrix[current, key], [value, value])
    assert len(matrix.elements) == 5
    # Boundary names come last in the dict, by name.
    assert list(nodes) == [(0, "a"), (0, "b"), (None, "P"), (None, "Q")]


def test_same_boundary_name_joins_two_connections():
    matrix, nodes = ext._assemble_mna([A, B], [[(0, "a"), (None, "X")], [(None, "X"), (1, "c")]])
    assert nodes[0, "a"] == nodes[1, "c"] == "X"
    numpy.testing.assert_array_equal(matrix["X", "X"], [6, 8])


def test_alias_of_a_class_without_instance_terminals_gets_no_tie():
    matrix, nodes = ext._assemble_mna([A], [[(None, "Z")], [(None, "Y"), (None, "W")]])
    assert nodes[None, "Z"] == "Z" and nodes[None, "W"] == "W" and nodes[None, "Y"] == "Y"
    assert not {"Z", "Y", "W"} & set(matrix.terminals)


@pytest.mark.parametrize(
    "connections",
    [
        [[(0, "a"), (0, "a")]],  # a member listed twice
        [[]],  # an empty connection
        [[(0, "a")]],  # a single member
        [[(0, "a"), (0, "a")], [], [(0, "b")]],
    ],
)
def test_degenerate_connections_join_nothing(connections):
    matrix, nodes = ext._assemble_mna([A], connections)
    assert nodes == {(0, "a"): node(0, "a"), (0, "b"): node(0, "b")}
    assert matrix == ext._assemble_mna([A], [])[0]


def test_same_matrix_twice_is_two_instances():
    matrix, nodes = ext._assemble_mna([A, A], [[(0, "a"), (1, "a")]])
    numpy.testing.assert_array_equal(matrix[node(0, "a"), node(0, "a")], [2, 4])
    assert nodes[1, "b"] == node(1, "b")


def test_terminal_objects_come_from_the_first_instance_terminal():
    first, second = tr.Terminal((1, 0), tr.Rectangle((0, 0), (1, 1))), tr.Terminal((2, 0), tr.Rectangle((0, 0), (2, 2)))
    x = mna({("t", "t"): [1, 1]}, {"t": first})
    y = mna({("u", "u"): [1, 1]}, {"u": second})
    matrix, _ = ext._assemble_mna([y, x], [[(0, "u"), (1, "t"), (None, "N")]])
    assert matrix.terminals["N"] is second


def test_empty_grids_assemble():
    empty = mna({("a", "b"): []}, frequencies=[])
    matrix, nodes = ext._assemble_mna([empty, empty], [[(0, "a"), (None, "Q"), (None, "P")]])
    assert len(matrix.frequencies) == 0
    assert all(len(values) == 0 for values in matrix.elements.values())
    assert (GS + "IQ", "Q") in matrix.elements


def test_iterables_are_accepted():
    matrix, nodes = ext._assemble_mna(iter([A]), (iter([[0, "a"], (None, "P")]),))
    assert nodes[0, "a"] == "P"


def test_node_names_with_non_ascii_text():
    matrix, nodes = ext._assemble_mna([mna({("é", "é"): [1, 1]})], [[(0, "é"), (None, "ü")]])
    assert nodes == {(0, "é"): "ü", (None, "ü"): "ü"}


# ---- Errors -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("matrices", "connections", "error", "text"),
    [
        (5, [], TypeError, "Argument 'matrices' must be a sequence."),
        ([A, "x"], [], TypeError, "Argument 'matrices' must contain 'MNAMatrix' items."),
        ([tr.YMatrix([1e9], {})], [], TypeError, "Argument 'matrices' must contain 'MNAMatrix' items."),
        ([A], None, TypeError, "Argument 'connections' must be a sequence."),
        ([A], [5], TypeError, "Each connection must be a sequence."),
        ([A], [[5]], TypeError, "Each connection member must be a '(index, terminal_name)' sequence."),
        ([A], [[(0, "a", 1)]], TypeError, "Each connection member must be a '(index, terminal_name)' sequence."),
        ([A], [["a"]], TypeError, "Each connection member must be a '(index, terminal_name)' sequence."),
        ([A], [[(0, 5)]], TypeError, "Terminal names must be strings."),
        ([A], [[(1.5, 5)]], TypeError, "Terminal names must be strings."),  # the name is checked first
        ([A], [[(None, "a\x1db")]], ValueError,
         "A boundary terminal name may not contain the group separator control character (\x1d)."),
        ([A], [[(-1, "a")]], IndexError, "Connection refers to an invalid instance."),
        ([A], [[(1, "a")]], IndexError, "Connection refers to an invalid instance."),
        ([A], [[(0, "a")], [(0, "zz")]], RuntimeError,
         "A net references terminal 'zz' on reference 0, which has no such terminal."),
        ([], [[(None, "P")]], RuntimeError, "Cannot assemble an MNA matrix from zero instances."),
        ([], [], RuntimeError, "Cannot assemble an MNA matrix from zero instances."),
    ],
)
def test_errors(matrices, connections, error, text):
    with pytest.raises(error, match=message(text)):
        ext._assemble_mna(matrices, connections)


def test_index_that_is_no_integer_raises_the_interpreter_error():
    with pytest.raises(TypeError, match="integer"):
        ext._assemble_mna([A], [[(1.5, "a")]])
    with pytest.raises(OverflowError):
        ext._assemble_mna([A], [[(2**70, "a")]])


def test_unencodable_name_raises_the_interpreter_error():
    with pytest.raises(UnicodeEncodeError):
        ext._assemble_mna([A], [[(0, "\ud800")]])


def test_iteration_error_stands():
    def failing():
        yield A
        raise KeyError("boom")

    with pytest.raises(KeyError):
        ext._assemble_mna(failing(), [])


def test_arguments_are_positional():
    with pytest.raises(TypeError):
        ext._assemble_mna([A])
    with pytest.raises(TypeError):
        ext._assemble_mna(matrices=[A], connections=[])


def test_grid_must_match_exactly():
    shifted = mna({("x", "x"): [1, 1]}, frequencies=[1e9, math.nextafter(2e9, 3e9)])
    with pytest.raises(RuntimeError, match=message(
        "Instance 1 frequencies differ from instance 0; all instances must share a grid."
    )):
        ext._assemble_mna([A, shifted], [])
    with pytest.raises(RuntimeError, match=message(
        "Instance 1 frequencies differ from instance 0; all instances must share a grid."
    )):
        ext._assemble_mna([A, mna({("x", "x"): [1]}, frequencies=[1e9])], [])
    nan_grid = mna({("x", "x"): [1, 1]}, frequencies=[1e9, math.nan])
    with pytest.raises(RuntimeError, match=message(
        "Instance 0 frequencies differ from instance 0; all instances must share a grid."
    )):
        ext._assemble_mna([nan_grid], [])


def test_uninitialised_matrix_is_a_null_instance():
    empty = tr.MNAMatrix.__new__(tr.MNAMatrix)
    with pytest.raises(RuntimeError, match=message("Null MNA matrix for instance 1.")):
        ext._assemble_mna([A, empty], [[(0, "a")]])
    with pytest.raises(RuntimeError, match=message("Null MNA matrix for instance 0.")):
        ext._assemble_mna([empty], [])
    # A connection naming one of its terminals fails first: it has none.
    with pytest.raises(RuntimeError, match="has no such terminal"):
        ext._assemble_mna([A, empty], [[(1, "a")]])


def test_instances_are_not_changed():
    before = (A.copy(), B.copy())
    ext._assemble_mna([A, B], [[(0, "a"), (1, "b"), (None, "Q"), (None, "P")]])
    assert (A, B) == before


# ---- Component MNA assembly -----------------------------------------------------------------------

METAL = (5, 0)


class Resistor(tr.LumpedModel):
    """A conductance between terminals "a" and "b"; records the keyword arguments it is given."""

    seen = []

    def __init__(self, resistance=50.0):
        super().__init__(resistance=resistance)

    def start_mna(self, component, frequencies, **kwargs):
        Resistor.seen.append(kwargs)
        g = numpy.full(len(frequencies), 1 / self.parametric_kwargs["resistance"])
        return tr.MNAMatrix(frequencies, {("a", "a"): g, ("a", "b"): -g, ("b", "a"): -g, ("b", "b"): g})


class OnOtherGrid(tr.LumpedModel):
    def start_mna(self, component, frequencies, **kwargs):
        return tr.MNAMatrix(list(frequencies) + [1.0], {("a", "b"): [1] * (len(frequencies) + 1)})


class Raising(tr.LumpedModel):
    def start_mna(self, component, frequencies, **kwargs):
        raise ZeroDivisionError("from the model")


class Plain(tr.Model):
    def start(self, component, frequencies, **kwargs):
        raise AssertionError("never evaluated")


@pytest.fixture
def technology():
    layers = {"metal": tr.LayerSpec(METAL, "metal", conductive=True)}
    import sorvex

    return tr.Technology("T", "1", layers, [], {}, sorvex.Medium())


def cell(technology, name="res", model=None, set_active=True):
    """Two separate metal pads with terminals "a" (x 0 to 1) and "b" (x 9 to 10)."""
    component = tr.Component(name, technology)
    for corner, terminal in ((0, "a"), (9, "b")):
        component.add(METAL, tr.Rectangle((corner, 0), (corner + 1, 1)))
        component.add_terminal(tr.Terminal(METAL, tr.Rectangle((corner, 0), (corner + 1, 1))), terminal)
    if model is not None:
        component.add_model(model, set_active=set_active)
    return component


def series(technology, first=Resistor(50.0), second=Resistor(25.0)):
    """Two cells at x = 0 and x = 20 joined b-to-a by a declared net; "IN" sits on the first
    cell's "a" and "OUT" on the second's "b"."""
    top = tr.Component("top", technology)
    r0, r1 = tr.Reference(cell(technology, "r0", first)), tr.Reference(cell(technology, "r1", second), (20, 0))
    top.add(r0, r1)
    top.add_virtual_net([(r0, "b"), (r1, "a")])
    top.add_terminal(tr.Terminal(METAL, tr.Rectangle((0, 0), (1, 1))), "IN")
    top.add_terminal(tr.Terminal(METAL, tr.Rectangle((29, 0), (30, 1))), "OUT")
    return top


def test_component_series_circuit(technology):
    top = series(technology)
    matrix = ext._assemble_component_mna(top, FREQUENCIES)
    middle = node(0, "b")
    assert sorted(matrix.terminals) == sorted(["IN", "OUT", middle])
    assert matrix.terminals["IN"] is top.terminals["IN"] and matrix.terminals["OUT"] is top.terminals["OUT"]
    assert matrix.terminals[middle] is None  # the models' matrices carry no terminal objects
    expected = {("IN", "IN"): 0.02, ("IN", middle): -0.02, (middle, middle): 0.06, (middle, "OUT"): -0.04,
                ("OUT", "OUT"): 0.04}
    for (row, column), value in expected.items():
        numpy.testing.assert_allclose(matrix[row, column], [value] * 2, rtol=1e-15)
        numpy.testing.assert_allclose(matrix[column, row], [value] * 2, rtol=1e-15)
    assert len(matrix.elements) == 7
    assert numpy.array_equal(matrix.frequencies, FREQUENCIES)


def test_classification_at_the_optical_limit(technology):
    top = series(technology)
    for reference in top.references:
        reference.component.add_model(Plain(), "optical", set_active="optical")
    # One frequency below 6e12 Hz: the electrical models (the resistors) are used.
    assert len(ext._assemble_component_mna(top, [1e9, 7e12]).elements) == 7
    # All at or above the limit: the optical models, which are no lumped models.
    for frequencies in ([7e12], [6e12]):
        with pytest.raises(RuntimeError, match=message("Reference 0 has no active lumped model for the frequency sweep.")):
            ext._assemble_component_mna(top, frequencies)


def test_non_lumped_model_names_its_position(technology):
    top = series(technology)
    top.add(tr.Reference(cell(technology, "plain", Plain()), (40, 0)))
    with pytest.raises(RuntimeError, match=message("Reference 2 has no active lumped model for the frequency sweep.")):
        ext._assemble_component_mna(top, FREQUENCIES)


def test_instance_without_model_contributes_terminals(technology):
    top = series(technology, second=None)
    matrix = ext._assemble_component_mna(top, FREQUENCIES)
    # The second cell stamps nothing: OUT has no stamp and is pruned; the middle node keeps R0.
    assert sorted(matrix.terminals) == sorted(["IN", node(0, "b")])
    numpy.testing.assert_allclose(matrix[node(0, "b"), node(0, "b")], [0.02] * 2)
    # A net to a terminal that the model-less cell lacks.
    top.add_virtual_net([(top.references[1], "zz"), (top.references[0], "a")])
    with pytest.raises(RuntimeError, match=message(
        "A net references terminal 'zz' on reference 1, which has no such terminal."
    )):
        ext._assemble_component_mna(top, FREQUENCIES)


def test_two_component_terminals_on_one_node(technology):
    top = series(technology)
    top.add_terminal(tr.Terminal(METAL, tr.Rectangle((0, 0), (1, 1))), "ALSO")  # on IN's pad as well
    matrix = ext._assemble_component_mna(top, [1e9])
    current = GS + "IIN"
    assert sorted(matrix.terminals) == sorted([current, node(0, "b"), "ALSO", "IN", "OUT"])
    for name in ("ALSO", "IN", "OUT"):
        assert matrix.terminals[name] is top.terminals[name]
    assert matrix.terminals[current] is None
    # The instance stamps land on the smaller name; the larger is tied to it.
    numpy.testing.assert_allclose(matrix["ALSO", "ALSO"], [0.02])
    for key, value in (("IN", 1), ("ALSO", -1)):
        numpy.testing.assert_array_equal(matrix[key, current], [value])
        numpy.testing.assert_array_equal(matrix[current, key], [value])
    assert ("IN", "IN") not in matrix.elements


def test_wave_port_connections_are_refused(technology):
    spec = tr.PortSpec("Strip", 1, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
    a = cell(technology, "wa", Resistor())
    a.add_port(tr.Port((10, 0.5), 180, spec), "P")
    top = tr.Component("top", technology)
    r0, r1 = tr.Reference(a), tr.Reference(a, (50, 0))
    top.add(r0, r1)
    top.add_virtual_connection(r0, "P", r1, "P")
    with pytest.raises(RuntimeError, match=message(
        "Component 'top' contains physical, butt-coupled, or virtual wave port connections that cannot be "
        "assembled into one MNA block."
    )):
        ext._assemble_component_mna(top, FREQUENCIES)


def test_grid_mismatch_of_a_model(technology):
    top = series(technology, second=OnOtherGrid())
    with pytest.raises(RuntimeError, match=message(
        "Instance 1 frequencies differ from instance 0; all instances must share a grid."
    )):
        ext._assemble_component_mna(top, FREQUENCIES)


def test_model_exception_wins(technology):
    with pytest.raises(ZeroDivisionError, match="from the model"):
        ext._assemble_component_mna(series(technology, second=Raising()), FREQUENCIES)


def test_zero_instances(technology):
    with pytest.raises(RuntimeError, match=message("Cannot assemble an MNA matrix from zero instances.")):
        ext._assemble_component_mna(tr.Component("empty", technology), FREQUENCIES)


def test_kwargs_are_checked_and_forwarded(technology):
    top = series(technology)
    Resistor.seen.clear()
    ext._assemble_component_mna(top, FREQUENCIES, {"mesh": 3})
    assert Resistor.seen == [{"mesh": 3}, {"mesh": 3}]
    Resistor.seen.clear()
    ext._assemble_component_mna(top, FREQUENCIES, None)
    assert Resistor.seen == [{}, {}]

    class Subclass(dict):
        pass

    for wrong in (Subclass(), [("mesh", 3)]):
        with pytest.raises(TypeError, match=message("Argument 'kwargs' must be a dict or None.")):
            ext._assemble_component_mna(top, FREQUENCIES, wrong)


@pytest.mark.parametrize(
    ("arguments", "error", "text"),
    [
        (("top", FREQUENCIES), TypeError, "Argument 'component' must be a 'Component' instance."),
        ((None, FREQUENCIES, 5), TypeError, "Argument 'component' must be a 'Component' instance."),
    ],
)
def test_component_argument(arguments, error, text):
    with pytest.raises(error, match=message(text)):
        ext._assemble_component_mna(*arguments)


def test_frequencies_argument(technology):
    with pytest.raises(TypeError, match="frequencies"):
        ext._assemble_component_mna(series(technology), None)
    with pytest.raises(RuntimeError, match=message("assemble_component_mna called with a null component.")):
        ext._assemble_component_mna(tr.Component.__new__(tr.Component), FREQUENCIES)
