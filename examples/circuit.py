"""A Mach-Zehnder interferometer assembled from components, with circuit models written in Python.

Two leaf components, a Y splitter and a straight waveguide, carry `Model` subclasses that return
their S matrices. The interferometer places them with references: the short arm touches the
splitter ports, while the long (delay) arm is drawn apart, as a spiral would be on a chip, and is
joined to them by virtual connections. A circuit model reads the netlist and connects the S matrices
of the instances. The free spectral range of the transmission is checked against c / (n_g ΔL), and
the S matrix goes to a Touchstone file and back.

Run: python3 examples/circuit.py [output folder]
"""
import os
import sys
import tempfile

import numpy as np

import tessarindle as tr

SPEED_OF_LIGHT = 299792458.0  # m/s
# The files it writes go to the folder named by the first argument, else to a new folder here.
folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="circuit-", dir=".")
os.makedirs(folder, exist_ok=True)

technology = tr.basic_technology()
strip = technology.ports["Strip"]


class WaveguideModel(tr.Model):
    """A straight waveguide: `length` in µm, effective index `n_eff` at `f0` (Hz), group index
    `n_group` and propagation loss in dB/cm."""

    def __init__(self, length=10.0, n_eff=2.4, n_group=4.2, f0=193.4e12, loss=2.0):
        super().__init__(length=length, n_eff=n_eff, n_group=n_group, f0=f0, loss=loss)

    def start(self, component, frequencies, **kwargs):
        p = self.parametric_kwargs
        # n(f) = n_eff + (n_group - n_eff)(1 - f0/f) has n + f dn/df = n_group at every frequency.
        index = p["n_eff"] + (p["n_group"] - p["n_eff"]) * (1 - p["f0"] / frequencies)
        phase = 2 * np.pi * frequencies * index * p["length"] * 1e-6 / SPEED_OF_LIGHT
        transmission = 10 ** (-p["loss"] * p["length"] * 1e-4 / 20) * np.exp(1j * phase)
        return tr.SMatrix(frequencies, {("P0@0", "P1@0"): transmission, ("P1@0", "P0@0"): transmission})


class SplitterModel(tr.Model):
    """An ideal 1 x 2 splitter: half the power from P0 to each of P1 and P2, and back."""

    def start(self, component, frequencies, **kwargs):
        half = np.full(len(frequencies), 2**-0.5, dtype=complex)
        elements = {}
        for arm in ("P1@0", "P2@0"):
            elements["P0@0", arm] = elements[arm, "P0@0"] = half
        return tr.SMatrix(frequencies, elements)


class CircuitModel(tr.Model):
    """The S matrix of a component from its netlist: every instance's S matrix, joined over the
    connections and virtual connections between instance ports."""

    def start(self, component, frequencies, **kwargs):
        netlist = component.get_netlist()
        instances = netlist["instances"]
        elements = {}
        for index, instance in enumerate(instances):
            s_matrix = instance.component.s_matrix(frequencies, show_progress=False)
            for (source, target), values in s_matrix.elements.items():
                elements[(index, source), (index, target)] = values
        connections = netlist["connections"] + netlist["virtual connections"]
        joined = tr.extension._connect_s_matrices(elements, connections, len(instances))
        # The instance ports left over are the component's own ports.
        names = {(index, port): name for (index, port, _), name in netlist["ports"].items()}

        def own_key(index, key):
            port, mode = key.split("@")
            return f"{names[index, port]}@{mode}"

        return tr.SMatrix(frequencies, {(own_key(*a), own_key(*b)): v for (a, b), v in joined.items()})


def waveguide(length):
    component = tr.Component(f"WG{length:g}", technology)
    component.add("WG_CORE", tr.Path((0, 0), 0.5).segment((length, 0)))
    component.add("WG_CLAD", tr.Path((0, 0), 2.5).segment((length, 0)))
    component.add_port(tr.Port((0, 0), 0, strip), "P0")
    component.add_port(tr.Port((length, 0), 180, strip), "P1")
    component.add_model(WaveguideModel(length=length), "waveguide")
    return component


def splitter():
    """Input P0 at the origin, outputs P1 at (12, 2) and P2 at (12, -2), all facing inwards."""
    component = tr.Component("SPLITTER", technology)
    for y in (2, -2):
        for layer, width in (("WG_CORE", 0.5), ("WG_CLAD", 2.5)):
            component.add(layer, tr.Path((0, 0), width).segment((2, 0)).s_bend((12, y)))
    component.add_port(tr.Port((0, 0), 0, strip), "P0")
    component.add_port(tr.Port((12, 2), 180, strip), "P1")
    component.add_port(tr.Port((12, -2), 180, strip), "P2")
    component.add_model(SplitterModel(), "splitter")
    return component


SHORT_ARM = 50.0  # µm
LENGTH_DIFFERENCE = 100.0  # µm

splitter_cell = splitter()
split = tr.Reference(splitter_cell)
short_arm = tr.Reference(waveguide(SHORT_ARM), (12, 2))
# The combiner is the splitter turned round: its P2 meets the end of the short arm.
combine = tr.Reference(splitter_cell, (24 + SHORT_ARM, 0), 180)
# The long arm lies apart; virtual connections join it to the free splitter ports.
long_arm = tr.Reference(waveguide(SHORT_ARM + LENGTH_DIFFERENCE), (12, -40))

mzi = tr.Component("MZI", technology)
mzi.add(split, short_arm, combine, long_arm)
mzi.add_virtual_connection(split, "P2", long_arm, "P0")
mzi.add_virtual_connection(long_arm, "P1", combine, "P1")
mzi.add_port(split["P0"], "in")
mzi.add_port(combine["P0"], "out")
mzi.add_model(CircuitModel(), "circuit")

netlist = mzi.get_netlist()
print("instances:", [instance.component.name for instance in netlist["instances"]])
print("connections:", netlist["connections"])
print("virtual connections:", netlist["virtual connections"])
assert len(netlist["connections"]) == 2 and len(netlist["virtual connections"]) == 2
assert sorted(netlist["ports"].values()) == ["in", "out"]

frequencies = np.linspace(190e12, 197e12, 4001)
s_matrix = mzi.s_matrix(frequencies, show_progress=False)
print(s_matrix)
transmission = s_matrix["in@0", "out@0"]

# Closed form: half of each arm's transmission.
arms = [
    WaveguideModel(length=length).start(None, frequencies)["P0@0", "P1@0"]
    for length in (SHORT_ARM, SHORT_ARM + LENGTH_DIFFERENCE)
]
assert np.allclose(transmission, (arms[0] + arms[1]) / 2, rtol=0, atol=1e-12)
assert np.allclose(s_matrix["out@0", "in@0"], transmission, rtol=0, atol=1e-12)

# Free spectral range: the minima of the transmitted power, each refined by a parabola through the
# three samples around it, lie one FSR apart.
power = np.abs(transmission) ** 2
step = frequencies[1] - frequencies[0]
inner = np.arange(1, len(power) - 1)
minima = inner[(power[inner] < power[inner - 1]) & (power[inner] <= power[inner + 1])]
left, middle, right = power[minima - 1], power[minima], power[minima + 1]
refined = frequencies[minima] + step * (left - right) / (2 * (left - 2 * middle + right))
fsr = np.polyfit(np.arange(len(refined)), refined, 1)[0]
n_group = WaveguideModel().parametric_kwargs["n_group"]
expected = SPEED_OF_LIGHT / (n_group * LENGTH_DIFFERENCE * 1e-6)
print(f"free spectral range: {fsr / 1e9:.4f} GHz from {len(refined)} minima; c / (n_g ΔL) = "
      f"{expected / 1e9:.4f} GHz (relative difference {abs(fsr - expected) / expected:.1e})")
assert len(refined) >= 9
assert abs(fsr - expected) <= 1e-5 * expected

# Touchstone: written with the ports in name order, read back by the same names.
name = os.path.join(folder, "mzi.s2p")
s_matrix.write_snp(name)
back = tr.SMatrix.load_snp(name, ports=["in", "out"])
print("Touchstone round trip:", back)
assert np.allclose(back.frequencies, frequencies, rtol=1e-15, atol=0)
for key in (("in@0", "out@0"), ("out@0", "in@0"), ("in@0", "in@0")):
    assert np.allclose(back[key], s_matrix[key], rtol=1e-12, atol=1e-15)

# The layout of the interferometer, as a GDSII file and as a picture.
mzi.write_gds(os.path.join(folder, "mzi.gds"))
with open(os.path.join(folder, "mzi.svg"), "w") as svg:
    svg.write(mzi._repr_svg_())
print("files written to", os.path.abspath(folder))
