// Holding nodes and graphs against their types' edge declarations, and
// building the tree of nodes that a type declares.

#include <algorithm>
#include <cstddef>
#include <unordered_set>
#include <vector>

#include "qrtcore/builtins.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

namespace {

// Whether the neighbours in `neighbours` satisfy every entry of one edge table
// of `node`'s type. A neighbour counts for each key its type is a kind of.
bool satisfies_table(Node const& node, NodeType::const_iterator first, NodeType::const_iterator last,
                     Node::EdgeList const& neighbours, bool exact) {
    for (; first != last; ++first) {
        NodeType const& key = *first->first;
        std::ptrdiff_t const actual =
            std::count_if(neighbours.begin(), neighbours.end(),
                          [&key](Node const* n) { return *n->get_type() < key; });
        std::ptrdiff_t const expected = first->second->map(node);
        if (exact ? actual != expected : actual > expected) return false;
    }
    return true;
}

}  // namespace

bool Node::validate_typing(bool exact) const {
    if (exact && state->is_wildcard()) return false;
    return satisfies_table(*this, type->edges_out_begin(), type->edges_out_end(), edges_out, exact) &&
           satisfies_table(*this, type->edges_in_begin(), type->edges_in_end(), edges_in, exact);
}

bool PatternGraph::validate(bool exact) const {
    return std::all_of(nodes.begin(), nodes.end(),
                       [exact](Node const* n) { return n->validate_typing(exact); });
}

bool PatternGraph::validate_instance_types() const {
    auto const passes = [](Node const* n) {
        if (!n->get_type()->get_instance_flag()) return n->validate_typing(false);
        if (!n->validate_typing(true)) return false;
        auto const& heads = n->get_edges_out();
        return std::all_of(heads.begin(), heads.end(), [](Node const* head) {
            return !head->is_link() || head->validate_typing(true);
        });
    };
    return std::all_of(nodes.begin(), nodes.end(), passes);
}

bool PatternGraph::contains_instance_nodes() const {
    return std::any_of(nodes.begin(), nodes.end(),
                       [](Node const* n) { return n->get_type()->get_instance_flag(); });
}

namespace {

// One node of the tree under construction whose children are still being
// added: the table entry being worked on and how many children it still owes.
struct TreeFrame {
    Node* node;
    NodeType::const_iterator next_entry;
    NodeType const* child_type = nullptr;
    int children_owed = 0;
};

// The count an out-edge entry declares, asked of a fresh node of the key type
// that belongs to no graph. A negative count means no children.
int declared_children(NodeType::const_iterator entry) {
    Node const probe(*entry->first);
    return std::max(0, entry->second->map(probe));
}

}  // namespace

Node* PatternGraph::build_tree_graph(NodeType const& type) {
    // Depth-first with an explicit stack, so a long chain of declarations
    // cannot exhaust the call stack. Nodes are added in pre-order; the edge to
    // a child is added once the child's own subtree is complete.
    //
    // A child whose type is already being expanded further up (a cycle of
    // declarations with positive counts) is added as a leaf instead of being
    // expanded again, so the construction always ends.
    std::vector<TreeFrame> open;
    std::unordered_set<NodeType const*> expanding;

    auto const start = [&](NodeType const& node_type) {
        auto* created = new Node(node_type);
        add_node(created);
        if (expanding.insert(&node_type).second) {
            open.push_back(TreeFrame{created, node_type.edges_out_begin()});
        }
        return created;
    };

    Node* root = start(type);
    while (!open.empty()) {
        TreeFrame& top = open.back();
        if (top.children_owed > 0) {
            --top.children_owed;
            Node* parent = top.node;
            Node* child = start(*top.child_type);
            // `top` may be gone now; a child that opened a frame gets its edge
            // when that frame closes.
            if (open.back().node != child) add_edge(parent, child);
            continue;
        }
        NodeType const& own_type = *top.node->get_type();
        if (top.next_entry != own_type.edges_out_end()) {
            top.child_type = top.next_entry->first;
            top.children_owed = declared_children(top.next_entry);
            ++top.next_entry;
            continue;
        }
        Node* finished = top.node;
        expanding.erase(&own_type);
        open.pop_back();
        if (!open.empty()) add_edge(open.back().node, finished);
    }
    return root;
}

}  // namespace QRTcore
