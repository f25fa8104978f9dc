// Rate laws evaluated through their callbacks, with every value checked:
// a law that gives no rate constant fails the run, never a curve.

#include "rate_law_values.h"

#include <cmath>
#include <cstdio>

namespace QRTcore {

RateLawValues::RateLawValues(ReactionSystem const& system)
    : laws(system.rate_laws()), values(laws.observables.size(), 0.0), law_values(laws.laws.size(), 0.0) {
    derivative_offsets.push_back(0);
    for (RateLaw const& law : laws.laws) derivative_offsets.push_back(derivative_offsets.back() + law.observables.size());
    derivative_values.assign(derivative_offsets.back(), 0.0);
}

void RateLawValues::observe(double const* x, double scale) {
    for (std::size_t o = 0; o < laws.observables.size(); ++o) {
        Observable const& observable = laws.observables[o];
        double sum = 0;
        for (std::size_t k = 0; k < observable.species.size(); ++k) sum += observable.weights[k] * x[observable.species[k]];
        values[o] = scale * sum;
    }
}

std::string RateLawValues::evaluate(std::size_t l, double t) {
    double const value = laws.laws[l].value(values.data(), t);
    law_values[l] = value;
    if (std::isfinite(value) && value >= 0) return {};
    char text[96];
    std::snprintf(text, sizeof text, " gives %g at time %g, not a rate constant", value, t);
    return "rate law " + laws.laws[l].name + text;
}

std::string RateLawValues::evaluate_all(double t) {
    for (std::size_t l = 0; l < laws.laws.size(); ++l) {
        std::string fault = evaluate(l, t);
        if (!fault.empty()) return fault;
    }
    return {};
}

void RateLawValues::differentiate(double t) {
    for (std::size_t l = 0; l < laws.laws.size(); ++l) {
        double* out = derivative_values.data() + derivative_offsets[l];
        laws.laws[l].derivatives(values.data(), t, out);
        // The Jacobian only steers Newton's iteration (the residual is
        // exact), so a derivative that is not finite is dropped, not fatal.
        for (std::size_t k = derivative_offsets[l]; k < derivative_offsets[l + 1]; ++k) {
            if (!std::isfinite(derivative_values[k])) derivative_values[k] = 0;
        }
    }
}

}  // namespace QRTcore
