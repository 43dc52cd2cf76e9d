"""Time-domain stepping of a 4-port pole-residue model (16 elements, 20 poles in conjugate pairs)
over 10^6 time steps: `TimeDomainModel.step` against the same recursive convolution written with
SciPy, `scipy.signal.lfilter([b, c], [1, -a], u)` per key and pole followed by the residue-weighted
sums and the constant terms. Equal inputs on all keys; outputs checked equal (relative 1e-9);
steps per second and the time ratio printed. Needs `scipy`. Run:
`PYTHONPATH=build/dev/python python3 bench/bench_time_domain.py` (`--steps 100000` for a shorter run).
"""

import argparse

import circuit_timing  # noqa: F401  (one thread for the linear algebra; import before numpy)
import numpy as np
from scipy.signal import lfilter

from ratios import record
from tessarindle import extension as ext

TWO_PI = 6.283185307179586


def build_model(rng, ports=4, pairs=10):
    keys = [f"P{i}@0" for i in range(ports)]
    half = -rng.uniform(0.05, 0.5, pairs) * 1e12 + 1j * rng.uniform(0.5, 5, pairs) * 1e12
    poles = np.concatenate([half, half.conj()])
    residues = {}
    for source in keys:
        for target in keys:
            r = (rng.normal(size=pairs) + 1j * rng.normal(size=pairs)) * 1e11
            residues[(source, target)] = list(np.concatenate([r, r.conj()])) + [rng.normal() * 0.1]
    return ext.PoleResidueMatrix(list(poles), residues), keys


def scipy_outputs(matrix, keys, time_step, inputs):
    poles = np.asarray(matrix.poles)
    z = poles * (TWO_PI * time_step / matrix.frequency_scaling)
    e = np.exp(z)
    a, b, c = e, (e - 1 - z) / (poles * z), ((z - 1) * e + 1) / (poles * z)
    states = {key: [lfilter([b[j], c[j]], [1, -a[j]], inputs[key]) for j in range(len(poles))] for key in keys}
    outputs = {key: np.zeros(len(inputs[keys[0]]), complex) for key in keys}
    for (source, target), residues in matrix.residues.items():
        y = residues[-1] * inputs[source]
        for j, x in enumerate(states[source]):
            y += residues[j] * x
        outputs[target] += y
    return outputs


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=1_000_000)
    parser.add_argument("--repeats", type=int, default=3)
    arguments = parser.parse_args()

    rng = np.random.default_rng(1)
    matrix, keys = build_model(rng)
    time_step = 1e-14
    u = rng.normal(size=arguments.steps) + 1j * rng.normal(size=arguments.steps)
    inputs = {key: u for key in keys}
    series = ext.TimeSeries(inputs, time_step)

    ours_time, ours = circuit_timing.best_time(
        lambda: ext.TimeDomainModel(matrix, time_step).step(series, show_progress=False), arguments.repeats
    )
    scipy_time, theirs = circuit_timing.best_time(
        lambda: scipy_outputs(matrix, keys, time_step, inputs), arguments.repeats
    )
    for key in keys:
        reference = theirs[key]
        error = np.max(np.abs(ours[key] - reference)) / np.max(np.abs(reference))
        assert error < 1e-9, f"{key}: relative difference {error:.3g}"

    print(f"{arguments.steps} steps, 4 ports, 16 elements, 20 poles")
    print(f"  TimeDomainModel.step: {ours_time:8.3f} s  {arguments.steps / ours_time:12.0f} steps/s")
    print(f"  scipy lfilter:        {scipy_time:8.3f} s  {arguments.steps / scipy_time:12.0f} steps/s")
    print(f"  ratio ours / scipy:   {ours_time / scipy_time:8.2f}")
    record("time-domain steps", arguments.steps, ours_time, scipy=scipy_time)


if __name__ == "__main__":
    main()
