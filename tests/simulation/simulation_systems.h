#pragma once

// Small reaction systems for the simulation tests, written as reactions
// over named species ("A -> B" with coefficient k), and the Poisson and
// normal bounds their statistical checks use.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/reaction_system.h"

namespace QRTcore::testing {

/// A system whose building must succeed; the test fails with its message otherwise.
inline ReactionSystem make_system(std::vector<std::string> names, std::vector<ReactionDefinition> const& reactions,
                                  std::vector<double> initial, Units const& units = {},
                                  std::vector<Observable> observables = {}) {
    ReactionSystemResult built = ReactionSystem::from_reactions(std::move(names), reactions, std::move(initial),
                                                                units, std::move(observables));
    EXPECT_TRUE(built.ok()) << built.message;
    return std::move(built.system);
}

/// A -> B (k1), B -> C (k2), from A0 molecules of A.
inline ReactionSystem linear_chain(double k1, double k2, double a0) {
    return make_system({"A", "B", "C"}, {{{0}, {1}, k1}, {{1}, {2}, k2}}, {a0, 0, 0});
}

/// Closed form of the chain: A, B, C at time t (k1 != k2).
inline std::vector<double> linear_chain_at(double k1, double k2, double a0, double t) {
    double const a = a0 * std::exp(-k1 * t);
    double const b = a0 * k1 / (k2 - k1) * (std::exp(-k1 * t) - std::exp(-k2 * t));
    return {a, b, a0 - a - b};
}

/// 0 -> A (birth), A -> 0 (death, per molecule).
inline ReactionSystem birth_death(double birth, double death) {
    return make_system({"A"}, {{{}, {0}, birth}, {{0}, {}, death}}, {0});
}

/// P(X = k) for X Poisson with mean `mean`.
inline double poisson_probability(double mean, unsigned k) {
    return std::exp(static_cast<double>(k) * std::log(mean) - mean - std::lgamma(k + 1.0));
}

}  // namespace QRTcore::testing
