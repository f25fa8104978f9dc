// Network generation, round by round. Each species is matched against each
// reactant pattern once, when it is registered; a rule then fires on the
// tuples of matching species that hold at least one species of the last
// round. Embedding counts are summed per reaction over the ordered tuples
// that give it, then divided by the rule's automorphisms (rule.h).

#include <algorithm>
#include <map>
#include <set>
#include <tuple>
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

// How many molecules a species holds, in all and by molecule type name.
struct MoleculeCount {
    std::size_t total = 0;
    std::map<std::string, std::size_t> by_type;
};

MoleculeCount count_molecules(PatternGraph const& graph) {
    MoleculeCount count;
    for (Node const* node : graph) {
        if (!is_molecule_root(node)) continue;
        ++count.total;
        ++count.by_type[node->get_type()->get_type_name()];
    }
    return count;
}

// The embeddings of one pattern in the species that hold it.
struct PatternMatches {
    std::vector<std::size_t> species;              // ascending
    std::vector<std::unique_ptr<List<Map>>> maps;  // maps[i]: into species[i]
};

struct ReactionKey {
    std::size_t rule;
    std::vector<std::size_t> reactants;
    std::vector<std::size_t> products;
    bool operator<(ReactionKey const& other) const {
        return std::tie(rule, reactants, products) <
               std::tie(other.rule, other.reactants, other.products);
    }
};

}  // namespace

class NetworkGenerator {
public:
    NetworkGenerator(std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                     std::function<void(NetworkProgress const&)> const& progress)
        : rules(rules), limits(limits), progress(progress), network(new ReactionNetwork) {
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
                note_limit("rounds");
                break;
            }
            ++network->rounds;
            for (std::size_t s = round_start; s < round_end; ++s) match_species(s);
            for (std::size_t r = 0; r < rules.size() && !stopped; ++r) {
                fire_rule(r, round_start, round_end, first);
            }
            report();
            round_start = round_end;
            first = false;
            if (stopped) break;
        }
        finish_multiplicities();
        return std::move(network);
    }

private:
    // ---- Species ----------------------------------------------------------

    std::size_t register_species(std::unique_ptr<PatternGraph> graph) {
        std::size_t const index = network->species.size();
        std::string label = graph->get_label();
        network->index_of_label.emplace(label, index);
        std::string text = graph->get_QRT2_string();
        counts.push_back(count_molecules(*graph));
        network->species.push_back(NetworkSpecies{std::move(graph), std::move(label), std::move(text)});
        return index;
    }

    void match_species(std::size_t s) {
        PatternGraph const& species = *network->species[s].graph;
        for (std::size_t r = 0; r < rules.size(); ++r) {
            auto const& patterns = rules[r]->get_reactants();
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                auto found = std::make_unique<List<Map>>();
                UllmannSGIso search(*patterns[i], species);
                if (search.find_maps(*found) == 0) continue;
                matches[r][i].species.push_back(s);
                matches[r][i].maps.push_back(std::move(found));
            }
        }
    }

    bool breaks_molecule_limits(MoleculeCount const& count) {
        if (limits.molecules && count.total > *limits.molecules) {
            note_limit("molecules");
            return true;
        }
        for (auto const& [type, most] : limits.molecules_per_type) {
            auto const found = count.by_type.find(type);
            if (found != count.by_type.end() && found->second > most) {
                note_limit("molecules_per_type");
                return true;
            }
        }
        return false;
    }

    // ---- Firing -----------------------------------------------------------

    // Every tuple over the patterns' matching species with at least one
    // species of [round_start, round_end): the first such position takes a
    // species of this round, those before it older ones, those after any.
    void fire_rule(std::size_t r, std::size_t round_start, std::size_t round_end, bool first) {
        std::size_t const k = matches[r].size();
        if (k == 0) {
            if (first) fire_tuple(r, {});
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
            fire_tuple(r, chosen);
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

    void fire_tuple(std::size_t r, std::vector<std::size_t> const& chosen) {
        std::size_t const k = chosen.size();
        std::vector<PatternGraph const*> reactants(k);
        std::vector<List<Map> const*> embeddings(k);
        std::vector<std::size_t> reactant_indices(k);
        MoleculeCount joined;
        for (std::size_t i = 0; i < k; ++i) {
            std::size_t const s = matches[r][i].species[chosen[i]];
            reactant_indices[i] = s;
            reactants[i] = network->species[s].graph.get();
            embeddings[i] = matches[r][i].maps[chosen[i]].get();
            joined.total += counts[s].total;
            for (auto const& [type, n] : counts[s].by_type) joined.by_type[type] += n;
        }
        std::sort(reactant_indices.begin(), reactant_indices.end());
        // A rule that always joins its reactants into one complex breaks a
        // molecule limit before any copy is made.
        if (rules[r]->makes_one_complex() && breaks_molecule_limits(joined)) {
            drop(r, reactant_indices);
            return;
        }
        OutcomeCollector collector;
        appliers[r].apply_all(reactants, embeddings, collector);
        for (RuleOutcome& outcome : collector.take()) {
            add_outcome(r, reactant_indices, outcome);
            if (stopped) return;
        }
    }

    void add_outcome(std::size_t r, std::vector<std::size_t> const& reactants, RuleOutcome& outcome) {
        std::size_t fresh = 0;
        for (auto const& product : outcome.products) {
            if (breaks_molecule_limits(count_molecules(*product))) {
                drop(r, reactants);
                return;
            }
            fresh += network->index_of_label.count(product->get_label()) == 0 ? 1 : 0;
        }
        if (limits.species && network->species.size() + fresh > *limits.species) {
            note_limit("species");
            drop(r, reactants);
            stopped = true;
            return;
        }
        ReactionKey key{r, reactants, {}};
        for (auto& product : outcome.products) {
            auto const known = network->index_of_label.find(product->get_label());
            key.products.push_back(known != network->index_of_label.end()
                                       ? known->second
                                       : register_species(std::move(product)));
        }
        std::sort(key.products.begin(), key.products.end());
        auto const found = reaction_of.find(key);
        if (found != reaction_of.end()) {
            embeddings_of[found->second] += outcome.embeddings;
            return;
        }
        if (limits.reactions && network->reactions.size() >= *limits.reactions) {
            note_limit("reactions");
            drop(r, reactants);
            stopped = true;
            return;
        }
        reaction_of.emplace(key, network->reactions.size());
        embeddings_of.push_back(outcome.embeddings);
        network->reactions.push_back(
            NetworkReaction{std::move(key.reactants), std::move(key.products), r, 0.0});
        if (network->reactions.size() % 4096 == 0) report();
    }

    void drop(std::size_t r, std::vector<std::size_t> const& reactants) {
        if (dropped.insert(ReactionKey{r, reactants, {}}).second) ++network->dropped_reactions;
    }

    void note_limit(char const* name) {
        auto& reached = network->limits_reached;
        if (std::find(reached.begin(), reached.end(), name) == reached.end()) reached.emplace_back(name);
    }

    void finish_multiplicities() {
        for (std::size_t i = 0; i < network->reactions.size(); ++i) {
            NetworkReaction& reaction = network->reactions[i];
            double const symmetry = rules[reaction.rule]->get_automorphisms();
            reaction.multiplicity = static_cast<double>(embeddings_of[i]) / symmetry;
        }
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
    std::vector<MoleculeCount> counts;                 // per species
    std::map<ReactionKey, std::size_t> reaction_of;
    std::vector<unsigned long long> embeddings_of;  // per reaction
    std::set<ReactionKey> dropped;                   // (rule, reactants) that lost a reaction
    bool stopped = false;
};

NetworkResult generate_network(std::vector<PatternGraph const*> const& seeds,
                               std::vector<Rule const*> const& rules, NetworkLimits const& limits,
                               std::function<void(NetworkProgress const&)> const& progress) {
    NetworkGenerator generator(rules, limits, progress);
    for (PatternGraph const* seed : seeds) {
        std::string fault = generator.add_seed(*seed);
        if (!fault.empty()) return NetworkResult{nullptr, std::move(fault)};
    }
    return NetworkResult{generator.run(), {}};
}

}  // namespace QRTcore
