#pragma once

#include <map>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"

namespace QRTcore {

class Node;
class PatternGraph;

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
    using CandidateList = std::vector<Node*>;
    /// Candidate table: pattern node (not owned) to its candidates, in order of
    /// the pattern node's address; each table owns its lists and shares none.
    using Table = std::map<Node*, CandidateList>;

    /// A search of `pattern` in `target`; refers to both, owns neither.
    UllmannBase(PatternGraph const& pattern, PatternGraph const& target);
    UllmannBase(UllmannBase const&) = delete;
    UllmannBase& operator=(UllmannBase const&) = delete;
    /// Releases the candidate lists and the tables.
    virtual ~UllmannBase();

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
};

}  // namespace QRTcore
