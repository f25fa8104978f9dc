// The exact encoding of a graph whose sparse view hides structure
// (parallel, two-way or in-class edges, repeated loops).

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "labels/membership.h"
#include "labels/sparse_graph.h"

namespace QRTcore::labelling {

namespace {

// The colour of an added vertex: one per end of each pair of adjacent nodes,
// or one per node with loops. Added vertices are ranked after every node, by
// this key.
struct AddedColour {
    int kind;  // 0: the end of a pair of nodes; 1: the loops of one node
    int forward;  // edges from this end's node to the other's; loops
    int backward;  // edges from the other's node to this end's
    bool operator<(AddedColour const& other) const {
        if (kind != other.kind) return kind < other.kind;
        if (forward != other.forward) return forward < other.forward;
        return backward < other.backward;
    }
    bool operator!=(AddedColour const& other) const { return *this < other || other < *this; }
};

}  // namespace

// Rebuilds `ws.graph`, `ws.lab` and `ws.ptn` as a graph with no structure
// hidden. The nodes keep their positions 0..n-1 and their cells. Each pair
// of adjacent nodes u, v becomes a path u - x - y - v instead of an edge,
// where x is coloured by the number of edges u -> v and v -> u, and y by the
// same two numbers the other way round; a node with k loops gets one
// neighbour coloured by k instead. Two graphs are isomorphic (types, states,
// directions and multiplicities) exactly when their encodings are (as
// coloured graphs whose node cells come first), and the encoding has no
// loops and no repeated neighbours. Returns the number of vertices.
//
// Only graphs whose sparse graph hides structure take this way, which is
// rare, so it is written plainly.
int encode_hidden_structure(Workspace& ws, int n) {
    Node* const* const sorted = ws.sorted.data();
    Positions const members = positions(ws, n);
    std::vector<std::pair<int, int>> links;  // undirected, between vertices
    std::vector<AddedColour> colours;         // per added vertex
    std::vector<int> out_count(static_cast<std::size_t>(n), 0);
    std::vector<int> in_count(static_cast<std::size_t>(n), 0);
    std::vector<int> met;
    for (int i = 0; i < n; ++i) {
        met.clear();
        for (Node const* head : sorted[i]->get_edges_out()) {
            int const j = members.position(head);
            if (j < 0) continue;
            if (out_count[j]++ == 0 && in_count[j] == 0) met.push_back(j);
        }
        for (Node const* tail : sorted[i]->get_edges_in()) {
            int const j = members.position(tail);
            if (j < 0) continue;
            if (in_count[j]++ == 0 && out_count[j] == 0) met.push_back(j);
        }
        for (int j : met) {
            int const forward = out_count[j];
            int const backward = in_count[j];
            out_count[j] = in_count[j] = 0;
            if (j == i) {
                // Each loop is in both lists of the node.
                colours.push_back(AddedColour{1, forward, 0});
                links.emplace_back(i, n + static_cast<int>(colours.size()) - 1);
            } else if (j > i) {
                int const x = n + static_cast<int>(colours.size());
                colours.push_back(AddedColour{0, forward, backward});
                colours.push_back(AddedColour{0, backward, forward});
                links.emplace_back(i, x);
                links.emplace_back(x, x + 1);
                links.emplace_back(x + 1, j);
            }
        }
    }
    int const total = n + static_cast<int>(colours.size());
    std::size_t const size = static_cast<std::size_t>(total);
    // The nodes' cells stay as they are.
    DYNREALLOC(int, ws.lab, ws.lab_sz, size, "malloc");
    DYNREALLOC(int, ws.ptn, ws.ptn_sz, size, "malloc");
    // The added vertices in colour order, each cell ending where the colour changes.
    std::vector<int> added(colours.size());
    for (std::size_t k = 0; k < added.size(); ++k) added[k] = n + static_cast<int>(k);
    std::stable_sort(added.begin(), added.end(), [&colours, n](int a, int b) {
        return colours[static_cast<std::size_t>(a - n)] < colours[static_cast<std::size_t>(b - n)];
    });
    for (std::size_t k = 0; k < added.size(); ++k) {
        ws.lab[static_cast<std::size_t>(n) + k] = added[k];
        bool const last = k + 1 == added.size() ||
                          colours[static_cast<std::size_t>(added[k] - n)] !=
                              colours[static_cast<std::size_t>(added[k + 1] - n)];
        ws.ptn[static_cast<std::size_t>(n) + k] = last ? 0 : 1;
    }
    // The adjacency lists, each link at both ends.
    DYNALLOC1(std::size_t, ws.graph.v, ws.graph.vlen, size, "malloc");
    DYNALLOC1(int, ws.graph.d, ws.graph.dlen, size, "malloc");
    DYNALLOC1(int, ws.graph.e, ws.graph.elen, 2 * links.size(), "malloc");
    std::fill(ws.graph.d, ws.graph.d + size, 0);
    for (auto const& [a, b] : links) {
        ++ws.graph.d[a];
        ++ws.graph.d[b];
    }
    std::size_t offset = 0;
    for (std::size_t v = 0; v < size; ++v) {
        ws.graph.v[v] = offset;
        offset += static_cast<std::size_t>(ws.graph.d[v]);
    }
    std::vector<std::size_t> filled(ws.graph.v, ws.graph.v + size);
    for (auto const& [a, b] : links) {
        ws.graph.e[filled[static_cast<std::size_t>(a)]++] = b;
        ws.graph.e[filled[static_cast<std::size_t>(b)]++] = a;
    }
    ws.graph.nv = total;
    ws.graph.nde = 2 * links.size();
    return total;
}

}  // namespace QRTcore::labelling
