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
// cell ends where the order strictly increases). Each node's index becomes
// its position, which the sparse graph refers to; without kept indices each
// position's colour class is noted too (`ws.colour_at`). Returns whether
// every cell is a single node, in which case those positions are the
// canonical order.
bool sort_into_cells(std::vector<Node*> const& nodes, bool keep_indices, Workspace& ws);

}  // namespace QRTcore::labelling
