/*
 * Checks a network-free model with its options, turns them into the setup a run reads, then
 * simulates the ensemble and gathers its tables. One `RunSetup` passes through the checks in
 * `simulate_checked`; each returns an empty string or its first fault, and those for laws, rules,
 * seeds and columns also fill the setup as they go. Their order matters: the laws come before the
 * rules that index them, and the units before the rules and seeds that are scaled by them. Faults
 * come back as a `SimulationResult` with a kind and a message, and so does running out of memory.
 */
#include "qrtcore/network_free.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <set>
#include <string>

#include "rules/rule_analysis.h"
#include "run.h"

namespace QRTcore {

namespace {

using networkfree_detail::RunSetup;

// `%g` keeps six significant digits, so a message can show a rounded value: 1000000.5 appears as
// 1e+06.
std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The most molecules a run holds: beyond this the mixture's graphs alone
// would take tens of gigabytes.
constexpr double most_molecules = 1e9;


// A law's observables must name the model's; its value is checked when read.
std::string check_law(NetworkFreeModel const& model, std::size_t l) {
    RateLaw const& law = model.laws[l];
    if (!law.value) return "rate law " + law.name + " has no value callback";
    if (law.reads_time) {
        return "rate law " + law.name +
               " reads the time t: exact stochastic runs need rates that change only at events "
               "(simulate the generated network as ODEs)";
    }
    // Indices count from 0 but messages from 1: index 3 in a model of three observables is
    // reported as "observable 4 of 3".
    for (std::size_t o : law.observables) {
        if (o >= model.observables.size()) {
            return "rate law " + law.name + " reads observable " + std::to_string(o + 1) + " of " +
                   std::to_string(model.observables.size());
        }
    }
    return {};
}

std::string check_laws(NetworkFreeModel const& model, RunSetup& setup) {
    // An empty list means that no rule has a law; the laws themselves are then not looked at and
    // the setup's law fields stay as they were.
    if (model.law_of_rule.empty()) return {};
    if (model.law_of_rule.size() != model.rules.size()) {
        return "rate laws are given for " + std::to_string(model.law_of_rule.size()) + " rules, the model has " +
               std::to_string(model.rules.size());
    }
    for (std::size_t l = 0; l < model.laws.size(); ++l) {
        std::string fault = check_law(model, l);
        if (!fault.empty()) return fault;
    }
    for (std::size_t r = 0; r < model.rules.size(); ++r) {
        std::size_t const law = model.law_of_rule[r];
        // `no_rate_law` marks a rule with a plain constant and is let through before the bound is
        // tested.
        if (law != no_rate_law && law >= model.laws.size()) {
            return "rule " + std::to_string(r + 1) + ": its rate law " + std::to_string(law + 1) + " is not among the " +
                   std::to_string(model.laws.size()) + " laws";
        }
    }
    // The setup keeps a pointer into `model`, which must therefore outlive it; the caller's
    // reference lasts for the whole call.
    setup.laws = &model.laws;
    setup.law_of_rule = model.law_of_rule;
    return {};
}

// Indexing by `r` is in range only once `check_laws` has found the list empty or as long as the
// rules.
std::size_t law_of(NetworkFreeModel const& model, std::size_t r) {
    return model.law_of_rule.empty() ? no_rate_law : model.law_of_rule[r];
}

// Fills `rules`, `rate_scales` and `rates` in step, one entry per rule in model order, so the same
// index serves all three. A fault leaves them partly filled, and the caller then drops the setup.
std::string check_rules(NetworkFreeModel const& model, RunSetup& setup) {
    for (std::size_t r = 0; r < model.rules.size(); ++r) {
        NetworkFreeRule const& entry = model.rules[r];
        if (entry.rule == nullptr) return "rule " + std::to_string(r + 1) + " is missing";
        std::string const which = "rule '" + entry.rule->get_name() + "'";
        bool const has_law = law_of(model, r) != no_rate_law;
        // NaN stands for a functional rate and gets its own message here; the finiteness test
        // below would refuse it too, but less clearly.
        if (!has_law && std::isnan(entry.rate)) {
            return which + " has no one rate constant (a functional rate) and no rate law";
        }
        if (!has_law && (!std::isfinite(entry.rate) || entry.rate < 0)) {
            return which + ": its rate constant " + shown(entry.rate) + " is not finite and non-negative";
        }
        if (!entry.rule->get_analysis().get_fault().empty()) {
            return which + " cannot run network-free: " + entry.rule->get_analysis().get_fault();
        }
        // c' = c * (N_A V)^(1 - n) for n reactant patterns (reaction_system.h);
        // a law's value is scaled alike when it is read.
        double const order = static_cast<double>(entry.rule->get_reactants().size());
        // One reactant pattern gives a scale of 1, two give 1 / `molecules_per_amount`, and none
        // gives `molecules_per_amount` itself. With amounts in counts the base is 1, so the scale
        // is 1 for every order.
        double const scale = std::pow(setup.molecules_per_amount, 1.0 - order);
        setup.rules.push_back(entry.rule);
        setup.rate_scales.push_back(scale);
        // A rule with a law gets 0 here and its `entry.rate` is ignored, even when that is NaN.
        setup.rates.push_back(has_law ? 0.0 : entry.rate * scale);
    }
    return {};
}

std::string check_seeds(NetworkFreeModel const& model, RunSetup& setup) {
    double total = 0;
    for (std::size_t s = 0; s < model.seeds.size(); ++s) {
        NetworkFreeSeed const& seed = model.seeds[s];
        std::string const which = "seed " + std::to_string(s + 1) +
                                  (seed.species != nullptr ? " (" + seed.species->get_QRT2_string() + ")" : "");
        if (seed.species == nullptr) return which + " is missing";
        if (!std::isfinite(seed.amount) || seed.amount < 0) {
            return which + ": its amount " + shown(seed.amount) + " is not finite and non-negative";
        }
        // Counts are taken as given, so 2.5 is refused below; concentrations are rounded to whole
        // molecules, so one worth 0.4 molecules becomes 0 and passes.
        double const molecules = model.units.amounts == AmountUnit::counts
                                     ? seed.amount
                                     : std::nearbyint(seed.amount * setup.molecules_per_amount);
        if (molecules != std::floor(molecules)) {
            return which + ": its amount " + shown(seed.amount) + " is not a whole number of molecules";
        }
        total += molecules;
        // Tested before the cast below, so the value converted is at most 1e9 and fits. A product
        // that overflowed to infinity passes the whole-number test and is stopped here.
        if (total > most_molecules) {
            return which + ": more than " + shown(most_molecules) + " molecules in all, too many to hold";
        }
        setup.seeds.push_back(seed.species);
        setup.seed_counts.push_back(static_cast<std::uint64_t>(molecules));
    }
    // Also reached when there are no seeds, or when every concentration rounds to zero molecules.
    if (total == 0) return "every seed amount is zero: there is nothing to simulate";
    return {};
}

std::string check_columns(NetworkFreeModel const& model, ColumnChoice const& choice, RunSetup& setup) {
    if (choice.species) return "a network-free run has no species list: it reports observables only";
    if (model.observables.empty()) return "nothing to report: the model has no observables";
    // Nulls are refused before the name search below dereferences each observable.
    for (ObservableDefinition const* observable : model.observables) {
        if (observable == nullptr) return "an observable is missing";
    }
    // All observables go in, not just the chosen ones; `columns` holds indices into this list.
    setup.observables = model.observables;
    if (choice.observables.empty()) {
        for (std::size_t o = 0; o < model.observables.size(); ++o) setup.columns.push_back(o);
        return {};
    }
    // Columns follow the order asked for, and a repeated name is refused. If two observables share
    // a name, the first is taken.
    std::set<std::string> asked;
    for (std::string const& name : choice.observables) {
        auto const found = std::find_if(model.observables.begin(), model.observables.end(),
                                        [&](ObservableDefinition const* o) { return o->get_name() == name; });
        if (found == model.observables.end()) return "unknown observable '" + name + "'";
        if (!asked.insert(name).second) return "observable '" + name + "' is asked for twice";
        setup.columns.push_back(static_cast<std::size_t>(found - model.observables.begin()));
    }
    return {};
}

std::string check_options(NetworkFreeOptions const& options) {
    if (options.runs == 0) return "an ensemble needs at least one run";
    for (double q : options.quantiles) {
        // Written as a negated range so that NaN, which fails both comparisons, is refused as
        // well.
        if (!(q >= 0 && q <= 1)) return "quantile " + shown(q) + " is not between 0 and 1";
    }
    return {};
}

std::string check_units(Units const& units) {
    // The volume matters only for concentrations; with counts any value passes, since it is never
    // used.
    if (units.amounts == AmountUnit::concentration && !(std::isfinite(units.volume) && units.volume > 0)) {
        return "the volume " + shown(units.volume) + " is not positive and finite";
    }
    return {};
}


SimulationResult failed(FaultKind kind, std::string message) {
    SimulationResult result;
    result.message = std::move(message);
    result.kind = kind;
    return result;
}

SimulationResult simulate_checked(NetworkFreeModel const& model, OutputTimes const& times,
                                  ColumnChoice const& choice, NetworkFreeOptions const& options) {
    RunSetup setup;
    // Computed before the volume is checked, but harmless: a bad volume stops the chain at
    // `check_units`, before the rules or seeds read this.
    setup.molecules_per_amount =
        model.units.amounts == AmountUnit::counts ? 1.0 : avogadro_number * model.units.volume;
    std::string fault = check_output_times(times);
    if (fault.empty()) fault = check_options(options);
    if (fault.empty()) fault = check_units(model.units);
    if (fault.empty()) fault = check_laws(model, setup);
    if (fault.empty()) fault = check_rules(model, setup);
    if (fault.empty()) fault = check_seeds(model, setup);
    if (fault.empty()) fault = check_columns(model, choice, setup);
    if (!fault.empty()) return failed(FaultKind::usage, fault);
    setup.times = times.times;
    setup.max_molecules_per_complex = options.max_molecules_per_complex;
    setup.whole_match_nodes = options.whole_match_nodes;
    setup.population_nodes = options.population_nodes;
    setup.stop = options.stop;
    setup.progress = &options.progress;

    SimulationResult result;
    std::uint64_t draws = 0;
    std::vector<SimulationTable> runs(options.runs);
    for (std::size_t run = 0; run < options.runs; ++run) {
        SimulationTable& table = runs[run];
        for (std::size_t o : setup.columns) table.columns.push_back(model.observables[o]->get_name());
        // Run k is seeded with `options.seed` + k: seed 10 and three runs use 10, 11 and 12, so
        // ensembles whose seeds lie closer than their number of runs share some seeds.
        fault = networkfree_detail::run_network_free(setup, options.seed + run, run, table, result.counts.events, draws);
        if (!fault.empty()) {
            // The kind is judged from the stop flag, not from the fault's text. One failed run
            // ends the ensemble and the tables already finished are dropped; runs are numbered
            // from 0 in the message.
            bool const stopped = options.stop != nullptr && options.stop->load();
            return failed(stopped ? FaultKind::interrupted : FaultKind::solver,
                          options.runs == 1 ? fault : "run " + std::to_string(run) + ": " + fault);
        }
    }
    // Written only when every run succeeded; after a failure the caller's value is untouched.
    if (options.draws != nullptr) *options.draws = draws;
    // Must come before the move below, which empties `runs`. A single run is reported as it is,
    // without statistics.
    result.table = options.runs == 1 ? runs.front() : ensemble_statistics(runs, options.quantiles);
    if (options.keep_runs) result.runs = std::move(runs);
    return result;
}

}  // namespace

SimulationResult simulate_network_free(NetworkFreeModel const& model, OutputTimes const& times,
                                       ColumnChoice const& choice, NetworkFreeOptions const& options) {
    // Only `std::bad_alloc` is turned into a result; any other exception passes on to the caller.
    try {
        return simulate_checked(model, times, choice, options);
    } catch (std::bad_alloc const&) {
        return failed(FaultKind::memory, "memory ran out during the network-free run");
    }
}

}  // namespace QRTcore
