#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/block_pool.h"
#include "qrtcore/node_types.h"
#include "qrtcore/states.h"

namespace QRTcore {

class Node;

/// Bond number of each link node while a graph is written in QRT2 notation.
using BondNumbers = std::map<Node const*, int>;

/// The entry of `BondNumbers` for a link node with one site in its graph: a
/// number there would be read back as half of a pair, so the node writes its
/// state instead ("!+" when bound, "!?" when a wildcard).
constexpr int UNPAIRED_BOND = -1;

/// One vertex of a pattern graph: a molecule, a component or a bond.
///
/// A node is created free and handed to one `PatternGraph`, which owns it.
/// Edges are entries in both endpoints' lists and are changed only through the
/// graph, which keeps the two lists in step.
class Node {
public:
    /// Neighbour list: one non-owning entry per edge, parallel edges repeated.
    /// Its storage, like the node's own, comes from the thread's block pool.
    using EdgeList = std::vector<Node*, PoolAllocator<Node*>>;
    using edge_iterator = EdgeList::const_iterator;

    /// A free node with its type's default state and index -1; refers to
    /// `type`, which must outlive the node.
    explicit Node(NodeType const& type);
    /// Same type, a clone of the state, same index, no edges, in no graph.
    Node(Node const& other);
    Node& operator=(Node const&) = delete;
    /// Releases the state; does not touch the neighbours' lists.
    ~Node();

    /// A copy on the heap (see the copy constructor); the caller owns it.
    Node* clone() const;

    // Nodes come from the thread's block pool (block_pool.h): rule
    // application makes and frees them by the million.
    static void* operator new(std::size_t bytes) { return block_pool::allocate(bytes); }
    static void operator delete(void* block, std::size_t bytes) noexcept { block_pool::release(block, bytes); }

    NodeType const* get_type() const { return type; }
    State const* get_state() const { return state.get(); }
    /// The state, changeable in place (the owning graph is not told).
    State* get_state() { return state.get(); }
    int get_index() const { return index; }
    void set_index(int i) { index = i; }

    edge_iterator edges_in_begin() const { return edges_in.begin(); }
    edge_iterator edges_in_end() const { return edges_in.end(); }
    edge_iterator edges_out_begin() const { return edges_out.begin(); }
    edge_iterator edges_out_end() const { return edges_out.end(); }
    /// The tails of the edges ending here, in order of addition until a removal.
    EdgeList const& get_edges_in() const { return edges_in; }
    /// The heads of the edges starting here.
    EdgeList const& get_edges_out() const { return edges_out; }
    unsigned in_degree() const { return static_cast<unsigned>(edges_in.size()); }
    unsigned out_degree() const { return static_cast<unsigned>(edges_out.size()); }

    /// Replaces the state by a clone of `s` if the type accepts it; `s` stays
    /// the caller's and may be the node's own state.
    bool set_state(State const& s);

    // Edge-list primitives for `PatternGraph::add_edge` and `delete_edge` only.
    void add_edge_in(Node* n) { edges_in.push_back(n); }
    void add_edge_out(Node* n) { edges_out.push_back(n); }
    /// Room for this many in- and out-edges, so that copying a graph does not
    /// grow the lists edge by edge.
    void reserve_edges(std::size_t in, std::size_t out) {
        edges_in.reserve(in);
        edges_out.reserve(out);
    }
    /// Removes the first entry `n`, moving the last entry into its slot.
    bool delete_edge_in(Node* n) { return remove_first(edges_in, n); }
    bool delete_edge_out(Node* n) { return remove_first(edges_out, n); }
    edge_iterator find_in_edge(Node* n) const;
    edge_iterator find_out_edge(Node* n) const;

    /// Equal type names and equal states (the wildcard matches).
    bool operator==(Node const& other) const;
    /// Sorting order: type name, then state, then index.
    static bool less(Node const* a, Node const* b);
    /// The same order with every state compared by its content, the wildcard
    /// by its text like any label: a strict weak order, unlike `less`, whose
    /// wildcard equals labels that differ from each other. The library sorts
    /// with it, so that equal graphs sort alike; where no state is a wildcard
    /// the two orders agree.
    static bool less_strict(Node const* a, Node const* b);
    /// Index order (an unset index, -1, first).
    static bool less_by_index(Node const* a, Node const* b) { return a->index < b->index; }

    /// Index, ":", type name, state label; e.g. "2:L~[Null]".
    std::string get_label() const;
    /// Appends `get_label()` to `out` without a temporary.
    void append_label(std::string& out) const;

    /// This node in QRT2 notation with everything below it. A bound link
    /// node without a number in `bond_numbers` writes no suffix, one marked
    /// `UNPAIRED_BOND` writes "!+" (or "!?" in the wildcard state), and an entity
    /// node is written at most once (a parallel edge, a second parent or a
    /// cycle reaching it again adds nothing), so the text stays linear in the
    /// size of the graph however its entity edges run.
    std::string get_QRT2_string(BondNumbers const& bond_numbers) const;

    /// Whether the node's edges satisfy its type's declarations.
    bool validate_typing(bool exact) const;

    /// Whether the type is a kind of the built-in "Entity" / "Link" type.
    bool is_entity() const;
    bool is_link() const;

private:
    // The owning graph keeps `position` in step with its node list.
    friend class PatternGraph;

    /// `position` of a node that no graph holds.
    static constexpr std::uint32_t unplaced = UINT32_MAX;

    static bool remove_first(EdgeList& list, Node* n);

    NodeType const* type;
    std::unique_ptr<State> state;
    EdgeList edges_in;
    EdgeList edges_out;
    int index = -1;
    // The node's slot in its graph's node list, so that the graph finds and
    // removes it in constant time. A hint to be checked against the list:
    // it is only right for the graph that holds the node.
    std::uint32_t position = unplaced;
};

/// Edge lists compare with plain vectors of nodes, entry by entry.
inline bool operator==(Node::EdgeList const& a, std::vector<Node*> const& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}
inline bool operator==(std::vector<Node*> const& a, Node::EdgeList const& b) { return b == a; }
inline bool operator!=(Node::EdgeList const& a, std::vector<Node*> const& b) { return !(a == b); }
inline bool operator!=(std::vector<Node*> const& a, Node::EdgeList const& b) { return !(b == a); }

}  // namespace QRTcore
