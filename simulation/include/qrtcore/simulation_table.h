#pragma once

// Results of a simulation: time courses as a table (a time column, then one
// column per reported quantity), and what the solvers share: output times,
// the choice of columns, a stop flag and progress reports.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qrtcore/diagnostic.h"
#include "qrtcore/reaction_system.h"

namespace QRTcore {

/// Time courses: row i holds the values at `times[i]`, one per column.
struct SimulationTable {
    /// The first column's name: "time", or what else `times` holds (a
    /// scanned parameter's name, for a table of one row per point).
    std::string first_column = "time";
    /// Column names, the time column not included.
    std::vector<std::string> columns;
    /// The output times, ascending; the first row is the start (time 0).
    std::vector<double> times;
    /// Row-major values: rows().size() * columns.size().
    std::vector<double> values;

    std::size_t rows() const { return times.size(); }
    double at(std::size_t row, std::size_t column) const { return values[row * columns.size() + column]; }
};

/// Which columns a simulation reports.
struct ColumnChoice {
    /// Observables to report by name, in this order; empty: every observable.
    std::vector<std::string> observables;
    /// Also report every species (by its name) after the observables. A
    /// system without observables reports its species whatever this says.
    bool species = false;
};

/// Where a simulation is to stop and report.
struct OutputTimes {
    /// Output times after the start (time 0): finite, positive, strictly increasing.
    std::vector<double> times;

    /// `points` times evenly spaced up to `end`: end/points, 2*end/points, ..., end.
    static OutputTimes evenly_spaced(double end, std::size_t points);
};

/// Called at each output time of each run (run 0 for the ODE), from the
/// simulating thread.
using SimulationProgress = std::function<void(std::size_t run, double time)>;

/// The work a simulation did (each count summed over an ensemble's runs).
struct SimulationCounts {
    /// ODE: internal steps, right-hand side and Jacobian evaluations,
    /// Newton matrix set-ups (factorisations or preconditioner set-ups).
    long steps = 0;
    long right_hand_sides = 0;
    long jacobians = 0;
    long setups = 0;
    /// ODE with the iterative solver: Krylov iterations.
    long linear_iterations = 0;
    /// Stochastic: reaction events fired.
    std::uint64_t events = 0;
};

/// What a simulation gave: its table, or why there is none.
struct [[nodiscard]] SimulationResult {
    /// The time courses (an ensemble: mean and quantiles per column).
    SimulationTable table;
    /// Each run of an ensemble, when asked to keep them.
    std::vector<SimulationTable> runs;
    /// For an ODE run to steady state: whether it was reached (the table
    /// then ends at the first output time where it held).
    bool steady_state = false;
    /// The work done.
    SimulationCounts counts;
    /// Empty on success; otherwise what failed. A failed simulation has no rows.
    std::string message;
    /// What kind of fault `message` is: input that cannot be simulated
    /// (usage), a method that failed (solver), memory, or an interruption.
    FaultKind kind = FaultKind::none;

    bool ok() const { return message.empty(); }

    /// The fault as a diagnostic; none on success.
    Diagnostic diagnostic() const { return unplaced_fault(message, kind == FaultKind::none ? FaultKind::solver : kind); }
};

/// Why `times` cannot be output times (none, not finite, not after 0 or
/// not increasing); empty when they can.
std::string check_output_times(OutputTimes const& times);

/// The mean and `quantiles` (each in [0, 1]; linear interpolation between
/// order statistics, as NumPy's default) of each column over `runs` (at
/// least one, all of one shape), as columns "NAME_mean" and "NAME_pQ" (Q in
/// percent).
SimulationTable ensemble_statistics(std::vector<SimulationTable> const& runs, std::vector<double> const& quantiles);

/// Problems with the output times, the choice of columns or the start of a
/// run that every method refuses the same way; empty when there is none.
std::string check_simulation_input(ReactionSystem const& system, OutputTimes const& times,
                                   ColumnChoice const& choice);

/// A reported column: a weight per species (sparse).
struct ColumnWeights {
    std::string name;
    std::vector<std::size_t> species;
    std::vector<double> weights;
};

/// The columns `choice` selects from `system`, in order; call after
/// check_simulation_input found nothing.
std::vector<ColumnWeights> chosen_columns(ReactionSystem const& system, ColumnChoice const& choice);

/// Text form of a table.
enum class TableFormat { tsv, csv };

/// The table as text: a header line (`first_column`, then the column names), then a
/// line per row, values with `digits` significant digits (1 to 17). CSV
/// quotes a name holding a comma or a quote (doubling the quote).
std::string table_text(SimulationTable const& table, TableFormat format, int digits = 9);

}  // namespace QRTcore
