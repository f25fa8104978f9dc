// Match variants: wildcard bond nodes merged in pairs (see the header).

#include "rules/match_variants.h"

#include <new>
#include <unordered_map>
#include <utility>

#include "qrtcore/builtins.h"
#include "qrtcore/states.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::rule_detail {

namespace {

// A "!+" or "!?" site's bond node: a link node with one site, bound or either.
bool is_wildcard_bond(Node const* node) {
    if (!node->is_link() || node->in_degree() != 1) return false;
    auto const* state = dynamic_cast<LabelState const*>(node->get_state());
    return state != nullptr && (state->is_wildcard() || state->get_value() == BOUND_STRING);
}

// Every set of disjoint pairs of `nodes` (of equal type) with at least one pair.
void collect_pairings(std::vector<Node*> const& nodes, std::vector<bool>& taken, std::size_t from,
                      std::vector<std::pair<Node*, Node*>>& pairs,
                      std::vector<std::vector<std::pair<Node*, Node*>>>& out) {
    if (from == nodes.size()) {
        if (!pairs.empty()) out.push_back(pairs);
        return;
    }
    collect_pairings(nodes, taken, from + 1, pairs, out);  // nodes[from] left alone (or taken)
    if (taken[from]) return;
    for (std::size_t j = from + 1; j < nodes.size(); ++j) {
        if (taken[j] || *nodes[j]->get_type() != *nodes[from]->get_type()) continue;
        taken[j] = true;
        pairs.emplace_back(nodes[from], nodes[j]);
        collect_pairings(nodes, taken, from + 1, pairs, out);
        pairs.pop_back();
        taken[j] = false;
    }
}

// `pattern` with each pair merged into its first node.
MatchVariant merged_copy(PatternGraph const& pattern,
                         std::vector<std::pair<Node*, Node*>> const& pairs) {
    std::unordered_map<Node const*, Node*> merged_into;
    for (auto const& [keep, drop] : pairs) merged_into[drop] = keep;
    MatchVariant variant{std::make_unique<PatternGraph>(), {}};
    std::unordered_map<Node const*, Node*> copy_of;
    for (Node* node : pattern) {
        if (merged_into.count(node) > 0) continue;
        Node* copy = node->clone();
        variant.graph->add_node(copy);  // owned by the variant from here
        copy_of[node] = copy;
    }
    for (auto const& [drop, keep] : merged_into) copy_of[drop] = copy_of.at(keep);
    for (Node* node : pattern) {
        for (Node* head : node->get_edges_out()) {
            variant.graph->add_edge(copy_of.at(node), copy_of.at(head));
        }
    }
    // Originals by the copy's place in the variant's node list.
    std::unordered_map<Node const*, std::size_t> place;
    std::size_t next = 0;
    for (Node* copy : *variant.graph) place[copy] = next++;
    variant.originals.resize(next);
    for (Node* node : pattern) variant.originals[place.at(copy_of.at(node))].push_back(node);
    return variant;
}

}  // namespace

std::vector<MatchVariant> match_variants(PatternGraph const& pattern) {
    std::vector<Node*> wildcards;
    for (Node* node : pattern) {
        if (is_wildcard_bond(node)) wildcards.push_back(node);
    }
    std::vector<bool> taken(wildcards.size(), false);
    std::vector<std::pair<Node*, Node*>> pairs;
    std::vector<std::vector<std::pair<Node*, Node*>>> pairings;
    collect_pairings(wildcards, taken, 0, pairs, pairings);
    std::vector<MatchVariant> variants;
    for (auto const& pairing : pairings) variants.push_back(merged_copy(pattern, pairing));
    return variants;
}

MatchStatus search_embeddings(PatternGraph const& pattern, PatternGraph const& target,
                              List<Map>& maps, unsigned long long& found) {
    try {
        found += find_all_maps(pattern, target, maps);
    } catch (std::bad_alloc const&) {
        return MatchStatus::out_of_memory;
    }
    return MatchStatus::found;
}

}  // namespace QRTcore::rule_detail
