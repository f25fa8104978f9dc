#pragma once

// What a rule's matching and event counting need, worked out once when the
// rule is built:
//
// - Match variants. Every "!+"/"!?" site of a pattern has a bond node of its
//   own, and matching is injective, so two such sites could never be the two
//   ends of one bond. Each way of pairing a pattern's wildcard bond nodes
//   gives a variant in which each pair is one node; the pattern's embeddings
//   are those of all variants, each translated back to the pattern's nodes
//   (both nodes of a pair to the one image). The matcher itself stays
//   injective.
// - The event shape. What one application does, as items over the nodes it
//   touches (bonds made and broken, states set, edges, deletions), so that
//   two applications can be compared as events without applying them.
// - The symmetries of what the rule creates: permutations of its created
//   nodes that leave the creation as it was, so that creating two identical
//   molecules and attaching them in either order is one event.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/states.h"
#include "qrtcore/transformations.h"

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

/// One thing an application does, over at most two node references.
struct EventItem {
    enum class Kind : std::uint8_t {
        bond_made,
        bond_broken,
        edge_added,
        edge_deleted,
        state_set,
        node_deleted,
        subtree_deleted,
        complex_deleted,
        other
    };
    /// A reference: a node of reactant pattern `pattern`, or created node `created`.
    struct Reference {
        std::size_t pattern = 0;
        Node* node = nullptr;  // null for a created node
        std::uint32_t created = 0;
    };
    Kind kind = Kind::other;
    std::uint32_t payload = 0;  // the state set; for other steps, their position
    State const* state = nullptr;  // the state set, owned by the step
    std::uint8_t count = 0;     // references used
    bool unordered = false;     // the two references are interchangeable (a bond)
    std::array<Reference, 2> refs{};
};

/// One item as compared: kind and payload, then its two references encoded.
using EncodedItem = std::array<std::uint64_t, 3>;
/// An event: its items, sorted.
using EventCode = std::vector<EncodedItem>;

class RuleAnalysis {
public:
    RuleAnalysis(std::vector<std::unique_ptr<PatternGraph>> const& patterns,
                 std::vector<std::unique_ptr<Transformation>> const& steps);
    ~RuleAnalysis();

    /// Appends the embeddings of pattern `i` (whose node set is `pattern`) in
    /// `target` to `maps`, every variant's, keyed by the pattern's own nodes.
    MatchStatus find_embeddings(std::size_t i, PatternGraph const& pattern,
                                PatternGraph const& target, List<Map>& maps) const;

    /// The items of every application that touch a reactant node.
    std::vector<EventItem> const& get_items() const { return items; }
    /// Permutations of the created nodes that leave the creation unchanged,
    /// the identity first.
    std::vector<std::vector<std::uint32_t>> const& get_creation_symmetries() const {
        return creation_symmetries;
    }
    /// Whether the rule creates nodes: then every application does something.
    bool creates() const { return creation_symmetries.front().size() > 0; }
    /// Empty, or why the rule's events cannot be told apart (too symmetric a creation).
    std::string const& get_fault() const { return fault; }

private:
    void describe_steps(std::vector<std::unique_ptr<PatternGraph>> const& patterns,
                        std::vector<std::unique_ptr<Transformation>> const& steps);
    void find_creation_symmetries(std::vector<std::unique_ptr<Transformation>> const& steps);

    std::vector<std::vector<MatchVariant>> variants;  // per pattern; the pattern itself not among them
    std::vector<EventItem> items;
    std::vector<std::vector<std::uint32_t>> creation_symmetries;
    std::string fault;
};

}  // namespace QRTcore::rule_detail
