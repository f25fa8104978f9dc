// Builds one species against the installed headers and library and prints
// its QRT2 string and canonical label.
#include <iostream>

#include <qrtcore/builtins.h>
#include <qrtcore/pattern_graph.h>

int main() {
    using namespace QRTcore;
    EntityType A("A", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    EntityType a("a", ENTITY_NODE_TYPE, NULL_STATE_TYPE);
    PatternGraph graph;
    auto* molecule = new Node(A);
    auto* site = new Node(a);
    auto* bond = new Node(BOND_NODE_TYPE);
    graph.add_node(molecule);
    graph.add_node(site);
    graph.add_node(bond);
    graph.add_edge(molecule, site);
    graph.add_edge(site, bond);
    std::cout << graph.get_QRT2_string() << "\n" << graph.get_label() << "\n";
    return 0;
}
