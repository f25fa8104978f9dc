#pragma once

// Small helpers that build species the way a modeller draws them: a molecule,
// its sites (each with its own bond node), and bonds that join two sites.

#include <algorithm>
#include <ostream>
#include <string>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

// Lets GoogleTest show a graph as chemistry: its QRT2 string and its label
// when one is cached.
inline void PrintTo(PatternGraph const& graph, std::ostream* os) {
    *os << "\"" << graph.get_QRT2_string() << "\"";
    if (graph.is_canonical()) *os << " [" << graph.get_label() << "]";
}

}  // namespace QRTcore

namespace qrtcore_test {

using namespace QRTcore;

// Adds nodes and edges to a graph it refers to (does not own).
class SpeciesBuilder {
public:
    explicit SpeciesBuilder(PatternGraph& graph) : graph(graph) {}

    Node* node(NodeType const& type) {
        auto* created = new Node(type);
        graph.add_node(created);
        return created;
    }

    Node* molecule(NodeType const& type) { return node(type); }

    // A component under `parent` with its own unbound bond node.
    Node* site(Node* parent, NodeType const& type) {
        Node* component = node(type);
        graph.add_edge(parent, component);
        graph.add_edge(component, node(BOND_NODE_TYPE));
        return component;
    }

    // A component under `parent` that has no bond node.
    Node* bare_site(Node* parent, NodeType const& type) {
        Node* component = node(type);
        graph.add_edge(parent, component);
        return component;
    }

    // The first bond node that `component` points to, or null.
    static Node* bond_of(Node const* component) {
        auto const& heads = component->get_edges_out();
        auto found = std::find_if(heads.begin(), heads.end(), [](Node* n) { return n->is_link(); });
        return found == heads.end() ? nullptr : *found;
    }

    // Joins two sites: the first site's bond node becomes bound and the second
    // site's own bond node is replaced by it.
    Node* bind(Node* a, Node* b) {
        Node* shared = bond_of(a);
        graph.set_node_state(shared, BOUND_STATE);
        graph.delete_node(bond_of(b));
        graph.add_edge(b, shared);
        return shared;
    }

    bool set_label(Node* n, std::string const& label) {
        State* changed = n->get_state()->clone();
        bool const ok = changed->set_state(label);
        if (ok) graph.set_node_state(n, *changed);
        delete changed;
        return ok;
    }

private:
    PatternGraph& graph;
};

// The molecule types of the demonstration program, declared the same way.
struct LigandReceptorTypes {
    EntityType L{"L", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType l{"l", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType R{"R", ENTITY_NODE_TYPE, NULL_STATE_TYPE};
    EntityType r{"r", ENTITY_NODE_TYPE, NULL_STATE_TYPE};

    LigandReceptorTypes() {
        L.add_edges_out(l, 2);
        l.add_edges_in(L, 1);
        l.add_edges_out(BOND_NODE_TYPE, 1);
        R.add_edges_out(r, 2);
        r.add_edges_in(R, 1);
        r.add_edges_out(BOND_NODE_TYPE, 1);
    }
};

}  // namespace qrtcore_test
