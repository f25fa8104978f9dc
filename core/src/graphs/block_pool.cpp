// Per-thread free lists of small blocks (see the header).

#include "qrtcore/block_pool.h"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define QRTCORE_POOL_PASS_THROUGH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QRTCORE_POOL_PASS_THROUGH 1
#endif
#endif

namespace QRTcore::block_pool {

namespace {

constexpr std::size_t GRAIN = 16;
constexpr std::size_t CLASSES = 16;  // blocks of 16, 32, ..., 256 bytes
// At most this many bytes kept per class: enough for the copies of a large
// application, and a bound on what a thread holds once generation ends.
[[maybe_unused]] constexpr std::size_t MOST_KEPT_BYTES = std::size_t{8} << 20;

struct FreeBlock {
    FreeBlock* next;
};

// Trivially destructible, so that it stays usable after `Guard` below has
// run: a graph destroyed late in a thread's end (a static one, say) then
// releases its blocks straight to operator delete.
struct Lists {
    FreeBlock* head[CLASSES];
    std::size_t count[CLASSES];
    bool guarded;  // `guard` is constructed, so it will run at the thread's end
    bool ended;
};

thread_local Lists lists{};

// Gives the thread's blocks back when the thread ends.
struct Guard {
    ~Guard() {
        for (std::size_t c = 0; c < CLASSES; ++c) {
            while (lists.head[c] != nullptr) {
                FreeBlock* block = lists.head[c];
                lists.head[c] = block->next;
                ::operator delete(block);
            }
            lists.count[c] = 0;
        }
        lists.ended = true;
    }
};

[[maybe_unused]] thread_local Guard guard;

[[maybe_unused]] std::size_t class_of(std::size_t bytes) { return (bytes + GRAIN - 1) / GRAIN - 1; }

}  // namespace

void* allocate(std::size_t bytes) {
#ifndef QRTCORE_POOL_PASS_THROUGH
    std::size_t const c = class_of(bytes == 0 ? 1 : bytes);
    if (c < CLASSES) {
        if (FreeBlock* block = lists.head[c]) {
            lists.head[c] = block->next;
            --lists.count[c];
            return block;
        }
        return ::operator new((c + 1) * GRAIN);
    }
#endif
    return ::operator new(bytes);
}

void release(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
#ifndef QRTCORE_POOL_PASS_THROUGH
    std::size_t const c = class_of(bytes == 0 ? 1 : bytes);
    if (c < CLASSES && !lists.ended && lists.count[c] * (c + 1) * GRAIN < MOST_KEPT_BYTES) {
        if (!lists.guarded) {
            // The first block kept: using the guard constructs it, and with
            // that registers its release of the lists at the thread's end.
            static_cast<void>(&guard);
            lists.guarded = true;
        }
        auto* free_block = static_cast<FreeBlock*>(block);
        free_block->next = lists.head[c];
        lists.head[c] = free_block;
        ++lists.count[c];
        return;
    }
#else
    (void)bytes;
#endif
    ::operator delete(block);
}

std::size_t kept_bytes() noexcept {
    std::size_t bytes = 0;
    for (std::size_t c = 0; c < CLASSES; ++c) bytes += lists.count[c] * (c + 1) * GRAIN;
    return bytes;
}

}  // namespace QRTcore::block_pool
