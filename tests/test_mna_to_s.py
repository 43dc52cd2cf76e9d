"""The S matrix of an MNA matrix (_mna_to_s): small circuits against results computed
independently, the port map forms, and every error in the order of the checks."""
import re

import numpy
import pytest

import tessarindle as tr
from tessarindle import extension as ext

FREQUENCIES = numpy.array([1e8, 1e9, 5e9])
OMEGA = 2 * numpy.pi * FREQUENCIES


def message(text):
    return "^" + re.escape(text) + "$"


def mna_of(dense, names):
    """An MNAMatrix holding every non-zero entry of a (frequency, row, column) array."""
    elements = {}
    for i, a in enumerate(names):
        for j, b in enumerate(names):
            if numpy.any(dense[:, i, j] != 0):
                elements[a, b] = dense[:, i, j]
    return tr.MNAMatrix(FREQUENCIES[: dense.shape[0]], elements, {name: None for name in names})


def expected_s(dense, names, port_map):
    """Power-wave S parameters through the port impedance matrix: Zp = K^T A^-1 K, then
    S = D (Zp - Zr)(Zp + Zr)^-1 D^-1 with D = diag(1 / (2 sqrt(Re z))). Needs a regular A."""
    ports = sorted(port_map)
    index = {name: i for i, name in enumerate(names)}
    incidence = numpy.zeros((len(names), len(ports)))
    impedances = []
    for p, port in enumerate(ports):
        entry = port_map[port]
        incidence[index[entry[0]], p] = 1
        if len(entry) == 3:
            incidence[index[entry[1]], p] = -1
        impedances.append(complex(entry[-1]))
    reference = numpy.diag(impedances)
    scale = numpy.diag(1 / (2 * numpy.sqrt(numpy.real(impedances))))
    result = []
    for a in dense:
        port_z = incidence.T @ numpy.linalg.solve(a, incidence)
        result.append(scale @ (port_z - reference) @ numpy.linalg.inv(port_z + reference) @ numpy.linalg.inv(scale))
    return ports, numpy.array(result)


def s_dense(matrix, ports):
    """S[f, q, p]: output q for input p, from the elements (p@0, q@0)."""
    return numpy.stack([[matrix[f"{p}@0", f"{q}@0"] for p in ports] for q in ports]).transpose(2, 0, 1)


def stamp(size, *entries):
    """A (frequency, size, size) array from (row, column, values) entries (values broadcast)."""
    dense = numpy.zeros((len(FREQUENCIES), size, size), complex)
    for row, column, values in entries:
        dense[:, row, column] += values
    return dense


def series_resistor(r):
    g = 1 / r
    return stamp(2, (0, 0, g), (1, 1, g), (0, 1, -g), (1, 0, -g))


def three_terminal():
    """Capacitors to ground, a resistor between a and b, and a transconductance (c driven by a):
    not symmetric."""
    dense = stamp(3, (0, 0, 1j * OMEGA * 1e-12), (1, 1, 1 / 80 + 1j * OMEGA * 2e-12), (2, 2, 1 / 120))
    dense += stamp(3, (0, 0, 1 / 40), (1, 1, 1 / 40), (0, 1, -1 / 40), (1, 0, -1 / 40))
    dense[:, 2, 0] += 0.03
    return dense


def inductor_with_branch_current():
    """Node a, node b and the branch current of an inductor between them (an auxiliary row);
    b also has 25 ohm to ground."""
    dense = stamp(3, (0, 2, 1), (1, 2, -1), (2, 0, 1), (2, 1, -1), (1, 1, 1 / 25))
    dense[:, 2, 2] = -1j * OMEGA * 2e-9
    return dense


CIRCUITS = {
    "matched load": (stamp(1, (0, 0, 1 / 50)), ["in"], {"P1": ("in", 50)}),
    "series resistor with shunts": (series_resistor(30) + stamp(2, (0, 0, 1 / 300), (1, 1, 1j / 200)), ["a", "b"],
                                    {"P1": ("a", 50), "P2": ("b", 50.0)}),
    "three-terminal, non-symmetric": (three_terminal(), ["a", "b", "c"],
                                      {"A": ("a", 50), "B": ("b", 75), "C": ("c", 50)}),
    "complex reference impedance": (stamp(1, (0, 0, 1 / (30 + 10j))), ["x"], {"P": ("x", 50 - 30j)}),
    "differential port over a grounded network": (
        stamp(2, (0, 0, 1 / 100), (1, 1, 1 / 200)) + series_resistor(40), ["n", "p"], {"D": ("p", "n", 100)}),
    "inductor with its branch current": (inductor_with_branch_current(), ["a", "b", "i_L"],
                                         {"P1": ("a", 50), "P2": ("b", 50)}),
}


@pytest.mark.parametrize("dense, names, port_map", CIRCUITS.values(), ids=CIRCUITS.keys())
def test_circuits_against_port_impedance_solution(dense, names, port_map):
    result = ext._mna_to_s(mna_of(dense, names), port_map)
    ports, expected = expected_s(dense, names, port_map)
    assert sorted(result.elements) == sorted((f"{p}@0", f"{q}@0") for p in ports for q in ports)
    assert result.ports == {port: None for port in ports}
    numpy.testing.assert_array_equal(result.frequencies, FREQUENCIES)
    numpy.testing.assert_allclose(s_dense(result, ports), expected, rtol=1e-10, atol=1e-12)


def test_matched_and_open_loads():
    frequencies = [1e9, 2e9]
    matched = ext._mna_to_s(tr.MNAMatrix(frequencies, {("in", "in"): [1 / 50, 1 / 50]}), {"P1": ("in", 50)})
    assert list(matched.elements) == [("P1@0", "P1@0")]
    numpy.testing.assert_allclose(matched["P1@0", "P1@0"], [0, 0], atol=1e-15)
    opened = ext._mna_to_s(tr.MNAMatrix(frequencies, {("in", "in"): [0, 0]}), {"P1": ("in", 50)})
    numpy.testing.assert_allclose(opened["P1@0", "P1@0"], [1, 1], rtol=1e-15)


@pytest.mark.parametrize("r", [30, 1e-3, 1e6])
def test_series_resistor(r):
    """No path to ground but through the ports: S11 = R / (R + 100), S21 = 100 / (R + 100)."""
    s = ext._mna_to_s(mna_of(series_resistor(r), ["a", "b"]), {"P1": ("a", 50), "P2": ("b", 50)})
    expected = numpy.array([[r, 100], [100, r]]) / (r + 100)
    numpy.testing.assert_allclose(s_dense(s, ["P1", "P2"]), numpy.broadcast_to(expected, (3, 2, 2)), rtol=1e-9, atol=1e-10)


def test_near_zero_series_resistance_passes_everything():
    g = 1e9
    mna = tr.MNAMatrix([1e9], {("a", "a"): [g], ("b", "b"): [g], ("a", "b"): [-g], ("b", "a"): [-g]})
    s = ext._mna_to_s(mna, {"P1": ("a", 50), "P2": ("b", 50)})
    numpy.testing.assert_allclose(s["P1@0", "P2@0"], [1], atol=1e-6)
    numpy.testing.assert_allclose(s["P2@0", "P1@0"], [1], atol=1e-6)
    numpy.testing.assert_allclose(s["P1@0", "P1@0"], [0], atol=1e-6)


@pytest.mark.parametrize("z", [50, 75 + 20j])
def test_differential_port_over_a_floating_element(z):
    """The augmented matrix is singular (no path to ground); the solver's minimum-rank solution
    equals that of a ground-referenced port on p over the same conductance."""
    g = numpy.array([0.01, 0.02, 0.5])
    floating = tr.MNAMatrix(FREQUENCIES, {("p", "p"): g, ("n", "n"): g, ("p", "n"): -g, ("n", "p"): -g})
    grounded = tr.MNAMatrix(FREQUENCIES, {("p", "p"): g})
    s = ext._mna_to_s(floating, {"D": ("p", "n", z)})["D@0", "D@0"]
    numpy.testing.assert_allclose(s, (1 / z - g) / (1 / z + g), rtol=1e-12, atol=1e-15)
    numpy.testing.assert_allclose(s, ext._mna_to_s(grounded, {"D": ("p", z)})["D@0", "D@0"], rtol=1e-12, atol=1e-15)


def test_untouched_terminal_leaves_the_rest_alone():
    dense, names, port_map = CIRCUITS["series resistor with shunts"]
    with_spare = tr.MNAMatrix(FREQUENCIES, mna_of(dense, names).elements, {"spare": None})
    numpy.testing.assert_allclose(
        s_dense(ext._mna_to_s(with_spare, port_map), ["P1", "P2"]), expected_s(dense, names, port_map)[1],
        rtol=1e-12)


def test_no_frequencies_gives_empty_elements():
    s = ext._mna_to_s(tr.MNAMatrix([], {("a", "b"): []}), {"P1": ("a", 50), "P2": ("b", "a", 50)})
    assert s.frequencies.size == 0
    assert sorted(s.elements) == [("P1@0", "P1@0"), ("P1@0", "P2@0"), ("P2@0", "P1@0"), ("P2@0", "P2@0")]
    assert all(values.size == 0 for values in s.elements.values())


def test_empty_terminal_name_is_a_terminal():
    s = ext._mna_to_s(tr.MNAMatrix([1], {("a", "a"): [1 / 50], ("", ""): [1]}), {"P1": ("a", "", 50)})
    assert s["P1@0", "P1@0"].shape == (1,)


def test_result_is_a_new_matrix_each_time():
    mna = tr.MNAMatrix([1], {("in", "in"): [1 / 50]})
    first, second = ext._mna_to_s(mna, {"P1": ("in", 50)}), ext._mna_to_s(mna, {"P1": ("in", 50)})
    assert first == second and first is not second
    assert mna == tr.MNAMatrix([1], {("in", "in"): [1 / 50]})


PARSE_ERRORS = [
    ([("P1", ("a", 50))], TypeError, "'port_map' must be a dict."),
    ({1: ("a", 50)}, TypeError, "'port_map' keys must be strings (port names)."),
    ({"P1": ["a", 50]}, TypeError,
     "'port_map' values must be tuples of (signal_terminal, impedance) or (signal_terminal, reference_terminal, "
     "impedance)."),
    ({"P1": ("a",)}, TypeError,
     "'port_map' values must be tuples of (signal_terminal, impedance) or (signal_terminal, reference_terminal, "
     "impedance)."),
    ({"P1": (1, 50)}, TypeError, "'port_map' signal terminal must be a string."),
    ({"P1": ("a", None, 50)}, TypeError, "Differential port_map entries must use a non-empty reference terminal string."),
    ({"P1": ("a", 50, 50)}, TypeError, "'port_map' reference terminal must be a string or None."),
    ({"P1": ("a", "x")}, TypeError, "'port_map' impedance must be a number (float or complex)."),
    ({"P1": ("a", "b", None)}, TypeError, "'port_map' impedance must be a number (float or complex)."),
    ({"P1": ("a", "a", 50)}, ValueError, "A differential port_map entry must use distinct signal and reference "
                                         "terminals."),
    # The first bad entry decides.
    ({"P1": ("a", 50), "P2": (1, 50), "P3": ("a", "a", 50)}, TypeError, "'port_map' signal terminal must be a string."),
]


@pytest.mark.parametrize("port_map, error, text", PARSE_ERRORS)
def test_port_map_errors(port_map, error, text):
    with pytest.raises(error, match=message(text)):
        ext._mna_to_s(tr.MNAMatrix([1], {("a", "a"): [1]}), port_map)


def available(*names):
    return ", ".join(f"'{name}'" for name in names)


CONVERSION_ERRORS = [
    # (elements, terminals, port map, message), checks in their order.
    ({("a", "a"): [1]}, None, None, "Port map is empty. Must specify terminal-to-port mapping."),
    ({("a", "a"): [1]}, None, {}, "Port map is empty. Must specify terminal-to-port mapping."),
    ({}, None, {"P1": ("a", 0)}, "MNA matrix has no terminals."),
    ({("gnd", "gnd"): [1], ("in", "in"): [1]}, None, {"P1": ("out", "in", 50)},
     "Port 'P1' references signal terminal 'out' which does not exist in the MNA matrix. Available terminals: "
     + available("gnd", "in")),
    ({("gnd", "gnd"): [1], ("in", "in"): [1]}, None, {"P1": ("in", "", 50)},
     "Port 'P1' references reference terminal '' which does not exist in the MNA matrix. Available terminals: "
     + available("gnd", "in")),
    # Ports in name order: P0's impedance is bad, but P1's terminal is checked first.
    ({("a", "a"): [1]}, {"b": None}, {"P0": ("a", 0), "P1": ("x", 50)},
     "Port 'P1' references signal terminal 'x' which does not exist in the MNA matrix. Available terminals: "
     + available("a", "b")),
    ({("a", "a"): [1]}, None, {"P2": ("a", 0), "P1": ("a", -50), "P3": ("a", 50 - 30j)},
     "Reference impedance for port 'P1' must have a positive real part."),
    ({("a", "a"): [1]}, None, {"P1": ("a", 50), "P2": ("a", 1e-300j)},
     "Reference impedance for port 'P2' must have a positive real part."),
    ({("a", "a"): [1, numpy.nan]}, None, {"P1": ("a", 50)},
     "Singular augmented MNA matrix at frequency index 1. Check stamp consistency and port reference definitions."),
    ({("a", "b"): [1, 1, numpy.inf]}, None, {"P1": ("a", 50)},
     "Singular augmented MNA matrix at frequency index 2. Check stamp consistency and port reference definitions."),
]


@pytest.mark.parametrize("elements, terminals, port_map, text", CONVERSION_ERRORS)
def test_conversion_errors(elements, terminals, port_map, text):
    count = len(next(iter(elements.values()))) if elements else 1
    mna = tr.MNAMatrix(list(range(1, count + 1)), elements, terminals)
    with pytest.raises(RuntimeError, match=message(text)):
        ext._mna_to_s(mna, port_map)


def test_arguments():
    with pytest.raises(TypeError, match=message("Argument 'mna' must be an 'MNAMatrix' instance.")):
        ext._mna_to_s(tr.YMatrix([1], {("a", "a"): [1]}), {"P1": ("a", 50)})
    with pytest.raises(TypeError, match="_mna_to_s"):
        ext._mna_to_s(tr.MNAMatrix([1], {}))
    with pytest.raises(TypeError):
        ext._mna_to_s(mna=tr.MNAMatrix([1], {}), port_map={})
    with pytest.raises(RuntimeError, match=message("MNA matrix is null.")):
        ext._mna_to_s(tr.MNAMatrix.__new__(tr.MNAMatrix), {"P1": ("a", 50)})
    # A bad port map is reported before anything is converted.
    with pytest.raises(TypeError, match="must be a dict"):
        ext._mna_to_s(tr.MNAMatrix([1], {}), 5)
