// SBML Level 3 Version 1 core through libSBML. libSBML declares its classes
// in the global namespace here (its C++ namespace is off in this build), so
// its model class is written "::Model".
//
// Rate constants: model parameters become constant SBML parameters with their
// values, and a parameter defined by an expression also gets an initial
// assignment from it (sbml_math.h), so that changing a base parameter in an
// SBML tool carries through; a rule whose rate is not one parameter gets a
// parameter of its own ("rate_" and the rule's name) defined the same way.
// Kinetic laws are built as trees, never parsed from text, so that no
// parameter name can be read as one of the formula language's constants; the
// multiplicity is an exact rational number. Identifiers: the model's
// parameter names are claimed first and kept; the export's own identifiers
// (the compartment "cell", species "S1"..., reactions "R1"...) yield.

#include <sbml/SBMLTypes.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "expressions.h"
#include "sbml_math.h"
#include "qrtcore/network_export.h"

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
        sbml->setId("network");
        add_parameters();
        add_compartment();
        add_species();
        for (std::size_t i = 0; i < network.get_reactions().size(); ++i) add_reaction(i);
        ExportResult result;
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
        for (ModelParameter const& parameter : model.get_parameters()) {
            add_parameter(parameter_id[parameter.name], parameter.expression, parameter.value, values);
        }
        std::string why_not;
        for (ModelRule const& rule : model.get_rules()) {
            if (model_detail::is_parameter_name(rule.rate, why_not) && parameter_id.count(rule.rate)) {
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
