// Exact stochastic runs against closed forms and statistical bounds, all
// with fixed seeds: the mean of a first-order network, the stationary
// Poisson law of a birth-death process, the two methods alike, agreement
// with the ODE at large copy numbers in concentration units, seeds
// reproduced exactly, and bad input by exact message.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "qrtcore/ode_simulation.h"
#include "qrtcore/stochastic_simulation.h"
#include "simulation_systems.h"

using namespace QRTcore;
using QRTcore::testing::birth_death;
using QRTcore::testing::linear_chain;
using QRTcore::testing::linear_chain_at;
using QRTcore::testing::make_system;
using QRTcore::testing::poisson_probability;

namespace {

SsaOptions ensemble(SsaMethod method, std::size_t runs, std::uint64_t seed) {
    SsaOptions options;
    options.method = method;
    options.runs = runs;
    options.seed = seed;
    options.keep_runs = true;
    return options;
}

// Sample mean and variance of one column at one row across an ensemble's runs.
std::pair<double, double> moments(SimulationResult const& result, std::size_t row, std::size_t column) {
    double sum = 0, squares = 0;
    for (SimulationTable const& run : result.runs) sum += run.at(row, column);
    double const mean = sum / static_cast<double>(result.runs.size());
    for (SimulationTable const& run : result.runs) squares += std::pow(run.at(row, column) - mean, 2);
    return {mean, squares / static_cast<double>(result.runs.size() - 1)};
}

class SsaByMethod : public ::testing::TestWithParam<SsaMethod> {};

// In a first-order network each molecule moves on its own, so the mean
// follows the ODE exactly; 1,000 runs put it within 4.5 standard errors.
TEST_P(SsaByMethod, FirstOrderMeanFollowsTheOde) {
    double const k1 = 0.5, k2 = 0.25, a0 = 200;
    SimulationResult result = simulate_ssa(linear_chain(k1, k2, a0), OutputTimes::evenly_spaced(8.0, 8), {},
                                           ensemble(GetParam(), 1000, 20261218));
    ASSERT_TRUE(result.ok()) << result.message;
    ASSERT_EQ(result.runs.size(), 1000u);
    for (std::size_t row = 1; row < result.table.rows(); ++row) {
        std::vector<double> const expected = linear_chain_at(k1, k2, a0, result.table.times[row]);
        for (std::size_t s = 0; s < 3; ++s) {
            auto const [mean, variance] = moments(result, row, s);
            double const bound = 4.5 * std::sqrt(variance / 1000.0) + 1e-9;
            EXPECT_NEAR(mean, expected[s], bound) << "species " << s << " at " << result.table.times[row];
            EXPECT_DOUBLE_EQ(result.table.at(row, 4 * s), mean);  // the ensemble's "_mean" column
        }
        // Molecules are conserved in every run.
        for (SimulationTable const& run : result.runs) {
            ASSERT_EQ(run.at(row, 0) + run.at(row, 1) + run.at(row, 2), a0);
        }
    }
}

// Birth at rate 10, death at rate 1 per molecule: the count settles to
// Poisson(10). 2,000 samples 5 time units apart (correlation e^-5) in 14
// bins give a chi-square statistic with 13 degrees of freedom, below 34.53
// with probability 0.999.
TEST_P(SsaByMethod, BirthDeathSettlesToPoisson) {
    std::size_t const samples = 2000;
    std::vector<double> times;
    for (std::size_t i = 1; i <= samples; ++i) times.push_back(10.0 + 5.0 * static_cast<double>(i));
    SsaOptions options;
    options.method = GetParam();
    options.seed = 7;
    SimulationResult result = simulate_ssa(birth_death(10.0, 1.0), OutputTimes{times}, {}, options);
    ASSERT_TRUE(result.ok()) << result.message;
    std::vector<double> observed(14, 0.0), expected(14, 0.0);
    auto const bin = [](double count) {
        return count <= 4 ? 0u : count >= 17 ? 13u : static_cast<unsigned>(count) - 4;
    };
    for (std::size_t row = 1; row < result.table.rows(); ++row) observed[bin(result.table.at(row, 0))] += 1;
    for (unsigned k = 0; k < 200; ++k) expected[bin(k)] += samples * poisson_probability(10.0, k);
    double statistic = 0;
    for (std::size_t i = 0; i < observed.size(); ++i) statistic += std::pow(observed[i] - expected[i], 2) / expected[i];
    EXPECT_LT(statistic, 34.53);
}

INSTANTIATE_TEST_SUITE_P(Methods, SsaByMethod,
                         ::testing::Values(SsaMethod::direct, SsaMethod::composition_rejection),
                         [](auto const& info) { return info.param == SsaMethod::direct ? "direct" : "composition"; });

// Reversible dimerisation with propensities that span many powers of two:
// both methods give the same mean and variance within sampling error.
TEST(Ssa, BothMethodsGiveTheSameStatistics) {
    ReactionSystem system = make_system({"A", "D", "B"},
                                        {{{0, 0}, {1}, 0.005}, {{1}, {0, 0}, 0.2}, {{0}, {2}, 1e-4}, {{2}, {0}, 3.0}},
                                        {300, 0, 0});
    OutputTimes const times{{0.5, 2.0, 10.0}};
    SimulationResult direct = simulate_ssa(system, times, {}, ensemble(SsaMethod::direct, 800, 11));
    SimulationResult composition =
        simulate_ssa(system, times, {}, ensemble(SsaMethod::composition_rejection, 800, 12));
    ASSERT_TRUE(direct.ok()) << direct.message;
    ASSERT_TRUE(composition.ok()) << composition.message;
    for (std::size_t row = 1; row <= 3; ++row) {
        for (std::size_t s = 0; s < 2; ++s) {
            auto const [mean_a, variance_a] = moments(direct, row, s);
            auto const [mean_b, variance_b] = moments(composition, row, s);
            double const error = std::sqrt((variance_a + variance_b) / 800.0);
            EXPECT_NEAR(mean_a, mean_b, 4.5 * error) << "species " << s << " row " << row;
            EXPECT_NEAR(variance_a / variance_b, 1.0, 0.3) << "species " << s << " row " << row;
        }
    }
}

// Receptor-like binding in concentrations (molar) in a volume holding about
// 6e5 molecules of each: one stochastic run stays within 1% of the ODE, which
// holds only if second-order coefficients are converted with N_A V.
TEST(Ssa, AgreesWithTheOdeAtLargeCopyNumbersInConcentrations) {
    Units const units{AmountUnit::concentration, 1e-12};
    ReactionSystem system = make_system({"L", "R", "LR"}, {{{0, 1}, {2}, 1e6}, {{2}, {0, 1}, 0.1}}, {1e-6, 5e-7, 0},
                                        units);
    OutputTimes const times = OutputTimes::evenly_spaced(5.0, 5);
    SimulationResult ode = simulate_ode(system, times);
    SsaOptions options;
    options.method = SsaMethod::composition_rejection;
    SimulationResult ssa = simulate_ssa(system, times, {}, options);
    ASSERT_TRUE(ode.ok()) << ode.message;
    ASSERT_TRUE(ssa.ok()) << ssa.message;
    for (std::size_t row = 1; row < ode.table.rows(); ++row) {
        for (std::size_t s = 0; s < 3; ++s) {
            EXPECT_NEAR(ssa.table.at(row, s) / ode.table.at(row, s), 1.0, 0.01) << "species " << s << " row " << row;
        }
    }
    // Amounts are reported in molar, rounded to whole molecules.
    EXPECT_DOUBLE_EQ(ssa.table.at(0, 0), std::round(1e-6 * avogadro_number * 1e-12) / (avogadro_number * 1e-12));
}

TEST(Ssa, OneSeedGivesOneTrajectoryAndEnsembleRunsAreSingleRuns) {
    ReactionSystem system = make_system({"A", "D"}, {{{0, 0}, {1}, 0.01}, {{1}, {0, 0}, 0.5}}, {100, 0});
    OutputTimes const times = OutputTimes::evenly_spaced(10.0, 20);
    for (SsaMethod method : {SsaMethod::direct, SsaMethod::composition_rejection}) {
        SimulationResult three = simulate_ssa(system, times, {}, ensemble(method, 3, 41));
        ASSERT_TRUE(three.ok()) << three.message;
        SsaOptions single;
        single.method = method;
        single.seed = 42;
        SimulationResult again = simulate_ssa(system, times, {}, single);
        ASSERT_TRUE(again.ok()) << again.message;
        EXPECT_EQ(again.table.values, three.runs[1].values);
        EXPECT_EQ(simulate_ssa(system, times, {}, single).table.values, again.table.values);
        EXPECT_NE(three.runs[0].values, three.runs[1].values);
    }
}

TEST(Ssa, EnsembleReportsMeanAndQuantilesPerColumn) {
    SsaOptions options = ensemble(SsaMethod::automatic, 5, 3);
    options.quantiles = {0, 0.5, 0.975, 1};
    SimulationResult result = simulate_ssa(linear_chain(1, 1, 20), OutputTimes{{1.0}}, {}, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.table.columns[0], "A_mean");
    EXPECT_EQ(result.table.columns[1], "A_p0");
    EXPECT_EQ(result.table.columns[3], "A_p97.5");
    EXPECT_EQ(result.table.columns.size(), 15u);
    std::vector<double> sample;
    for (SimulationTable const& run : result.runs) sample.push_back(run.at(1, 0));
    std::sort(sample.begin(), sample.end());
    EXPECT_EQ(result.table.at(1, 1), sample[0]);
    EXPECT_EQ(result.table.at(1, 2), sample[2]);
    EXPECT_DOUBLE_EQ(result.table.at(1, 3), sample[3] + 0.9 * (sample[4] - sample[3]));
    EXPECT_EQ(result.table.at(1, 4), sample[4]);
}

TEST(Ssa, AutomaticChoiceFollowsTheNumberOfReactions) {
    SsaOptions options;
    options.direct_limit = 2;
    EXPECT_EQ(chosen_method(linear_chain(1, 1, 1), options), SsaMethod::direct);
    options.direct_limit = 1;
    EXPECT_EQ(chosen_method(linear_chain(1, 1, 1), options), SsaMethod::composition_rejection);
    options.method = SsaMethod::direct;
    EXPECT_EQ(chosen_method(linear_chain(1, 1, 1), options), SsaMethod::direct);
}

TEST(Ssa, RefusesBadInputAndStopsWhenAsked) {
    OutputTimes const times{{1.0}};
    SsaOptions no_runs;
    no_runs.runs = 0;
    SsaOptions bad_quantile;
    bad_quantile.quantiles = {0.5, 1.5};
    ReactionSystem huge = make_system({"A"}, {}, {1e16});
    std::atomic<bool> stop{true};
    SsaOptions stopped;
    stopped.stop = &stop;
    struct Case {
        ReactionSystem system;
        OutputTimes times;
        SsaOptions options;
        char const* message;
    };
    std::vector<Case> const cases{
        {linear_chain(1, 1, 5), times, no_runs, "an ensemble needs at least one run"},
        {linear_chain(1, 1, 5), times, bad_quantile, "quantile 1.5 is not between 0 and 1"},
        {linear_chain(1, 1, 5), OutputTimes{{2.0, 1.0}}, {}, "output time 2 (1) is not after the one before (2)"},
        {huge, times, {}, "species 1 (A): its initial count passes 2^53 molecules"},
        {birth_death(1e6, 0), OutputTimes{{1.0}}, stopped, "interrupted at time 0"},
    };
    for (Case const& bad : cases) {
        SCOPED_TRACE(bad.message);
        SimulationResult result = simulate_ssa(bad.system, bad.times, {}, bad.options);
        EXPECT_EQ(result.message, bad.message);
        EXPECT_EQ(result.table.rows(), 0u);
    }
}

}  // namespace
