"""Time steppers written in Python: the TimeStepper type, its set-up with polling, the step loop,
the class registry, the steppers of models and components, and the Verilog-A writer."""

import copy
import os

import numpy as np
import pytest

import sorvex
import tessarindle._verilog_a as verilog_a
from stores import through_json, through_tsr
from tessarindle import extension as ext

TimeStepper, TimeSeries, Component = ext.TimeStepper, ext.TimeSeries, ext.Component

NOT_INITIALIZED = "TimeStepper instance is not initialized in '{}'. Ensure derived __init__ calls super().__init__(...)."
MISSING_DATA = "Missing parametric data in time stepper."
STARTING = "Starting\u2026\r"


class Gain(TimeStepper):
    """Output of each key: the input of the same key times k."""

    def __init__(self, k=1.0, name="a"):
        super().__init__(k=k, name=name)
        self.k = k
        self.keys = ("A", "B")

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        outputs[:] = inputs * self.k


class Recorder(TimeStepper):
    """Records its calls; its outputs count the calls."""

    def __init__(self, keys=("A", "B")):
        super().__init__(keys=keys)
        self.keys = keys
        self.calls = []

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        self.calls.append((inputs.copy(), time_index, update_state, shutdown))
        outputs[:] = len(self.calls)


class Runner:
    """A set-up runner whose status walks through the given dictionaries, the last one repeated."""

    def __init__(self, statuses):
        self.statuses = list(statuses)

    @property
    def status(self):
        return self.statuses.pop(0) if len(self.statuses) > 1 else self.statuses[0]


class SetupStepper(TimeStepper):
    """Its setup_state records its arguments and returns the runner given in `result`."""

    def __init__(self, result=None):
        super().__init__()
        self.result = result
        self.setups = []

    def setup_state(self, **kwargs):
        self.setups.append(kwargs)
        return self.result


class NoBase(TimeStepper):
    def __init__(self, k=1):
        self.keys = ()

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        pass


@pytest.fixture
def component():
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    return Component("c", technology)


@pytest.fixture
def registry():
    """The class registry, restored afterwards."""
    saved = dict(ext._time_stepper_registry)
    yield ext._time_stepper_registry
    ext._time_stepper_registry.clear()
    ext._time_stepper_registry.update(saved)


def running(progress):
    return {"message": "running", "progress": progress}


SUCCESS = {"message": "success", "progress": 100}


# ---- Subclassing ---------------------------------------------------------------------------------


def test_init_takes_keyword_arguments_only():
    message = ("'TimeStepper.__init__()' takes no positional arguments. Use keyword arguments only in "
               "'super().__init__(...)'.")

    class Positional(TimeStepper):
        def __init__(self, k=1):
            super().__init__(k)

    for make in (lambda: TimeStepper(1), lambda: Positional(k=2)):
        with pytest.raises(RuntimeError) as info:
            make()
        assert str(info.value) == message


def test_parametric_attributes_and_update():
    stepper = Gain(k=0.5)
    assert (stepper.parametric_function, stepper.parametric_kwargs) == ("__init__", {"k": 0.5, "name": "a"})
    assert stepper.random_variables == []
    assert stepper.update(k=2) is stepper
    assert stepper.parametric_kwargs == {"k": 2, "name": "a"} and stepper.k == 2
    assert repr(stepper) == "Gain(k=2, name='a')"
    assert str(stepper) == "Gain"
    assert (repr(TimeStepper()), str(TimeStepper())) == ("TimeStepper()", "TimeStepper")


def test_equality_by_class_and_keyword_arguments():
    stepper = Gain(k=0.5)
    stepper.properties.note = "ignored"
    assert stepper == Gain(k=0.5) and not stepper != Gain(k=0.5)
    assert stepper != Gain(k=0.6)

    class Other(Gain):
        pass

    assert stepper != Other(k=0.5)
    assert (stepper == 5, stepper != 5) == (False, True)
    with pytest.raises(TypeError):
        stepper < Gain(k=0.5)
    same = Gain(k=0.5)
    same.update(k=0.7)
    assert same != stepper


def test_copies_call_the_class_again():
    stepper = Gain(k=[1, 2])
    stepper.properties.note = "kept only by the core copy"
    shallow, deep = copy.copy(stepper), copy.deepcopy(stepper)
    assert type(shallow) is Gain and shallow == stepper and shallow is not stepper
    assert shallow.k is stepper.k and deep.k is not stepper.k and deep.k == [1, 2]
    with pytest.raises(KeyError):
        shallow.properties.note


def test_deepcopy_uses_the_memo():
    value = [1]
    stand_in = [2]
    stepper = Gain(k=value)
    copied = stepper.__deepcopy__({id(value): stand_in})
    assert copied.k is stand_in
    with pytest.raises(TypeError, match="^Deepcopy memo must be a dictionary.$"):
        stepper.__deepcopy__([])


@pytest.mark.parametrize("action", [
    lambda s: s.__copy__(), lambda s: s.__deepcopy__(), lambda s: s.update(k=1), repr,
], ids=["__copy__", "__deepcopy__", "update", "repr"])
def test_missing_parametric_data(action):
    stepper = Gain()
    stepper.parametric_kwargs = None
    with pytest.raises(RuntimeError) as info:
        action(stepper)
    assert str(info.value) == MISSING_DATA


@pytest.mark.parametrize(
    "member, action",
    [
        ("__copy__", lambda s, c: s.__copy__()),
        ("__deepcopy__", lambda s, c: copy.deepcopy(s)),
        ("setup", lambda s, c: s.setup(c, 1e-12)),
        ("update", lambda s, c: s.update()),
        ("__repr__", lambda s, c: repr(s)),
        ("__eq__", lambda s, c: s == Gain()),
        ("properties", lambda s, c: s.properties),
        ("properties", lambda s, c: setattr(s, "properties", ext.Properties())),
        ("_id", lambda s, c: s._id),
        ("parametric_kwargs", lambda s, c: s.parametric_kwargs),
        ("parametric_function", lambda s, c: setattr(s, "parametric_function", "f")),
        ("random_variables", lambda s, c: s.random_variables),
    ],
)
def test_members_of_a_stepper_whose_init_skipped_the_base(component, member, action):
    with pytest.raises(RuntimeError) as info:
        action(NoBase(), component)
    assert str(info.value) == NOT_INITIALIZED.format(member)


def test_members_that_need_no_core_stepper():
    stepper = NoBase()
    assert str(stepper) == "NoBase"
    assert stepper.reset() is None and stepper.setup_state(anything=1) is None
    assert stepper.step(steps=1, time_step=1, show_progress=False) == TimeSeries({}, time_step=1)


@pytest.mark.parametrize("name", ["properties", "_id", "parametric_function", "parametric_kwargs", "random_variables"])
def test_attributes_cannot_be_deleted(name):
    with pytest.raises(TypeError, match="^Cannot delete attribute.$"):
        delattr(Gain(), name)


def test_properties_and_identifier():
    stepper = Gain()
    properties = ext.Properties()
    properties.a = 1
    stepper.properties = properties
    assert stepper.properties.a == 1 and stepper.properties is not properties
    with pytest.raises(TypeError, match="^Value must be an instance of 'Properties'.$"):
        stepper.properties = {}
    stepper._id = "12345678-1234-4234-8234-1234567890ab"
    assert stepper._id == "12345678-1234-4234-8234-1234567890ab"


def test_base_methods():
    stepper = TimeStepper()
    with pytest.raises(NotImplementedError, match="^Classes derived from TimeStepper must implement a 'step_single' method.$"):
        stepper.step_single(1, 2, x=3)
    assert stepper.reset() is None and stepper.setup_state(1, component=None) is None


# ---- Set-up ----------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "args, kwargs, error, message",
    [
        (("c",), {}, RuntimeError, "Missing required argument 'time_step'."),
        (("c",), {"carrier_frequency": 1}, RuntimeError, "Missing required argument 'time_step'."),
        ((), {"time_step": 1e-12}, RuntimeError, "Missing required argument 'component'."),
        ((5,), {"time_step": 1e-12, "carrier_frequency": -1}, ValueError, "'carrier_frequency' cannot be negative."),
        (("c", 0), {}, ValueError, "'time_step' must be positive."),
        (("c",), {"time_step": -1e-12}, ValueError, "'time_step' must be positive."),
        ((5, 1e-12), {}, TypeError, "Argument 'component' must be a Component instance."),
        ((), {"component": 5, "time_step": 1e-12}, TypeError, "Argument 'component' must be a Component instance."),
        (("c", "x"), {}, TypeError, "must be real number, not str"),
        (("c",), {"time_step": 1e-12, "carrier_frequency": "x"}, TypeError, "must be real number, not str"),
    ],
)
def test_setup_arguments(component, args, kwargs, error, message):
    args = tuple(component if a == "c" else a for a in args)
    with pytest.raises(error) as info:
        SetupStepper().setup(*args, **kwargs)
    assert str(info.value) == message


def test_setup_passes_its_values_and_extra_keywords(component, capfd):
    stepper = SetupStepper()
    assert stepper.setup(component, 2e-12, carrier_frequency=1e14, show_progress=False, extra=3) is stepper
    (call,) = stepper.setups
    assert call == {"component": component, "time_step": 2e-12, "carrier_frequency": 1e14, "show_progress": False,
                    "extra": 3}
    assert (stepper._verilog_a_component, stepper._verilog_a_time_step, stepper._verilog_a_carrier_frequency) == (
        component, 2e-12, 1e14)
    # A keyword named like a set-up value never replaces it; a value given twice is the positional one.
    stepper.setup(component, 1e-12, time_step=5.0, component=None)
    assert stepper.setups[-1]["time_step"] == 1e-12 and stepper.setups[-1]["component"] is component
    stepper.setup(component=component, time_step=3e-12)
    assert stepper.setups[-1] == {"component": component, "time_step": 3e-12, "carrier_frequency": 0.0,
                                  "show_progress": True}
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "statuses, show, output",
    [
        ([running(42.9), SUCCESS], True, "Progress: 42% /\rProgress: 100% \n"),
        ([running(150), running(-5), SUCCESS], True, "Progress: 100% /\rProgress: 0% |\rProgress: 100% \n"),
        ([running(50), SUCCESS], False, ""),
    ],
    ids=["truncated", "clamped", "quiet"],
)
def test_setup_polls_its_runner(component, capfd, statuses, show, output):
    stepper = SetupStepper(Runner(statuses))
    stepper.setup(component, 1e-12, show_progress=show)
    assert capfd.readouterr().out == output
    assert stepper._verilog_a_time_step == 1e-12


def test_setup_result_that_is_an_s_matrix(component, capfd):
    stepper = SetupStepper(ext.SMatrix([1e14], {}))
    stepper.setup(component, 1e-12)
    assert capfd.readouterr().out == "Progress: 100% \n"


@pytest.mark.parametrize(
    "status, message",
    [
        ({"message": "error", "progress": 0, "error": "boom"}, "Time stepper setup resulted in error: boom"),
        ({"message": "error", "progress": 0}, "Time stepper setup resulted in error."),
        ({"message": "done", "progress": 0},
         "Time stepper status 'message' must be one of 'success', 'error', or 'running' (found 'done')."),
    ],
)
def test_setup_failures(component, capfd, status, message):
    stepper = SetupStepper(Runner([status]))
    with pytest.raises(RuntimeError) as info:
        stepper.setup(component, 1e-12)
    assert str(info.value) == message
    assert capfd.readouterr().out == "Progress: error\n"
    assert not hasattr(stepper, "_verilog_a_time_step")


def test_setup_exceptions_pass_through(component):
    class Raising(TimeStepper):
        def setup_state(self, **kwargs):
            raise ArithmeticError("no set-up")

    with pytest.raises(ArithmeticError, match="no set-up"):
        Raising().setup(component, 1e-12)


# ---- Verilog-A -------------------------------------------------------------------------------------


def test_write_verilog_a_forwards_to_the_package(monkeypatch):
    calls = []
    monkeypatch.setattr(verilog_a, "write_verilog_a", lambda *args, **kwargs: calls.append((args, kwargs)) or "done")
    stepper = Gain()
    assert stepper.write_verilog_a("x.va", backend="spectre", z0=25) == "done"
    assert calls == [((stepper, "x.va"), {"backend": "spectre", "z0": 25})]


def test_verilog_a_module(component, tmp_path):
    stepper = Gain()
    with pytest.raises(RuntimeError, match="has not been set up"):
        stepper.write_verilog_a(tmp_path / "gain.va")
    stepper.setup(component, 1e-12, show_progress=False)
    path = stepper.write_verilog_a(tmp_path / "gain-1.va")
    assert path == str(tmp_path / "gain-1.va") and os.path.isabs(path)
    text = open(path).read()
    assert "module gain_1(A, B);" in text and "parameter real time_step = 1e-12;" in text
    packed = stepper.write_verilog_a(tmp_path / "p.va", backend="spectre", port_convention="gf_45spclo_npe",
                                     module_name="packed", field_impedance=377)
    assert "module packed(A_re, A_im, B_re, B_im);" in open(packed).read()


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"backend": "ngspice"}, ValueError, "Argument 'backend' must be one of 'openvaf' or 'spectre'."),
        ({"port_convention": "x"}, ValueError,
         "Argument 'port_convention' must be one of 'travelling_wave' or 'gf_45spclo_npe'."),
        ({"port_convention": "gf_45spclo_npe"}, ValueError,
         "Port convention 'gf_45spclo_npe' requires the 'spectre' backend."),
        ({"module_name": "a b"}, ValueError, "Argument 'module_name' must be a Verilog-A identifier."),
        ({"module_name": "module"}, ValueError, "Argument 'module_name' must be a Verilog-A identifier."),
        ({"z0": 0}, ValueError, "'z0' must be a positive number."),
        ({"z0": "50"}, TypeError, "'z0' must be a number."),
        ({"field_impedance": float("nan")}, ValueError, "'field_impedance' must be a positive number."),
    ],
)
def test_verilog_a_options(component, tmp_path, kwargs, error, message):
    stepper = Gain()
    stepper.setup(component, 1e-12, show_progress=False)
    with pytest.raises(error) as info:
        stepper.write_verilog_a(tmp_path / "m.va", **kwargs)
    assert str(info.value) == message
    assert not (tmp_path / "m.va").exists()


# ---- Step loop ---------------------------------------------------------------------------------------


def test_step_without_inputs(capfd):
    stepper = Recorder()
    result = stepper.step(steps=3, time_step=1e-12)
    assert [(t, u, s) for _, t, u, s in stepper.calls] == [(0, True, False), (1, True, False), (2, True, True)]
    assert all(np.array_equal(inputs, np.zeros(2)) for inputs, *_ in stepper.calls)
    assert (list(result.values), result.time_step, result.time_index) == (["A", "B"], 1e-12, 0)
    assert np.allclose(result["A"], [1, 2, 3]) and np.allclose(result["B"], [1, 2, 3])
    assert capfd.readouterr().out == STARTING + "Progress: 0/3\rProgress: 3/3\n"


def test_step_over_an_input_series(capfd):
    stepper = Recorder(keys=("B", "A", "C"))
    inputs = TimeSeries({"A": [1, 2j], "B": [3, 4]}, time_step=1e-12, time_index=5)
    result = stepper.step(inputs, steps=-1, show_progress=False)
    assert [t for _, t, _, _ in stepper.calls] == [5, 6]
    assert np.allclose(stepper.calls[0][0], [3, 1, 0]) and np.allclose(stepper.calls[1][0], [4, 2j, 0])
    assert (list(result.values), result.time_index) == (["A", "B", "C"], 5)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"steps": -1, "time_step": 1}, ValueError, "The number of time steps cannot be negative."),
        ({"steps": 3}, ValueError, "The duration of the time step must be positive."),
        ({"inputs": [1, 2]}, TypeError, "Argument 'inputs' must be a TimeSeries instance."),
    ],
)
def test_step_arguments(kwargs, error, message):
    with pytest.raises(error) as info:
        Recorder().step(**kwargs)
    assert str(info.value) == message


def test_step_ignores_unknown_input_keys():
    stepper = Recorder(keys=("A", "B"))
    inputs = TimeSeries({"P1": [1], "A": [2], "P2": [3]}, time_step=1)
    with pytest.warns(RuntimeWarning) as record:
        stepper.step(inputs, show_progress=False)
    assert [str(w.message) for w in record] == ["Input keys not in 'keys' are being ignored: [P1, P2]"]
    assert np.allclose(stepper.calls[0][0], [2, 0])


def test_step_warns_once_about_returned_arrays():
    class Returning(TimeStepper):
        keys = ("A",)

        def step_single(self, inputs, outputs, time_index, update_state, shutdown):
            return inputs + 1

    with pytest.warns(RuntimeWarning, match="^'step_single' returned an array") as record:
        result = Returning().step(steps=3, time_step=1, show_progress=False)
    assert len(record) == 1
    assert np.allclose(result["A"], [0, 0, 0])


def test_keys_must_be_a_tuple_of_strings():
    stepper = Recorder(keys=["A"])
    with pytest.raises(TypeError, match="^'keys' must return a tuple.$"):
        stepper.step(steps=1, time_step=1, show_progress=False)
    stepper.keys = ("A", 1)
    with pytest.raises(TypeError, match="^Keys must be strings.$"):
        stepper.step(steps=1, time_step=1, show_progress=False)


def test_step_with_no_steps_and_no_keys(capfd):
    stepper = Recorder()
    result = stepper.step(steps=0, time_step=1)
    assert stepper.calls == []
    assert capfd.readouterr().out == STARTING + "Progress: 0/0\n"
    assert list(result.values) == ["A", "B"] and np.allclose(result["A"], [0])
    keyless = Recorder(keys=())
    result = keyless.step(steps=2, time_step=1, show_progress=False)
    assert [inputs.shape for inputs, *_ in keyless.calls] == [(0,), (0,)]
    assert result == TimeSeries({}, time_step=1)


def test_step_exceptions_end_the_run():
    class Failing(Recorder):
        def step_single(self, *args):
            super().step_single(*args)
            if len(self.calls) == 2:
                raise ArithmeticError("failed")

    stepper = Failing()
    with pytest.raises(ArithmeticError, match="failed"):
        stepper.step(steps=5, time_step=1, show_progress=False)
    assert len(stepper.calls) == 2


# ---- Registry ------------------------------------------------------------------------------------------


def test_registration(registry):
    class Valid(TimeStepper):
        pass

    assert ext.register_time_stepper_class(Valid, TimeStepper) is None
    assert registry["Valid"] is Valid and registry["TimeStepper"] is TimeStepper
    registry.clear()
    with pytest.raises(TypeError, match=r"^Argument 0 is not a subclass of 'TimeStepper'.$"):
        ext.register_time_stepper_class(int)
    with pytest.raises(TypeError, match=r"^Argument 1 is not a subclass of 'TimeStepper'.$"):
        ext.register_time_stepper_class(Valid, int)
    assert registry == {"Valid": Valid}


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_the_latest_class_of_a_name_is_built(registry, tmp_path, store):
    first = type("Same", (Gain,), {})
    second = type("Same", (Gain,), {})
    ext.register_time_stepper_class(first)
    ext.register_time_stepper_class(second)
    (loaded,) = through_tsr(tmp_path / "s.tsr", first(k=2)) if store == "tsr" else through_json(first(k=2))
    assert type(loaded) is second and loaded.k == 2


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_loading_failures(registry, tmp_path, store):
    def load(stepper):
        return through_tsr(tmp_path / "s.tsr", stepper) if store == "tsr" else through_json(stepper)

    with pytest.raises(RuntimeError) as info:
        load(Gain())
    assert str(info.value) == ("TimeStepper class 'Gain' not found in register: use the 'register_time_stepper_class' "
                               "function to register the class before loading a tsr file.")

    class Raising(TimeStepper):
        def __init__(self, fail=False):
            super().__init__(fail=fail)
            if fail:
                raise LookupError("cannot be built")

    ext.register_time_stepper_class(Raising)
    with pytest.raises(LookupError, match="cannot be built"):
        load(_unbuildable(Raising))

    class Replacing(TimeStepper):
        def __new__(cls, **kwargs):
            if kwargs.get("other"):
                return 5
            return super().__new__(cls)

        def __init__(self, other=False):
            super().__init__(other=other)

    ext.register_time_stepper_class(Replacing, NoBase)
    for stepper, name in ((_made_with(Replacing, other=True), "Replacing"), (_no_base_stored(), "NoBase")):
        with pytest.raises(RuntimeError) as info:
            load(stepper)
        assert str(info.value) == f"Object created by '{name}' must be an instance of 'TimeStepper'."


def _unbuildable(cls):
    """An instance whose stored keyword arguments make its class raise."""
    stepper = cls()
    stepper.parametric_kwargs = {"fail": True}
    return stepper


def _made_with(cls, **kwargs):
    stepper = cls()
    stepper.parametric_kwargs = kwargs
    return stepper


def _no_base_stored():
    """A stepper stored under the class name NoBase, whose __init__ skips the base."""
    stepper = type("NoBase", (TimeStepper,), {})()
    return stepper


# ---- Steppers of models and components ------------------------------------------------------------------


class ValueModel(ext.Model):
    def __init__(self, value=0.5):
        super().__init__(value=value)

    def start(self, component, frequencies, **kwargs):
        raise AssertionError("not run")


class OtherModel(ValueModel):
    pass


def test_assigned_stepper(component):
    model = ValueModel()
    stepper = SetupStepper()
    model.time_stepper = stepper
    assert model.time_stepper is stepper
    prepared = model.setup_time_stepper(component, 1e-12, show_progress=False, time_stepper_kwargs={"x": 1})
    assert type(prepared) is SetupStepper and prepared is not stepper
    assert prepared.setups == [{"component": component, "time_step": 1e-12, "carrier_frequency": 0.0,
                                "show_progress": False, "x": 1}]
    assert stepper.setups == [] and not hasattr(stepper, "_verilog_a_time_step")
    with pytest.raises(RuntimeError) as info:
        model.time_stepper = NoBase()
    assert str(info.value) == NOT_INITIALIZED.format("time_stepper")
    model.time_stepper = None
    with pytest.raises(RuntimeError, match="^No default time stepper defined.$"):
        model.time_stepper


def test_default_steppers(component):
    anything, special = Gain(k=1), Gain(k=2)
    ext.config.default_time_steppers = {"*": anything, "ValueModel": special, "OtherModel": "not a stepper"}
    assert ValueModel().time_stepper is special
    assert OtherModel().time_stepper is anything
    component.add_model(ValueModel())
    prepared = component.setup_time_stepper(1e-12, show_progress=False)
    assert prepared == special and prepared is not special and prepared._verilog_a_component is component


def test_copied_models_copy_their_stepper():
    model = ValueModel()
    model.time_stepper = Gain(k=[3])
    for copied in (copy.copy(model), copy.deepcopy(model)):
        assert copied.time_stepper == model.time_stepper and copied.time_stepper is not model.time_stepper
    assert copy.deepcopy(model).time_stepper.k is not model.time_stepper.k


def test_setup_copy_that_is_not_a_stepper(component):
    class Strange(Gain):
        def __copy__(self):
            return 5

    model = ValueModel()
    model.time_stepper = Strange()
    with pytest.raises(TypeError, match="^Method '__copy__' from time-stepper did not return a 'TimeStepper' subclass.$"):
        model.setup_time_stepper(component, 1e-12)


@pytest.mark.parametrize("store", ["tsr", "json"])
def test_model_records_carry_their_stepper(registry, tmp_path, store):
    ext.register_time_stepper_class(Gain)
    saved = dict(ext._model_registry)
    ext.register_model_class(ValueModel)
    try:
        model = ValueModel(value=2)
        model.time_stepper = Gain(k=4)
        model.time_stepper.properties.note = "kept"
        (loaded,) = through_tsr(tmp_path / "m.tsr", model) if store == "tsr" else through_json(model)
        assert loaded == model and type(loaded.time_stepper) is Gain
        assert loaded.time_stepper.k == 4 and loaded.time_stepper.properties.note == b"kept"
    finally:
        ext._model_registry.clear()
        ext._model_registry.update(saved)


def test_configured_steppers_in_both_stores(registry, tmp_path):
    ext.register_time_stepper_class(Gain)
    ext.config.default_time_steppers = {"*": Gain(k=5)}
    ext.write_tsr(tmp_path / "c.tsr")
    _, data = ext._export()
    ext.config.default_time_steppers = {}
    ext.load_full_tsr(tmp_path / "c.tsr")
    assert ext.config.default_time_steppers == {"*": Gain(k=5)}
    ext.config.default_time_steppers = {}
    ext._import(byte_repr=data, set_config=True)
    assert ext.config.default_time_steppers["*"].k == 5
