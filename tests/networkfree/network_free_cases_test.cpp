// The network-free simulator on cases derived by hand: symmetric sites,
// ring closure and bonds broken inside a ring, deletion and creation, the
// uncapped aggregation model past its gel point, and the input it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "network_free_models.h"

using namespace QRTcore;
using namespace qrtcore_test;

namespace {

/// The mean and variance of every run's value of `column` at `row`, and the
/// bound a correct simulator keeps the mean within around `expected_mean`:
/// 4.5 standard errors of the sample mean under the expected variance.
void expect_stationary(std::vector<SimulationTable> const& runs, std::size_t row, std::size_t column,
                       double expected_mean, double expected_variance) {
    Moments const m = moments(runs, row, column);
    double const error = std::sqrt(expected_variance / static_cast<double>(runs.size()));
    EXPECT_NEAR(m.mean, expected_mean, 4.5 * error) << runs.front().columns[column];
    // The sample variance of R draws has standard error about
    // sqrt(2/(R-1)) * variance (kurtosis near that of a normal sample here).
    double const variance_error = expected_variance * std::sqrt(2.0 / static_cast<double>(runs.size() - 1));
    EXPECT_NEAR(m.variance, expected_variance, 6 * variance_error) << runs.front().columns[column];
}

// A(s) + A(s) <-> A(s!1).A(s!1) with four molecules and both rates 1: one
// event per unordered pair of free A (propensity k n(n-1)/2), one per dimer.
// From 0 dimers: 6 ways to 1; from 1: 1 way to 2 and 1 back; from 2: 2 back.
// Balance: p1 = 6 p0, p2 = p1 / 2 = 3 p0, so p = (1, 6, 3) / 10: a mean of
// 1.2 dimers and a variance of 1.8 - 1.44 = 0.36. Counting ordered pairs
// would give (1, 12, 12) / 25: a mean of 1.44.
TEST(NetworkFreeCases, SymmetricSitesCountEachPairOnce) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(s)"
[species]
"A(s)" = 4
[observables]
Dimers = { molecules = "A(s!1).A(s!1)" }
[[rules]]
rule = "A(s) + A(s) <-> A(s!1).A(s!1)"
rates = [1, 1]
)toml");
    ASSERT_TRUE(model);
    auto const runs = network_free_runs(network_free_model(*model), OutputTimes{{20}}, 1000, 3);
    ASSERT_EQ(runs.size(), 1000u);
    expect_stationary(runs, 1, 0, 1.2, 0.36);

    // The same process stated in concentrations: a volume of 10 / N_A
    // litres holds 10 molecules per molar, so 0.4 M is 4 molecules, the
    // binding constant 10 per molar per second is 1 per pair of molecules,
    // and results come back in molar (a tenth of the counts).
    NetworkFreeModel molar = network_free_model(*model);
    molar.units = Units{AmountUnit::concentration, 10 / avogadro_number};
    molar.seeds[0].amount = 0.4;
    molar.rules[0].rate = 10;
    auto const in_molar = network_free_runs(molar, OutputTimes{{20}}, 1000, 4);
    ASSERT_EQ(in_molar.size(), 1000u);
    EXPECT_DOUBLE_EQ(in_molar.front().at(0, 0), 0.0);
    expect_stationary(in_molar, 1, 0, 0.12, 0.0036);
}

// The same process with the binding constant given by a rate law, in
// concentrations: the law reads the observables in molar (a dimer is 0.1 M
// in this volume, so it never reads more than 0.2) and its value, 10 per
// molar per second, is turned into 1 per pair of molecules as a constant
// would be: the same stationary law as above.
TEST(NetworkFreeCases, RateLawsWorkInTheModelsUnits) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(s)"
[species]
"A(s)" = 4
[observables]
Dimers = { molecules = "A(s!1).A(s!1)" }
[[rules]]
rule = "A(s) + A(s) <-> A(s!1).A(s!1)"
rates = [1, 1]
)toml");
    ASSERT_TRUE(model);
    NetworkFreeModel molar = network_free_model(*model);
    molar.units = Units{AmountUnit::concentration, 10 / avogadro_number};
    molar.seeds[0].amount = 0.4;
    molar.rules[0].rate = std::nan("");
    auto const largest_read = std::make_shared<double>(0);
    molar.laws.push_back(RateLaw{"bind (10)", {0}, false,
                                 [largest_read](double const* values, double) {
                                     *largest_read = std::max(*largest_read, values[0]);
                                     return 10.0;
                                 },
                                 {}});
    molar.law_of_rule = {0, no_rate_law};
    auto const runs = network_free_runs(molar, OutputTimes{{20}}, 1000, 4);
    ASSERT_EQ(runs.size(), 1000u);
    expect_stationary(runs, 1, 0, 0.12, 0.0036);
    EXPECT_GT(*largest_read, 0.05);
    EXPECT_LE(*largest_read, 0.2 + 1e-12);
}

// A(s) + A(s) <-> A(s!1).A(s!1), both rates 1, with n = 2 and n = 3
// molecules. n = 2: one way to a dimer and one back, p = (1, 1) / 2, a mean
// of 0.5 dimers and a variance of 0.25. n = 3: three pairs to a dimer and
// one way back, p = (1, 3) / 4, a mean of 0.75 and a variance of 0.1875;
// with a dimer formed the one monomer left must never pair with itself.
// Held as populations (the monomers' count falls to 0, or to 1 with both
// patterns then drawn on that one copy, and comes back), monomers as
// populations and dimers as graphs (every event turns copies into a graph
// or a graph into copies), and all as graphs: the same laws, and every run
// keeps its molecules at every time.
TEST(NetworkFreeCases, PopulationsEmptyAndRefill) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(s)"
[species]
"A(s)" = 2
[observables]
Dimers = { molecules = "A(s!1).A(s!1)" }
Free = { molecules = "A(s)" }
[[rules]]
rule = "A(s) + A(s) <-> A(s!1).A(s!1)"
rates = [1, 1]
)toml");
    ASSERT_TRUE(model);
    struct Case {
        double molecules;
        double mean;
        double variance;
    };
    // A monomer is 2 graph nodes, a dimer 5.
    for (std::size_t const population_nodes : {std::size_t{64}, std::size_t{2}, std::size_t{0}}) {
        for (Case const c : {Case{2, 0.5, 0.25}, Case{3, 0.75, 0.1875}}) {
            SCOPED_TRACE("populations up to " + std::to_string(population_nodes) + " nodes, " +
                         std::to_string(c.molecules) + " molecules");
            NetworkFreeModel run = network_free_model(*model);
            run.seeds[0].amount = c.molecules;
            auto const runs = network_free_runs(run, OutputTimes{{1, 2, 20}}, 1000, 8, 0, 0, population_nodes);
            ASSERT_EQ(runs.size(), 1000u);
            for (SimulationTable const& table : runs) {
                for (std::size_t row = 0; row < table.rows(); ++row) {
                    ASSERT_EQ(table.at(row, 1) + 2 * table.at(row, 0), c.molecules);
                }
            }
            expect_stationary(runs, 3, 0, c.mean, c.variance);
        }
    }
}

// Two A(x,y): M (two monomers), C (a chain of two), R (a ring of two).
// M -> C: 2 events (either x with the other's y); C -> R: 1 (the chain's free
// x and y, one complex); C -> M: 1 bond; R -> C: 2 bonds, and breaking one
// inside the ring keeps one complex. All rates 1: p_C = 2 p_M, p_R = p_C / 2,
// so p = (1, 2, 1) / 4: rings 1/4 of the time, a complex of two 3/4.
TEST(NetworkFreeCases, RingsCloseAndOpenAsOneComplex) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(x,y)"
[species]
"A(x,y)" = 2
[observables]
Paired = { species = "A", at_least = 2 }
Ring = { species = "A(x!+,y!+)", at_least = 2 }
[[rules]]
name = "bind"
rule = "A(x) + A(y) -> A(x!1).A(y!1)"
rates = [1]
[[rules]]
name = "close"
rule = "A(x).A(y) -> A(x!1).A(y!1)"
rates = [1]
[[rules]]
name = "open"
rule = "A(x!1).A(y!1) -> A(x) + A(y)"
rates = [1]
)toml");
    ASSERT_TRUE(model);
    OutputTimes const times{{10, 20}};
    auto const runs = network_free_runs(network_free_model(*model), times, 1000, 5);
    ASSERT_EQ(runs.size(), 1000u);
    expect_stationary(runs, 2, 0, 0.75, 0.75 * 0.25);
    expect_stationary(runs, 2, 1, 0.25, 0.25 * 0.75);
    for (SimulationTable const& run : runs) {
        for (std::size_t row = 0; row < run.rows(); ++row) {
            EXPECT_LE(run.at(row, 1), run.at(row, 0)) << "a ring is a complex of two";
        }
    }
}

// Deleting A from ten A(x!1).B(y!1) at rate 0.5 each frees B's site: at
// time t each B is free with probability p = 1 - exp(-t/2), independently.
TEST(NetworkFreeCases, DeletionFreesThePartnersSites) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(x)"
B = "B(y)"
[species]
"A(x!1).B(y!1)" = 10
[observables]
Bfree = { molecules = "B(y)" }
Atotal = { molecules = "A" }
Complexes = { species = "B" }
[[rules]]
rule = "A(x!+) -> 0"
rates = [0.5]
)toml");
    ASSERT_TRUE(model);
    auto const runs = network_free_runs(network_free_model(*model), OutputTimes{{1, 2}}, 1000, 7);
    ASSERT_EQ(runs.size(), 1000u);
    for (std::size_t row : {1, 2}) {
        double const p = 1 - std::exp(-0.5 * static_cast<double>(row));
        expect_stationary(runs, row, 0, 10 * p, 10 * p * (1 - p));
        expect_stationary(runs, row, 1, 10 * (1 - p), 10 * p * (1 - p));
    }
    for (SimulationTable const& run : runs) {
        for (std::size_t row = 0; row < run.rows(); ++row) {
            EXPECT_EQ(run.at(row, 0) + run.at(row, 1), 10) << "each B free or holding its A";
            EXPECT_EQ(run.at(row, 2), 10) << "B stays, one complex each";
        }
    }
}

// 0 -> A at rate 2 and A -> 0 at rate 0.5 per molecule: the stationary
// count is Poisson with mean and variance 4.
TEST(NetworkFreeCases, CreationAndDeletionReachPoisson) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(x)"
[species]
"A(x)" = 1
[observables]
A = { molecules = "A" }
[[rules]]
rule = "0 -> A(x)"
rates = [2]
[[rules]]
rule = "A(x) -> 0"
rates = [0.5]
)toml");
    ASSERT_TRUE(model);
    auto const runs = network_free_runs(network_free_model(*model), OutputTimes{{20}}, 1000, 9);
    ASSERT_EQ(runs.size(), 1000u);
    expect_stationary(runs, 1, 0, 4, 4);
}

}  // namespace

namespace {

// The aggregation model (trivalent ligand, bivalent receptor) with no cap:
// its network is infinite, and with binding strong enough one complex
// comes to hold most receptors (the gel), while bound receptors are
// conserved with the ligands' bound sites.
TEST(NetworkFreeCases, AggregationRunsPastTheGelPoint) {
    auto const model = read_model(R"toml(
[molecules]
L = "L(r,r,r)"
R = "R(l,l)"
[species]
"L(r,r,r)" = 30
"R(l,l)" = 45
[observables]
LigandSitesBound = { molecules = "L(r!+)" }
ReceptorSitesBound = { molecules = "R(l!+)" }
Gel = { species = "R", at_least = 23 }
[[rules]]
rule = "L(r) + R(l) <-> L(r!1).R(l!1)"
rates = [0.1, 0.1]
[[rules]]
rule = "L(r).R(l) -> L(r!1).R(l!1)"
rates = [0.1]
)toml");
    ASSERT_TRUE(model);
    NetworkFreeOptions options;
    options.seed = 21;
    SimulationResult const result =
        simulate_network_free(network_free_model(*model), OutputTimes{{1, 5, 20}}, {}, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_GT(result.counts.events, 300u);
    for (std::size_t row = 0; row < result.table.rows(); ++row) {
        EXPECT_EQ(result.table.at(row, 0), result.table.at(row, 1)) << "each bond has one site at each end";
    }
    EXPECT_EQ(result.table.at(0, 2), 0);
    EXPECT_EQ(result.table.at(3, 2), 1) << "one complex holds at least half of the receptors";
}

// Input a network-free run cannot take is refused with a message and no rows.
TEST(NetworkFreeCases, RefusesWhatCannotRun) {
    auto const model = read_model(R"toml(
[molecules]
A = "A(s)"
[species]
"A(s)" = 4
[observables]
Free = { molecules = "A(s)" }
[[rules]]
rule = "A(s) + A(s) -> A(s!1).A(s!1)"
rates = [1]
)toml");
    ASSERT_TRUE(model);
    struct Case {
        char const* name;
        std::function<void(NetworkFreeModel&, ColumnChoice&, NetworkFreeOptions&)> change;
        char const* message;
    };
    std::vector<Case> const cases{
        {"a fractional count", [](NetworkFreeModel& m, ColumnChoice&, NetworkFreeOptions&) { m.seeds[0].amount = 2.5; },
         "seed 1 (A(s)): its amount 2.5 is not a whole number of molecules"},
        {"no molecules", [](NetworkFreeModel& m, ColumnChoice&, NetworkFreeOptions&) { m.seeds[0].amount = 0; },
         "every seed amount is zero: there is nothing to simulate"},
        {"too many molecules", [](NetworkFreeModel& m, ColumnChoice&, NetworkFreeOptions&) { m.seeds[0].amount = 1e12; },
         "seed 1 (A(s)): more than 1e+09 molecules in all, too many to hold"},
        {"a functional rate",
         [](NetworkFreeModel& m, ColumnChoice&, NetworkFreeOptions&) { m.rules[0].rate = std::nan(""); },
         "rule 'rule1' has no one rate constant (a functional rate) and no rate law"},
        {"a negative rate", [](NetworkFreeModel& m, ColumnChoice&, NetworkFreeOptions&) { m.rules[0].rate = -1; },
         "rule 'rule1': its rate constant -1 is not finite and non-negative"},
        {"species columns", [](NetworkFreeModel&, ColumnChoice& c, NetworkFreeOptions&) { c.species = true; },
         "a network-free run has no species list: it reports observables only"},
        {"an unknown observable",
         [](NetworkFreeModel&, ColumnChoice& c, NetworkFreeOptions&) { c.observables = {"Bound"}; },
         "unknown observable 'Bound'"},
        {"no runs", [](NetworkFreeModel&, ColumnChoice&, NetworkFreeOptions& o) { o.runs = 0; },
         "an ensemble needs at least one run"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFreeModel run = network_free_model(*model);
        ColumnChoice choice;
        NetworkFreeOptions options;
        c.change(run, choice, options);
        SimulationResult const result = simulate_network_free(run, OutputTimes{{1}}, choice, options);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.table.rows(), 0u);
    }
    std::atomic<bool> const stop{true};
    NetworkFreeOptions options;
    options.stop = &stop;
    SimulationResult const stopped = simulate_network_free(network_free_model(*model), OutputTimes{{1}}, {}, options);
    EXPECT_EQ(stopped.message.rfind("interrupted at time", 0), 0u) << stopped.message;
    EXPECT_EQ(stopped.table.rows(), 0u);
}

}  // namespace

namespace {

// The aggregation model's binding alone (trees only), large enough that the
// gel is updated in place: bonds stay conserved at both ends, a gel forms,
// and the mean bound sites agree with runs that match every complex whole.
TEST(NetworkFreeCases, GelUpdatedInPlaceAgreesWithWholeMatching) {
    auto const model = read_model(R"toml(
[molecules]
L = "L(r,r,r)"
R = "R(l,l)"
[species]
"L(r,r,r)" = 40
"R(l,l)" = 60
[observables]
LigandSitesBound = { molecules = "L(r!+)" }
ReceptorSitesBound = { molecules = "R(l!+)" }
Gel = { species = "R", at_least = 30 }
[[rules]]
rule = "L(r) + R(l) <-> L(r!1).R(l!1)"
rates = [0.06, 0.1]
)toml");
    ASSERT_TRUE(model);
    OutputTimes const times{{1, 3}};
    auto const in_place = network_free_runs(network_free_model(*model), times, 30, 31, 0, 60);
    auto const whole = network_free_runs(network_free_model(*model), times, 30, 77, 0, SIZE_MAX);
    ASSERT_EQ(in_place.size(), 30u);
    ASSERT_EQ(whole.size(), 30u);
    for (SimulationTable const& run : in_place) {
        for (std::size_t row = 0; row < run.rows(); ++row) EXPECT_EQ(run.at(row, 0), run.at(row, 1));
    }
    EXPECT_GT(moments(in_place, 2, 2).mean, 0.5) << "most runs hold a gel";
    std::string where;
    EXPECT_LT(largest_z(in_place, whole, &where), 4.5) << where;
}

}  // namespace
