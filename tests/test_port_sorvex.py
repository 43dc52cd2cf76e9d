"""Planar ports converted to objects of the simulation package."""

import math

import pytest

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
