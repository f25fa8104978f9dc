#!/bin/sh
# Builds the benchmarks (Release) and runs them in one process; the ratio
# tables come last. Arguments go to the benchmark binary, for example
#   bash bench/run.sh --benchmark_filter='ullmann|vf2' --benchmark_repetitions=3
# With repetitions, each time in the tables is the fastest repetition.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QRTCORE_BENCH_BUILD:-$root/build-bench}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRTCORE_BUILD_BENCH=ON \
  -DQRTCORE_BUILD_TESTS=OFF -DQRTCORE_BUILD_DRIVER=OFF >/dev/null
cmake --build "$build" --target qrtcore_bench >/dev/null
echo "Machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
"$build/bench/qrtcore_bench" "$@"
