#pragma once

// The values of a system's rate laws as a run needs them: the observables
// they read (sums over species, in sparse rows), each law's value, and on
// request its derivatives by those observables. Shared by the ODE (which
// sets the observables from the state) and the stochastic runs (which keep
// them up to date event by event).

#include <cstddef>
#include <string>
#include <vector>

#include "qrtcore/reaction_system.h"

namespace QRTcore {

class RateLawValues {
public:
    explicit RateLawValues(ReactionSystem const& system);

    /// Whether the system has any rate law.
    bool any() const { return !laws.laws.empty(); }
    std::size_t observable_count() const { return laws.observables.size(); }
    std::size_t law_count() const { return laws.laws.size(); }
    RateLaw const& law(std::size_t l) const { return laws.laws[l]; }
    Observable const& observable(std::size_t o) const { return laws.observables[o]; }

    /// Sets every observable to `scale` times its weighted sum of `x`.
    void observe(double const* x, double scale);
    /// The observables' values, to be set directly (one per observable).
    std::vector<double>& observables() { return values; }

    /// Evaluates law `l` at time `t`; empty, or why its value is not a rate
    /// constant (not finite, or negative).
    std::string evaluate(std::size_t l, double t);
    /// Evaluates every law; the first fault, or empty.
    std::string evaluate_all(double t);
    /// The value of law `l` at its last evaluation.
    double value(std::size_t l) const { return law_values[l]; }

    /// Differentiates every law at time `t` (after `evaluate_all`).
    void differentiate(double t);
    /// Law `l`'s derivatives from the last `differentiate`, one per observable it reads.
    double const* derivatives(std::size_t l) const { return derivative_values.data() + derivative_offsets[l]; }

private:
    RateLaws const& laws;
    std::vector<double> values;
    std::vector<double> law_values;
    std::vector<std::size_t> derivative_offsets;
    std::vector<double> derivative_values;
};

}  // namespace QRTcore
