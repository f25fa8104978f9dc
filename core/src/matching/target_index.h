#pragma once

// The target's nodes numbered by address, and its edges by number: the
// searches test flags and rows of numbers instead of walking node lists.
// The lookups are called per candidate, so they are defined here.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "containers/open_addressing_table.h"
#include "matching/candidate_lists.h"
#include "qrtcore/node.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::matching_detail {

// Numbers nodes 0, 1, 2, ... by address.
class NodeNumbers {
public:
    void reset(std::size_t expected) {
        table.reset(expected);
        count = 0;
    }
    // Gives `node` the next number; false if it has one already.
    bool add(Node const* node) {
        if (!table.insert(node, count).second) return false;
        ++count;
        return true;
    }
    std::size_t bytes() const { return table.bytes(); }

    // The number of `node`, or -1 when it has none.
    int find(Node const* node) const {
        std::size_t const slot = table.find(node);
        return slot == Table::no_slot ? -1 : table.value(slot);
    }

private:
    using Table = detail::OpenAddressingTable<Node const*, int>;
    Table table;
    int count = 0;
};

// Neighbour lists by number, one row per numbered node, in a single array.
struct Adjacency {
    std::vector<int> begin;
    std::vector<int> entries;

    int const* row(int n) const { return entries.data() + begin[n]; }
    int const* row_end(int n) const { return entries.data() + begin[n + 1]; }
    int degree(int n) const { return begin[n + 1] - begin[n]; }
    std::size_t bytes() const { return heap_bytes(begin, entries); }
};

// The nodes that can be candidates, numbered, with their edges among them.
class TargetIndex {
public:
    // Numbers the target's nodes in reverse node order, the order of every
    // list of the initial table; false when the target holds a node twice.
    bool number_target(PatternGraph const& target);

    // Numbers the distinct nodes of the table's lists, in order of appearance.
    void number_listed(UllmannBase::Table const& M);

    int size() const { return static_cast<int>(nodes.size()); }
    std::size_t bytes() const {
        return numbers.bytes() + out_edges.bytes() + in_edges.bytes() +
               heap_bytes(nodes, listed, fill_position);
    }
    int number(Node const* node) const { return numbers.find(node); }
    Node* node(int number) const { return nodes[number]; }
    // Valid after `build_adjacency`.
    Adjacency const& out() const { return out_edges; }
    Adjacency const& in() const { return in_edges; }

    // The edges from the nodes of the lists of `M` to numbered nodes, by
    // number: only those are ever read. The refinement reads out-edges only,
    // so the in-edges are those out-edges reversed.
    void build_adjacency(UllmannBase::Table const& M);

private:
    NodeNumbers numbers;
    std::vector<Node*> nodes;  // by number; not owned
    Adjacency out_edges, in_edges;
    std::vector<char> listed;
    std::vector<int> fill_position;
};

}  // namespace QRTcore::matching_detail
