"""Which simulation package the native module uses: an installed `sorvex` when there is one, else
the stand-in shipped inside tessarindle under the name `sorvex`. Each case runs in a fresh interpreter,
since the choice is made once per process, and one that has not imported tessarindle yet (unlike the
shared `in_child` helper, which imports it first)."""

import functools
import shutil
import sys
from pathlib import Path

from child_process import run_code

STAND_IN = Path(__file__).resolve().parents[1] / "src" / "tessarindle" / "_sorvex"


def before_the_package(body):
    """Runs the test `body(tmp_path)` in a fresh interpreter that has imported nothing of ours."""

    @functools.wraps(body)
    def test(tmp_path):
        code = (f"import pathlib, sys\nsys.path.insert(0, {str(Path(__file__).parent)!r})\n"
                f"import {body.__module__} as t\nt.{body.__name__}.__wrapped__(pathlib.Path({str(tmp_path)!r}))\n")
        run_code(code)

    return test


def converted_structure():
    """A simulation structure made by the native module: the first solid of an extruded waveguide."""
    import tessarindle as tr

    technology = tr.basic_technology()
    component = tr.Component("WG", technology)
    component.add("WG_CORE", tr.Rectangle((0, 0), (10, 0.5)))
    return component.extrude()[0].to_sorvex()


def loaded_from(folder):
    """Names of the loaded modules called `sorvex` or `sorvex.*`, with whether each comes from `folder`."""
    return {name: Path(module.__file__).resolve().is_relative_to(Path(folder).resolve())
            for name, module in list(sys.modules.items())
            if name == "sorvex" or name.startswith("sorvex.")}


@before_the_package
def test_without_an_installed_package_the_stand_in_is_sorvex(tmp_path):
    import importlib.util

    assert importlib.util.find_spec("sorvex") is None  # nothing of ours is a top-level sorvex
    import tessarindle
    import sorvex
    import sorvex.components.base

    folder = Path(tessarindle.__file__).parent / "_sorvex"
    assert Path(sorvex.__file__) == folder / "__init__.py"
    modules = loaded_from(folder)
    assert len(modules) > 10 and all(modules.values()), modules
    # One copy of each module: nothing is loaded a second time under the package's own name.
    assert not [name for name in sys.modules if name.startswith("tessarindle._sorvex.")]
    structure = converted_structure()
    assert isinstance(structure, sorvex.Structure)
    assert isinstance(structure.medium, sorvex.components.base.SorvexBaseModel)


@before_the_package
def test_an_installed_package_is_preferred(tmp_path):
    installed = tmp_path / "site"
    shutil.copytree(STAND_IN, installed / "sorvex")
    with open(installed / "sorvex" / "__init__.py", "a") as init:
        init.write("\nSEPARATE_DISTRIBUTION = True\n")
    sys.path.append(str(installed))  # after everything else, as a site directory would be
    import tessarindle  # noqa: F401
    import sorvex

    assert sorvex.SEPARATE_DISTRIBUTION
    modules = loaded_from(installed)
    assert len(modules) > 10 and all(modules.values()), modules
    assert isinstance(converted_structure(), sorvex.Structure)


@before_the_package
def test_a_package_imported_before_stays(tmp_path):
    import types

    # A program may have set up its own `sorvex` (here a copy of the stand-in) before tessarindle.
    import importlib.util

    spec = importlib.util.spec_from_file_location("sorvex", STAND_IN / "__init__.py",
                                                  submodule_search_locations=[str(STAND_IN)])
    own = importlib.util.module_from_spec(spec)
    sys.modules["sorvex"] = own
    spec.loader.exec_module(own)
    import tessarindle  # noqa: F401
    import sorvex

    assert sorvex is own and isinstance(own, types.ModuleType)
    assert isinstance(converted_structure(), own.Structure)
