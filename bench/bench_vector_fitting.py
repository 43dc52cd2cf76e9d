"""Times `pole_residue_fit` against scikit-rf's `VectorFitting.vector_fit`.

Data at 1,001 frequencies (0.1 to 20 GHz): random reciprocal, passive, conjugate-closed models with
2, 4 and 8 ports and 10 to 40 poles plus complex noise of 1e-4 to 1e-3, and one cascade of lossy
lines of mismatched impedances between 50-ohm ports. scikit-rf fits the data as sampled in its
s = i*omega convention; ours fits the conjugated data (our s = -i*omega convention). Equal work:
the same number of poles and the same starting poles (scikit-rf's linear spacing with its
`vector_fit(n_poles_real, n_poles_cmplx, fit_constant=True, fit_proportional=False,
enforce_dc=False)`; ours `pole_residue_fit(..., initial_poles=..., real=True, feedthrough=True,
passive=False)`), at most 100 iterations on both sides (scikit-rf stops on its relative pole
change of 1e-6, ours after 10 passes without a better error). Both models are then evaluated at
the data frequencies and their RMS errors against the data computed the same way with NumPy.
The order search (`pole_residue_fit` without initial poles, `passive=True`) is timed on its own.
Run with PYTHONPATH pointing at a build (see README.md); needs scikit-rf (`pip install scikit-rf`).
"""

import argparse
import logging
import time

from circuit_timing import best_time  # noqa: F401  (before numpy: one thread for both sides)

import numpy as np  # noqa: E402
import skrf  # noqa: E402
from skrf.vectorFitting import VectorFitting  # noqa: E402

from ratios import record  # noqa: E402
import tessarindle as tr  # noqa: E402

TWO_PI = 2 * np.pi
FREQUENCIES = np.linspace(0.1e9, 20e9, 1001)


def symmetric(rng, n):
    m = rng.normal(size=(n, n)) + 1j * rng.normal(size=(n, n))
    return (m + m.T) / 2


def random_data(rng, ports, pole_count, noise):
    """H[f, i, j] (s = i*omega) of a random passive model plus noise."""
    pairs = pole_count // 2
    imag = TWO_PI * rng.uniform(1e9, 18e9, pairs)
    upper = -imag * rng.uniform(0.02, 0.2, pairs) + 1j * imag
    residues = np.array([symmetric(rng, ports) * -p.real for p in upper])
    constant = rng.normal(size=(ports, ports)) * 0.05
    constant = (constant + constant.T) / 2
    s = 1j * TWO_PI * FREQUENCIES
    h = np.broadcast_to(constant, (len(s), ports, ports)).astype(complex)
    for p, r in zip(upper, residues):
        h = h + r[None] / (s - p)[:, None, None] + r.conj()[None] / (s - p.conjugate())[:, None, None]
    h = h * (0.95 / np.linalg.svd(h, compute_uv=False).max())
    shape = h.shape
    return h + noise * (rng.normal(size=shape) + 1j * rng.normal(size=shape)) / np.sqrt(2)


def line_cascade():
    """Two-port S (s = i*omega) of five lossy lines of different impedances between 50-ohm ports."""
    omega = TWO_PI * FREQUENCIES
    abcd = np.broadcast_to(np.eye(2, dtype=complex), (len(omega), 2, 2)).copy()
    for length, impedance in ((0.01, 40.0), (0.015, 65.0), (0.008, 30.0), (0.012, 55.0), (0.01, 45.0)):
        beta = omega * np.sqrt(3.5) / 299792458.0
        alpha = 0.5 + 2e-10 * FREQUENCIES  # Np/m, growing with frequency
        gl = (alpha + 1j * beta) * length
        line = np.empty_like(abcd)
        line[:, 0, 0] = line[:, 1, 1] = np.cosh(gl)
        line[:, 0, 1] = impedance * np.sinh(gl)
        line[:, 1, 0] = np.sinh(gl) / impedance
        abcd = abcd @ line
    a, b, c, d = abcd[:, 0, 0], abcd[:, 0, 1], abcd[:, 1, 0], abcd[:, 1, 1]
    z0 = 50.0
    den = a + b / z0 + c * z0 + d
    s = np.empty_like(abcd)
    s[:, 0, 0] = (a + b / z0 - c * z0 - d) / den
    s[:, 0, 1] = 2 * (a * d - b * c) / den
    s[:, 1, 0] = 2 / den
    s[:, 1, 1] = (-a + b / z0 - c * z0 + d) / den
    return s


def skrf_start(n_real, n_complex):
    """scikit-rf's linearly spaced starting poles (s = i*omega), conjugates included."""
    omega = TWO_PI * FREQUENCIES
    w_min, w_max = omega.min(), omega.max()
    real = -np.linspace(w_min, w_max, n_real) if n_real else np.array([])
    upper = (-0.01 + 1j) * np.linspace(w_min, w_max, n_complex) if n_complex else np.array([])
    return np.concatenate([real, upper, upper.conj()])


def s_matrix(h):
    ports = h.shape[1]
    # Conjugated for our s = -i*omega convention; element (input j, output i).
    return tr.SMatrix(FREQUENCIES, {(f"P{j}@0", f"P{i}@0"): h[:, i, j].conj()
                                    for i in range(ports) for j in range(ports)})


def our_response(model, ports):
    s = model(FREQUENCIES)
    return np.stack([[np.asarray(s[f"P{j}@0", f"P{i}@0"]) for j in range(ports)] for i in range(ports)]).transpose(
        2, 0, 1).conj()


def their_response(fit, ports):
    return np.stack([[fit.get_model_response(i, j, FREQUENCIES) for j in range(ports)] for i in range(ports)]).transpose(
        2, 0, 1)


def rms(model_h, data):
    return float(np.sqrt(np.mean(np.abs(model_h - data) ** 2)))


def run_case(name, h, pole_count, repeats):
    ports = h.shape[1]
    n_real, n_complex = pole_count % 2, pole_count // 2
    start = skrf_start(n_real, n_complex)
    data = s_matrix(h)
    network = skrf.Network(frequency=skrf.Frequency.from_f(FREQUENCIES, unit="hz"), s=h)

    def ours():
        return tr.pole_residue_fit(data, initial_poles=start.conj(), real=True, feedthrough=True, passive=False,
                                   rms_error_tolerance=0.0, max_iterations=100, max_stale_iterations=10,
                                   silence_warnings=True)[0]

    def theirs():
        fit = VectorFitting(network)
        fit.max_iterations = 100
        fit.vector_fit(n_poles_real=n_real, n_poles_cmplx=n_complex, init_pole_spacing="lin", fit_constant=True,
                       fit_proportional=False, enforce_dc=False)
        return fit

    our_time, model = best_time(ours, repeats)
    their_time, fit = best_time(theirs, repeats)
    our_error = rms(our_response(model, ports), h)
    their_error = rms(their_response(fit, ports), h)
    print(f"{name:>22} {ports:>5} {pole_count:>5} {our_time * 1e3:>10.1f} {their_time * 1e3:>14.1f} "
          f"{their_time / our_time:>7.1f} {our_error:>11.3e} {their_error:>11.3e}")
    record("pole_residue_fit", f"{name} {ports}p", our_time, **{"scikit-rf": their_time})
    return their_time / our_time, our_error, their_error


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--seed", type=int, default=23)
    args = parser.parse_args()
    logging.getLogger("skrf").setLevel(logging.ERROR)
    rng = np.random.default_rng(args.seed)
    cases = []
    for ports, poles, noise in ((2, 10, 1e-4), (2, 40, 1e-3), (4, 20, 1e-4), (4, 40, 1e-3), (8, 20, 1e-3),
                                (8, 40, 1e-4)):
        cases.append((f"random {noise:g}", random_data(rng, ports, poles, noise), poles))
    cases.append(("line cascade", line_cascade(), 30))
    print(f"{'data':>22} {'ports':>5} {'poles':>5} {'ours (ms)':>10} {'scikit-rf (ms)':>14} {'ratio':>7} "
          f"{'ours RMS':>11} {'skrf RMS':>11}")
    ratios = [run_case(name, h, poles, args.repeats)[0] for name, h, poles in cases]
    print(f"geometric mean of the time ratios (scikit-rf / ours): {np.exp(np.mean(np.log(ratios))):.1f}")

    print("\norder search (no initial poles, passive=True, real=True, feedthrough=True)")
    print(f"{'data':>22} {'ports':>5} {'time (s)':>9} {'poles':>6} {'RMS':>11} {'passive':>8}")
    for name, h, _ in (cases[0], cases[2], cases[-1]):
        begin = time.perf_counter()
        model, error = tr.pole_residue_fit(s_matrix(h), real=True, feedthrough=True, rms_error_tolerance=2e-3,
                                           silence_warnings=True)
        elapsed = time.perf_counter() - begin
        print(f"{name:>22} {h.shape[1]:>5} {elapsed:>9.2f} {len(model.poles):>6} {error:>11.3e} "
              f"{str(model.is_passive()):>8}")


if __name__ == "__main__":
    main()
