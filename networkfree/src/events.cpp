/*
 * Gives a drawn tuple of pattern embeddings a code that is equal for tuples making the same event,
 * and counts how many tuples share it. The constructor turns the rule's analysed changes into
 * items that refer to nodes by pattern and place, so the same items can be read through the images
 * of whichever draw is passed. Call code_of first and hand its result to count_equivalent with the
 * same draw, before the mixture changes, because codes hold node addresses and complex slots. Both
 * methods are const but work in shared scratch members, so calls on one object must not overlap.
 */
#include "events.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

#include "qrtcore/cascading_deletions.h"
#include "qrtcore/transformations.h"
#include "rules/rule_analysis.h"

namespace QRTcore::networkfree_detail {

namespace {

using Kind = rule_detail::EventItem::Kind;

// Created nodes and whole complexes are told from node addresses by their
// top bits, which no user-space address has.
constexpr std::uint64_t CREATED_TAG = std::uint64_t{1} << 63;
constexpr std::uint64_t COMPLEX_TAG = std::uint64_t{1} << 62;

// The molecules a rule creates: created nodes no added edge points to.
std::uint64_t created_molecules_of(Rule const& rule) {
    std::set<Node const*> created;
    std::set<Node const*> pointed_to;
    for (auto const& step : rule.get_steps()) {
        if (auto const* add = dynamic_cast<AddNode const*>(step.get())) created.insert(add->get_pointer());
        if (auto const* edge = dynamic_cast<AddEdge const*>(step.get())) pointed_to.insert(edge->get_node2());
    }
    std::uint64_t roots = 0;
    // An added edge may also point to a matched node, so only the created ones are looked up.
    // Three created nodes, two of them targets of added edges, give one root.
    for (Node const* node : created) roots += pointed_to.count(node) == 0 ? 1 : 0;
    return roots;
}

}  // namespace

// Slot i of `pattern_slots` must be the mixture's pattern for reactant i, listing the same node
// objects that the rule's analysis refers to; otherwise the place lookup below throws.
RuleEvents::RuleEvents(Rule const& rule, std::vector<std::size_t> pattern_slots, Mixture const& mixture)
    : rule_ref(&rule), slots(std::move(pattern_slots)) {
    auto const& reactants = rule.get_reactants();
    std::vector<std::unordered_map<Node const*, std::size_t>> place_of(reactants.size());
    for (std::size_t i = 0; i < reactants.size(); ++i) {
        std::vector<Node*> const& nodes = mixture.patterns()[slots[i]].nodes;
        widths.push_back(nodes.size());
        for (std::size_t k = 0; k < nodes.size(); ++k) place_of[i][nodes[k]] = k;
    }
    auto const& analysis = rule.get_analysis();
    for (rule_detail::EventItem const& source : analysis.get_items()) {
        Item item;
        // The kind sits above the 32 low bits that take the payload, so one comparison covers
        // both: kind 2 with payload 5 becomes 2 * 2^32 + 5.
        item.head = (static_cast<std::uint64_t>(source.kind) << 32) | source.payload;
        item.state = source.state;
        item.whole_complex = source.kind == Kind::complex_deleted;
        item.unordered = source.unordered;
        item.count = source.count;
        for (std::size_t r = 0; r < source.count; ++r) {
            Reference& ref = item.refs[r];
            if (source.refs[r].node == nullptr) {
                ref.is_created = true;
                ref.created = source.refs[r].created;
            } else {
                ref.pattern = source.refs[r].pattern;
                ref.place = place_of[ref.pattern].at(source.refs[r].node);
            }
        }
        bonds_made = bonds_made || source.kind == Kind::bond_made;
        items.push_back(item);
    }
    // Per pattern, a place an item changes (not a whole complex): the
    // embeddings that could make an equal code hold a changed node there.
    anchors.assign(reactants.size(), SIZE_MAX);
    for (Item const& item : items) {
        for (std::size_t r = 0; r < item.count; ++r) {
            Reference const& ref = item.refs[r];
            // State items cannot serve as anchors: where the site already has the state, the item
            // drops out of the code and its node is missing from the changed nodes the search
            // starts from. A pattern left at SIZE_MAX is searched through the complexes' full
            // lists.
            if (ref.is_created || item.whole_complex || item.state != nullptr) continue;
            if (anchors[ref.pattern] == SIZE_MAX) anchors[ref.pattern] = ref.place;
        }
    }
    // One buffer per pattern, because the candidates of count_equivalent keep pointers into it
    // while the later patterns are searched.
    scratch_found.resize(reactants.size());
    creation_symmetries = analysis.get_creation_symmetries();
    created_roots = created_molecules_of(rule);
}

bool RuleEvents::live(Item const& item, Draw const& draw) const {
    // Setting a state a site already has changes nothing, as in the network.
    if (item.state == nullptr) return true;
    Node const* image = draw.images[item.refs[0].pattern][item.refs[0].place];
    return image->get_state()->get_label() != item.state->get_label();
}

std::uint64_t RuleEvents::encode(Reference const& ref, bool whole_complex, Draw const& draw,
                                 std::vector<std::uint32_t> const& relabel) const {
    if (ref.is_created) return CREATED_TAG | relabel[ref.created];
    if (whole_complex) return COMPLEX_TAG | draw.complexes[ref.pattern];
    return reinterpret_cast<std::uintptr_t>(draw.images[ref.pattern][ref.place]);
}

// The items are encoded once per relabelling of the created nodes and the smallest sorted list is
// kept, so the numbering of interchangeable nodes does not matter. If created 0 and 1 are
// interchangeable, bonding 0 to A and 1 to B gives the same code as 1 to A and 0 to B. Returns
// false when the draw changes nothing.
bool RuleEvents::code_of(Draw const& draw, EventCode& code) const {
    code.clear();
    // Reads the first relabelling, so the list must hold at least one even for a rule that creates
    // nothing; its length is then zero.
    bool changes = creation_symmetries.front().size() > 0;
    EventCode& candidate = scratch_candidate;
    for (std::vector<std::uint32_t> const& relabel : creation_symmetries) {
        candidate.clear();
        for (Item const& item : items) {
            if (!live(item, draw)) continue;
            changes = true;
            std::array<std::uint64_t, 3> encoded{item.head, 0, 0};
            for (std::size_t r = 0; r < item.count; ++r) {
                encoded[1 + r] = encode(item.refs[r], item.whole_complex, draw, relabel);
            }
            if (item.unordered && encoded[1] > encoded[2]) std::swap(encoded[1], encoded[2]);
            candidate.push_back(encoded);
        }
        std::sort(candidate.begin(), candidate.end());
        if (code.empty() || candidate < code) code.swap(candidate);
    }
    // Context patterns are part of the event: the same change made with
    // another complex in the context is another event (the network counts
    // it on other reactant instances).
    std::vector<std::size_t>& complexes = scratch_sorted;
    complexes = draw.complexes;
    std::sort(complexes.begin(), complexes.end());
    // Sorted slots make the order of the reactants irrelevant: draws on complexes (7, 3) and (3,
    // 7) both end in 3, 7. The all-ones first word marks these entries as complexes rather than
    // items.
    for (std::size_t slot : complexes) code.push_back({~std::uint64_t{0}, slot, 0});
    return changes;
}

// A cheap filter that needs `touched` sorted. Passing it is necessary but not sufficient for an
// equal code; code_of decides on the whole tuple. A pattern that no item refers to passes with
// each of its embeddings.
bool RuleEvents::plausible(std::size_t pattern, std::size_t complex, Node* const* images,
                           std::vector<std::uint64_t> const& touched) const {
    for (Item const& item : items) {
        if (item.state != nullptr && item.refs[0].pattern == pattern &&
            images[item.refs[0].place]->get_state()->get_label() == item.state->get_label()) {
            continue;
        }
        for (std::size_t r = 0; r < item.count; ++r) {
            Reference const& ref = item.refs[r];
            if (ref.is_created || ref.pattern != pattern) continue;
            std::uint64_t const value = item.whole_complex
                                            ? (COMPLEX_TAG | complex)
                                            : reinterpret_cast<std::uintptr_t>(images[ref.place]);
            if (!std::binary_search(touched.begin(), touched.end(), value)) return false;
        }
    }
    return true;
}

std::uint64_t RuleEvents::count_equivalent(Draw const& draw, EventCode const& code,
                                           Mixture const& mixture) const {
    std::size_t const n = slots.size();
    std::vector<std::size_t>& complexes = scratch_complexes;
    complexes = draw.complexes;
    std::sort(complexes.begin(), complexes.end());
    complexes.erase(std::unique(complexes.begin(), complexes.end()), complexes.end());
    std::vector<std::uint64_t>& touched = scratch_touched;
    touched.clear();
    for (auto const& encoded : code) {
        touched.push_back(encoded[1]);
        touched.push_back(encoded[2]);
    }
    std::sort(touched.begin(), touched.end());
    // The nodes the draw's items change, with their complexes: an equal
    // code changes the same ones.
    std::vector<std::pair<Node*, std::size_t>>& nodes = scratch_nodes;
    nodes.clear();
    for (Item const& item : items) {
        if (item.whole_complex || !live(item, draw)) continue;
        for (std::size_t r = 0; r < item.count; ++r) {
            Reference const& ref = item.refs[r];
            if (ref.is_created) continue;
            std::pair<Node*, std::size_t> const entry{draw.images[ref.pattern][ref.place], draw.complexes[ref.pattern]};
            // A node changed by two items must be listed once, or the walk from it would find the
            // same embeddings twice and raise the count.
            if (std::find(nodes.begin(), nodes.end(), entry) == nodes.end()) nodes.push_back(entry);
        }
    }
    // Per pattern, the embeddings on the draw's complexes that could be part
    // of an equal code: every node they would change is one the code
    // changes. A pattern with a node an item changes finds them by walking
    // out from the changed nodes; another one reads the complexes' lists.
    std::vector<std::vector<std::pair<std::size_t, Node* const*>>>& candidates = scratch_candidates;
    candidates.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        candidates[i].clear();
        LocalPattern const* local = mixture.patterns()[slots[i]].local.get();
        if (local != nullptr && anchors[i] != SIZE_MAX) {
            std::vector<Node*>& found = scratch_found[i];
            found.clear();
            std::vector<std::size_t>& owner = scratch_owner;
            owner.clear();
            for (auto const& [node, slot] : nodes) {
                local->anchored(anchors[i], node, found);
                // `found` grows with each node, and resize gives the slot to the new embeddings
                // only: at width 3, growth from 6 to 12 nodes adds owners 2 and 3 and leaves 0 and
                // 1 as they were.
                owner.resize(found.size() / widths[i], slot);
            }
            // Pointers into `found` are taken only after the last search, since growing it may
            // move its storage.
            for (std::size_t k = 0; k < owner.size(); ++k) {
                Node* const* images = found.data() + k * widths[i];
                if (plausible(i, owner[k], images, touched)) candidates[i].emplace_back(owner[k], images);
            }
            continue;
        }
        for (std::size_t slot : complexes) {
            std::vector<Node*> const& images = mixture.at(slot).images[slots[i]];
            for (std::size_t start = 0; start < images.size(); start += widths[i]) {
                if (plausible(i, slot, images.data() + start, touched)) {
                    candidates[i].emplace_back(slot, images.data() + start);
                }
            }
        }
    }
    Draw& trial = scratch_trial;
    trial.complexes.resize(n);
    trial.images.resize(n);
    EventCode& trial_code = scratch_code;
    std::uint64_t equal = 0;
    std::vector<std::size_t> at(n, 0);
    // An odometer over the candidates, patterns in distinct complexes.
    for (std::size_t i = 0; i < n; ++i) {
        if (candidates[i].empty()) return 1;
    }
    while (true) {
        bool distinct = true;
        for (std::size_t i = 0; i < n; ++i) {
            trial.complexes[i] = candidates[i][at[i]].first;
            trial.images[i] = candidates[i][at[i]].second;
            for (std::size_t j = 0; j < i && distinct; ++j) distinct = trial.complexes[j] != trial.complexes[i];
        }
        // The code is built only for tuples in distinct complexes. `trial_code` overwrites
        // scratch_code here, so the caller's `code` must live elsewhere.
        if (distinct && code_of(trial, trial_code) && trial_code == code) ++equal;
        std::size_t i = n;
        // The last pattern advances fastest and carries to the one before it; a carry out of
        // pattern 0 ends the count. With 2 and 3 candidates, six tuples are tried.
        while (i > 0) {
            --i;
            if (++at[i] < candidates[i].size()) break;
            at[i] = 0;
            if (i == 0) return std::max<std::uint64_t>(equal, 1);
        }
        // Without reactants the carry loop never runs and so never returns; the single empty tuple
        // counts as one.
        if (n == 0) return 1;
    }
}

}  // namespace QRTcore::networkfree_detail
