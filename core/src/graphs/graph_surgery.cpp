// Operations on whole regions of a graph: gathering a subtree or a connected
// component, splitting a graph into its components, merging graphs, splicing
// one graph onto another and checking an embedding.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore {

namespace {

// A vector of gathered nodes together with a membership test. The caller's
// vector may already hold nodes, which then count as gathered. Short vectors
// are scanned; past a few dozen entries a hash set takes over, so gathering a
// large structure stays linear.
class GatheredNodes {
public:
    explicit GatheredNodes(std::vector<Node*>& gathered) : gathered(gathered) {}

    /// Appends `node` unless it is already there; true if it was appended.
    bool add(Node* node) {
        if (contains(node)) return false;
        gathered.push_back(node);
        if (!index.empty()) index.insert(node);
        return true;
    }

private:
    static constexpr std::size_t scan_limit = 32;

    bool contains(Node* node) {
        if (index.empty()) {
            if (gathered.size() < scan_limit) {
                return std::find(gathered.begin(), gathered.end(), node) != gathered.end();
            }
            index.insert(gathered.begin(), gathered.end());
        }
        return index.count(node) != 0;
    }

    std::vector<Node*>& gathered;
    std::unordered_set<Node const*> index;
};

// A node whose neighbours a depth-first walk is still going through, and the
// position it has reached. The walks keep these on an explicit stack, so a
// long chain of nodes cannot exhaust the call stack; the visiting order is
// that of the plain recursive walk.
struct WalkFrame {
    Node const* node;
    std::size_t next;
};

}  // namespace

void PatternGraph::gather_subtree(Node* n, std::vector<Node*>& tree, std::vector<Node*>& bonds) const {
    if (n == nullptr) return;
    GatheredNodes tree_nodes(tree);
    GatheredNodes bond_nodes(bonds);
    std::vector<WalkFrame> open;
    // Entities are entered and walked through their out-edges; bond nodes are
    // collected but never crossed, so bound partners stay out of the tree.
    auto const visit = [&](Node* node) {
        if (node->is_entity()) {
            if (tree_nodes.add(node)) open.push_back(WalkFrame{node, 0});
        } else if (node->is_link()) {
            bond_nodes.add(node);
        }
    };
    visit(n);
    while (!open.empty()) {
        WalkFrame& top = open.back();
        Node::EdgeList const& heads = top.node->get_edges_out();
        if (top.next == heads.size()) {
            open.pop_back();
        } else {
            visit(heads[top.next++]);
        }
    }
}

void PatternGraph::gather_connected(Node* n, std::vector<Node*>& found) const {
    if (n == nullptr) return;
    GatheredNodes component(found);
    std::vector<WalkFrame> open;
    auto const visit = [&](Node* node) {
        if (component.add(node)) open.push_back(WalkFrame{node, 0});
    };
    visit(n);
    // Each node's in-edges are followed before its out-edges.
    while (!open.empty()) {
        WalkFrame& top = open.back();
        Node::EdgeList const& tails = top.node->get_edges_in();
        Node::EdgeList const& heads = top.node->get_edges_out();
        std::size_t const position = top.next++;
        if (position < tails.size()) {
            visit(tails[position]);
        } else if (position - tails.size() < heads.size()) {
            visit(heads[position - tails.size()]);
        } else {
            open.pop_back();
        }
    }
}

void PatternGraph::split_connected(Vector<PatternGraph>& out) {
    invalidate();
    std::vector<Node*> component;
    while (!nodes.empty()) {
        out.push_back_default_element();
        PatternGraph& part = *out.back();
        gather_connected(nodes.front(), component);
        // Room first: a node is never out of both lists when memory runs out.
        part.nodes.reserve(component.size());
        for (Node* node : component) {
            // A neighbour owned by another graph is left with its owner rather
            // than being owned twice.
            if (!holds(node)) continue;
            unlist(node);
            part.add_node(node);
        }
        component.clear();
    }
}

void PatternGraph::quick_merge(Vector<PatternGraph>& graphs) {
    invalidate();
    while (!graphs.empty()) {
        std::unique_ptr<PatternGraph> taken(graphs.withdraw_back());
        // The vector accepts null entries; one holds no nodes.
        if (taken == nullptr) continue;
        nodes.reserve(nodes.size() + taken->nodes.size());
        for (Node* node : taken->nodes) append(node);
        // The nodes are ours now; the emptied graph must not destroy them.
        taken->nodes.clear();
    }
}

bool PatternGraph::splice(PatternGraph& other, Map& map) {
    Map images;
    std::vector<Node*> added;
    // Positions and sizes are fixed up front: splicing a graph onto itself
    // appends to the very lists being walked.
    std::size_t const other_size = other.nodes.size();
    for (std::size_t i = 0; i < other_size; ++i) {
        Node* node = other.nodes[i];
        Node* image = map.mapf(node);
        if (image == nullptr) {
            added.push_back(node);
            image = node->clone();
            add_node(image);
        } else if (image->get_state()->is_wildcard()) {
            set_node_state(image, *node->get_state());
        }
        images.insert(node, image);
    }
    // Each edge with a new end is recreated once: an edge between two new
    // nodes from its tail's out-list, any other from its new end. A neighbour
    // outside `other` has no image, and its edge is not recreated.
    for (Node* node : added) {
        Node* image = images.mapf(node);
        Node::EdgeList const& tails = node->get_edges_in();
        for (std::size_t i = 0, count = tails.size(); i < count; ++i) {
            Node* tail = tails[i];
            Node* tail_image = images.mapf(tail);
            if (tail_image != nullptr && map.mapf(tail) != nullptr) add_edge(tail_image, image);
        }
        Node::EdgeList const& heads = node->get_edges_out();
        for (std::size_t i = 0, count = heads.size(); i < count; ++i) {
            if (Node* head_image = images.mapf(heads[i])) add_edge(image, head_image);
        }
    }
    return true;
}

bool PatternGraph::check_embedding(Map const& map) const {
    if (nodes.size() != map.size()) return false;
    // A pair with a null side embeds nothing, so it fails the check.
    return std::all_of(map.begin(), map.end(), [](auto const& pair) {
        Node const* key = pair.first;
        Node const* image = pair.second;
        if (key == nullptr || image == nullptr) return false;
        return !image->get_state()->is_wildcard() || key->get_state()->is_wildcard();
    });
}

}  // namespace QRTcore
