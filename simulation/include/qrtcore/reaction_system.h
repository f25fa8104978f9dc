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
//
// Rate laws. A reaction may take its rule's rate constant from a rate law
// (RateLaw): a function of the values of some observables and of the time,
// given as callbacks, so that this library needs no expression evaluator.
// Its coefficient is then the law's value times the reaction's own factor
// (`ReactionDefinition::coefficient`, its multiplicity), and mass action
// applies to it as to any other. Laws read observables in the model's units
// (concentrations for a stochastic run too), and their value is a rate
// constant in those units, converted for stochastic runs like any other.

#include <cstddef>
#include <cstdint>
#include <functional>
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

/// No rate law: the reaction's coefficient is its rate coefficient.
constexpr std::size_t no_rate_law = static_cast<std::size_t>(-1);

/// A rule's rate constant as a function of observables and the time. The
/// callbacks may keep state between calls (an expression evaluator's
/// storage): a system is simulated by one thread at a time.
struct RateLaw {
    /// What messages call it, e.g. "rule 'bind' (kon/(1+D))".
    std::string name;
    /// The observables it reads: indices into `RateLaws::observables`.
    std::vector<std::size_t> observables;
    /// Whether it reads the time (an exact stochastic run refuses such a law).
    bool reads_time = false;
    /// The rate constant at `values` (one per entry of `RateLaws::observables`,
    /// all of them) and time `t`; must be finite and not negative there.
    std::function<double(double const* values, double t)> value;
    /// Writes the law's derivative by each observable it reads to
    /// `derivatives` (one per entry of `observables`, in order).
    std::function<void(double const* values, double t, double* derivatives)> derivatives;
};

/// The rate laws of a system and the observables they read.
struct RateLaws {
    /// Weighted sums of species amounts, as for reported observables (names
    /// are for messages only and may repeat a reported one's).
    std::vector<Observable> observables;
    /// The laws.
    std::vector<RateLaw> laws;
    /// For `ReactionSystem::from_network`: the law of each rule (an index
    /// into `laws`, or `no_rate_law`); empty when no rule has one. The rate
    /// constant given for a rule with a law is not read.
    std::vector<std::size_t> law_of_rule;
};

/// One reaction stated directly (the network's form): species indices of
/// each side, ascending or not, a species repeated as often as it takes part.
struct ReactionDefinition {
    /// Reactant species, repeated by order.
    std::vector<std::size_t> reactants;
    /// Product species, repeated by stoichiometry.
    std::vector<std::size_t> products;
    /// The rate coefficient c (with a law: the factor its value is
    /// multiplied by): finite and not negative.
    double coefficient = 0;
    /// Its rate law (an index into the system's `RateLaws::laws`), or `no_rate_law`.
    std::size_t law = no_rate_law;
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
    /// A rule given a law in `laws.law_of_rule` takes its constant from it.
    static ReactionSystemResult from_network(ReactionNetwork const& network,
                                             std::vector<double> const& rate_constants,
                                             std::vector<double> const& seed_amounts,
                                             Units const& units = {},
                                             std::vector<Observable> observables = {},
                                             RateLaws laws = {});

    /// From reactions stated directly; `initial` has one amount per name.
    static ReactionSystemResult from_reactions(std::vector<std::string> species_names,
                                               std::vector<ReactionDefinition> const& reactions,
                                               std::vector<double> initial, Units const& units = {},
                                               std::vector<Observable> observables = {},
                                               RateLaws laws = {});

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
    /// The deterministic coefficient c of reaction `r` (with a law: its factor).
    double coefficient(std::size_t r) const { return coefficients[r]; }
    /// The rate law of reaction `r`, or `no_rate_law`.
    std::size_t law(std::size_t r) const { return law_of_reaction[r]; }
    /// The rate laws and the observables they read.
    RateLaws const& rate_laws() const { return law_set; }
    /// The sum of the reactant orders of reaction `r`.
    unsigned order(std::size_t r) const { return orders[r]; }

    /// Molecules per unit of amount: 1 for counts, N_A * V for concentrations.
    double molecules_per_amount() const;
    /// c' of reaction `r`: its coefficient in count units.
    double stochastic_coefficient(std::size_t r) const;

    /// The deterministic flux of reaction `r` at amounts `x`, its law's
    /// value taken as 1.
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
    std::vector<std::size_t> law_of_reaction;
    RateLaws law_set;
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
