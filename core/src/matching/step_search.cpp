// The step-by-step search, one level per call of `next_node`: the plain
// search whose results `find_maps` reproduces (README.md in this folder).

#include <algorithm>
#include <iterator>

#include "qrtcore/node.h"
#include "qrtcore/ullmann.h"

namespace QRTcore {

namespace {

bool has_out_edge_to_any(Node const& tail, UllmannBase::CandidateList const& heads) {
    return std::any_of(heads.begin(), heads.end(), [&tail](Node* head) {
        return tail.find_out_edge(head) != tail.edges_out_end();
    });
}

// The single-candidate test of the refinement on `M` as it stands.
bool serves(UllmannBase::Table const& M, Node const& pattern_node, Node const& candidate) {
    for (Node* head : pattern_node.get_edges_out()) {
        auto const head_entry = M.find(head);
        // An edge that leaves the pattern has nothing to be matched against:
        // the candidate fails instead of reading a table entry that is not there.
        if (head_entry == M.end()) return false;
        if (!has_out_edge_to_any(candidate, head_entry->second)) return false;
    }
    return true;
}

}  // namespace

bool UllmannSGIso::refine_M(Table::const_iterator entry,
                            CandidateList::const_iterator candidate) const {
    return serves(M, *entry->first, **candidate);
}

unsigned UllmannSGIso::next_node(unsigned depth, Table::iterator entry, List<Map>& maps) {
    // Only reachable from outside the search: there is no level to save into
    // or no pattern node to assign.
    if (depth >= M_vec.size() || entry == M.end()) return 0;
    Table& saved = M_vec[depth];
    copy_M(M, saved);
    Node* const pattern_node = entry->first;
    CandidateList& candidates = entry->second;
    unsigned found = 0;
    CandidateList::const_iterator position = candidates.cbegin();
    while (find_next_match(position, candidates.cend())) {
        Node* const target_node = *position;
        candidates.assign(1, target_node);
        if (refine_M()) {
            current_map.insert(pattern_node, target_node);
            used_nodes.push_back(target_node);
            if (depth + 1 < n_pattern_nodes) {
                found += next_node(depth + 1, std::next(entry), maps);
            } else {
                maps.push_back(current_map);
                ++found;
            }
            current_map.erase(pattern_node);
            used_nodes.pop_back();
        }
        copy_M(saved, M);
        // The list was overwritten and restored, so old positions are stale;
        // a node missing from the restored list ends this level.
        position = std::find(candidates.cbegin(), candidates.cend(), target_node);
        if (position != candidates.cend()) ++position;
    }
    return found;
}

bool UllmannSGIso::find_next_match(CandidateList::const_iterator& position,
                                   CandidateList::const_iterator end) const {
    position = std::find_if(position, end, [this](Node* candidate) {
        return std::find(used_nodes.begin(), used_nodes.end(), candidate) == used_nodes.end();
    });
    return position != end;
}

}  // namespace QRTcore
