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
