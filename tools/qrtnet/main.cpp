// qrtnet: reads a model file, generates its reaction network and writes it
// as network text and, on request, as SBML; on request simulates it
// (simulation_options.h).
//
// Exit status: 0 on success (a reached limit is reported, not an error),
// 1 when the model cannot be read or generated, the simulation fails or a
// file cannot be written (then no file is written), 2 on a usage error.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qrtcore/model.h"
#include "qrtcore/network_export.h"
#include "simulation_options.h"

namespace {

using namespace QRTcore;
using Clock = std::chrono::steady_clock;

constexpr int exit_ok = 0;
constexpr int exit_input = 1;
constexpr int exit_usage = 2;

char const* const usage_text =
    "usage: qrtnet MODEL.toml [--out FILE] [--sbml FILE] [--quiet] [--progress SECONDS]\n"
    "              [--simulate ode|ssa --t-end T --results FILE ...]\n"
    "\n"
    "Reads a model, generates its reaction network and writes it as network text\n"
    "(docs/network_format.md) to standard output or FILE.\n"
    "\n"
    "  -o, --out FILE          write the network text to FILE, not standard output\n"
    "  -s, --sbml FILE         also write the network as SBML Level 3 Version 1 to FILE\n"
    "  -q, --quiet             print no progress and no summary (errors still show)\n"
    "  -p, --progress SECONDS  report progress at most this often, from this long\n"
    "                          after the start (default 1; 0 reports every step)\n"
    "  -h, --help              show this help\n"
    "\n"
    "Progress and the closing summary (species, reactions, limits reached, reactions\n"
    "dropped) go to standard error. Exit status: 0 success, also when a limit was\n"
    "reached; 1 the model cannot be read, the simulation fails (also when\n"
    "interrupted with Ctrl-C) or a file cannot be written (nothing is written);\n"
    "2 usage error.\n"
    "\n";

struct Options {
    std::string model;
    std::string out;
    std::string sbml;
    bool quiet = false;
    bool help = false;
    double progress_interval = 1.0;
    qrtnet::SimulationOptions simulation;
};

int usage_error(std::string const& what) {
    std::fprintf(stderr, "qrtnet: %s\nTry 'qrtnet --help'.\n", what.c_str());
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

// Stores `value` of the option `name` (one that takes a value).
std::string set_value(std::string const& name, std::string const& value, Options& options) {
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
    if (!options.out.empty() && options.out == options.sbml) return "--out and --sbml name the same file";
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

int input_error(std::string const& message) {
    std::fprintf(stderr, "qrtnet: %s\n", message.c_str());
    return exit_input;
}

// Every export is made in memory before anything is written, and files are
// written together (network_export.h), so a fault leaves no file changed.
int write_outputs(Options const& options, Model const& model, ReactionNetwork const& network) {
    std::string text = network_text(model, network);
    std::vector<std::pair<std::filesystem::path, std::string>> files;
    if (!options.sbml.empty()) {
        ExportResult sbml = network_sbml(model, network);
        if (!sbml.ok()) return input_error(options.sbml + ": " + sbml.message);
        files.emplace_back(options.sbml, std::move(sbml.text));
    }
    if (!options.out.empty()) files.emplace_back(options.out, std::move(text));
    ExportResult written = write_files(files);
    if (!written.ok()) return input_error(written.message);
    if (options.out.empty() && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        return input_error("cannot write to standard output");
    }
    if (std::fflush(stdout) != 0) return input_error("cannot write to standard output");
    return exit_ok;
}

int run(Options const& options) {
    Clock::time_point const start = Clock::now();
    ModelReadResult read = read_model_file(options.model);
    if (!read.ok()) return input_error(read.message);
    ProgressReporter reporter(start, options.progress_interval);
    std::function<void(NetworkProgress const&)> progress;
    if (!options.quiet) progress = std::ref(reporter);
    NetworkResult generated = generate_network(*read.model, progress);
    if (!generated.ok()) return input_error(options.model + ": " + generated.message);
    // Simulated before anything is written, so that a failed run writes nothing.
    bool const simulating = !options.simulation.method.empty();
    qrtnet::SimulationOutcome simulated;
    if (simulating) {
        simulated = qrtnet::simulate_network(options.simulation, *read.model, *generated.network, options.quiet,
                                             options.progress_interval);
        if (!simulated.message.empty()) return input_error(options.model + ": " + simulated.message);
    }
    int status = write_outputs(options, *read.model, *generated.network);
    if (status == exit_ok && simulating) {
        std::string const fault = write_file_atomically(options.simulation.results, simulated.text);
        if (!fault.empty()) status = input_error(fault);
    }
    if (status == exit_ok && !options.quiet) {
        print_summary(*generated.network, seconds_since(start));
        std::fputs(simulated.summary.c_str(), stderr);
    }
    return status;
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
    return run(options);
}
