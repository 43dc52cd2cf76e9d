"""Component.detect_ports: ports proposed where waveguides of a port specification end."""

import numpy as np
import pytest
import sorvex

from tessarindle import extension as ext

CORE, SLAB = (1, 0), (2, 0)
STRIP = ext.PortSpec("strip", 2, (-1, 1), path_profiles=[(0.5, 0, CORE)])


def component(*shapes, ports=None):
    tech = ext.Technology("T", "1", {}, [], ports or {"strip": STRIP}, sorvex.Medium())
    c = ext.Component("c", tech)
    for layer, shape in shapes:
        c.add(layer, shape)
    return c


def summary(ports):
    return sorted((tuple(np.round(p.center, 6)), round(p.input_direction % 360, 6), p.inverted) for p in ports)


@pytest.mark.parametrize(
    "shape, expected",
    [
        (ext.Rectangle((0, -0.25), (5, 0.25)), [((0, 0), 0), ((5, 0), 180)]),
        (ext.Rectangle((-0.25, 1), (0.25, 4)), [((0, 1), 90), ((0, 4), 270)]),
        (ext.Polygon([(0, 0.25), (5, 0.25), (5, -0.25), (0, -0.25)]), [((0, 0), 0), ((5, 0), 180)]),  # oriented
    ],
)
def test_ports_at_both_ends(shape, expected):
    ports = component((CORE, shape)).detect_ports()
    assert summary(ports) == [(c, d, False) for c, d in expected]
    assert all(p.spec == STRIP and p.extended and p.bend_radius == 0 for p in ports)


def test_shared_edges_are_internal_connections():
    c = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))), (CORE, ext.Rectangle((5, -0.25), (8, 0.25))))
    assert summary(c.detect_ports()) == [((0, 0), 0, False), ((8, 0), 180, False)]
    inner = summary(c.detect_ports(skip_internal_connections=False))
    assert inner == [((0, 0), 0, False), ((5, 0), 0, False), ((5, 0), 180, False), ((8, 0), 180, False)]


@pytest.mark.parametrize(
    "spec, shape",
    [
        (ext.PortSpec("wide", 0.5, (-1, 1), path_profiles=[(0.5, 0, CORE)]), ext.Rectangle((0, -0.25), (5, 0.25))),
        (STRIP, ext.Rectangle((0, -0.25), (5, 0.25))),
        (STRIP, ext.Rectangle((0, -0.2505), (5, 0.2505))),  # a candidate, but the profile is not found
        (STRIP, ext.Rectangle((0, -0.251), (5, 0.251))),  # 2 grid steps too wide
    ],
)
def test_edges_must_match_a_profile_narrower_than_the_port(spec, shape):
    ports = component((CORE, shape), ports={"s": spec}).detect_ports()
    found = spec is STRIP and shape.size[1] == pytest.approx(0.5)
    assert len(ports) == (2 if found else 0)
    for port in ports:  # on the port grid: along the axis on the grid, across it on half the grid
        assert round(port.center[0] * 1e5) % 100 == 0 and round(port.center[1] * 1e5) % 50 == 0


def test_existing_ports_are_never_returned():
    c = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))))
    c.add_port(ext.Port((0, 0), 0, STRIP))
    assert summary(c.detect_ports()) == [((5, 0), 180, False)]
    c.add_port(ext.Port((5, 0), -180, STRIP))
    assert c.detect_ports() == []


def test_asymmetric_spec_keeps_the_orientation_with_its_profiles():
    rib = ext.PortSpec("rib", 3, (-1, 1), path_profiles={"core": (0.5, 0, CORE), "side": (0.5, 0.75, SLAB)})
    c = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))), (SLAB, ext.Rectangle((0, 0.5), (5, 1))),
                  ports={"rib": rib})
    # on the left the side strip lies to the port's left (+y); on the right the port is inverted
    assert summary(c.detect_ports()) == [((0, 0), 0, False), ((5, 0), 180, True)]
    mirrored = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))), (SLAB, ext.Rectangle((0, -1), (5, -0.5))),
                         ports={"rib": rib})
    assert summary(mirrored.detect_ports()) == [((0, 0), 0, True), ((5, 0), 180, False)]


def test_profile_edge_across_the_angle_wrap_confirms_the_port():
    # the slab's right edge leans by 0.001 µm: its normal reads about -179.99 degrees
    spec = ext.PortSpec("clad", 3, (-1, 1), path_profiles={"core": (0.5, 0, CORE), "clad": (4, 0, SLAB)})
    slab = ext.Polygon([(0, -2), (5.001, -2), (5, 2), (0, 2)])
    c = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))), (SLAB, slab), ports={"clad": spec})
    assert summary(c.detect_ports()) == [((0, 0), 0, False), ((5, 0), 180, False)]


def test_rounded_end_has_no_port():
    angles = np.linspace(-np.pi / 2, np.pi / 2, 33)
    cap = [(5 + 0.25 * np.cos(a), 0.25 * np.sin(a)) for a in angles]
    c = component((CORE, ext.Polygon([(0, 0.25), (0, -0.25)] + cap)))
    assert summary(c.detect_ports()) == [((0, 0), 0, False)]


@pytest.mark.parametrize(
    "bounds, expected",
    [
        ([(-1, -1), (1, 1)], [((0, 0), 0, False)]),
        ([(-1, 0.1), (1, 1)], []),  # the edge crosses into the box, the port center does not
        ([(-1, -1), (6, 1)], [((0, 0), 0, False), ((5, 0), 180, False)]),
    ],
)
def test_search_box(bounds, expected):
    c = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))))
    assert summary(c.detect_ports(bounds=bounds)) == expected


def test_boundary_strips():
    c = component((CORE, ext.Rectangle((0, -0.25), (5, 0.25))), (CORE, ext.Rectangle((2.25, -3), (2.75, -1))))
    assert summary(c.detect_ports(on_boundary="-x", boundary_margin=0.5)) == [((0, 0), 0, False)]
    assert summary(c.detect_ports(on_boundary="+x", boundary_margin=0.5)) == [((5, 0), 180, False)]
    assert summary(c.detect_ports(on_boundary="-y", boundary_margin=0.5)) == [((2.5, -3), 90, False)]
    both = summary(c.detect_ports(on_boundary="x", boundary_margin=0.5))
    assert both == [((0, 0), 0, False), ((5, 0), 180, False)]
    assert len(c.detect_ports()) == 4
