#!/usr/bin/env bash
# Memory checks: runs the demonstration program under valgrind memcheck (any
# error or leak of any kind fails), then builds the project in build-asan with
# the address and undefined-behaviour sanitizers and runs the test suite there.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(bash scripts/setup.sh jobs)
cmake --build build --target qrtcore_demo --parallel "$jobs"

valgrind --leak-check=full --errors-for-leak-kinds=all --error-exitcode=1 \
  build/driver/qrtcore_demo

asan_dir=build-asan
cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all" >/dev/null
cmake --build "$asan_dir" --parallel "$jobs"
# install_consumer is left out here: it compiles an outside program with plain
# flags against the installed library, and an instrumented library cannot be
# linked into it. It runs in the ordinary build (scripts/test.sh).
ctest --test-dir "$asan_dir" --output-on-failure --parallel "$jobs" \
  --exclude-regex '^install_consumer$'
