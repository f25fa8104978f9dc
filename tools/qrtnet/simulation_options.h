#pragma once

// qrtnet's simulation options (listed with the others in command_line.cpp):
// reading their values, checking them together, and running the simulation
// they ask for: on a generated network (ode, ssa) or network-free (nf).

#include <cstddef>
#include <cstdint>
#include <string>

#include "qrtcore/diagnostic.h"
#include "qrtcore/model.h"
#include "qrtcore/network.h"
#include "qrtcore/ode_simulation.h"
#include "qrtcore/simulation_table.h"
#include "qrtcore/stochastic_simulation.h"

namespace QRTcore::qrtnet {

/// A parameter scan: COUNT values of NAME from FROM to TO, evenly spaced
/// or (log) evenly spaced in their logarithms.
struct ScanRange {
    std::string name;
    double from = 0;
    double to = 0;
    std::size_t count = 0;
    bool log = false;

    /// The parameter's value at point `i`.
    double at(std::size_t i) const;
};

/// What the command line asks to simulate; `method` empty when nothing.
struct SimulationOptions {
    /// Set when --scan is given (`scan.count` > 0).
    ScanRange scan;
    std::string method;  // "ode", "ssa" or "nf"
    double end_time = 0;
    std::size_t points = 100;
    std::size_t runs = 1;
    std::uint64_t seed = 1;
    SsaMethod ssa_method = SsaMethod::automatic;
    std::string results;
    TableFormat format = TableFormat::tsv;
    bool format_given = false;
    bool species = false;
    bool steady_state = false;
    double relative_tolerance = 1e-6;
    double absolute_tolerance = 1e-9;
    int digits = 9;
    double volume = 0;  // 0: amounts are counts
    std::size_t max_molecules = 0;  // network-free: the complex size guard; 0: none
    // Which options were given, for the checks that join them.
    std::string stochastic_only_given;  // --runs, --seed (ssa and nf)
    std::string ssa_only_given;         // --method
    std::string ode_only_given;
    std::string nf_only_given;
    std::string any_given;
};

/// Stores `value` of the simulation option `name` (its long form, one that
/// takes a value); empty, or what is wrong.
std::string set_simulation_value(std::string const& name, std::string const& value, SimulationOptions& options);

/// Sets the simulation flag `name`; false if `name` is none.
bool set_simulation_flag(std::string const& name, SimulationOptions& options);

/// Checks the options together once all are read; empty, or what is wrong.
/// `out` and `sbml` are the other files the program writes, which the
/// results file must not be.
std::string check_simulation_options(SimulationOptions const& options, std::string const& out,
                                     std::string const& sbml);

/// A finished simulation: the results file's text, or why there is none.
struct SimulationOutcome {
    std::string text;
    std::string summary;
    std::string message;
    /// The kind of fault `message` is.
    FaultKind kind = FaultKind::none;
};

/// Whether `options` ask for a network-free run, which needs no network.
inline bool is_network_free(SimulationOptions const& options) { return options.method == "nf"; }

/// Simulates `model` network-free from its seeds as `options` asks (no
/// network is generated); progress and interruption as below.
SimulationOutcome simulate_without_network(SimulationOptions const& options, Model const& model, bool quiet,
                                           double progress_interval);

/// Simulates `network` of `model` as `options` asks. Progress goes to
/// standard error at most every `progress_interval` seconds unless `quiet`;
/// an interrupt (SIGINT) stops the run, which then fails.
SimulationOutcome simulate_network(SimulationOptions const& options, Model const& model,
                                   ReactionNetwork const& network, bool quiet, double progress_interval);

}  // namespace QRTcore::qrtnet
