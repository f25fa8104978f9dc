// Network generation, round by round. Each species is matched against each
// reactant pattern once, when it is registered; a rule then fires on the
// tuples of matching species that hold at least one species of the last
// round. The orderings of one multiset of species are handled together, at
// the first of them the enumeration meets, so that each reaction's distinct
// events are counted in one place (rule.h).

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

#include "rules/rule_application.h"
#include "qrtcore/network.h"
#include "qrtcore/ullmann.h"

namespace QRTcore {

std::optional<std::size_t> ReactionNetwork::find(std::string const& label) const {
    auto const found = index_of_label.find(label);
    if (found == index_of_label.end()) return std::nullopt;
    return found->second;
}

namespace {

// How many molecules a species holds: in all, and of each type a limit
// names, by the limit's place in NetworkLimits::molecules_per_type.
struct MoleculeCount {
    std::size_t total = 0;
    std::vector<std::size_t> of_limited_type;

    void add(MoleculeCount const& other) {
        total += other.total;
        of_limited_type.resize(std::max(of_limited_type.size(), other.of_limited_type.size()));
        for (std::size_t t = 0; t < other.of_limited_type.size(); ++t) {
            of_limited_type[t] += other.of_limited_type[t];
        }
    }
};

// Counts molecules for the molecule limits, and only when one is set: each
// species once, when it is registered (or, for a product, when it is new),
// each molecule's type found by its type object's address, not by its name.
class MoleculeCounter {
public:
    explicit MoleculeCounter(NetworkLimits const& limits) : limits(limits) {}

    bool needed() const { return limits.molecules || !limits.molecules_per_type.empty(); }

    MoleculeCount count(PatternGraph const& graph) {
        MoleculeCount count;
        if (!needed()) return count;
        count.of_limited_type.assign(limits.molecules_per_type.size(), 0);
        for (Node const* node : graph) {
            if (!is_molecule_root(node)) continue;
            ++count.total;
            std::size_t const limited = place_of(node->get_type());
            if (limited != NOT_LIMITED) ++count.of_limited_type[limited];
        }
        return count;
    }

    // The name of a limit `count` breaks, the total first; null if none.
    char const* broken_by(MoleculeCount const& count) const {
        if (limits.molecules && count.total > *limits.molecules) return limit_name(&NetworkLimits::molecules);
        std::size_t t = 0;
        for (auto const& limit : limits.molecules_per_type) {
            if (t < count.of_limited_type.size() && count.of_limited_type[t] > limit.second) {
                return molecules_per_type_limit;
            }
            ++t;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t NOT_LIMITED = ~std::size_t{0};

    // Types are few: a short list of the ones met, each with its limit's place.
    std::size_t place_of(NodeType const* type) {
        for (auto const& [known, place] : places) {
            if (known == type) return place;
        }
        std::size_t place = 0;
        auto const found = limits.molecules_per_type.find(type->get_type_name());
        place = found == limits.molecules_per_type.end()
                    ? NOT_LIMITED
                    : static_cast<std::size_t>(std::distance(limits.molecules_per_type.begin(), found));
        places.emplace_back(type, place);
        return place;
    }

    NetworkLimits const& limits;
    std::vector<std::pair<NodeType const*, std::size_t>> places;
};

// The embeddings of one pattern in the species that hold it.
struct PatternMatches {
    std::vector<std::size_t> species;              // ascending
    std::vector<std::unique_ptr<List<Map>>> maps;  // maps[i]: into species[i]
};

}  // namespace

class NetworkGenerator {
public:
    NetworkGenerator(std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                     std::function<void(NetworkProgress const&)> const& progress)
        : rules(rules), limits(limits), progress(progress), network(new ReactionNetwork), counter(limits) {
        matches.resize(rules.size());
        for (std::size_t r = 0; r < rules.size(); ++r) {
            matches[r].resize(rules[r]->get_reactants().size());
            appliers.emplace_back(*rules[r]);
        }
    }

    std::string add_seed(PatternGraph const& seed) {
        if (seed.size() == 0 || !is_connected(seed)) {
            return "seed species '" + seed.get_QRT2_string() + "' is not one connected complex";
        }
        auto copy = std::unique_ptr<PatternGraph>(new PatternGraph(seed));
        std::string const label = copy->get_label();
        if (network->index_of_label.count(label) > 0) {
            return "seed species '" + seed.get_QRT2_string() + "' is given twice";
        }
        register_species(std::move(copy));
        return {};
    }

    std::unique_ptr<ReactionNetwork> run() {
        std::size_t round_start = 0;  // first species not yet fired on
        bool first = true;
        while (true) {
            std::size_t const round_end = network->species.size();
            if (!first && round_start == round_end) break;  // closure
            if (limits.rounds && network->rounds >= *limits.rounds) {
                note_limit(limit_name(&NetworkLimits::rounds));
                break;
            }
            ++network->rounds;
            for (std::size_t s = round_start; s < round_end && !stopped; ++s) match_species(s);
            for (std::size_t r = 0; r < rules.size() && !stopped; ++r) {
                fire_rule(r, round_start, round_end, first);
            }
            report();
            round_start = round_end;
            first = false;
            if (stopped) break;
        }
        if (!fault.empty()) return nullptr;
        return std::move(network);
    }

private:
    // ---- Species ----------------------------------------------------------

    std::size_t register_species(std::unique_ptr<PatternGraph> graph) {
        std::size_t const index = network->species.size();
        std::string label = graph->get_label();
        network->index_of_label.emplace(label, index);
        std::string text = graph->get_QRT2_string();
        counts.push_back(counter.count(*graph));
        network->species.push_back(NetworkSpecies{std::move(graph), std::move(label), std::move(text)});
        return index;
    }

    void match_species(std::size_t s) {
        PatternGraph const& species = *network->species[s].graph;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            auto const& patterns = rules[r]->get_reactants();
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                auto found = std::make_unique<List<Map>>();
                auto const status =
                    rules[r]->get_analysis().find_embeddings(i, *patterns[i], species, *found);
                if (status == rule_detail::MatchStatus::out_of_memory) {
                    fail("memory ran out while matching rule '" + rules[r]->get_name() + "'");
                    out_of_memory = true;
                    return;
                }
                if (found->empty()) continue;
                matches[r][i].species.push_back(s);
                matches[r][i].maps.push_back(std::move(found));
            }
        }
    }

    bool breaks_molecule_limits(MoleculeCount const& count) {
        char const* const broken = counter.broken_by(count);
        if (broken != nullptr) note_limit(broken);
        return broken != nullptr;
    }

    // ---- Firing -----------------------------------------------------------

    // Every tuple over the patterns' matching species with at least one
    // species of [round_start, round_end): the first such position takes a
    // species of this round, those before it older ones, those after any.
    void fire_rule(std::size_t r, std::size_t round_start, std::size_t round_end, bool first) {
        std::size_t const k = matches[r].size();
        if (k == 0) {
            if (first) fire_tuple(r, {}, round_start);
            return;
        }
        std::vector<std::size_t> chosen(k);  // positions into matches[r][i]
        for (std::size_t pivot = 0; pivot < k && !stopped; ++pivot) {
            enumerate(r, pivot, 0, round_start, round_end, chosen);
        }
    }

    void enumerate(std::size_t r, std::size_t pivot, std::size_t i, std::size_t round_start,
                   std::size_t round_end, std::vector<std::size_t>& chosen) {
        if (stopped) return;
        if (i == chosen.size()) {
            fire_tuple(r, chosen, round_start);
            return;
        }
        auto const& species = matches[r][i].species;
        std::size_t from = 0;
        std::size_t to = species.size();
        auto const lower = [&](std::size_t bound) {
            return static_cast<std::size_t>(std::lower_bound(species.begin(), species.end(), bound) -
                                            species.begin());
        };
        if (i < pivot) to = lower(round_start);
        if (i == pivot) {
            from = lower(round_start);
            to = lower(round_end);
        }
        if (i > pivot) to = lower(round_end);
        for (std::size_t c = from; c < to && !stopped; ++c) {
            chosen[i] = c;
            enumerate(r, pivot, i + 1, round_start, round_end, chosen);
        }
    }

    // The position of `species` among pattern i's matching species, if it matches.
    std::optional<std::size_t> match_position(std::size_t r, std::size_t i, std::size_t species) const {
        auto const& list = matches[r][i].species;
        auto const at = std::lower_bound(list.begin(), list.end(), species);
        if (at == list.end() || *at != species) return std::nullopt;
        return static_cast<std::size_t>(at - list.begin());
    }

    // Whether `ordering` is the first ordering of its multiset that the
    // enumeration meets: the one whose first species of this round comes
    // earliest, then the lexicographically smallest.
    bool is_first_ordering(std::size_t r, std::vector<std::size_t> const& ordering,
                           std::vector<std::size_t> const& multiset, std::size_t round_start) const {
        if (ordering.size() < 2) return true;
        auto const key = [&](std::vector<std::size_t> const& t) {
            std::size_t pivot = 0;
            while (t[pivot] < round_start) ++pivot;  // some species of t is of this round
            return std::make_pair(pivot, t);
        };
        auto const mine = key(ordering);
        bool first = true;
        for_each_ordering(
            multiset,
            [&](std::size_t i, std::size_t species) {
                return match_position(r, i, species).has_value();
            },
            [&](std::vector<std::size_t> const& other) {
                first = !(key(other) < mine);
                return first;
            });
        return first;
    }

    void fire_tuple(std::size_t r, std::vector<std::size_t> const& chosen, std::size_t round_start) {
        std::size_t const k = chosen.size();
        std::vector<std::size_t> ordering(k);
        for (std::size_t i = 0; i < k; ++i) ordering[i] = matches[r][i].species[chosen[i]];
        std::vector<std::size_t> multiset = ordering;
        std::sort(multiset.begin(), multiset.end());
        if (!is_first_ordering(r, ordering, multiset, round_start)) return;
        dropped_this_firing = false;
        // A rule that always joins its reactants into one complex breaks a
        // molecule limit before any copy is made.
        if (rules[r]->makes_one_complex() && counter.needed()) {
            MoleculeCount joined;
            for (std::size_t s : multiset) joined.add(counts[s]);
            if (breaks_molecule_limits(joined)) {
                drop();
                return;
            }
        }
        // Distinct species of the multiset, numbered for the applier.
        std::vector<std::size_t> distinct;
        std::vector<std::uint32_t> copies;
        for (std::size_t s : multiset) {
            if (distinct.empty() || distinct.back() != s) {
                distinct.push_back(s);
                copies.push_back(0);
            }
            ++copies.back();
        }
        RuleApplier& applier = appliers[r];
        applier.begin(copies);
        OutcomeCollector collector;
        bool failed = false;
        std::vector<PatternGraph const*> reactants(k);
        std::vector<InstanceKey> instances(k);
        std::vector<List<Map> const*> embeddings(k);
        for_each_ordering(
            multiset,
            [&](std::size_t i, std::size_t species) {
                return match_position(r, i, species).has_value();
            },
            [&](std::vector<std::size_t> const& other) {
                std::vector<std::uint32_t> used(distinct.size(), 0);
                for (std::size_t i = 0; i < k; ++i) {
                    std::size_t const s = other[i];
                    auto const d = static_cast<std::uint32_t>(
                        std::lower_bound(distinct.begin(), distinct.end(), s) - distinct.begin());
                    reactants[i] = network->species[s].graph.get();
                    instances[i] = InstanceKey{d, used[d]++};
                    embeddings[i] = matches[r][i].maps[*match_position(r, i, s)].get();
                }
                failed = !applier.apply_all(reactants, instances, embeddings, collector);
                return !failed;
            });
        if (failed) {
            fail("rule '" + rules[r]->get_name() + "': " + applier.get_fault());
            return;
        }
        for (RuleOutcome& outcome : collector.take(applier.get_divisor())) {
            add_outcome(r, multiset, outcome);
            if (stopped) return;
        }
    }

    void add_outcome(std::size_t r, std::vector<std::size_t> const& reactants, RuleOutcome& outcome) {
        std::size_t fresh = 0;
        for (auto const& product : outcome.products) {
            auto const known = network->index_of_label.find(product->get_label());
            fresh += known == network->index_of_label.end() ? 1 : 0;
            if (!counter.needed()) continue;
            // A known species was counted when it was registered.
            bool const breaks = known != network->index_of_label.end()
                                    ? breaks_molecule_limits(counts[known->second])
                                    : breaks_molecule_limits(counter.count(*product));
            if (breaks) {
                drop();
                return;
            }
        }
        if (limits.species && network->species.size() + fresh > *limits.species) {
            note_limit(limit_name(&NetworkLimits::species));
            drop();
            stopped = true;
            return;
        }
        // Checked before any product is registered: a species enters the
        // network only with a reaction that makes it.
        if (limits.reactions && network->reactions.size() >= *limits.reactions) {
            note_limit(limit_name(&NetworkLimits::reactions));
            drop();
            stopped = true;
            return;
        }
        NetworkReaction reaction;
        reaction.reactants = reactants;
        reaction.rule = r;
        for (auto& product : outcome.products) {
            auto const known = network->index_of_label.find(product->get_label());
            reaction.products.push_back(known != network->index_of_label.end()
                                            ? known->second
                                            : register_species(std::move(product)));
        }
        std::sort(reaction.products.begin(), reaction.products.end());
        reaction.exact_multiplicity = outcome.multiplicity;
        reaction.multiplicity = outcome.multiplicity.value();
        network->reactions.push_back(std::move(reaction));
        if (network->reactions.size() % 4096 == 0) report();
    }

    // Counts a (rule, reactants) firing that lost a reaction, once: each
    // multiset is fired in one call of fire_tuple, so a flag for the current
    // firing is all the memory this needs.
    void drop() {
        if (!dropped_this_firing) ++network->dropped_reactions;
        dropped_this_firing = true;
    }

    void fail(std::string why) {
        if (fault.empty()) fault = std::move(why);
        stopped = true;
    }

    void note_limit(char const* name) {
        auto& reached = network->limits_reached;
        if (std::find(reached.begin(), reached.end(), name) == reached.end()) reached.emplace_back(name);
    }

    void report() {
        if (progress) {
            progress(NetworkProgress{network->rounds, network->species.size(),
                                     network->reactions.size()});
        }
    }

    std::vector<Rule const*> const& rules;
    NetworkLimits const& limits;
    std::function<void(NetworkProgress const&)> const& progress;
    std::unique_ptr<ReactionNetwork> network;
    std::vector<RuleApplier> appliers;
    std::vector<std::vector<PatternMatches>> matches;  // [rule][pattern]
    MoleculeCounter counter;
    std::vector<MoleculeCount> counts;                 // per species, when a limit needs them
    bool dropped_this_firing = false;
    bool stopped = false;
    std::string fault;  // why generation failed; no network is handed out then
    bool out_of_memory = false;

public:
    std::string const& get_fault() const { return fault; }
    bool ran_out_of_memory() const { return out_of_memory; }
};

NetworkResult generate_network(std::vector<PatternGraph const*> const& seeds,
                               std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                               std::function<void(NetworkProgress const&)> const& progress) {
    NetworkGenerator generator(rules, limits, progress);
    for (PatternGraph const* seed : seeds) {
        std::string fault = generator.add_seed(*seed);
        if (!fault.empty()) return NetworkResult{nullptr, std::move(fault)};
    }
    std::unique_ptr<ReactionNetwork> network = generator.run();
    if (network == nullptr) {
        return NetworkResult{nullptr, generator.get_fault(), generator.ran_out_of_memory()};
    }
    return NetworkResult{std::move(network), {}};
}

}  // namespace QRTcore
