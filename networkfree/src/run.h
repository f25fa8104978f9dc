#pragma once

// One network-free trajectory: the mixture built from the seeds, then the
// event loop (thinning: the propensity bound of each rule is its rate times
// the product of its patterns' embedding totals; a drawn tuple that is no
// event, or not kept, still advances the time) and the table of observables.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qrtcore/network_free.h"
#include "qrtcore/simulation_table.h"

namespace QRTcore::networkfree_detail {

/// What every run of an ensemble shares, checked and converted to counts.
struct RunSetup {
    std::vector<Rule const*> rules;
    std::vector<double> rates;               // per rule, in count units (0 with a law)
    std::vector<double> rate_scales;         // per rule, model units to count units
    std::vector<RateLaw> const* laws = nullptr;  // null when no rule has one
    std::vector<std::size_t> law_of_rule;    // empty, or per rule a law or no_rate_law
    std::vector<PatternGraph const*> seeds;
    std::vector<std::uint64_t> seed_counts;  // per seed, molecules of it
    std::vector<ObservableDefinition const*> observables;
    std::vector<std::size_t> columns;        // observables reported, in order
    double molecules_per_amount = 1;
    std::vector<double> times;
    std::size_t max_molecules_per_complex = 0;
    std::size_t whole_match_nodes = 0;
    std::size_t population_nodes = 0;
    std::atomic<bool> const* stop = nullptr;
    SimulationProgress const* progress = nullptr;
};

/// Runs one trajectory with `seed`, filling `table` (columns named by the
/// caller); returns "" or what failed, with `table` then unspecified.
/// Adds the events that happened to `events`, the tuples drawn to `draws`.
std::string run_network_free(RunSetup const& setup, std::uint64_t seed, std::size_t run,
                             SimulationTable& table, std::uint64_t& events, std::uint64_t& draws);

}  // namespace QRTcore::networkfree_detail
