// The sparse graph handed to the engines, built in one pass over the nodes'
// edge lists, with the checks that tell whether it hides structure of the
// graph: repeated neighbours, edges inside a class, classes joined in both
// directions.

#include "labels/sparse_graph.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

#include "labels/membership.h"

namespace QRTcore::labelling {

namespace {

// Grows the edge array of `graph` to at least `needed` entries, keeping its
// contents; at least doubles it, so that a graph grows it a few times at most.
[[gnu::noinline]] int* grow_edge_array(sparsegraph& graph, std::size_t needed) {
    std::size_t const size = std::max(needed, 2 * graph.elen);
    DYNREALLOC(int, graph.e, graph.elen, size, "malloc");
    return graph.e;
}

// Graphs of at most this many colour classes note, per class, the classes
// its nodes send edges to as the bits of one word; larger ones are checked
// in a pass of their own (see `direction_open_by_pass`).
constexpr std::size_t max_classes_by_bits = 64;

// Fills `ws.colour_at`, the colour class of every sorted position, unless
// placing the nodes did (`colours_placed`), and clears the classes' words of
// sent edges.
void prepare_direction_check(Workspace& ws, int n, bool colours_placed) {
    std::size_t const count = ws.classes.size();
    if (!colours_placed) {
        int* const colour_at = room_for(ws.colour_at, static_cast<std::size_t>(n));
        for (std::size_t c = 0; c < count; ++c) {
            ColourClass const& colour = ws.classes[c];
            std::fill(colour_at + colour.start, colour_at + colour.start + colour.size,
                      static_cast<int>(c));
        }
    }
    std::size_t const words = std::min(count, max_classes_by_bits);
    if (ws.sends.size() < words) ws.sends.resize(max_classes_by_bits);
    std::fill_n(ws.sends.data(), words, std::uint64_t{0});
}

// Whether some class sends an edge to itself or to a class that sends one
// back, from the words of sent edges: then the classes leave the direction
// of those edges open.
bool direction_open_by_bits(std::uint64_t const* sends, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c) {
        std::uint64_t const bit = std::uint64_t{1} << c;
        if ((sends[c] & bit) != 0) return true;
        for (std::uint64_t rest = sends[c]; rest != 0; rest &= rest - 1) {
            if ((sends[__builtin_ctzll(rest)] & bit) != 0) return true;
        }
    }
    return false;
}

// The same question for graphs of many classes, by a pass over every edge.
// Rare, so written plainly.
[[gnu::noinline]] bool direction_open_by_pass(Workspace const& ws, int n) {
    Positions const members = positions(ws, n);
    std::set<std::pair<int, int>> sent;
    for (int i = 0; i < n; ++i) {
        int const from = ws.colour_at[static_cast<std::size_t>(i)];
        for (Node const* head : ws.sorted[static_cast<std::size_t>(i)]->get_edges_out()) {
            int const j = members.position(head);
            if (j < 0 || j == i) continue;
            int const to = ws.colour_at[static_cast<std::size_t>(j)];
            if (to == from || sent.count({to, from}) != 0) return true;
            sent.emplace(from, to);
        }
    }
    return false;
}

// Whether some node has more than one loop, which its lists do not show
// apart from one loop. Asked only of graphs with loops.
[[gnu::noinline]] bool has_repeated_loop(Workspace const& ws, int n) {
    for (int i = 0; i < n; ++i) {
        Node const* node = ws.sorted[static_cast<std::size_t>(i)];
        auto const& heads = node->get_edges_out();
        if (std::count(heads.begin(), heads.end(), node) > 1) return true;
    }
    return false;
}

// Fills `ws.graph` with the undirected view of the sorted nodes, whose
// indices are their positions: each vertex lists its in-neighbours, then its
// out-neighbours, each neighbour once. nauty's sparse form does not allow a
// neighbour to be listed twice: with parallel edges (or a self-loop, which
// lists a node at its own two ends) its automorphism test fails, the search
// loses its pruning and a graph of a few dozen nodes can take minutes. A
// neighbour therefore appears once per list, whatever its multiplicity; the
// label text still writes every parallel edge. Notes whether some node is
// its own neighbour (nauty wants `digraph` for a graph with loops) and
// whether the view hides structure of the graph (see SparseGraphTraits).
template <bool by_list>
SparseGraphTraits fill_lists(Workspace& ws, std::vector<Node*> const& nodes, bool colours_placed) {
    int const n = static_cast<int>(nodes.size());
    DYNALLOC1(std::size_t, ws.graph.v, ws.graph.vlen, static_cast<std::size_t>(n), "malloc");
    DYNALLOC1(int, ws.graph.d, ws.graph.dlen, static_cast<std::size_t>(n), "malloc");
    std::size_t* const offsets = ws.graph.v;
    int* const degrees = ws.graph.d;
    // The edge array is kept between calls and grown when a node's entries
    // would not fit, so the degrees need no pass of their own.
    int* edges = ws.graph.e;
    std::size_t room = ws.graph.elen;
    // A large graph's nodes are visited in list order, usually the order
    // they sit in memory; each one's list goes where its position says (the
    // engines take any offsets). See Positions.
    Node* const* const visit = by_list ? nodes.data() : ws.sorted.data();
    Positions const members = positions(ws, n);
    int const* const position_of = ws.position_of.data();
    prepare_direction_check(ws, n, colours_placed);
    int const* const colour_at = ws.colour_at.data();
    std::uint64_t* const sends = ws.sends.data();
    // Kept for the label of a large graph (see Workspace::lists_exact).
    int* const in_listed = by_list ? room_for(ws.in_listed, static_cast<std::size_t>(n)) : nullptr;
    int* listed_for = nullptr;  // marks, set up for the first node that needs them
    SparseGraphTraits traits;
    // The position of a neighbour, or -1 for one outside the graph (noted).
    auto const member = [&](Node const* other) {
        int const position = members.position_as<by_list>(other);
        if (position < 0) traits.has_outside_neighbour = true;
        return position;
    };
    bool repeat = false;  // a neighbour other than the node itself met twice
    std::size_t next = 0;
    std::size_t total_degree = 0;
    for (int k = 0; k < n; ++k) {
        Node const* const node = visit[k];
        int const i = by_list ? position_of[k] : k;
        auto const& tails = node->get_edges_in();
        auto const& heads = node->get_edges_out();
        std::size_t const degree = tails.size() + heads.size();
        total_degree += degree;
        if (next + degree > room) {
            edges = grow_edge_array(ws.graph, next + degree);
            room = ws.graph.elen;
        }
        offsets[i] = next;
        if constexpr (by_list) in_listed[i] = static_cast<int>(tails.size());
        // The classes this node sends edges to, loops aside (a bit that is
        // meaningless beyond `max_classes_by_bits` classes).
        std::uint64_t sent_to = 0;
        auto const sent = [&](int j) { sent_to |= std::uint64_t{1} << (colour_at[j] & 63); };
        if (degree == 1) {
            // One neighbour cannot repeat, nor be a loop (which counts at
            // both ends): a site's own bond node, a leaf.
            if (tails.empty()) {
                int const a = member(heads[0]);
                if (a >= 0) {
                    edges[next++] = a;
                    sent(a);
                }
            } else {
                int const a = member(tails[0]);
                if (a >= 0) edges[next++] = a;
            }
        } else if (degree == 2) {
            // Two ends: a site between its molecule and its bond, a bond
            // between two sites. A loop lists the node at both ends, so it
            // is the node's only edge and the first end is the node itself.
            Node const* first = tails.empty() ? heads[0] : tails[0];
            Node const* second = heads.empty() ? tails[1] : heads.back();
            int const a = member(first);
            int const b = member(second);
            if (a == i) {
                edges[next++] = a;
                traits.has_loop = true;
            } else {
                if (a >= 0) {
                    edges[next++] = a;
                    if (tails.empty()) sent(a);
                }
                if (b >= 0) {
                    if (b != a) edges[next++] = b;
                    repeat = repeat || b == a;
                    if (!heads.empty()) sent(b);
                }
            }
        } else {
            // The index of one end, with a loop or the class it is sent to
            // noted; -1 for an end outside the graph.
            auto const end_of = [&](Node const* other, bool incoming) {
                int const neighbour = member(other);
                if (neighbour == i) {
                    traits.has_loop = true;
                } else if (neighbour >= 0 && !incoming) {
                    sent(neighbour);
                }
                return neighbour;
            };
            if (degree <= 8) {
                // A few neighbours: a repeat is found among those already listed.
                std::size_t const first = next;
                auto const list = [&](Node const* other, bool incoming) {
                    int const neighbour = end_of(other, incoming);
                    if (neighbour < 0) return;
                    for (std::size_t k = first; k < next; ++k) {
                        if (edges[k] == neighbour) {
                            repeat = repeat || neighbour != i;
                            return;
                        }
                    }
                    edges[next++] = neighbour;
                };
                for (Node const* tail : tails) list(tail, true);
                for (Node const* head : heads) list(head, false);
            } else {
                if (listed_for == nullptr) {
                    ws.listed_for.assign(static_cast<std::size_t>(n), -1);
                    listed_for = ws.listed_for.data();
                }
                auto const list = [&](Node const* other, bool incoming) {
                    int const neighbour = end_of(other, incoming);
                    if (neighbour < 0) return;
                    int& mark = listed_for[neighbour];
                    if (mark == i) {
                        repeat = repeat || neighbour != i;
                        return;
                    }
                    mark = i;
                    edges[next++] = neighbour;
                };
                for (Node const* tail : tails) list(tail, true);
                for (Node const* head : heads) list(head, false);
            }
        }
        degrees[i] = static_cast<int>(next - offsets[i]);
        if (sent_to != 0) sends[colour_at[i] & 63] |= sent_to;
    }
    ws.graph.nv = n;
    ws.graph.nde = next;
    ws.total_degree = total_degree;
    std::size_t const class_count = ws.classes.size();
    bool const direction_open = class_count <= max_classes_by_bits
                                    ? direction_open_by_bits(sends, class_count)
                                    : direction_open_by_pass(ws, n);
    traits.hides_structure =
        repeat || direction_open || (traits.has_loop && has_repeated_loop(ws, n));
    return traits;
}

}  // namespace

[[gnu::noinline]] SparseGraphTraits build_sparse_graph(Workspace& ws, std::vector<Node*> const& nodes,
                                                        bool colours_placed) {
    return ws.indexed_by_list ? fill_lists<true>(ws, nodes, colours_placed)
                              : fill_lists<false>(ws, nodes, colours_placed);
}

}  // namespace QRTcore::labelling
