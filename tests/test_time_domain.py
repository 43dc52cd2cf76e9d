"""Time-domain simulation: TimeSeries, TimeDomainModel and its step loop, PRBS registers."""

import copy
import math
import warnings

import numpy as np
import pytest

from tessarindle import extension as ext

TWO_PI = 6.283185307179586


# ---- TimeSeries ------------------------------------------------------------------------------


@pytest.fixture
def series():
    return ext.TimeSeries({"P0@0": [0, 1, 2, 3], "T1": [-1, -2, -3]}, 1e-10, 5)


def test_time_series_access(series):
    assert len(series) == 4
    assert np.array_equal(series["T1"], [-1, -2, -3, 0]) and series["T1"].dtype == complex
    assert series[6] == {"P0@0": 1 + 0j, "T1": -2 + 0j}
    assert np.array_equal(series.times, [5 * 1e-10, 6 * 1e-10, 7 * 1e-10, 8 * 1e-10])
    keys, raw = series._raw_data
    assert keys == ["P0@0", "T1"] and raw.shape == (4, 2) and np.array_equal(raw[:, 1], [-1, -2, -3, 0])
    assert set(series.values) == {"P0@0", "T1"} and np.array_equal(series.values["P0@0"], [0, 1, 2, 3])
    # Returned arrays are copies.
    series["T1"][0] = 99
    assert series["T1"][0] == -1
    series.time_index = 10
    assert series[10]["T1"] == -1 and series.times[0] == 10 * 1e-10


@pytest.mark.parametrize(
    "key, error, message",
    [
        (4, IndexError, r"TimeSeries index out of range \(index >= 5 and index < 9\)."),
        (9, IndexError, r"index >= 5 and index < 9"),
        (True, IndexError, r"index >= 5"),
        ("X", TypeError, "Key not found in TimeSeries."),
        (None, TypeError, "TimeSeries keys must be strings or integers."),
        (2**70, TypeError, "TimeSeries keys must be strings or integers."),
    ],
)
def test_time_series_subscript_errors(series, key, error, message):
    with pytest.raises(error, match=message):
        series[key]


def test_time_series_construction_forms():
    ordered = ext.TimeSeries({"b": [1], "a": [2]}, 1)
    keys, raw = ordered._raw_data
    assert keys == ["a", "b"] and raw.shape == (1, 2) and np.array_equal(raw, [[2, 1]])
    empty = ext.TimeSeries({}, 1)
    assert len(empty) == 1 and empty.values == {} and empty[0] == {}
    keys, raw = empty._raw_data
    assert keys == [] and raw.shape == (1, 1) and raw[0, 0] == 0
    assert str(empty) == "Time series with 0 values of length 1"
    assert len(ext.TimeSeries({"a": []}, 1)) == 1
    assert ext.TimeSeries({"a": [1]}, 0).time_step == 0 and ext.TimeSeries({"a": [1]}, -1).time_step == -1
    # Byte order: uppercase before lowercase, "P10" before "P2".
    assert ext.TimeSeries({"b": [1], "P2": [1], "P10": [1], "B": [1]}, 1)._raw_data[0] == ["B", "P10", "P2", "b"]


@pytest.mark.parametrize(
    "values, error, message",
    [
        ({"a": None}, TypeError, r"'values\['a'\]' cannot be 'None'."),
        ({"a": 3}, TypeError, r"'values\['a'\]' must be a sequence of numbers."),
        ({"a": [1, "x"]}, RuntimeError, r"Error parsing item 'values\['a'\]\[1\]'."),
        ({1: [1]}, TypeError, "Keys in 'values' must be strings."),
        ([("a", [1])], TypeError, "'values' must be a dictionary mapping port names to sequences of values."),
    ],
)
def test_time_series_constructor_errors(values, error, message):
    with pytest.raises(error, match=message):
        ext.TimeSeries(values, 1e-10)


def test_time_series_join():
    a = ext.TimeSeries({"x": [1, 2, 3], "y": [4, 5, 6]}, 1e-10, 5)
    b = ext.TimeSeries({"y": [7, 8]}, 1e-10, 8)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        joined = a + b
    assert joined.time_index == 5 and len(joined) == 5
    assert np.array_equal(joined["x"], [1, 2, 3, 0, 0]) and np.array_equal(joined["y"], [4, 5, 6, 7, 8])

    late = ext.TimeSeries({"y": [7, 8]}, 1e-10, 7)
    with pytest.warns(RuntimeWarning, match=r"'time_index' of second operand \(7\) does not match the end index of the first \(8\)."):
        assert a + late == joined

    with pytest.raises(RuntimeError, match="Operation can only be performed between TimeSeries with equal 'time_step'."):
        a + ext.TimeSeries({"y": [1]}, 2e-10, 8)
    nan = ext.TimeSeries({"y": [1]}, math.nan)
    with pytest.raises(RuntimeError, match="equal 'time_step'"):
        nan + nan

    keyless = ext.TimeSeries({}, 1) + ext.TimeSeries({}, 1, 1)
    assert keyless._raw_data[0] == [] and len(keyless) == 2

    x = ext.TimeSeries({"x": [1, 2]}, 1)
    y = ext.TimeSeries({"y": [3, 4]}, 1, 2)
    xy = x + y
    assert np.array_equal(xy["x"], [1, 2, 0, 0]) and np.array_equal(xy["y"], [0, 0, 3, 4])


def test_time_series_sum_and_zero(series):
    assert series + 0 is series and 0 + series is series
    with pytest.raises(RuntimeError, match="Operation can only be performed between TimeSeries objects."):
        series + 1
    parts = [ext.TimeSeries({"a": [i, i + 1]}, 1, 2 * i) for i in range(3)]
    assert sum(parts) == (parts[0] + parts[1]) + parts[2]


def test_time_series_equality_and_text():
    a = ext.TimeSeries({"a": [1, 2]}, 1e-10)
    assert a == ext.TimeSeries({"a": [1 + 1e-17, 2]}, 1e-10)
    assert a != ext.TimeSeries({"a": [1, 2]}, 1e-10 + 2e-16)
    assert a != ext.TimeSeries({"a": [1, 2]}, 1e-10, 1)
    assert a != ext.TimeSeries({"a": [math.nan, 2]}, 1e-10)
    assert (a == 3) is False
    samples = ext.TimeSeries({"k": [0, 1, 2.5j, 1 - 2j, -1 - 1j]}, 1e-10)
    assert repr(samples) == 'TimeSeries(values={"k": [0j, 1+0j, 2.5j, 1-2j, -1-1j]}, time_step=1e-10, time_index=0)'
    assert str(samples) == "Time series with 1 values of length 5"


def test_time_series_copies(series):
    for duplicate in (series.copy(), copy.copy(series), copy.deepcopy(series)):
        assert duplicate == series and duplicate is not series and duplicate._id != series._id


def test_uninitialized_and_deleted_attributes(series):
    for name in ("TimeSeries", "TimeDomainModel"):
        blank = getattr(ext, name).__new__(getattr(ext, name))
        with pytest.raises(RuntimeError, match=f"{name} has not been initialized."):
            repr(blank)
        with pytest.raises(RuntimeError, match=f"{name} has not been initialized."):
            blank.properties
    for attribute in ("properties", "_id", "time_index"):
        with pytest.raises(TypeError, match="Cannot delete attribute."):
            delattr(series, attribute)


# ---- TimeDomainModel ---------------------------------------------------------------------------


def reference_outputs(matrix, time_step, inputs):
    """Independent recursive convolution of every element, with delays rounded to whole steps."""
    poles = np.asarray(matrix.poles)
    tau = TWO_PI * time_step / matrix.frequency_scaling
    z = poles * tau
    e = np.exp(z)
    a, b, c = e, (e - 1 - z) / (poles * z), ((z - 1) * e + 1) / (poles * z)
    steps = len(next(iter(inputs.values())))
    outputs = {}
    for (source, target), residues in matrix.residues.items():
        u = np.asarray(inputs.get(source, np.zeros(steps)), dtype=complex)
        x = np.zeros(len(poles), dtype=complex)
        previous = 0
        y = np.zeros(steps, dtype=complex)
        for n in range(steps):
            x = a * x + b * u[n] + c * previous
            previous = u[n]
            y[n] = np.dot(residues[:-1], x) + residues[-1] * u[n]
        delay = int(math.floor(matrix.delays.get((source, target), 0) / time_step + 0.5))
        if delay:
            y = np.concatenate([np.zeros(delay, dtype=complex), y[:-delay]])
        outputs[target] = outputs.get(target, 0) + y
    return outputs


def step_all(model, inputs, update_state=True):
    keys = model.keys
    steps = len(next(iter(inputs.values())))
    results = {key: np.zeros(steps, dtype=complex) for key in keys}
    for n in range(steps):
        x = np.array([inputs.get(key, np.zeros(steps))[n] for key in keys], dtype=complex)
        y = np.zeros(len(keys), dtype=complex)
        model.step_single(x, y, update_state=update_state)
        for i, key in enumerate(keys):
            results[key][n] = y[i]
    return results


MATRICES = {
    "one real pole": dict(poles=[-2e12], residues={("a", "b"): [3e12, 0.25]}),
    "conjugate pair": dict(poles=[-1e12 + 5e12j, -1e12 - 5e12j], residues={("a", "a"): [2e12, 2e12, 0.1]}),
    "scaled frequency": dict(poles=[-0.3 + 2j, -0.3 - 2j], residues={("a", "b"): [0.5, 0.5, 0]}, frequency_scaling=1e-12),
    "several paths": dict(
        poles=[-1e12 + 4e12j, -1e12 - 4e12j, -3e12],
        residues={
            ("a", "b"): [1e12, 1e12, 2e12, 0.1],
            ("b", "a"): [1e12j, -1e12j, 1e12, 0],
            ("a", "a"): [5e11, 5e11, 0, 0.3],
            ("b", "c"): [1e12, 1e12, 1e12, 0.2j],
        },
        delays={("a", "b"): 2.5e-13, ("b", "c"): 2.4e-13, ("b", "a"): 4e-14},
    ),
}


@pytest.mark.parametrize("name", MATRICES)
def test_stepping_matches_recursive_convolution(name):
    matrix = ext.PoleResidueMatrix(**MATRICES[name])
    time_step = 1e-13
    rng = np.random.default_rng(3)
    inputs = {key: rng.normal(size=40) + 1j * rng.normal(size=40) for key in ("a", "b")}
    inputs["a"][:5] = 0  # starts inactive
    model = ext.TimeDomainModel(matrix, time_step)
    got = step_all(model, inputs)
    expected = reference_outputs(matrix, time_step, inputs)
    for key in model.keys:
        assert np.allclose(got[key], expected.get(key, 0), rtol=1e-12, atol=1e-12 * np.max(np.abs(expected[key]) if key in expected else 1))


@pytest.mark.parametrize("delay, steps", [(2.5, 3), (2.4, 2), (0.4, 0), (0.5, 1)])
def test_delays_round_to_whole_steps(delay, steps):
    matrix = ext.PoleResidueMatrix([], {("a", "b"): [1]}, delays={("a", "b"): delay * 1e-12})
    model = ext.TimeDomainModel(matrix, 1e-12)
    inputs = {"a": np.arange(1, 8, dtype=complex)}
    assert np.array_equal(step_all(model, inputs)["b"], np.concatenate([np.zeros(steps), np.arange(1, 8 - steps)]))
    # The delay line holds the last `steps` inputs, oldest first.
    held = ", ".join(f"{v}+0j" for v in range(8 - steps, 8))
    assert repr(model).endswith(f"('a', 'b'): [{held}]}}, time_step=1e-12)")


def test_resampling_when_the_time_step_changes():
    matrix = ext.PoleResidueMatrix([], {("a", "b"): [1]}, delays={("a", "b"): 2e-12})
    model = ext.TimeDomainModel(matrix, 1e-12)
    step_all(model, {"a": [5, 7]})  # delay line now holds 5, 7 (oldest first)
    before = repr(model)
    model.time_step = 1e-12
    assert repr(model) == before  # the same time step changes nothing
    model.time_step = 0.5e-12
    assert "('a', 'b'): [5+0j, 6+0j, 7+0j, 7+0j]" in repr(model)
    out = step_all(model, {"a": [0, 0, 0, 0, 1]})["b"]
    assert np.array_equal(out, [5, 6, 7, 7, 0])


def test_update_state_false_and_reset():
    matrix = ext.PoleResidueMatrix(**MATRICES["several paths"])
    model = ext.TimeDomainModel(matrix, 1e-13)
    step_all(model, {"a": [1, 2, 3], "b": [0, 1j, 0]})
    before = repr(model)
    y1, y2 = np.zeros(3, complex), np.zeros(3, complex)
    x = np.array([1, 2, 0], dtype=complex)  # keys a, b, c
    model.step_single(x, y1, update_state=False)
    model.step_single(x, y2, update_state=False)
    assert np.array_equal(y1, y2) and repr(model) == before
    y3 = np.zeros(3, complex)
    model.step_single(x, y3)
    assert np.array_equal(y1, y3) and repr(model) != before

    assert model.reset() is model
    fresh = ext.TimeDomainModel(ext.PoleResidueMatrix(**MATRICES["several paths"]), 1e-13)
    assert model == fresh
    assert "state={}" in repr(model)
    inputs = {"a": [1, 0, 2], "b": [0, 3, 0]}
    assert all(np.array_equal(u, v) for u, v in zip(step_all(model, inputs).values(), step_all(fresh, inputs).values()))


def test_zero_inputs_keep_a_model_at_rest():
    model = ext.TimeDomainModel(ext.PoleResidueMatrix(**MATRICES["conjugate pair"]), 1e-13)
    y = np.ones(1, complex)
    model.step_single(np.zeros(1, complex), y)
    assert y[0] == 0 and "state={}" in repr(model)
    # The same array as inputs and outputs: the outputs are zeroed first, so the step sees zeros.
    shared = np.ones(1, complex)
    model.step_single(shared, shared)
    assert "state={}" in repr(model)


def test_copies_equality_and_text():
    matrix = ext.PoleResidueMatrix([-1 + 2j, -1 - 2j], {("P0@0", "P1@0"): [1, 1, 0]}, ports={"P0": None, "P1": None})
    model = ext.TimeDomainModel(matrix, 1e-12)
    assert str(model) == "Time-domain model with 2 poles and 2 ports"
    assert model.keys == ("P0@0", "P1@0") and model.pole_residue_matrix is matrix
    step_all(model, {"P0@0": [1, 2]})
    duplicate = model.copy()
    assert duplicate != model
    assert duplicate == ext.TimeDomainModel(matrix.copy(), 1e-12)
    assert duplicate.pole_residue_matrix is not matrix and duplicate.pole_residue_matrix == matrix
    assert copy.deepcopy(model) == duplicate and copy.copy(model) == duplicate
    text = repr(model)
    assert text.startswith("TimeDomainModel(pole_residue_matrix=PoleResidueMatrix(poles=")
    assert "state={P0@0: [" in text and "output={('P0@0', 'P1@0'): []}" in text and text.endswith("time_step=1e-12)")


def test_time_step_checks():
    matrix = ext.PoleResidueMatrix([-1e12], {("a", "b"): [1e12, 0]}, delays={("a", "b"): 1.0})
    with pytest.raises(ValueError, match="Cannot have negative 'time_step'."):
        ext.TimeDomainModel(matrix, -1)
    with pytest.raises(ValueError, match="Cannot have negative 'time_step'."):
        ext.TimeDomainModel(matrix, math.nan)
    with pytest.raises(TypeError, match="must be a PoleResidueMatrix instance"):
        ext.TimeDomainModel(ext.SMatrix([1], {("a", "b"): [1]}), 1)
    model = ext.TimeDomainModel(matrix, 0)
    for value in (-1, math.nan):
        with pytest.raises(ValueError, match="Cannot have negative 'time_step'."):
            model.time_step = value
        assert model.time_step == 0
    # One second in 1e-20 s steps is beyond 2^63 steps.
    with pytest.raises(ValueError, match=r"Delay of element \('a', 'b'\) cannot be represented in time steps."):
        model.time_step = 1e-20
    with pytest.raises(ValueError, match=r"Delay of element \('a', 'b'\)"):
        ext.TimeDomainModel(matrix, 1e-20)
    assert model.time_step == 0
    model.time_step = math.inf  # accepted: the delay is no step at all
    with pytest.raises(TypeError, match="Cannot delete attribute."):
        del model.time_step


def test_step_single_checks():
    model = ext.TimeDomainModel(ext.PoleResidueMatrix([], {("a", "b"): [1]}), 0)
    good = np.zeros(2, complex)
    with pytest.raises(TypeError, match="Time-stepping requires the attribute 'time_step' to be positive."):
        model.step_single(good, good.copy())
    with pytest.raises(TypeError, match="Time-stepping requires the attribute 'time_step' to be positive."):
        model.step(steps=1, time_step=1)
    with pytest.raises(RuntimeError, match="Time-stepping requires setting 'time_step' non zero."):
        model._step_single_unchecked(good, good.copy(), 0, True, False)
    model.time_step = 1e-12
    swapped = np.zeros(2, dtype=">c16")
    readonly = np.zeros(2, complex)
    readonly.flags.writeable = False
    rows = [
        ([1, 2], good, TypeError, "Argument 'inputs' must be a numpy array."),
        (np.zeros((2, 1), complex), good, ValueError, "Input array must be 1-dimensional."),
        (np.zeros(3, complex), good, ValueError, r"Input array size \(3\) must match number of ports \(2\)."),
        (np.zeros(2), good, TypeError, r"Input array must be complex \(np.complex128\)."),
        (np.zeros(4, complex)[::-2], good, ValueError, "Input array must be contiguous."),
        (swapped, good, ValueError, "Input array must be aligned and in native byte order."),
        (good, [0, 0], TypeError, "Argument 'outputs' must be a numpy array."),
        (good, np.zeros((2, 1), complex), ValueError, "Output array 'outputs' must be 1-dimensional."),
        (good, np.zeros(1, complex), ValueError, r"Output array 'outputs' size \(1\) must match number of ports \(2\)."),
        (good, np.zeros(2), TypeError, r"Output array 'outputs' must be complex \(np.complex128\)."),
        (good, np.zeros(4, complex)[::2], ValueError, "Output array 'outputs' must be contiguous."),
        (good, readonly, ValueError, "Output array 'outputs' must be writeable."),
        (good, swapped, ValueError, "Output array 'outputs' must be aligned and in native byte order."),
        (np.zeros(3), [1], ValueError, r"Input array size \(3\)"),  # the inputs' error first
    ]
    for inputs, outputs, error, message in rows:
        with pytest.raises(error, match=message):
            model.step_single(inputs, outputs)


def test_step_single_unchecked_takes_only_true():
    model = ext.TimeDomainModel(ext.PoleResidueMatrix([], {("a", "b"): [1]}, delays={("a", "b"): 1e-12}), 1e-12)
    x, y = np.array([1, 0], complex), np.zeros(2, complex)
    model._step_single_unchecked(x, y, 0, 1, False)
    assert "[0j]" in repr(model)
    model._step_single_unchecked(x, y, 0, True, False)
    assert "[1+0j]" in repr(model)


def test_step_over_series(capfd):
    matrix = ext.PoleResidueMatrix([-1e12], {("a", "b"): [1e12, 0.5]})
    model = ext.TimeDomainModel(matrix, 1e-13)
    inputs = ext.TimeSeries({"a": [1, 2, 3], "z": [1, 1, 1]}, 1e-13, 4)
    with pytest.warns(RuntimeWarning, match=r"Input keys not in 'keys' are being ignored: \[z\]"):
        result = model.step(inputs)
    out, _ = capfd.readouterr()
    assert out == "Starting\u2026\rProgress: 0/3\rProgress: 3/3\n"
    assert result.time_index == 4 and result.time_step == 1e-13 and result._raw_data[0] == ["a", "b"]
    expected = reference_outputs(matrix, 1e-13, {"a": np.array([1, 2, 3], complex)})
    assert np.allclose(result["b"], expected["b"], rtol=1e-12)
    assert np.array_equal(result["a"], [0, 0, 0])

    quiet = model.copy().step(steps=0, time_step=1e-13, show_progress=False)
    out, _ = capfd.readouterr()
    assert out == "" and len(quiet) == 1 and quiet._raw_data[0] == ["a", "b"]
    with pytest.raises(ValueError, match="The number of time steps cannot be negative."):
        model.step(steps=-1, time_step=1)
    with pytest.raises(ValueError, match="The duration of the time step must be positive."):
        model.step(steps=10)
    with pytest.raises(TypeError, match="Argument 'inputs' must be a TimeSeries instance or None."):
        model.step([1, 2])
    # An input series ignores steps and time_step.
    with pytest.warns(RuntimeWarning):
        assert len(model.step(inputs, steps=-1, show_progress=False)) == 3


def test_step_matches_step_single():
    matrix = ext.PoleResidueMatrix(**MATRICES["several paths"])
    rng = np.random.default_rng(7)
    values = {key: rng.normal(size=25) + 1j * rng.normal(size=25) for key in ("a", "b")}
    looped = ext.TimeDomainModel(matrix, 1e-13).step(ext.TimeSeries(values, 1e-13), show_progress=False)
    single = step_all(ext.TimeDomainModel(matrix, 1e-13), values)
    for key, samples in single.items():
        assert np.array_equal(looped[key], samples)


# ---- PRBS --------------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "function, state, result",
    [
        (ext._prbs7, 0, 0),
        (ext._prbs7, 1, 2),
        (ext._prbs7, 64, 1),
        (ext._prbs7, 96, 64),
        (ext._prbs7, 255, 126),
        (ext._prbs7, 2**64 - 1, 126),
        (ext._prbs15, 16384, 1),
        (ext._prbs31, 1073741824, 1),
        (ext._prbs31, 134217728, 268435457),
    ],
)
def test_prbs_values(function, state, result):
    assert function(state) == result


@pytest.mark.parametrize("function, period", [(ext._prbs7, 127), (ext._prbs15, 32767)])
def test_prbs_periods(function, period):
    state, seen = 1, set()
    for _ in range(period):
        state = function(state)
        seen.add(state)
    assert state == 1 and len(seen) == period


def test_prbs_sequence_and_errors():
    state, sequence = 1, []
    for _ in range(10):
        state = ext._prbs7(state)
        sequence.append(state)
    assert sequence == [2, 4, 8, 16, 32, 65, 3, 6, 12, 24]
    with pytest.raises(OverflowError):
        ext._prbs7(-1)
    with pytest.raises(TypeError):
        ext._prbs7(1.0)
    for arguments in ((), (1, 2)):
        with pytest.raises(RuntimeError, match=r"^Expected 1 argument, got \d: _prbs7 takes every argument by position, "):
            ext._prbs7(*arguments)
    with pytest.raises(TypeError):
        ext._prbs7(state=1)
