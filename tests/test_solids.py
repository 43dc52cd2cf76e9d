"""3D structures: Extruded, ConstructiveSolid and Polyhedron, their operators, copies and records."""

import copy
import os

import numpy as np
import pytest
import sorvex

from round_trip import ROUND_TRIPS, import_record, json_round_trip, tsr_round_trip
from stores import json_record, load_damaged_files, through_tsr
from tessarindle import extension as ext

OXIDE = sorvex.Medium(permittivity=2.1)
SILICON = sorvex.Medium(permittivity=12.0)


def extruded(x=0, limits=(0, 0.22), medium=SILICON, **kwargs):
    return ext.Extruded(medium, ext.Rectangle((x, 0), (x + 1, 2)), limits, **kwargs)


TETRAHEDRON = dict(
    vertices=[(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
    triangles=[(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)],
)


def tetrahedron(medium=OXIDE):
    return ext.Polyhedron(medium, **TETRAHEDRON)


# ---- Extruded ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "kwargs, limits, dilations, axis",
    [
        (dict(limits=(1, -1)), (-1, 1), (0, 0), "z"),
        (dict(limits=0.5 + 1j), (0.5, 1), (0, 0), "z"),
        (dict(limits=(0, 1.000004), dilations=(0.1, -0.2), axis="Y"), (0, 1.00000), (0.1, -0.2), "y"),
        (dict(limits=(0, 1), dilations=None, axis="x"), (0, 1), (0, 0), "x"),
    ],
)
def test_extruded_constructor_conversions(kwargs, limits, dilations, axis):
    solid = ext.Extruded(SILICON, ext.Rectangle((0, 0), (1, 1)), **kwargs)
    assert np.allclose(solid.limits, limits, atol=1e-12) and np.allclose(solid.dilations, dilations)
    assert solid.axis == axis


@pytest.mark.parametrize("axis", ["xy", "", "w", "1"])
def test_extruded_axis_errors(axis):
    with pytest.raises(ValueError, match="Argument 'axis' must be one of 'x', 'y', or 'z'."):
        extruded(axis=axis)
    solid = extruded()
    with pytest.raises(ValueError, match="Argument 'axis' must be one of"):
        solid.axis = axis
    assert solid.axis == "z"


def test_extruded_attributes():
    face = ext.Rectangle((0, 0), (1, 2))
    solid = ext.Extruded(SILICON, face, (0, 1))
    assert solid.face is face and solid.medium is SILICON
    limits = solid.limits
    limits[0] = 5
    assert solid.limits[0] == 0 and solid.limits is not solid.limits
    solid.limits = (3, 2)
    assert np.allclose(solid.limits, [2, 3])
    solid.dilations = (0.5, 0)
    assert np.allclose(solid.dilations, [0.5, 0])
    solid.medium = OXIDE
    assert solid.medium is OXIDE
    with pytest.raises(TypeError):
        solid.face = 3
    with pytest.raises(TypeError, match="'limits' cannot be 'None'."):
        del solid.limits
    for name in ("face", "axis", "properties", "_id"):
        with pytest.raises(TypeError, match="Cannot delete attribute."):
            delattr(solid, name)
    del solid.medium
    with pytest.raises(RuntimeError, match="Missing base model."):
        solid.medium
    with pytest.raises(ValueError, match="'limits' is too large"):
        ext.Extruded(SILICON, face, (0, 1e20))


def test_extruded_text_forms():
    solid = ext.Extruded(SILICON, ext.Rectangle((0, 0), (1, 2)), (0, 0.22), axis="x")
    medium_text = repr(SILICON)
    assert repr(solid) == (
        f"Extruded(face={repr(solid.face)}, limits=(0, 0.22), dilations=(0, 0), axis=x, medium={medium_text})"
    )
    assert str(solid) == f"Extruded {str(solid.face)}, with x between 0 and 0.22"


def test_extruded_equality():
    a = extruded()
    assert a == extruded() and a != extruded(x=1) and a != extruded(limits=(0, 0.3))
    assert a != extruded(medium=OXIDE) and a != extruded(axis="y")
    assert (a == tetrahedron()) is False
    with pytest.raises(TypeError):
        a < tetrahedron()


# ---- Operators -------------------------------------------------------------------------------


@pytest.fixture
def abc():
    return extruded(0), extruded(2, medium=OXIDE), extruded(4)


def operand_sets(solid):
    return {id(o) for o in solid.operand1}, {id(o) for o in solid.operand2}


def test_operators_on_equal_and_zero(abc):
    a, _, _ = abc
    twin = extruded(0)
    assert a + 0 is a and 0 + a is a and sum([a]) is a
    assert a + a is a and a * a is a and a + twin is a and a * twin is a
    assert a - a is None and a ^ a is None and a - twin is None
    with pytest.raises(RuntimeError, match="Operation can only be performed between 3D structures."):
        a + 1
    with pytest.raises(RuntimeError, match="Operation can only be performed between 3D structures."):
        a * ext.Rectangle((0, 0), (1, 1))


def test_operators_build_flat_sets(abc):
    a, b, c = abc
    union = sum([a, b, c])
    assert union.operation == "+" and operand_sets(union) == ({id(a), id(b), id(c)}, set())
    ab = a + b
    assert (ab - ab) is None
    difference = ab - a
    assert difference.operation == "-" and operand_sets(difference) == ({id(b)}, {id(a)})
    assert (a + b) * (b + a) is not None
    same = ab * (b + a)
    assert same.operation == "+" and operand_sets(same) == ({id(a), id(b)}, set())
    intersection = ab * (a + c)
    assert intersection.operation == "*" and operand_sets(intersection) == ({id(a), id(b)}, {id(a), id(c)})
    xor = ab ^ (a + c)
    assert xor.operation == "^" and operand_sets(xor) == ({id(a), id(b)}, {id(a), id(c)})
    assert ab ^ (b + a) is None
    # The left operand's medium.
    assert (b + a).medium is OXIDE and (a + b).medium is SILICON and (b * c).medium is OXIDE
    # A difference with nothing subtracted reduces to a union of its first set.
    assert operand_sets(difference + c)[0] == {id(difference), id(c)}


# ---- ConstructiveSolid ---------------------------------------------------------------------------


def test_constructive_solid_constructor(abc):
    a, b, c = abc
    for operation in ("", "++", "x"):
        with pytest.raises(ValueError, match="Argument 'operation' must be one of"):
            ext.ConstructiveSolid(1, 2, operation)  # examined before the operands
    with pytest.raises(ValueError, match="ConstructiveSolid requires at least 1 operand."):
        ext.ConstructiveSolid([], [], "+")
    with pytest.raises(TypeError, match="Argument 'operand1' must be either a 3D structure or an iterable of those."):
        ext.ConstructiveSolid(3, a, "+")
    with pytest.raises(TypeError, match="All items in 'operand2' must be 3D structures."):
        ext.ConstructiveSolid(a, [b, 3], "+")
    solid = ext.ConstructiveSolid(a, [], "*")
    assert solid.operand2 == [] and solid.operation == "*"
    held_once = ext.ConstructiveSolid([a, a, b], c, "-")
    assert len(held_once.operand1) == 2 and str(held_once) == "ConstructiveSolid from 2 - 1 operands"
    # The medium of the first operand that has one, in the given order; an explicit one wins.
    assert ext.ConstructiveSolid([b, a], c, "+").medium is OXIDE
    assert ext.ConstructiveSolid([a, b], c, "+").medium is SILICON
    assert ext.ConstructiveSolid([a, b], c, "+", medium=OXIDE).medium is OXIDE


def test_constructive_solid_attributes_and_equality(abc):
    a, b, c = abc
    solid = ext.ConstructiveSolid([a, b], c, "-")
    assert solid == ext.ConstructiveSolid([b, a], [c], "-", medium=SILICON)
    assert solid != ext.ConstructiveSolid([a, b.copy()], c, "-")  # operands by identity
    assert solid != ext.ConstructiveSolid([a, b], c, "+")
    solid.operand2 = []
    assert solid.operand2 == []
    with pytest.raises(TypeError, match="All items in 'operand1'"):
        solid.operand1 = [a, "b"]
    assert len(solid.operand1) == 2
    solid.operation = "^"
    assert solid.operation == "^"
    with pytest.raises(ValueError, match="Argument 'operation'"):
        solid.operation = "/"
    for name in ("operand1", "operand2", "operation", "properties", "_id"):
        with pytest.raises(TypeError, match="Cannot delete attribute."):
            delattr(solid, name)


def test_constructive_solid_copies(abc):
    a, b, _ = abc
    shared = ext.ConstructiveSolid([a, b], [a], "*")
    shallow = shared.copy()
    assert shallow == shared and shallow is not shared
    deep = copy.deepcopy(shared)
    first, second = deep.operand1, deep.operand2
    assert all(o is not a and o is not b for o in first)
    # The shared operand is copied once and held by both sets.
    assert any(o is second[0] for o in first) and second[0] == a
    assert deep.medium is shared.medium
    # Faces of extruded solids: deep copies copy them, shallow ones share them.
    assert copy.copy(a).face is a.face and a.copy(deep=True).face is not a.face


def test_nesting_is_bounded(abc):
    a, b, _ = abc
    solid = a
    for i in range(1100):
        solid = ext.ConstructiveSolid(solid, b, "-")
    with pytest.raises(RuntimeError, match="Constructive solid is nested too deeply."):
        repr(solid)
    del solid  # released without recursion


# ---- Polyhedron ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "triangles, valid",
    [
        (TETRAHEDRON["triangles"], True),
        ([(0, 1, 2), (0, 1, 3), (1, 2, 3), (0, 3, 2)], False),  # one triangle flipped
        (TETRAHEDRON["triangles"][:3], False),  # odd count
        ([(0, 1, 2), (0, 2, 1)], True),  # closed two-sided sheet
        ([], True),
    ],
)
def test_polyhedron_validity(triangles, valid):
    solid = tetrahedron()
    if valid:
        solid.triangles = triangles
        assert np.array_equal(solid.triangles.reshape(-1, 3), np.array(triangles, dtype=np.int64).reshape(-1, 3))
    else:
        with pytest.raises(RuntimeError, match="Polyhedron is invalid. Make sure the mesh is closed"):
            solid.triangles = triangles
        # The new list is kept.
        assert len(solid.triangles) == len(triangles)
        with pytest.raises(RuntimeError, match="Created polyhedron is invalid."):
            ext.Polyhedron(OXIDE, TETRAHEDRON["vertices"], triangles)


@pytest.mark.parametrize(
    "triangles, message",
    [
        ([(0, 1)], r"Error parsing item 'triangles\[0\]'."),
        ([(0, 2, 1), (0, -1, 3)], r"Error parsing item 'triangles\[1\]'."),
        ([(0, 2, 1), None], r"Error parsing item 'triangles\[1\]'."),
        ([(0, 2, 1.5)], r"Error parsing item 'triangles\[0\]'."),
    ],
)
def test_polyhedron_triangle_errors(triangles, message):
    with pytest.raises(RuntimeError, match=message):
        ext.Polyhedron(OXIDE, TETRAHEDRON["vertices"], triangles)
    solid = tetrahedron()
    with pytest.raises(RuntimeError, match=message):
        solid.triangles = triangles
    assert len(solid.triangles) == 4  # unchanged when parsing fails


def test_polyhedron_argument_errors():
    with pytest.raises(TypeError, match="'triangles' cannot be 'None'."):
        ext.Polyhedron(OXIDE, TETRAHEDRON["vertices"], None)
    with pytest.raises(TypeError, match="'triangles' must be a sequence."):
        ext.Polyhedron(OXIDE, TETRAHEDRON["vertices"], 3)
    solid = tetrahedron()
    with pytest.raises(TypeError, match="'vertices' cannot be 'None'."):
        del solid.vertices
    # Validity does not look at vertices.
    solid.vertices = [(0, 0, 0)]
    assert solid.vertices.shape == (1, 3)


def test_polyhedron_values_text_and_equality():
    solid = tetrahedron()
    assert solid.vertices.dtype == float and solid.triangles.dtype == np.int64
    assert np.allclose(solid.vertices, TETRAHEDRON["vertices"])
    assert str(solid) == "Polyhedron with 4 vertices and 4 triangles"
    assert repr(solid).startswith("Polyhedron(vertices=[(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], triangles=[(0, 2, 1),")
    assert solid == tetrahedron() and solid != tetrahedron(SILICON)
    rotated = ext.Polyhedron(OXIDE, TETRAHEDRON["vertices"], [(2, 1, 0)] + TETRAHEDRON["triangles"][1:])
    assert solid != rotated  # no reordering of triangles is considered
    assert solid.copy() == solid and copy.deepcopy(solid).medium is solid.medium


def test_write_ply(tmp_path):
    vertices = [(0, 0, 0), (1, 0, 0), (0, 1e-5, 0), (0, 0, 1.5)]
    solid = ext.Polyhedron(OXIDE, vertices, TETRAHEDRON["triangles"])
    path = tmp_path / "mesh.ply"
    assert solid.write_ply(path) is solid
    assert path.read_text() == (
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 0\n1 0 0\n0 1e-05 0\n0 0 1.5\n3 0 2 1\n3 0 1 3\n3 1 2 3\n3 0 3 2\n"
    )
    with pytest.raises(FileNotFoundError, match=r"^\[Errno 2\] No such file or directory: '.*missing/mesh.ply'$"):
        solid.write_ply(tmp_path / "missing" / "mesh.ply")
    # Triangles pointing at missing vertices are not written.
    solid.vertices = vertices[:2]
    with pytest.raises(RuntimeError, match="Error writing"):
        solid.write_ply(tmp_path / "short.ply")
    assert not (tmp_path / "short.ply").exists()


def test_write_ply_default_name(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    tetrahedron().write_ply("")
    (written,) = os.listdir(tmp_path)
    assert written.startswith("polyhedron_0x") and written.endswith(".ply")


# ---- Records -------------------------------------------------------------------------------------


def same_solid(a, b):
    """Equal content; constructive solids compare their operands by content (loading makes new ones)."""
    if isinstance(a, ext.ConstructiveSolid):
        if not isinstance(b, ext.ConstructiveSolid) or a.operation != b.operation or a.medium != b.medium:
            return False
        return all(
            len(x) == len(y) and all(any(same_solid(p, q) for q in y) for p in x)
            for x, y in ((a.operand1, b.operand1), (a.operand2, b.operand2))
        )
    return a == b


SOLIDS = {
    "extruded": lambda: ext.Extruded(SILICON, ext.Circle(1, (0, 0)), (0, 1), (0.1, 0), axis="y"),
    "polyhedron": tetrahedron,
    "constructive": lambda: ext.ConstructiveSolid([extruded(0), tetrahedron()], extruded(4), "-"),
}


@ROUND_TRIPS
@pytest.mark.parametrize("name", SOLIDS)
def test_round_trips(round_trip, tmp_path, name):
    original = SOLIDS[name]()
    original.properties["note"] = "kept"
    loaded, again = round_trip(tmp_path, original)
    assert loaded is again and same_solid(loaded, original) and loaded.properties == original.properties


def test_shared_operands_stay_shared_in_the_object_file(tmp_path):
    a = extruded()
    solid = ext.ConstructiveSolid([a, extruded(2)], [a], "*")
    (loaded,) = through_tsr(tmp_path / "shared.tsr", solid)
    (second,) = loaded.operand2
    assert any(o is second for o in loaded.operand1)


def test_polyhedron_records_with_decreasing_indices(tmp_path):
    # The tetrahedron with its vertices in reverse order, and an unused vertex.
    vertices = TETRAHEDRON["vertices"][::-1] + [(-5, -5, 5)]
    triangles = [tuple(3 - i for i in t) for t in TETRAHEDRON["triangles"]]
    assert triangles[2] == (2, 1, 0)
    solid = ext.Polyhedron(OXIDE, vertices, triangles)
    for round_trip in (tsr_round_trip, json_round_trip):
        loaded, _ = round_trip(tmp_path, solid)
        assert loaded == solid


def test_polyhedron_json_forms():
    record = json_record(tetrahedron())
    assert record["vertices"][:6] == [0, 0, 0, 100000, 0, 0] and len(record["triangles"]) == 12
    record["vertices"] = [0, 0, 0, 100000, 0, 0, 7]
    record["triangles"] = [[0, 1, 1, 9]]
    loaded = import_record(record, 16)
    assert np.allclose(loaded.vertices, [(0, 0, 0), (1, 0, 0)]) and loaded.triangles.tolist() == [[0, 1, 1]]
    record["vertices"] = [[0, 0, 0], [1.9, 2, 3]]
    assert np.allclose(import_record(record, 16).vertices, [(0, 0, 0), (1e-5, 2e-5, 3e-5)])


def test_json_reader_rules():
    record = json_record(SOLIDS["extruded"]())
    record["axis"] = "w"
    assert import_record(record, 17).axis == "x"
    record["type"] = 18
    with pytest.raises(RuntimeError, match="Expected type 'Extruded', found 'ConstructiveSolid'."):
        import_record(record, 17)
    solid = json_record(SOLIDS["constructive"]())
    solid["operation"] = 5
    assert import_record(solid, 18).operation == "+"
    solid["operands"][0][0]["type"] = 12
    with pytest.raises(RuntimeError, match="Expected 3D structure type, found 'Rectangle'."):
        import_record(solid, 18)


@pytest.mark.robustness
@pytest.mark.parametrize("name", ["extruded", "polyhedron"])
def test_damaged_object_files(tmp_path, name):
    load_damaged_files(tmp_path, SOLIDS[name](), seed=11, refused=0.3)


@pytest.mark.robustness
def test_damaged_constructive_solid_files(tmp_path):
    # Loaded constructive solids are new objects: compare by content through the helper.
    original = SOLIDS["constructive"]()
    path = tmp_path / "original.tsr"
    ext.write_tsr(path, original)
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert same_solid(loaded, original)
    data = path.read_bytes()
    refused = 0
    for cut in range(26, len(data), 5):
        (tmp_path / "cut.tsr").write_bytes(data[:cut])
        with pytest.raises((RuntimeError, ValueError)):
            ext.load_full_tsr(tmp_path / "cut.tsr", set_config=False)
    for position in range(26, len(data), 3):
        damaged = bytearray(data)
        damaged[position] ^= 0x5A
        (tmp_path / "damaged.tsr").write_bytes(bytes(damaged))
        try:
            ext.load_full_tsr(tmp_path / "damaged.tsr", set_config=False)
        except (RuntimeError, ValueError):
            refused += 1
    assert refused > 0
