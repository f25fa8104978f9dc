// Output times, columns, ensemble statistics and the table's text: what the
// ODE, stochastic and network-free runs share, checked the same way for all.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include "qrtcore/simulation_table.h"
#include "rate_law_values.h"

namespace QRTcore {

namespace {

std::string shown(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}


// Each name must match an observable of the system and may appear once; the set's insert reports a
// repeat through `second`. An empty list passes, since chosen_columns takes it as all observables.
std::string check_choice(ReactionSystem const& system, ColumnChoice const& choice) {
    std::set<std::string> asked;
    for (std::string const& name : choice.observables) {
        bool known = false;
        for (Observable const& observable : system.observables()) known = known || observable.name == name;
        if (!known) return "unknown observable '" + name + "'";
        if (!asked.insert(name).second) return "observable '" + name + "' is asked for twice";
    }
    return {};
}

// A mass-action flux overflows for huge amounts or coefficients, and a rate
// law may give no rate constant at the start; such a run could only
// produce infinities, so it is refused before it starts.
std::string check_start(ReactionSystem const& system) {
    double const* x = system.initial_amounts().data();
    RateLawValues laws(system);
    if (laws.any()) {
        laws.observe(x, 1.0);
        std::string fault = laws.evaluate_all(0.0);
        if (!fault.empty()) return fault;
    }
    for (std::size_t r = 0; r < system.reaction_count(); ++r) {
        if (!std::isfinite(system.flux(r, x))) {
            return "reaction " + std::to_string(r + 1) + ": its rate is not finite at the start";
        }
    }
    return {};
}

ColumnWeights observable_column(Observable const& observable) {
    return ColumnWeights{observable.name, observable.species, observable.weights};
}

// CSV quoting (RFC 4180): only names that need it.
std::string header_name(std::string const& name, TableFormat format) {
    if (format == TableFormat::tsv || name.find_first_of(",\"\n\r") == std::string::npos) return name;
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        // An inner quote is doubled: a"b comes out as "a""b".
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

// The buffer holds the longest result at 17 digits: sign, point, digits and an exponent such as
// e-308 take 24 characters. table_text clamps `digits` to that range before calling.
void append_number(std::string& text, double value, int digits) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    text += buffer;
}

}  // namespace

// Time 0 is not part of the grid, because check_output_times accepts only times after it: end 10
// with 4 points gives 2.5, 5, 7.5 and 10. Zero points give an empty grid, which that check
// refuses.
OutputTimes OutputTimes::evenly_spaced(double end, std::size_t points) {
    OutputTimes grid;
    grid.times.reserve(points);
    for (std::size_t i = 1; i <= points; ++i) {
        // The last point is `end` itself, not a product rounded below it.
        grid.times.push_back(i == points ? end : end * static_cast<double>(i) / static_cast<double>(points));
    }
    return grid;
}

std::string check_simulation_input(ReactionSystem const& system, OutputTimes const& times,
                                   ColumnChoice const& choice) {
    if (system.species_count() == 0) return "nothing to simulate: the system has no species";
    // An empty string means no fault, and a later check runs only while none has been found, so
    // the caller gets the first fault alone.
    std::string fault = check_output_times(times);
    if (fault.empty()) fault = check_choice(system, choice);
    if (fault.empty()) fault = check_start(system);
    return fault;
}

// Named observables come out in the caller's order, not the system's. A name that matches nothing
// adds no column and raises no error here, so check_choice has to come first.
std::vector<ColumnWeights> chosen_columns(ReactionSystem const& system, ColumnChoice const& choice) {
    std::vector<ColumnWeights> columns;
    if (choice.observables.empty()) {
        for (Observable const& observable : system.observables()) columns.push_back(observable_column(observable));
    } else {
        for (std::string const& name : choice.observables) {
            for (Observable const& observable : system.observables()) {
                if (observable.name == name) columns.push_back(observable_column(observable));
            }
        }
    }
    // Species columns follow the observables, and stand in for them when the system has none, so
    // that the table still has columns.
    if (choice.species || system.observables().empty()) {
        for (std::size_t s = 0; s < system.species_count(); ++s) {
            columns.push_back(ColumnWeights{system.species_names()[s], {s}, {1.0}});
        }
    }
    return columns;
}

std::string table_text(SimulationTable const& table, TableFormat format, int digits) {
    char const separator = format == TableFormat::tsv ? '\t' : ',';
    // 17 significant digits are enough to read back the same double, so more would add nothing;
    // zero or a negative number becomes 1.
    digits = digits < 1 ? 1 : digits > 17 ? 17 : digits;
    std::string text = header_name(table.first_column, format);
    for (std::string const& name : table.columns) {
        text += separator;
        text += header_name(name, format);
    }
    text += '\n';
    for (std::size_t row = 0; row < table.rows(); ++row) {
        append_number(text, table.times[row], digits);
        for (std::size_t column = 0; column < table.columns.size(); ++column) {
            text += separator;
            append_number(text, table.at(row, column), digits);
        }
        text += '\n';
    }
    return text;
}

std::string check_output_times(OutputTimes const& times) {
    if (times.times.empty()) return "no output times: at least one point is needed";
    // Times must rise strictly from 0: 1, 2, 2 fails at output time 3. The finite test comes first
    // because a NaN makes both comparisons after it false and would pass.
    double previous = 0;
    for (std::size_t i = 0; i < times.times.size(); ++i) {
        double const t = times.times[i];
        std::string const which = "output time " + std::to_string(i + 1) + " (" + shown(t) + ")";
        if (!std::isfinite(t)) return which + " is not finite";
        if (t <= 0) return which + " is not after the start (time 0)";
        if (t <= previous) return which + " is not after the one before (" + shown(previous) + ")";
        previous = t;
    }
    return {};
}

namespace {

// Six digits hide the rounding of the product: 0.07 * 100 is slightly above 7 and still gives "7",
// while 0.975 gives "97.5".
std::string percent_text(double q) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", q * 100);
    return text;
}

// Linear interpolation between order statistics (NumPy's default).
double quantile(std::vector<double> const& sorted, double q) {
    // For {1, 2, 4, 8} and q = 0.9 the place is 2.7, so the result is 4 + 0.7 * (8 - 4) = 6.8.
    // `sorted` must be ascending and not empty, or size() - 1 wraps round.
    double const place = q * static_cast<double>(sorted.size() - 1);
    auto const below = static_cast<std::size_t>(std::floor(place));
    // q = 1 lands on the last element, where below + 1 would read past the end.
    std::size_t const above = std::min(below + 1, sorted.size() - 1);
    return sorted[below] + (place - static_cast<double>(below)) * (sorted[above] - sorted[below]);
}

}  // namespace

// Needs at least one run, and runs with the same times and columns, since the first run's shape
// indexes into all of them.
SimulationTable ensemble_statistics(std::vector<SimulationTable> const& runs, std::vector<double> const& quantiles) {
    SimulationTable const& first = runs.front();
    SimulationTable table;
    for (std::string const& name : first.columns) {
        table.columns.push_back(name + "_mean");
        for (double q : quantiles) table.columns.push_back(name + "_p" + percent_text(q));
    }
    table.times = first.times;
    std::vector<double> sample(runs.size());
    for (std::size_t row = 0; row < first.rows(); ++row) {
        for (std::size_t column = 0; column < first.columns.size(); ++column) {
            double sum = 0;
            for (std::size_t i = 0; i < runs.size(); ++i) {
                sample[i] = runs[i].at(row, column);
                sum += sample[i];
            }
            // Values follow the order of the headings above: a column's mean, then its quantiles.
            // `sample` is refilled for each cell, so sorting it in place loses nothing.
            table.values.push_back(sum / static_cast<double>(runs.size()));
            std::sort(sample.begin(), sample.end());
            for (double q : quantiles) table.values.push_back(quantile(sample, q));
        }
    }
    return table;
}

}  // namespace QRTcore
