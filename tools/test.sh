#!/usr/bin/env bash
# Runs the native GoogleTest suite, then the Python test suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD"
cmake -S . -B build/native-tests -G Ninja -DTESSARINDLE_NATIVE_TESTS=ON >/dev/null
cmake --build build/native-tests --target native_tests >/dev/null
(cd build/native-tests && ctest --output-on-failure)
python3 -m pytest -q tests "$@"
