// The numbered-list search: the candidates of a level, the search in key
// order, and the enumeration in any order that large tables use instead
// (README.md in this folder).

#include <algorithm>

#include "matching/stamped_search.h"

namespace QRTcore::matching_detail {

// ---- Candidates of one level ----------------------------------------------------

void StampedSearch::gather_candidates(int i) {
    // Appends the unused candidates of pattern node `i` to `candidates`, which the levels share as
    // a stack. They are gathered before one is tried, because trying one changes the lists.
    long cost = 0;
    int const source = cheapest_source(i, lists[i].length, cost);
    std::size_t const first = candidates.size();
    if (source < 0) {
        for (int candidate : list(i)) {
            if (!used[candidate]) candidates.push_back(candidate);
        }
        return;
    }
    Adjacency const& out = target->out();
    for (int tail : list(source)) {
        for (int const* head = out.row(tail); head != out.row_end(tail); ++head) {
            if (!used[*head] && listed(i, *head)) candidates.push_back(*head);
        }
    }
    // Two tails can lead to the same head, so this way may gather a candidate twice; left in, its
    // subtree would be searched twice.
    if (candidates.size() - first > 1) {
        std::sort(candidates.begin() + first, candidates.end());
        candidates.erase(std::unique(candidates.begin() + first, candidates.end()),
                         candidates.end());
    }
}

// ---- The search in key order ----------------------------------------------------

std::size_t StampedSearch::search_in_key_order(std::vector<UllmannBase::Table>& saved,
                                               std::vector<int>& found) {
    start_search(found);
    deepest_recorded = 0;
    saved_lists.clear();
    for (UllmannBase::Table& table : saved) {
        for (auto& entry : table) saved_lists.push_back(&entry.second);
    }
    // List stamps start at 1, so 0 matches none and the first entry into a depth writes all its
    // lists. Slots run depth by depth: with k = 3, list 1 at depth 2 is slot 7.
    written.assign(saved_lists.size(), 0);
    enter_in_order(0);
    return deepest_recorded;
}

// Each entry overwrites what earlier entries into this depth saved, so the last one remains at the
// end. A list whose stamp is the one last written to its slot is skipped.
void StampedSearch::enter_in_order(int depth) {
    deepest_recorded = std::max(deepest_recorded, static_cast<std::size_t>(depth) + 1);
    for (int i = 0; i < k; ++i) {
        std::size_t const slot = static_cast<std::size_t>(depth) * k + i;
        if (written[slot] == lists[i].stamp) continue;
        write_list(list(i), *target, *saved_lists[slot]);
        written[slot] = lists[i].stamp;
    }
    std::size_t const first = candidates.size();
    gather_candidates(depth);
    // An index rather than an iterator, since deeper levels append to `candidates` and may move
    // its storage.
    for (std::size_t c = first; c < candidates.size(); ++c) {
        int const candidate = candidates[c];
        Mark const before = mark();
        if (try_candidate(depth, candidate)) {
            assigned[depth] = candidate;
            if (depth + 1 < k) {
                used[candidate] = 1;
                enter_in_order(depth + 1);
                used[candidate] = 0;
            } else {
                found->insert(found->end(), assigned.begin(), assigned.end());
            }
        }
        // Needed after a failed try too, since lists may have been narrowed before one ran empty.
        undo(before);
    }
    candidates.resize(first);
}

// ---- Enumeration in any order ---------------------------------------------------

void StampedSearch::find_embeddings(std::vector<int>& found) {
    // Which node is placed next depends on the current lists, so embeddings come in no fixed order
    // until sorted. k must be above 0, as `sort_found` divides by it.
    start_search(found);
    enumerate(0);
    sort_found();
}

// Picks the unassigned node whose candidates cost least to gather; ties go to the lower position.
// The shortest among its own and its predecessors' lists serves as a lower bound: with a best cost
// of 5, a node whose shortest list has 6 entries is skipped without calling `cheapest_source`.
int StampedSearch::next_pattern_node() const {
    Adjacency const& predecessors = pattern->predecessors();
    int best = -1;
    long best_cost = 0;
    for (int i = 0; i < k; ++i) {
        if (assigned[i] >= 0) continue;
        long shortest = lists[i].length;
        for (int const* a = predecessors.row(i); a != predecessors.row_end(i); ++a)
            shortest = std::min<long>(shortest, lists[*a].length);
        if (best >= 0 && shortest >= best_cost) continue;
        long cost = 0;
        cheapest_source(i, best >= 0 ? best_cost : lists[i].length, cost);
        if (best < 0 || cost < best_cost) {
            best = i;
            best_cost = cost;
        }
    }
    return best;
}

void StampedSearch::enumerate(int level) {
    if (level == k) {
        found->insert(found->end(), assigned.begin(), assigned.end());
        return;
    }
    int const i = next_pattern_node();
    std::size_t const first = candidates.size();
    gather_candidates(i);
    for (std::size_t c = first; c < candidates.size(); ++c) {
        int const candidate = candidates[c];
        Mark const before = mark();
        if (try_candidate(i, candidate)) {
            assigned[i] = candidate;
            used[candidate] = 1;
            enumerate(level + 1);
            used[candidate] = 0;
            // `next_pattern_node` takes any value from 0 up as assigned, so the node must be freed
            // before another branch can choose it.
            assigned[i] = -1;
        }
        undo(before);
    }
    candidates.resize(first);
}

// Sorts row numbers, then copies the rows in that order: with k = 2, the rows 3 1 and 0 2 give the
// order 1, 0 and the result 0 2 3 1.
void StampedSearch::sort_found() {
    std::vector<int>& rows = *found;
    std::size_t const count = rows.size() / k;
    order.resize(count);
    for (std::size_t e = 0; e < count; ++e) order[e] = e;
    int const width = k;
    int const* const data = rows.data();
    std::sort(order.begin(), order.end(), [data, width](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(data + a * width, data + (a + 1) * width,
                                            data + b * width, data + (b + 1) * width);
    });
    sorted.resize(rows.size());
    for (std::size_t e = 0; e < count; ++e) {
        std::copy(data + order[e] * width, data + (order[e] + 1) * width,
                  sorted.begin() + e * width);
    }
    rows.swap(sorted);
}

}  // namespace QRTcore::matching_detail
