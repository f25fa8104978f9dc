// qrtnet: reads a model file, generates its reaction network and writes it
// as network text and, on request, as SBML; on request simulates it
// (simulation_options.h). Its options and help are in command_line.cpp.
//
// Exit status: one table from the kind of fault to the status
// (`exit_status`, listed in the help text); a wrong command line exits with
// 2 before the library is called. In every failure no file is created or
// changed.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "memory_watch.h"
#include "qrtcore/model.h"
#include "qrtcore/network_export.h"
#include "simulation_options.h"

namespace {

using namespace QRTcore;
using qrtnet::Options;
using qrtnet::exit_memory;
using Clock = std::chrono::steady_clock;

constexpr int exit_ok = 0;
constexpr int exit_usage = 2;

// The one table from a fault's kind to the exit status.
int exit_status(FaultKind kind) {
    switch (kind) {
    case FaultKind::none: return exit_ok;
    case FaultKind::text:
    case FaultKind::usage:
    case FaultKind::file_read:
    case FaultKind::solver: return 1;  // the model cannot be read, generated or simulated
    case FaultKind::memory: return exit_memory;
    case FaultKind::file_write: return 4;
    case FaultKind::interrupted: return 130;  // as a shell reports a process that SIGINT ended
    }
    return 1;
}

// The name a model read from standard input goes by in messages.
char const* const standard_input_name = "<stdin>";

// `text` with control bytes as "\xhh": a name from the command line shown
// in a message keeps the message on one line.
std::string printable(std::string const& text) {
    std::string out;
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out += c;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
    }
    return out;
}

int usage_error(std::string const& what) {
    std::string const lines = "qrtnet: " + printable(what) + "\nTry 'qrtnet --help'.\n";
    std::fwrite(lines.data(), 1, lines.size(), stderr);
    return exit_usage;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reports progress to standard error, at most once per interval.
class ProgressReporter {
public:
    ProgressReporter(Clock::time_point start, double interval) : start(start), interval(interval) {}

    void operator()(NetworkProgress const& progress) {
        double const now = seconds_since(start);
        if (now < next) return;
        next = now + interval;
        std::fprintf(stderr, "qrtnet: round %zu, %zu species, %zu reactions, %.2f s\n",
                     progress.round, progress.species, progress.reactions, now);
    }

private:
    Clock::time_point start;
    double interval;
    double next = interval;
};

void print_summary(ReactionNetwork const& network, double seconds) {
    std::string outcome = "closed";
    if (!network.is_complete()) {
        outcome = "limits reached:";
        for (std::size_t i = 0; i < network.get_limits_reached().size(); ++i) {
            outcome += (i == 0 ? " " : ", ") + network.get_limits_reached()[i];
        }
        outcome += "; " + std::to_string(network.get_dropped_reactions()) + " reactions dropped";
    }
    std::size_t const rounds = network.get_rounds();
    std::fprintf(stderr, "qrtnet: %zu species, %zu reactions after %zu %s in %.2f s; %s\n",
                 network.get_species().size(), network.get_reactions().size(), rounds,
                 rounds == 1 ? "round" : "rounds", seconds, outcome.c_str());
}

// Reports `fault` on standard error, written whole, not as a C string, so
// that nothing in it cuts it short; returns its exit status.
int report(Diagnostic const& fault) {
    std::string const line = "qrtnet: " + fault.text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return exit_status(fault.kind);
}

// `fault` as coming from `source` (an output's or the model's name).
Diagnostic from(std::string const& source, Diagnostic fault) {
    fault.source = source;
    return fault;
}

Diagnostic cannot_write_standard_output() {
    return unplaced_fault("cannot write to standard output", FaultKind::file_write);
}

std::vector<std::filesystem::path> outputs_of(Options const& options) {
    std::vector<std::filesystem::path> outputs;
    if (!options.sbml.empty()) outputs.emplace_back(options.sbml);
    if (!options.out.empty()) outputs.emplace_back(options.out);
    if (!options.simulation.results.empty()) outputs.emplace_back(options.simulation.results);
    return outputs;
}

// The files no output may replace: the model, also when it comes through
// standard input.
std::vector<std::filesystem::path> inputs_of(Options const& options) {
    return {options.model == "-" ? std::filesystem::path("/dev/stdin") : std::filesystem::path(options.model)};
}

// Files are written together (network_export.h), the simulation results
// among them, so a fault leaves no file changed. The network text is made in
// memory first (it may go to standard output); SBML, the larger, is written
// as it is made.
int write_outputs(Options const& options, Model const& model, ReactionNetwork const& network,
                  std::string results) {
    std::string text;
    try {
        text = network_text(model, network);
    } catch (std::bad_alloc const&) {
        // Weighing the observables counts patterns in every species.
        std::fputs("qrtnet: memory ran out while weighing the model's observables\n", stderr);
        return exit_memory;
    }
    std::vector<OutputFile> files;
    ExportResult sbml;  // the export's own fault, told apart from the file's
    if (!options.sbml.empty()) {
        files.push_back({options.sbml, {}, [&](std::ostream& out) {
                             sbml = write_network_sbml(model, network, out);
                             return sbml;
                         }});
    }
    if (!options.out.empty()) files.push_back({options.out, std::move(text), {}});
    if (!options.simulation.results.empty()) files.push_back({options.simulation.results, std::move(results), {}});
    ExportResult written = write_outputs(files, inputs_of(options));
    if (!sbml.ok() && sbml.kind != FaultKind::file_write) return report(from(printable(options.sbml), sbml.diagnostic()));
    if (!written.ok()) return report(written.diagnostic());
    if (options.out.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return report(cannot_write_standard_output());
    }
    if (std::fflush(stdout) != 0) return report(cannot_write_standard_output());
    return exit_ok;
}

// The model named on the command line; "-" reads standard input.
ModelReadResult read_model(std::string const& name) {
    if (name != "-") return read_model_file(name);
    std::string const text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) {
        ModelReadResult failed;
        failed.diagnostic.kind = FaultKind::file_read;
        failed.diagnostic.source = standard_input_name;
        failed.diagnostic.message = "cannot read";
        failed.message = failed.diagnostic.text();
        return failed;
    }
    return read_model_string(text, standard_input_name);
}

// The network of `model`, or the exit status of the failure, reported.
int generate(Options const& options, Model const& model, Clock::time_point start,
             std::unique_ptr<ReactionNetwork>& network) {
    std::string const name = printable(options.model == "-" ? standard_input_name : options.model);
    ProgressReporter reporter(start, options.progress_interval);
    qrtnet::MemoryWatch watch(model, name);
    auto const progress = [&](NetworkProgress const& reached) {
        watch.note(reached);
        if (!options.quiet) reporter(reached);
    };
    NetworkResult generated;
    try {
        NetworkOptions generation;
        generation.threads = options.threads;
        generated = generate_network(model, progress, generation);
    } catch (std::bad_alloc const&) {
        return watch.report();
    }
    // A network from a run in which an allocation failed cannot be trusted,
    // even when a lower layer caught the failure.
    if (watch.ran_out()) return watch.report();
    if (!generated.ok()) return report(from(name, generated.diagnostic()));
    network = std::move(generated.network);
    return exit_ok;
}

// A failed simulation of the model named on the command line.
Diagnostic simulation_fault(Options const& options, qrtnet::SimulationOutcome const& simulated) {
    return from(printable(options.model), unplaced_fault(simulated.message, simulated.kind));
}

// A network-free run generates no network: its results are the one output.
int run_without_network(Options const& options, Model const& model) {
    qrtnet::SimulationOutcome simulated =
        qrtnet::simulate_without_network(options.simulation, model, options.quiet, options.progress_interval);
    if (!simulated.message.empty()) return report(simulation_fault(options, simulated));
    ExportResult const written =
        write_files({{options.simulation.results, std::move(simulated.text)}}, inputs_of(options));
    if (!written.ok()) return report(written.diagnostic());
    if (!options.quiet) std::fputs(simulated.summary.c_str(), stderr);
    return exit_ok;
}

int run(Options const& options) {
    Clock::time_point const start = Clock::now();
    // Checked first, so that a mistyped output costs no generation.
    ExportResult const checked = check_output_files(outputs_of(options), inputs_of(options));
    if (!checked.ok()) return report(checked.diagnostic());
    ModelReadResult read = read_model(options.model);
    if (!read.ok()) return report(read.diagnostic);
    if (qrtnet::is_network_free(options.simulation)) return run_without_network(options, *read.model);
    std::unique_ptr<ReactionNetwork> network;
    int status = generate(options, *read.model, start, network);
    if (status != exit_ok) return status;
    // Simulated before anything is written, so that a failed run writes nothing.
    qrtnet::SimulationOutcome simulated;
    if (!options.simulation.method.empty()) {
        simulated = qrtnet::simulate_network(options.simulation, *read.model, *network, options.quiet,
                                             options.progress_interval);
        if (!simulated.message.empty()) return report(simulation_fault(options, simulated));
    }
    status = write_outputs(options, *read.model, *network, std::move(simulated.text));
    if (status == exit_ok && !options.quiet) {
        print_summary(*network, seconds_since(start));
        std::fputs(simulated.summary.c_str(), stderr);
    }
    return status;
}

// Removes the temporaries of the outputs being written, then lets the
// signal end the process as it would have (the handler was reset to the
// default on entry, and the signal stays blocked until the handler returns).
void remove_temporaries_and_end(int signal) {
    remove_pending_temporaries();
    ::raise(signal);
}

// Signals that were ignored when qrtnet started (as nohup arranges) stay ignored.
void clean_up_on_signals() {
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_end;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qrtnet::CommandLine const line = qrtnet::read_command_line(argc, argv);
    if (!line.fault.empty()) return usage_error(line.fault);
    if (!line.help.empty()) {
        std::fputs(line.help.c_str(), stdout);
        return exit_ok;
    }
    clean_up_on_signals();
    return run(line.options);
}
