// The engine calls and the choice between nauty and Traces; the canonical
// order of a graph's nodes, from its colour classes, its sparse graph and
// one engine call.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "labels/colour_classes.h"
#include "labels/engines.h"
#include "labels/sparse_graph.h"

namespace QRTcore::labelling {

// The options of every call: sparse graph, undirected, the caller's colour
// partition, canonical labelling wanted. The graph handed over is always
// symmetric; `digraph` is set only when it has a loop, which nauty's
// undirected mode does not handle.
optionblk& nauty_options(bool has_loop) {
    thread_local DEFAULTOPTIONS_SPARSEGRAPH(options);
    options.getcanon = TRUE;
    options.digraph = has_loop ? TRUE : FALSE;
    options.defaultptn = FALSE;
    return options;
}

// Calls Traces on a connected graph with its cells in `lab` and `ptn`.
void traces_connected(sparsegraph& g, int* lab, int* ptn, int* orbits, sparsegraph& canonical) {
    thread_local DEFAULTOPTIONS_TRACES(options);
    options.getcanon = TRUE;
    options.defaultptn = FALSE;
    options.digraph = FALSE;
    TracesStats stats;
    Traces(&g, lab, ptn, orbits, &options, &stats, &canonical);
}

namespace {

void run_nauty(Workspace& ws, int n, bool has_loop) {
    int const m = SETWORDSNEEDED(n);
    if (!ws.nauty_checked) {
        // The headers compiled against must match the nauty loaded (word
        // size, version); a dynamically sized build checks nothing that
        // depends on m or n, so once per thread is enough.
        nauty_check(WORDSIZE, m, n, NAUTYVERSIONID);
        ws.nauty_checked = true;
    }
    DYNALLOC1(int, ws.orbits, ws.orbits_sz, static_cast<std::size_t>(n), "malloc");
    DYNALLOC1(setword, ws.work, ws.work_sz, 10 * static_cast<std::size_t>(m), "malloc");
    statsblk stats;
    nauty(reinterpret_cast<graph*>(&ws.graph), ws.lab, ws.ptn, nullptr, ws.orbits,
          &nauty_options(has_loop), &stats, ws.work, 10 * m, m, n,
          reinterpret_cast<graph*>(&ws.canonical_graph));
    ws.orbits_known = true;
}

// Where Traces orders a graph instead of nauty, by the number of vertices
// handed over, of their adjacent pairs, and whether every vertex has two
// neighbours. Traces costs a few microseconds more than nauty on any graph,
// and is slower on small rigid graphs, but nauty's search grows steeply with
// interchangeable branches: a hub with identical arms, a tree of identical
// subtrees, many identical components. Those graphs have fewer adjacent
// pairs than vertices (fewer independent cycles than components). Measured
// on the bench families (bench/README.md): below 64 vertices nauty is at
// most about twice as slow as Traces there and much faster on everything
// else; from 64 such graphs are up to a hundred times faster with Traces.
// Graphs with more cycles than components go to Traces from 2,000
// vertices, where nauty on random chains of molecules is five times slower
// and rising. Graphs with as many (one cycle per component) stay with
// nauty, which orders a ring of 5,000 identical dimers in 1 ms where Traces
// takes 24, unless every vertex has two neighbours: then the graph is
// nothing but cycles (a ring of molecules with two sites, each bound), which
// Traces orders faster from 200 vertices, 1.3 times at 1,000.
constexpr int traces_from_vertices_if_treelike = 64;
constexpr int traces_from_vertices_if_cycles = 200;
constexpr int traces_from_vertices = 2000;

// Whether every vertex of a graph has exactly two neighbours.
bool only_cycles(int const* degrees, int vertices) {
    for (int v = 0; v < vertices; ++v) {
        if (degrees[v] != 2) return false;
    }
    return true;
}

}  // namespace

// Whether a graph goes to Traces: by the thread's setting, else by the
// sizes above alone, so that isomorphic graphs take one engine. Graphs with
// loops always go to nauty.
bool use_traces(int vertices, std::size_t list_entries, int const* degrees, bool has_loop,
                PatternGraph::LabelEngine engine) {
    if (has_loop) return false;
    switch (engine) {
        case PatternGraph::LabelEngine::nauty: return false;
        case PatternGraph::LabelEngine::traces: return true;
        case PatternGraph::LabelEngine::by_size: break;
    }
    // Each adjacent pair is listed at both of its ends.
    std::size_t const twice_vertices = 2 * static_cast<std::size_t>(vertices);
    bool const treelike = list_entries < twice_vertices;
    if (treelike) return vertices >= traces_from_vertices_if_treelike;
    // As many pairs as vertices: one cycle per component.
    if (list_entries == twice_vertices) {
        return vertices >= traces_from_vertices_if_cycles && only_cycles(degrees, vertices);
    }
    return vertices >= traces_from_vertices;
}

// Orders the nodes canonically and leaves `ws.sorted` and `ws.lab`
// describing the result: the node at sorted position lab[i] has index i.
void order_canonically(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws) {
    int const n = static_cast<int>(nodes.size());
    // With every cell a single node the sorted order is already canonical.
    ws.heads_all_members = false;
    ws.lists_exact = false;
    ws.orbits_known = false;
    if (sort_into_cells(nodes, keep_indices, ws)) return;
    SparseGraphTraits const traits = build_sparse_graph(ws, nodes, !keep_indices);
    ws.heads_all_members = !traits.has_outside_neighbour;
    ws.lists_exact = ws.indexed_by_list && !traits.has_outside_neighbour &&
                     !traits.hides_structure && !traits.has_loop;
    int vertices = n;
    bool has_loop = traits.has_loop;
    if (traits.hides_structure) {
        vertices = encode_hidden_structure(ws, n);
        has_loop = false;
    }
    if (use_traces(vertices, ws.graph.nde, ws.graph.d, has_loop, ws.engine)) {
        run_traces(ws, vertices);
    } else {
        run_nauty(ws, vertices, has_loop);
    }
    // Node cells come first, so the first n canonical places are the nodes'.
    // A large graph's nodes are renumbered in list order, usually their order
    // in memory, and its label is written from the engine's lists.
    if (!ws.indexed_by_list) {
        for (int i = 0; i < n; ++i) ws.sorted[ws.lab[i]]->set_index(i);
        return;
    }
    int* const canonical_of = room_for(ws.canonical_of, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) canonical_of[ws.lab[i]] = i;
    int const* const position_of = ws.position_of.data();
    for (std::size_t place = 0; place < nodes.size(); ++place) {
        nodes[place]->set_index(canonical_of[position_of[place]]);
    }
}

void canonical_orbits(Workspace& ws, std::size_t n, std::vector<std::uint32_t>& orbit_of) {
    orbit_of.clear();
    // Most products have no symmetry: nothing is stored for them, which
    // spares every label of such a graph an array and a pass.
    if (!ws.orbits_known) return;
    bool symmetric = false;
    for (std::size_t v = 0; v < n && !symmetric; ++v) symmetric = static_cast<std::size_t>(ws.orbits[v]) != v;
    if (!symmetric) return;
    orbit_of.resize(n);
    auto const canonical = [&](std::size_t v) {
        return static_cast<std::uint32_t>(ws.indexed_by_list ? ws.canonical_of[v] : ws.sorted[v]->get_index());
    };
    // The engines name each orbit by its smallest vertex; nodes' cells come
    // first and added vertices have cells of their own, so a node's orbit
    // holds nodes only.
    std::vector<std::uint32_t>& least = ws.orbit_least;
    least.assign(n, UINT32_MAX);
    for (std::size_t v = 0; v < n; ++v) {
        auto const named = static_cast<std::size_t>(ws.orbits[v]);
        if (named >= n) return orbit_of.clear();
        least[named] = std::min(least[named], canonical(v));
    }
    for (std::size_t v = 0; v < n; ++v) orbit_of[canonical(v)] = least[static_cast<std::size_t>(ws.orbits[v])];
}

}  // namespace QRTcore::labelling
