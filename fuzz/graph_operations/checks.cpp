// The graph-operations target's own checks and oracles (declared, with what
// each promises, in checks.h).

#include "checks.h"

#include <algorithm>
#include <memory>
#include <typeinfo>
#include <unordered_set>

#include "fuzz_checks.h"

namespace qrtcore_fuzz::graph_operations {

Pairs pairs_of(Map const& map) { return Pairs(map.begin(), map.end()); }

std::vector<int> indices_of(PatternGraph const& graph) {
    std::vector<int> indices;
    for (Node const* node : graph) indices.push_back(node->get_index());
    return indices;
}

// Sorts its own copy, so the caller's order survives. {2,0,1} becomes 0,1,2 and passes; {0,0,2}
// fails at position 1, and an unset index of -1 fails at position 0. An empty list passes.
bool is_permutation_of_positions(std::vector<int> indices) {
    std::sort(indices.begin(), indices.end());
    for (std::size_t i = 0; i < indices.size(); ++i) {
        if (indices[i] != static_cast<int>(i)) return false;
    }
    return true;
}

bool copied_alike(Node const& original, Node const& copy) {
    return original.get_type() == copy.get_type() &&
           original.get_state()->get_label() == copy.get_state()->get_label() &&
           original.get_index() == copy.get_index() && original.in_degree() == copy.in_degree() &&
           original.out_degree() == copy.out_degree();
}

// Degrees are compared with >= because the target may have edges that the pattern lacks.
bool may_embed(Node const& pattern_node, Node const& target_node) {
    return pattern_node == target_node && target_node.in_degree() >= pattern_node.in_degree() &&
           target_node.out_degree() >= pattern_node.out_degree();
}

// Ignores edges and distinctness, so it can only overestimate: two pattern nodes with the same
// three candidates give 9, though just 6 assignments have distinct images. An empty pattern gives
// 1. A double holds products that would overflow an integer.
double embedding_bound(PatternGraph const& pattern, PatternGraph const& target) {
    double bound = 1;
    for (Node const* p : pattern) {
        auto const candidates = std::count_if(target.begin(), target.end(),
                                              [p](Node const* t) { return may_embed(*p, *t); });
        bound *= static_cast<double>(candidates);
        if (bound == 0) return 0;
    }
    return bound;
}

// The whole search runs here, so `found` is complete once the object exists. It holds borrowed
// node pointers.
BruteForceEmbeddings::BruteForceEmbeddings(PatternGraph const& pattern, PatternGraph const& target)
    : pattern(pattern.begin(), pattern.end()), target(target.begin(), target.end()) {
    assign(0);
}

// On entry `images` has exactly `depth` entries, and images[i] is the image of pattern[i]. An
// empty pattern therefore yields one embedding, the empty list.
void BruteForceEmbeddings::assign(std::size_t depth) {
    if (depth == pattern.size()) {
        found.insert(images);
        return;
    }
    for (Node* candidate : target) {
        if (!may_embed(*pattern[depth], *candidate)) continue;
        if (std::find(images.begin(), images.end(), candidate) != images.end()) continue;
        images.push_back(candidate);
        // Cuts the branch at the first missing edge; the pop below restores `images` for the next
        // candidate.
        if (edges_kept()) assign(depth + 1);
        images.pop_back();
    }
}

bool BruteForceEmbeddings::edges_kept() const {
    for (std::size_t i = 0; i < images.size(); ++i) {
        for (Node* head : pattern[i]->get_edges_out()) {
            auto const at = std::find(pattern.begin(), pattern.end(), head);
            auto const j = static_cast<std::size_t>(at - pattern.begin());
            // The head has no image yet. With two images, an edge from pattern[0] to pattern[3] is
            // skipped and gets tested once four are assigned. A self-loop has j == i and is tested
            // at once.
            if (j >= images.size()) continue;
            if (images[i]->find_out_edge(images[j]) == images[i]->edges_out_end()) return false;
        }
    }
    return true;
}

// Counts each edge at its tail. New nodes are appended, so the first `old_size` positions are
// still the old nodes.
std::size_t edge_count_before_tree(PatternGraph const& graph, std::size_t old_size) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < old_size; ++i) count += node_at(graph, i)->out_degree();
    return count;
}

void check_copy(PatternGraph const& original, PatternGraph const& copy, Map const& copies) {
    QRTCORE_FUZZ_CHECK(copy.size() == original.size());
    QRTCORE_FUZZ_CHECK(copies.size() == original.size());
    QRTCORE_FUZZ_CHECK(copy.is_canonical() == original.is_canonical());
    if (original.is_canonical()) QRTCORE_FUZZ_CHECK(copy.get_label() == original.get_label());
    for (std::size_t i = 0; i < original.size(); ++i) {
        Node* node = node_at(original, i);
        Node* image = copies.mapf(node);
        // Comes before any use of `image`, so a missing image stops here and is not dereferenced.
        QRTCORE_FUZZ_CHECK(image == node_at(copy, i));
        QRTCORE_FUZZ_CHECK(copied_alike(*node, *image));
        for (Node* head : node->get_edges_out()) {
            // Finds one edge only. If a doubled edge were copied once, the degree comparison in
            // `copied_alike` would catch it.
            QRTCORE_FUZZ_CHECK(image->find_out_edge(copies.mapf(head)) != image->edges_out_end());
        }
    }
}

// Repeats within the first `old` entries are tolerated: {x,x,y} with old = 2 passes, while {x,y,x}
// fails. `old` must not exceed the size.
bool no_new_duplicates(Nodes const& nodes, std::size_t old) {
    std::set<Node*> seen(nodes.begin(), nodes.begin() + static_cast<std::ptrdiff_t>(old));
    for (std::size_t i = old; i < nodes.size(); ++i) {
        if (!seen.insert(nodes[i]).second) return false;
    }
    return true;
}

// Nodes already in `visited` act as walls and are part of the result; if `start` is among them,
// the set comes back unchanged. Marking a node when it is pushed makes cycles end.
std::set<Node*> component_of(Node* start, std::set<Node*> visited) {
    Nodes open;
    if (visited.insert(start).second) open.push_back(start);
    while (!open.empty()) {
        Node* node = open.back();
        open.pop_back();
        for (auto const* list : {&node->get_edges_in(), &node->get_edges_out()}) {
            for (Node* next : *list) {
                if (visited.insert(next).second) open.push_back(next);
            }
        }
    }
    return visited;
}

void check_step_copies(Transformation const& step) {
    std::unique_ptr<Transformation> const copy(step.clone());
    Transformation const& copied = *copy;
    QRTCORE_FUZZ_CHECK(typeid(copied) == typeid(step));
    // The leading null shows that `get_center` appends and leaves existing entries alone; at most
    // two nodes may follow it.
    Nodes center{nullptr};
    Nodes copy_center{nullptr};
    step.get_center(center);
    copy->get_center(copy_center);
    QRTCORE_FUZZ_CHECK(center.front() == nullptr && center.size() <= 3);
    if (typeid(step) != typeid(AddNode)) QRTCORE_FUZZ_CHECK(center == copy_center);
    DiscardedOutput discarded;
    step.print();
    copy->print();
}

// Images are only looked up by address, never followed, so a stale pointer is reported without
// being read. Null images are allowed.
void check_images_alive(Map const& map, PatternGraph const& graph) {
    std::unordered_set<Node const*> const nodes(graph.begin(), graph.end());
    for (auto const& pair : map)
        QRTCORE_FUZZ_CHECK(pair.second == nullptr || nodes.count(pair.second) == 1);
}

}  // namespace qrtcore_fuzz::graph_operations
