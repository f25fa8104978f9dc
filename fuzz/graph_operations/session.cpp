// The session's own members: its slots, how operations pick from them, how
// maps are kept valid, and the invariants checked after every operation.

#include "session.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "fuzz_checks.h"
#include "fuzz_vocabulary.h"

namespace qrtcore_fuzz::graph_operations {

Session::Session(ByteReader& in) : in(in) {
    // Each slot holds a graph from the start, so operations dereference slots without a null test.
    // Whatever is later put in a slot must be non-null too.
    for (auto& graph : graphs) graph = std::make_unique<PatternGraph>();
}

std::size_t Session::pick_slot() { return in.below(graph_slots); }

std::size_t Session::pick_other_slot(std::size_t slot) {
    // The offset runs from 1 to one less than the slot count, so it never comes back to the start.
    // With four slots and slot 3, the sums 4, 5 and 6 give 0, 1 and 2.
    return (slot + 1 + in.below(graph_slots - 1)) % graph_slots;
}

Node* Session::pick_node(PatternGraph const& graph) {
    if (graph.size() == 0) return nullptr;
    return node_at(graph, in.below(graph.size()));
}

NodeType const& Session::pick_type() {
    auto const& types = vocabulary().node_types;
    return *types[in.below(types.size())];
}

State const& Session::pick_state() {
    auto const& states = vocabulary().states;
    return *states[in.below(states.size())];
}

void Session::drop_maps_naming(unsigned slots) {
    for (MapSlot& slot : maps) {
        if ((slot.graphs & slots) != 0) slot = MapSlot{};
    }
}

void Session::replace_graph(std::size_t slot, std::unique_ptr<PatternGraph> graph) {
    // Maps go before the assignment destroys the old graph, so none is left pointing at its nodes.
    drop_maps_naming(bit(slot));
    graphs[slot] = std::move(graph);
}

void Session::forget_node(Node* node) {
    for (MapSlot& slot : maps) {
        if (!slot.map) continue;
        slot.map->erase(node);
        // Keys are gathered first and erased afterwards, since erasing within the loop would
        // remove the pair it stands on.
        Nodes keys;
        for (auto const& [key, image] : *slot.map) {
            if (image == node) keys.push_back(key);
        }
        for (Node* key : keys) slot.map->erase(key);
    }
}

void Session::store_map(std::unique_ptr<Map> map, unsigned slots) {
    // The map previously in the chosen slot is destroyed, so a pointer from an earlier pick may
    // now show a different map.
    maps[in.below(map_slots)] = MapSlot{std::move(map), slots};
}

MapSlot* Session::pick_map() {
    MapSlot& slot = maps[in.below(map_slots)];
    return slot.map ? &slot : nullptr;
}

void Session::check_everything() const {
    for (auto const& graph : graphs) {
        check_structure(*graph);
        check_label_cache(*graph);
    }
    // Every node a map names belongs to a graph the map is known to name.
    std::vector<std::pair<Node const*, unsigned>> owners;
    for (std::size_t s = 0; s < graph_slots; ++s) {
        for (Node const* node : *graphs[s]) owners.emplace_back(node, bit(s));
    }
    std::sort(owners.begin(), owners.end());
    auto const owner = [&owners](Node const* node) {
        // Real entries carry a nonzero bit, so a pair with 0 sorts just before the node's own
        // entry and the search lands on it. An unknown node yields 0, which fails the checks
        // below.
        auto const at = std::lower_bound(owners.begin(), owners.end(), std::make_pair(node, 0u));
        return at != owners.end() && at->first == node ? at->second : 0u;
    };
    for (MapSlot const& slot : maps) {
        if (!slot.map) continue;
        for (auto const& [key, image] : *slot.map) {
            // Null keys and images are allowed, as editing can pair a key with null and inverting
            // turns that around.
            QRTCORE_FUZZ_CHECK(key == nullptr || (owner(key) & slot.graphs) != 0);
            QRTCORE_FUZZ_CHECK(image == nullptr || (owner(image) & slot.graphs) != 0);
        }
    }
}

}  // namespace qrtcore_fuzz::graph_operations
