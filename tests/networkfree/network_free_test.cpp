// The network-free simulator against the exact stochastic run of the
// generated network on models whose networks are finite: for fixed seeds,
// the means and variances of every observable at several times agree within
// statistical bounds, and a rule run at twice its rate leaves them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>

#include "network_free_models.h"

using namespace QRTcore;
using namespace qrtcore_test;

namespace {

char const* const receptor_dimerisation = R"toml(
[parameters]
kon = 0.01
koff = 0.2
kd_on = 0.02
kd_off = 0.1

[molecules]
L = "L(r)"
R = "R(l,d)"

[species]
"L(r)" = 20
"R(l,d)" = 14

[observables]
Lfree = { molecules = "L(r)" }
Rbound = { molecules = "R(l!+)" }
Dimers = { molecules = "R(d!1).R(d!1)" }

[[rules]]
name = "bind"
rule = "L(r) + R(l) <-> L(r!1).R(l!1)"
rates = ["kon", "koff"]

[[rules]]
name = "dimerise"
rule = "R(d) + R(d) <-> R(d!1).R(d!1)"
rates = ["kd_on", "kd_off"]
)toml";

char const* const multisite_phosphorylation = R"toml(
[molecules]
S = "S(a~u~p,b~u~p,c~u~p)"
K = "K(s)"

[species]
"S(a~u,b~u,c~u)" = 12
"K(s)" = 4

[observables]
Ap = { molecules = "S(a~p)" }
Full = { species = "S(a~p,b~p,c~p)" }
Busy = { molecules = "K(s!+)" }

[[rules]]
name = "bind"
rule = "K(s) + S(a~u) <-> K(s!1).S(a~u!1)"
rates = [0.05, 0.5]

[[rules]]
name = "phos_a"
rule = "K(s!1).S(a~u!1) -> K(s!1).S(a~p!1)"
rates = [1.0]

[[rules]]
name = "release"
rule = "K(s!1).S(a~p!1) -> K(s) + S(a~p)"
rates = [2.0]

[[rules]]
name = "b"
rule = "S(a~p,b~u) <-> S(a~p,b~p)"
rates = [0.4, 0.2]

[[rules]]
name = "c"
rule = "S(b~p,c~u) <-> S(b~p,c~p)"
rates = [0.3, 0.1]

[[rules]]
name = "dephos_a"
rule = "S(a~p,b~u) -> S(a~u,b~u)"
rates = [0.1]
)toml";

char const* const capped_polymer = R"toml(
[molecules]
A = "A(h,t)"

[species]
"A(h,t)" = 16

[observables]
Bonds = { molecules = "A(t!+)" }
Long = { species = "A", at_least = 3 }

[[rules]]
name = "join"
rule = "A(t) + A(h) <-> A(t!1).A(h!1)"
rates = [0.02, 0.3]

[limits]
molecules = 4
)toml";

// The aggregation model (trivalent ligand, bivalent receptor), capped at 6
// molecules for the network and by the same guard network-free.
char const* const capped_aggregation = R"toml(
[molecules]
L = "L(r,r,r)"
R = "R(l,l)"

[species]
"L(r,r,r)" = 15
"R(l,l)" = 12

[observables]
BoundSites = { molecules = "R(l!+)" }
Aggregates = { species = "L", at_least = 2 }

[[rules]]
name = "bind"
rule = "L(r) + R(l) <-> L(r!1).R(l!1)"
rates = [0.02, 0.2]

[limits]
molecules = 6
)toml";

// The capped polymer whose chains also close into rings: the closing rule's
// pattern is not connected (two molecules of one complex, joined by "."
// without a bond), so it is matched whole in each complex an event leaves
// while the other patterns are matched around the change.
char const* const polymer_with_rings = R"toml(
[molecules]
A = "A(h,t)"

[species]
"A(h,t)" = 16

[observables]
Bonds = { molecules = "A(t!+)" }
Long = { species = "A", at_least = 3 }
Open = { molecules = "A(t).A(h)" }

[[rules]]
name = "join"
rule = "A(t) + A(h) <-> A(t!1).A(h!1)"
rates = [0.02, 0.3]

[[rules]]
name = "close"
rule = "A(t).A(h) -> A(t!1).A(h!1)"
rates = [0.4]

[limits]
molecules = 4
)toml";

struct AgreementCase {
    char const* name;
    char const* text;
    std::size_t cap;
    std::size_t doubled_rule;  // a rule whose doubled rate the statistic must notice
};

class Agreement : public ::testing::TestWithParam<AgreementCase> {};

constexpr std::size_t ensemble = 400;
// Many comparisons (columns x times x two moments) at fixed seeds: a bound
// a correct simulator stays within and a factor of two in one rule leaves.
constexpr double bound = 4.5;

TEST_P(Agreement, MeansAndVariancesMatchTheNetworkRun) {
    AgreementCase const c = GetParam();
    auto const model = read_model(c.text);
    ASSERT_TRUE(model);
    OutputTimes const times{{0.5, 1, 2, 4, 8}};
    auto const network = network_runs(*model, times, ensemble, 11);
    auto const free = network_free_runs(network_free_model(*model), times, ensemble, 1234, c.cap);
    ASSERT_EQ(network.size(), ensemble);
    ASSERT_EQ(free.size(), ensemble);
    std::string where;
    EXPECT_LT(largest_z(free, network, &where), bound) << where;

    // Every complex updated in place around the event, never matched whole:
    // the same process.
    auto const in_place = network_free_runs(network_free_model(*model), times, ensemble, 99, c.cap, 0);
    EXPECT_LT(largest_z(in_place, network, &where), bound) << "updated in place: " << where;

    auto const doubled = network_free_runs(with_rate_scaled(*model, c.doubled_rule, 2.0), times, ensemble,
                                           1234, c.cap);
    EXPECT_GT(largest_z(doubled, network, &where), bound) << "rule " << c.doubled_rule << " doubled: " << where;
}

// Every complex matched whole after each event (a species seen before
// recalled by its canonical label); populations (every complex small
// enough is a count of its species, and events on such copies are
// replayed from their first outcome) against graphs: every complex a graph
// of its own, updated in place or matched whole; and a bound of 7 nodes,
// so that monomers and dimers are populations, larger complexes graphs, and
// most events turn copies into graphs or graphs into copies. Each is the
// same process.
TEST_P(Agreement, PopulationsAndGraphsMatchTheNetworkRun) {
    AgreementCase const c = GetParam();
    auto const model = read_model(c.text);
    ASSERT_TRUE(model);
    OutputTimes const times{{0.5, 1, 2, 4, 8}};
    auto const network = network_runs(*model, times, ensemble, 11);
    struct Setting {
        char const* name;
        std::uint64_t seed;
        std::size_t whole_match_nodes;
        std::size_t population_nodes;
    };
    for (Setting const setting : {Setting{"matched whole", 4321, SIZE_MAX, NetworkFreeOptions{}.population_nodes},
                                  Setting{"graphs in place", 555, 0, 0},
                                  Setting{"graphs matched whole", 555, SIZE_MAX, 0},
                                  Setting{"populations up to 7 nodes", 555, 0, 7}}) {
        auto const free = network_free_runs(network_free_model(*model), times, ensemble, setting.seed, c.cap,
                                            setting.whole_match_nodes, setting.population_nodes);
        ASSERT_EQ(free.size(), ensemble);
        std::string where;
        EXPECT_LT(largest_z(free, network, &where), bound) << setting.name << ": " << where;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Models, Agreement,
    ::testing::Values(AgreementCase{"receptor_dimerisation", receptor_dimerisation, 0, 2},
                      AgreementCase{"multisite_phosphorylation", multisite_phosphorylation, 0, 4},
                      AgreementCase{"capped_polymer", capped_polymer, 4, 0},
                      AgreementCase{"capped_aggregation", capped_aggregation, 6, 1},
                      AgreementCase{"polymer_with_rings", polymer_with_rings, 4, 2}),
    [](auto const& info) { return std::string(info.param.name); });

// Rate laws of observables: the receptor model's binding at
// 0.05 / (1 + Dimers), which falls as dimers form, against the network's
// exact run with the same law. A law read once and never again (its value
// with no dimers, 0.05 throughout) leaves the bounds, so the test sees
// whether the propensities follow the observable.
TEST(NetworkFreeLaws, SaturatingLawMatchesTheNetworkRun) {
    auto const model = read_model(receptor_dimerisation);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->get_rules().size(), 4u);
    ASSERT_EQ(model->get_observables()[2].definition.get_name(), "Dimers");
    auto const law_of = [](double k_on, bool reads_dimers) {
        RateLaws laws;
        laws.laws.push_back(RateLaw{"bind (0.05/(1+Dimers))", {2}, false,
                                    [k_on, reads_dimers](double const* values, double) {
                                        return k_on / (1 + (reads_dimers ? values[2] : 0.0));
                                    },
                                    [k_on, reads_dimers](double const* values, double, double* out) {
                                        out[0] = reads_dimers ? -k_on / std::pow(1 + values[2], 2) : 0.0;
                                    }});
        laws.law_of_rule = {0, no_rate_law, no_rate_law, no_rate_law};
        return laws;
    };
    auto const with_laws = [&](RateLaws const& laws) {
        NetworkFreeModel run = network_free_model(*model);
        run.rules[0].rate = std::nan("");  // not read: the law gives it
        run.laws = laws.laws;
        run.law_of_rule = laws.law_of_rule;
        return run;
    };
    OutputTimes const times{{0.5, 1, 2, 4, 8}};
    auto const network = network_runs(*model, times, ensemble, 11, law_of(0.05, true));
    auto const free = network_free_runs(with_laws(law_of(0.05, true)), times, ensemble, 1234);
    ASSERT_EQ(network.size(), ensemble);
    ASSERT_EQ(free.size(), ensemble);
    std::string where;
    EXPECT_LT(largest_z(free, network, &where), bound) << where;

    auto const frozen = network_free_runs(with_laws(law_of(0.05, false)), times, ensemble, 1234);
    EXPECT_GT(largest_z(frozen, network, &where), bound) << "a law read once: " << where;
}

// Laws a network-free run cannot take are refused, by name, before any
// event; a law whose value is no rate constant stops the run with where.
TEST(NetworkFreeLaws, RefusesLawsItCannotRun) {
    auto const model = read_model(receptor_dimerisation);
    ASSERT_TRUE(model);
    auto const constant = [](double value) {
        return RateLaw{"bind (k)", {0}, false, [value](double const*, double) { return value; }, {}};
    };
    struct Case {
        char const* name;
        std::function<void(NetworkFreeModel&)> change;
        char const* message;
    };
    std::vector<Case> const cases{
        {"a law of the time",
         [&](NetworkFreeModel& m) {
             m.laws = {constant(1)};
             m.laws[0].reads_time = true;
             m.law_of_rule = {0, no_rate_law, no_rate_law, no_rate_law};
         },
         "rate law bind (k) reads the time t: exact stochastic runs need rates that change only at events "
         "(simulate the generated network as ODEs)"},
        {"laws for too few rules",
         [&](NetworkFreeModel& m) {
             m.laws = {constant(1)};
             m.law_of_rule = {0};
         },
         "rate laws are given for 1 rules, the model has 4"},
        {"a law that is not there",
         [&](NetworkFreeModel& m) {
             m.laws = {constant(1)};
             m.law_of_rule = {no_rate_law, 1, no_rate_law, no_rate_law};
         },
         "rule 2: its rate law 2 is not among the 1 laws"},
        {"an observable that is not there",
         [&](NetworkFreeModel& m) {
             m.laws = {constant(1)};
             m.laws[0].observables = {3};
             m.law_of_rule = {0, no_rate_law, no_rate_law, no_rate_law};
         },
         "rate law bind (k) reads observable 4 of 3"},
        {"a negative value",
         [&](NetworkFreeModel& m) {
             m.laws = {constant(-1)};
             m.law_of_rule = {0, no_rate_law, no_rate_law, no_rate_law};
         },
         "rate law bind (k) gives -1 at time 0, not a rate constant"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        NetworkFreeModel run = network_free_model(*model);
        c.change(run);
        SimulationResult const result = simulate_network_free(run, OutputTimes{{1}});
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.table.rows(), 0u);
    }
}

}  // namespace
