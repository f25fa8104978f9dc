// The mass-action equations under CVODE: BDF, Newton, the exact Jacobian.
//
// Linear solver. Debian's SUNDIALS 6.4.1 is built with KLU (its
// sundials_config.h defines SUNDIALS_SUNLINSOL_KLU), so large systems use a
// sparse direct LU on the Jacobian's pattern rather than a preconditioned
// Krylov method: mass-action Jacobians of generated networks are very sparse
// (a few entries per reaction), KLU factors them in time close to their
// size, and a direct solve needs no preconditioner tuned per model. Small
// systems use SUNDIALS' dense LU, which costs less than KLU's symbolic
// analysis below a few tens of species (bench/README.md has the runs).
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
#include <nvector/nvector_serial.h>
#include <sundials/sundials_context.h>
#include <sunlinsol/sunlinsol_dense.h>
#include <sunlinsol/sunlinsol_klu.h>
#include <sunmatrix/sunmatrix_dense.h>
#include <sunmatrix/sunmatrix_sparse.h>

#include "qrtcore/ode_simulation.h"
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

std::string time_text(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", t);
    return text;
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
        : system(system), options(options), n(system.species_count()),
          fluxes(system.reaction_count()) {}

    SimulationResult run(OutputTimes const& times, std::vector<ColumnWeights> const& columns);

private:
    bool set_up();
    bool use_dense() const;
    void build_jacobian_terms(bool dense);
    double partial(std::size_t reaction, std::size_t slot, double const* x) const;
    bool steady(N_Vector y);
    std::string failure(int flag);

    static int right_hand_side(sunrealtype t, N_Vector y, N_Vector ydot, void* data);
    static int jacobian(sunrealtype t, N_Vector y, N_Vector fy, SUNMatrix matrix, void* data,
                        N_Vector, N_Vector, N_Vector);
    static void capture_error(int code, char const* module, char const* function, char* message,
                              void* data);

    ReactionSystem const& system;
    OdeOptions const& options;
    std::size_t n;
    std::vector<double> fluxes;
    std::vector<double> partials;
    std::vector<JacobianTerm> terms;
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

bool OdeRun::use_dense() const {
    if (options.solver == OdeLinearSolver::automatic) return n <= options.dense_limit;
    return options.solver == OdeLinearSolver::dense;
}

// Entry (row i, column s) exists when some reaction reads s and changes i;
// the diagonal is always there, for the I - gamma J that CVODE forms in place.
void OdeRun::build_jacobian_terms(bool dense) {
    std::vector<std::pair<std::size_t, std::size_t>> entries;  // (column, row)
    for (std::size_t s = 0; s < n; ++s) entries.emplace_back(s, s);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (Reactant const* reactant = system.reactants_begin(r); reactant != system.reactants_end(r); ++reactant) {
            for (SpeciesChange const* change = system.changes_begin(r); change != system.changes_end(r); ++change) {
                entries.emplace_back(reactant->species, change->species);
            }
        }
    }
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    column_starts.assign(n + 1, 0);
    row_indices.clear();
    for (auto const& [column, row] : entries) {
        ++column_starts[column + 1];
        row_indices.push_back(static_cast<sunindextype>(row));
    }
    for (std::size_t s = 0; s < n; ++s) column_starts[s + 1] += column_starts[s];

    Reactant const* first = system.reaction_count() == 0 ? nullptr : system.reactants_begin(0);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (Reactant const* reactant = system.reactants_begin(r); reactant != system.reactants_end(r); ++reactant) {
            auto const slot = static_cast<std::size_t>(reactant - first);
            for (SpeciesChange const* change = system.changes_begin(r); change != system.changes_end(r); ++change) {
                std::size_t position = reactant->species * n + change->species;  // column-major
                if (!dense) {
                    auto const begin = entries.begin() + column_starts[reactant->species];
                    auto const end = entries.begin() + column_starts[reactant->species + 1];
                    auto const found = std::lower_bound(begin, end, std::make_pair(reactant->species, change->species));
                    position = static_cast<std::size_t>(found - entries.begin());
                }
                terms.push_back(JacobianTerm{slot, position, static_cast<double>(change->amount)});
            }
        }
    }
    std::size_t slots = 0;
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        slots += static_cast<std::size_t>(system.reactants_end(r) - system.reactants_begin(r));
    }
    partials.assign(slots, 0.0);
}

bool OdeRun::set_up() {
    SUNContext raw_context = nullptr;
    if (SUNContext_Create(nullptr, &raw_context) != 0) return false;
    context.reset(raw_context);
    auto const size = static_cast<sunindextype>(n);
    state.reset(N_VNew_Serial(size, context.get()));
    cvode.reset(CVodeCreate(CV_BDF, context.get()));
    if (!state || !cvode) return false;
    std::copy(system.initial_amounts().begin(), system.initial_amounts().end(), N_VGetArrayPointer(state.get()));
    CVodeSetErrHandlerFn(cvode.get(), &OdeRun::capture_error, this);
    if (CVodeInit(cvode.get(), &OdeRun::right_hand_side, 0.0, state.get()) != CV_SUCCESS) return false;
    CVodeSStolerances(cvode.get(), options.relative_tolerance, options.absolute_tolerance);
    CVodeSetUserData(cvode.get(), this);
    CVodeSetMaxNumSteps(cvode.get(), options.max_steps);
    bool const dense = use_dense();
    build_jacobian_terms(dense);
    if (dense) {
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

int OdeRun::right_hand_side(sunrealtype, N_Vector y, N_Vector ydot, void* data) {
    auto& self = *static_cast<OdeRun*>(data);
    if (self.options.stop != nullptr && self.options.stop->load(std::memory_order_relaxed)) return -1;
    double const* x = N_VGetArrayPointer(y);
    double* dx = N_VGetArrayPointer(ydot);
    std::fill(dx, dx + self.n, 0.0);
    ReactionSystem const& system = self.system;
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        double const flux = system.flux(r, x);
        for (SpeciesChange const* change = system.changes_begin(r); change != system.changes_end(r); ++change) {
            dx[change->species] += static_cast<double>(change->amount) * flux;
        }
    }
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
    double value = system.coefficient(reaction) * by->order * integer_power(x[by->species], by->order - 1);
    for (Reactant const* other = begin; other != end; ++other) {
        if (other != by) value *= integer_power(x[other->species], other->order);
    }
    return value;
}

int OdeRun::jacobian(sunrealtype, N_Vector y, N_Vector, SUNMatrix matrix, void* data, N_Vector,
                     N_Vector, N_Vector) {
    auto& self = *static_cast<OdeRun*>(data);
    double const* x = N_VGetArrayPointer(y);
    ReactionSystem const& system = self.system;
    Reactant const* first = system.reaction_count() == 0 ? nullptr : system.reactants_begin(0);
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        for (Reactant const* reactant = system.reactants_begin(r); reactant != system.reactants_end(r); ++reactant) {
            auto const slot = static_cast<std::size_t>(reactant - first);
            self.partials[slot] = self.partial(r, slot, x);
        }
    }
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
    return 0;
}

void OdeRun::capture_error(int, char const*, char const*, char* message, void* data) {
    static_cast<OdeRun*>(data)->solver_message = message;
}

// Every species moves by less than its error weight per unit time.
bool OdeRun::steady(N_Vector y) {
    VectorPtr derivative(N_VClone(y));
    if (!derivative || right_hand_side(0.0, y, derivative.get(), this) != 0) return false;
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
        return "the rates are not finite" + at;
    case CV_LSETUP_FAIL:
    case CV_LSOLVE_FAIL:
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
        if (options.until_steady_state && steady(state.get())) {
            result.steady_state = true;
            break;
        }
    }
    result.table = recorder.take();
    return result;
}

}  // namespace

SimulationResult simulate_ode(ReactionSystem const& system, OutputTimes const& times,
                              ColumnChoice const& choice, OdeOptions const& options) {
    SimulationResult result;
    result.message = check_simulation_input(system, times, choice);
    if (!result.ok() || !check_options(options, result.message)) return result;
    try {
        OdeRun run(system, options);
        return run.run(times, chosen_columns(system, choice));
    } catch (std::bad_alloc const&) {
        result.message = "out of memory";
        return result;
    }
}

}  // namespace QRTcore
