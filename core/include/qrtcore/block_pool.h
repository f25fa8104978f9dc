#pragma once

// Small blocks kept by each thread for reuse. Applying a rule copies its
// reactants node by node and frees the copy's nodes when the products are
// labelled and dropped or kept; through the C library's allocator each node
// costs several allocations and releases, and freeing a large copy makes it
// consolidate its free lists. Nodes and their edge lists take their blocks
// from here instead: a thread pops and pushes a free list per size class.
//
// A block released by another thread than the one that took it joins the
// releasing thread's lists (blocks of one class are interchangeable). Each
// list keeps a bounded number of blocks, and a thread's lists are given back
// when it ends. Built with AddressSanitizer, every call goes straight to
// operator new and delete, so that the sanitizer sees each block.

#include <cstddef>
#include <new>

namespace QRTcore {

namespace block_pool {

/// A block of at least `bytes` bytes; throws std::bad_alloc.
void* allocate(std::size_t bytes);
/// Gives back a block of `allocate(bytes)`, with the same `bytes`.
void release(void* block, std::size_t bytes) noexcept;
/// Blocks the calling thread keeps for reuse, in bytes.
std::size_t kept_bytes() noexcept;

}  // namespace block_pool

/// A standard allocator over the block pool, for small containers such as
/// edge lists.
template <typename T>
struct PoolAllocator {
    using value_type = T;

    PoolAllocator() noexcept = default;
    template <typename U>
    PoolAllocator(PoolAllocator<U> const&) noexcept {}

    T* allocate(std::size_t n) { return static_cast<T*>(block_pool::allocate(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { block_pool::release(block, n * sizeof(T)); }

    template <typename U>
    bool operator==(PoolAllocator<U> const&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(PoolAllocator<U> const&) const noexcept {
        return false;
    }
};

}  // namespace QRTcore
