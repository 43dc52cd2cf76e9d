#!/usr/bin/env bash
# Sanitizer stage of CI: builds the extension module alone with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own tree (build/sanitize, -O1, through ccache), then runs the
# robustness tests (damaged-file sweeps and seeded mutation sweeps of every reader, hostile arguments
# to the entry points) against it. Any sanitizer report ends the run with a failure. Longer seeded
# campaigns over the same tree: tools/fuzz.py.
set -euo pipefail
cd "$(dirname "$0")/.."
# The Python set up by tools/setup.sh: the project's .venv where it made one.
source tools/python_environment.sh
export CCACHE_BASEDIR="$PWD"
# With debug information the compiler cache hashes the working folder too, so a fresh clone in
# another folder (as CI makes) missed every object; the folder only names the sources in the
# debug information, so it is left out of the hash.
export CCACHE_NOHASHDIR=1
sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
# Unity batches (cmake/unity.cmake): about a third less compile time than source by source.
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARINDLE_UNITY=ON \
  -DCMAKE_CXX_FLAGS="$sanitizers" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build/sanitize --target extension
# The interpreter is not built with the sanitizers: their runtime and the C++ library it
# intercepts are loaded first. Python's own allocations are not tracked for leaks; huge requests
# fail as MemoryError instead of aborting.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Reports go to the terminal (--capture=sys keeps the file descriptors open).
PYTHONPATH=build/sanitize/python bash tools/pytest_passes.sh robustness --capture=sys -p no:cacheprovider "$@"
