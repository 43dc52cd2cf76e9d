"""What the circuit benchmarks share: linear algebra on one thread, the frequency grid, random
complex matrices over it and best-of-N timing. Import it before numpy."""

import os
import time

# Both sides run on one thread; scikit-rf's linear algebra does unless these are set otherwise
# before numpy is first imported.
for _variable in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_variable, "1")

import numpy as np  # noqa: E402

FREQUENCIES = np.linspace(1e9, 2e9, 1001)


def complex_normal(rng, n):
    """Standard normal real and imaginary parts, shape (frequencies, n, n)."""
    shape = (len(FREQUENCIES), n, n)
    return rng.normal(size=shape) + 1j * rng.normal(size=shape)


def best_time(function, repeats, budget=20.0):
    """Best of `repeats` runs; slow functions stop repeating once `budget` seconds are spent."""
    best = float("inf")
    spent = 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        result = function()
        elapsed = time.perf_counter() - start
        best = min(best, elapsed)
        spent += elapsed
        if spent > budget:
            break
    return best, result
