// Models simulated as their files state them. Every shipped example: the
// molecules of each type are conserved by the ODE (within its tolerance) and
// by stochastic runs (exactly), observed through observables that weigh each
// species by its molecules of that type. Functional rates against closed
// forms and between the two methods; units declared in a model, run both ways.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/model_simulation.h"
#include "qrtcore/ode_simulation.h"
#include "qrtcore/stochastic_simulation.h"

using namespace QRTcore;

namespace {

// Molecules by type name in a species' QRT2 text ("L(r!1).R(l!1)": L 1, R 1).
std::map<std::string, double> molecules_in(std::string const& text) {
    std::map<std::string, double> counts;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t const end = std::min(text.find('.', start), text.size());
        counts[text.substr(start, text.find('(', start) - start)] += 1;
        start = end + 1;
    }
    return counts;
}

std::vector<Observable> totals_by_type(ReactionNetwork const& network) {
    std::map<std::string, Observable> totals;
    for (std::size_t s = 0; s < network.get_species().size(); ++s) {
        for (auto const& [type, count] : molecules_in(network.get_species()[s].text)) {
            Observable& total = totals[type];
            total.name = type + "_total";
            total.species.push_back(s);
            total.weights.push_back(count);
        }
    }
    std::vector<Observable> observables;
    for (auto& entry : totals) observables.push_back(std::move(entry.second));
    return observables;
}

// A model's reaction system as its file states it: rates, functional rates,
// seeds, units and observables.
struct ModelSystem {
    std::unique_ptr<Model> model;
    std::unique_ptr<ReactionNetwork> network;
    ReactionSystem system;
};

ModelSystem system_of(std::string const& text) {
    ModelSystem made;
    ModelReadResult read = read_model_string(text, "model.toml");
    EXPECT_TRUE(read.ok()) << read.message;
    made.model = std::move(read.model);
    NetworkResult generated = generate_network(*made.model);
    EXPECT_TRUE(generated.ok()) << generated.message;
    made.network = std::move(generated.network);
    ReactionSystemResult built = model_reaction_system(*made.model, *made.network, model_values(*made.model));
    EXPECT_TRUE(built.ok()) << built.message;
    made.system = std::move(built.system);
    return made;
}

// S -> P at the saturating rate Vmax / (Km + S) per molecule of S:
// dS/dt = -Vmax S / (Km + S), whose solution satisfies
// S + Km ln S = S0 + Km ln S0 - Vmax t.
std::string const saturating = R"toml(
[parameters]
Vmax = 100
Km = 400
[molecules]
S = "S(p~u~p)"
[species]
"S(p~u)" = 1000
[observables]
Su = { molecules = "S(p~u)" }
[functions]
per_molecule = "Vmax / (Km + Su)"
[[rules]]
rule = "S(p~u) -> S(p~p)"
rates = ["per_molecule"]
)toml";

double saturating_at(double t) {
    double const s0 = 1000, km = 400, vmax = 100;
    double const target = s0 + km * std::log(s0) - vmax * t;
    double s = s0;
    for (int i = 0; i < 50; ++i) s -= (s + km * std::log(s) - target) / (1 + km / s);
    return s;
}

TEST(FunctionalRates, SaturatingLawFollowsItsClosedFormWithEveryLinearSolver) {
    ModelSystem made = system_of(saturating);
    OutputTimes const times = OutputTimes::evenly_spaced(10.0, 5);
    for (OdeLinearSolver solver : {OdeLinearSolver::dense, OdeLinearSolver::iterative, OdeLinearSolver::sparse}) {
        SCOPED_TRACE(static_cast<int>(solver));
        OdeOptions options;
        options.solver = solver;
        options.relative_tolerance = 1e-9;
        options.absolute_tolerance = 1e-9;
        SimulationResult result = simulate_ode(made.system, times, {}, options);
        ASSERT_TRUE(result.ok()) << result.message;
        for (std::size_t row = 0; row < result.table.rows(); ++row) {
            double const expected = saturating_at(result.table.times[row]);
            EXPECT_NEAR(result.table.at(row, 0), expected, 1e-6 * expected) << "t = " << result.table.times[row];
        }
    }
}

// S made at 1e9 per unit time and removed at S^2 per molecule: it settles
// at S = 1000 within microseconds and stays there, where J = -3e6 (stiff
// for the whole run). Two thirds of J is the law's own derivative (2 S per
// molecule): a Newton iteration that missed it would diverge on the steps
// BDF takes once settled, and the run would crawl.
TEST(FunctionalRates, StiffLawSettlesInFewSteps) {
    ModelSystem made = system_of(R"toml(
[molecules]
S = "S()"
[observables]
S = { molecules = "S()" }
[[rules]]
name = "make"
rule = "0 -> S()"
rates = [1e9]
[[rules]]
name = "remove"
rule = "S() -> 0"
rates = ["S^2"]
)toml");
    for (OdeLinearSolver solver : {OdeLinearSolver::dense, OdeLinearSolver::iterative, OdeLinearSolver::sparse}) {
        SCOPED_TRACE(static_cast<int>(solver));
        OdeOptions options;
        options.solver = solver;
        SimulationResult result = simulate_ode(made.system, OutputTimes::evenly_spaced(100.0, 4), {}, options);
        ASSERT_TRUE(result.ok()) << result.message;
        EXPECT_LT(result.counts.steps, 200);
        for (std::size_t row = 1; row < result.table.rows(); ++row) EXPECT_NEAR(result.table.at(row, 0), 1000, 1e-3);
    }
}

// The stochastic mean of 400 runs against the ODE: within 4 standard
// errors plus 1% for the nonlinearity (the mean of Vmax S/(Km+S) is not its
// value at the mean, a bias of order 1/S).
TEST(FunctionalRates, StochasticMeanFollowsTheOde) {
    ModelSystem made = system_of(saturating);
    OutputTimes const times = OutputTimes::evenly_spaced(8.0, 4);
    SimulationResult ode = simulate_ode(made.system, times);
    ASSERT_TRUE(ode.ok()) << ode.message;
    SsaOptions options;
    options.runs = 400;
    options.seed = 11;
    options.keep_runs = true;
    for (SsaMethod method : {SsaMethod::direct, SsaMethod::composition_rejection}) {
        options.method = method;
        SimulationResult ssa = simulate_ssa(made.system, times, {}, options);
        ASSERT_TRUE(ssa.ok()) << ssa.message;
        for (std::size_t row = 1; row < ode.table.rows(); ++row) {
            double sum = 0, squares = 0;
            for (SimulationTable const& run : ssa.runs) {
                sum += run.at(row, 0);
                squares += run.at(row, 0) * run.at(row, 0);
            }
            double const mean = sum / 400, deviation = std::sqrt(squares / 400 - mean * mean);
            EXPECT_NEAR(mean, ode.table.at(row, 0), 4 * deviation / 20 + 0.01 * ode.table.at(row, 0)) << "row " << row;
        }
    }
}

// Dimerisation A + A -> A.A in molar concentrations: 1e-6 M in 1e-15 litres
// is about 602 molecules. The ODE in concentrations and the stochastic mean,
// converted back, agree.
TEST(Units, AModelInConcentrationsRunsBothWays) {
    ModelSystem made = system_of(R"toml(
[parameters]
k = 2e5
[molecules]
A = "A(d)"
[species]
"A(d)" = 1e-6
[observables]
A = { molecules = "A(d)" }
Dimers = { species = "A(d!1).A(d!1)" }
[[rules]]
rule = "A(d) + A(d) -> A(d!1).A(d!1)"
rates = ["k"]
[units]
amounts = "concentrations"
volume = 1e-15
)toml");
    EXPECT_EQ(made.system.units().amounts, AmountUnit::concentration);
    OutputTimes const times = OutputTimes::evenly_spaced(10.0, 5);
    OdeOptions tight;
    tight.relative_tolerance = 1e-8;
    tight.absolute_tolerance = 1e-15;
    SimulationResult ode = simulate_ode(made.system, times, {}, tight);
    ASSERT_TRUE(ode.ok()) << ode.message;
    SsaOptions options;
    options.runs = 200;
    options.seed = 3;
    SimulationResult ssa = simulate_ssa(made.system, times, {}, options);
    ASSERT_TRUE(ssa.ok()) << ssa.message;
    // ~602 molecules: the ensemble's mean lies within a few tenths of a
    // percent of the ODE, far closer than the 2x an unconverted constant
    // (the homodimerisation factor) or a volume error would give.
    for (std::size_t row = 1; row < ode.table.rows(); ++row) {
        for (std::size_t column = 0; column < 2; ++column) {
            double const expected = ode.table.at(row, column);
            EXPECT_NEAR(ssa.table.at(row, column * 4), expected, 0.01 * ode.table.at(0, 0))
                << "row " << row << " column " << column;
        }
    }
}

class ShippedExample : public ::testing::TestWithParam<char const*> {};

TEST_P(ShippedExample, ConservesMoleculesOfEveryType) {
    ModelReadResult read = read_model_file(std::string(QRTCORE_EXAMPLES_DIR) + "/" + GetParam());
    ASSERT_TRUE(read.ok()) << read.message;
    NetworkResult generated = generate_network(*read.model);
    ASSERT_TRUE(generated.ok()) << generated.message;
    std::vector<Observable> const observables = totals_by_type(*generated.network);
    ModelRunSettings reporting_totals;
    reporting_totals.reported = observables;
    ReactionSystemResult built =
        model_reaction_system(*read.model, *generated.network, model_values(*read.model), reporting_totals);
    ASSERT_TRUE(built.ok()) << built.message;
    OutputTimes const times = OutputTimes::evenly_spaced(20.0, 10);

    SimulationResult ode = simulate_ode(built.system, times);
    ASSERT_TRUE(ode.ok()) << ode.message;
    SsaOptions options;
    options.seed = 5;
    SimulationResult ssa = simulate_ssa(built.system, times, {}, options);
    ASSERT_TRUE(ssa.ok()) << ssa.message;
    for (std::size_t column = 0; column < observables.size(); ++column) {
        double const start = ode.table.at(0, column);
        EXPECT_GT(start, 0) << observables[column].name;
        for (std::size_t row = 1; row < ode.table.rows(); ++row) {
            EXPECT_NEAR(ode.table.at(row, column), start, 1e-5 * start) << observables[column].name << " row " << row;
            EXPECT_EQ(ssa.table.at(row, column), start) << observables[column].name << " row " << row;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, ShippedExample,
                         ::testing::Values("receptor_dimerisation.toml", "capped_polymer.toml",
                                           "multisite_phosphorylation.toml", "kinase_cascade.toml"),
                         [](auto const& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
