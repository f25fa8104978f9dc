#pragma once

// Network-free stochastic simulation: rules fired directly on a mixture of
// molecules, so that models whose networks cannot be enumerated still run,
// exactly in distribution.
//
// The process is the one the network's exact stochastic simulation runs
// (rule.h): a rule fires each of its distinct events in the mixture at rate
// k. An event is what the rule does to the molecules of the complexes it
// lands on; embeddings that differ only in context, or tuples related by a
// symmetry of the rule, are one event, and an event on other complexes is
// another event. Patterns joined by " + " land in distinct complexes,
// molecules joined by "." in one.
//
// Amounts are molecule counts, or concentrations turned into counts with
// the volume as reaction_system.h describes (rate constants of order n
// scaled by (N_A * V)^(1 - n), results reported back in concentrations).
// Random numbers come from std::mt19937_64 as for the network's runs: run i
// of an ensemble uses seed + i, and a seed gives the same trajectory on every
// run of one build. Another build may draw another trajectory of the same
// process: the matcher lists a pattern's embeddings in an order that follows
// the addresses of the rule's nodes, and a draw picks an embedding by its
// place in that list.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qrtcore/observable.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/reaction_system.h"
#include "qrtcore/rule.h"
#include "qrtcore/simulation_table.h"

namespace QRTcore {

/// One rule and its rate constant (per distinct event, in the model's units).
struct NetworkFreeRule {
    /// Not owned; must outlive the run.
    Rule const* rule = nullptr;
    /// Finite and not negative.
    double rate = 0;
};

/// One seed species and its amount (in the model's units).
struct NetworkFreeSeed {
    /// A connected species; not owned, must outlive the run.
    PatternGraph const* species = nullptr;
    double amount = 0;
};

/// What a network-free run simulates. Refers to, owns nothing.
struct NetworkFreeModel {
    std::vector<NetworkFreeRule> rules;
    std::vector<NetworkFreeSeed> seeds;
    /// The observables results report, and rate laws read; not owned.
    std::vector<ObservableDefinition const*> observables;
    /// Rate laws (reaction_system.h): each law's `observables` index
    /// `observables` above (the ones it reads), and it is called with the
    /// values of all of them, in order, in the model's units; its
    /// value is a rate constant in the model's units, converted to counts as
    /// a rule's constant is. A rule with a law fires each of its distinct
    /// events at the law's current value, which changes only when an event
    /// changes an observable it reads. A law that reads the time is refused,
    /// as the network's exact runs refuse it.
    std::vector<RateLaw> laws;
    /// Per rule, an index into `laws` or `no_rate_law`; empty when no rule
    /// has a law. A rule with a law has its `rate` not read.
    std::vector<std::size_t> law_of_rule;
    Units units;
};

/// Settings of a network-free run or ensemble.
struct NetworkFreeOptions {
    /// The seed of run 0.
    std::uint64_t seed = 1;
    /// Runs in the ensemble: at least 1.
    std::size_t runs = 1;
    /// Quantiles an ensemble reports per column, as for the network's runs.
    std::vector<double> quantiles{0.05, 0.5, 0.95};
    /// Keep every run's table in the result.
    bool keep_runs = false;
    /// A guard, never needed for correctness: when positive, an event that
    /// would leave a complex of more molecules refuses to happen (it is not
    /// counted among the rule's events). Such a run is the network run of
    /// the model capped at that many molecules per species.
    std::size_t max_molecules_per_complex = 0;
    /// Complexes of at most this many graph nodes are matched whole after
    /// an event (a complex seen before is then recalled by its canonical
    /// label); larger ones keep their matches and are matched again only
    /// around the nodes the event changed. Both give the same process: this
    /// sets the speed only. By default every complex is updated in place,
    /// which costs what the event touched whatever the complex's size.
    std::size_t whole_match_nodes = 0;
    /// Complexes of at most this many graph nodes are held as populations:
    /// a count per species (canonical label), whose copies share one graph
    /// and its matches, and an event on such copies is worked out once per
    /// rule, species and embeddings and replayed afterwards as a change of
    /// counts, as a network's reaction is. Larger complexes (and species
    /// past a bounded table) are graphs of their own. 0 holds every complex
    /// as a graph. Every value gives the same process: this sets the speed
    /// and memory only.
    std::size_t population_nodes = 64;
    /// Checked every few thousand events and at each output time; when true
    /// the run stops and fails with "interrupted". Refers to, does not own.
    std::atomic<bool> const* stop = nullptr;
    /// Called at each output time of each run; may be empty.
    SimulationProgress progress;
    /// When given, receives the tuples drawn over the whole ensemble: the
    /// events that happened and those the selection turned down (thinning),
    /// so that the rate of rejections can be measured. Not owned.
    std::uint64_t* draws = nullptr;
};

/// Simulates `model` network-free from its seeds, reporting the observables
/// `choice` names (all when it names none; `choice.species` is refused, as a
/// mixture has no species list) at `times`. One run reports its trajectory;
/// an ensemble reports "NAME_mean" and "NAME_pQ" per column, as
/// `simulate_ssa` does. `counts.events` counts the events that happened.
/// Never throws: bad input, memory running out and interruption come back
/// as a message with no rows.
SimulationResult simulate_network_free(NetworkFreeModel const& model, OutputTimes const& times,
                                       ColumnChoice const& choice = {},
                                       NetworkFreeOptions const& options = {});

}  // namespace QRTcore
