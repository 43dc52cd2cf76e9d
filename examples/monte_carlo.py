"""A Monte-Carlo sweep of a waveguide's S matrix over fabrication spread.

The waveguide is a parametric component: a function registered under a name builds it from keyword
arguments, so the sweep can build it again for every sample. Its model computes the transmission
from the component's width (through the effective index) and from its own loss. Two random
variables spread them: the width as a normal variable of the component and the loss as a uniform
variable of the model. `s_matrix` draws stratified samples with a fixed seed and returns, for each,
the sampled values and the S matrix; the example checks each S matrix against the closed form and
the spread of the samples.

Run: python3 examples/monte_carlo.py [output folder]
"""
import os
import sys
import tempfile

import numpy as np

import tessarindle as tr

SPEED_OF_LIGHT = 299792458.0  # m/s
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="monte_carlo-", dir=".")
os.makedirs(folder, exist_ok=True)
technology = tr.basic_technology()
strip = technology.ports["Strip"]


def effective_index(width):
    """A linearised effective index of the strip waveguide around 0.5 µm width."""
    return 2.40 + 1.1 * (width - 0.5)


def transmission(frequencies, length, width, loss):
    phase = 2 * np.pi * frequencies * effective_index(width) * length * 1e-6 / SPEED_OF_LIGHT
    return 10 ** (-loss * length * 1e-4 / 20) * np.exp(1j * phase)


class StripModel(tr.Model):
    """Transmission of the component's straight strip: its `length` and `width` (µm) come from the
    component's parametric arguments, the loss (dB/cm) is the model's own."""

    def __init__(self, loss=2.0):
        super().__init__(loss=loss)

    def start(self, component, frequencies, **kwargs):
        length, width = component.parametric_kwargs["length"], component.parametric_kwargs["width"]
        t = transmission(frequencies, length, width, self.parametric_kwargs["loss"])
        return tr.SMatrix(frequencies, {("P0@0", "P1@0"): t, ("P1@0", "P0@0"): t})


def straight_waveguide(*, length=100.0, width=0.5, use_parametric_cache=True):
    component = tr.Component("STRAIGHT", technology)
    component.add("WG_CORE", tr.Path((0, 0), width).segment((length, 0)))
    component.add_port(tr.Port((0, 0), 0, strip), "P0")
    component.add_port(tr.Port((length, 0), 180, strip), "P1")
    component.add_model(StripModel(), "strip")
    component.parametric_function = "examples.straight_waveguide"
    component.parametric_kwargs = {"length": length, "width": width}
    return component


# The sweep builds the component again through this registry entry.
tr.extension._component_registry["examples.straight_waveguide"] = straight_waveguide

LENGTH = 10.0  # µm: short enough that the phase spread stays within ±π
waveguide = straight_waveguide(length=LENGTH)
width = tr.RandomVariable("width", waveguide, value=0.5, stdev=0.01)
loss = tr.RandomVariable("loss", waveguide.active_model, value_range=(1.0, 3.0))

frequencies = np.linspace(192e12, 195e12, 7)
count = 200
variables, samples = tr.s_matrix(waveguide, frequencies, width, loss, random_samples=count, random_seed=2024,
                                 show_progress=False)
names = [variable.name for variable in variables]
print("sampled variables:", names, "| samples:", len(samples))
assert sorted(names) == ["loss", "width"] and len(samples) == count

widths = np.array([sample[names.index("width")] for sample in samples])
losses = np.array([sample[names.index("loss")] for sample in samples])
for w, l, sample in zip(widths, losses, samples):
    s_matrix = sample[-1]
    assert np.allclose(s_matrix["P0@0", "P1@0"], transmission(frequencies, LENGTH, w, l), rtol=0, atol=1e-12)

print(f"width: mean {widths.mean():.5f} µm, standard deviation {widths.std(ddof=1):.5f} µm")
print(f"loss: {losses.min():.3f} to {losses.max():.3f} dB/cm")
# Stratified samples: one per stratum of the distribution, so the moments come out close.
assert abs(widths.mean() - 0.5) < 5e-4 and abs(widths.std(ddof=1) - 0.01) < 5e-4
assert 1.0 <= losses.min() and losses.max() <= 3.0
assert sorted(np.floor((losses - 1.0) / 2.0 * count).astype(int)) == list(range(count))

# The phase at the centre frequency spreads with the effective index.
centre = len(frequencies) // 2
phases = np.array([np.angle(sample[-1]["P0@0", "P1@0"][centre] / transmission(frequencies, LENGTH, 0.5, 2.0)[centre])
                   for sample in samples])
expected = 2 * np.pi * frequencies[centre] * 1.1 * 0.01 * LENGTH * 1e-6 / SPEED_OF_LIGHT
print(f"phase spread: {phases.std(ddof=1):.4f} rad (expected {expected:.4f} rad)")
assert abs(phases.std(ddof=1) - expected) < 0.05 * expected

# The sweep restores the starting values.
assert waveguide.parametric_kwargs["width"] == 0.5 and waveguide.active_model.parametric_kwargs["loss"] == 2.0

# The first sample's S matrix as a Touchstone file, and the waveguide as GDSII and as a picture.
samples[0][-1].write_snp(os.path.join(folder, "sample_0.s2p"))
waveguide.write_gds(os.path.join(folder, "waveguide.gds"))
with open(os.path.join(folder, "waveguide.svg"), "w") as svg:
    svg.write(waveguide._repr_svg_())
print("files written to", os.path.abspath(folder))
