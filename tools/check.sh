#!/usr/bin/env bash
# The house checks, run by .ci/run after the set-up (which installs their tools) and before the
# tests: native sources formatted by clang-format (.clang-format), Python by a small ruff rule set
# (pyproject.toml), the folder maps and include graph of src/native (tools/include_graph.py), and no
# raw database-unit literals outside core/units.h (tools/unit_literals.py).
# Prints one line per check and what failed; exits non-zero when any check fails.
set -uo pipefail
cd "$(dirname "$0")/.."
# The Python set up by tools/setup.sh: the project's .venv where it made one.
source tools/python_environment.sh
# The tools come from tools/setup.sh; this script installs nothing. Each missing one is named with
# the command that installs it, not left to fail inside its check.
missing=0
for tool in clang-format ruff mypy; do
  if [ "$tool" = clang-format ]; then
    clang-format --version >/dev/null 2>&1 && continue
    echo "FAIL  clang-format is not installed: run bash tools/setup.sh first, which installs it"
  else
    python3 -m "$tool" --version >/dev/null 2>&1 && continue
    echo "FAIL  $tool is not installed for $(command -v python3 || echo python3):" \
      "run bash tools/setup.sh first, which installs it"
  fi
  missing=1
done
[ $missing -eq 0 ] || exit 1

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
# The typed example passes the strict mode too, the package's own modules with it.
run "mypy --strict (examples/time_domain.py)" python3 -m mypy --strict examples/time_domain.py
exit $failed
