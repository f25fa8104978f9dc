// qrtnet's options, listed once. CLI11 reads the arguments against the list
// and writes the help from it; every value is then checked here in the
// order it was given (so the first fault on the line is the one reported)
// by the same functions that name the option in their messages. Values are
// taken as text by CLI11 and checked here rather than by CLI11's
// validators, so that each message says what the option needs and what it
// got ("option --points needs a whole number from 1 to 100000000, not '0'").

#include "command_line.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

namespace QRTcore::qrtnet {

namespace {

// Tells Parser::apply where an option's value goes: a general value to set_general and a general
// flag to `quiet`, a simulation value or flag to the setters that fill Options::simulation. It is
// separate from the help group, since the four simulation groups all carry Part::simulation.
enum class Part { general, simulation };

// One option: CLI11's name list, the name of its value (empty for a flag),
// the help group it is shown in, its help, and which settings it belongs to.
struct OptionEntry {
    char const* names;
    // Also the test for a flag, made both where the options are built and where they are applied:
    // an empty string means the option takes no argument.
    char const* value;
    char const* group;
    char const* help;
    Part part;
};

char const* const general = "Options";
char const* const simulation = "Simulation (after generation; the network is written as above)";
char const* const ode = "ODE runs (--simulate ode)";
char const* const ssa = "Stochastic runs (--simulate ssa)";
char const* const nf = "Network-free runs (--simulate nf)";

// Parser keeps pointers to these entries, so the list has to outlive it. Adding a general entry
// takes more than a line here: apply() sets `quiet` for a general flag whatever its name, and
// set_general() takes a general value it does not know by name for the SBML file name.
OptionEntry const option_list[] = {
    {"-o,--out", "FILE", general, "write the network text to FILE, not standard output", Part::general},
    {"-s,--sbml", "FILE", general, "also write the network as SBML Level 3 Version 1 to FILE", Part::general},
    {"-q,--quiet", "", general, "print no progress and no summary (errors still show)", Part::general},
    {"-j,--threads", "N", general,
     "generate on N threads (default 1; 0: one per core); the network is the same for every N",
     Part::general},
    {"-p,--progress", "SECONDS", general,
     "report progress at most this often, from this long after the start (default 1; 0 reports every step)",
     Part::general},
    {"--simulate", "ode|ssa|nf", simulation,
     "integrate the mass-action equations (CVODE) or run exact stochastic simulations of the network; nf: "
     "exact stochastic simulations that fire the rules on the molecules themselves, generating no network "
     "(for models whose networks are too large or infinite; reports the model's observables, writes only "
     "--results)",
     Part::simulation},
    {"--t-end", "T", simulation, "simulate from time 0 to T (needed with --simulate)", Part::simulation},
    {"--points", "N", simulation, "report at N evenly spaced times after 0 (default 100)", Part::simulation},
    {"--results", "FILE", simulation,
     "write the time courses to FILE (needed with --simulate): a header line, then one line per time; "
     "written whole or not at all",
     Part::simulation},
    {"--format", "tsv|csv", simulation, "the results' format (default: csv for a FILE ending in .csv, tsv otherwise)",
     Part::simulation},
    {"--species", "", simulation,
     "report every species after the model's observables (a model without observables reports its species)",
     Part::simulation},
    {"--digits", "N", simulation, "significant digits of the values (1 to 17, default 9)", Part::simulation},
    {"--volume", "LITRES", simulation,
     "amounts are concentrations (molar) in this volume, whatever the model's [units] say; without it the "
     "model's [units] hold (counts if it has none); stochastic runs convert concentrations to counts",
     Part::simulation},
    {"--scan", "NAME=FROM:TO:COUNT[:log]", simulation,
     "simulate once per value of parameter NAME (a number in the model), COUNT values from FROM to TO, evenly "
     "spaced (log: in their logarithms; FROM, TO > 0); parameters given by expressions, amounts and rates "
     "follow. The results hold one line per value: NAME, then each column's value at --t-end",
     Part::simulation},
    {"--rtol", "X", ode, "relative tolerance (default 1e-6)", Part::simulation},
    {"--atol", "X", ode, "absolute tolerance (default 1e-9)", Part::simulation},
    {"--steady-state", "", ode,
     "stop at the first reported time where the system is steady (every species changes by less than its "
     "tolerance per unit time)",
     Part::simulation},
    {"--runs", "R", ssa, "an ensemble of R runs (default 1): mean and 5%, 50% and 95% quantiles per column; "
     "also with --simulate nf",
     Part::simulation},
    {"--seed", "S", ssa, "seed of the first run, 0 to 2^64-1 (default 1); run i uses S + i; also with "
     "--simulate nf", Part::simulation},
    {"--method", "direct|composition|auto", ssa,
     "event selection (default auto: direct up to 128 reactions, composition-rejection above)", Part::simulation},
    {"--max-molecules", "N", nf,
     "refuse events that would leave a complex of more than N molecules (a guard, never needed for "
     "correctness; such a run is the network run capped at N molecules per species)",
     Part::simulation},
};

char const* const description =
    "Reads a model (\"-\" reads it from standard input), generates its reaction\n"
    "network and writes it as network text (docs/network_format.md) to standard\n"
    "output or FILE; on request simulates it.";

// Broken into lines by hand, because WrappingFormatter wraps only the options' own help.
char const* const footer =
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
    "read, generated or simulated; 2 usage error (the command line); 3 memory ran\n"
    "out; 4 an output cannot be written; 130 a simulation was interrupted\n"
    "(Ctrl-C). Whenever the status is not 0, no file was created or changed (a\n"
    "device or stream named as an output may have been written).\n";

// Reads a non-negative number of seconds; false if `text` is not one.
bool read_seconds(std::string const& text, double& seconds) {
    char* end = nullptr;
    // strtod reports a number out of range only through errno and does not clear it on success, so
    // a value left by an earlier call would be taken for a fault.
    errno = 0;
    seconds = std::strtod(text.c_str(), &end);
    // For empty text `end` already points at the terminator, so only the first test keeps "" from
    // reading as 0. "5s" stops at the 's' and is refused; "nan" fails the comparison with 0, and
    // "inf" the one with 1e9. `seconds` has been overwritten even when the result is false.
    return !text.empty() && *end == '\0' && errno == 0 && seconds >= 0 && seconds < 1e9;
}

// Stores one general value and returns an empty string, or returns the message that says what was
// wrong with it. `name` is the long form whichever form was typed, and a name that is neither
// --progress nor --threads is a file option.
std::string set_general(std::string const& name, std::string const& value, Options& options) {
    if (name == "--progress") {
        if (read_seconds(value, options.progress_interval)) return {};
        return "option " + name + " needs a number of seconds, not '" + value + "'";
    }
    if (name == "--threads") {
        char* end = nullptr;
        errno = 0;
        // Base 10 keeps "010" at ten rather than octal eight. strtoull accepts a minus sign and
        // negates in unsigned arithmetic, which could turn a negative number into a small positive
        // one, so a leading '-' is tested for by itself below.
        unsigned long long const threads = std::strtoull(value.c_str(), &end, 10);
        // At most 4096: a thread count beyond any machine's is a typing slip.
        if (value.empty() || value[0] == '-' || *end != '\0' || errno != 0 || threads > 4096) {
            return "option " + name + " needs a whole number of threads from 0 to 4096, not '" + value + "'";
        }
        options.threads = static_cast<std::size_t>(threads);
        return {};
    }
    // An empty string in `out` or `sbml` stands for an option that was not given (main then writes
    // the network text to standard output), so an empty name cannot be stored as a value.
    if (value.empty()) return "option " + name + " needs a file name";
    (name == "--out" ? options.out : options.sbml) = value;
    return {};
}

// CLI11's help, its descriptions wrapped to 80 columns beside the names
// (CLI11 2.1 writes each on one line, however long).
class WrappingFormatter : public CLI::Formatter {
public:
    // The column where descriptions start, which leaves 50 of the 80 columns for their words.
    static constexpr std::size_t name_width = 30;
    static constexpr std::size_t line_width = 80;

    // Goes through the virtual make_option for each entry, so that the wrapping below applies to
    // the positional model argument as well as to the options.
    std::string make_group(std::string group, bool is_positional, std::vector<CLI::Option const*> opts) const override {
        std::string out = (is_positional ? "\n" : "") + group + ":\n";
        for (CLI::Option const* option : opts) out += make_option(option, is_positional);
        return is_positional ? out + "\n" : out;
    }

    std::string make_description(CLI::App const* app) const override {
        return CLI::Formatter::make_description(app) + "\n";
    }

    // Lays out the names, then fills lines with the description word by word. Names of up to 28
    // columns, indent included, share a line with the first words. "  --scan
    // NAME=FROM:TO:COUNT[:log]" takes 33, so it gets a line of its own and the description starts
    // on the next.
    std::string make_option(CLI::Option const* option, bool is_positional) const override {
        std::string line = "  " + make_option_name(option, is_positional) + make_option_opts(option);
        std::string out;
        if (line.size() + 2 > name_width) {
            out = line + "\n";
            line.clear();
        }
        std::string word;
        // A word is placed only when the space after it is met; the added space brings out the
        // last one.
        std::string const desc = make_option_desc(option) + " ";
        for (char c : desc) {
            if (c != ' ') {
                word += c;
                continue;
            }
            // Runs of spaces give empty words, which are skipped, so they shrink to one space.
            if (word.empty()) continue;
            // True while the line holds no description word yet, since the first one takes it past
            // column 30. Such a line is not broken, so a word too long for the columns left is
            // written over the edge instead of leaving an empty line before it.
            bool const fresh = line.size() <= name_width;
            // The 1 is the space before the word: at 75 columns a word of 4 still fits (80), while
            // one of 5 (81) starts a new line.
            if (!fresh && line.size() + 1 + word.size() > line_width) {
                out += line + "\n";
                line.clear();
            }
            if (line.size() < name_width) line.resize(name_width, ' ');
            else line += ' ';
            line += word;
            word.clear();
        }
        return out + line + "\n";
    }
};

// The app, its options made from the list, each with its entry.
struct Parser {
    CLI::App app{description, "qrtnet"};
    // Holds only options from the list. The model argument and --help are absent, which is how
    // apply() knows to pass over them.
    std::map<CLI::Option const*, OptionEntry const*> entry_of;
    // CLI11 writes the positional argument here through a reference taken in the constructor, so
    // this must stay in place as long as `app` is used.
    std::string model;

    Parser() {
        // Unknown options and surplus arguments are collected instead of thrown as errors;
        // read_command_line then words the message for them.
        app.allow_extras();
        app.formatter(std::make_shared<WrappingFormatter>());
        app.footer(footer);
        app.set_help_flag("-h,--help", "show this help");
        // Not marked as required: a missing model leaves the string empty, and read_command_line
        // reports that after the options have been checked.
        app.add_option("MODEL", model, "the model file (TOML; docs/model_format.md), or - for standard input")
            ->type_name("")
            ->expected(1);
        for (OptionEntry const& entry : option_list) {
            // No variable is bound to an option, so CLI11 keeps the raw text, which apply()
            // fetches through results().
            CLI::Option* option = *entry.value == '\0' ? app.add_flag(entry.names, entry.help)
                                                        : app.add_option(entry.names, entry.help)
                                                              ->type_name(entry.value)
                                                              ->expected(1)
                                                              ->take_all();
            // Repeats are refused below, by name, not merged by CLI11.
            if (*entry.value == '\0') option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            option->group(entry.group);
            entry_of[option] = &entry;
        }
    }

    // The values in the order given; a repeat is refused rather than letting
    // the last one win: "--out a --out b" writing only b would drop what the
    // first asked for unnoticed.
    std::string apply(Options& options) const {
        std::set<CLI::Option const*> given;
        std::map<CLI::Option const*, std::size_t> taken;
        for (CLI::Option const* option : app.parse_order()) {
            auto const found = entry_of.find(option);
            if (found == entry_of.end()) continue;  // the model, read below
            OptionEntry const& entry = *found->second;
            // The long name even when the short one was typed: "-j 4" arrives as "--threads", the
            // spelling that the setters compare with.
            std::string const name = option->get_name();
            bool const flag = *entry.value == '\0';
            // Only options with a value are refused as repeats; "-q -q" just sets `quiet` again.
            if (!flag && !given.insert(option).second) return "option " + name + " is given twice";
            std::string fault;
            if (flag && entry.part == Part::general) {
                options.quiet = true;  // --quiet: the one general flag besides --help
            } else if (flag) {
                set_simulation_flag(name, options.simulation);
            } else {
                // operator[] starts an option's count at 0, so its first appearance reads
                // results()[0].
                std::string const& value = option->results()[taken[option]++];
                fault = entry.part == Part::general ? set_general(name, value, options)
                                                   : set_simulation_value(name, value, options.simulation);
            }
            // Values before the faulty one are already stored in `options`, so a caller must look
            // at the fault before using them. For "--threads x --progress y" the message is about
            // --threads.
            if (!fault.empty()) return fault;
        }
        return {};
    }
};

// CLI11's own message for an option left without a value is
// "NAME: 1 required TYPE missing"; the name is what it needs.
std::string missing_value(CLI::ArgumentMismatch const& error) {
    // "--out: 1 required FILE missing" becomes "option --out needs a value". Without a colon,
    // find() returns npos and the whole text is kept.
    std::string const text = error.what();
    return "option " + text.substr(0, text.find(':')) + " needs a value";
}

}  // namespace

// Parses, then looks at the leftover arguments, the values, the model name and last the simulation
// settings as a whole, returning at the first fault. `options` is meaningful only when both
// `fault` and `help` are empty.
CommandLine read_command_line(int argc, char const* const* argv) {
    CommandLine line;
    try {
        Parser parser;
        try {
            // CallForHelp and ArgumentMismatch both derive from ParseError, so their handlers have
            // to come before its own; otherwise a request for help would be reported as a fault.
            parser.app.parse(argc, argv);
        } catch (CLI::CallForHelp const&) {
            line.help = parser.app.help();
            return line;
        } catch (CLI::ArgumentMismatch const& error) {
            line.fault = missing_value(error);
            return line;
        } catch (CLI::ParseError const& error) {
            line.fault = error.what();
            return line;
        }
        for (std::string const& extra : parser.app.remaining()) {
            // A lone "-" names standard input and is no option, hence the test on the size:
            // "model.toml -" is reported as a second model.
            if (extra.size() > 1 && extra[0] == '-') {
                line.fault = "unknown option '" + extra + "'";
            } else {
                // If the model name itself is empty, the extra argument is passed over here and
                // the check for a missing model below reports the fault.
                line.fault = parser.model.empty() ? "" : "only one model file, not also '" + extra + "'";
            }
            if (!line.fault.empty()) return line;
        }
        line.fault = parser.apply(line.options);
        if (!line.fault.empty()) return line;
        line.options.model = parser.model;
        if (line.options.model.empty()) {
            line.fault = "no model file given";
            return line;
        }
        // Left until every option has been applied, because settings that depend on each other may
        // be given in any order.
        line.fault = check_simulation_options(line.options.simulation, line.options.out, line.options.sbml);
    } catch (std::exception const& error) {
        // Catches what the inner handlers do not, such as an exception while the parser is built
        // or the values are checked, and turns it into an ordinary fault for the caller.
        line.fault = std::string("cannot read the command line: ") + error.what();
    }
    return line;
}

}  // namespace QRTcore::qrtnet
