"""Times `PoleResidueMatrix.is_passive` against scikit-rf's `VectorFitting.is_passive`.

Models: reciprocal (symmetric), conjugate-closed pole-residue models with 2, 4 and 8 ports and
10, 20 and 40 poles, scaled so that the largest singular value over a dense frequency sweep is
1.05 (not passive) or 0.95 (passive). scikit-rf gets the same model in its s = i*omega
convention: the poles with non-negative imaginary part, their residues and the real constant
terms (the conjugate of our s = -i*omega model, so the singular values are the same). Both
verdicts must agree with each other and with the sweep before any time is printed. Run with
PYTHONPATH pointing at a build (see README.md); needs scikit-rf (`pip install scikit-rf`).
"""

import argparse
import logging

from circuit_timing import best_time  # noqa: E402  (before numpy: one thread for both sides)

import numpy as np  # noqa: E402
import skrf  # noqa: E402
from skrf.vectorFitting import VectorFitting  # noqa: E402

from ratios import record  # noqa: E402
import tessarindle as tr  # noqa: E402

TWO_PI = 2 * np.pi
SWEEP = np.linspace(0, 20e9, 40001)  # Hz; the poles lie between 1 and 10 GHz


def symmetric(rng, n):
    m = rng.normal(size=(n, n)) + 1j * rng.normal(size=(n, n))
    return (m + m.T) / 2


def random_model(rng, ports, pole_count):
    """Upper poles (rad/s), their residue matrices and a real symmetric constant matrix."""
    pairs = pole_count // 2
    imag = TWO_PI * rng.uniform(1e9, 10e9, pairs)
    upper = -imag * rng.uniform(0.05, 0.3, pairs) + 1j * imag
    residues = np.array([symmetric(rng, ports) * -p.real for p in upper])
    constant = rng.normal(size=(ports, ports)) * 0.05
    return upper, residues, (constant + constant.T) / 2


def largest_singular_value(upper, residues, constant):
    s = -1j * TWO_PI * SWEEP
    h = np.broadcast_to(constant, (len(s),) + constant.shape).astype(complex)
    for p, r in zip(upper, residues):
        h = h + r[None] / (s - p)[:, None, None] + r.conj()[None] / (s - p.conjugate())[:, None, None]
    return np.linalg.svd(h, compute_uv=False).max()


def ours(upper, residues, constant):
    poles = np.concatenate([upper, upper.conj()])
    values = np.concatenate([residues, residues.conj()])
    ports = constant.shape[0]
    items = {(f"P{j}@0", f"P{i}@0"): np.append(values[:, i, j], constant[i, j])
             for i in range(ports) for j in range(ports)}
    return tr.PoleResidueMatrix(poles, items)


def theirs(upper, residues, constant):
    ports = constant.shape[0]
    network = skrf.Network(frequency=skrf.Frequency.from_f([1e9, 2e9], unit="hz"),
                           s=np.zeros((2, ports, ports), dtype=complex))
    fit = VectorFitting(network)
    fit.poles = upper.copy()
    fit.residues = np.array([residues[:, i, j] for i in range(ports) for j in range(ports)])
    fit.constant_coeff = np.array([constant[i, j] for i in range(ports) for j in range(ports)])
    fit.proportional_coeff = np.zeros(ports * ports)
    return fit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--seed", type=int, default=17)
    args = parser.parse_args()
    logging.getLogger("skrf").setLevel(logging.ERROR)
    rng = np.random.default_rng(args.seed)
    print(f"{'ports':>5} {'poles':>5} {'peak':>5} {'verdict':>8} {'ours (ms)':>10} {'scikit-rf (ms)':>15} {'ratio':>7}")
    ratios = []
    for ports in (2, 4, 8):
        for pole_count in (10, 20, 40):
            upper, residues, constant = random_model(rng, ports, pole_count)
            peak = largest_singular_value(upper, residues, constant)
            for target in (1.05, 0.95):
                scale = target / peak
                model = (upper, residues * scale, constant * scale)
                assert abs(largest_singular_value(*model) - target) < 1e-9
                matrix, fit = ours(*model), theirs(*model)
                ours_time, our_verdict = best_time(matrix.is_passive, args.repeats)
                their_time, their_verdict = best_time(fit.is_passive, args.repeats)
                expected = target < 1
                if our_verdict != expected or their_verdict != expected:
                    raise SystemExit(f"verdicts differ at {ports} ports, {pole_count} poles, peak {target}: "
                                     f"sweep {expected}, ours {our_verdict}, scikit-rf {their_verdict}")
                ratio = their_time / ours_time
                ratios.append(ratio)
                record("is_passive", f"{ports}p {pole_count} poles {target}", ours_time,
                       **{"scikit-rf": their_time})
                print(f"{ports:>5} {pole_count:>5} {target:>5} {'passive' if expected else 'active':>8} "
                      f"{ours_time * 1e3:>10.3f} {their_time * 1e3:>15.3f} {ratio:>6.1f}x")
    print(f"scikit-rf time / ours: geometric mean {np.exp(np.mean(np.log(ratios))):.1f}x, "
          f"min {min(ratios):.1f}x, max {max(ratios):.1f}x")


if __name__ == "__main__":
    main()
