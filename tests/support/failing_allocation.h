#pragma once

// Replaces the global allocation functions of the test binary that includes
// it (in one source only), so that every allocation from a chosen one on
// fails (`FailingFrom`), or that one only (`FailingOnce`), while the object
// that sets it lives.

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_allocation {

// Allocations that may still succeed; negative for all of them.
inline std::atomic<long> allocations_left{-1};
// Allocations made so far.
inline std::atomic<long> allocations_made{0};
// Whether only one allocation fails (the later ones succeed again).
inline std::atomic<bool> fail_once{false};

inline void* allocate(std::size_t size) {
    long const left = allocations_left.load(std::memory_order_relaxed);
    if (left == 0) {
        if (fail_once.load(std::memory_order_relaxed)) allocations_left.store(-1);
        throw std::bad_alloc();
    }
    if (left > 0) allocations_left.store(left - 1, std::memory_order_relaxed);
    allocations_made.fetch_add(1, std::memory_order_relaxed);
    void* const block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

inline void* allocate_or_null(std::size_t size) noexcept {
    try {
        return allocate(size);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

// Fails every allocation from the `allowed`-th on (counting from 0) while it
// lives.
class FailingFrom {
public:
    explicit FailingFrom(long allowed) { allocations_left.store(allowed); }
    FailingFrom(FailingFrom const&) = delete;
    FailingFrom& operator=(FailingFrom const&) = delete;
    ~FailingFrom() { allocations_left.store(-1); }
};

// Fails the `allowed`-th allocation only (counting from 0), as a memory cap
// refuses one large request while small ones still succeed.
class FailingOnce {
public:
    explicit FailingOnce(long allowed) {
        fail_once.store(true);
        allocations_left.store(allowed);
    }
    FailingOnce(FailingOnce const&) = delete;
    FailingOnce& operator=(FailingOnce const&) = delete;
    ~FailingOnce() {
        allocations_left.store(-1);
        fail_once.store(false);
    }
};

}  // namespace failing_allocation

void* operator new(std::size_t size) { return failing_allocation::allocate(size); }
void* operator new[](std::size_t size) { return failing_allocation::allocate(size); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept {
    return failing_allocation::allocate_or_null(size);
}
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept {
    return failing_allocation::allocate_or_null(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::nothrow_t const&) noexcept { std::free(block); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { std::free(block); }
