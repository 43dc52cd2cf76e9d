#!/usr/bin/env bash
# Runs the pytest suite in tests/ in two passes: first every test not marked `serial` in parallel
# worker processes (pytest-xdist, one per core this process may use), then the `serial` tests,
# which measure their own running time, alone in one process, so that no neighbour blurs them.
#
#   tools/pytest_passes.sh MARKER [pytest arguments...]
#
# With a MARKER name (e.g. robustness) only the tests so marked run, and only the test files that
# name `pytest.mark.MARKER` are collected; "" runs every test. The other arguments go to pytest in
# both passes. Both passes run; the exit status is the first failing pass's, and a pass that selects
# no test (status 5) fails only if the other does too.
set -uo pipefail
cd "$(dirname "$0")/.."
# The Python set up by tools/setup.sh: the project's .venv where it made one.
source tools/python_environment.sh
marker="${1:-}"
shift || true
# Plugins the suite does not use but a machine may have (property-based testing, benchmarks) stay
# unloaded: each took every worker time to start, and the benchmark plugin warns in each worker.
set -- -p no:hypothesispytest -p no:benchmark "$@"
marked_files() {
  grep -l "pytest\.mark\.$1\b" tests/test_*.py
}
if [ -n "$marker" ]; then
  mapfile -t files < <(marked_files "$marker")
  within="$marker and "
else
  files=(tests)
  within=""
fi
# loadgroup keeps the tests of one xdist_group (the wheel module) on one worker.
python3 -m pytest -q -n "$(nproc)" --dist loadgroup -m "${within}not serial" "${files[@]}" "$@"
parallel=$?
mapfile -t serial_files < <(marked_files serial)
python3 -m pytest -q -m "${within}serial" "${serial_files[@]}" "$@"
serial=$?
if [ $parallel -eq 5 ] && [ $serial -eq 5 ]; then exit 5; fi
for status in $parallel $serial; do
  if [ $status -ne 0 ] && [ $status -ne 5 ]; then exit $status; fi
done
