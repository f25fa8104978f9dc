// A rule's match variants, event items and creation symmetries (see the
// header for what each is for).

#include "rules/rule_analysis.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <utility>

#include "qrtcore/builtins.h"
#include "qrtcore/cascading_deletions.h"
#include "qrtcore/rule.h"
#include "qrtcore/states.h"
#include "qrtcore/ullmann.h"

namespace QRTcore::rule_detail {

namespace {

// Creations with more symmetries than this are refused: each event would be
// compared under every one of them.
constexpr std::size_t MOST_CREATION_SYMMETRIES = 40320;

// Gives a text the next free number, or the number it already has. The map's size is read before
// the insertion and `emplace` leaves an existing entry alone, so "P", "U", "P" give 0, 1, 0.
std::uint32_t intern(std::map<std::string, std::uint32_t>& ids, std::string const& text) {
    return ids.emplace(text, static_cast<std::uint32_t>(ids.size())).first->second;
}

}  // namespace

RuleAnalysis::RuleAnalysis(std::vector<std::unique_ptr<PatternGraph>> const& patterns,
                           std::vector<std::unique_ptr<Transformation>> const& steps) {
    // `variants[i]` belongs to `patterns[i]`; `find_embeddings` relies on the two sharing their
    // index.
    variants.reserve(patterns.size());
    for (auto const& pattern : patterns) variants.push_back(match_variants(*pattern));
    // Must run before `find_creation_symmetries`, which reads `items` to decide whether any
    // symmetry beyond the identity is worth listing.
    describe_steps(patterns, steps);
    find_creation_symmetries(steps);
}

RuleAnalysis::~RuleAnalysis() = default;

// Searches the pattern itself first, then its variants, whose results are rewritten in terms of
// the pattern's own nodes. `pattern` has to be the one given to the constructor at index `i`,
// because the nodes in `originals` are the keys of the maps made here.
MatchStatus RuleAnalysis::find_embeddings(std::size_t i, PatternGraph const& pattern,
                                          PatternGraph const& target, List<Map>& maps) const {
    // One count is handed on from search to search and is not set back to zero between the pattern
    // and its variants.
    unsigned long long found = 0;
    if (search_embeddings(pattern, target, maps, found) == MatchStatus::out_of_memory) {
        return MatchStatus::out_of_memory;
    }
    // `Map` is built from non-const graph pointers; this method changes neither graph through
    // them.
    auto* source = const_cast<PatternGraph*>(&pattern);
    auto* image_graph = const_cast<PatternGraph*>(&target);
    for (MatchVariant const& variant : variants[i]) {
        List<Map> found_maps;
        if (search_embeddings(*variant.graph, target, found_maps, found) == MatchStatus::out_of_memory) {
            // `maps` may already hold embeddings from the earlier searches. They are not taken
            // back, so a caller that sees `out_of_memory` must discard the list.
            return MatchStatus::out_of_memory;
        }
        for (Map const* found_map : found_maps) {
            Map translated(source, image_graph);
            // `originals` goes by the variant node's index, so this counter is right as long as
            // the graph is iterated in index order.
            std::size_t place = 0;
            for (Node* copy : *variant.graph) {
                Node* image = found_map->mapf(copy);
                // A merged node has two originals, and both get its image: a node standing for b1
                // and b2 and matched to x gives b1 -> x and b2 -> x. The translated map is
                // therefore not injective, although the search was.
                for (Node* original : variant.originals[place]) translated.insert(original, image);
                ++place;
            }
            maps.push_back(translated);
        }
    }
    return MatchStatus::found;
}

void RuleAnalysis::describe_steps(std::vector<std::unique_ptr<PatternGraph>> const& patterns,
                                  std::vector<std::unique_ptr<Transformation>> const& steps) {
    std::unordered_map<Node const*, std::size_t> pattern_of;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        for (Node const* node : *patterns[i]) pattern_of[node] = i;
    }
    std::unordered_map<Node const*, std::uint32_t> created_id;
    // Ids follow the order of the AddNode steps, the order in which `find_creation_symmetries`
    // lists its templates. A creation symmetry is later indexed by these ids, so the two
    // numberings must stay the same.
    for (auto const& step : steps) {
        if (auto const* add = dynamic_cast<AddNode const*>(step.get())) {
            created_id.emplace(add->get_pointer(), static_cast<std::uint32_t>(created_id.size()));
        }
    }
    std::map<std::string, std::uint32_t> state_ids;
    // A reference the items can compare: a pattern node, a created node, or
    // neither (a null or foreign reference, the same in every application).
    auto const reference = [&](Node* node, EventItem::Reference& ref) {
        // The return value says whether the node belongs to a reactant pattern. For other nodes
        // `ref.node` stays null and `created` tells a created node from a foreign one, which gets
        // UINT32_MAX.
        auto const in_pattern = pattern_of.find(node);
        if (in_pattern != pattern_of.end()) {
            ref.pattern = in_pattern->second;
            ref.node = node;
            return true;
        }
        auto const created = created_id.find(node);
        ref.created = created != created_id.end() ? created->second : UINT32_MAX;
        return false;
    };
    auto const add_item = [&](EventItem::Kind kind, std::uint32_t payload, bool unordered,
                              std::vector<Node*> const& nodes) {
        // Items hold two references, so a longer list is cut into pairs with the same kind and
        // payload: five nodes give items of 2, 2 and 1 references, and an empty list gives none.
        for (std::size_t from = 0; from < nodes.size(); from += 2) {
            EventItem item;
            item.kind = kind;
            item.payload = payload;
            item.unordered = unordered;
            item.count = static_cast<std::uint8_t>(std::min<std::size_t>(2, nodes.size() - from));
            bool touches_reactant = false;
            for (std::uint8_t r = 0; r < item.count; ++r) {
                // `|=` does not short-circuit, which matters here: `reference` also fills
                // `item.refs[r]`, and the second reference has to be filled even when the first
                // one is a reactant node.
                touches_reactant |= reference(nodes[from + r], item.refs[r]);
            }
            // An item over created nodes only is the same in every application.
            if (touches_reactant) items.push_back(item);
        }
    };
    using Kind = EventItem::Kind;
    for (std::size_t s = 0; s < steps.size(); ++s) {
        Transformation const* step = steps[s].get();
        if (auto const* bond = dynamic_cast<AddBond const*>(step)) {
            add_item(Kind::bond_made, 0, true, {bond->get_node1(), bond->get_node2()});
        } else if (auto const* unbond = dynamic_cast<DeleteBond const*>(step)) {
            add_item(Kind::bond_broken, 0, true, {unbond->get_node1(), unbond->get_node2()});
        } else if (auto const* edge = dynamic_cast<AddEdge const*>(step)) {
            add_item(Kind::edge_added, 0, false, {edge->get_node1(), edge->get_node2()});
        } else if (auto const* cut = dynamic_cast<DeleteEdge const*>(step)) {
            add_item(Kind::edge_deleted, 0, false, {cut->get_node1(), cut->get_node2()});
        } else if (auto const* change = dynamic_cast<ChangeState const*>(step)) {
            // `add_item` drops an item over a created node. Without comparing the sizes, the state
            // would then be attached to whatever item came before.
            std::size_t const before = items.size();
            // The payload is numbered by the state's label, so two steps that set the same label
            // compare as equal even if they hold different State objects.
            add_item(Kind::state_set, intern(state_ids, change->get_state()->get_label()), false,
                     {change->get_node()});
            if (items.size() > before) items.back().state = change->get_state();
        } else if (auto const* subtree = dynamic_cast<DeleteSubtree const*>(step)) {
            add_item(Kind::subtree_deleted, 0, false, {subtree->get_node()});
        } else if (auto const* complex = dynamic_cast<DeleteConnected const*>(step)) {
            add_item(Kind::complex_deleted, 0, false, {complex->get_node()});
        } else if (auto const* gone = dynamic_cast<DeleteNode const*>(step)) {
            add_item(Kind::node_deleted, 0, false, {gone->get_node()});
        } else if (dynamic_cast<AddNode const*>(step) == nullptr) {
            // A step of a kind defined elsewhere: its references in order, and
            // its place, so that it is never taken for another step.
            std::vector<Node*> center;
            step->get_center(center);
            add_item(Kind::other, static_cast<std::uint32_t>(s), false, center);
        }
    }
}

void RuleAnalysis::find_creation_symmetries(
    std::vector<std::unique_ptr<Transformation>> const& steps) {
    std::vector<Node const*> templates;
    for (auto const& step : steps) {
        if (auto const* add = dynamic_cast<AddNode const*>(step.get())) {
            templates.push_back(add->get_pointer());
        }
    }
    std::vector<std::uint32_t> identity(templates.size());
    std::iota(identity.begin(), identity.end(), 0u);
    // Goes in before either early return below, since `creates()` reads the size of the first
    // permutation. For a rule without AddNode steps that permutation is empty and `creates()` is
    // false.
    creation_symmetries.push_back(identity);
    // Symmetries matter only to items that attach created nodes to reactant
    // nodes; without such items ("0 -> A + A + A") the identity is all.
    bool const attached = std::any_of(items.begin(), items.end(), [](EventItem const& item) {
        // The range stops at `item.count`: an unused slot has a null node and `created` 0, and
        // would pass for created node 0.
        return std::any_of(item.refs.begin(), item.refs.begin() + item.count,
                           [](EventItem::Reference const& ref) {
                               return ref.node == nullptr && ref.created != UINT32_MAX;
                           });
    });
    if (templates.size() < 2 || !attached) return;
    // The created nodes as a graph of their own: their edges and bonds among
    // themselves, states as set. Its automorphisms with equal states that
    // also keep every other step among created nodes are the symmetries.
    PatternGraph creation;
    std::unordered_map<Node const*, Node*> copy_of;
    std::unordered_map<Node const*, std::uint32_t> id_of_copy;
    for (std::uint32_t id = 0; id < templates.size(); ++id) {
        // Clones are linked here, so the nodes held by the steps get no edges from this
        // comparison.
        Node* copy = templates[id]->clone();
        creation.add_node(copy);
        copy_of[templates[id]] = copy;
        id_of_copy[copy] = id;
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bonds;
    std::uint32_t const none = UINT32_MAX;
    auto const id_of = [&](Node const* node) {
        auto const found = copy_of.find(node);
        return found == copy_of.end() ? none : id_of_copy.at(found->second);
    };
    for (auto const& step : steps) {
        if (auto const* edge = dynamic_cast<AddEdge const*>(step.get())) {
            // Edges with an end outside the creation are left out. Those that reach a reactant
            // node are event items, and are compared under the permutations when an event is
            // encoded.
            if (id_of(edge->get_node1()) != none && id_of(edge->get_node2()) != none) {
                creation.add_edge(copy_of.at(edge->get_node1()), copy_of.at(edge->get_node2()));
            }
        } else if (auto const* bond = dynamic_cast<AddBond const*>(step.get())) {
            std::uint32_t const a = id_of(bond->get_node1());
            std::uint32_t const b = id_of(bond->get_node2());
            // Stored with the lower id first, so that a bond between 3 and 1 equals one between 1
            // and 3 when the lists are compared below.
            if (a != none && b != none) bonds.push_back(std::minmax(a, b));
        }
    }
    std::sort(bonds.begin(), bonds.end());
    // nauty's group size bounds the symmetries kept below (they also keep the
    // bonds), so a creation too symmetric is refused before any is listed.
    if (automorphism_group_size(creation) > static_cast<double>(MOST_CREATION_SYMMETRIES)) {
        // The list holds just the identity at this point. `apply_all` looks at the fault before it
        // encodes anything, so events are not compared with this short list.
        fault = "the molecules it creates have more than " +
                std::to_string(MOST_CREATION_SYMMETRIES) +
                " symmetries; its events cannot be told apart";
        return;
    }
    List<Map> maps;
    // An injective map of a graph into itself uses each node once as an image, so what the search
    // returns can be written as permutations of the created ids.
    UllmannSGIso search(creation, creation);
    search.find_maps(maps);
    for (Map const* map : maps) {
        std::vector<std::uint32_t> permutation(templates.size());
        bool same_states = true;
        for (auto const& [node, image] : *map) {
            same_states &= node->get_state()->get_label() == image->get_state()->get_label();
            permutation[id_of_copy.at(node)] = id_of_copy.at(image);
        }
        // The search finds the identity too, and it is already first in the list.
        if (!same_states || permutation == identity) continue;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> moved;
        // With the bonds {(0,1)}, a permutation that swaps 1 and 2 gives {(0,2)} and is dropped,
        // while one that swaps 0 and 1 gives {(0,1)} again and is kept.
        for (auto const& [a, b] : bonds) moved.push_back(std::minmax(permutation[a], permutation[b]));
        std::sort(moved.begin(), moved.end());
        if (moved != bonds) continue;
        creation_symmetries.push_back(std::move(permutation));
    }
}

}  // namespace QRTcore::rule_detail
