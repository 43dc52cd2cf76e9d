"""What a reference shows of its component's ports and terminals: per-instance copies, indexing,
hierarchy queries, connect, and components and references as polygon operands."""

import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Component, Reference, Port, PortSpec, Terminal, Rectangle = (
    ext.Component,
    ext.Reference,
    ext.Port,
    ext.PortSpec,
    ext.Terminal,
    ext.Rectangle,
)

OPTICAL = PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
ASYMMETRIC = PortSpec("Asym", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0)), "side": (0.2, 0.5, (2, 0))})
ELECTRICAL = PortSpec(
    "Line", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))}, voltage_path=[(-0.5, 0.5), (0.5, 0.5)]
)


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {}, [], {"Strip": OPTICAL}, sorvex.Medium())


@pytest.fixture
def leaf(technology):
    """A 10 x 2 rectangle with ports P0 at (0, 1) facing 0 and P1 at (10, 1) facing 180, a 3D port G
    and a terminal T over (2, 0)-(3, 1)."""
    component = Component("LEAF", technology)
    component.add(Rectangle((0, 0), (10, 2)))
    component.add_port(Port((0, 1), 0, OPTICAL), "P0")
    component.add_port(Port((10, 1), 180, OPTICAL), "P1")
    component.add_port(ext.GaussianPort((5, 1, 0), (0, 0, 1), 5), "G")
    component.add_terminal(Terminal((1, 0), Rectangle((2, 0), (3, 1))), "T")
    return component


def centers(ports):
    return [tuple(np.round(port.center, 6)) for port in ports]


# ---- Placed ports and terminals ------------------------------------------------------------------


def test_get_ports_gives_one_copy_per_instance_in_index_order(leaf):
    reference = Reference(leaf, (100, 0), columns=2, rows=3, spacing=(50, 20))
    ports = reference.get_ports()
    assert set(ports) == {"P0", "P1", "G"}
    assert all(len(items) == 6 for items in ports.values())
    expected = [(100 + 50 * c, 1 + 20 * r) for r in range(3) for c in range(2)]
    assert centers(ports["P0"]) == expected
    assert all(isinstance(port, ext.GaussianPort) for port in ports["G"])
    # Copies, each its own object; the component's port stays put.
    assert len({id(port) for port in ports["P0"]}) == 6
    ports["P0"][0].center = (-7, -7)
    assert tuple(leaf.ports["P0"].center) == (0, 1)


def test_spacing_is_not_rotated(leaf):
    reference = Reference(leaf, rotation=90, columns=2, spacing=(100, 0))
    assert centers(reference.get_ports("P0")) == [(-1, 0), (99, 0)]
    assert [port.input_direction % 360 for port in reference.get_ports("P0")] == [90, 90]


@pytest.mark.parametrize("columns, rows", [(0, 3), (2, 0)])
def test_no_instance_gives_empty_results(leaf, columns, rows):
    reference = Reference(leaf, columns=columns, rows=rows)
    assert reference.get_ports() == {}
    assert reference.get_terminals() == {}
    assert reference.get_ports("P0") == []
    assert reference["P0"] == []


def test_named_forms_fall_back_to_3d_ports_and_miss_quietly(leaf):
    reference = Reference(leaf, (0, 10))
    (port,) = reference.get_ports("G")
    assert np.allclose(port.center, (5, 11, 0))
    assert reference.get_ports("nothing") == []
    assert reference.get_terminals("nothing") == []
    with pytest.raises(TypeError):
        reference.get_ports(3)


def test_get_terminals_places_their_shapes(leaf):
    reference = Reference(leaf, (100, 0), rotation=90, rows=2, spacing=(0, 50))
    terminals = reference.get_terminals()
    assert list(terminals) == ["T"]
    boxes = [tuple(map(tuple, np.round(t.structure.bounds(), 6))) for t in terminals["T"]]
    assert boxes == [((99, 2), (100, 3)), ((99, 52), (100, 53))]
    assert [t.routing_layer for t in reference.get_terminals("T")] == [(1, 0), (1, 0)]


def test_indexing_returns_one_object_or_a_list(leaf):
    single = Reference(leaf, (1, 1))
    assert isinstance(single["P0"], Port)
    assert isinstance(single["G"], ext.GaussianPort)
    assert isinstance(single["T"], Terminal)
    assert single["missing"] == []
    assert len(Reference(leaf, columns=2)["P1"]) == 2
    with pytest.raises(TypeError, match=r"^Indexing key must be a port or terminal name string\.$"):
        single[3]


def test_indexing_lists_ports_before_terminals_of_one_name(technology):
    component = Component("C", technology)
    component.add_port(Port((0, 0), 0, OPTICAL), "A")
    component.add_terminal(Terminal((1, 0), Rectangle((0, 0), (1, 1))), "A")
    found = Reference(component)["A"]
    assert [type(item) for item in found] == [Port, Terminal]


# ---- Query ---------------------------------------------------------------------------------------


@pytest.fixture
def hierarchy(technology, leaf):
    """TOP places LEAF at (0, 0) and as a 2 x 2 array at (100, 0) spacing (50, 50), and MID (which
    places LEAF at (0, 200)) at (0, 1000) turned by 90 degrees."""
    mid = Component("MID", technology)
    mid.add(Reference(leaf, (0, 200)))
    top = Component("TOP", technology)
    top.add(Reference(leaf), Reference(leaf, (100, 0), columns=2, rows=2, spacing=(50, 50)))
    top.add(Reference(mid, (0, 1000), rotation=90))
    return top


@pytest.mark.parametrize(
    "args, expected",
    [
        (("LEAF", "P0"), [(0, 1), (100, 1), (150, 1), (100, 51), (150, 51)]),
        (("LEAF", 0, "P0"), [(0, 1)]),
        (("LEAF", 3, "P0"), [(100, 51)]),
        (("LEAF", 4, "P0"), [(150, 51)]),
        (("LEAF", 5, "P0"), []),
        (("LEAF", -5, "P0"), [(0, 1), (100, 1), (150, 1), (100, 51), (150, 51)]),
        ((None, "MID", "LEAF", "P1"), [(-201, 1010)]),
        ((None, "LEAF", "P1"), [(10, 1), (110, 1), (160, 1), (110, 51), (160, 51), (-201, 1010)]),
        ((None, None, "LEAF", 0, "P1"), [(10, 1), (-201, 1010)]),
        (("MID", None, "P0"), [(-201, 1000)]),
        (("P",), []),
        (("LEA", "P0"), []),
        (("NOTHING", "P0"), []),
        ((), []),
        ((None,), []),
    ],
)
def test_query_terms(hierarchy, args, expected):
    found = hierarchy.query(*args)
    found = found if isinstance(found, list) else [found]
    assert all(isinstance(item, Port) for item in found)
    assert centers(found) == expected


def test_query_lists_planar_then_3d_ports_then_terminals(hierarchy):
    found = hierarchy.query("LEAF", 0, ".*")
    assert [type(item).__name__ for item in found] == ["Port", "Port", "GaussianPort", "Terminal"]


def test_query_index_on_the_last_term_counts_per_name(technology):
    component = Component("C", technology)
    component.add_port(Port((0, 0), 0, OPTICAL), "A")
    component.add_terminal(Terminal((1, 0), Rectangle((0, 0), (1, 1))), "A")
    assert [type(item) for item in component.query("A")] == [Port, Terminal]
    assert isinstance(component.query("A", 0), Port)
    assert isinstance(component.query("A", 1), Terminal)
    assert component.query("A", 2) == []


def test_query_results_are_copies_in_the_callers_coordinates(hierarchy, leaf):
    port = hierarchy.query("MID", "LEAF", "P0")
    assert tuple(port.center) == (-201, 1000)
    assert port.input_direction % 360 == 90
    port.center = (5, 5)
    assert tuple(leaf.ports["P0"].center) == (0, 1)
    # A query through a reference places by that reference too.
    reference = hierarchy.references[2]
    assert tuple(reference.query("LEAF", "P0").center) == (-201, 1000)
    assert centers(hierarchy.references[1].query("P1")) == [(110, 1), (160, 1), (110, 51), (160, 51)]


def test_query_terminal_shapes_are_placed(hierarchy):
    terminal = hierarchy.query("MID", "LEAF", "T")
    assert isinstance(terminal, Terminal)
    assert np.allclose(terminal.structure.bounds(), ((-201, 1002), (-200, 1003)))


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((3,), TypeError, r"^Argument 0 cannot be processed: expected a string, or 'None'\.$"),
        (("A", 1, 2), TypeError, r"^Argument 2 cannot be processed: expected a string, or 'None'\.$"),
        (("A", 1.5), TypeError, r"^Argument 1 cannot be processed: expected a string, an integer, or 'None'\.$"),
        ((None, 1), TypeError, r"^Argument 1 cannot be processed: expected a string, or 'None'\.$"),
        (("(",), ValueError, r"^'\(' is not a valid regular expression\.$"),
        (("(x)\\1",), ValueError, r"is not a valid regular expression\.$"),
        (("x" * 5000,), ValueError, r"is not a valid regular expression\.$"),
        (("(" * 100000 + ")" * 100000,), ValueError, r"is not a valid regular expression\.$"),
        (("A", 2**64), OverflowError, None),
    ],
)
def test_query_argument_errors(hierarchy, args, error, message):
    with pytest.raises(error, match=message):
        hierarchy.query(*args)
    with pytest.raises(error, match=message):
        hierarchy.references[0].query(*args)


def test_query_matches_long_names_without_exhausting_the_stack(technology):
    long = Component("x" * 200000, technology)
    long.add_port(Port((0, 0), 0, OPTICAL), "P")
    top = Component("top", technology)
    top.add(long)
    assert isinstance(top.query("(x|y)*", "P"), Port)


def test_query_of_a_too_deep_hierarchy_fails_cleanly(technology):
    # The editing operations refuse cycles; the query's guard is reached through deep nesting.
    chain = Component("L0", technology)
    chain.add_port(Port((0, 0), 0, OPTICAL), "P")
    for i in range(1, 1200):
        parent = Component(f"L{i}", technology)
        parent.add(Reference(chain))
        chain = parent
    with pytest.raises(RuntimeError, match=r"^Component hierarchy is nested too deeply\.$"):
        chain.query(None, "P")


# ---- Connect -------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "own_direction, target_direction, turn",
    [(0, 90, 270), (270, 90, 0), (90, 0, 90), (0, 0, 180), (180, 0, 0)],
)
def test_connect_turns_about_the_port_and_meets_the_target(technology, own_direction, target_direction, turn):
    component = Component("C", technology)
    component.add_port(Port((3, 4), own_direction, OPTICAL), "A")
    reference = Reference(component, (10, 20), rotation=0)
    target = Port((-50, 70), target_direction, OPTICAL)
    assert reference.connect("A", target) is reference
    assert reference.rotation % 360 == turn % 360
    placed = reference["A"]
    assert np.allclose(placed.center, (-50, 70))
    assert (placed.input_direction - target_direction) % 360 == 180


def test_connect_uses_the_chosen_instance(technology, leaf):
    reference = Reference(leaf, columns=2, spacing=(100, 0))
    reference.connect("P0", Port((0, 0), 180, OPTICAL), repetition_index=1)
    assert tuple(reference.get_ports("P0")[1].center) == (0, 0)
    assert tuple(reference.get_ports("P0")[0].center) == (-100, 0)
    with pytest.raises(RuntimeError, match=r"^Index larger than the number of repetitions in this reference\.$"):
        reference.connect("P0", Port((0, 0), 0, OPTICAL), 2)
    with pytest.raises(RuntimeError, match=r"^Index larger than the number of repetitions in this reference\.$"):
        reference.connect("P0", Port((0, 0), 0, OPTICAL), -1)


def test_connect_errors_leave_the_reference_unchanged(leaf):
    reference = Reference(leaf, (5, 5), rotation=30)
    with pytest.raises(RuntimeError, match=r"^Port 'G' not found in this reference's component \(3D ports not included\), whose ports are \["):
        reference.connect("G", Port((0, 0), 0, OPTICAL))
    with pytest.raises(TypeError, match=r"^'to_port' must be an instance of Port$"):
        reference.connect("P0", ext.GaussianPort((0, 0, 0), (0, 0, 1), 5))
    assert tuple(reference.origin) == (5, 5) and reference.rotation == 30 and not reference.x_reflection


def test_connect_mirrors_for_asymmetric_specs(technology):
    component = Component("C", technology)
    component.add_port(Port((0, 0), 0, ASYMMETRIC), "A")
    # Same flags with matching profiles: mirror to face the target.
    reference = Reference(component)
    reference.connect("A", Port((0, 0), 0, ASYMMETRIC))
    assert reference.x_reflection
    assert reference["A"].inverted
    # Differing flags: no mirror.
    reference = Reference(component)
    reference.connect("A", Port((0, 0), 0, ASYMMETRIC, inverted=True))
    assert not reference.x_reflection
    # Symmetric specs never mirror.
    component.add_port(Port((0, 0), 0, OPTICAL), "S")
    reference = Reference(component)
    reference.connect("S", Port((0, 0), 0, OPTICAL))
    assert not reference.x_reflection


def test_connect_warnings_still_move(technology):
    component = Component("C", technology)
    component.add_port(Port((0, 0), 0, ELECTRICAL), "E")
    reference = Reference(component)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        reference.connect("E", Port((7, 0), 180, OPTICAL))
    assert {str(w.message) for w in caught} == {
        "Incompatible connection between an electrical with an optical port.",
        "Connecting ports with incompatible specifications.",
    }
    assert np.allclose(reference["E"].center, (7, 0))
    component.add_port(Port((0, 0), 0, PortSpec("Wide", 5, (0, 1), path_profiles=[(5, 0, (1, 0))])), "W")
    reference = Reference(component)
    with pytest.warns(RuntimeWarning, match=r"^Connecting ports with incompatible specifications\.$"):
        reference.connect("W", Port((7, 0), 180, OPTICAL))
    assert np.allclose(reference["W"].center, (7, 0))


# ---- Polygons ------------------------------------------------------------------------------------


def test_components_and_references_as_polygon_operands(technology, leaf):
    top = Component("TOP", technology)
    top.add(Rectangle((-5, -5), (-4, -4)))
    top.add(Reference(leaf, (100, 0), rotation=90, rows=2, spacing=(0, 50)))
    joined = ext.boolean(top, [], "+")
    boxes = sorted(tuple(map(tuple, np.round(p.bounds(), 6))) for p in joined)
    assert boxes == [((-5, -5), (-4, -4)), ((98, 0), (100, 10)), ((98, 50), (100, 60))]
    placed = ext.boolean(top.references[0], [], "+")
    assert sorted(tuple(map(tuple, np.round(p.bounds(), 6))) for p in placed) == boxes[1:]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ext.boolean(Reference(leaf, columns=0), [], "+") == []


def test_connect_beyond_the_coordinate_range_changes_nothing(leaf):
    reference = Reference(leaf, (-9e13, 0), rotation=30)
    with pytest.raises(RuntimeError, match=r"^Coordinates exceed the supported coordinate range\.$"):
        reference.connect("P0", Port((9e13, 0), 90, OPTICAL))
    assert np.allclose(reference.origin, (-9e13, 0)) and reference.rotation == 30
