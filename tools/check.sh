#!/usr/bin/env bash
# The house checks, run by .ci/run before the build: native sources formatted by clang-format
# (.clang-format), Python by a small ruff rule set (pyproject.toml), the folder maps and include
# graph of src/native (tools/include_graph.py), and no raw database-unit literals outside
# core/units.h (tools/unit_literals.py). The tools are installed by tools/setup.sh.
# Prints one line per check and what failed; exits non-zero when any check fails.
set -uo pipefail
cd "$(dirname "$0")/.."
# The tools come from tools/setup.sh; this script installs nothing.
for tool in "clang-format --version" "python3 -m ruff --version"; do
  if ! $tool >/dev/null 2>&1; then
    echo "FAIL  ${tool% --version} is not installed: run bash tools/setup.sh first"
    exit 1
  fi
done

failed=0
run() {
  local name=$1; shift
  local output
  if output=$("$@" 2>&1); then
    echo "ok    $name"
  else
    echo "FAIL  $name"
    echo "$output" | head -50 | sed 's/^/      /'
    failed=1
  fi
}

native_sources() {
  git ls-files -co --exclude-standard -- 'src/native/*.cpp' 'src/native/*.h' 'tests/native/*.cpp' \
    'tests/native/*.h' 'bench/native/*.cpp' 'bench/native/*.h'
}
run "clang-format ($(native_sources | wc -l) native files)" bash -c \
  "git ls-files -co --exclude-standard -- 'src/native/*.cpp' 'src/native/*.h' 'tests/native/*.cpp' 'tests/native/*.h' 'bench/native/*.cpp' 'bench/native/*.h' | xargs clang-format --dry-run -Werror"
run "ruff" python3 -m ruff check --quiet .
run "folder maps and include graph" python3 tools/include_graph.py
run "database-unit literals" python3 tools/unit_literals.py
# The examples type-checked against the package's stubs (pyproject.toml points mypy at src/;
# tools/setup.sh installs mypy).
run "mypy (examples)" python3 -m mypy examples
exit $failed
