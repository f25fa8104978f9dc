// Demonstration: builds two species, lists them by canonical label, then
// builds the reactant patterns of a binding rule and its bond-forming step.

#include <iostream>
#include <memory>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/containers.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"

using QRTcore::BOND_NODE_TYPE;
using QRTcore::ENTITY_NODE_TYPE;
using QRTcore::EntityType;
using QRTcore::Node;
using QRTcore::NodeType;
using QRTcore::NULL_STATE_TYPE;
using QRTcore::PatternGraph;
using QRTcore::Transformation;

namespace {

// A molecule of type `molecule` with `sites` components of type `component`,
// each with its own unbound bond node. Nodes are made first (molecule, then
// each component followed by its bond node), then adopted in that order, then
// linked: molecule to every component, then every component to its bond node.
// The first component and its bond node are reported through the last two
// arguments.
PatternGraph* build_molecule(NodeType const& molecule, NodeType const& component, int sites,
                             Node*& first_site, Node*& first_bond) {
    std::vector<Node*> made{new Node(molecule)};
    for (int i = 0; i < sites; ++i) {
        made.push_back(new Node(component));
        made.push_back(new Node(BOND_NODE_TYPE));
    }
    auto* graph = new PatternGraph();
    for (Node* node : made) graph->add_node(node);
    for (std::size_t i = 1; i < made.size(); i += 2) graph->add_edge(made[0], made[i]);
    for (std::size_t i = 1; i < made.size(); i += 2) graph->add_edge(made[i], made[i + 1]);
    first_site = made[1];
    first_bond = made[2];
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

    Node* site = nullptr;
    Node* bond = nullptr;
    PatternGraph* species1 = build_molecule(L, l, 2, site, bond);
    std::cout << species1->get_QRT2_string() << std::endl;
    species.deposit_back(species1);

    PatternGraph* species2 = build_molecule(R, r, 2, site, bond);
    std::cout << species2->get_QRT2_string() << std::endl;
    species.deposit_back(species2);

    std::cout << "n_species:   " << species.size() << std::endl;
    std::cout << "species: " << std::endl;
    for (auto it = species.begin(); it != species.end(); ++it) {
        std::cout << it->get_QRT2_string() << std::endl;
    }

    // Rule phase: the reactant patterns of L + R binding and the step that
    // would bond them; the step is printed, never applied.
    auto patterns = std::make_unique<QRTcore::Vector<PatternGraph>>();
    auto steps = std::make_unique<QRTcore::Vector<Transformation>>();

    Node* ligand_site = nullptr;
    Node* ligand_bond = nullptr;
    patterns->deposit_back(build_molecule(L, l, 2, ligand_site, ligand_bond));
    Node* receptor_site = nullptr;
    Node* receptor_bond = nullptr;
    patterns->deposit_back(build_molecule(R, r, 1, receptor_site, receptor_bond));

    Transformation* bond_step =
        new QRTcore::AddBond(ligand_site, ligand_bond, receptor_site, receptor_bond);
    bond_step->print();
    steps->deposit_back(bond_step);

    // Patterns first (they hold the nodes the step names), then the step; the
    // types go next as locals, and the species list, created first, goes last.
    patterns.reset();
    steps.reset();
    return 0;
}
