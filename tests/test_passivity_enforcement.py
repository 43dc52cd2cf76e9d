"""PoleResidueMatrix.enforce_passivity: the arguments, small exact cases, and a multi-port model
made passive in each of the four variants, checked by the Hamiltonian test and a dense sweep."""
import math
import re

import numpy
import pytest

import tessarindle as tr

TWO_PI = 2 * math.pi
BAND = numpy.linspace(0.5e9, 12e9, 201)
# The complex forms change the residues of a pole and of its conjugate independently, so the
# change is measured on both halves of the spectrum.
BOTH_SIDES = numpy.concatenate([-BAND[::-1], BAND])
SWEEP = numpy.linspace(-20e9, 20e9, 8001)


def message(text):
    return "^" + re.escape(text) + "$"


def one_pole(residue=2.0, pole=-1.0, constant=0.0):
    return tr.PoleResidueMatrix([pole], {("a@0", "a@0"): [residue, constant]}, frequency_scaling=1.0)


def dense(model, frequencies):
    """H[f, output, input] of the model."""
    s = model(frequencies)
    keys = sorted({key for pair in model.residues for key in pair})
    return numpy.stack([[s[i, o] for i in keys] for o in keys]).transpose(2, 0, 1)


def peak(model, frequencies=SWEEP):
    return numpy.linalg.svd(dense(model, frequencies), compute_uv=False).max()


def symmetric(rng, n):
    m = rng.normal(size=(n, n)) + 1j * rng.normal(size=(n, n))
    return (m + m.T) / 2


def multiport(rng=None, ports=2, pairs=3, target=1.05, drop=None):
    """A reciprocal, conjugate-closed model (poles in rad/s between 1 and 10 GHz) scaled to a
    largest singular value of `target` over the sweep; the element `drop` is left out."""
    rng = rng or numpy.random.default_rng(5)
    imag = TWO_PI * rng.uniform(1e9, 10e9, pairs)
    upper = -imag * rng.uniform(0.05, 0.3, pairs) + 1j * imag
    residues = numpy.array([symmetric(rng, ports) * -p.real for p in upper])
    constant = rng.normal(size=(ports, ports)) * 0.05
    constant = (constant + constant.T) / 2
    poles = numpy.concatenate([upper, upper.conj()])
    values = numpy.concatenate([residues, residues.conj()])

    def build(scale):
        items = {(f"P{j}@0", f"P{i}@0"): numpy.append(values[:, i, j], constant[i, j]) * scale
                 for i in range(ports) for j in range(ports)}
        items.pop(drop, None)
        return tr.PoleResidueMatrix(poles, items)

    return build(target / peak(build(1.0)))


# ---- Arguments -----------------------------------------------------------------------------------


def test_arguments():
    model = one_pole()
    with pytest.raises(RuntimeError, match=message("Argument 'frequencies' cannot be empty.")):
        model.enforce_passivity([])
    for count in (0, -3):
        with pytest.raises(ValueError, match=message("Argument 'max_iterations' must be positive.")):
            model.enforce_passivity([1.0], max_iterations=count)
    with pytest.raises(TypeError, match="frequencies"):
        model.enforce_passivity(1.0)  # a single number is refused
    with pytest.raises(TypeError):
        model.enforce_passivity([1.0], 20, "yes", False, 5)
    assert model == one_pole()  # nothing changed by refused calls
    with pytest.raises(RuntimeError, match="has not been initialized"):
        tr.PoleResidueMatrix.__new__(tr.PoleResidueMatrix).enforce_passivity([1.0])


# ---- Small exact cases ---------------------------------------------------------------------------


@pytest.mark.parametrize("real", [False, True])
@pytest.mark.parametrize("feedthrough", [False, True])
def test_one_pole_model_ends_just_below_one(real, feedthrough):
    model = one_pole()
    assert not model.is_passive()
    frequencies = numpy.linspace(0.01, 1, 50)
    if not real:  # both halves of the spectrum for the complex forms
        frequencies = numpy.concatenate([-frequencies, frequencies])
    assert model.enforce_passivity(frequencies, real=real, feedthrough=feedthrough) is True
    assert model.is_passive()
    residue, constant = model.residues["a@0", "a@0"]
    # |H| peaks at s = 0: |r / 1 + d| just below 1, by the sample margin.
    assert 0.999 < abs(residue + constant) < 1
    if real:
        assert residue.imag == 0 and constant.imag == 0


def test_unstable_poles_are_reflected_always():
    passive = tr.PoleResidueMatrix([2 + 3j, 4 - 1j], {("a@0", "a@0"): [0.1, 0.1, 0.2]})
    assert passive.enforce_passivity([1e9]) is True
    numpy.testing.assert_array_equal(passive.poles, [-2 + 3j, -4 - 1j])
    numpy.testing.assert_array_equal(passive.residues["a@0", "a@0"], [0.1, 0.1, 0.2])
    # D with a singular value of exactly 1 cannot be corrected without feedthrough; a pole on
    # the axis (+0 real part) gets its sign bit set.
    refused = tr.PoleResidueMatrix([5 + 1j, 0.0 + 2j], {("a@0", "a@0"): [0.5, 0.5, 1.0]})
    assert refused.enforce_passivity([1e9]) is False
    numpy.testing.assert_array_equal(refused.poles, [-5 + 1j, 2j])
    assert math.copysign(1, refused.poles[1].real) == -1
    numpy.testing.assert_array_equal(refused.residues["a@0", "a@0"], [0.5, 0.5, 1.0])


def test_model_without_residues_is_not_changed():
    model = tr.PoleResidueMatrix([3 + 1j], {})
    assert model.enforce_passivity([1e9]) is True
    numpy.testing.assert_array_equal(model.poles, [3 + 1j])


@pytest.mark.parametrize(("constant", "passive"), [(1.0, True), (0.999, True), (1.001, False)])
def test_constant_only_model_without_feedthrough(constant, passive):
    model = tr.PoleResidueMatrix([], {("a@0", "a@0"): [constant]})
    assert model.enforce_passivity([1e9]) is passive
    numpy.testing.assert_array_equal(model.residues["a@0", "a@0"], [constant])


def test_feedthrough_without_poles_corrects_only_d():
    model = tr.PoleResidueMatrix([], {("a@0", "a@0"): [1.2], ("a@0", "b@0"): [0.5j], ("b@0", "b@0"): [0.3]})
    assert model.enforce_passivity([1e9], feedthrough=True) is True
    d = numpy.array([[model.residues["a@0", "a@0"][0], model.residues["b@0", "a@0"][0]],
                     [model.residues["a@0", "b@0"][0], model.residues["b@0", "b@0"][0]]])
    assert numpy.linalg.svd(d, compute_uv=False).max() < 1
    # A missing combination gained an entry.
    assert ("b@0", "a@0") in model.residues
    # A passive model with D = 1 gets D = 1 - 1e-6.
    unit = tr.PoleResidueMatrix([], {("a@0", "a@0"): [1.0]})
    assert unit.enforce_passivity([1e9], feedthrough=True) is True
    assert unit.residues["a@0", "a@0"][0] == pytest.approx(1 - 1e-6, abs=1e-15)


def test_one_iteration_keeps_the_first_correction():
    model = multiport(ports=2, pairs=3)
    before = {key: value.copy() for key, value in model.residues.items()}
    result = model.enforce_passivity(BAND, max_iterations=1, real=True)
    assert result == model.is_passive()
    assert any(not numpy.array_equal(before[key], model.residues[key]) for key in before)
    assert peak(model) < peak(multiport(ports=2, pairs=3))


def test_real_form_refuses_poles_without_conjugates():
    model = tr.PoleResidueMatrix([-1 + 2j, -1 - 2.5j], {("a@0", "b@0"): [2, 2, 0]})
    assert model.enforce_passivity([0.1], real=True) is False
    numpy.testing.assert_array_equal(model.poles, [-1 + 2j, -1 - 2.5j])
    assert list(model.residues) == [("a@0", "b@0")]  # not even the missing combinations are added
    # An unstable but paired list is fine.
    paired = tr.PoleResidueMatrix([1 + 2j, 1 - 2j], {("a@0", "a@0"): [0.1, 0.1, 0]}, frequency_scaling=1.0)
    assert paired.enforce_passivity([0.1], real=True) is True
    numpy.testing.assert_array_equal(paired.poles, [-1 + 2j, -1 - 2j])


# ---- A multi-port model in every variant ---------------------------------------------------------


@pytest.mark.parametrize("real", [False, True])
@pytest.mark.parametrize("feedthrough", [False, True])
def test_multiport_model_ends_passive(real, feedthrough):
    missing = ("P0@0", "P2@0")
    model = multiport(ports=3, pairs=3, drop=missing)
    reference = model.copy()
    assert not model.is_passive() and peak(model) > 1.001
    assert model.enforce_passivity(BOTH_SIDES, real=real, feedthrough=feedthrough) is True
    assert model.is_passive()
    assert peak(model) < 1
    numpy.testing.assert_array_equal(model.poles, reference.poles)
    assert missing in model.residues
    change = numpy.abs(dense(model, BOTH_SIDES) - dense(reference, BOTH_SIDES))
    scaled_down = numpy.abs(dense(reference, BOTH_SIDES) * (1 - 1 / peak(reference)))
    # Less change than scaling the whole model down to a peak of 1.
    assert numpy.sqrt(numpy.mean(change**2)) < 0.8 * numpy.sqrt(numpy.mean(scaled_down**2))
    if real:
        poles = list(model.poles)
        for values in model.residues.values():
            for k, pole in enumerate(poles):
                if pole.imag > 0:
                    partner = poles.index(pole.conjugate())
                    assert values[partner] == values[k].conjugate()
            assert values[-1].imag == 0


def test_failed_program_leaves_the_residues():
    # A NaN frequency makes the program unusable: nothing is applied, the poles stay reflected.
    model = tr.PoleResidueMatrix([1.0], {("a@0", "a@0"): [2.0, 0.0]}, frequency_scaling=1.0)
    assert model.enforce_passivity([math.nan, 0.5]) is False
    numpy.testing.assert_array_equal(model.poles, [-1.0])
    numpy.testing.assert_array_equal(model.residues["a@0", "a@0"], [2.0, 0.0])


@pytest.mark.parametrize(("seed", "ports", "pairs", "target"),
                         [(0, 2, 3, 1.002), (3, 3, 3, 1.0005), (10, 3, 5, 1.002), (10, 2, 3, 0.999)])
def test_slightly_active_models_are_found(seed, ports, pairs, target):
    # The Hamiltonian mixes entries of the size of the poles (1e10) with their squares and with
    # entries of order 1; unbalanced, its eigenvalues lost these narrow violations.
    model = multiport(numpy.random.default_rng(seed), ports=ports, pairs=pairs, target=target)
    assert model.is_passive() is (target < 1)
