"""Component.extrude and Component.build_mask: 3D structures and mask polygons of a component."""

import warnings

import numpy as np
import pytest
import sorvex

from tessarindle import extension as ext

SILICON = sorvex.Medium(permittivity=12.0)
OXIDE = sorvex.Medium(permittivity=2.1)
METAL = sorvex.Medium(permittivity=-100.0)
CORE, SLAB = (1, 0), (2, 0)


def technology(*specs, name="T"):
    return ext.Technology(name, "1", {}, list(specs), {}, OXIDE)


def spec(mask, limits=(0, 0.22), angle=0, medium=SILICON):
    return ext.ExtrusionSpec(mask if isinstance(mask, ext.MaskSpec) else ext.MaskSpec(mask), medium, limits, angle)


def component(*specs, shapes=(), tech=None):
    c = ext.Component("c", tech or technology(*specs))
    for layer, shape in shapes:
        c.add(layer, shape)
    return c


def waveguide_spec():
    return ext.PortSpec("wg", 2, (-1, 1), path_profiles=[(0.5, 0, CORE)])


def bounds_of(polygons):
    points = np.concatenate([np.array(p.vertices) for p in polygons])
    return points.min(axis=0), points.max(axis=0)


def area(polygons):
    return sum(p.area() for p in polygons)


# ---- extrude --------------------------------------------------------------------------------------


def test_empty_component_extrudes_to_nothing():
    used = []
    assert component(spec(CORE)).extrude(used_extrusions=used) == []
    assert used == []


def test_layer_mask_gives_one_solid_per_shape_in_order():
    shapes = [(CORE, ext.Rectangle((0, 0), (1, 1))), (CORE, ext.Circle(1, (5, 0))), (SLAB, ext.Rectangle((0, 0), (9, 9)))]
    c = component(spec(ext.MaskSpec(CORE, dilation=0.1)), shapes=shapes)
    used = []
    solids = c.extrude(used_extrusions=used)
    assert [type(s.face) for s in solids] == [ext.Rectangle, ext.Circle]
    for solid, (_, shape) in zip(solids, shapes):
        assert solid.face == shape and solid.face is not shape
        assert np.allclose(solid.dilations, (0.1, 0.1)) and np.allclose(solid.limits, (0, 0.22))
        assert solid.axis == "z" and solid.medium == SILICON
    assert len(used) == 1 and used[0] == c.technology.extrusion_specs[0]


def test_negative_dilation_merges_and_erodes():
    shapes = [(CORE, ext.Rectangle((0, 0), (2, 1))), (CORE, ext.Rectangle((1, 0), (3, 1)))]
    solids = component(spec(ext.MaskSpec(CORE, dilation=-0.1)), shapes=shapes).extrude()
    assert len(solids) == 1
    assert np.allclose(solids[0].dilations, 0)
    assert solids[0].face.area() == pytest.approx(2.8 * 0.8)


def test_boolean_masks_build_constructive_solids():
    shapes = [(SLAB, ext.Rectangle((0, 0), (4, 4))), (CORE, ext.Rectangle((1, 1), (2, 2))),
              (CORE, ext.Rectangle((3, 3), (5, 5)))]
    difference, union = component(
        spec(ext.MaskSpec(SLAB) - ext.MaskSpec(CORE)), spec(ext.MaskSpec(SLAB) + ext.MaskSpec(CORE)),
        shapes=shapes).extrude()
    assert difference.operation == "-"
    assert len(difference.operand1) == 1 and len(difference.operand2) == 2
    assert union.operation == "+" and len(union.operand1) == 3 and not union.operand2
    assert isinstance(difference.to_sorvex().geometry, sorvex.ClipOperation)


def test_translated_operands_move_the_faces():
    mask = ext.MaskSpec([ext.MaskSpec(CORE, translation=(1, 0)), ext.MaskSpec(SLAB)], [], "+", translation=(0, 2))
    shapes = [(CORE, ext.Rectangle((0, 0), (1, 1))), (SLAB, ext.Rectangle((5, 5), (6, 6)))]
    (solid,) = component(spec(mask), shapes=shapes).extrude()
    faces = sorted((tuple(s.face.center) for s in solid.operand1))
    assert np.allclose(faces, [(1.5, 2.5), (5.5, 7.5)])


@pytest.mark.parametrize("angle, heal", [(8, False), (0, 0.05)])
def test_sloped_walls_and_healing_take_the_polygon_route(angle, heal):
    shapes = [(CORE, ext.Rectangle((0, 0), (2, 1))), (CORE, ext.Rectangle((1, 0), (3, 1)))]
    c = component(spec(CORE, limits=(0, 0.5), angle=angle), shapes=shapes)
    solids = c.extrude(heal=heal)
    assert solids
    if angle:
        assert all(isinstance(s, ext.Polyhedron) for s in solids)
    else:
        # the polygons are merged before they are extruded
        assert len(solids) == 1 and isinstance(solids[0].face, ext.Polygon)


def test_bounding_box_mask_grows_with_the_port_extension():
    c = component(spec(ext.MaskSpec(), medium=OXIDE), shapes=[(CORE, ext.Rectangle((0, -0.25), (5, 0.25)))])
    c.add_port(ext.Port((0, 0), 0, waveguide_spec()))
    (plain,) = c.extrude()
    assert plain.face == ext.Rectangle((0, -1), (5, 1))  # the port's width counts
    (extended,) = c.extrude(port_extension=1)
    assert extended.face == ext.Rectangle((-1, -2), (6, 2))


def test_port_extension_merges_with_the_waveguide_and_is_undone():
    waveguide = ext.Rectangle((0, -0.25), (5, 0.25))
    c = component(spec(CORE), shapes=[(CORE, waveguide)])
    c.add_port(ext.Port((0, 0), 0, waveguide_spec()))
    c.add_port(ext.Port((5, 0), 180, waveguide_spec()))
    c.add_port(ext.Port((2, 0), 90, waveguide_spec(), extended=False))
    before = c.structures
    (solid,) = c.extrude(port_extension=1)
    assert solid.face.area() == pytest.approx(7 * 0.5)
    lo, hi = bounds_of([solid.face])
    assert np.allclose(lo, (-1, -0.25)) and np.allclose(hi, (6, 0.25))
    assert c.structures == before and c.structures[CORE][0] is waveguide


def test_port_extension_without_overlap_is_a_separate_path_and_new_layers_go():
    c = component(spec(CORE), spec(SLAB), shapes=[(CORE, ext.Rectangle((3, -0.25), (5, 0.25)))])
    c.add_port(ext.Port((0, 0), 0, ext.PortSpec("p", 2, (-1, 1), path_profiles=[(0.5, 0, CORE), (2, 0, SLAB)])))
    before = c.structures
    solids = c.extrude(port_extension=1)
    faces = [s.face for s in solids]
    assert sum(isinstance(f, ext.Path) for f in faces) == 2 and len(faces) == 3
    assert c.structures == before and SLAB not in c.structures


def test_different_technologies_give_a_single_warning():
    c = component(spec(CORE), shapes=[(CORE, ext.Rectangle((0, 0), (1, 1)))])
    for name in "UV":
        child = ext.Component(name, technology(spec(CORE), name=name))
        child.add(CORE, ext.Rectangle((0, 0), (1, 1)))
        c.add_reference(ext.Reference(child, (3, 0)))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        solids = c.extrude()
    texts = [str(w.message) for w in caught]
    assert len(texts) == 1 and "differs from this component's. Extrusion might lead to unexpected results." in texts[0]
    assert len(solids) == 3


def test_electrical_classification_and_argument_errors():
    pair = {"optical": SILICON, "electrical": METAL}
    c = component(ext.ExtrusionSpec(ext.MaskSpec(CORE), pair, (0, 1)), shapes=[(CORE, ext.Rectangle((0, 0), (1, 1)))])
    assert c.extrude(classification="electrical")[0].medium == METAL
    assert c.extrude()[0].medium == SILICON
    with pytest.raises(ValueError, match="Argument 'classification' must be one of 'electrical' or 'optical'."):
        c.extrude(classification="thermal")

    class Untruthful:
        def __bool__(self):
            raise ValueError("no")

    with pytest.raises(RuntimeError, match="Unable to get truth value from 'heal'."):
        c.extrude(heal=Untruthful())


def test_many_leaves_fall_back_to_polygons():
    shapes = [(SLAB, ext.Rectangle((0, 0), (300, 2)))] + [
        (CORE, ext.Rectangle((3 * i, 0.5), (3 * i + 1, 1.5))) for i in range(100)]
    (solid, *rest) = component(spec(ext.MaskSpec(SLAB) - ext.MaskSpec(CORE)), shapes=shapes).extrude()
    assert not rest and isinstance(solid, ext.Extruded)
    assert solid.face.area() == pytest.approx(600 - 100)


# ---- build_mask ------------------------------------------------------------------------------------


def test_layer_masks():
    single = ext.Polygon([(0, 0), (0, 1), (1, 1), (1, 0)])  # clockwise: kept as given
    c = component(shapes=[(CORE, single), (SLAB, ext.Rectangle((0, 0), (2, 1))), (SLAB, ext.Rectangle((1, 0), (3, 1)))])
    (polygon,) = c.build_mask(CORE)
    assert polygon == single
    (merged,) = c.build_mask(SLAB)
    assert merged.area() == pytest.approx(3)
    assert c.build_mask((7, 0)) == []
    assert c.build_mask(ext.MaskSpec((7, 0), dilation=1, translation=(1, 1))) == []
    # shapes closer than twice the dilation merge
    c.add(CORE, ext.Rectangle((1.15, 0), (2, 1)))
    assert len(c.build_mask(ext.MaskSpec(CORE, dilation=0.1))) == 1
    assert len(c.build_mask(CORE)) == 2


def test_bounding_box_mask_includes_ports_and_ignores_dilation():
    c = component(shapes=[(CORE, ext.Rectangle((0, -0.25), (5, 0.25)))])
    c.add_port(ext.Port((0, 0), 0, waveguide_spec()))
    (box,) = c.build_mask(ext.MaskSpec())
    assert box.area() == pytest.approx(10)
    (moved,) = c.build_mask(ext.MaskSpec([], [], "+", dilation=1, translation=(1, 0)))
    lo, hi = bounds_of([moved])
    assert np.allclose(lo, (1, -1)) and np.allclose(hi, (6, 1))


@pytest.mark.parametrize(
    "operand1, operand2, operation, expected_area",
    [
        ([CORE], [(9, 0)], "*", 0),
        ([(9, 0)], [CORE], "*", 0),
        ([(9, 0)], [CORE], "-", 0),
        ([(9, 0)], [CORE], "+", 1),
        ([(9, 0)], [CORE], "^", 1),
        ([CORE], [SLAB], "-", 0.5),
        ([(9, 0)], [CORE, SLAB], "+", 1.5),
    ],
)
def test_boolean_masks_with_empty_sides(operand1, operand2, operation, expected_area):
    c = component(shapes=[(CORE, ext.Rectangle((0, 0), (1, 1))), (SLAB, ext.Rectangle((0.5, 0), (1.5, 1)))])
    polygons = c.build_mask(ext.MaskSpec(operand1, operand2, operation))
    assert area(polygons) == pytest.approx(expected_area)


def test_one_polygon_against_nothing_is_returned_unchanged():
    single = ext.Polygon([(0, 0), (0, 1), (1, 1), (1, 0)])
    c = component(shapes=[(CORE, single)])
    assert c.build_mask(ext.MaskSpec([(9, 0)], [CORE], "+")) == [single]
    assert c.build_mask(ext.MaskSpec([CORE], [(9, 0)], "-")) == [single]


def test_heal_arguments_and_mask_errors():
    notch = ext.Polygon([(0, 0), (4, 0), (4, 1), (2.01, 1), (2.01, 0.5), (1.99, 0.5), (1.99, 1), (0, 1)])
    c = component(shapes=[(CORE, notch)])
    assert c.build_mask(CORE, heal=False) == c.build_mask(CORE)
    healed = c.build_mask(CORE, heal=0.1)
    assert area(healed) == pytest.approx(4, abs=1e-3)
    assert area(c.build_mask(CORE, heal=True)) == pytest.approx(4, abs=0.011)
    with pytest.raises(TypeError, match="Argument 'mask_spec' must be an instance of MaskSpec or layer."):
        c.build_mask(5)
    with pytest.raises(TypeError):
        c.build_mask(CORE, heal="wide")


def test_layer_names_come_from_the_component_technology():
    tech = ext.Technology("T", "1", {"CORE": ext.LayerSpec(CORE, "core")}, [], {}, OXIDE)
    c = component(tech=tech, shapes=[(CORE, ext.Rectangle((0, 0), (1, 1)))])
    assert c.build_mask("CORE") == c.build_mask(CORE) and len(c.build_mask("CORE")) == 1
    with pytest.raises(TypeError, match="Argument 'mask_spec' must be an instance of MaskSpec or layer."):
        c.build_mask("UNKNOWN")
