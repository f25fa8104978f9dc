#include "qrtcore/ullmann.h"

#include <algorithm>
#include <iostream>
#include <iterator>
#include <string>

#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

namespace {

// The filter of the initial table: the target node must look like the pattern
// node and have room for all of its edges.
bool is_initial_candidate(Node const& pattern_node, Node const& target_node) {
    return target_node.in_degree() >= pattern_node.in_degree() &&
           target_node.out_degree() >= pattern_node.out_degree() && pattern_node == target_node;
}

bool has_out_edge_to_any(Node const& tail, UllmannBase::CandidateList const& heads) {
    return std::any_of(heads.begin(), heads.end(), [&tail](Node* head) {
        return tail.find_out_edge(head) != tail.edges_out_end();
    });
}

bool has_empty_list(UllmannBase::Table const& table) {
    return std::any_of(table.begin(), table.end(),
                       [](auto const& entry) { return entry.second.empty(); });
}

}  // namespace

// ---- UllmannBase ------------------------------------------------------------

// A map names its graphs through non-const pointers because rewriting steps
// later change its target through it; the search itself only reads both graphs.
UllmannBase::UllmannBase(PatternGraph const& pattern, PatternGraph const& target)
    : pattern_graph(&pattern),
      target_graph(&target),
      n_pattern_nodes(static_cast<unsigned>(pattern.size())),
      M_vec(n_pattern_nodes),
      current_map(const_cast<PatternGraph*>(&pattern), const_cast<PatternGraph*>(&target)) {}

UllmannBase::~UllmannBase() = default;

unsigned UllmannBase::find_mappings(List<Map>&) { return 0; }

void UllmannBase::initialize_M_vec() {
    for (Table& table : M_vec) {
        table.clear();
        for (Node* pattern_node : *pattern_graph) table.try_emplace(pattern_node);
    }
}

void UllmannBase::copy_M(Table const& source, Table& destination) {
    if (&source == &destination) return;
    auto from = source.begin();
    for (auto to = destination.begin(); from != source.end() && to != destination.end();
         ++from, ++to)
        to->second.assign(from->second.begin(), from->second.end());
}

void UllmannBase::copy_M(Table const& source, Table& destination,
                         Table::const_iterator last_copied) {
    if (&source == &destination || last_copied == destination.end()) return;
    auto from = source.rbegin();
    for (auto to = destination.rbegin(); from != source.rend() && to != destination.rend();
         ++from, ++to) {
        to->second.assign(from->second.begin(), from->second.end());
        // A reverse position's entry sits just before its base.
        if (std::prev(to.base()) == last_copied) return;
    }
}

void UllmannBase::print_M(Table const& table) const {
    std::cout << std::endl;
    std::cout << " M = " << std::endl;
    std::string row;
    for (Node* pattern_node : *pattern_graph) {
        row.clear();
        auto const entry = table.find(pattern_node);
        for (Node* target_node : *target_graph) {
            bool const listed =
                entry != table.end() && std::find(entry->second.begin(), entry->second.end(),
                                                  target_node) != entry->second.end();
            row += listed ? "1," : "0,";
        }
        std::cout << row << std::endl;
    }
    std::cout << std::endl;
}

// ---- UllmannSGIso -----------------------------------------------------------

UllmannSGIso::UllmannSGIso(PatternGraph const& pattern, PatternGraph const& target)
    : UllmannBase(pattern, target) {}

UllmannSGIso::~UllmannSGIso() = default;

unsigned UllmannSGIso::find_maps(List<Map>& maps) {
    initialize_M_vec();
    build_M0();
    // The search walks one table entry per depth down to depth
    // n_pattern_nodes - 1; a table of another size would walk past its end.
    if (M.size() != n_pattern_nodes) return 0;
    if (!refine_M()) return 0;
    if (M.empty()) {
        maps.push_back(current_map);
        return 1;
    }
    // A list that was empty from the start stays empty, so the search could
    // only end where it began: with this table and no map.
    if (has_empty_list(M)) return 0;
    return next_node(0, M.begin(), maps);
}

bool UllmannSGIso::build_M0() {
    M.clear();
    auto const target_first = std::make_reverse_iterator(target_graph->end());
    auto const target_last = std::make_reverse_iterator(target_graph->begin());
    for (Node* pattern_node : *pattern_graph) {
        auto const [entry, fresh] = M.try_emplace(pattern_node);
        if (!fresh) continue;
        // Walking the target backwards gives the order that inserting each
        // accepted node at the front would give.
        std::copy_if(target_first, target_last, std::back_inserter(entry->second),
                     [pattern_node](Node* target_node) {
                         return is_initial_candidate(*pattern_node, *target_node);
                     });
    }
    return true;
}

bool UllmannSGIso::refine_M() {
    bool removed_any = true;
    while (removed_any) {
        removed_any = false;
        for (auto entry = M.begin(); entry != M.end(); ++entry) {
            CandidateList& candidates = entry->second;
            // Erasing in place lets the later tests of this pass see the removal.
            for (auto candidate = candidates.begin(); candidate != candidates.end();) {
                if (refine_M(entry, candidate)) {
                    ++candidate;
                    continue;
                }
                candidate = candidates.erase(candidate);
                removed_any = true;
                if (candidates.empty()) return false;
            }
        }
    }
    return true;
}

bool UllmannSGIso::refine_M(Table::const_iterator entry,
                            CandidateList::const_iterator candidate) const {
    Node const& target_node = **candidate;
    for (Node* head : entry->first->get_edges_out()) {
        auto const head_entry = M.find(head);
        // An edge that leaves the pattern has nothing to be matched against:
        // the candidate fails instead of reading a table entry that is not there.
        if (head_entry == M.end()) return false;
        if (!has_out_edge_to_any(target_node, head_entry->second)) return false;
    }
    return true;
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
