#pragma once

// Exact stochastic simulation (Gillespie's algorithm) in molecule counts,
// by one of two methods that draw the same distribution of trajectories:
// - direct: the next reaction found by a linear search over the
//   propensities; after each event only the reactions that read a changed
//   species are recomputed (a dependency graph). Cheapest for few reactions.
// - composition-rejection: reactions grouped by propensity into bins of
//   [2^(k-1), 2^k); a bin is chosen by its sum, a reaction in it by
//   rejection (at most two tries expected). Cost per event depends on the
//   number of bins, not of reactions.
//
// Random numbers come from std::mt19937_64 seeded with the run's seed;
// uniform variates are formed from its top 53 bits as (k + 0.5) / 2^53, so a
// seed gives the same trajectory with every compiler and standard library.
// Run i of an ensemble is seeded with seed + i (modulo 2^64): an ensemble's
// run i is the single run of that seed.
//
// Amounts are converted to counts and rate coefficients to count units as
// reaction_system.h describes; results are reported in the model's units.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qrtcore/reaction_system.h"
#include "qrtcore/simulation_table.h"

namespace QRTcore {

/// The event-selection method.
enum class SsaMethod {
    /// Direct up to `SsaOptions::direct_limit` reactions, composition-rejection above.
    automatic,
    direct,
    composition_rejection
};

/// Settings of a stochastic run or ensemble.
struct SsaOptions {
    /// The seed of run 0.
    std::uint64_t seed = 1;
    /// Runs in the ensemble: at least 1.
    std::size_t runs = 1;
    /// The method.
    SsaMethod method = SsaMethod::automatic;
    /// Most reactions the automatic choice gives the direct method: both
    /// cost the same per event at about 128 reactions of equal propensities
    /// (bench/README.md), and composition-rejection's cost stays flat above.
    std::size_t direct_limit = 128;
    /// Quantiles an ensemble reports per column, each in [0, 1] (linear
    /// interpolation between order statistics, as NumPy's default).
    std::vector<double> quantiles{0.05, 0.5, 0.95};
    /// Keep every run's table in the result.
    bool keep_runs = false;
    /// Checked every few thousand events and at each output time; when it
    /// becomes true the run stops and fails with "interrupted". Refers to,
    /// does not own.
    std::atomic<bool> const* stop = nullptr;
    /// Called at each output time of each run; may be empty.
    SimulationProgress progress;
};

/// Simulates `system` from its initial amounts, reporting `choice` at
/// `times`. One run reports its trajectory; an ensemble of R > 1 runs
/// reports per column "NAME_mean" and "NAME_pQ" for each quantile
/// (Q in percent, as %g prints it: "NAME_p5", "NAME_p50", "NAME_p97.5").
SimulationResult simulate_ssa(ReactionSystem const& system, OutputTimes const& times,
                              ColumnChoice const& choice = {}, SsaOptions const& options = {});

/// The method `options` leads to for `system`.
SsaMethod chosen_method(ReactionSystem const& system, SsaOptions const& options);

}  // namespace QRTcore
