"""Choice of the simulation package that the native module works with.

An installed ``sorvex`` is used as it is. Without one, the minimal stand-in shipped in
``tessarindle/_sorvex`` is loaded under the name ``sorvex`` itself, so the native module and user
scripts import it by that name and each of its modules exists once (as ``sorvex.*``).
"""

import importlib.util
import os
import sys

NAME = "sorvex"
LOCATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_sorvex")


def provide_simulation_package():
    """Makes ``import sorvex`` find a package: the installed one, else the stand-in."""
    if NAME in sys.modules or importlib.util.find_spec(NAME) is not None:
        return
    spec = importlib.util.spec_from_file_location(
        NAME, os.path.join(LOCATION, "__init__.py"), submodule_search_locations=[LOCATION])
    module = importlib.util.module_from_spec(spec)
    sys.modules[NAME] = module
    try:
        spec.loader.exec_module(module)
    except BaseException:
        for name in [name for name in sys.modules if name == NAME or name.startswith(NAME + ".")]:
            del sys.modules[name]
        raise
