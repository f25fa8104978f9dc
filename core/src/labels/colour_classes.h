#pragma once

// Colour classes: the nodes grouped by type and state, ranked by the node
// order. Their cells are the partition handed to the engines.

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "qrtcore/pattern_graph.h"
#include "labels/workspace.h"

namespace QRTcore::labelling {

// Whether two states of different type objects or kinds have the same
// content, by the state order. Rare: kept out of line.
bool same_state_by_order(State const& a, State const& b);

// Whether two strings are equal; state labels are a byte or a few, which a
// loop compares without a call.
inline bool same_text(std::string const& a, std::string const& b) {
    std::size_t const length = a.size();
    if (length != b.size()) return false;
    if (length > 8) return std::memcmp(a.data(), b.data(), length) == 0;
    for (std::size_t k = 0; k < length; ++k) {
        if (a[k] != b[k]) return false;
    }
    return true;
}

// Whether two states have the same content (a wildcard is just a label
// here). States of one type object are compared directly, the rest through
// the state order.
inline bool same_state(State const& a, State const& b) {
    if (a.get_type() != b.get_type() || a.get_kind() != b.get_kind()) {
        return same_state_by_order(a, b);
    }
    switch (a.get_kind()) {
        case State::Kind::plain: return true;
        case State::Kind::label:
            return same_text(static_cast<LabelState const&>(a).get_value(),
                             static_cast<LabelState const&>(b).get_value());
        case State::Kind::counter:
            return static_cast<CounterState const&>(a).get_value() ==
                   static_cast<CounterState const&>(b).get_value();
    }
    return false;
}

// Puts the nodes into the strict node order (what a stable sort by
// `Node::less_strict` gives) and fills lab (identity) and ptn (cell ends: a
// cell ends where the order strictly increases). Each node's index names it
// in `ws.indexed` (see Positions): in a graph of `number_by_list_from` nodes
// or more without kept indices its place in `nodes`, with `ws.position_of`
// giving its position, else its position. Without kept indices
// `ws.colour_at` notes each position's colour class. Returns whether
// every cell is a single node, in which case the positions are the
// canonical order and every index is its position.
// Measured on the bench families: below this the nodes sit in the nearest
// caches and numbering them by position directly is cheaper.
constexpr std::size_t number_by_list_from = 512;

bool sort_into_cells(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws);

}  // namespace QRTcore::labelling
