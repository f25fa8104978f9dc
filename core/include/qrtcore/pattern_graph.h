#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/node.h"

namespace QRTcore {

class Map;
template <typename T>
class Vector;

/// A directed graph of typed nodes that owns its nodes: a species or a rule
/// pattern. Edges live in the nodes' neighbour lists.
///
/// The canonical label is a cache: every structural change made through the
/// graph clears it, and `get_label` recomputes it on demand.
///
/// Threads: distinct graphs may be labelled in parallel (each thread labels in
/// working storage of its own). One graph may be shared between threads for
/// labelling only once it is canonical: then `get_label` and `is_canonical`
/// only read, and any number of threads may call them at once. Labelling a
/// graph that is not canonical, `find_canonical_order` and `reset_index`
/// write the cache and every node's index although they are const: no other
/// call on the same graph may overlap them. Label a graph before sharing it.
class PatternGraph {
public:
    using NodeList = std::vector<Node*>;
    using iterator = NodeList::iterator;
    using const_iterator = NodeList::const_iterator;

    PatternGraph() = default;
    /// A node-for-node copy; canonical with the same label if `source` is.
    PatternGraph(PatternGraph const& source);
    PatternGraph& operator=(PatternGraph const&) = delete;
    /// Destroys every node.
    ~PatternGraph();

    // ---- Structure --------------------------------------------------------

    /// Adds a clone of `node` (no edges) and returns it; `node` stays the caller's.
    Node* add_node(Node& node);
    /// Takes ownership of `node`, which must belong to no graph; a null
    /// pointer adds nothing.
    void add_node(Node* node);
    /// Unlinks and destroys `node` in constant time beyond its edges; false
    /// (node untouched) if it is null or not here. `node` must be alive (a
    /// free node or one of any graph). The last node moves into its slot.
    bool delete_node(Node* node);
    std::size_t size() const { return nodes.size(); }
    /// Whether `node` is one of this graph's nodes, in constant time; `node`
    /// must be null or alive.
    bool contains(Node const* node) const { return node != nullptr && holds(node); }
    /// The owned node pointers, in insertion order (changed by removals).
    /// The nodes may be changed through the iterators, the list not
    /// rearranged: each node records its slot.
    iterator begin() { return nodes.begin(); }
    iterator end() { return nodes.end(); }
    const_iterator begin() const { return nodes.begin(); }
    const_iterator end() const { return nodes.end(); }

    /// Adds the edge `from` -> `to`; both must be nodes of this graph. Always true.
    bool add_edge(Node* from, Node* to);
    /// Removes one edge `from` -> `to` if there is one. Always true.
    bool delete_edge(Node* from, Node* to);
    /// Gives `node` a clone of `state` if its type accepts it.
    bool set_node_state(Node* node, State const& state);

    // ---- Copying ----------------------------------------------------------

    /// Copies `source` into this (empty) graph; returns the map from the
    /// source's nodes to the copies, whose source graph is unset. Caller owns
    /// it. When memory runs out the graph is left as it was and the failure
    /// propagates.
    Map* copy_from_source(PatternGraph const& source);
    /// A copy of this graph and the map from this graph to it; caller owns both.
    std::pair<PatternGraph*, Map*> copy_and_get_map() const;

    // ---- Canonical order and label ----------------------------------------
    //
    // An edge to or from a node that is not in this graph (which `add_edge`
    // forbids, yet nothing stops) is left out of the order and of the label,
    // as copying leaves it out: the label describes the graph's own nodes and
    // the edges among them.

    /// The engine that orders a graph whose colour classes (nodes of one type
    /// and state) do not all hold one node: `by_size` (the default) decides
    /// by the graph's size and shape alone, so isomorphic graphs always take
    /// one engine: small graphs and rings go to nauty, larger tree-like
    /// graphs and other large graphs to Traces, which labels graphs with
    /// many interchangeable parts far faster; a graph with a loop always
    /// goes to nauty. The two engines give different labels to the same
    /// graph, each consistent with itself.
    enum class LabelEngine { by_size, nauty, traces };
    /// Sets the engine of the calling thread's later labelling calls and
    /// returns the previous setting; pin one engine to keep stored labels
    /// comparable across sizes and releases. A cached label stays as it is.
    static LabelEngine set_label_engine(LabelEngine engine);

    /// Whether the cached label and the node indices describe the graph as it is.
    bool is_canonical() const { return canonical; }
    /// Clears the cache and sets every index to -1.
    void reset_index() const;
    /// Numbers the nodes 0..n-1 in canonical order (does not build the label).
    /// With `keep_indices` the current indices break ties between equal nodes.
    void find_canonical_order(bool keep_indices) const;
    /// The canonical label, computed and cached if the cache is not valid.
    /// Safe from several threads at once only on a canonical graph, where it
    /// just reads the cache (see the class comment). The reference is to the
    /// cache itself, which spares a copy per call (a species list labels
    /// every graph it is offered): it lives as long as the
    /// graph, and the next labelling after a change rewrites the text it shows.
    /// Keep a copy to compare a label before and after a change.
    std::string const& get_label(bool keep_indices) const;
    std::string const& get_label() const { return get_label(false); }
    /// Per canonical index, the smallest canonical index of a node that an
    /// automorphism of the graph carries it onto, as the labelling found
    /// it. Empty, each node standing alone, when the labelling found no
    /// symmetry or had no orbits at hand, and unless the graph is canonical
    /// through `get_label` (or a copy of such a graph). Equal entries always
    /// mean one orbit, while distinct entries may still be one.
    std::vector<std::uint32_t> const& get_orbits() const;

    // ---- Text -------------------------------------------------------------

    /// The graph in QRT2 notation; "" without molecule nodes. A bound bond
    /// node with two sites is a number written on both; one with a single
    /// site in the graph writes "!+", or "!?" in the wildcard state, so that
    /// the text reads back to an isomorphic graph. What the notation cannot
    /// carry is written as near as it goes: a wildcard bond of two sites as a
    /// number (read back bound), a site without a bond node as a bare site
    /// (read back with an unbound one).
    std::string get_QRT2_string() const;
    /// Writes a diagnostic dump to standard output.
    void print() const;

    // ---- Typing validation ------------------------------------------------

    /// Whether every node satisfies its type's edge declarations: counts equal
    /// and no wildcard state when `exact`, counts at most as declared otherwise.
    bool validate(bool exact) const;
    /// Exact validation for nodes of instance types (and their bond nodes),
    /// bounded validation for all others.
    bool validate_instance_types() const;
    /// Whether some node's type has its instance flag set.
    bool contains_instance_nodes() const;
    /// Adds the tree of nodes that `type` declares through its out-edges and
    /// returns its root; this graph owns the new nodes. A type already being
    /// expanded further up is added as a leaf, and a negative count adds none.
    Node* build_tree_graph(NodeType const& type);

    // ---- Surgery ----------------------------------------------------------

    /// Appends to `tree` the entity nodes reachable from `n` through out-edges
    /// (pre-order) and to `bonds` the bond nodes they point to; nodes already
    /// in a vector count as visited. Bonds are not crossed; a null `n` adds nothing.
    void gather_subtree(Node* n, std::vector<Node*>& tree, std::vector<Node*>& bonds) const;
    /// Appends to `found` the weakly connected component of `n` (pre-order,
    /// in-edges before out-edges); nodes already in `found` count as visited.
    void gather_connected(Node* n, std::vector<Node*>& found) const;
    /// Moves each connected component into a new graph appended to `out`, in
    /// order of discovery; this graph ends empty. Nodes move, they are not copied.
    void split_connected(Vector<PatternGraph>& out);
    /// Moves the nodes of every graph in `graphs` here, last graph first, and
    /// destroys the emptied graphs; `graphs` ends empty. Null entries are skipped.
    void quick_merge(Vector<PatternGraph>& graphs);
    /// Adds clones of the nodes of `other` that `map` does not send here, with
    /// every edge that touches them, and gives wildcard images the state of
    /// their node in `other`. Neither `other` nor `map` changes. Always true.
    bool splice(PatternGraph& other, Map& map);
    /// Whether `map` has one pair per node of this graph and sends no node
    /// with a concrete state onto a node with a wildcard state.
    bool check_embedding(Map const& map) const;

private:
    void invalidate() { canonical = false; }
    /// Whether `node` (not null) is in this graph's list, by its recorded slot.
    bool holds(Node const* node) const {
        return node->position < nodes.size() && nodes[node->position] == node;
    }
    /// Appends `node` to the list and records its slot.
    void append(Node* node);
    /// The copying of `copy_from_source`, which undoes it on failure.
    Map* copy_nodes_and_edges(PatternGraph const& source);
    /// Takes `node`, which `holds`, out of the list: the last node moves into
    /// its slot.
    void unlist(Node* node);

    NodeList nodes;
    mutable std::string label;
    mutable std::vector<std::uint32_t> orbits;  // see `get_orbits`; valid with `label`
    mutable bool canonical = false;
};

}  // namespace QRTcore
