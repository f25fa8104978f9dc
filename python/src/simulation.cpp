// Simulation of a network from Python: the arguments checked into a
// reaction system, the run made without the interpreter lock (which is
// taken back at each output time to look for Ctrl-C), and the table handed
// back as NumPy arrays. The package's `Network.simulate` wraps it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "handles.h"
#include "qrtcore/ode_simulation.h"
#include "qrtcore/stochastic_simulation.h"

namespace QRTcore::python {
namespace {

std::vector<double> rule_rates(NetworkHandle const& net, std::optional<std::vector<double>> const& given) {
    if (given) {
        if (given->size() != net.rules.size()) {
            throw py::value_error("rate_constants: " + std::to_string(given->size()) + " given for " +
                                  std::to_string(net.rules.size()) + " rules");
        }
        return *given;
    }
    std::vector<double> rates;
    for (auto const& rule : net.rules) {
        if (!rule->rate) throw py::value_error("rule '" + rule->rule->get_name() + "' has no rate constant");
        rates.push_back(*rule->rate);
    }
    return rates;
}

std::vector<double> seed_amounts(NetworkHandle const& net, std::optional<std::vector<double>> const& given) {
    if (!given) return net.seed_amounts;
    if (given->size() != net.seed_amounts.size()) {
        throw py::value_error("amounts: " + std::to_string(given->size()) + " given for " +
                              std::to_string(net.seed_amounts.size()) + " seeds");
    }
    return *given;
}

// {name: [species, ...]} (weights 1) or {name: {species: weight, ...}}.
std::vector<Observable> read_observables(py::object const& given) {
    std::vector<Observable> observables;
    if (given.is_none()) return observables;
    if (!py::isinstance<py::dict>(given)) throw py::value_error("observables must be a dict of name to species");
    for (auto item : given.cast<py::dict>()) {
        Observable observable;
        observable.name = py::str(item.first);
        try {
            if (py::isinstance<py::dict>(item.second)) {
                for (auto entry : item.second.cast<py::dict>()) {
                    observable.species.push_back(entry.first.cast<std::size_t>());
                    observable.weights.push_back(entry.second.cast<double>());
                }
            } else {
                observable.species = item.second.cast<std::vector<std::size_t>>();
                observable.weights.assign(observable.species.size(), 1.0);
            }
        } catch (py::cast_error const&) {
            throw py::value_error("observable '" + observable.name +
                                  "': give species indices (non-negative integers), as a list or "
                                  "as a dict of index to weight");
        }
        observables.push_back(std::move(observable));
    }
    return observables;
}

OutputTimes output_times(std::optional<double> t_end, std::size_t points,
                         std::optional<std::vector<double>> const& times) {
    if (times) {
        if (t_end) throw py::value_error("give t_end or times, not both");
        return OutputTimes{*times};
    }
    if (!t_end) throw py::value_error("simulate needs t_end (or times)");
    if (!(*t_end > 0)) throw py::value_error("t_end must be positive");
    return OutputTimes::evenly_spaced(*t_end, points);
}

SsaMethod ssa_method(std::string const& name) {
    if (name == "auto") return SsaMethod::automatic;
    if (name == "direct") return SsaMethod::direct;
    if (name == "composition") return SsaMethod::composition_rejection;
    throw py::value_error("ssa_method must be 'auto', 'direct' or 'composition', not '" + name + "'");
}

py::array_t<double> values_array(SimulationTable const& table) {
    py::array_t<double> out({static_cast<py::ssize_t>(table.rows()), static_cast<py::ssize_t>(table.columns.size())});
    std::copy(table.values.begin(), table.values.end(), out.mutable_data());
    return out;
}

py::object runs_array(std::vector<SimulationTable> const& runs) {
    if (runs.empty()) return py::none();
    auto const rows = static_cast<py::ssize_t>(runs.front().rows());
    auto const columns = static_cast<py::ssize_t>(runs.front().columns.size());
    py::array_t<double> out({static_cast<py::ssize_t>(runs.size()), rows, columns});
    double* data = out.mutable_data();
    for (SimulationTable const& run : runs) data = std::copy(run.values.begin(), run.values.end(), data);
    return std::move(out);
}

py::dict as_python(SimulationResult const& result) {
    py::dict out;
    out["times"] = py::array_t<double>(static_cast<py::ssize_t>(result.table.times.size()), result.table.times.data());
    py::list columns;
    for (std::string const& name : result.table.columns) columns.append(to_str(name));
    out["columns"] = columns;
    out["values"] = values_array(result.table);
    out["runs"] = runs_array(result.runs);
    out["steady_state"] = result.steady_state;
    return out;
}

struct Request {
    std::string method;
    OutputTimes times;
    ColumnChoice choice;
    OdeOptions ode;
    SsaOptions ssa;
};

// Runs without the interpreter lock; at each output time takes it to let
// Python handle signals, and stops the run if one raised (Ctrl-C).
SimulationResult run_released(ReactionSystem const& system, Request& request) {
    std::atomic<bool> stop{false};
    bool raised = false;
    SimulationProgress progress = [&](std::size_t, double) {
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) {
            raised = true;
            stop.store(true);
        }
    };
    request.ode.stop = request.ssa.stop = &stop;
    request.ode.progress = request.ssa.progress = progress;
    SimulationResult result;
    {
        py::gil_scoped_release release;
        result = request.method == "ode" ? simulate_ode(system, request.times, request.choice, request.ode)
                                         : simulate_ssa(system, request.times, request.choice, request.ssa);
    }
    if (raised) throw py::error_already_set();
    return result;
}

py::dict simulate(NetworkHandle const& net, std::string const& method, std::optional<double> t_end,
                  std::size_t points, std::optional<std::vector<double>> const& times, bool species,
                  py::object const& observables, std::optional<std::vector<std::string>> const& report,
                  std::optional<std::vector<double>> const& rate_constants,
                  std::optional<std::vector<double>> const& amounts, std::optional<double> volume, double rtol,
                  double atol, bool steady_state, std::size_t runs, std::uint64_t seed,
                  std::string const& method_name, std::vector<double> const& quantiles, bool keep_runs) {
    if (method != "ode" && method != "ssa") throw py::value_error("method must be 'ode' or 'ssa', not '" + method + "'");
    Request request{method, output_times(t_end, points, times), ColumnChoice{report.value_or(std::vector<std::string>{}), species}, {}, {}};
    request.ode.relative_tolerance = rtol;
    request.ode.absolute_tolerance = atol;
    request.ode.until_steady_state = steady_state;
    request.ssa.runs = runs;
    request.ssa.seed = seed;
    request.ssa.method = ssa_method(method_name);
    request.ssa.quantiles = quantiles;
    request.ssa.keep_runs = keep_runs;
    Units units;
    if (volume) units = Units{AmountUnit::concentration, *volume};
    ReactionSystemResult built = ReactionSystem::from_network(*net.network, rule_rates(net, rate_constants),
                                                              seed_amounts(net, amounts), units,
                                                              read_observables(observables));
    if (!built.ok()) throw py::value_error(built.message);
    SimulationResult result = run_released(built.system, request);
    if (!result.ok()) throw py::value_error(result.message);
    return as_python(result);
}

}  // namespace

void bind_simulation(py::module_& m) {
    m.def("_simulate", &simulate, py::arg("network"), py::arg("method"), py::arg("t_end"), py::arg("points"),
          py::arg("times"), py::arg("species"), py::arg("observables"), py::arg("report"),
          py::arg("rate_constants"), py::arg("amounts"), py::arg("volume"), py::arg("rtol"), py::arg("atol"),
          py::arg("steady_state"), py::arg("runs"), py::arg("seed"), py::arg("ssa_method"),
          py::arg("quantiles"), py::arg("keep_runs"),
          "The simulation behind Network.simulate; returns a dict of NumPy arrays.");
}

}  // namespace QRTcore::python
