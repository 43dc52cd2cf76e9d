"""Planar ports converted to objects of the simulation package."""

import math
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest
import sorvex
import sorvex.plugins.mode

from tessarindle import extension as ext

SPEC = ext.PortSpec("Strip", 2, (0, 1), num_modes=2, added_solver_modes=1, polarization="TE",
                    target_neff=2.5, path_profiles={"core": (0.5, 0, (1, 0))})
FREQS = [2e14]


@pytest.mark.parametrize(
    "direction, axis, sign, theta, phi, width",
    [
        (0, 0, "+", 0, 0, 2),
        (90, 1, "+", 0, 180, 2),
        (180, 0, "-", 0, 0, 2),
        (30, 0, "+", 30, 0, 2 / math.cos(math.radians(30))),
        (-30, 0, "+", 30, 180, 2 / math.cos(math.radians(30))),
        (10, 0, "+", 10, 0, 2 / math.cos(math.radians(10))),
    ],
)
def test_monitor_plane_and_mode_spec(direction, axis, sign, theta, phi, width):
    port = ext.Port((1, 2), direction, SPEC)
    monitor = port.to_sorvex_monitor(FREQS, "m")
    assert monitor.name == "m"
    assert monitor.store_fields_direction == sign
    assert monitor.center == pytest.approx((1, 2, 0.5))
    assert monitor.size[axis] == 0
    assert monitor.size[1 - axis] == pytest.approx(width, abs=1e-5)  # plane on the internal grid
    assert monitor.size[2] == pytest.approx(1)
    spec = monitor.mode_spec
    assert spec.angle_theta == pytest.approx(math.radians(theta))
    assert spec.angle_phi == pytest.approx(math.radians(phi))
    assert spec.num_modes == 3
    assert spec.target_neff == 2.5
    assert spec.precision == "double"
    assert spec.sort_spec.filter_key == "TE_fraction" and spec.sort_spec.filter_reference == 0.5
    assert spec.bend_radius is None and tuple(spec.num_pml) == (0, 0)


@pytest.mark.parametrize("direction, radius", [(0, -5), (90, 5)])
def test_bend_radius_sign_and_pml(direction, radius):
    spec = ext.Port((0, 0), direction, SPEC, bend_radius=5).to_sorvex_monitor(FREQS, "m").mode_spec
    assert spec.bend_radius == pytest.approx(radius)
    assert tuple(spec.num_pml) == (12, 12)


@pytest.mark.parametrize("direction, rotation", [(0, False), (10, True)])
def test_angle_rotation_only_for_tilted_ports(direction, rotation):
    port = ext.Port((0, 0), direction, SPEC)
    assert port.to_sorvex_source(FREQS, use_angle_rotation=True).mode_spec.angle_rotation is rotation


@pytest.mark.parametrize("polarization, key", [("TM", "TM_fraction"), (None, None)])
def test_mode_sort_spec_follows_polarization(polarization, key):
    spec = ext.PortSpec("S", 2, (0, 1), polarization=polarization)
    assert ext.Port((0, 0), 0, spec).to_sorvex_monitor(FREQS, "m").mode_spec.sort_spec.filter_key == key


def test_source_mode_index_range():
    port = ext.Port((0, 0), 0, SPEC)
    assert port.to_sorvex_source(FREQS, mode_index=1, name="s").mode_index == 1
    for index in (2, -1):  # added solver modes do not widen the range
        with pytest.raises(ValueError, match=r"^Argument 'mode_index' out of range 0 - 1\.$"):
            port.to_sorvex_source(FREQS, mode_index=index)


@pytest.mark.parametrize(
    "frequencies, num_freqs, freq0",
    [
        ([2e14], 1, 2e14),
        ([1.8e14, 2.2e14], 4, 2e14),
        ([1e9, 10e9], 3, 5.5e9),
    ],
)
def test_source_pulse_and_frequency_count(frequencies, num_freqs, freq0):
    source = ext.Port((0, 0), 0, SPEC).to_sorvex_source(frequencies)
    assert source.num_freqs == num_freqs
    assert source.source_time.freq0 == pytest.approx(freq0)
    assert source.name is None
    assert source.direction == "+"


@pytest.mark.parametrize(
    "call",
    [
        lambda p, f: p.to_sorvex_source(f),
        lambda p, f: p.to_sorvex_monitor(f, "m"),
    ],
)
def test_frequency_errors(call):
    port = ext.Port((0, 0), 0, SPEC)
    with pytest.raises(RuntimeError, match=r"^Argument 'frequencies' cannot be empty\.$"):
        call(port, [])
    for bad in ([0.0], [2e14, -1e14]):
        with pytest.raises(ValueError, match=r"^Frequencies must be positive\.$"):
            call(port, bad)
    flat = ext.Port((0, 0), 0, ext.PortSpec("Flat", 2, (1, 1)))
    # The missing cross-section is reported before the arguments are read.
    with pytest.raises(RuntimeError, match="Mode solving for 1D ports is not supported"):
        call(flat, "not frequencies")


# ---- Mode solvers -------------------------------------------------------------------------

CORE = {"optical": sorvex.Medium(permittivity=12.0), "electrical": sorvex.Medium(permittivity=11.0)}
METAL = {"optical": sorvex.Medium(permittivity=1.5), "electrical": sorvex.PEC}
HIGH = sorvex.Medium(permittivity=3.0)
BACKGROUND = {"optical": sorvex.Medium(permittivity=2.0), "electrical": sorvex.Medium(permittivity=4.0)}
PROFILES = [(0.5, 0, (1, 0)), (1.0, 0, (2, 0)), (1.0, 0, (3, 0))]


@pytest.fixture(scope="module")
def technology():
    """Three layers under the port's profiles; the third lies above the spec's limits."""
    return ext.Technology(
        "T", "1", {},
        [
            ext.ExtrusionSpec(ext.MaskSpec((1, 0)), CORE, (0, 0.22)),
            ext.ExtrusionSpec(ext.MaskSpec((2, 0)), METAL, (1, 1.5)),
            ext.ExtrusionSpec(ext.MaskSpec((3, 0)), HIGH, (5, 6)),
        ],
        {},
        BACKGROUND,
    )


OPTICAL = ext.PortSpec("Optical", 2, (-1, 2), path_profiles=PROFILES)
ELECTRICAL = ext.PortSpec("Electrical", 2, (-1, 2), path_profiles=PROFILES, voltage_path=[(0, 1), (0, 1.5)])


def structure_media(solver):
    return sorted(repr(s.medium) for s in solver.simulation.structures)


@pytest.mark.parametrize(
    "direction, center, plane, simulation",
    [
        (0, (1, 2, 0.5), (0, 2, 3), (1, 2, 3)),
        (90, (1, 2, 0.5), (2, 0, 3), (2, 1, 3)),
        (180, (1, 2, 0.5), (0, 2, 3), (1, 2, 3)),
    ],
)
def test_mode_solver_of_optical_port(technology, direction, center, plane, simulation):
    freqs = np.array([1.9e14, 2e14])
    port = ext.Port((1, 2), direction, OPTICAL)
    solver = port.to_sorvex_mode_solver(freqs, mesh_refinement=10, group_index=True, technology=technology)
    assert tuple(solver.freqs) == (1.9e14, 2e14)
    assert solver.direction == ("-" if direction == 180 else "+")
    assert solver.mode_spec.group_index_step is True
    assert solver.plane.center == pytest.approx(center) and solver.plane.size == pytest.approx(plane)
    sim = solver.simulation
    assert sim.center == pytest.approx(center)
    assert sim.size == pytest.approx(simulation)
    assert sim.run_time == 1e-12
    assert sim.boundary_spec == sorvex.BoundarySpec.all_sides(sorvex.Periodic())
    assert sim.medium == BACKGROUND["optical"]
    # The layer above the spec's limits is extruded but not kept.
    assert structure_media(solver) == ["Medium(permittivity=1.5)", "Medium(permittivity=12.0)"]
    grid = sim.grid_spec
    assert grid.wavelength == pytest.approx(2.99792458e14 / 2e14)
    assert grid.grid_x.min_steps_per_wvl == 10 and grid.grid_x.min_steps_per_sim_size == 10
    assert grid.grid_x.max_scale == 1.4
    assert grid.layer_refinement_specs == ()


def test_mode_solver_of_electrical_port_refines_layers(technology):
    port = ext.Port((0, 0), 0, ELECTRICAL)
    solver = port.to_sorvex_mode_solver([1e9, 1e10], mesh_refinement=10, technology=technology)
    sim = solver.simulation
    assert sim.medium == BACKGROUND["electrical"]
    assert structure_media(solver) == ["Medium(permittivity=11.0)", "PECMedium()"]
    assert sim.grid_spec.wavelength == pytest.approx(2.99792458e14 / 1e10)
    assert sim.grid_spec.grid_x.max_scale == pytest.approx(1 / (0.4 * 10 - 1) + 1.1)
    refinements = sim.grid_spec.layer_refinement_specs
    # Every used layer, the thickest first (also the one outside the limits).
    assert [tuple(r.bounds) for r in refinements] == [pytest.approx((5, 6)), pytest.approx((1, 1.5)),
                                                      pytest.approx((0, 0.22))]
    metal = refinements[1]
    assert metal.corner_finder.medium == "metal"
    assert metal.min_steps_along_axis == pytest.approx(2 - 0.1)  # 2 steps at refinement 10
    assert refinements[0].corner_finder.medium == "dielectric" and refinements[0].min_steps_along_axis is None


@pytest.mark.parametrize("spec, frequencies, refined", [
    (ELECTRICAL, [2e14], True),  # the spec decides the layer refinement, not the frequencies
    (OPTICAL, [1e9], False),
])
def test_layer_refinement_follows_the_spec(technology, spec, frequencies, refined):
    solver = ext.Port((0, 0), 0, spec).to_sorvex_mode_solver(frequencies, technology=technology)
    assert bool(solver.simulation.grid_spec.layer_refinement_specs) is refined
    assert solver.simulation.grid_spec.grid_x.min_steps_per_wvl == ext.config.default_mesh_refinement


def test_port_spec_mode_solver_is_that_of_a_port_at_the_origin(technology):
    expected = ext.Port((0, 0), 0, OPTICAL).to_sorvex_mode_solver([2e14], 12, False, technology, True)
    assert OPTICAL.to_sorvex([2e14], 12, False, technology, True) == expected
    assert OPTICAL.to_sorvex([2e14], technology=technology, use_angle_rotation=True) != \
        ext.Port((0, 0), 90, OPTICAL).to_sorvex_mode_solver([2e14], technology=technology)
    with pytest.raises(TypeError, match="to_sorvex_mode_solver"):
        OPTICAL.to_sorvex()


def test_mode_solver_without_technology_uses_the_default():
    # A fresh interpreter: the default technology, once installed, stays.
    code = textwrap.dedent(
        """
        import warnings
        from tessarindle import extension as ext
        spec = ext.PortSpec("S", 2, (-1, 2), path_profiles=[(0.5, 0, (2, 0))])
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            solver = spec.to_sorvex([2e14])
        assert [str(w.message) for w in caught] == [
            "Setting default technology to a basic default. Set 'tessarindle.config.default_technology' to the "
            "desired technology."]
        assert solver == spec.to_sorvex([2e14], technology=ext.config.default_technology)
        assert len(solver.simulation.structures) > 0
        print("ok")
        """
    )
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "ok\n"


@pytest.mark.parametrize(
    "call",
    [
        lambda obj, **kw: obj.to_sorvex_mode_solver(**kw),
        lambda obj, **kw: obj.spec.to_sorvex(**kw),
    ],
    ids=["port", "spec"],
)
def test_mode_solver_argument_errors(technology, call):
    port = ext.Port((0, 0), 0, OPTICAL)
    with pytest.raises(TypeError, match=r"^Argument 'technology' must be a Technology instance\.$"):
        call(port, frequencies=[2e14], technology="Basic")
    with pytest.raises(ValueError, match=r"^At least 1 frequency value required\.$"):
        call(port, frequencies=[], technology=technology)
    for bad in ([0.0], [2e14, -1.0], [float("nan")]):
        with pytest.raises(ValueError, match=r"^Frequencies must be positive\.$"):
            call(port, frequencies=bad, technology=technology)
    for refinement in (0, -5, float("inf")):
        with pytest.raises(ValueError, match=r"^Argument 'mesh_refinement' must be a positive number\.$"):
            call(port, frequencies=[2e14], mesh_refinement=refinement, technology=technology)
    flat = ext.Port((0, 0), 0, ext.PortSpec("Flat", 2, (1, 1)))
    with pytest.raises(RuntimeError, match="Mode solving for 1D ports is not supported"):
        call(flat, frequencies="not frequencies", technology=3)


# ---- Impedance calculators -----------------------------------------------------------------

def electrical_spec(voltage_path=None, current_path=None, **kwargs):
    return ext.PortSpec("E", 10, (-1, 3), voltage_path=voltage_path, current_path=current_path, **kwargs)


# direction, axis, sign of u along the other planar axis
FRAMES = [(0, 0, 1), (180, 0, -1), (90, 1, -1), (270, 1, 1)]


def plane_point(axis, normal, lateral, z):
    point = [0.0, 0.0, z]
    point[axis] = normal
    point[1 - axis] = lateral
    return point


@pytest.mark.parametrize("direction, axis, sigma", FRAMES)
@pytest.mark.parametrize("reverse", [False, True])
def test_axis_aligned_voltage_integral(direction, axis, sigma, reverse):
    path = [(1, 0), (1, 2)]  # vertical: no extent across the port
    if reverse:
        path.reverse()
    port = ext.Port((3, 4), direction, electrical_spec(voltage_path=path))
    calculator = port.to_sorvex_impedance_calculator(extrapolate_to_endpoints=False)
    voltage = calculator.voltage_integral
    assert isinstance(voltage, sorvex.AxisAlignedVoltageIntegral)
    assert calculator.current_integral is None
    normal, lateral = (3, 4) if axis == 0 else (4, 3)
    assert voltage.center == pytest.approx(plane_point(axis, normal, lateral + sigma, 1))
    assert voltage.size == pytest.approx((0, 0, 2))
    starts_low = not reverse
    assert voltage.sign == ("+" if (sigma > 0) == starts_low else "-")
    assert voltage.extrapolate_to_endpoints is False and voltage.snap_path_to_grid is True


def test_horizontal_voltage_path_box():
    port = ext.Port((0, 0), 0, electrical_spec(voltage_path=[(3, 1), (-2, 1)]))
    voltage = port.to_sorvex_impedance_calculator(snap_to_grid=False).voltage_integral
    assert voltage.center == pytest.approx((0, 0.5, 1))
    assert voltage.size == pytest.approx((0, 5, 0))
    assert voltage.sign == "-" and voltage.snap_path_to_grid is False


@pytest.mark.parametrize("direction, axis, sigma", FRAMES + [(30, 0, 1)])
def test_custom_voltage_integral(direction, axis, sigma):
    path = [(0, 0), (1, 1), (2, 0)]
    port = ext.Port((3, 4), direction, electrical_spec(voltage_path=path))
    voltage = port.to_sorvex_impedance_calculator().voltage_integral
    assert isinstance(voltage, sorvex.Custom2DVoltageIntegral)
    assert voltage.axis == axis
    normal, lateral = (3, 4) if axis == 0 else (4, 3)
    scale = sigma / math.cos(math.radians(direction if direction == 30 else 0))
    assert voltage.position == pytest.approx(normal)
    assert voltage.vertices.dtype == np.float64
    np.testing.assert_allclose(voltage.vertices, [(lateral + u * scale, v) for u, v in path], atol=1e-9)


RING = [(-2, 0), (2, 0), (2, 1), (-2, 1)]  # counter-clockwise


@pytest.mark.parametrize("direction, axis, sigma", FRAMES)
@pytest.mark.parametrize("clockwise", [False, True])
def test_axis_aligned_current_integral(direction, axis, sigma, clockwise):
    ring = RING[::-1] if clockwise else RING
    port = ext.Port((3, 4), direction, electrical_spec(current_path=ring))
    calculator = port.to_sorvex_impedance_calculator(snap_to_grid=False)
    current = calculator.current_integral
    assert calculator.voltage_integral is None
    assert isinstance(current, sorvex.AxisAlignedCurrentIntegral)
    normal, lateral = (3, 4) if axis == 0 else (4, 3)
    assert current.center == pytest.approx(plane_point(axis, normal, lateral, 0.5))
    size = [0.0, 0.0, 1.0]
    size[1 - axis] = 4.0
    assert current.size == pytest.approx(size)
    positive_direction = direction in (0, 90)
    assert current.sign == ("+" if positive_direction != clockwise else "-")
    assert current.snap_contour_to_grid is False


@pytest.mark.parametrize("path, closed", [
    ([(0, 0), (2, 0), (1, 1)], [(0, 0), (2, 0), (1, 1), (0, 0)]),
    ([(0, 0), (2, 0), (1, 1), (0, 0)], [(0, 0), (2, 0), (1, 1), (0, 0)]),
    ([(0, 0), (2, 0), (2, 1), (1, 2), (0, 1)], [(0, 0), (2, 0), (2, 1), (1, 2), (0, 1), (0, 0)]),
])
def test_custom_current_integral_is_closed(path, closed):
    port = ext.Port((0, 1), 180, electrical_spec(current_path=path))
    current = port.to_sorvex_impedance_calculator().current_integral
    assert isinstance(current, sorvex.Custom2DCurrentIntegral)
    assert current.axis == 0 and current.position == 0
    np.testing.assert_allclose(current.vertices, [(1 - u, v) for u, v in closed], atol=1e-9)


@pytest.mark.parametrize("voltage_path, current_path, message, kept", [
    ([(0, 0)], RING, "Voltage integral path must have at least 2 vertices to be valid.", "current_integral"),
    ([(0, 0), (0, 1)], RING[:2], "Current integral path must have at least 3 vertices to be valid.",
     "voltage_integral"),
])
def test_short_path_warnings(voltage_path, current_path, message, kept):
    port = ext.Port((0, 0), 0, electrical_spec(voltage_path=voltage_path, current_path=current_path))
    with pytest.warns(RuntimeWarning, match=f"^{message}$"):
        calculator = port.to_sorvex_impedance_calculator()
    dropped = "voltage_integral" if kept == "current_integral" else "current_integral"
    assert getattr(calculator, kept) is not None and getattr(calculator, dropped) is None
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(RuntimeWarning, match=f"^{message}$"):
            port.to_sorvex_impedance_calculator()


MISSING = (r"^At least one of 'voltage_path' or 'current_path' must be specified in the electrical PortSpec to export "
           r"an impedance calculator\. Fully automatic impedance calculation will be available in a future release\.$")


@pytest.mark.parametrize("spec", [
    electrical_spec(impedance=50),
    electrical_spec(voltage_path=[(0, 0)], current_path=RING[:2]),
])
def test_missing_paths(spec):
    with pytest.raises(RuntimeError, match=MISSING):
        ext.Port((0, 0), 0, spec).to_sorvex_impedance_calculator()
    with pytest.raises(RuntimeError, match=MISSING):
        spec.to_sorvex_impedance_calculator()


def test_optical_ports_have_no_impedance_calculator():
    message = r"^Only electrical ports can export an impedance calculator\.$"
    with pytest.raises(TypeError, match=message):
        ext.Port((0, 0), 0, OPTICAL).to_sorvex_impedance_calculator()
    # Refused before the arguments are read.
    with pytest.raises(TypeError, match=message):
        OPTICAL.to_sorvex_impedance_calculator(1, 2, 3)


def test_port_spec_impedance_calculator_is_that_of_a_port_at_the_origin():
    spec = electrical_spec(voltage_path=[(1, 0), (1, 2)], current_path=RING)
    expected = ext.Port((0, 0), 0, spec).to_sorvex_impedance_calculator(False, False)
    assert spec.to_sorvex_impedance_calculator(False, snap_to_grid=False) == expected
    assert expected.voltage_integral.center == pytest.approx((0, 1, 1))
    with pytest.raises(TypeError, match="to_sorvex_impedance_calculator"):
        spec.to_sorvex_impedance_calculator(bad=1)


# ---- Package calls: keyword order and the caller's frequency object --------------------------


@pytest.fixture
def recorded(monkeypatch):
    """The keyword arguments each package class receives, in call order."""
    calls = []

    def record(cls):
        original = cls.__init__

        def init(self, **kwargs):
            if type(self) is cls:
                calls.append((cls.__name__, kwargs))
            original(self, **kwargs)

        monkeypatch.setattr(cls, "__init__", init)

    for cls in (sorvex.ModeSpec, sorvex.ModeSource, sorvex.ModeMonitor, sorvex.Simulation, sorvex.Box,
                sorvex.plugins.mode.ModeSolver, sorvex.GaussianOverlapMonitor, sorvex.GaussianBeam,
                sorvex.AxisAlignedVoltageIntegral, sorvex.AxisAlignedCurrentIntegral,
                sorvex.Custom2DVoltageIntegral, sorvex.Custom2DCurrentIntegral, sorvex.ImpedanceCalculator):
        record(cls)
    return calls


def keywords(calls, name):
    return [list(kwargs) for cls, kwargs in calls if cls == name]


MODE_SOLVER_KEYS = ["simulation", "plane", "freqs", "mode_spec", "direction"]


def test_planar_package_keywords(technology, recorded):
    freqs = np.array([2e14])
    port = ext.Port((0, 0), 0, ELECTRICAL, bend_radius=3)
    solver = port.to_sorvex_mode_solver(freqs, technology=technology)
    assert keywords(recorded, "ModeSpec") == [["num_modes", "target_neff", "sort_spec", "angle_theta", "angle_phi",
                                               "bend_axis", "bend_radius", "num_pml", "group_index_step",
                                               "angle_rotation", "precision"]]
    assert keywords(recorded, "Simulation") == [["structures", "medium", "grid_spec", "center", "size",
                                                 "boundary_spec", "run_time"]]
    assert keywords(recorded, "ModeSolver") == [MODE_SOLVER_KEYS]
    assert [kwargs["freqs"] for cls, kwargs in recorded if cls == "ModeSolver"][0] is freqs
    assert solver.mode_spec.bend_radius == pytest.approx(-3)
    recorded.clear()
    port.to_sorvex_monitor(freqs, "m")
    assert keywords(recorded, "ModeMonitor") == [["freqs", "mode_spec", "store_fields_direction", "center", "size",
                                                  "name"]]
    assert recorded[-1][1]["freqs"] is freqs
    port.to_sorvex_source(freqs)
    assert keywords(recorded, "ModeSource") == [["mode_spec", "source_time", "center", "size", "direction",
                                                 "mode_index", "num_freqs", "name"]]
    recorded.clear()
    spec = electrical_spec(voltage_path=[(0, 0), (0, 1)], current_path=RING)
    ext.Port((0, 0), 0, spec).to_sorvex_impedance_calculator()
    assert keywords(recorded, "AxisAlignedVoltageIntegral") == [["center", "size", "sign",
                                                                 "extrapolate_to_endpoints", "snap_path_to_grid"]]
    assert keywords(recorded, "AxisAlignedCurrentIntegral") == [["center", "size", "sign", "snap_contour_to_grid"]]
    assert keywords(recorded, "ImpedanceCalculator") == [["voltage_integral", "current_integral"]]
    recorded.clear()
    spec = electrical_spec(voltage_path=[(0, 0), (1, 1)], current_path=[(0, 0), (1, 0), (0, 1)])
    ext.Port((0, 0), 0, spec).to_sorvex_impedance_calculator()
    assert keywords(recorded, "Custom2DVoltageIntegral") == [["axis", "position", "vertices"]]
    assert keywords(recorded, "Custom2DCurrentIntegral") == [["axis", "position", "vertices"]]


def test_3d_package_keywords(recorded):
    freqs = np.array([2e14])
    beam_keys = ["center", "size", "angle_theta", "angle_phi", "pol_angle", "waist_radius", "waist_distance"]
    gaussian = ext.GaussianPort((0, 0, 0), (0, 0, 1), 2)
    gaussian.to_sorvex_monitor(freqs, "g")
    assert keywords(recorded, "GaussianOverlapMonitor") == [["name", "freqs"] + beam_keys]
    assert recorded[-1][1]["freqs"] is freqs
    gaussian.to_sorvex_source(freqs)
    beam_keys.insert(2, "direction")
    assert keywords(recorded, "GaussianBeam") == [["source_time", "num_freqs"] + beam_keys + ["name"]]
    recorded.clear()
    fiber = ext.FiberPort((0, 0, 0), (0, 0, 1), (2, 2), (-1, 1),
                          [(ext.Rectangle(center=(0, 0), size=(1, 1)), sorvex.Medium(permittivity=2.0))])
    fiber.to_sorvex_mode_solver(freqs, technology=ext.Technology("T", "1", {}, [], {}, sorvex.Medium()))
    assert keywords(recorded, "ModeSpec") == [["num_modes", "target_neff", "sort_spec", "angle_theta", "angle_phi",
                                               "group_index_step", "angle_rotation", "precision"]]
    assert keywords(recorded, "Simulation") == [["structures", "medium", "grid_spec", "center", "size", "run_time"]]
    assert keywords(recorded, "ModeSolver") == [MODE_SOLVER_KEYS]
    assert recorded[-1][1]["freqs"] is freqs
    recorded.clear()
    fiber.to_sorvex_monitor(freqs, "f")
    assert recorded[-1][1]["freqs"] is freqs
