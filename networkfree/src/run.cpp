#include "run.h"

#include <algorithm>
#include <cmath>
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

// The nodes still in `graph` at the ends of the edges an event removed.
std::vector<Node*> loose_ends(ChangeLog const& log, PatternGraph const& graph) {
    std::unordered_set<Node const*> gone(log.removed_nodes.begin(), log.removed_nodes.end());
    for (Node* node : log.added_nodes) gone.erase(node);
    std::vector<Node*> ends;
    for (auto const& [tail, head] : log.removed_edges) {
        for (Node* end : {tail, head}) {
            if (gone.count(end) == 0 && graph.contains(end) &&
                std::find(ends.begin(), ends.end(), end) == ends.end()) {
                ends.push_back(end);
            }
        }
    }
    return ends;
}

// The molecules an event deleted: removed nodes that no removed edge pointed to.
std::uint64_t removed_molecules(ChangeLog const& log) {
    std::unordered_set<Node const*> pointed_to;
    for (auto const& edge : log.removed_edges) pointed_to.insert(edge.second);
    std::uint64_t molecules = 0;
    for (Node* node : log.removed_nodes) molecules += pointed_to.count(node) == 0 ? 1 : 0;
    return molecules;
}

class Trajectory {
public:
    Trajectory(RunSetup const& setup, std::uint64_t seed) : setup(setup), uniform(seed) {}

    std::string run(std::size_t run_index, SimulationTable& table, std::uint64_t& events);

private:
    std::string build();
    void record(SimulationTable& table) const;
    bool stopped() const { return setup.stop != nullptr && setup.stop->load(std::memory_order_relaxed); }
    /// Draws a tuple of rule `r`; false when it is no event or is not kept.
    bool draw(std::size_t r, Draw& drawn, EventCode& code);
    /// Applies rule `r` at `drawn`; "" or what failed.
    std::string fire(std::size_t r, Draw const& drawn);
    std::string settle(std::unique_ptr<PatternGraph> graph, bool may_split);
    /// The involved complexes, taken out of the mixture and joined into the
    /// largest (an empty one when there are none).
    std::unique_ptr<Complex> join(std::vector<std::size_t> const& involved);
    std::string update_in_place(std::unique_ptr<Complex> base, ChangeLog const& log);
    /// The nodes on the side of `a` or of `b` that no longer reaches the
    /// other, whichever is smaller; empty when they are still connected.
    static std::vector<Node*> smaller_side(Node* a, Node* b);

    RunSetup const& setup;
    Uniform uniform;
    std::unique_ptr<Mixture> mixture;
    std::vector<RuleEvents> rules;
    std::vector<double> bounds;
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
    std::vector<std::size_t> involved;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::vector<Node*> const& nodes = mixture->patterns()[slots[i]].nodes;
        for (std::size_t k = 0; k < nodes.size(); ++k) map.insert(nodes[k], drawn.images[i][k]);
        if (std::find(involved.begin(), involved.end(), drawn.complexes[i]) == involved.end()) {
            involved.push_back(drawn.complexes[i]);
        }
    }
    std::unique_ptr<Complex> base = join(involved);
    map.set_target_graph(base->graph.get());
    ChangeLog log;
    for (auto const& step : rule.rule().get_steps()) {
        if (step->apply(map, &log) == StepStatus::refused) {
            return "rule '" + rule.rule().get_name() + "': a step was refused on the mixture";
        }
    }
    if (mixture->updates_in_place(base->graph->size())) return update_in_place(std::move(base), log);
    // Only a broken edge or a deletion can cut a complex; joined complexes
    // and created molecules are settled by their components, unless the
    // rule's bonds join all its patterns (then its product is one complex).
    bool const may_split = !rule.rule().makes_one_complex() &&
                           (involved.size() != 1 || !log.removed_edges.empty() || rule.created_molecules() > 0);
    return settle(std::move(base->graph), may_split);
}

std::unique_ptr<Complex> Trajectory::join(std::vector<std::size_t> const& involved) {
    if (involved.empty()) {
        auto created = std::make_unique<Complex>();
        created->graph = std::make_unique<PatternGraph>();
        created->images.resize(mixture->patterns().size());
        return created;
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
    }
    base->graph->quick_merge(others);
    return base;
}

// The complex after an event, updated in place. A bond broken may have cut
// it: the side that came loose (found by walking from both ends at once, so
// the walk costs the smaller side) leaves as a complex of its own.
std::string Trajectory::update_in_place(std::unique_ptr<Complex> base, ChangeLog const& log) {
    std::string message;
    std::vector<Node*> loose;
    std::unique_ptr<PatternGraph> cut;
    std::vector<Node*> ends = loose_ends(log, *base->graph);
    if (ends.size() > 2) return settle(std::move(base->graph), true);
    if (ends.size() == 2) loose = smaller_side(ends[0], ends[1]);
    if (!loose.empty()) {
        cut = std::make_unique<PatternGraph>();
        std::unordered_map<Node const*, Node*> copy_of;
        for (Node* node : loose) copy_of.emplace(node, cut->add_node(*node));
        for (Node* node : loose) {
            for (Node* head : node->get_edges_out()) cut->add_edge(copy_of.at(node), copy_of.at(head));
        }
        for (Node* node : loose) base->graph->delete_node(node);
    }
    // The log's added nodes are alive, but those that came loose were freed.
    std::unordered_set<Node const*> const departed(loose.begin(), loose.end());
    for (Node* node : log.added_nodes) {
        if (departed.count(node) == 0 && node->in_degree() == 0) ++base->molecules;
    }
    base->molecules -= removed_molecules(log);
    if (cut) base->molecules -= count_molecules(*cut);
    if (mixture->update(*base, log, loose, message) != MatchOutcome::done) return message;
    mixture->put(std::move(base));
    if (cut && mixture->add(std::move(cut), message) != MatchOutcome::done) return message;
    return {};
}

std::vector<Node*> Trajectory::smaller_side(Node* a, Node* b) {
    // Two walks in step; the one that runs out first has walked its whole
    // side, and meeting the other's nodes means one side.
    std::unordered_set<Node*> seen_a{a};
    std::unordered_set<Node*> seen_b{b};
    std::vector<Node*> walk_a{a};
    std::vector<Node*> walk_b{b};
    std::size_t head_a = 0;
    std::size_t head_b = 0;
    auto const step = [](std::vector<Node*>& walk, std::size_t& head, std::unordered_set<Node*>& seen,
                         std::unordered_set<Node*> const& other) {
        Node* node = walk[head++];
        for (auto const* list : {&node->get_edges_in(), &node->get_edges_out()}) {
            for (Node* next : *list) {
                if (other.count(next) != 0) return true;
                if (seen.insert(next).second) walk.push_back(next);
            }
        }
        return false;
    };
    if (seen_b.count(a) != 0) return {};
    while (head_a < walk_a.size() && head_b < walk_b.size()) {
        if (step(walk_a, head_a, seen_a, seen_b)) return {};
        if (head_a == walk_a.size()) return walk_a;
        if (step(walk_b, head_b, seen_b, seen_a)) return {};
        if (head_b == walk_b.size()) return walk_b;
    }
    return head_a == walk_a.size() ? walk_a : walk_b;
}

std::string Trajectory::run(std::size_t run_index, SimulationTable& table, std::uint64_t& events) {
    if (stopped()) return "interrupted at time 0";
    std::string message = build();
    if (!message.empty()) return message;
    table.times.assign(1, 0.0);
    record(table);
    double t = 0;
    std::size_t next = 0;
    std::uint64_t draws = 0;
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
            double bound = setup.rates[r];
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
            if (!message.empty()) return message;
            ++events;
        }
        if (++draws % draws_between_checks == 0 && stopped()) return "interrupted at time " + std::to_string(t);
    }
    return {};
}

}  // namespace

std::string run_network_free(RunSetup const& setup, std::uint64_t seed, std::size_t run,
                             SimulationTable& table, std::uint64_t& events) {
    Trajectory trajectory(setup, seed);
    return trajectory.run(run, table, events);
}

}  // namespace QRTcore::networkfree_detail
