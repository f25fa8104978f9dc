#pragma once

// Records the chosen columns of a run at its output times into a table;
// and what every method asks of its stop flag.

#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "qrtcore/simulation_table.h"

namespace QRTcore {

/// Whether the caller has asked the run to stop (a failed run that was asked
/// to stop was interrupted, not failed by its method).
inline bool stopped(std::atomic<bool> const* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

class ColumnRecorder {
public:
    /// `rows`: how many rows the run will record (reserved up front).
    ColumnRecorder(std::vector<ColumnWeights> const& columns, std::size_t rows) : columns(columns) {
        for (ColumnWeights const& column : columns) table.columns.push_back(column.name);
        table.times.reserve(rows);
        table.values.reserve(rows * columns.size());
    }

    /// Adds the row at time `t` of the amounts `x`, each multiplied by `scale`.
    template <typename Amount>
    void record(double t, Amount const* x, double scale) {
        table.times.push_back(t);
        for (ColumnWeights const& column : columns) {
            double sum = 0;
            for (std::size_t i = 0; i < column.species.size(); ++i) {
                sum += column.weights[i] * static_cast<double>(x[column.species[i]]);
            }
            table.values.push_back(sum * scale);
        }
    }

    /// The rows recorded so far; the recorder is left empty.
    SimulationTable take() { return std::move(table); }

private:
    std::vector<ColumnWeights> const& columns;
    SimulationTable table;
};

}  // namespace QRTcore
