"""Methods that run Python code of the caller's while they hold or walk an object's native storage.

The argument conversions (a frequency list's __array__, a number's __float__, __index__ or __bool__),
the parametric functions of a sweep's components, a loaded model class or a stored value's hooks
run inside the method, and each case's code there changes what the method holds: the object's
__init__ runs again (which frees the native object the method reads), or a component's references
are replaced. The method must not notice: its result is that of the object as it was when the call
began. Each case runs in a child interpreter, where a read of freed or moved storage crashes or
gives a result of other objects (the freed memory is filled, or taken by objects made right after
the change)."""

import os
import textwrap

import pytest

from child_process import run_code

PRELUDE = """
import warnings

import numpy as np

import tessarindle
import sorvex
from tessarindle import extension as ext

warnings.simplefilter("ignore")
N = 300
CORE = sorvex.Medium(permittivity=12)
TECHNOLOGY = ext.Technology("T", "1", {}, [ext.ExtrusionSpec(ext.MaskSpec((1, 0)), CORE, (0, 0.22))], {},
                            sorvex.Medium())
OPTICAL = ext.PortSpec("O", 2, (-1, 2), path_profiles=[(0.5, 0, (1, 0))])
ELECTRICAL = ext.PortSpec("E", 3, (-2, 2), path_profiles=[(1.5, 0, (1, 0))], voltage_path=[(0, 1), (0, 1.5)])

pending = []  # the change a case makes, run once by the first hook that fires during the call
kept = []  # objects made right after the change: they take the memory it freed


def fire():
    while pending:
        pending.pop()()


class Sly:
    # A number whose conversion runs the change.
    def __init__(self, value):
        self.value = value

    def __float__(self):
        fire()
        return float(self.value)

    def __index__(self):
        fire()
        return int(self.value)

    def __bool__(self):
        fire()
        return bool(self.value)


class Numbers:
    # A sequence of numbers whose reading runs the change (also when it is stored, copied or encoded).
    def __init__(self, values):
        self.values = list(values)

    def __len__(self):
        return len(self.values)

    def __getitem__(self, index):
        fire()
        return self.values[index]


def plain(value):
    # Arrays become lists, containers lists and dicts of plain values; objects stay (they compare by value).
    if isinstance(value, np.ndarray):
        return value.tolist()
    if isinstance(value, dict):
        return {key: plain(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(item) for item in value]
    return value
"""

CHILD = """
def change():
{change}

target = make()
expected = plain({call})
target = make()
pending.append(change)
result = plain({call})
assert not pending, "the change did not run"
assert result == expected, (result, expected)
print("consistent")
"""

PORT = """
def make():
    return ext.Port((1, 2), 0, OPTICAL)
"""
PORT_AGAIN = """
target.__init__((-3, 4), 90, ELECTRICAL)
kept.extend(ext.Port((i, 9), 45, ELECTRICAL) for i in range(64))
"""
FIBER = """
def make():
    return ext.FiberPort((1, 2, 3), (0, 0, 1), (10, 6), (-10, 10), [(ext.Rectangle(center=(0, 0), size=(10, 6)), CORE)])
"""
FIBER_AGAIN = """
target.__init__((0, 0, 0), (1, 0, 0), (4, 4), (-1, 1), [])
kept.extend(ext.FiberPort((i, 0, 0), (0, 1, 0), (3, 3), (-2, 2), []) for i in range(64))
"""
GAUSSIAN = """
def make():
    return ext.GaussianPort((1, 2, 3), (0, 0, 1), 2.5)
"""
GAUSSIAN_AGAIN = """
target.__init__((0, 0, 0), (1, 0, 0), 1.0)
kept.extend(ext.GaussianPort((i, 0, 0), (0, 1, 0), 4.0) for i in range(64))
"""
# A sweep of a top component over 300 middle ones, each placing a leaf of its own; the first leaf's
# variable makes the first middle component be made again, by its parametric function, while the
# plan walks the top's references; the change places more references in the top.
SWEEP = """
class Echo(ext.Model):
    def start(self, component, frequencies, **kwargs):
        return ext.SMatrix(frequencies, {("P0@0", "P0@0"): np.full(len(frequencies), 0.5)})

def leaf(width=1.0, **_):
    component = ext.Component("leaf", TECHNOLOGY)
    component.add(ext.Rectangle((0, 0), (1, width)))
    component.parametric_function = "walks.leaf"
    component.parametric_kwargs = {"width": width}
    return component

def middle(index=0, leaves=None, **_):
    fire()
    component = ext.Component(f"middle{index}", TECHNOLOGY)
    component.add(ext.Reference(leaves[index] if leaves else leaf()))
    component.parametric_function = "walks.middle"
    component.parametric_kwargs = {"index": index}
    return component

ext._component_registry.update({"walks.leaf": leaf, "walks.middle": middle})
cell = ext.Component("cell", TECHNOLOGY)

def make():
    global variable
    leaves = [leaf() for _ in range(N)]
    variable = ext.RandomVariable("width", leaves[0], values=[2.0, 3.0])
    top = ext.Component("top", TECHNOLOGY)
    top.add_model(Echo(), "echo")
    top.add(*[ext.Reference(middle(i, leaves)) for i in range(N)])
    return top
"""
# A component with 50 models of a class whose stored values are read item by item (encoded), or
# copied by the class's own hooks, or with 300 references and one more to a component with such a
# model; the change removes the models, or places many more references.
STORED = """
import os
import tempfile

folder = tempfile.TemporaryDirectory()
path = os.path.join(folder.name, "a.tsr")


class Hooked(ext.Model):
    def __init__(self, k=0, items=()):
        super().__init__(k=k, items=list(items))

    def __deepcopy__(self, memo):
        fire()
        return Hooked(**self.parametric_kwargs)


ext.register_model_class(Hooked)
cell = ext.Component("cell", TECHNOLOGY)


def with_models():
    component = ext.Component("top", TECHNOLOGY)
    for k in range(50):
        component.add_model(Hooked(k), f"m{k:02}")
        component.models[f"m{k:02}"].parametric_kwargs["items"] = Numbers([0, 1])
    return component


def with_references():
    child = ext.Component("child", TECHNOLOGY)
    child.add_model(Hooked(7), "m")
    child.models["m"].parametric_kwargs["items"] = Numbers([0, 1])
    component = ext.Component("top", TECHNOLOGY)
    component.add(ext.Reference(child), *[ext.Reference(cell, (i, 0)) for i in range(N)])
    return component


def summary(component):
    models = {name: model.parametric_kwargs["k"] for name, model in component.models.items()}
    return [models, [reference.component.name for reference in component.references]]


def exported(component):
    (loaded,) = ext._import(byte_repr=ext._export(component)[1])[0]
    return summary(loaded)


def written(component):
    ext.TsrStream(path, "w").write(component).close()
    (loaded,) = ext.TsrStream(path).load_component()
    return summary(loaded)
"""
MODELS_GONE = """
for k in range(50):
    target.remove_model(f"m{k:02}")
target.add_model(Hooked(99), "other")
kept.extend(Hooked(i) for i in range(64))
"""
MORE_REFERENCES = """
target.add(*[ext.Reference(cell, (0, i)) for i in range(4 * N)])
kept.extend(bytearray(48) for _ in range(10**4))
"""

# A component whose keyword arguments hold a dict or a list (KIND) of 601 values, the 301st a
# sequence whose reading runs the change: it empties the dict or list.
STORED_VALUES = """
def make():
    global stored
    values = [[i, str(i) * 20] for i in range(N)] + [Numbers([0, 1])] + [[i, str(i) * 20] for i in range(N)]
    stored = {f"k{i:03}": value for i, value in enumerate(values)} if KIND == "dict" else values
    component = ext.Component("top", TECHNOLOGY)
    component.parametric_kwargs = {"stored": stored}
    return component


def exported_values(component):
    (loaded,) = ext._import(byte_repr=ext._export(component)[1])[0]
    return loaded.parametric_kwargs["stored"]
"""
EMPTIED = """
stored.clear()
kept.extend([str(i) * 20, [i]] for i in range(10**4))
"""

# A time stepper whose first step runs the change: the series of its inputs is initialised again.
STEPPER = """
class Gain(ext.TimeStepper):
    def __init__(self):
        super().__init__()
        self.keys = ("A", "B")

    def step_single(self, inputs, outputs, time_index, update_state, shutdown):
        fire()
        outputs[:] = inputs * 2


def make():
    return ext.TimeSeries({"A": np.arange(N), "B": np.arange(N) * 1j}, 1e-12)
"""

# A time-domain model stepped over inputs with a key it does not have: the hook of the warning
# about it runs the change, which initialises the model again.
MODEL_STEP = """
def poles(count):
    return ext.PoleResidueMatrix([-1e12 + 1e13j], {(f"P{i}@0", f"P{i}@0"): [1, 0] for i in range(count)}, 1.0)


def make():
    return ext.TimeDomainModel(poles(20), 1e-14)


inputs = ext.TimeSeries({**{f"P{i}@0": np.ones(N) for i in range(20)}, "extra": np.ones(N)}, 1e-14)
warnings.simplefilter("always")
warnings.showwarning = lambda *arguments, **keywords: fire()
"""

# name, setup (defines make()), call of `target`, change made during the call
CASES = [
    ("sweep plan over a component's references", SWEEP,
     "ext.s_matrix(target, [1e14], variable, random_samples=-1, show_progress=False)",
     "target.add(*[ext.Reference(cell) for _ in range(4 * N)])"),
    ("port source", PORT, "target.to_sorvex_source([2e14], use_angle_rotation=Sly(False))", PORT_AGAIN),
    ("port monitor", PORT, 'target.to_sorvex_monitor([2e14], "m", use_angle_rotation=Sly(False))', PORT_AGAIN),
    ("port mode solver", PORT, "target.to_sorvex_mode_solver(Numbers([2e14]), technology=TECHNOLOGY)",
     PORT_AGAIN),
    ("fiber port source", FIBER, "target.to_sorvex_source(Numbers([2e14]))", FIBER_AGAIN),
    ("fiber port monitor", FIBER, 'target.to_sorvex_monitor(Numbers([2e14]), "m")', FIBER_AGAIN),
    ("gaussian port source", GAUSSIAN, "target.to_sorvex_source(Numbers([2e14]))", GAUSSIAN_AGAIN),
    ("gaussian port monitor", GAUSSIAN, 'target.to_sorvex_monitor(Numbers([2e14]), "m")', GAUSSIAN_AGAIN),
    ("path interpolation",
     "def make():\n    path = ext.Path((0, 0), 1)\n    path.segment((100, 0))\n    return path",
     "target.interpolate(Numbers([3, 50]))",
     "target.__init__((0, 0), 2)\nkept.extend(ext.Path((i, 5), 3) for i in range(64))"),
    ("time series sample",
     'def make():\n    return ext.TimeSeries({f"k{i}": [i, 1] for i in range(N)}, 1e-12)',
     "target[Sly(1)]",
     'target.__init__({"m": [1, 2]}, 1e-12)\nkept.extend(ext.TimeSeries({"q": [i]}, 1e-9) for i in range(64))'),
    ("JSON export of a component's models", STORED + "make = with_models", "exported(target)", MODELS_GONE),
    ("JSON export of a component's references", STORED + "make = with_references", "exported(target)",
     MORE_REFERENCES),
    ("object file write of a component's models", STORED + "make = with_models", "written(target)", MODELS_GONE),
    ("object file write of a component's references", STORED + "make = with_references", "written(target)",
     MORE_REFERENCES),
    ("deep copy of a component's models", STORED + "make = with_models", "summary(target.copy(deep=True))",
     MODELS_GONE),
    ("copy of a component's models", STORED + "make = with_models", "summary(target.copy())", MODELS_GONE),
    ("deep copy of a component's references", STORED + "make = with_references", "summary(target.copy(deep=True))",
     MORE_REFERENCES),
    ("gaussian port fields", GAUSSIAN, "target.fields(Numbers([0, 1]), [0, 1], [3, 4], [2e14])", GAUSSIAN_AGAIN),
    ("gaussian port plane", GAUSSIAN, "target._axis_aligned_properties(Numbers([2e14]))", GAUSSIAN_AGAIN),
    ("port spec paths", 'def make():\n    return ext.PortSpec("E", 3, (-2, 2), path_profiles=[(1, 0, (1, 0))])',
     "target.get_paths((Sly(1), 2))",
     'target.__init__("F", 1, (-1, 1), path_profiles=[(5, 1, (2, 0))])\n'
     'kept.extend(ext.PortSpec("G", 4, (-3, 3), path_profiles=[(i, 2, (3, 0))]) for i in range(1, 65))'),
    ("pole-residue matrix call",
     'def make():\n    return ext.PoleResidueMatrix([-1e9 + 1e10j], {("P0@0", "P0@0"): [1, 0]}, 1.0)',
     "target(Numbers([1e9, 2e9]))",
     'target.__init__([-2e9 + 1e10j], {("Q0@0", "Q0@0"): [2, 1]}, 1.0)\n'
     'kept.extend(ext.PoleResidueMatrix([-3e9 + 1e10j], {("R@0", "R@0"): [i, 1]}, 1.0) for i in range(64))'),
    ("extrusion", "def make():\n    return ext.ExtrusionSpec(ext.MaskSpec((1, 0)), CORE, (0, 1), sidewall_angle=10)",
     "target.extrude(ext.Rectangle((0, 0), (5, 5)), extrusion_tolerance=Sly(0.001))",
     "target.__init__(ext.MaskSpec((2, 0)), CORE, (0, 2))\n"
     "kept.extend(ext.ExtrusionSpec(ext.MaskSpec((3, i)), CORE, (0, 3), sidewall_angle=-20) for i in range(64))"),
    ("port spec profile on a layer",
     'def make():\n    return ext.PortSpec("E", 3, (-2, 2), path_profiles=[(1, 0, (1, 0))])',
     "target.path_profile_for((Sly(1), 0), TECHNOLOGY)",
     'target.__init__("F", 1, (-1, 1), path_profiles=[(5, 1, (1, 0))])\n'
     'kept.extend(ext.PortSpec("G", 4, (-3, 3), path_profiles=[(i, 2, (1, 0))]) for i in range(1, 65))'),
    ("time stepper inputs", STEPPER, "Gain().step(target, show_progress=False)",
     'target.__init__({"C": [1]}, 1e-9)\nkept.extend(ext.TimeSeries({"D": np.ones(N)}, 1e-9) for i in range(64))'),
    ("time-domain model step", MODEL_STEP, "target.step(inputs, show_progress=False)",
     "target.__init__(poles(1), 1e-13)\nkept.extend(ext.TimeDomainModel(poles(1), 1e-13) for _ in range(64))"),
    ("JSON export of a stored dict", 'KIND = "dict"' + STORED_VALUES, "exported_values(target)", EMPTIED),
    ("JSON export of a stored list", 'KIND = "list"' + STORED_VALUES, "exported_values(target)", EMPTIED),
]


def child_code(setup, call, change):
    change = textwrap.indent(textwrap.dedent(change).strip(), "    ")
    return PRELUDE + textwrap.dedent(setup) + CHILD.format(call=call, change=change)


@pytest.mark.parametrize("case", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_object_changed_by_python_code_during_the_call(case):
    # Freed memory is filled, so that a read of what the change released fails at once.
    environment = {**os.environ, "MALLOC_PERTURB_": "165"}
    result = run_code(child_code(*case), env=environment, timeout=120)
    assert result.stdout.split() == ["consistent"]


# An object file of components that each hold a model of a registered class and a stored sequence;
# the class's initialiser runs in each load, the sequence's items are read in each write.
OBJECT_FILE = """
import os
import tempfile

folder = tempfile.TemporaryDirectory()
path, other = os.path.join(folder.name, "a.tsr"), os.path.join(folder.name, "b.tsr")


class Hooked(ext.Model):
    def __init__(self, k=0):
        super().__init__(k=k)
        fire()


ext.register_model_class(Hooked)
components = []
for k in range(50):
    component = ext.Component(f"c{{k}}", TECHNOLOGY)
    component.add_model(Hooked(k), "m")
    component.parametric_kwargs = {{"items": Numbers([0, 1]), "k": k}}
    component.add((1, 0), *[ext.Rectangle((i, 0), (1, 1)) for i in range(100)])
    components.append(component)
ext.TsrStream(path, "w").write(*components).close()
stream = ext.TsrStream(path, "{mode}")


def change():
    try:
        {change}
    finally:
        kept.extend(bytearray(10**5) for _ in range(50))


pending.append(change)
try:
    {call}
except RuntimeError as error:
    assert str(error) == "TsrStream cannot be {refused} while it reads or writes.", error
else:
    raise AssertionError("no error")
assert not pending, "the change did not run"
{after}
print("consistent")
"""
READ_AGAIN = """
loaded = stream.load_component()
assert sorted(c.name for c in loaded) == sorted(c.name for c in components)
assert all(len(c.structures[(1, 0)]) == 100 for c in loaded)
"""
WRITE_AGAIN = """
stream.write(*components).close()
assert len(ext.TsrStream(path).load_component()) == len(components)
"""

# name, mode of the stream, call, change made during the call, the word of the refusal, check after it
STREAM_CASES = [
    ("close during a load", "r", "stream.load_component()", "stream.close()", "closed", READ_AGAIN),
    ("close during a read of its data", "r", "stream.data()", "stream.close()", "closed", READ_AGAIN),
    ("reopen during a load", "r", "stream.load_component()", 'stream.__init__(other, "w")', "reopened", READ_AGAIN),
    ("reopen during a read of its data", "r", "stream.data()", 'stream.__init__(other, "w")', "reopened",
     READ_AGAIN),
    ("close during a write", "w", "stream.write(*components)", "stream.close()", "closed", WRITE_AGAIN),
    ("reopen during a write", "w", "stream.write(*components)", 'stream.__init__(other, "w")', "reopened",
     WRITE_AGAIN),
]


@pytest.mark.parametrize("case", [case[1:] for case in STREAM_CASES], ids=[case[0] for case in STREAM_CASES])
def test_stream_closed_or_reopened_by_python_code_during_a_transfer(case):
    mode, call, change, refused, after = case
    code = PRELUDE + textwrap.dedent(OBJECT_FILE).format(mode=mode, call=call, change=change, refused=refused,
                                                          after=textwrap.dedent(after))
    environment = {**os.environ, "MALLOC_PERTURB_": "165"}
    result = run_code(code, env=environment, timeout=120)
    assert result.stdout.split() == ["consistent"]


# A path whose method or setter converts an argument (a number's __float__ or __bool__) that runs
# the change: the path is initialised again, and paths made right after take the memory of the one
# the method was given. The method must act on that one, not on the paths made after it.
PATH_CALL = """
target = ext.Path((0, 0), 1)
states = []


def path_state(path):
    return [repr(path), path.length(), path.caps, path.scale_profile, path.spine().tolist()]


def change():
    target.__init__((5, 5), 2)
    kept.extend(ext.Path((9, i), 3) for i in range(64))
    states.extend(path_state(path) for path in kept)


pending.append(change)
{call}
assert not pending, "the change did not run"
assert [path_state(path) for path in kept] == states
assert path_state(target) == path_state(ext.Path((5, 5), 2))
print("consistent")
"""

PATH_CALLS = [
    ("segment", "target.segment((Sly(7), 10))"),
    ("arc", "target.arc(0, 90, radius=Sly(5))"),
    ("turn", "target.turn(90, radius=Sly(5))"),
    ("s-bend", "target.s_bend((Sly(20), 5))"),
    ("bezier", "target.bezier([(Sly(5), 5), (10, 0)])"),
    ("parametric", 'target.parametric(("10 * u", "0"), ("10", "0"), width=Sly(2))'),
    ("origin", "target.origin = (Sly(1), 1)"),
    ("caps", "target.caps = (Sly(1), 0)"),
]


@pytest.mark.parametrize("call", [call for _, call in PATH_CALLS], ids=[name for name, _ in PATH_CALLS])
def test_path_initialised_again_by_python_code_during_a_call(call):
    environment = {**os.environ, "MALLOC_PERTURB_": "165"}
    result = run_code(PRELUDE + PATH_CALL.format(call=call), env=environment, timeout=120)
    assert result.stdout.split() == ["consistent"]


# An object whose setter converts the value (a number's __float__, __index__ or __bool__), which
# runs the change: the object is initialised again, and objects of its type made right after take
# the memory of the one the setter was given. The setter must not write into those.
SETTER_CALL = """
target = {make}
states = []


def change():
    target.__init__{again}
    kept.extend({other} for i in range(64))
    states.extend(repr(item) for item in kept)


pending.append(change)
{call}
assert not pending, "the change did not run"
assert [repr(item) for item in kept] == states
print("consistent")
"""
RECTANGLE = ("ext.Rectangle((0, 0), (1, 1))", "((5, 5), (2, 2))", "ext.Rectangle((9, i), (3, 3))")
CIRCLE = ("ext.Circle(3, (1, 2))", "(2, (5, 5))", "ext.Circle(4, (9, i))")
LABEL = ('ext.Label("a", (1, 2))', '("b", (5, 5))', 'ext.Label("c", (9, i))')
POLYGON = ("ext.Polygon([(0, 0), (5, 0), (5, 5)])", "([(0, 0), (1, 0), (0, 1)])",
           "ext.Polygon([(9, i), (10, i), (9, i + 1)])")
PORT_OBJECT = ('ext.Port((1, 2), 0, ext.PortSpec("O", 2, (-1, 2)))', '((5, 5), 90, ext.PortSpec("Q", 3, (-2, 2)))',
               'ext.Port((9, i), 45, ext.PortSpec("R", 4, (-3, 3)))')
SPEC = ('ext.PortSpec("E", 3, (-2, 2), voltage_path=[(0, 1), (0, 1.5)])', '("F", 1, (-1, 1))',
        'ext.PortSpec("G", 4, (-3, 3), voltage_path=[(0, 2), (0, 3)])')
MASK = ("ext.MaskSpec((1, 0))", "((2, 0))", "ext.MaskSpec((3, i))")
LAYER = ('ext.LayerSpec((1, 0), "a")', '((2, 0), "b")', 'ext.LayerSpec((3, i), "c")')
EXTRUSION = ("ext.ExtrusionSpec(ext.MaskSpec((1, 0)), CORE, (0, 1))", "(ext.MaskSpec((2, 0)), CORE, (0, 2))",
             "ext.ExtrusionSpec(ext.MaskSpec((3, i)), CORE, (0, 3))")
GAUSSIAN_PORT = ("ext.GaussianPort((1, 2, 3), (0, 0, 1), 2.5)", "((0, 0, 0), (1, 0, 0), 1.0)",
                 "ext.GaussianPort((9, i, 0), (0, 1, 0), 4.0)")
FIBER_PORT = ("ext.FiberPort((1, 2, 3), (0, 0, 1), (10, 6), (-10, 10), [])", "((0, 0, 0), (1, 0, 0), (4, 4), (-1, 1), [])",
              "ext.FiberPort((9, i, 0), (0, 1, 0), (3, 3), (-2, 2), [])")
EXTRUDED = ("ext.Extruded(CORE, ext.Rectangle((0, 0), (1, 1)), (0, 1))", "(CORE, ext.Rectangle((0, 0), (2, 2)), (0, 2))",
            "ext.Extruded(CORE, ext.Rectangle((9, i), (3, 3)), (0, 3))")
MATCHING = ("ext.PathLengthMatching(nets=range(3))", "(nets=range(2))", "ext.PathLengthMatching(nets=range(i % 5))")
TIME_DOMAIN = ('ext.TimeDomainModel(ext.PoleResidueMatrix([-1 + 1j], {("P0@0", "P0@0"): [1, 0]}, 1.0), 1e-12)',
               '(ext.PoleResidueMatrix([-2 + 1j], {("Q0@0", "Q0@0"): [1, 0]}, 1.0), 2e-12)',
               'ext.TimeDomainModel(ext.PoleResidueMatrix([-3 + 1j], {("R0@0", "R0@0"): [1, 0]}, 1.0), 3e-12)')
POLYHEDRON = ("ext.Polyhedron(CORE, [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)], [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)])",
              "(CORE, [(0, 0, 0), (2, 0, 0), (0, 2, 0), (0, 0, 2)], [(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)])",
              "ext.Polyhedron(CORE, [(9, i, 0), (10, i, 0), (9, i + 1, 0), (9, i, 1)], "
              "[(0, 2, 1), (0, 1, 3), (0, 3, 2), (1, 2, 3)])")
TERMINAL = ("ext.Terminal((1, 0), ext.Rectangle((0, 0), (1, 1)))", "((2, 0), ext.Rectangle((0, 0), (2, 2)))",
            "ext.Terminal((3, i), ext.Rectangle((9, i), (3, 3)))")
INTERPOLATOR = ('ext.Interpolator([[0], [1]], [0, 1], parameter_names=["a"])', '([[0], [2]], [0, 2], parameter_names=["b"])',
                'ext.Interpolator([[0], [3]], [0, i], parameter_names=["c"])')
SOLID = ('ext.ConstructiveSolid([ext.Extruded(CORE, ext.Rectangle((0, 0), (1, 1)), (0, 1))], [], "+", CORE)',
         '([ext.Extruded(CORE, ext.Rectangle((0, 0), (2, 2)), (0, 2))], [], "*", CORE)',
         'ext.ConstructiveSolid([ext.Extruded(CORE, ext.Rectangle((9, i), (3, 3)), (0, 3))], [], "-", CORE)')

SETTERS = [
    ("rectangle x_mid", RECTANGLE, "target.x_mid = Sly(4)"),
    ("rectangle center", RECTANGLE, "target.center = (Sly(4), 1)"),
    ("rectangle size", RECTANGLE, "target.size = (Sly(4), 1)"),
    ("rectangle rotation", RECTANGLE, "target.rotation = Sly(30)"),
    ("circle x_mid", CIRCLE, "target.x_mid = Sly(4)"),
    ("circle radius", CIRCLE, "target.radius = Sly(5)"),
    ("circle inner radius", CIRCLE, "target.inner_radius = Sly(1)"),
    ("circle center", CIRCLE, "target.center = (Sly(4), 1)"),
    ("circle sector", CIRCLE, "target.sector = (Sly(10), 80)"),
    ("circle rotation", CIRCLE, "target.rotation = Sly(30)"),
    ("circle min_evals", CIRCLE, "target.min_evals = Sly(40)"),
    ("label origin", LABEL, "target.origin = (Sly(4), 1)"),
    ("label rotation", LABEL, "target.rotation = Sly(30)"),
    ("label scaling", LABEL, "target.scaling = Sly(2)"),
    ("label x_reflection", LABEL, "target.x_reflection = Sly(True)"),
    ("polygon vertices", POLYGON, "target.vertices = [(Sly(1), 0), (4, 0), (4, 4)]"),
    ("polygon holes", POLYGON, "target.holes = [[(Sly(1), 1), (2, 1), (2, 2)]]"),
    ("port center", PORT_OBJECT, "target.center = (Sly(7), 1)"),
    ("port input direction", PORT_OBJECT, "target.input_direction = Sly(30)"),
    ("port inverted", PORT_OBJECT, "target.inverted = Sly(True)"),
    ("port bend radius", PORT_OBJECT, "target.bend_radius = Sly(7)"),
    ("port spec limits", SPEC, "target.limits = (Sly(-7), 7)"),
    ("port spec default radius", SPEC, "target.default_radius = Sly(7)"),
    ("port spec added solver modes", SPEC, "target.added_solver_modes = Sly(7)"),
    ("port spec target neff", SPEC, "target.target_neff = Sly(7)"),
    ("port spec voltage path", SPEC, "target.voltage_path = [(Sly(7), 1), (0, 1.5)]"),
    ("port spec impedance", SPEC, "target.impedance = Sly(7)"),
    ("mask dilation", MASK, "target.dilation = Sly(0.5)"),
    ("mask translation", MASK, "target.translation = (Sly(7), 1)"),
    ("layer spec layer", LAYER, "target.layer = (Sly(7), 0)"),
    ("layer spec conductive", LAYER, "target.conductive = Sly(True)"),
    ("extrusion limits", EXTRUSION, "target.limits = (Sly(-7), 7)"),
    ("extrusion sidewall angle", EXTRUSION, "target.sidewall_angle = Sly(7)"),
    ("extrusion reference", EXTRUSION, "target.reference = Sly(0.5)"),
    ("gaussian port waist radius", GAUSSIAN_PORT, "target.waist_radius = Sly(7)"),
    ("gaussian port waist position", GAUSSIAN_PORT, "target.waist_position = Sly(7)"),
    ("gaussian port waist distance", GAUSSIAN_PORT, "target.waist_distance = Sly(7)"),
    ("gaussian port polarization angle", GAUSSIAN_PORT, "target.polarization_angle = Sly(7)"),
    ("gaussian port field tolerance", GAUSSIAN_PORT, "target.field_tolerance = Sly(0.25)"),
    ("fiber port size", FIBER_PORT, "target.size = (Sly(7), 5)"),
    ("fiber port target neff", FIBER_PORT, "target.target_neff = Sly(7)"),
    ("extruded limits", EXTRUDED, "target.limits = (Sly(-7), 7)"),
    ("extruded dilations", EXTRUDED, "target.dilations = (Sly(0.5), 0.25)"),
    ("path length matching nets", MATCHING, "target.nets = [Sly(7), 8]"),
    ("path length matching target", MATCHING, "target.target = [Sly(7), 8]"),
    ("path length matching offsets", MATCHING, "target.offsets = [Sly(7), 8]"),
    ("path length matching tolerance", MATCHING, "target.tolerance = Sly(7)"),
    ("path length matching strict", MATCHING, "target.strict = Sly(True)"),
    ("time-domain model time step", TIME_DOMAIN, "target.time_step = Sly(7e-12)"),
    ("polyhedron vertices", POLYHEDRON, "target.vertices = [(Sly(7), 0, 0), (8, 0, 0), (7, 1, 0), (7, 0, 1)]"),
    ("polyhedron triangles", POLYHEDRON, "target.triangles = [(Sly(0), 1, 2), (0, 3, 1), (0, 2, 3), (1, 3, 2)]"),
    ("terminal routing layer", TERMINAL, "target.routing_layer = (Sly(7), 0)"),
    ("interpolator parameter names", INTERPOLATOR, 'target.parameter_names = Numbers(["z"])'),
    ("constructive solid operand", SOLID,
     "target.operand1 = Numbers([ext.Extruded(CORE, ext.Rectangle((7, 0), (1, 1)), (0, 1))])"),
    ("layer spec color", LAYER, "target.color = (Sly(7), 8, 9, 10)"),
    ("port spec width", SPEC, "target.width = Sly(11)"),
    ("port spec num_modes", SPEC, "target.num_modes = Sly(11)"),
    ("port spec path profiles", SPEC, "target.path_profiles = Numbers([(11, 0, (1, 0))])"),
    ("fiber port cross-section", FIBER_PORT, "target.cross_section = Numbers([(ext.Rectangle((0, 0), (1, 1)), CORE)])"),
    ("path scale profile", ('ext.Path((0, 0), 1)', '((5, 5), 2)', 'ext.Path((9, i), 3)'), "target.scale_profile = Sly(False)"),
    # A warning hook runs the change while the media are converted (an unknown key is warned of).
    ("extrusion medium", EXTRUSION,
     'warnings.simplefilter("always"); warnings.showwarning = lambda *args, **kwargs: fire(); '
     'target.medium = {"optical": sorvex.Medium(permittivity=5), "other": CORE}'),
    # The key's items run the change; the element read is the matrix's as it was.
    ("S matrix element", ('ext.SMatrix([1e14], {("P0@0", "P0@0"): [0.5]})', '([2e14], {("Q0@0", "Q0@0"): [0.25]})',
                          'ext.SMatrix([3e14, 4e14], {("R0@0", "R0@0"): [i, i]})'),
     'assert target[Numbers(["P0@0", "P0@0"])].tolist() == [0.5]'),
    ("Y matrix element", ('ext.YMatrix([1e9], {("t0", "t0"): [0.02]})', '([2e9], {("u0", "u0"): [0.04]})',
                          'ext.YMatrix([3e9, 4e9], {("v0", "v0"): [i, i]})'),
     'assert target[Numbers(["t0", "t0"])].tolist() == [0.02]'),
]


@pytest.mark.parametrize("case", [case[1:] for case in SETTERS], ids=[case[0] for case in SETTERS])
def test_object_initialised_again_by_python_code_in_a_setter(case):
    (make, again, other), call = case
    code = PRELUDE + SETTER_CALL.format(make=make, again=again, other=other, call=call)
    # Only what the child needs: the runner's own variables would move the heap's layout, and with
    # it which object takes the freed memory.
    environment = {key: os.environ[key] for key in ("PATH", "PYTHONPATH", "HOME") if key in os.environ}
    environment["MALLOC_PERTURB_"] = "165"
    result = run_code(code, env=environment, timeout=120)
    assert result.stdout.split() == ["consistent"]
