// The machine-word search, for targets of up to 64 nodes: the initial table,
// the refinement and the search in key order, each list a word (README.md in
// this folder).

#include "matching/word_search.h"

#include <algorithm>
#include <functional>

#include "matching/backward_walk.h"

namespace QRTcore::matching_detail {

void WordSearch::load(std::vector<Node*> const& keys, TargetIndex const& index) {
    target = &index;
    k = static_cast<int>(keys.size());
    load_pattern(keys);
    int const n = index.size();
    group_by_type(index);
    Word listed = 0;
    for (int i = 0; i < k; ++i) {
        Node const& pattern_node = *keys[i];
        unsigned const in_degree = pattern_node.in_degree();
        unsigned const out_degree = pattern_node.out_degree();
        Word list = 0;
        // As `CandidateFilter`, type first.
        for (Word rest = of_type(*pattern_node.get_type()); rest != 0; rest &= rest - 1) {
            Node const& target_node = *index.node(lowest(rest));
            if (target_node.in_degree() >= in_degree && target_node.out_degree() >= out_degree &&
                *pattern_node.get_state() == *target_node.get_state())
                list |= rest & -rest;
        }
        lists[i] = list;
        listed |= list;
    }
    // Only the edges from listed nodes are ever read.
    std::fill_n(out.begin(), n, Word(0));
    std::fill_n(in.begin(), n, Word(0));
    for (; listed != 0; listed &= listed - 1) {
        int const v = lowest(listed);
        for (Node const* head : index.node(v)->get_edges_out()) {
            int const number = index.number(head);
            if (number < 0) continue;
            out[v] |= bit(number);
            in[number] |= bit(v);
        }
    }
}

void WordSearch::store(ListPointers const& M) const {
    for (int i = 0; i < k; ++i) write(lists[i], *M[i]);
}

bool WordSearch::refine_in_passes() {
    for (bool removed = true; removed;) {
        removed = false;
        for (int i = 0; i < k; ++i) {
            for (Word rest = lists[i]; rest != 0; rest &= rest - 1) {
                int const candidate = lowest(rest);
                if (serves(i, candidate)) continue;
                lists[i] &= ~bit(candidate);
                removed = true;
                if (lists[i] == 0) return false;
            }
        }
    }
    return true;
}

std::size_t WordSearch::search_in_key_order(UllmannBase::CandidateList* const* saved,
                                            std::size_t depths, std::vector<int>& results) {
    found = &results;
    levels.assign(static_cast<std::size_t>(k) * k, 0);
    assigned.assign(k, -1);
    used = 0;
    entered = 0;
    // With a list empty from the start there is no embedding, and the
    // tree above its depth may be vast: only the last entry into each
    // depth is wanted, found walking backwards.
    int const first_empty =
        static_cast<int>(std::find(lists.begin(), lists.begin() + k, Word(0)) - lists.begin());
    if (first_empty < k) {
        entries.assign(static_cast<std::size_t>(k) * k, 0);
        backward_steps_left = kBackwardWalkSteps;
        enter_backwards(0, first_empty);
    } else {
        enter(0);
    }
    // A level's saved lists are those of the last entry into its depth.
    std::size_t const reached = std::min(depths, entered);
    for (std::size_t i = 0; i < reached * k; ++i) write(levels[i], *saved[i]);
    return reached;
}

void WordSearch::find_embeddings(std::vector<int>& results) {
    if (std::find(lists.begin(), lists.begin() + k, Word(0)) != lists.begin() + k) return;
    found = &results;
    levels.assign(static_cast<std::size_t>(k) * k, 0);
    assigned.assign(k, -1);
    used = 0;
    entered = 0;
    enter(0);
}

// ---- The initial table ----------------------------------------------------------

void WordSearch::group_by_type(TargetIndex const& index) {
    type_count = 0;
    pattern_type_count = 0;
    for (int v = 0; v < index.size(); ++v) {
        NodeType const* const type = index.node(v)->get_type();
        int group = 0;
        while (group < type_count && types[group] != type) ++group;
        if (group == type_count) {
            types[type_count] = type;
            nodes_of_type[type_count++] = 0;
        }
        nodes_of_type[group] |= bit(v);
    }
}

void WordSearch::load_pattern(std::vector<Node*> const& keys) {
    std::fill_n(successors.begin(), k, Word(0));
    std::fill_n(predecessors.begin(), k, Word(0));
    leaving = 0;
    for (int i = 0; i < k; ++i) {
        for (Node* head : keys[i]->get_edges_out()) {
            auto const found = std::lower_bound(keys.begin(), keys.end(), head, std::less<Node*>());
            if (found == keys.end() || *found != head) {
                leaving |= bit(i);
                continue;
            }
            int const j = static_cast<int>(found - keys.begin());
            successors[i] |= bit(j);
            predecessors[j] |= bit(i);
        }
    }
}

// ---- Refinement -----------------------------------------------------------------

bool WordSearch::propagate(int changed) {
    Word pending = bit(changed);
    while (pending != 0) {
        int const q = lowest(pending);
        pending &= pending - 1;
        Word const tails = tails_of(lists[q]);
        for (Word ps = predecessors[q]; ps != 0; ps &= ps - 1) {
            int const p = lowest(ps);
            Word const kept = lists[p] & tails;
            if (kept == lists[p]) continue;
            if (kept == 0) return false;
            lists[p] = kept;
            pending |= bit(p);
        }
    }
    return true;
}

// ---- The search -----------------------------------------------------------------

bool WordSearch::enter_backwards(int depth, int last) {
    if (backward_steps_left == 0) return true;  // bounded: see kBackwardWalkSteps
    --backward_steps_left;
    Word* const current = lists.data();
    Word* const entry = entries.data() + static_cast<std::size_t>(depth) * k;
    for (int i = 0; i < k; ++i) entry[i] = current[i];
    if (static_cast<std::size_t>(depth) == entered) {
        std::copy(entry, entry + k, levels.begin() + static_cast<std::ptrdiff_t>(depth) * k);
        ++entered;
        if (depth == last) return true;
    }
    // Only reaching the first depth not yet saved matters, and that needs
    // distinct unused candidates for every depth on the way: without
    // them (say more interchangeable pattern nodes than targets) the
    // whole tree below would be walked in vain.
    if (!distinct_candidates(depth, static_cast<int>(entered))) return false;
    Word candidates = current[depth] & ~used;
    for (Word as = predecessors[depth]; as != 0; as &= as - 1) {
        if (current[lowest(as)] != 0) candidates &= heads_of(current[lowest(as)]);
    }
    bool done = false;
    for (; candidates != 0 && !done; candidates &= ~bit(highest(candidates))) {
        int const candidate = highest(candidates);
        current[depth] = bit(candidate);
        if (entry[depth] == bit(candidate) || propagate(depth)) {
            used |= bit(candidate);
            done = enter_backwards(depth + 1, last);
            used &= ~bit(candidate);
        }
        for (int i = 0; i < k; ++i) current[i] = entry[i];
    }
    return done;
}

bool WordSearch::augment(int depth, Word& visited) {
    for (Word options = lists[depth] & ~used & ~visited; options != 0; options &= options - 1) {
        int const t = lowest(options);
        if (visited & bit(t)) continue;  // reached within a deeper path
        visited |= bit(t);
        if (matched_to[t] < 0 || augment(matched_to[t], visited)) {
            matched_to[t] = depth;
            return true;
        }
    }
    return false;
}

void WordSearch::enter(int depth) {
    entered = std::max(entered, static_cast<std::size_t>(depth) + 1);
    Word* const current = lists.data();
    Word* const level = levels.data() + static_cast<std::size_t>(depth) * k;
    for (int i = 0; i < k; ++i) level[i] = current[i];
    // Candidates that no node of a predecessor's list points to would
    // empty that list when refined; a list empty from the start cannot
    // be emptied, so it prunes nothing.
    Word candidates = current[depth] & ~used;
    for (Word as = predecessors[depth]; as != 0; as &= as - 1) {
        if (current[lowest(as)] != 0) candidates &= heads_of(current[lowest(as)]);
    }
    for (; candidates != 0; candidates &= candidates - 1) {
        int const candidate = lowest(candidates);
        current[depth] = bit(candidate);
        if (level[depth] == bit(candidate) || propagate(depth)) {
            assigned[depth] = candidate;
            if (depth + 1 < k) {
                used |= bit(candidate);
                enter(depth + 1);
                used &= ~bit(candidate);
            } else {
                found->insert(found->end(), assigned.begin(), assigned.end());
            }
        }
        for (int i = 0; i < k; ++i) current[i] = level[i];
    }
}

}  // namespace QRTcore::matching_detail
