"""3D ports converted to objects of the simulation package."""

import math
import warnings

import numpy as np
import pytest
import sorvex

from tessarindle import extension as ext

FREQS = [2e14]
GLASS = sorvex.Medium(permittivity=2.1)
CORE = sorvex.Medium(permittivity=2.2)
LOWER_WARNING = ("FiberPort lower extrusion limit is too high to build an axis aligned mode solver. Structures might "
                 "be partially missing from the mode solving plane.")
UPPER_WARNING = ("FiberPort upper extrusion limit is too small to build an axis aligned mode solver. Structures might "
                 "be partially missing from the mode solving plane.")


def tilted(angle, azimuth=0):
    """Unit vector tilted from +z by `angle` degrees towards the azimuth (degrees from +x)."""
    t, p = math.radians(angle), math.radians(azimuth)
    return (math.sin(t) * math.cos(p), math.sin(t) * math.sin(p), math.cos(t))


def fiber(center=(1, 2, 3), vector=(0, 0, 1), limits=(-10, 10), **kwargs):
    cross_section = [(ext.Rectangle(center=(0, 0), size=(10, 6)), GLASS),
                     (ext.Rectangle(center=(1, 0.5), size=(2, 1)), CORE)]
    return ext.FiberPort(center, vector, (10, 6), limits, cross_section, **kwargs)


def unwrap(geometry):
    """The innermost geometry and the combined 4x4 transform around it."""
    matrix = np.eye(4)
    while isinstance(geometry, sorvex.Transformed):
        matrix = matrix @ np.array(geometry.transform)
        geometry = geometry.geometry
    return geometry, matrix


# ---- Gaussian ports ------------------------------------------------------------------------


@pytest.mark.parametrize("vector, direction, distance_sign", [((0, 0, 1), "+", -1), ((0, 0, -1), "-", 1)])
def test_gaussian_waist_distance_follows_the_direction(vector, direction, distance_sign):
    port = ext.GaussianPort((1, 2, 3), vector, 2.5, waist_position=4, polarization_angle=30)
    monitor = port.to_sorvex_monitor(FREQS, "g")
    source = port.to_sorvex_source(FREQS, name="s")
    for beam in (monitor, source):
        assert beam.waist_distance == pytest.approx(distance_sign * 4)
        assert beam.waist_radius == pytest.approx(2.5)
        assert beam.pol_angle == pytest.approx(math.radians(30))
        assert beam.center == pytest.approx((1, 2, 3))
        assert beam.angle_theta == 0 and beam.angle_phi == 0
    center, size, *_ = port._axis_aligned_properties(FREQS)
    assert monitor.size == pytest.approx(tuple(size))
    assert monitor.name == "g" and tuple(monitor.freqs) == tuple(FREQS)
    assert source.direction == direction and source.name == "s"
    assert source.num_freqs == 1 and source.source_time.freq0 == pytest.approx(2e14)


def test_gaussian_tilted_plane_and_medium():
    port = ext.GaussianPort((0, 0, 0), tilted(20, 90), 3, waist_position=-20)
    # The medium's permittivity sizes the beam: a denser medium narrows the plane.
    plain = port.to_sorvex_monitor(FREQS, "m")
    dense = port.to_sorvex_monitor(FREQS, "m", medium=4.0)
    assert dense.size[0] < plain.size[0]
    assert port.to_sorvex_monitor(FREQS, "m", medium=sorvex.Medium(permittivity=4.0)) == dense
    _, size, direction, theta, phi = port._axis_aligned_properties(FREQS, 4.0)
    assert dense.size == pytest.approx(tuple(size))
    assert dense.angle_theta == pytest.approx(math.radians(theta))
    assert dense.angle_phi == pytest.approx(math.radians(phi))
    source = port.to_sorvex_source([1.8e14, 2.2e14])
    assert source.num_freqs == 4 and source.source_time.freq0 == pytest.approx(2e14)


# ---- Fibre ports ---------------------------------------------------------------------------


def test_fiber_monitor_plane_and_mode_spec():
    port = fiber(num_modes=2, added_solver_modes=1, polarization="TM", target_neff=1.45)
    monitor = port.to_sorvex_monitor(FREQS, "f")
    assert monitor.center == pytest.approx((1, 2, 3))
    assert monitor.size == pytest.approx((10, 6, 0))
    assert monitor.store_fields_direction == "+" and monitor.name == "f"
    spec = monitor.mode_spec
    assert spec.num_modes == 3 and spec.target_neff == 1.45 and spec.precision == "double"
    assert spec.sort_spec.filter_key == "TM_fraction" and spec.sort_spec.filter_reference == 0.5
    assert spec.angle_theta == 0 and spec.angle_phi == 0
    assert spec.group_index_step is False and spec.angle_rotation is False
    assert spec.bend_radius is None  # fibre modes are straight


@pytest.mark.parametrize("vector, rotation", [((0, 0, 1), False), (tilted(10), True), (tilted(10, 45), False)])
def test_fiber_angle_rotation(vector, rotation):
    spec = fiber(vector=vector).to_sorvex_source(FREQS, use_angle_rotation=True).mode_spec
    assert spec.angle_rotation is rotation
    assert fiber(vector=vector).to_sorvex_source(FREQS).mode_spec.angle_rotation is False


def test_fiber_source_mode_index_range():
    port = fiber(vector=(0, 0, -1), num_modes=2, added_solver_modes=1)
    for index in (0, 1):
        source = port.to_sorvex_source([1.8e14, 2.2e14], mode_index=index, name="s")
        assert source.mode_index == index and source.direction == "-" and source.name == "s"
        assert source.num_freqs == 4
        assert source.mode_spec.num_modes == 3
    for index in (2, -1):  # added solver modes are not selectable
        with pytest.raises(ValueError, match=r"^Argument 'mode_index' out of range 0 - 1\.$"):
            port.to_sorvex_source(FREQS, mode_index=index)


@pytest.mark.parametrize("vector, center", [((0, 0, 1), (1, 2, 3)), (tilted(30), (0, 0, 0)),
                                            (tilted(50, 120), (-4, 5, 6)), ((1, 0, 0), (0, 1, 0))])
def test_fiber_structures_rotated_and_placed(vector, center):
    port = fiber(center=center, vector=vector, limits=(-20, 20))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        structures = port.to_sorvex_structures()
    assert [s.medium for s in structures] == [GLASS, CORE]
    box, matrix = unwrap(structures[1].geometry)
    # The core sits at (1, 0.5) of the cross-section, extruded between the limits along local z.
    assert box.center == pytest.approx((1, 0.5, 0)) and box.size == pytest.approx((2, 1, 40))
    v = np.array(vector) / np.linalg.norm(vector)
    alpha = math.atan2(v[0], -v[1])
    width = np.array([math.cos(alpha), math.sin(alpha), 0])
    height = np.cross(v, width)
    np.testing.assert_allclose(matrix[:3, 3], center, atol=1e-9)
    np.testing.assert_allclose(matrix[:3, 2], v, atol=1e-9)  # extrusion along the input vector
    np.testing.assert_allclose(matrix[:3, 0], width, atol=1e-9)
    np.testing.assert_allclose(matrix[:3, 1], height, atol=1e-9)


@pytest.mark.parametrize("limits, expected", [
    ((-0.1, 10), [LOWER_WARNING]),
    ((-10, 0.1), [UPPER_WARNING]),
    ((-0.1, 0.1), [LOWER_WARNING, UPPER_WARNING]),
    ((-3.5, 3.5), []),  # the extension is 6 tan 30° ≈ 3.46
])
def test_fiber_extrusion_limit_warnings(limits, expected):
    port = fiber(vector=tilted(30), limits=limits)
    assert port._axis_aligned_properties()[-1] == pytest.approx(6 * math.tan(math.radians(30)), abs=1e-5)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert len(port.to_sorvex_structures()) == 2
        port.to_sorvex_mode_solver(FREQS, technology=ext.basic_technology())
    assert [str(w.message) for w in caught] == expected * 2
    assert all(w.category is RuntimeWarning for w in caught)
    if expected:
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning, match=expected[0][:30]):
                port.to_sorvex_structures()


@pytest.fixture(scope="module")
def technology():
    return ext.Technology("T", "1", {}, [], {}, {"optical": sorvex.Medium(permittivity=1.1),
                                                "electrical": sorvex.Medium(permittivity=3.3)})


@pytest.mark.parametrize("vector, plane, simulation", [
    ((0, 0, 1), (10, 6, 0), (10, 6, 8)),
    ((1, 0, 0), (0, 10, 6), (8, 10, 6)),
])
def test_fiber_mode_solver(technology, vector, plane, simulation):
    port = fiber(vector=vector)
    freqs = np.array([1.9e14, 2e14])
    solver = port.to_sorvex_mode_solver(freqs, mesh_refinement=15, group_index=True, technology=technology)
    assert tuple(solver.freqs) == (1.9e14, 2e14)
    assert solver.direction == "+"
    assert solver.mode_spec.group_index_step is True
    assert solver.plane.center == pytest.approx(port.center)
    assert solver.plane.size == pytest.approx(plane)
    sim = solver.simulation
    assert sim.size == pytest.approx(simulation)
    assert sim.center == pytest.approx(port.center)
    assert sim.run_time == 1e-12
    assert sim.medium == technology.background_medium["optical"]
    assert sim.structures == tuple(port.to_sorvex_structures())
    assert sim.boundary_spec == sorvex.BoundarySpec()  # the package's default boundaries
    grid = sim.grid_spec
    assert grid.wavelength == pytest.approx(2.99792458e14 / 2e14)
    assert grid.grid_x.min_steps_per_wvl == 15 and grid.grid_x.min_steps_per_sim_size == 15
    assert grid.layer_refinement_specs == ()
    electrical = port.to_sorvex_mode_solver([1e9], technology=technology)
    assert electrical.simulation.medium == technology.background_medium["electrical"]
    assert electrical.simulation.grid_spec.grid_x.min_steps_per_wvl == ext.config.default_mesh_refinement


def test_fiber_mode_solver_argument_errors(technology):
    port = fiber()
    with pytest.raises(TypeError, match=r"^Argument 'technology' must be a Technology instance\.$"):
        port.to_sorvex_mode_solver(FREQS, technology=object())
    with pytest.raises(ValueError, match=r"^At least 1 frequency value required\.$"):
        port.to_sorvex_mode_solver([], technology=technology)
    with pytest.raises(ValueError, match=r"^Argument 'mesh_refinement' must be a positive number\.$"):
        port.to_sorvex_mode_solver(FREQS, mesh_refinement=0, technology=technology)


@pytest.mark.parametrize(
    "call",
    [
        lambda f: ext.GaussianPort((0, 0, 0), (0, 0, 1), 2).to_sorvex_monitor(f, "m"),
        lambda f: ext.GaussianPort((0, 0, 0), (0, 0, 1), 2).to_sorvex_source(f),
        lambda f: fiber().to_sorvex_monitor(f, "m"),
        lambda f: fiber().to_sorvex_source(f),
    ],
    ids=["gaussian monitor", "gaussian source", "fiber monitor", "fiber source"],
)
def test_frequency_errors(call):
    with pytest.raises(RuntimeError, match=r"^Argument 'frequencies' cannot be empty\.$"):
        call([])
    for bad in ([0.0], [2e14, -1e14], [float("nan")]):
        with pytest.raises(ValueError, match=r"^Frequencies must be positive\.$"):
            call(bad)


def test_fiber_mode_solver_refuses_non_positive_frequencies(technology):
    for bad in ([0.0], [2e14, -1e14]):
        with pytest.raises(ValueError, match=r"^Frequencies must be positive\.$"):
            fiber().to_sorvex_mode_solver(bad, technology=technology)


def test_fiber_medium_refused_by_the_package():
    # Cross-section media are taken as given; the package refuses other objects.
    port = ext.FiberPort((0, 0, 0), (0, 0, 1), (2, 2), (-1, 1), [(ext.Rectangle(center=(0, 0), size=(1, 1)), 3.5)])
    with pytest.raises(TypeError, match=r"^Structure\.medium must be a AbstractMedium instance"):
        port.to_sorvex_structures()
