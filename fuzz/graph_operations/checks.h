#pragma once

// What the graph-operations target checks beyond fuzz_checks.h: oracles for
// searches, gathering and copies, and the small helpers those checks share.

#include <cstddef>
#include <iostream>
#include <map>
#include <set>
#include <streambuf>
#include <vector>

#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/transformations.h"

namespace qrtcore_fuzz::graph_operations {

// The target is written against the library's names throughout; these
// headers are private to it.
using namespace QRTcore;

using Nodes = std::vector<Node*>;
using Pairs = std::map<Node*, Node*>;

inline Node* node_at(PatternGraph const& graph, std::size_t position) {
    return graph.begin()[static_cast<std::ptrdiff_t>(position)];
}

Pairs pairs_of(Map const& map);

std::vector<int> indices_of(PatternGraph const& graph);

bool is_permutation_of_positions(std::vector<int> indices);

// Two nodes that a copy must keep alike: type, state, index and degrees.
bool copied_alike(Node const& original, Node const& copy);

// `copy` is a node-for-node copy of `original` along `copies` (original
// node -> copy node): the same nodes in the same order, the same edges,
// the same cached label.
void check_copy(PatternGraph const& original, PatternGraph const& copy, Map const& copies);

// The compatibility filter of a subgraph search.
bool may_embed(Node const& pattern_node, Node const& target_node);

// An upper bound on the assignments a search of `pattern` in `target` can
// reach: the product of the candidate counts.
double embedding_bound(PatternGraph const& pattern, PatternGraph const& target);

// Every embedding of `pattern` into `target`, as the images of the pattern's
// nodes in node order, by plain enumeration.
class BruteForceEmbeddings {
public:
    BruteForceEmbeddings(PatternGraph const& pattern, PatternGraph const& target);
    std::set<Nodes> found;

private:
    void assign(std::size_t depth);
    // Whether every pattern edge between assigned nodes has a target edge.
    bool edges_kept() const;

    Nodes pattern;
    Nodes target;
    Nodes images;
};

// The edges among the nodes that were there before a tree was added.
std::size_t edge_count_before_tree(PatternGraph const& graph, std::size_t old_size);

// Whether the entries after the first `old` ones are distinct and new.
bool no_new_duplicates(Nodes const& nodes, std::size_t old);

// The weakly connected component of `start`, as a set.
std::set<Node*> component_of(Node* start, std::set<Node*> visited);

// The copies a step promises: of the same class, printing alike, with
// the same center.
void check_step_copies(Transformation const& step);

// After each step of a rule, every image in the map is a node of the
// graph being rewritten.
void check_images_alive(Map const& map, PatternGraph const& graph);

// Sends everything written to std::cout nowhere while it lives.
class DiscardedOutput {
public:
    DiscardedOutput() : saved(std::cout.rdbuf(&nowhere)) {}
    ~DiscardedOutput() { std::cout.rdbuf(saved); }
    DiscardedOutput(DiscardedOutput const&) = delete;
    DiscardedOutput& operator=(DiscardedOutput const&) = delete;

private:
    class NullBuffer : public std::streambuf {
    protected:
        int_type overflow(int_type c) override { return traits_type::not_eof(c); }
        std::streamsize xsputn(char const*, std::streamsize n) override { return n; }
    };
    NullBuffer nowhere;
    std::streambuf* saved;
};

}  // namespace qrtcore_fuzz::graph_operations
