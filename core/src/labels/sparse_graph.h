#pragma once

// The graph handed to the engines: the undirected view of the nodes, each
// neighbour listed once, and, when that view hides structure, its exact
// encoding with added vertices.

#include <vector>

#include "labels/membership.h"
#include "labels/workspace.h"

namespace QRTcore::labelling {

// What building the sparse graph found out about the graph.
struct SparseGraphTraits {
    bool has_loop = false;
    // Some structure of the graph is invisible in the sparse graph: a
    // neighbour met twice (a parallel edge, two opposite edges, or more than
    // one loop on a node), an edge inside one colour class, or a pair of
    // classes joined in both directions. Isomorphic graphs agree on this.
    bool hides_structure = false;
    // Some edge joins a node outside the graph (see Membership).
    bool has_outside_neighbour = false;
};

// Sorted positions of the nodes of the graph being ordered (see Positions).
inline Positions positions(Workspace const& ws, int n) {
    return {ws.indexed, ws.indexed_by_list ? ws.position_of.data() : nullptr,
            static_cast<unsigned>(n)};
}

// Fills `ws.graph` with the undirected view of the sorted nodes, visited in
// list order (see Positions for their indices): each vertex lists its in-neighbours, then its
// out-neighbours, each neighbour once (see sparse_graph.cpp). Notes whether
// some node is its own neighbour and whether the view hides structure.
// `colours_placed`: `ws.colour_at` was filled while the nodes were placed.
SparseGraphTraits build_sparse_graph(Workspace& ws, std::vector<Node*> const& nodes,
                                     bool colours_placed);

// Rebuilds `ws.graph`, `ws.lab` and `ws.ptn` as a graph with no structure
// hidden, the nodes first in their cells, then added vertices (see
// hidden_structure.cpp). Returns the number of vertices.
int encode_hidden_structure(Workspace& ws, int n);

}  // namespace QRTcore::labelling
