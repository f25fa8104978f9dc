// Operations that gather nodes of a graph, split a graph into its connected
// parts, merge graphs and splice one graph onto another.

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fuzz_checks.h"
#include "qrtcore/ullmann.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

// Nodes already in a gathering vector count as visited.
Nodes Session::prefilled(PatternGraph const& graph) {
    // Up to two picks: a null pick is skipped, and the same node can be picked twice, so the
    // result can be empty or hold a repeat.
    Nodes nodes;
    for (std::size_t k = in.below(3); k > 0; --k) {
        if (Node* node = pick_node(graph)) nodes.push_back(node);
    }
    return nodes;
}

// Runs the library's gathering, then walks the graph again with its own worklist and compares the
// two results by content, by order of the earlier entries and by repeats.
void Session::gather_subtree() {
    PatternGraph const& graph = *graphs[pick_slot()];
    // One draw in eight passes a null root. Nothing is visited then, so the call must leave both
    // vectors as they were prefilled.
    Node* root = in.below(8) == 0 ? nullptr : pick_node(graph);
    Nodes tree = prefilled(graph);
    Nodes bonds = prefilled(graph);
    Nodes const tree_before = tree;
    Nodes const bonds_before = bonds;
    graph.gather_subtree(root, tree, bonds);
    // Oracle: entities reached from the root through out-edges without
    // entering visited entities or crossing link nodes.
    std::set<Node*> expected_tree(tree_before.begin(), tree_before.end());
    std::set<Node*> expected_bonds(bonds_before.begin(), bonds_before.end());
    Nodes open;
    auto const visit = [&](Node* node) {
        if (node->is_entity()) {
            // Only a first insertion opens an entity. This ends the walk on cycles and keeps
            // prefilled entities, the root included, from being expanded.
            if (expected_tree.insert(node).second) open.push_back(node);
        } else if (node->is_link()) {
            // A link is recorded but never opened, so the walk doesn't reach whatever lies beyond
            // it.
            expected_bonds.insert(node);
        }
    };
    if (root != nullptr) visit(root);
    while (!open.empty()) {
        Node* node = open.back();
        open.pop_back();
        for (Node* head : node->get_edges_out()) visit(head);
    }
    // Earlier entries must stay in front, in their old order, which the set comparisons below
    // cannot see.
    QRTCORE_FUZZ_CHECK(std::equal(tree_before.begin(), tree_before.end(), tree.begin()));
    QRTCORE_FUZZ_CHECK(std::equal(bonds_before.begin(), bonds_before.end(), bonds.begin()));
    QRTCORE_FUZZ_CHECK(std::set<Node*>(tree.begin(), tree.end()) == expected_tree);
    QRTCORE_FUZZ_CHECK(std::set<Node*>(bonds.begin(), bonds.end()) == expected_bonds);
    // Sets hide repeats, so a node appended twice would pass the comparisons above. The old size
    // is passed because the prefilled part may itself repeat a node.
    QRTCORE_FUZZ_CHECK(no_new_duplicates(tree, tree_before.size()));
    QRTCORE_FUZZ_CHECK(no_new_duplicates(bonds, bonds_before.size()));
}

void Session::gather_connected() {
    PatternGraph const& graph = *graphs[pick_slot()];
    Node* start = pick_node(graph);
    if (start == nullptr) return;
    Nodes found = prefilled(graph);
    Nodes const before = found;
    graph.gather_connected(start, found);
    // The prefilled nodes go in as visited and must also be in the expected set, since `found`
    // still holds them.
    std::set<Node*> const expected =
        component_of(start, std::set<Node*>(before.begin(), before.end()));
    QRTCORE_FUZZ_CHECK(std::equal(before.begin(), before.end(), found.begin()));
    QRTCORE_FUZZ_CHECK(std::set<Node*>(found.begin(), found.end()) == expected);
    QRTCORE_FUZZ_CHECK(no_new_duplicates(found, before.size()));
}

void Session::split_connected() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    // Counted first, because the split empties the graph.
    std::size_t const size_before = graph.size();
    std::size_t const edges_before = edge_count(graph);
    Vector<PatternGraph> parts;
    graph.split_connected(parts);
    QRTCORE_FUZZ_CHECK(graph.size() == 0 && !graph.is_canonical());
    std::size_t nodes = 0;
    std::size_t edges = 0;
    for (PatternGraph const* part : parts) {
        QRTCORE_FUZZ_CHECK(part->size() > 0 && !part->is_canonical());
        check_structure(*part);  // its edges stay inside it
        // A walk from the part's first node with nothing visited must reach the whole part, which
        // proves it connected. The size check above makes reading that first node valid.
        QRTCORE_FUZZ_CHECK(component_of(*part->begin(), {}).size() == part->size());
        nodes += part->size();
        edges += edge_count(*part);
    }
    // Parts of 3 and 2 nodes must come from a graph of 5; a lost node or edge would make the sums
    // differ.
    QRTCORE_FUZZ_CHECK(nodes == size_before && edges == edges_before);
    // The nodes moved: maps that name them or this graph are dropped.
    drop_maps_naming(bit(slot));
    // Parts are withdrawn from the back, so A, B, C are taken as C, B, A. A then refills the slot,
    // B may go to another one, and the rest are freed on return. An empty graph gives no parts and
    // its slot keeps it.
    std::vector<std::unique_ptr<PatternGraph>> taken;
    while (!parts.empty()) taken.emplace_back(parts.withdraw_back());
    if (!taken.empty()) {
        replace_graph(slot, std::move(taken.back()));
        taken.pop_back();
    }
    if (!taken.empty() && in.flag()) replace_graph(pick_other_slot(slot), std::move(taken.back()));
}

void Session::merge_graphs() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    Vector<PatternGraph> merged;
    std::size_t expected_size = graph.size();
    Nodes expected_order;
    unsigned taken_slots = 0;
    for (std::size_t k = in.below(3); k > 0; --k) {
        std::size_t const other = pick_other_slot(slot);
        // A slot drawn twice now holds only the empty graph put there the first time.
        if ((taken_slots & bit(other)) != 0) continue;
        // Only this candidate is passed over; a smaller one drawn later may still fit.
        if (expected_size + graphs[other]->size() > max_nodes) continue;
        expected_size += graphs[other]->size();
        taken_slots |= bit(other);
        drop_maps_naming(bit(other));
        // Ownership passes to `merged`, and the slot gets an empty graph at once, because other
        // operations dereference slots without a null test.
        merged.deposit_back(graphs[other].release());
        graphs[other] = std::make_unique<PatternGraph>();
    }
    // The merge appends the last graph first: with X, Y in `merged`, the result is the graph's own
    // nodes, then Y's, then X's. The order is recorded now because the merge empties `merged`.
    for (auto it = merged.end(); it != merged.begin();) {
        --it;
        expected_order.insert(expected_order.end(), (*it)->begin(), (*it)->end());
    }
    Nodes const old_nodes(graph.begin(), graph.end());
    graph.quick_merge(merged);
    QRTCORE_FUZZ_CHECK(merged.empty() && !graph.is_canonical());
    QRTCORE_FUZZ_CHECK(graph.size() == expected_size);
    QRTCORE_FUZZ_CHECK(std::equal(old_nodes.begin(), old_nodes.end(), graph.begin()));
    QRTCORE_FUZZ_CHECK(std::equal(expected_order.begin(), expected_order.end(),
                                  graph.begin() + static_cast<std::ptrdiff_t>(old_nodes.size())));
}

// A map from `other`'s nodes into `graph` to splice along: a map of the
// session whose images are all nodes of `graph`, an embedding found by a
// search, or no pairs at all.
std::unique_ptr<Map> Session::splice_map(PatternGraph& other, PatternGraph& graph) {
    // Any case that breaks off falls through to the map without pairs at the end.
    switch (in.below(3)) {
        case 0: {
            MapSlot* slot = pick_map();
            if (slot == nullptr) break;
            // Only the images are tested. Nodes of `other` that the map doesn't name simply have
            // no image.
            bool const into_graph =
                std::all_of(slot->map->begin(), slot->map->end(), [&graph](auto const& pair) {
                    return pair.second == nullptr || holds(graph, pair.second);
                });
            if (into_graph) return std::make_unique<Map>(*slot->map);
            break;
        }
        case 1: {
            // The bound is tested before searching, to keep the number of embeddings small.
            if (embedding_bound(other, graph) > max_embedding_bound) break;
            List<Map> found;
            UllmannSGIso(other, graph).find_maps(found);
            if (found.empty()) break;
            auto at = found.begin();
            std::advance(at, static_cast<std::ptrdiff_t>(in.below(found.size())));
            return std::make_unique<Map>(**at);
        }
        default:
            break;
    }
    return std::make_unique<Map>(&other, &graph);
}

void Session::splice() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    // Both may be the same graph, so everything expected is computed before the splice changes it.
    PatternGraph& other = *graphs[in.flag() ? slot : pick_other_slot(slot)];
    std::unique_ptr<Map> map = splice_map(other, graph);
    // Expected growth: a node for every node of `other` without an
    // image, an edge for every edge of `other` with such an end.
    std::set<Node*> added;
    for (Node* node : other) {
        if (map->mapf(node) == nullptr) added.insert(node);
    }
    if (graph.size() + added.size() > max_nodes) return;
    std::size_t added_edges = 0;
    for (Node* tail : other) {
        // An edge counts once even when both its ends are added: the comparison gives 0 or 1. With
        // both ends mapped it adds nothing.
        for (Node* head : tail->get_edges_out())
            added_edges += added.count(tail) + added.count(head) > 0;
    }
    std::size_t const size_before = graph.size();
    std::size_t const edges_before = edge_count(graph);
    // The splice must leave the caller's map as it was, without pairs for the added nodes.
    Pairs const pairs_before = pairs_of(*map);
    QRTCORE_FUZZ_CHECK(graph.splice(other, *map));
    QRTCORE_FUZZ_CHECK(pairs_of(*map) == pairs_before);
    QRTCORE_FUZZ_CHECK(graph.size() == size_before + added.size());
    QRTCORE_FUZZ_CHECK(edge_count(graph) == edges_before + added_edges);
    if (!added.empty()) QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

}  // namespace qrtcore_fuzz::graph_operations
