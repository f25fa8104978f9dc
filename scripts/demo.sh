#!/usr/bin/env bash
# Installs what is missing, builds the library and qrtnet only, generates the
# network of the receptor dimerisation example and simulates it: the network
# text, then the time courses of the model's observables, on standard output;
# progress and the summary on standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo >&2
cmake --build build --target qrtnet --parallel "$(bash scripts/setup.sh jobs)" >&2
build/tools/qrtnet/qrtnet examples/receptor_dimerisation.toml \
  --simulate ode --t-end 0.001 --points 4 --digits 4 --results build/receptor_dimerisation.tsv
cat build/receptor_dimerisation.tsv
