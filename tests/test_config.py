import warnings

import pytest

from tessarindle import extension as ext

config = ext.config


def test_defaults_and_text_form():
    assert config.grid == 0.001
    assert config.tolerance == 0.005
    assert config.default_mesh_refinement == 20.0
    assert config.default_kwargs == {} and type(config.default_kwargs) is dict
    assert config.default_time_steppers == {}
    assert config.svg_reference_depth == -1
    assert config.svg_label_scaling == -1.0
    for name in ("svg_ports", "svg_port_names", "svg_labels", "svg_virtual_connections"):
        assert getattr(config, name) is True
    for name in (
        "svg_reference_names",
        "svg_reference_ports",
        "svg_reference_port_names",
        "svg_reference_labels",
        "use_local_mode_solver",
    ):
        assert getattr(config, name) is False
    text = str(config)
    assert text == repr(config)
    lines = text.split("\n")
    assert lines[:4] == [
        "Current configuration:",
        "- grid: 0.001",
        "- tolerance: 0.005",
        "- default mesh refinement: 20",
    ]
    assert lines[4].startswith("- default technology: ")
    assert lines[5:] == [
        "- default time steppers: {}",
        "- default kwargs: {}",
        "- use local mode solver: False",
    ]


def test_config_cannot_be_instantiated():
    with pytest.raises(TypeError):
        type(config)()
    with pytest.raises(RuntimeError) as error:
        config.__init__()
    assert str(error.value) == (
        "The config class cannot be instantiated. Use 'tessarindle.config' to control the module configuration."
    )


def test_grid_clamp_warns_and_reads_back_minimum():
    with pytest.warns(RuntimeWarning, match="^Grid value too small. Resetting to minimal value.$"):
        config.grid = 3e-5
    assert config.grid == 4e-5
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        config.grid = 3.6e-5  # 3.6 + 0.5 truncates to 4 units: no warning
    assert config.grid == 4e-5
    config.grid = 0.005
    assert config.grid == 0.005


def test_grid_warning_as_error_leaves_grid_unchanged():
    config.grid = 0.002
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            config.grid = 1e-6
    assert config.grid == 0.002


@pytest.mark.parametrize(
    "name, value, error, message",
    [
        ("tolerance", 1e-6, ValueError,
         "Tolerance must be a positive number after conversion. Please increase the desired value."),
        ("tolerance", -1.0, ValueError,
         "Tolerance must be a positive number after conversion. Please increase the desired value."),
        ("default_mesh_refinement", 0, RuntimeError, "The default mesh_refinement must be positive."),
        ("svg_ports", 1, RuntimeError, "Expected 'True' or 'False'."),
        ("use_local_mode_solver", None, RuntimeError, "Expected 'True' or 'False'."),
        ("default_kwargs", [], RuntimeError, "'default_kwargs' must be a dictionary."),
        ("default_time_steppers", None, RuntimeError, "'default_time_steppers' must be a dictionary."),
        ("default_technology", 5, TypeError, "The default technology must be an instance of the Technology class."),
    ],
)
def test_setter_errors_leave_value(name, value, error, message):
    before = getattr(config, name) if name != "default_technology" else None
    with pytest.raises(error) as raised:
        setattr(config, name, value)
    assert str(raised.value) == message
    if before is not None:
        assert getattr(config, name) == before


@pytest.mark.parametrize("name", ["grid", "tolerance", "default_mesh_refinement", "svg_label_scaling"])
def test_numeric_setters_refuse_non_numbers(name):
    with pytest.raises(TypeError):
        setattr(config, name, "x")


def test_dict_subclass_refused():
    from collections import OrderedDict

    with pytest.raises(RuntimeError, match="'default_kwargs' must be a dictionary."):
        config.default_kwargs = OrderedDict()


def test_default_kwargs_is_the_same_dict():
    d = {}
    config.default_kwargs = d
    assert config.default_kwargs is d
    d["radius"] = 5
    assert config.default_kwargs["radius"] == 5
    assert "radius" in str(config)


def test_svg_settings():
    config.svg_label_scaling = 0
    assert config.svg_label_scaling == -1.0
    config.svg_label_scaling = 2.5
    assert config.svg_label_scaling == 2.5
    config.svg_reference_depth = 3
    assert config.svg_reference_depth == 3
    with pytest.raises(OverflowError):
        config.svg_reference_depth = 2**70
    config.svg_ports = False
    assert config.svg_ports is False
    assert "svg" not in str(config)


def test_attributes_cannot_be_deleted():
    with pytest.raises(TypeError):
        del config.grid
    assert config.grid == 0.001


def test_attribute_documentation():
    assert type(config).grid.__doc__ == "float: Grid for snapping vertices from 2D structures."
    assert type(config).__text_signature__ == "()"
