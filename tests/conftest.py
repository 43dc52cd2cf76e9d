import copy
import os

import pytest

from tessarindle import extension as ext

_CONFIG_FIELDS = (
    "grid",
    "tolerance",
    "default_mesh_refinement",
    "svg_reference_depth",
    "svg_label_scaling",
    "svg_ports",
    "svg_port_names",
    "svg_labels",
    "svg_virtual_connections",
    "svg_reference_names",
    "svg_reference_ports",
    "svg_reference_port_names",
    "svg_reference_labels",
    "use_local_mode_solver",
    "layout_expansion_ratio",
)


_UNSET_TECHNOLOGY = "- default technology: (unset)\n"


@pytest.fixture(autouse=True)
def restore_config(request):
    """Every test starts and ends with the same configuration."""
    # The default technology cannot be unset again once installed, and files written afterwards
    # carry it: a test that installs one must run its code in a subprocess.
    technology_unset = _UNSET_TECHNOLOGY in str(ext.config)
    saved = {name: getattr(ext.config, name) for name in _CONFIG_FIELDS}
    kwargs = ext.config.default_kwargs
    kwargs_items = copy.copy(kwargs)
    steppers = ext.config.default_time_steppers
    steppers_items = copy.copy(steppers)
    yield
    for name, value in saved.items():
        setattr(ext.config, name, value)
    kwargs.clear()
    kwargs.update(kwargs_items)
    ext.config.default_kwargs = kwargs
    steppers.clear()
    steppers.update(steppers_items)
    ext.config.default_time_steppers = steppers
    if technology_unset and _UNSET_TECHNOLOGY not in str(ext.config):
        pytest.fail(f"{request.node.nodeid} installed a default technology; run that code in a subprocess.")


def pytest_collection_modifyitems(config, items):
    """In a parallel run the wheel tests come first: their module builds the wheel for a minute or
    more, and the worker that takes them should start on it while the others share the rest."""
    if os.environ.get("PYTEST_XDIST_WORKER"):
        items.sort(key=lambda item: item.get_closest_marker("wheel") is None)
