"""References: construction, placement attributes, transforms on the exact and the general path,
repetitions with per-instance update dictionaries, copies, text forms and equality."""

import copy
import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Component, Reference, Rectangle = ext.Component, ext.Reference, ext.Rectangle

UNIT = 1e-5  # one database unit in um


@pytest.fixture
def cell():
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    component = Component("cell", technology)
    component.add((1, 0), Rectangle((0, 0), (1, 1)))
    return component


def units(values):
    return [round(v / UNIT) for v in values]


# ---- Construction and attributes -----------------------------------------------------------------


def test_constructor_defaults_and_rounding(cell):
    reference = Reference(cell, (0.000014, -0.000016), 30, 2, 1, columns=3, rows=0, spacing=2j)
    assert reference.component is cell and reference.component_name == "cell"
    assert units(reference.origin) == [1, -2]
    assert reference.rotation == 30 and reference.scaling == 2 and reference.x_reflection is True
    assert (reference.columns, reference.rows) == (3, 0)
    assert np.allclose(reference.spacing, (0, 2), atol=0)
    assert units(Reference(cell, origin=None).origin) == [0, 0]


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"component": Rectangle((0, 0), (1, 1))}, TypeError, "Argument 'component' must be a Component instance."),
        ({"columns": -1}, ValueError, "Number of columns and rows may not be negative."),
        ({"rows": -1}, ValueError, "Number of columns and rows may not be negative."),
        ({"technology_updates": []}, TypeError, "Value assigned to 'technology_updates' must be a dictionary."),
        ({"component_updates": 1}, TypeError, "Value assigned to 'component_updates' must be a dictionary."),
        ({"model_updates": ()}, TypeError, "Value assigned to 'model_updates' must be a dictionary."),
        ({"s_matrix_kwargs": "x"}, TypeError, "Value assigned to 's_matrix_kwargs' must be a dictionary."),
        ({"time_stepper_kwargs": None}, TypeError, "Value assigned to 'time_stepper_kwargs' must be a dictionary."),
    ],
)
def test_constructor_errors(cell, kwargs, error, message):
    arguments = {"component": cell, **kwargs}
    with pytest.raises(error, match="^" + re_escape(message) + "$"):
        Reference(**arguments)


def re_escape(text):
    import re

    return re.escape(text)


def test_constructor_rows_beyond_c_int_overflow_but_assignment_takes_them(cell):
    with pytest.raises(OverflowError):
        Reference(cell, rows=2147483648)
    reference = Reference(cell)
    reference.rows = 4294967295
    assert reference.rows == 4294967295


@pytest.mark.parametrize("value", [-1, 4294967296, 2**70])
@pytest.mark.parametrize("name", ["columns", "rows"])
def test_counts_outside_range(cell, name, value):
    reference = Reference(cell, columns=2, rows=2)
    with pytest.raises(ValueError, match="^Value outside range.$"):
        setattr(reference, name, value)
    assert getattr(reference, name) == 2


@pytest.mark.parametrize("name", ["origin", "spacing"])
def test_vector_attributes_refuse_none_and_keep_their_value(cell, name):
    reference = Reference(cell, (1, 2), spacing=(3, 4))
    before = getattr(reference, name).copy()
    with pytest.raises(TypeError, match=f"^'{name}' cannot be 'None'.$"):
        setattr(reference, name, None)
    assert np.array_equal(getattr(reference, name), before)
    setattr(reference, name, 5 + 6j)
    assert np.allclose(getattr(reference, name), (5, 6))


def test_scalar_attributes(cell):
    reference = Reference(cell)
    reference.rotation = 45
    reference.scaling = 0.5
    reference.x_reflection = [1]
    assert (reference.rotation, reference.scaling, reference.x_reflection) == (45.0, 0.5, True)
    with pytest.raises(TypeError):
        reference.rotation = "a"
    assert reference.rotation == 45.0


def test_component_setter_and_cycles(cell):
    parent = Component("parent", cell.technology)
    reference = Reference(cell)
    parent.add(reference)
    other = Component("other", cell.technology)
    reference.component = other
    assert reference.component is other and parent.references[0] is reference
    with pytest.raises(TypeError, match="^Argument 'component' must be a Component instance.$"):
        reference.component = reference
    # The parent itself, and a component that places the parent, would close a cycle.
    grand = Component("grand", cell.technology)
    grand.add(Reference(parent))
    for closing in (parent, grand):
        with pytest.raises(RuntimeError, match="^Assigning this component would create a dependency cycle.$"):
            reference.component = closing
        assert reference.component is other


def test_uninitialized_and_deletion(cell):
    bare = Reference.__new__(Reference)
    for use in (lambda: bare.origin, lambda: bare.copy(), lambda: str(bare), lambda: bare.translate((1, 1))):
        with pytest.raises(RuntimeError, match="^Reference has not been initialized.$"):
            use()
    reference = Reference(cell)
    for name in ("origin", "rotation", "columns", "component", "model_updates", "properties"):
        with pytest.raises(TypeError, match="^Cannot delete attribute.$"):
            delattr(reference, name)


# ---- Update dictionaries ---------------------------------------------------------------------------


UPDATE_NAMES = ["technology_updates", "component_updates", "model_updates", "s_matrix_kwargs", "time_stepper_kwargs"]
SETTER_NAMES = ["technology_upadtes", "component_upadtes", "model_upadtes", "s_matrix_kwargs", "time_stepper_kwargs"]


@pytest.mark.parametrize("name, setter_name", list(zip(UPDATE_NAMES, SETTER_NAMES)))
def test_update_dictionary_attributes(cell, name, setter_name):
    given = {"a": 1}
    reference = Reference(cell, **{name: given})
    assert getattr(reference, name) is given
    stored = {"b": 2}
    setattr(reference, name, stored)
    stored["c"] = 3
    assert getattr(reference, name) == {"b": 2, "c": 3}
    # An empty dictionary makes the member absent: each read is a new, unstored dict.
    setattr(reference, name, {})
    read = getattr(reference, name)
    read["x"] = 1
    assert getattr(reference, name) == {} and getattr(reference, name) is not read
    with pytest.raises(TypeError, match=f"^Value assigned to '{setter_name}' must be a dictionary.$"):
        setattr(reference, name, [("a", 1)])
    assert getattr(reference, name) == {}


def test_update_dictionaries_on_a_reference_without_them(cell):
    parent = Component("parent", cell.technology)
    made = parent.add_reference(cell)
    assert made.model_updates == {}
    made.model_updates = {"k": 1}
    assert made.model_updates == {"k": 1}


# ---- Transforms --------------------------------------------------------------------------------------

# (origin, rotation, scaling, x_reflection), operation, expected (origin in units, rotation, scaling, x_reflection)
TRANSFORM_CASES = [
    # Exact path: quarter turns with scaling 1 give integer results.
    (((1, 2), 0, 1, False), ("transform", {"rotation": 90}), ((-2, 1), 90, 1, False)),
    (((1, 2), 0, 1, False), ("transform", {"rotation": -90}), ((2, -1), -90, 1, False)),
    (((1, 2), 0, 1, False), ("transform", {"rotation": 270}), ((2, -1), 270, 1, False)),
    (((1, 2), 0, 1, False), ("transform", {"rotation": 180, "translation": (10, 0)}), ((9, -2), 180, 1, False)),
    (((1, 2), 30, 1, False), ("transform", {"x_reflection": True}), ((1, -2), -30, 1, True)),
    (((1, 2), 30, 1, True), ("transform", {"x_reflection": True, "rotation": 90}), ((2, 1), 60, 1, False)),
    # General path: sines, cosines and rounding halves away from zero.
    (((1, 0), 0, 1, False), ("transform", {"rotation": 45}), ((0.70711, 0.70711), 45, 1, False)),
    (((1, 2), 0, 1, False), ("transform", {"rotation": 90, "scaling": 2}), ((-4, 2), 90, 2, False)),
    (((1, 2), 10, 3, False), ("scale", {"scaling": 2, "center": (1, 0)}), ((1, 4), 10, 6, False)),
    (((2, 0), 0, 1, False), ("rotate", {"rotation": 90, "center": (1, 0)}), ((1, 1), 90, 1, False)),
    (((2, 0), 0, 1, False), ("rotate", {"rotation": 90}), ((0, 2), 90, 1, False)),
    (((3, 4), 20, 1, False), ("mirror", {}), ((3, -4), -20, 1, True)),
    (((7, 1), 20, 1, False), ("mirror", {"axis_endpoint": (5, 1), "axis_origin": (5, 0)}), ((3, 1), 160, 1, True)),
    (((7, 1), 20, 1, False), ("mirror", {"axis_endpoint": (5, 0), "axis_origin": (5, 0)}), ((7, 1), 20, 1, False)),
    (((1, 0), 0, 1, False), ("mirror", {"axis_endpoint": (1, 1)}), ((0, 1), 90, 1, True)),
    (((1, 2), 0, 1, False), ("translate", {"translation": (0.5, -1)}), ((1.5, 1), 0, 1, False)),
]


@pytest.mark.parametrize("start, operation, expected", TRANSFORM_CASES)
def test_transforms(cell, start, operation, expected):
    origin, rotation, scaling, x_reflection = start
    reference = Reference(cell, origin, rotation, scaling, x_reflection, columns=2, spacing=(3, 0))
    method, kwargs = operation
    assert getattr(reference, method)(**kwargs) is reference
    expected_origin, expected_rotation, expected_scaling, expected_reflection = expected
    assert np.allclose(reference.origin, expected_origin, atol=UNIT / 2, rtol=0)
    assert reference.rotation == pytest.approx(expected_rotation, abs=1e-12)
    assert reference.scaling == expected_scaling
    assert reference.x_reflection is expected_reflection
    # The repetition is expressed in the parent's coordinates and never transformed.
    assert np.allclose(reference.spacing, (3, 0), atol=0)


def test_exact_path_is_exact_in_integers(cell):
    reference = Reference(cell, (123456.78901, -98765.43211))
    for _ in range(4):
        reference.rotate(90, center=(0.00003, -0.00007))
    assert units(reference.origin) == [12345678901, -9876543211]
    assert reference.rotation == 360


def test_general_path_rounds_half_away_from_zero(cell):
    # (3, 0) units scaled by 0.5 is 1.5 units: rounded away from zero to 2, and -1.5 to -2.
    assert units(Reference(cell, (0.00003, 0)).scale(0.5).origin) == [2, 0]
    assert units(Reference(cell, (-0.00003, 0)).scale(0.5).origin) == [-2, 0]


def test_transform_beyond_the_coordinate_range_changes_nothing(cell):
    reference = Reference(cell, (9e13, 9e13))
    with pytest.raises(RuntimeError, match="^Coordinates exceed the supported coordinate range.$"):
        reference.scale(1e6)
    assert np.allclose(reference.origin, (9e13, 9e13)) and reference.scaling == 1


# ---- Repetitions ---------------------------------------------------------------------------------------


def test_get_repetition_in_index_order(cell):
    reference = Reference(cell, (1, 1), 30, columns=2, rows=2, spacing=(10, 20))
    reference.properties.note = "x"
    copies = reference.get_repetition()
    assert [units(r.origin) for r in copies] == [units(o) for o in [(1, 1), (11, 1), (1, 21), (11, 21)]]
    for r in copies:
        assert (r.columns, r.rows, r.rotation, r.component) == (1, 1, 30, cell)
        assert np.array_equal(r.spacing, (0, 0))
        assert r.properties.get("note") is None
    single = reference.get_repetition(3)
    assert units(single.origin) == units((11, 21)) and single is not reference


def test_repetition_index_out_of_range(cell):
    reference = Reference(cell, columns=3, rows=2, spacing=(10, 20))
    assert units(reference.get_repetition(4).origin) == units((10, 20))
    with pytest.raises(RuntimeError, match="^Index larger than the maximum repetition index$"):
        reference.get_repetition(6)
    empty = Reference(cell, columns=0, rows=5)
    assert empty.get_repetition() == []
    with pytest.raises(RuntimeError, match="^Index larger than the maximum repetition index$"):
        empty.get_repetition(0)


@pytest.mark.parametrize(
    "updates, index, expected",
    [
        ({"a": 1, ("a", 2): 5}, 2, {"a": 5}),
        ({"a": 1, ("a", 2): 5}, 0, {"a": 1}),
        ({("a", 2): 5, "a": 1}, 2, {"a": 1}),
        ({("a", -1): 5, ("b", True): 2}, 1, {"b": 2}),
        ({}, 0, {}),
    ],
)
def test_per_instance_update_dictionaries(cell, updates, index, expected):
    reference = Reference(cell, columns=3, model_updates=updates)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert reference.get_repetition(index).model_updates == expected


@pytest.mark.parametrize("key", [3, ("a", 1, 2), ("a", "1")])
def test_malformed_update_keys_warn_each_time(cell, key):
    reference = Reference(cell, columns=2, component_updates={key: 1, "b": 2})
    message = "^Invalid key for reference updates or kwargs dictionary: " + re_escape(repr(key))
    with pytest.warns(UserWarning, match=message) as record:
        copies = reference.get_repetition()
    assert len(record) == 2
    assert [c.component_updates for c in copies] == [{"b": 2}, {"b": 2}]
    # A filter that turns the warning into an error does not stop the resolution.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert reference.get_repetition(1).component_updates == {"b": 2}


def test_absent_stays_absent_and_empty_becomes_new_dict(cell):
    parent = Component("p", cell.technology)
    made = parent.add_reference(cell)
    made.columns = 2
    made.technology_updates = {"t": 1}
    copies = made.get_repetition()
    assert copies[1].technology_updates == {"t": 1}
    given = {}
    stored = Reference(cell, columns=2, s_matrix_kwargs=given).get_repetition(1)
    assert stored.s_matrix_kwargs == {} and stored.s_matrix_kwargs is not given


# ---- Copies --------------------------------------------------------------------------------------------


def test_copies_share_or_copy_the_component(cell):
    reference = Reference(cell, (1, 2), 90, columns=2, spacing=(5, 0), model_updates={"m": [1]})
    reference.properties.tag = 1
    for made, placed_same in [(reference.copy(), True), (copy.copy(reference), True), (reference.copy(deep=True), False)]:
        assert made is not reference
        assert (made.component is cell) is placed_same
        assert made.model_updates == {"m": [1]} and made.model_updates is not reference.model_updates
        assert made.model_updates["m"] is not reference.model_updates["m"]
        assert made.properties.tag == 1
        assert made._id != reference._id
        assert repr(made) == repr(reference)


def test_deepcopy_memo(cell):
    reference = Reference(cell)
    shared = [1]
    reference.model_updates = {"x": shared}
    memo = {id(shared): "replaced"}
    made = copy.deepcopy(reference, memo)
    assert made.component is not cell and made.component.name == "cell"
    assert made.model_updates == {"x": "replaced"}
    with pytest.raises(TypeError, match="^Deepcopy memo must be a dictionary.$"):
        reference.__deepcopy__([])


def test_failing_update_dictionary_copy_raises(cell):
    class Refuses:
        def __deepcopy__(self, memo):
            raise ValueError("no copy")

    reference = Reference(cell, technology_updates={"x": Refuses()})
    with pytest.raises(ValueError, match="no copy"):
        reference.copy()
    memo = {}
    with pytest.raises(ValueError, match="no copy"):
        copy.deepcopy(reference, memo)
    assert id(reference) not in memo


def test_copy_in_a_component_copies_a_reference_once(cell):
    parent = Component("parent", cell.technology)
    reference = parent.add_reference(cell)
    copied = parent.copy(deep=True)
    assert copied.references[0] is not reference
    assert copied.references[0].component is not cell


# ---- Text forms, equality, properties -------------------------------------------------------------------


def test_text_forms(cell):
    reference = Reference(cell, (1.5, -2), 90, 0.5, True)
    assert repr(reference) == (
        'Reference(component="cell", origin=(1.5, -2), rotation=90, scaling=0.5, x_reflection=True, '
        "repetition=Repetition(columns=1, rows=1, spacing=(0, 0)))"
    )
    assert str(reference) == 'Reference to "cell" at (1.5, -2)'
    reference.columns = 2
    reference.spacing = (1000000, 0.25)
    assert str(reference).endswith(" in a 2x1 repetition")
    assert repr(reference).endswith("repetition=Repetition(columns=2, rows=1, spacing=(1e+06, 0.25)))")
    reference.rows = 0
    assert str(reference).endswith(" in a 2x0 repetition")


def test_equality(cell):
    a, b = Reference(cell), Reference(cell)
    assert a == b and not a != b
    assert Reference(cell, rotation=10) == Reference(cell, rotation=370)
    assert Reference(cell, scaling=1) != Reference(cell, scaling=1 + 1e-15)
    assert Reference(cell, columns=2) != Reference(cell)
    assert Reference(cell, model_updates={}) != Reference(cell)  # an empty dict differs from an absent one
    assert Reference(cell, model_updates={"a": 1}) == Reference(cell, model_updates={"a": 1})
    # A reference made by the core carries no update dictionaries.
    made = Component("p", cell.technology).add_reference(cell)
    assert made != a and a != made
    assert (a == cell) is False and a.__eq__(cell) is NotImplemented
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)


def test_equality_compares_placed_components_by_value(cell):
    cell.add((1, 0), Rectangle((2, 2), (3, 3)))
    reference = Reference(cell, (1, 2), 10, model_updates={"a": [1]})
    holder = Component("holder", cell.technology)
    holder.add(reference)
    outer = Reference(holder, columns=2, spacing=(5, 0))
    for made in (copy.deepcopy(outer), outer.copy(deep=True), outer.copy()):
        assert made == outer
    renamed = outer.copy(deep=True)
    renamed.component.references[0].component.name = "other"
    assert renamed != outer
    changed = outer.copy(deep=True)
    changed.component.references[0].component.add((1, 0), Rectangle((0, 0), (1, 1)))
    assert changed != outer
    moved = outer.copy(deep=True)
    moved.component.references[0].translate((0, 1))
    assert moved != outer


def test_add_gds_property(cell):
    reference = Reference(cell)
    assert reference.add_gds_property(3, "value") is None
    with pytest.raises(TypeError, match="set_property"):
        reference.add_gds_property(3)


# ---- Placed contents and measures ---------------------------------------------------------------------


@pytest.fixture
def placed(cell):
    """cell: a 1 x 1 rectangle on (1, 0) at the origin and a label at (3, 3) on (2, 0)."""
    cell.add((2, 0), ext.Label("L", (3, 3)))
    return Reference(cell, (10, 0), columns=3, spacing=(5, 0))


def test_bounds_center_size(placed):
    assert np.allclose(placed.bounds(), ((10, 0), (23, 3)), atol=0)
    assert np.allclose(placed.bounds(include_labels=False), ((10, 0), (21, 1)), atol=0)
    assert np.allclose(placed.center(), (16.5, 1.5), atol=0)
    assert np.allclose(placed.size(), (13, 3), atol=0)
    # The whole array: the union of every element equals the box of the extreme ones.
    union = [r.bounds() for r in placed.get_repetition()]
    assert np.allclose(placed.bounds()[0], np.min([b[0] for b in union], axis=0))
    assert np.allclose(placed.bounds()[1], np.max([b[1] for b in union], axis=0))


def test_center_halves_in_integers_but_x_mid_does_not(cell):
    odd = Component("odd", cell.technology)
    odd.add(ext.Label("a", (0, 0)), ext.Label("b", (0.00003, 0)))
    reference = Reference(odd)
    assert reference.center()[0] == pytest.approx(1e-5, abs=0)
    assert reference.x_mid == pytest.approx(1.5e-5, abs=0)


@pytest.mark.parametrize("name, value", [("x_min", 10), ("y_min", -3), ("x_max", 0), ("y_max", 7), ("x_mid", 1), ("y_mid", 2)])
def test_bound_attributes_move_the_reference(placed, name, value):
    columns, spacing = placed.columns, placed.spacing.copy()
    setattr(placed, name, value)
    assert getattr(placed, name) == pytest.approx(value, abs=UNIT)
    assert placed.columns == columns and np.array_equal(placed.spacing, spacing)
    with pytest.raises(TypeError, match=f"^'{name}' must be a number.$"):
        setattr(placed, name, "1")


def test_rotated_reference_is_bounded_through_its_hull(placed):
    placed.rotation = 45
    hull = placed.convex_hull()
    assert hull.shape[1] == 2
    assert np.allclose(placed.bounds(), (hull.min(axis=0), hull.max(axis=0)), atol=0)
    placed.rotation = 90
    assert np.allclose(placed.bounds(), ((10 - 3, 0), (10 + 10, 3)), atol=1e-12)


def test_empty_and_port_only_components_have_zero_bounds(cell):
    empty = Component("empty", cell.technology)
    holder = Component("holder", cell.technology)
    holder.add(Reference(empty))
    for reference in (Reference(empty), Reference(holder), Reference(cell, columns=0)):
        assert np.allclose(reference.bounds(), ((0, 0), (0, 0)), atol=0)
        assert reference.convex_hull().shape == (0, 2) or reference.columns == 0


def test_get_structures_and_labels(placed):
    structures = placed.get_structures()
    assert list(structures) == [(1, 0)]
    rectangles = structures[(1, 0)]
    assert [type(r) for r in rectangles] == [Rectangle] * 3
    assert [units(r.bounds()[0]) for r in rectangles] == [units((x, 0)) for x in (10, 15, 20)]
    assert len({id(r) for r in rectangles}) == 3
    rectangles[0].translate((1, 1))
    assert units(placed.get_structures()[(1, 0)][0].bounds()[0]) == units((10, 0))
    single = placed.get_structures(layer=(1, 0))
    assert isinstance(single, list) and len(single) == 3
    assert placed.get_structures(layer=(9, 9)) == []
    labels = placed.get_labels()
    assert [units(label.origin) for label in labels[(2, 0)]] == [units((x, 3)) for x in (13, 18, 23)]
    assert isinstance(placed.get_labels(layer=(2, 0)), list)


def test_collectors_follow_depth(placed, cell):
    middle = Component("middle", cell.technology)
    middle.add((3, 0), Rectangle((0, 0), (1, 1)))
    middle.add(placed)
    top_reference = Reference(middle, rows=2, spacing=(0, 100))
    assert {key: len(items) for key, items in top_reference.get_structures(depth=0).items()} == {(3, 0): 2}
    assert {key: len(items) for key, items in top_reference.get_structures().items()} == {(1, 0): 6, (3, 0): 2}
    assert {key: len(items) for key, items in top_reference.get_structures(depth=1).items()} == {(1, 0): 6, (3, 0): 2}


def test_walks_of_a_too_deep_hierarchy_fail_cleanly(cell):
    below = cell
    for level in range(1100):
        above = Component(f"level{level}", cell.technology)
        above.add(Reference(below))
        below = above
    reference = Reference(below)
    for walk in (reference.bounds, reference.convex_hull, reference.get_structures, reference.get_labels):
        with pytest.raises(RuntimeError, match="^Component hierarchy is nested too deeply.$"):
            walk()
    shallow = Reference(below)
    assert shallow.get_structures(depth=3) == {}


def test_more_repetitions_than_memory_holds(cell):
    reference = Reference(cell)
    reference.columns = reference.rows = 4294967295
    with pytest.raises(MemoryError):
        reference.get_repetition()
    assert units(reference.get_repetition(4294967296).origin) == [0, 0]
