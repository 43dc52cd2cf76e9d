"""Getters that walk an object's own storage while they make lists, tuples and dicts, or after they
made the one they fill.

Any such allocation may start a collection, and a finalizer of the collected garbage may run any
code: here it changes the very storage the getter walks. The getter must not notice: its result is
the storage as it was when the walk began, and the collector that it holds back during the walk
runs at the first allocation after it. Each case runs in a child interpreter, where a walk that
went on over changed storage would crash it or give a torn result."""

import gc
import os
import textwrap

import pytest

import sorvex
from tessarindle import extension as ext

from child_process import run_code

# Entries in each walked collection.
ENTRIES = 300

PRELUDE = """
import gc
import warnings

import numpy as np

import tessarindle
import sorvex
from tessarindle import extension as ext

warnings.simplefilter("ignore")
N = {entries}
MEDIUM = sorvex.Medium(permittivity=2.0)
TECHNOLOGY = ext.Technology("T", "1", {{}}, [], {{}}, sorvex.Medium())
"""

CHILD = """
def mutate():
{mutation}

def plain(value):
    # Arrays become lists, containers lists and dicts of plain values; objects stay (they compare by value).
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, dict):
        return {{key: plain(item) for key, item in value.items()}}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    return value

before = plain({getter})
state = {{"reading": False, "ran": []}}

class Finalized:
    # A reference cycle: only the collector frees it, and its finalizer changes the walked storage.
    def __init__(self):
        self.cycle = self

    def __del__(self):
        state["ran"].append(state["reading"])
        if state["reading"]:
            mutate()

class Probe:
    pass

# The free lists of small tuples, lists and dicts are emptied, and {spare} of each given back: the
# getter's first allocations are served from them, and the one after those starts a collection.
gc.collect()
gc.disable()
held = [[tuple(range(size)) for _ in range(2100)] for size in range(1, 8)]
held.append([[] for _ in range(100)])
held.append([{{}} for _ in range(100)])
for group in held:
    del group[:{spare}]
Finalized()
gc.set_threshold(1, 1, 1)
gc.enable()
state["reading"] = True
result = {getter}
# The first allocation after the getter: a collection that the getter held back runs here.
Probe()
state["reading"] = False
gc.set_threshold(700, 10, 10)
gc.collect()
assert state["ran"] == [True], state["ran"]
assert plain(result) == before
assert {changed}  # the finalizer did change the storage
print("consistent")
"""

# Setups and mutations that several cases share.
TWO_REFERENCES = """
component = ext.Component("c", TECHNOLOGY)
cell = ext.Component("cell", TECHNOLOGY)
first, second = ext.Reference(cell), ext.Reference(cell, (5, 0))
component.add(first, second)
"""
PROFILE_LIST = 'spec = ext.PortSpec("s", 2, (-1, 1), path_profiles=[(1, 0, (i, 0)) for i in range(N)])'
NEW_PROFILE_LIST = "spec.path_profiles = [(2, 1, (i, 1)) for i in range(4 * N)]"
PROPERTIES = 'properties = ext.Properties()\nproperties["k"] = [[i, i + 1] for i in range(N)]'
FIBER_PORT = """
port = ext.FiberPort((0, 0, 0), (1, 0, 0), (10, 6), (-1, 2),
                     [(ext.Rectangle((0, 0), (1 + i / 100, 1)), MEDIUM) for i in range(N)])
"""
NEW_CROSS_SECTION = "port.cross_section = [(ext.Rectangle((0, 0), (2, 2)), MEDIUM)] * (4 * N)"
# An object file of components whose keyword arguments hold tuples, read by a stream opened anew
# for each read; the finalizer closes the stream.
OBJECT_FILE = """
import os, tempfile
folder = tempfile.TemporaryDirectory()
path = os.path.join(folder.name, "a.tsr")
components = [ext.Component(f"c{k}", TECHNOLOGY) for k in range(N // 10)]
for component in components:
    component.parametric_kwargs = {"x": [(i, (i, str(i))) for i in range(N)]}
ext.TsrStream(path, "w").write(*components).close()

def opened():
    global stream
    stream = ext.TsrStream(path)
    return stream

def closed():
    try:
        stream.properties
    except RuntimeError:
        return True
    return False
"""

# name, setup, getter, mutation made by the finalizer, small containers left in the free lists and,
# where the getter cannot show it, a test that the mutation was made.
CASES = [
    ("component structures",
     'component = ext.Component("c", TECHNOLOGY)\n'
     "for i in range(N): component.add((i, 0), ext.Rectangle((0, 0), (1, 1)))",
     "component.structures",
     "for i in range(N): component.add((i, 0), *[ext.Rectangle((0, 0), (2, 2))] * 40)",
     40),
    ("component labels",
     'component = ext.Component("c", TECHNOLOGY)\nfor i in range(N): component.add((i, 0), ext.Label("a", (0, 0)))',
     "component.labels",
     'for i in range(N): component.add((i, 0), *[ext.Label("b", (1, 1))] * 40)',
     40),
    ("component virtual connections",
     TWO_REFERENCES + 'for _ in range(N): component.add_virtual_connection(first, "A", second, "B")',
     "component.virtual_connections",
     'for _ in range(40 * N): component.add_virtual_connection(second, "C", first, "D")',
     40),
    ("component virtual nets",
     TWO_REFERENCES + 'for _ in range(N): component.add_virtual_net([(first, "T"), (second, "T")])',
     "component.virtual_nets",
     'for _ in range(40 * N): component.add_virtual_net([(second, "U"), (first, "U"), "V"])',
     40),
    ("technology connected layers",
     'technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())\n'
     "for i in range(N): technology.add_connection((i, 0), (i, 1))",
     "technology.connected_layers",
     "for i in range(N):\n    for j in range(2, 42): technology.add_connection((i, 0), (i, j))",
     40),
    ("port spec path profiles",
     'spec = ext.PortSpec("s", 2, (-1, 1), path_profiles={f"p{i}": (1, 0, (i, 0)) for i in range(N)})',
     "spec.path_profiles",
     'spec.path_profiles = {f"q{i}": (2, 1, (i, 1)) for i in range(4 * N)}',
     40),
    ("port spec path profile list", PROFILE_LIST, "spec.path_profiles_list()", NEW_PROFILE_LIST, 40),
    ("port spec paths", PROFILE_LIST, "spec.get_paths((0, 0))", NEW_PROFILE_LIST, 40),
    # The profiles on the layer are found first, and read after the lists of their widths and
    # offsets are made: the second of those lists starts the collection.
    ("port spec profiles on a layer",
     'spec = ext.PortSpec("s", 2, (-1, 1), path_profiles=[(1 + i / 1000, 0, (1, 0)) for i in range(N)])',
     "spec.path_profile_for((1, 0), TECHNOLOGY)",
     "spec.path_profiles = [(3, 2, (1, 0))] * 2 + [(2, 1, (i, 1)) for i in range(4 * N)]",
     1),
    ("lumped model port map",
     "class Lumped(ext.LumpedModel):\n    pass\n"
     'model = Lumped(port_map={f"P{i}": (f"a{i}", f"b{i}", 50) for i in range(N)})',
     "model.port_map",
     'model.port_map = {f"Q{i}": (f"c{i}", 25) for i in range(4 * N)}',
     40),
    ("S matrix elements",
     'matrix = ext.SMatrix([1e14], {(f"P{i}@0", f"P{i}@0"): [0.5] for i in range(N)})',
     "matrix.elements",
     'matrix.__init__([1e14], {("Q@0", "Q@0"): [0.25]})',
     40),
    ("pole-residue residues",
     'matrix = ext.PoleResidueMatrix([-1 + 1j], {(f"P{i}@0", f"P{i}@0"): [1, 0] for i in range(N)}, 1.0)',
     "matrix.residues",
     'matrix.__init__([-2 + 1j], {("Q@0", "Q@0"): [2, 1]}, 1.0)',
     40),
    ("pole-residue delays",
     'elements = {(f"P{i}@0", f"P{i}@0"): [1, 0] for i in range(N)}\n'
     "matrix = ext.PoleResidueMatrix([-1 + 1j], elements, 1.0, None, {key: 1e-12 for key in elements})",
     "matrix.delays",
     'matrix.__init__([-2 + 1j], {("Q@0", "Q@0"): [2, 1]}, 1.0, None, 2e-12)',
     40),
    ("Y matrix elements",
     'matrix = ext.YMatrix([1e9], {(f"t{i}", f"t{i}"): [0.02] for i in range(N)})',
     "matrix.elements",
     'matrix.__init__([1e9], {("u", "u"): [0.01]})',
     40),
    ("expression expressions",
     'expression = ext.Expression("u", [(f"a{i}", f"u + {i}") for i in range(N)])',
     "expression.expressions",
     'expression.__init__("v", [(f"b{i}", 1.0) for i in range(4 * N)])',
     40),
    ("property values", PROPERTIES, 'properties["k"]', 'properties["k"] = [[-i] * 3 for i in range(4 * N)]', 40),
    ("property values as attributes", PROPERTIES, "properties.k", "properties.k = [[-i] * 3 for i in range(4 * N)]",
     40),
    ("fiber port cross-section", FIBER_PORT, "port.cross_section", NEW_CROSS_SECTION, 40),
    ("fiber port structures", FIBER_PORT, "port.to_sorvex_structures()", NEW_CROSS_SECTION, 40),
    ("object file components", OBJECT_FILE, "opened().load_component()", "stream.close()", 40, "closed()"),
    ("object file contents", OBJECT_FILE, "opened().contents()", "stream.close()", 40, "closed()"),
    ("object file data", OBJECT_FILE, "opened().data()", "stream.close()", 40, "closed()"),
    # Getters that make their list, tuple or dict first and walk the storage after it: with no small
    # containers left in the free lists, that one starts the collection.
    ("polygon holes",
     "square = lambda x: [(x, 0), (x + 0.5, 0), (x + 0.5, 0.5)]\n"
     "polygon = ext.Polygon([(-1, -1), (9000, -1), (9000, 9), (-1, 9)], holes=[square(2 * i) for i in range(N)])",
     "polygon.holes",
     "polygon.holes = [square(2 * i + 1) for i in range(4 * N)]",
     40),
    ("interpolator values",
     "table = ext.Interpolator([0, 1], [[i, i + 1] for i in range(N)])",
     "table.y",
     "table.__init__([0, 2], [[-i, 1] for i in range(4 * N)])",
     0),
    # One name per parameter: a simplex of samples in 25 of them.
    ("interpolator parameter names",
     "corners = [[0] * 25] + [[int(i == j) for j in range(25)] for i in range(25)]\n"
     'table = ext.Interpolator(corners, list(range(26)), parameter_names=[f"p{i}" for i in range(25)])',
     "table.parameter_names",
     'table.parameter_names = [f"parameter number {i}" for i in range(25)]',
     40),
    ("expression parameters",
     'expression = ext.Expression([f"u{i}" for i in range(N)], "1")',
     "expression.parameters",
     'expression.__init__([f"v{i}" for i in range(4 * N)], "2")',
     0),
    ("mask operands",
     "mask = ext.MaskSpec([(i, 0) for i in range(N)])",
     "mask.operand1",
     "mask.operand1 = [(i, 1) for i in range(4 * N)]",
     0),
    ("path length matching nets",
     "matching = ext.PathLengthMatching(nets=range(N))",
     "matching.nets",
     "matching.nets = range(N, 5 * N)",
     40),
    ("path length matching targets",
     "matching = ext.PathLengthMatching(target=range(1, N + 1))",
     "matching.target",
     "matching.target = range(2, 4 * N)",
     40),
    ("S matrix ports",
     'matrix = ext.SMatrix([1e14], {("P0@0", "P0@0"): [0.5]}, {f"P{i}": None for i in range(N)})',
     "matrix.ports",
     'matrix.__init__([1e14], {("Q@0", "Q@0"): [0.25]})',
     0),
    ("Y matrix terminals",
     'matrix = ext.YMatrix([1e9], {("t0", "t0"): [0.02]}, {f"t{i}": None for i in range(N)})',
     "matrix.terminals",
     'matrix.__init__([1e9], {("u", "u"): [0.01]})',
     0),
    ("time series keys",
     'series = ext.TimeSeries({f"k{i}": [i, 1] for i in range(N)}, 1e-12)',
     "series._raw_data",
     'series.__init__({f"m{i}": [1] for i in range(4 * N)}, 1e-12)',
     0),
    ("time series values",
     'series = ext.TimeSeries({f"k{i}": [i, 1] for i in range(N)}, 1e-12)',
     "series.values",
     'series.__init__({f"m{i}": [1] for i in range(4 * N)}, 1e-12)',
     0),
    ("time series sample",
     'series = ext.TimeSeries({f"k{i}": [i, 1] for i in range(N)}, 1e-12)',
     "series[1]",
     'series.__init__({f"m{i}": [1, 2] for i in range(4 * N)}, 1e-12)',
     0),
    ("time-domain model keys",
     'poles = ext.PoleResidueMatrix([-1 + 1j], {(f"P{i}@0", f"P{i}@0"): [1, 0] for i in range(N)}, 1.0)\n'
     "model = ext.TimeDomainModel(poles, 1e-12)",
     "model.keys",
     'model.__init__(ext.PoleResidueMatrix([-1 + 1j], {("Q@0", "Q@0"): [1, 0]}, 1.0), 1e-12)',
     40),
    ("technology extrusion specs",
     "technology = ext.Technology(\"T\", \"1\", {}, [ext.ExtrusionSpec(ext.MaskSpec((i, 0)), MEDIUM, (0, 1))\n"
     "                            for i in range(N)], {}, sorvex.Medium())",
     "technology._extrusion_specs",
     "technology._extrusion_specs = [ext.ExtrusionSpec(ext.MaskSpec((i, 1)), MEDIUM, (0, 2)) for i in range(4 * N)]",
     0),
    ("extrusion spec media",
     'spec = ext.ExtrusionSpec(None, {"optical": MEDIUM, "electrical": sorvex.Medium(permittivity=3.0)}, (0, 1))',
     "spec.medium",
     'spec.__init__(None, MEDIUM, (0, 2))',
     0),
    ("constructive solid operands",
     "solid = ext.ConstructiveSolid([ext.Extruded(MEDIUM, ext.Rectangle((3 * i, 0), (1, 1)), (0, 1))\n"
     '                               for i in range(N)], [], "+", MEDIUM)',
     "solid.operand1",
     "solid.operand1 = [ext.Extruded(MEDIUM, ext.Rectangle((i, 0), (2, 2)), (0, 1)) for i in range(4 * N)]",
     0),
    ("constructive solid conversion",
     "solids = [ext.Extruded(MEDIUM, ext.Rectangle((3 * i, 0), (1, 1)), (0, 1)) for i in range(N)]\n"
     'solid = ext.ConstructiveSolid(solids, [], "+", MEDIUM)',
     "solid.to_sorvex()",
     "solid.operand1 = [ext.Extruded(MEDIUM, ext.Rectangle((0, 0), (2, 2)), (0, 1))]",
     40),
]


def child_code(setup, getter, mutation, spare, changed=None):
    mutation = textwrap.indent(textwrap.dedent(mutation).strip(), "    ")
    changed = changed or f"plain({getter}) != before"
    return (PRELUDE.format(entries=ENTRIES) + textwrap.dedent(setup) +
            CHILD.format(getter=getter, mutation=mutation, spare=spare, changed=changed))


@pytest.mark.parametrize("case", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_storage_changed_by_a_finalizer_during_the_walk(case):
    # Freed memory is filled, so that a walk over storage the finalizer released fails at once.
    environment = {**os.environ, "MALLOC_PERTURB_": "165"}
    result = run_code(child_code(*case), env=environment, timeout=120)
    assert result.stdout.split() == ["consistent"]


@pytest.fixture
def collector():
    enabled = gc.isenabled()
    thresholds = gc.get_threshold()
    yield
    gc.set_threshold(*thresholds)
    (gc.enable if enabled else gc.disable)()


def small_objects():
    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    technology.add_connection((1, 0), (2, 0))
    component = ext.Component("c", technology)
    component.add((1, 0), ext.Rectangle((0, 0), (1, 1)), ext.Label("a", (0, 0)))
    spec = ext.PortSpec("s", 2, (-1, 1), path_profiles={"a": (1, 0, (1, 0)), "b": (1, 0, (1, 0))})
    properties = ext.Properties()
    properties["k"] = [[1, 2], [3]]
    return [
        lambda: component.structures,
        lambda: component.labels,
        lambda: component.virtual_connections,
        lambda: component.virtual_nets,
        lambda: technology.connected_layers,
        lambda: spec.path_profiles,
        lambda: spec.path_profile_for((1, 0), technology),
        lambda: ext.SMatrix([1e14], {("P@0", "P@0"): [0.5]}).elements,
        lambda: ext.Expression("u", [("a", "u + 1")]).expressions,
        lambda: properties["k"],
    ]


@pytest.mark.parametrize("enabled", [True, False])
def test_collector_state_is_given_back(collector, enabled):
    gc.set_threshold(1, 1, 1)
    (gc.enable if enabled else gc.disable)()
    for getter in small_objects():
        getter()
        assert gc.isenabled() == enabled
