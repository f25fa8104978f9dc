// Flat mass-action tables: built once per run from the reaction system,
// then read by every right-hand side and Jacobian-vector product.

#include "mass_action_tables.h"

#include <algorithm>

namespace QRTcore {

// Evaluates the mass-action derivative f(x) and products J v through flat index arrays laid out by
// the constructor. An evaluation copies its input into `extended`, sets the padding entry behind
// it, runs a kernel that fills `per_reaction`, and lets sum_by_species gather that into the
// caller's array. These two arrays are scratch shared by the evaluations, so one object cannot
// serve two threads at once. jacobian_times and jacobian_diagonal read the stored partials, so
// refresh_partials must come first, and again after set_coefficient if J is to follow the new
// coefficient.
MassActionTables::MassActionTables(ReactionSystem const& system)
    : n(system.species_count()), reactions(system.reaction_count()) {
    // `in` starts at 1, so a system with only zero-order reactions still has one (padded) read per
    // row.
    for (std::size_t r = 0; r < reactions; ++r) in = std::max<std::size_t>(in, system.order(r));
    // Slots the loop below leaves alone keep index n: with in = 3 and n = 10, a reaction of two
    // molecules of species 4 gets the row 4, 4, 10.
    reads.assign(reactions * in, static_cast<std::uint32_t>(n));
    partials.assign(reactions * in, 0.0);
    change_offsets.assign(n + 1, 0);
    for (std::size_t r = 0; r < reactions; ++r) {
        std::size_t k = r * in;
        for (Reactant const* it = system.reactants_begin(r); it != system.reactants_end(r); ++it) {
            for (unsigned i = 0; i < it->order; ++i) reads[k++] = static_cast<std::uint32_t>(it->species);
        }
        for (SpeciesChange const* it = system.changes_begin(r); it != system.changes_end(r); ++it) {
            // Counted one place ahead, so that the running sum below turns counts into starts: 2,
            // 0 and 3 changes give the offsets 0, 2, 2, 5.
            ++change_offsets[it->species + 1];
        }
        coefficients.push_back(system.coefficient(r));
    }
    for (std::size_t s = 0; s < n; ++s) change_offsets[s + 1] += change_offsets[s];
    changing_reactions.resize(change_offsets[n]);
    change_amounts.resize(change_offsets[n]);
    // A write cursor per species, copied so that filling the entries leaves `change_offsets`
    // intact.
    std::vector<std::size_t> next(change_offsets.begin(), change_offsets.end() - 1);
    for (std::size_t r = 0; r < reactions; ++r) {
        for (SpeciesChange const* it = system.changes_begin(r); it != system.changes_end(r); ++it) {
            std::size_t const place = next[it->species]++;
            changing_reactions[place] = static_cast<std::uint32_t>(r);
            change_amounts[place] = static_cast<double>(it->amount);
        }
    }
    extended.assign(n + 1, 1.0);
    per_reaction.assign(reactions, 0.0);
    // Reactions of up to three reactant molecules (every network the
    // examples make) get loops of constant length.
    if (in == 1) {
        // Widths above 3 match no branch and keep the `_any` kernels set as the members' initial
        // values.
        fluxes_kernel = &MassActionTables::fluxes_fixed<1>;
        derivatives_kernel = &MassActionTables::derivatives_fixed<1>;
    } else if (in == 2) {
        fluxes_kernel = &MassActionTables::fluxes_fixed<2>;
        derivatives_kernel = &MassActionTables::derivatives_fixed<2>;
    } else if (in == 3) {
        fluxes_kernel = &MassActionTables::fluxes_fixed<3>;
        derivatives_kernel = &MassActionTables::derivatives_fixed<3>;
    }
}

// `In` must equal `in`, because the row pointer advances by `In` per reaction.
template <int In>
void MassActionTables::fluxes_fixed() {
    double const* x = extended.data();
    std::uint32_t const* read = reads.data();
    for (std::size_t r = 0; r < reactions; ++r, read += In) {
        double flux = coefficients[r];
        for (int k = 0; k < In; ++k) flux *= x[read[k]];
        per_reaction[r] = flux;
    }
}

void MassActionTables::fluxes_any() {
    for (std::size_t r = 0; r < reactions; ++r) {
        double flux = coefficients[r];
        for (std::size_t k = 0; k < in; ++k) flux *= extended[reads[r * in + k]];
        per_reaction[r] = flux;
    }
}

template <int In>
void MassActionTables::derivatives_fixed() {
    double const* v = extended.data();
    double const* partial = partials.data();
    std::uint32_t const* read = reads.data();
    for (std::size_t r = 0; r < reactions; ++r, read += In, partial += In) {
        double derivative = 0;
        // A padded slot's partial is the whole flux, not 0; it drops out only because
        // jacobian_times sets v[n] to 0.
        for (int k = 0; k < In; ++k) derivative += partial[k] * v[read[k]];
        per_reaction[r] = derivative;
    }
}

void MassActionTables::derivatives_any() {
    for (std::size_t r = 0; r < reactions; ++r) {
        double derivative = 0;
        for (std::size_t k = 0; k < in; ++k) derivative += partials[r * in + k] * extended[reads[r * in + k]];
        per_reaction[r] = derivative;
    }
}

void MassActionTables::sum_by_species(double* result) const {
    for (std::size_t s = 0; s < n; ++s) {
        double sum = 0;
        for (std::size_t e = change_offsets[s]; e < change_offsets[s + 1]; ++e) {
            sum += change_amounts[e] * per_reaction[changing_reactions[e]];
        }
        // Overwrites rather than adds; a species that no reaction changes has an empty range and
        // gets 0.
        result[s] = sum;
    }
}

void MassActionTables::rates_of_change(double const* x, double* dx) {
    std::copy(x, x + n, extended.begin());
    extended[n] = 1.0;
    (this->*fluxes_kernel)();
    sum_by_species(dx);
}

void MassActionTables::refresh_partials(double const* x) {
    std::copy(x, x + n, extended.begin());
    extended[n] = 1.0;
    for (std::size_t r = 0; r < reactions; ++r) {
        for (std::size_t k = 0; k < in; ++k) {
            // Multiplies the other slots instead of dividing the flux by x, so an amount of 0 is
            // no special case. For c = 2 and two molecules of a species at 3, each slot holds 2 *
            // 3 = 6; together they give 12, the derivative of 2x^2 at 3.
            double others = coefficients[r];
            for (std::size_t j = 0; j < in; ++j) {
                if (j != k) others *= extended[reads[r * in + j]];
            }
            partials[r * in + k] = others;
        }
    }
}

void MassActionTables::jacobian_times(double const* v, double* product) {
    std::copy(v, v + n, extended.begin());
    extended[n] = 0.0;  // padding reads a constant: its direction is 0
    (this->*derivatives_kernel)();
    sum_by_species(product);
}

// J_ss sums, over the reactions that change s, the change times the flux's
// partial derivative by s (one per reactant molecule of species s).
void MassActionTables::jacobian_diagonal(double* diagonal) const {
    for (std::size_t s = 0; s < n; ++s) {
        double sum = 0;
        for (std::size_t e = change_offsets[s]; e < change_offsets[s + 1]; ++e) {
            std::size_t const r = changing_reactions[e];
            for (std::size_t k = 0; k < in; ++k) {
                // Padded slots hold n, which s never reaches, so they are skipped. A species read
                // twice matches twice: with partials 6 and 6 and a change of -2, it adds -24.
                if (reads[r * in + k] == s) sum += change_amounts[e] * partials[r * in + k];
            }
        }
        diagonal[s] = sum;
    }
}

}  // namespace QRTcore
