"""Ports, 3D ports and terminals of components: automatic names, renames, removal, selection and bounds."""

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Component, Port, PortSpec, Terminal, Rectangle = ext.Component, ext.Port, ext.PortSpec, ext.Terminal, ext.Rectangle

OPTICAL = PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
ELECTRICAL = PortSpec(
    "Line", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))}, voltage_path=[(-0.5, 0.5), (0.5, 0.5)]
)


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {"metal": ext.LayerSpec((5, 0), "metal")}, [], {"Strip": OPTICAL},
                          sorvex.Medium())


@pytest.fixture
def component(technology):
    return Component("c", technology)


def optical(x=0.0):
    return Port((x, 0), 0, OPTICAL)


def electrical(x=0.0):
    return Port((x, 0), 0, ELECTRICAL)


def gaussian():
    return ext.GaussianPort((0, 0, 0), (0, 0, 1), 5)


def terminal(x=0.0):
    return Terminal((1, 0), Rectangle((x, 0), (x + 1, 1)))


# ---- Automatic names -----------------------------------------------------------------------------


def test_automatic_port_names_count_by_classification(component):
    assert component.add_port(optical(), "P0") == "P0"
    component.add_port(optical(), "P1")
    component.add_port(electrical(), "E0")
    assert component.add_port(optical()) == "P2"
    assert component.add_port(electrical()) == "E1"
    # 3D ports share the "P" sequence: P0, P1, P2 planar, so the counter starts at 3.
    assert component.add_port(gaussian()) == "P3"
    assert component.add_port(optical()) == "P4"


def test_a_lone_3d_port_counts_as_optical(component):
    assert component.add_port(gaussian()) == "P0"
    assert component.add_port(optical()) == "P1"
    assert component.add_port(electrical()) == "E0"


def test_taken_names_are_skipped_and_gaps_not_reused(component):
    component.add_port(optical(), "P1")
    component.add_port(optical(), "P2")
    assert component.add_port(optical()) == "P3"
    component.add_terminal(terminal(), "T0")
    component.add_terminal(terminal(), "T2")
    assert component.add_terminal(terminal()) == "T3"
    assert set(component.terminals) == {"T0", "T2", "T3"}


# ---- Adding ports --------------------------------------------------------------------------------


def test_named_ports_replace_across_the_planar_and_3d_maps(component):
    first, second, beam = optical(), optical(1), gaussian()
    component.add_port(first, "A")
    component.add_port(second, "A")
    assert component.ports == {"A": second}
    component.add_port(beam, "A")
    assert list(component.ports) == ["A"] and component.ports["A"] is beam
    component.add_port(first, "A")
    assert component.ports["A"] is first


def test_ports_attribute_lists_planar_then_3d_in_name_order(component):
    component.add_port({"b": optical(), "a": optical()})
    component.add_port(gaussian(), "0")
    assert list(component.ports) == ["a", "b", "0"]
    stored = component.ports["a"]
    assert stored is component.ports["a"]


def test_sequences_and_dicts_of_ports(component):
    ports = [optical(), electrical(), gaussian()]
    assert component.add_port(ports, "IN") == ["IN0", "IN1", "IN2"]
    assert [component.ports[f"IN{i}"] for i in range(3)] == ports
    assert all(component.ports[f"IN{i}"] is ports[i] for i in range(3))
    assert component.add_port((optical(), optical())) == ["P2", "P3"]
    assert component.add_port({"z": optical(), "y": gaussian()}, "ignored") == ["z", "y"]
    assert component.add_port([]) == []


@pytest.mark.parametrize(
    "argument, message",
    [
        ("ab", "Argument 'port' must be a port object (Port, GaussianPort or FiberPort), or a sequence or dictionary "
         "of ports, not the str 'ab': the port's name is the second argument, 'port_name'."),
        ([optical(), 3], "Object 'port[1]' is not an instance of a port class."),
        ({"ok": optical(), 1: optical()}, "Dictionary keys must be strings, because they will be used as port names."),
        ({"ok": optical(), "bad": 1}, "Dictionary values must be instances of one of the port classes."),
        (3, "Argument 'port' must be an instance of one of the port classes, or a sequence or dictionary of ports."),
    ],
)
def test_add_port_errors_keep_earlier_elements(component, argument, message):
    with pytest.raises(TypeError) as info:
        component.add_port(argument, "X")
    assert str(info.value) == message
    expected = {"ok"} if isinstance(argument, dict) else ({"X0"} if isinstance(argument, list) else set())
    assert set(component.ports) == expected


def test_remove_port(component):
    port, beam = optical(), gaussian()
    component.add_port(port, "a")
    component.add_port(beam, "b")
    assert component.remove_port("missing") is None
    assert component.remove_port("b") is beam
    assert type(component.remove_port("a")) is Port
    assert component.ports == {}


def test_rename_port_exchanges_names(component):
    a, b, beam = optical(), optical(1), gaussian()
    component.add_port(a, "A")
    component.add_port(b, "B")
    component.add_port(beam, "G")
    assert component.rename_port("A", "B") is component
    assert component.ports["A"] is b and component.ports["B"] is a
    component.rename_port("A", "G")
    assert component.ports["A"] is beam and component.ports["G"] is b
    component.rename_port("A", "new")
    assert set(component.ports) == {"B", "G", "new"} and component.ports["new"] is beam
    component.rename_port("missing", "B")
    assert component.ports["B"] is a
    component.rename_port("B", "B")
    assert component.ports["B"] is a


def test_select_ports(component):
    component.add_port(optical(), "o")
    component.add_port(electrical(), "e")
    component.add_port(gaussian(), "g")
    assert list(component.select_ports("optical")) == ["o", "g"]
    assert list(component.select_ports("electrical")) == ["e"]
    with pytest.raises(ValueError, match="^Argument 'classification' must be one of 'electrical' or 'optical'.$"):
        component.select_ports("Optical")


# ---- Terminals -----------------------------------------------------------------------------------


def test_add_terminal_forms_and_structures(component):
    first, second = terminal(), terminal(2)
    assert component.add_terminal(first) == "T0"
    assert component.structures == {}
    assert component.add_terminal(second, add_structure=True) == "T1"
    assert component.structures[(1, 0)][0] is second.structure
    assert component.add_terminal([terminal(), terminal()], "pad", add_structure=True, structure_layer="metal") == [
        "pad0",
        "pad1",
    ]
    assert len(component.structures[(5, 0)]) == 2
    assert component.add_terminal({"k": first}) == ["k"]
    assert component.terminals["k"] is first


@pytest.mark.parametrize(
    "arguments, error, message",
    [
        (([3],), TypeError, "Object 'terminal[0]' is not a Terminal instance."),
        (({1: terminal()},), TypeError,
         "Dictionary keys must be strings, because they will be used as terminal names."),
        (({"a": 1},), TypeError, "Dictionary values must be Terminal instances."),
        ((3,), TypeError, "Argument 'terminal' must be a Terminal instance, or a sequence or dictionary of terminals."),
        ((terminal(), None, True, "missing"), ValueError,
         "Layer name 'missing' is not in technology 'T', whose layer names are ['metal']."),
    ],
)
def test_add_terminal_errors(component, arguments, error, message):
    with pytest.raises(error) as info:
        component.add_terminal(*arguments)
    assert str(info.value) == message
    assert component.terminals == {} and component.structures == {}


def test_remove_terminal(component):
    kept, removed = terminal(), terminal(3)
    component.add_terminal(kept, "keep", add_structure=True)
    component.add_terminal(removed, "drop", add_structure=True)
    assert component.remove_terminal("missing") is None
    assert component.remove_terminal("keep", remove_structure=False) is kept
    assert component.structures[(1, 0)] == [kept.structure, removed.structure]
    assert component.remove_terminal("drop") is removed
    assert component.structures[(1, 0)] == [kept.structure]
    assert component.terminals == {}


def test_rename_terminal(component):
    a, b = terminal(), terminal(1)
    component.add_terminal({"a": a, "b": b})
    assert component.rename_terminal("a", "b") is component
    assert component.terminals["a"] is b and component.terminals["b"] is a
    component.rename_terminal("a", "c")
    assert component.terminals == {"b": a, "c": b}
    component.rename_terminal("missing", "b")
    assert component.terminals["b"] is a


def test_models_attribute_is_empty(component):
    assert component.models == {}


# ---- Bounds with ports ---------------------------------------------------------------------------


def test_bounds_count_own_ports_and_terminals_only(component, technology):
    component.add_port(Port((10, 0), 0, OPTICAL), "a")  # width 2 facing +x: (10, -1) to (10, 1)
    component.add_port(ext.GaussianPort((-4, 3, 7), (0, 0, 1), 5), "g")
    component.add_terminal(Terminal((1, 0), Rectangle((0, 5), (1, 6))))
    low, high = component.bounds()
    assert np.allclose((low, high), ((-4, -1), (10, 6)), atol=1e-9)
    assert np.allclose(component.bounds(include_ports=False), ((0, 0), (0, 0)), atol=0)
    assert np.allclose(component.bounds(layers=[(9, 9)]), ((-4, -1), (10, 6)), atol=1e-9)
    holder = Component("holder", technology)
    holder.add(ext.Reference(component, (100, 100)))
    assert np.allclose(holder.bounds(), ((0, 0), (0, 0)), atol=0)
    holder.add((1, 0), Rectangle((0, 0), (1, 1)))
    assert np.allclose(holder.bounds(), ((0, 0), (1, 1)), atol=0)


def test_port_at_45_degrees_contributes_rounded_ends(component):
    component.add_port(Port((0, 0), 45, OPTICAL), "a")
    d = round(np.sin(np.pi / 4) * 1e5) * 1e-5
    assert np.allclose(component.bounds(), ((-d, -d), (d, d)), atol=1e-12)


# ---- Port detection arguments --------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"bounds": [(0, 0), (1, 1), (2, 2)]}, TypeError, "'bounds' must be a sequence of exactly 2 points, 3 found."),
        ({"bounds": 3}, TypeError, "'bounds' must be a sequence."),
        ({"specs": 3}, TypeError, "'specs' must be an iterable of 'PortSpec' instances."),
        ({"specs": [OPTICAL, 3]}, TypeError, "All items in 'specs' must be strings or instances of 'PortSpec'."),
        ({"specs": ["Strip", "Rib"]}, RuntimeError, "Argument 'specs' cannot be processed: port specification name "
         "'Rib' is not in technology 'T', whose port specification names are ['Strip']."),
        ({"on_boundary": "z"}, ValueError,
         "Argument 'on_boundary' must be one of 'xy', 'x', '+x', '-x', 'y', '-y', '+y'."),
    ],
)
def test_detect_ports_arguments(component, kwargs, error, message):
    component.add((1, 0), Rectangle((0, 0), (5, 1)))
    with pytest.raises(error) as info:
        component.detect_ports(**kwargs)
    assert str(info.value) == message


def test_detect_ports_reports_the_bounds_error_before_the_boundary_value(technology):
    below = technology
    component = Component("deep", below)
    for level in range(1100):
        above = Component(f"level{level}", technology)
        above.add(ext.Reference(component))
        component = above
    with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
        component.detect_ports(on_boundary="z")
    with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
        component.detect_ports()
