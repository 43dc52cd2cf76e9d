"""Choice of the simulation package that the native module works with.

An installed ``sorvex`` is used as it is. Without one, ``import sorvex`` finds the minimal stand-in
shipped in ``tessarindle/_sorvex``, loaded under the name ``sorvex`` itself, so the native module and
user scripts import it by that name and each of its modules exists once (as ``sorvex.*``).

The finder goes last on ``sys.meta_path``: every other finder, and so any installed ``sorvex``, is
asked first. Nothing is loaded before the first ``import sorvex``, which the native module makes
after its own start-up checks.
"""

from __future__ import annotations

import importlib.abc
import importlib.util
import os
import sys
from collections.abc import Sequence
from importlib.machinery import ModuleSpec
from types import ModuleType

NAME = "sorvex"
LOCATION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_sorvex")


class StandInFinder(importlib.abc.MetaPathFinder):
    """Finds the top-level ``sorvex`` in the stand-in's folder; its submodules are then found by
    the ordinary path finder through the package's ``__path__``."""

    def find_spec(self, name: str, path: Sequence[str] | None = None,
                  target: ModuleType | None = None) -> ModuleSpec | None:
        if name != NAME:
            return None
        return importlib.util.spec_from_file_location(
            NAME, os.path.join(LOCATION, "__init__.py"), submodule_search_locations=[LOCATION])


def provide_simulation_package() -> None:
    """Makes ``import sorvex`` find a package: an installed one, else the stand-in."""
    if not any(isinstance(finder, StandInFinder) for finder in sys.meta_path):
        sys.meta_path.append(StandInFinder())
