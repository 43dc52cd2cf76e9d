"""Times `PoleResidueMatrix.enforce_passivity(real=True)` against scikit-rf's
`VectorFitting.passivity_enforce`.

Models as in bench_passivity.py: reciprocal, conjugate-closed pole-residue models with 2, 4 and 8
ports and 10, 20 and 40 poles, scaled to a largest singular value of 1.02 to 1.1 over a dense
sweep of the band (0 to 20 GHz). Both sides correct the same model, minimising the change at
1,001 band frequencies (scikit-rf: `n_samples=1001`, `f_max` the top of the band). For each side:
the time, the final violation (largest singular value minus 1 on the dense sweep; negative when
passive) and the RMS change of the response at the 1,001 band frequencies. Run with PYTHONPATH
pointing at a build (see README.md); needs scikit-rf (`pip install scikit-rf`).
"""

import argparse
import logging
import time

from circuit_timing import best_time  # noqa: F401  (before numpy: one thread for both sides)

import numpy as np  # noqa: E402

from bench_passivity import SWEEP, TWO_PI, largest_singular_value, ours, random_model, theirs  # noqa: E402

BAND = np.linspace(0, SWEEP[-1], 1001)


def response(upper, residues, constant, frequencies):
    """H[f, i, j] of a conjugate-closed model given by its upper poles (s = i*omega form)."""
    s = 1j * TWO_PI * frequencies
    h = np.broadcast_to(constant, (len(s),) + constant.shape).astype(complex)
    for p, r in zip(upper, residues):
        h = h + r[None] / (s - p)[:, None, None] + r.conj()[None] / (s - p.conjugate())[:, None, None]
    return h


def our_parts(matrix, ports):
    """(upper poles, their residue matrices, constant) of our model in the s = i*omega form,
    which is the conjugate of ours: the poles with negative imaginary part, conjugated."""
    poles = np.asarray(matrix.poles)
    lower = np.flatnonzero(poles.imag < 0)
    residues = np.zeros((len(lower), ports, ports), complex)
    constant = np.zeros((ports, ports))
    for (source, target), values in matrix.residues.items():
        i, j = int(target[1:-2]), int(source[1:-2])
        residues[:, i, j] = np.conj(values[lower])
        constant[i, j] = values[-1].real
    return poles[lower].conj(), residues, constant


def their_parts(fit, ports):
    residues = np.array([fit.residues[i * ports + j] for i in range(ports) for j in range(ports)])
    residues = residues.T.reshape(len(fit.poles), ports, ports)
    return fit.poles, residues, fit.constant_coeff.reshape(ports, ports)


def measure(parts, before):
    violation = largest_singular_value(*parts) - 1
    change = response(*parts, BAND) - before
    return violation, float(np.sqrt(np.mean(np.abs(change) ** 2)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ports", type=int, nargs="+", default=[2, 4, 8])
    parser.add_argument("--poles", type=int, nargs="+", default=[10, 20, 40])
    parser.add_argument("--peaks", type=float, nargs="+", default=[1.02, 1.05, 1.1])
    parser.add_argument("--seed", type=int, default=17)
    args = parser.parse_args()
    logging.getLogger("skrf").setLevel(logging.ERROR)
    rng = np.random.default_rng(args.seed)
    print(f"{'ports':>5} {'poles':>5} {'peak':>5} | {'ours (ms)':>10} {'violation':>10} {'RMS change':>10} | "
          f"{'skrf (ms)':>10} {'violation':>10} {'RMS change':>10} | {'time ratio':>10}")
    for ports in args.ports:
        for pole_count in args.poles:
            upper, residues, constant = random_model(rng, ports, pole_count)
            peak = largest_singular_value(upper, residues, constant)
            for target in args.peaks:
                model = (upper, residues * (target / peak), constant * (target / peak))
                before = response(*model, BAND)
                matrix, fit = ours(*model), theirs(*model)
                start = time.perf_counter()
                matrix.enforce_passivity(BAND, real=True)
                our_time = time.perf_counter() - start
                start = time.perf_counter()
                fit.passivity_enforce(n_samples=len(BAND), f_max=BAND[-1])
                their_time = time.perf_counter() - start
                our_violation, our_change = measure(our_parts(matrix, ports), before)
                their_violation, their_change = measure(their_parts(fit, ports), before)
                print(f"{ports:>5} {pole_count:>5} {target:>5} | {our_time * 1e3:>10.1f} {our_violation:>10.2e} "
                      f"{our_change:>10.2e} | {their_time * 1e3:>10.1f} {their_violation:>10.2e} "
                      f"{their_change:>10.2e} | {our_time / their_time:>10.2f}")


if __name__ == "__main__":
    main()
