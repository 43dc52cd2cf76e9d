"""Monte-Carlo sample points and sweep overhead. Sample-point generation alone (10^5 points x 8
uniform variables, Latin hypercube) by the sweep's stratified sampler against
`scipy.stats.qmc.LatinHypercube` (equal work; both checked to put one point per stratum in every
dimension), and the sweep overhead per sample of `s_matrix` for 1,000 samples of a model that
answers at once. Needs `scipy`. Run: `PYTHONPATH=build/dev/python python3 bench/bench_monte_carlo.py`.
"""

import time

import circuit_timing  # noqa: F401  (one thread for the linear algebra; import before numpy)
import numpy as np
import tessarindle  # noqa: F401  (first: it provides sorvex where no simulation package is installed)
import sorvex
from scipy.stats import qmc

from ratios import record
from tessarindle import extension as ext

POINTS, DIMENSIONS, SAMPLES = 100_000, 8, 1_000


def one_per_stratum(points):
    strata = np.floor(points * len(points)).astype(np.int64)
    return all(np.array_equal(np.sort(strata[:, k]), np.arange(len(points))) for k in range(points.shape[1]))


def best(function, repeats=5):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - start)
    return min(times), result


class Instant(ext.Model):
    def start(self, component, frequencies, **kwargs):
        return ext.SMatrix(frequencies, {("P0@0", "P0@0"): [0.5]})


def main():
    ours_time, ours = best(lambda: ext._stratified_sample_points(DIMENSIONS, POINTS, 7))
    theirs_time, theirs = best(lambda: qmc.LatinHypercube(d=DIMENSIONS, seed=7).random(POINTS))
    assert one_per_stratum(ours) and one_per_stratum(theirs)
    print(f"Latin hypercube, {POINTS} points x {DIMENSIONS} variables")
    print(f"  ours:  {ours_time * 1e3:8.2f} ms")
    print(f"  scipy: {theirs_time * 1e3:8.2f} ms")
    print(f"  ratio ours / scipy: {ours_time / theirs_time:.2f}")
    record("stratified sample points", POINTS, ours_time, scipy=theirs_time)

    technology = ext.Technology("T", "1", {}, [], {}, sorvex.Medium())
    component = ext.Component("c", technology)
    component.add_model(Instant(), "instant")
    variables = [ext.RandomVariable(f"v{k}", component, value_range=(0, 1)) for k in range(DIMENSIONS)]
    start = time.perf_counter()
    _, samples = ext.s_matrix(component, [2e14], (("R", 0), {"model_updates": variables}),
                              random_samples=SAMPLES, show_progress=False)
    elapsed = time.perf_counter() - start
    assert len(samples) == SAMPLES
    print(f"sweep of {SAMPLES} samples ({DIMENSIONS} update variables, model answering at once): "
          f"{elapsed / SAMPLES * 1e6:.1f} us per sample")


if __name__ == "__main__":
    main()
