// The numbered-list search: loading a table, the refinement, and the
// propagation that follows an assignment (README.md in this folder).

#include <algorithm>
#include <functional>
#include <queue>

#include "matching/stamped_search.h"

namespace QRTcore::matching_detail {

// Copies the lists of `M` into one arena, row after row, as target numbers. A stamp cell starts as
// the number of times its candidate occurs in the row, so a candidate listed once gets 1, the
// value of the list's own first stamp; new stamps therefore start at 2.
void StampedSearch::load(UllmannBase::Table const& M, PatternShape const& shape,
                         TargetIndex const& index) {
    pattern = &shape;
    target = &index;
    k = shape.size();
    n = index.size();
    arena.clear();
    lists.resize(k);
    stamps.assign(static_cast<std::size_t>(k) * n, 0);
    next_stamp = 2;
    int i = 0;
    for (auto const& entry : M) {
        lists[i] = ListState{arena.size(), static_cast<int>(entry.second.size()), 1};
        std::uint64_t* const row = stamps.data() + static_cast<std::size_t>(i) * n;
        for (Node const* node : entry.second) {
            int const number = index.number(node);
            arena.push_back(number);
            ++row[number];
        }
        ++i;
    }
}

// Refinement only drops candidates and keeps the rest in order, so a list of unchanged length
// needs no rewriting. This relies on `M` still being the table that was loaded.
void StampedSearch::store(UllmannBase::Table& M) const {
    int i = 0;
    for (auto& entry : M) {
        if (entry.second.size() != static_cast<std::size_t>(lists[i].length))
            write_list(list(i), *target, entry.second);
        ++i;
    }
}

std::size_t StampedSearch::table_size() const {
    std::size_t size = 0;
    for (ListState const& state : lists) size += state.length;
    return size;
}

bool StampedSearch::has_empty_list() const {
    return std::any_of(lists.begin(), lists.end(),
                       [](ListState const& state) { return state.length == 0; });
}

// Filters the lists in key order, pass after pass, until a pass removes nothing. A removal lowers
// its stamp cell at once, so later checks in the same pass see it. The return on an emptied list
// leaves the lists after it as the previous pass left them.
bool StampedSearch::refine_in_passes() {
    for (bool removed = true; removed;) {
        removed = false;
        for (int i = 0; i < k; ++i) {
            ListState& state = lists[i];
            int kept = 0;
            for (int r = 0; r < state.length; ++r) {
                int const candidate = arena[state.offset + r];
                if (serves_counted(i, candidate)) {
                    arena[state.offset + kept++] = candidate;
                    continue;
                }
                --stamps[static_cast<std::size_t>(i) * n + candidate];
                removed = true;
                if (kept == 0 && r + 1 == state.length) {
                    state.length = 0;
                    return false;
                }
            }
            state.length = kept;
        }
    }
    return true;
}

// Filters the lowest rank first and queues a node again only when a successor's list shrank.
// Without cycles each list is filtered once: edges 0 to 1 and 1 to 2 rank the nodes 2, 1, 0, so
// node 2 goes first and node 0 last.
bool StampedSearch::refine_to_fixpoint() {
    std::vector<int> const& rank = pattern->ranks();
    std::vector<int> const& by_rank = pattern->by_rank();
    std::priority_queue<int, std::vector<int>, std::greater<int>> pending;
    queued.assign(k, 1);
    for (int r = 0; r < k; ++r) pending.push(r);
    Adjacency const& predecessors = pattern->predecessors();
    while (!pending.empty()) {
        int const p = by_rank[pending.top()];
        pending.pop();
        queued[p] = 0;
        ListState& state = lists[p];
        int kept = 0;
        for (int r = 0; r < state.length; ++r) {
            int const candidate = arena[state.offset + r];
            if (serves_counted(p, candidate)) {
                arena[state.offset + kept++] = candidate;
            } else {
                --stamps[static_cast<std::size_t>(p) * n + candidate];
            }
        }
        // A list empty from the start leaves here too and is no failure. Its predecessors need no
        // notice, as every node is queued at first.
        if (kept == state.length) continue;
        state.length = kept;
        if (kept == 0) {
            queued.assign(k, 0);
            return false;
        }
        for (int const* a = predecessors.row(p); a != predecessors.row_end(p); ++a) {
            if (queued[*a]) continue;
            queued[*a] = 1;
            pending.push(rank[*a]);
        }
    }
    queued.assign(k, 0);
    return true;
}

// Carries the change of one list back along in-edges until nothing more shrinks, or stops when
// `narrow` reports an emptied list.
bool StampedSearch::propagate(int changed) {
    Adjacency const& predecessors = pattern->predecessors();
    worklist.clear();
    worklist.push_back(changed);
    queued[changed] = 1;
    bool emptied = false;
    while (!worklist.empty() && !emptied) {
        int const q = worklist.back();
        worklist.pop_back();
        queued[q] = 0;
        for (int const* p = predecessors.row(q); p != predecessors.row_end(q); ++p) {
            int const narrowed = narrow(*p, q);
            if (narrowed < 0) {
                emptied = true;
                break;
            }
            if (narrowed > 0 && !queued[*p]) {
                queued[*p] = 1;
                worklist.push_back(*p);
            }
        }
    }
    // An early stop leaves nodes waiting; with their flags still set, the next call would take
    // them for queued and skip them.
    for (int q : worklist) queued[q] = 0;
    return !emptied;
}

bool refine_exactly(StampedSearch& search, UllmannBase::Table const& M, PatternShape const& shape,
                    TargetIndex const& index) {
    search.load(M, shape, index);
    if (search.refine_to_fixpoint()) return true;
    // Success gives the same table in whatever order candidates are removed, but a failure leaves
    // one that depends on that order. The lists are therefore loaded afresh and the passes decide
    // where it stops.
    search.load(M, shape, index);
    return search.refine_in_passes();
}

}  // namespace QRTcore::matching_detail
