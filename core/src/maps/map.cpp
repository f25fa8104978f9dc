/*
 * Builds, composes, inverts, merges and prints node-to-node maps between two pattern graphs. Pairs
 * sit in `nodemap`, and a node without an image is simply absent from results. Composition is the
 * central step: copying a map together with its target composes it with the map that the graph
 * copy yields. Maps and graphs returned by pointer are new and belong to the caller.
 */
#include "qrtcore/map.h"

#include <iostream>
#include <memory>

#include "qrtcore/containers.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

Map::Map(PatternGraph const& graph)
    : source_graph(const_cast<PatternGraph*>(&graph)),
      target_graph(const_cast<PatternGraph*>(&graph)) {
    for (Node* node : graph) nodemap.emplace_hint(nodemap.end(), node, node);
}

// Appends to `images` without clearing it. Nodes without an image are skipped, so results need not
// line up with the input. The range must not lie in `images` itself, as growth would invalidate
// the iterators.
void Map::image(std::vector<Node*>::const_iterator first, std::vector<Node*>::const_iterator last,
                std::vector<Node*>& images) const {
    for (; first != last; ++first) {
        if (Node* found = mapf(*first)) images.push_back(found);
    }
}

// Applies `inner` first, then this map: with inner {a->b, d->e} and this {b->c}, the result is
// {a->c}, since e has no image. Null means the graphs do not meet, unlike an empty map.
Map* Map::mapf(Map const& inner) const {
    if (inner.target_graph != source_graph) return nullptr;
    auto* composed = new Map(inner.source_graph, target_graph);
    for (auto const& pair : inner.nodemap) {
        if (Node* found = mapf(pair.second)) composed->nodemap.emplace_hint(composed->nodemap.end(), pair.first, found);
    }
    return composed;
}

Map* Map::invert() const {
    auto* inverse = new Map(target_graph, source_graph);
    // With a->c and b->c, both pairs reach `insert` under key c, which settles what is kept.
    for (auto const& pair : nodemap) inverse->insert(pair.second, pair.first);
    return inverse;
}

// Empties `maps` from the back, so the last map's pairs are inserted first; each map is destroyed
// once its pairs are taken.
void Map::quick_merge(Vector<Map>& maps) {
    while (!maps.empty()) {
        std::unique_ptr<Map> taken(maps.withdraw_back());
        // The vector accepts null entries; one holds no pairs.
        if (taken == nullptr) continue;
        for (auto const& pair : taken->nodemap) insert(pair.first, pair.second);
    }
}

std::pair<Map*, PatternGraph*> Map::copy_map_and_target() const {
    // Without a target graph there is nothing to copy: the copy is an empty
    // graph, into which no pair of this map has an image.
    if (target_graph == nullptr) {
        auto* empty = new PatternGraph();
        return {new Map(source_graph, empty), empty};
    }
    auto const copy = target_graph->copy_and_get_map();
    std::unique_ptr<Map> to_copy(copy.second);
    // The composed map holds its own pairs, so the intermediate map can be freed on return.
    return {to_copy->mapf(*this), copy.first};
}

namespace {

// A null node (a key or image that a caller inserted) prints as "NULL".
void print_node(Node const* node) {
    if (node == nullptr) {
        std::cout << "NULL";
        return;
    }
    std::cout << node->get_label() << " : " << static_cast<void const*>(node);
}

}  // namespace

void Map::print() const {
    std::cout << "/// Map::print_map ///" << std::endl;
    std::cout << "PatternGraph:  " << static_cast<void const*>(source_graph) << " -> "
              << static_cast<void const*>(target_graph) << "\n"
              << std::endl;
    std::cout << "source graph: " << static_cast<void const*>(source_graph) << std::endl;
    if (source_graph != nullptr) source_graph->print();
    std::cout << "target graph: " << static_cast<void const*>(target_graph) << std::endl;
    if (target_graph != nullptr) target_graph->print();
    std::cout << "// detailed map spec: //" << std::endl;
    if (source_graph == nullptr) {
        for (auto const& pair : nodemap) {
            print_node(pair.first);
            std::cout << " -> ";
            print_node(pair.second);
            std::cout << std::endl;
        }
    } else {
        // Walking the graph rather than the pairs also shows nodes without an image, as "NULL".
        for (Node const* node : *source_graph) {
            print_node(node);
            std::cout << " -> ";
            print_node(mapf(const_cast<Node*>(node)));
            std::cout << std::endl;
        }
    }
    std::cout << std::endl;
}

}  // namespace QRTcore
