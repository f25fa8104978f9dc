#pragma once

// The mass-action right-hand side and Jacobian-vector products, the ODE's
// hot loops, in two passes over flat tables.
//
// First a value per reaction: its flux, c_r times its reactant molecules'
// amounts (row r of the read table lists them, a species repeated by its
// order, padded with index n, where the extended state holds the constant
// 1), or its flux's derivative along a direction. Then a sum per species
// over the reactions that change it (a table by species). Summing by
// species keeps each total in a register, where adding reaction by
// reaction into the result chains every reaction that changes a hub species
// (a free ligand changed by thousands of reactions) through one memory
// cell; on the aggregation benchmark the sums by species were 5% faster,
// elsewhere equal.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qrtcore/reaction_system.h"

namespace QRTcore {

class MassActionTables {
public:
    explicit MassActionTables(ReactionSystem const& system);

    /// Replaces reaction `r`'s coefficient (a rate law's new value).
    void set_coefficient(std::size_t r, double c) { coefficients[r] = c; }

    /// dx = f(x).
    void rates_of_change(double const* x, double* dx);
    /// Keeps the partial derivatives of each flux by each reactant molecule at x.
    void refresh_partials(double const* x);
    /// product = J v, J from the last refresh.
    void jacobian_times(double const* v, double* product);
    /// diagonal = the diagonal of J from the last refresh.
    void jacobian_diagonal(double* diagonal) const;

private:
    template <int In>
    void fluxes_fixed();
    template <int In>
    void derivatives_fixed();
    void fluxes_any();
    void derivatives_any();
    void sum_by_species(double* result) const;

    std::size_t n;
    std::size_t reactions;
    std::size_t in = 1;  // read-table width
    std::vector<std::uint32_t> reads;
    std::vector<double> coefficients;
    std::vector<double> partials;  // reactions * in
    // By species: the reactions that change it and by how much.
    std::vector<std::size_t> change_offsets;
    std::vector<std::uint32_t> changing_reactions;
    std::vector<double> change_amounts;
    std::vector<double> extended;    // the state (or direction), then 1 (or 0)
    std::vector<double> per_reaction;  // fluxes or their derivatives
    void (MassActionTables::*fluxes_kernel)() = &MassActionTables::fluxes_any;
    void (MassActionTables::*derivatives_kernel)() = &MassActionTables::derivatives_any;
};

}  // namespace QRTcore
