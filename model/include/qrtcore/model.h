#pragma once

// Models read from TOML text: parameters, molecule types, seed species with
// their amounts, observables, functions, rules with their rates, and limits
// on generation. docs/model_format.md is the file's reference; in short:
//
//   [parameters]     name = number | "expression of other parameters"
//   [molecules]      name = "declaration"            (molecule_declarations.h)
//   [species]        "QRT2 text" = amount            (number, name or expression)
//   [observables]    name = { molecules = "pattern" | ["pattern", ...] }
//                    name = { species = patterns [, at_least = n] [, at_most = n] }
//                    name = { species = patterns, exactly = n }      (observable.h)
//   [functions]      name = "expression of parameters, observables, functions, t"
//   [[rules]]        [name = "..."], rule = "...", rates = ["forward", "reverse"]
//   [limits]         rounds, molecules, species, reactions = non-negative integer
//                    molecules_per_type = { Name = non-negative integer }
//   [units]          amounts = "counts" | "concentrations"
//                    volume = litres (number or expression; concentrations only)
//
// Every section is optional; any other section or key is refused, so that a
// misspelt name never passes unnoticed. Entries keep the order of the file.
//
// Choices made here:
// - Parameters may refer to each other in any order, but not in a cycle.
//   Their names are a letter or "_" then letters, digits or "_", and not a
//   built-in function or constant of the expressions (sin, _pi...). The
//   constants _pi and _e have full double precision.
// - Numbers are read as doubles: an integer beyond 2^53 takes the nearest
//   one (10^17 exactly); one beyond 64 bits is refused by the TOML reader.
// - Expressions are read with blanks removed, and kept so: the value always
//   matches the text an export writes. They hold no control character (tabs
//   count as blanks).
// - Amounts and rate constants must be finite and not negative.
// - A molecule's key must be the name its declaration declares.
// - Seeds must be connected species, each given once (by canonical label),
//   and species in full: no pattern form ("!+", "!?", "~?"), and every site
//   its molecule declares written down. A seed that leaves a site out is
//   refused, not completed: what the file says is the whole species. A site
//   written without a state takes its declared default label.
// - Rule names carry no blank, control byte or QRT2 punctuation, and every
//   name, the "_reverse" of a reversible rule included, is used once. A rule
//   without a name is named "rule" and its place among the rules ("rule2").
// - Messages show control bytes as "\xhh".
// - Parameters, observables and functions share one set of names, each used
//   once; "t" names the time and nothing else.
// - [units] without `amounts` is refused, and so are concentrations without
//   a volume (a stochastic run could not count molecules) and a volume with
//   counts (it would change nothing, so it is likely a mistake). A model
//   without [units] states counts.
// - A rate that names an observable, a function or t is functional: it is
//   evaluated as the amounts change (network_kinetics.h), and each reaction
//   of the rule runs at that value times its multiplicity times its
//   reactants' amounts, as for mass action.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qrtcore/diagnostic.h"
#include "qrtcore/molecule_declarations.h"
#include "qrtcore/network.h"
#include "qrtcore/observable.h"
#include "qrtcore/pattern_graph.h"
#include "qrtcore/rule.h"

namespace QRTcore {

/// One named parameter of a model.
struct ModelParameter {
    /// Its name: a letter or "_", then letters, digits and "_".
    std::string name;
    /// Its value as written: a number's text or an expression.
    std::string expression;
    /// Its value.
    double value = 0;
};

/// One seed species and its initial amount.
struct ModelSeed {
    /// The species as read; owned here.
    std::unique_ptr<PatternGraph> graph;
    /// The QRT2 text the model gives it.
    std::string text;
    /// The amount as written: a number's text, a parameter or an expression.
    std::string amount_expression;
    /// The amount, never negative.
    double amount = 0;
};

/// One observable of a model.
struct ModelObservable {
    /// Its name, kind, patterns and bounds; owns the patterns.
    ObservableDefinition definition;
    /// The patterns as written, in order.
    std::vector<std::string> pattern_texts;
};

/// One function of a model: a named value computed from parameters,
/// observables, other functions and the time `t`.
struct ModelFunction {
    /// Its name, as for a parameter.
    std::string name;
    /// The expression as written, blanks removed.
    std::string expression;
};

/// One rule of a model (a reversible rule of the file gives two) and its rate.
struct ModelRule {
    /// The rule, named as in the file (the reverse with "_reverse").
    Rule rule;
    /// The rate as written, blanks removed: a number, a parameter, a function
    /// or an expression.
    std::string rate_expression;
    /// The rate constant, never negative; NaN for a functional rate, which
    /// has no one value (see `functional`).
    double rate = 0;
    /// Whether the rate names an observable, a function or the time `t`:
    /// then it has no one value and is evaluated as the network runs.
    bool functional = false;
};

/// How a model states its amounts ([units]).
struct ModelUnits {
    /// Whether amounts are concentrations (moles per litre); false: molecule counts.
    bool concentrations = false;
    /// The volume in litres: positive and finite for concentrations, 0 for counts.
    double volume = 0;
    /// The volume as written (a number's text or an expression of
    /// parameters); empty for counts.
    std::string volume_expression;
};

/// Everything a model file holds. Owns its molecule types, seeds and rules;
/// the types are released last, after every graph and rule that refers to them.
class Model {
public:
    Model(Model const&) = delete;
    Model& operator=(Model const&) = delete;
    /// Releases the seeds, rules and observables before the molecule types they refer to.
    ~Model();

    /// The name errors and exports give the model's source (a path or a chosen name).
    std::string const& get_source_name() const { return source_name; }
    /// The file the model was read from, made absolute when read; empty for
    /// a model read from text. Outputs must not overwrite it.
    std::filesystem::path const& get_source_path() const { return source_path; }
    /// The molecule types, in order of declaration.
    MoleculeDeclarations const& get_molecules() const { return *molecules; }
    /// The parameters in the order of the file.
    std::vector<ModelParameter> const& get_parameters() const { return parameters; }
    /// The seed species in the order of the file.
    std::vector<ModelSeed> const& get_seeds() const { return seeds; }
    /// The observables in the order of the file.
    std::vector<ModelObservable> const& get_observables() const { return observables; }
    /// The functions in the order of the file.
    std::vector<ModelFunction> const& get_functions() const { return functions; }
    /// The rules in the order of the file, each reverse right after its forward rule.
    std::vector<ModelRule> const& get_rules() const { return rules; }
    /// The limits on generation.
    NetworkLimits const& get_limits() const { return limits; }
    /// The units its amounts are stated in.
    ModelUnits const& get_units() const { return units; }

private:
    friend class ModelBuilder;
    Model();

    // Declared first, so destroyed last: seeds and rules refer to its types.
    std::unique_ptr<MoleculeDeclarations> molecules;
    std::string source_name;
    std::filesystem::path source_path;
    std::vector<ModelParameter> parameters;
    std::vector<ModelSeed> seeds;
    std::vector<ModelRule> rules;
    NetworkLimits limits;
    std::vector<ModelObservable> observables;
    std::vector<ModelFunction> functions;
    ModelUnits units;
};

/// What reading a model gave: a model, or the first fault.
struct [[nodiscard]] ModelReadResult {
    /// The model; null on failure.
    std::unique_ptr<Model> model;
    /// The first fault, placed: a text fault at a line and column of the
    /// source (and a byte of the text it quotes), a file that cannot be
    /// read, or memory; none on success.
    Diagnostic diagnostic;
    /// Empty on success; otherwise the diagnostic's text, "SOURCE:LINE:COLUMN: what is wrong".
    std::string message;

    /// Whether a model was read.
    bool ok() const { return model != nullptr; }
};

/// Reads the model in `text`; errors name `source_name`. Never throws.
ModelReadResult read_model_string(std::string_view text, std::string const& source_name);

/// Reads the model file at `path` (a regular file, or anything else that can
/// be read to its end: a pipe, "/dev/stdin"); errors name the path. Never throws.
ModelReadResult read_model_file(std::filesystem::path const& path);

/// A model's values with one parameter set anew (a point of a parameter
/// scan): every parameter, seed amount, rate constant and the volume
/// computed again from the model's expressions. The network does not depend
/// on them, so it is not generated again.
struct [[nodiscard]] ModelValues {
    /// One per parameter, in the model's order.
    std::vector<double> parameters;
    /// One per seed.
    std::vector<double> seed_amounts;
    /// One per rule; NaN for a functional rate (its laws read `parameters`).
    std::vector<double> rate_constants;
    /// The volume, for a model in concentrations; 0 otherwise.
    double volume = 0;
    /// Empty on success; otherwise what is wrong.
    std::string message;

    bool ok() const { return message.empty(); }
};

/// The values of `model` with parameter `name` set to `value`. Refuses an
/// unknown name, a parameter given by an expression (it follows others, so
/// setting it would contradict the file), a value that is not finite, and
/// values that make an amount, a rate constant or the volume invalid.
ModelValues model_values_with(Model const& model, std::string const& name, double value);

/// Generates the network of `model` within its limits; the reactions' rule
/// indices are positions in `model.get_rules()`. `progress` and `options`
/// (threads) as for the core's `generate_network`.
NetworkResult generate_network(Model const& model,
                               std::function<void(NetworkProgress const&)> const& progress = {},
                               NetworkOptions const& options = {});

/// Generates the network of `model` within `limits` instead of the model's own.
NetworkResult generate_network(Model const& model, NetworkLimits const& limits,
                               std::function<void(NetworkProgress const&)> const& progress = {},
                               NetworkOptions const& options = {});

}  // namespace QRTcore
