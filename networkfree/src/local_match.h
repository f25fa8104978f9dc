#pragma once

// The embeddings of a connected pattern that send one given pattern node to
// one given mixture node, found by walking out from that node: what an
// event changed is matched again where it changed, at a cost that does not
// depend on the size of the complex.
//
// The embeddings are those the core's matcher finds in the whole complex
// (rule_analysis.h): injective maps sending each pattern node to a node of
// an equal type and state with at least its in- and out-degree, and each
// pattern edge to an edge; those of the pattern's match variants (wildcard
// bond nodes merged in pairs) included, translated back to the pattern's
// nodes.

#include <cstddef>
#include <memory>
#include <vector>

#include "qrtcore/pattern_graph.h"

namespace QRTcore::networkfree_detail {

class LocalPattern {
public:
    /// `nodes`: the pattern's nodes in the order images are stored; the
    /// pattern must be connected. Refers to the pattern, which must outlive it.
    LocalPattern(PatternGraph const& pattern, std::vector<Node*> const& nodes);
    ~LocalPattern();
    LocalPattern(LocalPattern&&) noexcept;
    LocalPattern& operator=(LocalPattern&&) noexcept;

    std::size_t width() const { return width_; }
    /// The places whose node could be sent to a node of type `type`.
    std::vector<std::size_t> const& places_for(NodeType const* type) const;
    /// Appends to `out`, one run of `width()` images each, the embeddings
    /// sending the node at `place` to `target`.
    void anchored(std::size_t place, Node* target, std::vector<Node*>& out) const;

private:
    /// One step of a walk: map `node` to a neighbour of the image of the
    /// already mapped `from` (through an out-edge of it when `out`), then
    /// check the edges between `node` and the nodes mapped before it.
    struct Step {
        std::size_t node = 0;
        std::size_t from = 0;
        bool out = false;
        std::vector<std::size_t> edges_to;    // mapped earlier, node -> it
        std::vector<std::size_t> edges_from;  // mapped earlier, it -> node
    };
    /// The pattern or one of its variants, with a walk from each of its nodes.
    struct Shape {
        std::unique_ptr<PatternGraph> owned;  // a variant; null for the pattern
        std::vector<Node const*> nodes;       // in the graph's order
        std::vector<std::vector<std::size_t>> places;  // per node, the pattern places it stands for
        std::vector<std::size_t> node_of_place;        // per pattern place, its node here
        std::vector<std::vector<Step>> walks;          // per starting node
        // Per node, the last type object found equal and one found different.
        mutable std::vector<NodeType const*> equal_type;
        mutable std::vector<NodeType const*> other_type;
    };

    void add_shape(PatternGraph const& graph, std::unique_ptr<PatternGraph> owned,
                   std::vector<std::vector<Node*>> const& originals, std::vector<Node*> const& nodes);
    void search(Shape const& shape, std::vector<Step> const& walk, std::size_t depth,
                std::vector<Node*>& images, std::vector<Node*>& out) const;
    bool accepts(Shape const& shape, std::size_t node, Node const& target) const;

    std::size_t width_ = 0;
    std::vector<Shape> shapes;
    mutable std::vector<Node*> images;  // scratch of `anchored`
    // The places whose node has a type equal to a type object, per type
    // object met (the mixture's nodes and the patterns' may hold different
    // but equal type objects, compared by name once each).
    mutable std::vector<std::pair<NodeType const*, std::vector<std::size_t>>> places_of_type;
};

}  // namespace QRTcore::networkfree_detail
