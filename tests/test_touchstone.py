import os
import warnings

import numpy as np
import pytest

import tessarindle as td
from stores import assert_refused_share
from tessarindle import extension as ext


@pytest.fixture
def write_file(tmp_path):
    """Writes text (or bytes) to a new file and returns its path as str."""
    counter = iter(range(10**6))

    def write(content, name=None):
        path = tmp_path / (name or f"file{next(counter)}.snp")
        if isinstance(content, str):
            content = content.encode()
        path.write_bytes(content)
        return str(path)

    return write


def load(path):
    """load_snp with the RuntimeWarnings it issues."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        s, f = ext.load_snp(path)
    return s, f, [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]


def polar(magnitude, degrees):
    return magnitude * np.exp(1j * np.deg2rad(degrees))


TWO_PORT_ROWS = [
    [100, -1, 10, -2, 20, -3, 30, -4, 40],
    [200, -5, 50, -6, 60, -7, 70, -8, 80],
]


def rows_text(rows):
    return "\n".join(" ".join(str(v) for v in row) for row in rows) + "\n"


def test_version1_two_port_db_with_exchange(write_file):
    path = write_file("! a comment\n# MHz S DB R 75\n" + rows_text(TWO_PORT_ROWS))
    s, f, caught = load(path)
    assert caught == []
    np.testing.assert_allclose(f, [100e6, 200e6])
    for k, row in enumerate(TWO_PORT_ROWS):
        p = [polar(10 ** (row[i] / 20), row[i + 1]) for i in (1, 3, 5, 7)]
        # The file order S11, S21, S12, S22 becomes the matrix rows.
        np.testing.assert_allclose(s[k], [[p[0], p[2]], [p[1], p[3]]], atol=1e-15)
    assert s.dtype == np.complex128 and f.dtype == np.float64


def test_version2_two_port_without_exchange(write_file):
    text = (
        "[Version] 2.0\n# MHz S DB R 75\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
        "[Reference] 75 75\n[Network Data]\n" + rows_text(TWO_PORT_ROWS) + "[End]\n"
    )
    s, f, caught = load(write_file(text))
    assert caught == []
    for k, row in enumerate(TWO_PORT_ROWS):
        p = [polar(10 ** (row[i] / 20), row[i + 1]) for i in (1, 3, 5, 7)]
        np.testing.assert_allclose(s[k], [[p[0], p[1]], [p[2], p[3]]], atol=1e-15)


@pytest.mark.parametrize(
    "unit, factor", [("Hz", 1), ("kHz", 1e3), ("MHz", 1e6), ("GHz", 1e9), ("THz", 1e12), ("PHz", 1e15), ("", 1e9)]
)
@pytest.mark.parametrize("version", [1, 2])
def test_units(write_file, unit, factor, version):
    data = "1.5 0.5 0.25\n2.5 0.5 0.25\n"
    if version == 1:
        text = f"# {unit} S RI\n" + data
    else:
        text = f"[Version] 2.0\n# {unit} RI\n[Number of Ports] 1\n[Network Data]\n{data}[End]\n"
    s, f, caught = load(write_file(text))
    assert caught == []
    np.testing.assert_allclose(f, [1.5 * factor, 2.5 * factor])
    np.testing.assert_allclose(s[:, 0, 0], [0.5 + 0.25j] * 2)


@pytest.mark.parametrize(
    "option, expected",
    [
        ("RI", 0.5 + 0.25j),
        ("MA", polar(0.5, 0.25)),
        ("DB", polar(10 ** (0.5 / 20), 0.25)),
        ("", polar(0.5, 0.25)),
    ],
)
@pytest.mark.parametrize("version", [1, 2])
def test_formats(write_file, option, expected, version):
    if version == 1:
        text = f"# GHz S {option}\n1 0.5 0.25\n"
    else:
        text = f"[Version] 2.0\n# GHz S {option}\n[Number of Ports] 1\n[Network Data]\n1 0.5 0.25\n[End]\n"
    s, f, _ = load(write_file(text))
    np.testing.assert_allclose(s[0, 0, 0], expected, rtol=1e-15)


def test_version1_three_port_over_three_lines(write_file):
    values = np.arange(1, 19, dtype=float)
    lines = [[1.0, *values[:6]], values[6:12], values[12:]]
    second = [[2.0, *(-values[:6])], -values[6:12], -values[12:]]
    s, f, caught = load(write_file("# Hz S RI\n" + rows_text(lines + second)))
    assert caught == []
    assert s.shape == (2, 3, 3)
    expected = (values[0::2] + 1j * values[1::2]).reshape(3, 3)
    np.testing.assert_allclose(s[0], expected)
    np.testing.assert_allclose(s[1], -expected)


@pytest.mark.parametrize("keyword", ["[NUMBER OF PORTS]", "[Number of Ports]", "[Number  of\tPorts]"])
def test_keywords_ignore_case_and_blanks(write_file, keyword):
    text = f"[Version] 2.0\n# Hz S RI\n{keyword} 1\n[Network Data]\n1 2 3\n[End]\n"
    s, f, caught = load(write_file(text))
    assert caught == [] and s.shape == (1, 1, 1)


def test_upper_matrix_format(write_file):
    pairs = " ".join(f"{v} 0" for v in [11, 12, 13, 22, 23, 33])
    text = f"[Version] 2.0\n# Hz S RI\n[Number of Ports] 3\n[Matrix Format] Upper\n[Network Data]\n1 {pairs}\n[End]\n"
    s, _, _ = load(write_file(text))
    np.testing.assert_array_equal(s[0].real, [[11, 12, 13], [12, 22, 23], [13, 23, 33]])


def test_lower_matrix_format(write_file):
    pairs = " ".join(f"{v} 1" for v in [11, 21, 22, 31, 32, 33])
    text = f"[Version] 2.0\n# Hz S RI\n[Number of Ports] 3\n[Matrix Format] lower\n[Network Data]\n1 {pairs}\n[End]\n"
    s, _, _ = load(write_file(text))
    np.testing.assert_array_equal(s[0].real, [[11, 21, 31], [21, 22, 32], [31, 32, 33]])


@pytest.mark.parametrize("content", ["", "! only a comment\n", "# GHz S RI\n", "  \n\n"])
def test_empty_files(write_file, content):
    s, f, caught = load(write_file(content))
    assert s.shape == (0, 0, 0) and f.shape == (0,)
    assert caught == []


V2_HEADER = "[Version] 2.0\n# Hz S RI\n[Number of Ports] 1\n"


def warning_cases():
    """(file text, warnings expected in order, frequencies expected)."""
    return [
        ("# Hz S RI R\n1 2 3\n", ["Malformed option line in '{P}': missing reference resistance."], [1]),
        ("# Hz S RI Q\n1 2 3\n", ["Malformed option line in '{P}': 'q' is not a recognized value."], [1]),
        ("# Hz S RI\n# GHz nonsense\n1 2 3\n", [], [1]),
        (V2_HEADER + "[Network Data]\n1 2 3\n[End]\nextra\n", ["Contents after [end] keyword ignored in '{P}'."], [1]),
        ("# Hz S RI\n1 2 3\n2 2 3\n1 9 9 9 9\n5 0 0 0 0\n",
         ["Noise data from file '{P}' not currently supported."], [1, 2]),
        ("# Hz S RI\n1 1 2 3 4 5 6 7 8\n2 1 2 3 4 5 6 7 8\n1 0 0 0 0\n",
         ["Noise data from file '{P}' not currently supported."], [1, 2]),
        ("[Version] 2.0\n# Hz S RI\n[Number of Ports] 1\n[Number of Frequencies] 5\n[Network Data]\n"
         "1 0 0\n2 0 0\n3 0 0\n4 0 0\n[End]\n", ["Expected 5 frequencies in file '{P}', but 4 found."], [1, 2, 3, 4]),
        ("[Version] 3.0\n# Hz S RI\n[Number of Ports] 1\n[Network Data]\n1 0 0\n[End]\n",
         ["File '{P}' has unexpected version 3.0. Assuming version 2.0."], [1]),
        (V2_HEADER + "[Number of Ports] 1\n[Network Data]\n1 0 0\n[End]\n",
         ["File '{P}' has multiple number of ports keywords."], [1]),
        (V2_HEADER + "[Two-Port Data Order] 12_21\n[Network Data]\n1 0 0\n[End]\n",
         ["Invalid two-port order setting for 1 ports in file '{P}.'"], [1]),
        ("[Version] 2.0\n[Number of Ports] 2\n[Two-Port Data Order] 13_31\n[End]\n",
         ["Invalid two-port order setting in file '{P}': 13_31"], []),
        (V2_HEADER + "[Matrix Format] Diagonal\n[Network Data]\n1 0 0\n[End]\n",
         ["Invalid matrix format in file '{P}': diagonal (expected full, upper, or lower)."], [1]),
        (V2_HEADER + "[Mixed-Mode Order] D2,1 C2,1\n[Network Data]\n1 0 0\n[End]\n",
         ["Mixed-mode order from file '{P}' not currently supported."], [1]),
        (V2_HEADER + "[Network Data]\n1 0 0\n[Number of Noise Frequencies] 2\n[Noise Data]\n1 2 3 4 5\n[End]\n",
         ["Number of noise frequencies from file '{P}' not currently supported.",
          "Noise data from file '{P}' not currently supported."], [1]),
        (V2_HEADER + "[Begin Information]\nanything at all\n[End Information]\n[Network Data]\n1 0 0\n[End]\n", [], [1]),
        (V2_HEADER + "[Strange Keyword] 4 5\n[Network Data]\n1 0 0\n[End]\n",
         ["Unrecognized keyword [strangekeyword] in file '{P}': skipping to next keyword."], [1]),
        (V2_HEADER + "[Network Data]\n1 0 0\n3 0 0\n2 0 0\n[End]\n",
         ["Invalid network data format in file '{P}' detected. Parsing stopped at frequency << 2 Hz "
          "(file position 72 bytes)."], [1, 3]),
    ]


@pytest.mark.parametrize("text, expected, frequencies", warning_cases())
def test_warnings(write_file, text, expected, frequencies):
    path = write_file(text)
    s, f, caught = load(path)
    assert caught == [e.replace("{P}", path) for e in expected]
    np.testing.assert_array_equal(f, frequencies)


def error_cases():
    """(file text, error message)."""
    return [
        ("# Hz S RI\n1 2 3!x\n", "Invalid floating point value in file '{P}', line 2: 3!x"),
        ("# Hz Y RI\n1 2 3\n", "Currently, only S parameters are supported in snp files."),
        (V2_HEADER + "[Network Data]\n1 0 0\n", "Unexpected end of file '{P}' reached while reading."),
        (V2_HEADER + "[Network Data]\n1 0\n", "Unexpected end of file '{P}'."),
        ("[Version] 2.0\n# Hz S RI\n[Network Data]\n1 0 0\n[End]\n", "Missing number of ports in file '{P}'."),
        (V2_HEADER + "[Network Data]\n1 0 0 2 0 0\n[End]\n", "Invalid network data format in file '{P}', line 5."),
        (V2_HEADER + "[Network Data]\n1 0 0\n[Network Data]\n[End]\n",
         "File '{P}' has multiple network data keywords."),
        ("[Version] 2.0\n[Number of Ports] 3\n[Reference] 50 50\n[End]\n",
         "Invalid number of reference values in file '{P}': expected 3, but found 2."),
        ("[Version] 2.0\n[Number of Ports] 3\n[Reference] 50 0 50\n[End]\n", "Invalid reference value in file '{P}': 0"),
        ("[Version] 2.0\n[Number of Ports\n", "Keyword missing closing bracket in '{P}': [numberofports"),
        ("[Version] 2.0\n[Number of Ports]\n", "Expected value after keyword [numberofports] in file '{P}'."),
        ("[Version] 2.0\n[Number of Ports] two\n[End]\n", "Invalid unsigned integer value in file: two"),
        ("[Version] 2.0\n1 2 3\n", "Unexpected value in '{P}': 1 at position 15 bytes."),
        ("# Hz S RI\n1 2 3 4\n", "Invalid network data format in file '{P}', line 2."),
        ("# Hz S RI\n1 1 2 3 4 5 6\n", "Invalid matrix size in file '{P}': 3 is not a perfect square."),
        ("# Hz S RI\n1 1 2 3 4 5 6 7 8\n2 1 2\n", "Invalid network data format in file '{P}', line 3."),
        # A port count that wraps, one far beyond what the file holds, and one after the data.
        ("[Version] 2.0\n[Number of Ports] -1\n[Network Data]\n1 0 0\n[End]\n",
         "Invalid number of ports in file '{P}': -1"),
        ("[Version] 2.0\n[Number of Ports] 100000000000\n[Network Data]\n1 0 0\n[End]\n",
         "Invalid number of ports in file '{P}': 100000000000"),
        (V2_HEADER + "[Network Data]\n1 0 0\n[Number of Ports] 2\n[End]\n",
         "Number of ports given after the network data in file '{P}'."),
        # A second block of version 1 rows could change the port count.
        ("# Hz S RI\n1 0 0\n2 0 0\n1 0 0\n# Hz\n5 1 1 1 1 1 1 1 1\n", "File '{P}' has multiple network data keywords."),
    ]


@pytest.mark.parametrize("text, message", error_cases())
def test_errors(write_file, text, message):
    path = write_file(text)
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # warnings recorded before the error are not issued
        with pytest.raises(RuntimeError) as info:
            ext.load_snp(path)
        assert str(info.value) == message.replace("{P}", path)
        with pytest.raises(RuntimeError) as info:
            td.SMatrix.load_snp(path)
        assert str(info.value) == message.replace("{P}", path)


def test_two_frequencies_on_one_line_warn_then_fail(write_file):
    path = write_file(V2_HEADER + "[Network Data]\n1 0 0 2 0 0\n[End]\n")
    with pytest.raises(RuntimeError):
        ext.load_snp(path)


def test_declared_frequency_count_far_too_large_is_only_a_hint(write_file):
    text = "[Version] 2.0\n# Hz\n[Number of Ports] 1\n[Number of Frequencies] 18446744073709551615\n[Network Data]\n1 2 3\n[End]\n"
    s, f, caught = load(write_file(text))
    np.testing.assert_array_equal(f, [1])
    assert len(caught) == 1 and caught[0].startswith("Expected 18446744073709551615 frequencies")


def test_missing_file(tmp_path):
    path = str(tmp_path / "absent.s2p")
    with pytest.raises(FileNotFoundError, match=rf"^\[Errno 2\] No such file or directory: '{path}'$"):
        ext.load_snp(path)


def test_directory_read_error(tmp_path):
    with pytest.raises(IsADirectoryError, match=r"^\[Errno 21\] Is a directory: "):
        ext.load_snp(str(tmp_path))


def test_path_like_and_bytes_file_names(write_file):
    path = write_file("# Hz S RI\n1 2 3\n")
    for name in (path, path.encode(), __import__("pathlib").Path(path)):
        s, f = ext.load_snp(name)
        assert s.shape == (1, 1, 1)


# ---- SMatrix.load_snp ---------------------------------------------------------------------------


THREE_PORT = "# Hz S RI\n" + rows_text([[1, *range(1, 19)]])


def test_s_matrix_default_port_names(write_file):
    m = td.SMatrix.load_snp(write_file("# Hz S RI\n1 1 0 2 0 3 0 4 0\n"))
    assert m.ports == {"P0": None, "P1": None}
    # S21 (second pair, exchanged into row 1 column 0) is the element from P0 to P1.
    np.testing.assert_array_equal(m["P0@0", "P1@0"], [2])
    np.testing.assert_array_equal(m["P1@0", "P0@0"], [3])
    assert len(m.elements) == 4


def test_s_matrix_port_list_with_modes(write_file):
    m = td.SMatrix.load_snp(write_file(THREE_PORT), ports=["A", ("B", 2)])
    assert m.ports == {"A": None, "B": None}
    assert sorted(m.elements) == sorted((i, o) for i in ["A@0", "B@0", "B@1"] for o in ["A@0", "B@0", "B@1"])
    # S13: row 1 (output A@0), column 3 (input B@1).
    np.testing.assert_array_equal(m["B@1", "A@0"], [5 + 6j])


def test_s_matrix_of_empty_file(write_file):
    m = td.SMatrix.load_snp(write_file(""))
    assert m.ports == {} and m.elements == {} and m.frequencies.shape == (0,)


@pytest.mark.parametrize(
    "ports, error, message",
    [
        (["A", ("B", 3)], RuntimeError, "Number of port modes does not match the number in file '{P}': expected 3 port modes."),
        ([("A", 2**64 - 1), ("B", 4)], RuntimeError,
         "Number of port modes does not match the number in file '{P}': expected 3 port modes."),
        (5, TypeError, "'ports' must be a sequence of strings."),
        (["A", 5], TypeError, "'ports[1]' is not a string or tuple[string, int]."),
        ([("A", "B")], TypeError, "'ports[0]' is not a string or tuple[string, int]."),
        ([("A", 1, 2)], TypeError, "'ports[0]' is not a string or tuple[string, int]."),
        ([("A", -1)], ValueError, "Number of modes in 'ports[0]' must be a non-negative integer."),
        ([("A", 2**70)], ValueError, "Number of modes in 'ports[0]' must be a non-negative integer."),
    ],
)
def test_s_matrix_port_list_errors(write_file, ports, error, message):
    path = write_file(THREE_PORT)
    with pytest.raises(error) as info:
        td.SMatrix.load_snp(path, ports=ports)
    assert str(info.value) == message.replace("{P}", path)


class BrokenLength:
    def __getitem__(self, index):
        return "A"

    def __len__(self):
        raise ValueError("no length")


def test_s_matrix_port_list_without_length(write_file):
    with pytest.raises(RuntimeError, match="^Unable to get lenght of 'ports'.$"):
        td.SMatrix.load_snp(write_file(THREE_PORT), ports=BrokenLength())


# ---- writer -------------------------------------------------------------------------------------


def test_exact_text_of_a_two_port(tmp_path):
    m = td.SMatrix(
        [2e9, 1e9],
        {("P0@0", "P0@0"): [0.1, 0.5j], ("P0@0", "P1@0"): [1, -1], ("P1@0", "P0@0"): [0.25 + 0.5j, 2]},
    )
    path = tmp_path / "two.s2p"
    assert m.write_snp(str(path)) is m
    assert path.read_text() == (
        "[Version] 2.0\n! Port[1] = P0@0\n! Port[2] = P1@0\n# Hz S RI\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
        "[Number of Frequencies] 2\n[Network Data]\n"
        "1000000000 0 0.5 2 0 -1 0 0 0\n"
        "2000000000 0.1 0 0.25 0.5 1 0 0 0\n"
        "[End]\n"
    )
    back = td.SMatrix.load_snp(str(path))
    np.testing.assert_array_equal(back.frequencies, [1e9, 2e9])
    np.testing.assert_array_equal(back["P0@0", "P1@0"], [-1, 1])
    np.testing.assert_array_equal(back["P1@0", "P0@0"], [2, 0.25 + 0.5j])


def test_write_three_ports_and_number_format(tmp_path):
    m = td.SMatrix([2.5e-20], {("a@0", "b@0"): [0.1], ("c@0", "c@0"): [1 / 3]})
    path = tmp_path / "three.s3p"
    m.write_snp(path)
    text = path.read_text()
    assert "[Two-Port Data Order]" not in text
    assert "\n2.5e-20 0 0 0 0 0 0 0.1 0 0 0 0 0 0 0 0 0 0.3333333333333333 0\n" in text


def test_write_and_read_back_multimode_ports(tmp_path):
    rng = np.random.default_rng(3)
    keys = ["A@0", "A@1", "B@0"]
    frequencies = [3e9, 1e9, 2e9]
    elements = {(i, o): rng.normal(size=3) + 1j * rng.normal(size=3) for i in keys for o in keys}
    m = td.SMatrix(frequencies, elements)
    path = str(tmp_path / "mm.s3p")
    m.write_snp(path)
    back = td.SMatrix.load_snp(path, ports=[("A", 2), "B"])
    order = np.argsort(frequencies)
    np.testing.assert_array_equal(back.frequencies, np.array(frequencies)[order])
    for key, values in elements.items():
        np.testing.assert_allclose(back[key], values[order], rtol=1e-15)


def test_write_with_no_ports_then_read_back_fails(tmp_path):
    path = str(tmp_path / "none.snp")
    td.SMatrix([1.0, 2.0], {}).write_snp(path)
    assert open(path).read().endswith("[Network Data]\n1 \n2 \n[End]\n".replace(" \n", "\n"))
    with pytest.raises(RuntimeError, match="Missing number of ports"):
        ext.load_snp(path)


def test_many_ports_without_frequencies_read_back(tmp_path):
    path = str(tmp_path / "wide.snp")
    td.SMatrix([], {(f"P{i}@0", f"P{i}@0"): [] for i in range(40)}).write_snp(path)
    s, f = ext.load_snp(path)
    assert s.shape == (0, 40, 40)
    assert len(td.SMatrix.load_snp(path).elements) == 1600


def test_write_without_frequencies(tmp_path):
    path = tmp_path / "empty.s1p"
    td.SMatrix([], {("a@0", "a@0"): []}).write_snp(path)
    assert path.read_text() == (
        "[Version] 2.0\n! Port[1] = a@0\n# Hz S RI\n[Number of Ports] 1\n[Number of Frequencies] 0\n[Network Data]\n"
        "[End]\n"
    )


def test_repeated_frequency_stops_reading_back(tmp_path):
    path = str(tmp_path / "repeat.s1p")
    td.SMatrix([1.0, 1.0], {("a@0", "a@0"): [1, 2]}).write_snp(path)
    s, f, caught = load(path)
    assert len(f) == 1
    assert caught == [
        f"Invalid network data format in file '{path}' detected. Parsing stopped at frequency << 1 Hz "
        "(file position 108 bytes).",
        f"Expected 2 frequencies in file '{path}', but 1 found.",
    ]


def test_eleven_ports_are_numbered_by_key_order(tmp_path):
    data = "# Hz S RI\n1 " + " ".join(f"{k} 0" for k in range(121)) + "\n"
    path = tmp_path / "eleven.s11p"
    path.write_text(data)
    m = td.SMatrix.load_snp(str(path))
    out = str(tmp_path / "again.s11p")
    m.write_snp(out)
    s, _ = ext.load_snp(out)
    original, _ = ext.load_snp(str(path))
    order = [0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9]
    np.testing.assert_array_equal(s[0], original[0][np.ix_(order, order)])


def test_write_errors(tmp_path):
    m = td.SMatrix([1.0], {("a@0", "a@0"): [1]})
    bad = str(tmp_path / "missing" / "x.s1p")
    with pytest.raises(FileNotFoundError, match=rf"^\[Errno 2\] No such file or directory: '{bad}'$"):
        m.write_snp(bad)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
@pytest.mark.parametrize("frequencies", [1, 20000])
def test_write_to_full_disk_is_an_error(frequencies):
    m = td.SMatrix(np.arange(1, frequencies + 1), {("a@0", "b@0"): np.ones(frequencies)})
    with pytest.raises(RuntimeError, match="^Error (writing|closing) '/dev/full'.$"):
        m.write_snp("/dev/full")


# ---- robustness ---------------------------------------------------------------------------------


def sample_files():
    """Two small files, with the frequencies and matrices they hold."""
    v1 = "! header\n# GHz S MA R 50\n" + rows_text(
        [[1, 0.1, 10, 0.9, -20, 0.9, -20, 0.1, 5], [2, 0.2, 11, 0.8, -30, 0.8, -30, 0.2, 6]]
    )
    v1_values = [
        [[polar(0.1, 10), polar(0.9, -20)], [polar(0.9, -20), polar(0.1, 5)]],
        [[polar(0.2, 11), polar(0.8, -30)], [polar(0.8, -30), polar(0.2, 6)]],
    ]
    v2 = (
        "[Version] 2.0\n# Hz S RI\n[Number of Ports] 3\n[Matrix Format] Upper\n[Number of Frequencies] 2\n"
        "[Reference] 50 50 50\n[Network Data]\n1 " + " ".join(["0.1 0.2"] * 6) + "\n2 " + " ".join(["0.3 0.4"] * 6)
        + "\n[End]\n"
    )
    v2_values = [np.full((3, 3), 0.1 + 0.2j), np.full((3, 3), 0.3 + 0.4j)]
    return [(v1, [1e9, 2e9], v1_values), (v2, [1, 2], v2_values)]


# The shares of truncations and of changed copies that each file's readers must refuse. Today the
# first file's readers refuse 54 of 87 truncations (an empty or header-only file is valid, and so is
# a cut after a whole row or after the first value pair) and 159 of 200 changes; the second's 232 of
# 234 truncations (the empty file and the cut before the end marker's newline load) and 149 of 200.
REFUSED_SHARES = [(0.4, 0.5), (0.9, 0.5)]


@pytest.mark.parametrize("index", [0, 1])
def test_truncated_and_corrupted_files_fail_cleanly(write_file, index):
    text, frequencies, values = sample_files()[index]
    data = text.encode()
    for reader in (ext.load_snp, td.SMatrix.load_snp):
        loaded = reader(write_file(data))
        if reader is ext.load_snp:
            np.testing.assert_allclose(loaded[0], values, rtol=1e-14)
            np.testing.assert_allclose(loaded[1], frequencies, rtol=1e-14)
        else:
            np.testing.assert_allclose(loaded.frequencies, frequencies, rtol=1e-14)
            for out in range(len(values[0])):
                for inp in range(len(values[0])):
                    element = [matrix[out][inp] for matrix in values]
                    np.testing.assert_allclose(loaded[f"P{inp}@0", f"P{out}@0"], element, rtol=1e-14)
    rng = np.random.default_rng(index)
    truncations = [data[:cut] for cut in range(len(data))]
    changes = []
    for _ in range(200):
        corrupted = bytearray(data)
        for position in rng.integers(0, len(data), size=rng.integers(1, 4)):
            corrupted[position] = int(rng.choice(list(b"[]#!-09eE.\n \x00\xff@")))
        changes.append(bytes(corrupted))
    noise = bytes(rng.integers(0, 256, size=4000, dtype=np.uint8))

    def refusals(variants):
        """How many of the variants each reader refuses."""
        refused = {ext.load_snp: 0, td.SMatrix.load_snp: 0}
        for content in variants:
            path = write_file(content)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                for reader in refused:
                    try:
                        result = reader(path)
                    except RuntimeError:
                        refused[reader] += 1
                        continue
                    if reader is ext.load_snp:
                        s, f = result
                        assert s.shape[0] == f.shape[0] and s.shape[1] == s.shape[2]
        return refused.values()

    truncations_share, changes_share = REFUSED_SHARES[index]
    for refused in refusals(truncations):
        assert_refused_share(refused, len(truncations), truncations_share)
    for refused in refusals(changes):
        assert_refused_share(refused, len(changes), changes_share)
    assert list(refusals([noise])) == [1, 1]


def test_many_comment_marks_do_not_exhaust_the_stack(write_file):
    path = write_file("# Hz S RI\n" + "! " * 200000 + "\n1 2 3\n")
    s, f, _ = load(path)
    np.testing.assert_array_equal(f, [1])


# ---- interoperability ---------------------------------------------------------------------------


def test_files_written_here_are_read_by_scikit_rf(tmp_path):
    skrf = pytest.importorskip("skrf")
    rng = np.random.default_rng(11)
    keys = ["P0@0", "P1@0", "P2@0"]
    frequencies = np.array([1e9, 1.5e9, 2e9, 4e9])
    elements = {(i, o): rng.normal(size=4) + 1j * rng.normal(size=4) for i in keys for o in keys}
    path = tmp_path / "ours.s3p"
    td.SMatrix(frequencies, elements).write_snp(path)
    network = skrf.Network(str(path))
    np.testing.assert_allclose(network.f, frequencies)
    for r, out_key in enumerate(keys):
        for c, in_key in enumerate(keys):
            np.testing.assert_allclose(network.s[:, r, c], elements[(in_key, out_key)], rtol=1e-14)


@pytest.mark.parametrize("form", ["ri", "ma", "db"])
@pytest.mark.parametrize("ports", [1, 2, 4])
def test_files_written_by_scikit_rf_are_read_here(tmp_path, form, ports):
    skrf = pytest.importorskip("skrf")
    rng = np.random.default_rng(ports)
    s = 0.5 * (rng.normal(size=(5, ports, ports)) + 1j * rng.normal(size=(5, ports, ports)))
    frequency = skrf.Frequency.from_f([1, 2, 3, 5, 8], unit="GHz")
    network = skrf.Network(frequency=frequency, s=s, z0=50)
    network.write_touchstone(str(tmp_path / "theirs"), form=form)
    path = str(tmp_path / f"theirs.s{ports}p")
    values, frequencies, caught = load(path)
    assert caught == []
    np.testing.assert_allclose(frequencies, [1e9, 2e9, 3e9, 5e9, 8e9])
    np.testing.assert_allclose(values, s, rtol=1e-9, atol=1e-12)
    m = td.SMatrix.load_snp(path)
    np.testing.assert_allclose(m[f"P{ports - 1}@0", "P0@0"], s[:, 0, ports - 1], rtol=1e-9)


def test_warning_with_bytes_that_are_not_utf8(write_file):
    path = write_file(b"# Hz S RI \xff\n1 2 3\n")
    s, f, caught = load(path)
    assert caught == [f"Malformed option line in '{path}': '\ufffd' is not a recognized value."]
    np.testing.assert_array_equal(f, [1])


# ---- port names in comment lines ----------------------------------------------------------------


def random_elements(keys, count, seed):
    rng = np.random.default_rng(seed)
    return {(i, o): rng.normal(size=count) + 1j * rng.normal(size=count) for i in keys for o in keys}


@pytest.mark.parametrize(
    "keys",
    [
        [f"P{i}@0" for i in range(12)],
        [f"A@{m}" for m in range(11)] + ["B@0", "a b@0", "x@y@0", "x@y@1"],
    ],
    ids=["twelve ports", "eleven modes"],
)
def test_more_than_ten_ports_keep_their_data_through_a_round_trip(tmp_path, keys):
    frequencies = np.array([2e9, 1e9, 3e9])
    elements = random_elements(keys, 3, len(keys))
    m = td.SMatrix(frequencies, elements)
    path = str(tmp_path / "wide.snp")
    m.write_snp(path)
    back = td.SMatrix.load_snp(path)
    assert back.ports == {key.rsplit("@", 1)[0]: None for key in keys}
    assert sorted(back.elements) == sorted(elements)
    order = np.argsort(frequencies)
    for key, values in elements.items():
        np.testing.assert_allclose(back[key], values[order], rtol=1e-15)


def test_written_port_comments_come_before_the_option_line(tmp_path):
    keys = [f"P{i}@0" for i in range(12)]
    path = tmp_path / "twelve.s12p"
    td.SMatrix([1e9], random_elements(keys, 1, 0)).write_snp(path)
    lines = path.read_text().splitlines()
    assert lines[0] == "[Version] 2.0"
    assert lines[1:13] == [f"! Port[{i + 1}] = {key}" for i, key in enumerate(sorted(keys))]
    assert lines[13] == "# Hz S RI"


@pytest.mark.parametrize(
    "keys",
    [["a\nb@0", "c@0"], [" a@0", "c@0"], ["a@0 ", "c@0"], ["a\tb@0", "c@0"]],
    ids=["line break", "leading blank", "trailing blank", "tab"],
)
def test_keys_that_a_comment_line_cannot_carry_are_not_written(tmp_path, keys):
    elements = random_elements(keys, 2, 1)
    path = tmp_path / "odd.s2p"
    td.SMatrix([1e9, 2e9], elements).write_snp(path)
    assert "!" not in path.read_text()
    back = td.SMatrix.load_snp(str(path))
    assert back.ports == {"P0": None, "P1": None}
    ordered = sorted(keys)
    for (i, o), values in elements.items():
        np.testing.assert_allclose(back[f"P{ordered.index(i)}@0", f"P{ordered.index(o)}@0"], values, rtol=1e-15)


def test_keys_without_a_mode_are_written_and_read_as_default_names(tmp_path):
    m = td.SMatrix([1e9], {("in", "out"): [0.5], ("out", "in"): [0.25j]})
    path = tmp_path / "named.s2p"
    m.write_snp(path)
    assert "! Port[1] = in\n! Port[2] = out\n" in path.read_text()
    back = td.SMatrix.load_snp(str(path))
    assert back.ports == {"P0": None, "P1": None}
    np.testing.assert_allclose(back["P0@0", "P1@0"], [0.5])
    np.testing.assert_allclose(back["P1@0", "P0@0"], [0.25j])


THREE_PORT_V2 = (
    "[Number of Ports] 3\n[Network Data]\n1 " + " ".join(f"{k} 0" for k in range(9)) + "\n[End]\n"
)


@pytest.mark.parametrize(
    "comments, keys",
    [
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[3] = A@1\n", ["A@0", "B@0", "A@1"]),
        ("!Port[3]=A@1  \n  ! Port[1] =  A@0\n! Port[2] = B@0\r\n", ["A@0", "B@0", "A@1"]),
        ("! Port[1] = a@b@0\n! Port[2] = a@0\n! Port[3] = a@1\n! comment\n", ["a@b@0", "a@0", "a@1"]),
        ("! Port[1] = in\n! Port[2] = out\n! Port[3] = drop\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[3] = B@0\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[2] = C@0\n! Port[3] = D@0\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[3] = A@2\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[3] = A@01\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[4] = C@0\n", None),
        ("! Port[0] = A@0\n! Port[1] = B@0\n! Port[2] = C@0\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! Port[3] = @0\n", None),
        ("! Port[1] = A@0\n! Port[2] = B@0\n! port[3] = C@0\n", None),
    ],
    ids=[
        "file order", "blanks and order", "separator in a name", "names without modes", "one missing",
        "repeated key", "repeated index", "gap in modes", "leading zero", "index past the ports", "index zero",
        "empty name", "other spelling",
    ],
)
def test_reader_uses_the_port_keys_a_file_names(write_file, comments, keys):
    path = write_file("[Version] 2.0\n" + comments + "# Hz S RI\n" + THREE_PORT_V2)
    m = td.SMatrix.load_snp(path)
    if keys is None:
        keys = ["P0@0", "P1@0", "P2@0"]
    assert m.ports == {key.rsplit("@", 1)[0]: None for key in keys}
    assert len(m.elements) == 9
    for r in range(3):
        for c in range(3):
            np.testing.assert_array_equal(m[keys[c], keys[r]], [3 * r + c])
    # A port list given by the caller overrides the names of the file.
    given = td.SMatrix.load_snp(path, ports=["X", "Y", "Z"])
    np.testing.assert_array_equal(given["Z@0", "X@0"], [2])


@pytest.mark.parametrize(
    "names, keys",
    [
        ([b"\xff@0", b"\xfe@0", b"C@0"], None),
        ([b"\xe2\x82@0", b"\xff@0", b"C@0"], None),
        ([b"\xc3\xa9@0", b"\xef\xbf\xbd@0", b"\xe9@0"], None),
        ([b"\xff@0", b"B@0", b"C@0"], ["\ufffd@0", "B@0", "C@0"]),
        ([b"\xff@0", b"\xff@1", b"\xc3\xa9@0"], ["\ufffd@0", "\ufffd@1", "\xe9@0"]),
    ],
    ids=["two bytes", "cut sequence and byte", "replacement character", "one byte", "modes of one name"],
)
def test_port_keys_that_are_not_utf8_are_used_only_while_distinct(write_file, names, keys):
    comments = b"".join(b"! Port[%d] = %s\n" % (i + 1, name) for i, name in enumerate(names))
    path = write_file(b"[Version] 2.0\n" + comments + b"# Hz S RI\n" + THREE_PORT_V2.encode())
    m = td.SMatrix.load_snp(path)
    if keys is None:
        keys = ["P0@0", "P1@0", "P2@0"]
    assert m.ports == {key.rsplit("@", 1)[0]: None for key in keys}
    elements = m.elements
    assert len(elements) == 9
    for r in range(3):
        for c in range(3):
            np.testing.assert_array_equal(elements[keys[c], keys[r]], [3 * r + c])


def test_twelve_ports_through_scikit_rf_keep_their_names(tmp_path):
    skrf = pytest.importorskip("skrf")
    keys = [f"P{i}@0" for i in range(12)]
    frequencies = np.array([1e9, 2e9, 3e9, 5e9])
    elements = random_elements(keys, 4, 12)
    ours = tmp_path / "ours.s12p"
    td.SMatrix(frequencies, elements).write_snp(ours)
    network = skrf.Network(str(ours))
    order = sorted(keys)
    assert network.port_names == order
    np.testing.assert_allclose(network.f, frequencies)
    for r, out_key in enumerate(order):
        for c, in_key in enumerate(order):
            np.testing.assert_allclose(network.s[:, r, c], elements[(in_key, out_key)], rtol=1e-14)
    network.write_touchstone(str(tmp_path / "theirs"), form="ri")
    back = td.SMatrix.load_snp(str(tmp_path / "theirs.s12p"))
    assert back.ports == {key[:-2]: None for key in keys}
    np.testing.assert_allclose(back.frequencies, frequencies)
    for key, values in elements.items():
        np.testing.assert_allclose(back[key], values, rtol=1e-9, atol=1e-12)
