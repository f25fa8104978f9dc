#pragma once

// What a round's firing phase passes between threads: the tuples each
// worker takes from the cursor, in chunks, and what firing them gave, kept
// until the calling thread merges the chunks in cursor order.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/molecule_counter.h"
#include "network/tuple_cursor.h"
#include "qrtcore/rule.h"

namespace QRTcore::network_detail {

// What firing one tuple gave, kept until the merge reaches it.
struct Firing {
    enum class Kind { skipped, dropped, failed, reacted };
    Kind kind = Kind::skipped;
    std::size_t rule = 0;
    std::vector<std::size_t> multiset;  // the reactants, ascending
    char const* limit = nullptr;        // dropped: the molecule limit broken
    std::string fault;                  // failed: the applier's fault
    std::vector<RuleOutcome> outcomes;  // reacted; a product known before the round is dropped
    std::vector<std::vector<std::size_t>> known;  // [outcome][product]: its index, or NEW
    std::vector<std::vector<MoleculeCount>> product_counts;  // [outcome][product], when limited
    std::exception_ptr error;           // thrown while firing; rethrown at the merge
};

// A product not known before the round; the merge looks it up.
constexpr std::size_t NEW = ~std::size_t{0};

// Consecutive tuples of the cursor, fired by one worker.
struct Chunk {
    std::vector<Tuple> tuples;
    std::vector<Firing> firings;
    std::size_t worker = 0;  // who fired it
    std::exception_ptr error;  // memory ran out before its tuples were fired
    bool done = false;
};

// Tuples per chunk: enough to make taking a chunk cheap next to firing it,
// few enough that a round of a handful of costly tuples still spreads.
constexpr std::size_t TUPLES_PER_CHUNK = 8;
// Chunks fired ahead of the merge, per worker: bounds the products held.
constexpr std::size_t CHUNKS_AHEAD_PER_WORKER = 8;

// The chunks of one round between the cursor and the merge.
struct FiringQueue {
    explicit FiringQueue(TupleCursor& cursor, std::size_t workers)
        : cursor(cursor), most_pending(CHUNKS_AHEAD_PER_WORKER * workers), merged(workers) {}

    // A new chunk from the cursor, in order behind the others; null when
    // the cursor is exhausted, or when memory ran out (then `error` says so
    // and the round stops: a tuple taken from the cursor and lost would
    // change the network). Called with `mutex` held.
    Chunk* take();

    bool full() const { return pending.size() >= most_pending; }

    TupleCursor& cursor;
    std::size_t most_pending;
    std::mutex mutex;
    std::condition_variable ready;  // a chunk is done
    std::condition_variable space;  // the merge took a chunk, or stopped
    std::deque<std::unique_ptr<Chunk>> pending;  // taken, not merged; in cursor order
    // Merged chunks, with the products that were not new, by the worker that
    // fired them: each worker destroys its own, so that their blocks go back
    // to the pool of the thread that takes blocks for the next products
    // (destroyed elsewhere, they would pile up in the merging thread's pool
    // while the worker's stays empty).
    std::vector<std::vector<std::unique_ptr<Chunk>>> merged;
    bool exhausted = false;
    std::atomic<bool> stop{false};
    std::exception_ptr error;  // from `take`
};


}  // namespace QRTcore::network_detail
