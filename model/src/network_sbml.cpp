// SBML Level 3 Version 1 core, written as a stream (xml_writer.h): the
// document is never held as a tree, so what the export holds beyond its text
// is the model's own parameters and the species' identifiers, whatever the
// number of reactions. The layout is the one libSBML writes (its order of
// lists, two spaces a level, numbers as %.15g), which the tests check by
// reading the text back with libSBML and writing it again.
//
// Rate constants: model parameters become constant SBML parameters with their
// values, and a parameter defined by an expression also gets an initial
// assignment from it (sbml_math.h), so that changing a base parameter in an
// SBML tool carries through; a rule whose rate is not one parameter gets a
// parameter of its own ("rate_" and the rule's name) defined the same way.
// Observables and functions: parameters of their own names, not constant,
// each with an assignment rule (the weighted sum of its species; the
// function's expression, the time as csymbol time); a functional rate is
// the function it names, or a "rate_" parameter assigned its expression.
// Kinetic laws are written element by element, never parsed from text, so
// that no parameter name can be read as one of the formula language's
// constants; the multiplicity is an exact rational number. Identifiers: the
// model's parameter names are claimed first and kept; the export's own
// identifiers (the compartment "cell", species "S1"..., reactions "R1"...)
// yield.

#include <cctype>
#include <cmath>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "expressions.h"
#include "sbml_math.h"
#include "xml_writer.h"
#include "qrtcore/network_description.h"
#include "qrtcore/model_simulation.h"
#include "qrtcore/network_export.h"
#include "qrtcore/network_kinetics.h"
#include "qrtcore/observable.h"

namespace QRTcore {

namespace {

using model_detail::SbmlMath;
using model_detail::XmlWriter;

// `base` made an SBML identifier: letters, digits and "_", not starting with a digit.
std::string sanitised(std::string const& base) {
    std::string id;
    for (char c : base) id += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    if (id.empty() || std::isdigit(static_cast<unsigned char>(id[0]))) id = "_" + id;
    return id;
}

// Hands out identifiers, each once.
class Identifiers {
public:
    std::string claim(std::string const& base) {
        std::string id = sanitised(base);
        while (!taken.insert(id).second) id += "_";
        return id;
    }

    // An identifier of a numbered series ("S" or "R" and a number), not
    // remembered: members of one series differ in their digits and series
    // differ in their letter, so only the identifiers claimed before can
    // collide with one, and remembering each would hold memory per species
    // and reaction.
    std::string numbered(char const* letter, std::size_t number) const {
        std::string id = letter + std::to_string(number);
        while (taken.count(id) > 0) id += "_";
        return id;
    }

private:
    std::set<std::string> taken;
};

// A parameter of the document, with what defines it beyond its value.
struct PlannedParameter {
    std::string id;
    std::optional<double> value;
    bool constant = true;
};

// An initial assignment or an assignment rule: the identifier it sets and its math.
struct PlannedMath {
    std::string id;
    SbmlMath math;
};

class SbmlWriter {
public:
    SbmlWriter(QRTcore::Model const& model, ReactionNetwork const& network)
        : model(model), network(network) {}

    // The document, piece by piece into `sink`; the result's text stays empty.
    ExportResult write(XmlWriter::Sink sink) {
        ExportResult result;
        result.message = prepare_start_values();
        if (!result.message.empty()) return result;
        plan();
        if (!fault.empty()) {
            result.message = fault;
            return result;
        }
        XmlWriter out(std::move(sink));
        out.start("sbml");
        out.attribute("xmlns", "http://www.sbml.org/sbml/level3/version1/core");
        out.attribute("level", "3");
        out.attribute("version", "1");
        out.start("model");
        out.attribute("id", "network");
        write_compartments(out);
        write_species(out);
        write_parameters(out);
        write_initial_assignments(out);
        write_rules(out);
        write_reactions(out);
        if (!out.finish()) {
            result.message = "the SBML document could not be written";
            result.kind = FaultKind::file_write;
        }
        return result;
    }

private:
    // ---- Planning: everything but the per-species and per-reaction parts ----

    // Identifiers, parameters and their math, in the order the document
    // lists them: the model's parameters, rule rates, observables, functions.
    void plan() {
        model_detail::ValueTable values;
        for (ModelParameter const& parameter : model.get_parameters()) {
            parameter_id[parameter.name] = ids.claim(parameter.name);
            values[parameter.name] = parameter.value;
        }
        // Observables and functions share the parameters' names, so theirs
        // are the model's too and claimed before the export's own.
        for (ModelObservable const& observable : model.get_observables()) {
            std::string const& name = observable.definition.get_name();
            parameter_id[name] = ids.claim(name);
        }
        for (ModelFunction const& function : model.get_functions()) {
            parameter_id[function.name] = ids.claim(function.name);
        }
        for (ModelParameter const& parameter : model.get_parameters()) {
            plan_parameter(parameter_id[parameter.name], parameter.expression, parameter.value, values);
        }
        std::string why_not;
        for (ModelRule const& rule : model.get_rules()) {
            if (rule.functional) {
                rate_id.push_back(functional_rate(rule));
            } else if (model_detail::is_parameter_name(rule.rate_expression, why_not) && parameter_id.count(rule.rate_expression)) {
                rate_id.push_back(parameter_id[rule.rate_expression]);
            } else {
                rate_id.push_back(ids.claim("rate_" + rule.rule.get_name()));
                plan_parameter(rate_id.back(), rule.rate_expression, rule.rate, values);
            }
        }
        compartment = ids.claim("cell");
        for (std::size_t i = 0; i < network.get_species().size(); ++i) {
            species_id.push_back(ids.numbered("S", i + 1));
        }
        for (ObservableWeights const& row : description.observables) {
            parameters.push_back({parameter_id.at(row.name), start_values.at(row.name), false});
        }
        observable_rules_at = assignment_rules.size();
        for (ModelFunction const& function : model.get_functions()) {
            plan_assigned(parameter_id.at(function.name), "function '" + function.name + "'",
                          function.expression, start_values.at(function.name));
        }
    }

    // A constant parameter with its value; one defined by an expression of
    // other parameters also gets an initial assignment from it.
    void plan_parameter(std::string const& id, std::string const& expression, double value,
                        model_detail::ValueTable const& values) {
        parameters.push_back({id, value, true});
        if (model_detail::names_in(expression).names.empty()) return;  // a number
        SbmlMath math = SbmlMath::read(expression, values, value);
        // Beyond SBML's core functions: the value stands.
        if (math.ok()) initial_assignments.push_back({id, std::move(math)});
    }

    // The observables' weights, and every named value at the start (the
    // seeds' amounts, t = 0), against which each expression's SBML math is
    // checked; a function not finite there, or when any rate is not, is left
    // unchecked (NaN). Empty, or why the network cannot be described (memory
    // ran out weighing the observables).
    std::string prepare_start_values() {
        NetworkDescriptionResult described = start_description();
        if (!described.ok()) return described.message;
        description = std::move(described.description);
        for (auto const& parameter : description.parameters) start_values[parameter.name] = parameter.value;
        for (ModelFunction const& function : model.get_functions()) start_values[function.name] = std::nan("");
        start_values["t"] = 0;
        NetworkKineticsResult built = NetworkKinetics::build(description);
        if (!built.ok()) return built.message;
        std::vector<double> amounts;
        for (auto const& species : description.species) amounts.push_back(species.amount);
        std::string const fault_at_start = built.kinetics->evaluate(0, amounts.data());
        for (std::size_t o = 0; o < description.observables.size(); ++o) {
            double weighed = 0;
            for (std::size_t k = 0; k < description.observables[o].species.size(); ++k) {
                weighed += description.observables[o].weights[k] * amounts[description.observables[o].species[k]];
            }
            start_values[description.observables[o].name] = weighed;
        }
        if (fault_at_start.empty()) {
            for (std::size_t f = 0; f < description.functions.size(); ++f) {
                start_values[description.functions[f].name] = built.kinetics->functions()[f];
            }
        }
        description.species = {};  // only the observables' weights are read from here on
        return {};
    }

    // The network as describe_network (network_description.h) gives it, but
    // with one reaction, without reactants, for each distinct rate: the
    // values at the start depend on the rates only through whether each is
    // finite, and a reaction each would hold memory per reaction.
    NetworkDescriptionResult start_description() const {
        NetworkDescriptionResult result;
        NetworkDescription& out = result.description;
        for (ModelParameter const& parameter : model.get_parameters()) {
            out.parameters.push_back({parameter.name, parameter.value});
        }
        for (double amount : initial_amounts(network, model_values(model).seed_amounts)) {
            out.species.push_back({{}, amount});
        }
        for (ModelObservable const& observable : model.get_observables()) {
            ObservableWeightsResult weighed = observable_weights(observable.definition, network);
            if (!weighed.ok()) {
                result.description = {};
                result.message = std::move(weighed.message);
                return result;
            }
            out.observables.push_back(std::move(weighed.weights));
        }
        for (ModelFunction const& function : model.get_functions()) {
            out.functions.push_back({function.name, function.expression});
        }
        // A reaction's rate is its rule's times its multiplicity.
        std::set<std::tuple<std::size_t, unsigned long long, unsigned long long>> seen;
        std::set<std::string> rates;
        for (NetworkReaction const& reaction : network.get_reactions()) {
            Fraction const m = reaction.exact_multiplicity;
            if (!seen.insert({reaction.rule, m.numerator, m.denominator}).second) continue;
            std::string rate = reaction_rate(model, reaction);
            if (rates.insert(rate).second) out.reactions.push_back({{}, {}, std::move(rate), {}});
        }
        return result;
    }

    // A rule's functional rate: a function's own parameter when the rate
    // names one, else a parameter of its own assigned the rate's expression.
    std::string functional_rate(ModelRule const& rule) {
        auto const named = parameter_id.find(rule.rate_expression);
        if (named != parameter_id.end()) return named->second;
        std::string const id = ids.claim("rate_" + rule.rule.get_name());
        model_detail::ExpressionResult const at_start = model_detail::evaluate(rule.rate_expression, start_values);
        plan_assigned(id, "the rate of rule '" + rule.rule.get_name() + "'", rule.rate_expression,
                      at_start.message.empty() ? at_start.value : std::nan(""));
        return id;
    }

    // A parameter that follows `expression` as the network runs: an
    // assignment rule, its value at the start where finite.
    void plan_assigned(std::string const& id, std::string const& what, std::string const& expression,
                       double value) {
        parameters.push_back({id, std::isfinite(value) ? std::optional<double>(value) : std::nullopt, false});
        SbmlMath math = SbmlMath::read(expression, start_values, value);
        if (!math.ok()) {
            // A value cannot stand in for what changes as the network runs.
            if (fault.empty()) {
                fault = what + " uses what SBML core cannot express (" + expression +
                        "; SBML has + - * / ^, exp, ln, log10, sqrt, abs and the trigonometric functions)";
            }
            return;
        }
        assignment_rules.push_back({id, std::move(math)});
    }

    // ---- Writing ------------------------------------------------------------

    void write_compartments(XmlWriter& out) const {
        out.start("listOfCompartments");
        out.start("compartment");
        out.attribute("id", compartment);
        out.attribute("spatialDimensions", 3.0);
        out.attribute("size", 1.0);
        out.attribute("constant", true);
        out.end();
        out.end();
    }

    void write_species(XmlWriter& out) const {
        auto const& species = network.get_species();
        if (species.empty()) return;
        std::vector<double> const amounts = initial_amounts(network, model_values(model).seed_amounts);
        out.start("listOfSpecies");
        for (std::size_t i = 0; i < species.size(); ++i) {
            out.start("species");
            out.attribute("id", species_id[i]);
            out.attribute("name", species[i].text);
            out.attribute("compartment", compartment);
            out.attribute("initialAmount", amounts[i]);
            out.attribute("hasOnlySubstanceUnits", false);
            out.attribute("boundaryCondition", false);
            out.attribute("constant", false);
            out.end();
        }
        out.end();
    }

    void write_parameters(XmlWriter& out) const {
        if (parameters.empty()) return;
        out.start("listOfParameters");
        for (PlannedParameter const& parameter : parameters) {
            out.start("parameter");
            out.attribute("id", parameter.id);
            if (parameter.value) out.attribute("value", *parameter.value);
            out.attribute("constant", parameter.constant);
            out.end();
        }
        out.end();
    }

    void write_initial_assignments(XmlWriter& out) const {
        if (initial_assignments.empty()) return;
        out.start("listOfInitialAssignments");
        for (PlannedMath const& assignment : initial_assignments) {
            out.start("initialAssignment");
            out.attribute("symbol", assignment.id);
            assignment.math.write(out, id_of());
            out.end();
        }
        out.end();
    }

    // The functional rates' rules, the observables' sums, the functions' rules.
    void write_rules(XmlWriter& out) const {
        if (assignment_rules.empty() && description.observables.empty()) return;
        out.start("listOfRules");
        for (std::size_t i = 0; i < assignment_rules.size(); ++i) {
            if (i == observable_rules_at) write_observables(out);
            write_assignment_rule(out, assignment_rules[i]);
        }
        if (assignment_rules.size() == observable_rules_at) write_observables(out);
        out.end();
    }

    void write_assignment_rule(XmlWriter& out, PlannedMath const& rule) const {
        out.start("assignmentRule");
        out.attribute("variable", rule.id);
        rule.math.write(out, id_of());
        out.end();
    }

    // Each observable: its parameter assigned the weighted sum of its species.
    void write_observables(XmlWriter& out) const {
        for (ObservableWeights const& row : description.observables) {
            out.start("assignmentRule");
            out.attribute("variable", parameter_id.at(row.name));
            out.start("math");
            out.attribute("xmlns", model_detail::MATHML_NAMESPACE);
            if (row.species.empty()) model_detail::write_integer(out, 0);
            if (row.species.size() > 1) {
                out.start("apply");
                out.empty("plus");
            }
            for (std::size_t k = 0; k < row.species.size(); ++k) write_weighed(out, row.weights[k], row.species[k]);
            if (row.species.size() > 1) out.end();
            out.end();
            out.end();
        }
    }

    void write_weighed(XmlWriter& out, double weight, std::size_t species) const {
        if (weight == 1) {
            out.spaced_text("ci", species_id[species]);
            return;
        }
        out.start("apply");
        out.empty("times");
        // Occurrence counts are whole numbers; a weight read from text may not be.
        if (weight == std::trunc(weight) && std::fabs(weight) < 1e15) {
            model_detail::write_integer(out, static_cast<long long>(weight));
        } else {
            out.spaced_text("cn", XmlWriter::number_text(weight));
        }
        out.spaced_text("ci", species_id[species]);
        out.end();
    }

    void write_reactions(XmlWriter& out) const {
        auto const& reactions = network.get_reactions();
        if (reactions.empty()) return;
        out.start("listOfReactions");
        for (std::size_t i = 0; i < reactions.size(); ++i) write_reaction(out, i);
        out.end();
    }

    void write_reaction(XmlWriter& out, std::size_t index) const {
        NetworkReaction const& reaction = network.get_reactions()[index];
        out.start("reaction");
        out.attribute("id", ids.numbered("R", index + 1));
        out.attribute("name", model.get_rules()[reaction.rule].rule.get_name());
        out.attribute("reversible", false);
        out.attribute("fast", false);
        write_references(out, "listOfReactants", reaction.reactants);
        write_references(out, "listOfProducts", reaction.products);
        out.start("kineticLaw");
        out.start("math");
        out.attribute("xmlns", model_detail::MATHML_NAMESPACE);
        Fraction const m = reaction.exact_multiplicity;
        std::size_t const factors = (m.numerator != 1 || m.denominator != 1 ? 1 : 0) + 1 + reaction.reactants.size();
        if (factors > 1) {
            out.start("apply");
            out.empty("times");
        }
        if (m.denominator != 1) {
            out.start("cn");
            out.attribute("type", "rational");
            out.raw(" " + std::to_string(m.numerator) + " <sep/> " + std::to_string(m.denominator) + " ");
            out.end();
        } else if (m.numerator != 1) {
            model_detail::write_integer(out, static_cast<long long>(m.numerator));
        }
        out.spaced_text("ci", rate_id[reaction.rule]);
        // A species reacting m times stands m times: mass action.
        for (std::size_t s : reaction.reactants) out.spaced_text("ci", species_id[s]);
        if (factors > 1) out.end();
        out.end();
        out.end();
        out.end();
    }

    // One reference per distinct species (indices are ascending), its count
    // as the stoichiometry.
    void write_references(XmlWriter& out, char const* list, std::vector<std::size_t> const& species) const {
        if (species.empty()) return;
        out.start(list);
        for (std::size_t i = 0; i < species.size();) {
            std::size_t j = i;
            while (j < species.size() && species[j] == species[i]) ++j;
            out.start("speciesReference");
            out.attribute("species", species_id[species[i]]);
            out.attribute("stoichiometry", static_cast<double>(j - i));
            out.attribute("constant", true);
            out.end();
            i = j;
        }
        out.end();
    }

    std::function<std::string(std::string const&)> id_of() const {
        return [this](std::string const& name) { return parameter_id.at(name); };
    }

    QRTcore::Model const& model;
    ReactionNetwork const& network;
    Identifiers ids;
    std::string compartment;
    std::map<std::string, std::string> parameter_id;
    std::vector<std::string> rate_id;     // by rule
    std::vector<std::string> species_id;  // by species
    std::vector<PlannedParameter> parameters;
    std::vector<PlannedMath> initial_assignments;
    std::vector<PlannedMath> assignment_rules;  // functional rates, then functions
    std::size_t observable_rules_at = 0;        // where the observables' rules go among them
    NetworkDescription description;             // the observables' weights
    model_detail::ValueTable start_values;      // every named value at the start
    std::string fault;                          // the first expression SBML cannot carry
};

// A failure is reported, never thrown: a sink that throws (std::ostream
// with exceptions on) is caught here too.
ExportResult written_sbml(QRTcore::Model const& model, ReactionNetwork const& network, XmlWriter::Sink sink) {
    try {
        return SbmlWriter(model, network).write(std::move(sink));
    } catch (std::bad_alloc const&) {
        ExportResult result;
        result.message = "memory ran out while writing the SBML document";
        result.kind = FaultKind::memory;
        return result;
    } catch (std::exception const& error) {
        ExportResult result;
        result.message = std::string("cannot write the SBML document: ") + error.what();
        return result;
    }
}

}  // namespace

ExportResult network_sbml(QRTcore::Model const& model, ReactionNetwork const& network) {
    std::string text;
    ExportResult result = written_sbml(model, network, [&text](char const* piece, std::size_t length) {
        text.append(piece, length);
        return true;
    });
    if (result.ok()) result.text = std::move(text);
    return result;
}

ExportResult write_network_sbml(QRTcore::Model const& model, ReactionNetwork const& network, std::ostream& out) {
    ExportResult result = written_sbml(model, network, [&out](char const* piece, std::size_t length) {
        out.write(piece, static_cast<std::streamsize>(length));
        return static_cast<bool>(out);
    });
    if (result.ok() && !out.flush()) {
        result.message = "the SBML document could not be written";
        result.kind = FaultKind::file_write;
    }
    return result;
}

}  // namespace QRTcore
