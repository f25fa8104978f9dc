#!/usr/bin/env bash
# Installs what is missing, builds the library and qrtnet only, and generates
# the network of the receptor dimerisation example: the network text on
# standard output, progress and the summary on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo >&2
cmake --build build --target qrtnet --parallel "$(bash scripts/setup.sh jobs)" >&2
exec build/tools/qrtnet/qrtnet examples/receptor_dimerisation.toml
