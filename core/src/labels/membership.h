#pragma once

// Which neighbours belong to the graph being labelled, and where they stand
// among the sorted nodes.

#include "qrtcore/node.h"

namespace QRTcore::labelling {

// A node of the graph has its position among the sorted nodes as its index
// while the sparse graph is built, and its canonical index while the label
// is written; a neighbour outside the graph (a caller's broken edge) has any
// index at all. Such an edge is left out of both the order and the label,
// as copying leaves it out: an index is trusted only if it is in range and
// names the neighbour itself. `at` maps an index to a sorted position.
struct Membership {
    Node* const* sorted;
    int const* at;  // null: the index is the sorted position
    unsigned n;

    /// The index of `node` if it is a node of the graph, else -1.
    int index_of(Node const* node) const {
        int const index = node->get_index();
        unsigned const i = static_cast<unsigned>(index);
        if (i >= n) return -1;
        return sorted[at == nullptr ? i : static_cast<unsigned>(at[i])] == node ? index : -1;
    }
};

// While the order is found, a node's index names it in `by_index`: in a
// large graph without kept indices its place in the graph's list (set while
// the classes are found, when the node is read anyway), else its sorted
// position. The sparse graph wants sorted positions, which `position_of`
// gives for a list place (null: the index is the position). In a graph too
// large for the nearest caches this spares a pass writing every node: the
// nodes are scattered in memory, the arrays are not.
struct Positions {
    Node* const* by_index;
    int const* position_of;
    unsigned n;

    /// The sorted position of `node` if it is a node of the graph, else -1;
    /// `by_list` tells whether `position_of` is set, for hot loops that know.
    template <bool by_list>
    int position_as(Node const* node) const {
        unsigned const i = static_cast<unsigned>(node->get_index());
        if (i >= n || by_index[i] != node) return -1;
        return by_list ? position_of[i] : static_cast<int>(i);
    }

    int position(Node const* node) const {
        return position_of != nullptr ? position_as<true>(node) : position_as<false>(node);
    }
};

}  // namespace QRTcore::labelling
