"""The built-in basic technology: contents, arguments, parametric data and update."""

import copy
import math
import warnings

import numpy
import pytest
import sorvex

from tessarindle import extension as ext
from stores import STORES, through_store
from child_process import run_code


@pytest.fixture(scope="module")
def default():
    return ext.basic_technology()


def run_isolated(code):
    """Runs code in a fresh interpreter (the default technology, once installed, stays)."""
    return run_code(code).stdout


def test_registered_under_its_qualified_name():
    assert ext._technology_registry["tessarindle.basic_technology"] is ext.basic_technology
    assert ext.basic_technology.__text_signature__.startswith("(*, core_medium=None, clad_medium=None")
    assert ext.basic_technology.__doc__.startswith("Create a basic technology to be used as an example.")


def test_text_forms(default):
    assert str(default) == "Basic Technology 1.5.4"
    text = repr(default)
    assert text.startswith("Name: Basic Technology\nVersion: 1.5.4\n\nLayers:\n")
    for part in ("\n\nExtrusion Specs:\n", "\n\nPorts:\n", "\n\nBackground medium:\n- Optical: ", "\n- Electrical: "):
        assert part in text
    assert text.endswith("\n\nConnected layers: []")
    assert (default.name, default.version, default._kro_id, default.connected_layers) == (
        "Basic Technology", ext.__version__, "", [])


LAYERS = [
    # name, layer, description, colour, pattern, conductive
    ("WG_CLAD", (1, 0), "Waveguide clad", (157, 166, 162, 24), ".", False),
    ("WG_CORE", (2, 0), "Waveguide core", (109, 181, 221, 24), "/", False),
    ("SLAB", (3, 0), "Slab region", (136, 81, 173, 24), ":", False),
    ("TRENCH", (4, 0), "Deep-etched trench for chip facets", (83, 94, 89, 24), "+", False),
    ("METAL", (5, 0), "Metal layer", (184, 161, 139, 24), "\\", True),
]


@pytest.mark.parametrize("name, layer, description, color, pattern, conductive", LAYERS)
def test_layers(default, name, layer, description, color, pattern, conductive):
    spec = default._layers[name]
    assert (spec.layer, spec.description, spec.pattern, spec.conductive, spec.device_marker) == (
        layer, description, pattern, conductive, False)
    assert tuple(spec.color) == color
    assert sorted(default._layers) == sorted(entry[0] for entry in LAYERS)


def test_layer_arguments():
    technology = ext.basic_technology(core_layer=(20, 1), slab_layer=[30, 2], clad_layer=(10, 0), trench_layer=(40, 0),
                                      metal_layer=(50, 7))
    assert {name: spec.layer for name, spec in technology._layers.items()} == {
        "WG_CORE": (20, 1), "SLAB": (30, 2), "WG_CLAD": (10, 0), "TRENCH": (40, 0), "METAL": (50, 7)}
    assert technology._ports["Strip"].path_profiles_list()[0][2] == (20, 1)
    assert technology._extrusion_specs[2].mask_spec == ext.MaskSpec((20, 1))
    assert technology.parametric_kwargs["slab_layer"] == (30, 2)


def dilated(mask, distance):
    mask = mask.copy()
    mask.dilation = distance
    return mask


def limits(spec):
    return tuple(float(x) for x in spec.limits)


def test_extrusion_specifications(default):
    specs = default._extrusion_specs
    assert len(specs) == 6
    expected = [
        (ext.MaskSpec(), (-2e7, 0)),
        (ext.MaskSpec(), (-2.0, 1.72)),
        (ext.MaskSpec((2, 0)), (0, 0.22)),
        (ext.MaskSpec((3, 0)), (0, 0.07)),
        (ext.MaskSpec((5, 0)), (1.72, 2.22)),
        (ext.MaskSpec((4, 0)), (-2e7, 2e7)),
    ]
    for index, (spec, (mask, bounds)) in enumerate(zip(specs, expected)):
        assert spec.mask_spec == mask
        numpy.testing.assert_allclose(limits(spec), bounds, atol=1e-12)
        # The clad over the bounds is referenced at height 0, every other rule at its top.
        assert spec.reference == (0.0 if index == 1 else "top") and spec.sidewall_angle == 0
    assert type(specs[1].reference) is float
    assert specs[4].medium["electrical"] == sorvex.PEC


def test_core_fill():
    specs = ext.basic_technology(core_fill=True, mask_dilation=0.01, sidewall_angle=0)._extrusion_specs
    assert len(specs) == 7
    core, partial, clad = specs[2:5]
    assert core.mask_spec == ext.MaskSpec()
    numpy.testing.assert_allclose([limits(core), limits(partial), limits(clad)], [(0, 0.22), (0.07, 0.22), (0, 0.22)])
    clad_layer, slab_layer, core_layer = ext.MaskSpec((1, 0)), ext.MaskSpec((3, 0)), ext.MaskSpec((2, 0))
    assert partial.mask_spec == dilated((clad_layer + slab_layer) - core_layer, -0.01)
    assert clad.mask_spec == dilated(clad_layer - (core_layer + slab_layer), -0.01)
    # The clad rows carry the sign-flipped sidewall angle, negative zero included.
    assert math.copysign(1, partial.sidewall_angle) == -1 and math.copysign(1, clad.sidewall_angle) == -1
    assert ext.basic_technology(core_fill=True, sidewall_angle=3)._extrusion_specs[3].sidewall_angle == -3


def test_dilation_and_sidewall_angle():
    specs = ext.basic_technology(mask_dilation=-0.02, sidewall_angle=8)._extrusion_specs
    assert specs[2].mask_spec == dilated(ext.MaskSpec((2, 0)), -0.02)
    assert specs[3].sidewall_angle == 8


PORTS = [
    # name, width, limits, number of profiles, electrical
    ("Strip", 2.25, (-1.0, 1.22), 2, False),
    ("Rib", 2.16, (-1.0, 1.22), 3, False),
    ("CPW", 18.7398, (-6.46388, 10.40388), 3, True),
]


@pytest.mark.parametrize("name, width, bounds, profiles, electrical", PORTS)
def test_ports(default, name, width, bounds, profiles, electrical):
    spec = default._ports[name]
    assert spec.width == pytest.approx(width, abs=1e-9)
    numpy.testing.assert_allclose(limits(spec), bounds, atol=1e-9)
    assert len(spec.path_profiles) == profiles
    assert (spec.classification == "electrical") == electrical
    assert (spec.num_modes, spec.added_solver_modes, spec.default_radius, spec.target_neff) == (1, 0, 0, 4.0)


def test_waveguide_profiles(default):
    assert default._ports["Strip"].path_profiles_list() == [(0.5, 0.0, (2, 0)), (2.5, 0.0, (1, 0))]
    assert default._ports["Rib"].path_profiles_list() == [(0.4, 0.0, (2, 0)), (2.4, 0.0, (3, 0)), (2.4, 0.0, (1, 0))]


def test_coplanar_port(default):
    spec = default._ports["CPW"]
    profiles = spec.path_profiles
    assert profiles["signal"][:2] == pytest.approx((3.6, 0.0))
    assert profiles["gnd0"][:2] == pytest.approx((6.8199, -6.20995))
    assert profiles["gnd1"][:2] == pytest.approx((6.8199, 6.20995))
    assert {profile[2] for profile in profiles.values()} == {(5, 0)}
    numpy.testing.assert_allclose(spec.voltage_path, [(2.8, 1.97), (1.8, 1.97)], atol=1e-12)
    numpy.testing.assert_allclose(spec.current_path, [(2.3, 2.72), (-2.3, 2.72), (-2.3, 1.22), (2.3, 1.22)], atol=1e-12)
    assert spec.impedance is None


def test_default_media(default):
    assert default.background_medium == {"optical": sorvex.Medium(), "electrical": sorvex.Medium()}
    core = default._extrusion_specs[2].medium
    assert core["optical"] == sorvex.material_library["cSi"]["Li1993_293K"]
    assert core["electrical"] == sorvex.Medium(permittivity=12.3)
    clad = default._extrusion_specs[1].medium
    assert clad["electrical"] == sorvex.Medium(permittivity=4.2)
    assert default._extrusion_specs[4].medium["optical"] == sorvex.material_library["Cu"]["JohnsonChristy1972"]


def test_given_media():
    single = sorvex.Medium(permittivity=3.5)
    pair = {"optical": sorvex.Medium(permittivity=2.0), "electrical": sorvex.Medium(permittivity=5.0)}
    technology = ext.basic_technology(core_medium=single, top_medium=pair)
    assert technology._extrusion_specs[2].medium is single
    assert technology.background_medium == pair
    assert technology.parametric_kwargs["core_medium"] is single
    assert isinstance(technology.parametric_kwargs["clad_medium"], dict)


ARGUMENT_ERRORS = [
    ({"core_thickness": 0}, ValueError, "'core_thickness' must be positive."),
    ({"slab_thickness": -1}, ValueError, "'slab_thickness' must be positive."),
    ({"metal_thickness": -0.1}, ValueError, "'metal_thickness' may not be negative."),
    ({"metal_separation": -1}, ValueError, "'metal_separation' may not be negative."),
    ({"clad_thickness": 0}, ValueError, "'clad_thickness' must be positive."),
    ({"box_thickness": 0}, ValueError, "'box_thickness' must be positive."),
    ({"port_z_gap": 0}, ValueError, "'port_z_gap' must be positive."),
    ({"strip_width": 0}, ValueError, "'strip_width' must be positive."),
    ({"rib_width": 0}, ValueError, "'rib_width' must be positive."),
    ({"clad_width": 0}, ValueError, "'clad_width' must be positive."),
    ({"cpw_width": 0}, ValueError, "'cpw_width' must be positive."),
    ({"cpw_gap": 0}, ValueError, "'cpw_gap' must be positive."),
    ({"core_thickness": float("nan")}, ValueError, "'core_thickness' must be positive."),
    ({"metal_thickness": float("nan")}, ValueError, "'metal_thickness' may not be negative."),
    # The checks run in argument order, before any other conversion.
    ({"cpw_gap": 0, "core_thickness": 0, "core_layer": None}, ValueError, "'core_thickness' must be positive."),
    ({"core_thickness": float("inf")}, ValueError, "'core_thickness' must be a finite length of at most 1e7 um."),
    ({"mask_dilation": -1e300}, ValueError, "'mask_dilation' must be a finite length of at most 1e7 um."),
    ({"core_layer": None}, TypeError, "'core_layer' cannot be 'None'."),
    ({"metal_layer": (1, -1)}, RuntimeError, "Error converting 'metal_layer[1]' to positive integer."),
    ({"core_medium": 5}, TypeError, "Argument 'core_medium' is expected to be a Sorvex base model or a dictionary."),
    ({"core_thickness": "thick"}, TypeError, None),
    ({"unknown": 1}, TypeError, None),
]


@pytest.mark.parametrize("kwargs, error, message", ARGUMENT_ERRORS)
def test_argument_errors(kwargs, error, message):
    with pytest.raises(error) as raised:
        ext.basic_technology(**kwargs)
    if message:
        assert str(raised.value) == message


def test_positional_arguments_are_refused():
    with pytest.raises(TypeError):
        ext.basic_technology(None)


def test_zero_metal_is_accepted():
    technology = ext.basic_technology(metal_thickness=0, metal_separation=0)
    numpy.testing.assert_allclose(limits(technology._extrusion_specs[4]), (0.22, 0.22), atol=1e-12)


def test_parametric_data(default):
    assert default.parametric_function == "tessarindle.basic_technology"
    kwargs = default.parametric_kwargs
    assert list(kwargs)[:6] == ["core_medium", "clad_medium", "trench_medium", "metal_medium", "top_medium",
                                "substrate_medium"]
    assert len(kwargs) == 32 and "use_parametric_cache" not in kwargs
    assert kwargs["core_thickness"] == 0.22 and isinstance(kwargs["mask_dilation"], float)
    assert kwargs["core_layer"] == (2, 0) and kwargs["core_fill"] is False
    assert kwargs["core_medium"] == {"optical": sorvex.material_library["cSi"]["Li1993_293K"],
                                     "electrical": sorvex.Medium(permittivity=12.3)}
    variables = default.random_variables
    assert [v.name for v in variables] == ["core_thickness", "slab_thickness", "clad_thickness", "box_thickness",
                                           "mask_dilation", "sidewall_angle"]
    assert [v.value_spec for v in variables[:2]] == [{"value": 0.22, "stdev": 0.002}, {"value": 0.07, "stdev": 0.005}]
    assert all(v.type == "normal" and v.parent is default for v in variables)


def test_zero_deviation_gives_a_fixed_variable():
    variables = ext.basic_technology(core_thickness_stdev=0, core_thickness=0.3).random_variables
    assert (variables[0].type, variables[0].value) == ("fixed", 0.3)
    assert variables[1].type == "normal"


def test_parametric_cache_flag_warns_once(default):
    with pytest.warns(RuntimeWarning, match="^Basic technology never uses parametric cache.$") as caught:
        technology = ext.basic_technology(use_parametric_cache=True)
    assert len(caught) == 1
    assert technology == default and "use_parametric_cache" not in technology.parametric_kwargs
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning):
            ext.basic_technology(use_parametric_cache=True)


def test_every_call_builds_new_objects(default):
    other = ext.basic_technology()
    assert other == default and other is not default
    for name in default._layers:
        assert other._layers[name] is not default._layers[name]
    for mine, theirs in zip(other._extrusion_specs, default._extrusion_specs):
        assert mine is not theirs and mine.mask_spec is not theirs.mask_spec
    for name in default._ports:
        assert other._ports[name] is not default._ports[name]


# ---- Update ----


def contents(technology):
    """The specification objects of a technology (held, so that their identities can be compared)."""
    return (
        technology._layers,
        technology._extrusion_specs,
        [spec.mask_spec for spec in technology._extrusion_specs],
        technology._ports,
    )


def same_objects(before, after):
    layers, extrusions, masks, ports = before
    return (
        layers.keys() == after[0].keys() and all(after[0][name] is spec for name, spec in layers.items())
        and ports.keys() == after[3].keys() and all(after[3][name] is spec for name, spec in ports.items())
        and all(a is b for a, b in zip(extrusions, after[1]))
        and all(a is b for a, b in zip(masks, after[2]))
    )


def test_update_in_place_keeps_the_objects():
    technology = ext.basic_technology()
    before = contents(technology)
    strip = technology._ports["Strip"]
    core = technology._layers["WG_CORE"]
    assert technology.update(core_thickness=0.3, strip_width=0.6, core_layer=(7, 0)) is technology
    assert same_objects(before, contents(technology))
    assert strip.width == pytest.approx(0.9 * (0.6 + 2.0)) and limits(strip)[1] == pytest.approx(1.3)
    assert core.layer == (7, 0)
    assert technology.parametric_kwargs["core_thickness"] == 0.3
    # Later updates start from the new arguments.
    technology.update(slab_thickness=0.1)
    assert technology.parametric_kwargs["core_thickness"] == 0.3 and core.layer == (7, 0)
    assert technology == ext.basic_technology(core_thickness=0.3, strip_width=0.6, core_layer=(7, 0),
                                              slab_thickness=0.1)


def test_update_is_seen_by_every_holder():
    technology = ext.basic_technology()
    shallow = technology.copy()
    technology.update(cpw_gap=2.0)
    assert shallow._ports["CPW"].width == technology._ports["CPW"].width
    assert shallow._ports["CPW"] is technology._ports["CPW"]


def test_update_to_core_fill_appends_the_new_rule():
    technology = ext.basic_technology()
    before = technology._extrusion_specs
    technology.update(core_fill=True)
    after = technology._extrusion_specs
    assert len(after) == 7 and all(a is b for a, b in zip(before, after))
    assert after[2].mask_spec == ext.MaskSpec()
    technology.update(core_fill=False)
    again = technology._extrusion_specs
    assert len(again) == 6 and all(a is b for a, b in zip(before, again))
    assert again[2].mask_spec == ext.MaskSpec((2, 0))


def test_failed_update_leaves_the_technology():
    technology = ext.basic_technology()
    reference = ext.basic_technology()
    with pytest.raises(ValueError, match="^'core_thickness' must be positive.$"):
        technology.update(core_thickness=-1)
    with pytest.raises(TypeError):
        technology.update(5)
    assert technology == reference


@pytest.mark.parametrize("store", STORES)
@pytest.mark.parametrize("core_fill", [False, True])
def test_round_trip_then_update(tmp_path, store, core_fill):
    original = ext.basic_technology(core_fill=core_fill, core_thickness_stdev=0)
    loaded = through_store(store, tmp_path, original)
    assert loaded == original
    assert loaded.parametric_kwargs == original.parametric_kwargs
    assert loaded.random_variables == original.random_variables
    assert loaded.update() is loaded and loaded == original
    loaded.update(clad_thickness=2.5)
    assert loaded == ext.basic_technology(core_fill=core_fill, core_thickness_stdev=0, clad_thickness=2.5)


@pytest.mark.parametrize("store", STORES)
def test_round_trip_of_an_updated_copy(tmp_path, store):
    original = copy.deepcopy(ext.basic_technology(rib_width=0.45))
    original.update(cpw_width=5)
    loaded = through_store(store, tmp_path, original)
    assert loaded == original == ext.basic_technology(rib_width=0.45, cpw_width=5)


# ---- The configured default technology (fresh interpreters) ----


def test_default_technology_is_installed_once():
    output = run_isolated(
        """
        import warnings
        from tessarindle import extension as ext
        assert "- default technology: (unset)" in str(ext.config)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            first = ext.config.default_technology
            second = ext.config.default_technology
        assert first is second
        assert [str(w.message) for w in caught] == [
            "Setting default technology to a basic default. Set 'tessarindle.config.default_technology' to the "
            "desired technology."]
        assert all(w.category is RuntimeWarning for w in caught)
        assert first == ext.basic_technology()
        assert "- default technology: Basic Technology 1.5.4" in str(ext.config)
        print("ok")
        """
    )
    assert output == "ok\n"


def test_default_technology_warning_as_error():
    output = run_isolated(
        """
        import warnings
        from tessarindle import extension as ext
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            try:
                ext.config.default_technology
            except RuntimeWarning:
                pass
            else:
                raise AssertionError("no warning")
        assert "- default technology: (unset)" in str(ext.config)
        print("ok")
        """
    )
    assert output == "ok\n"


def test_layer_names_resolve_through_the_default_technology():
    output = run_isolated(
        """
        import warnings
        from tessarindle import extension as ext
        warnings.simplefilter("ignore")
        technology = ext.basic_technology(core_layer="SLAB", metal_layer="WG_CLAD")
        assert technology._layers["WG_CORE"].layer == (3, 0)
        assert technology._layers["METAL"].layer == (1, 0)
        try:
            ext.basic_technology(core_layer="NOWHERE")
        except ValueError as error:
            print(error)
        """
    )
    assert output.startswith("Layer name 'NOWHERE' is not in technology ")
