"""How many times slower the build under test runs native work than the release build.

A test that bounds the time of native work states the bound for the release build and multiplies it by
`build_slowdown()`: 1 for the release build; under the sanitizers (their runtime preloaded, as
tools/sanitize.sh runs the suite) the ratio of the times of one fixed workload, the loads of small
honest layout files of the kinds the expansion tests refuse, in this interpreter and in a child
interpreter that imports the release build the set-up installed. Where no release build can be
imported, the slowdown measured on a developer machine stands in."""

import functools
import os
import subprocess
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.abspath(__file__))
# The sanitizer build (-O1, ASan and UBSan) against the release build on this workload, measured on a
# developer machine.
DEFAULT_SLOWDOWN = 6.0


def sanitized():
    return "libasan" in os.environ.get("LD_PRELOAD", "")


def workload_seconds(rounds=3):
    """The shortest of `rounds` runs of the workload in this interpreter."""
    import tessarindle as tr

    import sorvex  # provided once tessarindle is imported

    import oasis_expansion as x

    technology = tr.Technology("T", "1", {}, [], {}, sorvex.Medium())
    files = [x.compressed_rectangles(1), x.compressed_placements(0.1), x.compressed_texts(1),
             x.modal_polygons(2000, 2000), x.modal_paths(200, 1000), x.reused_offsets(2000, 200),
             x.reused_texts(2000, 2000), x.propstring_uses(2000, 2000), x.repeated_shapes_with_properties(5000)]
    best = float("inf")
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for k, data in enumerate(files):
            paths.append(os.path.join(folder, f"{k}.oas"))
            with open(paths[-1], "wb") as file:
                file.write(data)
        for _ in range(rounds):
            start = time.perf_counter()
            for path in paths:
                tr.load_layout(path, technology=technology, compact=False)
            best = min(best, time.perf_counter() - start)
    return best


@functools.cache
def build_slowdown():
    if not sanitized():
        return 1.0
    ours = workload_seconds()
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("LD_PRELOAD", "PYTHONPATH", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    # From the repository's top, without PYTHONPATH, the interpreter imports the installed release build.
    result = subprocess.run([sys.executable, os.path.abspath(__file__)], capture_output=True, text=True,
                            env=environment, cwd=os.path.dirname(TESTS), timeout=600)
    if result.returncode != 0:
        return DEFAULT_SLOWDOWN
    return max(1.0, ours / float(result.stdout.split()[-1]))


if __name__ == "__main__":
    sys.path.insert(0, TESTS)
    print(workload_seconds())
