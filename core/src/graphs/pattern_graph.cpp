#include "qrtcore/pattern_graph.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "containers/open_addressing_table.h"
#include "qrtcore/map.h"

namespace QRTcore {

PatternGraph::~PatternGraph() {
    // Every node goes, so nobody's neighbour lists need repair.
    for (Node* node : nodes) delete node;
}

void PatternGraph::append(Node* node) {
    node->position = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back(node);
}

void PatternGraph::unlist(Node* node) {
    Node* last = nodes.back();
    nodes[node->position] = last;
    last->position = node->position;
    nodes.pop_back();
    node->position = Node::unplaced;
}

Node* PatternGraph::add_node(Node& node) {
    invalidate();
    Node* copy = node.clone();
    append(copy);
    return copy;
}

void PatternGraph::add_node(Node* node) {
    invalidate();
    // A null entry would be dereferenced by every later walk of the list.
    if (node != nullptr) append(node);
}

bool PatternGraph::delete_node(Node* node) {
    invalidate();
    if (node == nullptr || !holds(node)) return false;
    // Copies: through a self-loop the node's own lists change while walked.
    Node::EdgeList const tails = node->get_edges_in();
    Node::EdgeList const heads = node->get_edges_out();
    for (Node* tail : tails) tail->delete_edge_out(node);
    for (Node* head : heads) head->delete_edge_in(node);
    unlist(node);
    delete node;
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

namespace {

// Positions of a graph's nodes in its node list, by address. Copying finds
// each edge's head here instead of walking the node map's tree, which keeps
// copying linear in the size of the graph.
class NodePositions {
public:
    static constexpr std::uint32_t absent = UINT32_MAX;

    // The first `count` of `nodes`; a node listed twice keeps its first position.
    NodePositions(std::vector<Node*> const& nodes, std::size_t count) : table(count) {
        for (std::size_t i = 0; i < count; ++i) table.insert(nodes[i], static_cast<std::uint32_t>(i));
    }

    // The position of `node`, or `absent` when it is not in the table.
    std::uint32_t position(Node const* node) const {
        std::size_t const slot = table.find(node);
        return slot == Table::no_slot ? absent : table.value(slot);
    }

private:
    using Table = detail::OpenAddressingTable<Node const*, std::uint32_t>;
    Table table;
};

}  // namespace

Map* PatternGraph::copy_from_source(PatternGraph const& source) {
    std::size_t const first_copy = nodes.size();
    try {
        return copy_nodes_and_edges(source);
    } catch (...) {
        // The copies link only to each other: dropping them all leaves the
        // graph as it was and leaks nothing.
        for (std::size_t i = first_copy; i < nodes.size(); ++i) delete nodes[i];
        nodes.resize(first_copy);
        throw;
    }
}

Map* PatternGraph::copy_nodes_and_edges(PatternGraph const& source) {
    auto copies = std::make_unique<Map>();
    copies->set_target_graph(this);
    bool const was_empty = nodes.empty();
    // Walked by index over the nodes the source has now: when `source` is this
    // graph, the clones appended below are not copied again.
    std::size_t const count = source.nodes.size();
    std::size_t const first_copy = nodes.size();
    nodes.reserve(first_copy + count);
    for (std::size_t i = 0; i < count; ++i) {
        Node const* node = source.nodes[i];
        std::unique_ptr<Node> copy(node->clone());
        copy->reserve_edges(node->in_degree(), node->out_degree());
        append(copy.release());  // room was reserved: this cannot fail
    }
    NodePositions const positions(source.nodes, count);
    // The map is filled in address order, so every pair goes to the end of
    // its tree without a search; each source node's image is its first copy.
    std::vector<Node*> keys(source.nodes.begin(), source.nodes.begin() + count);
    std::sort(keys.begin(), keys.end(), std::less<Node*>());
    for (Node* key : keys) copies->insert(key, nodes[first_copy + positions.position(key)]);
    for (std::size_t i = 0; i < count; ++i) {
        Node const* node = source.nodes[i];
        // A node listed twice was copied twice; its edges go to the first copy,
        // the image the map holds.
        Node* tail = nodes[first_copy + positions.position(node)];
        for (Node* head : node->get_edges_out()) {
            // A head the source does not own has no copy; linking the copy to
            // it would corrupt a foreign node, so such an edge is not copied.
            std::uint32_t const at = positions.position(head);
            if (at == NodePositions::absent) continue;
            Node* copied_head = nodes[first_copy + at];
            tail->add_edge_out(copied_head);
            copied_head->add_edge_in(tail);
        }
    }
    // The source's label describes this graph only if nothing else was here.
    canonical = was_empty && source.canonical;
    label = canonical ? source.label : std::string();
    if (canonical) {
        orbits = source.orbits;
    } else {
        orbits.clear();
    }
    return copies.release();
}

std::pair<PatternGraph*, Map*> PatternGraph::copy_and_get_map() const {
    auto copy = std::make_unique<PatternGraph>();
    Map* copies = copy->copy_from_source(*this);
    copies->set_source_graph(const_cast<PatternGraph*>(this));
    copies->set_target_graph(copy.get());
    return {copy.release(), copies};
}

}  // namespace QRTcore
