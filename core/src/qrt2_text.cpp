// The QRT2 notation of a graph and its diagnostic dump.

#include <algorithm>
#include <iostream>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

// Writes the graph as text by sorting a copy of the node list, numbering the links in that order,
// then joining the text of each top-level entity. The dump below reuses this text and adds node
// addresses and edges. Neither changes the graph, and an empty graph gives an empty string.
std::string PatternGraph::get_QRT2_string() const {
    if (nodes.empty()) return std::string();
    std::vector<Node*> sorted(nodes);
    // Nodes that compare equal keep their order from the node list.
    std::stable_sort(sorted.begin(), sorted.end(), Node::less_strict);

    BondNumbers bond_numbers;
    int next_number = 0;
    for (Node const* node : sorted) {
        // Numbering finishes before any text is written, as molecules share this one map. For
        // sorted nodes entity, link, entity, link, the links get 0 and 1.
        if (node->is_link()) bond_numbers.emplace(node, next_number++);
    }

    std::string text;
    bool first_molecule = true;
    for (Node const* node : sorted) {
        if (!node->is_entity()) continue;
        auto const& tails = node->get_edges_in();
        // An entity with another entity at the tail of an incoming edge starts no molecule of its
        // own.
        bool const is_component = std::any_of(tails.begin(), tails.end(),
                                              [](Node const* tail) { return tail->is_entity(); });
        if (is_component) continue;
        if (!first_molecule) text += '.';
        first_molecule = false;
        text += node->get_QRT2_string(bond_numbers);
    }
    return text;
}

void PatternGraph::print() const {
    std::cout << "/// PatternGraph::print_graph : " << static_cast<void const*>(this) << " ///"
              << std::endl;
    std::cout << "number of nodes: " << nodes.size() << std::endl;
    std::cout << "canonical? " << (canonical ? 1 : 0) << std::endl;
    if (canonical) std::cout << "Canonical string:\n" << label << std::endl;
    std::cout << "QRT2 string:  " << get_QRT2_string() << std::endl;
    std::cout << "// detailed graph spec //" << std::endl;
    for (Node const* node : nodes) {
        std::cout << node->get_label() << " : " << static_cast<void const*>(node) << " -> ";
        // Listing outgoing edges alone shows an edge under its tail, not again under its head.
        for (Node const* head : node->get_edges_out()) {
            std::cout << head->get_label() << " : " << static_cast<void const*>(head) << ", ";
        }
        std::cout << std::endl;
    }
    std::cout << std::endl;
}

}  // namespace QRTcore
