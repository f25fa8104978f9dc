#include "run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "events.h"
#include "mixture.h"
#include "qrtcore/containers.h"
#include "qrtcore/map.h"
#include "qrtcore/transformations.h"

namespace QRTcore::networkfree_detail {

namespace {

// Uniform variates as the network's runs make them: the top 53 bits of
// std::mt19937_64, centred, the same numbers on every platform.
class Uniform {
public:
    explicit Uniform(std::uint64_t seed) : engine(seed) {}
    double next() { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; }
    /// A whole number in [0, n), n > 0.
    std::uint64_t below(std::uint64_t n) {
        auto const drawn = static_cast<std::uint64_t>(next() * static_cast<double>(n));
        return std::min(drawn, n - 1);
    }

private:
    std::mt19937_64 engine;
};

constexpr std::uint64_t draws_between_checks = 4096;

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

class Trajectory {
public:
    Trajectory(RunSetup const& setup, std::uint64_t seed) : setup(setup), uniform(seed) {}

    std::string run(std::size_t run_index, SimulationTable& table, std::uint64_t& events, std::uint64_t& draws);

private:
    std::string build();
    void record(SimulationTable& table) const;
    bool stopped() const { return setup.stop != nullptr && setup.stop->load(std::memory_order_relaxed); }
    /// Draws a tuple of rule `r`; false when it is no event or is not kept.
    bool draw(std::size_t r, Draw& drawn, EventCode& code);
    /// Applies rule `r` at `drawn`; "" or what failed.
    std::string fire(std::size_t r, Draw const& drawn);
    std::string settle(std::unique_ptr<PatternGraph> graph, bool may_split);
    /// Re-evaluates the laws reading an observable that changed since they
    /// were last evaluated (all of them when `all`); "" or what failed.
    std::string refresh_laws(double t, bool all);
    /// The involved complexes, taken out of the mixture and joined into the
    /// largest (an empty one when there are none).
    std::unique_ptr<Complex> join(std::vector<std::size_t> const& involved);
    std::string update_in_place(std::unique_ptr<Complex> base, ChangeLog const& log);
    /// Moves the nodes of `loose` (one side of `base`, cut off by the
    /// event, its embeddings already dropped) into a complex of their own,
    /// unmatched.
    std::unique_ptr<Complex> cut_off(Complex& base, std::vector<Node*> const& loose);
    /// The nodes on the side of `a` or of `b` that no longer reaches the
    /// other, whichever is smaller; empty when they are still connected.
    static std::vector<Node*> smaller_side(Node* a, Node* b);

    RunSetup const& setup;
    Uniform uniform;
    std::unique_ptr<Mixture> mixture;
    std::vector<RuleEvents> rules;
    std::vector<double> bounds;
    std::vector<double> rates;                    // per rule, in count units, laws' current values
    std::vector<std::uint64_t> law_inputs;        // per observable, its total when laws last read it
    std::vector<std::vector<std::size_t>> law_readers;  // per observable, the laws reading it
    std::vector<bool> stale_laws;
    std::vector<double> law_values;               // scratch: every observable in the model's units
    // Scratch of an event, kept to spare allocations.
    ChangeLog change_log;
    std::vector<std::size_t> scratch_involved;
    std::vector<Node*> scratch_dead;
    std::vector<Node*> scratch_stale;
};

std::string Trajectory::build() {
    mixture = std::make_unique<Mixture>(setup.rules, setup.observables, setup.whole_match_nodes);
    if (!mixture->get_fault().empty()) return mixture->get_fault();
    // Rule patterns take the first slots, each rule's in order.
    std::vector<std::vector<std::size_t>> slots_of_rule;
    std::size_t next_slot = 0;
    for (Rule const* rule : setup.rules) {
        std::vector<std::size_t> slots;
        for (std::size_t i = 0; i < rule->get_reactants().size(); ++i) slots.push_back(next_slot++);
        slots_of_rule.push_back(std::move(slots));
    }
    for (std::size_t s = 0; s < setup.seeds.size(); ++s) {
        if (setup.seed_counts[s] == 0) continue;
        std::string message;
        std::size_t slot = 0;
        if (mixture->add(std::make_unique<PatternGraph>(*setup.seeds[s]), message, &slot) !=
            MatchOutcome::done) {
            return message;
        }
        // The copies share the first one's matches, translated: a seed is
        // matched once however many molecules of it there are.
        mixture->add_copies(slot, setup.seed_counts[s] - 1);
    }
    for (std::size_t r = 0; r < setup.rules.size(); ++r) {
        rules.emplace_back(*setup.rules[r], slots_of_rule[r], *mixture);
    }
    bounds.resize(rules.size());
    rates = setup.rates;
    if (setup.laws != nullptr) {
        law_readers.resize(setup.observables.size());
        for (std::size_t l = 0; l < setup.laws->size(); ++l) {
            for (std::size_t o : (*setup.laws)[l].observables) law_readers[o].push_back(l);
        }
        law_inputs.assign(setup.observables.size(), 0);
        stale_laws.assign(setup.laws->size(), true);
    }
    return {};
}

// A law's value changes only with the observables it reads, so after an
// event only the laws reading an observable the event changed are called.
std::string Trajectory::refresh_laws(double t, bool all) {
    if (setup.laws == nullptr) return {};
    for (std::size_t o = 0; o < law_readers.size(); ++o) {
        std::uint64_t const total = mixture->observable_total(o);
        if (!all && total == law_inputs[o]) continue;
        law_inputs[o] = total;
        for (std::size_t l : law_readers[o]) stale_laws[l] = true;
    }
    // A law is called with every observable's value, as the network's runs
    // call it (reaction_system.h), in the model's units.
    law_values.resize(law_readers.size());
    for (std::size_t o = 0; o < law_readers.size(); ++o) {
        law_values[o] = static_cast<double>(law_inputs[o]) / setup.molecules_per_amount;
    }
    for (std::size_t r = 0; r < rules.size(); ++r) {
        std::size_t const l = setup.law_of_rule[r];
        if (l == no_rate_law || !(all || stale_laws[l])) continue;
        RateLaw const& law = (*setup.laws)[l];
        double const value = law.value(law_values.data(), t);
        if (!(std::isfinite(value) && value >= 0)) {
            char text[96];
            std::snprintf(text, sizeof text, " gives %g at time %g, not a rate constant", value, t);
            return "rate law " + law.name + text;
        }
        rates[r] = value * setup.rate_scales[r];
    }
    // Several rules may share a law: it is fresh only once all are set.
    std::fill(stale_laws.begin(), stale_laws.end(), false);
    return {};
}

void Trajectory::record(SimulationTable& table) const {
    for (std::size_t o : setup.columns) {
        table.values.push_back(static_cast<double>(mixture->observable_total(o)) / setup.molecules_per_amount);
    }
}

bool Trajectory::draw(std::size_t r, Draw& drawn, EventCode& code) {
    RuleEvents const& rule = rules[r];
    std::vector<std::size_t> const& slots = rule.pattern_slots();
    std::size_t const n = slots.size();
    drawn.complexes.resize(n);
    drawn.images.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t within = 0;
        std::size_t const complex = mixture->locate(slots[i], uniform.below(mixture->total(slots[i])), within);
        drawn.complexes[i] = complex;
        std::size_t const width = mixture->patterns()[slots[i]].nodes.size();
        drawn.images[i] = mixture->at(complex).images[slots[i]].data() + within * width;
        // Patterns joined by " + " land in distinct complexes.
        for (std::size_t j = 0; j < i; ++j) {
            if (drawn.complexes[j] == complex) return false;
        }
    }
    if (!rule.code_of(drawn, code)) return false;
    if (setup.max_molecules_per_complex > 0 && rule.makes_bonds()) {
        std::vector<std::size_t> involved = drawn.complexes;
        std::sort(involved.begin(), involved.end());
        involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
        std::uint64_t molecules = rule.created_molecules();
        for (std::size_t slot : involved) molecules += mixture->at(slot).molecules;
        if (molecules > setup.max_molecules_per_complex) return false;
    }
    std::uint64_t const equivalent = rule.count_equivalent(drawn, code, *mixture);
    return equivalent == 1 || uniform.next() * static_cast<double>(equivalent) < 1.0;
}

std::string Trajectory::settle(std::unique_ptr<PatternGraph> graph, bool may_split) {
    std::string message;
    if (graph->size() == 0) return {};
    if (!may_split) {
        return mixture->add(std::move(graph), message) == MatchOutcome::done ? std::string() : message;
    }
    Vector<PatternGraph> parts;
    graph->split_connected(parts);
    while (!parts.empty()) {
        std::unique_ptr<PatternGraph> part(parts.withdraw_back());
        if (mixture->add(std::move(part), message) != MatchOutcome::done) return message;
    }
    return {};
}

std::string Trajectory::fire(std::size_t r, Draw const& drawn) {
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

std::string Trajectory::run(std::size_t run_index, SimulationTable& table, std::uint64_t& events,
                            std::uint64_t& draws) {
    if (stopped()) return "interrupted at time 0";
    std::string message = build();
    if (message.empty()) message = refresh_laws(0, true);
    if (!message.empty()) return message;
    table.times.assign(1, 0.0);
    record(table);
    double t = 0;
    std::size_t next = 0;
    Draw drawn;
    EventCode code;
    auto const report = [&](double time) {
        table.times.push_back(time);
        record(table);
        if (setup.progress != nullptr && *setup.progress) (*setup.progress)(run_index, time);
    };
    while (next < setup.times.size()) {
        double total = 0;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            double bound = rates[r];
            for (std::size_t slot : rules[r].pattern_slots()) bound *= static_cast<double>(mixture->total(slot));
            bounds[r] = bound;
            total += bound;
        }
        if (!(total > 0)) {
            while (next < setup.times.size()) report(setup.times[next++]);
            break;
        }
        t += -std::log(uniform.next()) / total;
        while (next < setup.times.size() && setup.times[next] < t) {
            if (stopped()) return "interrupted at time " + std::to_string(setup.times[next]);
            report(setup.times[next++]);
        }
        if (next == setup.times.size()) break;
        double target = uniform.next() * total;
        std::size_t r = 0;
        while (r + 1 < rules.size() && (target -= bounds[r]) >= 0) ++r;
        if (bounds[r] == 0) continue;
        if (draw(r, drawn, code)) {
            message = fire(r, drawn);
            if (message.empty()) message = refresh_laws(t, false);
            if (!message.empty()) return message;
            ++events;
        }
        if (++draws % draws_between_checks == 0 && stopped()) return "interrupted at time " + std::to_string(t);
    }
    return {};
}

}  // namespace

std::string run_network_free(RunSetup const& setup, std::uint64_t seed, std::size_t run,
                             SimulationTable& table, std::uint64_t& events, std::uint64_t& draws) {
    Trajectory trajectory(setup, seed);
    return trajectory.run(run, table, events, draws);
}

}  // namespace QRTcore::networkfree_detail
