#pragma once

// A count of destroyed node and state types, for caches keyed by a type's
// address. A type's name and state type never change, so what is derived
// from them stays right for as long as the object lives; an address can only
// come back as another type after some type has been destroyed, so a cache
// that notes the count when it is filled is valid while the count is unchanged.

#include <atomic>
#include <cstdint>

namespace QRTcore {

inline std::atomic<std::uint64_t> destroyed_types{0};

/// Called by the node-type and state-type destructors.
inline void count_destroyed_type() { destroyed_types.fetch_add(1, std::memory_order_relaxed); }

/// How many node and state types have been destroyed so far.
inline std::uint64_t destroyed_type_count() {
    return destroyed_types.load(std::memory_order_relaxed);
}

}  // namespace QRTcore
