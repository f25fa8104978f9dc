#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"

namespace QRTcore {

class Node;
class PatternGraph;

/// The candidates of one pattern node: target nodes, not owned, in order,
/// read like a vector of node pointers and changed only through the members
/// below (elements are not written through iterators).
///
/// A copy shares the original's storage until either is changed, so saving a
/// table whose lists equal those of the level above costs no list storage.
/// Copies are independent values: they may be read and changed on different
/// threads.
class CandidateList {
public:
    using value_type = Node*;
    using size_type = std::size_t;
    using const_iterator = Node* const*;
    using iterator = const_iterator;

    CandidateList() = default;
    /// The nodes of `nodes`, in order.
    CandidateList(std::initializer_list<Node*> nodes) { assign(nodes.begin(), nodes.end()); }

    /// The first candidate; equal to `end()` when there is none.
    const_iterator begin() const { return data(); }
    /// Past the last candidate.
    const_iterator end() const { return data() + size(); }
    /// As `begin()`.
    const_iterator cbegin() const { return begin(); }
    /// As `end()`.
    const_iterator cend() const { return end(); }
    /// The candidates as an array of `size()` entries; null when there are none.
    Node* const* data() const { return items ? items->data() : nullptr; }
    /// The number of candidates.
    size_type size() const { return items ? items->size() : 0; }
    /// Whether there is no candidate.
    bool empty() const { return size() == 0; }
    /// The entries this list can hold without allocating, when not shared.
    size_type capacity() const { return items ? items->capacity() : 0; }
    /// The candidate at `position`, which must be below `size()`.
    Node* operator[](size_type position) const { return (*items)[position]; }

    /// Removes every candidate; the storage stays unless it is shared.
    void clear();
    /// Makes room for `count` candidates in storage of this list's own.
    void reserve(size_type count);
    /// Appends `node`.
    void push_back(Node* node);
    /// Replaces the contents by `count` copies of `node`.
    void assign(size_type count, Node* node);
    /// Replaces the contents by [first, last), which may lie in this list.
    void assign(const_iterator first, const_iterator last);
    /// Inserts `node` before `position`; returns the position of the new entry.
    const_iterator insert(const_iterator position, Node* node);
    /// Removes the entry at `position`; returns the position after it.
    const_iterator erase(const_iterator position);
    /// Exchanges the contents of the two lists.
    void swap(CandidateList& other) noexcept { items.swap(other.items); }

private:
    // Gives this list storage of its own (a copy if it was shared) and
    // returns it.
    std::vector<Node*>& own();

    // Shared by copies, never changed while shared; null for an empty list
    // that never had storage.
    std::shared_ptr<std::vector<Node*>> items;
};

/// Whether the two lists hold the same nodes in the same order.
bool operator==(CandidateList const& a, CandidateList const& b);
/// Whether `a` holds the nodes of `b` in the same order.
bool operator==(CandidateList const& a, std::vector<Node*> const& b);
/// Whether `b` holds the nodes of `a` in the same order.
inline bool operator==(std::vector<Node*> const& a, CandidateList const& b) { return b == a; }
/// Whether the lists differ.
inline bool operator!=(CandidateList const& a, CandidateList const& b) { return !(a == b); }

/// The data of a subgraph search of one pattern graph in one target graph and
/// the utilities over its candidate tables. Finds nothing by itself: its
/// `find_mappings` always returns 0 and appends nothing, also when called on
/// an `UllmannSGIso` through this class. The search is `UllmannSGIso::find_maps`.
///
/// A candidate table keeps, for every pattern node, the target nodes it may
/// still be sent to. The object refers to both graphs and owns neither; they
/// must stay alive and unchanged while it is used.
class UllmannBase {
public:
    /// Candidates of one pattern node: target nodes, not owned.
    using CandidateList = QRTcore::CandidateList;
    /// Candidate table: pattern node (not owned) to its candidates, in order of
    /// the pattern node's address; each table owns its lists, which are values
    /// (a list copied into another table may share storage until either changes).
    using Table = std::map<Node*, CandidateList>;

    /// A search of `pattern` in `target`; refers to both, owns neither.
    UllmannBase(PatternGraph const& pattern, PatternGraph const& target);
    UllmannBase(UllmannBase const&) = delete;
    UllmannBase& operator=(UllmannBase const&) = delete;
    /// Releases the candidate lists and the tables, or hands them to this
    /// thread's cache of kept tables (see `release_kept_tables`).
    virtual ~UllmannBase();

    /// Releases what this thread holds between searches: the kept tables and
    /// the work areas. Objects still alive keep their own tables.
    ///
    /// A destroyed search's tables are kept per thread, so that the next
    /// search of the same pattern reuses them; a thread keeps at most 8 MiB
    /// of them (the tables kept first make room) and never those of a target
    /// of more than 16,384 nodes. Work areas above 4 MiB are released when a
    /// search ends. So what a thread holds after its searches end is bounded,
    /// whatever the number of patterns it searched; this empties it.
    static void release_kept_tables();
    /// The bytes this thread holds between searches, as counted for those
    /// bounds: the kept tables and the work areas.
    static std::size_t kept_bytes();

    /// Finds nothing, whatever the object's class: leaves `maps` unchanged and
    /// returns 0. Not the search: that is `UllmannSGIso::find_maps`.
    virtual unsigned find_mappings(List<Map>& maps);

    /// Gives every saved table one empty list per pattern node.
    void initialize_M_vec();
    /// Replaces each list of `destination` by the contents of the list in the
    /// same place of `source`, walking both in key order; stops at the shorter.
    static void copy_M(Table const& source, Table& destination);
    /// As above but from the last entries backwards, stopping after the entry
    /// at `last_copied`; copies nothing when `last_copied` is the end.
    static void copy_M(Table const& source, Table& destination, Table::const_iterator last_copied);
    /// Writes `table` to standard output as a 0/1 matrix, one row per pattern
    /// node, one column per target node; a pattern node without an entry gets
    /// a row of zeros.
    void print_M(Table const& table) const;

    /// The pattern graph; not owned.
    PatternGraph const* get_pattern_graph() const { return pattern_graph; }
    /// The target graph; not owned.
    PatternGraph const* get_target_graph() const { return target_graph; }
    /// The pattern's size when this object was built.
    unsigned get_n_pattern_nodes() const { return n_pattern_nodes; }
    /// The current table; after a search, the refined initial table.
    Table const& get_M() const { return M; }
    /// The saved tables, one per search depth.
    std::vector<Table> const& get_M_vec() const { return M_vec; }
    /// The target nodes assigned above the current depth; empty between searches.
    std::vector<Node*> const& get_used_nodes() const { return used_nodes; }
    /// The partial embedding being built; without pairs between searches.
    Map const& get_current_map() const { return current_map; }

protected:
    PatternGraph const* pattern_graph;  // not owned
    PatternGraph const* target_graph;   // not owned
    unsigned n_pattern_nodes;
    Table M;
    // One saved table per depth, so backtracking restores by copying contents
    // into lists that already exist.
    std::vector<Table> M_vec;
    std::vector<Node*> used_nodes;
    Map current_map;

private:
    // Hands the tables to this thread's cache, which may allocate.
    void keep_tables();
};

/// Enumerates every embedding of the pattern into the target: every map that
/// sends each pattern node to a distinct target node equal to it under
/// `Node::operator==` (the wildcard "?" matches) with at least its in- and
/// out-degree, such that for every pattern edge p -> q the target has an edge
/// from p's image to q's image. Edges are matched by existence: parallel
/// pattern edges may share one target edge (the degree bounds still count
/// them), and extra target edges are allowed.
///
/// The search is `find_maps`. The inherited `find_mappings` is not overridden
/// and finds nothing: called through a pointer or reference to `UllmannBase`,
/// it returns 0 without searching.
class UllmannSGIso : public UllmannBase {
public:
    /// A search of `pattern` in `target`; refers to both, owns neither.
    UllmannSGIso(PatternGraph const& pattern, PatternGraph const& target);
    /// Releases the tables (nothing else is owned).
    ~UllmannSGIso() override;

    /// Appends one map per embedding to `maps`, after what it holds, and returns
    /// how many it appended. Pattern nodes are assigned in address order and
    /// candidates tried in reverse target node order, which fixes the order of
    /// the maps.
    /// An empty pattern has exactly one embedding: one map without pairs is appended.
    /// A pattern node with an out-edge to a node outside the pattern has no
    /// candidate, so such a pattern has no embedding (in-edges from outside
    /// only count towards the in-degree bound).
    /// A pattern whose size differs from the one taken at construction, or
    /// that holds a node twice, has no embedding either; nor has a target that
    /// holds a node twice (its table is still built and refined).
    /// The results, and the tables left in `M` and `M_vec`, are those of
    /// `next_node` from depth 0 after `initialize_M_vec`, `build_M0` and
    /// `refine_M`, reached without walking that search's tree.
    /// When memory runs out during the search, nothing escapes: the call
    /// returns 0, `maps` holds exactly what it held before, and the object is
    /// left as a new one (`M` and every saved table without entries), ready
    /// to search again. A search that ran to the end leaves `M` with one
    /// entry per pattern node and finds one map for an empty pattern, so a 0
    /// with an empty `M` for a pattern with nodes is how such a failure shows.
    /// The steps below do not catch allocation failures: they are the plain
    /// level-by-level search, left valid but unspecified by one.
    virtual unsigned find_maps(List<Map>& maps);

    /// Fills `M` with the candidates that pass the type, state and degree
    /// filter, each list in reverse target node order; always true.
    bool build_M0();
    /// Removes candidates that cannot serve their pattern node's out-edges,
    /// until nothing changes; false as soon as a removal empties a list.
    bool refine_M();
    /// Whether `candidate` of `entry`'s pattern node can serve every out-edge
    /// of that node under the current `M`.
    bool refine_M(Table::const_iterator entry, CandidateList::const_iterator candidate) const;
    /// One level of the depth-first search: assigns `entry`'s pattern node at
    /// `depth` and searches below; returns the number of maps appended (0 for a
    /// depth past the last pattern node or an entry at the end of `M`).
    unsigned next_node(unsigned depth, Table::iterator entry, List<Map>& maps);
    /// Moves `position` to the first candidate at or after it that is not
    /// used above this depth; false when it reached `end`.
    bool find_next_match(CandidateList::const_iterator& position,
                         CandidateList::const_iterator end) const;

private:
    // The search of `find_maps`, which may fail to allocate.
    unsigned search_all(List<Map>& maps);
};

/// Appends to `maps` the maps `UllmannSGIso::find_maps` appends for `pattern`
/// in `target`, in the same order, and returns how many. For callers that
/// want the embeddings alone, such as network generation matching rule
/// patterns species after species: no search object is made, so no table is
/// laid out, saved level by level or handed to the thread's cache, which is
/// most of what a search of a small species otherwise costs. When memory
/// runs out, throws std::bad_alloc with `maps` holding what it held before.
unsigned find_all_maps(PatternGraph const& pattern, PatternGraph const& target, List<Map>& maps);

}  // namespace QRTcore
