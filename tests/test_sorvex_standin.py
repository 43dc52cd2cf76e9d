"""The bundled simulation package: API surface, value semantics and byte form."""

import copy
import importlib
import json
import math
import os
import subprocess
import sys
from collections.abc import Mapping

import numpy as np
import pytest

import sorvex
from sorvex import serialization
from sorvex.components.base import SorvexBaseModel

EPSILON_0 = 8.8541878128e-18

# ---------------------------------------------------------------------------
# Sample objects: one per serialisable class, built with the keywords that the
# native module uses where it builds that class.


def _square(side=1.0):
    return np.array([[0.0, 0.0], [side, 0.0], [side, side], [0.0, side]])


def _tetrahedron():
    p = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=float)
    return p[[[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]]]


def _samples():
    medium = sorvex.Medium(permittivity=2.1)
    box = sorvex.Box(center=(0.0, 1.0, 0.5), size=(2.0, 0.0, 1.0))
    pulse = sorvex.GaussianPulse.from_frequency_range(fmin=1.9e14, fmax=2.1e14)
    sort_spec = sorvex.ModeSortSpec(filter_key="TE_fraction", filter_reference=0.5)
    mode_spec = sorvex.ModeSpec(
        num_modes=2, target_neff=2.5, sort_spec=sort_spec, angle_theta=0.1, angle_phi=0.0,
        bend_axis=1, bend_radius=-5.0, num_pml=(12, 12), group_index_step=False,
        angle_rotation=True, precision="double",
    )
    finder = sorvex.CornerFinderSpec(medium="metal")
    refinement = sorvex.GridRefinement(num_cells=2, dl=0.05)
    layer_spec = sorvex.LayerRefinementSpec.from_layer_bounds(
        axis=2, bounds=(0.0, 0.5), bounds_snapping="bounds", min_steps_along_axis=4.9,
        corner_finder=finder, corner_refinement=refinement, refinement_inside_sim_only=False,
    )
    grid = sorvex.GridSpec.auto(
        wavelength=1.55, max_scale=1.2, min_steps_per_wvl=10.0, min_steps_per_sim_size=10.0,
        layer_refinement_specs=(layer_spec,),
    )
    slab = sorvex.ComplexPolySlabBase(
        axis=2, sidewall_angle=0.1, reference_plane="top", slab_bounds=(0.0, 0.22),
        dilation=0.01, vertices=_square(),
    )
    cylinder = sorvex.Cylinder(
        center=(0.0, 0.0, 0.1), radius=1.5, length=0.2, sidewall_angle=0.0, axis=2,
        reference_plane="top",
    )
    clip = sorvex.ClipOperation(geometry_a=cylinder, geometry_b=box, operation="difference")
    structure = sorvex.Structure(geometry=clip, medium=medium)
    simulation = sorvex.Simulation(
        structures=[structure], medium=sorvex.Medium(), grid_spec=grid, center=(0.0, 0.0, 0.0),
        size=(2.0, 0.5, 1.0), boundary_spec=sorvex.BoundarySpec.all_sides(sorvex.Periodic()),
        run_time=1e-12,
    )
    voltage = sorvex.AxisAlignedVoltageIntegral(
        center=(0.0, 0.0, 0.5), size=(0.0, 0.0, 1.0), sign="+",
        extrapolate_to_endpoints=True, snap_path_to_grid=True,
    )
    current = sorvex.Custom2DCurrentIntegral(
        axis=0, position=0.0, vertices=np.array([[0, 0], [1, 0], [1, 1], [0, 0]], dtype=float),
    )
    return [
        medium,
        sorvex.LossyMetalMedium(conductivity=58.0, frequency_range=(1e9, 1e11)),
        sorvex.PEC,
        box,
        cylinder,
        sorvex.PolySlab(vertices=_square(), slab_bounds=(0.0, 1.0)),
        slab,
        sorvex.TriangleMesh.from_triangles(_tetrahedron()),
        sorvex.GeometryGroup(geometries=[box, slab]),
        clip,
        box.rotated(0.5, 2).translated(1.0, 2.0, 3.0),
        sorvex.MeshOverrideStructure(geometry=box, dl=(0.01, None, 0.02), enforce=True),
        structure,
        sorvex.AutoGrid(),
        finder,
        refinement,
        layer_spec,
        grid,
        sorvex.PML(num_layers=8),
        sorvex.Periodic(),
        sorvex.PECBoundary(),
        sorvex.Boundary(plus=sorvex.PML(), minus=sorvex.PECBoundary()),
        sorvex.BoundarySpec.all_sides(sorvex.Periodic()),
        pulse,
        sort_spec,
        mode_spec,
        sorvex.ModeSource(
            mode_spec=mode_spec, source_time=pulse, center=(0.0, 0.0, 0.0), size=(0.0, 2.0, 1.0),
            direction="+", mode_index=1, num_freqs=3, name=None,
        ),
        sorvex.GaussianBeam(
            source_time=pulse, num_freqs=1, center=(0.0, 0.0, 2.0), size=(4.0, 4.0, 0.0),
            direction="-", angle_theta=0.2, angle_phi=0.0, pol_angle=0.0, waist_radius=5.2,
            waist_distance=0.0, name="fiber",
        ),
        sorvex.ModeMonitor(
            freqs=[1.9e14, 2e14], mode_spec=mode_spec, store_fields_direction="-",
            center=(0.0, 0.0, 0.0), size=(0.0, 2.0, 1.0), name="P0",
        ),
        sorvex.GaussianOverlapMonitor(
            name="fiber", freqs=np.array([2e14]), center=(0.0, 0.0, 2.0), size=(4.0, 4.0, 0.0),
            angle_theta=0.2, angle_phi=0.0, pol_angle=0.0, waist_radius=5.2, waist_distance=0.0,
        ),
        simulation,
        sorvex.plugins.mode.ModeSolver(
            simulation=simulation, plane=box, freqs=(2e14,), mode_spec=mode_spec, direction="+",
        ),
        voltage,
        sorvex.AxisAlignedCurrentIntegral(
            center=(0.0, 0.0, 0.5), size=(1.0, 0.0, 1.0), sign="-", snap_contour_to_grid=False,
        ),
        sorvex.Custom2DVoltageIntegral(axis=1, position=0.5, vertices=[[0.0, 0.0], [1.0, 1.0]]),
        current,
        sorvex.ImpedanceCalculator(voltage_integral=voltage, current_integral=current),
        sorvex.ImpedanceCalculator(voltage_integral=None, current_integral=current),
        sorvex.Medium(
            permittivity=3.0,
            attrs={"z": 1 - 2j, "raw": b"\x00\x01\xff", "inf": -math.inf, "nan": math.nan,
                   "nested": {"list": [1, 2.5, "x", None, True]}, "model": box},
        ),
    ]


SAMPLES = _samples()


def _id(obj):
    return type(obj).__name__


# ---------------------------------------------------------------------------
# API surface used at import time by the native module


def _resolve(path):
    """Follow a dotted attribute chain from the package, as the native module does."""
    obj = sorvex
    for name in path.split("."):
        obj = getattr(obj, name)
    return obj


FETCHED_ATTRIBUTES = [
    "config.logging",
    "components.base.SorvexBaseModel",
    "components.geometry.polyslab.ComplexPolySlabBase",
    "Box", "Cylinder", "PolySlab", "TriangleMesh", "GeometryGroup", "ClipOperation",
    "Transformed", "MeshOverrideStructure",
    "GridSpec.auto", "LayerRefinementSpec.from_layer_bounds",
    "CornerFinderSpec", "GridRefinement", "ModeSpec", "ModeSortSpec", "Structure", "Simulation",
    "ModeMonitor", "GaussianOverlapMonitor", "ModeSource", "GaussianBeam",
    "GaussianPulse.from_frequency_range", "Medium", "LossyMetalMedium", "material_library", "PEC",
    "BoundarySpec.all_sides", "Periodic",
    "AxisAlignedVoltageIntegral", "AxisAlignedCurrentIntegral", "Custom2DVoltageIntegral",
    "Custom2DCurrentIntegral", "ImpedanceCalculator",
]


@pytest.mark.parametrize("path", FETCHED_ATTRIBUTES)
def test_fetched_attribute_chains_resolve(path):
    assert _resolve(path) is not None


def test_modules_imported_by_name():
    mode = importlib.import_module("sorvex.plugins.mode")
    web = importlib.import_module("sorvex.web")
    assert issubclass(mode.ModeSolver, SorvexBaseModel)
    assert issubclass(web.WebError, Exception)
    assert not issubclass(web.WebError, SorvexBaseModel)
    with pytest.raises(web.WebError):
        web.http_get("https://example.com", timeout=1)


def test_import_time_calls():
    default = sorvex.Medium()
    assert default.permittivity == 1.0 and default.is_pec is False
    periodic = sorvex.BoundarySpec.all_sides(sorvex.Periodic())
    assert {periodic.x.plus, periodic.y.minus, periodic.z.plus} == {sorvex.Periodic()}
    with pytest.raises(TypeError):
        sorvex.BoundarySpec.all_sides("periodic")
    assert isinstance(sorvex.material_library, Mapping)


def test_model_classes_share_the_base_class():
    for cls in serialization.ALLOWED_CLASSES.values():
        assert issubclass(cls, SorvexBaseModel)
    for obj in (sorvex.PEC, sorvex.Medium(), *sorvex.material_library["Cu"].values()):
        assert isinstance(obj, SorvexBaseModel)


@pytest.mark.parametrize("value", ["CRITICAL", "warning", "DEBUG"])
def test_logging_level_round_trip(value):
    logging = sorvex.config.logging
    kept = logging.level
    try:
        logging.level = value
        assert logging.level == value.upper()
    finally:
        logging.level = kept
    assert logging.level == kept


@pytest.mark.parametrize("value", ["LOUD", "", None, 10])
def test_logging_level_refuses_unknown_levels(value):
    kept = sorvex.config.logging.level
    with pytest.raises(ValueError):
        sorvex.config.logging.level = value
    assert sorvex.config.logging.level == kept


# ---------------------------------------------------------------------------
# Byte form


def test_samples_cover_every_serialisable_class():
    assert {type(obj).__name__ for obj in SAMPLES} == set(serialization.ALLOWED_CLASSES)


@pytest.mark.parametrize("obj", SAMPLES, ids=_id)
def test_byte_form_round_trip(obj):
    data = serialization.to_bytes(obj)
    assert data.startswith(b"\x00\x00")
    rebuilt = serialization.from_bytes(data)
    assert type(rebuilt) is type(obj)
    assert rebuilt == obj and hash(rebuilt) == hash(obj)
    assert serialization.to_bytes(rebuilt) == data
    assert obj.to_bytes() == data
    assert type(obj).from_bytes(data) == obj
    # The JSON form is the parsed text behind the prefix, and reads back too.
    doc = obj.to_json()
    assert doc == json.loads(data[2:].decode("utf-8"))
    assert serialization.from_json(doc) == obj


@pytest.mark.parametrize("obj", SAMPLES, ids=_id)
def test_byte_form_is_strict_canonical_json(obj):
    text = serialization.to_bytes(obj)[2:].decode("utf-8")
    doc = json.loads(text, parse_constant=lambda name: pytest.fail(f"non-strict JSON: {name}"))
    assert doc["type"] == type(obj).__name__
    assert text == json.dumps(doc, sort_keys=True, separators=(",", ":"), ensure_ascii=False)


def test_byte_form_of_a_medium_is_exact():
    assert sorvex.Medium(permittivity=2.0).to_bytes() == (
        b'\x00\x00{"attrs":{"type":"dict","value":{}},"conductivity":0.0,'
        b'"name":null,"permittivity":2.0,"type":"Medium"}'
    )


@pytest.mark.parametrize(
    "value, encoded",
    [
        (1 - 2j, {"type": "complex", "real": 1.0, "imag": -2.0}),
        (complex(math.inf, 0), {"type": "complex", "real": {"type": "float", "value": "inf"}, "imag": 0.0}),
        (math.nan, {"type": "float", "value": "nan"}),
        (-math.inf, {"type": "float", "value": "-inf"}),
        (b"\x00\xff", {"type": "bytes", "value": "AP8="}),
        ({"k": (1, 2)}, {"type": "dict", "value": {"k": [1, 2]}}),
        (np.array([[1, 2], [3, 4]], dtype=np.int64), [[1, 2], [3, 4]]),
        (np.float32(0.5), 0.5),
        ("µm", "µm"),
    ],
    ids=["complex", "complex-inf", "nan", "-inf", "bytes", "dict", "ndarray", "np-scalar", "text"],
)
def test_value_encoding(value, encoded):
    assert serialization.encode_value(value) == encoded
    obj = sorvex.Box(size=(1, 1, 1), attrs={"v": value})
    rebuilt = serialization.from_bytes(obj.to_bytes())
    assert rebuilt == obj
    assert rebuilt.to_json()["attrs"]["value"]["v"] == encoded


def test_non_utf8_text_is_written_unescaped():
    data = sorvex.Medium(name="Ω-layer").to_bytes()
    assert "Ω-layer".encode("utf-8") in data


@pytest.mark.parametrize(
    "first, second",
    [
        (sorvex.Medium(permittivity=2), sorvex.Medium(permittivity=2.0)),
        (sorvex.Medium(permittivity=np.float64(2.0)), sorvex.Medium(permittivity=2.0)),
        (sorvex.Medium(), sorvex.Medium(permittivity=1.0, conductivity=0.0, name=None, attrs={})),
        (sorvex.Box(size=[1, 2, 3]), sorvex.Box(center=np.zeros(3), size=(1.0, 2.0, 3.0))),
        (
            sorvex.PolySlab(vertices=_square().tolist(), slab_bounds=[0, 1]),
            sorvex.PolySlab(vertices=_square(), slab_bounds=(0.0, 1.0)),
        ),
        (
            sorvex.Medium(attrs={"b": 1, "a": [1, 2]}),
            sorvex.Medium(attrs={"a": np.array([1, 2]), "b": np.int32(1)}),
        ),
        (
            sorvex.ModeMonitor(freqs=np.array([1e14, 2e14]), mode_spec=sorvex.ModeSpec(), size=(0, 1, 1)),
            sorvex.ModeMonitor(freqs=[1e14, 2e14], mode_spec=sorvex.ModeSpec(), size=(0, 1, 1)),
        ),
    ],
)
def test_equal_objects_give_equal_bytes(first, second):
    assert first is not second
    assert first == second and hash(first) == hash(second)
    assert first.to_bytes() == second.to_bytes()
    assert {first: "x"}[second] == "x"


@pytest.mark.parametrize(
    "first, second",
    [
        (sorvex.Medium(permittivity=2.0), sorvex.Medium(permittivity=2.0000001)),
        (sorvex.Periodic(), sorvex.PECBoundary()),
        (
            sorvex.PolySlab(vertices=_square(), slab_bounds=(0, 1)),
            sorvex.ComplexPolySlabBase(vertices=_square(), slab_bounds=(0, 1)),
        ),
        (sorvex.Medium(attrs={"v": 1}), sorvex.Medium(attrs={"v": 1.0})),
        (sorvex.Medium(attrs={"v": 1}), sorvex.Medium(attrs={"v": True})),
        (sorvex.Medium(attrs={"v": "1"}), sorvex.Medium(attrs={"v": b"1"})),
    ],
)
def test_different_objects_differ(first, second):
    assert first != second
    assert first.to_bytes() != second.to_bytes()


def test_bytes_do_not_depend_on_the_process():
    script = (
        "import sys, tessarindle, sorvex; sys.stdout.buffer.write("
        "sorvex.Simulation(size=(1, 2, 3), run_time=1e-12, structures=[sorvex.Structure("
        "geometry=sorvex.Box(size=(1, 1, 1)), medium=sorvex.PEC, name='s')]).to_bytes())"
    )
    outputs = set()
    for seed in ("1", "2"):
        env = dict(os.environ, PYTHONHASHSEED=seed)
        outputs.add(subprocess.run([sys.executable, "-c", script], env=env, check=True,
                                   capture_output=True).stdout)
    expected = sorvex.Simulation(
        size=(1, 2, 3), run_time=1e-12,
        structures=[sorvex.Structure(geometry=sorvex.Box(size=(1, 1, 1)), medium=sorvex.PEC, name="s")],
    ).to_bytes()
    assert outputs == {expected}


def test_reads_json_written_by_other_writers():
    # Different key order, whitespace, integer numbers and omitted defaults.
    data = b'\x00\x00 { "permittivity" : 2 ,\n "type" : "Medium" } '
    medium = serialization.from_bytes(data)
    assert medium == sorvex.Medium(permittivity=2.0)
    assert medium.to_bytes() == sorvex.Medium(permittivity=2.0).to_bytes()
    assert serialization.from_bytes(bytearray(data)) == medium
    assert serialization.from_bytes(memoryview(data)) == medium


class _Foreign(sorvex.Medium):
    """A subclass defined outside the package."""


@pytest.mark.parametrize(
    "value",
    [42, "Medium", None, _Foreign(permittivity=2.0), sorvex.Medium(attrs={"x": _Foreign()})],
    ids=["int", "str", "None", "foreign-class", "nested-foreign-class"],
)
def test_to_bytes_refuses_unserialisable_objects(value):
    with pytest.raises(TypeError):
        serialization.to_bytes(value)


def test_foreign_subclass_is_not_equal_to_package_class():
    assert _Foreign(permittivity=2.0) != sorvex.Medium(permittivity=2.0)
    assert sorvex.Medium(attrs={"m": _Foreign()}) != sorvex.Medium(attrs={"m": sorvex.Medium()})


def _doc(text):
    return b"\x00\x00" + text.encode("utf-8")


MALFORMED = {
    "empty": b"",
    "one-zero-byte": b"\x00",
    "prefix-only": b"\x00\x00",
    "no-prefix": b'{"type":"Medium"}',
    "wrong-prefix": b'\x00\x01{"type":"Medium"}',
    "base64-form": b"AAB7InR5cGUiOiJNZWRpdW0ifQ==",
    "invalid-utf8": b'\x00\x00{"type":"Medium","name":"\xff"}',
    "invalid-json": _doc('{"type":"Medium",}'),
    "trailing-data": _doc('{"type":"Medium"} {}'),
    "nan-literal": _doc('{"type":"Medium","permittivity":NaN}'),
    "infinity-literal": _doc('{"type":"Medium","permittivity":Infinity}'),
    "overflowing-number": _doc('{"type":"Medium","permittivity":1e400}'),
    "top-level-array": _doc('[{"type":"Medium"}]'),
    "top-level-number": _doc("1"),
    "missing-type": _doc('{"permittivity":2.0}'),
    "non-string-type": _doc('{"type":3}'),
    "unknown-type": _doc('{"type":"Nonexistent"}'),
    "module-path": _doc('{"type":"os.system"}'),
    "dunder-name": _doc('{"type":"__builtins__"}'),
    "abstract-base": _doc('{"type":"SorvexBaseModel"}'),
    "non-serialisable-base": _doc('{"type":"Geometry"}'),
    "reserved-tag-at-top": _doc('{"type":"complex","real":1,"imag":0}'),
    "duplicate-key": _doc('{"type":"Medium","permittivity":2,"permittivity":3}'),
    "unknown-field": _doc('{"type":"Medium","color":"red"}'),
    "missing-required-field": _doc('{"type":"Box"}'),
    "wrong-field-type": _doc('{"type":"Medium","permittivity":"high"}'),
    "invalid-field-value": _doc('{"type":"Box","size":[1,-1,1]}'),
    "nested-unknown-type": _doc('{"type":"Structure","geometry":{"type":"Sphere"},"medium":{"type":"Medium"}}'),
    "nested-wrong-class": _doc('{"type":"Structure","geometry":{"type":"Medium"},"medium":{"type":"Medium"}}'),
    "complex-extra-key": _doc('{"type":"Medium","attrs":{"type":"dict","value":{"z":{"type":"complex","real":1,"imag":0,"x":1}}}}'),
    "complex-text-part": _doc('{"type":"Medium","attrs":{"type":"dict","value":{"z":{"type":"complex","real":"1","imag":0}}}}'),
    "bad-float-tag": _doc('{"type":"Medium","attrs":{"type":"dict","value":{"f":{"type":"float","value":"NaN"}}}}'),
    "bad-base64": _doc('{"type":"Medium","attrs":{"type":"dict","value":{"b":{"type":"bytes","value":"***"}}}}'),
    "dict-tag-with-list": _doc('{"type":"Medium","attrs":{"type":"dict","value":[1]}}'),
    "untagged-object-field": _doc('{"type":"Medium","attrs":{"a":1}}'),
    "deep-array-nesting": _doc('{"type":"Medium","attrs":{"type":"dict","value":{"x":' + "[" * 100000 + "]" * 100000 + "}}}"),
    "deep-model-nesting": _doc(
        '{"type":"GeometryGroup","geometries":[' * 300 + '{"type":"Box","size":[1,1,1]}' + "]}" * 300
    ),
}


@pytest.mark.parametrize("data", MALFORMED.values(), ids=MALFORMED.keys())
def test_from_bytes_refuses_malformed_data(data):
    with pytest.raises(ValueError):
        serialization.from_bytes(data)


@pytest.mark.parametrize("data", ['\x00\x00{"type":"Medium"}', None, 12, ["\x00"]], ids=["str", "None", "int", "list"])
def test_from_bytes_requires_bytes(data):
    with pytest.raises(TypeError):
        serialization.from_bytes(data)


def test_typed_from_bytes_checks_the_class():
    with pytest.raises(ValueError):
        sorvex.Box.from_bytes(sorvex.Medium().to_bytes())
    assert sorvex.Geometry.from_bytes(sorvex.Box(size=(1, 1, 1)).to_bytes()) == sorvex.Box(size=(1, 1, 1))


def test_moderate_nesting_round_trips():
    geometry = sorvex.Box(size=(1, 1, 1))
    for _ in range(40):
        geometry = sorvex.GeometryGroup(geometries=[geometry])
    assert serialization.from_bytes(geometry.to_bytes()) == geometry


# ---------------------------------------------------------------------------
# Value semantics


@pytest.mark.parametrize("obj", SAMPLES, ids=_id)
def test_copies_are_equal_new_objects(obj):
    memo = {id(object()): object()}
    copies = [obj.copy(), obj.copy(False), obj.copy(True), obj.copy(deep=True), copy.copy(obj),
              copy.deepcopy(obj), copy.deepcopy(obj, memo)]
    for duplicate in copies:
        assert duplicate == obj and duplicate is not obj
        assert duplicate.to_bytes() == obj.to_bytes()


def test_deep_copy_duplicates_nested_models_and_shallow_copy_shares_them():
    structure = sorvex.Structure(geometry=sorvex.Box(size=(1, 1, 1)), medium=sorvex.Medium())
    assert structure.copy(False).geometry is structure.geometry
    assert structure.copy(True).geometry is not structure.geometry
    assert copy.deepcopy(structure).medium is not structure.medium
    shared = [structure, structure]
    copied = copy.deepcopy(shared)
    assert copied[0] is copied[1] and copied[0] == structure


def test_copy_with_updates_validates():
    medium = sorvex.Medium(permittivity=2.0)
    assert medium.copy(permittivity=3.0) == sorvex.Medium(permittivity=3.0)
    assert medium.permittivity == 2.0
    with pytest.raises(TypeError):
        medium.copy(colour="red")
    with pytest.raises(ValueError):
        medium.copy(conductivity=-1.0)


@pytest.mark.parametrize("obj", [sorvex.Medium(), sorvex.Box(size=(1, 1, 1)), sorvex.PEC], ids=_id)
def test_models_are_immutable(obj):
    with pytest.raises(AttributeError):
        obj.name = "changed"
    with pytest.raises(AttributeError):
        obj.new_attribute = 1
    with pytest.raises(AttributeError):
        del obj.attrs


def test_container_fields_are_immutable():
    slab = sorvex.PolySlab(vertices=_square(), slab_bounds=(0, 1))
    with pytest.raises(ValueError):
        slab.vertices[0, 0] = 5.0
    source = _square()
    slab = sorvex.PolySlab(vertices=source, slab_bounds=(0, 1))
    source[0, 0] = -1.0
    assert slab.vertices[0, 0] == 0.0
    medium = sorvex.Medium(attrs={"items": [1, 2]})
    assert medium.attrs["items"] == (1, 2)
    with pytest.raises(TypeError):
        medium.attrs["other"] = 1
    with pytest.raises(ValueError):
        copy.deepcopy(slab).vertices[0, 0] = 1.0


def test_constructor_keywords_become_attributes():
    for obj in SAMPLES:
        fields = obj.fields()
        assert "type" not in fields
        for name, value in fields.items():
            assert getattr(obj, name) is value


@pytest.mark.parametrize(
    "build, error",
    [
        (lambda: sorvex.Medium(2.0), TypeError),
        (lambda: sorvex.Medium(permitivity=2.0), TypeError),
        (lambda: sorvex.Medium(permittivity=math.nan), ValueError),
        (lambda: sorvex.Medium(permittivity=True), TypeError),
        (lambda: sorvex.Medium(name=3), TypeError),
        (lambda: sorvex.Medium(attrs=[1]), TypeError),
        (lambda: sorvex.Medium(attrs={1: 2}), TypeError),
        (lambda: sorvex.Medium(attrs={"x": object()}), TypeError),
        (lambda: sorvex.Medium(name="\ud800"), ValueError),
        (lambda: sorvex.Medium(attrs={"big": 2**64}), ValueError),
        (lambda: sorvex.ModeSpec(num_modes=2**70), ValueError),
        (lambda: sorvex.Box(), TypeError),
        (lambda: sorvex.Box(size=(1, 1)), ValueError),
        (lambda: sorvex.Box(size="abc"), TypeError),
        (lambda: sorvex.Cylinder(radius=1, length=1, axis=3), ValueError),
        (lambda: sorvex.Cylinder(radius=1, length=1, axis=1.0), TypeError),
        (lambda: sorvex.ClipOperation(operation="xor", geometry_a=sorvex.Box(size=(1, 1, 1)),
                                      geometry_b=sorvex.Box(size=(1, 1, 1))), ValueError),
        (lambda: sorvex.Structure(geometry=sorvex.Box(size=(1, 1, 1)), medium=2.0), TypeError),
        (lambda: sorvex.Structure(geometry=sorvex.Medium(), medium=sorvex.Medium()), TypeError),
        (lambda: sorvex.ModeSpec(bend_radius=5.0), ValueError),
        (lambda: sorvex.ModeSpec(num_modes=0), ValueError),
        (lambda: sorvex.ModeSpec(precision="quad"), ValueError),
        (lambda: sorvex.ModeMonitor(freqs=[], mode_spec=sorvex.ModeSpec(), size=(0, 1, 1)), ValueError),
        (lambda: sorvex.GaussianPulse.from_frequency_range(fmin=2e14, fmax=1e14), ValueError),
        (lambda: sorvex.GaussianPulse.from_frequency_range(fmin=math.nan, fmax=1e14), ValueError),
        (lambda: sorvex.GaussianPulse.from_frequency_range(fmin=0.0, fmax=1e14), ValueError),
        (lambda: sorvex.LayerRefinementSpec.from_layer_bounds(axis=2, bounds=(1.0, 0.0)), ValueError),
        (lambda: sorvex.AxisAlignedVoltageIntegral(size=(0, 0, 1), sign="+",
                                                   extrapolate_to_endpoints="yes"), TypeError),
        (lambda: sorvex.ImpedanceCalculator(), ValueError),
        (lambda: sorvex.ImpedanceCalculator(voltage_integral=sorvex.Medium()), TypeError),
        (lambda: sorvex.Simulation(size=(1, 1, 1), run_time=0.0), ValueError),
        (lambda: sorvex.Transformed(geometry=sorvex.Box(size=(1, 1, 1)), transform=np.zeros((4, 4))), ValueError),
        (lambda: sorvex.Transformed(geometry=sorvex.Box(size=(1, 1, 1)), transform=np.eye(3)), ValueError),
    ],
)
def test_invalid_arguments_raise_clear_errors(build, error):
    with pytest.raises(error) as info:
        build()
    assert str(info.value)


def test_cyclic_containers_are_refused():
    items = []
    items.append(items)
    with pytest.raises(ValueError):
        sorvex.Medium(attrs={"cycle": items})


def test_text_form_is_deterministic_and_short():
    assert repr(sorvex.Medium(permittivity=2.0)) == "Medium(permittivity=2.0)"
    assert repr(sorvex.Medium()) == "Medium()"
    assert serialization.to_str(sorvex.PEC) == "PECMedium()"
    mesh = sorvex.TriangleMesh.from_triangles(np.tile(_tetrahedron(), (10, 1, 1)))
    assert repr(mesh) == "TriangleMesh(triangles=array(shape=(40, 3, 3), dtype=float64))"
    for obj in SAMPLES:
        assert repr(obj) == repr(copy.deepcopy(obj))


# ---------------------------------------------------------------------------
# Media


@pytest.mark.parametrize(
    "medium, frequency, expected",
    [
        (sorvex.Medium(), 2e14, 1.0 + 0j),
        (sorvex.Medium(permittivity=12.3), 1.9e14, 12.3 + 0j),
        (sorvex.Medium(permittivity=4.2, conductivity=1e-3), 1e9,
         complex(4.2, 1e-3 / (2 * math.pi * 1e9 * EPSILON_0))),
        (sorvex.LossyMetalMedium(conductivity=58.0), 1e10,
         complex(1.0, 58.0 / (2 * math.pi * 1e10 * EPSILON_0))),
    ],
)
def test_eps_comp_diagonal(medium, frequency, expected):
    value = medium.eps_comp(0, 0, frequency)
    assert isinstance(value, complex)
    assert value == pytest.approx(expected, rel=1e-12)
    assert float(value.real) == pytest.approx(expected.real)
    assert medium.eps_comp(2, 2, np.float64(frequency)) == value
    assert medium.eps_comp(0, 1, frequency) == 0


@pytest.mark.parametrize(
    "args, error",
    [((3, 0, 1e14), ValueError), ((0, -1, 1e14), ValueError), ((0, 0, 0.0), ValueError),
     ((0, 0, -1e14), ValueError), ((0, 0, "1e14"), TypeError), ((0.0, 0, 1e14), TypeError)],
)
def test_eps_comp_refuses_bad_arguments(args, error):
    with pytest.raises(error):
        sorvex.Medium().eps_comp(*args)


def test_pec_has_no_finite_permittivity():
    assert sorvex.PEC.is_pec is True
    with pytest.raises(ValueError):
        sorvex.PEC.eps_comp(0, 0, 1e14)


def test_every_medium_has_is_pec():
    media = [obj for obj in SAMPLES if isinstance(obj, sorvex.AbstractMedium)]
    media += [v for variants in sorvex.material_library.values() for v in variants.values()]
    assert {type(m).__name__ for m in media} >= {"Medium", "LossyMetalMedium", "PECMedium"}
    for medium in media:
        assert medium.is_pec is isinstance(medium, sorvex.PECMedium)


@pytest.mark.parametrize(
    "material, variant, cls, permittivity",
    [
        ("cSi", "Li1993_293K", sorvex.Medium, 12.0),
        ("SiO2", "Palik_LowLoss", sorvex.Medium, 2.1),
        ("Cu", "JohnsonChristy1972", sorvex.LossyMetalMedium, None),
    ],
)
def test_material_library_entries(material, variant, cls, permittivity):
    variants = sorvex.material_library[material]
    assert isinstance(variants, Mapping)
    medium = variants[variant]
    assert type(medium) is cls
    assert medium is sorvex.material_library[material][variant]
    if permittivity is not None:
        assert medium.eps_comp(0, 0, 2e14).real == permittivity
    assert serialization.from_bytes(medium.to_bytes()) == medium


@pytest.mark.parametrize("keys", [("Unobtainium",), ("cSi", "Nonexistent"), ("cSi", 0)])
def test_material_library_missing_keys_raise_key_error(keys):
    with pytest.raises(KeyError):
        item = sorvex.material_library
        for key in keys:
            item = item[key]


def test_material_library_is_read_only():
    with pytest.raises(TypeError):
        sorvex.material_library["Au"] = {}
    with pytest.raises(TypeError):
        sorvex.material_library["cSi"]["other"] = sorvex.Medium()


# ---------------------------------------------------------------------------
# Geometry


def _apply(transformed, point):
    return (np.array(transformed.transform) @ np.append(point, 1.0))[:3]


BOX = sorvex.Box(size=(1, 2, 3))
GEOMETRIES = [obj for obj in SAMPLES if isinstance(obj, sorvex.Geometry)]


@pytest.mark.parametrize("geometry", GEOMETRIES, ids=_id)
def test_every_geometry_transforms(geometry):
    for moved in (geometry.translated(1, 2, 3), geometry.rotated(0.3, 1), geometry.scaled(1, 2, 1)):
        assert isinstance(moved, sorvex.Transformed)
        assert isinstance(moved.geometry, sorvex.Geometry)
        assert not isinstance(moved.geometry, sorvex.Transformed)
        assert serialization.from_bytes(moved.to_bytes()) == moved


@pytest.mark.parametrize(
    "move, point, expected",
    [
        (lambda g: g.translated(1.0, -2.0, 0.5), (1, 1, 1), (2.0, -1.0, 1.5)),
        (lambda g: g.rotated(math.pi / 2, 2), (1, 0, 0), (0.0, 1.0, 0.0)),
        (lambda g: g.rotated(math.pi / 2, 0), (0, 1, 0), (0.0, 0.0, 1.0)),
        (lambda g: g.rotated(math.pi / 2, 1), (0, 0, 1), (1.0, 0.0, 0.0)),
        (lambda g: g.rotated(math.pi / 2, (0, 0, 2)), (1, 0, 0), (0.0, 1.0, 0.0)),
        (lambda g: g.scaled(2.0, 1.0, -1.0), (1, 1, 1), (2.0, 1.0, -1.0)),
        # Transforms compose left to right in call order.
        (lambda g: g.rotated(math.pi / 2, 2).translated(1, 0, 0), (1, 0, 0), (1.0, 1.0, 0.0)),
        (lambda g: g.translated(1, 0, 0).rotated(math.pi / 2, 2), (1, 0, 0), (0.0, 2.0, 0.0)),
    ],
)
def test_transform_matrices(move, point, expected):
    moved = move(BOX)
    assert moved.geometry == BOX
    assert _apply(moved, point) == pytest.approx(expected, abs=1e-12)
    assert moved.transform[3] == (0.0, 0.0, 0.0, 1.0)


@pytest.mark.parametrize(
    "move, error",
    [
        (lambda g: g.scaled(0.0, 1.0, 1.0), ValueError),
        (lambda g: g.translated(math.inf, 0, 0), ValueError),
        (lambda g: g.rotated(1.0, 3), ValueError),
        (lambda g: g.rotated(1.0, (0, 0, 0)), ValueError),
        (lambda g: g.rotated("1", 2), TypeError),
    ],
)
def test_invalid_transforms(move, error):
    with pytest.raises(error):
        move(BOX)


POLYSLAB_KWARGS = dict(axis=2, sidewall_angle=0.0, reference_plane="top", slab_bounds=(0.0, 0.22), dilation=0.0)

POLYGONS = {
    "square": ([(0, 0), (1, 0), (1, 1), (0, 1)], True),
    "clockwise-square": ([(0, 0), (0, 1), (1, 1), (1, 0)], True),
    "triangle": ([(0, 0), (1, 0), (0, 1)], True),
    "concave-l": ([(0, 0), (2, 0), (2, 1), (1, 1), (1, 2), (0, 2)], True),
    "repeated-vertex": ([(0, 0), (1, 0), (1, 0), (1, 1), (0, 1), (0, 0)], True),
    "collinear-vertex": ([(0, 0), (0.5, 0), (1, 0), (1, 1), (0, 1)], True),
    "bowtie": ([(0, 0), (1, 1), (1, 0), (0, 1)], False),
    "vertex-on-edge": ([(0, 0), (2, 0), (2, 2), (1, 0), (0, 2)], False),
    "fold-back": ([(0, 0), (2, 0), (1, 0), (1, 1)], False),
    "figure-eight": ([(0, 0), (1, 0), (1, 1), (2, 1), (2, 2), (1, 2), (1, 1), (0, 1)], False),
    "collinear": ([(0, 0), (1, 0), (2, 0)], False),
    "too-few": ([(0, 0), (1, 0)], False),
}


@pytest.mark.parametrize("vertices, valid", POLYGONS.values(), ids=POLYGONS.keys())
@pytest.mark.parametrize("cls", [sorvex.ComplexPolySlabBase, sorvex.PolySlab], ids=_id)
def test_polyslab_accepts_only_simple_polygons(cls, vertices, valid):
    array = np.array(vertices, dtype=np.float64)
    if valid:
        slab = cls(vertices=array, **POLYSLAB_KWARGS)
        assert slab.vertices.dtype == np.float64 and slab.vertices.shape == array.shape
    else:
        with pytest.raises(ValueError):
            cls(vertices=array, **POLYSLAB_KWARGS)


def test_large_polygon_check():
    angles = np.linspace(0, 2 * np.pi, 5000, endpoint=False)
    circle = np.column_stack([np.cos(angles), np.sin(angles)])
    sorvex.ComplexPolySlabBase(vertices=circle, **POLYSLAB_KWARGS)
    crossed = circle.copy()
    crossed[[10, 2500]] = crossed[[2500, 10]]
    with pytest.raises(ValueError):
        sorvex.ComplexPolySlabBase(vertices=crossed, **POLYSLAB_KWARGS)


def test_polyslab_class_is_reachable_by_its_module_path():
    from sorvex.components.geometry.polyslab import ComplexPolySlabBase

    assert ComplexPolySlabBase is sorvex.ComplexPolySlabBase
    assert issubclass(ComplexPolySlabBase, sorvex.PolySlab)


def test_triangle_mesh_from_trimesh_triangles():
    trimesh = pytest.importorskip("trimesh")
    vertices = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], dtype=np.float64)
    faces = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], dtype=np.int64)
    mesh = trimesh.Trimesh(vertices, faces)
    geometry = sorvex.TriangleMesh.from_triangles(mesh.triangles)
    assert geometry.triangles.shape == (4, 3, 3)
    assert np.array_equal(geometry.triangles, mesh.triangles)


@pytest.mark.parametrize(
    "triangles",
    [
        np.zeros((0, 3, 3)),
        np.zeros((2, 3, 2)),
        np.zeros((3, 3)),
        np.concatenate([_tetrahedron(), [[[0, 0, 0], [1, 1, 1], [2, 2, 2]]]]),
        np.concatenate([_tetrahedron(), [[[0, 0, 0], [0, 0, 0], [0, 0, 1]]]]),
        np.where(_tetrahedron() == 1, np.nan, _tetrahedron()),
    ],
    ids=["empty", "2d-corners", "flat", "collinear-triangle", "repeated-corner", "nan"],
)
def test_triangle_mesh_refuses_bad_triangles(triangles):
    with pytest.raises(ValueError):
        sorvex.TriangleMesh.from_triangles(triangles)


# ---------------------------------------------------------------------------
# Class functions used by the native module


def test_grid_spec_auto():
    layer = sorvex.LayerRefinementSpec.from_layer_bounds(
        axis=2, bounds=(0.0, 0.22), bounds_snapping="lower",
        corner_finder=sorvex.CornerFinderSpec(medium="dielectric"),
        corner_refinement=sorvex.GridRefinement(num_cells=2), refinement_inside_sim_only=False,
    )
    grid = sorvex.GridSpec.auto(
        wavelength=1.55, max_scale=1.4, min_steps_per_wvl=12.0, min_steps_per_sim_size=12.0,
        layer_refinement_specs=(layer,),
    )
    assert grid.wavelength == 1.55 and grid.layer_refinement_specs == (layer,)
    assert grid.grid_x == grid.grid_y == grid.grid_z == sorvex.AutoGrid(
        min_steps_per_wvl=12.0, min_steps_per_sim_size=12.0, max_scale=1.4
    )
    assert sorvex.GridSpec.auto(wavelength=1.55, min_steps_per_wvl=10, min_steps_per_sim_size=10).layer_refinement_specs == ()
    assert layer.min_steps_along_axis is None and layer.bounds == (0.0, 0.22)


def test_gaussian_pulse_from_frequency_range():
    pulse = sorvex.GaussianPulse.from_frequency_range(fmin=1e14, fmax=3e14)
    assert (pulse.freq0, pulse.fwidth) == pytest.approx((2e14, 1e14))


INCOMPLETE_PACKAGES = {
    "no plugins": ({"__init__.py": ""}, "ModuleNotFoundError", "'sorvex.plugins'", "No module named 'sorvex.plugins'"),
    "no config": (
        {
            "__init__.py": "",
            "plugins/__init__.py": "",
            "plugins/mode.py": "class ModeSolver:\n    pass\n",
            "web.py": "class WebError(Exception):\n    pass\n\n\ndef http_get(*args, **kwargs):\n    raise WebError()\n",
        },
        "AttributeError", "'sorvex.config'", "has no attribute 'config'",
    ),
}


@pytest.mark.parametrize("files, kind, missing, original", INCOMPLETE_PACKAGES.values(), ids=INCOMPLETE_PACKAGES.keys())
def test_an_incomplete_installed_package_is_named(tmp_path, files, kind, missing, original):
    for name, text in files.items():
        path = tmp_path / "sorvex" / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    script = (
        "try:\n    import tessarindle.extension\n"
        "except Exception as error:\n"
        "    print(type(error).__name__, type(error.__cause__).__name__)\n    print(error)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tmp_path), *sys.path]))
    kinds, message = subprocess.run([sys.executable, "-c", script], env=env, check=True, capture_output=True,
                                    text=True).stdout.splitlines()
    assert kinds == f"{kind} {kind}"
    location = str(tmp_path / "sorvex" / "__init__.py")
    assert message.startswith(f"The 'sorvex' package found at {location!r} lacks {missing}, which tessarindle needs (")
    assert original in message
