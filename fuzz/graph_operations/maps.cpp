// Operations on the session's maps: making, composing, inverting, merging,
// editing and copying them, and reading images through them.

#include <algorithm>
#include <memory>
#include <utility>

#include "fuzz_checks.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

// The identity map of a graph, or a map without pairs between two graphs
// or without graphs at all.
void Session::identity_map() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    switch (in.below(4)) {
        case 0: {
            std::size_t const other = pick_slot();
            // Without pairs the map still points at both graphs, so both bits are recorded and
            // replacing either graph drops it.
            store_map(std::make_unique<Map>(&graph, graphs[other].get()), bit(slot) | bit(other));
            return;
        }
        case 1: {
            auto empty = std::make_unique<Map>();
            QRTCORE_FUZZ_CHECK(empty->size() == 0 && empty->mapf(nullptr) == nullptr);
            QRTCORE_FUZZ_CHECK(!empty->get_source_graph() && !empty->get_target_graph());
            // With no bits set, replacing a graph leaves this map in its slot until an edit or a
            // merge adds bits for the nodes it then names.
            store_map(std::move(empty), 0);
            return;
        }
        default:
            break;
    }
    auto map = std::make_unique<Map>(graph);
    QRTCORE_FUZZ_CHECK(map->size() == graph.size());
    QRTCORE_FUZZ_CHECK(map->get_source_graph() == &graph && map->get_target_graph() == &graph);
    for (Node* node : graph) QRTCORE_FUZZ_CHECK(map->mapf(node) == node);
    store_map(std::move(map), bit(slot));
}

void Session::compose_maps() {
    MapSlot* outer = pick_map();
    MapSlot* inner = pick_map();
    if (outer == nullptr || inner == nullptr) return;
    // The result is a raw pointer that the caller owns, or null when the target graph of the inner
    // map is not the source graph of the outer one. Two maps without graphs do meet, since null
    // equals null.
    std::unique_ptr<Map> composed(outer->map->mapf(*inner->map));
    if (inner->map->get_target_graph() != outer->map->get_source_graph()) {
        QRTCORE_FUZZ_CHECK(composed == nullptr);
        return;
    }
    QRTCORE_FUZZ_CHECK(composed != nullptr);
    QRTCORE_FUZZ_CHECK(composed->get_source_graph() == inner->map->get_source_graph());
    QRTCORE_FUZZ_CHECK(composed->get_target_graph() == outer->map->get_target_graph());
    Pairs expected;
    for (auto const& [key, image] : *inner->map) {
        // A pair survives only if its image is mapped on to a node. With a to b inside and b to c
        // outside, the result holds a to c; if the outer map lacks b or sends it to null, a has no
        // pair.
        if (Node* through = outer->map->mapf(image)) expected.emplace(key, through);
    }
    QRTCORE_FUZZ_CHECK(pairs_of(*composed) == expected);
    // Keys come from the inner map and images from the outer, so the result needs the bits of
    // both. They are combined before the call, which may overwrite either slot.
    store_map(std::move(composed), outer->graphs | inner->graphs);
}

void Session::invert_map() {
    MapSlot* slot = pick_map();
    if (slot == nullptr) return;
    std::unique_ptr<Map> inverse(slot->map->invert());
    QRTCORE_FUZZ_CHECK(inverse->get_source_graph() == slot->map->get_target_graph());
    QRTCORE_FUZZ_CHECK(inverse->get_target_graph() == slot->map->get_source_graph());
    Pairs expected;
    // If a and b both map to x and a is visited first, the inverse holds only x to a. A null image
    // turns into a null key.
    for (auto const& [key, image] : *slot->map) expected.emplace(image, key);  // first key wins
    QRTCORE_FUZZ_CHECK(pairs_of(*inverse) == expected);
    store_map(std::move(inverse), slot->graphs);
}

void Session::merge_maps() {
    MapSlot* target = pick_map();
    if (target == nullptr) return;
    Vector<Map> merged;
    unsigned slots = target->graphs;
    for (std::size_t k = in.below(3); k > 0; --k) {
        if (MapSlot* source = pick_map()) {
            // The merge empties the list it is given, so it gets clones and the session's own maps
            // stay whole. The source may be the target itself.
            merged.deposit_back(source->map->clone());
            slots |= source->graphs;
        }
    }
    Pairs expected = pairs_of(*target->map);
    // Inserting never overwrites, so walking backwards gives the target's pairs precedence, then
    // those of the last map, then those of the one before. If the first map sends k to x, the
    // second sends k to y and the target lacks k, the result is k to y.
    for (auto it = merged.end(); it != merged.begin();) {
        --it;
        for (auto const& pair : **it) expected.insert(pair);
    }
    PatternGraph* const source_graph = target->map->get_source_graph();
    PatternGraph* const target_graph = target->map->get_target_graph();
    target->map->quick_merge(merged);
    QRTCORE_FUZZ_CHECK(merged.empty());
    QRTCORE_FUZZ_CHECK(pairs_of(*target->map) == expected);
    QRTCORE_FUZZ_CHECK(target->map->get_source_graph() == source_graph);
    QRTCORE_FUZZ_CHECK(target->map->get_target_graph() == target_graph);
    // The target now names nodes of the merged maps, so it must also be dropped when one of their
    // graphs is replaced.
    target->graphs = slots;
}

void Session::edit_map() {
    MapSlot* slot = pick_map();
    if (slot == nullptr) return;
    std::size_t const key_slot = pick_slot();
    Node* key = pick_node(*graphs[key_slot]);
    if (key == nullptr) return;
    if (in.flag()) {
        // Presence is asked of find, because mapf gives null both for a missing key and for a key
        // paired with null.
        std::size_t const pairs = slot->map->find(key) == slot->map->end() ? 0 : 1;
        QRTCORE_FUZZ_CHECK(slot->map->erase(key) == pairs);
        QRTCORE_FUZZ_CHECK(slot->map->find(key) == slot->map->end());
        return;
    }
    std::size_t const image_slot = pick_slot();
    Node* image = in.below(8) == 0 ? nullptr : pick_node(*graphs[image_slot]);
    Node* const before = slot->map->mapf(key);
    bool const had_pair = slot->map->find(key) != slot->map->end();
    QRTCORE_FUZZ_CHECK(slot->map->insert(key, image) == !had_pair);
    // Inserting does not replace an existing pair, so a known key must keep the image read before
    // the call.
    QRTCORE_FUZZ_CHECK(slot->map->mapf(key) == (had_pair ? before : image));
    // The bits are added even when the insertion was refused. A mask that is too wide merely drops
    // the map sooner, while one that is too narrow would let it outlive nodes it names.
    slot->graphs |= bit(key_slot) | bit(image_slot);
}

void Session::map_image() {
    MapSlot* slot = pick_map();
    if (slot == nullptr) return;
    PatternGraph const& graph = *graphs[pick_slot()];
    Nodes const nodes(graph.begin(), graph.end());
    Nodes images{nullptr};  // the result is appended after what is there
    slot->map->image(nodes.begin(), nodes.end(), images);
    Nodes expected{nullptr};
    for (Node* node : nodes) {
        // Nodes without an image are skipped and shared images are repeated: if n1 and n3 map to a
        // and n2 has no pair, the list becomes null, a, a.
        if (Node* image = slot->map->mapf(node)) expected.push_back(image);
    }
    QRTCORE_FUZZ_CHECK(images == expected);
}

void Session::print_map() {
    MapSlot* slot = pick_map();
    if (slot == nullptr) return;
    DiscardedOutput discarded;
    slot->map->print();
}

void Session::copy_map_and_target() {
    MapSlot* slot = pick_map();
    if (slot == nullptr) return;
    Map const& map = *slot->map;
    auto const [copied_map, copied_target] = map.copy_map_and_target();
    std::unique_ptr<Map> new_map(copied_map);
    std::unique_ptr<PatternGraph> new_target(copied_target);
    QRTCORE_FUZZ_CHECK(new_map->get_source_graph() == map.get_source_graph());
    QRTCORE_FUZZ_CHECK(new_map->get_target_graph() == new_target.get());
    PatternGraph const* old_target = map.get_target_graph();
    // A map without a target graph still yields a graph, an empty one.
    QRTCORE_FUZZ_CHECK(new_target->size() == (old_target == nullptr ? 0 : old_target->size()));
    // The pairs whose image is a node of the old target now point to the
    // node in the same place of the copy; the others are gone.
    std::size_t kept = 0;
    for (auto const& [key, image] : map) {
        if (old_target == nullptr || image == nullptr) continue;
        auto const at = std::find(old_target->begin(), old_target->end(), image);
        if (at == old_target->end()) continue;
        ++kept;
        // Nodes correspond by position: an image third in the old target must become the third
        // node of the copy.
        Node* moved = new_target->begin()[at - old_target->begin()];
        QRTCORE_FUZZ_CHECK(new_map->mapf(key) == moved);
        QRTCORE_FUZZ_CHECK(copied_alike(*image, *moved));
    }
    // Each kept pair was matched above, so equal counts rule out extra pairs.
    QRTCORE_FUZZ_CHECK(new_map->size() == kept);
    // Kept only in a slot the old map does not name: its source graph
    // must stay alive.
    unsigned const slots = slot->graphs;
    std::size_t const target_slot = pick_slot();
    if ((slots & bit(target_slot)) != 0) return;
    // The graph goes in first, because replacing it drops every map that names the slot, and that
    // would include the new map if it were already stored.
    replace_graph(target_slot, std::move(new_target));
    store_map(std::move(new_map), slots | bit(target_slot));
}

}  // namespace qrtcore_fuzz::graph_operations
