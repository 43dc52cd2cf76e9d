"""The viewport scene of a Component: hierarchy numbering, records, display meshes, finishing
steps, the direct field and the record methods of _ViewportScene."""

import math
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Scene = ext._ViewportScene
Component, Reference, Rectangle, Polygon = ext.Component, ext.Reference, ext.Rectangle, ext.Polygon

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECH = ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())


def pairs(value):
    return np.array(value, dtype=float)


@pytest.fixture
def technology():
    return ext.Technology("T", "1", {}, [], {"Strip": SPEC}, sorvex.Medium())


def leaf(name="LEAF", technology=TECH, layer=(1, 0)):
    component = Component(name, technology)
    component.add(layer, Rectangle((0, 0), (10, 2)))
    return component


def scene_of(component, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return Scene.from_component(component, **kwargs)


def mesh_checks(scene, record_id):
    """Indices in range, edges on the record's vertices; returns the triangle area in µm²."""
    geometry = scene.geometry()
    record = geometry["records"][record_id]
    first, count = record["mesh_vertex_range"]
    vertices = geometry["mesh_vertices"]
    t0, tn = record["triangle_range"]
    e0, en = record["edge_range"]
    triangles = geometry["triangles"][t0 : t0 + tn]
    edges = geometry["edges"][e0 : e0 + en]
    for table in (triangles, edges):
        if len(table):
            assert table.min() >= first and table.max() < first + count
    area = 0.0
    for a, b, c in triangles:
        (ax, ay), (bx, by), (cx, cy) = vertices[a], vertices[b], vertices[c]
        area += abs((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2
    return area, tn, en, count


# ---- Hierarchy --------------------------------------------------------------------------------


def test_breadth_first_numbering_with_shared_and_same_named_components():
    c = leaf("C")
    a = Component("A", TECH)
    a.add_reference(c)
    b = leaf("A")  # same name as a, a different component
    top = Component("P", TECH)
    top.add_reference(a)
    top.add_reference(b)
    top.add_reference(Reference(a, (20, 0), columns=2, rows=3, spacing=(30, 40)))
    scene = scene_of(top)
    assert [cell["name"] for cell in scene.cells()] == ["P", "A", "A", "C"]
    meta = scene.metadata()
    assert meta["cell_count"] == 4 and meta["top_cell"] == 0
    assert meta["instance_count"] == 1 + 1 + 6 + 1
    assert meta["hierarchy_depth"] == 2
    placements = scene.placements()
    assert [(p["parent_cell"], p["child_cell"]) for p in placements] == [(0, 1), (0, 2), (0, 1), (1, 3)]
    grid = placements[2]
    assert (grid["columns"], grid["rows"]) == (2, 3)
    assert grid["origin"] == pytest.approx((20, 0)) and grid["spacing"] == pytest.approx((30, 40))
    cells = scene.cells()
    assert cells[0]["effective_geometry_count"] == 1 + 1 + 6  # C through A (7 times) and B once
    assert cells[0]["effective_instance_count"] == 8
    assert cells[1]["bounds_valid"] and cells[1]["geometry_range"] == (0, 0)


def test_single_component_scene():
    scene = scene_of(leaf())
    meta = scene.metadata()
    assert (meta["top_cell"], meta["hierarchy_depth"], meta["instance_count"]) == (0, 0, 0)
    assert np.allclose(pairs(meta["bounds"]), [(0, 0), (10, 2)])
    assert meta["bounds_valid"] is True


def test_bounds_valid_from_ports_and_through_placements(technology):
    only_port = Component("PORT", technology)
    only_port.add_port(ext.Port((0, 0), 0, SPEC), "P0")
    empty = Component("EMPTY", TECH)
    parent = Component("PARENT", TECH)
    parent.add_reference(only_port)
    parent.add_reference(empty)
    cells = scene_of(parent).cells()
    assert [c["bounds_valid"] for c in cells] == [True, True, False]


def test_labels_ports_and_connections(technology):
    child = leaf("CHILD", technology)
    child.add_port(ext.Port((0, 1), 0, SPEC), "B")
    child.add_port(ext.Port((10, 1), 180, SPEC), "A")
    child.add_port(ext.GaussianPort((5, 1, 0), (0, -1, 0), 5), "G")
    top = Component("TOP", technology)
    top.add((2, 0), ext.Label("hello", (1, 2), "SE"))
    r0 = top.add_reference(child)
    r1 = top.add_reference(Reference(child, (100, 0), columns=2, spacing=(50, 0)))
    top.add_virtual_connection(r0, "missing", r1, "A")  # does not resolve: a gap
    top.add_virtual_connection(r0, "A", r1, "B", 0, 1)
    top.add_virtual_connection(r0, "A", r1, "B", 0, 5)  # repetition index beyond the array
    top.add_virtual_connection(r0, "G", r1, "A")
    scene = scene_of(top)
    ports = scene.ports()
    assert [(p["cell"], p["name"], p["kind"]) for p in ports] == [
        (1, "A", "planar"), (1, "B", "planar"), (1, "G", "gaussian")]
    assert ports[0]["input_direction"] == pytest.approx(180)
    assert ports[0]["width"] == pytest.approx(2) and ports[0]["center"] == pytest.approx((10, 1, 0))
    assert ports[2]["input_direction"] == -90.0
    label = scene.labels()[0]
    assert (label["text"], label["anchor"], label["layer"]) == ("hello", "SE", 1)
    assert label["origin"] == pytest.approx((1, 2))
    connections = scene.connections()
    assert [c["definition_id"] for c in connections] == [1, 3]
    first = connections[0]
    assert first["endpoint_names"] == ("A", "B")
    assert np.allclose(pairs(first["centers"]), [(10, 1), (150, 1)])
    assert first["normals"][0] == pytest.approx((-1, 0), abs=1e-12)
    assert connections[1]["normals"][0] == pytest.approx((0, -1))
    assert scene.cells()[0]["connection_range"] == (0, 2)


@pytest.mark.robustness
@pytest.mark.parametrize(
    "component, technology, message",
    [
        (None, None, "Argument 'component' must be a Component instance."),
        ("leaf", "nope", "Argument 'technology' must be a Technology instance or None."),
    ],
)
def test_argument_type_errors(component, technology, message):
    component = leaf() if component == "leaf" else component
    with pytest.raises(TypeError, match=message):
        Scene.from_component(component, technology)


# ---- Layers -------------------------------------------------------------------------------------


@pytest.mark.parametrize("layer, pattern", [((3, 20), "//"), ((7, 7), "\\"), ((0, 14), "\\"), ((0, 13), ":")])
def test_default_layer_patterns(layer, pattern):
    record = scene_of(leaf(layer=layer)).layers()[0]
    assert record["layer"] == layer and record["pattern"] == pattern
    assert record["name"] == "" and record["description"] == ""


def test_layers_sorted_and_named_by_first_technology_entry():
    layers = {"b": ext.LayerSpec((1, 0), "second", "#ff000080", "+"), "a": ext.LayerSpec((1, 0), "first", "#00ff00", "x")}
    technology = ext.Technology("T", "1", layers, [], {}, sorvex.Medium())
    top = Component("TOP", technology)
    top.add((2, 0), Rectangle((0, 0), (1, 1)))
    top.add((1, 0), Rectangle((0, 0), (1, 1)))
    records = Scene.from_component(top).layers()
    assert [r["layer"] for r in records] == [(1, 0), (2, 0)]
    assert (records[0]["name"], records[0]["description"], records[0]["pattern"]) == ("a", "first", "x")
    assert records[0]["color"] == (0, 255, 0, 255)
    assert list(records[0]) == ["id", "layer", "name", "description", "color", "pattern"]


# ---- Display meshes -----------------------------------------------------------------------------


def test_rectangle_mesh():
    scene = scene_of(leaf())
    area, triangles, edges, vertices = mesh_checks(scene, 0)
    assert (triangles, edges, vertices) == (2, 4, 4)
    assert area == pytest.approx(20)
    record = scene.geometry()["records"][0]
    assert record["source_type"] == "rectangle" and record["ring_range"] == (0, 1)


def test_polygon_with_hole_mesh():
    component = Component("HOLE", TECH)
    component.add((1, 0), Polygon([(0, 0), (10, 0), (10, 10), (0, 10)], holes=[[(2, 2), (2, 4), (4, 4), (4, 2)]]))
    scene = scene_of(component)
    area, _, edges, _ = mesh_checks(scene, 0)
    assert area == pytest.approx(96)
    assert edges == 8
    geometry = scene.geometry()
    assert geometry["records"][0]["ring_range"] == (0, 2)
    assert list(geometry["ring_ends"]) == [4, 8]


def test_circle_mesh_has_own_vertices_per_triangle():
    component = Component("CIRCLE", TECH)
    component.add((1, 0), ext.Circle(5, (0, 0), inner_radius=2))
    scene = scene_of(component)
    geometry = scene.geometry()
    record = geometry["records"][0]
    assert record["source_type"] == "circle"
    ring_points = record["coordinate_range"][1]
    area, triangles, edges, vertices = mesh_checks(scene, 0)
    assert edges == ring_points
    assert vertices == ring_points + 3 * triangles
    assert area == pytest.approx(math.pi * (25 - 4), rel=0.02)
    t0 = record["triangle_range"][0]
    assert len(set(geometry["triangles"][t0 : t0 + triangles].ravel())) == 3 * triangles


def test_path_mesh():
    component = Component("PATH", TECH)
    component.add((1, 0), ext.Path((0, 0), 1).segment((10, 0)).segment((10, 10)))
    scene = scene_of(component)
    assert scene.geometry()["records"][0]["source_type"] == "path"
    area, triangles, _, _ = mesh_checks(scene, 0)
    assert triangles >= 2 and area == pytest.approx(20, rel=0.05)


def unordered(sides):
    """Sides (n by 2 points) with each side's two points in lexicographic order, the sides sorted."""
    sides = np.asarray(sides, dtype=float).reshape(-1, 2, 2)
    swap = (sides[:, 0, 0] > sides[:, 1, 0]) | ((sides[:, 0, 0] == sides[:, 1, 0]) & (sides[:, 0, 1] > sides[:, 1, 1]))
    sides[swap] = sides[swap][:, ::-1]
    flat = sides.reshape(-1, 4)
    return flat[np.lexsort(flat.T[::-1])]


def test_meshes_that_follow_their_ring_read_from_the_ring():
    """Stars either way round between shapes whose meshes are stored (a ring with a hole, a circle,
    a path): every record reads its own mesh, which covers its rings and draws their sides."""
    component = Component("MIX", TECH)
    stars = 400
    for k in range(stars):
        angles = (np.arange(24) + 0.5) * np.pi / 12
        radii = np.where(np.arange(24) % 2, 2.0, 4.5)
        ring = np.stack([np.cos(angles) * radii + 10 * (k % 20), np.sin(angles) * radii + 10 * (k // 20)], axis=1)
        component.add((1 + k % 2, 0), Polygon(ring if k % 2 else ring[::-1]))
        if k % 40 == 0:
            component.add((3, 0), Polygon([(0, 0), (6, 0), (6, 6), (0, 6)], holes=[[(2, 2), (2, 4), (4, 4), (4, 2)]]),
                          ext.Circle(3, (k, -20), inner_radius=1), Rectangle((k, -30), (k + 3, -28)),
                          ext.Path((k, -40), 1).segment((k + 8, -40)).segment((k + 8, -35)))
    scene = scene_of(component)
    geometry = scene.geometry()
    coordinates, ring_ends, vertices = geometry["coordinates"], geometry["ring_ends"], geometry["mesh_vertices"]
    for record_id, record in enumerate(geometry["records"]):
        area, _, _, _ = mesh_checks(scene, record_id)
        r0, rn = record["ring_range"]
        starts = [record["coordinate_range"][0]] + list(ring_ends[r0 : r0 + rn - 1])
        rings = [coordinates[a:b] for a, b in zip(starts, ring_ends[r0 : r0 + rn])]
        areas = [abs((ring[:, 0] * np.roll(ring[:, 1], -1) - np.roll(ring[:, 0], -1) * ring[:, 1]).sum()) / 2
                 for ring in rings]
        assert area == pytest.approx(2 * areas[0] - sum(areas), rel=1e-9, abs=1e-9), record_id
        e0, en = record["edge_range"]
        drawn = unordered(vertices[geometry["edges"][e0 : e0 + en]])
        sides = unordered(np.concatenate([np.stack([ring, np.roll(ring, -1, axis=0)], axis=1) for ring in rings]))
        assert drawn.shape == sides.shape and np.allclose(drawn, sides, rtol=0, atol=1e-12), record_id
        if record["source_type"] != "circle" and rn == 1:
            # The outline runs counter-clockwise, each edge starting where the last one ended.
            chain = geometry["edges"][e0 : e0 + en]
            assert (chain[:, 1] == np.roll(chain[:, 0], -1)).all(), record_id
            start = vertices[chain[:, 0]]
            assert (start[:, 0] * np.roll(start[:, 1], -1) - np.roll(start[:, 0], -1) * start[:, 1]).sum() > 0
    counts = scene.metadata()
    assert (counts["mesh_vertex_count"], counts["edge_count"]) == (len(vertices), len(geometry["edges"]))


@pytest.mark.robustness
def test_self_touching_ring_goes_through_the_repair():
    component = Component("EIGHT", TECH)
    component.add((1, 0), Polygon([(0, 0), (10, 0), (10, 10), (0, 0), (-10, 0), (-10, -10)]))
    scene = scene_of(component)
    area, triangles, _, _ = mesh_checks(scene, 0)
    assert area == pytest.approx(100, rel=1e-9)
    assert triangles >= 2


@pytest.mark.robustness
@pytest.mark.parametrize(
    "structure, edges",
    [(Rectangle((0, 0), (0, 5)), 2), (Rectangle((3, 3), (3, 3)), 0)],
    ids=["zero-width rectangle", "zero-size rectangle"],
)
def test_zero_area_shapes_get_an_outline_only(structure, edges):
    component = Component("FLAT", TECH)
    component.add((1, 0), structure)
    scene = Scene.from_component(component)
    _, triangles, edge_count, _ = mesh_checks(scene, 0)
    assert (triangles, edge_count) == (0, edges)


def test_structure_without_points_is_skipped_with_a_warning():
    component = Component("EMPTY", TECH)
    component.add((1, 0), ext.Path((0, 0), 0).segment((10, 0)), Rectangle((0, 0), (1, 1)))
    with pytest.warns(RuntimeWarning, match="Viewport scene skipped an empty structure."):
        scene = Scene.from_component(component)
    records = scene.geometry()["records"]
    assert [r["source_type"] for r in records] == ["rectangle"]
    assert scene.cells()[0]["geometry_range"] == (0, 1)


# ---- Finishing steps ----------------------------------------------------------------------------


def grid_component(name, count, layers=((1, 0),)):
    component = Component(name, TECH)
    for i in range(count):
        component.add(layers[i % len(layers)], Rectangle((i * 2, 0), (i * 2 + 1, 1)))
    return component


def test_geometry_slots_by_record_count():
    top = Component("TOP", TECH)
    top.add_reference(grid_component("FULL", 4096))
    top.add_reference(grid_component("OVER", 4097))
    top.add_reference(grid_component("SMALL", 1))
    slots = [cell["geometry_slot"] for cell in scene_of(top).cells()]
    assert slots == [-1, 0, -1, 1]


def test_records_follow_the_structure_map_by_layer():
    component = grid_component("RUNS", 4, layers=((5, 0), (2, 0), (5, 0), (7, 0)))
    scene = scene_of(component)
    assert [r["layer"] for r in scene.geometry()["records"]] == [0, 1, 1, 2]  # layers sorted (2, 5, 7)


# ---- Direct field -------------------------------------------------------------------------------


@pytest.mark.parametrize("count, expected", [(71428, False), (71429, True)])
def test_direct_field_work_threshold(count, expected):
    # A rectangle is 3 · 2 + 2 · 4 = 14 units of work: the field needs more than 1,000,000.
    meta = scene_of(grid_component("FLAT", count)).metadata()
    assert (meta["direct_field_width"] > 0) is expected
    if expected:
        assert meta["direct_field_plane_count"] == 1
        assert meta["direct_field_height"] == 1
        assert meta["direct_field_width"] == 1024
        assert meta["retained_direct_field_bytes"] >= 4 * 1024


def test_placed_top_cell_gets_no_direct_field():
    top = grid_component("TOP", 71429)
    top.add_reference(leaf())
    assert scene_of(top).metadata()["direct_field_width"] == 0


# ---- Record methods -----------------------------------------------------------------------------


def test_record_keys_dtypes_and_shapes():
    top = Component("TOP", TECH)
    top.add((1, 0), Rectangle((0, 0), (1, 2)))
    top.add_reference(leaf())
    scene = scene_of(top)
    assert list(scene.metadata())[:3] == ["name", "bounds", "bounds_valid"]
    assert list(scene.metadata())[-3:] == ["label_count", "port_count", "connection_count"]
    assert list(scene.cells()[0]) == [
        "id", "name", "bounds", "bounds_valid", "geometry_slot", "geometry_range", "placement_range", "label_range",
        "port_range", "connection_range", "effective_geometry_count", "effective_instance_count"]
    assert list(scene.placements()[0]) == [
        "id", "parent_cell", "child_cell", "origin", "rotation", "scaling", "x_reflection", "columns", "rows", "spacing"]
    geometry = scene.geometry()
    assert list(geometry) == ["records", "coordinates", "ring_ends", "mesh_vertices", "triangles", "edges"]
    assert list(geometry["records"][0]) == [
        "id", "cell", "layer", "source_type", "bounds", "coordinate_range", "ring_range", "mesh_vertex_range",
        "triangle_range", "edge_range"]
    dtypes = {k: (v.dtype, v.shape) for k, v in geometry.items() if k != "records"}
    assert dtypes == {
        "coordinates": (np.float64, (8, 2)), "ring_ends": (np.uint64, (2,)), "mesh_vertices": (np.float64, (8, 2)),
        "triangles": (np.uint64, (4, 3)), "edges": (np.uint64, (8, 2))}
    assert np.allclose(geometry["coordinates"][:4].min(axis=0), (0, 0))
    assert np.allclose(geometry["coordinates"][:4].max(axis=0), (1, 2))


def test_repr_no_constructor_no_subclass():
    scene = scene_of(grid_component("TOP", 1))
    assert repr(scene) == "_ViewportScene(name='TOP', cells=1)" == str(scene)
    with pytest.raises(TypeError):
        Scene()
    with pytest.raises(TypeError):
        type("Sub", (Scene,), {})


@pytest.mark.parametrize("arrays, fails", [(4, False), (5, True)])
def test_instance_count_overflow(arrays, fails):
    # Each array has (2^31 - 1)^2 elements: four add up to 2^64 - 2^34 + 4, five pass 2^64 - 1.
    top = Component("TOP", TECH)
    side = 2**31 - 1
    for _ in range(arrays):
        top.add_reference(Reference(leaf(), (0, 0), columns=side, rows=side, spacing=(1, 1)))
    if fails:
        with pytest.raises(RuntimeError, match="Viewport scene instance count overflow."):
            Scene.from_component(top)
    else:
        assert Scene.from_component(top).metadata()["instance_count"] == arrays * side * side
