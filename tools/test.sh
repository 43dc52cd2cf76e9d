#!/usr/bin/env bash
# Runs the native GoogleTest suite built by `tools/setup.sh --tests`, then the Python test suite
# against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
ctest --test-dir build/wheel --output-on-failure
python3 -m pytest -q tests "$@"
