import copy

import pytest

import tessarindle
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
)


@pytest.fixture(autouse=True)
def restore_config():
    """Every test starts and ends with the same configuration."""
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
