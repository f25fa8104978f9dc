// qrtnet's simulation: options read and checked before anything runs, the
// run itself (interruptible with Ctrl-C), and the results' text, which the
// program writes only after the whole run succeeded.

#include "simulation_options.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <memory>
#include <vector>

#include "qrtcore/network_free.h"
#include "qrtcore/model_simulation.h"

namespace QRTcore::qrtnet {

namespace {

using Clock = std::chrono::steady_clock;

// Set by SIGINT while a simulation runs; lock-free, so safe in a handler.
std::atomic<bool> interrupted{false};
// The build stops on a platform where this flag would need a lock: a handler that interrupts the
// thread holding such a lock could wait on it forever.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { interrupted.store(true); }

// SIGINT sets `interrupted` while this lives; the previous handler is back
// afterwards, also when the run ends by an exception.
class InterruptHandled {
public:
    // std::signal returns the handler it replaces, so installing and saving are one step. The
    // constructor leaves `interrupted` as it is, so callers clear the flag first, or a Ctrl-C from
    // an earlier run would stop the new one.
    InterruptHandled() : previous(std::signal(SIGINT, on_interrupt)) {}
    ~InterruptHandled() { std::signal(SIGINT, previous); }
    InterruptHandled(InterruptHandled const&) = delete;
    InterruptHandled& operator=(InterruptHandled const&) = delete;

private:
    // May be SIG_DFL or SIG_IGN rather than a real function, so hand it back to std::signal and do
    // not call it.
    void (*previous)(int);
};

// Accepts the text when strtod consumes all of it and the result is finite: "2.5e3" gives 2500,
// while "2s" leaves `end` on the s and fails. `value` is overwritten even when the answer is
// false.
bool read_number(std::string const& text, double& value) {
    char* end = nullptr;
    // strtod reports a number out of range through errno but does not clear it on success, so a
    // leftover error would reject good text.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // Empty text needs its own test, because strtod then leaves `end` on the terminator, which
    // looks like a complete parse of 0. The isfinite test turns away "inf" and "nan", which strtod
    // reads without an error.
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(value);
}

// A whole number written in decimal digits only (no sign, no blank).
bool read_whole(std::string const& text, std::uint64_t& value) {
    // strtoull by itself would skip leading blanks and take a sign, turning "-1" into the largest
    // value, so the characters are checked first. That leaves overflow as the one failure for
    // errno to show: 18446744073709551616 is one too many.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    value = std::strtoull(text.c_str(), nullptr, 10);
    return errno == 0;
}

// Builds the message shared by the setters. They return an empty string for success and this text
// for a refusal, so the caller tests for empty.
std::string needs(std::string const& name, char const* what, std::string const& value) {
    return "option " + name + " needs " + what + ", not '" + value + "'";
}

// The parsed number lands in `target` before the sign is tested, so a refused value such as -1
// stays there. The caller has to stop on a message and not go on with the options.
std::string set_positive(std::string const& name, std::string const& value, double& target) {
    if (read_number(value, target) && target > 0) return {};
    return needs(name, "a positive number", value);
}

// Unlike set_positive, this parses into a local and leaves `target` untouched when the value is
// refused. Zero is refused too, so a default of 0, as for `max_molecules`, keeps meaning that the
// option was not given.
std::string set_count(std::string const& name, std::string const& value, std::size_t& target) {
    std::uint64_t count = 0;
    // At most 10^8: a table of more rows or runs would not fit in memory anyway.
    if (read_whole(value, count) && count > 0 && count <= 100000000) {
        target = static_cast<std::size_t>(count);
        return {};
    }
    return needs(name, "a whole number from 1 to 100000000", value);
}

// Remembers the name of the latest option in each group, not its value, so that
// check_simulation_options can name it in a message. The options may come in any order, which is
// why a conflict with the method cannot be judged here.
void note_given(std::string const& name, SimulationOptions& options) {
    if (name == "--runs" || name == "--seed") {
        options.stochastic_only_given = name;
    } else if (name == "--method") {
        options.ssa_only_given = name;
    } else if (name == "--rtol" || name == "--atol" || name == "--steady-state") {
        options.ode_only_given = name;
    } else if (name == "--max-molecules") {
        options.nf_only_given = name;
    }
    // --simulate is left out because `any_given` serves to complain about simulation options that
    // appear without it.
    if (name != "--simulate") options.any_given = name;
}

// "NAME=FROM:TO:COUNT[:log]".
std::string set_scan(std::string const& value, ScanRange& scan) {
    std::string const form = "NAME=FROM:TO:COUNT or NAME=FROM:TO:COUNT:log";
    // The first '=' ends the name, and the colons are searched for after it. For "k=1:10:5:log"
    // the name is "k" and the parts are "1", "10", "5" and "log".
    std::size_t const equals = value.find('=');
    if (equals == std::string::npos || equals == 0) return needs("--scan", form.c_str(), value);
    std::vector<std::string> parts;
    std::size_t start = equals + 1;
    for (std::size_t colon; (colon = value.find(':', start)) != std::string::npos; start = colon + 1) {
        parts.push_back(value.substr(start, colon - start));
    }
    // The text after the last colon is a part as well. A trailing colon therefore adds an empty
    // part: "k=1:10:5:" has four, and the fourth is refused because it is not "log".
    parts.push_back(value.substr(start));
    std::uint64_t count = 0;
    scan.name = value.substr(0, equals);
    // The number of parts is checked first, since the later tests index into the vector.
    if (parts.size() < 3 || parts.size() > 4 || (parts.size() == 4 && parts[3] != "log") ||
        !read_number(parts[0], scan.from) || !read_number(parts[1], scan.to)) {
        return needs("--scan", form.c_str(), value);
    }
    if (!read_whole(parts[2], count) || count == 0 || count > 100000000) {
        return "option --scan needs a COUNT from 1 to 100000000, not '" + parts[2] + "'";
    }
    // A count above 0 is how the rest of the code knows that a scan was asked for, so 0 must not
    // get through.
    scan.count = static_cast<std::size_t>(count);
    scan.log = parts.size() == 4;
    // ScanRange::at takes the logarithm of both ends. A linear scan has no such limit and may also
    // run downwards, with FROM above TO.
    if (scan.log && !(scan.from > 0 && scan.to > 0)) return "option --scan: a log scale needs FROM and TO above 0";
    return {};
}

// Handles the options whose value is one of a few words. Whatever is neither --simulate nor
// --method is treated as --format, so a new option of this kind needs a branch of its own before
// the last one.
std::string set_choice(std::string const& name, std::string const& value, SimulationOptions& options) {
    if (name == "--simulate") {
        if (value != "ode" && value != "ssa" && value != "nf") return needs(name, "ode, ssa or nf", value);
        options.method = value;
    } else if (name == "--method") {
        if (value == "direct") options.ssa_method = SsaMethod::direct;
        else if (value == "composition") options.ssa_method = SsaMethod::composition_rejection;
        else if (value == "auto") options.ssa_method = SsaMethod::automatic;
        else return needs(name, "direct, composition or auto", value);
    } else {
        if (value != "tsv" && value != "csv") return needs(name, "tsv or csv", value);
        options.format = value == "csv" ? TableFormat::csv : TableFormat::tsv;
        // Records that the format was chosen explicitly, so that wants_csv does not go by the file
        // name.
        options.format_given = true;
    }
    return {};
}

// Progress reports at most once per interval, the first after one interval.
class SimulationProgressReporter {
public:
    SimulationProgressReporter(double interval, std::size_t runs, double end)
        : start(Clock::now()), interval(interval), runs(runs), end(end), next(interval) {}

    // Called by the simulation as it advances. `run` counts from 0 and is printed from 1, so run 0
    // of 3 shows as "run 1 of 3".
    void operator()(std::size_t run, double time) {
        double const now = std::chrono::duration<double>(Clock::now() - start).count();
        if (now < next) return;
        // The next report is timed from this one, not from when this one was due. With an interval
        // of 5 s and a call at 12.3 s the next comes at 17.3 s or later, so a long silent step is
        // not followed by a burst of reports.
        next = now + interval;
        std::fprintf(stderr, "qrtnet: run %zu of %zu, time %g of %g, %.2f s\n", run + 1, runs, time, end, now);
    }

private:
    Clock::time_point start;
    double interval;
    std::size_t runs;
    double end;
    double next;
};

// Used for a single run and for each scan point alike, so both treat the volume the same way. An
// `options.volume` of 0 means none was given and leaves the setting at its default.
ReactionSystemResult system_of(SimulationOptions const& options, Model const& model, ReactionNetwork const& network,
                               ModelValues const& values) {
    ModelRunSettings settings;
    if (options.volume > 0) settings.volume = options.volume;
    return model_reaction_system(model, network, values, std::move(settings));
}

std::string summary_of(SimulationOptions const& options, SimulationResult const& result,
                       ReactionSystem const& system, double seconds) {
    char text[256];
    std::string what = options.method;
    if (options.method == "ssa") {
        SsaOptions pinned;
        pinned.method = options.ssa_method;
        what += chosen_method(system, pinned) == SsaMethod::direct ? " (direct)" : " (composition-rejection)";
        if (options.runs > 1) what += ", " + std::to_string(options.runs) + " runs";
    }
    if (options.scan.count > 0) what += ", scanning " + options.scan.name;
    // In a scan the table's `times` hold the parameter's values, so the end time has to come from
    // the options there.
    std::snprintf(text, sizeof text, "qrtnet: %s to time %g: %zu rows of %zu columns in %.2f s", what.c_str(),
                  options.scan.count > 0 ? options.end_time : result.table.times.back(), result.table.rows(), result.table.columns.size(), seconds);
    std::string summary = text;
    if (options.steady_state) summary += result.steady_state ? "; steady state reached" : "; no steady state";
    return summary + "\n";
}

// Runs one simulation on a system that is already built. Any method other than "ode" runs as ssa
// here, so network-free options must go through simulate_without_network instead.
SimulationResult run_method(SimulationOptions const& options, ReactionSystem const& system,
                            SimulationProgress const& progress) {
    OutputTimes const times = OutputTimes::evenly_spaced(options.end_time, options.points);
    ColumnChoice choice;
    choice.species = options.species;
    if (options.method == "ode") {
        OdeOptions ode;
        ode.relative_tolerance = options.relative_tolerance;
        ode.absolute_tolerance = options.absolute_tolerance;
        ode.until_steady_state = options.steady_state;
        // The simulation gets a pointer to the flag, so a SIGINT that arrives during the run is
        // visible to it. The flag must have been cleared before this call.
        ode.stop = &interrupted;
        ode.progress = progress;
        return simulate_ode(system, times, choice, ode);
    }
    SsaOptions ssa;
    ssa.seed = options.seed;
    ssa.runs = options.runs;
    ssa.method = options.ssa_method;
    ssa.stop = &interrupted;
    ssa.progress = progress;
    return simulate_ssa(system, times, choice, ssa);
}

}  // namespace

// `name` must be a simulation option that takes a value: after the tests below, any name left over
// is taken for --results and its value stored as the file name.
std::string set_simulation_value(std::string const& name, std::string const& value, SimulationOptions& options) {
    note_given(name, options);
    if (name == "--simulate" || name == "--method" || name == "--format") return set_choice(name, value, options);
    if (name == "--t-end") return set_positive(name, value, options.end_time);
    if (name == "--scan") return set_scan(value, options.scan);
    if (name == "--rtol") return set_positive(name, value, options.relative_tolerance);
    if (name == "--atol") return set_positive(name, value, options.absolute_tolerance);
    if (name == "--volume") return set_positive(name, value, options.volume);
    if (name == "--points") return set_count(name, value, options.points);
    if (name == "--runs") return set_count(name, value, options.runs);
    if (name == "--max-molecules") return set_count(name, value, options.max_molecules);
    // Does not go through set_count, because 0 is a valid seed and the whole 64-bit range is
    // allowed.
    if (name == "--seed") {
        if (read_whole(value, options.seed)) return {};
        return needs(name, "a whole number from 0 to 18446744073709551615", value);
    }
    if (name == "--digits") {
        std::uint64_t digits = 0;
        // 17 significant digits are enough to write any double so that it reads back unchanged;
        // more would add nothing.
        if (!read_whole(value, digits) || digits < 1 || digits > 17) return needs(name, "a whole number from 1 to 17", value);
        options.digits = static_cast<int>(digits);
        return {};
    }
    // An empty `results` later means that --results was not given, so an empty name is refused
    // here with a clearer message.
    if (value.empty()) return "option " + name + " needs a file name";
    options.results = value;
    return {};
}

// The flag is noted after it has been recognised. An unknown name returns false and leaves
// `options` unchanged, so the caller can try it elsewhere.
bool set_simulation_flag(std::string const& name, SimulationOptions& options) {
    if (name == "--species") options.species = true;
    else if (name == "--steady-state") options.steady_state = true;
    else return false;
    note_given(name, options);
    return true;
}

// Returns the first problem found, so the order decides which message the user sees. Call it after
// the last option is read, as it relies on the names note_given collected.
std::string check_simulation_options(SimulationOptions const& options, std::string const& out,
                                     std::string const& sbml) {
    // Without --simulate nothing is to run, which is fine unless another simulation option was
    // given: --seed 5 alone yields "option --seed needs --simulate".
    if (options.method.empty()) {
        return options.any_given.empty() ? std::string() : "option " + options.any_given + " needs --simulate";
    }
    // set_positive accepts nothing at or below 0, so the default of 0 shows that --t-end was not
    // given.
    if (options.end_time <= 0) return "--simulate needs --t-end";
    if (options.results.empty()) return "--simulate needs --results";
    if (options.method == "ode" && !options.stochastic_only_given.empty()) {
        return "option " + options.stochastic_only_given + " applies to --simulate ssa or nf";
    }
    if (options.method != "ssa" && !options.ssa_only_given.empty()) {
        return "option " + options.ssa_only_given + " applies to --simulate ssa";
    }
    if (options.method != "ode" && !options.ode_only_given.empty()) {
        return "option " + options.ode_only_given + " applies to --simulate ode";
    }
    if (options.method != "nf" && !options.nf_only_given.empty()) {
        return "option " + options.nf_only_given + " applies to --simulate nf";
    }
    if (options.method == "nf") {
        if (options.scan.count > 0) return "option --scan applies to --simulate ode or ssa";
        // A network-free run generates no network, so there is none to write.
        if (!out.empty()) return "--simulate nf generates no network: --out has nothing to write";
        if (!sbml.empty()) return "--simulate nf generates no network: --sbml has nothing to write";
    }
    // An empty `out` or `sbml` cannot match, because an empty `results` was refused above.
    if (options.results == out) return "--results and --out name the same file";
    if (options.results == sbml) return "--results and --sbml name the same file";
    return {};
}

double ScanRange::at(std::size_t i) const {
    // With a single point the fraction below would be 0 divided by 0, so that point is FROM.
    if (count == 1) return from;
    double const fraction = static_cast<double>(i) / static_cast<double>(count - 1);
    // Equal steps in the logarithm are equal ratios between points: from 1 to 100 in 3 points, the
    // middle one has fraction 0.5 and gives 10, where the linear scale gives 50.5.
    if (log) return std::exp(std::log(from) + fraction * (std::log(to) - std::log(from)));
    return from + fraction * (to - from);
}

namespace {

// One simulation per point of the scan, its last row kept: the table has
// one row per point, keyed by the parameter's value.
SimulationResult run_scan(SimulationOptions const& options, Model const& model, ReactionNetwork const& network,
                          SimulationProgress const& progress,
                          std::string& where) {
    SimulationResult scan;
    scan.table.first_column = options.scan.name;
    for (std::size_t i = 0; i < options.scan.count; ++i) {
        double const value = options.scan.at(i);
        char text[64];
        // The prefix ends in a colon and a blank, because simulate puts it straight before the
        // message, as in "simulation failed: at k = 0.5: ...".
        std::snprintf(text, sizeof text, " = %g: ", value);
        where = "at " + options.scan.name + text;
        // Each point gets fresh values and a newly built system, while the network is shared by
        // all points. A refusal here ends the scan as a usage fault, and the cleared `where` makes
        // simulate begin its message with "cannot scan: ".
        ModelValues const values = model_values_with(model, options.scan.name, value);
        if (!values.ok()) {
            scan.message = values.message;
            scan.kind = FaultKind::usage;
            where.clear();
            return scan;
        }
        ReactionSystemResult built = system_of(options, model, network, values);
        SimulationResult point;
        point.message = built.message;
        // A system that could not be built puts its message into `point`, so the run is skipped
        // and the one test below covers both failures.
        if (point.ok()) point = run_method(options, built.system, progress);
        if (!point.ok()) {
            scan.message = point.message;
            scan.kind = point.kind;
            // `where` keeps its text on this path, so that the message tells which point failed.
            // The rows collected so far stay in `scan`, but simulate does not write a failed
            // result.
            return scan;
        }
        SimulationTable const& table = point.table;
        scan.table.columns = table.columns;
        scan.table.times.push_back(value);
        // The values lie row after row in one vector, so the last row is its last `columns.size()`
        // entries: with 3 columns and 100 rows, entries 297 to 299. The table must have at least
        // one row.
        auto const last = table.values.end() - static_cast<std::ptrdiff_t>(table.columns.size());
        scan.table.values.insert(scan.table.values.end(), last, table.values.end());
    }
    where.clear();
    return scan;
}

}  // namespace

namespace {

// An explicit --format wins; otherwise a name ending in ".csv", in lower case, selects CSV. The
// length is tested first because the start position, size minus 4, would wrap around for a shorter
// name.
bool wants_csv(SimulationOptions const& options) {
    return options.format_given ? options.format == TableFormat::csv
                                : options.results.size() >= 4 &&
                                      options.results.compare(options.results.size() - 4, 4, ".csv") == 0;
}

SimulationOutcome simulate_network_free_model(SimulationOptions const& options, Model const& model, bool quiet,
                                              double progress_interval) {
    SimulationOutcome outcome;
    Clock::time_point const start = Clock::now();
    NetworkFreeModel const run_model =
        network_free_model(model, options.volume > 0 ? std::optional<double>(options.volume) : std::nullopt);
    SimulationProgressReporter reporter(progress_interval, options.runs, options.end_time);
    NetworkFreeOptions run_options;
    run_options.seed = options.seed;
    run_options.runs = options.runs;
    run_options.max_molecules_per_complex = options.max_molecules;
    run_options.stop = &interrupted;
    // Passed by reference so that the reporter's `next` is kept in one place and not in a copy.
    // The reporter is a local of this function and outlives the run.
    if (!quiet) run_options.progress = std::ref(reporter);
    ColumnChoice choice;
    choice.species = options.species;
    // Cleared before the handler is installed: the other way round, a Ctrl-C arriving between the
    // two steps would be wiped out.
    interrupted.store(false);
    InterruptHandled const handled;
    SimulationResult const result = simulate_network_free(
        run_model, OutputTimes::evenly_spaced(options.end_time, options.points), choice, run_options);
    if (!result.ok()) {
        outcome.message = "simulation failed: " + result.message;
        outcome.kind = result.diagnostic().kind;
        return outcome;
    }
    outcome.text = table_text(result.table, wants_csv(options) ? TableFormat::csv : TableFormat::tsv, options.digits);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char text[256];
    // The temporary string behind c_str() lives until the end of this whole call, long enough for
    // snprintf to read it.
    std::snprintf(text, sizeof text, "qrtnet: nf%s to time %g: %zu rows of %zu columns, %llu events in %.2f s\n",
                  options.runs > 1 ? (", " + std::to_string(options.runs) + " runs").c_str() : "",
                  result.table.times.back(), result.table.rows(), result.table.columns.size(),
                  static_cast<unsigned long long>(result.counts.events), seconds);
    outcome.summary = text;
    return outcome;
}

SimulationOutcome simulate(SimulationOptions const& options, Model const& model, ReactionNetwork const& network,
                           bool quiet, double progress_interval) {
    SimulationOutcome outcome;
    Clock::time_point const start = Clock::now();
    ReactionSystemResult built;
    // A scan skips this, since run_scan builds a system for each point from that point's values;
    // `built` then stays as it was default-constructed.
    if (options.scan.count == 0) built = system_of(options, model, network, model_values(model));
    if (!built.ok()) {
        outcome.message = "cannot simulate: " + built.message;
        outcome.kind = FaultKind::usage;
        return outcome;
    }
    // The run count matters to ssa alone; an ode simulation is reported as run 1 of 1.
    SimulationProgressReporter reporter(progress_interval, options.method == "ssa" ? options.runs : 1,
                                        options.end_time);
    SimulationProgress progress;
    // All points of a scan report through this one object, so the interval holds across the scan
    // and does not start anew at each point.
    if (!quiet) progress = std::ref(reporter);
    interrupted.store(false);
    InterruptHandled const handled;
    std::string where;
    SimulationResult result = options.scan.count == 0
                                  ? run_method(options, built.system, progress)
                                  : run_scan(options, model, network, progress, where);
    if (!result.ok()) {
        // A scan that fails with `where` empty was refused over the parameter's value; otherwise a
        // simulation failed, and `where` names the scan point if there is one.
        outcome.message = (where.empty() && options.scan.count > 0 ? "cannot scan: " : "simulation failed: ") + where +
                          result.message;
        outcome.kind = result.diagnostic().kind;
        return outcome;
    }
    outcome.text = table_text(result.table, wants_csv(options) ? TableFormat::csv : TableFormat::tsv, options.digits);
    double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.summary = summary_of(options, result, built.system, seconds);
    return outcome;
}

}  // namespace

namespace {

SimulationOutcome failed_by(std::exception const& error) {
    SimulationOutcome outcome;
    outcome.message = std::string("cannot simulate: ") + error.what();
    // The pointer form of dynamic_cast yields null for other types instead of throwing. Running
    // out of memory thus gets its own kind, and every other exception counts as a usage fault.
    outcome.kind = dynamic_cast<std::bad_alloc const*>(&error) ? FaultKind::memory : FaultKind::usage;
    return outcome;
}

}  // namespace

SimulationOutcome simulate_network(SimulationOptions const& options, Model const& model,
                                   ReactionNetwork const& network, bool quiet, double progress_interval) {
    // By the time the catch block runs, unwinding has destroyed the InterruptHandled in simulate,
    // so the previous SIGINT handler is already back. Exceptions not derived from std::exception
    // pass through to the caller.
    try {
        return simulate(options, model, network, quiet, progress_interval);
    } catch (std::exception const& error) {  // memory, or laws that cannot be built
        return failed_by(error);
    }
}

SimulationOutcome simulate_without_network(SimulationOptions const& options, Model const& model, bool quiet,
                                           double progress_interval) {
    try {
        return simulate_network_free_model(options, model, quiet, progress_interval);
    } catch (std::exception const& error) {
        return failed_by(error);
    }
}

}  // namespace QRTcore::qrtnet
