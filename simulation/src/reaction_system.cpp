// Building a reaction system: every input is checked before anything is
// kept, and a fault names the reaction, rule, species or observable.

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "qrtcore/reaction_system.h"

namespace QRTcore {

namespace {

// NaN and both infinities fail the first test; without it, positive infinity would pass the
// comparison. Zero is accepted.
bool finite_non_negative(double value) { return std::isfinite(value) && value >= 0; }

// The volume is tested only for concentrations, because conversions with counts never read it. A
// system in counts therefore passes with any volume, even zero or NaN.
std::string check_units(Units const& units) {
    if (units.amounts == AmountUnit::concentration &&
        !(std::isfinite(units.volume) && units.volume > 0)) {
        return "the volume must be positive and finite";
    }
    return {};
}

// Returns the first fault found, or an empty string. The name is tested first because every later
// message quotes it.
std::string check_observable(Observable const& observable, std::size_t species_count) {
    std::string const& name = observable.name;
    if (name.empty()) return "an observable has no name";
    if (name.find_first_of("\t\n\r,\"") != std::string::npos) {
        return "observable '" + name + "': a name holds no tab, comma, quote or line break";
    }
    // Must come before the loop below, which reads weights by position in the species list.
    // `RateLawValues::observe` indexes the two lists the same way with no test of its own.
    if (observable.weights.size() != observable.species.size()) {
        return "observable '" + name + "': " + std::to_string(observable.weights.size()) +
               " weights for " + std::to_string(observable.species.size()) + " species";
    }
    std::set<std::size_t> seen;
    for (std::size_t i = 0; i < observable.species.size(); ++i) {
        std::size_t const s = observable.species[i];
        if (s >= species_count) {
            return "observable '" + name + "': no species " + std::to_string(s);
        }
        // The insertion reports false for a species already seen, so the list 2, 0, 2 fails at its
        // third entry. A species that should count twice needs one entry with weight 2.
        if (!seen.insert(s).second) {
            return "observable '" + name + "': species " + std::to_string(s) + " given twice";
        }
        // Only finiteness is required: zero and negative weights are allowed, so an observable can
        // be a difference of species.
        if (!std::isfinite(observable.weights[i])) {
            return "observable '" + name + "': the weight of species " + std::to_string(s) +
                   " is not finite";
        }
    }
    return {};
}

// Rate laws' observables: names may repeat (they name nothing in results).
std::string check_observables_weights(std::vector<Observable> const& observables, std::size_t species_count) {
    for (Observable const& observable : observables) {
        std::string fault = check_observable(observable, species_count);
        if (!fault.empty()) return fault;
    }
    return {};
}

std::string check_observables(std::vector<Observable> const& observables, std::size_t species_count) {
    std::set<std::string> names;
    for (Observable const& observable : observables) {
        std::string fault = check_observable(observable, species_count);
        if (!fault.empty()) return fault;
        // Names are compared exactly, so two that differ only in case are distinct.
        if (!names.insert(observable.name).second) {
            return "observable '" + observable.name + "' is declared twice";
        }
    }
    return {};
}

std::string check_laws(RateLaws const& laws, std::size_t species_count) {
    std::string fault = check_observables_weights(laws.observables, species_count);
    if (!fault.empty()) return "a rate law's " + fault;
    for (RateLaw const& law : laws.laws) {
        // Both callbacks are required even if a run would use just one, since `evaluate` and
        // `differentiate` in `RateLawValues` call them without testing.
        if (!law.value || !law.derivatives) return "rate law " + law.name + " lacks a callback";
        for (std::size_t o : law.observables) {
            if (o >= laws.observables.size()) return "rate law " + law.name + " reads no observable " + std::to_string(o);
        }
    }
    // `no_rate_law` marks a rule that keeps its plain constant, so it is exempt from the range
    // test. Reactions are checked before laws, so a bad index that `from_network` has already
    // copied into a reaction is reported there, as a fault of that reaction.
    for (std::size_t law : laws.law_of_rule) {
        if (law != no_rate_law && law >= laws.laws.size()) return "a rule names rate law " + std::to_string(law) + ", which is not given";
    }
    return {};
}

// `index` counts from 0 but the message counts from 1, so index 0 reads "reaction 1". Species and
// law numbers in the messages stay as given, counted from 0. Either side may be empty, which
// allows sources and sinks.
std::string check_reaction(std::size_t index, ReactionDefinition const& reaction, std::size_t species_count,
                           std::size_t law_count) {
    std::string const where = "reaction " + std::to_string(index + 1);
    for (auto const* side : {&reaction.reactants, &reaction.products}) {
        for (std::size_t s : *side) {
            if (s >= species_count) return where + ": no species " + std::to_string(s);
        }
    }
    // Applies to reactions with a rate law too, where the coefficient still multiplies the law's
    // value.
    if (!finite_non_negative(reaction.coefficient)) {
        return where + ": the rate coefficient must be finite and not negative";
    }
    if (reaction.law != no_rate_law && reaction.law >= law_count) return where + ": no rate law " + std::to_string(reaction.law);
    return {};
}

}  // namespace

// Fills a system's arrays once every input has been checked.
class ReactionSystemBuilder {
public:
    // Appends one reaction to the system's sparse rows. With A as species 0 and B as 1, A + A -> A
    // + B gives the reactant row (0, order 2), the change row (0, -1), (1, +1) and total order 2.
    // Species indices and coefficients are not tested here, so `check_input` must have passed
    // first.
    static void add(ReactionSystem& system, ReactionDefinition const& reaction) {
        // Repeated species merge into one entry, and the map's ordering leaves each row sorted by
        // species index.
        std::map<std::size_t, unsigned> orders;
        std::map<std::size_t, std::int64_t> changes;
        for (std::size_t s : reaction.reactants) {
            ++orders[s];
            --changes[s];
        }
        for (std::size_t s : reaction.products) ++changes[s];
        unsigned total = 0;
        for (auto const& [species, order] : orders) {
            system.reactant_list.push_back(Reactant{species, order});
            total += order;
        }
        for (auto const& [species, amount] : changes) {
            // A catalyst, present equally on both sides, nets to zero and gets no change entry. It
            // stays in the reactant list and still counts towards the order.
            if (amount != 0) system.change_list.push_back(SpeciesChange{species, amount});
        }
        // Pushed after the lists have grown, so each offset marks the end of this reaction's row.
        // All five arrays below gain one entry per call and must stay in step, since they share
        // the reaction's index.
        system.reactant_offsets.push_back(system.reactant_list.size());
        system.change_offsets.push_back(system.change_list.size());
        system.coefficients.push_back(reaction.coefficient);
        system.orders.push_back(total);
        system.law_of_reaction.push_back(reaction.law);
    }

    // On a fault the result carries the message and its system is left unfilled. The checks read
    // the arguments in place, so they have to run before anything is moved into the system.
    static ReactionSystemResult build(std::vector<std::string> names,
                                      std::vector<ReactionDefinition> const& reactions,
                                      std::vector<double> initial, Units const& units,
                                      std::vector<Observable> observables, RateLaws laws) {
        ReactionSystemResult result;
        result.message = check_input(names, reactions, initial, units, observables, laws);
        if (!result.ok()) return result;
        ReactionSystem& system = result.system;
        for (ReactionDefinition const& reaction : reactions) add(system, reaction);
        system.names = std::move(names);
        system.initial = std::move(initial);
        system.unit_setting = units;
        system.observable_list = std::move(observables);
        laws.law_of_rule.clear();  // read by from_network only
        system.law_set = std::move(laws);
        return result;
    }

private:
    static std::string check_input(std::vector<std::string> const& names,
                                   std::vector<ReactionDefinition> const& reactions,
                                   std::vector<double> const& initial, Units const& units,
                                   std::vector<Observable> const& observables, RateLaws const& laws) {
        // Compared first because the loop below looks up `names[s]` by the index of the initial
        // amount.
        if (initial.size() != names.size()) {
            return std::to_string(initial.size()) + " initial amounts for " +
                   std::to_string(names.size()) + " species";
        }
        for (std::size_t s = 0; s < initial.size(); ++s) {
            if (!finite_non_negative(initial[s])) {
                return "species " + std::to_string(s + 1) + " (" + names[s] +
                       "): the initial amount must be finite and not negative";
            }
        }
        for (std::size_t r = 0; r < reactions.size(); ++r) {
            std::string fault = check_reaction(r, reactions[r], names.size(), laws.laws.size());
            if (!fault.empty()) return fault;
        }
        // Each later check runs only while no fault is known, so the first one found is reported.
        std::string fault = check_units(units);
        if (fault.empty()) fault = check_observables(observables, names.size());
        if (fault.empty()) fault = check_laws(laws, names.size());
        return fault;
    }
};

ReactionSystemResult ReactionSystem::from_reactions(std::vector<std::string> species_names,
                                                    std::vector<ReactionDefinition> const& reactions,
                                                    std::vector<double> initial, Units const& units,
                                                    std::vector<Observable> observables, RateLaws laws) {
    return ReactionSystemBuilder::build(std::move(species_names), reactions, std::move(initial), units,
                                        std::move(observables), std::move(laws));
}

// Turns each network reaction into a `ReactionDefinition`, with its rule's constant or law filled
// in, then hands everything to `from_reactions` for the remaining checks. Only faults that would
// be lost or unsafe after that translation are caught here.
ReactionSystemResult ReactionSystem::from_network(ReactionNetwork const& network,
                                                  std::vector<double> const& rate_constants,
                                                  std::vector<double> const& seed_amounts,
                                                  Units const& units,
                                                  std::vector<Observable> observables, RateLaws laws) {
    ReactionSystemResult failed;
    // Rules past the end of `law_of_rule` have no law, so an empty list means plain constants
    // throughout. It reads `laws` by reference and must not be called once `laws` has been moved.
    auto const law_of = [&](std::size_t rule) {
        return rule < laws.law_of_rule.size() ? laws.law_of_rule[rule] : no_rate_law;
    };
    auto const& species = network.get_species();
    if (seed_amounts.size() > species.size()) {
        failed.message = std::to_string(seed_amounts.size()) + " seed amounts for a network of " +
                         std::to_string(species.size()) + " species";
        return failed;
    }
    // The constant of a rule with a law is skipped because it is never used; it may even be NaN.
    for (std::size_t rule = 0; rule < rate_constants.size(); ++rule) {
        if (law_of(rule) == no_rate_law && !finite_non_negative(rate_constants[rule])) {
            failed.message = "rule " + std::to_string(rule + 1) +
                             ": the rate constant must be finite and not negative";
            return failed;
        }
    }
    std::vector<ReactionDefinition> reactions;
    reactions.reserve(network.get_reactions().size());
    for (NetworkReaction const& reaction : network.get_reactions()) {
        // Holds for rules with a law as well: each needs a slot in `rate_constants`, though its
        // value is ignored. `reactions.size()` is the number converted so far, hence the index of
        // the current one.
        if (reaction.rule >= rate_constants.size()) {
            failed.message = "reaction " + std::to_string(reactions.size() + 1) + " comes from rule " +
                             std::to_string(reaction.rule + 1) + ", but " +
                             std::to_string(rate_constants.size()) + " rate constants were given";
            return failed;
        }
        std::size_t const law = law_of(reaction.rule);
        // With a law, the rule's constant comes from it: the reaction keeps its multiplicity.
        double const factor = law == no_rate_law ? rate_constants[reaction.rule] : 1.0;
        // A constant of 0.5 with multiplicity 2 gives coefficient 1; under a law the coefficient
        // is 2. Should the product overflow to infinity, `check_reaction` rejects it.
        reactions.push_back(ReactionDefinition{reaction.reactants, reaction.products,
                                               factor * reaction.multiplicity, law});
    }
    std::vector<std::string> names;
    names.reserve(species.size());
    // Names keep the network's species order, which the reactions' species indices refer to.
    for (NetworkSpecies const& s : species) names.push_back(s.text);
    std::vector<double> initial = QRTcore::initial_amounts(network, seed_amounts);
    return from_reactions(std::move(names), reactions, std::move(initial), units, std::move(observables),
                          std::move(laws));
}

// Gives the factor from the system's amounts to molecules: 1 for counts, and about 6.02e8 for
// concentrations in a volume of 1e-15.
double ReactionSystem::molecules_per_amount() const {
    return unit_setting.amounts == AmountUnit::counts ? 1.0 : avogadro_number * unit_setting.volume;
}

// Converts a concentration-based coefficient to one for molecule counts. Order 1 is unchanged,
// order 2 is divided by the molecules per amount, and order 0 is multiplied by it.
double ReactionSystem::stochastic_coefficient(std::size_t r) const {
    if (unit_setting.amounts == AmountUnit::counts) return coefficients[r];
    // Order n: c' = c * (N_A V)^(1 - n); pow keeps order 0 (a source) exact enough.
    return coefficients[r] * std::pow(molecules_per_amount(), 1.0 - static_cast<double>(orders[r]));
}

}  // namespace QRTcore
