"""Errors name their cause: the unknown name and the names there are, the argument that was
meant, the line of a file, the system's reason for a file; each keeps the class it had."""

import ast
import errno
import os
import pickle
import re

import pytest

import tessarindle as tr
from child_process import in_child, run_code
from tessarindle import extension as ext


@pytest.fixture
def technology():
    return tr.basic_technology()


@pytest.fixture
def component(technology):
    component = tr.Component("MAIN", technology=technology)
    component.add("WG_CORE", tr.Rectangle((0, 0), (2, 1)))
    strip = technology.ports["Strip"]
    component.add_port(tr.Port((0, 0.5), 0, strip), "P1")
    component.add_port(tr.Port((2, 0.5), 180, strip), "P2")
    return component


# ---- names a technology does not have --------------------------------------------------------


def write_small_layout(component, path):
    tr.write_layout(path, component)
    return path


# (label, call given the component, its technology and a work folder, class, name refused)
UNKNOWN_LAYER_CALLS = [
    ("get_structures", lambda c, t, d: c.get_structures("NOPE"), ValueError),
    ("get_labels", lambda c, t, d: c.get_labels("NOPE"), ValueError),
    ("remap_layers key", lambda c, t, d: c.remap_layers({"NOPE": (1, 0)}), ValueError),
    ("remap_layers value", lambda c, t, d: c.remap_layers({(1, 0): "NOPE"}), ValueError),
    ("filter_layers", lambda c, t, d: c.filter_layers(["NOPE"], True), RuntimeError),
    ("bounds", lambda c, t, d: c.bounds(layers=[(1, 0), "NOPE"]), RuntimeError),
    ("add_terminal", lambda c, t, d: c.add_terminal(ext.Terminal((1, 0), tr.Rectangle((0, 0), (1, 1))),
                                                    structure_layer="NOPE"), ValueError),
    ("load_layout", lambda c, t, d: tr.load_layout(write_small_layout(c, f"{d}/small.gds"), technology=t,
                                                  layers=[(1, 0), "NOPE"]), RuntimeError),
    ("add", lambda c, t, d: c.add("NOPE", tr.Rectangle((0, 0), (1, 1))), TypeError),
]


def listed_names(message, kind):
    """The names a refusal lists after "whose <kind>s are "."""
    listed = message[message.index(f"whose {kind}s are ") + len(f"whose {kind}s are ") :]
    assert listed.endswith(".")
    return sorted(ast.literal_eval(listed[:-1]))


def assert_names_layer(message, technology):
    assert re.search(f"(^L|: l)ayer name 'NOPE' is not in technology {re.escape(repr(technology.name))}, ", message)
    assert listed_names(message, "layer name") == sorted(technology.layers)


@pytest.mark.parametrize("label, call, error", UNKNOWN_LAYER_CALLS, ids=[case[0] for case in UNKNOWN_LAYER_CALLS])
def test_unknown_layer_names_name_the_layer_and_the_choices(component, technology, tmp_path, label, call, error):
    with pytest.raises(error) as info:
        call(component, technology, tmp_path)
    assert_names_layer(str(info.value), technology)


# Names looked up in the default technology, which only a child process may install.
DEFAULT_TECHNOLOGY_CALLS = {
    "Terminal": (lambda: tr.Terminal("NOPE", tr.Rectangle((0, 0), (1, 1))), ValueError, "layer name"),
    "LayerSpec": (lambda: tr.LayerSpec("NOPE", "nothing"), ValueError, "layer name"),
    "Port": (lambda: tr.Port((0, 0), 0, "strip"), ValueError, "port specification name"),
}


@pytest.mark.parametrize("label", sorted(DEFAULT_TECHNOLOGY_CALLS))
@in_child
def test_unknown_names_of_the_default_technology(tmp_path, label):
    technology = tr.basic_technology()
    tr.config.default_technology = technology
    call, error, kind = DEFAULT_TECHNOLOGY_CALLS[label]
    with pytest.raises(error) as info:
        call()
    message = str(info.value)
    name = "'strip'" if label == "Port" else "'NOPE'"
    assert message.startswith(f"{kind.capitalize()} {name} is not in technology {technology.name!r}, ")
    table = technology.ports if label == "Port" else technology.layers
    assert listed_names(message, kind) == sorted(table)


@pytest.mark.parametrize(
    "call",
    [
        lambda c, d: tr.load_layout(write_small_layout(c, f"{d}/small.gds"), technology=c.technology, layers="WG_CORE"),
        lambda c, d: c.filter_layers("WG_CORE", True),
        lambda c, d: c.bounds(layers="WG_CORE"),
    ],
)
def test_a_single_layer_name_for_layers_is_named(component, tmp_path, call):
    # Walked as a sequence, the text would be taken one letter at a time.
    with pytest.raises(RuntimeError) as info:
        call(component, tmp_path)
    assert str(info.value) == (
        "Argument 'layers' must be an iterable of layers, not the str 'WG_CORE': write ['WG_CORE'] for one layer."
    )


def test_a_known_layer_name_still_works_where_unknown_ones_are_refused(component, technology, tmp_path):
    path = write_small_layout(component, f"{tmp_path}/small.gds")
    loaded = tr.load_layout(path, technology=technology, layers=["WG_CORE"])
    assert len(loaded["MAIN"].get_structures("WG_CORE")) == 1
    assert len(component.get_structures("WG_CORE")) == 1
    assert component.bounds(include_ports=False, layers=["WG_CORE"])[1].tolist() == [2, 1]


def test_unknown_port_specification_names_of_the_component_list_the_names(component, technology):
    with pytest.raises(RuntimeError) as info:
        component.detect_ports(specs=["Strip", "strip"])
    message = str(info.value)
    assert message.startswith(
        f"Argument 'specs' cannot be processed: port specification name 'strip' is not in technology "
        f"{technology.name!r}, whose port specification names are "
    )
    assert listed_names(message, "port specification name") == sorted(technology.ports)


def test_connecting_a_missing_port_lists_the_ports(component):
    reference = tr.Reference(component)
    with pytest.raises(RuntimeError) as info:
        reference.connect("P9", tr.Port((10, 0), 0, component.technology.ports["Strip"]))
    message = str(info.value)
    assert message.startswith("Port 'P9' not found in this reference's component (3D ports not included), whose ports")
    assert "'P1'" in message and "'P2'" in message
    assert reference.origin.tolist() == [0, 0]


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda c: c.add_port("P3"), "Argument 'port' must be a port object (Port, GaussianPort or FiberPort), or a "
         "sequence or dictionary of ports, not the str 'P3': the port's name is the second argument, 'port_name'."),
        (lambda c: c.add_terminal("T1"), "Argument 'terminal' must be a Terminal instance, or a sequence or "
         "dictionary of terminals, not the str 'T1': the terminal's name is the second argument, 'terminal_name'."),
    ],
)
def test_a_name_given_for_the_object_says_where_names_go(component, call, expected):
    with pytest.raises(TypeError) as info:
        call(component)
    assert str(info.value) == expected
    assert sorted(component.ports) == ["P1", "P2"] and not component.terminals


# ---- functions that take every argument by position ------------------------------------------

POSITIONAL_FUNCTIONS = [
    ("_route", 9),
    ("_manhatan_path", 5),
    ("_pack_rectangles", 7),
    ("_match_geometry", 16),
    ("_connect_s_matrices", 3),
    ("_make_layer_refinement_spec", 3),
    ("_auto_scale_from_refinement", 1),
    ("_layer_steps_from_refinement", 1),
    ("_prbs7", 1),
    ("_prbs15", 1),
    ("_prbs31", 1),
    ("_from_bytes", 1),
    ("_route_auto", 33),
]


@pytest.mark.parametrize("name, count", POSITIONAL_FUNCTIONS)
@pytest.mark.parametrize("given", [0, 2])
def test_argument_counts_name_the_function_and_its_signature(name, count, given):
    given = count + 1 if given else 0
    with pytest.raises(RuntimeError) as info:
        getattr(ext, name)(*([None] * given))
    plural = "" if count == 1 else "s"
    assert str(info.value) == (
        f"Expected {count} argument{plural}, got {given}: {name} takes every argument by position, in the order of "
        f"its signature (help(tessarindle.extension.{name}))."
    )


# ---- values ----------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda: tr.Circle(-1), "'radius' must not be negative, got -1."),
        (lambda: tr.Circle((2, -0.5)), "'radius' must not be negative, got (2, -0.5)."),
        (lambda: tr.Circle(-1, inner_radius=-2), "'radius' must not be negative, got -1."),
        (lambda: setattr(tr.Circle(3), "radius", -3.5), "'radius' must not be negative, got -3.5."),
        # Not negative: the comparison of the two radii stands.
        (lambda: tr.Circle(1, inner_radius=2), "Inner radius larger or equal to outer radius."),
        (lambda: tr.Circle(0), "Inner radius larger or equal to outer radius."),
    ],
)
def test_negative_circle_radii_are_named(call, expected):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == expected


def test_write_layout_names_the_position_of_a_non_component(component, tmp_path):
    with pytest.raises(TypeError) as info:
        tr.write_layout(str(tmp_path / "x.gds"), component, 5)
    assert str(info.value) == "Argument in position 3 is not an instance of 'Component'."


# ---- Touchstone data lines -------------------------------------------------------------------

V2 = "[Version] 2.0\n# Hz S RI\n[Number of Ports] 1\n"


@pytest.mark.parametrize(
    "text, expected",
    [
        ("# GHz S RI R 50\n! two ports\n1 0.1 0 0.2 0 0.3 0 0.4 0\n2 0.1 0 0.2 abc 0.3 0 0.4 0\n",
         "Invalid floating point value in file '{P}', line 4: abc"),
        ("# Hz S RI\r\n\r\n1 2 3!x\r\n", "Invalid floating point value in file '{P}', line 3: 3!x"),
        ("# Hz S RI\r1 2 3\r2 4 x\r", "Invalid floating point value in file '{P}', line 3: x"),
        ("# Hz S RI\n! first\n! second\n1 2 3 4\n", "Invalid network data format in file '{P}', line 4."),
        ("# Hz S RI\n1 1 2 3 4 5 6 7 8\n\n2 1 2\n", "Invalid network data format in file '{P}', line 4."),
        (V2 + "[Network Data]\n1 0 0\n2 0 0 3 0 0\n[End]\n", "Invalid network data format in file '{P}', line 6."),
        (V2 + "[Network Data]\n1 0 0\n2 0 zero\n[End]\n", "Invalid floating point value in file '{P}', line 6: zero"),
    ],
)
def test_malformed_touchstone_data_lines_give_their_line(tmp_path, text, expected):
    path = str(tmp_path / "data.s2p")
    with open(path, "w", newline="") as file:
        file.write(text)
    for load in (ext.load_snp, tr.SMatrix.load_snp):
        with pytest.raises(RuntimeError) as info:
            load(path)
        assert str(info.value) == expected.replace("{P}", path)


def test_touchstone_with_line_breaks_of_each_kind_still_loads(tmp_path):
    text = "! ports\r\n# Hz S RI\r1 0.5 0\n2 0.25 0\r\n"
    path = str(tmp_path / "data.s1p")
    with open(path, "w", newline="") as file:
        file.write(text)
    s, f = ext.load_snp(path)
    assert f.tolist() == [1, 2]
    assert s[:, 0, 0].tolist() == [0.5, 0.25]


# ---- files the system refuses ----------------------------------------------------------------


def small_s_matrix():
    return tr.SMatrix([1e14], {("P0@0", "P0@0"): [0.5]})


def small_polyhedron():
    return tr.Polyhedron(None, [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)])


# label: (reads or writes, call given the component and a path)
FILE_CALLS = {
    "load_layout": ("reads", lambda c, p: tr.load_layout(p, technology=c.technology)),
    "write_layout": ("writes", lambda c, p: tr.write_layout(p, c)),
    "write_gds": ("writes", lambda c, p: c.write_gds(p)),
    "write_oas": ("writes", lambda c, p: c.write_oas(p)),
    "load_snp": ("reads", lambda c, p: tr.load_snp(p)),
    "SMatrix.load_snp": ("reads", lambda c, p: tr.SMatrix.load_snp(p)),
    "write_snp": ("writes", lambda c, p: small_s_matrix().write_snp(p)),
    "load_tsr": ("reads", lambda c, p: tr.load_tsr(p)),
    "load_full_tsr": ("reads", lambda c, p: tr.load_full_tsr(p)),
    "write_tsr": ("writes", lambda c, p: tr.write_tsr(p, c)),
    "TsrStream read": ("reads", lambda c, p: tr.TsrStream(p)),
    "TsrStream write": ("writes", lambda c, p: tr.TsrStream(p, "w")),
    "viewport open": ("reads", lambda c, p: ext._ViewportScene.open(p, technology=c.technology)),
    "write_ply": ("writes", lambda c, p: small_polyhedron().write_ply(p)),
    "_import": ("reads", lambda c, p: ext._import(filename=p)),
    "_export": ("writes", lambda c, p: ext._export(ext.Properties(), filename=p)),
}
READERS = sorted(label for label, (kind, _) in FILE_CALLS.items() if kind == "reads")
WRITERS = sorted(label for label, (kind, _) in FILE_CALLS.items() if kind == "writes")


def refused(label, component, path):
    """The error of the call, checked to be caught both as an OSError and as a RuntimeError."""
    call = FILE_CALLS[label][1]
    with pytest.raises(OSError) as as_os_error:
        call(component, path)
    with pytest.raises(RuntimeError) as as_runtime_error:
        call(component, path)
    assert type(as_os_error.value) is type(as_runtime_error.value)
    error = as_os_error.value
    assert error.filename == path and "at byte" not in str(error)
    assert str(error) == f"[Errno {error.errno}] {os.strerror(error.errno)}: {path!r}"
    return error


@pytest.mark.parametrize("label", sorted(FILE_CALLS))
def test_a_file_in_a_missing_folder_gives_the_reason(component, tmp_path, label):
    path = str(tmp_path / "missing" / "x.dat")
    error = refused(label, component, path)
    assert isinstance(error, FileNotFoundError) and error.errno == errno.ENOENT
    assert not (tmp_path / "missing").exists()


@pytest.mark.parametrize("label", sorted(FILE_CALLS))
def test_a_file_below_a_plain_file_gives_the_reason(component, tmp_path, label):
    (tmp_path / "plain").write_text("")
    path = str(tmp_path / "plain" / "x.dat")
    error = refused(label, component, path)
    assert isinstance(error, NotADirectoryError) and error.errno == errno.ENOTDIR


@pytest.mark.parametrize("label", sorted(FILE_CALLS))
def test_a_folder_in_place_of_the_file_gives_the_reason(component, tmp_path, label):
    error = refused(label, component, str(tmp_path))
    assert isinstance(error, IsADirectoryError) and error.errno == errno.EISDIR


def permission_refused_path(tmp_path):
    """A path this process may not write to, or None: a folder without write permission, which
    root writes into all the same, so root gets a kernel file that refuses writing instead."""
    if os.geteuid() != 0:
        locked = tmp_path / "locked"
        locked.mkdir()
        locked.chmod(0o500)
        return str(locked / "x.dat")
    path = "/sys/kernel/notes"
    try:
        with open(path, "ab"):
            pass
    except PermissionError:
        return path
    return None


@pytest.mark.parametrize("label", WRITERS)
def test_a_file_that_may_not_be_written_gives_the_reason(component, tmp_path, label):
    path = permission_refused_path(tmp_path)
    if path is None:
        pytest.skip("no path refuses writing to this process")
    try:
        error = refused(label, component, path)
    finally:
        if os.geteuid() != 0:
            (tmp_path / "locked").chmod(0o700)
    assert isinstance(error, PermissionError) and error.errno == errno.EACCES


def test_files_that_open_still_load_and_write(component, tmp_path):
    # The same calls on paths that work: each writer's file is read back by its reader.
    for label, reader in [("write_layout", "load_layout"), ("write_snp", "load_snp"), ("write_tsr", "load_tsr"),
                          ("_export", "_import")]:
        path = str(tmp_path / f"{label}.dat")
        FILE_CALLS[label][1](component, path)
        assert os.path.getsize(path) > 0
        FILE_CALLS[reader][1](component, path)
    small_polyhedron().write_ply(str(tmp_path / "mesh.ply"))
    assert (tmp_path / "mesh.ply").read_text().startswith("ply")


def test_file_errors_of_one_reason_share_one_class(component, tmp_path):
    missing = str(tmp_path / "missing" / "x.gds")
    with pytest.raises(OSError) as first:
        tr.load_layout(missing, technology=component.technology)
    with pytest.raises(OSError) as second:
        tr.load_snp(missing)
    assert type(first.value) is type(second.value)
    assert type(first.value).__mro__[1:3] == (FileNotFoundError, OSError)
    assert issubclass(type(first.value), RuntimeError)


def test_file_errors_pickle_into_a_fresh_interpreter(component, tmp_path):
    # Worker processes hand errors back pickled: the class is found again by its name.
    with pytest.raises(OSError) as info:
        tr.load_snp(str(tmp_path / "missing.s2p"))
    data = pickle.dumps(info.value)
    again = pickle.loads(data)
    assert type(again) is type(info.value) and again.args == info.value.args and again.filename == info.value.filename
    result = run_code(
        """
        import pickle, sys
        import tessarindle
        error = pickle.loads(bytes.fromhex(sys.argv[1]))
        assert isinstance(error, FileNotFoundError) and isinstance(error, RuntimeError)
        print(error)
        """,
        data.hex(),
    )
    assert result.stdout == str(info.value) + "\n"
