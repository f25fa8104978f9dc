// Exact stochastic runs and ensembles: counts from amounts, propensities
// from counts, the dependency graph, and the event loop, written once for
// both selection methods (a template, so the selector's calls inline).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <utility>

#include "qrtcore/stochastic_simulation.h"
#include "rate_law_values.h"
#include "simulation_columns.h"
#include "ssa_selection.h"

namespace QRTcore {

namespace {

// Doubles hold every count up to 2^53 exactly, and propensities are doubles.
constexpr double largest_count = 9007199254740992.0;
// Events between two looks at the stop flag.
constexpr std::uint64_t events_between_checks = 4096;

std::string time_text(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", t);
    return text;
}

std::string check_options(SsaOptions const& options) {
    if (options.runs == 0) return "an ensemble needs at least one run";
    for (double q : options.quantiles) {
        // Written as a negated range test so that a NaN quantile, for which both comparisons are
        // false, is refused too.
        if (!(q >= 0 && q <= 1)) return "quantile " + time_text(q) + " is not between 0 and 1";
    }
    return {};
}

// What a run needs that does not change from run to run.
struct StochasticModel {
    ReactionSystem const& system;
    std::vector<double> coefficients;     // c' per reaction
    std::vector<std::int64_t> initial;    // counts
    // The dependents of reaction r lie in `dependents` from dependent_offsets[r] up to, not
    // including, dependent_offsets[r + 1], so there is one offset more than reactions. The other
    // two offset arrays work the same way, observed_offsets by species and law_offsets by
    // reaction.
    std::vector<std::size_t> dependent_offsets;
    std::vector<std::size_t> dependents;  // reactions whose propensity reads a species r changes
    // Rate laws: by species, the law observables it is in and its weight
    // there; by reaction, the laws reading an observable it changes (whose
    // reactions are among its dependents).
    std::vector<std::size_t> observed_offsets;
    std::vector<std::pair<std::size_t, double>> observed_in;
    std::vector<std::size_t> law_offsets;
    std::vector<std::size_t> laws_to_refresh;

    explicit StochasticModel(ReactionSystem const& system) : system(system) {}

    // Called once before the first run; returns an empty string or the reason the system is
    // refused. It appends to the arrays, so a second call would double them. Afterwards the model
    // is only read, which lets all runs share it.
    std::string prepare();
    void build_dependencies();
    void build_law_readers(std::vector<std::vector<std::size_t>>& readers);
};

// A law that reads the time changes between events, where the direct
// method takes every propensity as constant; handling it soundly needs a
// time-dependent waiting time (integrating the total propensity), so such
// a law is refused rather than run inexactly.
std::string StochasticModel::prepare() {
    for (RateLaw const& law : system.rate_laws().laws) {
        if (law.reads_time) {
            return "rate law " + law.name +
                   " reads the time t: exact stochastic runs need rates that change only at events "
                   "(simulate it as ODEs)";
        }
    }
    double const scale = system.molecules_per_amount();
    for (std::size_t s = 0; s < system.species_count(); ++s) {
        // Amounts become whole molecules: an amount of 0.0016 at 1000 molecules per amount is 1.6
        // and starts as 2. The row at time 0 is made from the counts, so it shows 0.002.
        double const count = std::round(system.initial_amounts()[s] * scale);
        // Tested before the cast, since converting a double beyond the range of int64 is
        // undefined.
        if (count > largest_count) {
            return "species " + std::to_string(s + 1) + " (" + system.species_names()[s] +
                   "): its initial count passes 2^53 molecules";
        }
        initial.push_back(static_cast<std::int64_t>(count));
    }
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        coefficients.push_back(system.stochastic_coefficient(r));
        if (!std::isfinite(coefficients.back())) {
            return "reaction " + std::to_string(r + 1) + ": its coefficient in counts is not finite";
        }
    }
    build_dependencies();
    return {};
}

// A species in a law's observable is read by every reaction of that law.
void StochasticModel::build_law_readers(std::vector<std::vector<std::size_t>>& readers) {
    // Fills the law arrays and adds to `readers`, for each species in a law's observable, the
    // reactions of that law. A reaction can be listed twice for one species, through its reactants
    // and through its law; build_dependencies drops the repeats.
    RateLaws const& laws = system.rate_laws();
    std::size_t const species = system.species_count();
    std::vector<std::vector<std::size_t>> reactions_of_law(laws.laws.size());
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        if (system.law(r) != no_rate_law) reactions_of_law[system.law(r)].push_back(r);
    }
    std::vector<std::vector<std::size_t>> laws_of_observable(laws.observables.size());
    for (std::size_t l = 0; l < laws.laws.size(); ++l) {
        for (std::size_t o : laws.laws[l].observables) laws_of_observable[o].push_back(l);
    }
    std::vector<std::vector<std::pair<std::size_t, double>>> in(species);
    for (std::size_t o = 0; o < laws.observables.size(); ++o) {
        Observable const& observable = laws.observables[o];
        for (std::size_t k = 0; k < observable.species.size(); ++k) {
            in[observable.species[k]].emplace_back(o, observable.weights[k]);
            for (std::size_t l : laws_of_observable[o]) {
                for (std::size_t r : reactions_of_law[l]) readers[observable.species[k]].push_back(r);
            }
        }
    }
    observed_offsets.push_back(0);
    for (auto const& entries : in) {
        observed_in.insert(observed_in.end(), entries.begin(), entries.end());
        observed_offsets.push_back(observed_in.size());
    }
    // marked[l] is the last reaction that listed law l, so a law enters a reaction's list once
    // even when several changed species feed it, with no clearing between reactions.
    std::vector<std::size_t> marked(laws.laws.size(), no_reaction);
    law_offsets.push_back(0);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (SpeciesChange const* it = system.changes_begin(r); it != system.changes_end(r); ++it) {
            for (auto const& [o, weight] : in[it->species]) {
                for (std::size_t l : laws_of_observable[o]) {
                    if (marked[l] == r) continue;
                    marked[l] = r;
                    laws_to_refresh.push_back(l);
                }
            }
        }
        law_offsets.push_back(laws_to_refresh.size());
    }
}

// Take reaction 0 as A + B -> C and reaction 1 as C -> A: A and B are read by 0, C by 1. Reaction
// 0 changes all three species, so its dependents are 0 and 1; reaction 1 changes C and A, so it
// has the same two. The offsets are then 0, 2, 4.
void StochasticModel::build_dependencies() {
    std::size_t const species = system.species_count();
    std::vector<std::vector<std::size_t>> readers(species);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (Reactant const* it = system.reactants_begin(r); it != system.reactants_end(r); ++it) {
            readers[it->species].push_back(r);
        }
    }
    // Has to come before the dependents are collected, so that reactions reading a species only
    // through a law are among them.
    build_law_readers(readers);
    std::vector<std::size_t> marked(system.reaction_count(), no_reaction);
    dependent_offsets.push_back(0);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (SpeciesChange const* it = system.changes_begin(r); it != system.changes_end(r); ++it) {
            for (std::size_t reader : readers[it->species]) {
                if (marked[reader] == r) continue;
                marked[reader] = r;
                dependents.push_back(reader);
            }
        }
        dependent_offsets.push_back(dependents.size());
    }
}

// One trajectory from the initial counts.
class StochasticRun {
public:
    StochasticRun(StochasticModel const& model, SsaOptions const& options, std::size_t run)
        : model(model), system(model.system), options(options), run_index(run),
          counts(model.initial), propensities(system.reaction_count()), laws(system),
          observed_counts(laws.observable_count(), 0.0), scale(1.0 / system.molecules_per_amount()) {
        if (laws.any()) {
            std::vector<double> const amounts(counts.begin(), counts.end());
            // Observed with scale 1 first, to keep the sums in molecules for refresh_laws; the
            // laws themselves are evaluated on amounts, so the values are scaled before that.
            laws.observe(amounts.data(), 1.0);
            observed_counts = laws.observables();
            for (double& value : laws.observables()) value *= scale;
            fault = laws.evaluate_all(0.0);
        }
        // Comes last, because a reaction with a law multiplies in the value evaluated above.
        for (std::size_t r = 0; r < propensities.size(); ++r) propensities[r] = propensity(r);
    }

    template <typename Selection>
    std::string simulate(OutputTimes const& times, ColumnRecorder& recorder);

    /// Events fired so far.
    std::uint64_t events() const { return fired; }

private:
    // The coefficient, times the law's value if there is one, times x, x - 1 and so on for as many
    // factors as each reactant's order. Order 2 with 5 molecules and a coefficient of 0.1 gives
    // 0.1 * 5 * 4 = 2; with 1 molecule it gives 0.
    double propensity(std::size_t r) const {
        double a = model.coefficients[r];
        if (system.law(r) != no_rate_law) a *= laws.value(system.law(r));
        for (Reactant const* it = system.reactants_begin(r); it != system.reactants_end(r); ++it) {
            std::int64_t const x = counts[it->species];
            if (x < static_cast<std::int64_t>(it->order)) return 0;
            for (unsigned i = 0; i < it->order; ++i) a *= static_cast<double>(x - i);
        }
        return a;
    }

    bool stopped() const { return options.stop != nullptr && options.stop->load(std::memory_order_relaxed); }

    template <typename Selection>
    bool fire(std::size_t r, double t, Selection& selection);
    bool refresh_laws(std::size_t r, double t);

    StochasticModel const& model;
    ReactionSystem const& system;
    SsaOptions const& options;
    std::size_t run_index;
    std::vector<std::int64_t> counts;
    // The selector refers to this array rather than copying it, so it must keep its size during a
    // run, and an entry is written before the selector is told.
    std::vector<double> propensities;
    RateLawValues laws;
    std::vector<double> observed_counts;  // the law observables in molecules, kept exactly
    double scale;                         // amount per molecule
    std::string fault;                    // why a law stopped the run
    std::uint64_t fired = 0;
};

// After reaction r fired at time t: the law observables it changed, and
// the laws reading them; false, with `fault` set, when a law gives no rate.
bool StochasticRun::refresh_laws(std::size_t r, double t) {
    for (SpeciesChange const* it = system.changes_begin(r); it != system.changes_end(r); ++it) {
        for (std::size_t e = model.observed_offsets[it->species]; e < model.observed_offsets[it->species + 1]; ++e) {
            auto const [o, weight] = model.observed_in[e];
            observed_counts[o] += weight * static_cast<double>(it->amount);
            // Scaled afresh from the molecule sum, so the rounding of `scale` does not build up
            // over events.
            laws.observables()[o] = observed_counts[o] * scale;
        }
    }
    // Runs only after all the changes are in, since a law may read several observables.
    for (std::size_t e = model.law_offsets[r]; e < model.law_offsets[r + 1]; ++e) {
        fault = laws.evaluate(model.laws_to_refresh[e], t);
        if (!fault.empty()) return false;
    }
    return true;
}

// Applies reaction r at time t; false when a count would pass what doubles
// hold exactly, or a rate law gives no rate constant (`fault` says).
template <typename Selection>
bool StochasticRun::fire(std::size_t r, double t, Selection& selection) {
    // The order matters: counts, then the laws that depend on them, then the propensities that use
    // both. On false the state is left half updated, and simulate ends the run.
    for (SpeciesChange const* it = system.changes_begin(r); it != system.changes_end(r); ++it) {
        counts[it->species] += it->amount;
        if (static_cast<double>(counts[it->species]) > largest_count) {
            fault = "a count passed 2^53 molecules at time " + time_text(t);
            return false;
        }
    }
    if (model.law_offsets[r] != model.law_offsets[r + 1] && !refresh_laws(r, t)) return false;
    std::size_t const* end = model.dependents.data() + model.dependent_offsets[r + 1];
    for (std::size_t const* it = model.dependents.data() + model.dependent_offsets[r]; it != end; ++it) {
        double const before = propensities[*it];
        double const after = propensity(*it);
        if (after != before) {
            // Entries are written and reported one at a time. A selector may sum the whole array
            // afresh inside changed(), so it must already hold this value but not yet the later
            // ones, whose differences would otherwise be counted twice.
            propensities[*it] = after;
            selection.changed(*it, before, after);
        }
    }
    return true;
}

template <typename Selection>
std::string StochasticRun::simulate(OutputTimes const& times, ColumnRecorder& recorder) {
    Selection selection(propensities);
    // The run with index i is seeded with seed + i, so its trajectory does not depend on how many
    // runs there are; index 2 under seed 7 draws the same numbers as index 0 under seed 9.
    UniformSource uniform(options.seed + run_index);
    recorder.record(0.0, counts.data(), scale);
    if (!fault.empty()) return fault;
    if (stopped()) return "interrupted at time 0";
    double t = 0;
    std::size_t next_output = 0;
    std::vector<double> const& outputs = times.times;
    while (next_output < outputs.size()) {
        double const total = selection.total();
        // Choosing comes before the waiting time. Both draw from the same source, so swapping them
        // would change the trajectory a seed gives.
        std::size_t const r = total > 0 ? selection.select(uniform) : no_reaction;
        // No reaction can fire: the state holds for ever.
        double const t_next = r == no_reaction ? HUGE_VAL : t - std::log(uniform.next()) / total;
        // Outputs before the next event show the state before it: with t_next at 3.2 and outputs
        // 1, 2, 3, 4, the first three are written now. An output exactly at t_next waits and shows
        // the state after the event.
        for (; next_output < outputs.size() && outputs[next_output] < t_next; ++next_output) {
            recorder.record(outputs[next_output], counts.data(), scale);
            if (options.progress) options.progress(run_index, outputs[next_output]);
            if (stopped()) return "interrupted at time " + time_text(outputs[next_output]);
        }
        // The event past the last output is neither fired nor counted. This exit also keeps
        // no_reaction out of fire: an infinite t_next lets the loop above use up the outputs,
        // which check_output_times requires to be finite.
        if (next_output == outputs.size()) break;
        if (!fire(r, t_next, selection)) return fault;
        t = t_next;
        if (++fired % events_between_checks == 0 && stopped()) return "interrupted at time " + time_text(t);
    }
    return {};
}

SimulationResult simulate_runs(ReactionSystem const& system, OutputTimes const& times,
                               ColumnChoice const& choice, SsaOptions const& options) {
    SimulationResult result;
    StochasticModel model(system);
    result.message = model.prepare();
    if (!result.ok()) {
        result.kind = FaultKind::usage;
        return result;
    }
    // The recorders hold a reference to these columns, so they have to outlive the loop.
    std::vector<ColumnWeights> const columns = chosen_columns(system, choice);
    bool const direct = chosen_method(system, options) == SsaMethod::direct;
    std::vector<SimulationTable> runs;
    for (std::size_t i = 0; i < options.runs; ++i) {
        ColumnRecorder recorder(columns, times.times.size() + 1);
        StochasticRun run(model, options, i);
        std::string fault = direct ? run.simulate<DirectSelection>(times, recorder)
                                   : run.simulate<CompositionRejection>(times, recorder);
        if (!fault.empty()) {
            result.message = options.runs == 1 ? fault : "run " + std::to_string(i + 1) + ": " + fault;
            result.kind = stopped(options.stop) ? FaultKind::interrupted : FaultKind::solver;
            return result;
        }
        result.counts.events += run.events();
        runs.push_back(recorder.take());
    }
    // Filled before `runs` is moved from on the next line. A single run is copied as it is,
    // without mean or quantile columns.
    result.table = options.runs == 1 ? runs.front() : ensemble_statistics(runs, options.quantiles);
    if (options.keep_runs) result.runs = std::move(runs);
    return result;
}

}  // namespace

// A method named by the caller wins; direct_limit, itself still direct, matters only for the
// automatic choice.
SsaMethod chosen_method(ReactionSystem const& system, SsaOptions const& options) {
    if (options.method != SsaMethod::automatic) return options.method;
    return system.reaction_count() <= options.direct_limit ? SsaMethod::direct : SsaMethod::composition_rejection;
}

// Bad input, bad options and a system that prepare() refuses are all reported as usage faults.
// simulate_runs relies on the checks made here, such as at least one run and finite, rising output
// times.
SimulationResult simulate_ssa(ReactionSystem const& system, OutputTimes const& times,
                              ColumnChoice const& choice, SsaOptions const& options) {
    SimulationResult result;
    result.message = check_simulation_input(system, times, choice);
    if (result.ok()) result.message = check_options(options);
    if (!result.ok()) {
        result.kind = FaultKind::usage;
        return result;
    }
    try {
        return simulate_runs(system, times, choice, options);
    } catch (std::bad_alloc const&) {
        result.message = "out of memory";
        result.kind = FaultKind::memory;
        return result;
    }
}

}  // namespace QRTcore
