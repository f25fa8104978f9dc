#pragma once

// Timing in alternating batches. Two operations compared as a ratio are run
// in turns, a batch of each at a time, and each keeps its fastest batch: a
// change in the machine's speed during the run (this kind of virtual machine
// drifts by tens of percent within minutes) then falls on both alike, where
// separate benchmarks run seconds apart would each catch a different one.

#include <algorithm>
#include <chrono>

namespace qrtcore_bench {

/// Nanoseconds per call of `operation` over `calls` calls in a row.
template <class Operation>
double time_batch(Operation const& operation, int calls) {
    auto const start = std::chrono::steady_clock::now();
    for (int k = 0; k < calls; ++k) operation();
    std::chrono::duration<double, std::nano> const elapsed =
        std::chrono::steady_clock::now() - start;
    return elapsed.count() / calls;
}

/// The same after one untimed call, so that the batch does not pay for
/// bringing back what the previous batch (another operation, perhaps a long
/// one touching much memory) pushed out of the caches. Where a batch is a
/// single call, this is the difference between a cold and a warm call.
template <class Operation>
double time_warm_batch(Operation const& operation, int calls) {
    operation();
    return time_batch(operation, calls);
}

/// How many calls of `operation` make a batch of about 50 µs: one call to
/// warm up (caches, working storage) and, if that was quick, eight to measure.
template <class Operation>
int calls_per_batch(Operation const& operation) {
    constexpr double batch_ns = 50e3;
    if (time_batch(operation, 1) >= batch_ns) return 1;
    return static_cast<int>(std::clamp(batch_ns / time_batch(operation, 8), 1.0, 10000.0));
}

}  // namespace qrtcore_bench
