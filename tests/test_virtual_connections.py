"""Instances of a component's references, virtual connections and virtual nets."""

import copy
import warnings

import pytest

import sorvex
from stores import through_store
from tessarindle import extension as ext

Component, Reference, Port, PortSpec, Terminal, Rectangle = (
    ext.Component,
    ext.Reference,
    ext.Port,
    ext.PortSpec,
    ext.Terminal,
    ext.Rectangle,
)

ONE_MODE = PortSpec("One", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TWO_MODES = PortSpec("Two", 2, (0, 1), num_modes=2, path_profiles={"core": (0.5, 0, (1, 0))})


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {}, [], {}, sorvex.Medium())


@pytest.fixture
def leaf(technology):
    component = Component("LEAF", technology)
    component.add_port(Port((0, 0), 0, ONE_MODE), "A")
    component.add_port(Port((5, 0), 180, TWO_MODES), "B")
    component.add_port(ext.GaussianPort((0, 0, 0), (0, 0, 1), 5), "G")
    component.add_terminal(Terminal((1, 0), Rectangle((0, 0), (1, 1))), "T")
    return component


@pytest.fixture
def top(technology, leaf):
    """References: r0 (1 x 1), r1 (0 columns), r2 (1 x 3)."""
    component = Component("TOP", technology)
    component.add_terminal(Terminal((1, 0), Rectangle((0, 0), (1, 1))), "OUT")
    component.add(Reference(leaf), Reference(leaf, columns=0), Reference(leaf, rows=3, spacing=(0, 10)))
    return component


# ---- Instances -----------------------------------------------------------------------------------


def test_instance_maps_skip_empty_repetitions(top):
    by_key, by_index = top.get_instance_maps()
    assert by_index == [(0, 0), (1, 0), (1, 1), (1, 2)]
    assert by_key == {(0, 0): 0, (1, 0): 1, (1, 1): 2, (1, 2): 3}
    assert all(any(k is key for k in by_key) for key in by_index)
    assert Component("empty", top.technology).get_instance_maps() == ({}, [])


def test_instance_maps_count_a_reference_listed_twice_once_per_run(technology, leaf):
    component = Component("C", technology)
    reference = Reference(leaf)
    component.add(reference, reference, Reference(leaf))
    by_key, by_index = component.get_instance_maps()
    # The same object in consecutive entries keeps its reference index; the map keeps the first.
    assert by_index == [(0, 0), (0, 0), (1, 0)]
    assert by_key == {(0, 0): 0, (1, 0): 2}


# ---- Virtual connections -------------------------------------------------------------------------


def test_connections_are_stored_as_given_and_listed(top):
    r0, _, r2 = top.references
    assert top.add_virtual_connection(r0, "A", r2, "A", 0, 2) is top
    top.add_virtual_connection(r0, "A", r2, "A", 0, 2)
    assert top.virtual_connections == [((r0, "A", 0), (r2, "A", 2))] * 2
    assert top.virtual_connections_by_instance == [((0, "A"), (3, "A"))] * 2
    assert top.invalid_virtual_connections() == []


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("c", "A", "r2", "A"), TypeError, r"^Argument 'reference0' is not a 'Reference' instance\.$"),
        (("r0", "A", "c", "A"), TypeError, r"^Argument 'reference1' is not a 'Reference' instance\.$"),
        (("r0", "A", "r2", "A", -1, 0), ValueError, r"^Argument 'repetition_index0' may not be negative\.$"),
        (("r0", "A", "r2", "A", 0, -1), ValueError, r"^Argument 'repetition_index1' may not be negative\.$"),
        (("r0", "A", "r2"), TypeError, r"add_connection\(\)"),
    ],
)
def test_add_virtual_connection_errors(top, args, error, message):
    names = {"c": top, "r0": top.references[0], "r2": top.references[2]}
    args = [names.get(a, a) if isinstance(a, str) and a in names else a for a in args]
    with pytest.raises(error, match=message):
        top.add_virtual_connection(*args)
    assert top.virtual_connections == []


def test_invalid_connections_and_their_warnings_resolve_later(technology, top, leaf):
    r0, r1, r2 = top.references
    outside = Reference(leaf)
    top.add_virtual_connection(r0, "A", outside, "A")  # not yet added: invalid reference
    top.add_virtual_connection(r0, "A", r2, "A", 0, 3)  # repetition beyond the instances
    top.add_virtual_connection(r0, "A", r2, "X", 0, 1)  # no such port
    top.add_virtual_connection(r0, "A", r2, "B", 0, 1)  # 1 mode against 2
    top.add_virtual_connection(r0, "G", r2, "G", 0, 1)  # 3D ports resolve
    top.add_virtual_connection(r1, "A", r0, "A")  # no instance of r1
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        invalid = top.invalid_virtual_connections()
    assert invalid == [
        ((r0, "A", 0), (outside, "A", 0)),
        ((r0, "A", 0), (r2, "A", 3)),
        ((r0, "A", 0), (r2, "X", 1)),
        ((r0, "A", 0), (r2, "B", 1)),
        ((r1, "A", 0), (r0, "A", 0)),
    ]
    # Ports are not checked when listing by instance; ends that are no instances are left out.
    assert top.virtual_connections_by_instance == [((0, "A"), (2, "X")), ((0, "A"), (2, "B")), ((0, "G"), (2, "G"))]
    top.add(outside)
    assert ((r0, "A", 0), (outside, "A", 0)) not in top.invalid_virtual_connections()
    assert ((0, "A"), (4, "A")) in top.virtual_connections_by_instance


def test_netlist_warns_about_each_unresolved_connection(top, leaf):
    r0, _, r2 = top.references
    top.add_virtual_connection(r0, "A", Reference(leaf), "A")
    top.add_virtual_connection(r0, "A", r2, "A", 0, 3)
    top.add_virtual_connection(r0, "A", r2, "X", 0, 1)
    top.add_virtual_connection(r0, "A", r2, "B", 0, 1)
    top.add_virtual_connection(r0, "G", r2, "G", 0, 1)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        top.get_netlist()
    messages = [str(w.message) for w in caught if str(w.message).startswith("Virtual connection")]
    assert messages == [
        "Virtual connection to reference to 'LEAF' ignored (invalid reference).",
        "Virtual connection to reference #3 to 'LEAF' ignored (invalid reference).",
        "Virtual connection to reference #1 to 'LEAF' at port 'X' ignored (port not found).",
        "Virtual connection between reference to 'LEAF' at port 'A' and reference #1 to 'LEAF' at port 'B' ignored "
        "(ports with different numbers of modes).",
    ]


def test_add_virtual_connection_by_instance(top):
    r0, _, r2 = top.references
    top.add_virtual_connection_by_instance(0, "A", 3, "A")
    assert top.virtual_connections == [((r0, "A", 0), (r2, "A", 2))]
    with pytest.warns(
        RuntimeWarning,
        match=r"^Virtual connection between instances 0 and 4 is invalid for component with 4 valid instances\.$",
    ):
        assert top.add_virtual_connection_by_instance(0, "A", 4, "A") is top
    assert len(top.virtual_connections) == 1
    for index, name in ((0, "instance_index1"), (1, "instance_index0")):
        args = [-1, "A", 0, "A"] if index else [0, "A", -1, "A"]
        with pytest.raises(ValueError, match=rf"^Argument '{name}' may not be negative\.$"):
            top.add_virtual_connection_by_instance(*args)


def test_remove_virtual_connection_by_either_end(top):
    r0, _, r2 = top.references
    top.add_virtual_connection(r0, "A", r2, "A", 0, 1)
    top.add_virtual_connection(r0, "A", r2, "A", 0, 1)
    top.add_virtual_connection(r2, "B", r2, "B", 0, 2)
    assert top.remove_virtual_connection(r2, "A", 1) is True
    assert top.remove_virtual_connection(r2, "A", 1) is False
    assert top.remove_virtual_connection(r2, "B", 2) is True
    assert top.virtual_connections == []
    top.add_virtual_connection(r0, "A", r2, "A", 0, 1)
    assert top.remove_virtual_connection_by_instance(4, "A") is False
    assert top.remove_virtual_connection_by_instance(2, "B") is False
    assert top.remove_virtual_connection_by_instance(0, "A") is True
    with pytest.raises(TypeError, match=r"^Argument 'reference' is not a 'Reference' instance\.$"):
        top.remove_virtual_connection(top, "A")
    with pytest.raises(ValueError, match=r"^Argument 'repetition_index' may not be negative\.$"):
        top.remove_virtual_connection(r0, "A", -1)
    with pytest.raises(ValueError, match=r"^Argument 'instance_index' may not be negative\.$"):
        top.remove_virtual_connection_by_instance(-1, "A")


def test_removing_a_reference_drops_its_connections_and_net_members(top):
    r0, _, r2 = top.references
    top.add_virtual_connection(r0, "A", r2, "A")
    top.add_virtual_net([(r0, "T"), (r2, "T", 1)])
    top.add_virtual_net([(r0, "T"), (r2, "T", 2), "OUT"])
    top.remove(r2)
    assert top.virtual_connections == []
    assert top.virtual_nets == [[(r0, "T", 0), (None, "OUT", 0)]]


def test_copies_keep_connections_to_the_copied_references(top):
    r0, _, r2 = top.references
    top.add_virtual_connection(r0, "A", r2, "A", 0, 1)
    duplicate = copy.copy(top)
    ((first, _, _), (second, _, _)), = duplicate.virtual_connections
    assert first is duplicate.references[0] and second is duplicate.references[2]
    assert duplicate.virtual_connections_by_instance == [((0, "A"), (2, "A"))]


def test_an_end_left_without_a_reference_by_a_copy_shows_none(top, leaf):
    r0 = top.references[0]
    outside = Reference(leaf)
    top.add_virtual_connection(r0, "A", outside, "B")
    duplicate = copy.copy(top)
    assert duplicate.virtual_connections == [((duplicate.references[0], "A", 0), (None, "B", 0))]
    assert duplicate.virtual_connections_by_instance == []
    assert duplicate.invalid_virtual_connections() == duplicate.virtual_connections


# ---- Virtual nets --------------------------------------------------------------------------------


def test_add_virtual_net_forms(top, leaf):
    r0, _, r2 = top.references
    assert top.add_virtual_net([(r0, "T"), (r2, ("A", "core"), 2), "OUT"]) is top
    top.add_virtual_net(iter([(None, "OUT"), "X"]))  # any iterable; boundary names are not looked up
    assert top.virtual_nets == [
        [(r0, "T", 0), (r2, ("A", "core"), 2), (None, "OUT", 0)],
        [(None, "OUT", 0), (None, "X", 0)],
    ]


@pytest.mark.parametrize(
    "members, error, message",
    [
        (5, TypeError, r"^Argument 'terminals' must be a sequence of \(reference, terminal\) tuples\.$"),
        (["OUT"], ValueError, r"^A net must join at least two terminals\.$"),
        (["OUT", 5], TypeError, r"^Each net member must be a '\(reference, terminal\[, repetition_index\]\)' tuple"),
        (["OUT", ("r0",)], TypeError, None),
        (["OUT", ("r0", "T", 0, 1)], TypeError, None),
        (["OUT", ("r0", "")], ValueError, r"^A terminal name may not be empty\.$"),
        (["OUT", ("r0", ("", "core"))], TypeError, r"^A port terminal must be a '\(port_name, terminal_name\)' tuple"),
        (["OUT", ("r0", ("A", ""))], ValueError, r"^A terminal name may not be empty\.$"),
        (["OUT", ("r0", ("A", 1))], TypeError, r"^A port terminal must be a '\(port_name, terminal_name\)' tuple"),
        (["OUT", ("r0", ("A", "core", "x"))], TypeError, r"^A terminal must be a terminal name or a '\(port_name, "),
        (["OUT", ("r0", b"ab")], TypeError, r"^A terminal must be a terminal name or a '\(port_name, "),
        (["OUT", ("r0", "T", -1)], ValueError, r"^A repetition index may not be negative\.$"),
        (["OUT", ("top", "T")], TypeError, r"^Each terminal must be a '\(Reference \| None, terminal"),
        (["OUT", ("outside", "T")], ValueError, r"^Each Reference in a net must already be added to this component\.$"),
        (["OUT", ("r2", "T", 3)], ValueError, r"^A net terminal repetition index is out of range\.$"),
        (["OUT", ("r1", "T", 0)], ValueError, r"^A net terminal repetition index is out of range\.$"),
        (["OUT", ("r0", ("Q", "core"))], ValueError, r"^Component 'LEAF' has no port 'Q'\.$"),
        (["OUT", ("r0", ("A", "side"))], ValueError, r"^Port 'A' has no terminal 'side'\.$"),
        (["OUT", (None, ("A", "core"))], ValueError, r"^Component 'TOP' has no port 'A'\.$"),
        (["OUT", "a\x1db"], ValueError, r"group separator control character \(\\x1d\)\.$"),
        (["OUT", (None, "X", 1)], ValueError, r"^A component boundary terminal cannot have a repetition index\.$"),
        (["OUT", (None, "OUT")], ValueError, r"^A net may not contain duplicate terminals\.$"),
        ([("r2", "T", 1), ("r2", "T", 1)], ValueError, r"^A net may not contain duplicate terminals\.$"),
    ],
)
def test_add_virtual_net_errors_change_nothing(top, leaf, members, error, message):
    names = {"r0": top.references[0], "r1": top.references[1], "r2": top.references[2], "top": top,
             "outside": Reference(leaf)}
    if isinstance(members, list):
        members = [tuple(names.get(x, x) if isinstance(x, str) else x for x in m) if isinstance(m, tuple) else m
                   for m in members]
    with pytest.raises(error, match=message):
        top.add_virtual_net(members)
    assert top.virtual_nets == []


def test_remove_virtual_net_member_drops_short_nets(top):
    r0, _, r2 = top.references
    top.add_virtual_net([(r0, "T"), (r2, "T", 1), "OUT"])
    top.add_virtual_net([(r0, "T"), "OUT"])
    top.add_virtual_net([(r2, "T", 2), "Y"])
    assert top.remove_virtual_net_member("OUT") is True
    assert top.virtual_nets == [[(r0, "T", 0), (r2, "T", 1)], [(r2, "T", 2), (None, "Y", 0)]]
    assert top.remove_virtual_net_member(r0, "T") is True
    assert top.virtual_nets == [[(r2, "T", 2), (None, "Y", 0)]]
    assert top.remove_virtual_net_member(r2, "T", 0) is False
    assert top.remove_virtual_net_member(None, "Y") is True
    assert top.virtual_nets == []


def test_remove_virtual_net_forms(top):
    r0, _, r2 = top.references
    top.add_virtual_net([(r0, "T"), "OUT"])
    top.add_virtual_net([(r2, "T", 1), "OUT", "Z"])
    top.add_virtual_net([(r2, "T", 2), "Z"])
    assert top.remove_virtual_net("OUT") is True
    assert top.virtual_nets == [[(r2, "T", 2), (None, "Z", 0)]]
    assert top.remove_virtual_net(None, "OUT") is False
    assert top.remove_virtual_net_by_instance(3, "T") is True
    assert top.virtual_nets == []
    top.add_virtual_net([(r2, ("A", "core"), 1), "Z"])
    assert top.remove_virtual_net_by_instance(4, ("A", "core")) is False
    assert top.remove_virtual_net_by_instance(2, ("A", "core")) is True


@pytest.mark.parametrize("method", ["remove_virtual_net", "remove_virtual_net_member"])
@pytest.mark.parametrize(
    "args, error, message",
    [
        ((5,), TypeError, r"^A single argument must be a string naming a component boundary terminal\.$"),
        ((None, None), TypeError, r"^A terminal must be a terminal name or a '\(port_name, terminal_name\)'"),
        (("r0", "T", -1), ValueError, r"^Argument 'repetition_index' may not be negative\.$"),
        ((None, "T", 1), ValueError, r"^A component boundary terminal cannot have a repetition index\.$"),
        (("",), ValueError, r"^A terminal name may not be empty\.$"),
    ],
)
def test_remove_virtual_net_errors(top, method, args, error, message):
    args = tuple(top.references[0] if a == "r0" else a for a in args)
    with pytest.raises(error, match=message):
        getattr(top, method)(*args)


@pytest.mark.parametrize(
    "method, message",
    [
        ("remove_virtual_net", r"^Argument 'reference' must be a 'Reference' instance or None\.$"),
        ("remove_virtual_net_member", r"^Argument 'reference' must be a 'Reference' instance, a string, or None\.$"),
    ],
)
def test_remove_virtual_net_reference_type(top, method, message):
    with pytest.raises(TypeError, match=message):
        getattr(top, method)(top, "T")


def test_remove_virtual_net_by_instance_errors(top):
    with pytest.raises(TypeError, match=r"^A terminal must be a terminal name"):
        top.remove_virtual_net_by_instance(-1, 5)
    with pytest.raises(ValueError, match=r"^Argument 'instance_index' may not be negative\.$"):
        top.remove_virtual_net_by_instance(-1, "T")


def test_terminal_rename_moves_boundary_members(top):
    r0 = top.references[0]
    top.add_virtual_net([(r0, "T"), "OUT"])
    top.rename_terminal("OUT", "NEW")
    assert top.virtual_nets == [[(r0, "T", 0), (None, "NEW", 0)]]


# ---- Stored forms --------------------------------------------------------------------------------


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_connections_and_nets_survive_both_stores(tmp_path, top, store):
    r0, _, r2 = top.references
    top.add_virtual_connection(r0, "A", r2, "A", 0, 2)
    top.add_virtual_connection(r2, "G", r2, "G", 1, 0)
    top.add_virtual_net([(r0, "T"), (r2, ("A", "core"), 1), "OUT"])
    loaded = through_store(store, tmp_path, top)
    s0, _, s2 = loaded.references
    assert loaded.virtual_connections == [((s0, "A", 0), (s2, "A", 2)), ((s2, "G", 1), (s2, "G", 0))]
    assert loaded.virtual_nets == [[(s0, "T", 0), (s2, ("A", "core"), 1), (None, "OUT", 0)]]
    assert loaded.virtual_connections_by_instance == top.virtual_connections_by_instance
    # Its connections name the loaded references, so it is not equal to the original.
    assert loaded != top
