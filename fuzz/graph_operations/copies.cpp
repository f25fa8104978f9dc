// Operations that copy a graph, with or without the map from the original.

#include <memory>
#include <string>
#include <utility>

#include "fuzz_checks.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

// A copy gets its original's label: inherited when the original had one,
// computed alike otherwise (the copy's in-lists may be in another order,
// which only graphs with labels invariant under isomorphism ignore).
void Session::check_copy_labels(PatternGraph const& graph, PatternGraph const& copy) {
    if (!in.flag()) return;
    bool const inherited = copy.is_canonical();
    std::string const text = graph.get_label();
    if (inherited || label_is_isomorphism_invariant(graph))
        QRTCORE_FUZZ_CHECK(copy.get_label() == text);
}

void Session::copy_construct() {
    std::size_t const slot = pick_slot();
    PatternGraph const& graph = *graphs[slot];
    auto copy = std::make_unique<PatternGraph>(graph);
    QRTCORE_FUZZ_CHECK(copy->size() == graph.size());
    QRTCORE_FUZZ_CHECK(copy->is_canonical() == graph.is_canonical());
    for (std::size_t i = 0; i < graph.size(); ++i) {
        QRTCORE_FUZZ_CHECK(copied_alike(*node_at(graph, i), *node_at(*copy, i)));
    }
    check_copy_labels(graph, *copy);
    replace_graph(pick_other_slot(slot), std::move(copy));
}

void Session::copy_and_get_map() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    auto const [copy_pointer, map_pointer] = graph.copy_and_get_map();
    std::unique_ptr<PatternGraph> copy(copy_pointer);
    std::unique_ptr<Map> map(map_pointer);
    QRTCORE_FUZZ_CHECK(map->get_source_graph() == &graph);
    QRTCORE_FUZZ_CHECK(map->get_target_graph() == copy.get());
    check_copy(graph, *copy, *map);
    check_copy_labels(graph, *copy);
    std::size_t const copy_slot = pick_other_slot(slot);
    replace_graph(copy_slot, std::move(copy));
    if (in.flag()) store_map(std::move(map), bit(slot) | bit(copy_slot));
}

void Session::copy_from_source() {
    PatternGraph const& graph = *graphs[pick_slot()];
    PatternGraph copy;
    std::unique_ptr<Map> map(copy.copy_from_source(graph));
    QRTCORE_FUZZ_CHECK(map->get_source_graph() == nullptr);
    QRTCORE_FUZZ_CHECK(map->get_target_graph() == &copy);
    check_copy(graph, copy, *map);
}

}  // namespace qrtcore_fuzz::graph_operations
