// The per-thread block pool: blocks of every size class come back distinct
// and whole, a released block is reused by its class, what a thread keeps is
// bounded, and blocks may be released by another thread than the one that
// took them. (Built with AddressSanitizer the pool passes every call
// through, so only the properties that hold either way are checked there.)

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "qrtcore/block_pool.h"

namespace {

using namespace QRTcore;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif

struct Taken {
    unsigned char* block;
    std::size_t bytes;
    unsigned char fill;
};

// Seeded random takes and releases of sizes 1..300 (the pool's classes and
// beyond): live blocks never overlap and keep what was written into them.
TEST(BlockPool, LiveBlocksStayDistinctAndWhole) {
    std::mt19937 random(20261218);
    std::vector<Taken> live;
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            std::size_t const bytes = 1 + random() % 300;
            auto fill = static_cast<unsigned char>(random());
            auto* block = static_cast<unsigned char*>(block_pool::allocate(bytes));
            std::memset(block, fill, bytes);
            live.push_back({block, bytes, fill});
            continue;
        }
        std::size_t const at = random() % live.size();
        Taken const t = live[at];
        for (std::size_t i = 0; i < t.bytes; ++i) ASSERT_EQ(t.block[i], t.fill);
        block_pool::release(t.block, t.bytes);
        live[at] = live.back();
        live.pop_back();
    }
    std::set<std::pair<std::uintptr_t, std::uintptr_t>> spans;
    for (Taken const& t : live) {
        auto const start = reinterpret_cast<std::uintptr_t>(t.block);
        spans.insert({start, start + t.bytes});
        for (std::size_t i = 0; i < t.bytes; ++i) ASSERT_EQ(t.block[i], t.fill);
    }
    std::uintptr_t end = 0;
    for (auto const& [start, stop] : spans) {
        EXPECT_GE(start, end);
        end = stop;
    }
    for (Taken const& t : live) block_pool::release(t.block, t.bytes);
}

TEST(BlockPool, ReusesReleasedBlocksAndKeepsABoundedAmount) {
    void* first = block_pool::allocate(72);
    block_pool::release(first, 72);
    void* again = block_pool::allocate(65);  // the same class of 80 bytes
    if (pooled) {
        EXPECT_EQ(again, first);
    }
    block_pool::release(again, 65);
    // A million released blocks of one class: the thread keeps at most 8 MiB of them.
    std::vector<void*> blocks;
    for (int i = 0; i < 1000000; ++i) blocks.push_back(block_pool::allocate(64));
    for (void* block : blocks) block_pool::release(block, 64);
    EXPECT_LE(block_pool::kept_bytes(), std::size_t{16} << 20);
    if (pooled) {
        EXPECT_GE(block_pool::kept_bytes(), std::size_t{8} << 20);
    }
}

TEST(BlockPool, BlocksReleasedByAnotherThread) {
    std::vector<void*> blocks;
    for (int i = 0; i < 1000; ++i) blocks.push_back(block_pool::allocate(48));
    std::size_t kept_there = 0;
    std::thread other([&] {
        for (void* block : blocks) block_pool::release(block, 48);
        kept_there = block_pool::kept_bytes();
    });
    other.join();
    if (pooled) {
        EXPECT_EQ(kept_there, 1000u * 48u);
    }
}

}  // namespace
