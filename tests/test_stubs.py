"""The shipped type stubs of the native module agree with the module: the same names, and for every
function, constructor and method the same parameters, kinds and defaults."""

import ast
import builtins
import inspect
import pathlib
import types

import pytest

from tessarindle import extension as ext

PACKAGE = pathlib.Path(__file__).resolve().parent.parent / "src" / "tessarindle"
OWN_MODULES = {"tessarindle", "extension", "tessarindle.extension"}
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


def decorators(function):
    return {node.id for node in function.decorator_list if isinstance(node, ast.Name)}


def test_stub_names_are_the_module_names(stub):
    in_stub = set()
    for node in stub.body:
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
        assert same_parameters(stub_parameters(node), runtime_parameters(getattr(ext, node.name))), node.name


def test_stub_classes_match_the_module(stub):
    classes = [node for node in stub.body if isinstance(node, ast.ClassDef)]
    own = {name for name, value in vars(ext).items() if isinstance(value, type) and value.__module__ in OWN_MODULES}
    assert {node.name for node in classes} == own
    for node in classes:
        cls = getattr(ext, node.name)
        defined = {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
        public = {name for name, member in vars(cls).items()
                  if not name.startswith("__")
                  and isinstance(member, (types.MethodDescriptorType, types.ClassMethodDescriptorType, staticmethod))}
        assert public <= set(defined), (node.name, public - set(defined))
        assert ("__init__" in defined) == (not cls.__flags__ & DISALLOW_INSTANTIATION), node.name
        for name, function in defined.items():
            where = f"{node.name}.{name}"
            parameters = stub_parameters(function)
            if name == "__init__":
                assert parameters[0][:2] == ("self", KINDS["posonly"]), where
                assert same_parameters(parameters[1:], runtime_parameters(cls)), where
            elif "classmethod" in decorators(function):
                assert isinstance(vars(cls)[name], types.ClassMethodDescriptorType), where
                assert same_parameters(parameters[1:], runtime_parameters(getattr(cls, name))), where
            elif "staticmethod" in decorators(function):
                assert isinstance(vars(cls)[name], staticmethod), where
                assert same_parameters(parameters, runtime_parameters(getattr(cls, name))), where
            else:
                assert same_parameters(parameters, runtime_parameters(vars(cls)[name])), where


def test_stub_annotations_name_known_types(stub):
    known = set(dir(builtins)) | {"None"}
    for node in stub.body:
        if isinstance(node, ast.ImportFrom):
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
