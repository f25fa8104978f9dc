// Operations that build and edit graphs: nodes, edges, states, trees, and
// the typing checks.

#include <algorithm>
#include <memory>
#include <string>

#include "fuzz_checks.h"
#include "session.h"

namespace qrtcore_fuzz::graph_operations {

void Session::add_node_pointer() {
    PatternGraph& graph = *graphs[pick_slot()];
    if (graph.size() >= max_nodes) return;
    auto node = std::make_unique<Node>(pick_type());
    QRTCORE_FUZZ_CHECK(node->get_index() == -1 && node->in_degree() == 0 &&
                       node->out_degree() == 0);
    if (in.flag()) {
        State const& state = pick_state();
        bool const accepted = node->set_state(state);
        // A state is accepted exactly when its type equals the node type's state type, compared by
        // value and not by address.
        QRTCORE_FUZZ_CHECK(accepted == (*node->get_type()->get_state_type() == *state.get_type()));
    }
    // The graph owns the node from here on; the raw pointer is kept to check that this very object
    // was appended.
    Node* adopted = node.release();
    graph.add_node(adopted);
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    QRTCORE_FUZZ_CHECK(graph.end()[-1] == adopted);
}

// The source is a free local node or one taken from some graph, possibly the one being extended.
// Either way the graph must append a separate node with the same label and no edges, and leave the
// source as it was.
void Session::add_node_reference() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    if (graph.size() >= max_nodes) return;
    Node local(pick_type());
    Node* source = &local;
    if (in.flag()) {
        // An empty pick leaves the local node as the source.
        if (Node* other = pick_node(*graphs[pick_slot()])) source = other;
    }
    std::string const label_before = source->get_label();
    unsigned const in_before = source->in_degree();
    unsigned const out_before = source->out_degree();
    Node* added = graph.add_node(*source);
    QRTCORE_FUZZ_CHECK(added != source && graph.end()[-1] == added);
    QRTCORE_FUZZ_CHECK(added->get_label() == label_before);
    QRTCORE_FUZZ_CHECK(added->in_degree() == 0 && added->out_degree() == 0);
    QRTCORE_FUZZ_CHECK(source->get_label() == label_before);
    QRTCORE_FUZZ_CHECK(source->in_degree() == in_before && source->out_degree() == out_before);
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

void Session::delete_node() {
    std::size_t const slot = pick_slot();
    PatternGraph& graph = *graphs[slot];
    std::size_t const size_before = graph.size();
    switch (in.below(3)) {
        case 0: {  // one of its own nodes
            Node* node = pick_node(graph);
            if (node == nullptr) return;
            std::size_t const edges_before = edge_count(graph);
            // A self-loop counts in both degrees but is one edge, so each is subtracted once. One
            // self-loop plus one other incoming edge gives 2 + 1 - 1 = 2 edges.
            unsigned const own_edges = node->in_degree() + node->out_degree() -
                                       static_cast<unsigned>(std::count(
                                           node->edges_out_begin(), node->edges_out_end(), node));
            // Must run while the node still exists; after the deletion, `node` serves only as an
            // address to look for.
            forget_node(node);
            QRTCORE_FUZZ_CHECK(graph.delete_node(node));
            QRTCORE_FUZZ_CHECK(graph.size() + 1 == size_before);
            QRTCORE_FUZZ_CHECK(edge_count(graph) + own_edges == edges_before);
            QRTCORE_FUZZ_CHECK(!holds(graph, node));
            break;
        }
        case 1: {  // a node of another graph, which stays where it is
            std::size_t const other_slot = pick_other_slot(slot);
            Node* node = pick_node(*graphs[other_slot]);
            if (node == nullptr) return;
            QRTCORE_FUZZ_CHECK(!graph.delete_node(node));
            QRTCORE_FUZZ_CHECK(holds(*graphs[other_slot], node));
            QRTCORE_FUZZ_CHECK(graph.size() == size_before);
            break;
        }
        default: {  // a node of no graph
            Node free_node(pick_type());
            QRTCORE_FUZZ_CHECK(!graph.delete_node(&free_node));
            QRTCORE_FUZZ_CHECK(graph.size() == size_before);
            break;
        }
    }
    // Holds for refused deletions too: all three cases arrive here, and the cached label must be
    // dropped even when nothing was removed.
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

void Session::add_edge() {
    PatternGraph& graph = *graphs[pick_slot()];
    Node* tail = pick_node(graph);
    Node* head = pick_node(graph);
    // One test covers both ends, since both picks come from the same graph. This relies on
    // `pick_node` giving null only when there is nothing to pick.
    if (tail == nullptr) return;
    std::size_t const edges_before = edge_count(graph);
    QRTCORE_FUZZ_CHECK(graph.add_edge(tail, head));
    // Tail and head may be the same node or already joined; a self-loop or a parallel edge still
    // adds exactly one.
    QRTCORE_FUZZ_CHECK(edge_count(graph) == edges_before + 1);
    QRTCORE_FUZZ_CHECK(tail->find_out_edge(head) != tail->edges_out_end());
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

void Session::delete_edge() {
    PatternGraph& graph = *graphs[pick_slot()];
    Node* tail = pick_node(graph);
    Node* head = pick_node(graph);
    if (tail == nullptr) return;
    bool const existed = tail->find_out_edge(head) != tail->edges_out_end();
    std::size_t const edges_before = edge_count(graph);
    // Returns true even when there is no such edge. The count tells the cases apart: with 5 edges
    // before, 4 + 1 matches a removal and 5 + 0 an absent edge. Of several parallel edges only one
    // goes.
    QRTCORE_FUZZ_CHECK(graph.delete_edge(tail, head));
    QRTCORE_FUZZ_CHECK(edge_count(graph) + (existed ? 1 : 0) == edges_before);
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

void Session::set_node_state() {
    PatternGraph& graph = *graphs[pick_slot()];
    Node* node = pick_node(graph);
    if (node == nullptr) return;
    // The node's own state is a valid argument; it is gone afterwards.
    State const& state = in.flag() ? pick_state() : *node->get_state();
    std::string const label_before = node->get_state()->get_label();
    // Everything needed from `state` is read before the call, because the reference may refer to
    // the state that the call replaces.
    std::string const label_given = state.get_label();
    bool const acceptable = *node->get_type()->get_state_type() == *state.get_type();
    bool const accepted = graph.set_node_state(node, state);
    QRTCORE_FUZZ_CHECK(accepted == acceptable);
    // A refused state must leave the old one in place, yet the cached label is dropped in both
    // cases.
    QRTCORE_FUZZ_CHECK(node->get_state()->get_label() == (accepted ? label_given : label_before));
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

// A change made through the node does not reach the graph's cache, so
// the caller clears the cache itself.
void Session::change_state_in_place() {
    PatternGraph& graph = *graphs[pick_slot()];
    Node* node = pick_node(graph);
    if (node == nullptr) return;
    State* state = node->get_state();
    // The chosen change may not suit this kind of state, so its result is not checked; only the
    // reset below is.
    switch (in.below(4)) {
        case 0:
            state->set_state(std::string(in.flag() ? "P" : "?"));
            break;
        case 1:
            // Shifts the byte to -8..247, so that negative numbers are tried as well.
            state->set_state(static_cast<int>(in.byte()) - 8);
            break;
        case 2:
            state->increment();
            break;
        default:
            state->decrement();
            break;
    }
    // Clears the cached label and sets every node's index back to -1, as the loop below confirms.
    graph.reset_index();
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
    for (Node const* each : graph) QRTCORE_FUZZ_CHECK(each->get_index() == -1);
}

void Session::build_tree() {
    PatternGraph& graph = *graphs[pick_slot()];
    // Keeps room for 16 new nodes: a graph of 24 may still grow, one of 25 is left alone.
    if (graph.size() + 16 > max_nodes) return;
    NodeType const& type = pick_type();
    std::size_t const size_before = graph.size();
    Node* root = graph.build_tree_graph(type);
    QRTCORE_FUZZ_CHECK(graph.size() > size_before);
    // The root is the first node appended, so the loop below starts one position later and expects
    // exactly one parent for each remaining node.
    QRTCORE_FUZZ_CHECK(node_at(graph, size_before) == root);
    QRTCORE_FUZZ_CHECK(root->get_type() == &type && root->in_degree() == 0);
    // The new nodes form a tree below the root.
    for (std::size_t i = size_before + 1; i < graph.size(); ++i) {
        QRTCORE_FUZZ_CHECK(node_at(graph, i)->in_degree() == 1);
    }
    // A tree of k nodes has k - 1 edges. Growing from 3 to 8 nodes must add 4 edges; the edges
    // leaving the old nodes are taken off first.
    QRTCORE_FUZZ_CHECK(edge_count(graph) - edge_count_before_tree(graph, size_before) ==
                       graph.size() - size_before - 1);
    QRTCORE_FUZZ_CHECK(!graph.is_canonical());
}

void Session::validate() {
    PatternGraph const& graph = *graphs[pick_slot()];
    bool const was_canonical = graph.is_canonical();
    for (bool exact : {true, false}) {
        bool const all_nodes = std::all_of(graph.begin(), graph.end(), [exact](Node const* node) {
            return node->validate_typing(exact);
        });
        // The graph's verdict must equal the conjunction over its nodes, in exact and inexact mode
        // alike; an empty graph is valid.
        QRTCORE_FUZZ_CHECK(graph.validate(exact) == all_nodes);
    }
    // Exact typing is the stricter mode, so passing it implies passing the other.
    if (graph.validate(true)) QRTCORE_FUZZ_CHECK(graph.validate(false));
    QRTCORE_FUZZ_CHECK(graph.validate_instance_types() == graph.validate(false));
    QRTCORE_FUZZ_CHECK(!graph.contains_instance_nodes());
    // Validation only reads, so a cached label must survive it.
    QRTCORE_FUZZ_CHECK(graph.is_canonical() == was_canonical);
}

}  // namespace qrtcore_fuzz::graph_operations
