#pragma once

// Telling events apart in the mixture. A drawn tuple of embeddings (one per
// reactant pattern) is written as an event code: the rule's items (bonds
// made and broken, states set, deletions, edges) over the mixture's nodes,
// sorted, least over the symmetries of what the rule creates. Two tuples on
// the same complexes with equal codes are one event. The selection draws a
// tuple uniformly and keeps it with probability 1 / (tuples with its code),
// so each event happens at rate k whatever the symmetry or context of the
// rule.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mixture.h"
#include "qrtcore/rule.h"

namespace QRTcore::networkfree_detail {

using EventCode = std::vector<std::array<std::uint64_t, 3>>;

/// One drawn tuple: per reactant pattern, its complex and its embedding's
/// images (a run of the pattern's width in the complex's image list).
struct Draw {
    std::vector<std::size_t> complexes;
    std::vector<Node* const*> images;
};

/// A rule as the selection sees it: its items resolved to places in its
/// patterns' image runs.
class RuleEvents {
public:
    /// `pattern_slots[i]` is the mixture's slot of reactant pattern i.
    RuleEvents(Rule const& rule, std::vector<std::size_t> pattern_slots, Mixture const& mixture);

    Rule const& rule() const { return *rule_ref; }
    std::vector<std::size_t> const& pattern_slots() const { return slots; }
    /// Whether the rule creates molecules, and how many (the cap counts them).
    std::uint64_t created_molecules() const { return created_roots; }
    /// Whether some item makes a bond (the cap checks only such events).
    bool makes_bonds() const { return bonds_made; }

    /// The code of `draw` in `code`; false when the draw changes nothing
    /// (every state it sets is already there), which is no event.
    bool code_of(Draw const& draw, EventCode& code) const;
    /// The tuples over the complexes of `draw` (each pattern in a distinct
    /// one when there are several patterns) whose code is `code`; at least 1
    /// for the draw's own code.
    std::uint64_t count_equivalent(Draw const& draw, EventCode const& code, Mixture const& mixture) const;

private:
    struct Reference {
        std::size_t pattern = 0;
        std::size_t place = 0;         // the node's place in the pattern's image run
        std::uint32_t created = 0;
        bool is_created = false;
    };
    struct Item {
        std::uint64_t head = 0;        // kind and payload
        State const* state = nullptr;  // the state a state item sets
        bool whole_complex = false;    // the reference is the complex, not the node
        bool unordered = false;
        std::uint8_t count = 0;
        std::array<Reference, 2> refs{};
    };

    bool live(Item const& item, Draw const& draw) const;
    std::uint64_t encode(Reference const& ref, bool whole_complex, Draw const& draw,
                         std::vector<std::uint32_t> const& relabel) const;
    bool plausible(std::size_t pattern, std::size_t complex, Node* const* images,
                   std::vector<std::uint64_t> const& touched) const;

    Rule const* rule_ref;
    std::vector<std::size_t> slots;
    std::vector<std::size_t> widths;
    std::vector<Item> items;
    std::vector<std::vector<std::uint32_t>> creation_symmetries;
    std::uint64_t created_roots = 0;
    bool bonds_made = false;
    std::vector<std::size_t> anchors;  // per pattern, a place a non-state item changes, or SIZE_MAX

    // Scratch of the selection, kept to spare an allocation per draw (one
    // trajectory uses its rules from one thread).
    mutable EventCode scratch_candidate;
    mutable EventCode scratch_code;
    mutable std::vector<std::size_t> scratch_sorted;
    mutable std::vector<std::size_t> scratch_complexes;
    mutable std::vector<std::uint64_t> scratch_touched;
    mutable std::vector<std::pair<Node*, std::size_t>> scratch_nodes;
    mutable std::vector<std::vector<std::pair<std::size_t, Node* const*>>> scratch_candidates;
    mutable std::vector<std::vector<Node*>> scratch_found;
    mutable std::vector<std::size_t> scratch_owner;
    mutable Draw scratch_trial;
};

}  // namespace QRTcore::networkfree_detail
