// Every shipped example model, simulated: the molecules of each type are
// conserved by the ODE (within its tolerance) and by stochastic runs
// (exactly), observed through observables that weigh each species by its
// molecules of that type.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "qrtcore/model.h"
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

class ShippedExample : public ::testing::TestWithParam<char const*> {};

TEST_P(ShippedExample, ConservesMoleculesOfEveryType) {
    ModelReadResult read = read_model_file(std::string(QRTCORE_EXAMPLES_DIR) + "/" + GetParam());
    ASSERT_TRUE(read.ok()) << read.message;
    NetworkResult generated = generate_network(*read.model);
    ASSERT_TRUE(generated.ok()) << generated.message;
    std::vector<double> rates, seeds;
    for (ModelRule const& rule : read.model->get_rules()) rates.push_back(rule.rate_value);
    for (ModelSeed const& seed : read.model->get_seeds()) seeds.push_back(seed.amount);
    std::vector<Observable> observables = totals_by_type(*generated.network);
    ReactionSystemResult built = ReactionSystem::from_network(*generated.network, rates, seeds, {}, observables);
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
                                           "multisite_phosphorylation.toml"),
                         [](auto const& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
