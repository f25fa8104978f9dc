// Applying an event to the mixture (trajectory.h): the rule's steps run in
// place on the joined complexes, which are then brought up to date.

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "trajectory.h"

namespace QRTcore::networkfree_detail {

namespace {

// A complex of at most this many nodes that an event may have cut in more
// than two pieces is split into its components whole (cheap at this size);
// a larger one is settled as new complexes.
constexpr std::size_t split_whole_nodes = 64;

// The nodes an event removed and did not make again (an address can come
// back as a new node), sorted: they are freed and must not be read.
void dead_nodes(ChangeLog const& log, std::vector<Node*>& dead) {
    dead.clear();
    for (Node* node : log.removed_nodes) {
        if (std::find(log.added_nodes.begin(), log.added_nodes.end(), node) == log.added_nodes.end()) {
            dead.push_back(node);
        }
    }
    std::sort(dead.begin(), dead.end());
    dead.erase(std::unique(dead.begin(), dead.end()), dead.end());
}

bool among(std::vector<Node*> const& sorted, Node* node) {
    return std::binary_search(sorted.begin(), sorted.end(), node);
}

// The nodes still in `graph` at the ends of the edges an event removed. A
// removed node is none, even when a node made by the event took its
// address (the block pool hands freed blocks out again).
std::vector<Node*> loose_ends(ChangeLog const& log, PatternGraph const& graph) {
    std::vector<Node*> ends;
    auto const removed = [&](Node* node) {
        return std::find(log.removed_nodes.begin(), log.removed_nodes.end(), node) != log.removed_nodes.end();
    };
    for (auto const& [tail, head] : log.removed_edges) {
        for (Node* end : {tail, head}) {
            if (!removed(end) && graph.contains(end) && std::find(ends.begin(), ends.end(), end) == ends.end()) {
                ends.push_back(end);
            }
        }
    }
    return ends;
}

// The nodes an event changed that are still alive: created, restated, or at
// either end of an edge added or removed.
void changed_nodes(ChangeLog const& log, std::vector<Node*> const& dead, std::vector<Node*>& changed) {
    changed.clear();
    auto const consider = [&](Node* node) {
        if (among(dead, node) || std::find(changed.begin(), changed.end(), node) != changed.end()) return;
        changed.push_back(node);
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
}

// The molecules an event deleted: removed nodes that no removed edge pointed to.
std::uint64_t removed_molecules(ChangeLog const& log) {
    std::uint64_t molecules = 0;
    for (Node* node : log.removed_nodes) {
        bool const pointed_to = std::any_of(log.removed_edges.begin(), log.removed_edges.end(),
                                            [&](auto const& edge) { return edge.second == node; });
        molecules += pointed_to ? 0 : 1;
    }
    return molecules;
}

}  // namespace

std::string Trajectory::settle(std::unique_ptr<PatternGraph> graph, bool may_split) {
    std::string message;
    if (graph->size() == 0) return {};
    if (!may_split) {
        if (mixture->count_if_known(*graph) != SIZE_MAX) return {};
        return mixture->add(std::move(graph), message) == MatchOutcome::done ? std::string() : message;
    }
    Vector<PatternGraph> parts;
    graph->split_connected(parts);
    while (!parts.empty()) {
        std::unique_ptr<PatternGraph> part(parts.withdraw_back());
        if (mixture->count_if_known(*part) != SIZE_MAX) continue;
        if (mixture->add(std::move(part), message) != MatchOutcome::done) return message;
    }
    return {};
}

// The complexes an event leaves are the copies of species it counted and
// the graph complexes entering the mixture while it is applied.
std::string Trajectory::fire(std::size_t r, Draw const& drawn, std::vector<std::size_t>& products,
                             bool& all_species) {
    mixture->watch_entries(true);
    std::string const message = apply(r, drawn);
    products = mixture->counted();
    all_species = true;
    std::vector<std::size_t> const& entered = mixture->entered();
    for (std::size_t k = 0; k < entered.size() && message.empty(); ++k) {
        std::size_t const species = mixture->absorb(entered[k]);
        all_species = all_species && species != SIZE_MAX;
        if (species != SIZE_MAX) products.push_back(species);
    }
    mixture->watch_entries(false);
    return message;
}

std::string Trajectory::apply(std::size_t r, Draw const& drawn) {
    RuleEvents const& rule = rules[r];
    std::vector<std::size_t> const& slots = rule.pattern_slots();
    // The map is built before the complexes leave the mixture, which
    // releases their image lists (not the nodes, which move with the graphs).
    Map map;
    std::vector<std::size_t>& involved = scratch_involved;
    involved.clear();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::vector<Node*> const& nodes = mixture->patterns()[slots[i]].nodes;
        for (std::size_t k = 0; k < nodes.size(); ++k) map.insert(nodes[k], drawn.images[i][k]);
        if (std::find(involved.begin(), involved.end(), drawn.complexes[i]) == involved.end()) {
            involved.push_back(drawn.complexes[i]);
        }
    }
    std::unique_ptr<Complex> base = join(involved);
    map.set_target_graph(base->graph.get());
    ChangeLog& log = change_log;
    log.clear();
    for (auto const& step : rule.rule().get_steps()) {
        if (step->apply(map, &log) == StepStatus::refused) {
            return "rule '" + rule.rule().get_name() + "': a step was refused on the mixture";
        }
    }
    // Created molecules may stand apart, unless the rule bonds everything
    // it makes into one complex: those are settled as new complexes.
    bool const may_scatter = rule.created_molecules() > 0 && !rule.rule().makes_one_complex();
    if (!may_scatter && mixture->updates_in_place(base->graph->size())) return update_in_place(std::move(base), log);
    // Only a broken edge or a deletion can cut a complex; joined complexes
    // and created molecules are settled by their components, unless the
    // rule's bonds join all its patterns (then its product is one complex).
    bool const may_split = !rule.rule().makes_one_complex() &&
                           (involved.size() != 1 || !log.removed_edges.empty() || rule.created_molecules() > 0);
    return settle(std::move(base->graph), may_split);
}

std::unique_ptr<Complex> Trajectory::join(std::vector<std::size_t> const& involved) {
    if (involved.empty()) {
        return mixture->fresh();
    }
    // The largest complex takes the others in, so a gel is never moved.
    std::vector<std::unique_ptr<Complex>> taken;
    for (std::size_t slot : involved) taken.push_back(mixture->take(slot));
    std::size_t largest = 0;
    for (std::size_t k = 1; k < taken.size(); ++k) {
        if (taken[k]->graph->size() > taken[largest]->graph->size()) largest = k;
    }
    std::unique_ptr<Complex> base = std::move(taken[largest]);
    Vector<PatternGraph> others;
    for (auto& other : taken) {
        if (other == nullptr) continue;
        for (std::size_t p = 0; p < base->images.size(); ++p) {
            base->images[p].insert(base->images[p].end(), other->images[p].begin(), other->images[p].end());
        }
        base->molecules += other->molecules;
        others.deposit_back(other->graph.release());
        mixture->recycle(std::move(other));
    }
    base->graph->quick_merge(others);
    return base;
}

// The complex after an event, updated in place. A bond broken may have cut
// it: the side that came loose (found by walking from both ends at once, so
// the walk costs the smaller side) is copied out and matched there; when
// more than two ends came loose, a small complex is split into its
// components, nodes and embeddings kept, and a large one is matched again
// whole. The embeddings the event left alone on the side that stays stay.
std::string Trajectory::update_in_place(std::unique_ptr<Complex> base, ChangeLog const& log) {
    std::string message;
    std::vector<Node*>& dead = scratch_dead;
    dead_nodes(log, dead);
    std::vector<Node*> changed;
    changed_nodes(log, dead, changed);
    std::vector<Node*> const ends = loose_ends(log, *base->graph);
    if (ends.size() > 2 && base->graph->size() > split_whole_nodes) return settle(std::move(base->graph), true);
    std::vector<Node*> loose;
    if (ends.size() == 2) loose = smaller_side(ends[0], ends[1]);
    // The side cut off is matched again whole in its copy, so all of its
    // embeddings go with the stale ones, in the same pass over the lists.
    std::vector<Node*>& stale = scratch_stale;
    stale = changed;
    stale.insert(stale.end(), dead.begin(), dead.end());
    stale.insert(stale.end(), loose.begin(), loose.end());
    std::sort(stale.begin(), stale.end());
    mixture->drop_stale(*base, stale);
    std::vector<std::unique_ptr<Complex>> parts;
    std::vector<std::vector<Node*>> changed_of;
    if (ends.size() > 2) {
        parts = mixture->split(std::move(base));
        for (auto const& part : parts) {
            changed_of.emplace_back();
            for (Node* node : changed) {
                if (part->graph->contains(node)) changed_of.back().push_back(node);
            }
        }
    } else {
        // The molecules made and deleted; those that came loose are counted
        // with their side.
        for (Node* node : log.added_nodes) base->molecules += node->in_degree() == 0 ? 1 : 0;
        base->molecules -= removed_molecules(log);
        std::unique_ptr<Complex> cut;
        if (!loose.empty()) {
            std::sort(loose.begin(), loose.end());
            changed.erase(std::remove_if(changed.begin(), changed.end(),
                                         [&](Node* node) { return among(loose, node); }),
                          changed.end());
            cut = cut_off(*base, loose);
        }
        parts.push_back(std::move(base));
        changed_of.push_back(std::move(changed));
        if (cut) {
            changed_of.emplace_back(cut->graph->begin(), cut->graph->end());
            parts.push_back(std::move(cut));
        }
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        // A small part of a species held needs no matching: it is a count.
        if (mixture->count_if_known(*parts[k]->graph) != SIZE_MAX) {
            mixture->recycle(std::move(parts[k]));
            continue;
        }
        if (mixture->rematch(*parts[k], changed_of[k], message) != MatchOutcome::done) return message;
        mixture->put(std::move(parts[k]));
    }
    return {};
}

std::unique_ptr<Complex> Trajectory::cut_off(Complex& base, std::vector<Node*> const& loose) {
    std::unique_ptr<Complex> cut = mixture->fresh();
    std::unordered_map<Node const*, Node*> copy_of;
    for (Node* node : loose) copy_of.emplace(node, cut->graph->add_node(*node));
    for (Node* node : loose) {
        for (Node* head : node->get_edges_out()) cut->graph->add_edge(copy_of.at(node), copy_of.at(head));
    }
    for (Node* node : loose) base.graph->delete_node(node);
    cut->molecules = count_molecules(*cut->graph);
    base.molecules -= cut->molecules;
    return cut;
}

namespace {

// The nodes one walk has reached: the walk's own list, searched directly
// while it is short (the usual side cut off is a molecule or two), hashed
// once it grows.
class Reached {
public:
    explicit Reached(Node* start) : walk{start} {}
    bool holds(Node* node) const {
        if (hashed.empty()) return std::find(walk.begin(), walk.end(), node) != walk.end();
        return hashed.count(node) != 0;
    }
    void add(Node* node) {
        walk.push_back(node);
        if (!hashed.empty()) {
            hashed.insert(node);
        } else if (walk.size() > short_walk) {
            hashed.insert(walk.begin(), walk.end());
        }
    }
    std::vector<Node*> walk;
    std::size_t head = 0;

private:
    static constexpr std::size_t short_walk = 16;
    std::unordered_set<Node*> hashed;
};

}  // namespace

std::vector<Node*> Trajectory::smaller_side(Node* a, Node* b) {
    // Two walks in step; the one that runs out first has walked its whole
    // side, and meeting the other's nodes means one side.
    if (a == b) return {};
    Reached side_a(a);
    Reached side_b(b);
    auto const step = [](Reached& walk, Reached const& other) {
        Node* node = walk.walk[walk.head++];
        for (auto const* list : {&node->get_edges_in(), &node->get_edges_out()}) {
            for (Node* next : *list) {
                if (other.holds(next)) return true;
                if (!walk.holds(next)) walk.add(next);
            }
        }
        return false;
    };
    while (side_a.head < side_a.walk.size() && side_b.head < side_b.walk.size()) {
        if (step(side_a, side_b)) return {};
        if (side_a.head == side_a.walk.size()) return std::move(side_a.walk);
        if (step(side_b, side_a)) return {};
        if (side_b.head == side_b.walk.size()) return std::move(side_b.walk);
    }
    return side_a.head == side_a.walk.size() ? std::move(side_a.walk) : std::move(side_b.walk);
}


}  // namespace QRTcore::networkfree_detail
