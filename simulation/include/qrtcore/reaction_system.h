#pragma once

// A reaction network made ready for simulation: per reaction its reactants
// with their orders, its net change of each species and its rate
// coefficient, plus the initial amounts, the units they are stated in and
// the observables that results report.
//
// Kinetics. A reaction with coefficient c (its rule's rate constant times
// the reaction's multiplicity, rule.h) and reactants s, each m_s times, has
//   the deterministic flux      c * prod_s [s]^m_s
//   the stochastic propensity   c' * prod_s x_s (x_s - 1) ... (x_s - m_s + 1)
// where x_s are molecule counts and c' is c in count units (below).
//
// Units. Amounts are counts or concentrations (moles per litre, molar):
// - counts: the ODE and the stochastic runs share c and the amounts as given;
// - concentrations with a volume V (litres): the ODE works in concentrations
//   with c as given (per molar^(n-1) per second for order n); a stochastic
//   run turns each amount into a count, amount * N_A * V rounded to the
//   nearest integer (a count is a whole number of molecules, and refusing
//   every amount that is not exactly one would refuse nearly every model),
//   and each coefficient of order n into c' = c * (N_A * V)^(1 - n). Its
//   results are converted back (count / (N_A * V)), so both methods report
//   in the model's units.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qrtcore/network.h"

namespace QRTcore {

/// Avogadro's number, per mole (exact since the 2019 SI).
constexpr double avogadro_number = 6.02214076e23;

/// How the amounts of a model are stated.
enum class AmountUnit {
    /// Molecule counts.
    counts,
    /// Concentrations in moles per litre.
    concentration
};

/// The amount unit and, for concentrations, the volume.
struct Units {
    /// Counts or concentrations.
    AmountUnit amounts = AmountUnit::counts;
    /// The volume in litres; read only for concentrations; positive and finite.
    double volume = 1.0;
};

/// A weighted sum of species amounts reported by name.
struct Observable {
    /// Its name in results: one or more bytes, no tab, comma, quote or line break.
    std::string name;
    /// Species indices, each at most once.
    std::vector<std::size_t> species;
    /// One finite weight per entry of `species`.
    std::vector<double> weights;
};

/// One reaction stated directly (the network's form): species indices of
/// each side, ascending or not, a species repeated as often as it takes part.
struct ReactionDefinition {
    /// Reactant species, repeated by order.
    std::vector<std::size_t> reactants;
    /// Product species, repeated by stoichiometry.
    std::vector<std::size_t> products;
    /// The rate coefficient c: finite and not negative.
    double coefficient = 0;
};

/// One reactant of a reaction: a species and how many molecules of it react.
struct Reactant {
    std::size_t species = 0;
    unsigned order = 0;
};

/// One nonzero net change a reaction makes to a species.
struct SpeciesChange {
    std::size_t species = 0;
    std::int64_t amount = 0;
};

struct ReactionSystemResult;

/// A reaction system, immutable once built; a value, owing nothing to the
/// network it was built from.
class ReactionSystem {
public:
    /// From a generated network: `rate_constants` has one value per rule
    /// (the network's rule indices), `seed_amounts` one per seed (the first
    /// species); other species start at 0. Species are named by QRT2 text.
    static ReactionSystemResult from_network(ReactionNetwork const& network,
                                             std::vector<double> const& rate_constants,
                                             std::vector<double> const& seed_amounts,
                                             Units const& units = {},
                                             std::vector<Observable> observables = {});

    /// From reactions stated directly; `initial` has one amount per name.
    static ReactionSystemResult from_reactions(std::vector<std::string> species_names,
                                               std::vector<ReactionDefinition> const& reactions,
                                               std::vector<double> initial, Units const& units = {},
                                               std::vector<Observable> observables = {});

    std::size_t species_count() const { return names.size(); }
    std::size_t reaction_count() const { return coefficients.size(); }
    /// Species names, by index.
    std::vector<std::string> const& species_names() const { return names; }
    /// The initial amount of each species, in the model's units.
    std::vector<double> const& initial_amounts() const { return initial; }
    Units const& units() const { return unit_setting; }
    std::vector<Observable> const& observables() const { return observable_list; }

    /// The reactants of reaction `r`, one entry per distinct species.
    Reactant const* reactants_begin(std::size_t r) const { return reactant_list.data() + reactant_offsets[r]; }
    Reactant const* reactants_end(std::size_t r) const { return reactant_list.data() + reactant_offsets[r + 1]; }
    /// The nonzero net changes of reaction `r`.
    SpeciesChange const* changes_begin(std::size_t r) const { return change_list.data() + change_offsets[r]; }
    SpeciesChange const* changes_end(std::size_t r) const { return change_list.data() + change_offsets[r + 1]; }
    /// The deterministic coefficient c of reaction `r`.
    double coefficient(std::size_t r) const { return coefficients[r]; }
    /// The sum of the reactant orders of reaction `r`.
    unsigned order(std::size_t r) const { return orders[r]; }

    /// Molecules per unit of amount: 1 for counts, N_A * V for concentrations.
    double molecules_per_amount() const;
    /// c' of reaction `r`: its coefficient in count units.
    double stochastic_coefficient(std::size_t r) const;

    /// The deterministic flux of reaction `r` at amounts `x`.
    double flux(std::size_t r, double const* x) const;

    /// An empty system: no species, no reactions.
    ReactionSystem() = default;

private:
    friend class ReactionSystemBuilder;

    std::vector<std::string> names;
    std::vector<double> initial;
    Units unit_setting;
    std::vector<Observable> observable_list;
    std::vector<std::size_t> reactant_offsets{0};
    std::vector<Reactant> reactant_list;
    std::vector<std::size_t> change_offsets{0};
    std::vector<SpeciesChange> change_list;
    std::vector<double> coefficients;
    std::vector<unsigned> orders;
};

/// What building a system gave: a system, or the first fault.
struct [[nodiscard]] ReactionSystemResult {
    /// The system; meaningful only when `message` is empty.
    ReactionSystem system;
    /// Empty on success; otherwise what is wrong, naming the offending item.
    std::string message;

    bool ok() const { return message.empty(); }
};

/// `x` to the power `n` by repeated multiplication (n is a small reaction order).
inline double integer_power(double x, unsigned n) {
    double result = 1;
    for (unsigned i = 0; i < n; ++i) result *= x;
    return result;
}

inline double ReactionSystem::flux(std::size_t r, double const* x) const {
    double value = coefficients[r];
    for (Reactant const* it = reactants_begin(r); it != reactants_end(r); ++it) {
        value *= integer_power(x[it->species], it->order);
    }
    return value;
}

}  // namespace QRTcore
