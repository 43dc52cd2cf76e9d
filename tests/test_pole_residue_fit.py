"""pole_residue_fit: arguments and their errors in order, the warnings, recovery of exactly
representable rational models, the order search, delays and passive results."""
import math
import re
import warnings

import numpy
import pytest

import tessarindle as tr

TWO_PI = 2 * math.pi
LARGEST = 1.7976931348623157e308
BAND = numpy.linspace(1e9, 10e9, 81)


def message(text):
    return "^" + re.escape(text) + "$"


def response(frequencies, poles, residues, constant=0.0):
    """Rational function of s = -i 2 pi f."""
    s = -1j * TWO_PI * numpy.asarray(frequencies)
    return sum(r / (s - p) for p, r in zip(poles, residues)) + constant


def resonances(count, pairs, rng):
    """`count` stable poles, as conjugate pairs (and one real pole for an odd count) when `pairs`,
    else free complex poles resonating at positive frequencies, with residues to match."""
    if pairs:
        omega = TWO_PI * rng.uniform(2e9, 9e9, count // 2)
        upper = -omega * rng.uniform(0.02, 0.2, count // 2) + 1j * omega
        res = rng.normal(size=count // 2) + 1j * rng.normal(size=count // 2)
        poles = list(numpy.concatenate([upper, upper.conj()]))
        residues = [r * 1e9 for r in numpy.concatenate([res, res.conj()])]
        if count % 2:
            poles.append(-TWO_PI * 3e9)
            residues.append(rng.normal() * 1e9)
        return poles, residues
    omega = TWO_PI * numpy.sort(rng.uniform(2e9, 9e9, count))
    poles = list(-omega * rng.uniform(0.02, 0.2, count) - 1j * omega)
    residues = list((rng.normal(size=count) + 1j * rng.normal(size=count)) * 1e9)
    return poles, residues


def s_matrix(poles, residue_sets, constants=None, frequencies=BAND, delays=None):
    elements = {}
    keys = [("a@0", "a@0"), ("a@0", "b@0"), ("b@0", "a@0"), ("b@0", "b@0")]
    for index, residues in enumerate(residue_sets):
        key = keys[index]
        values = response(frequencies, poles, residues, 0.0 if constants is None else constants[index])
        if delays:
            values = values * numpy.exp(1j * TWO_PI * frequencies * delays.get(key, 0.0))
        elements[key] = values
    return tr.SMatrix(frequencies, elements)


def physical_poles(model):
    return numpy.asarray(model.poles) * TWO_PI / model.frequency_scaling


def assert_same_poles(actual, expected, rtol=1e-6):
    actual = numpy.sort_complex(numpy.asarray(actual))
    expected = numpy.sort_complex(numpy.asarray(expected))
    assert actual.shape == expected.shape
    numpy.testing.assert_allclose(actual, expected, rtol=rtol, atol=rtol * numpy.abs(expected).max())


@pytest.fixture
def two_pole():
    poles = [-1e9 + 2e10j, -1e9 - 2e10j]
    return s_matrix(poles, [[3e8 + 1e8j, 3e8 - 1e8j]])


def fit(s, **kwargs):
    kwargs.setdefault("passive", False)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return tr.pole_residue_fit(s, **kwargs)


# ---- Arguments --------------------------------------------------------------------------------


@pytest.mark.parametrize("kwargs, error, text", [
    ({"s_matrix": 1, "initial_poles": None}, TypeError, "Argument 's_matrix' must be an SMatrix instance."),
    ({"initial_poles": None, "min_poles": -1}, TypeError, "'initial_poles' cannot be 'None'."),
    ({"initial_poles": 5}, TypeError, "'initial_poles' must be a sequence of numbers."),
    ({"initial_poles": [-1, "x"]}, RuntimeError, "Error parsing item 'initial_poles[1]'."),
    ({"initial_poles": [numpy.array([1.0, 2.0])]}, RuntimeError,
     "Cannot convert array 'initial_poles[0]' to complex number."),
    ({"min_poles": -1, "delays": None}, ValueError,
     "Arguments 'min_poles', 'max_poles', 'max_iterations', and 'max_stale_iterations' cannot be negative."),
    ({"max_poles": -1}, ValueError,
     "Arguments 'min_poles', 'max_poles', 'max_iterations', and 'max_stale_iterations' cannot be negative."),
    ({"max_iterations": -1}, ValueError,
     "Arguments 'min_poles', 'max_poles', 'max_iterations', and 'max_stale_iterations' cannot be negative."),
    ({"max_stale_iterations": -1}, ValueError,
     "Arguments 'min_poles', 'max_poles', 'max_iterations', and 'max_stale_iterations' cannot be negative."),
    ({"delays": None, "min_poles": 5, "max_poles": 3}, TypeError,
     "Argument 'delays' must be a mapping of port tuples to values, a single number, or 'auto'."),
    ({"delays": "automatic"}, TypeError,
     "Argument 'delays' must be a mapping of port tuples to values, a single number, or 'auto'."),
    ({"delays": [1.0]}, TypeError,
     "Argument 'delays' must be a mapping of port tuples to values, a single number, or 'auto'."),
    ({"delays": -1.0}, ValueError, "Delays cannot be negative."),
    ({"delays": {("in@0", "out@0"): -1}}, ValueError,
     "Delays cannot be negative (negative value in 'delays['in@0', 'out@0']')."),
    ({"delays": {("in@0", "out@0"): "x"}}, RuntimeError, "Error parsing item 'delays['in@0', 'out@0']'."),
    ({"delays": {"abc": 1.0}}, TypeError, "Keys in 'elements' must be sequences of 2 strings: input, output."),
    ({"min_poles": 5, "max_poles": 3, "s_matrix": tr.SMatrix([1.0], {})}, TypeError,
     "'min_poles' cannot be greater than 'max_poles'."),
    ({"s_matrix": tr.SMatrix([1.0], {})}, ValueError, "At least 2 frequencies are required."),
    ({"s_matrix": tr.SMatrix([], {})}, ValueError, "At least 2 frequencies are required."),
])
def test_argument_errors_in_order(two_pole, kwargs, error, text):
    s = kwargs.pop("s_matrix", two_pole)
    with pytest.raises(error, match=message(text)):
        tr.pole_residue_fit(s, **kwargs)


@pytest.mark.parametrize("initial_poles", [(), []])
def test_empty_initial_poles_select_the_search(two_pole, initial_poles):
    model, error = fit(two_pole, initial_poles=initial_poles, real=True, rms_error_tolerance=1e-9)
    assert len(model.poles) == 2 and error < 1e-9


# ---- Fit driver bounds ------------------------------------------------------------------------


@pytest.mark.parametrize("count, poles, kwargs, text", [
    (5, [-1 - 1j, -2 - 2j, -3 - 3j], {}, "The number of poles (3) must be at most 2 for 5 frequencies."),
    (4, [-1 - 1j, -2 - 2j], {"feedthrough": True}, "The number of poles (2) must be at most 1 for 4 frequencies."),
    (4, [-1 - 1j, -2 - 2j, -3], {"real": True}, "The number of poles (5) must be at most 2 for 4 frequencies."),
    (1, [-1 - 1j], {}, "The number of poles (1) must be at most 0 for 1 frequencies."),
    (0, [-1 - 1j], {}, "The number of poles (1) must be at most 0 for 0 frequencies."),
])
def test_driver_bounds(count, poles, kwargs, text):
    s = tr.SMatrix(numpy.arange(1.0, count + 1.0), {("a@0", "b@0"): numpy.ones(count)})
    with pytest.raises(RuntimeError, match=message(text)):
        fit(s, initial_poles=poles, **kwargs)


def test_bounds_accept_their_largest_counts():
    s = tr.SMatrix([1.0, 2.0, 3.0, 4.0, 5.0], {("a@0", "b@0"): [1, 2, 3, 2, 1]})
    assert len(fit(s, initial_poles=[-1 - 1j, -2 - 2j])[0].poles) == 2
    s4 = tr.SMatrix([1.0, 2.0, 3.0, 4.0], {("a@0", "b@0"): [1, 2, 3, 2]})
    assert len(fit(s4, initial_poles=[-1 - 1j, -1 + 1j], real=True)[0].poles) == 2


# ---- Warnings ---------------------------------------------------------------------------------


def caught(call):
    with warnings.catch_warnings(record=True) as records:
        warnings.simplefilter("always")
        result = call()
    return result, [str(r.message) for r in records if r.category is RuntimeWarning]


@pytest.mark.parametrize("count, kwargs, cap", [
    (3, {}, 1),
    (3, {"real": True}, 1),
    (10, {}, 5),
    (10, {"feedthrough": True}, 4),
    (10, {"real": True}, 8),
    (10, {"real": True, "feedthrough": True}, 8),
])
def test_frequency_cap_warning(count, kwargs, cap):
    frequencies = numpy.linspace(1e9, 2e9, count)
    s = tr.SMatrix(frequencies, {("a@0", "b@0"): response(frequencies, [-1e9 - 9e9j], [1e9])})
    (model, _), texts = caught(lambda: tr.pole_residue_fit(s, passive=False, rms_error_tolerance=0.0, **kwargs))
    assert texts[0] == f"'max_poles' can be at most {cap} due to the number of frequencies ({count})."
    assert len(model.poles) <= cap


REFLECTED = ("Initial poles with positive real part are anti-causal in the 's = -i h f' convention (see "
             "'PoleResidueMatrix') and were reflected onto the stable half-plane. If they come from the "
             "'exp(+i omega t)' convention, negate the poles and conjugate the S matrix data.")
CONJUGATES = "If 'real=True', 'initial_poles' must come in conjugate pairs. Adding conjugates of provided ones."


@pytest.mark.parametrize("given, kwargs, prepared, texts", [
    ([1e9 + 3e10j, -2e9 - 4e10j], {}, [-2e9 - 4e10j, -1e9 + 3e10j], [REFLECTED]),
    ([2e9 + 3e10j], {"stable": False}, [2e9 + 3e10j], []),
    ([-1e9 + 3e10j, -2e9 - 4e10j, -3e9], {}, [-3e9, -2e9 - 4e10j, -1e9 + 3e10j], []),
    ([-1e9 + 3e10j], {"real": True}, [-1e9 + 3e10j, -1e9 - 3e10j], [CONJUGATES]),
    ([-1e9 + 3e10j, -1e9 - 3e10j], {"real": True}, [-1e9 + 3e10j, -1e9 - 3e10j], []),
    ([-3e9], {"real": True}, [-3e9], []),
    # The partner's real part is compared after reflection, so the unstable member is never visited.
    ([1e9 + 3e10j, -1e9 - 3e10j], {"real": True}, [-1e9 + 3e10j, -1e9 - 3e10j], []),
    ([-1e9 - 3e10j, 1e9 + 3e10j], {"real": True}, [-1e9 + 3e10j, -1e9 - 3e10j], [REFLECTED]),
    ([2e9 + 3e10j, 1e9 - 4e10j], {"real": True}, [-1e9 + 4e10j, -1e9 - 4e10j, -2e9 + 3e10j, -2e9 - 3e10j],
     [REFLECTED, CONJUGATES]),
])
def test_prepared_initial_poles_and_their_warnings(given, kwargs, prepared, texts):
    # Without iterations the model keeps the prepared starting poles.
    s = tr.SMatrix(BAND, {("a@0", "b@0"): response(BAND, [-1e9 - 2e10j], [1e9])})
    (model, _), found = caught(lambda: tr.pole_residue_fit(s, initial_poles=given, max_iterations=0, passive=False,
                                                           rms_error_tolerance=1.0, **kwargs))
    assert found == texts
    numpy.testing.assert_allclose(physical_poles(model), prepared, rtol=1e-12)


def test_imaginary_pole_is_not_reflected():
    s = tr.SMatrix(BAND, {("a@0", "b@0"): response(BAND, [-1e9 - 2e10j], [1e9])})
    (model, _), found = caught(lambda: tr.pole_residue_fit(s, initial_poles=[3e10j], max_iterations=0,
                                                           passive=False, rms_error_tolerance=1.0))
    assert found == []
    assert model.poles[0].real == -1e-10 and model.poles[0].imag == pytest.approx(3e10 * model.frequency_scaling / TWO_PI)


def test_tolerance_warning_shows_the_error(two_pole):
    (model, error), texts = caught(lambda: tr.pole_residue_fit(two_pole, max_poles=1, passive=False))
    assert texts == [f"Desired RMS error tolerance not reached: {error!r}."]
    assert error > 1e-4 and len(model.poles) == 1


def test_passive_fit_is_passive_without_warning():
    rng = numpy.random.default_rng(3)
    poles, residues = resonances(4, True, rng)
    s = s_matrix(poles, [residues], constants=[0.1])
    values = s.elements[("a@0", "a@0")]
    s = tr.SMatrix(BAND, {("a@0", "a@0"): values * 0.5 / numpy.abs(values).max()})
    (model, error), texts = caught(lambda: tr.pole_residue_fit(s, real=True, feedthrough=True, max_poles=6))
    assert model.is_passive()
    assert not any(t.startswith("Passivity enforcement failed") for t in texts)
    assert error == pytest.approx(model.get_rms_error(s))


@pytest.mark.parametrize("kwargs", [
    {"initial_poles": [2e9 + 3e10j], "real": True},
    {"max_poles": 50},
    {"max_poles": 1, "passive": True},
])
def test_silenced_warnings_do_not_raise(two_pole, kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            tr.pole_residue_fit(two_pole, **kwargs)
        model, error = tr.pole_residue_fit(two_pole, silence_warnings=True, **kwargs)
    assert isinstance(model, tr.PoleResidueMatrix) and error > 0


def test_silence_does_not_silence_errors(two_pole):
    with pytest.raises(ValueError):
        tr.pole_residue_fit(two_pole, delays=-1.0, silence_warnings=True)


# ---- Recovery of known models -----------------------------------------------------------------


@pytest.mark.parametrize("real", [False, True])
@pytest.mark.parametrize("feedthrough", [False, True])
@pytest.mark.parametrize("stable", [False, True])
@pytest.mark.parametrize("count, elements", [(2, 1), (3, 2), (4, 4), (6, 3)])
def test_recovers_known_models(real, feedthrough, stable, count, elements):
    rng = numpy.random.default_rng(count * 10 + elements)
    poles, residues = resonances(count, real, rng)
    sets = [numpy.asarray(residues) * rng.uniform(0.5, 2) for _ in range(elements)]
    constants = list(rng.normal(size=elements) * 0.1) if feedthrough else None
    s = s_matrix(poles, sets, constants)
    model, error = fit(s, real=real, feedthrough=feedthrough, stable=stable, rms_error_tolerance=1e-10,
                       max_poles=count)
    assert error <= 1e-8
    assert_same_poles(physical_poles(model), poles)
    assert model.get_rms_error(s) <= 1e-8
    for key, values in model.residues.items():
        assert len(values) == count + 1
        if not feedthrough:
            assert values[-1] == 0
        elif real:
            assert values[-1].imag == 0


def test_fit_from_given_poles_recovers_the_model():
    rng = numpy.random.default_rng(11)
    poles, residues = resonances(4, True, rng)
    s = s_matrix(poles, [residues, residues[::-1]], [0.2, 0.1])
    start = [complex(p.real * 1.3, p.imag * 1.05) for p in poles]
    model, error = fit(s, initial_poles=start, real=True, feedthrough=True, rms_error_tolerance=1e-12)
    assert error <= 1e-8
    assert_same_poles(physical_poles(model), poles)


def test_search_stops_at_first_order_under_tolerance():
    rng = numpy.random.default_rng(2)
    poles, residues = resonances(2, True, rng)
    s = s_matrix(poles, [residues])
    model, error = fit(s, real=True, max_poles=10, rms_error_tolerance=1e-9)
    assert len(model.poles) == 2 and error <= 1e-9
    model, error = fit(s, real=True, min_poles=3, max_poles=10, rms_error_tolerance=1e-9)
    assert len(model.poles) == 3


def test_infinite_tolerance_runs_no_trial(two_pole):
    (model, error), texts = caught(lambda: tr.pole_residue_fit(two_pole, rms_error_tolerance=math.inf))
    assert error == LARGEST and texts == []
    assert len(model.poles) == 0 and model.residues == {}


def test_without_elements():
    s = tr.SMatrix(BAND, {})
    model, error = fit(s, initial_poles=[-1e9 - 2e10j])
    assert math.isnan(error) and len(model.poles) == 1 and model.residues == {}
    (model, error), texts = caught(lambda: tr.pole_residue_fit(s, max_poles=2, passive=False))
    assert error == LARGEST and len(model.poles) == 0
    assert texts == [f"Desired RMS error tolerance not reached: {LARGEST!r}."]


# ---- Starting poles of the search -------------------------------------------------------------


@pytest.mark.parametrize("frequencies, count, real, expected", [
    (numpy.linspace(1, 3, 7), 3, False,
     [-TWO_PI * 1e-3 - TWO_PI * 1j, -2 * TWO_PI * 1e-3 - 2 * TWO_PI * 1j, -3 * TWO_PI * 1e-3 - 3 * TWO_PI * 1j]),
    (numpy.linspace(1, 3, 7), 1, False, [-4 * math.pi * 1e-3 + 4 * math.pi * 1j]),
    (numpy.geomspace(1, 100, 7), 5, True,
     [-TWO_PI * 1e-3 - TWO_PI * 1j, -TWO_PI * 1e-3 + TWO_PI * 1j, -200 * math.pi * 1e-3 - 200 * math.pi * 1j,
      -200 * math.pi * 1e-3 + 200 * math.pi * 1j, -101 * math.pi]),
    (numpy.array([0.0, 5.0, 7.5, 10.0]), 2, True,
     [-10.5 * math.pi * 1e-3 + 10.5 * math.pi * 1j, -10.5 * math.pi * 1e-3 - 10.5 * math.pi * 1j]),
    (numpy.linspace(1, 3, 7), 1, True, [-4 * math.pi]),
])
def test_search_starts_from_guessed_poles(frequencies, count, real, expected):
    s = tr.SMatrix(frequencies, {("a@0", "b@0"): numpy.ones(len(frequencies))})
    model, _ = fit(s, min_poles=count, max_poles=count, max_iterations=0, real=real, rms_error_tolerance=0.0)
    actual = physical_poles(model)
    if real:
        assert_same_poles(actual, expected, rtol=1e-12)
    else:
        numpy.testing.assert_allclose(actual, expected, rtol=1e-12)


# ---- Delays -----------------------------------------------------------------------------------


def test_given_delays_are_removed_and_kept():
    rng = numpy.random.default_rng(7)
    poles, residues = resonances(4, True, rng)
    delays = {("a@0", "a@0"): 2e-10, ("a@0", "b@0"): 5e-11}
    s = s_matrix(poles, [residues, residues[::-1]], delays=delays)
    given = dict(delays)
    given[("x@0", "y@0")] = 1e-9
    model, error = fit(s, real=True, delays=given, rms_error_tolerance=1e-10, max_poles=4)
    assert error <= 1e-8
    assert model.delays == given
    assert model.get_rms_error(s) <= 1e-8


@pytest.mark.parametrize("delays", [0, 0.0, math.nan])
def test_zero_and_nan_delays_mean_none(two_pole, delays):
    model, error = fit(two_pole, delays=delays, real=True, max_poles=2, rms_error_tolerance=1e-9)
    assert model.delays == {} and error <= 1e-8


def test_single_delay_applies_to_every_element():
    rng = numpy.random.default_rng(8)
    poles, residues = resonances(2, True, rng)
    s = s_matrix(poles, [residues, residues], delays={("a@0", "a@0"): 1e-10, ("a@0", "b@0"): 1e-10})
    model, error = fit(s, real=True, delays=1e-10, max_poles=2, rms_error_tolerance=1e-9)
    assert model.delays == {("a@0", "a@0"): 1e-10, ("a@0", "b@0"): 1e-10}
    assert error <= 1e-8


def test_auto_delays_come_from_the_lossless_estimate():
    rng = numpy.random.default_rng(9)
    poles, residues = resonances(4, True, rng)
    s = s_matrix(poles, [residues], constants=[0.5], delays={("a@0", "a@0"): 3e-10})
    model, error = fit(s, real=True, feedthrough=True, delays="auto", max_poles=10, rms_error_tolerance=1e-6)
    expected = s.estimate_delays(lossless=True)
    assert model.delays.keys() == expected.keys()
    for key in expected:
        assert model.delays[key] == pytest.approx(expected[key], rel=1e-12)
    assert error == pytest.approx(model.get_rms_error(s), rel=1e-6)
