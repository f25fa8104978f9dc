#pragma once

// The deterministic right-hand side of a described network
// (network_description.h): at a time t and amounts x, the observables
// (sum_k weight_k * x[species_k]), the functions (in an order where each
// follows what it uses), each reaction's rate (its expression's value: the
// rule's rate constant or functional rate times the multiplicity), its flux
// (the rate times prod_s x_s^m_s over its reactants) and dx/dt (products
// gain the flux, reactants lose it). Rates that name only parameters are
// evaluated once, when the kinetics are built; functional rates and
// functions at every evaluation, with the expression library the model
// reader uses.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "qrtcore/network_description.h"

namespace QRTcore {

struct NetworkKineticsResult;

/// A network's kinetics, ready to evaluate. An evaluation works in the
/// object's own storage: use one object per thread. Moves, never copies.
class NetworkKinetics {
public:
    /// Kinetics of `description`; refuses names used twice or unknown,
    /// expressions that do not read, functions that depend on themselves,
    /// indices out of range and rate constants that are negative.
    static NetworkKineticsResult build(NetworkDescription const& description);

    NetworkKinetics(NetworkKinetics&&) noexcept;
    NetworkKinetics& operator=(NetworkKinetics&&) noexcept;
    ~NetworkKinetics();

    std::size_t species_count() const;
    std::size_t reaction_count() const;
    /// The observables' names, in the description's order.
    std::vector<std::string> const& observable_names() const;
    /// The functions' names, in the description's order.
    std::vector<std::string> const& function_names() const;
    /// Whether some rate names an observable, a function or the time.
    bool is_functional() const;

    /// Evaluates everything at time `t` and amounts `x` (one per species).
    /// Empty on success; otherwise which function or rate is not a finite
    /// number, and then the values below are not to be used.
    std::string evaluate(double t, double const* x);

    /// After `evaluate`: the observables' values, in order.
    std::vector<double> const& observables() const;
    /// After `evaluate`: the functions' values, in order.
    std::vector<double> const& functions() const;
    /// After `evaluate`: each reaction's rate (its rate expression's value).
    std::vector<double> const& rates() const;
    /// After `evaluate`: each reaction's flux.
    std::vector<double> const& fluxes() const;
    /// After `evaluate`: dx/dt, one per species.
    std::vector<double> const& derivatives() const;

    /// What the kinetics hold and work in (defined with the evaluation).
    struct State;

private:
    explicit NetworkKinetics(std::unique_ptr<State> state);
    std::unique_ptr<State> state;
};

/// What building kinetics gave: the kinetics, or why there are none.
struct [[nodiscard]] NetworkKineticsResult {
    /// The kinetics; null on failure.
    std::unique_ptr<NetworkKinetics> kinetics;
    /// Empty on success; otherwise what is wrong, naming the item.
    std::string message;

    bool ok() const { return kinetics != nullptr; }
};

}  // namespace QRTcore
