"""Times the Z/Y/S network-parameter conversions against scikit-rf at 1,001 frequencies.

For 2 to 64 terminals with real 50 ohm reference impedances (with complex ones the conventions
differ), power-wave S parameters (`s_def="power"`):
- `z_to_s_matrix` against `skrf.network.z2s`, `y_to_s_matrix` against `skrf.network.y2s`;
- `s_to_z_matrix` against `skrf.network.s2z` and `Network.z`, `s_to_y_matrix` against
  `skrf.network.s2y` and `Network.y`.
Both sides do the same work, from a (frequency, row, column) array to one: ours includes building
the element dict, the matrix object and reading the result back into an array. The results must
agree to 1e-9 (relative to the largest entry) before any time is printed. Run with PYTHONPATH
pointing at a build (see README.md); needs scikit-rf (`pip install scikit-rf`).
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from circuit_timing import FREQUENCIES, best_time, complex_normal  # noqa: E402  (before numpy)

import numpy as np  # noqa: E402
import skrf  # noqa: E402

import tessarindle as tr  # noqa: E402
from ratios import record
from tessarindle import extension as ext  # noqa: E402

TOLERANCE = 1e-9
Z0 = 50.0


def names_of(n):
    return [f"t{k:02d}" for k in range(n)]  # byte order is index order


def random_impedance(rng, n):
    """Random complex impedances (ohm) with a dominant diagonal: shape (frequencies, n, n)."""
    return 20 * complex_normal(rng, n) + 100 * n * np.eye(n)


def random_scattering(rng, n):
    """Random S parameters well inside the unit circle, so I - S and I + S stay regular."""
    return 0.4 / n * complex_normal(rng, n)


def terminal_elements(matrix, names):
    return {(a, b): matrix[:, i, j] for i, a in enumerate(names) for j, b in enumerate(names)}


def terminal_array(matrix, names):
    elements = matrix.elements
    return np.stack([np.stack([elements[a, b] for b in names], axis=-1) for a in names], axis=-2)


def s_elements(matrix, names):
    # S[f, q, p] is the output at q for an input at p: the element (p@0, q@0).
    return {(f"{p}@0", f"{q}@0"): matrix[:, i, j] for i, q in enumerate(names) for j, p in enumerate(names)}


def s_array(matrix, names):
    elements = matrix.elements
    return np.stack([np.stack([elements[f"{p}@0", f"{q}@0"] for p in names], axis=-1) for q in names], axis=-2)


def ours_to_s(cls, function):
    def run(values):
        names = names_of(values.shape[1])
        return s_array(function(cls(FREQUENCIES, terminal_elements(values, names)), Z0), names)

    return run


def ours_from_s(function):
    def run(values):
        names = names_of(values.shape[1])
        return terminal_array(function(tr.SMatrix(FREQUENCIES, s_elements(values, names)), Z0), names)

    return run


def network_of(values):
    return skrf.Network(frequency=skrf.Frequency.from_f(FREQUENCIES, unit="hz"), s=values, z0=Z0, s_def="power")


CASES = [
    ("Z to S", random_impedance, ours_to_s(tr.ZMatrix, ext.z_to_s_matrix),
     {"z2s": lambda z: skrf.network.z2s(z, Z0, s_def="power")}),
    ("Y to S", lambda rng, n: 1 / 2500 * random_impedance(rng, n), ours_to_s(tr.YMatrix, ext.y_to_s_matrix),
     {"y2s": lambda y: skrf.network.y2s(y, Z0, s_def="power")}),
    ("S to Z", random_scattering, ours_from_s(ext.s_to_z_matrix),
     {"s2z": lambda s: skrf.network.s2z(s, Z0, s_def="power"), "Network.z": lambda s: network_of(s).z}),
    ("S to Y", random_scattering, ours_from_s(ext.s_to_y_matrix),
     {"s2y": lambda s: skrf.network.s2y(s, Z0, s_def="power"), "Network.y": lambda s: network_of(s).y}),
]


def worst_difference(ours, theirs):
    return float(np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[2, 4, 8, 16, 32, 64])
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()
    rng = np.random.default_rng(2024)
    print(f"{len(FREQUENCIES)} frequencies; times are the best of {arguments.repeats} runs")
    print(f"{'case':7} {'scikit-rf':10} {'ports':>5} {'ours (ms)':>10} {'theirs (ms)':>12} {'ours/theirs':>12} "
          f"{'difference':>11}")
    for name, make, ours, theirs in CASES:
        for n in arguments.sizes:
            values = make(rng, n)
            our_time, our_result = best_time(lambda: ours(values), arguments.repeats)
            peers = {}
            for their_name, their_function in theirs.items():
                their_time, their_result = best_time(lambda: their_function(values), arguments.repeats)
                difference = worst_difference(our_result, their_result)
                if not difference <= TOLERANCE:
                    raise SystemExit(f"{name} against {their_name}, {n} ports: results differ by {difference:.3g}")
                print(f"{name:7} {their_name:10} {n:5d} {our_time * 1e3:10.2f} {their_time * 1e3:12.2f} "
                      f"{our_time / their_time:12.2f} {difference:11.1e}")
                peers[f"scikit-rf {their_name}"] = their_time
            record(name, f"{n} ports", our_time, **peers)


if __name__ == "__main__":
    main()
