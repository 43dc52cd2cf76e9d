"""tessarindle: photonic integrated circuit design.

The package re-exports every public name of the native module
``tessarindle.extension`` and adds the Python support objects that the
module looks up in this package when it first needs them.
"""

# The native module imports the simulation package as it starts: an installed
# `sorvex`, else the stand-in shipped in this package under that name.
from ._stand_in import provide_simulation_package

provide_simulation_package()
del provide_simulation_package

# The support objects come first: the native module looks them up on this
# package, so they must exist as soon as anything can call into it.
from ._sorvex_bytes import _sorvex_from_bytes, _sorvex_to_bytes, _sorvex_to_str
from ._tables import ExtrusionTable, LayerTable, PortSpecTable
from ._tree import _Tree

from . import extension

_OWN_NAMES = frozenset(("ExtrusionTable", "LayerTable", "PortSpecTable"))


def _public_extension_names():
    return [name for name in dir(extension) if not name.startswith("_") and name not in _OWN_NAMES]


for _name in _public_extension_names():
    globals()[_name] = getattr(extension, _name)
del _name

config = extension.config
__version__ = extension.__version__

__all__ = sorted(set(_public_extension_names()) | _OWN_NAMES | {"config", "extension"})
