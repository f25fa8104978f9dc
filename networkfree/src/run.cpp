#include "run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "trajectory.h"

namespace QRTcore::networkfree_detail {

namespace {

constexpr std::uint64_t draws_between_checks = 4096;

// Outcomes remembered at most (a few hundred bytes each); past this, new
// ones are worked out per event as for graph complexes (still exact, only
// slower).
constexpr std::size_t most_remembered = 1u << 18;

}  // namespace

std::string Trajectory::build() {
    mixture = std::make_unique<Mixture>(setup.rules, setup.observables, setup.whole_match_nodes,
                                        setup.population_nodes);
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
        // A seed is matched once however many molecules of it there are:
        // its copies are a count, or share the first one's matches, translated.
        std::size_t const species = mixture->absorb(slot);
        if (species != SIZE_MAX) {
            mixture->shift(species, setup.seed_counts[s] - 1);
        } else {
            mixture->add_copies(slot, setup.seed_counts[s] - 1);
        }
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

std::uint64_t Trajectory::judge(std::size_t r, Draw const& drawn, EventCode& code) {
    RuleEvents const& rule = rules[r];
    if (!rule.code_of(drawn, code)) return 0;
    if (setup.max_molecules_per_complex > 0 && rule.makes_bonds()) {
        std::vector<std::size_t> involved = drawn.complexes;
        std::sort(involved.begin(), involved.end());
        involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
        std::uint64_t molecules = rule.created_molecules();
        for (std::size_t slot : involved) molecules += mixture->at(slot).molecules;
        if (molecules > setup.max_molecules_per_complex) return 0;
    }
    return rule.count_equivalent(drawn, code, *mixture);
}

bool Trajectory::pick(std::size_t r, bool& all_species) {
    std::vector<std::size_t> const& slots = rules[r].pattern_slots();
    picks.resize(slots.size());
    all_species = true;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        Pick const drawn_pick = mixture->locate(slots[i], uniform.below(mixture->total(slots[i])));
        // Patterns joined by " + " land in distinct complexes, and a copy
        // of a species is one complex.
        for (std::size_t j = 0; j < i; ++j) {
            if (picks[j].species == drawn_pick.species && picks[j].index == drawn_pick.index &&
                (!drawn_pick.species || picks[j].copy == drawn_pick.copy)) {
                return false;
            }
        }
        picks[i] = drawn_pick;
        all_species = all_species && drawn_pick.species;
    }
    return true;
}

Remembered* Trajectory::recall(std::size_t r) {
    key.assign(1, r);
    for (Pick const& drawn_pick : picks) {
        key.push_back(drawn_pick.index);
        key.push_back(drawn_pick.embedding);
    }
    auto const found = remembered.find(key);
    return found == remembered.end() ? nullptr : &found->second;
}

void Trajectory::materialise_picks(std::size_t r) {
    std::vector<std::size_t> const& slots = rules[r].pattern_slots();
    drawn.complexes.resize(slots.size());
    drawn.images.resize(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        std::size_t const slot = picks[i].species ? mixture->materialise(picks[i].index) : picks[i].index;
        std::size_t const width = mixture->patterns()[slots[i]].nodes.size();
        drawn.complexes[i] = slot;
        drawn.images[i] = mixture->at(slot).images[slots[i]].data() + picks[i].embedding * width;
    }
}

bool Trajectory::kept(std::uint64_t equivalent) {
    return equivalent == 1 || (equivalent > 1 && uniform.next() * static_cast<double>(equivalent) < 1.0);
}

// A tuple is drawn uniformly over the embeddings of each pattern in the
// whole mixture, copies of species included, so thinning keeps the process
// exact as it does over graph complexes alone. A tuple on copies of species
// only has an outcome that depends on the species and sample embeddings
// alone: worked out once on materialised copies, it is then replayed as
// count changes, as a network's reaction would be.
std::string Trajectory::step(std::size_t r, bool& fired) {
    fired = false;
    bool all_species = true;
    if (!pick(r, all_species)) return {};
    Remembered* known = all_species ? recall(r) : nullptr;
    if (known != nullptr) {
        if (!kept(known->equivalent)) return {};
        if (known->products_known) {
            for (Pick const& copy : picks) mixture->shift(copy.index, ~std::uint64_t{0});
            for (std::size_t s : known->products) mixture->shift(s, 1);
            fired = true;
            return {};
        }
    }
    materialise_picks(r);
    if (known == nullptr) {
        std::uint64_t const equivalent = judge(r, drawn, code);
        if (all_species && remembered.size() < most_remembered) {
            known = &remembered.emplace(key, Remembered{equivalent, false, {}}).first->second;
        }
        if (!kept(equivalent)) {
            for (std::size_t i = 0; i < picks.size(); ++i) {
                if (picks[i].species) mixture->restore(drawn.complexes[i], picks[i].index);
            }
            return {};
        }
    }
    bool products_are_species = true;
    std::string message = fire(r, drawn, products, products_are_species);
    if (!message.empty()) return message;
    if (known != nullptr && products_are_species) {
        known->products = products;
        known->products_known = true;
    }
    fired = true;
    return {};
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
        bool fired = false;
        message = step(r, fired);
        if (fired && message.empty()) message = refresh_laws(t, false);
        if (!message.empty()) return message;
        events += fired ? 1 : 0;
        if (++draws % draws_between_checks == 0 && stopped()) return "interrupted at time " + std::to_string(t);
    }
    return {};
}

std::string run_network_free(RunSetup const& setup, std::uint64_t seed, std::size_t run,
                             SimulationTable& table, std::uint64_t& events, std::uint64_t& draws) {
    Trajectory trajectory(setup, seed);
    return trajectory.run(run, table, events, draws);
}

}  // namespace QRTcore::networkfree_detail
