// qrtnet: reads a model file, generates its reaction network and writes it
// as network text and, on request, as SBML; on request simulates it
// (simulation_options.h).
//
// Exit status (documented in the help text): 0 on success (a reached limit is
// reported, not an error), 1 when the model cannot be read or generated, the
// simulation fails or an output cannot be written, 2 on a usage error, 3 when
// memory runs out while generating or weighing observables; in every failure
// no file is created or changed.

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

#include "memory_watch.h"
#include "qrtcore/model.h"
#include "qrtcore/network_export.h"
#include "simulation_options.h"

namespace {

using namespace QRTcore;
using Clock = std::chrono::steady_clock;

constexpr int exit_ok = 0;
constexpr int exit_input = 1;
constexpr int exit_usage = 2;
constexpr int exit_memory = 3;

// The name a model read from standard input goes by in messages.
char const* const standard_input_name = "<stdin>";

char const* const usage_text =
    "usage: qrtnet MODEL.toml [--out FILE] [--sbml FILE] [--quiet] [--progress SECONDS]\n"
    "              [--simulate ode|ssa --t-end T --results FILE ...]\n"
    "\n"
    "Reads a model (\"-\" reads it from standard input), generates its reaction\n"
    "network and writes it as network text (docs/network_format.md) to standard\n"
    "output or FILE.\n"
    "\n"
    "  -o, --out FILE          write the network text to FILE, not standard output\n"
    "  -s, --sbml FILE         also write the network as SBML Level 3 Version 1 to FILE\n"
    "  -q, --quiet             print no progress and no summary (errors still show)\n"
    "  -p, --progress SECONDS  report progress at most this often, from this long\n"
    "                          after the start (default 1; 0 reports every step)\n"
    "  -h, --help              show this help\n"
    "\n"
    "Each option is given at most once. Progress and the closing summary (species,\n"
    "reactions, limits reached, reactions dropped) go to standard error.\n"
    "\n"
    "Files. The outputs are checked before the model is read: no two name one file\n"
    "(however written: through links, \"./\", hard links), none names the model, and\n"
    "each folder exists and takes new files. A device, FIFO or descriptor\n"
    "(/dev/stdout, /dev/fd/N) is written directly. A file is written to a\n"
    "temporary beside it and renamed over it only when every output has been\n"
    "written, so the files change together or not at all; a symbolic link is\n"
    "followed and kept, a replaced file keeps its mode and owner, and a file\n"
    "with other hard links is rewritten in place so that they all show it.\n"
    "Interrupted (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE), qrtnet removes its\n"
    "temporaries and changes no file.\n"
    "\n"
    "Limits. A model without [limits] is generated until its network closes. If\n"
    "memory runs out first, qrtnet stops with status 3, says how far it got and\n"
    "which limits the model leaves unset: [limits] rounds, molecules, species or\n"
    "reactions bound the network, which is then written as far as it went.\n"
    "\n"
    "Exit status: 0 success, also when a limit was reached; 1 the model cannot be\n"
    "read or generated, the simulation fails (also when interrupted with Ctrl-C),\n"
    "or an output cannot be written; 2 usage error; 3 memory ran out while\n"
    "generating or weighing observables. Whenever the status is not 0, no file was\n"
    "created or changed (a device or stream named as an output may have been\n"
    "written).\n"
    "\n";

struct Options {
    std::string model;
    std::string out;
    std::string sbml;
    bool quiet = false;
    bool help = false;
    double progress_interval = 1.0;
    qrtnet::SimulationOptions simulation;
    // The options given so far that take a value, by long name.
    std::set<std::string> given;
};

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

bool is_option(std::string const& arg, char const* short_name, char const* long_name) {
    return arg == short_name || arg == long_name;
}

// Reads a non-negative number of seconds; false if `text` is not one.
bool read_seconds(std::string const& text, double& seconds) {
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && seconds >= 0 && seconds < 1e9;
}

// The long name of `name`, an option that takes a value.
std::string long_form(std::string const& name) {
    if (name == "-o") return "--out";
    if (name == "-s") return "--sbml";
    if (name == "-p") return "--progress";
    return name;
}

// Stores `value` of the option `name` (one that takes a value). A repeat is
// refused rather than letting the last one win: "--out a --out b" writing
// only b would drop what the first asked for unnoticed.
std::string set_value(std::string const& name, std::string const& value, Options& options) {
    if (!options.given.insert(long_form(name)).second) return "option " + long_form(name) + " is given twice";
    if (qrtnet::takes_simulation_value(name)) return qrtnet::set_simulation_value(name, value, options.simulation);
    if (is_option(name, "-p", "--progress")) {
        if (read_seconds(value, options.progress_interval)) return {};
        return "option " + name + " needs a number of seconds, not '" + value + "'";
    }
    if (value.empty()) return "option " + name + " needs a file name";
    (is_option(name, "-o", "--out") ? options.out : options.sbml) = value;
    return {};
}

bool takes_value(std::string const& name) {
    return is_option(name, "-o", "--out") || is_option(name, "-s", "--sbml") ||
           is_option(name, "-p", "--progress") || qrtnet::takes_simulation_value(name);
}

// Fills `options` from the arguments; an empty result means they are sound.
// A long option's value may follow it or be joined with "=" ("--out=x.net").
std::string parse_arguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::size_t const equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        std::string fault;
        if (equals != std::string::npos && takes_value(arg.substr(0, equals))) {
            fault = set_value(arg.substr(0, equals), arg.substr(equals + 1), options);
        } else if (takes_value(arg)) {
            if (i + 1 >= argc) return "option " + arg + " needs a value";
            fault = set_value(arg, argv[++i], options);
        } else if (is_option(arg, "-h", "--help")) {
            options.help = true;
        } else if (is_option(arg, "-q", "--quiet")) {
            options.quiet = true;
        } else if (qrtnet::set_simulation_flag(arg, options.simulation)) {
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + arg + "'";
        } else if (options.model.empty()) {
            options.model = arg;
        } else {
            return "only one model file, not also '" + arg + "'";
        }
        if (!fault.empty()) return fault;
    }
    if (options.help) return {};
    if (options.model.empty()) return "no model file given";
    return qrtnet::check_simulation_options(options.simulation, options.out, options.sbml);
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

// Written whole, not as a C string, so that nothing in it cuts it short.
int input_error(std::string const& message) {
    std::string const line = "qrtnet: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return exit_input;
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

// Every export is made in memory before anything is written, and files are
// written together (network_export.h), the simulation results among them, so
// a fault leaves no file changed.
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
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    if (!options.sbml.empty()) {
        ExportResult sbml = network_sbml(model, network);
        if (!sbml.ok()) return input_error(printable(options.sbml) + ": " + sbml.message);
        files.emplace_back(options.sbml, std::move(sbml.text));
    }
    if (!options.out.empty()) files.emplace_back(options.out, std::move(text));
    if (!options.simulation.results.empty()) files.emplace_back(options.simulation.results, std::move(results));
    ExportResult written = write_files(files, inputs_of(options));
    if (!written.ok()) return input_error(written.message);
    if (options.out.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return input_error("cannot write to standard output");
    }
    if (std::fflush(stdout) != 0) return input_error("cannot write to standard output");
    return exit_ok;
}

// The model named on the command line; "-" reads standard input.
ModelReadResult read_model(std::string const& name) {
    if (name != "-") return read_model_file(name);
    std::string const text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    if (std::cin.bad()) {
        ModelReadResult failed;
        failed.message = std::string(standard_input_name) + ": cannot read";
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
        generated = generate_network(model, progress);
    } catch (std::bad_alloc const&) {
        return watch.report();
    }
    // A network from a run in which an allocation failed cannot be trusted,
    // even when a lower layer caught the failure.
    if (watch.ran_out()) return watch.report();
    if (!generated.ok()) return input_error(name + ": " + generated.message);
    network = std::move(generated.network);
    return exit_ok;
}

int run(Options const& options) {
    Clock::time_point const start = Clock::now();
    // Checked first, so that a mistyped output costs no generation.
    ExportResult const checked = check_output_files(outputs_of(options), inputs_of(options));
    if (!checked.ok()) return input_error(checked.message);
    ModelReadResult read = read_model(options.model);
    if (!read.ok()) return input_error(read.message);
    std::unique_ptr<ReactionNetwork> network;
    int status = generate(options, *read.model, start, network);
    if (status != exit_ok) return status;
    // Simulated before anything is written, so that a failed run writes nothing.
    qrtnet::SimulationOutcome simulated;
    if (!options.simulation.method.empty()) {
        simulated = qrtnet::simulate_network(options.simulation, *read.model, *network, options.quiet,
                                             options.progress_interval);
        if (!simulated.message.empty()) return input_error(printable(options.model) + ": " + simulated.message);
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
    Options options;
    std::string const fault = parse_arguments(argc, argv, options);
    if (!fault.empty()) return usage_error(fault);
    if (options.help) {
        std::fputs(usage_text, stdout);
        std::fputs(qrtnet::simulation_usage, stdout);
        return exit_ok;
    }
    clean_up_on_signals();
    return run(options);
}
