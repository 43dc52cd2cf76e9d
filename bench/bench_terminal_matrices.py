"""Times Y-to-Z inversion and the MNA-to-S conversion against scikit-rf at 1,001 frequencies.

For 2 to 64 terminals, a random well-conditioned nodal admittance matrix is
- inverted: `YMatrix.to_z_matrix` against `skrf.network.y2z`;
- turned into S parameters with one 50 ohm port from every node to ground: `_mna_to_s` of the
  same matrix as a ground-referenced nodal MNA matrix against `skrf.network.y2s`.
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


def random_admittance(rng, n):
    """Random complex admittances (siemens) with a dominant diagonal: shape (frequencies, n, n)."""
    y = 0.01 * complex_normal(rng, n)
    y += 0.05 * n * np.eye(n)
    return y


def names_of(prefix, n):
    return [f"{prefix}{k:02d}" for k in range(n)]  # byte order is index order


def element_dict(matrix, names):
    return {(a, b): matrix[:, i, j] for i, a in enumerate(names) for j, b in enumerate(names)}


def ours_y_to_z(y):
    names = names_of("n", y.shape[1])
    z = tr.YMatrix(FREQUENCIES, element_dict(y, names)).to_z_matrix()
    elements = z.elements
    return np.stack([np.stack([elements[a, b] for b in names], axis=-1) for a in names], axis=-2)


def ours_mna_to_s(y):
    nodes, ports = names_of("n", y.shape[1]), names_of("P", y.shape[1])
    mna = tr.MNAMatrix(FREQUENCIES, element_dict(y, nodes))
    s = ext._mna_to_s(mna, {port: (node, 50.0) for port, node in zip(ports, nodes)})
    elements = s.elements
    # S[f, q, p] is the output at q for an input at p: the element (p@0, q@0).
    return np.stack([np.stack([elements[f"{p}@0", f"{q}@0"] for p in ports], axis=-1) for q in ports], axis=-2)


def theirs_y_to_z(y):
    return skrf.network.y2z(y)


def theirs_mna_to_s(y):
    return skrf.network.y2s(y, z0=50)


def worst_difference(ours, theirs):
    return float(np.max(np.abs(ours - theirs)) / np.max(np.abs(theirs)))


CASES = {
    "Y to Z": (ours_y_to_z, theirs_y_to_z),
    "MNA to S": (ours_mna_to_s, theirs_mna_to_s),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", type=int, nargs="+", default=[2, 4, 8, 16, 32, 64])
    parser.add_argument("--repeats", type=int, default=5)
    arguments = parser.parse_args()
    rng = np.random.default_rng(2024)
    print(f"{len(FREQUENCIES)} frequencies; times are the best of {arguments.repeats} runs")
    print(f"{'case':10} {'terminals':>9} {'ours (ms)':>10} {'scikit-rf (ms)':>15} {'ours/skrf':>10} {'difference':>11}")
    for name, (ours, theirs) in CASES.items():
        for n in arguments.sizes:
            y = random_admittance(rng, n)
            our_time, our_result = best_time(lambda: ours(y), arguments.repeats)
            their_time, their_result = best_time(lambda: theirs(y), arguments.repeats)
            difference = worst_difference(our_result, their_result)
            if not difference <= TOLERANCE:
                raise SystemExit(f"{name}, {n} terminals: results differ by {difference:.3g} (relative)")
            print(f"{name:10} {n:9d} {our_time * 1e3:10.2f} {their_time * 1e3:15.2f} {our_time / their_time:10.2f} "
                  f"{difference:11.1e}")
            record(name, f"{n} terminals", our_time, **{"scikit-rf": their_time})


if __name__ == "__main__":
    main()
