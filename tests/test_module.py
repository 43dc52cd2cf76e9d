import subprocess
import sys
import textwrap

import pytest

import tessarindle
from tessarindle import extension as ext


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True)


def test_module_attributes():
    assert ext.__name__ == "tessarindle.extension"
    assert ext.__version__ == "1.5.4"
    assert tessarindle.__version__ == "1.5.4"
    assert ext.__doc__ == "Design, simulation and verification of optical components."
    assert ext.Z_MAX == 1e7 and isinstance(ext.Z_MAX, float)
    assert ext.Z_INF == 2e7 and isinstance(ext.Z_INF, float)
    assert ext._local_sorvex_solver is False
    for name in ("_model_registry", "_time_stepper_registry", "_component_registry"):
        assert type(getattr(ext, name)) is dict
    assert type(ext._technology_registry) is dict
    if hasattr(ext, "basic_technology"):
        assert ext._technology_registry["tessarindle.basic_technology"] is ext.basic_technology


def test_package_publishes_config():
    assert tessarindle.config is ext.config
    assert type(ext.config).__name__ == "Config"
    assert type(ext.config).__module__ == "tessarindle"


@pytest.mark.parametrize(
    "name",
    [
        "ModeSolver",
        "material_library",
        "PEC",
        "ImpedanceCalculator",
        "GaussianBeam",
    ],
)
def test_missing_simulation_name_fails_import(name):
    # The import fetches a fixed list of the simulation package's names; a missing one fails it.
    target = "sorvex.plugins.mode" if name == "ModeSolver" else "sorvex"
    result = run_python(
        f"""
        import importlib, sys
        import sorvex
        module = importlib.import_module({target!r})
        delattr(module, {name!r})
        try:
            import tessarindle.extension
        except AttributeError as error:
            print("AttributeError", error)
        else:
            print("imported")
        """
    )
    assert result.stdout.startswith("AttributeError"), result.stdout + result.stderr
    assert name in result.stdout


def test_material_library_must_be_a_mapping():
    result = run_python(
        """
        import sorvex
        sorvex.material_library = 5
        try:
            import tessarindle.extension
        except RuntimeError as error:
            print(error)
        """
    )
    assert result.stdout.strip() == (
        "Object 'sorvex.material_library' does not support mapping interface. "
        "Default materials will not be available."
    )


def test_missing_numpy_fails_import():
    result = run_python(
        """
        import sys
        sys.modules["numpy"] = None
        sys.modules["numpy._core"] = None
        sys.modules["numpy._core._multiarray_umath"] = None
        sys.modules["numpy.core"] = None
        sys.modules["numpy.core._multiarray_umath"] = None
        try:
            import tessarindle.extension
        except ImportError as error:
            print("ImportError:", error)
        """
    )
    assert "ImportError: numpy._core.multiarray failed to import" in result.stdout
    assert result.stderr  # the underlying import error is printed first


def test_only_listed_types_accept_subclasses():
    for name in ("Properties", "_Iterator"):
        with pytest.raises(TypeError):
            type("Sub", (getattr(ext, name),), {})
    for name in ("Model", "LumpedModel", "TimeStepper", "FiberPort"):
        if hasattr(ext, name):
            type("Sub", (getattr(ext, name),), {})
    if hasattr(ext, "LumpedModel"):
        assert ext.LumpedModel.__base__ is ext.Model


def test_iterator():
    it = ext._Iterator()
    assert str(it) == repr(it) == "Iterator"
    assert list(it) == []
    assert iter(it) is it
    assert type(it).__name__ == "_Iterator"
    assert type(it).__module__ == "extension"


def test_support_helpers_fetched_from_package():
    for name in (
        "_Tree",
        "LayerTable",
        "ExtrusionTable",
        "PortSpecTable",
        "_sorvex_from_bytes",
        "_sorvex_to_bytes",
        "_sorvex_to_str",
    ):
        assert hasattr(tessarindle, name), name
