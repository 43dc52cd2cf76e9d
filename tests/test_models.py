"""Models written in Python: the Model and LumpedModel types, the run-and-poll of their runners,
the class registry and frequency classification."""

import copy
import math

import numpy as np
import pytest

import sorvex
from tessarindle import extension as ext

Model, LumpedModel, Component, SMatrix, MNAMatrix = ext.Model, ext.LumpedModel, ext.Component, ext.SMatrix, ext.MNAMatrix

NOT_INITIALIZED = "Model instance is not initialized in '{}'. Ensure derived __init__ calls super().__init__(...)."
LUMPED_NOT_INITIALIZED = (
    "LumpedModel instance is not initialized in '{}'. Ensure derived __init__ calls super().__init__(...)."
)
STARTING = "Starting\u2026\r"

SPEC = ext.PortSpec("Strip", 2, (0, 1), path_profiles={"core": (0.5, 0, (1, 0))})


@pytest.fixture
def component():
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    return Component("c", technology)


@pytest.fixture
def registry():
    """The class registry, restored afterwards."""
    saved = dict(ext._model_registry)
    yield ext._model_registry
    ext._model_registry.clear()
    ext._model_registry.update(saved)


def reflection(frequencies, value=0.5):
    return SMatrix(frequencies, {("P0@0", "P0@0"): np.full(len(frequencies), value)})


class Runner:
    """A runner whose status walks through the given dictionaries, the last one repeated."""

    def __init__(self, statuses, s_matrix=None, mna_matrix=None):
        self.statuses = list(statuses)
        self.s_matrix = s_matrix
        self.mna_matrix = mna_matrix

    @property
    def status(self):
        return self.statuses.pop(0) if len(self.statuses) > 1 else self.statuses[0]


class ReflectionModel(Model):
    def __init__(self, value=0.5, other=3):
        super().__init__(value=value, other=other)

    def start(self, component, frequencies, **kwargs):
        return reflection(frequencies, self.parametric_kwargs["value"])


class RunnerModel(Model):
    """`start` returns the runner given as the `runner` model keyword argument."""

    def start(self, component, frequencies, runner=None, **kwargs):
        self.started_with = (component, frequencies, kwargs)
        return runner


class SkippingModel(Model):
    def __init__(self, value=1):
        self.value = value


class ResistorLumpedModel(LumpedModel):
    """A resistance from each of the terminals "in" and "out" to ground."""

    def __init__(self, resistance=50, port_map=None):
        super().__init__(resistance=resistance, port_map=port_map)

    def start_mna(self, component, frequencies, **kwargs):
        conductance = 1 / self.parametric_kwargs["resistance"]
        samples = np.full(len(frequencies), conductance)
        return MNAMatrix(frequencies, {("in", "in"): samples, ("out", "out"): samples})


class SkippingLumpedModel(LumpedModel):
    def __init__(self):
        pass


# ---- Construction, update and text forms ---------------------------------------------------------


@pytest.mark.parametrize("base", [Model, LumpedModel])
def test_init_takes_keyword_arguments_only(base):
    with pytest.raises(RuntimeError) as info:
        base(1)
    name = base.__name__
    assert str(info.value) == (
        f"'{name}.__init__()' takes no positional arguments. Use keyword arguments only in 'super().__init__(...)'."
    )
    model = base()
    assert model.parametric_kwargs == {} and model.parametric_function == "__init__"


def test_update_merges_keyword_arguments():
    calls = []

    class Recorded(Model):
        def __init__(self, coeff=0, other=0):
            calls.append((coeff, other))
            super().__init__(coeff=coeff, other=other)

    model = Recorded(coeff=1, other=3)
    assert model.update(coeff=2) is model
    assert calls[-1] == (2, 3) and model.parametric_kwargs == {"coeff": 2, "other": 3}


def test_lumped_update_keeps_the_port_map_unless_given():
    model = ResistorLumpedModel(resistance=50, port_map={"P1": ("in", 50)})
    model.update(resistance=75)
    assert model.port_map == {"P1": ("in", 50.0)} and model.parametric_kwargs == {"resistance": 75}
    model.update(port_map={"P2": ("in", 25)})
    assert model.port_map == {"P2": ("in", 25.0)} and "port_map" not in model.parametric_kwargs


def test_text_forms():
    model = ReflectionModel(value=0.25, other="x")
    assert repr(model) == "ReflectionModel(value=0.25, other='x')"
    assert str(model) == "ReflectionModel"
    lumped = ResistorLumpedModel(resistance=50, port_map={"P1": ("in", 50)})
    assert repr(lumped) == "ResistorLumpedModel(resistance=50, port_map={'P1': ('in', 50.0)})"
    assert repr(LumpedModel(port_map={"P1": ("a", "b", 50 + 1j)})) == "LumpedModel(port_map={'P1': ('a', 'b', (50+1j))})"
    assert repr(Model()) == "Model()"


@pytest.mark.parametrize(
    "cls, message, member, action",
    [
        (SkippingModel, NOT_INITIALIZED, "s_matrix", lambda m, c: m.s_matrix(c, [1e14])),
        (SkippingModel, NOT_INITIALIZED, "setup_time_stepper", lambda m, c: m.setup_time_stepper(c, 1e-12)),
        (SkippingModel, NOT_INITIALIZED, "update", lambda m, c: m.update(value=2)),
        (SkippingModel, NOT_INITIALIZED, "__copy__", lambda m, c: copy.copy(m)),
        (SkippingModel, NOT_INITIALIZED, "__deepcopy__", lambda m, c: copy.deepcopy(m)),
        (SkippingModel, NOT_INITIALIZED, "time_stepper", lambda m, c: m.time_stepper),
        (SkippingModel, NOT_INITIALIZED, "properties", lambda m, c: m.properties),
        (SkippingModel, NOT_INITIALIZED, "_id", lambda m, c: m._id),
        (SkippingModel, NOT_INITIALIZED, "parametric_kwargs", lambda m, c: m.parametric_kwargs),
        (SkippingModel, NOT_INITIALIZED, "random_variables", lambda m, c: setattr(m, "random_variables", [])),
        (SkippingLumpedModel, LUMPED_NOT_INITIALIZED, "port_map", lambda m, c: m.port_map),
        (SkippingLumpedModel, LUMPED_NOT_INITIALIZED, "start", lambda m, c: m.start(c, [1e9])),
        (SkippingLumpedModel, LUMPED_NOT_INITIALIZED, "s_matrix", lambda m, c: m.s_matrix(c, [1e9])),
        (SkippingLumpedModel, LUMPED_NOT_INITIALIZED, "time_stepper", lambda m, c: setattr(m, "time_stepper", None)),
    ],
)
def test_members_of_a_model_whose_init_skipped_the_base(component, cls, message, member, action):
    model = cls()
    with pytest.raises(RuntimeError) as info:
        action(model, component)
    assert str(info.value) == message.format(member)


@pytest.mark.parametrize("cls", [SkippingModel, SkippingLumpedModel])
def test_text_and_comparison_of_a_model_whose_init_skipped_the_base(cls):
    model = cls()
    assert repr(model) == f"{cls.__name__}(<uninitialized>)"
    assert (model == model) is False and (model != model) is True
    assert model.transform((1, 2), 90) is model


def test_members_that_need_no_model(component):
    with pytest.raises(NotImplementedError, match="^Classes derived from Model must implement a 'start' method.$"):
        Model().start(component, [1])
    with pytest.raises(NotImplementedError, match="must implement an 'autograd_smatrix' method for autograd"):
        Model().autograd_smatrix(component=component)
    with pytest.raises(NotImplementedError, match="^Classes derived from LumpedModel must implement a 'start_mna'"):
        LumpedModel().start_mna(component, [1])


# ---- Copies and equality --------------------------------------------------------------------------


def test_copies_call_the_class_again():
    shared = [1, [2, 3]]
    model = ReflectionModel(value=shared)
    model.properties["note"] = "kept"
    shallow = copy.copy(model)
    assert type(shallow) is ReflectionModel and shallow is not model
    assert shallow.parametric_kwargs["value"] is shared
    deep = copy.deepcopy(model)
    assert deep.parametric_kwargs == model.parametric_kwargs and deep.parametric_kwargs["value"] is not shared
    # The Python copies leave the properties behind.
    assert "note" not in deep.properties
    assert shallow == model == deep


@pytest.mark.parametrize("make", [lambda: Model(a=[1]), lambda: LumpedModel(a=[1]), lambda: ReflectionModel(value=[1])])
def test_shallow_copies_hold_their_own_keyword_dictionary(make):
    model = make()
    shallow = copy.copy(model)
    assert shallow.parametric_kwargs is not model.parametric_kwargs
    shallow.parametric_kwargs["extra"] = 1
    assert "extra" not in model.parametric_kwargs


def test_deepcopy_uses_the_memo():
    shared = [1, 2]
    model = ReflectionModel(value=shared)
    memo = {id(shared): "replaced"}
    assert model.__deepcopy__(memo).parametric_kwargs["value"] == "replaced"
    with pytest.raises(TypeError, match="^Deepcopy memo must be a dictionary.$"):
        model.__deepcopy__([])


def test_lumped_copies_carry_the_port_map():
    model = ResistorLumpedModel(resistance=10, port_map={"P1": ("in", 50)})
    for made in (copy.copy(model), copy.deepcopy(model)):
        assert made.port_map == {"P1": ("in", 50.0)} and made == model
        made.port_map = {"P2": ("in", 50)}
        assert model.port_map == {"P1": ("in", 50.0)}


def test_equality_by_records():
    assert ReflectionModel(value=1) == ReflectionModel(value=1)
    assert ReflectionModel(value=1) != ReflectionModel(value=2)
    assert ReflectionModel() != RunnerModel(value=0.5, other=3)
    assert (ReflectionModel() == 5) is False
    first = ResistorLumpedModel(port_map={"P1": ("in", 50)})
    assert first == ResistorLumpedModel(port_map={"P1": ("in", 50)})
    assert first != ResistorLumpedModel(port_map={"P1": ("in", 75)})
    assert first != ResistorLumpedModel(port_map={"P1": ("in", "ref", 50)})


# ---- Names proposed to components -----------------------------------------------------------------


@pytest.mark.parametrize(
    "base, name, proposed",
    [
        (Model, "Model", "Model"),
        (Model, "CustomModel", "Custom"),
        (Model, "XModel", "X"),
        (Model, "ModelX", "ModelX"),
        (Model, "Plain", "Plain"),
        (LumpedModel, "LumpedModel", "LumpedModel"),
        (LumpedModel, "RcLumpedModel", "Rc"),
        (LumpedModel, "RcModel", "RcModel"),
    ],
)
def test_names_proposed_by_class(component, base, name, proposed):
    cls = type(name, (base,), {})
    assert component.add_model(cls()) == proposed


def test_automatic_names_count_up(component):
    names = [component.add_model(Model()) for _ in range(3)]
    assert names == ["Model", "Model1", "Model2"]
    component.remove_model("Model1")
    assert component.add_model(Model()) == "Model1"


# ---- Run and poll -----------------------------------------------------------------------------------


def test_immediate_s_matrix(component, capfd):
    model = ReflectionModel(value=0.25)
    result = model.s_matrix(component, [1e14, 2e14])
    assert isinstance(result, SMatrix)
    np.testing.assert_allclose(result[("P0@0", "P0@0")], [0.25, 0.25])
    assert capfd.readouterr().out == STARTING + "Progress: 100% \n"
    model.s_matrix(component, [1e14], show_progress=False)
    assert capfd.readouterr().out == ""


def test_runner_polled_until_success(component, capfd):
    matrix = reflection([1e14])
    runner = Runner([{"message": "running", "progress": 12.7}, {"message": "success", "progress": 100}], matrix)
    model = RunnerModel()
    result = model.s_matrix(component, np.array([1e14]), model_kwargs={"runner": runner, "extra": 1})
    assert result == matrix
    assert capfd.readouterr().out == STARTING + "Progress: 12% \\\rProgress: 100% \n"
    started_component, frequencies, kwargs = model.started_with
    assert started_component is component and kwargs == {"extra": 1}
    assert isinstance(frequencies, np.ndarray) and frequencies.dtype == np.float64 and list(frequencies) == [1e14]


@pytest.mark.parametrize("progress, shown", [(-5, 0), (250, 100), (math.nan, 0), (1e30, 0)])
def test_progress_is_clamped(component, capfd, progress, shown):
    runner = Runner([{"message": "running", "progress": progress}, {"message": "success", "progress": 0}],
                    reflection([1e14]))
    RunnerModel().s_matrix(component, [1e14], model_kwargs={"runner": runner})
    assert capfd.readouterr().out == STARTING + f"Progress: {shown}% \\\rProgress: 100% \n"


class Failure:
    def __str__(self):
        return "bad x"


@pytest.mark.parametrize(
    "status, exception, message, line",
    [
        ({"message": "error", "progress": 0, "error": Failure()}, RuntimeError,
         "Model run resulted in error: bad x", "Progress: error\n"),
        ({"message": "error", "progress": 0, "tasks": {"a": {"error": Failure()}, "b": {}, "c": 5}}, RuntimeError,
         "Model run resulted in error: \nError from task a: bad x", "Progress: error\n"),
        ({"message": "error", "progress": 0}, RuntimeError, "Model run resulted in error.", "Progress: error\n"),
        ({"message": "done", "progress": 0}, RuntimeError,
         "Model status 'message' must be one of 'success', 'error', or 'running' (found 'done').",
         "Progress: error\n"),
        ({"message": "success"}, RuntimeError, "Model status dictionary must contain keys 'message' and 'progress'.",
         ""),
        ([("message", "success")], TypeError, "Model status must be a dictionary.", ""),
        ({"message": "success", "progress": "x"}, TypeError,
         "Model status 'progress' must be a number in the range 0-100.", ""),
        ({"message": 1, "progress": 0}, RuntimeError,
         "Model status 'message' must be one of 'success', 'error', or 'running'.", ""),
        ({"message": "success", "progress": 100}, TypeError,
         "Attribute 's_matrix' from model result is not an SMatrix instance.", "Progress: 100% \n"),
    ],
    ids=["error", "tasks", "neither", "unknown", "no progress", "list", "progress", "message type", "no s_matrix"],
)
def test_failed_runs(component, capfd, status, exception, message, line):
    with pytest.raises(exception) as info:
        RunnerModel().s_matrix(component, [1e14], model_kwargs={"runner": Runner([status])})
    assert str(info.value) == message
    assert capfd.readouterr().out == STARTING + line


class ArrayRunnerLumpedModel(LumpedModel):
    def start_mna(self, component, frequencies, runner=None):
        return runner


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: RunnerModel().s_matrix(c, [1e14], model_kwargs={"runner": np.zeros(3)}),
         "RunnerModel.start() returned a 'numpy.ndarray' object: expected an SMatrix or a runner with a 'status' "
         "attribute."),
        (lambda c: RunnerModel().estimate_cost(c, [1e14], runner=[1, 2]),
         "RunnerModel.start() returned a 'list' object: expected an SMatrix or a runner with a 'status' attribute."),
        (lambda c: ArrayRunnerLumpedModel(port_map={"P1": ("in", 50)}).s_matrix(
            c, [1e9], show_progress=False, model_kwargs={"runner": None}),
         "ArrayRunnerLumpedModel.start_mna() returned a 'NoneType' object: expected an MNAMatrix or a runner with a "
         "'status' attribute."),
    ],
    ids=["s_matrix", "estimate_cost", "lumped"],
)
def test_start_returning_something_else_names_the_model(component, call, message):
    with pytest.raises(TypeError) as info:
        call(component)
    assert str(info.value) == message


def test_attribute_errors_inside_a_runners_status_reach_the_caller(component):
    class Broken:
        @property
        def status(self):
            return self.missing

    with pytest.raises(AttributeError, match="'missing'"):
        RunnerModel().s_matrix(component, [1e14], model_kwargs={"runner": Broken()})


def test_exception_raised_by_the_runner_reaches_the_caller(component):
    class Broken:
        @property
        def status(self):
            raise KeyError("from the runner")

    with pytest.raises(KeyError, match="from the runner"):
        RunnerModel().s_matrix(component, [1e14], model_kwargs={"runner": Broken()})


class Kwargs(dict):
    pass


@pytest.mark.parametrize(
    "arguments, exception, message",
    [
        (lambda c: (c, [], True, {}), RuntimeError, "Argument 'frequencies' cannot be empty."),
        (lambda c: (5, [], True, {}), RuntimeError, "Argument 'frequencies' cannot be empty."),
        (lambda c: (5, [1e14], True, {}), TypeError, "'component' must be a Component instance."),
        (lambda c: (c, [1e14], True, None), TypeError, "Extra arguments must be passed as a keyword arguments dict."),
        (lambda c: (c, [1e14], True, Kwargs()), TypeError,
         "Extra arguments must be passed as a keyword arguments dict."),
    ],
    ids=["empty", "empty before component", "component", "None kwargs", "dict subclass"],
)
def test_s_matrix_argument_errors(component, arguments, exception, message):
    model = ReflectionModel()
    with pytest.raises(exception) as info:
        model.s_matrix(*arguments(component))
    assert str(info.value) == message


def test_estimate_cost(component):
    assert ReflectionModel().estimate_cost(component, [1e14]) == 0.0
    tasks = {"a": {"estimated_cost": 2}, "b": {"estimated_cost": 0.5}, "c": 7, "d": {}}
    model = RunnerModel()
    runner = Runner([{"message": "running", "progress": 0}, {"message": "success", "progress": 100, "tasks": tasks}])
    assert model.estimate_cost(component, [1e14], runner=runner) == 2.5
    assert model.started_with[2] == {"cost_estimation": True}
    failed = Runner([{"message": "error", "progress": 0, "error": "no"}])
    with pytest.raises(RuntimeError, match="^Model run resulted in error: no$"):
        model.estimate_cost(component, [1e14], runner=failed)


# ---- Time steppers ----------------------------------------------------------------------------------


def test_time_stepper_attribute(component):
    model = ReflectionModel()
    model.time_stepper = None
    with pytest.raises(RuntimeError, match="^No default time stepper defined.$"):
        model.time_stepper
    with pytest.raises(TypeError, match="^'time_stepper' must be an instance of the TimeStepper class or None.$"):
        model.time_stepper = 5
    for name in ("time_stepper", "properties", "_id"):
        with pytest.raises(TypeError, match="^Cannot delete attribute.$"):
            delattr(model, name)
    with pytest.raises(RuntimeError, match="^No default time stepper provided.$"):
        model.setup_time_stepper(component, 1e-12)
    with pytest.raises(TypeError, match="^'component' must be a Component instance.$"):
        model.setup_time_stepper(None, 1e-12)


# ---- Registry and classification --------------------------------------------------------------------


def test_register_model_class(registry):
    first = type("Registered", (Model,), {})
    with pytest.raises(TypeError):
        ext.register_model_class(ReflectionModel, 5)
    assert registry["ReflectionModel"] is ReflectionModel
    with pytest.raises(TypeError, match=r"^Argument 1 is not a subclass of 'Model'.$"):
        ext.register_model_class(first, dict)
    assert registry["Registered"] is first
    second = type("Registered", (LumpedModel,), {})
    assert ext.register_model_class(second) is None
    assert registry["Registered"] is second


@pytest.mark.parametrize(
    "frequencies, classification",
    [(5e12, "electrical"), ([2e14, 6e12], "optical"), ([], "optical"), ([2e14, 1e9], "electrical"),
     (np.array([7e12]), "optical"), ([math.nan], "optical")],
)
def test_frequency_classification(frequencies, classification):
    assert ext.frequency_classification(frequencies) == classification


def test_frequency_classification_refuses_none():
    with pytest.raises(TypeError, match="^'frequencies' cannot be 'None'.$"):
        ext.frequency_classification(None)


# ---- Lumped models ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "port_map, shown",
    [
        ({"P1": ("sig", 50)}, {"P1": ("sig", 50.0)}),
        ({"P1": ("a", "b", 50 + 1j)}, {"P1": ("a", "b", 50 + 1j)}),
        ({"P1": ("a", "", 50)}, {"P1": ("a", "", 50.0)}),
        ({"b": ("x", 1), "a": ("y", 2 + 0j)}, {"a": ("y", 2.0), "b": ("x", 1.0)}),
        (None, None),
    ],
)
def test_accepted_port_maps(port_map, shown):
    model = LumpedModel(port_map=port_map)
    assert model.port_map == shown
    if shown:
        assert list(model.port_map) == sorted(shown)
        assert all(type(entry[-1]) is type(shown[name][-1]) for name, entry in model.port_map.items())
    assert model.parametric_kwargs == {}


@pytest.mark.parametrize(
    "port_map, exception, message",
    [
        ([("P1", ("a", 50))], TypeError, "'port_map' must be a dict."),
        ({1: ("a", 50)}, TypeError, "'port_map' keys must be strings (port names)."),
        ({"P1": ["a", 50]}, TypeError, "'port_map' values must be tuples of (signal_terminal, impedance) or "
                                       "(signal_terminal, reference_terminal, impedance)."),
        ({"P1": (1, 50)}, TypeError, "'port_map' signal terminal must be a string."),
        ({"P1": ("a", None, 50)}, TypeError,
         "Differential port_map entries must use a non-empty reference terminal string."),
        ({"P1": ("a", 50, 50)}, TypeError, "'port_map' reference terminal must be a string or None."),
        ({"P1": ("a", "x")}, TypeError, "'port_map' impedance must be a number (float or complex)."),
        ({"P1": ("a", "a", 50)}, ValueError, "A differential port_map entry must use distinct signal and reference "
                                             "terminals."),
    ],
)
def test_refused_port_maps(port_map, exception, message):
    with pytest.raises(exception) as info:
        LumpedModel(port_map=port_map)
    assert str(info.value) == message
    # A refused map leaves the model's map as it was, even after good entries.
    model = LumpedModel(port_map={"P0": ("s", 50)})
    with pytest.raises(exception):
        model.port_map = {"P2": ("s", 50), **port_map} if isinstance(port_map, dict) else port_map
    assert model.port_map == {"P0": ("s", 50.0)}


def test_port_map_setter_and_deletion():
    model = LumpedModel(port_map={"P0": ("s", 50)})
    model.port_map = {"P1": ("t", 75)}
    assert model.port_map == {"P1": ("t", 75.0)}
    model.port_map = None
    assert model.port_map is None
    model.port_map = {"P1": ("t", 75)}
    del model.port_map
    assert model.port_map is None


@pytest.fixture
def ported(component):
    component.add_port(ext.Port((0, 0), 0, SPEC), "P1")
    return component


def test_lumped_s_matrix_attaches_the_component_ports(ported, capfd):
    model = ResistorLumpedModel(resistance=50, port_map={"P1": ("in", 50), "P9": ("out", 50)})
    result = model.s_matrix(ported, [1e9, 2e9])
    for key in [("P1@0", "P1@0"), ("P1@0", "P9@0"), ("P9@0", "P9@0")]:
        np.testing.assert_allclose(result[key], [0, 0], atol=1e-12)
    assert result.ports["P1"] is ported.ports["P1"] and result.ports["P9"] is None
    assert capfd.readouterr().out == "Starting...\rProgress: 100% \n"


def test_lumped_start_and_runner(ported):
    model = ResistorLumpedModel(port_map={"P1": ("in", 50)})
    runner = model.start(ported, [1e9])
    assert type(runner).__name__ == "LumpedModelRunner" and not hasattr(ext, "LumpedModelRunner")
    assert runner.status == {"message": "success", "progress": 100.0}
    assert isinstance(runner.mna_matrix, MNAMatrix)
    s_matrix = runner.s_matrix
    assert s_matrix is runner.s_matrix and s_matrix.ports["P1"] is ported.ports["P1"]
    with pytest.raises(TypeError):
        type(runner)()
    # The runner of a lumped model polls like any other.
    again = model.s_matrix(ported, [1e9], show_progress=False)
    np.testing.assert_allclose(again[("P1@0", "P1@0")], s_matrix[("P1@0", "P1@0")])


def test_lumped_runner_of_a_polled_result(component, capfd):
    mna = MNAMatrix([1e9], {("in", "in"): [1 / 50]})

    class Polled(LumpedModel):
        def start_mna(self, component, frequencies, runner=None):
            return runner

    model = Polled(port_map={"P1": ("in", 50)})
    pending = Runner([{"message": "running", "progress": 40}, {"message": "success", "progress": 100}], mna_matrix=mna)
    runner = model.start(component, [1e9], runner=pending)
    assert runner.status == {"message": "running", "progress": 40} and runner.mna_matrix is not None
    pending.statuses.insert(0, {"message": "running", "progress": 40})
    result = model.s_matrix(component, [1e9], model_kwargs={"runner": pending})
    np.testing.assert_allclose(result[("P1@0", "P1@0")], [0], atol=1e-12)
    assert capfd.readouterr().out == "Starting...\rProgress: 40% \\\rProgress: 100% \n"
    missing = Runner([{"message": "success", "progress": 100}])
    with pytest.raises(RuntimeError, match=r"^start_mna\(\) must return an MNAMatrix or a runner with an 'mna_matrix'"):
        model.s_matrix(component, [1e9], show_progress=False, model_kwargs={"runner": missing})
    assert model.start(component, [1e9], runner=missing).s_matrix is None
    failed = Runner([{"message": "error", "progress": 0, "error": "short"}])
    with pytest.raises(RuntimeError, match="^LumpedModel run resulted in error: short$"):
        model.s_matrix(component, [1e9], show_progress=False, model_kwargs={"runner": failed})


def test_lumped_start_checks(component):
    class Counting(LumpedModel):
        calls = 0

        def start_mna(self, component, frequencies):
            Counting.calls += 1

    with pytest.raises(RuntimeError, match=r"^LumpedModel.start\(\) requires a non-empty port_map.$"):
        Counting().start(component, [1e9])
    with pytest.raises(RuntimeError, match="^Argument 'frequencies' cannot be empty.$"):
        Counting(port_map={"P": ("a", 50)}).start(component, [])
    with pytest.raises(RuntimeError, match="^LumpedModel port_map is empty. Must specify terminal-to-port mapping.$"):
        Counting().s_matrix(component, [1e9])
    assert Counting.calls == 0


def test_user_exception_of_start_mna_reaches_the_caller(component):
    class Raising(LumpedModel):
        def start_mna(self, component, frequencies):
            raise ZeroDivisionError("from start_mna")

    with pytest.raises(ZeroDivisionError, match="from start_mna"):
        Raising(port_map={"P": ("a", 50)}).s_matrix(component, [1e9], show_progress=False)
