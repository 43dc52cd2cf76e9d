"""Conversions between Z, Y and S matrices: the closed forms computed with NumPy, element
orientation, round trips, the `impedances` forms and every error in the order of the checks."""
import math
import re

import numpy
import pytest

import tessarindle as tr
from tessarindle import extension as ext

FREQUENCIES = [1e9, 2e9, 3e9, 5e9]


def message(text):
    return "^" + re.escape(text) + "$"


def random_dense(rng, size, count=len(FREQUENCIES), scale=40.0):
    """Non-symmetric complex (frequency, row, column) values, diagonally dominant enough that
    every conversion is regular."""
    dense = rng.normal(size=(count, size, size)) + 1j * rng.normal(size=(count, size, size))
    return scale * (dense + 3 * numpy.eye(size))


def terminal_matrix(cls, dense, names, frequencies=FREQUENCIES):
    elements = {(a, b): dense[:, i, j] for i, a in enumerate(names) for j, b in enumerate(names)}
    return cls(frequencies[: dense.shape[0]], elements, {name: None for name in names})


def terminal_dense(matrix, names):
    return numpy.stack([[matrix[a, b] for b in names] for a in names]).transpose(2, 0, 1)


def s_matrix(dense, names, frequencies=FREQUENCIES):
    """S[f, i, j] is the element with input j and output i."""
    elements = {(f"{b}@0", f"{a}@0"): dense[:, i, j] for i, a in enumerate(names) for j, b in enumerate(names)}
    return tr.SMatrix(frequencies[: dense.shape[0]], elements)


def s_dense(matrix, names):
    return numpy.stack([[matrix[f"{b}@0", f"{a}@0"] for b in names] for a in names]).transpose(2, 0, 1)


def closed_form(kind, dense, impedances):
    zr = numpy.diag(impedances)
    f = numpy.diag(numpy.sqrt(numpy.real(impedances)))
    f_inv = numpy.linalg.inv(f)
    eye = numpy.eye(len(impedances))
    result = []
    for m in dense:
        if kind == "z_to_s":
            result.append(f_inv @ (m - zr) @ numpy.linalg.inv(m + zr) @ f)
        elif kind == "y_to_s":
            result.append(f_inv @ (eye - zr @ m) @ numpy.linalg.inv(eye + zr @ m) @ f)
        elif kind == "s_to_z":
            result.append(f @ (eye + m) @ numpy.linalg.inv(eye - m) @ f_inv @ zr)
        else:
            result.append(f @ numpy.linalg.inv(zr) @ (eye - m) @ numpy.linalg.inv(eye + m) @ f_inv)
    return numpy.array(result)


CONVERSIONS = {
    "z_to_s": (ext.z_to_s_matrix, tr.ZMatrix, "to_s"),
    "y_to_s": (ext.y_to_s_matrix, tr.YMatrix, "to_s"),
    "s_to_z": (ext.s_to_z_matrix, tr.ZMatrix, "from_s"),
    "s_to_y": (ext.s_to_y_matrix, tr.YMatrix, "from_s"),
}


def source_of(kind, dense, names):
    function, cls, direction = CONVERSIONS[kind]
    return terminal_matrix(cls, dense, names) if direction == "to_s" else s_matrix(dense, names)


def result_dense(kind, result, names):
    return s_dense(result, names) if CONVERSIONS[kind][2] == "to_s" else terminal_dense(result, names)


# ---- Closed forms -----------------------------------------------------------------------------


@pytest.mark.parametrize("kind", list(CONVERSIONS))
@pytest.mark.parametrize("names", [["A", "B"], ["in", "mid", "out"], [f"n{k}" for k in range(8)]])
def test_conversion_matches_closed_form(kind, names):
    rng = numpy.random.default_rng(len(names) * 7 + len(kind))
    if CONVERSIONS[kind][2] == "to_s":
        dense = random_dense(rng, len(names), scale=40.0 if kind == "z_to_s" else 0.01)
    else:
        dense = 0.2 * random_dense(rng, len(names), scale=0.1)
    impedances = [complex(50 + 10 * i, 5 - 7 * i) for i in range(len(names))]
    result = CONVERSIONS[kind][0](source_of(kind, dense, names), dict(zip(names, impedances)))
    numpy.testing.assert_allclose(
        result_dense(kind, result, names), closed_form(kind, dense, impedances), rtol=1e-11, atol=1e-13
    )
    assert numpy.array_equal(result.frequencies, FREQUENCIES)


def test_s_element_orientation_input_column_output_row():
    # Z(A, B) != Z(B, A): the S element keyed (A@0, B@0) (input A, output B) is entry (B, A).
    z = numpy.array([[[30, 7 + 2j], [-4j, 60]]], complex)
    s = ext.z_to_s_matrix(terminal_matrix(tr.ZMatrix, z, ["A", "B"]))
    expected = closed_form("z_to_s", z, [50, 50])[0]
    numpy.testing.assert_allclose(s["A@0", "B@0"], [expected[1, 0]], rtol=1e-13)
    numpy.testing.assert_allclose(s["B@0", "A@0"], [expected[0, 1]], rtol=1e-13)
    back = ext.s_to_z_matrix(s)
    numpy.testing.assert_allclose(back["A", "B"], [7 + 2j], rtol=1e-12)
    numpy.testing.assert_allclose(back["B", "A"], [-4j], atol=1e-12)


def test_zero_leading_pivot_needs_a_row_exchange():
    # Z + Zr has a zero in its first diagonal entry.
    z = numpy.array([[[-50, 10], [10, 0]], [[-50, 3j], [2, -50]]], complex)
    s = ext.z_to_s_matrix(terminal_matrix(tr.ZMatrix, z, ["a", "b"]))
    numpy.testing.assert_allclose(s_dense(s, "ab"), closed_form("z_to_s", z, [50, 50]), rtol=1e-13)


@pytest.mark.parametrize(("there", "back", "scale"), [("z_to_s", "s_to_z", 40.0), ("y_to_s", "s_to_y", 0.01)])
def test_round_trip_restores_the_source(there, back, scale):
    names = ["a", "b", "c"]
    dense = random_dense(numpy.random.default_rng(3), 3, scale=scale)
    impedances = {"a": 25.0, "b": 50 + 20j, "c": 75 - 5j, "unused": 1.0}
    source = source_of(there, dense, names)
    again = CONVERSIONS[back][0](CONVERSIONS[there][0](source, impedances), impedances)
    assert sorted(again.terminals) == names
    numpy.testing.assert_allclose(terminal_dense(again, names), dense, rtol=1e-10)


# ---- Result shape -----------------------------------------------------------------------------


def test_result_holds_every_pair_with_null_ports_and_terminals():
    # Only the diagonal of "a" is given; "b" is a terminal without elements.
    z = tr.ZMatrix([1e9, 2e9], {("a", "a"): [10, 20]}, {"b": None})
    s = ext.z_to_s_matrix(z)
    assert sorted(s.elements) == [("a@0", "a@0"), ("a@0", "b@0"), ("b@0", "a@0"), ("b@0", "b@0")]
    assert s.ports == {"a": None, "b": None}
    # A terminal without elements is an open: reflection -1.
    numpy.testing.assert_allclose(s["b@0", "b@0"], [-1, -1], atol=1e-15)
    numpy.testing.assert_allclose(s["a@0", "b@0"], [0, 0], atol=1e-15)
    zero_s = tr.SMatrix([1e9], {("p@0", "p@0"): [0]}, {"q": None})
    for function, expected in ((ext.s_to_z_matrix, [50, 0, 0, 50]), (ext.s_to_y_matrix, [0.02, 0, 0, 0.02])):
        result = function(zero_s)
        assert isinstance(result, tr.ZMatrix if function is ext.s_to_z_matrix else tr.YMatrix)
        assert result.terminals == {"p": None, "q": None}
        values = [result[a, b][0] for a in "pq" for b in "pq"]
        numpy.testing.assert_allclose(values, expected, atol=1e-15)


def test_terminals_without_elements_give_minus_and_plus_one():
    for function, cls, diagonal in ((ext.z_to_s_matrix, tr.ZMatrix, -1), (ext.y_to_s_matrix, tr.YMatrix, 1)):
        s = function(cls([1e9, 2e9], {}, {"x": None, "y": None}))
        numpy.testing.assert_allclose(s_dense(s, "xy"), numpy.array([numpy.eye(2) * diagonal] * 2), atol=1e-15)


def test_no_frequencies_gives_every_pair_without_values():
    z = tr.ZMatrix([], {("a", "b"): []})
    s = ext.z_to_s_matrix(z)
    assert len(s.elements) == 4 and all(len(v) == 0 for v in s.elements.values())
    assert len(s.frequencies) == 0
    y = ext.s_to_y_matrix(s)
    assert sorted(y.elements) == [("a", "a"), ("a", "b"), ("b", "a"), ("b", "b")]
    # The impedance checks still apply without frequencies.
    with pytest.raises(RuntimeError, match=message("Reference impedance for terminal 'a' must have a positive real part.")):
        ext.z_to_s_matrix(z, 0)


def test_terminal_with_at_sign_keeps_its_name():
    z = tr.ZMatrix([1e9], {("p@1", "p@1"): [20]})
    s = ext.z_to_s_matrix(z)
    assert list(s.elements) == [("p@1@0", "p@1@0")]
    assert s.ports == {"p@1": None}
    back = ext.s_to_z_matrix(s)
    assert list(back.terminals) == ["p@1"]
    numpy.testing.assert_allclose(back["p@1", "p@1"], [20], rtol=1e-13)


def test_source_is_not_changed():
    z = tr.ZMatrix([1e9], {("a", "a"): [20], ("a", "b"): [1]})
    before = z.copy()
    ext.z_to_s_matrix(z)
    assert z == before


def test_inversions():
    y = tr.YMatrix([1e9], {("a", "a"): [2], ("b", "b"): [4], ("a", "b"): [1]})
    z = ext.y_to_z_matrix(y)
    assert isinstance(z, tr.ZMatrix)
    dense = numpy.array([[2, 1], [0, 4]], complex)
    numpy.testing.assert_allclose(terminal_dense(z, "ab")[0], numpy.linalg.inv(dense), rtol=1e-14)
    assert ext.z_to_y_matrix(z) == z.to_y_matrix()
    assert ext.y_to_z_matrix(y_matrix=y) == y.to_z_matrix()
    with pytest.raises(RuntimeError, match=message("Y matrix has no terminals.")):
        ext.y_to_z_matrix(tr.YMatrix([1e9], {}))


# ---- The impedances argument ------------------------------------------------------------------


@pytest.mark.parametrize("impedances", ["left out", None, 50, 50.0, 50 + 0j, {"a": 50, "b": 50.0, "c": 1j}])
def test_impedance_forms_of_fifty_ohms(impedances):
    z = tr.ZMatrix([1e9], {("a", "a"): [20], ("a", "b"): [3], ("b", "b"): [70]})
    expected = closed_form("z_to_s", terminal_dense(z, "ab"), [50, 50])
    s = ext.z_to_s_matrix(z) if impedances == "left out" else ext.z_to_s_matrix(z, impedances=impedances)
    numpy.testing.assert_allclose(s_dense(s, "ab"), expected, rtol=1e-14)


def test_complex_impedance_enters_f_with_its_real_part_only():
    z = tr.ZMatrix([1e9], {("a", "a"): [20 + 5j]})
    s = ext.z_to_s_matrix(z, 30 + 40j)
    numpy.testing.assert_allclose(s["a@0", "a@0"], [(20 + 5j - 30 - 40j) / (20 + 5j + 30 + 40j)], rtol=1e-14)


def test_nan_impedance_passes_the_check_and_fails_as_singular():
    z = tr.ZMatrix([1e9, 2e9], {("a", "a"): [20, 30]})
    with pytest.raises(RuntimeError, match=message(
        "Singular matrix in z_to_s_matrix at frequency index 0: (Z + Zr) is not invertible. "
        "(Check for floating subcircuits.)"
    )):
        ext.z_to_s_matrix(z, math.nan)
    # Without frequencies nothing is solved, so the NaN goes through.
    assert len(ext.z_to_s_matrix(tr.ZMatrix([], {("a", "a"): []}), complex(math.nan, 1)).elements) == 1


class Unicode(str):
    pass


class Number:
    def __complex__(self):
        return 25 + 0j


def test_subclasses_and_number_like_objects_are_accepted():
    z = tr.ZMatrix([1e9], {("a", "a"): [25]})
    numpy.testing.assert_allclose(ext.z_to_s_matrix(z, {Unicode("a"): Number()})["a@0", "a@0"], [0], atol=1e-15)
    numpy.testing.assert_allclose(ext.z_to_s_matrix(z, Number())["a@0", "a@0"], [0], atol=1e-15)


# ---- Errors in order --------------------------------------------------------------------------

Z_AB = tr.ZMatrix([1e9], {("a", "a"): [20], ("b", "b"): [30]})
S_AB = tr.SMatrix([1e9], {("a@0", "a@0"): [0.1], ("b@0", "b@0"): [0.2]})

IMPEDANCE_ERRORS = [
    ({1: 50}, "'impedances' dict keys must be strings (terminal names)."),
    ({"a": "50"}, "'impedances' dict values must be numbers (float or complex)."),
    ({"zzz": None, "a": 50, "b": 50}, "'impedances' dict values must be numbers (float or complex)."),
    ("50", "'impedances' must be a number (float or complex) or a dict mapping terminal names to numbers."),
    ([50, 50], "'impedances' must be a number (float or complex) or a dict mapping terminal names to numbers."),
]


@pytest.mark.parametrize("function", [ext.z_to_s_matrix, ext.s_to_y_matrix])
@pytest.mark.parametrize(("impedances", "text"), IMPEDANCE_ERRORS)
def test_impedance_argument_errors(function, impedances, text):
    source = Z_AB if function is ext.z_to_s_matrix else S_AB
    with pytest.raises(TypeError, match=message(text)):
        function(source, impedances)


def test_bad_impedances_come_before_the_missing_terminals():
    with pytest.raises(TypeError, match="dict keys must be strings"):
        ext.z_to_s_matrix(tr.ZMatrix([1e9], {}), {2: 1})


def test_unencodable_dict_key_raises_the_interpreter_error():
    with pytest.raises(UnicodeEncodeError):
        ext.z_to_s_matrix(Z_AB, {"\ud800": 50})


CORE_ERRORS = [
    (ext.z_to_s_matrix, Z_AB, {"b": 50}, "Missing impedance for terminal 'a'."),
    (ext.z_to_s_matrix, Z_AB, {"a": 50}, "Missing impedance for terminal 'b'."),
    (ext.z_to_s_matrix, Z_AB, {}, "Missing impedance for terminal 'a'."),
    (ext.s_to_z_matrix, S_AB, {"a": 50, "b@0": 50}, "Missing impedance for terminal 'b'."),
    (ext.z_to_s_matrix, Z_AB, 0, "Reference impedance for terminal 'a' must have a positive real part."),
    (ext.y_to_s_matrix, tr.YMatrix([1e9], {("a", "a"): [1]}), -5 + 1j,
     "Reference impedance for terminal 'a' must have a positive real part."),
    (ext.s_to_y_matrix, S_AB, {"a": 50, "b": 1j}, "Reference impedance for terminal 'b' must have a positive real part."),
    (ext.z_to_s_matrix, tr.ZMatrix([1e9], {}), 50, "Z matrix has no terminals."),
    (ext.y_to_s_matrix, tr.YMatrix([1e9], {}), 50, "Y matrix has no terminals."),
    (ext.s_to_z_matrix, tr.SMatrix([1e9], {}), 50, "S matrix has no ports."),
    (ext.s_to_z_matrix, tr.SMatrix([1e9], {("A@0", "A@1"): [0]}), 50,
     "S matrix has multi-mode ports; cannot convert to Z matrix."),
    (ext.s_to_y_matrix, tr.SMatrix([1e9], {("A@0", "A@0"): [0], ("A@1", "A@1"): [0]}), {"A": 0},
     "S matrix has multi-mode ports; cannot convert to Y matrix."),
]


@pytest.mark.parametrize(("function", "source", "impedances", "text"), CORE_ERRORS)
def test_core_errors(function, source, impedances, text):
    with pytest.raises(RuntimeError, match=message(text)):
        function(source, impedances)


SINGULAR = [
    (ext.s_to_z_matrix, tr.SMatrix([1e9, 2e9], {("a@0", "a@0"): [1, 1], ("b@0", "b@0"): [1, 1]}), 0,
     "Singular matrix in s_to_z_matrix at frequency index 0: (I - S) is not invertible. "
     "(Check for floating subcircuits.)"),
    (ext.s_to_y_matrix, tr.SMatrix([1e9], {("a@0", "a@0"): [-1], ("b@0", "b@0"): [-1]}), 0,
     "Singular matrix in s_to_y_matrix at frequency index 0: (I + S) is not invertible. "
     "(Check for floating subcircuits.)"),
    (ext.z_to_s_matrix, tr.ZMatrix([1e9, 2e9, 3e9], {("a", "a"): [1, 2, -50], ("b", "b"): [3, 4, 5]}), 2,
     "Singular matrix in z_to_s_matrix at frequency index 2: (Z + Zr) is not invertible. "
     "(Check for floating subcircuits.)"),
    (ext.y_to_s_matrix, tr.YMatrix([1e9, 2e9], {("a", "a"): [1, -0.02]}), 1,
     "Singular matrix in y_to_s_matrix at frequency index 1: (I + Zr*Y) is not invertible. "
     "(Check for floating subcircuits.)"),
    (ext.z_to_s_matrix, tr.ZMatrix([1e9, 2e9], {("a", "a"): [1, math.inf]}), 1,
     "Singular matrix in z_to_s_matrix at frequency index 1: (Z + Zr) is not invertible. "
     "(Check for floating subcircuits.)"),
    (ext.s_to_z_matrix, tr.SMatrix([1e9, 2e9], {("a@0", "b@0"): [0, complex(0, math.nan)]}), 1,
     "Singular matrix in s_to_z_matrix at frequency index 1: (I - S) is not invertible. "
     "(Check for floating subcircuits.)"),
]


@pytest.mark.parametrize(("function", "source", "index", "text"), SINGULAR)
def test_singular_frequency_names_its_index(function, source, index, text):
    with pytest.raises(RuntimeError, match=message(text)):
        function(source)


@pytest.mark.parametrize(
    ("function", "wrong", "text"),
    [
        (ext.z_to_s_matrix, tr.YMatrix([1e9], {}), "'z_matrix' must be a ZMatrix instance."),
        (ext.y_to_s_matrix, tr.ZMatrix([1e9], {}), "'y_matrix' must be a YMatrix instance."),
        (ext.s_to_z_matrix, tr.ZMatrix([1e9], {}), "'s_matrix' must be an SMatrix instance."),
        (ext.s_to_y_matrix, None, "'s_matrix' must be an SMatrix instance."),
        (ext.y_to_z_matrix, tr.ZMatrix([1e9], {}), "'y_matrix' must be a YMatrix instance."),
        (ext.z_to_y_matrix, "z", "'z_matrix' must be a ZMatrix instance."),
    ],
)
def test_first_argument_type(function, wrong, text):
    # The type is checked before `impedances` is looked at.
    with pytest.raises(TypeError, match=message(text)):
        function(wrong, *(["bad"] if function not in (ext.y_to_z_matrix, ext.z_to_y_matrix) else []))


def test_argument_parsing():
    with pytest.raises(TypeError, match="z_to_s_matrix"):
        ext.z_to_s_matrix()
    with pytest.raises(TypeError, match="y_to_z_matrix"):
        ext.y_to_z_matrix(tr.YMatrix([1e9], {}), 50)
    s = ext.z_to_s_matrix(z_matrix=Z_AB, impedances=25)
    assert ext.s_to_z_matrix(s_matrix=s, impedances=25)["b", "b"][0] == pytest.approx(30)


@pytest.mark.parametrize(
    ("function", "cls", "text"),
    [
        (ext.z_to_s_matrix, tr.ZMatrix, "Z matrix is null."),
        (ext.y_to_s_matrix, tr.YMatrix, "Y matrix is null."),
        (ext.s_to_z_matrix, tr.SMatrix, "S matrix is null."),
        (ext.s_to_y_matrix, tr.SMatrix, "S matrix is null."),
        (ext.y_to_z_matrix, tr.YMatrix, "Y matrix is null."),
        (ext.z_to_y_matrix, tr.ZMatrix, "Z matrix is null."),
    ],
)
def test_uninitialised_wrapper_is_a_null_source(function, cls, text):
    with pytest.raises(RuntimeError, match=message(text)):
        function(cls.__new__(cls))


def test_signatures():
    assert ext.z_to_s_matrix.__text_signature__ == "(z_matrix, impedances=50.0)"
    assert ext.z_to_y_matrix.__text_signature__ == "(z_matrix)"
    assert "Convert a Y-matrix (admittance matrix) to a Z-matrix (impedance matrix)." in ext.y_to_z_matrix.__doc__
