import numpy as np
import pytest

import tessarindle as td

KEY = ("a@0", "b@0")


def delayed(frequencies, tau, amplitude=1.0):
    frequencies = np.asarray(frequencies, dtype=float)
    return amplitude * np.exp(2j * np.pi * frequencies * tau)


def single(frequencies, values):
    return td.SMatrix(frequencies, {KEY: values})


def low_pass(frequencies, fc):
    """Amplitude and minimum phase of a first-order low pass."""
    return 1 / np.sqrt(1 + (frequencies / fc) ** 2), np.arctan(frequencies / fc)


# ---- force_symmetric ----------------------------------------------------------------------------


def test_force_symmetric_mirrors_and_averages():
    s = td.SMatrix(
        [1.0, 2.0],
        {("P0@0", "P1@0"): [1, 2j], ("P0@0", "P2@0"): [1, 1], ("P2@0", "P0@0"): [3, 1j], ("P0@0", "P0@0"): [5, 6]},
    )
    assert s.force_symmetric() is s
    e = s.elements
    np.testing.assert_array_equal(e[("P1@0", "P0@0")], [1, 2j])
    np.testing.assert_array_equal(e[("P0@0", "P2@0")], [2, 0.5 + 0.5j])
    np.testing.assert_array_equal(e[("P2@0", "P0@0")], [2, 0.5 + 0.5j])
    np.testing.assert_array_equal(e[("P0@0", "P0@0")], [5, 6])
    assert len(e) == 5


def test_force_symmetric_matches_keys_exactly():
    # "P1@00" names the same mode as "P1@0" but is another key: it is mirrored, not averaged.
    s = td.SMatrix([1.0], {("P0@0", "P1@0"): [1], ("P1@00", "P0@0"): [3]})
    s.force_symmetric()
    assert set(s.elements) == {("P0@0", "P1@0"), ("P1@0", "P0@0"), ("P1@00", "P0@0"), ("P0@0", "P1@00")}
    np.testing.assert_array_equal(s["P1@0", "P0@0"], [1])


# ---- delays -------------------------------------------------------------------------------------


@pytest.mark.parametrize("lossless", [False, True])
@pytest.mark.parametrize(
    "frequencies, tau, expected",
    [
        (np.linspace(1e9, 2e9, 11), 3e-10, 3e-10),
        (np.linspace(2e9, 1e9, 11), 3e-10, 3e-10),  # order of the frequencies plays no part
        (np.random.default_rng(1).permutation(np.linspace(1e9, 2e9, 11)), 3e-10, 3e-10),
        ([0.0, 1.0, 2.0], 0.1, 0.05),  # the zero frequency widens the span only
        (np.concatenate([-np.arange(1, 6), np.arange(1, 6)]), 0.02, 0.016),  # two sides and their gap
        (np.linspace(1e9, 2e9, 11), -3e-10, 0.0),  # a falling phase is no negative delay
    ],
)
def test_delays_of_pure_delay(frequencies, tau, expected, lossless):
    s = single(frequencies, delayed(frequencies, tau))
    delays = s.estimate_delays(lossless=lossless)
    assert list(delays) == [KEY]
    assert delays[KEY] == pytest.approx(expected, rel=1e-12, abs=1e-25)


def test_lossless_delay_removes_minimum_phase_part():
    fc, tau = 1e9, 2e-10
    f = np.linspace(0.1e9, 5e9, 400)
    amplitude, phase = low_pass(f, fc)
    s = single(f, amplitude * np.exp(1j * phase) * delayed(f, tau))
    actual = tau + (phase[-1] - phase[0]) / (2 * np.pi * (f[-1] - f[0]))
    assert s.estimate_delays()[KEY] == pytest.approx(actual, rel=1e-12)
    assert s.estimate_delays(lossless=True)[KEY] == pytest.approx(tau, rel=1e-3)


def test_lossless_equals_actual_with_two_frequencies_per_side():
    f = [-2e9, -1e9, 1e9, 3e9]
    s = single(f, np.array([0.5, 0.9, 0.7, 0.2]) * delayed(f, 1e-11))
    assert s.estimate_delays(lossless=True) == s.estimate_delays()


def test_delays_of_every_element_in_key_order():
    f = np.linspace(1, 2, 5)
    s = td.SMatrix(f, {("b@0", "a@0"): delayed(f, 0.1), ("a@0", "b@0"): delayed(f, 0.2)})
    delays = s.estimate_delays(lossless="yes")
    assert list(delays) == [("a@0", "b@0"), ("b@0", "a@0")]
    assert delays[("b@0", "a@0")] == pytest.approx(0.1)


@pytest.mark.parametrize("frequencies", [[1e9], []])
@pytest.mark.parametrize("lossless", [False, True])
def test_delays_without_a_span_are_nan(frequencies, lossless):
    s = single(frequencies, np.ones(len(frequencies)))
    assert np.isnan(s.estimate_delays(lossless=lossless)[KEY])
    assert td.SMatrix(frequencies, {}).estimate_delays(lossless=lossless) == {}


# ---- minimum phase ------------------------------------------------------------------------------


def test_estimate_phase_follows_the_minimum_phase_curve():
    fc = 1e9
    f = np.linspace(0.1e9, 5e9, 800)
    amplitude, phase = low_pass(f, fc)
    s = single(f, amplitude * np.exp(0.3j) * np.exp(-2j * np.pi * f * 1e-9))
    original = s.copy()
    result = s.estimate_phase()
    assert result is not s and s == original
    values = result[KEY]
    np.testing.assert_allclose(np.abs(values), amplitude, rtol=1e-14)
    unwrapped = np.unwrap(np.angle(values))
    assert unwrapped[0] == pytest.approx(np.angle(original[KEY][0]), abs=1e-12)
    np.testing.assert_allclose(unwrapped - unwrapped[0], phase - phase[0], atol=0.03)


def test_estimate_phase_on_small_sides():
    f = [-2.0, 0.0, 1.0, 3.0]
    values = np.array([0.5j, -0.7, 2 * np.exp(1j), 1 * np.exp(-2j)])
    result = single(f, values).estimate_phase()[KEY]
    np.testing.assert_allclose(result[0], values[0], rtol=1e-15)  # one frequency on the negative side
    assert result[1] == values[1]  # the zero frequency keeps its value
    # Two positive frequencies: both take the phase of the one nearer zero.
    np.testing.assert_allclose(result[2:], [2 * np.exp(1j), 1 * np.exp(1j)], rtol=1e-14)


def test_estimate_phase_mirrors_on_the_negative_side():
    f = np.linspace(0.05, 4, 400)
    amplitude, _ = low_pass(f, 1.0)
    both = np.concatenate([-f[::-1], f])
    values = single(both, np.concatenate([amplitude[::-1], amplitude])).estimate_phase()[KEY]
    one_sided = single(f, amplitude).estimate_phase()[KEY]
    np.testing.assert_allclose(values[400:], one_sided, rtol=1e-15)
    np.testing.assert_allclose(values[:400][::-1], np.conj(one_sided), rtol=1e-15)


def test_zero_amplitude_makes_that_side_not_a_number():
    f = [1.0, 2.0, 3.0]
    values = single(f, [1.0, 0.0, 1.0]).estimate_phase()[KEY]
    assert np.all(np.isnan(values))


# ---- time delay ---------------------------------------------------------------------------------


def test_apply_time_delay():
    f = np.linspace(1e9, 2e9, 11)
    values = np.exp(1j * np.linspace(0, 1, 11)) * 0.5
    s = single(f, values)
    assert s.apply_time_delay(0) is s
    np.testing.assert_array_equal(s[KEY], values)
    s.apply_time_delay(delay=1e-10)
    np.testing.assert_allclose(s[KEY], values * delayed(f, 1e-10), rtol=1e-14)
    s.apply_time_delay(-1e-10)
    np.testing.assert_allclose(s[KEY], values, rtol=1e-14)


def test_apply_time_delay_adds_to_the_estimate():
    f = np.linspace(1e9, 2e9, 21)
    s = single(f, delayed(f, 1e-10))
    s.apply_time_delay(5e-11)
    assert s.estimate_delays()[KEY] == pytest.approx(1.5e-10, rel=1e-12)


@pytest.mark.parametrize("args, kwargs", [((), {}), (("1",), {}), ((), {"time": 1.0}), ((1, 2), {})])
def test_apply_time_delay_argument_errors(args, kwargs):
    with pytest.raises(TypeError):
        single([1.0], [1]).apply_time_delay(*args, **kwargs)


# ---- matrices without frequencies ---------------------------------------------------------------


def test_operations_on_a_matrix_without_frequencies():
    s = td.SMatrix([], {("a@0", "b@0"): [], ("c@0", "c@0"): []})
    s.apply_time_delay(1.0)
    phase = s.estimate_phase()
    assert phase == s
    s.force_symmetric()
    assert set(s.elements) == {("a@0", "b@0"), ("b@0", "a@0"), ("c@0", "c@0")}
    assert all(v.shape == (0,) for v in s.elements.values())


def test_not_a_number_frequencies_are_sorted_safely(tmp_path):
    rng = np.random.default_rng(4)
    f = rng.permutation(np.concatenate([np.linspace(1, 2, 90), [np.nan] * 30]))
    s = single(f, np.exp(1j * rng.normal(size=f.size)))
    assert np.isnan(s.estimate_delays()[KEY])
    result = s.estimate_phase()[KEY]
    np.testing.assert_allclose(np.abs(result[~np.isnan(f)]), 1, rtol=1e-12)
    path = tmp_path / "nan.s1p"
    s.write_snp(path)
    rows = path.read_text().split("[Network Data]\n")[1].splitlines()[:-1]
    assert [row.split()[0] for row in rows[-30:]] == ["nan"] * 30
