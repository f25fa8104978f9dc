// Reads a model from TOML text through toml++. toml++ throws on malformed
// text; that is caught here, so that reading never throws. Every fault names
// the source, line and column of the offending key or value, and the model is
// built only when everything has been read.
//
// Over 600 lines: one builder, one section of the file per group of
// members, sharing the names and values read so far; split, each part
// would need the builder's whole state.

#include <toml++/toml.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>
#include <sstream>
#include <system_error>
#include <utility>

#include "expressions.h"
#include "messages.h"
#include "observable_reader.h"
#include "qrtcore/model.h"
#include "qrtcore/qrt2_parser.h"
#include "seed_check.h"
#include "toml_entries.h"

namespace QRTcore {

// The declarations exist from the start, so that the readers can dereference `molecules` even when
// the text has no [molecules] section.
Model::Model() : molecules(std::make_unique<MoleculeDeclarations>()) {}

Model::~Model() {
    // Graphs and rules refer to the molecule types: release them first.
    rules.clear();
    seeds.clear();
    observables.clear();
}

namespace {

using model_detail::ExpressionResult;
using model_detail::ValueTable;

using model_detail::Entry;
using model_detail::in_file_order;

using model_detail::in_quotes;

// A text fault at `where` in `source`. Control bytes in the message (from
// names, expressions, other libraries' texts) are escaped: it stays one line
// and whole.
Diagnostic placed_fault(std::string const& source, toml::source_region const& where, std::string const& what) {
    Diagnostic fault;
    fault.kind = FaultKind::text;
    fault.source = model_detail::escaped(source);
    fault.line = where.begin.line;
    fault.column = where.begin.column;
    // Names that in_quotes has already escaped pass through unchanged: the escape "\x0a" is made
    // of printable characters, and a backslash is not itself escaped.
    fault.message = model_detail::escaped(what);
    return fault;
}

// A fault of the whole source (it cannot be read), not placed in it.
ModelReadResult unread(FaultKind kind, std::string const& source, std::string const& what) {
    ModelReadResult result;
    result.diagnostic.kind = kind;
    result.diagnostic.source = model_detail::escaped(source);
    result.diagnostic.message = what;
    // text() works from the diagnostic, so it is called once the kind, source and message are set.
    result.message = result.diagnostic.text();
    return result;
}

// A number's value and text, or an expression's text.
struct WrittenValue {
    // Tells how to take the other two: when true, `number` is the value and `text` its decimal
    // form; when false, `number` stays 0 and `text` is an expression that value_of has still to
    // evaluate.
    bool is_number = false;
    double number = 0;
    std::string text;
};

}  // namespace

// Builds a model from a parsed TOML document; the first fault stops it.
class ModelBuilder {
public:
    // The table is held by reference, and the entries read from it point into it, so it must
    // outlive the builder. The source name is set at once because fail() puts it in the faults.
    ModelBuilder(toml::table const& document, std::string source_name)
        : document(document), model(new Model) {
        model->source_name = std::move(source_name);
    }

    // Records the file a model was read from (Model's members are the builder's to set).
    static void set_source_path(Model& model, std::filesystem::path path) { model.source_path = std::move(path); }

    // The order matters, and && stops at the first fault. Parameters come first because amounts,
    // rates and the volume are evaluated from them. Molecule types come before the species,
    // observables, rules and per-type limits that are checked against them. Observables and
    // functions come before the rules, whose rates may name them.
    ModelReadResult build() {
        ModelReadResult result;
        if (read_sections() && read_parameters() && read_molecules() && read_species() &&
            read_observables() && read_functions() && read_rules() && read_limits() && read_units()) {
            // This leaves `model` null, so build() can run only once per builder: the section
            // readers and fail() dereference it.
            result.model = std::move(model);
        } else {
            // The message is made first, since the next line moves the diagnostic away.
            result.message = first_fault.text();
            result.diagnostic = std::move(first_fault);
        }
        return result;
    }

private:
    // Returns false so that a reader can write `return fail(...)` and end the chain in build().
    // `byte` is the offset of the fault within the text of the key or value, given where a check
    // knows it.
    bool fail(toml::source_region const& where, std::string const& what,
              std::size_t byte = Diagnostic::no_byte) {
        first_fault = placed_fault(model->source_name, where, what);
        first_fault.byte = byte;
        return false;
    }

    // Null means that the section is absent, which its reader takes as nothing to do:
    // read_sections has already refused a section of another kind.
    toml::table const* section(char const* name) const { return document[name].as_table(); }

    // Checks the names and kinds of all sections before any is read. A misspelt heading is
    // therefore a fault, where it would otherwise be passed over in silence, and the later readers
    // need not tell a missing section from a wrong one.
    bool read_sections() {
        static char const* const known[] = {"parameters", "molecules", "species", "observables",
                                            "functions", "rules", "limits", "units"};
        for (Entry const& entry : in_file_order(document)) {
            std::string const name(entry.key->str());
            if (std::find(std::begin(known), std::end(known), name) == std::end(known)) {
                return fail(entry.key->source(),
                            "unknown section " + in_quotes(name) +
                                " (expected parameters, molecules, species, observables, functions, "
                                "rules, limits or units)");
            }
            bool const is_table = entry.value->is_table();
            // Only 'rules' is an array; whether its elements are tables is left to read_rules,
            // which can place the fault at the element.
            if (name == "rules" ? !entry.value->is_array() : !is_table) {
                return fail(entry.key->source(),
                            name == "rules" ? "'rules' must be an array of tables ([[rules]])"
                                            : in_quotes(name) + " must be a table");
            }
        }
        return true;
    }

    // A number, or a string holding a name or an expression.
    bool read_written(Entry const& entry, std::string const& what, WrittenValue& out) {
        toml::node const& node = *entry.value;
        if (node.is_number()) {
            out.is_number = true;
            // An integer is taken at the nearest double: toml++'s own
            // conversion gives none above 2^53, even for 10^17, which a
            // double holds exactly.
            out.number = node.is_integer() ? static_cast<double>(node.as_integer()->get())
                                           : node.as_floating_point()->get();
            // The text kept is made from the value, not copied from the document: 0.50 is kept as
            // "0.5".
            out.text = model_detail::format_number(out.number);
            // TOML allows inf and nan as floats, so a well-formed number can still be unusable
            // here.
            if (!std::isfinite(out.number)) return fail(node.source(), what + " is not a finite number");
            return true;
        }
        if (node.is_string()) {
            std::string const& text = node.as_string()->get();
            // Looked for before the blanks are removed, so that the offset counts bytes of the
            // string as the document holds it.
            std::size_t const control = model_detail::control_byte_at(text);
            if (control != std::string::npos) {
                return fail(node.source(), what + " has a control character", control);
            }
            // "2 * k" leaves "2*k" in `out.text`, the form that is both evaluated and kept in the
            // model.
            if (model_detail::without_blanks(text, out.text)) return true;
            return fail(node.source(), what + " has a blank inside a name or number");
        }
        return fail(node.source(), what + " must be a number, or a parameter or expression in a string");
    }

    // The value of `written`; parameters must all be known by now.
    bool value_of(toml::node const& node, WrittenValue const& written, std::string const& what,
                  double& value) {
        if (written.is_number) {
            value = written.number;
            return true;
        }
        // `values` holds parameters only. An amount or a volume that names an observable or a
        // function is thus refused as using an unknown name.
        ExpressionResult const evaluated = model_detail::evaluate(written.text, values);
        if (!evaluated.message.empty()) return fail(node.source(), what + " " + evaluated.message);
        value = evaluated.value;
        return true;
    }

    // A value that may not be negative (an amount, a rate constant).
    bool non_negative(Entry const& entry, std::string const& what, WrittenValue& written,
                      double& value) {
        if (!read_written(entry, what, written)) return false;
        if (!value_of(*entry.value, written, what, value)) return false;
        // Zero passes. NaN, which would also pass this test, cannot arrive: read_written refuses a
        // number that is not finite, and evaluate() a result that is not.
        if (value < 0) {
            return fail(entry.value->source(),
                        what + " is negative (" + model_detail::format_number(value) + ")");
        }
        return true;
    }

    // ---- parameters ------------------------------------------------------

    struct PendingParameter {
        std::string name;
        // Kept because faults found after the first pass, such as an unknown name or a cycle,
        // still need the place in the document.
        Entry entry;
        WrittenValue written;
        // The parameters this one refers to, filled in by find_references; empty for a plain
        // number.
        std::set<std::string> names;
        // `visiting` marks a parameter on the current path that has no value yet, so meeting it
        // again is a cycle. `done` means that its value is in `values`, so a parameter shared by
        // several others is evaluated once.
        enum { unvisited, visiting, done } state = unvisited;
    };

    // Works in passes so that a parameter may refer to one written further down: read all, resolve
    // the names, evaluate, then store. With a = "2*b" and b = 3, the walk from a first enters b,
    // records 3, and then evaluates a as 6.
    bool read_parameters() {
        toml::table const* table = section("parameters");
        if (table == nullptr) return true;
        std::vector<PendingParameter> pending;
        for (Entry const& entry : in_file_order(*table)) {
            std::string const name(entry.key->str());
            std::string why_not;
            if (!model_detail::is_parameter_name(name, why_not)) {
                return fail(entry.key->source(), "parameter name " + in_quotes(name) + " " + why_not);
            }
            // A rate may name the time, so a parameter of the same name would make its meaning
            // ambiguous.
            if (name == model_detail::TIME_NAME) {
                return fail(entry.key->source(), "parameter name 't' is reserved for the time");
            }
            PendingParameter parameter{name, entry, {}, {}};
            if (!read_written(entry, "parameter " + in_quotes(name), parameter.written)) return false;
            pending.push_back(std::move(parameter));
        }
        std::map<std::string, std::size_t> index_of;
        // From here on `pending` must not grow or be reordered: the walk uses these indexes, and
        // holds iterators into the elements' name sets.
        for (std::size_t i = 0; i < pending.size(); ++i) index_of[pending[i].name] = i;
        if (!find_references(pending, index_of)) return false;
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (!evaluate_parameter(pending, index_of, i)) return false;
        }
        for (PendingParameter const& parameter : pending) {
            std::string const& name = parameter.name;
            // Stored in the order of the file, although the walk may have evaluated them in
            // another.
            model->parameters.push_back({name, parameter.written.text, values[name]});
            // Registers the name for the sections that follow: `names` goes to the readers of
            // observables and functions, and read_rate checks the names in a rate against it.
            names[name] = "parameter";
        }
        return true;
    }

    // Resolves all names before anything is evaluated, so an unknown one is reported as such even
    // if a cycle exists elsewhere, and the walk can look up an index without checking that it is
    // there.
    bool find_references(std::vector<PendingParameter>& pending,
                         std::map<std::string, std::size_t> const& index_of) {
        for (PendingParameter& parameter : pending) {
            if (parameter.written.is_number) continue;
            std::string const what = "parameter " + in_quotes(parameter.name);
            ExpressionResult found = model_detail::names_in(parameter.written.text);
            if (!found.message.empty()) return fail(parameter.entry.value->source(), what + " " + found.message);
            for (std::string const& name : found.names) {
                if (index_of.count(name) == 0) {
                    return fail(parameter.entry.value->source(),
                                what + " refers to unknown parameter " + in_quotes(name));
                }
            }
            // Moved only after the loop above has accepted the whole set; iterators into it are
            // taken later, in evaluate_parameter.
            parameter.names = std::move(found.names);
        }
        return true;
    }

    // Evaluates the parameters `root` refers to, depth first, then `root`.
    // The walk keeps its own stack, so that a long chain of parameters cannot
    // exhaust the call stack; meeting a parameter on the stack closes a cycle.
    bool evaluate_parameter(std::vector<PendingParameter>& pending,
                            std::map<std::string, std::size_t> const& index_of, std::size_t root) {
        using Step = std::pair<std::size_t, std::set<std::string>::const_iterator>;
        // The chain from `root` to the parameter being worked on, with the next name to follow for
        // each; it takes the place of recursive calls.
        std::vector<Step> path;
        auto const enter = [&](std::size_t index) {
            pending[index].state = PendingParameter::visiting;
            path.emplace_back(index, pending[index].names.begin());
        };
        // An earlier root may have reached this one already.
        if (pending[root].state == PendingParameter::done) return true;
        enter(root);
        while (!path.empty()) {
            std::size_t const index = path.back().first;
            auto& next = path.back().second;
            if (next != pending[index].names.end()) {
                // The iterator is advanced before enter() is called, because that can reallocate
                // `path` and leave `next` dangling. After it, the loop starts again and takes a
                // new reference.
                std::size_t const uses = index_of.at(*next++);
                if (pending[uses].state == PendingParameter::visiting) return fail_cycle(pending, path, uses);
                // A parameter that is already done needs nothing; the loop goes on to the next
                // name.
                if (pending[uses].state == PendingParameter::unvisited) enter(uses);
                continue;
            }
            // All names have been followed here, so the values this expression needs are in
            // `values`.
            PendingParameter& parameter = pending[index];
            double value = 0;
            if (!value_of(*parameter.entry.value, parameter.written, "parameter " + in_quotes(parameter.name),
                          value)) {
                return false;
            }
            // Recorded before the entry is popped, so that the parameter below it on the path
            // finds the value when its turn comes.
            values[parameter.name] = value;
            parameter.state = PendingParameter::done;
            path.pop_back();
        }
        return true;
    }

    // Writes out the loop alone, without the parameters that led to it. With a = "b", b = "c" and
    // c = "b", the path is a, b, c and `again` is b; a is skipped and the text reads "b -> c ->
    // b".
    template <typename Path>
    bool fail_cycle(std::vector<PendingParameter> const& pending, Path const& path, std::size_t again) {
        // The search needs no end check: `again` is in the visiting state, which only parameters
        // on the path have.
        auto start = path.begin();
        while (start->first != again) ++start;
        std::string cycle;
        for (auto it = start; it != path.end(); ++it) cycle += pending[it->first].name + " -> ";
        cycle += pending[again].name;
        return fail(pending[again].entry.value->source(),
                    "parameter " + in_quotes(pending[again].name) +
                        " is defined in a cycle: " + cycle);
    }

    // ---- molecules -------------------------------------------------------

    bool read_molecules() {
        toml::table const* table = section("molecules");
        if (table == nullptr) return true;
        for (Entry const& entry : in_file_order(*table)) {
            std::string const name(entry.key->str());
            std::string const what = "molecule " + in_quotes(name);
            auto const* text = entry.value->as_string();
            if (text == nullptr) return fail(entry.value->source(), what + " must be a declaration in a string");
            // A declaration without "(" is compared whole, since find then gives npos.
            std::string const& declaration = text->get();
            // The key must name what the text declares, so that neither can mislead.
            if (declaration.substr(0, declaration.find('(')) != name) {
                return fail(entry.value->source(), what + " is declared under another name: " + in_quotes(declaration));
            }
            // Adds to the model's own set of types, the one that species, observables, rules and
            // per-type limits are read against later.
            DeclarationResult declared = model->molecules->declare(declaration);
            if (!declared.ok()) {
                // The position counts within the declaration, and goes into the diagnostic beside
                // the line and column of the value.
                return fail(entry.value->source(), what + ": " + declared.message, declared.position);
            }
        }
        return true;
    }

    // ---- species ---------------------------------------------------------

    bool read_species() {
        toml::table const* table = section("species");
        if (table == nullptr) return true;
        // The text of the species read so far by label, kept so that a fault can quote the earlier
        // spelling.
        std::map<std::string, std::string> text_of_label;
        for (Entry const& entry : in_file_order(*table)) {
            std::string const text(entry.key->str());
            std::string const what = "species " + in_quotes(text);
            // The key itself is the species, its value the amount, which is why most faults here
            // are placed at the key. The graph is built on the declared molecule types.
            QRT2ParseResult read = parse_QRT2_string(text, model->molecules->get_molecule_types());
            if (!read.ok()) return fail(entry.key->source(), what + ": " + read.message, read.position);
            // Reading as a graph is not enough: the text is also checked against the declarations,
            // and then the graph by species_fault, before it may be a seed.
            model_detail::SeedFault const fault = model_detail::check_seed(text, *model->molecules);
            if (!fault.message.empty()) {
                return fail(entry.key->source(), what + " " + fault.message, fault.position);
            }
            std::string const not_species = species_fault(*read.graph);
            if (!not_species.empty()) return fail(entry.key->source(), what + " " + not_species);
            // TOML refuses a repeated key only when the text is the same. Comparing labels also
            // finds one species written in two ways, which would otherwise have two amounts. It
            // must be taken before the graph is moved.
            std::string const label = read.graph->get_label();
            auto const earlier = text_of_label.find(label);
            if (earlier != text_of_label.end()) {
                return fail(entry.key->source(),
                            what + " is the same species as " + in_quotes(earlier->second));
            }
            text_of_label[label] = text;
            ModelSeed seed;
            seed.graph = std::move(read.graph);
            seed.text = text;
            WrittenValue written;
            if (!non_negative(entry, "amount of " + what, written, seed.amount)) return false;
            // Kept beside the evaluated amount, so the model holds both the value and the
            // expression it came from.
            seed.amount_expression = written.text;
            model->seeds.push_back(std::move(seed));
        }
        return true;
    }

    // ---- observables and functions (observable_reader.h) -----------------

    bool read_observables() {
        toml::table const* table = section("observables");
        if (table == nullptr) return true;
        auto fault = model_detail::read_observables(*table, *model->molecules, names, model->observables);
        // No fault gives true; otherwise fail() records the fault with its place and gives false,
        // as for the sections read here.
        return !fault || fail(fault->where, fault->what);
    }

    bool read_functions() {
        toml::table const* table = section("functions");
        if (table == nullptr) return true;
        // Takes `names` as the parameters and observables have left it, hence the place after both
        // in build().
        auto fault = model_detail::read_functions(*table, names, model->functions);
        return !fault || fail(fault->where, fault->what);
    }

    // ---- rules -----------------------------------------------------------

    bool read_rules() {
        // Null here means that there are no rules, as read_sections has refused any other kind
        // under this key.
        toml::array const* array = document["rules"].as_array();
        if (array == nullptr) return true;
        std::size_t position = 0;
        for (toml::node const& node : *array) {
            toml::table const* table = node.as_table();
            if (table == nullptr) return fail(node.source(), "each entry of 'rules' must be a table");
            // Counted up before the call, so that the first entry is 1. Named entries count too:
            // an unnamed rule after a named first one is "rule2".
            if (!read_rule_entry(*table, ++position)) return false;
        }
        return true;
    }

    // A rule without a name is named by its place among the [[rules]]:
    // "rule1", "rule2"...
    bool read_rule_entry(toml::table const& table, std::size_t position) {
        // Empty entries stand for keys not given; a null value is tested for below.
        Entry name_entry{}, rule_entry{}, rates_entry{};
        for (Entry const& entry : in_file_order(table)) {
            std::string const key(entry.key->str());
            Entry* slot = key == "name" ? &name_entry : key == "rule" ? &rule_entry
                        : key == "rates" ? &rates_entry : nullptr;
            if (slot == nullptr) {
                return fail(entry.key->source(),
                            "unknown key " + in_quotes(key) + " in a rule (expected name, rule or rates)");
            }
            *slot = entry;
        }
        // Only these two are required. The fault is placed at the table, since a missing key has
        // no place of its own.
        for (auto const& [entry, key] : {std::pair{&rule_entry, "rule"}, std::pair{&rates_entry, "rates"}}) {
            if (entry->value == nullptr) return fail(table.source(), std::string("a rule needs '") + key + "'");
        }
        std::string name = "rule" + std::to_string(position);
        // The default name stands unless the entry gives one.
        if (name_entry.value != nullptr && !read_rule_name(name_entry, name)) return false;
        auto const* text = rule_entry.value->as_string();
        if (text == nullptr) return fail(rule_entry.value->source(), "rule " + in_quotes(name) + " must be a string");
        // The molecule types must be complete by now; the position of a fault counts within the
        // rule's text.
        RuleReadResult read = read_rule(name, text->get(), *model->molecules);
        if (!read.ok()) return fail(rule_entry.value->source(), read.message, read.position);
        return add_rules(name, rates_entry, read.rules);
    }

    bool read_rule_name(Entry const& entry, std::string& name) {
        auto const* text = entry.value->as_string();
        if (text == nullptr) return fail(entry.value->source(), "a rule's name must be a string");
        name = text->get();
        // Checked here rather than left to the rule reader, so that the fault is placed at the
        // name and not at the rule text.
        if (!is_QRT2_name(name)) {
            return fail(entry.value->source(),
                        "rule name " + in_quotes(name) + " is not a name (no blanks, control bytes or any of \"().,~!\")");
        }
        return true;
    }

    bool add_rules(std::string const& name, Entry const& rates_entry, std::vector<Rule>& read) {
        toml::array const* rates = rates_entry.value->as_array();
        // One rule for an irreversible text, two for a reversible one, so the number of rules read
        // sets the number of rates required.
        std::size_t const needed = read.size();
        if (rates == nullptr || rates->size() != needed) {
            return fail(rates_entry.value->source(),
                        "rule " + in_quotes(name) + (needed == 2 ? " is reversible and needs two rates"
                                                              : " is irreversible and needs one rate") +
                            " in an array");
        }
        // Rates pair with rules by place: for a reversible rule with rates = [0.1, 2], read[0]
        // gets 0.1 and read[1] gets 2.
        for (std::size_t i = 0; i < needed; ++i) {
            std::string const& rule_name = read[i].get_name();
            // insert() gives false in `second` when the name is already there, so one call both
            // tests and records it. The set spans all entries, not just this one.
            if (!rule_names.insert(rule_name).second) {
                return fail(rates_entry.value->source(), "rule name " + in_quotes(rule_name) + " is used twice");
            }
            // Pairs the key of the array with one element, so that read_rate works as on a plain
            // entry and places its faults at that element. The size check above ensures that the
            // element exists.
            Entry const rate_entry{rates_entry.key, rates->get(i)};
            WrittenValue written;
            double value = 0;
            bool functional = false;
            if (!read_rate(rate_entry, "rate of rule " + in_quotes(rule_name), written, value, functional)) {
                return false;
            }
            // The move comes last because `rule_name` refers into read[i].
            model->rules.push_back({std::move(read[i]), written.text, value, functional});
        }
        return true;
    }

    // A rate constant (a number, or an expression of parameters, not
    // negative), or a functional rate: one that names an observable, a
    // function or the time, whose names are checked here and whose value
    // comes as the network runs.
    bool read_rate(Entry const& entry, std::string const& what, WrittenValue& written, double& value,
                   bool& functional) {
        if (!read_written(entry, what, written)) return false;
        if (!written.is_number) {
            // Only read, not evaluated: the expression may name observables or functions, which
            // have no values while the model is being built.
            ExpressionResult const read = model_detail::read_expression(written.text);
            if (!read.message.empty()) return fail(entry.value->source(), what + " " + read.message);
            std::string const unknown = model_detail::unknown_name(read.names, names);
            if (!unknown.empty()) return fail(entry.value->source(), what + " " + unknown);
            // With a parameter kon, "2*kon" is a constant and goes on to be evaluated, while
            // "kon*t" depends on the time and is functional.
            functional = model_detail::depends_on_state(read.names, names);
            if (functional) {
                // No one value: NaN, so that no caller takes it for a rate
                // constant (a check for a finite rate refuses it).
                value = std::nan("");
                return true;
            }
        }
        // What is left is a number or an expression of parameters alone, so it has a value now.
        if (!value_of(*entry.value, written, what, value)) return false;
        if (value < 0) {
            return fail(entry.value->source(),
                        what + " is negative (" + model_detail::format_number(value) + ")");
        }
        return true;
    }

    // ---- limits ----------------------------------------------------------

    bool read_limits() {
        toml::table const* table = section("limits");
        if (table == nullptr) return true;
        // Limits that the section does not name keep the values the model was made with.
        NetworkLimits& limits = model->limits;
        for (Entry const& entry : in_file_order(*table)) {
            std::string const key(entry.key->str());
            NamedLimit const* named = std::find_if(std::begin(network_limits), std::end(network_limits),
                                                   [&](NamedLimit const& limit) { return key == limit.name; });
            if (named == std::end(network_limits)) {
                return fail(entry.key->source(),
                            "unknown limit " + in_quotes(key) + " (expected " + limit_names_text() + ")");
            }
            // A limit without a member pointer is the one given per molecule type, as a table
            // instead of a single count.
            if (named->count == nullptr) {
                if (!read_per_type(entry)) return false;
                continue;
            }
            std::size_t value = 0;
            if (!read_count(entry, "limit " + in_quotes(key), value)) return false;
            // The table entry holds a pointer to a member of NetworkLimits, so a new plain limit
            // needs an entry there and no new branch here.
            limits.*(named->count) = value;
        }
        return true;
    }

    bool read_count(Entry const& entry, std::string const& what, std::size_t& value) {
        auto const* integer = entry.value->as_integer();
        // A float such as 10.0 is refused too, because as_integer() gives null for it. Zero is
        // accepted. The sign is tested before the cast, which would turn -1 into a huge count.
        if (integer == nullptr || integer->get() < 0) {
            return fail(entry.value->source(), what + " must be a non-negative integer");
        }
        value = static_cast<std::size_t>(integer->get());
        return true;
    }

    bool read_per_type(Entry const& entry) {
        toml::table const* table = entry.value->as_table();
        if (table == nullptr) {
            return fail(entry.value->source(),
                        "limit " + in_quotes(molecules_per_type_limit) + " must be a table of molecule types");
        }
        for (Entry const& type : in_file_order(*table)) {
            std::string const name(type.key->str());
            // A misspelt type would otherwise give a limit that applies to nothing.
            if (model->molecules->find(name) == nullptr) {
                return fail(type.key->source(),
                            "limit " + in_quotes(molecules_per_type_limit) + " names unknown molecule type " +
                                in_quotes(name));
            }
            std::size_t value = 0;
            // Names the limit with its type after a dot, so that the message tells which of the
            // counts is wrong.
            if (!read_count(type, "limit " + in_quotes(molecules_per_type_limit + ("." + name)), value)) return false;
            model->limits.molecules_per_type[name] = value;
        }
        return true;
    }

    // ---- units ------------------------------------------------------------

    bool read_units() {
        toml::table const* table = section("units");
        if (table == nullptr) return true;
        // As in a rule entry, a null value means that the key was not given.
        Entry amounts{}, volume{};
        for (Entry const& entry : in_file_order(*table)) {
            std::string const key(entry.key->str());
            Entry* slot = key == "amounts" ? &amounts : key == "volume" ? &volume : nullptr;
            if (slot == nullptr) {
                return fail(entry.key->source(), "unknown key " + in_quotes(key) + " in [units] (expected amounts or volume)");
            }
            *slot = entry;
        }
        // A [units] section must say what amounts are; without the section the model keeps the
        // units it was made with.
        if (amounts.value == nullptr) return fail(table->source(), "[units] needs 'amounts' (\"counts\" or \"concentrations\")");
        auto const* kind = amounts.value->as_string();
        if (kind == nullptr || (kind->get() != "counts" && kind->get() != "concentrations")) {
            return fail(amounts.value->source(), "units 'amounts' must be \"counts\" or \"concentrations\"");
        }
        ModelUnits& units = model->units;
        units.concentrations = kind->get() == "concentrations";
        if (!units.concentrations) {
            // Counts need no volume. One given all the same is a fault rather than ignored, since
            // it suggests that concentrations were meant.
            return volume.value == nullptr ||
                   fail(volume.key->source(), "units 'volume' applies to concentrations, not counts");
        }
        if (volume.value == nullptr) return fail(table->source(), "concentrations need a 'volume' in litres in [units]");
        WrittenValue written;
        // The volume may be an expression of parameters, as they have been evaluated long before
        // this section is read.
        if (!non_negative(volume, "units 'volume'", written, units.volume)) return false;
        // non_negative lets zero through, so it is refused here.
        if (units.volume == 0) return fail(volume.value->source(), "units 'volume' must be positive");
        units.volume_expression = written.text;
        return true;
    }

    toml::table const& document;
    // Filled in section by section, and given away by build() only if all of them succeed.
    std::unique_ptr<Model> model;
    ValueTable values;  // the parameters evaluated so far
    model_detail::NameKinds names;               // parameters, observables and functions
    std::unordered_set<std::string> rule_names;  // every rule's, reverses included
    // Set by fail() and meaningful only once a reader has returned false.
    Diagnostic first_fault;
};

ModelReadResult read_model_string(std::string_view text, std::string const& source_name) {
    try {
        toml::table const document = toml::parse(text, source_name);
        // The document lives until the builder is done with it. Faults in the model come back in
        // the result; the handlers below are for exceptions.
        return ModelBuilder(document, source_name).build();
    } catch (toml::parse_error const& error) {
        ModelReadResult result;
        result.diagnostic = placed_fault(source_name, error.source(), std::string(error.description()));
        result.message = result.diagnostic.text();
        return result;
    } catch (std::exception const& error) {
        // Beyond the parser only allocation can throw; report it, never throw.
        return unread(FaultKind::memory, source_name, model_detail::escaped(std::string("cannot be read: ") + error.what()));
    }
}

// Any file that can be read is read: a regular file, and also a pipe or a
// device ("/dev/stdin" fed by a pipe), read to its end.
ModelReadResult read_model_file(std::filesystem::path const& path) {
    std::string const name = path.string();
    try {
        std::error_code error;
        // The overload with an error code does not throw, so a path that cannot be examined is
        // reported below with the system's reason.
        std::filesystem::file_status const status = std::filesystem::status(path, error);
        if (!std::filesystem::exists(status)) {
            return unread(FaultKind::file_read, name,
                          error && error != std::errc::no_such_file_or_directory ? error.message()
                                                                                 : "no such file");
        }
        // Tested on its own because opening a folder as a stream can succeed on some systems, and
        // the fault would then be less clear.
        if (std::filesystem::is_directory(status)) return unread(FaultKind::file_read, name, "is a folder");
        // Binary mode hands toml++ the bytes as they are, without translating line ends.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream contents;
        // An empty file is not a fault here: inserting nothing sets the fail state of `contents`,
        // not of `in`, and the empty text is then read as a document without sections.
        if (in) contents << in.rdbuf();
        if (!in || in.bad()) return unread(FaultKind::file_read, name, "cannot read the file");
        ModelReadResult result = read_model_string(contents.str(), name);
        // Set only on success, when there is a model to set it on. It is made absolute so that a
        // later change of the working folder does not alter what it refers to.
        if (result.ok()) ModelBuilder::set_source_path(*result.model, std::filesystem::absolute(path));
        return result;
    } catch (std::exception const& error) {
        return unread(FaultKind::memory, name, std::string("cannot be read: ") + error.what());
    }
}

namespace {

// Borrowed pointers in the order of the model's seeds; they are valid only while the model lives
// and its seeds are unchanged.
std::vector<PatternGraph const*> seed_graphs(Model const& model) {
    std::vector<PatternGraph const*> seeds;
    for (ModelSeed const& seed : model.get_seeds()) seeds.push_back(seed.graph.get());
    return seeds;
}

// Points at the rule inside each ModelRule, leaving out its rate. The order is that of
// get_rules(), so an index into this vector is also an index there.
std::vector<Rule const*> rule_pointers(Model const& model) {
    std::vector<Rule const*> rules;
    for (ModelRule const& rule : model.get_rules()) rules.push_back(&rule.rule);
    return rules;
}

}  // namespace

// Uses the limits the model was read with; the overload below takes the caller's instead and
// leaves those of the model untouched.
NetworkResult generate_network(Model const& model, std::function<void(NetworkProgress const&)> const& progress,
                               NetworkOptions const& options) {
    return generate_network(model, model.get_limits(), progress, options);
}

NetworkResult generate_network(Model const& model, NetworkLimits const& limits,
                               std::function<void(NetworkProgress const&)> const& progress,
                               NetworkOptions const& options) {
    // Hands over to the overload that takes graphs and rules. The two vectors are temporaries that
    // last for this call, while what they point to stays owned by the model.
    return QRTcore::generate_network(seed_graphs(model), rule_pointers(model), limits, progress, options);
}

}  // namespace QRTcore
