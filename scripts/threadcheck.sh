#!/usr/bin/env bash
# Thread checks: builds the test programs that work from several threads at
# once (labelling, matching with shared patterns, and network generation on
# a pool of workers) with ThreadSanitizer in build-tsan, and runs them whole.
# Only these start threads; nauty is not instrumented, but its work areas
# are per thread.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test
jobs=$(bash scripts/setup.sh jobs)
tsan_dir=build-tsan
# -Wno-tsan: the matcher's candidate lists order a sole holder's writes with
# a standalone acquire fence, which g++ warns ThreadSanitizer cannot follow;
# the lists are never shared between these tests' threads.
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -Wno-tsan" -DQRTCORE_BUILD_DRIVER=OFF \
  -DQRTCORE_BUILD_MODEL=OFF -DQRTCORE_BUILD_TOOLS=OFF >/dev/null
cmake --build "$tsan_dir" --target canonical_label_test ullmann_test network_threads_test \
  --parallel "$jobs"
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
"$tsan_dir/tests/canonical_label_test"
"$tsan_dir/tests/ullmann_test"
"$tsan_dir/tests/network_threads_test"
