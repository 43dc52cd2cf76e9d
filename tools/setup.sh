#!/usr/bin/env bash
# Installs the build dependencies, then builds and installs tessarindle into the current Python.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
packages=(g++ ccache libboost-dev libeigen3-dev libqhull-dev nlohmann-json3-dev zlib1g-dev
          libpolyclipping-dev libcgal-dev libgmp-dev libmpfr-dev libgtest-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" "numpy>=2" scipy trimesh pytest scikit-rf ninja cmake
export CCACHE_BASEDIR="$PWD"
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
