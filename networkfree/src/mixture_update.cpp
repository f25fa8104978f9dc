// The mixture's in-place update of a large complex after an event (the
// members of `Mixture` that the rest of mixture.cpp does not need).
//
// An embedding that holds no changed node is still an embedding: matching
// reads only the images' types, states, degrees and the edges among them,
// and only changed nodes had those change. So the update drops the
// embeddings that hold a changed or departed node and finds the new ones
// among those holding a changed node, which lie within the pattern's reach
// of it. The search runs on a copy of the ball one step wider than the
// widest reach, so that every node an embedding could use keeps all its
// edges and its degree.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "mixture.h"
#include "qrtcore/map.h"
#include "rules/rule_analysis.h"

namespace QRTcore::networkfree_detail {

namespace {

// The nodes an event changed that are still in the complex: created,
// restated, or at either end of an edge added or removed, but not removed
// (unless the address came back as a new node) nor moved out.
std::vector<Node*> changed_nodes(ChangeLog const& log, std::vector<Node*> const& moved) {
    std::unordered_set<Node const*> added(log.added_nodes.begin(), log.added_nodes.end());
    std::unordered_set<Node const*> removed(log.removed_nodes.begin(), log.removed_nodes.end());
    std::unordered_set<Node const*> departed(moved.begin(), moved.end());
    std::unordered_set<Node*> seen;
    std::vector<Node*> changed;
    auto const consider = [&](Node* node) {
        if (departed.count(node) != 0 || (removed.count(node) != 0 && added.count(node) == 0)) return;
        if (seen.insert(node).second) changed.push_back(node);
    };
    for (Node* node : log.added_nodes) consider(node);
    for (Node* node : log.changed_states) consider(node);
    for (auto const& [tail, head] : log.added_edges) {
        consider(tail);
        consider(head);
    }
    for (auto const& [tail, head] : log.removed_edges) {
        consider(tail);
        consider(head);
    }
    return changed;
}

// The nodes within `radius` steps of `centres` (edges either way).
std::vector<Node*> ball(std::vector<Node*> const& centres, std::size_t radius) {
    std::unordered_map<Node*, std::size_t> distance;
    std::vector<Node*> reached;
    for (Node* centre : centres) {
        if (distance.emplace(centre, 0).second) reached.push_back(centre);
    }
    for (std::size_t head = 0; head < reached.size(); ++head) {
        Node* node = reached[head];
        std::size_t const d = distance.at(node);
        if (d == radius) continue;
        for (auto const* list : {&node->get_edges_in(), &node->get_edges_out()}) {
            for (Node* next : *list) {
                if (distance.emplace(next, d + 1).second) reached.push_back(next);
            }
        }
    }
    return reached;
}

}  // namespace

bool Mixture::updates_in_place(std::size_t nodes) const {
    if (nodes <= whole_match_nodes) return false;
    return std::all_of(pattern_slots.begin(), pattern_slots.end(),
                       [](PatternSlot const& slot) { return slot.reach != SIZE_MAX; });
}

MatchOutcome Mixture::update(Complex& complex, ChangeLog const& log, std::vector<Node*> const& moved,
                             std::string& message) {
    std::unordered_set<Node const*> gone(log.removed_nodes.begin(), log.removed_nodes.end());
    gone.insert(moved.begin(), moved.end());
    std::vector<Node*> const changed = changed_nodes(log, moved);
    std::unordered_set<Node const*> stale(changed.begin(), changed.end());
    stale.insert(gone.begin(), gone.end());
    for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
        std::size_t const width = pattern_slots[p].nodes.size();
        std::vector<Node*>& images = complex.images[p];
        std::size_t kept = 0;
        for (std::size_t start = 0; start < images.size(); start += width) {
            bool const touched = std::any_of(images.begin() + static_cast<std::ptrdiff_t>(start),
                                             images.begin() + static_cast<std::ptrdiff_t>(start + width),
                                             [&](Node* image) { return stale.count(image) != 0; });
            if (touched) continue;
            std::copy(images.begin() + static_cast<std::ptrdiff_t>(start),
                      images.begin() + static_cast<std::ptrdiff_t>(start + width),
                      images.begin() + static_cast<std::ptrdiff_t>(kept));
            kept += width;
        }
        images.resize(kept);
    }
    if (!changed.empty()) {
        std::size_t widest = 0;
        for (PatternSlot const& slot : pattern_slots) widest = std::max(widest, slot.reach);
        std::vector<Node*> const region = ball(changed, widest + 1);
        PatternGraph copy;
        std::unordered_map<Node const*, Node*> copy_of;
        std::unordered_map<Node const*, Node*> original_of;
        for (Node* node : region) {
            Node* twin = copy.add_node(*node);
            copy_of.emplace(node, twin);
            original_of.emplace(twin, node);
        }
        for (Node* node : region) {
            for (Node* head : node->get_edges_out()) {
                auto const found = copy_of.find(head);
                if (found != copy_of.end()) copy.add_edge(copy_of.at(node), found->second);
            }
        }
        std::unordered_set<Node const*> const fresh(changed.begin(), changed.end());
        std::vector<Node*> run;
        for (std::size_t p = 0; p < pattern_slots.size(); ++p) {
            PatternSlot const& pattern = pattern_slots[p];
            List<Map> maps;
            if (pattern.analysis->find_embeddings(pattern.index, *pattern.pattern, copy, maps) ==
                rule_detail::MatchStatus::out_of_memory) {
                message = "memory ran out while matching " + pattern.owner;
                return MatchOutcome::out_of_memory;
            }
            for (Map const* map : maps) {
                run.clear();
                bool holds_changed = false;
                for (Node* node : pattern.nodes) {
                    Node* image = original_of.at(map->mapf(node));
                    holds_changed = holds_changed || fresh.count(image) != 0;
                    run.push_back(image);
                }
                if (holds_changed) complex.images[p].insert(complex.images[p].end(), run.begin(), run.end());
            }
        }
    }
    return weigh(complex, message) ? MatchOutcome::done : MatchOutcome::weight_failed;
}

}  // namespace QRTcore::networkfree_detail
