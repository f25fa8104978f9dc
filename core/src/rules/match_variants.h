#pragma once

// Match variants of a pattern, shared by rules and by the counting of
// observables. Every "!+"/"!?" site of a pattern has a bond node of its own,
// and matching is injective, so two such sites could never be the two ends
// of one bond. Each way of pairing a pattern's wildcard bond nodes gives a
// variant in which each pair is one node; the pattern's matches are those of
// the pattern itself and of all its variants, and no match is one of two
// (a merged pair has one image, an unmerged pair two). The matcher itself
// stays injective.

#include <memory>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"

namespace QRTcore::rule_detail {

/// A pattern with some of its wildcard bond nodes merged in pairs.
struct MatchVariant {
    std::unique_ptr<PatternGraph> graph;
    /// Each variant node's counterparts in the original pattern (two for a
    /// merged pair), by the variant node's index.
    std::vector<std::vector<Node*>> originals;
};

/// What a search for one pattern's embeddings gave.
enum class MatchStatus { found, out_of_memory };

/// Every variant of `pattern`, one per set of disjoint pairs of its wildcard
/// bond nodes (at least one pair); the pattern itself is not among them.
std::vector<MatchVariant> match_variants(PatternGraph const& pattern);

/// Appends one map per embedding of `pattern` in `target` to `maps` and adds
/// their number to `found`. A search that ran out of memory appends nothing
/// and says so, so that it is never taken for "no embedding".
MatchStatus search_embeddings(PatternGraph const& pattern, PatternGraph const& target,
                              List<Map>& maps, unsigned long long& found);

}  // namespace QRTcore::rule_detail
