
import pytest

import tessarindle
from tessarindle import extension as ext
from child_process import run_code


def run_python(code):
    return run_code(code, check=False)


# What importing tessarindle does first, without importing it: `import sorvex` then finds the simulation
# package (an installed one, else the stand-in), which the child changes before the native module starts.
PROVIDE_SORVEX = """
        import importlib.util
        package = importlib.util.find_spec("tessarindle").submodule_search_locations[0]
        spec = importlib.util.spec_from_file_location("stand_in", package + "/_stand_in.py")
        stand_in = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(stand_in)
        stand_in.provide_simulation_package()
"""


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
        PROVIDE_SORVEX
        + f"""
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
        PROVIDE_SORVEX
        + """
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


def test_trimesh_is_imported_when_a_mesh_is_first_made():
    # Importing trimesh took most of the package's import time, which every fresh interpreter paid.
    result = run_code(
        """
        import sys
        import tessarindle as tr
        import sorvex
        print("trimesh" in sys.modules)
        solid = tr.Polyhedron(sorvex.Medium(permittivity=2.1), [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)],
                              [(0, 2, 1), (0, 1, 3), (1, 2, 3), (0, 3, 2)])
        mesh = solid.to_sorvex().geometry
        print("trimesh" in sys.modules, type(mesh).__name__, len(mesh.triangles))
        """
    )
    assert result.stdout.split() == ["False", "True", "TriangleMesh", "4"]


# The module's types in the order of registration: their type name, and whether Python code may
# derive from them.
MODULE_TYPES = [
    ("Circle", "tessarindle.Circle", False),
    ("Component", "tessarindle.Component", False),
    ("ConstructiveSolid", "tessarindle.ConstructiveSolid", False),
    ("Extruded", "tessarindle.Extruded", False),
    ("ExtrusionSpec", "tessarindle.ExtrusionSpec", False),
    ("FiberPort", "tessarindle.FiberPort", True),
    ("GaussianPort", "tessarindle.GaussianPort", False),
    ("_Iterator", "extension._Iterator", False),
    ("Label", "tessarindle.Label", False),
    ("LayerSpec", "tessarindle.LayerSpec", False),
    ("MaskSpec", "tessarindle.MaskSpec", False),
    ("Model", "tessarindle.Model", True),
    ("Path", "tessarindle.Path", False),
    ("PathLengthMatching", "tessarindle.PathLengthMatching", False),
    ("TsrStream", "tessarindle.TsrStream", False),
    ("Expression", "tessarindle.Expression", False),
    ("PoleResidueMatrix", "tessarindle.PoleResidueMatrix", False),
    ("Polygon", "tessarindle.Polygon", False),
    ("Polyhedron", "tessarindle.Polyhedron", False),
    ("Port", "tessarindle.Port", False),
    ("PortSpec", "tessarindle.PortSpec", False),
    ("Properties", "tessarindle.Properties", False),
    ("RandomVariable", "tessarindle.monte_carlo.RandomVariable", False),
    ("Rectangle", "tessarindle.Rectangle", False),
    ("Reference", "tessarindle.Reference", False),
    ("SMatrix", "tessarindle.SMatrix", False),
    ("Technology", "tessarindle.Technology", False),
    ("Terminal", "tessarindle.Terminal", False),
    ("TimeDomainModel", "tessarindle.TimeDomainModel", False),
    ("TimeSeries", "tessarindle.TimeSeries", False),
    ("TimeStepper", "tessarindle.TimeStepper", True),
    ("Interpolator", "tessarindle.Interpolator", False),
    ("ZMatrix", "tessarindle.ZMatrix", False),
    ("YMatrix", "tessarindle.YMatrix", False),
    ("MNAMatrix", "tessarindle.MNAMatrix", False),
    ("LumpedModel", "tessarindle.LumpedModel", True),
    ("_ViewportScene", "extension._ViewportScene", False),
]

# The types still to be built: their rows are skipped, visibly, until they land.
NOT_BUILT = set()


def waits_for(*names):
    """Skips a test, or a row of a table, while any of the named types is not built."""
    waiting = [name for name in names if name in NOT_BUILT]
    noun = "type" if len(waiting) == 1 else "types"
    return pytest.mark.skipif(bool(waiting), reason=f"waits for the {' and '.join(waiting)} {noun}")


def module_type_rows():
    for name, type_name, subclassable in MODULE_TYPES:
        yield pytest.param(name, type_name, subclassable, id=name, marks=waits_for(name))


def test_types_waiting_to_be_built_are_missing():
    built = sorted(name for name in NOT_BUILT if hasattr(ext, name))
    assert built == [], "built now: take these out of NOT_BUILT so that their tests run"


@pytest.mark.parametrize("name, type_name, subclassable", list(module_type_rows()))
def test_type_name(name, type_name, subclassable):
    module, _, qualified = type_name.rpartition(".")
    assert (getattr(ext, name).__module__, getattr(ext, name).__qualname__) == (module, qualified)


@pytest.mark.parametrize("name, type_name, subclassable", list(module_type_rows()))
def test_only_listed_types_accept_subclasses(name, type_name, subclassable):
    base = getattr(ext, name)
    if subclassable:
        assert issubclass(type("Sub", (base,), {}), base)
    else:
        with pytest.raises(TypeError):
            type("Sub", (base,), {})


def test_config_cannot_be_subclassed():
    with pytest.raises(TypeError):
        type("Sub", (type(ext.config),), {})


@waits_for("Model", "LumpedModel")
def test_lumped_model_derives_from_model():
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
