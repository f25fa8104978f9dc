#pragma once

// Invariants that the fuzz targets hold every graph and every embedding to.
// A broken invariant ends the process through `abort`, after one line on
// standard error that names it, so that the fuzzer keeps the input.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"

/// Aborts with the failed condition's text when `condition` is false.
#define QRTCORE_FUZZ_CHECK(condition)   \
    ((condition) ? static_cast<void>(0) \
                 : ::qrtcore_fuzz::report_broken_invariant(#condition, __FILE__, __LINE__))

namespace qrtcore_fuzz {

/// Writes the broken invariant to standard error and aborts.
[[noreturn]] void report_broken_invariant(char const* condition, char const* file, int line);

/// Each node is listed once and is not null; every edge is listed at both of
/// its ends equally often; every neighbour is a node of the graph.
void check_structure(QRTcore::PatternGraph const& graph);

/// For a canonical graph: the indices are a permutation of 0..n-1 that keeps
/// the colour classes in the node order, and the cached label is exactly the
/// text those indices give. Nothing for a graph that is not canonical.
void check_label_cache(QRTcore::PatternGraph const& graph);

/// Whether isomorphic copies of `graph` must receive its label: always, now
/// that parallel edges and edges whose direction the classes leave open are
/// encoded for the ordering engine.
bool label_is_isomorphism_invariant(QRTcore::PatternGraph const& graph);

/// The label of a new graph that holds clones of `graph`'s nodes and its
/// edges, both added in an order shuffled by `seed`.
std::string label_of_shuffled_rebuild(QRTcore::PatternGraph const& graph, std::uint32_t seed);

/// Whether two graphs have the same nodes up to order, by type name, state
/// label and degrees (a cheap necessary condition for isomorphism).
bool same_node_census(QRTcore::PatternGraph const& x, QRTcore::PatternGraph const& y);

/// Everything a structural change alters: per node in list order, its
/// address, type, state label and sorted neighbour lists.
using Fingerprint =
    std::vector<std::tuple<QRTcore::Node const*, QRTcore::NodeType const*, std::string,
                           std::vector<QRTcore::Node const*>, std::vector<QRTcore::Node const*>>>;
Fingerprint fingerprint(QRTcore::PatternGraph const& graph);

/// `map` is an embedding of `pattern` into `target`: the two graphs, one pair
/// per pattern node, distinct images that are target nodes equal to their
/// pattern node (`Node::operator==`) with at least its degrees, and an edge
/// between the images of the ends of every pattern edge.
void check_embedding(QRTcore::Map const& map, QRTcore::PatternGraph const& pattern,
                     QRTcore::PatternGraph const& target);

/// Whether `node` is one of `graph`'s nodes.
bool holds(QRTcore::PatternGraph const& graph, QRTcore::Node const* node);

/// The number of edges of `graph`.
std::size_t edge_count(QRTcore::PatternGraph const& graph);

}  // namespace qrtcore_fuzz
