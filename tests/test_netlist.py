"""Netlists: port matching and pairing, the dictionary form, electrical nets and terminals, the
summary cache, the reference-port analyses and the argument checks of s_matrix."""

import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Component, Reference, Rectangle, Terminal, Port = (ext.Component, ext.Reference, ext.Rectangle, ext.Terminal,
                                                   ext.Port)

METAL = (5, 0)
STRIP = ext.PortSpec("Strip", 1, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
WIDE = ext.PortSpec("Wide", 2, (0, 1), num_modes=2, path_profiles={"core": (1.5, 0, (1, 0))})
LINE = ext.PortSpec("Line", 2, (0, 1), path_profiles={"sig": (1, 0, METAL)}, voltage_path=[(-0.5, 0.5), (0.5, 0.5)])

KEYS = ["instances", "ports", "terminals", "connections", "butt couplings", "virtual connections", "nets",
        "virtual nets"]


@pytest.fixture(autouse=True)
def fresh_caches():
    ext._clear_netlist_caches()
    yield
    ext._clear_netlist_caches()


@pytest.fixture
def technology():
    layers = {"metal": ext.LayerSpec(METAL, "metal", conductive=True), "other": ext.LayerSpec((6, 0), "other")}
    return ext.Technology("T", "1", layers, [], {"Strip": STRIP}, sorvex.Medium())


def straight(technology, spec=STRIP, name="wg", length=10):
    component = Component(name, technology)
    component.add_port(Port((0, 0), 0, spec), "P0")
    component.add_port(Port((length, 0), 180, spec), "P1")
    return component


def netlist(component, **kwargs):
    """The netlist and the warning texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = component.get_netlist(**kwargs)
    return result, [str(w.message) for w in caught]


# ---- Port matching and pairing ----------------------------------------------------------------

@pytest.mark.parametrize("first, second, origin, rotation, connections, butt, unconnected", [
    # Face to face, equal specifications.
    (STRIP, STRIP, (10, 0), 0, [((0, "P1", 1), (1, "P0", 1))], [], 2),
    # Face to face, different specifications.
    (STRIP, WIDE, (10, 0), 0, [], [((0, "P1", 1), (1, "P0", 2))], 2),
    # Optical against electrical: nothing, both left open.
    (STRIP, LINE, (10, 0), 0, [], [], 4),
    # The same direction at one point: both left open.
    (STRIP, STRIP, (10, 0), 180, [], [], 4),
    # Directions 360 degrees apart count as equal.
    (STRIP, STRIP, (20, 0), 360 + 180, [((0, "P1", 1), (1, "P1", 1))], [], 2),
])
def test_pairs_of_instance_ports(technology, first, second, origin, rotation, connections, butt, unconnected):
    top = Component("top", technology)
    top.add(Reference(straight(technology, first, "a")), Reference(straight(technology, second, "b"), origin,
                                                                   rotation))
    result, messages = netlist(top)
    assert result["connections"] == connections
    assert result["butt couplings"] == butt
    assert len(messages) == 1
    assert messages[0].startswith("These ports are not connected and will be ignored: ")
    assert messages[0].count("from reference to") == unconnected


def test_three_ports_at_one_point(technology):
    top = Component("top", technology)
    wg = straight(technology)
    top.add(Reference(wg), Reference(wg, (10, 0)), Reference(wg, (20, 0), 180))
    result, messages = netlist(top)
    # The first two in list order connect; the third, facing the same way as the second, is open.
    assert result["connections"] == [((0, "P1", 1), (1, "P0", 1))]
    assert result["butt couplings"] == []
    assert "'P1' at (10, 0) from reference to 'wg'" in messages[0]


def test_component_ports_match_instance_ports(technology):
    ext.config.grid = 0.00004  # the finest grid: ports across their axis snap to 2 database units
    top = Component("MZI", technology)
    wg = straight(technology)
    top.add(Reference(wg), Reference(wg, (10, 0)))
    top.add_port(Port((0, 0), 0, STRIP), "in")
    top.add_port(Port((20, 0.00002), 180, STRIP), "P0")  # 2 database units beside the instance port
    top.add_port(Port((10, 5.5), 0, STRIP), "far")
    result, messages = netlist(top)
    assert result["ports"] == {(0, "P0", 1): "in"}
    assert messages == [
        "Port 'P0' at (20, 2e-05) from component 'MZI' does not match any reference ports and will be ignored.",
        "Port 'far' at (10, 5.5) from component 'MZI' does not match any reference ports and will be ignored.",
        "Port 'P1' at (20, 0) from reference to 'wg' is not connected and will be ignored.",
    ]
    top.add_port(Port((20, 0), 180, STRIP), "out")
    result, messages = netlist(top)
    assert result["ports"] == {(0, "P0", 1): "in", (1, "P1", 1): "out"}
    assert len(messages) == 2


def test_a_component_port_takes_a_port_before_pairing(technology):
    top = Component("top", technology)
    wg = straight(technology)
    top.add(Reference(wg), Reference(wg, (10, 0)))
    top.add_port(Port((10, 0), 0, STRIP), "mid")  # faces like the second instance's P0
    result, _ = netlist(top, suppress_warnings=True)
    assert result["ports"] == {(1, "P0", 1): "mid"}
    assert result["connections"] == []


def gaussian(vector, polarization):
    return ext.GaussianPort((0, 0, 1), vector, 2.0, 0, polarization)


@pytest.mark.parametrize("vector, polarization, connected", [
    ((-1, 0, 0), -30, True),   # opposite vectors, mirrored modes
    ((-1, 0, 0), 30, False),   # the same mode: not mirrored
    ((1, 0, 0), 30, False),    # the same direction
])
def test_3d_ports(technology, vector, polarization, connected):
    a = Component("a", technology)
    a.add_port(gaussian((1, 0, 0), 30), "G")
    b = Component("b", technology)
    b.add_port(gaussian(vector, polarization), "G")
    top = Component("top", technology)
    top.add(Reference(a), Reference(b))
    top.add_port(gaussian((0, 1, 0), 0), "own")
    result, messages = netlist(top)
    assert result["connections"] == ([((0, "G", 1), (1, "G", 1))] if connected else [])
    assert result["butt couplings"] == []
    assert messages[0] == ("Port3D 'own' at (0, 0, 1) from component 'top' does not match any reference ports and "
                           "will be ignored.")
    assert (len(messages) == 1) == connected


def test_instances_without_component_or_elements_keep_the_numbering(technology):
    wg = straight(technology)
    top = Component("top", technology)
    top.add(Reference(wg, columns=0), Reference(wg, (10, 0), columns=2, spacing=(10, 0)))
    assert len(top.get_netlist(suppress_warnings=True)["instances"]) == 2
    result, _ = netlist(top, suppress_warnings=True)
    assert result["connections"] == [((0, "P1", 1), (1, "P0", 1))]


# ---- The dictionary form ------------------------------------------------------------------------

def electrical_fixture(technology):
    pad = Component("pad", technology)
    pad.add(METAL, Rectangle((0, 0), (4, 4)))
    pad.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "T")
    pad.add_port(Port((4, 2), 180, LINE), "E")
    top = Component("top", technology)
    top.add(Reference(pad), Reference(pad, (10, 0)))
    top.add(METAL, Rectangle((4, 1.5), (10, 2.5)))
    top.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "A")
    return top, pad


def test_dictionary_form(technology):
    top, pad = electrical_fixture(technology)
    result, messages = netlist(top)
    assert list(result) == KEYS
    assert all(type(r) is Reference and r.component is pad for r in result["instances"])
    assert result["terminals"] == {(0, "T"): "A"}
    assert result["nets"] == [[(None, "A"), (0, "T"), (0, ("E", "sig")), (1, "T"), (1, ("E", "sig"))]]
    assert result["virtual nets"] == []
    again = top.get_netlist(suppress_warnings=True)
    assert all(a is not b for a, b in zip(result["instances"], again["instances"]))
    assert all(a is not b for a, b in zip(result["instances"], top.references))
    assert result["instances"][1].origin.tolist() == [10, 0]
    # The open "E" ports are not reported: their terminals share a net with other terminals.
    assert messages == []
    pad.add_port(Port((2, 8), 270, LINE), "N")  # its terminal lies over no conductor
    result, messages = netlist(top)
    assert messages in (
        ["These ports are not connected and will be ignored: 'N' at (2, 8) from reference to 'pad', 'N' at (12, 8) "
         "from reference to 'pad'."],
        ["These ports are not connected and will be ignored: 'N' at (12, 8) from reference to 'pad', 'N' at (2, 8) "
         "from reference to 'pad'."],
    )


def test_instances_are_unrepeated_copies(technology):
    wg = straight(technology)
    top = Component("top", technology)
    top.add(Reference(wg, (1, 2), columns=2, rows=2, spacing=(20, 30)))
    instances = top.get_netlist(suppress_warnings=True)["instances"]
    assert [r.origin.tolist() for r in instances] == [[1, 2], [21, 2], [1, 32], [21, 32]]
    assert all((r.columns, r.rows) == (1, 1) for r in instances)


def test_virtual_connections_and_their_omission(technology):
    wg = straight(technology)
    top = Component("top", technology)
    a, b = Reference(wg), Reference(wg, (50, 0))
    top.add(a, b)
    top.add_virtual_connection(a, "P1", b, "P0")
    top.add_virtual_connection(a, "P1", b, "P1")  # P1 of a is taken already: left out silently
    result, messages = netlist(top)
    assert result["virtual connections"] == [((0, "P1", 1), (1, "P0", 1))]
    assert messages[0].count("from reference to 'wg'") == 2
    without, _ = netlist(top, include_virtual_connections=False)
    assert without["virtual connections"] == []
    assert without["connections"] == []


# ---- Electrical side ----------------------------------------------------------------------------

def test_boundary_terminals_prefer_the_geometric_match(technology):
    cell = Component("cell", technology)
    cell.add(METAL, Rectangle((0, 0), (10, 1)))
    cell.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "left")
    cell.add_terminal(Terminal(METAL, Rectangle((9, 0), (10, 1))), "right")
    top = Component("top", technology)
    top.add(Reference(cell))
    # Two boundary terminals in the one net: "B" lies exactly on the instance's "right".
    top.add_terminal(Terminal(METAL, Rectangle((9, 0), (10, 1))), "B")
    top.add_terminal(Terminal(METAL, Rectangle((4, 0), (5, 1))), "C")
    result, messages = netlist(top)
    assert result["terminals"] == {(0, "right"): "B", (0, "left"): "C"}
    assert result["nets"] == [[(None, "B"), (None, "C"), (0, "left"), (0, "right")]]
    assert messages == []


def test_each_candidate_stands_for_one_boundary_terminal(technology):
    cell = Component("cell", technology)
    cell.add(METAL, Rectangle((0, 0), (10, 1)))
    cell.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "only")
    top = Component("top", technology)
    top.add(Reference(cell))
    top.add_terminal(Terminal(METAL, Rectangle((4, 0), (5, 1))), "B")
    top.add_terminal(Terminal(METAL, Rectangle((6, 0), (7, 1))), "C")
    result, _ = netlist(top)
    assert result["terminals"] == {(0, "only"): "B"}


def test_a_lone_boundary_terminal_dangles_rather_than_not_matching(technology):
    top = Component("top", technology)
    top.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "lone")
    result, messages = netlist(top)
    assert result["nets"] == [[(None, "lone")]]
    assert messages == ["Terminal 'lone' from the component boundary is dangling: it forms a net with no other "
                        "terminal."]
    quiet, quiet_messages = netlist(top, suppress_warnings=True)
    assert quiet["nets"] == result["nets"] and quiet_messages == []


@pytest.mark.parametrize("kwargs, reported", [
    ({}, False),                                  # in a net of its own: dangling instead
    (dict(excluded_layers=[METAL]), True),        # no extraction: nothing conducts
    (dict(conductive_layers=[(6, 0)]), False),    # its layer is outside the conductive set
    (dict(suppress_warnings=True, excluded_layers=[METAL]), False),
])
def test_terminal_that_matches_nothing(technology, kwargs, reported):
    ext.config.grid = 0.00004
    top = Component("top", technology)
    top.add(Reference(straight(technology)))
    top.add_terminal(Terminal(METAL, Rectangle((-0.00008, 0.00004), (0.00004, 0.00012))), "X")
    result, messages = netlist(top, **kwargs)
    assert result["terminals"] == {}
    text = ("Terminal 'X' at (-2e-05, 8e-05) from component 'top' does not match any reference terminals and will "
            "be ignored.")
    assert (text in messages) == reported


def test_terminal_matched_to_an_instance_terminal_by_shape(technology):
    cell = Component("cell", technology)
    cell.add_terminal(Terminal((6, 0), Rectangle((0, 0), (1, 1))), "T")
    top = Component("top", technology)
    top.add(Reference(cell, (5, 5)))
    top.add_terminal(Terminal((6, 0), Rectangle((5, 5), (6, 6))), "outer")
    result, messages = netlist(top, excluded_layers=[METAL])  # nothing conducts, so no extraction
    assert result["nets"] == []
    assert result["terminals"] == {(0, "T"): "outer"}
    assert messages == []


def dangling_fixture(technology):
    cell = Component("cell", technology)
    cell.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "T")
    cell.add_port(Port((0, 0), 0, STRIP), "P")
    top = Component("top", technology)
    top.add(Reference(cell), Reference(cell, (10, 0)))
    return top


def test_dangling_and_unconnected_warnings(technology):
    top = dangling_fixture(technology)
    result, messages = netlist(top)
    assert result["nets"] == [[(0, "T")], [(1, "T")]]
    assert len(messages) == 2
    assert messages[0] in (
        "These ports are not connected and will be ignored: 'P' at (0, 0) from reference to 'cell', 'P' at (10, 0) "
        "from reference to 'cell'.",
        "These ports are not connected and will be ignored: 'P' at (10, 0) from reference to 'cell', 'P' at (0, 0) "
        "from reference to 'cell'.",
    )
    assert messages[1] == ("These terminals are dangling, each forming a net with no other terminal: 'T' from "
                           "reference to 'cell', 'T' from reference to 'cell'.")
    quiet, quiet_messages = netlist(top, suppress_warnings=True)
    assert quiet["nets"] == result["nets"]
    assert quiet_messages == []


def test_a_virtual_net_keeps_terminals_from_dangling(technology):
    top = dangling_fixture(technology)
    a, b = top.references
    top.add_virtual_net([(a, "T"), (b, "T")])
    result, messages = netlist(top, conductive_layers=[])
    assert result["virtual nets"] == [[(0, "T"), (1, "T")]]
    assert not any("dangling" in m for m in messages)
    assert netlist(top, conductive_layers=[], include_virtual_connections=False)[0]["virtual nets"] == []


def test_virtual_net_naming_a_missing_instance(technology):
    top = dangling_fixture(technology)
    a, b = top.references
    b.columns = 2
    top.add_virtual_net([(a, "T"), (b, "T", 1)])
    top.add_virtual_net([(a, "T"), (b, "T", 0)])
    b.columns = 1  # the net's instance is gone; the net is kept
    with pytest.raises(RuntimeError, match="^A net references a Reference that is not present in component 'top'.$"):
        top.get_netlist(conductive_layers=[])
    # Declared nets are only read when they are included.
    result = top.get_netlist(conductive_layers=[], include_virtual_connections=False, suppress_warnings=True)
    assert result["virtual nets"] == []


# ---- Caching ------------------------------------------------------------------------------------

def test_summary_cache(technology):
    wg = straight(technology)
    top = Component("top", technology)
    top.add(Reference(wg), Reference(wg, (10, 0)))
    top.add_port(Port((-1, 0), 0, STRIP), "far")
    first = netlist(top, conductive_layers=[])
    assert ext._netlist_cache_sizes() == (0, 1)
    assert netlist(top, conductive_layers=[]) == first  # a hit: the same warnings again
    assert ext._netlist_cache_sizes() == (0, 1)
    wg.add(Rectangle((0, 0), (1, 1)))  # structures do not change the summary
    assert netlist(top, conductive_layers=[])[1] == first[1]
    assert ext._netlist_cache_sizes() == (0, 1)
    wg.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "T")
    netlist(top, conductive_layers=[])
    assert ext._netlist_cache_sizes() == (0, 2)
    wg.add_port(Port((5, 0), 90, STRIP), "side")
    netlist(top, conductive_layers=[])
    assert ext._netlist_cache_sizes() == (0, 3)


def test_summary_cache_misses_after_an_edit_two_levels_down(technology):
    leaf = straight(technology)
    mid = Component("mid", technology)
    mid.add(Reference(leaf))
    mid.add_port(Port((0, 0), 0, STRIP), "in")
    top = Component("top", technology)
    top.add(Reference(mid))
    netlist(top, conductive_layers=[])
    leaf.add(Rectangle((0, 0), (1, 1)))
    netlist(top, conductive_layers=[])
    assert ext._netlist_cache_sizes() == (0, 1)
    leaf.add_terminal(Terminal(METAL, Rectangle((0, 0), (1, 1))), "T")
    netlist(top, conductive_layers=[])
    assert ext._netlist_cache_sizes() == (0, 2)


# ---- Reference ports ------------------------------------------------------------------------------

def test_disconnected_reference_ports(technology):
    wg = straight(technology)
    top = Component("top", technology)
    assert top.disconnected_reference_ports() == []
    a = Reference(wg)
    top.add(a, Reference(wg, (10, 0), columns=2, spacing=(30, 0)))
    top.add_port(Port((0, 0), 0, STRIP), "in")
    ports = top.disconnected_reference_ports()
    centers = sorted(p.center.tolist() for p in ports)
    # Instance 0 meets instance 1 face to face and its P0 lies on "in"; instance 2 stands alone.
    assert centers == [[20, 0], [40, 0], [50, 0]]
    assert all(type(p) is Port for p in ports)
    b = top.references[1]
    top.add_virtual_connection(b, "P1", b, "P0", 0, 1)
    assert sorted(p.center.tolist() for p in top.disconnected_reference_ports()) == [[50, 0]]


@pytest.mark.parametrize("z, names", [
    (-1, ["E0", "E1", "P2", "P3", "P4"]),  # the 3D port comes before the planar port at its (x, y)
    (0, ["E0", "E1", "P2", "P3", "P4"]),   # a tie puts the planar port first
    (1, ["E0", "E1", "P2", "P3", "P4"]),
])
def test_add_reference_ports_names_by_position(technology, z, names):
    beam = Component("beam", technology)
    beam.add_port(ext.GaussianPort((0, 0, z), (0, 0, -1), 2.0), "G")
    top = Component("top", technology)
    top.add_port(Port((100, 0), 0, STRIP), "P0")
    top.add_port(Port((100, 10), 0, STRIP), "P1")
    top.add(Reference(straight(technology), (-5, 30), 90), Reference(straight(technology, LINE, "line"), (-20, -40)))
    top.add(Reference(beam, (-5, 30)))
    assert top.add_reference_ports() == names
    ports = top.ports
    assert ports["E0"].center.tolist() == [-20, -40] and ports["E1"].center.tolist() == [-10, -40]
    spatial = "P2" if z < 0 else "P3"
    assert ports[spatial].center.tolist() == pytest.approx([-5, 30, z])
    assert ports["P2" if z >= 0 else "P3"].center.tolist() == pytest.approx([-5, 30])
    assert ports["P4"].center.tolist() == pytest.approx([-5, 40])
    assert top.disconnected_reference_ports() == []


def test_add_reference_ports_with_dependencies_processes_each_once(technology):
    wg = straight(technology)
    mid = Component("mid", technology)
    mid.add(Reference(wg))
    top = Component("top", technology)
    top.add(Reference(mid), Reference(mid, (0, 20)))
    assert top.add_reference_ports(include_dependencies=True) == ["P0", "P1", "P2", "P3"]
    assert sorted(mid.ports) == ["P0", "P1"]
    assert top.add_reference_ports(include_dependencies=True) == []


class Reflection(ext.Model):
    def __init__(self, value=0.5):
        super().__init__(value=value)

    def start(self, component, frequencies, **kwargs):
        self.seen = (component, list(frequencies), kwargs)
        return ext.SMatrix(frequencies, {("P0@0", "P0@0"): np.full(len(frequencies), self.parametric_kwargs["value"])})


def test_add_reference_ports_with_a_model(technology):
    wg = straight(technology)
    mid = Component("mid", technology)
    mid.add(Reference(wg))
    modelled = Component("modelled", technology)
    own = Reflection(0.1)
    modelled.add_model(own, "own")
    top = Component("top", technology)
    top.add(Reference(mid), Reference(modelled, (0, 50)))
    model = Reflection(0.7)
    top.add_reference_ports(include_dependencies=True, add_model=model)
    for component in (top, mid, wg):
        active = component.active_model
        assert isinstance(active, Reflection) and active is not model
        assert active.parametric_kwargs["value"] == 0.7
        assert list(component.models) == [component.active_model_name]  # active for both classifications
    assert len({id(c.active_model) for c in (top, mid, wg)}) == 3  # a copy each
    assert list(modelled.models) == ["own"]  # had an active model already
    assert modelled.active_model is own
    empty = Component("empty", technology)
    assert empty.add_reference_ports(add_model=model) == []
    assert isinstance(empty.active_model, Reflection)


@pytest.mark.parametrize("value", [5, "model", ext.Port((0, 0), 0, STRIP)])
def test_add_reference_ports_model_argument(technology, value):
    with pytest.raises(TypeError, match="^Argument 'add_model' must be a Model instance.$"):
        Component("c", technology).add_reference_ports(add_model=value)


# ---- s_matrix -------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, error, message", [
    (([],), {}, RuntimeError, "Argument 'frequencies' cannot be empty."),
    (([1e14],), dict(model_kwargs={1: 2}), TypeError,
     "Extra arguments must be passed as a keyword arguments dict with string keys."),
    (([1e14],), dict(model_kwargs=[]), TypeError,
     "Extra arguments must be passed as a keyword arguments dict with string keys."),
    (([1e14],), {}, RuntimeError, "No active model found in component 'c'."),
    (([1e14, 1e9],), dict(model_kwargs={"a": 1}), RuntimeError, "No active electrical model found in component 'c'."),
])
def test_s_matrix_arguments(technology, args, kwargs, error, message):
    with pytest.raises(error) as info:
        Component("c", technology).s_matrix(*args, **kwargs)
    assert str(info.value) == message


def test_s_matrix_dispatches_to_the_active_model(technology):
    component = Component("c", technology)
    model = Reflection(0.25)
    component.add_model(model)
    result = component.s_matrix([2e14, 3e14], show_progress=False, model_kwargs={"k": 1})
    assert isinstance(result, ext.SMatrix)
    assert result[("P0@0", "P0@0")].tolist() == pytest.approx([0.25, 0.25])
    assert model.seen[0] is component and model.seen[1] == [2e14, 3e14] and model.seen[2] == {"k": 1}


def test_s_matrix_refuses_a_dict_subclass(technology):
    class Kwargs(dict):
        pass

    with pytest.raises(TypeError):
        Component("c", technology).s_matrix([1e14], model_kwargs=Kwargs())
    with pytest.raises(TypeError):
        Component("c", technology).s_matrix()
