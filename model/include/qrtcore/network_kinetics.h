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

#include "qrtcore/model.h"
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

/// The functional rates of a model's rules as functions of its observables'
/// values and the time, for a simulation to call (the simulation library's
/// rate laws). Each rate is evaluated with the functions it uses; its
/// derivatives by the observables are numerical (see the source). One
/// object per thread; moves, never copies.
class RuleRateLaws {
public:
    /// The laws of `model`'s rules. `parameters`, when not empty, gives every
    /// parameter's value in the model's order (a scan's point); otherwise the
    /// model's own values hold. Throws std::bad_alloc, or
    /// std::invalid_argument for a model not made by the reader.
    static std::unique_ptr<RuleRateLaws> build(Model const& model, std::vector<double> const& parameters = {});

    RuleRateLaws(RuleRateLaws&&) noexcept;
    RuleRateLaws& operator=(RuleRateLaws&&) noexcept;
    ~RuleRateLaws();

    /// Whether rule `rule` (its place in `Model::get_rules()`) has a functional rate.
    bool is_functional(std::size_t rule) const;
    /// The model observables (by place) the rate of `rule` reads, through
    /// functions too, ascending.
    std::vector<std::size_t> const& observables_read(std::size_t rule) const;
    /// Whether the rate of `rule` reads the time, through functions too.
    bool reads_time(std::size_t rule) const;
    /// The rate of `rule` as written.
    std::string const& rate_text(std::size_t rule) const;

    /// The rate of functional `rule` with `observables` (one per model
    /// observable) at time `t`; NaN when it cannot be evaluated.
    double value(std::size_t rule, double const* observables, double t);
    /// Writes the derivative of that rate by each observable it reads (in
    /// the order of `observables_read`) to `derivatives`.
    void derivatives(std::size_t rule, double const* observables, double t, double* derivatives);

    /// What the laws hold and work in (defined with the evaluation).
    struct State;

private:
    explicit RuleRateLaws(std::unique_ptr<State> state);
    static std::unique_ptr<RuleRateLaws> build_laws(Model const& model, std::vector<double> const& parameters);
    std::unique_ptr<State> state;
};

}  // namespace QRTcore
