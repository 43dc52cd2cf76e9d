"""Hostile and degenerate arguments to pole_residue_fit, passivity enforcement and text: every call
returns a sound result or raises an ordinary exception, and never reads outside its buffers (the
sanitizer stage of CI runs this module) or hangs."""
import itertools
import math
import time
import warnings

import numpy
import pytest

import tessarindle as tr
from child_process import in_child
from tessarindle import extension as ext

pytestmark = pytest.mark.robustness

ORDINARY = (RuntimeError, ValueError, TypeError, OverflowError, MemoryError)


def quietly(call):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return call()


def delay_line(count=21, delay=30e-12, band=(1e9, 20e9)):
    """A matched, lossless two-port delay line sampled at `count` frequencies."""
    frequencies = numpy.linspace(*band, count)
    through = numpy.exp(-2j * numpy.pi * frequencies * delay)
    zero = numpy.zeros(count, dtype=complex)
    elements = {("P0@0", "P1@0"): through, ("P1@0", "P0@0"): through, ("P0@0", "P0@0"): zero, ("P1@0", "P1@0"): zero}
    return tr.SMatrix(frequencies, elements)


def assert_sound_model(model, error):
    assert isinstance(model, tr.PoleResidueMatrix) and isinstance(error, float)
    assert numpy.isfinite(numpy.asarray(model.poles, dtype=complex)).all()
    for residues in model.residues.values():
        assert numpy.isfinite(numpy.asarray(residues, dtype=complex)).all()


# Passivity enforcement polishes the optimum of its quadratic programs over the rows it finds
# active; these fits make that search change its rows up to its last step.
@pytest.mark.parametrize("kwargs", [
    {"rms_error_tolerance": 1e-12},
    {"initial_poles": [0j, 0j]},
    {"rms_error_tolerance": -1.0},
    {"max_poles": 400, "min_poles": 398},
], ids=["tight tolerance", "zero poles", "negative tolerance", "pole cap"])
def test_passive_fits_of_a_delay_line(kwargs):
    model, error = quietly(lambda: tr.pole_residue_fit(delay_line(), **kwargs))
    assert_sound_model(model, error)
    assert math.isfinite(error) and 0 <= error < 1.5
    assert len(model.poles) > 0
    assert set(model.residues) == {("P0@0", "P1@0"), ("P1@0", "P0@0"), ("P0@0", "P0@0"), ("P1@0", "P1@0")}


# Without elements there are no data: every fit error is 0/0 and no pass improves on the
# starting poles, which the model keeps.
@pytest.mark.parametrize("real, feedthrough, stable", list(itertools.product([False, True], repeat=3)))
def test_fit_without_elements(real, feedthrough, stable):
    empty = tr.SMatrix(numpy.linspace(1e9, 10e9, 21), {})
    poles = [-1e9 - 2e10j, -1e9 + 2e10j]
    model, error = quietly(lambda: tr.pole_residue_fit(empty, initial_poles=poles, real=real, feedthrough=feedthrough,
                                                       stable=stable, passive=False))
    assert math.isnan(error) and len(model.poles) == 2 and model.residues == {}
    scaled = numpy.asarray(model.poles) * 2 * numpy.pi / model.frequency_scaling
    numpy.testing.assert_allclose(numpy.sort_complex(scaled), numpy.sort_complex(poles), rtol=1e-12)
    # The order search and passivity enforcement have nothing to fit either.
    model, error = quietly(lambda: tr.pole_residue_fit(empty, max_poles=4, real=real, feedthrough=feedthrough,
                                                       stable=stable))
    assert model.residues == {} and not error < 1.7976931348623157e308


def _values(count, kind):
    frequencies = numpy.linspace(1e9, 10e9, count)
    base = 0.5 * numpy.exp(-2j * numpy.pi * frequencies * 50e-12)
    damaged = {
        "nan": numpy.where(numpy.arange(count) == 3, numpy.nan, base),
        "inf": numpy.where(numpy.arange(count) == 3, numpy.inf, base),
        "huge": base * 1e300,
        "tiny": base * 1e-300,
        "zero": base * 0,
    }[kind]
    return tr.SMatrix(frequencies, {("A@0", "B@0"): damaged, ("B@0", "A@0"): base})


def _frequencies(kind):
    frequencies = {
        "all zero": numpy.zeros(12),
        "repeated": numpy.repeat([1e9, 2e9, 3e9], 4),
        "negative": numpy.linspace(-10e9, -1e9, 12),
        "huge": numpy.linspace(1e300, 2e300, 12),
        "tiny": numpy.linspace(1e-300, 2e-300, 12),
        "nan": numpy.where(numpy.arange(12) == 5, numpy.nan, numpy.linspace(1e9, 10e9, 12)),
    }[kind]
    return tr.SMatrix(frequencies, {("A@0", "B@0"): numpy.full(12, 0.5 + 0.1j)})


HOSTILE_FITS = [
    *[(lambda kind=kind: _values(21, kind), {}) for kind in ("nan", "inf", "huge", "tiny", "zero")],
    *[(lambda kind=kind: _frequencies(kind), {"max_poles": 4}) for kind in
      ("all zero", "repeated", "negative", "huge", "tiny", "nan")],
    (delay_line, {"loss_factor": math.nan, "max_poles": 4}),
    (delay_line, {"loss_factor": math.inf, "max_poles": 4}),
    (delay_line, {"loss_factor": -1e300, "max_poles": 4}),
    (delay_line, {"rms_error_tolerance": math.nan}),
    (delay_line, {"initial_poles": [math.nan + 1j, 1e300j, -1e300, 0j], "real": True}),
    (delay_line, {"initial_poles": [math.inf - 1j, 5e-324 + 0j]}),
    (delay_line, {"max_iterations": 2**62, "max_stale_iterations": 2, "max_poles": 4}),
    (delay_line, {"delays": 1e300, "max_poles": 2}),
    (delay_line, {"delays": {("P0@0", "P1@0"): math.inf}, "max_poles": 2}),
    (lambda: _values(21, "nan"), {"delays": "auto", "max_poles": 2}),
]


@pytest.mark.parametrize("make, kwargs", HOSTILE_FITS)
@pytest.mark.serial
def test_hostile_fits_return_or_raise(make, kwargs):
    start = time.monotonic()
    try:
        model, error = quietly(lambda: tr.pole_residue_fit(make(), **kwargs))
    except ORDINARY:
        pass
    else:
        assert isinstance(model, tr.PoleResidueMatrix) and isinstance(error, float)
    assert time.monotonic() - start < 60


@in_child(timeout=120)
def test_passive_search_with_an_extreme_loss_factor(tmp_path):
    # Starting poles of real parts near -1e158 give Hamiltonian rows whose balancing sums pass the
    # largest double; the balancing must still end.
    frequencies = numpy.arange(1.0, 13.0)
    line = 0.9 * numpy.exp(-2j * numpy.pi * frequencies * 3e-11)
    spiked = line.copy()
    spiked[10] = 5e-324 + 0.10608892413254978j
    s = tr.SMatrix(frequencies, {("a@0", "b@0"): spiked, ("b@0", "b@0"): line, ("a@0", "a@0"): line,
                                 ("b@0", "a@0"): line})
    model, error = quietly(lambda: tr.pole_residue_fit(s, max_poles=40, loss_factor=-1.3273837940117293e158,
                                                       delays="auto", max_iterations=10))
    assert_sound_model(model, error)


@pytest.mark.parametrize("frequencies", [[], [math.nan, 1e9], [0.0, 0.0], [1e300, -1e300], numpy.linspace(1, 2, 500)])
def test_passivity_of_hostile_models(frequencies):
    model = tr.PoleResidueMatrix(poles=[-1e9 + 2e10j, -1e9 - 2e10j, -1e300 + 0j],
                                 residues={("a@0", "b@0"): [1e9, 1e9, 1e300, 2.0], ("b@0", "a@0"): [0, 0, 0, 0.5]})
    try:
        model.is_passive()
        quietly(lambda: model.enforce_passivity(frequencies))
    except ORDINARY:
        pass


TEXT_CASES = [
    ("x", math.nan, {}), ("x", math.inf, {}), ("x", -math.inf, {}), ("x", 0.0, {}), ("x", -1.0, {}),
    ("x", 5e-324, {}), ("x", 1e300, {}),
    ("Az", 1.0, {"rotation": math.nan}), ("Az", 1.0, {"rotation": 1e300}), ("Az", 1.0, {"rotation": -math.inf}),
    ("Az", 1.0, {"origin": (1e300, 0)}), ("Az", 1.0, {"origin": (math.nan, 0)}), ("Az", 1.0, {"origin": 1e30j}),
    ("Az", 1.0, {"typeface": -1}), ("Az", 1.0, {"typeface": 2**31 - 1}), ("Az", 1.0, {"x_reflection": 7}),
    ("", 1.0, {}), ("\n" * 3000, 1.0, {}), ("\t\r\v\f\b\x7f", 1.0, {}), ("é€😀\U0010ffff", 1.0, {}),
    ("W" * 5000, 1e6, {"typeface": 1}), ("a\x00b", 1.0, {}),
]


@pytest.mark.parametrize("text, size, kwargs", TEXT_CASES)
def test_hostile_text(text, size, kwargs):
    try:
        polygons = quietly(lambda: ext.text(text, size, **kwargs))
    except ORDINARY:
        return
    assert isinstance(polygons, list)
    if math.isfinite(size) and abs(size) < 1e6 and all(math.isfinite(v) for v in kwargs.values()
                                                        if isinstance(v, float)):
        for polygon in polygons:
            assert numpy.isfinite(polygon.vertices).all()
