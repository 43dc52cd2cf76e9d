#!/usr/bin/env bash
# Runs the pytest suite in tests/ in two passes: first every test not marked `serial` in parallel
# worker processes (pytest-xdist, one per core this process may use), then the `serial` tests,
# which measure their own running time, alone in one process, so that no neighbour blurs them.
# The first argument is a marker expression that both passes add to their selection ("" for all
# tests); the other arguments go to pytest in both passes.
set -euo pipefail
cd "$(dirname "$0")/.."
selection="${1:-}"
shift || true
within="${selection:+($selection) and }"
# loadgroup keeps the tests of one xdist_group (the wheel module) on one worker.
python3 -m pytest -q -n "$(nproc)" --dist loadgroup -m "${within}not serial" tests "$@"
# Only the files that mark tests serial are collected again; a selection that leaves none of
# them (exit status 5) is not a failure.
mapfile -t files < <(grep -l "pytest.mark.serial" tests/test_*.py)
python3 -m pytest -q -m "${within}serial" "${files[@]}" "$@" || [ $? -eq 5 ]
