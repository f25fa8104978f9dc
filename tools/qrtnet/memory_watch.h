#pragma once

// Running out of memory while generating a network. Memory fails in three
// ways there: an allocation throws std::bad_alloc; a layer catches that and
// carries on (a network from such a run cannot be trusted); or nauty or
// Traces, which label species, print their own line and end the process.
// The watch notices all three and reports them as what they are.

#include <cstddef>
#include <string>

#include "qrtcore/model.h"

namespace QRTcore::qrtnet {

/// The exit status when memory runs out while generating.
constexpr int exit_memory = 3;

/// Watches generation for running out of memory while it lives. One at a
/// time; not thread-safe (qrtnet generates on one thread).
class MemoryWatch {
public:
    /// Starts watching generation of `model`, named `name` in the message.
    MemoryWatch(QRTcore::Model const& model, std::string const& name);
    MemoryWatch(MemoryWatch const&) = delete;
    MemoryWatch& operator=(MemoryWatch const&) = delete;
    /// Stops watching.
    ~MemoryWatch();

    /// Records how far generation got, for the message.
    void note(QRTcore::NetworkProgress const& progress);
    /// Whether some allocation failed since the watch started, whether or
    /// not anything caught the failure.
    bool ran_out() const;
    /// Prints the message to standard error; returns `exit_memory`.
    int report() const;
};

}  // namespace QRTcore::qrtnet
