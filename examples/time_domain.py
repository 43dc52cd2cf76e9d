"""A pole-residue fit and a time-domain run of an optical filter, stepped at its carrier frequency.

Time-domain signals of optical circuits are complex envelopes at a carrier frequency: the models
step the envelope samples and never see the carrier itself. A time stepper written in Python gets
the carrier when it is set up (`Component.setup_time_stepper(time_step, carrier_frequency=...)`,
which also picks the component's optical model because the carrier is optical). It samples the
component's S matrix around the carrier, moves it to baseband (frequencies relative to the carrier),
fits a pole-residue model to it and steps a `TimeDomainModel` built from the fit.

The filter is a single resonance with a Lorentzian drop response. A slow pulse comes out delayed by
the filter's group delay 1/γ and scaled by the response at the carrier: 1 on resonance, 1/(1 - i)
half a linewidth away.

Run: python3 examples/time_domain.py [output folder]
"""
import os
import sys
import tempfile
from typing import Any

import numpy as np
from numpy.typing import ArrayLike, NDArray

import tessarindle as tr

technology = tr.basic_technology()
strip = technology.ports["Strip"]
RESONANCE = 193.4e12  # Hz
HALF_WIDTH = 10e9  # Hz: half width at half maximum of the drop response
GAMMA = 2 * np.pi * HALF_WIDTH  # 1/s
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="time_domain-", dir=".")
os.makedirs(folder, exist_ok=True)


def drop_response(frequencies: ArrayLike) -> NDArray[np.complexfloating[Any, Any]]:
    """γ / (γ - i 2π (f - f_r)): the exp(-i 2π f t) convention of the pole-residue models."""
    return GAMMA / (GAMMA - 2j * np.pi * (np.asarray(frequencies) - RESONANCE))


class ResonatorModel(tr.Model):
    """Drop response between P0 and P1 (both ways), nothing reflected."""

    def start(self, component: tr.Component, frequencies: NDArray[np.float64], **kwargs: Any) -> tr.SMatrix:
        drop = drop_response(frequencies)
        return tr.SMatrix(frequencies, {("P0@0", "P1@0"): drop, ("P1@0", "P0@0"): drop})


class EnvelopeStepper(tr.TimeStepper):
    """Steps the envelopes of a component's ports through a pole-residue fit of its S matrix over
    `bandwidth` Hz around the carrier."""

    def __init__(self, bandwidth: float = 200e9, samples: int = 101) -> None:
        super().__init__(bandwidth=bandwidth, samples=samples)
        self.keys: tuple[str, ...] = ()

    def setup_state(self, *, component: tr.Component, time_step: float, carrier_frequency: float,
                    show_progress: bool, **kwargs: Any) -> None:
        p = self.parametric_kwargs
        offsets = np.linspace(-p["bandwidth"] / 2, p["bandwidth"] / 2, p["samples"])
        s_matrix = component.s_matrix(carrier_frequency + offsets, show_progress=False)
        baseband = tr.SMatrix(offsets, s_matrix.elements)
        self.fit, self.rms_error = tr.pole_residue_fit(baseband, max_poles=6)
        self.model = tr.TimeDomainModel(self.fit, time_step)
        self.keys = self.model.keys

    def step_single(self, inputs: NDArray[np.complex128], outputs: NDArray[np.complex128], time_index: int,
                    update_state: bool, shutdown: bool) -> None:
        self.model.step_single(inputs, outputs, time_index, update_state, shutdown)

    def reset(self) -> None:
        self.model.reset()


resonator = tr.Component("RESONATOR", technology)
resonator.add("WG_CORE", tr.Circle(radius=5, inner_radius=4.5, center=(0, 6)))
resonator.add("WG_CORE", tr.Path((-8, 0), 0.5).segment((8, 0)))
resonator.add_port(tr.Port((-8, 0), 0, strip), "P0")
resonator.add_port(tr.Port((8, 0), 180, strip), "P1")
model = ResonatorModel()
model.time_stepper = EnvelopeStepper()
resonator.add_model(model, "resonator")

TIME_STEP = 1e-12  # s
steps = 1500
times = np.arange(steps) * TIME_STEP
pulse = np.exp(-(((times - 300e-12) / 60e-12) ** 2))  # envelope of the input at P0
inputs = tr.TimeSeries({"P0@0": pulse}, TIME_STEP)


def centroid(values: NDArray[Any]) -> Any:
    return np.sum(times * values) / np.sum(values)


for detuning in (0.0, HALF_WIDTH):
    carrier = RESONANCE + detuning
    stepper = resonator.setup_time_stepper(TIME_STEP, carrier_frequency=carrier, show_progress=False)
    # The fit scales frequencies by its own factor h (s = -i h f); 2π/h turns poles to 1/s.
    poles = stepper.fit.poles * 2 * np.pi / stepper.fit.frequency_scaling
    print(f"carrier {carrier / 1e12:.5f} THz: {len(poles)} pole(s) {np.round(poles / 1e9, 4)} / ns, "
          f"RMS error {stepper.rms_error:.2e}")
    # One pole at -γ - i 2π (f_r - f_c): the resonance seen from the carrier.
    assert len(poles) == 1
    assert abs(poles[0] - (-GAMMA + 2j * np.pi * detuning)) <= 1e-6 * GAMMA
    assert stepper.rms_error <= 1e-4  # the default tolerance of the fit

    outputs = stepper.step(inputs, show_progress=False)
    drop = np.asarray(outputs["P1@0"])
    response = drop_response(carrier)
    gain = np.sum(drop) / np.sum(pulse)
    delay = centroid(drop) - centroid(pulse)
    print(f"  envelope gain {gain:.6f} (S at the carrier {response:.6f}), delay {delay * 1e12:.3f} ps")
    # Passivity enforcement of the fit (on by default) may scale the response by up to about 1e-4.
    assert abs(gain - response) <= 3e-4
    # Convolution adds first moments: the (complex) centroid moves by that of the impulse response,
    # -1/p = 1/(γ - i 2π (f_c - f_r)); on resonance that is the group delay 1/γ.
    expected_delay = 1 / (GAMMA - 2j * np.pi * detuning)
    assert abs(delay - expected_delay) <= 1e-2 * abs(expected_delay)

# The resonator's S matrix around the resonance as a Touchstone file, its layout as GDSII and a picture.
resonator.s_matrix(RESONANCE + np.linspace(-50e9, 50e9, 11), show_progress=False).write_snp(
    os.path.join(folder, "resonator.s2p"))
resonator.write_gds(os.path.join(folder, "resonator.gds"))
with open(os.path.join(folder, "resonator.svg"), "w") as svg:
    svg.write(resonator._repr_svg_())
print("files written to", os.path.abspath(folder))
