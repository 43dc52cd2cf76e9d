"""Parametric data of technologies: the three attributes, copies, equality, records and update."""

import copy
import random
import struct

import pytest
import sorvex

from tessarindle import extension as ext
from tessarindle.monte_carlo import RandomVariable
from stores import STORES, assert_refused_share, json_document, json_record, through_store, tsr_file

FUNCTION = "tests.parametric_technology"


def layered(name="T", **layer_names):
    """A plain technology (no parametric data) with one layer per keyword, (number, 0) each."""
    layers = {key: ext.LayerSpec((number, 0), key) for key, number in layer_names.items()}
    return ext.Technology(name, "1", layers, [], {}, sorvex.Medium())


def extrusions(count):
    return [ext.ExtrusionSpec(ext.MaskSpec((n, 0)), sorvex.Medium(), (0, n + 1)) for n in range(count)]


def parametric_technology(*args, names=("A", "B"), extrusion_count=1, label="", fail=False, **kwargs):
    """The registered function of these tests: records its own arguments as parametric data."""
    if fail:
        raise ValueError("refused by the function")
    technology = layered("made" + label, **{name: position + 1 for position, name in enumerate(names)})
    technology.extrusion_specs = extrusions(extrusion_count)
    technology.parametric_function = FUNCTION
    technology.parametric_kwargs = dict(kwargs, names=names, extrusion_count=extrusion_count, label=label)
    technology.properties["args"] = len(args)
    return technology


@pytest.fixture
def registered():
    ext._technology_registry[FUNCTION] = parametric_technology
    yield parametric_technology
    del ext._technology_registry[FUNCTION]


@pytest.fixture
def technology():
    return layered(A=1)


# ---- The attributes ----


def test_kwargs_of_a_technology_without_parametric_data(technology):
    read = technology.parametric_kwargs
    assert read == {}
    read["a"] = 1
    assert technology.parametric_kwargs == {}
    assert technology.parametric_function is None and technology.random_variables == []


def test_stored_kwargs_are_the_same_dictionary(technology):
    technology.parametric_kwargs = {"a": 1}
    technology.parametric_kwargs["b"] = 2
    assert technology.parametric_kwargs == {"a": 1, "b": 2}


class Words(dict):
    pass


class Name(str):
    pass


ASSIGNMENTS = [
    # attribute, value, read back
    ("parametric_function", "f", "f"),
    ("parametric_function", Name("g"), "g"),
    ("parametric_function", None, None),
    ("parametric_kwargs", {"a": 1}, {"a": 1}),
    ("parametric_kwargs", Words(a=2), {"a": 2}),
    ("parametric_kwargs", None, {}),
    ("random_variables", [], []),
    ("random_variables", None, []),
]


@pytest.mark.parametrize("attribute, value, expected", ASSIGNMENTS)
def test_assignments(technology, attribute, value, expected):
    setattr(technology, attribute, value)
    assert getattr(technology, attribute) == expected


@pytest.mark.parametrize("attribute", ["parametric_function", "parametric_kwargs", "random_variables"])
def test_deletion_clears(technology, attribute):
    technology.parametric_function = "f"
    technology.parametric_kwargs = {"a": 1}
    technology.random_variables = [RandomVariable("a", value=1)]
    delattr(technology, attribute)
    assert getattr(technology, attribute) in (None, {}, [])


def test_refused_kwargs_clear_the_stored_ones(technology):
    technology.parametric_kwargs = {"a": 1}
    for refused in (5, [("a", 1)], "a"):
        with pytest.raises(TypeError, match=r"^Value assigned to 'parametric_kwargs' must be a dictionary\.$"):
            technology.parametric_kwargs = refused
        assert technology.parametric_kwargs == {}
        technology.parametric_kwargs = {"a": 1}


def test_refused_function_keeps_the_stored_one(technology):
    technology.parametric_function = "f"
    for refused in (5, b"f", ["f"]):
        with pytest.raises(TypeError, match=r"^'parametric_function' must be a string or None\.$"):
            technology.parametric_function = refused
    assert technology.parametric_function == "f"


def test_random_variables_and_their_parents(technology):
    a, b = RandomVariable("a", value=1), RandomVariable("b", values=[1, 2])
    a.parent = technology
    technology.random_variables = (a, b)
    # Assigning detaches the variables; reading makes the technology their parent.
    assert a.parent is None and b.parent is None
    stored = technology.random_variables
    assert stored == [a, b] and stored[0] is a
    assert a.parent is technology and b.parent is technology
    assert technology.random_variables is stored
    technology.random_variables = (v for v in [b])
    assert technology.random_variables == [b]


RANDOM_VARIABLE_ERRORS = [
    (5, "Value assigned to 'random_variables' must be an iterable of RandomVariable instances."),
    ([RandomVariable("a", value=1), 3], "Items in 'random_variables' must be instances of RandomVariable."),
    (["text"], "Items in 'random_variables' must be instances of RandomVariable."),
]


@pytest.mark.parametrize("value, message", RANDOM_VARIABLE_ERRORS)
def test_random_variable_errors(technology, value, message):
    technology.random_variables = [RandomVariable("x", value=1)]
    with pytest.raises(TypeError, match="^" + message.replace(".", r"\.") + "$"):
        technology.random_variables = value
    assert technology.random_variables == []


def test_refused_list_leaves_parents_cleared(technology):
    a = RandomVariable("a", value=1, parent=technology)
    with pytest.raises(TypeError):
        technology.random_variables = [a, 3]
    assert a.parent is None


def test_reading_a_damaged_list(technology):
    technology.random_variables = [RandomVariable("a", value=1)]
    technology.random_variables.append("intruder")
    with pytest.raises(TypeError, match=r"^Item 'random_variables\[1\]' is not a RandomVariable instance\.$"):
        technology.random_variables
    with pytest.raises(TypeError, match="'random_variables' items must be RandomVariable instances."):
        ext._export(technology)


def test_technology_is_a_random_variable_parent(technology):
    variable = RandomVariable("a", technology, value=1)
    assert variable.parent is technology
    variable.parent = technology
    assert variable.parent is technology


# ---- Copies and equality ----


def parametric(technology, function="f", kwargs=None, variables=None):
    technology.parametric_function = function
    technology.parametric_kwargs = kwargs
    technology.random_variables = variables
    return technology


def test_equality():
    assert parametric(layered(A=1), kwargs={"a": 1, "b": 2}) == parametric(layered(A=1), kwargs={"a": 1, "b": 2})
    # Keyword arguments compare in their stored order.
    assert parametric(layered(A=1), kwargs={"a": 1, "b": 2}) != parametric(layered(A=1), kwargs={"b": 2, "a": 1})
    assert parametric(layered(A=1), function="f") != parametric(layered(A=1), function="g")
    variables = [RandomVariable("a", value=1)]
    assert parametric(layered(A=1), variables=variables) == parametric(layered(A=1), variables=copy.copy(variables))
    assert parametric(layered(A=1), variables=variables) != parametric(layered(A=1))
    # Parametric data that holds nothing still counts as parametric data.
    empty = layered(A=1)
    empty.parametric_kwargs
    assert empty != layered(A=1) and layered(A=1) != empty
    assert empty == parametric(layered(A=1), function=None)


def test_shallow_copy_shares_the_values(technology):
    parametric(technology, kwargs={"a": 1}, variables=[RandomVariable("a", value=1)])
    duplicate = technology.copy()
    duplicate.parametric_kwargs["b"] = 2
    assert technology.parametric_kwargs == {"a": 1, "b": 2}
    assert duplicate.random_variables is technology.random_variables
    # The copy has its own record: assigning replaces only its values.
    duplicate.parametric_function = "other"
    duplicate.parametric_kwargs = {}
    assert technology.parametric_function == "f" and technology.parametric_kwargs == {"a": 1, "b": 2}
    assert copy.copy(technology) == technology


@pytest.mark.parametrize("deep_copy", [lambda t: t.copy(deep=True), copy.deepcopy], ids=["copy", "deepcopy"])
def test_deep_copy(technology, deep_copy):
    parametric(technology, kwargs={"list": [1, 2]}, variables=[RandomVariable("a", values=[1, 2])])
    technology.parametric_kwargs["self"] = technology
    technology.parametric_kwargs["variable"] = technology.random_variables[0]
    duplicate = deep_copy(technology)
    kwargs = duplicate.parametric_kwargs
    assert kwargs is not technology.parametric_kwargs and kwargs["list"] == [1, 2]
    assert kwargs["list"] is not technology.parametric_kwargs["list"]
    # A value naming the technology being copied names the copy.
    assert kwargs["self"] is duplicate
    assert duplicate.random_variables == technology.random_variables
    assert duplicate.random_variables[0] is not technology.random_variables[0]
    # The two values share the one copy of the variable.
    assert kwargs["variable"] is duplicate.random_variables[0]


def test_failed_deep_copy(technology):
    class Refuses:
        def __deepcopy__(self, memo):
            raise ValueError("no copies")

    parametric(technology, kwargs={"value": Refuses()})
    with pytest.raises(ValueError, match="no copies"):
        technology.copy(deep=True)
    assert technology.copy().parametric_kwargs["value"] is technology.parametric_kwargs["value"]


# ---- Records ----

CASES = {
    "nothing": dict(function=None),
    "function only": dict(function="f"),
    "empty kwargs": dict(kwargs={}),
    "values": dict(kwargs={"n": 3, "x": 2.5, "t": (1, "a"), "nested": {"k": [None, True]}, "c": 1j}),
    "variables": dict(variables=[RandomVariable("a", value=1, stdev=0.1), RandomVariable("b", values=[1, 2])]),
}


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("case", sorted(CASES))
def test_round_trip(tmp_path, store, case):
    original = parametric(layered(A=1), **CASES[case])
    loaded = through_store(store, tmp_path, original)
    assert loaded == original
    assert loaded.parametric_function == original.parametric_function
    assert loaded.parametric_kwargs == original.parametric_kwargs
    assert loaded.random_variables == original.random_variables


@pytest.mark.parametrize("store", STORES)
def test_empty_kwargs_keep_update_working(tmp_path, store, registered):
    original = parametric(layered(A=1), function=FUNCTION, kwargs={})
    loaded = through_store(store, tmp_path, original)
    assert loaded.update() is loaded
    assert loaded.name == "made"


@pytest.mark.parametrize("store", STORES)
def test_technology_without_parametric_data(tmp_path, store):
    loaded = through_store(store, tmp_path, layered(A=1))
    assert loaded == layered(A=1)


@pytest.mark.parametrize("store", STORES)
def test_technologies_inside_the_keyword_arguments(tmp_path, store):
    other = layered("other", B=2)
    original = parametric(layered(A=1), kwargs={"base": other, "again": other})
    loaded = through_store(store, tmp_path, original)
    assert loaded.parametric_kwargs["base"] == other
    assert loaded.parametric_kwargs["base"] is loaded.parametric_kwargs["again"]


JSON_RECORDS = [
    (dict(function=None), {"function": None, "kwargs": [], "random_variables": []}),
    (dict(function="ring", kwargs={"radius": 5.0, "n": 3}),
     {"function": "ring", "kwargs": [["radius", 5.0], ["n", {"type": "integer", "value": 3}]], "random_variables": []}),
    (dict(kwargs={}), {"function": "f", "kwargs": {}, "random_variables": []}),
]


@pytest.mark.parametrize("settings, expected", JSON_RECORDS)
def test_json_record(settings, expected):
    assert json_record(parametric(layered(A=1), **settings))["parametric_data"] == expected
    assert json_record(layered(A=1))["parametric_data"] is None


def test_json_record_of_variables():
    variable = RandomVariable("a", value=1)
    record = json_record(parametric(layered(A=1), variables=[variable]))["parametric_data"]
    assert record["random_variables"] == [json_record(variable)]


def _import_with(parametric_data):
    record = json_record(layered(A=1))
    record["parametric_data"] = parametric_data
    return ext._import(byte_repr=json_document(record, 11))[0][0]


JSON_READS = [
    ({"function": None, "kwargs": None, "random_variables": None}, None, {}, []),
    ({"function": 5, "kwargs": [], "random_variables": {}}, None, {}, []),
    ({"function": "f", "kwargs": [["a", 1.0], ["a", 2.0]], "random_variables": []}, "f", {"a": 2.0}, []),
    ({"function": "f", "kwargs": {"x": ["a", 1.0], "y": ["b", 2.0]}, "random_variables": []},
     "f", {"a": 1.0, "b": 2.0}, []),
]


@pytest.mark.parametrize("data, function, kwargs, variables", JSON_READS)
def test_json_reading(data, function, kwargs, variables):
    loaded = _import_with(data)
    read = (loaded.parametric_function, loaded.parametric_kwargs, loaded.random_variables)
    assert read == (function, kwargs, variables)


JSON_ERRORS = [
    ({"function": None, "kwargs": []}, "key 'random_variables' not found"),
    ({"function": None, "random_variables": []}, "key 'kwargs' not found"),
    ({"function": None, "kwargs": [[5, 1.0]], "random_variables": []}, "type must be string"),
    ({"function": None, "kwargs": [["a"]], "random_variables": []}, "out of range"),
    ({"function": None, "kwargs": 7, "random_variables": []}, "cannot use at"),
    ({"function": None, "kwargs": [], "random_variables": [{"type": 2, "data": []}]},
     "Expected type 'RandomVariable', found 'Properties'."),
    ({"function": None, "kwargs": [["a", {"type": "nonsense"}]], "random_variables": []},
     "Unrecognized serialized data type"),
]


@pytest.mark.parametrize("data, message", JSON_ERRORS)
def test_json_reading_errors(data, message):
    with pytest.raises(RuntimeError, match=message):
        _import_with(data)


def test_function_name_in_the_object_file(tmp_path):
    data = ext._content_repr(parametric(layered(A=1), function="my_function"))
    # Parametric flag 1, flags 1 (function only), the length and the text.
    assert b"\x01\x01\x0bmy_function" in data


def _technology_record(parametric_part):
    """A technology record without layers, specifications, connections or media."""
    return b"\x0b\x00" + b"\x01T" + b"\x00" + b"\x00\x00\x00\x00" + b"\x00" + parametric_part


def _float(value):
    return b"\x04" + struct.pack("<d", value)


TSR_READS = [
    (b"\x00", None, {}),
    (b"\x01\x00", None, {}),
    (b"\x01\x01\x01f", "f", {}),
    (b"\x01\x01\x03f\x00g", "f", {}),  # the text ends at its first NUL
    (b"\x01\x02\x08\x01\x06\x01a" + _float(1.0), None, {"a": 1.0}),
    (b"\x01\x02\x00", None, {}),  # None as keyword arguments: none stored
]


@pytest.mark.parametrize("part, function, kwargs", TSR_READS)
def test_tsr_reading(tmp_path, part, function, kwargs):
    path = tmp_path / "technology.tsr"
    tsr_file(path, [(_technology_record(part), 11)])
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert (loaded.parametric_function, loaded.parametric_kwargs) == (function, kwargs)


TSR_ERRORS = [
    (b"\x01\x02" + _float(1.0), TypeError, r"^Value assigned to 'parametric_kwargs' must be a dictionary\.$"),
    (b"\x01\x04\x0a\x01" + _float(1.0), TypeError,
     r"^Items in 'random_variables' must be instances of RandomVariable\.$"),
    (b"\x01\x04" + _float(1.0), TypeError, "must be an iterable of RandomVariable instances"),
    (b"\x01\x01\x02\xff\xfe", UnicodeDecodeError, None),
    (b"\x01\x02\x63", RuntimeError, "Unrecognized serialized data type"),
]


@pytest.mark.parametrize("part, error, message", TSR_ERRORS)
def test_tsr_reading_errors(tmp_path, part, error, message):
    path = tmp_path / "technology.tsr"
    tsr_file(path, [(_technology_record(part), 11)])
    with pytest.raises(error, match=message):
        ext.load_full_tsr(path, set_config=False)


@pytest.mark.parametrize("store", STORES)
def test_values_that_cannot_be_stored(tmp_path, store):
    technology = parametric(layered(A=1), kwargs={"f": lambda: 1})
    with pytest.raises(TypeError, match="Parameter type not supported for serialization"):
        through_store(store, tmp_path, technology)
    technology.parametric_kwargs = {1: "key"}
    if store == "json":
        with pytest.raises(TypeError, match=r"^'parametric_kwargs' keys must be str\.$"):
            through_store(store, tmp_path, technology)
    else:
        assert through_store(store, tmp_path, technology).parametric_kwargs == {1: "key"}


# ---- Update ----


def test_update_calls_the_registered_function(registered):
    technology = parametric_technology(names=("A", "B"), extrusion_count=2)
    kept_a = technology._layers["A"]
    kept_b = technology._layers["B"]
    kept_extrusions = technology._extrusion_specs
    assert technology.update(7, 8, names=("A", "C"), extrusion_count=3, label="2") is technology
    assert technology.name == "made2"
    assert technology.properties["args"] == 2
    layers = technology._layers
    assert sorted(layers) == ["A", "C"]
    # The object under a kept name is the same one, with the new content.
    assert layers["A"] is kept_a and layers["C"] is not kept_b
    assert (layers["C"].layer, kept_b.layer) == ((2, 0), (2, 0))
    now = technology._extrusion_specs
    assert now[:2] == kept_extrusions and [a is b for a, b in zip(now, kept_extrusions)] == [True, True]
    assert now[2].limits[1] == pytest.approx(3)
    # The new keyword arguments are the technology's from now on.
    assert technology.parametric_kwargs["label"] == "2"
    assert technology.parametric_kwargs["use_parametric_cache"] is False


def test_update_with_fewer_extrusions_keeps_the_first_objects(registered):
    technology = parametric_technology(extrusion_count=3)
    first = technology._extrusion_specs[0]
    first_mask = first.mask_spec
    technology.update(extrusion_count=1, label="x")
    (only,) = technology._extrusion_specs
    assert only is first and only.mask_spec is first_mask


def test_update_keeps_stored_kwargs_when_the_call_fails(registered):
    technology = parametric_technology(label="before")
    kwargs = dict(technology.parametric_kwargs)
    with pytest.raises(ValueError, match="refused by the function"):
        technology.update(fail=True)
    assert technology.parametric_kwargs == kwargs and technology.name == "madebefore"
    with pytest.raises(TypeError):
        technology.update(names=5)  # not iterable: the function fails
    assert technology.parametric_kwargs == kwargs and sorted(technology._layers) == ["A", "B"]


def test_update_errors(registered):
    with pytest.raises(RuntimeError, match=r"^Missing parametric data in technology\.$"):
        layered(A=1).update()
    with pytest.raises(RuntimeError, match=r"^Missing parametric data in technology\.$"):
        parametric(layered(A=1), function=FUNCTION, kwargs=None).update()
    with pytest.raises(RuntimeError, match=r"^Missing parametric data in technology\.$"):
        parametric(layered(A=1), function=None, kwargs={}).update()
    # Only the registry is consulted: a name that is not registered is never imported.
    for name in ("os.system", "tessarindle.extension.basic_technology", "builtins.print"):
        with pytest.raises(RuntimeError, match=r"^Parametric technology function not found in technology registry\.$"):
            parametric(layered(A=1), function=name, kwargs={}).update()


def test_update_result_must_be_a_technology():
    ext._technology_registry["not a technology"] = lambda **kwargs: 5
    try:
        with pytest.raises(
            TypeError,
            match=r"^Updated object returned by parametric function 'not a technology' is not a "
            r"'Technology' instance\.$",
        ):
            parametric(layered(A=1), function="not a technology", kwargs={}).update()
    finally:
        del ext._technology_registry["not a technology"]


@pytest.mark.robustness
def test_damaged_files_fail_cleanly(tmp_path):
    """Every truncation and random corruption of a file with parametric data loads or raises."""
    technology = parametric(layered(A=1), function=FUNCTION, kwargs={"n": 3, "t": (1, "a"), "d": {"k": [2.5]}},
                            variables=[RandomVariable("n", values=[1, 2, 3]), RandomVariable("x", value=1, stdev=2)])
    original = tmp_path / "original.tsr"
    ext.write_tsr(original, technology)
    (loaded,) = ext.load_full_tsr(original, set_config=False)
    assert loaded == technology and loaded.parametric_kwargs == technology.parametric_kwargs
    data = original.read_bytes()
    rng = random.Random(16)
    changed = []
    for _ in range(300):
        version = bytearray(data)
        version[rng.randrange(len(data))] = rng.randrange(256)
        changed.append(bytes(version))
    path = tmp_path / "damaged.tsr"

    def refuses(version):
        path.write_bytes(version)
        try:
            for loaded in ext.load_full_tsr(path, set_config=False):
                loaded.parametric_kwargs, [variable.set_by_cdf(0.5) for variable in loaded.random_variables]
        except (RuntimeError, TypeError, ValueError) as error:
            assert str(error)
            return True
        return False

    assert [length for length in range(len(data)) if not refuses(data[:length])] == []
    # Today 223 of the 300 changed copies are refused; half leaves room for changes of the format.
    assert_refused_share(sum(map(refuses, changed)), len(changed), 0.5)
