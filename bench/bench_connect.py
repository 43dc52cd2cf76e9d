"""Times _connect_s_matrices against scikit-rf on two circuits at 1,001 frequencies.

A cascade of 100 two-ports and a mesh of 4-ports (each connected to its east and south
neighbours) are solved by both; the external S parameters must agree before any time is
printed. Run with PYTHONPATH pointing at a build (see README.md); needs scikit-rf.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from circuit_timing import FREQUENCIES, best_time, complex_normal  # noqa: E402  (before numpy)

import numpy as np  # noqa: E402
import skrf  # noqa: E402
from skrf.circuit import Circuit  # noqa: E402

from ratios import record
from tessarindle import extension as ext  # noqa: E402


def random_s(rng, ports):
    """Well-conditioned random S parameters, shape (frequencies, ports, ports)."""
    return 0.3 * complex_normal(rng, ports) / np.sqrt(ports)


class Problem:
    """Instances with named ports, internal connections and the external ports in order."""

    def __init__(self, name, instances, connections, external):
        self.name = name
        self.instances = instances  # list of (port names, S array)
        self.connections = connections  # ((i, port), (j, port))
        self.external = external  # (i, port)

    def s_dict(self):
        d = {}
        for i, (names, s) in enumerate(self.instances):
            for out, out_name in enumerate(names):
                for inp, in_name in enumerate(names):
                    d[((i, f"{in_name}@0"), (i, f"{out_name}@0"))] = s[:, out, inp]
        return d

    def connect_ours(self, s_dict):
        connections = [((i, a, 1), (j, b, 1)) for (i, a), (j, b) in self.connections]
        return ext._connect_s_matrices(s_dict, connections, len(self.instances))

    def connect_skrf(self, networks):
        frequency = networks[0].frequency
        ports = [Circuit.Port(frequency, f"X{k}", z0=50) for k in range(len(self.external))]
        index = [{name: k for k, name in enumerate(names)} for names, _ in self.instances]
        links = [[(networks[i], index[i][a]), (networks[j], index[j][b])] for (i, a), (j, b) in self.connections]
        links += [[(port, 0), (networks[i], index[i][a])] for port, (i, a) in zip(ports, self.external)]
        return Circuit(links).network.s

    def compare(self, ours, theirs):
        keys = [(i, f"{a}@0") for i, a in self.external]
        zeros = np.zeros(len(FREQUENCIES), complex)
        worst = 0.0
        for c, inp in enumerate(keys):
            for r, out in enumerate(keys):
                mine = ours.get((inp, out), zeros)
                worst = max(worst, float(np.max(np.abs(mine - theirs[:, r, c]))))
        if worst > 1e-9:
            raise AssertionError(f"{self.name}: results differ by {worst:g}")
        return worst


def cascade(rng, count):
    instances = [(["P0", "P1"], random_s(rng, 2)) for _ in range(count)]
    connections = [((k, "P1"), (k + 1, "P0")) for k in range(count - 1)]
    return Problem(f"cascade of {count} two-ports", instances, connections, [(0, "P0"), (count - 1, "P1")])


def mesh(rng, rows, columns):
    names = ["N", "E", "S", "W"]
    instances = [(names, random_s(rng, 4)) for _ in range(rows * columns)]
    at = lambda r, c: r * columns + c  # noqa: E731
    connections = []
    for r in range(rows):
        for c in range(columns):
            if c + 1 < columns:
                connections.append(((at(r, c), "E"), (at(r, c + 1), "W")))
            if r + 1 < rows:
                connections.append(((at(r, c), "S"), (at(r + 1, c), "N")))
    used = {end for pair in connections for end in pair}
    external = [(i, n) for i in range(len(instances)) for n in names if (i, n) not in used]
    return Problem(f"mesh of {rows}x{columns} four-ports", instances, connections, external)


def run(problem, repeats):
    s_dict = problem.s_dict()
    frequency = skrf.Frequency.from_f(FREQUENCIES, unit="Hz")
    networks = [skrf.Network(frequency=frequency, s=s, z0=50, name=f"n{k}") for k, (_, s) in enumerate(problem.instances)]
    ours_time, ours = best_time(lambda: problem.connect_ours(s_dict), repeats)
    theirs_time, theirs = best_time(lambda: problem.connect_skrf(networks), repeats)
    worst = problem.compare(ours, theirs)
    print(f"{problem.name}: _connect_s_matrices {ours_time * 1e3:.1f} ms, scikit-rf Circuit {theirs_time * 1e3:.1f} ms, "
          f"ratio {theirs_time / ours_time:.1f}x (largest difference {worst:.1e})")
    peers = {"scikit-rf Circuit": theirs_time}
    if problem.name.startswith("cascade"):
        list_time, chained = best_time(lambda: skrf.network.cascade_list(networks).s, repeats)
        problem.compare(ours, chained)
        print(f"{problem.name}: scikit-rf cascade_list {list_time * 1e3:.1f} ms, ratio {list_time / ours_time:.1f}x")
        peers["scikit-rf cascade_list"] = list_time
    record("_connect_s_matrices", problem.name, ours_time, **peers)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--mesh", type=int, default=8, help="rows and columns of the mesh")
    args = parser.parse_args()
    rng = np.random.default_rng(2024)
    print(f"{len(FREQUENCIES)} frequencies, scikit-rf {skrf.__version__}, best of {args.repeats}")
    run(cascade(rng, 100), args.repeats)
    run(mesh(rng, args.mesh, args.mesh), args.repeats)


if __name__ == "__main__":
    main()
