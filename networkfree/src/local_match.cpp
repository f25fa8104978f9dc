/*
 * Finds embeddings by backtracking along walks worked out once, at construction. The constructor
 * turns the pattern and each match variant into a shape with one breadth-first walk per starting
 * node. For a given place and target, each shape starts from its node for that place and maps one
 * further node per step, screening candidates by degree, type and state before checking edges.
 * Results from all shapes use the same place order, so callers cannot tell a variant's embedding
 * from the pattern's own. Const calls write to shared scratch and type caches, so one object must
 * not serve two threads at once.
 */
#include "local_match.h"

#include <algorithm>
#include <utility>

#include "rules/match_variants.h"

namespace QRTcore::networkfree_detail {

namespace {

bool has_edge(Node const* from, Node const* to) {
    auto const& heads = from->get_edges_out();
    return std::find(heads.begin(), heads.end(), to) != heads.end();
}

}  // namespace

LocalPattern::LocalPattern(PatternGraph const& pattern, std::vector<Node*> const& nodes) : width_(nodes.size()) {
    // The pattern goes in first, each node standing for itself; places_for reads the types from
    // this first shape.
    std::vector<std::vector<Node*>> itself;
    for (Node* node : pattern) itself.push_back({node});
    add_shape(pattern, nullptr, itself, nodes);
    for (rule_detail::MatchVariant& variant : rule_detail::match_variants(pattern)) {
        // The reference is taken before the pointer moves; the graph itself stays where it is, so
        // both arguments name the same variant.
        PatternGraph const& graph = *variant.graph;
        add_shape(graph, std::move(variant.graph), variant.originals, nodes);
    }
}

LocalPattern::~LocalPattern() = default;
LocalPattern::LocalPattern(LocalPattern&&) noexcept = default;
LocalPattern& LocalPattern::operator=(LocalPattern&&) noexcept = default;

// Each walk visits the shape breadth first from its starting node, so that
// every step leaves from a node already mapped (the shape is connected).
void LocalPattern::add_shape(PatternGraph const& graph, std::unique_ptr<PatternGraph> owned,
                             std::vector<std::vector<Node*>> const& originals, std::vector<Node*> const& nodes) {
    Shape shape;
    shape.owned = std::move(owned);
    for (Node const* node : graph) shape.nodes.push_back(node);
    std::size_t const n = shape.nodes.size();
    auto const index_of = [&](Node const* node) {
        return static_cast<std::size_t>(std::find(shape.nodes.begin(), shape.nodes.end(), node) - shape.nodes.begin());
    };
    shape.places.resize(n);
    // Every place must occur among the originals, since one left out would keep node 0. If a
    // variant merges places 1 and 3, both entries name the same node here, and that node lists
    // both places.
    shape.node_of_place.assign(nodes.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (Node* original : originals[i]) {
            auto const place = static_cast<std::size_t>(std::find(nodes.begin(), nodes.end(), original) - nodes.begin());
            shape.places[i].push_back(place);
            shape.node_of_place[place] = i;
        }
    }
    // Any place can be the anchor, so each node gets its own walk. The start is no step of it: a
    // connected shape of n nodes has walks of n - 1 steps.
    for (std::size_t start = 0; start < n; ++start) {
        std::vector<Step> walk;
        std::vector<std::size_t> order{start};
        std::vector<bool> seen(n, false);
        seen[start] = true;
        for (std::size_t head = 0; head < order.size(); ++head) {
            Node const* at = shape.nodes[order[head]];
            for (bool out : {true, false}) {
                for (Node const* next : out ? at->get_edges_out() : at->get_edges_in()) {
                    std::size_t const k = index_of(next);
                    if (k == n || seen[k]) continue;
                    seen[k] = true;
                    Step step;
                    step.node = k;
                    step.from = order[head];
                    step.out = out;
                    // Each edge between two nodes is recorded at whichever is mapped later. For
                    // the cycle 0 -> 1 -> 2 -> 0 walked from 0, node 2 is reached backwards from 0
                    // and gets edges_to {0} and edges_from {1}, so the edge that closes the cycle
                    // is tested too.
                    for (std::size_t earlier : order) {
                        if (has_edge(next, shape.nodes[earlier])) step.edges_to.push_back(earlier);
                        if (has_edge(shape.nodes[earlier], next)) step.edges_from.push_back(earlier);
                    }
                    order.push_back(k);
                    walk.push_back(std::move(step));
                }
            }
        }
        shape.walks.push_back(std::move(walk));
    }
    shape.equal_type.assign(n, nullptr);
    shape.other_type.assign(n, nullptr);
    shapes.push_back(std::move(shape));
}

bool LocalPattern::accepts(Shape const& shape, std::size_t node, Node const& target) const {
    Node const& pattern_node = *shape.nodes[node];
    if (target.in_degree() < pattern_node.in_degree() || target.out_degree() < pattern_node.out_degree()) {
        return false;
    }
    NodeType const* type = target.get_type();
    // Pointer comparisons settle the usual cases; the comparison by value runs only for a type
    // object not remembered for this node. The caches hold bare addresses, so type objects must
    // outlive the pattern's use.
    if (type != pattern_node.get_type() && type != shape.equal_type[node]) {
        if (type == shape.other_type[node]) return false;
        if (!(*type == *pattern_node.get_type())) {
            shape.other_type[node] = type;
            return false;
        }
        shape.equal_type[node] = type;
    }
    return *pattern_node.get_state() == *target.get_state();
}

// The reference lasts until a call with a type not met before, which may reallocate the list that
// holds it.
std::vector<std::size_t> const& LocalPattern::places_for(NodeType const* type) const {
    for (auto const& [known, places] : places_of_type) {
        if (known == type) return places;
    }
    // The pattern itself has every place; its variants only merge nodes of
    // one type.
    Shape const& shape = shapes.front();
    std::vector<std::size_t> places;
    for (std::size_t place = 0; place < width_; ++place) {
        if (*shape.nodes[shape.node_of_place[place]]->get_type() == *type) places.push_back(place);
    }
    places_of_type.emplace_back(type, std::move(places));
    return places_of_type.back().second;
}

// Results are appended without clearing `out`. An embedding is found again from each of its
// places, so a caller that anchors several nodes can receive it more than once.
void LocalPattern::anchored(std::size_t place, Node* target, std::vector<Node*>& out) const {
    for (Shape const& shape : shapes) {
        std::size_t const start = shape.node_of_place[place];
        if (!accepts(shape, start, *target)) continue;
        images.assign(shape.nodes.size(), nullptr);
        images[start] = target;
        search(shape, shape.walks[start], 0, images, out);
    }
}

void LocalPattern::search(Shape const& shape, std::vector<Step> const& walk, std::size_t depth,
                          std::vector<Node*>& images, std::vector<Node*>& out) const {
    if (depth == walk.size()) {
        // A merged node's image is written at each place it stands for, which keeps every run
        // `width_` long.
        for (std::size_t place = 0; place < width_; ++place) out.push_back(images[shape.node_of_place[place]]);
        return;
    }
    Step const& step = walk[depth];
    Node const* from = images[step.from];
    auto const& candidates = step.out ? from->get_edges_out() : from->get_edges_in();
    for (auto c = candidates.begin(); c != candidates.end(); ++c) {
        Node* candidate = *c;
        // A parallel edge offers the same neighbour again.
        if (std::find(candidates.begin(), c, candidate) != c) continue;
        // Keeps the map injective; unmapped entries are null and match no candidate.
        if (std::find(images.begin(), images.end(), candidate) != images.end()) continue;
        if (!accepts(shape, step.node, *candidate)) continue;
        bool const joined =
            std::all_of(step.edges_to.begin(), step.edges_to.end(),
                        [&](std::size_t k) { return has_edge(candidate, images[k]); }) &&
            std::all_of(step.edges_from.begin(), step.edges_from.end(),
                        [&](std::size_t k) { return has_edge(images[k], candidate); });
        if (!joined) continue;
        images[step.node] = candidate;
        search(shape, walk, depth + 1, images, out);
        // A stale image left here would make the injectivity test refuse this node in other
        // branches.
        images[step.node] = nullptr;
    }
}

}  // namespace QRTcore::networkfree_detail
