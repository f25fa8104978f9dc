#!/usr/bin/env bash
# Installs what a task needs (Debian packages, only those missing) and
# configures the project in BUILD_DIR (default: build) for it:
#
#   bash scripts/setup.sh demo   # the library and qrtnet only
#   bash scripts/setup.sh test   # everything: tests, benchmarks, Python module
#
# It builds nothing; the caller builds the targets it runs, with
# "$(bash scripts/setup.sh jobs)" jobs (QRTCORE_JOBS, or the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-test}
if [ "$mode" = jobs ]; then
  echo "${QRTCORE_JOBS:-$(nproc)}"
  exit 0
fi

# The library, the model library, the simulation library and qrtnet:
# compiler, build tools, nauty, toml++, muParser, libxml2 (the SBML writer),
# libSBML (reads it back in the tests), SUNDIALS and CLI11 (qrtnet's options).
packages=(g++ make cmake ninja-build pkg-config libnauty2-dev
  libtomlplusplus-dev libmuparser-dev libxml2-dev libsbml5-dev libsundials-dev libcli11-dev)
case "$mode" in
  demo)
    options=(-DQRTCORE_BUILD_TESTS=OFF -DQRTCORE_BUILD_DRIVER=OFF -DQRTCORE_BUILD_BENCH=OFF
      -DQRTCORE_BUILD_PYTHON=OFF) ;;
  test)
    # GoogleTest; valgrind for the memory checks; Google Benchmark and
    # Boost.Graph for the benchmarks; clang and its runtime for the fuzzer;
    # pybind11, Python's headers and the scientific Python stack (pandas for
    # simulation results as data frames) for the Python module, its tests and
    # its example.
    packages+=(libgtest-dev valgrind libbenchmark-dev libboost-graph-dev clang libclang-rt-14-dev
      pybind11-dev python3-dev python3-numpy python3-scipy python3-matplotlib python3-pytest
      python3-pandas)
    options=(-DQRTCORE_BUILD_TESTS=ON -DQRTCORE_BUILD_DRIVER=ON -DQRTCORE_BUILD_BENCH=ON
      -DQRTCORE_BUILD_PYTHON=ON) ;;
  *)
    echo "usage: bash scripts/setup.sh demo|test|jobs" >&2
    exit 2 ;;
esac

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

# Configuring an existing build folder again only changes what the options
# change, so switching between the two modes rebuilds nothing needlessly.
cmake -S . -B "${BUILD_DIR:-build}" -G Ninja "${options[@]}" >/dev/null
