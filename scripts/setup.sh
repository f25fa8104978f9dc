#!/usr/bin/env bash
# Installs what the build needs (Debian packages, only those missing), then
# configures and builds the project in BUILD_DIR (default: build).
# Extra arguments are passed to the first configure.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build and tests; valgrind for the memory checks; Google Benchmark and
# Boost.Graph for the benchmarks; clang and its runtime for the fuzzer;
# pybind11, Python's headers and the scientific Python stack for the Python
# module, its tests and its example.
packages=(g++ make cmake ninja-build pkg-config libnauty2-dev libgtest-dev valgrind
  libbenchmark-dev libboost-graph-dev clang libclang-rt-14-dev
  pybind11-dev python3-dev python3-numpy python3-scipy python3-matplotlib python3-pytest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

build_dir=${BUILD_DIR:-build}
if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DQRTCORE_BUILD_BENCH=ON "$@" >/dev/null
fi
cmake --build "$build_dir" --parallel
