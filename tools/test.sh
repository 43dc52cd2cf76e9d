#!/usr/bin/env bash
# Checks that no folders of src/native include each other in a circle, runs the native GoogleTest
# suite built by `tools/setup.sh --tests`, then the Python test suite against the installed package
# (in parallel, then the timing tests alone: tools/pytest_passes.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
# The Python set up by tools/setup.sh: the project's .venv where it made one.
source tools/python_environment.sh
python3 tools/include_graph.py >/dev/null || python3 tools/include_graph.py
ctest --test-dir build/wheel --output-on-failure -j "$(nproc)"
bash tools/pytest_passes.sh "" "$@"
