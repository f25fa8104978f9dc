#pragma once

// The text of each colour class's nodes (":" + type name + state label),
// kept per type and state between calls where it follows from them alone.

#include <cstddef>
#include <typeinfo>
#include <vector>

#include "qrtcore/pattern_graph.h"
#include "labels/colour_classes.h"
#include "labels/workspace.h"

namespace QRTcore::labelling {

/// Writes the text of nodes of `type` in `state` into `buffer` from
/// `offset`, leaving a chunk of slack after it; returns its length.
std::size_t write_class_text(std::vector<char>& buffer, std::size_t offset, NodeType const& type,
                             State const& state);

/// Keeps a new text for nodes of the chain's type in `state`, of which the
/// type has `kept_count` already; returns it, or `none` if it cannot be kept.
std::size_t keep_text(TypeChain& chain, State const& state, std::type_info const* state_class,
                      std::size_t kept_count, Workspace& ws);

// Whether `kept` is the text for `state`, whose class is `state_class`.
inline bool is_text_for(KeptText const& kept, std::type_info const* state_class, State const& state) {
    if (kept.state_class != state_class || kept.state_type != state.get_type()) return false;
    // The classes match, and a kept class is one of the library's own.
    switch (state.get_kind()) {
        case State::Kind::plain: return true;
        case State::Kind::label:
            return same_text(kept.label, static_cast<LabelState const&>(state).get_value());
        case State::Kind::counter:
            return kept.counter == static_cast<CounterState const&>(state).get_value();
    }
    return false;
}

/// The kept text for nodes of the chain's type in `state`, written and kept
/// now if there is none yet; `none` if it cannot be kept, in which case it is
/// written for the call alone (see `prepare_class_texts`). Runs for every
/// class of every call, and almost always finds the text: inline.
inline std::size_t kept_text_of(TypeChain& chain, State const& state, Workspace& ws) {
    std::type_info const* const state_class = &typeid(state);
    std::size_t kept_count = 0;
    for (std::size_t k = chain.first_kept_text; k != none; k = ws.kept_texts[k].next) {
        if (is_text_for(ws.kept_texts[k], state_class, state)) return k;
        ++kept_count;
    }
    return keep_text(chain, state, state_class, kept_count, ws);
}

}  // namespace QRTcore::labelling
