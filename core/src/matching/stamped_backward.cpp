// The numbered-list search: the table at the last entry into each depth,
// found walking the search tree backwards (README.md in this folder).

#include "matching/backward_walk.h"
#include "matching/stamped_search.h"

namespace QRTcore::matching_detail {

std::size_t StampedSearch::record_saved_tables(std::vector<UllmannBase::Table>& saved,
                                               std::vector<int>& found) {
    start_search(found);
    deepest_recorded = 0;
    recorded.assign(k, 0);
    // A list empty from the start stays empty, so the search goes no
    // deeper than its depth.
    deepest_reachable = static_cast<std::size_t>(k);
    for (int i = 0; i < k; ++i) {
        if (lists[i].length == 0) {
            deepest_reachable = static_cast<std::size_t>(i) + 1;
            break;
        }
    }
    backward_steps_left = kBackwardWalkSteps;
    enter_backwards(0, saved);
    return deepest_recorded;
}

bool StampedSearch::enter_backwards(int depth, std::vector<UllmannBase::Table>& saved) {
    if (backward_steps_left == 0) return true;  // bounded: see kBackwardWalkSteps
    --backward_steps_left;
    if (static_cast<std::size_t>(depth) == deepest_recorded) {
        record_level(saved, depth);
        ++deepest_recorded;
    }
    if (deepest_recorded == deepest_reachable) return true;
    std::size_t const first = candidates.size();
    gather_candidates(depth);
    bool done = false;
    for (std::size_t c = candidates.size(); c > first && !done; --c) {
        int const candidate = candidates[c - 1];
        Mark const before = mark();
        if (try_candidate(depth, candidate)) {
            used[candidate] = 1;
            done = enter_backwards(depth + 1, saved);
            used[candidate] = 0;
        }
        undo(before);
    }
    candidates.resize(first);
    return done;
}

void StampedSearch::record_level(std::vector<UllmannBase::Table>& saved, int depth) {
    UllmannBase::Table* const above = depth > 0 ? &saved[depth - 1] : nullptr;
    auto above_entry = above != nullptr ? above->begin() : saved[depth].begin();
    int i = 0;
    for (auto& entry : saved[depth]) {
        if (above != nullptr && recorded[i] == lists[i].stamp) {
            entry.second = above_entry->second;
        } else {
            write_list(list(i), *target, entry.second);
            recorded[i] = lists[i].stamp;
        }
        if (above != nullptr) ++above_entry;
        ++i;
    }
}

}  // namespace QRTcore::matching_detail
