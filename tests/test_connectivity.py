"""Electrical connectivity extraction: conductive layers and their warnings, islands, device cuts,
probes, transforms, the extraction cache and the Python method's arguments."""

import math
import warnings

import pytest

import sorvex
from tessarindle import extension as ext
from test_component_records import IDS, component_record, import_document

Component, Reference, Rectangle, Polygon, Terminal = (ext.Component, ext.Reference, ext.Rectangle, ext.Polygon,
                                                       ext.Terminal)

M1, M2, VIA, DEV, OTHER = (1, 0), (2, 0), (3, 0), (9, 0), (7, 0)

NO_CONDUCTIVE = ("Electrical connectivity extraction found no conductive layers. Declare them in "
                 "'LayerSpec.conductive' or pass 'conductive_layers' explicitly.")

ELECTRICAL = ext.PortSpec("E", 2, (0, 1), path_profiles={"sig": (1, 0, M1)}, voltage_path=[(-0.5, 0.5), (0.5, 0.5)])


def make_technology(conductive=(M1, M2, VIA), device=(DEV,), pairs=((M1, VIA), (M2, VIA))):
    layers = {}
    for layer in (M1, M2, VIA, DEV, OTHER, (4, 0), (5, 0), (2, 1)):
        layers[f"L{layer[0]}_{layer[1]}"] = ext.LayerSpec(layer, "", conductive=layer in conductive,
                                                          device_marker=layer in device)
    return ext.Technology("T", "1", layers, [], {}, sorvex.Medium(), connected_layers=list(pairs))


@pytest.fixture(autouse=True)
def fresh_caches():
    ext._clear_netlist_caches()
    ext._set_netlist_cache_capacity(64)
    yield
    ext._clear_netlist_caches()
    ext._set_netlist_cache_capacity(64)


def pad(x, y, layer=M1, size=1):
    return Terminal(layer, Rectangle((x, y), (x + size, y + size)))


def extract(component, **kwargs):
    """The nets as (reference position or None, name, repetition) tuples, and the warning texts."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        nets = component.extract_connectivity(**kwargs)
    positions = {id(r): i for i, r in enumerate(component.references)}
    simple = [[(None if ref is None else positions[id(ref)], name, rep) for ref, name, rep in net] for net in nets]
    return simple, [str(w.message) for w in caught]


def grouped(nets):
    """Nets as a set of frozensets, for cases whose net order is not the point."""
    return {frozenset(net) for net in nets}


# ---- Conductive layers and declaration warnings -------------------------------------------------

LAYERS = (M1, M2, VIA, (4, 0), (5, 0), (2, 1))


def probe_component(technology):
    """One lone terminal per candidate layer: conductive layers give dangling nets, the others a warning."""
    component = Component("probe", technology)
    for i, layer in enumerate(LAYERS):
        component.add_terminal(pad(10 * i, 0, layer), f"t{layer[0]}_{layer[1]}")
    return component


def conductive_names(nets):
    return sorted(net[0][1] for net in nets)


@pytest.mark.parametrize(
    "technology, kwargs, expected, declaration",
    [
        # Flags only: no pairs.
        (dict(conductive=(M1, M2), pairs=()), {}, ["t1_0", "t2_0"], None),
        # One undeclared layer implied by a pair.
        (dict(conductive=(M1,), pairs=((M1, (4, 0)),)), {}, ["t1_0", "t4_0"],
         "Connected layer pairs use undeclared conductive layer (4, 0), which extraction treats as conductive. "
         "Declare them in 'LayerSpec.conductive'."),
        # Two undeclared layers, named in layer order.
        (dict(conductive=(M1,), pairs=(((5, 0), M1), ((2, 1), (4, 0)))), {}, ["t1_0", "t2_1", "t4_0", "t5_0"],
         "Connected layer pairs use undeclared conductive layers (2, 1), (4, 0), (5, 0), which extraction treats "
         "as conductive. Declare them in 'LayerSpec.conductive'."),
        # The option's pairs replace the technology's.
        (dict(conductive=(M1,), pairs=((M1, (4, 0)),)), dict(connected_layers=[((5, 0), M1)]), ["t1_0", "t5_0"],
         "Connected layer pairs use undeclared conductive layer (5, 0), which extraction treats as conductive. "
         "Declare them in 'LayerSpec.conductive'."),
        (dict(conductive=(), pairs=()), {}, [], NO_CONDUCTIVE),
        # Explicit layers: no declaration check.
        (dict(conductive=(), pairs=()), dict(conductive_layers=[M2, VIA]), ["t2_0", "t3_0"], None),
        (dict(conductive=(M1,), pairs=((M1, (4, 0)),)), dict(conductive_layers=[]), [], None),
        # Exclusions remove implied layers but do not change the declaration warning.
        (dict(conductive=(M1,), pairs=((M1, (4, 0)),)), dict(excluded_layers=[(4, 0)]), ["t1_0"],
         "Connected layer pairs use undeclared conductive layer (4, 0), which extraction treats as conductive. "
         "Declare them in 'LayerSpec.conductive'."),
        (dict(conductive=(M1, M2), pairs=()), dict(conductive_layers=[M1, M2], excluded_layers=[M1]), ["t2_0"],
         None),
        # An excluded connection keeps its layers conductive.
        (dict(conductive=(M1,), pairs=((M1, (4, 0)),)), dict(excluded_layer_connections=[((4, 0), M1)]),
         ["t1_0", "t4_0"],
         "Connected layer pairs use undeclared conductive layer (4, 0), which extraction treats as conductive. "
         "Declare them in 'LayerSpec.conductive'."),
    ],
)
def test_effective_conductive_layers_and_declarations(technology, kwargs, expected, declaration):
    component = probe_component(make_technology(device=(), **technology))
    nets, messages = extract(component, **kwargs)
    assert conductive_names(nets) == expected
    assert all(len(net) == 1 for net in nets)
    if declaration is None:
        assert not any("onductive layer" in m for m in messages)
    else:
        assert messages[0] == declaration
    if kwargs.get("conductive_layers") == []:
        assert messages == []


def test_nonconductive_terminal_warnings():
    technology = make_technology(conductive=(M1,), pairs=(), device=())
    top = Component("top", technology)
    top.add(Rectangle((0, 0), (10, 1)))  # default layer (0, 0): not conductive
    cell = Component("cell", technology)
    cell.add_terminal(pad(0, 0, (4, 0)), "x")
    top.add(Reference(cell, columns=3))
    nets, messages = extract(top)
    assert nets == []
    assert messages == ["Terminal 'x' from reference to 'cell' is on layer (4, 0), which is not conductive in this "
                        "extraction, so it is not reported."]

    top.add_terminal(pad(0, 0, (5, 0)), "own")
    top.add(Reference(cell))
    _, messages = extract(top)
    assert messages == [
        "These terminals are not reported because their layers are not conductive in this extraction: 'own' from "
        "component 'top' on layer (5, 0), 'x' from reference to 'cell' on layer (4, 0), 'x' from reference to "
        "'cell' on layer (4, 0)."
    ]


@pytest.mark.parametrize("device_layers, message", [
    (None, "Layer (1, 0) is both conductive and a device layer."),
    ([(3, 0), M2], "Layer (2, 0) is both conductive and a device layer."),
])
def test_device_layer_conflict_names_the_smallest_layer(device_layers, message):
    technology = make_technology(conductive=(M1, M2, VIA), device=(M1, DEV))
    component = Component("c", technology)
    component.add_terminal(pad(0, 0), "a")
    kwargs = {} if device_layers is None else {"device_layers": device_layers}
    with pytest.raises(RuntimeError) as info:
        component.extract_connectivity(**kwargs)
    assert str(info.value) == (message + " A device marker removes the conductor beneath it, so it cannot be a "
                               "conductor itself.")
    assert ext._netlist_cache_sizes() == (0, 0)


# ---- Islands -------------------------------------------------------------------------------------

def two_shapes(layer_a, shape_a, layer_b, shape_b, technology=None):
    component = Component("c", technology or make_technology())
    component.add(layer_a, shape_a, layer_b, shape_b)
    box_a, box_b = shape_a.bounds(), shape_b.bounds()
    component.add_terminal(Terminal(layer_a, Rectangle(box_a[0], box_a[0] + 0.5)), "a")
    component.add_terminal(Terminal(layer_b, Rectangle(box_b[1] - 0.5, box_b[1])), "b")
    return component


JOINED = [[(None, "a", 0), (None, "b", 0)]]
SEPARATE = [[(None, "a", 0)], [(None, "b", 0)]]


@pytest.mark.parametrize("layer_a, shape_a, layer_b, shape_b, kwargs, expected", [
    # One layer: corner contact, shared edge and gap.
    (M1, Rectangle((0, 0), (1, 1)), M1, Rectangle((1, 1), (2, 2)), {}, JOINED),
    (M1, Rectangle((0, 0), (1, 1)), M1, Polygon([(1, 1), (2, 1), (1.5, 2)]), {}, JOINED),
    (M1, Rectangle((0, 0), (1, 1)), M1, Rectangle((1, 0), (2, 1)), dict(connect_by_abutment=False), JOINED),
    (M1, Rectangle((0, 0), (1, 1)), M1, Rectangle((1.001, 0), (2, 1)), {}, SEPARATE),
    # A selected pair: abutment counts only with connect_by_abutment.
    (M1, Rectangle((0, 0), (1, 1)), VIA, Rectangle((1, 0), (2, 1)), {}, JOINED),
    (M1, Rectangle((0, 0), (1, 1)), VIA, Rectangle((1, 1), (2, 2)), {}, JOINED),
    (M1, Rectangle((0, 0), (1, 1)), VIA, Rectangle((1, 0), (2, 1)), dict(connect_by_abutment=False), SEPARATE),
    (M1, Rectangle((0, 0), (1, 1)), VIA, Rectangle((0.5, 0), (2, 1)), dict(connect_by_abutment=False), JOINED),
    (M1, Polygon([(0, 0), (2, 0), (0, 2)]), VIA, Polygon([(2, 2), (0.9, 1.1), (2, 0.5)]),
     dict(connect_by_abutment=False), SEPARATE),
    (M1, Polygon([(0, 0), (2, 0), (0, 2)]), VIA, Polygon([(2, 2), (0.9, 0.9), (2, 0.5)]),
     dict(connect_by_abutment=False), JOINED),
    # Both conductive, not a selected pair (or an excluded one): never joined.
    (M1, Rectangle((0, 0), (2, 2)), M2, Rectangle((1, 1), (3, 3)), {}, SEPARATE),
    (M1, Rectangle((0, 0), (2, 2)), VIA, Rectangle((1, 1), (3, 3)), dict(excluded_layer_connections=[(VIA, M1)]),
     SEPARATE),
    (M1, Rectangle((0, 0), (2, 2)), VIA, Rectangle((1, 1), (3, 3)), dict(connected_layers=[]), SEPARATE),
])
def test_islands(layer_a, shape_a, layer_b, shape_b, kwargs, expected):
    nets, _ = extract(two_shapes(layer_a, shape_a, layer_b, shape_b), **kwargs)
    assert nets == expected


def wire_with_marker(marker, terminal_over_cut=False):
    component = Component("c", make_technology())
    component.add(M1, Rectangle((0, 0), (10, 1)))
    component.add(DEV, marker)
    component.add_terminal(pad(0, 0), "a")
    component.add_terminal(pad(9, 0), "b")
    if terminal_over_cut:
        component.add_terminal(Terminal(M1, Rectangle((4, 0), (6, 1))), "m")
    return component


@pytest.mark.parametrize("marker, terminal_over_cut, expected", [
    (Rectangle((4, -1), (6, 2)), False, SEPARATE),
    (Rectangle((4, 0.2), (6, 0.8)), False, JOINED),
    (Rectangle((-1, -1), (11, 2)), False, SEPARATE),
    (Rectangle((4, -1), (6, 2)), True, [[(None, "a", 0), (None, "b", 0), (None, "m", 0)]]),
    (Rectangle((10, 0), (11, 1)), False, JOINED),
])
def test_device_markers(marker, terminal_over_cut, expected):
    nets, _ = extract(wire_with_marker(marker, terminal_over_cut))
    assert nets == expected


def test_device_marker_covering_a_conductor_removes_it_and_its_terminals_dangle():
    component = wire_with_marker(Rectangle((-1, -1), (11, 2)))
    nets, messages = extract(component)
    assert nets == SEPARATE
    assert messages == ["These terminals are dangling, each forming a net with no other terminal: 'a' from "
                        "component 'c', 'b' from component 'c'."]


def test_device_layers_option_replaces_the_flagged_layers():
    component = wire_with_marker(Rectangle((4, -1), (6, 2)))
    assert extract(component, device_layers=[])[0] == JOINED
    component.add((4, 0), Rectangle((4, -1), (6, 2)))
    assert extract(component, device_layers=[(4, 0)])[0] == SEPARATE


def test_port_terminals_are_point_probes():
    technology = make_technology()
    cell = Component("cell", technology)
    cell.add(M1, Rectangle((0, -1), (10, 1)))
    cell.add_port(ext.Port((0, 0), 0, ELECTRICAL), "p")
    cell.add_port(ext.Port((30, 0), 0, ELECTRICAL), "q")  # over no conductor: dropped silently
    cell.add_port(ext.Port((10.5, 0), 180, ELECTRICAL), "r")  # just beyond the wire's end
    cell.add_terminal(pad(9, 0), "b")
    nets, messages = extract(cell)
    assert nets == [[(None, "b", 0), (None, ("p", "sig"), 0)]]
    assert messages == []
    # A port on the edge of the conductor still lies in it.
    cell.add_port(ext.Port((10, 0), 180, ELECTRICAL), "s")
    assert extract(cell)[0] == [[(None, "b", 0), (None, ("p", "sig"), 0), (None, ("s", "sig"), 0)]]


def test_a_probe_over_two_islands_is_ignored_with_a_warning():
    component = Component("c", make_technology())
    component.add(M1, Rectangle((0, 0), (1, 1)), Rectangle((2, 0), (3, 1)))
    component.add_terminal(Terminal(M1, Rectangle((0.5, 0), (2.5, 1))), "bridge")
    component.add_terminal(pad(0, 0, size=0.5), "a")
    nets, messages = extract(component)
    assert nets == [[(None, "a", 0)]]
    assert messages[0] == ("Terminal probe 'bridge' touches multiple disconnected conductor islands and will be "
                           "ignored.")


def test_a_probe_on_another_layer_does_not_touch():
    component = Component("c", make_technology())
    component.add(M2, Rectangle((0, 0), (10, 1)))
    component.add_terminal(pad(0, 0, M1), "a")
    component.add_terminal(pad(9, 0, M2), "b")
    assert extract(component)[0] == SEPARATE


def black_box_fixture():
    technology = make_technology()
    box = Component("box", technology)
    box.add(M1, Rectangle((0, 0), (10, 1)))  # the inside joins a and b
    box.add_terminal(pad(0, 0), "a")
    box.add_terminal(pad(9, 0), "b")
    top = Component("top", technology)
    top.add(Reference(box))
    top.add(M1, Rectangle((-5, 0), (0, 1)))  # touches terminal a's shape
    top.add_terminal(pad(-5, 0), "t")
    return top, box


def test_black_boxes_contribute_only_their_terminals():
    top, box = black_box_fixture()
    assert extract(top)[0] == [[(None, "t", 0), (0, "a", 0), (0, "b", 0)]]
    for black_boxes in ([box], ["box"], ("box", box)):
        nets, messages = extract(top, black_boxes=black_boxes)
        assert nets == [[(None, "t", 0), (0, "a", 0)], [(0, "b", 0)]]
        assert messages == ["Terminal 'b' from reference to 'box' is dangling: it forms a net with no other terminal."]
    # Naming a component as conductive changes nothing without a port-map model.
    assert extract(top, black_boxes=[box], conductive_components=["box"])[0] == extract(top, black_boxes=[box])[0]


def test_the_root_itself_can_be_a_black_box():
    top, _ = black_box_fixture()
    top.add_terminal(pad(-3, 0), "u")
    nets, _ = extract(top, black_boxes=[top])
    # Only the root's terminal shapes conduct: its wire and the placed component are left out.
    assert nets == [[(None, "t", 0)], [(None, "u", 0)]]


def test_repetitions_members_and_net_order():
    technology = make_technology()
    cell = Component("cell", technology)
    cell.add_terminal(pad(0, 0), "z")
    cell.add_terminal(pad(0, 0), "a")
    top = Component("top", technology)
    top.add(Reference(cell, columns=3, rows=2, spacing=(10, 10)))
    top.add(Reference(cell, origin=(100, 0)))
    # A wire under the second column of the first row and under the second reference.
    top.add(M1, Rectangle((10, -5), (11, 1)), Rectangle((100, -5), (101, 1)), Rectangle((10, -5), (101, -4)))
    top.add_terminal(pad(50, -5), "B")
    nets, messages = extract(top)
    assert nets[0] == [(None, "B", 0), (0, "a", 1), (0, "z", 1), (1, "a", 0), (1, "z", 0)]
    lone = nets[1:]
    assert lone == [[(0, name, index)] for index in (0, 2, 3, 4, 5) for name in ("a", "z")]
    assert messages[0].startswith("These terminals are dangling, each forming a net with no other terminal: 'a' "
                                  "from reference to 'cell', 'z' from reference to 'cell', ")


def three_levels():
    """top places mid, which places leaf: a wire with a terminal that is too deep to be probed."""
    technology = make_technology()
    leaf = Component("leaf", technology)
    leaf.add(M1, Rectangle((0, 0), (10, 1)))
    leaf.add_terminal(pad(0, 0), "deep")
    mid = Component("mid", technology)
    mid.add(Reference(leaf))
    top = Component("top", technology)
    top.add(Reference(mid))
    return technology, leaf, mid, top


def test_only_the_root_and_its_direct_instances_give_probes():
    _, _, mid, top = three_levels()
    mid.add_terminal(pad(9, 0), "m")
    top.add_terminal(pad(0, 0), "t")
    assert extract(top)[0] == [[(None, "t", 0), (0, "m", 0)]]


def test_placed_twice_gives_two_sets_of_probes():
    technology = make_technology()
    cell = Component("cell", technology)
    cell.add(M1, Rectangle((0, 0), (5, 1)))
    cell.add_terminal(pad(0, 0), "a")
    top = Component("top", technology)
    top.add(Reference(cell), Reference(cell, origin=(5, 0)))
    assert extract(top)[0] == [[(0, "a", 0), (1, "a", 0)]]


# ---- Transforms ----------------------------------------------------------------------------------

def place(point, origin, rotation, magnification, x_reflection):
    x, y = point
    if x_reflection:
        y = -y
    x, y = x * magnification, y * magnification
    c, s = math.cos(math.radians(rotation)), math.sin(math.radians(rotation))
    return origin[0] + c * x - s * y, origin[1] + s * x + c * y


CHAINS = [
    [((3, 4), 90, False), ((10, -2), 0, False)],
    [((3, 4), 90, True), ((10, -2), 270, False)],
    [((3, 4), 180, True), ((-7, 5), 90, True), ((1, 1), -90, False)],
    [((0, 0), 450, False), ((2, 3), -270, True)],
]


@pytest.mark.parametrize("chain", CHAINS)
@pytest.mark.parametrize("magnification", [1.0, 1.0 + 1e-12])
def test_nested_quarter_turns_and_mirrors(chain, magnification):
    technology = make_technology()
    leaf = Component("leaf", technology)
    leaf.add(M1, Rectangle((0, 0), (4, 1)), Rectangle((3, 1), (4, 3)))  # an L
    leaf.add_terminal(pad(3, 2), "end")
    components = [leaf]
    for level, (origin, rotation, x_reflection) in enumerate(chain):
        holder = Component(f"level{level}", technology)
        holder.add(Reference(components[-1], origin, rotation, magnification, x_reflection))
        components.append(holder)
    top = components[-1]
    # Tiny top-level terminals at two far corners of the L, placed through the chain (innermost
    # first): they meet the placed L only at those corners, so both placements must be exact.
    for name, corner in (("start", (0, 0)), ("end", (4, 3))):
        for origin, rotation, x_reflection in chain:
            corner = place(corner, origin, rotation, 1.0, x_reflection)
        x, y = round(corner[0], 3), round(corner[1], 3)
        top.add_terminal(Terminal(M1, Rectangle((x - 0.001, y - 0.001), (x + 0.001, y + 0.001))), name)
    assert extract(top)[0] == [[(None, "end", 0), (None, "start", 0)]]


# ---- Caches --------------------------------------------------------------------------------------

def test_cache_hit_and_misses_after_changes():
    technology, leaf, _, top = three_levels()
    top.add_terminal(pad(20, 0), "lone")
    first = extract(top)
    assert ext._netlist_cache_sizes() == (1, 0)
    assert extract(top) == first  # a hit issues the same warnings again
    assert first[1] == ["Terminal 'lone' from component 'top' is dangling: it forms a net with no other terminal."]
    assert ext._netlist_cache_sizes() == (1, 0)

    leaf.add(M1, Rectangle((10, 0), (20, 1)))  # deep in the hierarchy: now reaches 'lone'
    assert extract(top)[0] == [[(None, "lone", 0)]]
    assert ext._netlist_cache_sizes() == (2, 0)

    ext.config.grid = 0.002
    extract(top)
    assert ext._netlist_cache_sizes() == (3, 0)

    spec = technology.layers["L9_0"]
    spec.conductive = True
    spec.device_marker = False
    extract(top)
    assert ext._netlist_cache_sizes() == (4, 0)

    extract(top, connect_by_abutment=False)
    assert ext._netlist_cache_sizes() == (5, 0)

    ext._clear_netlist_caches()
    assert ext._netlist_cache_sizes() == (0, 0)
    assert extract(top)[0] == [[(None, "lone", 0)]]
    assert ext._netlist_cache_sizes() == (1, 0)


def distinct_components(count):
    technology = make_technology()
    result = []
    for i in range(count):
        component = Component(f"c{i}", technology)
        component.add_terminal(pad(0, 0), "a")
        result.append(component)
    return result


def test_cache_capacity_and_lru_order():
    a, b, c, d = distinct_components(4)
    ext._set_netlist_cache_capacity(2)
    extract(a), extract(b)
    extract(a)  # a hit: now the most recently used
    extract(c)  # evicts b
    assert ext._netlist_cache_sizes() == (2, 0)
    ext._set_netlist_cache_capacity(0)
    extract(a)
    assert ext._netlist_cache_sizes() == (2, 0)
    extract(b)
    assert ext._netlist_cache_sizes() == (3, 0)
    ext._set_netlist_cache_capacity(-5)
    extract(d)
    assert ext._netlist_cache_sizes() == (4, 0)
    # Use order is now c, a, b, d: shrinking to 2 evicts c and a at once.
    ext._set_netlist_cache_capacity(2)
    assert ext._netlist_cache_sizes() == (2, 0)
    ext._set_netlist_cache_capacity(0)
    extract(b), extract(d)
    assert ext._netlist_cache_sizes() == (2, 0)
    extract(a)
    assert ext._netlist_cache_sizes() == (3, 0)


def test_capacity_one_keeps_only_the_last_key():
    a, b = distinct_components(2)
    ext._set_netlist_cache_capacity(1)
    extract(a), extract(b)
    assert ext._netlist_cache_sizes() == (1, 0)
    ext._set_netlist_cache_capacity(0)
    extract(a)
    assert ext._netlist_cache_sizes() == (2, 0)


@pytest.mark.parametrize("call, error", [
    (lambda: ext._set_netlist_cache_capacity(), TypeError),
    (lambda: ext._set_netlist_cache_capacity("2"), TypeError),
    (lambda: ext._set_netlist_cache_capacity(capacity=2), TypeError),
    (lambda: ext._set_netlist_cache_capacity(2**70), OverflowError),
    (lambda: ext._clear_netlist_caches(1), TypeError),
    (lambda: ext._netlist_cache_sizes(1), TypeError),
])
def test_cache_function_arguments(call, error):
    with pytest.raises(error):
        call()


def test_cache_functions_return_values():
    assert ext._clear_netlist_caches() is None
    assert ext._set_netlist_cache_capacity(3) is None
    assert ext._netlist_cache_sizes() == (0, 0)


# ---- The Python method ---------------------------------------------------------------------------

def test_member_tuples():
    technology = make_technology()
    cell = Component("cell", technology)
    cell.add(M1, Rectangle((0, -1), (10, 1)))
    cell.add_port(ext.Port((0, 0), 0, ELECTRICAL), "p")
    reference = Reference(cell, columns=2, spacing=(20, 0))
    top = Component("top", technology)
    top.add(reference)
    top.add(M1, Rectangle((10, -1), (20, 1)))
    top.add_terminal(Terminal(M1, Rectangle((12, -1), (13, 1))), "t")
    nets = top.extract_connectivity()
    assert len(nets) == 1
    first, *placed = nets[0]
    assert first == (None, "t", 0)
    assert [member[0] is reference for member in placed] == [True, True]
    assert [member[1:] for member in placed] == [(("p", "sig"), 0), (("p", "sig"), 1)]
    assert all(type(member) is tuple for member in nets[0])


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(excluded_layers=None), TypeError, "Argument 'excluded_layers' must be an iterable of layers."),
    (dict(conductive_layers=3), TypeError, "Argument 'conductive_layers' must be an iterable of layers."),
    (dict(device_layers=[(1,)]), TypeError,
     "'device_layers' must be a sequence of 2 non-negative integers or layer name."),
    (dict(connected_layers=5), TypeError, "Argument 'connected_layers' must be an iterable of layer pairs."),
    (dict(connected_layers=[(M1,)]), TypeError, "All items in 'connected_layers' must contain exactly 2 layers."),
    (dict(excluded_layer_connections=[(M1, M1)]), ValueError,
     "A layer cannot be connected to itself. Set 'LayerSpec.conductive' instead."),
    (dict(black_boxes=["nothing"]), ValueError, "Argument 'black_boxes' names no component 'nothing'."),
    (dict(black_boxes=["top"]), ValueError, "Argument 'black_boxes' names no component 'top'."),
    (dict(conductive_components=[3]), TypeError,
     "All items in 'conductive_components' must be Component instances or names."),
    (dict(black_boxes=4), TypeError, "Argument 'black_boxes' must be an iterable of Component instances or names."),
])
def test_argument_errors(kwargs, error, message):
    top = Component("top", make_technology())
    top.add(Reference(Component("cell", make_technology())))
    with pytest.raises(error) as info:
        top.extract_connectivity(**kwargs)
    assert str(info.value) == message


def test_none_counts_as_omitted_for_the_optional_sets():
    component = probe_component(make_technology(device=()))
    assert (extract(component, conductive_layers=None, connected_layers=None, device_layers=None)
            == extract(component))


def test_keywords_only_and_no_technology():
    component = Component("c", make_technology())
    with pytest.raises(TypeError):
        component.extract_connectivity([M1])
    (bare,) = import_document({IDS[0]: component_record("bare")}, [(IDS[0], 26)])
    assert bare.technology is None
    with pytest.raises(RuntimeError, match="^Connectivity extraction requires a component technology.$"):
        bare.extract_connectivity()
    with pytest.raises(RuntimeError, match="^Connectivity extraction requires a component technology.$"):
        bare.extract_connectivity(excluded_layers=None)


def test_layer_names_resolve_through_the_technology():
    component = probe_component(make_technology(conductive=(), pairs=()))
    nets, _ = extract(component, conductive_layers=["L2_0", "L4_0"], connected_layers=[("L2_0", "L4_0")])
    assert conductive_names(nets) == ["t2_0", "t4_0"]
