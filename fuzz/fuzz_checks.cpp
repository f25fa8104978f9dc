/*
 * Checks the rules that graphs and maps must keep, and supplies the values that a fuzz run
 * compares. The structural check proves that edges agree at both ends, which the label and rebuild
 * functions rely on when they follow edges. The label check works out the canonical text again
 * from node indices, while the shuffled rebuild reaches a label through a new graph with another
 * insertion order. The graphs passed in are taken as const, and no state is kept between calls.
 */
#include "fuzz_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <unordered_set>
#include <utility>

namespace qrtcore_fuzz {

using namespace QRTcore;

void report_broken_invariant(char const* condition, char const* file, int line) {
    std::fprintf(stderr, "broken invariant: %s (%s:%d)\n", condition, file, line);
    // Flushed by hand because abort() need not flush open streams.
    std::fflush(stderr);
    std::abort();
}

namespace {

using NodeSet = std::unordered_set<Node const*>;

NodeSet node_set(PatternGraph const& graph) { return NodeSet(graph.begin(), graph.end()); }

// The order of colour classes: type name, then state; never by index.
bool class_less(Node const* x, Node const* y) {
    std::string const& a = x->get_type()->get_type_name();
    std::string const& b = y->get_type()->get_type_name();
    if (a != b) return a < b;
    // Uses less and not ==, since a wildcard label equals every label of its type and would merge
    // separate classes.
    return x->get_state()->less(*y->get_state());
}

// A colour class as text: nodes with equal texts share a class.
std::string class_text(Node const* node) {
    return node->get_type()->get_type_name() + node->get_state()->get_label();
}

}  // namespace

// The node is compared by address and never read.
bool holds(PatternGraph const& graph, Node const* node) {
    return std::find(graph.begin(), graph.end(), node) != graph.end();
}

// Counting at the tail alone takes each edge once; counting in-degrees as well would double the
// result.
std::size_t edge_count(PatternGraph const& graph) {
    std::size_t count = 0;
    for (Node const* node : graph) count += node->out_degree();
    return count;
}

void check_structure(PatternGraph const& graph) {
    // Sorted once, searched often: this runs after every operation.
    std::vector<Node const*> nodes(graph.begin(), graph.end());
    // Sorting puts equal pointers side by side, so the next check finds a node held twice, and it
    // is also what binary_search in is_node requires.
    std::sort(nodes.begin(), nodes.end());
    QRTCORE_FUZZ_CHECK(std::adjacent_find(nodes.begin(), nodes.end()) == nodes.end());
    // Relies on a null pointer sorting first, so looking at the front is enough.
    QRTCORE_FUZZ_CHECK(nodes.empty() || nodes.front() != nullptr);
    auto const is_node = [&nodes](Node const* node) {
        return std::binary_search(nodes.begin(), nodes.end(), node);
    };
    for (Node const* node : graph) {
        auto const& heads = node->get_edges_out();
        auto const& tails = node->get_edges_in();
        for (Node const* head : heads) {
            QRTCORE_FUZZ_CHECK(is_node(head));
            auto const& back = head->get_edges_in();
            // Counts are compared and not mere presence, because parallel edges are allowed: if a
            // node lists a head twice, that head must list the node as a tail exactly twice.
            QRTCORE_FUZZ_CHECK(std::count(heads.begin(), heads.end(), head) ==
                               std::count(back.begin(), back.end(), node));
        }
        // The first loop starts from out-edges and can't see an in-edge whose tail doesn't list
        // this node; this one does.
        for (Node const* tail : tails) {
            QRTCORE_FUZZ_CHECK(is_node(tail));
            auto const& back = tail->get_edges_out();
            QRTCORE_FUZZ_CHECK(std::count(tails.begin(), tails.end(), tail) ==
                               std::count(back.begin(), back.end(), node));
        }
    }
}

void check_label_cache(PatternGraph const& graph) {
    // Indices and label are compared only while the graph calls itself canonical; otherwise there
    // is nothing to check.
    if (!graph.is_canonical()) return;
    std::size_t const n = graph.size();
    std::vector<Node const*> by_index(n, nullptr);
    for (Node const* node : graph) {
        int const index = node->get_index();
        QRTCORE_FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < n);
        // With n nodes, indices within 0 to n-1 and no slot taken twice, every slot ends up
        // filled, so the loop below can read by_index without a null test.
        QRTCORE_FUZZ_CHECK(by_index[static_cast<std::size_t>(index)] == nullptr);
        by_index[static_cast<std::size_t>(index)] = node;
    }
    std::string expected;
    std::vector<int> heads;
    for (std::size_t i = 0; i < n; ++i) {
        Node const* node = by_index[i];
        if (i > 0) {
            // Neighbours of the same class are fine; what must not happen is a class that sorts
            // before the one in front of it.
            QRTCORE_FUZZ_CHECK(!class_less(node, by_index[i - 1]));
            expected += "; ";
        }
        expected += node->get_label();
        heads.clear();
        for (Node const* head : node->get_edges_out()) heads.push_back(head->get_index());
        std::sort(heads.begin(), heads.end());
        // Heads 2 and 1 are sorted and written as "->1,2". A parallel edge repeats its number, and
        // a node without out-edges adds nothing after its label.
        for (std::size_t k = 0; k < heads.size(); ++k) {
            expected += k == 0 ? "->" : ",";
            expected += std::to_string(heads[k]);
        }
    }
    QRTCORE_FUZZ_CHECK(graph.get_label() == expected);
    // Asked again because reading the label must not make the graph lose its canonical state.
    QRTCORE_FUZZ_CHECK(graph.is_canonical());
}

// Labels are exact on every graph the library can hold: parallel edges,
// edges inside one class and classes joined both ways are encoded for the
// ordering engine. No graph is left out of the shuffled-rebuild check.
bool label_is_isomorphism_invariant(PatternGraph const&) { return true; }

// Copies the graph with nodes and edges inserted in a random order, so its label should equal the
// original's if labels don't depend on insertion order. The seed fixes the shuffles, so a failing
// case can be repeated with the same library.
std::string label_of_shuffled_rebuild(PatternGraph const& graph, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<Node*> order(graph.begin(), graph.end());
    std::shuffle(order.begin(), order.end(), random);
    PatternGraph rebuilt;
    std::vector<std::pair<Node*, Node*>> clones;  // original, clone
    for (Node* node : order) {
        Node* clone = node->clone();
        rebuilt.add_node(clone);
        clones.emplace_back(node, clone);
    }
    // The search result is dereferenced without a test, so every head must itself be a node of the
    // graph; check_structure establishes that.
    auto const clone_of = [&clones](Node const* node) {
        return std::find_if(clones.begin(), clones.end(),
                            [node](auto const& pair) { return pair.first == node; })
            ->second;
    };
    std::vector<std::pair<Node*, Node*>> edges;
    for (Node const* tail : graph) {
        for (Node const* head : tail->get_edges_out())
            edges.emplace_back(clone_of(tail), clone_of(head));
    }
    // Edges are shuffled apart from the nodes, so the order inside each edge list varies too.
    std::shuffle(edges.begin(), edges.end(), random);
    for (auto const& [tail, head] : edges) rebuilt.add_edge(tail, head);
    return rebuilt.get_label();
}

// Equal censuses are necessary for two graphs to be isomorphic but don't prove it: one ring of six
// like nodes and two rings of three have the same census.
bool same_node_census(PatternGraph const& x, PatternGraph const& y) {
    auto const census = [](PatternGraph const& graph) {
        std::multiset<std::tuple<std::string, unsigned, unsigned>> seen;
        for (Node const* node : graph)
            seen.emplace(class_text(node), node->in_degree(), node->out_degree());
        return seen;
    };
    return census(x) == census(y);
}

// Records addresses, so a clone never matches its original; it serves to tell whether one graph
// has changed. Edge lists are sorted, so their order doesn't count, but the order of the nodes in
// the graph does.
Fingerprint fingerprint(PatternGraph const& graph) {
    Fingerprint print;
    for (Node const* node : graph) {
        std::vector<Node const*> heads(node->get_edges_out().begin(), node->get_edges_out().end());
        std::vector<Node const*> tails(node->get_edges_in().begin(), node->get_edges_in().end());
        std::sort(heads.begin(), heads.end());
        std::sort(tails.begin(), tails.end());
        print.emplace_back(node, node->get_type(), node->get_state()->get_label(), std::move(heads),
                           std::move(tails));
    }
    return print;
}

void check_embedding(Map const& map, PatternGraph const& pattern, PatternGraph const& target) {
    QRTCORE_FUZZ_CHECK(map.get_source_graph() == &pattern);
    QRTCORE_FUZZ_CHECK(map.get_target_graph() == &target);
    QRTCORE_FUZZ_CHECK(map.size() == pattern.size());
    NodeSet const targets = node_set(target);
    NodeSet images;
    for (Node* node : pattern) {
        Node const* image = map.mapf(node);
        QRTCORE_FUZZ_CHECK(image != nullptr);
        QRTCORE_FUZZ_CHECK(targets.count(image) == 1);
        // insert reports false when the image was already taken, so this check keeps two pattern
        // nodes from sharing one target node.
        QRTCORE_FUZZ_CHECK(images.insert(image).second);
        // The pattern node stands on the left, as in the search's own candidate filter.
        QRTCORE_FUZZ_CHECK(*node == *image);
        // The target may have more edges than the pattern asks for, so degrees are bounds and not
        // equalities.
        QRTCORE_FUZZ_CHECK(image->in_degree() >= node->in_degree());
        QRTCORE_FUZZ_CHECK(image->out_degree() >= node->out_degree());
        for (Node* head : node->get_edges_out()) {
            Node* head_image = map.mapf(head);
            QRTCORE_FUZZ_CHECK(head_image != nullptr);
            // Two parallel pattern edges look up the same image twice, so one target edge
            // satisfies both here.
            QRTCORE_FUZZ_CHECK(image->find_out_edge(head_image) != image->edges_out_end());
        }
    }
}

}  // namespace qrtcore_fuzz
