"""The shipped type stubs of the native module agree with the module: the same names, and for every
function, constructor and method the same parameters, kinds and defaults; every parameter and result
is annotated, and a type checker given the stubs accepts correct use of the package and reports wrong
use. The routing entry points name and document their positional arguments."""

import __future__
import ast
import builtins
import inspect
import os
import pathlib
import re
import runpy
import subprocess
import sys
import types

import pytest

import tessarindle
from tessarindle import extension as ext

PACKAGE = pathlib.Path(__file__).resolve().parent.parent / "src" / "tessarindle"
OWN_MODULES = {"tessarindle", "extension", "tessarindle.extension", "tessarindle.monte_carlo"}
DISALLOW_INSTANTIATION = 1 << 7
KINDS = {
    "posonly": inspect.Parameter.POSITIONAL_ONLY,
    "args": inspect.Parameter.POSITIONAL_OR_KEYWORD,
    "vararg": inspect.Parameter.VAR_POSITIONAL,
    "kwonly": inspect.Parameter.KEYWORD_ONLY,
    "kwarg": inspect.Parameter.VAR_KEYWORD,
}


@pytest.fixture(scope="module")
def stub():
    return ast.parse((PACKAGE / "extension.pyi").read_text())


def stub_parameters(function):
    """(name, kind, default) of a stub function's parameters, defaults evaluated."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [inspect.Parameter.empty] * (len(positional) - len(arguments.defaults)) + [
        ast.literal_eval(node) for node in arguments.defaults
    ]
    result = [(a.arg, KINDS["posonly"], d) for a, d in zip(arguments.posonlyargs, defaults)]
    result += [(a.arg, KINDS["args"], d) for a, d in zip(arguments.args, defaults[len(arguments.posonlyargs):])]
    if arguments.vararg:
        result.append((arguments.vararg.arg, KINDS["vararg"], inspect.Parameter.empty))
    result += [
        (a.arg, KINDS["kwonly"], inspect.Parameter.empty if d is None else ast.literal_eval(d))
        for a, d in zip(arguments.kwonlyargs, arguments.kw_defaults)
    ]
    if arguments.kwarg:
        result.append((arguments.kwarg.arg, KINDS["kwarg"], inspect.Parameter.empty))
    return result


def runtime_parameters(callable_object):
    return [(p.name, p.kind, p.default) for p in inspect.signature(callable_object).parameters.values()]


def same_parameters(stub_list, runtime_list):
    return len(stub_list) == len(runtime_list) and all(
        a[:2] == b[:2] and type(a[2]) is type(b[2]) and (a[2] == b[2] or a[2] is b[2])
        for a, b in zip(stub_list, runtime_list)
    )


def overload_parameters(stub_list, runtime_list):
    """An overload names the parameters of the callable in order with their kinds; a default it gives is the
    callable's, and it may leave one out (the case where that argument is given)."""
    return len(stub_list) == len(runtime_list) and all(
        a[:2] == b[:2] and (a[2] is inspect.Parameter.empty or same_parameters([a], [b]))
        for a, b in zip(stub_list, runtime_list)
    )


def matching(function):
    """The test of a stub function's parameters against the callable's: exact, or as an overload."""
    return overload_parameters if "overload" in decorators(function) else same_parameters


def decorators(function):
    return {node.id for node in function.decorator_list if isinstance(node, ast.Name)}


def is_property(function):
    """A property's getter or setter, which stands for an attribute of the type."""
    return "property" in decorators(function) or any(
        isinstance(node, ast.Attribute) and node.attr == "setter" for node in function.decorator_list)


def checker_only(node):
    """Whether a stub class describes a type that the module does not name (the type of ``config``, the
    protocols of callables that the module takes)."""
    return isinstance(node, ast.ClassDef) and "type_check_only" in decorators(node)


def protocol(node):
    return isinstance(node, ast.ClassDef) and any(isinstance(base, ast.Name) and base.id == "Protocol"
                                                   for base in node.bases)


def stub_class_type(node):
    if checker_only(node):
        found = {type(value) for value in vars(ext).values() if type(value).__name__ == node.name}
        assert len(found) == 1, node.name
        return found.pop()
    return getattr(ext, node.name)


def test_stub_names_are_the_module_names(stub):
    in_stub = set()
    for node in stub.body:
        if checker_only(node):
            continue
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            in_stub.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            in_stub.add(node.target.id)
        elif isinstance(node, ast.Assign):
            in_stub.update(target.id for target in node.targets)
    in_module = {name for name, value in vars(ext).items()
                 if (not name.startswith("__") or name == "__version__") and not isinstance(value, types.ModuleType)}
    assert in_stub == in_module


def test_stub_functions_match_the_module(stub):
    functions = [node for node in stub.body if isinstance(node, ast.FunctionDef)]
    assert len(functions) > 60
    for node in functions:
        assert matching(node)(stub_parameters(node), runtime_parameters(getattr(ext, node.name))), node.name


def test_stub_classes_match_the_module(stub):
    classes = [node for node in stub.body if isinstance(node, ast.ClassDef) and not protocol(node)]
    own = {name for name, value in vars(ext).items() if isinstance(value, type) and value.__module__ in OWN_MODULES}
    assert {node.name for node in classes if not checker_only(node)} == own
    for node in classes:
        cls = stub_class_type(node)
        functions = [item for item in node.body if isinstance(item, ast.FunctionDef) and not is_property(item)]
        defined = {item.name: item for item in functions}
        public = {name for name, member in vars(cls).items()
                  if not name.startswith("__")
                  and isinstance(member, (types.MethodDescriptorType, types.ClassMethodDescriptorType, staticmethod))}
        assert public <= set(defined), (node.name, public - set(defined))
        assert ("__init__" in defined) == (not cls.__flags__ & DISALLOW_INSTANTIATION), node.name
        for function in functions:
            name = function.name
            where = f"{node.name}.{name}"
            parameters = stub_parameters(function)
            same = matching(function)
            if name == "__init__":
                assert parameters[0][:2] == ("self", KINDS["posonly"]), where
                assert same(parameters[1:], runtime_parameters(cls)), where
            elif "classmethod" in decorators(function):
                assert isinstance(vars(cls)[name], types.ClassMethodDescriptorType), where
                assert same(parameters[1:], runtime_parameters(getattr(cls, name))), where
            elif "staticmethod" in decorators(function):
                assert isinstance(vars(cls)[name], staticmethod), where
                assert same(parameters, runtime_parameters(getattr(cls, name))), where
            else:
                assert same(parameters, runtime_parameters(vars(cls)[name])), where


def test_stub_annotations_name_known_types(stub):
    known = set(dir(builtins)) | {"None"}
    for node in stub.body:
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            known.update(alias.asname or alias.name for alias in node.names)
        elif isinstance(node, ast.ClassDef):
            known.add(node.name)
    annotations = []
    for node in ast.walk(stub):
        if isinstance(node, ast.arg) and node.annotation is not None:
            annotations.append(node.annotation)
        elif isinstance(node, (ast.FunctionDef, ast.AnnAssign)):
            annotations.append(node.returns if isinstance(node, ast.FunctionDef) else node.annotation)
    unknown = {name.id for annotation in annotations if annotation is not None
               for name in ast.walk(annotation) if isinstance(name, ast.Name) and name.id not in known}
    assert unknown == set()
    assert len(annotations) > 100


def test_package_marks_itself_typed():
    assert (PACKAGE / "py.typed").is_file()


ROUTING_ARGUMENT_COUNTS = {"_route": 9, "_route_auto": 33, "_manhatan_path": 5, "_route_length": 3,
                           "_route_collisions": 4, "_match_geometry": 16, "_pack_rectangles": 7}


@pytest.mark.parametrize("name, count", sorted(ROUTING_ARGUMENT_COUNTS.items()))
def test_routing_signatures_name_their_positional_arguments(name, count):
    parameters = list(inspect.signature(getattr(ext, name)).parameters.values())
    assert len(parameters) == count
    assert {parameter.kind for parameter in parameters} == {inspect.Parameter.POSITIONAL_ONLY}
    # The count the function demands is the count its signature names.
    with pytest.raises((RuntimeError, TypeError), match=str(count)):
        getattr(ext, name)(*[None] * (count + 1))


def test_route_auto_signature_is_the_argument_order():
    from route_auto_cells import ARGUMENT_NAMES

    assert tuple(inspect.signature(ext._route_auto).parameters) == tuple(ARGUMENT_NAMES)


@pytest.mark.parametrize("owner, name", [
    (ext, "_route"), (ext, "_route_auto"), (ext, "_manhatan_path"), (ext, "_route_length"),
    (ext, "_route_collisions"), (ext, "_match_geometry"), (ext, "_pack_rectangles"), (ext, "_dependencies"),
    (ext.Model, "estimate_cost"), (ext.TsrStream, "write"), (ext.Expression, "__call__"),
    (ext.Interpolator, "__call__"), (ext.PoleResidueMatrix, "__call__"), (ext.Component, "__getitem__"),
    (ext.Reference, "__getitem__"), (ext, "Reference"), (ext, "write_layout"), (ext.Component, "add_virtual_connection"),
    (ext.Component, "add_virtual_connection_by_instance"),
])
def test_entry_points_document_their_arguments_and_result(owner, name):
    member = getattr(owner, name)
    parameters = [parameter for parameter in inspect.signature(member).parameters.values()
                  if parameter.name not in ("self", "cls")]
    assert parameters
    section = member.__doc__.split("Args:\n", 1)[1].split("\n\n", 1)[0]
    documented = re.findall(r"^ {4}\**(\w+) \(", section, re.M)
    assert documented == [parameter.name for parameter in parameters], name
    if not isinstance(member, type):
        assert re.search(r"^Returns:\n {4}\S", member.__doc__, re.M), name


def stub_functions(stub):
    """(where, node, in a class) of every function of the stub."""
    for node in stub.body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node, False
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    yield f"{node.name}.{item.name}", item, True


def test_stub_functions_are_fully_annotated(stub):
    unannotated = []
    for where, node, in_class in stub_functions(stub):
        arguments = node.args
        every = arguments.posonlyargs + arguments.args + arguments.kwonlyargs + [
            argument for argument in (arguments.vararg, arguments.kwarg) if argument]
        instance = every[:1] if in_class and "staticmethod" not in decorators(node) else []
        assert [argument.arg for argument in instance] in ([], ["self"], ["cls"]), where
        assert all(argument.annotation is None for argument in instance), where
        if node.returns is None or any(argument.annotation is None for argument in every[len(instance):]):
            unannotated.append(where)
    assert unannotated == []


REPOSITORY = PACKAGE.parent.parent
TYPING_SCRIPTS = pathlib.Path(__file__).resolve().parent / "typing"


def run_checker(tmp_path, *arguments, module="mypy"):
    """A mypy tool run from the repository with its configuration (the package's own stubs), on the
    package that the tests import."""
    environment = dict(os.environ, PYTHONPATH=str(pathlib.Path(tessarindle.__file__).parent.parent))
    return subprocess.run(
        [sys.executable, "-m", module, *arguments], cwd=REPOSITORY, env=environment, capture_output=True,
        text=True, timeout=600)


@pytest.mark.parametrize("name", ["correct_use.py", "correct_star_import.py"])
def test_type_checker_accepts_correct_use(tmp_path, name):
    script = TYPING_SCRIPTS / name
    result = run_checker(tmp_path, "--cache-dir", str(tmp_path), "--no-error-summary", str(script))
    assert (result.returncode, result.stdout) == (0, ""), result.stdout + result.stderr
    runpy.run_path(str(script))


def expected_errors(script):
    """(line, error code) of every line of a script marked "# expect: code"."""
    return {(number, code) for number, line in enumerate(script.read_text().splitlines(), 1)
            for code in re.findall(r"# expect: ([\w-]+)", line)}


def reported_errors(tmp_path, script):
    result = run_checker(tmp_path, "--cache-dir", str(tmp_path), "--no-error-summary", str(script))
    assert result.returncode == (1 if expected_errors(script) else 0), result.stdout + result.stderr
    return {(int(number), code) for number, code in
            re.findall(r"^[^:\n]+:(\d+): error: .*\[([\w-]+)\]$", result.stdout, re.M)}, result.stdout


def test_type_checker_reports_wrong_use(tmp_path):
    script = TYPING_SCRIPTS / "wrong_use.py"
    expected = expected_errors(script)
    assert len(expected) > 8
    reported, output = reported_errors(tmp_path, script)
    assert reported == expected, output


@pytest.fixture
def steppers_restored():
    saved = dict(tessarindle.config.default_time_steppers)
    yield
    tessarindle.config.default_time_steppers = saved


def test_type_checker_agrees_with_the_run_time(tmp_path, steppers_restored):
    """What runs is accepted and what fails at run time is reported: the checker's errors are exactly the
    marked statements, and running the script statement by statement, exactly those raise."""
    script = TYPING_SCRIPTS / "runtime_agreement.py"
    expected = expected_errors(script)
    assert len(expected) >= 7
    reported, output = reported_errors(tmp_path, script)
    assert reported == expected, output

    source = script.read_text()
    marked_lines = {line for line, _ in expected}
    namespace = {"__name__": "runtime_agreement"}
    raised = set()
    for statement in ast.parse(source).body:
        code = compile(ast.Module([statement], type_ignores=[]), str(script), "exec",
                       flags=__future__.annotations.compiler_flag)
        if marked_lines & set(range(statement.lineno, statement.end_lineno + 1)):
            with pytest.raises((TypeError, AttributeError, ValueError)):
                exec(code, namespace)
            raised.add(statement.lineno)
        else:
            exec(code, namespace)
    assert raised == marked_lines


def test_typed_example_passes_a_strict_check(tmp_path):
    result = run_checker(tmp_path, "--cache-dir", str(tmp_path), "--strict", "--no-error-summary",
                         str(REPOSITORY / "examples" / "time_domain.py"))
    assert (result.returncode, result.stdout) == (0, ""), result.stdout + result.stderr


def test_stubs_agree_with_the_module_for_the_checker(tmp_path):
    result = run_checker(tmp_path, "tessarindle.extension", "--mypy-config-file", "pyproject.toml",
                         module="mypy.stubtest")
    assert result.returncode == 0, result.stdout + result.stderr
