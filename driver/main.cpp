// Demonstration: builds two species, lists them by canonical label, then
// builds the reactant patterns of a binding rule and its bond-forming step.

#include <iostream>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/pattern_graph.h"

using QRTcore::BOND_NODE_TYPE;
using QRTcore::ENTITY_NODE_TYPE;
using QRTcore::EntityType;
using QRTcore::Node;
using QRTcore::NodeType;
using QRTcore::NULL_STATE_TYPE;
using QRTcore::PatternGraph;

namespace {

// A molecule of type `molecule` with two components of type `component`, each
// with its own unbound bond node. Nodes are made first, then adopted, then linked.
PatternGraph* build_two_site_molecule(NodeType const& molecule, NodeType const& component) {
    auto* graph = new PatternGraph();
    auto* m = new Node(molecule);
    auto* c1 = new Node(component);
    auto* b1 = new Node(BOND_NODE_TYPE);
    auto* c2 = new Node(component);
    auto* b2 = new Node(BOND_NODE_TYPE);
    for (Node* node : {m, c1, b1, c2, b2}) graph->add_node(node);
    graph->add_edge(m, c1);
    graph->add_edge(m, c2);
    graph->add_edge(c1, b1);
    graph->add_edge(c2, b2);
    return graph;
}

}  // namespace

int main() {
    QRTcore::LabeledList<PatternGraph> species;

    EntityType L("L", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType l("l", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType R("R", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType r("r", ENTITY_NODE_TYPE, NULL_STATE_TYPE);

    L.add_edges_out(l, 2);
    l.add_edges_in(L, 1);
    l.add_edges_out(BOND_NODE_TYPE, 1);
    R.add_edges_out(r, 2);
    r.add_edges_in(R, 1);
    r.add_edges_out(BOND_NODE_TYPE, 1);

    PatternGraph* species1 = build_two_site_molecule(L, l);
    std::cout << species1->get_QRT2_string() << std::endl;
    species.deposit_back(species1);

    PatternGraph* species2 = build_two_site_molecule(R, r);
    std::cout << species2->get_QRT2_string() << std::endl;
    species.deposit_back(species2);

    std::cout << "n_species:   " << species.size() << std::endl;
    std::cout << "species: " << std::endl;
    for (auto it = species.begin(); it != species.end(); ++it) {
        std::cout << it->get_QRT2_string() << std::endl;
    }
    return 0;
}
