"""SVG pictures of components and references: groups, one definition per (component, depth), depth limits."""

import re

import pytest

import sorvex
from tessarindle import extension as ext

Component, Reference, Rectangle, Label = ext.Component, ext.Reference, ext.Rectangle, ext.Label

SWITCHES = [
    "svg_reference_depth", "svg_labels", "svg_reference_labels", "svg_reference_names", "svg_label_scaling",
    "svg_ports", "svg_port_names", "svg_reference_ports", "svg_virtual_connections",
]


@pytest.fixture(autouse=True)
def restore_config():
    saved = {name: getattr(ext.config, name) for name in SWITCHES}
    yield
    for name, value in saved.items():
        setattr(ext.config, name, value)


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {"core": ext.LayerSpec((1, 0), "core")}, [], {}, sorvex.Medium())


def definitions(svg):
    """Ids of the group definitions inside <defs>, in order."""
    defs = svg[svg.index("<defs>"):svg.index("</defs>")]
    return re.findall(r'<g id="([^"]*)"', defs)


def content(svg):
    """The drawn component's group (inside the document's flipping group)."""
    start = svg.index('<g transform="scale(1 -1)">') + len('<g transform="scale(1 -1)">')
    return svg[start:svg.rindex("</g></svg>")]


def definition(svg, symbol):
    defs = svg[svg.index("<defs>"):svg.index("</defs>")]
    start = defs.index(f'<g id="{symbol}"')
    return defs[start:]


def chain(technology, levels):
    """c0 places c1 places ... c<levels>, which holds a rectangle and a label."""
    cells = [Component(f"c{i}", technology) for i in range(levels + 1)]
    cells[-1].add((1, 0), Rectangle((0, 0), (1, 1)), Label("deep", (0, 0)))
    for upper, lower in zip(cells, cells[1:]):
        upper.add(Reference(lower, (2, 0)))
    return cells


def test_group_ids_and_names(technology):
    unnamed = Component("", technology)
    svg = unnamed._repr_svg_()
    assert content(svg) == '<g id="C0"></g>'
    unnamed._kro_id = "kro-7"
    assert content(unnamed._repr_svg_()).startswith('<g id="kro-7">')
    named = Component('a & b <"c">', technology)
    assert content(named._repr_svg_()).startswith('<g id="C0" data-name="a &amp; b &lt;&quot;c&quot;&gt;">')


def test_group_order_and_layer_classes(technology):
    component = Component("c", technology)
    leaf = Component("leaf", technology)
    leaf.add(Rectangle((0, 0), (1, 1)))
    component.add((2, 0), Rectangle((0, 0), (1, 1)), (1, 0), Rectangle((0, 0), (1, 1)), Label("L", (0, 0)))
    component.add(Reference(leaf))
    component.add_port(ext.Port((0, 0.5), 180, ext.PortSpec("S", 1, (0, 1))), "P0")
    component.add_terminal(ext.Terminal((1, 0), Rectangle((0, 0), (1, 1))), "T0")
    group = content(component._repr_svg_())
    positions = [group.index(token) for token in
                 ('<use transform', 'class="layer_1_0"', 'class="layer_2_0"', 'href="#port-symbol"',
                  'class="terminal"', '>L</text>')]
    assert positions == sorted(positions)


def test_shared_component_is_defined_once(technology):
    leaf = Component("leaf", technology)
    leaf.add(Rectangle((0, 0), (1, 1)))
    middle = Component("middle", technology)
    middle.add(Reference(leaf), Reference(leaf, (5, 0)))
    top = Component("top", technology)
    top.add(Reference(middle), Reference(leaf, (0, 9)), Reference(middle, (0, 20), columns=3, spacing=(10, 0)))
    svg = top._repr_svg_()
    assert sorted(definitions(svg)) == ["C1", "C2"]
    assert content(svg).count('href="#C1"') == 4
    assert svg.count("<use ") == 4 + 1 + 2


@pytest.mark.parametrize(
    "depth, defined, boxes_in",
    [
        # (depth of the drawing, definitions as (data-name, number of boxes inside), boxes in the top group)
        (-1, {"c1": 0, "c2": 0, "c3": 0, "c4": 0}, 0),
        (0, {}, 1),
        (1, {"c1": 1}, 0),
        (3, {"c1": 0, "c2": 0, "c3": 1}, 0),
    ],
)
def test_depth_limits(technology, depth, defined, boxes_in):
    cells = chain(technology, 4)
    ext.config.svg_reference_depth = depth
    svg = cells[0]._repr_svg_()
    defs = svg[svg.index("<defs>"):svg.index("</defs>")]
    groups = re.findall(r'<g id="[^"]*" data-name="([^"]*)">(.*?)</g>', defs)
    assert {name: body.count('class="reference"') for name, body in groups} == defined
    assert content(svg).count('class="reference"') == boxes_in
    # Boxes are the placed component's bounds.
    if depth == 0:
        assert '<rect class="reference" x="8.000000" y="0.000000" width="1.000000" height="1.000000" />' in svg


def test_same_kro_id_at_two_depths(technology):
    leaf = Component("leaf", technology)
    leaf.add(Rectangle((0, 0), (1, 1)))
    leaf._kro_id = "LEAF"
    middle = Component("middle", technology)
    middle.add(Reference(leaf))
    top = Component("top", technology)
    top.add(Reference(middle), Reference(leaf))
    ext.config.svg_reference_depth = 3
    assert sorted(definitions(top._repr_svg_())) == ["C1", "LEAF", "LEAF"]
    ext.config.svg_reference_depth = -1
    assert sorted(definitions(top._repr_svg_())) == ["C1", "LEAF"]


def test_reference_names_in_boxes(technology):
    cells = chain(technology, 1)
    cells[1].name = "x<y"
    ext.config.svg_reference_depth = 0
    ext.config.svg_reference_names = True
    ext.config.svg_label_scaling = 2
    group = content(cells[0]._repr_svg_())
    assert ('<g transform="scale(2.000000)"><text class="label" text-anchor="middle" dominant-baseline="central" '
            'x="2.500000" y="-0.500000">x&lt;y</text></g>') in group


def test_partial_mode(technology):
    cells = chain(technology, 2)
    ext.config.svg_reference_depth = 0
    with pytest.raises(RuntimeError, match="^Missing KRO id for partial SVG in c0$"):
        cells[0]._repr_svg_(partial=True)
    cells[0]._kro_id = "TOP"
    ext.config.svg_labels = False
    svg = cells[0]._repr_svg_(True)
    # No definitions, unlimited depth: the use refers to an id the page must supply.
    assert definitions(svg) == []
    assert content(svg) == '<g id="TOP" data-name="c0"><use transform="translate(2.000000 0.000000)" href="#C1" /></g>'
    cells[1]._kro_id = "MID"
    assert 'href="#MID"' in cells[0]._repr_svg_(partial=True)


@pytest.mark.parametrize(
    "labels, reference_labels, own, referenced",
    [(True, False, True, False), (True, True, True, True), (False, True, False, False), (False, False, False, False)],
)
def test_label_switches(technology, labels, reference_labels, own, referenced):
    leaf = Component("leaf", technology)
    leaf.add(Label("inner", (0, 0)))
    top = Component("top", technology)
    top.add(Label("outer", (0, 0)), Reference(leaf))
    ext.config.svg_labels = labels
    ext.config.svg_reference_labels = reference_labels
    svg = top._repr_svg_()
    assert (">outer</text>" in content(svg)) is own
    assert (">inner</text>" in definition(svg, "C1")) is referenced


def test_reference_picture(technology):
    leaf = Component("leaf", technology)
    leaf.add(Rectangle((0, 0), (1, 1)))
    reference = Reference(leaf, (1.5, 2), rotation=90)
    svg = reference._repr_svg_()
    assert content(svg) == '<use transform="translate(1.500000 2.000000) rotate(90.000000)" href="#C0" />'
    assert definitions(svg) == ["C0"]
    # Styles come first, patterns after the definitions.
    assert svg.index(".layer_1_0{") < svg.index("<defs>")
    assert svg.index('<g id="C0"') < svg.index('<pattern id="pat-layer_1_0"')
    assert 'height="10.000000rem"' in svg
    array = Reference(leaf, (0, 0), columns=2, spacing=(3, 0), x_reflection=True, scaling=2)
    assert content(array._repr_svg_()) == (
        '<use transform="translate(0.000000 0.000000) scale(1 -1) scale(2.000000)" href="#C0" />'
        '<use transform="translate(3.000000 0.000000) scale(1 -1) scale(2.000000)" href="#C0" />')
    leaf._kro_id = "K"
    assert 'href="#K"' in reference._repr_svg_()
    ext.config.svg_reference_depth = 0
    boxes = content(array._repr_svg_())
    assert boxes.count("<rect") == 2 and "<use" not in boxes and "<text" not in boxes
    assert Reference(leaf, rows=0)._repr_svg_() == ""


def test_cyclic_hierarchy_fails_cleanly(technology):
    top = Component("top", technology)
    below = top
    for level in range(1100):
        above = Component(f"level{level}", technology)
        above.add(Reference(below))
        below = above
    with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
        below._repr_svg_()


def test_virtual_links_are_drawn(technology):
    spec = ext.PortSpec("S", 1, (0, 1))
    leaf = Component("leaf", technology)
    leaf.add_port(ext.Port((0, 0), 0, spec), "P0")
    leaf.add_terminal(ext.Terminal((1, 0), Rectangle((-1, -1), (1, 1))), "T")
    top = Component("top", technology)
    a, b = top.add_reference(leaf), top.add_reference(leaf)
    b.translate((12, 0))
    top.add_virtual_connection(a, "P0", b, "P0")
    top.add_virtual_net([(a, "T"), (b, "T")])
    group = content(top._repr_svg_())
    assert ('<path class="virtual-connection" d="M 0.000000,0.000000 C -2.000000,0.000000 10.000000,0.000000 '
            '12.000000,0.000000" />') in group
    assert '<path class="virtual-connection dashed" d="M 0.000000,0.000000 L 12.000000,0.000000" />' in group
    assert group.count('href="#connection-symbol"') == 4
    ext.config.svg_virtual_connections = False
    assert "connection-symbol" not in content(top._repr_svg_())
    top._kro_id = "K"
    assert "virtual-connection dashed" in top._repr_svg_(partial=True)
