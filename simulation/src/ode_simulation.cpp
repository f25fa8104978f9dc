// The mass-action equations under CVODE: BDF, Newton, the exact Jacobian.
//
// Linear solver. Debian's SUNDIALS 6.4.1 has KLU (its sundials_config.h
// defines SUNDIALS_SUNLINSOL_KLU), so a sparse direct LU was the first
// choice for large systems; measured, it lost. Generated networks have
// Jacobians whose LU fills in badly (the 1,024 states of ten
// independently phosphorylated sites form a ten-dimensional hypercube),
// and a KLU refactorisation cost 25-60 ms, 30 to 40 of them per run: 1.6 s
// and 3 s on the benchmark networks, where GMRES with exact
// Jacobian-vector products and a diagonal preconditioner took 0.05-0.09 s
// with the same steps (about one Krylov iteration per step:
// mass-action Jacobians of these networks are dominated by their
// diagonals at the step sizes BDF takes). So systems above `dense_limit`
// species go to GMRES; KLU stays available by choice. Small systems use
// SUNDIALS' dense LU, robust for any stiffness and cheap at that size.
// bench/README.md has the runs.
//
// Rate laws. A reaction whose rule has a law has the coefficient
// multiplicity * L(O(x), t), set before each right-hand side; its flux's
// derivative by species s adds, by the chain rule through the observables
// O_j the law reads, multiplicity * prod x^m * sum_j dL/dO_j * w_js (w_js:
// the weight of s in O_j). Those terms go into the matrix (dense, KLU), the
// Jacobian-vector products and the diagonal preconditioner alike.
//
// Every SUNDIALS object is owned by a unique_ptr with its release function;
// the context is declared first so that it is released last.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include <cvode/cvode.h>
#include <cvode/cvode_ls.h>
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunlinsol/sunlinsol_spgmr.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include "qrtcore/ode_simulation.h"
#include "mass_action_tables.h"
#include "rate_law_values.h"
#include "simulation_columns.h"

namespace QRTcore {

namespace {

struct ContextRelease {
    void operator()(SUNContext context) const { SUNContext_Free(&context); }
};
struct VectorRelease {
    void operator()(N_Vector vector) const { N_VDestroy(vector); }
};
struct MatrixRelease {
    void operator()(SUNMatrix matrix) const { SUNMatDestroy(matrix); }
};
struct SolverRelease {
    void operator()(SUNLinearSolver solver) const { SUNLinSolFree(solver); }
};
struct CvodeRelease {
    void operator()(void* memory) const { CVodeFree(&memory); }
};

using ContextPtr = std::unique_ptr<std::remove_pointer_t<SUNContext>, ContextRelease>;
using VectorPtr = std::unique_ptr<std::remove_pointer_t<N_Vector>, VectorRelease>;
using MatrixPtr = std::unique_ptr<std::remove_pointer_t<SUNMatrix>, MatrixRelease>;
using SolverPtr = std::unique_ptr<std::remove_pointer_t<SUNLinearSolver>, SolverRelease>;
using CvodePtr = std::unique_ptr<void, CvodeRelease>;

// One contribution to the Jacobian: the partial derivative of a reaction's
// flux by one of its reactants (by its place in the system's reactant
// list), times the reaction's net change of one species, added at a place
// of the matrix's data.
struct JacobianTerm {
    std::size_t slot;
    std::size_t position;
    double change;
};

// One contribution of a rate law: factor `factor` (see `law_factors`) times
// `scale` (a change times an observable's weight) at a place of the matrix
// (or, for the diagonal, a species).
struct LawTerm {
    std::size_t factor;
    std::size_t position;
    double scale;
};

std::string time_text(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", t);
    return text;
}

// The state vector's operations that CVODE and GMRES use most, in place of
// the serial vector's own from Debian's library: there, norms and dot
// products took a third of the run on the 1,024-species benchmark and
// linear sums a fifth; with these loops the run went from 39 to 16 ms with
// the same steps (bench/README.md). Dot products and norms keep four
// partial sums, so that the additions overlap instead of forming one chain
// (their rounding differs from one sum's by a few ulps, far below any
// tolerance).
sunrealtype dot_product(N_Vector x, N_Vector y) {
    sunindextype const n = N_VGetLength_Serial(x);
    double const* a = N_VGetArrayPointer(x);
    double const* b = N_VGetArrayPointer(y);
    double sum[4] = {0, 0, 0, 0};
    sunindextype i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) sum[k] += a[i + k] * b[i + k];
    }
    for (; i < n; ++i) sum[0] += a[i] * b[i];
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

sunrealtype weighted_square_sum(N_Vector x, N_Vector w) {
    sunindextype const n = N_VGetLength_Serial(x);
    double const* a = N_VGetArrayPointer(x);
    double const* b = N_VGetArrayPointer(w);
    double sum[4] = {0, 0, 0, 0};
    sunindextype i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            double const term = a[i + k] * b[i + k];
            sum[k] += term * term;
        }
    }
    for (; i < n; ++i) sum[0] += a[i] * b[i] * a[i] * b[i];
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

sunrealtype weighted_rms_norm(N_Vector x, N_Vector w) {
    return std::sqrt(weighted_square_sum(x, w) / static_cast<double>(N_VGetLength_Serial(x)));
}

void linear_sum(sunrealtype a, N_Vector x, sunrealtype b, N_Vector y, N_Vector z) {
    sunindextype const n = N_VGetLength_Serial(x);
    double const* u = N_VGetArrayPointer(x);
    double const* v = N_VGetArrayPointer(y);
    double* w = N_VGetArrayPointer(z);
    for (sunindextype i = 0; i < n; ++i) w[i] = a * u[i] + b * v[i];
}

// z = f(x, y) elementwise.
template <typename Operation>
void elementwise(N_Vector x, N_Vector y, N_Vector z, Operation const& operation) {
    sunindextype const n = N_VGetLength_Serial(z);
    double const* u = N_VGetArrayPointer(x);
    double const* v = N_VGetArrayPointer(y);
    double* w = N_VGetArrayPointer(z);
    for (sunindextype i = 0; i < n; ++i) w[i] = operation(u[i], v[i]);
}

void product(N_Vector x, N_Vector y, N_Vector z) {
    elementwise(x, y, z, [](double u, double v) { return u * v; });
}

void quotient(N_Vector x, N_Vector y, N_Vector z) {
    elementwise(x, y, z, [](double u, double v) { return u / v; });
}

void scale(sunrealtype c, N_Vector x, N_Vector z) {
    elementwise(x, x, z, [c](double u, double) { return c * u; });
}

void constant(sunrealtype c, N_Vector z) {
    double* w = N_VGetArrayPointer(z);
    std::fill(w, w + N_VGetLength_Serial(z), c);
}

bool check_options(OdeOptions const& options, std::string& fault) {
    auto positive = [](double value) { return std::isfinite(value) && value > 0; };
    if (!positive(options.relative_tolerance)) fault = "the relative tolerance must be positive and finite";
    else if (!positive(options.absolute_tolerance)) fault = "the absolute tolerance must be positive and finite";
    else if (options.max_steps <= 0) fault = "the step limit must be positive";
    return fault.empty();
}

class OdeRun {
public:
    OdeRun(ReactionSystem const& system, OdeOptions const& options)
        : system(system), options(options), n(system.species_count()), tables(system), laws(system) {
        for (std::size_t r = 0; r < system.reaction_count(); ++r) {
            if (system.law(r) == no_rate_law) continue;
            law_reactions.push_back(r);
            factor_offsets.push_back(law_factors.size());
            law_factors.resize(law_factors.size() + laws.law(system.law(r)).observables.size(), 0.0);
        }
        observable_dots.assign(laws.observable_count(), 0.0);
        std::size_t slots = 0;
        for (std::size_t r = 0; r < system.reaction_count(); ++r) {
            slots += static_cast<std::size_t>(system.reactants_end(r) - system.reactants_begin(r));
        }
        partials.assign(slots, 0.0);
    }

    SimulationResult run(OutputTimes const& times, std::vector<ColumnWeights> const& columns);

private:
    bool set_up();
    bool attach_solver(OdeLinearSolver kind);
    OdeLinearSolver solver_kind() const;
    template <typename Visit>
    void for_each_term(Visit const& visit) const;
    void build_sparse_pattern();
    void build_matrix_terms(bool dense);
    double partial(std::size_t reaction, std::size_t slot, double const* x) const;
    void compute_partials(double const* x);
    bool update_laws(double t, double const* x);
    void compute_law_factors(double t, double const* x);
    template <typename Visit>
    void for_each_law_term(Visit const& visit) const;
    void add_law_products(double const* v, double* product);
    bool steady(N_Vector y, double t);
    std::string failure(int flag);

    static int right_hand_side(sunrealtype t, N_Vector y, N_Vector ydot, void* data);
    static int jacobian(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix matrix, void* data,
                        N_Vector, N_Vector, N_Vector);
    static void capture_error(int code, char const* module, char const* function, char* message,
                              void* data);
    static int jacobian_times(N_Vector v, N_Vector product, sunrealtype t, N_Vector y, N_Vector fy, void* data,
                              N_Vector);
    static int preconditioner_setup(sunrealtype t, N_Vector y, N_Vector fy, sunbooleantype jok,
                                    sunbooleantype* refreshed, sunrealtype gamma, void* data);
    static int preconditioner_solve(sunrealtype t, N_Vector y, N_Vector fy, N_Vector r, N_Vector z,
                                    sunrealtype gamma, sunrealtype delta, int side, void* data);

    ReactionSystem const& system;
    OdeOptions const& options;
    std::size_t n;
    MassActionTables tables;
    std::vector<double> partials;  // by reactant slot (place in the system's reactant list)
    std::vector<JacobianTerm> terms;
    RateLawValues laws;
    std::vector<std::size_t> law_reactions;  // the reactions with a rate law
    // Per law reaction, per observable its law reads: multiplicity * prod x^m * dL/dO.
    std::vector<std::size_t> factor_offsets;
    std::vector<double> law_factors;
    std::vector<LawTerm> law_terms;           // into the matrix
    std::vector<LawTerm> law_diagonal_terms;  // into the diagonal, by species
    std::vector<double> observable_dots;      // each law observable's weights times a direction
    std::string law_fault;
    // The Jacobian's diagonal at the last refresh, and 1 / (1 - gamma J_ii).
    std::vector<double> diagonal;
    std::vector<double> inverse_diagonal;
    // The sparse pattern (compressed columns), rewritten into the matrix at
    // each evaluation since zeroing a sparse matrix clears it.
    std::vector<sunindextype> column_starts;
    std::vector<sunindextype> row_indices;
    std::string solver_message;

    ContextPtr context;
    VectorPtr state;
    MatrixPtr matrix;
    SolverPtr solver;
    CvodePtr cvode;
};

OdeLinearSolver OdeRun::solver_kind() const {
    if (options.solver != OdeLinearSolver::automatic) return options.solver;
    return n <= options.dense_limit ? OdeLinearSolver::dense : OdeLinearSolver::iterative;
}

// Entry (row i, column s) exists when some reaction reads s and changes i;
// the diagonal is always there, for the I - gamma J that CVODE forms in place.
void OdeRun::build_sparse_pattern() {
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // (column, row)
    for (std::size_t s = 0; s < n; ++s) entries.emplace_back(s, s);
    for_each_term([&](std::size_t, Reactant const& reactant, SpeciesChange const& change) {
        entries.emplace_back(reactant.species, change.species);
    });
    for_each_law_term([&](std::size_t, std::size_t column, std::size_t row, double) { entries.emplace_back(column, row); });
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    column_starts.assign(n + 1, 0);
    row_indices.clear();
    for (auto const& [column, row] : entries) {
        ++column_starts[column + 1];
        row_indices.push_back(static_cast<sunindextype>(row));
    }
    for (std::size_t s = 0; s < n; ++s) column_starts[s + 1] += column_starts[s];
}

// Where each term lands in the matrix's data: column-major for a dense
// matrix, the entry's place in the compressed columns for a sparse one.
void OdeRun::build_matrix_terms(bool dense) {
    if (!dense) build_sparse_pattern();
    for_each_term([&](std::size_t slot, Reactant const& reactant, SpeciesChange const& change) {
        std::size_t position = reactant.species * n + change.species;
        if (!dense) {
            auto const begin = row_indices.begin() + column_starts[reactant.species];
            auto const end = row_indices.begin() + column_starts[reactant.species + 1];
            position = static_cast<std::size_t>(
                std::lower_bound(begin, end, static_cast<sunindextype>(change.species)) - row_indices.begin());
        }
        terms.push_back(JacobianTerm{slot, position, static_cast<double>(change.amount)});
    });
    for_each_law_term([&](std::size_t factor, std::size_t column, std::size_t row, double scale) {
        std::size_t position = column * n + row;
        if (!dense) {
            auto const begin = row_indices.begin() + column_starts[column];
            auto const end = row_indices.begin() + column_starts[column + 1];
            position = static_cast<std::size_t>(
                std::lower_bound(begin, end, static_cast<sunindextype>(row)) - row_indices.begin());
        }
        law_terms.push_back(LawTerm{factor, position, scale});
    });
}

// Each (law factor, species s of an observable the law reads, species the
// reaction changes) with the change times the weight of s.
template <typename Visit>
void OdeRun::for_each_law_term(Visit const& visit) const {
    for (std::size_t f = 0; f < law_reactions.size(); ++f) {
        std::size_t const r = law_reactions[f];
        RateLaw const& law = laws.law(system.law(r));
        for (std::size_t k = 0; k < law.observables.size(); ++k) {
            Observable const& observable = laws.observable(law.observables[k]);
            for (std::size_t i = 0; i < observable.species.size(); ++i) {
                for (SpeciesChange const* change = system.changes_begin(r); change != system.changes_end(r); ++change) {
                    visit(factor_offsets[f] + k, observable.species[i], change->species,
                          static_cast<double>(change->amount) * observable.weights[i]);
                }
            }
        }
    }
}

// Sets the coefficients of the reactions with laws at (t, x); false, with
// `law_fault` set, when a law gives no rate constant there.
bool OdeRun::update_laws(double t, double const* x) {
    if (!laws.any()) return true;
    laws.observe(x, 1.0);
    law_fault = laws.evaluate_all(t);
    if (!law_fault.empty()) return false;
    for (std::size_t r : law_reactions) tables.set_coefficient(r, system.coefficient(r) * laws.value(system.law(r)));
    return true;
}

// After update_laws at the same point.
void OdeRun::compute_law_factors(double t, double const* x) {
    if (!laws.any()) return;
    laws.differentiate(t);
    for (std::size_t f = 0; f < law_reactions.size(); ++f) {
        std::size_t const r = law_reactions[f];
        std::size_t const l = system.law(r);
        double const mass_action = system.flux(r, x);  // multiplicity * prod x^m
        double const* derivatives = laws.derivatives(l);
        for (std::size_t k = 0; k < laws.law(l).observables.size(); ++k) {
            law_factors[factor_offsets[f] + k] = mass_action * derivatives[k];
        }
    }
}

// product += the laws' part of J v, J from the last factors.
void OdeRun::add_law_products(double const* v, double* product) {
    if (!laws.any()) return;
    for (std::size_t o = 0; o < laws.observable_count(); ++o) {
        Observable const& observable = laws.observable(o);
        double dot = 0;
        for (std::size_t i = 0; i < observable.species.size(); ++i) dot += observable.weights[i] * v[observable.species[i]];
        observable_dots[o] = dot;
    }
    for (std::size_t f = 0; f < law_reactions.size(); ++f) {
        std::size_t const r = law_reactions[f];
        RateLaw const& law = laws.law(system.law(r));
        double derivative = 0;
        for (std::size_t k = 0; k < law.observables.size(); ++k) {
            derivative += law_factors[factor_offsets[f] + k] * observable_dots[law.observables[k]];
        }
        for (SpeciesChange const* change = system.changes_begin(r); change != system.changes_end(r); ++change) {
            product[change->species] += static_cast<double>(change->amount) * derivative;
        }
    }
}

template <typename Visit>
void OdeRun::for_each_term(Visit const& visit) const {
    Reactant const* first = system.reaction_count() == 0 ? nullptr : system.reactants_begin(0);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (Reactant const* reactant = system.reactants_begin(r); reactant != system.reactants_end(r); ++reactant) {
            for (SpeciesChange const* change = system.changes_begin(r); change != system.changes_end(r); ++change) {
                visit(static_cast<std::size_t>(reactant - first), *reactant, *change);
            }
        }
    }
}

bool OdeRun::set_up() {
    SUNContext raw_context = nullptr;
    if (SUNContext_Create(nullptr, &raw_context) != 0) return false;
    context.reset(raw_context);
    auto const size = static_cast<sunindextype>(n);
    state.reset(N_VNew_Serial(size, context.get()));
    cvode.reset(CVodeCreate(CV_BDF, context.get()));
    if (!state || !cvode) return false;
    // Every vector CVODE and GMRES make is cloned from this one, operations included.
    state->ops->nvdotprod = dot_product;
    state->ops->nvwsqrsumlocal = weighted_square_sum;
    state->ops->nvwrmsnorm = weighted_rms_norm;
    state->ops->nvlinearsum = linear_sum;
    state->ops->nvprod = product;
    state->ops->nvdiv = quotient;
    state->ops->nvscale = scale;
    state->ops->nvconst = constant;
    std::copy(system.initial_amounts().begin(), system.initial_amounts().end(), N_VGetArrayPointer(state.get()));
    CVodeSetErrHandlerFn(cvode.get(), &OdeRun::capture_error, this);
    if (CVodeInit(cvode.get(), &OdeRun::right_hand_side, 0.0, state.get()) != CV_SUCCESS) return false;
    CVodeSStolerances(cvode.get(), options.relative_tolerance, options.absolute_tolerance);
    CVodeSetUserData(cvode.get(), this);
    CVodeSetMaxNumSteps(cvode.get(), options.max_steps);
    return attach_solver(solver_kind());
}

bool OdeRun::attach_solver(OdeLinearSolver kind) {
    auto const size = static_cast<sunindextype>(n);
    if (kind == OdeLinearSolver::iterative) {
        for_each_law_term([&](std::size_t factor, std::size_t column, std::size_t row, double scale) {
            if (column == row) law_diagonal_terms.push_back(LawTerm{factor, row, scale});
        });
        diagonal.assign(n, 0.0);
        inverse_diagonal.assign(n, 1.0);
        solver.reset(SUNLinSol_SPGMR(state.get(), SUN_PREC_LEFT, 0, context.get()));
        return solver && CVodeSetLinearSolver(cvode.get(), solver.get(), nullptr) == CV_SUCCESS &&
               CVodeSetJacTimes(cvode.get(), nullptr, &OdeRun::jacobian_times) == CV_SUCCESS &&
               CVodeSetPreconditioner(cvode.get(), &OdeRun::preconditioner_setup, &OdeRun::preconditioner_solve) ==
                   CV_SUCCESS;
    }
    build_matrix_terms(kind == OdeLinearSolver::dense);
    if (kind == OdeLinearSolver::dense) {
        matrix.reset(SUNDenseMatrix(size, size, context.get()));
        if (matrix) solver.reset(SUNLinSol_Dense(state.get(), matrix.get(), context.get()));
    } else {
        auto const nonzeros = static_cast<sunindextype>(row_indices.size());
        matrix.reset(SUNSparseMatrix(size, size, nonzeros, CSC_MAT, context.get()));
        if (matrix) solver.reset(SUNLinSol_KLU(state.get(), matrix.get(), context.get()));
    }
    if (!matrix || !solver) return false;
    if (CVodeSetLinearSolver(cvode.get(), solver.get(), matrix.get()) != CV_SUCCESS) return false;
    return CVodeSetJacFn(cvode.get(), &OdeRun::jacobian) == CV_SUCCESS;
}

int OdeRun::right_hand_side(sunrealtype t, N_Vector y, N_Vector ydot, void* data) {
    auto& self = *static_cast<OdeRun*>(data);
    if (self.options.stop != nullptr && self.options.stop->load(std::memory_order_relaxed)) return -1;
    // Recoverable, as below: a trial step may leave the law's domain.
    if (!self.update_laws(t, N_VGetArrayPointer(y))) return 1;
    double* dx = N_VGetArrayPointer(ydot);
    self.tables.rates_of_change(N_VGetArrayPointer(y), dx);
    // A recoverable failure: CVODE retries with a smaller step, and fails
    // with a clear flag if the values stay out of range.
    for (std::size_t s = 0; s < self.n; ++s) {
        if (!std::isfinite(dx[s])) return 1;
    }
    return 0;
}

double OdeRun::partial(std::size_t reaction, std::size_t slot, double const* x) const {
    Reactant const* begin = system.reactants_begin(reaction);
    Reactant const* end = system.reactants_end(reaction);
    Reactant const* by = system.reactants_begin(0) + slot;
    double const coefficient =
        system.law(reaction) == no_rate_law ? system.coefficient(reaction)
                                            : system.coefficient(reaction) * laws.value(system.law(reaction));
    double value = coefficient * by->order * integer_power(x[by->species], by->order - 1);
    for (Reactant const* other = begin; other != end; ++other) {
        if (other != by) value *= integer_power(x[other->species], other->order);
    }
    return value;
}

void OdeRun::compute_partials(double const* x) {
    Reactant const* first = system.reaction_count() == 0 ? nullptr : system.reactants_begin(0);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (Reactant const* reactant = system.reactants_begin(r); reactant != system.reactants_end(r); ++reactant) {
            auto const slot = static_cast<std::size_t>(reactant - first);
            partials[slot] = partial(r, slot, x);
        }
    }
}

int OdeRun::jacobian(sunrealtype t, N_Vector y, N_Vector, SUNMatrix matrix, void* data, N_Vector,
                     N_Vector, N_Vector) {
    auto& self = *static_cast<OdeRun*>(data);
    double const* x = N_VGetArrayPointer(y);
    if (!self.update_laws(t, x)) return 1;
    self.compute_law_factors(t, x);
    self.compute_partials(x);
    SUNMatZero(matrix);
    double* values = nullptr;
    if (SUNMatGetID(matrix) == SUNMATRIX_SPARSE) {
        std::copy(self.column_starts.begin(), self.column_starts.end(), SUNSparseMatrix_IndexPointers(matrix));
        std::copy(self.row_indices.begin(), self.row_indices.end(), SUNSparseMatrix_IndexValues(matrix));
        values = SUNSparseMatrix_Data(matrix);
    } else {
        values = SUNDenseMatrix_Data(matrix);
    }
    for (JacobianTerm const& term : self.terms) values[term.position] += term.change * self.partials[term.slot];
    for (LawTerm const& term : self.law_terms) values[term.position] += term.scale * self.law_factors[term.factor];
    return 0;
}

// J is the one of the last preconditioner set-up at which CVODE asked for a
// fresh Jacobian: a lagged Jacobian, as the direct solvers use, so a Newton
// iteration costs no new partial derivatives.
int OdeRun::jacobian_times(N_Vector v, N_Vector product, sunrealtype, N_Vector, N_Vector, void* data, N_Vector) {
    auto& self = *static_cast<OdeRun*>(data);
    self.tables.jacobian_times(N_VGetArrayPointer(v), N_VGetArrayPointer(product));
    self.add_law_products(N_VGetArrayPointer(v), N_VGetArrayPointer(product));
    return 0;
}

int OdeRun::preconditioner_setup(sunrealtype t, N_Vector y, N_Vector, sunbooleantype jok, sunbooleantype* refreshed,
                                 sunrealtype gamma, void* data) {
    auto& self = *static_cast<OdeRun*>(data);
    *refreshed = jok ? SUNFALSE : SUNTRUE;
    if (!jok) {
        double const* x = N_VGetArrayPointer(y);
        if (!self.update_laws(t, x)) return 1;
        self.compute_law_factors(t, x);
        self.tables.refresh_partials(x);
        self.tables.jacobian_diagonal(self.diagonal.data());
        for (LawTerm const& term : self.law_diagonal_terms) {
            self.diagonal[term.position] += term.scale * self.law_factors[term.factor];
        }
    }
    for (std::size_t s = 0; s < self.n; ++s) {
        double const pivot = 1.0 - gamma * self.diagonal[s];
        if (pivot == 0 || !std::isfinite(pivot)) return 1;  // recoverable: CVODE retries with another step
        self.inverse_diagonal[s] = 1.0 / pivot;
    }
    return 0;
}

int OdeRun::preconditioner_solve(sunrealtype, N_Vector, N_Vector, N_Vector r, N_Vector z, sunrealtype, sunrealtype,
                                 int, void* data) {
    auto& self = *static_cast<OdeRun*>(data);
    double const* in = N_VGetArrayPointer(r);
    double* out = N_VGetArrayPointer(z);
    for (std::size_t s = 0; s < self.n; ++s) out[s] = in[s] * self.inverse_diagonal[s];
    return 0;
}

void OdeRun::capture_error(int, char const*, char const*, char* message, void* data) {
    static_cast<OdeRun*>(data)->solver_message = message;
}

// Every species moves by less than its error weight per unit time.
bool OdeRun::steady(N_Vector y, double t) {
    VectorPtr derivative(N_VClone(y));
    if (!derivative || right_hand_side(t, y, derivative.get(), this) != 0) return false;
    double const* x = N_VGetArrayPointer(y);
    double const* dx = N_VGetArrayPointer(derivative.get());
    for (std::size_t s = 0; s < n; ++s) {
        double const weight = options.absolute_tolerance + options.relative_tolerance * std::fabs(x[s]);
        if (std::fabs(dx[s]) > weight) return false;
    }
    return true;
}

std::string OdeRun::failure(int flag) {
    sunrealtype reached = 0;
    CVodeGetCurrentTime(cvode.get(), &reached);
    std::string const at = " at time " + time_text(reached);
    if (options.stop != nullptr && options.stop->load()) return "interrupted" + at;
    switch (flag) {
    case CV_TOO_MUCH_WORK:
        return "too much work: more than " + std::to_string(options.max_steps) +
               " steps between two output times, stopped" + at;
    case CV_TOO_MUCH_ACC:
        return "the tolerances ask for more accuracy than doubles give" + at;
    case CV_ERR_FAILURE:
        return "the error test failed repeatedly" + at;
    case CV_CONV_FAILURE:
        return "the Newton iteration failed to converge repeatedly" + at;
    case CV_FIRST_RHSFUNC_ERR:
    case CV_REPTD_RHSFUNC_ERR:
    case CV_UNREC_RHSFUNC_ERR:
    case CV_RHSFUNC_FAIL:
        if (!law_fault.empty()) return law_fault;
        return "the rates are not finite" + at;
    case CV_LSETUP_FAIL:
    case CV_LSOLVE_FAIL:
        if (!law_fault.empty()) return law_fault;
        return "the linear solver failed (singular Newton matrix)" + at;
    case CV_MEM_FAIL:
        return "out of memory" + at;
    default:
        return "CVODE failed" + at + (solver_message.empty() ? "" : ": " + solver_message);
    }
}

SimulationResult OdeRun::run(OutputTimes const& times, std::vector<ColumnWeights> const& columns) {
    SimulationResult result;
    if (!set_up()) {
        result.message = "the ODE solver could not be set up (out of memory?)";
        return result;
    }
    ColumnRecorder recorder(columns, times.times.size() + 1);
    recorder.record(0.0, N_VGetArrayPointer(state.get()), 1.0);
    for (double const target : times.times) {
        sunrealtype reached = 0;
        int const flag = CVode(cvode.get(), target, state.get(), &reached, CV_NORMAL);
        if (flag < 0) {
            result.message = failure(flag);
            return result;
        }
        double const* x = N_VGetArrayPointer(state.get());
        if (!std::all_of(x, x + n, [](double v) { return std::isfinite(v); })) {
            result.message = "the amounts are not finite at time " + time_text(reached);
            return result;
        }
        recorder.record(target, x, 1.0);
        if (options.progress) options.progress(0, target);
        if (options.until_steady_state && steady(state.get(), target)) {
            result.steady_state = true;
            break;
        }
    }
    result.table = recorder.take();
    CVodeGetNumSteps(cvode.get(), &result.counts.steps);
    CVodeGetNumRhsEvals(cvode.get(), &result.counts.right_hand_sides);
    CVodeGetNumJacEvals(cvode.get(), &result.counts.jacobians);
    CVodeGetNumLinSolvSetups(cvode.get(), &result.counts.setups);
    CVodeGetNumLinIters(cvode.get(), &result.counts.linear_iterations);
    return result;
}

}  // namespace

SimulationResult simulate_ode(ReactionSystem const& system, OutputTimes const& times,
                              ColumnChoice const& choice, OdeOptions const& options) {
    SimulationResult result;
    result.message = check_simulation_input(system, times, choice);
    if (!result.ok() || !check_options(options, result.message)) {
        result.kind = FaultKind::usage;
        return result;
    }
    try {
        OdeRun run(system, options);
        result = run.run(times, chosen_columns(system, choice));
    } catch (std::bad_alloc const&) {
        result.message = "out of memory";
        result.kind = FaultKind::memory;
        return result;
    }
    if (!result.ok()) result.kind = stopped(options.stop) ? FaultKind::interrupted : FaultKind::solver;
    return result;
}

}  // namespace QRTcore
