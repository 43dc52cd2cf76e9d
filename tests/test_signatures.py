"""Every callable of the native module reports a signature that inspect can read, with the
arguments the function parses: methods take a positional-only self that binding removes, the
signature line does not show in the docstring, and keyword names are the ones the function accepts."""

import inspect
import re
import types

import numpy as np
import pytest

from tessarindle import extension as ext

OWN_MODULES = {"tessarindle", "extension", "tessarindle.extension"}
DISALLOW_INSTANTIATION = 1 << 7  # a type only its class methods make, which has no call signature


def own_types(instantiable_only=False):
    return [(name, value) for name, value in sorted(vars(ext).items())
            if isinstance(value, type) and value.__module__ in OWN_MODULES
            and not (instantiable_only and value.__flags__ & DISALLOW_INSTANTIATION)]


def module_functions():
    return [(name, value) for name, value in sorted(vars(ext).items())
            if isinstance(value, types.BuiltinFunctionType) and value.__self__ is ext]


def methods(kinds):
    """(qualified name, descriptor) of the public methods the module's types define themselves."""
    found = []
    for type_name, cls in own_types():
        for name, member in sorted(vars(cls).items()):
            if not name.startswith("_") and isinstance(member, kinds):
                found.append((f"{type_name}.{name}", member))
    return found


def public_callables():
    found = [(name, function) for name, function in module_functions()] + own_types(instantiable_only=True)
    found += methods(types.MethodDescriptorType)
    for qualified, member in methods((types.ClassMethodDescriptorType, staticmethod)):
        type_name, name = qualified.split(".")
        found.append((qualified, getattr(getattr(ext, type_name), name)))
    return found


def test_every_public_callable_has_a_signature():
    everything = public_callables()
    assert len(everything) > 300 and any(name == "Polygon.copy" for name, _ in everything)
    missing = []
    for name, value in everything:
        try:
            inspect.signature(value)
        except (ValueError, TypeError) as error:
            missing.append(f"{name}: {error}")
    assert missing == [], f"{len(missing)} of {len(everything)} callables have no signature:\n" + "\n".join(missing)


def test_types_left_out_cannot_be_called():
    left_out = [cls for name, cls in own_types() if (name, cls) not in own_types(instantiable_only=True)]
    assert ext._ViewportScene in left_out
    for cls in left_out:
        with pytest.raises(TypeError, match="cannot create"):
            cls()


def test_methods_take_a_positional_only_self_that_binding_removes():
    wrong = []
    for name, descriptor in methods(types.MethodDescriptorType):
        parameters = list(inspect.signature(descriptor).parameters.values())
        if not parameters or parameters[0].name != "self" or parameters[0].kind is not inspect.Parameter.POSITIONAL_ONLY:
            wrong.append(name)
    assert wrong == []
    for name, member in methods(types.ClassMethodDescriptorType):
        type_name, method = name.split(".")
        bound = inspect.signature(getattr(getattr(ext, type_name), method))
        assert not bound.parameters or next(iter(bound.parameters)) not in ("cls", "type", "self"), name


def test_bound_methods_report_their_own_arguments():
    s_matrix = ext.SMatrix([1e14], {("a@0", "a@0"): np.array([0.5])})
    polygon = ext.Polygon([(0, 0), (1, 0), (0, 1)])
    cases = [
        (s_matrix.copy, "()"),
        (s_matrix.estimate_delays, "(lossless=False)"),
        (polygon.copy, "()"),
        (polygon.translate, "(translation)"),
        (ext.Properties().get, "(key, default=None)"),
        (ext.SMatrix.load_snp, "(filename, ports=())"),
    ]
    for bound, expected in cases:
        assert str(inspect.signature(bound)) == expected, bound


@pytest.mark.parametrize(
    "function, expected",
    [
        (ext.boolean, "(operand1, operand2, operation)"),
        (ext.heal, "(operand, feature_size)"),
        (ext.Polygon, "(vertices, holes=None)"),
        (ext.Component, "(name='', technology=None)"),
        (ext._prbs7, "(state, /)"),
        (ext._prbs31, "(state, /)"),
        (ext._connect_s_matrices, "(s_dict, connections, num_instances, /)"),
        (ext.write_tsr, "(filename, /, *args)"),
        (ext._dependencies, "(*args)"),
        (ext._route_length, "(component, layer, port_spec, /)"),
    ],
)
def test_signature_text(function, expected):
    assert str(inspect.signature(function)) == expected


def test_docstrings_do_not_repeat_the_signature_line():
    leaked = []
    for name, value in public_callables():
        doc = value.__doc__ or ""
        short = name.rsplit(".", 1)[-1]
        if "\n--\n" in doc or re.match(re.escape(short) + r"\(", doc):
            leaked.append(name)
    assert leaked == []


_ARGUMENT_ERRORS = re.compile(
    r"keyword argument|missing required|required positional|required argument|takes no keyword|takes at most|"
    r"takes exactly|positional argument|keyword-only|Expected \d+ (positional )?argument"
)


def test_module_functions_accept_the_keywords_their_signatures_name():
    """Passing every required parameter that the signature allows by keyword gets past argument parsing
    (the placeholder values are refused later); positional-only parameters refuse keywords."""
    checked = 0
    for name, function in module_functions():
        parameters = inspect.signature(function).parameters.values()
        by_keyword = [p for p in parameters if p.kind in (p.POSITIONAL_OR_KEYWORD, p.KEYWORD_ONLY)]
        positional_only = [p for p in parameters if p.kind is p.POSITIONAL_ONLY]
        if positional_only:
            with pytest.raises(TypeError, match="keyword|positional|missing required"):
                function(**{positional_only[0].name: object()})
            checked += 1
        required = [p.name for p in by_keyword if p.default is p.empty]
        if not required or positional_only:
            continue
        try:
            function(**{parameter: object() for parameter in required})
        except Exception as error:  # the placeholders are refused by the function's own checks
            assert not (isinstance(error, TypeError) and _ARGUMENT_ERRORS.search(str(error))), (name, error)
        checked += 1
    assert checked > 30
