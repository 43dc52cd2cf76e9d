"""Overlaps of finished route components with each other and with obstacles
(_route_collisions): layers, obstacle kinds and nesting, pair order and the argument errors."""

import math

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

CORE = (1, 0)
CLAD = (2, 0)
TECHNOLOGY = ext.Technology(
    "T", "1", {"CORE": ext.LayerSpec(CORE, "core"), "CLAD": ext.LayerSpec(CLAD, "clad")}, [], {}, sorvex.Medium()
)


def box(x0, y0, x1, y1):
    return ext.Rectangle((x0, y0), (x1, y1))


def route(name, core, clad=None, technology=TECHNOLOGY):
    """A route component: a core rectangle and optionally a cladding rectangle (corner pairs)."""
    component = ext.Component(name, technology)
    component.add(CORE, box(*core))
    if clad:
        component.add(CLAD, box(*clad))
    return component


def area(polygons):
    return sum(p.area() for p in polygons)


@pytest.fixture
def pair():
    """A: core y 0..1 with cladding y -1..2; B: core y 1.5..2.5; both x 0..10."""
    a = route("A", (0, 0, 10, 1), (0, -1, 10, 2))
    b = route("B", (0, 1.5, 10, 2.5))
    return a, b


@pytest.mark.parametrize(
    "layers, clearance, expected",
    [
        # All layers: B grown by 0.25 reaches A's cladding (y 1.25..2).
        (None, 0.25, 7.5),
        # Core only: B grown by 0.25 stays clear of A's core; by 0.5 it only touches it.
        ([CORE], 0.25, 0.0),
        ([CORE], 0.5, 0.0),
        ([CORE], 0.75, 2.5),
        # Names resolve in the first route's technology.
        (["CORE"], 0.75, 2.5),
        (["CLAD"], 0.75, 0.0),
    ],
)
def test_route_overlaps_by_layers(pair, layers, clearance, expected):
    obstacle_overlaps, route_overlaps = ext._route_collisions(list(pair), [], layers, clearance)
    assert obstacle_overlaps == []
    assert area(route_overlaps) == pytest.approx(expected, abs=1e-9)
    assert len(route_overlaps) == (1 if expected else 0)


def test_each_pair_once_later_route_grown(pair):
    a, b = pair
    # The later route is grown and cut by the earlier one: the overlap lies inside the earlier
    # route, so its place tells which of the two was grown.
    _, overlaps = ext._route_collisions([a, b], [], None, 0.25)
    assert len(overlaps) == 1
    assert np.allclose(overlaps[0].bounds(), ((0, 1.25), (10, 2)), atol=1e-9)
    _, overlaps = ext._route_collisions([b, a], [], None, 0.25)
    assert len(overlaps) == 1
    assert np.allclose(overlaps[0].bounds(), ((0, 1.5), (10, 2.25)), atol=1e-9)
    # A third route far away adds nothing; boxes that only touch are still intersected.
    far = route("F", (100, 100, 101, 101))
    touching = route("T", (10.5, 0, 11, 1))
    _, overlaps = ext._route_collisions([a, b, far, touching], [], [CORE], 0.25)
    assert overlaps == []
    _, overlaps = ext._route_collisions([a, b, far, touching], [], [CORE], 0.5)
    assert area(overlaps) == pytest.approx(0.0, abs=1e-12)
    _, overlaps = ext._route_collisions([a, touching], [], [CORE], 0.75)
    assert area(overlaps) == pytest.approx(0.25, abs=1e-9)


def obstacle_component(layer, rect):
    component = ext.Component("OBSTACLE", TECHNOLOGY)
    component.add(layer, box(*rect))
    return component


@pytest.mark.parametrize(
    "obstacles, layers, expected",
    [
        # A bare structure counts whatever the layers.
        ([box(10.5, 0, 12, 1)], None, 0.25),
        ([box(10.5, 0, 12, 1)], [CLAD], 0.25),
        # A component or reference on the cladding layer counts only when that layer does.
        ([obstacle_component(CLAD, (10.5, 3, 12, 4))], None, 0.25 * 0.25),
        ([obstacle_component(CLAD, (10.5, 3, 12, 4))], [CORE], 0.0),
        ([ext.Reference(obstacle_component(CLAD, (0, 0, 1.5, 1)), (10.5, 3))], None, 0.25 * 0.25),
        ([ext.Reference(obstacle_component(CLAD, (0, 0, 1.5, 1)), (10.5, 3))], [CORE], 0.0),
        # Nested sequences are flattened; an obstacle given alone needs no sequence.
        ([[obstacle_component(CORE, (-3, 0, -0.5, 1))], ([box(10.5, 0, 12, 1)],)], None, 0.5),
        (box(10.5, 0, 12, 1), None, 0.25),
        ([], None, 0.0),
    ],
)
def test_obstacle_overlaps(obstacles, layers, expected):
    # A: core y 0..1, cladding y -1..2.5, x 0..10; grown by 0.75 (mitred corners stay square).
    a = route("A", (0, 0, 10, 1), (0, -1, 10, 2.5))
    obstacle_overlaps, route_overlaps = ext._route_collisions([a], obstacles, layers, 0.75)
    assert route_overlaps == []
    assert area(obstacle_overlaps) == pytest.approx(expected, abs=1e-9)


def test_no_routes():
    assert ext._route_collisions([], [box(0, 0, 1, 1)], None, 1.0) == ([], [])
    assert ext._route_collisions((), [], [CORE], 0.0) == ([], [])


def test_technology_of_first_route_only():
    # Names are looked up in the first route's technology only.
    bare = route("BARE", (0, 0, 1, 1), technology=ext.Technology("E", "1", {}, [], {}, sorvex.Medium()))
    with pytest.raises(ValueError, match=r"^Layer name 'CORE' is not in technology 'E', whose layer names are \[\]\.$"):
        ext._route_collisions([bare, route("A", (0, 0, 1, 1))], [], ["CORE"], 0.0)
    assert ext._route_collisions([bare, route("A", (5, 0, 6, 1))], [], [CORE], 0.0) == ([], [])


def self_containing():
    items = []
    items.append(items)
    return items


@pytest.mark.parametrize(
    "args, error, message",
    [
        ((5, [], None, 0.0), TypeError, "'routes' must be a sequence of components."),
        (([route("A", (0, 0, 1, 1)), 3], [], None, 0.0), TypeError, "Each route must be a Component instance."),
        (([], [], 5, 0.0), TypeError, "'collision_layers' must be a sequence."),
        (([], [], [(1, 0), "NOPE"], 0.0), ValueError, "Layer name 'NOPE' cannot be looked up: there is no technology."),
        (([], [], [3.5], 0.0), TypeError, "must be a sequence of 2 non-negative integers or layer name"),
        (([], 5, None, 0.0), TypeError, "Obstacles must be 2D structures, components, references, or sequences"),
        (([], [box(0, 0, 1, 1), 5], None, 0.0), TypeError, "Obstacles must be 2D structures"),
        # Text is refused at any depth instead of being taken apart into characters without end.
        (([], "CORE", None, 0.0), TypeError, "Obstacles must be 2D structures"),
        (([], [[b"ab"]], None, 0.0), TypeError, "Obstacles must be 2D structures"),
        (([], [["x"]], None, 0.0), TypeError, "Obstacles must be 2D structures"),
        (([], self_containing(), None, 0.0), RecursionError, "collecting obstacles"),
        (([], [], None, "wide"), TypeError, None),
        (([], [], None, math.nan), ValueError, "Argument 'clearance' must be a finite length."),
        (([], [], None), TypeError, None),
    ],
)
def test_argument_errors(args, error, message):
    with pytest.raises(error, match=None if message is None else message.replace("(", r"\(").replace(".", r"\.")):
        ext._route_collisions(*args)


def test_route_polygons_at_every_level():
    # A route placing its waveguide through a reference counts with the placed geometry.
    inner = route("INNER", (0, 0, 10, 1))
    outer = ext.Component("OUTER", TECHNOLOGY)
    outer.add_reference(ext.Reference(inner, (0, 5)))
    other = route("B", (0, 6.5, 10, 7.5))
    _, overlaps = ext._route_collisions([outer, other], [], None, 0.75)
    assert area(overlaps) == pytest.approx(2.5, abs=1e-9)


# ---- Pairs found by a sweep ---------------------------------------------------------------------


def varied_routes(seed, count=40):
    """Routes of one to four rectangles scattered over a small area (some far, some touching, some
    identical), a route without polygons on the core layer, and obstacles among them."""
    import random

    rng = random.Random(seed)
    routes = []
    for i in range(count):
        component = ext.Component(f"R{i}", TECHNOLOGY)
        if i % 13 == 5:
            component.add(CLAD, box(0, 0, 1, 1))  # nothing on the core layer
        elif i % 11 == 3 and routes:
            component = routes[-1]  # the same route twice
        else:
            for _ in range(rng.randint(1, 4)):
                x, y = rng.choice((rng.uniform(0, 60), rng.randint(0, 6) * 10.0)), rng.uniform(0, 60)
                component.add(CORE, box(x, y, x + rng.uniform(0.5, 15), y + rng.uniform(0.5, 3)))
        routes.append(component)
    obstacles = [box(x, y, x + 4, y + 4) for x, y in ((rng.uniform(0, 60), rng.uniform(0, 60)) for _ in range(8))]
    obstacles.append(box(10, 0, 10, 60))  # a zero-width obstacle
    return routes, obstacles


def polygon_keys(polygons):
    return [np.round(np.asarray(p.vertices), 6).tolist() for p in polygons]


@pytest.mark.parametrize("seed, clearance", [(1, 0.5), (2, 0.0), (3, 2.0), (4, 5.0)])
def test_sweep_keeps_the_order_of_every_pair(seed, clearance):
    # The same overlaps in the same order as checking each route against the obstacles and then
    # against each earlier route in turn.
    routes, obstacles = varied_routes(seed)
    obstacle_overlaps, route_overlaps = ext._route_collisions(routes, obstacles, [CORE], clearance)
    expected_obstacles, expected_routes = [], []
    for i, route in enumerate(routes):
        expected_obstacles += ext._route_collisions([route], obstacles, [CORE], clearance)[0]
        for earlier in routes[:i]:
            expected_routes += ext._route_collisions([earlier, route], [], [CORE], clearance)[1]
    assert expected_routes and expected_obstacles
    assert polygon_keys(obstacle_overlaps) == polygon_keys(expected_obstacles)
    assert polygon_keys(route_overlaps) == polygon_keys(expected_routes)


@pytest.mark.serial
def test_identical_routes_take_time_in_proportion_to_their_pairs():
    # n identical routes overlap in n (n - 1) / 2 pairs: tripling n must cost about nine times as
    # much, not eighty-one (appending each pair's overlaps once moved every overlap found before).
    # The sizes are far enough apart that a loaded machine cannot blur the two growths.
    import time

    def run(n):
        routes = [route("R", (0, 0, 10, 1))] * n
        start = time.perf_counter()
        _, overlaps = ext._route_collisions(routes, [], None, 0.5)
        spent = time.perf_counter() - start
        assert len(overlaps) == n * (n - 1) // 2
        return spent

    small = large = math.inf
    for _ in range(3):  # interleaved rounds, the best of each
        small = min(small, run(100))
        large = min(large, run(300))
    assert large < 40 * small + 0.05
