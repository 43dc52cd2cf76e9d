"""Conversion of 3D structures to geometry and structures of the simulation package."""

import math

import numpy as np
import pytest
import sorvex
from sorvex.components.geometry.polyslab import ComplexPolySlabBase

from tessarindle import extension as ext

SILICON = sorvex.Medium(permittivity=12.0)
OXIDE = sorvex.Medium(permittivity=2.1)
TETRAHEDRON = dict(
    vertices=[(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
    triangles=[(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)],
)


def geometry_of(face, limits=(0, 0.2), **kwargs):
    structure = ext.Extruded(SILICON, face, limits, **kwargs).to_sorvex()
    assert isinstance(structure, sorvex.Structure)
    assert structure.medium == SILICON
    return structure.geometry


def unwrap(geometry):
    """The innermost geometry and the combined 4x4 transform around it."""
    matrix = np.eye(4)
    while isinstance(geometry, sorvex.Transformed):
        matrix = matrix @ np.array(geometry.transform)
        geometry = geometry.geometry
    return geometry, matrix


def moved(matrix, point):
    return (matrix @ np.array([*point, 1.0]))[:3]


def square(x0, y0, side):
    return [(x0, y0), (x0 + side, y0), (x0 + side, y0 + side), (x0, y0 + side)]


@pytest.fixture
def logger_level():
    """Runs with a level other than the package default and checks it is kept."""
    old = sorvex.config.logging.level
    sorvex.config.logging.level = "INFO"
    yield
    try:
        assert sorvex.config.logging.level == "INFO"
    finally:
        sorvex.config.logging.level = old


@pytest.fixture
def refused_polyslabs(monkeypatch):
    """The package refuses every polyslab, as it does for faces it cannot take."""

    def refuse(self):
        raise ValueError("refused polyslab")

    monkeypatch.setattr(ComplexPolySlabBase, "_validate", refuse)


# ---- Boxes and cylinders -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "face, kwargs, center, size",
    [
        (ext.Rectangle((0, 0), (1, 2)), {}, (0.5, 1, 0.1), (1, 2, 0.2)),
        (ext.Rectangle((0, 0), (1, 2)), dict(dilations=(0.1, 0.1)), (0.5, 1, 0.1), (1.2, 2.2, 0.2)),
        (ext.Rectangle((0, 0), (1, 2)), dict(axis="x"), (0.1, 0.5, 1), (0.2, 1, 2)),
        (ext.Rectangle((0, 0), (1, 2)), dict(axis="y"), (1, 0.1, 0.5), (2, 0.2, 1)),
    ],
)
def test_rectangles_become_boxes(face, kwargs, center, size):
    box = geometry_of(face, **kwargs)
    assert isinstance(box, sorvex.Box)
    assert np.allclose(box.center, center) and np.allclose(box.size, size)


@pytest.mark.parametrize("rotation, rotated", [(30, True), (360, False)])
def test_rotated_rectangle_is_built_at_the_origin(rotation, rotated):
    geometry = geometry_of(ext.Rectangle((0, 0), (1, 2), rotation=rotation))
    box, matrix = unwrap(geometry)
    assert isinstance(box, sorvex.Box)
    assert np.allclose(box.center, 0) and np.allclose(box.size, (1, 2, 0.2))
    assert np.allclose(moved(matrix, (0, 0, 0)), (0.5, 1, 0.1))
    angle = math.radians(rotation)
    expected = [[math.cos(angle), -math.sin(angle)], [math.sin(angle), math.cos(angle)]]
    assert np.allclose(matrix[:2, :2], expected, atol=1e-12)
    # 360 degrees changes nothing: only the translation is applied
    assert rotated == (not np.allclose(matrix[:3, :3], np.eye(3)))


def test_unequal_dilations_give_a_polyslab_with_a_sidewall_angle():
    slab = geometry_of(ext.Rectangle((0, 0), (1, 2)), dilations=(0, 0.1))
    assert isinstance(slab, ComplexPolySlabBase)
    assert slab.sidewall_angle == pytest.approx(math.atan(-0.1 / 0.2))
    assert slab.dilation == pytest.approx(0.1)
    assert slab.slab_bounds == pytest.approx((0, 0.2))
    assert slab.reference_plane == "top" and slab.axis == 2


def test_circle_is_a_cylinder_with_the_second_dilation():
    cylinder = geometry_of(ext.Circle(1, (2, 3)), limits=(0, 0.5), dilations=(-0.1, -0.1))
    assert isinstance(cylinder, sorvex.Cylinder)
    assert np.allclose(cylinder.center, (2, 3, 0.25))
    assert cylinder.radius == pytest.approx(0.9) and cylinder.length == pytest.approx(0.5)
    assert cylinder.axis == 2 and cylinder.reference_plane == "top" and cylinder.sidewall_angle == 0


def test_circle_with_a_sidewall():
    cylinder = geometry_of(ext.Circle(1, (0, 0)), limits=(0, 0.5), dilations=(0, -0.1), axis="x")
    assert isinstance(cylinder, sorvex.Cylinder)
    assert cylinder.axis == 0 and cylinder.radius == pytest.approx(0.9)
    assert cylinder.sidewall_angle == pytest.approx(math.atan(0.1 / 0.5))


@pytest.mark.parametrize(
    "face, inner_cut",
    [(ext.Circle(2, (1, 1), inner_radius=1), True), (ext.Circle(2, (1, 1), inner_radius=0.1), False)],
)
def test_rings_clip_the_inner_cylinder(face, inner_cut):
    geometry = geometry_of(face, dilations=(0.2, 0.2))
    if inner_cut:
        assert isinstance(geometry, sorvex.ClipOperation) and geometry.operation == "difference"
        outer, inner = geometry.geometry_a, geometry.geometry_b
        assert outer.radius == pytest.approx(2.2) and inner.radius == pytest.approx(0.8)
        assert np.allclose(inner.center, (1, 1, 0.1))
    else:
        assert isinstance(geometry, sorvex.Cylinder) and geometry.radius == pytest.approx(2.2)


@pytest.mark.parametrize("rotation", [0, 45])
def test_elliptical_disc_is_scaled_about_its_own_center(rotation):
    geometry = geometry_of(ext.Circle((2, 1), (3, 4), rotation=rotation))
    cylinder, matrix = unwrap(geometry)
    assert isinstance(cylinder, sorvex.Cylinder)
    assert np.allclose(cylinder.center, 0) and cylinder.radius == pytest.approx(2)
    assert np.allclose(moved(matrix, (0, 0, 0)), (3, 4, 0.1))
    # the point at the end of the short axis
    angle = math.radians(rotation)
    assert np.allclose(moved(matrix, (0, 2, 0)), (3 - math.sin(angle), 4 + math.cos(angle), 0.1))


@pytest.mark.parametrize(
    "face, kwargs",
    [
        (ext.Circle((2, 1), (0, 0)), dict(dilations=(0.1, 0.1))),
        (ext.Circle(2, (0, 0), sector=(0, 90)), {}),
    ],
)
def test_ellipses_with_dilation_and_sectors_take_polyslabs(face, kwargs):
    assert isinstance(geometry_of(face, **kwargs), ComplexPolySlabBase)


# ---- Polyslabs and meshes -------------------------------------------------------------------------


def holed_polygon(count):
    holes = [square(1 + 2 * i, 1, 1) for i in range(count)]
    return ext.Polygon([(0, 0), (2 * count + 1, 0), (2 * count + 1, 3), (0, 3)], holes=holes)


def test_polygon_without_holes(logger_level):
    slab = geometry_of(ext.Polygon(square(0, 0, 3)), dilations=(0.1, 0.05))
    assert isinstance(slab, ComplexPolySlabBase)
    assert slab.vertices.dtype == np.float64 and slab.vertices.shape == (4, 2)
    assert {tuple(v) for v in np.round(slab.vertices, 9)} == {(0, 0), (3, 0), (3, 3), (0, 3)}
    assert slab.dilation == pytest.approx(0.05)


@pytest.mark.parametrize("count", [1, 3])
def test_polygon_holes_are_clipped(count, logger_level):
    clip = geometry_of(holed_polygon(count), dilations=(0.05, 0.05))
    assert isinstance(clip, sorvex.ClipOperation) and clip.operation == "difference"
    assert isinstance(clip.geometry_a, ComplexPolySlabBase)
    holes = [clip.geometry_b] if count == 1 else list(clip.geometry_b.geometries)
    if count > 1:
        assert isinstance(clip.geometry_b, sorvex.GeometryGroup)
    assert len(holes) == count
    for hole in holes:
        assert isinstance(hole, ComplexPolySlabBase)
        assert hole.dilation == pytest.approx(-0.05) and hole.sidewall_angle == 0


def test_hundred_holes_are_meshed(logger_level):
    geometry = geometry_of(holed_polygon(100), limits=(0, 1))
    meshes = geometry.geometries if isinstance(geometry, sorvex.GeometryGroup) else [geometry]
    assert meshes and all(isinstance(m, sorvex.TriangleMesh) for m in meshes)
    corners = np.concatenate([m.triangles.reshape(-1, 3) for m in meshes])
    assert np.allclose(corners.min(axis=0), (0, 0, 0)) and np.allclose(corners.max(axis=0), (201, 3, 1))
    volume = sum(_mesh_volume(m.triangles) for m in meshes)
    assert volume == pytest.approx(201 * 3 - 100)


def _mesh_volume(triangles):
    return float(np.einsum("ij,ij->i", triangles[:, 0], np.cross(triangles[:, 1], triangles[:, 2])).sum() / 6)


def test_polygon_along_y_swaps_face_coordinates():
    slab = geometry_of(ext.Polygon([(0, 0), (3, 0), (3, 1), (0, 2)]), limits=(0, 1), axis="y")
    assert slab.axis == 1
    # the face's (x, y) lies along (z, x): vertices come as (x, z)
    assert {tuple(v) for v in np.round(slab.vertices, 9)} == {(0, 0), (0, 3), (1, 3), (2, 0)}


def test_split_face_becomes_a_group():
    # two squares joined at a point: the union splits them
    face = ext.Polygon([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (2, 2), (2, 3), (0, 3), (0, 2), (1, 2), (1, 1), (0, 1)])
    group = geometry_of(face)
    assert isinstance(group, sorvex.GeometryGroup) and len(group.geometries) == 2
    assert all(isinstance(g, ComplexPolySlabBase) for g in group.geometries)


@pytest.mark.parametrize("axis, extent", [("x", (0, 2, 3)), ("y", (3, 0, 2)), ("z", (2, 3, 0))])
def test_refused_polyslabs_fall_back_to_meshes(axis, extent, refused_polyslabs, logger_level):
    geometry = geometry_of(ext.Polygon([(0, 0), (2, 0), (2, 3), (0, 3)]), limits=(0, 1), axis=axis,
                           dilations=(0, 0))
    meshes = geometry.geometries if isinstance(geometry, sorvex.GeometryGroup) else [geometry]
    assert all(isinstance(m, sorvex.TriangleMesh) for m in meshes)
    corners = np.concatenate([m.triangles.reshape(-1, 3) for m in meshes])
    upper = [1 if e == 0 else e for e in extent]
    assert np.allclose(corners.min(axis=0), 0) and np.allclose(corners.max(axis=0), upper)


def test_failed_fallback_raises_and_restores_the_logger(refused_polyslabs, logger_level):
    with pytest.raises(RuntimeError, match="You may try changing the default tolerance."):
        geometry_of(ext.Polygon(square(0, 0, 1)), limits=(1, 1))


def test_extruded_without_medium_object():
    solid = ext.Extruded(SILICON, ext.Rectangle((0, 0), (1, 1)), (0, 1))
    del solid.medium
    with pytest.raises(RuntimeError, match="Missing base model."):
        solid.to_sorvex()


# ---- Constructive solids ----------------------------------------------------------------------------


def box_solid(x0, x1, medium=SILICON):
    return ext.Extruded(medium, ext.Rectangle((x0, 0), (x1, 1)), (0, 1))


def test_difference_and_intersection_clip_groups():
    a, b, c = box_solid(0, 2), box_solid(1, 3), box_solid(5, 6)
    geometry = ext.ConstructiveSolid([a], [b, c], "-", OXIDE).to_sorvex()
    assert geometry.medium == OXIDE
    clip = geometry.geometry
    assert clip.operation == "difference" and isinstance(clip.geometry_a, sorvex.Box)
    assert isinstance(clip.geometry_b, sorvex.GeometryGroup) and len(clip.geometry_b.geometries) == 2
    touching = ext.ConstructiveSolid(a, box_solid(2, 3), "*", OXIDE).to_sorvex().geometry
    assert touching.operation == "intersection"
    xor = ext.ConstructiveSolid(a, b, "^", OXIDE).to_sorvex().geometry
    assert xor.operation == "symmetric_difference"


@pytest.mark.parametrize(
    "operand1, operand2, operation",
    [
        ("a", "b", "*"),  # separated
        ([], "a", "*"),
        ("a", [], "*"),
        ([], "a", "-"),
    ],
)
def test_empty_constructive_solids_refuse_conversion(operand1, operand2, operation):
    solids = {"a": box_solid(0, 1), "b": box_solid(5, 6)}
    pick = lambda o: solids[o] if isinstance(o, str) else o  # noqa: E731
    with pytest.raises(RuntimeError, match="Empty ConstructiveSolid cannot be converted to a Sorvex geometry."):
        ext.ConstructiveSolid(pick(operand1), pick(operand2), operation, OXIDE).to_sorvex()


@pytest.mark.parametrize("operation", ["-", "+", "^"])
def test_one_empty_side_converts_the_other(operation):
    geometry = ext.ConstructiveSolid([box_solid(0, 1)], [], operation, OXIDE).to_sorvex().geometry
    assert isinstance(geometry, sorvex.Box)


def test_union_holds_shared_operands_once():
    a, b, c = box_solid(0, 1), box_solid(2, 3), box_solid(4, 5)
    group = ext.ConstructiveSolid([a, b], [b, c], "+", OXIDE).to_sorvex().geometry
    assert isinstance(group, sorvex.GeometryGroup) and len(group.geometries) == 3
    assert sorted(g.center[0] for g in group.geometries) == pytest.approx([0.5, 2.5, 4.5])


def test_nested_constructive_solid_with_polyhedron():
    inner = ext.ConstructiveSolid(box_solid(0, 2), box_solid(1, 3), "-")
    outer = ext.ConstructiveSolid([inner], [ext.Polyhedron(OXIDE, **TETRAHEDRON)], "*", OXIDE)
    clip = outer.to_sorvex().geometry
    assert isinstance(clip.geometry_a, sorvex.ClipOperation) and isinstance(clip.geometry_b, sorvex.TriangleMesh)


# ---- Polyhedra -----------------------------------------------------------------------------------------


def test_polyhedron_becomes_a_triangle_mesh():
    structure = ext.Polyhedron(OXIDE, **TETRAHEDRON).to_sorvex()
    assert structure.medium == OXIDE
    mesh = structure.geometry
    assert isinstance(mesh, sorvex.TriangleMesh) and mesh.triangles.shape == (4, 3, 3)
    assert _mesh_volume(mesh.triangles) == pytest.approx(1 / 6)


def test_degenerate_triangles_are_removed_before_the_retry():
    # the first face split at the middle of an edge, closed by a triangle without area
    vertices = TETRAHEDRON["vertices"] + [(0.5, 0, 0)]
    triangles = [(0, 2, 4), (4, 2, 1), (0, 4, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)]
    mesh = ext.Polyhedron(OXIDE, vertices, triangles).to_sorvex().geometry
    assert mesh.triangles.shape == (5, 3, 3)
    assert _mesh_volume(mesh.triangles) == pytest.approx(1 / 6)


def test_polyhedron_index_check():
    solid = ext.Polyhedron(OXIDE, **TETRAHEDRON)
    with pytest.raises(RuntimeError, match="Polyhedron is invalid."):
        solid.triangles = [(0, 1, 9)]  # refused, but kept
    with pytest.raises(RuntimeError, match="Polyhedron triangle index out of range."):
        solid.to_sorvex()


# ---- Structures from layout files and refinement settings ------------------------------------------


def layout_technology():
    spec = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {"optical": SILICON, "electrical": OXIDE}, (0, 0.22))
    return ext.Technology("T", "1", {}, [spec], {}, OXIDE)


def write_layout(path, *names):
    """A GDSII file with one top cell per name, each placing a shared child cell."""
    tech = layout_technology()
    child = ext.Component("child", tech)
    child.add((1, 0), ext.Rectangle((0, 0), (1, 1)))
    tops = []
    for index, name in enumerate(names):
        top = ext.Component(name, tech)
        top.add((1, 0), ext.Rectangle((0, 2 + index), (3, 2.5 + index)))
        top.add(ext.Reference(child))
        tops.append(top)
    ext.write_layout(str(path), *tops)
    return path


def test_structures_from_a_layout_with_one_top_cell(tmp_path):
    path = write_layout(tmp_path / "one.gds", "top")
    with warnings_as_errors():
        structures = ext.sorvex_structures_from_layout(path, layout_technology())
    assert len(structures) == 2 and all(isinstance(s, sorvex.Structure) for s in structures)
    assert all(s.medium == SILICON and isinstance(s.geometry, sorvex.Box) for s in structures)
    electrical = ext.sorvex_structures_from_layout(str(path), layout_technology(), classification="electrical")
    assert all(s.medium == OXIDE for s in electrical)
    (child,) = ext.sorvex_structures_from_layout(path, layout_technology(), cell_name="child")
    assert np.allclose(child.geometry.center, (0.5, 0.5, 0.11))
    assert ext.sorvex_structures_from_layout(path, layout_technology(), cell_name="missing") == []


@pytest.mark.parametrize("names, chosen", [(("_hidden", "visible"), "visible"), (("_a", "$b"), None)])
def test_structures_from_a_layout_with_several_top_cells(tmp_path, names, chosen):
    path = write_layout(tmp_path / "two.gds", *names)
    with pytest.warns(RuntimeWarning, match="Multiple top-level cells found. Loading '(.*)'.") as caught:
        structures = ext.sorvex_structures_from_layout(path, layout_technology())
    assert len(caught) == 1 and len(structures) == 2
    message = str(caught[0].message)
    assert message.endswith("Specify 'cell_name' to select a specific cell.")
    if chosen:
        assert f"Loading '{chosen}'." in message
    else:  # every name hidden: one of them is taken
        assert any(f"Loading '{name}'." in message for name in names)
    with warnings_as_errors(), pytest.raises(RuntimeWarning):
        ext.sorvex_structures_from_layout(path, layout_technology())


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        (dict(classification="Optical"), ValueError,
         "Argument 'classification' must be one of 'electrical' or 'optical'."),
        (dict(technology=5), TypeError, "Argument 'technology' must be a Technology instance."),
    ],
)
def test_structures_from_layout_argument_errors(tmp_path, kwargs, error, message):
    with pytest.raises(error, match=message):
        ext.sorvex_structures_from_layout(tmp_path / "never_opened.gds", **kwargs)


def test_structures_from_an_unreadable_layout(tmp_path):
    path = tmp_path / "bad.gds"
    path.write_bytes(b"not a layout file at all")
    with pytest.raises(RuntimeError):
        ext.sorvex_structures_from_layout(path, layout_technology())


class warnings_as_errors:
    def __enter__(self):
        import warnings

        self.context = warnings.catch_warnings()
        self.context.__enter__()
        warnings.simplefilter("error")

    def __exit__(self, *args):
        self.context.__exit__(*args)


@pytest.mark.parametrize("x, expected", [(5, 1.814285714285714), (6, 1.814285714285714), (30, 1.2), (10, 1.4333333333333333)])
def test_auto_scale_from_refinement(x, expected):
    assert ext._auto_scale_from_refinement(x) == pytest.approx(expected, rel=1e-15)


@pytest.mark.parametrize("x, expected", [(4, 2), (20, 6), (100, 150), (float("nan"), None), (1e300, None)])
def test_layer_steps_from_refinement(x, expected):
    assert ext._layer_steps_from_refinement(x) == expected


@pytest.mark.parametrize(
    "function, args, error, message",
    [
        ("_auto_scale_from_refinement", (), RuntimeError, "Expected 1 argument, got 0: _auto_scale_from_refinement "),
        ("_layer_steps_from_refinement", (1, 2), RuntimeError, "Expected 1 argument, got 2: _layer_steps_from_refinement "),
        ("_auto_scale_from_refinement", ("x",), TypeError, "must be real number"),
        ("_make_layer_refinement_spec", (1, 2), RuntimeError, "Expected 3 arguments, got 2: _make_layer_refinement_spec "),
        ("_make_layer_refinement_spec", (1, 2, "optical"), TypeError, "Argument 0 must be an ExtrusionSpec instance."),
        ("_make_layer_refinement_spec", ("spec", "two", "optical"), TypeError, "integer"),
        ("_make_layer_refinement_spec", ("spec", 2, 3), TypeError, "bad argument type"),
        ("_make_layer_refinement_spec", ("spec", 2, "Optical"), ValueError,
         "Argument 2 must be 'optical' or 'electrical'."),
    ],
)
def test_refinement_function_errors(function, args, error, message):
    args = tuple(layout_technology().extrusion_specs[0] if a == "spec" else a for a in args)
    with pytest.raises(error, match=message):
        getattr(ext, function)(*args)


def test_make_layer_refinement_spec():
    spec = layout_technology().extrusion_specs[0]
    refinement = ext._make_layer_refinement_spec(spec, 4, "optical")
    assert refinement.bounds == pytest.approx((0, 0.22)) and refinement.bounds_snapping == "lower"
    metal = ext.ExtrusionSpec(ext.MaskSpec((1, 0)), {"optical": SILICON, "electrical": sorvex.PEC}, (0, 0.22))
    stepped = ext._make_layer_refinement_spec(metal, 4, "electrical")
    assert stepped.bounds_snapping == "bounds" and stepped.min_steps_along_axis == pytest.approx(3.9)
