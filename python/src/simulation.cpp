// Simulation of a network from Python: the arguments checked into a
// reaction system, the run made without the interpreter lock (which is
// taken back at each output time to look for Ctrl-C), and the table handed
// back as NumPy arrays. The package's `Network.simulate` wraps it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "handles.h"
#include "qrtcore/ode_simulation.h"
#include "qrtcore/stochastic_simulation.h"
#ifdef QRTCORE_PYTHON_WITH_MODEL
#include "model_handle.h"
#include "qrtcore/model.h"
#include "qrtcore/model_simulation.h"
#endif
#ifdef QRTCORE_PYTHON_WITH_NETWORKFREE
#include "qrtcore/network_free.h"
#endif

namespace QRTcore::python {
namespace {

#ifdef QRTCORE_PYTHON_WITH_MODEL
// The cast is unchecked, so a non-null net.model must point to a Model. A null pointer stays null,
// and callers test for it to recognise a network that has no model.
Model const* model_of(NetworkHandle const& net) { return static_cast<Model const*>(net.model.get()); }
// A point of a parameter scan: the model's values there.
using ScanPoint = ModelValues;
#else
struct ScanPoint {};
#endif

// Returns one constant per rule, in the order of net.rules, which is how the network's reactions
// look up their rule's constant. A given list replaces all the rules' own rates at once; there is
// no partial override. Only its length is checked here.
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
        // An absent rate is an error and is not read as 0, which would silently switch the rule
        // off.
        if (!rule->rate) throw py::value_error("rule '" + rule->rule->get_name() + "' has no rate constant");
        rates.push_back(*rule->rate);
    }
    return rates;
}

// As with rates, a given list replaces every seed amount: for a network with three seeds, two
// amounts are refused rather than padded.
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
    // For each entry the species and weights vectors are filled in step, so that weight k belongs
    // to species k. A list such as [0, 2] becomes species 0 and 2 with weights 1 and 1, while {3:
    // 2} becomes species 3 with weight 2.
    std::vector<Observable> observables;
    if (given.is_none()) return observables;
    if (!py::isinstance<py::dict>(given)) throw py::value_error("observables must be a dict of name to species");
    for (auto item : given.cast<py::dict>()) {
        Observable observable;
        // Converts the key with Python's str, so a key that is not a string is accepted: 1 becomes
        // "1".
        observable.name = py::str(item.first);
        try {
            if (py::isinstance<py::dict>(item.second)) {
                for (auto entry : item.second.cast<py::dict>()) {
                    // The cast to an unsigned index throws for a negative number or a float. The
                    // handler below turns that into a message naming the observable, where the
                    // bare cast error would not say which entry is at fault.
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

// Times come either from an explicit list or from t_end with a number of points, never from both.
// When a list is given, points is ignored.
OutputTimes output_times(std::optional<double> t_end, std::size_t points,
                         std::optional<std::vector<double>> const& times) {
    if (times) {
        if (t_end) throw py::value_error("give t_end or times, not both");
        return OutputTimes{*times};
    }
    if (!t_end) throw py::value_error("simulate needs t_end (or times)");
    // The negated comparison also refuses NaN.
    if (!(*t_end > 0)) throw py::value_error("t_end must be positive");
    return OutputTimes::evenly_spaced(*t_end, points);
}

// Names must match exactly. make_request calls this for every method, so an unknown name is
// refused even when the run is an ODE run that would not use it.
SsaMethod ssa_method(std::string const& name) {
    if (name == "auto") return SsaMethod::automatic;
    if (name == "direct") return SsaMethod::direct;
    if (name == "composition") return SsaMethod::composition_rejection;
    throw py::value_error("ssa_method must be 'auto', 'direct' or 'composition', not '" + name + "'");
}

// The table stores its values row by row, one row per output time, which is also NumPy's default
// layout, so one flat copy is enough. With 3 times and 2 columns, the third stored value lands at
// [1][0]. The copy does not check bounds: values must hold exactly rows times columns numbers.
py::array_t<double> values_array(SimulationTable const& table) {
    py::array_t<double> out({static_cast<py::ssize_t>(table.rows()), static_cast<py::ssize_t>(table.columns.size())});
    std::copy(table.values.begin(), table.values.end(), out.mutable_data());
    return out;
}

// Stacks the kept runs into an array indexed by run, time and column, or gives None when no run
// was kept. The shape is taken from the first run, so all runs must have the same number of rows
// and columns.
py::object runs_array(std::vector<SimulationTable> const& runs) {
    if (runs.empty()) return py::none();
    auto const rows = static_cast<py::ssize_t>(runs.front().rows());
    auto const columns = static_cast<py::ssize_t>(runs.front().columns.size());
    py::array_t<double> out({static_cast<py::ssize_t>(runs.size()), rows, columns});
    double* data = out.mutable_data();
    // std::copy returns the position after the last value written, which is where the next run
    // starts. With 5 rows and 3 columns, each run advances the pointer by 15.
    for (SimulationTable const& run : runs) data = std::copy(run.values.begin(), run.values.end(), data);
    return std::move(out);
}

py::dict as_python(SimulationResult const& result) {
    py::dict out;
    // Given a pointer and no owner, pybind11 copies the data, so the array does not depend on
    // result after this function returns.
    out["times"] = py::array_t<double>(static_cast<py::ssize_t>(result.table.times.size()), result.table.times.data());
    py::list columns;
    for (std::string const& name : result.table.columns) columns.append(to_str(name));
    out["columns"] = columns;
    out["values"] = values_array(result.table);
    out["runs"] = runs_array(result.runs);
    out["steady_state"] = result.steady_state;
    return out;
}

// Settings for both methods are always filled in, and method decides which set is read. It is not
// const because run_released adds the stop flag and the progress callback just before the run.
struct Request {
    std::string method;
    OutputTimes times;
    ColumnChoice choice;
    OdeOptions ode;
    SsaOptions ssa;
};

// Runs `run(stop, progress)` without the interpreter lock; at each output
// time the progress takes it to let Python handle signals, and stops the
// run if one raised (Ctrl-C).
template <typename Run>
SimulationResult released(Run const& run) {
    // The run reads this flag through a pointer while the callback may set it, hence the atomic.
    // It lives in this frame, so a run must not keep the pointer after it returns.
    std::atomic<bool> stop{false};
    bool raised = false;
    SimulationProgress progress = [&](std::size_t, double) {
        // The callback is entered without the interpreter lock, which must be held before any call
        // into Python.
        py::gil_scoped_acquire acquire;
        // A nonzero result means that a signal handler raised, and the exception is left pending
        // in the interpreter. Only the flag is set here, so the run can end in its own way instead
        // of being unwound from inside a callback.
        if (PyErr_CheckSignals() != 0) {
            raised = true;
            stop.store(true);
        }
    };
    SimulationResult result;
    {
        // The inner block ends this release before the code below touches Python again, also when
        // the run throws. While it is in force, run must not use Python objects, so callers
        // convert their arguments to C++ values first.
        py::gil_scoped_release release;
        result = run(&stop, progress);
    }
    // Checked before the result is looked at: the caller gets the pending exception, such as
    // KeyboardInterrupt, and not the solver's own report of an interruption. Building
    // error_already_set fetches that exception and needs the lock.
    if (raised) throw py::error_already_set();
    return result;
}

SimulationResult run_released(ReactionSystem const& system, Request& request) {
    return released([&](std::atomic<bool> const* stop, SimulationProgress const& progress) {
        // Both refer to locals of released and are valid only during this call. A further call
        // with the same request sets them again.
        request.ode.stop = request.ssa.stop = stop;
        request.ode.progress = request.ssa.progress = progress;
        // Anything other than "ode" runs as a stochastic simulation, which relies on make_request
        // having refused unknown names.
        return request.method == "ode" ? simulate_ode(system, request.times, request.choice, request.ode)
                                       : simulate_ssa(system, request.times, request.choice, request.ssa);
    });
}

// What a call asks for besides the run's settings.
struct SystemRequest {
    // Kept as a Python object because None and an empty dict differ: None keeps the model's
    // observables, while {} replaces them with none. It has to be read while the interpreter lock
    // is held.
    py::object observables;
    std::optional<std::vector<double>> rate_constants;
    std::optional<std::vector<double>> amounts;
    std::optional<double> volume;
};

// Rate constants given by the caller replace the model's, functional rates
// included (they then run as mass action); otherwise the model's rates and
// laws hold, at a scan's `point` when there is one. A volume given overrides
// the model's [units]. Observables given replace the model's in the results.
ReactionSystem system_of(NetworkHandle const& net, SystemRequest const& asked, [[maybe_unused]] ScanPoint const* point) {
    // The caller's overrides are read before the two paths split, so both apply the same length
    // checks. An empty optional means "not given" and leaves the choice to the path taken.
    std::optional<std::vector<double>> rates;
    if (asked.rate_constants) rates = rule_rates(net, asked.rate_constants);
    std::optional<std::vector<double>> seeds;
    if (asked.amounts) seeds = seed_amounts(net, asked.amounts);
    std::optional<std::vector<Observable>> reported;
    if (!asked.observables.is_none()) reported = read_observables(asked.observables);
    ReactionSystemResult built;
#ifdef QRTCORE_PYTHON_WITH_MODEL
    if (Model const* model = model_of(net)) {
        // The conditional yields a temporary in both cases, a copy of the point or freshly
        // computed values, and binding it to a const reference keeps it alive to the end of this
        // block.
        ModelValues const& values =
            point != nullptr ? *point : model_values(*model);
        // The optionals can be moved from because this branch either throws or returns, so the
        // code below never sees them emptied.
        built = model_reaction_system(*model, *net.network, values,
                                      ModelRunSettings{asked.volume, std::move(rates), std::move(seeds), std::move(reported)});
        if (!built.ok()) throw py::value_error(built.message);
        return std::move(built.system);
    }
#endif
    // Without a volume, amounts are molecule counts. Giving one makes them concentrations: at
    // 1e-15 litres one molar is about 6.02e8 molecules, so a stochastic run starts an amount of
    // 1e-8 molar at 6 molecules.
    Units units;
    if (asked.volume) units = Units{AmountUnit::concentration, *asked.volume};
    // No rate laws are passed on this path, so each rule needs a constant, either from the caller
    // or its own; rule_rates raises for the first rule that has neither.
    built = ReactionSystem::from_network(*net.network, rates ? *rates : rule_rates(net, std::nullopt),
                                         seeds ? *seeds : net.seed_amounts, units,
                                         reported ? std::move(*reported) : std::vector<Observable>{});
    if (!built.ok()) throw py::value_error(built.message);
    return std::move(built.system);
}

Request make_request(std::string const& method, OutputTimes times, ColumnChoice choice, double rtol, double atol,
                     bool steady_state, std::size_t runs, std::uint64_t seed, std::string const& method_name,
                     std::vector<double> const& quantiles, bool keep_runs) {
    // The only check of the method name; run_released depends on it.
    if (method != "ode" && method != "ssa") throw py::value_error("method must be 'ode' or 'ssa', not '" + method + "'");
    Request request{method, std::move(times), std::move(choice), {}, {}};
    request.ode.relative_tolerance = rtol;
    request.ode.absolute_tolerance = atol;
    request.ode.until_steady_state = steady_state;
    request.ssa.runs = runs;
    request.ssa.seed = seed;
    request.ssa.method = ssa_method(method_name);
    request.ssa.quantiles = quantiles;
    request.ssa.keep_runs = keep_runs;
    return request;
}

// Settings are checked first, so a wrong time or method is reported before the system is built.
// The system is then built with the interpreter lock held, since reading observables needs Python,
// and only the run itself releases it.
py::dict simulate(NetworkHandle const& net, std::string const& method, std::optional<double> t_end,
                  std::size_t points, std::optional<std::vector<double>> const& times, bool species,
                  py::object const& observables, std::optional<std::vector<std::string>> const& report,
                  std::optional<std::vector<double>> const& rate_constants,
                  std::optional<std::vector<double>> const& amounts, std::optional<double> volume, double rtol,
                  double atol, bool steady_state, std::size_t runs, std::uint64_t seed,
                  std::string const& method_name, std::vector<double> const& quantiles, bool keep_runs) {
    Request request = make_request(method, output_times(t_end, points, times),
                                   ColumnChoice{report.value_or(std::vector<std::string>{}), species}, rtol, atol,
                                   steady_state, runs, seed, method_name, quantiles, keep_runs);
    ReactionSystem const system =
        system_of(net, SystemRequest{observables, rate_constants, amounts, volume}, nullptr);
    SimulationResult result = run_released(system, request);
    if (!result.ok()) raise_fault(result.diagnostic());
    return as_python(result);
}

#ifdef QRTCORE_PYTHON_WITH_MODEL
// One run per value of `parameter`, keeping each run's last row: the
// model's values at each point come from its expressions (model.h).
py::dict scan(NetworkHandle const& net, std::string const& parameter, std::vector<double> const& values,
              std::string const& method, double t_end, std::size_t points, bool species,
              py::object const& observables, std::optional<std::vector<std::string>> const& report,
              std::optional<double> volume, double rtol, double atol, bool steady_state, std::size_t runs,
              std::uint64_t seed, std::string const& method_name, std::vector<double> const& quantiles) {
    Model const* model = model_of(net);
    if (model == nullptr) throw py::value_error("a scan needs a network generated from a model");
    if (values.empty()) throw py::value_error("values: give at least one value to scan");
    // Repeated here because scan makes its output times directly and does not pass through
    // output_times.
    if (!(t_end > 0)) throw py::value_error("t_end must be positive");
    // The model is evaluated at every point before the first run, so a bad last value fails at
    // once and not after all the earlier simulations.
    std::vector<ModelValues> at;
    for (double value : values) {
        at.push_back(model_values_with(*model, parameter, value));
        if (!at.back().ok()) throw py::value_error(at.back().message);
    }
    std::vector<std::string> columns;
    std::vector<double> finals;
    for (std::size_t i = 0; i < at.size(); ++i) {
        ModelValues const& point = at[i];
        // Every point gets the same settings, the seed included. Single runs are not kept, because
        // only the last row of each result table is used.
        Request request = make_request(method, OutputTimes::evenly_spaced(t_end, points),
                                       ColumnChoice{report.value_or(std::vector<std::string>{}), species}, rtol,
                                       atol, steady_state, runs, seed, method_name, quantiles, false);
        ReactionSystem const system =
            system_of(net, SystemRequest{observables, std::nullopt, std::nullopt, volume}, &point);
        SimulationResult result = run_released(system, request);
        if (!result.ok()) {
            // Large enough for the fixed text around a %g number, which has at most six
            // significant digits: " = -1.23457e-300: " takes 18 characters. A fault at kon = 0.5
            // then reads "kon = 0.5: " followed by the solver's message.
            char where[64];
            std::snprintf(where, sizeof where, " = %g: ", values[i]);
            Diagnostic fault = result.diagnostic();
            fault.message = parameter + where + fault.message;
            raise_fault(std::move(fault));
        }
        // Overwritten at each point; the final table relies on every point giving the same
        // columns, as the same report, species and observables are asked for each time.
        columns = result.table.columns;
        // Values are stored row by row, so the last row is the final columns.size() numbers. With
        // 101 rows and 3 columns it starts at index 300 of 303. When a run stops early at a steady
        // state, this is the last row it reached.
        auto const last = result.table.values.end() - static_cast<std::ptrdiff_t>(columns.size());
        finals.insert(finals.end(), last, result.table.values.end());
    }
    py::dict out;
    out["parameter"] = to_str(parameter);
    out["values"] = py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
    py::list names;
    for (std::string const& name : columns) names.append(to_str(name));
    out["columns"] = names;
    // One row per scanned value, in the order given: 4 values and 3 columns make finals 12 numbers
    // long and the table 4 by 3.
    py::array_t<double> table({static_cast<py::ssize_t>(values.size()), static_cast<py::ssize_t>(columns.size())});
    std::copy(finals.begin(), finals.end(), table.mutable_data());
    out["final"] = table;
    return out;
}
#endif

#ifdef QRTCORE_PYTHON_WITH_NETWORKFREE
// A network-free run of a model from its seeds: no network is generated.
// Functional rates run as rate laws of the model's observables, as in the
// network's runs; `volume` overrides the model's [units].
py::dict simulate_network_free_of(ModelHandle const& handle, double t_end, std::size_t points,
                                  std::optional<std::vector<std::string>> const& report,
                                  std::optional<double> volume, std::size_t runs, std::uint64_t seed,
                                  std::size_t max_molecules, std::vector<double> const& quantiles,
                                  bool keep_runs) {
    // Built from the model before the interpreter lock is released; the run below uses only this,
    // the options, the times and the column choice.
    NetworkFreeModel const run_model = network_free_model(*handle.model, volume);
    NetworkFreeOptions options;
    options.seed = seed;
    options.runs = runs;
    options.quantiles = quantiles;
    options.keep_runs = keep_runs;
    options.max_molecules_per_complex = max_molecules;
    // t_end is a plain double here, so this call always takes the evenly spaced branch, with its
    // check that t_end is positive.
    OutputTimes const times = output_times(t_end, points, std::nullopt);
    // Species columns are switched off because no network, and so no species list, is generated.
    ColumnChoice const choice{report.value_or(std::vector<std::string>{}), false};
    SimulationResult const result =
        released([&](std::atomic<bool> const* stop, SimulationProgress const& progress) {
            // options is captured by reference and changed here, so the flag and callback are in
            // place before the simulation reads them.
            options.stop = stop;
            options.progress = progress;
            return simulate_network_free(run_model, times, choice, options);
        });
    if (!result.ok()) raise_fault(result.diagnostic());
    return as_python(result);
}
#endif

}  // namespace

// The argument names must follow the order of the C++ parameters, as pybind11 pairs them by
// position. None has a default, so the Python wrapper must pass every argument. Here t_end and
// times may be None, which output_times sorts out.
void bind_simulation(py::module_& m) {
    m.def("_simulate", &simulate, py::arg("network"), py::arg("method"), py::arg("t_end"), py::arg("points"),
          py::arg("times"), py::arg("species"), py::arg("observables"), py::arg("report"),
          py::arg("rate_constants"), py::arg("amounts"), py::arg("volume"), py::arg("rtol"), py::arg("atol"),
          py::arg("steady_state"), py::arg("runs"), py::arg("seed"), py::arg("ssa_method"),
          py::arg("quantiles"), py::arg("keep_runs"),
          "The simulation behind Network.simulate; returns a dict of NumPy arrays.");
#ifdef QRTCORE_PYTHON_WITH_NETWORKFREE
    // Defined only in builds with network-free support. Unlike _simulate, it does not accept None
    // for t_end.
    m.def("_simulate_network_free", &simulate_network_free_of, py::arg("model"), py::arg("t_end"),
          py::arg("points"), py::arg("report"), py::arg("volume"), py::arg("runs"), py::arg("seed"),
          py::arg("max_molecules"), py::arg("quantiles"), py::arg("keep_runs"),
          "A network-free run of a model (see qrtcore.simulate_network_free).");
#endif
#ifdef QRTCORE_PYTHON_WITH_MODEL
    // Defined only in builds with model support. It takes no rate constants, amounts or list of
    // times: each point uses the model's own rates and seeds, evaluated at the scanned value.
    m.def("_scan", &scan, py::arg("network"), py::arg("parameter"), py::arg("values"), py::arg("method"),
          py::arg("t_end"), py::arg("points"), py::arg("species"), py::arg("observables"), py::arg("report"),
          py::arg("volume"), py::arg("rtol"), py::arg("atol"), py::arg("steady_state"), py::arg("runs"),
          py::arg("seed"), py::arg("ssa_method"), py::arg("quantiles"),
          "The parameter scan behind Network.scan; returns a dict of NumPy arrays.");
#endif
}

}  // namespace QRTcore::python
