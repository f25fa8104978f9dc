#include "qrtcore/pattern_graph.h"

#include <algorithm>
#include <memory>

#include "qrtcore/map.h"

namespace QRTcore {

PatternGraph::~PatternGraph() {
    // Every node goes, so nobody's neighbour lists need repair.
    for (Node* node : nodes) delete node;
}

Node* PatternGraph::add_node(Node& node) {
    invalidate();
    Node* copy = node.clone();
    nodes.push_back(copy);
    return copy;
}

void PatternGraph::add_node(Node* node) {
    invalidate();
    nodes.push_back(node);
}

bool PatternGraph::delete_node(Node* node) {
    invalidate();
    auto const slot = std::find(nodes.begin(), nodes.end(), node);
    if (slot == nodes.end()) return false;
    // Copies: through a self-loop the node's own lists change while walked.
    Node::EdgeList const tails = node->get_edges_in();
    Node::EdgeList const heads = node->get_edges_out();
    for (Node* tail : tails) tail->delete_edge_out(node);
    for (Node* head : heads) head->delete_edge_in(node);
    delete node;
    *slot = nodes.back();
    nodes.pop_back();
    return true;
}

bool PatternGraph::add_edge(Node* from, Node* to) {
    invalidate();
    from->add_edge_out(to);
    to->add_edge_in(from);
    return true;
}

bool PatternGraph::delete_edge(Node* from, Node* to) {
    invalidate();
    from->delete_edge_out(to);
    to->delete_edge_in(from);
    return true;
}

bool PatternGraph::set_node_state(Node* node, State const& state) {
    invalidate();
    return node->set_state(state);
}

// ---- Copying --------------------------------------------------------------

PatternGraph::PatternGraph(PatternGraph const& source) {
    std::unique_ptr<Map> discarded(copy_from_source(source));
}

Map* PatternGraph::copy_from_source(PatternGraph const& source) {
    auto* copies = new Map();
    copies->set_target_graph(this);
    bool const was_empty = nodes.empty();
    // Walked by index over the nodes the source has now: when `source` is this
    // graph, the clones appended below are not copied again.
    std::size_t const count = source.nodes.size();
    nodes.reserve(nodes.size() + count);
    for (std::size_t i = 0; i < count; ++i) {
        Node* node = source.nodes[i];
        copies->insert(node, add_node(*node));
    }
    for (std::size_t i = 0; i < count; ++i) {
        Node* node = source.nodes[i];
        Node* tail = copies->mapf(node);
        for (Node* head : node->get_edges_out()) {
            // A head the source does not own has no copy; linking the copy to
            // it would corrupt a foreign node, so such an edge is not copied.
            if (Node* copied_head = copies->mapf(head)) add_edge(tail, copied_head);
        }
    }
    // The source's label describes this graph only if nothing else was here.
    canonical = was_empty && source.canonical;
    label = canonical ? source.label : std::string();
    return copies;
}

std::pair<PatternGraph*, Map*> PatternGraph::copy_and_get_map() const {
    auto* copy = new PatternGraph();
    Map* copies = copy->copy_from_source(*this);
    copies->set_source_graph(const_cast<PatternGraph*>(this));
    copies->set_target_graph(copy);
    return {copy, copies};
}

}  // namespace QRTcore
