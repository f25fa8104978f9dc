#pragma once

// Deterministic simulation: the mass-action equations dx/dt = N * flux(x)
// integrated by CVODE (SUNDIALS) with BDF and Newton iterations on the exact
// Jacobian: a dense LU for small systems; for large ones GMRES with exact
// Jacobian-vector products and a diagonal preconditioner (or, on request,
// a sparse LU with KLU).
//
// A failure (too much work, repeated error-test or convergence failures,
// values that are not finite, an interruption) is reported as such, with the
// time reached; a failed run returns no rows, never a curve cut short.

#include <atomic>
#include <cstddef>
#include <optional>

#include "qrtcore/reaction_system.h"
#include "qrtcore/simulation_table.h"

namespace QRTcore {

/// How the Newton systems are solved.
enum class OdeLinearSolver {
    /// Dense up to `OdeOptions::dense_limit` species, iterative above.
    automatic,
    /// Dense LU (LAPACK-free, SUNDIALS' own).
    dense,
    /// Sparse direct LU (KLU) on the Jacobian's pattern.
    sparse,
    /// GMRES with exact Jacobian-vector products and a diagonal (Jacobi)
    /// preconditioner: no matrix is formed or factored.
    iterative
};

/// Settings of an ODE run.
struct OdeOptions {
    /// Relative tolerance: positive.
    double relative_tolerance = 1e-6;
    /// Absolute tolerance, in the model's amount unit: positive.
    double absolute_tolerance = 1e-9;
    /// Internal steps allowed between two output times before giving up.
    long max_steps = 100000;
    /// The linear solver.
    OdeLinearSolver solver = OdeLinearSolver::automatic;
    /// Largest system the automatic choice solves densely.
    std::size_t dense_limit = 40;
    /// Stop at the first output time where every species changes by less
    /// than its error weight (absolute + relative * |x|) per unit time.
    bool until_steady_state = false;
    /// Checked at each right-hand side evaluation; when it becomes true the
    /// run stops and fails with "interrupted". Refers to, does not own.
    std::atomic<bool> const* stop = nullptr;
    /// Called at each output time; may be empty.
    SimulationProgress progress;
};

/// Integrates `system` from its initial amounts, reporting `choice` at `times`.
SimulationResult simulate_ode(ReactionSystem const& system, OutputTimes const& times,
                              ColumnChoice const& choice = {}, OdeOptions const& options = {});

}  // namespace QRTcore
