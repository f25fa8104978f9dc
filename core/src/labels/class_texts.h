#pragma once

// The text of each colour class's nodes (":" + type name + state label),
// kept per type and state between calls where it follows from them alone.

#include <cstddef>
#include <vector>

#include "qrtcore/pattern_graph.h"
#include "labels/workspace.h"

namespace QRTcore::labelling {

/// Writes the text of nodes of `type` in `state` into `buffer` from
/// `offset`, leaving a chunk of slack after it; returns its length.
std::size_t write_class_text(std::vector<char>& buffer, std::size_t offset, NodeType const& type,
                             State const& state);

/// The kept text for nodes of the chain's type in `state`, written and kept
/// now if there is none yet; `none` if it cannot be kept.
std::size_t kept_text_of(TypeChain& chain, State const& state, Workspace& ws);

}  // namespace QRTcore::labelling
