import copy
import math

import numpy as np
import pytest

import sorvex
import tessarindle as tr

TWO_PI = 6.283185307179586
UNINITIALIZED = "PoleResidueMatrix has not been initialized."


def planar_port():
    return tr.Port((0, 0), 0, tr.PortSpec("S", 1, (0, 1)))


def gaussian_port():
    return tr.GaussianPort(center=(0, 0, 0), input_vector=(0, 0, 1), waist_radius=5)


def fiber_port():
    return tr.FiberPort(center=(0, 0, 0), input_vector=(1, 0, 0), size=(3, 2), extrusion_limits=(-1, 1),
                        cross_section=[(tr.Rectangle((0, 0), (1, 0.5)), sorvex.Medium(permittivity=2.25))])


def reference(poles, residues, frequencies, scaling=TWO_PI, delays=None):
    """Element values of the model, computed with NumPy."""
    delays = delays or {}
    s = -1j * scaling * np.asarray(frequencies, dtype=float)
    result = {}
    for key, values in residues.items():
        values = np.asarray(values, dtype=complex)
        y = np.full(s.shape, values[-1], dtype=complex)
        for r, p in zip(values[:-1], poles):
            y = y + r / (s - p)
        if key in delays:
            y = y * np.exp(2j * np.pi * np.asarray(frequencies) * delays[key])
        result[key] = y
    return result


# ---- construction ----------------------------------------------------------------------------


def test_empty_poles_and_null_port_entries():
    m = tr.PoleResidueMatrix([], {("A@0", "B@0"): [1]})
    assert m.poles.shape == (0,) and m.poles.dtype == np.complex128
    assert list(m.residues) == [("A@0", "B@0")]
    np.testing.assert_array_equal(m.residues["A@0", "B@0"], [1])
    assert m.ports == {"A": None, "B": None}
    assert m.frequency_scaling == TWO_PI
    assert m.delays == {}


@pytest.mark.parametrize(
    "residues, ports",
    [
        ({("a", "b"): [1, 2]}, {"a": None, "b": None}),  # short keys name the whole port
        ({("x@y", "P@01"): [1, 2]}, {"x@y": None, "P": None}),
        ({("a@0", "a@1"): [1, 2]}, {"a": None}),
    ],
)
def test_port_names_from_keys(residues, ports):
    assert tr.PoleResidueMatrix([-1], residues).ports == ports


def test_first_of_two_equal_keys_wins():
    # Equal keys reach the constructor as a tuple and as a str of two characters.
    m = tr.PoleResidueMatrix([-1], {("a@0", "b@0"): [1, 2], "ab": [9, 9], ("a", "b"): [3, 4]})
    np.testing.assert_array_equal(m.residues["a@0", "b@0"], [1, 2])
    np.testing.assert_array_equal(m.residues["a", "b"], [9, 9])  # "ab" is the pair ("a", "b")


def test_ports_argument_with_every_port_kind():
    planar, gaussian, fiber = planar_port(), gaussian_port(), fiber_port()
    m = tr.PoleResidueMatrix([], {("z@0", "p@0"): [0.5], ("g@0", "f@0"): [0.1]},
                             ports={"z": gaussian, "g": None, "p": planar, "f": fiber})
    ports = m.ports
    assert ports["p"] is planar and ports["z"] is gaussian and ports["f"] is fiber and ports["g"] is None
    # Planar ports come first, then the 3D map (null entries included) in name order.
    assert list(ports) == ["p", "f", "g", "z"]
    assert str(m) == "Pole-residue matrix with 0 poles and 4 ports"


def test_none_port_is_kept_and_not_repeated():
    m = tr.PoleResidueMatrix([], {("A@0", "A@0"): [1]}, ports={"A": None})
    assert m.ports == {"A": None}


@pytest.mark.parametrize("delays, expected", [
    (0.0, {("a@0", "b@0"): 0.0, ("b@0", "a@0"): 0.0}),
    (2, {("a@0", "b@0"): 2.0, ("b@0", "a@0"): 2.0}),
    ({("a@0", "b@0"): 1e-12, ("x", "y"): 3, "ab": 4}, {("a@0", "b@0"): 1e-12, ("x", "y"): 3.0, ("a", "b"): 4.0}),
])
def test_delays(delays, expected):
    m = tr.PoleResidueMatrix([-1], {("a@0", "b@0"): [1, 0], ("b@0", "a@0"): [1, 0]}, delays=delays)
    assert m.delays == expected


def test_nan_delays_are_accepted():
    m = tr.PoleResidueMatrix([], {("a", "b"): [1]}, delays=float("nan"))
    assert math.isnan(m.delays["a", "b"])
    m = tr.PoleResidueMatrix([], {("a", "b"): [1]}, delays={("a", "b"): float("nan")})
    assert math.isnan(m.delays["a", "b"])


def test_repeated_delay_key_keeps_the_first():
    m = tr.PoleResidueMatrix([], {("a", "b"): [1]}, delays={("a", "b"): 1.0, "ab": 2.0})
    assert m.delays == {("a", "b"): 1.0}


KEY_TEXT = "Keys in 'elements' must be sequences of 2 strings: input, output."


@pytest.mark.parametrize(
    "args, kwargs, error, text",
    [
        ((None, {}), {}, TypeError, "'poles' cannot be 'None'."),
        ((3, {}), {}, TypeError, "'poles' must be a sequence of numbers."),
        ((["x"], {}), {}, RuntimeError, "Error parsing item 'poles[0]'."),
        (([-1], {}), {"ports": [1]}, TypeError, "Argument 'ports' must be a mapping of port names to port instances."),
        (([-1], {}), {"ports": {1: None}}, TypeError, "Keys in 'ports' must be strings."),
        (([-1], {}), {"ports": {"a": 3}}, TypeError, "'ports[a]' must be a port instance or None."),
        (([-1], [1]), {}, TypeError, "Argument 'residues' must be a mapping of port tuples to value arrays."),
        (([-1], {("a", "b", "c"): [1, 2]}), {}, TypeError, KEY_TEXT),
        (([-1], {("a", 1): [1, 2]}), {}, TypeError, KEY_TEXT),
        (([-1], {("a", "b"): None}), {}, TypeError, "'residues['a', 'b']' cannot be 'None'."),
        (([-1], {("a", "b"): [1, "x"]}), {}, RuntimeError, "Error parsing item 'residues['a', 'b'][1]'."),
        (([-1], {("a", "b"): [1, 2, 3]}), {}, ValueError, "residues['a', 'b'] has length 3, but 2 expected."),
        (([], {("a", "b"): []}), {}, ValueError, "residues['a', 'b'] has length 0, but 1 expected."),
        (([-1], {("a", "b"): [1, 2]}), {"delays": {("a",): 1}}, TypeError, KEY_TEXT),
        (([-1], {("a", "b"): [1, 2]}), {"delays": {("a", "b"): "x"}}, RuntimeError,
         "Error parsing item 'delays['a', 'b']'."),
        (([-1], {("a", "b"): [1, 2]}), {"delays": {("a", "b"): -1.0}}, ValueError,
         "Delays cannot be negative (negative value in 'delays['a', 'b']')."),
        (([-1], {("a", "b"): [1, 2]}), {"delays": "x"}, TypeError,
         "Argument 'delays' must be a mapping of port tuples to values, or a single number."),
        (([-1], {("a", "b"): [1, 2]}), {"delays": -1e-12}, ValueError, "Delays cannot be negative."),
        (([-1], {("a", "b"): [1, 2]}), {"frequency_scaling": "x"}, TypeError, None),
    ],
)
def test_refused_arguments(args, kwargs, error, text):
    with pytest.raises(error) as info:
        tr.PoleResidueMatrix(*args, **kwargs)
    if text is not None:
        assert str(info.value) == text


def test_checks_run_in_the_constructors_order():
    # A bad 'ports' is reported before a bad 'residues', and bad residues before bad delays.
    with pytest.raises(TypeError, match="Argument 'ports'"):
        tr.PoleResidueMatrix([-1], [1], ports=[1], delays="x")
    with pytest.raises(ValueError, match="has length"):
        tr.PoleResidueMatrix([-1], {("a", "b"): [1]}, delays="x")
    # Residue items are read in dict order; the first bad one is named.
    with pytest.raises(ValueError, match=r"residues\['c', 'd'\]"):
        tr.PoleResidueMatrix([-1], {("c", "d"): [1], ("a", "b"): [1]})


def test_failed_init_keeps_the_earlier_matrix():
    m = tr.PoleResidueMatrix([-1], {("a@0", "b@0"): [1, 2]})
    before = repr(m)
    with pytest.raises(ValueError):
        m.__init__([-1], {("a@0", "b@0"): [1]})
    assert repr(m) == before
    m.__init__([], {("c", "d"): [5]})
    assert m.ports == {"c": None, "d": None}


def test_uninitialized_wrapper():
    m = tr.PoleResidueMatrix.__new__(tr.PoleResidueMatrix)
    for action in (lambda: m([1.0]), m.is_passive, m.copy, lambda: m.get_rms_error(None), str, repr,
                   lambda: m.poles, lambda: m.residues, lambda: m.frequency_scaling, lambda: m.delays,
                   lambda: m.ports, lambda: m.properties, lambda: m._id, lambda: copy.deepcopy(m)):
        with pytest.raises(RuntimeError, match=UNINITIALIZED):
            action(m) if action in (str, repr) else action()
    good = tr.PoleResidueMatrix([], {("a", "b"): [1]})
    with pytest.raises(RuntimeError, match=UNINITIALIZED):
        good == m  # noqa: B015
    for name in ("properties", "_id"):
        with pytest.raises(TypeError, match="Cannot delete attribute."):
            delattr(good, name)


def test_text_forms():
    m = tr.PoleResidueMatrix([-1, 2j], {("a@0", "b@0"): [1, 2, 0.5j], ("b@0", "a@0"): [0, 0, 1]},
                             frequency_scaling=2.5, ports={"a": None}, delays={("a@0", "b@0"): 1.5e-12})
    assert repr(m) == (
        "PoleResidueMatrix(poles=[-1+0j, 2j], residues={('a@0', 'b@0'): [1+0j, 2+0j, 0.5j], "
        "('b@0', 'a@0'): [0j, 0j, 1+0j]}, frequency_scaling=2.5, ports={'a': None, 'b': None}, "
        "delays={('a@0', 'b@0'): 1.5e-12})"
    )
    assert str(m) == "Pole-residue matrix with 2 poles and 2 ports"
    port = planar_port()
    m = tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]}, ports={"p": port})
    assert repr(m) == (
        f"PoleResidueMatrix(poles=[], residues={{('p@0', 'p@0'): [0j]}}, frequency_scaling=6.28319, "
        f"ports={{'p': {port!r}}}, delays={{}})"
    )


def test_getters_return_copies():
    m = tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]}, delays=1.0)
    m.poles[0] = 5
    m.residues["a", "b"][0] = 5
    m.delays["a", "b"] = 5
    m.ports["c"] = None
    assert m == tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]})
    assert m.delays == {("a", "b"): 1.0} and m.ports == {"a": None, "b": None}
    assert m.poles is not m.poles


@pytest.mark.parametrize("name", ["poles", "residues", "delays", "ports", "frequency_scaling"])
def test_read_only_getters(name):
    m = tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]})
    with pytest.raises(AttributeError):
        setattr(m, name, getattr(m, name))


def test_not_subclassable():
    with pytest.raises(TypeError):
        type("Sub", (tr.PoleResidueMatrix,), {})


# ---- evaluation --------------------------------------------------------------------------------

POLES = [-1e12 + 3e12j, -1e12 - 3e12j, -4e11, -2e12 + 8e12j]
RESIDUES = {
    ("P0@0", "P0@0"): [1e11 + 2e11j, 1e11 - 2e11j, 3e10, 5e10j, 0.1],
    ("P0@0", "P1@0"): [2e11, -1e11j, 0, 7e10, 0.2 - 0.1j],
    ("P1@0", "P0@0"): [0, 0, 4e10, 0, 0],
    ("P1@0", "P1@1"): [1e10, 1e10, 1e10, 1e10, -0.3],
}


@pytest.mark.parametrize("scaling", [TWO_PI, 1.0, 3.7])
@pytest.mark.parametrize("delays", [None, {("P0@0", "P1@0"): 2e-13, ("P1@0", "P1@1"): 0.0, ("X", "Y"): 1.0}])
def test_evaluation_matches_reference(scaling, delays):
    frequencies = [0.0, 1e11, -3e11, 5e11, 5e11, 2e12, 1e11]
    m = tr.PoleResidueMatrix(POLES, RESIDUES, frequency_scaling=scaling, delays=delays)
    s = m(frequencies)
    assert isinstance(s, tr.SMatrix)
    np.testing.assert_array_equal(s.frequencies, frequencies)
    assert set(s.elements) == set(RESIDUES)
    expected = reference(POLES, RESIDUES, frequencies, scaling, delays)
    for key, values in expected.items():
        np.testing.assert_allclose(s.elements[key], values, rtol=1e-12, atol=1e-15)
    assert m.get_rms_error(s) == 0.0


def test_delay_factor_is_exactly_one_at_frequency_zero_and_delay_zero():
    m = tr.PoleResidueMatrix([], {("a", "b"): [0.3 + 0.1j], ("b", "a"): [0.7]},
                             delays={("a", "b"): 1.0, ("b", "a"): 0.0})
    assert m(0).elements["a", "b"][0] == 0.3 + 0.1j
    assert m(12345.678).elements["b", "a"][0] == 0.7


def test_single_pole_model():
    c = 1e12
    m = tr.PoleResidueMatrix([-c], {("a", "b"): [2 * c, 0]})
    for f in (0.0, 1e11, 3e12):
        assert m(f).elements["a", "b"][0] == pytest.approx(2 * c / (c - 1j * TWO_PI * f), rel=1e-14)


def test_scalar_frequency_and_ports_of_the_result():
    port = planar_port()
    m = tr.PoleResidueMatrix([-1], {("p@0", "q@0"): [1, 0.5]}, ports={"p": port})
    by_int, by_list = m(2), m([2.0])
    assert by_int == by_list
    assert by_int.ports["p"] is port and by_int.ports["q"] is None


@pytest.mark.parametrize("frequencies, error, text", [
    ([], RuntimeError, "Argument 'frequencies' cannot be empty."),
    (None, TypeError, "'frequencies' cannot be 'None'."),
    ("abc", RuntimeError, "Error parsing item 'frequencies[0]'."),
])
def test_call_refuses(frequencies, error, text):
    m = tr.PoleResidueMatrix([-1], {("a", "b"): [1, 0]})
    with pytest.raises(error) as info:
        m(frequencies)
    assert str(info.value) == text


def test_rms_error_against_reference():
    frequencies = np.linspace(-1e12, 3e12, 11)
    m = tr.PoleResidueMatrix(POLES, RESIDUES)
    modelled = reference(POLES, RESIDUES, frequencies)
    rng = np.random.default_rng(3)
    samples = {key: values + rng.normal(size=values.shape) * 0.01 for key, values in modelled.items()}
    extra = ("Q@0", "P0@0")
    samples[extra] = rng.normal(size=frequencies.shape) + 0.5j
    del samples[("P1@0", "P0@0")]  # only on the model side
    s = tr.SMatrix(frequencies, samples)
    total = 0.0
    keys = set(samples) | set(RESIDUES)
    for key in keys:
        a = samples.get(key, 0)
        b = modelled.get(key, 0)
        total += np.sum(np.abs(np.asarray(a) - np.asarray(b)) ** 2)
    expected = math.sqrt(total / len(frequencies) / len(keys))
    assert m.get_rms_error(s) == pytest.approx(expected, rel=1e-12)


def test_rms_error_edge_cases():
    m = tr.PoleResidueMatrix([-1], {("a", "b"): [1, 0]})
    assert math.isnan(m.get_rms_error(tr.SMatrix([], {})))
    assert math.isnan(tr.PoleResidueMatrix([], {}).get_rms_error(tr.SMatrix([1.0], {})))
    # A key on one side only counts its whole squared magnitude, and each key once.
    constant = tr.PoleResidueMatrix([], {("a", "b"): [3]})
    assert constant.get_rms_error(tr.SMatrix([1.0, 2.0], {("c", "d"): [4, 4]})) == pytest.approx(
        math.sqrt((9 * 2 + 16 * 2) / 2 / 2))
    with pytest.raises(TypeError, match="Argument 's_matrix' must be an SMatrix instance."):
        m.get_rms_error([1.0])


# ---- equality and copies --------------------------------------------------------------------------


def test_equality():
    base = tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]})
    assert base == tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]}, delays=3.0)
    assert tr.PoleResidueMatrix([0.0], {("a", "b"): [1, 2]}) == tr.PoleResidueMatrix([-0.0], {("a", "b"): [1, 2]})
    assert base != tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]}, frequency_scaling=1)
    assert base != tr.PoleResidueMatrix([-1], {("a", "b"): [1, 3]})
    assert base != tr.PoleResidueMatrix([-1], {("a", "c"): [1, 2]})
    assert base != tr.PoleResidueMatrix([-1], {("a", "b"): [1, 2]}, ports={"x": None})
    assert base != tr.PoleResidueMatrix([-1j], {("a", "b"): [1, 2]})
    assert (base == 1) is False and (base != "x") is True
    assert base.__eq__(1) is NotImplemented
    with pytest.raises(TypeError):
        base < base  # noqa: B015


@pytest.mark.parametrize("where", ["poles", "residues", "scaling"])
def test_nan_makes_a_copy_unequal(where):
    poles, residues, scaling = [-1], {("a", "b"): [1, 2]}, 1.0
    if where == "poles":
        poles = [complex(float("nan"), 0)]
    elif where == "residues":
        residues = {("a", "b"): [1, complex(0, float("nan"))]}
    else:
        scaling = float("nan")
    m = tr.PoleResidueMatrix(poles, residues, frequency_scaling=scaling)
    assert m == m
    assert m != m.copy()


def test_ports_compare_by_value():
    a = tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]}, ports={"p": planar_port()})
    b = tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]}, ports={"p": planar_port()})
    c = tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]},
                             ports={"p": tr.Port((0, 0), 360, tr.PortSpec("S", 1, (0, 1)))})
    d = tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]}, ports={"p": tr.Port((1, 0), 0, tr.PortSpec("S", 1, (0, 1)))})
    assert a == b == c and a != d
    g = tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]}, ports={"p": gaussian_port()})
    assert g == tr.PoleResidueMatrix([], {("p@0", "p@0"): [0]}, ports={"p": gaussian_port()})
    assert g != a


@pytest.mark.parametrize("make_copy", [lambda m: m.copy(), copy.copy, copy.deepcopy])
def test_copies_share_ports(make_copy):
    port, gaussian = planar_port(), gaussian_port()
    m = tr.PoleResidueMatrix([-1], {("p@0", "g@0"): [1, 0]}, ports={"p": port, "g": gaussian}, delays=1e-12)
    m.properties["note"] = "kept"
    c = make_copy(m)
    assert c is not m and c == m
    assert c.ports["p"] is port and c.ports["g"] is gaussian
    assert c.delays == m.delays
    assert c.properties == m.properties and "note" in c.properties


# ---- passivity ------------------------------------------------------------------------------------


@pytest.mark.parametrize("residue, passive", [(2.0, False), (0.5, True)])
def test_passivity_worked_example(residue, passive):
    m = tr.PoleResidueMatrix([-1], {("a", "b"): [residue, 0]}, frequency_scaling=1)
    assert m.is_passive() is passive


@pytest.mark.parametrize("poles, constant, passive", [
    ([], 1.0, True),
    ([], 1.0000001, False),
    ([], 1j, True),
    ([-1], 1.0, False),
    ([-1], 0.999, True),
])
def test_passivity_of_constant_terms(poles, constant, passive):
    residues = {("a", "b"): [0] * len(poles) + [constant]}
    assert tr.PoleResidueMatrix(poles, residues).is_passive() is passive


def test_constant_matrix_with_singular_value_one():
    # A unitary 2x2 constant matrix: every singular value is exactly 1.
    residues = {("a", "a"): [0, 0], ("a", "b"): [0, 1], ("b", "a"): [0, 1], ("b", "b"): [0, 0]}
    assert tr.PoleResidueMatrix([], {k: v[1:] for k, v in residues.items()}).is_passive()
    assert not tr.PoleResidueMatrix([-1], residues).is_passive()


NAN, INF = float("nan"), float("inf")


@pytest.mark.parametrize("poles, values", [
    ([NAN], [0.1, 0]),
    ([complex(-1, INF)], [0.1, 0]),
    ([-1], [complex(0, NAN), 0]),
    ([-1], [INF, 0]),
    ([-1], [0.1, NAN]),
    ([], [NAN]),
    ([], [complex(INF, 0)]),
])
def test_models_with_non_finite_values_are_not_passive(poles, values):
    assert not tr.PoleResidueMatrix(poles, {("a", "b"): values}).is_passive()


def test_passivity_without_residues():
    assert tr.PoleResidueMatrix([-1, 2], {}).is_passive()


def test_missing_combinations_count_as_zero():
    # Inputs a, b and outputs c, d with only the diagonal given: two independent one-port models.
    passive = tr.PoleResidueMatrix([-1], {("a", "c"): [0.5, 0], ("b", "d"): [0.9, 0]}, frequency_scaling=1)
    active = tr.PoleResidueMatrix([-1], {("a", "c"): [0.5, 0], ("b", "d"): [1.1, 0]}, frequency_scaling=1)
    assert passive.is_passive() and not active.is_passive()


@pytest.mark.parametrize("residue", [2.0, 0.5])
def test_passivity_ignores_delays_and_scaling(residue):
    verdicts = {
        tr.PoleResidueMatrix([-1], {("a", "b"): [residue, 0]}, frequency_scaling=h, delays=d).is_passive()
        for h in (1.0, TWO_PI, 1e-3) for d in (None, 0.0, 1e-9)
    }
    assert len(verdicts) == 1


def model_values(poles, residue_matrices, constant, s):
    """H(s) for each s: shape (len(s), n_out, n_in)."""
    h = np.broadcast_to(constant, (len(s),) + constant.shape).astype(complex)
    for p, r in zip(poles, residue_matrices):
        h = h + r[None, :, :] / (s - p)[:, None, None]
    return h


def random_model(rng, n_in, n_out, pole_count, conjugate_closed):
    if conjugate_closed:
        half = pole_count // 2
        im = rng.uniform(0.5, 5, half)
        re = -im * rng.uniform(0.05, 0.3, half)
        base = re + 1j * im
        poles = np.concatenate([base, base.conj()])
        r = rng.normal(size=(half, n_out, n_in)) + 1j * rng.normal(size=(half, n_out, n_in))
        r = r * (-re)[:, None, None]
        residues = np.concatenate([r, r.conj()])
        constant = rng.normal(size=(n_out, n_in)) * 0.1
    else:
        poles = -rng.uniform(0.2, 1, pole_count) + 1j * rng.uniform(-4, 4, pole_count)
        residues = (rng.normal(size=(pole_count, n_out, n_in)) + 1j * rng.normal(size=(pole_count, n_out, n_in)))
        residues = residues * (-poles.real)[:, None, None]
        constant = (rng.normal(size=(n_out, n_in)) + 1j * rng.normal(size=(n_out, n_in))) * 0.1
    return poles, residues, constant


def largest_singular_value(poles, residues, constant):
    """Dense sweep of s = -i f over the band of the poles (frequency scaling 1)."""
    f = np.linspace(-12, 12, 24001)
    s = -1j * f
    h = model_values(poles, residues, constant, s)
    return np.linalg.svd(h, compute_uv=False).max()


@pytest.mark.parametrize("seed, n_in, n_out, pole_count, conjugate_closed", [
    (1, 2, 2, 4, True),
    (2, 3, 3, 6, True),
    (3, 2, 3, 4, True),
    (4, 3, 1, 2, True),
    (5, 2, 2, 3, False),
    (6, 3, 2, 4, False),
    (7, 1, 1, 5, False),
])
@pytest.mark.parametrize("target", [0.96, 1.04])
def test_passivity_of_multiport_models_against_a_sweep(seed, n_in, n_out, pole_count, conjugate_closed, target):
    rng = np.random.default_rng(seed)
    poles, residues, constant = random_model(rng, n_in, n_out, pole_count, conjugate_closed)
    scale = target / largest_singular_value(poles, residues, constant)
    residues, constant = residues * scale, constant * scale
    assert largest_singular_value(poles, residues, constant) == pytest.approx(target)
    items = {}
    for i in range(n_out):
        for j in range(n_in):
            items[(f"in{j}@0", f"out{i}@0")] = list(residues[:, i, j]) + [constant[i, j]]
    m = tr.PoleResidueMatrix(list(poles), items, frequency_scaling=1.0)
    assert m.is_passive() is (target < 1)
