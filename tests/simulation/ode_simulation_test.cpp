// ODE runs against closed forms (a linear chain, homodimerisation with its
// multiplicity 1/2) with both linear solvers, observables, steady state,
// failures reported as failures, and bad input by exact message.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "qrtcore/ode_simulation.h"
#include "simulation_systems.h"

using namespace QRTcore;
using QRTcore::testing::linear_chain;
using QRTcore::testing::linear_chain_at;
using QRTcore::testing::make_system;

namespace {

// Runs simulate_ode on small systems whose answer is known beforehand and compares the returned
// table or message with it. The OdeBySolver tests repeat their closed-form comparisons with the
// dense, sparse and iterative solvers, taking tolerances from tight() that sit well below the 1e-8
// error they allow. The plain Ode tests start from default options and look at columns, early
// stopping, failures and refused input. Tests share no state: each builds its own systems and
// options.
OdeOptions tight(OdeLinearSolver solver) {
    OdeOptions options;
    options.relative_tolerance = 1e-10;
    options.absolute_tolerance = 1e-12;
    options.solver = solver;
    return options;
}

class OdeBySolver : public ::testing::TestWithParam<OdeLinearSolver> {};

TEST_P(OdeBySolver, LinearChainFollowsItsClosedForm) {
    double const k1 = 0.7, k2 = 0.2, a0 = 5.0;
    // Forty intervals of 0.5 plus the start in row 0 give 41 rows. The rates must differ, because
    // linear_chain_at divides by k2 - k1.
    SimulationResult result =
        simulate_ode(linear_chain(k1, k2, a0), OutputTimes::evenly_spaced(20.0, 40), {}, tight(GetParam()));
    ASSERT_TRUE(result.ok()) << result.message;
    SimulationTable const& table = result.table;
    ASSERT_EQ(table.rows(), 41u);
    EXPECT_EQ(table.columns, (std::vector<std::string>{"A", "B", "C"}));
    // Exact equality holds the table to the requested times rather than to wherever the
    // integrator's own steps happen to end.
    EXPECT_EQ(table.times.front(), 0.0);
    EXPECT_EQ(table.times.back(), 20.0);
    for (std::size_t row = 0; row < table.rows(); ++row) {
        std::vector<double> const expected = linear_chain_at(k1, k2, a0, table.times[row]);
        for (std::size_t s = 0; s < 3; ++s) {
            EXPECT_NEAR(table.at(row, s), expected[s], 1e-8) << "species " << s << " at " << table.times[row];
        }
    }
}

// A + A -> D with k * 1/2: dA/dt = -k A^2, so A = A0 / (1 + k A0 t); with the
// reverse D -> A + A (k_r) the equilibrium solves k/2 A^2 = k_r D, A + 2D = A0.
TEST_P(OdeBySolver, HomodimerisationMatchesClosedFormAndEquilibrium) {
    double const k = 0.3, kr = 0.05, a0 = 4.0;
    // Listing species 0 twice makes the reaction second order in A. The flux is 0.15 A^2 and each
    // firing removes two A, which gives back dA/dt = -0.3 A^2.
    ReactionSystem forward = make_system({"A", "D"}, {{{0, 0}, {1}, k * 0.5}}, {a0, 0});
    SimulationResult course = simulate_ode(forward, OutputTimes::evenly_spaced(10.0, 10), {}, tight(GetParam()));
    ASSERT_TRUE(course.ok()) << course.message;
    for (std::size_t row = 0; row < course.table.rows(); ++row) {
        double const t = course.table.times[row];
        // At t = 10 the denominator is 1 + 0.3 * 4 * 10 = 13, so A has fallen from 4 to about
        // 0.308.
        EXPECT_NEAR(course.table.at(row, 0), a0 / (1 + k * a0 * t), 1e-8) << "at " << t;
        // Each D holds two A, so this sum stays at 4 whatever the rate law. It catches a wrong net
        // change separately from a wrong rate.
        EXPECT_NEAR(course.table.at(row, 0) + 2 * course.table.at(row, 1), a0, 1e-9) << "at " << t;
    }
    ReactionSystem both = make_system({"A", "D"}, {{{0, 0}, {1}, k * 0.5}, {{1}, {0, 0}, kr}}, {a0, 0});
    // One output time gives two rows, the start and t = 500, so the settled values are read from
    // row 1. Near equilibrium the system relaxes at 2kA + kr, about 0.49, so nothing of the
    // transient is left by then.
    SimulationResult settled = simulate_ode(both, OutputTimes{{500.0}}, {}, tight(GetParam()));
    ASSERT_TRUE(settled.ok()) << settled.message;
    double const ratio = k / kr;  // A + (k/kr) A^2 = A0
    // The positive root of the quadratic: ratio is 6, so a = (sqrt(97) - 1) / 12, about 0.737,
    // which leaves D at about 1.631.
    double const a = (-1 + std::sqrt(1 + 4 * ratio * a0)) / (2 * ratio);
    EXPECT_NEAR(settled.table.at(1, 0), a, 1e-8);
    EXPECT_NEAR(settled.table.at(1, 1), (a0 - a) / 2, 1e-8);
}

// Four molecules at once (wider than the right-hand side's fixed kernels):
// 4A -> B with c gives dA/dt = -4 c A^4, so A = (A0^-3 + 12 c t)^(-1/3).
TEST_P(OdeBySolver, FourthOrderReactionMatchesItsClosedForm) {
    double const c = 0.02, a0 = 3.0;
    ReactionSystem system = make_system({"A", "B"}, {{{0, 0, 0, 0}, {1}, c}}, {a0, 0});
    SimulationResult result = simulate_ode(system, OutputTimes::evenly_spaced(5.0, 5), {}, tight(GetParam()));
    ASSERT_TRUE(result.ok()) << result.message;
    for (std::size_t row = 0; row < result.table.rows(); ++row) {
        double const t = result.table.times[row];
        // At t = 5 this is (1/27 + 1.2)^(-1/3), about 0.93, and B is then about 0.52 since four A
        // make one B.
        double const a = std::pow(std::pow(a0, -3.0) + 12 * c * t, -1.0 / 3.0);
        EXPECT_NEAR(result.table.at(row, 0), a, 1e-8) << "at " << t;
        EXPECT_NEAR(result.table.at(row, 1), (a0 - a) / 4, 1e-8) << "at " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Solvers, OdeBySolver,
                         ::testing::Values(OdeLinearSolver::dense, OdeLinearSolver::sparse,
                                           OdeLinearSolver::iterative),
                         [](auto const& info) {
                             // These strings become the suffixes of the test names, so they must
                             // be unique and hold only characters GoogleTest accepts there.
                             return info.param == OdeLinearSolver::dense    ? "dense"
                                    : info.param == OdeLinearSolver::sparse ? "sparse"
                                                                            : "iterative";
                         });

TEST(Ode, ReportsChosenObservablesThenSpeciesOnRequest) {
    ReactionSystem system = make_system({"A", "B", "C"}, {{{0}, {1}, 1.0}, {{1}, {2}, 2.0}}, {3, 0, 0}, {},
                                        {{"total", {0, 1, 2}, {1, 1, 1}}, {"twiceB", {1}, {2}}});
    OutputTimes const times{{0.5, 1.0}};
    // With no column choice, declared observables replace the species in the table. The linear
    // chain declares none, and there the same default reports the species.
    SimulationResult all = simulate_ode(system, times);
    ASSERT_TRUE(all.ok()) << all.message;
    EXPECT_EQ(all.table.columns, (std::vector<std::string>{"total", "twiceB"}));
    // The true flag appends the species after the chosen observables, so twiceB is column 0 and B
    // is column 2.
    SimulationResult chosen = simulate_ode(system, times, ColumnChoice{{"twiceB"}, true});
    ASSERT_TRUE(chosen.ok()) << chosen.message;
    EXPECT_EQ(chosen.table.columns, (std::vector<std::string>{"twiceB", "A", "B", "C"}));
    for (std::size_t row = 0; row < 3; ++row) {
        EXPECT_NEAR(all.table.at(row, 0), 3.0, 1e-6);
        EXPECT_DOUBLE_EQ(chosen.table.at(row, 0), 2 * chosen.table.at(row, 2));
        // The two tables come from separate runs, so this also requires that the choice of columns
        // leaves the integration unchanged.
        EXPECT_DOUBLE_EQ(all.table.at(row, 1), chosen.table.at(row, 0));
    }
}

TEST(Ode, StopsAtSteadyStateWhenAsked) {
    // At equilibrium 2A = B with A + B = 3, so A settles at 1. The distance from it decays as 2
    // exp(-3t), which is negligible long before t = 100.
    ReactionSystem system = make_system({"A", "B"}, {{{0}, {1}, 2.0}, {{1}, {0}, 1.0}}, {3, 0});
    OdeOptions options;
    options.until_steady_state = true;
    SimulationResult result = simulate_ode(system, OutputTimes::evenly_spaced(1000.0, 1000), {}, options);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_TRUE(result.steady_state);
    EXPECT_LT(result.table.times.back(), 100.0);
    // The table ends where the run stopped, so the last row is found from rows() and not from the
    // 1000 requested intervals.
    EXPECT_NEAR(result.table.at(result.table.rows() - 1, 0), 1.0, 1e-4);
    options.until_steady_state = false;
    // Without the option the run goes through to t = 1000 and the flag stays false, even though
    // the system has settled just the same.
    SimulationResult whole = simulate_ode(system, OutputTimes::evenly_spaced(1000.0, 1000), {}, options);
    EXPECT_FALSE(whole.steady_state);
    EXPECT_EQ(whole.table.rows(), 1001u);
}

TEST(Ode, FailuresAreReportedNeverReturnedAsCurves) {
    // dA/dt = A^2 from A = 1 blows up at t = 1.
    ReactionSystem blow_up = make_system({"A"}, {{{0, 0}, {0, 0, 0}, 1.0}}, {1});
    // The solution 1 / (1 - t) is still 2 at the first output time, and only the second lies past
    // the singularity. The row already reached must be dropped too, so the table is empty.
    SimulationResult exploded = simulate_ode(blow_up, OutputTimes{{0.5, 2.0}});
    EXPECT_FALSE(exploded.ok());
    EXPECT_EQ(exploded.table.rows(), 0u);
    // Only the leading digits are matched, because the exact time at which the integrator gives up
    // depends on its steps.
    EXPECT_NE(exploded.message.find(" at time 0.99"), std::string::npos) << exploded.message;

    OdeOptions few;
    few.max_steps = 3;
    SimulationResult tired = simulate_ode(linear_chain(1, 2, 1), OutputTimes{{100.0}}, {}, few);
    // rfind with position 0 tests for a prefix, which leaves the stopping time at the end of the
    // message open.
    EXPECT_EQ(tired.message.rfind("too much work: more than 3 steps between two output times, stopped at time ", 0), 0u)
        << tired.message;
    EXPECT_EQ(tired.table.rows(), 0u);

    std::atomic<bool> stop{true};
    OdeOptions stopped;
    // The options hold only the address, so the flag must outlive the call. It is already set when
    // the run begins, hence the stop at time 0.
    stopped.stop = &stop;
    SimulationResult interrupted = simulate_ode(linear_chain(1, 2, 1), OutputTimes{{1.0}}, {}, stopped);
    EXPECT_EQ(interrupted.message, "interrupted at time 0");
}

TEST(Ode, RefusesBadInputByExactMessage) {
    double const inf = std::numeric_limits<double>::infinity();
    ReactionSystem chain = make_system({"A", "B"}, {{{0}, {1}, 1.0}}, {1, 0}, {}, {{"B total", {1}, {1}}});
    // The coefficient and the amount are each finite, so building succeeds. Their product 1e300 *
    // (1e300)^2 overflows to infinity, which simulate_ode has to notice at the start.
    ReactionSystem overflowing = make_system({"A"}, {{{0, 0}, {}, 1e300}}, {1e300});
    OdeOptions loose;
    loose.relative_tolerance = 0;
    struct Case {
        // Held by pointer, so the systems declared above must outlive the list of cases.
        ReactionSystem const* system;
        OutputTimes times;
        ColumnChoice choice;
        OdeOptions options;
        char const* message;
    };
    // Messages count output times and reactions from 1. In the second case two intervals up to -1
    // put the first time at -0.5, and "Btotal" shows that the space in "B total" counts when names
    // are matched.
    std::vector<Case> const cases{
        {&chain, OutputTimes::evenly_spaced(1.0, 0), {}, {}, "no output times: at least one point is needed"},
        {&chain, OutputTimes::evenly_spaced(-1.0, 2), {}, {}, "output time 1 (-0.5) is not after the start (time 0)"},
        {&chain, OutputTimes{{0.0}}, {}, {}, "output time 1 (0) is not after the start (time 0)"},
        {&chain, OutputTimes{{1.0, 3.0, 2.0}}, {}, {}, "output time 3 (2) is not after the one before (3)"},
        {&chain, OutputTimes{{1.0, inf}}, {}, {}, "output time 2 (inf) is not finite"},
        {&chain, OutputTimes{{1.0}}, ColumnChoice{{"Btotal"}, false}, {}, "unknown observable 'Btotal'"},
        {&chain, OutputTimes{{1.0}}, ColumnChoice{{"B total", "B total"}, false}, {},
         "observable 'B total' is asked for twice"},
        {&overflowing, OutputTimes{{1.0}}, {}, {}, "reaction 1: its rate is not finite at the start"},
        {&chain, OutputTimes{{1.0}}, {}, loose, "the relative tolerance must be positive and finite"},
    };
    for (Case const& bad : cases) {
        SCOPED_TRACE(bad.message);
        SimulationResult result = simulate_ode(*bad.system, bad.times, bad.choice, bad.options);
        EXPECT_EQ(result.message, bad.message);
        EXPECT_EQ(result.table.rows(), 0u);
    }
}

}  // namespace
