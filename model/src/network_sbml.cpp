// SBML Level 3 Version 1 core through libSBML. libSBML declares its classes
// in the global namespace here (its C++ namespace is off in this build), so
// its model class is written "::Model".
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
// Kinetic laws are built as trees, never parsed from text, so that no
// parameter name can be read as one of the formula language's constants; the
// multiplicity is an exact rational number. Identifiers: the model's
// parameter names are claimed first and kept; the export's own identifiers
// (the compartment "cell", species "S1"..., reactions "R1"...) yield.

#include <sbml/SBMLTypes.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "expressions.h"
#include "sbml_math.h"
#include "qrtcore/network_description.h"
#include "qrtcore/network_export.h"
#include "qrtcore/network_kinetics.h"

namespace QRTcore {

namespace {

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

private:
    std::set<std::string> taken;
};

ASTNode* name_node(std::string const& id) {
    auto* node = new ASTNode(AST_NAME);
    node->setName(id.c_str());
    return node;
}

// The product of `factors`, which it takes; the caller owns the result.
ASTNode* product_of(std::vector<ASTNode*> const& factors) {
    if (factors.size() == 1) return factors[0];
    auto* times = new ASTNode(AST_TIMES);
    for (ASTNode* factor : factors) times->addChild(factor);
    return times;
}

class SbmlBuilder {
public:
    SbmlBuilder(QRTcore::Model const& model, ReactionNetwork const& network)
        : model(model), network(network), document(3, 1), sbml(document.createModel()) {}

    ExportResult build() {
        ExportResult result;
        result.message = prepare_start_values();
        if (!result.message.empty()) return result;
        sbml->setId("network");
        add_parameters();
        add_compartment();
        add_species();
        add_observables();
        for (ModelFunction const& function : model.get_functions()) {
            add_assigned(parameter_id.at(function.name), "function '" + function.name + "'", function.expression,
                         start_values.at(function.name));
        }
        for (std::size_t i = 0; i < network.get_reactions().size(); ++i) add_reaction(i);
        if (!fault.empty()) {
            result.message = fault;
            return result;
        }
        SBMLWriter writer;
        // Allocated by libSBML with malloc; released here.
        char* text = writer.writeSBMLToString(&document);
        if (text == nullptr) {
            result.message = "libSBML could not write the document";
            return result;
        }
        result.text = text;
        std::free(text);
        return result;
    }

private:
    void add_compartment() {
        compartment = ids.claim("cell");
        Compartment* c = sbml->createCompartment();
        c->setId(compartment);
        c->setSize(1);
        c->setSpatialDimensions(3.0);
        c->setConstant(true);
    }

    void add_parameters() {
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
            add_parameter(parameter_id[parameter.name], parameter.expression, parameter.value, values);
        }
        std::string why_not;
        for (ModelRule const& rule : model.get_rules()) {
            if (rule.functional) {
                rate_id.push_back(functional_rate(rule));
            } else if (model_detail::is_parameter_name(rule.rate, why_not) && parameter_id.count(rule.rate)) {
                rate_id.push_back(parameter_id[rule.rate]);
            } else {
                rate_id.push_back(ids.claim("rate_" + rule.rule.get_name()));
                add_parameter(rate_id.back(), rule.rate, rule.rate_value, values);
            }
        }
    }

    // A constant parameter with its value; one defined by an expression of
    // other parameters also gets an initial assignment from it.
    void add_parameter(std::string const& id, std::string const& expression, double value,
                       model_detail::ValueTable const& values) {
        Parameter* p = sbml->createParameter();
        p->setId(id);
        p->setValue(value);
        p->setConstant(true);
        if (model_detail::names_in(expression).names.empty()) return;  // a number
        std::unique_ptr<ASTNode> const math = model_detail::sbml_math(
            expression, values, value, [this](std::string const& name) { return parameter_id.at(name); });
        if (math == nullptr) return;  // beyond SBML's core functions: the value stands
        InitialAssignment* assignment = sbml->createInitialAssignment();
        assignment->setSymbol(id);
        assignment->setMath(math.get());
    }

    // The observables' weights, and every named value at the start (the
    // seeds' amounts, t = 0), against which each expression's SBML math is
    // checked; a function not finite there is left unchecked (NaN). Empty,
    // or why the network cannot be described (memory ran out weighing the
    // observables).
    std::string prepare_start_values() {
        NetworkDescriptionResult described = describe_network(model, network);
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
        return {};
    }

    // A rule's functional rate: a function's own parameter when the rate
    // names one, else a parameter of its own assigned the rate's expression.
    std::string functional_rate(ModelRule const& rule) {
        auto const named = parameter_id.find(rule.rate);
        if (named != parameter_id.end()) return named->second;
        std::string const id = ids.claim("rate_" + rule.rule.get_name());
        model_detail::ExpressionResult const at_start = model_detail::evaluate(rule.rate, start_values);
        add_assigned(id, "the rate of rule '" + rule.rule.get_name() + "'", rule.rate,
                     at_start.message.empty() ? at_start.value : std::nan(""));
        return id;
    }

    // A parameter that follows `expression` as the network runs: an
    // assignment rule, its value at the start where finite.
    void add_assigned(std::string const& id, std::string const& what, std::string const& expression, double value) {
        Parameter* p = sbml->createParameter();
        p->setId(id);
        if (std::isfinite(value)) p->setValue(value);
        p->setConstant(false);
        std::unique_ptr<ASTNode> const math = model_detail::sbml_math(
            expression, start_values, value, [this](std::string const& name) { return parameter_id.at(name); });
        if (math == nullptr) {
            // A value cannot stand in for what changes as the network runs.
            if (fault.empty()) {
                fault = what + " uses what SBML core cannot express (" + expression +
                        "; SBML has + - * / ^, exp, ln, log10, sqrt, abs and the trigonometric functions)";
            }
            return;
        }
        AssignmentRule* rule = sbml->createAssignmentRule();
        rule->setVariable(id);
        rule->setMath(math.get());
    }

    // Each observable: a parameter assigned the weighted sum of its species.
    void add_observables() {
        for (ObservableWeights const& row : description.observables) {
            std::string const& id = parameter_id.at(row.name);
            Parameter* p = sbml->createParameter();
            p->setId(id);
            p->setValue(start_values.at(row.name));
            p->setConstant(false);
            std::vector<ASTNode*> terms;
            for (std::size_t k = 0; k < row.species.size(); ++k) {
                ASTNode* amount = name_node(species_id[row.species[k]]);
                if (row.weights[k] == 1) {
                    terms.push_back(amount);
                    continue;
                }
                // Occurrence counts are whole numbers; a weight read from text may not be.
                bool const whole = row.weights[k] == std::trunc(row.weights[k]) && std::fabs(row.weights[k]) < 1e15;
                auto* weight = new ASTNode(whole ? AST_INTEGER : AST_REAL);
                if (whole) {
                    weight->setValue(static_cast<long>(row.weights[k]));
                } else {
                    weight->setValue(row.weights[k]);
                }
                terms.push_back(product_of({weight, amount}));
            }
            if (terms.empty()) {
                terms.push_back(new ASTNode(AST_INTEGER));
                terms.back()->setValue(0L);
            }
            std::unique_ptr<ASTNode> sum(terms.size() == 1 ? terms[0] : new ASTNode(AST_PLUS));
            if (terms.size() > 1) {
                for (ASTNode* term : terms) sum->addChild(term);
            }
            AssignmentRule* rule = sbml->createAssignmentRule();
            rule->setVariable(id);
            rule->setMath(sum.get());
        }
    }

    void add_species() {
        auto const& seeds = model.get_seeds();
        auto const& species = network.get_species();
        for (std::size_t i = 0; i < species.size(); ++i) {
            species_id.push_back(ids.claim("S" + std::to_string(i + 1)));
            Species* s = sbml->createSpecies();
            s->setId(species_id.back());
            s->setName(species[i].text);
            s->setCompartment(compartment);
            s->setInitialAmount(i < seeds.size() ? seeds[i].amount : 0.0);
            s->setHasOnlySubstanceUnits(false);
            s->setBoundaryCondition(false);
            s->setConstant(false);
        }
    }

    void add_reaction(std::size_t index) {
        NetworkReaction const& reaction = network.get_reactions()[index];
        Reaction* r = sbml->createReaction();
        r->setId(ids.claim("R" + std::to_string(index + 1)));
        r->setName(model.get_rules()[reaction.rule].rule.get_name());
        r->setReversible(false);
        r->setFast(false);
        add_references(reaction.reactants, [r] { return r->createReactant(); });
        add_references(reaction.products, [r] { return r->createProduct(); });
        std::vector<ASTNode*> factors;
        Fraction const m = reaction.exact_multiplicity;
        if (m.denominator != 1) {
            factors.push_back(new ASTNode(AST_RATIONAL));
            factors.back()->setValue(static_cast<long>(m.numerator), static_cast<long>(m.denominator));
        } else if (m.numerator != 1) {
            factors.push_back(new ASTNode(AST_INTEGER));
            factors.back()->setValue(static_cast<long>(m.numerator));
        }
        factors.push_back(name_node(rate_id[reaction.rule]));
        // A species reacting m times stands m times: mass action.
        for (std::size_t s : reaction.reactants) factors.push_back(name_node(species_id[s]));
        std::unique_ptr<ASTNode> const math(product_of(factors));
        r->createKineticLaw()->setMath(math.get());
    }

    // One reference per distinct species (indices are ascending), its count
    // as the stoichiometry.
    template <typename Create>
    void add_references(std::vector<std::size_t> const& species, Create create) {
        for (std::size_t i = 0; i < species.size();) {
            std::size_t j = i;
            while (j < species.size() && species[j] == species[i]) ++j;
            SpeciesReference* reference = create();
            reference->setSpecies(species_id[species[i]]);
            reference->setStoichiometry(static_cast<double>(j - i));
            reference->setConstant(true);
            i = j;
        }
    }

    QRTcore::Model const& model;
    ReactionNetwork const& network;
    SBMLDocument document;
    ::Model* sbml;  // owned by `document`
    Identifiers ids;
    std::string compartment;
    std::map<std::string, std::string> parameter_id;
    std::vector<std::string> rate_id;     // by rule
    std::vector<std::string> species_id;  // by species
    NetworkDescription description;       // the observables' weights
    model_detail::ValueTable start_values;  // every named value at the start
    std::string fault;                    // the first expression SBML cannot carry
};

}  // namespace

ExportResult network_sbml(QRTcore::Model const& model, ReactionNetwork const& network) {
    try {
        return SbmlBuilder(model, network).build();
    } catch (std::exception const& error) {
        ExportResult result;
        result.message = std::string("cannot build the SBML document: ") + error.what();
        return result;
    }
}

}  // namespace QRTcore
