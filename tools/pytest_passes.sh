#!/usr/bin/env bash
# Runs the pytest suite in tests/ in two passes: first every test not marked `serial` in parallel
# worker processes (pytest-xdist, one per core this process may use), then the `serial` tests,
# which measure their own running time, alone in one process, so that no neighbour blurs them.
# The first argument is a marker expression that both passes add to their selection ("" for all
# tests); the other arguments go to pytest in both passes. Both passes run; the exit status is the
# first failing pass's, and a pass that selects no test (status 5) fails only if the other does too.
set -uo pipefail
cd "$(dirname "$0")/.."
selection="${1:-}"
shift || true
within="${selection:+($selection) and }"
# Plugins the suite does not use but a machine may have (property-based testing, benchmarks) stay
# unloaded: each took every worker time to start, and the benchmark plugin warns in each worker.
set -- -p no:hypothesispytest -p no:benchmark "$@"
# loadgroup keeps the tests of one xdist_group (the wheel module) on one worker.
python3 -m pytest -q -n "$(nproc)" --dist loadgroup -m "${within}not serial" tests "$@"
parallel=$?
# Only the files that mark tests serial are collected again.
mapfile -t files < <(grep -l "pytest.mark.serial" tests/test_*.py)
python3 -m pytest -q -m "${within}serial" "${files[@]}" "$@"
serial=$?
if [ $parallel -eq 5 ] && [ $serial -eq 5 ]; then exit 5; fi
for status in $parallel $serial; do
  if [ $status -ne 0 ] && [ $status -ne 5 ]; then exit $status; fi
done
