#pragma once

// What the network-free tests share: a model read from text, run both ways
// (network-free, and the exact stochastic run of its generated network),
// and the comparison of ensembles by means and variances.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/model_simulation.h"
#include "qrtcore/network_free.h"
#include "qrtcore/stochastic_simulation.h"

namespace qrtcore_test {

inline std::unique_ptr<QRTcore::Model> read_model(std::string const& text) {
    QRTcore::ModelReadResult read = QRTcore::read_model_string(text, "test model");
    EXPECT_TRUE(read.ok()) << read.message;
    return std::move(read.model);
}

/// The model's network-free run with the rate of rule `scaled` multiplied
/// by `rate_factor`.
inline QRTcore::NetworkFreeModel with_rate_scaled(QRTcore::Model const& model, std::size_t scaled,
                                                  double rate_factor) {
    QRTcore::NetworkFreeModel run = QRTcore::network_free_model(model);
    run.rules.at(scaled).rate *= rate_factor;
    return run;
}

/// Every run of an SSA ensemble over the model's network generated within
/// its limits, observables as columns; `laws` (their observables those of
/// the model, in order) give rules their rate laws.
inline std::vector<QRTcore::SimulationTable> network_runs(QRTcore::Model const& model,
                                                          QRTcore::OutputTimes const& times,
                                                          std::size_t runs, std::uint64_t seed,
                                                          QRTcore::RateLaws laws = {}) {
    QRTcore::NetworkResult generated = QRTcore::generate_network(model);
    EXPECT_TRUE(generated.ok()) << generated.message;
    std::vector<double> rates, amounts;
    for (auto const& rule : model.get_rules()) rates.push_back(rule.rate);
    for (auto const& s : model.get_seeds()) amounts.push_back(s.amount);
    std::vector<QRTcore::Observable> observables;
    for (auto const& observable : model.get_observables()) {
        QRTcore::ObservableWeightsResult weights =
            QRTcore::observable_weights(observable.definition, *generated.network);
        EXPECT_TRUE(weights.ok()) << weights.message;
        observables.push_back({weights.weights.name, weights.weights.species, weights.weights.weights});
    }
    if (!laws.laws.empty()) laws.observables = observables;
    QRTcore::ReactionSystemResult built =
        QRTcore::ReactionSystem::from_network(*generated.network, rates, amounts, {}, observables, laws);
    EXPECT_TRUE(built.ok()) << built.message;
    QRTcore::SsaOptions options;
    options.seed = seed;
    options.runs = runs;
    options.keep_runs = true;
    QRTcore::SimulationResult result = QRTcore::simulate_ssa(built.system, times, {}, options);
    EXPECT_TRUE(result.ok()) << result.message;
    return result.runs;
}

/// Every run of a network-free ensemble.
inline std::vector<QRTcore::SimulationTable> network_free_runs(
    QRTcore::NetworkFreeModel const& model, QRTcore::OutputTimes const& times, std::size_t runs,
    std::uint64_t seed, std::size_t cap = 0,
    std::size_t whole_match_nodes = QRTcore::NetworkFreeOptions{}.whole_match_nodes,
    std::size_t population_nodes = QRTcore::NetworkFreeOptions{}.population_nodes) {
    QRTcore::NetworkFreeOptions options;
    options.whole_match_nodes = whole_match_nodes;
    options.population_nodes = population_nodes;
    options.seed = seed;
    options.runs = runs;
    options.keep_runs = true;
    options.max_molecules_per_complex = cap;
    QRTcore::SimulationResult result = QRTcore::simulate_network_free(model, times, {}, options);
    EXPECT_TRUE(result.ok()) << result.message;
    return result.runs;
}

/// Mean and variance of one column at one row over runs.
struct Moments {
    double mean = 0;
    double variance = 0;
};

inline Moments moments(std::vector<QRTcore::SimulationTable> const& runs, std::size_t row, std::size_t column) {
    Moments m;
    for (auto const& run : runs) m.mean += run.at(row, column);
    m.mean /= static_cast<double>(runs.size());
    for (auto const& run : runs) m.variance += std::pow(run.at(row, column) - m.mean, 2);
    m.variance /= static_cast<double>(runs.size() - 1);
    return m;
}

/// The largest z-score, over every column and row after the first, of the
/// differences of means (standard error from both samples' variances) and of
/// variances (standard error sqrt(2/(R-1)) times the variance, as for
/// normal samples, from the pooled variance). Each standard error is kept
/// above what one run in the ensemble differing by one molecule makes, so
/// that a rare value seen once in one ensemble and never in the other is no
/// disagreement.
inline double largest_z(std::vector<QRTcore::SimulationTable> const& a,
                        std::vector<QRTcore::SimulationTable> const& b, std::string* where = nullptr) {
    double worst = 0;
    for (std::size_t column = 0; column < a.front().columns.size(); ++column) {
        for (std::size_t row = 1; row < a.front().rows(); ++row) {
            Moments const x = moments(a, row, column);
            Moments const y = moments(b, row, column);
            double const resolution = 1.0 / static_cast<double>(std::min(a.size(), b.size()));
            double const mean_error =
                std::sqrt(x.variance / a.size() + y.variance / b.size() + resolution * resolution);
            double const pooled = (x.variance + y.variance) / 2;
            double const variance_error =
                pooled * std::sqrt(2.0 / (a.size() - 1) + 2.0 / (b.size() - 1)) + resolution;
            double const z = std::max(std::abs(x.mean - y.mean) / mean_error,
                                      std::abs(x.variance - y.variance) / variance_error);
            if (z > worst) {
                worst = z;
                if (where != nullptr) {
                    *where = a.front().columns[column] + " at t=" + std::to_string(a.front().times[row]) +
                             ": means " + std::to_string(x.mean) + " vs " + std::to_string(y.mean) +
                             ", variances " + std::to_string(x.variance) + " vs " + std::to_string(y.variance);
                }
            }
        }
    }
    return worst;
}

}  // namespace qrtcore_test
