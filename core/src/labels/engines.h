#pragma once

// The engines: nauty and Traces calls, the choice between them, and the
// canonical order of a graph's nodes.

#include <cstddef>
#include <vector>

#include "qrtcore/pattern_graph.h"
#include "labels/workspace.h"

namespace QRTcore::labelling {

// The options of every nauty call (see engines.cpp).
optionblk& nauty_options(bool has_loop);

// Calls Traces on a connected graph with its cells in `lab` and `ptn`.
void traces_connected(sparsegraph& g, int* lab, int* ptn, int* orbits, sparsegraph& canonical);

// Whether a graph goes to Traces: by the thread's setting, else by
// isomorphism invariants alone (see engines.cpp). `degrees`: each vertex's
// number of neighbours.
bool use_traces(int vertices, std::size_t list_entries, int const* degrees, bool has_loop,
                PatternGraph::LabelEngine engine);

// Orders the `n` vertices of `ws.graph` with Traces, a graph that is not
// connected component by component (see components.cpp); the result is in
// `ws.lab`.
void run_traces(Workspace& ws, int n);

// Orders the nodes canonically and leaves `ws.sorted` and `ws.lab`
// describing the result: the node at sorted position lab[i] has index i.
void order_canonically(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws);

// After `order_canonically` of `n` nodes: per canonical index, the smallest
// canonical index of its orbit under the automorphisms the engine found;
// empty, each node alone, when they found none or no engine ran or its
// orbits are not at hand (a partition finer than the orbits, which is all
// callers may rely on).
void canonical_orbits(Workspace& ws, std::size_t n, std::vector<std::uint32_t>& orbit_of);

}  // namespace QRTcore::labelling
