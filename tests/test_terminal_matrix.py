"""Terminal matrices (ZMatrix, YMatrix, MNAMatrix): construction, views, subscription, equality,
copies, text forms, inversion and symmetrisation."""
import copy
import re

import numpy
import pytest

import tessarindle as tr

TYPES = {"ZMatrix": tr.ZMatrix, "YMatrix": tr.YMatrix, "MNAMatrix": tr.MNAMatrix}
NOUNS = {"ZMatrix": "Z matrix", "YMatrix": "Y matrix", "MNAMatrix": "MNA matrix"}


@pytest.fixture(params=TYPES)
def name(request):
    return request.param


@pytest.fixture
def cls(name):
    return TYPES[name]


def square_terminal(layer=(1, 0), size=1):
    return tr.Terminal(layer, tr.Rectangle((0, 0), (size, size)))


def message(text):
    """A pytest match pattern for the whole of `text`."""
    return "^" + re.escape(text) + "$"


# ---------------------------------------------------------------- construction and views


def test_terminals_come_from_element_keys_and_argument(cls):
    terminal = square_terminal()
    matrix = cls([1e9, 2e9], {("a", "b"): [1, 2j]}, {"spare": None, "t": terminal})
    assert list(matrix.terminals) == ["a", "b", "spare", "t"]
    assert matrix.terminals["a"] is None and matrix.terminals["t"] is terminal
    assert cls([1], {("a", "b"): [1]}, None) == cls([1], {("a", "b"): [1]})
    assert list(cls([1], {("b", "B"): [1], ("a10", "a2"): [1]}).terminals) == ["B", "a10", "a2", "b"]


def test_element_keys_of_two_character_strings(cls):
    matrix = cls([1], {"ab": [3], ("c", "d"): [4]})
    assert list(matrix.elements) == [("a", "b"), ("c", "d")]
    numpy.testing.assert_array_equal(matrix["ab"], [3])
    numpy.testing.assert_array_equal(matrix[["c", "d"]], [4])


def test_first_of_equal_keys_wins_after_every_value_is_checked(cls):
    matrix = cls([1], {("a", "b"): [1], "ab": [2]})
    assert list(matrix.elements) == [("a", "b")]
    numpy.testing.assert_array_equal(matrix["a", "b"], [1])
    with pytest.raises(ValueError, match="has length 2"):
        cls([1], {("a", "b"): [1], "ab": [2, 3]})


def test_views_are_fresh_copies(cls):
    matrix = cls([1e9, 2e9], {("a", "a"): [1, 2]})
    matrix.frequencies[0] = 5
    matrix.elements["a", "a"][0] = 7
    matrix["a", "a"][1] = 7
    numpy.testing.assert_array_equal(matrix.frequencies, [1e9, 2e9])
    numpy.testing.assert_array_equal(matrix["a", "a"], [1, 2])
    assert matrix.elements["a", "a"].dtype == numpy.complex128
    assert matrix.frequencies.dtype == numpy.float64


def test_empty_matrix_and_wavelengths(cls):
    empty = cls([], {})
    assert empty.frequencies.shape == empty.wavelengths.shape == (0,)
    assert empty.elements == {} and empty.terminals == {}
    matrix = cls([0.0, -299792458e6, 299792458e6], {})
    numpy.testing.assert_array_equal(matrix.wavelengths, [numpy.inf, -1.0, 1.0])


def test_subscription_of_known_and_unknown_names(cls):
    matrix = cls([1, 2, 3], {("a", "b"): [1, 2, 3]}, {"c": None})
    numpy.testing.assert_array_equal(matrix["b", "c"], [0, 0, 0])
    assert matrix["c", "a"].dtype == numpy.complex128
    for key, unknown in [(("x", "y"), "x"), (("a", "y"), "y"), (("x", "a"), "x")]:
        with pytest.raises(KeyError) as failure:
            matrix[key]
        assert failure.value.args == (f"'{unknown}' is not a valid terminal name.",)


KEY_MESSAGE = "Keys in 'elements' must be sequences of 2 strings: terminal1, terminal2."


@pytest.mark.parametrize("key", [5, ("a",), ("a", "b", "c"), ("a", 1), (1, "a"), "abc"])
def test_malformed_keys(cls, key):
    matrix = cls([1], {("a", "b"): [1]})
    with pytest.raises(TypeError, match=message(KEY_MESSAGE)):
        matrix[key]
    if isinstance(key, (tuple, str)):
        with pytest.raises(TypeError, match=message(KEY_MESSAGE)):
            cls([1], {key: [1]})


# A name is taken whole: one holding a NUL would be cut there, and merge with every name of the same
# beginning (four elements became one). Each call is refused naming the text, as an S matrix refuses
# its port keys; the same call with the NUL taken out keeps the names apart.
NUL_NAMES = {  # the call, and the numbers of elements and terminals it makes without the NUL
    "first name": (lambda cls, n: cls([1], {(f"a{n}b", "c"): [1], (f"a{n}d", "c"): [2]}), 2, 3),
    "second name": (lambda cls, n: cls([1], {("c", f"a{n}b"): [1], ("c", f"a{n}d"): [2]}), 2, 3),
    "both names": (lambda cls, n: cls([1], {(f"a{n}b", f"a{n}b"): [1], (f"a{n}b", f"a{n}d"): [2],
                                            (f"a{n}d", f"a{n}b"): [3], (f"a{n}d", f"a{n}d"): [4]}), 4, 2),
    "terminals argument": (lambda cls, n: cls([1], {}, {f"a{n}b": None, f"a{n}d": None}), 0, 2),
    "subscription": (lambda cls, n: cls([1], {("c", "ab"): [1], ("c", "a"): [2]})["c", f"a{n}b"], None, None),
}


@pytest.mark.parametrize("make, elements, terminals", NUL_NAMES.values(), ids=NUL_NAMES.keys())
def test_names_holding_a_nul_are_refused(cls, make, elements, terminals):
    made = make(cls, "")
    if elements is None:
        numpy.testing.assert_array_equal(made, [1])
    else:
        assert (len(made.elements), len(made.terminals)) == (elements, terminals)
    with pytest.raises(ValueError, match=message("Terminal name 'a\\x00b' holds a NUL character.")):
        make(cls, "\x00")


def constructor_errors(label):
    """(arguments, error, text) in the order in which initialisation meets them."""
    element = f"{label} elements['in', 'out']"
    return [
        ((None, 5, 5), TypeError, "'frequencies' cannot be 'None'."),
        ((5, {}), TypeError, "'frequencies' must be a sequence of numbers."),
        (([1], 5, 5), TypeError, "Argument 'terminals' must be a mapping of terminal names to terminal instances."),
        (([1], {}, [("a", None)]), TypeError,
         "Argument 'terminals' must be a mapping of terminal names to terminal instances."),
        (([1], 5, {1: None}), TypeError, "Keys in 'terminals' must be strings."),
        (([1], 5, {"a": 5}), TypeError, "'terminals[a]' must be a Terminal instance or None."),
        (([1], 5, {"a": None}), TypeError, "Argument 'elements' must be a mapping of terminal tuples to value arrays."),
        (([1], {("in",): [1]}), TypeError, KEY_MESSAGE),
        (([1], {("in", "out"): None}), TypeError, f"'{element}' cannot be 'None'."),
        (([1], {("in", "out"): 5}), TypeError, f"'{element}' must be a sequence of numbers."),
        (([1], {("in", "out"): numpy.zeros((1, 2))}), RuntimeError,
         f"Cannot convert array '{element}[0]' to complex number."),
        (([1, 2, 3], {("in", "out"): [1, 2]}), ValueError,
         f"{element} has length 2, but 'frequencies' has length 3: same size expected."),
    ]


def test_constructor_errors(cls, name):
    for arguments, error, text in constructor_errors(name):
        with pytest.raises(error, match=message(text)):
            cls(*arguments)
    with pytest.raises(TypeError, match=name):
        cls([1])


def test_failed_init_keeps_the_partly_filled_new_matrix(cls):
    matrix = cls([1], {("old", "old"): [1]})
    holder = [matrix]
    identifier = matrix._id
    with pytest.raises(ValueError):
        matrix.__init__([1, 2], {("x", "y"): [1, 2], ("p", "q"): [1]}, {"t": None})
    assert matrix._id != identifier
    numpy.testing.assert_array_equal(matrix.frequencies, [1, 2])
    assert list(matrix.elements) == [("x", "y")]
    assert list(matrix.terminals) == ["t", "x", "y"]
    assert holder[0] is matrix
    # A later __init__ starts afresh.
    matrix.__init__([3], {("z", "z"): [3]})
    assert list(matrix.terminals) == ["z"]


def test_object_made_without_init(cls, name):
    matrix = cls.__new__(cls)
    text = message(f"{name} has not been initialized.")
    calls = [
        lambda: matrix.frequencies, lambda: matrix.wavelengths, lambda: matrix.elements, lambda: matrix.terminals,
        lambda: matrix.properties, lambda: matrix._id, lambda: matrix["a", "b"], matrix.copy,
        lambda: copy.copy(matrix), lambda: copy.deepcopy(matrix), matrix.force_symmetric, lambda: str(matrix),
        lambda: repr(matrix), lambda: matrix == cls([], {}), lambda: cls([], {}) == matrix,
        lambda: setattr(matrix, "_id", "0F1E2D3C-4B5A-4978-8877-665544332211"),
    ]
    if name != "MNAMatrix":
        calls.append(matrix.to_z_matrix if name == "YMatrix" else matrix.to_y_matrix)
    for call in calls:
        with pytest.raises(RuntimeError, match=text):
            call()


def test_attributes_refuse_deletion_and_assignment(cls):
    matrix = cls([1], {("a", "a"): [1]})
    for attribute in ("properties", "_id"):
        with pytest.raises(TypeError, match=message("Cannot delete attribute.")):
            delattr(matrix, attribute)
    for attribute in ("frequencies", "wavelengths", "elements", "terminals"):
        with pytest.raises(AttributeError):
            setattr(matrix, attribute, None)
    with pytest.raises(TypeError):
        matrix["a", "a"] = [2]
    with pytest.raises(TypeError):
        len(matrix)


def test_terminal_matrices_are_not_subclassable_nor_hashable(cls):
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError):
        hash(cls([], {}))


# ---------------------------------------------------------------- equality, copies, text


def test_equality_rules(cls):
    nan = cls([1, 2], {("a", "a"): [1, numpy.nan]})
    assert nan == nan and nan != nan.copy()
    assert cls([1], {("a", "a"): [-0.0]}) == cls([1], {("a", "a"): [0.0]})
    assert cls([1], {("a", "a"): [1]}) != cls([1], {("a", "a"): [1 + 1e-15j]})
    assert cls([1], {("a", "a"): [1]}) != cls([1], {("a", "a"): [1]}, {"b": None})
    assert cls([1], {("a", "a"): [1]}) != cls([2], {("a", "a"): [1]})
    twin = cls([1], {("a", "a"): [1]})
    twin.properties["note"] = 1
    assert twin == cls([1], {("a", "a"): [1]})


def test_y_and_z_matrices_are_never_equal():
    elements = {("a", "a"): [1]}
    y, z, mna = tr.YMatrix([1], elements), tr.ZMatrix([1], elements), tr.MNAMatrix([1], elements)
    assert y != z and z != mna and mna != y
    assert y.__eq__(z) is NotImplemented
    with pytest.raises(TypeError):
        y < tr.YMatrix([1], elements)


TERMINAL_PAIRS = [
    # (first, second, equal): terminals are compared by routing layer and structure.
    (lambda: square_terminal(), lambda: square_terminal(), True),
    (lambda: square_terminal(), lambda: square_terminal((2, 0)), False),
    (lambda: square_terminal(), lambda: square_terminal(size=2), False),
    (lambda: square_terminal(), lambda: tr.Terminal((1, 0), tr.Polygon([(0, 0), (1, 0), (1, 1), (0, 1)])), False),
    (lambda: None, lambda: square_terminal(), False),
    (lambda: None, lambda: None, True),
]


@pytest.mark.parametrize("first, second, equal", TERMINAL_PAIRS)
def test_terminals_are_compared_by_layer_and_structure(cls, first, second, equal):
    a = cls([1], {("a", "a"): [1]}, {"a": first()})
    b = cls([1], {("a", "a"): [1]}, {"a": second()})
    assert (a == b) is equal and (b == a) is equal
    t = square_terminal()
    t.properties["x"] = 1
    assert cls([], {}, {"t": t}) == cls([], {}, {"t": square_terminal()})


@pytest.mark.parametrize("copier", [lambda m: m.copy(), copy.copy, lambda m: copy.deepcopy(m, {})])
def test_copies_share_the_terminals(cls, copier):
    terminal = square_terminal()
    matrix = cls([1], {("a", "b"): [1]}, {"a": terminal})
    duplicate = copier(matrix)
    assert duplicate == matrix and duplicate is not matrix
    assert duplicate.terminals["a"] is terminal
    terminal.routing_layer = (7, 0)
    assert duplicate.terminals["a"].routing_layer == (7, 0)


def test_wrapper_is_kept_while_it_lives(cls):
    matrix = cls([1], {("a", "a"): [1]})
    assert matrix.force_symmetric() is matrix


def test_text_forms(cls, name):
    assert str(cls([], {})) == f"{NOUNS[name]} with 0 terminals"
    assert str(cls([1], {("a", "a"): [1]})) == f"{NOUNS[name]} with 1 terminals"
    assert repr(cls([], {})) == f"{name}(frequencies=[], elements={{}}, terminals={{}})"
    assert repr(cls([1e9], {("a", "a"): [0.01]})) == (
        f"{name}(frequencies=[1e+09], elements={{('a', 'a'): [0.01+0j]}}, terminals={{'a': None}})"
    )
    terminal = square_terminal()
    text = repr(cls([1, 2], {("a", "b"): [1j, -2 - 0.5j]}, {"t": terminal}))
    assert text == (
        f"{name}(frequencies=[1, 2], elements={{('a', 'b'): [1j, -2-0.5j]}}, "
        f"terminals={{'a': None, 'b': None, 't': {terminal!r}}})"
    )


def test_docstrings_and_signatures(cls, name):
    assert cls.__text_signature__ == "(frequencies, elements, terminals=None)"
    noun = NOUNS[name]
    assert cls.frequencies.__doc__ == f"ndarray: {noun} frequencies (read only)."
    assert cls.terminals.__doc__ == f"dict[str, Terminal | None]: {noun} terminals (read only)."
    assert cls.copy.__doc__.endswith(f"{name}: New copy.")
    assert cls.force_symmetric.__doc__.startswith(f"Force this {noun} to be symmetric.")
    conversions = {"YMatrix": ["to_z_matrix"], "ZMatrix": ["to_y_matrix"], "MNAMatrix": []}[name]
    assert [m for m in ("to_z_matrix", "to_y_matrix") if hasattr(cls, m)] == conversions


# ---------------------------------------------------------------- inversion


def random_terminal_matrix(cls, rng, names, frequencies):
    n = len(names)
    dense = rng.normal(size=(len(frequencies), n, n)) + 1j * rng.normal(size=(len(frequencies), n, n))
    dense += 3 * numpy.eye(n)
    elements = {(a, b): dense[:, i, j] for i, a in enumerate(names) for j, b in enumerate(names)}
    return cls(frequencies, elements), dense


def dense_of(matrix):
    names = list(matrix.terminals)
    return numpy.stack([[matrix[a, b] for b in names] for a in names]).transpose(2, 0, 1)


@pytest.mark.parametrize("source, method, target", [(tr.YMatrix, "to_z_matrix", tr.ZMatrix),
                                                    (tr.ZMatrix, "to_y_matrix", tr.YMatrix)])
def test_inversion_against_numpy(source, method, target):
    rng = numpy.random.default_rng(5)
    matrix, dense = random_terminal_matrix(source, rng, ["n2", "gnd", "n1"], [1e9, 2e9, 3e9, 4e9])
    inverse = getattr(matrix, method)()
    assert type(inverse) is target
    assert list(inverse.terminals) == ["gnd", "n1", "n2"]
    assert len(inverse.elements) == 9
    order = [1, 2, 0]  # gnd, n1, n2 in the order the dense matrix was drawn
    expected = numpy.linalg.inv(dense[:, order][:, :, order])
    numpy.testing.assert_allclose(dense_of(inverse), expected, rtol=1e-12, atol=1e-14)
    numpy.testing.assert_array_equal(inverse.frequencies, matrix.frequencies)
    back = getattr(inverse, "to_y_matrix" if method == "to_z_matrix" else "to_z_matrix")()
    numpy.testing.assert_allclose(dense_of(back), dense[:, order][:, :, order], rtol=1e-10)


def test_inversion_adds_exact_zeros_and_shares_terminals():
    terminal = square_terminal()
    y = tr.YMatrix([1, 2], {("a", "a"): [0.5, 0.25], ("b", "b"): [2, 4j]}, {"b": terminal})
    z = y.to_z_matrix()
    assert sorted(z.elements) == [("a", "a"), ("a", "b"), ("b", "a"), ("b", "b")]
    assert z.elements["a", "b"].tolist() == [0, 0] and z.elements["b", "a"].tolist() == [0, 0]
    numpy.testing.assert_allclose(z["a", "a"], [2, 4])
    numpy.testing.assert_allclose(z["b", "b"], [0.5, -0.25j])
    assert z.terminals["b"] is terminal
    assert z.properties == tr.Properties() and y.elements.keys() == {("a", "a"), ("b", "b")}


def test_inversion_without_frequencies_keeps_the_terminals():
    z = tr.YMatrix([], {("a", "b"): []}).to_z_matrix()
    assert z.elements == {} and list(z.terminals) == ["a", "b"] and z.frequencies.size == 0


@pytest.mark.parametrize("source, method, noun", [(tr.YMatrix, "to_z_matrix", "Y matrix"),
                                                  (tr.ZMatrix, "to_y_matrix", "Z matrix")])
def test_inversion_errors(source, method, noun):
    with pytest.raises(RuntimeError, match=message(f"{noun} has no terminals.")):
        getattr(source([1], {}), method)()
    singular = f"{noun} is singular at frequency index %d. Cannot invert. (Check for floating nodes or missing " \
               "ground reference.)"
    cases = [
        # A terminal that no element touches: every frequency is singular.
        (source([1, 2], {("a", "a"): [1, 1]}, {"floating": None}), 0),
        # Regular at the first two frequencies, a zero row at the third.
        (source([1, 2, 3], {("a", "a"): [1, 2, 0], ("a", "b"): [1, 1, 0], ("b", "b"): [3, 3, 3]}), 2),
        (source([1, 2], {("a", "a"): [1, numpy.nan]}), 1),
        (source([1], {("a", "a"): [numpy.inf]}), 0),
    ]
    for matrix, index in cases:
        before = matrix.copy()
        with pytest.raises(RuntimeError, match=message(singular % index)):
            getattr(matrix, method)()
        assert matrix.elements.keys() == before.elements.keys()


def test_force_symmetric(cls):
    matrix = cls([1], {("a", "b"): [1], ("b", "a"): [3], ("a", "c"): [2], ("c", "c"): [5]})
    holder = matrix.copy()
    assert matrix.force_symmetric() is matrix
    assert {key: value.tolist() for key, value in matrix.elements.items()} == {
        ("a", "b"): [2], ("b", "a"): [2], ("a", "c"): [2], ("c", "a"): [2], ("c", "c"): [5]
    }
    assert holder != matrix
    complex_pair = cls([1, 2], {("x", "y"): [1 + 2j, 3], ("y", "x"): [3 - 2j, 1j]}).force_symmetric()
    numpy.testing.assert_array_equal(complex_pair["y", "x"], [2, 1.5 + 0.5j])
