#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz (address and
# undefined-behaviour sanitizers on) and runs each for a bounded time:
#
#   bash scripts/fuzz.sh [seconds per target, default 60] [seed, default 1]
#
# The seed is fixed so that a run can be repeated: the same seed replays the
# same inputs in the same order, and a longer run covers every shorter one.
# Each run starts from the committed seed corpus (fuzz/corpus/<target>) and
# keeps what it discovers in build-fuzz/corpus/<target>, so the committed
# corpus stays as it is. A crash, leak, undefined behaviour or broken
# invariant fails the script and leaves the input in build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
seed=${2:-1}
build_dir=build-fuzz
targets=(graph_operations qrt2_parser rule_text model_text)

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQRTCORE_BUILD_FUZZ=ON -DQRTCORE_BUILD_TESTS=OFF -DQRTCORE_BUILD_DRIVER=OFF >/dev/null
fi
cmake --build "$build_dir" --target "${targets[@]/%/_fuzzer}"

# A small quarantine and short allocation stacks keep the address checks but
# let a run execute several times more inputs (the leak scan that follows an
# input with unbalanced allocations walks the whole heap).
export ASAN_OPTIONS=${ASAN_OPTIONS:-quarantine_size_mb=16:malloc_context_size=4}

mkdir -p "$build_dir/artifacts"
for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  mkdir -p "$corpus"
  dictionary=()
  if [ -f "fuzz/$target.dict" ]; then dictionary=("-dict=fuzz/$target.dict"); fi
  echo "Fuzzing $target for ${seconds}s"
  "$build_dir/fuzz/${target}_fuzzer" "$corpus" "fuzz/corpus/$target" "${dictionary[@]}" \
    -seed="$seed" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$target-"
done
