import os
import re
import time

import numpy as np
import pytest

import tessarindle as td
from tessarindle import extension as ext
from child_process import run_code


@pytest.fixture
def two_port():
    return td.SMatrix(
        [1e14, 2e14],
        {("P0@0", "P1@0"): [0.5, 0.5j], ("P1@0", "P0@0"): [0.5, 0.5j], ("P0@0", "P0@0"): [0.1, -0.1]},
    )


# ---- construction, ports and port keys ---------------------------------------------------------


def test_construction_fills_ports_from_element_keys():
    s = td.SMatrix([1.0], {("a@0", "b@0"): [1]})
    assert s.ports == {"a": None, "b": None}
    np.testing.assert_array_equal(s.frequencies, [1.0])
    assert s.frequencies.dtype == np.float64
    elements = s.elements
    assert list(elements) == [("a@0", "b@0")]
    assert elements[("a@0", "b@0")].dtype == np.complex128


def test_ports_argument_with_none_entries():
    s = td.SMatrix([1.0], {("a@0", "b@0"): [1]}, ports={"c": None, "a": None})
    assert s.ports == {"a": None, "b": None, "c": None}
    assert str(s) == "S matrix with 3 ports"


def test_elements_come_back_in_key_order_and_are_copies():
    s = td.SMatrix([1.0], {("b@0", "a@0"): [2], ("a@1", "a@0"): [3], ("a@0", "b@0"): [1]})
    assert list(s.elements) == [("a@0", "b@0"), ("a@1", "a@0"), ("b@0", "a@0")]
    values = s.elements[("a@0", "b@0")]
    values[0] = 7
    assert s["a@0", "b@0"][0] == 1
    f = s.frequencies
    f[0] = 5
    assert s.frequencies[0] == 1.0


def test_first_of_equal_keys_wins():
    s = td.SMatrix([1.0], {"ab": [1], ("a", "b"): [2]})
    assert s["a", "b"][0] == 1


@pytest.mark.parametrize(
    "frequencies, expected",
    [([0.0], [np.inf]), ([299792458000000.0 / 1.55], [1.55]), ([], [])],
)
def test_wavelengths(frequencies, expected):
    s = td.SMatrix(frequencies, {})
    np.testing.assert_allclose(s.wavelengths, expected, rtol=1e-15)


def test_empty_frequencies_require_empty_elements():
    s = td.SMatrix([], {("a@0", "b@0"): []})
    assert s["a@0", "b@0"].shape == (0,)


@pytest.mark.parametrize(
    "key, name",
    [
        ("P0@0", "P0"), ("P0@007", "P0"), ("a@1", "a"), ("@1", "@1"), ("", ""), ("a@b@2", "a@b"),
        ("a@2@", "a@2@"), ("a@1@x", "a@1@x"), ("@@1", "@"), ("a@+1", "a@+1"), ("a@-1", "a@-1"),
        ("a@ 1", "a@ 1"), ("ab@", "ab@"), ("a@" + "9" * 20, "a@" + "9" * 20),
        ("a@2147483647", "a"),  # the largest mode number; beyond it refused (below)
    ],
)
def test_port_names_of_element_keys(key, name):
    s = td.SMatrix([1.0], {(key, key): [1]})
    assert list(s.ports) == [name]
    assert s[key, key][0] == 1


def port_count(tmp_path, elements, **kwargs):
    """Number of port keys, as the Touchstone writer numbers them."""
    path = tmp_path / "count.snp"
    td.SMatrix([1.0], elements, **kwargs).write_snp(path)
    return int(path.read_text().split("[Number of Ports] ")[1].split()[0])


@pytest.mark.parametrize(
    "elements, ports, count",
    [
        ({("A@0", "A@3"): [1]}, None, 4),  # modes 0 to the highest named
        ({("A@0", "B@0"): [1]}, {"C": None}, 3),  # a port no element names has mode 0
        ({("A", "A"): [1]}, None, 1),  # keys without a mode name the bare port
        ({("A@0", "A"): [1]}, None, 1),  # a bare key never lowers a real mode
        ({("P1@0", "P10@0"): [1], ("P2@0", "P2@0"): [1]}, None, 3),
    ],
)
def test_port_keys_count(tmp_path, elements, ports, count):
    assert port_count(tmp_path, elements, ports=ports) == count


# ---- element access -----------------------------------------------------------------------------


def test_subscript_returns_existing_element(two_port):
    np.testing.assert_array_equal(two_port["P0@0", "P1@0"], [0.5, 0.5j])
    np.testing.assert_array_equal(two_port[["P0@0", "P0@0"]], [0.1, -0.1])


@pytest.mark.parametrize("key", [("P1@0", "P1@0"), ("P0@7", "P1@0"), ("P1", "P0@0")])
def test_subscript_of_missing_element_of_known_ports_is_zero(two_port, key):
    value = two_port[key]
    np.testing.assert_array_equal(value, [0, 0])
    assert value.dtype == np.complex128


@pytest.mark.parametrize(
    "key, name",
    [(("x@0", "P1@0"), "x"), (("P0@0", "y@3"), "y"), (("x@0", "y@0"), "x"), (("P0", "a@b"), "a@b")],
)
def test_subscript_with_unknown_port_raises_key_error(two_port, key, name):
    with pytest.raises(KeyError) as info:
        two_port[key]
    assert info.value.args[0] == f"'{name}' is not a valid port name."


@pytest.mark.parametrize("key", [5, ("a",), ("a", "b", "c"), ("a", 1), None])
def test_subscript_with_bad_key_type(two_port, key):
    with pytest.raises(TypeError, match=r"^Keys in 'elements' must be sequences of 2 strings: input, output\.$"):
        two_port[key]


# ---- port keys order (through the Touchstone writer, which numbers ports by them) --------------


def test_constructor_errors():
    cases = [
        ((None, {}), TypeError, "'frequencies' cannot be 'None'."),
        (([1], {}, [1]), TypeError, "Argument 'ports' must be a mapping of port names to port instances."),
        (([1], {}, {1: None}), TypeError, "Keys in 'ports' must be strings."),
        (([1], {}, {"a": 3}), TypeError, "'ports[a]' must be a port instance or None."),
        (([1], [1]), TypeError, "Argument 'elements' must be a mapping of port tuples to value arrays."),
        (([1], {3: [1]}), TypeError, "Keys in 'elements' must be sequences of 2 strings: input, output."),
        (([1], {("a", "b"): None}), TypeError, "'elements['a', 'b']' cannot be 'None'."),
        (([1], {("a", "b"): 2}), TypeError, "'elements['a', 'b']' must be a sequence of numbers."),
        (([1, 2], {("a", "b"): [1j]}), ValueError,
         "elements['a', 'b'] has length 1, but 'frequencies' has length 2: same size expected."),
        (([1j], {}), RuntimeError, "Expected real values. 'frequencies[0]' is complex."),
    ]
    for args, error, message in cases:
        with pytest.raises(error) as info:
            td.SMatrix(*args)
        assert str(info.value) == message, args


# A name is taken whole: one holding a NUL would be cut there, and merge with every name of the same
# beginning. Each call is refused naming the text; the same call with the NUL taken out succeeds.
NUL_NAMES = {
    "input key": (lambda n: td.SMatrix([1.0], {(f"a{n}b@0", "c@0"): [1], (f"a{n}d@0", "c@0"): [2]}),
                  "Port key 'a\\x00b@0'"),
    "output key": (lambda n: td.SMatrix([1.0], {("c@0", f"a{n}b@0"): [1]}), "Port key 'a\\x00b@0'"),
    "key as a two-character str": (lambda n: td.SMatrix([1.0], {"c" + (n or "d"): [1]}), "Port key '\\x00'"),
    "port name": (lambda n: td.SMatrix([1.0], {}, ports={f"a{n}b": None, f"a{n}d": None}), "Port name 'a\\x00b'"),
    "subscription": (lambda n: td.SMatrix([1.0], {}, ports={"c": None, "cb": None})["c@0", f"c{n}b@0"],
                     "Port key 'c\\x00b@0'"),
    "pole-residue key": (lambda n: td.PoleResidueMatrix([-1 + 1j], {(f"a{n}b@0", "c@0"): [1, 0]}),
                         "Port key 'a\\x00b@0'"),
}


@pytest.mark.parametrize("make, shown", NUL_NAMES.values(), ids=NUL_NAMES.keys())
def test_names_holding_a_nul_are_refused(make, shown):
    make("")
    with pytest.raises(ValueError) as info:
        make("\x00")
    assert str(info.value) == f"{shown} holds a NUL character."


def test_touchstone_port_names_holding_a_nul_are_refused(tmp_path):
    path = tmp_path / "two.s2p"
    td.SMatrix([1e14], {("a@0", "b@0"): [0.5]}).write_snp(path)
    for ports in (["a", "b\x00c"], [("a", 1), ("b\x00c", 1)]):
        with pytest.raises(ValueError) as info:
            td.SMatrix.load_snp(path, ports=ports)
        assert str(info.value) == "Port name 'b\\x00c' holds a NUL character."
        intact = [p.replace("\x00", "") if isinstance(p, str) else (p[0].replace("\x00", ""), 1) for p in ports]
        assert sorted(td.SMatrix.load_snp(path, ports=intact).ports) == ["a", "bc"]


@pytest.mark.parametrize("name", ["a\x00b", "ab"])
def test_writer_refuses_a_stored_name_holding_a_nul(tmp_path, name):
    """A stored record may hold such a name: the Touchstone writer, which would cut it, refuses it."""
    record = s_matrix_record(frequencies=[1e14], elements=[[[name + "@0", "c@0"], [[0.5, 0]]]],
                             ports=[[name, None], ["c", None]])
    s = import_record(record, 27)
    assert list(s.elements) == [(name + "@0", "c@0")]
    path = tmp_path / "out.s2p"
    if "\x00" not in name:
        s.write_snp(path)
        np.testing.assert_allclose(td.SMatrix.load_snp(path)[name + "@0", "c@0"], [0.5])
        return
    with pytest.raises(ValueError) as info:
        s.write_snp(path)
    assert str(info.value) == "Port key 'a\\x00b@0' holds a NUL character."
    assert not path.exists()


def test_uninitialised_object_is_refused():
    s = td.SMatrix.__new__(td.SMatrix)
    for action in (lambda: s.frequencies, lambda: s["a", "b"], lambda: str(s), lambda: s.copy(),
                   lambda: s == s, lambda: s.estimate_delays()):
        with pytest.raises(RuntimeError):
            action()


# ---- text forms ---------------------------------------------------------------------------------


def test_repr_and_str():
    s = td.SMatrix([2e14, 1.5], {("a@0", "b@0"): [0, 1 - 2j], ("a@0", "a@0"): [-3j, 1.25 + 0.5j]})
    assert repr(s) == (
        "SMatrix(frequencies=[2e+14, 1.5], elements={('a@0', 'a@0'): [-3j, 1.25+0.5j], "
        "('a@0', 'b@0'): [0j, 1-2j]}, ports={'a': None, 'b': None})"
    )
    assert str(s) == "S matrix with 2 ports"
    assert str(td.SMatrix([], {})) == "S matrix with 0 ports"


# ---- equality and copies ------------------------------------------------------------------------


def test_equality(two_port):
    other = td.SMatrix(two_port.frequencies, two_port.elements)
    assert two_port == other and not two_port != other
    changed = td.SMatrix([1e14, 2e14], {("P0@0", "P1@0"): [0.5, 0.5j]})
    assert two_port != changed
    assert (two_port == 3) is False
    with pytest.raises(TypeError):
        two_port < other


def test_nan_sample_makes_copies_unequal():
    s = td.SMatrix([1.0], {("a@0", "b@0"): [complex(np.nan, 0)]})
    assert s == s
    assert s != s.copy()


def test_properties_take_no_part_in_equality(two_port):
    other = two_port.copy()
    other.properties["x"] = 1
    assert other == two_port


def test_properties_setter_copies_values(two_port):
    props = td.Properties(a=1)
    two_port.properties = props
    props["a"] = 2
    assert two_port.properties["a"] == 1
    with pytest.raises(TypeError, match="Value must be an instance of 'Properties'."):
        two_port.properties = {"a": 1}


def test_id(two_port):
    two_port._id = "12345678-1234-4234-8234-123456789abc"
    assert two_port._id == "12345678-1234-4234-8234-123456789abc"
    with pytest.raises(RuntimeError, match="invalid uuid string"):
        two_port._id = "nope"


# ---- connection ---------------------------------------------------------------------------------


def thru(i, t=1.0, name_in="P0", name_out="P1"):
    """Elements of a matched two-port with transmission t between its ports."""
    return {
        ((i, f"{name_in}@0"), (i, f"{name_out}@0")): [t],
        ((i, f"{name_out}@0"), (i, f"{name_in}@0")): [t],
    }


def s_dict_of(instances):
    """Flattens {instance: (port names, n x n matrix per frequency [f, out, in])} into s_dict."""
    s_dict = {}
    for i, (names, data) in instances.items():
        for out, out_name in enumerate(names):
            for inp, in_name in enumerate(names):
                values = data[:, out, inp]
                if np.any(values != 0):
                    s_dict[((i, in_name), (i, out_name))] = values
    return s_dict


def reference_connection(instances, connections, num_frequencies):
    """Circuit S matrix from the global scattering equations b = S a with a_int = C b_int."""
    ports = [(i, name) for i, (names, _) in instances.items() for name in names]
    index = {p: k for k, p in enumerate(ports)}
    pairs = []
    for (i, a, modes_a), (j, b, modes) in connections:
        for m in range(modes):
            pairs.append(((i, f"{a}@{m}"), (j, f"{b}@{m}")))
    internal = {p for pair in pairs for p in pair}
    external = [p for p in ports if p not in internal]
    result = {}
    for k in range(num_frequencies):
        n = len(ports)
        s = np.zeros((n, n), complex)
        for i, (names, data) in instances.items():
            idx = [index[(i, name)] for name in names]
            s[np.ix_(idx, idx)] = data[k]
        c = np.zeros((n, n))
        for p, q in pairs:
            c[index[p], index[q]] = c[index[q], index[p]] = 1
        ext_idx = [index[p] for p in external]
        e = np.zeros((n, len(external)))
        e[ext_idx, range(len(external))] = 1
        # b = S (C b + E a_ext)  =>  b = (I - S C)^-1 S E a_ext
        b = np.linalg.solve(np.eye(n) - s @ c, s @ e)
        circuit = b[ext_idx, :]
        for col, p_in in enumerate(external):
            for row, p_out in enumerate(external):
                result.setdefault((p_in, p_out), []).append(circuit[row, col])
    return {key: np.array(values) for key, values in result.items()}


def random_matrix(rng, n, f, scale=0.4):
    return scale * (rng.normal(size=(f, n, n)) + 1j * rng.normal(size=(f, n, n)))


def build_circuits():
    rng = np.random.default_rng(7)
    f = 3
    thru_data = np.zeros((f, 2, 2), complex)
    thru_data[:, 0, 1] = thru_data[:, 1, 0] = np.exp(1j * np.array([0.1, 0.2, 0.3]))
    splitter = np.zeros((f, 3, 3), complex)
    splitter[:, 1, 0] = splitter[:, 0, 1] = splitter[:, 2, 0] = splitter[:, 0, 2] = 1 / np.sqrt(2)
    mirror = np.full((f, 1, 1), -0.9 + 0.1j)
    lossy = random_matrix(rng, 2, f)
    two_mode = random_matrix(rng, 4, f, 0.3)
    return {
        "thru chain": (
            {k: (["P0@0", "P1@0"], thru_data) for k in range(4)},
            [((k, "P1", 1), (k + 1, "P0", 1)) for k in range(3)],
        ),
        "splitter and combiner": (
            {0: (["P0@0", "P1@0", "P2@0"], splitter), 1: (["P0@0", "P1@0", "P2@0"], splitter)},
            [((0, "P1", 1), (1, "P1", 1)), ((0, "P2", 1), (1, "P2", 1))],
        ),
        "reflective termination": (
            {0: (["P0@0", "P1@0"], lossy), 1: (["P0@0"], mirror)},
            [((0, "P1", 1), (1, "P0", 1))],
        ),
        "ring of random two-ports": (
            {k: (["P0@0", "P1@0"], random_matrix(rng, 2, f)) for k in range(3)}
            | {3: (["P0@0", "P1@0", "P2@0"], random_matrix(rng, 3, f))},
            [((0, "P1", 1), (1, "P0", 1)), ((1, "P1", 1), (2, "P0", 1)), ((2, "P1", 1), (3, "P0", 1)),
             ((3, "P1", 1), (0, "P0", 1))],
        ),
        "two modes per port": (
            {k: (["A@0", "A@1", "B@0", "B@1"], two_mode) for k in range(2)},
            [((0, "B", 2), (1, "A", 2))],
        ),
        "loop inside one instance": (
            {0: (["P0@0", "P1@0", "P2@0", "P3@0"], random_matrix(rng, 4, f, 0.3))},
            [((0, "P2", 1), (0, "P3", 1))],
        ),
    }


CIRCUITS = build_circuits()


@pytest.mark.parametrize("name", list(CIRCUITS))
def test_connection_matches_independent_solution(name):
    instances, connections = CIRCUITS[name]
    s_dict = s_dict_of(instances)
    result = ext._connect_s_matrices(s_dict, connections, len(instances))
    expected = reference_connection(instances, connections, 3)
    for key, values in expected.items():
        if np.any(np.abs(values) > 1e-12):
            assert key in result, key
        if key in result:
            np.testing.assert_allclose(result[key], values, atol=1e-12)
    internal = {(i, f"{n}@{m}") for (i, n, _), (j, o, modes) in connections for m in range(modes)} | {
        (j, f"{o}@{m}") for (i, n, _), (j, o, modes) in connections for m in range(modes)
    }
    for key in result:
        assert key[0] not in internal and key[1] not in internal


def test_matched_thrus_cascade():
    s_dict = {**thru(0), **thru(1)}
    result = ext._connect_s_matrices(s_dict, [((0, "P1", 1), (1, "P0", 1))], 2)
    assert set(result) == {
        ((0, "P0@0"), (1, "P1@0")),
        ((1, "P1@0"), (0, "P0@0")),
        ((0, "P0@0"), (0, "P0@0")),
        ((1, "P1@0"), (1, "P1@0")),
    }
    np.testing.assert_array_equal(result[((0, "P0@0"), (1, "P1@0"))], [1])
    np.testing.assert_array_equal(result[((1, "P1@0"), (1, "P1@0"))], [0])
    assert result[((0, "P0@0"), (1, "P1@0"))].dtype == np.complex128


def test_connection_edge_cases():
    s_dict = {**thru(0), **thru(1)}
    unchanged = ext._connect_s_matrices(s_dict, [], 2)
    assert set(unchanged) == set(s_dict)
    assert ext._connect_s_matrices({}, [((0, "P1", 1), (1, "P0", 1))], 2) == {}
    # Mode count 0 joins the instances but changes nothing.
    zero_modes = ext._connect_s_matrices(s_dict, [((0, "P1", 1), (1, "P0", 0))], 2)
    assert set(zero_modes) == set(s_dict)
    # The same pair connected twice: the second time changes nothing.
    once = ext._connect_s_matrices(s_dict, [((0, "P1", 1), (1, "P0", 1))], 2)
    twice = ext._connect_s_matrices(s_dict, [((0, "P1", 1), (1, "P0", 1))] * 2, 2)
    assert set(once) == set(twice)
    for key in once:
        np.testing.assert_array_equal(once[key], twice[key])


def test_reflections_only_give_zero_cross_elements():
    s_dict = {((0, "A@0"), (0, "A@0")): [0.5], ((0, "B@0"), (0, "B@0")): [0.25],
              ((1, "C@0"), (1, "C@0")): [0.1j], ((1, "D@0"), (1, "D@0")): [0.2]}
    result = ext._connect_s_matrices(s_dict, [((0, "B", 1), (1, "C", 1))], 2)
    assert set(result) == {((0, "A@0"), (0, "A@0")), ((0, "A@0"), (1, "D@0")),
                           ((1, "D@0"), (0, "A@0")), ((1, "D@0"), (1, "D@0"))}
    np.testing.assert_array_equal(result[((0, "A@0"), (0, "A@0"))], [0.5])
    np.testing.assert_array_equal(result[((0, "A@0"), (1, "D@0"))], [0])


def test_sample_inputs():
    values = np.array([0.5 + 0.5j, 1j])
    s_dict = {((0, "A@0"), (0, "B@0")): values, ((0, "B@0"), (0, "A@0")): [1.0, 2.0],
              ((0, "A@0"), (0, "A@0")): (1j, np.float64(3))}
    result = ext._connect_s_matrices(s_dict, [], 1)
    np.testing.assert_array_equal(result[((0, "A@0"), (0, "B@0"))], values)
    np.testing.assert_array_equal(result[((0, "B@0"), (0, "A@0"))], [1.0, 2.0])
    np.testing.assert_array_equal(result[((0, "A@0"), (0, "A@0"))], [1j, 3])


def test_element_coupling_two_instances_joins_them():
    # Instances 0 and 1 are one network from the start through the element between them.
    s_dict = {((0, "A@0"), (1, "B@0")): [1.0], ((1, "B@0"), (0, "A@0")): [1.0], **thru(2, 1.0, "C", "D")}
    s_dict[((1, "B@0"), (1, "B@0"))] = [0.0]
    result = ext._connect_s_matrices(s_dict, [((2, "C", 1), (1, "B", 1))], 3)
    np.testing.assert_array_equal(result[((0, "A@0"), (2, "D@0"))], [1.0])
    np.testing.assert_array_equal(result[((2, "D@0"), (0, "A@0"))], [1.0])


def test_huge_mode_count_finishes():
    s_dict = {**thru(0), **thru(1)}
    result = ext._connect_s_matrices(s_dict, [((0, "P1", 2**62), (1, "P0", 2**62))], 2)
    np.testing.assert_array_equal(result[((0, "P0@0"), (1, "P1@0"))], [1])
    assert len(result) == 4


@pytest.mark.parametrize(
    "args, error, message",
    [
        (({}, []), RuntimeError, "Expected 3 arguments, got 2: _connect_s_matrices takes every argument by position, "
         "in the order of its signature (help(tessarindle.extension._connect_s_matrices))."),
        (([], [], 1), TypeError, "Argument 's_dict' must be a dictionary."),
        (({(1, 2, 3): [1]}, [], 1), TypeError, "'s_dict' key must be 2-tuples."),
        (({((0, "P0@0"), (0, "P1@0", 1)): [1]}, [], 1), TypeError, "'s_dict' key elements must be 2-tuples."),
        (({((0, "a"), (0, "b")): 1}, [], 1), TypeError, "'s_dict' value must be a sequence."),
        (({}, 1, 1), TypeError, "Argument 'connections' must be a sequence."),
        (({}, [(1, 2, 3)], 1), TypeError, "'connections' items must be 2-tuples."),
        (({}, [((0, "a", 1), (0, "b"))], 1), TypeError, "'connections' must be tuples of 3-tuples."),
        (({}, [], -1), TypeError, "Argument 'num_instances' must be a non-negative integer."),
        (({}, [], "x"), TypeError, "Argument 'num_instances' must be a non-negative integer."),
        (({((0, "a"), (0, "b")): [1, 2], ((0, "b"), (0, "a")): [1]}, [], 1), RuntimeError,
         "Values in 's_dict' must all have the same length: found 2 and 1."),
        (({((0, "a"), (3, "b")): [1]}, [], 2), RuntimeError,
         "Instance index 3 in 's_dict' is out of range for 2 instances."),
        (({}, [((0, "a", 1), (5, "b", 1))], 2), RuntimeError,
         "Instance index 5 in 'connections' is out of range for 2 instances."),
    ],
)
def test_connection_argument_errors(args, error, message):
    with pytest.raises(error) as info:
        ext._connect_s_matrices(*args)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "args, error",
    [
        (({((0, 1), (0, "b")): [1]}, [], 1), TypeError),
        (({((-1, "a"), (0, "b")): [1]}, [], 1), OverflowError),
        (({((0, "a"), (0, "b")): ["x"]}, [], 1), TypeError),
        (({}, [((0, 1, 1), (0, "b", 1))], 1), TypeError),
        (({}, [((0, "a", -1), (0, "b", 1))], 1), OverflowError),
    ],
)
def test_connection_conversion_errors_pass_through(args, error):
    with pytest.raises(error):
        ext._connect_s_matrices(*args)


def test_connection_refuses_keywords():
    with pytest.raises(TypeError):
        ext._connect_s_matrices({}, [], num_instances=1)


# ---- records ------------------------------------------------------------------------------------

from round_trip import ROUND_TRIPS, import_record, stored_copy  # noqa: E402
from stores import assert_refused_share, json_record  # noqa: E402
from tsr_format import encode_uint, single_record_file  # noqa: E402

STORED = {
    "two-port": lambda: td.SMatrix(
        [1e14, 2e14, 1.5e14],
        {("P0@0", "P1@0"): [0.5, 0.5j, 1 / 3], ("P1@0", "P0@0"): [-0.0, 1e-300, -2], ("P0@0", "P0@0"): [0, 0, 0]},
    ),
    "ports only": lambda: td.SMatrix([1.0], {}, ports={"a": None, "b": None}),
    "no frequencies": lambda: td.SMatrix([], {("x@0", "y@3"): []}),
    "empty": lambda: td.SMatrix([], {}),
}


def assert_same_data(loaded, original):
    np.testing.assert_array_equal(loaded.frequencies, original.frequencies)
    assert list(loaded.elements) == list(original.elements)
    for key, values in original.elements.items():
        np.testing.assert_array_equal(loaded.elements[key].view(np.uint64), values.view(np.uint64))
    assert loaded.ports == original.ports


@ROUND_TRIPS
@pytest.mark.parametrize("make", STORED.values(), ids=STORED.keys())
def test_records_round_trip(tmp_path, round_trip, make):
    original = make()
    loaded = stored_copy(round_trip, tmp_path, original)
    assert_same_data(loaded, original)
    assert repr(loaded) == repr(original)


def test_object_file_keeps_non_finite_samples(tmp_path):
    original = td.SMatrix([np.inf, 1.0], {("a@0", "b@0"): [complex(np.nan, -np.inf), 1]})
    loaded, _ = ROUND_TRIPS.args[1][0](tmp_path, original)
    assert_same_data(loaded, original)


def test_round_trip_inside_a_stored_value(tmp_path):
    original = STORED["two-port"]()
    path = tmp_path / "value.tsr"
    ext.write_tsr(path, {"s": [original]})
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert_same_data(loaded["s"][0], original)
    (value,) = ext._import(byte_repr=ext._export({"s": original})[1])[0]
    assert_same_data(value["s"], original)


def test_json_record():
    s = td.SMatrix([1e14, 2e14], {("a@0", "b@0"): [1, 2j], ("a@0", "a@0"): [0, 1]})
    assert json_record(s) == {
        "type": 27,
        "type_version": "0.0",
        "frequencies": [1e14, 2e14],
        "elements": [[["a@0", "a@0"], [[0.0, 0.0], [1.0, 0.0]]], [["a@0", "b@0"], [[1.0, 0.0], [0.0, 2.0]]]],
        "ports": [["a", None], ["b", None]],
        "properties": None,
    }
    assert json_record(td.SMatrix([], {("a@0", "b@0"): []}))["elements"] == [[["a@0", "b@0"], None]]
    assert json_record(td.SMatrix([], {})) == {
        "type": 27, "type_version": "0.0", "frequencies": [], "elements": [], "ports": [], "properties": None
    }


def s_matrix_record(**change):
    record = {
        "type": 27,
        "type_version": "0.0",
        "frequencies": [1, 2],
        "elements": [[["a@0", "b@0"], [[1, 0], [0, 2]]]],
        "ports": [["a", None], ["b", None]],
        "properties": None,
    }
    record.update(change)
    return record


def test_json_reader_forms():
    s = import_record(s_matrix_record(), 27)
    np.testing.assert_array_equal(s["a@0", "b@0"], [1, 2j])
    # A key given twice collects both sample lists.
    twice = s_matrix_record(elements=[[["a@0", "b@0"], [[1, 0]]], [["a@0", "b@0"], [[3, 4]]]])
    np.testing.assert_array_equal(import_record(twice, 27)["a@0", "b@0"], [1, 3 + 4j])
    empty = import_record(s_matrix_record(frequencies=[], elements=[[["a@0", "b@0"], None]]), 27)
    assert empty.elements[("a@0", "b@0")].shape == (0,)
    props = import_record(s_matrix_record(properties=json_record(td.SMatrix([], {}))["properties"]), 27)
    assert props.ports == {"a": None, "b": None}


def test_json_null_ports_come_back_equal():
    original = td.SMatrix([1.0], {("a@0", "b@0"): [1]})
    (loaded,) = ext._import(byte_repr=ext._export(original)[1])[0]
    assert repr(loaded) == repr(original)
    assert loaded == original


@pytest.mark.parametrize(
    "change, message",
    [
        ({"type": 33}, "Expected type 'SMatrix', found 'ZMatrix'."),
        ({"type": 200}, "Expected type 'SMatrix', found ''."),
        ({"elements": [[["a@0", "b@0"], [[1, 0]]]]}, "S matrix element ('a@0', 'b@0') has 1 values for 2 frequencies."),
        ({"frequencies": [1]}, "S matrix element ('a@0', 'b@0') has 2 values for 1 frequencies."),
        ({"elements": [[["a@0", 5], [[1, 0], [0, 2]]]]}, "type must be string, but is number"),
        ({"elements": [[["a@0", "b@0"], [[1, "x"], [0, 2]]]]}, "type must be number, but is string"),
        ({"elements": [[["a@0", "b@0"], [[1], [0, 2]]]]}, "array index 1 is out of range"),
        ({"frequencies": ["1", 2]}, "type must be number, but is string"),
        ({"ports": [["a"]]}, "array index 1 is out of range"),
    ],
)
def test_json_reader_errors(change, message):
    with pytest.raises(RuntimeError) as info:
        import_record(s_matrix_record(**change), 27)
    assert str(info.value) == message


@pytest.mark.parametrize("key", ["type", "frequencies", "elements", "ports", "properties"])
def test_json_reader_requires_every_key(key):
    record = s_matrix_record()
    del record[key]
    with pytest.raises(RuntimeError, match=f"^key '{key}' not found$"):
        import_record(record, 27)


def doubles(*values):
    return np.array(values, dtype="<f8").tobytes()


def test_object_file_record_bytes():
    body = ext._content_repr(td.SMatrix([1.0, 2.0], {("a@0", "b@0"): [1, 2j]}), include_config=False)[26:]
    expected = (
        b"\x1b" + b"\x02" + doubles(1, 2)
        + b"\x01" + b"\x03a@0\x03b@0" + doubles(1, 0, 0, 2)
        + b"\x00" + b"\x02\x01a\x00\x01b\x00"
    )
    assert body.startswith(expected)
    empty = ext._content_repr(td.SMatrix([], {}), include_config=False)[26:]
    assert empty.startswith(b"\x1b\x00\x00\x00\x00")


def crafted_tsr(tmp_path, body, kind=27):
    path = tmp_path / "crafted.tsr"
    ext.write_tsr(path)
    path.write_bytes(single_record_file(path.read_bytes(), bytes([kind, 0]) + body, kind, 0))
    return path


def test_object_file_later_key_wins(tmp_path):
    element = b"\x03a@0\x03b@0"
    body = b"\x01" + doubles(5) + b"\x02" + element + doubles(1, 1) + element + doubles(2, 2) + b"\x00\x00"
    (s,) = ext.load_full_tsr(crafted_tsr(tmp_path, body), set_config=False)
    np.testing.assert_array_equal(s["a@0", "b@0"], [2 + 2j])
    assert s.ports == {}


@pytest.mark.parametrize(
    "body, message",
    [
        (encode_uint(10**6), "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x01" + doubles(1) + encode_uint(10**6), "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x00\x00" + encode_uint(10**6), "Invalid item count in tsr stream: corrupted or invalid file."),
        (b"\x00\x00\x01\x01a\x05\x00", "Port not found in data: unknown location 0x5"),
    ],
)
def test_object_file_reader_errors(tmp_path, body, message):
    with pytest.raises(RuntimeError) as info:
        ext.load_full_tsr(crafted_tsr(tmp_path, body), set_config=False)
    assert str(info.value) == message


def test_object_file_corrupted_records(tmp_path):
    path = tmp_path / "matrix.tsr"
    original = STORED["two-port"]()
    ext.write_tsr(path, original)
    (loaded,) = ext.load_full_tsr(path, set_config=False)
    assert_same_data(loaded, original)
    data = path.read_bytes()
    record_end = data.index(b"\x02P1\x00") + 5
    rng = np.random.default_rng(5)
    refused = 0
    for _ in range(300):
        damaged = bytearray(data)
        for position in rng.integers(26, record_end, size=rng.integers(1, 3)):
            damaged[position] = int(rng.integers(0, 256))
        path.write_bytes(bytes(damaged))
        try:
            (loaded,) = ext.load_full_tsr(path, set_config=False)
        except RuntimeError:
            refused += 1
            continue
        # Whatever was read is a consistent matrix.
        assert all(v.shape == loaded.frequencies.shape for v in loaded.elements.values())
    # Today 33 of the 300 are refused: most of the record is samples, which take any value; 5 % with margin.
    assert_refused_share(refused, 300, 0.05)


OUT_OF_MEMORY_SCRIPT = """
import resource
import numpy as np
from tessarindle import extension as ext
# Two instances of 200 ports with 400 elements each; joining them needs about 2.5 GB of new
# elements, far beyond the address space left to the process.
m, n = 200, 1000
s_dict = {}
for i in range(2):
    for p in range(m):
        s_dict[((i, f"P{p}@0"), (i, f"P{p}@0"))] = np.full(n, 0.5 + 0j)
        s_dict[((i, f"P{p}@0"), (i, f"P{(p + 1) % m}@0"))] = np.full(n, 0.1 + 0j)
usage = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (usage + 300 * 2**20, resource.RLIM_INFINITY))
try:
    ext._connect_s_matrices(s_dict, [((0, "P0", 1), (1, "P0", 1))], 2)
except MemoryError:
    print("MemoryError")
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_running_out_of_memory_while_connecting_is_a_memory_error():
    result = run_code(OUT_OF_MEMORY_SCRIPT, timeout=300)
    assert result.stdout.strip() == "MemoryError"


@pytest.mark.serial
def test_other_threads_run_while_connecting():
    import threading
    import time

    rng = np.random.default_rng(9)
    rows = columns = 5
    s_dict, connections = {}, []
    for r in range(rows):
        for c in range(columns):
            i = r * columns + c
            data = random_matrix(rng, 4, 2000, 0.2)
            s_dict.update(s_dict_of({i: (["N@0", "E@0", "S@0", "W@0"], data)}))
            if c + 1 < columns:
                connections.append(((i, "E", 1), (i + 1, "W", 1)))
            if r + 1 < rows:
                connections.append(((i, "S", 1), (i + columns, "N", 1)))
    stamps = []
    done = False

    def tick():
        while not done:
            stamps.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=tick)
    thread.start()
    try:
        start = time.perf_counter()
        ext._connect_s_matrices(s_dict, connections, rows * columns)
        end = time.perf_counter()
    finally:
        done = True
        thread.join()
    # With the lock held throughout, no tick could land in the middle half of the call.
    quarter = (end - start) / 4
    assert any(start + quarter < stamp < end - quarter for stamp in stamps)


# ---- mode numbers and keys of one element -------------------------------------------------------


def with_port_a(key):
    return td.SMatrix([1e14], {(key, "b@0"): [0.1], ("b@0", key): [0.1], ("b@0", "b@0"): [0.2]})


@pytest.mark.parametrize("key", ["a@2147483648", "a@02147483648", "a@18446744073709551615"])
def test_mode_numbers_no_port_can_have_are_refused(key):
    message = f"^Port key '{key}' names a mode above the largest mode number, 2147483647\\.$"
    with pytest.raises(ValueError, match=message):
        with_port_a(key)
    with pytest.raises(ValueError, match=message):
        td.PoleResidueMatrix([-1 + 1j], {(key, "b@0"): [1, 0]})
    # Beyond 64 bits the text after the "@" is no mode: the whole key is a port's name.
    assert "a@99999999999999999999" in with_port_a("a@99999999999999999999").ports


@pytest.mark.serial
@pytest.mark.parametrize("key", ["a@16777216", "a@2147483647"])
def test_conversions_cost_follows_the_ports_not_the_mode_number(tmp_path, key):
    # Port a has every mode up to the one named: several modes, which the conversions refuse.
    # Before, they made a key per mode first (58 s and 1 GB for 16777216, MemoryError beyond).
    s = with_port_a(key)
    start = time.process_time()
    for convert, noun in ((td.s_to_z_matrix, "Z"), (td.s_to_y_matrix, "Y")):
        with pytest.raises(RuntimeError, match=f"^S matrix has multi-mode ports; cannot convert to {noun} matrix\\.$"):
            convert(s)
    assert time.process_time() - start < 1
    if key == "a@2147483647":  # 2^31 + 1 ports: more than a Touchstone reader takes
        with pytest.raises(RuntimeError, match="^S matrix of 2147483649 port modes is too large for a Touchstone file\\.$"):
            s.write_snp(tmp_path / "x.s2p")
        assert time.process_time() - start < 1
    np.testing.assert_allclose(td.s_to_z_matrix(with_port_a("a@0"))["a", "b"], td.s_to_z_matrix(
        td.SMatrix([1e14], {("a@0", "b@0"): [0.1], ("b@0", "a@0"): [0.1], ("b@0", "b@0"): [0.2]}))["a", "b"])


# Two keys of other texts that name one element: write_snp wrote one of their values.
ONE_ELEMENT = {
    "bare name and mode 0": (("a", "b@0"), ("a@0", "b@0")),
    "leading zero": (("a@0", "b@0"), ("a@00", "b@0")),
    "output side": (("b@0", "a@7"), ("b@0", "a@007")),
    "name holding an @": (("a@x", "b"), ("a@x@0", "b@0")),
}


@pytest.mark.parametrize("first, second", ONE_ELEMENT.values(), ids=ONE_ELEMENT.keys())
def test_keys_naming_one_element_are_refused(tmp_path, first, second):
    # Named in key order, whichever the dict gives first.
    message = re.escape(f"Element keys {min(first, second)!r} and {max(first, second)!r} name the same element.")
    for elements in ({first: [0.25], second: [0.5]}, {second: [0.5], first: [0.25]}):
        with pytest.raises(ValueError, match=f"^{message}$"):
            td.SMatrix([1e14], elements)
    # Each alone is taken; the same key twice keeps the first value, as before.
    for key in (first, second):
        assert list(td.SMatrix([1e14], {key: [0.5]}).elements) == [key]
    # A stored record may hold both: the Touchstone writer refuses it, writing nothing.
    record = s_matrix_record(frequencies=[1e14], elements=[[list(first), [[0.25, 0]]], [list(second), [[0.5, 0]]]],
                             ports=[[name, None] for name in sorted({k.rsplit("@", 1)[0] if k[-1].isdigit() and "@" in k
                                                                     else k for k in first + second})])
    s = import_record(record, 27)
    path = tmp_path / "out.s2p"
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        s.write_snp(path)
    assert not path.exists()
