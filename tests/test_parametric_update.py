"""Rebuilding parametric components (Component.update), reference updates with chained technology
updates, and stand-alone components of one reference instance (Reference.transformed_component)."""

import warnings

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Component, Reference, Port, PortSpec, Terminal, Rectangle, Label = (
    ext.Component,
    ext.Reference,
    ext.Port,
    ext.PortSpec,
    ext.Terminal,
    ext.Rectangle,
    ext.Label,
)

OPTICAL = PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})
TECHNOLOGY_FUNCTION = "tests.update_technology"
CALLS = []


def make_technology(*, width=1, use_parametric_cache=True):
    technology = ext.Technology("T", str(width), {}, [], {"Strip": OPTICAL}, sorvex.Medium())
    technology.parametric_function = TECHNOLOGY_FUNCTION
    technology.parametric_kwargs = {"width": width}
    return technology


def bar(*args, length=2, width=1, technology=None, name="BAR", use_parametric_cache=True, **extra):
    """A length x width rectangle with a port at each end; records each call."""
    CALLS.append((name, args, dict(length=length, width=width, use_parametric_cache=use_parametric_cache, **extra)))
    if args and args[0] == "port":
        return Port((0, 0), 0, OPTICAL)
    component = Component(name, technology)
    component.add(Rectangle((0, 0), (length, width)))
    component.add_port(Port((0, width / 2), 0, OPTICAL), "A")
    component.add_port(Port((length, width / 2), 180, OPTICAL), "B")
    component.parametric_function = "tests.bar"
    component.parametric_kwargs = dict(length=length, width=width, technology=technology, name=name, **extra)
    return component


def holder(*, inner_length=2, technology=None, name="HOLDER", use_parametric_cache=True):
    """Places a parametric BAR."""
    CALLS.append((name, (), dict(inner_length=inner_length, use_parametric_cache=use_parametric_cache)))
    component = Component(name, technology)
    inner = Reference(bar(length=inner_length, technology=technology, name="INNER"), (0, 10))
    component.add(inner)
    component.add_virtual_connection(inner, "A", inner, "B")
    component.parametric_function = "tests.holder"
    component.parametric_kwargs = dict(inner_length=inner_length, technology=technology, name=name)
    return component


@pytest.fixture(autouse=True)
def registries():
    ext._component_registry.update({"tests.bar": bar, "tests.holder": holder})
    ext._technology_registry[TECHNOLOGY_FUNCTION] = make_technology
    CALLS.clear()
    yield
    for key in ("tests.bar", "tests.holder"):
        ext._component_registry.pop(key, None)
    ext._technology_registry.pop(TECHNOLOGY_FUNCTION, None)


@pytest.fixture
def technology():
    return make_technology()


# ---- Component.update ----------------------------------------------------------------------------


def test_update_merges_keyword_arguments_and_keeps_identity(technology):
    component = bar(length=2, width=1, technology=technology)
    identifier = component._id
    placed = Reference(component)
    top = Component("TOP", technology)
    top.add(placed)
    CALLS.clear()
    assert component.update(length=5) is component
    assert CALLS == [("BAR", (), dict(length=5, width=1, use_parametric_cache=False))]
    assert component._id == identifier
    assert np.allclose(placed.bounds(), ((0, 0), (5, 1)))
    assert np.allclose(top.bounds(include_ports=False), ((0, 0), (5, 1)))
    assert component.parametric_kwargs["length"] == 5
    assert top.references[0].component is component


def test_positional_arguments_are_passed_once(technology):
    component = bar(technology=technology)
    CALLS.clear()
    component.update(3)
    component.update()
    assert [args for _, args, _ in CALLS] == [(3,), ()]


def test_update_takes_the_new_name_and_contents(technology):
    component = bar(technology=technology)
    component.name = "renamed"
    component.add(Rectangle((10, 10), (11, 11)))
    component.update(name="NEW")
    assert component.name == "NEW"
    assert len(component.structures[(0, 0)]) == 1


@pytest.mark.parametrize(
    "prepare, error, message",
    [
        (lambda c: setattr(c, "parametric_function", None), RuntimeError, r"^Missing parametric data in component\.$"),
        (lambda c: setattr(c, "parametric_function", "tests.unknown"), RuntimeError,
         r"^Parametric component function not found in component registry\.$"),
    ],
)
def test_update_errors(technology, prepare, error, message):
    component = bar(technology=technology)
    prepare(component)
    with pytest.raises(error, match=message):
        component.update()
    with pytest.raises(RuntimeError, match=r"^Missing parametric data in component\.$"):
        Component("plain", technology).update()


def test_update_refuses_other_results_and_passes_exceptions(technology):
    component = bar(technology=technology)
    with pytest.raises(TypeError, match=r"^Updated object returned by parametric function 'tests\.bar' is not a "
                                        r"'Component' instance\.$"):
        component.update("port")
    with pytest.raises(TypeError, match="unexpected keyword"):
        ext._component_registry["tests.bar"] = lambda **kwargs: (_ for _ in ()).throw(TypeError("unexpected keyword"))
        component.update()
    assert component.name == "BAR"


def test_update_uses_the_registry_made_at_start_up(technology, monkeypatch):
    component = bar(technology=technology)
    # The module keeps its own reference to the registry: rebinding the attribute changes nothing.
    monkeypatch.setattr(ext, "_component_registry", None)
    component.update(length=3)
    assert np.allclose(component.bounds(include_ports=False), ((0, 0), (3, 1)))


def test_update_that_would_place_the_component_in_itself_is_refused(technology):
    component = bar(technology=technology)

    def wrapper(**kwargs):
        outer = Component("OUTER", technology)
        outer.add(Reference(component))
        return outer

    ext._component_registry["tests.bar"] = wrapper
    with pytest.raises(RuntimeError, match=r"^Updated component would create a dependency cycle\.$"):
        component.update()
    assert component.name == "BAR"


def test_fresh_components_with_virtual_connections_count_as_unmodified(technology):
    top = Component("TOP", technology)
    top.add(holder(technology=technology))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = Reference(top).update(technology_updates={"width": 3})
    assert [type(item).__name__ for item, _ in result] == ["Technology", "Component", "Component"]
    assert [item.name for item, _ in result[1:]] == ["INNER", "HOLDER"]
    # After an edit the holder is left alone.
    top.references[0].component.add(Rectangle((0, 0), (1, 1)))
    with pytest.warns(RuntimeWarning, match=r"^Component 'HOLDER' will not be updated"):
        result = Reference(top).update(technology_updates={"width": 4})
    assert [item.name for item, _ in result[1:]] == ["INNER"]


class ValueModel(ext.Model):
    def __init__(self, value=0):
        super().__init__(value=value)


def modelled(*, fast=True, technology=None, use_parametric_cache=True):
    """Models "slow" (active) and, when asked, "fast"."""
    component = Component("MODELLED", technology)
    component.add_model(ValueModel(1), "slow", set_active=True)
    if fast:
        component.add_model(ValueModel(2), "fast", set_active=False)
    component.parametric_function = "tests.modelled"
    component.parametric_kwargs = {"fast": fast, "technology": technology}
    return component


@pytest.fixture
def modelled_registered():
    ext._component_registry["tests.modelled"] = modelled
    yield
    del ext._component_registry["tests.modelled"]


@pytest.mark.parametrize("fast, expected", [(True, "fast"), (False, "slow")])
def test_update_keeps_the_active_model_names_the_new_contents_hold(technology, modelled_registered, fast, expected):
    component = modelled(technology=technology)
    component.activate_model("fast", "optical")
    component.update(fast=fast)
    assert component.select_active_model("optical") is component.models[expected]
    assert component.select_active_model("electrical") is component.models["slow"]


def test_a_switch_of_the_active_model_is_no_modification(technology, modelled_registered):
    child = modelled(technology=technology)
    child.activate_model("fast", "optical")
    top = Component("TOP", technology)
    top.add(Reference(child))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = Reference(top).update(technology_updates={"width": 2})
    assert [item for item, _ in result[1:]] == [child]
    assert child.select_active_model("optical") is child.models["fast"]


# ---- Reference.update ----------------------------------------------------------------------------


def test_update_without_dictionaries_changes_nothing(technology):
    reference = Reference(bar(technology=technology))
    CALLS.clear()
    assert reference.update() == []
    assert CALLS == []


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"technology_updates": 1}, TypeError, r"^Argument 'technology_updates' must be a dictionary\.$"),
        ({"component_updates": [], "technology_updates": 1}, TypeError,
         r"^Argument 'technology_updates' must be a dictionary\.$"),
        ({"component_updates": []}, TypeError, r"^Argument 'component_updates' must be a dictionary\.$"),
        ({"model_updates": 2}, TypeError, r"^Argument 'model_updates' must be a dictionary\.$"),
        ({"classification": "Optical"}, ValueError,
         r"^Argument 'classification' must be one of 'electrical' or 'optical'\.$"),
        ({"unknown": 1}, TypeError, r"update\(\)"),
    ],
)
def test_reference_update_argument_errors(technology, kwargs, error, message):
    reference = Reference(bar(technology=technology))
    with pytest.raises(error, match=message):
        reference.update(**kwargs)


def test_argument_dictionaries_win_over_stored_ones(technology):
    component = bar(technology=technology)
    reference = Reference(component, technology_updates={"width": 1}, component_updates={"length": 4, "width": 7})
    CALLS.clear()
    result = reference.update(technology_updates={"width": 2}, component_updates={"length": 9},
                              chain_technology_updates=False)
    assert technology.version == "2"
    assert CALLS == [("BAR", (), dict(length=9, width=7, use_parametric_cache=False))]
    (tech_object, tech_kwargs), (component_object, component_kwargs) = result
    assert tech_object is technology and tech_kwargs == {"width": 1}
    # The dictionaries from before the update.
    assert component_object is component and component_kwargs["length"] == 2


def test_chained_rebuild_is_deepest_first_and_once(technology):
    inner = bar(technology=technology, name="SHARED")
    middle = Component("MIDDLE", technology)
    middle.add(Reference(inner), Reference(inner, (0, 5)))
    other = bar(technology=make_technology(), name="OTHER")
    top = Component("TOP", technology)
    top.add(Reference(holder(technology=technology)), Reference(middle), Reference(other))
    CALLS.clear()
    result = Reference(top, technology_updates={"width": 4}).update()
    assert [getattr(item, "name", "tech") for item, _ in result] == ["T", "INNER", "HOLDER", "SHARED"]
    assert all(kwargs == {} for _, kwargs in result[1:])
    rebuilt = [name for name, _, kwargs in CALLS if kwargs["use_parametric_cache"] is False]
    assert rebuilt == ["INNER", "HOLDER", "SHARED"]
    assert technology.version == "4"


def test_a_modification_below_makes_the_parents_modified_too(technology):
    top = holder(technology=technology)
    top.references[0].component.add(Rectangle((5, 5), (6, 6)))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = Reference(top).update(technology_updates={"width": 2})
    assert [str(w.message) for w in caught] == [
        f"Component '{name}' will not be updated because it has been modified after creation."
        for name in ("INNER", "HOLDER")
    ]
    assert len(result) == 1


def test_modified_component_is_not_rebuilt_by_a_chained_update(technology):
    component = bar(technology=technology)
    component.add(Rectangle((5, 5), (6, 6)))
    reference = Reference(component)
    with pytest.warns(RuntimeWarning, match=r"^Component 'BAR' will not be updated"):
        result = reference.update(technology_updates={"width": 2})
    assert len(result) == 1
    # Explicit component updates are applied even so.
    result = reference.update(component_updates={"length": 3})
    assert len(result) == 1 and len(component.structures[(0, 0)]) == 1


@pytest.mark.parametrize("model_updates", [{"length": 1.0}, {"a": {"b": 1}, "c": 2}])
def test_model_updates_need_an_active_model(technology, model_updates):
    component = bar(technology=technology)
    reference = Reference(component)
    with pytest.raises(RuntimeError, match=r"^Component 'BAR' has no active model after update\.$"):
        reference.update(component_updates={"length": 3}, model_updates=model_updates)
    # The component update was applied before the model step failed.
    assert np.allclose(component.bounds(include_ports=False), ((0, 0), (3, 1)))


def test_per_model_updates_for_another_model_do_nothing(technology):
    reference = Reference(bar(technology=technology), model_updates={"Other": {"verbose": False}})
    assert reference.update() == []
    assert reference.update(model_updates={"Waveguide": {"length": 1.0}, "Other": {}}) == []


# ---- transformed_component -----------------------------------------------------------------------


@pytest.fixture
def placed_component(technology):
    component = Component("C", technology)
    component.add(Rectangle((10, 0), (12, 2)), (2, 0), Label("L", (10, 0)))
    port = Port((10, 0), 0, OPTICAL)
    component.add_port(port, "P")
    component.add_port(port, "Q")
    component.add_port(ext.GaussianPort((10, 0, 0), (0, 0, 1), 5), "G")
    component.add_terminal(Terminal((1, 0), Rectangle((10, 0), (11, 1))), "T", add_structure=True)
    sub = Component("SUB", technology)
    sub.add_port(Port((0, 0), 0, OPTICAL), "S")
    sub.add_terminal(Terminal((1, 0), Rectangle((0, 0), (1, 1))), "ST")
    r0 = Reference(sub, columns=2, spacing=(10, 0))
    r1 = Reference(sub, (0, 50))
    component.add(r0, r1)
    component.add_virtual_connection(r0, "S", r1, "S", 1, 0)
    component.add_virtual_net([(r0, "ST", 1), "T"])
    return component


def test_transformed_component_places_everything(technology, placed_component):
    reference = Reference(placed_component, (100, 0), rotation=90)
    made = reference.transformed_component("X")
    assert made.name == "X" and made.technology is technology
    assert np.allclose(made.bounds(include_ports=False, include_labels=False), ((98, 10), (100, 12)))
    assert np.allclose(made.structures[(0, 0)][0].bounds(), ((98, 10), (100, 12)))
    assert np.allclose(made.labels[(2, 0)][0].origin, (100, 10))
    assert np.allclose(made.ports["P"].center, (100, 10)) and made.ports["P"].input_direction % 360 == 90
    # One port object under two names stays one copy, placed once.
    assert made.ports["P"] is made.ports["Q"]
    assert np.allclose(made.ports["G"].center, (100, 10, 0))
    # Sub-references keep their repetition; the placement is composed in.
    r0, r1 = made.references
    assert r0.columns == 2 and tuple(r0.spacing) == (10, 0) and r0.rotation % 360 == 90
    assert np.allclose(r1.origin, (50, 0))
    assert r0.component is placed_component.references[0].component
    # Terminals come along placed, so the carried nets name terminals the result has.
    assert np.allclose(made.terminals["T"].structure.bounds(), ((99, 10), (100, 11)))
    assert made.virtual_nets == [[(r0, "ST", 1), (None, "T", 0)]]
    assert made.virtual_connections == [((r0, "S", 1), (r1, "S", 0))]
    # The source is untouched.
    assert tuple(placed_component.ports["P"].center) == (10, 0)


def test_transformed_component_of_one_instance(technology, placed_component):
    reference = Reference(placed_component, columns=2, rows=2, spacing=(50, 60))
    made = reference.transformed_component("X", 3)
    assert np.allclose(made.ports["P"].center, (60, 60))
    with pytest.raises(RuntimeError, match=r"^Index larger than the maximum repetition index$"):
        reference.transformed_component("X", 4)
    with pytest.raises(ValueError, match=r"^'repetition_index' cannot be negative\.$"):
        reference.transformed_component("X", -1)
