#!/usr/bin/env bash
# Installs what is missing, builds everything (the library, qrtnet, the
# demonstration program, the tests, the benchmarks and the Python module) and
# runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(bash scripts/setup.sh jobs)
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"
