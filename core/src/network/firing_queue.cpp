/*
 * Packs tuples from the shared cursor into chunks, queued in the order taken.
 */
#include "network/firing_queue.h"

#include <utility>

namespace QRTcore::network_detail {

Chunk* FiringQueue::take() {
    try {
        auto chunk = std::make_unique<Chunk>();
        Tuple tuple;
        while (chunk->tuples.size() < TUPLES_PER_CHUNK && cursor.next(tuple)) {
            chunk->tuples.push_back(tuple);
        }
        if (chunk->tuples.empty()) {
            exhausted = true;
            return nullptr;
        }
        // Each chunk has its own allocation, so the returned pointer survives later pushes, until
        // the merge takes ownership.
        pending.push_back(std::move(chunk));
        return pending.back().get();
    } catch (...) {
        if (!error) error = std::current_exception();
        stop = true;
        return nullptr;
    }
}

}  // namespace QRTcore::network_detail
