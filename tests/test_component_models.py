"""Models of components: adding under given or automatic names, the active models, renaming,
removal, the model attributes and copies."""

import pytest

import sorvex
from tessarindle import extension as ext

Component, Model, LumpedModel = ext.Component, ext.Model, ext.LumpedModel


class PlainModel(Model):
    def __init__(self, value=0):
        super().__init__(value=value)


class RcLumpedModel(LumpedModel):
    pass


@pytest.fixture
def component():
    return Component("c", ext.Technology("T", "1", {}, [], {}, sorvex.Medium()))


def active(component):
    return component.select_active_model("optical"), component.select_active_model("electrical")


@pytest.mark.parametrize(
    "set_active, optical, electrical",
    [(True, True, True), (False, False, False), (None, False, False), ("optical", True, False),
     ("electrical", False, True)],
)
def test_add_model_set_active(component, set_active, optical, electrical):
    model = PlainModel()
    assert component.add_model(model, set_active=set_active) == "Plain"
    assert component.models == {"Plain": model} and component.models["Plain"] is model
    assert active(component) == (model if optical else None, model if electrical else None)


@pytest.mark.parametrize("set_active", [1, "Optical", "both", 0.0])
def test_add_model_refuses_other_set_active_values(component, set_active):
    with pytest.raises(TypeError) as info:
        component.add_model(PlainModel(), set_active=set_active)
    assert str(info.value) == "Argument 'set_active' must be \"optical\", \"electrical\", True, or False."
    assert component.models == {}


def test_add_model_under_a_name_replaces(component):
    first, second = PlainModel(value=1), PlainModel(value=2)
    assert component.add_model(first, "m") == "m"
    assert component.add_model(second, "m", set_active="electrical") == "m"
    assert component.models["m"] is second and active(component) == (second, second)


def test_same_model_twice_gets_two_names(component):
    model = PlainModel()
    assert [component.add_model(model), component.add_model(model)] == ["Plain", "Plain1"]
    assert component.models["Plain"] is component.models["Plain1"] is model
    assert component.active_model is model and component.active_model_name == "Plain1"


def test_add_model_sequence(component):
    models = [PlainModel(value=1), RcLumpedModel()]
    assert component.add_model(models, "M") == ["M0", "M1"]
    assert component.active_model_name == "M1" and component.active_model is models[1]
    assert component.add_model(tuple(models), set_active=False) == ["Plain", "Rc"]
    assert component.active_model_name == "M1"


@pytest.mark.parametrize(
    "value, message",
    [([PlainModel(), 5], "Object 'model[1]' is not an instance of Model."),
     ("ab", "Object 'model[0]' is not an instance of Model."),
     (5, "Argument 'model' must be a Model instance or a sequence of models.")],
)
def test_add_model_errors_keep_what_was_stored(component, value, message):
    with pytest.raises(TypeError) as info:
        component.add_model(value, "x")
    assert str(info.value) == message
    assert list(component.models) == (["x0"] if isinstance(value, list) else [])


def test_activate_and_select(component):
    a, b = PlainModel(value=1), PlainModel(value=2)
    component.add_model(a, "a", set_active=False)
    component.add_model(b, "b", set_active=False)
    assert component.active_model is None and component.active_model_name is None
    assert component.activate_model("a", "optical") is a
    assert component.active_model == {"optical": a} and component.active_model_name == {"optical": "a"}
    assert component.activate_model("b", "electrical") is b
    assert component.active_model == {"optical": a, "electrical": b}
    assert component.active_model_name == {"optical": "a", "electrical": "b"}
    assert component.activate_model("b") is b
    assert component.active_model is b and component.active_model_name == "b"
    with pytest.raises(KeyError, match="No model with name 'z' found."):
        component.activate_model("z")
    with pytest.raises(TypeError) as info:
        component.activate_model("a", "Optical")
    assert str(info.value) == "Argument 'classification' must be \"optical\", \"electrical\", or None."
    assert component.active_model_name == "b"
    with pytest.raises(ValueError, match="^Argument 'classification' must be one of 'electrical' or 'optical'.$"):
        component.select_active_model("both")


def test_rename_and_remove(component):
    a, b = PlainModel(value=1), PlainModel(value=2)
    component.add_model(a, "A", set_active="optical")
    component.add_model(b, "B", set_active=False)
    assert component.rename_model("A", "B") is component
    # The two exchange names and the active name follows the renamed model.
    assert component.models == {"A": b, "B": a} and component.active_model_name == {"optical": "B"}
    assert component.remove_model("Z") is None and len(component.models) == 2
    assert component.remove_model("B") is a
    assert component.models == {"A": b} and component.active_model is None
    component.activate_model("A", "electrical")
    assert component.remove_model("A") is b and component.select_active_model("electrical") is None


def test_removed_name_is_taken_again(component):
    names = [component.add_model(PlainModel()) for _ in range(3)]
    component.remove_model(names[0])
    assert component.add_model(PlainModel()) == "Plain"


def test_copies_hold_copies_of_the_models(component):
    model = RcLumpedModel(port_map={"P": ("a", 50)})
    model.properties["tag"] = 1
    component.add_model(model)
    component.add_model(model, set_active=False)
    for copied in (component.copy(), component.copy(deep=True)):
        first, second = copied.models["Rc"], copied.models["Rc1"]
        assert first is not model and first is second
        assert first == model and first.port_map == {"P": ("a", 50.0)}
        assert first.properties["tag"] == 1
        assert copied.active_model is first
    assert component.copy() == component


def test_component_equality_compares_models(component):
    other = Component("c", component.technology)
    component.add_model(PlainModel(value=1), "m")
    other.add_model(PlainModel(value=1), "m")
    assert component == other
    other.add_model(PlainModel(value=2), "m")
    assert component != other


def test_models_with_port_maps_make_black_boxes_in_extraction():
    from test_connectivity import black_box_fixture, extract

    top, box = black_box_fixture()
    joined = [[(None, "t", 0), (0, "a", 0), (0, "b", 0)]]
    split = [[(None, "t", 0), (0, "a", 0)], [(0, "b", 0)]]
    assert extract(top)[0] == joined
    # A plain model without a "port_map" argument, or one active for optical use only, changes nothing.
    box.add_model(PlainModel(), "plain")
    box.add_model(RcLumpedModel(port_map={"a": ("a", 50)}), "optical", set_active="optical")
    assert extract(top)[0] == joined
    # The extraction cache sees the change of the active electrical model.
    box.add_model(RcLumpedModel(port_map={"a": ("a", 50)}), "lumped", set_active="electrical")
    assert extract(top)[0] == split
    assert extract(top, conductive_components=[box])[0] == joined
    box.activate_model("plain", "electrical")
    assert extract(top)[0] == joined

    class MappedModel(Model):
        def __init__(self, port_map=None):
            super().__init__(port_map=port_map)

    box.add_model(MappedModel(port_map={"a": ("a", 50)}), "mapped", set_active="electrical")
    assert extract(top)[0] == split
    box.add_model(MappedModel(), "unmapped", set_active="electrical")
    assert extract(top)[0] == joined


# ---- Circuit evaluation through the active models --------------------------------------------------


class ValueModel(Model):
    """An S matrix whose one element holds `value`; `start` records its keyword arguments."""

    def __init__(self, value=0.0):
        super().__init__(value=value)

    def start(self, component, frequencies, **kwargs):
        self.calls = (component, list(frequencies), kwargs)
        return ext.SMatrix(frequencies, {("P0@0", "P0@0"): [self.parametric_kwargs["value"]] * len(frequencies)})


class ResistorLumpedModel(LumpedModel):
    def start_mna(self, component, frequencies, **kwargs):
        return ext.MNAMatrix(frequencies, {("in", "in"): [1 / 50] * len(frequencies)})


@pytest.mark.parametrize(
    "frequencies, chosen", [([2e14], "optical"), ([1e9, 2e14], "electrical"), ([6e12], "optical")]
)
def test_s_matrix_uses_the_active_model_of_the_classification(component, frequencies, chosen):
    models = {"optical": ValueModel(value=0.1), "electrical": ValueModel(value=0.2)}
    component.add_model(models["optical"], "o", set_active="optical")
    component.add_model(models["electrical"], "e", set_active="electrical")
    result = component.s_matrix(frequencies, show_progress=False, model_kwargs={"extra": 1})
    assert result[("P0@0", "P0@0")][0] == models[chosen].parametric_kwargs["value"]
    assert models[chosen].calls[0] is component and models[chosen].calls[1:] == (frequencies, {"extra": 1})


def test_s_matrix_without_the_model_of_the_classification(component):
    component.add_model(ValueModel(), "o", set_active="optical")
    with pytest.raises(RuntimeError, match="^No active electrical model found in component 'c'.$"):
        component.s_matrix([1e9])
    component.rename_model("o", "x")
    component.remove_model("x")
    with pytest.raises(RuntimeError, match="^No active model found in component 'c'.$"):
        component.s_matrix([2e14])


def test_s_matrix_through_a_lumped_model(component, capfd):
    port = ext.Port((0, 0), 0, ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))}))
    component.add_port(port, "P1")
    component.add_model(ResistorLumpedModel(port_map={"P1": ("in", 50)}))
    result = component.s_matrix([1e9, 2e9])
    assert abs(result[("P1@0", "P1@0")]).max() < 1e-12
    assert result.ports["P1"] is component.ports["P1"]
    assert capfd.readouterr().out == "Starting...\rProgress: 100% \n"


def test_s_matrix_passes_the_model_exception_on(component):
    class Raising(LumpedModel):
        def start_mna(self, component, frequencies):
            raise ArithmeticError("model failed")

    component.add_model(Raising(port_map={"P1": ("in", 50)}))
    with pytest.raises(ArithmeticError, match="model failed"):
        component.s_matrix([1e9], show_progress=False)


@pytest.mark.parametrize(
    "time_step, carrier, electrical",
    [(1e-12, 0, True), (1e-15, 0, False), (1e-15, 1e9, True), (1e-12, 2e14, False)],
)
def test_setup_time_stepper_classification(component, time_step, carrier, electrical):
    component.add_model(ValueModel(), set_active="electrical" if electrical else "optical")
    with pytest.raises(RuntimeError, match="^No default time stepper provided.$"):
        component.setup_time_stepper(time_step, carrier)
    component.remove_model("Value")
    kind = "electrical " if electrical else ""
    with pytest.raises(RuntimeError, match=f"^No active {kind}model found in component 'c'.$"):
        component.setup_time_stepper(time_step, carrier_frequency=carrier)


def test_add_reference_ports_reports_a_failed_copy(component):
    class Uncopyable(Model):
        def __deepcopy__(self, memo):
            raise LookupError("no copies")

    with pytest.raises(RuntimeError, match="^Error copying model.$"):
        component.add_reference_ports(add_model=Uncopyable())
    assert component.models == {}
    with pytest.raises(TypeError, match="^Argument 'add_model' must be a Model instance.$"):
        component.add_reference_ports(add_model=SkippingModel())


class SkippingModel(Model):
    def __init__(self):
        pass


def test_reference_update_updates_the_active_model(component):
    optical, electrical = ValueModel(value=1), ResistorLumpedModel(port_map={"P": ("in", 50)})
    component.add_model(optical, "o", set_active="optical")
    component.add_model(electrical, "e", set_active="electrical")
    reference = ext.Reference(component, model_updates={"o": {"value": 3}, "e": {"extra": 1}})
    before = optical.parametric_kwargs
    assert reference.update() == [(optical, before)]
    assert optical.parametric_kwargs == {"value": 3} and reference.update()[0][1] == {"value": 3}
    # Flat updates go to the active model of the classification; the port map is kept.
    result = reference.update(model_updates={"tag": "x"}, classification="electrical")
    assert result == [(electrical, {})]
    assert electrical.parametric_kwargs == {"extra": 1, "tag": "x"}
    assert electrical.port_map == {"P": ("in", 50.0)}
    component.remove_model("e")
    with pytest.raises(RuntimeError, match="^Component 'c' has no active model after update.$"):
        reference.update(model_updates={"tag": "y"}, classification="electrical")


def test_model_arguments_that_name_the_copied_component_name_the_copy(component):
    class Owned(Model):
        def __init__(self, owner=None):
            super().__init__(owner=owner)

    component.add_model(Owned(owner=component))
    for copied in (component.copy(), component.copy(deep=True)):
        assert copied.models["Owned"].parametric_kwargs["owner"] is copied
